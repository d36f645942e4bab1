// The TRV family checks itself as a user varies a run: base fits of each estimator (restricted and
// full ML of a linear model, PQL, sixth-order Laplace, adaptive quadrature), each at tight settings and at variants
// (loose criteria, iteration limits, the outcome or a predictor in other units, a constant added,
// cases reversed within their units). Every variant ends with status 0 and prints the reference's
// numbers mapped through the change (to the last digit that the run in the original units prints),
// or with status 1 and a reason on the console. The references are exact optima kept beside the
// fixtures: lmm_sleep/exact_optimum.R (lme4's profiled deviance polished by Newton steps),
// lmm_dialyzer/boundary_ml.py (a maximum where Tau is singular), lmm_wong/references.py (weighted), nl_cbpp/pql_fixed_point.R,
// nl_contraception/laplace6.py and agq7_glmer.R, nl_rats/laplace6.py, nl_headache/agq7.py, and the
// regressions without random effects of nl_nullvar/make_fixture.py and nl_nullcount/reference.R.
#include <gtest/gtest.h>

#include "process_support.h"
#include "tests/self_check_support.h"

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace trv2s_test;

// A change of the data: the factor of the outcome's field and of one predictor's field (1: none),
// a constant added to the outcome, the records reversed within their units.
struct Change {
  double outcome = 1.0;
  double predictor = 1.0;
  double constant = 0.0;
  bool reversed = false;
};

using Map = std::function<double(double, const Change&)>;

// A printed number: its block (the report from that heading on), the label of its line, its place
// among the numbers after the label, the reference's key, and how it maps through a change.
struct Printed {
  std::string block, label;
  std::size_t index;
  std::string key;
  Map map;
};

struct Base {
  std::string name, fixture, mdm_template, mdm;
  std::vector<int> widths;  // of the level-1 records: the identifier, then the numeric fields
  int outcome_field;        // 1-based after the identifier (0: none to vary)
  int predictor_field;
  std::string model;        // the command file but its settings
  std::string tight;        // the settings of the base run
  std::vector<Printed> printed;
  std::string says = "";    // a text every report of status 0 holds
  std::string never = "";   // and one it never holds
  bool always_solved = false;  // every variant ends with status 0
};

struct Variant {
  std::string name, settings;  // settings "": the base's tight ones
  Change change;
};

double same(double v, const Change&) { return v; }

const std::string common = "HYPOTH:N\nCONSTRAIN:N\nHETEROL1VAR:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nLEV1OLS:0\n"
                           "FULLOUTPUT:N\nOUTPUT:model.out\nTITLE:self check\n";

