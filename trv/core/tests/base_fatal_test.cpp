/*
 * Checks how a run ends: which message goes to the console or the report, which exit status
 * results, and what is closed or waited for on the way. Each end is provoked inside
 * run_end_status, which hands back the status so that the test can go on and look at the captured
 * console and the report file. Engines take their message table, error routine and pause function
 * from EngineParams, so tests replace these before they construct the Engine.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;
using testing::TempDirScope;

// Reads the file byte for byte; one that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FatalError, ConsoleMessagesAndExitStatus) {
  struct Case {
    int code;
    const char* text;
    const char* expected;
  };
  // The text fills the message's argument, so "2" becomes "level-2". Code 0 ends silently, and 23,
  // which has no message of its own, is named as a bad code but stays the status.
  for (const Case& c : {Case{0, "", ""}, Case{1, "data.dat", " data.dat is an empty file\n"},
                        Case{2, "2", " No more level-2 groups left for analysis!\n"},
                        Case{7, "abc", " Data do not match format at:\nabc\n"},
                        Case{13, "21", "Sum of level-2 weights is zero. Unable to continue\n"},
                        Case{15, "", "Unable to get a proper response\n"},
                        Case{23, "", "Bad exit code 23\n"}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { fatal_error(e, c.code, c.text); }), c.code);
    EXPECT_EQ(con.out(), c.expected) << c.code;
  }
}

TEST(FatalError, ReportCodesNameTheEngineAndGoToTheReport) {
  TempDirScope tmp;
  const std::string report = tmp.path() + "/run.out";
  Engine e(trv2_params());
  MemoryConsole con(e);
  // The test opens this stream but does not close it: fatal_error does, which also flushes the
  // text that slurp reads below.
  e.report.stream = std::fopen(report.c_str(), "w");
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 16); }), 16);
  EXPECT_EQ(e.report.stream, nullptr);  // closed
  // the console says it too
  EXPECT_TRUE(con.out().starts_with("TRV2 is unable to compute starting values based on the specified model.\n"));
  EXPECT_TRUE(slurp(report).starts_with("TRV2 is unable to compute starting values based on the specified model.\n"));
}

TEST(FatalError, ReportCodeWithoutReportGoesToTheConsole) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  // Like code 16 this one is meant for the report, but no report is open here.
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 12, "Tau"); }), 12);
  EXPECT_EQ(con.out(), "Matrix Tau is not invertible. Unable to continue\n");
}

TEST(FatalError, BinaryRunCutsTheReportAtItsPosition) {
  TempDirScope tmp;
  const std::string report = tmp.path() + "/run.out";
  for (int binary : {1, 0}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    e.report.stream = std::fopen(report.c_str(), "w+");
    std::fputs("kept text|old tail of an earlier pass", e.report.stream);
    // "kept text|" is 10 characters long, so the position stands at the start of the old tail.
    // With binary_count_run set the file is cut there; without it the tail stays.
    std::fseek(e.report.stream, 10, SEEK_SET);
    e.run.binary_count_run = binary;
    EXPECT_EQ(run_end_status([&] { fatal_error(e, 0); }), 0);
    EXPECT_EQ(slurp(report), binary ? "kept text|" : "kept text|old tail of an earlier pass");
  }
}

TEST(FatalError, CodesBeyondAnExitStatusStillFail) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  // An exit status keeps only the low 8 bits, so 256 would arrive as 0 and look like success; 1 is
  // used instead.
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 256); }), 1);
  EXPECT_EQ(con.out(), "Bad exit code 256\n");
}

TEST(FatalError, ErrorStopExitsOne) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  EXPECT_EQ(run_end_status([&] { error_stop(e); }), 1);
  EXPECT_EQ(con.out(), "");
}

struct Recorded {
  int code = -1;
  std::string text;
  int exit_status = -1;
};

// The error routine is a plain function without captures, so what it receives goes into this
// static object, which the test reads afterwards.
Recorded& recorded() {
  static Recorded r;
  return r;
}

void recording_routine(Engine&, int code, std::string_view text, int exit_status) {
  // The text is copied into a string because a view does not keep the caller's characters alive.
  recorded() = Recorded{code, std::string(text), exit_status};
}

TEST(FatalError, TheEnginesOwnRoutineAndTableAreUsed) {
  // The code is the index into the table, so code 1 picks the second entry and %s becomes the
  // engine's name. The unused text "ignored" does not appear.
  static constexpr FatalMessage table[] = {{FatalChannel::console, FatalArg::none, ""},
                                           {FatalChannel::console, FatalArg::engine_name, "%s stops\n"}};
  EngineParams p = trv2_params();
  p.name = "TRV3";
  p.fatal_messages = table;
  {
    Engine e(p);
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { fatal_error(e, 1, "ignored"); }), 1);
    EXPECT_EQ(con.out(), "TRV3 stops\n");
  }
  p.error_routine = recording_routine;
  Engine e(p);
  // The routine simply returns, and the run still ends with the code as its status. The two-entry
  // table is not consulted for code 9.
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 9, "x.dat"); }), 9);
  EXPECT_EQ(recorded().code, 9);
  EXPECT_EQ(recorded().text, "x.dat");
  EXPECT_EQ(run_end_status([&] { error_stop(e); }), 1);
  EXPECT_EQ(recorded().exit_status, 1);
}

TEST(RunGuarded, FailuresBecomeExitStatus) {
  struct Case {
    int io_code;  // -1: allocation failure, -2: plain return
    int status;
    const char* console;
  };
  // An IoError ends with its own code, except that code 0 becomes 1, since a failure must not look
  // like success. An allocation failure ends with 3, and a plain return with 0.
  for (const Case& c : {Case{5, 5, " Unable to write. Full disk?\n"}, Case{4, 4, " Unexpected end of file on read\n"},
                        Case{0, 1, ""}, Case{-1, 3, " Out of memory. Please run a smaller problem\n"},
                        Case{-2, 0, ""}}) {
    TempDirScope tmp;
    Engine e(trv2_params());
    MemoryConsole con(e);
    init_engine_globals(e);
    const std::string work = e.scratch.temp_name_2;
    const int status = run_guarded(e, [&] {
      if (c.io_code >= 0) throw IoError(c.io_code, "what went wrong");
      if (c.io_code == -1) throw std::bad_alloc();
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(con.out(), c.console);
    // The exception's own words go to the error stream, while the message for the code goes to the
    // console output.
    EXPECT_EQ(con.err(), c.io_code >= 0 ? "what went wrong\n" : "");
    EXPECT_FALSE(file_exists(work));
  }
}

// The pause before the end (always, -w, or an MDM file to be replaced) is for a
// person at a terminal: without one, a script or a front end, nothing waits.
int pauses = 0;

TEST(FatalError, PausesOnlyWhenAPersonWatchesTheConsole) {
  // a pseudo-terminal stands for the person's terminal (where the system has one)
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  const bool have_terminal = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  const std::string terminal = have_terminal ? ::ptsname(master) : "";
  for (const bool at_terminal : {false, true}) {
    if (at_terminal && !have_terminal) break;
    // Each way sets one of the three switches that ask for a pause: 0 always_pause, 1
    // front_end_wait, 2 force_wait.
    for (const int way : {0, 1, 2}) {
      EngineParams params = trv2_params();
      params.always_pause = way == 0;
      // Counts 1 for a pause of three seconds and 100 for any other length, so a total of 1 proves
      // a single pause of the right length.
      params.pause = [](int seconds) { pauses += seconds == 3 ? 1 : 100; };
      Engine e(params);
      MemoryConsole con(e);
      std::FILE* tty = at_terminal ? std::fopen(terminal.c_str(), "r+") : nullptr;
      if (at_terminal) {
        ASSERT_NE(tty, nullptr);
        // Input and output both become the terminal; in the other round they remain the
        // MemoryConsole's streams and no pause may happen.
        e.console.in = tty;
        e.console.out = tty;
      }
      e.run.front_end_wait = way == 1 ? 1 : 0;
      e.run.force_wait = way == 2 ? 1 : 0;
      pauses = 0;
      EXPECT_EQ(run_end_status([&] { fatal_error(e, 0); }), 0);
      EXPECT_EQ(pauses, at_terminal ? 1 : 0) << way;
      if (tty != nullptr) {
        e.console.in = stdin;
        e.console.out = stdout;
        std::fclose(tty);
      }
    }
  }
  if (master >= 0) ::close(master);
}

}  // namespace
}  // namespace trv
