// Helpers of the fit-statistics tests: expected values read from a fixture's expected.txt,
// a state with a report file, and the covariance matrix of the independence-model case.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "state.h"

namespace korvel::r2test {

// "name value" lines of tests/testdata/<fixture>/expected.txt ("#" starts a comment line).
inline std::map<std::string, double> expected(const std::string& fixture) {
  std::map<std::string, double> m;
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string name;
    double v = 0.0;
    if (is >> name >> v) m[name] = v;
  }
  return m;
}

// The case's S, packed: [[2,.8,.6],[.8,1.5,.5],[.6,.5,1.2]].
inline std::vector<double> caseS() { return {2.0, 0.8, 1.5, 0.6, 0.5, 1.2}; }

// A state whose report goes to a file in a temporary folder; ND = 3.
class ReportState {
public:
  ReportState() {
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.dim.slot(slot::ND) = 3;
  }
  std::vector<std::string> report() {
    st.units.flush(3);
    return drivertest::lines(drivertest::readFile(dir.file("report.out")));
  }
  std::string text() {
    st.units.flush(3);
    return drivertest::readFile(dir.file("report.out"));
  }
  drivertest::TempDir dir;
  State st;
};

// Runs korvel87 in dir on the command file there; standard input from /dev/null. Returns the
// exit status.
inline int runKorvelIn(const drivertest::TempDir& dir, const std::string& file,
                       const std::string& report) {
  return drivertest::runKorvel(dir, {file, report});
}

// Runs korvel87 in dir on a command file copied there from the fixture.
inline int runKorvel(const drivertest::TempDir& dir, const std::string& fixture,
                     const std::string& file, const std::string& report) {
  std::filesystem::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/" + file,
                             dir.file(file));
  return runKorvelIn(dir, file, report);
}

inline bool hasNonFinite(const std::string& text) {
  for (const char* bad : {"nan", "NaN", "inf", "Inf", "INF", "NAN"})
    if (text.find(bad) != std::string::npos) return true;
  return false;
}

// The record holding text, or "" when none does.
inline std::string lineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return l;
  return {};
}

inline void expectRel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_NEAR(actual, expected, rel * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace korvel::r2test
