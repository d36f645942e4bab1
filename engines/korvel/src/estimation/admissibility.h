// Preparation and safety nets of the estimation: equality groups (patset), descriptor
// offsets (matset), default start values (chkstart), mean-structure start values (meanst),
// error-variance adjustment at the start (adjsig), the admissibility test (adchk) and the
// rescaling of program-scaled eta-variables (chksca).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/kernels.h"
#include "state.h"

namespace korvel {

// patset: elements that share a parameter get their mean value (also in X), /NEQ/ word 1
// counts the equality groups; the second half of the pattern receives the group numbers,
// negative for the later positions of a group within a group's block.
void patset(State& st);

// matset: descriptor words 4-9 of the eight matrices become work-array offsets (slot
// numbers replaced by the slots' values); a matrix without stored elements gets -1 in all.
void matset(State& st);

// chkstart: free positions of the model whose value is exactly 0 get a default: LY, LX, BE,
// GA 0.5; PH diagonal 1.0; PS diagonal 0.5; TE diagonal S - SIG (current group's slots).
// The parameter vector X receives the new values too. Returns the number of positions set.
//   table  -->  parameter position table (matrix code, row, column of each position)
int chkstart(State& st, const std::vector<int32_t>& table);

// meanst: when a mean parameter is 0, one Newton step for all mean parameters, from the
// information matrix (not inverted) and the gradient at slot G; otherwise nothing moves.
void meanst(State& st);

// adjsig: raises the free error variances (c S - SIG, c = 1.0, 1.1, ..., 9.9) until the fit
// function is defined. Returns 0 on success, 1 after the last factor.
//   f       <--  function value at the last try
//   status  <--  status of the last evaluation
int adjsig(State& st, double& f, int& status);

// adsub with the matrix on the correlation scale (symmetric, flag 0) or with columns of unit
// length (full, flag = columns), so that the tolerance of the test does not depend on the
// units of the variables; a variance that is not positive stays as it is.
void adsubScaled(std::span<const double> a, std::span<double> b, int& ier, std::string_view name,
                 int n, int flag, double& logdet, int& admis, bool warn, const engines::LineSink& report);

// adchk: admissibility of LY, LX (full column rank), PH, PS and the two theta blocks
// (positive definite). Returns 1 and sets status to 6 when a check fails.
int adchk(State& st, int& status);

// The admissibility of the current group's solution: no negative error variance (THETA-EPS,
// THETA-DELTA and PSI; PHI's variances too), so that no squared multiple correlation exceeds
// 1, and PHI, PSI and the two theta blocks positive definite over their positive variances,
// tested on the correlation scale. The lines of the warning, none for an admissible solution.
std::vector<std::string> solutionWarning(State& st);

// chksca: rescales the eta-variables whose scale the program set, so that their implied
// variance is 1; X follows. changed <-- 1 when any eta was flagged.
void chksca(State& st, int& changed);

}  // namespace korvel
