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
  Mat& get(int k) {
    Mat* all[] = {&ly, &lx, &be, &ga, &ph, &ps, &te, &te, &ty, &tx, &al, &ka};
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
  Mat a, g, c, gpg, base, eta;  // A, GA PH GA' + PS, Cov(eta), GA PH GA', AL + GA KA, E(eta)
};

// Sigma and mu of the model m (dm = 0) or their directional derivative along dm, packed.
void moments(const Model& m, const Products& p, const Model* dm, std::span<double> sig,
             std::span<double> mu, int ny, int nx) {
  const Mat& a = p.a;
  Mat cyy, cxy, cxx, my, mx;
  if (!dm) {
    cyy = m.ly * p.c * tr(m.ly);
    cxy = m.lx * m.ph * tr(m.ga) * tr(a) * tr(m.ly);
    cxx = m.lx * m.ph * tr(m.lx);
    my = m.ty + m.ly * p.eta;
    mx = m.tx + m.lx * m.ka;
  } else {
    const Model& d = *dm;
    // dA = A dBE A; dG = dGA PH GA' + GA dPH GA' + GA PH dGA' + dPS
    const Mat da = a * d.be * a;
    const Mat dgp = d.ga * m.ph * tr(m.ga);
    const Mat dg = dgp + tr(dgp) + m.ga * d.ph * tr(m.ga) + d.ps;
    const Mat dc0 = da * p.g * tr(a);
    const Mat dc = dc0 + tr(dc0) + a * dg * tr(a);
    const Mat lyc = d.ly * p.c * tr(m.ly);
    cyy = lyc + tr(lyc) + m.ly * dc * tr(m.ly);
    const Mat phga = m.ph * tr(m.ga);
    cxy = d.lx * phga * tr(a) * tr(m.ly) + m.lx * d.ph * tr(m.ga) * tr(a) * tr(m.ly) +
          m.lx * m.ph * tr(d.ga) * tr(a) * tr(m.ly) + m.lx * phga * tr(da) * tr(m.ly) +
          m.lx * phga * tr(a) * tr(d.ly);
    const Mat lxp = d.lx * m.ph * tr(m.lx);
    cxx = lxp + tr(lxp) + m.lx * d.ph * tr(m.lx);
    const Mat deta = da * p.base + a * (d.al + d.ga * m.ka + m.ga * d.ka);
    my = d.ty + d.ly * p.eta + m.ly * deta;
    mx = d.tx + d.lx * m.ka + m.lx * d.ka;
  }
  const Mat& te = dm ? dm->te : m.te;
  for (int i = 1; i <= ny + nx; ++i)
    for (int j = 1; j <= i; ++j) {
      double v;
      if (i <= ny) v = cyy(i, j);
      else if (j <= ny) v = cxy(i - ny, j);
      else v = cxx(i - ny, j - ny);
      sig[static_cast<size_t>(engines::isx(i, j) - 1)] = v + te(i, j);
    }
  for (int i = 1; i <= ny; ++i) mu[static_cast<size_t>(i - 1)] = my(i, 1);
  for (int i = 1; i <= nx; ++i) mu[static_cast<size_t>(ny + i - 1)] = mx(i, 1);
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
  pr.gpg = m.ga * m.ph * tr(m.ga);
  pr.g = pr.gpg + m.ps;
  pr.c = pr.a * pr.g * tr(pr.a);
  pr.base = m.al + m.ga * m.ka;
  pr.eta = pr.a * pr.base;
  if (at(13) != 0)
    for (int i = 1; i <= ne; ++i)
      for (int j = 1; j <= i; ++j) par[static_cast<size_t>(at(13) + engines::isx(i, j) - 2)] = pr.c(i, j);
  if (at(14) != 0)
    for (int i = 1; i <= ne; ++i) par[static_cast<size_t>(at(14) + i - 2)] = pr.eta(i, 1);

  moments(m, pr, nullptr, sigma, mu, ny, nx);
  if (derivs != 1) return;

  // one block per parameter record with a free number
  Model d = zeros(ny, nx, ne, nk);
  std::vector<double> block(static_cast<size_t>(nsig));
  const size_t count = records.size() / 4;
  for (size_t r = 0; r < count; ++r) {
    const int k = records[4 * r], row = records[4 * r + 1], col = records[4 * r + 2];
    const int p = records[4 * r + 3];
    if (p <= 0 || k < 1 || k > 12 || k == 8) continue;
    Mat& x = d.get(k);
    int i = row, j = k >= 9 ? 1 : col;
    if ((k == 5 || k == 6 || k == 7) && i < j) std::swap(i, j);
    if (i < 1 || j < 1 || i > x.r || j > x.c) continue;
    x(i, j) = 1.0;
    if ((k == 5 || k == 6 || k == 7) && i != j) x(j, i) = 1.0;
    std::span<double> bs(block);
    moments(m, pr, &d, bs, bs.subspan(static_cast<size_t>(p2)), ny, nx);
    std::fill(x.a.begin(), x.a.end(), 0.0);
    const size_t first = static_cast<size_t>(p - 1) * nsig;
    if (first + nsig > delta.size()) continue;
    for (int t = 0; t < nsig; ++t) delta[first + static_cast<size_t>(t)] += block[static_cast<size_t>(t)];
  }
}

}  // namespace korvel
