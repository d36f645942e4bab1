// korvel87 checked as a user varies a run: a few base fits per estimator (ML, with a mean
// structure and in four groups too, GLS, WLS and DWLS with an asymptotic matrix, WLS of two
// groups whose later one frees its factor variance, ML of two groups whose later one reads on in
// the file of the first, ULS of a
// plain-language model, also with a variable in thousands, and of the three-factor model,
// full-information ML of incomplete data, also of a regression of observed variables; the
// first of these and the mean structure at ND=9, a parameter
// whose minimum lies on the bound of its interval, and the factor analysis of the FA line),
// each at a tight criterion and at the loosest, at every iteration limit up to the one that
// first ends normally, from start values far from the solution, with one variable in other units
// (times 1000 and times 0.001), the cases in reverse order and a constant added. Every run ends
// with status 0 and prints the reference to its last digit (mapped through the change of units),
// or ends with status 1 and says why. The references are independent of the program (lavaan,
// or the exact optimum of python scripts), kept beside the fixture in testdata/self_check.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver_test_util.h"

namespace {

namespace ts = engines::testsupport;
using korvel::drivertest::TempDir;

// A printed number and its reference.
struct Probe {
  std::string key;      // of the expected file
  const char* section;  // the report is read from the first line holding this on ("": whole)
  const char* pattern;  // the line (a regular expression; its numbers after the match)
  int below;            // the line so many lines below the matched one (2: a t-value)
  int index;            // which number of that line
  int power;            // the value carries the factor of the rescaled variable to this power
};

// A base fit.
struct Base {
  const char* name;
  const char* command;   // command file of testdata/self_check
  const char* data;      // raw data file ("": moments)
  const char* expected;  // references
  bool plain;            // plain language (options on an "Options:" line)
  int column;            // 0-based column of the variable the units variants change (-1: none)
  const char* farStart;  // a line of far start values before the OU line ("": none)
  const char* units;     // a command-file word to replace for a variant in other units ("": none)
  const char* unitsTo;   // (the same fit with its references mapped by unitsFactor)
  double unitsFactor;
  std::vector<Probe> probes;
  bool reverse = true;  // the cases of the data file may be reversed (one group)
  // column `rescaled` of the data times `rescale` in every run: a fit in other units with
  // references of its own (ULS depends on the units of the data)
  int rescaled = -1;
  double rescale = 1.0;
};

Probe chi(const std::string& key, const char* pattern, int index = 0) { return {key, "", pattern, 0, index, 0}; }

// The numbers of the line `below` lines under the first line of `text` matching `pattern`
// after `section`.
std::vector<std::string> numbersOf(const std::string& report, const Probe& p) {
  std::string text = report;
  if (*p.section) {
    const size_t at = text.find(p.section);
    if (at == std::string::npos) return {};
    text = text.substr(at);
  }
  const std::vector<std::string> lines = ts::textLines(text);
  const std::regex re(p.pattern);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!std::regex_search(lines[i], re)) continue;
    if (p.below == 0) return ts::numbersAfter(lines[i], p.pattern);
    if (i + static_cast<size_t>(p.below) >= lines.size()) return {};
    return ts::numbersAfter(lines[i + static_cast<size_t>(p.below)], "^");
  }
  return {};
}

struct Outcome {
  int status = -1;
  std::string report, console;
};

// The base's command with `option` added (an OU keyword or an "Options:" sentence word) and
// `before` inserted before its OU line; in dir with the data as given.
Outcome run(const TempDir& dir, const Base& b, const std::string& option, const std::string& before = "",
        const std::pair<std::string, std::string>& replace = {}) {
  std::string cmd = ts::readText(dir.file(b.command));
  if (!replace.first.empty())
    for (size_t at = cmd.find(replace.first); at != std::string::npos; at = cmd.find(replace.first, at + 1))
      cmd.replace(at, replace.first.size(), replace.second);
  if (b.plain) {
    if (!option.empty()) cmd.replace(cmd.find("End of Problem"), 0, "Options: " + option + "\n");
  } else {
    // (the option on the OU line of every group)
    if (!option.empty())
      for (size_t ou = cmd.find("\nOU "); ou != std::string::npos; ou = cmd.find("\nOU ", ou + 1)) {
        const size_t end = cmd.find('\n', ou + 1);
        cmd.insert(end == std::string::npos ? cmd.size() : end, " " + option);
      }
    if (!before.empty()) cmd.insert(cmd.find("\nOU ") + 1, before + "\n");
  }
  ts::writeText(dir.file("run.cmd"), cmd);
  Outcome r;
  r.status = korvel::drivertest::runKorvel(dir, {"run.cmd", "run.out", "-NWIN"}, {"/dev/null", "con.txt", ""});
  r.report = ts::readText(dir.file("run.out"));
  r.console = ts::readText(dir.file("con.txt"));
  return r;
}

