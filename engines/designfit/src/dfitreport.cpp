// The results report of DesignFit.
#include "dfitreport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dfitmatrix.h"
#include "dfitprob.h"
#include "dfitutils.h"
#include "shared/final_point.h"
#include "shared/fortran_format.h"
#include "state.h"

namespace designfit {

using engines::FItem;
using engines::UnitTable;

namespace {

void lines(UnitTable& u, int unit, const std::string& format, const std::vector<FItem>& items) {
  for (const std::string& line : engines::fwrite(format, items)) u.writeLine(unit, line);
}

// A line of texts only.
void texts(UnitTable& u, int unit, const std::string& format, const std::vector<std::string>& items) {
  lines(u, unit, format, std::vector<FItem>(items.begin(), items.end()));
}

void empty(UnitTable& u, int unit, int count) {
  for (int i = 0; i < count; ++i) u.writeLine(unit, "");
}

std::string distributionName(int dist) {
  static const char* const names[] = {"Multinomial", "Bernoulli", "Poisson",          "Negative Binomial",
                                      "Binomial",    "Normal",    "Inverse Gaussian", "Gamma"};
  return padded(dist >= 1 && dist <= 8 ? names[dist - 1] : "", 40);
}

std::string linkName(int link, int power) {
  static const char* const names[] = {"Logistic (Logit)", "Complementary Log-Log", "Probit",
                                      "Cumulative Logistic (Logit)", "Log", "Identity", "Cumulative Probit",
                                      "Cumulative Complementary Log-Log"};
  if (link == PWR) {
    const std::string p = trimmed(engines::fwrite("(I15)", {int64_t{power}}).front());
    return padded("Power[" + p.substr(0, 34) + "]", 40);
  }
  return padded(link >= 1 && link <= 8 ? names[link - 1] : "", 40);
}

// Packed entry (i, j), one-based.
double& at(std::vector<double>& a, int i, int j) { return a[sindex_ij(i, j) - 1]; }

// Factor and invert the packed matrix of order n in place (zero rows for zero pivots, whose
// count goes to nnull); false when the order is below 1 or the factor fails.
bool invert(double* a, int n, int* zeroPivots = nullptr) {
  if (n < 1) return false;
  std::vector<double> l(static_cast<size_t>(n) * (n + 1) / 2);
  double logdet = 0.0, rmin = 0.0;
  int nnull = 0, ierr = 0;
  tri(nullptr, 0, a, n, l.data(), logdet, nnull, rmin, ierr);
  if (ierr != 0) return false;
  if (zeroPivots) *zeroPivots = nnull;
  insft(l.data(), n, a);
  return true;
}

// An estimate or standard error in 11 columns with at least four significant digits: four
// decimals from 0.1 up to 10000 (where the columns of F8.4 end), else the exponent form.
std::string number(double v) {
  char buf[40];
  const double a = std::fabs(v);
  if (v == 0.0 || !std::isfinite(v) || (a >= 0.1 && a < 1e4))
    std::snprintf(buf, sizeof buf, "%11.4f", v);
  else
    std::snprintf(buf, sizeof buf, "%11.4E", v);
  return buf;
}

// A statistic in `width` columns: four decimals below 1e9 in size, else the exponent form with
// ten significant digits in 20 columns, eight in 15 (four decimals of a larger value would show
// digits beyond the rounding of its sums, and from 1e15 on would not fit).
std::string statistic(double v, int width) {
  char buf[64];
  if (!std::isfinite(v) || std::fabs(v) < 1e9) std::snprintf(buf, sizeof buf, "%*.4f", width, v);
  else std::snprintf(buf, sizeof buf, "%*.*E", width, width >= 20 ? 9 : 7, v);
  return buf;
}

// The gradient and information of the log-likelihood at the estimates, for the final-point
// test (the information by rows, of order n).
struct PointDerivatives {
  int n = 0;
  std::vector<double> gradient, information;
  // from the packed information of order n and the gradient g
  void take(const double* packed, const double* g, int order) {
    n = order;
    gradient.assign(g, g + n);
    information.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        information[static_cast<size_t>(i - 1) * n + j - 1] = packed[sindex_ij(std::max(i, j), std::min(i, j)) - 1];
  }
};

}  // namespace

double gzlmoutput1(UnitTable& u, int unit, const std::string& title, const std::string& depname,
                   const std::string& response, int dist, int link, int power, int hstrata, int npsu, int ncases,
                   const double* F, const double* W) {
  double sumw = 0.0;
  for (int i = 0; i < ncases; ++i) sumw += F[i] * W[i];
  const std::string t = padded(title, 80);
  printhead(u, unit,
            t.compare(0, 2, "  ") != 0 ? t : "DesignFit Results for Dependent Variable = " + padded(trimmed(depname), 9));
  empty(u, unit, 2);
  texts(u, unit, "(T10,A)", {"Design, Data and Model Descriptions"});
  empty(u, unit, 1);
  auto design = [&](const std::string& label, const std::string& value) {
    u.writeLine(unit, " " + std::string(3, ' ') + padded(label, 25) + std::string(5, ' ') + "= " + trimmed(value));
  };
  design("Number of Strata", engines::fwrite("(I15)", {int64_t{hstrata}}).front());
  design("Number of Clusters (PSUs)", engines::fwrite("(I15)", {int64_t{npsu}}).front());
  design("Number of Observations", engines::fwrite("(I15)", {int64_t{ncases}}).front());
  design("Sum of Weights", engines::fwrite("(F15.4)", {sumw}).front());
  lines(u, unit, "(T5,A,T35,A,A)", {std::string("Sampling Distribution"), std::string("= "), distributionName(dist)});
  lines(u, unit, "(T5,A,T35,A,A)", {std::string("Link Function"), std::string("= "), linkName(link, power)});
  if (t.compare(0, 2, "  ") != 0) design("Dependent Variable", response);
  return sumw;
}

namespace {

// The report after the estimation, in the steps of its sections; the numbers one section forms
// and a later one prints are members.
class Results {
 public:
  Results(UnitTable& u, int unit, int resUnit, const Glm& g0, const std::vector<std::string>& names,
          const ReportDesign& design, Fit& f, double sumw)
      : u(u), unit(unit), resUnit(resUnit), g(g0), names(names), design(design), f(f), sumw(sumw), n(g0.ncases),
        neq(g0.neq), ncov(g0.ncov), dist(f.dist), AUGH(f.AUGH) {
    g.dist = dist;
    g.link = f.link;
    g.npow = f.npow;
    g.thrinc = 0;
    srs = design.srsdesign == 2;
    normalML = dist == NOR && f.scaleCode == 1;
    statScale = f.scaleCode == 3 || f.scaleCode == 4;
    // the dispersion is an estimated parameter of the vector for these three distributions only
    dispersionParam = f.dispersion != 0 && (dist == NBIN || dist == INVG || dist == GAM);
    npar = f.npar;
    g.npar = npar;
    const int room = npar + 1;
    // a single-response model in a design of PSUs: the scores summed per PSU as they are formed,
    // none kept per case
    psuTotals = !srs && design.sample.type != 2 && dist > MUL && dist <= GAM && !normalML && !dispersionParam;
    totals.assign(psuTotals ? design.sample.size.size() * npar : 0, 0.0);
    // the score column of the normal variance only when it is a parameter
    FDOT.assign(psuTotals ? 0 : static_cast<size_t>(n) * (normalML ? room : npar), 0.0);
    UPSHAT.assign(room * (room + 1) / 2, 0.0);
    SE.assign(room, 0.0);
    AUGH.resize(std::max<size_t>(AUGH.size(), room * (room + 1) / 2), 0.0);
  }

