// Variances whose maximum lies at 0, held there while the EM iterations go on.
#pragma once

#include <cstddef>
#include <vector>

#include "crossed_support.h"

namespace trv::txk2::crossed {

// The diagonal elements of Tau(rows) and Tau(columns) (rows first) whose
// maximum lies at 0.  EM approaches such a boundary ever more slowly (each
// step shrinks with the square of the value), so an element that falls in each
// of the last plain EM steps at a rate near 1, towards a limit not much above
// 0, is tried at the boundary: the element at a tiny fraction of its value
// (a zero variance would leave Tau singular; EM keeps any positive value
// positive and can still leave it) and its covariances at 0.  The trial stands
// only when the likelihood does not fall and the EM step taken from it shows
// no rise inwards (`leaves`); the pinned element and its covariances then stay
// out of the extrapolation and the stopping test.  A pinned element whose EM
// step later shows a rise inwards is released.
struct BoundaryWatch {
  int r = 0, c = 0;
  std::vector<Vec> trail;  // per element, the values after the last plain EM steps, oldest first
  Vec pinned;              // the value an element was pinned at, 0 when it is free
  Vec refused;             // the value at which the last trial was taken back, 0 when none
  Vec release_to;          // for a pinned element whose EM step leaves the boundary, the value to try, else 0
                           // (-1 when no value tried did better)

  BoundaryWatch(int rows, int columns)
      : r(rows),
        c(columns),
        trail(z(rows + columns)),
        pinned(z(rows + columns), 0.0),
        refused(z(rows + columns), 0.0),
        release_to(z(rows + columns), 0.0) {}

  Vec& tau(int e, Vec& tr, Vec& tc) const { return e < r ? tr : tc; }
  int order(int e) const { return e < r ? r : c; }
  int index(int e) const { return e < r ? e : e - r; }
  double diagonal(int e, const Vec& tr, const Vec& tc) const {
    const int n = order(e), i = index(e);
    return (e < r ? tr : tc)[z(i * n + i)];
  }
  // Whether element (i, j) of the rows' (or columns') Tau is held at the boundary.
  bool held(bool columns, int i, int j) const {
    const int o = columns ? r : 0;
    return pinned[z(o + i)] != 0.0 || pinned[z(o + j)] != 0.0;
  }

  // After an iteration that stood: `plain` when it started from the values of
  // the iteration before (not extrapolated, not a boundary trial).
  void record(bool plain, const Vec& tr, const Vec& tc) {
    for (int e = 0; e < r + c; ++e) {
      Vec& v = trail[z(e)];
      const double value = diagonal(e, tr, tc);
      if (pinned[z(e)] != 0.0 && value > 10.0 * pinned[z(e)]) pinned[z(e)] = 0.0;
      if (!plain) v.clear();
      v.push_back(value);
      if (v.size() > 4) v.erase(v.begin());
    }
  }

  // The free element to try at the boundary, -1 when none.
  int candidate() const {
    for (int e = 0; e < r + c; ++e) {
      const Vec& v = trail[z(e)];
      if (pinned[z(e)] != 0.0 || v.size() < 4) continue;
      const double s1 = v[0] - v[1], s2 = v[1] - v[2], s3 = v[2] - v[3];
      if (!(s1 > 0.0 && s2 > 0.0 && s3 > 0.0 && s3 < s2)) continue;
      const double rate = s3 / s2;
      if (rate < 0.9) continue;
      const double limit = v[3] - s3 * rate / (1.0 - rate);
      if (limit > 0.75 * v[3] || !(v[3] > 1.0e-10)) continue;
      if (refused[z(e)] != 0.0 && v[3] > 0.5 * refused[z(e)]) continue;
      return e;
    }
    return -1;
  }

