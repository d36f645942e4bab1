// Ordinal full-information factor analysis: the UBN fit of the margins, then (one or two
// factors) the POM or NOR fit of the response patterns; results on the model, BIVFITS and
// MULFITS files opened with the response patterns.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "factor/ordinal.h"
#include "factor/ubn.h"
#include "moments/patterns.h"
#include "numeric/numeric.h"
#include "shared/cpu_time.h"
#include "shared/factor_analysis.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"

namespace galvir {

namespace {

using engines::fwrite;
using engines::FItem;

int tri(int i, int j) { return i * (i + 1) / 2 + j; }

// Seconds of a stage: the difference of two readings of the run's processor clock.
class Clock {
 public:
  Clock() : start_(engines::cpuse()) {}
  double seconds() const { return engines::cpuse() - start_; }

 private:
  double start_;
};

// Data and output helpers shared by the two estimation stages. ubn fills iptr, obs and exp, and
// the later margin fit reuses iptr and obs, so ubn has to run first.
struct Run {
  State& st;
  OrdinalPatterns d;
  std::vector<std::string> labels;
  std::vector<int> iptr;
  std::vector<double> obs, exp;
  engines::MinimiserState fspor;  // shared by the starting-value and steepest-descent stages

  // Lines for unit 0 or for a unit that is not connected are dropped silently, which lets the
  // stages write without asking which files were requested.
  void put(int unit, const std::string& line) {
    if (unit != 0 && st.units.connected(unit)) st.units.writeLine(unit, line);
  }
  void put(int unit, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) put(unit, l);
  }
  void model(const std::string& line) { put(st.ioun.model, line); }
  void model(std::string_view fmt, const std::vector<FItem>& items) { put(st.ioun.model, fwrite(fmt, items)); }

  // pth / pla / psm
  std::vector<std::string> thresholdLines(const std::vector<double>& thr) const {
    std::vector<std::string> lines;
    int off = 0;
    for (int i = 0; i < d.nvar(); ++i) {
      std::vector<FItem> it = {std::string(" "), labels[i]};
      for (int a = 0; a < d.k[i] - 1; ++a) it.emplace_back(thr[off + a]);
      off += d.k[i] - 1;
      for (std::string& l : fwrite("(A,A8,10F10.5)", it)) lines.push_back(std::move(l));
    }
    return lines;
  }
  void pth(int unit, const std::vector<double>& thr) { put(unit, thresholdLines(thr)); }
  void pla(int unit, int nfac, const std::vector<double>& lam) {
    for (int i = 0; i < d.nvar(); ++i) {
      std::vector<FItem> it = {std::string(" "), labels[i]};
      for (int f = 0; f < nfac; ++f) it.emplace_back(lam[static_cast<size_t>(i) * nfac + f]);
      put(unit, fwrite("(A,A8,10F9.3)", it));
    }
  }
  // Expects a packed lower triangle with diagonal, the layout of the margin fits as well as of the
  // correlations.
  void psm(int unit, const std::vector<double>& s) {
    for (int i = 0; i < d.nvar(); ++i) {
      std::vector<FItem> it = {std::string(" "), labels[i]};
      for (int j = 0; j <= i; ++j) it.emplace_back(s[tri(i, j)]);
      put(unit, fwrite("(A,A8,20F9.3)", it));
    }
  }
  void standardized(int nfac, const std::vector<double>& thr, const std::vector<double>& lam) {
    model(" Standardized Thresholds Tau^(i)_a ");
    pth(st.ioun.model, thr);
    model(" Standardized Factor Loadings Lambda_ij ");
    pla(st.ioun.model, nfac, lam);
  }
  void unstandardized(int nfac, const std::vector<double>& thr, const std::vector<double>& lam) {
    model(" Unstandardized Thresholds Alpha^(i)_a ");
    pth(st.ioun.model, thr);
    model(" Unstandardized Factor Loadings Beta_ij ");
    pla(st.ioun.model, nfac, lam);
  }
  // Off the diagonal this is Lambda Lambda'; the diagonal is set to 1 because the underlying
  // variables are standardized, with the remainder being unique variance. Loadings 0.8 and 0.5 on
  // one factor give 0.40.
  std::vector<double> fitted(int nfac, const std::vector<double>& lam) {
    std::vector<double> r(static_cast<size_t>(d.nvar()) * (d.nvar() + 1) / 2);
    for (int i = 0; i < d.nvar(); ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int f = 0; f < nfac; ++f) s += lam[static_cast<size_t>(i) * nfac + f] * lam[static_cast<size_t>(j) * nfac + f];
        r[tri(i, j)] = i == j ? 1.0 : s;
      }
    return r;
  }
  // BIVFITS table and the per-margin fits on the model file
  // when: the text after " Univariate and Bivariate LR-Fits"; gap: the blanks before "=" of
  // the totals
  void marginFits(const std::string& bivTitle, const std::string& when, bool blankAround,
                  const std::string& gap = " ") {
    // Floors the fitted cells in place, since fit divides by them and takes logarithms. obs has
    // had the same floor since ubn.
    for (double& e : exp) e = std::max(e, 1.0e-12);
    if (blankAround) put(st.ioun.bivfits, "");
    put(st.ioun.bivfits, bivTitle);
    if (blankAround) put(st.ioun.bivfits, "");
    std::vector<std::string> table;
    const FitTotals t = fit(d.n, d.k, obs, exp, &table);
    put(st.ioun.bivfits, table);
    model("(/2A)", {std::string(" Univariate and Bivariate LR-Fits"), when});
    psm(st.ioun.model, t.lr);
    model("(/2A,F12.3)", {std::string(" Total Univariate and Bivariate"), " LR-Fit" + gap + "= ", t.lrTotal});
    model("(/2A)", {std::string(" Univariate and Bivariate GF-Fits"), when});
    psm(st.ioun.model, t.gf);
    model("(/2A,F12.3)", {std::string(" Total Univariate and Bivariate"), " GF-Fit" + gap + "= ", t.gfTotal});
  }

