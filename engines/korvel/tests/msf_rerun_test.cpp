// korvel87 run on the MSF file an earlier run left: the saved model is estimated again with
// the same estimates, standard errors and fit (fixed values, equality, linear and nonlinear
// constraints, two groups, a selection of variables, WLS with its asymptotic matrix); a
// damaged MSF or system data file ends the run with a message and leaves the file as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::copyKorvelFixture;
using drivertest::lines;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kTestData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

// The report of the first run and what the run from its MSF file appended to it.
struct Rerun {
  int first = -1, second = -1;  // exit statuses
  std::string before, after;
};

Rerun rerun(const TempDir& dir, const std::string& stem) {
  Rerun r;
  r.first = runKorvel(dir, {stem + ".ks8", stem + ".out"});
  r.before = readFile(dir.file(stem + ".out"));
  // the report named on the command line, here the first run's, is appended to
  r.second = runKorvel(dir, {stem + ".MSF", stem + ".out"});
  const std::string all = readFile(dir.file(stem + ".out"));
  if (all.compare(0, r.before.size(), r.before) == 0) r.after = all.substr(r.before.size());
  return r;
}

// The results of a report: its lines from the first iteration count on, without the time
// and the chi-square difference to an earlier model.
std::vector<std::string> results(const std::string& report) {
  std::vector<std::string> out;
  bool on = false;
  for (const auto& l : lines(report)) {
    if (l.find("Number of Iterations =") != std::string::npos) on = true;
    if (!on || l.find("Time used:") != std::string::npos ||
        l.find("Chi-Square Difference with") != std::string::npos)
      continue;
    out.push_back(l.find("Number of Iterations =") != std::string::npos ? "iterations" : l);
  }
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The number after "label = " in the report's last line that holds label.
double printedValue(const std::string& report, const std::string& label) {
  double v = std::nan("");
  for (const auto& l : lines(report))
    if (const size_t at = l.find(label + " = "); at != std::string::npos)
      v = std::stod(l.substr(at + label.size() + 3));
  return v;
}

// The printed estimates of the estimates section: the LAMBDA-X rows by variable ("X1"), the
// PHI rows by factor and column ("Textual1"), the THETA-DELTA values in order ("TD1", ...).
std::map<std::string, double> estimates(const std::string& report) {
  std::map<std::string, double> out;
  const std::regex number(R"(^-?\d+\.\d+$)");
  std::string block;
  int td = 0;
  bool on = false;
  for (const auto& l : lines(report)) {
    if (l.find("KORVEL Estimates") != std::string::npos) on = true;
    if (!on) continue;
    if (l.find("Goodness of Fit") != std::string::npos || l.find("Squared Multiple") != std::string::npos)
      break;
    std::istringstream is(l);
    std::vector<std::string> w;
    for (std::string t; is >> t;) w.push_back(t);
    if (w.size() == 1 && (w[0] == "LAMBDA-X" || w[0] == "PHI" || w[0] == "THETA-DELTA")) {
      block = w[0];
      continue;
    }
    if (w.empty() || l.find('(') != std::string::npos) continue;
    std::vector<double> values;
    for (const auto& t : w)
      if (std::regex_match(t, number)) values.push_back(std::stod(t));
    if (values.empty()) continue;
    const bool labelled = !std::regex_match(w[0], number);
    if (block == "LAMBDA-X" && labelled) out[w[0]] = values.front();
    if (block == "PHI" && labelled)
      for (size_t c = 0; c < values.size(); ++c) out[w[0] + std::to_string(c + 1)] = values[c];
    // the first unlabelled row of a block holds the variances, the t-values follow
    if (block == "THETA-DELTA" && !labelled && l.find("  ") == 0 && values.size() == w.size()) {
      for (double v : values) out["TD" + std::to_string(++td)] = v;
      block.clear();
    }
  }
  return out;
}

// A saved model, run again from its MSF file, prints the first run's results line for line,
// starts at the saved values (no iteration) and knows the saved model's chi-square.
TEST(MsfRerun, TheSavedModelGivesTheSameEstimatesAndFit) {
  struct Case {
    const char* fixture;
    const char* stem;
    int groups;
  } cases[] = {
      {"r1_hs1939", "hs1939cm", 1},     // three factors, fixed loadings
      {"msf_rerun", "fixed", 1},        // fixed values, EQ and a linear CO constraint
      {"msf_constraints", "co", 1},     // PH(2,2) = 2 PH(1,1) as a CO line
      {"msf_constraints", "cz", 1},     // the same as a nonlinear CZ line
      {"msf_groups", "two", 2},         // two groups
      {"msf_eta", "eta", 1},            // six of the file's nine variables
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + "/" + c.stem);
    TempDir dir;
    copyKorvelFixture(dir, c.fixture);
    const Rerun r = rerun(dir, c.stem);
    ASSERT_EQ(r.first, 0) << r.before;
    ASSERT_EQ(r.second, 0) << r.after;
    ASSERT_FALSE(r.after.empty());
    EXPECT_EQ(count(r.before, "KORVEL Estimates"), c.groups);
    EXPECT_EQ(count(r.after, "KORVEL Estimates"), c.groups);
    EXPECT_EQ(count(r.after, "Number of Iterations =  0"), c.groups) << r.after;
    EXPECT_EQ(count(r.after, "Chi-Square Difference with 0 Degree of Freedom = 0.0 "), 1);
    EXPECT_EQ(results(r.after), results(r.before));
    EXPECT_EQ(printedValue(r.after, "Minimum Fit Function Value"),
              printedValue(r.before, "Minimum Fit Function Value"));
  }
}

