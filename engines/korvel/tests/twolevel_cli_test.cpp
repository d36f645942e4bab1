// korvel87 on two-level problems: lme4::sleepstudy and lavaan::Demo.twolevel as GVD files
// (testdata/twolevel).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";

// a GVD file of the numbers in testdata/twolevel/name, one case a line; the values of column
// scaled (0-based) times factor
void writeGvd(const std::string& path, const std::string& name, std::vector<std::string> names,
              int scaled = -1, double factor = 1.0) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/" + name);
  engines::GvdFile f;
  for (std::string& n : names) {
    engines::GvdVariable v;
    v.name = std::move(n);
    f.vars.push_back(std::move(v));
  }
  for (double x; in >> x;)
    f.data.push_back(static_cast<int>(f.data.size() % f.vars.size()) == scaled ? x * factor : x);
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

void writeSleepStudy(const std::string& path) {
  writeGvd(path, "sleepstudy.txt", {"Subject", "Days", "Reaction"});
}

// A two-group problem: the between group (with the two-level keywords), then the within group;
// model is the MO line of both groups and extra the lines that follow it.
std::string twoGroups(const std::string& title, const std::string& da, const std::string& keys,
                      const std::string& se, const std::string& model, const std::string& extra) {
  std::string text;
  for (int g = 1; g <= 2; ++g) {
    text += title + (g == 1 ? " between" : " within") + "\n";
    text += da + (g == 1 ? " NG=2" : "") + " MA=CM\n";
    text += "RA FI=data.gvd\n";
    if (g == 1) text += keys;
    text += se.empty() ? "" : "SE\n" + se + " /\n";
    text += model + "\n" + extra;
    text += g == 1 ? "OU\n" : "OU ME=ML\n";
  }
  return text;
}

const char* const kScratch[] = {"for87.tmp",  "for109.tmp", "for114.tmp", "for115.tmp",
                                "for116.tmp", "mvr.tmp",    "ids.tmp",    "wrk.tmp",
                                "Estimated.msf"};

// the row of name in the fixed-part table whose title holds title: estimate, standard error,
// z and P
std::vector<double> fixedRow(const std::string& report, const std::string& title,
                             const std::string& name) {
  const size_t t = report.find(title);
  if (t == std::string::npos) return {};
  const size_t r = report.find("\n  " + name, t);
  if (r == std::string::npos) return {};
  std::istringstream is(report.substr(r + 3 + name.size(), 80));
  std::vector<double> v(4);
  for (double& x : v) is >> x;
  return v;
}

