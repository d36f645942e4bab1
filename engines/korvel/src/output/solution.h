// The printed solution of one group: parameter specifications, initial estimates, or the
// estimates with standard errors and t-values, matrix by matrix; the combined error matrix
// printed as its three blocks; the composite listings it calls (latent covariances, squared
// multiple correlations).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/matrix_print.h"
#include "state.h"

namespace korvel {

// Print modes of psol and ptheps.
namespace solmode {
enum : int {
  Estimates = -1,        // estimates with standard errors and t-values
  ModIndices = -2,       // modification indices and expected changes
  EstimatesOnly = -4,    // estimates without standard errors
  ModIndicesStd = -5,    // as ModIndices, with completely standardized expected changes
};
}  // namespace solmode

// Offset, element count and shape of parameter matrix m (LY .. KA; TE: the combined error
// matrix) of the current group.
struct MatrixPlace {
  int64_t off = 0;
  int64_t count = 0;
  int rowCode = 0, colCode = 0;
  int sym = 0;
  int display = 0;
  bool present() const { return off >= 1 && count >= 1; }
};
MatrixPlace placeOf(const State& st, int m);

// n doubles of the work array from the one-based offset off (empty when outside).
std::span<const double> cwork(const State& st, int64_t off, int64_t n);

// Diagonal of a packed matrix of order n from its diagonal element from (one-based).
std::vector<double> diagonal(std::span<const double> a, int n, int from = 1);

// The admissibility check of a printed matrix (adsub): flag 0 a symmetric matrix of order n,
// else an n x flag loading matrix.
void admissibility(State& st, std::span<const double> a, std::string_view title, int n, int flag);

// (I - B)^-1 Psi (I - B)^-T of the current group, packed order NE; empty when there is no B or
// I - B is singular.
std::vector<double> reducedFormErrors(const State& st);

// The x-variables of a model without latent variables that predict a y-variable in some
// group (a free or non-zero element of their column of GA); 0 in a model with latent variables.
int regressors(const State& st);

// The divisor of the variances of the estimates: NOBS minus the regressors, at least 1.
double seDivisor(const State& st);

// Standard error of free parameter q from the packed covariance matrix c of the estimates.
double standardError(std::span<const double> c, int q, double d);

// The free-parameter numbers of n positions of the current parameter area starting at the
// work-array offset off.
std::vector<int32_t> patternOf(const State& st, int64_t off, int64_t n);

// psol: one solution block of the current group (the per-group slots as move left them).
//   heading      <-->  text of 4 nw characters; for statuses 1 to 6 its characters 17-52
//                      become "(Intermediate Solution)" and blanks
//   mode          -->  > 0 (the group number) specifications; solmode::Estimates or
//                      solmode::EstimatesOnly
//   status        -->  the state the minimisation ended in (-1: not an estimated solution)
//   group         -->  the current group (compared with NG)
//   infoOffset    -->  > 0 when the covariance matrix of the estimates is computed here (info)
void psol(State& st, std::string& heading, int nw, int mode, int status, int group,
          int64_t infoOffset);

// chkinv: 1 when the n elements of a (and their numbers p) equal those stride positions
// further on (the same matrix of the next group): the matrix is not printed here, and a note
// is written unless it is all zero. 0 otherwise.
int chkinv(State& st, std::span<const double> a, std::span<const int32_t> p, int64_t stride,
           std::string_view title, int n);

// splitm: the block-ordered copy of the combined error matrix (packed over ny + nx).
//   a, p   -->  the matrix (mode < 1) or its parameter numbers (mode >= 1); in modes -2 and
//               -5 a also holds the expected changes at distance sectionLength
//   sd     -->  standard deviations of the ny + nx variables (modes -2 and -5)
//   copy  <--   modes < 1: values [, expected changes [, standardized expected changes]]
//   icopy <--   mode >= 1: the parameter numbers
void splitm(std::span<const double> a, std::span<const int32_t> p, int ny, int nx, int mode,
            std::vector<double>& copy, std::vector<int32_t>& icopy, std::span<const double> sd,
            int64_t sectionLength);

// What ptheps prints: the combined error matrix over ny + nx variables and its companions.
struct ErrorMatrix {
  std::span<const double> a;        // values (modes < 1), with the expected changes behind
  std::span<const int32_t> p;       // free-parameter numbers, packed over ny + nx
  std::span<const double> sd;       // modes -2, -5: standard deviations of the variables
  int64_t sectionLength = 0;        // modes -2, -5: distance of the expected changes
  std::span<const double> c;        // mode -1: packed covariance matrix of the estimates
  double d = 1.0;                   // mode -1: divisor of the variances
};

// ptheps: prints THETA-EPS, THETA-DELTA-EPS and THETA-DELTA of a combined error matrix.
//   yCode, xCode --> variable-set codes of the y- and x-variables
void ptheps(State& st, const ErrorMatrix& e, int ny, int nx, int yCode, int xCode, int mode,
            const LabelList& labels);

// detcoe: squared multiple correlations R2_i = 1 - e_i / w_i of the variables of one block,
// printed as one row; w_i = v_i, less means_i^2 with /LAMM/ word 1; a zero v_i gives 0.
//   kind       -->  1 y-variables, 2 x-variables, 3-5 structural equations, 6 reduced form
//   variances  -->  v_i, the model-implied variances of the block
//   errors     -->  e_i, the error variances
//   means      -->  the means removed with /LAMM/ word 1 (may be empty)
void detcoe(State& st, int kind, std::span<const double> variances,
            std::span<const double> errors, std::span<const double> means,
            const LabelList& labels);

// covek: covariance (or, with correlations set, correlation) matrix of the latent variables
// of the current group.
//   sd    -->  with correlations: the eta then ksi standard deviations (empty: from the
//              diagonal)
void covek(State& st, bool correlations, std::span<const double> sd);

}  // namespace korvel
