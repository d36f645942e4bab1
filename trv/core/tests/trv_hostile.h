// Hostile-input runs of a TRV-family engine: the cases of hostile_runs.h with a temporary
// folder of their own (TMP) that the runs must leave empty.  Engines that pause 3 seconds
// before every end run their cases side by side.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../engines/shared/tests/support/hostile_runs.h"

namespace trv::testsupport {

// A named pipe that no process writes (made once per test program, in its own
// folder): an input linked to it must be refused, not waited on.
inline std::string pipe_without_writer() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "trvfifo_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return std::string();
    const std::string fifo = dir + "/pipe";
    return ::mkfifo(fifo.c_str(), 0600) == 0 ? fifo : std::string();
  }();
  return path;
}

// The message of the report that would be the command file the run writes.
inline std::string written_command_file_clash(const std::string& name) {
  return "\"" + name + "\" is the command file written by this run and cannot also be the report.\n";
}

// The engines take TMP before TMPDIR, the test folders follow TMPDIR.
inline void runTrvHostileCases(const std::string& program, const std::filesystem::path& fixtures,
                               const std::vector<engines::testsupport::HostileCase>& cases) {
  namespace fs = std::filesystem;
  const auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const std::optional<std::string> tmp_before = saved("TMP"), tmpdir_before = saved("TMPDIR");
  const std::string base = fs::temp_directory_path().string();
  std::string tmp = (fs::path(base) / "trvtmp_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmp.data()), nullptr);
  ::setenv("TMPDIR", base.c_str(), 1);
  ::setenv("TMP", tmp.c_str(), 1);
  std::vector<std::future<void>> runs;
  for (const engines::testsupport::HostileCase& c : cases) {
    runs.push_back(std::async(std::launch::async,
                              [&, c] { engines::testsupport::runHostileCases(program, fixtures, {c}); }));
  }
  for (std::future<void>& run : runs) run.get();
  restore("TMP", tmp_before);
  restore("TMPDIR", tmpdir_before);
  EXPECT_TRUE(fs::is_empty(tmp)) << "temporary files left";
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace trv::testsupport
