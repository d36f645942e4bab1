// The number packer of the equation printers and the printer of the thresholds and equations
// of the univariate ordinal regressions. Lines are built in 120-column buffers; column 1 is the
// first character after the record's leading blank.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace galvir {

// The last usable column: 79, or 120 with wide print.
int lineWidth(const State& st);

// The text pck places for the number x with ndec decimals.
std::string packedNumber(double x, int ndec);

// pck: appends a piece to line at column `counter` (the next free column) and advances the
// counter; returns 1 without writing when the piece would end beyond column `width`.
//   k > 0:  the first k characters of text (k = 8: a name, left-justified and trimmed)
//   k <= 0: the number x with ndec decimals (packedNumber)
int pck(std::string& line, int& counter, std::string_view text, double x, int ndec, int k, int width);

// lprt: one line group of an ordinal regression on the report.
//   form 0: thresholds ("Thresholds: 0.0 1.0", then the n values with their standard errors;
//           n = 0: those words only; n < 0: "Thresholds: 0.0" only)
//   form 1: the equation of dependent `dep`: the intercept (when non-zero), then each value *
//           names[index[i]] with standard errors and t-values below, then " + Error, R2 = r2"
//   form 2: "Error Variance =" r2
// slopeDigits > 0: the slopes of form 1 show at least that many significant digits.
void lprt(State& st, double intercept, std::span<const double> values, std::span<const double> stderrs, double r2,
          std::string_view dep, const std::vector<std::string>& names, int n, std::span<const int> index, int form,
          int ndec, int slopeDigits = 0);

}  // namespace galvir
