// The estimation driver of DesignFit.
#include "dfitest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "dfitmatrix.h"
#include "dfitprob.h"
#include "dfitutils.h"
#include "shared/final_point.h"
#include "shared/settle.h"
#include "shared/fortran_format.h"
#include "state.h"

namespace designfit {

namespace {

const char* const kLine0Dpe = "(T7,'|',I6,T20,'|',F25.12,T47,'|',T68,'|',T74,'|')";
const char* const kLine0 = "(T7,'|',I6,T20,'|',F25.12,T47,'|',T68,'|')";
const char* const kLineDpe = "(T7,'|',I6,T20,'|',F25.12,T47,'|',F19.12,T68,'|',I3,T74,'|')";
const char* const kLine = "(T7,'|',I6,T20,'|',F25.12,T47,'|',F19.12,T68,'|')";
const std::string kRule = "     o============================================================o";
const std::string kRuleDpe = "     o==================================================================o";
const std::string kWideRule = "      o==================================================================o";
const std::string kWideSeparator = "      |============|==========================|====================|=====|";
// The steps of the iterations, in standard errors, below which they are the rounding of the point
// where they stop shrinking.
constexpr double kRoundingSteps = 1e-6;
const char* const kDpeNote = " DPE=1 implies that the Dispersion Parameter Estimate is on the lower bound of zero.";

// Iteration tables of one estimation.
struct Tables {
  engines::UnitTable& u;
  int unit;
  bool on;
  void line(const std::string& text) {
    if (on) u.writeLine(unit, text);
  }
  void blank3() {
    for (int i = 0; i < 3; ++i) line("");
  }
  void first(int method, bool dpe) {
    if (!on) return;
    blank3();
    const bool fisher = method == 1;
    std::string title = dpe ? (fisher ? "              Iteration Details of Fisher Scoring Algorithm"
                                      : "               Iteration Details of Newton-Raphson Algorithm")
                            : (fisher ? "          Iteration Details of Fisher Scoring Algorithm"
                                      : "            Iteration Details of Newton-Raphson Algorithm");
    std::string header = fisher ? "     | Iteration  | Log Likelihood Function  |   Residual Cosine  | DPE |"
                                : "     | Iteration  | Log Likelihood Function  | Maximum Difference | DPE |";
    std::string separator = "     |============|==========================|====================|=====|";
    if (!dpe) {
      header = header.substr(0, header.rfind('|', header.size() - 2) + 1);
      separator = separator.substr(0, separator.rfind('|', separator.size() - 2) + 1);
    }
    line(" " + title);
    line(" " + (dpe ? kRuleDpe : kRule));
    line(" " + header);
    line(" " + separator);
  }
  void later(const std::string& title, const std::string& header) {
    blank3();
    line(title);
    line(kWideRule);
    line(header);
    line(kWideSeparator);
  }
  void close(bool dpe) { line(" " + (dpe ? kRuleDpe : kRule)); }
  void zero(double L, bool dpe) {
    if (on) line(engines::fwrite(dpe ? kLine0Dpe : kLine0, {int64_t{0}, L}).front());
  }
  void step(int k, double L, double crit, bool dpe, int dpeCount) {
    if (!on) return;
    if (dpe) line(engines::fwrite(kLineDpe, {int64_t{k}, L, crit, int64_t{dpeCount}}).front());
    else line(engines::fwrite(kLine, {int64_t{k}, L, crit}).front());
  }
};

// The dispersion of INVG and GAM as the weighted mean Pearson square at the means MU: the
// likelihood is concave in the dispersion below twice its maximum, and this moment lies there.
double pearsonDispersion(const Glm& g, const double* MU) {
  double sum = 0.0, weight = 0.0;
  for (int i = 0; i < g.ncases; ++i) {
    const double y = g.y(i, 0), mu = MU[i], w = g.w(i);
    const double v = g.dist == INVG ? mu * mu * mu : mu * mu;
    if (!(v > 0.0) || !(w > 0.0)) continue;
    sum += w * (y - mu) * (y - mu) / v;
    weight += w;
  }
  return weight > 0.0 && sum > 0.0 ? sum / weight : 1e-6;
}

// Whether an offset of this size alone takes the mean of the link out of the doubles (or to
// the bound of its range, where the likelihood has no finite value).
bool offsetOverflows(const Fit& f) {
  if (f.largestOffset.empty()) return false;
  const double o = f.offsetSize;
  switch (f.link) {
    case LOG: return !(std::exp(o) > 0.0) || std::isinf(std::exp(o));
    case CLL: case LOGIT: case PROBIT: return std::fabs(o) > 40.0;
    default: return std::isinf(o * o);
  }
}

// The first fitted mean outside the range of the distribution (a probability outside 0 to 1, a
// count mean below 0, a gamma or inverse-Gaussian mean of 0 or less, or a mean that is no number
// under a power link), as "mu = -0.25 for the response y = 3"; "" when every mean is inside
// (or is infinite: that is an overflow).
std::string meanOutside(const Glm& g, const Fit& f) {
  if (f.dist == MUL || f.dist == NOR || f.MU.size() < static_cast<size_t>(g.ncases)) return "";
  for (int i = 0; i < g.ncases; ++i) {
    const double mu = f.MU[i];
    if (std::isinf(mu)) continue;
    bool inside = !std::isnan(mu);
    switch (f.dist) {
      case BER: case BIN: inside = inside && mu >= 0.0 && mu <= 1.0; break;
      case POI: case NBIN: inside = inside && mu >= 0.0; break;
      default: inside = inside && mu > 0.0; break;
    }
    if (!inside)
      return "mu = " + (std::isnan(mu) ? std::string("nan") : trimmed(csvnumber(mu))) + " for the response " +
             trimmed(csvnumber(g.y(i, 0)));
  }
  return "";
}

// The covariate whose values divide the cases of response 0 from those of response 1 (ties
// allowed where they meet) in a Bernoulli model: its estimate has no finite maximum. "" when
// no single covariate does.
std::string separatingCovariate(const Glm& g, const std::vector<std::string>& names) {
  if (g.dist != BER) return "";
  for (int k = 0; k < g.ncov && k < static_cast<int>(names.size()); ++k) {
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int i = 0; i < g.ncases; ++i) {
      if (!(g.w(i) > 0.0)) continue;
      const int y = g.y(i, 0) != 0.0 ? 1 : 0;
      lo[y] = std::min(lo[y], g.x(i, k));
      hi[y] = std::max(hi[y], g.x(i, k));
    }
    const bool both = lo[0] <= hi[0] && lo[1] <= hi[1];
    const bool constant = std::min(lo[0], lo[1]) == std::max(hi[0], hi[1]);
    if (both && !constant && (hi[0] <= lo[1] || hi[1] <= lo[0])) return names[k];
  }
  return "";
}

// The response's name where every response of positive weight is 0 (the largest of them is 0), else "".
std::string everyResponseZero(const Glm& g, const Fit& f) {
  for (int i = 0; i < g.ncases; ++i)
    if (g.w(i) > 0.0 && g.y(i, 0) != 0.0) return "";
  const size_t eq = f.largestResponse.find(" = ");
  return eq == std::string::npos ? "y" : f.largestResponse.substr(0, eq);
}

// The stop of a fit whose numbers overflowed, or whose means left the range of the link.
void noFiniteEstimates(engines::UnitTable& u, int unit, const Glm& g, const Fit& f) {
  if (const std::string outside = meanOutside(g, f); !outside.empty())
    printerror(u, unit, "The iterations gave no finite estimates: a mean left the range of the link",
               "(" + outside + "). Try another link, an intercept, or the covariates in other units.");
  else if (offsetOverflows(f))
    printerror(u, unit, "The iterations gave no finite estimates: " + f.largestOffset + " makes the fit overflow.",
               "Check the offset: it enters the linear predictor as it stands.");
  else if (const std::string by = separatingCovariate(g, f.covariateNames); f.dist == BER && !by.empty())
    printerror(u, unit, "The iterations gave no finite estimates: the data are separated by " + by + ".",
               "The estimates run off: the model has no finite maximum.");
  else if (f.dist == BER || f.dist == MUL)
    printerror(u, unit, "The iterations gave no finite estimates: the fitted probabilities go to 0 or 1.",
               "The estimates run off: the model has no finite maximum.");
  else if (const std::string y = everyResponseZero(g, f); !y.empty())
    printerror(u, unit, "The iterations gave no finite estimates: every response " + y + " is 0.",
               "The fitted means go to 0, where the model has no finite maximum.");
  else if (f.largestResponse.empty())
    printerror(u, unit, "The iterations gave no finite estimates.", "Check the link function and the data.");
  else
    printerror(u, unit, "The iterations gave no finite estimates: the fit overflows.",
               "The largest response is " + f.largestResponse + ".");
}

// The name of parameter k (0-based) as the report labels it.
std::string parameterName(const Fit& f, int k) {
  if (f.dist == MUL) return "parameter " + std::to_string(k + 1);
  return k < static_cast<int>(f.covariateNames.size()) ? f.covariateNames[k] : "DISPERSN";
}

// The maximum-likelihood variance of a normal model at the present means.
double normalVariance(const Glm& g, const Fit& f) {
  const int n = g.ncases;
  double sum = 0.0, sumw = 0.0;
  for (int i = 0; i < n; ++i) {
    double r2 = 0.0;
    for (int j = 0; j < g.neq; ++j) {
      const double r = g.y(i, j) - f.MU[static_cast<size_t>(j) * n + i];
      r2 += r * r;
    }
    sum += g.w(i) * r2;
    sumw += g.w(i);
  }
  return sum / sumw;
}

// The dispersion the final point takes: the estimated one, the normal variance of SCALE = ML at
// its estimate, else the fixed one.
double objectivePhi(const Glm& g, const Fit& f) {
  if (f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM))
    return f.method == 1 ? f.PSIKHAT : f.THETAKHAT[f.npar - 1];
  if (f.dist == NOR && f.scaleCode == 1) return normalVariance(g, f);
  return f.phi;
}