// The structural two-level fit through the whole program: the deviances, the chi-square and
// its degrees of freedom, the fixed-part tables and the data summary (references: lme4 and
// lavaan, testdata/twolevel/reference.R).
TEST(TwoLevelCli, StructuralFitsMatchReferences) {
  const std::string oneFactor = "MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR";
  const std::string firstLoading = "FI LX(1,1)\nVA 1 LX(1,1)\n";
  const std::string unrestricted = "fixed part of the unresticted model";
  const std::string structural = "fixed part of the structural";
  // the end of the between group's MO line
  const size_t firstMo = twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4",
                                   oneFactor, firstLoading).find(oneFactor) + oneFactor.size();
  // a row of a fixed-part table: estimate and standard error
  struct Row {
    std::string title, name;
    double est, se;
  };
  struct Case {
    std::string name, data;
    std::vector<std::string> vars;
    std::string text;
    double fitted, chisq;
    int df;
    std::vector<std::string> summary;
    std::vector<Row> rows;
    int scaled = -1;  // a column in other units: its values times factor
    double factor = 1.0;
    double saturated = std::nan("");
  } cases[] = {
      {"sleepstudy", "sleepstudy.txt", {"Subject", "Days", "Reaction"},
       twoGroups("Sleep", "DA NI=3 NO=180", "$CLUSTER Subject\n$PREDICT Days\n", "Reaction",
                 "MO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR", ""),
       1794.079, 0.0, 0,
       {" Total number of between Subject  units :       18",
        " Total number of within  Subject  units :      180",
        " Total number of level-1 observations   :      180"},
       // lmer(Reaction ~ Days + (1 | Subject), REML = FALSE)
       {{unrestricted, "Reaction", 251.4051, 9.5062},
        {unrestricted, "Days", 10.4673, 0.8017},
        {structural, "Reaction", 251.4051, 9.5062},
        {structural, "Days", 10.4673, 0.8017}}},
      {"Demo.twolevel", "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"},
       twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4", oneFactor,
                 firstLoading),
       std::nan(""), 1.274, 4,
       {" Total number of between cluster  units :      200",
        " Total number of within  cluster  units :     2500",
        " Total number of level-1 observations   :    10000"},
       {}},
      // free intercepts TX in the between group: the same fit, the model's means are lavaan's
      // level-2 intercepts
      {"means", "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"},
       twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4", oneFactor,
                 firstLoading)
           .insert(firstMo, " TX=FR"),
       std::nan(""), 1.274, 4, {},
       {{structural, "y1", 0.020012, 0.075547},
        {structural, "y2", -0.019299, 0.060642},
        {structural, "y3", -0.044562, 0.054528},
        {structural, "y4", 0.022454, 0.080050}}},
      // w1 does not vary within clusters: its five within elements leave the degrees of freedom
      {"w1", "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"},
       twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4 w1",
                 "MO NX=5 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR", firstLoading),
       std::nan(""), std::nan(""), 30 - 20 - 5, {}, {}},
      // the cases of a cluster need not be adjacent: the shuffled sleepstudy has the 18
      // subjects of lme4 (testdata/twolevel/units.R)
      {"shuffled", "sleepstudy_shuffled.txt", {"Subject", "Days", "Reaction"},
       twoGroups("Sleep", "DA NI=3 NO=180", "$CLUSTER Subject\n$PREDICT Days\n", "Reaction",
                 "MO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR", ""),
       1794.079, 0.0, 0,
       {" Total number of between Subject  units :       18",
        " Total number of within  Subject  units :      180"},
       {{unrestricted, "Reaction", 251.4051, 9.5062},
        {unrestricted, "Days", 10.4673, 0.8017},
        {structural, "Days", 10.4673, 0.8017}}},
      // y1 in other units: -2 ln L moves by 2N ln k, the chi-square stays (lavaan's fit in the
      // original units, units.R)
      {"y1 times 1000", "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"},
       twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4", oneFactor,
                 firstLoading),
       std::nan(""), 1.274, 4, {}, {}, 1, 1000.0, 67434.693},
      {"y1 times 0.001", "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"},
       twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4", oneFactor,
                 firstLoading),
       std::nan(""), 1.274, 4, {}, {}, 1, 0.001, -1642.860},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGvd(dir.file("data.gvd"), c.data, c.vars, c.scaled, c.factor);
    writeFile(dir.file("run.spl"), c.text);
    // without NWIN: the ready file of the calling application is written
    const int status =
        drivertest::runProgram({kProgram, dir.file("run.spl"), dir.file("run.out")}, dir.path());
    const std::string rep = readFile(dir.file("run.out"));
    EXPECT_EQ(status, 0) << c.name;
    // after its first line: the GVD file of each group, then the two-level keywords
    const std::string ready = readFile(dir.file("KORREADY.FIL"));
    const std::string keys = c.data.starts_with("sleepstudy") ? "$CLUSTER Subject\n$PREDICT Days\n"
                                                    : "$CLUSTER cluster\n$PREDICT\n";
    EXPECT_NE(ready.find("\n 2\ndata.gvd\ndata.gvd\n 2\n" + keys), std::string::npos) << ready;
    EXPECT_EQ(ready.substr(0, 4), " 0 0") << ready;
    EXPECT_NE(rep.find("Global Goodness of Fit Statistics, Multilevel SEM"), std::string::npos) << c.name;
    EXPECT_EQ(rep.find("W_A_R_N_I_N_G: The two-level"), std::string::npos) << c.name;
    if (!std::isnan(c.saturated)) {
      EXPECT_NEAR(drivertest::numberAfter(rep, "-2ln(L) for the saturated model ="), c.saturated, 1e-3) << c.name;
    }
    if (!std::isnan(c.fitted)) {
      EXPECT_NEAR(drivertest::numberAfter(rep, "-2ln(L) for the fitted model    ="), c.fitted, 1e-3) << c.name;
    }
    // the chi-square from the two deviances, which carry more decimals
    const double chisq = drivertest::numberAfter(rep, "-2ln(L) for the fitted model    =") -
                         drivertest::numberAfter(rep, "-2ln(L) for the saturated model =");
    if (!std::isnan(c.chisq)) {
      EXPECT_NEAR(chisq, c.chisq, c.df == 0 ? 0.01 : 0.005) << c.name;
    }
    EXPECT_EQ(drivertest::numberAfter(rep, "Degrees of Freedom ="), c.df) << c.name;
    for (const std::string& l : c.summary) EXPECT_NE(rep.find("\n" + l + "\n"), std::string::npos) << l;
    for (const char* f : kScratch) EXPECT_FALSE(fs::exists(dir.file(f))) << c.name << " " << f;
    // the references' estimates and standard errors, z = est/SE and P = 2(1 - Phi(|z|))
    for (const Row& r : c.rows) {
      const std::vector<double> v = fixedRow(rep, r.title, r.name);
      ASSERT_EQ(v.size(), 4u) << c.name << " " << r.title << " " << r.name;
      EXPECT_NEAR(v[0], r.est, 1e-3) << c.name << " " << r.name;
      EXPECT_NEAR(v[1], r.se, 1e-3) << c.name << " " << r.name;
      EXPECT_NEAR(v[2], r.est / r.se, 1e-2) << c.name << " " << r.name;
      EXPECT_NEAR(v[3], std::erfc(std::fabs(v[2]) / std::sqrt(2.0)), 1e-4) << c.name;
    }
  }
}

