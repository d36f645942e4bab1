// Summary and stem-and-leaf display of residuals: smallest, median and largest value, the
// stem-and-leaf display, and, for standardized residuals, the lists of the values beyond
// +-2.575 with the two variables each belongs to.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/matrix_print.h"
#include "state.h"

namespace korvel {

// ssort: Shell's sort (gaps 2^k - 1), ascending, in place.
void ssort(std::span<double> v);

// What the summary of one set of residuals needs besides the values.
struct StemLayout {
  int nd = 3;                       // decimals of the printed values
  int width = 75;                   // leaf positions of a display line (75 or 127)
  std::vector<std::string> labels;  // the p observed variables' 8-character labels
};

// stemLines: the records of the summary and the display of x, the packed lower triangle of
// a p x p residual matrix (row by row, diagonal included). A label that begins with "F"
// lists no large residuals. Nothing when the values lie within 0.001 of each other; values
// that are not finite are left out.
std::vector<std::string> stemLines(std::span<const double> x, std::string_view label,
                                   const StemLayout& layout);

// sltabLines: the values of the packed triangle x at or beyond limit (at or below a negative
// limit), each with its row and column variable; the header line comes before the first.
std::vector<std::string> sltabLines(std::span<const double> x, double limit,
                                    std::string_view label, const StemLayout& layout);

// The layout of the run: ND, the line width of the print-width setting and the current
// group's observed-variable labels.
StemLayout stemLayout(const State& st);

// stem: writes the summary and display of x to the report.
void stem(State& st, std::span<const double> x, std::string_view label);

}  // namespace korvel
