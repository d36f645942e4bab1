#include "output/matrix_print.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "output/labels.h"
#include "shared/characters.h"
#include "shared/fortran_format.h"

namespace korvel {

namespace {

constexpr int kField = 11;     // columns per printed number
constexpr int kLastColumn = 126;  // pck never writes past this column

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ltrim(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string fit8(std::string_view s) { return engines::fitCharacters(s, 8); }

// The title of a printer: the first 4 nw characters.
std::string titleText(std::string_view title, int nw) {
  const size_t n = static_cast<size_t>(std::max(nw, 0)) * 4;
  return std::string(title.substr(0, std::min(n, title.size())));
}

// Dimensions and labels of one side of a printed matrix.
struct Side {
  int size = 0;
  int labelOffset = 0;  // labels offset + 1 .. offset + size
  int code = 0;
};

Side sideOf(const State& st, int code) {
  const Dim& d = st.dim;
  const int ny = std::max(0, int{d.slot(slot::IP)}), nx = std::max(0, int{d.slot(slot::IQ)});
  const int ne = std::max(0, int{d.slot(slot::M)}), nk = std::max(0, int{d.slot(slot::N)});
  Side s;
  s.code = code;
  switch (code) {
    case 1: s.size = ny; break;
    case 2: s.size = nx; s.labelOffset = ny; break;
    case 5: s.size = ne; s.labelOffset = ny + nx; break;
    case 6: s.size = nk; s.labelOffset = ny + nx + ne; break;
    case 37: s.size = ne + nk; s.labelOffset = ny + nx; break;
    default:
      if (code >= 1 && 35 + code <= Dim::kSlots) s.size = std::max(0, int{d.slot(35 + code)});
      break;
  }
  return s;
}

// How a matrix is laid out for printing.
struct Layout {
  Side rows, cols;
  int ncols = 0;         // columns of the matrix
  int nrows = 0;
  bool sym = false;
  bool vector = false;   // one unlabelled row
  bool detected = false; // vector display chosen because only the diagonal is non-zero
  bool ap = false;       // code 38 headings read "AP(" (pmsletv) instead of "PA("
};

// Element (i, j) of the matrix as it is printed: its position in a (one-based).
int64_t positionOf(const Layout& l, int i, int j) {
  if (l.vector) return l.sym ? int64_t{j} * (j + 1) / 2 : j;
  if (l.sym) return i >= j ? int64_t{i} * (i - 1) / 2 + j : int64_t{j} * (j - 1) / 2 + i;
  return int64_t{i - 1} * l.ncols + j;
}

// Sets up rows, columns and the display; false when nothing is to be printed.
template <typename T>
bool layout(const State& st, int rowCode, int colCode, std::span<const T> a, int sym, int mode,
            bool countForm, Layout& l) {
  l.sym = sym != 0;
  if (countForm && colCode < 0) {
    // a count n: an n x n matrix labelled by the first n labels
    l.rows.size = l.cols.size = std::max(rowCode, 0);
    l.rows.code = l.cols.code = 0;
  } else if (rowCode == 38) {
    l.rows.size = 1;
    l.rows.code = 38;
    l.cols.size = std::max(colCode, 0);
    l.cols.code = 38;
  } else {
    l.rows = sideOf(st, rowCode);
    l.cols = sideOf(st, colCode);
  }
  l.nrows = l.rows.size;
  l.ncols = l.cols.size;
  if (l.sym) l.ncols = l.nrows;
  if (l.nrows <= 0 || l.ncols <= 0) return false;
  l.vector = mode < 0;

  const auto at = [&](int64_t e) -> T {
    return e >= 1 && e <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(e - 1)] : T{};
  };
  if (!l.sym) {
    const int64_t n = l.vector ? l.ncols : int64_t{l.nrows} * l.ncols;
    for (int64_t e = 1; e <= n; ++e)
      if (at(e) != T{}) return true;
    return false;
  }
  if (l.vector) {
    for (int j = 1; j <= l.ncols; ++j)
      if (at(int64_t{j} * (j + 1) / 2) != T{}) return true;
    return false;
  }
  bool diagonal = false;
  for (int i = 1; i <= l.nrows; ++i)
    for (int j = 1; j <= i; ++j) {
      if (at(int64_t{i} * (i - 1) / 2 + j) == T{}) continue;
      if (i != j) return true;
      diagonal = true;
    }
  if (!diagonal) return false;
  l.vector = true;
  l.detected = true;
  return true;
}

// Label of row or column k of one side.
std::string sideLabel(State& st, const Layout& l, const Side& s, int k, const LabelList& labels,
                      bool column) {
  if (s.code == 38) {
    if (!column) return std::string(8, ' ');
    const std::string tag = l.ap ? "AP(" : "PA(";
    const std::string num = std::to_string(k);
    std::string text = tag + num + ")";
    return std::string(8 - std::min<size_t>(8, text.size()), ' ') + text.substr(0, 8);
  }
  if (s.code == 45) {
    int m = 0, r = 0, c = 0;
    return fit8(parl(st, k, st.dim.slot(slot::IP), m, r, c, 1));
  }
  return labels[s.labelOffset + k];
}

// The number of columns per block: 10 - 4 W, at least 1.
int blockWidth(const State& st) { return std::max(1, 10 - 4 * st.form.w(7)); }

// The field text of a non-zero value, or the zero marker, 11 characters.
std::string field(const State& st, double v, int nd) {
  // a value that is not a number (a failed computation) leaves its field blank
  if (!std::isfinite(v)) return std::string(kField, ' ');
  // a blank in front keeps the number apart from the one before it
  if (v != 0.0) return estimateText(st, v, kField, 1);
  std::string s(kField, ' ');
  // record column 20 - ND of the first field, where the decimal point of a number stands
  const int first = std::clamp(10 - nd, 0, kField - 1);
  const std::string marker = nd >= 2 ? "- -" : "-  ";
  for (size_t k = 0; k < marker.size() && first + static_cast<int>(k) < kField; ++k)
    s[static_cast<size_t>(first) + k] = marker[k];
  return s;
}

// Writes the title record, the note, the column heading and the underline of one block.
void blockHead(State& st, const Layout& l, const std::string& title, int c0, int c1,
               bool note, const LabelList& labels) {
  reportLine(st, "");
  reportLine(st, rtrim(std::string(9, ' ') + title));
  if (note) reportLine(st, std::string(9, ' ') + "Note: This matrix is diagonal.");
  reportLine(st, "");
  std::string head(9, ' ');
  std::string under(9, ' ');
  for (int j = c0; j <= c1; ++j) {
    head += "   " + sideLabel(st, l, l.cols, j, labels, true);
    under += "   --------";
  }
  reportLine(st, head);
  reportLine(st, under);
}

// First and last row of a block.
void blockRows(const Layout& l, int c0, int& r0, int& r1) {
  if (l.vector) {
    r0 = r1 = 1;
  } else if (l.sym) {
    r0 = c0;
    r1 = l.nrows;
  } else {
    r0 = 1;
    r1 = l.nrows;
  }
}

int lastColumnOfRow(const Layout& l, int i, int c1) {
  return (l.sym && !l.vector) ? std::min(i, c1) : c1;
}

std::string rowStart(State& st, const Layout& l, int i, const LabelList& labels) {
  if (l.vector) return std::string(9, ' ');
  return " " + sideLabel(st, l, l.rows, i, labels, false);
}

// The significant digits that a printed number shows ("0.00120" 3, "-6.102E+10" 4).
int significantDigits(std::string_view text) {
  int n = 0;
  bool leading = true;
  for (char c : text) {
    if (c == 'E' || c == 'D' || ((c == '+' || c == '-') && n > 0)) break;
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

// A placed text that begins with "01.00" becomes "1.00"; one that begins with "00" loses its
// first character.
std::string leadingZeros(std::string s) {
  if (s.rfind("01.00", 0) == 0) return "1.00";
  if (s.rfind("00", 0) == 0) s.erase(0, 1);
  return s;
}

}  // namespace

LabelList LabelList::ofGroup(const State& st) {
  return LabelList(st.labels, std::max<int64_t>(1, st.dim.slot(slot::VL)));
}

std::string LabelList::operator[](int64_t k) const {
  if (list_ != nullptr) {
    if (k >= 1 && k <= static_cast<int64_t>(list_->size()))
      return fit8((*list_)[static_cast<size_t>(k - 1)]);
    return std::string(8, ' ');
  }
  if (array_ != nullptr) {
    const int64_t e = first_ + k - 1;
    if (k >= 1 && e >= 1 && e <= array_->size()) return fit8((*array_)[e]);
  }
  return std::string(8, ' ');
}

int printDecimals(const State& st) { return std::clamp(int{st.dim.slot(slot::ND)}, 0, 9); }

std::string estimateText(const State& st, double v, int width, int lead) {
  const int nd = printDecimals(st);
  std::string s = engines::fieldApart(v, width, nd, lead);
  if (nd < 9) return s;
  std::string e = engines::exponentApart(v, width, lead, 'D');
  return significantDigits(e) > significantDigits(s) ? e : s;
}


std::string numberFormat(const State& st) {
  std::string f = rtrim(st.form.numberFormat);
  if (f.size() >= 2 && f.front() == '(') return f;
  const int nd = printDecimals(st);
  return nd >= 9 ? std::string("(D11.3)") : "(F11." + std::to_string(nd) + ")";
}

void reportLine(State& st, std::string_view text) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, text);
}

void pmsl(State& st, int rowCode, int colCode, std::span<const double> a, std::string_view title,
          int nw, int sym, int mode, const LabelList& labels) {
  Layout l;
  if (!layout(st, rowCode, colCode, a, sym, mode, true, l)) return;
  const std::string t = titleText(title, nw);
  const bool note = l.detected && l.ncols > 1 && t.rfind("THET", 0) != 0;
  const int nd = printDecimals(st);
  const int width = blockWidth(st);
  for (int c0 = 1; c0 <= l.ncols; c0 += width) {
    const int c1 = std::min(c0 + width - 1, l.ncols);
    blockHead(st, l, t, c0, c1, note, labels);
    int r0 = 0, r1 = 0;
    blockRows(l, c0, r0, r1);
    for (int i = r0; i <= r1; ++i) {
      std::string rec = rowStart(st, l, i, labels);
      for (int j = c0; j <= lastColumnOfRow(l, i, c1); ++j) {
        const int64_t e = positionOf(l, i, j);
        const double v = e <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(e - 1)] : 0.0;
        rec += field(st, v, nd);
      }
      reportLine(st, rec);
    }
  }
}

