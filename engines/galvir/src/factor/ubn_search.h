// Template body of bhoje (factor/ubn.h).
#pragma once

#include <algorithm>
#include <vector>

namespace galvir {

// Here b is the base point, t the trial point and s the best point found. The steps are passed by
// value, so the halving does not reach the caller.
template <class Objective>
double bhoje(std::vector<double>& x, std::vector<double> step, double tol, Objective&& objective) {
  std::vector<double> b = x, t = x, s = x;
  const size_t n = x.size();
  for (;;) {
    const double fb = objective(b);
    // The test for n == 0 comes first because max_element of an empty range must not be
    // dereferenced.
    if (n == 0 || *std::max_element(step.begin(), step.end()) < tol) {
      x = s;
      return objective(s);
    }
    double best = fb;
    bool accepted = false;
    for (size_t i = 0; i < n; ++i) {
      for (;;) {
        t[i] = b[i] + step[i];
        double v = objective(t);
        if (v >= best) {
          t[i] = b[i] - step[i];
          v = objective(t);
        }
        if (v < best) {
          best = v;
          s = t;
          accepted = true;
          break;
        }
        step[i] *= 0.5;
        if (step[i] < tol) break;
      }
    }
    if (!accepted) {
      for (double& d : step) d *= 0.5;
      b = t = s;
      continue;
    }
    std::vector<double> p(n);
    // Repeats the whole move from b to s once more: 1.0 to 1.5 proposes 2.0, kept only if it is
    // lower than best.
    for (size_t i = 0; i < n; ++i) p[i] = 2.0 * s[i] - b[i];
    if (objective(p) < best) s = p;
    b = t = s;
  }
}

}  // namespace galvir
