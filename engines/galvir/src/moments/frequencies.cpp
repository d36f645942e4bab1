/*
 * Lays out one flat store of frequency and sum cells for all variable pairs, adds weighted cases
 * to it and prints the ordinal distributions from it. A negative kind -K marks an ordinal variable
 * with K categories; the other kinds are treated as continuous. layoutCells must run first,
 * because pairBlock finds each block through the start table it builds. tab then adds a case to
 * one block, and after the pass unitab reads the diagonal blocks while ordtab reads those of
 * distinct ordinal pairs. Variables, pairs and categories are numbered from 1, so indexing
 * subtracts 1 throughout.
 */
#include "moments/frequencies.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string_view>

#include "driver/messages.h"
#include "shared/cp437.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace galvir {

namespace {

using engines::FItem;

// A text cut or blank-padded on the right to n characters (Fortran A output of a field).
std::string fixed(std::string_view s, size_t n) {
  std::string t(s.substr(0, std::min(s.size(), n)));
  t.resize(n, ' ');
  return t;
}

// A variable without a stored name gives eight blanks, so the columns of the printed tables stay
// aligned.
std::string name8(const MomentWork& mw, int v) {
  const size_t i = static_cast<size_t>(v - 1);
  return fixed(i < mw.names.size() ? mw.names[i] : std::string(), 8);
}

std::string label4(const std::vector<std::vector<std::string>>& labels, int v, int k) {
  const size_t i = static_cast<size_t>(v - 1), c = static_cast<size_t>(k - 1);
  if (i < labels.size() && c < labels[i].size()) return fixed(labels[i][c], 4);
  return std::string(4, ' ');
}

// For an all-blank text find_last_not_of returns npos, which wraps to 0 after the + 1, so the
// whole text is erased.
std::string rtrimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The sum is formed in double and rounded to single precision at every addition, so cell values
// can depend on the order of the cases.
void add(float& cell, double amount) { cell = static_cast<float>(cell + amount); }

}  // namespace

int category(double x, int k) {
  if (!(x >= 1.0) || x >= static_cast<double>(k) + 1.0) return 0;
  return static_cast<int>(x);
}

// The products come out positive because ordinal kinds are negative: kinds -3 and -4 need 12
// cells, while -3 with a continuous variable needs 9, three sums per category. These sizes must
// match the indexing in tab.
int cellBlockSize(int kindI, int kindJ, bool diagonal) {
  const bool ordI = kindI < 0, ordJ = kindJ < 0;
  if (diagonal) return ordI ? -kindI : 15;
  if (ordI && ordJ) return kindI * kindJ;
  if (ordI) return -3 * kindI;
  if (ordJ) return -3 * kindJ;
  return 5;
}

// Numbers the pairs by rows of the lower triangle, so pair (i, j) with j <= i is i(i-1)/2 + j.
// Kinds {-3, 0} give starts 1, 4, 13 and the end mark 28, hence 27 cells. Calling it again clears
// the accumulated cells.
void layoutCells(MomentWork& mw) {
  mw.nvar = static_cast<int>(mw.kind.size());
  mw.npair = mw.nvar * (mw.nvar + 1) / 2;
  mw.start.assign(static_cast<size_t>(mw.npair) + 1, 1);
  int next = 1;
  size_t p = 0;
  for (int i = 1; i <= mw.nvar; ++i)
    for (int j = 1; j <= i; ++j, ++p) {
      mw.start[p] = next;
      next += cellBlockSize(mw.kind[static_cast<size_t>(i - 1)], mw.kind[static_cast<size_t>(j - 1)], i == j);
    }
  // The extra entry closes the last block, so pairBlock can take every length as the difference of
  // two starts.
  mw.start[p] = next;
  mw.cells.assign(static_cast<size_t>(next - 1), 0.0f);
}

// The span points into mw.cells and becomes invalid when layoutCells assigns the store again. The
// at() calls throw for a pair number outside the table.
std::span<float> pairBlock(MomentWork& mw, int p) {
  const int a = mw.start.at(static_cast<size_t>(p - 1)), b = mw.start.at(static_cast<size_t>(p));
  return std::span<float>(mw.cells).subspan(static_cast<size_t>(a - 1), static_cast<size_t>(b - a));
}