void pmsletv(State& st, int rowCode, int colCode, std::span<const double> a,
             std::string_view title, int& nw, int sym, int mode, const LabelList& labels,
             std::span<const int32_t> p, std::span<const double> c, double d, int k, int m,
             int seMode) {
  Layout l;
  l.ap = true;
  if (!layout(st, rowCode, colCode, a, sym, mode, false, l)) return;
  std::string t = titleText(title, nw);
  bool replaced = false;
  if (l.vector && t.rfind("Covariance Matrix", 0) == 0) {
    t = "Variances" + t.substr(17);
    nw -= 2;
    replaced = true;
  }
  const bool note = l.detected && !replaced && l.ncols > 1 && t.rfind("THETA", 0) != 0;
  const int nd = printDecimals(st);
  const int width = blockWidth(st);
  const double divisor = d >= 1.0 ? d : 1.0;

  // the standard error of the element at position e, printed row i, column j (0: none)
  const auto standardErrorOf = [&](int64_t e, int i, int j) -> double {
    if (seMode != 1) {
      return e >= 1 && e <= static_cast<int64_t>(c.size()) ? c[static_cast<size_t>(e - 1)] : 0.0;
    }
    int64_t q = e;
    if (l.vector && l.sym) {
      const int64_t r = int64_t{k} + j, s = int64_t{m} + j;
      q = std::max(r, s) * (std::max(r, s) - 1) / 2 + std::min(r, s);
    } else if (k > 0 && m == 0) {
      q = e + int64_t{k} * (k + 1) / 2 + int64_t{i} * (i - 1) / 2;
    } else if (k > 0) {
      q = e + int64_t{k} * (k + 1) / 2 + int64_t{m} * i;
    }
    if (q < 1 || q > static_cast<int64_t>(p.size())) return 0.0;
    const int64_t par = p[static_cast<size_t>(q - 1)];
    if (par <= 0) return 0.0;
    const int64_t cq = par * (par + 1) / 2;
    if (cq > static_cast<int64_t>(c.size())) return 0.0;
    return std::sqrt(std::fabs(c[static_cast<size_t>(cq - 1)]) / divisor);
  };

  for (int c0 = 1; c0 <= l.ncols; c0 += width) {
    const int c1 = std::min(c0 + width - 1, l.ncols);
    blockHead(st, l, t, c0, c1, note, labels);
    int r0 = 0, r1 = 0;
    blockRows(l, c0, r0, r1);
    for (int i = r0; i <= r1; ++i) {
      std::string rec = rowStart(st, l, i, labels);
      std::string se(132, ' '), tv(132, ' ');
      int lastSe = -1;
      for (int j = c0; j <= lastColumnOfRow(l, i, c1); ++j) {
        const int64_t e = positionOf(l, i, j);
        const double v = e <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(e - 1)] : 0.0;
        rec += field(st, v, nd);
        const double sigma = standardErrorOf(e, i, j);
        if (!(sigma != 0.0) || !std::isfinite(sigma)) continue;
        const int kk = j - c0;
        const size_t base = static_cast<size_t>(kField) * static_cast<size_t>(kk);
        if (base + kField > se.size()) break;
        // room for "(" and a blank before it, so that no two parentheses touch
        const std::string s = estimateText(st, sigma, 10, 2);
        se.replace(base, 10, s);
        se[base + 10] = ')';
        // "(" goes just left of the number
        const size_t firstDigit = s.find_first_not_of(' ');
        if (firstDigit != std::string::npos && firstDigit > 0) se[base + firstDigit - 1] = '(';
        // the t-value ends in the estimate's last column; the column before its ten stays blank
        const double t = v / sigma;
        const std::string tt = std::isfinite(t) ? estimateText(st, t, 10, 0) : std::string(10, ' ');
        tv.replace(base + 1, 10, tt);
        lastSe = kk;
      }
      reportLine(st, rec);
      if (lastSe >= 0) {
        const size_t len = static_cast<size_t>(kField) * static_cast<size_t>(lastSe + 1);
        reportLine(st, std::string(9, ' ') + se.substr(0, len));
        reportLine(st, std::string(9, ' ') + tv.substr(0, len));
      }
      reportLine(st, "");
    }
  }
}

