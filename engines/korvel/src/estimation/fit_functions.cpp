#include "estimation/fit_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "estimation/derivatives.h"
#include "estimation/final_point.h"
#include "estimation/nonlinear_constraints.h"
#include "input/korinp.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "shared/settle.h"

namespace korvel {

namespace {

constexpr double kNoIndependence = -1.0e10;
constexpr double kSigmaTolerance = 5.0e-13;
constexpr double kIndependenceTolerance = 5.0e-12;

enum Method : int { ML = 0, ULS = 1, GLS = 2, WLS = 4, DWLS = 5 };

// The method code as the fit functions read it: WLS also for codes above 5.
int method(const State& st) {
  const int ime = st.outp.ime() % 10;
  return ime > DWLS ? WLS : ime;
}

int64_t present(const Dim& d, int s, int k) { return d.mpat(k) >= 0 ? d.slot(s) : 0; }

// The parameter matrices of the current group as dense copies by rows (one-based access);
// an absent LY, LX, GA or PH is the identity, an absent PS zero.
struct Model {
  const double *lyd, *lxd, *gad, *phd, *psd;
  int m, n;
  double ly(int i, int j) const { return lyd[static_cast<size_t>(i - 1) * m + (j - 1)]; }
  double lx(int i, int j) const { return lxd[static_cast<size_t>(i - 1) * n + (j - 1)]; }
  double ga(int i, int j) const { return gad[static_cast<size_t>(i - 1) * n + (j - 1)]; }
  double ph(int i, int j) const { return phd[static_cast<size_t>(i - 1) * n + (j - 1)]; }
  double ps(int i, int j) const { return psd[static_cast<size_t>(i - 1) * m + (j - 1)]; }
};

// Fills buf (rows x cols by rows) from the work array: a full matrix at off, packed when
// packed, or (off 0) the identity or zero.
const double* dense(std::vector<double>& buf, const WorkArray& xw, int64_t off, int rows, int cols,
                    bool packed, bool identity) {
  const size_t nr = static_cast<size_t>(std::max(rows, 0));
  const size_t nc = static_cast<size_t>(std::max(cols, 0));
  buf.resize(nr * nc);
  double* b = buf.data();
  if (off == 0) {
    std::fill(b, b + nr * nc, 0.0);
    if (identity)
      for (size_t i = 0; i < std::min(nr, nc); ++i) b[i * nc + i] = 1.0;
  } else if (packed) {
    for (size_t i = 0; i < nr; ++i)
      for (size_t j = 0; j <= i && j < nc; ++j) {
        const double x = xw[off + static_cast<int64_t>(i * (i + 1) / 2 + j)];
        b[i * nc + j] = x;
        if (j < nr && i < nc) b[j * nc + i] = x;
      }
  } else {
    for (size_t k = 0; k < nr * nc; ++k) b[k] = xw[off + static_cast<int64_t>(k)];
  }
  return b;
}

Model denseModel(State& st, const ModelView& v) {
  FitScratch& sc = st.fitScratch;
  const WorkArray& xw = st.work;
  Model md{};
  md.m = v.m;
  md.n = v.n;
  md.lyd = dense(sc.ly, xw, v.ay, v.p, v.m, false, true);
  md.lxd = dense(sc.lx, xw, v.ax, v.q, v.n, false, true);
  md.gad = dense(sc.ga, xw, v.ga, v.m, v.n, false, true);
  md.phd = dense(sc.ph, xw, v.ph, v.n, v.n, true, true);
  md.psd = dense(sc.ps, xw, v.ps, v.m, v.m, true, false);
  return md;
}

// A full r x c matrix by rows in a local vector, one-based access.
struct Full {
  int r = 0, c = 0;
  std::vector<double> a;
  Full(int rows, int cols) : r(rows), c(cols), a(static_cast<size_t>(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<size_t>(i - 1) * c + (j - 1)]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i - 1) * c + (j - 1)]; }
};

// Copies a local matrix into its scratch piece (when the piece exists).
void store(WorkArray& xw, int64_t off, const Full& x) {
  if (off < 1 || x.a.empty()) return;
  std::copy(x.a.begin(), x.a.end(), xw.at(off));
}

// Sample means (after the packed covariances) and residual bookkeeping of the mean part.
void meanResiduals(WorkArray& xw, const Dim& d, const ModelView& v) {
  const int64_t s = d.slot(slot::S), sig = d.slot(slot::SIG), res = d.slot(slot::RES);
  std::vector<double> dv(static_cast<size_t>(v.ippq));
  for (int i = 1; i <= v.ippq; ++i) {
    dv[i - 1] = xw[s + v.ppq2 + i - 1] - xw[sig + v.ppq2 + i - 1];
    xw[res + v.ppq2 + i - 1] = dv[i - 1];
  }
  for (int i = 1; i <= v.ippq; ++i)
    for (int j = 1; j <= i; ++j) xw[res + engines::isx(i, j) - 1] += dv[i - 1] * dv[j - 1];
  xw[res + v.ppq2 + v.ippq] = 0.0;  // the corner of the augmented matrix
}

