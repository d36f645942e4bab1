// The RG lines of a problem: read back from "KORVEL.TMP", parsed, and estimated by ordinary or
// two-stage least squares from the group's block of the system data file.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace korvel {

inline constexpr int kRegressionUnit = 80;  // "KORVEL.TMP", the RG lines of the problem

// One group's data as the regressions take them: the covariances (packed, order n + 1, the
// constant's row and column zero), the means (the constant's mean 1), the labels (the
// constant "   CONST", label n + 1) and the sample size.
struct RegressionData {
  int n = 0;
  double cases = 0.0;
  std::vector<std::string> labels;
  std::vector<double> covariances, means;
};

// scanreg: parses one RG line (after its name; " ON " or "=", optional " WITH ") and estimates
// it. A name that is neither a label nor CONST is a syntax error and the line is dropped.
void scanreg(State& st, const std::string& line, const RegressionData& data);

// regres: the RG lines of group /GROUP/ word 1. estimate != 0: the title is not printed
// again. After the last group of the last repetition the scratch file is deleted. Returns 0,
// or 1 after a fatal message (the system data file could not be read).
int regres(State& st, int estimate);

}  // namespace korvel
