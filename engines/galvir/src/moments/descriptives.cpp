#include "moments/descriptives.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/messages.h"
#include "moments/frequencies.h"
#include "numeric/chisq.h"
#include "numeric/numeric.h"
#include "shared/characters.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"

namespace galvir {

namespace {

using engines::FItem;

size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }

std::string fmt(const char* format, std::vector<FItem> items) {
  const auto lines = engines::fwrite(format, items);
  return lines.empty() ? std::string() : lines.front();
}

std::string name8(const std::string& n) { return engines::fitCharacters(n, 8); }

std::string label4(const std::vector<std::vector<std::string>>& labels, int var, int k) {
  std::string l = ix(var) < labels.size() && ix(k) < labels[ix(var)].size() ? labels[ix(var)][ix(k)] : "";
  l.resize(4, ' ');
  return l;
}

}  // namespace

void meanstd(std::span<const double> x, double& mean, double& sd) {
  const double m = static_cast<double>(x.size());
  double s = 0.0, ss = 0.0;
  for (const double v : x) {
    s += v;
    ss += v * v;
  }
  mean = s / m;
  sd = std::sqrt(std::max(ss / m - mean * mean, 0.0));
}

void crgram(State& st, int ncases, int stride, std::span<const double> column, const std::string& name) {
  std::vector<double> x;
  for (int c = 0; c < ncases; ++c) {
    const double v = column[static_cast<size_t>(c) * static_cast<size_t>(stride)];
    if (v != st.para.xmiss) x.push_back(v);
  }
  const int n = static_cast<int>(x.size());
  report(st, "");
  std::string trimmed = name;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  report(st, " Autocorrelations for " + trimmed);
  report(st, "  Lag Autocorr     t-value  Box-Pierce     P-Value   Ljung-Box     P-Value");
  report(st, "  " + std::string(72, '-'));
  double bp = 0.0, lb = 0.0;
  const std::span<const double> all(x);
  for (int k = 1; k <= n / 4; ++k) {
    const int m = n - k;
    double a = 0.0, sa = 0.0, b = 0.0, sb = 0.0;
    meanstd(all.subspan(static_cast<size_t>(k)), a, sa);
    meanstd(all.first(static_cast<size_t>(m)), b, sb);
    if (sa <= 0.0 || sb <= 0.0) {  // no spread: no autocorrelation, nothing added to the sums
      report(st, fmt("(I5)", {FItem(int64_t{k})}) + "     n.a.");
      continue;
    }
    double cross = 0.0;
    for (int t = 0; t < m; ++t) cross += x[static_cast<size_t>(t)] * x[static_cast<size_t>(t + k)];
    const double r = (cross / m - a * b) / (sa * sb);
    bp += r * r;
    lb += r * r / (n - k);
    const double q = n * bp, ql = n * (n + 2.0) * lb;
    report(st, fmt("(I5,F9.3,A,F10.3,A,F11.3,A,F6.3,A,F11.3,A,F6.3,A)",
                   {FItem(int64_t{k}), FItem(r), FItem(std::string(" (")), FItem(r * std::sqrt(n)),
                    FItem(std::string(")")), FItem(q), FItem(std::string(" (P = ")), FItem(1.0 - chicen(k, q)),
                    FItem(std::string(")")), FItem(ql), FItem(std::string(" (P = ")), FItem(1.0 - chicen(k, ql)),
                    FItem(std::string(")"))}));
  }
}