// The rerun's numbers against independent references: the three-factor model's chi-square,
// and every estimate and the fit of the constrained model (make_expected.py).
TEST(MsfRerun, TheRerunMatchesTheReferences) {
  {
    TempDir dir;
    copyKorvelFixture(dir, "r1_hs1939");
    const Rerun r = rerun(dir, "hs1939cm");
    ASSERT_EQ(r.second, 0);
    // chisq of the shared reference hs1939_cfa_ml.txt
    EXPECT_NEAR(printedValue(r.after, "Minimum Fit Function Chi-Square"), 85.02212, 0.0005 + 1e-9);
  }
  TempDir dir;
  copyKorvelFixture(dir, "msf_rerun");
  const Rerun r = rerun(dir, "fixed");
  ASSERT_EQ(r.second, 0);
  const auto want = drivertest::namedValues(kTestData + "msf_rerun/expected.txt");
  EXPECT_NEAR(printedValue(r.after, "Minimum Fit Function Chi-Square"), want.at("chi_square"), 5e-5 + 1e-9);
  EXPECT_NEAR(printedValue(r.after, "Minimum Fit Function Value"), want.at("fit"), 5e-5 + 1e-9);
  const auto est = estimates(r.after);
  const std::map<std::string, std::string> where = {
      {"X1", "lx11"}, {"X2", "lx21"}, {"X3", "lx31"}, {"X4", "lx42"}, {"X5", "lx52"},
      {"X6", "lx52"}, {"X7", "lx73"}, {"X8", "lx83"}, {"Textual1", "ph21"}, {"Speed1", "ph31"},
      {"Speed2", "ph32"}, {"TD2", "td2"}, {"TD3", "td3"}, {"TD4", "td4"}, {"TD5", "td5"},
      {"TD6", "td6"}, {"TD7", "td7"}, {"TD8", "td8"}, {"TD9", "td9"}};
  for (const auto& [printed, name] : where) {
    ASSERT_EQ(est.count(printed), 1u) << printed << "\n" << r.after;
    EXPECT_NEAR(est.at(printed), want.at(name), 5e-5 + 1e-9) << printed;
  }
  // the constrained loading and the fixed values
  ASSERT_EQ(est.count("X9"), 1u);
  EXPECT_NEAR(est.at("X9"), 0.9 * want.at("lx83"), 5e-5 + 1e-9);
  EXPECT_EQ(est.at("TD1"), 0.6);
  EXPECT_EQ(est.at("Visual1"), 1.0);
}

// WLS: the system data file names the asymptotic covariance matrix, which the rerun reads
// again; the fit is the closed-form value of make_ac.py.
TEST(MsfRerun, WeightedLeastSquaresReadsTheAsymptoticMatrixAgain) {
  TempDir dir;
  fs::copy_file(kTestData + "k8_wls/gamma.bin", dir.file("gamma.bin"));
  writeFile(dir.file("wls.ks8"),
            "Two variables, one common variance\nDA NI=2 NO=101 MA=CM\nCM\n4\n1 2\nAC FI=gamma.bin\n"
            "MO NX=2 NK=2 LX=ID TD=ZE PH=FR\nFI PH(2,1)\nEQ PH(1,1) PH(2,2)\n"
            "ST 1 PH(1,1) PH(2,2)\nOU ME=WL PT NS ND=5\n");
  const Rerun r = rerun(dir, "wls");
  ASSERT_EQ(r.first, 0) << r.before;
  ASSERT_EQ(r.second, 0) << r.after;
  EXPECT_EQ(results(r.after), results(r.before));
  const double wls = drivertest::namedValues(kTestData + "k8_wls/expected.txt").at("wls");
  // the first run's fit is the closed-form value; the rerun prints the same fit lines
  EXPECT_NEAR(drivertest::lastFit(r.before), wls, 1e-8);
  EXPECT_EQ(printedValue(r.after, "Minimum Fit Function Value"),
            printedValue(r.before, "Minimum Fit Function Value"));
  // without the matrix WLS would be refused
  EXPECT_EQ(r.after.find("E_R_R_O_R"), std::string::npos) << r.after;
}