// The model's Sigma, mu and the scratch products of the current group; false when I - BE
// is singular.
bool modelMoments(State& st, const ModelView& v) {
  WorkArray& xw = st.work;
  const Dim& d = st.dim;
  const Model md = denseModel(st, v);
  const int p = v.p, q = v.q, m = v.m, n = v.n;

  // A = (I - BE)^-1
  Full a(m, m);
  if (v.be && m > 0) {
    std::vector<double> b(static_cast<size_t>(m) * m);
    for (size_t k = 0; k < b.size(); ++k) b[k] = xw[v.be + static_cast<int64_t>(k)];
    int ier = 0;
    engines::inv(m, b, a.a, ier);
    if (ier != 0) return false;
  } else {
    for (int i = 1; i <= m; ++i) a(i, i) = 1.0;
  }

  // I1 = LY A, I2 = I1 GA, I5 = I2 PH
  Full i1(p, m), i2(p, n), i5(p, n);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= m; ++j) {
      double t = 0.0;
      for (int k = 1; k <= m; ++k) t += md.ly(i, k) * a(k, j);
      i1(i, j) = t;
    }
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= n; ++j) {
      double t = 0.0;
      for (int k = 1; k <= m; ++k) t += i1(i, k) * md.ga(k, j);
      i2(i, j) = t;
    }
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= n; ++j) {
      double t = 0.0;
      for (int k = 1; k <= n; ++k) t += i2(i, k) * md.ph(k, j);
      i5(i, j) = t;
    }

  // T = PH GA' A' (n x m); Cov(eta) = A (GA PH GA' + PS) A'
  Full phg(n, m), t(n, m), g(m, m), c(m, m), ag(m, m);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += md.ph(i, k) * md.ga(j, k);
      phg(i, j) = s;
    }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += phg(i, k) * a(j, k);
      t(i, j) = s;
    }
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = md.ps(i, j);
      for (int k = 1; k <= n; ++k) s += md.ga(i, k) * phg(k, j);
      g(i, j) = s;
    }
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += a(i, k) * g(k, j);
      ag(i, j) = s;
    }
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += ag(i, k) * a(j, k);
      c(i, j) = s;
    }

  // I3 = LY Cov(eta)
  Full i3(p, m);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += md.ly(i, k) * c(k, j);
      i3(i, j) = s;
    }

  // I7 = LX PH, I6 = LX T, I8 = LX'
  Full i7(q, n), i6(q, m), i8(n, q);
  for (int i = 1; i <= q; ++i) {
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += md.lx(i, k) * md.ph(k, j);
      i7(i, j) = s;
      i8(j, i) = md.lx(i, j);
    }
    for (int j = 1; j <= m; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += md.lx(i, k) * t(k, j);
      i6(i, j) = s;
    }
  }

  // Sigma_yy = I3 LY', Sigma_xy = I6 LY' (q x p), Sigma_xx = I7 LX'
  Full syy(p, p), sxy(q, p), sxx(q, q);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += i3(i, k) * md.ly(j, k);
      syy(i, j) = s;
    }
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= p; ++j) {
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += i6(i, k) * md.ly(j, k);
      sxy(i, j) = s;
    }
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += i7(i, k) * md.lx(j, k);
      sxx(i, j) = s;
    }

  store(xw, v.i1, i1);
  store(xw, v.i2, i2);
  store(xw, v.i3, i3);
  store(xw, v.i5, i5);
  store(xw, v.i6, i6);
  store(xw, v.i7, i7);
  store(xw, v.i8, i8);
  store(xw, v.i11, sxy);
  if (v.i9 >= 1) {
    // the joint covariance matrix of (eta, ksi)
    for (int i = 1; i <= m + n; ++i)
      for (int j = 1; j <= i; ++j) {
        double s;
        if (i <= m) s = c(i, j);
        else if (j <= m) s = t(i - m, j);
        else s = md.ph(i - m, j - m);
        xw[v.i9 + engines::isx(i, j) - 1] = s;
      }
  }

  // Sigma, packed over y then x, plus TE; residuals
  const int64_t sig = d.slot(slot::SIG), res = d.slot(slot::RES), s = d.slot(slot::S);
  for (int i = 1; i <= v.ippq; ++i)
    for (int j = 1; j <= i; ++j) {
      double x;
      if (i <= p) x = syy(i, j);
      else if (j <= p) x = sxy(i - p, j);
      else x = sxx(i - p, j - p);
      const int64_t k = engines::isx(i, j);
      if (v.te) x += xw[v.te + k - 1];
      xw[sig + k - 1] = x;
      xw[res + k - 1] = xw[s + k - 1] - x;
    }

  if (v.means) {
    // E(eta) = A (AL + GA KA); mu_y = TY + LY E(eta); mu_x = TX + LX KA
    std::vector<double> base(static_cast<size_t>(m), 0.0), eta(static_cast<size_t>(m), 0.0);
    for (int i = 1; i <= m; ++i) {
      double b = v.al ? xw[v.al + i - 1] : 0.0;
      if (v.ka)
        for (int k = 1; k <= n; ++k) b += md.ga(i, k) * xw[v.ka + k - 1];
      base[i - 1] = b;
    }
    for (int i = 1; i <= m; ++i) {
      double e = 0.0;
      for (int k = 1; k <= m; ++k) e += a(i, k) * base[k - 1];
      eta[i - 1] = e;
      if (v.et >= 1) xw[v.et + i - 1] = e;
    }
    for (int i = 1; i <= p; ++i) {
      double mu = v.ty ? xw[v.ty + i - 1] : 0.0;
      for (int k = 1; k <= m; ++k) mu += md.ly(i, k) * eta[k - 1];
      xw[sig + v.ppq2 + i - 1] = mu;
    }
    for (int i = 1; i <= q; ++i) {
      double mu = v.tx ? xw[v.tx + i - 1] : 0.0;
      if (v.ka)
        for (int k = 1; k <= n; ++k) mu += md.lx(i, k) * xw[v.ka + k - 1];
      xw[sig + v.ppq2 + p + i - 1] = mu;
    }
    meanResiduals(xw, d, v);
  }
  return true;
}