void bivtab(State& st, MomentWork& mw, const std::vector<std::vector<std::string>>& labels) {
  const bool print = st.tech.bt == 0 && st.tech.xt == 0;
  bool headed = false;
  for (int j = 1; j <= mw.nvar; ++j)
    for (int m = 1; m <= j; ++m) {
      const int kj = mw.kind[ix(j)], km = mw.kind[ix(m)];
      if (!((kj == 0 && km < 0) || (kj < 0 && km == 0))) continue;
      const int o = kj < 0 ? j : m, c = kj < 0 ? m : j;
      const int k = -mw.kind[ix(o)];
      const std::span<float> cells = pairBlock(mw, engines::indx(j, m));
      if (print && !headed) {
        report(st, "");
        report(st, " Bivariate Summary Statistics for Pairs of Variables");
        report(st, " (The First Variable is Ordinal and the Second is Continuous)");
        headed = true;
      }
      if (print) {
        report(st, "");
        report(st, "");
        report(st, " " + name8(mw.names[ix(o)]) + " vs. " + name8(mw.names[ix(c)]));
        report(st, " " + std::string(8, '-') + std::string(5, ' ') + std::string(8, '-'));
        report(st, " Category   Number of Observations   Mean  Standard Deviation");
        report(st, " --------   ----------------------   ----  ------------------");
        report(st, " ");
      }
      const float overall = static_cast<float>(mw.moments[ix(c)]);
      for (int q = 1; q <= k; ++q) {
        float& n = cells[ix(3 * q)];
        const float s1 = cells[ix(3 * q - 2)], s2 = cells[ix(3 * q - 1)];
        float mean = overall + s1, sd = 0.0f;
        if (n > 1.0f) {
          mean = s1 / n + overall;
          sd = std::sqrt(std::fabs((s2 - s1 * s1 / n) / (n - 1.0f)));
        }
        const bool dropped = n <= 1.0f || sd < 1.0e-6f;
        const auto count = static_cast<int64_t>(std::trunc(n));
        if (dropped) n = 0.0f;
        if (!print) continue;
        const std::string l = label4(labels, o, q);
        std::string line = " " + l + std::string(10, ' ') +
                           fmt("(I10,6X,F10.3,F13.3)", {FItem(count), FItem(static_cast<double>(mean)),
                                                        FItem(static_cast<double>(sd))});
        if (dropped) line += " W_A_R_N_I_N_G: Category " + l + " has been deleted in the computation";
        report(st, line);
        if (dropped) report(st, " of the polyserial correlation because of zero within variance. " + errorCode(204));
      }
    }
}

double csht(int k, std::span<const float> table, int& ierr) {
  auto f = [&](int a, int b) { return static_cast<double>(table[ix((a - 1) * k + b)]); };
  double n = 0.0;
  for (int q = 0; q < k * k; ++q) n += table[static_cast<size_t>(q)];
  const double invN = 1.0 / n;
  auto covp = [&](int a, int b, int c, int e) {
    double v = -f(a, b) * f(c, e) * invN;
    if (a == c && b == e) v += f(a, b);
    return v;
  };
  const int m = k - 1;
  std::vector<double> v(static_cast<size_t>(m * (m + 1) / 2)), inv(v.size()), w(static_cast<size_t>(m));
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int a = 1; a <= k; ++a)
        for (int b = 1; b <= k; ++b) s += covp(i, a, j, b) - covp(i, a, b, j) - covp(a, i, j, b) + covp(a, i, b, j);
      v[ix(engines::indx(i, j))] = s;
    }
  double det = 0.0;
  ismsl(m, v.data(), inv.data(), w.data(), det, 1.0e-10, ierr);
  if (ierr != 0) return 0.0;
  std::vector<double> d(static_cast<size_t>(m));
  for (int i = 1; i <= m; ++i)
    for (int q = 1; q <= k; ++q) d[ix(i)] += f(i, q) - f(q, i);
  double chi2 = 0.0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) chi2 += d[ix(i)] * d[ix(j)] * inv[ix(engines::indx(i, j))];
  return chi2;
}

void homtab(State& st, const MomentWork& mw, const std::vector<std::pair<int, int>>& ranges) {
  report(st, "");
  report(st, "");
  report(st, std::string(24, ' ') + "Homogeneity Tests");
  report(st, "");
  report(st, " Variable vs. Variable Chi-Squ. D.F. P-Value");
  for (size_t g = 0; g < ranges.size();) {
    // a group: its first range (first entry negated), then the ranges tested against it
    const int b1 = -ranges[g].first, b2 = ranges[g].second;
    size_t r = g + 1;
    for (; r < ranges.size() && ranges[r].first >= 1; ++r)
      for (int b = b1; b <= b2; ++b)
        for (int c = ranges[r].first; c <= ranges[r].second; ++c) {
          if (b == c || b < 1 || c < 1 || b > mw.nvar || c > mw.nvar) continue;
          const int kb = mw.kind[ix(b)], kc = mw.kind[ix(c)];
          if (kb != kc || kb >= 0) {
            report(st, " F_A_T_A_L  E_R_R_O_R: Homogeneity Test can not be Performed for " + name8(mw.names[ix(b)]) +
                           " and " + name8(mw.names[ix(c)]));
            report(st, std::string(23, ' ') + "Number of Categories are not Equal.");
            continue;
          }
          const int k = -kb;
          int ierr = 0;
          const double chi2 = csht(k, pairBlock(mw, engines::indx(b, c)), ierr);
          std::string line = " " + name8(mw.names[ix(b)]) + " vs. " + name8(mw.names[ix(c)]);
          if (ierr != 0)
            line += "    n.a." + fmt("(I5)", {FItem(int64_t{k - 1})}) + "     n.a.";
          else
            line += fmt("(F8.3,I5,F9.3)", {FItem(chi2), FItem(int64_t{k - 1}), FItem(1.0 - chicen(k - 1, chi2))});
          report(st, line);
        }
    g = r;
  }
}

