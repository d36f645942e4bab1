/*
 * Runs real child processes through CCreateProcess and checks its error code, its waiting and the
 * exit status it hands back. The cases are a program that cannot be started, one that ends by
 * itself, and one held running until the test makes a file. The children are commands for /bin/sh.
 */
#include "korutils/create_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

TEST(CCreateProcess, AMissingProgramGivesZeroAndFileNotFound) {
  korutils::CCreateProcess p;
  EXPECT_EQ(p.GetErrorCode(), 0u);
  EXPECT_EQ(p.Create({"no/such/engine", "a.ks8"}, 1, 1), 0);
  EXPECT_EQ(p.GetErrorCode(), static_cast<unsigned long>(ENOENT));
  std::string text;
  p.GetErrorMessage(text);
  EXPECT_EQ(text, std::strerror(ENOENT));
  EXPECT_EQ(p.IsTerminated(), 1);  // no child to wait for
}

TEST(CCreateProcess, WaitsForTheChildAndRunsItInTheFolderGiven) {
  korutils::CCreateProcess p;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  // The exit status carries the answer: after -c the word sh becomes $0 and the folder $1, so the
  // script ends with 0 only when $PWD equals the folder passed.
  ASSERT_NE(p.Create({"/bin/sh", "-c", "test \"$PWD\" = \"$1\"", "sh", dir.string()}, 1, 1, dir.string()), 0);
  EXPECT_EQ(p.WaitForTermination(60000), korutils::CCreateProcess::kSignalled);
  EXPECT_EQ(p.IsTerminated(), 1);
  ASSERT_TRUE(WIFEXITED(p.exitStatus()));
  EXPECT_EQ(WEXITSTATUS(p.exitStatus()), 0);
  // an ended child: the wait returns at once
  EXPECT_EQ(p.WaitForTermination(500), korutils::CCreateProcess::kSignalled);
}

// The child runs until the test makes a file, so it is still running when asked.
TEST(CCreateProcess, ARunningChildIsNotTerminated) {
  const std::filesystem::path go =
      std::filesystem::temp_directory_path() / ("create_process_go_" + std::to_string(::getpid()));
  // A file left by an earlier process with the same id would end the child's loop at once.
  std::filesystem::remove(go);
  korutils::CCreateProcess p;
  ASSERT_NE(p.Create({"/bin/sh", "-c", "until [ -e \"$1\" ]; do sleep 0.05; done", "sh", go.string()}, 1, 1), 0);
  EXPECT_EQ(p.IsTerminated(), 0);
  EXPECT_EQ(p.WaitForTermination(1), korutils::CCreateProcess::kTimeout);
  std::ofstream(go).put('x');
  EXPECT_EQ(p.WaitForTermination(600000), korutils::CCreateProcess::kSignalled);
  std::filesystem::remove(go);
}

}  // namespace
