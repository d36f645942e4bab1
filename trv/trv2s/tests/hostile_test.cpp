// TRV2S on damaged and hostile inputs (testdata/hostile): a damaged file or an invalid
// value ends the run with its message and status, no input file changes and no temporary
// file is left.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../core/tests/trv_hostile.h"

namespace {

using engines::testsupport::HostileCase;

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      // the whole invalid option is shown and written to the report; the run goes on
      {"TRV2S-1", {"sim.mdm", "roundtrip.trv"}, 0, "roundtrip.out",
       "WARNING: invalid option on level-2 variable W: -2147483648 (ignored)"},
      {"TRV2S-2", {"sleep.mdm", "model.trv"}, 1, "",
       "Invalid constraint label 2147483647: labels run from 0 to the number of fixed effects, 2"},
      {"TRV2S-3", {"est.mdm", "model.trv"}, 1, "", "The MDM file est.mdm is damaged: the largest group is larger than the file."},
      {"output_command", {"sleep.mdm", "model.trv"}, 1, "",
       "\"model.trv\" is the command file of this run and cannot also be the report (OUTPUT:)."},
      // the command-file error keeps its own exit status
      {"stopval_nan", {"sleep.mdm", "model.trv"}, 8, "", "Error in command file at line   3"},
      {"slash_in_name", {"sleep.mdm", "model.trv"}, 8, "", "Error in command file at line   5"},
      // a report on a full disk ends like a newcmd or MDM file that cannot be written
      {"full_report", {"sleep.mdm", "sleep.trv"}, 5, "",
       "The report sleep.out could not be written: No space left on device\n Unable to write. Full disk?\n",
       {}, {{"sleep.out", "/dev/full"}}},
      // the input template keeps its name and its comment line; the copy goes beside it
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "creatmdm.new.mdmt", "mdmname:sleep.mdm\n"},
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "",
       "creatmdm.mdmt is the template of this run: the template is written as creatmdm.new.mdmt.\n"},
      // devices that never end are not read
      {"zero_device", {"sleep.mdm", "z.trv"}, 1, "", "z.trv is not a regular file and cannot be read.\n", {},
       {{"z.trv", "/dev/zero"}}},
      {"zero_device", {"-r", "sleep.mdmt"}, 1, "", "sleep1.dat is not a regular file and cannot be read.\n",
       {"new.mdm"}, {{"sleep1.dat", "/dev/zero"}}},
      // a pipe that no one writes is refused at once, as command file, MDM file or raw data
      {"full_report", {"sleep.mdm", "f.trv"}, 1, "", "f.trv is not a regular file and cannot be read.\n", {},
       {{"f.trv", trv::testsupport::pipe_without_writer()}}},
      {"full_report", {"f.mdm", "sleep.trv"}, 1, "", "f.mdm is not a regular file and cannot be read.\n", {},
       {{"f.mdm", trv::testsupport::pipe_without_writer()}}},
      {"zero_device", {"-r", "sleep.mdmt"}, 1, "", "sleep1.dat is not a regular file and cannot be read.\n",
       {"new.mdm"}, {{"sleep1.dat", trv::testsupport::pipe_without_writer()}}},
      // the command file the run writes cannot also be its report
      {"newcmd_report", {"sleep.mdm", "sleep.trv"}, 1, "",
       trv::testsupport::written_command_file_clash("newcmd.trv"), {"newcmd.trv"}},
      // package files with fewer cases than their headers claim make no MDM
      {"cut_packages", {"-r", "spss.mdmt"}, 1, "", "sleep1.sav ends after 145 of its 180 cases: the file is cut short.\n",
       {"spss.mdm"}},
      {"cut_packages", {"-r", "stata.mdmt"}, 1, "",
       "sleep1.dta ends after 141 of its 180 cases: the file is cut short.\n", {"stata.mdm"}},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trv2s/TRV2S", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

namespace fs = std::filesystem;

// Starts TRV2S on the report fixture in `dir`; with `size_limit` the files it writes may not grow past it.
pid_t start_run(const fs::path& dir, long size_limit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::setenv("TMP", dir.c_str(), 1);
  if (size_limit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    const struct rlimit limit {static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::execl(SUITE_BINARY_DIR "/trv/trv2s/TRV2S", "TRV2S", "sleep.mdm", "sleep.trv", static_cast<char*>(nullptr));
  ::_exit(127);
}

int wait_run(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The report without its date and time lines.
std::string without_times(const std::string& report) {
  std::istringstream in(report);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Date:") == std::string::npos && line.find("Time:") == std::string::npos) out += line + "\n";
  }
  return out;
}

// A run that cannot write its report (a file-size limit of 2 KB standing for a
// full disk) or that is interrupted leaves the earlier report byte for byte,
// or the new one whole; the failed run names the file and ends non-zero, and
// no file of its own is left.
TEST(Hostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  std::string pattern = (fs::temp_directory_path() / "trv2s_stageXXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  for (const char* name : {"sleep.mdm", "sleep.trv"}) {
    fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests/testdata/hostile/full_report" / name, dir / name);
  }
  const std::string earlier = "earlier result: keep me\n";
  {
    std::ofstream(dir / "sleep.out") << earlier;
  }
  for (int run = 0; run < 10; ++run) {
    EXPECT_NE(wait_run(start_run(dir, 2048)), 0) << run;
    EXPECT_EQ(engines::testsupport::slurpFile(dir / "sleep.out"), earlier) << run;
    EXPECT_NE(engines::testsupport::slurpFile(dir / "console.txt").find("sleep.out could not be written"),
              std::string::npos)
        << engines::testsupport::slurpFile(dir / "console.txt");
  }
  ASSERT_EQ(wait_run(start_run(dir, 0)), 0) << engines::testsupport::slurpFile(dir / "console.txt");
  const std::string whole = without_times(engines::testsupport::slurpFile(dir / "sleep.out"));
  ASSERT_GT(whole.size(), 2048u);
  for (int delay : {0, 2, 5, 10, 20, 40, 80, 150, 300}) {
    const pid_t pid = start_run(dir, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, delay % 2 == 0 ? SIGINT : SIGTERM);
    wait_run(pid);
    EXPECT_EQ(without_times(engines::testsupport::slurpFile(dir / "sleep.out")), whole) << delay;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "sleep.mdm" || name == "sleep.trv" || name == "sleep.out" || name == "console.txt" ||
                name == "newcmd.trv")
        << name;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
