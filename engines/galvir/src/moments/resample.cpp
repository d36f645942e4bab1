/*
 * Turns pair blocks and statistics records into marginal parameters, covariance factors, simulated
 * cases and printed summaries of resampled matrices. The routines share MomentWork: scalev runs
 * censor on the non-ordinal variables and so changes means in mw.moments, altprm may overwrite
 * means and standard deviations, and bootset stores sample means in the fourth quarter so that the
 * first keeps its own. comptr fills a covariance matrix and hands it to triang; it needs blocks
 * that still hold raw sums, whereas compsw reads ordinal blocks as estimation results. cmpw
 * gathers units and options, and cmpwSummary reads the matrix file once for averages and again for
 * the spread.
 */
#include "moments/resample.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "asymptotic/acfile.h"
#include "driver/messages.h"
#include "driver/words.h"
#include "moments/driver.h"
#include "moments/frequencies.h"
#include "numeric/numeric.h"
#include "state.h"
#include "print/pmsl.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"

namespace galvir {

namespace {

using engines::FItem;

// The argument must be at least 1: 0 would wrap to the largest size_t.
size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }

// Full-matrix element (i, j) of an n x n matrix stored column after column.
double& full(std::vector<double>& t, int n, int i, int j) { return t[ix((j - 1) * n + i)]; }
double full(const std::vector<double>& t, int n, int i, int j) { return t[ix((j - 1) * n + i)]; }

// Callers pass i >= j. Stored by rows, element (3, 2) is the fifth value, at offset 4.
double packedAt(const std::vector<double>& a, int i, int j) { return a[ix(engines::indx(i, j))]; }

// at() throws std::out_of_range when the list is shorter than the variable number, so a caller
// with a short list has to pad it first, as cmpwSummary does with its labels.
std::string name8(const std::vector<std::string>& names, int i) {
  const std::string& s = names.at(ix(i));
  return rjust(s);
}

}  // namespace

// ------------------------------------------------------------------ censored variables

void censor(int& code, StatRecord& rec, double n, double& mean) {
  // Code 0 skips the iteration below; eL = lo and eU = hi then add back exactly what s took out,
  // so the mean leaves as it came, up to rounding.
  if (rec[kRecMin] == rec[kRecMax]) code = 0;
  // Code 2 leaves the lower end uncensored and code 1 the upper. The weight at that end becomes 0,
  // so its cases stay inside s and q as ordinary observations.
  const double cL = code == 2 ? 0.0 : rec[kRecMinFreq];
  const double cU = code == 1 ? 0.0 : rec[kRecMaxFreq];
  const double lo = rec[kRecMin], hi = rec[kRecMax];
  // lo and hi keep the exact extremes for the sums, while the nudged limits serve as truncation
  // points. A second call on the same record would nudge them again.
  rec[kRecMin] += 5.0e-7;
  rec[kRecMax] -= 5.0e-7;
  const double loNudged = rec[kRecMin], hiNudged = rec[kRecMax];
  // s and q are the sum and sum of squares of the uncensored cases, recovered from mean and
  // variance. For 1, 1, 3, 5 with the lower end censored, n = 4, mean = 2.5 and variance = 11/3
  // give s = 10 - 2 = 8 and q = 11 + 25 - 2 = 34, which are 3 + 5 and 9 + 25.
  const double s = mean * n - lo * cL - hi * cU;
  const double q = (n - 1.0) * rec[kRecVar] + mean * mean * n - lo * lo * cL - hi * hi * cU;
  double eL = lo, eU = hi;
  if (code != 0 && n >= 2.0) {
    // Fixed-point iteration: the censored cases are placed at eL and eU, mu and sigma follow from
    // the completed sums, and eL and eU are then replaced by the normal means beyond the limits.
    // It ends when both ends settle or after 25 rounds, and the last values are used either way.
    for (int iter = 0; iter < 25; ++iter) {
      const double mu = (eU * cU + eL * cL + s) / n;
      const double var = (eU * eU * cU + eL * eL * cL + q - n * mu * mu) / (n - 1.0);
      // Written as a negation so that a NaN variance also ends the loop, before the square root;
      // eL and eU keep their last values.
      if (!(var > 0.0)) break;  // no spread left to estimate from
      const double sigma = std::sqrt(var);
      const double prevL = eL, prevU = eU;
      if (cL > 0.0) {
        const double a = (loNudged - mu) / sigma;
        const double p = alnorm(a);
        // Mean of a normal variable below the limit: with mu = 0, sigma = 1 and limit 0 it is
        // -0.3989 / 0.5 = -0.798. When the tail probability underflows to 0 the division is
        // skipped and the previous eL stands.
        if (p > 0.0) eL = mu - sigma * sphi(a) / p;
      }
      if (cU > 0.0) {
        const double b = (hiNudged - mu) / sigma;
        const double p = 1.0 - alnorm(b);
        if (p > 0.0) eU = mu + sigma * sphi(b) / p;
      }
      if (std::fabs(eL - prevL) <= 5.0e-7 && std::fabs(eU - prevU) < 5.0e-7) break;
    }
  }
  rec[kRecLow] = eL;
  rec[kRecHigh] = eU;
  rec[kRecMean] = eL * cL + s + eU * cU;
  if (n > 0.0) mean = rec[kRecMean] / n;
}

