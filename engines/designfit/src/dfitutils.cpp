// Utilities of DesignFit.
#include "dfitutils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "shared/characters.h"
#include "shared/cpu_time.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace designfit {

// Lays out the text of the reports and exports: strings are trimmed or fitted to a width, built
// into headings, boxes, matrices or delimited rows, and written line by line to a numbered unit.
// The three matrix printers share one path: a column width from the largest magnitude, a
// Fortran-style format built from it, and a callback that supplies the entries of a row. Exported
// numbers pass through csvnumber, which looks for the shortest text that reads back as the same
// double. The one state kept between calls is the list of reasons, which printerror and noteReason
// fill and takeReasons empties. The rest converts integers, sorts vectors and checks a file before
// it is opened.
std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string padded(const std::string& s, size_t n) { return engines::fitCharacters(s, n); }

void printhead(engines::UnitTable& u, int unit, const std::string& text) {
  // The rule is sized from the trimmed text, so padding in the caller's string does not widen the
  // box: for three characters the rule has five '=' between its corners and both lines are eight
  // columns long.
  const std::string t = trimmed(text);
  const std::string rule = " o" + std::string(t.size() + 2, '=') + "o";
  for (int i = 0; i < 3; ++i) u.writeLine(unit, "");
  u.writeLine(unit, rule);
  u.writeLine(unit, " | " + t + " |");
  u.writeLine(unit, rule);
}

// Builds the lines without writing them. With c the length of the longest text, the star rule and
// the text rows all come to c + 5 columns including the leading blank.
std::vector<std::string> boxLines(const std::string& label, const std::string& line1,
                                  const std::string& line2) {
  const std::string a = trimmed(line1), b = trimmed(line2);
  // The test is on the untrimmed line2: an empty string leaves the row out, while a string of
  // blanks still gives a blank row.
  const bool two = !line2.empty();
  // The label row needs c - 1 - label.size() blanks of filling to end where the rule ends: 14 for
  // "NOTE:" over a text of 20. The sizes are unsigned, so the two sides are compared before they
  // are subtracted; otherwise a long label would wrap to a huge count.
  const size_t c = two ? std::max(a.size(), b.size()) : a.size();
  // A label wider than the text keeps one blank before its closing star.
  const size_t pad = c + 4 > label.size() + 5 ? c + 4 - label.size() - 5 : 0;
  std::vector<std::string> lines;
  lines.push_back(" " + std::string(c + 4, '*'));
  lines.push_back(" * " + label + " " + std::string(pad, ' ') + " *");
  lines.push_back(" * " + a + std::string(c - a.size() + 1, ' ') + "*");
  if (two) lines.push_back(" * " + b + std::string(c - b.size() + 1, ' ') + "*");
  lines.push_back(lines.front());
  return lines;
}

namespace {
void box(engines::UnitTable& u, int unit, const std::string& label, const std::string& l1,
         const std::string& l2) {
  for (int i = 0; i < 3; ++i) u.writeLine(unit, "");
  for (const std::string& line : boxLines(label, l1, l2)) u.writeLine(unit, line);
}
}  // namespace

void printnote(engines::UnitTable& u, int unit, const std::string& l1, const std::string& l2) {
  box(u, unit, "NOTE:", l1, l2);
}
void printwarning(engines::UnitTable& u, int unit, const std::string& l1, const std::string& l2) {
  box(u, unit, "WARNING:", l1, l2);
}
// Unlike notes and warnings, both lines of an error are also recorded for takeReasons, in the
// order they are printed; a blank second line is dropped by noteReason.
void printerror(engines::UnitTable& u, int unit, const std::string& l1, const std::string& l2) {
  noteReason(l1);
  noteReason(l2);
  box(u, unit, "ERROR:", l1, l2);
}

namespace {
std::vector<std::string>& reasons() {
  // A local static is constructed at the first call, so the list exists whenever a reason is
  // noted, and every caller shares the same one.
  static std::vector<std::string> held;
  return held;
}
}  // namespace