// A run ends with status 0 and every probe prints its reference (times factor^power), or with
// status 1 and a reason. Returns whether it ended with status 0.
bool expectSame(const Outcome& r, const Base& b, const std::map<std::string, double>& ref, double factor,
                const std::string& variant) {
  SCOPED_TRACE(std::string(b.name) + " " + variant);
  if (r.status != 0) {
    EXPECT_EQ(r.status, 1) << r.console;
    const bool reason = r.report.find("W_A_R_N_I_N_G") != std::string::npos ||
                        r.console.find("not converged") != std::string::npos ||
                        r.console.find("did not") != std::string::npos;
    EXPECT_TRUE(reason) << r.console;
    return false;
  }
  for (const Probe& p : b.probes) {
    const std::vector<std::string> numbers = numbersOf(r.report, p);
    if (!(p.index < static_cast<int>(numbers.size()))) {
      ADD_FAILURE() << p.key << " is not printed";
      continue;
    }
    const double expected = ref.at(p.key) * std::pow(factor, p.power);
    EXPECT_TRUE(ts::printedIs(numbers[static_cast<size_t>(p.index)], expected))
        << p.key << ": printed " << numbers[static_cast<size_t>(p.index)] << " for " << ts::number17(expected);
  }
  return true;
}

Probe lx(const std::string& key, const char* row, int below, int power) {
  return {key, "KORVEL Estimates", row, below, 0, power};
}

// The MIMIC model under ULS with X1 (column 3) times `rescale`, against the references prefixed k.
Base mimic(const char* name, const std::string& k, double rescale) {
  Base b{name, "mimic.spl", "mimic.dat", "mimic_expected.txt", true, -1, "", "", "", 1.0,
         {{k + "gamma1", "Structural Equations", R"(Eta = )", 0, 0, 0},
          {k + "gamma2", "Structural Equations", R"(Eta = )", 0, 2, 0},
          {k + "psi", "Structural Equations", R"(Eta = )", 0, 4, 0},
          {k + "gamma1_se", "Structural Equations", R"(Eta = )", 1, 0, 0},
          {k + "gamma2_se", "Structural Equations", R"(Eta = )", 1, 1, 0},
          {k + "psi_se", "Structural Equations", R"(Eta = )", 1, 2, 0},
          {k + "gamma1_t", "Structural Equations", R"(Eta = )", 2, 0, 0},
          {k + "gamma2_t", "Structural Equations", R"(Eta = )", 2, 1, 0},
          {k + "psi_t", "Structural Equations", R"(Eta = )", 2, 2, 0},
          {k + "lambda2", "Measurement Equations", R"(Y2 = )", 0, 0, 0},
          {k + "lambda3_t", "Measurement Equations", R"(Y3 = )", 2, 0, 0},
          {k + "theta3_t", "Measurement Equations", R"(Y3 = )", 2, 1, 0}}};
  b.rescaled = rescale != 1.0 ? 3 : -1;
  b.rescale = rescale;
  return b;
}