  // Whether the EM step `tr_new`, `tc_new` taken from element e pinned at `at`
  // (the Tau matrices `tr`, `tc`, over `units` rows or columns) shows a
  // likelihood that rises away from the boundary by more than `tolerance`.
  // With D the derivative of the likelihood in Tau, EM moves Tau by
  // (2 / units) Tau D Tau: the element by (2 / units) at^2 D_kk and its
  // covariances by (2 / units) at T D_k, T the rest of Tau.  Raising the
  // element by d and its covariances by x (x' T^-1 x <= d keeps Tau positive
  // definite) gains up to (units / 2) n' T^-1 n / (at - new_kk), n the new
  // covariances.
  bool leaves(int e, double at, const Vec& tr, const Vec& tc, const Vec& tr_new, const Vec& tc_new, double units,
              double tolerance) const {
    const double fall = at - diagonal(e, tr_new, tc_new);
    if (!(fall > 0.0)) return true;
    const int n = order(e), i = index(e), m = n - 1;
    if (m == 0) return false;
    const Vec& t = e < r ? tr : tc;
    const Vec& t_new = e < r ? tr_new : tc_new;
    Vec rest, moved;
    for (int a = 0; a < n; ++a) {
      if (a == i) continue;
      moved.push_back(t_new[z(a * n + i)]);
      for (int b = 0; b < n; ++b) {
        if (b != i) rest.push_back(t[z(a * n + b)]);
      }
    }
    Vec inv(z(m * m));
    if (!invert(m, rest.data(), inv.data())) return true;
    double q = 0.0;
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) q += moved[z(a)] * inv[z(a * m + b)] * moved[z(b)];
    }
    return 0.5 * units * q / fall > tolerance;
  }

  // Tau taken to other units: the values kept of its elements follow.
  void rescale(double factor) {
    for (Vec* v : {&pinned, &refused, &release_to}) {
      for (double& x : *v) {
        if (x > 0.0) x *= factor;
      }
    }
    for (Vec& v : trail) {
      for (double& x : v) x *= factor;
    }
  }

  // Sets element e to `at` and its covariances to 0.
  void place(int e, double at, Vec& tr, Vec& tc) const {
    Vec& t = tau(e, tr, tc);
    const int n = order(e), i = index(e);
    for (int k = 0; k < n; ++k) t[z(i * n + k)] = t[z(k * n + i)] = 0.0;
    t[z(i * n + i)] = at;
  }

  // Pins element e at a tiny fraction of its value; returns that value.
  double pin(int e, Vec& tr, Vec& tc) {
    const double value = diagonal(e, tr, tc), at = std::max(1.0e-8 * value, 1.0e-11);
    place(e, at, tr, tc);
    pinned[z(e)] = at;
    release_to[z(e)] = 0.0;
    refused[z(e)] = value;  // tried again only after a fall to half this value once released
    return at;
  }

  // After an EM step from `tr`, `tc` to `tr_new`, `tc_new` that stood: a pinned
  // element that the step moves away from the boundary (the model's other
  // parameters having moved since it was pinned, or the outcome of a new macro
  // iteration) is to be released, first back to the value it was pinned from.
  void check_pins(const Vec& tr, const Vec& tc, const Vec& tr_new, const Vec& tc_new, double rows, double columns,
                  double tolerance) {
    for (int e = 0; e < r + c; ++e) {
      if (pinned[z(e)] == 0.0 || release_to[z(e)] != 0.0) continue;
      if (leaves(e, diagonal(e, tr, tc), tr, tc, tr_new, tc_new, e < r ? rows : columns, tolerance)) {
        release_to[z(e)] = refused[z(e)];
      }
    }
  }

  // The pinned element to release, -1 when none.
  int release_candidate() const {
    for (int e = 0; e < r + c; ++e) {
      if (pinned[z(e)] != 0.0 && release_to[z(e)] > 0.0) return e;
    }
    return -1;
  }

  // A release that lowered the likelihood: the next try goes halfway to the
  // boundary (the likelihood rises from the boundary, so a close enough value
  // does better), down to a thousand times the pinned value.
  void release_refused(int e) {
    const double floor = 1.0e3 * pinned[z(e)];
    release_to[z(e)] = release_to[z(e)] > floor ? std::max(0.5 * release_to[z(e)], floor) : -1.0;
  }
};

}  // namespace trv::txk2::crossed