void noteReason(const std::string& line) {
  const std::string t = trimmed(line);
  if (!t.empty()) reasons().push_back(t);
}

// Hands the reasons over in the order they were noted and leaves an empty list, so a second call
// returns only what was noted in between.
std::vector<std::string> takeReasons() { return std::exchange(reasons(), {}); }

void gdatim(const std::tm& now, std::string& date, std::string& time) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  char buf[64];
  // tm_mon counts from 0 and tm_year from 1900. The clamp keeps the month inside the table. The
  // longest date, such as "September 30, 2004", fills exactly the 18 columns it is padded to.
  std::snprintf(buf, sizeof buf, "%s %02d, %04d", months[std::clamp(now.tm_mon, 0, 11)], now.tm_mday,
                now.tm_year + 1900);
  date = padded(buf, 18);
  std::snprintf(buf, sizeof buf, "%02dH%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
  time = padded(buf, 8);
}

void gdatim(std::string& date, std::string& time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm now{};
  // localtime_r fills the caller's structure instead of the static one that localtime shares
  // between calls.
  localtime_r(&t, &now);
  gdatim(now, date, time);
}

void gzlmhead(engines::UnitTable& u, int unit, const std::string& dataFile, const std::string& inputFile) {
  // "|" in column 1, text from column `col`, "|" in column 81
  auto framed = [](const std::string& text, size_t col) {
    std::string line(81, ' ');
    line[0] = '|';
    line[80] = '|';
    // At most 80 - col characters are placed, so the text ends by column 79, column 80 stays blank
    // before the bar, and the line keeps its 81 columns whatever the text's length.
    line.replace(col - 1, std::min(text.size(), 80 - col), text.substr(0, std::min(text.size(), 80 - col)));
    return line;
  };
  auto nameLines = [&](const std::string& name) {
    const std::string n = name.substr(0, std::min<size_t>(name.size(), 255));
    const size_t len = n.find_last_not_of(' ') == std::string::npos ? 0 : n.find_last_not_of(' ') + 1;
    // Rounds up to pieces of 76 characters, the room framed leaves from column 4: a name of 100
    // characters takes two lines, of 76 and 24. The minimum of one prints a blank framed line for
    // an empty name, and the cut at 255 limits a name to four lines.
    const size_t pieces = std::max<size_t>(1, (len + 75) / 76);
    for (size_t i = 0; i < pieces; ++i) {
      std::string piece = i * 76 < len ? n.substr(i * 76, std::min<size_t>(76, len - i * 76)) : "";
      if (i + 1 == pieces) piece = trimmed(piece);
      u.writeLine(unit, framed(piece, 4));
    }
  };
  const std::string rule = "o" + std::string(79, '-') + "o";
  const std::string blank = framed("", 2);
  std::string date, time;
  gdatim(date, time);
  u.writeLine(unit, rule);
  u.writeLine(unit, blank);
  u.writeLine(unit, framed("DesignFit Version 1.1 (March 2005)", 23));
  u.writeLine(unit, framed("Generalized Linear Modeling", 27));
  u.writeLine(unit, framed("for", 39));
  u.writeLine(unit, framed("Complex Survey and Simple Random Sample Data", 18));
  u.writeLine(unit, blank);
  u.writeLine(unit, blank);
  u.writeLine(unit, framed("  DATE OF ANALYSIS: " + trimmed(date), 2));
  u.writeLine(unit, framed("  TIME OF ANALYSIS: " + trimmed(time), 2));
  u.writeLine(unit, framed("  DATA FILE:", 2));
  nameLines(dataFile);
  u.writeLine(unit, framed("  INPUT FILE:", 2));
  nameLines(inputFile);
  u.writeLine(unit, blank);
  u.writeLine(unit, rule);
}

