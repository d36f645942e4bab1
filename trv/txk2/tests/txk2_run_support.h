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
#include "settings.h"

namespace txk2_test {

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

// A temporary working folder holding a copy of the Penicillin fixture and a
// folder for the engine's temporary files.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "txk2sXXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(tmp());
    for (const auto& entry : fs::directory_iterator(fixtures / "penicillin")) fs::copy(entry.path(), root_);
  }
  ~Workspace() { fs::remove_all(root_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  fs::path operator/(const std::string& name) const { return root_ / name; }
  fs::path tmp() const { return root_ / "tmp"; }
  bool tmp_empty() const { return fs::directory_iterator(tmp()) == fs::directory_iterator{}; }
  // Files of the folder whose names hold ".tmp" (an MDM written under a temporary name).
  bool no_partial_files() const {
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
    }
    return true;
  }

  // Runs TXK2S with `args` (program name added) and the console answers `input`.
  RunResult run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), "TXK2S");
    write_file(root_ / "console.in", input);
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const char* old_tmp = std::getenv("TMP");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMP", tmp().c_str(), 1);
    RunResult r;
    {
      trv::EngineParams params = trv::txk2::txk2_params();
      params.pause = [](int) {};
      trv::Engine e(params);
      std::FILE* in = std::fopen("console.in", "r");
      std::FILE* out = std::fopen("console.out", "w+");
      e.console.in = in;
      e.console.out = out;
      e.console.err = out;
      r.status = trv::txk2::run_txk2s(e, args);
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
inline double f64_at(const std::string& b, std::size_t at) {
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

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
