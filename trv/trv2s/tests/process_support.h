// Running the built TRV2S as a process in a test folder, copies of fixture folders and the
// fields of binary files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trv2s_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";
inline const std::string engine = std::string(SUITE_BINARY_DIR) + "/trv/trv2s/TRV2S";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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
