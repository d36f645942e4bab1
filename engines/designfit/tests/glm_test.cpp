// Estimation: probability functions, packed kernels, the SVD and the bounded step, the model
// core and the fits of the MASS data sets. Reference values: testdata/numerics/reference.R and
// testdata/glm/make_glm.R (their output is kept beside them as expected.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "../../shared/tests/support/self_check.h"
#include "dfit_test.h"
#include "dfitders.h"
#include "dfitest.h"
#include "dfitmatrix.h"
#include "dfitprob.h"
#include "state.h"

namespace {

using designfit::testing::fixture;
using designfit::testing::Folder;
using engines::UnitTable;

TEST(DesignFitNumerics, FDistributionOverTheBranchesOfTheBetaRatio) {
  struct Case {
    int nu1, nu2;
    double f, upper;
  };
  const std::vector<Case> cases = {
      {3, 10, 2.5, 0.119039562658278},    {1, 1, 0.5, 0.608173447969393},   {2, 3, 0.1, 0.907730471767363},
      {1, 40, 3, 0.0909706510558707},     {3, 100, 1.2, 0.313791073667139}, {250, 300, 1.1, 0.214489346469062},
      {1, 1, 1e-8, 0.999936338022975},    {5, 2, 20, 0.0483010928713242},   {60, 2, 0.5, 0.855742536388835},
      {400, 500, 0.9, 0.86521425849314},  {1, 3000, 0.01, 0.920351007200056}, {1000, 1000, 1, 0.5},
      {1, 20, 1.5, 0.234901499421354},    {1, 2, 0.3, 0.638842440742692},
  };
  for (const Case& c : cases) {
    double lower = -1.0, upper = -1.0;
    int ierr = -1;
    designfit::fprob(c.nu1, c.nu2, c.f, lower, upper, ierr);
    EXPECT_EQ(ierr, 0) << c.nu1 << " " << c.nu2;
    EXPECT_NEAR(upper, c.upper, 1e-12 + 1e-10 * c.upper) << c.nu1 << " " << c.nu2 << " " << c.f;
    EXPECT_NEAR(lower + upper, 1.0, 1e-14);
  }
  double lower = 5.0, upper = 5.0;
  int ierr = 0;
  designfit::fprob(3, 4, 0.0, lower, upper, ierr);
  EXPECT_EQ(upper, 1.0);
  EXPECT_EQ(lower, 0.0);
  designfit::fprob(0, 5, 1.0, lower, upper, ierr);
  EXPECT_EQ(ierr, 1);
  designfit::fprob(2, 5, -1.0, lower, upper, ierr);
  EXPECT_EQ(ierr, 2);
}

TEST(DesignFitNumerics, ProbabilityFunctions) {
  int ierr = -1;
  double p = 0.0;
  designfit::chisqp(1, 0, 3.841459, 1e-6, ierr, p);
  EXPECT_NEAR(p, 0.950000005346804, 1e-7);
  EXPECT_EQ(ierr, 0);
  designfit::chisqp(3, 2.5, 4, 1e-6, ierr, p);
  EXPECT_NEAR(p, 0.431461499186963, 1e-7);
  designfit::chisqp(2.7, 0, 5, 1e-6, ierr, p);  // the degrees of freedom are truncated
  EXPECT_NEAR(p, 0.917915001376101, 1e-7);
  designfit::chisqp(3, -1, 4, 1e-6, ierr, p);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(p, -1.0);
  designfit::chisqp(2, 1300, 4, 1e-6, ierr, p);  // series underflow: the normal equivalent
  EXPECT_EQ(ierr, 3);
  EXPECT_GE(p, 0.0);
  EXPECT_LT(p, 1e-6);
  double lambda = 0.0;
  designfit::nonccs(4, 3, 0.431461499186963, ierr, lambda);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(lambda, 2.5, 1e-4);

  EXPECT_NEAR(designfit::area_normal(1.96, true), 0.0249978951482204, 1e-9);
  EXPECT_EQ(designfit::area_normal(0, true), 0.5);
  EXPECT_EQ(designfit::area_normal(20, true), 0.0);
  EXPECT_EQ(designfit::area_normal(8, false), 1.0);
  EXPECT_NEAR(designfit::normp(0.975, ierr), 1.95996398454005, 1e-6);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(designfit::normp(0.0, ierr), -4.0);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(designfit::normp(1.0, ierr), 4.0);

  EXPECT_NEAR(designfit::lower_t_area(2, 5, ierr), 0.949030260585071, 1e-7);
  EXPECT_NEAR(designfit::lower_t_area(1.5, 4, ierr), 0.896, 1e-9);
  EXPECT_DOUBLE_EQ(designfit::lower_t_area(1, 1, ierr), 0.75);
  EXPECT_EQ(designfit::lower_t_area(1, 0, ierr), 0.0);
  EXPECT_EQ(ierr, 1);
  EXPECT_NEAR(designfit::upper_t_area(2, 10, ierr), 0.0366940173853702, 2e-4);  // rough by design
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(designfit::upper_t_area(2, 1.5, ierr), -1.0);
  EXPECT_EQ(ierr, 1);

  EXPECT_NEAR(designfit::lngamma(33), 81.557959456115, 1e-8);
  EXPECT_NEAR(designfit::lngamma(4.3), 2.18102104636717, 1e-8);
  EXPECT_NEAR(designfit::lngamma(7.5), 7.53436423675873, 1e-10);
  EXPECT_EQ(designfit::lngamma(1), 0.0);
  EXPECT_EQ(designfit::lngamma(2), 0.0);
  EXPECT_DOUBLE_EQ(designfit::lngamma(0.5), 0.5 * std::log(M_PI));
  double r = 7.0;
  designfit::lngamma(-1.0, r, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(r, 7.0);
}

TEST(DesignFitNumerics, PackedKernelsAndFactors) {
  EXPECT_EQ(designfit::sindex_ij(3, 2), 5);
  EXPECT_EQ(designfit::sindex_ij(2, 3), 5);
  EXPECT_EQ(designfit::vecindex_ij(2, 3, 4), 10);
  std::vector<double> z(6);
  const double x[] = {1, 2}, y[] = {3, 4, 5};
  designfit::dxmpyy(x, y, 3, 2, z.data());
  EXPECT_EQ(z, (std::vector<double>{3, 6, 4, 8, 5, 10}));

  Folder dir;
  UnitTable u;
  u.open(3, dir / "r.out", UnitTable::Form::Text, UnitTable::Status::Replace);
  double logdet = 0.0, rmin = 0.0;
  int nnull = 0, ierr = 0;
  std::vector<double> zero(6, 0.0), L(6);
  designfit::tri(&u, 3, zero.data(), 3, L.data(), logdet, nnull, rmin, ierr);
  EXPECT_EQ(nnull, 3);
  EXPECT_EQ(logdet, -1e100);
  EXPECT_EQ(rmin, 0.0);
  EXPECT_EQ(ierr, 0);
  const double indef[] = {4, 0, -1};
  designfit::tri(&u, 3, indef, 2, L.data(), logdet, nnull, rmin, ierr);
  EXPECT_EQ(nnull, -1);
  EXPECT_EQ(L[0], 2.0);
  EXPECT_EQ(L[2], 0.0);
  const double pd[] = {4, 2, 5};  // L = (2; 1, 2)
  designfit::tri(&u, 3, pd, 2, L.data(), logdet, nnull, rmin, ierr);
  EXPECT_EQ(nnull, 0);
  EXPECT_NEAR(logdet, std::log(16.0), 1e-14);
  const double d3[] = {4, 0, 0, 0, 0, 9};
  std::vector<double> X(6);
  designfit::tri(&u, 3, d3, 3, L.data(), logdet, nnull, rmin, ierr);
  designfit::insft(L.data(), 3, X.data());
  EXPECT_NEAR(X[0], 0.25, 1e-15);
  EXPECT_EQ(X[2], 0.0);
  EXPECT_NEAR(X[5], 1.0 / 9, 1e-15);
  designfit::tri(&u, 3, d3, 0, L.data(), logdet, nnull, rmin, ierr);  // order 0
  EXPECT_EQ(ierr, 1);
  u.flush(3);
  EXPECT_NE(dir.get("r.out").find("* Choleski Square Root could not be computed! *"), std::string::npos);
  int flag[3];
  const double g[] = {1, 0, 2, 0, 0, -3};
  designfit::checkg(3, 6, g, flag);
  EXPECT_EQ((std::vector<int>{flag[0], flag[1], flag[2]}), (std::vector<int>{0, 0, -1}));
  const double g2[] = {-1, 0, 2, 0, 0, 1e-40};  // each pivot by itself
  designfit::checkg(3, 6, g2, flag);
  EXPECT_EQ((std::vector<int>{flag[0], flag[1], flag[2]}), (std::vector<int>{-1, 0, -1}));
  // v v' + w w' of order 3 (rank 2) in any units: its last pivot is rounding, positive or not
  for (const double unit : {1e-6, 1.0, 1e6}) {
    const double v[] = {1.0 * unit, 0.3 * unit, 0.7 * unit}, w[] = {0.1 * unit, 1.1 * unit, 0.6 * unit};
    double g3[6];
    for (int i = 0, e = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j, ++e) g3[e] = v[i] * v[j] + w[i] * w[j];
    designfit::checkg(3, 6, g3, flag);
    EXPECT_EQ((std::vector<int>{flag[0], flag[1], flag[2]}), (std::vector<int>{0, 0, -1})) << unit;
  }
}

TEST(DesignFitNumerics, SingularValueDecomposition) {
  std::vector<double> a = {1, 2, 3, 4, 5, 6}, w(2), v(4);
  int ierr = -1;
  designfit::svdcmp(a.data(), 3, 2, w.data(), v.data(), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(w[0], 9.50803200069573, 1e-10);
  EXPECT_NEAR(w[1], 0.772869635673485, 1e-10);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      double s = 0.0;
      for (int k = 0; k < 2; ++k) s += a[k * 3 + i] * w[k] * v[k * 2 + j];
      EXPECT_NEAR(s, 1.0 + i + 3 * j, 1e-12);
    }
  std::vector<double> d = {1, 0, 0, 0, 3, 0, 0, 0, 2}, w3(3), v3(9);
  designfit::svdcmp(d.data(), 3, 3, w3.data(), v3.data(), ierr);
  EXPECT_EQ(w3, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(std::fabs(d[0 * 3 + 1]), 1.0);  // the columns of U follow their values
  EXPECT_NEAR(designfit::pythag(3, 4), 5.0, 1e-15);
  EXPECT_EQ(designfit::pythag(0, 0), 0.0);
  EXPECT_TRUE(std::isfinite(designfit::pythag(1e200, 1e200)));
}

TEST(DesignFitNumerics, BoundedStep) {
  Folder dir;
  UnitTable u;
  u.open(3, dir / "r.out", UnitTable::Form::Text, UnitTable::Status::Replace);
  struct Case {
    const char* name;
    double theta, lower, upper, gradient, info;
    double step, inverse;
    int cls, ierr;
  };
  const std::vector<Case> cases = {
      {"free", 0, -1e100, 1e100, 8, 4, 2, 0.25, 2, 0},
      {"upper bound halves the step", 0, -1e100, 1, 8, 4, 1, 0.25, 2, 0},
      {"on the lower bound, pointing below", 0, 0, 1e100, -8, 4, 0, 0, 1, 0},
      {"fixed", 1, 1, 1, 8, 4, 0, 4, 1, 0},
      {"negative information", 0, -1e100, 1e100, 8, -4, 0, -4, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double h[3] = {c.info, c.gradient, 0.0}, step[2] = {0, 0}, theta = c.theta;
    int pivot[2], bound[2], ierr = 0;
    designfit::StepCounts counts;
    designfit::stepcon(&u, 3, h, step, &theta, &c.lower, &c.upper, 2, 0, counts, pivot, bound, ierr);
    EXPECT_EQ(ierr, c.ierr);
    EXPECT_DOUBLE_EQ(step[0], c.step);
    EXPECT_DOUBLE_EQ(h[0], c.inverse);
    if (c.ierr == 0) {
      EXPECT_EQ(bound[0], c.cls);
    }
  }
  u.flush(3);
  EXPECT_NE(dir.get("r.out").find("* The step of the iterations cannot be formed: the information of parameter 1 is "
                                  "negative (-4.000)."),
            std::string::npos);
  double h[1] = {0}, step[1], theta = 0, lo = 0, up = 0;
  int pivot[1], bound[1], ierr = 0;
  designfit::StepCounts counts;
  designfit::stepcon(&u, 3, h, step, &theta, &lo, &up, 1, -1, counts, pivot, bound, ierr);
  EXPECT_EQ(ierr, 1);
  u.flush(3);
  EXPECT_NE(dir.get("r.out").find("NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS: NO. OF PARAMETERS =    1NO. OF "
                                  "CONSTRAINTS =   -1"),
            std::string::npos);
}

// Poisson cases of reference.R.
struct PoissonCases {
  std::vector<double> X = {1, 1, 1, 1, 0.5, -1, 2, 0}, Y = {1, 0, 4, 2}, W = {1, 2, 0.5, 3}, F = {1, 1, 1, 1},
                      N = {1, 1, 1, 1}, O = {0, 0, 0, 0};
  designfit::Glm g;
  PoissonCases(int dist = designfit::POI) {
    g.ncases = 4;
    g.ncov = 2;
    g.npar = 2;
    g.dist = dist;
    g.link = designfit::LOG;
    g.Y = Y.data();
    g.X = X.data();
    g.W = W.data();
    g.F = F.data();
    g.N = N.data();
    g.O = O.data();
  }
};

TEST(DesignFitNumerics, InformationAndDerivatives) {
  PoissonCases c;
  const double theta[] = {0.1, 0.2};
  std::vector<double> mu(4), augh(6), hess(3), closed(6);
  designfit::nextmu(c.g, theta, mu.data());
  int ierr = 0;
  designfit::gradinfo(nullptr, 3, c.g, 2, 1.0, mu.data(), theta, augh.data(), ierr);
  const std::vector<double> info = {7.1709509838091, 0.449747813708294, 5.41246806701222};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(augh[k], info[k], 1e-12);
  EXPECT_NEAR(augh[3], 1.8290490161909, 1e-12);
  EXPECT_NEAR(augh[4], 4.05025218629171, 1e-12);
  EXPECT_EQ(augh[5], 0.0);
  // numhess approximates minus the information; gradhess equals it (canonical link)
  double phi = 1.0;
  designfit::NumWork work(c.g, 2);
  designfit::numhess(c.g, 2, 0, phi, theta, hess.data(), work);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(hess[k], -info[k], 1e-3 * info[0]);
  designfit::gradhess(c.g, 2, 1.0, mu.data(), closed.data());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(closed[k], -info[k], 1e-12);
  EXPECT_NEAR(closed[3], augh[3], 1e-12);
  // the per-case scores sum to the score vector; their differences agree with them
  std::vector<double> fdot(8), G(8);
  designfit::gradient(nullptr, 3, c.g, 2, 1.0, mu.data(), theta, fdot.data(), ierr);
  designfit::numgrad(c.g, 2, 0, phi, theta, G.data(), work);
  for (int k = 0; k < 2; ++k) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
      sum += fdot[k * 4 + i];
      EXPECT_NEAR(G[k * 4 + i], fdot[k * 4 + i], 1e-4);
    }
    EXPECT_NEAR(sum, augh[3 + k], 1e-12);
  }
  // the dispersion derivatives of NBIN in closed form and by differences
  PoissonCases nb(designfit::NBIN);
  designfit::nextmu(nb.g, theta, mu.data());
  double d1[3], d2[3];
  designfit::psighess(nb.g, mu.data(), 0.7, d1);
  designfit::npsighess(nb.g, mu.data(), 0.7, d2);
  EXPECT_NEAR(d1[1], d2[1], 1e-3 * std::fabs(d2[1]) + 1e-4);
  EXPECT_NEAR(d1[0], d2[0], 1e-2 * std::fabs(d2[0]) + 1e-3);
}

// Columns of a data file; categorical columns effect-coded with the last level as reference.
struct Table {
  std::vector<std::vector<double>> cols;
  explicit Table(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      std::vector<double> row;
      for (double v; l >> v;) row.push_back(v);
      if (cols.empty()) cols.resize(row.size());
      for (size_t j = 0; j < row.size(); ++j) cols[j].push_back(row[j]);
    }
  }
  size_t n() const { return cols[0].size(); }
  void effect(size_t col, std::vector<double>& X) const {
    const std::set<double> levels(cols[col].begin(), cols[col].end());
    const std::vector<double> lv(levels.begin(), levels.end());
    for (size_t j = 0; j + 1 < lv.size(); ++j)
      for (double v : cols[col]) X.push_back(v == lv[j] ? 1.0 : v == lv.back() ? -1.0 : 0.0);
  }
};

struct FixtureFit {
  Folder dir;
  UnitTable u;
  std::vector<double> Y, X, N, O, W, F;
  designfit::Glm g;
  designfit::Fit f;
  FixtureFit() { u.open(3, dir / "r.out", UnitTable::Form::Text, UnitTable::Status::Replace); }
  // Days by Eth, Sex, Age and Lrn (effect-coded) with an intercept, NBIN/LOG with dispersion.
  void quine() {
    const Table q(fixture("glm/quine.dat"));
    Y = q.cols[0];
    X.assign(q.n(), 1.0);
    for (size_t c = 1; c <= 4; ++c) q.effect(c, X);
    data(1, 7);
    f.dist = designfit::NBIN;
    f.link = designfit::LOG;
    f.dispersion = 1;
    f.intercept = 1;
  }
  void data(int ncat, int ncov) {
    const size_t n = Y.size() / ncat;
    N.assign(n, 1.0);
    W.assign(n, 1.0);
    if (O.empty()) O.assign(n, 0.0);
    if (F.empty()) F.assign(n, 1.0);
    g.ncases = static_cast<int>(n);
    g.ncat = ncat;
    g.neq = ncat > 1 ? ncat - 1 : 1;
    g.ncov = ncov;
    g.Y = Y.data();
    g.X = X.data();
    g.N = N.data();
    g.O = O.data();
    g.W = W.data();
    g.F = F.data();
  }
};

TEST(DesignFitEstimation, NegativeBinomialNewtonRaphson) {
  FixtureFit t;
  t.quine();
  t.f.method = 2;
  t.f.converge = 1e-8;  // the numeric Hessian's steps do not fall below about 3e-10
  t.f.npar = 8;
  designfit::gzlmest(t.u, 3, t.g, t.f);
  EXPECT_EQ(t.f.status, 0);
  EXPECT_EQ(t.f.poisfit, 0);
  // 1/theta of glm.nb; the coefficients under sum-to-zero coding
  EXPECT_NEAR(t.f.THETAKHAT[7], 0.784379769767878, 1e-5);
  const std::vector<double> beta = {2.796247103408678658,  0.284685851699514603, -0.041160132051864265,
                                    0.000861765278119795,  -0.447566383312057448, 0.088941904993034421,
                                    -0.146054571413926471};
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(t.f.THETAKHAT[k], beta[k], 2e-5) << k;
  EXPECT_NEAR(t.f.loglik, -546.575509144992, 1e-7 * 546.6);
}

TEST(DesignFitEstimation, CumulativeLinksWithFrequencies) {
  // polr's log-likelihood, thresholds (zeta) and coefficients; our slopes are the negated ones.
  // The probit thresholds are iterated in increment form and converted back.
  struct Case {
    int link, method;
    double loglik, tol;
    std::vector<double> zeta, coef;
  };
  const std::vector<double> logitCoef = {-0.6184038781772736, -0.0520090249414088, 0.5073913685190062,
                                         -0.0649632498270993, 0.1412026493288335,  -0.1801434044866330};
  const std::vector<double> probitCoef = {-0.3764458154087431, -0.0300230118841726, 0.3073994664766977,
                                          -0.0401373104603595, 0.0895119413717251,  -0.1111929510727694};
  const std::vector<Case> cases = {
      {designfit::OLOGIT, 1, -1739.57464953194, 1e-5, {-0.787294338118715, 0.399549143014192}, logitCoef},
      {designfit::OPROBIT, 1, -1739.84442128208, 1e-4, {-0.480067210410056, 0.246481508019925}, probitCoef},
      {designfit::OPROBIT, 2, -1739.84442128208, 1e-4, {-0.480067210410056, 0.246481508019925}, probitCoef},
  };
  const Table h(fixture("glm/housing.dat"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link * 10 + c.method);
    FixtureFit t;
    for (int j = 0; j < 3; ++j) t.Y.insert(t.Y.end(), h.cols[j].begin(), h.cols[j].end());
    for (size_t col = 3; col <= 5; ++col) h.effect(col, t.X);
    t.F = h.cols[6];
    t.data(3, 6);
    t.f.dist = designfit::MUL;
    t.f.link = c.link;
    t.f.method = c.method;
    t.f.converge = c.link == designfit::OLOGIT ? 1e-5 : 1e-8;
    t.f.npar = 8;
    designfit::gzlmest(t.u, 3, t.g, t.f);
    EXPECT_EQ(t.f.status, 0);
    EXPECT_EQ(t.f.thrinc, 0);
    EXPECT_NEAR(t.f.loglik, c.loglik, 1e-5);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(t.f.THETAKHAT[j], c.zeta[j], c.tol);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(t.f.THETAKHAT[2 + k], -c.coef[k], c.tol) << k;
  }
}

TEST(DesignFitEstimation, NegativeBinomialFisherScoringWithTheDispersionPhase) {
  FixtureFit t;
  t.quine();
  t.f.iterdetails = 1;
  t.f.converge = 1e-8;
  t.f.npar = 7;
  designfit::gzlmest(t.u, 3, t.g, t.f);
  EXPECT_EQ(t.f.status, 0);
  // the dispersion phase maximises over phi with the slopes held; the last phase refits them
  EXPECT_NEAR(t.f.phi, 0.784379769767878, 2e-3);
  EXPECT_NEAR(t.f.loglik, -546.575509144992, 1e-3);
  t.u.flush(3);
  const std::string out = t.dir.get("r.out");
  EXPECT_NE(out.find("   Iteration Details of Newton-Raphson Algorithm for Dispersion Parameter"), std::string::npos);
  EXPECT_NE(out.find("      Iteration Details of Fisher Scoring Algorithm with Dispersion Estimate"),
            std::string::npos);
  EXPECT_NE(out.find(" DPE=1 implies that the Dispersion Parameter Estimate is on the lower bound of zero."),
            std::string::npos);
}

TEST(DesignFitEstimation, EmptyInformationAndSingularMultinomial) {
  // order 0: the factorisation's message and the status cell
  FixtureFit t;
  t.Y = {1, 2, 3};
  t.data(1, 0);
  t.f.npar = 0;
  designfit::gzlmest(t.u, 3, t.g, t.f);
  EXPECT_EQ(t.f.status, 1);
  t.u.flush(3);
  EXPECT_NE(t.dir.get("r.out").find("Choleski Square Root could not be computed!"), std::string::npos);
  // a multinomial logit with a repeated covariate: the generalized-inverse step still fits
  FixtureFit m;
  m.Y = {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
  m.X = {1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
  m.data(2, 3);
  m.f.dist = designfit::MUL;
  m.f.link = designfit::LOGIT;
  m.f.npar = 3;
  designfit::gzlmest(m.u, 3, m.g, m.f);
  EXPECT_EQ(m.f.status, 0);
  EXPECT_TRUE(std::isfinite(m.f.loglik));
  EXPECT_NEAR(m.f.THETAKHAT[1], m.f.THETAKHAT[2], 1e-8);  // the minimum-norm split of the slope
}

TEST(DesignFitEstimation, OverflowUnderTheLink) {
  // a Poisson log-linear model of a covariate of size 1e9, with the constant as the intercept or
  // as a covariate of its own
  for (const int intercept : {1, 0}) {
    SCOPED_TRACE(intercept);
    FixtureFit t;
    t.Y = {1, 2, 3, 4};
    t.X = {1, 1, 1, 1, 1e9, 2e9, 3e9, 4e9};
    t.data(1, 2);
    t.f.dist = designfit::POI;
    t.f.link = designfit::LOG;
    t.f.intercept = intercept;
    t.f.npar = 2;
    t.f.maxiter = 20;
    designfit::gzlmest(t.u, 3, t.g, t.f);
    t.u.flush(3);
    if (intercept == 1) {
      // the slope starts at 1e-6: exp(x theta) overflows at the start values
      EXPECT_EQ(t.f.status, 1);
      EXPECT_NE(t.dir.get("r.out").find("The iterations gave no finite estimates."), std::string::npos);
    } else {
      // without an intercept the fit starts from the data and reaches glm's
      // (glm(y ~ x, poisson): -0.240174596363, 4.19617624991e-10)
      EXPECT_EQ(t.f.status, 0);
      EXPECT_FALSE(t.f.limit);
      EXPECT_NEAR(t.f.THETAKHAT[0], -0.240174596363, 1e-9);
      EXPECT_NEAR(t.f.THETAKHAT[1] * 1e9, 0.419617624991, 1e-9);
    }
  }
}

// MAXITER ends a table before its criterion is met, or allows no iteration: a warning, and the
// estimates of the last iteration are kept. With CONVERGE 0.001 the quine fit needs 4 Fisher steps, then 4 Newton-Raphson steps
// for the dispersion (its table counts its own iterations, as the later Fisher table does), then 2 more Fisher steps.
TEST(DesignFitEstimation, IterationLimit) {
  struct Case {
    int method, maxiter, limit;
  } cases[] = {{1, 0, 1}, {1, 3, 1}, {1, 4, 0}, {1, 6, 0}, {2, 0, 1}, {2, 2, 1}, {2, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method * 1000 + c.maxiter);
    FixtureFit t;
    t.quine();
    t.f.method = c.method;
    t.f.converge = 1e-3;
    t.f.maxiter = c.maxiter;
    t.f.npar = c.method == 2 ? 8 : 7;
    designfit::gzlmest(t.u, 3, t.g, t.f);
    EXPECT_EQ(t.f.status, 0);
    EXPECT_EQ(t.f.limit, c.limit == 1);
    t.u.flush(3);
    const std::string message = "The iterations reached MAXITER = " + std::to_string(c.maxiter) + " without converging.";
    EXPECT_EQ(t.dir.get("r.out").find(message) != std::string::npos, c.limit == 1) << t.dir.get("r.out");
  }
}

// The last iteration line's log-likelihood of a run of the program on a fixture.
double lastLogLik(const std::string& name) {
  Folder dir;
  for (const char* ext : {".dat", ".syn"}) dir.put(name + ext, fixture("glm/" + name + ext));
  const auto r = designfit::testing::runProgram(dir, {name + ".syn"});
  EXPECT_EQ(r.status, 0) << r.console;
  std::istringstream in(dir.get(name + ".OUT"));
  std::string last;
  for (std::string l; std::getline(in, l);)
    if (l.size() > 45 && l.compare(0, 7, "      |") == 0 && l[12] != '=' && l.find_first_of("0123456789") < 20)
      last = l;
  return last.empty() ? 0.0 : std::stod(last.substr(20, 25));
}

// Newton-Raphson with the dispersion among its parameters: the statistics of the report and the
// log-likelihoods of the iteration table are taken at the dispersion of the estimates (not at
// the last value its numeric derivatives tried): R's deviance and Pearson statistic of glm.nb
// (glm/expected.txt) to the digits R's own convergence settles.
TEST(DesignFitEstimation, NewtonRaphsonStatisticsAtTheDispersionEstimate) {
  Folder dir;
  for (const char* ext : {".dat", ".syn"}) dir.put(std::string("quine") + ext, fixture(std::string("glm/quine") + ext));
  ASSERT_EQ(designfit::testing::runProgram(dir, {"quine.syn"}).status, 0);
  const std::string text = dir.get("quine.OUT");
  auto value = [&](const std::string& label) {
    const size_t at = text.find("\n    " + label);
    EXPECT_NE(at, std::string::npos) << label << "\n" << text;
    if (at == std::string::npos) return 0.0;
    const size_t from = at + 5 + label.size();
    return std::stod(text.substr(from, text.find('\n', from) - from));  // the first number: the value
  };
  EXPECT_NEAR(value("Likelihood Ratio Chi-square"), 167.951800409335, 1e-3);
  EXPECT_NEAR(value("Pearson Chi-square"), 137.776036636797, 2e-4);
  EXPECT_NEAR(value("-2 Log Likelihood Function"), 2.0 * 546.575509144992, 5e-5);
}

TEST(DesignFitEstimation, IterationTablesOfTheProgram) {
  EXPECT_NEAR(lastLogLik("quine"), -546.575509144992, 1e-7 * 546.6);
  // the whole Poisson log-likelihood, ln y! included, as R's logLik (glm/expected.txt)
  EXPECT_NEAR(lastLogLik("ships"), -68.2807714295899, 1e-6);
  EXPECT_NEAR(lastLogLik("housing"), -1739.57464953194, 1e-6);
}

// The report's -2 log-likelihood and criteria are those of the whole likelihood (ln y! of the
// Poisson counts and the binomial coefficients included), as R's logLik, AIC and BIC
// (testdata/glm/expected.txt from make_glm.R, trials.txt from make_trials.R).
TEST(DesignFitEstimation, WholeLogLikelihoodAndCriteria) {
  struct Case {
    std::string name;
    double logLik, aic, bic;
  };
  const std::vector<Case> cases = {
      {"ships", -68.2807714295899, 154.56154285918, 168.298787580725},
      {"trials", -60.76922095342, 125.53844190684, 129.479025733944},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    for (const char* ext : {".dat", ".syn"}) dir.put(c.name + ext, fixture("glm/" + c.name + ext));
    ASSERT_EQ(designfit::testing::runProgram(dir, {c.name + ".syn"}).status, 0);
    const std::string text = dir.get(c.name + ".OUT");
    auto value = [&](const std::string& label) {
      const size_t at = text.find("\n    " + label);
      EXPECT_NE(at, std::string::npos) << label << "\n" << text;
      if (at == std::string::npos) return 0.0;
      const size_t from = at + 5 + label.size();
      return std::stod(text.substr(from, text.find('\n', from) - from));
    };
    EXPECT_NEAR(value("-2 Log Likelihood Function"), -2.0 * c.logLik, 5e-5);
    EXPECT_NEAR(value("Akaike Information Criterion"), c.aic, 5e-5);
    EXPECT_NEAR(value("Schwarz Criterion"), c.bic, 5e-5);
    // no design variable: the standard errors are the model-based ones of R's glm, and the report
    // says so (testdata/glm/srs_reference.R; svyglm's design-based intercept error would be 0.13166)
    EXPECT_NE(text.find(" * No stratum or cluster variable: the standard errors are model-based"), std::string::npos)
        << text;
    if (c.name == "ships") {
      EXPECT_NE(text.find("\n    intcept         -5.9176     9.8402E-02 "), std::string::npos) << text;
    }
  }
}

// Binomial cases of no trials (7 of 60) are left out with a count in the report; the fit is R's
// glm of the other 53 (testdata/glm/make_trials.R, trials.txt) and that of a file without them.
TEST(DesignFitEstimation, BinomialCasesWithoutTrialsAreLeftOut) {
  Folder dir;
  for (const char* ext : {".dat", ".syn"}) dir.put(std::string("trials") + ext, fixture(std::string("glm/trials") + ext));
  const auto r = designfit::testing::runProgram(dir, {"trials.syn"});
  const std::string text = dir.get("trials.OUT");
  ASSERT_EQ(r.status, 0) << r.console << text;
  EXPECT_NE(text.find("\n Note: 7 cases with no trials (NTRIALS = 0) left out of the analysis.\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    Number of Observations        = 53\n"), std::string::npos);
  EXPECT_NE(text.find("\n    intcept         -0.6567 "), std::string::npos) << text;  // -0.656670013
  EXPECT_NE(text.find("\n    x                0.7493 "), std::string::npos) << text;  // 0.749328470
  // the same report as the data without those cases, but for the note and the time (blank lines
  // aside)
  std::string kept;
  std::istringstream in(fixture("glm/trials.dat"));
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l);
    double y = 0, n = 0;
    f >> y >> n;
    if (n != 0) kept += l + "\n";
  }
  dir.put("trials.dat", kept);
  ASSERT_EQ(designfit::testing::runProgram(dir, {"trials.syn"}).status, 0);
  auto strip = [](const std::string& t) {
    std::string out;
    std::istringstream lines(t);
    for (std::string l; std::getline(lines, l);)
      if (!l.empty() && l.find("no trials") == std::string::npos && l.find("CPU seconds") == std::string::npos)
        out += l + "\n";
    return out;
  };
  const std::string alone = dir.get("trials.OUT");
  EXPECT_EQ(alone.find("no trials"), std::string::npos);
  EXPECT_EQ(strip(text), strip(alone));
}

}  // namespace

