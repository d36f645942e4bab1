// The TRV family's runs varied as a user varies them (beside the shared helpers of
// shared/tests/support/self_check.h): fixed-format data files rewritten with a field in other
// units or shifted, and a printed number compared with a reference mapped through the change.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shared/tests/support/self_check.h"

namespace trv_test {

// A fixed-format data file (one record a line: an identifier of `widths[0]` characters kept as
// text, then numeric fields of widths[1], widths[2], ...) with numeric field k (1 the first after
// the identifier) replaced by value(k, x), each written 24 wide with 10 decimals; `format` gets the
// format of the new records, "(A<id>,<n>F24.10)".
inline std::string refield(const std::string& text, const std::vector<int>& widths,
                           const std::function<double(int, double)>& value, std::string& format) {
  std::string out;
  for (const std::string& line : engines::testsupport::textLines(text)) {
    if (line.empty()) continue;
    std::size_t at = static_cast<std::size_t>(widths[0]);
    std::string record = line.substr(0, at);
    for (std::size_t k = 1; k < widths.size(); ++k) {
      const std::size_t w = static_cast<std::size_t>(widths[k]);
      const std::string field = at < line.size() ? line.substr(at, w) : std::string();
      at += w;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%24.10f", value(static_cast<int>(k), std::stod(field)));
      record += buf;
    }
    out += record + "\n";
  }
  format = "(A" + std::to_string(widths[0]) + "," + std::to_string(widths.size() - 1) + "F24.10)";
  return out;
}

// Whether a printed number is `reference` to its last digit or within `unit`: in a run whose data
// are in other units, the last printed digit of the run in the original units mapped through the
// change (a variance of an outcome times 1000 printed to 5 decimals holds 6 more digits than the
// original run prints, and is the same result where it agrees to that run's digits).
inline bool printed_as(const std::string& printed, double reference, double unit = 0.0) {
  const double value = engines::testsupport::printedValue(printed);
  const double allowed = std::max(engines::testsupport::lastDigitUnit(printed), std::fabs(unit));
  return std::isfinite(value) && std::fabs(value - reference) <= allowed * (1.0 + 1e-9);
}

}  // namespace trv_test
