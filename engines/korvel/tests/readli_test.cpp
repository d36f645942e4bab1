/*
 * Runs readli on small command files and checks how it sorts each line into a numbered kind, what
 * it leaves in the line, and which switches it sets in State. A LineRun owns the State, the
 * temporary folder and the variables readli changes through references, so what one next() leaves
 * behind is the starting point of the following one. A test writes its input, calls next(), then
 * compares kind, text(), rest() and elements of the state. While pos is within len the current
 * line is classified further; setting pos to len + 1 moves on to the next sentence.
 */
#include "input/readli.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using engines::UnitTable;

// A run with a command file written by the test, its report and data files in a temporary
// folder that is also the command file's folder.
class LineRun {
public:
  LineRun() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "korvel_readli_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    st.units.open(st.lunits.report, (dir_ / "report.txt").string(), UnitTable::Form::Text,
                  UnitTable::Status::Replace);
    // The slash at the end matters: expected file names are this text with the bare name put
    // directly after it.
    st.curdir.text = dir_.string() + "/";
  }
  ~LineRun() {
    // Units are closed before the folder goes, so no unit still has a file open in it when it is
    // removed.
    st.units.closeAll();
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file is complete when its path is returned. Binary mode keeps the newlines as
    // written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void input(const std::string& text) {
    st.units.open(st.lunits.command, file("input.spl", text), UnitTable::Form::Text,
                  UnitTable::Status::Old);
  }
  std::string report() {
    // Flushing comes first because the file is read back through a separate stream, which would
    // miss records still buffered in the unit.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir_ / "report.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir() const { return dir_.string() + "/"; }

  // readli on the command input
  int next(int nnames = 0, int flag = 1) {
    // nnames is passed separately from labels.size(), so a test can fill labels and still turn the
    // lookup off with 0 or -1.
    return readli(st, labels, nnames, kind, line, pos, len, dunit, st.lunits.command, flag);
  }
  // The string may be longer than len; characters beyond len do not belong to the current
  // sentence.
  std::string text() const { return line.substr(0, static_cast<size_t>(len)); }
  // pos counts from 1. In "REORDER V X1 X2" pos 11 and len 15 give substr(10, 5), "X1 X2". A pos
  // beyond len means the line is used up and gives an empty string.
  std::string rest() const {
    return pos <= len ? line.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(len - pos + 1)) : "";
  }

  State st;
  std::vector<std::string> labels;
  std::string line;
  // pos 1 with len 0 is a used-up line, so the first next() reads from the unit. No test expects
  // kind -1, so a kind that readli failed to set shows up.
  int kind = -1, pos = 1, len = 0, dunit = -1;

private:
  fs::path dir_;
};

struct SentenceCase {
  const char* input;
  int kind;
  const char* rest;  // the line from POS on
};

// GoogleTest finds this overload by its name and argument type. Cutting at the newline keeps a
// failing row's description on one line.
void PrintTo(const SentenceCase& c, std::ostream* os) {
  const std::string input = c.input;
  *os << '"' << input.substr(0, input.find('\n')) << '"';
}

class Sentences : public ::testing::TestWithParam<SentenceCase> {};

// The default nnames of 0 means no labels take part, so the kind comes from the keywords alone. No
// row names a data file, hence dunit stays the command unit.
TEST_P(Sentences, AreClassified) {
  const SentenceCase& c = GetParam();
  LineRun run;
  run.input(c.input);
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, c.kind);
  EXPECT_EQ(run.rest(), c.rest);
  EXPECT_EQ(run.dunit, run.st.lunits.command);
  EXPECT_EQ(run.st.synerr.count, 0);
}