  int ubn(int& nfac, std::vector<double>& thr, std::vector<double>& lam);
  void norpom(int nfac, std::vector<double>& thr, std::vector<double>& lam, double splnp);
};

// Fits thresholds and loadings to the one-way and two-way tables only. An nfac of 0 on entry is
// replaced by the number chosen here, and thr and lam come back on the standardized scale.
int Run::ubn(int& nfac, std::vector<double>& thr, std::vector<double>& lam) {
  const int nvar = d.nvar();
  iptr = ipoint(d.k);
  const std::vector<int32_t> cnt = marginCounts(d, iptr);
  const int nc = static_cast<int>(cnt.size());
  model("(/2A,I6)", {std::string(" Number of First and Second Order "), std::string("Frequencies "), int64_t{nc}});
  const auto zeros = std::count(cnt.begin(), cnt.end(), 0);
  model("(/2A,I10)", {std::string(" Number of Zero Cells "), std::string("in Bivariate Tables = "), int64_t{zeros}});
  model(" First and Second Order Frequencies ");
  std::vector<FItem> counts, props;
  obs.assign(cnt.size(), 0.0);
  for (int c = 0; c < nc; ++c) {
    counts.emplace_back(int64_t{cnt[c]});
    obs[c] = cnt[c] / d.n;
    props.emplace_back(obs[c]);
  }
  model("(12I6)", counts);
  model(" First and Second Order Proportions ");
  model("(12F6.3)", props);
  // Raised only after the proportions were collected for printing, so the listing shows true zeros
  // while the logarithms in fit stay finite.
  for (double& o : obs) o = std::max(o, 1.0e-12);
  const std::vector<double> c = cc(d.k, iptr, obs);
  model(" Univariate and Bivariate Constants (UBN)");
  psm(st.ioun.model, c);
  thr = ct(d.k, iptr, obs);

  // Start of each variable's thresholds within thr; k = {3, 4, 2} gives 0, 2, 5.
  std::vector<int> toff(static_cast<size_t>(nvar), 0);
  for (int i = 1; i < nvar; ++i) toff[i] = toff[i - 1] + d.k[i - 1] - 1;
  std::vector<double> r;
  std::vector<double> corr(static_cast<size_t>(nvar) * (nvar + 1) / 2, 1.0);
  for (int i = 1; i < nvar; ++i)
    for (int j = 0; j < i; ++j) {
      int ierr = 0;
      // The lower-numbered variable j goes first, with its categories and thresholds, and the
      // higher one second. This order has to match the pair block, where the category of i runs
      // fastest.
      const double rho = pocr(d.n, d.k[j], d.k[i], &cnt[iptr[tri(i, j)]], &thr[toff[j]], &thr[toff[i]], ierr);
      // A failure is only reported; the returned value still enters r and corr, and the fit goes
      // on.
      if (ierr > 0) {
        model("(2A,I4,A,I4)", {std::string(" Something went wrong when "),
                               std::string("computing Polychoric Correlation between Variable "), int64_t{i + 1},
                               std::string(" and Variable "), int64_t{j + 1}});
        model("(A,I4)", {std::string(" IERR = "), int64_t{ierr}});
      }
      // r holds the pairs without a diagonal in the order (2,1), (3,1), (3,2), while corr is the
      // packed triangle with ones on the diagonal.
      r.push_back(rho);
      corr[tri(i, j)] = rho;
    }
  model(" Polychoric Correlations ");
  psm(st.ioun.model, corr);

  if (nfac == 0) {
    // Works on a copy, so corr is left as it was printed.
    std::vector<double> a = corr, v, e;
    engines::jacobi(nvar, a, v, e, 1.0e-12);
    // Counts the eigenvalues above 1. Two variables correlated 0.5 have eigenvalues 1.5 and 0.5,
    // giving one factor; uncorrelated variables have none above 1, which is why the count is
    // raised to at least one.
    nfac = static_cast<int>(std::count_if(e.begin(), e.end(), [](double x) { return x > 1.0; }));
    nfac = std::max(nfac, 1);
  }
  // The pattern likelihood has quadrature for one or two factors only, so a larger number,
  // including one just chosen from the eigenvalues, ends with UBN.
  if (nfac > 2) st.ioun.iub = 1;
  const int nth = static_cast<int>(thr.size());
  const int nl = nfac * nvar;
  // Loadings with a factor index above the variable index are fixed at zero, nfac(nfac - 1)/2 of
  // them: 6 variables and 3 factors leave 18 - 3 = 15 free.
  const int nil = nl - nfac * (nfac - 1) / 2;
  const int npf = nth + nil;

  if (st.ioun.iub == 1)
    model(" The model is estimated by UBN");
  else
    model(st.ioun.ipom == 1 ? " The model is estimated by UBN and POM" : " The model is estimated by UBN and NOR");
  model("(A,I10)", {std::string(" Sample Size = "), static_cast<int64_t>(d.n)});
  model(" Number of Categories ");
  for (int i = 0; i < nvar; ++i) model("(A,A8,A,I4)", {std::string(" "), labels[i], std::string(":"), int64_t{d.k[i]}});
  model("(A,I10)", {std::string(" Total Number of Thresholds = "), int64_t{nth}});
  model("(A,I4)", {std::string(" Number of Factors = "), int64_t{nfac}});
  model("(A,I6)", {std::string(" Number of Factor Loadings = "), int64_t{nl}});
  model("(2A,I6)", {std::string(" Number of Independent Factor Loadings"), std::string(" = "), int64_t{nil}});
  model("(A,I6)", {std::string(" Total Number of Independent Parameters "), int64_t{npf}});

  // Evaluated at the polychoric correlations themselves, with no factor structure imposed, to give
  // the reference fit before the model.
  UbnFit u = xfunct(d.k, iptr, obs, c, thr, r);
  exp = u.exp;
  marginFits(" Detailed Fits Before Fitting Model", " Before Fitting Model", false);

  // starting loadings by least squares on the polychoric correlations
  engines::UlsProblem up{nvar, nfac, r};
  std::vector<double> xl(static_cast<size_t>(up.free()));
  fspor.eps = 0.0005;
  engines::uls(up, fspor, xl);
  lam.assign(static_cast<size_t>(nl), 0.0);
  // The free loadings lie row by row without the fixed zeros, so the read position moves on only
  // where f <= i; the other entries keep the zero from assign.
  for (int i = 0, at = 0; i < nvar; ++i)
    for (int f = 0; f < nfac; ++f)
      if (f <= i) lam[static_cast<size_t>(i) * nfac + f] = xl[at++];
  model("");
  model(" Starting Values for UBN ");
  model("");
  standardized(nfac, thr, lam);

  std::vector<double> x = btlatox(d.k, nfac, thr, lam);
  const Clock clock;
  // The stopping tolerance is a hundred times looser once there are more than two factors.
  const double tol = nfac > 2 ? 0.05 : 0.0005;
  // Unpacks a trial vector, forms the correlations its loadings imply and returns the fit value
  // alone. It works on local copies, so thr and lam do not change during the search.
  auto bfunct = [&](const std::vector<double>& xx) {
    std::vector<double> t, l;
    bxtotla(d.k, nfac, xx, t, l);
    return xfunct(d.k, iptr, obs, c, t, lator(nvar, nfac, l)).f;
  };
  bhoje(x, std::vector<double>(x.size(), 0.5), tol, bfunct);
  bxtotla(d.k, nfac, x, thr, lam);
  // One more evaluation at the final point is needed because the search function discards the
  // fitted cells that marginFits prints.
  u = xfunct(d.k, iptr, obs, c, thr, lator(nvar, nfac, lam));
  exp = u.exp;
  model(" ***Iterations Finished (UBN)***");
  model("(/A,F16.2,A)", {std::string(" Time for UBN = "), clock.seconds(), std::string(" Seconds")});
  marginFits(" Detailed Fits After Fitting UBN Model", " After Fitting UBN Model", true);
  model("");
  model(" UBN Parameter Estimates ");
  model("");
  standardized(nfac, thr, lam);
  model(" Fitted Correlation Matrix (UBN)");
  psm(st.ioun.model, fitted(nfac, lam));
  return 0;
}

