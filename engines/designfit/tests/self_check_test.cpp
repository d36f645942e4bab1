// DesignFit checks itself as a user varies a run: base fits of each family and link (testdata/
// selfcheck, their references from glm, glm.nb, clm/polr, gamma.shape and svyglm in reference.R
// beside them, the criteria where a dispersion is estimated), each run by scoring and by Newton-Raphson at its tight settings and at the
// variants a user tries (the loosest CONVERGE, every MAXITER up to the first that passes, the
// response and a covariate in units 1000 times larger and smaller, the cases in reverse and in
// another order, a constant added to a covariate). Every run ends with status 0 and the printed
// numbers of the reference, mapped through the change, to their last digit, or with status 1 and a
// reason; at any CONVERGE, tight or loose (a dispersion estimated beside the weights too), and in
// any order of the cases, with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "dfit_test.h"

namespace {

using designfit::testing::fixture;
using designfit::testing::Folder;
using designfit::testing::interleaveWithinGroups;
using designfit::testing::runProgram;
using engines::testsupport::numbersAfter;
using engines::testsupport::printedIs;

struct Reference {
  double m2ll = 0.0, pearson = 0.0, deviance = NAN, aic = NAN, bic = NAN;
  std::vector<std::string> labels;
  std::map<std::string, std::pair<double, double>> params;  // estimate, standard error
};

Reference readReference(const std::string& base) {
  Reference r;
  std::istringstream in(fixture("selfcheck/" + base + ".ref"));
  std::string key;
  while (in >> key) {
    if (key == "m2ll") {
      in >> r.m2ll;
    } else if (key == "pearson") {
      in >> r.pearson;
    } else if (key == "deviance") {
      in >> r.deviance;
    } else if (key == "aic") {
      in >> r.aic;
    } else if (key == "bic") {
      in >> r.bic;
    } else {
      double est = 0.0, se = 0.0;
      in >> est >> se;
      r.labels.push_back(key);
      r.params[key] = {est, se};
    }
  }
  return r;
}

// How the units of the response enter the parameters.
enum class Units { none, log, inverse, identity };

struct Base {
  std::string name;              // selfcheck/<name>.syn and <name>.ref
  std::string data;              // the data file the syntax names
  int response = -1;             // its column (0-based) when its units may change, else -1
  Units units = Units::none;
  int covariate = -1;            // a continuous covariate's column, -1 for none
  std::string slope;             // its label
  std::vector<std::string> leading;  // the parameters a constant added to it moves (intercept, thresholds)
  int group = -1;                // the cases stay within runs of this column when reversed
  double sumw = 0.0;             // weighted number of cases (-2 ln L of a response in other units)
};

// A change of a run: its options, its data, and what it does to a reference number.
struct Variant {
  std::string name;
  std::string options;                                          // into the GZLMOPTIONS line
  std::function<std::string(const std::string&)> data;          // the data file changed (null: as it is)
  double factor = 1.0;                                          // of the response
  double covariateFactor = 1.0, shift = 0.0;                    // of the covariate
  bool solution = false;                                        // ends with the solution (status 0)
};

void put(Folder& dir, const Base& b, const Variant& v) {
  std::string syntax = fixture("selfcheck/" + b.name + ".syn");
  syntax.replace(0, syntax.find(';'), "GZLMOPTIONS " + v.options + " ");
  dir.put("run.syn", syntax);
  const std::string data = fixture("selfcheck/" + b.data);
  dir.put(b.data, v.data ? v.data(data) : data);
}

// The reference of parameter `label` through the change (estimate and error; NaN where the
// change moves an error in a way that the reference alone does not give).
std::pair<double, double> mapped(const Base& b, const Reference& ref, const Variant& v, const std::string& label) {
  auto [est, se] = ref.params.at(label);
  const double k = v.factor;
  if (k != 1.0) {
    if (b.units == Units::inverse && label != "DISPERSN") {
      est /= k;
      se /= k;
    }
    if (b.units == Units::log && label == "intcept") est += std::log(k);
    // the normal variance has the units of y squared
    const double times = b.units != Units::identity ? 1.0 : label == "DISPERSN" ? k * k : k;
    est *= times;
    se *= times;
    // the inverse-Gaussian dispersion has the units of 1/y (variance phi mu^3)
    if (label == "DISPERSN" && b.name == "invgauss") {
      est /= k;
      se /= k;
    }
  }
  if (v.covariateFactor != 1.0 && label == b.slope) {
    est /= v.covariateFactor;
    se /= v.covariateFactor;
  }
  if (v.shift != 0.0 && std::find(b.leading.begin(), b.leading.end(), label) != b.leading.end()) {
    est -= v.shift * ref.params.at(b.slope).first;
    se = NAN;
  }
  return {est, se};
}

// A run of status 0 prints the reference's numbers, mapped, to their last digit.
void expectReference(const Base& b, const Reference& ref, const Variant& v, const std::string& report) {
  for (const std::string& label : ref.labels) {
    SCOPED_TRACE(label);
    const std::vector<std::string> row = numbersAfter(report, "^    " + label + " ");
    ASSERT_GE(row.size(), 3u) << report;
    const auto [est, se] = mapped(b, ref, v, label);
    EXPECT_TRUE(printedIs(row[0], est)) << row[0] << " for " << est;
    if (std::isnan(se)) continue;
    EXPECT_TRUE(printedIs(row[1], se)) << row[1] << " for " << se;
    EXPECT_TRUE(printedIs(row[2], est / se)) << row[2] << " for " << est / se;
  }
  // -2 ln L and the criteria move with the units of the response by the same amount
  const double units = 2.0 * b.sumw * std::log(v.factor);
  const std::vector<std::string> m2ll = numbersAfter(report, "-2 Log Likelihood Function");
  ASSERT_FALSE(m2ll.empty()) << report;
  EXPECT_TRUE(printedIs(m2ll[0], ref.m2ll + units)) << m2ll[0];
  for (const auto& [label, value] : {std::pair<std::string, double>{"Akaike Information Criterion", ref.aic},
                                    {"Schwarz Criterion", ref.bic}}) {
    if (std::isnan(value)) continue;
    const std::vector<std::string> n = numbersAfter(report, label);
    ASSERT_FALSE(n.empty()) << report;
    EXPECT_TRUE(printedIs(n[0], value + units)) << label << " " << n[0] << " for " << value + units;
  }
  const std::vector<std::string> pearson = numbersAfter(report, "Pearson Chi-square");
  ASSERT_FALSE(pearson.empty()) << report;
  // the normal Pearson statistic at the dispersion 1 is the residual sum of squares
  const double pearsonUnits = b.units == Units::identity ? v.factor * v.factor : 1.0;
  EXPECT_TRUE(printedIs(pearson[0], ref.pearson * pearsonUnits)) << pearson[0] << " for " << ref.pearson;
  if (!std::isnan(ref.deviance)) {
    const std::vector<std::string> deviance = numbersAfter(report, "Likelihood Ratio Chi-square");
    ASSERT_FALSE(deviance.empty()) << report;
    EXPECT_TRUE(printedIs(deviance[0], ref.deviance)) << deviance[0] << " for " << ref.deviance;
  }
}

struct Outcome {
  int status = -1;
  std::string report, console;
};

Outcome run(const Base& b, const Variant& v) {
  Folder dir;
  put(dir, b, v);
  const auto r = runProgram(dir, {"run.syn", "run.out"});
  return {r.status, dir.get("run.out"), r.console};
}

// Status 0 with the reference's numbers, or status 1 with a reason in the report and on the
// console; returns the status.
int check(const Base& b, const Reference& ref, const Variant& v) {
  SCOPED_TRACE(b.name + ": " + v.name + " [" + v.options + "]");
  const Outcome o = run(b, v);
  if (v.solution) {
    EXPECT_EQ(o.status, 0) << o.console << o.report;
  }
  if (o.status == 0) {
    expectReference(b, ref, v, o.report);
  } else {
    EXPECT_EQ(o.status, 1) << o.console << o.report;
    EXPECT_NE(o.console.find("DesignFit: "), std::string::npos) << o.console;
    EXPECT_TRUE(o.report.find(" * WARNING:") != std::string::npos || o.report.find(" * ERROR:") != std::string::npos)
        << o.report;
  }
  return o.status;
}

// gtest prints a parameter by its name
void PrintTo(const Base& b, std::ostream* os) { *os << b.name; }

class SelfCheck : public ::testing::TestWithParam<Base> {};

TEST_P(SelfCheck, EveryVariantEndsWithTheSolutionOrAReason) {
  const Base& b = GetParam();
  const Reference ref = readReference(b.name);
  using engines::testsupport::reverseWithinGroups;
  using engines::testsupport::scaleColumn;
  using engines::testsupport::shiftColumn;
  for (const std::string method : {"", "METHOD = NEWTON"}) {
    // at the defaults and at a tight criterion every base fit ends with its solution (scoring
    // of a link that is not the canonical one, whose steps about the maximum stop shrinking
    // before a tight criterion is met, too)
    for (const std::string converge : {"", "CONVERGE = 1E-8"}) {
      Variant v{"as given", method + " " + converge, nullptr};
      v.solution = true;
      check(b, ref, v);
    }
    // a criterion below what the steps can show (the rounding of the derivatives, of the
    // arithmetic) and a loose one (with a dispersion estimated: its phase again from where it
    // ended) end with the solution, as the cases in another order do
    std::vector<Variant> variants = {
        {"a criterion below the rounding of the derivatives", method + " CONVERGE = 1E-12", nullptr},
        {"a loose criterion", method + " CONVERGE = 0.1", nullptr},
        {"the loosest criterion", method + " CONVERGE = 0.999999", nullptr},
        {"cases reversed", method, [&](const std::string& d) { return reverseWithinGroups(d, b.group); }},
        {"cases in another order", method, [&](const std::string& d) { return interleaveWithinGroups(d, b.group); }},
    };
    if (!method.empty()) variants.push_back({"a criterion below the rounding of the arithmetic", method + " CONVERGE = 1E-300", nullptr});
    for (Variant& v : variants) v.solution = true;
    for (const double k : {1000.0, 0.001, 1e6}) {
      // the response in millions too (an inverse-Gaussian dispersion of about 1e-6)
      if (b.response >= 0) {
        Variant v{"response times " + std::to_string(k), method,
                  [&b, k](const std::string& d) { return scaleColumn(d, b.response, k); }};
        v.factor = k;
        variants.push_back(v);
      }
      if (b.covariate >= 0 && k != 1e6) {
        Variant v{"covariate times " + std::to_string(k), method,
                  [&b, k](const std::string& d) { return scaleColumn(d, b.covariate, k); }};
        v.covariateFactor = k;
        variants.push_back(v);
      }
    }
    if (b.covariate >= 0) {
      Variant v{"constant added", method, [&b](const std::string& d) { return shiftColumn(d, b.covariate, 100.0); }};
      v.shift = 100.0;
      variants.push_back(v);
    }
    for (const Variant& v : variants) check(b, ref, v);
    // every iteration limit up to the first that passes: the results or a reason
    int passed = 0;
    for (int limit = 1; limit <= 100 && passed == 0; ++limit)
      if (check(b, ref, {"iteration limit", method + " MAXITER = " + std::to_string(limit), nullptr}) == 0)
        passed = limit;
    EXPECT_GT(passed, 0) << b.name << " " << method;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DesignFit, SelfCheck,
    ::testing::Values(
        // Poisson with an offset and effect-coded factors (glm)
        Base{"ships", "ships.dat", -1, Units::none, -1, "", {}, -1, 34.0},
        // negative binomial with the dispersion estimated (glm.nb and the exact maximum)
        Base{"counts", "counts.dat", -1, Units::none, -1, "", {}, -1, 20.0},
        Base{"articles", "articles.dat", -1, Units::none, 5, "ment", {"intcept"}, -1, 915.0},
        // negative binomial whose dispersion's maximum is inside though small (glm.nb)
        Base{"insects", "insects.dat", -1, Units::none, -1, "", {}, -1, 72.0},
        // negative binomial whose dispersion's maximum is inside though near the bound, where the
        // means of the first scoring phase place it on the bound and the Poisson fit's do not
        Base{"nearbound", "nearbound.dat", -1, Units::none, 1, "x", {"intcept"}, -1, 19.0},
        // negative binomial whose dispersion is at its bound of 0: the Poisson fit (glm)
        Base{"underdispersed", "underdispersed.dat", -1, Units::none, -1, "", {}, -1, 16.0},
        // binomial, complementary log-log, grouped proportions from 0 to 1 (glm)
        Base{"menarche", "menarche.dat", -1, Units::none, 2, "age", {"intcept"}, -1, 25.0},
        // cumulative complementary log-log and probit of unbalanced categories (clm, polr)
        Base{"ocll", "ordinal.dat", -1, Units::none, 3, "x", {"Alpha1", "Alpha2"}, -1, 474.0},
        Base{"oprobit", "ordinal.dat", -1, Units::none, 3, "x", {"Alpha1", "Alpha2"}, -1, 474.0},
        Base{"oprobit100", "ordinal100.dat", -1, Units::none, 3, "x", {"Alpha1", "Alpha2"}, -1, 100.0},
        // thresholds far apart: a step that takes a category's probability to 0 is no maximum
        Base{"ocll_wide", "ordinal_wide.dat", -1, Units::none, 3, "x", {"Alpha1", "Alpha2"}, -1, 474.0},
        // gamma, inverse link, dispersion estimated (glm, gamma.shape)
        Base{"gamma_inverse", "gamma.dat", 4, Units::inverse, 3, "x", {"intcept"}, -1, 192.0},
        // inverse Gaussian, log link, dispersion estimated (glm)
        Base{"invgauss", "invgauss.dat", 1, Units::log, 0, "x", {"intcept"}, -1, 120.0},
        // normal, identity link, variance by maximum likelihood (lm)
        Base{"normal", "invgauss.dat", 1, Units::identity, 0, "x", {"intcept"}, -1, 120.0},
        // Bernoulli, logit link (glm)
        Base{"bernoulli", "ordinal.dat", -1, Units::none, 3, "x", {"intcept"}, -1, 474.0},
        // Bernoulli, complementary log-log link: the model of the 1 (glm)
        Base{"bernoulli_cll", "ordinal.dat", -1, Units::none, 3, "x", {"intcept"}, -1, 474.0},
        // Poisson, identity link (the exact maximum, which glm's iterations stop short of)
        Base{"poisson_identity", "gamma.dat", -1, Units::none, 3, "x", {"intcept"}, -1, 192.0},
        // gamma, log link, strata, PSUs and weights (svyglm)
        Base{"gamma_design", "gamma.dat", 4, Units::log, 3, "x", {"intcept"}, 1, 3600.0}),
    [](const ::testing::TestParamInfo<Base>& info) { return info.param.name; });

}  // namespace
