/*
 * Prints the solution as equations, one per dependent variable, with standard errors, error
 * variances and R2, followed by error covariances, the reduced form and the moments of the
 * independent variables. The driver gathers matrix values and parameter patterns from the shared
 * state into blocks that a common printer walks row by row. A pattern entry of 1 or more is the
 * number of a free parameter and leads to its variance on the diagonal of the packed covariance
 * matrix; anything lower is fixed and gets no standard error. Labels run through y, x, eta and ksi
 * in that order, so each block carries offsets into one list.
 */
#include "output/equations.h"

#include <algorithm>
#include <cmath>

#include "output/solution.h"
#include "output/stability.h"
#include "shared/characters.h"
#include "shared/cp437.h"
#include "shared/equations.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr int kIndent = engines::kEquationIndent;

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Text of blanks only gives an empty string.
std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string();
  return rtrim(std::string(s.substr(b)));
}

// Line column c (one-based) of a buffer gets character ch.
void putAt(std::string& line, int c, char ch) {
  // Columns below 1 are ignored, and a line that is too short is first filled with blanks up to
  // the column.
  if (c < 1) return;
  if (line.size() < static_cast<size_t>(c)) line.resize(static_cast<size_t>(c), ' ');
  line[static_cast<size_t>(c - 1)] = ch;
}

using Piece = engines::EquationPiece;
using Term = engines::EquationTerm;

Piece text(std::string s) { return engines::textPiece(std::move(s)); }
Piece label(std::string s) { return engines::labelPiece(std::move(s)); }

// The equation lines of the report: korvel87's packer, the report unit.
engines::EquationLines equationLines(State& st, int nd, bool compact) {
  return engines::EquationLines(pck, [&st](std::string_view line) { reportLine(st, line); }, nd,
                                compact);
}

// The standard error of free parameter p when its variance in c is positive, else 0.
double sigmaOf(std::span<const double> c, int32_t p, double d) {
  // Diagonal element p of a packed triangle is at p(p+1)/2, so parameter 3 reads the sixth
  // element. The negated comparison also turns a NaN variance into 0, and the divisor is never
  // taken below 1.
  if (p < 1) return 0.0;
  const size_t e = static_cast<size_t>(int64_t{p} * (p + 1) / 2);
  if (e > c.size() || !(c[e - 1] > 0.0)) return 0.0;
  return std::sqrt(c[e - 1] / std::max(d, 1.0));
}

// Reading outside the span gives 0, so an absent matrix acts as zeros and an absent pattern as
// fixed parameters; callers need no separate tests for either.
template <typename T>
T at(std::span<const T> a, int64_t k) {  // element k (one-based), 0 outside
  return k >= 1 && k <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(k - 1)] : T{};
}

std::string r2Text(const State& st) {
  return " R" + engines::cp437Utf8(static_cast<unsigned char>(st.chrset.superscriptTwo)) + " = ";
}

void heading(State& st, std::string_view title) {
  reportLine(st, "");
  reportLine(st, std::string(9, ' ') + std::string(title));
  reportLine(st, "");
}

// The template at() cannot deduce its type from a vector, so patterns are turned into spans
// through this function.
std::span<const int32_t> asSpan(const std::vector<int32_t>& v) { return v; }

}  // namespace

bool equationForm(const State& st) { return st.talmore.w(1) == 1; }

