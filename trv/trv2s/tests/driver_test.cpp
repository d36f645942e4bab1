// Runs the built TRV2S as a process: options, console questions, stops and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string engine_path = SUITE_BINARY_DIR "/trv/trv2s/TRV2S";
const std::string small_mdm = SUITE_SOURCE_DIR "/trv/core/tests/testdata/mdm_layout/small.mdm";
// With the MDM header read, an analysis without a command file starts the
// model dialogue; these runs end there at the end of their input.
const std::string model_dialogue_stop = "Do you want to do a non-linear analysis? Unable to get a proper response\n";

// The usage line names the program as called, without its folder.
std::string usage_line() {
  return "usage: TRV2S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
}

// A fresh working folder with its own TMP folder inside.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "trv2stestXXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(tmp());
  }
  ~Workspace() { fs::remove_all(root_); }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  std::string root() const { return root_; }
  std::string tmp() const { return root_ + "/tmp"; }
  int tmp_files() const {
    return static_cast<int>(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator{}));
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string root_;
};

// A running TRV2S whose standard input and output are pipes.
class EngineProcess {
 public:
  EngineProcess(const Workspace& ws, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(ws.root().c_str()) != 0) ::_exit(127);
      ::setenv("TMP", ws.tmp().c_str(), 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(engine_path.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(engine_path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_engine_ = in[1];
    from_engine_ = out[0];
  }
  ~EngineProcess() {
    close_input();
    if (from_engine_ >= 0) ::close(from_engine_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  void send(const std::string& text) {
    if (::write(to_engine_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE();
  }
  void close_input() {
    if (to_engine_ >= 0) ::close(to_engine_);
    to_engine_ = -1;
  }
  // Reads output until it contains `marker` (or the output ends).
  bool wait_for(const std::string& marker) {
    while (output_.find(marker) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  // All output up to the end, and the exit status.
  int finish() {
    close_input();
    while (read_some()) {
    }
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    pollfd p{from_engine_, POLLIN, 0};
    // A guard against a hung engine, far beyond any normal run.
    if (::poll(&p, 1, 120000) <= 0) {
      ADD_FAILURE() << "no output from TRV2S; so far:\n" << output_;
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(from_engine_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int to_engine_ = -1;
  int from_engine_ = -1;
  int status_ = -1;
  std::string output_;
};

struct RunResult {
  int status;
  std::string out;
};

RunResult run(const Workspace& ws, const std::vector<std::string>& args, const std::string& input = "") {
  EngineProcess e(ws, args);
  e.send(input);
  const int status = e.finish();
  return RunResult{status, e.output()};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Trv2sOptions, ScannerStopsAndMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    int status;
  };
  const std::string version = "TRV2 version 6.02\n\n";
  const std::vector<Case> cases = {
      {{"-x"}, "unknown switch -x\n" + usage_line(), 1},
      {{"--bogus"}, "unknown switch --bogus\n" + usage_line(), 1},
      {{"-p"}, "option requires an argument -- p\n" + usage_line(), 1},
      {{"-vx"}, version + "unknown switch -vx\n" + usage_line(), 1},
      {{"-V", "-i", "1", "-Q"}, version + "unknown switch -Q\n" + usage_line(), 1},
      {{"-e"}, "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n", 1},
      {{"-E", "-mx"}, "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n", 1},
      {{"-r", "no_such_file"}, "Unable to open no_such_file for reading\n", 1},
      // asked for, the usage line is an answer: status 0
      {{"-h"}, usage_line(), 0},
      {{"sleep.mdm", "--help"}, usage_line(), 0},
  };
  for (const Case& c : cases) {
    Workspace ws;
    const RunResult r = run(ws, c.args);
    // The platform's reason for a failed opening comes first, on the error stream.
    EXPECT_TRUE(r.out.ends_with(c.expected)) << c.args[0] << "\n" << r.out;
    if (c.args[0] != "-r") {
      EXPECT_EQ(r.out, c.expected);
    }
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(ws.tmp_files(), 0) << "work files left behind";
  }
}

// The version is the answer: nothing is asked.
TEST(Trv2sOptions, VersionEndsTheRun) {
  Workspace ws;
  const RunResult r = run(ws, {"-v"});
  EXPECT_EQ(r.out, "TRV2 version 6.02\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ws.tmp_files(), 0);
}

// Started with no words and no console: the dialogue's first question gets no answer, and
// the reason also reaches standard error; the run ends with the fatal code.
TEST(Trv2sOptions, NoArgumentsAndNoConsoleEndOnStandardError) {
  Workspace ws;
  const std::string engine = std::string(SUITE_BINARY_DIR) + "/trv/trv2s/TRV2S";
  const std::string out = ws.root() + "/out.txt", err = ws.root() + "/err.txt";
  const std::string command = "cd '" + ws.root() + "' && TMP='" + ws.tmp() + "' '" + engine +
                              "' </dev/null >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 15);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "Unable to get a proper response\n");
}

TEST(Trv2sOptions, DoubleDashEndsTheOptions) {
  Workspace ws;
  const RunResult r = run(ws, {"--", "-x"});
  EXPECT_EQ(r.out, "-x does not exist\n");
  EXPECT_EQ(r.status, 9);
}

TEST(Trv2sConsole, TenUnusableAnswersEndTheRun) {
  Workspace ws;
  const RunResult r = run(ws, {}, repeat("maybe\n", 10) + "n\n");
  EXPECT_EQ(count_of(r.out, "Will you be starting with raw data? "), 10);
  EXPECT_TRUE(r.out.ends_with("Will you be starting with raw data? Unable to get a proper response\n")) << r.out;
  EXPECT_EQ(r.status, 15);
  EXPECT_EQ(ws.tmp_files(), 0);
}

TEST(Trv2sConsole, UsableTenthAnswerIsTaken) {
  Workspace ws;
  const RunResult r = run(ws, {}, repeat("maybe\n", 9) + "n\n\nnosuch.mdm\n" + small_mdm + "\n");
  EXPECT_EQ(count_of(r.out, "Will you be starting with raw data? "), 10);
  EXPECT_NE(r.out.find("\nEnter name of MDM file: \nEnter name of MDM file:  nosuch.mdm does not exist."
                       "\nEnter name of MDM file: "),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(model_dialogue_stop)) << r.out;
  EXPECT_EQ(r.status, 15);
}

TEST(Trv2sConsole, ResponseFileAnswersTheQuestions) {
  Workspace ws;
  const std::string answers = ws.write("answers.txt", "no\n" + small_mdm + "\n");
  const RunResult r = run(ws, {"-r", answers}, "y\n");  // standard input is not read
  EXPECT_EQ(r.out, "\nWill you be starting with raw data? \nEnter name of MDM file: " + model_dialogue_stop);
  EXPECT_EQ(r.status, 15);
}

TEST(Trv2sAnalysis, ReadsTheMdmFileThenAsksForTheModel) {
  Workspace ws;
  const RunResult r = run(ws, {small_mdm});
  EXPECT_EQ(r.out, model_dialogue_stop);
  EXPECT_EQ(r.status, 15);
  EXPECT_EQ(ws.tmp_files(), 0);  // the four per-unit work streams are gone
}

TEST(Trv2sAnalysis, MissingFilesAreAskedForAgain) {
  Workspace ws;
  const std::string command = ws.write("model.trv", "#\n");
  RunResult r = run(ws, {"nosuch.mdm", "nosuch.trv"}, small_mdm + "\n" + command + "\n");
  // the answers end there: what the command file leaves open is named at once
  EXPECT_EQ(r.out.substr(0, r.out.find(command)), "mdm file nosuch.mdm does not exist.\n Enter new file name: "
                                                  "The command file nosuch.trv does not exist. \n Enter new file name: ");
  EXPECT_TRUE(r.out.ends_with(" does not answer every question, and standard input is not a terminal to ask them; "
                              "add these lines:\n  NONLIN: (a non-linear analysis?)\n"
                              "  LEVEL1: (the outcome and the level-1 predictors)\n  LEVEL2: (the level-2 equations)\n"
                              "  HETEROL1VAR: (heterogeneous sigma^2?)\n  CONSTRAIN: (constraints on the gammas?)\n"
                              "  HYPOTH: (hypothesis tests?)\n  LVR: (a latent variable regression?)\n"
                              "  RESFIL1: (a level-1 residual file?)\n  RESFIL2: (a level-2 residual file?)\n"
                              "  NUMIT: (the number of iterations)\n"
                              "  LEV1OLS: (the units with OLS estimates in the report)\n"
                              "  TITLE: (the title of the report)\n  OUTPUT: (the report)\n"
                              "Unable to get a proper response\n"))
      << r.out;
  EXPECT_EQ(r.status, 15);
  // answers that follow on the console input are still read (here the first one ends the run)
  r = run(ws, {small_mdm, command}, "x\n");
  EXPECT_TRUE(r.out.ends_with(model_dialogue_stop)) << r.out;
  EXPECT_EQ(r.status, 15);
  // with no answer to come (standard input not a terminal, at its end) the name given is refused
  r = run(ws, {"nosuch.mdm"}, "");
  EXPECT_EQ(r.out, "nosuch.mdm does not exist\n");
  EXPECT_EQ(r.status, 9);
  r = run(ws, {small_mdm, "nosuch.trv"}, "");
  EXPECT_EQ(r.out, "nosuch.trv does not exist\n");
  EXPECT_EQ(r.status, 9);
}

TEST(Trv2sAnalysis, BadFilesAndNames) {
  Workspace ws;
  const std::string text = ws.write("text.mdm", "this is not an MDM file");
  RunResult r = run(ws, {text});
  EXPECT_EQ(r.out, "Not a valid ssm file.\n");
  EXPECT_EQ(r.status, 1);
  const std::string long_name(300, 'm');
  r = run(ws, {long_name});
  EXPECT_EQ(r.out, "The file name " + long_name + " is too long (at most 259 characters).\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Trv2sSignals, InterruptAtAQuestionLeavesNoScratchFile) {
  struct Case {
    int sig;
    const char* message;
  };
  for (const Case& c : {Case{SIGINT, "Program interrupted by Ctrl-C\n"},
                        Case{SIGTERM, "Program interrupted by termination request\n"}}) {
    Workspace ws;
    EngineProcess e(ws, {});
    ASSERT_TRUE(e.wait_for("Will you be starting with raw data? "));
    EXPECT_EQ(ws.tmp_files(), 0);  // a work file is made only when the run first needs one
    e.signal(c.sig);
    const int status = e.finish();
    EXPECT_EQ(e.output(), std::string("\nWill you be starting with raw data? ") + c.message);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ws.tmp_files(), 0);
  }
}

TEST(Trv2sSignals, InterruptDuringAnAnalysisRemovesTheWorkFiles) {
  Workspace ws;
  EngineProcess e(ws, {small_mdm});
  ASSERT_TRUE(e.wait_for("Do you want to do a non-linear analysis? "));
  EXPECT_EQ(ws.tmp_files(), 0);  // no work file yet; the per-unit work of a small run stays in memory
  e.signal(SIGINT);
  EXPECT_EQ(e.finish(), 1);
  EXPECT_TRUE(e.output().ends_with("Program interrupted by Ctrl-C\n"));
  EXPECT_EQ(ws.tmp_files(), 0);
}

}  // namespace
