// In-memory console and temporary folders for the tests of the base services.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/engine.h"
#include "base/errors.h"

namespace trv::testing {

// An engine whose console reads `input` and writes into memory.
// For its life the console input counts as a response file: questions are
// asked and answered from it. Declared after the MemoryConsole it marks.
class ResponseFile {
 public:
  explicit ResponseFile(Engine& e) : e_(e) { e_.console.owns_in = true; }
  ~ResponseFile() { e_.console.owns_in = false; }
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

 private:
  Engine& e_;
};

class MemoryConsole {
 public:
  explicit MemoryConsole(Engine& e, const std::string& input = "") : e_(e), input_(input) {
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(input_.data(), input_.size(), "r");
    out_ = ::open_memstream(&buffer_, &size_);
    err_ = ::open_memstream(&err_buffer_, &err_size_);
    e_.console.in = in_;
    e_.console.out = out_;
    e_.console.err = err_;
  }
  ~MemoryConsole() {
    e_.console.in = stdin;
    e_.console.out = stdout;
    e_.console.err = stderr;
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
    std::free(buffer_);
    std::free(err_buffer_);
  }
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  std::string out() {
    std::fflush(out_);
    return std::string(buffer_, size_);
  }
  std::string err() {
    std::fflush(err_);
    return std::string(err_buffer_, err_size_);
  }

 private:
  Engine& e_;
  std::string input_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  char* err_buffer_ = nullptr;
  std::size_t err_size_ = 0;
};

// A fresh folder that TMP points to while the object lives.
class TempDirScope {
 public:
  TempDirScope() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trvtestXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("TMP");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv("TMP", path_.c_str(), 1);
  }
  ~TempDirScope() {
    if (had_old_) {
      ::setenv("TMP", old_.c_str(), 1);
    } else {
      ::unsetenv("TMP");
    }
    std::filesystem::remove_all(path_);
  }
  TempDirScope(const TempDirScope&) = delete;
  TempDirScope& operator=(const TempDirScope&) = delete;

  const std::string& path() const { return path_; }
  int file_count() const {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

// Runs `f`, which must end the run, and returns the exit status.
template <class F>
int run_end_status(F f) {
  try {
    f();
  } catch (const RunEnd& end) {
    return end.status;
  }
  return -1000;  // the run did not end
}

}  // namespace trv::testing
