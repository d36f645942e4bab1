// Reading a korvel87 report in the tests: the cells of a printed matrix (with their standard
// errors and t-values), the record holding a text, and the check that no record shows NaN or
// infinity.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace korvel::reporttest {

inline std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One printed element: the estimate and, when printed, its standard error and t-value.
struct Cell {
  double est = 0.0;
  bool hasSe = false;
  double se = 0.0, t = 0.0;
};

inline double number(const std::string& field) {
  std::string s;
  for (char c : field)
    if (c != '(' && c != ')' && c != ' ') s += c;
  if (s.empty() || s == "-" || s == "--") return 0.0;  // the zero marker
  return std::stod(s);
}

// A record of the body of a matrix: only numbers, blanks, signs, points and parentheses
// after the label columns.
inline bool numeric(const std::string& rec) {
  if (rec.size() <= 9) return false;
  for (size_t k = 9; k < rec.size(); ++k) {
    const char c = rec[k];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '-' ||
          c == '(' || c == ')' || c == 'E' || c == '+'))
      return false;
  }
  return true;
}

// The elements of the matrix printed under title (all its column blocks), from record first
// on; key "row|column" (row "" in vector display).
inline std::map<std::string, Cell> parseMatrix(const std::vector<std::string>& rep, size_t first,
                                        const std::string& title) {
  std::map<std::string, Cell> cells;
  const std::string titleRec = std::string(9, ' ') + title;
  size_t i = first;
  while (i < rep.size() && rep[i] != titleRec) ++i;
  std::vector<std::string> cols;
  while (i < rep.size()) {
    const std::string& r = rep[i];
    if (r == titleRec) {
      while (i < rep.size() && rep[i].find("--------") == std::string::npos) ++i;
      if (i >= rep.size()) break;
      cols.clear();
      for (size_t k = 12; k + 8 <= rep[i - 1].size(); k += 11) cols.push_back(trim(rep[i - 1].substr(k, 8)));
      ++i;
      continue;
    }
    if (r.empty()) {
      ++i;
      continue;
    }
    if (!numeric(r)) break;
    const std::string rowLabel = trim(r.substr(1, 8));
    std::vector<std::string> fields;
    for (size_t k = 9; k < r.size(); k += 11) fields.push_back(r.substr(k, 11));
    const bool se = i + 2 < rep.size() && rep[i + 1].find('(') != std::string::npos;
    for (size_t k = 0; k < fields.size() && k < cols.size(); ++k) {
      Cell c;
      c.est = number(fields[k]);
      if (se && rep[i + 1].size() > 9 + 11 * k && rep[i + 1].substr(9 + 11 * k, 11).find('(') != std::string::npos) {
        c.hasSe = true;
        c.se = number(rep[i + 1].substr(9 + 11 * k, 11));
        c.t = number(rep[i + 2].substr(9 + 11 * k, 11));
      }
      cells[rowLabel + "|" + cols[k]] = c;
    }
    i += se ? 3 : 1;
  }
  return cells;
}

inline size_t findRecord(const std::vector<std::string>& rep, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < rep.size(); ++i)
    if (rep[i].find(text) != std::string::npos) return i;
  return rep.size();
}

// Every record of a report without NaN or infinity.
inline void expectFinite(const std::vector<std::string>& rep) {
  for (const auto& r : rep) {
    std::string u;
    for (char c : r) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(u.find("NAN"), std::string::npos) << r;
    EXPECT_EQ(u.find("INF"), std::string::npos) << r;
  }
}

}  // namespace korvel::reporttest
