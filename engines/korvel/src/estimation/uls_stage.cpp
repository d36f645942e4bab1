#include "estimation/uls_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "estimation/derivatives.h"
#include "estimation/information.h"
#include "shared/eigen.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// Halvings of a Newton step before the Levenberg-Marquardt step is taken instead.
constexpr int kHalvings = 8;
// Trials of the Levenberg-Marquardt damping in one iteration.
constexpr int kDampings = 60;
// Difference step of the geodesic acceleration, in units of the step.
constexpr double kGeodesicStep = 0.1;
// The acceleration may be at most this share of half the step (in the scaled norm).
constexpr double kGeodesicShare = 0.75;
// Difference step of the Jacobian for the second-order term, in units of a parameter's
// scale (the inverse norm of its column of J).
constexpr double kHessianStep = 1.0e-2;
// A full Newton step below this many scale units of every parameter ends the stage.
constexpr double kSettled = 1.0e-5;
// A step of at most this many units of rounding of a value (its magnitude times the machine
// epsilon) is below what the value can be moved by.
constexpr double kRoundingUnits = 1.0;
// The rounding of f, relative to f.
constexpr double kRounding = 1.0e-10;
// Smallest Cholesky pivot, relative to the largest diagonal element.
constexpr double kPivot = 1.0e-14;

struct Layout {
  int ppq2 = 0, ippq = 0;
  double root = 1.0;  // square root of the group's weight
  int rows() const { return ppq2 + ippq; }
};

Layout layout(const State& st) {
  Layout l;
  l.ppq2 = st.dim.slot(slot::PPQ2);
  l.ippq = st.dim.slot(slot::IPPQ);
  l.root = std::sqrt(std::max(st.work[st.dim.slot(slot::OBS)], 0.0));
  return l;
}

double weightOf(int i, int j) { return i == j ? std::sqrt(0.5) : 1.0; }

// r at the point last evaluated.
void residuals(const State& st, const Layout& l, std::vector<double>& r) {
  const int64_t res = st.dim.slot(slot::RES);
  r.assign(static_cast<size_t>(l.rows()), 0.0);
  for (int i = 1; i <= l.ippq; ++i) {
    for (int j = 1; j <= i; ++j) {
      const int k = engines::idx(i, j);
      r[static_cast<size_t>(k - 1)] = l.root * weightOf(i, j) * st.work[res + k - 1];
    }
    r[static_cast<size_t>(l.ppq2 + i - 1)] = l.root * st.work[res + l.ppq2 + i - 1];
  }
}

// J (by columns, l.rows() a column) of the n parameters at the point last evaluated. mean:
// 1 for a parameter that is only an element of the mean vectors.
void jacobian(State& st, const Layout& l, int n, std::vector<double>& J, std::vector<int>* mean) {
  const size_t rows = static_cast<size_t>(l.rows());
  J.assign(rows * static_cast<size_t>(n), 0.0);
  if (mean) mean->assign(static_cast<size_t>(n), -1);
  const int64_t res = st.dim.slot(slot::RES), ilo = st.dim.slot(slot::ILO);
  std::vector<double> d(static_cast<size_t>(l.ippq)), buf(rows + 1);
  for (int i = 1; i <= l.ippq; ++i) d[static_cast<size_t>(i - 1)] = st.work[res + l.ppq2 + i - 1];
  const DeltaContext cx(st);
  forElements(st, 0, [&](int k, int i, int j, int64_t pos) {
    const int32_t p = st.work.getInt(ilo, pos);
    if (p < 1 || p > n) return;
    delta(st, cx, k, i, j, buf, -1);
    // the symmetric formula counts a diagonal PH or PS element twice
    const double s = (k == mat::PH || k == mat::PS) && i == j ? 0.5 : 1.0;
    double* col = J.data() + static_cast<size_t>(p - 1) * rows;
    const double* dmu = buf.data() + l.ppq2;
    for (int a = 1; a <= l.ippq; ++a) {
      for (int b = 1; b <= a; ++b) {
        const int kk = engines::idx(a, b);
        const double v = -s * (buf[static_cast<size_t>(kk - 1)] + dmu[a - 1] * d[static_cast<size_t>(b - 1)] +
                               d[static_cast<size_t>(a - 1)] * dmu[b - 1]);
        col[kk - 1] += l.root * weightOf(a, b) * v;
      }
      col[l.ppq2 + a - 1] -= l.root * s * dmu[a - 1];
    }
    if (mean) {
      int& m = (*mean)[static_cast<size_t>(p - 1)];
      const bool isMean = k >= mat::TY;
      m = m == -1 ? (isMean ? 1 : 0) : (m == 1 && isMean ? 1 : 0);
    }
  });
}

