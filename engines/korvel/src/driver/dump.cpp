/*
 * Prints the engine's dimensions, offsets and selected vectors to the report unit, and lets
 * someone at the console look into the work array. The listing and the dialogue run together and
 * only when the idump switch is 1; the three smaller printing routines write their one item
 * whenever they are called. Report text is laid out by Fortran formats and loses its trailing
 * blanks on the way out. Offsets into the work array count from 1 throughout.
 */
#include "driver/dump.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "output/labels.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace korvel {

namespace {

constexpr int kConsoleIn = 5;
constexpr int kConsoleOut = 6;
constexpr int kRunLength = 30;    // values shown per answer
constexpr int kAnswerWidth = 5;   // characters of an answer that are read
// Counts unusable answers in a row, so input that never yields a valid offset cannot hold the run
// at the prompt.
constexpr int kUnusableLimit = 10;

// The names of the listing, fifteen cells a row; "" is a blank cell.
constexpr std::array<std::array<const char*, 15>, 11> kNames = {{
    {"TXT", "OBS", "VL", "S", "AY", "AX", "B", "GA", "PHI", "PSI", "TE", "TD", "ILO", "I1", "I2"},
    {"I3", "I4", "I5", "I6", "I7", "I8", "I9", "I10", "I11", "PHID", "CD", "X", "Y", "G", "H"},
    {"D", "SIG", "SIGI", "RES", "E", "IP", "IQ", "NV", "NV2", "M", "N", "NOBS", "NG", "LY", "LX"},
    {"BE", "GA", "PHI", "PSI", "TE", "TD", "LFI", "MA", "W", "LPT", "LSE", "LTV", "LPC", "LMR",
     "LFS"},
    {"LFD", "LSS", "ND", "LTT", "LUN", "LMA", "LEC", "IPM", "IPN", "IQM", "IQN", "MN", "MM", "M2",
     "IPPQ"},
    {"PPQ2", "PPSQ", "ISOL", "IPUN", "NOI", "NOI2", "IP2", "NPAR", "NPRG", "MPAT", "", "", "", "",
     ""},
    {"", "", "", "", "", "", "MPR", "", "", "", "", "", "", "", ""},
    {"RS", "EF", "VA", "MI", "IIM", "IIS", "IME", "INS", "IO", "IOB", "LFA", "LRG", "LRR", "LAL",
     "MV"},
    {"TY", "TX", "AL", "KA", "ET", "", "", "", "", "", "", "", "", "", ""},
    {"MNPST", "LW", "IDIW", "", "", "", "", "", "", "", "", "", "", "", ""},
    {"NCON", "NTH", "", "", "", "", "", "", "", "", "", "", "", "", ""},
}};

// Names in 5-character cells, right-justified, one cell above each value field.
constexpr const char* kNameFormat = "(1X,15(4X,A5))";
// Nine columns a cell, matching 4X,A5 in the name format; the two widths have to change together
// or the names drift off their values.
constexpr const char* kValueFormat = "(1X,15I9)";

// Writes the records without their trailing blanks.
void put(State& st, int unit, const std::vector<std::string>& records) {
  for (const auto& r : records) {
    // A record of blanks alone still goes out as an empty line, so the number of lines stays as
    // formatted.
    const size_t end = r.find_last_not_of(' ');
    st.units.writeLine(unit, end == std::string::npos ? std::string() : r.substr(0, end + 1));
  }
}

// Pads on the left to five characters, "VL" becoming three blanks and "VL". The min keeps the
// unsigned subtraction from wrapping for a longer name.
std::string cell(const char* name) {
  const std::string s(name);
  return std::string(kAnswerWidth - std::min<size_t>(s.size(), kAnswerWidth), ' ') + s;
}

// The values of row r of the listing.
std::vector<int64_t> rowValues(const State& st, int r) {
  // The values must come in the order of the names in the same row of kNames. Rows 0 to 5 take
  // fifteen consecutive slots each, so r = 5 covers slots 76 to 90.
  const Dim& d = st.dim;
  std::vector<int64_t> v;
  if (r < 6) {
    for (int s = 15 * r + 1; s <= 15 * r + 15; ++s) v.push_back(d.slot(s));
    // the diagonal of a correlation matrix is not stored
    if (r == 5 && d.slot(slot::MA) == 3) v[0] -= d.slot(slot::IPPQ);
  } else if (r == 6) {
    for (int s = 91; s <= Dim::kSlots; ++s) v.push_back(d.slot(s));
  } else if (r == 7) {
    for (int w = 3; w <= 17; ++w) v.push_back(st.outp.w(w));
  } else if (r == 8) {
    for (int w = 2; w <= 6; ++w) v.push_back(st.means.w(w));
  } else if (r == 9) {
    // This row draws on two sources: the first name belongs to means, the next two to lw.
    v = {st.means.w(1), st.lw.w(1), st.lw.w(2)};
  } else {
    v = {st.constr.w(1), st.constr.w(2)};
  }
  return v;
}

void listing(State& st, int unit, std::string_view label) {
  put(st, unit, engines::fwrite("(/,1X,A)", {std::string(label)}));
  for (int r = 0; r < static_cast<int>(kNames.size()); ++r) {
    std::vector<engines::FItem> names;
    for (const char* n : kNames[static_cast<size_t>(r)]) names.emplace_back(cell(n));
    put(st, unit, engines::fwrite(kNameFormat, names));
    std::vector<engines::FItem> values;
    for (int64_t x : rowValues(st, r)) values.emplace_back(x);
    put(st, unit, engines::fwrite(kValueFormat, values));
  }
}

// The offset typed at the prompt: the first five characters, right-justified, upper-cased
// and read as a number. False for an answer that is not a number.
bool offsetOf(const State& st, const std::string& answer, int64_t& k) {
  // "12" ends up as three blanks and "12", while "1234567" is cut to "12345" and read as that
  // number.
  std::string text = answer.substr(0, std::min<size_t>(answer.size(), kAnswerWidth));
  text.resize(kAnswerWidth, ' ');
  const size_t last = text.find_last_not_of(' ');
  text = std::string(kAnswerWidth - 1 - last, ' ') + text.substr(0, last + 1);
  engines::upcase(text, text, kAnswerWidth,
                  engines::CaseBounds{st.l2up.low, st.l2up.high, st.l2up.offset});
  double x = 0.0;
  if (!engines::rconv(text, kAnswerWidth, x)) return false;
  k = engines::itrunc(x);
  return true;
}

// The values of the work array from offset k (as many of the 30 as the array holds).
void showRun(State& st, int64_t k) {
  // Needs k between 1 and the array size, which the caller checks. With size 100 and k = 95 six
  // values remain, shown as a line of five and a line of one.
  const int64_t n = std::min<int64_t>(kRunLength, st.work.size() - k + 1);
  for (int64_t first = 0; first < n; first += 5) {
    // Each line starts with the offset of its first value.
    std::vector<engines::FItem> items{k + first};
    for (int64_t i = first; i < std::min<int64_t>(n, first + 5); ++i)
      items.emplace_back(st.work[k + i]);
    put(st, kConsoleOut, engines::fwrite("(1X,I10,5(1X,G14.6))", items));
  }
}

}  // namespace