// The third column shows how much each keyword uses up: "Covariance Matrix" leaves nothing, "Path
// Diagram" leaves "Diagram", and "System File" without a file name leaves the whole line. Colons,
// equals signs and repeated blanks after a keyword are skipped, so "Sample    Size   =   200"
// leaves "200".
INSTANTIATE_TEST_SUITE_P(
    Table, Sentences,
    ::testing::Values(
        SentenceCase{"Observed Variables: A B C\n", 1, "A B C"},
        SentenceCase{"Labels\n", 1, ""},
        SentenceCase{"Covariance Matrix\n", 2, ""},
        SentenceCase{"Latent Variables Eta1 Ksi1\n", 3, "Eta1 Ksi1"},
        SentenceCase{"Unobserved Variables: F\n", 3, "F"},
        SentenceCase{"Sample    Size   =   200\n", 4, "200"},
        SentenceCase{"Relationships\n", 5, ""},
        SentenceCase{"Equations:\n", 5, ""},
        SentenceCase{"Paths\n", 5, ""},
        SentenceCase{"Path Diagram\n", 8, "Diagram"},
        SentenceCase{"Title Two factors\n", 9, "Two factors"},
        SentenceCase{"End of Problem\n", 9, "of Problem"},
        SentenceCase{"CORRELATE\n", 13, ""},
        SentenceCase{"Standard Deviations\n", 16, ""},
        SentenceCase{"Number of Decimals = 3\n", 17, "of Decimals = 3"},
        SentenceCase{"Method of Estimation: ML\n", 18, "of Estimation: ML"},
        SentenceCase{"Raw Data\n", 19, "Data"},
        SentenceCase{"Group 2\n", 21, "2"},
        SentenceCase{"Means\n", 22, ""},
        SentenceCase{"Select X1 X2\n", 23, "X1 X2"},
        SentenceCase{"Let the errors of Y1 and Y2 correlate\n", 25, "the errors of Y1 and Y2 correlate"},
        SentenceCase{"Set the path from X1 to Y1 to 1\n", 26, "the path from X1 to Y1 to 1"},
        SentenceCase{"ITERATIOS 5\n", 29, "5"},
        SentenceCase{"Equal Error Variances: Y1 Y2\n", 30, "Y1 Y2"},
        SentenceCase{"Equal Variances: Y1 Y2\n", 30, "Y1 Y2"},
        SentenceCase{"Factor Analysis\n", 35, "Analysis"},
        SentenceCase{"Regress Y on X\n", 37, "Y on X"},
        SentenceCase{"Missing Value Code -9\n", 39, "Value Code -9"},
        SentenceCase{"System File\n", 33, "System File"}));

// The sentence is rewritten in the line itself, and pos is set for the new text: column 11 is the
// X of X1.
TEST(Readli, SelectBecomesReorder) {
  LineRun run;
  run.input("Select X1 X2\n");
  run.next();
  EXPECT_EQ(run.kind, 23);
  EXPECT_EQ(run.text(), "REORDER V X1 X2");
  EXPECT_EQ(run.pos, 11);
}

TEST(Readli, OptionsAndKorvelOutput) {
  struct Case {
    const char* input;
    int talmore;
    const char* fromColumn10;  // where the options reader starts
  } cases[] = {
      {"Options: RS ND=3\n", 1, "RS ND=3"},
      {"Options RS ND=3\n", 1, "RS ND=3"},
      {"options:RS\n", 1, "RS"},
      {"KORVEL Output RS\n", 0, "tput RS"},
  };
  for (const Case& c : cases) {
    LineRun run;
    run.input(c.input);
    // 7 is neither expected result, so both the 0 and the 1 must have been written by readli.
    run.st.talmore.w(1) = 7;
    run.next();
    EXPECT_EQ(run.kind, 6) << c.input;
    EXPECT_EQ(run.text().substr(0, 8), c.talmore ? "KORVEL _" : "KORVEL O") << c.input;
    EXPECT_EQ(run.st.talmore.w(1), c.talmore) << c.input;
    // Index 9 is column 10. For "KORVEL Output RS" that falls inside the second word and gives
    // "tput RS", while pos already stands at "RS". Leading blanks are dropped before comparing.
    std::string from10 = run.text().substr(9);
    from10.erase(0, from10.find_first_not_of(' '));
    EXPECT_EQ(from10, c.fromColumn10) << c.input;
    EXPECT_EQ(run.rest(), std::string(c.input).find("RS ND") != std::string::npos ? "RS ND=3" : "RS")
        << c.input;
  }
}

// A single next() works through five sentences that it carries out itself and returns at Title.
// The presets of -1 and 1 differ from the expected values, so a sentence that was skipped would be
// noticed.
TEST(Readli, SentencesCarriedOutHere) {
  LineRun run;
  run.st.conv.w(5) = -1;
  run.st.form.w(7) = 1;
  run.input("Iterations = 250\nIterations many\nPrint Residuals\nWide Print\nNo X-Variables\nTitle\n");
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 9);
  // "Iterations many" has no number and leaves the 250 of the line before in place.
  EXPECT_EQ(run.st.conv.w(5), 250);
  EXPECT_EQ(run.st.outp.w(3), 2);
  EXPECT_EQ(run.st.form.w(7), 0);
  EXPECT_EQ(run.st.parm.w(8), 1);
}

