// Factor-analysis kernels: maximum-likelihood and MINRES extraction of datasets::ability.cov
// against R (testdata/factor_analysis/ability.R prints the numbers), the rotations, the
// reference-variable search, the triangular kernels and the factor-matrix printer.
#include "shared/factor_analysis.h"

#include <gtest/gtest.h>

#include "ability_matrix.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace engines;

using testdata::kAbility;
constexpr int kP = 6;

// factanal(covmat = ability.cov, factors = 2, rotation = "none")$loadings
const std::vector<double> kUnrotated = {0.6475139, 0.35426080, 0.3474150, 0.53848876,
                                        0.4710587, 0.74828104, 0.2530072, 0.40812579,
                                        0.9640676, -0.13465641, 0.8153990, -0.03912342};

double at(const std::vector<double>& l, int k, int i, int j) {
  return l[static_cast<size_t>((i - 1) * k + j - 1)];
}

// Columns of a equal those of b up to their order and sign.
void expectSameColumns(const std::vector<double>& a, const std::vector<double>& b, int p, int k,
                       double tol) {
  for (int j = 1; j <= k; ++j) {
    bool found = false;
    for (int c = 1; c <= k && !found; ++c)
      for (double sign : {1.0, -1.0}) {
        bool same = true;
        for (int i = 1; i <= p; ++i) same = same && std::fabs(at(a, k, i, j) - sign * at(b, k, i, c)) <= tol;
        found = found || same;
      }
    EXPECT_TRUE(found) << "column " << j;
  }
}

TEST(MlFactors, AbilityAgainstFactanal) {
  struct Case {
    int k;
    std::vector<double> psi;
    double f;
  };
  const std::vector<Case> cases = {
      {1, {0.534602, 0.852581, 0.748170, 0.910150, 0.231715, 0.279741}, 0.6993450},
      {2, {0.455223, 0.589333, 0.218179, 0.769417, 0.052441, 0.333590}, 0.0571602},
  };
  for (const Case& c : cases) {
    const FactorFit fit = mlFactors(kAbility, kP, c.k);
    ASSERT_EQ(fit.status, 0) << "k = " << c.k;
    EXPECT_NEAR(fit.f, c.f, 2e-4) << "k = " << c.k;
    ASSERT_EQ(fit.psi.size(), 6u);
    for (int i = 0; i < kP; ++i) EXPECT_NEAR(fit.psi[static_cast<size_t>(i)], c.psi[static_cast<size_t>(i)], 2e-4) << "k = " << c.k << " var " << i + 1;
    // the loadings reproduce the fitted diagonal: l l' + psi = 1
    for (int i = 1; i <= kP; ++i) {
      double h = 0.0;
      for (int j = 1; j <= c.k; ++j) h += at(fit.loadings, c.k, i, j) * at(fit.loadings, c.k, i, j);
      EXPECT_NEAR(h + fit.psi[static_cast<size_t>(i - 1)], 1.0, 1e-3);
    }
  }
  const FactorFit two = mlFactors(kAbility, kP, 2);
  expectSameColumns(two.loadings, kUnrotated, kP, 2, 2e-3);
}