// Prints n equations with m explanatory variables each, the coefficients stored by rows. A block
// without coefficients prints nothing, which is how a model lacking the matrix is passed over. The
// pattern members are views, so the vectors behind them must outlive the call.
void lprt(State& st, const EquationBlock& b, const LabelList& labels, std::span<const double> c,
          double d) {
  if (b.coef.empty() || b.n <= 0) return;
  reportLine(st, "");
  const int nd = printDecimals(st);
  engines::EquationLines lines = equationLines(st, nd, false);
  for (int i = 1; i <= b.n; ++i) {
    const int64_t row = int64_t{i - 1} * b.m;
    // The errors are a packed triangle that may cover more than this block: with errorRow = 4 the
    // first equation uses element (5,5), at position 15.
    const int64_t ee = engines::idx(b.errorRow + i, b.errorRow + i);
    const double ev = at(b.errors, ee);
    const int32_t evP = at(b.errorsP, ee);
    lines.begin(labels[b.depFirst + i] + " = ", kIndent);

    const double icpt = at(b.intercepts, int64_t{i});
    if (!b.intercepts.empty() && icpt != 0.0) {
      Term t;
      t.sign = true;
      t.value = icpt;
      t.negative = icpt < 0.0;
      t.sigma = sigmaOf(c, at(b.interceptsP, int64_t{i}), d);
      lines.place(t);
    }
    // A structural equation with no free coefficient and no free error variance is treated as a
    // definition, and its error variance and R2 are not printed.
    bool anyFree = evP >= 1;
    for (int k = 1; k <= b.m; ++k) {
      const double x = at(b.coef, row + k);
      // Counted before the zero test, so a free coefficient estimated at exactly 0 still marks the
      // equation as estimated although its term is left out.
      anyFree = anyFree || at(b.coefP, row + k) >= 1;
      if (x == 0.0) continue;
      Term t;
      t.sign = true;
      t.value = x;
      t.negative = x < 0.0;
      t.tail = {text("*"), label(labels[b.expFirst + k])};
      t.sigma = sigmaOf(c, at(b.coefP, row + k), d);
      lines.place(t);
    }
    if (!b.structural || anyFree) {
      Term t;
      t.head = {text(","), text(" Errorvar.= ")};
      // These terms do not set the sign flag, as the coefficient terms do, so a minus is added to
      // the leading text.
      if (ev < 0.0) t.head.push_back(text("-"));
      t.value = ev;
      t.negative = ev < 0.0;
      t.sigma = sigmaOf(c, evP, d);
      lines.place(t);

      // R2 is the explained share of the fitted variance: v = 2.0 and ev = 0.5 give 1.5 / 2.0 =
      // 0.75. An error variance above v makes it negative, and where no positive variance is
      // available it is 1.
      const double v = i <= static_cast<int>(b.variances.size()) ? b.variances[static_cast<size_t>(i - 1)] : 0.0;
      // the share of the variance that the equation's own error leaves unexplained
      const double r2 = v > 0.0 ? (v - ev) / v : 1.0;
      Term r;
      r.head = {text(","), text(r2Text(st))};
      if (r2 < 0.0) r.head.push_back(text("-"));
      r.value = r2;
      lines.place(r);
    }
    // The equation is finished before the warning is reported, so that the warning follows it.
    lines.finish();
    if (ev < 0.0) {
      // The flag is set even for a structural equation whose error variance was not printed.
      st.admis.w(1) = 1;
      reportLine(st, " W_A_R_N_I_N_G : Error variance is negative.");
      reportLine(st, "");
    }
  }
}

// Goes through the elements below the diagonal of a packed matrix of order n and reports those
// that are not zero. Variable i has the label first + i. A fixed covariance is printed without the
// lines beneath it.
void errcov(State& st, std::span<const double> e, int n, std::span<const int32_t> p,
            std::span<const double> c, const LabelList& labels, int first, double d) {
  const int nd = printDecimals(st);
  for (int i = 2; i <= n; ++i)
    for (int j = 1; j < i; ++j) {
      const int64_t k = engines::idx(i, j);
      const double x = at(e, k);
      if (x == 0.0) continue;
      std::string line;
      int p1 = 1;
      pck(line, p1, labels[first + i], 0.0, nd, 8);
      pck(line, p1, " and ", 0.0, nd, 5);
      pck(line, p1, labels[first + j], 0.0, nd, 8);
      pck(line, p1, " = ", 0.0, nd, 3);
      pck(line, p1, "", x, nd, 0);
      reportLine(st, "");
      reportLine(st, " Error Covariance for " + rtrim(line));
      const int32_t q = at(p, k);
      // The estimate is already printed at this point; only a free parameter goes on to its
      // standard error and t-value.
      if (q < 1) continue;
      const int64_t cq = int64_t{q} * (q + 1) / 2;
      const double sigma = cq <= static_cast<int64_t>(c.size())
                               ? std::sqrt(std::fabs(c[static_cast<size_t>(cq - 1)]) / std::max(d, 1.0))
                               : 0.0;
      // no standard error could be formed: no lines (rather than a standard error of 0)
      if (!(sigma > 0.0)) continue;
      std::string se = "(";
      int p2 = 2;
      pck(se, p2, "", sigma, nd, 0);
      putAt(se, p2, ')');
      ++p2;
      // p1, p2 and p3 are the next free columns. The heading takes 22 characters, so the estimate
      // ends in column p1 + 21. With p1 = 30 and p2 = 8, 45 blanks and 7 characters put the
      // closing bracket in column 52 and the last digit in 51, right under the estimate's. The
      // t-value has no bracket and therefore uses 22 instead of 23.
      reportLine(st, std::string(static_cast<size_t>(std::max(p1 + 23 - p2, 0)), ' ') + rtrim(se));
      if (sigma > 1.0e-10) {
        std::string tv;
        int p3 = 1;
        pck(tv, p3, "", x / sigma, nd, 0);
        reportLine(st, std::string(static_cast<size_t>(std::max(p1 + 22 - p3, 0)), ' ') + rtrim(tv));
      }
    }
}

