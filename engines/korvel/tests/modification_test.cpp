// Modification indices and expected changes: the release formulas against the score test of
// an explicitly enlarged information matrix, the second derivatives of a released element
// against the information matrix, and the indices of the three-factor model against the
// shared reference (testdata/s1_hs1939, values from make_expected.py beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation_fixture.h"
#include "output/modification.h"
#include "r2_fixture.h"
#include "report_util.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using reporttest::expectFinite;
using reporttest::findRecord;
using reporttest::parseMatrix;

// The inverse of a packed symmetric matrix of order n.
std::vector<double> inverse(std::vector<double> a, int n) {
  double logdet = 0.0;
  int ier = 0;
  engines::ismsl(n, a, a, logdet, 1e-14, ier);
  EXPECT_EQ(ier, 0);
  return a;
}

double at(const std::vector<double>& packed, int i, int j) {
  return packed[static_cast<size_t>(engines::idx(i, j) - 1)];
}

TEST(Release, FixedElementIsTheScoreTestOfTheEnlargedModel) {
  // one free parameter with information 0.5 (inverse 2); the element's second derivatives:
  // 0.3 with the parameter, 1.0 with itself. s = 1 - 0.3 * 2 * 0.3 = 0.82.
  const std::vector<double> einv{2.0}, h{0.3, 1.0};
  const Release r = releaseFixed(0.1, h, einv, 1, 100.0, 1e-6);
  EXPECT_NEAR(r.mi, 100.0 * 0.01 / 0.82, 1e-12);
  EXPECT_NEAR(r.ec, -0.1 / 0.82, 1e-12);
  // the Newton step of the enlarged model moves the parameter by -ec (E^-1 h) = 0.1 / 0.82 * 0.6
  ASSERT_EQ(r.shift.size(), 1u);
  EXPECT_NEAR(r.shift[0], 0.1 / 0.82 * 0.6, 1e-12);
  // an element whose second derivative the free parameter explains fully: no index
  const std::vector<double> flat{0.5, 0.5};
  EXPECT_EQ(releaseFixed(0.1, flat, einv, 1, 100.0, 1e-6).mi, 0.0);
}

TEST(Release, EqualityIsTheScoreTestOfSplittingTheParameter) {
  // The enlarged model: parameters 1, 2 (= k', the rest of parameter 2), 3 and e (the
  // released element), information F (packed, order 4). The constrained model's parameter 2
  // is k' + e. At its optimum the scores of e and k' are g and -g.
  const std::vector<double> full{2.0, 0.3, 1.5, 0.2, 0.4, 1.8, 0.1, 0.6, 0.25, 1.2};
  const auto F = [&](int i, int j) { return at(full, i, j); };
  const int q = 3, k = 2, e = 4;
  // the constrained model's information J'FJ, J mapping (1, 2, 3) to (1, k', 3, e)
  const int map[4] = {1, 2, 3, 2};
  std::vector<double> info(6, 0.0);
  for (int a = 1; a <= 4; ++a)
    for (int b = 1; b <= 4; ++b) {
      const int i = map[a - 1], j = map[b - 1];
      if (i >= j) info[static_cast<size_t>(engines::idx(i, j) - 1)] += F(a, b);
    }
  const std::vector<double> einv = inverse(info, q);
  std::vector<double> h(q + 1), f(q + 1);
  for (int j = 1; j <= q; ++j) {
    h[static_cast<size_t>(j - 1)] = F(e, j);
    f[static_cast<size_t>(j - 1)] = F(k, j);
  }
  h[q] = F(e, e);
  f[q] = F(k, e);
  const double g = 0.07, n = 250.0;
  const Release r = releaseEqual(g, h, f, einv, q, k, n);

  // the score test in the enlarged model: s = (0, -g, 0, g)
  const std::vector<double> finv = inverse(full, 4);
  const std::vector<double> s{0.0, -g, 0.0, g};
  double lm = 0.0, change = 0.0;
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) lm += s[static_cast<size_t>(i - 1)] * at(finv, i, j) * s[static_cast<size_t>(j - 1)];
    change -= at(finv, e, i) * s[static_cast<size_t>(i - 1)];
  }
  EXPECT_NEAR(r.mi, n * lm, 1e-9 * n * lm);
  EXPECT_NEAR(r.ec, change, 1e-10);
}

