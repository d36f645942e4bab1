// Eigenvalues and eigenvectors of a symmetric matrix held as a packed lower triangle by
// rows: Householder reduction to tridiagonal form, root-free QR iteration for the
// eigenvalues, inverse iteration and back-transformation for the eigenvectors.
// Vectors are one-based in the comments, as the callers count them.
#pragma once

#include <span>

namespace engines {

// tridi: Householder reduction of the packed matrix a of order n to tridiagonal form.
// <-- d(1..n) the diagonal, e(1..n) the sub-diagonal (e(1) = 0, e(i) couples rows i-1 and
// i); u, p are work vectors of n. The reflection vectors u (u'u = 2) stay in the columns
// below the sub-diagonal of a; a column whose sum of squares below the diagonal is not
// above 1e-14 is left without a reflection.
void tridi(int n, std::span<double> a, std::span<double> d, std::span<double> e,
           std::span<double> u, std::span<double> p);

// qrb: eigenvalues of the symmetric tridiagonal matrix with diagonal d and squared
// off-diagonal e2 (e2(i) couples i-1 and i; both overwritten) by the root-free QR
// iteration with shifts from the trailing 2×2 block, into lambda(1..n). A squared
// off-diagonal not above bound·tol splits the matrix; eigenvalues found at the bottom are
// stored from the last position upwards; a 2×2 block is solved directly, the root of
// larger magnitude first. Returns 0, or 1 when the iteration did not converge (values
// that are not numbers).
int qrb(int n, std::span<double> lambda, std::span<double> d, std::span<double> e2, double bound,
        double tol);

// eigvec: eigenvector x (unit length) of eigenvalue lambda by one inverse iteration on the
// tridiagonal matrix (d, e) of tridi, carried back through the reflections left in a.
// work needs 3n doubles.
void eigvec(int n, std::span<const double> a, std::span<const double> d,
            std::span<const double> e, double lambda, std::span<double> x,
            std::span<double> work);

// chs: each of the k eigenvectors (n×k by rows, column t = vector t) is multiplied by -1
// when its element of largest magnitude (the first among equals) is negative.
void chs(int n, int k, std::span<double> vectors);

// hfwlm: eigenvalues (all n, in values) and eigenvectors of the packed matrix a of order n
// (a is overwritten).
// k on entry: |k| eigenvectors wanted; k >= 0 orders the eigenvalues from the largest
// down, k < 0 from the smallest up. mode = 1: the number of eigenvectors is the number of
// eigenvalues greater than threshold (0 when none: only the eigenvalues are returned).
// On return k is the number of eigenvectors computed (n = 1: left as it was, unless mode
// 1 finds none). vectors: n×k by rows, element (i,t) at (i-1)·k + t.
// Returns 0, or 1 when the eigenvalue iteration did not converge.
int hfwlm(int n, int& k, std::span<double> a, std::span<double> values,
          std::span<double> vectors, double threshold, int mode);

}  // namespace engines
