// Test helpers: a fresh folder per test and a run of the program in it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "shared/tests/temp_dir.h"

extern char** environ;

namespace designfit::testing {

namespace fs = std::filesystem;

using Folder = engines::testing::TempDir;

inline bool exists(const Folder& dir, const std::string& name) { return fs::exists(dir.path() / name); }

// A GVD file of the named variables and the cases row by row.
inline void writeGvdFixture(const Folder& dir, const std::string& name, const std::vector<std::string>& names,
                            double missing, const std::vector<double>& data) {
  engines::GvdFile g;
  for (const std::string& n : names) {
    engines::GvdVariable v;
    v.name = n;
    g.vars.push_back(v);
  }
  g.header.missing = missing;
  g.data = data;
  fs::create_directories((dir.path() / name).parent_path());
  std::ofstream out(dir.path() / name, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, g);
}

struct Outcome {
  int status = -1;
  std::string console;
};

// Runs DesignFit in the folder with the given words; standard input is `input`; TMPDIR is the
// folder's "tmp" subfolder, so that the scratch folder of the run can be looked for.
inline Outcome runProgram(const Folder& dir, const std::vector<std::string>& words, const std::string& input = "") {
  const std::string program = std::string(SUITE_BINARY_DIR) + "/engines/designfit/DesignFit";
  fs::create_directories(dir.path() / "tmp");
  dir.put("stdin.txt", input);
  std::vector<std::string> copy = words;
  copy.insert(copy.begin(), program);
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
  env.push_back("TMPDIR=" + (dir.path() / "tmp").string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string consolePath = dir / "console.txt";
  const std::string stdinPath = dir / "stdin.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Outcome r;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.console = dir.get("console.txt");
  fs::remove(dir / "console.txt");
  fs::remove(dir / "stdin.txt");
  return r;
}

// Files left in the TMPDIR of runProgram.
inline int scratchLeft(const Folder& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "tmp")) ++n;
  return n;
}

// The lines of a data file in another order within each run of equal values of column `group` (the
// whole file for -1): the first, third, fifth ... then the second, fourth ...
inline std::string interleaveWithinGroups(const std::string& text, int group) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  auto key = [&](const std::string& line) {
    size_t at = line.find_first_not_of(" \t,");
    for (int k = 0; k < group && at != std::string::npos; ++k)
      at = line.find_first_not_of(" \t,", line.find_first_of(" \t,", at));
    if (group < 0 || at == std::string::npos) return std::string();
    return line.substr(at, line.find_first_of(" \t,", at) - at);
  };
  std::string out;
  for (size_t start = 0, end = 0; start < lines.size(); start = end) {
    for (end = start + 1; end < lines.size() && key(lines[end]) == key(lines[start]);) ++end;
    for (size_t parity = 0; parity < 2; ++parity)
      for (size_t i = start + parity; i < end; i += 2) out += lines[i] + "\n";
  }
  return out;
}

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace designfit::testing