// A linear model's numbers: the gammas scale with the outcome (the slope over the predictor), Tau
// with its square (the slope's row over the predictor), -2 log L by 2 n ln k for the outcome (n
// the records, less the gammas under REML) and, under REML, by 2 ln k for the predictor.
Base linear_base(bool reml) {
  const std::string p = reml ? "exact_reml_" : "exact_ml_";
  const Map intercept = [](double v, const Change& c) { return v * c.outcome + c.constant; };
  const Map outcome = [](double v, const Change& c) { return v * c.outcome; };
  const Map slope = [](double v, const Change& c) { return v * c.outcome / c.predictor; };
  const Map variance = [](double v, const Change& c) { return v * c.outcome * c.outcome; };
  const Map covariance = [](double v, const Change& c) { return v * c.outcome * c.outcome / c.predictor; };
  const Map slope_variance = [](double v, const Change& c) {
    return v * c.outcome * c.outcome / (c.predictor * c.predictor);
  };
  const Map deviance = [reml](double v, const Change& c) {
    return v + 2.0 * (reml ? 178.0 : 180.0) * std::log(c.outcome) + (reml ? 2.0 * std::log(c.predictor) : 0.0);
  };
  const std::string fixed = " Final estimation of fixed effects", tau = "\n Tau\n";
  return {reml ? "REML linear" : "ML linear",
          "lmm_sleep",
          "sleep.mdmt",
          "sleep.mdm",
          {4, 10, 4},
          1,
          2,
          std::string("LEVEL1:REACTION=INTRCPT1+DAYS+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                      "LEVEL2:DAYS=INTRCPT2+RANDOM/\nHOMVAR:N\n") +
              (reml ? "" : "MLF:Y\n"),
          "NUMIT:2000\nSTOPVAL:0.0000000001\n",
          {{fixed, "INTRCPT2, G00", 0, p + "gamma0", intercept},
           {fixed, "INTRCPT2, G00", 1, p + "se0", outcome},
           {fixed, "INTRCPT2, G10", 0, p + "gamma1", slope},
           {fixed, "INTRCPT2, G10", 1, p + "se1", slope},
           {tau, "INTRCPT1,B0", 0, p + "tau00", variance},
           {tau, "DAYS,B1", 0, p + "tau10", covariance},
           {tau, "DAYS,B1", 1, p + "tau11", slope_variance},
           {"", " Sigma_squared =", 0, p + "sigma2", variance},
           {"", " Deviance                       =", 0, p + "deviance", deviance}}};
}

// PQL of the binomial cbpp model (full ML, sigma^2 estimated): the fixed point's gammas and variances.
Base pql_base() {
  const std::string fixed = " Final estimation of fixed effects", components = " Final estimation of variance components";
  std::vector<Printed> printed;
  for (int k = 0; k < 4; ++k) {
    printed.push_back({fixed, "INTRCPT2, G" + std::to_string(k) + "0", 0, "settled_gamma" + std::to_string(k), same});
  }
  printed.push_back({components, "INTRCPT1, +U0", 1, "settled_tau", same});
  printed.push_back({components, "level-1, +R", 1, "settled_sigma2", same});
  return {"PQL",
          "nl_cbpp",
          "cbpp.mdmt",
          "cbpp.mdm",
          {4, 4, 4, 2, 2, 2},
          0,
          0,
          "LEVEL1:INCID=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
          "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2/\nNONLIN:BINOMIAL,SIZE\nMLF:Y\n",
          "MACROIT:500\nMICROIT:2000\nSTOPMACRO:0.0000000001\nSTOPMICRO:0.0000000001\n",
          printed};
}

// Adaptive quadrature with 7 points of the contraception model: gammas, their standard errors
// (age's over its factor), Tau and the log-likelihood, which a predictor's units do not change.
Base agq_base() {
  const std::string block = "RESULTS FOR ADAPTIVE GAUSS-HERMITE";
  const Map slope = [](double v, const Change& c) { return v / c.predictor; };
  std::vector<Printed> printed;
  for (int k = 0; k < 3; ++k) {
    const Map map = k == 2 ? slope : Map(same);
    printed.push_back({block, "INTRCPT2, G" + std::to_string(k) + "0", 0, "agq7_gamma" + std::to_string(k), map});
    printed.push_back({block, "INTRCPT2, G" + std::to_string(k) + "0", 1, "agq7_se" + std::to_string(k), map});
  }
  printed.push_back({block, "INTRCPT1,B0", 0, "agq7_tau", same});
  printed.push_back({block, "log-likelihood at the quadrature maximum is", 0, "agq7_loglik", same});
  return {"AGQ",
          "nl_contraception",
          "con.mdmt",
          "con.mdm",
          {4, 2, 2, 10},
          0,
          3,
          "LEVEL1:USE=INTRCPT1+URBAN+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:URBAN=INTRCPT2/\n"
          "LEVEL2:AGE=INTRCPT2/\nNONLIN:BERNOULLI\nMACROIT:100\nMICROIT:20\n",
          "AGQ=7:Y\n",
          printed};
}

// Sixth-order Laplace of the contraception model: gammas (age's over its factor), Tau and -2 log L.
Base laplace_base() {
  const std::string block = "Laplace-6 Model";
  const Map slope = [](double v, const Change& c) { return v / c.predictor; };
  std::vector<Printed> printed;
  for (int k = 0; k < 3; ++k) {
    printed.push_back({block, "INTRCPT2, G" + std::to_string(k) + "0", 0, "l6_gamma" + std::to_string(k),
                       k == 2 ? slope : Map(same)});
  }
  printed.push_back({block, "INTRCPT1,B0", 0, "l6_tau", same});
  printed.push_back({block, " Deviance                       =", 0, "l6_deviance", same});
  Base base = agq_base();
  base.name = "Laplace";
  base.tight = "LAPLACE6:Y,100\n";
  base.printed = printed;
  return base;
}

// Full ML of nlme's Dialyzer (rate on pressure, a random intercept and pressure slope per
// subject), whose maximum lies where Tau is singular (a correlation of -1): the boundary is named
// and no standard errors of that Tau are printed, in any units.
Base boundary_base() {
  Base base = linear_base(false);
  const Map intercept = [](double v, const Change& c) { return v * c.outcome + c.constant; };
  const Map slope = [](double v, const Change& c) { return v * c.outcome / c.predictor; };
  const Map variance = [](double v, const Change& c) { return v * c.outcome * c.outcome; };
  const Map covariance = [](double v, const Change& c) { return v * c.outcome * c.outcome / c.predictor; };
  const Map slope_variance = [](double v, const Change& c) {
    return v * c.outcome * c.outcome / (c.predictor * c.predictor);
  };
  const Map deviance = [](double v, const Change& c) { return v + 2.0 * 140.0 * std::log(c.outcome); };
  const std::string fixed = " Final estimation of fixed effects", tau = "\n Tau\n";
  base.name = "ML boundary";
  base.fixture = "lmm_dialyzer";
  base.mdm_template = "dial.mdmt";
  base.mdm = "dial.mdm";
  base.widths = {4, 8, 7};
  base.model = "LEVEL1:RATE=INTRCPT1+PRESSURE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
               "LEVEL2:PRESSURE=INTRCPT2+RANDOM/\nHOMVAR:N\nMLF:Y\n";
  base.printed = {{fixed, "INTRCPT2, G00", 0, "bml_g00", intercept},
                  {fixed, "INTRCPT2, G10", 0, "bml_g10", slope},
                  {tau, "INTRCPT1,B0", 0, "bml_tau00", variance},
                  {tau, "PRESSURE,B1", 0, "bml_tau10", covariance},
                  {tau, "PRESSURE,B1", 1, "bml_tau11", slope_variance},
                  {"", " Sigma_squared =", 0, "bml_sigma2", variance},
                  {"", " Deviance                       =", 0, "bml_deviance", deviance}};
  base.says = "where\nTau has rank 1 of 2";
  base.never = "Standard Errors of Tau";
  return base;
}

// Sixth-order Laplace of survival::rats (tumour on treatment and sex, a random intercept per litter):
// gammas (the treatment's over its factor), Tau and -2 log L.
Base rats_laplace_base() {
  const std::string block = "Laplace-6 Model";
  const Map slope = [](double v, const Change& c) { return v / c.predictor; };
  std::vector<Printed> printed;
  for (int k = 0; k < 3; ++k) {
    printed.push_back({block, "INTRCPT2, G" + std::to_string(k) + "0", 0, "l6_gamma" + std::to_string(k),
                       k == 1 ? slope : Map(same)});
  }
  printed.push_back({block, "INTRCPT1,B0", 0, "l6_tau", same});
  printed.push_back({block, " Deviance                       =", 0, "l6_deviance", same});
  return {"Laplace rats",
          "nl_rats",
          "rats.mdmt",
          "rats.mdm",
          {3, 2, 2, 2},
          0,
          2,
          "LEVEL1:STATUS=INTRCPT1+RX+FEMALE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:RX=INTRCPT2/\n"
          "LEVEL2:FEMALE=INTRCPT2/\nNONLIN:BERNOULLI\nFIXSIGMA2:1\nPOPAVIT:N\nMACROIT:100\nMICROIT:20\n"
          "STOPMICRO:0.000001\n",
          "LAPLACE6:Y,1000\nSTOPMACRO:0.0001\n",
          printed};
}

// Adaptive quadrature with 7 points of the headache diaries (KosteckiDillon): gammas (the day's over
// its factor), their standard errors, Tau and the log-likelihood.
Base headache_base() {
  const std::string block = "RESULTS FOR ADAPTIVE GAUSS-HERMITE";
  const Map slope = [](double v, const Change& c) { return v / c.predictor; };
  std::vector<Printed> printed;
  for (int k = 0; k < 4; ++k) {
    const Map map = k == 1 ? slope : Map(same);
    const std::string label = k < 2 ? "INTRCPT2, G" + std::to_string(k) + "0" : k == 2 ? "AURA, G01" : "MIXED, G02";
    printed.push_back({block, label, 0, "agq7_gamma" + std::to_string(k), map});
    printed.push_back({block, label, 1, "agq7_se" + std::to_string(k), map});
  }
  printed.push_back({block, "INTRCPT1,B0", 0, "agq7_tau", same});
  printed.push_back({block, "log-likelihood at the quadrature maximum is", 0, "agq7_loglik", same});
  return {"AGQ headache",
          "nl_headache",
          "headache.mdmt",
          "headache.mdm",
          {3, 2, 12},
          0,
          2,
          "LEVEL1:Y=INTRCPT1+DAY,2\nLEVEL2:INTRCPT1=INTRCPT2+AURA+MIXED+RANDOM/\nLEVEL2:DAY=INTRCPT2/\n"
          "NONLIN:BERNOULLI\nFIXSIGMA2:1\nPOPAVIT:N\nMACROIT:100\nMICROIT:20\n",
          "AGQ=7:Y\n",
          printed};
}

// A random intercept whose variance is 0 at the maximum, fitted by every stage in one run: the
// quasi-likelihood fit, sixth- and eighth-order Laplace, EM-Laplace (order 2 for a Bernoulli
// outcome, 1 for counts) and adaptive quadrature each print the regression without the random
// effect (the slope over the predictor's factor) and name the variance at 0.  Bernoulli data
// without variation between units (nl_nullvar/make_fixture.py) and counts with an exposure
// (nl_nullcount/reference.R).
Base zero_variance_base(bool counts) {
  const Map slope = [](double v, const Change& c) { return v / c.predictor; };
  const std::vector<std::string> blocks =
      counts ? std::vector<std::string>{"Unit-Specific Model", "RESULTS FOR EM LAPLACE-1 ",
                                        "RESULTS FOR ADAPTIVE GAUSS-HERMITE"}
             : std::vector<std::string>{"Unit-Specific Model", "Laplace-6 Model", "Laplace-8 Model",
                                        "RESULTS FOR EM LAPLACE-2 ", "RESULTS FOR ADAPTIVE GAUSS-HERMITE"};
  const std::string key = counts ? "glm_gamma" : "s1_gamma";
  std::vector<Printed> printed;
  for (const std::string& block : blocks) {
    printed.push_back({block, "INTRCPT2, G00", 0, key + "0", same});
    printed.push_back({block, "INTRCPT2, G10", 0, key + "1", slope});
  }
  const std::string stages = counts ? "EMLAPLACE1:Y,100\nAGQ=5:Y\n"
                                    : "LAPLACE6:Y,100\nLAPLACE8:Y,100\nEMLAPLACE2:Y,100\nAGQ=5:Y\n";
  Base base{counts ? "variance 0, counts" : "variance 0",
            counts ? "nl_nullcount" : "nl_nullvar",
            counts ? "count.mdmt" : "null.mdmt",
            counts ? "count.mdm" : "null.mdm",
            counts ? std::vector<int>{4, 4, 6, 8} : std::vector<int>{4, 2, 8},
            0,
            counts ? 3 : 2,
            std::string(counts ? "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nNONLIN:POISSON,M\n"
                               : "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nNONLIN:BERNOULLI\n") +
                "FIXSIGMA2:1\nPOPAVIT:N\n",
            "MACROIT:100\nMICROIT:100\n" + stages,
            printed};
  base.says = "Tau has rank 0 of 1 (its variance 0)";
  base.always_solved = true;
  return base;
}

// Full ML of carData's Wong (PIQ on days, duration and sex, a random intercept per patient) with the
// patients weighted by WU: the weighted pseudo-likelihood's maximum (lmm_wong/references.py).  Its
// -2 log L moves by 2 N ln k with the outcome (N = 331 records).
Base weighted_base() {
  const Map intercept = [](double v, const Change& c) { return v * c.outcome + c.constant; };
  const Map outcome = [](double v, const Change& c) { return v * c.outcome; };
  const Map slope = [](double v, const Change& c) { return v * c.outcome / c.predictor; };
  const Map variance = [](double v, const Change& c) { return v * c.outcome * c.outcome; };
  const Map deviance = [](double v, const Change& c) { return v + 2.0 * 331.0 * std::log(c.outcome); };
  const std::string fixed = " Final estimation of fixed effects", tau = "\n Tau\n";
  return {"weighted ML",
          "lmm_wong",
          "wong.mdmt",
          "wong.mdm",
          {8, 17, 17, 17},
          1,
          2,
          "LEVEL1:PIQ=INTRCPT1+DAYS+DURATION+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MALE+RANDOM/\nLEVEL2:DAYS=INTRCPT2/\n"
          "LEVEL2:DURATION=INTRCPT2/\nHOMVAR:N\nMLF:Y\nLEVEL2WEIGHT:WU\n",
          "NUMIT:1000\nSTOPVAL:0.0000000001\n",
          {{fixed, "INTRCPT2, G00", 0, "wml_g00", intercept},
           {fixed, "MALE, G01", 0, "wml_g01", outcome},
           {fixed, "INTRCPT2, G10", 0, "wml_g10", slope},
           {fixed, "INTRCPT2, G20", 0, "wml_g20", outcome},
           {tau, "INTRCPT1,B0", 0, "wml_tau", variance},
           {"", " Sigma_squared =", 0, "wml_sigma2", variance},
           {"", " Deviance                       =", 0, "wml_deviance", deviance}}};
}

// The numbers after `label` on the first line of `block` of the report that holds it.
std::vector<std::string> numbers_of(const std::string& report, const Printed& p) {
  const std::string block = p.block.empty() ? report : section(report, p.block);
  // a Tau's row in its matrix, after the block's heading
  const std::size_t start = p.label.find(",B") != std::string::npos ? block.find("\n Tau\n") : 0;
  return engines::testsupport::numbersAfter(start == std::string::npos ? std::string() : block.substr(start), p.label);
}

void check(const Base& base, const Variant& v) {
  SCOPED_TRACE(base.name + ": " + v.name);
  FixtureDir dir(base.fixture, base.mdm_template, [&](const fs::path& at) {
    const Change& c = v.change;
    std::string l1 = read_file(at / "l1.dat");
    if (c.reversed) l1 = engines::testsupport::reverseWithinGroups(l1, 0);
    if (c.outcome != 1.0 || c.predictor != 1.0 || c.constant != 0.0) {
      std::string format;
      l1 = trv_test::refield(
          l1, base.widths,
          [&](int k, double x) {
            if (k == base.outcome_field) return x * c.outcome + c.constant;
            if (k == base.predictor_field) return x * c.predictor;
            return x;
          },
          format);
      std::string mdmt = read_file(at / base.mdm_template);
      const std::size_t line = mdmt.find("l1format:");
      mdmt.replace(line, mdmt.find('\n', line) - line, "l1format:" + format);
      write_file(at / base.mdm_template, mdmt);
    }
    write_file(at / "l1.dat", l1);
  });
  write_file(dir.path() / "model.trv", base.model + (v.settings.empty() ? base.tight : v.settings) + common);
  const RunResult run = run_engine(dir.path(), {base.mdm, "model.trv"});
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.console;
  if (base.always_solved) {
    EXPECT_EQ(run.status, 0) << run.console;
  }
  if (run.status == 1) {
    // a reason on the console
    EXPECT_TRUE(run.console.find("WARNING") != std::string::npos ||
                run.console.find("not a solution") != std::string::npos ||
                run.console.find("did not") != std::string::npos)
        << run.console;
    return;
  }
  const std::string report = read_file(dir.path() / "model.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  if (!base.says.empty()) {
    EXPECT_NE(report.find(base.says), std::string::npos) << report;
  }
  if (!base.never.empty()) {
    EXPECT_EQ(report.find(base.never), std::string::npos) << report;
  }
  // every printed number is one (an odds ratio that overflows a double in exponent form)
  EXPECT_FALSE(std::regex_search(report, std::regex(R"((^|[ (,])-?(inf|nan)([ ),]|$))", std::regex::icase))) << report;
  for (const Printed& p : base.printed) {
    const std::vector<std::string> numbers = numbers_of(report, p);
    ASSERT_GT(numbers.size(), p.index) << p.label << "\n" << report;
    const double reference = dir.expected(p.key), want = p.map(reference, v.change);
    // the last digit the run in the original units prints (the same format), mapped
    const double digit = engines::testsupport::lastDigitUnit(numbers[p.index]);
    const double mapped = p.map(reference + digit, v.change) - want;
    EXPECT_TRUE(trv_test::printed_as(numbers[p.index], want, mapped))
        << p.key << ": " << numbers[p.index] << " for " << want;
  }
}

TEST(SelfCheck, EveryVariantPrintsTheSolutionOrSaysWhy) {
  const std::vector<Variant> linear = {
      {"tight", "", {}},
      {"default criteria", "NUMIT:200\n", {}},
      {"loose criterion", "NUMIT:200\nSTOPVAL:1\n", {}},
      {"iteration limit", "NUMIT:2,N\n", {}},
      {"outcome times 1000", "", {1000.0, 1.0, 0.0, false}},
      {"outcome times 0.001", "", {0.001, 1.0, 0.0, false}},
      {"predictor times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"predictor times 0.001", "", {1.0, 0.001, 0.0, false}},
      {"constant added", "NUMIT:200\n", {1.0, 1.0, 1000.0, false}},
      {"cases reversed", "NUMIT:200\n", {1.0, 1.0, 0.0, true}},
  };
  const std::vector<Variant> pql = {
      {"tight", "", {}},
      {"default criteria", "MACROIT:100\nMICROIT:20\n", {}},
      {"one micro iteration", "MACROIT:100\nMICROIT:1\n", {}},
      {"loose criteria", "MACROIT:100\nMICROIT:20\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n", {}},
      {"macro limit", "MACROIT:3\nMICROIT:20\n", {}},
      {"cases reversed", "MACROIT:100\nMICROIT:20\n", {1.0, 1.0, 0.0, true}},
  };
  const std::vector<Variant> agq = {
      {"default", "", {}},
      {"loose criteria", "AGQ=7:Y\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n", {}},
      {"iteration limit", "AGQ=7:Y,1\n", {}},
      {"age times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"age times 0.001", "", {1.0, 0.001, 0.0, false}},
      {"cases reversed", "", {1.0, 1.0, 0.0, true}},
  };
  for (const Variant& v : linear) check(linear_base(true), v);
  for (const Variant& v : linear) check(linear_base(false), v);
  // weighted: the criterion and the outcome's units and the records' order (a predictor in other
  // units leaves the robust standard errors not computed, the fixed effects unprinted)
  for (const Variant& v : linear) {
    if (v.change.predictor == 1.0 && v.change.constant == 0.0 && v.settings != "NUMIT:2,N\n" &&
        v.settings != "NUMIT:200\nSTOPVAL:1\n")
      check(weighted_base(), v);
  }
  // a singular Tau named in any units (the pressure times a million too)
  std::vector<Variant> boundary = linear;
  boundary.push_back({"predictor times a million", "", {1.0, 1.0e6, 0.0, false}});
  for (const Variant& v : boundary) check(boundary_base(), v);
  for (const Variant& v : pql) check(pql_base(), v);
  for (const Variant& v : agq) check(agq_base(), v);
  const std::vector<Variant> laplace = {
      {"default", "", {}},
      {"loose criteria", "LAPLACE6:Y,100\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n", {}},
      {"iteration limit", "LAPLACE6:Y,2\n", {}},
      {"age times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"age times 0.001", "", {1.0, 0.001, 0.0, false}},
      {"cases reversed", "", {1.0, 1.0, 0.0, true}},
  };
  for (const Variant& v : laplace) check(laplace_base(), v);
  // The finishing steps settle from wherever the criterion leaves the stage.
  const std::vector<Variant> rats = {
      {"tight", "", {}},
      {"loose macro criterion", "LAPLACE6:Y,1000\nSTOPMACRO:0.01\n", {}},
      {"treatment times 0.001", "", {1.0, 0.001, 0.0, false}},
      {"treatment times 1000", "", {1.0, 1000.0, 0.0, false}},
  };
  for (const Variant& v : rats) check(rats_laplace_base(), v);
  // A predictor in large units (the day of study times a million) is fitted as in days.
  const std::vector<Variant> headache = {
      {"days", "", {}},
      {"day times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"day times a million", "", {1.0, 1.0e6, 0.0, false}},
      {"day times 0.001", "", {1.0, 0.001, 0.0, false}},
  };
  for (const Variant& v : headache) check(headache_base(), v);
  // A variance of 0 at the maximum, reached by every stage whatever the micro settings, the
  // predictor's units and the order of the records.
  const std::vector<Variant> zero = {
      {"tight", "", {}},
      {"one micro iteration", "MACROIT:100\nMICROIT:1\nLAPLACE6:Y,100\nLAPLACE8:Y,100\nEMLAPLACE2:Y,100\nAGQ=5:Y\n", {}},
      {"x times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"x times 0.001", "", {1.0, 0.001, 0.0, false}},
      {"cases reversed", "", {1.0, 1.0, 0.0, true}},
  };
  for (const Variant& v : zero) check(zero_variance_base(false), v);
  const std::vector<Variant> zero_counts = {
      {"tight", "", {}},
      {"default criteria", "MACROIT:100\nMICROIT:20\nEMLAPLACE1:Y,100\nAGQ=5:Y\n", {}},
      {"x times 1000", "", {1.0, 1000.0, 0.0, false}},
      {"cases reversed", "", {1.0, 1.0, 0.0, true}},
  };
  for (const Variant& v : zero_counts) check(zero_variance_base(true), v);
}

}  // namespace
