/*
 * Lays out equations, threshold lists and error variances as report text, with standard errors
 * and, for equations, t values beneath the coefficients. `lprt` places the items one by one
 * through `pck`, which formats numbers with `packedNumber` and refuses a piece that would pass the
 * line width. The three rows are built together and share one column counter, so a refused item
 * makes `lprt` print what stands before it and place it again on a fresh line.
 */
#include "print/equations.h"

#include <algorithm>
#include <cmath>

#include "driver/messages.h"
#include "shared/characters.h"
#include "shared/cp437.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

constexpr double kNoError = 1.0e-16;  // standard errors at or below: none printed

std::string justl(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Columns count from 1; the line grows with blanks when the piece ends past it.
void put(std::string& line, int column, std::string_view piece) {
  const size_t from = static_cast<size_t>(column - 1);
  if (line.size() < from + piece.size()) line.resize(from + piece.size(), ' ');
  line.replace(from, piece.size(), piece);
}

// The three lines of an equation and their counters.
struct Lines {
  std::string coef, se, t;
  int counter = 12;
  bool errors = false;  // a standard error was placed
  void clear() {
    coef.assign(120, ' ');
    se.assign(120, ' ');
    t.assign(120, ' ');
    errors = false;
  }
};

void emit(State& st, const std::string& line, int last) {
  std::string text = line.substr(0, static_cast<size_t>(std::clamp(last, 0, static_cast<int>(line.size()))));
  // On an all-blank line the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  report(st, " " + text);
}

}  // namespace

int lineWidth(const State& st) { return st.para.wp == 0 ? 120 : 79; }

// A value between 0 and 1 gets extra decimals for the zeros after its point: 0.05 with ndec 3 has
// log10 -1.3, cut to -1, so d is 4 and the result 0.0500. A negative ndec turns off this widening
// and the short form for zero. Past 8 decimals the exponent form takes over.
std::string packedNumber(double x, int ndec) {
  using engines::FItem;
  if (std::fabs(x) <= 1.0e-8 && ndec >= 1) return "0.0";
  int d = std::abs(ndec);
  bool lead = false;
  if (ndec >= 0 && x > 0.0 && x < 1.0) {
    if (x > 1.0e-8) d -= static_cast<int>(std::log10(x));
    lead = true;
  }
  std::string piece;
  if (d <= 8) {
    const std::string format = "(F20." + std::to_string(d) + ")";
    piece = justl(engines::fwrite(format, {FItem(x)}).front());
    if (lead) piece = "0" + piece;
  } else {
    piece = justl(engines::fwrite("(E13.8)", {FItem(x)}).front());
  }
  if (!piece.empty() && piece.back() == '.') piece.pop_back();
  if (lead && piece.rfind("01.", 0) == 0) piece.erase(0, 1);  // a value below 1 rounded up to 1
  else if (piece.rfind("00", 0) == 0) piece.erase(0, 1);
  return piece;
}

// A positive k places at most k characters of text, with 8 also trimming its blanks; k of 0 places
// the number x. Returns 1 when the piece would pass the width, leaving line and counter as they
// were.
int pck(std::string& line, int& counter, std::string_view text, double x, int ndec, int k, int width) {
  std::string piece;
  if (k > 0) {
    piece = std::string(text.substr(0, std::min(text.size(), static_cast<size_t>(k))));
    if (k == 8) piece = justl(piece);
  } else {
    piece = packedNumber(x, ndec);
  }
  const int next = counter + static_cast<int>(piece.size());
  if (next - 1 > width) return 1;
  put(line, counter, piece);
  counter = next;
  return 0;
}

