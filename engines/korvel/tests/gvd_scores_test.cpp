// korvel87 appending factor scores to the GVD file of a PS line: datasets::attitude with a
// one-factor model (scores against the closed form of the written estimates and against
// attitude.R), the count warning that leaves the file as it was, and the missing-value code.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/dsf.h"
#include "output/msf_format.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "shared/kernels.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const std::string kFixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/gvd_scores/";

// attitude.txt (a header of names, then the cases) as a GVD file; names cut to 8 characters.
engines::GvdFile attitude() {
  std::ifstream in(kFixture + "attitude.txt");
  std::string line;
  std::getline(in, line);
  engines::GvdFile f;
  std::istringstream names(line);
  for (std::string n; names >> n;) {
    engines::GvdVariable v;
    v.name = n.substr(0, 8);
    f.vars.push_back(v);
  }
  for (double x; in >> x;) f.data.push_back(x);
  return f;
}

void writeGvdFile(const std::string& path, const engines::GvdFile& f) {
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

std::string run(const TempDir& dir, const std::string& text, int& status) {
  writeFile(dir.file("att.lis"), text);
  status = drivertest::runProgram({kProgram, dir.file("att.lis"), dir.file("att.out"), "-NWIN"}, dir.path());
  return readFile(dir.file("att.out"));
}

const std::string kOneFactor =
    "Attitude one factor\nDA NI=7 NO=30 MA=CM\nRA FI=attitude.gvd\nSE\n1 2 4 5 /\n"
    "MO NX=4 NK=1 LX=FR PH=ST TD=DI\nLK\nAttitude\nPS FI=attitude.gvd\nOU\n";

TEST(GvdScores, AttitudeOneFactorModel) {
  TempDir dir;
  const engines::GvdFile before = attitude();
  writeGvdFile(dir.file("attitude.gvd"), before);
  int status = -1;
  const std::string report = run(dir, kOneFactor, status);
  ASSERT_EQ(status, 0) << report;

  const engines::GvdFile after = engines::readGvdFile(dir.file("attitude.gvd"));
  ASSERT_EQ(after.header.nvars, 8);
  ASSERT_EQ(after.header.ncases, 30);
  EXPECT_EQ(after.vars[7].name, "Attitude");
  EXPECT_EQ(after.vars[7].continuous, 1);
  EXPECT_EQ(after.vars[7].ncat, 0);
  for (int c = 0; c < 30; ++c)
    for (int j = 0; j < 7; ++j)
      EXPECT_EQ(after.data[static_cast<size_t>(c * 8 + j)], before.data[static_cast<size_t>(c * 7 + j)]);
  std::vector<double> scores;
  for (int c = 0; c < 30; ++c) scores.push_back(after.data[static_cast<size_t>(c * 8 + 7)]);

  // mean 0 and sample variance (N - 1) equal to the printed PHI (fixed at 1)
  double mean = 0.0, var = 0.0;
  for (double s : scores) mean += s / 30.0;
  for (double s : scores) var += (s - mean) * (s - mean) / 29.0;
  EXPECT_NEAR(mean, 0.0, 1e-6);
  EXPECT_NEAR(var, 1.0, 1e-6);
  EXPECT_NE(report.find("         PHI\n\n            Attitude\n            --------\n                1.00\n"), std::string::npos) << report;

  // each score is W (x - mean) with the estimates of the MSF and the moments of the DSF; with
  // one factor W = sqrt(phi) (l/theta)' / sqrt(c), c = (l/theta)' S (l/theta)
  const MsfFile msf = readMsfFile(dir.file("att.MSF"));
  std::vector<double> l(4), theta(4);
  for (const MsfElement& e : msf.elements) {
    if (e.matrix == 2) l[static_cast<size_t>(e.row - 1)] = e.value;
    if (e.matrix == 7 && e.row == e.column) theta[static_cast<size_t>(e.row - 1)] = e.value;
  }
  std::ifstream din(dir.file("att.DSF"), std::ios::binary);
  engines::ByteReader dr(din);
  const DsfBlock dsf = readDsfBlock(dr, fs::file_size(dir.file("att.DSF")));
  const int vars[4] = {1, 2, 4, 5};
  std::vector<double> a(4);
  for (int i = 0; i < 4; ++i) a[static_cast<size_t>(i)] = l[static_cast<size_t>(i)] / theta[static_cast<size_t>(i)];
  double c = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int v = std::max(vars[i], vars[j]), w = std::min(vars[i], vars[j]);
      c += a[static_cast<size_t>(i)] * dsf.moments[static_cast<size_t>(engines::isx(v, w) - 1)] * a[static_cast<size_t>(j)];
    }
  for (int k = 0; k < 30; ++k) {
    double s = 0.0;
    for (int i = 0; i < 4; ++i)
      s += a[static_cast<size_t>(i)] / std::sqrt(c) *
           (before.data[static_cast<size_t>(k * 7 + vars[i] - 1)] - dsf.means[static_cast<size_t>(vars[i] - 1)]);
    EXPECT_NEAR(scores[static_cast<size_t>(k)], s, 1e-9) << "case " << k + 1;
  }
  // and the scores of the same model fitted by lavaan (attitude.R)
  const auto want = drivertest::namedVectors(kFixture + "expected_scores.txt");
  ASSERT_EQ(want.at("scores").size(), 30u);
  for (int k = 0; k < 30; ++k) EXPECT_NEAR(scores[static_cast<size_t>(k)], want.at("scores")[static_cast<size_t>(k)], 1e-3);
  // no temporary file is left beside the data
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("fscore", 0), std::string::npos) << e.path();
}

