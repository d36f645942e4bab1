// Data sources read by spssdat: SPSS raw-data and matrix files made by pspp
// (testdata/k8_spss/make_fixtures.sh; the expected moments of raw.sav come from
// expected.py, which decodes the file with ReadStat), the system data file, and the files
// that are refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver_test_util.h"
#include "input/spss.h"
#include "state.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/k8_spss/";
constexpr int kUnit = 20;
constexpr int64_t kMem = 400;

// The numbers of expected.txt: "cases", "means" and "covariances".
std::map<std::string, std::vector<double>> expectedMoments() {
  return drivertest::namedVectors(kData + "expected.txt");
}

std::string bytesOf(const std::string& path) { return readFile(path); }

class Spss : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&console, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    ASSERT_TRUE(st.work.allocate(kMem));
    for (int64_t k = 1; k <= kMem; ++k) st.work[k] = -7.0;
    ASSERT_TRUE(st.labels.allocate(200));
    st.labels.blank();
  }
  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }
  // Opens path on the unit and reads it as group g with the matrix-language block rule.
  int read(const std::string& path, int g = 1, int place = 0, int64_t a = 0) {
    st.units.open(kUnit, path, engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
    sysflag = 1;
    return spssdat(st, kUnit, nv, 11, cases, o, kMem, g, a, sdflag, meanflag, place, sysflag);
  }
  std::vector<double> at(int64_t from, int64_t n) {
    std::vector<double> v;
    for (int64_t k = 0; k < n; ++k) v.push_back(st.work[from + k]);
    return v;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> v;
    for (int i = 0; i < nv; ++i) v.push_back(st.labels[11 + i]);
    return v;
  }
  // A copy of source named name, cut to keep bytes, with bytes put at offset.
  std::string copyWith(const std::string& name, const std::string& source, size_t keep,
                       size_t offset = 0, const std::string& bytes = {}) {
    std::string data = bytesOf(source);
    data.resize(std::min(keep, data.size()));
    if (!bytes.empty()) data.replace(offset, bytes.size(), bytes);
    const std::string out = dir.file(name);
    writeFile(out, data);
    return out;
  }

  TempDir dir;
  std::stringstream console;
  State st;
  int nv = -1, sdflag = -1, meanflag = 0, sysflag = 1;
  double cases = 0.0;
  int64_t o = 0;
};

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << "element " << k;
}

// Compressed and uncompressed: a string of 12 characters, a user-missing value, a missing
// range and a system-missing value; six complete cases give the listwise moments.
TEST_F(Spss, RawDataGiveTheListwiseMoments) {
  const auto want = expectedMoments();
  ASSERT_EQ(want.at("cases").front(), 6.0);
  for (const char* file : {"raw.sav", "raw_plain.sav"}) {
    SCOPED_TRACE(file);
    st.units.close(kUnit);
    st.spssInfo.missingCode = 0.0;
    ASSERT_EQ(read(kData + file), 0) << report();
    EXPECT_EQ(sysflag, 1);
    EXPECT_EQ(nv, 3);
    EXPECT_EQ(labels(), (std::vector<std::string>{"      X1", "      X2", "Height_c"}));
    EXPECT_EQ(cases, 5.0);
    EXPECT_EQ(meanflag, 1);
    EXPECT_EQ(sdflag, 0);
    EXPECT_EQ(o, kMem - 6 - 9);
    expectNear(at(o, 3), want.at("means"), 1e-12);
    expectNear(at(o + 6, 6), want.at("covariances"), 1e-12);
    EXPECT_EQ(st.spssInfo.missingCode, -999999.0);
  }
}