void ppmsl(State& st, int rowCode, int colCode, std::span<const int32_t> p, std::string_view title,
           int nw, int sym, int mode, const LabelList& labels) {
  Layout l;
  if (!layout(st, rowCode, colCode, p, sym, mode, false, l)) return;
  const int64_t free = int64_t{st.dim.slot(slot::NOI)} - st.constr.w(1);
  const int width = blockWidth(st);
  const std::string t = titleText(title, nw);
  for (int c0 = 1; c0 <= l.ncols; c0 += width) {
    const int c1 = std::min(c0 + width - 1, l.ncols);
    reportLine(st, "");
    // the title words, at most 20 (80 characters) per record
    for (size_t from = 0; from < std::max<size_t>(t.size(), 1); from += 80)
      reportLine(st, rtrim(std::string(9, ' ') + t.substr(from, std::min<size_t>(80, t.size() - from))));
    reportLine(st, "");
    std::string head(9, ' ');
    std::string under(9, ' ');
    for (int j = c0; j <= c1; ++j) {
      head += "   " + sideLabel(st, l, l.cols, j, labels, true);
      under += "   --------";
    }
    reportLine(st, head);
    reportLine(st, under);
    int r0 = 0, r1 = 0;
    blockRows(l, c0, r0, r1);
    for (int i = r0; i <= r1; ++i) {
      std::string rec = rowStart(st, l, i, labels);
      for (int j = c0; j <= lastColumnOfRow(l, i, c1); ++j) {
        const int64_t e = positionOf(l, i, j);
        const int64_t v = e <= static_cast<int64_t>(p.size()) ? p[static_cast<size_t>(e - 1)] : 0;
        std::string f = v > free ? std::string("Constr'd") : std::to_string(v);
        if (f.size() < kField) f.insert(0, kField - f.size(), ' ');
        rec += f.substr(f.size() - kField);
      }
      reportLine(st, rec);
    }
  }
}

