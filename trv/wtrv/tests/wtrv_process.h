// Running the built wtrv-script (and TRV2S) as processes in a scratch folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "../../trv2s/tests/process_support.h"

namespace wtrv_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";
inline const std::string script_driver = std::string(SUITE_BINARY_DIR) + "/trv/wtrv/wtrv-script";
inline const std::string trv2s = std::string(SUITE_BINARY_DIR) + "/trv/trv2s/TRV2S";
inline const std::string trv3s = std::string(SUITE_BINARY_DIR) + "/trv/trv3/TRV3S";

using trv2s_test::read_file;
using trv2s_test::write_file;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `program` in `dir` with XDG_CONFIG_HOME = dir/config and `input` on standard input; a
// `file_limit` (bytes) stands for a full disk: no file of the program grows beyond it.
inline Outcome run_program(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", rlim_t file_limit = 0) {
  write_file(dir / "stdin.txt", input);
  const fs::path out_path = dir / "stdout.txt", err_path = dir / "stderr.txt";
  const std::string config = (dir / "config").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open("stdin.txt", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string runtime = (dir / "runtime").string();
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (file_limit > 0) {
      ::signal(SIGXFSZ, SIG_DFL);  // the program makes a write past the limit fail
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// The scratch folders of this test process, in the temporary directory.
inline fs::path scratch_root() { return fs::temp_directory_path() / ("wtrv_test_" + std::to_string(::getpid())); }

// Removes the scratch folders when the tests of the process end.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch_root(), ignored);
  }
};
inline ::testing::Environment* const scratch_cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A fresh scratch folder for one test.
inline fs::path scratch(const std::string& name) {
  const fs::path dir = scratch_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline Outcome run_script(const fs::path& dir, const std::string& script, const std::vector<std::string>& args = {},
                          rlim_t file_limit = 0) {
  return run_program(dir, script_driver, args, script, file_limit);
}

inline const fs::path sleep_fixture = fs::path(SUITE_SOURCE_DIR) / "trv/trv2s/tests/testdata/lmm_sleep";

// A scratch folder with sleep.mdm made by TRV2S from the sleep-study fixture.
inline fs::path sleep_dir(const std::string& name) {
  const fs::path dir = scratch(name);
  for (const char* f : {"l1.dat", "l2.dat", "sleep.mdmt"}) fs::copy_file(sleep_fixture / f, dir / f);
  EXPECT_EQ(run_program(dir, trv2s, {"-r", "sleep.mdmt"}).status, 0);
  return dir;
}

}  // namespace wtrv_test
