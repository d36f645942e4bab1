// Runs of korvel87 in a test's folder and the lavaan estimates of the nine-test model.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "korpath/korstruct.h"
#include "korutils/create_process.h"
#include "test_dir.h"

namespace korpath {

inline std::string EngineDir() { return std::string(SUITE_BINARY_DIR) + "/engines/korvel/"; }

// Runs korvel87 in the test's folder; its exit status.
inline int RunKorvel(const TestDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{EngineDir() + "korvel87"};
  argv.insert(argv.end(), args.begin(), args.end());
  korutils::CCreateProcess p;
  if (!p.Create(argv, 0, 1, dir.folder())) return -1;
  while (p.WaitForTermination(1000) != korutils::CCreateProcess::kSignalled) {
  }
  return WIFEXITED(p.exitStatus()) ? WEXITSTATUS(p.exitStatus()) : -1;
}

// One estimate of the lavaan listing: loading (=~), variance or covariance (~~).
struct Estimate {
  std::string lhs, op, rhs;
  double value;
};

inline std::vector<Estimate> Reference(const std::string& listing = "hs1939_cfa_ml.txt") {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/" + listing);
  const std::regex row(R"(^\s*(\w+)\s+(=~|~~)\s+(\w+)\s+([-0-9.eE+]+))");
  std::vector<Estimate> out;
  std::string line;
  while (std::getline(in, line) && line.rfind("## S", 0) != 0) {
    std::smatch m;
    if (std::regex_search(line, m, row)) out.push_back({m[1], m[2], m[3], std::stod(m[4])});
  }
  return out;
}

inline int Factor(const std::string& name) {
  return name == "visual" ? 0 : (name == "textual" ? 1 : (name == "speed" ? 2 : -1));
}

// x-position of test xN in a model that may lack some tests.
inline int XPosition(const CKorstruct& k, const std::string& name) {
  const int i = std::stoi(name.substr(1)) - 1;
  return k.m_observed[i].nOrder;
}

// The model's value of one lavaan estimate of the CFA.
inline double ValueOf(const CKorstruct& k, const Estimate& e) {
  if (e.op == "=~") return k.m_params[k.GetParamIndex(0, kLX, XPosition(k, e.rhs), Factor(e.lhs))].dValue;
  if (Factor(e.lhs) < 0) {
    const int p = XPosition(k, e.lhs);
    return k.m_params[k.GetParamIndex(0, kTD, p, p)].dValue;
  }
  const int a = Factor(e.lhs), b = Factor(e.rhs);
  return k.m_params[k.GetParamIndex(0, kPH, std::max(a, b), std::min(a, b))].dValue;
}

inline void ExpectEstimates(const CKorstruct& k, const std::vector<Estimate>& ref, double tol) {
  ASSERT_FALSE(ref.empty());
  for (const Estimate& e : ref) EXPECT_NEAR(ValueOf(k, e), e.value, tol) << e.lhs << e.op << e.rhs;
}

}  // namespace korpath
