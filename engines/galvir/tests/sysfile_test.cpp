// System-file input: SPSS system files made by pspp (testdata/gb_spss/make_fixtures.sh) and
// GVD files written byte by byte (testdata/gb_gvd/make_gvd.py). Expected values are the data
// lines and layouts of those scripts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include "data/wrtgvd.h"
#include "driver/files.h"
#include "language/lexicon.h"
#include "shared/gvd.h"
#include "state.h"
#include "sysfile/spssdat.h"
#include "transform/program.h"
#include "../../shared/tests/support/run_program.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

constexpr int kUnit = 20;
constexpr double kNa = 1.0e300;  // marks an expected missing value in the tables

// Runs galvir27 in `dir` on a command file; returns its exit status (-1 when it cannot run).
int runGalvir(const fs::path& dir, const std::string& commands, const std::string& report) {
  return engines::testsupport::runProgram(
      {std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27", commands, report}, dir);
}

std::string fixture(const std::string& name) { return std::string(SUITE_TEST_DIR) + "/tests/testdata/" + name; }

class SystemFile : public ::testing::Test {
protected:
  void SetUp() override {
    st.curdir.text = dir_.string() + "/";
    st.lunits.console = -1;
    st.units.open(st.lunits.report, path("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.prob.files[1] = st.lunits.input;
  }
  void TearDown() override {
    st.units.closeAll();
  }

public:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string report() {
    st.units.close(st.lunits.report);
    std::ifstream in(path("report.out"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Opens a file as the SP statement does (data file 1) and reads its dictionary.
  int open(const std::string& file) {
    galvir::DataFile& f = st.lda.file[0];
    f.unit = kUnit;
    st.lda.nfile = 1;
    st.spss_info.fromFile = galvir::kInputSpss;
    st.units.open(kUnit, file, engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
    return galvir::spssdat(st, kUnit);
  }

  // Reads all cases of the open file.
  std::vector<std::vector<double>> cases() {
    std::vector<std::vector<double>> rows;
    int pos = 1;
    for (;;) {
      std::vector<double> x(static_cast<size_t>(st.para.ni), 0.0);
      if (galvir::rdspssrw(st, kUnit, x, 1, st.para.ni, pos, st.para.xmiss) != 0) break;
      rows.push_back(x);
      if (rows.size() > 100) break;
    }
    return rows;
  }

  // A copy of a fixture with bytes changed or cut.
  std::string damaged(const std::string& source, size_t keep, size_t at = 0, std::string_view bytes = {}) {
    std::ifstream in(fixture(source), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(std::min(keep, data.size()));
    if (!bytes.empty()) data.replace(at, bytes.size(), bytes);
    const std::string out = path("damaged.bin");
    galvir::testsupport::writeText(out, data);
    return out;
  }

  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
};

// ------------------------------------------------------------------------- SPSS files

struct SpssCase {
  const char* file;
  int compression;
};

class SpssNumbers : public SystemFile, public ::testing::WithParamInterface<SpssCase> {};

TEST_P(SpssNumbers, ReadsTheValuesAndTheSystemMissingValue) {
  ASSERT_EQ(open(fixture(std::string("gb_spss/") + GetParam().file)), 0) << report();
  EXPECT_EQ(st.para.ni, 3);
  EXPECT_EQ(st.para.no, 5);
  EXPECT_EQ(st.lda.file[0].nvar, 3);
  EXPECT_EQ(st.spss_info.fromFile, galvir::kInputSpss);
  EXPECT_EQ(st.spss_info.compression, GetParam().compression);
  EXPECT_EQ(st.prob.labels, (std::vector<std::string>{"       A", "       B", "       C"}));
  EXPECT_TRUE(st.prob.program.empty());
  EXPECT_EQ(st.para.xmiss, -999999.0);

  // Bytecodes 101, 99, 251, 1 and 105 stand for 1, -1, 151, -99 and 5; 2.5 and 1000.25 follow
  // their control block; the "." of case 3 is system-missing.
  const std::vector<std::vector<double>> want = {
      {1, 2.5, 3}, {-1, 151, 1000.25}, {4, kNa, 6}, {0, -99, 7}, {5, 8, 9}};
  const auto got = cases();
  ASSERT_EQ(got.size(), want.size());
  for (size_t c = 0; c < want.size(); ++c)
    for (size_t j = 0; j < 3; ++j)
      EXPECT_EQ(got[c][j], want[c][j] == kNa ? -999999.0 : want[c][j]) << "case " << c + 1 << " variable " << j + 1;
  // The system-missing value became the problem's missing code, which stays as it was.
  EXPECT_EQ(st.para.xmiss, -999999.0);
}

INSTANTIATE_TEST_SUITE_P(Compression, SpssNumbers,
                         ::testing::Values(SpssCase{"numbers.sav", 1}, SpssCase{"numbers_raw.sav", 0}),
                         [](const auto& info) { return info.param.compression == 1 ? std::string("Compressed") : std::string("Plain"); });

TEST_F(SystemFile, SystemMissingValueTakesAMissingCodeThatWasSet) {
  st.para.xmiss = -9.0;
  ASSERT_EQ(open(fixture("gb_spss/numbers.sav")), 0);
  const auto got = cases();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2][1], -9.0);
  EXPECT_EQ(st.para.xmiss, -9.0);
}

TEST_F(SystemFile, LongNamesStringSlotsAndContinuationRecords) {
  ASSERT_EQ(open(fixture("gb_spss/names.sav")), 0) << report();
  // Long names cut to 8 characters; LongNameOne and LongNameTwo would both give "LongName" and
  // keep their short names; the continuation slot of Town has no name.
  EXPECT_EQ(st.prob.labels, (std::vector<std::string>{"Educatio", "  Income", "LONGNAME", "LONGNA_A", "    Town",
                                                      "   VAR 6", "       x"}));
  const auto got = cases();
  ASSERT_EQ(got.size(), 2u);
  auto bytes = [](const char* eight) {
    uint64_t u = 0;
    std::memcpy(&u, eight, 8);
    return std::bit_cast<double>(u);
  };
  const std::vector<double> first = {12, 3500, 1, 2, bytes("Springfi"), bytes("eld     "), 7};
  const std::vector<double> second = {16, -999999.0, 3, 4, bytes("        "), bytes("        "), 8};
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1], second);
}

struct Refusal {
  const char* name;
  std::string (*make)(SystemFile&);
  const char* reason;
};

class SpssRefused : public SystemFile, public ::testing::WithParamInterface<Refusal> {
public:
  static std::string matrix(SystemFile&) { return fixture("gb_spss/matrix.sav"); }
  static std::string text(SystemFile& t) {
    const std::string p = t.path("data.raw");
    galvir::testsupport::writeText(p, "1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15\n16 17 18\n");
    return p;
  }
  static std::string zlib(SystemFile& t) { return t.damaged("gb_spss/numbers.sav", 100000, 72, std::string("\2", 1)); }
  static std::string zsav(SystemFile& t) { return t.damaged("gb_spss/numbers.sav", 100000, 0, "$FL3"); }
  static std::string bigEndian(SystemFile& t) {
    return t.damaged("gb_spss/numbers.sav", 100000, 64, std::string("\0\0\0\2", 4));
  }
  static std::string cutDictionary(SystemFile& t) { return t.damaged("gb_spss/numbers.sav", 400); }
  static std::string hugeLabels(SystemFile& t) {
    // The value-label record (type 3 at byte 292) claims 2^30 labels.
    return t.damaged("gb_spss/numbers.sav", 100000, 296, std::string("\0\0\0\x40", 4));
  }
};

TEST_P(SpssRefused, RefusesWithAMessageAndChangesNothing) {
  st.para.ni = 7;
  st.prob.labels = {"keep"};
  ASSERT_EQ(open(GetParam().make(*this)), 1);
  EXPECT_EQ(st.para.ni, 7);
  EXPECT_EQ(st.prob.labels, std::vector<std::string>{"keep"});
  EXPECT_EQ(st.spss_info.ready, 0);
  // A refused file gives no cases.
  std::vector<double> x(3);
  int pos = 1;
  EXPECT_EQ(galvir::rdspssrw(st, kUnit, x, 1, 3, pos, st.para.xmiss), 1);
  const std::string text = report();
  EXPECT_NE(text.find(" F_A_T_A_L  E_R_R_O_R: CANNOT READ THE DATA FILE "), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpssRefused,
    ::testing::Values(Refusal{"matrix", &SpssRefused::matrix, "SPSS matrix data file"},
                      Refusal{"text", &SpssRefused::text, "neither a GVD file nor an SPSS system file"},
                      Refusal{"zlib", &SpssRefused::zlib, "compressed with ZLIB"},
                      Refusal{"zsav", &SpssRefused::zsav, "compressed with ZLIB"},
                      Refusal{"bigendian", &SpssRefused::bigEndian, "big-endian"},
                      Refusal{"cut", &SpssRefused::cutDictionary, "damaged dictionary"},
                      Refusal{"labels", &SpssRefused::hugeLabels, "damaged dictionary (value labels)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemFile, DataEndingInsideACaseIsAnError) {
  // The second control block (cases 3 to 5) is cut: case 3 cannot be completed.
  ASSERT_EQ(open(damaged("gb_spss/numbers.sav", 796)), 0);
  std::vector<double> x(3);
  int pos = 1;
  EXPECT_EQ(galvir::rdspssrw(st, kUnit, x, 1, 3, pos, st.para.xmiss), 0);
  EXPECT_EQ(galvir::rdspssrw(st, kUnit, x, 1, 3, pos, st.para.xmiss), 0);
  EXPECT_THROW(galvir::rdspssrw(st, kUnit, x, 1, 3, pos, st.para.xmiss), engines::IoError);
}

TEST_F(SystemFile, BytecodeEndOfDataAndPadding) {
  // One variable: a control block 105, 99, 0, 252 gives the cases 5 and -1, then the end.
  std::string file = "$FL2" + std::string(60, ' ');
  auto i32 = [&](int32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
  auto f64 = [&](double v) { file.append(reinterpret_cast<const char*>(&v), 8); };
  i32(2), i32(1), i32(1), i32(0), i32(-1), f64(100.0);
  file += std::string(84, ' ');
  i32(2), i32(0), i32(0), i32(0), i32(0), i32(0);
  file += "X       ";
  i32(999), i32(0);
  file += std::string("\x69\x63\x00\xfc\x65\x65\x65\x65", 8);
  galvir::testsupport::writeText(path("one.sav"), file);
  ASSERT_EQ(open(path("one.sav")), 0) << report();
  EXPECT_EQ(st.para.no, -1);
  const auto got = cases();
  EXPECT_EQ(got, (std::vector<std::vector<double>>{{5}, {-1}}));
}

// A compressed SPSS file with a system-missing value becomes a GVD file with the
// same values and the problem's missing code in the place of the system-missing value.
TEST_F(SystemFile, SpssFileToGvdFile) {
  ASSERT_EQ(open(fixture("gb_spss/numbers.sav")), 0);
  galvir::GvdCases out;
  out.ni = st.para.ni;
  out.write = 1;
  out.names = st.prob.labels;
  out.catInt.assign(3, 0);
  for (const auto& row : cases()) out.cases.insert(out.cases.end(), row.begin(), row.end());
  out.xmiss = st.para.xmiss;
  st.mispat.listwise = 0;
  galvir::openbin(st, galvir::kGvdUnit, "out.gvd");
  galvir::wrtgvd(st, galvir::kGvdUnit, out);
  st.units.close(galvir::kGvdUnit);

  const engines::GvdFile gvd = engines::readGvdFile(path("out.gvd"));
  EXPECT_EQ(fs::file_size(path("out.gvd")), 128u + 3u * 268u + 5u * 3u * 8u);
  EXPECT_EQ(gvd.header.missing, -999999.0);
  EXPECT_EQ(gvd.data, (std::vector<double>{1, 2.5, 3, -1, 151, 1000.25, 4, -999999.0, 6, 0, -99, 7, 5, 8, 9}));
  EXPECT_EQ(gvd.vars.at(0).name, "A");
}

// Declared missing values (engines/shared/tests/testdata/missing_forms, make_missing_forms.R):
// a string declared missing ("NA") and the numbers of each kind of declaration become the
// problem's missing code, whose value stays as it was.
TEST_F(SystemFile, DeclaredMissingValuesBecomeTheMissingCode) {
  const std::string forms = std::string(SUITE_SOURCE_DIR) + "/engines/shared/tests/testdata/missing_forms/";
  ASSERT_EQ(open(forms + "strings.sav"), 0) << report();
  const auto got = cases();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], (std::vector<double>{-999999.0, 2}));
  EXPECT_EQ(got[3], (std::vector<double>{-999999.0, 4}));
  EXPECT_NE(got[0][0], -999999.0);
  EXPECT_EQ(st.para.xmiss, -999999.0);
}

// The whole program on the same data in each form: the complete cases' means are R's, and a
// value recoded by MI is missing beside the file's system-missing values.
TEST_F(SystemFile, ProgramLeavesOutEveryDeclaredMissingValue) {
  const std::string forms = std::string(SUITE_SOURCE_DIR) + "/engines/shared/tests/testdata/missing_forms/";
  std::map<std::string, std::vector<double>> want;
  std::ifstream expected(forms + "expected.txt");
  for (std::string line; std::getline(expected, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    for (double x = 0; words >> x;) want[key].push_back(x);
  }
  struct Run {
    const char* file;
    const char* statements;
    const char* means;
    int cases;
  };
  const Run runs[] = {{"forms.sav", "", "complete_means", 8},
                      {"forms_plain.sav", "", "complete_means", 8},
                      {"forms.sav", "MI 100 ALL\n", "recoded_complete_means", 7}};
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string(r.file) + " " + r.statements);
    fs::copy_file(forms + r.file, path(r.file), fs::copy_options::overwrite_existing);
    galvir::testsupport::writeText(path("job.gv2"), std::string("Declared missing values\nSP=") + r.file + "\n" +
                                                        r.statements + "OU MA=CM ME=job.mea\n");
    ASSERT_EQ(runGalvir(dir_, "job.gv2", "job.out"), 0);
    std::ifstream report(path("job.out"));
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Total Effective Sample Size =" + std::string(r.cases < 10 ? "      " : "     ") +
                        std::to_string(r.cases)),
              std::string::npos);
    std::ifstream mea(path("job.mea"));
    std::vector<double> means;
    for (double x = 0; mea >> x;) means.push_back(x);
    ASSERT_EQ(means.size(), 5u);
    for (size_t j = 0; j < 5; ++j) EXPECT_NEAR(means[j], want.at(r.means)[j], 1e-13 * std::abs(want.at(r.means)[j])) << j;
  }
}

// ------------------------------------------------------------------------- GVD files

TEST_F(SystemFile, GvdFileWithDeclaredMissingValuesCategoriesAndACountColumn) {
  ASSERT_EQ(open(fixture("gb_gvd/declared.gvd")), 0) << report();
  EXPECT_EQ(st.spss_info.fromFile, galvir::kInputGvd);
  EXPECT_EQ(st.para.ni, 3);
  EXPECT_EQ(st.gvd_info.ncases, 4);
  EXPECT_EQ(st.para.xmiss, -99.0);
  EXPECT_EQ(st.para.tr, 0);  // the file may hold missing values
  EXPECT_EQ(st.gvdf.carry, 2);
  EXPECT_EQ(st.prob.labels, (std::vector<std::string>{"     AGE", "   SCORE", "       W"}));
  // The count column is the weight variable; AGE and W are continuous, SCORE ordinal.
  EXPECT_EQ(st.prob.decl, (std::vector<float>{galvir::kWE, 3, 3, galvir::kCO, 1, 1, galvir::kCO, 3, 3}));
  // 999 for all variables, 9 for AGE, 90..99 for SCORE, each recoded to the missing code.
  EXPECT_EQ(st.prob.program, (std::vector<float>{1, 8, 1, 3, 1, 999, 999, -99,  //
                                                 1, 8, 1, 1, 1, 9, 9, -99,      //
                                                 1, 8, 2, 2, 1, 90, 99, -99}));
  // Labelled categories of SCORE: value and label, then the variable range (blank labels none).
  EXPECT_EQ(st.prob.catlab, (std::vector<std::string>{"   1low ", "   2   2", "   3high", "   2   2"}));

  // The cases, after the transformation program: 9 and 95 become missing.
  const auto got = cases();
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::vector<double>> want = {{20, 1, 1}, {-99, -99, 2}, {31.5, 3, 1}, {-99, 2, 1}};
  for (size_t c = 0; c < got.size(); ++c) {
    std::vector<double> x = got[c];
    int warnings = 10;
    EXPECT_TRUE(galvir::trans(st, x, static_cast<int>(c + 1), warnings));
    EXPECT_EQ(x, want[c]) << "case " << c + 1;
  }

  // The carry-over file holds the header fields and the descriptors as read.
  ASSERT_TRUE(st.units.connected(galvir::kCarryUnit));
  st.units.rewind(galvir::kCarryUnit);
  galvir::GvdHeld held;
  galvir::readCarry(st, galvir::kCarryUnit, held);
  EXPECT_EQ(held.missingFlag, 1);
  EXPECT_EQ(held.freqWeight, 3);
  ASSERT_EQ(held.old.size(), 3u);
  EXPECT_EQ(held.old[1].name, "SCORE   ");
  EXPECT_EQ(held.old[1].flag, 0);
  EXPECT_EQ(held.old[1].ncat, 3);
  EXPECT_EQ(held.old[1].labels[2], "high");
  EXPECT_EQ(held.old[1].values[2], 3);
}

TEST_F(SystemFile, GvdFileWithTheGvdFileOption) {
  st.gvdf.carry = 1;
  ASSERT_EQ(open(fixture("gb_gvd/declared.gvd")), 0);
  EXPECT_EQ(st.gvdf.carry, 1);
  EXPECT_EQ(st.para.tr, 0);
  // Every variable continuous; the count column is not made the weight.
  EXPECT_EQ(st.prob.decl, (std::vector<float>{galvir::kCO, 1, 1, galvir::kCO, 2, 2, galvir::kCO, 3, 3}));
}

TEST_F(SystemFile, GvdFileAsTheProgramWritesIt) {
  ASSERT_EQ(open(fixture("gb_gvd/plain.gvd")), 0) << report();
  EXPECT_TRUE(st.prob.program.empty());
  EXPECT_TRUE(st.prob.catlab.empty());
  EXPECT_EQ(st.para.xmiss, -999999.0);
  EXPECT_EQ(st.para.tr, 1);  // listwise deletion was applied
  EXPECT_EQ(st.prob.labels,
            (std::vector<std::string>{"     ORD", "    CONT", "     C A", "   VAR 4", "      CE", "     FIX"}));
  EXPECT_EQ(st.prob.decl, (std::vector<float>{galvir::kCO, 2, 2, galvir::kCA, 3, 3, galvir::kCB, 4, 4, galvir::kCE,
                                              5, 5, galvir::kFI, 6, 6}));
  EXPECT_EQ(cases(), (std::vector<std::vector<double>>{{1, 2, 3, 4, 5, 6}, {6.5, 5.5, 4.5, 3.5, 2.5, 1.5}}));
}

struct GvdDamage {
  const char* name;
  size_t keep;
  size_t at;
  const char* bytes;
  size_t length;
  const char* reason;
};

class GvdRefused : public SystemFile, public ::testing::WithParamInterface<GvdDamage> {};

TEST_P(GvdRefused, RefusesWithAMessageAndChangesNothing) {
  const GvdDamage& d = GetParam();
  const std::string file = damaged("gb_gvd/declared.gvd", d.keep, d.at, std::string_view(d.bytes, d.length));
  ASSERT_EQ(open(file), 1);
  EXPECT_EQ(st.para.ni, 0);
  EXPECT_EQ(st.para.xmiss, -999999.0);
  EXPECT_TRUE(st.prob.program.empty());
  EXPECT_TRUE(st.prob.decl.empty());
  EXPECT_EQ(st.gvdf.carry, 0);
  EXPECT_FALSE(st.units.connected(galvir::kCarryUnit));
  EXPECT_FALSE(fs::exists(path("gvd_info.tmp")));
  EXPECT_NE(report().find(d.reason), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GvdRefused,
    ::testing::Values(GvdDamage{"cases_cut", 1000, 0, "", 0, "4 cases do not fit"},
                      GvdDamage{"descriptor_cut", 600, 0, "", 0, "3 variables do not fit"},
                      GvdDamage{"no_variables", 100000, 68, "\0\0\0\0", 4, "GVD file without variables"},
                      GvdDamage{"categories", 100000, 128 + 268 + 84, "\x10\0\0\0", 4, "16 categories"},
                      GvdDamage{"count_column", 100000, 124, "\x09\0\0\0", 4, "count column 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemFile, SetmisRecodesDeclaredValuesThatSinglePrecisionCannotHold) {
  // A declared value of 0.1 for variable 2, then one double more.
  const std::string p = path("m.bin");
  {
    std::ofstream out(p, std::ios::binary);
    const double r = engines::kGvdReserved;
    const double block[6] = {0.1, r, r, r, r, -1.0};
    out.write(reinterpret_cast<const char*>(block), sizeof block);
  }
  st.units.open(kUnit, p, engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
  double xmiss = -999999.0, fileMiss = 0.0;
  ASSERT_EQ(galvir::setmis(st, kUnit, xmiss, fileMiss, 3, 2), 0);
  ASSERT_EQ(st.prob.program.size(), 8u);
  std::vector<double> x = {0.1, 0.1, 0.1};
  int warnings = 10;
  ASSERT_TRUE(galvir::trans(st, x, 1, warnings));
  EXPECT_EQ(x, (std::vector<double>{0.1, -999999.0, 0.1}));
  // A short block is a read error.
  EXPECT_EQ(galvir::setmis(st, kUnit, xmiss, fileMiss, 3, 0), 1);
  st.units.rewind(kUnit);  // a unit whose last read failed reports it when closed
}

// The whole program: an SP statement naming the compressed file, pairwise treatment so that the
// case with the system-missing value is kept, and a GVD file as raw-data output.
TEST_F(SystemFile, ProgramConvertsAnSpssFileToAGvdFile) {
  fs::copy_file(fixture("gb_spss/numbers.sav"), path("numbers.sav"));
  galvir::testsupport::writeText(path("job.gv2"), "Converting a file\nSP=numbers.sav\nDA TR=PA\nOU MA=CM RA=out.gvd\n");
  ASSERT_EQ(runGalvir(dir_, "job.gv2", "job.out"), 0);
  const engines::GvdFile gvd = engines::readGvdFile(path("out.gvd"));
  EXPECT_EQ(fs::file_size(path("out.gvd")), 128u + 3u * 268u + 5u * 3u * 8u);
  EXPECT_EQ(gvd.header.missing, -999999.0);
  EXPECT_EQ(gvd.data, (std::vector<double>{1, 2.5, 3, -1, 151, 1000.25, 4, -999999.0, 6, 0, -99, 7, 5, 8, 9}));
}

}  // namespace
