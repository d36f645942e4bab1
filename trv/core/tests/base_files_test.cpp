#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "base/signals.h"
#include "estimation/em.h"
#include "base_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;
using testing::TempDirScope;

std::vector<double> read_all_doubles(std::FILE* f) {
  std::rewind(f);
  std::vector<double> values;
  double v;
  while (std::fread(&v, sizeof v, 1, f) == 1) values.push_back(v);
  return values;
}

TEST(Dwritemat, WritesLowerTriangleRowByRow) {
  Engine e(trv2_params());
  // 3 x 3 inside a 4-wide array: a(i,j) = 10 i + j.
  std::vector<double> a(12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) a[static_cast<std::size_t>(i * 4 + j)] = 10 * i + j;
  std::vector<double> work(6);
  std::FILE* f = std::tmpfile();
  dwritemat(e, 3, a.data(), work.data(), f, 4);
  EXPECT_EQ(read_all_doubles(f), (std::vector<double>{0, 10, 11, 20, 21, 22}));
  std::fclose(f);
}

TEST(Dreadmat, FillsBothTrianglesAndReportsShortRead) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  std::FILE* f = std::tmpfile();
  const double packed[] = {1, 2, 3, 4, 5, 6};
  std::fwrite(packed, sizeof(double), 6, f);
  std::rewind(f);
  std::vector<double> a(9, -1), work(6);
  dreadmat(e, 3, work.data(), a.data(), f, 3);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 4, 2, 3, 5, 4, 5, 6}));
  EXPECT_EQ(con.out(), "");
  dreadmat(e, 3, work.data(), a.data(), f, 3);  // at the end of the file
  EXPECT_EQ(con.out(), "bad dreadmat");
  std::fclose(f);
}

TEST(TempDirectory, TmpThenTmpdirThenSlashTmp) {
  TempDirScope tmp;
  EXPECT_EQ(temp_directory(), tmp.path());
  ::setenv("TMP", "/no/such/folder", 1);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  EXPECT_EQ(temp_directory(), tmp.path());
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_directory(), "/tmp");
  if (tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(ScratchFiles, LiveInTmpAndAreDeletedOnClose) {
  TempDirScope tmp;
  Engine e(trv2_params());
  std::FILE* a = open_scratch_file(e);
  std::FILE* b = open_scratch_file(e);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tmp.file_count(), 2);
  const std::string name_a = e.scratch.slots[0].name;
  EXPECT_TRUE(name_a.starts_with(tmp.path() + "/"));
  std::fputs("data", a);
  close_scratch_file(e, a);
  EXPECT_FALSE(file_exists(name_a));
  EXPECT_EQ(tmp.file_count(), 1);
  EXPECT_EQ(open_scratch_file(e), e.scratch.slots[0].stream);  // the freed slot is reused
  close_scratch_files(e);
  EXPECT_EQ(tmp.file_count(), 0);
  (void)b;
}