// Goes on to the next variable after an error, so one run reports all the ordinal variables that
// carry a censoring code before failure is returned.
bool scalev(State& st) {
  MomentWork& mw = st.mw;
  Pass& pass = st.pass;
  bool failed = false;
  for (int j = 1; j <= mw.nvar; ++j) {
    StatRecord& rec = mw.record[ix(j)];
    int code = static_cast<int>(std::lround(rec[kRecCensor]));
    if (code != 0 && mw.kind[ix(j)] < 0) {
      report(st, "");
      report(st, "");
      report(st, "F_A_T_A_L  E_R_R_O_R: VARIABLE " + name8(mw.names, j) + " CAN NOT BE CENSORED.");
      failed = true;
      continue;
    }
    if (mw.kind[ix(j)] < 0) continue;
    const double n = ix(j) < pass.sumWeights.size() ? pass.sumWeights[ix(j)] : 0.0;
    // Held by reference: censor writes the adjusted mean straight into mw.moments, and the
    // histogram limits below are deviations from that new mean. They must therefore be computed
    // after the call.
    double& mean = mw.moments[ix(j)];
    censor(code, rec, n, mean);
    rec[kRecCensor] = code;
    const std::span<float> diag = pairBlock(mw, engines::indx(j, j));
    // Ten classes span the range: low 2, high 12 and mean 5 give a lower limit of -3 and a class
    // width of 1. A block with fewer than five values has no room for the pair and is left alone.
    if (diag.size() >= 5) {
      diag[3] = static_cast<float>(rec[kRecLow] - mean);
      diag[4] = static_cast<float>((rec[kRecHigh] - rec[kRecLow]) * 0.1);
    }
    // The case writer replaces censored values by the estimated extremes.
    if (ix(j) < pass.stats.size()) {
      auto& s = pass.stats[ix(j)];
      s[2] = rec[kRecMin];
      s[4] = rec[kRecMax];
      s[8] = rec[kRecLow];
      s[9] = rec[kRecHigh];
      s[10] = code;
    }
  }
  return failed;
}

// --------------------------------------------------------------- marginal parameters

void altprm(State& st, int mode, int thresholdUnit, int suppress, int printOn) {
  MomentWork& mw = st.mw;
  const int n = mw.nvar;
  const int nd = std::clamp(st.numbd.np, 0, 9);
  // a value in its field (9 columns for the mean and standard deviation, 8 for a threshold), or
  // in a field widened to hold it with a blank before it: never run into its neighbour
  const auto field = [nd](double v, size_t width) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", nd, v);
    const std::string t = text;
    // With width 8, "-12.345" is padded to eight characters, while "-123.456" already fills the
    // field and becomes nine characters with its leading blank, so the columns shift rather than
    // merge.
    return t.size() + 1 > width ? " " + t : std::string(width - t.size(), ' ') + t;
  };
  // A variable's row in the threshold table has maxcat + 1 slots, because slot 0 is taken by the
  // lower end; threshold c of the variable is therefore tau[c] without a shift.
  const size_t stride = static_cast<size_t>(mw.maxcat + 1);
  bool headed = false;
  for (int i = 1; i <= n; ++i) {
    if (mw.kind[ix(i)] >= 0) continue;
    const int k = -mw.kind[ix(i)];
    const float* tau = mw.thresholds.data() + ix(i) * stride;  // tau[0] = -9
    double m = mw.moments[ix(i)], s = mw.moments[ix(n + i)];
    std::vector<double> printed(static_cast<size_t>(std::max(k - 1, 0)));
    for (int c = 1; c < k; ++c) printed[ix(c)] = tau[c];
    // Rescales so that the first threshold becomes 0 and the second 1. Thresholds -0.5 and 0.75
    // with mean 0 and deviation 1 give delta = 1.25, mean 0.4 and deviation 0.8. The second
    // threshold must differ from the first, since delta is a divisor.
    if (st.altpar.iap == 1 && k > 2) {
      const double t1 = tau[1], delta = static_cast<double>(tau[2]) - tau[1];
      m = (m - t1) / delta;
      s = s / delta;
      for (int c = 1; c < k; ++c) printed[ix(c)] = (tau[c] - t1) / delta;
    } else if (st.altpar.iap == 1 && k <= 2 && m == 0.0) {
      // A single threshold cannot fix both origin and scale, so the deviation is set to 1 and the
      // threshold moved to 0: a threshold of 0.4 gives mean -0.4. A mean that is already non-zero
      // is left as it is.
      m = -static_cast<double>(tau[1]);
      s = 1.0;
      if (!printed.empty()) printed[0] = 0.0;
    }
    if (mode != 0) {
      // tau stays on its old scale, so storing twice with iap = 1 and more than two categories
      // would shift and divide the moments a second time.
      mw.moments[ix(i)] = m;
      mw.moments[ix(n + i)] = s;
      continue;
    }
    if (printOn == 0) continue;
    if (!headed && suppress == 0) {
      report(st, "");
      report(st, " Univariate Marginal Parameters");
      report(st, "");
      report(st, " Variable     Mean St. Dev.   Thresholds");
      report(st, " --------     ---- --------   ----------");
    }
    headed = true;
    std::string row = " " + name8(mw.names, i) + field(m, 9) + field(s, 9);
    size_t c = 0;
    // The first line takes six thresholds and the following ones eight each, indented by 27
    // columns: 1 + 8 for the name and 9 + 9 for mean and deviation.
    for (; c < printed.size() && c < 6; ++c) row += field(printed[c], 8);
    report(st, row);
    while (c < printed.size()) {
      std::string rest(27, ' ');
      for (size_t e = 0; e < 8 && c < printed.size(); ++e, ++c) rest += field(printed[c], 8);
      report(st, rest);
    }
    if (thresholdUnit != 0) {
      // The file receives the thresholds as held in mw, not the rescaled ones in the printed row.
      // This point is reached only with mode 0 and printing on.
      std::vector<FItem> values;
      for (int t = 1; t < k; ++t) values.emplace_back(static_cast<double>(tau[t]));
      for (const std::string& l : engines::fwrite("(10F8.3)", values)) st.units.writeLine(thresholdUnit, l);
    }
  }
}