std::vector<Base> bases() {
  const auto hs1939 = [](const char* name, const char* command, const std::string& m) {
    return Base{name, command, "hs1939.dat", "hs1939_expected.txt", false, 1,
                "ST 3 LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3)", "", "", 1.0,
                {chi(m + "_chisq", "Minimum Fit Function Chi-Square ="),
                 chi(m + "_chiind", "Chi-Square for Independence Model with", 1),
                 chi(m + "_cfi", R"(Comparative Fit Index \(CFI\) =)"),
                 lx(m + "_lx_X2", R"(^\s+X2 )", 0, 1), lx(m + "_t_X2", R"(^\s+X2 )", 2, 0),
                 lx(m + "_lx_X3", R"(^\s+X3 )", 0, 0), lx(m + "_t_X3", R"(^\s+X3 )", 2, 0),
                 lx(m + "_lx_X9", R"(^\s+X9 )", 0, 0), lx(m + "_t_X9", R"(^\s+X9 )", 2, 0)}};
  };
  std::vector<Base> out;
  out.push_back(hs1939("hs1939 ML", "hs1939_ml.ks8", "ml"));
  out.push_back(hs1939("hs1939 GLS", "hs1939_gls.ks8", "gls"));
  // WLS of a moment matrix and its asymptotic matrix: the units variant is the pair of files of
  // income times 1000 and students times 10^4 (the probes do not carry their units)
  out.push_back(Base{"WLS", "wls.ks8", "", "wls_expected.txt", false, -1, "", "wls1", "wls2", 1.0,
                     {chi("wls_chisq", "Minimum Fit Function Chi-Square ="),
                      chi("wls_chiind", "Chi-Square for Independence Model with", 1),
                      {"wls_be", "KORVEL Estimates", R"(^\s+testscr )", 0, 0, 0}}});
  out.push_back(Base{"DWLS", "dw.ks8", "", "wls_expected.txt", false, -1, "", "wls1", "wls2", 1.0,
                     {chi("dwls_fmin2", "Minimum Fit Function Value ="),
                      {"dwls_be", "KORVEL Estimates", R"(^\s+testscr )", 0, 0, 0}}});
  // ULS depends on the units of the data: no units variants, but the fit with X1 in other
  // units throughout, against its own references
  out.push_back(mimic("ULS MIMIC", "", 1.0));
  // (its standard errors were once the sandwich E B E, which cancels to two digits here)
  out.push_back(mimic("ULS MIMIC, X1 times 1000", "x1000_", 1000.0));
  // the three-factor model under ULS, and with X1 times 1000 throughout (its variance a million
  // times the others': the information D'D is then singular to the arithmetic in correlation
  // form, and the test judges the steps by the standard errors the report prints)
  const auto threeFactors = [](const char* name, const std::string& k, double rescale) {
    Base b{name, "hs1939_uls.ks8", "hs1939.dat", "hs1939_uls_expected.txt", false, -1,
           "ST 3 LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3)", "", "", 1.0,
           {chi(k + "fmin", "Minimum Fit Function Value ="), lx(k + "lx21", R"(^\s+X2 )", 0, 0),
            lx(k + "lx21_se", R"(^\s+X2 )", 1, 0), lx(k + "lx21_t", R"(^\s+X2 )", 2, 0),
            lx(k + "lx31_t", R"(^\s+X3 )", 2, 0), lx(k + "lx52", R"(^\s+X5 )", 0, 0),
            lx(k + "lx52_se", R"(^\s+X5 )", 1, 0), lx(k + "lx52_t", R"(^\s+X5 )", 2, 0),
            lx(k + "lx93", R"(^\s+X9 )", 0, 0), lx(k + "lx93_t", R"(^\s+X9 )", 2, 0),
            lx(k + "ph11", R"(^\s+Visual(?=\s+\d))", 0, 0), lx(k + "ph11_se", R"(^\s+Visual(?=\s+\d))", 1, 0),
            lx(k + "ph11_t", R"(^\s+Visual(?=\s+\d))", 2, 0)}};
    b.rescaled = rescale != 1.0 ? 0 : -1;
    b.rescale = rescale;
    return b;
  };
  out.push_back(threeFactors("hs1939 ULS", "", 1.0));
  out.push_back(threeFactors("hs1939 ULS, X1 times 1000", "x1000_", 1000.0));
  // (printed with nine decimals: the finishing steps go on to them)
  out.push_back(Base{"FIML at ND=9", "hs6.ks8", "hs6.dat", "fa_fiml_ir_expected.txt", false, 1,
                     "ST 3 LX(2,1) LX(3,1) LX(5,2) LX(6,2)", "", "", 1.0,
                     {chi("fiml9_chisq", "Full Information ML Chi-Square"),
                      lx("fiml9_lx_X2", R"(^\s+X2 )", 0, 1), lx("fiml9_lx_X3", R"(^\s+X3 )", 0, 0),
                      lx("fiml9_lx_X5", R"(^\s+X5 )", 0, 0)}});
  // full-information ML of a regression of observed variables whose x-variables have missing
  // values: their covariances are estimated with the model (the units variants change meal
  // calories, whose effect and its standard error carry the factor inversely)
  out.push_back(Base{"FIML of observed variables", "lung_fiml.ks8", "lung.dat", "lung_expected.txt", false, 4, "",
                     "", "", 1.0,
                     {chi("fobs_chisq", "Full Information ML Chi-Square"),
                      {"fobs_ga11", "KORVEL Estimates", R"(^\s+phkarno )", 0, 0, 0},
                      {"fobs_ga11_se", "KORVEL Estimates", R"(^\s+phkarno )", 1, 0, 0},
                      {"fobs_ga13_se", "KORVEL Estimates", R"(^\s+phkarno )", 1, 2, -1},
                      {"fobs_ga13_t", "KORVEL Estimates", R"(^\s+phkarno )", 2, 2, 0},
                      {"fobs_ga22_t", "KORVEL Estimates", R"(^\s+patkarno )", 2, 1, 0}}});
  // the FA line: its fit of the correlation matrix does not depend on the units or the order
  // of the cases
  out.push_back(Base{"FA line", "fa.ks8", "hs1939.dat", "fa_fiml_ir_expected.txt", false, 1, "", "", "", 1.0,
                     {chi("fa_chisq", "Minimum Fit Function Chi-Square with 12 Degrees of Freedom ="),
                      {"fa_u_X1", "Unrotated Factor Loadings", R"(^\s+X1 )", 0, 3, 0},
                      {"fa_u_X5", "Unrotated Factor Loadings", R"(^\s+X5 )", 0, 3, 0},
                      {"fa_u_X9", "Unrotated Factor Loadings", R"(^\s+X9 )", 0, 3, 0}}});
  // Roosevelt's error variance kept above 0.05, where its minimum lies: on the bound, tested and
  // settled there; the units variant has Lewis times 1000
  out.push_back(Base{"IR on its bound", "ir.ks8", "", "fa_fiml_ir_expected.txt", false, -1, "", "hp.cm",
                     "hp_units.cm", 1000.0,
                     {chi("ir_chisq", "Minimum Fit Function Chi-Square ="),
                      // (the first row of six columns of the estimates is THETA-DELTA's)
                      {"ir_td_lewis", "KORVEL Estimates", R"(^\s+(-+\s+){5}-+$)", 1, 0, 2},
                      {"ir_t_lewis", "KORVEL Estimates", R"(^\s+(-+\s+){5}-+$)", 3, 0, 0}}});
  // a mean structure (the three-factor model as a structural model with free intercepts and
  // latent means, of the moment matrix and means of hs1939): its covariance part is the ML fit
  // of that matrix; printed with nine decimals
  out.push_back(Base{"ML with means", "struct_means.ks8", "", "hs1939_expected.txt", false, -1, "", "", "", 1.0,
                     {chi("means_chisq", "Minimum Fit Function Chi-Square ="),
                      chi("means_chiind", "Chi-Square for Independence Model with", 1),
                      lx("means_lx_X5", R"(^\s+X5 )", 0, 0), lx("means_t_X5", R"(^\s+X5 )", 2, 0),
                      lx("means_lx_X2", R"(^\s+X2 )", 0, 0), lx("means_t_X2", R"(^\s+X2 )", 2, 0)}});
  // two groups of polychoric matrices under WLS, the later group's factor variance free with
  // group 1's loadings (the exact minimum of testdata/later_groups/reference.py)
  out.push_back(Base{"WLS, a later group", "later.ks8", "", "../later_groups/expected.txt", false, -1, "", "", "", 1.0,
                     {chi("wls_free_fit", "Minimum Fit Function Chi-Square ="),
                      {"wls_free_lx1", "KORVEL Estimates", R"(^\s+thick(?=\s+\d))", 0, 0, 0},
                      {"wls_free_ph2", "Group Goodness of Fit Statistics", R"(^\s+PHI$)", 4, 0, 0}}});
  // four groups, each with its own parameters, one after another in the data file
  Base groups{"ML in four groups", "groups.ks8", "groups.dat", "groups_expected.txt", false, 1, "", "", "", 1.0,
              {chi("groups_chisq", "Minimum Fit Function Chi-Square ="),
               chi("groups_group_chisq", "Contribution to Chi-Square =")}};
  groups.reverse = false;
  out.push_back(groups);
  // two groups read from one file, five cases a line: group 2 reads on after group 1's NO=156
  // cases, which end inside a line; loadings equal (the exact minimum of readon_reference.py);
  // the units variant has x1 in thousands
  out.push_back(Base{"ML, a later group that reads on", "readon.ks8", "", "readon_expected.txt", false, -1,
                     "ST 3 LX(2,1) LX(4,2)", "schools.dat", "schools_k.dat", 1000.0,
                     {chi("readon_chisq", "Minimum Fit Function Chi-Square ="),
                      lx("readon_lx2", R"(^\s+x2 )", 0, -1),
                      {"readon_ph11", "Group Goodness of Fit Statistics", R"(^\s+F1(?=\s+-?\d))", 0, 0, 2}}});
  return out;
}