TEST(ScratchFiles, AnAbortRemovesThem) {
  TempDirScope tmp;
  EXPECT_EXIT(
      {
        install_signal_handlers();
        Engine e(trv2_params());
        open_scratch_file(e);
        (void)work_file_name(e, 1);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(tmp.file_count(), 0);
}

// A scratch file that cannot grow (a file-size limit in a child process)
// stops the run with status 5, naming the file and the cause, whether the
// write itself fails, the flush before reading it back, or the byte writer of
// the MDM build.  The child checks the name and exits with the run's status.
TEST(ScratchFiles, AFullScratchFileIsNamed) {
  enum class Via { write_bytes, rewind, byte_writer };
  struct Case {
    const char* what;
    Via via;
    std::size_t bytes;
  };
  // In the child: fills the scratch file, then exits with the run's status
  // when the message names the file, else with 99.
  const auto fill = [](const Case& c) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Engine e(trv2_params());
    MemoryConsole con(e);
    std::FILE* f = open_scratch_file(e);
    const std::string name = std::filesystem::canonical(e.scratch.slots[0].name).string();
    const std::vector<char> bytes(c.bytes, 'x');
    int status = -1;
    try {
      status = run_end_status([&] {
        if (c.via == Via::byte_writer) {
          ByteWriter out(f, "scratch", scratch_write_failure);
          out.write(bytes.data(), bytes.size());
          out.flush();
        } else {
          write_bytes(e, bytes.data(), bytes.size(), f);
          rewind_scratch(f);
        }
      });
    } catch (const IoError& error) {
      status = exit_status_of_io_error(e, error.code(), error.what());  // as the engines' main does
    }
    const std::string message = con.err() + con.out();
    std::fprintf(stderr, "%s\n", message.c_str());
    const std::string want = "The scratch file " + name + " could not be written: the file is too large (";
    std::_Exit(message.find(want) != std::string::npos ? status : 99);
  };
  TempDirScope tmp;
  for (const Case& c : {Case{"a block past the limit", Via::write_bytes, 1 << 16},
                        Case{"buffered, failing when flushed", Via::rewind, 3000},
                        Case{"MDM build writer", Via::byte_writer, 1 << 16}}) {
    EXPECT_EXIT(fill(c), ::testing::ExitedWithCode(5), "could not be written: the file is too large \\(File too large\\)")
        << c.what;
  }
  EXPECT_EQ(tmp.file_count(), 0);
}

// A full disk and a cause that is not known.
TEST(ScratchFiles, WriteFailureTexts) {
  TempDirScope tmp;
  Engine e(trv2_params());
  std::FILE* f = open_scratch_file(e);
  const std::string name = std::filesystem::canonical(e.scratch.slots[0].name).string();
  EXPECT_EQ(scratch_write_failure(f, ENOSPC),
            "The scratch file " + name + " could not be written: the disk is full (No space left on device)");
  EXPECT_EQ(scratch_write_failure(f, 0),
            "The scratch file " + name + " could not be written: the disk is full or the file too large");
  EXPECT_EQ(scratch_write_failure(nullptr, EFBIG),
            "A scratch file in " + tmp.path() + " could not be written: the file is too large (File too large)");
  close_scratch_files(e);
}

TEST(ScratchFiles, FiftyFirstStopsTheRun) {
  TempDirScope tmp;
  Engine e(trv2_params());
  MemoryConsole con(e);
  for (std::size_t i = 0; i < scratch_slots; ++i) ASSERT_NE(open_scratch_file(e), nullptr);
  EXPECT_EQ(tmp.file_count(), 50);
  EXPECT_EQ(run_end_status([&] { open_scratch_file(e); }), 1);
  EXPECT_EQ(con.out(), "Cannot open any more scratch files!\n");
  EXPECT_EQ(tmp.file_count(), 0);  // the stop deleted them all
}

TEST(InitEngineGlobals, ReservesThreeWorkFilesThatTheEndDeletes) {
  TempDirScope tmp;
  EngineParams params = trv2_params();
  params.work_files_on_demand = false;
  Engine e(params);
  MemoryConsole con(e);
  init_engine_globals(e);
  EXPECT_EQ(tmp.file_count(), 3);
  for (const std::string* name : {&e.scratch.temp_name_1, &e.scratch.temp_name_2, &e.scratch.temp_command_file}) {
    EXPECT_TRUE(name->starts_with(tmp.path() + "/"));
    EXPECT_TRUE(file_exists(*name));
  }
  EXPECT_NE(e.scratch.temp_name_1, e.scratch.temp_name_2);
  EXPECT_EQ(work_file_name(e, 2), e.scratch.temp_name_2);
  EXPECT_EQ(tmp.file_count(), 3);
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 0); }), 0);
  EXPECT_EQ(tmp.file_count(), 0);
  EXPECT_TRUE(e.scratch.temp_name_1.empty());
}

// TRV2S makes a work file only when the run first needs it; the end deletes
// the ones it made.
TEST(InitEngineGlobals, WorkFilesOnDemand) {
  TempDirScope tmp;
  Engine e(trv2_params());
  MemoryConsole con(e);
  init_engine_globals(e);
  EXPECT_EQ(tmp.file_count(), 0);
  const std::string second = work_file_name(e, 2);
  EXPECT_TRUE(second.starts_with(tmp.path() + "/"));
  EXPECT_TRUE(file_exists(second));
  EXPECT_EQ(work_file_name(e, 2), second);
  EXPECT_NE(work_file_name(e, 3), second);
  EXPECT_EQ(tmp.file_count(), 2);
  EXPECT_TRUE(e.scratch.temp_name_1.empty());
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 0); }), 0);
  EXPECT_EQ(tmp.file_count(), 0);
  EXPECT_FALSE(file_exists(second));
}

TEST(OpenFile, FailureMessagesByMode) {
  struct Case {
    const char* mode;
    const char* tail;
  };
  for (const Case& c : {Case{"r", "reading\n"}, Case{"wb", "writing\n"}, Case{"a", "writing\n"}, Case{"x", ""}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { open_file(e, "/no/such/dir/f.dat", c.mode); }), 1);
    EXPECT_EQ(con.out(), std::string("Unable to open /no/such/dir/f.dat for ") + c.tail);
    EXPECT_FALSE(con.err().empty());
  }
}

TEST(OpenFile, OnlyRegularFilesAreRead) {
  const struct {
    const char* name;
    const char* says;
  } cases[] = {{"/dev/zero", " is not a regular file and cannot be read.\n"},
               {"/", " is a folder, not a file, and cannot be read.\n"}};
  for (const auto& c : cases) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    EXPECT_EQ(run_end_status([&] { open_file(e, c.name, "rb"); }), 1);
    EXPECT_EQ(con.out(), std::string(c.name) + c.says);
  }
}

