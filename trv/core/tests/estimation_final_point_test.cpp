// The family's final-point test on the balanced one-way random-intercept model, whose
// maximum-likelihood estimates, gradient and expected information are closed forms:
// with J units of n cases, unit means m_j, grand mean m, within sum of squares W and
// B = sum (m_j - m)^2, lambda = sigma^2 + n tau,
//   log L = -[J(n-1) log sigma^2 + J log lambda + W/sigma^2 + n (B + J (m - gamma)^2)/lambda]/2,
// maximised at gamma = m, sigma^2 = W/(J(n-1)), tau = B/J - sigma^2/n when that is
// positive, else on the bound tau = 0 with sigma^2 = (W + nB)/(Jn).
// Weighted, with weights w_j of mean 1, the pseudo-likelihood the weighted estimators maximise,
// sum w_j log L_j - (N - n sum w_j) log(2 pi sigma^2)/2, is the same form with m, W and B the
// weighted mean and sums (the second term is 0 in a balanced design).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "estimation/final_point.h"

namespace trv {
namespace {

using engines::FinalPointPart;

struct Sample {
  double J, n, m, W, B;
};

Sample summarise(const std::vector<std::vector<double>>& units) {
  Sample s{static_cast<double>(units.size()), static_cast<double>(units[0].size()), 0.0, 0.0, 0.0};
  std::vector<double> means;
  for (const auto& u : units) {
    double t = 0.0;
    for (double y : u) t += y;
    means.push_back(t / s.n);
    for (double y : u) s.W += (y - means.back()) * (y - means.back());
    s.m += means.back() / s.J;
  }
  for (double mj : means) s.B += (mj - s.m) * (mj - s.m);
  return s;
}

TrvFinalPoint one_way(const Sample& s, double gamma, double tau, double sigma2) {
  const double J = s.J, n = s.n, lam = sigma2 + n * tau;
  const double q = s.B + J * (s.m - gamma) * (s.m - gamma);
  TrvFinalPoint p;
  p.gamma_names = {"INTRCPT1"};
  p.gamma = {gamma};
  p.tau_names = {"INTRCPT1"};
  p.tau = {tau};
  p.sigma2 = sigma2;
  p.gradient = {n * J * (s.m - gamma) / lam, -0.5 * (J * n / lam - n * n * q / (lam * lam)),
                -0.5 * (J * (n - 1) / sigma2 + J / lam - s.W / (sigma2 * sigma2) - n * q / (lam * lam))};
  const double itt = 0.5 * J * n * n / (lam * lam), its = 0.5 * J * n / (lam * lam),
               iss = 0.5 * (J * (n - 1) / (sigma2 * sigma2) + J / (lam * lam));
  p.information = {n * J / lam, 0.0, 0.0, 0.0, itt, its, 0.0, its, iss};
  p.deviance_digit = 1e-3;
  return p;
}

// The weighted summaries: weights scaled to mean 1, m = sum w m_j / J, W = sum w W_j,
// B = sum w (m_j - m)^2.
Sample summarise_weighted(const std::vector<std::vector<double>>& units, std::vector<double> w) {
  double total = 0.0;
  for (double x : w) total += x;
  for (double& x : w) x *= static_cast<double>(w.size()) / total;
  Sample s{static_cast<double>(units.size()), static_cast<double>(units[0].size()), 0.0, 0.0, 0.0};
  std::vector<double> means;
  for (std::size_t j = 0; j < units.size(); ++j) {
    double t = 0.0;
    for (double y : units[j]) t += y;
    means.push_back(t / s.n);
    for (double y : units[j]) s.W += w[j] * (y - means.back()) * (y - means.back());
    s.m += w[j] * means.back() / s.J;
  }
  for (std::size_t j = 0; j < units.size(); ++j) s.B += w[j] * (means[j] - s.m) * (means[j] - s.m);
  return s;
}

// The restricted likelihood, -[J(n-1) log sigma^2 + (J-1) log lambda + W/sigma^2 + nB/lambda]/2, maximised
// at sigma^2 = W/(J(n-1)), lambda = nB/(J-1); its score with the information of the full likelihood, as
// TRV2S's restricted fits give them.
TrvFinalPoint one_way_reml(const Sample& s, double tau, double sigma2) {
  TrvFinalPoint p = one_way(s, s.m, tau, sigma2);
  const double J = s.J, n = s.n, lam = sigma2 + n * tau;
  p.gradient = {0.0, -0.5 * ((J - 1) * n / lam - n * n * s.B / (lam * lam)),
                -0.5 * (J * (n - 1) / sigma2 + (J - 1) / lam - s.W / (sigma2 * sigma2) - n * s.B / (lam * lam))};
  return p;
}

// The score in tau and sigma^2 by Fisher's identity from one EM step, as the EM engines take it
// where they have no information to hand: with b_j's posterior mean (n tau/lambda)(m_j - gamma)
// and variance v = tau sigma^2/lambda, q = B + J (m - gamma)^2,
//   tau' = (n tau/lambda)^2 q/J + v,  sigma^2' = (W + n (sigma^2/lambda)^2 q + J n v)/(J n),
// and the score J/2 (tau' - tau)/tau^2, J n/2 (sigma^2' - sigma^2)/sigma^4.
std::vector<double> em_score(const Sample& s, double gamma, double tau, double sigma2) {
  const double J = s.J, n = s.n, lam = sigma2 + n * tau, v = tau * sigma2 / lam;
  const double q = s.B + J * (s.m - gamma) * (s.m - gamma);
  const double tau_next = (n * tau / lam) * (n * tau / lam) * q / J + v;
  const double s2_next = (s.W + n * (sigma2 / lam) * (sigma2 / lam) * q + J * n * v) / (J * n);
  return {0.5 * J * (tau_next - tau) / (tau * tau), 0.5 * J * n * (s2_next - sigma2) / (sigma2 * sigma2)};
}

// The point as such an engine gives it: the EM score, and the information of tau and sigma^2 as
// that score's derivative by forward differences a ten-thousandth of each parameter wide (gamma's
// from the normal equations, n J / lambda).
TrvFinalPoint em_point(const Sample& s, double gamma, double tau, double sigma2) {
  TrvFinalPoint p = one_way(s, gamma, tau, sigma2);
  const std::vector<double> g = em_score(s, gamma, tau, sigma2);
  const double h_tau = 1e-4 * tau, h_s2 = 1e-4 * sigma2;
  const std::vector<double> gt = em_score(s, gamma, tau + h_tau, sigma2), gs = em_score(s, gamma, tau, sigma2 + h_s2);
  const double its = -0.5 * ((gt[1] - g[1]) / h_tau + (gs[0] - g[0]) / h_s2);
  p.gradient[1] = g[0];
  p.gradient[2] = g[1];
  p.information[4] = -(gt[0] - g[0]) / h_tau;
  p.information[5] = p.information[7] = its;
  p.information[8] = -(gs[1] - g[1]) / h_s2;
  return p;
}

// Units whose means differ widely (tau > 0) and hardly at all (tau on its bound).
const std::vector<std::vector<double>> kSpread = {
    {3.1, 4.0, 2.2, 3.5}, {7.9, 6.4, 8.8, 7.0}, {1.2, 0.4, 2.5, 1.1}, {5.5, 4.1, 6.0, 5.2}, {9.3, 10.1, 8.7, 9.9}, {4.4, 3.0, 5.1, 4.6}};
const std::vector<std::vector<double>> kAlike = {
    {3.1, 5.0, 2.2, 4.5}, {4.9, 2.4, 3.8, 4.0}, {3.2, 4.4, 2.5, 5.1}, {3.5, 4.1, 4.0, 3.2}, {2.3, 5.1, 3.7, 3.9}, {4.4, 3.0, 5.1, 2.6}};

// The point in the layout of a Tau held singular: no Tau elements; sigma^2, then Tau's
// smallest eigenvalue held at its bound 0 (its gradient and information those of tau).
TrvFinalPoint factored(const TrvFinalPoint& p) {
  TrvFinalPoint f = p;
  f.tau_names.clear();
  f.tau.clear();
  f.more_names = {"Tau's smallest eigenvalue"};
  f.more_values = {p.tau[0]};
  f.more_bounds = {engines::FinalPointBound::lower};
  f.more_psd = {{"Tau", 1, p.tau}};
  const std::size_t order[3] = {0, 2, 1};  // gamma, sigma^2, tau
  for (std::size_t i = 0; i < 3; ++i) {
    f.gradient[i] = p.gradient[order[i]];
    for (std::size_t j = 0; j < 3; ++j) f.information[i * 3 + j] = p.information[order[i] * 3 + order[j]];
  }
  return f;
}

// The point in the layout of a three-level heterogeneous pass, one Tau(pi) per level-3 unit:
// no Tau elements; sigma^2, then the unit's Tau(pi) as a further parameter (held at 0 on its
// bound), with that matrix to be positive semi-definite.
TrvFinalPoint per_unit(const TrvFinalPoint& p, const std::string& id) {
  TrvFinalPoint f = factored(p);
  f.more_names = {"Tau(pi)[" + id + "](INTRCPT1,INTRCPT1)"};
  f.more_bounds = {p.tau[0] == 0.0 ? engines::FinalPointBound::lower : engines::FinalPointBound::none};
  f.more_psd = {{"Tau(pi)[" + id + "]", 1, p.tau}};
  return f;
}

struct Row {
  const char* what;
  TrvFinalPoint point;
  FinalPointPart failed;
  bool boundary_maximum;
  const char* reason;
};

std::vector<Row> rows() {
  const Sample a = summarise(kSpread), b = summarise(kAlike);
  const double s2a = a.W / (a.J * (a.n - 1)), taua = a.B / a.J - s2a / a.n;
  const double s2b_interior = b.W / (b.J * (b.n - 1)), taub_interior = b.B / b.J - s2b_interior / b.n;
  EXPECT_GT(taua, 0.0);
  EXPECT_LT(taub_interior, 0.0);  // the maximum of b lies on the bound
  const double s2b = (b.W + b.n * b.B) / (b.J * b.n);
  const double s2a0 = (a.W + a.n * a.B) / (a.J * a.n);  // a with tau held at 0
  const double s2a_reml = s2a, taua_reml = (a.n * a.B / (a.J - 1) - s2a_reml) / a.n;
  std::vector<Row> r;
  r.push_back({"restricted maximum", one_way_reml(a, taua_reml, s2a_reml), FinalPointPart::none, false, ""});
  r.push_back({"restricted fit 1% short", one_way_reml(a, 0.99 * taua_reml, s2a_reml), FinalPointPart::stationary,
               false, "the step of Tau(INTRCPT1,INTRCPT1)"});
  r.push_back({"full maximum under the restricted likelihood", one_way_reml(a, taua, s2a), FinalPointPart::stationary,
               false, "the step of Tau(INTRCPT1,INTRCPT1)"});
  r.push_back({"interior maximum", one_way(a, a.m, taua, s2a), FinalPointPart::none, false, ""});
  r.push_back({"boundary maximum", one_way(b, b.m, 0.0, s2b), FinalPointPart::none, true, ""});
  r.push_back({"tau held at 0 short of the interior maximum", one_way(a, a.m, 0.0, s2a0), FinalPointPart::admissible,
               false, "the bound of Tau(INTRCPT1,INTRCPT1)"});
  r.push_back({"boundary maximum, Tau held singular", factored(one_way(b, b.m, 0.0, s2b)), FinalPointPart::none, true, ""});
  r.push_back({"Tau held singular short of the interior maximum", factored(one_way(a, a.m, 0.0, s2a0)),
               FinalPointPart::admissible, false, "rises from the bound of Tau's smallest eigenvalue into the parameter space"});
  r.push_back({"tau 1% short", one_way(a, a.m, 0.99 * taua, s2a), FinalPointPart::stationary, false,
               "the step of Tau(INTRCPT1,INTRCPT1)"});
  r.push_back({"negative tau", one_way(b, b.m, taub_interior, s2b_interior), FinalPointPart::admissible, false,
               "Tau is not positive semi-definite"});
  // a fixed-point estimator whose next iteration still moves gamma by 1% of its SE
  TrvFinalPoint next = one_way(a, a.m, taua, s2a);
  next.gradient.clear();
  next.next = {a.m + 0.01 * std::sqrt((s2a + a.n * taua) / (a.n * a.J)), taua, s2a};
  r.push_back({"next iteration still moves", next, FinalPointPart::stationary, false,
               "the step of INTRCPT1 is 0.01 standard errors"});
  TrvFinalPoint settled = next;
  settled.next = {a.m, taua, s2a};
  r.push_back({"next iteration stays", settled, FinalPointPart::none, false, ""});
  // a quasi-likelihood fit: the next macro iteration still moves sigma^2 by 0.4% of its standard error (each
  // macro iteration has an objective of its own, whose rise is not measured)
  TrvFinalPoint macro = next;
  macro.deviance_digit = 0.0;
  const double se_s2 = std::sqrt(1.0 / (0.5 * (a.J * (a.n - 1) / (s2a * s2a) + a.J / std::pow(s2a + a.n * taua, 2)) -
                                        std::pow(0.5 * a.J * a.n / std::pow(s2a + a.n * taua, 2), 2) /
                                            (0.5 * a.J * a.n * a.n / std::pow(s2a + a.n * taua, 2))));
  macro.next = {a.m, taua, s2a + 0.004 * se_s2};
  r.push_back({"next macro iteration still moves sigma^2", macro, FinalPointPart::stationary, false,
               "the step of sigma^2 is 0.004 standard errors"});
  macro.next = {a.m, taua, s2a + 0.0005 * se_s2};
  r.push_back({"next macro iteration within 0.001 standard errors", macro, FinalPointPart::none, false, ""});
  // the heterogeneous pass: a level-3 unit's Tau(pi) as a further parameter
  r.push_back({"heterogeneous pass at the maximum", per_unit(one_way(a, a.m, taua, s2a), "7"), FinalPointPart::none, false,
               ""});
  r.push_back({"heterogeneous pass, a unit's Tau(pi) 1% short", per_unit(one_way(a, a.m, 0.99 * taua, s2a), "7"),
               FinalPointPart::stationary, false, "the step of Tau(pi)[7](INTRCPT1,INTRCPT1)"});
  r.push_back({"heterogeneous pass, a unit's Tau(pi) negative", per_unit(one_way(b, b.m, taub_interior, s2b_interior), "7"),
               FinalPointPart::admissible, false, "Tau(pi)[7] is not positive semi-definite"});
  r.push_back({"heterogeneous pass, a unit's Tau(pi) at its bound maximum", per_unit(one_way(b, b.m, 0.0, s2b), "7"),
               FinalPointPart::none, true, ""});
  // weighted fits: the weighted maximum, and the unweighted one, which is no maximum of the weighted objective
  const Sample w = summarise_weighted(kSpread, {1.0, 3.0, 0.5, 2.0, 1.0, 0.25});
  const double s2w = w.W / (w.J * (w.n - 1)), tauw = w.B / w.J - s2w / w.n;
  EXPECT_GT(tauw, 0.0);
  r.push_back({"weighted maximum", one_way(w, w.m, tauw, s2w), FinalPointPart::none, false, ""});
  r.push_back({"weighted objective at the unweighted maximum", one_way(w, a.m, taua, s2a), FinalPointPart::stationary,
               false, "standard errors"});
  // a scoring stage (Laplace) whose score is that of the point: 0.5% of a standard error short in gamma
  TrvFinalPoint scoring = one_way(a, a.m - 0.005 * std::sqrt((s2a + a.n * taua) / (a.n * a.J)), taua, s2a);
  r.push_back({"scoring stage short in gamma", scoring, FinalPointPart::stationary, false,
               "the step of INTRCPT1 is 0.005 standard errors"});
  // an EM engine's score (Fisher's identity) and information by differences
  r.push_back({"EM score at the maximum", em_point(a, a.m, taua, s2a), FinalPointPart::none, false, ""});
  r.push_back({"EM score 1% short", em_point(a, a.m, 0.99 * taua, s2a), FinalPointPart::stationary, false,
               "the step of Tau(INTRCPT1,INTRCPT1)"});
  // a random slope whose Tau has a negative eigenvalue; the point is otherwise a maximum
  TrvFinalPoint two;
  two.gamma_names = {"INTRCPT1", "SES"};
  two.gamma = {1.0, 0.5};
  two.tau_names = {"INTRCPT1", "SES"};
  two.tau = {1.0, 1.5, 1.5, 1.0};
  two.sigma2 = 2.0;
  two.gradient.assign(6, 0.0);
  two.information.assign(36, 0.0);
  for (int i = 0; i < 6; ++i) two.information[static_cast<std::size_t>(i * 7)] = 1.0;
  r.push_back({"Tau with a negative eigenvalue", two, FinalPointPart::admissible, false,
               "Tau is not positive semi-definite: its smallest eigenvalue is -0.5"});
  return r;
}

TEST(TrvFinalPoint, OneWayRandomIntercept) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    const auto v = test_trv_final_point(row.point);
    EXPECT_EQ(v.failed, row.failed) << v.reason;
    EXPECT_EQ(v.boundary_maximum, row.boundary_maximum);
    EXPECT_NE(v.reason.find(row.reason), std::string::npos) << v.reason;
  }
}

