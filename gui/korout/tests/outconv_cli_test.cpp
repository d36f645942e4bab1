// The outconv program: format words, exit status, messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using engines::testing::TempDir;

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome outconv(const TempDir& dir, std::vector<std::string> args) {
  static const std::string program = SUITE_BINARY_DIR "/gui/korout/outconv";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir / ".out", err = dir / ".err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Outcome r;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = dir.get(".out");
  r.err = dir.get(".err");
  return r;
}

TEST(OutconvProgram, ConvertsAndPrintsTheTarget) {
  TempDir dir;
  dir.put("run.OUT", " Goodness of Fit Statistics\n\n   Chi-Square = 1.0\n");
  struct Case {
    const char* word;
    const char* target;
  };
  for (const Case& c : {Case{"rtf", "run.RTF"}, Case{"505", "run.RTF"}, Case{"tex", "run.TEX"},
                        Case{"521", "run.TEX"}, Case{"html", "run.HTM"}, Case{"522", "run.HTM"}}) {
    const Outcome r = outconv(dir, {dir / "run.OUT", c.word});
    EXPECT_EQ(r.status, 0) << c.word;
    EXPECT_EQ(r.out, dir / c.target + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(dir.get(c.target).find("Chi-Square"), std::string::npos) << c.word;
  }
}

TEST(OutconvProgram, FailuresExitOneWithAMessage) {
  TempDir dir;
  dir.put("run.OUT", "x\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{dir / "run.OUT", "doc"}, "unknown format \"doc\""},
      {{dir / "missing.OUT", "rtf"}, "missing.OUT: no such report"},
      {{dir / std::string(300, 'n'), "rtf"}, "result -100"},
      {{dir.path().string(), "rtf"}, "not a regular file"},
      {{dir / "run.OUT"}, "usage: outconv REPORT rtf|tex|html"},
  };
  for (const Case& c : cases) {
    const Outcome r = outconv(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
