// Routines of the statistics steps and data passes that this version does not carry yet.
// Each stops the run with a clear message (PendingRoutine is caught by the program driver);
// none pretends to succeed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

struct PendingRoutine : std::runtime_error {
  explicit PendingRoutine(const std::string& routine);
  std::string routine;
};

// Workspace layout of a problem: the number of doubles the problem needs. This version counts
// the arrays the set-up and printing use (labels, the packed matrix, means and deviations).
long long allo(State& st);

// First data pass. A problem with syntax errors reads nothing and returns 0, as the full pass
// does; any other problem stops here.
int init(State& st);

// Imputation job of the command file (EM or MC).
int imputation(State& st, int mode);

// Header reader of an SP/SY data file: sets NI and the data-file unit; 0 on success.
int spssdat(State& st, const std::string& stmt, int& pos, int len);

// Moment pass, factor analysis, factor scores, asymptotic outputs.
int poly(State& st);
int efapsub(State& st);
int cmpfsc(State& st);
int fmtrd(State& st);
int miscat(State& st);
int cmpw(State& st);
int trsw(State& st);
int prsw(State& st);
int prtw(State& st);

}  // namespace galvir