// ----------------------------------------------------------------- resampled moments

void bootset(const float* block, std::vector<double>& moments, int nvar, int i, int j, double& element) {
  const float n = block[0];
  if (n <= 1.0f) return;
  if (i == j) {
    const float sum = block[1], squares = block[2];
    // The block sums deviations, so their average is added to the mean they were taken from: n =
    // 5, sum = 10 and an old mean of 3 give 5.
    moments[ix(3 * nvar + i)] = static_cast<double>(sum / n) + moments[ix(i)];
    // With squares = 40 in the same example the variance is (40 - 20) / 4 = 5. Rounding can leave
    // a tiny negative value for a nearly constant variable, hence the cut at 0 before the root.
    const float var = (squares - sum * sum / n) / (n - 1.0f);
    moments[ix(nvar + i)] = std::sqrt(std::max(var, 0.0f));
  } else {
    const float si = block[1], sj = block[3];
    // Corrects for deviations that do not sum to zero in this sample. With n = 5, si = 10 and sj =
    // 5 the subtraction is (50 / 5) / 4 = 2.5; element must already have been divided by n - 1.
    element -= static_cast<double>((si * sj / n) / (n - 1.0f));
  }
}

// -------------------------------------------------------- score covariance and factors

int triang(int n, const std::vector<double>& a, std::vector<double>& t, double tol, int invert) {
  const size_t nn = static_cast<size_t>(std::max(n, 0)) * static_cast<size_t>(std::max(n, 0));
  if (t.size() < nn) t.resize(nn, 0.0);
  // Builds L one column at a time: the pivot uses row i of the finished columns, then the entries
  // below it are divided by its root. The pivot test precedes any write to column i, which is what
  // keeps later columns untouched on failure.
  for (int i = 1; i <= n; ++i) {
    double d = packedAt(a, i, i);
    for (int k = 1; k < i; ++k) d -= full(t, n, i, k) * full(t, n, i, k);
    // Returning here also skips the inversion, so after a failure t holds the finished columns of
    // L even when invert is 1.
    if (d < tol) return 1;
    const double lii = std::sqrt(d);
    full(t, n, i, i) = lii;
    for (int j = i + 1; j <= n; ++j) {
      double s = packedAt(a, j, i);
      for (int k = 1; k < i; ++k) s -= full(t, n, j, k) * full(t, n, i, k);
      full(t, n, j, i) = s / lii;
    }
    for (int j = 1; j < i; ++j) full(t, n, j, i) = 0.0;
  }
  if (invert == 1) {
    // L^-1 by forward substitution, column by column.
    std::vector<double> inv(nn, 0.0);
    // Column c of the inverse depends only on its own earlier rows. For L with rows (2, 0) and (1,
    // 4) the first column is 0.5 and -(1 * 0.5) / 4 = -0.125, and the last diagonal element is
    // 0.25. The factor is read throughout, so the result needs its own array until the move.
    for (int c = 1; c <= n; ++c) {
      full(inv, n, c, c) = 1.0 / full(t, n, c, c);
      for (int r = c + 1; r <= n; ++r) {
        double s = 0.0;
        for (int k = c; k < r; ++k) s += full(t, n, r, k) * full(inv, n, k, c);
        full(inv, n, r, c) = -s / full(t, n, r, r);
      }
    }
    t = std::move(inv);
  }
  return 0;
}

