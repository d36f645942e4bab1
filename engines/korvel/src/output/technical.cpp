/*
 * Writes line-search traces and labelled matrix listings to the report. For the traces,
 * techHeading sets the columns that techStart, techTry and techUndefined fill through tryLine. For
 * the matrices, showMatrix takes values from its caller and showParameters finds them in the work
 * array through the slots; both describe the shape in a Listing and pass listMatrix a getter for
 * the elements. Output goes through put, so nothing is written while the report unit is not
 * connected.
 */
#include "output/technical.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <span>
#include <vector>

#include "output/matrix_print.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr int kColumns = 8;  // matrix columns per block

void put(State& st, const std::string& line) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, line);
}

// Trailing blanks are removed before padding, so a blank-filled label ends flush with its column.
// A text longer than w is returned whole, not cut.
std::string right(std::string_view s, size_t w) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t.size() >= w ? t : std::string(w - t.size(), ' ') + t;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// k is a one-based position in the run's label store; a position outside it gives eight blanks,
// which keeps the columns in place.
std::string label(const State& st, int64_t k) {
  if (k >= 1 && k <= st.labels.size()) return st.labels[k];
  return std::string(8, ' ');
}

// A matrix to list: element (i, j) by a getter; rows and columns labelled.
struct Listing {
  // rowLabels and colLabels must hold at least rows and cols entries, since listMatrix indexes
  // them without a check.
  int rows = 0, cols = 0;
  bool packed = false;                 // lower triangle only
  std::vector<std::string> rowLabels;  // 8 characters each
  std::vector<std::string> colLabels;
};

template <typename Get>
void listMatrix(State& st, const Listing& m, const std::string& cell, Get get) {
  // Compiled once for the whole matrix; the descriptor must come without parentheses, as they are
  // added here.
  const auto one = engines::FortranFormat::compile("(" + cell + ")");
  // a number stands apart from the one before it, with the digits of the run's ND
  const auto field = [&](const engines::FItem& item) {
    std::string s = one.write({item})[0];
    const double* v = std::get_if<double>(&item);
    // Finite non-zero reals are written again in the width the descriptor produced. Integers,
    // zeros and non-finite values keep the descriptor's own text.
    if (v != nullptr && std::isfinite(*v) && *v != 0.0) s = estimateText(st, *v, static_cast<int>(s.size()), 1);
    return s;
  };
  for (int c0 = 1; c0 <= m.cols; c0 += kColumns) {
    const int c1 = std::min(m.cols, c0 + kColumns - 1);
    // Nine blanks match the row label field (1X,A8), and each heading takes 3 + 8 = 11 columns,
    // the width of I11 and F11.3.
    std::string head = std::string(9, ' ');
    for (int j = c0; j <= c1; ++j) head += std::string("   ") + right(m.colLabels[j - 1], 8);
    put(st, "");
    put(st, head);
    put(st, "");
    // In a lower triangle the rows above c0 have no element in this block: with 10 columns the
    // second block holds columns 9 and 10 and starts at row 9.
    for (int i = m.packed ? c0 : 1; i <= m.rows; ++i) {
      const int last = m.packed ? std::min(i, c1) : c1;
      if (last < c0) continue;
      std::string row = engines::fwrite("(1X,A8)", {m.rowLabels[i - 1]})[0];
      for (int j = c0; j <= last; ++j) row += field(get(i, j));
      put(st, row);
    }
  }
}

}  // namespace

// Removes one outer pair of parentheses, so "(F11.4)" becomes "F11.4". A blank setting or an empty
// pair falls back to F11.3.
std::string numberDescriptor(const State& st) {
  std::string f = rtrim(st.form.numberFormat);
  if (f.size() >= 2 && f.front() == '(' && f.back() == ')') f = f.substr(1, f.size() - 2);
  return f.empty() ? std::string("F11.3") : f;
}

void techHeading(State& st, int stage) {
  const bool upper = stage == 0;
  put(st, "");
  put(st, std::string(10, ' ') + (upper ? "BEHAVIOR UNDER STEEPEST DESCENT ITERATIONS"
                                         : "Behavior under Minimization Iterations"));
  put(st, "");
  put(st, "");
  // These widths repeat those of tryLine, 5 for a count and 3 + 15 for a value; change both
  // together or the headings drift from the numbers.
  put(st, std::string(10, ' ') + right(upper ? "ITER" : "Iter", 5) +
              right(upper ? "TRY" : "Try", 5) + "   " +
              right(upper ? "ABSCISSA" : "Abscissa", 15) + "   " +
              right(upper ? "SLOPE" : "Slope", 15) + "   " +
              right(upper ? "FUNCTION" : "Function", 15));
}