std::span<const float> pairBlock(const MomentWork& mw, int p) {
  const int a = mw.start.at(static_cast<size_t>(p - 1)), b = mw.start.at(static_cast<size_t>(p));
  return std::span<const float>(mw.cells).subspan(static_cast<size_t>(a - 1), static_cast<size_t>(b - a));
}

// Adds one case with weight w to the block of one pair; pair == 0 means the diagonal block. An
// ordinal value outside its categories leaves the block unchanged. crossprod is handed on only
// when both variables are continuous.
void tab(std::span<float> block, double xi, double xj, int kindI, int kindJ, double& crossprod, double w, int pair) {
  const bool ordI = kindI < 0, ordJ = kindJ < 0;
  if (ordI && ordJ) {
    const int kj = category(xj, -kindJ);
    if (kj == 0) return;
    size_t cell = static_cast<size_t>(kj - 1);
    if (pair != 0) {
      const int ki = category(xi, -kindI);
      if (ki == 0) return;
      // Rows belong to the first variable: with 4 categories for the second, ki = 2 and kj = 3
      // give index 4 + 2 = 6. On the diagonal this step is left out, so xj alone selects the cell.
      cell += static_cast<size_t>((ki - 1) * -kindJ);
    }
    if (cell < block.size()) add(block[cell], w);
    return;
  }
  if (ordI || ordJ) {
    const int k = ordI ? category(xi, -kindI) : category(xj, -kindJ);
    const double x = ordI ? xj : xi;
    const size_t at = static_cast<size_t>(3 * (k - 1));
    if (k == 0 || at + 2 >= block.size()) return;
    // Each category keeps the weighted sum, the weighted sum of squares and the weight of the
    // continuous variable, in that order.
    add(block[at], w * x);
    add(block[at + 1], w * x * x);
    add(block[at + 2], w);
    return;
  }
  assert(block.size() >= (pair != 0 ? 5u : 15u));
  if (pair != 0) tabContinuousPair(block.data(), xi, xj, crossprod, w);
  else tabContinuous(block.data(), xi, crossprod, w);
}

