/*
 * Turns a residual matrix into report records: a summary, a stem-and-leaf display and lists of
 * large values. stemLines sorts a copy of the finite values for the summary and the display, while
 * the unsorted matrix goes on to sltabLines, where the position of a value identifies its two
 * variables. display chooses a line scale from the range and the number of values, then walks the
 * sorted values once. stem takes the layout from the run and writes the records; stemLines and
 * sltabLines work from their arguments alone.
 */
#include "output/stem_leaf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shared/characters.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr double kNoRange = 0.001;     // a smaller range gets no display
constexpr double kSignTolerance = 1.0e-15;
constexpr double kListLimit = 2.575;   // standardized residuals listed beyond +-2.575
constexpr int kMaxLines = 10000;       // more lines than any range of 1000 leaf units needs

// v in the nd + 5 columns of Fw.nd, with fewer decimals or in exponent form when it does not
// fit, and at least lead blanks in front.
std::string valueText(double v, int nd, int lead) { return engines::fieldApart(v, nd + 5, nd, lead); }

void append(std::vector<std::string>& out, const std::vector<std::string>& records) {
  out.insert(out.end(), records.begin(), records.end());
}

std::string label8(const StemLayout& layout, int k) {
  std::string s = k >= 1 && static_cast<size_t>(k) <= layout.labels.size()
                      ? layout.labels[static_cast<size_t>(k - 1)]
                      : std::string();
  return engines::fitCharacters(s, 8);
}

// The leaf unit factor F (in units of B) and the leaf units per line K of the line code G.
void lineScale(int g, bool& tenfold, int& k) {
  static constexpr int kTenfold[10] = {0, 0, 1, 1, 0, 0, 1, 0, 0, 0};
  static constexpr int kUnits[10] = {10, 5, 20, 10, 10, 5, 20, 20, 10, 5};
  // Codes -3 to 6 become table positions 0 to 9; code 2 is position 5, five leaf units per line
  // without the tenfold factor.
  const int i = std::clamp(g, -3, 6) + 3;
  tenfold = kTenfold[i] != 0;
  k = kUnits[i];
}

// The display lines of the sorted values v.
std::vector<std::string> display(std::span<const double> v, int width) {
  std::vector<std::string> out;
  const size_t n = v.size();
  const double lo = v.front(), hi = v.back();
  const double range = hi - lo + 5.0e-38;
  // Adding 10 keeps the sum positive for the ranges stemLines lets through, so trunc rounds down.
  // B then brings the range to between 10 and 100 leaf units: range 4.5 gives a = 10, b = 10 and
  // 45 units.
  const int a = static_cast<int>(std::trunc(std::log10(range) + 10.0));
  const double b = std::pow(10.0, 11 - a);
  // Integer division: 2 for up to 25 values, 1 for up to 100, 0 beyond, so that more values raise
  // the line code.
  const int lines = 150 / (static_cast<int>(n) + 50);
  const int e = static_cast<int>(std::clamp(std::trunc(0.04 * b * range), 0.0, 2.0));
  bool tenfold = false;
  int k = 10;
  // Range 4.5 with 30 values: e = trunc(1.8) = 1, lines = 1, code 2, hence K = 5 and about nine
  // lines.
  lineScale(3 * e - lines, tenfold, k);
  const double f = tenfold ? 10.0 * b : b;

  // the line's value P is kept in tenths (pt = 10 P), so that it advances exactly
  bool negative = lo < -kSignTolerance;
  int sigma = negative ? 1 : 2;
  // The start lies at or before the line of the smallest value. With lo = -2.3, f = 10 and k = 5
  // it is 5 (1 - 4 - 2) = -25; that line stays empty and is skipped, and -23 falls on line -20.
  int64_t pt = int64_t{k} * (sigma + static_cast<int64_t>(std::trunc(f * lo / k)) - 2);
  size_t next = 0;
  bool started = false;
  // At least 4 positions, so that one leaf remains beside the three-character overflow mark.
  const int l = std::max(width, 4);
  for (int line = 0; next < n && line < kMaxLines; ++line, pt += k) {
    if (negative && pt >= 1) {
      negative = false;
      sigma = 2;
      pt -= k;
    }
    const int64_t s = pt / 10;
    std::string leaves;
    int count = 0;
    while (next < n) {
      const double x = f * v[next];
      // On the negative side P is the end of the line nearest zero, so the line takes x below P +
      // 0.5. On the positive side P is the start, and with K = 5 the line takes x below P + 4.5.
      if (!(x - static_cast<double>(pt) < 0.5 + (sigma - 1) * (k - 1))) break;
      // The leaf is the rounded distance from the stem: -23 on stem -2 gives 3. With K = 20 the
      // distance can pass 9, and its last digit is shown.
      const int leaf = static_cast<int>(std::trunc(std::fabs(x - 10.0 * static_cast<double>(s)) + 0.5));
      if (count < l) leaves += static_cast<char>('0' + leaf % 10);
      ++count;
      ++next;
    }
    if (count > l) {
      // With 75 positions and 80 values, 72 leaves stay and "+ 8" counts the rest.
      leaves.resize(static_cast<size_t>(l - 3));
      leaves += engines::fwrite("(A,I2)", {std::string("+"), int64_t{count - (l - 3)}}).front();
    }
    // Empty lines before the first value are dropped, later ones are kept because they show gaps
    // in the distribution.
    if (count > 0) started = true;
    if (!started) continue;
    const int64_t m = (s < 0 ? -s : s) % 100;
    std::string rec = " ";
    rec += negative ? '-' : ' ';
    rec += m / 10 == 0 ? ' ' : static_cast<char>('0' + m / 10);
    rec += static_cast<char>('0' + m % 10);
    rec += '|';
    out.push_back(rec + leaves);
  }
  return out;
}

}  // namespace