namespace {

// "(15X,I5,3(3X,E15.8))" and the like, one line a try of the line search: written field by field
std::string tryLine(int indent, std::span<const int64_t> counts, std::span<const double> values) {
    std::string line(static_cast<size_t>(indent), ' ');
    // 5 characters per count and 18 per value, the three blanks plus the E15.8 field, so the line
    // is built without growing.
    line.reserve(static_cast<size_t>(indent) + 5 * counts.size() + 18 * values.size());
    for (int64_t c : counts) engines::appendI(line, c, 5);
    for (double v : values) {
        line.append(3, ' ');
        engines::appendE(line, v, 15, 8);
    }
    return line;
}

}  // namespace

void techStart(State& st, int iter, double x, double slope, double f) {
    // The starting point is listed as try 0 of its iteration.
    const int64_t counts[] = {iter, 0};
    const double values[] = {x, slope, f};
    put(st, "");
    put(st, tryLine(10, counts, values));
}

void techTry(State& st, int tryNo, double x, double slope, double f) {
    const int64_t counts[] = {tryNo};
    const double values[] = {x, slope, f};
    // Indent 15 with one count ends at column 20, like indent 10 with two, so try numbers stand
    // below each other and the iteration column stays blank.
    put(st, tryLine(15, counts, values));
}

void techUndefined(State& st, int tryNo, double x) {
    const int64_t counts[] = {tryNo};
    const double values[] = {x};
    // With a single value the slope and function columns stay empty.
    put(st, tryLine(15, counts, values));
}

// With kind 0, a is a packed lower triangle and must hold n(n+1)/2 values; otherwise it is a
// vector of n values shown as one row. A labelFirst that is not positive leaves the headings
// blank.
void showMatrix(State& st, std::span<const double> a, int n, std::string_view title,
          int64_t labelFirst, int kind) {
  if (n <= 0) return;
  put(st, "");
  put(st, std::string(" ") + rtrim(std::string(title.substr(0, std::min<size_t>(title.size(), 24)))));
  Listing m;
  m.rows = kind == 0 ? n : 1;
  m.cols = n;
  m.packed = kind == 0;
  for (int j = 1; j <= n; ++j)
    m.colLabels.push_back(labelFirst > 0 ? label(st, labelFirst + j - 1) : std::string(8, ' '));
  m.rowLabels = kind == 0 ? m.colLabels : std::vector<std::string>{std::string(8, ' ')};
  const std::string cell = numberDescriptor(st);
  listMatrix(st, m, cell, [&](int i, int j) -> engines::FItem {
    return kind == 0 ? a[engines::idx(i, j) - 1] : a[j - 1];
  });
}