void lprt(State& st, double intercept, std::span<const double> values, std::span<const double> stderrs, double r2,
          std::string_view dep, const std::vector<std::string>& names, int n, std::span<const int> index, int form,
          int ndec, int slopeDigits) {
  // decimals that give a slope x at least slopeDigits significant digits (packedNumber adds
  // the leading zeros of a value below 1 itself)
  auto slopeDecimals = [&](double x) {
    if (slopeDigits <= 0 || x <= 1.0e-8 || ndec < 0) return ndec;
    if (x < 1.0) return std::max(ndec, slopeDigits);
    // 12.3 has log10 1.09, so 4 digits ask for 4 - 1 - 1 = 2 decimals, 12.30, unless ndec is
    // larger.
    return std::max(ndec, slopeDigits - 1 - static_cast<int>(std::floor(std::log10(x))));
  };
  const int width = lineWidth(st);
  Lines l;
  l.clear();
  if (form == 0) {
    put(l.coef, 1, n < 0 ? "Thresholds: 0.0" : "Thresholds: 0.0 1.0");
    l.counter = n < 0 ? 16 : 21;
    if (n < 1) {
      emit(st, l.coef, l.counter - 1);
      report(st, "");
      return;
    }
  } else if (form == 1) {
    const std::string d = engines::fitCharacters(dep, 8);
    put(l.coef, 1, d + " = ");
    l.counter = 12;
  } else {
    put(l.coef, 1, "Error Variance =");
    l.counter = 18;
  }
  const int start0 = l.counter;
  bool continued = false;
  auto flush = [&](int last) {
    emit(st, l.coef, last);
    if (l.errors) {
      // When the error is the widest row, its closing parenthesis stands in the column at the
      // counter, one past `last`.
      emit(st, l.se, last + 1);
      if (form == 1) emit(st, l.t, last);
    }
  };
  // Items: form 2 its value; form 0 the n thresholds; form 1 the intercept (item 0 when
  // non-zero), the n terms and the closing term.
  const int first = form == 1 && intercept != 0.0 ? 0 : 1;
  const int last = form == 2 ? 1 : form == 0 ? n : n + 1;
  for (int i = first; i <= last;) {
    const int start = l.counter - 1;
    bool fits = true;
    auto add = [&](std::string& line, int& counter, std::string_view text, double x, int k, int decimals = -99) {
      if (fits && pck(line, counter, text, x, decimals == -99 ? ndec : decimals, k, width) != 0) fits = false;
    };
    const bool atStart = l.counter <= start0 && !continued;
    double v = 0.0, se = 0.0;
    int column = l.counter;
    if (form == 2) {
      add(l.coef, l.counter, "", r2, 0);
    } else if (form == 0) {
      v = values[static_cast<size_t>(i - 1)];
      se = stderrs[static_cast<size_t>(i - 1)];
      if (!atStart) add(l.coef, l.counter, "   ", 0.0, 3);
      if (v < 0.0) add(l.coef, l.counter, "-", 0.0, 1);
      column = l.counter;
      add(l.coef, l.counter, "", std::fabs(v), 0);
    } else if (i == 0) {
      if (intercept < 0.0) add(l.coef, l.counter, "-", 0.0, 1);
      add(l.coef, l.counter, "", std::fabs(intercept), 0);
    } else if (i == n + 1) {
      const std::string closing =
          " + Error, R" + engines::cp437Utf8(static_cast<unsigned char>(st.chrset.codes[2])) + " = ";
      add(l.coef, l.counter, closing, 0.0, static_cast<int>(closing.size()));
      add(l.coef, l.counter, "", r2, 0);
    } else {
      v = values[static_cast<size_t>(i - 1)];
      se = stderrs[static_cast<size_t>(i - 1)];
      const bool plain = atStart && first == 1;
      if (v < 0.0) add(l.coef, l.counter, " - ", 0.0, 3);
      else if (!plain) add(l.coef, l.counter, " + ", 0.0, 3);
      column = l.counter;
      add(l.coef, l.counter, "", std::fabs(v), 0, slopeDecimals(std::fabs(v)));
      add(l.coef, l.counter, "*", 0.0, 1);
      // The index holds name numbers counted from 1; without an entry the term's own position
      // serves, and a number past the names prints no name.
      const int j = static_cast<size_t>(i - 1) < index.size() ? index[static_cast<size_t>(i - 1)] : i;
      add(l.coef, l.counter, static_cast<size_t>(j - 1) < names.size() ? names[static_cast<size_t>(j - 1)] : "", 0.0,
          8);
    }
    const bool term = form == 0 || (form == 1 && i >= 1 && i <= n);
    if (fits && term && se > kNoError) {
      int sc = column, tc = column;
      // The parenthesis, like the minus of the t value, takes the column before the digits, so the
      // digits of the three rows start in one column.
      put(l.se, column - 1, "(");
      add(l.se, sc, "", se, 0);
      if (fits) put(l.se, sc, ")");
      if (form == 1) {
        if (v < 0.0) put(l.t, column - 1, "-");
        add(l.t, tc, "", std::fabs(v) / se, 0);
      }
      if (fits) {
        l.errors = true;
        // The next item starts past the widest of the three rows, so a long error cannot run into
        // its neighbour.
        l.counter = std::max({l.counter, sc, tc});
      }
    }
    // Flushing to `start` cuts off the pieces already placed for this item, and leaving i
    // unchanged places it again from column 12.
    if (!fits) {
      // the item starts a continuation line
      flush(start);
      report(st, "");
      l.clear();
      l.counter = 12;
      continued = true;
      // A fresh line begins with start at 11, so a refusal there ends the loop instead of
      // repeating it without end.
      if (start < 12) return;  // an item wider than a whole line
      continue;
    }
    ++i;
  }
  if (l.counter > 12 || form != 1) flush(l.counter - 1);
  report(st, "");
}

}  // namespace galvir
