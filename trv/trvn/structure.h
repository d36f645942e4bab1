// The structured level-1 covariance models D = A Tau A' + S shared by TRVN
// and TRVN2: the level-1 parameters, D and the derivative columns of vec(D).
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation.h"
#include "settings.h"

namespace trv::trvn {

// The log-linear design C (T x (p + 1)), column 0 the intercept.
std::vector<double> loglinear_design(const RunSettings& s, int T);

struct Structure {
  // nt = r(r+1)/2; `first` the position of the level-1 parameters in theta
  // (nt, or nt + q(q+1)/2 with Tau(beta)); p log-linear predictors.
  int code = 1, T = 0, r = 0, nt = 0, first = 0, n = 0, p = 0;
  std::vector<double> C;
  Level1Values l1;

  // The sizes of structure `code` with r level-2 and q level-3 random
  // effects, and the log-linear design.
  void set_up(const RunSettings& s, int structure, int occasions, int random, int q);
  // Codes 2 to 4 start from the homogeneous estimates: equal sigma_squared(t),
  // alpha0 = ln(sigma_squared), rho = 0.
  void start_from_homogeneous(const Level1Values& homogeneous);
  // S (T x T) of the level-1 parameters.
  void level1_matrix(std::vector<double>& S) const;
  // D = A Tau A' + S.
  void build_d(const std::vector<double>& A, std::vector<double>& D) const;
  // The level-1 columns of dD (T^2 x n).
  void level1_derivatives(std::vector<double>& G) const;
  // The Tau columns of dD: (A (x) A) times the duplication matrix of order r.
  void tau_derivatives(const std::vector<double>& A, std::vector<double>& G) const;
};

// The parameters in the order of the scoring: Tau's and then Tau(beta)'s
// lower triangle row by row, then the level-1 parameters (sigma_squared;
// the sigma_squared(t); the alphas; sigma_squared and rho), of st or of
// the level-1 values l1 in st's structure.
std::vector<double> parameter_values(const Structure& st, const std::vector<double>& tau_beta);
std::vector<double> parameter_values(const Level1Values& l1, const Structure& st, const std::vector<double>& tau_beta);

// The report heading and the console line of each structure (index = code).
extern const char* const structure_headings[5];
extern const char* const structure_starts[5];

// `start_homogeneous_variance`: Tau and sigma_squared by least squares from
// the persons' residual vectors (f.residuals, J x T; a row whose first value
// is the missing code is left out).  False when A'A cannot be inverted.
bool start_homogeneous_variance(Engine& e, MultiFit& f, Structure& st);

}  // namespace trv::trvn
