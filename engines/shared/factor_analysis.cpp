/*
 * Extracts factors by maximum likelihood or by least squares, rotates the loadings and prints
 * them. The likelihood side works on one MlExtraction: nwtrap alternates fctgre, which evaluates
 * and accepts a point, with incpsi, which proposes the next, and then turns eigenvectors into
 * loadings. The least-squares side, led by uls, goes from a direct search to gradient stages that
 * share a MinimiserState. The entries at the end chain these steps for callers who want values
 * back; promax starts from varimax loadings there. Symmetric matrices are packed lower triangles
 * by rows, loadings are stored by rows, and el indexes both from one.
 */
#include "shared/factor_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shared/eigen.h"
#include "shared/fortran_format.h"

namespace engines {

namespace {

// Element q (one-based) of a span.
template <typename T>
auto& el(std::span<T> a, long long q) {
  return a[static_cast<size_t>(q - 1)];
}
template <typename T>
auto& el(std::vector<T>& a, long long q) {
  return a[static_cast<size_t>(q - 1)];
}
template <typename T>
const T& el(const std::vector<T>& a, long long q) {
  return a[static_cast<size_t>(q - 1)];
}

long long pk(int i, int j) { return i >= j ? isx(i, j) : isx(j, i); }  // packed, either order

constexpr double kSolveTolerance = 5.0e-13;   // pivot tolerance of the Newton system
constexpr double kFrozenFloor = 1.0e-10;      // frozen diagonal below it: no step
constexpr double kPerfectFit = 1.0e-6;        // F below it ends the iteration
constexpr double kHeywoodPivot = 1.0e-6;      // Cholesky pivot tolerance of heyw
constexpr double kPromaxTolerance = 5.0e-13;  // inverter tolerance of promax
// Ratio below which varmax treats four times the rotation angle as lying exactly on an axis.
constexpr double kVarimaxTolerance = 0.00116;
constexpr double kUlsFinalTolerance = 1.0e-5;  // gradient test of the last least-squares stage
constexpr int kVarimaxCycles = 1000;
constexpr double kHalfRoot2 = 0.7071067811865476;

}  // namespace

// ------------------------------------------------------------------ triangular kernels

void tsmsl(int n, std::span<double> a, std::span<double> t, double tol, int& flag) {
  // Cholesky factor T of a, with a = T T'. Each pass subtracts the finished column from what
  // remains, so a is destroyed: packed 4, 2, 5 gives T = 2, 1, 2. Pivots before the last must
  // reach tol, while the last need only be positive. With flag 1 the factor is incomplete.
  flag = 0;
  for (int k = 1; k <= n; ++k) {
    const double d = el(a, isx(k, k));
    if (k < n && d < tol) {
      flag = 1;
      return;
    }
    if (k == n && !(d > 0.0)) {  // the last pivot: no root of a non-positive number
      flag = 1;
      return;
    }
    const double r = std::sqrt(d);
    el(t, isx(k, k)) = r;
    for (int i = k + 1; i <= n; ++i) el(t, isx(i, k)) = el(a, isx(i, k)) / r;
    for (int i = k + 1; i <= n; ++i)
      for (int j = k + 1; j <= i; ++j) el(a, isx(i, j)) -= el(t, isx(i, k)) * el(t, isx(j, k));
  }
}

// Inverts a lower triangle row by row; row i needs the rows of x above it, so the order of i
// matters. T = 2, 1, 2 gives 0.5, -0.25, 0.5. The diagonal of t must not contain a zero.
void iltmsl(int n, std::span<const double> t, std::span<double> x) {
  for (int i = 1; i <= n; ++i) {
    const double xii = 1.0 / el(t, isx(i, i));
    el(x, isx(i, i)) = xii;
    for (int j = 1; j < i; ++j) {
      double s = 0.0;
      for (int k = j; k < i; ++k) s += el(t, isx(i, k)) * el(x, isx(k, j));
      el(x, isx(i, j)) = -xii * s;
    }
  }
}

// Symmetric elimination without pivoting; the solution replaces b and the multipliers replace the
// lower part of h. For h = 4, 2, 5 and b = 10, 9 the forward pass leaves b = 2.5, 1 and the
// backward pass gives 2, 1. After flag 1 both h and b are partly reduced, so a caller who wants to
// try again must restore them.
void solve(int n, std::span<double> h, std::span<double> b, double tol, int& flag) {
  flag = 0;
  if (n <= 0) return;
  for (int k = 1; k < n; ++k) {
    const double hkk = el(h, isx(k, k));
    if (hkk < tol) {
      flag = 1;
      return;
    }
    el(b, k) /= hkk;
    for (int i = k + 1; i <= n; ++i) {
      const double f = el(h, isx(i, k)) / hkk;
      for (int j = i; j <= n; ++j) el(h, isx(j, i)) -= f * el(h, isx(j, k));
      el(b, i) -= el(b, k) * el(h, isx(i, k));
      // The multiplier is stored only now because the two updates above need the unscaled element;
      // later rows read only elements further down this column, which are still unscaled.
      el(h, isx(i, k)) = f;
    }
  }
  if (el(h, isx(n, n)) < tol) {
    flag = 1;
    return;
  }
  el(b, n) /= el(h, isx(n, n));
  for (int k = n - 1; k >= 1; --k)
    for (int j = k + 1; j <= n; ++j) el(b, k) -= el(h, isx(j, k)) * el(b, j);
}

// ------------------------------------------------------------------ maximum likelihood

namespace {

// A := Psi^1/2 S^-1 Psi^1/2 from the current psi^1/2.
void buildA(MlExtraction& x) {
  // x.a also receives the eigenvalue work and the second derivatives, both of which overwrite it,
  // so it is built anew before each decomposition.
  for (int i = 1; i <= x.p; ++i)
    for (int j = 1; j <= i; ++j)
      el(x.a, isx(i, j)) = el(x.psiHalf, i) * el(x.psiHalf, j) * x.sinv[static_cast<size_t>(isx(i, j) - 1)];
}

// Eigenvectors held per variable in the current mode.
int held(const MlExtraction& x) { return x.kern.exact == x.m && x.m > 0 ? x.p : x.kern.pm; }

// The row length of omega follows kern.exact through held. The mode may therefore change only
// after the last read of omega and before the next fctgre refills it, which is why incpsi sets it
// at its end.
double om(const MlExtraction& x, int i, int a) { return el(x.omega, ifx(held(x), i, a)); }

// The approximate second-derivative matrix into a.
void approximateH(MlExtraction& x) {
  // Uses just the pm vectors of the largest eigenvalues, so fctgre need not compute the other m
  // while this matrix is in use.
  for (int i = 1; i <= x.p; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int a = 1; a <= x.kern.pm; ++a) s += om(x, i, a) * om(x, j, a);
      el(x.a, isx(i, j)) = s * s;
    }
}

// Variables with a diagonal at or below the floor take a diagonal step; their rows and
// columns become unit vectors.
void freeze(MlExtraction& x) {
  // The diagonal and gradient are saved because solve overwrites both; incpsi computes the
  // separate steps from these copies afterwards. The unit rows keep the frozen variables from
  // influencing the others in the system.
  x.frozen.clear();
  x.frozenH.clear();
  x.frozenG.clear();
  for (int i = 1; i <= x.p; ++i) {
    const double hii = el(x.a, isx(i, i));
    if (hii > x.kern.floor) continue;
    x.frozen.push_back(i);
    x.frozenH.push_back(hii);
    x.frozenG.push_back(el(x.g, i));
    for (int j = 1; j <= x.p; ++j) el(x.a, pk(i, j)) = 0.0;
    el(x.a, isx(i, i)) = 1.0;
  }
}

// Variables on the lower bound whose gradient points below it are held there: no step, and
// the step of the others is the Newton step with them fixed.
void holdAtBound(MlExtraction& x) {
  // holdBound stays off until nwtrap's caller has refused a converged point. A positive gradient
  // means a step downwards, since incpsi subtracts the solved g from theta0.
  if (!x.kern.holdBound) return;
  for (int i = 1; i <= x.p; ++i) {
    if (el(x.theta0, i) > x.kern.lowTheta || !(el(x.g, i) > 0.0)) continue;
    for (int j = 1; j <= x.p; ++j) el(x.a, pk(i, j)) = 0.0;
    el(x.a, isx(i, i)) = 1.0;
    el(x.g, i) = 0.0;
  }
}

}  // namespace

