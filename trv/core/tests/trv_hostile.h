// Hostile-input runs of a TRV-family engine: the cases of hostile_runs.h with a temporary
// folder of their own (TMP) that the runs must leave empty; the cases run side by side.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../engines/shared/tests/support/hostile_runs.h"
#include "../../../engines/shared/tests/support/signal_moments.h"

namespace trv::testsupport {

// A named pipe that no process writes (made once per test program, in its own
// folder): an input linked to it must be refused, not waited on.
// The folder goes when the test program ends.
inline std::string pipe_without_writer() {
  struct Fifo {
    std::string dir, path;
    pid_t owner = ::getpid();
    Fifo() {
      dir = (std::filesystem::temp_directory_path() / "trvfifo_XXXXXX").string();
      if (::mkdtemp(dir.data()) == nullptr) {
        dir.clear();
        return;
      }
      const std::string fifo = dir + "/pipe";
      if (::mkfifo(fifo.c_str(), 0600) == 0) path = fifo;
    }
    ~Fifo() {
      if (dir.empty() || ::getpid() != owner) return;  // not in a child that ends through exit()
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Fifo fifo;
  return fifo.path;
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

namespace staging {

// Starts `program args` in `dir` (TMP there too); with `size_limit` the files
// it writes may not grow past it; with `signal` the run raises it at its
// `moment`-th moment (of `kind` when given).  The console goes to `console_pipe` when it
// is given (a pipe has no size limit), else to console.txt.
inline pid_t start(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& dir,
                   long size_limit, int console_pipe = -1, int signal = 0, long moment = 0,
                   const char* kind = nullptr) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = console_pipe >= 0 ? console_pipe : ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::setenv("TMP", dir.c_str(), 1);
  if (signal != 0) engines::testsupport::armSignalMoment(signal, moment, kind);
  if (size_limit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    const struct rlimit limit {static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

inline int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A report without its date and time lines.
inline std::string without_times(const std::string& report) {
  std::istringstream in(report);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Date:") == std::string::npos && line.find("Time:") == std::string::npos) out += line + "\n";
  }
  return out;
}

inline std::filesystem::path copy_of(const std::filesystem::path& fixture) {
  std::string pattern = (std::filesystem::temp_directory_path() / "trvstage_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  for (const auto& entry : std::filesystem::directory_iterator(fixture)) {
    std::filesystem::copy_file(entry.path(), std::filesystem::path(pattern) / entry.path().filename());
  }
  return pattern;
}

}  // namespace staging

// A run of `program args` (in a copy of `fixture`) that cannot write its report
// (a file-size limit of 2 KB standing for a full disk: ten runs at once) or that
// is interrupted at several moments leaves the earlier `report` byte for byte,
// or the new one whole; a failed run says what it could not write and ends non-zero, and
// no file of the run's own is left beside the inputs, the report and `also`.
// `complete_status`: the status of the run that completes (1 for a fixture that
// stops at its iteration limit on purpose, for a long report).
inline void expect_earlier_report_survives(const std::string& program, const std::filesystem::path& fixture,
                                           const std::vector<std::string>& args, const std::string& report,
                                           const std::vector<std::string>& also, int complete_status = 0) {
  namespace fs = std::filesystem;
  const std::string earlier = "earlier result: keep me\n";
  std::vector<fs::path> dirs;
  std::vector<pid_t> runs;
  std::vector<int> pipes;
  for (int run = 0; run < 10; ++run) {
    dirs.push_back(staging::copy_of(fixture));
    std::ofstream(dirs.back() / report) << earlier;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    runs.push_back(staging::start(program, args, dirs.back(), 2048, ends[1]));
    ::close(ends[1]);
    pipes.push_back(ends[0]);
  }
  for (std::size_t run = 0; run < runs.size(); ++run) {
    std::string console;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipes[run], buffer, sizeof buffer)) > 0;) console.append(buffer, static_cast<std::size_t>(n));
    ::close(pipes[run]);
    EXPECT_NE(staging::finish(runs[run]), 0) << run;
    EXPECT_EQ(engines::testsupport::slurpFile(dirs[run] / report), earlier) << run;
    // the report, or a scratch file in the same folder, names what could not be written
    EXPECT_NE(console.find(" could not be written"), std::string::npos) << console;
  }
  const fs::path dir = dirs.front();
  ASSERT_EQ(staging::finish(staging::start(program, args, dir, 0)), complete_status)
      << engines::testsupport::slurpFile(dir / "console.txt");
  const std::string whole = staging::without_times(engines::testsupport::slurpFile(dir / report));
  ASSERT_GT(whole.size(), 2048u);
  // interrupts at the moments of a run, SIGINT and SIGTERM in turn, until a run ends by itself
  bool ended = false;
  int turn = 0;
  for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !ended; moment *= 2, ++turn) {
    const int status = staging::finish(staging::start(program, args, dir, 0, -1, turn % 2 ? SIGTERM : SIGINT, moment));
    const std::string console = engines::testsupport::slurpFile(dir / "console.txt");
    ended = status == complete_status && console.find("nterrupt") == std::string::npos;
    EXPECT_EQ(staging::without_times(engines::testsupport::slurpFile(dir / report)), whole) << "moment " << moment;
  }
  EXPECT_TRUE(ended);
  // an interrupt at each moment of putting files in place or writing, with an
  // earlier report there: a run it ends keeps that report byte for byte, and
  // a run whose report has replaced it ends with the complete status
  for (const char* kind : {"commit", "write"}) {
    bool passed_all = false;
    for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !passed_all; moment *= 2) {
      std::ofstream(dir / report) << earlier;
      const int status = staging::finish(staging::start(program, args, dir, 0, -1, SIGINT, moment, kind));
      const std::string console = engines::testsupport::slurpFile(dir / "console.txt");
      const std::string now = engines::testsupport::slurpFile(dir / report);
      const bool interrupted = console.find("nterrupt") != std::string::npos;
      if (interrupted) {
        EXPECT_NE(status, 0) << kind << " moment " << moment;
        EXPECT_EQ(now, earlier) << kind << " moment " << moment << ": interrupted after the report was replaced";
      } else {
        EXPECT_EQ(status, complete_status) << kind << " moment " << moment << "\n" << console;
        EXPECT_EQ(staging::without_times(now), whole) << kind << " moment " << moment;
        passed_all = true;
      }
    }
  }
  std::vector<std::string> allowed = also;
  allowed.insert(allowed.end(), {report, "console.txt"});
  for (const auto& entry : fs::directory_iterator(fixture)) allowed.push_back(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
  }
  for (const fs::path& d : dirs) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
}

