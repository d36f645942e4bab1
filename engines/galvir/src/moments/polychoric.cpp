#include "moments/polychoric.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "driver/messages.h"
#include "language/text.h"
#include "moments/driver.h"
#include "moments/frequencies.h"
#include "moments/ordinal.h"
#include "numeric/chisq.h"
#include "numeric/numeric.h"
#include "shared/characters.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"

namespace galvir {

namespace {

constexpr int kMaxCat = 15;
constexpr double kFloor = 1.0e-12;

size_t at(int i, int j, int nc) { return static_cast<size_t>((i - 1) * nc + j - 1); }  // cell (i, j), one-based

// Cell probabilities pi_ij and their derivatives pi'_ij with respect to rho (row by row), and
// the bivariate normal density at each pair of thresholds.
struct CellModel {
  std::array<double, kMaxCat * kMaxCat> pi{};
  std::array<double, kMaxCat * kMaxCat> dpi{};
  std::array<std::array<double, kMaxCat + 1>, kMaxCat + 1> density{};
};

// Thresholds of a pair (nr + 1 and nc + 1 values, +-9 at the ends) with the normal
// distribution function at each.
struct Cuts {
  std::span<const double> t1, t2;
  std::array<double, kMaxCat + 1> p1{}, p2{};
  Cuts(std::span<const double> a, std::span<const double> b) : t1(a), t2(b) {
    for (size_t i = 0; i < a.size(); ++i) p1[i] = normalCdf(a[i]);
    for (size_t j = 0; j < b.size(); ++j) p2[j] = normalCdf(b[j]);
  }
};

void cellModel(int nr, int nc, const Cuts& cuts, double rho, CellModel& m) {
  // Bivariate normal distribution function and density at every pair of thresholds.
  const BivariateNormal bvn(rho);
  std::array<std::array<double, kMaxCat + 1>, kMaxCat + 1> big{};
  auto& small = m.density;
  for (size_t i = 0; i <= static_cast<size_t>(nr); ++i)
    for (size_t j = 0; j <= static_cast<size_t>(nc); ++j) {
      const double h = cuts.t1[i], k = cuts.t2[j];
      big[i][j] = bvn.cdf(h, k, cuts.p1[i], cuts.p2[j]);
      small[i][j] = bvn.density(h, k);
    }
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
      const double p = big[a][b] - big[a - 1][b] - big[a][b - 1] + big[a - 1][b - 1];
      const double d = small[a][b] - small[a - 1][b] - small[a][b - 1] + small[a - 1][b - 1];
      m.pi[at(i, j, nc)] = std::max(p, kFloor);
      m.dpi[at(i, j, nc)] = d;
    }
}

// Removes the first empty row (else column); returns 1 + the removed index (rows), -(1 +
// index) (columns), or 0.
int removeEmpty(std::span<float> table, int& nr, int& nc) {
  auto empty = [&](int count, auto cell) {
    long long total = 0;
    for (int q = 1; q <= count; ++q) total = static_cast<long long>(static_cast<double>(total) + cell(q));
    return total == 0;
  };
  for (int i = 1; i <= nr; ++i)
    if (empty(nc, [&](int j) { return table[at(i, j, nc)]; })) {
      for (int r = i; r < nr; ++r)
        for (int j = 1; j <= nc; ++j) table[at(r, j, nc)] = table[at(r + 1, j, nc)];
      --nr;
      return i;
    }
  for (int j = 1; j <= nc; ++j)
    if (empty(nr, [&](int i) { return table[at(i, j, nc)]; })) {
      // Compact row by row into the layout of nc - 1 columns.
      size_t out = 0;
      for (int i = 1; i <= nr; ++i)
        for (int c = 1; c <= nc; ++c)
          if (c != j) table[out++] = table[at(i, c, nc)];
      --nc;
      return -j;
    }
  return 0;
}

std::string name8(const std::string& n) { return engines::fitCharacters(n, 8); }

void warnEmpty(State& st, int code, const std::string& name, int category, const std::string& partner) {
  report(st, "");
  report(st, "");
  report(st, "W_A_R_N_I_N_G: Variable " + name8(name) + " has no cases in category" +
                 engines::fwrite("(I3)", {engines::FItem(int64_t{category})}).at(0) + " in the");
  report(st, std::string(16, ' ') + "contingency table with variable" + name8(partner));
  report(st, code == 202 ? " The column will be deleted in the computation of the polychoric correlation."
                         : " The row will be deleted in the computation of the polychoric correlation.");
  report(st, " " + errorCode(code));
}

// The warning of a removed row (removed > 0) or column (removed < 0) of a table that had nrWas x
// ncWas categories then and nr0 x nc0 as first passed.
void warnRemoved(State& st, int removed, int nrWas, int ncWas, int nr0, int nc0, const std::string& name1,
                 const std::string& name2) {
  if (removed > 0)
    warnEmpty(st, 202, name1, removed + (nr0 - nrWas), name2);
  else
    warnEmpty(st, 203, name2, -removed + (nc0 - ncWas), name1);
}

// chktab with the index of the removed row (> 0) or column (< 0), 0 when none.
int chktabAt(State& st, std::span<float> table, int& nr, int& nc, const std::string& name1, const std::string& name2,
             int& status, int nr0, int nc0, bool quiet) {
  if (nr < 2 || nc < 2) return 0;
  const int nrWas = nr, ncWas = nc;
  const int removed = removeEmpty(table, nr, nc);
  if (removed == 0) return 0;
  status = 1;
  if (!quiet) warnRemoved(st, removed, nrWas, ncWas, nr0, nc0, name1, name2);
  return removed;
}

// Drops threshold entry `entry` (one-based, 2..k) of a vector of k + 1 values.
void dropThreshold(std::array<double, kMaxCat + 1>& t, int k, int entry) {
  for (int q = entry; q <= k; ++q) t[static_cast<size_t>(q - 1)] = t[static_cast<size_t>(q)];
}

// f = -sum f_ij ln pi_ij of a cell model.
double logLikelihood(int nr, int nc, std::span<const float> table, const CellModel& m) {
  const size_t cells = static_cast<size_t>(nr * nc);
  double sf = 0.0;
  for (size_t q = 0; q < cells; ++q)
    if (table[q] != 0.0f) sf -= static_cast<double>(table[q]) * std::log(m.pi[q]);
  return sf;
}

// g = df/drho and h = n sum pi'^2/pi (at least 1e-12) of a cell model.
void scoreSlope(int nr, int nc, std::span<const float> table, const CellModel& m, double& g, double& h, double n) {
  const size_t cells = static_cast<size_t>(nr * nc);
  double sg = 0.0, sh = 0.0;
  for (size_t q = 0; q < cells; ++q) {
    const double fq = table[q], p = m.pi[q], d = m.dpi[q];
    sg -= fq * d / p;
    sh += d * d / p;
  }
  g = sg;
  h = std::max(n * sh, kFloor);
}

// The influence weights z_ij = IF_ij / N of the two-step estimate at rho (m: the cell model
// there) into the table; returns sum z pi. The estimate solves psi = sum p_ij s_ij(rho, tau) = 0
// (p the observed proportions, s = pi'/pi) with the thresholds tau from the margins, so a case in
// cell (i, j) moves it by
// IF = (s_ij + sum_k dpsi/dtau_k IF(tau_k)) / H, H = -dpsi/drho and IF(tau_k) = (1{the case lies
// below tau_k} - Phi(tau_k)) / phi(tau_k). H and dpsi/dtau are taken at the observed proportions:
// where the model does not fit the table they differ from their expected values (sum pi'^2/pi,
// -sum s dpi/dtau), and only the observed ones give the variance of the estimate.
double influenceWeights(int nr, int nc, std::span<float> table, const Cuts& cuts, double rho, double n,
                        const CellModel& m) {
  const size_t cells = static_cast<size_t>(nr * nc);
  const double one = (1.0 - rho) * (1.0 + rho);
  std::array<double, kMaxCat * kMaxCat> p{}, s{};
  for (size_t q = 0; q < cells; ++q) {
    p[q] = table[q] / n;
    s[q] = m.dpi[q] / m.pi[q];
  }
  // H: d/drho of the density is phi2 (rho + hk - rho Q / (1 - rho^2)) / (1 - rho^2), at every
  // pair of thresholds
  std::array<std::array<double, kMaxCat + 1>, kMaxCat + 1> dd{};
  for (size_t i = 0; i <= static_cast<size_t>(nr); ++i)
    for (size_t j = 0; j <= static_cast<size_t>(nc); ++j) {
      const double h = cuts.t1[i], k = cuts.t2[j], f = m.density[i][j];
      const double q = h * h + k * k - 2.0 * rho * h * k;
      dd[i][j] = f == 0.0 ? 0.0 : f * (rho + h * k - rho * q / one) / one;
    }
  double slope = 0.0;
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const size_t q = at(i, j, nc);
      if (p[q] == 0.0) continue;
      const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
      const double d2 = dd[a][b] - dd[a - 1][b] - dd[a][b - 1] + dd[a - 1][b - 1];
      slope += p[q] * (d2 / m.pi[q] - s[q] * s[q]);
    }
  // (not positive only off a maximum: then the expected information)
  double expected = 0.0;
  for (size_t q = 0; q < cells; ++q) expected += m.dpi[q] * s[q];
  const double information = -slope > 0.0 ? -slope : expected;
  // The corrections of the rows (side 0) and the columns (side 1).
  std::array<double, kMaxCat> a{}, b{};
  compbbe(std::span<const double>(s.data(), cells), std::span<const double>(p.data(), cells),
          std::span<const double>(m.pi.data(), cells), cuts.t1, cuts.t2, nr, nc, rho, 0, a);
  compbbe(std::span<const double>(s.data(), cells), std::span<const double>(p.data(), cells),
          std::span<const double>(m.pi.data(), cells), cuts.t1, cuts.t2, nr, nc, rho, 1, b);
  double sum = 0.0;
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      const size_t q = at(i, j, nc);
      const double influence = (s[q] + a[static_cast<size_t>(i - 1)] + b[static_cast<size_t>(j - 1)]) / information;
      const float z = static_cast<float>(influence / n);
      table[q] = z;
      sum += z * m.pi[q];
    }
  return sum;
}