  void write(bool residuals, bool categorical) {
    goodnessOfFit();
    normalVariance();
    informationCriteria();
    if (!inverseInformation()) return;
    designCovariance();
    waldStatistic();
    scales();
    if (!modelBasedErrors()) return;
    waldTests();
    parameterLabels();
    finalPointTest();
    estimates();
    notes(residuals, categorical);
    matrices();
  }

 private:
  UnitTable& u;
  const int unit, resUnit;
  Glm g;
  const std::vector<std::string>& names;
  ReportDesign design;
  Fit& f;
  const double sumw;
  const int n, neq, ncov, dist;
  bool srs = false, normalML = false, statScale = false, dispersionParam = false, psuTotals = false;
  int npar = 0;
  std::vector<double> totals;
  CaseVector FDOT;
  std::vector<double> UPSHAT, SE;
  std::vector<double>& AUGH;
  int notpd = 0;
  double se2 = 0.0, seScale = 0.0;  // SE of the normal variance and of the scale
  PointDerivatives point;  // at the estimates, from the report's own evaluation of the information
  double sigma2 = 0.0;     // the normal variance of SCALE = ML
  double m2l = 0.0;        // -2 log L
  int lead = 0, k = 0, d = 0;  // Wald test: untested leading parameters, tested ones, design df
  bool testable = false;
  double W = 0.0, F = 0.0;
  int singular = 0;  // zero pivots of the covariance of the tested parameters
  bool scaleRow = false;
  std::vector<std::string> labels;

