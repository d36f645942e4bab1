/*
 * Estimates the correlation of an ordinal with a continuous variable from three sums per category,
 * and the plain product moment correlation of two continuous ones. The polyserial estimate takes
 * thresholds from the ordinal margin, turns them into the mean and variance of the underlying
 * normal variable within each category, and then minimizes one fit function over rho alone. The
 * table of sums is working storage: it is compacted, standardized, fed to the fit function and
 * finally overwritten with weights, so the steps must keep their order. A second, double precision
 * version of the same estimator serves only for numerical differentiation of the influence.
 */
#include "moments/polyserial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "driver/messages.h"
#include "language/text.h"
#include "moments/polychoric.h"
#include "numeric/numeric.h"
#include "shared/characters.h"
#include "shared/distributions.h"

namespace galvir {

namespace {

// Size of the fixed work arrays in pser; the number of categories passed in must not exceed it.
constexpr int kMaxCat = 15;

std::string name8(const std::string& n) { return engines::fitCharacters(n, 8); }

// Three values per category by rows, category and slot one-based: cell (2, 3) is element 5. On
// entry to pser the slots are the sum, the sum of squares and the count. After standardizing,
// slots 1 and 2 are the category's mean and variance in units of the overall standard deviation,
// and at the end slot 3 becomes a weight.
float& cell(std::span<float> table, int k, int slot) { return table[static_cast<size_t>(3 * (k - 1) + slot - 1)]; }
float cell(std::span<const float> table, int k, int slot) { return table[static_cast<size_t>(3 * (k - 1) + slot - 1)]; }

}  // namespace

// Within a category the standardized variable has mean rho a and variance s2 = 1 + rho^2 b, where
// b is the conditional variance of the underlying normal minus 1. f is -2 ln L without its
// constant; g is half its derivative and h half the expected curvature from the means, so g / h is
// a Newton step. With rho 0.5, a 0.8, b -0.6, d 0.5 and v 0.7: e = 0.1, q = 0.71, s2 = 0.85.
void polyserf(State& st, int k, std::span<const float> table, std::span<const double> a, std::span<const double> b,
              double rho, double& f, double& g, double& h, const std::string& ordName, const std::string& contName) {
  f = g = h = 0.0;
  for (int c = 1; c <= k; ++c) {
    const double d = cell(table, c, 1), v = cell(table, c, 2), n = cell(table, c, 3);
    const double ak = a[static_cast<size_t>(c - 1)], bk = b[static_cast<size_t>(c - 1)];
    const double e = d - rho * ak;
    const double q = e * e + v;
    const double u = rho * bk;
    const double s2 = 1.0 + rho * u;
    // A variance that is not positive has no logarithm. The return leaves f, g and h with the sums
    // of the categories before this one.
    if (s2 <= 0.0) {
      if (st.reg.nspec == 0) {
        report(st, " F_A_T_A_L  E_R_R_O_R: IMPOSSIBLE TO COMPUTE POLYSERIAL CORRELATION");
        report(st, std::string(23, ' ') + "BETWEEN " + name8(ordName) + " AND " + name8(contName) +
                       ". PROBABLY SOMETHING");
        report(st, std::string(23, ' ') + "IS WRONG IN YOUR DATA OR DATA FORMAT. PROBLEM NOT COMPLETED.");
        report(st, std::string(23, ' ') + errorCode(309));
        st.fatalStop = 1;  // the estimate goes on, but the run says it did not complete
      }
      return;
    }
    f += n * (std::log(s2) + q / s2);
    h += n * ak * ak / s2;
    g += n * (u / s2 - ak * e / s2 - u * q / (s2 * s2));
  }
}

// The estimator of pser as a smooth function of 3k averages: per category the share, the mean of z
// 1{k} and the mean of z^2 1{k}. It works in double precision throughout because pser differences
// it over steps near 1e-6, which single precision cells would blur.
double twoStepPolyserial(int k, std::span<const double> u) {
  double total = 0.0, sx = 0.0, sxx = 0.0;
  for (int q = 0; q < k; ++q) {
    total += u[static_cast<size_t>(3 * q)];
    sx += u[static_cast<size_t>(3 * q + 1)];
    sxx += u[static_cast<size_t>(3 * q + 2)];
  }
  // Dividing by the total matters when one share has been shifted: the shares then no longer add
  // up to 1.
  const double mean = sx / total, var = sxx / total - mean * mean, sd = std::sqrt(var);
  std::vector<double> p(static_cast<size_t>(k)), d(p), v(p), a(p), b(p), t(static_cast<size_t>(k) + 1, 0.0);
  double cum = 0.0;
  for (int q = 0; q < k; ++q) {
    const size_t i = static_cast<size_t>(q);
    p[i] = u[3 * i] / total;
    const double mq = u[3 * i + 1] / u[3 * i];
    d[i] = (mq - mean) / sd;
    v[i] = (u[3 * i + 2] / u[3 * i] - mq * mq) / var;
    // The last category gets no threshold, since its cumulative share is 1 and the normal quantile
    // there is infinite.
    if (q + 1 < k) {
      cum += p[i];
      t[i + 1] = engines::gauinv(cum);
    }
  }
  // E(z | k) and Var(z | k) - 1 of the truncated standard normal
  auto dens = [&](size_t e) { return e == 0 || e == static_cast<size_t>(k) ? 0.0 : sphi(t[e]); };
  // The outer ends stand for minus and plus infinity, where both the density and t times the
  // density vanish. t[0] and t[k] hold 0 as mere filler and must not be used as thresholds.
  auto tdens = [&](size_t e) { return e == 0 || e == static_cast<size_t>(k) ? 0.0 : t[e] * sphi(t[e]); };
  for (size_t q = 0; q < static_cast<size_t>(k); ++q) {
    a[q] = (dens(q) - dens(q + 1)) / p[q];
    b[q] = (tdens(q) - tdens(q + 1)) / p[q] - a[q] * a[q];
  }
  // Half the derivative of the fit function per case, the same expression as g in polyserf.
  auto slope = [&](double r) {
    double g = 0.0;
    for (size_t q = 0; q < static_cast<size_t>(k); ++q) {
      const double s2 = 1.0 + r * r * b[q], e = d[q] - r * a[q];
      g += p[q] * (r * b[q] / s2 - a[q] * e / s2 - r * b[q] * (e * e + v[q]) / (s2 * s2));
    }
    return g;
  };
  // Bisection runs until the midpoint coincides with an end, that is to the last bit. A looser
  // stop would leave an error in rho that swamps the differences taken by the caller.
  double lo = -0.9999, hi = 0.9999;
  for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    (slope(mid) > 0.0 ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

// Returns the estimate and reuses the table for output. The order inside is binding: counts are
// read from slot 3 for thresholds, search, test and influence before the weights replace them, and
// spread comes last because it moves the rows back to their original categories.
double pser(State& st, int k, std::span<float> table, int& status, const std::string& ordName,
            const std::string& contName, double& info, int ma, int resampling, double mean, int skip, double* count,
            std::vector<double>* influence) {
  // An empty vector on return tells the caller that no influence was computed, as for matrix type
  // 6, resampling, no convergence or an estimate at its bound.
  if (influence != nullptr) influence->clear();
  status = kPairEstimated;
  if (skip == 1) return 0.0;
  const int k0 = k;

  // Sums about the mean turned into plain sums when resampling.
  if (resampling > 0)
    for (int c = 1; c <= k; ++c) {
      // The old sum is needed for both slots, so it is read first. Deviations -1 and 1 about mean
      // 2 give sums 0 and 2 with n = 2; they become 4 and 2 + 0 + 8 = 10, the sums for the values
      // 1 and 3.
      const double s1 = cell(table, c, 1), n = cell(table, c, 3);
      cell(table, c, 2) = static_cast<float>(cell(table, c, 2) + 2.0 * mean * s1 + n * mean * mean);
      cell(table, c, 1) = static_cast<float>(s1 + n * mean);
    }

  // Categories with at most one case are dropped; kept[c] is the category as first passed.
  std::array<int, kMaxCat> kept{};
  int m = 0;
  for (int c = 1; c <= k0; ++c) {
    if (cell(table, c, 3) <= 1.0f) {
      // c - m is the number dropped so far, this one included. With three categories, dropping the
      // first leaves two possible and is silent; dropping the second as well leaves one and is
      // reported.
      if (k0 - (c - m) <= 1) {
        report(st, "");
        report(st, "");
        report(st, " F_A_T_A_L  E_R_R_O_R: ORDINAL VARIABLE " + name8(ordName) + " HAS LESS THAN TWO CATEGORIES");
        report(st, " " + std::string(23, ' ') + "FOR VARIABLE " + name8(contName) + ".");
        report(st, std::string(23, ' ') + "POLYSERIAL CORRELATION CAN NOT BE COMPUTED.");
        report(st, std::string(23, ' ') + "PROBLEM NOT COMPLETED. " + errorCode(307));
      }
      continue;
    }
    kept[static_cast<size_t>(m)] = c;
    // Compacting in place works because row m + 1 never lies beyond row c, so no unread row is
    // overwritten.
    for (int s = 1; s <= 3; ++s) cell(table, m + 1, s) = cell(table, c, s);
    ++m;
  }
  k = m;
  long long total = 0;
  // The sum is cut to a whole number after each addition: weighted counts 2.6 and 3.6 give 2, then
  // 5.
  for (int c = 1; c <= k; ++c) total = static_cast<long long>(static_cast<double>(total) + cell(table, c, 3));
  const double n = static_cast<double>(total);
  // Set before the check on k, so the caller gets the count even when no estimate is made.
  if (count != nullptr) *count = n;
  if (k < 2) {
    status = kPairNotComputed;
    return 0.0;
  }

  // Standardized category means and variances.
  double sum1 = 0.0;
  for (int c = 1; c <= k; ++c) sum1 += cell(table, c, 1);
  const double grand = sum1 / n;
  std::array<float, kMaxCat> means{}, vars{};
  double ss = 0.0;
  for (int c = 1; c <= k; ++c) {
    const float nc = cell(table, c, 3);
    means[static_cast<size_t>(c - 1)] = cell(table, c, 1) / nc;
    const float mc = means[static_cast<size_t>(c - 1)];
    vars[static_cast<size_t>(c - 1)] = cell(table, c, 2) / nc - mc * mc;
    // Within plus between sums of squares, so s is the overall standard deviation with divisor N.
    ss += nc * static_cast<double>(vars[static_cast<size_t>(c - 1)]) + nc * (mc - grand) * (mc - grand);
  }
  const double s = std::sqrt(ss / n);
  for (int c = 1; c <= k; ++c) {
    cell(table, c, 1) = static_cast<float>((means[static_cast<size_t>(c - 1)] - grand) / s);
    cell(table, c, 2) = static_cast<float>(vars[static_cast<size_t>(c - 1)] / (s * s));
  }

  // Thresholds from the ordinal margin and the conditional moments of the underlying variable.
  std::array<double, kMaxCat> tau{}, a{}, b{};
  double cum = 0.0;
  for (int c = 1; c < k; ++c) {
    cum += cell(table, c, 3);
    tau[static_cast<size_t>(c - 1)] = static_cast<float>(engines::gauinv(cum / n));
  }
  auto nk = [&](int c) { return static_cast<double>(cell(table, c, 3)); };
  auto t = [&](int c) { return tau[static_cast<size_t>(c - 1)]; };
  for (int c = 1; c <= k; ++c) {
    double& ac = a[static_cast<size_t>(c - 1)];
    double& bc = b[static_cast<size_t>(c - 1)];
    if (c == 1) {
      // Mean of a standard normal cut off above t(1), -phi/p with p = nk/n. The end categories
      // have a single finite threshold, so the variance term reduces to (t - a) a; the middle ones
      // need the difference of two.
      ac = -sphi(t(1)) * n / nk(1);
      bc = (t(1) - ac) * ac;
    } else if (c == k) {
      ac = sphi(t(k - 1)) * n / nk(k);
      bc = (t(k - 1) - ac) * ac;
    } else {
      ac = (sphi(t(c - 1)) - sphi(t(c))) * n / nk(c);
      bc = (sphi(t(c - 1)) * t(c - 1) - sphi(t(c)) * t(c)) * n / nk(c) - ac * ac;
    }
  }
  const std::span<const double> as(a.data(), static_cast<size_t>(k)), bs(b.data(), static_cast<size_t>(k));

  // The table is written back with the categories as first passed (0 for dropped ones).
  auto spread = [&]() {
    // The copy is needed because rows move towards higher positions: written directly, a row could
    // land on one not yet moved.
    std::array<float, 3 * kMaxCat> kept3{};
    std::copy(table.begin(), table.begin() + 3 * k, kept3.begin());
    std::fill(table.begin(), table.begin() + 3 * k0, 0.0f);
    for (int c = 1; c <= k; ++c)
      for (int q = 1; q <= 3; ++q)
        cell(table, kept[static_cast<size_t>(c - 1)], q) = kept3[static_cast<size_t>(3 * (c - 1) + q - 1)];
  };

  // Closed form: the weighted least squares slope through the origin of the category means on a.
  // The clamp keeps it short of a unit correlation, and info is (1 - rho^2)^2 here instead of a
  // value from the search.
  if (ma == 6) {
    double num = 0.0, den = 0.0;
    for (int c = 1; c <= k; ++c) {
      num += nk(c) * cell(table, c, 1) * a[static_cast<size_t>(c - 1)];
      den += nk(c) * a[static_cast<size_t>(c - 1)] * a[static_cast<size_t>(c - 1)];
    }
    const double rho = std::clamp(num / den, -0.9995, 0.9995);
    info = (1.0 - rho * rho) * (1.0 - rho * rho);
    spread();
    return rho;
  }

  // Maximum likelihood: Newton steps with a bracket, secant steps on a sign change.
  double lower = -0.9995, upper = 0.9995, rho = 0.0, rhoPrev = 0.0, gPrev = 0.0, f = 0.0, g = 0.0, h = 0.0;
  bool converged = false;
  // f falls towards its minimum, so a positive slope at 0.4 puts the minimum below and makes 0.4
  // the upper end.
  auto bracket = [&](double at, double slope) {
    if (slope > 0.0) upper = at;
    if (slope < 0.0) lower = at;
  };
  for (int pass = 1; pass <= 50; ++pass) {
    polyserf(st, k, table, as, bs, rho, f, g, h, ordName, contName);
    info = h;
    bracket(rho, g);
    if (g * gPrev < 0.0) {
      double next = rhoPrev + (g - gPrev) * g * gPrev / h;
      if (next >= upper || next <= lower) next = (lower + upper) / 2.0;
      rho = next;
      polyserf(st, k, table, as, bs, rho, f, g, h, ordName, contName);
      info = h;
      bracket(rho, g);
      gPrev = g;
      rhoPrev = rho;
    }
    // rho equals rhoPrev here, so this is a Newton step from the point just evaluated. From the
    // start at 0, where s2 is 1, it leads to the same ratio as matrix type 6. A step that leaves
    // the bracket is replaced by its midpoint.
    double next = rhoPrev - g / h;
    if (next >= upper || next <= lower) next = (lower + upper) / 2.0;
    rho = rhoPrev = next;
    gPrev = g;
    // Tested after the step is taken: the rho returned lies one step past the point where f, g and
    // h were evaluated.
    if (std::fabs(g) < 0.001) {
      converged = true;
      break;
    }
  }

  bool atBound = false;
  if (!converged && g != 0.0) {
    // a fit function that falls all the way to the bound it heads for: the estimate is that bound
    const double bound = g > 0.0 ? -1.0 : 1.0;
    double fb = 0.0, gb = 0.0, hb = 0.0, fr = 0.0, gr = 0.0, hr = 0.0;
    // Separate variables keep f, g and h from the search, since h still supplies info below.
    polyserf(st, k, table, as, bs, rho, fr, gr, hr, ordName, contName);
    polyserf(st, k, table, as, bs, bound, fb, gb, hb, ordName, contName);
    if (fb <= fr + 1.0e-9 * std::max(1.0, std::fabs(fr))) {
      rho = bound;
      converged = true;
      atBound = true;
    }
  }
  PairTest test;
  // A free mean and variance per category, 2k values, against a mean, a variance and rho: 5
  // categories give 7 degrees of freedom, 2 give 1.
  test.df = 2 * k - 3;
  if (converged && !atBound) {
    if (rho >= 0.9995) rho = 1.0;
    if (rho <= -0.9995) rho = -1.0;
    // The fit function at its minimum for free means and variances: e = 0 and s2 = v leave ln v +
    // 1 per case. Categories with almost no variance are left out, as the logarithm would run off.
    double f0 = 0.0;
    for (int c = 1; c <= k; ++c) {
      const double v = cell(table, c, 2);
      if (v > 1.0e-6) f0 += nk(c) * (static_cast<float>(std::log(v)) + 1.0);
    }
    test.chi2 = f - f0;
    test.computed = true;
  } else if (!converged) {
    status = kPairNoConvergence;
  }
  if (influence != nullptr && resampling <= 0 && converged && std::fabs(rho) < 1.0) {
    // the estimate as a function of the averages of 1{k}, z 1{k} and z^2 1{k} (z standardized):
    // its influence per case is the gradient times the case's deviation from the averages
    std::vector<double> u(static_cast<size_t>(3 * k)), grad(u.size());
    for (int c = 1; c <= k; ++c) {
      const double pc = nk(c) / n, dc = cell(table, c, 1), vc = cell(table, c, 2);
      u[static_cast<size_t>(3 * (c - 1))] = pc;
      u[static_cast<size_t>(3 * (c - 1) + 1)] = pc * dc;
      u[static_cast<size_t>(3 * (c - 1) + 2)] = pc * (vc + dc * dc);
    }
    // The sum of gradient times average is taken off the constant term, which centres the
    // influence. A case in category k with value z then has influence c0 + c1 z + c2 z^2, from the
    // three values stored for k; dropped categories keep zeros.
    double centre = 0.0;
    for (size_t j = 0; j < u.size(); ++j) {
      const double step = 1.0e-6 * std::max(std::fabs(u[j]), 1.0);
      std::vector<double> up = u, down = u;
      up[j] += step;
      down[j] -= step;
      grad[j] = (twoStepPolyserial(k, up) - twoStepPolyserial(k, down)) / (2.0 * step);
      centre += grad[j] * u[j];
    }
    influence->assign(static_cast<size_t>(3 * k0), 0.0);
    for (int c = 1; c <= k; ++c) {
      const size_t from = static_cast<size_t>(3 * (c - 1)), to = static_cast<size_t>(3 * (kept[static_cast<size_t>(c - 1)] - 1));
      (*influence)[to] = grad[from] - centre;
      (*influence)[to + 1] = grad[from + 1];
      (*influence)[to + 2] = grad[from + 2];
    }
  }
  // Weights of the categories for the asymptotic covariances, also after no convergence, since
  // the estimate is used then as well.
  for (int c = 1; c <= k; ++c) {
    const double v = cell(table, c, 2), nc = nk(c);
    // The inverse share of the category: 50 of 200 cases give 4. This destroys the counts, so
    // nothing after it may call nk.
    cell(table, c, 3) = v <= 1.0e-6 || nc <= 0.0 ? 0.0f : static_cast<float>(n / nc);
  }
  info = h / 2.0;
  if (test.computed) closeFit(st, test, n);
  spread();

  // When the test was not computed the line still appears, with its statistics marked as missing.
  if (st.tech.xt == 0) {
    printPairLine(st, ordName, contName, rho, "PS", &test);
    if (std::fabs(rho) < 1.0 && test.computed) countTest(st, test.pclose, true);
  }
  if (std::fabs(rho) >= 1.0) {
    // at its bound the estimate has no asymptotic variance
    ++st.pvtab.atBound;
    report(st, " W_A_R_N_I_N_G: The polyserial correlation of " + text::trim(ordName) + " and " + text::trim(contName) +
                   " is at its bound " + (rho > 0.0 ? "+1" : "-1") + ": it has no asymptotic variance.");
  }
  return rho;
}

// Returns the covariance itself for matrix types other than 3 and those from 5 up, which are
// scaled to a correlation. With w = 100 and r = 0.5, info is 100 / 0.5625 = 177.8.
double corr(State& st, float w, const std::string& name1, const std::string& name2, int& status, int ma, double cov,
            double sd1, double sd2, double& info, int print) {
  status = kPairEstimated;
  double r = cov;
  if (ma == 3 || ma >= 5) {
    // Division by a vanishing standard deviation is avoided; r then still holds the covariance, so
    // the caller must look at status. If both variables are constant, both are reported.
    if (sd1 < 1.0e-6 || sd2 < 1.0e-6) {
      status = kPairNotComputed;
      auto zero = [&](const std::string& var, const std::string& partner) {
        report(st, "");
        report(st, "");
        report(st, " F_A_T_A_L  E_R_R_O_R: VARIANCE FOR VARIABLE " + name8(var) + " IS ZERO");
        report(st, " PRODUCT MOMENT CORRELATION WITH VARIABLE " + name8(partner) + " CAN NOT BE COMPUTED");
      };
      if (sd1 < 1.0e-6) zero(name1, name2);
      if (sd2 < 1.0e-6) zero(name2, name1);
    } else {
      r = cov / (sd1 * sd2);
      if (ma == 5 && st.tech.xt == 0 && print != 0) printPairLine(st, name1, name2, r, "PE", nullptr);
    }
  }
  // At |r| = 1 the denominator is zero, so info keeps whatever value the caller gave it.
  if (std::fabs(r) < 1.0) info = w / ((1.0 - r * r) * (1.0 - r * r));
  return r;
}

}  // namespace galvir
