/*
 * Checks the reader that turns the keyword lines of a command file into a ModelSpec, and the
 * writer that turns the record back into text. Fixture supplies an engine with a small variable
 * header, against which names in the text become column numbers. Run flags such as multinomial_run
 * are set in the engine before the parse. Many tests write the record, parse that text in a fresh
 * Fixture and demand the same text again, so a setting that reader and writer treat differently
 * shows up. Bad input goes through parse_stopping, which gives the exit status and the console
 * text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/fatal.h"
#include "base_test_support.h"
#include "data/mdm_file.h"
#include "model/command_file.h"
#include "model/dialogue.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;
using testing::TempDirScope;

// An engine whose MDM header has level-1 variables Y, X, Z and level-2 variables W, V.
struct Fixture {
  Engine e{trv2_params()};
  // The record is filled by parse() and read by write(), so a test may change fields between the
  // two calls.
  ModelSpec m;

  // Slot 0 of both name lists belongs to the intercept, so variables start at 1. With the default
  // lists Y, X, Z are level-1 columns 1, 2, 3 and W, V are level-2 columns 1, 2; the numbers
  // expected in the tests below rest on this order.
  explicit Fixture(std::vector<std::string> l1 = {"y", "x", "z"}, std::vector<std::string> l2 = {"w", "v"}) {
    m.output_name = "out.txt";  // not reset by the parser; the driver always has one when it writes
    e.mdm.l1_var_count = static_cast<int>(l1.size());
    e.mdm.l2_var_count = static_cast<int>(l2.size());
    make_intercept_names(e.mdm, -1);
    for (std::size_t i = 0; i < l1.size(); ++i) e.mdm.l1_names[i + 1] = make_var_name(l1[i]);
    for (std::size_t i = 0; i < l2.size(); ++i) e.mdm.l2_names[i + 1] = make_var_name(l2[i]);
    // Says that missing data were deleted when the MDM file was made, which presets
    // deletion_given. A test that uses LEVEL1DELETION: sets it back to 0 before the parse.
    e.mdm.delete_now = 1;
    // The writer puts this name into the comment on its first line, so the expected texts depend
    // on it.
    e.run.data_source_name = "test.mdm";
    // Comes last because the arrays of the record are set up from the header filled above.
    allocate_model_arrays(m, e.mdm);
  }
  // The parse may ask on the console after a warning. A test that expects such a question declares
  // a MemoryConsole first and gives it a line break as the answer.
  void parse(const std::string& text) { parse_command_text(e, m, text); }
  // Passes the engine's current level-1 names, not the constructor's list, because parsing an
  // ordinal model adds threshold names that the writer needs.
  std::string write() const { return command_file_text(e, m, e.mdm.l1_names); }
};

// A parse that must end the run: its exit status and console text.
struct Stopped {
  // Holds -1000 when the parse came to its normal end, so a missing stop cannot pass for one of
  // the expected codes.
  int status;
  std::string console;
};

// The console is declared after the fixture and so is destroyed first, while the engine whose
// standard streams it puts back still exists. The text is copied out before that, since the buffer
// goes with the console.
Stopped parse_stopping(const std::string& text, const std::string& input = "") {
  Fixture f;
  MemoryConsole con(f.e, input);
  const int status = run_end_status([&] { f.parse(text); });
  return {status, con.out()};
}

// A short form of the model: it leaves out settings that the written form spells out with their
// defaults. RESFIL1: names only Z and V, but the written line lists Y,X,Z and W,V because the
// variables of the model join those asked for. The GAMMA lines hold four numbers, one for each
// fixed effect: INTRCPT2 and W for the intercept, INTRCPT2 and V for X.
const char* const linear_file =
    "# a two-level model\n"
    "NUMIT:50,Y\n"
    "STOPVAL:0.0001\n"
    "LEVEL1:Y=INTRCPT1+X,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/V\n"
    "LEVEL2:X=INTRCPT2+V,2/\n"
    "RESFILTYPE:STATA\n"
    "RESFIL1:Y/Z/V\n"
    "RESFIL2:Y\n"
    "GAMMA1:0,1,0,0\n"
    "GAMMA1:0,0,0,1\n"
    "GAMMA2:1,0,0,0\n"
    "TITLE:my model\n"
    "OUTPUT:run.out\n";

// The writer's form of linear_file.
const char* const linear_written =
    "#This command file was run with test.mdm\n"
    "NUMIT:50,Y\n"
    "STOPVAL:0.0001000000\n"
    "NONLIN:n\n"
    "LEVEL1:Y=INTRCPT1+X,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/V\n"
    "LEVEL2:X=INTRCPT2+V,2/\n"
    "LEVEL1WEIGHT:NONE\n"
    "LEVEL2WEIGHT:NONE\n"
    "VARIANCEKNOWN:NONE\n"
    "RESFILTYPE:STATA\n"
    "RESFIL1:Y/Y,X,Z/W,V\n"
    "RESFIL1NAME:resfil1.dta\n"
    "RESFIL2:Y/W,V\n"
    "RESFIL2NAME:resfil2.dta\n"
    "GAMMA1:0.0000,1.0000,0.0000,0.0000\n"
    "GAMMA1:0.0000,0.0000,0.0000,1.0000\n"
    "GAMMA2:1.0000,0.0000,0.0000,0.0000\n"
    "HETEROL1VAR:n\n"
    "ACCEL:5\n"
    "LVR:N\n"
    "LEV1OLS:0\n"
    "MLF:n\n"
    "HYPOTH:n\n"
    "FIXTAU:3\n"
    "CONSTRAIN:N\n"
    "OUTPUT:run.out\n"
    "FULLOUTPUT:Y\n"
    "TITLE:my model\n";

TEST(CommandFile, LinearModelIsReadIntoTheRecord) {
  Fixture f;
  f.parse(linear_file);
  ModelSpec& m = f.m;
  EXPECT_EQ(m.max_iterations, 50);
  // The Y after the iteration limit in NUMIT:50,Y.
  EXPECT_EQ(m.continue_at_limit, 1);
  EXPECT_DOUBLE_EQ(m.stop_micro, 1e-4);
  EXPECT_EQ(m.outcome_var, 1);
  // Roles are stored by column: 1 for a term on the right of the level-1 equation, -1 for the
  // outcome, 0 for a variable that is not used. Here that is INTRCPT1, Y, X and Z in turn.
  EXPECT_EQ(m.role(0, 0), 1);
  EXPECT_EQ(m.role(0, 1), -1);
  EXPECT_EQ(m.role(0, 2), 1);
  EXPECT_EQ(m.role(0, 3), 0);
  // The 1 comes from "X,1" and is kept under the column of X, which is 2.
  EXPECT_EQ(m.l1_centering[2], 1);
  EXPECT_EQ(m.coef_count, 2);
  // Two terms in each of the two level-2 equations: INTRCPT2 and W, then INTRCPT2 and V.
  EXPECT_EQ(m.gamma_term_count, 4);
  // A coefficient counts as fixed when its level-2 equation has no RANDOM. The second index is the
  // coefficient's place in the model, not its column: 0 is INTRCPT1 and 1 is X.
  EXPECT_EQ(m.fixed(0, 0), 0);
  EXPECT_EQ(m.fixed(0, 1), 1);
  // A predictor list holds level-2 columns in the order of the line, with 0 for INTRCPT2, and ends
  // with end_of_list. INTRCPT2+W becomes 0, 1, end_of_list.
  EXPECT_EQ(m.l2_predictors(0, 0)[0], 0);
  EXPECT_EQ(m.l2_predictors(0, 0)[1], 1);
  EXPECT_EQ(m.l2_predictors(0, 0)[2], end_of_list);
  EXPECT_EQ(m.l2_predictors(0, 1)[1], 2);
  // Names after the slash are kept apart from the predictors: "/V" gives column 2 here and adds
  // nothing to the fixed effects.
  EXPECT_EQ(m.extra_l2(0, 0)[0], 2);
  EXPECT_EQ(m.extra_l2(0, 0)[1], end_of_list);
  // Kept by level-2 column, so the 2 of "V,2" is in the last slot.
  EXPECT_EQ(m.l2_centering, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(m.resfile_type, 8);
  EXPECT_EQ(m.resfil1_on, 1);
  // A variable chosen for the residual file is marked with its own column number, here 3 for Z,
  // and one left out has 0.
  EXPECT_EQ(m.resfile_mark(0, 3), 3);
  EXPECT_EQ(m.resfil1_name, "resfil1.dta");
  EXPECT_EQ(m.contrast_rows.size(), 3u);
  // Rows are counted by hypothesis number less one: the two GAMMA1 lines share slot 0, GAMMA2 has
  // slot 1, and slot 2 is empty.
  EXPECT_EQ(m.contrasts_per_hypothesis[0], 2);
  EXPECT_EQ(m.contrasts_per_hypothesis[1], 1);
  EXPECT_EQ(m.contrasts_per_hypothesis[2], 0);
  EXPECT_EQ(m.title, "my model");
  EXPECT_EQ(m.output_name, "run.out");
  // Markers.
  EXPECT_EQ(m.l1_model_given, 1);
  // The markers count lines instead of just saying yes, so two LEVEL2 lines give 2 and three GAMMA
  // lines give 3.
  EXPECT_EQ(m.l2_model_given, 2);
  EXPECT_EQ(m.l2_lines_given, 2);
  EXPECT_EQ(m.extra_l2_given, 2);
  EXPECT_EQ(m.iterations_given, 1);
  EXPECT_EQ(m.gamma_given, 3);
  EXPECT_EQ(m.hypoth_given, 0);
  EXPECT_EQ(m.deletion_given, 1);  // the MDM file deleted missing data when it was made
  EXPECT_EQ(m.accel, 5);
}

TEST(CommandFile, WriterFormAndByteForByteRoundTrip) {
  Fixture f;
  f.parse(linear_file);
  // The input is shorthand, so the round trip cannot be checked against it. The written text is
  // the stable form: read and written again, it must come back unchanged, including number formats
  // and the order of lines.
  const std::string first = f.write();
  EXPECT_EQ(first, linear_written);
  Fixture again;
  again.parse(first);
  EXPECT_EQ(again.write(), first);
}

TEST(CommandFile, WriteCommandFileCreatesTheFileAndParseCommandFileReadsIt) {
  TempDirScope tmp;
  Fixture f;
  f.parse(linear_file);
  const std::string path = tmp.path() + "/newcmd.trv";
  write_command_file(f.e, f.m, path, f.e.mdm.l1_names, 0);
  // Binary mode keeps the line ends as they are in the file, so the comparison covers each byte
  // written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), linear_written);
  Fixture again;
  // The reader takes its path from the engine, not from an argument, so the name has to be set
  // before the call.
  again.e.run.command_file_name = path;
  parse_command_file(again.e, again.m);
  EXPECT_EQ(again.write(), linear_written);
}

TEST(CommandFile, WithoutACommandFileOnlyDefaultsAreSet) {
  Fixture f;
  // Values as an earlier model might leave them. The fixture names no command file, and the call
  // must still clear them, or settings would carry over from one model to the next.
  f.m.max_iterations = 7;
  f.m.title_given = 1;
  f.e.run.max_macro_iterations = 4;
  parse_command_file(f.e, f.m);
  EXPECT_EQ(f.m.max_iterations, 0);
  EXPECT_EQ(f.m.title_given, 0);
  EXPECT_EQ(f.e.run.max_macro_iterations, 0);
  // No default residual file name is filled in on this path, unlike after a parse of text.
  EXPECT_TRUE(f.m.resfil1_name.empty());
}

TEST(CommandFile, KeywordsNamesAndValuesIgnoreCase) {
  Fixture upper;
  upper.parse("LEVEL1:Y=INTRCPT1+X,1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2+RANDOM\nMLF:Y\n");
  Fixture lower;
  lower.parse("level1:y=intrcpt1+x,1+random\nlevel2:intrcpt1=intrcpt2+random\nlevel2:x=intrcpt2+random\nmlf:y\n");
  EXPECT_EQ(lower.m.l1_role, upper.m.l1_role);
  EXPECT_EQ(lower.m.l1_centering, upper.m.l1_centering);
  EXPECT_EQ(lower.m.coef_l2_predictors, upper.m.coef_l2_predictors);
  EXPECT_EQ(lower.m.coef_fixed, upper.m.coef_fixed);
  EXPECT_EQ(lower.m.full_ml, 1);
  EXPECT_EQ(lower.m.l1_centering[2], 1);
  // Comparing the written texts also covers fields not listed above, and shows that names come
  // back in upper case whatever case was read.
  EXPECT_EQ(lower.write(), upper.write());
}

TEST(CommandFile, LineEndsOfEveryKind) {
  Fixture lf, crlf, cr;
  const std::string text = "NUMIT:9\nLEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nTITLE:t  \n";
  std::string with_crlf, with_cr;
  for (char c : text) {
    // A CR LF pair has to count as one line end. Were it two, a blank line would stand between
    // LEVEL1 and LEVEL2, and a blank line there cuts the level-2 equations off, as the next test
    // shows.
    with_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // A lone CR must end a line as well; otherwise the whole text would be a single line.
    with_cr += c == '\n' ? '\r' : c;
  }
  lf.parse(text);
  crlf.parse(with_crlf);
  cr.parse(with_cr);
  EXPECT_EQ(lf.m.title, "t");  // trailing blanks removed
  EXPECT_EQ(crlf.write(), lf.write());
  EXPECT_EQ(cr.write(), lf.write());
}

TEST(CommandFile, BlankLineBeforeLevel2LeavesTheTermWithoutEquation) {
  Fixture f;
  // The warning waits for a return, which this input supplies.
  MemoryConsole con(f.e, "\n");
  // The blank line ends the search for level-2 equations. The LEVEL2 line after it is then met as
  // an ordinary keyword line, where it is unknown, so the intercept keeps an empty predictor list
  // and the markers stay 0.
  f.parse("LEVEL1:Y=INTRCPT1+RANDOM\n\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n");
  EXPECT_EQ(f.m.l2_predictors(0, 0)[0], end_of_list);
  EXPECT_EQ(f.m.l2_model_given, 0);
  EXPECT_EQ(f.m.l2_lines_given, 0);
  EXPECT_EQ(con.out(),
            "Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2+RANDOM\nHit return to continue ");
}

TEST(CommandFile, CommentLinesBetweenLevel1AndLevel2AreSkipped) {
  Fixture f;
  // Unlike a blank line, a line starting with # does not end the search for level-2 equations, so
  // W still reaches the intercept's list.
  f.parse("LEVEL1:Y=INTRCPT1+RANDOM\n# note\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\n");
  EXPECT_EQ(f.m.l2_predictors(0, 0)[1], 1);
  EXPECT_EQ(f.m.l2_model_given, 1);
}

TEST(CommandFile, UnknownKeywordWithColonOnlyWarns) {
  Fixture f;
  MemoryConsole con(f.e, "\n");
  // The colon makes the difference: an unknown word with one draws a warning and reading goes on,
  // as the NUMIT line proves. A line without a colon ends the run with status 8, as in the table
  // of errors below.
  f.parse("FOO:1\nNUMIT:3\n");
  EXPECT_EQ(con.out(), "Unrecognized control word, ignored: FOO:1\nHit return to continue ");
  EXPECT_EQ(f.m.max_iterations, 3);
}

TEST(CommandFile, StopmicroIsMatchedOnEightCharacters) {
  Fixture f;
  // STOPMICRX agrees with STOPMICRO in its first eight characters, STOPMICR, and is taken for it.
  // STOPMACRO differs at the sixth character, so the two criteria stay apart.
  f.parse("STOPMICRX:0.25\nSTOPMACRO:0.5\n");
  EXPECT_DOUBLE_EQ(f.m.stop_micro, 0.25);
  EXPECT_DOUBLE_EQ(f.m.stop_macro, 0.5);
}

TEST(CommandFile, TitleKeepsSixtyThreeCharacters) {
  Fixture f;
  const std::string title(80, 't');
  f.parse("TITLE:" + title + "\n");
  EXPECT_EQ(f.m.title, title.substr(0, 63));
  EXPECT_EQ(f.m.title_given, 1);
}

TEST(CommandFile, ResidualFileLists) {
  {
    Fixture f;
    // The parts between slashes are the answer, the level-1 list and the level-2 list. With an
    // empty middle part and no model, W is marked and no level-1 column is.
    f.parse("RESFIL1:Y//W\n");
    EXPECT_EQ(f.m.resfil1_on, 1);
    EXPECT_EQ(f.m.l2_resfile1_vars, (std::vector<int>{0, 1, 0}));
    for (int c = 1; c < 4; ++c) EXPECT_EQ(f.m.resfile_mark(0, c), 0);
  }
  {
    Fixture f;
    // RESFIL: and RESFILNAME: fill the same fields as RESFIL2: and RESFIL2NAME:. This file has
    // just a level-2 list, so V follows the first slash. The slashes of "Y//" with nothing after
    // them mark no variable.
    f.parse("RESFIL1:Y//\nRESFIL:Y/V\nRESFILNAME:l2.out\n");
    EXPECT_EQ(f.m.l2_resfile1_vars, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(f.m.l2_resfile2_vars, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(f.m.resfil2_on, 1);
    EXPECT_EQ(f.m.resfil2_given, 1);
    EXPECT_EQ(f.m.resfil2_name, "l2.out");
    EXPECT_EQ(f.m.resfil1_name, "resfil1.sav");  // default of the SPSS type
  }
  {
    Fixture f;
    // N turns a file off but still counts as an answer, so the marker is set. The default names
    // follow the file type even for files that are off, and a type given on a later line still
    // decides them.
    f.parse("RESFIL1:N\nRESFIL2:N\nRESFILTYPE:SAS\n");
    EXPECT_EQ(f.m.resfil1_given, 1);
    EXPECT_EQ(f.m.resfil1_on, 0);
    EXPECT_EQ(f.m.resfil2_name, "resfil2.sas");
  }
}

TEST(CommandFile, DefaultResidualNames) {
  struct Case {
    int type;
    const char* l1;
    const char* l2;
  };
  // The type code decides both the ending and the case: type 3 gives upper-case names, and type 1
  // leaves both names empty.
  for (const Case& c : {Case{2, "resfil1.dat", "resfil2.dat"}, Case{3, "RESFIL1.CMD", "RESFIL2.CMD"},
                        Case{5, "resfil1.sas", "resfil2.sas"}, Case{6, "resfil1.sav", "resfil2.sav"},
                        Case{8, "resfil1.dta", "resfil2.dta"}, Case{1, "", ""}}) {
    ModelSpec m;
    m.resfile_type = c.type;
    default_residual_names(m);
    EXPECT_EQ(m.resfil1_name, c.l1);
    EXPECT_EQ(m.resfil2_name, c.l2);
  }
  ModelSpec m;
  // A default goes only into an empty name, so one set earlier must survive.
  m.resfil2_name = "mine.sav";
  default_residual_names(m);
  EXPECT_EQ(m.resfil2_name, "mine.sav");
}

TEST(CommandFile, DevianceAndDfMustComeTogether) {
  Fixture f;
  MemoryConsole con(f.e);
  // The missing partner is reported but does not stop the run, and the df read stays in the
  // record.
  f.parse("DF:3\n");
  EXPECT_EQ(con.out(), " Deviance and df must be specified together\n");
  EXPECT_EQ(f.m.compare_df, 3);
  Fixture both;
  MemoryConsole quiet(both.e);
  both.parse("DEVIANCE:1234.5\nDF:3\n");
  EXPECT_EQ(quiet.out(), "");
  EXPECT_EQ(both.m.compare_deviance, 1234.5);
}

TEST(CommandFile, AccelResolution) {
  struct Case {
    const char* text;
    int accel;
  };
  // ACCEL:0 ends as 5 and ACCEL:1 as 3, here even against what MLF alone would choose: without an
  // ACCEL line, MLF:y gives 3 and MLF:n gives 5. Intervals of 2 and 7 are kept as given.
  for (const Case& c : {Case{"ACCEL:0\nMLF:y\n", 5}, Case{"ACCEL:1\nMLF:n\n", 3}, Case{"MLF:y\n", 3},
                        Case{"MLF:n\n", 5}, Case{"ACCEL:7\n", 7}, Case{"ACCEL:2\nMLF:y\n", 2}}) {
    Fixture f;
    f.parse(c.text);
    EXPECT_EQ(f.m.accel, c.accel) << c.text;
  }
}

TEST(CommandFile, HypothesesAndConstraints) {
  Fixture f;
  // The two equations have two terms each, so there are four fixed effects. The three numbers of
  // GAMMA2 are filled up with a 0, and the fifth constraint label, 7, is dropped.
  f.parse(
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\nLEVEL2:X=INTRCPT2+W+RANDOM\n"
      "GAMMA0:9,9\nGAMMA2:1,-1,0.5\nCONSTRAIN:0,1,0,1,7\nHYPOTH:n\n");
  // ASSERT ends the test here if the row is missing, before the next line indexes it.
  ASSERT_EQ(f.m.contrast_rows.size(), 1u);  // the GAMMA0 row was reused
  EXPECT_EQ(f.m.contrast_rows[0], (std::vector<double>{1, -1, 0.5, 0}));
  EXPECT_EQ(f.m.contrasts_per_hypothesis[0], 0);
  EXPECT_EQ(f.m.contrasts_per_hypothesis[1], 1);
  EXPECT_EQ(f.m.hypotheses_on, 2);
  EXPECT_EQ(f.m.constraint_labels, (std::vector<int>{0, 1, 0, 1}));  // at most one per fixed effect
  EXPECT_EQ(f.m.constrain_given, 1);
  EXPECT_EQ(f.m.constraint_list_given, 1);
  EXPECT_EQ(f.m.hypoth_given, 1);
  // The writer prints constraints once they removed a fixed effect.
  f.m.fixed_effect_count = 4;
  // The parse only stores the labels. The matrix is built in this separate step, which must come
  // before the write for the CONSTRAIN line to appear.
  build_constraint_matrix(f.e, f.m);
  const std::string text = f.write();
  EXPECT_NE(text.find("\nCONSTRAIN:0,1,0,1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("GAMMA"), std::string::npos) << text;  // hypothesis 1 has no contrast
  Fixture y;
  // Y is not a list of labels, so the marker stays 0 as if no constraints had been given.
  y.parse("CONSTRAIN:Y\n");
  EXPECT_EQ(y.m.constrain_given, 0);
}

TEST(CommandFile, LatentVariableRegressionRoles) {
  Fixture f;
  f.parse(
      "LEVEL1:Y=INTRCPT1+X+Z+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\nLEVEL2:Z=INTRCPT2+RANDOM\n"
      "LVR:o,P\n");
  // Letters go to the coefficients with a random effect, in model order. X has no RANDOM and is
  // passed over, so o belongs to the intercept and P to Z, giving the codes 1 and 2.
  EXPECT_EQ(f.m.lvr_roles, (std::vector<int>{1, 2}));
  EXPECT_EQ(f.m.lvr_on, 1);
  // No MLF line was read: the regression turns full maximum likelihood on by itself.
  EXPECT_EQ(f.m.full_ml, 1);
  EXPECT_NE(f.write().find("\nLVR:O,P\n"), std::string::npos);
  Fixture ignored;
  ignored.parse("LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLVR:i\n");
  // When no coefficient is an outcome or a predictor, there is nothing to regress. The feature is
  // turned off and its roles are emptied, but the marker still records that the line was there.
  EXPECT_EQ(ignored.m.lvr_on, 0);
  EXPECT_TRUE(ignored.m.lvr_roles.empty());
  EXPECT_EQ(ignored.m.lvr_given, 1);
}

TEST(CommandFile, WeightsDeletionHeterogeneityAndPlausibleValues) {
  Fixture f;
  // Lets the LEVEL1DELETION line decide, as the header now says that nothing was deleted
  // beforehand.
  f.e.mdm.delete_now = 0;
  f.parse(
      "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL1WEIGHT:z,normalized\nLEVEL2WEIGHT:V\n"
      "LEVEL1DELETION:X,Z\nPLAUSVALS:X,Z\nVARIANCEKNOWN:NONE\n");
  EXPECT_EQ(f.m.l1_weight_var, 3);
  EXPECT_EQ(f.m.l2_weight_var, 2);
  // Kept by column less one, unlike the roles: slot 1 is X (column 2), slot 2 is Z (column 3) and
  // slot 0 is Y, which the line does not name.
  EXPECT_EQ(f.m.l1_deletion[1], 2);
  EXPECT_EQ(f.m.l1_deletion[2], 2);
  EXPECT_EQ(f.m.l1_deletion[0], 0);
  EXPECT_EQ(f.m.deletion_given, 1);
  EXPECT_EQ(f.m.plausval_vars, (std::vector<int>{2, 3}));
  EXPECT_EQ(f.m.plausval_on, 1);
  // Starts at the first variable of the list, X in column 2.
  EXPECT_EQ(f.m.plausval_current, 2);
  const std::string text = f.write();
  EXPECT_NE(text.find("\nLEVEL1WEIGHT:Z\nLEVEL2WEIGHT:V\nVARIANCEKNOWN:NONE\nLEVEL1DELETION:X,Z\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nPLAUSVALS:X,Z\n"), std::string::npos) << text;
}

TEST(CommandFile, NoValueOfListKeywordsAndVariablesBeginningWithN) {
  Fixture f({"y", "nses"}, {"w"});
  // A value beginning with n is not enough to mean no: "nses" has to be found as the variable in
  // column 2, while a bare "n" turns the list off.
  f.parse("MACROIT:5\nLEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nHETEROL1VAR:nses\nPLAUSVALS:n\n");
  EXPECT_EQ(f.m.hetl1_vars, (std::vector<int>{2}));
  EXPECT_EQ(f.m.plausval_on, 0);
  EXPECT_EQ(f.m.plausvals_given, 1);
}

TEST(CommandFile, MultinomialOutcomeHasOneEquationSetPerCategoryButTheLast) {
  Fixture f;
  f.e.run.multinomial_run = 1;
  const std::string set = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\n";
  // Four categories need three sets of equations, the last category having none. The sets are told
  // apart by their order alone, so the same text may be repeated.
  f.parse("MACROIT:20\nMICROIT:10\nNONLIN:MULTINOMIAL,4\n" + set + set + set);
  EXPECT_EQ(f.m.nonlin_type, 3);
  EXPECT_EQ(f.m.category_count, 4);
  EXPECT_EQ(f.m.equation_set_count, 3);
  // One role for each set and column: three sets times the intercept and three variables.
  EXPECT_EQ(f.m.l1_role.size(), 3u * 4u);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(f.m.role(s, 1), -1);
    EXPECT_EQ(f.m.role(s, 2), 1);
    EXPECT_EQ(f.m.fixed(s, 1), 1);
  }
  EXPECT_EQ(f.m.resfil1_on, 0);
  EXPECT_DOUBLE_EQ(f.m.stop_micro, 1e-5);  // no STOPMICRO: in a nonlinear run
  const std::string text = f.write();
  EXPECT_NE(text.find("NONLIN:MULTINOMIAL,4\n"), std::string::npos) << text;
  Fixture again;
  again.e.run.multinomial_run = 1;
  again.parse(text);
  EXPECT_EQ(again.write(), text);

  // A set too many must end the run; there is no place for it in arrays sized for three.
  const Stopped fourth = parse_stopping("MACROIT:20\nNONLIN:MULTINOMIAL,4\n" + set + set + set + set);
  EXPECT_EQ(fourth.status, 1);
  EXPECT_EQ(fourth.console, "You have too many sets of equations!\n");
}

TEST(CommandFile, OrdinalOutcomeAddsThresholdColumns) {
  Fixture f;
  f.e.run.multinomial_run = 1;
  // NONLIN: stands before LEVEL1: because the threshold names come into being when the outcome
  // type is read. With four categories these are THOLD2 and THOLD3, which the level-1 line can
  // then use like variables.
  f.parse(
      "MACROIT:20\nMICROIT:10\nNONLIN:ORDINAL,4\nLEVEL1:Y=INTRCPT1+X+THOLD2+THOLD3+RANDOM\n"
      "LEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\nLEVEL2:THOLD2=INTRCPT2\nLEVEL2:THOLD3=INTRCPT2\n");
  EXPECT_EQ(f.m.l1_column_count, 6);
  // Two thresholds join the intercept and three variables. ASSERT keeps the lookups of slots 4 and
  // 5 below from running past a shorter list.
  ASSERT_EQ(f.e.mdm.l1_names.size(), 6u);
  EXPECT_EQ(bare_name(f.e.mdm.l1_names[4]), "THOLD2");
  EXPECT_EQ(bare_name(f.e.mdm.l1_names[5]), "THOLD3");
  EXPECT_EQ(f.m.role(0, 4), 1);
  EXPECT_EQ(f.m.role(0, 5), 1);
  EXPECT_EQ(f.m.ordinal, 1);
  const std::string text = f.write();
  EXPECT_NE(text.find("NONLIN:ORDINAL,4\nLEVEL1:Y=INTRCPT1+X+THOLD2+THOLD3+RANDOM\n"), std::string::npos) << text;
  Fixture again;
  again.e.run.multinomial_run = 1;
  again.parse(text);
  EXPECT_EQ(again.write(), text);
}

TEST(CommandFile, NonlinearOutcomesWrittenBack) {
  struct Case {
    const char* nonlin;
    const char* written;
  };
  // A binomial outcome without a count variable has one trial for each case, which is a Bernoulli
  // outcome, so BINOMIAL alone is written as BERNOULLI. With Z as the count it stays BINOMIAL, and
  // names come back in upper case.
  for (const Case& c : {Case{"BINOMIAL", "NONLIN:BERNOULLI\n"}, Case{"BERNOULLI", "NONLIN:BERNOULLI\n"},
                        Case{"binomial,z", "NONLIN:BINOMIAL,Z\n"}, Case{"POISSON", "NONLIN:POISSON\n"},
                        Case{"Poisson,Z", "NONLIN:POISSON,Z\n"}}) {
    Fixture f;
    f.e.run.binary_count_run = 1;
    f.parse(std::string("MACROIT:20,N\nMICROIT:10\nNONLIN:") + c.nonlin +
            "\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2+RANDOM\n");
    const std::string text = f.write();
    // The text read has no STOPMICRO or STOPMACRO line, so this also checks that the defaults
    // 0.00001 and 0.0001 are written out and that the N of MACROIT:20,N is kept.
    EXPECT_NE(text.find(std::string("STOPMICRO:0.0000100000\nSTOPMACRO:0.0001000000\nMACROIT:20,N\nMICROIT:10\n") +
                        c.written),
              std::string::npos)
        << text;
    Fixture again;
    again.e.run.binary_count_run = 1;
    again.parse(text);
    EXPECT_EQ(again.write(), text) << c.nonlin;
  }
}

TEST(CommandFile, LaplaceSettings) {
  Fixture f;
  f.e.run.binary_count_run = 1;
  f.parse(
      "MACROIT:20\nMICROIT:10\nNONLIN:BERNOULLI\nLAPLACE6:y,30\nLAPLACE:Y,7\nTAYLOR:4,8\n"
      "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nRESFILTYPE:STATA\nRESFIL2:Y\n");
  EXPECT_EQ(f.m.laplace6, 1);
  EXPECT_EQ(f.m.laplace6_iterations, 30);
  // LAPLACE: with no order means order 2. It also fixes sigma squared at 1 and turns full maximum
  // likelihood on, as the next checks show, though no line asks for either.
  EXPECT_EQ(f.m.laplace_mode, 2);
  EXPECT_EQ(f.m.laplace_iterations, 7);
  EXPECT_EQ(f.m.fixed_sigma2, 1.0);
  EXPECT_EQ(f.m.full_ml, 1);
  EXPECT_EQ(f.m.taylor_order, 4);
  EXPECT_EQ(f.m.taylor_second, 8);
  const std::string text = f.write();
  EXPECT_NE(text.find("NONLIN:BERNOULLI\nLAPLACE6:y,30\nLAPLACE:y,7\nTAYLOR:4,8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RESFILTYPE:STATA\n"), std::string::npos) << text;
  Fixture again;
  again.e.run.binary_count_run = 1;
  again.parse(text);
  EXPECT_EQ(again.m.laplace6_iterations, 30);
  EXPECT_EQ(again.m.laplace_mode, 2);
  EXPECT_EQ(again.m.resfile_type, 8);
  EXPECT_EQ(again.write(), text);
}

TEST(CommandFile, EmLaplaceAndQuadrature) {
  struct Case {
    const char* line;
    int mode, iterations, points, agq_iterations;
  };
  // The digit after EMLAPLACE is the order, and without one it is 2. In AGQ=10 the number is the
  // count of points and leaves the Laplace mode at 0, but with no number after the equals sign the
  // mode becomes 5 and no points are set. An answer of n leaves the four fields at 0.
  for (const Case& c : {Case{"EMLAPLACE:y,9", 2, 9, 0, 0}, Case{"EMLAPLACE4:Y,9", 4, 9, 0, 0},
                        Case{"EMLAPLACE4:n,9", 0, 0, 0, 0}, Case{"AGQ=10:y,12", 0, 0, 10, 12},
                        Case{"AGQ=10:n", 0, 0, 0, 0}, Case{"AGQ=:y", 5, 0, 0, 0}}) {
    Fixture f;
    f.parse(std::string("MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\n") + c.line + "\n");
    EXPECT_EQ(f.m.laplace_mode, c.mode) << c.line;
    EXPECT_EQ(f.m.laplace_iterations, c.iterations) << c.line;
    EXPECT_EQ(f.m.agq_points, c.points) << c.line;
    EXPECT_EQ(f.m.agq_iterations, c.agq_iterations) << c.line;
  }
}

// An EM-Laplace or Laplace-8 run is written back with its order and
// iterations, and the file written repeats it.
TEST(CommandFile, EmLaplaceWrittenBackWithItsOrder) {
  struct Case {
    const char* line;
    const char* written;
    int mode, iterations, laplace8;
  };
  // Order 2 is written as LAPLACE: whichever keyword was read, while other orders keep their
  // digit. LAPLACE8 has its own flag and leaves the mode at 0.
  for (const Case& c : {Case{"EMLAPLACE1:Y,500", "EMLAPLACE1:Y,500\n", 1, 500, 0},
                        Case{"EMLAPLACE4:y,9", "EMLAPLACE4:Y,9\n", 4, 9, 0},
                        Case{"EMLAPLACE:Y,7", "LAPLACE:y,7\n", 2, 7, 0},
                        Case{"EMLAPLACE2:Y,7", "LAPLACE:y,7\n", 2, 7, 0},
                        Case{"LAPLACE8:Y,20", "LAPLACE8:y,20\n", 0, 0, 1}}) {
    Fixture f;
    f.e.run.binary_count_run = 1;
    f.parse(std::string("MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\n") + c.line +
            "\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\n");
    const std::string text = f.write();
    // The line break in front makes the match begin at the start of a line. Without it,
    // LAPLACE:y,7 would also be found inside a line EMLAPLACE:y,7.
    EXPECT_NE(text.find(std::string("\n") + c.written), std::string::npos) << c.line << "\n" << text;
    Fixture again;
    again.e.run.binary_count_run = 1;
    again.parse(text);
    EXPECT_EQ(again.m.laplace_mode, c.mode) << c.line;
    EXPECT_EQ(again.m.laplace_iterations, f.m.laplace_iterations) << c.line;
    EXPECT_EQ(again.m.laplace8, c.laplace8) << c.line;
    EXPECT_EQ(again.write(), text) << c.line;
  }
}

// A quadrature run is written back with its points and steps, and the file
// written repeats it.
TEST(CommandFile, QuadratureWrittenBack) {
  struct Case {
    const char* line;
    const char* written;  // nullptr: no AGQ= line
    int points, steps;
  };
  // Without a limit after the answer, 100 iterations are set and written out, so "AGQ=7:Y" comes
  // back as "AGQ=7:Y,100".
  for (const Case& c : {Case{"AGQ=10:y,12", "AGQ=10:Y,12\n", 10, 12}, Case{"AGQ=7:Y", "AGQ=7:Y,100\n", 7, 100},
                        Case{"AGQ=1:Y,1", "AGQ=1:Y,1\n", 1, 1}, Case{"AGQ=10:n", nullptr, 0, 0}}) {
    Fixture f;
    f.e.run.binary_count_run = 1;
    f.parse(std::string("MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\n") + c.line +
            "\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\n");
    const std::string text = f.write();
    // Compares two truth values: the keyword must be present exactly when a written line is
    // expected, which catches a stray AGQ= line after the answer n.
    EXPECT_EQ(text.find("AGQ=") != std::string::npos, c.written != nullptr) << c.line << "\n" << text;
    if (c.written != nullptr) {
      EXPECT_NE(text.find(std::string("\n") + c.written), std::string::npos) << text;
    }
    Fixture again;
    again.e.run.binary_count_run = 1;
    again.parse(text);
    EXPECT_EQ(again.m.agq_points, c.points) << c.line;
    EXPECT_EQ(again.m.agq_iterations, c.steps) << c.line;
    // Settings that quadrature changes without a line of their own must also be the same after
    // reading the written file.
    EXPECT_EQ(again.m.fixed_sigma2, f.m.fixed_sigma2) << c.line;
    EXPECT_EQ(again.m.full_ml, f.m.full_ml) << c.line;
    EXPECT_EQ(again.m.laplace_mode, f.m.laplace_mode) << c.line;
    EXPECT_EQ(again.write(), text) << c.line;
  }
}

TEST(CommandFile, LaplaceOnBinomialIsTurnedOff) {
  Fixture f;
  MemoryConsole con(f.e);
  // This combination is reported and turned off, and the run goes on. LAPLACE6 on a Poisson
  // outcome, in the table of errors below, ends the run instead.
  f.parse("MACROIT:5\nMICROIT:5\nNONLIN:BINOMIAL,Z\nLAPLACE:y\n");
  EXPECT_EQ(con.out(), "EM LaPlace iterations cannot be done on Binomial analyses.");
  EXPECT_EQ(f.m.laplace_mode, 0);
}

TEST(CommandFile, VarianceKnownDataPresetTheirMarkers) {
  Fixture f;
  // The parse then sets several markers as if their lines had been read, but not l1_model_given,
  // which stays 0.
  f.e.mdm.vknown = 1;
  f.parse("NUMIT:5\n");
  EXPECT_EQ(f.m.resfil1_given, 1);
  EXPECT_EQ(f.m.nonlin_given, 1);
  EXPECT_EQ(f.m.intercept_given, 1);
  EXPECT_EQ(f.m.l1_model_given, 0);
  // Written out here because parse_stopping makes its own fixture and gives no chance to set
  // vknown before the parse.
  const Stopped s = [] {
    Fixture v;
    v.e.mdm.vknown = 1;
    MemoryConsole con(v.e);
    const int status = run_end_status([&] { v.parse("RESFIL1:Y\n"); });
    return Stopped{status, con.out()};
  }();
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.console, "\nTRV2 cannot make vknown level-1 residual files.\n");
}

// Bad input: the message and the exit status.
TEST(CommandFile, ErrorsGiveTheirMessagesAndCodes) {
  const std::string model = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2+RANDOM\n";
  struct Case {
    std::string text;
    // In this table 9 goes with a name that is not in the header, 10 with level-1 variables out of
    // order, and 8 with a message that ends in the line number. The other stops, such as settings
    // that do not go together, give 1.
    int status;
    // The whole console output, so nothing else may be printed before the run ends.
    std::string console;
  };
  // Level-1 columns must rise strictly along the line: Z+X goes from 3 back to 2 and X+X repeats
  // 2, and both give 10. An unknown name is quoted together with the rest of its text, so
  // XYZ+RANDOM is reported, not XYZ. Where a keyword needs the model, the same line gives a
  // different message before it than after it.
  const Case cases[] = {
      {"NUMIT:0\n", 1, "numit must be greater than 0!\n"},
      {"NUMIT:-4\n", 1, "numit must be greater than 0!\n"},
      {"MICROIT:0\n", 1, "microit must be greater than 0!\n"},
      {"NUMIT:5\nTITLE:x\nNO COLON HERE\n", 8,
       "line 3: NO COLON HERE: a keyword line needs a colon and its value\n Error in command file at line   3\n"},
      {"NUMIT: 5\n", 8, "line 1: NUMIT: 5: no blank may follow the colon\n Error in command file at line   1\n"},
      {"OUTPUT:\n", 8, "line 1: OUTPUT:: no value follows the colon\n Error in command file at line   1\n"},
      // a convergence criterion is a number above 0
      {"STOPVAL:-1\n", 8, "line 1: STOPVAL:-1: a convergence criterion must be a number above 0\n Error in command file at line   1\n"},
      {"STOPMACRO:0\n", 8, "line 1: STOPMACRO:0: a convergence criterion must be a number above 0\n Error in command file at line   1\n"},
      {"NUMIT:5\nSTOPMICRO:nan\n", 8,
       "line 2: STOPMICRO:nan: a convergence criterion must be a number above 0\n Error in command file at line   2\n"},
      // a thousands separator is no answer to the iteration limit; only decimal numbers are limits
      {"NUMIT:1,000,N\n", 1, "NUMIT:1,000,N: 000 is not Y or N\n"},
      {"MACROIT:5,X\n", 1, "MACROIT:5,X: X is not Y or N\n"},
      {"NUMIT:0x10\n", 1, "NUMIT:0x10 is not a whole number\n"},
      {"NUMIT:inf\n", 1, "NUMIT:inf is not a whole number\n"},
      {"LEVEL1:Y=INTRCPT1+XYZ+RANDOM\n", 9, "Batch file level1 specification invalid\nXYZ+RANDOM does not exist\n"},
      {"LEVEL1:Q=INTRCPT1\n", 9, "Batch file outvar specification invalid\nQ=INTRCPT1 does not exist\n"},
      {"LEVEL1:Y INTRCPT1\n", 8, " Error in command file at line   1\n"},
      {"LEVEL1:Y=INTRCPT1+Z+X\n", 10, "Level 1 variables must be specified in the order given in the mdm file\n"},
      {"LEVEL1:Y=INTRCPT1+X+X\n", 10, "Level 1 variables must be specified in the order given in the mdm file\n"},
      {"RESFILTYPE:EXCEL\n", 1, "Invalid resfiltype.\n"},
      {"RESFIL1:Y/X,Q\n", 9, "Batch file resfil1 specification invalid\nQ does not exist\n"},
      {"LEVEL1WEIGHT:Q\n", 9, "Batch file wgtvar1 specification invalid\nQ does not exist\n"},
      {"TAYLOR:3\n", 1, "taylor must be set to 2 or 4!\n"},
      {"NONLIN:GAMMA\n", 1, "Incorrect non-linear type: GAMMA\n"},
      {"NONLIN:POISSON,Q\n", 9, "Batch file nlcntvar specification invalid\nPOISSON,Q does not exist\n"},
      {"NONLIN:ORDINAL\n", 1, "For multinomial/ordinal, you must specify the number of categories\n"},
      {"NONLIN:MULTINOMIAL,1\n", 8,
       "line 1: NONLIN:MULTINOMIAL,1: the number of categories is a whole number from 2 to 1000000, not 1\n"
       " Error in command file at line   1\n"},
      {"NONLIN:ORDINAL,3.5\n", 8,
       "line 1: NONLIN:ORDINAL,3.5: the number of categories is a whole number from 2 to 1000000, not 3.5\n"
       " Error in command file at line   1\n"},
      // The outcome type counts wherever its line stands: the thresholds are missing.
      {"MACROIT:5\n" + model + "NONLIN:ORDINAL,3\n", 1,
       "An ordinal outcome of 3 categories needs THOLD2 to THOLD2 on the level-1 line;\nthis model lacks THOLD2.\n"},
      {"MACROIT:5\nNONLIN:ORDINAL,3\nLEVEL1:Y=X\n", 1, "Level-1 intercept must be specified in ordinal runs!\n"},
      {"MACROIT:5\nNONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+THOLD2+THOLD3\n", 1,
       "You have specified more than 1 thresholds in the command file!\n"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:X=INTRCPT2\n", 8, " Error in command file at line   2\n"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1 INTRCPT2\n", 8, " Error in command file at line   2\n"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Q\n", 9,
       "Batch file level2 specification invalid\nQ does not exist\n"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+V+W+RANDOM\n", 8, " Error in command file at line   2\n"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2/Q\n", 8,
       "bad extra variable: Q\n Error in command file at line   2\n"},
      {"GAMMA1:1\n", 1, "Gammas must be specified after complete model\n"},
      {model + "GAMMA25:1,0\n", 8,
       "line 4: GAMMA25:1,0: the hypothesis number is a whole number from 1 to 24, not 25\n"
       " Error in command file at line   4\n"},
      {model + "GAMMA1.5:1,0\n", 8,
       "line 4: GAMMA1.5:1,0: the hypothesis number is a whole number from 1 to 24, not 1.5\n"
       " Error in command file at line   4\n"},
      {model + "GAMMA1:1,0x1\n", 8,
       "line 4: GAMMA1:1,0x1: a coefficient of the contrast is a number, not 0x1\n Error in command file at line   4\n"},
      {model + "CONSTRAIN:1,1.5\n", 8,
       "line 4: CONSTRAIN:1,1.5: a constraint label is a whole number from 0 to 2, not 1.5\n"
       " Error in command file at line   4\n"},
      {"CONSTRAIN:1,1\n", 1, "Constraints must be specified after complete model\n"},
      {"LVR:o\n", 1, "lvr must be specified after complete model\n"},
      {model + "LVR:o,x\n", 8, "lvr must be specifed as o, p or i Error in command file at line   4\n"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLVR:o\n", 1, "There is no tau, so lvr cannot be used!\n"},
      {"HETEROL1VAR:X\n", 1, "heterol1var must be specified after level-1 model\n"},
      {model + "HETEROL1VAR:X,Z,Y,INTRCPT1\n", 8, " Error in command file at line   4\n"},
      {"PLAUSVALS:X\n", 1, "plausvals must be specified after level-1 model\n"},
      {model + "PLAUSVALS:Z,X\n", 1,
       "Plausible value variables must be specified in the same order as they\nappear in the mdm file.\n"},
      {"OUTPUT:" + std::string(260, 'a') + "\n", 8, " Error in command file at line   1\n"},
      {"MACROIT:5\n", 1, "If non-linear iterations desired, the type must be specified\n"},
      {"MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\nEMLAPLACE0:Y\n", 8,
       "line 4: EMLAPLACE0:Y: the order is a whole number of 1 or more, not 0\n Error in command file at line   4\n"},
      {"MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\nEMLAPLACE-2:Y,9\n", 8,
       "line 4: EMLAPLACE-2:Y,9: the order is a whole number of 1 or more, not -2\n Error in command file at line   4\n"},
      // every number of a line is the number it reads, whole where a count is asked for and in its
      // range: a fraction, a hexadecimal number, trailing text or a value out of range is refused
      // naming the line, the number, its range and the value
      {"MACROIT:5\nNONLIN:BERNOULLI\nAGQ=1.5:Y,100\n", 8,
       "line 3: AGQ=1.5:Y,100: the number of points is a whole number from 1 to 100, not 1.5\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nAGQ=0x10:Y,100\n", 8,
       "line 3: AGQ=0x10:Y,100: the number of points is a whole number from 1 to 100, not 0x10\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nAGQ=101:Y,100\n", 8,
       "line 3: AGQ=101:Y,100: the number of points is a whole number from 1 to 100, not 101\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nAGQ=10:Y,0\n", 8,
       "line 3: AGQ=10:Y,0: the iteration limit is a whole number of 1 or more, not 0\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nLAPLACE6:Y,-1\n", 8,
       "line 3: LAPLACE6:Y,-1: the iteration limit is a whole number of 1 or more, not -1\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nLAPLACE:Y,1.5\n", 8,
       "line 3: LAPLACE:Y,1.5: the iteration limit is a whole number of 1 or more, not 1.5\n"
       " Error in command file at line   3\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\nLAPLACE8:Y,\n", 8,
       "line 3: LAPLACE8:Y,: the iteration limit is a whole number of 1 or more, not nothing\n"
       " Error in command file at line   3\n"},
      {"ACCEL:5x\n", 8, "line 1: ACCEL:5x: the acceleration interval is a whole number of 0 or more, not 5x\n"
                        " Error in command file at line   1\n"},
      {"TAYLOR:2.5\n", 8, "line 1: TAYLOR:2.5: the order of the Taylor correction is a whole number from 2 to 4, not 2.5\n"
                          " Error in command file at line   1\n"},
      {"POPAVIT:1.5\n", 8, "line 1: POPAVIT:1.5: the number of population-average iterations is a whole number of 0 "
                           "or more, not 1.5\n Error in command file at line   1\n"},
      {"LEV1OLS:-3\n", 8, "line 1: LEV1OLS:-3: the number of units is a whole number of 0 or more, not -3\n"
                          " Error in command file at line   1\n"},
      {"DEVIANCE:12,5\n", 8, "line 1: DEVIANCE:12,5: the deviance is a number, not 12,5\n"
                             " Error in command file at line   1\n"},
      {"DF:2.5\n", 8, "line 1: DF:2.5: the number of parameters is a whole number of 0 or more, not 2.5\n"
                      " Error in command file at line   1\n"},
      {"FIXTAU:7\n", 8, "line 1: FIXTAU:7: the Tau(0) fix-up is a whole number from 0 to 5, not 7\n"
                        " Error in command file at line   1\n"},
      {"DEBUG:inf\n", 8, "line 1: DEBUG:inf: the debug level is a whole number of 0 or more, not inf\n"
                         " Error in command file at line   1\n"},
      {"STOPVAL:0.001x\n", 8,
       "line 1: STOPVAL:0.001x: a convergence criterion must be a number above 0\n Error in command file at line   1\n"},
      {"MACROIT:5\nNUMIT:5\nNONLIN:POISSON\n", 1,
       "line 2: NUMIT:5\n The numit directive should not be used when specifying a non-linear or\n"
       " heterogeneous L1 variance model. Use the microit and macroit keywords.\n"},
      {"MACROIT:5\nSTOPVAL:0.1\nNONLIN:POISSON\n", 1,
       "line 2: STOPVAL:0.1\n The stopval directive should not be used when specifying a\n non-linear model."
       " Use the stopmicro and stopmacro keywords.\n"},
      {model + "MACROIT:5\nSTOPVAL:0.1\nHETEROL1VAR:X\n", 1,
       "line 5: STOPVAL:0.1\n The stopval directive should not be used when specifying a\n heterogeneous variance model."
       " Use the stopmicro and stopmacro keywords.\n"},
      {model + "MACROIT:5\nNONLIN:BERNOULLI\nPLAUSVALS:X\n", 1,
       "You can not do a combination of non-linear and plausible values\nat this time.\n"},
      {"MACROIT:5\nNONLIN:BERNOULLI\n" + model + "HETEROL1VAR:Z\n", 1,
       "You can not do a combination of non-linear and heterogeneous l1 variances\nat this time.\n"},
      {"MACROIT:5\nNONLIN:MULTINOMIAL,3\n" + model + "LVR:o\n", 1,
       " The program cannot do latent variable regressions in a multinomial run.\n"},
      {"MACROIT:5\nNONLIN:POISSON\nLAPLACE6:y\n", 1, "LaPlace iterations may only be done on Bernoulli analyses."},
      {"MACROIT:5\nNONLIN:BINOMIAL,X\n" + model, 1, " The binomial count variable is also used in the model!\n"},
      {"MACROIT:5\nNONLIN:POISSON,Y\n" + model, 1,
       " The poisson variable exposure variable is also used in the model!\n"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so a parse that stopped halfway leaves nothing behind for the
    // next one.
    const Stopped s = parse_stopping(c.text);
    EXPECT_EQ(s.status, c.status) << c.text;
    EXPECT_EQ(s.console, c.console) << c.text;
  }
}

// A non-linear or heterogeneous-variance model without MACROIT: stops naming the file and every
// iteration keyword it lacks (MICROIT:, not NUMIT:, which such a model refuses).
TEST(CommandFile, MissingMacroIterationsNameEveryIterationKeyword) {
  struct Case {
    std::string text, console;
  };
  const std::string head = " macroit must be specified if nonlin or heterol1var are specified.\nm.trv needs these lines:\n";
  // MACROIT:0 counts as not given, so the second case still asks for it. MICROIT is listed only
  // where it is missing too, as in the first case.
  const Case cases[] = {
      {"NONLIN:BERNOULLI\n", head + "  MACROIT: (the number of macro iterations)\n"
                                   "  MICROIT: (the number of micro iterations of each macro iteration)\n"},
      {"MACROIT:0\nMICROIT:5\nNONLIN:BERNOULLI\n", head + "  MACROIT: (the number of macro iterations)\n"},
      {"MICROIT:5\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nHETEROL1VAR:Z\n",
       head + "  MACROIT: (the number of macro iterations)\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    MemoryConsole con(f.e, "");
    const int status = run_end_status([&] {
      f.parse(c.text);
      // The parse accepts these texts. The stop comes from this call, which gets the file name
      // just for its message.
      require_macro_iterations(f.e, f.m, "m.trv");
    });
    EXPECT_EQ(status, 1) << c.text;
    EXPECT_EQ(con.out(), c.console) << c.text;
  }
  // with MACROIT: nothing stops
  Fixture f;
  // There is no console or catch here: a stop would throw out of the test and fail it.
  f.parse("MACROIT:5\nMICROIT:5\nNONLIN:BERNOULLI\n");
  require_macro_iterations(f.e, f.m, "m.trv");
}

TEST(CommandFile, InvalidOptionsAreReportedAndIgnored) {
  Fixture f;
  MemoryConsole con(f.e);
  // A bad option costs only the option. X and W stay in the model, and their centering stays 0;
  // the last check finds W still in the list of X.
  f.parse("LEVEL1:Y=INTRCPT1+X,3+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2+W,1\n");
  EXPECT_EQ(con.out(),
            "Problem at this point: X,3\ninvalid option on level-1 variable, 3\n"
            "Problem at this point: W,1\ninvalid option on level-2 variable, 1\n");
  EXPECT_EQ(f.m.l1_centering[2], 0);
  EXPECT_EQ(f.m.l2_centering[1], 0);
  EXPECT_EQ(f.m.l2_predictors(0, 1)[1], 1);
}

TEST(CommandFile, ModelWithoutInterceptAndFixedCoefficientWithoutLevel2Terms) {
  Fixture f;
  f.parse("LEVEL1:Y=X+RANDOM\nLEVEL2:X=\nFULLOUTPUT:n\nPRINTVARIANCE-COVARIANCE:A\nFIXSIGMA2:2.5\nHOMVAR:y\n");
  EXPECT_EQ(f.m.no_intercept, 1);
  EXPECT_EQ(f.m.role(0, 0), 0);
  // X is the single coefficient and so has index 0 in the lookups by coefficient, though its
  // column is 2. Its empty equation gives no gamma terms and, having no RANDOM, makes it fixed.
  EXPECT_EQ(f.m.coef_count, 1);
  EXPECT_EQ(f.m.fixed(0, 0), 1);
  EXPECT_EQ(f.m.gamma_term_count, 0);
  EXPECT_EQ(f.e.run.full_output, 0);
  EXPECT_EQ(f.m.print_vc, 2);
  EXPECT_EQ(f.m.fixed_sigma2, 2.5);
  EXPECT_EQ(f.m.homvar_test, 0);  // cleared by the fixed level-1 variance
  EXPECT_EQ(f.m.homvar_given, 1);
  const std::string text = f.write();
  EXPECT_NE(text.find("\nLEVEL1:Y=X+RANDOM\nLEVEL2:X=RANDOM\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPRINTVARIANCE-COVARIANCE:A\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFIXSIGMA2:2.500000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFULLOUTPUT:N\n"), std::string::npos) << text;
}

TEST(CommandFile, HeterogeneousRunWritesItsBlock) {
  Fixture f;
  // Must be set before the parse, which starts the marker from it: 1 for the running model and 1
  // for the HETEROL1VAR line make the 2 checked below.
  f.e.run.hetl1_run = 1;
  f.parse(
      "MACROIT:30,Y\nMICROIT:15\nSTOPMICRO:0.001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
      "LEVEL2:X=INTRCPT2+RANDOM\nHETEROL1VAR:X,Z\nDEVIANCE:100.25\nDF:4\nDEBUG:2\nGRAPHGAMMAS:g.geq\n");
  EXPECT_EQ(f.m.hetl1_given, 2);  // preset by the running heterogeneous model, then counted
  EXPECT_EQ(f.m.full_ml, 1);
  const std::string text = f.write();
  // The macro and micro lines take the place of NUMIT and STOPVAL at the head of the file.
  // STOPMACRO was not in the text and shows its default.
  EXPECT_TRUE(text.starts_with(
      "#This command file was run with test.mdm\nSTOPMICRO:0.0010000000\nSTOPMACRO:0.0001000000\nMACROIT:30,Y\n"
      "MICROIT:15\nNONLIN:n\n"))
      << text;
  EXPECT_NE(text.find("\nHETEROL1VAR:X,Z\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("HETEROL1VAR:n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDEVIANCE:100.250000\nDF:4\nFIXTAU:3\nDEBUG:2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nGRAPHGAMMAS:g.geq\n"), std::string::npos) << text;
  Fixture again;
  again.e.run.hetl1_run = 1;
  again.parse(text);
  EXPECT_EQ(again.write(), text);
}

TEST(CommandFile, WriterOutcomeNames) {
  Fixture f;
  f.parse("LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n");
  // When set, this name replaces the header's name for the outcome, and its padding blanks are
  // left out. With current_column the writer goes back to the variable in the outcome's column, Y.
  f.m.outcome_name = "    PV1     ";
  EXPECT_NE(f.write().find("\nLEVEL1:PV1=INTRCPT1+RANDOM\n"), std::string::npos);
  EXPECT_NE(command_file_text(f.e, f.m, f.e.mdm.l1_names, WrittenOutcome::current_column)
                .find("\nLEVEL1:Y=INTRCPT1+RANDOM\n"),
            std::string::npos);
}

TEST(CommandFile, LongLinesAreReadInPieces) {
  // 2047 characters make one line; the rest of the physical line is read as the next one.
  Fixture f;
  MemoryConsole con(f.e, "\n");
  // TITLE: has 6 characters, and with 2041 more the piece is exactly full, so NUMIT:4 begins the
  // next one. With a limit one character longer, the N would go to the title and the iteration
  // limit would not be read.
  const std::string title = "TITLE:" + std::string(2041, 'a') + "NUMIT:4\n";
  f.parse(title);
  EXPECT_EQ(f.m.max_iterations, 4);
  // The title's own limit of 63 characters applies after the line has been cut into pieces.
  EXPECT_EQ(f.m.title, std::string(63, 'a'));
}

}  // namespace
}  // namespace trv
