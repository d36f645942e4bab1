/*
 * Works through the stored regression lines of a problem and prints the equations they define.
 * regr reads each line, parseRegressionLine sorts its variables, and the kind selects regrsub for
 * linear equations or limitedDependent for probit, logit and censored ones. conditionalStep is a
 * separate entry that regresses the free variables on the fixed ones and builds conditional
 * correlations from the results. They share MomentWork, whose matrix and moments the ordinal,
 * censored and residual steps overwrite, so earlier lines can change what later ones see. Variable
 * numbers are 1-based, the columns of case rows 0-based.
 */
#include "regression/regr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "driver/files.h"
#include "driver/messages.h"
#include "language/names.h"
#include "language/text.h"
#include "moments/driver.h"
#include "moments/resample.h"
#include "numeric/numeric.h"
#include "shared/characters.h"
#include "shared/packed.h"
#include "print/equations.h"
#include "print/pmsl.h"
#include "regression/censored.h"
#include "shared/cp437.h"
#include "regression/conditional.h"
#include "regression/ordinal_fit.h"
#include "shared/equations.h"
#include "shared/fortran_format.h"
#include "shared/regression.h"

namespace galvir {

namespace {

constexpr int kScratch = 80;
constexpr int kSlopeDigits = 4;  // significant digits of the printed probit and logit slopes
// The kind codes of the line records. PR, LR and CR must stay consecutive, since limitedDependent
// takes kind - kPR as the link: 0 probit, 1 logit, 2 censored.
constexpr int kRG = 17, kPR = 36, kLR = 37, kCR = 38;

std::string kindName(int kind) {
  switch (kind) {
    case kPR: return "PR";
    case kLR: return "LR";
    case kCR: return "CR";
    default: return "RG";
  }
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}


// The shared equation printer with this engine's packer and report.
engines::EquationStyle equationStyle(State& st) {
  // The report callback holds a reference to st, so the style must not outlive it. The line width
  // is read once, when the style is made.
  engines::EquationStyle style;
  const int width = lineWidth(st);
  style.pck = [width](std::string& l, int& position, std::string_view text, double x, int decimals, int length) {
    return pck(l, position, text, x, decimals, length, width);
  };
  style.report = [&st](std::string_view l) { report(st, l); };
  style.r2Sign = engines::cp437Utf8(static_cast<unsigned char>(st.chrset.codes[2]));
  style.form4 = false;
  return style;
}

// The cases of the listed variables, complete in all of them: the stored cases, or those read
// again from the data files when the store could not hold them.
std::vector<std::vector<double>> completeCases(State& st, const std::vector<int>& vars) {
  // Each row follows the order of vars, so a caller that lists y first finds it in column 0.
  // Missing means an exact match with xmiss in a listed variable; a value missing elsewhere does
  // not drop the case.
  std::vector<std::vector<double>> rows;
  eachCase(st, [&](const std::vector<double>& r) {
    std::vector<double> row;
    for (int v : vars) row.push_back(r[static_cast<size_t>(v - 1)]);
    if (std::find(row.begin(), row.end(), st.para.xmiss) == row.end()) rows.push_back(std::move(row));
  });
  return rows;
}

std::string name8(const std::string& s) { return engines::fitCharacters(s, 8); }

// A titled block of technical output: the values 8 to a line, 10 wide, 5 decimals.
void technicalBlock(State& st, const char* title, const std::vector<double>& values) {
  report(st, title);
  const std::vector<engines::FItem> items(values.begin(), values.end());
  for (const std::string& l : engines::fwrite("(8F10.5)", items)) report(st, l);
}

// The FIT record of an ordinal regression: name, -2 ln L, chi-square, df and the regressors,
// five to a line.
void fitRecord(State& st, int unit, const std::string& name, double f, double l0, const std::vector<std::string>& x) {
  // f is -ln L and l0 the ln L of the null model, so the chi-square is -2 (f + l0): f = 60 and l0
  // = -69.3 give 18.6. The number of regressors serves as the degrees of freedom.
  std::string line = engines::fwrite("(1X,A8,2F12.3,I5,1X)", {name8(name), 2.0 * f, -2.0 * (f + l0),
                                                              static_cast<int64_t>(x.size())})
                         .front();
  line.resize(39, ' ');
  for (size_t i = 0; i < x.size(); ++i) {
    if (i > 0 && i % 5 == 0) {
      st.units.writeLine(unit, line);
      line.assign(40, ' ');
    }
    line += ' ' + trimmed(x[i]);
  }
  st.units.writeLine(unit, line);
}

// The fixed variables' packed covariance matrix and its inverse (ier != 0: singular).
struct FixedMatrix {
  std::vector<double> sxx, inverse;
  int ier = 0;
};
// Packs the lower triangle in the order of x, so element (a, b) belongs to x[a] and x[b], not to
// variables a and b. The inversion works in place on a copy because sxx itself is needed later.
// Without fixed variables both stay empty and ier is 0.
FixedMatrix fixedMatrix(const MomentWork& mw, const std::vector<int>& x) {
  FixedMatrix m;
  const int f = static_cast<int>(x.size());
  for (int a = 0; a < f; ++a)
    for (int b = 0; b <= a; ++b)
      m.sxx.push_back(mw.matrix[static_cast<size_t>(
          engines::idx(x[static_cast<size_t>(a)], x[static_cast<size_t>(b)]) - 1)]);
  m.inverse = m.sxx;
  std::vector<double> w(static_cast<size_t>(f));
  double det = 0.0;
  if (f > 0) ismsl(f, m.inverse.data(), m.inverse.data(), w.data(), det, 1.0e-12, m.ier);
  return m;
}

// The least-squares line of continuous y on the fixed variables x from the covariance matrix.
ResidualVariable leastSquaresLine(State& st, const MomentWork& mw, int y, const std::vector<int>& x,
                                  const std::vector<std::string>& labels) {
  // Solves beta = Sxx^-1 sxy from the covariances alone, without reading cases. A singular Sxx
  // leaves slopes and standard errors at 0, and the residual variance is then all of syy.
  const int f = static_cast<int>(x.size());
  auto s = [&](int i, int j) { return mw.matrix[static_cast<size_t>(engines::idx(i, j) - 1)]; };
  const FixedMatrix fm = fixedMatrix(mw, x);
  auto inv = [&](int a, int b) { return fm.inverse[static_cast<size_t>(engines::idx(a + 1, b + 1) - 1)]; };
  std::vector<double> beta(static_cast<size_t>(f), 0.0), se(static_cast<size_t>(f), 0.0);
  if (fm.ier == 0)
    for (int a = 0; a < f; ++a)
      for (int b = 0; b < f; ++b) beta[static_cast<size_t>(a)] += inv(a, b) * s(x[static_cast<size_t>(b)], y);
  double q = 0.0;
  for (int a = 0; a < f; ++a)
    for (int b = 0; b < f; ++b)
      q += beta[static_cast<size_t>(a)] * s(x[static_cast<size_t>(a)], x[static_cast<size_t>(b)]) *
           beta[static_cast<size_t>(b)];
  const double syy = s(y, y);
  // q is the variance the line explains, beta' Sxx beta. Rounding, or a matrix that is not
  // positive definite, can push it above syy, hence the floor at 0. The next floors keep the
  // divisor at 1 or more and each standard error at 0.001 or more.
  const double residual = std::max(syy - q, 0.0);
  const double m = std::max(mw.n - f, 1.0);
  if (fm.ier == 0)
    for (int a = 0; a < f; ++a) se[static_cast<size_t>(a)] = std::sqrt(std::max(residual / m * inv(a, a), 1.0e-6));
  std::vector<std::string> xn;
  for (int v : x) xn.push_back(labels[static_cast<size_t>(v - 1)]);
  report(st, "");
  report(st, " Univariate Regression for " + trimmed(labels[static_cast<size_t>(y - 1)]));
  report(st, "");
  std::vector<int> index;
  for (int a = 1; a <= f; ++a) index.push_back(a);
  lprt(st, 0.0, beta, se, syy > 0.0 ? q / syy : 0.0, labels[static_cast<size_t>(y - 1)], xn, f, index, 1,
       st.numbd.np);
  // k stays 0 and tau empty, which is how conditionalStep recognises a continuous variable.
  ResidualVariable v;
  v.column = y - 1;
  v.beta = beta;
  v.sigma = std::sqrt(residual);
  return v;
}

// The estimated thresholds as one record of the threshold output file (unit 0: none).
void writeThresholds(State& st, int unit, const std::vector<double>& tau) {
  if (unit == 0) return;
  const std::vector<engines::FItem> items(tau.begin(), tau.end());
  for (const std::string& l : engines::fwrite("(10F8.3)", items)) st.units.writeLine(unit, l);
}

// or4sub: the ordered probit (link 0) or logit (link 1) regression of ordinal y on x, or the
// least-squares line of a continuous y (its standard deviation taken as 1, so slopes, residual
// variance and R-squared share the covariance matrix's scale). Returns the estimates; an ordinal
// variable's mean becomes its latent mean.
ResidualVariable or4sub(State& st, MomentWork& mw, int fitUnit, int thresholdUnit, int link, int y,
                        const std::vector<int>& x, const std::vector<std::string>& labels) {
  const int n = mw.nvar;
  // An ordinal variable's kind is minus its number of categories: -5 gives k = 5. Zero and
  // positive kinds give 0 and go to the least-squares line.
  const int k = std::max(0, -mw.kind[static_cast<size_t>(y - 1)]);
  const int f = static_cast<int>(x.size());
  if (k == 0) return leastSquaresLine(st, mw, y, x, labels);
  std::vector<int> vars{y};
  vars.insert(vars.end(), x.begin(), x.end());
  std::vector<std::vector<double>> rows = completeCases(st, vars);
  std::vector<double> cases;
  for (auto& r : rows) {
    // The fit needs category numbers 1 .. k in column 0. The regressors are centred at their means
    // in moments, so the estimated thresholds refer to a case at those means.
    r[0] = categoryOf(mw, y, r[0]);
    for (int a = 0; a < f; ++a) r[static_cast<size_t>(a + 1)] -= mw.moments[static_cast<size_t>(x[static_cast<size_t>(a)] - 1)];
    cases.insert(cases.end(), r.begin(), r.end());
  }
  OrdinalData d;
  d.link = link;
  d.k = k;
  // At most all k - 1 thresholds can be held, and they are held at the values copied from
  // mw.thresholds into theta below.
  d.fixedThresholds = std::clamp(st.lfnr.fixed, 0, k - 1);
  d.m = static_cast<int>(rows.size());
  d.rowLength = f + 1;
  // d only views cases, so the vector must neither change nor go away before the last use of d.
  // The columns in d.x are positions 1 .. f in these compact rows, not variable numbers.
  d.cases = cases;
  d.y = 0;
  for (int a = 1; a <= f; ++a) d.x.push_back(a);
  auto s = [&](int i, int j) { return mw.matrix[static_cast<size_t>(engines::idx(i, j) - 1)]; };

  // start: the thresholds of the moment pass, standardized least-squares slopes
  std::vector<double> theta;
  // Each variable owns maxcat + 1 places in mw.thresholds. The first is passed over, and the k - 1
  // thresholds used are at 1 .. k - 1 of the block.
  const size_t tb = static_cast<size_t>(y - 1) * static_cast<size_t>(mw.maxcat + 1);
  for (int c = 1; c < k; ++c) theta.push_back(mw.thresholds[tb + static_cast<size_t>(c)]);
  std::vector<double> sxx;
  for (int a = 0; a < f; ++a)
    for (int b = 0; b <= a; ++b) sxx.push_back(s(x[static_cast<size_t>(a)], x[static_cast<size_t>(b)]));
  std::vector<double> w(static_cast<size_t>(f));
  double det = 0.0;
  int ier = 0;
  if (f > 0) ismsl(f, sxx.data(), sxx.data(), w.data(), det, 1.0e-10, ier);
  // The second half of moments holds the standard deviations. Dividing by that of y puts the
  // slopes on the scale of a variable with variance 1. A singular matrix or a zero deviation does
  // not stop the fit: the slopes then just start at 0.
  const double sy = mw.moments[static_cast<size_t>(n + y - 1)];
  for (int a = 0; a < f; ++a) {
    double b = 0.0;
    if (ier == 0)
      for (int c = 0; c < f; ++c)
        b += sxx[static_cast<size_t>(engines::idx(a + 1, c + 1) - 1)] * s(x[static_cast<size_t>(c)], y);
    theta.push_back(sy > 0.0 ? b / sy : 0.0);
  }

  std::vector<std::string> trace;
  const OrdinalFit fit = fitOrdinal(d, theta, st.tech.pt != 0 ? &trace : nullptr);
  for (const std::string& l : trace) report(st, l);
  if (st.tech.pt != 0) {
    // technical output: the minimiser's status, the estimates and the derivatives at them
    report(st, engines::fwrite("(A,I5)", {std::string(" IND = "), static_cast<int64_t>(fit.ind)}).front());
    std::vector<double> g(fit.theta.size());
    double fv = 0.0;
    fctgr1(d, fit.theta, fv, g);
    technicalBlock(st, " Parameter Estimates", fit.theta);
    technicalBlock(st, " First Derivatives", g);
  }
  const std::vector<double> tau(fit.theta.begin(), fit.theta.begin() + (k - 1));
  const std::vector<double> beta(fit.theta.begin() + (k - 1), fit.theta.end());
  const std::vector<double> se(fit.se.begin() + (k - 1), fit.se.end());
  std::vector<std::string> xn;
  for (int v : x) xn.push_back(labels[static_cast<size_t>(v - 1)]);
  if (fitUnit != 0) fitRecord(st, fitUnit, labels[static_cast<size_t>(y - 1)], fit.f, fit.l0, xn);
  if (!fit.information) {
    // The equation is still printed after this warning; its standard errors are all 0, because
    // fitOrdinal fills them only from an inverted matrix.
    scp(st, "Information Matrix is not Positive Definite");
    report(st, "");
    report(st, " W_A_R_N_I_N_G: Information Matrix is not Positive Definite");
    report(st, std::string(16, ' ') + "Standard error estimates could not be computed for equation below");
  }
  if (st.tech.pt != 0) {
    // technical output: the inverse information (packed), the standard errors and the t-values
    std::vector<double> t(fit.theta.size(), 0.0);
    for (size_t j = 0; j < t.size(); ++j)
      if (fit.se[j] > 0.0) t[j] = fit.theta[j] / fit.se[j];
    technicalBlock(st, " Estimated Covariance Matrix of Parameter Estimates", fit.covariance);
    technicalBlock(st, " Standard Errors", fit.se);
    technicalBlock(st, " T-Values", t);
  }
  double q = 0.0;
  for (int a = 0; a < f; ++a)
    for (int b = 0; b < f; ++b)
      q += beta[static_cast<size_t>(a)] * s(x[static_cast<size_t>(a)], x[static_cast<size_t>(b)]) *
           beta[static_cast<size_t>(b)];
  // The link fixes the error variance of the latent variable, so R-squared is q / (q + that
  // variance): q = 1 gives 0.5 for probit and 1 / 4.29 = 0.233 for logit.
  const double unitVariance = link == 0 ? 1.0 : std::numbers::pi * std::numbers::pi / 3.0;
  report(st, "");
  report(st, std::string(link == 0 ? " Univariate Probit Regression for " : " Univariate Logit Regression for ") +
                 trimmed(labels[static_cast<size_t>(y - 1)]));
  std::vector<int> index;
  for (int a = 1; a <= f; ++a) index.push_back(a);
  double mean = 0.0;  // sum of the fixed means times the slopes
  for (int a = 0; a < f; ++a)
    mean += mw.moments[static_cast<size_t>(x[static_cast<size_t>(a)] - 1)] * beta[static_cast<size_t>(a)];
  ResidualVariable v;
  v.column = y - 1;
  v.k = k;
  v.tau = tau;
  v.beta = beta;
  if (st.altpar.iap != 1) {
    report(st, " Standard Parameterization");
    report(st, "");
    std::vector<engines::FItem> items{std::string(" Thresholds: ")};
    for (double t : tau) items.emplace_back(t);
    for (const std::string& l : engines::fwrite("(A,10F8.3)", items)) report(st, l);
    report(st, "");
    lprt(st, 0.0, beta, se, q / (q + unitVariance), labels[static_cast<size_t>(y - 1)], xn, f, index, 1,
         st.numbd.np, kSlopeDigits);
    writeThresholds(st, thresholdUnit, tau);
    mw.moments[static_cast<size_t>(y - 1)] = mean;  // the latent mean: the slopes times the fixed means
    return v;
  }
  // the first threshold at 0, the second at 1: thresholds, slopes and intercept rescaled
  const double scale = k > 2 ? 1.0 / (tau[1] - tau[0]) : 1.0;
  const double shift = -tau[0];
  // The fit used centred regressors. Taking off the means times the slopes gives the intercept for
  // uncentred values, still to be multiplied by scale.
  const double c = shift - mean;
  std::vector<double> later, zero, slopes, ses;
  for (size_t t = 2; t < tau.size(); ++t) {
    later.push_back((tau[t] + shift) * scale);
    zero.push_back(0.0);
  }
  for (int a = 0; a < f; ++a) {
    slopes.push_back(scale * beta[static_cast<size_t>(a)]);
    ses.push_back(scale * se[static_cast<size_t>(a)]);
  }
  report(st, " Alternative Parameterization");
  lprt(st, 0.0, later, zero, 0.0, labels[static_cast<size_t>(y - 1)], xn, k > 2 ? static_cast<int>(later.size()) : -1,
       index, 0, st.numbd.np);
  // R-squared needs no rescaling, because q and the error variance would both change by the square
  // of scale.
  lprt(st, c * scale, slopes, ses, q / (q + unitVariance), labels[static_cast<size_t>(y - 1)], xn, f, index, 1,
       st.numbd.np, kSlopeDigits);
  writeThresholds(st, thresholdUnit, tau);
  mw.moments[static_cast<size_t>(y - 1)] = c * scale + mean;
  // The estimates are returned on the probit's own scale: the conditional correlations take
  // the category probabilities from them. The caller rescales by 1 / (tau_2 - tau_1).
  return v;
}

// censrg for one dependent variable: the fits without and with the covariates, the report and
// the fit records on the FIT file (fitUnit, 0 for none).
CensoredMargin censoredLine(State& st, MomentWork& mw, int y, const std::vector<int>& x,
                            const std::vector<std::string>& labels, int techUnit, int fitUnit) {
  std::vector<int> vars{y};
  vars.insert(vars.end(), x.begin(), x.end());
  std::vector<double> cases;
  for (const auto& r : completeCases(st, vars)) cases.insert(cases.end(), r.begin(), r.end());
  const auto& rec = mw.record[static_cast<size_t>(y - 1)];
  CensoredData d;
  d.cases = cases;
  d.rowLength = static_cast<int>(vars.size());
  d.y = 0;
  d.missing = st.para.xmiss;
  const double nl = std::lround(rec[kRecMinFreq]), nu = std::lround(rec[kRecMaxFreq]);
  censorBounds(d, rec[kRecMin], nl, rec[kRecMax], nu);
  const std::string name = trimmed(labels[static_cast<size_t>(y - 1)]);
  scp(st, "Computing censored regression for " + name8(name) + "   ");
  std::vector<std::string> tech;
  std::vector<std::string>* trace = techUnit != 0 ? &tech : nullptr;
  // Writes the collected lines and empties the buffer, so the trace of the second fit does not
  // repeat that of the first.
  auto flush = [&] {
    for (const std::string& l : tech) st.units.writeLine(techUnit, l);
    tech.clear();
  };
  if (trace) {
    report(st, "");
    report(st, " Computation of censored regression for " + name);
    tech = {"", " Estimating the mean and standard deviation of " + name, " This gives -lnL for model with k=0"};
  }

  // d.x is still empty, so this fit gives the mean b[0] and the standard deviation b[1] of y
  // alone. It is also the baseline for the R-squared and chi-square of the fit with covariates, so
  // it has to come first.
  const CensoredFit f0 = censoredFit(d, trace);
  if (trace) flush();
  auto num = [](const char* fmt, const std::vector<engines::FItem>& v) { return trimmed(engines::fwrite(fmt, v).front()); };
  const double n = f0.n;
  const std::string lowCount = num("(I10)", {static_cast<int64_t>(nl)});
  const std::string highCount = num("(I10)", {static_cast<int64_t>(nu)});
  const std::string lowPct = num("(F5.2)", {100.0 * nl / n});
  const std::string highPct = num("(F5.2)", {100.0 * nu / n});
  const std::string lowValue = num("(F12.3)", {d.lower});
  const std::string highValue = num("(F12.3)", {d.upper});
  const std::string count = num("(I10)", {static_cast<int64_t>(f0.n)});
  report(st, "");
  // A limit counts as censoring only when at least two cases share the extreme value; a single
  // case there is just the minimum or maximum. With 12 cases at the minimum and 1 at the maximum
  // the variable is reported as censored below.
  if (nl >= 2 && nu >= 2) {
    report(st, " Variable " + name + " is censored below and above.");
    report(st, " It has " + lowCount + " (" + lowPct + "%) values = " + lowValue + " and " + highCount + " (" +
                   highPct + "%) values = " + highValue);
  } else if (nl >= 2) {
    report(st, " Variable " + name + " is censored below");
    report(st, " It has " + lowCount + " (" + lowPct + "%) values = " + lowValue);
  } else if (nu >= 2) {
    report(st, " Variable " + name + " is censored above");
    report(st, " It has " + highCount + " (" + highPct + "%) values = " + highValue);
  } else {
    report(st, " Variable " + name + " is not censored.");
  }
  report(st, " Estimated Mean and Standard Deviation based on " + count + " complete cases.");
  if (f0.error > 0) {
    report(st, " Iterations have not converged,");
    report(st, "see technical output");
  }
  report(st, " Mean = " + num("(F12.3)", {f0.b[0]}) + " (" + num("(F12.3)", {f0.se[0]}) + ")");
  report(st, " Standard Deviation = " + num("(F12.3)", {f0.b[1]}) + " (" + num("(F12.3)", {f0.se[1]}) + ")");
  const double var0 = f0.b[1] * f0.b[1];
  // the latent mean and standard deviation replace the variable's moments
  mw.moments[static_cast<size_t>(y - 1)] = f0.b[0];
  mw.moments[static_cast<size_t>(mw.nvar + y - 1)] = f0.b[1];

  // Without covariates f1 stays the first fit. With k = 0 its b[k] is the mean and b[k + 1] the
  // standard deviation, so the code after the block serves both cases and the chi-square comes out
  // as 0.
  CensoredFit f1 = f0;
  std::vector<std::string> xn;
  for (int v : x) xn.push_back(labels[static_cast<size_t>(v - 1)]);
  if (!x.empty()) {
    for (size_t a = 1; a < vars.size(); ++a) d.x.push_back(static_cast<int>(a));
    if (trace)
      tech = {"",
              " Estimating Censored Regression Equation",
              " The first " + num("(I10)", {static_cast<int64_t>(x.size())}) + " values are regression coefficients,",
              " the next is the intercept,",
              " and the last is the error standard deviation"};
    f1 = censoredFit(d, trace);
    if (trace) flush();
    const size_t k = x.size();
    report(st, "");
    report(st, (nl >= 2 || nu >= 2) ? " Estimated Censored Regression based on " + count + " complete cases."
                                    : std::string(" Ordinary Least Squares Regression."));
    if (f1.error > 0) {
      report(st, " Iterations have not converged,");
      report(st, "see technical output");
    }
    const double sigma2 = f1.b[k + 1] * f1.b[k + 1];
    // The fit returns the slopes, the intercept and sigma in that order, while the printed
    // equation starts with the intercept. Its blank label is appended as name k + 1, so two
    // covariates give the index 3, 1, 2.
    std::vector<double> values{f1.b[k]}, ses{f1.se[k]};
    values.insert(values.end(), f1.b.begin(), f1.b.begin() + static_cast<std::ptrdiff_t>(k));
    ses.insert(ses.end(), f1.se.begin(), f1.se.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<std::string> names(xn);
    names.push_back(std::string(8, ' '));
    std::vector<int> index{static_cast<int>(k) + 1};
    for (size_t a = 1; a <= k; ++a) index.push_back(static_cast<int>(a));
    const engines::EquationStyle style = equationStyle(st);
    // R-squared compares the error variances of the two fits: 4 without and 3 with covariates
    // gives 0.25.
    engines::lprtr(style, 0.0, values, ses, var0 > 0.0 ? (var0 - sigma2) / var0 : 0.0, name, names, index, 1,
                   st.numbd.np, 1);
  }

  if (fitUnit != 0) {
    st.units.writeLine(fitUnit, "  Variable       -2lnL  Chi-square   df  Covariates");
    st.units.writeLine(fitUnit, "  --------  ----------  ----------   --  ----------");
    // Both f values are -ln L, so twice their difference is the likelihood ratio chi-square of the
    // covariates.
    std::vector<engines::FItem> items{name8(name), 2.0 * f1.f, 2.0 * (f0.f - f1.f), static_cast<int64_t>(x.size())};
    for (const std::string& v : xn) items.emplace_back(name8(v));
    for (const std::string& l : engines::fwrite("(2X,A8,2F12.3,I5,2X,10A8)", items)) st.units.writeLine(fitUnit, l);
  }

  // the values and standardized residuals of the fit, for the correlations
  CensoredMargin margin;
  margin.lower = d.lower;
  margin.upper = d.upper;
  const size_t k = x.size();
  margin.slopes.assign(f1.b.begin(), f1.b.begin() + static_cast<std::ptrdiff_t>(k));
  margin.sigma = f1.b[k + 1];
  const size_t width = vars.size();
  // One entry per complete case, in the order of the case rows. A value of 7 with a fitted mean of
  // 5 and sigma 4 gives z = 0.5; a sigma of 0 gives 0 instead of a division by zero.
  for (size_t i = 0; i * width < cases.size(); ++i) {
    const double* r = cases.data() + i * width;
    double mu = f1.b[k];
    for (size_t a = 0; a < k; ++a) mu += f1.b[a] * r[a + 1];
    margin.value.push_back(r[0]);
    margin.z.push_back(f1.b[k + 1] > 0.0 ? (r[0] - mu) / f1.b[k + 1] : 0.0);
  }
  return margin;
}

// scanreg's step for PR, LR and CR lines: the checks, then the estimator per dependent variable.
void limitedDependent(State& st, MomentWork& mw, int fitUnit, int kind, const RegressionLine& line,
                      const std::vector<std::string>& labels) {
  const int link = kind - kPR;
  const char* what = link == 0 ? "PROBIT" : link == 1 ? "LOGIT" : "Censored";
  st.iregr.link = link;
  int errors = 0;
  if (link < 2 && st.cp.groups != 0) {
    report(st, "");
    report(st, std::string(" F_A_T_A_L  E_R_R_O_R: Equal Thresholds cannot be used with ") +
                   (link == 0 ? "PROBIT" : "LOGIT") + " Regression");
    report(st, "");
    ++errors;
  }
  auto ordinal = [&](int v) { return mw.kind[static_cast<size_t>(v - 1)] < 0; };
  const std::string lead = link == 2 ? " W_A_R_N_I_N_G: Censored Regression can not be performed with "
                                     : std::string(" W_A_R_N_I_N_G: ") + what + " Regression can not be performed with ";
  // All regressors are examined before the line is given up, so each unsuitable one gets its own
  // warning.
  for (int v : line.ind)
    if (ordinal(v)) {
      report(st, "");
      report(st, lead + trimmed(labels[static_cast<size_t>(v - 1)]));
      report(st, std::string(15, ' ') + " as an independent variable, it is not continuous.");
      ++errors;
    }
  if (errors > 0 || line.dep.empty()) return;
  // For a censored line this loop only checks, and one ordinal dependent variable ends the whole
  // line before anything is estimated. Probit and logit lines pass over just the unsuitable
  // variable and go on with the rest.
  for (int y : line.dep) {
    const std::string name = trimmed(labels[static_cast<size_t>(y - 1)]);
    if (link == 2) {
      if (ordinal(y)) {
        report(st, lead + name);
        report(st, std::string(15, ' ') + " as a dependent variable, it is not continuous.");
        return;
      }
      continue;
    }
    if (!ordinal(y)) {
      report(st, std::string(" W_A_R_N_I_N_G: ") + what + " Regression can not be performed for " + name);
      report(st, std::string(15, ' ') + " as a dependent variable, it is not ordinal.");
      continue;
    }
    scp(st, (link == 0 ? "Computing probit regression for    " : "Computing logit regression for ") + name8(name));
    st.lfnr.fixed = 0;  // equal thresholds are refused on these lines
    // Threshold unit 0 means that no threshold record is written. The returned estimates are
    // dropped: what remains is the report, the FIT record and the new mean in moments.
    or4sub(st, mw, fitUnit, 0, link, y, line.ind, labels);
  }
  if (link == 2) {
    // the technical file of the fits and the correlation searches, open for the line
    struct TechFile {
      State& st;
      int unit = 0;
      ~TechFile() {
        if (unit != 0) st.units.close(unit);
      }
    } tech{st};
    if (st.tech.pt != 0) {
      tech.unit = st.units.lowestFree();
      st.units.openStaged(tech.unit, filePath(st, "CREGTO"), engines::UnitTable::Form::Text);
      st.units.writeLine(tech.unit, " TECHNICAL OUTPUT FOR CENSORED REGRESSION");
      st.units.writeLine(tech.unit, " " + std::string(40, '-'));
    }
    std::vector<CensoredMargin> margins;
    // censoredLine has just replaced the moments of y, so this collects the standard deviations
    // estimated without covariates. The residual ones are in margins.
    std::vector<double> sigma;
    for (int y : line.dep) {
      margins.push_back(censoredLine(st, mw, y, line.ind, labels, tech.unit, fitUnit));
      sigma.push_back(mw.moments[static_cast<size_t>(mw.nvar + y - 1)]);
    }
    if (line.dep.size() < 2) return;
    const size_t nd = line.dep.size();
    // Appending j = 0 .. i for each i gives the packed lower triangle that idx addresses later:
    // r11, r21, r22, r31, r32, r33 for three variables.
    std::vector<double> corr;
    std::vector<std::string> depNames;
    for (size_t i = 0; i < nd; ++i) {
      depNames.push_back(labels[static_cast<size_t>(line.dep[i] - 1)]);
      for (size_t j = 0; j <= i; ++j) {
        if (i == j) {
          corr.push_back(1.0);
          continue;
        }
        std::vector<std::string> lines;
        if (tech.unit != 0) {
          lines = {"", std::string(line.ind.empty() ? " Estimating Correlation between "
                                                    : " Estimating Residual Correlation  between Variables ") +
                           trimmed(depNames[i]) + " and " + trimmed(labels[static_cast<size_t>(line.dep[j] - 1)]),
                   "  Iter       R             F             G "};
        }
        corr.push_back(bivcr(margins[i], margins[j], tech.unit != 0 ? &lines : nullptr));
        for (const std::string& l : lines) st.units.writeLine(tech.unit, l);
      }
    }
    if (!line.ind.empty()) {
      // residual correlations; the moments become B Sxx B' + residual covariances and B Sxx
      pmsl(st, static_cast<int>(nd), corr, {}, "Residual Correlation Matrix", depNames, kPrintMatrix);
      std::vector<double> cov;
      // cov grows in the same packed order as corr, so its size before each append is the position
      // of the matching correlation.
      for (size_t i = 0; i < nd; ++i)
        for (size_t j = 0; j <= i; ++j)
          cov.push_back(margins[i].sigma * margins[j].sigma * corr[cov.size()]);
      pmsl(st, static_cast<int>(nd), cov, {}, "Residual Covariance Matrix", depNames, kPrintMatrix);
      const std::vector<int>& x = line.ind;
      auto at = [&](int i, int j) -> double& { return mw.matrix[static_cast<size_t>(engines::idx(i, j) - 1)]; };
      // The covariances of the dependent variables with the regressors as the fitted slopes imply
      // them. They are computed first because both the new covariances among the dependent
      // variables and the rows stored back use them.
      std::vector<std::vector<double>> bs(nd, std::vector<double>(x.size(), 0.0));  // B Sxx
      for (size_t i = 0; i < nd; ++i)
        for (size_t a = 0; a < x.size(); ++a)
          for (size_t b = 0; b < x.size(); ++b) bs[i][a] += margins[i].slopes[b] * at(x[b], x[a]);
      for (size_t i = 0; i < nd; ++i) {
        for (size_t j = 0; j <= i; ++j) {
          // With one regressor of variance 4, slopes 0.5 and 0.25 and a residual covariance of 0.3
          // the element becomes 0.3 + 0.5 * 4 * 0.25 = 0.8. Later lines of the problem work on
          // these values.
          double v = cov[static_cast<size_t>(engines::idx(static_cast<int>(i) + 1, static_cast<int>(j) + 1) - 1)];
          for (size_t a = 0; a < x.size(); ++a) v += bs[i][a] * margins[j].slopes[a];
          at(line.dep[i], line.dep[j]) = v;
        }
        for (size_t a = 0; a < x.size(); ++a) at(line.dep[i], x[a]) = bs[i][a];
      }
      return;
    }
    pmsl(st, static_cast<int>(nd), corr, {}, "Correlation Matrix", depNames, kPrintMatrix);
    // Without regressors the correlations are those of the variables themselves, so the standard
    // deviations turn them straight into covariances.
    for (size_t i = 0; i < nd; ++i)
      for (size_t j = 0; j <= i; ++j)
        mw.matrix[static_cast<size_t>(engines::idx(line.dep[i], line.dep[j]) - 1)] =
            sigma[i] * sigma[j] * corr[static_cast<size_t>(engines::idx(static_cast<int>(i) + 1, static_cast<int>(j) + 1) - 1)];
  }
}

}  // namespace

// Splits a line into dependent variables, regressors and the names after WITH, by the positions of
// ON (or =) and WITH. Returns 0 when the line can be used, 1 when labrng gives an error status and
// 2, after a warning, when nothing marks where the regressors begin. p and q are 1-based; 0 means
// that the separator was not found.
int parseRegressionLine(State& st, std::string text, int kind, const std::vector<std::string>& labels,
                        int constantIndex, RegressionLine& line) {
  const std::string written = kindName(kind) + " " + text;
  // the words ON and WITH in any case; the names keep theirs (labels match without regard to it)
  std::string up = text::upper(text);
  // Separators are overwritten with blanks instead of being removed, and in both strings, so a
  // position found in one stays valid in the other and the scan below meets only names.
  const auto blankOut = [&](size_t at, size_t n) {
    text.replace(at, n, std::string(n, ' '));
    up.replace(at, n, std::string(n, ' '));
  };
  const int len = static_cast<int>(text.size());
  int p = 0;
  size_t on = up.find(" ON ");
  if (on != std::string::npos) {
    blankOut(on, 4);
    p = static_cast<int>(on) + 1;
  } else if (kind == kCR) {
    // One past the last character, so each scan of the line starts before p.
    p = len + 1;  // every variable of a line without ON is a dependent one
  } else {
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
      blankOut(eq, 1);
      p = static_cast<int>(eq) + 1;
    }
  }
  if (p == 0) {
    report(st, "");
    report(st, " W_A_R_N_I_N_G: No Independent Variables defined in the equation " + trimmed(text));
    return 2;
  }
  int q = 0;
  const size_t with = up.find(" WITH ");
  if (with != std::string::npos) {
    blankOut(with, 5);
    q = static_cast<int>(with) + 1;
  }
  const int nvar = static_cast<int>(labels.size());
  int pos = 1;
  while (true) {
    // The position where a scan starts decides the list. In "Y ON X1 X2 WITH Z" p is 2 and q is
    // 11: a scan from 1 fills dep, one from 2 to 10 fills ind and one from 11 on fills inst. One
    // call can deliver a whole range k1 .. k2.
    const int s = pos;
    int k1 = 0, k2 = 0, status = 0;
    labrng(st, text, pos, len, k1, k2, nvar, labels, status, written);
    if (status < 0) break;
    if (status > 0) return 1;
    std::vector<int>* list = s < p ? &line.dep : (q != 0 && s >= q) ? &line.inst : &line.ind;
    // A constant named on its own is passed over because it is appended after the loop; one that
    // came in through a range is erased there first.
    if (constantIndex > 0 && list == &line.ind && k1 == constantIndex) continue;
    for (int k = k1; k <= k2; ++k) list->push_back(k);
  }
  if (constantIndex > 0 && !line.dep.empty()) {
    // the constant is the last regressor, once
    line.ind.erase(std::remove(line.ind.begin(), line.ind.end(), constantIndex), line.ind.end());
    line.ind.push_back(constantIndex);
  }
  return 0;
}

// cmpres: the residuals e = y - b0 - sum b_j x_j of the stored cases replace the values of
// variable res (missing when y or a regressor is missing); its statistics record gets their
// extremes and its row of the matrix their covariances with the other variables. Returns the
// residual variance.
double cmpres(State& st, MomentWork& mw, int res, int y, const std::vector<int>& x, const std::vector<double>& b,
              bool intercept) {
  Pass& p = st.pass;
  const int n = mw.nvar;
  const double xmiss = st.para.xmiss;
  // A row wider than ni carries the case weight in its last column; otherwise each case weighs 1.
  const bool weighted = p.width > st.para.ni;
  auto value = [&](const double* r, int v) { return r[v - 1]; };
  double low = 1.0e13, high = -1.0e13, lowW = 0.0, highW = 0.0, count = 0.0;
  std::vector<double> cross(static_cast<size_t>(n), 0.0);
  for (int c = 0; c < p.stored; ++c) {
    double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
    const double w = weighted ? r[p.width - 1] : 1.0;
    bool missing = value(r, y) == xmiss;
    double e = value(r, y) - (intercept ? b[0] : 0.0);
    for (size_t j = 0; j < x.size(); ++j) {
      const double v = value(r, x[j]);
      if (v == xmiss) missing = true;
      e -= b[j + (intercept ? 1 : 0)] * v;
    }
    // The missing mark goes into the store too, so later steps that read variable res leave the
    // case out.
    if (missing) {
      r[res - 1] = xmiss;
      continue;
    }
    r[res - 1] = e;
    count += 1.0;
    // The frequency is the summed weight of the cases at the extreme. A new extreme resets it
    // before the case itself is added: residuals 0.5, -1 and -1 with weight 1 end at -1 with
    // frequency 2. Ties are found by exact equality.
    if (e < low) {
      low = e;
      lowW = 0.0;
    }
    if (e == low) lowW += w;
    if (e > high) {
      high = e;
      highW = 0.0;
    }
    if (e == high) highW += w;
    // The other variables enter as deviations from their means, the residual as it is, with its
    // own mean recorded as 0 below. A value missing in variable k drops the case from the sum of k
    // only.
    for (int k = 1; k <= n; ++k) {
      const double v = k == res ? e : value(r, k);
      if (v != xmiss) cross[static_cast<size_t>(k - 1)] += w * e * (k == res ? v : v - mw.moments[static_cast<size_t>(k - 1)]);
    }
  }
  auto& rec = mw.record[static_cast<size_t>(res - 1)];
  rec[kRecMin] = low;
  rec[kRecMinFreq] = lowW;
  rec[kRecMax] = high;
  rec[kRecMaxFreq] = highW;
  // With fewer than two usable cases the matrix and moments keep their old values, although the
  // stored residuals and the extremes have already been replaced.
  if (count < 2.0) return 0.0;
  for (int k = 1; k <= n; ++k)
    mw.matrix[static_cast<size_t>(engines::idx(res, k) - 1)] = cross[static_cast<size_t>(k - 1)] / (count - 1.0);
  const double variance = cross[static_cast<size_t>(res - 1)] / (count - 1.0);
  mw.moments[static_cast<size_t>(res - 1)] = 0.0;
  mw.moments[static_cast<size_t>(n + res - 1)] = std::sqrt(variance);
  return variance;
}

void regrsub(State& st, MomentWork& mw, const RegressionLine& line, const std::vector<std::string>& labels,
             int residual) {
  const int ma = st.para.ma;
  engines::RegressionOptions opt;
  // With the kMaMM and kMaAM matrices no intercept is estimated and no degree of freedom is
  // counted for one; these two are also the matrices for which momentsToCovariances is set.
  opt.intercept = ma != kMaMM && ma != kMaAM;
  opt.momentsToCovariances = !opt.intercept;
  opt.dfOffset = opt.intercept ? 1 : 0;
  const int nvar = mw.nvar;
  // A copy, so all equations of the line use the means as they stood at its start, even though
  // cmpres sets the mean of the residual variable between them.
  std::vector<double> means(mw.moments.begin(), mw.moments.begin() + nvar);

  const engines::EquationStyle style = equationStyle(st);
  std::vector<std::string> names(labels);
  names.push_back(std::string(8, ' '));  // the intercept's label

  for (int y : line.dep) {
    const engines::RegressionResult r =
        engines::regressEquation(mw.matrix, means, mw.n, y, line.ind, line.inst, opt);
    if (r.status == engines::RegressionResult::Singular) {
      std::vector<std::string> bad;
      for (int v : r.singular) bad.push_back(labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l :
           engines::singularWarning(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:", bad))
        report(st, l);
      // Only counted here: the remaining dependent variables are still estimated, and regr turns
      // the count into a fatal stop after the last line.
      ++st.reg.failed;
      continue;
    }
    // R2 above 1 (an error variance below 0): the matrix of y and its regressors is not
    // positive definite (polychoric and polyserial elements, pairwise deletion); no equation
    if (r.rsq > 1.0 + 1.0e-10) {
      // The allowance of 1e-10 lets an exact fit pass whose R-squared exceeds 1 by rounding alone.
      std::vector<std::string> bad{labels[static_cast<size_t>(y - 1)]};
      for (int v : line.ind) bad.push_back(labels[static_cast<size_t>(v - 1)]);
      report(st, "");
      for (const std::string& l :
           engines::singularWarning(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:", bad))
        report(st, l);
      char rsq[32];
      std::snprintf(rsq, sizeof rsq, "%.3f", r.rsq);
      report(st, std::string(16, ' ') + "The matrix gives " + trimmed(labels[static_cast<size_t>(y - 1)]) +
                     " an R\xC2\xB2 of " + rsq + ", above 1 (an error variance below 0): no equation.");
      ++st.reg.failed;
      continue;
    }
    std::vector<int> index;
    // The intercept is the first element of r.b but its blank label is the last name, hence the
    // number nvar + 1 at the front.
    if (opt.intercept) index.push_back(nvar + 1);
    index.insert(index.end(), line.ind.begin(), line.ind.end());
    report(st, " ");
    engines::lprtr(style, 0.0, r.b, r.se, r.rsq, labels[static_cast<size_t>(y - 1)], names, index, 1, st.numbd.np,
                   opt.intercept ? 1 : 0);
    // cmpres rewrites only cases held in the store, so with st.pass.full set, or without a
    // residual variable, the error variance comes from the matrix. It has to run after the
    // equation is found, because it needs the coefficients r.b.
    const double errorVariance = residual > 0 && !st.pass.full
                                     ? cmpres(st, mw, residual, y, line.ind, r.b, opt.intercept)
                                     : r.errorVariance;
    engines::lprtr(style, errorVariance, {}, {}, errorVariance, labels[static_cast<size_t>(y - 1)], names, {}, 2,
                   st.numbd.np);
    if (r.noDegreesOfFreedom) report(st, " W_A_R_N_I_N_G: No degrees of freedom left for the error variance");
    // the estimates, standard errors and t-values of the equation to the YE, YS and YT files
    const std::pair<int, const std::vector<double>*> files[] = {{st.reg.iye, &r.b}, {st.reg.iys, &r.se}, {st.reg.iyt, &r.t}};
    for (const auto& [unit, values] : files) {
      if (unit == 0) continue;
      const std::vector<engines::FItem> items(values->begin(), values->end());
      for (const std::string& l : engines::fwrite("(6E13.5)", items)) st.units.writeLine(unit, l);
    }
    if (!line.inst.empty()) {
      std::vector<std::string> inst;
      for (int v : line.inst) inst.push_back(labels[static_cast<size_t>(v - 1)]);
      for (const std::string& l : engines::instvar(inst)) report(st, l);
    }
  }
}

int conditionalStep(State& st, MomentWork& mw, int fitUnit, bool acmWanted, bool avWanted) {
  // Regresses each free variable on the fixed ones, then correlates its residuals with those of
  // the free variables before it. Returns 314 when the work area would not fit and otherwise 0,
  // even when the asymptotic matrix is given up with a warning. The estimates in est stay on the
  // probit scale throughout; the alternative scale is applied to the matrix, the printed values
  // and the scores afterwards.
  const int n = mw.nvar;
  std::vector<std::string> labels(mw.names.begin(), mw.names.begin() + n);
  std::vector<int> fixed, free, all;
  // A positive kind marks a fixed variable; zero is a free continuous and a negative kind a free
  // ordinal one. The lists come out in ascending order, which the inner loop over j relies on to
  // stop at i.
  for (int i = 1; i <= n; ++i) {
    all.push_back(i);
    (mw.kind[static_cast<size_t>(i - 1)] > 0 ? fixed : free).push_back(i);
  }
  if (fitUnit != 0) {
    st.units.writeLine(fitUnit, " Variable       -2lnL  Chi-square   df  Covariates");
    st.units.writeLine(fitUnit, " --------  ----------  ----------   --  ----------");
  }
  // the complete cases: ordinal values as category numbers, the others centred
  std::vector<double> cases;
  // These cases are complete in all n variables, while or4sub uses those complete in y and the
  // fixed variables. The fixed variables are centred at the same means as in or4sub, so its
  // thresholds and slopes apply to these rows unchanged.
  std::vector<std::vector<double>> rows = completeCases(st, all);
  for (auto& r : rows) {
    for (int i = 1; i <= n; ++i) {
      double& v = r[static_cast<size_t>(i - 1)];
      v = mw.kind[static_cast<size_t>(i - 1)] < 0 ? categoryOf(mw, i, v) : v - mw.moments[static_cast<size_t>(i - 1)];
    }
    cases.insert(cases.end(), r.begin(), r.end());
  }
  FixedCases d;
  d.cases = cases;
  d.rowLength = n;
  d.m = static_cast<int>(rows.size());
  for (int v : fixed) d.x.push_back(v - 1);
  const FixedMatrix fm = fixedMatrix(mw, fixed);
  auto element = [&](int i, int j) -> double& { return mw.matrix[static_cast<size_t>(engines::idx(i, j) - 1)]; };

  std::vector<ResidualVariable> est(static_cast<size_t>(n));
  std::vector<double> rho(mw.matrix.size(), 0.0), se(mw.matrix.size(), 0.0);
  const bool alternative = st.altpar.iap == 1;
  // The regressions' work area (the minimiser's work, then one block of thresholds and slopes
  // per variable) lies between the problem's arrays and the stored cases.
  const long long nf = static_cast<long long>(fixed.size());
  const long long mc = mw.maxcat;
  // With maxcat 5 and 2 fixed variables this is 40 + 16 + 8 * 15 + 4 = 180, and each free variable
  // adds its k + 2 in the loop. A negative room means that there is no limit to test against.
  long long work = 8 * mc + 8 * nf + (mc + nf + 1) * (2 * (mc + nf) + 1) + 4;
  const long long room = st.pass.capacity < 0
                             ? -1
                             : st.pass.capacity - static_cast<long long>(st.pass.stored) * st.pass.width;
  for (int i : free) {
    const int k = std::max(0, -mw.kind[static_cast<size_t>(i - 1)]);
    work += k + nf;
    // Tested before each fit, so the equations of earlier variables may already be printed when
    // 314 is returned.
    if (room >= 0 && work > room) return 314;
    // An ordinal variable with a group number keeps all k - 1 thresholds at their starting values,
    // and only its slopes are estimated. Group 0 leaves the thresholds free.
    st.lfnr.fixed = k > 0 && mw.group[static_cast<size_t>(i - 1)] != 0 ? k - 1 : 0;
    const std::string name = trimmed(labels[static_cast<size_t>(i - 1)]);
    scp(st, "Computing probit regression for " + name8(name));
    if (st.tech.pt != 0) {
      report(st, "");
      report(st, " Computation of probit regression for " + name);
    }
    st.iregr.link = 0;
    ResidualVariable& vi = est[static_cast<size_t>(i - 1)];
    vi = or4sub(st, mw, fitUnit, st.prob.files[11], 0, i, fixed, labels);
    // the alternative parameterization's scale: the first two thresholds 1 apart
    if (alternative && vi.k > 2) mw.moments[static_cast<size_t>(n + i - 1)] = 1.0 / (vi.tau[1] - vi.tau[0]);
    for (int j : free) {
      if (j > i) break;
      const ResidualVariable& vj = est[static_cast<size_t>(j - 1)];
      // Two continuous variables keep the covariance they have in the matrix, and a continuous
      // variable keeps its own variance.
      if (vi.k == 0 && vj.k == 0) continue;
      const std::string other = trimmed(labels[static_cast<size_t>(j - 1)]);
      if (j != i) {
        scp(st, "Computing Conditional Correlation between " + name + " and " + other);
        if (st.tech.pt != 0) report(st, " Computation of Conditional Correlation between " + name + " and " + other);
      }
      std::function<void(const std::string&)> trace;
      if (st.tech.pt != 0) trace = [&st](const std::string& l) { report(st, l); };
      const ConditionalCorrelation r = mfrho(d, vi, vj, j == i, fm.sxx, trace);
      const size_t p = static_cast<size_t>(engines::idx(i, j) - 1);
      // r.element counts both residual deviations as 1, so the rho in it is exchanged below for
      // rho times both sigmas. A rho of 0.4 in an element of 0.6, with sigmas 1 and 2, gives 0.6 -
      // 0.4 + 0.8 = 1.
      rho[p] = r.rho;
      // the continuous member's residual standard deviation scales the residual covariance
      element(i, j) = r.element - r.rho + r.rho * vi.sigma * vj.sigma;
      if (r.status == 101) {
        report(st, " W_A_R_N_I_N_G: The iterations did not converge");
        report(st, std::string(16, ' ') + "The correlation may not be correct. ERROR CODE 205.");
      }
      // The last pass of the inner loop handles what belongs to variable i alone: its covariances
      // with the fixed variables become Sxx beta, the values its regression implies.
      if (j == i) {
        for (size_t a = 0; a < fixed.size(); ++a) {
          double c = 0.0;
          for (size_t b = 0; b < fixed.size(); ++b) c += fm.sxx[static_cast<size_t>(engines::idx(static_cast<int>(a) + 1, static_cast<int>(b) + 1) - 1)] * vi.beta[b];
          element(fixed[a], i) = c;
        }
      } else if (vi.k > 0 && vj.k > 0 && st.tech.xs == 0) {
        scp(st, "Computing Std. Error for Cond. Corr. of " + name + " and " + other);
        se[p] = flinfo(d, vi, vj, r.rho);
      }
    }
  }
  std::vector<int> ordinal;
  for (int i : free)
    if (est[static_cast<size_t>(i - 1)].k > 0) ordinal.push_back(i);
  // the ordinal variables' standard deviations (1 unless rescaled above)
  std::vector<double> sd(static_cast<size_t>(n), 1.0);
  for (int i : ordinal) sd[static_cast<size_t>(i - 1)] = mw.moments[static_cast<size_t>(n + i - 1)];
  // An element of two ordinal variables is met twice, once from each side, and gets one factor
  // each time. A diagonal element is met once and needs both factors there. Scales 2 and 3
  // multiply the covariance by 6 and the first variance by 4.
  if (alternative)
    for (int i : ordinal)
      for (int j = 1; j <= n; ++j) element(i, j) *= sd[static_cast<size_t>(i - 1)] * (j == i ? sd[static_cast<size_t>(i - 1)] : 1.0);
  // the conditional covariances of the ordinal variables with their standard errors
  std::vector<double> values, covariances, errors;
  std::vector<std::string> names;
  for (size_t a = 0; a < ordinal.size(); ++a) {
    names.push_back(labels[static_cast<size_t>(ordinal[a] - 1)]);
    // The labels of the ordinal variables are also stored behind the n names, so mw.names must
    // have room for them there.
    mw.names[static_cast<size_t>(n) + a] = labels[static_cast<size_t>(ordinal[a] - 1)];
    for (size_t b = 0; b <= a; ++b) {
      const size_t p = static_cast<size_t>(engines::idx(ordinal[a], ordinal[b]) - 1);
      const double scale = sd[static_cast<size_t>(ordinal[a] - 1)] * sd[static_cast<size_t>(ordinal[b] - 1)];
      values.push_back(rho[p]);
      covariances.push_back(rho[p] * scale);
      errors.push_back(se[p] * scale);
    }
  }
  pmsletv(st, static_cast<int>(ordinal.size()), covariances, errors, "Conditional Covariance Matrix", names, 0);
  if (!(acmWanted || avWanted)) return 0;

  // the asymptotic covariance matrix from the transformed cases
  scp(st, "Computing asymptotic covariance matrix");
  std::vector<ResidualVariable> scored;
  for (int i : ordinal) scored.push_back(est[static_cast<size_t>(i - 1)]);
  std::vector<double> scores;
  if (trfd(d, scored, values, mw.n, scores) != 0) {
    report(st, " W_A_R_N_I_N_G: Asymptotic Covariance Matrix could not be computed");
    return 0;
  }
  // One place per variance or covariance, and acm is itself packed over these: 3 variables give 6
  // pairs, so av has 6 elements and acm 6 * 7 / 2 = 21.
  const size_t npair = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  if (acmWanted) mw.acm.assign(npair * (npair + 1) / 2, 0.0);
  if (avWanted) mw.av.assign(npair, 0.0);
  // cmpw1: the products of the transformed cases, the ordinal scores on the alternative scale
  const std::vector<double> unit(static_cast<size_t>(n), 1.0);
  std::vector<double> s, zeta(static_cast<size_t>(n), 0.0);
  // compsw is called once per case and is handed the same acm and av each time. x is a copy of the
  // case's scores, and its ordinal values get the same scales as the matrix, so cases and matrix
  // agree.
  for (int c = 0; c < d.m; ++c) {
    std::vector<double> x(scores.begin() + static_cast<std::ptrdiff_t>(c) * n,
                          scores.begin() + static_cast<std::ptrdiff_t>(c + 1) * n);
    if (alternative)
      for (int i : ordinal) x[static_cast<size_t>(i - 1)] *= sd[static_cast<size_t>(i - 1)];
    compsw(mw, kMaCM, mw.matrix, unit, x, s, zeta, 1.0, mw.acm, mw.av, acmWanted, avWanted, mw.n);
  }
  return 0;
}

// Reads the lines from the scratch unit. Returns 1 when parsing a line fails on a name, else 0;
// equations that could not be estimated are signalled through st.fatalStop instead. A unit that is
// not connected means that there is nothing to do.
int regr(State& st, MomentWork& mw, int fitUnit) {
  const int nvar = mw.nvar;
  std::vector<std::string> labels(mw.names.begin(), mw.names.begin() + nvar);
  if (!st.units.connected(kScratch)) return 0;
  st.units.rewind(kScratch);
  bool heading = false;
  for (int l = 0; l < st.reg.nreg; ++l) {
    // Characters 1-4 of a record hold the kind, 5-8 the number of the residual variable (0 for
    // none) and the rest the text of the line. A record shorter than 8 ends the loop just as a
    // failed read does.
    std::string record;
    if (!st.units.readLine(kScratch, record) || record.size() < 8) break;
    const int kind = std::atoi(record.substr(0, 4).c_str());
    const int residual = std::atoi(record.substr(4, 4).c_str());
    std::string text = trimmed(record.substr(8));
    if (kind == kRG && !heading) {
      report(st, "");
      report(st, " Estimated Equations");
      heading = true;
    }
    RegressionLine line;
    // With the kMaAM matrix the last variable is the constant. The parser then makes it the last
    // regressor, and regrsub adds no intercept of its own.
    const int constant = st.para.ma == kMaAM ? nvar : 0;
    const int parsed = parseRegressionLine(st, text, kind, labels, constant, line);
    if (parsed == 1) {
      // a line naming an unknown variable stops the problem
      st.units.close(kScratch, true);
      return 1;
    }
    // The parser has already printed its warning for status 2; the line is passed over and the
    // following ones still run.
    if (parsed != 0) continue;
    if (kind == kRG)
      regrsub(st, mw, line, labels, residual);
    else
      limitedDependent(st, mw, fitUnit, kind, line, labels);
  }
  st.units.close(kScratch, true);
  if (st.reg.failed > 0) {
    // an equation the matrix cannot give is a problem that did not complete
    report(st, "");
    report(st, " F_A_T_A_L  E_R_R_O_R: " + std::to_string(st.reg.failed) +
                   (st.reg.failed == 1 ? " EQUATION" : " EQUATIONS") + " COULD NOT BE ESTIMATED. PROBLEM NOT COMPLETED.");
    // The count is cleared once it has been reported, so a later call does not report these
    // equations again.
    st.reg.failed = 0;
    st.fatalStop = 1;
  }
  return 0;
}

}  // namespace galvir