// Thresholds t(0..k) of a variable from its k category counts (the ends -9 and 9).
void cutsFromCounts(int k, std::span<const double> counts, std::array<double, kMaxCat + 1>& t) {
  double total = 0.0;
  for (int q = 0; q < k; ++q) total += counts[static_cast<size_t>(q)];
  t[0] = -9.0;
  double cum = 0.0;
  for (int q = 1; q < k; ++q) {
    cum += counts[static_cast<size_t>(q - 1)];
    t[static_cast<size_t>(q)] = total > 0.0 ? normalQuantile(cum, total) : 0.0;
  }
  t[static_cast<size_t>(k)] = 9.0;
}

// A removed row (removed > 0) or column (< 0) and the table's size before.
struct Removal {
  int removed = 0, nrWas = 0, ncWas = 0;
};

// An ordinal pair made ready for its estimate: standardized thresholds, the empty categories
// removed in turn (each removal drops a threshold), the count, and the thresholds from the
// table's margins when asked and at least two categories are left on each side.
struct PairSetup {
  int nr = 0, nc = 0;
  std::array<double, kMaxCat + 1> t1{}, t2{};
  std::array<int, kMaxCat> keptRows{}, keptCols{};
  std::array<Removal, 2 * kMaxCat> removals{};
  int removed = 0;
  double n = 0.0;
};