// N, MEAN, STDDEV and CORR rows: the smallest N, the means, the standard deviations and the
// correlations with a unit diagonal.
TEST_F(Spss, CorrelationMatrixFile) {
  ASSERT_EQ(read(kData + "corr.sav"), 0) << report();
  EXPECT_EQ(nv, 3);
  EXPECT_EQ(labels(), (std::vector<std::string>{"      V1", "      V2", "      V3"}));
  EXPECT_EQ(cases, 194.0);
  EXPECT_EQ(sdflag, 1);
  EXPECT_EQ(meanflag, 1);
  EXPECT_EQ(st.spssInfo.w(3), 3);
  EXPECT_EQ(at(o, 3), (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(at(o + 3, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(at(o + 6, 6), (std::vector<double>{1, .5, 1, .3, .4, 1}));
}

// COV rows after a STDDEV row (uncompressed file): the covariances, and no standard deviations.
TEST_F(Spss, CovarianceMatrixFile) {
  ASSERT_EQ(read(kData + "cov.sav"), 0) << report();
  EXPECT_EQ(nv, 3);
  EXPECT_EQ(labels(), (std::vector<std::string>{"       A", "       B", "       C"}));
  EXPECT_EQ(cases, 149.0);
  EXPECT_EQ(sdflag, 0);
  EXPECT_EQ(st.spssInfo.w(3), 2);
  EXPECT_EQ(at(o, 3), (std::vector<double>{10, 20, -30.5}));
  EXPECT_EQ(at(o + 6, 6), (std::vector<double>{4, 1, 2.25, .5, -.75, 9}));
}

// The plain-language rule puts the blocks of the groups one below the other.
TEST_F(Spss, BlockOfALaterGroup) {
  ASSERT_EQ(read(kData + "corr.sav", 2, 1, 5), 0) << report();
  EXPECT_EQ(o, kMem + 5 - 2 * (6 + 6 + 5));
  EXPECT_EQ(at(o + 6, 6), (std::vector<double>{1, .5, 1, .3, .4, 1}));
}

// A system data file: the block's data, the trailer left for the caller, and means of 0
// that leave the caller's flag alone.
TEST_F(Spss, SystemDataFile) {
  std::string b;
  const auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto f64 = [&](double v) { b.append(reinterpret_cast<const char*>(&v), 8); };
  const auto text = [&](const std::string& s, size_t w) { b += s + std::string(w - s.size(), ' '); };
  text("KORVEL DATA SYSTEM FILE", 64);
  i32(51);
  i32(2);
  text("A", 8);
  text("BB", 8);
  for (double v : {2.0, 0.5, 3.0}) f64(v);
  for (double v : {0.0, 0.0}) f64(v);
  i32(2);
  text("ac.bin", 192);
  writeFile(dir.file("d.dsf"), b);
  meanflag = 0;
  ASSERT_EQ(read(dir.file("d.dsf")), 0) << report();
  EXPECT_EQ(sysflag, 0);
  EXPECT_EQ(nv, 2);
  EXPECT_EQ(cases, 50.0);
  EXPECT_EQ(meanflag, 0);
  EXPECT_EQ(labels(), (std::vector<std::string>{"       A", "      BB"}));
  EXPECT_EQ(at(o + 4, 3), (std::vector<double>{2.0, 0.5, 3.0}));
  engines::ByteReader& r = st.units.reader(kUnit);
  EXPECT_EQ(r.i32(), 2);
  EXPECT_EQ(r.text(192).substr(0, 7), "ac.bin ");
}

std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Files that give no data are refused with the reason; nothing claims success.
TEST_F(Spss, RefusedFiles) {
  const std::string raw = kData + "raw.sav";
  const size_t size = bytesOf(raw).size();
  writeFile(dir.file("text.sav"), std::string(100, 'x'));
  writeFile(dir.file("short.sav"), "KORV");
  const struct Case {
    std::string name, path, reason;
  } cases[] = {
      {"text", dir.file("text.sav"), "it is neither a system data file nor an SPSS system file"},
      {"short", dir.file("short.sav"), "the file is shorter than 64 bytes"},
      {"truncated data", copyWith("cut_data.sav", raw, size - 40), "the data end"},
      {"zlib", copyWith("zlib.sav", raw, size, 72, int32Bytes(2)), "compressed with ZLIB"},
      {"one case", copyWith("one.sav", raw, size, 80, int32Bytes(1)), "the file holds 1 case."},
      {"unknown count", copyWith("minus.sav", raw, size, 80, int32Bytes(-1)),
       "does not give the number of cases"},
      {"cut dictionary", copyWith("cut.sav", raw, 300), "end"},
      {"big-endian", copyWith("be.sav", raw, size, 64, std::string("\0\0\0\2", 4)), "big-endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    st.units.close(kUnit);
    EXPECT_EQ(read(c.path), 1);
    const std::string rep = report();
    EXPECT_NE(rep.find("  F_A_T_A_L  E_R_R_O_R: The data file " + c.path + " cannot be read:"),
              std::string::npos)
        << rep;
    EXPECT_NE(rep.find(c.reason), std::string::npos) << rep;
  }
}

// All cases of a file dropped: no moments, a message.
TEST_F(Spss, NoCompleteCase) {
  std::string data = bytesOf(kData + "raw_plain.sav");
  // every X1 value becomes the system-missing value (uncompressed cases of 5 elements)
  const std::string sysmis("\xff\xff\xff\xff\xff\xff\xef\xff", 8);
  const size_t first = data.size() - 9 * 40;
  for (size_t c = 0; c < 9; ++c) data.replace(first + 40 * c, 8, sysmis);
  writeFile(dir.file("none.sav"), data);
  EXPECT_EQ(read(dir.file("none.sav")), 1);
  EXPECT_NE(report().find("the file holds 0 complete cases (at least 2 are needed)"), std::string::npos);
}

// ------------------------------------------------------------------- whole runs

// Runs the command file name (text) in dir; returns the report.
std::string run(const TempDir& dir, const std::string& name, const std::string& text) {
  writeFile(dir.file(name), text);
  std::istringstream in;
  std::ostringstream out, err;
  korvel87({dir.file(name), dir.file(name + ".out"), "-NWIN"}, in, out, err);
  return readFile(dir.file(name + ".out"));
}

// A system data file written by an earlier run gives the fit of the original moments (the
// reference value of the three-factor model, testdata/estimation/make_expected.py).
TEST(SpssRun, SystemDataFileOfAnEarlierRun) {
  TempDir dir;
  const std::string model =
      "MO NX=9 NK=3 LX=FU,FI PH=SY,FR TD=DI,FR\nLK\nvisual textual speed\n"
      "FR LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3)\nVA 1 LX(1,1) LX(4,2) LX(7,3)\nOU PT\n";
  const std::string original =
      readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/estimation/hs1939.ks8");
  const std::string first = run(dir, "hs1939.ks8", original);
  ASSERT_TRUE(fs::exists(dir.file("hs1939.DSF"))) << first;
  const std::string again = run(dir, "again.ks8", "From the system data file\nSY='hs1939.DSF'\n" + model);
  EXPECT_NE(again.find("Number of Observations   301"), std::string::npos) << again;
  EXPECT_NEAR(drivertest::lastFit(again), 0.1417035333, 1e-6) << again;
  EXPECT_NEAR(drivertest::lastFit(again), drivertest::lastFit(first), 1e-12);
}

// An SPSS raw-data file with missing values (a user-missing value, a value in a missing range
// and a system-missing value) fits like the same cases typed as raw data with a missing-value
// code: full-information ML on all nine cases.
TEST(SpssRun, RawDataFileWithMissingValuesFitsLikeTheTypedCases) {
  TempDir dir;
  fs::copy_file(kData + "raw.sav", dir.file("raw.sav"));
  // the saturated model: PHI the maximum-likelihood covariances of the nine cases
  const std::string model = "MO NX=3 NK=3 LX=ID PH=SY,FR TD=ZE\nOU ME=ML ND=6\n";
  const std::string fromFile = run(dir, "spss.ks8", "From SPSS\nSP='raw.sav'\n" + model);
  // the data of make_fixtures.sh, -999 for 99 of X2, -5 of Height_cm and the "."
  writeFile(dir.file("typed.dat"), "1.5 2 3\n2.5 -999 4\n3.25 4 -999\n4 5.5 6.75\n5 3 2\n6.5 1.25 9\n7 8 1\n"
                                   "8 -3 -999\n10.125 7 2.5\n");
  const std::string typed =
      run(dir, "typed.ks8", "From SPSS\nDA NI=3 MI=-999\nLA\nX1 X2 Height_c\nRA FI=typed.dat\n" + model);
  EXPECT_NE(fromFile.find("Number of Observations     9"), std::string::npos) << fromFile;
  EXPECT_NE(fromFile.find("EM Algorithm for missing Data"), std::string::npos) << fromFile;
  EXPECT_NE(fromFile.find("KORVEL Estimates (Maximum Likelihood)"), std::string::npos) << fromFile;
  const auto from = [](const std::string& report) { return report.substr(std::min(report.find(" MO NX=3"), report.size())); };
  EXPECT_EQ(drivertest::maskTimes(from(fromFile)), drivertest::maskTimes(from(typed)));
}

// The declared missing values of every kind (engines/shared/tests/testdata/missing_forms,
// make_missing_forms.R): the matrix language and the plain language read the SPSS file as they
// read the same data as text with a missing-value code, and fit the regression by
// full-information ML as R's EM does (the estimates and -2 ln L of expected.txt).
TEST(SpssRun, DeclaredMissingValuesOfEveryKindGoToFullInformationML) {
  TempDir dir;
  const std::string forms = std::string(SUITE_SOURCE_DIR) + "/engines/shared/tests/testdata/missing_forms/";
  for (const char* f : {"forms.sav", "forms_plain.sav", "plain.dat"}) fs::copy_file(forms + f, dir.file(f));
  const auto want = drivertest::namedVectors(forms + "expected.txt");
  const std::string model = "SE\nx4 x1 x2 x3 /\nMO NY=1 NX=3 GA=FU,FR PH=SY,FR PS=SY,FR\nOU ME=ML ND=6\n";
  const std::string text = run(dir, "text.ks8", "Declared\nDA NI=5 MI=-999\nLA\ngrp x1 x2 x3 x4\nRA FI=plain.dat\n" + model);
  const std::string talmoreText =
      run(dir, "text.spl", "Declared\nObserved Variables grp x1 x2 x3 x4\nMissing Value Code -999\n"
                           "Raw Data from File plain.dat\nRelationships\nx4 = x1 x2 x3\nOptions ND=6\nEnd of Problem\n");
  const auto after = [](const std::string& report, const std::string& line) {
    return drivertest::maskTimes(report.substr(std::min(report.find(line), report.size())));
  };
  for (const char* file : {"forms.sav", "forms_plain.sav"}) {
    SCOPED_TRACE(file);
    const std::string sav = run(dir, "sav.ks8", std::string("Declared\nSP=") + file + "\n" + model);
    EXPECT_NE(sav.find("Number of Observations    16"), std::string::npos) << sav;
    EXPECT_EQ(after(sav, " SE\n"), after(text, " SE\n"));
    const std::string talmore = run(dir, "sav.spl", std::string("Declared\nSPSS-Data from File ") + file +
                                                       "\nRelationships\nx4 = x1 x2 x3\nOptions ND=6\nEnd of Problem\n");
    EXPECT_EQ(after(talmore, "               ----"), after(talmoreText, "               ----"));
  }
  EXPECT_NEAR(drivertest::numberAfter(text, "-2ln(L) for the fitted model    ="), want.at("reg_minus2lnl").front(), 5e-4);
  const size_t at = text.find("       x4 ", text.find(" KORVEL Estimates"));
  ASSERT_NE(at, std::string::npos) << text;
  std::istringstream row(text.substr(at + 10, 40));
  for (double g : want.at("reg_gamma")) {
    double v = 0.0;
    row >> v;
    EXPECT_NEAR(v, g, 5e-7);
  }
}

// A correlation matrix file with standard deviations fits like the correlations typed with
// their standard deviations; N is the smallest of the N row.
TEST(SpssRun, CorrelationMatrixFileFitsLikeTheTypedMatrix) {
  TempDir dir;
  fs::copy_file(kData + "corr.sav", dir.file("corr.sav"));
  // given start values, so that the technical output has iterations to show
  const std::string model =
      "MO NX=3 NK=1 LX=FR PH=ST\nST 0.5 LX(1,1) LX(2,1) LX(3,1)\nST 1 TD(1,1) TD(2,2) TD(3,3)\n"
      "OU PT NS\n";
  const std::string fromFile = run(dir, "corr.ks8", "From SPSS\nSP='corr.sav'\n" + model);
  const std::string typed =
      run(dir, "typed.ks8", "Typed\nDA NI=3 NO=195 MA=KM\nKM\n1\n.5 1\n.3 .4 1\nSD\n1 2 3\n"
                            "ME\n1.5 2.5 3.5\n" + model);
  EXPECT_NE(fromFile.find("Number of Observations   195"), std::string::npos) << fromFile;
  ASSERT_FALSE(std::isnan(drivertest::lastFit(typed))) << typed;
  EXPECT_NEAR(drivertest::lastFit(fromFile), drivertest::lastFit(typed), 1e-10) << fromFile;
}

}  // namespace
}  // namespace korvel
