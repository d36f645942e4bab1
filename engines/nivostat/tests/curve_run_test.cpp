// The stages of a curve model on the Orange trees: the set-up with its per-unit least-squares
// fits, and the MAP estimate of one unit, against R (testdata/orange/*.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/invhs.h"
#include "nonlinear/nonlinear.h"
#include "test_folder.h"

namespace nivostat {
namespace {

namespace fs = std::filesystem;
using Vec = std::vector<double>;

const std::string kOrange = std::string(SUITE_TEST_DIR) + "/tests/testdata/orange/orange.dat";

// The Orange records (obs tree age circ) in file order.
std::vector<Vec> orangeRecords() {
  std::ifstream in(kOrange);
  std::vector<Vec> recs;
  Vec r(4);
  while (in >> r[0] >> r[1] >> r[2] >> r[3]) recs.push_back(r);
  return recs;
}

// The inverse of the packed positive definite matrix a of order n; empty where a is not.
Vec inverse(const Vec& a, int n) {
  Vec inv(a.size());
  std::vector<int> iw(static_cast<size_t>(n));
  double det = 1;
  int nz = 0, nneg = 0;
  invhs(a, n, inv, 0, det, iw, nz, nneg);
  return nz + nneg == 0 ? inv : Vec{};
}

// per-tree least-squares fits of the logistic curve (make_data.R)
const double kFits[5][3] = {{154.163, 1.72985, 0.00275808},
                            {218.998, 2.10634, 0.00300758},
                            {158.829, 1.83273, 0.00249405},
                            {225.304, 2.34445, 0.00329876},
                            {207.258, 2.26691, 0.00263195}};
const double kRss[5] = {176.995, 290.719, 156.671, 389.511, 259.7};

// Runs in a fresh working folder.
class InFolder : public ::testing::Test {
protected:
  void SetUp() override {
    dir = testing::makeTestFolder("curve");
    old = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, old;
};

TEST_F(InFolder, SetUpFitsEveryUnitAndAveragesTheFittedOnes) {
  // the five trees and a sixth with 3 observations; records 1-20 in memory, the rest on the
  // data scratch file
  std::vector<Vec> recs = orangeRecords();
  for (const Vec& r : {Vec{36, 6, 118, 30}, Vec{37, 6, 484, 50}, Vec{38, 6, 664, 80}}) recs.push_back(r);
  State st;
  st.iws[25] = 4;
  st.n3 = 6;
  st.nlev2.assign(13, 0);
  for (int i = 1; i <= 6; ++i) st.nlev2[static_cast<size_t>(6 + i)] = i < 6 ? 7 : 3;
  st.nlmodel[1] = 4;
  st.nlmodel[2] = 3;
  st.nlmodel[10] = 1;
  st.units.open(12, "fort12.tmp", engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
  for (size_t k = 0; k < recs.size(); ++k)
    for (double v : recs[k])
      if (k < 20)
        st.dataset.push_back(v);
      else
        st.units.writer(12).f64(v);
  st.units.open(3, "run.out", engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);

  CurveRecords store(st);
  LsFit fit;
  CurveRun run;
  nlinpars(st, fit, store, run);
  st.units.closeAll();

  EXPECT_EQ(run.maxObs, 7);
  EXPECT_EQ(run.sign1, 1);
  std::ifstream report("run.out");
  std::string line;
  std::getline(report, line);
  EXPECT_EQ(line, "  can not fit curve to curve number            6");
  std::ifstream theta("theta.par");
  std::vector<Vec> rows(6, Vec(3));
  for (auto& r : rows) theta >> r[0] >> r[1] >> r[2];
  ASSERT_TRUE(theta);
  Vec mean(3, 0.0);
  for (int u = 0; u < 5; ++u)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rows[u][k], kFits[u][k], 5e-4 * kFits[u][k]) << u << " " << k;
      mean[k] += rows[u][k] / 5;
    }
  EXPECT_EQ(rows[5], (Vec{-1, -1, -1}));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(run.beta[k], mean[k], 1e-12 * std::fabs(mean[k]));
  // covariance of the five rows with divisor 4; pooled variance over 35 - 5·3 degrees of freedom
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double c = 0;
      for (int u = 0; u < 5; ++u) c += (rows[u][i] - mean[i]) * (rows[u][j] - mean[j]) / 4;
      EXPECT_NEAR(run.tau[static_cast<size_t>(i * (i + 1) / 2 + j)], c, 1e-9 * std::fabs(c) + 1e-18);
    }
  double rss = 0;
  for (double r : kRss) rss += r;
  EXPECT_NEAR(run.sigma2, rss / 20, 1e-5 * rss / 20);
}

TEST(CurveMap, OptimsFindsThePosteriorMode) {
  // tree 1 under given population values (map_unit.R)
  const std::vector<Vec> recs = orangeRecords();
  MapModel mm;
  mm.specs = {1, 3, 0, 0, 1, 1};
  mm.np = 3;
  Vec y;
  for (const Vec& r : recs)
    if (r[1] == 1) mm.unit.t.push_back(r[2]), y.push_back(r[3]);
  const Vec beta{185, 2.0, 0.0029};
  const Vec phi{400, 2, 0.04, 0.004, 0.00002, 2e-7};
  const Vec phiinv = inverse(phi, 3);
  ASSERT_EQ(phiinv.size(), 6u);
  Vec theta{154.163, 1.72985, 0.00275808}, w(10);
  double f = 0;
  State st;
  engines::FinalPointVerdict verdict;
  verdict.failed = engines::FinalPointPart::stationary;
  optims(st, mm, y, theta, beta, phiinv, 50, f, w, &verdict);
  const Vec want{160.5896261, 1.800065222, 0.002649480197};
  // the optimiser's criteria (a relative gradient of 1e-3) left b3, strongly tied to b1 under
  // this prior, 2e-4 of its value short of the mode; the final-point test sends it on to within
  // a thousandth of its posterior standard deviation (3e-5 of its value)
  EXPECT_TRUE(verdict.passed()) << engines::final_point_message(verdict);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(theta[k], want[k], 3e-5 * want[k]) << k;
  EXPECT_NEAR(f, 2.87080437, 1e-5 * 2.87080437);
  // the final pass at β: D'D at β over σ² plus Φ⁻¹ in the leading block
  EXPECT_EQ(mm.unit.testhess, 1);
  double d11 = 0;
  for (double t : mm.unit.t) {
    const double l = 1 / (1 + std::exp(beta[1] - beta[2] * t));
    d11 += l * l;
  }
  EXPECT_NEAR(mm.unit.jtj0[0], d11, 1e-12 * d11);
  EXPECT_NEAR(w[0], d11 / 50 + phiinv[0], 1e-12 * w[0]);
}

// Tree 2 under the power curve's population values where the MAP passes end (Phi singular to
// its last digits, a correlation of -1): the unit's steps reach their limit of 200 without
// settling at its mode, and the unit's estimate is not passed as one.
TEST(CurveMap, OptimsAtItsLimitDoesNotPassAnUnsettledMode) {
  MapModel mm;
  mm.specs = {4, 2, 0, 0, 1, 1};
  mm.np = 2;
  Vec y;
  for (const Vec& r : orangeRecords())
    if (r[1] == 2) mm.unit.t.push_back(r[2]), y.push_back(r[3]);
  const Vec beta{1.0873765600734473, 0.70815821771219556};
  const Vec phi{0.26915265762898966, -0.047597940086388672, 0.0084173937587603744};
  const Vec phiinv = inverse(phi, 2);
  ASSERT_EQ(phiinv.size(), 3u);
  Vec theta{0.91209731194618804, 0.73915524082814155}, w(6);
  double f = 0;
  State st;
  engines::FinalPointVerdict verdict;
  optims(st, mm, y, theta, beta, phiinv, 108.78044559688205, f, w, &verdict);
  EXPECT_FALSE(verdict.passed());
  EXPECT_EQ(mm.unit.testhess, 1);
}

// The first stage of a three-coefficient fit: whether it succeeds, its sign and level.
struct StartFit {
  bool ok = false;
  int sign = 0;
  double level = 0, rss = 0;
};

StartFit startFit(int code, const Vec& t, const Vec& y) {
  State st;
  LsFit fit;
  fit.choice.npar1 = 3;
  Vec b(3, 0.0);
  StartFit r;
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  r.ok = regr_pars(st, fit, 3, static_cast<int>(t.size()), t, y, code, 0, b, *hi, *lo, r.sign, r.rss);
  r.level = b[0];
  return r;
}

TEST(CurveStart, SignsOfTheStartStagesAndTheSort) {
  // increasing data: LOGISTIC and GOMPERTZ starts get s = +1, MONOMOLECULAR s = -1; decreasing
  // data the other way round
  const Vec t{1, 2, 3, 4, 5, 6, 7};
  const Vec up{10, 22, 40, 60, 75, 84, 88};
  const Vec down(up.rbegin(), up.rend());
  for (const auto& [code, sUp] : {std::pair{1, -1}, std::pair{2, 1}, std::pair{3, 1}}) {
    for (const bool rising : {true, false}) {
      const StartFit r = startFit(code, t, rising ? up : down);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.sign, rising ? sUp : -sUp) << code << rising;
      EXPECT_GT(r.level, 0) << code;
      EXPECT_TRUE(std::isfinite(r.rss));
    }
  }
  // equal times give no finite start: the unit is not fitted
  EXPECT_FALSE(startFit(2, Vec{2, 2, 2, 2}, Vec{1, 2, 3, 4}).ok);

  Vec keys{3, 1, 2, 5, 4, 1}, comp{30, 10, 20, 50, 40, 11};
  sort2(6, keys, comp);
  EXPECT_EQ(keys, (Vec{1, 1, 2, 3, 4, 5}));
  EXPECT_EQ(comp[0] + comp[1], 21);
  EXPECT_EQ(comp[0] - keys[0] * 10 + comp[1] - keys[1] * 10, 1);
  EXPECT_EQ((Vec{comp.begin() + 2, comp.end()}), (Vec{20, 30, 40, 50}));
}

}  // namespace
}  // namespace nivostat
