// Routines of the statistics steps that this version does not carry yet. Each stops the run
// with a clear message (PendingRoutine is caught by the program driver); none pretends to
// succeed.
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

// Workspace layout of a problem: the number of doubles the problem needs (the set-up and
// printing arrays and the moment computation's arrays; moments/resample.cpp).
long long allo(State& st);

// Imputation job of the command file (EM or MC).
int imputation(State& st, int mode);

// SP/SY statement: hands the data file it has just opened to the system-file reader, which
// sets NI, the labels and the declarations; 0 on success.
int spssdat(State& st, const std::string& stmt, int& pos, int len);

// Factor analysis; the summary of bootstrap and simulated samples (moments/resample.cpp).
int efapsub(State& st);
int cmpw(State& st);

}  // namespace galvir