// Evaluates F = sum of (ln t + 1/t) - pm over the pm largest eigenvalues t, and its gradient with
// respect to theta = ln psi. An eigenvalue of 1 adds nothing, while t = 2 adds 0.693 + 0.5 - 1 =
// 0.193 and has c = 0.5. A point that does not lower F is moved halfway back to theta0, and 1 is
// returned once the halvings run out.
int fctgre(MlExtraction& x) {
  const int p = x.p, pm = x.kern.pm;
  int halvings = 0;
  for (;;) {
    for (int i = 1; i <= p; ++i) el(x.psiHalf, i) = std::exp(el(x.theta, i) / 2.0);
    buildA(x);
    // hfwlm takes the count by reference, hence the local copy. Being positive, it also orders the
    // eigenvalues from the largest down, which the sums over 1 .. pm rely on.
    int n = held(x);
    hfwlm(p, n, x.a, x.eig, x.omega, 0.0, 0);
    double f = 0.0;
    for (int a = 1; a <= pm; ++a) {
      const double t = el(x.eig, a);
      if (x.skipNonPositive && t <= 0.0) continue;
      f += std::log(t) + 1.0 / t;
      el(x.c, a) = 1.0 - 1.0 / t;
    }
    f -= pm;
    for (int i = 1; i <= p; ++i) {
      double s = 0.0;
      for (int a = 1; a <= pm; ++a) s += om(x, i, a) * om(x, i, a) * el(x.c, a);
      el(x.g, i) = s;
    }
    // An equal value is accepted too. From here theta0 and mn.f describe the accepted point, to
    // which later halvings and nwtrap's stop return.
    if (f <= x.mn.f) {
      x.mn.f = f;
      x.theta0 = x.theta;
      return 0;
    }
    if (++halvings > x.kern.maxHalf) return 1;
    for (int i = 1; i <= p; ++i) el(x.theta, i) = (el(x.theta, i) + el(x.theta0, i)) / 2.0;
  }
}

// Proposes the next theta by a Newton step from theta0, using the exact second derivatives near
// the solution and the approximation elsewhere. Returns 1 only when the approximate system cannot
// be solved either; theta is then left as it was.
int incpsi(MlExtraction& x, double delta, double eps) {
  const int p = x.p, pm = x.kern.pm;
  const bool exact = x.kern.exact == x.m && x.m > 0;
  if (exact) {
    std::fill(x.a.begin(), x.a.end(), 0.0);
    std::vector<double> w(static_cast<size_t>(p) + 1, 0.0);
    for (int a = 1; a <= pm; ++a) {
      const double ta = el(x.eig, a);
      // Weight of a pair of eigenvalues from the two groups: ta = 2 and tb = 0.5 give 0.5 / 1.5 =
      // 1/3. The two must differ.
      for (int b = pm + 1; b <= p; ++b) w[static_cast<size_t>(b)] = (ta + el(x.eig, b) - 2.0) / (ta - el(x.eig, b));
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= i; ++j) {
          double s = 0.0;
          for (int b = pm + 1; b <= p; ++b) s += om(x, i, b) * om(x, j, b) * w[static_cast<size_t>(b)];
          el(x.a, isx(i, j)) += om(x, i, a) * om(x, j, a) * s;
        }
      for (int i = 1; i <= p; ++i) el(x.a, isx(i, i)) += om(x, i, a) * om(x, i, a);
    }
    for (int i = 1; i <= p; ++i) el(x.a, isx(i, i)) -= el(x.g, i);
    x.gcopy = x.g;
  } else {
    approximateH(x);
  }
  freeze(x);
  holdAtBound(x);
  int flag = 0;
  solve(p, x.a, x.g, kSolveTolerance, flag);
  if (flag != 0) {
    if (!exact) return 1;
    // solve has altered g, so the copy is put back before the approximate system is set up. omega
    // still holds all p vectors, and approximateH reads the first pm of each row.
    x.g = x.gcopy;
    approximateH(x);
    freeze(x);
    holdAtBound(x);
    solve(p, x.a, x.g, kSolveTolerance, flag);
    if (flag != 0) return 1;
  }
  for (size_t f = 0; f < x.frozen.size(); ++f)
    el(x.g, x.frozen[f]) = x.frozenH[f] >= kFrozenFloor ? x.frozenG[f] / x.frozenH[f] : 0.0;
  double largest = 0.0;
  for (int i = 1; i <= p; ++i) {
    double t = el(x.theta0, i) - el(x.g, i);
    if (t <= x.kern.lowTheta) {
      t = x.kern.lowTheta;  // clamped: no part in the convergence test
    } else {
      largest = std::max(largest, std::fabs(el(x.g, i)));
    }
    el(x.theta, i) = t;
  }
  // Chooses the mode of the next evaluation from the largest step in ln psi. With delta = 0.1 and
  // eps = 0.005, a step of 0.3 selects the approximation, 0.04 the exact matrix, and 0.004 reports
  // convergence.
  if (largest >= delta) x.kern.exact = 0;
  else if (largest > eps) x.kern.exact = x.m;
  else x.kern.notConverged = 0;
  return 0;
}

// Loadings when some psi are zero, where scaling by psi^1/2 would wipe out whole rows. With S^-1 =
// T T', the matrix T' Psi T has the eigenvalues of Psi^1/2 S^-1 Psi^1/2, and the loadings are
// T'^-1 V (1 - value)^1/2. Returns 1 when the factorisation or the eigenvalue iteration fails.
int heyw(MlExtraction& x) {
  const int p = x.p, m = x.m;
  const size_t pp = static_cast<size_t>(x.kern.packed);
  // tsmsl destroys its input, and sinv belongs to the caller.
  std::vector<double> work(x.sinv.begin(), x.sinv.begin() + static_cast<std::ptrdiff_t>(pp));
  std::vector<double> t(pp, 0.0), ti(pp, 0.0), mm(pp, 0.0);
  int flag = 0;
  tsmsl(p, work, t, kHeywoodPivot, flag);
  if (flag != 0) return 1;
  // M = T' Psi T
  for (int k = 1; k <= p; ++k)
    for (int l = 1; l <= k; ++l) {
      double s = 0.0;
      for (int i = k; i <= p; ++i) {
        const double psi = el(x.psiHalf, i) * el(x.psiHalf, i);
        s += el(t, isx(i, k)) * psi * el(t, isx(i, l));
      }
      el(mm, isx(k, l)) = s;
    }
  std::vector<double> values(static_cast<size_t>(p)), v(static_cast<size_t>(p) * m);
  // The negative count asks hfwlm for the m smallest eigenvalues, smallest first, which are the
  // ones belonging to the common factors.
  int n = -m;
  if (hfwlm(p, n, mm, values, v, 0.0, 0) != 0) return 1;
  iltmsl(p, t, ti);
  x.omega.assign(static_cast<size_t>(p) * p, 0.0);
  for (int i = 1; i <= p; ++i)
    for (int k = 1; k <= m; ++k) {
      double s = 0.0;
      for (int j = i; j <= p; ++j) s += el(ti, isx(j, i)) * el(v, ifx(m, j, k));
      // An eigenvalue above 1 would put a negative number under the root; its factor gets zero
      // loadings instead.
      el(x.omega, ifx(m, i, k)) = s * std::sqrt(std::max(0.0, 1.0 - el(values, k)));
    }
  return 0;
}

