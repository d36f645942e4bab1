// Matrix output files of the OU line: the three-factor model's LX, PH, TD, TH and SI files in
// the (6D13.5) layout with the reference's values, the report lines that say where each went,
// the MSF tail's list of the files, and an output file that cannot be written; the other
// parameter matrices, the covariance matrix of the estimates and the factor-score regressions
// of a structural model, and the four mean vectors, against testdata/matrix_files (values from
// make_expected.py beside it), EC and RM again in a run started from the MSF; all twelve
// matrices of a run that did not converge in "DUMP".
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver_test_util.h"
#include "output/msf_format.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::copyKorvelFixture;
using drivertest::lines;
using drivertest::namedVectors;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::TempDir;
using drivertest::writeFile;

// The fixture's command file with its OU line replaced.
void withOu(const TempDir& dir, const std::string& ou, const std::string& file = "hs1939cm.ks8") {
  std::string text = readFile(dir.file(file));
  text.replace(text.find("OU ME=ML ND=3"), 13, ou);
  writeFile(dir.file(file), text);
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

// The reference values of testdata/matrix_files, by file name.
std::map<std::string, std::vector<double>> expectedFiles() {
  return namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/matrix_files/expected.txt");
}

// Each file has the reference's values in its order; the report says where it went.
void expectFiles(const TempDir& dir, const std::vector<std::string>& rep,
                 const std::vector<std::string>& names, double tolerance) {
  const auto ex = expectedFiles();
  for (const std::string& two : names) {
    SCOPED_TRACE(two);
    std::string file = two;
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    file += ".dat";
    EXPECT_EQ(std::count(rep.begin(), rep.end(), " " + two + " was written to file " + file), 1);
    const auto got = d13(dir.file(file));
    const std::vector<double>& want = ex.at(file);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tolerance) << k;
  }
}

// EC and RM of struct.ks8 and the report lines that say where they went (rep: the report of
// one run).
void expectEcAndRm(const TempDir& dir, const std::vector<std::string>& rep) {
  // EC: the covariance matrix of the 21 estimates, packed, against the inverse of the expected
  // information; each element within 0.2 % of the product of the two standard errors
  const auto ex = expectedFiles();
  const std::vector<double>& want = ex.at("ec.dat");
  const auto ec = d13(dir.file("ec.dat"));
  ASSERT_EQ(want.size(), 21u * 22u / 2u);
  ASSERT_EQ(ec.size(), want.size());
  const auto diag = [&](int i) { return want[static_cast<size_t>(i * (i + 1) / 2 + i)]; };
  for (int i = 0, k = 0; i < 21; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      EXPECT_NEAR(ec[static_cast<size_t>(k)], want[static_cast<size_t>(k)], 2e-3 * std::sqrt(diag(i) * diag(j)))
          << i + 1 << " " << j + 1;
  EXPECT_EQ(std::count(rep.begin(), rep.end(), " EC was written to file ec.dat"), 1);

  // RM: the weights of the etas (two rows), then of the ksi (one row), over y then x
  const auto rm = d13(dir.file("rm.dat"));
  const std::vector<double>& rmWant = ex.at("rm.dat");
  ASSERT_EQ(rm.size(), 27u);
  for (size_t k = 0; k < rm.size(); ++k) EXPECT_NEAR(rm[k], rmWant[k], 5e-4) << k;
  EXPECT_EQ(std::count(rep.begin(), rep.end(), " RM was written to file rm.dat"), 2);
  EXPECT_EQ(std::count(rep.begin(), rep.end(), " Factor Scores Regressions"), 1);
}

// Textual and speed regressed on visual (the three-factor model as a structural model): the
// eight parameter matrices, EC and RM; the MSF records the units and names of the files.
TEST(MatrixFiles, AStructuralModelWritesItsMatricesEstimateCovariancesAndScoreWeights) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  ASSERT_EQ(runKorvel(dir, {"struct.ks8", "struct.out"}), 0);
  const auto rep = lines(readFile(dir.file("struct.out")));
  // full matrices by rows (BE with its fixed zeros), PH, PS, TE and TD as packed triangles
  expectFiles(dir, rep, {"LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD"}, 5e-4);
  expectEcAndRm(dir, rep);

  // the MSF: the units of the parameter-matrix files after the twelve pattern words, EC's
  // unit among the options, every file in the tail's list
  const MsfFile f = readMsfFile(dir.file("struct.MSF"));
  std::vector<std::string> names;
  for (const MsfUnitFile& u : f.files) names.push_back(u.name);
  const std::vector<std::string> files = {"ly.dat", "lx.dat", "be.dat", "ga.dat", "ph.dat",
                                          "ps.dat", "te.dat", "td.dat", "ec.dat", "rm.dat"};
  EXPECT_EQ(names, files);
  for (int m = 0; m < 8; ++m) EXPECT_EQ(f.model.patterns[static_cast<size_t>(12 + m)], 10 + m) << m;
  for (int m = 8; m < 12; ++m) EXPECT_EQ(f.model.patterns[static_cast<size_t>(12 + m)], 0) << m;
  EXPECT_EQ(f.model.options[15], 18);  // LEC
}

