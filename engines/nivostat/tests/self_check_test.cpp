// nivostat7 run as users vary a run: each base fit (IGLS, the curve model's MAP and ML stages)
// at its own settings and at variants (the loosest criterion, a criterion of 0, an iteration
// limit, the response or a predictor in units 1000 times larger and smaller, the cases of each
// unit in reverse order, the units in reverse order, a constant added) ends with status 0 and prints the reference's numbers mapped through
// the change, to their last printed digit, or ends with status 1 and says why. The references
// are independent of the program: the exact maximum (testdata/sleepstudy/closed_form.R) for the
// sleepstudy model, a direct maximum of the likelihood of the logit layout
// (testdata/logit/logit_ml.R), the MAP stage's fixed point (testdata/logis/map_fixed_point.R) and the 20-point rule's maximum
// with the standard errors of the ML report (testdata/logis/ml_reference.py) for the logistic
// curve model of logis.dat.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver/driver.h"
#include "test_folder.h"

namespace nivostat {
namespace {

namespace fs = std::filesystem;
namespace ts = engines::testsupport;

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

// A quantity the report prints, by its label, with its reference and how a variant maps it:
// the reference times ky^py kx^px, plus the constant times shift, plus perLnKy times ln ky.
struct Quantity {
  std::string label;
  double reference;
  int py = 0, px = 0;
  double shift = 0.0;
  double precision = 5.0e-10;  // of the reference, relative: ten significant digits
  double perLnKy = 0.0;
};

// A change of the base run: its OPTIONS paragraph, the data column scaled (or shifted), the
// cases reversed within their units, and the status with the reason of a run that stops short.
struct Variant {
  std::string name, options;
  int column = -1;
  double factor = 1.0, constant = 0.0;
  bool reverse = false;
  int status = 0;
  std::string reason = "";
  bool unitsReversed = false;  // the whole file reversed: the units in reverse order, and their cases
};

struct Base {
  std::string name, data, statements;  // statements after the OPTIONS paragraph
  int unitColumn = 1, responseColumn = 3, predictorColumn = 2;
  // the printed numbers of a report by label
  std::function<std::map<std::string, std::string>(const std::vector<std::string>&)> printed;
  std::vector<Quantity> quantities;
  std::vector<Variant> variants;
};

// The printed numbers of the last IGLS tables: the fixed coefficients and their standard errors,
// the random parameters (level 2, then level 1) and theirs, the deviance.
std::map<std::string, std::string> iglsNumbers(const std::vector<std::string>& report) {
  std::map<std::string, std::string> out;
  static const std::regex fixedRow(R"(^  (one|Days) +(\S+) +(\S+) +\S+ +\S+$)");
  static const std::regex randomRow(R"(^  (one|Days) +/(one|Days) +(\S+) +(\S+) +\S+ +\S+$)");
  std::vector<std::smatch> random;
  std::vector<std::string> rows;
  for (const auto& l : report) {
    std::smatch m;
    if (l.starts_with(" DEVIANCE= -2*LOG(LIKELIHOOD) =")) {
      std::istringstream in(l.substr(l.find('=', 10) + 1));
      in >> out["deviance"];
    } else if (std::regex_match(l, m, fixedRow)) {
      out[m[1].str()] = m[2].str();
      out["se " + m[1].str()] = m[3].str();
    } else if (std::regex_match(l, m, randomRow)) {
      rows.push_back(l);
    }
  }
  // the last table: level 2 one/one, Days/one, Days/Days, level 1 one/one
  if (rows.size() >= 4) {
    const char* names[] = {"one/one", "Days/one", "Days/Days", "sigma2"};
    for (size_t k = 0; k < 4; ++k) {
      std::smatch m;
      const std::string& l = rows[rows.size() - 4 + k];
      std::regex_match(l, m, randomRow);
      out[names[k]] = m[3].str();
      out["se " + std::string(names[k])] = m[4].str();
    }
  }
  return out;
}

// The printed estimates of a curve model's solution table (MAP or ML): b1, b2, b3, Sigma**2,
// u1,u1 ..., and their standard errors where the table has them ("se b1" ...).
std::map<std::string, std::string> curveNumbers(const std::vector<std::string>& report, const std::string& head) {
  std::map<std::string, std::string> out;
  static const std::regex row(R"(^ +(b[123]|Sigma\*\*2|u[123],u[123]) +(\S+)(?: +(\S+))?.*$)");
  bool in = false;
  for (const auto& l : report) {
    if (l == head) in = true;
    std::smatch m;
    if (!in || !std::regex_match(l, m, row)) continue;
    out[m[1].str()] = m[2].str();
    if (m[3].matched) out["se " + m[1].str()] = m[3].str();
  }
  return out;
}

class SelfCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::makeTestFolder("nivself");
    fs::create_directories(dir / "tmp");
    oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  int run(const std::string& statements, const std::string& data, const std::string& dataName, std::string& report) {
    ts::writeText((dir / dataName).string(), data);
    ts::writeText((dir / "s.inp").string(), statements);
    std::istringstream in;
    std::ostringstream console;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const int status = nivostat::run({"s.inp", "s.out", "-NWIN"}, in, console);
    fs::current_path(cwd);
    report = ts::readText((dir / "s.out").string());
    return status;
  }
  void check(const Base& b) {
    const std::string data = ts::readText(kData + b.data);
    ASSERT_FALSE(data.empty()) << b.data;
    const std::string dataName = fs::path(b.data).filename().string();
    for (const Variant& v : b.variants) {
      SCOPED_TRACE(b.name + ": " + v.name);
      std::string text = data;
      if (v.reverse) text = ts::reverseWithinGroups(text, b.unitColumn);
      if (v.unitsReversed) text = ts::reverseWithinGroups(text);
      if (v.column >= 0 && v.factor != 1.0) text = ts::scaleColumn(text, v.column, v.factor);
      if (v.column >= 0 && v.constant != 0.0) text = ts::shiftColumn(text, v.column, v.constant);
      std::string report;
      const int status = run(v.options + "\n" + b.statements, text, dataName, report);
      ASSERT_EQ(status, v.status);
      if (v.status != 0) {
        EXPECT_NE(report.find(v.reason), std::string::npos) << v.reason;
        continue;
      }
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos);
      const double ky = v.column == b.responseColumn ? v.factor : 1.0;
      const double kx = v.column == b.predictorColumn ? v.factor : 1.0;
      const double c = v.column == b.responseColumn ? v.constant : 0.0;
      const auto numbers = b.printed(ts::textLines(report));
      for (const Quantity& q : b.quantities) {
        const auto it = numbers.find(q.label);
        ASSERT_NE(it, numbers.end()) << q.label;
        const double want = q.reference * std::pow(ky, q.py) * std::pow(kx, q.px) + q.shift * c + q.perLnKy * std::log(ky);
        // a printed number of more digits than the reference holds is the reference's to its
        // last digit and the reference's own precision
        const double units = 1.0 + q.precision * std::fabs(want) / ts::lastDigitUnit(it->second);
        EXPECT_TRUE(ts::printedIs(it->second, want, units)) << q.label << " printed " << it->second << " for " << want;
      }
    }
  }
  fs::path dir;
  std::string oldTmp;
};