// Diagonal Sigma of the GLS independence model: the variances that minimise the GLS
// function over diagonal matrices, from V = S^-1.
bool glsind(int ippq, std::span<const double> v, std::span<double> sigmaOut) {
  const int nn = ippq * (ippq + 1) / 2;
  std::vector<double> h(static_cast<size_t>(nn)), b(static_cast<size_t>(ippq)),
      y(static_cast<size_t>(ippq));
  for (int i = 1; i <= ippq; ++i) {
    for (int j = 1; j <= i; ++j) {
      const double x = v[engines::isx(i, j) - 1];
      h[engines::isx(i, j) - 1] = x * x;
    }
    b[i - 1] = v[engines::isx(i, i) - 1];
  }
  // inverted in correlation form: h_ij = v_ij^2 carries the units of both variables squared
  double logdet = 0.0;
  int ier = 0;
  ismslScaled(ippq, h, h, logdet, kIndependenceTolerance, ier);
  if (ier != 0) return false;
  engines::matsvec(ippq, h, b, y);
  for (int i = 1; i <= ippq; ++i) sigmaOut[engines::isx(i, i) - 1] = y[i - 1];
  return true;
}

// The same for WLS: W over the packed positions, S the sample covariances.
bool wlsind(int ippq, int ppq2, std::span<const double> s, std::span<const double> w,
            std::span<double> sigmaOut) {
  const int nn = ippq * (ippq + 1) / 2;
  std::vector<double> h(static_cast<size_t>(nn)), b(static_cast<size_t>(ippq), 0.0),
      y(static_cast<size_t>(ippq));
  const auto wk = [&](int l1, int l2) {
    const size_t at = static_cast<size_t>(engines::idx(l1, l2) - 1);
    return at < w.size() ? w[at] : 0.0;
  };
  for (int i = 1; i <= ippq; ++i) {
    const int ii = engines::isx(i, i);
    for (int j = 1; j <= i; ++j) h[engines::isx(i, j) - 1] = wk(ii, engines::isx(j, j));
    for (int r = 1; r <= ippq; ++r)
      for (int c = 1; c < r; ++c) {
        const int rc = engines::isx(r, c);
        if (rc <= ppq2) b[i - 1] += wk(ii, rc) * s[rc - 1];
      }
  }
  double logdet = 0.0;
  int ier = 0;
  ismslScaled(ippq, h, h, logdet, kIndependenceTolerance, ier);
  if (ier != 0) return false;
  engines::matsvec(ippq, h, b, y);
  for (int i = 1; i <= ippq; ++i) {
    const int ii = engines::isx(i, i);
    sigmaOut[ii - 1] = s[ii - 1] + y[i - 1];
  }
  return true;
}

// The WLS and DWLS products over the packed covariance positions.
void wressu(int ippq, std::span<const double> w, std::span<const double> res, std::span<double> out,
            int ime, int ma, int idiw) {
  // numbers of the weighted positions (0: not weighted, a diagonal of a correlation matrix)
  std::vector<int> num(static_cast<size_t>(ippq) * (ippq + 1) / 2, 0);
  int count = 0;
  for (int i = 1; i <= ippq; ++i)
    for (int j = 1; j <= i; ++j)
      if (!(ma == 3 && i == j)) num[engines::isx(i, j) - 1] = ++count;
  const size_t nn = num.size();
  for (size_t k = 0; k < nn; ++k) {
    const int l = num[k];
    if (l == 0) {
      out[k] = res[k];
      continue;
    }
    if (ime == DWLS) {
      const size_t at = static_cast<size_t>(idiw + l - 1);
      const double var = at < w.size() ? w[at] : 0.0;
      out[k] = var != 0.0 ? res[k] / var : 0.0;
      continue;
    }
    double s = 0.0;
    int kk = 0;
    for (int i = 1; i <= ippq; ++i)
      for (int j = 1; j <= i; ++j, ++kk) {
        const int l2 = num[static_cast<size_t>(kk)];
        if (l2 == 0) continue;
        const double c = i == j ? 0.5 : 1.0;
        const size_t at = static_cast<size_t>(engines::idx(l, l2) - 1);
        if (at < w.size()) s += w[at] * c * res[static_cast<size_t>(kk)];
      }
    out[k] = s;
  }
}

// out_j = sum over k < nk of c_k b_kj (b by rows, ldb doubles a row), j < nj, every sum
// from +0 upwards in k; terms with skip(k) are left out. The sums are formed side by side in
// acc (nj doubles), a row of b at a time.
template <typename Skip>
[[gnu::always_inline]] inline void rowTimes(size_t nk, const double* c, const double* b,
                                            size_t ldb, size_t nj, double* out, Skip skip,
                                            double* __restrict acc) {
  std::fill_n(acc, nj, 0.0);
  for (size_t k = 0; k < nk; ++k) {
    if (skip(k)) continue;
    const double a = c[k];
    const double* __restrict bk = b + k * ldb;
    for (size_t j = 0; j < nj; ++j) acc[j] += a * bk[j];
  }
  std::copy_n(acc, nj, out);
}