  void goodnessOfFit();
  void normalVariance();
  void informationCriteria();
  bool inverseInformation();
  bool failed();
  void designCovariance();
  void waldStatistic();
  void dispersionScale(double v);
  void scales();
  bool modelBasedErrors();
  void waldTests();
  void parameterLabels();
  void finalPointTest();
  void estimates();
  void notes(bool residuals, bool categorical);
  void matrices();
};

void Results::goodnessOfFit() {
  empty(u, unit, 2);
  texts(u, unit, "(T25,A)", {"Goodness of Fit Statistics"});
  empty(u, unit, 1);
  texts(u, unit, "(T5,A,T50,A,T65,A,T77,A)", {"Statistic", "Value", "DF", "Ratio"});
  texts(u, unit, "(T5,A,T50,A,T65,A,T77,A)", {"---------", "-----", "--", "-----"});
  auto fitRow = [&](const std::string& label, int code) {
    const double phiArg = (dist == NOR || dist == INVG || dist == GAM) && statScale ? 1.0 : f.phi;
    double stat = 0.0, scale = 0.0;
    int df = 0;
    // the deviance of the multinomial and Bernoulli models takes the fit's own log-likelihood
    // at these means (they have no dispersion or scale)
    const double known = code == 3 && (dist == MUL || dist == BER) ? f.loglik : NAN;
    cphi(g, npar, f.MU.data(), phiArg, code, stat, df, scale, known);
    if (dispersionParam && f.method == 2) ++df;
    lines(u, unit, "(T5,A,T35,A,T57,I10,T67,A)", {label, statistic(stat, 20), int64_t{df}, statistic(stat / df, 15)});
  };
  fitRow("Likelihood Ratio Chi-square", 3);
  fitRow("Pearson Chi-square", 4);
}

// The normal variance of SCALE = ML as an extra parameter, its information and scores at phi =
// sigma^2.
void Results::normalVariance() {
  if (!normalML) return;
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < neq; ++j)
      sum += (g.y(i, j) - f.MU[static_cast<size_t>(j) * n + i]) * (g.y(i, j) - f.MU[static_cast<size_t>(j) * n + i]);
    sigma2 += g.F[i] * g.W[i] * sum;
  }
  sigma2 /= sumw;
  f.phi = sigma2;
  f.scale = std::sqrt(sigma2);
  gradinfo(nullptr, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), AUGH.data(), f.status);
  point.take(AUGH.data(), AUGH.data() + npar * (npar + 1) / 2, npar);
  // the row of the variance in the information of order npar + 1 holds the cross information of
  // the weights and the variance, 0 in expectation (not the gradient, which gradinfo left there:
  // its rounding at the estimates would move every covariance with the order of the cases)
  std::fill(AUGH.begin() + npar * (npar + 1) / 2, AUGH.begin() + npar * (npar + 1) / 2 + npar, 0.0);
  const int last = sindex_ij(npar + 1, npar + 1) - 1;
  AUGH[last] = sumw / (2.0 * sigma2 * sigma2);
  if (srs) {
    se2 = std::sqrt(2.0 * sigma2 * sigma2 / sumw);
    seScale = se2 / (2.0 * f.scale);
  } else {
    invert(AUGH.data(), npar + 1);
    for (int i = 0; i < n; ++i) {
      const double r = g.y(i, 0) - f.MU[i];
      FDOT[static_cast<size_t>(npar) * n + i] = (r * r / (2.0 * sigma2 * sigma2) - 1.0 / (2.0 * sigma2)) * g.F[i] * g.W[i];
    }
  }
  f.loglik = clnltheta(g, g.ncat, g.Y, f.MU.data(), sigma2);
}

