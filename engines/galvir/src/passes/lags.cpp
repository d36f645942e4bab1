/*
 * Changes whole columns of the case store after the cases have been read. checklag carries out the
 * lag and difference instructions of the program in their order, so a later one sees the results
 * of an earlier one; nscore then replaces flagged columns by normal scores, using nssub for one
 * column at a time. Both end with recount, because the tables still describe the old values.
 */
#include "passes/lags.h"

#include <algorithm>
#include <cmath>

#include "driver/messages.h"
#include "passes/first_pass.h"
#include "shared/distributions.h"
#include "shared/scan.h"
#include "numeric/numeric.h"
#include "transform/program.h"

namespace galvir {

namespace {

// Analysed position (1-based) of raw variable v, 0 when it is not analysed.
int column(const Pass& p, float v) {
  // The weight has column -1, which becomes 0 here, so no instruction can alter it.
  const int r = engines::itrunc(v);
  return r >= 1 && static_cast<size_t>(r) <= p.column.size() ? std::max(p.column[static_cast<size_t>(r - 1)], 0) : 0;
}

}  // namespace

int checklag(State& st) {
  Pass& p = st.pass;
  const double xmiss = st.para.xmiss;
  const auto width = static_cast<size_t>(p.width);
  const int n = p.stored;
  auto value = [&](int c, int var) -> double& { return p.store[static_cast<size_t>(c) * width + static_cast<size_t>(var - 1)]; };
  // var <- difference of src between consecutive cases; the first `lead` cases missing
  auto difference = [&](int var, int src, int lead) {
    // Going backwards leaves case c - 1 unchanged until case c is done, so even a column
    // differenced into itself comes out right: 3, 5, 9 gives missing, 2, 4.
    for (int c = n - 1; c >= 0; --c) {
      const double now = value(c, src), before = c >= 1 ? value(c - 1, src) : xmiss;
      value(c, var) = c < lead || now == xmiss || before == xmiss ? xmiss : now - before;
    }
  };
  const std::vector<float>& prog = st.prob.program;
  for (size_t pos = 0; pos + 2 < prog.size();) {
    const int code = engines::itrunc(prog[pos]);
    const int length = engines::itrunc(prog[pos + 1]);
    if (code == kOpResidual) {
      if (const int c = column(p, prog[pos + 2]); c > 0) p.type[static_cast<size_t>(c - 1)] = 0;
    } else if (code == kOpLag && pos + 4 < prog.size()) {
      const int t = column(p, prog[pos + 2]), s = column(p, prog[pos + 3]);
      // A negative lag counts as 0, a plain copy.
      const int k = std::max(engines::itrunc(prog[pos + 4]), 0);
      if (t > 0 && s > 0) {
        // With the source's type, an ordinal target has its categories found by the recount.
        p.type[static_cast<size_t>(t - 1)] = p.type[static_cast<size_t>(s - 1)];
        if (static_cast<size_t>(std::max(s, t)) <= p.stats.size())
          p.stats[static_cast<size_t>(t - 1)][10] = p.stats[static_cast<size_t>(s - 1)][10];
        // With k = 2 the source 4, 7, 9, 1 gives missing, missing, 4, 7.
        for (int c = n - 1; c >= 0; --c) value(c, t) = c >= k ? value(c - k, s) : xmiss;
      }
    } else if (code == kOpDiff && pos + 4 < prog.size()) {
      const int b = column(p, prog[pos + 2]);
      const int firstNew = engines::itrunc(prog[pos + 3]);
      const int d = engines::itrunc(prog[pos + 4]);
      const int a = column(p, static_cast<float>(firstNew));
      if (a > 0 && b > 0) {
        // Each higher order is the difference of the one before, in consecutive raw variables. For
        // d = 2, the values 1, 4, 9, 16 give 3, 5, 7 after one missing case, then 2, 2 after two.
        difference(a, b, 1);
        for (int f = 1; f < d; ++f) {
          const int target = column(p, static_cast<float>(firstNew + f));
          const int source = column(p, static_cast<float>(firstNew + f - 1));
          if (target > 0 && source > 0) difference(target, source, f + 1);
        }
      }
    }
    if (length <= 0) break;
    pos += static_cast<size_t>(length);
  }
  st.lagvar.lost = 0;
  if (st.para.tr == 1) {
    // The first cases lack lagged or differenced values. The longer of the two reaches decides how
    // many go, never more than are stored.
    const int lost = std::min(std::max(st.lags.maxLag, st.lags.maxDiff), n);
    p.store.erase(p.store.begin(), p.store.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(lost) * width));
    p.stored -= lost;
    st.lagvar.lost = lost;
  }
  recount(st);
  return 0;
}

