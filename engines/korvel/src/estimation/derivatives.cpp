/*
 * Computes how the fitted covariances and means react to one element of a parameter matrix, and
 * gathers this over a group's elements. kkc gives the shape of a matrix, forElements walks its
 * elements, and delta either fills v with the derivative or contracts it with the weights in v.
 * der builds a gradient from the contractions, sharing one DeltaContext over the walk, while
 * groupDelta stores the derivatives themselves. The products read through ModelView come from the
 * last evaluation of Sigma, so that must have been done for the current group and values.
 */
#include "estimation/derivatives.h"

#include <algorithm>
#include <cmath>

#include "estimation/fit_functions.h"
#include "shared/packed.h"

namespace korvel {

// The shape is filled in even when 1 is returned, because forElements still has to advance by
// shape.size. Up to TD the column word decides the form: positive is a full matrix with that many
// columns, 0 a symmetric one, and negative takes as many columns as rows.
int kkc(const State& st, int k, MatrixShape& shape) {
  const Dim& d = st.dim;
  shape = MatrixShape{};
  if (k <= mat::TD) {
    shape.rows = d.desc(k, 1);
    shape.colsWord = d.desc(k, 2);
    shape.size = d.desc(k, 3);
    shape.cols = shape.colsWord > 0 ? shape.colsWord : shape.rows;
    // a diagonal form of PH, PS or TE is stored packed, of LY ... GA as a full square
    shape.sym = shape.colsWord == 0 || (shape.colsWord < 0 && k >= mat::PH) ? 1 : 0;
  } else {
    // Neighbouring words of st.means act as running ends, so words of 4 and 7 give 3 rows. Without
    // means rows stays 0 and the matrix is skipped.
    if (st.means.w(1) != 0) shape.rows = std::max(st.means.w(k - 6) - st.means.w(k - 7), 0);
    shape.size = shape.rows;
    shape.cols = 1;
  }
  const int pat = d.mpat(k);
  return pat < 0 || shape.size < 1 || (k == mat::PH && pat == 9) ? 1 : 0;
}

double dot(std::span<const double> a, std::span<const double> b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
  return s;
}

DeltaContext::DeltaContext(State& st) : mv(st), sc_(&st.fitScratch) {}

// The answer is found once and kept, so v and LX must not change while the context is in use.
// Finiteness matters because zero times infinity or NaN is NaN, which a skipped term would hide. A
// v shorter than the moments counts as not finite and leads to the dense loop.
bool DeltaContext::sparseLx(const State& st, std::span<const double> v) const {
  if (known_ >= 0) return known_ == 1;
  const size_t len = static_cast<size_t>(mv.ppq2 + (mv.means ? mv.ippq : 0));
  bool finite = len <= v.size();
  for (size_t k = 0; finite && k < len; ++k) finite = std::isfinite(v[k]);
  if (mv.ax)
    for (int64_t k = 0; finite && k < int64_t(mv.q) * mv.n; ++k)
      finite = std::isfinite(st.work[mv.ax + k]);
  known_ = finite ? 1 : 0;
  if (!finite) return false;
  const int q = mv.q, n = mv.n;
  sc_->lxRows.assign(static_cast<size_t>(q) * n, 0);
  sc_->lxCount.assign(static_cast<size_t>(n), 0);
  sc_->merged.resize(static_cast<size_t>(q));
  sc_->lxi.resize(static_cast<size_t>(q));
  sc_->lxj.resize(static_cast<size_t>(q));
  for (int c = 1; c <= n; ++c)
    for (int r = 1; r <= q; ++r) {
      // Rows are visited in ascending order, which set_union in delta relies on. With q = 3 and
      // column 2 nonzero in rows 1 and 3, lxRows[3] is 1, lxRows[4] is 3 and lxCount[1] is 2.
      const double x = mv.ax ? st.work[mv.ax + int64_t(r - 1) * n + c - 1] : double(r == c);
      if (x != 0.0) sc_->lxRows[static_cast<size_t>(c - 1) * q + sc_->lxCount[c - 1]++] = r;
    }
  return true;
}

double delta(State& st, int k, int i, int j, std::span<double> v, int mode) {
  const DeltaContext cx(st);
  return delta(st, cx, k, i, j, v, mode);
}

double delta(const State& st, const DeltaContext& cx, int k, int i, int j, std::span<double> v,
             int mode) {
  const ModelView& mv = cx.mv;
  const WorkArray& xw = st.work;
  const int p = mv.p, q = mv.q, m = mv.m, n = mv.n;
  if (mode <= 0) {
    const size_t len = static_cast<size_t>(mv.ppq2 + (mv.means ? mv.ippq : 0));
    std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(len, v.size())), 0.0);
  }
  double sum = 0.0;
  // one entry of the packed vector: covariance (r >= c) or mean position
  const auto add = [&](int64_t pos, double val) {
    // With the diagonal of v halved, this sum over the lower triangle is half the sum over the
    // full symmetric matrix.
    if (mode == 1) sum += v[static_cast<size_t>(pos - 1)] * val;
    else v[static_cast<size_t>(pos - 1)] += val;
  };
  const auto cov = [&](int r, int c, double val) { add(engines::idx(r, c), val); };
  const auto mu = [&](int r, double val) {
    if (mv.means) add(mv.ppq2 + r, val);
  };
  const auto el = [&](int64_t off, int cols, int r, int c) {
    return xw[off + static_cast<int64_t>(r - 1) * cols + c - 1];
  };
  const auto i1 = [&](int r, int c) { return el(mv.i1, m, r, c); };
  const auto i2 = [&](int r, int c) { return el(mv.i2, n, r, c); };
  const auto i3 = [&](int r, int c) { return el(mv.i3, m, r, c); };
  const auto i5 = [&](int r, int c) { return el(mv.i5, n, r, c); };
  const auto i6 = [&](int r, int c) { return el(mv.i6, m, r, c); };
  const auto i7 = [&](int r, int c) { return el(mv.i7, n, r, c); };
  const auto lx = [&](int r, int c) { return mv.ax ? el(mv.ax, n, r, c) : double(r == c); };
  const auto eta = [&](int c) { return mv.et >= 1 ? xw[mv.et + c - 1] : 0.0; };
  const auto kappa = [&](int c) { return mv.ka ? xw[mv.ka + c - 1] : 0.0; };

  // y-block of a b' + b a' and its unit-vector form e_u b' + b e_u'
  const auto yy = [&](auto a, auto b, double s) {
    for (int r = 1; r <= p; ++r)
      for (int c = 1; c <= r; ++c) cov(r, c, s * (a(r) * b(c) + b(r) * a(c)));
  };
  const auto yyUnit = [&](int u, auto b) {
    // For p = 3 and u = 2 the entries (2,1), (2,2) and (3,2) receive b(1), 2 b(2) and b(3).
    // Columns above the row are passed as well, so idx has to accept the pair in either order.
    for (int c = 1; c <= p; ++c) cov(u, c, c == u ? 2.0 * b(u) : b(c));
  };
  const auto xxUnit = [&](int u, auto b) {
    for (int c = 1; c <= q; ++c) cov(p + u, p + c, c == u ? 2.0 * b(u) : b(c));
  };
  // x-y block (x-row r, y-column c) of a b'
  const auto xy = [&](auto a, auto b, double s) {
    if (p == 0) return;
    for (int r = 1; r <= q; ++r)
      for (int c = 1; c <= p; ++c) cov(p + r, c, s * a(r) * b(c));
  };

  switch (k) {
    case mat::LY:
      yyUnit(i, [&](int r) { return i3(r, j); });
      for (int r = 1; r <= q; ++r) cov(p + r, i, i6(r, j));
      mu(i, eta(j));
      break;
    case mat::LX:
      xxUnit(i, [&](int r) { return i7(r, j); });
      for (int c = 1; c <= p; ++c) cov(p + i, c, i5(c, j));
      mu(p + i, kappa(j));
      break;
    case mat::BE:
      yy([&](int r) { return i1(r, i); }, [&](int r) { return i3(r, j); }, 1.0);
      xy([&](int r) { return i6(r, j); }, [&](int c) { return i1(c, i); }, 1.0);
      for (int r = 1; r <= p; ++r) mu(r, i1(r, i) * eta(j));
      break;
    case mat::GA:
      yy([&](int r) { return i1(r, i); }, [&](int r) { return i5(r, j); }, 1.0);
      xy([&](int r) { return i7(r, j); }, [&](int c) { return i1(c, i); }, 1.0);
      for (int r = 1; r <= p; ++r) mu(r, i1(r, i) * kappa(j));
      break;
    case mat::PH: {
      // the symmetric formula counts a diagonal element twice
      const double s = i == j && mode == 1 ? 0.5 : 1.0;
      // For i = j and i2(1, i) = 2, entry (1,1) is s * (4 + 4): 4 in mode 1, where s is 0.5, but 8
      // in mode 0, which groupDelta halves afterwards.
      yy([&](int r) { return i2(r, i); }, [&](int r) { return i2(r, j); }, s);
      xy([&](int r) { return lx(r, i); }, [&](int c) { return i2(c, j); }, s);
      xy([&](int r) { return lx(r, j); }, [&](int c) { return i2(c, i); }, s);
      if (mode == 1 && cx.sparseLx(st, v)) {
        // a term whose two products both have a zero factor is a signed zero: only the rows
        // where column i or j of LX is nonzero take part
        FitScratch& sc = cx.scratch();
        const int* a = sc.lxRows.data() + static_cast<size_t>(i - 1) * q;
        const int* b = sc.lxRows.data() + static_cast<size_t>(j - 1) * q;
        const int na = sc.lxCount[i - 1], nb = sc.lxCount[j - 1];
        int* u = sc.merged.data();
        const int nu = static_cast<int>(std::set_union(a, a + na, b, b + nb, u) - u);
        double* li = sc.lxi.data();
        double* lj = sc.lxj.data();
        for (int x = 0; x < nu; ++x) {
          li[x] = lx(u[x], i);
          lj[x] = lx(u[x], j);
        }
        for (int x = 0; x < nu; ++x) {
          const int r = u[x];
          const double ri = li[x], rj = lj[x];
          // The merged rows are ascending, so y <= x stays in the lower triangle and meets each
          // pair once, in the order of the dense loop below.
          for (int y = 0; y <= x; ++y) {
            const double cj = lj[y], ci = li[y];
            // If column i is nonzero in rows 1 and 3 and column j only in row 3, the pair (1,1) is
            // skipped while (3,1) and (3,3) are kept: two terms instead of the six of a dense loop
            // with q = 3.
            if ((ri == 0.0 || cj == 0.0) && (rj == 0.0 || ci == 0.0)) continue;
            cov(p + r, p + u[y], s * (ri * cj + rj * ci));
          }
        }
        break;
      }
      for (int r = 1; r <= q; ++r)
        for (int c = 1; c <= r; ++c)
          cov(p + r, p + c, s * (lx(r, i) * lx(c, j) + lx(r, j) * lx(c, i)));
      break;
    }
    case mat::PS: {
      const double s = i == j && mode == 1 ? 0.5 : 1.0;
      yy([&](int r) { return i1(r, i); }, [&](int r) { return i1(r, j); }, s);
      break;
    }
    case mat::TE:
      // A diagonal entry gets 1 here, not 2, which is why groupDelta leaves TE and TD out of its
      // halving.
      cov(i, j, 1.0);
      break;
    case mat::TD:
      cov(p + i, p + j, 1.0);
      break;
    case mat::TY:
      mu(i, 1.0);
      break;
    case mat::TX:
      mu(p + i, 1.0);
      break;
    case mat::AL:
      for (int r = 1; r <= p; ++r) mu(r, i1(r, i));
      break;
    case mat::KA:
      for (int r = 1; r <= p; ++r) mu(r, i2(r, i));
      for (int r = 1; r <= q; ++r) mu(p + r, lx(r, i));
      break;
    default:
      break;
  }
  return mode == 1 ? sum : 0.0;
}

