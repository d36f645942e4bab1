#include "estimation/structural.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// A dense matrix by rows, zero-based inside, one-based at the interface.
struct Mat {
  int r = 0, c = 0;
  std::vector<double> a;
  Mat() = default;
  Mat(int rows, int cols) : r(rows), c(cols), a(static_cast<size_t>(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<size_t>(i - 1) * c + (j - 1)]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i - 1) * c + (j - 1)]; }
  static Mat identity(int n) {
    Mat m(n, n);
    for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
    return m;
  }
};

Mat operator*(const Mat& x, const Mat& y) {
  Mat z(x.r, y.c);
  for (int i = 1; i <= x.r; ++i)
    for (int k = 1; k <= x.c; ++k) {
      const double v = x(i, k);
      if (v == 0.0) continue;
      for (int j = 1; j <= y.c; ++j) z(i, j) += v * y(k, j);
    }
  return z;
}

Mat operator+(Mat x, const Mat& y) {
  for (size_t k = 0; k < x.a.size(); ++k) x.a[k] += y.a[k];
  return x;
}

Mat tr(const Mat& x) {
  Mat z(x.c, x.r);
  for (int i = 1; i <= x.r; ++i)
    for (int j = 1; j <= x.c; ++j) z(j, i) = x(i, j);
  return z;
}

// The twelve matrices of the model (mean vectors as columns).
struct Model {
  Mat ly, lx, be, ga, ph, ps, te, ty, tx, al, ka;
  const Mat& get(int k) const {
    const Mat* all[] = {&ly, &lx, &be, &ga, &ph, &ps, &te, &te, &ty, &tx, &al, &ka};
    return *all[k - 1];
  }
};

// All-zero matrices of the model's shapes.
Model zeros(int ny, int nx, int ne, int nk) {
  Model d;
  d.ly = Mat(ny, ne);
  d.lx = Mat(nx, nk);
  d.be = Mat(ne, ne);
  d.ga = Mat(ne, nk);
  d.ph = Mat(nk, nk);
  d.ps = Mat(ne, ne);
  d.te = Mat(ny + nx, ny + nx);
  d.ty = Mat(ny, 1);
  d.tx = Mat(nx, 1);
  d.al = Mat(ne, 1);
  d.ka = Mat(nk, 1);
  return d;
}

// The fixed products of one evaluation.
struct Products {
  Mat a, g, c, base, eta, cxe;  // A, GA PH GA' + PS, Cov(eta), AL + GA KA, E(eta), Cov(x, eta)
};

// Sigma and mu of the model, packed, y first.
void moments(const Model& m, const Products& p, std::span<double> sig, std::span<double> mu,
             int ny, int nx) {
  const Mat cyy = m.ly * p.c * tr(m.ly);
  const Mat cxy = p.cxe * tr(m.ly);
  const Mat cxx = m.lx * m.ph * tr(m.lx);
  const Mat my = m.ty + m.ly * p.eta;
  const Mat mx = m.tx + m.lx * m.ka;
  for (int i = 1; i <= ny + nx; ++i)
    for (int j = 1; j <= i; ++j) {
      double v;
      if (i <= ny) v = cyy(i, j);
      else if (j <= ny) v = cxy(i - ny, j);
      else v = cxx(i - ny, j - ny);
      sig[static_cast<size_t>(engines::isx(i, j) - 1)] = v + m.te(i, j);
    }
  for (int i = 1; i <= ny; ++i) mu[static_cast<size_t>(i - 1)] = my(i, 1);
  for (int i = 1; i <= nx; ++i) mu[static_cast<size_t>(ny + i - 1)] = mx(i, 1);
}

// Column j of x as a vector (a one-column matrix).
Mat column(const Mat& x, int j) {
  Mat v(x.r, 1);
  for (int i = 1; i <= x.r; ++i) v(i, 1) = x(i, j);
  return v;
}

// Row i of x as a vector.
Mat row(const Mat& x, int i) {
  Mat v(x.c, 1);
  for (int j = 1; j <= x.c; ++j) v(j, 1) = x(i, j);
  return v;
}

// The products that depend only on the matrix of the element (the cache of compdelta).
struct DeltaCache {
  int matrix = 0;
  Mat lyc;   // LY: LY Cov(eta)
  Mat pgly;  // LX: PH GA' A' LY'
  Mat lxp;   // LX, GA: LX PH
  Mat la;    // BE, GA, PS, AL: LY A
  Mat g;     // PH, KA: LY A GA
  Mat gp;    // GA: A GA PH
  Mat lxpg;  // BE: LX PH GA'
};

