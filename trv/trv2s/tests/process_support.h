// Running the built TRV2S as a process in a test folder, copies of fixture folders and the
// fields of binary files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine_workspace.h"

namespace trv2s_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";
inline const std::string engine = std::string(SUITE_BINARY_DIR) + "/trv/trv2s/TRV2S";

using trv_test::read_file;
using trv_test::write_file;

struct RunResult {
  int status = -1;
  std::string console;  // standard output and error, as written to dir/console.out
};

// Runs TRV2S in `dir` with TMP set to `dir`; standard input from the file `input` (or nothing).
inline RunResult run_engine(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "") {
  const fs::path out_path = dir / "console.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("TMP", dir.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(engine.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(engine.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult result;
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.console = read_file(out_path);
  return result;
}

// A temporary folder holding a copy of one fixture and the MDM made from its template.
class FixtureDir {
 public:
  // prepare: a change of the copied files before the MDM is made (or none).
  FixtureDir(const std::string& fixture, const std::string& mdm_template,
             const std::function<void(const fs::path&)>& prepare = {}) {
    std::string pattern = (fs::temp_directory_path() / "trv2s_estXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::copy(fixtures / fixture, path_, fs::copy_options::recursive);
    if (prepare) prepare(path_);
    const RunResult made = run_engine(path_, {"-r", mdm_template});
    EXPECT_EQ(made.status, 0) << made.console;
    // Every expected*.txt of the fixture (one per script that computes them).
    for (const auto& entry : fs::directory_iterator(path_)) {
      const std::string file = entry.path().filename().string();
      if (!file.starts_with("expected") || entry.path().extension() != ".txt") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        double value = 0.0;
        fields >> name >> value;
        expected_[name] = value;
      }
    }
  }
  ~FixtureDir() { fs::remove_all(path_); }
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;

  const fs::path& path() const { return path_; }
  double expected(const std::string& name) const {
    const auto it = expected_.find(name);
    EXPECT_NE(it, expected_.end()) << name;
    return it == expected_.end() ? NAN : it->second;
  }

 private:
  fs::path path_;
  std::map<std::string, double> expected_;
};

// The text of `report` from the first occurrence of `heading` on (empty when absent).
inline std::string section(const std::string& report, const std::string& heading) {
  const std::size_t at = report.find(heading);
  return at == std::string::npos ? std::string() : report.substr(at);
}

// Numbers of a fixed-effects table row: coefficient, standard error, t-ratio, df, p.
struct TableRow {
  double coefficient = NAN, se = NAN, t = NAN;
  long df = -1;
};

// The rows of the first fixed-effects table of `text`, in order.
inline std::vector<TableRow> table_rows(const std::string& text) {
  std::vector<TableRow> rows;
  std::istringstream in(text);
  std::string line;
  int rules = 0;
  // G00, G00(1) (a category's effect) or d(2) (a threshold)
  const std::regex row(
      R"(^    .*(?:[ G]\d\d(?:\(\d+\))?|d\(\d+\))[ *]  \s*(-?\d+\.\d{6})\s+(\d+\.\d{6})\s+(-?\d+\.\d{3})\s+(\d+)\s)");
  while (std::getline(in, line) && rules < 3) {
    if (line.starts_with(" ----")) {
      ++rules;
      continue;
    }
    std::smatch m;
    if (rules == 2 && std::regex_search(line, m, row)) {
      rows.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stol(m[4])});
    }
  }
  return rows;
}

// The number after `label` in `text` (NaN when absent).
inline double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// A copy of a fixture folder in a fresh temporary folder.
class RunDir {
 public:
  explicit RunDir(const std::string& fixture) {
    std::string pattern = (fs::temp_directory_path() / "trv2s_mdmXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::copy(fixtures / fixture, path_, fs::copy_options::recursive);
  }
  ~RunDir() { fs::remove_all(path_); }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Little-endian fields of a binary file (an MDM file).
class Bytes {
 public:
  explicit Bytes(std::string data) : data_(std::move(data)) {}
  std::size_t size() const { return data_.size(); }
  std::string text(std::size_t at, std::size_t n) const { return data_.substr(at, n); }
  std::int32_t i32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(data_.at(at + static_cast<std::size_t>(k)));
    return static_cast<std::int32_t>(v);
  }
  float f32(std::size_t at) const {
    const std::uint32_t bits = static_cast<std::uint32_t>(i32(at));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double f64(std::size_t at) const {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(data_.at(at + static_cast<std::size_t>(k)));
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }

 private:
  std::string data_;
};

}  // namespace trv2s_test
