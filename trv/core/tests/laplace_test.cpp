// The sixth-order correction factor of a unit's Laplace approximation.
#include <gtest/gtest.h>

#include <vector>

#include "estimation/laplace.h"

namespace {

// With every case at mu = 0.5 the odd derivatives vanish (a = 0), b4 = -1/8
// and b6 = 1/4, so F = 1 + sum of (s^2 / 64 - s^3 / 192), s_i = z_i' Cinv z_i.
TEST(Laplace6Factor, AtEvenOddsIsTheClosedForm) {
  struct Case {
    int r;
    std::vector<double> z, cinv;
  };
  const std::vector<Case> cases = {
      {1, {1.0, 1.0, 1.0, 1.0}, {0.2}},
      {2, {1.0, 0.5, 1.0, -1.5, 1.0, 2.0}, {0.30, -0.05, -0.05, 0.12}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.z.size()) / c.r;
    const std::vector<double> mu(static_cast<std::size_t>(n), 0.5);
    double want = 1.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < c.r; ++k) {
        for (int l = 0; l < c.r; ++l) s += c.z[i * c.r + k] * c.cinv[k * c.r + l] * c.z[i * c.r + l];
      }
      want += s * s / 64.0 - s * s * s / 192.0;
    }
    EXPECT_NEAR(trv::laplace6_factor(n, c.r, mu.data(), c.z.data(), c.cinv.data()), want, 1e-14) << c.r;
  }
}

}  // namespace