void comptr(const MomentWork& mw, int matrixType, std::vector<double>& m, std::vector<double>& t,
            std::vector<double>& centre) {
  const int n = mw.nvar;
  m.assign(static_cast<size_t>(mw.npair), 0.0);
  centre.assign(static_cast<size_t>(n), 0.0);
  std::vector<double> weight(static_cast<size_t>(n), 0.0), sum(static_cast<size_t>(n), 0.0),
      squares(static_cast<size_t>(n), 0.0);
  // Matrix types 1 and 4 divide by the weight w, the others by w - 1.
  const bool byN = matrixType == 1 || matrixType == 4;
  for (int i = 1; i <= n; ++i) {
    const std::span<const float> b = pairBlock(mw, engines::indx(i, i));
    if (mw.kind[ix(i)] < 0) {
      // Category k counts as the score k. Weights 2, 3, 5 give w = 10, sum = 23 and squares = 59,
      // hence centre 2.3 and, with divisor 9, variance (59 - 52.9) / 9 = 0.678.
      for (int k = 1; k <= -mw.kind[ix(i)]; ++k) {
        weight[ix(i)] += b[ix(k)];
        sum[ix(i)] += k * static_cast<double>(b[ix(k)]);
        squares[ix(i)] += static_cast<double>(k) * k * b[ix(k)];
      }
    } else {
      weight[ix(i)] = b[0];
      sum[ix(i)] = b[1];
      squares[ix(i)] = b[2];
    }
    const double w = weight[ix(i)];
    // For a continuous variable this is the mean of its deviations, not of its raw values, because
    // the block sums are taken about the mean.
    centre[ix(i)] = w > 0.0 ? sum[ix(i)] / w : 0.0;
    const double d = byN ? w : w - 1.0;
    m[ix(engines::indx(i, i))] = d > 0.0 ? (squares[ix(i)] - sum[ix(i)] * sum[ix(i)] / w) / d : 0.0;
  }
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j < i; ++j) {
      const int p = engines::indx(i, j);
      const std::span<const float> b = pairBlock(mw, p);
      const bool oi = mw.kind[ix(i)] < 0, oj = mw.kind[ix(j)] < 0;
      double& e = m[ix(p)];
      if (oi || oj) {
        double cross = 0.0;
        if (oi && oj) {
          const int kj = -mw.kind[ix(j)];
          // The cell table runs by categories of variable i, with kj cells per row, so cell (2, 1)
          // with kj = 3 is the fourth value and counts 2 * 1 times its weight.
          for (int a = 1; a <= -mw.kind[ix(i)]; ++a)
            for (int c = 1; c <= kj; ++c) cross += static_cast<double>(a) * c * b[ix((a - 1) * kj + c)];
        } else {
          // category sums of the continuous variable: x_o x_c summed as k * (sum w x_c in k)
          const int o = oi ? i : j;
          // The first value of the triple must still be a sum here; pser replaces it by d_k in the
          // table it is given.
          for (int k = 1; k <= -mw.kind[ix(o)]; ++k) cross += k * static_cast<double>(b[ix(3 * (k - 1) + 1)]);
        }
        const double w = weight[ix(i)];
        const double d = byN ? w : w - 1.0;
        e = d > 0.0 ? (cross - w * centre[ix(i)] * centre[ix(j)]) / d : 0.0;
      } else {
        const double w = b[0];
        e = w > 1.0 ? (mw.matrix[ix(p)] - static_cast<double>(b[1]) * b[3] / w + w * centre[ix(i)] * centre[ix(j)]) /
                          (w - 1.0)
                    : 0.0;
      }
    }
  // Cleared first because triang does not touch the columns after a failing pivot; they then read
  // as 0 instead of holding values from an earlier call.
  t.assign(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  triang(n, m, t, 1.0e-10, 1);  // its failure is not examined
}