TEST(GvdScores, CountMismatchLeavesTheFileAsItWas) {
  TempDir dir;
  writeGvdFile(dir.file("attitude.gvd"), attitude());
  engines::GvdFile six = attitude();
  six.vars.pop_back();
  six.data.clear();
  const engines::GvdFile all = attitude();
  for (int c = 0; c < 30; ++c)
    for (int j = 0; j < 6; ++j) six.data.push_back(all.data[static_cast<size_t>(c * 7 + j)]);
  writeGvdFile(dir.file("six.gvd"), six);
  const std::string bytes = readFile(dir.file("six.gvd"));
  std::string text = kOneFactor;
  text.replace(text.find("PS FI=attitude.gvd"), 18, "PS FI=six.gvd");
  int status = -1;
  const std::string report = run(dir, text, status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("\n W_A_R_N_I_N_G : The Number of Variables in the DSF-file is  7,\n"
                        "                 and the Number of Variables in the GVD-file is  6.\n"
                        "                 Factor Scores could not be computed.\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(readFile(dir.file("six.gvd")), bytes);
}

TEST(GvdScores, MissingCodeInAnAnalysedVariable) {
  TempDir dir;
  const engines::GvdFile clean = attitude();
  writeGvdFile(dir.file("attitude.gvd"), clean);
  // the scores go to a copy whose case 3 misses rating and case 5 privileges (not analysed)
  engines::GvdFile holes = clean;
  holes.header.missing = -99.0;
  holes.data[2 * 7 + 0] = -99.0;
  holes.data[4 * 7 + 2] = -99.0;
  writeGvdFile(dir.file("holes.gvd"), holes);
  int status = -1;
  const std::string report = run(dir,
      "Attitude two factors\nDA NI=7 NO=30 MA=CM\nRA FI=attitude.gvd\nSE\n1 2 4 5 /\n"
      "MO NX=4 NK=2 LX=FU,FI PH=ST TD=DI\nFR LX 1 1 LX 2 1 LX 3 2 LX 4 2\n"
      "PS FI=holes.gvd\nOU\n", status);
  ASSERT_EQ(status, 0) << report;
  const engines::GvdFile after = engines::readGvdFile(dir.file("holes.gvd"));
  ASSERT_EQ(after.header.nvars, 9);
  for (int c = 0; c < 30; ++c) {
    const double s1 = after.data[static_cast<size_t>(c * 9 + 7)], s2 = after.data[static_cast<size_t>(c * 9 + 8)];
    if (c == 2) {
      EXPECT_EQ(s1, -99.0);
      EXPECT_EQ(s2, -99.0);
    } else {
      EXPECT_NE(s1, -99.0) << "case " << c + 1;
      EXPECT_NE(s2, -99.0) << "case " << c + 1;
    }
    for (int j = 0; j < 7; ++j) EXPECT_EQ(after.data[static_cast<size_t>(c * 9 + j)], holes.data[static_cast<size_t>(c * 7 + j)]);
  }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// A data file shorter than its counts: the run ends with an error, the file as it was and no
// temporary file beside it.
TEST(GvdScores, DamagedFileIsLeftAsItWas) {
  TempDir dir;
  writeGvdFile(dir.file("attitude.gvd"), attitude());
  std::string cut = readFile(dir.file("attitude.gvd"));
  cut.resize(cut.size() - 8 * 7 * 5);  // the last five cases missing
  writeFile(dir.file("cut.gvd"), cut);
  std::string text = kOneFactor;
  text.replace(text.find("PS FI=attitude.gvd"), 18, "PS FI=cut.gvd");
  int status = -1;
  const std::string report = run(dir, text, status);
  EXPECT_NE(status, 0) << report;
  EXPECT_NE(report.find("cut.gvd"), std::string::npos) << report;
  EXPECT_EQ(readFile(dir.file("cut.gvd")), cut);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("fscore", 0), std::string::npos) << e.path();
}

}  // namespace
}  // namespace korvel