// The criterion says when the two-level iterations test their point, not what is printed: the
// settled fits at EP=1E-10, the default and EP=0.01 print the same report to six decimals.
TEST(TwoLevelCli, CriterionDoesNotChangeThePrintedDigits) {
  const std::string oneFactor = "MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR";
  // the report without the lines that name the run's own settings, time or iteration count
  const auto printed = [](const std::string& report) {
    std::istringstream in(report);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.find("TIME:") == std::string::npos && line.find("Seconds") == std::string::npos &&
          line.find("OU ") == std::string::npos && line.find("Iterations =") == std::string::npos &&
          line.find("DATE:") == std::string::npos && line.find("read from file") == std::string::npos)
        out += line + "\n";
    return out;
  };
  std::vector<std::string> reports;
  for (const std::string ep : {"", " EP=1E-10", " EP=0.01"}) {
    TempDir dir;
    writeGvd(dir.file("data.gvd"), "demo_twolevel.txt", {"cluster", "y1", "y2", "y3", "y4", "w1"});
    std::string text = twoGroups("Demo", "DA NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4", oneFactor,
                                 "FI LX(1,1)\nVA 1 LX(1,1)\n");
    for (size_t at = 0; (at = text.find("OU", at)) != std::string::npos; at += 2)
      text.insert(text.find('\n', at), " ND=6" + ep);
    writeFile(dir.file("run.spl"), text);
    const int status = drivertest::runProgram(
        {kProgram, dir.file("run.spl"), dir.file("run.out"), "-NWIN"}, dir.path());
    EXPECT_EQ(status, 0) << ep;
    reports.push_back(printed(readFile(dir.file("run.out"))));
  }
  EXPECT_EQ(reports[1], reports[0]);
  EXPECT_EQ(reports[2], reports[0]);
}

// Each problem ends with a framed message, exit status 1, and no two-level scratch file.
TEST(TwoLevelCli, StopsLeaveNoScratchFiles) {
  const std::string model = "MO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {twoGroups("Sleep", "DA NI=3 NO=180", "$CLUSTER Nobody\n$PREDICT Days\n", "Reaction", model, ""),
       "CLUSTER NAME not in list of observed variables"},
      {twoGroups("Sleep", "DA NI=3 NO=180", "$CLUSTER Subject\n$PREDICT Days\n", "", model, ""),
       "KORVEL syntax must contain the SE "},
      // the first pass stops after the unrestricted fit has written its tables
      {"Group 1: Sleep between\nObserved Variables: Subject Days Reaction\n"
       "Raw Data from File data.gvd\n$CLUSTER Subject\nLatent Variables: B\n"
       "Relationships: Reaction = 1*B\nSet the error variance of Reaction to 0\n"
       "Group 2: Sleep within\nRaw Data from File data.gvd\nRelationships: Days = 1*B\n"
       "Set the error variance of Days to 0\nEnd of Problem\n",
       "Group 2: Sleep within"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSleepStudy(dir.file("data.gvd"));
    writeFile(dir.file("run.spl"), c.text);
    const int status = drivertest::runProgram(
        {kProgram, dir.file("run.spl"), dir.file("run.out"), "-NWIN"}, dir.path());
    EXPECT_EQ(status, 1) << c.message;
    EXPECT_NE(readFile(dir.file("run.out")).find(c.message), std::string::npos) << c.message;
    for (const char* f : kScratch) EXPECT_FALSE(fs::exists(dir.file(f))) << c.message << " " << f;
  }
}

// A group's title is text: a variable's name in it does not count among the responses, and the
// run is the run of the same title without it.
TEST(TwoLevelCli, ANameInAGroupsTitleIsNoResponse) {
  std::vector<std::string> fits;
  for (const char* title : {"Sleep within Days", "Sleep within"}) {
    TempDir dir;
    writeSleepStudy(dir.file("data.gvd"));
    writeFile(dir.file("run.spl"),
              "Group 1: Sleep between\nObserved Variables: Subject Days Reaction\n"
              "Raw Data from File data.gvd\n$CLUSTER Subject\nLatent Variables: B\n"
              "Relationships: Reaction = 1*B\nSet the error variance of Reaction to 0\n"
              "Group 2: " + std::string(title) + "\nRaw Data from File data.gvd\nRelationships: Reaction = 1*B\n"
              "Set the error variance of Reaction to 0\nEnd of Problem\n");
    ASSERT_EQ(drivertest::runProgram({kProgram, dir.file("run.spl"), dir.file("run.out"), "-NWIN"}, dir.path()), 0)
        << title;
    std::string fit;
    for (const std::string& l : drivertest::lines(readFile(dir.file("run.out"))))
      if (l.find("Chi-Square") != std::string::npos || l.find("ln(L)") != std::string::npos) fit += l + "\n";
    EXPECT_FALSE(fit.empty());
    fits.push_back(fit);
  }
  EXPECT_EQ(fits[0], fits[1]);
}

}  // namespace
}  // namespace korvel
