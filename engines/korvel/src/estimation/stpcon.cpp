#include "estimation/stpcon.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/files.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr double kBound = 1.0e-9;   // bound tolerance and floor of every scale
constexpr double kPivot = 1.0e-4;   // pivot tolerance relative to a variable's scale
constexpr int kBar = 12;            // shift of a flag barred by the tolerance test
constexpr int kMaxLeave = -6;       // a variable at a bound that left five times stays out

// The input-error lines: two empty lines, the message, the closing line.
void callError(State& st, const std::string& message) {
  scp(st, "");
  scp(st, "");
  scp(st, message);
  scp(st, " ERROR IN CALL TO STPCON");
}

std::string real12(double v) { return engines::fwrite("(G12.4)", {v})[0]; }

}  // namespace

void stpcon(State& st, std::span<double> a, std::span<double> w, std::span<double> x,
            std::span<const double> bl, std::span<const double> bu, int n, int k,
            std::span<double> d, int& nalias, int& nredun, int& nact, int& nbound, int& nviol,
            std::span<int> in, std::span<int> ist) {
  // one-based views of the vectors and of the packed matrix
  const auto A = [&](int i, int j) -> double& { return a[static_cast<size_t>(engines::idx(i, j) - 1)]; };
  const auto W = [&](int i) -> double& { return w[static_cast<size_t>(i - 1)]; };
  const auto X = [&](int i) -> double& { return x[static_cast<size_t>(i - 1)]; };
  const auto BL = [&](int i) { return bl[static_cast<size_t>(i - 1)]; };
  const auto BU = [&](int i) { return bu[static_cast<size_t>(i - 1)]; };
  const auto D = [&](int i) -> double& { return d[static_cast<size_t>(i - 1)]; };
  const auto IN = [&](int i) -> int& { return in[static_cast<size_t>(i - 1)]; };
  const auto IST = [&](int i) -> int& { return ist[static_cast<size_t>(i - 1)]; };

  // sizes
  const int m = n - 1 - k;
  if (m < 0 || k < 0) {
    callError(st, engines::fwrite("(A,2I5)", {std::string("Negative no. of parameters or constraints:  "),
                                              int64_t{m}, int64_t{k}})[0]);
    return;
  }

  // parameters: snapped onto their bounds, flags and scales
  double sum = 0.0;
  for (int j = 1; j <= m; ++j) {
    if (X(j) < BL(j) - kBound || X(j) > BU(j) + kBound) {
      callError(st, engines::fwrite("(A,I3,2X,A)", {std::string(" incorrect bounds on parameter"),
                                                   int64_t{j},
                                                   real12(BL(j)) + " < " + real12(X(j)) + " < " +
                                                       real12(BU(j))})[0]);
      return;
    }
    if (X(j) <= BL(j) + kBound) X(j) = BL(j);
    if (X(j) >= BU(j) - kBound) X(j) = BU(j);
    IN(j) = BL(j) < BU(j) ? -1 : 0;
    IST(j) = X(j) == BL(j) ? -1 : 0;
    if (X(j) == BU(j)) IST(j) = 1;
    const double h = A(j, j);
    if (h < 0.0) {
      callError(st, engines::fwrite("(1X,I4,A,A,G14.6)",
                                    {int64_t{j}, std::string("Th diagonal element of information matrix"),
                                     std::string(" < 0 : "), h})[0]);
      return;
    }
    D(j) = h <= kBound ? kBound : h;
    sum += D(j);
  }
  const double mu = m > 0 ? sum / m : 0.0;

  // constraints: flags and scales
  for (int c = m + 1; c <= n - 1; ++c) {
    IN(c) = BL(c) == BU(c) ? 0 : -1;
    if (BL(c) > 0.0 || BU(c) < 0.0) {
      callError(st, engines::fwrite("(A,I3,2X,A)", {std::string("incorrect bounds on lagrange multiplier"),
                                                   int64_t{c}, real12(BL(c)) + " < " + real12(BU(c))})[0]);
      return;
    }
    IST(c) = BL(c) == 0.0 ? -1 : 0;
    if (BU(c) == 0.0) IST(c) = 1;
    double s = 0.0;
    for (int j = 1; j <= m; ++j) s += A(c, j) * A(c, j);
    D(c) = s < kBound ? kBound : s;
  }

  // the equality constraints augment H and r
  for (int c = m + 1; c <= n - 1; ++c) {
    if (IST(c) != 0) continue;
    for (int j = 1; j <= m; ++j) {
      const double t = mu * A(c, j) / D(c);
      if (t == 0.0) continue;
      for (int i = 1; i <= j; ++i) A(j, i) += t * A(c, i);
      A(n, j) += t * A(n, c);
    }
  }

  // pivoting
  int range = m;
  for (;;) {
    // the variable that lowers the quadratic model most
    double best = 0.0;
    int p = 0;
    for (int i = 1; i <= range; ++i) {
      if (IN(i) <= -kBar) continue;
      double g = A(n, i);
      if (IST(i) == 0) {
        if (IN(i) >= 0) continue;  // interior parameters and equalities never leave
      } else {
        if (IN(i) == 0 || IN(i) <= kMaxLeave) continue;
        if (i <= m ? IST(i) * IN(i) < 0 : IST(i) < 0) g = -g;
        if (g < 0.0) continue;
      }
      double piv = A(i, i);
      if ((i <= m && IN(i) > 0) || (i > m && IN(i) < 0)) piv = -piv;
      if (piv > kPivot * D(i) && g * g / piv >= best) {
        best = g * g / piv;
        p = i;
      }
    }
    // no pivot: the constraints join once, then the loop ends
    if (p == 0) {
      if (range == n - 1) break;
      range = n - 1;
      continue;
    }
    // an entering parameter must not make the solved set nearly singular
    if (p <= m && IN(p) <= 0) {
      bool barred = false;
      for (int j = 1; j <= m && !barred; ++j) {
        if (j == p || IN(j) <= 0 || A(p, j) == 0.0) continue;
        const double denominator = A(p, j) * A(p, j) / A(p, p) - A(j, j);
        if (denominator != 0.0 && 1.0 / denominator <= kPivot * D(j)) barred = true;
      }
      if (barred) {
        IN(p) -= kBar;
        continue;
      }
    }
    // the flag
    const bool leaving = IN(p) > 0;
    IN(p) = leaving ? -IN(p) - 1 : -IN(p);
    // the sweep, with w as the pivot column
    for (int i = 1; i <= n; ++i) {
      W(i) = A(i, p);
      A(i, p) = 0.0;
    }
    const double pi = W(p);
    W(p) = leaving ? 1.0 : -1.0;
    for (int i = 1; i <= n; ++i) {
      if (W(i) == 0.0) continue;
      const double f = pi != 0.0 ? W(i) / pi : 0.0;
      for (int j = 1; j <= i; ++j) A(i, j) -= f * W(j);
    }
    // a parameter taken out or a constraint brought in frees the barred parameters
    if ((p <= m && leaving) || (p > m && !leaving))
      for (int j = 1; j <= m; ++j)
        if (IN(j) <= -kBar) IN(j) += kBar;
  }

  // the step length that keeps every solved parameter inside its bounds
  double alpha = 1.0;
  for (int j = 1; j <= m; ++j) {
    if (IN(j) <= 0) continue;
    W(j) = A(n, j);
    if (W(j) == 0.0) continue;
    const double t = std::max((BU(j) - X(j)) / W(j), (BL(j) - X(j)) / W(j));
    alpha = std::min(alpha, t);
  }

  // classification
  nalias = nredun = nact = nbound = nviol = 0;
  int warning = 0;
  const auto clear = [&](int i) {
    for (int j = 1; j <= n - 1; ++j) A(i, j) = 0.0;
    W(i) = 0.0;
  };
  for (int i = 1; i <= n - 1; ++i) {
    const double tol = kPivot * D(i);
    const double v = A(n, i);
    int code = 0;
    if (i <= m) {
      if (IN(i) > 0) {
        code = 2;
        W(i) *= alpha;
        for (int j = 1; j <= i; ++j) A(i, j) = -A(i, j);
      } else if (IN(i) == 0) {
        // fixed by equal bounds: no step
        code = 1;
        ++nbound;
        W(i) = 0.0;
      } else if (IN(i) <= -kBar) {
        code = 0;
        ++nalias;
        clear(i);
      } else if (IST(i) != 0 && A(i, i) > tol) {
        if ((IST(i) == -1 && v <= 0.0) || (IST(i) == 1 && v >= 0.0)) {
          code = 1;
          ++nbound;
        } else {
          code = -1;
          ++nviol;
        }
        clear(i);
      } else {
        code = 0;
        ++nalias;
        if (A(i, i) > tol) warning = 1;
        clear(i);
      }
    } else if (IN(i) > 0) {
      code = IST(i) == 0 ? 2 : 1;
      if (IST(i) != 0) ++nact;
      W(i) = v;
      for (int j = 1; j <= m; ++j) A(j, i) = 0.0;
      if (IST(i) == 0) A(i, i) -= mu / D(i);
    } else if (IST(i) == 0) {
      code = 0;
      ++nredun;
      if (-A(i, i) > tol) warning = 2;
      clear(i);
    } else if (-A(i, i) <= tol) {
      code = 0;
      ++nredun;
      clear(i);
    } else {
      if ((IST(i) == -1 && v >= 0.0) || (IST(i) == 1 && v <= 0.0)) {
        code = 2;
      } else {
        code = -1;
        ++nviol;
      }
      clear(i);
    }
    IST(i) = code;
  }

  // an adequate pivot that stayed outside
  if (warning > 0) scp(st, engines::fwrite("(A,I2)", {std::string(" ERROR IN STPCON"), int64_t{warning}})[0]);
}

}  // namespace korvel