void printcpu(engines::UnitTable& u, int unit, double start) {
  // start must be an earlier reading of engines::cpuse(), since only the difference is reported.
  const double seconds = engines::cpuse() - start;
  const std::string text = trimmed(engines::fwrite("(F8.2)", {seconds}).front());
  printhead(u, unit, "DesignFit used " + text + " CPU seconds.");
}

namespace {

// The text of x with d significant digits in the form of the Fortran descriptor G(d+12).d, cleaned:
// fixed from 0.1 up to 10^d without trailing zeros (nor a trailing point), else 0.digits (without
// trailing zeros) followed by E, the exponent's sign and at least two digits of it.
std::string significant(double x, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", d - 1, x);  // rounded once: its exponent decides the form
  const char* e = std::strchr(buf, 'e');
  // The e form has one digit before its point and this form has none, hence the + 1. Taking the
  // exponent after rounding matters at the border: 99999999.9 with d = 8 rounds to 1.0000000e+08,
  // so the exponent is 9, beyond d, and the result is 0.1E+09.
  const int exponent = std::atoi(e + 1) + 1;  // x = 0.digits * 10^exponent
  std::string t;
  if (exponent >= 0 && exponent <= d) {
    // d - exponent decimals leave d significant digits in all: 123.456 with d = 8 has exponent 3,
    // prints as 123.45600 and is cleaned to 123.456.
    std::snprintf(buf, sizeof buf, "%.*f", d - exponent, x);
    t = buf;
    // Without a point the zeros at the end belong to the whole number, as in 12345670 with d = 8,
    // and must stay.
    if (t.find('.') != std::string::npos) {
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
    }
    return t;
  }
  std::string digits;
  // Collects the digits of the mantissa, passing over the sign and the point; the sign is put back
  // from x. For 0.05 the digits reduce to 5 and the exponent is -1, which gives 0.5E-01.
  for (const char* c = buf; c < e; ++c)
    if (*c >= '0' && *c <= '9') digits += *c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::string power = std::to_string(std::abs(exponent));
  t = std::string(x < 0.0 ? "-" : "") + "0." + digits;
  if (exponent != 0) t += std::string(exponent < 0 ? "E-" : "E+") + (power.size() < 2 ? "0" : "") + power;
  return t;
}

}  // namespace

std::string csvnumber(double x) {
  // Negative zero also compares equal to 0.0, so it is written without a sign. Zero is settled
  // here and does not reach significant.
  if (x == 0.0) return "0";
  if (!std::isfinite(x)) return "";  // an empty field
  // eight significant digits, or as many more as give the number back when the text is read
  // (the exports are read again: the raw-data export by DesignFit itself)
  std::string t;
  // Seventeen significant digits identify any IEEE double, so the loop finds a text that reads
  // back by its last pass. 0.1 + 0.2 needs all of them: eight digits give 0.3, a different double,
  // and seventeen give 0.30000000000000004.
  for (int d = 8; d <= 17; ++d) {
    t = significant(x, d);
    if (std::strtod(t.c_str(), nullptr) == x) break;
  }
  return t;
}

std::string csvrow(const std::vector<std::string>& names, const std::vector<double>& values, int sep, int kind) {
  // sep 1 selects tabs and any other value commas; kind 0 writes the names and any other kind the
  // values, the unused vector being ignored.
  const char s = sep == 1 ? '\t' : ',';
  std::string row;
  if (kind == 0) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::string n = padded(names[i], 8);
      for (char& ch : n) {
        // The cast keeps bytes above 127 from turning negative where char is signed. Characters
        // outside printable ASCII become blanks, and those at the ends are then trimmed away.
        const int code = static_cast<unsigned char>(ch);
        if (code < 32 || code > 126) ch = ' ';
      }
      n = trimmed(n);
      // Applies to the first column only and to capitals only: IDNUM becomes idNUM.
      if (i == 0 && n.compare(0, 2, "ID") == 0) n.replace(0, 2, "id");
      // Names in the tab form are not quoted, so inner blanks are replaced: AGE GRP is written as
      // AGE_GRP there and as "AGE GRP" between commas.
      if (sep == 1) std::replace(n.begin(), n.end(), ' ', '_');
      if (i > 0) row += s;
      row += sep == 1 ? n : "\"" + n + "\"";
    }
  } else {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) row += s;
      row += csvnumber(values[i]);
    }
  }
  return row;
}

