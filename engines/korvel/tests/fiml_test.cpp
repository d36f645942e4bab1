// The pieces of the full-information estimator: the layout of a group's parameter block, the
// implied moments and derivatives of fun_der, a pattern's contributions from augment against
// central differences of its own -2 ln L, and the stops on damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "estimation/final_point.h"
#include "missing/fiml.h"
#include "output/msf_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {
namespace {

TEST(Fiml, LayoutOfTheParameterBlock) {
  struct Case {
    int ny, nx, ne, nk;
    std::array<int32_t, 12> codes;
    std::array<int32_t, 14> mpos;
    int nwork;
  };
  const std::vector<Case> cases = {
      // every matrix present: TD shares TY's position
      {4, 3, 1, 1, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
       {1, 5, 8, 9, 10, 11, 12, 40, 40, 44, 47, 48, 49, 50}, 50},
      // x-variables only, LX absent: no eta blocks, TD after TE without room
      {0, 4, 0, 4, {-1, -1, -1, -1, 1, -1, 0, -1, -1, -1, -1, 1},
       {0, 0, 0, 0, 1, 0, 11, 0, 0, 0, 0, 21, 0, 0}, 24},
      // an absent GA moves the later blocks forward
      {2, 2, 1, 1, {0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 3, 5, 0, 6, 7, 8, 18, 18, 20, 22, 23, 24, 25}, 25},
  };
  for (const Case& c : cases) {
    const FimlLayout lay = fimlLayout(c.ny, c.nx, c.ne, c.nk, c.codes);
    EXPECT_EQ(lay.mpos, c.mpos) << c.ny << c.nx;
    EXPECT_EQ(lay.nwork, c.nwork) << c.ny << c.nx;
    EXPECT_EQ(lay.nmom, (c.ny + c.nx) * (c.ny + c.nx + 3) / 2);
  }
}

// One factor of three x-variables: loadings 1-3, error variances 4-6, intercepts 7-9, the
// factor variance fixed at 1.
struct Toy {
  FimlLayout lay = fimlLayout(0, 3, 0, 1, {-1, 0, -1, -1, 0, -1, 0, 0, -1, 0, -1, -1});
  std::vector<int32_t> ipar;
  std::vector<double> par;
  int nfree = 9;

  Toy() {
    const auto add = [&](int m, int i, int j, int free, double v) {
      ipar.insert(ipar.end(), {m, i, j, free});
      par.push_back(v);
    };
    for (int i = 1; i <= 3; ++i) add(2, i, 1, i, 0.6 + 0.2 * i);
    add(5, 1, 1, 0, 1.0);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j) add(7, i, j, i == j ? 3 + i : 0, i == j ? 0.5 + 0.1 * i : 0.0);
    for (int i = 1; i <= 3; ++i) add(10, i, 1, 6 + i, 0.3 * i - 0.4);
  }
  void set(const std::vector<double>& theta) {
    for (size_t e = 0; e < par.size(); ++e)
      if (ipar[4 * e + 3] > 0) par[e] = theta[static_cast<size_t>(ipar[4 * e + 3] - 1)];
  }
  std::vector<double> theta() const {
    std::vector<double> t(static_cast<size_t>(nfree));
    for (size_t e = 0; e < par.size(); ++e)
      if (ipar[4 * e + 3] > 0) t[static_cast<size_t>(ipar[4 * e + 3] - 1)] = par[e];
    return t;
  }
};

// The cases of one pattern with their weights, and the same cases as weighted moments.
struct Cases {
  std::vector<int32_t> observed;
  std::vector<double> rows, weights;
  int k() const {
    int n = 0;
    for (int32_t o : observed) n += o != 0;
    return n;
  }
  FimlPatternData raw() const {
    FimlPatternData d;
    d.pat_mode = 1;
    for (double w : weights) d.pat_weight += w;
    d.patdata = rows;
    d.weights = weights;
    return d;
  }
  void moments(std::vector<double>& mean, std::vector<double>& cov, double& w) const {
    const int n = k();
    mean.assign(static_cast<size_t>(n), 0.0);
    cov.assign(static_cast<size_t>(n * (n + 1) / 2), 0.0);
    w = 0.0;
    for (size_t c = 0; c < weights.size(); ++c) {
      w += weights[c];
      for (int i = 0; i < n; ++i) mean[size_t(i)] += weights[c] * rows[c * size_t(n) + size_t(i)];
    }
    for (double& m : mean) m /= w;
    for (size_t c = 0; c < weights.size(); ++c)
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j)
          cov[size_t(engines::idx(i, j) - 1)] += weights[c] * (rows[c * size_t(n) + size_t(i - 1)] - mean[size_t(i - 1)]) *
                                                 (rows[c * size_t(n) + size_t(j - 1)] - mean[size_t(j - 1)]) / w;
  }
};

struct Sums {
  double f = 0.0;
  std::vector<double> hessi;
};

