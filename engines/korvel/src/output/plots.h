// Character plots of the report: the parameter plot (the fit of the model while one parameter
// moves over a range and the other free parameters are re-estimated), with the default ranges
// of lplot, and the Q-plot of the standardized residuals against normal quantiles. Box-drawing
// characters are code page 437 bytes while a plot is drawn and UTF-8 in the lines it returns.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace korvel {

// Code page 437 box-drawing bytes of the parameter plot.
namespace cp437 {
constexpr char kDownRight = '\xDA', kUpRight = '\xC0', kDownLeft = '\xBF', kUpLeft = '\xD9';
constexpr char kHorizontal = '\xC4', kVertical = '\xB3', kCross = '\xC5';
constexpr char kVerticalLeft = '\xB4', kDownHorizontal = '\xC2';
}  // namespace cp437

// lplot: default ranges (estimate -+ 1.96 standard errors, single precision) of the requested
// plots of free parameters whose two range ends are equal; C the packed covariance matrix of
// the estimates at slot E, d the divisor of its variances.
void lplot(State& st, double d);

// One parameter plot as plotLines draws it: the eleven points x_j = lo + (j - 1) h with their
// fit values y_j (a value that is not finite is not drawn).
struct ParameterPlot {
  std::string title;        // the problem title (80 characters)
  std::string label;        // the parameter's 8-character label
  bool free = true;
  double lo = 0.0, h = 0.0;
  std::vector<double> y;    // 11 values
};

// plotLines: the records of one parameter plot, from the empty record before the title to the
// label line.
std::vector<std::string> plotLines(const ParameterPlot& plot);

// plot: the requested parameter plots whose positions lie in the current group's part of the
// parameter area. The estimates, their covariance matrix and the minimiser's state are
// restored afterwards and the group's moments recomputed.
void plot(State& st);

// The normal quantile approximation of the Q-plot (single precision).
float qplotQuantile(float p);

// qplotLines: the records of the Q-plot of the residuals (those within 5.0E-5 of 0 are left
// out; fewer than 3 others give no plot).
std::vector<std::string> qplotLines(std::span<const double> residuals, std::string_view title);

// qplot: writes the Q-plot to the report.
void qplot(State& st, std::span<const double> residuals, std::string_view title);

}  // namespace korvel