// The log-likelihood of the fit at its present means, at the dispersion the final point takes:
// the estimated one, the normal variance of SCALE = ML at its estimate, else the fixed one.
double objectiveAt(Glm g, const Fit& f) {
  g.dist = f.dist;
  g.link = f.link;
  g.npow = f.npow;
  g.thrinc = 0;
  g.npar = f.npar;
  // the log-likelihood changes the means it is given only where a negative-binomial mean is 0
  if (g.dist != NBIN) return clnltheta(g, g.ncat, g.Y, const_cast<double*>(f.MU.data()), objectivePhi(g, f));
  CaseVector mu(f.MU.begin(), f.MU.end());
  return clnltheta(g, g.ncat, g.Y, mu.data(), objectivePhi(g, f));
}

// Whether the link is the canonical one of the distribution: then the observed information of
// the regression weights is the expected one.
bool canonicalLink(const Fit& f) {
  switch (f.dist) {
    case BER: case BIN: return f.link == LOGIT;
    case POI: return f.link == LOG;
    case NOR: return f.link == IDEN;
    default: return false;
  }
}

// The gradient of the log-likelihood at the present estimates and, with `information`, the
// packed information the final point takes; false where they cannot be formed. With the
// dispersion estimated it is the last parameter; the normal variance of SCALE = ML is profiled
// out (its estimate at the present means).
bool derivativesAt(Glm g, const Fit& f, bool information, std::vector<double>& theta, std::vector<double>& gradient,
                   std::vector<double>& packed) {
  const int n = g.ncases;
  const int dist = f.dist;
  g.dist = dist;
  g.link = f.link;
  g.npow = f.npow;
  g.thrinc = 0;
  const bool normalML = dist == NOR && f.scaleCode == 1;
  const bool dispersionParam = f.dispersion != 0 && (dist == NBIN || dist == INVG || dist == GAM);
  int npar = f.npar;
  theta.assign(f.THETAKHAT.begin(), f.THETAKHAT.begin() + npar);
  int ierr = 0;
  if (dispersionParam) {
    if (f.method == 1) {
      theta.push_back(f.PSIKHAT);
      ++npar;
    }
    // in closed form (in one pass over the cases, where differences take two per parameter pair)
    g.npar = npar;
    const int ntri = npar * (npar + 1) / 2;
    std::vector<double> augh(static_cast<size_t>(ntri) + npar + 1, 0.0);
    CaseVector mu(static_cast<size_t>(n) * g.ncat, 0.0);
    nextmu(g, theta.data(), mu.data());
    psigradhess(g, npar, theta.back(), mu.data(), augh.data());
    if (information) {
      packed.assign(augh.begin(), augh.begin() + ntri);
      for (double& h : packed) h = -h;
    }
    gradient.assign(augh.begin() + ntri, augh.begin() + ntri + npar);
    return true;
  }
  double phi = f.phi;
  if (normalML) phi = normalVariance(g, f);  // the variance at its estimate
  g.npar = npar;
  const int ntri = npar * (npar + 1) / 2;
  std::vector<double> augh(static_cast<size_t>(ntri) + npar + 1, 0.0);
  gradinfo(nullptr, 0, g, npar, phi, f.MU.data(), theta.data(), augh.data(), ierr);
  if (ierr == 0 && dist == MUL && (f.link == OLOGIT || f.link == OPROBIT || f.link == OCLL) &&
      !ordinalInformation(g, npar, theta.data(), augh.data(), augh.data() + ntri))
    ierr = 1;
  // the observed information where it is at hand, positive definite and not the expected one:
  // its Newton steps settle a link that is not the canonical one to the digits of the
  // covariance matrix, where the steps of scoring converge only linearly
  if (information && ierr == 0 && dist != MUL && !canonicalLink(f)) {
    std::vector<double> observed(ntri + npar + 1, 0.0);
    gradhess(g, npar, phi, f.MU.data(), observed.data());
    for (int k = 0; k < ntri; ++k) observed[k] = -observed[k];
    std::vector<int> flag(npar);
    checkg(npar, ntri, observed.data(), flag.data());
    bool finite = true;
    for (int k = 0; k < ntri; ++k) finite = finite && std::isfinite(observed[k]);
    if (finite && std::find(flag.begin(), flag.end(), -1) == flag.end())
      std::copy(observed.begin(), observed.begin() + ntri, augh.begin());
  }
  if (information) packed.assign(augh.begin(), augh.begin() + ntri);
  gradient.assign(augh.begin() + ntri, augh.begin() + ntri + npar);
  return ierr == 0;
}

// The final point of the fit at its present estimates and the log-likelihood whose derivatives
// it holds (the derivatives those the report tests the point with); false where they cannot be
// formed. `known`: the log-likelihood at the present means and the final point's dispersion where
// the caller has it (NaN where not).
bool pointAt(const Glm& g, const Fit& f, engines::FinalPoint& point, double& objective, double known = NAN) {
  std::vector<double> theta, gradient, packed;
  const bool formed = derivativesAt(g, f, true, theta, gradient, packed);
  objective = std::isnan(known) ? objectiveAt(g, f) : known;
  if (!formed) return false;
  const int npar = static_cast<int>(theta.size());
  point = engines::FinalPoint{};
  for (int k = 0; k < npar; ++k) point.names.push_back(parameterName(f, k));
  point.values = theta;
  point.gradient = gradient;
  point.information.assign(static_cast<size_t>(npar) * npar, 0.0);
  for (int i = 1; i <= npar; ++i)
    for (int j = 1; j <= npar; ++j)
      point.information[static_cast<size_t>(i - 1) * npar + j - 1] = packed[sindex_ij(std::max(i, j), std::min(i, j)) - 1];
  point.printed_digit = loglikDigit(-2.0 * wholeLoglik(f));  // as the report tests it
  bool finite = std::isfinite(objective);
  for (double v : gradient) finite = finite && std::isfinite(v);
  for (double v : point.information) finite = finite && std::isfinite(v);
  return finite;
}

// The final point at the present estimates as the last test took it, so that settling starts
// from it instead of forming it again.
struct TestedPoint {
  bool formed = false;  // point and objective hold the present estimates' derivatives
  engines::FinalPoint point;
  double objective = 0.0;
};

// Whether the estimates still leave a Newton step open that the final-point test would not
// pass, or an information that is not negative definite where the last step still raised the
// likelihood (`rising`: a dispersion far from its maximum, where the likelihood is not concave in
// it): then the iterations go on. The point tested is kept in `tested`; `known` as pointAt takes it.
bool shortOfTheMaximum(const Glm& g, const Fit& f, TestedPoint& tested, double known, bool rising) {
  tested.formed = pointAt(g, f, tested.point, tested.objective, known);
  if (!tested.formed) return false;
  const engines::FinalPointPart failed = engines::test_final_point(tested.point).failed;
  return failed == engines::FinalPointPart::stationary || (failed == engines::FinalPointPart::estimable && rising);
}

