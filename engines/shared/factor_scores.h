// Factor scores: the symmetric matrix functions they are built from and the score weights
// W (m x p) whose scores W (x - mean) have the latent variables' covariance matrix Phi.
// Storage as in factor_analysis.h; eigenvectors component by component.
#pragma once

#include <span>
#include <vector>

namespace engines {

inline constexpr double kEigenCutoff = 1.0e-6;  // eigenvalues left out of a matrix function

// eige: eigenvalues (descending) and eigenvectors (n per variable) of the packed matrix a of
// order n (a is destroyed) by hfwlm with tolerance 1e-12; with scale each vector is multiplied
// by sqrt|lambda|. Returns hfwlm's status.
int eige(int n, std::span<double> a, std::span<double> values, std::span<double> vectors,
         bool scale);
// msqrt: result (packed, order n) := sum over the m eigenpairs (vectors m per variable) with
// |lambda| > 1e-6 of v v' f(lambda), f = |lambda|, sqrt|lambda| with root, 1/f with inverse.
void msqrt(int n, int m, std::span<const double> values, std::span<const double> vectors,
           std::span<double> result, bool root, bool inverse);
// omega1: result (packed, order m + n) := the packed b (order m) extended by n rows, row m + k
// being row k of the n x m cross block a followed by the first k elements of row k of the
// packed c (order n).
void omega1(std::span<double> result, std::span<const double> b, std::span<const double> a,
            std::span<const double> c, int m, int n);

// How Theta is inverted for the weights.
enum class ThetaInverse {
  Cholesky,     // ismsl with tolerance 1e-6 (korvel87)
  Generalised,  // from its eigen-decomposition, eigenvalues at or below 1e-6 left out (galvir27)
};

// scoreWeights: W = Phi^1/2 (Phi^1/2 L' Ti S Ti L Phi^1/2)^-1/2 Phi^1/2 L' Ti, Ti = Theta^-1,
// computed as F N^-1/2 F' L' Ti with F F' = Phi.
//   lambda  -->  p x m loadings;  theta, phi, sigma  -->  packed p x p, m x m, p x p
//   w       <--  m x p by rows
// Returns 0, or 1 when Theta cannot be inverted or an eigen-decomposition fails.
int scoreWeights(int p, int m, std::span<const double> lambda, std::span<const double> theta,
                 std::span<const double> phi, std::span<const double> sigma, ThetaInverse how,
                 std::vector<double>& w);

}  // namespace engines
