// The regression lines of a problem (RG, PR, LR, CR), read back from the scratch file that the
// command parser wrote, parsed and estimated from the problem's matrix.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// The index lists of one line (one-based variables) in the order written.
struct RegressionLine {
  std::vector<int> dep, ind, inst;
};

// scanreg's parsing: the line (after its name) split at " ON " (or "=") and " WITH ". A CR
// line without ON has only dependent variables. Returns 1 when a name was not found (the error
// is reported), 2 when the line has no ON or "=" (the warning is printed), else 0.
// constantIndex > 0 (matrix AM): that variable is appended after each dependent token and
// skipped when written before WITH.
int parseRegressionLine(State& st, std::string text, int kind, const std::vector<std::string>& labels,
                        int constantIndex, RegressionLine& line);

// regrsub: prints the equations of an RG line from the problem's matrix; residual > 0: that
// variable takes the residuals of the stored cases (when the cases are kept).
void regrsub(State& st, MomentWork& mw, const RegressionLine& line, const std::vector<std::string>& labels,
             int residual);

// regr: all regression lines of the problem; the scratch file is deleted at the end. fitUnit:
// the FIT file of the ordinal regressions (0: none). Returns 1 when a line names a variable
// that is not defined (the error is reported and the problem ends), else 0.
int regr(State& st, MomentWork& mw, int fitUnit);

// The conditional step: every variable that is not fixed regressed on the fixed variables, the
// conditional correlations of the pairs into the matrix and the "Conditional Covariance Matrix"
// of the ordinal variables with standard errors; when wanted, the asymptotic covariance matrix
// (and variances) of the matrix from the cases transformed by trfd. Returns 314 when the
// regressions' work area would reach the stored cases (nothing more is done), else 0.
int conditionalStep(State& st, MomentWork& mw, int fitUnit, bool acmWanted, bool avWanted);

}  // namespace galvir
