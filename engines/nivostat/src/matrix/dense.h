// Small dense matrices (column major) of the per-unit algebra: products, the inverse of a
// symmetric matrix by sweeping, packed forms.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace nivostat {

struct Mat {
  int r = 0, c = 0;
  std::vector<double> v;
  Mat() = default;
  Mat(int rows, int cols) : r(rows), c(cols), v(static_cast<size_t>(rows * cols), 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<size_t>(j * r + i)]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(j * r + i)]; }
};

// op(a)·b, op(a) = a' when ta.
Mat mul(const Mat& a, const Mat& b, bool ta = false);
// a + s·b
Mat add(const Mat& a, const Mat& b, double s = 1.0);
Mat transpose(const Mat& a);
// The same into out, whose storage is reused (out is neither a nor b).
void mulInto(Mat& out, const Mat& a, const Mat& b, bool ta = false);
void addInto(Mat& out, const Mat& a, const Mat& b, double s = 1.0);
void transposeInto(Mat& out, const Mat& a);
inline void mulTInto(Mat& out, const Mat& a, const Mat& b) { mulInto(out, a, b, true); }
// The inverse of symmetric a by invhs (rejected pivots give zero rows and columns); logdet :=
// ln of the product of the accepted pivots when asked for.
// nzero, when asked for, receives the number of pivots rejected as zero; an all-zero diagonal
// gives the zero matrix.
Mat inverse(const Mat& a, double* logdet = nullptr, int* nzero = nullptr);
// The same into out, with the work arrays of work (kept by the caller across calls).
struct InverseWork {
  std::vector<double> packed, inv;
  std::vector<int> iw;
};
void inverseInto(Mat& out, const Mat& a, InverseWork& work, double* logdet = nullptr, int* nzero = nullptr);
// The inverse of symmetric a without the rows and columns that `dropped` marks: that of the
// matrix left, with zero rows and columns at the marked ones, and logdet that of the matrix
// left. As inverseInto where none is marked.
void inverseWithout(Mat& out, const Mat& a, const std::vector<char>& dropped, InverseWork& work,
                    double* logdet = nullptr, int* nzero = nullptr);
// The inverse of symmetric a on the column space of u (q×r, orthonormal columns): u·(u'au)^-1·u',
// and logdet that of u'au.
void inverseOn(Mat& out, const Mat& a, const Mat& u, InverseWork& work, double* logdet = nullptr);
// The full matrix of a packed symmetric one of order n, and back.
Mat unpack(const std::vector<double>& p, int n);
std::vector<double> pack(const Mat& a);

// A matrix whose orders are fixed at compile time (column major), for the per-unit algebra of the
// usual orders; its products, sums, transposes and inverses below are those of Mat, operation for
// operation. The constructor's orders are those of the type.
template <int R, int C>
struct Small {
  static constexpr int r = R, c = C;
  std::array<double, static_cast<size_t>(R * C)> v{};
  Small() = default;
  Small(int, int) {}
  double& operator()(int i, int j) { return v[static_cast<size_t>(j * R + i)]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(j * R + i)]; }
};

// Small<R, C> when Fixed, Mat otherwise
template <bool Fixed, int R, int C>
using SmallOr = std::conditional_t<Fixed, Small<R, C>, Mat>;

// op(a)·b into o (n×bc, column major), a with ar rows; N and M fix n and the inner order at
// compile time when not 0. Each element is summed in the order k = 0, 1, ..., zero factors of b
// left out.
template <int N, int M>
[[gnu::always_inline]] inline void product(double* o, const double* av, size_t ar, const double* bv, size_t br, int bc,
                                           bool ta, int nn, int mm) {
  const int n = N ? N : nn, m = M ? M : mm;
  for (int j = 0; j < bc; ++j, o += n) {
    const double* bj = bv + static_cast<size_t>(j) * br;
    if (ta) {
      // column i of a against column j of b
      for (int i = 0; i < n; ++i) {
        const double* ai = av + static_cast<size_t>(i) * ar;
        double t = 0.0;
        for (int k = 0; k < m; ++k)
          if (bj[k] != 0.0) t += ai[k] * bj[k];
        o[i] = t;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        double t = 0.0;
        for (int k = 0; k < m; ++k)
          if (bj[k] != 0.0) t += av[static_cast<size_t>(k) * ar + static_cast<size_t>(i)] * bj[k];
        o[i] = t;
      }
    }
  }
}

// The inverse of a symmetric matrix of order N (1 or 2) at a into out, both full: as inverseInto.
template <int N>
void inverseFixed(double* out, const double* a, double* logdet, int* nzero);
extern template void inverseFixed<1>(double*, const double*, double*, int*);
extern template void inverseFixed<2>(double*, const double*, double*, int*);

template <int N, int M, int BC>
inline void mulInto(Small<N, BC>& out, const Small<N, M>& a, const Small<M, BC>& b) {
  product<N, M>(out.v.data(), a.v.data(), N, b.v.data(), M, BC, false, N, M);
}
// a'·b
template <int N, int M, int BC>
inline void mulTInto(Small<N, BC>& out, const Small<M, N>& a, const Small<M, BC>& b) {
  product<N, M>(out.v.data(), a.v.data(), M, b.v.data(), M, BC, true, N, M);
}
template <int R, int C>
inline void addInto(Small<R, C>& out, const Small<R, C>& a, const Small<R, C>& b, double s = 1.0) {
  for (size_t k = 0; k < out.v.size(); ++k) out.v[k] = a.v[k] + s * b.v[k];
}
template <int R, int C>
inline void transposeInto(Small<C, R>& out, const Small<R, C>& a) {
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) out(j, i) = a(i, j);
}
template <int N>
inline void inverseInto(Small<N, N>& out, const Small<N, N>& a, InverseWork&, double* logdet = nullptr,
                        int* nzero = nullptr) {
  inverseFixed<N>(out.v.data(), a.v.data(), logdet, nzero);
}
// The values of a Mat of the same orders, and back.
template <int R, int C>
inline void assign(Small<R, C>& out, const Mat& a) {
  std::copy(a.v.begin(), a.v.end(), out.v.begin());
}
inline void assign(Mat& out, const Mat& a) { out = a; }
template <int R, int C>
inline Mat toMat(const Small<R, C>& a) {
  Mat m(R, C);
  std::copy(a.v.begin(), a.v.end(), m.v.begin());
  return m;
}
inline const Mat& toMat(const Mat& a) { return a; }

}  // namespace nivostat