// Drives the likelihood iterations and converts the final point to loadings (p×m by rows) and psi.
// eps has two duties: it is the smallest psi allowed, through lowTheta, and the step size at which
// incpsi reports convergence. loadings and psi are written only when 0 is returned, whereas mn is
// set either way.
int nwtrap(std::span<const double> s, std::span<const double> sinv, int p, int m, double eps,
           double delta, int maxit, int maxhalf, bool skipNonPositive,
           std::vector<double>& loadings, std::vector<double>& psi, Mn& mn,
           const std::function<bool(std::span<const double> psi, std::vector<double>& step)>& solution,
           std::span<const double> start) {
  MlExtraction x;
  x.p = p;
  x.m = m;
  x.s = s;
  x.sinv = sinv;
  x.skipNonPositive = skipNonPositive;
  x.mn.p = p;
  x.mn.m = m;
  // High enough for an ordinary first evaluation to be accepted without halving.
  x.mn.f = 1.0e10;
  x.kern.pm = p - m;
  x.kern.exact = 0;
  x.kern.maxHalf = maxhalf;
  x.kern.packed = p * (p + 1) / 2;
  x.kern.firstSmall = p - m + 1;
  x.kern.lowTheta = std::log(eps);
  const size_t sp = static_cast<size_t>(p);
  x.omega.assign(sp * sp, 0.0);
  x.a.assign(static_cast<size_t>(x.kern.packed), 0.0);
  x.psiHalf.assign(sp, 0.0);
  x.eig.assign(sp, 0.0);
  x.g.assign(sp, 0.0);
  x.c.assign(sp, 0.0);
  x.theta.assign(sp, 0.0);
  // Without starting values psi begins at c0 divided by the diagonal of S^-1: p = 6 and m = 2 give
  // c0 = 0.8333, so a diagonal of 2 starts at 0.4167. Given values are used only if there are
  // exactly p of them.
  const double c0 = 1.0 - static_cast<double>(m) / (2.0 * p);
  for (int i = 1; i <= p; ++i)
    el(x.theta, i) = start.size() == sp ? std::max(std::log(std::max(start[static_cast<size_t>(i - 1)], eps)), x.kern.lowTheta)
                                        : std::log(c0 / sinv[static_cast<size_t>(isx(i, i) - 1)]);
  x.theta0 = x.theta;
  x.kern.notConverged = 1;
  x.kern.iterations = 0;
  int status = 0;
  bool met = false;  // the criterion was met at a point the caller did not take as a solution
  // after that, a step that fails ends the iterations at the last point accepted
  auto stop = [&] {
    if (!met) {
      status = 1;
      return;
    }
    x.theta = x.theta0;
    // With an infinite previous value fctgre accepts theta0 at once and refreshes psiHalf, eig and
    // omega, which may still belong to the rejected trial.
    x.mn.f = std::numeric_limits<double>::infinity();
    if (fctgre(x) != 0) status = 1;
  };
  for (;;) {
    if (fctgre(x) != 0) {
      stop();
      break;
    }
    if (++x.kern.iterations > maxit) {
      status = 1;
      break;
    }
    // Ends on a small step or on a nearly perfect fit. With a solution callback the point is only
    // a candidate: the callback may accept it, supply a step in psi, or supply none, in which case
    // Newton steps go on with variables held at the bound.
    if (x.kern.notConverged == 0 || x.mn.f < kPerfectFit) {
      if (!solution) break;
      std::vector<double> at(sp);
      for (int i = 1; i <= p; ++i) el(at, i) = el(x.psiHalf, i) * el(x.psiHalf, i);
      // at the limit the point stands as it is, for the caller to report
      std::vector<double> step;
      if (solution(at, step) || x.kern.iterations == maxit) break;
      met = true;
      if (step.size() == sp) {
        // the caller's step, shortened to end on the lower bound where it would cross it, and
        // halved by the next evaluation while it does not lower the function
        double length = 1.0;
        // Variables already on the bound do not shorten the step; the maximum below keeps them
        // there. With psi = 0.3, step = -0.5 and eps = 0.005 the length becomes 0.295 / 0.5 =
        // 0.59, applied to every variable.
        for (int i = 1; i <= p; ++i)
          if (el(at, i) + el(step, i) < eps && el(at, i) > eps * (1.0 + 1.0e-9))
            length = std::min(length, (el(at, i) - eps) / -el(step, i));
        for (int i = 1; i <= p; ++i)
          el(x.theta, i) = std::max(std::log(std::max(el(at, i) + length * el(step, i), eps)), x.kern.lowTheta);
        // Skips incpsi, since theta already holds the new point. notConverged is still 0, so the
        // callback is asked again as soon as fctgre accepts a point.
        continue;
      }
      x.kern.notConverged = 1;
      x.kern.holdBound = true;
    }
    if (incpsi(x, delta, eps) != 0) {
      stop();
      break;
    }
  }
  mn = x.mn;
  if (status != 0) return 1;

  // Heywood variables: psi at the lower bound (the clamp stores ln eps, whose exponential
  // may differ from eps in the last place)
  int heywood = 0;
  for (int i = 1; i <= p; ++i)
    if (el(x.psiHalf, i) * el(x.psiHalf, i) <= eps * (1.0 + 1.0e-9)) {
      // Exactly zero from here on, so the returned psi is 0 and not eps.
      el(x.psiHalf, i) = 0.0;
      ++heywood;
    }
  buildA(x);
  if (heywood == 0) {
    int n = -m;
    std::vector<double> v(sp * static_cast<size_t>(std::max(m, 1)), 0.0);
    hfwlm(p, n, x.a, x.eig, v, 0.0, 0);
    x.omega.assign(sp * sp, 0.0);
    // Each loading is omega·psi^1/2·(1/t - 1)^1/2 for one of the m smallest eigenvalues: omega =
    // 0.5, psi = 0.36 and t = 0.2 give 0.5·0.6·2 = 0.6.
    for (int i = 1; i <= p; ++i)
      for (int k = 1; k <= m; ++k)
        el(x.omega, ifx(m, i, k)) = el(v, ifx(m, i, k)) * el(x.psiHalf, i) *
                                    std::sqrt(std::max(0.0, 1.0 / el(x.eig, k) - 1.0));
  } else if (heyw(x) != 0) {
    return 1;
  }
  loadings.assign(x.omega.begin(), x.omega.begin() + static_cast<std::ptrdiff_t>(sp * m));
  psi.resize(sp);
  for (int i = 1; i <= p; ++i) el(psi, i) = el(x.psiHalf, i) * el(x.psiHalf, i);
  return 0;
}