TEST(Release, SecondDerivativesOfAReleasedFreeElementAreItsInformation) {
  // LY(2,1) is the only element of free parameter 1: released, its second derivatives are
  // row 1 of the information matrix (with itself in the last place and none left for 1).
  auto pr = estest::fullModel(0, false);
  State& st = pr.st;
  const int q = pr.noi();
  int err = 0;
  info(st, -3, err, 0);
  ASSERT_EQ(err, 0);
  const auto e = piece(st.work, st.dim.slot(slot::E), int64_t{q} * (q + 1) / 2);
  const std::vector<double> full(e.begin(), e.end());
  int status = 0;
  double fv = 0.0;
  sigma(st, status, fv);
  std::vector<double> h(static_cast<size_t>(q) + 1, 0.0);
  secder(st, mat::LY, 2, 1, pr.position(1, mat::LY, 2, 1), st.work[st.dim.slot(slot::OBS)], q, h);
  EXPECT_NEAR(h[0], 0.0, 1e-14);
  for (int j = 2; j <= q; ++j) EXPECT_NEAR(h[static_cast<size_t>(j - 1)], at(full, 1, j), 1e-10) << j;
  EXPECT_NEAR(h[static_cast<size_t>(q)], at(full, 1, 1), 1e-10);
}

// A printed cell of a matrix of the report.
double cell(const std::map<std::string, reporttest::Cell>& m, const std::string& key) {
  EXPECT_EQ(m.count(key), 1u) << key;
  return m.count(key) ? m.at(key).est : 0.0;
}

TEST(ModificationCli, ThreeFactorModelIndicesAndExpectedChanges) {
  // OU SS SC MI RS EF with the default two decimals
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "hs.ks8", "hs.out"), 0);
  const auto rep = lines(readFile(dir.file("hs.out")));
  const auto ex = r2test::expected("s1_hs1939");
  const size_t head = findRecord(rep, " Modification Indices and Expected Change");
  ASSERT_LT(head, rep.size());
  const auto lx = parseMatrix(rep, head, "Modification Indices for LAMBDA-X");
  const auto lxc = parseMatrix(rep, head, "Expected Change for LAMBDA-X");
  const auto td = parseMatrix(rep, head, "Modification Indices for THETA-DELTA");
  const auto tdc = parseMatrix(rep, head, "Expected Change for THETA-DELTA");
  ASSERT_EQ(lx.size(), 27u);
  ASSERT_EQ(td.size(), 45u);
  const std::vector<std::string> factor = {"", "Visual", "Textual", "Speed"};
  int checked = 0;
  for (const auto& [name, value] : ex) {
    if (name.rfind("ref_mi_", 0) != 0) continue;
    const std::string tag = name.substr(7);  // lx_9_1 or td_8_7
    const int i = std::stoi(tag.substr(3, tag.find('_', 3) - 3));
    const int j = std::stoi(tag.substr(tag.rfind('_') + 1));
    const bool loading = tag[0] == 'l';
    const std::string key = "X" + std::to_string(i) + "|" + (loading ? factor[j] : "X" + std::to_string(j));
    const double mi = cell(loading ? lx : td, key), ec = cell(loading ? lxc : tdc, key);
    // the index is the reference's with the chi-square multiplier N - 1 in place of N
    EXPECT_NEAR(ex.at("mi_" + tag), value * 300.0 / 301.0, 1e-3) << tag;
    EXPECT_NEAR(mi, ex.at("mi_" + tag), 0.005 + 1e-4) << tag;
    EXPECT_NEAR(ec, ex.at("epc_" + tag), 0.005 + 1e-5) << tag;
    ++checked;
  }
  EXPECT_EQ(checked, 12);
  // free elements have no index; PHI is all free
  EXPECT_EQ(cell(lx, "X2|Visual"), 0.0);
  EXPECT_EQ(cell(td, "X3|X3"), 0.0);
  EXPECT_NE(findRecord(rep, " No Non-Zero Modification Indices for PHI", head), rep.size());
  EXPECT_EQ(rep[findRecord(rep, " Maximum Modification Index is")],
            " Maximum Modification Index is   36.29 for Element ( 9, 1) of LAMBDA-X");
  // the standardized expected changes follow with SC
  EXPECT_FALSE(parseMatrix(rep, head, "Standardized Expected Change for LAMBDA-X").empty());
  EXPECT_FALSE(parseMatrix(rep, head, "Completely Standardized Expected Change for THETA-DELTA").empty());
  expectFinite(rep);
}

