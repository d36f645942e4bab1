#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "estimation_fixture.h"

namespace korvel {
namespace {

using estest::Problem;

std::vector<double> packedE(Problem& pr) {
  const int64_t e = pr.st.dim.slot(slot::E);
  const int n = pr.noi() * (pr.noi() + 1) / 2;
  return std::vector<double>(pr.st.work.at(e), pr.st.work.at(e) + n);
}

// The second derivative of the fit function by central differences of the function.
double hessian(Problem& pr, const std::vector<double>& x, size_t a, size_t b, double h) {
  auto at = [&](double da, double db) {
    std::vector<double> y = x;
    y[a] += da;
    y[b] += db;
    return pr.f(y);
  };
  return (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
}

// A one-factor model of three x-variables plus the full model's structure: a model small
// enough to be identified so that its information matrix can be inverted.
Problem oneFactor(int method, bool means, int groups = 1) {
  estest::Layout s;
  s.q = 3; s.n = 1; s.ng = groups; s.method = method;
  s.lx = s.ph = s.te = true;
  s.tx = means;
  Problem pr(s);
  for (int g = 1; g <= groups; ++g) {
    pr.set(g, mat::LX, 1, 1, 1.0);
    pr.set(g, mat::LX, 2, 1, 0.8, 1);
    pr.set(g, mat::LX, 3, 1, 0.6, 2);
    pr.set(g, mat::PH, 1, 1, 1.5, 3);
    for (int i = 1; i <= 3; ++i) pr.set(g, mat::TE, i, i, 0.4 + 0.1 * i, 3 + i);
    if (means)
      for (int i = 1; i <= 3; ++i) pr.set(g, mat::TX, i, 1, 0.1 * i, 6 + i);
    pr.moments(g, {1.0, 0.5, 1.0, 0.4, 0.3, 1.0}, means ? std::vector<double>{0, 0, 0}
                                                        : std::vector<double>{});
  }
  pr.prepare();
  return pr;
}

struct InfoCase {
  int method;
  bool means;
  bool full;  // the model with every matrix (not identified: compared uninverted only)
};

std::string caseName(const InfoCase& c) {
  static const char* const names[] = {"ML", "ULS", "GLS"};
  return std::string(names[c.method]) + (c.means ? "Means" : "") + (c.full ? "Full" : "OneFactor");
}

class Information : public ::testing::TestWithParam<InfoCase> {};

// At S = Sigma (and sample means = mu) the information matrix is the Hessian of the function.
TEST_P(Information, EqualsSecondDerivativeAtPerfectFit) {
  const InfoCase c = GetParam();
  Problem pr = c.full ? estest::fullModel(c.method, c.means) : oneFactor(c.method, c.means);
  const std::vector<double> x = pr.x();
  pr.fitPerfectly(x);
  int err = 7;
  info(pr.st, -3, err, 0);
  EXPECT_EQ(err, 0);
  const std::vector<double> e = packedE(pr);
  const int n = pr.noi();
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= a; ++b) {
      const double numeric = hessian(pr, x, size_t(a - 1), size_t(b - 1), 1e-4);
      EXPECT_NEAR(e[size_t(engines::idx(a, b) - 1)], numeric, 2e-6 * std::max(1.0, std::fabs(numeric)))
          << "element (" << a << "," << b << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, Information,
    ::testing::Values(InfoCase{0, false, false}, InfoCase{1, false, false},
                      InfoCase{2, false, false}, InfoCase{0, true, false},
                      InfoCase{1, true, false}, InfoCase{2, true, false},
                      InfoCase{0, false, true}, InfoCase{0, true, true}, InfoCase{1, true, true},
                      InfoCase{2, true, true}),
    [](const ::testing::TestParamInfo<InfoCase>& info) {
      return caseName(info.param);
    });

TEST(Information, ModeZeroInverts) {
  Problem pr = oneFactor(0, false);
  int err = 0;
  info(pr.st, -3, err, 0);
  const std::vector<double> e = packedE(pr);
  info(pr.st, 0, err, 0);
  EXPECT_EQ(err, 0);
  const std::vector<double> inv = packedE(pr);
  const int n = pr.noi();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k)
        s += e[size_t(engines::idx(i, k) - 1)] * inv[size_t(engines::idx(k, j) - 1)];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
    }
}

TEST(Information, TwoIdenticalGroupsEqualOne) {
  Problem one = oneFactor(0, true, 1), two = oneFactor(0, true, 2);
  const int32_t s = two.st.dim.slot(slot::S), obs = two.st.dim.slot(slot::OBS);
  int err = 0;
  info(one.st, -3, err, 0);
  info(two.st, -3, err, 0);
  const std::vector<double> a = packedE(one), b = packedE(two);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-13);
  // the group pointers are back at the first group
  EXPECT_EQ(two.st.dim.slot(slot::S), s);
  EXPECT_EQ(two.st.dim.slot(slot::OBS), obs);
}