// var counts from 0 here, and a weight is the last value of each row. Missing values stay as they
// are, and equal values get equal scores.
void nssub(std::span<double> cases, int ncases, int width, int var, double xmiss, bool weighted, double& low,
           double& high) {
  auto x = [&](int c) -> double& { return cases[static_cast<size_t>(c) * static_cast<size_t>(width) + static_cast<size_t>(var)]; };
  auto weight = [&](int c) { return weighted ? cases[static_cast<size_t>(c) * static_cast<size_t>(width) + static_cast<size_t>(width - 1)] : 1.0; };
  // frequency distribution
  std::vector<double> values;
  // freq runs parallel to the sorted values, so both are inserted at the same place.
  std::vector<float> freq;
  double w = 0.0, sx = 0.0, sxx = 0.0;
  for (int c = 0; c < ncases; ++c) {
    const double v = x(c);
    if (v == xmiss) continue;
    const double wc = weight(c);
    w += wc;
    sx += wc * v;
    sxx += wc * v * v;
    const auto it = std::lower_bound(values.begin(), values.end(), v);
    const auto k = it - values.begin();
    if (it != values.end() && *it == v) {
      freq[static_cast<size_t>(k)] += static_cast<float>(wc);
    } else {
      values.insert(it, v);
      freq.insert(freq.begin() + k, static_cast<float>(wc));
    }
  }
  const size_t kk = values.size();
  // A column with no valid value returns 0 for both limits.
  low = high = kk > 0 ? values.front() : 0.0;
  if (kk > 0) high = values.back();
  if (kk < 2) return;  // one value: nothing to transform
  const double m = sx / w;
  const double ss = sxx - m * m * w;
  // interval bounds and scores
  std::vector<double> z(kk), s(kk);
  double cum = 0.0;
  for (size_t k = 0; k + 1 < kk; ++k) {
    cum += freq[k];
    z[k] = engines::gauinv(cum / w);
  }
  // The last interval has no upper bound; at 999 the density is 0.
  z[kk - 1] = 999.0;
  // The score is the mean of a standard normal variable within the interval. Frequencies 1, 2, 1
  // have bounds at -0.674 and 0.674 and scores -1.27, 0, 1.27.
  for (size_t k = 0; k < kk; ++k) s[k] = ((k == 0 ? 0.0 : sphi(z[k - 1])) - sphi(z[k])) * (w / static_cast<double>(freq[k]));
  double c0 = 0.0, q = 0.0;
  for (size_t k = 0; k < kk; ++k) {
    // The density differences cancel in this sum, so c0 is zero apart from rounding.
    c0 += freq[k] * s[k];
    q += freq[k] * s[k] * s[k];
  }
  // Gives the scores the mean and sum of squares of the original values: 1, 2, 2, 6 becomes about
  // 0.03, 2.75, 2.75, 5.47.
  const double scale = std::sqrt(ss / q);
  for (int c = 0; c < ncases; ++c) {
    double& v = x(c);
    if (v == xmiss) continue;
    const auto k = static_cast<size_t>(std::lower_bound(values.begin(), values.end(), v) - values.begin());
    v = (s[k] - c0) * scale + m;
  }
  low = (s.front() - c0) * scale + m;
  high = (s.back() - c0) * scale + m;
}

int nscore(State& st) {
  Pass& p = st.pass;
  const bool weighted = st.para.iwe != 0 && p.width > st.para.ni;
  for (int i = 1; i <= st.para.ni && static_cast<size_t>(i) <= p.normalScore.size(); ++i) {
    if (p.normalScore[static_cast<size_t>(i - 1)] != 1) continue;
    scp(st, "Computing Normal Scores for " + st.prob.labels[static_cast<size_t>(i - 1)]);
    // The limits are not used further here; one recount after the last column finds the new
    // extremes.
    double low = 0.0, high = 0.0;
    nssub(p.store, p.stored, p.width, i - 1, st.para.xmiss, weighted, low, high);
  }
  recount(st);
  return 0;
}

}  // namespace galvir