// Takes a fit whose final point passed its test on to the solution (the finishing steps do not
// count against MAXITER): the steps after the first keep the information while they shrink.
// `tested` is the point at the present estimates where the last test formed it. "" when
// settled, else why not; `objective` the log-likelihood at the estimates left, as the final
// point takes it (NaN where settling did not compute it there).
std::string settleFit(const Glm& g, Fit& f, TestedPoint& tested, double& objective) {
  const bool psiApart = f.method == 1 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM);
  const bool psiInside = f.method == 2 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM);
  objective = NAN;
  engines::SettleFit fit;
  fit.point = [&](engines::FinalPoint& point, double& at, std::string& why) {
    if (pointAt(g, f, point, at)) return true;
    why = "the derivatives at the estimates are not finite";
    return false;
  };
  fit.gradient = [&](std::vector<double>& gradient, std::string& why) {
    std::vector<double> theta, packed;
    bool finite = derivativesAt(g, f, false, theta, gradient, packed);
    for (double v : gradient) finite = finite && std::isfinite(v);
    if (!finite) why = "the gradient at the estimates is not finite";
    return finite;
  };
  fit.move = [&](const std::vector<double>& values, double& at) {
    objective = NAN;
    std::copy(values.begin(), values.begin() + f.npar, f.THETAKHAT.begin());
    if (psiApart) f.PSIKHAT = f.phi = values.back();
    if (psiInside) f.phi = values.back();
    if ((psiApart || psiInside) && !(f.phi > 0.0)) return false;
    Glm moved = g;
    moved.dist = f.dist;
    moved.link = f.link;
    moved.npow = f.npow;
    moved.npar = f.npar;
    moved.thrinc = 0;
    nextmu(moved, f.THETAKHAT.data(), f.MU.data());
    at = objective = objectiveAt(g, f);
    return std::isfinite(at);
  };
  if (!tested.formed && !(tested.formed = pointAt(g, f, tested.point, tested.objective))) return "";
  if (!engines::test_final_point(tested.point).passed()) return "";
  objective = tested.objective;
  fit.start = &tested.point;
  fit.start_objective = tested.objective;
  const engines::SettleResult r = engines::settle(fit);
  return r.settled ? "" : r.reason;
}

// The derivative of the negative-binomial log-likelihood in its dispersion at the bound 0 (the
// Poisson model) at the means MU: half the weighted sum of (y - mu)^2 - y. At 0 or below the
// likelihood falls from the bound into the dispersions above it, and its maximum there is on the
// bound; above 0 the maximum is inside.
double boundScore(const Glm& g, const double* MU) {
  double s = 0.0;
  for (int i = 0; i < g.ncases; ++i) {
    const double y = g.y(i, 0), r = y - MU[i];
    s += g.w(i) * (r * r - y);
  }
  return 0.5 * s;
}

// The search of a dispersion's maximum at fixed means: Newton steps inside the bracket (lo, hi)
// of dispersions whose derivative was positive and negative, a step that leaves it (or one
// where the likelihood is not concave) replaced by the bracket's midpoint, geometric once lo is
// above the bound of 0, so that a maximum near the bound is not stepped over.
struct PsiBracket {
  double lo = 0.0, hi = INFINITY;
  double next(double psi, double first, double second) {
    if (first == 0.0) return psi;
    if (first > 0.0) lo = std::max(lo, psi);
    else hi = std::min(hi, psi);
    double t = second < 0.0 ? psi - first / second : NAN;
    if (!(t > lo && t < hi)) t = std::isinf(hi) ? 2.0 * std::max(psi, lo) : lo > 0.0 ? std::sqrt(lo * hi) : 0.5 * hi;
    return t;
  }
};

// The dispersion of largest likelihood at the means MU (NBIN, INVG, GAM) from a start above 0,
// to the relative change `converge` or maxiter steps; 0 for a negative binomial whose maximum
// is on its bound.
double psiMaximum(const Glm& g, const double* MU, double start, double converge, int maxiter) {
  if (g.dist == NBIN && !(boundScore(g, MU) > 0.0)) return 0.0;
  PsiBracket bracket;
  double psi = start > 0.0 ? start : 1.0;
  for (int k = 0; k < maxiter; ++k) {
    double D[3] = {0.0, 0.0, 0.0};
    psighess(g, MU, psi, D);
    const double next = bracket.next(psi, D[1], D[0]);
    const double change = std::fabs(next - psi) / next;
    psi = next;
    if (!(change > converge)) break;
  }
  return psi;
}

// The distributions whose likelihood may have no finite maximum (data that separate the
// categories, counts of 0).
bool divergent(int dist) { return dist == BER || dist == BIN || dist == MUL || dist == POI || dist == NBIN; }

// Why a point the final-point test passed is no solution: the likelihood rises without bound along
// the Newton step there, which the iterations took n times.
std::string divergence(const Glm& g, const Fit& f, int iter) {
  const std::string after = " after " + std::to_string(iter) + (iter == 1 ? " iteration" : " iterations");
  if (f.dist == BER)
    if (const std::string by = separatingCovariate(g, f.covariateNames); !by.empty())
      return "The estimates diverge" + after + ": the data are separated by " + by + ".";
  const std::string what = f.dist == BER || f.dist == BIN || f.dist == MUL ? " (fitted probabilities go to 0 or 1)"
                           : f.dist == POI || f.dist == NBIN           ? " (fitted means of counts go to 0)"
                                                                       : "";
  return "The estimates diverge" + after + ": the likelihood has no finite maximum" + what + ".";
}

// Why the iterations ended before the criterion was met, in the terms of what happened.
std::string stopReason(const Glm& g, const Fit& f, int iter, bool psiLimit, bool nan, const std::string& notNumber) {
  const std::string after = " after " + std::to_string(iter) + (iter == 1 ? " iteration" : " iterations");
  if (!psiLimit && f.dist == BER) {
    const std::string by = separatingCovariate(g, f.covariateNames);
    if (!by.empty()) return "The estimates diverge" + after + ": the data are separated by " + by + ".";
    // a fitted probability of exactly 0 or 1, or every case fitted all but exactly
    bool extreme = f.loglik > -1.0e-6;
    for (int i = 0; i < g.ncases && !extreme; ++i) extreme = g.w(i) > 0.0 && (f.MU[i] == 0.0 || f.MU[i] == 1.0);
    if (extreme) return "The estimates diverge" + after + ": the fitted probabilities reach 0 or 1.";
  }
  if (nan)
    return "The iterations stopped" + after + ": the convergence criterion is not a number" +
           (notNumber.empty() ? std::string(".")
                              : " (the gradient or information of " + notNumber +
                                    "): a mean left the range of the link. Try METHOD = NEWTON or FISHER, "
                                    "another link, or the covariates in other units.");
  return "The iterations reached MAXITER = " + std::to_string(f.maxiter) + " without converging.";
}

}  // namespace