void Results::informationCriteria() {
  double sumf = 0.0;
  for (int i = 0; i < n; ++i) sumf += g.F[i];
  // the whole likelihood, so that the criteria compare with other programs' (the estimation works
  // with the terms that depend on the parameters)
  m2l = -2.0 * wholeLoglik(f);
  // the criteria count every parameter of the maximum: the regression weights and a dispersion
  // estimated beside them (whether the method carries it in its vector or in a phase of its own)
  const int counted = npar - (dispersionParam && f.method == 2 ? 1 : 0) + (dispersionParam || normalML ? 1 : 0);
  texts(u, unit, "(T5,A,T35,A)", {"-2 Log Likelihood Function", statistic(m2l, 20)});
  texts(u, unit, "(T5,A,T35,A)", {"Akaike Information Criterion", statistic(m2l + 2.0 * counted, 20)});
  texts(u, unit, "(T5,A,T35,A)", {"Schwarz Criterion", statistic(m2l + counted * std::log(sumf), 20)});
  bool weighted = false;
  for (int i = 0; i < n && !weighted; ++i) weighted = g.W[i] != 1.0;
  if (weighted) {
    empty(u, unit, 1);
    const std::string total = trimmed(engines::fwrite("(F15.4)", {sumw}).front());
    u.writeLine(unit, " Note: The statistics above are on the weighted scale: each case counts as many");
    u.writeLine(unit, "       times as its weight (Sum of Weights = " + total + ").");
  }
}

bool Results::failed() {
  f.status = 1;
  // at the point of iterations that stopped short (said above) the information tells nothing of
  // the model's identification
  if (f.limit)
    printerror(u, unit, "The information matrix at the last iteration's estimates cannot be inverted:",
               "no standard errors. The point is short of the maximum (above), where it may be.");
  else
    printerror(u, unit, "The information matrix at the estimates cannot be inverted: no standard errors.",
               "A parameter is not identified by the data: leave a covariate out or merge categories.");
  return false;
}