// out = V R V, packed, from the dense V (vd) and R (rd) of order n; wk holds R V by rows.
// Every sum runs over k upwards. With a finite V a term with a zero factor may be left out:
// it is a signed zero, and the sum, which starts at +0, cannot be -0, so it does not change.
__attribute__((target_clones("avx2", "default"))) void vrv(size_t n, const double* vd,
                                                           const double* rd, bool finite,
                                                           double* wk, double* out,
                                                           unsigned char* zero, double* acc) {
  for (size_t i = 0; i < n; ++i) {
    const double* ri = rd + i * n;
    rowTimes(n, ri, vd, n, n, wk + i * n, [&](size_t k) { return finite && ri[k] == 0.0; }, acc);
    zero[i] = std::all_of(ri, ri + n, [](double x) { return x == 0.0; });
  }
  // a row of R that is all zero leaves +0 throughout its row of work
  for (size_t i = 0; i < n; ++i)
    rowTimes(n, vd + i * n, wk, n, i + 1, out + i * (i + 1) / 2,
             [&](size_t k) { return finite && zero[k] != 0; }, acc);
}

// Unpacks the packed symmetric matrix a of order n into full (n x n by rows); true when every
// element is finite.
bool unpackSymmetric(const double* a, size_t n, double* full) {
  bool finite = true;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j <= i; ++j) {
      const double x = a[i * (i + 1) / 2 + j];
      full[i * n + j] = x;
      full[j * n + i] = x;
      finite = finite && std::isfinite(x);
    }
  return finite;
}