// augment for the toy model at its current values.
Sums contribution(Toy& toy, const Cases& cases, bool summary, int infoMode) {
  const FimlLayout& lay = toy.lay;
  std::vector<int32_t> indpar(toy.par.size());
  std::vector<double> mu(3), sigma(9), inv(9), delta(size_t(toy.nfree * lay.nmom), 0.0);
  fun_der(infoMode == 0 ? 0 : 1, lay, 0, 0, toy.nfree, toy.ipar, indpar, toy.par, mu, sigma, delta);
  double logdet = 0.0;
  int ndef = 0, nneg = 0;
  engines::invhs(sigma, 3, inv, 1, logdet, ndef, nneg);
  PatternMoments pm;
  pattern_moments(cases.observed, 3, mu, sigma, inv, logdet, pm);
  const std::vector<double> deltai = patternBlocks(pm, 3, toy.nfree, delta);
  std::vector<double> mean, cov;
  FimlPatternData data = cases.raw();
  if (summary) {
    cases.moments(mean, cov, data.pat_weight);
    data.pat_mode = 2;
    data.ybari = mean;
    data.sscpi = cov;
  }
  Sums s;
  s.hessi.assign(size_t((toy.nfree + 1) * (toy.nfree + 2) / 2), 0.0);
  std::vector<int> imui(size_t(toy.nfree)), isigmai(size_t(toy.nfree));
  augment(1, pm, data, toy.nfree, deltai, infoMode, 1, 0.5, s.hessi, s.f, imui, isigmai);
  return s;
}

// The score is -1/2 dF/dtheta in both forms, and the two forms give the same fit, score and
// information; only the moment form adds its fit to the corner of hessi.
TEST(Fiml, AugmentScoreAndBothForms) {
  const std::vector<Cases> patterns = {
      {{1, 1, 1}, {0.2, 1.1, -0.3, 1.5, 0.4, 0.9, -0.7, 1.9, 0.1, 0.8, -0.2, 2.2, 1.1, 0.3, 0.6},
       {1.0, 0.5, 2.0, 1.5, 1.0}},
      {{1, 0, 1}, {0.9, -0.1, 1.4, 0.7, -0.3, 1.2, 0.2, 0.05}, {1.0, 1.0, 0.7, 1.3}},
  };
  for (size_t p = 0; p < patterns.size(); ++p) {
    const Cases& cases = patterns[p];
    Toy toy;
    const Sums raw = contribution(toy, cases, false, 2);
    const Sums sum = contribution(toy, cases, true, 2);
    const int q = toy.nfree, nsym = q * (q + 1) / 2;
    EXPECT_NEAR(raw.f, sum.f, 1e-10 * std::fabs(raw.f)) << p;
    EXPECT_EQ(raw.hessi.back(), 0.0) << p;
    EXPECT_NEAR(sum.hessi.back(), sum.f, 1e-12) << p;
    for (int k = 0; k < nsym + q; ++k) EXPECT_NEAR(raw.hessi[size_t(k)], sum.hessi[size_t(k)], 1e-9) << p << " " << k;
    // mode 0: the same fit, nothing else
    EXPECT_NEAR(contribution(toy, cases, false, 0).f, raw.f, 1e-12) << p;
    const std::vector<double> theta = toy.theta();
    for (int t = 1; t <= q; ++t) {
      const double h = 1e-6;
      double f[2];
      for (int s = 0; s < 2; ++s) {
        std::vector<double> th = theta;
        th[size_t(t - 1)] += s == 0 ? h : -h;
        Toy moved;
        moved.set(th);
        f[s] = contribution(moved, cases, false, 0).f;
      }
      const double numeric = -0.5 * (f[0] - f[1]) / (2 * h);
      for (const Sums* form : {&raw, &sum})
        EXPECT_NEAR(form->hessi[size_t(nsym + t - 1)], numeric, 1e-6 * (1.0 + std::fabs(numeric)))
            << p << " parameter " << t;
    }
  }
}

// The information of mode 1 is f times that of mode 2.
TEST(Fiml, AugmentInformationWeights) {
  const Cases cases{{1, 1, 1}, {0.2, 1.1, -0.3, 1.5, 0.4, 0.9, -0.7, 1.9, 0.1}, {1.0, 2.0, 1.0}};
  Toy toy;
  const Sums two = contribution(toy, cases, false, 2), one = contribution(toy, cases, false, 1);
  for (int k = 0; k < toy.nfree * (toy.nfree + 1) / 2; ++k)
    EXPECT_NEAR(one.hessi[size_t(k)], 0.5 * two.hessi[size_t(k)], 1e-12) << k;
}