int export2csv(engines::UnitTable& u, int unit, const std::vector<std::string>& names,
               const std::vector<double>& values, int sep, int kind) {
  // Returns 1 and writes nothing when the unit is not connected. The CsvExport methods drop this
  // result, so for them such a unit simply produces no output.
  if (!u.connected(unit)) return 1;
  u.writeLine(unit, csvrow(names, values, sep, kind));
  return 0;
}

void CsvExport::names(const std::vector<std::string>& n) { export2csv(u_, unit_, n, {}, 2, 0); }

void CsvExport::row(const std::vector<double>& values) { export2csv(u_, unit_, {}, values, 2, 1); }

int int2str(long long value, std::string& text, int L) {
  text.assign(static_cast<size_t>(std::max(L, 0)), ' ');
  std::string digits;
  // The magnitude is formed in unsigned arithmetic because the smallest long long has no positive
  // counterpart and negating it would overflow.
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // The body runs at least once, so zero gives the digit 0 instead of an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  if (value < 0) digits.insert(digits.begin(), '-');
  // The sign takes a column too: -123 does not fit L = 3 and fills the field with stars, as a
  // Fortran integer field does, with return value 1. A number that fits stands at the left,
  // followed by blanks.
  if (static_cast<int>(digits.size()) > L) {
    text.assign(static_cast<size_t>(std::max(L, 0)), '*');
    return 1;
  }
  text.replace(0, digits.size(), digits);
  return 0;
}

int str2int(const std::string& text, long long& value, int L) {
  value = 0;
  std::string t = text.substr(0, std::min<size_t>(text.size(), static_cast<size_t>(std::max(L, 0))));
  const size_t end = t.find_last_not_of(' ');
  // A blank or empty field counts as zero and is no error.
  if (end == std::string::npos) return 0;
  long long p = 1;
  // Reads from the last nonblank character to the left, with p as the place value: "-42" gives 2,
  // then 42, and the minus then turns it into -42. Any character other than a digit or a minus,
  // including a blank before the number, ends the reading with value 0 and return value 1.
  for (size_t i = end + 1; i-- > 0;) {
    const char ch = t[i];
    if (ch >= '0' && ch <= '9') {
      value += (ch - '0') * p;
      p *= 10;
    } else if (ch == '-') {
      value = -value;
    } else {
      value = 0;
      return 1;
    }
  }
  return 0;
}