// An MDM creation (`program -r templ`) that cannot write its files (a
// file-size limit of 1 KB standing for a full disk) ends non-zero, names what
// it could not write, and leaves the earlier statistics file `stats` byte for
// byte; without the limit the same run replaces it.
inline void expect_earlier_statistics_survive(const std::string& program, const std::filesystem::path& fixture,
                                              const std::string& templ, const std::string& stats) {
  const std::filesystem::path dir = staging::copy_of(fixture);
  ASSERT_FALSE(dir.empty());
  const std::string earlier = "EARLIER statistics of the last good run\n";
  std::ofstream(dir / stats) << earlier;
  EXPECT_NE(staging::finish(staging::start(program, {"-r", templ}, dir, 1024)), 0);
  EXPECT_EQ(engines::testsupport::slurpFile(dir / stats), earlier);
  EXPECT_NE(engines::testsupport::slurpFile(dir / "console.txt").find("could not be written"), std::string::npos)
      << engines::testsupport::slurpFile(dir / "console.txt");
  EXPECT_EQ(staging::finish(staging::start(program, {"-r", templ}, dir, 0)), 0)
      << engines::testsupport::slurpFile(dir / "console.txt");
  EXPECT_NE(engines::testsupport::slurpFile(dir / stats), earlier);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// An MDM creation (`program -r templ` in a copy of `fixture`) interrupted at each moment it puts
// a file in place, and at moments of its writing (a termination request, which the engines take
// as Ctrl-C): its `outputs` (the MDM file, the statistics file, the template as understood) are
// all the earlier files, with a non-zero status, or all the new ones, with status 0.
inline void expect_creation_outputs_together(const std::string& program, const std::filesystem::path& fixture,
                                             const std::string& templ, const std::vector<std::string>& outputs) {
  const std::filesystem::path dir = staging::copy_of(fixture);
  ASSERT_FALSE(dir.empty());
  const auto contents = [&] {
    std::vector<std::string> now;
    for (const std::string& f : outputs) now.push_back(engines::testsupport::slurpFile(dir / f));
    return now;
  };
  ASSERT_EQ(staging::finish(staging::start(program, {"-r", templ}, dir, 0)), 0)
      << engines::testsupport::slurpFile(dir / "console.txt");
  const std::vector<std::string> made = contents();
  std::vector<std::string> earlier;
  for (const std::string& f : outputs) earlier.push_back("EARLIER " + f + "\n");
  for (const char* kind : {"commit", "write"}) {
    bool finished = false;
    for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !finished;
         moment = kind[0] == 'c' ? moment + 1 : moment * 2) {
      for (std::size_t k = 0; k < outputs.size(); ++k) std::ofstream(dir / outputs[k]) << earlier[k];
      const int status = staging::finish(staging::start(program, {"-r", templ}, dir, 0, -1, SIGTERM, moment, kind));
      const std::string console = engines::testsupport::slurpFile(dir / "console.txt");
      finished = console.find("nterrupt") == std::string::npos;
      if (finished) {
        EXPECT_EQ(status, 0) << kind << " moment " << moment << "\n" << console;
        EXPECT_TRUE(contents() == made) << kind << " moment " << moment << ": not every output is new";
      } else {
        EXPECT_NE(status, 0) << kind << " moment " << moment;
        EXPECT_TRUE(contents() == earlier) << kind << " moment " << moment << ": an interrupted run replaced a file";
      }
    }
    EXPECT_TRUE(finished) << kind;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace trv::testsupport
