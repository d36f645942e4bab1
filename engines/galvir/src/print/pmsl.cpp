/*
 * Prints symmetric matrices as labelled lower triangles and means and standard deviations as rows,
 * and writes the latter in full to their own units. Both printers cut the columns into blocks of 6
 * or 10, depending on the page width, under a heading from blockHeading. Values that are not
 * sample sizes pass through apartField, which gives up decimals before it lets two numbers touch.
 */
#include "print/pmsl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/messages.h"
#include "driver/words.h"
#include "shared/characters.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

using engines::FItem;

// Labels count from 1, and at() throws for an index outside the list. The fixed 8 characters keep
// headings and rows aligned with the 11-wide value fields.
std::string label8(const std::vector<std::string>& labels, int i) {
  const std::string& l = labels.at(static_cast<size_t>(i - 1));
  return engines::characterCount(l) >= 8 ? std::string(engines::firstCharacters(l, 8)) : engines::padToCharacters(l, 8, true);
}

int decimals(const State& st) { return std::clamp(st.numbd.np, 0, 8); }

// Column heading of a block: `lead` blanks, then 3 blanks and the label (or dashes) per column.
void blockHeading(State& st, const std::vector<std::string>& labels, int lead, int first, int last) {
  // Rows begin with a blank and an 8-character label, hence the callers' lead of 9. Six columns
  // end at 9 + 6 * 11 = 75 characters, ten at 119.
  std::string names(static_cast<size_t>(lead), ' '), dashes = names;
  for (int j = first; j <= last; ++j) {
    names += "   " + label8(labels, j);
    dashes += "   --------";
  }
  report(st, names);
  report(st, dashes);
}

}  // namespace

std::string apartField(double v, char form, int width, int d) {
  // Fortran marks an overflow with asterisks, but a value that just fills the field has none and
  // would still run into its left neighbour, so the first place must be blank too.
  auto fits = [](const std::string& s) { return !s.empty() && s[0] == ' ' && s.find('*') == std::string::npos; };
  auto fortran = [&](int decimals) {
    const std::string f = "(" + std::string(1, form) + std::to_string(width) + "." + std::to_string(decimals) + ")";
    const auto l = engines::fwrite(f, {FItem(v)});
    return l.empty() ? std::string() : l.front();
  };
  std::string s = fortran(d);
  if (fits(s)) return s;
  auto right = [width](const std::string& t) {
    return static_cast<int>(t.size()) < width ? std::string(static_cast<size_t>(width) - t.size(), ' ') + t : t;
  };
  if (!std::isfinite(v)) return right(std::isnan(v) ? "NaN" : v > 0.0 ? "Infinity" : "-Infinity");
  // F may drop to 0 decimals, G needs at least 1 digit. For 83416.666667 in F11.5 the first try
  // fills all 11 places; 4 decimals leave the blank.
  for (int fewer = d - 1; fewer >= (form == 'G' ? 1 : 0); --fewer) {
    s = fortran(fewer);
    if (fits(s)) return s;
  }
  char buf[48];
  // Sign, digit, point and an exponent like E+15 take 7 places and the blank one more, so width 11
  // starts with 3 decimals. A negative value with a three-digit exponent needs 2.
  for (int p = std::max(width - 8, 0); p >= 0; --p) {
    std::snprintf(buf, sizeof buf, "%.*E", p, v);
    if (static_cast<int>(std::strlen(buf)) < width) return right(buf);
  }
  return right(buf);  // a field too narrow for any form (never at the widths printed here)
}

void pmsl(State& st, int n, const std::vector<double>& a, const std::vector<float>& r,
          const std::string& title, const std::vector<std::string>& labels, int kind, size_t titleWidth) {
  const int k = kind % 10;
  // the form of one value: F11.d, G11.4 or I11
  char form = 'F';
  int digits = decimals(st);
  switch (k) {
    case kPrintMissingPercent: digits = 2; break;
    case kPrintSampleSizes: form = 'I'; break;
    case kPrintAcovVariances:
    case kPrintAcovCorrelations:
    case kPrintAcovMoments:
      form = kind >= 10 ? 'G' : 'F';
      digits = kind >= 10 ? 4 : 5;
      break;
    default: break;
  }

  if (k == kPrintMissingPercent || k == kPrintSampleSizes) {
    report(st, "");
    report(st, k == kPrintMissingPercent ? " Percentage of Missing Values" : " Effective Sample Sizes");
    report(st, "Univariate (in Diagonal) and Pairwise Bivariate (off Diagonal)");
  }
  const int width = 10 - 4 * st.para.wp;
  for (int first = 1; first <= n; first += width) {
    const int last = std::min(n, first + width - 1);
    if (k == kPrintMatrix) {
      report(st, "");
      report(st, " " + rtrim(title.substr(0, std::min(title.size(), titleWidth))));
    }
    report(st, " ");
    if (k >= kPrintAcovVariances && k <= kPrintAcovMoments) {
      static const char* const what[] = {"Variances and Covariances", "Correlations", "Moments"};
      report(st, "");
      report(st, std::string(" Asymptotic Covariance Matrix of ") + what[k - kPrintAcovVariances]);
      report(st, "");
    }
    blockHeading(st, labels, 9, first, last);
    // Rows above the block's first column have no entries in it. With n = 14 and 6 columns per
    // block, the second block shows columns 7 to 12 for rows 7 to 14.
    for (int i = first; i <= n; ++i) {
      std::string text = " " + label8(labels, i);
      for (int j = first; j <= std::min(i, last); ++j) {
        // Zero-based place in the triangle stored by rows: i = 3, j = 2 gives 3 + 2 - 1 = 4, the
        // fifth value.
        const size_t p = static_cast<size_t>(i * (i - 1) / 2 + j - 1);
        if (form == 'I') text += engines::fwrite("(I11)", {FItem(static_cast<int64_t>(r.at(p)))}).front();
        else text += apartField(a.at(p), form, 11, digits);
      }
      report(st, text);
    }
  }
}

void pmesd(State& st, const std::vector<std::string>& labels, int n, const std::vector<double>& x,
           int printWidth, int meansUnit, int sdUnit, const std::vector<double>* printed, const std::string& of) {
  const std::vector<double>& shown = printed != nullptr ? *printed : x;
  if (st.iregr.ireg != 0) {
    const int width = 10 - 4 * printWidth;
    for (int part = 0; part < 2; ++part) {
      for (int first = 1; first <= n; first += width) {
        const int last = std::min(n, first + width - 1);
        report(st, "");
        report(st, (part == 0 ? " Means" : " Standard Deviations") + of);
        report(st, "");
        blockHeading(st, labels, 9, first, last);
        std::string text(9, ' ');
        for (int j = first; j <= last; ++j)
          text += apartField(shown.at(static_cast<size_t>(part * n + j - 1)), 'F', 11, decimals(st));
        report(st, text);
      }
    }
  }
  const int units[2] = {meansUnit, sdUnit};
  for (int part = 0; part < 2; ++part) {
    // The units get x, not the substitute values, and are written even when ireg suppresses the
    // printing.
    if (units[part] == 0) continue;
    std::vector<FItem> items;
    for (int j = 0; j < n; ++j) items.emplace_back(x.at(static_cast<size_t>(part * n + j)));
    for (const std::string& line : engines::fwrite(kFullDigitsG, items)) st.units.writeLine(units[part], line);
  }
}

}  // namespace galvir
