// Runs of TRVN2 and TRVN in the test process: a fresh working folder with
// copies of a fixture, the console on files, the end-of-run pause skipped.
#pragma once

#include <unistd.h>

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

namespace trvn_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

using trv_test::contains;
using trv_test::f64_at;
using trv_test::i32_at;
using trv_test::read_file;
using trv_test::RunResult;
using trv_test::write_file;

class Workspace : public trv_test::EngineWorkspace {
 public:
  explicit Workspace(const std::string& fixture) : EngineWorkspace("trvn", fixtures / fixture) {}

  std::string read(const std::string& name) const { return read_file(root() / name); }
  void write(const std::string& name, const std::string& text) const { write_file(root() / name, text); }

  // Runs the engine of `variant` with `args` (program name added) and the
  // console answers `input`; `estimate` replaces the estimation.
  RunResult run(const trv::trvn::Variant& variant, std::vector<std::string> args, const std::string& input = "",
                const trv::trvn::EstimationStep& estimate = trv::trvn::estimate_multivariate_model) const {
    args.insert(args.begin(), variant.word);
    return run_engine(trv::trvn::trvn_params(variant), input,
                      [&](trv::Engine& e) { return trv::trvn::run_trvn(e, variant, args, estimate); });
  }
};

inline std::int16_t i16_at(const std::string& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

// The values of a line "key v1 v2 ..." of a fixture's expected.txt (or `file`).
inline std::vector<double> expected_values(const std::string& fixture, const std::string& key,
                                           const std::string& file = "expected.txt") {
  std::istringstream in(read_file(fixtures / fixture / file));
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

}  // namespace trvn_test