// Takes the standardized UBN solution as starting values, minimizes on the unstandardized scale by
// steepest descent followed by scoring, and hands the result back standardized in thr and lam.
void Run::norpom(int nfac, std::vector<double>& thr, std::vector<double>& lam, double splnp) {
  const std::string name = st.ioun.ipom == 1 ? "POM" : "NOR";
  OrdinalModel m;
  m.link = st.ioun.ipom == 1 ? Link::Logistic : Link::Normal;
  m.nfac = nfac;
  m.k = d.k;
  m.thr = thr;
  m.lam = lam;
  unstand(m);
  const int np = npf(d.k, nfac);
  // One is lost because the proportions sum to one: 60 distinct patterns and 20 parameters leave
  // 60 - 1 - 20 = 39.
  const int df = d.npat() - 1 - np;
  model("(/2A)", {std::string(" Number of Distinct Response Patterns = "), engines::countApart(int64_t{d.npat()}, 8, 0)});
  // n * splnp is the sum of freq ln(freq/n), the log likelihood when every pattern has its own
  // probability. Subtracting n * f from it gives that of the model.
  model("(/A,F16.3)", {std::string(" Log Likelihood Under Alternative  = "), d.n * splnp});

  std::vector<double> x = tlatox(m);
  PatternFit pf = xfctgr(m, d, x, splnp);
  std::vector<double> q(static_cast<size_t>(d.npat()));
  for (int p = 0; p < d.npat(); ++p) q[p] = d.freq[p] / d.n;
  // No table is requested here, as only the totals at the starting values are printed.
  FitTotals ct0 = chi2cb(d, q, pf.pp, nullptr);
  model("(/A,F16.10)", {std::string(" Minimum Fit Function Value (UBN) = "), pf.f});
  model("(A,F16.6)", {std::string(" Maximum Log Likelihood (UBN) = "), d.n * (splnp - pf.f)});
  model("(/A,I5,A,F20.2)", {std::string(" LR Chi-square (UBN) with "), int64_t{df}, std::string(" Degrees of Freedom = "), ct0.lrTotal});
  model("(/A,I5,A,F20.2)", {std::string(" GF Chi-square (UBN) with "), int64_t{df}, std::string(" Degrees of Freedom = "), ct0.gfTotal});

  const Clock clock;
  model(" Starting Values for " + name);
  unstandardized(nfac, m.thr, m.lam);

  const double tol = 5.0e-6;
  // Every trial also moves m to the trial point through xfctgr, so m may not be read as the
  // current solution until it is evaluated again at x.
  const engines::Evaluator eval = [&](std::span<const double> xt, double& ft, std::span<double> gt) {
    const PatternFit r = xfctgr(m, d, std::vector<double>(xt.begin(), xt.end()), splnp);
    ft = r.f;
    std::copy(r.g.begin(), r.g.end(), gt.begin());
  };
  // Uses the largest absolute gradient element, so a single parameter that still moves keeps the
  // iterations going.
  const auto converged = [&](const std::vector<double>& g) {
    double big = 0.0;
    for (double v : g) big = std::max(big, std::fabs(v));
    return big <= tol;
  };
  int cycle = 0, iter = 0;
  const engines::TrialSink trialLine = [&](int trial, double alpha, double slope, double ft) {
    model("(20X,I5,3(3X,E15.8))", {int64_t{trial}, alpha, slope, ft});
  };
  // Directions are kept with the sign of the gradient, so the slope along the actual step is -s,
  // as printed.
  auto search = [&](std::vector<double>& xx, const std::vector<double>& dd, double& f, std::vector<double>& g) {
    double s = 0.0;
    for (int i = 0; i < np; ++i) s += g[i] * dd[i];
    model("(10X,3I5,3(3X,E15.8))", {int64_t{cycle}, int64_t{iter}, int64_t{0}, 0.0, -s, f});
    // Written as a negation so that a NaN slope is refused along with zero and negative ones.
    // Status 3 then makes both callers stop.
    if (!(s > 0.0)) return 3;
    return engines::lineSearch(np, eval, fspor, xx, dd, f, g, trialLine);
  };

  // steepest descent
  model(" Iterations in XSTEDE");
  // These settings replace what the starting-value stage left in the shared state; the scoring
  // stage changes trials, alpha and slopeRatio again and inherits the rest.
  fspor.trials = 10;
  fspor.alpha = 1.0;
  fspor.slopeRatio = 0.01;
  fspor.expansion = 2.0;
  fspor.contraction = 0.75;
  double f = pf.f;
  std::vector<double> g = pf.g;
  int slow = 0;
  // A positive limit in the shared state wins; otherwise at most 200 iterations are made.
  const int limit = fspor.limit > 0 ? fspor.limit : 200;
  // iter is the variable declared outside the loop, because search prints it.
  for (iter = 1; iter <= limit; ++iter) {
    if (converged(g)) break;
    const double fOld = f;
    const int status = search(x, g, f, g);
    if (status >= 3 || status == 0 || f > fOld) break;
    const float rel = static_cast<float>((fOld - f) / fOld);
    // A decrease of at most 5 percent counts as slow, and two in a row end this stage in favour of
    // scoring. Going from 0.200 to 0.192 is 4 percent and counts; any larger gain resets the
    // counter.
    if (rel <= 0.05f) {
      if (++slow >= 2) break;
    } else {
      slow = 0;
    }
  }

  // scoring
  model(" Iterations in XFLEPOW");
  fspor.trials = 20;
  fspor.alpha = 1.0;
  fspor.slopeRatio = 0.1;
  std::vector<double> hinv(static_cast<size_t>(np) * (np + 1) / 2), w(static_cast<size_t>(np));
  // Here cycle advances and iter stays at 1, whereas cycle was 0 throughout steepest descent; the
  // printed lines tell the stages apart by this.
  for (cycle = 1, iter = 1; cycle <= 100; ++cycle) {
    // The search carries only value and gradient, so the information matrix has to be formed
    // afresh at the new x.
    pf = xfctgr(m, d, x, splnp);
    f = pf.f;
    g = pf.g;
    if (converged(g)) break;
    double det = 0.0;
    int ier = 0;
    ismsl(np, pf.h.data(), hinv.data(), w.data(), det, 1.0e-10, ier);
    if (ier != 0) {
      // When the matrix cannot be inverted the identity takes its place, which turns this cycle
      // into a plain gradient step.
      std::fill(hinv.begin(), hinv.end(), 0.0);
      for (int i = 0; i < np; ++i) hinv[tri(i, i)] = 1.0;
    }
    std::vector<double> dir(static_cast<size_t>(np), 0.0);
    for (int i = 0; i < np; ++i)
      for (int j = 0; j < np; ++j) dir[i] += hinv[i >= j ? tri(i, j) : tri(j, i)] * g[j];
    const double fOld = f;
    // Restores the full step in each cycle, since the retry below may have left 0.1 behind.
    fspor.alpha = 1.0;
    int status = search(x, dir, f, g);
    if (status == 0 || f > fOld) {  // a second search from a shorter step
      fspor.alpha = 0.1;
      status = search(x, dir, f, g);
    }
    if (status >= 3 || status == 0) break;
  }
  // Read before the final evaluation and output, so it covers both iteration stages only.
  const double elapsed = clock.seconds();

  // Brings m, the pattern probabilities and the information matrix back to x, whatever point was
  // tried last. The fit table and the standard errors both depend on it.
  pf = xfctgr(m, d, x, splnp);
  model(" ***Iterations Finished ***");
  model("(/A,F16.10)", {std::string(" Minimum Fit Function Value  = "), pf.f});
  model("(A,F16.6)", {std::string(" Maximum Log Likelihood  = "), d.n * (splnp - pf.f)});
  std::vector<std::string> table;
  const FitTotals t = chi2cb(d, q, pf.pp, &table);
  put(st.ioun.mulfits, table);
  model("(/A,I5,A,F20.2)", {std::string(" LR Chi-square  with "), int64_t{df}, std::string(" Degrees of Freedom = "), t.lrTotal});
  model("(/A,I5,A,F20.2)", {std::string(" GF Chi-square  with "), int64_t{df}, std::string(" Degrees of Freedom = "), t.gfTotal});
  model("(/A,F16.2,A)", {" Time for " + name + " = ", elapsed, std::string(" Seconds")});
  model(" " + name + " Parameter Estimates ");
  unstandardized(nfac, m.thr, m.lam);

  double det = 0.0;
  int ier = 0;
  ismsl(np, pf.h.data(), hinv.data(), w.data(), det, 1.0e-10, ier);
  if (ier != 0) {
    model(" Information matrix is not positive definite");
    model(" Standard errors cannot be computed");
  } else {
    std::vector<double> se(static_cast<size_t>(np));
    // The matrix is information per case, so the inverse is divided by n: a diagonal element of 4
    // with 400 cases gives sqrt(0.01) = 0.1. Negative rounding residue is cut to zero before the
    // root.
    for (int i = 0; i < np; ++i) se[i] = std::sqrt(std::max(hinv[tri(i, i)], 0.0) / d.n);
    // A copy of the model serves as a container: xtotla spreads the errors over thresholds and
    // loadings for printing, and the fixed loading shows 0.
    OrdinalModel sm = m;
    sm.fixed = 0.0;
    xtotla(sm, se);
    model("(/2A)", {std::string(" Standard Errors for "), std::string("Unstandardized Thresholds Alpha^(i)_a ")});
    pth(st.ioun.model, sm.thr);
    model("(/2A)", {std::string(" Standard Errors for "), std::string("Unstandardized Factor Loadings Beta_ij ")});
    pla(st.ioun.model, nfac, sm.lam);
  }
  xtotla(m, x);
  // From here on m no longer corresponds to x, so nothing may be evaluated with it as an
  // unstandardized model.
  stand(m);
  thr = m.thr;
  lam = m.lam;
  // A failed inversion suppresses only this listing; thr and lam have already been handed back.
  if (ier == 0) {
    standardized(nfac, thr, lam);
    model(" Fitted Correlation Matrix");
    psm(st.ioun.model, fitted(nfac, lam));
  }
}

}  // namespace