namespace {

// The linear predictor of a mean under a single-response link, and the derivative of the mean
// in it there.
void linkAt(int link, int npow, double mu, double& eta, double& d) {
  int ierr = 0;
  switch (link) {
    case LOGIT: eta = std::log(mu / (1.0 - mu)); d = mu * (1.0 - mu); break;
    case CLL: eta = std::log(-std::log1p(-mu)); d = -(1.0 - mu) * std::log1p(-mu); break;
    case PROBIT: eta = normp(mu, ierr); d = std::exp(-0.5 * eta * eta) / std::sqrt(2.0 * kPi); break;
    case LOG: eta = std::log(mu); d = mu; break;
    case IDEN: eta = mu; d = 1.0; break;
    default: eta = std::pow(mu, npow); d = std::pow(mu, 1.0 - npow) / npow; break;
  }
  if (ierr != 0) eta = NAN;
}

// Start values from the means of the data, as glm starts: the weighted least-squares step of
// scoring from the means (N y + 1/2)/(N + 1) of a binomial or Bernoulli model, and from y (y +
// 0.1 for counts) under a power link or a log link without an intercept (from the start values
// of 1e-6 the means of grouped data far from 1/2, or a power or exponential of a mean far from 1,
// can leave the doubles or the range of the link at the first step). False where the step cannot
// be formed.
bool dataStart(const Glm& g, int npar, double phi, bool intercept, std::vector<double>& theta) {
  const bool binomial = (g.dist == BIN || (g.dist == BER && g.ncat == 2)) &&
                        (g.link == LOGIT || g.link == CLL || g.link == PROBIT || g.link == LOG || g.link == IDEN ||
                         (g.link == PWR && g.npow != 0));
  const bool single = g.dist != MUL && g.dist != BER;
  const bool power = single && g.link == PWR && g.npow != 0;
  // under the log link without an intercept no start value takes the mean to the data's
  const bool log = single && g.dist != BIN && g.link == LOG && !intercept;
  if (!(binomial || power || log) || npar != g.ncov) return false;
  const int p = npar;
  std::vector<double> A(static_cast<size_t>(p) * p, 0.0), b(p, 0.0);
  // a Bernoulli case starts from one of two means, 1/4 and 3/4: their links once
  double bernoulli[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  if (g.dist == BER)
    for (int y = 0; y < 2; ++y) linkAt(g.link, g.npow, 0.25 + 0.5 * y, bernoulli[y][0], bernoulli[y][1]);
  // the weight and the working value of case i
  auto terms = [&](int i, double& w, double& z) {
    const double y = g.y(i, 0);
    double mu = y, eta = 0.0, d = 0.0, v = 1.0;
    if (g.dist == BER) {
      const int k = y != 0.0 ? 1 : 0;
      mu = 0.25 + 0.5 * k;
      v = mu * (1.0 - mu);
      eta = bernoulli[k][0];
      d = bernoulli[k][1];
    } else if (binomial) {
      const double n = g.N[i];
      mu = (n * y + 0.5) / (n + 1.0);
      v = mu * (1.0 - mu) / n;
    } else {
      if (g.dist == POI || g.dist == NBIN) mu = y + 0.1;
      switch (g.dist) {
        case POI: v = mu; break;
        case NBIN: v = mu * (1.0 + phi * mu); break;
        case GAM: v = mu * mu; break;
        case INVG: v = mu * mu * mu; break;
        default: v = 1.0; break;
      }
    }
    if (g.dist != BER) linkAt(g.link, g.npow, mu, eta, d);
    w = g.w(i) * d * d / v;
    z = eta - (g.O ? g.O[i] : 0.0);
    return std::isfinite(w) && std::isfinite(z);
  };
  auto row = [&](int i, double* x) {
    for (int k = 0; k < p; ++k) x[k] = g.x(i, k);
  };
  if (!weightedSums(g.ncases, p, row, terms, A.data(), b.data())) return false;
  // Cholesky factor in the lower triangle, then the two triangular solves
  for (int k = 0; k < p; ++k) {
    for (int l = 0; l <= k; ++l) {
      double sum = A[static_cast<size_t>(k) * p + l];
      for (int m = 0; m < l; ++m) sum -= A[static_cast<size_t>(k) * p + m] * A[static_cast<size_t>(l) * p + m];
      if (l == k) {
        if (!(sum > 1e-12 * A[static_cast<size_t>(k) * p + k]) || !(sum > 0.0)) return false;
        A[static_cast<size_t>(k) * p + k] = std::sqrt(sum);
      } else {
        A[static_cast<size_t>(k) * p + l] = sum / A[static_cast<size_t>(l) * p + l];
      }
    }
  }
  for (int k = 0; k < p; ++k) {
    for (int m = 0; m < k; ++m) b[k] -= A[static_cast<size_t>(k) * p + m] * b[m];
    b[k] /= A[static_cast<size_t>(k) * p + k];
  }
  for (int k = p - 1; k >= 0; --k) {
    for (int m = k + 1; m < p; ++m) b[k] -= A[static_cast<size_t>(m) * p + k] * b[m];
    b[k] /= A[static_cast<size_t>(k) * p + k];
  }
  for (double v : b)
    if (!std::isfinite(v)) return false;
  theta = b;
  return true;
}

// The expected information of the regression weights in the place of the observed one in
// f.AUGH (the gradient kept); a dispersion that is the last parameter keeps its own curvature
// where it is positive, else one that moves it by at most half of itself.
void scoringInformation(Glm g, Fit& f, int npar) {
  const bool psi = npar > g.ncov;
  const int p = psi ? npar - 1 : npar, ntri = npar * (npar + 1) / 2;
  const double phi = psi ? f.THETAKHAT[npar - 1] : f.phi;
  g.npar = p;
  std::vector<double> info(static_cast<size_t>(p) * (p + 1) / 2 + p + 1, 0.0);
  int ierr = 0;
  gradinfo(nullptr, 0, g, p, phi, f.MU.data(), f.THETAKHAT.data(), info.data(), ierr);
  if (ierr != 0) return;
  std::vector<double>& augh = f.AUGH;
  std::fill(augh.begin(), augh.begin() + ntri, 0.0);
  std::copy(info.begin(), info.begin() + p * (p + 1) / 2, augh.begin());
  if (psi) {
    double first = 0.0, second = 0.0;
    for (int i = 0; i < g.ncases; ++i) {
      double a = 0.0, b = 0.0;
      psiterms(g, g.y(i, 0), f.MU[i], phi, a, b);
      first += g.w(i) * a;
      second += g.w(i) * b;
    }
    const double curvature = -second > 0.0 ? -second : std::fabs(first) / (0.5 * phi);
    augh[ntri - 1] = curvature > 0.0 && std::isfinite(curvature) ? curvature : 1.0 / (phi * phi);
  }
}

}  // namespace

namespace {

// Whether the log-likelihood at the parameters theta (the dispersion at the cell's) is a number.
bool finiteAt(Glm g, const Fit& f, const std::vector<double>& theta) {
  g.thrinc = 0;
  g.npar = f.npar;
  CaseVector mu(static_cast<size_t>(g.ncases) * g.ncat, 0.0);
  nextmu(g, theta.data(), mu.data());
  const double phi = f.npar > g.ncov ? theta[f.npar - 1] : f.phi;
  return std::isfinite(clnltheta(g, g.ncat, g.Y, mu.data(), phi));
}

}  // namespace

void theta0hat(const Glm& g, Fit& f, std::vector<double>& alphapar) {
  const int n = g.ncases, neq = g.neq, npar = f.npar;
  double sum = 0.0, sum2 = 0.0;
  for (int j = 0; j < neq; ++j)
    for (int i = 0; i < n; ++i) {
      sum += g.y(i, j);
      sum2 += g.y(i, j) * g.y(i, j);
    }
  const double ybar = sum / n;
  const double s2 = (sum2 - n * ybar * ybar) / (n - 1);
  f.thrinc = 0;
  f.THETAKHAT.assign(npar, 1e-6);
  auto moment = [](double v) { return v < 0.0 ? 1e-6 : v; };
  if (f.dist == MUL && f.link != LOGIT) {
    const double q = 1.0 / g.ncat;
    for (int j = 1; j <= neq; ++j) {
      const double p = j * q;
      double t = 0.0;
      int ierr = 0;
      switch (f.link) {
        case CLL: t = std::log(-std::log(1.0 - q)); break;
        case PROBIT: t = normp(q, ierr); break;
        case OLOGIT: t = std::log(p / (1.0 - p)); break;
        case LOG: t = std::log(q); break;
        case OPROBIT: t = normp(p, ierr); break;
        case OCLL: t = std::log(-std::log(1.0 - p)); break;
        default: break;
      }
      if (ierr == 1) f.status = 1;
      f.THETAKHAT[j - 1] = t;
    }
    for (int k = neq; k < npar; ++k) f.THETAKHAT[k] = 0.0;
  }
  // the negative-binomial variance is mu + phi mu^2: the moment estimate of phi
  if (f.dist == NBIN && f.dispersion != 0) f.phi = moment((s2 - ybar) / (ybar * ybar));
  if (f.dist == NOR) f.phi = 1.0;
  if (f.dist == INVG && f.dispersion != 0) f.phi = moment(s2 / (ybar * ybar * ybar));
  if (f.dist == GAM && f.dispersion != 0) f.phi = moment(s2 / (ybar * ybar));
  if (f.method == 2 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM) && npar > g.ncov)
    f.THETAKHAT[npar - 1] = f.phi;
  if (f.intercept != 0 && f.link == LOG && f.dist != MUL) f.THETAKHAT[0] = std::log(ybar);
  if (std::vector<double> start; dataStart(g, g.ncov, f.phi, f.intercept != 0, start)) std::copy(start.begin(), start.end(), f.THETAKHAT.begin());
  // a link whose means can leave the range of the distribution (a probability outside 0 to 1, a
  // count or a gamma mean below 0) starts where the likelihood has a value: else at the
  // intercept of the data's mean, the slopes 0
  const bool bounded = f.dist == BER || f.dist == BIN ? f.link == LOG || f.link == IDEN || f.link == PWR
                                                        : f.dist != MUL && f.dist != NOR && f.link != LOG;
  if (bounded && f.intercept != 0 && !finiteAt(g, f, f.THETAKHAT)) {
    double sum = 0.0, weight = 0.0;
    for (int i = 0; i < n; ++i) {
      sum += g.w(i) * g.y(i, 0);
      weight += g.w(i);
    }
    double eta = 0.0, d = 0.0;
    linkAt(f.link, f.npow, sum / weight, eta, d);
    std::vector<double> level(npar, 0.0);
    level[0] = eta;
    if (npar > g.ncov) level[npar - 1] = f.THETAKHAT[npar - 1];  // the dispersion of Newton-Raphson
    if (std::isfinite(eta) && finiteAt(g, f, level)) f.THETAKHAT = level;
  }
  alphapar.assign(neq, 0.0);
  if (f.dist == MUL && (f.link == OPROBIT || f.link == OCLL)) {
    // the thresholds lead the vector with or without an intercept column, where the means
    // and the conversion back take them
    for (int j = 0; j < neq; ++j) alphapar[j] = f.THETAKHAT[j];
    for (int j = 1; j < neq; ++j) f.THETAKHAT[j] = std::log(alphapar[j] - alphapar[j - 1]);
    f.thrinc = 1;
  }
}

double loglikDigit(double m2l) {
  if (!std::isfinite(m2l) || std::fabs(m2l) < 1e9) return 0.5e-4;
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(m2l))) - 9.0);
}