TEST(SelfCheck, EveryVariantOfARunPrintsTheSolutionOrSaysWhyNot) {
  const std::string folder = std::string(SUITE_TEST_DIR) + "/tests/testdata/self_check/";
  for (const Base& b : bases()) {
    const auto ref = korvel::drivertest::namedValues(folder + b.expected);
    TempDir dir;
    korvel::drivertest::copyKorvelFixture(dir, "self_check");
    if (b.rescaled >= 0) ts::writeText(dir.file(b.data), ts::scaleColumn(ts::readText(dir.file(b.data)), b.rescaled, b.rescale));
    const std::string data = *b.data ? ts::readText(dir.file(b.data)) : std::string();
    // (the missing-value code -9 of the incomplete data stays as it is)
    const auto scaled = [&](double factor) {
      return ts::mapColumn(data, b.column, [factor](double v) { return v == -9.0 ? v : v * factor; });
    };

    // tight, and the loosest criterion (any EP above 0 is allowed)
    {
      const Outcome tight = run(dir, b, "EP=1E-12");
      EXPECT_EQ(tight.status, 0) << b.name << "\n" << tight.console;
      expectSame(tight, b, ref, 1.0, "EP=1E-12");
      expectSame(run(dir, b, ""), b, ref, 1.0, "default criterion");
      expectSame(run(dir, b, "EP=1"), b, ref, 1.0, "EP=1");
    }
    // every iteration limit up to the first that ends normally
    {
      bool normal = false;
      for (int it = 1; it <= 60 && !normal; ++it)
        normal = expectSame(run(dir, b, "IT=" + std::to_string(it)), b, ref, 1.0, "IT=" + std::to_string(it));
      EXPECT_TRUE(normal) << b.name;
    }
    if (*b.farStart) expectSame(run(dir, b, "NS", b.farStart), b, ref, 1.0, "far start values");
    if (*b.units) {
      const Outcome r = run(dir, b, "", "", {b.units, b.unitsTo});
      EXPECT_EQ(r.status, 0) << b.name << " in other units\n" << r.console;
      expectSame(r, b, ref, b.unitsFactor, "in other units");
    }
    if (!*b.data) continue;
    const auto withData = [&](const std::string& text, double factor, const std::string& variant, bool normal) {
      ts::writeText(dir.file(b.data), text);
      const Outcome r = run(dir, b, "");
      if (normal) {
        EXPECT_EQ(r.status, 0) << b.name << " " << variant << "\n" << r.console;
      }
      expectSame(r, b, ref, factor, variant);
      ts::writeText(dir.file(b.data), data);
    };
    if (b.column >= 0) {
      // the hs1939 GLS independence model in other units was once (N-1)p/2
      withData(scaled(1000.0), 1000.0, "a variable times 1000", true);
      withData(scaled(0.001), 0.001, "a variable times 0.001", true);
    }
    if (b.reverse) withData(ts::reverseWithinGroups(data), 1.0, "cases reversed", true);
    const int shifted = b.column >= 0 ? b.column : 0;
    withData(ts::mapColumn(data, shifted, [](double v) { return v == -9.0 ? v : v + 100.0; }), 1.0,
             "a constant added", true);
  }
}

}  // namespace