// a x = b for the dense symmetric a (n x n by rows) by Cholesky; false when a is not
// positive definite.
bool choleskySolve(int n, std::vector<double> a, std::vector<double>& x) {
  const size_t m = static_cast<size_t>(n);
  double top = 0.0;
  for (size_t i = 0; i < m; ++i) top = std::max(top, std::fabs(a[i * m + i]));
  if (!(top > 0.0) || !std::isfinite(top)) return false;
  for (size_t j = 0; j < m; ++j) {
    double v = a[j * m + j];
    for (size_t q = 0; q < j; ++q) v -= a[j * m + q] * a[j * m + q];
    if (!(v > kPivot * top)) return false;
    const double l = std::sqrt(v);
    a[j * m + j] = l;
    for (size_t i = j + 1; i < m; ++i) {
      double w = a[i * m + j];
      for (size_t q = 0; q < j; ++q) w -= a[i * m + q] * a[j * m + q];
      a[i * m + j] = w / l;
    }
  }
  for (size_t i = 0; i < m; ++i) {
    double v = x[i];
    for (size_t q = 0; q < i; ++q) v -= a[i * m + q] * x[q];
    x[i] = v / a[i * m + i];
  }
  for (size_t i = m; i-- > 0;) {
    double v = x[i];
    for (size_t q = i + 1; q < m; ++q) v -= a[q * m + i] * x[q];
    x[i] = v / a[i * m + i];
  }
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// The lowest eigenvalue and its eigenvector of the packed symmetric a of order n.
bool lowest(int n, std::vector<double> a, double& value, std::vector<double>& vector) {
  std::vector<double> values(static_cast<size_t>(n));
  vector.assign(static_cast<size_t>(n), 0.0);
  int k = -1;
  if (engines::hfwlm(n, k, a, values, vector, 0.0, 0) != 0 || k < 1) return false;
  value = values[0];
  return std::isfinite(value);
}

// The full covariance residual matrix R (packed) and d at the point last evaluated.
void meanBlock(const State& st, const Layout& l, std::vector<double>& r, std::vector<double>& d) {
  const int64_t res = st.dim.slot(slot::RES);
  r.assign(static_cast<size_t>(l.ppq2), 0.0);
  d.assign(static_cast<size_t>(l.ippq), 0.0);
  for (int k = 1; k <= l.ppq2; ++k) r[static_cast<size_t>(k - 1)] = st.work[res + k - 1];
  for (int i = 1; i <= l.ippq; ++i) d[static_cast<size_t>(i - 1)] = st.work[res + l.ppq2 + i - 1];
}

// The norm of the gradient g in the parameters scaled by sc, over the parameters not held.
double scaledNorm(std::span<const double> g, const std::vector<double>& sc, const std::vector<double>& held) {
  double s = 0.0;
  for (size_t p = 0; p < sc.size(); ++p)
    if (held[p] == 0.0) s += (g[p] * sc[p]) * (g[p] * sc[p]);
  return std::sqrt(s);
}

// The objective at y: false when it is not defined there.
bool evaluateAt(Objective& obj, std::span<const double> y, double& f, std::span<double> g) {
  int status = 0;
  obj.evaluate(y, f, g, status);
  return status == 0 && std::isfinite(f);
}

}  // namespace

bool ulsStageApplies(State& st) {
  return st.outp.ime() % 10 == 1 && st.means.w(1) != 0 && std::max(st.dim.slot(slot::NG), 1) == 1 &&
         st.constr.nth() <= 0 && st.constr.ncon() <= 0 && st.nlcon.present <= 0 && st.mlmiss.pass() == 0 &&
         st.dim.slot(slot::IPPQ) > 0;
}

bool ulsMeansSaddle(State& st) {
  if (!ulsStageApplies(st)) return false;
  const Layout l = layout(st);
  std::vector<double> r, d;
  meanBlock(st, l, r, d);
  double dd = 0.0, top = 0.0;
  for (const double v : d) dd += v * v;
  for (int i = 1; i <= l.ippq; ++i) {
    for (int j = 1; j <= i; ++j) r[static_cast<size_t>(engines::isx(i, j) - 1)] += d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)];
    double& rii = r[static_cast<size_t>(engines::isx(i, i) - 1)];
    rii += dd + 1.0;
    top = std::max(top, std::fabs(rii));
  }
  double value = 0.0;
  std::vector<double> vector;
  return lowest(l.ippq, r, value, vector) && value < -1.0e-10 * top;
}