TEST(Rotations, VarimaxAndPromaxOfTheAbilityLoadings) {
  const FactorFit two = mlFactors(kAbility, kP, 2);
  ASSERT_EQ(two.status, 0);
  // varimax(L, eps = 1e-12)$loadings: the converged rotation (ability.R)
  const std::vector<double> vm = {0.5011364, 0.5418832, 0.1580147, 0.6210465, 0.2084775, 0.8592776,
                                  0.1099943, 0.4674190, 0.9568077, 0.1791024, 0.7854680, 0.2223647};
  expectSameColumns(varimaxLoadings(two.loadings, kP, 2), vm, kP, 2, 5e-4);
  // promax with power 2 on the converged varimax loadings, and promax(L, m = 3)
  const std::vector<double> pm = {0.37312969, 0.47430876, -0.03529981, 0.65812284,
                                  -0.06012812, 0.91336862, -0.03650024, 0.49778100,
                                  1.00306917, -0.06086421, 0.79784976, 0.03514002};
  const std::vector<double> pmDefault = {0.37259263, 0.47486984, -0.03575124, 0.65832574,
                                         -0.06074872, 0.91363862, -0.03683649, 0.49792426,
                                         1.00257986, -0.05984233, 0.79740086, 0.03598326};
  const Promax pr = promaxLoadings(two.loadings, kP, 2, 2);
  expectSameColumns(pr.loadings, pm, kP, 2, 5e-4);
  expectSameColumns(pr.loadings, pmDefault, kP, 2, 2e-3);
  ASSERT_EQ(pr.phi.size(), 3u);
  EXPECT_NEAR(std::fabs(pr.phi[1]), 0.510176, 5e-4);
  EXPECT_NEAR(std::fabs(pr.phi[1]), 0.509934, 2e-3);  // with promax's own varimax
  EXPECT_DOUBLE_EQ(pr.phi[0], 1.0);
  EXPECT_NEAR(pr.phi[2], 1.0, 1e-12);
}

TEST(MinresFactors, AbilityCommunalitiesAgainstPsych) {
  const FactorFit fit = minresFactors(kAbility, kP, 2);
  const std::vector<double> h2 = {0.56710, 0.37653, 0.83473, 0.20244, 0.93865, 0.66951};
  for (int i = 0; i < kP; ++i) EXPECT_NEAR(1.0 - fit.psi[static_cast<size_t>(i)], h2[static_cast<size_t>(i)], 5e-3) << "var " << i + 1;
  EXPECT_EQ(at(fit.loadings, 2, 1, 2), 0.0);  // the fixed zero of the first row
}

}  // namespace

namespace {

// ------------------------------------------------------------------ maximum likelihood

TEST(MlFactors, PerfectFitAndHeywoodCase) {
  // S = l l' + diag(1 - l^2) exactly: the iteration stops once F < 1e-6
  const std::vector<double> l = {0.9, 0.8, 0.7, 0.6};
  std::vector<double> s;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) s.push_back(i == j ? 1.0 : l[static_cast<size_t>(i)] * l[static_cast<size_t>(j)]);
  const FactorFit fit = mlFactors(s, 4, 1);
  ASSERT_EQ(fit.status, 0);
  EXPECT_LT(fit.f, 1e-6);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(fit.psi[static_cast<size_t>(i)], 1.0 - l[static_cast<size_t>(i)] * l[static_cast<size_t>(i)], 2e-3);
    EXPECT_NEAR(std::fabs(fit.loadings[static_cast<size_t>(i)]), l[static_cast<size_t>(i)], 2e-3);
  }
  // r12 r13 / r23 = 1.6 > 1: variable 1 hits the bound and becomes a Heywood variable. With
  // psi_1 = 0 the loadings are S e1 / sqrt(s11) = (1, 0.8, 0.6) (up to sign), and the others'
  // unique variances 1 - r_1j^2 within the bound's effect.
  const std::vector<double> h = {1.0, 0.8, 1.0, 0.6, 0.3, 1.0};
  const FactorFit hw = mlFactors(h, 3, 1);
  ASSERT_EQ(hw.status, 0);
  EXPECT_EQ(hw.psi[0], 0.0);
  const double sign = hw.loadings[0] < 0.0 ? -1.0 : 1.0;
  EXPECT_NEAR(sign * hw.loadings[0], 1.0, 1e-9);
  EXPECT_NEAR(sign * hw.loadings[1], 0.8, 1e-9);
  EXPECT_NEAR(sign * hw.loadings[2], 0.6, 1e-9);
  EXPECT_NEAR(hw.psi[1], 0.36, 1e-2);
  EXPECT_NEAR(hw.psi[2], 0.64, 1e-2);
}