// Variants every base takes: the response and a predictor scaled both ways, the cases reversed
// within their units, the units in reverse order.
std::vector<Variant> unitVariants(int response, int predictor) {
  std::vector<Variant> v = {{"response x 1000", "", response, 1000.0},
                            {"response x 0.001", "", response, 0.001},
                            {"cases reversed within units", "", -1, 1.0, 0.0, true},
                            {"units in reverse order", "", -1, 1.0, 0.0, false, 0, "", true}};
  if (predictor >= 0) {
    v.push_back({"predictor x 1000", "", predictor, 1000.0});
    v.push_back({"predictor x 0.001", "", predictor, 0.001});
  }
  return v;
}

TEST_F(SelfCheck, IglsSleepstudy) {
  Base b;
  b.name = "IGLS sleepstudy";
  b.data = "sleepstudy/sleep.dat";
  b.statements =
      "INFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
      "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n";
  b.printed = iglsNumbers;
  // the exact maximum (sleepstudy/closed_form.R): every subject has the same design, so the
  // likelihood has a closed-form maximum; lme4's optimiser stops some units of the seventh digit
  // short of it, which shows in the nine and ten digits printed in other units
  b.quantities = {{"one", 251.405104848485, 1, 0, 1.0},  {"se one", 6.63227680702451, 1, 0},
                  {"Days", 10.46728595959596, 1, -1},      {"se Days", 1.50223678231343, 1, -1},
                  {"one/one", 565.515366803119, 2, 0},     {"se one/one", 265.266090933091, 2, 0},
                  {"Days/one", 11.0554290225985, 2, -1},   {"se Days/one", 42.8757195485385, 2, -1},
                  {"Days/Days", 32.6821971864093, 2, -2},  {"se Days/Days", 13.572576189759, 2, -2},
                  {"sigma2", 654.9410270722988, 2, 0},     {"se sigma2", 77.1855402533508, 2, 0}};
  // -2 ln L to its sixteen printed digits (the rounding of its sums aside); a response in
  // units k times larger adds 2 N ln k, N = 180
  Quantity deviance{"deviance", 1751.939344463198};
  deviance.precision = 2.0e-14;
  deviance.perLnKy = 360.0;
  b.quantities.push_back(deviance);
  b.variants = {{"as given", "OPTIONS ;"},
                {"the loosest criterion", "OPTIONS CONVERGE = 100 ;"},
                {"a tight criterion", "OPTIONS CONVERGE = 0.0000001 MAXITER = 50 ;"},
                // a criterion no change meets: the test asked where the steps stop shrinking
                {"criterion 0", "OPTIONS CONVERGE = 0 MAXITER = 1000 ;"},
                {"an iteration limit", "OPTIONS MAXITER = 1 ;", -1, 1.0, 0.0, false, 1,
                 " W_A_R_N_I_N_G: The IGLS iterations stopped short of their solution: raise MAXITER to 11 or more"},
                // the identity start is far from a slope variance of order 1e-5: the repair of
                // the estimated covariance matrix judges it in correlation form
                {"the predictor x 1000 at the default limit", "OPTIONS ;", 2, 1000.0},
                {"a constant added to the response", "OPTIONS ;", 3, 1.0, 1000.0}};
  for (Variant v : unitVariants(3, 2)) {
    v.options = "OPTIONS MAXITER = 100 ;";
    b.variants.push_back(v);
  }
  check(b);
}