// Gives the row and column names of element (i, j) of matrix m, fitted to 8 characters, and on
// request a sentence about the parameter. The range tests rely on the order of the matrix codes:
// coefficient matrices up to GA, then PH, the error matrices up to TD, and the mean vectors from
// TY to KA. Any other code leaves both names blank and returns an empty string.
std::string pathvar(const State& st, int m, int i, int j, const LabelList& labels,
                    std::string& rowName, std::string& colName, bool describe) {
  const Dim& dm = st.dim;
  const int ny = std::max(0, int{dm.slot(slot::IP)}), nx = std::max(0, int{dm.slot(slot::IQ)});
  const int ne = std::max(0, int{dm.slot(slot::M)});
  // The code selects the section of the label list: with 4 y, 2 x and 2 etas, code 6 and k = 1
  // read label 9, the first ksi.
  const auto name = [&](int code, int k) -> std::string {
    switch (code) {
      case 1:
      case 40: return labels[k];
      case 2: return labels[ny + k];
      case 5: return labels[ny + nx + k];
      case 6: return labels[ny + nx + ne + k];
      default: return std::string(8, ' ');
    }
  };
  rowName = colName = std::string(8, ' ');
  if (m < mat::LY || m > mat::KA) return std::string();
  rowName = name(st.kfix.w(m), i);
  // The mean vectors have no column variable, so a constant takes its place.
  colName = m >= mat::TY ? std::string("   CONST") : name(st.kfix.w(12 + m), j);
  const std::string row = trimmed(rowName), col = trimmed(colName);
  rowName = engines::fitCharacters(row, 8);
  colName = engines::fitCharacters(col, 8);
  if (!describe) return std::string();
  const auto both = [](const std::string& a, const char* sep, const std::string& b, size_t room) {
    std::string s = a + sep + b;
    if (s.size() > room) s.resize(room);
    return s;
  };
  // The sentence is held to 46 characters, and the room given for the names is what the fixed
  // words leave: 14 + 32, 23 + 23 and 25 + 21. The names used here are trimmed but not yet cut to
  // 8.
  std::string text;
  if (m <= mat::GA) {
    // A coefficient in row i and column j carries the effect of the column variable on the row
    // variable, so the column is named first.
    text = "The path from " + both(col, " to ", row, 32);
  } else if (m == mat::PH) {
    text = i == j ? "The variance for " + col : "The covariance between " + both(col, " and ", row, 23);
  } else if (m <= mat::TD) {
    text = i == j ? "The error variance for " + col
                  : "The error covariance for " + both(col, " and ", row, 21);
  } else {
    text = "The mean of " + row;
  }
  if (text.size() > 46) text.resize(46);
  return rtrim(text);
}

// Adds one row to the table of suggested changes. The caller keeps count across calls: the first
// row, when it goes from 0 to 1, also prints the heading, whose wording depends on m. A new
// heading needs count back at 0.
void talmod(State& st, int i, int j, double index, double estimate, const LabelList& labels,
            int& count, int m, int group, int groups) {
  if (++count == 1) {
    reportLine(st, "");
    if (m == mat::PH) {
      reportLine(st, "     The Modification Indices Suggest to Add a Covariance");
      reportLine(st, "  between    and     Decrease in Chi-Square    New Estimate");
    } else if (m >= mat::PS && m <= mat::TD) {
      reportLine(st, " The Modification Indices Suggest to Add an Error Covariance");
      reportLine(st, "  Between    and     Decrease in Chi-Square    New Estimate");
    } else {
      reportLine(st, "        The Modification Indices Suggest to Add the");
      reportLine(st, "  Path to  from      Decrease in Chi-Square    New Estimate");
    }
  }
  std::string row, col;
  pathvar(st, m, i, j, labels, row, col, false);
  std::vector<engines::FItem> items = {row, col, index, estimate};
  std::string format = "(1X,A8,2X,A8,F15.1,F21.2";
  // The format and the item list grow together, since each added descriptor that takes a value
  // needs its item.
  if (groups > 1) {
    format += ",A,I2";
    items.emplace_back(std::string(" IN GROUP"));
    items.emplace_back(int64_t{group});
  }
  for (const std::string& r : engines::fwrite(format + ")", items)) reportLine(st, r);
}