double wholeLoglik(const Fit& f) {
  // the count models' likelihood is divided by the square of the scale
  const bool scaled = (f.dist == POI || f.dist == BIN) && f.scale != 0.0;
  return f.loglik + (scaled ? f.llconstant / (f.scale * f.scale) : f.llconstant);
}

namespace {

// One estimation: the start, the iterations (scoring or Newton-Raphson, the dispersion phase, the
// Poisson refit), the test of the point where the criterion is met, and the end (the warnings of
// a fit that stopped short, the settling of one that passed).
class Estimation {
 public:
  Estimation(engines::UnitTable& u, int unit, const Glm& g, Fit& f)
      : u(u), unit(unit), g(g), f(f), tab{u, unit, f.iterdetails != 0}, n(g.ncases) {}

  void run() {
    if (!start()) return;
    for (;;) {
      while (fisherCrit > f.converge && newtonCrit > f.converge && !atRounding && iter < f.maxiter)
        if (!iteration()) return;
      if (backToNegativeBinomial()) continue;
      if (!iterateOn()) break;
    }
    finish();
  }

 private:
  engines::UnitTable& u;
  const int unit;
  Glm g;
  Fit& f;
  Tables tab;
  const int n;
  std::vector<int> INB, INDIC;
  std::vector<double> THETA0, THETA1, D, U, V, ALPHA, L, alphapar;
  int psidone = 0;
  int psiPhases = 0;  // dispersion phases run
  bool psiLimit = false;  // the dispersion phase stopped at MAXITER
  double fisherCrit = 1.0, newtonCrit = 1.0;
  int iter = 0, dpe = 0;
  double c = 0.0;  // -2 l of the last Fisher step
  int method0 = 1;  // the Poisson refit changes these
  double phiStart = 0.0;
  std::string notNumber;  // the first parameter whose standardized gradient was no number
  // the log-likelihood of the last iteration at its means and the dispersion it was taken at
  // (NaN where the means or the model changed since)
  struct {
    double loglik = NAN, phi = NAN;
  } iterated;
  // the criterion says when to test the point; a point short of the maximum iterates on
  int reopened = 0;
  bool reverted = false;  // a Poisson refit went back to the negative binomial
  TestedPoint tested;  // the final point of the last test, at the present estimates where formed
  // the steps have reached the rounding of the point (stepsAtRounding): they end the iterations
  // as the criterion does; belowRounding where they ended some before the criterion was met
  bool atRounding = false, belowRounding = false;
  double lastStepSE = INFINITY;  // the largest step of the last iteration, in standard errors
  std::vector<double> stepHistory;  // those of the iterations since freshSteps
  std::vector<double> stepGradient;  // the gradient of the last step
  int halvings = 0;                  // of the last step
  double lastDg = NAN;               // d'Id of the last step d (I the information whose step it is)
  double lastRise = 0.0;             // of the whole log-likelihood in the last iteration

  // the criterion met, or the steps at the rounding of the point
  bool converged() const { return fisherCrit <= f.converge || newtonCrit <= f.converge || atRounding; }
  // a new stretch of iterations (the model, its parameters or the dispersion changed)
  void freshSteps() {
    atRounding = false;
    lastStepSE = INFINITY;
    stepHistory.clear();
  }

  // the dispersion is a parameter of the Newton-Raphson vector for NBIN, INVG and GAM only
  bool psiInTheta() const {
    return f.method == 2 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM) &&
           f.npar > (g.dist == MUL ? f.npar : g.ncov);
  }

  void refreshScale() {
    if ((f.dist == NOR || f.dist == INVG || f.dist == GAM) && (f.scaleCode == 3 || f.scaleCode == 4)) {
      f.phi = 1.0;
      double stat = 0.0;
      int idf = 0;
      cphi(g, f.npar, f.MU.data(), f.phi, f.scaleCode, stat, idf, f.scale);
    }
  }

  void scaleHandling() {
    double stat = 0.0;
    int idf = 0;
    const bool countDist = f.dist == POI || f.dist == BIN;
    if (f.scaleCode == 2 && countDist) {
      f.loglik /= f.scale * f.scale;
    } else if (f.scaleCode == 3 || f.scaleCode == 4) {
      if (countDist) {
        cphi(g, f.npar, f.MU.data(), f.phi, f.scaleCode, stat, idf, f.scale);
        f.loglik /= f.scale * f.scale;
      } else if (f.dist == NOR || f.dist == INVG || f.dist == GAM) {
        cphi(g, f.npar, f.MU.data(), f.phi, f.scaleCode, stat, idf, f.scale);
        f.phi = f.dist == GAM ? 1.0 / f.scale : f.scale * f.scale;
        f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
      }
    }
  }

  bool start();
  void toPoisson(int npar);
  bool iteration();
  void newtonDerivatives(int npar, int ntri);
  bool informationAndGradient(int npar, int ntri);
  bool scoringStep(int npar, int ntri);
  void halvedStep(int npar, bool& stepped, double& stepLoglik);
  void stepsAtRounding(int npar);
  double likelihoodAt(const std::vector<double>& t, bool psiLast);
  bool unbounded(const std::vector<double>& t, const std::vector<double>& d, double dg, bool psiLast);
  bool unboundedAtTheTest();
  void thresholdsFromIncrements();
  void dispersionPhase();
  bool backToNegativeBinomial();
  bool iterateOn();
  void finish();
};

// The work arrays, the start values and the likelihood at them (iteration 0); false where the
// model has no parameter (the factorisation's message).
bool Estimation::start() {
  f.ntri = f.npar * (f.npar + 1) / 2;
  g.npar = f.npar;
  g.dist = f.dist;
  g.link = f.link;
  g.npow = f.npow;
  const int N = f.npar + 1;
  INB.assign(N, 0);
  INDIC.assign(N, 0);
  THETA0.assign(N, -INFINITY);
  THETA1.assign(N, 0.0);
  D.assign(N, 0.0);
  U.assign(static_cast<size_t>(f.npar) * f.npar, 0.0);
  V.assign(static_cast<size_t>(f.npar) * f.npar, 0.0);
  ALPHA.assign(f.npar, 0.0);
  L.assign(f.ntri, 0.0);
  f.AUGH.assign(f.ntri + f.npar + 1, 0.0);
  f.MU.assign(static_cast<size_t>(n) * g.ncat, 0.0);
  // Newton-Raphson takes numeric derivatives of the multinomial models of shared slopes only
  if (f.method == 2 && g.dist == MUL && g.link != LOGIT) f.num = NumWork(g, f.npar);
  tab.first(f.method, f.dispersion != 0);
  f.poisfit = 0;
  iter = 0;
  if (f.npar < 1) {  // an information matrix of order 0: the factorisation's message
    double logdet = 0.0, rmin = 0.0;
    int nnull = 0;
    tri(&u, unit, f.AUGH.data(), 0, L.data(), logdet, nnull, rmin, f.status);
    return false;
  }
  f.llconstant = lnlconstant(g);
  g.thrinc = 0;
  theta0hat(g, f, alphapar);
  method0 = f.method;
  phiStart = f.phi;
  g.thrinc = f.thrinc;
  nextmu(g, f.THETAKHAT.data(), f.MU.data());
  refreshScale();
  f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
  tab.zero(wholeLoglik(f), f.dispersion != 0);
  return true;
}

// A negative-binomial dispersion at its bound of 0: the Poisson model, fitted by scoring with the
// regression weights of the vector.
void Estimation::toPoisson(int npar) {
  iterated = {};
  tab.close(false);  // the rule of the cleared dispersion flag
  f.dist = g.dist = POI;
  f.method = 1;
  f.phi = 1e-6;
  f.poisfit = 1;
  f.dispersion = 0;
  f.llconstant = lnlconstant(g);
  f.npar = npar;
  f.ntri = f.npar * (f.npar + 1) / 2;
  g.npar = f.npar;
  f.THETAKHAT.resize(f.npar);
  f.AUGH.assign(f.ntri + f.npar + 1, 0.0);
  iter = dpe = 0;
  fisherCrit = 1.0;
  freshSteps();
  tab.later("Iteration Details of Fisher Scoring Algorithm for Poisson (No Dispersion) Model",
            "      | Iteration  | Log Likelihood Function  | Maximum Difference | DPE |");
}