TEST(MlFactors, StepHalvingLimitAndIterationLimit) {
  const std::vector<double>& s = kAbility;
  std::vector<double> sinv(s.size());
  double logdet = 0.0;
  int ier = 0;
  ismsl(kP, s, sinv, logdet, 1e-12, ier);
  ASSERT_EQ(ier, 0);
  std::vector<double> l, psi;
  Mn mn;
  // one accepted evaluation allowed: the second one fails
  EXPECT_EQ(nwtrap(s, sinv, kP, 2, 0.005, 0.1, 1, 10, true, l, psi, mn), 1);
  EXPECT_EQ(nwtrap(s, sinv, kP, 2, 0.005, 0.1, 30, 10, true, l, psi, mn), 0);
  EXPECT_NEAR(mn.f, 0.0571602, 2e-4);
  // S and its inverse are left as they were for the next number of factors
  EXPECT_EQ(s, kAbility);
}

// ------------------------------------------------------------------ triangular kernels

TEST(TriangularKernels, CholeskyInverseAndSolver) {
  // tsmsl on [a11; a21 a22]: t11 = sqrt(a11), t21 = a21 / sqrt(a11), t22 = sqrt(a22 - a21^2/a11)
  std::vector<double> a = {4.0, 2.0, 5.0}, t(3);
  int flag = -1;
  tsmsl(2, a, t, 1e-6, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_DOUBLE_EQ(t[0], 2.0);
  EXPECT_DOUBLE_EQ(t[1], 1.0);
  EXPECT_DOUBLE_EQ(t[2], 2.0);
  // a pivot below the tolerance
  std::vector<double> bad = {1e-8, 0.0, 1.0};
  tsmsl(2, bad, t, 1e-6, flag);
  EXPECT_EQ(flag, 1);
  // iltmsl: T T^-1 = I for T = [2; 1 2; 3 -1 4]
  const std::vector<double> tt = {2.0, 1.0, 2.0, 3.0, -1.0, 4.0};
  std::vector<double> x(6);
  iltmsl(3, tt, x);
  const std::vector<double> inv = {0.5, -0.25, 0.5, -0.4375, 0.125, 0.25};  // by hand
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(x[i], inv[i]);
  // solve: [4 2 0; 2 5 1; 0 1 3] x = (6, 15, 10) has x = (0.5, 2, 8/3)... checked by residual
  std::vector<double> h = {4.0, 2.0, 5.0, 0.0, 1.0, 3.0}, b = {6.0, 15.0, 10.0};
  solve(3, h, b, 5e-13, flag);
  EXPECT_EQ(flag, 0);
  const double r[3] = {4 * b[0] + 2 * b[1] - 6.0, 2 * b[0] + 5 * b[1] + b[2] - 15.0, b[1] + 3 * b[2] - 10.0};
  for (double e : r) EXPECT_NEAR(e, 0.0, 1e-12);
  std::vector<double> one = {2.0}, rhs = {3.0};
  solve(1, one, rhs, 5e-13, flag);
  EXPECT_DOUBLE_EQ(rhs[0], 1.5);
  std::vector<double> sing = {1.0, 1.0, 1.0}, rr = {1.0, 1.0};
  solve(2, sing, rr, 5e-13, flag);
  EXPECT_EQ(flag, 1);
}

// ------------------------------------------------------------------ least squares

TEST(Minres, ConvergenceTestAndTwoVariables) {
  struct Case {
    double g, x;
    bool converged;
  };
  for (const Case& c : {Case{0.0004, 0.5, true}, Case{0.0006, 0.5, false}, Case{0.0012, 3.0, true},
                        Case{0.0016, 3.0, false}, Case{-0.0004, -1.0, true}}) {
    const std::vector<double> g = {c.g}, x = {c.x};
    EXPECT_EQ(lavmr(1, g, x, 0.0005), c.converged) << c.g << " at " << c.x;
  }
  // p = 2, k = 1: two free loadings with l1 l2 = r21 and F = 0 at the minimum
  const std::vector<double> r = {0.36};
  UlsProblem u{2, 1, r};
  std::vector<double> x(2);
  MinimiserState ms;
  uls(u, ms, x);
  EXPECT_NEAR(x[0] * x[1], 0.36, 1e-3);
  EXPECT_LT(ufunct(u, x), 1e-6);
  // with p = 4 and k = 2 there are 7 free loadings
  EXPECT_EQ((UlsProblem{4, 2, r}.free()), 7);
}

TEST(Minres, GradientAgainstDifferences) {
  const std::vector<double> r = {0.5, 0.4, 0.3, 0.2, 0.35, 0.45};  // p = 4
  UlsProblem u{4, 2, r};
  std::vector<double> x = {0.7, 0.6, 0.2, 0.5, 0.4, 0.3, -0.1};
  std::vector<double> g(7), gm(28), none;
  double f = 0.0;
  int ier = 0;
  ulsfunct(u, x, f, g, gm, 2, 1e-12, ier);
  for (size_t m = 0; m < x.size(); ++m) {
    std::vector<double> xp = x, xm = x;
    xp[m] += 1e-6;
    xm[m] -= 1e-6;
    const double d = (ufunct(u, xp) - ufunct(u, xm)) / 2e-6 / 2.0;
    EXPECT_NEAR(g[m], d, 1e-6) << "parameter " << m + 1;
  }
}

// ------------------------------------------------------------------ rotations

TEST(Rotations, PromaxOfSimpleStructureAndVarimaxSigns) {
  // each variable on one factor only: promax keeps it and the factors stay uncorrelated
  std::vector<double> l = {0.8, 0.0, 0.7, 0.0, 0.0, 0.6, 0.0, 0.5};
  std::vector<double> phi(3), d(2), q(4);
  ASSERT_EQ(promax(4, 2, l, phi, d, q, 2), 0);
  EXPECT_NEAR(phi[0], 1.0, 1e-12);
  EXPECT_NEAR(phi[1], 0.0, 1e-12);
  EXPECT_NEAR(phi[2], 1.0, 1e-12);
  EXPECT_NEAR(l[0], 0.8, 1e-12);
  EXPECT_NEAR(l[1], 0.0, 1e-12);
  // a simple structure is varimax-optimal: no rotation; a column whose largest loading is
  // negative comes back with all signs reversed
  std::vector<double> v = {0.8, 0.0, 0.7, 0.0, 0.0, -0.6, 0.0, -0.5};
  varmax(4, 2, v, rowLengthNormalisers(4, 2, v));
  const std::vector<double> expect = {0.8, 0.0, 0.7, 0.0, 0.0, 0.6, 0.0, 0.5};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], expect[i], 1e-12);
  // the korvel87 normaliser 1/sqrt(s_ii - psi_i)
  const std::vector<double> s = {2.0, 0.0, 5.0}, psi = {1.0, 1.0};
  const std::vector<double> h = communalityNormalisers(2, s, psi);
  EXPECT_DOUBLE_EQ(h[0], 1.0);
  EXPECT_DOUBLE_EQ(h[1], 0.5);
}

