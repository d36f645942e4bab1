#include "matrix/dense.h"

#include <algorithm>
#include <cmath>

#include "matrix/invhs.h"
#include "matrix/packed.h"

namespace nivostat {

namespace {

void shape(Mat& m, int r, int c) {
  m.r = r, m.c = c;
  const size_t n = static_cast<size_t>(r * c);
  if (m.v.size() == n)
    std::fill(m.v.begin(), m.v.end(), 0.0);
  else
    m.v.assign(n, 0.0);
}

}  // namespace

void mulInto(Mat& out, const Mat& a, const Mat& b, bool ta) {
  const int n = ta ? a.c : a.r, m = ta ? a.r : a.c;
  shape(out, n, b.c);
  const double* av = a.v.data();
  for (int j = 0; j < b.c; ++j) {
    double* o = out.v.data() + static_cast<size_t>(j) * static_cast<size_t>(n);
    for (int k = 0; k < m; ++k) {
      const double bk = b(k, j);
      if (bk == 0.0) continue;
      if (ta) {
        const double* ak = av + static_cast<size_t>(k);  // a(k, i) = ak[i·a.r]
        for (int i = 0; i < n; ++i) o[i] += ak[static_cast<size_t>(i) * static_cast<size_t>(a.r)] * bk;
      } else {
        const double* ak = av + static_cast<size_t>(k) * static_cast<size_t>(a.r);  // a(i, k) = ak[i]
        for (int i = 0; i < n; ++i) o[i] += ak[i] * bk;
      }
    }
  }
}

void addInto(Mat& out, const Mat& a, const Mat& b, double s) {
  out.r = a.r, out.c = a.c;
  out.v.resize(a.v.size());
  for (size_t k = 0; k < out.v.size(); ++k) out.v[k] = a.v[k] + s * b.v[k];
}

void transposeInto(Mat& out, const Mat& a) {
  shape(out, a.c, a.r);
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < a.c; ++j) out(j, i) = a(i, j);
}

Mat mul(const Mat& a, const Mat& b, bool ta) {
  Mat out;
  mulInto(out, a, b, ta);
  return out;
}

Mat add(const Mat& a, const Mat& b, double s) {
  Mat out;
  addInto(out, a, b, s);
  return out;
}

Mat transpose(const Mat& a) {
  Mat t;
  transposeInto(t, a);
  return t;
}

std::vector<double> pack(const Mat& a) {
  std::vector<double> p(static_cast<size_t>(a.r * (a.r + 1) / 2));
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= i; ++j) p[static_cast<size_t>(isym(i, j) - 1)] = a(i - 1, j - 1);
  return p;
}

Mat unpack(const std::vector<double>& p, int n) {
  Mat m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i - 1, j - 1) = p[static_cast<size_t>(isym(i, j) - 1)];
  return m;
}

void inverseInto(Mat& out, const Mat& a, InverseWork& work, double* logdet, int* nzero) {
  const int n = a.r;
  if (nzero) *nzero = 0;
  if (n == 0) {
    if (logdet) *logdet = 0.0;
    out = a;
    return;
  }
  std::vector<double>& p = work.packed;
  p.resize(static_cast<size_t>(n * (n + 1) / 2));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) p[static_cast<size_t>(isym(i, j) - 1)] = a(i - 1, j - 1);
  work.inv.assign(p.size(), 0.0);
  work.iw.resize(static_cast<size_t>(n));
  double det = 1.0;
  int zeros = 0, nneg = 0;
  invhs(p, n, work.inv, logdet ? 1 : 0, det, work.iw, zeros, nneg);
  if (zeros == n) {
    // nothing was swept: no inverse
    std::fill(work.inv.begin(), work.inv.end(), 0.0);
    det = 1.0;
  }
  if (logdet) *logdet = std::log(det);
  if (nzero) *nzero = zeros;
  out.r = out.c = n;
  out.v.resize(static_cast<size_t>(n * n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) out(i - 1, j - 1) = work.inv[static_cast<size_t>(isym(i, j) - 1)];
}

Mat inverse(const Mat& a, double* logdet, int* nzero) {
  Mat out;
  InverseWork work;
  inverseInto(out, a, work, logdet, nzero);
  return out;
}

}  // namespace nivostat
