// The technical output of the minimisers (OU PT) and the matrix listings that the start-value
// and estimation phases print before the results.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "state.h"

namespace korvel {

// Heading of a stage's technical output: stage 0 steepest descent, 1 the main stage.
void techHeading(State& st, int stage);

// First line of a line search: the iteration counter, try 0 and the start point (abscissa,
// slope, function value), after an empty line.
void techStart(State& st, int iter, double x, double slope, double f);

// One trial point of a line search.
void techTry(State& st, int tryNo, double x, double slope, double f);

// A trial point at which the function is undefined: only its number and abscissa.
void techUndefined(State& st, int tryNo, double x);

// showMatrix: a labelled matrix under a title of up to 24 characters, in the number format
// of /FORM/ (words 3-6); the listing of the start-value and estimation phases.
//   a           -->  kind 0: packed symmetric matrix of order n; kind 1: a vector of n values
//   labelFirst  -->  label-array entry of the first row's label (0: no labels)
void showMatrix(State& st, std::span<const double> a, int n, std::string_view title,
          int64_t labelFirst, int kind);

// showParameters: the parameter matrices of the current group (the slots as move left them)
// under a 24-character title.
//   mode -->  0: the parameter numbers of the pattern ("Parameter Specifications");
//             1: the current values
void showParameters(State& st, std::string_view title, int mode);

// The element format of /FORM/ words 3-6 without its parentheses, e.g. "F11.3".
std::string numberDescriptor(const State& st);

}  // namespace korvel