int ulsStage(State& st, Objective& obj, int n, std::span<double> x, double& f, std::span<double> g, int budget,
             bool& converged) {
  converged = false;
  if (n <= 0 || budget <= 0) return 0;
  const Layout l = layout(st);
  const size_t m = static_cast<size_t>(n), rows = static_cast<size_t>(l.rows());
  std::vector<double> y(x.begin(), x.end()), gy(g.size()), r, ry, J, Jp, Jm;
  std::vector<int> mean;
  int used = 0;
  double fy = 0.0;
  evaluateAt(obj, x, f, g);
  // from here on the information is that of the residuals with the means off the sample means
  st.information.meansMoved = true;
  forgetInformation(st);
  const auto take = [&]() {
    std::copy(y.begin(), y.end(), x.begin());
    std::copy(gy.begin(), gy.end(), g.begin());
    f = fy;
    ++used;
  };
  // the point last evaluated is x again
  const auto back = [&]() {
    double fx = 0.0;
    evaluateAt(obj, x, fx, gy);
    std::copy(gy.begin(), gy.end(), g.begin());
  };

  // leave the saddle: the means to the minimum of f in d for the present Sigma, d = v
  // sqrt(-lambda - 1), as near as the mean parameters reach it
  {
    std::vector<double> e, d, v;
    meanBlock(st, l, e, d);
    for (int i = 1; i <= l.ippq; ++i)
      for (int j = 1; j <= i; ++j)
        e[static_cast<size_t>(engines::isx(i, j) - 1)] -= d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)];
    double lambda = 0.0;
    if (lowest(l.ippq, e, lambda, v) && lambda < -1.0) {
      residuals(st, l, r);
      jacobian(st, l, n, J, &mean);
      const double length = std::sqrt(-lambda - 1.0);
      std::vector<size_t> cols;
      for (size_t p = 0; p < m; ++p)
        if (mean[p] == 1) cols.push_back(p);
      const size_t c = cols.size();
      // least squares: J_mean delta = r(target) - r, on the rows of the means
      std::vector<double> a(c * c, 0.0), b(c, 0.0), scale(c, 1.0);
      for (size_t u = 0; u < c; ++u) {
        const double* cu = J.data() + cols[u] * rows + l.ppq2;
        double s = 0.0;
        for (int i = 0; i < l.ippq; ++i) s += cu[i] * cu[i];
        scale[u] = s > 0.0 ? 1.0 / std::sqrt(s) : 1.0;
      }
      for (size_t u = 0; u < c; ++u) {
        const double* cu = J.data() + cols[u] * rows + l.ppq2;
        for (size_t w = 0; w <= u; ++w) {
          const double* cw = J.data() + cols[w] * rows + l.ppq2;
          double s = 0.0;
          for (int i = 0; i < l.ippq; ++i) s += cu[i] * cw[i];
          a[u * c + w] = a[w * c + u] = s * scale[u] * scale[w];
        }
        for (int i = 0; i < l.ippq; ++i)
          b[u] += cu[i] * scale[u] * (l.root * length * v[static_cast<size_t>(i)] - r[l.ppq2 + static_cast<size_t>(i)]);
      }
      if (c > 0 && choleskySolve(static_cast<int>(c), a, b)) {
        for (size_t u = 0; u < c; ++u) y[cols[u]] = x[cols[u]] + b[u] * scale[u];
        if (evaluateAt(obj, y, fy, gy) && fy < f) take();
        else back();
      }
    }
  }

  std::vector<double> dmax(m, 0.0), sc(m, 1.0), held(m, 0.0), grad(m), h(m * m), step(m), acc(m), jv(rows);
  double damping = 1.0e-3;
  while (used < budget) {
    residuals(st, l, r);
    jacobian(st, l, n, J, nullptr);
    for (size_t p = 0; p < m; ++p) {
      const double* cp = J.data() + p * rows;
      double s = 0.0, t = 0.0;
      for (size_t k = 0; k < rows; ++k) {
        s += cp[k] * cp[k];
        t += cp[k] * r[k];
      }
      dmax[p] = std::max(dmax[p], s);
      grad[p] = t;
    }
    if (std::any_of(dmax.begin(), dmax.end(), [](double v) { return !(v > 0.0) || !std::isfinite(v); })) break;
    for (size_t p = 0; p < m; ++p) sc[p] = 1.0 / std::sqrt(dmax[p]);
    // J'J in the scaled parameters
    std::vector<double> jtj(m * m);
    for (size_t p = 0; p < m; ++p)
      for (size_t q = 0; q <= p; ++q) {
        const double* cp = J.data() + p * rows;
        const double* cq = J.data() + q * rows;
        double s = 0.0;
        for (size_t k = 0; k < rows; ++k) s += cp[k] * cq[k];
        jtj[p * m + q] = jtj[q * m + p] = s * sc[p] * sc[q];
      }

    // the Hessian: J'J and the differences of J contracted with r
    bool hessian = true;
    std::copy(jtj.begin(), jtj.end(), h.begin());
    for (size_t q = 0; q < m && hessian; ++q) {
      const double dq = kHessianStep * sc[q];
      std::copy(x.begin(), x.end(), y.begin());
      y[q] = x[q] + dq;
      hessian = evaluateAt(obj, y, fy, gy);
      if (hessian) jacobian(st, l, n, Jp, nullptr);
      y[q] = x[q] - dq;
      hessian = hessian && evaluateAt(obj, y, fy, gy);
      if (hessian) jacobian(st, l, n, Jm, nullptr);
      for (size_t p = 0; p < m && hessian; ++p) {
        double s = 0.0;
        for (size_t k = 0; k < rows; ++k) s += (Jp[p * rows + k] - Jm[p * rows + k]) * r[k];
        h[p * m + q] += 0.5 * s / (2.0 * dq) * sc[p] * sc[q];
        h[q * m + p] += 0.5 * s / (2.0 * dq) * sc[p] * sc[q];
      }
    }
    back();

    bool took = false, settled = false;
    for (size_t p = 0; p < m; ++p) step[p] = -grad[p] * sc[p];
    bool newton = hessian && choleskySolve(n, h, step);
    // a parameter whose step is within the rounding of its value cannot take it: its gradient
    // is rounding, and the step is that of the others
    std::fill(held.begin(), held.end(), 0.0);
    if (newton) {
      bool any = false;
      for (size_t p = 0; p < m; ++p)
        if (std::fabs(step[p] * sc[p]) <= kRoundingUnits * std::numeric_limits<double>::epsilon() * std::fabs(x[p])) {
          held[p] = 1.0;
          any = true;
        }
      if (any) {
        for (size_t p = 0; p < m; ++p) step[p] = held[p] != 0.0 ? 0.0 : -grad[p] * sc[p];
        newton = choleskySolve(n, h, step);
      }
    }
    if (newton) {
      double alpha = 1.0, largest = 0.0;
      for (size_t p = 0; p < m; ++p) largest = std::max(largest, std::fabs(step[p]));
      for (int t = 0; t < kHalvings && !took; ++t, alpha *= 0.5) {
        for (size_t p = 0; p < m; ++p) y[p] = x[p] + alpha * step[p] * sc[p];
        const bool ok = evaluateAt(obj, y, fy, gy);
        // near the minimum f changes by no more than its rounding: a full step that lowers
        // the gradient is taken there
        const bool level = t == 0 && fy - f <= kRounding * std::fabs(f) && scaledNorm(gy, sc, held) < scaledNorm(g, sc, held);
        if (ok && (fy < f || level)) {
          took = true;
          settled = alpha == 1.0 && largest < kSettled;
        }
      }
    }
    if (!took) {
      // Levenberg-Marquardt with geodesic acceleration, in the scaled parameters
      for (int t = 0; t < kDampings && !took; ++t) {
        if (t > 0) damping *= 2.0;
        std::vector<double> a = jtj;
        for (size_t p = 0; p < m; ++p) a[p * m + p] += damping;
        for (size_t p = 0; p < m; ++p) step[p] = -grad[p] * sc[p];
        if (!choleskySolve(n, a, step)) continue;
        // the second directional derivative of r along the step
        std::copy(x.begin(), x.end(), y.begin());
        for (size_t p = 0; p < m; ++p) y[p] = x[p] + kGeodesicStep * step[p] * sc[p];
        if (!evaluateAt(obj, y, fy, gy)) continue;
        residuals(st, l, ry);
        std::fill(jv.begin(), jv.end(), 0.0);
        for (size_t p = 0; p < m; ++p)
          for (size_t k = 0; k < rows; ++k) jv[k] += J[p * rows + k] * step[p] * sc[p];
        for (size_t p = 0; p < m; ++p) {
          double s = 0.0;
          for (size_t k = 0; k < rows; ++k)
            s += J[p * rows + k] * 2.0 / kGeodesicStep * ((ry[k] - r[k]) / kGeodesicStep - jv[k]);
          acc[p] = -s * sc[p];
        }
        if (!choleskySolve(n, a, acc)) continue;
        double sn = 0.0, an = 0.0;
        for (size_t p = 0; p < m; ++p) {
          sn += step[p] * step[p];
          an += acc[p] * acc[p];
        }
        for (size_t p = 0; p < m; ++p) y[p] = x[p] + (step[p] + 0.5 * acc[p]) * sc[p];
        if (2.0 * std::sqrt(an) <= kGeodesicShare * std::sqrt(sn) && evaluateAt(obj, y, fy, gy) && fy < f) took = true;
      }
      if (took) damping /= 3.0;
    }
    if (!took) {
      // no step lowers f: the minimum to the precision of the arithmetic
      back();
      converged = true;
      break;
    }
    take();
    if (settled) {
      converged = true;
      break;
    }
  }
  return used;
}

}  // namespace korvel
