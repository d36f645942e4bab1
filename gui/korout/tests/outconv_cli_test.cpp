// The outconv program: format words, exit status, messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <cstring>

#include "korout/outconv.h"
#include "support/signal_moments.h"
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

// Runs outconv under a file-size limit (a full disk).
Outcome limited_outconv(const TempDir& dir, const std::string& report, const char* word, rlim_t bytes) {
  static const std::string program = SUITE_BINARY_DIR "/gui/korout/outconv";
  const std::string out = dir / ".out", err = dir / ".err";
  Outcome r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::signal(SIGXFSZ, SIG_DFL);  // the program makes a write past the limit fail
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::execl(program.c_str(), program.c_str(), report.c_str(), word, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = dir.get(".out");
  r.err = dir.get(".err");
  return r;
}

std::set<std::string> names_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  return names;
}

// A document that cannot be written completely (no room past 8 KB) is not kept: the earlier
// document stays as it was, nothing else is left, and the run ends with status 1 naming it.
TEST(OutconvProgram, ACutDocumentIsNotKept) {
  const std::string report = std::string(SUITE_SOURCE_DIR) + "/gui/korout/tests/testdata/hs1939/hs1939.OUT";
  struct Case {
    const char* word;
    const char* target;
  };
  for (const Case& c : {Case{"html", "hs1939.HTM"}, Case{"rtf", "hs1939.RTF"}, Case{"tex", "hs1939.TEX"}}) {
    TempDir dir;
    std::filesystem::copy_file(report, dir / "hs1939.OUT");
    dir.put(c.target, "earlier document\n");
    const std::set<std::string> before = names_in(dir);
    const Outcome r = limited_outconv(dir, dir / "hs1939.OUT", c.word, 8192);
    EXPECT_EQ(r.status, 1) << c.word << r.err;
    EXPECT_NE(r.err.find(dir / c.target + ": the document could not be written completely"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.get(c.target), "earlier document\n") << c.word;
    std::set<std::string> after = names_in(dir);
    after.erase(".out");
    after.erase(".err");
    EXPECT_EQ(after, before) << c.word;
    // with room the same conversion is complete
    const Outcome whole = limited_outconv(dir, dir / "hs1939.OUT", c.word, 1 << 20);
    EXPECT_EQ(whole.status, 0) << c.word << whole.err;
    EXPECT_GT(dir.get(c.target).size(), 8192u) << c.word;
  }
}

// A target that is a device is refused before anything is written (a device without end
// would otherwise be copied without limit).
TEST(OutconvProgram, ATargetThatIsNoRegularFileIsRefused) {
  const std::string report = std::string(SUITE_SOURCE_DIR) + "/gui/korout/tests/testdata/hs1939/hs1939.OUT";
  for (const char* device : {"/dev/zero", "/dev/full"}) {
    TempDir dir;
    std::filesystem::copy_file(report, dir / "hs1939.OUT");
    std::filesystem::create_symlink(device, dir / "hs1939.HTM");
    const Outcome r = limited_outconv(dir, dir / "hs1939.OUT", "html", 1 << 20);
    EXPECT_EQ(r.status, 1) << device << r.err;
    EXPECT_NE(r.err.find(dir / "hs1939.HTM: not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir), (std::set<std::string>{".err", ".out", "hs1939.HTM", "hs1939.OUT"})) << device;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "hs1939.HTM"));
    // the library entry refuses it too
    char path[256] = {};
    const std::string name = dir / "hs1939.OUT";
    std::memcpy(path, name.c_str(), name.size() + 1);
    EXPECT_EQ(OUTCONV_main2any(path, kOutconvHtml), -310) << device;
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
      {{dir.path().string(), "rtf"}, "is a folder, not a report"},
      {{dir / "run.OUT"}, "usage: outconv REPORT rtf|tex|html"},
  };
  for (const Case& c : cases) {
    const Outcome r = outconv(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// -h and --help are requests: the usage on standard output, status 0.
TEST(OutconvProgram, HelpIsARequest) {
  TempDir dir;
  for (const char* word : {"-h", "--help"}) {
    const Outcome r = outconv(dir, {word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "usage: outconv REPORT rtf|tex|html\n");
    EXPECT_EQ(r.err, "");
  }
}

// A report whose name already has the document's extension is its own target: said so, and the
// report stays as it was.
TEST(OutconvProgram, TheReportAsItsOwnDocumentIsRefused) {
  TempDir dir;
  dir.put("x.RTF", " Goodness of Fit Statistics\n");
  const Outcome r = outconv(dir, {dir / "x.RTF", "rtf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x.RTF is the report itself"), std::string::npos) << r.err;
  EXPECT_EQ(dir.get("x.RTF"), " Goodness of Fit Statistics\n");
}

// Starts outconv on REPORT with WORD; standard output and error go to the null device. With a
// signal, the run raises it in itself at its `moment`-th moment.
pid_t start_outconv(const std::string& report, const char* word, int signal = 0, long moment = 0) {
  static const std::string program = SUITE_BINARY_DIR "/gui/korout/outconv";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (signal != 0) engines::testsupport::armSignalMoment(signal, moment);
    ::execl(program.c_str(), program.c_str(), report.c_str(), word, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Runs converting one report at the same moment each write a complete document: no run takes
// another's scratch file.
TEST(OutconvProgram, RunsAtOnceEachWriteTheWholeDocument) {
  const std::string report = std::string(SUITE_SOURCE_DIR) + "/gui/korout/tests/testdata/hs1939/hs1939.OUT";
  TempDir dir;
  std::filesystem::copy_file(report, dir / "hs1939.OUT");
  ASSERT_EQ(outconv(dir, {dir / "hs1939.OUT", "html"}).status, 0);
  const std::string single = dir.get("hs1939.HTM");
  ASSERT_GT(single.size(), 1000u);
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(start_outconv(dir / "hs1939.OUT", "html"));
    for (pid_t pid : runs) {
      int ws = 0;
      ::waitpid(pid, &ws, 0);
      EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "round " << round;
    }
    EXPECT_EQ(dir.get("hs1939.HTM"), single) << "round " << round;
    EXPECT_EQ(names_in(dir), (std::set<std::string>{".err", ".out", "hs1939.HTM", "hs1939.OUT"}));
  }
}

// An interrupted run (status 1) leaves the earlier document as it was and no partial file
// beside it; a run that ends with status 0 leaves the new complete one.
TEST(OutconvProgram, AnInterruptedRunLeavesNoPartialDocument) {
  const std::string report = std::string(SUITE_SOURCE_DIR) + "/gui/korout/tests/testdata/hs1939/hs1939.OUT";
  struct Case {
    const char* word;
    const char* target;
  };
  for (const Case& c : {Case{"rtf", "hs1939.RTF"}, Case{"html", "hs1939.HTM"}}) {
    TempDir dir;
    std::filesystem::copy_file(report, dir / "hs1939.OUT");
    ASSERT_EQ(outconv(dir, {dir / "hs1939.OUT", c.word}).status, 0);
    const std::string complete = dir.get(c.target);
    dir.put(c.target, "earlier document\n");
    bool ended = false;
    int k = 0;
    for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !ended; moment *= 2, ++k) {
      const pid_t pid = start_outconv(dir / "hs1939.OUT", c.word, k % 2 ? SIGTERM : SIGINT, moment);
      int ws = 0;
      ::waitpid(pid, &ws, 0);
      ended = WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
      const std::string now = dir.get(c.target);
      EXPECT_TRUE(now == complete || now == "earlier document\n") << c.word << " at " << k;
      EXPECT_EQ(names_in(dir), (std::set<std::string>{".err", ".out", "hs1939.OUT", c.target}))
          << c.word << " at " << k;
      // once the document is in place an interrupt no longer stops the run
      EXPECT_EQ(now == complete, ended) << c.word << " at " << k;
      if (now == complete) dir.put(c.target, "earlier document\n");
    }
    EXPECT_TRUE(ended) << c.word;
    EXPECT_GT(k, 3) << c.word;
  }
}

}  // namespace
