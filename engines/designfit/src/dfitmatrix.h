// Packed symmetric matrix kernels of DesignFit, the Cholesky and LDL' factorisations, the
// singular value decomposition and the bounded scoring step.
//
// Storage: a packed symmetric matrix of order n holds its lower triangle row by row,
// n(n+1)/2 doubles, element (i,j) at sindex_ij(i,j) (one-based); diagonal matrices are vectors;
// general matrices are column-major. Every product sets its result to zero first.
#pragma once

#include <vector>

#include "shared/units.h"

namespace designfit {

inline int sindex_ij(int i, int j) {
  const int a = i > j ? i : j, b = i > j ? j : i;
  return a * (a - 1) / 2 + b;
}
inline int vecindex_ij(int i, int j, int m) { return (j - 1) * m + i; }

// y = diag(d) x; y = S x; y = A x (A m by n); y = A' diag(d) x; y = A' S x.
void dmpyx(const double* d, int n, const double* x, double* y);
void smpyx(const double* s, int n, const double* x, double* y);
void ampyx(const double* a, int m, int n, const double* x, double* y);
void apmpydx(const double* a, int m, int n, const double* d, const double* x, double* y);
void apmpysx(const double* a, int m, int n, const double* s, const double* x, double* y);
// z((i-1)m + j) = y(i) x(j), x of length m, y of length n.
void dxmpyy(const double* x, const double* y, int n, int m, double* z);
// Packed results: A' D A and A' S A (A m by n); A S A' and A D A' (A n by m); the lower
// triangle of A D B' (A, B n by m); D_x S D_x' (x of length n, S of order m); S U S.
void prodapda(const double* a, int m, int n, const double* d, double* r);
void prodapsa(const double* a, int m, int n, const double* s, double* r);
void prodasap(const double* a, int n, int m, const double* s, double* r);
void prodadap(const double* a, int n, int m, const double* d, double* r);
void prodadbp(const double* a, const double* b, const double* d, int n, int m, double* r);
void proddxsdxp(const double* x, const double* s, int m, int n, double* r);
void prodsus(const double* s, const double* u, int n, double* r);

// Cholesky factor L of the packed matrix A (A = L L'), with ln det A, the count of zeroed
// pivots (negative when A is not positive semi-definite) and the smallest relative pivot.
// Order below 1: the ERROR box on the unit and ierr = 1.
void tri(engines::UnitTable* u, int unit, const double* a, int n, double* l, double& logdet, int& nnull,
         double& rmin, int& ierr);
// Inverse of L L' from the factor; zero rows and columns for zero pivots.
void insft(const double* l, int n, double* x);
// LDL' factor in place (unit multipliers below the diagonal, D on it).
void ldlt(int n, int nn, double* a);
// flag(i) = -1 when the i-th LDL' pivot of G is below 1e-30 or within 1e-12 of its diagonal
// element (rounding of a singular matrix), else 0.
void checkg(int n, int nn, const double* g, int* flag);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double pythag(double a, double b);
// A (m by n, column-major) = U diag(w) V'; A is overwritten by U, w sorted descending. ierr 1
// when a singular value did not converge within 30 sweeps.
void svdcmp(double* a, int m, int n, double* w, double* v, int& ierr);

// Counts returned by stepcon.
struct StepCounts {
  int paramsOut = 0, constraintsOut = 0, oneSided = 0, held = 0, wrongSign = 0;
};
// The bounded scoring step of the packed augmented matrix H of order N (information, nc
// constraint rows, the gradient row): step(1..np) the step, H the inverse information of
// the moving parameters; pivot and bound states per row; ierr 1 on any failure.
void stepcon(engines::UnitTable* u, int unit, double* h, double* step, double* theta, const double* lower,
             const double* upper, int N, int nc, StepCounts& counts, int* pivot, int* bound, int& ierr);

}  // namespace designfit
