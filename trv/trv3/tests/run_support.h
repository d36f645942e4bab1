// Runs of TRV3S in the test process: a fresh working folder with copies of the
// fixture files, the console on files, the end-of-run pause skipped.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"
#include "tests/engine_workspace.h"
#include "settings.h"

namespace trv3_test {

namespace fs = std::filesystem;

using trv_test::f64_at;
using trv_test::i32_at;
using trv_test::read_file;
using trv_test::RunResult;
using trv_test::write_file;

// Occurrences of `what` in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

// Lines 2.. of a text.
inline std::string from_line_2(const std::string& text) {
  const std::size_t nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

// The engine's parameters without the pause before the end.
inline trv::EngineParams quiet_params() {
  trv::EngineParams params = trv::trv3::trv3_params();
  params.pause = [](int) {};
  return params;
}

// A working folder holding a copy of a fixture folder (the three-level
// analysis fixture unless named).
class Workspace : public trv_test::EngineWorkspace {
 public:
  explicit Workspace(const std::string& fixture = "three_level") : EngineWorkspace("trv3s", fixtures / fixture) {}

  // Runs TRV3S with `args` (program name first) and the console answers `input`.
  RunResult run(std::vector<std::string> args, const std::string& input = "",
                const trv::trv3::EstimationStep& estimate = trv::trv3::estimate_three_level_model) const {
    args.insert(args.begin(), "TRV3S");
    return run_engine(quiet_params(), input, [&](trv::Engine& e) { return trv::trv3::run_trv3s(e, args, estimate); });
  }
};

// The values of a table row that starts with `label`.
inline std::vector<double> row_after(const std::string& text, const std::string& label, int n, std::size_t from = 0) {
  std::vector<double> values;
  std::size_t at = text.find(label, from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "missing: " << label;
    return std::vector<double>(static_cast<std::size_t>(n), std::nan(""));
  }
  const char* p = text.c_str() + at + label.size();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    values.push_back(std::strtod(p, &end));
    p = end;
  }
  return values;
}

// The rows of a free-format (comma-separated) residual file.
using Table = std::vector<std::vector<std::string>>;

inline Table read_csv(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> items;
    std::istringstream fields(line);
    std::string item;
    while (std::getline(fields, item, ',')) items.push_back(item);
    t.push_back(items);
  }
  return t;
}

inline double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// The number after the first occurrence of `label` at or after `from`.
inline double number_after(const std::string& text, const std::string& label, std::size_t from = 0) {
  const std::size_t at = text.find(label, from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "missing: " << label;
    return std::nan("");
  }
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The values after `key` in testdata/<fixture>/expected.txt.
inline std::vector<double> expected_line(const std::string& fixture, const std::string& key) {
  const std::string text = read_file(fixtures / fixture / "expected.txt");
  const std::size_t at = text.find(key + " ");
  std::vector<double> values;
  if (at == std::string::npos) return values;
  const char* p = text.c_str() + at + key.size();
  for (char* end = nullptr;; p = end) {
    const double x = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(x);
  }
  return values;
}

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace trv3_test