TEST(Fiml, FunDerDerivatives) {
  Toy toy;
  const int q = toy.nfree, nmom = toy.lay.nmom;
  std::vector<int32_t> indpar(toy.par.size(), -1);
  std::vector<double> mu(3), sigma(6), delta(size_t(q * nmom), 7.0);
  // mode 0: moments only, derivatives cleared
  fun_der(0, toy.lay, 0, 0, q, toy.ipar, indpar, toy.par, mu, sigma, delta);
  for (double d : delta) EXPECT_EQ(d, 0.0);
  for (size_t e = 0; e < indpar.size(); ++e) EXPECT_EQ(indpar[e], toy.ipar[4 * e + 3]);
  EXPECT_NEAR(sigma[0], 0.8 * 0.8 + 0.6, 1e-15);
  EXPECT_NEAR(mu[2], 0.5, 1e-15);
  // loadings 1 and 2 under one number: the column is the sum of their own columns
  fun_der(1, toy.lay, 0, 0, q, toy.ipar, indpar, toy.par, mu, sigma, delta);
  const std::vector<double> separate = delta;
  Toy shared;
  shared.ipar[4 + 3] = 1;
  std::vector<double> joint(delta.size(), 0.0);
  fun_der(1, shared.lay, 0, 0, q, shared.ipar, indpar, shared.par, mu, sigma, joint);
  for (int r = 0; r < nmom; ++r) {
    EXPECT_NEAR(joint[size_t(r)], separate[size_t(r)] + separate[size_t(nmom + r)], 1e-15) << r;
    EXPECT_EQ(joint[size_t(nmom + r)], 0.0) << r;
  }
}

// A model file or scratch file shorter than its counts stops the fit with a message and
// leaves the model file as it was.
TEST(Fiml, DamagedInputStops) {
  drivertest::TempDir dir;
  drivertest::copyKorvelFixture(dir, "em_airquality");
  ASSERT_EQ(drivertest::runKorvel(dir, {"fiml.ks8", "fiml.out"}), 0);
  const std::string msf = drivertest::readFile(dir.file("fiml.MSF"));
  struct Case {
    const char* what;
    size_t msfBytes;        // the model file cut to this length
    size_t emBytes;         // "for96.tmp" of this many bytes
    const char* message;
  };
  const std::vector<Case> cases = {
      {"short model file", 700, 200, "MSF file: "},
      {"short moment file", msf.size(), 10, "The full-information ML estimation cannot go on:"},
  };
  for (const Case& c : cases) {
    const std::string model = dir.file(std::string("cut.MSF"));
    drivertest::writeFile(model, msf.substr(0, c.msfBytes));
    State st;
    st.curdir.text = dir.path().string() + "/";
    st.units.open(st.lunits.report, dir.file("cut.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.units.open(96, dir.file("for96.tmp"), engines::UnitTable::Form::Binary,
                  engines::UnitTable::Status::Replace);
    st.units.writer(96).bytes(std::string(c.emBytes, '\1').data(), c.emBytes);
    st.units.flush(96);
    st.missing.emBlocks = {1};
    std::vector<int32_t> vars = {1, 2, 3, 4};
    int status = 0;
    EXPECT_EQ(ml_miss(st, "cut.MSF", vars, status), 1) << c.what;
    st.units.closeAll();
    const std::string report = drivertest::readFile(dir.file("cut.out"));
    EXPECT_NE(report.find(c.message), std::string::npos) << c.what << report;
    EXPECT_EQ(drivertest::readFile(model), msf.substr(0, c.msfBytes)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Estimated.msf"))) << c.what;
  }
}


// The final-point test of a full-information fit names its parameters as the report does: by
// the first element carrying each number (a TE element below NY is TH or TD), then the means
// of a group without a mean structure; the message of a step too long names it so.
TEST(Fiml, FinalPointNamesTheParametersAsTheReport) {
  const auto element = [](int32_t spec, int32_t matrix, int32_t row, int32_t column) {
    MsfElement e;
    e.spec = spec;
    e.matrix = matrix;
    e.row = row;
    e.column = column;
    return e;
  };
  // GA(2,1) and GA(1,1) share parameter 2; PS(1,1) is 1; TE(3,1) with NY=2 is TH 1,1, TE(4,3) TD 2,1
  const std::vector<MsfElement> elements = {element(0, 1, 1, 1), element(1, 6, 1, 1), element(2, 4, 2, 1),
                                            element(2, 4, 1, 1), element(3, 7, 3, 1), element(4, 7, 4, 3)};
  const std::vector<int> offsets = {-1, 4};  // group 2 has its means from position 5 on
  const auto names = fimlParameterNames(elements, 7, offsets, 2, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"PS 1,1", "GA 2,1", "TH 1,1", "TD 2,1", "the mean of variable 1 in group 2",
                                             "the mean of variable 2 in group 2",
                                             "the mean of variable 3 in group 2"}));
  // the step of GA 2,1: 0.01 against a standard error of 1 (the covariance matrix the identity)
  const std::vector<double> values(7, 0.5), covariance = [] {
    std::vector<double> c(28, 0.0);
    for (int i = 1; i <= 7; ++i) c[static_cast<size_t>(i * (i + 1) / 2 - 1)] = 1.0;
    return c;
  }();
  std::vector<double> step(7, 0.0);
  step[1] = 0.01;
  const FinalPointCheck check = testStepPoint(values, step, covariance, 7, 0.5e-3, names);
  ASSERT_TRUE(check.tested);
  EXPECT_EQ(engines::final_point_message(check.verdict),
            "The final point is not a solution (not stationary): the step of GA 2,1 is 0.01 standard errors");
}

}  // namespace
}  // namespace korvel
