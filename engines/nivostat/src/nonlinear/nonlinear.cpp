/*
 * Runs the curve analysis from least-squares starts through the MAP stage to an optional ML stage,
 * and prints the tables of both solutions. non_linear drives it: nlinpars fills a CurveRun, units
 * without a fit are dropped and the set-up repeated, and nl_mapest and, with two stages, nl_mlest
 * work on the same records and run. Individual coefficients go through units 9 and 19, which are
 * rewritten in place when there are two components. outputml prints the ML solution from the
 * problem and state it is given, and needs the information matrix waiting on unit 21.
 */
#include "nonlinear/nonlinear.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "nonlinear/ml.h"
#include "shared/fortran_format.h"
#include "shared/maprn.h"
#include "shared/multilevel.h"

namespace nivostat {

namespace {

using engines::UnitTable;

// The pieces of a formula that stand around the name of the time variable. Component 1 prints as
// response name + first + time name + close1, component 2 as second + time name + close2, so a
// curve needs both sets to be usable in either place.
struct CurveText {
  const char* name;
  const char* first;   // component 1, before the time name
  const char* second;  // component 2, before the time name
  const char* close1;  // after the time name, component 1
  const char* close2;  // after the time name, component 2
};

// Indexed directly by the curve codes in nlmodel[10] and nlmodel[12], so the order of the rows is
// part of the input format. Row 0 is a blank that keeps codes 1 to 5 aligned; a second code of 0
// means one component and is tested before its row would be read.
const std::array<CurveText, 6> kCurveTexts = {{
    {"", "", "", "", ""},
    {"Logistic", "= b1/[1+s*exp(b2-b3*", " c1/[1+s*exp(c2-c3*", ")]", ")]"},
    {"Gompertz", "= b1*exp[-b2*exp(-b3*", " c1*exp[-c2*exp(-c3*", ")]", ")]"},
    {"Monomolecular", "= b1*[1+s*exp(b2-b3*", " c1*[1+s*exp(c2-c3*", ")]", ")]"},
    {"Power", "= b1*", " c1*", "**b2", "**c2"},
    {"Exponential", "= b1*exp(-b2*", " c1*exp(-c2*", ")", ")"},
}};

std::string rule(size_t dashes = 38) { return "    " + std::string(dashes, '-'); }

// A text cut to 40 characters, trailing blanks removed (the formula fields).
std::string formulaField(const std::string& s) { return trim(s.size() > 40 ? s.substr(0, 40) : s); }

// List-directed lines: an empty write, or one blank before the text.
void listLine(State& st, const std::string& text = "") { out(st, text.empty() ? "" : " " + text); }

void modelDescription(State& st, const CurveRun& run) {
  const int c1 = st.nlmodel[10], c2 = st.nlmodel[12];
  const std::string y = trim(st.nlcovars[0]), t = trim(st.nlcovars[1]);
  std::string name = kCurveTexts[static_cast<size_t>(c1)].name;
  if (c2 > 0) name += std::string(" + ") + kCurveTexts[static_cast<size_t>(c2)].name;
  out(st, "    ");
  out(st, " The selected model is the " + name + " function");
  out(st, "");
  out(st, "    " + std::string(" Level 1 model: "));
  out(st, "");
  const auto& one = kCurveTexts[static_cast<size_t>(c1)];
  // The logistic text takes 22 of the 40 characters, which leaves 18 for the response and time
  // names together; longer names cut the formula from its right end.
  const std::string f1 = formulaField(y + one.first + t + one.close1);
  if (c2 == 0) {
    out(st, "        " + f1 + "+ e");
    out(st, "        note: s= " + num(run.sign1, 2));
  } else {
    const auto& two = kCurveTexts[static_cast<size_t>(c2)];
    const std::string f2 = formulaField(std::string(two.second) + t + two.close2);
    out(st, "        " + f1 + " + " + f2 + "+ e");
    out(st, "     note: s= " + num(run.sign1, 2) + " (component 1) and s= " + num(run.sign2, 2) +
                " (component 2) respectively");
  }
  out(st, "");
  out(st, "    " + std::string(" Level 2 model: "));
  out(st, "");
  const int n1 = curveCoefficients(c1);
  static const char* kNames[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
  // Slots 0 to 2 belong to the first curve and 3 to 5 to the second, but the numbers run over the
  // slots in use. With two coefficients in the first curve, slot 2 is skipped and c1 prints as
  // beta3 with u3.
  int number = 0;
  for (int slot = 0; slot < 6; ++slot) {
    const bool present = slot < 3 ? slot < n1 : c2 > 0 && slot - 3 < curveCoefficients(c2);
    if (!present) continue;
    const std::string k = std::to_string(++number);
    // The covariate column of the slot, 0 for none. Its name sits at 2 + slot because the first
    // two entries of nlcovars are the response and the time variable.
    const int col = st.nlmodel[static_cast<size_t>(3 + slot)];
    std::string line = "       " + std::string(" ") + kNames[slot] + "= beta" + k + "+ ";
    if (col != 0) line += "gamma" + k + "*" + trim(st.nlcovars[static_cast<size_t>(2 + slot)]) + "+ ";
    out(st, line + "u" + k);
  }
  listLine(st);
  listLine(st);
  for (const auto& r : run.rejected) {
    out(st, " W_A_R_N_I_N_G: " + r);
    limitReached(st, " " + r);
  }
  listLine(st, " Note: OLS parameters written to THETA.PAR ");
  listLine(st);
}

// Two blanks, a label right-aligned to 17 and one blank make 20 columns, so the first F14.5 value
// ends in column 34. A label longer than 17 is not cut and pushes the values to the right.
void tableRow(State& st, const std::string& label, const std::vector<double>& values) {
  const std::string padded = label.size() < 17 ? std::string(17 - label.size(), ' ') + label : label;
  std::string line = "  " + padded + " ";
  for (double v : values) line += engines::fwrite("(F14.5)", {v})[0];
  out(st, line);
}

void tableRow(State& st, const std::string& label, double v) { tableRow(st, label, std::vector<double>{v}); }

// The head of a solution table: the MAP tables name one column, the ML tables four, from
// column 28 on, 14 apart.
void tableHead(State& st, const std::string& title, const std::vector<std::string>& columns, size_t dashes = 38) {
  out(st, "");
  out(st, rule(dashes));
  std::string head = field(title, 27);
  // Six blanks and a heading of eight characters make the step of 14 that matches F14.5 in
  // tableRow. The headings carry trailing blanks for this reason; a shorter one would shift those
  // after it.
  for (size_t i = 0; i < columns.size(); ++i) head += (i ? "      " : "") + columns[i];
  out(st, head);
  out(st, rule(dashes));
}

void tableHead(State& st, const std::string& title, const std::string& column) {
  tableHead(st, title, std::vector<std::string>{column});
}

// Prints run.beta and run.tau for q coefficients, q being the total over both curves. The labels
// must come out in the order of run.beta: b3 is added only for a first curve of three, then c1
// onwards until q labels exist, so 2 + 3 coefficients give b1, b2, c1, c2, c3.
void mapSolution(State& st, const CurveRun& run, int q) {
  const int n1 = curveCoefficients(st.nlmodel[10]);
  std::vector<std::string> labels = {"b1", "b2"};
  if (n1 == 3) labels.push_back("b3");
  for (const char* c : {"c1", "c2", "c3"})
    if (static_cast<int>(labels.size()) < q) labels.push_back(c);
  out(st, "    ");
  out(st, "");
  out(st, " Maximum Apriori Solution  ");
  out(st, "");
  out(st, "");
  listLine(st);
  tableHead(st, "      Coefficients ", "Beta    ");
  for (int i = 0; i < q; ++i) tableRow(st, labels[static_cast<size_t>(i)], run.beta[static_cast<size_t>(i)]);
  listLine(st);
  tableHead(st, "      Variance estimate ", "Level 1 ");
  tableRow(st, "  Sigma**2    ", run.sigma2);
  out(st, "");
  out(st, "");
  tableHead(st, "      Covariances          ", "Level 2 ");
  // tau is a lower triangle packed by rows, and k follows the loops through it: for q = 2 the rows
  // are u1,u1, then u2,u1, then u2,u2. Changing the loop order would put values beside the wrong
  // labels.
  int k = 0;
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= i; ++j)
      tableRow(st, "u" + std::to_string(i) + ",u" + std::to_string(j), run.tau[static_cast<size_t>(k++)]);
  listLine(st);
  listLine(st, " Note: MAP estimates of individual coefficients written to file  THETAI.MAP ");
  listLine(st);
}

// Both result files get the second component's amplitude c1 - b1 in place of its total level.
void convertFiles(State& st, int q) {
  // The converted values wait in a binary scratch file because units 9 and 19 are read and
  // rewritten themselves: all reading has to end before the rewind and the first line written.
  // Binary storage also keeps full precision until coefficientLines formats them.
  const std::string scratch = st.scratchDir() + "temp@@pars";
  st.units.open(47, scratch, UnitTable::Form::Binary, UnitTable::Status::Replace);
  st.units.rewind(9);
  st.units.rewind(19);
  const size_t k = static_cast<size_t>(curveCoefficients(st.nlmodel[10]));  // position of c1, zero-based
  std::vector<double> x(static_cast<size_t>(q), 0.0), y, next;
  int pairs = 0;
  auto& w = st.units.writer(47);
  for (;;) {
    if (readValues(st, 9, next, static_cast<size_t>(q))) x = next;
    if (!readValues(st, 19, y, static_cast<size_t>(q))) break;
    // With b1 = 100 and a total level c1 = 160, the files receive 60 for c1; the other
    // coefficients stay as they are.
    x[k] -= x[0];
    y[k] -= y[0];
    w.f64s(x.data(), x.size());
    w.f64s(y.data(), y.size());
    ++pairs;
  }
  st.units.rewind(47);
  st.units.rewind(9);
  st.units.rewind(19);
  auto& r = st.units.reader(47);
  for (int i = 0; i < pairs; ++i) {
    r.f64s(x.data(), x.size());
    for (const auto& l : coefficientLines(x)) st.units.writeLine(9, l);
    r.f64s(y.data(), y.size());
    for (const auto& l : coefficientLines(y)) st.units.writeLine(19, l);
  }
  st.units.close(47, true);
}

// Units without a least-squares fit have no starting coefficients: they are named with the
// reason, left out, and the set-up runs again on the others, as if their records were not in
// the data. A unit can lose its fit only in the joint refit of two components, so this ends.
void leaveOutUnfitted(State& st, CurveRecords& recs, CurveRun& run) {
  const int p = curveCoefficients(st.nlmodel[10]) + curveCoefficients(st.nlmodel[12]);
  while (!run.unfitted.empty()) {
    // The entries of run.unfitted are unit numbers from 1 in the present numbering of recs, while
    // keep counts from 0. Counts and original numbers are therefore asked for before keepOnly
    // changes the records.
    std::vector<char> keep(static_cast<size_t>(recs.units()), 1);
    out(st, "");
    out(st, "  N_O_T_E: UNITS WITHOUT A LEAST-SQUARES FIT ARE LEFT OUT OF THE ANALYSIS");
    for (const int u : run.unfitted) {
      keep[static_cast<size_t>(u - 1)] = 0;
      const int n = recs.count(u);
      // A unit needs one observation more than the coefficients of both curves together: for 3 + 2
      // coefficients, five observations are reported as too few and six are needed. With enough
      // observations the reason given is that no finite fit was found.
      out(st, "     UNIT " + num(recs.original(u), 8) + ": " +
                  (n < p + 1 ? num(n, 3) + " OBSERVATIONS, A CURVE OF " + std::to_string(p) + " COEFFICIENTS NEEDS " +
                                   std::to_string(p + 1)
                             : std::string("NO FINITE FIT")));
    }
    recs.keepOnly(keep);
    if (recs.units() == 0) {
      box(st, 2, 50, {"    ERROR: NO UNIT HAS A LEAST-SQUARES FIT"});
      erstop(st);
    }
    out(st, "");
    LsFit fit;
    // Started empty so that nothing of the previous pass, its list of unfitted units included, is
    // carried into the new set-up; the loop condition then judges only the new pass.
    run = CurveRun{};
    nlinpars(st, fit, recs, run);
  }
}

// A MAP solution holding a value that is not a finite number is no result.
void requireFiniteMap(State& st, const CurveRun& run) {
  bool finite = std::isfinite(run.sigma2);
  for (const auto* v : {&run.beta, &run.tau})
    for (double x : *v) finite = finite && std::isfinite(x);
  if (finite) return;
  box(st, 2, 60, {" " + std::string("   THE MAP SOLUTION HOLDS VALUES THAT ARE NOT FINITE:"),
                  " " + std::string("   THE CURVE MODEL CANNOT BE ESTIMATED FROM THESE DATA")});
  erstop(st);
}

}  // namespace

// The order of the steps matters. leaveOutUnfitted may replace the whole run, so the description
// and its warnings are printed after it, and the check for finite values stands before the MAP
// tables and the file conversion. An exception inside the try block discards units 9 and 19 and is
// passed on; the ML stage lies outside that block, so stopping there does not undo the MAP files.
void non_linear(State& st) {
  // the first curve of a MODEL paragraph must be known, whatever the second is
  if (curveCoefficients(st.nlmodel[10]) == 0) {
    box(st, 2, 40, {" " + std::string("   ERROR: NO VALID CURVE TYPES SELECTED:"), "    CHECK MODEL = PARAGRAPH"});
    erstop(st);
  }
  CurveRecords recs(st);
  LsFit fit;
  CurveRun run;
  const int q = curveCoefficients(st.nlmodel[10]) + curveCoefficients(st.nlmodel[12]);
  try {
    // the result of an earlier run does not outlive a run that stops before replacing it
    st.units.openStaged(19, "thetai.map", UnitTable::Form::Text);
    st.units.close(19, true);
    if (st.nonlinear.method == 2) {
      std::error_code ec;
      // The overload with an error code does not throw, so a file that is absent or cannot be
      // removed does not stop the run.
      std::filesystem::remove("thetai.est", ec);
    }
    nlinpars(st, fit, recs, run);
    leaveOutUnfitted(st, recs, run);
    modelDescription(st, run);
    nl_mapest(st, recs, run);
    requireFiniteMap(st, run);
    mapSolution(st, run, q);
    // A single curve has at most three coefficients and two curves have at least four, so q >= 4
    // stands for the presence of a second component.
    if (q >= 4) convertFiles(st, q);
    st.units.flush(9);
    st.units.flush(19);
  } catch (...) {
    // a run that stops here leaves no incomplete result file behind
    st.units.close(9, true);
    st.units.close(19, true);
    throw;
  }
  if (run.stages == 2) {
    // the five-coefficient integration takes the two-coefficient curve first
    const int n1 = curveCoefficients(st.nlmodel[10]), n2 = curveCoefficients(st.nlmodel[12]);
    // Only the order 3 + 2 is refused: Logistic + Power stops with the advice MODEL = POWER +
    // LOGISTIC, which gives 2 + 3 and passes. The MAP solution has been printed by then.
    if (n1 == 3 && n2 == 2) {
      auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
      };
      const std::string one = upper(kCurveTexts[static_cast<size_t>(st.nlmodel[10])].name);
      const std::string two = upper(kCurveTexts[static_cast<size_t>(st.nlmodel[12])].name);
      box(st, 2, 60, {" " + std::string("   ML ESTIMATION OF CURVE MODELS (METHOD=ML) NEEDS THE"),
                      " " + std::string("   TWO-COEFFICIENT CURVE FIRST: MODEL = ") + two + " + " + one + " ;"});
      erstop(st);
    }
    nl_mlest(st, recs, run);
    listLine(st);
    listLine(st, " Note: ML estimates of individual coefficients written to file  THETAI.EST ");
    listLine(st);
  }
}