namespace {

// An independence model without a solution (under ULS a variable of no variance: its value
// divides by the variances) is said, gives none of the values that compare with it, and the
// run fails; the model's own fit is still printed.
TEST(SelfCheck, AnIndependenceModelWithoutASolutionIsNotReportedAsComputed) {
  TempDir dir;
  korvel::drivertest::copyKorvelFixture(dir, "self_check");
  const std::string data = ts::readText(dir.file("hs1939.dat"));
  ts::writeText(dir.file("hs1939.dat"), ts::mapColumn(data, 8, [](double) { return 5.0; }));
  std::string cmd = ts::readText(dir.file("hs1939_ml.ks8"));
  cmd.replace(cmd.find("ME=ML"), 5, "ME=ULS");
  ts::writeText(dir.file("uls.ks8"), cmd);
  const int status = korvel::drivertest::runKorvel(dir, {"uls.ks8", "uls.out", "-NWIN"}, {"/dev/null", "con.txt", ""});
  const std::string report = ts::readText(dir.file("uls.out"));
  EXPECT_EQ(status, 1);
  EXPECT_NE(report.find(" W_A_R_N_I_N_G: The independence model has no solution:\n"
                        "                the variance of variable 9 is not positive"),
            std::string::npos)
      << report;
  EXPECT_NE(ts::readText(dir.file("con.txt")).find("The independence model has no solution"), std::string::npos);
  EXPECT_NE(report.find("Root Mean Square Error of Approximation"), std::string::npos);
  for (const char* absent : {"Independence Model", "Independence AIC", "Independence CAIC", "(NFI)", "(NNFI)", "(PNFI)",
                             "(CFI)", "(IFI)", "(RFI)"})
    EXPECT_EQ(report.find(absent), std::string::npos) << absent;
}

}  // namespace