// The printed numbers of the logit layout's last tables: the fixed coefficients and their
// standard errors, the random parameters.
std::map<std::string, std::string> logitNumbers(const std::vector<std::string>& report) {
  std::map<std::string, std::string> out;
  static const std::regex row(R"(^  ((?:one|sex)1\(Y1\)[12]_3|(?:one1|ERROR)\(Y1\)[12]_3 */(?:one1|ERROR)\(Y1\)[12]_3) +(\S+) +(\S+) +\S+ +\S+$)");
  for (const auto& l : report) {
    std::smatch m;
    if (!std::regex_match(l, m, row)) continue;
    std::string label = m[1].str();
    label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
    out[label] = m[2].str();
    out["se " + label] = m[3].str();
  }
  return out;
}

// The logit layout of 30 schools (logit/logit_ml.R): the criterion decides only when the test
// is asked, never what is printed.
TEST_F(SelfCheck, LogitLayout) {
  Base b;
  b.name = "logit layout schools";
  b.data = "logit/schools.dat";
  b.statements =
      "INFILE = schools.dat ;\nINPUT = one school sex cat ;\nID2 = school ; SUBPOP = sex ; FIXED = one sex ;\n"
      "RANDOM2 = one ; RESPONSE = cat ;\n";
  b.printed = logitNumbers;
  b.quantities = {{"one1(Y1)1_3", 0.4338414055},      {"se one1(Y1)1_3", 0.1574915913},
                  {"one1(Y1)2_3", -0.3045630467},     {"se one1(Y1)2_3", 0.1506782699},
                  {"sex1(Y1)1_3", -0.2536493089},     {"se sex1(Y1)1_3", 0.06618953068},
                  {"sex1(Y1)2_3", 0.03613441271},     {"se sex1(Y1)2_3", 0.07509127921},
                  {"one1(Y1)1_3/one1(Y1)1_3", 0.6150678513}, {"one1(Y1)2_3/one1(Y1)1_3", 0.2431834624},
                  {"one1(Y1)2_3/one1(Y1)2_3", 0.5148696085}, {"ERROR(Y1)1_3/ERROR(Y1)1_3", 7.77922468},
                  {"ERROR(Y1)2_3/ERROR(Y1)1_3", 6.513714899}, {"ERROR(Y1)2_3/ERROR(Y1)2_3", 10.02234819}};
  b.variants = {{"as given", "OPTIONS ;"},
                {"criterion 0.5", "OPTIONS CONVERGE = 0.5 ;"},
                {"criterion 0.01", "OPTIONS CONVERGE = 0.01 ;"},
                {"a tight criterion", "OPTIONS CONVERGE = 0.0000001 MAXITER = 50 ;"},
                {"criterion 0", "OPTIONS CONVERGE = 0 MAXITER = 1000 ;"},
                {"cases reversed within units", "OPTIONS ;", -1, 1.0, 0.0, true},
                {"units in reverse order", "OPTIONS ;", -1, 1.0, 0.0, false, 0, "", true},
                {"an iteration limit", "OPTIONS MAXITER = 1 ;", -1, 1.0, 0.0, false, 1,
                 " W_A_R_N_I_N_G: The IGLS iterations stopped short of their solution: raise MAXITER to 11 or more"}};
  check(b);
}