// Lets the shared equation printer write to this report with this file's number packing and
// superscript.
void lprtr(State& st, double errvar, std::span<const double> values,
           std::span<const double> stderrs, double rsq, std::string_view depLabel,
           const LabelList& labels, std::span<const int> index, int form, int ndec) {
  int count = static_cast<int>(values.size());
  // Outside form 4 the index entries select labels, so the names must reach the largest of them:
  // three values with index 2, 5, 7 need seven names.
  if (form != 4)
    for (size_t i = 0; i < values.size() && i < index.size(); ++i) count = std::max(count, index[i]);
  std::vector<std::string> names;
  for (int j = 1; j <= count; ++j) names.push_back(labels[j]);
  engines::EquationStyle style;
  style.pck = pck;
  style.report = [&st](std::string_view line) { reportLine(st, line); };
  style.r2Sign = engines::cp437Utf8(static_cast<unsigned char>(st.chrset.superscriptTwo));
  engines::lprtr(style, errvar, values, stderrs, rsq, depLabel, names, index, form, ndec);
}

// Prints one equation per eta from the rows of t (ne x nk). Nothing is printed when t is shorter
// than that, and a short se leaves out the standard errors.
void reducedFormEquations(State& st, std::span<const double> t, std::span<const double> se) {
  const Dim& dm = st.dim;
  const int ny = std::max(0, int{dm.slot(slot::IP)}), nx = std::max(0, int{dm.slot(slot::IQ)});
  const int ne = std::max(0, int{dm.slot(slot::M)}), nk = std::max(0, int{dm.slot(slot::N)});
  if (ne <= 0 || nk <= 0 || t.size() < static_cast<size_t>(ne) * nk) return;
  const LabelList all = LabelList::ofGroup(st);
  // lprtr counts its labels from 1, so the ksi labels are copied into a list of their own.
  std::vector<std::string> ksi;
  for (int k = 1; k <= nk; ++k) ksi.push_back(all[ny + nx + ne + k]);
  const LabelList ksiLabels(ksi);
  const auto cov = cwork(st, dm.slot(slot::I9), int64_t{ne + nk} * (ne + nk + 1) / 2);
  const auto ps = cwork(st, dm.slot(slot::PSI), int64_t{ne} * (ne + 1) / 2);
  std::vector<double> errors = reducedFormErrors(st);
  // PSI serves as the error matrix when no reduced-form errors were returned.
  if (errors.empty()) errors.assign(ps.begin(), ps.end());
  heading(st, "Reduced Form Equations");
  for (int i = 1; i <= ne; ++i) {
    // The joint covariance matrix has the etas before the ksis, so its first ne diagonal elements
    // are the variances of the etas.
    const double v = at(cov, engines::idx(i, i));
    const double e = at(std::span<const double>(errors), engines::idx(i, i));
    const double r2 = v > 0.0 ? (v - e) / v : v;
    const size_t row = static_cast<size_t>(i - 1) * nk;
    const auto values = t.subspan(row, static_cast<size_t>(nk));
    const auto errs = se.size() >= row + nk ? se.subspan(row, static_cast<size_t>(nk))
                                            : std::span<const double>();
    lprtr(st, e, values, errs, r2, all[ny + nx + i], ksiLabels, {}, 4, printDecimals(st));
  }
}