std::string pckNumber(double x, int decimals) {
  if (!std::isfinite(x)) return std::string();
  int d = std::abs(decimals);
  bool reserve = false;
  if (decimals >= 0 && x > 0.0 && x < 1.0) {
    d = static_cast<int>(std::trunc(d - std::log10(x)));
    if (x > 0.0001) reserve = true;
  }
  std::string s;
  bool fixed = false;
  // at ND = 9 the nine decimals (or the places a number below 1 needs for them) are shown as
  // long as they are at most 18: no ND shows fewer digits of a number than a smaller one
  if (d <= 8 || (std::abs(decimals) >= 9 && d <= 18)) {
    engines::appendF(s, x, 40, std::max(d, 0));
    fixed = true;
  } else {
    s = engines::fwrite("(G13.8)", {x})[0];
  }
  s = rtrim(ltrim(s));
  if (reserve && fixed) s.insert(0, "0");
  if (std::fabs(x) <= 1.0e-8 && decimals > 0) s = "0.0";
  if (!s.empty() && s.back() == '.') s.pop_back();
  return leadingZeros(s);
}

int pck(std::string& line, int& position, std::string_view text, double x, int decimals,
        int length) {
  std::string s;
  if (length <= 0) {
    s = pckNumber(x, decimals);
  } else {
    s = std::string(text.substr(0, std::min<size_t>(static_cast<size_t>(std::min(length, 40)),
                                                    text.size())));
    s.resize(static_cast<size_t>(std::min(length, 40)), ' ');
    if (length == 8) s = rtrim(ltrim(s));
  }
  s = leadingZeros(s);
  const int len = static_cast<int>(s.size());
  if (position + len > kLastColumn + 1) {
    position += len;
    return 1;
  }
  const size_t from = static_cast<size_t>(std::max(position, 1) - 1);
  if (line.size() < from + s.size()) line.resize(from + s.size(), ' ');
  line.replace(from, s.size(), s);
  position += len;
  return 0;
}

}  // namespace korvel