PairSetup setupPair(int nr, int nc, std::span<float> table, std::span<const float> thr1, std::span<const float> thr2,
                    bool fromMargins, int pos1, int pos2, std::span<const double> moments, int nv) {
  PairSetup s;
  s.nr = nr;
  s.nc = nc;
  auto standardize = [&](std::span<const float> from, int k, int pos, std::array<double, kMaxCat + 1>& to) {
    std::copy(from.begin(), from.begin() + k + 1, to.begin());
    const double mean = moments[static_cast<size_t>(pos - 1)], sd = moments[static_cast<size_t>(pos - 1 + nv)];
    for (int q = 1; q < k; ++q) to[static_cast<size_t>(q)] = (to[static_cast<size_t>(q)] - mean) / sd;
  };
  standardize(thr1, nr, pos1, s.t1);
  standardize(thr2, nc, pos2, s.t2);
  for (int q = 0; q < kMaxCat; ++q) s.keptRows[static_cast<size_t>(q)] = s.keptCols[static_cast<size_t>(q)] = q + 1;
  while (s.nr >= 2 && s.nc >= 2) {
    const int nrWas = s.nr, ncWas = s.nc;
    const int removed = removeEmpty(table, s.nr, s.nc);
    if (removed == 0) break;
    s.removals[static_cast<size_t>(s.removed++)] = Removal{removed, nrWas, ncWas};
    // The thresholds lose the bound between the empty category and a neighbour.
    if (removed > 0) {
      dropThreshold(s.t1, nrWas, removed < nrWas ? removed + 1 : removed);
      std::copy(s.keptRows.begin() + removed, s.keptRows.begin() + nrWas, s.keptRows.begin() + removed - 1);
    } else {
      const int j = -removed;
      dropThreshold(s.t2, ncWas, j < ncWas ? j + 1 : j);
      std::copy(s.keptCols.begin() + j, s.keptCols.begin() + ncWas, s.keptCols.begin() + j - 1);
    }
  }
  for (int q = 0; q < s.nr * s.nc; ++q) s.n += table[static_cast<size_t>(q)];
  if (fromMargins && s.nr >= 2 && s.nc >= 2) {
    std::array<double, kMaxCat> rows{}, cols{};
    for (int i = 0; i < s.nr; ++i)
      for (int j = 0; j < s.nc; ++j) {
        rows[static_cast<size_t>(i)] += table[static_cast<size_t>(i * s.nc + j)];
        cols[static_cast<size_t>(j)] += table[static_cast<size_t>(i * s.nc + j)];
      }
    cutsFromCounts(s.nr, rows, s.t1);
    cutsFromCounts(s.nc, cols, s.t2);
  }
  return s;
}