// A run started from struct.MSF (its report goes to the name on the command line, not to
// struct.out, the name the file holds) writes EC and RM again, over what the files held, and prints the factor-score
// regressions: the options and units come back from the file and units 13 to 19 are opened
// again. The files of units 10 to 12 (LY, LX, BE) are not opened again, so they are not written.
TEST(MatrixFiles, ARunFromTheMsfWritesEcRmAndTheScoresAgain) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  ASSERT_EQ(runKorvel(dir, {"struct.ks8", "struct.out"}), 0);
  const size_t first = lines(readFile(dir.file("struct.out"))).size();
  for (const char* file : {"ec.dat", "rm.dat", "ly.dat"}) writeFile(dir.file(file), "stale\n");
  ASSERT_EQ(runKorvel(dir, {"struct.MSF", "again.out"}), 0);
  EXPECT_EQ(lines(readFile(dir.file("struct.out"))).size(), first);
  const std::vector<std::string> rep = lines(readFile(dir.file("again.out")));
  expectEcAndRm(dir, rep);
  const std::vector<std::pair<std::string, int>> written = {
      {" GA was written to file ga.dat", 1}, {" PH was written to file ph.dat", 1},
      {" PS was written to file ps.dat", 1}, {" TE was written to file te.dat", 1},
      {" TD was written to file td.dat", 1}, {" LY was written to file ly.dat", 0}};
  for (const auto& [line, count] : written) EXPECT_EQ(std::count(rep.begin(), rep.end(), line), count) << line;
  EXPECT_EQ(readFile(dir.file("ly.dat")), "stale\n");
}

// Intercepts and latent means: TY and TX free, ALPHA and KAPPA fixed.
TEST(MatrixFiles, TheMeanVectorsGoToTheirFiles) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  ASSERT_EQ(runKorvel(dir, {"means.ks8", "means.out"}), 0);
  const auto rep = lines(readFile(dir.file("means.out")));
  expectFiles(dir, rep, {"TY", "TX", "AL", "KA"}, 5e-4);
}

// A run that stops short of convergence writes all twelve matrices one after the other to
// "DUMP", each reported as written there; the files named for them stay empty.
TEST(MatrixFiles, AnUnfinishedRunPutsEveryMatrixInDump) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  withOu(dir, "OU ME=ML ND=3 IT=2", "means.ks8");
  ASSERT_EQ(runKorvel(dir, {"means.ks8", "means.out"}), 1);  // the run did not finish
  const auto rep = lines(readFile(dir.file("means.out")));
  ASSERT_NE(std::find_if(rep.begin(), rep.end(), [](const std::string& r) {
              return r.find("W_A_R_N_I_N_G: The solution has not converged") != std::string::npos;
            }), rep.end());
  const char* two[12] = {"LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TY", "TX", "AL", "KA"};
  size_t from = 0;
  for (const char* t : two) {
    const auto at = std::find(rep.begin() + static_cast<std::ptrdiff_t>(from), rep.end(),
                              " " + std::string(t) + " was written to file DUMP");
    ASSERT_NE(at, rep.end()) << t;
    from = static_cast<size_t>(at - rep.begin());
  }
  // the twelve matrices in order, each starting a new record: 12, 3, 4, 2, 1, 3, 21, 6, 6, 3,
  // 2 and 1 values
  const std::vector<std::string> recs = lines(readFile(dir.file("DUMP")));
  const int counts[12] = {12, 3, 4, 2, 1, 3, 21, 6, 6, 3, 2, 1};
  size_t r = 0;
  std::vector<std::vector<double>> blocks;
  for (int c : counts) {
    std::vector<double> v;
    for (int left = c; left > 0; left -= 6, ++r) {
      ASSERT_LT(r, recs.size());
      ASSERT_EQ(recs[r].size(), 13u * static_cast<size_t>(std::min(left, 6))) << r;
      for (size_t k = 0; k < recs[r].size(); k += 13) {
        std::string f = recs[r].substr(k, 13);
        f[f.find('D')] = 'E';
        v.push_back(std::stod(f));
      }
    }
    blocks.push_back(v);
  }
  EXPECT_EQ(r, recs.size());
  EXPECT_EQ(blocks[0][0], 1.0);  // LY(1,1)
  EXPECT_EQ(blocks[10], std::vector<double>({0.5, -0.25}));
  EXPECT_EQ(blocks[11], std::vector<double>({0.75}));
  for (const char* f : {"ty.dat", "tx.dat", "al.dat", "ka.dat"}) EXPECT_EQ(fs::file_size(dir.file(f)), 0u) << f;
}

}  // namespace
}  // namespace korvel