// Waits for a line and discards its text; false means the console input has ended.
bool inkey(State& st) {
  std::string line;
  return st.units.readLine(kConsoleIn, line);
}

// Returns 0 on every path. The dialogue ends at a blank answer, at the end of input or after ten
// unusable answers in a row.
int dump(State& st, std::string_view label) {
  if (st.idump.w(1) != 1) return 0;
  listing(st, st.lunits.report, label);

  int unusable = 0;
  for (;;) {
    st.units.writeLine(kConsoleOut, " Look at what matrix : ");
    std::string answer;
    if (!st.units.readLine(kConsoleIn, answer)) break;
    if (answer.substr(0, std::min<size_t>(answer.size(), kAnswerWidth))
            .find_first_not_of(' ') == std::string::npos)
      break;
    int64_t k = 0;
    // An unallocated array counts as size 0, so every offset is refused before the array is
    // touched.
    const int64_t size = st.work.allocated() ? st.work.size() : 0;
    if (!offsetOf(st, answer, k) || k < 1 || k > size) {
      st.units.writeLine(kConsoleOut,
                         " The offset must lie between 1 and " + std::to_string(size) + ".");
      if (++unusable >= kUnusableLimit) break;
      continue;
    }
    unusable = 0;
    showRun(st, k);
    if (!inkey(st)) break;
  }
  return 0;
}