// A start for the search near the estimate: the correlation of the categories' normal scores
// (the mean of a standard normal variable within each category) divided by the share of each
// variable's variance that its scores keep, within [-0.9, 0.9].
double startValue(int nr, int nc, std::span<const float> table, const Cuts& cuts, double n) {
  auto scores = [](int k, std::span<const double> t, const std::array<double, kMaxCat + 1>& p,
                   std::array<double, kMaxCat>& out) {
    auto density = [](double z) { return std::fabs(z) >= 9.0 ? 0.0 : std::exp(-z * z / 2.0) / std::sqrt(2.0 * std::numbers::pi); };
    for (int i = 0; i < k; ++i) {
      const double lo = t[static_cast<size_t>(i)] <= -9.0 ? 0.0 : p[static_cast<size_t>(i)];
      const double hi = t[static_cast<size_t>(i + 1)] >= 9.0 ? 1.0 : p[static_cast<size_t>(i + 1)];
      const double share = hi - lo;
      out[static_cast<size_t>(i)] =
          share > 0.0 ? (density(t[static_cast<size_t>(i)]) - density(t[static_cast<size_t>(i + 1)])) / share : 0.0;
    }
  };
  std::array<double, kMaxCat> a{}, b{};
  scores(nr, cuts.t1, cuts.p1, a);
  scores(nc, cuts.t2, cuts.p2, b);
  double ma = 0.0, mb = 0.0, va = 0.0, vb = 0.0, cov = 0.0;
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) {
      const double w = table[static_cast<size_t>(i * nc + j)] / n, x = a[static_cast<size_t>(i)], y = b[static_cast<size_t>(j)];
      ma += w * x;
      mb += w * y;
      va += w * x * x;
      vb += w * y * y;
      cov += w * x * y;
    }
  va -= ma * ma;
  vb -= mb * mb;
  cov -= ma * mb;
  if (!(va > 0.0) || !(vb > 0.0)) return 0.5;
  const double r = cov / (va * vb);
  return std::isfinite(r) ? std::clamp(r, -0.9, 0.9) : 0.5;
}