// ------------------------------------------------------------------ least squares (MINRES)

namespace {

// Loadings p x k from the free loadings x (fixed zeros above the diagonal of the first rows).
std::vector<double> unpackLoadings(const UlsProblem& u, std::span<const double> x) {
  // Row i contributes min(i, k) values, so p = 4 and k = 2 use 1 + 2 + 2 + 2 = 7. freeIndex has to
  // count in this same order.
  std::vector<double> l(static_cast<size_t>(u.p) * u.k, 0.0);
  size_t q = 0;
  for (int i = 1; i <= u.p; ++i)
    for (int f = 1; f <= std::min(i, u.k); ++f) el(l, ifx(u.k, i, f)) = x[q++];
  return l;
}

// Position (one-based) of the free loading (i, f) in x, 0 when it is fixed.
int freeIndex(const UlsProblem& u, int i, int f) {
  if (f > i) return 0;
  // The first k rows form a triangle and later rows are full. With k = 2, five values precede row
  // 4 (3 + 1·2), so loading (4, 1) is element 6 of x.
  const int before = i <= u.k ? i * (i - 1) / 2 : u.k * (u.k + 1) / 2 + (i - u.k - 1) * u.k;
  return before + f;
}

// Residual t_ij = r_ij - sum_f l_if l_jf, i > j.
double residual(const UlsProblem& u, const std::vector<double>& l, int i, int j) {
  double s = 0.0;
  for (int f = 1; f <= u.k; ++f) s += el(l, ifx(u.k, i, f)) * el(l, ifx(u.k, j, f));
  // r holds the correlations below the diagonal by rows, without the diagonal: (2,1), (3,1), (3,2)
  // and so on. Communalities therefore never enter the fit.
  return u.r[static_cast<size_t>((i - 1) * (i - 2) / 2 + j - 1)] - s;
}

// functuls: sum of the squared residuals of the loadings l.
double functuls(const UlsProblem& u, const std::vector<double>& l) {
  double f = 0.0;
  for (int i = 2; i <= u.p; ++i)
    for (int j = 1; j < i; ++j) {
      const double t = residual(u, l, i, j);
      f += t * t;
    }
  return f;
}

}  // namespace

// Not halved, unlike the f of ulsfunct. uhoje only compares such values with each other, and
// minresFactors halves the final one.
double ufunct(const UlsProblem& u, std::span<const double> x) {
  return functuls(u, unpackLoadings(u, x));
}

// Half the sum of squared residuals and its gradient. With flag > 0, gm returns the inverse of a
// second-derivative matrix, built from products of first derivatives and, for flag 2, the residual
// term as well; with flag 0 gm is not touched and may be empty.
void ulsfunct(const UlsProblem& u, std::span<const double> x, double& f, std::span<double> g,
              std::span<double> gm, int flag, double tol, int& ier) {
  ier = 0;
  const int n = u.free();
  const std::vector<double> l = unpackLoadings(u, x);
  f = 0.0;
  std::fill(g.begin(), g.begin() + n, 0.0);
  if (flag > 0) std::fill(gm.begin(), gm.begin() + static_cast<std::ptrdiff_t>(n) * (n + 1) / 2, 0.0);
  std::vector<int> pos;
  std::vector<double> d;
  for (int i = 2; i <= u.p; ++i)
    for (int j = 1; j < i; ++j) {
      const double t = residual(u, l, i, j);
      // Only the function value takes the residual rounded to single precision; the gradient below
      // uses t itself.
      const double ts = static_cast<float>(t);
      f += 0.5 * ts * ts;
      // dt_ij/dl_if = -l_jf, dt_ij/dl_jf = -l_if
      pos.clear();
      d.clear();
      for (int f2 = 1; f2 <= u.k; ++f2) {
        if (const int q = freeIndex(u, i, f2)) {
          pos.push_back(q);
          d.push_back(-el(l, ifx(u.k, j, f2)));
        }
        if (const int q = freeIndex(u, j, f2)) {
          pos.push_back(q);
          d.push_back(-el(l, ifx(u.k, i, f2)));
        }
      }
      for (size_t a = 0; a < pos.size(); ++a) el(g, pos[a]) += t * d[a];
      if (flag <= 0) continue;
      // pos is not sorted, so all pairs are visited and the comparison keeps those in the lower
      // triangle, each once.
      for (size_t a = 0; a < pos.size(); ++a)
        for (size_t b = 0; b < pos.size(); ++b)
          if (pos[b] <= pos[a]) el(gm, isx(pos[a], pos[b])) += d[a] * d[b];
      if (flag == 2)
        for (int f2 = 1; f2 <= u.k; ++f2) {
          const int qi = freeIndex(u, i, f2), qj = freeIndex(u, j, f2);
          // The second derivative of t_ij by l_if and l_jf is -1, which contributes -t where both
          // loadings are free.
          if (qi != 0 && qj != 0) el(gm, pk(qi, qj)) -= t;
        }
    }
  if (flag > 0) {
    double logdet = 0.0;
    // The inverse is written over the matrix itself.
    ismsl(n, gm, gm, logdet, tol, ier);
  }
}

// Each gradient element is compared with eps·max(1, |x|): with eps = 0.0005 a loading of 3 allows
// 0.0015, one of 0.4 allows 0.0005.
bool lavmr(int n, std::span<const double> g, std::span<const double> x, double eps) {
  for (int i = 1; i <= n; ++i) {
    const double ax = std::fabs(el(x, i)), ag = std::fabs(el(g, i));
    if (ax <= 1.0 ? ag > eps : ag > eps * ax) return false;
  }
  return true;
}

// Direct search without derivatives. Each cycle tries a step up and down in every coordinate from
// base, then leaps further along the combined change. It ends when the largest step is below
// ms.eps or the cycle limit is reached. Steps only ever shrink, by a factor of 0.8.
void uhoje(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<double> steps,
           double& f) {
  const int n = u.free();
  std::vector<double> base(x.begin(), x.begin() + n), trial;
  ms.count = 0;
  for (;;) {
    if (++ms.count > ms.limit) break;
    const double fb = ufunct(u, base);
    if (*std::max_element(steps.begin(), steps.begin() + n) < ms.eps) break;
    trial = base;
    double ft = fb;
    for (int i = 0; i < n; ++i) {
      const double xi = trial[static_cast<size_t>(i)];
      // Repeats for one coordinate until a move lowers the function or its step falls below eps,
      // so a single cycle can shrink one step many times.
      for (;;) {
        trial[static_cast<size_t>(i)] = xi + steps[static_cast<size_t>(i)];
        double fi = ufunct(u, trial);
        if (fi < ft) {
          ft = fi;
          break;
        }
        trial[static_cast<size_t>(i)] = xi - steps[static_cast<size_t>(i)];
        fi = ufunct(u, trial);
        if (fi < ft) {
          ft = fi;
          break;
        }
        trial[static_cast<size_t>(i)] = xi;
        steps[static_cast<size_t>(i)] *= 0.8;
        if (steps[static_cast<size_t>(i)] < ms.eps) break;
      }
    }
    if (ft < fb) {
      std::vector<double> q(static_cast<size_t>(n));
      // Goes as far again in the same direction: base 0.5 and trial 0.55 give 0.6. The leap is
      // kept only if it beats the trial point.
      for (size_t i = 0; i < q.size(); ++i) q[i] = 2.0 * trial[i] - base[i];
      base = ufunct(u, q) < ft ? q : trial;
    } else {
      for (int i = 0; i < n; ++i) steps[static_cast<size_t>(i)] *= 0.8;
    }
  }
  std::copy(base.begin(), base.end(), x.begin());
  f = ufunct(u, base);
}