// Two loadings held equal: E(p, p) takes both squared terms and twice the cross term, as the
// Hessian of the function in the one parameter shows.
TEST(Information, EqualityConstraint) {
  Problem pr = oneFactor(0, false);
  pr.set(1, mat::LX, 3, 1, 0.8, 1);
  for (int i = 1; i <= 3; ++i) pr.set(1, mat::TE, i, i, 0.4 + 0.1 * i, 2 + i);
  pr.set(1, mat::PH, 1, 1, 1.5, 2);
  pr.st.dim.slot(slot::NOI) = 5;
  pr.st.dim.slot(slot::NOI2) = 15;
  const std::vector<double> x = pr.x();
  pr.fitPerfectly(x);
  int err = 0;
  info(pr.st, -3, err, 0);
  EXPECT_NEAR(packedE(pr)[0], hessian(pr, x, 0, 0, 1e-4), 1e-6);
}

// A parameter that cannot be told apart from another: the inversion fails at its pivot, and
// the report mode names it.
TEST(Information, UnidentifiedParameterIsReported) {
  drivertest::TempDir dir;
  Problem pr = oneFactor(0, false);
  // PH free as well as all loadings: the scale of the factor is not identified
  pr.set(1, mat::LX, 1, 1, 1.0, 7);
  pr.st.units.open(pr.st.lunits.report, dir.file("report.out"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  pr.fitPerfectly(pr.x());
  int err = 0;
  info(pr.st, -2, err, 0);
  EXPECT_GT(err, 0);
  info(pr.st, 1, err, 0);
  pr.st.units.closeAll();
  const std::vector<std::string> lines = drivertest::lines(drivertest::readFile(dir.file("report.out")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].rfind(" W_A_R_N_I_N_G: ", 0), 0u);
  EXPECT_NE(lines[1].find(" may not be identified."), std::string::npos);
  EXPECT_EQ(lines[2], "                Standard Errors, T-Values, Modification Indices,");
  EXPECT_EQ(lines[3], "                and Standardized Residuals cannot be computed.");
  EXPECT_EQ(pr.st.dim.slot(slot::LSE), 0);
  for (double v : packedE(pr)) EXPECT_EQ(v, 0.0);
}

TEST(Information, FailedSigmaAndItsReport) {
  drivertest::TempDir dir;
  Problem pr = oneFactor(0, false);
  std::vector<double> x = pr.x();
  x[2] = -5.0;  // PH negative: Sigma not positive definite
  unpck(pr.st, x);
  pr.st.units.open(pr.st.lunits.report, dir.file("report.out"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  int err = 0;
  info(pr.st, 0, err, 0);
  EXPECT_EQ(err, -1);
  info(pr.st, 1, err, 0);
  pr.st.units.closeAll();
  const std::vector<std::string> lines = drivertest::lines(drivertest::readFile(dir.file("report.out")));
  const std::vector<std::string> expected = {
      "", " W_A_R_N_I_N_G: Fitted Covariance matrix is not positive definite.",
      "                Chi-Square, Standard Errors, T-Values, Modification Indices,",
      "                and Standardized Residuals cannot be computed."};
  EXPECT_EQ(lines, expected);
}

TEST(Information, ReportWithoutFailureDoesNothing) {
  Problem pr = oneFactor(0, false);
  int err = 0;
  info(pr.st, 0, err, 0);
  const std::vector<double> before = packedE(pr);
  err = 0;
  info(pr.st, 1, err, 0);
  EXPECT_EQ(packedE(pr), before);
}

TEST(Information, SecondPassOfMissingDataCopiesItsMatrix) {
  Problem pr = oneFactor(0, false);
  pr.st.mlmiss.pass() = 2;
  pr.st.mlmiss.scale = 2.0;
  pr.st.mlmiss.information.assign(21, 1.5);
  int err = 0;
  info(pr.st, 0, err, 0);
  for (double v : packedE(pr)) EXPECT_EQ(v, 0.0);
  info(pr.st, 1, err, 0);
  for (double v : packedE(pr)) EXPECT_EQ(v, 3.0);
}

// rede against J'EJ with J = [I; Dc'], and its expansion of an inverse.
TEST(Information, ReductionAndExpansion) {
  const int noi = 4, ncon = 2, m = 2;
  // a positive-definite E and a Jacobian (by columns)
  const std::vector<double> full = {4, 1, 0.5, 0.2, 1, 3, 0.3, 0.1, 0.5, 0.3, 2, 0.4, 0.2, 0.1, 0.4, 5};
  const std::vector<double> dc = {0.5, -1.0, 2.0, 0.25};
  std::vector<double> e(10);
  for (int i = 1; i <= noi; ++i)
    for (int j = 1; j <= i; ++j) e[size_t(engines::isx(i, j) - 1)] = full[size_t((i - 1) * noi + j - 1)];
  const std::vector<double> original = e;
  rede(e, dc, noi, ncon, 0);
  // J (4 x 2): rows 1..2 identity, rows 3..4 dc'
  auto jac = [&](int r, int c) {
    return r <= m ? double(r == c) : dc[size_t((r - m - 1) * m + c - 1)];
  };
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int a = 1; a <= noi; ++a)
        for (int b = 1; b <= noi; ++b) s += jac(a, i) * full[size_t((a - 1) * noi + b - 1)] * jac(b, j);
      EXPECT_NEAR(e[size_t(engines::isx(i, j) - 1)], s, 1e-12);
    }
  // the dependent rows are read, not written
  for (int k = engines::isx(3, 1); k <= 10; ++k) EXPECT_EQ(e[size_t(k - 1)], original[size_t(k - 1)]);

  // expansion: Cov(dependent, free) = Dc' V, Cov(dependent, dependent) = Dc' V Dc
  std::vector<double> v = {2.0, 0.5, 1.0, 0, 0, 0, 0, 0, 0, 0};
  rede(v, dc, noi, ncon, 1);
  const double V[2][2] = {{2.0, 0.5}, {0.5, 1.0}};
  for (int i = 3; i <= 4; ++i) {
    for (int j = 1; j <= 2; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 2; ++k) s += jac(i, k) * V[k - 1][j - 1];
      EXPECT_NEAR(v[size_t(engines::isx(i, j) - 1)], s, 1e-14);
    }
    for (int j = 3; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l) s += jac(i, k) * V[k - 1][l - 1] * jac(j, l);
      EXPECT_NEAR(v[size_t(engines::isx(i, j) - 1)], s, 1e-14);
    }
  }
}