// Safeguarded Fisher scoring with the thresholds held fixed. m is the cell model of the last
// evaluation; modelAtRho tells whether that was at the returned rho.
PairSearch scoreRho(int nr, int nc, std::span<const float> table, const Cuts& cuts, double n, CellModel& m,
                    bool& modelAtRho) {
  PairSearch out;
  int& status = out.status;
  double rho = startValue(nr, nc, table, cuts, n), lower = -0.999, upper = 0.999, gLower = 0.0, gUpper = 0.0, f = 0.0,
         g = 0.0, h = 0.0;
  double evaluated = 0.0;
  bool lowerFound = false, upperFound = false, converged = false, atEdge = false;
  for (int k = 1; k <= 49 && status == kPairEstimated; ++k) {
    cellModel(nr, nc, cuts, rho, m);
    evaluated = rho;
    scoreSlope(nr, nc, table, m, g, h, n);
    out.info = h;
    const double next = rho - g / h;
    // at an end of the search's range with the likelihood not falling towards the bound: the
    // maximum lies between there and the bound (or on it)
    if ((rho >= 0.999 && g <= 0.0) || (rho <= -0.999 && g >= 0.0)) {
      atEdge = true;
      break;
    }
    // the Newton step below 1e-6 of the standard error 1/sqrt(h): every printed digit is the
    // optimum's (a flat likelihood, as near +-1, is followed to its maximum)
    if (std::fabs(g) < 1.0e-6 * std::sqrt(h)) {
      converged = true;
      break;
    }
    if (g < 0.0) {
      lower = rho;
      gLower = g;
      lowerFound = true;
    } else {
      upper = rho;
      gUpper = g;
      upperFound = true;
    }
    if (lowerFound && upperFound) {
      const double w = k <= 10 ? 1.0 : 1.0 - 0.004 * k;
      if (w * lower + (1.0 - w) * upper <= next && next <= w * upper + (1.0 - w) * lower) {
        rho = next;
      } else {
        rho = (lower + upper) / 2.0;
        if (gUpper - gLower < 100.0) rho = upper - (upper - lower) * gUpper / (gUpper - gLower);
      }
    } else if (lowerFound) {
      rho = next < upper ? next : std::min(rho + 0.4, 0.999);
    } else {
      rho = next > lower ? next : std::max(rho - 0.4, -0.999);
    }
  }
  if (atEdge) {
    // the minimum of -ln L on [0.999, 1] (or [-1, -0.999]) by golden sections; the bound itself
    // where nothing inside is lower
    const double side = rho > 0.0 ? 1.0 : -1.0;
    CellModel at;
    auto fAt = [&](double x) {
      cellModel(nr, nc, cuts, side * x, at);
      return logLikelihood(nr, nc, table, at);
    };
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = 0.999, b = 1.0;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a), f1 = fAt(x1), f2 = fAt(x2);
    while (b - a > 1.0e-15) {
      if (f1 <= f2) {
        b = x2;
        x2 = x1;
        f2 = f1;
        x1 = b - ratio * (b - a);
        f1 = fAt(x1);
      } else {
        a = x1;
        x1 = x2;
        f1 = f2;
        x2 = a + ratio * (b - a);
        f2 = fAt(x2);
      }
    }
    const double inside = f1 <= f2 ? x1 : x2;
    if (fAt(1.0) <= std::min(f1, f2)) {
      rho = side;
      status = side > 0.0 ? kPairPlusOne : kPairMinusOne;
    } else {
      rho = side * inside;
      cellModel(nr, nc, cuts, rho, m);
      evaluated = rho;
      scoreSlope(nr, nc, table, m, g, h, n);
      out.info = h;
      converged = true;
    }
  }
  if (converged && std::any_of(table.begin(), table.begin() + nr * nc, [](float x) { return x == 0.0f; })) {
    // with empty cells the likelihood can rise to a bound, so flat towards it that a point short of
    // it passes the test of the step: where it is no lower at the bound, the estimate is there
    const double bound = rho > 0.0 ? 1.0 : -1.0;
    CellModel at;
    cellModel(nr, nc, cuts, bound, at);
    const double here = logLikelihood(nr, nc, table, m), there = logLikelihood(nr, nc, table, at);
    if (there <= here + 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(here)) {
      rho = bound;
      status = bound < 0.0 ? kPairMinusOne : kPairPlusOne;
      converged = false;
    }
  }
  if (!converged && status == kPairEstimated && g != 0.0) {
    // a likelihood that rises from the point reached to the bound it heads for: the estimate is
    // that bound
    const double bound = g > 0.0 ? -1.0 : 1.0;
    CellModel at;
    cellModel(nr, nc, cuts, evaluated, at);
    const double reached = logLikelihood(nr, nc, table, at);
    cellModel(nr, nc, cuts, bound, at);
    if (logLikelihood(nr, nc, table, at) <= reached + 1.0e-6 * std::max(n, 1.0)) {
      rho = bound;
      status = bound < 0.0 ? kPairMinusOne : kPairPlusOne;
    }
  }
  if (!converged && status == kPairEstimated) status = kPairNoConvergence;
  f = logLikelihood(nr, nc, table, m);  // at the last evaluation: f does not steer the search
  modelAtRho = std::bit_cast<uint64_t>(evaluated) == std::bit_cast<uint64_t>(rho);
  out.rho = rho;
  out.f = f;
  out.converged = converged;
  return out;
}

void closeFitAt(PairTest& test, double n, double eps);

// Test of the bivariate normal model against the saturated table; computed when the search
// converged (f its last -sum f ln pi).
PairTest modelTest(int nr, int nc, std::span<const float> table, double n, double f, bool converged, int group1,
                   int group2, double eps) {
  PairTest test;
  test.df = nr * nc - nr - nc;
  if (group1 < 0) test.df += nr - 1;
  if (group2 < 0) test.df += nc - 1;
  if (group1 > 0 && group1 == group2 && nr > 2) test.df += nr - 3;
  if (converged) {
    double sat = 0.0;
    for (int q = 0; q < nr * nc; ++q) {
      const double fq = table[static_cast<size_t>(q)];
      if (fq > 0.0) sat += fq * std::log(fq);
    }
    test.chi2 = 2.0 * (sat - n * std::log(n) + f);
    test.computed = true;
    closeFitAt(test, n, eps);
  }
  return test;
}

// A digest of the bits of a pair's table and thresholds, as its search starts from them.
uint64_t pairDigest(int nr, int nc, std::span<const float> table, std::span<const double> t1,
                    std::span<const double> t2) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (static_cast<uint64_t>(nr) << 32 | static_cast<uint32_t>(nc));
  auto add = [&h](uint64_t word) {
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  };
  const size_t cells = static_cast<size_t>(nr * nc);
  for (size_t q = 0; q < cells; ++q) add(std::bit_cast<uint32_t>(table[q]) | uint64_t{q} << 32);
  for (const double t : t1) add(std::bit_cast<uint64_t>(t));
  add(0x5bd1e995u);  // where the rows' thresholds end
  for (const double t : t2) add(std::bit_cast<uint64_t>(t));
  return h;
}

}  // namespace