// The observed information (minus the Hessian) and the gradient of Newton-Raphson in f.AUGH: in
// closed form where the model has them (their steps shrink to the rounding of the arithmetic,
// where those of differences wander at the rounding of the differences), by differences for the
// multinomial models of shared slopes only.
void Estimation::newtonDerivatives(int npar, int ntri) {
  const bool ordinal = g.dist == MUL && (g.link == OLOGIT || g.link == OPROBIT || g.link == OCLL);
  if (g.dist == MUL && g.link == LOGIT) {
    // the canonical link: the observed information is the expected one
    gradinfo(&u, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), f.AUGH.data(), f.status);
    return;
  }
  if (!ordinal || !ordinalHessian(g, npar, f.THETAKHAT.data(), f.AUGH.data())) {
    if (g.dist == MUL) numghess(g, npar, 0, f.phi, f.THETAKHAT.data(), f.AUGH.data(), f.num);
    else if (psiInTheta()) psigradhess(g, npar, f.THETAKHAT[npar - 1], f.MU.data(), f.AUGH.data());
    else gradhess(g, npar, f.phi, f.MU.data(), f.AUGH.data());
  }
  for (int k = 0; k < ntri; ++k) f.AUGH[k] = -f.AUGH[k];
}

// The information and the gradient at the present estimates in f.AUGH (the Fisher criterion with
// them); false where they overflowed (the stop is said).
bool Estimation::informationAndGradient(int npar, int ntri) {
  if (f.method == 1) {
    gradinfo(&u, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), f.AUGH.data(), f.status);
    c = -2.0 * f.loglik;
    // the residual cosine; |c| keeps it a number when the likelihood is positive, and the
    // two roots keep the product of two large numbers from overflowing
    double crit = 0.0;
    for (int k = 1; k <= npar; ++k) {
      const double v =
          std::fabs(f.AUGH[ntri + k - 1]) / (std::sqrt(std::fabs(c)) * std::sqrt(f.AUGH[sindex_ij(k, k) - 1]));
      if (k == 1 || !(v < crit)) crit = v;
      if (std::isnan(v) && notNumber.empty()) notNumber = parameterName(f, k - 1);
    }
    fisherCrit = crit;
  } else {
    newtonDerivatives(npar, ntri);
    // where the observed information is not positive definite (far from the maximum of a
    // link that is not the canonical one) the step is one of scoring
    std::vector<int> flag(npar);
    checkg(npar, ntri, f.AUGH.data(), flag.data());
    if (std::find(flag.begin(), flag.end(), -1) != flag.end()) {
      if (g.dist == MUL) gradinfo(&u, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), f.AUGH.data(), f.status);
      else scoringInformation(g, f, npar);
    }
  }
  // a likelihood, gradient or information that overflowed gives no step and no criterion
  // (an information that is not a number ends the scoring iterations through their NaN
  // criterion; a Newton-Raphson step from a NaN Hessian would be 0)
  bool overflow = std::isinf(c);
  for (int k = 0; k < ntri + npar; ++k)
    overflow = overflow || std::isinf(f.AUGH[k]) || (f.method == 2 && std::isnan(f.AUGH[k]));
  if (overflow) {
    f.status = 1;
    noFiniteEstimates(u, unit, g, f);
    return false;
  }
  return true;
}

// The step D of the information and gradient in f.AUGH: the bounded step of stepcon, or for a
// multinomial model whose information is singular the generalized-inverse step; false where the
// estimation ends (a failed factorisation or decomposition).
bool Estimation::scoringStep(int npar, int ntri) {
  for (int i = 1; i <= npar; ++i)
    for (int j = 1; j <= npar; ++j) U[static_cast<size_t>(j - 1) * npar + i - 1] = f.AUGH[sindex_ij(i, j) - 1];
  double logdet = 0.0, rmin = 0.0;
  int nnull = 0;
  tri(&u, unit, f.AUGH.data(), npar, L.data(), logdet, nnull, rmin, f.status);
  if (f.status == 1) return false;
  stepGradient.assign(f.AUGH.begin() + ntri, f.AUGH.begin() + ntri + npar);
  if (nnull == 0 || g.dist != MUL) {
    f.AUGH[ntri + npar] = c;
    // no bound on a regression weight: its size is that of the units of its covariate
    std::fill(THETA0.begin(), THETA0.end(), -INFINITY);
    std::fill(THETA1.begin(), THETA1.end(), INFINITY);
    // a dispersion of 0 is the Poisson model for NBIN; for INVG and GAM it is no model, and a
    // step takes the dispersion down by at most half
    if (psiInTheta()) THETA0[npar - 1] = f.dist == NBIN ? 0.0 : 0.5 * f.THETAKHAT[npar - 1];
    StepCounts counts;
    stepcon(&u, unit, f.AUGH.data(), D.data(), f.THETAKHAT.data(), THETA0.data(), THETA1.data(), npar + 1, 0, counts,
            INB.data(), INDIC.data(), f.status);
  } else {
    int ierr = 0;
    svdcmp(U.data(), npar, npar, ALPHA.data(), V.data(), ierr);
    if (ierr == 1) {
      f.status = 1;
      printnote(u, unit, "The generalized inverse of the information matrix is inappropriate.",
                "Consider using a more parsimonious model for the data.");
      return false;
    }
    const int r = npar - std::abs(nnull);
    for (int k = 0; k < r; ++k) ALPHA[k] = 1.0 / ALPHA[k];
    prodadbp(V.data(), U.data(), ALPHA.data(), npar, r, f.AUGH.data());
    smpyx(f.AUGH.data(), npar, f.AUGH.data() + ntri, D.data());
  }
  // a negative-binomial dispersion whose likelihood falls from the bound of 0 into the
  // dispersions above (at these means) has its maximum on the bound: a step down goes there
  if (psiInTheta() && f.dist == NBIN && D[npar - 1] < 0.0 && !(boundScore(g, f.MU.data()) > 0.0))
    D[npar - 1] = -f.THETAKHAT[npar - 1];
  return true;
}

// A step from a point of finite likelihood is halved while it lowers the likelihood, or leads
// where it is not a number (a mean outside the range of the link, as glm halves it) or where a
// category has a negative probability (thresholds out of order); a Bernoulli model whose data are
// separated runs to the bound of its means: its own messages say so. `stepped`: the means (in
// f.MU) and likelihood of the step taken are those of a trial.
void Estimation::halvedStep(int npar, bool& stepped, double& stepLoglik) {
  stepped = false;
  stepLoglik = NAN;
  halvings = 0;
  if (!std::isfinite(f.loglik)) return;
  std::vector<double> trial(f.THETAKHAT);
  // the likelihood at the present point and dispersion, as the trials take it: the last
  // iteration's where it was taken at these means and this dispersion
  const double phi0 = psiInTheta() ? f.THETAKHAT[npar - 1] : f.phi;
  const double before = iterated.phi == phi0 ? iterated.loglik : clnltheta(g, g.ncat, g.Y, f.MU.data(), phi0);
  const double slack = 64.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(before));
  for (int h = 0; h < 60; ++h) {
    for (int k = 0; k < npar; ++k) trial[k] = f.THETAKHAT[k] + D[k];
    const double phi = psiInTheta() ? trial[npar - 1] : f.phi;
    // the trials' means take the place of the present ones, which nothing reads again
    nextmu(g, trial.data(), f.MU.data());
    bool valid = !psiInTheta() || phi >= 0.0;
    if (g.dist == MUL)
      for (double m : f.MU) valid = valid && m >= 0.0;
    const double after = valid ? clnltheta(g, g.ncat, g.Y, f.MU.data(), phi) : NAN;
    if (std::isfinite(after) && after >= before - slack) {
      stepped = true;
      stepLoglik = after;
      return;
    }
    for (int k = 0; k < npar; ++k) D[k] *= 0.5;
    ++halvings;
  }
}

// Whether the steps have reached the rounding of the point: a step of at most a millionth of a
// standard error for every parameter that moves (the inverse information of the step in f.AUGH)
// that is no shorter than half the step before it. Steps of the information shrink fast down to
// the rounding of the derivatives and then wander there: a CONVERGE below it is never met, and
// the point is tested where the steps stopped (the final point's settling takes it on).
// The steps of a fit without a finite maximum shrink in standard errors too (the information
// vanishes as the estimates run off), but not in the parameters themselves: those are told apart
// by the likelihood along the step (unbounded).
void Estimation::stepsAtRounding(int npar) {
  double largest = 0.0, dg = 0.0;
  bool moved = false, number = true;
  for (int k = 1; k <= npar; ++k) {
    const double v = f.AUGH[sindex_ij(k, k) - 1];
    if (std::isnan(D[k - 1])) number = false;
    dg += D[k - 1] * stepGradient[k - 1];
    if (!(v > 0.0) || !std::isfinite(v)) continue;
    largest = std::max(largest, std::fabs(D[k - 1]) / std::sqrt(v));
    moved = true;
  }
  // d'Id of the step taken: its full step d is I^-1 g, and each halving halves d'g
  lastDg = number ? std::ldexp(dg, -halvings) : NAN;
  // the full step of the information (halvings at the rounding of the likelihood take a step of
  // no rise down to nothing)
  const double step = number && moved ? std::ldexp(largest, halvings) : INFINITY;
  // at the rounding of the derivatives (Newton-Raphson's steps), or no longer shrinking over three
  // steps where the final-point test holds (scoring of a link that is not the canonical one, whose
  // halvings cannot tell steps apart whose rise is below the rounding of the likelihood)
  const double before3 = stepHistory.size() >= 3 ? stepHistory[stepHistory.size() - 3] : INFINITY;
  atRounding = number && moved &&
               ((step <= kRoundingSteps && step >= 0.5 * lastStepSE) || (step <= 1e-3 && step >= 0.5 * before3));
  lastStepSE = step;
  stepHistory.push_back(step);
  if (atRounding) {
    const std::vector<double> d(D.begin(), D.begin() + npar);
    atRounding = !unbounded(f.THETAKHAT, d, lastDg, psiInTheta());
  }
}