namespace {

// Column width of the matrix printers from the largest magnitude m (cut to a whole number for
// doubles) and d decimals (-1 for integers).
int columnWidth(double m, int d) {
  // The cap keeps the cast within the range of long long, also for an infinite entry.
  const double whole = std::trunc(std::min(m, 9.0e18));
  std::string text;
  int2str(static_cast<long long>(whole), text, 25);
  const int k = static_cast<int>(trimmed(text).size());
  // The digits of the whole part, the decimals and the point: 1234567.8 with six decimals needs 7
  // + 6 + 1 = 14 columns. Smaller results are raised to 12.
  const int w = d < 0 ? k + 1 : k + d + 1;
  return std::max(w, 12);
}

double largest(const double* a, size_t count) {
  // A NaN fails the comparison below and so has no influence on the column width.
  double m = 0.0;
  for (size_t i = 0; i < count; ++i)
    if (std::fabs(a[i]) > m) m = std::fabs(a[i]);
  return m;
}

// The label line (right-adjusted labels, after T12 when rows carry labels) and the rows.
void printRows(engines::UnitTable& u, int unit, int r, int c, int w, const std::string& item,
               const std::vector<std::string>& rowLabels, const std::vector<std::string>& colLabels,
               const std::function<void(int, std::vector<engines::FItem>&)>& entries) {
  const bool rows = !rowLabels.empty(), cols = !colLabels.empty();
  const std::string count = std::to_string(c), width = std::to_string(w);
  if (cols) {
    std::vector<engines::FItem> items;
    for (int j = 0; j < c; ++j) items.emplace_back(trimmed(colLabels[j]));
    // For three columns of width 12 this is "(T12,3A12)" and the row format below is
    // "(A11,3F12.6)" for six decimals. The headings start just after the 11 columns of the row
    // label, so both line up.
    const std::string format = std::string(rows ? "(T12," : "(") + count + "A" + width + ")";
    for (const std::string& line : engines::fwrite(format, items)) u.writeLine(unit, line);
  }
  const std::string format = std::string(rows ? "(A11," : "(") + count + item + ")";
  // Compiled once, because the same format serves all rows.
  const engines::FortranFormat f = engines::FortranFormat::compile(format);
  for (int i = 0; i < r; ++i) {
    std::vector<engines::FItem> items;
    if (rows) items.emplace_back(padded(trimmed(rowLabels[i]), 11));
    // The callback appends to the items after the label and may give fewer than c, as the lower
    // triangle of printsymmat does.
    entries(i, items);
    for (const std::string& line : f.write(items)) u.writeLine(unit, line);
  }
}

// A matrix entry as printed with d decimals: at most ten significant digits (those past them are the
// rounding of the sums and of the inverse, which the order of the cases moves; they print as 0), and
// an entry that rounds to 0 without a sign (the sign of an exact 0 of the model, left as rounding,
// would change with the order too).
double printedEntry(double v, int d) {
  // Half a unit of the last printed decimal is the limit: with d = 6, -0.0000004 would otherwise
  // print as a zero with a minus sign.
  if (std::fabs(v) < 0.5 * std::pow(10.0, -d)) return 0.0;
  if (!std::isfinite(v)) return v;
  char text[40];
  // Nine decimals in the e form are ten significant digits: 123456.7890123 comes back as
  // 123456.789 and prints with six decimals as 123456.789000.
  std::snprintf(text, sizeof text, "%.9e", v);
  return std::strtod(text, nullptr);
}

}  // namespace

void printsymmat(engines::UnitTable& u, int unit, const double* a, int n, int d, int full,
                 const std::vector<std::string>& labels) {
  if (n < 1) return;
  const int w = columnWidth(largest(a, static_cast<size_t>(n) * (n + 1) / 2), d);
  const std::string item = "F" + std::to_string(w) + "." + std::to_string(d);
  auto entry = [&](int i, int j) {  // zero-based
    // The matrix is stored as its lower triangle packed by rows, so the indexes are put in order
    // first. Entry (0, 2) is read as (2, 0), at position 2 * 3 / 2 + 0 = 3.
    const int p = std::max(i, j), q = std::min(i, j);
    return a[static_cast<size_t>(p) * (p + 1) / 2 + q];
  };
  printRows(u, unit, n, n, w, item, labels, labels, [&](int i, std::vector<engines::FItem>& items) {
    // Row i stops at the diagonal unless full is nonzero, when the upper half is mirrored from the
    // lower.
    for (int j = 0; j < (full != 0 ? n : i + 1); ++j) items.emplace_back(printedEntry(entry(i, j), d));
  });
}

