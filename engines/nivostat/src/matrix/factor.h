// Factorizations of a packed symmetric matrix: the plain Cholesky factor, the modified
// L·D·L' factor whose pivots are raised where needed, and the solver of the latter.
#pragma once

#include <span>

namespace nivostat {

// How ldlt treated its pivots: 1 none changed by a test, 0 the last changed pivot was kept at
// its magnitude or raised to 1e-6, -1 it was raised to a bound built from the matrix.
struct Negcur {
  int flag = 1;
};

// chsky: l (packed lower triangle) := the Cholesky factor of packed a of order n; iflag := 1,
// or 0 when a pivot falls below 1e-30 (later positions unwritten). l may be a.
void chsky(std::span<const double> a, std::span<double> l, int n, int& iflag);

// ldlt: a (packed, order n) := its factor: pivots on the diagonal positions, the unit lower
// triangle L below. Every pivot is at least max(1e-6, delta, theta^2/beta^2).
void ldlt(int n, std::span<double> a, Negcur& nc);

// test: d := the raised pivot max(|d|, 1e-6, eps, x^2/y) (mode 1: max(|d|, 1e-6, eps)).
void test(double& d, double x, double y, double eps, int mode, Negcur& nc);

// ldlsol: b := the solution of L·D·L'·x = b for the factor in a; w (n values) holds L'·x. With
// the flag at -1 the forward stage is skipped and w is taken as the caller filled it.
void ldlsol(int n, std::span<const double> a, std::span<double> b, std::span<double> w, const Negcur& nc);

}  // namespace nivostat
