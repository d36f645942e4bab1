// In-process runs of the TRV engines for their tests: a temporary working
// folder with a copy of a fixture folder and a folder for the engine's
// temporary files; the console on files, TMP pointed at that folder.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/engine.h"
#include "shared/signal_points.h"

namespace trv_test {

namespace fs = std::filesystem;

// Has the run raise SIGINT in itself at its second iteration (where the engine's own handler is
// in place), so that the interrupt lands inside the iterations on any machine.
inline void interrupt_at_second_iteration() {
  engines::armSignalPoint(SIGINT, 2, static_cast<int>(engines::SignalPointKind::Iteration));
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Little-endian fields of a byte string.
inline std::int32_t i32_at(const std::string& b, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline double f64_at(const std::string& b, std::size_t at) {
  double v = 0.0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

struct RunResult {
  int status = -1;
  std::string console;
};

class EngineWorkspace {
 public:
  // `prefix` names the folder; the files of `fixture` (a folder) are copied in.
  EngineWorkspace(const std::string& prefix, const fs::path& fixture) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(tmp());
    for (const auto& entry : fs::directory_iterator(fixture)) fs::copy(entry.path(), root_);
  }
  ~EngineWorkspace() { fs::remove_all(root_); }
  EngineWorkspace(const EngineWorkspace&) = delete;
  EngineWorkspace& operator=(const EngineWorkspace&) = delete;

  fs::path operator/(const std::string& name) const { return root_ / name; }
  const fs::path& root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }
  bool tmp_empty() const { return fs::directory_iterator(tmp()) == fs::directory_iterator{}; }

  // Runs `body(engine)` (the engine's run routine; its value is the exit
  // status) in the folder, with the console answers `input` and the pause
  // before the end skipped.
  template <class Body>
  RunResult run_engine(trv::EngineParams params, const std::string& input, Body&& body) const {
    write_file(root_ / "console.in", input);
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    const char* old_tmp = std::getenv("TMP");
    const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMP", tmp().c_str(), 1);
    RunResult r;
    {
      params.pause = [](int) {};
      trv::Engine e(params);
      std::FILE* in = std::fopen("console.in", "r");
      std::FILE* out = std::fopen("console.out", "w+");
      e.console.in = in;
      e.console.out = out;
      e.console.err = out;
      r.status = std::forward<Body>(body)(e);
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

}  // namespace trv_test