// ---------------------------------------------------------------- damaged files

void put32(std::string& b, size_t at, int32_t v) {
  if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}
void putF64(std::string& b, size_t at, double v) {
  if (at + 8 <= b.size()) std::memcpy(b.data() + at, &v, 8);
}

// Offsets in the three-factor model's files: the model block starts at 212, its 78 element
// records at 612, the tail (nine indices of the group first) at 612 + 78 * 60; the system data
// file holds n at 68 and its matrix code 196 bytes before its end.
constexpr size_t kModel = 212, kElements = 612, kTail = 612 + 78 * 60, kDsfN = 68;

// Each damaged MSF or system data file ends the run with its message in the report; the run
// closes normally and neither file is changed.
TEST(MsfRerun, DamagedFilesAreRefusedWithAMessage) {
  TempDir base;
  copyKorvelFixture(base, "r1_hs1939");
  ASSERT_EQ(runKorvel(base, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
  const std::string msf = readFile(base.file("hs1939cm.MSF"));
  const std::string dsf = readFile(base.file("hs1939cm.DSF"));
  ASSERT_EQ(msf.size(), kTail + 9 * 4 + 80 + 3 * 8 + 4);
  ASSERT_EQ(dsf.size(), 772u);

  struct Case {
    const char* what;
    void (*damage)(std::string& msf, std::string& dsf);
    const char* message;
  } cases[] = {
      {"cut in the model block", [](std::string& m, std::string&) { m.resize(400); },
       "MSF file: the model block needs 400 bytes, only 188 are left"},
      {"cut in the solution block", [](std::string& m, std::string&) { m.resize(1000); },
       "MSF file: the parameter solution block"},
      {"cut in the tail", [](std::string& m, std::string&) { m.resize(m.size() - 10); },
       "MSF file: the variable indices and labels of the groups"},
      {"two groups in the model block", [](std::string& m, std::string&) { put32(m, kModel + 20, 2); },
       "MSF file: the parameter solution block of 2 groups"},
      {"NX beyond the format", [](std::string& m, std::string&) { put32(m, kModel + 4, 70000); },
       "MSF file: NX = 70000 lies outside 0 .. 65535"},
      {"a count of matrix files without the files",
       [](std::string& m, std::string&) { put32(m, m.size() - 4, 5); },
       "MSF file: the list of matrix files: 5 records of 8 bytes do not fit"},
      {"a negative count of matrix files",
       [](std::string& m, std::string&) { put32(m, m.size() - 4, -1); },
       "MSF file: the list of matrix files: negative count -1"},
      {"a matrix file on unit 3",
       [](std::string& m, std::string&) {
         put32(m, m.size() - 4, 1);
         m += std::string("\x03\0\0\0\x04\0\0\0x.tx", 12);
       },
       "MSF file: matrix file 1 has the unit 3 outside 10 .. 10"},
      {"a file name longer than the format",
       [](std::string& m, std::string&) {
         put32(m, m.size() - 4, 1);
         m += std::string("\x0a\0\0\0\xa0\x86\x01\0abc", 11);
       },
       "MSF file: matrix file 1 has a name of 100000 characters"},
      {"a parameter number beyond the free parameters",
       [](std::string& m, std::string&) { put32(m, kElements, 500); },
       "MSF file: parameter record 1 has the number 500"},
      {"an element of no matrix", [](std::string& m, std::string&) { put32(m, kElements + 8, 99); },
       "MSF file: element 1 has the matrix code 99"},
      {"an element of another row", [](std::string& m, std::string&) { put32(m, kElements + 12, 5); },
       "MSF file: parameter record 1 does not belong to the model's position 1"},
      {"variable index 0", [](std::string& m, std::string&) { put32(m, kTail, 0); },
       "MSF file: group 1, model variable 1 is variable 0 of a system data file of 9"},
      {"variable index beyond the data", [](std::string& m, std::string&) { put32(m, kTail + 8, 99); },
       "MSF file: group 1, model variable 3 is variable 99 of a system data file of 9"},
      {"LX written to the MSF unit",
       [](std::string& m, std::string&) { put32(m, kModel + 4 * 39, 77); },
       "MSF file: the output unit of LX is 77, a unit the engine keeps for a file of its own"},
      {"estimates written to the ready file's unit",
       [](std::string& m, std::string&) { put32(m, kModel + 364, -80); },
       "MSF file: the output unit of PV is -80, a unit the engine keeps for a file of its own"},
      {"a system data file cut short", [](std::string&, std::string& d) { d.resize(300); },
       "more variables than the file holds"},
      {"a system data file of three variables", [](std::string&, std::string& d) { put32(d, kDsfN, 3); },
       "MSF file: group 1, model variable 4 is variable 4 of a system data file of 3"},
      {"a negative number of variables", [](std::string&, std::string& d) { put32(d, kDsfN, -4); },
       "negative number of variables"},
      {"an asymptotic matrix the model left no room for",
       [](std::string&, std::string& d) { put32(d, d.size() - 196, 4); },
       "MSF file: no room for the asymptotic matrix of group 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string m = msf, d = dsf;
    c.damage(m, d);
    writeFile(dir.file("hs1939cm.MSF"), m);
    writeFile(dir.file("hs1939cm.DSF"), d);
    EXPECT_EQ(runKorvel(dir, {"hs1939cm.MSF", "hs1939cm.out"}), 1);
    const std::string rep = readFile(dir.file("hs1939cm.out"));
    EXPECT_NE(rep.find("F_A_T_A_L  E_R_R_O_R: The "), std::string::npos) << rep;
    EXPECT_NE(rep.find(c.message), std::string::npos) << rep;
    const auto all = lines(rep);
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.back().find("Time used:"), std::string::npos) << rep;
    EXPECT_EQ(readFile(dir.file("hs1939cm.MSF")), m);
    EXPECT_EQ(readFile(dir.file("hs1939cm.DSF")), d);
  }
}

// The compiled CZ program of a file: a parameter operand outside the positions, or a program
// that assigns no defined parameter, is refused.
TEST(MsfRerun, DamagedConstraintProgramsAreRefused) {
  TempDir base;
  copyKorvelFixture(base, "msf_constraints");
  ASSERT_EQ(runKorvel(base, {"cz.ks8", "cz.out"}), 0);
  const std::string msf = readFile(base.file("cz.MSF"));
  // the program follows the six element records: a 3-character code and two doubles each
  const size_t program = 612 + 6 * 60, entry = 19;
  size_t parameter = 0, assign = 0;  // a parameter operand, and the "SX#" entry
  bool haveParameter = false, haveAssign = false;
  for (size_t at = program; at + entry <= msf.size() && at < program + 40 * entry; at += entry) {
    const std::string code = msf.substr(at, 3);
    if (code == "SX#" && !haveAssign) assign = at, haveAssign = true;
    for (size_t s = 0; s < 2 && !haveParameter; ++s)
      if (code[1 + s] == '#') parameter = at + 3 + 8 * s, haveParameter = true;
  }
  ASSERT_TRUE(haveParameter && haveAssign);

  struct Case {
    std::string what, bytes, message;
  };
  std::string outside = msf, unassigned = msf;
  putF64(outside, parameter, 999.0);
  unassigned[assign + 2] = ' ';
  const Case cases[] = {
      {"a parameter operand outside the positions", outside,
       "names the parameter position 999 of 6"},
      {"no defined parameter assigned", unassigned,
       "MSF file: the nonlinear-constraint program assigns 0 parameters, the model block has 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("cz.MSF"), c.bytes);
    fs::copy_file(base.file("cz.DSF"), dir.file("cz.DSF"));
    EXPECT_EQ(runKorvel(dir, {"cz.MSF", "cz.out"}), 1);
    const std::string rep = readFile(dir.file("cz.out"));
    EXPECT_NE(rep.find(c.message), std::string::npos) << rep;
    EXPECT_EQ(readFile(dir.file("cz.MSF")), c.bytes);
  }
}

// A file too short for its header block: the message goes to the error stream (the report's
// name is in the header).
TEST(MsfRerun, AFileShorterThanItsHeaderIsRefused) {
  for (size_t size : {0u, 100u, 211u}) {
    SCOPED_TRACE(size);
    TempDir dir;
    writeFile(dir.file("short.MSF"), std::string(size, ' '));
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(korvel87({dir.file("short.MSF"), dir.file("short.out"), "-NWIN"}, in, out, err), 1);
    EXPECT_NE(err.str().find("The model/moment system file (MSF) cannot be used: " +
                             dir.file("short.MSF") + " is shorter than its header block (212 bytes)"),
              std::string::npos)
        << err.str();
  }
}

}  // namespace
}  // namespace korvel