// Looks along x - alpha·d for a point where the slope has nearly vanished. Returns 2 when the
// slope test is met, 1 when only a lower point was found, 0 when none was, and 3 when d does not
// lead downhill. On 0 and 3 x, f and g are unchanged; otherwise ms.alpha keeps the accepted step
// for a later search.
int lineSearch(int n, const Evaluator& eval, MinimiserState& ms, std::span<double> x,
               std::span<const double> d, double& f, std::span<double> g, const TrialSink& trialLine) {
  const auto slopeOf = [&](std::span<const double> gg) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s -= el(gg, i) * el(d, i);
    return s;
  };
  const double slope0 = slopeOf(g), f0 = f;
  // The negated comparison also turns away a slope that is NaN.
  if (!(slope0 < 0.0)) return 3;
  const std::vector<double> x0(x.begin(), x.begin() + n);
  std::vector<double> xt(static_cast<size_t>(n)), gt(static_cast<size_t>(n));
  std::vector<double> bestX, bestG;
  double bestF = f0, bestAlpha = 0.0;
  // lo is the latest step with a falling slope and hi the latest with a slope that is not falling;
  // once both exist the minimum is sought between them.
  double loA = 0.0, loS = slope0, hiA = 0.0, hiS = 0.0;
  bool bracket = false;
  int status = 0;
  double alpha = ms.alpha;
  // Step at which a straight line through the two slopes reaches zero: slopes -4 at 0 and 4 at 2
  // give 1.
  const auto secant = [&] { return loA - loS * (hiA - loA) / (hiS - loS); };
  for (int trial = 1; trial <= ms.trials; ++trial) {
    for (int i = 0; i < n; ++i) xt[static_cast<size_t>(i)] = x0[static_cast<size_t>(i)] - alpha * d[static_cast<size_t>(i)];
    double ft = 0.0;
    eval(xt, ft, gt);
    if (trialLine) trialLine(trial, alpha, slopeOf(gt), ft);
    if (!std::isfinite(ft)) {
      alpha = (alpha + loA) / 2.0;  // halved towards the last good step
      continue;
    }
    const double st = slopeOf(gt);
    if (ft < bestF) {
      bestF = ft;
      bestX = xt;
      bestG = gt;
      bestAlpha = alpha;
    }
    // The value may exceed the starting one by up to 0.5 percent when it is positive, so rounding
    // near the minimum does not reject a flat point.
    if (std::fabs(st) < ms.slopeRatio * std::fabs(slope0) && ft <= 1.005 * f0) {
      std::copy(xt.begin(), xt.end(), x.begin());
      std::copy(gt.begin(), gt.end(), g.begin());
      f = ft;
      ms.alpha = alpha;
      return 2;
    }
    // Still falling, yet clearly above the start: the step has gone over a rise into another
    // valley, so it is shortened and the bracket stays as it was.
    if (ft > 1.005 * f0 && st < 0.0) {
      alpha *= ms.contraction;
      continue;
    }
    if (st < 0.0) {
      loA = alpha;
      loS = st;
      alpha = bracket ? secant() : alpha * ms.expansion;
    } else {
      hiA = alpha;
      hiS = st;
      bracket = true;
      status = 1;
      alpha = secant();
    }
    // Replaces an unusable step by the middle of the bracket or, without one, by 1.5 times the
    // last falling step.
    if (!(alpha > 0.0) || !std::isfinite(alpha)) alpha = (loA + (bracket ? hiA : 2.0 * loA)) / 2.0;
  }
  // The trials are used up, so the lowest point seen is taken if it improves on the start.
  if (!bestX.empty() && bestF < f0) {
    std::copy(bestX.begin(), bestX.end(), x.begin());
    std::copy(bestG.begin(), bestG.end(), g.begin());
    f = bestF;
    ms.alpha = bestAlpha;
    return std::max(status, 1);
  }
  return 0;
}

int searchmr(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<const double> d,
             double& f, std::span<double> g) {
  const Evaluator uls = [&u](std::span<const double> xt, double& ft, std::span<double> gt) {
    std::vector<double> none;
    int ier = 0;
    ulsfunct(u, xt, ft, gt, none, 0, 0.0, ier);
  };
  return lineSearch(u.free(), uls, ms, x, d, f, g, nullptr);
}

// Gradient minimisation along d = H g. Mode 1 keeps H as given, so a unit matrix means steepest
// descent; mode 2 updates H after each step; mode 3 recomputes it by ulsfunct. Returns 0 when
// lavmr accepts the gradient and 4 when the limit is reached first. It sets the line-search
// settings in ms itself, while eps and limit come from the caller.
int flepowmr(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<double> h,
             int mode) {
  const int n = u.free();
  ms.alpha = 1.0;
  ms.slopeRatio = 0.1;
  ms.expansion = 2.0;
  ms.contraction = 0.75;
  ms.trials = 10;
  std::vector<double> g(static_cast<size_t>(n)), d(static_cast<size_t>(n)), none;
  double f = 0.0;
  int ier = 0;
  ulsfunct(u, x, f, g, none, 0, 0.0, ier);
  if (lavmr(n, g, x, ms.eps)) return 0;
  for (ms.count = 0; ms.count < ms.limit;) {
    ++ms.count;
    if (lavmr(n, g, x, ms.eps)) return 0;
    for (int i = 1; i <= n; ++i) {
      double s = 0.0;
      for (int j = 1; j <= n; ++j) s += el(h, pk(i, j)) * el(g, j);
      el(d, i) = s;
    }
    const std::vector<double> xOld(x.begin(), x.begin() + n), gOld = g;
    const double fOld = f;
    // H of the update carries the scale of the step: each search starts at the full step. A
    // step carried over from the previous search swings between 1e3 and 1e-6 and stalls.
    if (mode == 2) ms.alpha = 1.0;
    const int status = searchmr(u, ms, x, d, f, g);
    if (status == 0 || status == 3) {  // no lower point: back to the previous one
      std::copy(xOld.begin(), xOld.end(), x.begin());
      g = gOld;
      f = fOld;
      continue;
    }
    if (mode == 2) {
      // Davidon-Fletcher-Powell update of the inverse second-derivative matrix: s is the change in
      // x, y the change in the gradient, hy = H y. It adds s s'/s'y and subtracts hy hy'/y'hy.
      std::vector<double> s(static_cast<size_t>(n)), y(static_cast<size_t>(n)), hy(static_cast<size_t>(n));
      for (int i = 1; i <= n; ++i) {
        el(s, i) = el(x, i) - el(xOld, i);
        el(y, i) = el(g, i) - el(gOld, i);
      }
      for (int i = 1; i <= n; ++i) {
        double t = 0.0;
        for (int j = 1; j <= n; ++j) t += el(h, pk(i, j)) * el(y, j);
        el(hy, i) = t;
      }
      float sy = 0.0f, yhy = 0.0f;
      for (int i = 1; i <= n; ++i) {
        sy += static_cast<float>(el(s, i) * el(y, i));
        yhy += static_cast<float>(el(y, i) * el(hy, i));
      }
      if (sy > 0.0f && yhy > 0.0f)  // an update that would lose positive definiteness is skipped
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= i; ++j)
            el(h, isx(i, j)) += el(s, i) * el(s, j) / sy - el(hy, i) * el(hy, j) / yhy;
    } else if (mode == 3) {
      // The value and gradient go to scratch variables because f and g of the accepted point are
      // already known; only the inverse in h is wanted.
      double fg = 0.0;
      std::vector<double> gg(static_cast<size_t>(n));
      ulsfunct(u, x, fg, gg, h, 1, kSolveTolerance, ier);
    }
  }
  return lavmr(n, g, x, ms.eps) ? 0 : 4;
}

