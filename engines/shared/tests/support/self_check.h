// A fit run as users vary it: the data of a base run changed the ways a user changes them, and the
// numbers a report prints compared with a reference to the last printed digit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace engines::testsupport {

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The lines of a text (without their line ends).
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

inline std::vector<std::string> fields(const std::string& line, char separator = ' ') {
  std::vector<std::string> out;
  if (separator == ' ') {
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
  } else {
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, separator)) out.push_back(f);
  }
  return out;
}

inline std::string number17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A data file of free-format records, one case a line (blank or comma separated), with column
// `column` (0-based) mapped by f; a field that is not a number (a missing-value code given in
// `keep`, a name) is left as it is. `skip` header lines stay as they are.
template <class F>
std::string mapColumn(const std::string& text, int column, F f, int skip = 0, char separator = ' ',
                      const std::vector<std::string>& keep = {}) {
  std::vector<std::string> lines = textLines(text);
  for (std::size_t i = static_cast<std::size_t>(skip); i < lines.size(); ++i) {
    std::vector<std::string> fs = fields(lines[i], separator);
    if (column >= static_cast<int>(fs.size())) continue;
    std::string& cell = fs[static_cast<std::size_t>(column)];
    if (std::find(keep.begin(), keep.end(), cell) != keep.end()) continue;
    char* end = nullptr;
    const double v = std::strtod(cell.c_str(), &end);
    if (end == cell.c_str() || *end != '\0') continue;
    cell = number17(f(v));
    std::string joined;
    for (std::size_t k = 0; k < fs.size(); ++k) joined += (k ? std::string(1, separator) : std::string()) + fs[k];
    lines[i] = joined;
  }
  return joinLines(lines);
}

inline std::string scaleColumn(const std::string& text, int column, double factor, int skip = 0, char separator = ' ',
                               const std::vector<std::string>& keep = {}) {
  return mapColumn(text, column, [factor](double v) { return v * factor; }, skip, separator, keep);
}

inline std::string shiftColumn(const std::string& text, int column, double constant, int skip = 0, char separator = ' ',
                               const std::vector<std::string>& keep = {}) {
  return mapColumn(text, column, [constant](double v) { return v + constant; }, skip, separator, keep);
}

// The records in reverse order within runs of equal `group` (0-based column; -1: the whole file
// is one run), so that cases change their order but stay in their units.
inline std::string reverseWithinGroups(const std::string& text, int group = -1, int skip = 0, char separator = ' ') {
  std::vector<std::string> lines = textLines(text);
  std::size_t start = static_cast<std::size_t>(skip);
  auto key = [&](const std::string& l) {
    if (group < 0) return std::string();
    const auto fs = fields(l, separator);
    return group < static_cast<int>(fs.size()) ? fs[static_cast<std::size_t>(group)] : std::string();
  };
  while (start < lines.size()) {
    std::size_t end = start + 1;
    while (end < lines.size() && key(lines[end]) == key(lines[start])) ++end;
    std::reverse(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end));
    start = end;
  }
  return joinLines(lines);
}

// The unit of the last digit of a printed number ("1.41448" 1e-5, "2.8681E-02" 1e-6, "1350" 1).
inline double lastDigitUnit(const std::string& printed) {
  std::string s = printed;
  int exponent = 0;
  const auto e = s.find_first_of("EeDd");
  if (e != std::string::npos) {
    exponent = std::atoi(s.c_str() + e + 1);
    s = s.substr(0, e);
  }
  const auto dot = s.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
  return std::pow(10.0, exponent - decimals);
}

inline double printedValue(const std::string& printed) {
  std::string s = printed;
  for (char& c : s)
    if (c == 'D' || c == 'd') c = 'E';
  return std::strtod(s.c_str(), nullptr);
}

// Whether a printed number is the reference to its last digit (within `units` of it; one unit
// allows the rounding of a reference that lies on a half).
inline bool printedIs(const std::string& printed, double reference, double units = 1.0) {
  const double v = printedValue(printed);
  return std::isfinite(v) && std::fabs(v - reference) <= units * lastDigitUnit(printed) * (1.0 + 1e-9);
}

// The numbers printed on the first line of a report that matches `pattern` (a regular expression),
// after the match; empty when no line matches.
inline std::vector<std::string> numbersAfter(const std::string& report, const std::string& pattern) {
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([EeDd][-+]?\d+)?)");
  const std::regex re(pattern);
  for (const auto& line : textLines(report)) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    std::vector<std::string> out;
    const std::string rest = m.suffix().str();
    for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end; ++it) out.push_back(it->str());
    return out;
  }
  return {};
}

}  // namespace engines::testsupport