// The scores and the inverse information at the estimates; false where the information cannot
// be inverted (said).
bool Results::inverseInformation() {
  if (dispersionParam) {
    if (f.method == 1) {
      ++npar;
      f.npar = npar;
      f.ntri = npar * (npar + 1) / 2;
      f.THETAKHAT.resize(npar);
      f.THETAKHAT[npar - 1] = f.PSIKHAT;
      FDOT.resize(static_cast<size_t>(n) * (npar + 1));
      UPSHAT.resize((npar + 1) * (npar + 2) / 2);
      SE.resize(npar + 1);
      AUGH.resize(std::max<size_t>(AUGH.size(), (npar + 1) * (npar + 2) / 2));
    }
    // the expected information of the regression weights, as glm, glm.nb and svyglm take it,
    // and the dispersion's own curvature: their expected cross information is 0
    const int p = npar - 1;
    const double phi = f.THETAKHAT[p];
    g.npar = p;
    std::vector<double> info(static_cast<size_t>(p) * (p + 1) / 2 + p + 1, 0.0);
    int ierr = 0;
    gradscores(nullptr, unit, g, p, phi, f.MU.data(), f.THETAKHAT.data(), FDOT.data(), info.data(), ierr);
    g.npar = npar;
    std::fill(AUGH.begin(), AUGH.begin() + npar * (npar + 1) / 2, 0.0);
    std::copy(info.begin(), info.begin() + p * (p + 1) / 2, AUGH.begin());
    std::vector<double> total(info.begin() + p * (p + 1) / 2, info.begin() + p * (p + 1) / 2 + p);
    double psiScore = 0.0, psiCurvature = 0.0;
    for (int i = 0; i < n; ++i) {
      double first = 0.0, second = 0.0;
      psiterms(g, g.y(i, 0), f.MU[i], phi, first, second);
      FDOT[static_cast<size_t>(p) * n + i] = g.w(i) * first;
      psiScore += g.w(i) * first;
      psiCurvature += g.w(i) * second;
    }
    at(AUGH, npar, npar) = -psiCurvature;
    total.push_back(psiScore);
    point.take(AUGH.data(), total.data(), npar);
    if (ierr != 0 || f.status == 1 || !invert(AUGH.data(), npar)) return failed();
  } else {
    int ierr = 0;
    // the information at the estimates themselves (the scoring steps leave the inverse of the
    // iterate before the last): the expected one, by either method, as glm and svyglm take it
    if (!normalML) {
      if (psuTotals) gradtotals(g, npar, f.phi, f.MU.data(), design.sample.size, totals.data(), AUGH.data());
      else gradscores(nullptr, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), FDOT.data(), AUGH.data(), ierr);
      // a cumulative link is not the canonical one: the covariance is the inverse of the
      // observed information, which the expected information of the scoring steps is not
      if (ierr == 0 && dist == MUL && (f.link == OLOGIT || f.link == OPROBIT || f.link == OCLL) &&
          !ordinalInformation(g, npar, f.THETAKHAT.data(), AUGH.data(), AUGH.data() + npar * (npar + 1) / 2))
        ierr = 1;
      if (ierr == 0) point.take(AUGH.data(), AUGH.data() + npar * (npar + 1) / 2, npar);
      if (ierr != 0 || !invert(AUGH.data(), npar)) return failed();
    } else {
      gradient(nullptr, unit, g, npar, f.phi, f.MU.data(), f.THETAKHAT.data(), FDOT.data(), ierr);
    }
  }
  return true;
}

// The design-based covariance and standard errors.
void Results::designCovariance() {
  if (srs) return;
  const int p = normalML ? npar + 1 : npar;
  notpd = cupshat(design.sample, g.F, 1.0, FDOT.data(), AUGH.data(), n, neq, ncov, p, design.varadjust, UPSHAT.data(),
                  psuTotals ? totals.data() : nullptr);
  for (int i = 1; i <= p; ++i) {
    const double v = at(UPSHAT, i, i);
    SE[i - 1] = normalML && v < 0.0 ? -std::sqrt(-v) : std::sqrt(v);
  }
  if (normalML) {
    se2 = SE[npar];
    seScale = se2 / (2.0 * f.scale);
  }
}

// The Wald statistic of the regression weights.
void Results::waldStatistic() {
  lead = dist == MUL ? neq : (f.intercept != 0 ? 1 : 0);
  k = npar - lead - (dispersionParam ? 1 : 0);
  if (design.designtype == 3) design.npsu = n;
  d = design.npsu - design.hstrata;
  testable = design.hstrata > 1 && k > 0 && static_cast<long long>(d) * k > 0 && d - k + 1 > 0;
  if (!testable) return;
  const std::vector<double>& cov = srs ? AUGH : UPSHAT;
  std::vector<double> UPSIHAT(static_cast<size_t>(k) * (k + 1) / 2);
  for (int r = 1; r <= k; ++r)
    for (int s = 1; s <= r; ++s) UPSIHAT[sindex_ij(r, s) - 1] = cov[sindex_ij(lead + r, lead + s) - 1];
  testable = invert(UPSIHAT.data(), k, &singular);
  for (int r = 1; r <= k && testable; ++r)
    for (int s = 1; s <= k; ++s)
      W += f.THETAKHAT[lead + r - 1] * UPSIHAT[sindex_ij(r, s) - 1] * f.THETAKHAT[lead + s - 1];
  F = (static_cast<double>(d - k + 1) / (static_cast<double>(d) * k)) * W;
  testable = testable && std::isfinite(W);
}