// The log-likelihood at the parameters t as the steps take it: the dispersion the last of them
// where psiLast, else that of the fit.
double Estimation::likelihoodAt(const std::vector<double>& t, bool psiLast) {
  CaseVector mu(static_cast<size_t>(n) * g.ncat, 0.0);
  nextmu(g, t.data(), mu.data());
  return clnltheta(g, g.ncat, g.Y, mu.data(), psiLast ? t.back() : f.phi);
}

// unbounded at the point of the final-point test, along its Newton step, for the models whose
// likelihood may have no finite maximum.
bool Estimation::unboundedAtTheTest() {
  if (!divergent(f.dist)) return false;
  if (!tested.formed && !(tested.formed = pointAt(g, f, tested.point, tested.objective))) return false;
  std::vector<double> step, se;
  double largest = 0.0, dg = 0.0;
  engines::final_point_newton_step(tested.point, step, se, largest);
  for (size_t k = 0; k < step.size(); ++k) dg += step[k] * tested.point.gradient[k];
  const bool psiLast = f.dispersion != 0 && f.dist == NBIN;
  return unbounded(tested.point.values, step, dg, psiLast);
}

// Whether the log-likelihood does not fall from t along the step d as it falls from a maximum
// (d'Id = dg, I the information whose step it is; d small beside a standard error): by about half a
// unit one standard error along it, by a^2/2 at a standard errors. Where it rises or stays, the
// likelihood rises without bound along the steps, which run off (no finite maximum: data a
// covariate separates, counts of 0). A move whose likelihood is not a number (a mean out of the
// doubles) is halved, while it stays long beside the step.
bool Estimation::unbounded(const std::vector<double>& t, const std::vector<double>& d, double dg, bool psiLast) {
  if (!(dg > 0.0) || !std::isfinite(dg)) return false;
  const double before = likelihoodAt(t, psiLast);
  if (!std::isfinite(before)) return false;
  const double slack = 64.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(before));
  std::vector<double> along(t);
  for (double a = 1.0; a * a > 16.0 * slack && a > 8.0 * std::sqrt(dg); a *= 0.5) {
    for (size_t k = 0; k < d.size() && k < along.size(); ++k) along[k] = t[k] + a * d[k] / std::sqrt(dg);
    if (psiLast && !(along.back() > 0.0)) continue;
    const double after = likelihoodAt(along, psiLast);
    if (std::isnan(after)) continue;
    return after >= before - 0.25 * a * a;
  }
  return false;
}

// The thresholds of the increment form converted back to the thresholds themselves.
void Estimation::thresholdsFromIncrements() {
  std::copy(f.THETAKHAT.begin(), f.THETAKHAT.begin() + g.neq, alphapar.begin());
  for (int j = 1; j < g.neq; ++j) {
    double a = alphapar[0];
    for (int l = 1; l <= j; ++l) a += std::exp(alphapar[l]);
    f.THETAKHAT[j] = a;
  }
  f.thrinc = g.thrinc = 0;
}

// One iteration of the method; false where the estimation ends at once (the stop is said).
bool Estimation::iteration() {
  const int npar = f.npar, ntri = f.ntri;
  g.npar = npar;
  const double startLoglik = wholeLoglik(f);
  if (!informationAndGradient(npar, ntri) || !scoringStep(npar, ntri)) return false;
  bool stepped = false;
  double stepLoglik = NAN;
  halvedStep(npar, stepped, stepLoglik);
  const double psiBefore = psiInTheta() ? f.THETAKHAT[npar - 1] : 0.0;
  for (int k = 0; k < npar; ++k) f.THETAKHAT[k] += D[k];
  stepsAtRounding(npar);
  ++iter;
  for (int k = 0; k < npar; ++k)
    if (f.THETAKHAT[k] == THETA0[k] && THETA0[k] == 0.0) ++dpe;
  if (f.method == 2) {
    newtonCrit = 0.0;
    // a step that is not a number is no convergence: the criterion stays NaN
    for (int k = 0; k < npar; ++k) {
      const double a = std::fabs(D[k]);
      if (std::isnan(a) || a > newtonCrit) newtonCrit = a;
    }
  }
  // the means of the step are those of its last trial (the same parameters), and so is the
  // likelihood where refreshScale keeps the dispersion the trial took
  if (!stepped) nextmu(g, f.THETAKHAT.data(), f.MU.data());
  // the dispersion of the vector, not the last value its numeric derivatives tried
  if (psiInTheta()) f.phi = f.THETAKHAT[npar - 1];
  const double trialPhi = f.phi;
  refreshScale();
  f.loglik = stepped && f.phi == trialPhi ? stepLoglik : clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
  iterated = {f.loglik, f.phi};
  scaleHandling();
  lastRise = wholeLoglik(f) - startLoglik;
  tab.step(iter, wholeLoglik(f), f.method == 1 ? fisherCrit : newtonCrit, f.dispersion != 0, dpe);

  if (psiInTheta() && f.dist == NBIN && f.THETAKHAT[npar - 1] == 0.0) {
    // the bound is the maximum only where the likelihood falls from it into the dispersions
    // above; else the step takes the dispersion of largest likelihood at these means
    const double psi = psiMaximum(g, f.MU.data(), psiBefore, f.converge, f.maxiter);
    if (psi == 0.0) {
      toPoisson(npar - 1);
      return true;
    }
    f.phi = f.THETAKHAT[npar - 1] = psi;
    f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
    iterated = {f.loglik, f.phi};
    newtonCrit = std::max(newtonCrit, std::fabs(psi - psiBefore));
    freshSteps();
  }
  if (f.thrinc == 1 && converged()) {
    thresholdsFromIncrements();
    fisherCrit = 1.0;
    // scoring goes on on the thresholds themselves; Newton-Raphson ends where it stood
    if (f.method == 1) freshSteps();
  }
  if (f.method == 1 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM) &&
      (fisherCrit <= f.converge || atRounding) && psidone == 0)
    dispersionPhase();
  return true;
}

// The separate Newton-Raphson of the dispersion of scoring, at the means of the regression
// weights; afterwards scoring goes on with the dispersion fixed (or the Poisson model where a
// negative-binomial dispersion reaches its bound).
void Estimation::dispersionPhase() {
  double AUGHPSI[3] = {0.0, 0.0, 0.0};
  tab.line(kWideRule);
  tab.later("   Iteration Details of Newton-Raphson Algorithm for Dispersion Parameter",
            "      | Iteration  | Log Likelihood Function  | Maximum Difference | DPE |");
  // the first phase of INVG and GAM starts from the moment estimate at the means; a later one
  // (after the point was found short of the maximum) from where the last one ended
  f.PSIKHAT = f.dist == NBIN || psiPhases > 0 ? f.phi : pearsonDispersion(g, f.MU.data());
  if (!(f.PSIKHAT > 0.0)) f.PSIKHAT = 1.0;
  ++psiPhases;
  f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.PSIKHAT);
  iterated = {};
  scaleHandling();
  tab.zero(wholeLoglik(f), true);
  // a negative-binomial dispersion goes to its bound of 0 only where the likelihood falls
  // from there into the dispersions above; else its maximum is inside, and the steps stay
  // in the bracket of dispersions of rising and falling likelihood that starts at 0
  const bool onBound = f.dist == NBIN && !(boundScore(g, f.MU.data()) > 0.0);
  PsiBracket bracket;
  int k = 0;
  double crit = 1.0;
  // the steps at the rounding of the dispersion's derivatives (as stepsAtRounding)
  bool rounding = false;
  double lastSE = INFINITY;
  while (crit > f.converge && !rounding && k < f.maxiter) {
    iter = 0;
    if (f.psiSelector == 2) npsighess(g, f.MU.data(), f.PSIKHAT, AUGHPSI);
    else psighess(g, f.MU.data(), f.PSIKHAT, AUGHPSI);
    double next = onBound ? 0.0 : bracket.next(f.PSIKHAT, AUGHPSI[1], AUGHPSI[0]);
    // halved while the likelihood worsens (or is no number)
    const double before = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.PSIKHAT);
    const double slack = 64.0 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(before));
    double after = clnltheta(g, g.ncat, g.Y, f.MU.data(), next);
    for (int h = 0; h < 60 && !onBound && !(after >= before - slack); ++h) {
      next = f.PSIKHAT + 0.5 * (next - f.PSIKHAT);
      after = clnltheta(g, g.ncat, g.Y, f.MU.data(), next);
    }
    // the change relative to the dispersion: free of the units of the response, which
    // carry the dispersion of INVG (a response in millions has one of about 1e-6)
    crit = next > 0.0 ? std::fabs(next - f.PSIKHAT) / next : 0.0;
    const double stepSE = AUGHPSI[0] < 0.0 ? std::fabs(next - f.PSIKHAT) * std::sqrt(-AUGHPSI[0]) : INFINITY;
    rounding = stepSE <= kRoundingSteps && stepSE >= 0.5 * lastSE;
    lastSE = stepSE;
    f.PSIKHAT = next;
    if (next == 0.0) ++dpe;
    ++k;
    f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.PSIKHAT);
    tab.step(k, wholeLoglik(f), crit, true, dpe);
  }
  if (!(crit <= f.converge) && !rounding) psiLimit = true;
  f.phi = f.PSIKHAT;
  fisherCrit = 1.0;
  freshSteps();
  psidone = 1;
  if (f.dist == NBIN && f.PSIKHAT == 0.0) {
    tab.close(true);
    tab.line(kDpeNote);
    toPoisson(f.npar);
    return;
  }
  tab.close(true);
  tab.line(kDpeNote);
  tab.later("      Iteration Details of Fisher Scoring Algorithm with Dispersion Estimate",
            "      | Iteration  | Log Likelihood Function  |  Residual Cosine   | DPE |");
}