// Minimises from 0.5 for every free loading, whatever x holds on entry. The direct search brings x
// near a minimum, fixed-direction steps follow, and the updating stage finishes. Only the status
// of the last stage is returned, since each earlier one merely supplies a starting point.
int uls(const UlsProblem& u, MinimiserState& ms, std::span<double> x) {
  const int n = u.free();
  std::vector<double> steps(static_cast<size_t>(n), 0.05);
  std::fill(x.begin(), x.begin() + n, 0.5);
  ms.eps = 0.0005;
  ms.limit = 100;
  double f = 0.0;
  uhoje(u, ms, x, steps, f);
  std::vector<double> h(static_cast<size_t>(n) * (n + 1) / 2);
  const auto unit = [&] {
    std::fill(h.begin(), h.end(), 0.0);
    for (int i = 1; i <= n; ++i) el(h, isx(i, i)) = 1.0;
  };
  unit();
  ms.limit = 50;
  flepowmr(u, ms, x, h, 1);
  unit();
  // The steepest-descent stage meets the gradient test of 0.0005 in flat valleys far from the
  // minimum (its value there can be twice the minimum); the updating stage goes on to a
  // gradient of 1e-5.
  ms.limit = 200;
  ms.eps = kUlsFinalTolerance;
  return flepowmr(u, ms, x, h, 2);
}

// ------------------------------------------------------------------ rotations

std::vector<double> communalityNormalisers(int p, std::span<const double> s,
                                           std::span<const double> psi) {
  // The reciprocal root of the communality: a variance of 1 with psi = 0.36 gives 1 / 0.8 = 1.25.
  // Each variance must exceed its psi.
  std::vector<double> h(static_cast<size_t>(p));
  for (int i = 1; i <= p; ++i) el(h, i) = 1.0 / std::sqrt(s[static_cast<size_t>(isx(i, i) - 1)] - el(psi, i));
  return h;
}

std::vector<double> rowLengthNormalisers(int p, int k, std::span<const double> lambda) {
  std::vector<double> h(static_cast<size_t>(p));
  for (int i = 1; i <= p; ++i) {
    double s = 0.0;
    for (int j = 1; j <= k; ++j) s += el(lambda, ifx(k, i, j)) * el(lambda, ifx(k, i, j));
    el(h, i) = 1.0 / std::sqrt(s);
  }
  return h;
}

// Rotates pairs of columns by the angle that maximises the varimax criterion, cycling until a full
// round of pairs needs no turn or the cycle limit is met. Rows are scaled by h first and scaled
// back at the end, so h must be finite and nonzero.
void varmax(int p, int k, std::span<double> lambda, std::span<const double> h) {
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= k; ++j) el(lambda, ifx(k, i, j)) *= el(h, i);
  const int pairs = k * (k - 1) / 2;
  // Pairs still to be found at rest. A rotation sets it to the number of pairs and a pair at rest
  // lowers it. With three pairs, turning the second one leaves 2 at the end of the cycle, and a
  // cycle without a turn then ends at -1 and stops.
  int c = 0;
  for (int cycle = 1; cycle <= kVarimaxCycles && k > 1; ++cycle) {
    for (int j1 = 1; j1 < k; ++j1)
      for (int j2 = j1 + 1; j2 <= k; ++j2) {
        double a = 0.0, b = 0.0, cq = 0.0, dq = 0.0;
        for (int i = 1; i <= p; ++i) {
          const double x = el(lambda, ifx(k, i, j1)), y = el(lambda, ifx(k, i, j2));
          const double uu = x * x - y * y, vv = 2.0 * x * y;
          a += uu;
          b += vv;
          cq += uu * uu - vv * vv;
          dq += uu * vv;
        }
        // num / den is the tangent of four times the angle. The ratio r is formed with the larger
        // of the two below, so it stays below 1.
        const double num = 2.0 * (dq - a * b / p);
        const double den = cq - (a * a - b * b) / p;
        double cs = 0.0, sn = 0.0;
        bool halfAngles = true;
        double cos4 = 0.0, sin4 = 0.0;
        if (std::fabs(num) < std::fabs(den)) {
          const double r = std::fabs(num) / std::fabs(den);
          if (r >= kVarimaxTolerance) {
            cos4 = 1.0 / std::sqrt(1.0 + r * r);
            sin4 = r * cos4;
          } else if (den >= 0.0) {
            --c;  // the pair needs no rotation
            continue;
          } else {
            // Four times the angle is 180 degrees here, so the pair turns by 45 degrees.
            cs = sn = kHalfRoot2;
            halfAngles = false;
          }
        } else if (std::fabs(num) > std::fabs(den)) {
          const double r = std::fabs(den) / std::fabs(num);
          if (r < kVarimaxTolerance) {
            cos4 = 0.0;
            sin4 = 1.0;
          } else {
            sin4 = 1.0 / std::sqrt(1.0 + r * r);
            cos4 = r * sin4;
          }
        } else if (num == 0.0) {
          continue;  // no rotation, the counter unchanged
        } else {
          cos4 = sin4 = kHalfRoot2;
        }
        if (halfAngles) {
          // Two half-angle steps lead from four times the angle to the angle itself; the sine
          // follows from the double-angle formula without a further root.
          const double cos2 = std::sqrt((1.0 + cos4) / 2.0);
          cs = std::sqrt((1.0 + cos2) / 2.0);
          sn = sin4 / (2.0 * cos2) / (2.0 * cs);
          // The absolute values gave an angle in the first quadrant. A negative den replaces it by
          // 45 degrees minus it, and a negative num reverses its sign: num = 1 and den = -1 turn
          // 11.25 into 33.75 degrees.
          if (den <= 0.0) {
            const double c1 = kHalfRoot2 * (cs + sn), s1 = kHalfRoot2 * (cs - sn);
            cs = c1;
            sn = s1;
          }
          if (num <= 0.0) sn = -sn;
        }
        for (int i = 1; i <= p; ++i) {
          double& x = el(lambda, ifx(k, i, j1));
          double& y = el(lambda, ifx(k, i, j2));
          // Both new values are computed before x and y, which refer into lambda, are overwritten.
          const double xn = x * cs + y * sn, yn = y * cs - x * sn;
          x = xn;
          y = yn;
        }
        c = pairs;
      }
    if (c < 1) break;
  }
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= k; ++j) el(lambda, ifx(k, i, j)) /= el(h, i);
  chs(p, k, lambda);  // each column's largest loading positive
}