void ssort(std::span<double> v) {
  // Ten values give m = 16, then 15, and the gaps 7, 3, 1. The final gap of 1 is an insertion
  // sort, which settles the order; an empty span has no gap at all.
  const int64_t n = static_cast<int64_t>(v.size());
  int64_t m = 1;
  while (m <= n) m *= 2;
  m -= 1;
  for (m /= 2; m > 0; m /= 2)
    for (int64_t i = 1; i <= n - m; ++i)
      for (int64_t j = i; j >= 1 && v[static_cast<size_t>(j + m - 1)] < v[static_cast<size_t>(j - 1)]; j -= m)
        std::swap(v[static_cast<size_t>(j + m - 1)], v[static_cast<size_t>(j - 1)]);
}

std::vector<std::string> sltabLines(std::span<const double> x, double limit,
                                    std::string_view label, const StemLayout& layout) {
  std::vector<std::string> out;
  std::string name(label);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (int i = 1;; ++i) {
    // Stops at the first row that would begin past the end: with six values row 4 would start at
    // element 7.
    if (static_cast<size_t>(engines::idx(i, 1)) > x.size()) break;
    for (int j = 1; j <= i; ++j) {
      const size_t at = static_cast<size_t>(engines::idx(i, j) - 1);
      if (at >= x.size()) break;
      const double v = x[at];
      if (!std::isfinite(v)) continue;
      if (limit < 0.0 ? !(v <= limit) : !(v >= limit)) continue;
      if (out.empty())
        out.push_back(" Largest " + std::string(limit < 0.0 ? "Negative " : "Positive ") + name);
      // the value stays apart from the label before it
      out.push_back(" Residual for " + label8(layout, i) + " and " + label8(layout, j) +
                    valueText(v, layout.nd, 1));
    }
  }
  return out;
}

std::vector<std::string> stemLines(std::span<const double> x, std::string_view label,
                                   const StemLayout& layout) {
  std::vector<std::string> out;
  std::vector<double> v;
  v.reserve(x.size());
  for (double value : x)
    if (std::isfinite(value)) v.push_back(value);
  if (v.empty()) return out;
  ssort(v);
  const size_t n = v.size();
  const double range = v.back() - v.front();
  // Written as a negation so that NaN also fails; the second test catches a difference of finite
  // values that overflows.
  if (!(range > kNoRange) || !std::isfinite(range)) return out;

  const std::string name(label);
  // One-based middle ranks: n = 5 gives 3 and 3, n = 4 gives 2 and 3, whose values are averaged.
  const size_t r = static_cast<size_t>(0.5 * static_cast<double>(n) + 0.75);
  const size_t u = static_cast<size_t>(0.5 * static_cast<double>(n) + 1.0);
  const double median = (v[r - 1] + v[std::min(u, n) - 1]) * 0.5;
  out.push_back("");
  out.push_back(" Summary Statistics for " + name);
  out.push_back("");
  out.push_back(" Smallest " + name + " = " + valueText(v.front(), layout.nd, 0));
  out.push_back("   Median " + name + " = " + valueText(median, layout.nd, 0));
  out.push_back("  Largest " + name + " = " + valueText(v.back(), layout.nd, 0));
  out.push_back("");
  out.push_back(" Stemleaf Plot");
  out.push_back("");
  append(out, display(v, layout.width));

  if (!name.empty() && name.front() != 'F') {
    append(out, sltabLines(x, -kListLimit, name, layout));
    append(out, sltabLines(x, kListLimit, name, layout));
  }
  return out;
}

StemLayout stemLayout(const State& st) {
  StemLayout layout;
  layout.nd = printDecimals(st);
  layout.width = st.form.w(7) == 0 ? 127 : 75;
  const LabelList labels = LabelList::ofGroup(st);
  const int p = std::max(0, int{st.dim.slot(slot::IPPQ)});
  for (int k = 1; k <= p; ++k) layout.labels.push_back(labels[k]);
  return layout;
}

void stem(State& st, std::span<const double> x, std::string_view label) {
  for (const auto& rec : stemLines(x, label, stemLayout(st))) reportLine(st, rec);
}

}  // namespace korvel