void prep(int k, std::span<const float> counts, std::span<float> t) {
  std::array<double, kMaxCat> c{};
  std::array<double, kMaxCat + 1> exact{};
  for (int q = 0; q < k && q < kMaxCat; ++q) c[static_cast<size_t>(q)] = counts[static_cast<size_t>(q)];
  cutsFromCounts(std::min(k, kMaxCat), c, exact);
  for (int q = 0; q <= k && q <= kMaxCat; ++q) t[static_cast<size_t>(q)] = static_cast<float>(exact[static_cast<size_t>(q)]);
}

void chktab(State& st, std::span<float> table, int& nr, int& nc, const std::string& name1, const std::string& name2,
            int& status, int nr0, int nc0, bool quiet) {
  chktabAt(st, table, nr, nc, name1, name2, status, nr0, nc0, quiet);
}

void compbbe(std::span<const double> s, std::span<const double> p, std::span<const double> pi,
             std::span<const double> t1, std::span<const double> t2, int nr, int nc, double rho, int side,
             std::span<double> corr) {
  // Side 1 exchanges the roles of the two variables.
  const int nOwn = side == 0 ? nr : nc, nOther = side == 0 ? nc : nr;
  const auto own = side == 0 ? t1 : t2;
  const auto other = side == 0 ? t2 : t1;
  auto cell = [&](int k, int l) { return side == 0 ? at(k, l, nc) : at(l, k, nc); };
  std::fill_n(corr.begin(), nOwn, 0.0);
  const double sigma = std::sqrt((1.0 - rho) * (1.0 + rho));
  for (int k = 1; k < nOwn; ++k) {
    // dpsi/dtau_k / phi(tau_k): category k has tau_k as its upper bound, category k + 1 as its
    // lower one; d pi / d tau and d pi' / d tau of a cell, each divided by phi(tau)
    const double t = own[static_cast<size_t>(k)];
    auto dcdf = [&](double b) { return b <= -9.0 ? 0.0 : b >= 9.0 ? 1.0 : normalCdf((b - rho * t) / sigma); };
    auto ddensity = [&](double b) {
      if (std::fabs(b) >= 9.0) return 0.0;
      const double u = (b - rho * t) / sigma;
      return -std::exp(-u * u / 2.0) / (std::sqrt(2.0 * std::numbers::pi) * sigma) * (t - rho * b) / (sigma * sigma);
    };
    double g = 0.0, cdfLo = dcdf(other[0]), densityLo = ddensity(other[0]);
    for (int l = 1; l <= nOther; ++l) {
      const double hi = other[static_cast<size_t>(l)], cdfHi = dcdf(hi), densityHi = ddensity(hi);
      const double dp = cdfHi - cdfLo, dq = densityHi - densityLo;
      cdfLo = cdfHi;
      densityLo = densityHi;
      const size_t below = cell(k, l), above = cell(k + 1, l);
      g += p[below] * (dq - s[below] * dp) / pi[below] - p[above] * (dq - s[above] * dp) / pi[above];
    }
    const double share = normalCdf(t);
    for (int i = 1; i <= nOwn; ++i) corr[static_cast<size_t>(i - 1)] += g * ((i <= k ? 1.0 : 0.0) - share);
  }
}

void pcf(int nr, int nc, std::span<float> table, std::span<const double> t1, std::span<const double> t2, double rho,
         double& f, double& g, double& h, double n, int mode) {
  const Cuts cuts(t1, t2);
  CellModel m;
  cellModel(nr, nc, cuts, rho, m);
  if (mode == 0) {
    f = logLikelihood(nr, nc, table, m);
    scoreSlope(nr, nc, table, m, g, h, n);
    return;
  }
  h = influenceWeights(nr, nc, table, cuts, rho, n, m);
}