// Fisher's identity: the EM score is the gradient of the log-likelihood, at and away from the maximum.
TEST(TrvFinalPoint, EmScoreIsTheGradient) {
  const Sample a = summarise(kSpread);
  const double s2a = a.W / (a.J * (a.n - 1)), taua = a.B / a.J - s2a / a.n;
  for (const auto& [gamma, tau, s2] : {std::tuple{a.m, taua, s2a}, std::tuple{a.m + 0.3, 0.5 * taua, 2.0 * s2a},
                                       std::tuple{a.m - 1.0, 3.0 * taua, 0.7 * s2a}}) {
    const std::vector<double> g = em_score(a, gamma, tau, s2);
    const TrvFinalPoint p = one_way(a, gamma, tau, s2);
    EXPECT_NEAR(g[0], p.gradient[1], 1e-9 * (1.0 + std::fabs(p.gradient[1])));
    EXPECT_NEAR(g[1], p.gradient[2], 1e-9 * (1.0 + std::fabs(p.gradient[2])));
  }
}

// em_rate: the last of three ratios of step lengths plus ten times its rise; none where the lengths
// do not allow it.
TEST(TrvFinalPoint, EmRate) {
  const struct {
    const char* what;
    std::vector<double> lengths;
    double rate;
  } cases[] = {
      {"steps halving", {4.0, 1.0, 0.25, 0.0625}, 0.5},
      {"an older ratio left out", {1.0, 0.01, 0.0025, 0.000625}, 0.5},
      {"ratios settled at 0.6", {1.0, 0.25, 0.09, 0.0324}, 0.6},
      {"ratios rising by 0.1", {1.0, 0.25, 0.09, 0.0441}, 0.7 + 10.0 * 0.1},
      {"two lengths", {1.0, 0.25}, -1.0},
      {"a ratio that falls", {1.0, 0.64, 0.16}, -1.0},
      {"a step that does not shrink", {1.0, 0.5, 0.5, 0.25}, -1.0},
      {"a zero step before the last", {1.0, 0.5, 0.0, 0.0}, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(em_rate(c.lengths), c.rate, 1e-12);
  }
}

// fixed_point_distance: the step in standard errors over one minus the rate of the steps; none
// while no rate is known; after an extrapolation the rate of the steps before it, whatever the
// (much shorter) step from the extrapolated point says.
TEST(TrvFinalPoint, FixedPointDistance) {
  // one gamma of standard error 2 (information 1/4), from 0 to `next`
  auto point = [](double next) {
    TrvFinalPoint p;
    p.gamma_names = {"G0"};
    p.gamma = {0.0};
    p.sigma2_estimated = false;
    p.next = {next};
    p.information = {0.25};
    return p;
  };
  std::vector<double> lengths;
  double rate = 0.0;
  EXPECT_EQ(fixed_point_distance(point(0.8), lengths, &rate), HUGE_VAL);
  EXPECT_EQ(rate, -1.0);
  // steps of 0.4 and 0.1 standard errors: rate 0.25
  EXPECT_NEAR(fixed_point_distance(point(0.2), lengths, &rate), 0.1 / 0.75, 1e-12);
  EXPECT_NEAR(rate, 0.25, 1e-12);
  // from an extrapolated point: lengths begun again, a step of 1e-4 standard errors at the rate before
  lengths.clear();
  EXPECT_NEAR(fixed_point_distance(point(2e-4), lengths, &rate, 0.25), 1e-4 / 0.75, 1e-15);
  EXPECT_NEAR(rate, 0.25, 1e-12);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_NEAR(lengths[0], 1e-8, 1e-20);
  // without the rate before, one length gives none
  lengths.clear();
  EXPECT_EQ(fixed_point_distance(point(2e-4), lengths, &rate), HUGE_VAL);
  EXPECT_EQ(fixed_point_distance(point(0.0), lengths, &rate), 0.0);
}

// An EM whose gamma comes from GLS at the variance of the E-step before (the variance's EM step
// taken with the old gamma), linearised at the maximum with one variance and one gamma: complete-
// data information c, observed information of the variance with gamma held v, cross information
// x, gamma's information g. The errors go e' = e - (v e + x u) / c, u' = -x e / g; in the
// coordinates c^1/2 e and g^1/2 u the Jacobian is [[1 - v/c, -k], [-k, 0]], k^2 = x^2 / (c g),
// symmetric with eigenvalues (1 - v/c +- sqrt((1 - v/c)^2 + 4 k^2)) / 2: here 0.8 and -0.1, the
// variance's own EM rate 1 - v/c = 0.7. The variance's step lengths alone do not rise steadily;
// with the gamma's step (in the metric g) they are a power iteration whose ratios rise to 0.8.
TEST(TrvFinalPoint, EmRateOfAnIterationWithGlsGammas) {
  const double c = 4.0, v = 1.2, x = 0.8, g = 2.0, largest = 0.8, variance_rate = 1.0 - v / c;
  ASSERT_NEAR((variance_rate + std::sqrt(variance_rate * variance_rate + 4.0 * x * x / (c * g))) / 2.0, largest,
              1e-15);
  for (const auto& [e0, u0] : {std::pair{1.0, 0.0}, std::pair{1.0, 1.0}, std::pair{0.2, 1.0}, std::pair{1.0, -1.0}}) {
    SCOPED_TRACE(testing::Message() << "start " << e0 << ", " << u0);
    double e = e0, u = u0;
    std::vector<double> variance, joint;
    for (int k = 0; k < 7; ++k) {
      const double next_e = e - (v * e + x * u) / c, next_u = -x * e / g;
      variance.push_back(c * (next_e - e) * (next_e - e));
      joint.push_back(variance.back() + g * (next_u - u) * (next_u - u));
      e = next_e;
      u = next_u;
    }
    bool variance_falls = false;
    for (std::size_t k = 2; k < joint.size(); ++k) {
      EXPECT_GE(joint[k] * joint[k - 2], joint[k - 1] * joint[k - 1] * (1.0 - 1e-12)) << "step " << k;
      variance_falls = variance_falls || variance[k] * variance[k - 2] < variance[k - 1] * variance[k - 1];
    }
    EXPECT_TRUE(variance_falls);
    const double rate = em_rate(joint);
    EXPECT_GE(rate, largest - 1e-3);
    EXPECT_LE(rate, largest + 2e-3);
    EXPECT_GT(rate, variance_rate);
  }
}

// The one-way model's EM (gamma at its estimate m): the next tau and sigma^2 of em_score, the
// complete-data information diag(J/2 / tau^2, J n/2 / sigma^4) and the point an EM engine gives
// for the bound: the EM score with I_c in place of the variances' information.
struct EmRun {
  std::vector<double> tau, sigma2;  // the iterations, from the start
};

EmRun em_run(const Sample& s, double tau, double sigma2, int iterations) {
  EmRun run{{tau}, {sigma2}};
  for (int k = 0; k < iterations; ++k) {
    const std::vector<double> g = em_score(s, s.m, tau, sigma2);
    tau += g[0] * 2.0 * tau * tau / s.J;
    sigma2 += g[1] * 2.0 * sigma2 * sigma2 / (s.J * s.n);
    run.tau.push_back(tau);
    run.sigma2.push_back(sigma2);
  }
  return run;
}

// The verdict of the bound at the last iteration of `run`: the step lengths in the metric of I_c
// there, the rate and passes_em_bound.
bool em_bound_passes(const Sample& s, const EmRun& run) {
  const double tau = run.tau.back(), s2 = run.sigma2.back();
  const double ct = 0.5 * s.J / (tau * tau), cs = 0.5 * s.J * s.n / (s2 * s2);
  std::vector<double> lengths;
  const EmRun next = em_run(s, tau, s2, 1);  // the step from the point
  std::vector<double> taus = run.tau, s2s = run.sigma2;
  taus.push_back(next.tau.back());
  s2s.push_back(next.sigma2.back());
  for (std::size_t k = taus.size() > 8 ? taus.size() - 8 : 0; k + 1 < taus.size(); ++k) {
    const double dt = taus[k + 1] - taus[k], ds = s2s[k + 1] - s2s[k];
    lengths.push_back(ct * dt * dt + cs * ds * ds);
  }
  TrvFinalPoint p = one_way(s, s.m, tau, s2);
  const std::vector<double> g = em_score(s, s.m, tau, s2);
  p.gradient[1] = g[0];
  p.gradient[2] = g[1];
  p.information[4] = ct;
  p.information[5] = p.information[7] = 0.0;
  p.information[8] = cs;
  return passes_em_bound(p, em_rate(lengths));
}

// The bound passes a maximum that EM reached without the information by differences, and passes
// nothing the test with that information fails: near a point short of the maximum the engine falls
// back to it, and it fails there.
TEST(TrvFinalPoint, EmBound) {
  const Sample a = summarise(kSpread);
  const double s2a = a.W / (a.J * (a.n - 1)), taua = a.B / a.J - s2a / a.n;
  const struct {
    const char* what;
    int iterations;
    bool bound_passes;
    FinalPointPart failed;  // of the test with the differenced information
  } cases[] = {
      {"EM bound at the maximum (to 1e-11 of the last digit)", 12, true, FinalPointPart::none},
      {"EM bound near a point short of it: falls back", 5, false, FinalPointPart::stationary},
      {"EM bound with two steps: falls back", 1, false, FinalPointPart::stationary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EmRun run = em_run(a, 3.0 * taua, 0.5 * s2a, c.iterations);
    EXPECT_EQ(em_bound_passes(a, run), c.bound_passes);
    const auto v = test_trv_final_point(em_point(a, a.m, run.tau.back(), run.sigma2.back()));
    EXPECT_EQ(v.failed, c.failed) << v.reason;
  }
  EXPECT_NEAR(em_run(a, 3.0 * taua, 0.5 * s2a, 400).tau.back(), taua, 1e-9 * taua);
  // conservative all the way: from starts on either side, every iteration the bound passes also
  // passes with the information by differences
  for (const auto& [tau0, s20] : {std::pair{3.0 * taua, 0.5 * s2a}, std::pair{0.1 * taua, 4.0 * s2a}}) {
    int passed = 0;
    for (int k = 1; k <= 120; ++k) {
      const EmRun run = em_run(a, tau0, s20, k);
      if (!em_bound_passes(a, run)) continue;
      ++passed;
      const auto v = test_trv_final_point(em_point(a, a.m, run.tau.back(), run.sigma2.back()));
      EXPECT_TRUE(v.passed()) << "iteration " << k << ": " << v.reason;
    }
    EXPECT_GT(passed, 0);
  }
}

// The same verdicts with the outcome in other units (Tau and sigma^2 in squared units).
TEST(TrvFinalPoint, AnyUnits) {
  for (double c : {1e-3, 1e4, 1e7}) {
    SCOPED_TRACE(c);
    auto scaled = kSpread;
    for (auto& u : scaled)
      for (double& y : u) y *= c;
    const Sample a = summarise(scaled);
    const double s2 = a.W / (a.J * (a.n - 1)), tau = a.B / a.J - s2 / a.n;
    EXPECT_TRUE(test_trv_final_point(one_way(a, a.m, tau, s2)).passed());
    EXPECT_EQ(test_trv_final_point(one_way(a, a.m, 0.99 * tau, s2)).failed, FinalPointPart::stationary);
  }
}

TEST(TrvFinalPoint, LayoutAndSizes) {
  TrvFinalPoint p;
  p.gamma_names = {"G0"};
  p.gamma = {0.0};
  p.tau_names = {"A", "B"};
  p.tau = {1.0, 0.0, 0.0, 0.0};  // B's variance at 0: its covariance is held with it
  p.sigma2 = 1.0;
  ASSERT_EQ(trv_parameter_count(p), 5);
  p.gradient.assign(5, 0.0);
  p.information.assign(25, 0.0);
  for (int i = 0; i < 5; ++i) p.information[static_cast<std::size_t>(i * 6)] = 1.0;
  const auto f = trv_final_point(p);
  EXPECT_EQ(f.names, (std::vector<std::string>{"G0", "Tau(A,A)", "Tau(B,A)", "Tau(B,B)", "sigma^2"}));
  EXPECT_EQ(f.bounds, (std::vector<engines::FinalPointBound>{engines::FinalPointBound::none, engines::FinalPointBound::none,
                                                              engines::FinalPointBound::fixed, engines::FinalPointBound::lower,
                                                              engines::FinalPointBound::none}));
  EXPECT_TRUE(test_trv_final_point(p).boundary_maximum);
  p.information.pop_back();
  EXPECT_THROW((void)trv_final_point(p), std::invalid_argument);
}

// A three-level fit: Tau(pi), then Tau(beta), before sigma^2; each must be positive
// semi-definite on its own.
TEST(TrvFinalPoint, ThreeLevelLayoutAndTauBeta) {
  TrvFinalPoint p;
  p.gamma_names = {"G000"};
  p.gamma = {0.0};
  p.tau_names = {"INTRCPT1"};
  p.tau = {0.5};
  p.tau2_names = {"B00", "B10"};
  p.tau2 = {0.2, 0.04, 0.04, 0.01};
  p.sigma2 = 1.0;
  ASSERT_EQ(trv_parameter_count(p), 6);
  p.gradient.assign(6, 0.0);
  p.information.assign(36, 0.0);
  for (int i = 0; i < 6; ++i) p.information[static_cast<std::size_t>(i * 7)] = 1.0;
  const auto f = trv_final_point(p);
  EXPECT_EQ(f.names, (std::vector<std::string>{"G000", "Tau(pi)(INTRCPT1,INTRCPT1)", "Tau(beta)(B00,B00)",
                                               "Tau(beta)(B10,B00)", "Tau(beta)(B10,B10)", "sigma^2"}));
  ASSERT_EQ(f.psd.size(), 3u);
  EXPECT_EQ(f.psd[1].name, "Tau(beta)");
  EXPECT_TRUE(test_trv_final_point(p).passed()) << test_trv_final_point(p).reason;
  // A correlation beyond 1 in Tau(beta): not admissible, the matrix named.
  p.tau2 = {0.2, 0.06, 0.06, 0.01};
  const auto v = test_trv_final_point(p);
  EXPECT_EQ(v.failed, FinalPointPart::admissible);
  EXPECT_NE(v.reason.find("Tau(beta)"), std::string::npos) << v.reason;
  p.tau2.pop_back();
  EXPECT_THROW((void)trv_final_point(p), std::invalid_argument);
}

// tau_gradient_of_factor on f(Tau) = tr(G Tau), G symmetric: its gradient in Tau's lower triangle
// is G(a,a) and 2 G(a,b), in L's (Tau = L L') 2 (G L)(i,j); an element after the triangle is
// copied; a zero on L's diagonal gives none.
TEST(TrvFinalPoint, TauGradientOfFactor) {
  const struct {
    const char* what;
    int r;
    std::vector<double> L, G;  // by rows
    bool defined;
  } cases[] = {
      {"one effect", 1, {-1.7}, {0.3}, true},
      {"two effects", 2, {0.9, 0.0, -0.4, 1.3}, {2.0, -0.7, -0.7, 0.5}, true},
      {"three, diagonal of mixed signs", 3, {1.1, 0, 0, 0.3, -0.8, 0, -0.5, 0.2, 2.4},
       {1.0, 0.2, -0.3, 0.2, -2.0, 0.6, -0.3, 0.6, 0.4}, true},
      {"a zero on the diagonal", 2, {0.9, 0.0, 0.4, 0.0}, {1.0, 0.5, 0.5, 1.0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int r = c.r;
    const auto at = [r](const std::vector<double>& m, int i, int j) { return m[static_cast<std::size_t>(i * r + j)]; };
    std::vector<double> by_factor, expected;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j) {
        double gl = 0.0;
        for (int k = 0; k < r; ++k) gl += at(c.G, i, k) * at(c.L, k, j);
        by_factor.push_back(2.0 * gl);
        expected.push_back(i == j ? at(c.G, i, i) : 2.0 * at(c.G, i, j));
      }
    by_factor.push_back(-3.5);  // sigma^2's
    expected.push_back(-3.5);
    const std::vector<double> tau = tau_gradient_of_factor(r, c.L, by_factor);
    if (!c.defined) {
      EXPECT_TRUE(tau.empty());
      continue;
    }
    ASSERT_EQ(tau.size(), expected.size());
    for (std::size_t k = 0; k < tau.size(); ++k) EXPECT_NEAR(tau[k], expected[k], 1e-12) << k;
  }
}

// The complete-data information of Tau's lower triangle in J draws is minus J times the Hessian of
// E log N(u; 0, S) = -(log det S + tr(S^-1 Tau)) / 2 (u drawn from N(0, Tau), constants left out)
// at S = Tau: here by central differences of that 2 x 2 closed form; and J / (2 tau^2) for r = 1.
TEST(TrvFinalPoint, TauCompleteInformation) {
  const std::vector<double> tau = {2.0, -0.6, -0.6, 0.5};
  const double units = 40.0;
  const auto expected_log = [&tau](const std::vector<double>& x) {
    const double a = tau[0] + x[0], b = tau[1] + x[1], d = tau[3] + x[2];  // S = [[a, b], [b, d]]
    const double det = a * d - b * b;
    const double trace = (d * tau[0] - 2.0 * b * tau[1] + a * tau[3]) / det;  // tr(S^-1 Tau)
    return -0.5 * (std::log(det) + trace);
  };
  const std::vector<double> information = tau_complete_information(2, tau, units);
  ASSERT_EQ(information.size(), 9u);
  const double h = 1e-4;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double second = 0.0;
      for (const auto& [si, sj, sign] : {std::tuple{1, 1, 1.0}, std::tuple{1, -1, -1.0}, std::tuple{-1, 1, -1.0},
                                         std::tuple{-1, -1, 1.0}}) {
        std::vector<double> x(3, 0.0);
        x[static_cast<std::size_t>(i)] += si * h;
        x[static_cast<std::size_t>(j)] += sj * h;
        second += sign * expected_log(x);
      }
      second /= 4.0 * h * h;
      EXPECT_NEAR(information[static_cast<std::size_t>(i * 3 + j)], -units * second, 1e-5 * units) << i << "," << j;
    }
  const std::vector<double> one = tau_complete_information(1, {0.25}, 30.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0], 30.0 / (2.0 * 0.0625), 1e-10);
  EXPECT_TRUE(tau_complete_information(2, {1.0, 1.0, 1.0, 1.0}, 10.0).empty());  // singular
}

// tau_free_positions: a Tau of order 2 (positions (1,1), (2,1), (2,2)) with elements given,
// tied, both, and a set whose every element is given.
TEST(TrvFinalPoint, TauFreePositions) {
  constexpr double E = -1.0e36;  // not given
  const struct {
    const char* what;
    std::vector<double> given;  // 2 x 2 by rows (empty: none)
    std::vector<int> equal;     // per position (empty: none)
    std::vector<int> expected;
  } cases[] = {
      {"none", {}, {}, {0, 1, 2}},
      {"covariance given", {E, 0.0, 0.0, E}, {}, {0, -1, 2}},
      {"variances tied", {}, {1, 0, -1}, {0, 1, 0}},
      {"a given variance tied to the other", {1.5, E, E, E}, {1, 0, -1}, {0, 1, 0}},
      {"a tied set all given", {1.5, E, E, 2.0}, {1, 0, -1}, {-1, 1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tau_free_positions(2, c.given, E, c.equal), c.expected);
  }
}

// reduced_final_point: with A the map from the free parameters (x0 = x2 tied, x1 held) the
// gradient is A'g and the information A'IA; for a quadratic objective its Newton step reaches the
// constrained maximum, where the test passes although the full gradient is not 0.
TEST(TrvFinalPoint, ReducedToTheFreeParameters) {
  // log L = -(x - a)' H (x - a) / 2: gradient H (a - x), information H
  const std::vector<double> H = {4.0, 1.0, 0.5, 1.0, 3.0, -0.8, 0.5, -0.8, 2.0}, a = {1.0, -2.0, 0.4};
  const auto point_at = [&](const std::vector<double>& x) {
    engines::FinalPoint p;
    p.names = {"x0", "x1", "x2"};
    p.values = x;
    p.bounds.assign(3, engines::FinalPointBound::none);
    p.information = H;
    p.gradient.assign(3, 0.0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) p.gradient[i] += H[static_cast<std::size_t>(3 * i + j)] * (a[j] - x[j]);
    p.printed_digit = 1e-6;
    return p;
  };
  const std::vector<int> free_of = {0, -1, 0};
  const double x1 = 0.7;  // held
  engines::FinalPoint r = reduced_final_point(point_at({0.2, x1, 0.2}), free_of);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.names[0], "x0");
  const double info = H[0] + H[2] + H[6] + H[8];
  EXPECT_DOUBLE_EQ(r.information[0], info);
  const engines::FinalPoint full = point_at({0.2, x1, 0.2});
  EXPECT_DOUBLE_EQ(r.gradient[0], full.gradient[0] + full.gradient[2]);
  EXPECT_FALSE(engines::test_final_point(r).passed());
  // the constrained maximum: t = 0.2 + g / info
  const double t = 0.2 + r.gradient[0] / info;
  r = reduced_final_point(point_at({t, x1, t}), free_of);
  EXPECT_NEAR(r.gradient[0], 0.0, 1e-12);
  EXPECT_TRUE(engines::test_final_point(r).passed());
  EXPECT_FALSE(engines::test_final_point(point_at({t, x1, t})).passed());
  EXPECT_THROW((void)reduced_final_point(full, {0, -1}), std::invalid_argument);
  EXPECT_THROW((void)reduced_final_point(full, {0, 2, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace trv
