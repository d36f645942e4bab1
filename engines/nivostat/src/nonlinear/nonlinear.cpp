#include "nonlinear/nonlinear.h"

#include <array>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "shared/fortran_format.h"

namespace nivostat {

namespace {

using engines::UnitTable;

struct CurveText {
  const char* name;
  const char* first;   // component 1, before the time name
  const char* second;  // component 2, before the time name
  const char* close1;  // after the time name, component 1
  const char* close2;  // after the time name, component 2
};

const std::array<CurveText, 6> kCurveTexts = {{
    {"", "", "", "", ""},
    {"Logistic", "= b1/[1+s*exp(b2-b3*", " c1/[1+s*exp(c2-c3*", ")]", ")]"},
    {"Gompertz", "= b1*exp[-b2*exp(-b3*", " c1*exp[-c2*exp(-c3*", ")]", ")]"},
    {"Monomolecular", "= b1*[1+s*exp(b2-b3*", " c1*[1+s*exp(c2-c3*", ")]", ")]"},
    {"Power", "= b1*", " c1*", "**b2", "**c2"},
    {"Exponential", "= b1*exp(-b2*", " c1*exp(-c2*", ")", ")"},
}};

std::string rule() { return "    " + std::string(38, '-'); }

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
  int number = 0;
  for (int slot = 0; slot < 6; ++slot) {
    const bool present = slot < 3 ? slot < n1 : c2 > 0 && slot - 3 < curveCoefficients(c2);
    if (!present) continue;
    const std::string k = std::to_string(++number);
    const int col = st.nlmodel[static_cast<size_t>(3 + slot)];
    std::string line = "       " + std::string(" ") + kNames[slot] + "= beta" + k + "+ ";
    if (col != 0) line += "gamma" + k + "*" + trim(st.nlcovars[static_cast<size_t>(2 + slot)]) + "+ ";
    out(st, line + "u" + k);
  }
  listLine(st);
  listLine(st);
  listLine(st, " Note: OLS parameters written to THETA.PAR ");
  listLine(st);
}

void tableRow(State& st, const std::string& label, double v) {
  const std::string padded = label.size() < 17 ? std::string(17 - label.size(), ' ') + label : label;
  out(st, "  " + padded + " " + engines::fwrite("(F14.5)", {v})[0]);
}

void tableHead(State& st, const std::string& title, const std::string& column) {
  out(st, "");
  out(st, rule());
  out(st, field(title, 27) + column);
  out(st, rule());
}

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
  const std::string scratch = st.scratchDir + "temp@@pars";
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

}  // namespace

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
    st.units.open(19, "thetai.map", UnitTable::Form::Text, UnitTable::Status::Replace);
    st.units.close(19, true);
    nlinpars(st, fit, recs, run);
    modelDescription(st, run);
    nl_mapest(st, recs, run);
    mapSolution(st, run, q);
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
    box(st, 2, 52, {" " + std::string("   ML ESTIMATION OF CURVE MODELS (METHOD=ML)"),
                    " " + std::string("   IS NOT AVAILABLE IN THIS VERSION")});
    erstop(st);
  }
}

}  // namespace nivostat
