#include "passes/moments.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "passes/first_pass.h"
#include "passes/raw.h"
#include "pending.h"

namespace galvir {

namespace {

using Row = std::vector<double>;

// Calls `use` for every case of the sample with its weight: the stored cases, or the cases
// read again from the data files when the store could not hold them all.
int eachCase(State& st, const std::function<void(const Row&, double)>& use) {
  Pass& p = st.pass;
  Row row;
  if (!p.full) {
    for (int c = 0; c < p.stored; ++c) {
      const auto at = p.store.begin() + static_cast<std::ptrdiff_t>(c) * p.width;
      row.assign(at, at + p.width);
      use(row, caseWeight(st, row));
    }
    return 0;
  }
  const int memFlag = st.memread.memFlag;
  st.memread.memFlag = 1;  // rewind the files whatever the repetition
  const int rc = fmtrd(st, 1);
  st.memread.memFlag = memFlag;
  if (rc != 0) return 1;
  Row x;
  int caseNo = 0, read = 0;
  for (;;) {
    const int r = rawrea(st, caseNo, x);
    if (r == kRawSkipped) continue;
    if (r == kRawEnd) break;
    if (r == kRawError) return 1;
    ++read;
    keptValues(st, x, row);
    use(row, caseWeight(st, row));
    if (st.para.no > 0 && read >= st.para.no) break;
  }
  return 0;
}

bool asymptoticWanted(const State& st) {
  return st.prob.files[5] != 0 || st.para.pa != 0 || st.prob.files[6] != 0 || st.para.pv != 0;
}

}  // namespace

int poly(State& st) {
  const int ni = st.para.ni;
  const double xmiss = st.para.xmiss;
  Pass& p = st.pass;
  Moments& m = st.moments;
  m = Moments{};
  m.requested = st.para.ma;

  // The full moment engine: ordinal variables, optimal scores, rank correlations, bootstrap.
  const bool ordinal = std::any_of(p.type.begin(), p.type.end(), [](int t) { return t < 0; });
  int kind = st.para.ma;
  if (ordinal || kind == 6 || kind > 7 || st.memread.bs != 0 || st.simul.isim != 0) throw PendingRoutine("poly");
  if (std::find(p.type.begin(), p.type.end(), 1) != p.type.end()) kind = 2;  // fixed variables
  m.ncont = static_cast<int>(std::count(p.type.begin(), p.type.end(), 0));
  const bool listwise = st.para.tr == 1;
  auto complete = [&](const Row& r) {
    for (int i = 0; i < ni; ++i)
      if (r[static_cast<size_t>(i)] == xmiss) return false;
    return true;
  };
  auto usable = [&](const Row& r, double w) { return w != xmiss && (!listwise || complete(r)); };

  // Means over the cases that have the variable.
  std::vector<double> sw(static_cast<size_t>(ni), 0.0), sx(static_cast<size_t>(ni), 0.0);
  if (eachCase(st, [&](const Row& r, double w) {
        if (!usable(r, w)) return;
        for (size_t i = 0; i < static_cast<size_t>(ni); ++i)
          if (r[i] != xmiss) {
            sw[i] += w;
            sx[i] += w * r[i];
          }
      }) != 0)
    return 1;
  m.means.assign(static_cast<size_t>(ni), 0.0);
  for (size_t i = 0; i < static_cast<size_t>(ni); ++i) m.means[i] = sw[i] > 0.0 ? sx[i] / sw[i] : 0.0;

  // Per pair, over the cases that have both: weight, sums of deviations from those means,
  // of their products and of their squares.
  const size_t nel = static_cast<size_t>(ni) * static_cast<size_t>(ni + 1) / 2;
  std::vector<double> n(nel, 0.0), sa(nel, 0.0), sb(nel, 0.0), sab(nel, 0.0), saa(nel, 0.0), sbb(nel, 0.0);
  const bool fourth = asymptoticWanted(st) && listwise && (kind == 1 || kind == 2 || kind == 4);
  const size_t pairs = nel;
  if (fourth) {
    m.w.assign(pairs * (pairs + 1) / 2, 0.0);
    m.v.assign(pairs, 0.0);
  }
  std::vector<double> prod(pairs);
  if (eachCase(st, [&](const Row& r, double w) {
        if (!usable(r, w)) return;
        size_t k = 0;
        for (size_t i = 0; i < static_cast<size_t>(ni); ++i)
          for (size_t j = 0; j <= i; ++j, ++k) {
            if (r[i] == xmiss || r[j] == xmiss) continue;
            const double a = r[i] - m.means[i], b = r[j] - m.means[j];
            n[k] += w;
            sa[k] += w * a;
            sb[k] += w * b;
            sab[k] += w * a * b;
            saa[k] += w * a * a;
            sbb[k] += w * b * b;
          }
        if (!fourth) return;
        k = 0;
        for (size_t i = 0; i < static_cast<size_t>(ni); ++i)
          for (size_t j = 0; j <= i; ++j, ++k)
            prod[k] = kind == 2 ? (r[i] - m.means[i]) * (r[j] - m.means[j]) : r[i] * r[j];
        size_t e = 0;
        for (size_t a = 0; a < pairs; ++a) {
          for (size_t b = 0; b <= a; ++b) m.w[e++] += w * prod[a] * prod[b];
          m.v[a] += w * prod[a] * prod[a];
        }
      }) != 0)
    return 1;

  // Elements: moments about zero (kinds 1 and 4), covariances (2) or correlations (5).
  m.matrix.assign(nel, 0.0);
  std::vector<double> cov(nel, 0.0), va(nel, 0.0), vb(nel, 0.0);
  size_t k = 0;
  for (size_t i = 0; i < static_cast<size_t>(ni); ++i)
    for (size_t j = 0; j <= i; ++j, ++k) {
      const double nk = n[k];
      if (nk <= 0.0) continue;
      if (nk > 1.0) {
        cov[k] = (sab[k] - sa[k] * sb[k] / nk) / (nk - 1.0);
        va[k] = (saa[k] - sa[k] * sa[k] / nk) / (nk - 1.0);
        vb[k] = (sbb[k] - sb[k] * sb[k] / nk) / (nk - 1.0);
      }
      if (kind == 1 || kind == 4) {
        // sum of x_i x_j = sum (a + mean_i)(b + mean_j) over the pair's cases, by its weight
        m.matrix[k] = (sab[k] + m.means[j] * sa[k] + m.means[i] * sb[k]) / nk + m.means[i] * m.means[j];
      } else if (kind == 2) {
        m.matrix[k] = cov[k];
      } else {
        m.matrix[k] = i == j ? 1.0 : (va[k] > 0.0 && vb[k] > 0.0 ? cov[k] / std::sqrt(va[k] * vb[k]) : 0.0);
      }
    }
  m.sd.assign(static_cast<size_t>(ni), 0.0);
  for (size_t i = 0; i < static_cast<size_t>(ni); ++i) m.sd[i] = std::sqrt(std::max(cov[i * (i + 3) / 2], 0.0));
  m.kind = kind;
  st.para.ma = kind;
  return 0;
}

int miscat(State& st) {
  Pass& p = st.pass;
  const int ni = std::min(st.para.ni, 32);
  p.patterns.assign(static_cast<size_t>(p.stored), 0u);
  for (int c = 0; c < p.stored; ++c) {
    const double* r = p.store.data() + static_cast<size_t>(c) * static_cast<size_t>(p.width);
    uint32_t bits = 0;
    for (int i = 0; i < ni; ++i)
      if (r[i] == st.para.xmiss) bits |= 1u << i;
    p.patterns[static_cast<size_t>(c)] = bits;
  }
  return 0;
}

}  // namespace galvir
