// Runs of TXK2S in the test process: a fresh working folder with copies of the
// Penicillin fixture, the console on files, the end-of-run pause skipped.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"
#include "tests/engine_workspace.h"
#include "settings.h"

namespace txk2_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

using trv_test::contains;
using trv_test::f64_at;
using trv_test::i32_at;
using trv_test::read_file;
using trv_test::RunResult;
using trv_test::write_file;

// A working folder holding a copy of the Penicillin fixture (or another one).
class Workspace : public trv_test::EngineWorkspace {
 public:
  Workspace() : EngineWorkspace("txk2s", fixtures / "penicillin") {}
  // A copy of another fixture folder.
  explicit Workspace(const std::string& fixture) : EngineWorkspace("txk2s", fixtures / fixture) {}

  // Files of the folder whose names hold ".tmp" (an MDM written under a temporary name).
  bool no_partial_files() const {
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
    }
    return true;
  }

  // Runs TXK2S with `args` (program name added) and the console answers `input`.
  RunResult run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), "TXK2S");
    return run_engine(trv::txk2::txk2_params(), input, [&](trv::Engine& e) { return trv::txk2::run_txk2s(e, args); });
  }
};

// The number after `key` in a report (the first occurrence at or after `from`), NaN when absent.
inline double number_after(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The values of a line "key v1 v2 ..." of a file of the Penicillin fixture.
inline std::vector<double> expected_values(const std::string& key, const std::string& file = "expected.txt") {
  std::istringstream in(read_file(fixtures / "penicillin" / file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first != key) continue;
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    return values;
  }
  return {};
}

}  // namespace txk2_test
