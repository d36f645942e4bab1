// The parameters (c, d), c >= d, of a covariance matrix and the traces of the random-part
// information matrix: E_cd has ones at (c, d) and (d, c).
#pragma once

#include <vector>

#include "matrix/dense.h"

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

// tr(E_a·X·E_b·Y), X of order qa×qb, Y qb×qa
template <class X, class Y>
inline double trEE(const Param& a, const Param& b, const X& x, const Y& y) {
  double t = 0.0;
  const int pa[2][2] = {{a.c, a.d}, {a.d, a.c}}, pb[2][2] = {{b.c, b.d}, {b.d, b.c}};
  for (int i = 0; i < (a.c == a.d ? 1 : 2); ++i)
    for (int k = 0; k < (b.c == b.d ? 1 : 2); ++k) t += x(pa[i][1], pb[k][0]) * y(pb[k][1], pa[i][0]);
  return t;
}

// tr(E_a·M)
template <class M>
inline double trE(const Param& a, const M& m) { return a.c == a.d ? m(a.c, a.c) : m(a.d, a.c) + m(a.c, a.d); }

// x'·E_a·x
inline double quadE(const Param& a, const std::vector<double>& x) {
  const double p = x[static_cast<size_t>(a.c)] * x[static_cast<size_t>(a.d)];
  return a.c == a.d ? p : 2.0 * p;
}

template <class A, class B>
inline double trace(const A& a, const B& b) {  // tr(a·b)
  double t = 0.0;
  for (int i = 0; i < a.r; ++i)
    for (int k = 0; k < a.c; ++k) t += a(i, k) * b(k, i);
  return t;
}

}  // namespace nivostat