// Mode 0 lists the integers stored in parallel to the solution, other modes the values themselves.
// The matrices, their shapes and labels are the same in both modes, since item alone makes the
// difference.
void showParameters(State& st, std::string_view title, int mode) {
  const Dim& d = st.dim;
  const int64_t isol = d.slot(slot::ISOL), ilo = d.slot(slot::ILO);
  const int64_t vl = d.slot(slot::VL);
  const int ip = d.slot(slot::IP), iq = d.slot(slot::IQ), m = d.slot(slot::M),
            n = d.slot(slot::N), ippq = d.slot(slot::IPPQ);
  put(st, "");
  put(st, std::string(" ") + rtrim(std::string(title.substr(0, std::min<size_t>(title.size(), 24)))));

  auto labels = [&](int64_t first, int count) {
    std::vector<std::string> v;
    for (int k = 0; k < count; ++k) v.push_back(label(st, first + k));
    return v;
  };
  // The labels lie one after another from VL as y, x, eta, ksi: with ip = 3, iq = 2 and m = 2 the
  // ksi labels start at VL + 7.
  const auto yLab = labels(vl, ip), xLab = labels(vl + ip, iq),
             etaLab = labels(vl + ippq, m), ksiLab = labels(vl + ippq + m, n);
  const std::string cell = mode == 0 ? "I11" : numberDescriptor(st);

  // element at work-array offset off
  auto item = [&](int64_t off) -> engines::FItem {
    // Translates a work-array offset into a one-based position within the solution: with ISOL =
    // 101, offset 103 is integer 3.
    if (mode == 0) return int64_t{st.work.getInt(ilo, off - isol + 1)};
    return st.work[off];
  };
  auto show = [&](int mat, int64_t off, Listing l) {
    if (off <= 0 || l.rows <= 0 || l.cols <= 0) return;
    put(st, "");
    put(st, std::string(" ") + rtrim(st.mlab.names[mat - 1]));
    listMatrix(st, l, cell, [&](int i, int j) {
      // off is the first element, hence the -1. For a full matrix l.cols is also the row stride,
      // so it must equal the stored number of columns.
      return item(off + (l.packed ? engines::idx(i, j) : (i - 1) * l.cols + j) - 1);
    });
  };
  auto full = [&](int mat, const std::vector<std::string>& r, const std::vector<std::string>& c) {
    const int rows = d.desc(mat, 1);
    // A negative column descriptor stands for a square matrix.
    const int cols = d.desc(mat, 2) < 0 ? rows : d.desc(mat, 2);
    if (d.mpat(mat) < 0 || d.desc(mat, 3) <= 0) return;
    Listing l;
    l.rows = std::min<int>(rows, static_cast<int>(r.size()));
    l.cols = std::min<int>(cols, static_cast<int>(c.size()));
    l.rowLabels = r;
    l.colLabels = c;
    show(mat, d.slot(slot::AY + mat - 1), l);
  };
  auto sym = [&](int mat, int64_t off, const std::vector<std::string>& r) {
    Listing l;
    // The order comes from the number of labels, so r must have one entry per row of the stored
    // triangle.
    l.rows = l.cols = static_cast<int>(r.size());
    l.packed = true;
    l.rowLabels = l.colLabels = r;
    show(mat, off, l);
  };
  full(mat::LY, yLab, etaLab);
  full(mat::LX, xLab, ksiLab);
  full(mat::BE, etaLab, etaLab);
  full(mat::GA, etaLab, ksiLab);
  if (d.mpat(mat::PH) >= 0 && d.desc(mat::PH, 3) > 0) sym(mat::PH, d.slot(slot::PHI), ksiLab);
  if (d.mpat(mat::PS) >= 0 && d.desc(mat::PS, 3) > 0) sym(mat::PS, d.slot(slot::PSI), etaLab);
  // the joint error matrix: its y-block, the x-y block and the x-block
  const int64_t te = d.slot(slot::TE);
  // Both flags test the TE slot, because the y and x errors share one packed matrix of order ip +
  // iq.
  const bool hasTe = te > 0 && ip > 0 && d.mpat(mat::TE) >= 0;
  const bool hasTd = te > 0 && iq > 0 && d.mpat(mat::TD) >= 0;
  auto block = [&](const std::string& name, int r0, int c0, int rows, int cols, bool packed,
                   const std::vector<std::string>& rl, const std::vector<std::string>& cl) {
    Listing l;
    l.rows = rows;
    l.cols = cols;
    l.packed = packed;
    l.rowLabels = rl;
    l.colLabels = cl;
    put(st, "");
    put(st, std::string(" ") + name);
    // r0 and c0 shift a block into the joint matrix: with ip = 3, element (2, 1) of the x block is
    // joint element (5, 4), number 14.
    listMatrix(st, l, cell, [&](int i, int j) { return item(te + engines::idx(r0 + i, c0 + j) - 1); });
  };
  if (hasTe) block(rtrim(st.mlab.names[mat::TE - 1]), 0, 0, ip, ip, true, yLab, yLab);
  // This block is listed in full, as its rows come after the last y variable and so lie wholly
  // below the joint diagonal.
  if (hasTe && hasTd) block("THETA-DELTA-EPS", ip, 0, iq, ip, false, xLab, yLab);
  if (hasTd) block(rtrim(st.mlab.names[mat::TD - 1]), ip, ip, iq, iq, true, xLab, xLab);
  // lengths, vecLab, the offsets from st.means.w(2) and the matrix numbers from TY run in the same
  // order; a change to one must be made in the others.
  const int lengths[4] = {ip, iq, m, n};
  const std::vector<std::string>* vecLab[4] = {&yLab, &xLab, &etaLab, &ksiLab};
  for (int v = 0; v < 4; ++v) {
    const int64_t off = st.means.w(2 + v);
    // A zero first entry of st.means suppresses the four vectors together; the other tests skip a
    // single one.
    if (st.means.w(1) == 0 || off <= 0 || d.mpat(mat::TY + v) < 0 || lengths[v] <= 0) continue;
    Listing l;
    l.rows = 1;
    l.cols = lengths[v];
    l.rowLabels = {std::string(8, ' ')};
    l.colLabels = *vecLab[v];
    show(mat::TY + v, off, l);
  }
}

}  // namespace korvel