// Prints bar charts when printflag is positive, then looks for ordinal variables with a single
// category. Such a variable becomes the constant if its label reads as 1; otherwise it is fatal
// for matrix types 3, 5 and 6. fatal is only ever set to 1 here, so the caller must initialise it.
void unitab(State& st, const MomentWork& mw, int maxcat, int printflag, int matrixtype,
            const std::vector<std::vector<std::string>>& labels, const std::vector<int>& skip, int& fatal) {
  if (maxcat < 1) return;
  const int nvar = mw.nvar;
  auto skipped = [&](int v) { return static_cast<size_t>(v - 1) < skip.size() && skip[static_cast<size_t>(v - 1)] == 1; };
  if (printflag > 0) {
    static const auto row = engines::FortranFormat::compile("(3X,A4,A,F12.1,4X,A)");
    const auto bar = static_cast<unsigned char>(st.chrset.codes[0]);
    report(st, "");
    report(st, " Univariate Distributions for Ordinal Variables ");
    for (int v = 1; v <= nvar; ++v) {
      const int kind = mw.kind[static_cast<size_t>(v - 1)];
      if (kind >= -1 || skipped(v)) continue;
      const int k = -kind;
      const auto freq = pairBlock(mw, v * (v + 1) / 2).first(static_cast<size_t>(k));
      float total = 0.0f, largest = 0.0f;
      for (float f : freq) {
        total += f;
        largest = std::max(largest, f);
      }
      // Bars are shortened only when the largest frequency exceeds 47: with a largest of 94 the
      // scale is 0.5, and a frequency of 30 draws 15 marks.
      const float scale = largest >= 47.0f ? 47.0f / largest : 1.0f;
      const float share = total != 0.0f ? 1.0f / total : 0.0f;
      report(st, "");
      report(st, " " + name8(mw, v) + " Frequency Percentage Bar Chart");
      for (int c = 1; c <= k; ++c) {
        const float f = freq[static_cast<size_t>(c - 1)];
        const long long n = std::llround(static_cast<double>(f));
        const long long len = std::clamp<long long>(std::llround(static_cast<double>(scale * f)), 0, 60);
        const float pct = f * 100.0f * share;
        for (const std::string& l : row.write({FItem(label4(labels, v, c)), FItem(engines::countApart(n, 8)),
                                              FItem(static_cast<double>(pct)),
                                              FItem(engines::cp437Bar(bar, static_cast<size_t>(len)))}))
          report(st, rtrimmed(l));
      }
    }
  }
  // Type 7 leaves before the constant search, so st.lconst.index keeps its earlier value.
  if (matrixtype == 7) return;
  static const auto number = engines::FortranFormat::compile("(F4.0)");
  for (int v = 1; v <= nvar; ++v) {
    if (mw.kind[static_cast<size_t>(v - 1)] != -1) continue;
    const std::string lab = label4(labels, v, 1);
    try {
      // Supplies the label as a single record and then reports the end of input, so the format
      // reader cannot ask for more.
      auto next = [&, done = false](std::string& rec) mutable {
        if (done) return false;
        rec = lab;
        done = true;
        return true;
      };
      const auto items = number.read(next, {'d'});
      // If several single-category variables are labelled 1, the last one wins. The index is not
      // reset when none matches.
      if (!items.empty() && std::get<double>(items[0]) == 1.0) st.lconst.index = v;
    } catch (const std::exception&) {
      // a label that is not a number marks no constant
    }
    if (matrixtype == 4 && v == nvar) continue;  // the constant of the augmented moments
    const bool correlation = matrixtype == 3 || matrixtype == 5 || matrixtype == 6;
    if (st.lconst.index == v || !correlation) {
      if (st.lconst.index == v || matrixtype == 1 || matrixtype == 2 || matrixtype == 4 || matrixtype == 7) {
        report(st, "");
        report(st, " W_A_R_N_I_N_G: " + name8(mw, v) + " has only one value. Error code 219.");
      }
      continue;
    }
    report(st, "");
    report(st, "");
    report(st, " F_A_T_A_L  E_R_R_O_R: " + name8(mw, v) + " HAS ONLY ONE VALUE. PROBLEM NOT COMPLETED.");
    report(st, std::string(23, ' ') + errorCode(304));
    // The loop goes on after an error, so every offending variable is reported in one run.
    fatal = 1;
  }
}