// compdelta: the derivative block (dSigma packed, then dmu) of element (i, j) of matrix k.
void compdelta(int ny, int nx, int k, int i, int j, std::span<double> block, const Model& m,
               const Products& p, DeltaCache& cache) {
  std::fill(block.begin(), block.end(), 0.0);
  const int p2 = (ny + nx) * (ny + nx + 1) / 2;
  const auto at = [&](int a, int b) -> double& {
    return block[static_cast<size_t>(engines::idx(a, b) - 1)];
  };
  // the y-y block += s (x y' + y x'), the x-y block += s x y', the x-x block += s (x y' + y x')
  const auto yy = [&](const Mat& x, const Mat& y, double s) {
    for (int a = 1; a <= ny; ++a)
      for (int b = 1; b <= a; ++b) at(a, b) += s * (x(a, 1) * y(b, 1) + y(a, 1) * x(b, 1));
  };
  const auto xy = [&](const Mat& x, const Mat& y, double s) {
    for (int a = 1; a <= nx; ++a)
      for (int b = 1; b <= ny; ++b) at(ny + a, b) += s * x(a, 1) * y(b, 1);
  };
  const auto xx = [&](const Mat& x, const Mat& y, double s) {
    for (int a = 1; a <= nx; ++a)
      for (int b = 1; b <= a; ++b) at(ny + a, ny + b) += s * (x(a, 1) * y(b, 1) + y(a, 1) * x(b, 1));
  };
  const auto muY = [&](int a) -> double& { return block[static_cast<size_t>(p2 + a - 1)]; };
  const auto muX = [&](int a) -> double& { return block[static_cast<size_t>(p2 + ny + a - 1)]; };

  if (cache.matrix != k) {
    cache.matrix = k;
    switch (k) {
      case 1: cache.lyc = m.ly * p.c; break;
      case 2:
        cache.lxp = m.lx * m.ph;
        cache.pgly = m.ph * tr(m.ga) * tr(p.a) * tr(m.ly);
        break;
      case 3:
        cache.la = m.ly * p.a;
        cache.lxpg = m.lx * m.ph * tr(m.ga);
        break;
      case 4:
        cache.la = m.ly * p.a;
        cache.gp = p.a * m.ga * m.ph;
        cache.lxp = m.lx * m.ph;
        break;
      case 5: cache.g = m.ly * p.a * m.ga; break;
      case 6: case 11: cache.la = m.ly * p.a; break;
      case 12: cache.g = m.ly * p.a * m.ga; break;
      default: break;
    }
  }
  const bool diagonal = i == j;
  switch (k) {
    case 1: {  // LY
      Mat e(ny, 1);
      e(i, 1) = 1.0;
      yy(e, column(cache.lyc, j), 1.0);
      for (int a = 1; a <= nx; ++a) at(ny + a, i) += p.cxe(a, j);
      muY(i) += p.eta(j, 1);
      break;
    }
    case 2: {  // LX
      Mat e(nx, 1);
      e(i, 1) = 1.0;
      xx(e, column(cache.lxp, j), 1.0);
      xy(e, row(cache.pgly, j), 1.0);
      muX(i) += m.ka(j, 1);
      break;
    }
    case 3: {  // BE: dA = A(:,i) A(j,:)
      const Mat u = column(p.a, i), v = row(p.a, j);
      const Mat w = p.a * p.g * v;
      const Mat lu = m.ly * u;
      yy(lu, m.ly * w, 1.0);
      xy(cache.lxpg * v, lu, 1.0);
      const Mat dm = lu * (tr(v) * p.base);
      for (int a = 1; a <= ny; ++a) muY(a) += dm(a, 1);
      break;
    }
    case 4: {  // GA
      const Mat lu = column(cache.la, i);
      yy(lu, m.ly * column(cache.gp, j), 1.0);
      xy(column(cache.lxp, j), lu, 1.0);
      for (int a = 1; a <= ny; ++a) muY(a) += lu(a, 1) * m.ka(j, 1);
      break;
    }
    case 5: {  // PH
      const double s = diagonal ? 0.5 : 1.0;
      const Mat gi = column(cache.g, i), gj = column(cache.g, j);
      const Mat xi = column(m.lx, i), xj = column(m.lx, j);
      yy(gi, gj, s);
      xx(xi, xj, s);
      xy(xi, gj, 1.0);
      if (!diagonal) xy(xj, gi, 1.0);
      break;
    }
    case 6:  // PS
      yy(column(cache.la, i), column(cache.la, j), diagonal ? 0.5 : 1.0);
      break;
    case 7:  // TE
      at(i, j) = 1.0;
      break;
    case 9: muY(i) = 1.0; break;
    case 10: muX(i) = 1.0; break;
    case 11:  // AL
      for (int a = 1; a <= ny; ++a) muY(a) += cache.la(a, i);
      break;
    case 12:  // KA
      for (int a = 1; a <= ny; ++a) muY(a) += cache.g(a, i);
      for (int a = 1; a <= nx; ++a) muX(a) += m.lx(a, i);
      break;
    default: break;
  }
}

}  // namespace

