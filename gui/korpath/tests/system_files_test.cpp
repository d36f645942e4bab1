// The engine's model and system data files: models korvel87 writes read into the model,
// written back and estimated again, variable edits around the parameter scratch file, the
// constraint block, damaged files, the system data file's names and the dump listing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "korutils/create_process.h"
#include "engine_run.h"
#include "test_dir.h"

namespace korpath {
namespace {

namespace fs = std::filesystem;

// Reads the MSF and DSF files that korvel87 writes into a CKorstruct, writes them back, and lets
// the engine estimate again to show that the model survived. Edits of variables follow a set
// order: save the parameter state, change the variable, then restore, which moves the old records
// to their new places. Other tests build or alter the files byte by byte, to check offsets and to
// see that a refused file leaves the model at its defaults. The engine, the listing and the
// readers share one directory per test, and files belong together by their stem.
const char kBadModel[] = "KORVEL model file appears to be incorrect!";
const char kBadData[] = "KORVEL data file appears to be incorrect!";

// Collects messages and opened documents in separate lists, so that tests can compare a whole list
// and thereby also catch a message too many. Questions are answered with 0.
struct Capture : CKorpathServices {
  std::vector<std::string> messages;
  std::vector<std::string> opened;
  void Message(const std::string& text, int) override { messages.push_back(text); }
  int Ask(const std::string&) override { return 0; }
  void OpenDocument(const std::string& path) override { opened.push_back(path); }
};

// Installs the object for one scope and null afterwards. In the loop over damaged files this gives
// each case an empty list of its own.
struct Installed {
  explicit Installed(CKorpathServices* s) { SetServices(s); }
  ~Installed() { SetServices(nullptr); }
};

std::vector<unsigned char> Bytes(const std::string& path) { return korutils::readFileBytes(path); }

TEST(SystemFiles, EngineModelReadWrittenEditedAndEstimatedAgain) {
  TestDir dir;
  dir.copy("hs1939/hs1939.ks8");
  dir.copy("hs1939/hs1939.dat");
  ASSERT_EQ(RunKorvel(dir, {"hs1939.ks8", "hs1939.out"}), 0);
  const std::vector<Estimate> ref = Reference();
  // Nine loadings, six elements of PH and nine error variances make the 24 rows.
  ASSERT_EQ(ref.size(), 24u);

  CKorstruct k;
  ASSERT_EQ(k.ReadSystemFiles(dir.file("hs1939.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_EQ(k.m_nModelType, 1);
  EXPECT_EQ(k.m_nNX, 9);
  EXPECT_EQ(k.m_nNK, 3);
  EXPECT_EQ(k.m_nNY, 0);
  EXPECT_EQ(k.m_nObserved, 9);
  EXPECT_EQ(k.m_nLatent, 3);
  // Of the 24 elements three loadings are held at 1 to scale the factors, which leaves 6 + 6 + 9 =
  // 21 free.
  EXPECT_EQ(k.m_nFreeParams, 21);
  EXPECT_STREQ(k.m_latent[0].szName, "Visual");
  EXPECT_STREQ(k.m_latent[1].szName, "Textual");
  EXPECT_STREQ(k.m_latent[2].szName, "Speed");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(k.m_latent[i].nOrder, i);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(k.m_observed[i].szName, "X" + std::to_string(i + 1));
    EXPECT_EQ(k.m_observed[i].nOrder, i);
  }
  EXPECT_STREQ(k.m_szTitle, "CFA of three correlated factors (visual, textual, speed), 301 children");
  EXPECT_EQ(k.m_groups[0].nObs, 301);
  EXPECT_EQ(k.m_groups[0].nDataKind, 2);
  // Free parameters are numbered from 1 in record order. LX(1,1) is held at 1 and takes no number,
  // so LX(2,1) is the first.
  EXPECT_EQ(k.m_params[k.GetParamIndex(0, kLX, 1, 0)].nNumber, 1);
  EXPECT_EQ(k.m_params[k.GetParamIndex(0, kLX, 1, 0)].nMatrix, 2);
  EXPECT_EQ(k.m_params[k.GetParamIndex(0, kTD, 8, 8)].nMatrix, 8);
  // The two-sided 5 percent point of the normal distribution.
  EXPECT_NEAR(k.m_fCriticalT, 1.96, 1e-3);
  ExpectEstimates(k, ref, 1e-4);

  // written as it was read and estimated again from the model file
  fs::copy_file(dir.file("hs1939.DSF"), dir.file("again.DSF"));
  ASSERT_EQ(k.WriteMSF(dir.file("again.MSF").c_str(), 0), 1);
  // the engine's codes in fields whose meaning the model keeps survive
  EXPECT_EQ(k.HeaderInt(332), 1);   // PH pattern code
  EXPECT_EQ(k.HeaderInt(476), 0);
  EXPECT_EQ(k.HeaderInt(508), -1);  // IT
  EXPECT_EQ(k.HeaderInt(316), -1);  // LY absent
  // The output name starts at byte 4 of the header and is made from the path written to, with OUT
  // in capitals.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.m_msfHeader) + 4, dir.file("again.OUT").size()),
            dir.file("again.OUT"));
  // the report goes where the command line says, not to the name the model file keeps
  ASSERT_EQ(RunKorvel(dir, {"again.MSF", "again.out"}), 0);
  EXPECT_TRUE(fs::exists(dir.file("again.out")));
  // The two names differ only in case, so this check needs a file system that tells them apart.
  EXPECT_FALSE(fs::exists(dir.file("again.OUT")));
  CKorstruct again;
  ASSERT_EQ(again.ReadSystemFiles(dir.file("again.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(again, ref, 1e-4);

  // X2 removed between saving and restoring the parameters: the eight-test model
  ASSERT_EQ(k.SaveParamState(dir.file("state.tmp").c_str()), 1);
  // These are copies and not references, because removing the variable rearranges the records they
  // come from.
  const PARAMSTRUCT x3 = k.m_params[k.GetParamIndex(0, kLX, 2, 0)];
  const PARAMSTRUCT x3error = k.m_params[k.GetParamIndex(0, kTD, 2, 2)];
  // The state has to be saved before this call, since restoring matches the saved records to the
  // new layout. The 1 passed to the restore goes with a removal; after an addition the tests pass
  // -1, and after a change of kind 0.
  k.RemoveVar(1, 0);
  ASSERT_EQ(k.RestoreParamState(dir.file("state.tmp").c_str(), 1), 1);
  EXPECT_EQ(k.m_nNX, 8);
  // The variable stays in the list of observed variables and only loses its place in the model, so
  // the indices of the others do not shift.
  EXPECT_EQ(k.m_observed[1].nOrder, -1);
  EXPECT_EQ(k.m_dim[kLX].rows, 8);
  // X2 takes its loading and its error variance with it: 21 - 2 = 19.
  EXPECT_EQ(k.m_nFreeParams, 19);
  const PARAMSTRUCT& moved = k.m_params[k.GetParamIndex(0, kLX, 1, 0)];
  EXPECT_DOUBLE_EQ(moved.dValue, x3.dValue);
  // The loading of X3 was in row 3 under number 2. With X2 gone it moves up to row 2 and takes
  // number 1, while its value stays the same.
  EXPECT_EQ(moved.nRow, 2);
  EXPECT_EQ(moved.nNumber, 1);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kTD, 1, 1)].dValue, x3error.dValue);
  EXPECT_EQ(k.m_params[k.GetParamIndex(0, kTD, 1, 0)].nNumber, 0);

  fs::copy_file(dir.file("hs1939.DSF"), dir.file("without.DSF"));
  ASSERT_EQ(k.WriteMSF(dir.file("without.MSF").c_str(), 0), 1);
  ASSERT_EQ(RunKorvel(dir, {"without.MSF", "without.out"}), 0);
  CKorstruct eight;
  ASSERT_EQ(eight.ReadSystemFiles(dir.file("without.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_EQ(eight.m_nNX, 8);
  EXPECT_EQ(eight.m_observed[1].nOrder, -1);
  EXPECT_EQ(eight.m_observed[2].nOrder, 1);
  // Eight variables have 8 * 9 / 2 = 36 variances and covariances, less 19 free parameters.
  EXPECT_EQ(eight.HeaderInt(196), 17);  // degrees of freedom, as lavaan's
  // lavaan's estimates (testdata/hs1939/cfa_without_x2.R): loadings of x3 x5 x6 x8 x9, PH by
  // rows of its lower triangle, error variances of x1 x3 ... x9
  const double lavaan[] = {0.566405, 1.111852, 0.923464, 1.173513, 1.042404, 1.027237, 0.450868,
                           0.985325, 0.274770, 0.174918, 0.398397, 0.335660, 0.949562, 0.369841,
                           0.447244, 0.360074, 0.788685, 0.476744, 0.585486};
  // Row and factor of the five free loadings, counted from 0 without X2: row 1 is x3, rows 3 and 4
  // are x5 and x6, rows 6 and 7 are x8 and x9. The rows left out hold the loadings set to 1.
  const int loadings[5][2] = {{1, 0}, {3, 1}, {4, 1}, {6, 2}, {7, 2}};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(eight.m_params[eight.GetParamIndex(0, kLX, loadings[i][0], loadings[i][1])].dValue, lavaan[i], 1e-4) << i;
  // PH is kept as one run of records, its lower triangle row by row, so adding i to the base
  // reaches the same order as the table.
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(eight.m_params[eight.GetMatrixBase(0, kPH) + i].dValue, lavaan[5 + i], 1e-4) << i;
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(eight.m_params[eight.GetParamIndex(0, kTD, i, i)].dValue, lavaan[11 + i], 1e-4) << i;

  // the dump listing of the model file, one line per record
  Capture capture;
  Installed installed(&capture);
  // DumpMSF finds its program through this variable. It belongs to the whole process, so it is
  // removed again further down for the sake of later tests.
  setenv("KORWIN32_ENGINE_DIR", EngineDir().c_str(), 1);
  ASSERT_EQ(eight.DumpMSF(dir.file("without.ks8").c_str()), 1);
  ASSERT_EQ(capture.opened.size(), 1u);
  EXPECT_EQ(capture.opened[0], dir.file("without.dmp"));
  std::ifstream dmp(dir.file("without.dmp"));
  std::vector<std::vector<std::string>> records;
  for (std::string line; std::getline(dmp, line);) {
    // Only lines beginning with R and a blank describe records; the rest of the listing is passed
    // over.
    if (line.rfind("R ", 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    records.push_back(w);
  }
  // LX has 8 * 3 = 24 records, PH 3 * 4 / 2 = 6 and the error matrix 8 * 9 / 2 = 36.
  ASSERT_EQ(records.size(), 24u + 6u + 36u);
  for (int i = 0; i < 24; ++i) {  // LX, in the model's order
    const PARAMSTRUCT& p = eight.m_params[i];
    ASSERT_EQ(records[i].size(), 11u);
    EXPECT_EQ(records[i][1], "1");
    EXPECT_EQ(std::stoi(records[i][2]), 2);
    EXPECT_EQ(std::stoi(records[i][3]), p.nRow);
    EXPECT_EQ(std::stoi(records[i][4]), p.nCol);
    EXPECT_EQ(std::stoi(records[i][5]), p.nNumber);
    char value[32];
    // The number is formatted with the listing's ten digits and compared as text, which avoids
    // choosing a tolerance.
    std::snprintf(value, sizeof value, "%.10g", p.dValue);
    EXPECT_EQ(records[i][6], value);
  }
  // The listing shows the file's code for the theta matrix, 7, whereas the model gives its TD
  // records code 8.
  EXPECT_EQ(records.back()[2], "7");
  setenv("KORWIN32_ENGINE_DIR", dir.file("nowhere/").c_str(), 1);
  EXPECT_EQ(eight.DumpMSF(dir.file("without.ks8").c_str()), 0);
  unsetenv("KORWIN32_ENGINE_DIR");
  ASSERT_FALSE(capture.messages.empty());
  // Error 2 is the system's code for a file that was not found, here the program in a directory
  // that does not exist.
  EXPECT_EQ(capture.messages.back(), "Run - Unable to run " + dir.file("without.MSF") + ": error code 2");
}

TEST(SystemFiles, RegressionWithoutLatentVariables) {
  TestDir dir;
  dir.copy("regression/reg.ks8");
  ASSERT_EQ(RunKorvel(dir, {"reg.ks8", "reg.out"}), 0);
  CKorstruct k;
  ASSERT_EQ(k.ReadSystemFiles(dir.file("reg.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_EQ(k.m_nModelType, 2);
  EXPECT_EQ(k.m_nNY, 1);
  EXPECT_EQ(k.m_nNX, 2);
  EXPECT_EQ(k.m_nLatent, 0);
  EXPECT_EQ(k.m_observed[0].nOrder, kEndogenous);
  EXPECT_EQ(k.m_observed[2].nOrder, 1);
  // least squares of Y on X1, X2 from the covariances: b = Sxx^-1 sxy = (.38, .10) / .84,
  // residual variance 1 - b'sxy
  const double b1 = 0.38 / 0.84, b2 = 0.10 / 0.84, psi = 1 - (0.5 * b1 + 0.3 * b2);
  EXPECT_NEAR(k.m_params[k.GetParamIndex(0, kGA, 0, 0)].dValue, b1, 1e-5);
  EXPECT_NEAR(k.m_params[k.GetParamIndex(0, kGA, 0, 1)].dValue, b2, 1e-5);
  EXPECT_NEAR(k.m_params[k.GetParamIndex(0, kPS, 0, 0)].dValue, psi, 1e-5);
  EXPECT_EQ(k.m_params[k.GetParamIndex(0, kBE, 0, 0)].nNumber, 0);  // BE absent in the file

  // written with an empty theta triangle of order NX + NY, estimated again
  fs::copy_file(dir.file("reg.DSF"), dir.file("back.DSF"));
  ASSERT_EQ(k.WriteMSF(dir.file("back.MSF").c_str(), 0), 1);
  // The theta triangle has the order NX + NY = 3 and thus 3 * 4 / 2 = 6 records. The model itself
  // has none of them, so they are added to its own count.
  const int records = k.m_nParamsPerGroup + 6;  // the model's records, six empty theta records
  // A header of 612 bytes, 60 for each record, three variable indices of 4 bytes, then 80, three
  // doubles and a last 4 bytes. The sum would show a record too many or too few.
  EXPECT_EQ(fs::file_size(dir.file("back.MSF")), 612u + 60u * records + 3 * 4 + 80 + 3 * 8 + 4);
  ASSERT_EQ(RunKorvel(dir, {"back.MSF", "back.out"}), 0);
  CKorstruct again;
  ASSERT_EQ(again.ReadSystemFiles(dir.file("back.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_NEAR(again.m_params[again.GetParamIndex(0, kGA, 0, 0)].dValue, b1, 1e-5);
  EXPECT_NEAR(again.m_params[again.GetParamIndex(0, kPS, 0, 0)].dValue, psi, 1e-5);
  EXPECT_STREQ(again.m_observed[1].szName, "X1");
}

TEST(SystemFiles, ConstraintBlockStaysWhileTheNumbersAreAsRead) {
  TestDir dir;
  dir.copy("hs1939/constrained.ks8", "co.ks8");
  dir.copy("hs1939/hs1939.dat");
  ASSERT_EQ(RunKorvel(dir, {"co.ks8", "co.out"}), 0);
  CKorstruct k;
  ASSERT_EQ(k.ReadSystemFiles(dir.file("co.MSF").c_str(), 1, 1, 1), 1);
  ASSERT_GE(k.HeaderInt(244), 1);
  // The integer division rounds the block to units of eight bytes: a count of 1 gives 8 bytes, and
  // counts of 2 and 3 both give 16.
  const int block = 8 * (k.HeaderInt(244) / 2 + 1);
  const std::vector<unsigned char> original = Bytes(dir.file("co.MSF"));

  fs::copy_file(dir.file("co.DSF"), dir.file("co2.DSF"));
  ASSERT_EQ(k.WriteMSF(dir.file("co2.MSF").c_str(), 0), 1);
  const std::vector<unsigned char> written = Bytes(dir.file("co2.MSF"));
  // Has to hold before the comparison below, which reads the written bytes up to an offset worked
  // out from the original.
  ASSERT_EQ(written.size(), original.size());
  // the records with the engine's numbers, then the constraint block
  const size_t end = 612 + 60 * k.m_nParamsPerGroup + block;
  // The comparison starts after the header, because the header contains the output file name and
  // that differs between the two stems.
  EXPECT_TRUE(std::equal(original.begin() + 612, original.begin() + end, written.begin() + 612));
  ASSERT_EQ(RunKorvel(dir, {"co2.MSF", "co2.out"}), 0);
  CKorstruct again;
  ASSERT_EQ(again.ReadSystemFiles(dir.file("co2.MSF").c_str(), 1, 1, 1), 1);
  const double x2 = again.m_params[again.GetParamIndex(0, kLX, 1, 0)].dValue;
  const double x3 = again.m_params[again.GetParamIndex(0, kLX, 2, 0)].dValue;
  // Two loadings of zero would also satisfy x3 = 2 * x2, so the first must be clearly above zero
  // for the next check to mean something.
  EXPECT_GT(x2, 0.1);
  EXPECT_NEAR(x3, 2 * x2, 1e-6);

  // a freed parameter changes the numbers: the block is dropped with a warning
  Capture capture;
  Installed installed(&capture);
  k.FreeParam(k.GetParamIndex(0, kTD, 1, 0));
  // Dropping the block is a warning and no failure: the call still returns 1 and the file is
  // complete without it.
  ASSERT_EQ(k.WriteMSF(dir.file("co3.MSF").c_str(), 0), 1);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0],
            "The constraints of the model file no longer fit its parameters and were not written.");
  // The number of records is the same as before, since freeing a parameter changes a number and
  // adds no record. Only the block makes the file shorter.
  EXPECT_EQ(fs::file_size(dir.file("co3.MSF")), original.size() - block);
  CKorstruct dropped;
  fs::copy_file(dir.file("co.DSF"), dir.file("co3.DSF"));
  ASSERT_EQ(dropped.ReadSystemFiles(dir.file("co3.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_EQ(dropped.HeaderInt(244), 0);
  EXPECT_EQ(dropped.HeaderInt(608), 0);
  // The 21 free parameters of the nine-test model and the freed element TD(2,1).
  EXPECT_EQ(dropped.m_nFreeParams, 22);
}

// Overwrites four bytes in the machine's own byte order. The range is not checked, so the caller
// must keep at + 4 within the vector.
void Put32(std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Each case alters one thing in a good pair of files. The model must then still show its starting
// values, so a reader that stored part of a file before refusing it would be caught here.
TEST(SystemFiles, DamagedFilesChangeNothing) {
  TestDir dir;
  dir.copy("regression/reg.ks8");
  ASSERT_EQ(RunKorvel(dir, {"reg.ks8", "reg.out"}), 0);
  const std::vector<unsigned char> msf = Bytes(dir.file("reg.MSF"));
  const std::vector<unsigned char> dsf = Bytes(dir.file("reg.DSF"));
  // Counted back from the end of the file. The three indices belong to Y, X1 and X2, so tail + 4
  // is the entry for X1 and tail + 8 the one for X2.
  const size_t tail = msf.size() - 4 - 80 - 3 * 8 - 3 * 4;  // the variable indices
  // An empty dsf means that no data file is written, and an empty message that none may appear.
  struct Case {
    const char* what;
    std::vector<unsigned char> msf, dsf;
    const char* message;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* what, std::vector<unsigned char> m, std::vector<unsigned char> d,
                       const char* message) { cases.push_back({what, std::move(m), std::move(d), message}); };
  add("short model file", {msf.begin(), msf.begin() + 300}, dsf, kBadModel);
  add("model file without its file list", {msf.begin(), msf.end() - 4}, dsf, kBadModel);
  // At 5000 bytes it is longer than the 612 of the header, so its contents and not its length must
  // give it away.
  add("foreign model file", std::vector<unsigned char>(5000, 'x'), dsf, kBadModel);
  auto beyond = msf;
  Put32(beyond, tail + 4, 4);  // X1 as variable 4 of three
  add("index beyond the variables", beyond, dsf, kBadModel);
  auto twice = msf;
  Put32(twice, tail + 8, 2);  // X1 and X2 the same variable
  add("one variable at two places", twice, dsf, kBadModel);
  auto wide = msf;
  Put32(wide, 216, 70000);
  add("count beyond the format", wide, dsf, kBadModel);
  auto latent = msf;
  Put32(latent, 220, INT32_MIN);  // the two latent counts: a sum beyond int
  Put32(latent, 224, -847682142);
  add("latent counts beyond int", latent, dsf, kBadModel);
  auto square = msf;
  // 54927 squared is 3016975329, above the largest int of 2147483647, although the count itself
  // fits easily.
  Put32(square, 216, 54927);  // the x-variables: a square beyond int
  add("matrix beyond int", square, dsf, kBadModel);
  auto records = msf;
  // A triangle of order 2000 has 2000 * 2001 / 2 = 2001000 records. That fits an int, so the
  // reader has to compare it with the length of the file.
  Put32(records, 216, 2000);  // the x-variables of two million records the file does not hold
  add("records beyond the file", records, dsf, kBadModel);
  auto noGroup = msf;
  Put32(noGroup, 232, 0);
  add("no group", noGroup, dsf, kBadModel);
  auto code = msf;
  // The matrix code is the third integer of a record, at byte 8, and the first record starts right
  // after the 612 bytes of the header.
  Put32(code, 612 + 8, 5);  // the first GA record as PH
  add("record of another matrix", code, dsf, kBadModel);
  auto header = dsf;
  // The replacement has the same 23 characters as the right heading, so nothing else in the file
  // moves.
  std::memcpy(header.data(), "GALVIR DATA SYSTEM FILE", 23);
  add("foreign data file", msf, header, kBadData);
  add("short data file", msf, {dsf.begin(), dsf.end() - 10}, kBadData);
  add("missing data file", msf, {}, "");

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // A stem for each case keeps the one without a data file from finding the data file of an
    // earlier case.
    const std::string stem = dir.file("bad" + std::to_string(i));
    korutils::writeFileBytes(stem + ".MSF", c.msf);
    if (!c.dsf.empty()) korutils::writeFileBytes(stem + ".DSF", c.dsf);
    Capture capture;
    Installed installed(&capture);
    CKorstruct k;
    EXPECT_EQ(k.ReadSystemFiles((stem + ".MSF").c_str(), 1, 1, 1), 0);
    if (c.message[0] != '\0') { EXPECT_EQ(capture.messages, std::vector<std::string>{c.message}); }
    else EXPECT_TRUE(capture.messages.empty());
    // The values of an untouched CKorstruct: three observed variables with their default names, no
    // model type, no records and no title.
    EXPECT_EQ(k.m_nObserved, 3);
    EXPECT_EQ(k.m_nModelType, 0);
    EXPECT_TRUE(k.m_params.empty());
    EXPECT_STREQ(k.m_observed[1].szName, "VAR 1");
    EXPECT_STREQ(k.m_szTitle, "");
    EXPECT_EQ(Bytes(stem + ".MSF"), c.msf);
  }
  CKorstruct k;
  EXPECT_EQ(k.ReadSystemFiles(dir.file("none.MSF").c_str(), 1, 1, 1), 0);
}

// A system data file of groups with n[g] variables named A, B, ...
std::vector<unsigned char> Dsf(const std::vector<int>& n, int weightGroup = -1,
                               const std::string& weightFile = "weights.acm") {
  // A section holds 64 bytes of heading, two counts, 8 bytes a name, the matrix and one more row
  // of doubles, a flag and 192 bytes for a file name. With three variables that is 64 + 8 + 24 +
  // 72 + 4 + 192 = 364 bytes.
  korutils::ByteBlockWriter w;
  for (size_t g = 0; g < n.size(); ++g) {
    w.text("KORVEL SYSTEM DATA FILE", 64);
    // A different count for each group, 100 and then 101, shows that the values go to the right
    // group.
    w.i32(100 + static_cast<int>(g));
    w.i32(n[g]);
    for (int i = 0; i < n[g]; ++i) w.text(std::string(1, static_cast<char>('A' + i)), 8);
    for (int i = 0; i < n[g] * (n[g] + 1) / 2 + n[g]; ++i) w.f64(0.5);
    w.i32(static_cast<int>(g) == weightGroup ? 1 : 0);
    w.text(static_cast<int>(g) == weightGroup ? weightFile : "", 192);
  }
  return w.bytes();
}

TEST(SystemFiles, DataFileNamesAndPatches) {
  TestDir dir;
  Capture capture;
  Installed installed(&capture);
  // a second group with another number of variables is refused after the first's names
  korutils::writeFileBytes(dir.file("vary.DSF"), Dsf({2, 3}));
  CKorstruct k;
  // The sections carry no count of groups, so the reader takes it from the model and it has to be
  // set first.
  k.m_nGroups = 2;
  EXPECT_EQ(k.ReadDSFHeader(dir.file("vary.DSF").c_str()), 0);
  EXPECT_EQ(capture.messages, std::vector<std::string>{"Number of variables varying across groups is not supported!"});
  // The first group's names were taken over before the second was refused, so here a failed call
  // does leave its mark on the model.
  EXPECT_EQ(k.m_nObserved, 2);
  EXPECT_STREQ(k.m_observed[1].szName, "B");

  const std::vector<unsigned char> two = Dsf({3, 3}, 1);
  korutils::writeFileBytes(dir.file("two.DSF"), two);
  ASSERT_EQ(k.ReadDSFHeader(dir.file("two.DSF").c_str()), 1);
  EXPECT_EQ(k.m_groups[1].nObs, 101);
  EXPECT_EQ(k.m_groups[1].nWeightKind, 1);
  EXPECT_STREQ(k.m_groups[1].szWeightFile, "weights.acm");
  EXPECT_EQ(k.m_groups[0].nWeightKind, 0);

  // a weight file name that fills the file's field is kept whole when the model holds it, else
  // refused naming the limit, never cut
  for (const size_t length : {size_t{191}, size_t{192}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'w') + ".acm";
    korutils::writeFileBytes(dir.file("long.DSF"), Dsf({3, 3}, 1, name));
    capture.messages.clear();
    CKorstruct l;
    l.m_nGroups = 2;
    if (length == 191) {
      ASSERT_EQ(l.ReadDSFHeader(dir.file("long.DSF").c_str()), 1);
      EXPECT_EQ(std::string(l.m_groups[1].szWeightFile), name);
      EXPECT_TRUE(capture.messages.empty());
    } else {
      EXPECT_EQ(l.ReadDSFHeader(dir.file("long.DSF").c_str()), 0);
      EXPECT_EQ(capture.messages, std::vector<std::string>{"The weight file " + name +
                                                           " has 192 characters; a model keeps file names of at most 191."});
    }
  }
  capture.messages.clear();

  // new names written into both groups, nothing else changed
  k.SetVarNames(0, "Alpha", nullptr, 0);
  k.SetVarNames(2, "Gamma", nullptr, 0);
  ASSERT_EQ(k.PatchDSF(dir.file("two.DSF").c_str()), 1);
  const std::vector<unsigned char> patched = Bytes(dir.file("two.DSF"));
  ASSERT_EQ(patched.size(), two.size());
  // Both groups have three variables and so sections of equal length. The second copy of the names
  // therefore sits half a file after the first.
  const size_t section = two.size() / 2;
  std::vector<unsigned char> expect = two;
  // The names follow the 64 bytes of heading and two 4-byte counts.
  for (size_t at : {size_t{72}, section + 72}) {
    EXPECT_EQ(std::string(patched.begin() + at, patched.begin() + at + 24), "Alpha   B       Gamma   ");
    // Once the names are checked, they are copied into the expected bytes, so the comparison after
    // the loop covers everything outside the names.
    std::copy(patched.begin() + at, patched.begin() + at + 24, expect.begin() + at);
  }
  EXPECT_EQ(patched, expect);

  // a missing file is not created; a file of another number of variables is not touched
  EXPECT_EQ(k.PatchDSF(dir.file("missing.DSF").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.file("missing.DSF")));
  korutils::writeFileBytes(dir.file("other.DSF"), Dsf({4, 4}));
  capture.messages.clear();
  EXPECT_EQ(k.PatchDSF(dir.file("other.DSF").c_str()), 0);
  EXPECT_EQ(capture.messages, std::vector<std::string>{kBadData});
  EXPECT_EQ(Bytes(dir.file("other.DSF")), Dsf({4, 4}));
}

TEST(SystemFiles, WrittenModelsReadBack) {
  // a full model of two groups: theta records by the file's combined matrix and back
  TestDir dir;
  CKorstruct k;
  k.m_nGroups = 2;
  k.m_nObserved = 5;
  k.m_nLatent = 3;
  k.ResizeArrays(1, 1, 1);
  k.m_observed[0].nOrder = kEndogenous;
  k.m_observed[1].nOrder = kEndogenous + 1;
  k.m_observed[2].nOrder = 0;
  k.m_observed[3].nOrder = 1;
  k.m_observed[4].nOrder = 2;
  k.m_latent[0].nOrder = kEndogenous;
  k.m_latent[1].nOrder = 0;
  k.m_latent[2].nOrder = 1;
  k.m_nNY = 2;
  k.m_nNX = 3;
  k.m_nNE = 1;
  k.m_nNK = 2;
  k.m_bMeans = 1;
  k.InitModel(1);
  ASSERT_EQ(k.m_nModelType, 6);
  std::strcpy(k.m_groups[0].szName, "Boys");
  std::strcpy(k.m_groups[1].szName, "Girls");
  k.m_groups[0].nObs = 100;
  k.m_groups[1].nObs = 100;
  // Gives each record of both groups a value of its own, so a record read into the wrong place
  // shows up as a wrong value.
  for (int i = 0; i < 2 * k.m_nParamsPerGroup; ++i) k.m_params[i].dValue = 0.001 * (i + 1);
  k.FreeParam(k.GetParamIndex(0, kTH, 2, 1));
  k.m_params[k.GetParamIndex(0, kTH, 2, 1)].dValue = 0.75;
  k.m_params[k.GetParamIndex(1, kTD, 2, 1)].dValue = -0.25;
  // Reading the model back needs a data file with the same number of variables for each group, so
  // one is made by hand; no engine takes part in this test.
  korutils::writeFileBytes(dir.file("full.DSF"), Dsf({5, 5}));
  ASSERT_EQ(k.WriteMSF(dir.file("full.MSF").c_str(), 1), 1);
  // The second argument of WriteMSF arrives in the header here.
  EXPECT_EQ(k.HeaderInt(208), 1);

  CKorstruct r;
  ASSERT_EQ(r.ReadSystemFiles(dir.file("full.MSF").c_str(), 1, 1, 1), 1);
  EXPECT_EQ(r.m_nModelType, 6);
  EXPECT_EQ(r.m_nGroups, 2);
  EXPECT_EQ(r.m_bMeans, 1);
  EXPECT_STREQ(r.m_groups[1].szName, "Girls");
  EXPECT_EQ(r.m_nFreeParams, k.m_nFreeParams);
  // The loop below uses the count of the written model for both, so a different layout has to stop
  // the test first.
  ASSERT_EQ(r.m_nParamsPerGroup, k.m_nParamsPerGroup);
  for (int i = 0; i < 2 * k.m_nParamsPerGroup; ++i) {
    EXPECT_EQ(r.m_params[i].nNumber, k.m_params[i].nNumber) << i;
    EXPECT_EQ(r.m_params[i].nMatrix, k.m_params[i].nMatrix) << i;
    EXPECT_EQ(r.m_params[i].nRow, k.m_params[i].nRow) << i;
    EXPECT_DOUBLE_EQ(r.m_params[i].dValue, k.m_params[i].dValue) << i;
  }
  const PARAMSTRUCT& th = r.m_params[r.GetParamIndex(0, kTH, 2, 1)];
  EXPECT_EQ(th.nMatrix, 9);
  EXPECT_EQ(th.nRow, 3);
  EXPECT_DOUBLE_EQ(th.dValue, 0.75);
  EXPECT_EQ(r.m_params[r.GetParamIndex(1, kTD, 2, 1)].nMatrix, 8);

  // the file's TH record of x 3 and y 2 sits in the combined theta matrix at (NY + 3, 2)
  const std::vector<unsigned char> bytes = Bytes(dir.file("full.MSF"));
  // Theta starts after six matrices. In its triangle, TE fills rows 1 and 2 with three records,
  // rows 3 and 4 add 3 + 4, and column 2 of row 5 is one further: 3 + 3 + 4 + 1 = 11 records in.
  int thetaAt = k.m_dim[kLY].size + k.m_dim[kLX].size + k.m_dim[kBE].size + k.m_dim[kGA].size +
                k.m_dim[kPH].size + k.m_dim[kPS].size + k.m_dim[kTE].size + 3 + 4 + 1;
  int32_t rec[5];
  // Only the first five integers of the 60-byte record are needed; the last three of them are
  // matrix code, row and column.
  std::memcpy(rec, bytes.data() + 612 + 60 * thetaAt, 20);
  EXPECT_EQ(rec[2], 7);
  EXPECT_EQ(rec[3], 5);
  EXPECT_EQ(rec[4], 2);

  // LX absent from the file: fixed, 1 on the diagonal
  std::vector<unsigned char> cut = bytes;
  int32_t absent = -1;
  // Byte 320 is the header's entry for LX, next to the one for LY at 316, and -1 marks a matrix as
  // absent. Its records have to be cut out as well, or the following matrices would be read from
  // the wrong place.
  std::memcpy(cut.data() + 320, &absent, 4);
  const size_t lxAt = 612 + 60 * k.m_dim[kLY].size;
  const size_t lxBytes = 60 * k.m_dim[kLX].size;
  for (int g = 1; g >= 0; --g) {  // the later group first, so that the earlier offset holds
    const size_t at = lxAt + static_cast<size_t>(g) * 60 * k.m_nParamsPerGroup;
    cut.erase(cut.begin() + at, cut.begin() + at + lxBytes);
  }
  korutils::writeFileBytes(dir.file("nolx.MSF"), cut);
  korutils::writeFileBytes(dir.file("nolx.DSF"), Dsf({5, 5}));
  CKorstruct n;
  ASSERT_EQ(n.ReadSystemFiles(dir.file("nolx.MSF").c_str(), 1, 1, 1), 1);
  for (int r0 = 0; r0 < 3; ++r0)
    for (int c0 = 0; c0 < 2; ++c0) {
      const PARAMSTRUCT& p = n.m_params[n.GetParamIndex(0, kLX, r0, c0)];
      EXPECT_EQ(p.nNumber, 0);
      EXPECT_DOUBLE_EQ(p.dValue, r0 == c0 ? 1.0 : 0.0);
    }
  // A theta record that still arrives at its element shows that the reader skipped the absent
  // matrix and kept its place in the file.
  EXPECT_DOUBLE_EQ(n.m_params[n.GetParamIndex(0, kTH, 2, 1)].dValue, 0.75);

  // the records skipped: the header and the names are read, the parameters stay
  const double kept = r.m_params[r.GetParamIndex(0, kTH, 2, 1)].dValue = 9.0;
  // The file holds .75 for this element and the model was just set to 9, so finding 9 afterwards
  // proves that the records were not read.
  ASSERT_EQ(r.ReadSystemFiles(dir.file("full.MSF").c_str(), 0, 0, 0), 1);
  EXPECT_DOUBLE_EQ(r.m_params[r.GetParamIndex(0, kTH, 2, 1)].dValue, kept);
}

TEST(SystemFiles, VariableAddedBetweenSavingAndRestoring) {
  TestDir dir;
  CKorstruct k;
  // The third observed variable is counted but has no place in the model yet; AddVar gives it one
  // below.
  k.m_nObserved = 3;
  k.m_nLatent = 1;
  k.m_observed[0].nOrder = 0;
  k.m_observed[1].nOrder = 1;
  k.m_latent[0].nOrder = 0;
  k.m_nNX = 2;
  k.m_nNK = 1;
  k.InitModel(1);
  k.FreeParam(k.GetParamIndex(0, kLX, 1, 0));  // LX 1, PH 2, TD 3 and 4
  k.m_params[k.GetParamIndex(0, kLX, 1, 0)].dValue = 0.8;
  ASSERT_EQ(k.SaveParamState(dir.file("state.tmp").c_str()), 1);
  k.AddVar(2, 0);
  ASSERT_EQ(k.m_nNX, 3);
  ASSERT_EQ(k.RestoreParamState(dir.file("state.tmp").c_str(), -1), 1);
  const auto number = [&](int m, int r, int c) { return k.m_params[k.GetParamIndex(0, m, r, c)].nNumber; };
  EXPECT_EQ(number(kLX, 1, 0), 1);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kLX, 1, 0)].dValue, 0.8);
  EXPECT_EQ(number(kLX, 2, 0), 0);
  EXPECT_EQ(number(kPH, 0, 0), 2);
  // The new loading comes back without a number, so PH and the old error variances keep 2, 3 and
  // 4, and only the new error variance takes a number, the next one.
  EXPECT_EQ(number(kTD, 0, 0), 3);
  EXPECT_EQ(number(kTD, 1, 1), 4);
  EXPECT_EQ(number(kTD, 2, 0), 0);
  EXPECT_EQ(number(kTD, 2, 2), 5);  // the new variable's error variance
  EXPECT_EQ(k.m_nFreeParams, 5);

  // a ksi that becomes an eta: its GA column goes, the other column stays in the old row
  CKorstruct f;
  f.m_nObserved = 4;
  f.m_nLatent = 3;
  for (int i = 0; i < 2; ++i) {
    f.m_observed[i].nOrder = kEndogenous + i;
    f.m_observed[2 + i].nOrder = i;
  }
  f.m_latent[0].nOrder = kEndogenous;
  f.m_latent[1].nOrder = 0;
  f.m_latent[2].nOrder = 1;
  f.m_nNY = f.m_nNX = f.m_nNK = 2;
  f.m_nNE = 1;
  f.InitModel(1);
  f.FreeParam(f.GetParamIndex(0, kGA, 0, 1));
  f.m_params[f.GetParamIndex(0, kGA, 0, 1)].dValue = 0.6;
  f.m_params[f.GetParamIndex(0, kPH, 1, 1)].dValue = 2.5;
  ASSERT_EQ(f.SaveParamState(dir.file("kind.tmp").c_str()), 1);
  // The latent variable at index 1 was the first ksi. As an eta it leaves GA and PH one column
  // shorter and gives GA a second row.
  f.ChangeVarKind(1, 1, 1);
  ASSERT_EQ(f.m_nNE, 2);
  ASSERT_EQ(f.m_dim[kGA].rows, 2);
  ASSERT_EQ(f.RestoreParamState(dir.file("kind.tmp").c_str(), 0), 1);
  // The value set at GA(1,2) belongs to the ksi that stays. That ksi is now the first, so the
  // value has to be found at GA(1,1).
  EXPECT_DOUBLE_EQ(f.m_params[f.GetParamIndex(0, kGA, 0, 0)].dValue, 0.6);
  EXPECT_GT(f.m_params[f.GetParamIndex(0, kGA, 0, 0)].nNumber, 0);
  // The row of the new eta starts out fixed, because the saved state has no effect on this
  // variable to put there.
  EXPECT_EQ(f.m_params[f.GetParamIndex(0, kGA, 1, 0)].nNumber, 0);
  // PH(2,2) of the remaining ksi moves to PH(1,1) for the same reason as its GA column.
  EXPECT_DOUBLE_EQ(f.m_params[f.GetParamIndex(0, kPH, 0, 0)].dValue, 2.5);
}

}  // namespace
}  // namespace korpath