// An empty span leaves just the title in the report.
void dumpsub(State& st, std::string_view title, std::span<const int32_t> values) {
  const int unit = st.lunits.report;
  put(st, unit, engines::fwrite("(1X,A)", {std::string(title)}));
  if (values.empty()) return;
  std::vector<engines::FItem> items;
  for (int32_t v : values) items.emplace_back(int64_t{v});
  put(st, unit, engines::fwrite("(1X,10I8)", items));
}

void dumpw(State& st, std::span<const double> a, int n, int m, std::string_view title) {
  const int unit = st.lunits.report;
  // n is limited first because m is then clamped against it; the cap at the largest int keeps the
  // cast from overflowing.
  n = std::clamp<int>(n, 0, static_cast<int>(std::min<size_t>(a.size(), 2147483647)));
  m = std::clamp(m, 0, n);
  put(st, unit, engines::fwrite("(1X,A)", {std::string(title)}));
  const auto run = [&](int from, int to) {
    if (to < from) return;
    std::vector<engines::FItem> items;
    for (int i = from; i <= to; ++i) items.emplace_back(a[static_cast<size_t>(i - 1)]);
    put(st, unit, engines::fwrite("(1X,6G13.5)", items));
  };
  // The last m values start on a line of their own: n = 10 and m = 4 give 1 to 6, then 7 to 10.
  // With m = 0 the second run is empty and writes nothing.
  run(1, n - m);
  run(n - m + 1, n);
}

void dumpcon(State& st) {
  const int unit = st.lunits.report;
  put(st, unit,
      engines::fwrite("(A,4I8)", {std::string(" ncon,nth,ithka,nap="), int64_t{st.constr.w(1)},
                                  int64_t{st.constr.w(2)}, int64_t{st.constr.w(3)},
                                  int64_t{st.constr.w(4)}}));
  // Five values, for example, occupy three doubles, so the last one touched is ithka + 2, which
  // must still lie inside the array.
  const int64_t nth = st.constr.w(2), ithka = st.constr.w(3);
  // the code is NTH single-precision values, two to a double, from ITHKA
  if (nth < 1 || ithka < 1 || !st.work.allocated() || ithka + (nth - 1) / 2 > st.work.size())
    return;
  const auto ct = [&](int64_t i) { return std::bit_cast<float>(st.work.getInt(ithka, i)); };
  int64_t i = 1;
  // Each group is a parameter number followed by its values up to a 0.0 or the end of the code.
  // For 12, 3, 0.5, 0, 15, 2, 0 the first group prints 3 and 0.5 under the label of 12, and the
  // next starts at i = 5.
  while (i <= nth) {
    int matrix = 0, row = 0, col = 0;
    // Only the label is used; matrix, row and col are there to satisfy the call.
    const std::string label = parl(st, engines::itrunc(ct(i)), st.dim.slot(slot::IP), matrix,
                                   row, col, 0);
    std::vector<engines::FItem> items{label};
    int64_t j = i + 1;
    for (; j <= nth && ct(j) != 0.0f; ++j) items.emplace_back(static_cast<double>(ct(j)));
    // When a group has more than six values, the format reverts to its inner parentheses, so
    // further lines start at column 11 below the first values.
    put(st, unit, engines::fwrite("(1X,A8,(T11,6G13.5))", items));
    i = j + 1;
  }
}

}  // namespace korvel