// ------------------------------------------------------------------ reference variables

TEST(FindRef, ReferenceVariablesAndTheirOrder) {
  // k = 1: the variable with the largest absolute loading, nothing else changes
  std::vector<double> one = {0.3, -0.9, 0.9}, phi1 = {1.0};
  std::vector<int> ref1(1);
  findref(3, 1, one, phi1, ref1);
  EXPECT_EQ(ref1[0], 2);  // ties keep the lower variable number
  EXPECT_EQ(one, (std::vector<double>{0.3, -0.9, 0.9}));
  // both factors largest on variable 1: factor 2 takes variable 3 and its loading on variable
  // 1 comes back as 0
  std::vector<double> l = {0.9, 0.8, 0.2, 0.1, 0.3, 0.7};
  std::vector<double> phi = {1.0, 0.4, 1.0};
  std::vector<int> ref(2);
  findref(3, 2, l, phi, ref);
  EXPECT_EQ(ref, (std::vector<int>{1, 3}));
  EXPECT_EQ(l, (std::vector<double>{0.9, 0.0, 0.2, 0.1, 0.3, 0.7}));
  // references found as 5, 2: the factors are swapped, with their correlations
  std::vector<double> l5(10, 0.1);
  l5[8] = 0.9;  // variable 5, factor 1
  l5[3] = 0.8;  // variable 2, factor 2
  l5[2] = 0.5;  // variable 2, factor 1
  std::vector<double> p3 = {1.0, 0.3, 1.0};
  std::vector<int> r5(2);
  findref(5, 2, l5, p3, r5);
  EXPECT_EQ(r5, (std::vector<int>{2, 5}));
  EXPECT_DOUBLE_EQ(l5[2], 0.8);  // variable 2 now on factor 1
  EXPECT_DOUBLE_EQ(l5[3], 0.5);
  EXPECT_DOUBLE_EQ(l5[9], 0.9);  // variable 5 on factor 2
  EXPECT_DOUBLE_EQ(p3[1], 0.3);
}