// With flag 0 the sentences are still recognised, but their switches stay 0; the second run
// repeats two of them with flag 1 and finds -1.
TEST(Readli, SwitchesNeedFlag1) {
  LineRun run;
  run.input("No X-Variables\nFactor Analysis\nPrincipal Components\n");
  run.next(0, 0);
  EXPECT_EQ(run.kind, 35);
  // Without this step the next call would classify what is left of the current line, here
  // "Analysis".
  run.pos = run.len + 1;
  run.next(0, 0);
  EXPECT_EQ(run.kind, 36);
  EXPECT_EQ(run.st.parm.w(8), 0);
  EXPECT_EQ(run.st.efap.w(1), 0);
  EXPECT_EQ(run.st.efap.w(2), 0);
  LineRun flagged;
  flagged.input("Factor Analysis\nPrincipal Components\n");
  flagged.next();
  flagged.pos = flagged.len + 1;
  flagged.next();
  EXPECT_EQ(flagged.st.efap.w(1), -1);
  EXPECT_EQ(flagged.st.efap.w(2), -1);
}

TEST(Readli, MatrixHeaders) {
  struct Case {
    const char* input;
    char fullsym;
    int ma;
  } cases[] = {
      {"Correlation Matrix\n", ' ', 3}, {"Full Covariance Matrix\n", 'F', 0},
      {"Symmetric Matrix\n", 'S', 0},   {"Moment Matrix\n", ' ', 0},
      {"Augmented Moment Matrix\n", ' ', 0},
  };
  for (const Case& c : cases) {
    LineRun run;
    run.input(c.input);
    run.next();
    EXPECT_EQ(run.kind, 2) << c.input;
    EXPECT_EQ(run.st.fullsym.form, c.fullsym) << c.input;
    EXPECT_EQ(run.st.dim.slot(slot::MA), c.ma) << c.input;
  }
}

// The data file gets a unit of its own, returned in dunit and repeated in lineof.word2. The
// relative name is completed with curdir, and the whole line is used up.
TEST(Readli, FromFileOpensTheData) {
  LineRun run;
  run.file("data.cor", "1\n.5 1\n");
  run.input("Correlation Matrix from File data.cor\n");
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 2);
  EXPECT_EQ(run.st.dim.slot(slot::MA), 3);
  EXPECT_NE(run.dunit, run.st.lunits.command);
  EXPECT_EQ(run.st.units.name(run.dunit), run.dir() + "data.cor");
  EXPECT_EQ(run.st.lineof.word2, run.dunit);
  EXPECT_GT(run.pos, run.len);
}

// The file is never written, so opening fails. pos stays within the line, and the report names the
// full path.
TEST(Readli, AMissingFromFileIsNotOpened) {
  LineRun run;
  run.input("Means from File nothere.dat\n");
  EXPECT_EQ(run.next(), kReadliNotOpened);
  EXPECT_LE(run.pos, run.len) << "the line stays";
  EXPECT_NE(run.report().find("F_A_T_A_L E_R_R_O_R : FILE " + run.dir() + "nothere.dat NOT FOUND"),
            std::string::npos);
}

TEST(Readli, AsymptoticMatrices) {
  LineRun run;
  run.file("x.acv", "");
  run.input("Asymptotic Variances from File x.acv\nAsymptotic Covariance Matrix\n");
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 15);
  EXPECT_EQ(run.st.lw.w(2), 0);
  EXPECT_EQ(run.st.units.form(run.dunit), UnitTable::Form::Binary);
  // No step of pos is needed here, since a sentence with a file name uses up its line.
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 15);
  EXPECT_EQ(run.st.lw.w(2), 1);
}

TEST(Readli, SystemFileFromFile) {
  LineRun run;
  run.file("s.dsf", "");
  // Preset to 1 so that the 0 checked below proves the sentence cleared it.
  run.st.opts.w(1) = 1;
  run.input("System File from File s.dsf\n");
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 33);
  EXPECT_EQ(run.st.opts.w(1), 0);
  EXPECT_EQ(run.st.wfile.name2, run.dir() + "s.dsf");
  EXPECT_EQ(run.st.units.form(run.dunit), UnitTable::Form::Binary);
}

// With a file name the sentence becomes an option line, in which the word Close no longer appears;
// without one it stays a sentence in capitals. Both are kind 6.
TEST(Readli, SaveSigma) {
  LineRun run;
  run.input("Save Sigma in File sig.out Close\nSave Sigma\n");
  run.next();
  EXPECT_EQ(run.kind, 6);
  EXPECT_EQ(run.text(), "KORVEL _ SI=sig.out");
  EXPECT_EQ(run.st.dim.slot(slot::LMA), 1);
  run.pos = run.len + 1;
  run.next();
  EXPECT_EQ(run.kind, 6);
  EXPECT_EQ(run.text(), "SAVE SIGMA");
}