void simulate(const std::vector<double>& l, std::vector<double>& x, std::vector<double>& z,
              const std::vector<double>& means, int nvar, int32_t& seed, const std::vector<float>& thresholds,
              int maxcat, const std::vector<int>& kinds) {
  const int n = nvar;
  z.assign(static_cast<size_t>(n), 0.0);
  x.assign(static_cast<size_t>(n), 0.0);
  // All normal deviates are drawn before any is combined, one randa call per variable in variable
  // order. Changing that order would give the variables different draws for the same seed.
  for (int i = 1; i <= n; ++i) z[ix(i)] = engines::gauinv(randa(seed));
  for (int i = 1; i <= n; ++i) {
    double s = 0.0;
    // The sum stops at k = i because L is lower triangular; x must not overwrite z, as later rows
    // still need the earlier deviates.
    for (int k = 1; k <= i; ++k) s += full(l, n, i, k) * z[ix(k)];
    x[ix(i)] = s;
  }
  const size_t stride = static_cast<size_t>(maxcat + 1);
  for (int i = 1; i <= n; ++i) {
    const int kind = kinds[ix(i)];
    if (kind < 0) {
      const int k = -kind;
      const float* tau = thresholds.data() + ix(i) * stride;
      const float v = static_cast<float>(x[ix(i)]);
      // The top category is the default, taken when no threshold reaches v. With thresholds -0.5
      // and 0.75, v = 0.2 gives category 2, v = 0.75 also 2, and v = 1 gives 3.
      int c = k;
      for (int t = 1; t < k; ++t)
        if (v <= tau[t]) {
          c = t;
          break;
        }
      x[ix(i)] = c;
    } else {
      x[ix(i)] += means[ix(i)];
    }
  }
}

void compsw(const MomentWork& mw, int matrixType, const std::vector<double>& r, const std::vector<double>& sd,
            const std::vector<double>& x, std::vector<double>& s, std::vector<double>& zeta, double w,
            std::vector<double>& acm, std::vector<double>& av, bool acmWanted, bool avWanted, double n) {
  const int nv = mw.nvar;
  s.clear();
  // Other types use plain products including the diagonal, so three variables give 6 terms; type 5
  // uses the off-diagonal pairs, giving 3 terms in the order (2,1), (3,1), (3,2).
  if (matrixType != 5) {
    for (int i = 1; i <= nv; ++i)
      for (int j = 1; j <= i; ++j) s.push_back(x[ix(i)] * x[ix(j)]);
  } else {
    const size_t stride = static_cast<size_t>(mw.maxcat + 1);
    // zeta carries over from case to case, so the caller has to size it to the number of variables
    // and keep it between calls.
    auto standardized = [&](int c) {
      if (std::fabs(sd[ix(c)]) > 0.001) zeta[ix(c)] = x[ix(c)] / sd[ix(c)];
      return zeta[ix(c)];
    };
    for (int i = 2; i <= nv; ++i)
      for (int j = 1; j < i; ++j) {
        const int p = engines::indx(i, j);
        const bool oi = mw.kind[ix(i)] < 0, oj = mw.kind[ix(j)] < 0;
        const std::span<const float> b = pairBlock(mw, p);
        const double rho = r[ix(p)];
        if (!oi && !oj) {
          // influence of the product-moment correlation of standardized deviations
          const double zi = standardized(i), zj = standardized(j);
          // For zi = 1, zj = 2, rho = 0.5 and n = 100 the term is (2 - 0.25 * 5) / 100 = 0.0075.
          s.push_back((zi * zj - 0.5 * rho * (zi * zi + zj * zj)) / n);
        } else if (oi && oj) {
          const int ki = static_cast<int>(x[ix(i)]), kj = static_cast<int>(x[ix(j)]);
          // The cell's value is used as the term as it stands, without division by n. The
          // categories in x must lie in 1..K, since they index the block directly.
          s.push_back(b[ix((ki - 1) * -mw.kind[ix(j)] + kj)]);
        } else {
          const int o = oi ? i : j, c = oi ? j : i;
          const int k = static_cast<int>(x[ix(o)]);
          const double z = standardized(c);
          if (static_cast<size_t>(p) <= mw.serialInfluence.size() && !mw.serialInfluence[ix(p)].empty()) {
            // the two-step estimate's own influence (pser)
            const std::vector<double>& f = mw.serialInfluence[ix(p)];
            const size_t at = static_cast<size_t>(3 * (k - 1));
            s.push_back(at + 2 < f.size() ? (f[at] + f[at + 1] * z + f[at + 2] * z * z) / n : 0.0);
            continue;
          }
          const float* tau = mw.thresholds.data() + ix(o) * stride;
          // Requires |rho| < 1; at 1 the scale a would be infinite.
          const double a = 1.0 / std::sqrt(1.0 - rho * rho);
          // Derivative with respect to rho of the normal probability below u = a (t - rho z), the
          // chance of falling below threshold t given z. Since a itself depends on rho, du/drho is
          // a (a rho u - z).
          auto term = [&](double t) {
            const double u = a * (t - rho * z);
            return sphi(u) * a * (a * rho * u - z);
          };
          // The category's probability is the difference between two thresholds, so its derivative
          // is too. Category 1 has no lower threshold and gets 0; the top category reads tau[K],
          // one slot past the K - 1 thresholds, which must therefore hold the upper end.
          const double t1 = term(tau[k]);
          const double t2 = k >= 2 ? term(tau[k - 1]) : 0.0;
          // Where the third value of the triple is N/n_k, as pser leaves it after maximum
          // likelihood, dividing by n gives the case a weight of 1/n_k.
          s.push_back(static_cast<double>(b[ix(3 * (k - 1) + 3)]) / n * (t1 - t2));
        }
      }
  }
  const size_t m = s.size();
  if (acmWanted) {
    // Grows the accumulator but does not clear it: sums build up over the calls, so the caller
    // zeroes it before the first case. Six terms need 21 packed elements.
    if (acm.size() < m * (m + 1) / 2) acm.resize(m * (m + 1) / 2, 0.0);
    size_t e = 0;
    for (size_t p = 0; p < m; ++p)
      for (size_t q = 0; q <= p; ++q) acm[e++] += w * s[p] * s[q];
  }
  if (avWanted) {
    // These are the diagonal elements of the same accumulator, kept on their own so that variances
    // can be had without the full triangle.
    if (av.size() < m) av.resize(m, 0.0);
    for (size_t p = 0; p < m; ++p) av[p] += w * s[p] * s[p];
  }
}