// ------------------------------------------------------------------ printer

struct Report {
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

TEST(Pmse, BlocksHeywoodLineAndEigenvalueRows) {
  // k = 12 in the wide layout: a block of ten columns headed with two-digit numbers, then a
  // block of two columns carrying the unique variances
  std::vector<double> a(24, 0.5), sd = {1.0, 1.0}, u = {0.005 + 1e-13, 0.3};
  const std::vector<std::string> labels = {"VAR1    ", "VAR2    "};
  Report r;
  pmse(2, 12, a, sd, u, "(1H ,A8,10F11.2)", "Unrotated Factor Loadings", 0, labels, 0, 0.005, r.sink());
  std::string head1(9, ' '), under1(9, ' ');
  for (int j = 1; j <= 10; ++j) {
    head1 += j < 10 ? "  Factor  " + std::to_string(j) : "  Factor 10";
    under1 += "   --------";
  }
  const std::vector<std::string> expect = {
      "", " Unrotated Factor Loadings", "", head1, under1,
      " VAR1           0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50",
      " VAR2           0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50       0.50",
      "           Factor 11  Factor 12 Unique Var",
      "            --------   -------- ----------",
      " VAR1           0.50       0.50       0.00",
      "  W_A_R_N_I_N_G: A Heywood case occurred",
      " VAR2           0.50       0.50       0.30"};
  EXPECT_EQ(r.lines, expect);
  EXPECT_EQ(u[0], 0.0);  // the caller sees the Heywood variance as 0

  // eigen mode: the percentages of all p eigenvalues add to 100
  std::vector<double> vec = {0.7, 0.7, 0.7, -0.7}, ev = {1.5, 0.5};
  Report e;
  pmse(2, 2, vec, sd, ev, "(1H ,A8,10F11.3)", "Principal Components", 2, labels, 1, 0.005, e.sink());
  EXPECT_EQ(e.lines[5], "Eigenvalue      1.50       0.50");
  EXPECT_EQ(e.lines[6], "% Variance     75.00      25.00");
  EXPECT_EQ(e.lines[7], "Cum. % Var     75.00     100.00");
  EXPECT_EQ(e.lines[3], std::string(16, ' ') + "PC_1" + std::string(7, ' ') + "PC_2");
}

TEST(Pmse, ReferenceModeStandardErrorsAndSecondPass) {
  // loadings, then their standard errors; variable 1 (a reference variable) has none
  const std::vector<double> a = {1.0, 0.0, 0.6, -0.4, 0.0, 0.0, 0.1, 0.2};
  std::vector<double> sd = {2.0, 3.0}, u = {0.2, 0.5};
  const std::vector<std::string> labels = {"A       ", "B       "};
  Report r;
  pmse(2, 2, a, sd, u, "(1H ,A8,10F11.2)", "Reference Variables Factor Loadings", -2, labels, 1, 0.005, r.sink());
  const std::vector<std::string> expect = {
      "", " Reference Variables Factor Loadings", "",
      "            Factor 1   Factor 2 Unique Var",
      "            --------   -------- ----------",
      " A              1.00       0.00       0.20", "",
      " B              0.60      -0.40       0.50",
      "               (0.10)     (0.20)",
      "                6.00      -2.00", "",
      "", " Unstandardized Reference Variables Factor Loadings", "",
      "            Factor 1   Factor 2 Unique Var",
      "            --------   -------- ----------",
      " A              2.00       0.00       0.80", "",
      " B              1.80      -1.20       4.50",
      "               (0.30)     (0.60)",
      "                6.00      -2.00", ""};
  EXPECT_EQ(r.lines, expect);
}

}  // namespace