namespace {

// The sum of gauinv(c / n) over the ranks c = from .. to: one by one within kExact ranks of 0 and of
// n, where the quantile's derivatives grow without bound; between them, per category, by the
// Euler-Maclaurin formula on the quantile function z(u) (its integral is -phi(z), its derivatives
// 1/phi, z/phi^2, (1 + 2 z^2)/phi^3), whose next term is below 1e-13 of a rank's quantile there.
double quantileSum(long long from, long long to, double n) {
  constexpr long long kExact = 64;
  const double t = 1.0 / n;
  const auto top = static_cast<long long>(n);
  double s = 0.0;
  long long lo = from, hi = to;
  for (; lo <= hi && lo < kExact; ++lo) s += engines::gauinv(static_cast<double>(lo) * t);
  for (; hi >= lo && hi > top - kExact; --hi) s += engines::gauinv(static_cast<double>(hi) * t);
  if (lo > hi) return s;
  auto density = [](double z) { return std::exp(-z * z / 2.0) / std::sqrt(2.0 * std::numbers::pi); };
  const double za = normalQuantile(static_cast<double>(lo), n), zb = normalQuantile(static_cast<double>(hi), n);
  const double pa = density(za), pb = density(zb);
  s += n * (pa - pb) + (za + zb) / 2.0 + (1.0 / pb - 1.0 / pa) / (12.0 * n) -
       ((1.0 + 2.0 * zb * zb) / (pb * pb * pb) - (1.0 + 2.0 * za * za) / (pa * pa * pa)) / (720.0 * n * n * n);
  return s;
}

}  // namespace

void testscr(int k, std::span<const float> freq, std::span<double> scores) {
  double n = 0.0;
  for (int q = 1; q <= k; ++q) n += freq[ix(q)];
  long long r = 0;
  for (int q = 1; q <= k; ++q) {
    const auto m = static_cast<long long>(freq[ix(q)]);
    const double s = m > 0 ? quantileSum(r + 1, r + m, n) : 0.0;
    scores[ix(q)] = freq[ix(q)] > 0.0f ? s / freq[ix(q)] : 0.0;
    r += m;
  }
}

void cmpnsc(MomentWork& mw) {
  const int nvar = mw.nvar;
  mw.scores.assign(static_cast<size_t>(std::max(mw.maxcat, 1) * nvar), 0.0f);
  std::vector<double> s(static_cast<size_t>(std::max(mw.maxcat, 1)));
  for (int i = 1; i <= nvar; ++i) {
    if (mw.kind[ix(i)] >= 0) continue;
    const int k = -mw.kind[ix(i)];
    const std::span<const float> freq = pairBlock(mw, engines::indx(i, i)).first(static_cast<size_t>(k));
    testscr(k, freq, s);
    double n = 0.0, sum = 0.0, sq = 0.0;
    for (int q = 1; q <= k; ++q) {
      n += freq[ix(q)];
      sum += freq[ix(q)] * s[ix(q)];
      sq += freq[ix(q)] * s[ix(q)] * s[ix(q)];
    }
    const double mean = sum / n;
    const double sd = n > 1.0 ? std::sqrt(std::max((sq - n * mean * mean) / (n - 1.0), 0.0)) : 0.0;
    for (int q = 1; q <= k; ++q)
      mw.scores[ix(i + nvar * (q - 1))] =
          sd > 0.0 && freq[ix(q)] > 0.0f ? static_cast<float>((s[ix(q)] - mean) / sd) : 0.0f;
  }
}

}  // namespace galvir
