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
#include "settings.h"

namespace trvn_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct RunResult {
  int status = -1;
  std::string console;
};

// A temporary working folder holding a copy of one fixture folder and a
// folder for the engine's temporary files.
class Workspace {
 public:
  explicit Workspace(const std::string& fixture) {
    std::string pattern = (fs::temp_directory_path() / "trvnXXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(tmp());
    for (const auto& entry : fs::directory_iterator(fixtures / fixture)) fs::copy(entry.path(), root_);
  }
  ~Workspace() { fs::remove_all(root_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path operator/(const std::string& name) const { return root_ / name; }
  fs::path tmp() const { return root_ / "tmp"; }
  std::string read(const std::string& name) const { return read_file(root_ / name); }
  void write(const std::string& name, const std::string& text) const { write_file(root_ / name, text); }

  // Runs the engine of `variant` with `args` (program name added) and the
  // console answers `input`; `estimate` replaces the estimation.
  RunResult run(const trv::trvn::Variant& variant, std::vector<std::string> args, const std::string& input = "",
                const trv::trvn::EstimationStep& estimate = trv::trvn::estimate_multivariate_model) const {
    args.insert(args.begin(), variant.word);
    write_file(root_ / "console.in", input);
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const char* old_tmp = std::getenv("TMP");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMP", tmp().c_str(), 1);
    RunResult r;
    {
      trv::EngineParams params = trv::trvn::trvn_params(variant);
      params.pause = [](int) {};
      trv::Engine e(params);
      std::FILE* in = std::fopen("console.in", "r");
      std::FILE* out = std::fopen("console.out", "w+");
      e.console.in = in;
      e.console.out = out;
      e.console.err = out;
      r.status = trv::trvn::run_trvn(e, variant, args, estimate);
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

// Little-endian fields of a byte string.
inline std::int32_t i32_at(const std::string& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return static_cast<std::int32_t>(u);
}
inline std::int16_t i16_at(const std::string& b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8));
}
inline double f64_at(const std::string& b, std::size_t at) {
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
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