// Prints each pair of distinct ordinal variables twice, as frequencies and then as percentages of
// ncases, not of row totals. The lower-numbered variable supplies the rows, and as many later
// variables as fit share one table.
void ordtab(State& st, const MomentWork& mw, double ncases, int narrow,
            const std::vector<std::vector<std::string>>& labels) {
  const int nvar = mw.nvar;
  auto kindOf = [&](int v) { return mw.kind[static_cast<size_t>(v - 1)]; };
  // Largest cell over the pairs of distinct ordinal variables.
  float largest = 0.0f;
  for (int i = 2; i <= nvar; ++i)
    for (int j = 1; j < i; ++j)
      if (kindOf(i) < 0 && kindOf(j) < 0)
        for (float c : pairBlock(mw, i * (i - 1) / 2 + j)) largest = std::max(largest, c);
  const int lineWidth = narrow != 0 ? 72 : 120;

  for (int pass = 1; pass <= 2; ++pass) {
    report(st, "");
    report(st, std::string(" Bivariate Distributions for Ordinal Variables ") +
                   (pass == 1 ? "(Frequencies)" : "(Percentages)"));
    // The width holds the digits of the largest cell plus a separating blank, and is at least 5:
    // 12345 gives log10 + 2 = 6.09, cut to 6. The test for zero keeps log10 away from an empty
    // table.
    const int w = pass == 1 ? static_cast<int>(std::max(largest > 0.0f ? std::log10(largest) + 2.0 : 0.0, 5.0)) : 5;
    const auto cellFormat = engines::FortranFormat::compile(pass == 1 ? "(I" + std::to_string(w) + ")" : "(F5.1)");
    auto cellText = [&](float c) {
      const std::vector<FItem> item = pass == 1 ? std::vector<FItem>{FItem(int64_t{std::llround(static_cast<double>(c))})}
                                                : std::vector<FItem>{FItem(static_cast<double>(c) * 100.0 / ncases)};
      return cellFormat.write(item).at(0);
    };

    for (int r = 1; r <= nvar; ++r) {
      if (kindOf(r) >= 0) continue;
      const int kr = -kindOf(r);
      std::vector<int> cols;
      for (int c = r + 1; c <= nvar; ++c)
        if (kindOf(c) < 0) cols.push_back(c);
      size_t next = 0;
      while (next < cols.size()) {
        // Column variables of this printed table.
        std::vector<int> table;
        // Column 9 follows the row heading, which is a blank with an eight-character name, or a
        // blank, a four-character label and four blanks.
        int pos = 9;
        while (next < cols.size()) {
          const int span = -kindOf(cols[next]) * w;
          // A table takes its first variable even if it is too wide, otherwise the loop would
          // never advance. With width 5, line width 72 and five categories each, pos goes 9, 35,
          // 61; a third block would reach 86 and starts a new table.
          if (!table.empty() && pos + span > lineWidth) break;
          table.push_back(cols[next++]);
          pos += span + 1;
        }
        // Heading: names centred over their blocks, dashes, labels, dashes.
        std::string names(static_cast<size_t>(pos) + 16, ' '), dashes = names;
        int first = 9;
        for (int c : table) {
          const int span = -kindOf(c) * w;
          std::string nm = name8(mw, c);
          int len = 0;
          engines::justl(nm, 8, len);
          const int at = first + (span - len) / 2;
          for (int q = 0; q < len; ++q) names[static_cast<size_t>(std::max(at + q, 0))] = nm[static_cast<size_t>(q)];
          for (int q = first + 2; q < first + span; ++q) dashes[static_cast<size_t>(q)] = '-';
          first += span + 1;
        }
        std::string labelLine = " " + name8(mw, r);
        for (size_t b = 0; b < table.size(); ++b) {
          if (b > 0) labelLine += ' ';
          for (int k = 1; k <= -kindOf(table[b]); ++k) {
            const std::string lab = rtrimmed(label4(labels, table[b], k));
            labelLine += std::string(static_cast<size_t>(w) - std::min(lab.size(), static_cast<size_t>(w)), ' ') + lab;
          }
        }
        report(st, "");
        report(st, rtrimmed(names));
        report(st, rtrimmed(dashes));
        report(st, labelLine);
        report(st, rtrimmed(dashes));
        for (int kr1 = 1; kr1 <= kr; ++kr1) {
          std::string line = " " + label4(labels, r, kr1) + "    ";
          for (size_t b = 0; b < table.size(); ++b) {
            if (b > 0) line += ' ';
            const int c = table[b], kc = -kindOf(c);
            // The block is stored with the column variable c as its rows, so the printed table is
            // its transpose. With kr = 3, column category 2 and row category 1 read index 3.
            const auto block = pairBlock(mw, c * (c - 1) / 2 + r);  // (c, r): cell (kc-1)Kr + kr
            for (int kc1 = 1; kc1 <= kc; ++kc1) line += cellText(block[static_cast<size_t>((kc1 - 1) * kr + kr1 - 1)]);
          }
          report(st, line);
        }
      }
    }
  }
}

// Expects the table row by row, with room for nr row totals and nc column totals. Summing in long
// double rounds each total to single precision only once, and an empty row or column gives 0.
void margs(int nr, int nc, std::span<const float> table, std::span<float> rowTotals, std::span<float> colTotals) {
  for (int i = 0; i < nr; ++i) {
    long double s = 0.0L;
    for (int j = 0; j < nc; ++j) s += table[static_cast<size_t>(i * nc + j)];
    rowTotals[static_cast<size_t>(i)] = static_cast<float>(s);
  }
  for (int j = 0; j < nc; ++j) {
    long double s = 0.0L;
    for (int i = 0; i < nr; ++i) s += table[static_cast<size_t>(i * nc + j)];
    colTotals[static_cast<size_t>(j)] = static_cast<float>(s);
  }
}

}  // namespace galvir