// Fits the varimax loadings to a sharpened target by least squares and rescales the transformation
// so that the factors have unit variance. lambda becomes the pattern loadings and phi the factor
// correlations. A nonzero return from either inversion comes before the first output is written,
// so lambda is then still the varimax solution.
int promax(int p, int k, std::span<double> lambda, std::span<double> phi, std::span<double> d,
           std::span<double> q, int power) {
  const size_t kk = static_cast<size_t>(k) * (k + 1) / 2;
  std::vector<double> b(kk), bi(kk);
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= a; ++c) {
      double s = 0.0;
      for (int i = 1; i <= p; ++i) s += el(lambda, ifx(k, i, a)) * el(lambda, ifx(k, i, c));
      el(b, isx(a, c)) = s;
    }
  double logdet = 0.0;
  int ier = 0;
  ismsl(k, b, bi, logdet, kPromaxTolerance, ier);
  if (ier != 0) return ier;
  // C = L'T with the target t_ij = l_ij |l_ij|^power
  std::vector<double> cm(static_cast<size_t>(k) * k, 0.0), q0(static_cast<size_t>(k) * k, 0.0);
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= k; ++c) {
      double s = 0.0;
      for (int i = 1; i <= p; ++i) {
        const double l = el(lambda, ifx(k, i, c));
        // power comes on top of the loading itself and keeps its sign: with power 3, 0.8 becomes
        // 0.4096 and 0.2 becomes 0.0016, which widens their ratio from 4 to 256.
        s += el(lambda, ifx(k, i, a)) * l * std::pow(std::fabs(l), power);
      }
      el(cm, ifx(k, a, c)) = s;
    }
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= k; ++c) {
      double s = 0.0;
      for (int e = 1; e <= k; ++e) s += el(bi, pk(a, e)) * el(cm, ifx(k, e, c));
      el(q0, ifx(k, a, c)) = s;
    }
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= a; ++c) {
      double s = 0.0;
      for (int e = 1; e <= k; ++e) s += el(q0, ifx(k, e, a)) * el(q0, ifx(k, e, c));
      el(b, isx(a, c)) = s;
    }
  ismsl(k, b, bi, logdet, kPromaxTolerance, ier);
  if (ier != 0) return ier;
  // Scaling column j of q0 by this root makes the diagonal of phi equal to 1.
  for (int j = 1; j <= k; ++j) el(d, j) = std::sqrt(el(bi, isx(j, j)));
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= k; ++c) el(q, ifx(k, a, c)) = el(q0, ifx(k, a, c)) * el(d, c);
  for (int a = 1; a <= k; ++a)
    for (int c = 1; c <= a; ++c) el(phi, isx(a, c)) = el(bi, isx(a, c)) / (el(d, a) * el(d, c));
  // Each new element needs the whole old row, so the products are collected before the row is
  // replaced.
  std::vector<double> row(static_cast<size_t>(k));
  for (int i = 1; i <= p; ++i) {
    for (int c = 1; c <= k; ++c) {
      double s = 0.0;
      for (int e = 1; e <= k; ++e) s += el(lambda, ifx(k, i, e)) * el(q, ifx(k, e, c));
      el(row, c) = s;
    }
    for (int c = 1; c <= k; ++c) el(lambda, ifx(k, i, c)) = el(row, c);
  }
  return 0;
}

// ------------------------------------------------------------------ reference variables

void mfcj(int p, int k, std::span<const double> lambda, int j, std::span<double> w) {
  for (int i = 1; i <= p; ++i) el(w, i) = el(lambda, ifx(k, i, j));
}

void mbcj(int p, int k, std::span<double> lambda, int j, std::span<const double> w) {
  for (int i = 1; i <= p; ++i) el(lambda, ifx(k, i, j)) = el(w, i);
}

// Picks a separate reference variable for each factor, the one with the largest absolute loading,
// the first among equals. Factors are then ordered by the position of their reference variable,
// and phi follows. k must not exceed p, so that an unused variable remains for the last factor.
void findref(int p, int k, std::span<double> lambda, std::span<double> phi, std::span<int> ref) {
  std::vector<double> w(static_cast<size_t>(p), 0.0);
  const auto largest = [&] {
    int at = 1;
    for (int i = 2; i <= p; ++i)
      if (std::fabs(el(w, i)) > std::fabs(el(w, at))) at = i;
    return at;
  };
  for (int j = 1; j <= k; ++j) {
    mfcj(p, k, lambda, j, w);
    int at = largest();
    for (bool taken = true; taken && j > 1;) {
      taken = false;
      for (int e = 1; e < j; ++e)
        if (el(ref, e) == at) taken = true;
      if (taken) {
        // Clearing the loading lets the search move to the next largest. mbcj writes w back
        // afterwards, so this zero also ends up in lambda.
        el(w, at) = 0.0;
        at = largest();
      }
    }
    el(ref, j) = at;
    mbcj(p, k, lambda, j, w);
  }
  std::vector<int> perm(static_cast<size_t>(k));
  for (int j = 1; j <= k; ++j) el(perm, j) = j;
  // Insertion by exchanges: ref, perm and the columns of lambda move together, so perm(j) names
  // the original factor now at place j.
  for (int j = 2; j <= k; ++j)
    for (int i = 1; i < j; ++i)
      if (el(ref, j) < el(ref, i)) {
        std::swap(el(ref, i), el(ref, j));
        std::swap(el(perm, i), el(perm, j));
        for (int r = 1; r <= p; ++r) std::swap(el(lambda, ifx(k, r, i)), el(lambda, ifx(k, r, j)));
      }
  if (k > 1) {
    // The copy is needed because permuting in place would read elements already replaced. The
    // diagonal is not moved, which suits a matrix with equal diagonal elements.
    const std::vector<double> phi0(phi.begin(), phi.begin() + static_cast<std::ptrdiff_t>(k) * (k + 1) / 2);
    for (int i = 2; i <= k; ++i)
      for (int j = 1; j < i; ++j) el(phi, isx(i, j)) = el(phi0, pk(el(perm, i), el(perm, j)));
  }
}

// ------------------------------------------------------------------ printer

