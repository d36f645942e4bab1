// What galvir27's tests share: a fresh folder per test (the family's TempDir), files written
// and read whole, fixtures copied in, and whole runs of the engine in the folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "../../shared/tests/temp_dir.h"
#include "driver/program.h"
#include "state.h"

namespace galvir::testsupport {

namespace fs = std::filesystem;

using Folder = engines::testing::TempDir;

// testdata/<name> of galvir's tests.
inline fs::path testData(const std::string& name = {}) {
  const fs::path root = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";
  return name.empty() ? root : root / name;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Copies the named files of a fixture folder into dir.
inline void copyFixture(const fs::path& fixture, const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* n : names) fs::copy_file(fixture / n, dir / n, fs::copy_options::overwrite_existing);
}

// One run of galvir27 in process: the command file `job.gv2` of the folder (written from
// `commands` unless empty) with the report `job.out`; more words follow the two names.
struct JobRun {
  int status = -1;
  std::string report;
};

inline JobRun runJob(const fs::path& dir, const std::string& commands, const std::vector<std::string>& more = {},
                  const std::string& job = "job.gv2", const std::string& out = "job.out") {
  if (!commands.empty()) writeText(dir / job, commands);
  State st;
  std::vector<std::string> args{(dir / job).string(), (dir / out).string()};
  args.insert(args.end(), more.begin(), more.end());
  JobRun r;
  r.status = galvirMain(st, args);
  r.report = slurp(dir / out);
  return r;
}

}  // namespace galvir::testsupport