PairScore scoreAhead(int nr, int nc, std::span<const float> block, std::span<const float> thr1,
                     std::span<const float> thr2, bool fromMargins, int pos1, int pos2,
                     std::span<const double> moments, int nv, int ma, int group1, int group2, double eps,
                     std::span<float> room) {
  PairScore out;
  if (ma == kMaOM || ma == kMaTM || ma == kMaRM) return out;
  std::array<float, kMaxCat * kMaxCat> table{};
  std::copy(block.begin(), block.begin() + nr * nc, table.begin());
  const PairSetup s = setupPair(nr, nc, table, thr1, thr2, fromMargins, pos1, pos2, moments, nv);
  if (s.nr < 2 || s.nc < 2) return out;
  const size_t cells = static_cast<size_t>(s.nr * s.nc);
  out.nr = s.nr;
  out.nc = s.nc;
  const std::span<const double> t1(s.t1.data(), static_cast<size_t>(s.nr + 1));
  const std::span<const double> t2(s.t2.data(), static_cast<size_t>(s.nc + 1));
  out.digest = pairDigest(s.nr, s.nc, table, t1, t2);
  const Cuts cuts(t1, t2);
  CellModel m;
  bool modelAtRho = false;
  const PairSearch sc = scoreRho(s.nr, s.nc, table, cuts, s.n, m, modelAtRho);
  out.search = sc;
  out.group1 = group1;
  out.group2 = group2;
  out.eps = eps;
  out.test = modelTest(s.nr, s.nc, table, s.n, sc.f, sc.converged, group1, group2, eps);
  if (ma == 5 && std::fabs(sc.rho) < 1.0) {
    if (!modelAtRho) cellModel(s.nr, s.nc, cuts, sc.rho, m);
    out.weightInfo = influenceWeights(s.nr, s.nc, table, cuts, sc.rho, s.n, m);
    std::copy(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cells), room.begin());
    out.weights = room.first(cells);
    out.weighted = true;
  }
  out.valid = true;
  return out;
}

double pchor(State& st, int nr, int nc, std::span<float> table, int& status, const std::string& name1,
             const std::string& name2, double& info, int ma, std::span<const float> thr1, std::span<const float> thr2,
             int listwise, int group1, int group2, int pos1, int pos2, std::span<const double> moments, int nv,
             double& pclose, double* count, PairFit* fit, const PairScore* ahead) {
  status = kPairEstimated;
  pclose = 1.0;
  const bool testsOff = st.tech.xt != 0;
  const int nr0 = nr, nc0 = nc;

  const PairSetup s =
      setupPair(nr, nc, table, thr1, thr2, listwise == 0 || st.cp.icp == 0, pos1, pos2, moments, nv);
  if (!testsOff)
    for (int q = 0; q < s.removed; ++q) {
      const Removal& r = s.removals[static_cast<size_t>(q)];
      warnRemoved(st, r.removed, r.nrWas, r.ncWas, nr0, nc0, name1, name2);
    }
  nr = s.nr;
  nc = s.nc;
  const auto& t1 = s.t1;
  const auto& t2 = s.t2;
  const auto& keptRows = s.keptRows;
  const auto& keptCols = s.keptCols;
  const double n = s.n;
  if (count != nullptr) *count = n;

  // Influence weights in the table as first passed (0 in removed rows and columns).
  auto spread = [&](const std::array<float, kMaxCat * kMaxCat>& z) {
    std::fill(table.begin(), table.begin() + nr0 * nc0, 0.0f);
    for (int i = 1; i <= nr; ++i)
      for (int j = 1; j <= nc; ++j)
        table[at(keptRows[static_cast<size_t>(i - 1)], keptCols[static_cast<size_t>(j - 1)], nc0)] = z[at(i, j, nc)];
  };
  std::array<float, kMaxCat * kMaxCat> weights{};

  if (nr < 2 || nc < 2) {
    auto fatal306 = [&](const std::string& var, const std::string& partner) {
      report(st, "");
      report(st, "");
      report(st, " F_A_T_A_L  E_R_R_O_R: VARIABLE " + name8(var) + " HAS LESS THAN TWO CATEGORIES");
      report(st, std::string(23, ' ') + "FOR VARIABLE " + name8(partner));
      report(st, std::string(23, ' ') + "POLYCHORIC CORRELATION CAN NOT BE COMPUTED.");
      report(st, std::string(24, ' ') + "PROBLEM NOT COMPLETED. " + errorCode(306));
    };
    if (nr < 2) fatal306(name1, name2);
    if (nc < 2) fatal306(name2, name1);
    status = kPairNotComputed;  // the problem stops: no matrix from this pair
    st.fatalStop = 1;
    if (ma == 5) spread(weights);  // no estimate: the pair adds nothing to the asymptotic covariances
    return 0.0;
  }

  if (ma == kMaOM || ma == kMaTM || ma == kMaRM) {
    double r = 0.0, unused = 0.0;
    if (ma == kMaOM) r = std::clamp(cacorr(nr, nc, table, unused), -0.9995, 0.9995);
    else if (ma == kMaTM) r = tauc(n, nr, nc, table);
    else r = spearm(n, nr, nc, table);
    info = n / ((1.0 - r * r) * (1.0 - r * r));
    return r;
  }

  const std::span<const double> u1(t1.data(), static_cast<size_t>(nr + 1)), u2(t2.data(), static_cast<size_t>(nc + 1));
  const Cuts cuts(u1, u2);
  // The search made ahead counts when it started from the very same table and thresholds (the
  // same digest of their bits).
  const bool useAhead = ahead != nullptr && ahead->valid && ahead->nr == nr && ahead->nc == nc &&
                        ahead->digest == pairDigest(nr, nc, table, u1, u2) && ahead->group1 == group1 &&
                        ahead->group2 == group2 && ahead->eps == static_cast<double>(st.tech.ep);
  CellModel model;
  bool modelAtRho = false;
  const PairSearch sc = useAhead ? ahead->search : scoreRho(nr, nc, table, cuts, n, model, modelAtRho);
  const double rho = sc.rho, f = sc.f;
  const bool converged = sc.converged;
  info = sc.info;
  status = sc.status;

  const PairTest test = useAhead ? ahead->test : modelTest(nr, nc, table, n, f, converged, group1, group2, st.tech.ep);
  if (test.computed) pclose = test.pclose;

  if (fit != nullptr) {
    fit->nr = nr;
    fit->nc = nc;
    fit->rho = rho;
    fit->table.assign(table.begin(), table.begin() + nr * nc);
    fit->t1.assign(t1.begin(), t1.begin() + nr + 1);
    fit->t2.assign(t2.begin(), t2.begin() + nc + 1);
    fit->rows.assign(keptRows.begin(), keptRows.begin() + nr);
    fit->cols.assign(keptCols.begin(), keptCols.begin() + nc);
  }

  if (ma == 5) {
    if (!testsOff) {
      printPairLine(st, name1, name2, rho, "PC", &test);
      if (std::fabs(rho) < 1.0 && test.computed) countTest(st, test.pclose, false);
    }
    // A coefficient at +-1 has no sampling spread: its influence weights are 0.
    if (std::fabs(rho) < 1.0) {
      if (useAhead && ahead->weighted) {
        std::copy(ahead->weights.begin(), ahead->weights.end(), table.begin());
        info = ahead->weightInfo;
      } else {
        if (!modelAtRho) cellModel(nr, nc, cuts, rho, model);
        info = influenceWeights(nr, nc, table, cuts, rho, n, model);
      }
      std::copy(table.begin(), table.begin() + nr * nc, weights.begin());
    }
    spread(weights);
  }
  if (std::fabs(rho) >= 1.0) {
    // the likelihood rises to the bound: the estimate is there, and it has no asymptotic variance
    ++st.pvtab.atBound;
    report(st, " W_A_R_N_I_N_G: The polychoric correlation of " + text::trim(name1) + " and " + text::trim(name2) +
                   " is at its bound " + (rho > 0.0 ? "+1" : "-1") +
                   ": the likelihood rises to it, and it has no asymptotic variance.");
  }
  return rho;
}

