// Small dense matrices (column major) of the per-unit algebra: products, the inverse of a
// symmetric matrix by sweeping, packed forms.
#pragma once

#include <cstddef>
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
// The full matrix of a packed symmetric one of order n, and back.
Mat unpack(const std::vector<double>& p, int n);
std::vector<double> pack(const Mat& a);

}  // namespace nivostat