// ------------------------------------------------------------------------ printing

void pmsletv(State& st, int n, const std::vector<double>& values, const std::vector<double>& stderrs,
             const std::string& title, const std::vector<std::string>& names, int narrow) {
  if (n <= 0) return;
  const int d = std::clamp(st.numbd.np, 0, 8);
  const int width = narrow != 0 ? 6 : 10;
  // ten characters with a blank in front: a value never runs into its label or neighbour
  auto number = [&](double v) { return apartField(v, 'F', 10, d); };
  for (int first = 1; first <= n; first += width) {
    const int last = std::min(n, first + width - 1);
    report(st, "");
    report(st, " " + std::string(8, ' ') + title);
    report(st, " ");
    report(st, "");
    std::string head(8, ' ');
    for (int j = first; j <= last; ++j) head += "   " + name8(names, j);
    report(st, head);
    // Rows start at the block's first column because only the lower triangle is printed; earlier
    // rows have no element in these columns.
    for (int i = first; i <= n; ++i) {
      std::string line = name8(names, i), se(8, ' '), tv(8, ' ');
      bool anyError = false;
      for (int j = first; j <= std::min(i, last); ++j) {
        const size_t p = ix(engines::indx(i, j));
        const double v = values.at(p);
        if (v == 0.0) {
          std::string slot(11, ' ');
          // The dashes take the place of the decimals: with d = 3 they fill positions 7 to 9 of
          // the slot. For d = 0 or 1 they run past its end, and the cut to 11 characters on the
          // next line keeps the columns aligned.
          slot.replace(static_cast<size_t>(10 - d - 1 + 1), 3, "- -");
          line += slot.substr(0, 11);
        } else {
          line += number(v) + " ";
        }
        // A missing standard error counts as 0, and 0 means none: the element gets blanks and no
        // t-value, which also avoids dividing by zero.
        const double e = p < stderrs.size() ? stderrs[p] : 0.0;
        if (e != 0.0) {
          anyError = true;
          std::string num = rtrim(apartField(e, 'F', 9, d));
          num = num.substr(num.find_first_not_of(' '));
          std::string slot = "(" + num + ")";
          if (slot.size() < 11) slot = std::string(11 - slot.size(), ' ') + slot;
          se += slot;
          tv += number(v / e) + " ";
        } else {
          se += std::string(11, ' ');
          tv += std::string(11, ' ');
        }
      }
      report(st, rtrim(line));
      if (anyError) {
        report(st, rtrim(se));
        report(st, rtrim(tv));
      }
      report(st, " ");
    }
  }
}

// ----------------------------------------------------------------- workspace layout

AlloLayout alloLayout(int rawVars, int nvar, int maxcat, int homGroups, long long first) {
  // Copied to long long before the products are formed, since n * n already exceeds a 32-bit int
  // at n = 50000.
  const long long r = rawVars, n = nvar, n1 = n + 1, p = n * n1 / 2, c = maxcat, h = homGroups;
  const long long lengths[16] = {r + 2,         3 * r + 2,     n * n,     4 * n1,
                                 3 * p,         n1,            n1,        n1 / 2 + 1,
                                 h / 2 + 1,     2 * n1 + p,    11 * n,    n1 + 1,
                                 4 * c * n1,    n * n,         n * n,     n * n};
  AlloLayout out;
  long long pos = first;
  // Each array starts where the previous one ends. With 2 raw and 2 analysed variables, 3
  // categories, no groups and first = 1, the starts begin 1, 5, 13, 17 and next comes to 130.
  for (long long len : lengths) {
    out.start.push_back(pos);
    pos += len;
  }
  out.next = pos % 2 == 0 ? pos : pos + 1;
  return out;
}