// The scale of INVG and GAM from the estimated dispersion and its variance v.
void Results::dispersionScale(double v) {
  f.phi = f.THETAKHAT[npar - 1];
  if (dist == INVG) {
    f.scale = std::sqrt(f.phi);
    seScale = std::sqrt(v / (4.0 * f.phi));
  } else {
    f.scale = 1.0 / f.phi;
    seScale = std::sqrt(v / (f.phi * f.phi * f.phi * f.phi));
  }
}

// The scale by statistic, the scale of an estimated dispersion, and the standard errors and
// tests scaled by the dispersion.
void Results::scales() {
  if (statScale) {
    double stat = 0.0, scale = 0.0;
    int df = 0;
    if (dist == POI || dist == BIN) {
      cphi(g, npar, f.MU.data(), f.phi, f.scaleCode, stat, df, scale);
      f.scale = scale;
    } else if (dist == NOR || dist == INVG || dist == GAM) {
      cphi(g, npar, f.MU.data(), 1.0, f.scaleCode, stat, df, scale);
      f.scale = scale;
      f.phi = dist == GAM ? 1.0 / scale : scale * scale;
    }
  }
  scaleRow = dispersionParam && (dist == INVG || dist == GAM);
  if (scaleRow && !srs) dispersionScale(at(UPSHAT, npar, npar));
  if (statScale && (dist == BIN || dist == INVG || dist == GAM) && f.scale != 0.0 && f.scale != 1.0) {
    for (int i = 0; i < npar; ++i) SE[i] *= std::sqrt(f.phi);
    if (design.hstrata > 1) {
      F /= f.phi;
      W /= f.phi;
    }
  }
}

// The model-based standard errors of a simple random sample; false where the information
// cannot be inverted (said).
bool Results::modelBasedErrors() {
  if (!srs) return true;
  if (normalML && !invert(AUGH.data(), npar)) return failed();
  const bool scaled = dist == POI || dist == NBIN || dist == BIN;
  for (int i = 1; i <= npar; ++i) SE[i - 1] = std::sqrt(at(AUGH, i, i)) * (scaled ? f.scale : 1.0);
  if (scaleRow) dispersionScale(at(AUGH, npar, npar));
  return true;
}

void Results::waldTests() {
  if (design.hstrata <= 1) return;
  if (dist == POI) {
    F /= f.scale * f.scale;
    W /= f.scale * f.scale;
  }
  empty(u, unit, 1);
  if (testable) {
    double lower = 0.0, upper = 0.0, p = 0.0;
    int ierr = 0;
    fprob(k, d - k + 1, F, lower, upper, ierr);
    if (ierr == 8) {
      u.writeLine(unit, " Error in BGRAT");
      noteReason("Error in BGRAT");
      throw Stop{1};
    }
    int cerr = 0;
    chisqp(k, 0.0, W, 1.0e-6, cerr, p);
    texts(u, unit, "(T5,A,T35,A,T45,A,T55,A,T68,A)", {"Statistic", "Value", "Num. DF", "Den. DF", "P Value"});
    texts(u, unit, "(T5,A,T35,A,T45,A,T55,A,T68,A)", {"---------", "-----", "-------", "-------", "-------"});
    lines(u, unit, "(T5,A,T24,F16.4,T46,I6,T56,I6,T67,F8.6)",
          {std::string("Adjusted Wald F"), F, int64_t{k}, int64_t{d - k + 1}, upper});
    lines(u, unit, "(T5,A,T24,F16.4,T46,I6,T67,F8.6)", {std::string("Wald Chi-square"), W, int64_t{k}, 1.0 - p});
    empty(u, unit, 1);
    u.writeLine(unit, " Note: The Wald F Test and Chi-square Statistics are statistics to test the");
    u.writeLine(unit, "       null hypothesis that all the regression weights are equal to zero.");
    if (singular != 0)
      u.writeLine(unit, " The covariance matrix of the tested parameters is singular: its generalized inverse is used.");
  } else {
    u.writeLine(unit, " No Wald test is possible: no tested parameters, too few PSUs or a singular covariance matrix.");
  }
}