namespace {

// An extraction of p = 2, m = 1 set up for fctgre at theta = 0.
MlExtraction extraction(const std::vector<double>& sinv, bool skip) {
  MlExtraction x;
  x.p = 2;
  x.m = 1;
  x.sinv = sinv;
  x.skipNonPositive = skip;
  x.kern.pm = 1;
  x.kern.packed = 3;
  x.kern.maxHalf = 10;
  for (auto* v : {&x.psiHalf, &x.eig, &x.g, &x.c, &x.theta, &x.theta0}) v->assign(2, 0.0);
  x.omega.assign(4, 0.0);
  x.a.assign(3, 0.0);
  return x;
}

TEST(Fctgre, NonPositiveEigenvaluesAndTheHalvingLimit) {
  // A = S^-1 = diag(-1, -2): the largest eigenvalue -1 takes no part in F in korvel87's build
  // (F = 0 - (p - m) = -1); galvir27's build takes its logarithm, no value is ever accepted
  // and the eleventh halving fails
  const std::vector<double> sinv = {-1.0, 0.0, -2.0};
  MlExtraction k = extraction(sinv, true);
  EXPECT_EQ(fctgre(k), 0);
  EXPECT_EQ(k.mn.f, -1.0);
  MlExtraction g = extraction(sinv, false);
  EXPECT_EQ(fctgre(g), 1);
  // a value above the last accepted one is halved towards theta0: with F(0) = ln 2 + 1/2 - 1
  // for S^-1 = diag(2, 1) and the accepted value just below it, no halving succeeds either
  const std::vector<double> pd = {2.0, 0.0, 1.0};
  MlExtraction h = extraction(pd, true);
  h.theta = {1.0, 1.0};
  h.mn.f = std::log(2.0) + 0.5 - 1.0 - 1e-9;
  EXPECT_EQ(fctgre(h), 1);
  EXPECT_NEAR(h.theta[0], 1.0 / 1024.0, 1e-15);  // ten halvings, the eleventh rejection fails
}

}  // namespace

namespace {

TEST(Incpsi, SwitchBetweenTheSecondDerivativeForms) {
  std::vector<double> sinv(kAbility.size());
  double logdet = 0.0;
  int ier = 0;
  ismsl(kP, kAbility, sinv, logdet, 1e-12, ier);
  struct Case {
    double delta, eps;
    int exact, notConverged;
  };
  // corrections below delta but above eps: exact; at or above delta: approximate; all at or
  // below eps: converged
  for (const Case& c : {Case{10.0, 1e-12, 2, 1}, Case{1e-12, 1e-12, 0, 1}, Case{10.0, 10.0, 0, 0}}) {
    MlExtraction x;
    x.p = kP;
    x.m = 2;
    x.sinv = sinv;
    x.kern.pm = kP - 2;
    x.kern.packed = static_cast<int>(kAbility.size());
    x.kern.lowTheta = std::log(0.005);
    for (auto* v : {&x.psiHalf, &x.eig, &x.g, &x.c}) v->assign(kP, 0.0);
    x.theta.assign(kP, std::log(0.5));
    x.theta0 = x.theta;
    x.omega.assign(kP * kP, 0.0);
    x.a.assign(kAbility.size(), 0.0);
    ASSERT_EQ(fctgre(x), 0);
    ASSERT_EQ(incpsi(x, c.delta, c.eps), 0);
    EXPECT_EQ(x.kern.exact, c.exact) << c.delta << " " << c.eps;
    EXPECT_EQ(x.kern.notConverged, c.notConverged) << c.delta << " " << c.eps;
    for (double t : x.theta) EXPECT_GE(t, x.kern.lowTheta);  // clamped at ln 0.005
  }
}

}  // namespace