// Single-precision cell c (one-based) of the constraint code at the work-array offset base.
float cell(const WorkArray& xw, int64_t base, int64_t c) {
  const int32_t bits = xw.getInt(base, c);
  float v;
  static_assert(sizeof v == sizeof bits);
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int truncInt(float v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

ModelView::ModelView(const State& st) {
  const Dim& d = st.dim;
  p = d.slot(slot::IP);
  q = d.slot(slot::IQ);
  m = d.slot(slot::M);
  n = d.slot(slot::N);
  ippq = d.slot(slot::IPPQ);
  ppq2 = d.slot(slot::PPQ2);
  ay = present(d, slot::AY, mat::LY);
  ax = present(d, slot::AX, mat::LX);
  be = present(d, slot::B, mat::BE);
  ga = present(d, slot::GA, mat::GA);
  ph = present(d, slot::PHI, mat::PH);
  ps = present(d, slot::PSI, mat::PS);
  te = d.slot(slot::TE);
  if (te == 0) te = d.slot(slot::TD);
  means = st.means.w(1) != 0;
  if (means) {
    const auto vec = [&](int k) -> int64_t {
      const int64_t off = st.means.w(k - 7), next = st.means.w(k - 6);
      return d.mpat(k) >= 0 && off >= 1 && next > off ? off : 0;
    };
    ty = vec(mat::TY);
    tx = vec(mat::TX);
    al = vec(mat::AL);
    ka = vec(mat::KA);
    et = st.means.w(6);
  }
  const auto sl = [&](int s) -> int64_t { return d.slot(s); };
  i1 = sl(slot::I1);
  i2 = sl(slot::I2);
  i3 = sl(slot::I3);
  i5 = sl(slot::I5);
  i6 = sl(slot::I6);
  i7 = sl(slot::I7);
  i8 = sl(slot::I8);
  i9 = sl(slot::I9);
  i10 = sl(slot::I10);
  i11 = sl(slot::I11);
}

void unpck(State& st, std::span<const double> x) {
  const Dim& d = st.dim;
  const int64_t npos = static_cast<int64_t>(d.slot(slot::NPRG)) + st.constr.nap();
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  if (ilo < 1 || isol < 1) return;
  const int64_t extent = static_cast<int64_t>(x.size());
  for (int64_t k = 1; k <= npos; ++k) {
    const int32_t p = st.work.getInt(ilo, k);
    if (p >= 1 && p <= extent) st.work[isol + k - 1] = x[static_cast<size_t>(p - 1)];
  }
  applyNonlinear(st);
}

void wres(State& st, int ppq2, int ippq, std::span<const double> w, std::span<const double> res,
          std::span<double> out, std::span<const double> v, std::span<double> work, int ma,
          int ime, int mode) {
  const bool means = st.means.w(1) != 0;
  const bool product = ime != ULS && !(mode < 9 && ime > 3);
  const size_t n = static_cast<size_t>(std::max(ippq, 0));
  FitScratch& sc = st.fitScratch;
  // V as a dense matrix; a finite V lets a zero factor drop its term (the term is then a
  // signed zero and the sum, which starts at +0, cannot be -0, so it does not change)
  bool finite = true;
  if ((means && ime != ULS) || product) {
    sc.full2.resize(n * n);
    finite = unpackSymmetric(v.data(), n, sc.full2.data());
  }
  const double* vd = sc.full2.data();
  int r = ippq;
  if (means) {
    r = ippq + 1;
    if (ime != ULS)
      for (size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (size_t j = 0; j < n; ++j) s += vd[i * n + j] * res[ppq2 + j];
        out[ppq2 + i] = s;
      }
    out[ppq2 + ippq] = 0.0;
  }
  if (mode > 8) std::fill(out.begin(), out.begin() + ppq2, 0.0);
  if (ime == ULS) {
    std::copy(res.begin(), res.begin() + ppq2 + (means ? ippq : 0), out.begin());
  } else if (!product) {
    wressu(ippq, w, res, out, ime, ma, std::max(st.lw.w(2), 0));
  } else {
    sc.full1.resize(n * n);
    sc.zeroRow.assign(n, 1);
    sc.acc.resize(n);
    unpackSymmetric(res.data(), n, sc.full1.data());
    vrv(n, vd, sc.full1.data(), finite, work.data(), out.data(), sc.zeroRow.data(),
        sc.acc.data());
  }
  for (int i = 1; i <= std::min(r, ippq); ++i) out[engines::isx(i, i) - 1] *= 0.5;
}

void sigma(State& st, int& status, double& f) {
  WorkArray& xw = st.work;
  Dim& d = st.dim;
  const ModelView v(st);
  const int ime = method(st);
  const int64_t sig = d.slot(slot::SIG), res = d.slot(slot::RES), s = d.slot(slot::S);
  const int64_t sigi = d.slot(slot::SIGI), i4 = d.slot(slot::I4), obs = d.slot(slot::OBS);
  const double wg = xw[obs];
  const int entry = status;
  status = 0;

  if (entry >= 0) {
    if (v.means)
      for (int i = 1; i <= v.ippq; ++i) xw[sig + v.ppq2 + i - 1] = 0.0;
    if (!modelMoments(st, v)) {
      status = 1;
      return;
    }
  } else {
    // the independence model (-1) or a given Sigma (-2): the calibration matrix kept after
    // the moments of all groups (the current group is the OBS slot's number)
    std::span<double> sg = piece(xw, sig, v.ppq2);
    const int64_t given =
        s + int64_t{std::max(int{d.slot(slot::NG)}, 1) - static_cast<int>(obs) + 1} * (v.ppq2 + v.ippq + 1);
    std::fill(sg.begin(), sg.end(), 0.0);
    bool solved = true;
    if (entry == -1 && ime == GLS && sigi >= 1)
      solved = glsind(v.ippq, piece(xw, sigi, v.ppq2), sg);
    else if (entry == -1 && ime == WLS && d.slot(slot::W) >= 2)
      solved = wlsind(v.ippq, v.ppq2, piece(xw, s, v.ppq2), piece(xw, d.slot(slot::W), st.lw.w(1)), sg);
    // no diagonal solves the equations: the independence value is no number (not that of a
    // Sigma of zeros)
    if (!solved)
      for (int i = 1; i <= v.ippq; ++i) sg[engines::isx(i, i) - 1] = std::nan("");
    for (int i = 1; i <= v.ippq; ++i)
      for (int j = 1; j <= i; ++j) {
        const int64_t k = engines::isx(i, j);
        if (entry == -2) sg[k - 1] = xw[given + k - 1];
        else if (i == j && ime != GLS && ime != WLS) sg[k - 1] = xw[s + k - 1];
        xw[res + k - 1] = xw[s + k - 1] - sg[k - 1];
      }
    // the means are saturated: no mean residuals
    if (v.means)
      for (int i = 0; i <= v.ippq; ++i) xw[res + v.ppq2 + i] = 0.0;
  }

  if (ime == ML) {
    double logdet = 0.0;
    int ier = 0;
    ismslScaled(v.ippq, piece(xw, sig, v.ppq2), piece(xw, sigi, v.ppq2), logdet,
                kSigmaTolerance, ier);
    if (ier != 0) {
      status = 1;
      return;
    }
    if (entry != -1) f += wg * logdet;
  }

  const int64_t wslot = d.slot(slot::W);
  const std::span<const double> weights =
      wslot >= 2 ? std::span<const double>(piece(xw, wslot, std::max(st.lw.w(1), 1)))
                 : std::span<const double>();
  const int64_t len = v.ppq2 + v.ippq + 1;
  wres(st, v.ppq2, v.ippq, weights, piece(xw, res, len), piece(xw, i4, len),
       piece(xw, sigi, v.ppq2), piece(xw, v.i10, int64_t(v.ippq) * v.ippq), d.slot(slot::MA),
       ime, 0);
}

namespace {

// Half the GLS or WLS fit function of the current group at the diagonal Sigma `diag`, times
// the group's weight.
double independenceValue(State& st, const ModelView& v, std::span<const double> diag) {
  WorkArray& xw = st.work;
  const Dim& d = st.dim;
  const int64_t s = d.slot(slot::S);
  const size_t len = static_cast<size_t>(v.ppq2 + v.ippq + 1);
  std::vector<double> res(len, 0.0), out(len, 0.0), work(static_cast<size_t>(v.ippq) * v.ippq);
  for (int i = 1; i <= v.ippq; ++i)
    for (int j = 1; j <= i; ++j) {
      const int k = engines::isx(i, j);
      res[static_cast<size_t>(k - 1)] = xw[s + k - 1] - (i == j ? diag[static_cast<size_t>(i - 1)] : 0.0);
    }
  const int64_t wslot = d.slot(slot::W);
  const std::span<const double> weights =
      wslot >= 2 ? std::span<const double>(piece(xw, wslot, std::max(st.lw.w(1), 1))) : std::span<const double>();
  wres(st, v.ppq2, v.ippq, weights, res, out, piece(xw, d.slot(slot::SIGI), v.ppq2), work, d.slot(slot::MA),
       method(st), 0);
  return 0.5 * xw[d.slot(slot::OBS)] * dot(res, out, v.ppq2);
}

}  // namespace

bool independenceFit(State& st, double& fit, std::string& why) {
  WorkArray& xw = st.work;
  Dim& d = st.dim;
  const int ng = std::max(d.slot(slot::NG), 1);
  const int ime = method(st);
  const double cases = static_cast<double>(d.slot(slot::NOBS));
  fit = 0.0;
  bool ok = true;
  int group = 1;
  for (int g = 1; g <= ng && ok; ++g) {
    if (g > 1) move(st, 1, false);
    group = g;
    const ModelView v(st);
    const size_t p = static_cast<size_t>(v.ippq);
    const int64_t s = d.slot(slot::S);
    std::vector<double> sg(static_cast<size_t>(v.ppq2), 0.0), diag(p), scale(p);
    const bool solved = ime == GLS ? glsind(v.ippq, piece(xw, d.slot(slot::SIGI), v.ppq2), sg)
                                   : wlsind(v.ippq, v.ppq2, piece(xw, s, v.ppq2),
                                            piece(xw, d.slot(slot::W), st.lw.w(1)), sg);
    // (where the closed form has no solution, as with the unweighted diagonal of a correlation
    // matrix, the iterations start from the variances of the data)
    for (size_t i = 0; i < p && ok; ++i) {
      const int ii = engines::isx(static_cast<int>(i) + 1, static_cast<int>(i) + 1);
      scale[i] = std::fabs(xw[s + ii - 1]);
      diag[i] = solved ? sg[static_cast<size_t>(ii - 1)] : xw[s + ii - 1];
      ok = scale[i] > 0.0 && std::isfinite(scale[i]);
    }
    if (!ok) {
      why = "a variance of the data is not positive";
      break;
    }
    // the fit function is quadratic in the diagonal: its gradient and second derivatives by
    // differences are exact but for rounding, whatever the steps (a hundredth of each variance)
    const auto value = [&](const std::vector<double>& at) { return cases * independenceValue(st, v, at); };
    std::vector<double> hessian;  // constant: formed at the first point
    engines::SettleFit settle;
    settle.point = [&](engines::FinalPoint& fp, double& objective, std::string& reason) {
      objective = value(diag);
      if (!std::isfinite(objective)) {
        reason = "its fit function is not a number at its solution";
        return false;
      }
      fp = engines::FinalPoint{};
      fp.minimised = true;
      fp.values = diag;
      fp.gradient.assign(p, 0.0);
      fp.information.assign(p * p, 0.0);
      fp.bounds.assign(p, engines::FinalPointBound::none);
      std::vector<double> at = diag;
      for (size_t i = 0; i < p; ++i) {
        fp.names.push_back("the variance of variable " + std::to_string(i + 1));
        const double hi = 0.01 * scale[i];
        at[i] = diag[i] + hi;
        const double up = value(at);
        at[i] = diag[i] - hi;
        const double down = value(at);
        at[i] = diag[i];
        fp.gradient[i] = (up - down) / (2.0 * hi);
        for (size_t j = 0; j <= i && hessian.empty(); ++j) {
          const double hj = 0.01 * scale[j];
          double corners[4];
          int c = 0;
          for (double a : {1.0, -1.0})
            for (double b : {1.0, -1.0}) {
              at[i] += a * hi;
              at[j] += b * hj;
              corners[c++] = value(at);
              at[i] = diag[i];
              at[j] = diag[j];
            }
          const double h2 = (corners[0] - corners[1] - corners[2] + corners[3]) / (4.0 * hi * hj);
          fp.information[i * p + j] = fp.information[j * p + i] = h2;
        }
      }
      if (hessian.empty()) hessian = fp.information;
      fp.information = hessian;
      // a variance the fit function does not weigh (the diagonal of a correlation matrix) is
      // no parameter of it
      for (size_t i = 0; i < p; ++i)
        if (!(fp.information[i * p + i] > 0.0)) fp.bounds[i] = engines::FinalPointBound::fixed;
      fp.printed_digit = 0.5 * std::pow(10.0, -std::clamp(int{d.slot(slot::ND)}, 0, 12));
      return true;
    };
    settle.move = [&](const std::vector<double>& values, double& objective) {
      diag = values;
      objective = value(diag);
      return std::isfinite(objective);
    };
    // from the closed form (a start: under WLS it solves the equations of the weights of the
    // covariances, not those of every weighted residual) to the minimum, which is tested
    const engines::SettleResult r = engines::settle(settle, settleCriteria(st));
    if (!r.settled) {
      why = r.reason;
      ok = false;
      break;
    }
    engines::FinalPoint fp;
    double objective = 0.0;
    if (!settle.point(fp, objective, why)) {
      ok = false;
      break;
    }
    engines::FinalPointThresholds thresholds;
    thresholds.rounding_units = 1.0;
    const engines::FinalPointVerdict verdict = engines::test_final_point(fp, thresholds);
    if (!verdict.passed()) {
      why = "its point is not a solution (" + std::string(engines::final_point_part_name(verdict.failed)) +
            "): " + verdict.reason;
      ok = false;
      break;
    }
    fit += 2.0 * independenceValue(st, v, diag);
  }
  if (group > 1) move(st, -group, false);
  return ok && std::isfinite(fit);
}

void fctgr(State& st, std::span<const double> x, double& f, std::span<double> g, int& status) {
  WorkArray& xw = st.work;
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI), ng = std::max(d.slot(slot::NG), 1);
  const int ime = method(st);
  const bool constraints = st.constr.nth() > 0;
  if (noi > 0) unpck(st, x);
  const int sIn = status;
  const size_t nG = std::min<size_t>(g.size(), static_cast<size_t>(std::max(noi, 0)));

  for (;;) {
    std::fill(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(nG), 0.0);
    if (constraints) redg(st, x, g, 0);
    const bool independence = st.chiind.first == kNoIndependence;
    f = (ime == ML && independence) ? 0.0 : st.form.constant;

    const ModelView v(st);
    std::vector<double> vg;  // weighted residuals of the gradient pass
    for (int grp = 1; grp <= ng; ++grp) {
      if (grp > 1) move(st, 1, true);
      status = independence ? -1 : sIn;
      const int entry = status;
      const double fBefore = f;
      sigma(st, status, f);
      if (status > 0) {
        move(st, -grp, true);
        st.group.w(1) = grp;
        return;
      }
      const int64_t obs = d.slot(slot::OBS), res = d.slot(slot::RES), i4 = d.slot(slot::I4);
      const double wg = xw[obs];
      if (entry >= 0) {
        const int64_t len = v.ppq2 + v.ippq;
        std::span<double> w4 = piece(xw, i4, len);
        if (v.means && ime != ML) {
          // The covariance residuals S - Sigma + dd' depend on the means as well: their
          // share of the mean gradient joins the weighted mean residuals.
          vg.assign(w4.begin(), w4.end());
          for (int i = 1; i <= v.ippq; ++i) {
            double s = 0.0;
            for (int j = 1; j <= v.ippq; ++j) {
              const double o = xw[i4 + engines::idx(i, j) - 1];
              s += (i == j ? 2.0 * o : o) * xw[res + v.ppq2 + j - 1];
            }
            vg[static_cast<size_t>(v.ppq2 + i - 1)] += s;
          }
          der(st, g, vg, wg, static_cast<int64_t>(grp - 1) * d.slot(slot::NPAR));
        } else {
          der(st, g, w4, wg, static_cast<int64_t>(grp - 1) * d.slot(slot::NPAR));
        }
        const int fix = st.parfix.w(1);
        if (fix >= 1 && static_cast<size_t>(fix) <= g.size()) g[static_cast<size_t>(fix - 1)] = 0.0;
      }
      if (ime == ML && !independence)
        f += wg * engines::trace(xw.at(d.slot(slot::S)), xw.at(d.slot(slot::SIGI)), v.ippq);
      else
        f += wg * dot(piece(xw, res, v.ppq2), piece(xw, i4, v.ppq2), v.ppq2);
      if (v.means && sIn != -1)
        f += wg * dot(piece(xw, res + v.ppq2, v.ippq), piece(xw, i4 + v.ppq2, v.ippq), v.ippq);
      xw[obs + 2 * static_cast<int64_t>(ng)] = f - fBefore;
    }
    move(st, -ng, true);
    f *= 0.5;
    if (!independence) break;
    st.chiind.first = 2.0 * f;
  }
  if (constraints && status == 0) {
    redg(st, x, g, 1);
  } else if (st.nlcon.present > 0) {
    // the chain rule through the derivatives of the defined parameters
    const int ncon = st.constr.ncon(), m = noi - ncon;
    const std::vector<double>& dc = st.nlcon.cdelt;
    for (int i = 1; i <= m; ++i) {
      double s = 0.0;
      for (int k = 1; k <= ncon; ++k) {
        const size_t cell = static_cast<size_t>(k - 1) * m + (i - 1);
        if (static_cast<size_t>(m + k) <= g.size() && cell < dc.size())
          s += g[static_cast<size_t>(m + k - 1)] * dc[cell];
      }
      if (static_cast<size_t>(i) <= g.size()) g[static_cast<size_t>(i - 1)] += s;
    }
  }
}

void redg(State& st, std::span<const double> x, std::span<double> g, int mode,
          std::vector<IntervalParameter>* intervals) {
  WorkArray& xw = st.work;
  const Dim& d = st.dim;
  const int64_t nth = st.constr.nth(), base = st.constr.ithka();
  if (nth <= 0 || base < 1) return;
  const int noi = d.slot(slot::NOI), ncon = st.constr.ncon();
  const int m = noi - ncon;
  const int64_t npos = static_cast<int64_t>(d.slot(slot::NPRG)) + st.constr.nap();
  const int64_t ilo = d.slot(slot::ILO), isol = d.slot(slot::ISOL);
  const int64_t dcOff = static_cast<int64_t>(d.slot(slot::E)) + d.slot(slot::NOI2);
  std::span<double> dc;
  if (mode == 1 && ncon > 0 && m > 0) {
    dc = piece(xw, dcOff, static_cast<int64_t>(m) * ncon);
    std::fill(dc.begin(), dc.end(), 0.0);
  }
  const auto pat = [&](int64_t k) { return k >= 1 && k <= npos ? xw.getInt(ilo, k) : 0; };
  const auto value = [&](int64_t k) { return k >= 1 && k <= npos ? xw[isol + k - 1] : 0.0; };

  int64_t c = 1;
  int con = 0;
  while (c <= nth) {
    const int64_t target = truncInt(cell(xw, base, c));
    if (target < 1 || target > npos) break;
    ++c;
    bool interval = false;
    // in double precision: a value rounded to single precision turns the fit function into
    // steps that the gradient does not see, and the minimiser cannot settle
    double sum = 0.0;
    while (c <= nth) {
      const int len = truncInt(cell(xw, base, c));
      if (len == 0) {
        ++c;
        break;
      }
      const double coef = c + 1 <= nth ? cell(xw, base, c + 1) : 0.0;
      double term = 0.0;
      if (len == 1) {
        term = coef;
        c += 2;
      } else if (len == 3) {
        // interval restriction: the iterated value is mapped into the interval
        interval = true;
        // the bounds as read where the code's single-precision cells hold them
        const auto exact = [&](int64_t k) {
          const float v = cell(xw, base, k);
          const auto at = st.intervalBounds.find(k);
          return at != st.intervalBounds.end() && static_cast<float>(at->second) == v ? at->second : double{v};
        };
        const double lo = exact(c + 2), hi = exact(c + 3);
        const int kind = truncInt(cell(xw, base, c + 4));
        const int32_t p = pat(target);
        const double xv = p >= 1 && static_cast<size_t>(p) <= x.size() ? x[p - 1] : value(target);
        const double e = std::exp(std::min(xv, 709.0));
        double slope;
        if (kind == 0) {
          term = lo + (hi - lo) * e / (e + 1.0);
          // (hi - theta)(theta - lo)/(hi - lo), from e: theta - lo loses its digits near lo
          slope = (hi - lo) * (e / (e + 1.0)) * (1.0 / (e + 1.0));
        } else if (kind > 0) {
          term = hi - e;
          slope = -e;
        } else {
          term = lo + e;
          slope = e;
        }
        if ((mode == 1 || mode == 2) && p >= 1 && static_cast<size_t>(p) <= g.size())
          g[p - 1] *= slope;
        if (intervals != nullptr && p >= 1) intervals->push_back({p, term, slope, lo, hi, kind});
        c += 5;
      } else {
        term = coef;
        const int pairs = len / 2;
        for (int f = 0; f < pairs && term != 0.0; ++f) {
          const double v = value(truncInt(cell(xw, base, c + 2 + 2 * f)));
          const double pw = cell(xw, base, c + 3 + 2 * f);
          if (v == 0.0) {
            term = 0.0;
            break;
          }
          term *= std::pow(std::fabs(v), pw);
          if (v < 0.0 && static_cast<long long>(std::trunc(pw)) % 2 != 0) term = -term;
        }
        if (mode == 1 && !dc.empty() && term != 0.0 && !interval)
          for (int f = 0; f < pairs; ++f) {
            const int64_t pos = truncInt(cell(xw, base, c + 2 + 2 * f));
            const double v = value(pos);
            const double pw = cell(xw, base, c + 3 + 2 * f);
            const int32_t q = pat(pos);
            if (v != 0.0 && q >= 1 && q <= m && con < ncon)
              dc[static_cast<size_t>(con) * m + (q - 1)] += term * pw / v;
          }
        c += len + 2;
      }
      sum += term;
    }
    if (mode == 0) {
      const int32_t p = pat(target);
      if (p >= 1) {
        for (int64_t k = 1; k <= npos; ++k)
          if (pat(k) == p) xw[isol + k - 1] = sum;
      } else {
        xw[isol + target - 1] = sum;
      }
    }
    if (!interval) ++con;
  }

  if (mode == 1 && !dc.empty())
    for (int i = 1; i <= m; ++i) {
      double s = 0.0;
      for (int k = 1; k <= ncon; ++k)
        if (static_cast<size_t>(m + k) <= g.size())
          s += g[static_cast<size_t>(m + k - 1)] * dc[static_cast<size_t>(k - 1) * m + (i - 1)];
      g[static_cast<size_t>(i - 1)] += s;
    }
}

void ismslScaled(int n, std::span<const double> a, std::span<double> b, double& logdet,
                 double tol, int& ier) {
  logdet = 0.0;
  ier = 0;
  if (n <= 0) return;
  std::vector<double> d(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const double v = a[static_cast<size_t>(engines::isx(i, i) - 1)];
    if (!(v > 0.0) || !std::isfinite(v)) {
      ier = i;
      return;
    }
    d[static_cast<size_t>(i - 1)] = std::sqrt(v);
  }
  std::vector<double> r(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const size_t k = static_cast<size_t>(engines::isx(i, j) - 1);
      r[k] = a[k] / (d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)]);
    }
  engines::ismsl(n, r, r, logdet, tol, ier);
  if (ier != 0) return;
  for (int i = 1; i <= n; ++i) {
    logdet += 2.0 * std::log(d[static_cast<size_t>(i - 1)]);
    for (int j = 1; j <= i; ++j) {
      const size_t k = static_cast<size_t>(engines::isx(i, j) - 1);
      b[k] = r[k] / (d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)]);
    }
  }
}

double onIntervalBound(const IntervalParameter& r, bool upper) {
  // lo + (hi - lo) e/(e + 1), hi - e, lo + e
  return r.kind == 0 && upper ? kOnIntervalBound : -kOnIntervalBound;
}

double intervalScale(const IntervalParameter& r, double theta) {
  if (r.kind == 0) {
    const double u = (theta - r.lo) / (r.hi - r.lo);
    return std::log(u / (1.0 - u));
  }
  return std::log(r.kind > 0 ? r.hi - theta : theta - r.lo);
}

}  // namespace korvel
