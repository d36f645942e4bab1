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
#include "settings.h"

namespace trv3_test {

namespace fs = std::filesystem;

// Occurrences of `what` in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Little-endian numbers of a binary result file.
inline std::int32_t i32_at(const std::string& bytes, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
inline double f64_at(const std::string& bytes, std::size_t at) {
  double v = 0.0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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

struct RunResult {
  int status = -1;
  std::string console;
};

// A temporary working folder holding a copy of a fixture folder (the
// three-level analysis fixture unless named) and a folder for the engine's
// temporary files.
class Workspace {
 public:
  explicit Workspace(const std::string& fixture = "three_level") {
    std::string pattern = (fs::temp_directory_path() / "trv3sXXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(tmp());
    for (const auto& entry : fs::directory_iterator(fixtures / fixture)) fs::copy(entry.path(), root_);
  }
  ~Workspace() { fs::remove_all(root_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path operator/(const std::string& name) const { return root_ / name; }
  fs::path tmp() const { return root_ / "tmp"; }
  bool tmp_empty() const { return fs::directory_iterator(tmp()) == fs::directory_iterator{}; }

  // Runs TRV3S with `args` (program name first) and the console answers `input`.
  RunResult run(std::vector<std::string> args, const std::string& input = "",
                const trv::trv3::EstimationStep& estimate = trv::trv3::estimate_three_level_model) const {
    args.insert(args.begin(), "TRV3S");
    write_file(root_ / "console.in", input);
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const char* old_tmp = std::getenv("TMP");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMP", tmp().c_str(), 1);
    RunResult r;
    {
      trv::Engine e(quiet_params());
      std::FILE* in = std::fopen("console.in", "r");
      std::FILE* out = std::fopen("console.out", "w+");
      e.console.in = in;
      e.console.out = out;
      e.console.err = out;
      r.status = trv::trv3::run_trv3s(e, args, estimate);
      e.console.in = stdin;
      e.console.out = stdout;
      e.console.err = stderr;
      std::fclose(in);
      std::fclose(out);
    }
    if (old_tmp != nullptr) {
      ::setenv("TMP", saved_tmp.c_str(), 1);
    } else {
      ::unsetenv("TMP");
    }
    r.console = read_file(root_ / "console.out");
    fs::current_path(before);
    return r;
  }

 private:
  fs::path root_;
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

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace trv3_test