TEST(ModificationCli, ReleasingAnEqualityAndTheDerivatives) {
  TempDir dir;
  const auto ex = r2test::expected("s1_hs1939");
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "eq.ks8", "eq.out"), 0);
  const auto rep = lines(readFile(dir.file("eq.out")));
  const size_t head = findRecord(rep, " Modification Indices and Expected Change");
  ASSERT_LT(head, rep.size());
  const auto mi = parseMatrix(rep, head, "Modification Indices for LAMBDA-X");
  const auto ec = parseMatrix(rep, head, "Expected Change for LAMBDA-X");
  for (const char* row : {"X2", "X3"}) {
    const std::string tag = std::string("lx_") + row[1] + "_1";
    EXPECT_NEAR(cell(mi, std::string(row) + "|Visual"), ex.at("eq_mi_" + tag), 0.002) << row;
    EXPECT_NEAR(cell(ec, std::string(row) + "|Visual"), ex.at("eq_ec_" + tag), 0.0005 + 1e-5) << row;
  }

  // first-order derivatives (ND = 3): near zero for the free elements at the minimum
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "hs3.ks8", "hs3.out"), 0);
  const auto rep3 = lines(readFile(dir.file("hs3.out")));
  const size_t fd = findRecord(rep3, " First Order Derivatives");
  ASSERT_LT(fd, rep3.size());
  const auto d = parseMatrix(rep3, fd, "LAMBDA-X");
  EXPECT_NEAR(cell(d, "X9|Visual"), ex.at("fd_lx_9_1"), 0.0005 + 1e-5);
  EXPECT_NEAR(cell(d, "X9|Speed"), 0.0, 0.0005);
  EXPECT_NEAR(cell(d, "X2|Visual"), 0.0, 0.0005);
  expectFinite(rep3);
}

TEST(ModificationCli, SeveralGroupsNameTheGroupOfTheMaximum) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "groups.ks8", "groups.out"), 0);
  const auto rep = lines(readFile(dir.file("groups.out")));
  const size_t max = findRecord(rep, " Max. Mod. Index is");
  ASSERT_LT(max, rep.size());
  EXPECT_EQ(rep[max].substr(0, 19), " Max. Mod. Index is");
  EXPECT_EQ(rep[max].substr(27), " for Element ( 9, 1) of LAMBDA-X in Group  1");
  EXPECT_EQ(findRecord(rep, " Maximum Modification Index is"), rep.size());
  // one block of indices per group
  size_t blocks = 0;
  for (const auto& r : rep) blocks += r == " Modification Indices and Expected Change";
  EXPECT_EQ(blocks, 2u);
}

TEST(ModificationCli, SingularInformationMatrixLeavesIndicesOut) {
  // ML: the estimation reports the parameter; ULS: the printed solution forms the matrix.
  // The final-point test names it too, and the estimates are not a solution: status 1.
  struct Case {
    const char* file;
  };
  for (const Case c : {Case{"sing_ml.ks8"}, Case{"sing_uls.ks8"}}) {
    TempDir dir;
    ASSERT_EQ(r2test::runKorvel(dir, "s2_singular", c.file, "sing.out"), 1) << c.file;
    const auto rep = lines(readFile(dir.file("sing.out")));
    const size_t fp = findRecord(rep, " W_A_R_N_I_N_G: The final point is not a solution (not estimable):");
    ASSERT_LT(fp + 1, rep.size()) << c.file;
    EXPECT_EQ(rep[fp + 1], "                the second derivatives do not identify LX 3,2.") << c.file;
    EXPECT_LT(fp, findRecord(rep, "KORVEL Estimates")) << c.file;
    const size_t w = findRecord(rep, " W_A_R_N_I_N_G: LX 3,2 may not be identified.");
    ASSERT_LT(w + 2, rep.size()) << c.file;
    EXPECT_EQ(rep[w + 1], "                Standard Errors, T-Values, Modification Indices,");
    EXPECT_EQ(rep[w + 2], "                and Standardized Residuals cannot be computed.");
    EXPECT_EQ(findRecord(rep, "Modification Indices and Expected Change"), rep.size()) << c.file;
    EXPECT_EQ(findRecord(rep, "Maximum Modification Index"), rep.size()) << c.file;
    // estimates without standard errors
    const size_t start = findRecord(rep, "KORVEL Estimates");
    const auto lx = parseMatrix(rep, start, "LAMBDA-X");
    EXPECT_EQ(lx.size(), 8u) << c.file;
    for (const auto& [key, v] : lx) EXPECT_FALSE(v.hasSe) << c.file << " " << key;
    expectFinite(rep);
  }
}

}  // namespace
}  // namespace korvel