void der(State& st, std::span<double> g, std::span<double> v, double w, int64_t offset) {
  const int64_t ilo = st.dim.slot(slot::ILO);
  const DeltaContext cx(st);
  // g is added to and not cleared, so the caller sets its starting values. Elements that share a
  // parameter number add up in one entry, and numbers outside 1..g.size() are passed over.
  forElements(st, offset, [&](int k, int i, int j, int64_t pos) {
    const int32_t p = st.work.getInt(ilo, pos);
    if (p >= 1 && static_cast<size_t>(p) <= g.size())
      g[static_cast<size_t>(p - 1)] -= w * delta(st, cx, k, i, j, v, 1);
  });
}

void groupDelta(State& st, int q, int moments, std::vector<double>& out) {
  const Dim& d = st.dim;
  const int64_t ilo = d.slot(slot::ILO);
  const int64_t first = static_cast<int64_t>(out.size());
  out.resize(out.size() + static_cast<size_t>(moments) * q, 0.0);
  std::vector<double> v(static_cast<size_t>(d.slot(slot::PPQ2) + d.slot(slot::IPPQ) + 2), 0.0);
  const int64_t offset = static_cast<int64_t>(st.group.w(1) - 1) * d.slot(slot::NPAR);
  forElements(st, offset, [&](int k, int i, int j, int64_t pos) {
    const int32_t p = st.work.getInt(ilo, pos);
    if (p < 1 || p > q) return;
    delta(st, k, i, j, v, 0);
    // a diagonal element of PH or PS comes back doubled
    const double f = (k == mat::PH || k == mat::PS) && i == j ? 0.5 : 1.0;
    // With first = 0, q = 3, r = 2 and p = 2 the target index is 0 + 6 + 2 - 1 = 7. Adding instead
    // of assigning sums the elements that share a parameter.
    for (int r = 0; r < moments; ++r)
      out[static_cast<size_t>(first + int64_t{r} * q + p - 1)] += f * v[static_cast<size_t>(r)];
  });
}

}  // namespace korvel