void Results::parameterLabels() {
  labels.assign(npar, "");
  auto covName = [&](int j) { return j < static_cast<int>(names.size()) ? trimmed(names[j]) : std::string(); };
  for (int p = 0; p < npar; ++p) {
    if (dist == MUL && f.link == LOGIT) {
      const int c = p / ncov + 1, j = p % ncov;
      std::string name = covName(j).substr(0, 12);
      if (name.size() < 12) name += " ";
      const std::string number = std::to_string(c);
      labels[p] = padded(name + number.substr(0, 12 - std::min<size_t>(12, name.size())), 12);
    } else if (dist == MUL) {
      labels[p] = padded(p < neq ? "Alpha" + std::to_string(p + 1) : covName(p - neq), 12);
    } else {
      labels[p] = padded(padded(covName(p), 9), 12);
    }
  }
  if (dispersionParam) labels[npar - 1] = padded("DISPERSN", 12);
}

// The final-point test: a point that is no solution, or a standard error that is none, is said
// before the estimates and ends the run with status 1.
void Results::finalPointTest() {
  if (point.n != npar) return;
  engines::FinalPoint fp;
  for (int p = 0; p < npar; ++p) fp.names.push_back(trimmed(labels[p]));
  fp.values.assign(f.THETAKHAT.begin(), f.THETAKHAT.begin() + npar);
  fp.gradient = point.gradient;
  fp.information = point.information;
  fp.printed_digit = loglikDigit(m2l);  // of the log-likelihood, as -2 log L is printed
  // design-based errors are 0 only in a census (every stratum sampled whole)
  bool census = !srs && !design.sample.f.empty();
  for (double fh : design.sample.f) census = census && fh >= 1.0;
  if (!census) fp.standard_errors.assign(SE.begin(), SE.begin() + npar);
  const engines::FinalPointVerdict verdict = engines::test_final_point(fp);
  if (!verdict.passed()) {
    f.finalPoint = engines::final_point_message(verdict);
    const size_t colon = f.finalPoint.find(": ");
    printwarning(u, unit, f.finalPoint.substr(0, colon + 1), f.finalPoint.substr(colon + 2));
  }
}

void Results::estimates() {
  empty(u, unit, 6);
  texts(u, unit, "(T18,A)", {"Estimated Regression Weights"});
  empty(u, unit, 1);
  texts(u, unit, "(T35,A)", {"Standard"});
  texts(u, unit, "(T5,A,T20,A,T38,A,T48,A,T58,A)", {"Parameter", "Estimate", "Error", "z Value", "P Value"});
  texts(u, unit, "(T5,A,T20,A,T35,A,T48,A,T58,A)", {"---------", "--------", "--------", "-------", "-------"});
  auto row = [&](const std::string& label, double est, double se) {
    if (se > 0.0) {
      const double z = est / se;
      // a z value too wide for the eight columns of F8.4 in the exponent form, as wide as the
      // standard error's and ending where F8.4 ends
      char zText[40];
      std::snprintf(zText, sizeof zText, "%12.4f", z);
      if (std::strlen(zText) > 12 || zText[3] != ' ') std::snprintf(zText, sizeof zText, "%12.4E", z);
      lines(u, unit, "(T5,A12,T17,A,T32,A,T43,A,T57,F8.4)",
            {padded(label, 12), number(est), number(se), std::string(zText), 2.0 * area_normal(std::fabs(z), true)});
    } else {
      lines(u, unit, "(T5,A12,T17,A,T32,A)", {padded(label, 12), number(est), number(se)});
    }
  };
  if (dist == MUL && f.link == LOGIT) {
    for (int j = 0; j < ncov; ++j)
      for (int c = 0; c < neq; ++c) row(labels[c * ncov + j], f.THETAKHAT[c * ncov + j], SE[c * ncov + j]);
  } else {
    for (int p = 0; p < npar; ++p) row(labels[p], f.THETAKHAT[p], SE[p]);
  }
  if (normalML) {
    row("DISPERSN", sigma2, se2);
    row("SCALE", f.scale, seScale);
  } else if (scaleRow) {
    row("SCALE", f.scale, seScale);
  }
  auto valueRow = [&](const std::string& label, double value) {
    lines(u, unit, "(T5,A,T17,A)", {padded(label, 12), number(value)});
  };
  if (statScale) {
    const bool three = dist == NOR || dist == INVG || dist == GAM;
    if (dist == NOR || dist == INVG) f.phi = f.scale * f.scale;
    if (dist == GAM) f.phi = 1.0 / f.scale;
    valueRow("SCALE", f.scale);
    if (three) valueRow("DISPERSN", f.phi);
    empty(u, unit, 2);
    if (f.scaleCode == 3) {
      u.writeLine(unit, " Note: The scale parameter estimate is based on the Likelihood Ratio (LR) Chi-square");
      u.writeLine(unit, "       phi = Square Root of (The LR Chi-square value/degrees of freedom)");
    } else {
      u.writeLine(unit, " Note: The scale parameter estimate is based on the Pearson Chi-square value");
      u.writeLine(unit, "       phi = Square Root of (The Pearson Chi-square value/degrees of freedom)");
    }
    if (dist == NOR || dist == INVG)
      u.writeLine(unit, "       The dispersion parameter estimate is the square of the scale parameter estimate");
    if (dist == GAM)
      u.writeLine(unit, "       The dispersion parameter estimate is the reciprocal of the scale parameter estimate");
  }
}

