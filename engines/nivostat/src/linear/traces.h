// The parameters (c, d), c >= d, of a covariance matrix and the traces of the random-part
// information matrix: E_cd has ones at (c, d) and (d, c).
#pragma once

#include <span>
#include <vector>

#include "matrix/dense.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"

namespace nivostat {

struct Param {
  int level, c, d;
};

inline std::vector<Param> params(int q, int level) {
  std::vector<Param> out;
  for (int c = 0; c < q; ++c)
    for (int d = 0; d <= c; ++d) out.push_back({level, c, d});
  return out;
}

// tr(E_a·X·E_b·Y) = tr(Y·E_a·X·E_b), X of order qa×qb, Y qb×qa (column major)
template <class X, class Y>
inline double trEE(const Param& a, const Param& b, const X& x, const Y& y) {
  return engines::kronfull(std::span<const double>(y.v.data(), y.v.size()), y.r,
                           std::span<const double>(x.v.data(), x.v.size()), x.r, a.c + 1, a.d + 1, b.c + 1, b.d + 1);
}

// tr(E_a·M)
template <class M>
inline double trE(const Param& a, const M& m) { return a.c == a.d ? m(a.c, a.c) : m(a.d, a.c) + m(a.c, a.d); }

// x'·E_a·x
inline double quadE(const Param& a, const std::vector<double>& x) {
  const double p = x[static_cast<size_t>(a.c)] * x[static_cast<size_t>(a.d)];
  return a.c == a.d ? p : 2.0 * p;
}

// tr(a·b), a of order r×c and b c×r (column major)
template <class A, class B>
inline double trace(const A& a, const B& b) {
  return engines::trfull(a.r, a.c, std::span<const double>(a.v.data(), a.v.size()),
                         std::span<const double>(b.v.data(), b.v.size()));
}

// The packed lower triangle, row by row, of the symmetric matrix m of order q held in full.
template <class M>
inline void packInto(std::vector<double>& out, const M& m, int q) {
  out.resize(static_cast<size_t>(q * (q + 1) / 2));
  size_t k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) out[k++] = m(i, j);
}

// The packed lower triangle of (m + m')/2, m of order q held in full: a product that is
// symmetric in exact arithmetic has two triangles that differ by rounding, and the packed
// kernels read one of them.
template <class M>
inline void packMean(std::vector<double>& out, const M& m, int q) {
  out.resize(static_cast<size_t>(q * (q + 1) / 2));
  size_t k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j) out[k++] = 0.5 * (m(i, j) + m(j, i));
}

// tr(E_a·S·E_b·S) of a symmetric S in packed form
inline double trEESym(const Param& a, const Param& b, std::span<const double> s) {
  return engines::kronsymm(s, a.c + 1, a.d + 1, b.c + 1, b.d + 1, a.c == a.d ? 1.0 : 0.0, b.c == b.d ? 1.0 : 0.0);
}

// tr(X·E_a·Y·E_b) of symmetric X and Y in packed form
inline double trEESym(const Param& a, const Param& b, std::span<const double> x, std::span<const double> y) {
  return engines::kronsymab(x, y, a.c + 1, a.d + 1, b.c + 1, b.d + 1);
}

// tr(X·Y) of symmetric X and Y of order q in packed form
inline double traceSym(int q, std::span<const double> x, std::span<const double> y) {
  double t = 0.0;
  engines::trsym(q, q * (q + 1) / 2, x, y, t);
  return t;
}


}  // namespace nivostat