// The end of the command input gives kind 9 and sets endOfInput, unlike the end of another unit,
// tested next.
TEST(Readli, EndOfTheCommandInput) {
  LineRun run;
  run.input("End of Problem\n");
  EXPECT_EQ(run.next(), kReadliNormal);
  EXPECT_EQ(run.kind, 9);
  run.pos = run.len + 1;
  EXPECT_EQ(run.next(), kReadliEnd);
  EXPECT_EQ(run.kind, 9);
  EXPECT_EQ(run.st.lineof.endOfInput, 1);
}

TEST(Readli, EndOfAnotherUnit) {
  LineRun run;
  run.st.units.open(30, run.file("more.txt", ""), UnitTable::Form::Text, UnitTable::Status::Old);
  // Called directly because next() always reads the command unit. The file is empty, so the first
  // read meets its end; kind becomes 0 and endOfInput stays 0.
  EXPECT_EQ(readli(run.st, run.labels, 0, run.kind, run.line, run.pos, run.len, run.dunit, 30, 1),
            kReadliEnd);
  EXPECT_EQ(run.kind, 0);
  EXPECT_EQ(run.st.lineof.endOfInput, 0);
}

TEST(Readli, ALineStartingWithALabelIsARelationship) {
  LineRun run;
  // Labels are eight characters wide and right-justified, which the lookup has to allow for when
  // it compares them with "Y1".
  run.labels = {"      Y1", "      X1", "      X2"};
  run.input("Y1 = X1 X2\n");
  EXPECT_EQ(run.next(3), kReadliNormal);
  EXPECT_EQ(run.kind, 5);
  // The label is not used up as a keyword would be, so the relationship can be read from its first
  // column.
  EXPECT_EQ(run.pos, 1);
}

// Y1 is not among the labels, so its line is reported and counted, and the same call goes on to
// Title. The comparison covers the entire report, including the echo of each line behind one
// blank.
TEST(Readli, AnUnknownSentenceIsReportedAndSkipped) {
  LineRun run;
  run.labels = {"      X1"};
  run.input("Y1 = X1 X2\nTitle\n");
  EXPECT_EQ(run.next(1), kReadliNormal);
  EXPECT_EQ(run.kind, 9);
  EXPECT_EQ(run.st.synerr.count, 1);
  EXPECT_EQ(run.report(),
            " Y1 = X1 X2\n"
            "\n"
            " W_A_R_N_I_N_G: The above line could not be interpreted by the program.\n"
            "                 \"Y1\" is not a header or a defined label.\n"
            "                 The line was ignored.\n"
            " Title\n");
}

TEST(Readli, AfterAGroupLineAnUnknownLineIsPassedOver) {
  LineRun run;
  run.labels = {"      X1"};
  // With this element set, the unknown line comes back as kind 0, used up, with no warning
  // counted.
  run.st.outp.w(12) = 1;
  run.input("Y1 = X1 X2\n");
  EXPECT_EQ(run.next(1), kReadliNormal);
  EXPECT_EQ(run.kind, 0);
  EXPECT_GT(run.pos, run.len);
  EXPECT_EQ(run.st.synerr.count, 0);
}

// Labels are filled, yet nnames 0 or -1 suppresses the lookup, so a line of numbers is handed back
// unchanged instead of being reported as unknown.
TEST(Readli, WithoutLookupAnUnknownLineIsReturned) {
  struct Case {
    int nnames;
  } cases[] = {{0}, {-1}};
  for (const Case& c : cases) {
    LineRun run;
    run.labels = {"      X1"};
    run.input("1.5 2.5\n");
    EXPECT_EQ(run.next(c.nnames), kReadliNormal);
    EXPECT_EQ(run.kind, 0);
    EXPECT_EQ(run.text(), "1.5 2.5");
    EXPECT_EQ(run.st.synerr.count, 0);
  }
}

TEST(Readli, WeightingVariables) {
  LineRun run;
  run.labels = {"      ID", "  Region", "       W"};
  run.input("Stratum Region\nCluster = ID\nWeight W\nCaseweight W\nStratum Nothing\nTitle\n");
  EXPECT_EQ(run.next(3), kReadliNormal);
  EXPECT_EQ(run.kind, 9);
  // Elements 7 and 8 hold the variable's place in labels, counted from 1: ID gives 1 and W gives
  // 3. An undefined name stores -1 instead and counts one error.
  EXPECT_EQ(run.st.weighting.w(6), -1) << "the last stratum sentence names no variable";
  EXPECT_EQ(run.st.weighting.w(1), 1);
  EXPECT_EQ(run.st.weighting.w(7), 1);
  EXPECT_EQ(run.st.weighting.w(2), 1);
  EXPECT_EQ(run.st.weighting.w(8), 3);
  EXPECT_EQ(run.st.weighting.w(3), 1);
  EXPECT_EQ(run.st.weighting.w(4), 1);
  EXPECT_EQ(run.st.synerr.count, 1);
  EXPECT_NE(run.report().find(" W_A_R_N_I_N_G: Variable \"NOTHING\" is not defined."),
            std::string::npos);
}