const char* const kLogis =
    "INFILE = logis.dat ;\nINPUT = obs unit t y ;\nID2 = unit ; FIXED = t ; RESPONSE = y ;\nMODEL = LOGISTIC ;\n";

// The curve model's quantities under a change of the response's units: b1 and the amplitude's
// variance and covariances follow it, the rate coefficients do not.
std::vector<Quantity> curveQuantities(const double beta[3], const double phi[6], double sigma2) {
  return {{"b1", beta[0], 1, 0},     {"b2", beta[1], 0, 0},     {"b3", beta[2], 0, 0},
          {"Sigma**2", sigma2, 2, 0}, {"u1,u1", phi[0], 2, 0},   {"u2,u1", phi[1], 1, 0},
          {"u2,u2", phi[2], 0, 0},    {"u3,u1", phi[3], 1, 0},   {"u3,u2", phi[4], 0, 0},
          {"u3,u3", phi[5], 0, 0}};
}

TEST_F(SelfCheck, CurveMapStage) {
  Base b;
  b.name = "MAP logis";
  b.data = "logis/logis.dat";
  b.statements = kLogis;
  b.printed = [](const std::vector<std::string>& r) { return curveNumbers(r, " Maximum Apriori Solution  "); };
  const double beta[] = {20.75733896, 3.973475624, 0.7974989646};
  const double phi[] = {2.985709472, 0.4689176772, 0.239976311, 0.09864416795, 0.01058184099, 0.007150110765};
  b.quantities = curveQuantities(beta, phi, 0.9147759037);
  b.variants = {{"as given", "OPTIONS METHOD = MAP ;"},
                {"the loosest criterion", "OPTIONS METHOD = MAP CONVERGE = 100 ;"},
                {"an iteration limit", "OPTIONS METHOD = MAP MAXITER = 1 ;", -1, 1.0, 0.0, false, 1,
                 " W_A_R_N_I_N_G: The MAP stage stopped short of its solution: raise MAXITER to "}};
  // CONVERGE bounds the change of beta in its units: in units 1000 times smaller the passes need
  // more than the default limit
  for (Variant v : unitVariants(3, -1)) {
    v.options = "OPTIONS METHOD = MAP MAXITER = 100 ;";
    b.variants.push_back(v);
  }
  check(b);
}

TEST_F(SelfCheck, CurveMlStage) {
  Base b;
  b.name = "ML logis";
  b.data = "logis/logis.dat";
  b.statements = kLogis;
  b.printed = [](const std::vector<std::string>& r) { return curveNumbers(r, " Maximum Likelihood Solution  "); };
  // the rule's maximum and the standard errors of the report's information there
  // (logis/ml_reference.py; the estimates also logis/ml_polish.R)
  const double beta[] = {20.6643543717, 4.05227191642, 0.815811246571};
  const double phi[] = {3.08766358053, 0.463205538135, 0.244275794094, 0.0967194761831, 0.00911033354776, 0.00707653316281};
  const double seBeta[] = {0.322087362916, 0.118975762904, 0.0242045806234};
  const double sePhi[] = {0.925439573374, 0.242888975644, 0.129592938522, 0.0493212684818, 0.0228198721803, 0.00541631767759};
  b.quantities = curveQuantities(beta, phi, 0.905587752306);
  // the reference's optimum is known to some 1e-9 of a standard error, and a standard error
  // moves with the point at first order: they hold nine significant digits
  for (Quantity q : curveQuantities(seBeta, sePhi, 0.0894794407873)) {
    q.label = "se " + q.label;
    q.precision = 2.0e-9;
    b.quantities.push_back(q);
  }
  // the rule has another maximum (854.613835, ml_rule.R polish 20), which the path does not reach
  b.variants = {{"as given", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 100 ;"},
                {"cases reversed within units", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 100 ;", -1, 1.0, 0.0, true},
                {"response x 1000", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 100 ;", 3, 1000.0},
                {"response x 0.001", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 100 ;", 3, 0.001},
                {"an iteration limit", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 3 ;", -1, 1.0, 0.0, false, 1,
                 " W_A_R_N_I_N_G: The ML stage stopped short of its solution: raise MAXITER to 13 or more"}};
  check(b);
}

}  // namespace
}  // namespace nivostat