// Computes T = A G with A the inverse from engines::inv, and its standard errors by the delta
// method. It returns without output when BE or GA is missing or the inversion fails.
void reducedForm(State& st, std::span<const double> c, double d) {
  const Dim& dm = st.dim;
  const int ne = std::max(0, int{dm.slot(slot::M)}), nk = std::max(0, int{dm.slot(slot::N)});
  const MatrixPlace be = placeOf(st, mat::BE), ga = placeOf(st, mat::GA);
  if (ne <= 0 || nk <= 0 || dm.mpat(mat::BE) < 0 || !be.present() || !ga.present()) return;
  const auto b = cwork(st, be.off, int64_t{ne} * ne), g = cwork(st, ga.off, int64_t{ne} * nk);
  if (b.empty() || g.empty()) return;
  std::vector<double> a(static_cast<size_t>(ne) * ne);
  int ier = 0;
  engines::inv(ne, b, a, ier);
  if (ier != 0) return;
  std::vector<double> t(static_cast<size_t>(ne) * nk, 0.0);
  double largest = 0.0;
  for (int i = 0; i < ne; ++i)
    for (int s = 0; s < nk; ++s) {
      double v = 0.0;
      for (int k = 0; k < ne; ++k) v += a[static_cast<size_t>(i * ne + k)] * g[static_cast<size_t>(k * nk + s)];
      t[static_cast<size_t>(i * nk + s)] = v;
      largest = std::max(largest, std::fabs(v - g[static_cast<size_t>(i * nk + s)]));
    }
  // When T equals GA in every element, the reduced form would only repeat the structural
  // coefficients.
  if (!(largest > 1.0e-10)) return;
  // dT/dGamma_kl = A_rk [l = s]; dT/dB_kl = A_rk T_ls
  const auto bp = patternOf(st, be.off, int64_t{ne} * ne), gp = patternOf(st, ga.off, int64_t{ne} * nk);
  EffectBlock blocks[2];
  blocks[0] = {ne, nk, gp, a, {}, false};
  blocks[1] = {ne, ne, bp, a, t, false};
  const int q = std::max(0, int{dm.slot(slot::NOI)});
  std::vector<double> se = sttot(blocks, ne, nk, c, q, d);
  if (equationForm(st)) {
    reducedFormEquations(st, t, se);
  } else {
    printEffects(st, 5, 6, t, se, "Reduced Form", 3, LabelList::ofGroup(st));
  }
}

