#include "estimation/quadrature.h"

#include <cmath>
#include <vector>

#include "base/report.h"

namespace trv {

namespace {

constexpr double eps = 3.0e-14;
constexpr double pim4 = 0.7511255444649425;  // pi^(-1/4)
constexpr int max_newton = 10;

}  // namespace

int gauher(Engine& e, int n, double* x, double* w) {
  if (n < 1) return 0;
  // Roots 1 .. m, 1-based; root 1 is the largest.
  std::vector<double> xs(static_cast<std::size_t>(n) + 1), ws(static_cast<std::size_t>(n) + 1);
  const int m = (n + 1) / 2;
  const double dn = n;
  double z = 0.0;
  for (int i = 1; i <= m; ++i) {
    if (i == 1) {
      z = std::sqrt(2.0 * dn + 1.0) - 1.85575 * std::pow(2.0 * dn + 1.0, -0.166667);
    } else if (i == 2) {
      z -= 1.14 * std::pow(dn, 0.426) / z;
    } else if (i == 3) {
      z = 1.86 * z - 0.86 * xs[1];
    } else if (i == 4) {
      z = 1.91 * z - 0.91 * xs[2];
    } else {
      z = 2.0 * z - xs[static_cast<std::size_t>(i) - 2];
    }
    double pp = 0.0;
    bool converged = false;
    for (int its = 0; its < max_newton; ++its) {
      double p1 = pim4, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt(static_cast<double>(j - 1) / j) * p3;
      }
      pp = std::sqrt(2.0 * dn) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= eps) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      rep_printf(e, "\nToo many iterations in gauher!\n");
      return 0;
    }
    xs[static_cast<std::size_t>(i)] = z;
    xs[static_cast<std::size_t>(n + 1 - i)] = -z;
    ws[static_cast<std::size_t>(i)] = ws[static_cast<std::size_t>(n + 1 - i)] = 2.0 / (pp * pp);
  }
  for (int k = 0; k < n; ++k) {
    x[k] = xs[static_cast<std::size_t>(k) + 1];
    w[k] = ws[static_cast<std::size_t>(k) + 1];
  }
  return 1;
}

int agq_iteration(Engine& e, int agq_points) {
  if (agq_points < 1) return 0;
  std::vector<double> x(static_cast<std::size_t>(agq_points)), w(static_cast<std::size_t>(agq_points));
  return gauher(e, agq_points, x.data(), w.data());
}

}  // namespace trv