namespace {

// The references of one fit of testdata/pairs/pairs.ref (or a file of its form).
struct PairReference {
  double m2ll = 0.0, aic = 0.0, bic = 0.0;
  std::vector<std::tuple<std::string, double, double>> params;  // label, estimate, standard error
};

std::map<std::string, PairReference> pairReferences(const std::string& file = "pairs/pairs.ref") {
  std::map<std::string, PairReference> refs;
  std::istringstream in(fixture(file));
  PairReference* cur = nullptr;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    if (line.rfind("p\t", 0) == 0) {
      const size_t a = line.find('\t', 2), b = line.find('\t', a + 1);
      cur->params.emplace_back(line.substr(2, a - 2), std::stod(line.substr(a + 1, b - a - 1)), std::stod(line.substr(b + 1)));
    } else if (words >> key && key == "case") {
      words >> key;
      cur = &refs[key];
    } else {
      double v = 0.0;
      words >> v;
      (key == "m2ll" ? cur->m2ll : key == "aic" ? cur->aic : cur->bic) = v;
    }
  }
  return refs;
}

// The report prints the reference's -2 log L, AIC, BIC and, per parameter, its estimate and
// standard error (and their ratio where `zValues`) to `units` of their last printed digit.
void expectPairReference(const std::string& report, const PairReference& ref, double units, bool zValues) {
  using engines::testsupport::numbersAfter;
  using engines::testsupport::printedIs;
  for (const auto& [label, value] : {std::pair<std::string, double>{"-2 Log Likelihood Function", ref.m2ll},
                                    {"Akaike Information Criterion", ref.aic},
                                    {"Schwarz Criterion", ref.bic}}) {
    const std::vector<std::string> n = numbersAfter(report, label);
    ASSERT_FALSE(n.empty()) << label << "\n" << report;
    EXPECT_TRUE(printedIs(n[0], value, units)) << label << " " << n[0] << " for " << value;
  }
  for (const auto& [label, est, se] : ref.params) {
    const std::vector<std::string> n = numbersAfter(report, "^    " + label + " ");
    ASSERT_GE(n.size(), zValues ? 3u : 2u) << label << "\n" << report;
    EXPECT_TRUE(printedIs(n[0], est, units)) << label << " " << n[0] << " for " << est;
    EXPECT_TRUE(printedIs(n[1], se, units)) << label << " " << n[1] << " for " << se;
    if (zValues) {
      EXPECT_TRUE(printedIs(n[2], est / se, units)) << label << " " << n[2] << " for " << est / se;
    }
  }
}

}  // namespace

