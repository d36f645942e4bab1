#include "estimation/still_to_come.h"

#include <cmath>

namespace trv {

namespace {

// The operands are brought into ranges whose quotients are finite before they are divided,
// whether or not the result is then taken; within those ranges they are unchanged.
constexpr double kLargeChange = 1e150;
constexpr double kSmallChange = 1e-150;
constexpr double kLargestRate = 1.0 - 0x1p-53;  // the largest double below 1

// x within [low, high], a value that is not a number at low; by quiet comparisons only (clang's
// fmin and fmax raise FE_INVALID for a NaN)
double within(double x, double low, double high) {
  if (std::isnan(x)) return low;
  return std::isless(x, low) ? low : std::isgreater(x, high) ? high : x;
}

}  // namespace

double change_rate(double change, double previous) {
  const bool known = std::isfinite(change) && std::isfinite(previous) && std::isgreater(previous, 0.0);
  const double rate = within(change, -kLargeChange, kLargeChange) / within(previous, kSmallChange, kLargeChange);
  return known ? rate : HUGE_VAL;
}

double still_to_come(double change, double rate) {
  const bool known = std::isfinite(change) && std::isgreaterequal(rate, 0.0) && std::isless(rate, 1.0);
  const double left = within(change, -kLargeChange, kLargeChange) / (1.0 - within(rate, 0.0, kLargestRate));
  return known ? left : HUGE_VAL;
}

}  // namespace trv