// Prints the ML tables and writes the units' posterior means. ms.x holds p packed factors of Φ
// (logarithms of the pivots on the diagonal), then r betas, the gammas and σ² last, with
// coefficients in integration order; all output is in curve order. Unit 21 must hold the packed
// information matrix of np parameters, and is closed here once read.
void outputml(State& st, MlProblem& pr, MlState& ms) {
  const int r = pr.r, p = pr.p, np = pr.np, nc = pr.ncov;
  const double n = pr.units;
  std::vector<int> iorder(static_cast<size_t>(r));
  // The inverse of pr.order, giving the integration position of a curve coefficient. For order =
  // {3, 1, 2} it becomes {2, 3, 1}: b1 is found at position 2 of the integration order.
  for (int k = 1; k <= r; ++k) iorder[static_cast<size_t>(pr.order[static_cast<size_t>(k - 1)] - 1)] = k;
  auto io = [&](int i) { return iorder[static_cast<size_t>(i - 1)]; };
  auto pk = [](int i, int j) { return static_cast<size_t>(isym(i, j) - 1); };
  const auto& x = ms.x;
  // Φ of the working form, in integration order, then in curve order
  std::vector<double> d(static_cast<size_t>(r)), a(static_cast<size_t>(p)), phiInt(static_cast<size_t>(p));
  for (int i = 1; i <= r; ++i) {
    // The exponential turns a log-pivot of either sign into a positive pivot, and the factor a
    // gets a unit diagonal in the place where x stores that logarithm.
    d[static_cast<size_t>(i - 1)] = std::exp(x[pk(i, i)]);
    for (int j = 1; j < i; ++j) a[pk(i, j)] = x[pk(i, j)];
    a[pk(i, i)] = 1.0;
  }
  tmlpy(d, a, a, phiInt, r, 1);
  std::vector<double> beta(static_cast<size_t>(r)), phi(static_cast<size_t>(p)), rho(static_cast<size_t>(p));
  for (int i = 1; i <= r; ++i) {
    beta[static_cast<size_t>(i - 1)] = x[static_cast<size_t>(p + io(i) - 1)];
    for (int j = 1; j <= i; ++j) phi[pk(i, j)] = phiInt[pk(io(i), io(j))];
  }
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) rho[pk(i, j)] = phi[pk(i, j)] / (std::sqrt(phi[pk(j, j)]) * std::sqrt(phi[pk(i, i)]));
  const double sigma2 = x[static_cast<size_t>(np - 1)];
  for (const char* l : {"", "", "  +----------------------+ ", "  |  Correlation matrix  | ", "  +----------------------+ ", ""})
    out(st, l);
  const std::vector<std::string> none{"********"};
  for (const auto& l : engines::maprn(rho, 0, r, r, 5, none, none)) out(st, l);
  // the information matrix of the last evaluation with derivatives
  std::vector<double> h(static_cast<size_t>(np * (np + 1) / 2));
  st.units.rewind(21);
  auto& rd = st.units.reader(21);
  for (double& v : h) v = rd.f64();
  st.units.close(21, true);
  std::vector<int> iw(static_cast<size_t>(np));
  double det = 1.0;
  int nz = 0, nn = 0;
  // inverted in correlation form, so that the pivots' tolerance does not depend on the units
  std::vector<double> sc(static_cast<size_t>(np), 1.0);
  // A diagonal element that is not positive and finite keeps the scale 1, so no root of a negative
  // number or division by zero enters the matrix.
  for (int i = 1; i <= np; ++i) {
    const double v = h[pk(i, i)];
    if (v > 0.0 && std::isfinite(v)) sc[static_cast<size_t>(i - 1)] = 1.0 / std::sqrt(v);
  }
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= i; ++j) h[pk(i, j)] *= sc[static_cast<size_t>(i - 1)] * sc[static_cast<size_t>(j - 1)];
  invhs(h, np, h, 1, det, iw, nz, nn);
  // The same scales are applied again, not divided out, because the inverse of S·H·S is
  // S⁻¹·H⁻¹·S⁻¹. For a single element 400 the scale is 0.05, the scaled inverse is 1, and 1·0.05²
  // gives back 1/400.
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= i; ++j) h[pk(i, j)] *= sc[static_cast<size_t>(i - 1)] * sc[static_cast<size_t>(j - 1)];
  if (nz != 0 || nn != 0)
    for (const char* l : {"   W A R N I N G: Asymptotic covariance matrix of estimated ",
                          "   parameters may not be positive definite. ",
                          "   This may be due to an inappropriate model for the data ", "   or too few quadrature points ",
                          "   "})
      listLine(st, l);
  // h approximates the second derivatives of −2·ln L / N, so the covariance of the estimates
  // is 2·h⁻¹ / N
  auto se = [&](int k) {
    // With 100 units and v = 0.5 the standard error is √(2·0.5/100) = 0.1. A v that is tiny,
    // negative or NaN fails the comparison and gives 1e-10, so the root is never taken of a
    // negative number.
    const double v = h[pk(k, k)];
    return v > 1.0e-31 ? std::sqrt(2.0 * v / n) : 1.0e-10;
  };
  auto row = [&](const std::string& label, double est, double s) {
    const double z = est / (1.0e-50 + s);
    tableRow(st, label, {est, s, z, engines::normprob(z)});
  };
  const std::vector<std::string> heads = {"", "Std.Err.", "Z-value ", "P > |z| "};
  auto head = [&](const std::string& title, const std::string& first) {
    std::vector<std::string> c = heads;
    c[0] = first;
    tableHead(st, title, c, 74);
  };
  out(st, "    ");
  out(st, "");
  out(st, " Maximum Likelihood Solution  ");
  out(st, "");
  out(st, "");
  out(st, std::string(5, ' '));
  const int n1 = curveCoefficients(st.nlmodel[10]);
  static const char* kLabels[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
  head("      Coefficients ", "Beta    ");
  for (int i = 1; i <= r; ++i) {
    // Goes from the position among the coefficients to the fixed label slots: with n1 = 2, the
    // third coefficient gets slot 4, which is c1, and slot 3 (b3) is passed over.
    const int slot = i <= n1 ? i : 3 + i - n1;
    row(kLabels[slot - 1], beta[static_cast<size_t>(i - 1)], se(p + io(i)));
  }
  if (nc > 0) {
    out(st, std::string(4, ' '));
    head("      Covariate Names", "Gamma   ");
    // k counts only slots that are present and have a covariate, which is the order in which
    // pr.gamma is read. The gammas follow the p elements of Φ and the r betas: for r = 3, p is 6
    // and the first gamma is parameter 10.
    int k = 0;
    for (int slot = 1; slot <= 6 && k < nc; ++slot) {
      const int col = st.nlmodel[static_cast<size_t>(2 + slot)];
      const bool present = slot <= 3 ? slot <= n1 : slot - 3 <= curveCoefficients(st.nlmodel[12]);
      if (col < 1 || !present) continue;
      row(st.nlcovars[static_cast<size_t>(1 + slot)], pr.gamma[static_cast<size_t>(k)], se(p + r + k + 1));
      ++k;
    }
  }
  out(st, std::string(4, ' '));
  head("      Variance estimate ", "Level 1 ");
  row("  Sigma**2    ", sigma2, se(np));
  out(st, "");
  out(st, "");
  head("      Covariances          ", "Level 2 ");
  // The errors are looked up at the element's place in the integration order, with the larger
  // index first as the row of the packed triangle. If b1 and b2 have swapped places, the variance
  // of u1 takes parameter 3 and that of u2 parameter 1.
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j)
      row("u" + std::to_string(i) + ",u" + std::to_string(j), phi[pk(i, j)],
          se(isym(std::max(io(i), io(j)), std::min(io(i), io(j)))));
  // the units' posterior means, and covariances with OUTPUT = ALL, in curve order
  st.units.openStaged(97, "thetai.est", UnitTable::Form::Text);
  // thetai holds r means per unit and sigmai p packed covariances per unit, one unit after
  // another. Five values go on a line and each set starts a new one, so six coefficients take two
  // lines and their 21 covariances five more.
  for (int j = 0; j < pr.units; ++j) {
    const double* m = ms.in.thetai.data() + static_cast<size_t>(j * r);
    const double* v = ms.in.sigmai.data() + static_cast<size_t>(j * p);
    std::vector<engines::FItem> means, cov;
    for (int i = 1; i <= r; ++i) {
      means.emplace_back(m[io(i) - 1]);
      for (int l = 1; l <= i; ++l) cov.emplace_back(v[pk(io(i), io(l))]);
    }
    for (const auto& l : engines::fwrite("(5G15.6)", means)) st.units.writeLine(97, l);
    if (st.nonlinear.all == 1)
      for (const auto& l : engines::fwrite("(5G15.6)", cov)) st.units.writeLine(97, l);
  }
  st.units.flush(97);
}

}  // namespace nivostat
