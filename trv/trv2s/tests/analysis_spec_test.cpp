// TRV2S analysis runs: command files, the console dialogue, the report head,
// "newcmd.trv" and the exploratory table, on the MDM that TRV2S makes from
// the mdm_sim fixture.
#include <gtest/gtest.h>

#include "process_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace trv2s_test;

// analysis_pass prints the first of these lines only when the report goes to a file and the run is
// neither a binary/count nor a hetl1 run, so is_estimation cannot serve a run with its report on
// the console.
const std::string computing = "Computing . . ., please wait\nStarting values computed.  Iterations begun.\n";

// True when `console` is the console of an estimation run from its start:
// iteration lines, no question asked and no refusal to estimate.
bool is_estimation(const std::string& console) {
  // The text has to begin with `computing`, so a caller whose run prints a warning or a dialogue
  // first must cut that part off. One '?' anywhere in the rest counts as a question.
  return console.starts_with(computing) &&
         console.find("\nThe value of the likelihood function at iteration 1 = ") != std::string::npos &&
         console.find('?') == std::string::npos && console.find("not available") == std::string::npos;
}

// Matches do not overlap, since the search resumes behind each one: "aa" is found once in "aaa".
// `part` must not be empty, or the position would never advance.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}





// A temporary folder with the MDM file "sim.mdm" made by TRV2S from the
// mdm_sim template, and the files of the spec_model fixture.
class AnalysisDir {
 public:
  AnalysisDir() {
    std::string pattern = (fs::temp_directory_path() / "trv2s_specXXXXXX").string();
    // mkdtemp writes the unique name over the six X's in place, so it needs the writable buffer of
    // `pattern`, not a literal.
    path_ = ::mkdtemp(pattern.data());
    fs::copy(fixtures / "mdm_sim", path_, fs::copy_options::recursive);
    // Where both fixtures hold a file of the same name, the one from spec_model wins; without the
    // overwrite option the copy would throw there.
    fs::copy(fixtures / "spec_model", path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The ASSERT macros of gtest return from the function and do not compile in a constructor, so
    // a failed MDM build is reported here and the test still goes on.
    const RunResult made = run_engine(path_, {"-r", "sim.mdmt"});
    EXPECT_EQ(made.status, 0) << made.console;
  }
  ~AnalysisDir() { fs::remove_all(path_); }
  // A copy would share the folder, and the first destructor to run would delete it under the other
  // object.
  AnalysisDir(const AnalysisDir&) = delete;
  AnalysisDir& operator=(const AnalysisDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A written command file must be a fixed point: feeding "newcmd.trv" back in has to give the same
// bytes again, and without a question on the way.
TEST(AnalysisSpec, CommandFileGivesNewcmdThatReproducesItself) {
  AnalysisDir dir;
  const RunResult first = run_engine(dir.path(), {"sim.mdm", "roundtrip.trv"});
  EXPECT_TRUE(is_estimation(first.console)) << "a complete command file asks nothing:\n" << first.console;
  EXPECT_EQ(first.status, 0);
  const std::string written = read_file(dir / "newcmd.trv");
  EXPECT_EQ(written, read_file(dir / "expected_newcmd.trv"));

  // Renaming also takes the first result out of the way, so the file read after the second run can
  // only be one that this run wrote.
  fs::rename(dir / "newcmd.trv", dir / "again.trv");
  const RunResult second = run_engine(dir.path(), {"sim.mdm", "again.trv"});
  EXPECT_TRUE(is_estimation(second.console)) << second.console;
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_file(dir / "newcmd.trv"), written) << "byte for byte";
}

TEST(AnalysisSpec, ReportStartsWithTheSpecification) {
  AnalysisDir dir;
  ASSERT_EQ(run_engine(dir.path(), {"sim.mdm", "roundtrip.trv"}).status, 0);
  const std::string report = read_file(dir / "roundtrip.out");
  // Adjacent literals without a comma form one part, whose lines must follow each other directly
  // in the report; between two parts other text may stand.
  const std::vector<std::string> in_order = {
      "\n Program:",
      "\n Module:      TRV2S (6.02)\n",
      "\n SPECIFICATIONS FOR THIS TRV2 RUN\n\n",
      "\n  Problem Title: round trip of a command file\n\n",
      "  The data source for this run  = sim.mdm\n"
      "  The command file for this run = roundtrip.trv\n"
      "  Output file name              = roundtrip.out\n"
      "  The maximum number of level-1 units = 657\n"
      "  The maximum number of level-2 units = 40\n"
      "  The maximum number of iterations = 50\n"
      "  Method of estimation: restricted maximum likelihood\n",
      "\n  The outcome variable is        Y    \n",
      " *        X slope, B1      INTRCPT2, G10   \n",
      "\n'*' - This level-1 predictor has been centered around its group mean.\n"
      "'$' - This level-2 predictor has been centered around its grand mean.\n",
      "         Tau dimensions\n               INTRCPT1\n                      X slope\n",
      "\nLevel-1 Model\n\n\tY = B0 + B1*(X) + R\n"
      "\nLevel-2 Model\n\tB0 = G00 + G01*(W) + U0\n\tB1 = G10 + G11*(W) + U1\n",
      // The estimation results follow the specification.
      " Level-1 OLS regressions\n",
      "\nIterations stopped due to small change in likelihood function\n",
      "\n Final estimation of fixed effects:\n",
      "\n Final estimation of variance components:\n",
      "\n Statistics for current covariance components model\n",
  };
  // Each search starts behind the previous match, so a part that occurs only earlier in the report
  // fails just like a missing one.
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t found = report.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << part << "\nin\n" << report;
    at = found + part.size();
  }
  EXPECT_EQ(report.find("not available"), std::string::npos) << report;
}

TEST(AnalysisSpec, DialogueFromAResponseFileGivesTheSameNewcmd) {
  AnalysisDir dir;
  const RunResult by_file = run_engine(dir.path(), {"sim.mdm", "dialogue.trv"});
  EXPECT_TRUE(is_estimation(by_file.console)) << by_file.console;
  const std::string from_file = read_file(dir / "newcmd.trv");
  // Without this, the comparison after the second run could pass on the file left by the first.
  fs::remove(dir / "newcmd.trv");

  // With "sim.mdm" as the only operand no command file is named, so the model comes from the
  // dialogue, answered from "answers.txt".
  const RunResult by_answers = run_engine(dir.path(), {"-r", "answers.txt", "sim.mdm"});
  EXPECT_EQ(by_answers.status, 0);
  // The last question is the output file; the estimation follows it.
  const std::string last_question = " Enter name of output file: ";
  // is_estimation wants `computing` at the very start, so the text is cut right behind the last
  // prompt; the answers are not echoed, and nothing may stand between.
  const std::size_t asked = by_answers.console.rfind(last_question);
  ASSERT_NE(asked, std::string::npos) << by_answers.console;
  EXPECT_TRUE(is_estimation(by_answers.console.substr(asked + last_question.size()))) << by_answers.console;
  EXPECT_EQ(read_file(dir / "newcmd.trv"), from_file);

  // The exploratory table shown on the way: the mean coefficients are the
  // case-weighted means of the per-unit values (gen_expected.py).
  std::istringstream expected(read_file(dir / "expected_explore.txt"));
  // Counted so that an empty or shortened table of expected values cannot pass without comparing
  // anything.
  int rows = 0;
  for (std::string line; std::getline(expected, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string label;
    double mean = 0;
    long units = 0;
    fields >> label >> mean >> units;
    char row[128];
    // The label is right-aligned in eight columns and cut to eight characters, and the mean is
    // compared as printed, at five decimals: 0.123456 is looked up as 0.12346.
    std::snprintf(row, sizeof row, "  %8.8s    %11.5f  ", label.c_str(), mean);
    const std::size_t found = by_answers.console.find(row);
    ASSERT_NE(found, std::string::npos) << row << "\n" << by_answers.console;
    const std::size_t end = by_answers.console.find('\n', found);
    // The unit count closes the row. The five blanks in front keep an expected 40 from matching a
    // printed 140.
    EXPECT_TRUE(by_answers.console.substr(found, end - found).ends_with("     " + std::to_string(units))) << label;
    ++rows;
  }
  EXPECT_EQ(rows, 3);
}

TEST(AnalysisSpec, CommandFileErrors) {
  struct Case {
    const char* what;
    std::string text;
    // For a refused run this is the last text on the console; for one that estimates, it is the
    // warning directly before `computing`.
    std::string console_end;
    int status;
    bool estimates;  // the run goes on past the parser and estimates
  };
  const std::string model = "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n";
  // Kept apart from `model` so that a case can bring its own LEVEL1 line, as the one with the
  // unknown variable Q does.
  const std::string rest =
      "RESFIL1:N\nRESFIL2:N\nHYPOTH:n\nCONSTRAIN:N\nLVR:N\nHETEROL1VAR:n\nLEV1OLS:10\nOUTPUT:err.out\nTITLE:errors\n";
  const std::vector<Case> cases = {
      {"NUMIT:0", "NUMIT:0\n" + model + rest, "numit must be greater than 0!\n", 1, false},
      {"no colon", "NUMIT:5\nSTOPVAL:0.001\nTHIS LINE HAS NO COLON\n" + model + rest,
       " Error in command file at line   3\n", 8, false},
      {"unknown level-1 variable", "NUMIT:5\nLEVEL1:Y=INTRCPT1+Q+RANDOM\n" + rest,
       "Batch file level1 specification invalid\nQ+RANDOM does not exist\n", 9, false},
      {"residual file type", "NUMIT:5\n" + model + "RESFILTYPE:EXCEL\n" + rest, "Invalid resfiltype.\n", 1, false},
      {"DF without DEVIANCE", "NUMIT:5\nDF:3\n" + model + rest,
       " Deviance and df must be specified together\n", 0, true},
  };
  AnalysisDir dir;
  for (const Case& c : cases) {
    write_file(dir / "err.trv", c.text);
    // All cases share one folder, so a "newcmd.trv" from an earlier case must go before its
    // existence says anything about this one. Removing an absent file is no error.
    fs::remove(dir / "newcmd.trv");
    const RunResult r = run_engine(dir.path(), {"sim.mdm", "err.trv"});
    if (c.estimates) {
      // The warning is followed by the estimation.
      const std::size_t at = r.console.find(c.console_end + computing);
      // Searching for the joined text proves that nothing is printed between the warning and the
      // start of the estimation.
      ASSERT_NE(at, std::string::npos) << c.what << ":\n" << r.console;
      EXPECT_TRUE(is_estimation(r.console.substr(at + c.console_end.size()))) << c.what << ":\n" << r.console;
    } else {
      EXPECT_TRUE(r.console.ends_with(c.console_end)) << c.what << ":\n" << r.console;
    }
    EXPECT_EQ(r.status, c.status) << c.what;
    // Only the run that goes on past the parser writes "newcmd.trv".
    EXPECT_EQ(fs::exists(dir / "newcmd.trv"), c.estimates) << c.what;
  }
}

// open_report resolves a name given in the command file against that file's folder, while
// "newcmd.trv" still goes to the working folder.
TEST(AnalysisSpec, OutputNamedInACommandFileIsWrittenBesideIt) {
  AnalysisDir dir;
  fs::create_directory(dir / "models");
  fs::copy(dir / "roundtrip.trv", dir / "models" / "roundtrip.trv");
  const RunResult r = run_engine(dir.path(), {"sim.mdm", "models/roundtrip.trv"});
  EXPECT_TRUE(is_estimation(r.console)) << r.console;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(dir / "models" / "roundtrip.out"));
  EXPECT_FALSE(fs::exists(dir / "roundtrip.out"));
  // The folder is added to a local copy of the name in open_report, so `output_name` in the model,
  // and with it the written command file, keeps the short form.
  EXPECT_NE(read_file(dir / "newcmd.trv").find("\nOUTPUT:roundtrip.out\n"), std::string::npos) << "written as given";
}

TEST(AnalysisSpec, ReportOnTheConsole) {
  AnalysisDir dir;
  std::string text = read_file(dir / "roundtrip.trv");
  // 20 is the length of "OUTPUT:roundtrip.out", 7 + 13 characters, so exactly the old entry is
  // replaced.
  text.replace(text.find("OUTPUT:roundtrip.out"), 20, "OUTPUT:STDOUT");
  write_file(dir / "console.trv", text);
  const RunResult r = run_engine(dir.path(), {"sim.mdm", "console.trv"});
  EXPECT_EQ(r.status, 0);
  // The whole report, specification and estimation results, printed once.
  EXPECT_EQ(count(r.console, "\n SPECIFICATIONS FOR THIS TRV2 RUN\n"), 1u) << r.console;
  EXPECT_EQ(count(r.console, "\n Final estimation of variance components:\n"), 1u) << r.console;
  EXPECT_EQ(count(r.console, "\n Statistics for current covariance components model\n"), 1u) << r.console;
  EXPECT_EQ(r.console.find("not available"), std::string::npos) << r.console;
  // The name is compared in lower case, so "STDOUT" also selects the console and no file of that
  // name is opened.
  EXPECT_FALSE(fs::exists(dir / "STDOUT"));
}

}  // namespace