void closeFit(const State& st, PairTest& test, double n) { closeFitAt(test, n, st.tech.ep); }

namespace {

void closeFitAt(PairTest& test, double n, double eps) {
  const int d = test.df;
  test.p = 1.0 - chicen(d, test.chi2);
  test.rmseaComputed = d > 0;
  if (d > 0) test.rmsea = std::sqrt(std::max(test.chi2 / d - 1.0, 0.0) / n);
  double slope = 0.0;
  test.pclose = 1.0 - chsqnc(d, eps * eps * n * d, test.chi2, slope);
}

}  // namespace

void printPairLine(State& st, const std::string& name1, const std::string& name2, double rho, const char* kind,
                   const PairTest* test) {
  std::string line = " " + name8(name1) + " vs. " + name8(name2);
  engines::appendF(line, rho, 7, 3);
  line += " (";
  line += kind;
  line += ")";
  if (test != nullptr && std::fabs(rho) < 1.0) {
    auto field = [&line](bool known, double x, int width) {
      if (known) engines::appendF(line, x, width, 3);
      else line.append(static_cast<size_t>(width - 4), ' ').append("n.a.");
    };
    // a chi-square too large for F8.3 (millions of cases) keeps a blank before it with fewer decimals
    line += test->computed ? engines::fieldApart(test->chi2, 8, 3, 1) : std::string(4, ' ') + "n.a.";
    engines::appendI(line, int64_t{test->df}, 6);
    field(test->computed, test->p, 9);
    field(test->computed && test->rmseaComputed, test->rmsea, 13);
    field(test->computed, test->pclose, 8);
  }
  report(st, line);
}

void countTest(State& st, double pclose, bool inclusive) {
  auto& c = st.pvtab.count;
  c[0] += 1.0f;
  const std::array<float, 3> bound{0.005f, 0.01f, 0.05f};
  for (size_t q = 0; q < bound.size(); ++q)
    if (inclusive ? pclose <= bound[q] : pclose < bound[q]) c[q + 1] += 1.0f;
}

void unityWarning(State& st, double element, int ma) {
  if (ma == 5 && std::fabs(element) >= 0.9995)
    report(st, " W_A_R_N_I_N_G: The correlation is unity. Check your data. " + errorCode(206));
}

}  // namespace galvir