void pmse(int p, int k, std::span<const double> a, std::span<const double> sd,
          std::span<double> u, std::string_view fmt, std::string_view title, int mode,
          std::span<const std::string> labels, int wide, double eps, const LineSink& report, bool onBound) {
  const bool eigenMode = mode == 2 || mode == 3;
  const bool factorMode = mode <= 1;
  const std::string label = eigenMode ? "    PC_" : "Factor ";
  const FortranFormat rowFormat = FortranFormat::compile(fmt);
  const auto emit = [&](const std::vector<std::string>& lines) {
    for (const std::string& l : lines) report(l);
  };
  double total = 0.0;
  std::vector<double> cumulative(static_cast<size_t>(std::max(k, 0)), 0.0);
  if (eigenMode) {
    for (int i = 1; i <= p; ++i) total += el(u, i);
    double run = 0.0;
    for (int j = 1; j <= k; ++j) {
      run += total != 0.0 ? 100.0 * el(u, j) / total : 0.0;
      el(cumulative, j) = run;
    }
  }
  // The second pass prints the same table in the units of the variables, multiplied by sd.
  const int passes = mode == 1 || mode == -2 ? 2 : 1;
  const size_t pk2 = static_cast<size_t>(p) * k;
  for (int pass = 1; pass <= passes; ++pass) {
    report("");
    report(pass == 1 ? " " + std::string(title) : " Unstandardized " + std::string(title));
    report("");
    for (int c1 = 1; c1 <= k; ) {
      // Ten columns to a block with wide = 0, six with wide = 1.
      const int c2 = std::min(k, c1 + 9 - 4 * wide);
      const bool last = c2 == k;
      std::string head(9, ' '), under(9, ' ');
      for (int j = c1; j <= c2; ++j) {
        const std::string num = std::to_string(j);
        // Either form is 11 characters wide for factor numbers below 100, matching the underline:
        // three blanks before a one-digit number, or two blanks and a two-character number once
        // the block reaches factor 10.
        head += c2 < 10 ? "   " + label + num : "  " + label + (j < 10 ? " " + num : num);
        under += "   --------";
      }
      if (factorMode && last) {
        head += " Unique Var";
        under += " ----------";
      }
      report(head);
      report(under);
      if (mode == 2) {
        std::vector<FItem> ev{std::string("Eigenvalue")}, pv{std::string("% Variance")},
            cv{std::string("Cum. % Var")};
        for (int j = c1; j <= c2; ++j) {
          ev.emplace_back(el(u, j));
          pv.emplace_back(total != 0.0 ? 100.0 * el(u, j) / total : 0.0);
          cv.emplace_back(el(cumulative, j));
        }
        for (const auto* items : {&ev, &pv, &cv}) emit(fwrite("(A,F10.2,10F11.2)", *items));
        report(under);
      }
      for (int i = 1; i <= p; ++i) {
        const double s = pass == 1 ? 1.0 : el(sd, i);
        const std::string name = p == 1 ? std::string(8, ' ')
                                 : static_cast<size_t>(i) <= labels.size() ? labels[static_cast<size_t>(i - 1)]
                                                                            : std::string(8, ' ');
        std::vector<FItem> row{name};
        for (int j = c1; j <= c2; ++j) {
          const double v = el(a, ifx(k, i, j));
          row.emplace_back(eigenMode ? v : s * v);
        }
        bool heywood = false;
        if (factorMode && last) {
          const bool atBound = std::fabs(el(u, i) - eps) <= 1.0e-12;
          // This changes the caller's u, so a second pass recognises the variable by its zero.
          // With onBound the value is printed as it stands and still brings the warning.
          if (atBound && !onBound) el(u, i) = 0.0;
          // A variance scales with the square of the standard deviation, a loading with the
          // deviation itself.
          row.emplace_back(s * s * el(u, i));
          heywood = el(u, i) == 0.0 || atBound;
        }
        emit(rowFormat.write(row));
        if (heywood) report("  W_A_R_N_I_N_G: A Heywood case occurred");
        if (mode < 0) {
          bool any = false;
          std::vector<FItem> se, tv{std::string(8, ' ')};
          for (int j = c1; j <= c2; ++j) {
            // Standard errors are expected right behind the p·k loadings in a; if a is shorter
            // they count as absent. The t-value needs no scaling: s = 2, loading 0.6 and error 0.1
            // print 1.20, (0.20) and 6.
            const double e = a.size() >= 2 * pk2 ? a[pk2 + static_cast<size_t>(ifx(k, i, j) - 1)] : 0.0;
            any = any || e > 0.0;
            se.emplace_back(s * e);
            tv.emplace_back(e > 0.0 ? el(a, ifx(k, i, j)) / e : 0.0);
          }
          if (any) {
            emit(fwrite("(10X,10(:5X,'(',F4.2,')'))", se));
            emit(rowFormat.write(tv));
          }
          report("");
        }
      }
      c1 = c2 + 1;
    }
  }
}

// ------------------------------------------------------------------ value-returning entries

namespace {

// Passed as eps to nwtrap, so it is both the smallest unique variance and the largest final step
// in ln psi.
constexpr double kDriverEps = 0.005;
constexpr double kDriverDelta = 0.1;
constexpr int kDriverIterations = 30;
constexpr int kDriverHalvings = 10;

}  // namespace

// Maximum-likelihood factors of a packed covariance or correlation matrix. A matrix that cannot be
// inverted gives status 1 with empty loadings. No solution callback is passed, so the first
// converged point ends the iterations.
FactorFit mlFactors(std::span<const double> s, int p, int k) {
  FactorFit fit;
  const size_t pp = static_cast<size_t>(p) * (p + 1) / 2;
  std::vector<double> sinv(pp);
  double logdet = 0.0;
  int ier = 0;
  ismsl(p, s.first(pp), sinv, logdet, 1.0e-12, ier);
  if (ier != 0) {
    fit.status = 1;
    return fit;
  }
  Mn mn;
  fit.status = nwtrap(s, sinv, p, k, kDriverEps, kDriverDelta, kDriverIterations, kDriverHalvings,
                      true, fit.loadings, fit.psi, mn);
  fit.f = mn.f;
  return fit;
}

// Least-squares factors of a packed correlation matrix; its diagonal is left out of the fit. The
// value is taken before any row is rescaled, so it belongs to the minimiser's own loadings.
FactorFit minresFactors(std::span<const double> r, int p, int k) {
  FactorFit fit;
  std::vector<double> off;
  for (int i = 2; i <= p; ++i)
    for (int j = 1; j < i; ++j) off.push_back(r[static_cast<size_t>(isx(i, j) - 1)]);
  UlsProblem u{p, k, off};
  std::vector<double> x(static_cast<size_t>(u.free()));
  MinimiserState ms;
  fit.status = uls(u, ms, x);
  fit.f = ufunct(u, x) / 2.0;
  fit.loadings = unpackLoadings(u, x);
  fit.psi.assign(static_cast<size_t>(p), 0.0);
  for (int i = 1; i <= p; ++i) {
    double h = 0.0;
    for (int j = 1; j <= k; ++j) h += el(fit.loadings, ifx(k, i, j)) * el(fit.loadings, ifx(k, i, j));
    // A communality above 1 would make psi negative, so the row is shortened to unit length:
    // loadings 0.9 and 0.6 (sum of squares 1.17) become 0.832 and 0.555, with psi = 0.
    if (h > 1.0) {
      for (int j = 1; j <= k; ++j) el(fit.loadings, ifx(k, i, j)) /= std::sqrt(h);
      h = 1.0;
    }
    el(fit.psi, i) = 1.0 - h;
  }
  return fit;
}

std::vector<double> varimaxLoadings(std::span<const double> loadings, int p, int k) {
  std::vector<double> l(loadings.begin(), loadings.begin() + static_cast<std::ptrdiff_t>(p) * k);
  varmax(p, k, l, rowLengthNormalisers(p, k, l));
  return l;
}

// When promax fails, phi comes back empty and the loadings are the varimax ones, so an empty phi
// tells the caller that no oblique rotation took place.
Promax promaxLoadings(std::span<const double> loadings, int p, int k, int power) {
  Promax out;
  out.loadings = varimaxLoadings(loadings, p, k);
  out.phi.assign(static_cast<size_t>(k) * (k + 1) / 2, 0.0);
  std::vector<double> d(static_cast<size_t>(k)), q(static_cast<size_t>(k) * k);
  if (promax(p, k, out.loadings, out.phi, d, q, power) != 0) out.phi.clear();
  return out;
}

}  // namespace engines
