// Matrix output files of the OU line: the three-factor model's LX, PH, TD, TH and SI files in
// the (6D13.5) layout with the reference's values, the report lines that say where each went,
// the MSF tail's list of the files, and an output file that cannot be written.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "output/msf_format.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::copyKorvelFixture;
using drivertest::lines;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::TempDir;
using drivertest::writeFile;

// The fixture's command file with its OU line replaced.
void withOu(const TempDir& dir, const std::string& ou) {
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, ou);
  writeFile(dir.file("hs1939cm.ks8"), text);
}

// The numbers of a (6D13.5) file; every record checked for the layout.
std::vector<double> d13(const std::string& path) {
  static const std::regex field(R"( {0,2}-?0\.[0-9]{5}D[+-][0-9]{2})");
  std::vector<double> out;
  const auto recs = lines(readFile(path));
  for (size_t r = 0; r < recs.size(); ++r) {
    const std::string& rec = recs[r];
    EXPECT_EQ(rec.size() % 13, 0u) << path << " record " << r;
    EXPECT_LE(rec.size(), 78u) << path << " record " << r;
    if (r + 1 < recs.size()) {
      EXPECT_EQ(rec.size(), 78u) << "six values to a full record";
    }
    for (size_t k = 0; k + 13 <= rec.size(); k += 13) {
      std::string f = rec.substr(k, 13);
      EXPECT_TRUE(std::regex_match(f, field)) << "'" << f << "'";
      f[f.find('D')] = 'E';
      out.push_back(std::stod(f));
    }
  }
  return out;
}

// The reference estimates of the three-factor model (shared reference hs1939_cfa_ml.txt).
const double kLambda[9] = {1.0, 0.5535006, 0.7293700, 1.0, 1.1130770, 0.9261464, 1.0, 1.1799510, 1.0815300};
const double kPhi[6] = {0.8120143, 0.4095933, 0.9827558, 0.2630988, 0.1740729, 0.3850268};
const double kTheta[9] = {0.5508839, 1.1376160, 0.8471381, 0.3724102, 0.4477426,
                          0.3573899, 0.8020563, 0.4893227, 0.5680184};

TEST(MatrixFiles, OuKeywordsWriteTheMatricesInTheirLayout) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  withOu(dir, "OU ME=ML ND=3 LX=lx.dat PH=ph.dat TD=td.dat TE=te.dat TH=th.dat SI=si.dat");
  ASSERT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
  const auto rep = lines(readFile(dir.file("hs1939cm.out")));
  const auto has = [&](const std::string& r) { return std::find(rep.begin(), rep.end(), r) != rep.end(); };
  for (const char* two : {"LX", "PH", "TD", "TH", "SI"}) {
    std::string name = two;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(has(" " + std::string(two) + " was written to file " + name + ".dat")) << two;
  }
  // no y-variables: the TE file stays empty and the report says nothing of it
  EXPECT_EQ(fs::file_size(dir.file("te.dat")), 0u);
  EXPECT_FALSE(has(" TE was written to file te.dat"));

  // LX by rows, 27 values
  const auto lx = d13(dir.file("lx.dat"));
  ASSERT_EQ(lx.size(), 27u);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(lx[static_cast<size_t>(3 * i + j)], j == i / 3 ? kLambda[i] : 0.0, 5e-4) << i << " " << j;
  const auto ph = d13(dir.file("ph.dat"));
  ASSERT_EQ(ph.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(ph[static_cast<size_t>(k)], kPhi[k], 5e-4) << k;
  // TD and TH: the packed error covariances of the x-variables (all of them here)
  for (const char* f : {"td.dat", "th.dat"}) {
    const auto td = d13(dir.file(f));
    ASSERT_EQ(td.size(), 45u) << f;
    for (int i = 1, k = 0; i <= 9; ++i)
      for (int j = 1; j <= i; ++j, ++k)
        EXPECT_NEAR(td[static_cast<size_t>(k)], i == j ? kTheta[i - 1] : 0.0, 5e-4) << f << " " << i << j;
  }
  // SI: the fitted covariances, Lambda Phi Lambda' + Theta of the reference estimates
  const auto si = d13(dir.file("si.dat"));
  ASSERT_EQ(si.size(), 45u);
  const auto phi = [&](int a, int b) { return kPhi[std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b)]; };
  for (int i = 0, k = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      const double fitted = kLambda[i] * kLambda[j] * phi(i / 3, j / 3) + (i == j ? kTheta[i] : 0.0);
      EXPECT_NEAR(si[static_cast<size_t>(k)], fitted, 1e-3) << i << " " << j;
    }

  // the MSF lists the files on their units, from 10 on
  const MsfFile f = readMsfFile(dir.file("hs1939cm.MSF"));
  std::vector<std::string> names;
  for (size_t k = 0; k < f.files.size(); ++k) {
    EXPECT_EQ(f.files[k].unit, 10 + static_cast<int>(k));
    names.push_back(f.files[k].name);
  }
  EXPECT_EQ(names, std::vector<std::string>({"lx.dat", "ph.dat", "td.dat", "te.dat", "th.dat", "si.dat"}));
  // and the model block their units: LX, PH and TD among the twelve after the patterns
  EXPECT_EQ(f.model.patterns[12 + 1], 10);
  EXPECT_EQ(f.model.patterns[12 + 4], 11);
  EXPECT_EQ(f.model.patterns[12 + 7], 12);
}

