// Kronecker products, the duplication matrix and its inverse, the vec-to-vech reduction of a
// symmetric matrix and the Jacobian change of variables of a covariance factor L·D·L'.
// Pairs (i,j), i >= j, run in vech order (1,1), (2,1), (2,2), ...; vec order is column-major.
#pragma once

#include <span>

#include "state.h"

namespace nivostat {

// kmpy: c := a ⊗ b. mode <= 0: a (na×ma) and b (nb×mb) general, column-major; mode 1: a and
// b packed symmetric of orders na and nb, c packed; mode >= 2: a and b diagonal (na, nb values).
// c may begin where a or b begins.
void kmpy(std::span<const double> a, std::span<const double> b, std::span<double> c, int na, int ma,
          int mode, int nb, int mb);

// gkmpy: c (packed, order n(n+1)/2) := A(i,k)·A(j,l) for the pairs p = (i,j), q = (k,l), q <= p;
// k := the number of positions written.
void gkmpy(std::span<const double> a, int n, std::span<double> c, int& k);

// gmat: g (n²×p, column-major) := the duplication matrix; hmat: h (p×n²) := its inverse.
void gmat(int n, std::span<double> g);
void hmat(int n, std::span<double> h);

// gsymgt: msa = 1: b (packed, order n(n+1)/2) := D'·a·D for a packed of order n², indexed in vec
// order. Another msa writes two message lines to the report and leaves b alone.
void gsymgt(State& st, std::span<const double> a, std::span<double> b, int n, int msa);

// transf: with Σ = L·diag(d)·L' (l packed with its unit diagonal stored): ld := L·diag(d);
// k (p×p, column-major) := ∂vech(Σ)/∂θ, one row per factor parameter (L(i,j) for i > j,
// ln d(i) for the pair (i,i)); h (packed) := k·h·k'; g2 := k·g2; g1 := k·g1. e (p² values)
// and w (n² values) are work arrays.
void transf(int n, std::span<const double> l, std::span<const double> d, std::span<double> ld,
            std::span<double> g1, std::span<double> h, std::span<double> g2, std::span<double> k,
            std::span<double> e, std::span<double> w);

}  // namespace nivostat
