// Analytic derivatives of the model-implied moments with respect to one element of a
// parameter matrix, from the products the last evaluation of Sigma left in the work array.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "estimation/fit_functions.h"
#include "state.h"

namespace korvel {

// Shape of parameter matrix k (mat::LY .. mat::KA) as the derivative loops walk it.
struct MatrixShape {
  int rows = 0;
  int size = 0;      // stored elements (positions it occupies)
  int cols = 0;      // column bound: 1 for a mean vector
  int colsWord = 0;  // descriptor's column word (0 symmetric)
  int sym = 0;       // 1 for a symmetric matrix
};

// kkc: shape of matrix k; returns 1 when the matrix is skipped (pattern word negative, no
// stored element, or PH held equal to the sample covariances of the x-variables).
int kkc(const State& st, int k, MatrixShape& shape);

// Walks the elements of the current group's parameter matrices, matrix by matrix (LY .. KA),
// rows first, the lower triangle of a symmetric matrix: fn(k, i, j, pos), pos the element's
// parameter position counted over all groups from offset + 1. A matrix that kkc skips still
// advances the position by its stored elements.
template <typename Fn>
void forElements(const State& st, int64_t offset, Fn&& fn) {
  int64_t pos = offset;
  for (int k = 1; k <= 12; ++k) {
    MatrixShape sh;
    if (kkc(st, k, sh) != 0) {
      pos += sh.size > 0 ? sh.size : 0;
      continue;
    }
    for (int i = 1; i <= sh.rows; ++i)
      for (int j = 1; j <= (sh.sym ? i : sh.cols); ++j) fn(k, i, j, ++pos);
  }
}

// delta: derivative of (Sigma, mu) with respect to element (i, j) of matrix k.
//   v     <-->  mode 1: weighted residuals laid out as slot I4 (PPQ2 covariance entries with
//               halved diagonal, then IPPQ mean entries); mode <= 0: cleared and filled with
//               dSigma (packed) and dmu. A diagonal PH or PS element is left doubled in mode 0.
// Returns in mode 1 the derivative contracted with v; 0 in mode <= 0.
double delta(State& st, int k, int i, int j, std::span<double> v, int mode);

// What delta reads of the current group, gathered once for many elements: the model view and,
// on first need, whether v (in mode 1) and LX hold only finite values, with the nonzero rows
// of each column of LX, so that terms known to be zero can be left out of a sum without
// changing it.
class DeltaContext {
public:
  explicit DeltaContext(State& st);
  const ModelView mv;
  // true when v and LX are finite; the row lists of LX are then in scratch()
  bool sparseLx(const State& st, std::span<const double> v) const;
  FitScratch& scratch() const { return *sc_; }

private:
  FitScratch* sc_;
  mutable int known_ = -1;
};
double delta(const State& st, const DeltaContext& cx, int k, int i, int j, std::span<double> v,
             int mode);

// der: g(p) -= w * delta(..., mode 1) for every free element of the current group.
//   v       -->  weighted residuals (slot I4)
//   offset  -->  position of the group's first element minus one ((g - 1) NPAR)
void der(State& st, std::span<double> g, std::span<double> v, double w, int64_t offset);

// dot: sum of a_i b_i, i = 1..n (0 for n <= 0).
double dot(std::span<const double> a, std::span<const double> b, int n);

// groupDelta: the derivatives of the current group's moments (momentCount order) with respect
// to the q independent parameters, from the products the last evaluation of Sigma left,
// appended to out (`moments` rows of q, by rows).
void groupDelta(State& st, int q, int moments, std::vector<double>& out);

}  // namespace korvel