// Reads the response patterns, runs ubn and, unless UBN alone was selected, norpom. Returns 1
// without estimating when the pattern file is not connected or holds no patterns or cases,
// otherwise 0. An nf of 0 comes back as the chosen number.
int orfiml(State& st, int& nf, std::vector<double>& loadings) {
  Run run{st, {}, {}, {}, {}, {}, {}};
  const int nvar = static_cast<int>(st.mw.kind.size());
  for (int i = 0; i < nvar; ++i) {
    // The kind of an ordinal variable is its number of categories negated: -5 stands for five. All
    // variables here are expected to be of that sort.
    run.d.k.push_back(-st.mw.kind[i]);
    run.labels.push_back(i < static_cast<int>(st.prob.labels.size()) ? st.prob.labels[i] : std::string(8, ' '));
  }
  if (nf > 2) st.ioun.iub = 1;
  if (!st.units.connected(kPatternUnit)) return 1;
  st.units.rewind(kPatternUnit);
  engines::ByteReader& in = st.units.reader(kPatternUnit);
  // The file is read strictly in sequence: the number of patterns, all frequencies, then one byte
  // per code, pattern after pattern.
  const int npat = in.i32();
  // A negative count is treated as zero for the buffers, and the test after reading rejects it.
  run.d.freq.resize(static_cast<size_t>(std::max(npat, 0)));
  for (int32_t& f : run.d.freq) f = in.i32();
  run.d.pat.resize(static_cast<size_t>(std::max(npat, 0)) * nvar);
  in.bytes(run.d.pat.data(), run.d.pat.size());
  run.d.n = st.ioun.cases;
  if (npat <= 0 || run.d.n <= 0.0) return 1;

  // Sum of q ln q over the observed proportions, the constant that turns the negative log
  // likelihood per case into a divergence. It is the same at every parameter value, so it is
  // formed once.
  double splnp = 0.0;
  for (int32_t f : run.d.freq) {
    const double q = f / run.d.n;
    if (q > 0.0) splnp += q * std::log(q);
  }
  std::vector<double> thr, lam;
  run.ubn(nf, thr, lam);

  // Chosen after ubn, which may have switched to UBN alone when it set the number of factors.
  const std::string name = st.ioun.iub == 1 ? "UBN" : st.ioun.ipom == 1 ? "POM" : "NOR";
  report(st, "");
  report(st, "");
  report(st, "Ordinal Factor Analysis with " + std::to_string(nf) +
                 (nf == 1 ? " Factor Estimated under " : " Factors Estimated under ") + name + " Model");
  report(st, "");
  report(st, " Standardized Thresholds");
  // These are the UBN thresholds; norpom overwrites thr further down.
  for (const std::string& l : run.thresholdLines(thr)) report(st, l);
  if (st.ioun.iub != 1) {
    OrdinalModel u;
    u.nfac = nf;
    u.k = run.d.k;
    u.thr = thr;
    u.lam = lam;
    unstand(u);
    run.unstandardized(nf, u.thr, u.lam);
    run.norpom(nf, thr, lam, splnp);
    // Rebuilt from the standardized result because efunct needs unstandardized parameters and the
    // model inside norpom is local to it.
    OrdinalModel fitm;
    fitm.link = st.ioun.ipom == 1 ? Link::Logistic : Link::Normal;
    fitm.nfac = nf;
    fitm.k = run.d.k;
    fitm.thr = thr;
    fitm.lam = lam;
    unstand(fitm);
    // Replaces the UBN margins in exp, so the next fit compares the same observed tables with the
    // pattern model.
    run.exp = efunct(fitm, run.iptr);
    run.put(st.ioun.bivfits, "");
    run.put(st.ioun.bivfits, "");
    run.marginFits(" Detailed Fits After Fitting " + name + " Model", " ", false, "  ");
  }
  // One row of nf values per variable, from the last model estimated.
  loadings = lam;
  return 0;
}

}  // namespace galvir