// Order matters for the reader of the report: measurement equations, structural equations with
// their reduced form, then the independent variables and the means. Each section is left out when
// its matrices are not in the model.
void equationSolution(State& st, std::span<const double> c, double d) {
  const Dim& dm = st.dim;
  const int ny = std::max(0, int{dm.slot(slot::IP)}), nx = std::max(0, int{dm.slot(slot::IQ)});
  const int ne = std::max(0, int{dm.slot(slot::M)}), nk = std::max(0, int{dm.slot(slot::N)});
  const bool latent = st.outp.w(14) != 1;
  const LabelList labels = LabelList::ofGroup(st);
  // A matrix with a negative MPAT or no place of its own becomes an empty place, so later steps
  // see it as absent.
  const auto inModel = [&](int m) {
    const MatrixPlace p = placeOf(st, m);
    return dm.mpat(m) >= 0 && p.present() ? p : MatrixPlace{};
  };
  const auto values = [&](const MatrixPlace& p) { return cwork(st, p.off, p.count); };

  // the combined error matrix and the fitted variances of the observed variables
  const MatrixPlace te = placeOf(st, mat::TE);
  const auto teA = values(te);
  const auto teP = patternOf(st, te.off, te.count);
  const auto sig = cwork(st, dm.slot(slot::SIG), dm.slot(slot::PPQ2));

  const MatrixPlace ly = inModel(mat::LY), lx = inModel(mat::LX);
  if (ly.present() || lx.present()) {
    heading(st, "Measurement Equations");
    // The x-equations share the combined error and fitted matrices with the y-equations, so their
    // rows, labels and variances start after the ny y-variables.
    const auto block = [&](const MatrixPlace& lam, const MatrixPlace& tau, int n, int m, int first,
                           int expFirst) {
      const auto p = patternOf(st, lam.off, lam.count);
      const auto tp = patternOf(st, tau.off, tau.count);
      EquationBlock b;
      b.n = n;
      b.m = m;
      b.depFirst = first;
      b.expFirst = expFirst;
      b.coef = values(lam);
      b.coefP = p;
      b.errors = teA;
      b.errorsP = teP;
      b.errorRow = first;
      b.intercepts = values(tau);
      b.interceptsP = tp;
      b.variances = diagonal(sig, n, first + 1);
      lprt(st, b, labels, c, d);
    };
    if (ly.present()) block(ly, inModel(mat::TY), ny, ne, 0, ny + nx);
    if (lx.present()) block(lx, inModel(mat::TX), nx, nk, ny, ny + nx + ne);
    // A single call covers y and x together, so covariances between a y error and an x error are
    // reported too.
    if (latent) errcov(st, teA, ny + nx, teP, c, labels, 0, d);
  }

  if (ne > 0) {
    heading(st, "Structural Equations");
    const MatrixPlace be = inModel(mat::BE), ga = inModel(mat::GA), ps = inModel(mat::PS);
    const auto beA = values(be), gaA = values(ga);
    const auto beP = patternOf(st, be.off, be.count), gaP = patternOf(st, ga.off, ga.count);
    // BE and GA are joined by rows into one ne x (ne + nk) matrix, matching the label order of
    // etas before ksis. With ne = 2 and nk = 1, the second row holds BE in elements 3 and 4 and GA
    // in element 5, counted from 0. An absent matrix leaves zeros, whose terms lprt skips.
    const int m = ne + nk;
    std::vector<double> coef(static_cast<size_t>(ne) * m, 0.0);
    std::vector<int32_t> coefP(coef.size(), 0);
    for (int i = 0; i < ne; ++i) {
      for (int k = 0; k < ne && !beA.empty(); ++k) {
        coef[static_cast<size_t>(i * m + k)] = at(beA, int64_t{i} * ne + k + 1);
        coefP[static_cast<size_t>(i * m + k)] = at(asSpan(beP), int64_t{i} * ne + k + 1);
      }
      for (int k = 0; k < nk && !gaA.empty(); ++k) {
        coef[static_cast<size_t>(i * m + ne + k)] = at(gaA, int64_t{i} * nk + k + 1);
        coefP[static_cast<size_t>(i * m + ne + k)] = at(asSpan(gaP), int64_t{i} * nk + k + 1);
      }
    }
    const auto psA = values(ps);
    const auto psP = patternOf(st, ps.off, ps.count);
    const auto cov = cwork(st, dm.slot(slot::I9), int64_t{m} * (m + 1) / 2);
    EquationBlock b;
    b.n = ne;
    b.m = m;
    b.depFirst = ny + nx;
    b.expFirst = ny + nx;
    // With neither BE nor GA the coefficients stay empty and lprt prints no equations.
    if (!beA.empty() || !gaA.empty()) b.coef = coef;
    b.coefP = coefP;
    b.errors = psA;
    b.errorsP = psP;
    const MatrixPlace al = inModel(mat::AL);
    const auto alP = patternOf(st, al.off, al.count);
    b.intercepts = values(al);
    b.interceptsP = alP;
    b.variances = diagonal(cov, ne);
    b.structural = true;
    lprt(st, b, labels, c, d);
    errcov(st, psA, ne, psP, c, labels, ny + nx, d);
    reducedForm(st, c, d);
  }

  const MatrixPlace ph = inModel(mat::PH);
  if (ph.present() && nk > 0) {
    const auto a = values(ph);
    const auto p = patternOf(st, ph.off, ph.count);
    // The title says correlation only if every variance is within 0.001 of 1; a single one of 1.01
    // makes it a covariance matrix.
    bool unit = true;
    for (double v : diagonal(a, nk)) unit = unit && std::fabs(v - 1.0) <= 0.001;
    const std::string title = unit ? "Correlation Matrix of Independent Variables"
                                   : "Covariance Matrix of Independent Variables";
    int nw = 11;
    pmsletv(st, 6, 6, a, title, nw, 1, 0, labels, p, c, d, 0, 0, 1);
    admissibility(st, a, "Matrix above", nk, 0);
  }

  // LTT 2 asks for the matrix outright, while 0 prints it only for a latent model with etas.
  const int ltt = dm.slot(slot::LTT);
  if (ltt == 2 || (ltt == 0 && latent && ne > 0)) covek(st, false, {});

  if (st.means.w(1) != 0) {
    const auto eta = cwork(st, st.means.w(6), ne);
    if (!eta.empty()) pmsl(st, 5, 5, eta, "Mean Vector of Dependent Variables", 9, 0, -1, labels);
    const MatrixPlace ka = inModel(mat::KA);
    if (ka.present()) {
      int nw = 10;
      pmsletv(st, 6, 6, values(ka), "Mean Vector of Independent Variables", nw, 0, -1, labels,
              patternOf(st, ka.off, ka.count), c, d, 0, 0, 1);
    }
  }
}

}  // namespace korvel