// The three-factor model of the reference fit: at its estimates the function is half
// chi-square / (N - 1), the gradient vanishes, and the inverse information divided by N - 1
// gives its standard errors (expected information, Wishart likelihood).
TEST(Information, ThreeFactorReference) {
  std::ifstream in(drivertest::hs1939Reference());
  ASSERT_TRUE(in.good()) << drivertest::hs1939Reference();
  std::map<std::string, std::pair<double, double>> est;  // "lhs op rhs" -> (est, se)
  std::vector<std::vector<double>> s(9, std::vector<double>(9));
  double chisq = 0.0;
  std::string line;
  int block = -1, row = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    if (w.empty()) continue;
    if (w[0] == "chisq") {
      std::getline(in, line);
      chisq = std::stod(line);
    } else if (w[0] == "##") {
      block = line.find("## S") == 0 ? 0 : -1;
      row = 0;
    } else if (block < 0 && w.size() == 6 && (w[1] == "=~" || w[1] == "~~")) {
      est[w[0] + " " + w[1] + " " + w[2]] = {std::stod(w[3]), std::stod(w[4])};
    } else if (block >= 0 && w[0] == "x1" && w.size() > 1 && w[1] == "x2") {
      block = 1;  // first column block
      row = 0;
    } else if (block >= 0 && w[0] == "x8" && w.size() == 2) {
      block = 2;
      row = 0;
    } else if (block >= 1 && w[0][0] == 'x' && row < 9) {
      const size_t first = block == 1 ? 0 : 7;
      for (size_t c = 1; c < w.size(); ++c) s[size_t(row)][first + c - 1] = std::stod(w[c]);
      ++row;
    }
  }
  ASSERT_EQ(est.size(), 24u);

  estest::Layout sp;
  sp.q = 9; sp.n = 3; sp.lx = sp.ph = sp.te = true;
  Problem pr(sp);
  const char* factors[] = {"visual", "textual", "speed"};
  std::vector<double> se;
  int k = 0;
  for (int i = 1; i <= 9; ++i) {
    const int f = (i - 1) / 3;
    const auto& e = est.at(std::string(factors[f]) + " =~ x" + std::to_string(i));
    pr.set(1, mat::LX, i, f + 1, e.first, (i - 1) % 3 == 0 ? 0 : ++k);
    if ((i - 1) % 3 != 0) se.push_back(e.second);
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) {
      const auto& e = est.at(std::string(factors[j - 1]) + " ~~ " + factors[i - 1]);
      pr.set(1, mat::PH, i, j, e.first, ++k);
      se.push_back(e.second);
    }
  for (int i = 1; i <= 9; ++i) {
    const auto& e = est.at("x" + std::to_string(i) + " ~~ x" + std::to_string(i));
    pr.set(1, mat::TE, i, i, e.first, ++k);
    se.push_back(e.second);
  }
  std::vector<double> packed;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(s[size_t(i)][size_t(j)]);
  pr.moments(1, packed);
  pr.prepare();

  std::vector<double> g;
  const double f = pr.f(pr.x(), &g);
  EXPECT_NEAR(f, chisq / 300.0 / 2.0, 1e-6);
  for (double gi : g) EXPECT_NEAR(gi, 0.0, 1e-5);
  int err = 0;
  info(pr.st, 0, err, 0);
  ASSERT_EQ(err, 0);
  const std::vector<double> inv = packedE(pr);
  for (int p = 1; p <= k; ++p)
    EXPECT_NEAR(std::sqrt(inv[size_t(engines::idx(p, p) - 1)] / 300.0), se[size_t(p - 1)],
                2e-5 * se[size_t(p - 1)])
        << "parameter " << p;
}

