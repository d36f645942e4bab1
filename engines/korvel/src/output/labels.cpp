/*
 * Finds the 8-character label of a parameter by counting elements matrix by matrix, group by
 * group, until a number or position matches. The State overload copies the pattern out of the work
 * array and passes it to the overload that does the walk, which names its hit through
 * elementLabel.
 */
#include "output/labels.h"

#include <algorithm>
#include <array>
#include <vector>

#include "state.h"

namespace korvel {

namespace {

// Indexed by matrix number minus 1, so the order must follow the mat numbering; the last entry,
// PA, serves the additional parameters.
constexpr std::array<const char*, 13> kNames = {"LY", "LX", "BE", "GA", "PH", "PS", "TE",
                                                "TD", "TY", "TX", "AL", "KA", "PA"};
constexpr size_t kWidth = 8;

// The label of element (row, col) of the named matrix (col 0 for a vector), right-justified
// in 8 characters. A label that does not fit loses the blank after the name, then its
// last characters.
std::string format(std::string_view name, int row, int col, bool vector) {
  const std::string digits =
      vector ? std::to_string(row) : std::to_string(row) + "," + std::to_string(col);
  std::string text = std::string(name) + " " + digits;
  // "LY 100,12" has 9 characters and becomes "LY100,12".
  if (text.size() > kWidth) text = std::string(name) + digits;
  if (text.size() > kWidth) text.resize(kWidth);
  return std::string(kWidth - text.size(), ' ') + text;
}

}  // namespace

std::string parl(const Dim& dim, const Means& means, int nap, std::span<const int32_t> pattern,
                 int k, int ny, int& matrix, int& row, int& col, int mode) {
  matrix = row = col = 0;
  const int ng = std::max(1, static_cast<int>(dim.slot(slot::NG)));
  const int64_t npar = dim.slot(slot::NPAR);
  int64_t position = 0;
  const auto matches = [&](int64_t p) {
    if (mode != 1) return p == k;
    return p >= 1 && p <= static_cast<int64_t>(pattern.size()) &&
           pattern[static_cast<size_t>(p - 1)] == k;
  };
  const auto found = [&](int m, int r, int c) {
    matrix = m;
    row = r;
    col = c;
    return elementLabel(m, r, c, ny);
  };

  for (int g = 1; g <= ng; ++g) {
    // Each group starts at its own multiple of npar, whatever its matrices add up to: with npar
    // 50, group 2 begins at position 51.
    position = (g - 1) * npar;
    for (int m = mat::LY; m <= mat::TD; ++m) {
      const int rows = dim.desc(m, 1);
      const int cols = dim.desc(m, 2);
      for (int r = 1; r <= rows; ++r) {
        // A symmetric matrix counts its lower triangle alone, so row 3 gives three positions.
        const int last = cols == 0 ? r : cols;
        for (int c = 1; c <= last; ++c)
          if (matches(++position)) return found(m, r, c);
      }
    }
    for (int m = mat::TY; m <= mat::KA; ++m) {
      // TY lies between the offsets in words 2 and 3, KA between those in 5 and 6.
      const int w = 2 + (m - mat::TY);
      const int length = std::max(0, static_cast<int>(means.w(w + 1) - means.w(w)));
      for (int r = 1; r <= length; ++r)
        if (matches(++position)) return found(m, r, 0);
    }
  }
  position = static_cast<int64_t>(ng) * npar;
  for (int r = 1; r <= nap; ++r)
    if (matches(++position)) return found(13, r, 0);
  matrix = row = col = 0;
  return std::string(kWidth - 2, ' ') + "EE";
}

std::string elementLabel(int matrix, int row, int col, int ny) {
  if (matrix < 1 || matrix > static_cast<int>(kNames.size())) return std::string(kWidth - 2, ' ') + "EE";
  // With ny 4, element (6,5) reads "TD 2,1" and (6,3) reads "TH 2,3"; the row and column parl
  // returns stay unshifted.
  if (matrix == mat::TE && row > ny) {
    if (col > ny) return format("TD", row - ny, col - ny, false);
    return format("TH", row - ny, col, false);
  }
  return format(kNames[static_cast<size_t>(matrix - 1)], row, col, matrix >= mat::TY);
}

std::string parl(const State& st, int k, int ny, int& matrix, int& row, int& col, int mode) {
  const int64_t count = static_cast<int64_t>(st.dim.slot(slot::NPRG)) + st.constr.w(4);
  const int64_t ilo = st.dim.slot(slot::ILO);
  std::vector<int32_t> pattern;
  // ilo counts 8-byte words and the pattern 4-byte integers, so the bounds are compared in bytes.
  // If the test fails the pattern stays empty: mode 1 then yields "EE", while mode 0 still works.
  if (ilo >= 1 && count > 0 && st.work.allocated() &&
      (ilo - 1) * 8 + count * 4 <= st.work.size() * 8) {
    pattern.resize(static_cast<size_t>(count));
    for (int64_t p = 1; p <= count; ++p)
      pattern[static_cast<size_t>(p - 1)] = st.work.getInt(ilo, p);
  }
  return parl(st.dim, st.means, st.constr.w(4), pattern, k, ny, matrix, row, col, mode);
}

}  // namespace korvel