long long allo(State& st) {
  const int ni = st.para.ni;
  // Space ahead of the layout: 4 variables give 4 + 10 + 8 + 10 = 32, so the first array starts at
  // 33. Passing ni as both counts sizes the arrays as if all input variables were analysed.
  const long long base = static_cast<long long>(ni) + static_cast<long long>(ni) * (ni + 1) / 2 + 2LL * ni + 10;
  const AlloLayout layout = alloLayout(ni, ni, std::clamp(st.para.mc, 1, 15), st.prob.htPairs, base + 1);
  return layout.next - 1;
}

// --------------------------------------------------------- summary of the samples

namespace {

// Reads `count` values written in (6E13.5) records: six 13-character fields a line.
bool readSample(State& st, int unit, int count, std::vector<double>& out) {
  out.assign(static_cast<size_t>(count), 0.0);
  int got = 0;
  std::string line;
  while (got < count) {
    // Each sample starts on a fresh line, so unused fields of its last line are ignored: 8 values
    // take two lines. A count of 0 succeeds without reading anything.
    if (!st.units.readLine(unit, line)) return false;
    for (int f = 0; f < 6 && got < count; ++f) {
      const size_t at = static_cast<size_t>(f) * 13;
      std::string field = at < line.size() ? line.substr(at, 13) : std::string();
      for (char& ch : field)
        if (ch == 'D' || ch == 'd') ch = 'E';
      out[static_cast<size_t>(got++)] = std::strtod(field.c_str(), nullptr);
    }
  }
  return true;
}

// The sample's values without the unit diagonal when it is to be left out.
void dropDiagonal(const std::vector<double>& in, int nvar, bool drop, std::vector<double>& out) {
  if (!drop) {
    out = in;
    return;
  }
  out.clear();
  size_t e = 0;
  // For three variables the six values by rows lose the first, third and sixth, leaving (2,1),
  // (3,1), (3,2).
  for (int i = 1; i <= nvar; ++i)
    for (int j = 1; j <= i; ++j, ++e)
      if (i != j && e < in.size()) out.push_back(in[e]);
}

}  // namespace