void compsigma(int ny, int nx, int ne, int nk, std::span<const int32_t> table,
               std::span<const int32_t> records, std::span<double> par, std::span<double> mu,
               std::span<double> sigma, int derivs, std::span<double> delta, int& err) {
  err = 0;
  const int nv = ny + nx;
  const int p2 = nv * (nv + 1) / 2;
  const int nsig = p2 + nv;
  const auto at = [&](int k) { return k >= 1 && k <= static_cast<int>(table.size()) ? table[k - 1] : 0; };
  const auto value = [&](int k, int64_t i) { return par[static_cast<size_t>(at(k) + i - 2)]; };

  // the matrices from the parameter vector
  Model m = zeros(ny, nx, ne, nk);
  const auto full = [&](int k, Mat& x, bool identity) {
    if (at(k) == 0) {
      if (identity)
        for (int i = 1; i <= std::min(x.r, x.c); ++i) x(i, i) = 1.0;
      return;
    }
    for (int i = 1; i <= x.r; ++i)
      for (int j = 1; j <= x.c; ++j) x(i, j) = value(k, int64_t(i - 1) * x.c + j);
  };
  const auto packed = [&](int k, Mat& x, bool identity) {
    for (int i = 1; i <= x.r; ++i)
      for (int j = 1; j <= x.c; ++j)
        x(i, j) = at(k) ? value(k, engines::idx(i, j)) : (identity && i == j ? 1.0 : 0.0);
  };
  full(1, m.ly, true);
  full(2, m.lx, true);
  full(3, m.be, false);
  full(4, m.ga, true);
  packed(5, m.ph, true);
  packed(6, m.ps, false);
  packed(7, m.te, false);
  full(9, m.ty, false);
  full(10, m.tx, false);
  full(11, m.al, false);
  full(12, m.ka, false);

  Products pr;
  pr.a = Mat::identity(ne);
  if (at(3) != 0 && ne > 0) {
    std::vector<double> b = m.be.a;
    int ier = 0;
    engines::ibeinv(ne, b, ier);
    pr.a.a = b;
    if (ier != 0) err = 1;
  }
  pr.g = m.ga * m.ph * tr(m.ga) + m.ps;
  pr.c = pr.a * pr.g * tr(pr.a);
  pr.base = m.al + m.ga * m.ka;
  pr.eta = pr.a * pr.base;
  pr.cxe = m.lx * m.ph * tr(m.ga) * tr(pr.a);
  if (at(13) != 0)
    for (int i = 1; i <= ne; ++i)
      for (int j = 1; j <= i; ++j) par[static_cast<size_t>(at(13) + engines::isx(i, j) - 2)] = pr.c(i, j);
  if (at(14) != 0)
    for (int i = 1; i <= ne; ++i) par[static_cast<size_t>(at(14) + i - 2)] = pr.eta(i, 1);

  moments(m, pr, sigma, mu, ny, nx);
  if (derivs != 1) return;

  // one block per parameter record with a free number; equal numbers add up
  DeltaCache cache;
  std::vector<double> block(static_cast<size_t>(nsig));
  const size_t count = records.size() / 4;
  for (size_t r = 0; r < count; ++r) {
    const int k = records[4 * r], row = records[4 * r + 1], col = records[4 * r + 2];
    const int p = records[4 * r + 3];
    if (p <= 0 || k < 1 || k > 12 || k == 8) continue;
    const Mat& x = m.get(k);
    int i = row, j = k >= 9 ? 1 : col;
    if ((k == 5 || k == 6 || k == 7) && i < j) std::swap(i, j);
    if (i < 1 || j < 1 || i > x.r || j > x.c) continue;
    const size_t first = static_cast<size_t>(p - 1) * nsig;
    if (first + nsig > delta.size()) continue;
    compdelta(ny, nx, k, i, j, block, m, pr, cache);
    for (int t = 0; t < nsig; ++t) delta[first + static_cast<size_t>(t)] += block[static_cast<size_t>(t)];
  }
}

}  // namespace korvel