// MA on the OU line names the file of the moment matrix that is analysed: here the input's
// covariance matrix, packed.
TEST(MatrixFiles, TheMomentMatrixGoesToTheFileOfMa) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  withOu(dir, "OU ME=ML ND=3 MA=ma.dat");
  ASSERT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
  const auto rep = lines(readFile(dir.file("hs1939cm.out")));
  EXPECT_NE(std::find(rep.begin(), rep.end(), " MA was written to file ma.dat"), rep.end());
  std::vector<double> cm;
  const auto text = lines(readFile(dir.file("hs1939cm.ks8")));
  for (auto r = std::find(text.begin(), text.end(), "CM") + 1; r != text.end() && r->rfind("MO", 0) != 0; ++r) {
    std::istringstream is(*r);
    for (double v; is >> v;) cm.push_back(v);
  }
  ASSERT_EQ(cm.size(), 45u);
  const auto ma = d13(dir.file("ma.dat"));
  ASSERT_EQ(ma.size(), 45u);
  // five significant digits
  for (size_t k = 0; k < 45; ++k) EXPECT_NEAR(ma[k], cm[k], 5e-5 * std::fabs(cm[k])) << k;
}

TEST(MatrixFiles, AFileThatCannotBeHadIsAWarningAndTheRunGoesOn) {
  struct Case {
    const char* lx;       // the LX keyword's file
    const char* warning;  // the end of the warning
  };
  const Case cases[] = {
      {"no_such_folder/lx.dat", "\"no_such_folder/lx.dat\" (unit 10): No such file or directory"},
      {"20", "no file named for unit 20"},  // a unit number that no file is connected to
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lx);
    TempDir dir;
    copyKorvelFixture(dir, "r1_hs1939");
    withOu(dir, std::string("OU ME=ML ND=3 LX=") + c.lx + " PH=ph.dat");
    ASSERT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
    const auto rep = lines(readFile(dir.file("hs1939cm.out")));
    const std::string warning = std::string(10, ' ') + "W_A_R_N_I_N_G: Output file left out: ";
    size_t w = 0;
    while (w < rep.size() && rep[w].rfind(warning, 0) != 0) ++w;
    ASSERT_LT(w, rep.size());
    EXPECT_EQ(rep[w - 1], "");
    EXPECT_EQ(rep[w].substr(rep[w].size() - std::string(c.warning).size()), c.warning) << rep[w];
    for (const auto& r : rep) EXPECT_EQ(r.find("F_A_T_A_L"), std::string::npos) << r;
    // the solution, the other file and the MSF are all there
    EXPECT_NE(std::find(rep.begin(), rep.end(), " KORVEL Estimates (Maximum Likelihood)"), rep.end());
    EXPECT_NE(std::find(rep.begin(), rep.end(), " PH was written to file ph.dat"), rep.end());
    for (const auto& r : rep) EXPECT_NE(r.rfind(" LX was written", 0), 0u) << r;
    EXPECT_EQ(d13(dir.file("ph.dat")).size(), 6u);
    const MsfFile f = readMsfFile(dir.file("hs1939cm.MSF"));
    ASSERT_EQ(f.files.size(), 1u);
    EXPECT_EQ(f.files[0].name, "ph.dat");
    EXPECT_EQ(f.model.patterns[12 + 1], 0);  // no unit for LX
  }
}

}  // namespace
}  // namespace korvel
