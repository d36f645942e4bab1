// What galvir27's tests share: a fresh folder per test (the family's TempDir), files written
// and read whole, fixtures copied in, and whole runs of the engine in the folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A problem (its lines up to the OU line, `head`) with a correlation at its bound +1 or -1: asked
// for the asymptotic file `ac` (an earlier one in its place), the run ends with status 1, its
// report holds `said`, the earlier file stays and no matrix file `matrix` is written; without the
// asymptotic file the run ends normally with the matrix file.
inline void expectNoAsymptoticFileAtBound(const fs::path& dir, const std::string& head, const std::string& matrix,
                                          const std::string& ac, const std::string& said) {
  writeText(dir / ac, "EARLIER\n");
  JobRun run = runJob(dir, head + "OU MA=PM PM=" + matrix + " AC=" + ac + "\n");
  EXPECT_EQ(run.status, 1) << run.report;
  EXPECT_NE(run.report.find(said), std::string::npos) << said << run.report;
  EXPECT_NE(run.report.find(" W_A_R_N_I_N_G: No asymptotic covariance matrix or variances: 1 correlation is at the "
                            "bound +1 or -1 and has no asymptotic variance.\n"),
            std::string::npos)
      << run.report;
  EXPECT_EQ(run.report.find("did not converge"), std::string::npos) << run.report;
  EXPECT_EQ(slurp(dir / ac), "EARLIER\n");
  EXPECT_FALSE(fs::exists(dir / matrix));
  run = runJob(dir, head + "OU MA=PM PM=" + matrix + "\n");
  EXPECT_EQ(run.status, 0) << run.report;
  EXPECT_TRUE(fs::exists(dir / matrix));
}

}  // namespace galvir::testsupport