namespace {

// ULS of the MIMIC model with X1 times 0.001: the fit function is so flat along the direction
// that trades the variance of X1 against its effect that the rounding of its sums moves the
// minimum by about 1e-3 of a standard error (the exact minimum in uls_reference.py is reached
// only in 60-digit arithmetic). The run ends with status 1 and says so; it prints no estimates
// as a solution.
TEST(SelfCheck, AnUlsMinimumThatTheRoundingMovesIsNotReportedAsTheSolution) {
  const std::string folder = std::string(SUITE_TEST_DIR) + "/tests/testdata/self_check/";
  const Base b = mimic("ULS MIMIC, X1 times 0.001", "x0001_", 0.001);
  const auto ref = korvel::drivertest::namedValues(folder + b.expected);
  TempDir dir;
  korvel::drivertest::copyKorvelFixture(dir, "self_check");
  ts::writeText(dir.file(b.data), ts::scaleColumn(ts::readText(dir.file(b.data)), b.rescaled, b.rescale));
  const Outcome r = run(dir, b, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.report.find(" W_A_R_N_I_N_G: The final point is not a solution (not estimable):\n"
                          "                the rounding of the fit function moves its minimum by"),
            std::string::npos)
      << r.report;
  EXPECT_EQ(r.report.find("Number of Iterations"), std::string::npos);
  // no criterion or limit makes it print a point that is not the minimum
  for (const std::string option : {"EP=1", "EP=1E-3", "EP=1E-12", "IT=10", "IT=30"})
    expectSame(run(dir, b, option), b, ref, 1.0, option);
}

}  // namespace