std::string file_text(const std::string& name) {
  std::string text;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void write_text(const std::string& name, const char* text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

// A written file takes the place of its earlier file only when closed, as one step: until
// then the earlier file is there whole; afterwards the folder holds the new file alone, and
// another link to the earlier file still holds the earlier text.
TEST(OpenFile, AWrittenFileReplacesItsEarlierFileWhenClosed) {
  const struct {
    const char* mode;
    bool earlier;
    const char* after;
  } cases[] = {{"w", true, "new\n"}, {"a", true, "old\nnew\n"}, {"w", false, "new\n"}, {"a", false, "new\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.earlier ? " over an earlier file" : " as a new file"));
    TempDirScope dir;
    const std::string name = dir.path() + "/out.txt", link = dir.path() + "/link.txt";
    if (c.earlier) {
      write_text(name, "old\n");
      ASSERT_EQ(::link(name.c_str(), link.c_str()), 0);
    }
    Engine e(trv2_params());
    MemoryConsole con(e);
    std::FILE* f = open_file(e, name, c.mode);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    ASSERT_EQ(std::fflush(f), 0);
    EXPECT_EQ(file_text(name), c.earlier ? "old\n" : "");
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(file_text(name), c.after);
    EXPECT_EQ(dir.file_count(), c.earlier ? 2 : 1);
    if (c.earlier) {
      EXPECT_EQ(file_text(link), "old\n");
    }
    EXPECT_EQ(con.out(), "");
  }
}

// An interrupt that the iterations took and no one answered ends the run when an
// output would replace its file, or when the run ends keeping its outputs: the
// earlier file stays and the new one is removed.
TEST(OpenFile, AnUnansweredInterruptEndsTheRunBeforeAnOutputReplacesItsFile) {
  for (const bool at_close : {true, false}) {
    SCOPED_TRACE(at_close ? "closing the output" : "settling the run's outputs");
    TempDirScope dir;
    const std::string name = dir.path() + "/out.txt";
    write_text(name, "old\n");
    EXPECT_EXIT(
        {
          install_signal_handlers();
          Engine e(trv2_params());
          std::FILE* f = open_file(e, name, "w");
          std::fputs("new\n", f);
          install_iteration_interrupt();
          ::raise(SIGINT);  // taken by the iterations' handler: only the flag is set
          if (at_close) {
            std::fclose(f);
          } else {
            settle_open_outputs(e, true, true);
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file_text(name), "old\n");
    EXPECT_EQ(dir.file_count(), 1);
  }
}

// With the run's handlers a console that stops reading (SIGPIPE) and a file-size limit
// (SIGXFSZ) fail the write (EPIPE, EFBIG) instead of ending the run, and once the outputs are in
// place no interrupt ends it; a handler the program set for SIGXFSZ before stays.
TEST(Signals, AWriteThatCannotGoOnFailsAndPlacedOutputsOutlastInterrupts) {
  TempDirScope dir;
  const std::string name = dir.path() + "/big";
  EXPECT_EXIT(
      {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
        install_signal_handlers();
        ::raise(SIGPIPE);
        ::raise(SIGXFSZ);
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(2);
        ::close(ends[0]);
        const bool broken = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::FILE* f = std::fopen(name.c_str(), "w");
        if (f == nullptr) std::_Exit(3);
        const std::string bytes(64, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        const bool too_large = std::fflush(f) != 0 && errno == EFBIG;
        ignore_interrupts_for_this_run();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::raise(sig);
        std::_Exit(broken && too_large ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, [](int) { std::_Exit(7); });
        install_signal_handlers();
        ::raise(SIGXFSZ);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(PutInPlace, ANewFileThatIsMissingLeavesTheTarget) {
  TempDirScope dir;
  const std::string target = dir.path() + "/out.txt";
  write_text(target, "old\n");
  EXPECT_EQ(put_in_place(dir.path() + "/missing", target), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file_text(target), "old\n");
  EXPECT_EQ(dir.file_count(), 1);
}

TEST(Report, AWriteThatFailedStopsTheRunAtTheClose) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  open_report_file(e, "/dev/full", "w");
  rep_printf(e, "a line of the report\n");
  EXPECT_EQ(run_end_status([&] { close_report(e); }), 5);
  EXPECT_EQ(con.out(), std::string("The report /dev/full could not be written: No space left on device\n") +
                           " Unable to write. Full disk?\n");
  EXPECT_EQ(e.report.stream, nullptr);
}

TEST(Report, TheNormalEndChecksAReportLeftOpen) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  open_report_file(e, "/dev/full", "w");
  rep_printf(e, "a line of the report\n");
  EXPECT_EQ(run_end_status([&] { fatal_error(e, 0); }), 5);
  EXPECT_EQ(con.out(), std::string("The report /dev/full could not be written: No space left on device\n") +
                           " Unable to write. Full disk?\n");
}

TEST(WriteBytes, ShortWriteIsCode5) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  const char data[16] = {};
  EXPECT_EQ(run_end_status([&] { write_bytes(e, data, sizeof data, full); }), 5);
  EXPECT_EQ(con.out(), " Unable to write. Full disk?\n");
  std::fclose(full);
}

TEST(ReadBytes, WholeBlocksOnly) {
  std::FILE* f = std::tmpfile();
  std::fputs("abc", f);
  std::rewind(f);
  char buf[4] = {};
  EXPECT_EQ(read_bytes(buf, 0, f), 1);
  EXPECT_EQ(read_bytes(buf, 2, f), 1);
  EXPECT_EQ(read_bytes(buf, 2, f), 0);  // one byte left
  std::fclose(f);
}

}  // namespace
}  // namespace trv