void printgenmat(engines::UnitTable& u, int unit, const double* a, int r, int c, int d,
                 const std::vector<std::string>& rowLabels, const std::vector<std::string>& colLabels) {
  if (r < 1 || c < 1) return;
  const int w = columnWidth(largest(a, static_cast<size_t>(r) * c), d);
  const std::string item = "F" + std::to_string(w) + "." + std::to_string(d);
  printRows(u, unit, r, c, w, item, rowLabels, colLabels, [&](int i, std::vector<engines::FItem>& items) {
    // The entries are stored by columns: with r = 3, row 1 of column 2 is a[7]. Swapping r and c
    // would print a scrambled matrix without any error.
    for (int j = 0; j < c; ++j) items.emplace_back(printedEntry(a[static_cast<size_t>(j) * r + i], d));
  });
}

void printgenintmat(engines::UnitTable& u, int unit, const int* a, int r, int c,
                    const std::vector<std::string>& rowLabels, const std::vector<std::string>& colLabels) {
  if (r < 1 || c < 1) return;
  double m = 0.0;
  // Converted to double before the absolute value is taken, since the smallest int has no positive
  // counterpart.
  for (size_t i = 0; i < static_cast<size_t>(r) * c; ++i) m = std::max(m, std::fabs(static_cast<double>(a[i])));
  const int w = columnWidth(m, -1);
  printRows(u, unit, r, c, w, "I" + std::to_string(w), rowLabels, colLabels,
            [&](int i, std::vector<engines::FItem>& items) {
              for (int j = 0; j < c; ++j) items.emplace_back(static_cast<int64_t>(a[static_cast<size_t>(j) * r + i]));
            });
}

namespace {
// Heapsort of a; every move of a is applied to b when given.
void heapsort(std::vector<double>& a, std::vector<double>* b) {
  const size_t n = a.size();
  // Also protects n - 1 below, which would wrap around for an empty vector.
  if (n < 2) return;
  // Lifts the root out, moves the larger child up into the gap until neither child exceeds the
  // lifted value, and sets it down there. Both subtrees must already be heaps.
  auto sift = [&](size_t root, size_t end) {  // zero-based heap of a[0..end)
    const double v = a[root];
    const double w = b ? (*b)[root] : 0.0;
    size_t i = root;
    for (size_t j = 2 * i + 1; j < end; j = 2 * i + 1) {
      if (j + 1 < end && a[j + 1] > a[j]) ++j;
      if (!(v < a[j])) break;
      a[i] = a[j];
      if (b) (*b)[i] = (*b)[j];
      i = j;
    }
    a[i] = v;
    if (b) (*b)[i] = w;
  };
  // Builds the heap from the last parent back to the root; the elements from n / 2 on are leaves
  // and need no step.
  for (size_t r = n / 2; r-- > 0;) sift(r, n);
  // The largest remaining value goes to the end of the shrinking range, which sorts ascending: 3,
  // 1, 2 becomes 2, 1, 3 and then 1, 2, 3.
  for (size_t end = n - 1; end > 0; --end) {
    std::swap(a[0], a[end]);
    if (b) std::swap((*b)[0], (*b)[end]);
    sift(0, end);
  }
}
}  // namespace

void sort1a(std::vector<double>& a) { heapsort(a, nullptr); }
// b must be at least as long as a. Each value of b stays with its key, but the order of b among
// equal keys is not kept.
void sort2a(std::vector<double>& a, std::vector<double>& b) { heapsort(a, &b); }

std::string readableFile(const std::string& name, uintmax_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(name, ec);
  // Returns a reason to refuse the file, or an empty text when there is no objection. A missing
  // file, or one whose status cannot be read, also gives the empty text, so the caller still has
  // to handle a failing open.
  if (ec || !fs::exists(st)) return {};
  if (fs::is_directory(st)) return name + " is a folder, not a file";
  if (!fs::is_regular_file(st)) return name + " is not a regular file";
  // A limit of 0 means no limit on the size, and a size that cannot be read raises no objection.
  if (limit > 0) {
    const uintmax_t size = fs::file_size(name, ec);
    if (!ec && size > limit)
      return name + " holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
             " bytes a syntax file may hold";
  }
  return {};
}

}  // namespace designfit