// The Poisson fit is the negative binomial's maximum only where the likelihood falls from the
// bound into the dispersions above at the Poisson fit's own means too: else back to the negative
// binomial, its dispersion the one of largest likelihood at these means. True where it went back.
bool Estimation::backToNegativeBinomial() {
  if (!(f.poisfit == 1 && !reverted && !psiLimit && converged() &&
        boundScore(g, f.MU.data()) > 0.0))
    return false;
  reverted = true;
  tab.close(false);
  f.dist = g.dist = NBIN;
  f.dispersion = 1;
  f.poisfit = 0;
  f.method = method0;
  f.llconstant = lnlconstant(g);
  f.phi = f.PSIKHAT = psiMaximum(g, f.MU.data(), phiStart, f.converge, f.maxiter);
  if (f.method == 2) {
    f.THETAKHAT.push_back(f.phi);
    f.npar = static_cast<int>(f.THETAKHAT.size());
    f.ntri = f.npar * (f.npar + 1) / 2;
    g.npar = f.npar;
    f.AUGH.assign(f.ntri + f.npar + 1, 0.0);
  }
  psidone = 0;
  iter = dpe = 0;
  fisherCrit = newtonCrit = 1.0;
  freshSteps();
  iterated = {};
  f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
  tab.later(f.method == 1 ? "      Iteration Details of Fisher Scoring Algorithm with Dispersion Estimate"
                          : "            Iteration Details of Newton-Raphson Algorithm",
            f.method == 1 ? "      | Iteration  | Log Likelihood Function  |  Residual Cosine   | DPE |"
                          : "      | Iteration  | Log Likelihood Function  | Maximum Difference | DPE |");
  return true;
}

// Where the criterion is met, the point is tested: one that the test finds short of the maximum
// iterates on (true), up to MAXITER; false where the iterations end.
bool Estimation::iterateOn() {
  const bool met = !psiLimit && converged();
  belowRounding = met && !(fisherCrit <= f.converge || newtonCrit <= f.converge);
  // the dispersion phase counts its own iterations: the rounds of iterating on are bounded too
  tested.formed = false;
  // the last iteration's log-likelihood serves the final point where it is taken at the
  // final point's dispersion (a negative-binomial mean of 0 is moved by the log-likelihood)
  const double known = f.dist != NBIN && objectivePhi(g, f) == iterated.phi ? iterated.loglik : NAN;
  // a rise of the last step above half the last printed digit of -2 ln L
  const bool rising = 2.0 * lastRise > loglikDigit(-2.0 * wholeLoglik(f));
  if (!met || iter >= f.maxiter || reopened >= f.maxiter || !shortOfTheMaximum(g, f, tested, known, rising))
    return false;
  ++reopened;
  fisherCrit = newtonCrit = 1.0;
  freshSteps();
  // the dispersion of scoring is estimated in a phase of its own: that phase again
  if (f.method == 1 && f.dispersion != 0 && (f.dist == NBIN || f.dist == INVG || f.dist == GAM)) psidone = 0;
  return true;
}

// The closing lines of the tables, and the fate of the point: no finite estimates, a limit
// reached (the warning), or the settling of a point that passed its test.
void Estimation::finish() {
  tab.close(f.dispersion != 0);
  if (f.method == 1) tab.line(" Residual Cosine is the maximum absolute value of the standardized gradient vector.");
  if (f.dispersion != 0) tab.line(kDpeNote);
  // iterations that stopped before the criterion leave the thresholds of the last one, which the
  // report takes as they are
  if (f.thrinc == 1) thresholdsFromIncrements();
  bool finite = std::isfinite(f.loglik);
  for (double t : f.THETAKHAT) finite = finite && std::isfinite(t);
  if (!finite) {  // an overflow under the link: no estimates
    f.status = 1;
    noFiniteEstimates(u, unit, g, f);
  } else if (psiLimit || !converged()) {
    // MAXITER ended a table (or allowed no iteration), the criterion became no number, or the
    // estimates diverge before the criterion was met: the estimates of the last iteration follow
    // under the warning, and the run ends with status 1
    f.limit = true;
    const bool nan = f.method == 1 ? std::isnan(fisherCrit) : std::isnan(newtonCrit);
    f.limitReason = stopReason(g, f, iter, psiLimit, nan && iter < f.maxiter, notNumber);
    // MAXITER reached along a step where the likelihood rises without bound: the estimates run off
    // (steps within the final-point test's thousandth of a standard error, where the test of the
    // likelihood along them holds)
    if (f.limitReason.rfind("The iterations reached MAXITER", 0) == 0 && divergent(f.dist) && lastDg > 0.0 &&
        lastStepSE <= 1e-3 &&
        unbounded(f.THETAKHAT, std::vector<double>(D.begin(), D.begin() + f.npar), lastDg, psiInTheta()))
      f.limitReason = divergence(g, f, iter);
    printwarning(u, unit, f.limitReason, "The results below are those of the last iteration.");
  } else if (reopened > 0 && iter >= f.maxiter) {
    // iterated on to MAXITER: data that a covariate separates have no maximum to reach
    if (const std::string by = separatingCovariate(g, f.covariateNames); !by.empty()) {
      f.limit = true;
      f.limitReason = "The estimates diverge after " + std::to_string(iter) +
                      " iterations: the data are separated by " + by + ".";
      printwarning(u, unit, f.limitReason, "The results below are those of the last iteration.");
    }
  }
  if (finite && !f.limit && unboundedAtTheTest()) {
    // a point that passed its test where the likelihood rises without bound: the steps run off
    f.limit = true;
    f.limitReason = divergence(g, f, iter);
    printwarning(u, unit, f.limitReason, "The results below are those of the last iteration.");
  }
  if (finite && !f.limit && belowRounding) {
    char asked[32];
    std::snprintf(asked, sizeof asked, "%g", f.converge);
    printnote(u, unit, "CONVERGE = " + std::string(asked) + " was not reached: the steps stopped shrinking (the rounding",
              "of the arithmetic) where the final-point test holds. The point was tested there.");
  }
  if (finite && !f.limit) {
    // a point that passed its test is taken on to the solution, so that every number the report
    // prints is the solution's whatever CONVERGE asked
    double settled = NAN;  // the log-likelihood at the estimates settling left
    if (const std::string why = settleFit(g, f, tested, settled); !why.empty()) {
      f.limit = true;
      f.limitReason = "The estimation did not settle at the maximum: " + why + ".";
      printwarning(u, unit, f.limitReason, "The results below are those of the last iteration.");
    }
    if (psiInTheta()) f.phi = f.THETAKHAT[f.npar - 1];
    refreshScale();
    // settling's own log-likelihood where it is taken at this dispersion (a negative-binomial
    // mean of 0 is moved by the log-likelihood itself)
    if (std::isfinite(settled) && f.dist != NBIN && g.thrinc == 0 && objectivePhi(g, f) == f.phi)
      f.loglik = settled;
    else
      f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), f.phi);
    scaleHandling();
  }
}

}  // namespace

void gzlmest(engines::UnitTable& u, int unit, Glm g, Fit& f) { Estimation(u, unit, g, f).run(); }

}  // namespace designfit