// The notes below the estimates and the residual export.
void Results::notes(bool residuals, bool categorical) {
  if (f.poisfit != 0) {
    empty(u, unit, 2);
    u.writeLine(unit, " Note: The dispersion parameter estimate is on its lower bound of zero");
    u.writeLine(unit, "       The results above are based on a Poisson model with no dispersion");
  }
  // without strata and clusters the standard errors come from the model, not from the design
  if (srs)
    printnote(u, unit, "No stratum or cluster variable: the standard errors are model-based",
              "(inverse information matrix), not design-based (linearization).");
  if (categorical)
    printnote(u, unit, "Categorical covariates: sum-to-zero effects; the last is minus their sum.",
              "Category j minus the last category: b_j + (b_1 + ... + b_L-1).");
  if (residuals) presiduals(u, resUnit, g, f.MU.data(), f.scale, AUGH.data());
}

// The covariance and correlation matrices.
void Results::matrices() {
  const int ntri = npar * (npar + 1) / 2;
  std::vector<double> cov(srs ? AUGH.begin() : UPSHAT.begin(), (srs ? AUGH.begin() : UPSHAT.begin()) + ntri);
  printhead(u, unit, "Estimated Asymptotic Covariance Matrix of Parameter Estimators");
  empty(u, unit, 2);
  printsymmat(u, unit, cov.data(), npar, 6, 0, labels);
  if (notpd != 0)
    printnote(u, unit, "The asymptotic covariance matrix of the parameter estimators is not positive",
              "definite. The Morel (1989) variance adjustment may resolve this problem.");
  std::vector<double> sd(npar);
  for (int i = 1; i <= npar; ++i) sd[i - 1] = std::sqrt(at(cov, i, i));
  for (int i = 1; i <= npar; ++i)
    for (int j = 1; j <= i; ++j) at(cov, i, j) /= sd[i - 1] * sd[j - 1];
  printhead(u, unit, "Estimated Asymptotic Correlation Matrix of Parameter Estimators");
  empty(u, unit, 2);
  printsymmat(u, unit, cov.data(), npar, 6, 0, labels);
}

}  // namespace

void gzlmoutput2(UnitTable& u, int unit, int resUnit, Glm g, const std::vector<std::string>& names,
                 ReportDesign design, Fit& f, double sumw, bool residuals, bool categorical) {
  Results(u, unit, resUnit, g, names, design, f, sumw).write(residuals, categorical);
}

}  // namespace designfit