// Every distribution and link pair that the model check admits is the model R fits under that
// name: one data set (testdata/pairs, drawn by make_pairs.R) fitted by each pair prints
// reference.R's estimates, standard errors, -2 log L, AIC and BIC (glm, glm.nb, clm, multinom, or
// the exact maximum where no R function fits the model) to their last digit, the pairs with an
// estimated dispersion by Newton-Raphson too. A Bernoulli model is that of its 1 under every link
// (the complementary log-log, not the log-log of 0), and the criteria count an estimated
// dispersion by either method.
TEST(DesignFitEstimation, EveryDistributionAndLinkPair) {
  struct Pair {
    std::string name, dist, link, depvar;
  };
  const std::vector<Pair> pairs = {
      {"mul_logit", "MUL", "LOGIT", "c1 c2 c3"},   {"mul_cll", "MUL", "CLL", "c1 c2 c3"},
      {"mul_probit", "MUL", "PROBIT", "c1 c2 c3"}, {"mul_log", "MUL", "LOG", "c1 c2 c3"},
      {"mul_ologit", "MUL", "OLOGIT", "c1 c2 c3"}, {"mul_oprobit", "MUL", "OPROBIT", "c1 c2 c3"},
      {"mul_ocll", "MUL", "OCLL", "c1 c2 c3"},     {"ber_logit", "BER", "LOGIT", "b"},
      {"ber_cll", "BER", "CLL", "b"},              {"ber_probit", "BER", "PROBIT", "b"},
      {"ber_log", "BER", "LOG", "b"},              {"ber_iden", "BER", "IDEN", "b"},
      {"ber_pwr", "BER", "PWR[2]", "b"},           {"bin_logit", "BIN", "LOGIT", "s"},
      {"bin_cll", "BIN", "CLL", "s"},              {"bin_probit", "BIN", "PROBIT", "s"},
      {"bin_log", "BIN", "LOG", "s"},              {"bin_iden", "BIN", "IDEN", "s"},
      {"bin_pwr", "BIN", "PWR[-1]", "s"},          {"poi_log", "POI", "LOG", "cnt"},
      {"poi_iden", "POI", "IDEN", "cnt"},          {"poi_pwr", "POI", "PWR[2]", "cnt"},
      {"nbin_log", "NBIN", "LOG", "nb"},           {"nbin_iden", "NBIN", "IDEN", "nb"},
      {"nbin_pwr", "NBIN", "PWR[-1]", "nb"},       {"nor_log", "NOR", "LOG", "nor"},
      {"nor_iden", "NOR", "IDEN", "nor"},          {"nor_pwr", "NOR", "PWR[2]", "nor"},
      {"invg_log", "INVG", "LOG", "ig"},           {"invg_iden", "INVG", "IDEN", "ig"},
      {"invg_pwr", "INVG", "PWR[-2]", "ig"},       {"gam_log", "GAM", "LOG", "pos"},
      {"gam_iden", "GAM", "IDEN", "pos"},          {"gam_pwr", "GAM", "PWR[-1]", "pos"},
  };
  const std::map<std::string, PairReference> refs = pairReferences();
  ASSERT_EQ(refs.size(), pairs.size());
  Folder dir;
  dir.put("pairs.dat", fixture("pairs/pairs.dat"));
  for (const std::string method : {"", "METHOD = NEWTON"})
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.name + " " + method);
      const bool ordinal = p.link[0] == 'O' || (p.dist == "MUL" && p.link != "LOGIT");
      const bool dispersion = p.dist == "NBIN" || p.dist == "INVG" || p.dist == "GAM";
      if (!method.empty() && !dispersion) continue;
      dir.put("m.syn", "GZLMOPTIONS " + method + " ;\nINFILE = pairs.dat ;\nINPUT = x b tr s cnt nb pos ig nor c1 c2 c3 ;\n" +
                           "DISTRIBUTION = " + p.dist + " ; LINK = " + p.link + " ;" +
                           (dispersion ? " DISPERSION = YES ;" : "") + (p.dist == "BIN" ? " NTRIALS = tr ;" : "") +
                           "\nINTERCEPT = " + (ordinal ? "NO" : "YES") + " ; COVARS = x ; DEPVAR = " + p.depvar + " ;\n");
      const auto r = designfit::testing::runProgram(dir, {"m.syn", "m.out"});
      const std::string report = dir.get("m.out");
      ASSERT_EQ(r.status, 0) << r.console << report;
      expectPairReference(report, refs.at(p.name), 1.0, false);
    }
}