// The matrix kept by the last computation is taken again only where the parameter matrices,
// the method and the pass are those it was computed at; a change of any of them, or of the
// data (forgetInformation), computes it afresh. Either way the matrix and its inverse are
// those of a computation at that point, bit for bit.
TEST(Information, ReusedOnlyWhereItWasComputed) {
  struct Case {
    const char* name;
    void (*change)(Problem&);
    bool reused;
  };
  const Case cases[] = {
      {"nothing", [](Problem&) {}, true},
      {"a loading", [](Problem& pr) { std::vector<double> x = pr.x(); x[0] += 0.125; pr.f(x); }, false},
      {"the method", [](Problem& pr) { pr.st.outp.ime() = 1; }, false},
      {"the data", [](Problem& pr) { forgetInformation(pr.st); }, false},
  };
  for (const Case& c : cases)
    for (const int mode : {-3, 0}) {
      SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
      Problem pr = oneFactor(0, false), fresh = oneFactor(0, false);
      pr.f(pr.x());
      int err = 7;
      info(pr.st, -3, err, 0);
      ASSERT_EQ(err, 0);
      ASSERT_TRUE(pr.st.information.valid);
      // uninverted, a mark on the kept matrix shows whether it was taken
      const double mark = mode == -3 ? 1.0 : 0.0;
      pr.st.information.matrix[0] += mark;
      c.change(pr);
      c.change(fresh);
      info(pr.st, mode, err, 0, true);
      EXPECT_EQ(err, 0);
      fresh.f(pr.x());
      info(fresh.st, mode, err, 0);
      const std::vector<double> got = packedE(pr), want = packedE(fresh);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(got[0], want[0] + (c.reused ? mark : 0.0));
      for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "element " << i;
    }
}

TEST(Information, OmwMultipliesElementwise) {
  std::vector<double> a = {1, 2, 3};
  omw(a, std::vector<double>{2, 3, 4}, 2);
  EXPECT_EQ(a, (std::vector<double>{2, 6, 3}));
}

}  // namespace
}  // namespace korvel
