// Equation-form results: the layout of equations with their standard-error and t-value lines
// (one loading, negative coefficients, intercepts, line breaks, fixed structural equations),
// error covariances as sentences, plain-language parameter names, suggested modifications,
// the one-equation printer, and a whole solution printed as equations against the values the
// matrix form prints for the same fitted state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "estimation_fixture.h"
#include "output/equations.h"
#include "output/solution.h"
#include "report_util.h"

namespace korvel {
namespace {

using drivertest::TempDir;

const std::string kR2 = " R\xC2\xB2 = ";  // the superscript two in UTF-8

// Captures the report of a state.
class Report {
public:
  explicit Report(State& st) : st_(st) {
    st_.units.open(3, dir_.file("report.out"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
    st_.lunits.report = 3;
  }
  std::vector<std::string> fresh() {
    st_.units.flush(3);
    auto all = drivertest::lines(drivertest::readFile(dir_.file("report.out")));
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

private:
  State& st_;
  TempDir dir_;
  size_t seen_ = 0;
};

// Right-justified 8-character labels.
std::vector<std::string> names(std::initializer_list<const char*> list) {
  std::vector<std::string> out;
  for (const char* n : list) {
    std::string s(n);
    out.push_back(std::string(8 - s.size(), ' ') + s);
  }
  return out;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

void setCodes(State& st) {
  const int kfix[24] = {1, 2, 5, 5, 6, 5, 40, 2, 1, 2, 5, 6, 5, 6, 5, 6, 6, 5, 40, 2, 1, 2, 5, 6};
  for (int i = 0; i < 24; ++i) st.kfix.w(i + 1) = kfix[i];
}

// A block of n equations on m explanatory variables (labels n + k) with its error matrix.
EquationBlock block(int n, int m, const std::vector<double>& coef, const std::vector<int32_t>& coefP,
                    const std::vector<double>& errors, const std::vector<int32_t>& errorsP,
                    std::vector<double> variances) {
  EquationBlock b;
  b.n = n;
  b.m = m;
  b.expFirst = n;
  b.coef = coef;
  b.coefP = coefP;
  b.errors = errors;
  b.errorsP = errorsP;
  b.variances = std::move(variances);
  return b;
}

class Equations : public ::testing::Test {
protected:
  void SetUp() override { st.dim.slot(slot::ND) = 2; }
  State st;
  Report report{st};
};

// ------------------------------------------------------------------------------ lprt

TEST_F(Equations, OneLoadingWithItsErrorVariance) {
  const auto labels = names({"Y1", "ETA1"});
  const std::vector<double> coef = {0.8}, errors = {0.36};
  const std::vector<int32_t> coefP = {1}, errorsP = {2};
  const std::vector<double> c = {0.0025, 0.0, 0.0016};  // SE 0.05 and 0.04
  const EquationBlock b = block(1, 1, coef, coefP, errors, errorsP, {1.0});
  lprt(st, b, LabelList(labels), c, 1.0);
  // the standard errors end one column right of their estimates, ")" after them; the
  // error-variance term starts clear of both lines of the loading
  const std::vector<std::string> expected = {
      "",
      "       Y1 = 0.80*ETA1, Errorvar.= 0.36  ," + kR2 + "0.64",
      "           (0.050)               (0.040)           ",
      "            16.00                 9.00             ",
      ""};
  EXPECT_EQ(report.fresh(), expected);
  EXPECT_EQ(st.admis.w(1), 0);
}

TEST_F(Equations, SignsInterceptsAndNegativeErrorVariance) {
  const auto labels = names({"Y1", "ETA1", "ETA2"});
  // a negative first coefficient; a zero intercept left out; a free negative error variance
  const std::vector<double> coef = {-0.5, 0.25}, errors = {-0.1}, noIntercept = {0.0};
  const std::vector<int32_t> coefP = {1, 0}, errorsP = {0}, interceptP = {0};
  const std::vector<double> c = {0.01};  // SE 0.1
  EquationBlock b = block(1, 2, coef, coefP, errors, errorsP, {0.4});
  b.intercepts = noIntercept;
  b.interceptsP = interceptP;
  lprt(st, b, LabelList(labels), c, 1.0);
  const std::vector<std::string> expected = {
      "",
      "       Y1 =  - 0.50*ETA1 + 0.25*ETA2, Errorvar.= -0.100," + kR2 + "1.25",
      pad("              (0.100)", 66),
      pad("              -5.00", 66),
      "",
      " W_A_R_N_I_N_G : Error variance is negative.",
      ""};
  EXPECT_EQ(report.fresh(), expected);
  EXPECT_EQ(st.admis.w(1), 1);

  // a non-zero intercept comes first, without "*" and label; R2 is 1 without a variance
  const std::vector<double> intercept = {2.0}, positive = {0.3};
  b.intercepts = intercept;
  b.errors = positive;
  b.variances = {0.0};
  lprt(st, b, LabelList(labels), {}, 1.0);
  const auto rec = report.fresh();
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_EQ(rec[1], "       Y1 = 2.00 - 0.50*ETA1 + 0.25*ETA2, Errorvar.= 0.30," + kR2 + "1.00");
}

TEST_F(Equations, LongEquationContinuesInColumnTwelve) {
  std::vector<std::string> list = names({"Y1"});
  for (int k = 1; k <= 10; ++k) list.push_back("FACTOR" + std::string(k < 10 ? "0" : "") + std::to_string(k));
  std::vector<double> coef(10, 1.25);
  std::vector<int32_t> coefP(10, 0);
  coefP[7] = 1;  // the carried term has a standard error
  const std::vector<double> errors = {0.5}, c = {0.0625};
  const std::vector<int32_t> errorsP = {0};
  const EquationBlock b = block(1, 10, coef, coefP, errors, errorsP, {5.0});
  lprt(st, b, LabelList(list), c, 1.0);
  std::string first = "       Y1 = 1.25*FACTOR01";
  for (int k = 2; k <= 7; ++k) first += " + 1.25*FACTOR0" + std::to_string(k);
  const std::vector<std::string> expected = {
      "",
      first,  // 120 columns: the eighth term would end in column 127
      "",
      "             + 1.25*FACTOR08 + 1.25*FACTOR09 + 1.25*FACTOR10, Errorvar.= 0.50," + kR2 + "0.90",
      pad("              (0.25)", 88),
      pad("               5.00", 88),
      ""};
  EXPECT_EQ(report.fresh(), expected);
  EXPECT_EQ(first.size(), 121u);
}

TEST_F(Equations, StructuralEquations) {
  const auto labels = names({"ETA1", "ETA2", "KSI1"});
  // ETA1: everything fixed, only the non-zero coefficient shows; ETA2: a free coefficient, so
  // its error variance and R2 = (V - Psi) / V = (2 - 0.4) / 2 show
  const std::vector<double> coef = {0.0, 0.0, 0.7, 0.5, 0.0, 0.3}, errors = {0.2, 0.0, 0.4};
  const std::vector<int32_t> coefP = {0, 0, 0, 1, 0, 0}, errorsP = {0, 0, 0};
  EquationBlock b = block(2, 3, coef, coefP, errors, errorsP, {1.0, 2.0});
  b.expFirst = 0;  // the etas and the ksi
  b.structural = true;
  lprt(st, b, LabelList(labels), {}, 1.0);
  const std::vector<std::string> expected = {
      "",
      "     ETA1 = 0.70*KSI1",
      "",
      "     ETA2 = 0.50*ETA1 + 0.30*KSI1, Errorvar.= 0.40," + kR2 + "0.80",
      ""};
  EXPECT_EQ(report.fresh(), expected);
}

// ------------------------------------------------------------------------------ errcov

TEST_F(Equations, ErrorCovariancesAsSentences) {
  const auto labels = names({"X1", "X2", "X3"});
  const std::vector<double> e = {0.5, 0.12, 0.4, 0.0, -0.05, 0.3};
  const std::vector<int32_t> p = {0, 1, 0, 0, 0, 0};
  const std::vector<double> c = {0.0016};  // SE 0.04
  errcov(st, e, 3, p, c, LabelList(labels), 0, 1.0);
  // ")" one column right of the value, the t-value ending in the value's last column
  const std::vector<std::string> expected = {
      "",
      " Error Covariance for X2 and X1 = 0.12",
      std::string(32, ' ') + "(0.040)",
      std::string(34, ' ') + "3.00",
      "",
      " Error Covariance for X3 and X2 = -0.05"};
  EXPECT_EQ(report.fresh(), expected);
  // a standard error that could not be formed (zero variance) gives no lines
  const std::vector<double> none = {0.0};
  errcov(st, e, 2, p, none, LabelList(labels), 0, 1.0);
  EXPECT_EQ(report.fresh(), (std::vector<std::string>{"", " Error Covariance for X2 and X1 = 0.12"}));
}

// ------------------------------------------------------------------------------ pathvar

TEST_F(Equations, PlainLanguageNamesOfParameters) {
  setCodes(st);
  st.dim.slot(slot::IP) = 2;
  st.dim.slot(slot::IQ) = 1;
  st.dim.slot(slot::M) = 2;
  st.dim.slot(slot::N) = 2;
  const auto list = names({"Y1", "Y2", "X1", "ETA1", "ETA2", "KSI1", "KSI2"});
  const LabelList labels(list);
  struct Case {
    int m, i, j;
    const char* row;
    const char* col;
    const char* text;
  } cases[] = {
      {mat::LY, 2, 1, "Y2      ", "ETA1    ", "The path from ETA1 to Y2"},
      {mat::LX, 1, 2, "X1      ", "KSI2    ", "The path from KSI2 to X1"},
      {mat::BE, 2, 1, "ETA2    ", "ETA1    ", "The path from ETA1 to ETA2"},
      {mat::GA, 1, 1, "ETA1    ", "KSI1    ", "The path from KSI1 to ETA1"},
      {mat::PH, 2, 2, "KSI2    ", "KSI2    ", "The variance for KSI2"},
      {mat::PH, 2, 1, "KSI2    ", "KSI1    ", "The covariance between KSI1 and KSI2"},
      {mat::PS, 1, 1, "ETA1    ", "ETA1    ", "The error variance for ETA1"},
      {mat::PS, 2, 1, "ETA2    ", "ETA1    ", "The error covariance for ETA1 and ETA2"},
      // the combined error matrix runs over y and then x
      {mat::TE, 3, 3, "X1      ", "X1      ", "The error variance for X1"},
      {mat::TE, 3, 1, "X1      ", "Y1      ", "The error covariance for Y1 and X1"},
      {mat::TD, 1, 1, "X1      ", "X1      ", "The error variance for X1"},
      {mat::TY, 2, 1, "Y2      ", "CONST   ", "The mean of Y2"},
      {mat::KA, 2, 1, "KSI2    ", "CONST   ", "The mean of KSI2"},
  };
  for (const auto& c : cases) {
    std::string row, col;
    EXPECT_EQ(pathvar(st, c.m, c.i, c.j, labels, row, col, true), c.text) << c.text;
    EXPECT_EQ(row, c.row) << c.text;
    EXPECT_EQ(col, c.col) << c.text;
    EXPECT_EQ(pathvar(st, c.m, c.i, c.j, labels, row, col, false), "") << c.text;
  }
}

// ------------------------------------------------------------------------------ talmod

TEST_F(Equations, SuggestedModifications) {
  setCodes(st);
  st.dim.slot(slot::IP) = 2;
  st.dim.slot(slot::M) = 1;
  st.dim.slot(slot::N) = 2;
  const auto list = names({"Y1", "Y2", "ETA1", "KSI1", "KSI2"});
  const LabelList labels(list);
  int count = 0;
  talmod(st, 2, 1, 12.34, 0.56, labels, count, mat::LY, 1, 1);
  talmod(st, 1, 1, 4.0, -1.5, labels, count, mat::LY, 1, 1);
  EXPECT_EQ(count, 2);
  const std::vector<std::string> paths = {
      "", "        The Modification Indices Suggest to Add the",
      "  Path to  from      Decrease in Chi-Square    New Estimate",
      " Y2        ETA1               12.3                 0.56",
      " Y1        ETA1                4.0                -1.50"};
  EXPECT_EQ(report.fresh(), paths);
  count = 0;
  talmod(st, 2, 1, 8.0, 0.2, labels, count, mat::PH, 2, 2);
  EXPECT_EQ(report.fresh(), (std::vector<std::string>{
                                "", "     The Modification Indices Suggest to Add a Covariance",
                                "  between    and     Decrease in Chi-Square    New Estimate",
                                " KSI2      KSI1                8.0                 0.20 IN GROUP 2"}));
  count = 0;
  talmod(st, 2, 1, 36.4, 0.25, labels, count, mat::TE, 1, 1);
  EXPECT_EQ(report.fresh(), (std::vector<std::string>{
                                "", " The Modification Indices Suggest to Add an Error Covariance",
                                "  Between    and     Decrease in Chi-Square    New Estimate",
                                " Y2        Y1                 36.4                 0.25"}));
}

// ------------------------------------------------------------------------------ lprtr

TEST_F(Equations, OneEquationPrinter) {
  const auto list = names({"X1", "X2"});
  const LabelList labels(list);
  const std::vector<double> v = {0.506, 0.343}, se = {0.0925, 0.0655};
  const std::vector<int> index = {1, 2};
  lprtr(st, 0.0, v, se, 0.118, "      Y1", labels, index, 1, 3);
  // t = 0.506 / 0.0925 = 5.470, 0.343 / 0.0655 = 5.237; the next term may start in the
  // column of ")"
  EXPECT_EQ(report.fresh(), (std::vector<std::string>{
                                "       Y1 = 0.506*X1 + 0.343*X2 + Error, R" + std::string("\xC2\xB2") +
                                    " = 0.118",
                                pad("           (0.0925)   (0.0655)", 52),
                                pad("            5.470      5.237", 51),
                                ""}));
  // no regressors; form 2; form 4 with a negative error variance and R2
  lprtr(st, 0.0, {}, {}, 0.118, "      Y1", labels, {}, 1, 3);
  lprtr(st, 0.0, {}, {}, 0.25, "      Y1", labels, {}, 2, 3);
  const std::vector<double> one = {-2.0}, none = {0.0};
  lprtr(st, -0.5, one, none, -0.25, "    ETA1", labels, {}, 4, 2);
  EXPECT_EQ(report.fresh(), (std::vector<std::string>{
                                "       Y1 =  + Error, R" + std::string("\xC2\xB2") + " = 0.118", "",
                                " Error Variance = 0.250", "",
                                "     ETA1 =  - 2.00*X1, Errorvar.= -0.50, R" + std::string("\xC2\xB2") +
                                    " = -0.25",
                                ""}));
}

// ------------------------------------------------------------------------------ whole solution

// One printed term of an equation: its estimate and, when printed, standard error and t.
struct Term {
  double value = 0.0;
  bool hasSe = false;
  double se = 0.0, t = 0.0;
  int decimals[3] = {0, 0, 0};  // printed decimals of value, se and t
};

double number(const std::string& s) { return std::stod(s); }

int decimalsOf(const std::string& s) {
  const size_t point = s.find('.');
  if (point == std::string::npos) return 0;
  size_t k = point + 1;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
  return static_cast<int>(k - point - 1);
}

// The terms of the equations of a report, by "dependent:explanatory" ("Y1:ETA1", "Y1:const",
// "Y1:errorvar", "Y1:R2").
std::map<std::string, Term> parseEquations(const std::vector<std::string>& rec) {
  std::map<std::string, Term> out;
  std::string dep;
  const std::regex num(R"((\d+\.\d*)(\*(\S+?))?(?=[ ,]|$))");
  const std::string r2 = "R" + std::string("\xC2\xB2");
  for (size_t r = 0; r < rec.size(); ++r) {
    const std::string& line = rec[r];
    // " " + the dependent label (right-justified) + " = ", or a continuation in column 13
    const bool start = line.size() > 12 && line.substr(9, 3) == " = " && line[8] != ' ';
    const bool cont = !dep.empty() && line.size() > 15 && line.substr(0, 12) == std::string(12, ' ') &&
                      (line.substr(12, 3) == " + " || line.substr(12, 3) == " - ");
    if (!start && !cont) continue;
    if (start) {
      dep = line.substr(1, 8);
      dep = dep.substr(dep.find_first_not_of(' '));
    }
    const bool withSe = r + 2 < rec.size() && rec[r + 1].find('(') != std::string::npos;
    for (std::sregex_iterator it(line.begin(), line.end(), num), end; it != end; ++it) {
      const size_t s = static_cast<size_t>(it->position(1));
      const std::string before = line.substr(0, s);
      Term t;
      const bool minus = (before.size() >= 1 && before.back() == '-') ||
                         (before.size() >= 2 && before.substr(before.size() - 2) == "- ");
      t.value = number((*it)[1]) * (minus ? -1.0 : 1.0);
      t.decimals[0] = decimalsOf((*it)[1]);
      std::string what;
      if ((*it)[3].matched) what = (*it)[3];
      else if (before.find(r2) != std::string::npos) what = "R2";
      else if (before.find("Errorvar.=") != std::string::npos) what = "errorvar";
      else what = "const";
      if (withSe && s >= 1 && rec[r + 1].size() > s && rec[r + 1][s - 1] == '(') {
        t.hasSe = true;
        const std::string se = rec[r + 1].substr(s, rec[r + 1].find(')', s) - s);
        t.se = number(se);
        t.decimals[1] = decimalsOf(se);
        const std::string& tl = rec[r + 2];
        const std::string tv = tl.substr(s, tl.find(' ', s) - s);
        t.t = number(tv);
        t.decimals[2] = decimalsOf(tv);
        if (tl[s - 1] == '-') t.t = -t.t;
      }
      out[dep + ":" + what] = t;
    }
  }
  return out;
}

// The values of the first data row after a title in a matrix-form listing.
std::vector<double> rowAfter(const std::vector<std::string>& rec, const std::string& title) {
  for (size_t r = 0; r + 4 < rec.size(); ++r)
    if (rec[r] == std::string(9, ' ') + title) {
      std::vector<double> v;
      std::istringstream is(rec[r + 4]);
      double x = 0.0;
      while (is >> x) v.push_back(x);
      return v;
    }
  return {};
}

TEST(EquationSolution, SameNumbersAsTheMatrixForm) {
  estest::Problem pr = estest::fullModel(0, true);
  State& st = pr.st;
  Report report(st);
  setCodes(st);
  ASSERT_TRUE(st.labels.allocate(20));
  st.labels.setText80(1, "Full model");
  st.dim.slot(slot::TXT) = 1;
  st.dim.slot(slot::VL) = 11;
  const auto list = names({"Y1", "Y2", "X1", "X2", "ETA1", "ETA2", "KSI1"});
  for (size_t k = 0; k < list.size(); ++k) st.labels[11 + static_cast<int64_t>(k)] = list[k];
  st.dim.slot(slot::ND) = 3;
  st.form.numberFormat = "(F11.3)";
  st.form.numberFormat.resize(16, ' ');
  const char* titles[12] = {"LAMBDA-Y", "LAMBDA-X", "BETA", "GAMMA", "PHI", "PSI",
                            "THETA-EPS", "THETA-DELTA", "TAU-Y", "TAU-X", "ALPHA", "KAPPA"};
  for (int m = 0; m < 12; ++m) {
    st.mlab.names[static_cast<size_t>(m)] = titles[m];
    st.mlab.names[static_cast<size_t>(m)].resize(12, ' ');
  }
  st.dim.slot(slot::NOBS) = 100;  // the divisor of the standard errors
  st.dim.mpat(mat::TD) = 0;  // x-variables with their own error block
  const int noi = st.dim.slot(slot::NOI);
  ASSERT_EQ(noi, 21);
  // the covariance matrix of the estimates: standard error of parameter p is 0.01 p
  const int64_t e = st.dim.slot(slot::E);
  for (int p = 1; p <= noi; ++p) st.work[e + p * (p + 1) / 2 - 1] = 100.0 * (0.01 * p) * (0.01 * p);
  int status = 0;
  double f = 0.0;
  sigma(st, status, f);
  ASSERT_EQ(status, 0);

  std::string heading = "KORVEL Estimates (Maximum Likelihood)";
  heading.resize(1024, ' ');
  psol(st, heading, 256, solmode::Estimates, 0, 1, 0);
  const auto matrixForm = report.fresh();
  st.talmore.w(1) = 1;
  psol(st, heading, 256, solmode::Estimates, 0, 1, 0);
  const auto equations = report.fresh();
  // the reduced form comes after the structural equations, its equations read separately
  const auto rf = std::find(equations.begin(), equations.end(), "         Reduced Form Equations");
  ASSERT_NE(rf, equations.end());
  const auto terms = parseEquations(std::vector<std::string>(equations.begin(), rf));
  const auto reduced = parseEquations(std::vector<std::string>(rf, equations.end()));

  // every free parameter of the model, with its value and number
  struct Expect {
    const char* key;
    double value;
    int param;  // 0: fixed, no standard error
  } expected[] = {
      {"Y1:const", 0.1, 17},   {"Y1:ETA1", 1.0, 0},     {"Y1:errorvar", 0.35, 12},
      {"Y2:const", -0.2, 18},  {"Y2:ETA1", 0.8, 1},     {"Y2:ETA2", 0.3, 2},
      {"Y2:errorvar", 0.40, 13}, {"X1:const", 0.3, 19}, {"X1:KSI1", 1.0, 0},
      {"X1:errorvar", 0.45, 14}, {"X2:KSI1", 0.7, 3},   {"X2:errorvar", 0.50, 15},
      {"ETA1:ETA2", 0.1, 5},   {"ETA1:KSI1", 0.5, 6},   {"ETA1:errorvar", 0.6, 9},
      {"ETA2:const", 0.2, 20}, {"ETA2:ETA1", 0.4, 4},   {"ETA2:KSI1", 0.2, 7},
      {"ETA2:errorvar", 0.5, 10},
  };
  for (const auto& x : expected) {
    ASSERT_TRUE(terms.count(x.key)) << x.key;
    const Term& t = terms.at(x.key);
    EXPECT_NEAR(t.value, x.value, 5e-4) << x.key;
    EXPECT_EQ(t.hasSe, x.param > 0) << x.key;
    if (x.param > 0) {
      const double se = 0.01 * x.param;
      EXPECT_NEAR(t.se, se, 5e-4 * se) << x.key;
      EXPECT_NEAR(t.t, x.value / se, 5e-4 * std::fabs(x.value) / se) << x.key;  // "-" before it
    }
  }
  EXPECT_FALSE(terms.count("X2:const"));  // TX(2) is 0
  EXPECT_FALSE(terms.count("ETA1:const"));

  // R2 of the measurement equations: the matrix form's squared multiple correlations
  const auto smcY = rowAfter(matrixForm, "Squared Multiple Correlations for Y - Variables");
  const auto smcX = rowAfter(matrixForm, "Squared Multiple Correlations for X - Variables");
  ASSERT_EQ(smcY.size(), 2u);
  ASSERT_EQ(smcX.size(), 2u);
  EXPECT_NEAR(terms.at("Y1:R2").value, smcY[0], 6e-4);
  EXPECT_NEAR(terms.at("Y2:R2").value, smcY[1], 6e-4);
  EXPECT_NEAR(terms.at("X1:R2").value, smcX[0], 6e-4);
  EXPECT_NEAR(terms.at("X2:R2").value, smcX[1], 6e-4);
  // structural equations: R2 = 1 - diag(Psi) / diag(Cov eta), the reduced form's R2 =
  // 1 - diag(A Psi A') / diag(Cov eta), A = (I - B)^-1, computed here by hand for
  // B = [0 .1; .4 0], Gamma = (.5, .2)', Phi = 1.2, Psi = [.6 .1; .1 .5]
  const double det = 1.0 - 0.1 * 0.4;
  const double a[2][2] = {{1.0 / det, 0.1 / det}, {0.4 / det, 1.0 / det}};
  const double psi[2][2] = {{0.6, 0.1}, {0.1, 0.5}}, gam[2] = {0.5, 0.2};
  double reducedR2[2] = {0.0, 0.0};
  for (int i = 0; i < 2; ++i) {
    double apa = 0.0, ag = 0.0;
    for (int k = 0; k < 2; ++k) {
      ag += a[i][k] * gam[k];
      for (int l = 0; l < 2; ++l) apa += a[i][k] * psi[k][l] * a[i][l];
    }
    const double v = ag * 1.2 * ag + apa;
    const std::string key = i == 0 ? "ETA1:R2" : "ETA2:R2";
    EXPECT_NEAR(terms.at(key).value, 1.0 - psi[i][i] / v, 6e-4) << key;
    reducedR2[i] = 1.0 - apa / v;
  }
  const auto smcSt = rowAfter(matrixForm, "Squared Multiple Correlations for Structural Equations");
  ASSERT_EQ(smcSt.size(), 2u);
  EXPECT_NEAR(terms.at("ETA1:R2").value, smcSt[0], 6e-4);
  EXPECT_NEAR(terms.at("ETA2:R2").value, smcSt[1], 6e-4);
  const auto smcRf = rowAfter(matrixForm, "Squared Multiple Correlations for Reduced Form");
  ASSERT_EQ(smcRf.size(), 2u);
  EXPECT_NEAR(reducedR2[0], smcRf[0], 6e-4);
  EXPECT_NEAR(reducedR2[1], smcRf[1], 6e-4);

  // the reduced form T = (I - B)^-1 Gamma, its standard errors by the delta method with
  // derivatives by central differences, its error variances diag(A Psi A') and R2
  const auto total = [](double b12, double b21, double g1, double g2, int i) {
    const double dt = 1.0 - b12 * b21;
    return i == 0 ? (g1 + b12 * g2) / dt : (b21 * g1 + g2) / dt;
  };
  const double theta[4] = {0.1, 0.4, 0.5, 0.2};  // B12 (5), B21 (4), G11 (6), G21 (7)
  const int number[4] = {5, 4, 6, 7};
  for (int i = 0; i < 2; ++i) {
    double var = 0.0;
    for (int j = 0; j < 4; ++j) {
      double up[4], down[4];
      for (int k = 0; k < 4; ++k) up[k] = down[k] = theta[k];
      up[j] += 1e-6;
      down[j] -= 1e-6;
      const double g = (total(up[0], up[1], up[2], up[3], i) - total(down[0], down[1], down[2], down[3], i)) / 2e-6;
      var += g * g * (0.01 * number[j]) * (0.01 * number[j]);
    }
    const std::string key = std::string(i == 0 ? "ETA1" : "ETA2") + ":KSI1";
    ASSERT_TRUE(reduced.count(key)) << key;
    const Term& t = reduced.at(key);
    const double value = total(0.1, 0.4, 0.5, 0.2, i);
    EXPECT_NEAR(t.value, value, 5e-4) << key;
    ASSERT_TRUE(t.hasSe) << key;
    EXPECT_NEAR(t.se, std::sqrt(var), 5e-4 * std::sqrt(var)) << key;
    EXPECT_NEAR(t.t, value / std::sqrt(var), 1e-3 * value / std::sqrt(var)) << key;
    double apa = 0.0;
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) apa += a[i][k] * psi[k][l] * a[i][l];
    EXPECT_NEAR(reduced.at(std::string(i == 0 ? "ETA1" : "ETA2") + ":errorvar").value, apa, 5e-4);
    EXPECT_NEAR(reduced.at(std::string(i == 0 ? "ETA1" : "ETA2") + ":R2").value, reducedR2[i], 6e-4);
  }

  // the sections in their order
  std::vector<std::string> sections;
  for (const auto& r : equations)
    if (r.rfind("         ", 0) == 0 && r.size() > 9 && std::isalpha(static_cast<unsigned char>(r[9])))
      sections.push_back(r.substr(9));
  EXPECT_EQ(sections, (std::vector<std::string>{
                          "Measurement Equations", "Structural Equations", "Reduced Form Equations",
                          "Variances of Independent Variables", "Covariance Matrix of ETA and KSI",
                          "Mean Vector of Dependent Variables", "Mean Vector of Independent Variables"}));
  // the error covariances as sentences
  const auto has = [&](const std::string& s) {
    return std::find(equations.begin(), equations.end(), s) != equations.end();
  };
  EXPECT_TRUE(has(" Error Covariance for X1 and Y1 = 0.0500"));
  EXPECT_TRUE(std::any_of(equations.begin(), equations.end(), [](const std::string& r) {
    return r.rfind(" Error Covariance for ETA2 and ETA1 = 0.1", 0) == 0;
  }));

  // the matrix form of the reduced form; nothing when the total effects equal Gamma
  st.talmore.w(1) = 0;
  const std::span<const double> c(st.work.at(e), static_cast<size_t>(noi * (noi + 1) / 2));
  reducedForm(st, c, seDivisor(st));
  const auto matrix = report.fresh();
  EXPECT_NE(std::find(matrix.begin(), matrix.end(), "         Reduced Form"), matrix.end());
  pr.set(1, mat::BE, 2, 1, 0.0, 4);
  pr.set(1, mat::BE, 1, 2, 0.0, 5);
  reducedForm(st, c, seDivisor(st));
  EXPECT_TRUE(report.fresh().empty());
}

// The identification warning of a plain-language model names the parameter in words.
TEST(EquationSolution, IdentificationWarningInWords) {
  estest::Layout s;
  s.q = 3;
  s.n = 1;
  s.lx = s.ph = s.te = true;
  estest::Problem pr(s);
  pr.set(1, mat::LX, 1, 1, 1.0, 7);  // every loading and the factor variance free
  pr.set(1, mat::LX, 2, 1, 0.8, 1);
  pr.set(1, mat::LX, 3, 1, 0.6, 2);
  pr.set(1, mat::PH, 1, 1, 1.5, 3);
  for (int i = 1; i <= 3; ++i) pr.set(1, mat::TE, i, i, 0.4 + 0.1 * i, 3 + i);
  pr.moments(1, {1.0, 0.5, 1.0, 0.4, 0.3, 1.0});
  pr.prepare();
  pr.fitPerfectly(pr.x());
  State& st = pr.st;
  Report report(st);
  setCodes(st);
  ASSERT_TRUE(st.labels.allocate(20));
  st.dim.slot(slot::VL) = 1;
  const auto list = names({"X1", "X2", "X3", "KSI1"});
  for (size_t k = 0; k < list.size(); ++k) st.labels[1 + static_cast<int64_t>(k)] = list[k];
  st.talmore.w(1) = 1;
  int err = 0;
  info(st, -2, err, 0);
  ASSERT_GT(err, 0);
  info(st, 1, err, 0);
  const auto rec = report.fresh();
  ASSERT_EQ(rec.size(), 4u);
  // the pivot that fails names one of the four parameters of the factor's scale
  const std::map<int, std::string> words = {{1, "The path from KSI1 to X2"},
                                            {2, "The path from KSI1 to X3"},
                                            {3, "The variance for KSI1"},
                                            {7, "The path from KSI1 to X1"}};
  ASSERT_TRUE(words.count(err)) << rec[1];
  EXPECT_EQ(rec[1], " W_A_R_N_I_N_G: " + words.at(err) + " may not be identified.");
  EXPECT_EQ(rec[2], "                Standard Errors, T-Values, Modification Indices,");
}

// ------------------------------------------------------------------------------ runs

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const std::string kTestData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

// Runs the plain-language command file text in dir and returns the report's records.
std::vector<std::string> runSentences(const TempDir& dir, const std::string& text, int& status) {
  drivertest::writeFile(dir.file("model.spl"), text);
  status = drivertest::runProgram({kProgram, dir.file("model.spl"), dir.file("model.out"), "-NWIN"},
                                  dir.path());
  return drivertest::lines(drivertest::readFile(dir.file("model.out")));
}

// A printed number equals a reference value to the digits printed (with 2e-5 for references
// that lie on a rounding boundary closer than the fit determines them).
bool printedClose(double printed, int decimals, double reference) {
  return std::fabs(printed - reference) <= 0.5 * std::pow(10.0, -decimals) + 2e-5;
}

// "name value ..." lines of an expected-values file.
std::map<std::string, std::vector<std::string>> expectedRows(const std::string& path) {
  std::map<std::string, std::vector<std::string>> m;
  for (const std::string& line : drivertest::lines(drivertest::readFile(path))) {
    std::istringstream is(line);
    std::string name, v;
    is >> name;
    while (is >> v) m[name].push_back(v);
  }
  return m;
}

// The equations of Y1 to Y4 on F against an independent solution (eq_onefactor): loadings,
// error variances, their standard errors and t-values, and R2.
void expectOneFactorEquations(const std::map<std::string, Term>& terms,
                              const std::map<std::string, std::vector<std::string>>& want) {
  for (int k = 1; k <= 4; ++k) {
    const std::string y = "Y" + std::to_string(k);
    const auto& w = want.at(y);
    const double lambda = std::stod(w[0]), lse = std::stod(w[1]), psi = std::stod(w[2]),
                 pse = std::stod(w[3]), r2 = std::stod(w[4]);
    ASSERT_TRUE(terms.count(y + ":F")) << y;
    const Term& l = terms.at(y + ":F");
    EXPECT_TRUE(printedClose(std::fabs(l.value), l.decimals[0], lambda)) << y << " " << l.value;
    ASSERT_TRUE(l.hasSe) << y;
    EXPECT_TRUE(printedClose(l.se, l.decimals[1], lse)) << y << " " << l.se;
    EXPECT_TRUE(printedClose(std::fabs(l.t), l.decimals[2], lambda / lse)) << y << " " << l.t;
    ASSERT_TRUE(terms.count(y + ":errorvar") && terms.count(y + ":R2")) << y;
    const Term& e = terms.at(y + ":errorvar");
    EXPECT_TRUE(printedClose(e.value, e.decimals[0], psi)) << y << " " << e.value;
    ASSERT_TRUE(e.hasSe) << y;
    EXPECT_TRUE(printedClose(e.se, e.decimals[1], pse)) << y << " " << e.se;
    EXPECT_TRUE(printedClose(e.t, e.decimals[2], psi / pse)) << y << " " << e.t;
    const Term& r = terms.at(y + ":R2");
    EXPECT_TRUE(printedClose(r.value, r.decimals[0], r2)) << y << " " << r.value;
  }
}

const std::string kOneFactor =
    "Observed Variables: Y1 Y2 Y3 Y4\nCovariance Matrix\n1\n.6 1\n.5 .45 1\n.2 .5 .3 1\n"
    "Sample Size = 200\nLatent Variables: F\nRelationships: Y1 - Y4 = F\n";

// The one-factor model in sentences prints its solution as equations: loadings, error
// variances, their standard errors and t-values, and R2 as the independent ML solution gives
// them (testdata/eq_onefactor/make_expected.py).
TEST(EquationRuns, OneFactorModelInSentences) {
  TempDir dir;
  int status = -1;
  const auto rep = runSentences(dir,
                                "One factor in sentences\n" + kOneFactor + "Options: PT\nEnd of Problem\n",
                                status);
  EXPECT_EQ(status, 0);
  const auto want = expectedRows(kTestData + "eq_onefactor/expected.txt");
  // the fit of the matrix-language file, 0.0657902, is the independent solution's
  EXPECT_NEAR(std::stod(want.at("fit")[0]), 0.0657902, 5e-8);
  EXPECT_NEAR(drivertest::lastFit(drivertest::readFile(dir.file("model.out"))), std::stod(want.at("fit")[0]), 1e-7);
  EXPECT_NEAR(2.0 * 199.0 * std::stod(want.at("fit")[0]), 26.18, 0.005);
  EXPECT_NE(reporttest::findRecord(rep, " Minimum Fit Function Chi-Square = 26.18 "), rep.size());
  // the solution (the technical output before it shows the matrices)
  const size_t solution = reporttest::findRecord(rep, " KORVEL Estimates (Maximum Likelihood)");
  const size_t fit = reporttest::findRecord(rep, "Goodness of Fit Statistics", solution);
  ASSERT_LT(fit, rep.size());
  EXPECT_LT(std::find(rep.begin(), rep.end(), "         Measurement Equations") - rep.begin(),
            static_cast<std::ptrdiff_t>(fit));
  EXPECT_GE(reporttest::findRecord(rep, "LAMBDA", solution), fit);  // no matrix form
  EXPECT_GE(reporttest::findRecord(rep, "THETA", solution), fit);
  expectOneFactorEquations(parseEquations(rep), want);
  // the factor's variance is fixed at 1: a correlation matrix
  EXPECT_NE(std::find(rep.begin(), rep.end(), "         Correlation Matrix of Independent Variables"), rep.end());
}

// Correlated errors: the error covariance printed as a sentence, its standard error in
// parentheses ending one column right of the value and its t-value ending under the value's
// last digit, all as the independent solution gives them (eq_onefactor/errcov.txt).
TEST(EquationRuns, ErrorCovarianceAsSentence) {
  TempDir dir;
  int status = -1;
  const auto rep = runSentences(dir,
                                "Correlated errors\n" + kOneFactor +
                                    "Let the errors of Y2 and Y4 correlate\nEnd of Problem\n",
                                status);
  EXPECT_EQ(status, 0);
  const auto want = expectedRows(kTestData + "eq_onefactor/errcov.txt");
  expectOneFactorEquations(parseEquations(rep), want);
  const std::string head = " Error Covariance for Y4 and Y2 = ";
  const size_t r = reporttest::findRecord(rep, head);
  ASSERT_LT(r + 2, rep.size());
  ASSERT_EQ(rep[r].rfind(head, 0), 0u) << rep[r];
  const std::string value = rep[r].substr(head.size());
  const size_t last = rep[r].size() - 1;  // the value's last column
  const double theta = std::stod(want.at("Y4Y2")[0]), se = std::stod(want.at("Y4Y2")[1]);
  EXPECT_TRUE(printedClose(std::stod(value), decimalsOf(value), theta)) << rep[r];
  ASSERT_EQ(rep[r + 1].size(), last + 2) << rep[r + 1];
  EXPECT_EQ(rep[r + 1].back(), ')');
  const size_t open = rep[r + 1].find('(');
  ASSERT_NE(open, std::string::npos);
  const std::string sigma = rep[r + 1].substr(open + 1, last - open);
  EXPECT_TRUE(printedClose(std::stod(sigma), decimalsOf(sigma), se)) << rep[r + 1];
  ASSERT_EQ(rep[r + 2].size(), last + 1) << rep[r + 2];
  const std::string t = reporttest::trim(rep[r + 2]);
  EXPECT_TRUE(printedClose(std::stod(t), decimalsOf(t), theta / se)) << rep[r + 2];
  EXPECT_EQ(reporttest::findRecord(rep, " Error Covariance for ", r + 1), rep.size());  // only one
}

const std::map<std::string, std::string> kFactor = {
    {"visual", "Visual"}, {"textual", "Textual"}, {"speed", "Speed"}};

// The Relationships of the three-factor model of the shared reference, first loadings fixed.
const std::string kThreeFactors =
    "Observed Variables: X1 - X9\nRaw Data from File hs1939.dat\n"
    "Latent Variables: Visual Textual Speed\n"
    "Relationships\nX1 = 1*Visual\nX2 X3 = Visual\nX4 = 1*Textual\n"
    "X5 X6 = Textual\nX7 = 1*Speed\nX8 X9 = Speed\n";

// The measurement equations of X1 to X9 against the reference (eq_hs1939/expected.txt): the
// loadings, error variances, their standard errors and t-values, and R2. Returns the number
// of terms with standard errors checked.
int expectThreeFactorMeasurement(const std::map<std::string, Term>& terms,
                                 const std::map<std::string, std::vector<std::string>>& want) {
  int checked = 0;
  for (int k = 1; k <= 9; ++k) {
    const std::string x = "X" + std::to_string(k);
    const auto& w = want.at("x" + std::to_string(k));
    const std::string key = x + ":" + kFactor.at(w[0]);
    EXPECT_EQ(terms.count(key), 1u) << key;
    if (!terms.count(key) || !terms.count(x + ":errorvar") || !terms.count(x + ":R2")) continue;
    const Term& l = terms.at(key);
    EXPECT_TRUE(printedClose(l.value, l.decimals[0], std::stod(w[1]))) << key << " " << l.value;
    if (std::stod(w[2]) == 0.0) {
      EXPECT_FALSE(l.hasSe) << key;  // a loading fixed at 1
    } else {
      EXPECT_TRUE(l.hasSe) << key;
      EXPECT_TRUE(printedClose(l.se, l.decimals[1], std::stod(w[2]))) << key << " " << l.se;
      EXPECT_TRUE(printedClose(l.t, l.decimals[2], std::stod(w[3]))) << key << " " << l.t;
      ++checked;
    }
    const Term& e = terms.at(x + ":errorvar");
    EXPECT_TRUE(e.hasSe) << x;
    EXPECT_TRUE(printedClose(e.value, e.decimals[0], std::stod(w[4]))) << x << " " << e.value;
    EXPECT_TRUE(printedClose(e.se, e.decimals[1], std::stod(w[5]))) << x << " " << e.se;
    EXPECT_TRUE(printedClose(e.t, e.decimals[2], std::stod(w[6]))) << x << " " << e.t;
    const Term& r = terms.at(x + ":R2");
    EXPECT_TRUE(printedClose(r.value, r.decimals[0], std::stod(w[7]))) << x << " " << r.value;
    checked += 2;
  }
  return checked;
}

// The three-factor model of the shared reference in sentences: every number of its equations
// and of the factor covariances equals the reference (testdata/eq_hs1939/make_expected.py).
TEST(EquationRuns, ThreeFactorModelInSentences) {
  const std::string cm = drivertest::readFile(kTestData + "estimation/hs1939.ks8");
  const size_t from = cm.find("\nCM\n") + 4;
  ASSERT_NE(from, std::string::npos + 4);
  const std::string matrix = cm.substr(from, cm.find("\nMO ") + 1 - from);
  TempDir dir;
  int status = -1;
  const auto rep = runSentences(dir,
                                "Three factors in sentences\nObserved Variables: X1 - X9\n"
                                "Covariance Matrix\n" + matrix + "Sample Size = 301\n"
                                "Latent Variables: Visual Textual Speed\n"
                                "Relationships\nX1 = 1*Visual\nX2 X3 = Visual\nX4 = 1*Textual\n"
                                "X5 X6 = Textual\nX7 = 1*Speed\nX8 X9 = Speed\n"
                                "Options: ND=3\nEnd of Problem\n",
                                status);
  EXPECT_EQ(status, 0);
  const auto want = expectedRows(kTestData + "eq_hs1939/expected.txt");
  int checked = expectThreeFactorMeasurement(parseEquations(rep), want);
  // the factor variances and covariances: the covariance matrix of the independent variables
  const size_t start = reporttest::findRecord(rep, "Covariance Matrix of Independent Variables");
  ASSERT_LT(start, rep.size());
  const auto phi = reporttest::parseMatrix(rep, start, "Covariance Matrix of Independent Variables");
  const std::vector<std::string> order = {"visual", "textual", "speed"};
  const auto lat = drivertest::lines(drivertest::readFile(kTestData + "eq_hs1939/expected.txt"));
  for (const std::string& line : lat) {
    std::istringstream is(line);
    std::string f1, f2;
    double est = 0.0, se = 0.0, z = 0.0;
    if (!(is >> f1 >> f2 >> est >> se >> z) || f1[0] == 'x') continue;
    const auto i1 = std::find(order.begin(), order.end(), f1) - order.begin();
    const auto i2 = std::find(order.begin(), order.end(), f2) - order.begin();
    const std::string key = kFactor.at(order[static_cast<size_t>(std::max(i1, i2))]) + "|" +
                            kFactor.at(order[static_cast<size_t>(std::min(i1, i2))]);
    ASSERT_EQ(phi.count(key), 1u) << key;
    const auto& c = phi.at(key);
    EXPECT_TRUE(printedClose(c.est, 3, est)) << key << " " << c.est;
    ASSERT_TRUE(c.hasSe) << key;
    EXPECT_TRUE(printedClose(c.se, 3, se)) << key << " " << c.se;
    EXPECT_TRUE(printedClose(c.t, 3, z)) << key << " " << c.t;
    ++checked;
  }
  EXPECT_EQ(checked, 6 + 18 + 6);
  EXPECT_EQ(reporttest::findRecord(rep, "LAMBDA-X"), rep.size());  // no matrix form
}

// The same model with Speed regressed on Visual and Textual, from the raw data file: the
// indicators of Speed become y-variables with their own block of measurement equations, and
// the structural equation holds the regression of the reference factor covariances
// (eq_hs1939/structural.txt); the fit is that of the three-factor model.
TEST(EquationRuns, StructuralEquationFromSentences) {
  TempDir dir;
  std::filesystem::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/hs1939.dat",
                             dir.file("hs1939.dat"));
  int status = -1;
  const auto rep = runSentences(dir,
                                "Speed on Visual and Textual\n" + kThreeFactors +
                                    "Speed = Visual Textual\nOptions: ND=3\nEnd of Problem\n",
                                status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(reporttest::findRecord(rep, "Minimum Fit Function Chi-Square = 85.022 "), rep.size());
  const size_t measurement = reporttest::findRecord(rep, "         Measurement Equations");
  const size_t structural = reporttest::findRecord(rep, "         Structural Equations");
  ASSERT_LT(measurement, structural);
  ASSERT_LT(structural, rep.size());
  // the y-variables X7 to X9 first, then the x-variables
  const size_t x7 = reporttest::findRecord(rep, "       X7 = ", measurement);
  EXPECT_LT(x7, reporttest::findRecord(rep, "       X1 = ", measurement));
  const auto want = expectedRows(kTestData + "eq_hs1939/expected.txt");
  const std::vector<std::string> measurementPart(rep.begin() + static_cast<std::ptrdiff_t>(measurement),
                                                 rep.begin() + static_cast<std::ptrdiff_t>(structural));
  EXPECT_EQ(expectThreeFactorMeasurement(parseEquations(measurementPart), want), 6 + 18);

  const auto terms = parseEquations(std::vector<std::string>(rep.begin() + static_cast<std::ptrdiff_t>(structural), rep.end()));
  const auto reg = expectedRows(kTestData + "eq_hs1939/structural.txt");
  for (const char* what : {"Visual", "Textual", "errorvar", "R2"}) {
    const std::string key = std::string("Speed:") + what;
    ASSERT_EQ(terms.count(key), 1u) << key;
    const Term& t = terms.at(key);
    EXPECT_TRUE(printedClose(t.value, t.decimals[0], std::stod(reg.at(what)[0]))) << key << " " << t.value;
    EXPECT_EQ(t.hasSe, std::string(what) != "R2") << key;  // free coefficients and error variance
  }
  // the covariance matrix of the independent variables holds Visual and Textual only
  const auto phi = reporttest::parseMatrix(rep, structural, "Covariance Matrix of Independent Variables");
  EXPECT_EQ(phi.size(), 3u);
  EXPECT_EQ(phi.count("Speed|Speed"), 0u);
}

}  // namespace
}  // namespace korvel