namespace {

// The report without the lines that name the moment of the run and the iteration tables.
std::string withoutTimes(const std::string& report) {
  std::string out;
  for (const std::string& line : engines::testsupport::textLines(report))
    if (line.find("CPU seconds") == std::string::npos && line.find(" at ") == std::string::npos) out += line + "\n";
  return out;
}

}  // namespace

// A criterion far below the rounding of the steps or far above it (the dispersion phase again from
// where it ended, MAXITER of 5000 beside it), either method, the cases in any order and the
// response in other units: every run ends with status 0 and the peer's numbers to the half of
// their last printed digit (criteria/reference.R: glm of R's clotting data, inverse Gaussian with
// the dispersion by maximum likelihood; a normal model of carData::Salaries of that variance,
// stratified, with svyglm's linearization of the expected information; gamma and inverse-Gaussian
// models of R's trees data, whose Newton-Raphson at a loose criterion meets it where the likelihood
// is not yet concave in the dispersion), and the runs of one data set in three orders print the
// same report.
TEST(DesignFitEstimation, AnyCriterionAndAnyOrderEndAtTheMaximum) {
  const std::string clotting =
      "INFILE = clotting.dat ;\nINPUT = time lu lot ;\nDISTRIBUTION = INVG ; LINK = LOG ; DISPERSION = YES ;\n"
      "INTERCEPT = YES ; COVARS = lu lot$ ; DEPVAR = time ;\n";
  const std::string salaries = "INFILE = sal.dat ;\nINPUT = rk disc phd serv male salary ;\nDISTRIBUTION = NOR ; LINK = ";
  const std::string salariesRest =
      " ; SCALE = ML ;\nINTERCEPT = YES ; COVARS = phd serv male disc ; DEPVAR = salary ;\nSTRATUM = rk ;\n";
  const std::string trees = "INFILE = trees.dat ;\nINPUT = volume girth height ;\nDISTRIBUTION = ";
  const std::string treesRest =
      " ; LINK = LOG ; DISPERSION = YES ;\nINTERCEPT = YES ; COVARS = girth height ; DEPVAR = volume ;\n";
  auto hours = [](const std::string& d) { return engines::testsupport::scaleColumn(d, 0, 1.0 / 60.0); };
  auto volumeThousands = [](const std::string& d) { return engines::testsupport::scaleColumn(d, 0, 1e3); };
  auto thousands = [](const std::string& d) { return engines::testsupport::scaleColumn(d, 5, 1e-3); };
  auto reversed = [](const std::string& d) { return engines::testsupport::reverseWithinGroups(d); };
  auto other = [](const std::string& d) { return designfit::testing::interleaveWithinGroups(d, -1); };
  struct Row {
    std::string name, options, model, file, ref;
    std::function<std::string(const std::string&)> data;
    int orders = -1;  // runs of one group print the same report
  };
  const std::vector<Row> rows = {
      {"clotting", "", clotting, "clotting.dat", "clotting", nullptr},
      {"clotting, loose criterion", "CONVERGE = 0.5 MAXITER = 5000", clotting, "clotting.dat", "clotting", nullptr},
      {"clotting in hours, loosest criterion", "CONVERGE = 0.999999", clotting, "clotting.dat", "clotting_hours", hours},
      {"clotting, Newton-Raphson below the rounding", "METHOD = NEWTON CONVERGE = 1E-300", clotting, "clotting.dat",
       "clotting", nullptr},
      {"clotting in hours, Newton-Raphson, loose", "METHOD = NEWTON CONVERGE = 0.5", clotting, "clotting.dat",
       "clotting_hours", hours},
      {"salaries, log link", "", salaries + "LOG" + salariesRest, "sal.dat", "salaries_log", nullptr, 0},
      {"salaries, log link, reversed", "", salaries + "LOG" + salariesRest, "sal.dat", "salaries_log", reversed, 0},
      {"salaries, log link, another order", "", salaries + "LOG" + salariesRest, "sal.dat", "salaries_log", other, 0},
      {"salaries in thousands, reversed, loose", "CONVERGE = 0.5", salaries + "LOG" + salariesRest, "sal.dat",
       "salaries_log_thousands", [&](const std::string& d) { return reversed(thousands(d)); }},
      {"salaries, identity link, reversed, Newton-Raphson below the rounding", "METHOD = NEWTON CONVERGE = 1E-300",
       salaries + "IDEN" + salariesRest, "sal.dat", "salaries_identity", reversed},
      {"salaries, identity link, Newton-Raphson", "METHOD = NEWTON", salaries + "IDEN" + salariesRest, "sal.dat",
       "salaries_identity", nullptr, 1},
      {"salaries, identity link, another order, Newton-Raphson", "METHOD = NEWTON", salaries + "IDEN" + salariesRest,
       "sal.dat", "salaries_identity", other, 1},
      {"trees, gamma, Newton-Raphson, loose", "METHOD = NEWTON CONVERGE = 0.5", trees + "GAM" + treesRest, "trees.dat",
       "trees_gamma", nullptr},
      {"trees in thousands, inverse Gaussian, Newton-Raphson, loose", "METHOD = NEWTON CONVERGE = 0.9",
       trees + "INVG" + treesRest, "trees.dat", "trees_invgauss_thousands", volumeThousands},
  };
  const std::map<std::string, PairReference> refs = pairReferences("criteria/criteria.ref");
  std::map<int, std::string> printed;  // per group of orders, the report of its first run
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder dir;
    const std::string data = fixture("criteria/" + row.file);
    dir.put(row.file, row.data ? row.data(data) : data);
    dir.put("m.syn", "GZLMOPTIONS " + row.options + " ;\n" + row.model);
    const auto r = designfit::testing::runProgram(dir, {"m.syn", "m.out"});
    const std::string report = dir.get("m.out");
    ASSERT_EQ(r.status, 0) << r.console << report;
    expectPairReference(report, refs.at(row.ref), 0.5, true);
    if (row.orders >= 0) {
      const auto [first, fresh] = printed.emplace(row.orders, withoutTimes(report));
      if (!fresh) {
        EXPECT_EQ(first->second, withoutTimes(report));
      }
    }
  }
}