// A line that begins with a weighting keyword but does not name one variable is not that
// sentence: a title (no name known yet), a list of names, a relationship of a variable named so.
TEST(Readli, AWeightingKeywordThatNamesNoVariableIsNotASentence) {
  struct Case {
    std::vector<std::string> labels;
    int nnames, flag;
    const char* input;
    int kind;
  } cases[] = {
      {{}, 0, 0, "Weight and height of 82 men\n", 0},
      {{}, 0, 0, "Weight study\n", 0},
      {{"       A"}, -1, 1, "weight height repwt\n", 0},
      {{"       A"}, -1, 1, "stratum cluster\n", 0},
      {{"  weight", "  height", "       W"}, 3, 1, "weight = 1*W\n", 5},
      {{"  weight", "  height", "       W"}, 3, 1, "weight = height + W\n", 5},
  };
  for (const Case& c : cases) {
    LineRun run;
    run.labels = c.labels;
    run.input(c.input);
    EXPECT_EQ(run.next(c.nnames, c.flag), kReadliNormal) << c.input;
    EXPECT_EQ(run.kind, c.kind) << c.input;
    // Zeros here show that neither a switch nor the -1 of an undefined name was written before the
    // line was turned down as a sentence.
    EXPECT_EQ(run.st.weighting.w(3), 0) << c.input;
    EXPECT_EQ(run.st.weighting.w(6), 0) << c.input;
    EXPECT_EQ(run.st.weighting.w(8), 0) << c.input;
    EXPECT_EQ(run.st.synerr.count, 0) << c.input;
  }
}

// One name follows the keyword, so this is a weighting sentence even with nnames 0. The name
// cannot be found: element 7 becomes -1 and switch 2 stays off.
TEST(Readli, AWeightingSentenceWithoutLabelsSetsNoSwitch) {
  LineRun run;
  run.input("Cluster School\nTitle\n");
  run.next(0);
  EXPECT_EQ(run.st.weighting.w(2), 0);
  EXPECT_EQ(run.st.weighting.w(7), -1);
}

TEST(Readli, GvdFileNames) {
  struct Case {
    const char* input;
    const char* name;  // after the command file's folder
  } cases[] = {
      {"GVDFILE data.gvd\n", "data.gvd"},
      {"GVDFILE = data.gvd\n", "data.gvd"},
      {"GVDFILE='my data.gvd'\n", "my data.gvd"},
      {"GVDFILE 'my data.gvd'\n", "my data.gvd"},
  };
  for (const Case& c : cases) {
    LineRun run;
    // The GVDFILE sentence is carried out inside readli, so Title is added to give the call
    // something to return.
    run.input(std::string(c.input) + "Title\n");
    run.next();
    EXPECT_EQ(run.kind, 9) << c.input;
    EXPECT_EQ(run.st.gvdfile.name, run.dir() + c.name) << c.input;
  }
  // A name that starts with a slash is stored as it is, without the command file's folder.
  LineRun absolute;
  absolute.input("GVDFILE /data/x.gvd\nTitle\n");
  absolute.next();
  EXPECT_EQ(absolute.st.gvdfile.name, "/data/x.gvd");
}

// No input is opened: pos is within len, so the line set here is classified in place. len stays 2
// although the second character is a blank.
TEST(Readli, ShortLinesAreNotSqueezed) {
  LineRun run;
  run.line = "A  ";
  run.pos = 1;
  run.len = 2;
  run.next();
  EXPECT_EQ(run.len, 2);
  EXPECT_EQ(run.kind, 0);
}

TEST(Readli, ClassifiesTheRestOfTheCurrentLine) {
  LineRun run;
  run.input("");
  run.line = "Title One; Means";
  run.pos = 1;
  // len 9 covers just "Title One". With pos at 10, the second call continues behind the semicolon,
  // and since the input is empty, kind 22 can come only from "Means" in this line.
  run.len = 9;
  run.next();
  EXPECT_EQ(run.kind, 9);
  run.pos = run.len + 1;
  run.next();
  EXPECT_EQ(run.kind, 22);
}

}  // namespace
}  // namespace korvel