int cmpwSummary(State& st, const CmpwInput& in, std::vector<double>& meanMatrix, std::vector<double>& meanVector) {
  const int nvar = in.nvar;
  const int npair = nvar * (nvar + 1) / 2;
  const bool drop = in.unitDiagonal == 1;
  const int e = drop ? in.m - nvar : in.m;
  std::vector<double> sample, means, values, avg(static_cast<size_t>(std::max(e, 0)), 0.0);
  meanVector.assign(static_cast<size_t>(nvar), 0.0);
  st.units.rewind(in.matrixUnit);
  st.units.rewind(in.meansUnit);
  int s = 0;
  // A sample counts only when both its matrix and its means can be read, so s is the number of
  // complete samples and the shorter file ends the loop.
  while (readSample(st, in.matrixUnit, in.m, sample) && readSample(st, in.meansUnit, nvar, means)) {
    dropDiagonal(sample, nvar, drop, values);
    for (size_t k = 0; k < avg.size() && k < values.size(); ++k) avg[k] += values[k];
    for (int k = 0; k < nvar; ++k) meanVector[static_cast<size_t>(k)] += means[static_cast<size_t>(k)];
    ++s;
  }
  // Without a complete sample nothing is printed or written, the units are not rewound again and
  // meanMatrix keeps its previous content.
  if (s == 0) return 0;
  for (double& x : avg) x /= s;
  for (double& x : meanVector) x /= s;
  // Turns a sum over s samples into an average and scales it by the sample size sf * no. With sf =
  // 0.5, no = 200 and 100 samples the factor is 1: average spread times 100.
  const double factor = static_cast<double>(in.sf) * in.no / s;

  const auto spread = [&](int unit, bool covariances) {
    const size_t ne = avg.size();
    std::vector<double> acc(covariances ? ne * (ne + 1) / 2 : ne, 0.0);
    st.units.rewind(in.matrixUnit);
    // Bounded by s so that a trailing matrix without means, left out of the averages, stays out of
    // the spread too.
    for (int k = 0; k < s && readSample(st, in.matrixUnit, in.m, sample); ++k) {
      dropDiagonal(sample, nvar, drop, values);
      size_t at = 0;
      for (size_t a = 0; a < ne; ++a) {
        const double da = values[a] - avg[a];
        // Covariances are stored as a packed lower triangle by rows. It grows quickly: 20
        // variables have 190 off-diagonal elements and hence 18145 covariances.
        if (covariances)
          for (size_t b = 0; b <= a; ++b) acc[at++] += da * (values[b] - avg[b]);
        else
          acc[a] += da * da;
      }
    }
    for (double& x : acc) x *= factor;
    writeAcFile(st, unit, in.ma, acc, acc.size());
  };
  if (in.acmUnit != 0) spread(in.acmUnit, true);
  if (in.avUnit != 0) spread(in.avUnit, false);
  st.units.rewind(in.matrixUnit);
  st.units.rewind(in.meansUnit);

  // The full mean matrix, with a unit diagonal where it was left out or not written.
  meanMatrix.assign(static_cast<size_t>(npair), 0.0);
  if (drop || in.xd == 1) {
    // next advances only on off-diagonal elements, because avg holds no diagonal in this branch.
    size_t next = 0;
    for (int i = 1; i <= nvar; ++i)
      for (int j = 1; j <= i; ++j)
        meanMatrix[ix(engines::indx(i, j))] = i == j ? 1.0 : (next < avg.size() ? avg[next++] : 0.0);
  } else {
    std::copy(avg.begin(), avg.begin() + std::min<std::ptrdiff_t>(npair, static_cast<std::ptrdiff_t>(avg.size())),
              meanMatrix.begin());
  }

  const bool correlations = in.ma == 3 || in.ma == 5;
  std::string title = in.simulated != 0 ? (correlations ? "Simulated Correlation Matrix" : "Simulated Covariance Matrix")
                                        : (correlations ? "Bootstrap Correlation Matrix" : "Bootstrap Covariance Matrix");
  title.resize(35, ' ');
  std::vector<std::string> labels(st.mw.names.begin(), st.mw.names.begin() + std::min<std::ptrdiff_t>(nvar, static_cast<std::ptrdiff_t>(st.mw.names.size())));
  // Blank labels fill up a short name list, since name8 would throw on a missing entry.
  labels.resize(static_cast<size_t>(nvar), std::string(8, ' '));
  pmsl(st, nvar, meanMatrix, {}, title, labels, kPrintMatrix);

  report(st, "");
  report(st, "");
  report(st, in.simulated != 0 ? " Simulated Means" : " Bootstrap Means");
  report(st, "");
  const int width = in.narrow == 1 ? 6 : 10;
  for (int first = 1; first <= nvar; first += width) {
    const int last = std::min(nvar, first + width - 1);
    std::string names(9, ' '), dashes(9, ' ');
    std::vector<FItem> items;
    for (int j = first; j <= last; ++j) {
      names += "   " + name8(labels, j);
      dashes += "   --------";
      items.emplace_back(meanVector[ix(j)]);
    }
    report(st, names);
    report(st, dashes);
    std::string values9(9, ' ');
    // Fields of 11 columns match the three blanks and eight characters per variable in the
    // heading, after the same indent of nine.
    for (const std::string& l : engines::fwrite("(10F11.3)", items)) report(st, values9 + l);
  }
  if (in.outUnit != 0) {
    // M values: the off-diagonal means when the samples were written without diagonal, else
    // the whole mean matrix
    const std::vector<double>& out = in.xd == 1 ? avg : meanMatrix;
    std::vector<FItem> items;
    for (int k = 0; k < in.m && static_cast<size_t>(k) < out.size(); ++k) items.emplace_back(out[static_cast<size_t>(k)]);
    for (const std::string& l : engines::fwrite("(6E13.5)", items)) st.units.writeLine(in.outUnit, l);
  }
  return s;
}

int cmpw(State& st) {
  const MomentWork& mw = st.mw;
  const int nvar = mw.nvar;
  if (nvar <= 0 || st.prob.files[10] == 0 || st.prob.files[7] == 0) return 0;
  CmpwInput in;
  in.matrixUnit = st.prob.files[10];
  in.meansUnit = st.prob.files[7];
  in.acmUnit = st.prob.files[5];
  in.avUnit = st.prob.files[6];
  in.nvar = nvar;
  in.xd = st.rep.xd;
  // For 4 variables npair is 10: without diagonal a sample has 6 values, otherwise 10.
  in.m = in.xd == 1 ? mw.npair - nvar : mw.npair;
  in.no = st.para.no;
  in.sf = st.memread.sf;
  in.ma = st.para.ma;
  const bool correlation = st.para.ma == 3 || st.para.ma >= 5;
  // Set only when the diagonal is really in the file. With xd = 1 it was not written, and dropping
  // it again would remove genuine correlations.
  in.unitDiagonal = correlation && in.xd == 0 ? 1 : 0;
  in.outUnit = st.prob.files[3];
  in.simulated = st.simul.isim;
  in.narrow = st.para.wp;
  std::vector<double> meanMatrix, meanVector;
  // The number of samples is not passed on; the return value is 0 on both paths.
  cmpwSummary(st, in, meanMatrix, meanVector);
  return 0;
}

}  // namespace galvir
