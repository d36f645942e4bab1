// Analysis runs of TXK2S up to the hand-over to estimation: options, the
// command file and its errors, the model dialogue, the specification section
// and "newcmd.trv", and MDM files the engine refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "txk2_run_support.h"

namespace analysis_run_test {

using namespace txk2_test;

// Runs the engine in temporary workspaces and checks exit status, console text and the files left
// behind. The two helpers build the MDM file that a test then analyses, so they must come before
// any run that names it. Tests of accepted input follow one path: write a command file or feed
// answers, look for lines in the report, then compare "newcmd.trv" with what a second run makes of
// it. Tests of refused input go through a table of cases in a shared workspace and check that
// nothing new was written.
const std::string usage = "usage: TXK2S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
// The "n" declines raw data and the ten names after it are of files that do not exist, so the
// dialogue uses up its input without one usable answer.
const std::string ten_missing_names = "n\nm1\nm2\nm3\nm4\nm5\nm6\nm7\nm8\nm9\nm10\n";

// Builds "pen.mdm" from the fixture's template.
void make_mdm(const Workspace& ws) { ASSERT_EQ(ws.run({"-r", "penicillin.mdmt"}).status, 0); }

// Builds "three.mdm" with the level-1 variables DIAMETER, D2 and D3.
void make_three_variable_mdm(const Workspace& ws) {
  // The template reads a line of cells.dat as (A1,1X,A1,1X,F2.0): the ids and blanks take
  // characters 0 to 3 and the value starts at 4.
  const std::string cells = read_file(ws / "cells.dat");
  std::string wide;
  // The file has to end in a newline. Without one, nl would be npos and nl + 1 would wrap to 0, so
  // the loop would start over.
  for (std::size_t at = 0; at < cells.size();) {
    const std::size_t nl = cells.find('\n', at);
    const std::string line = cells.substr(at, nl - at);
    // Appending the value twice makes D2 and D3 copies of DIAMETER: a line "A a 27" becomes "A a
    // 272727", which 3F2.0 reads as 27, 27, 27.
    wide += line + line.substr(4) + line.substr(4) + "\n";
    at = nl + 1;
  }
  write_file(ws / "wide.dat", wide);
  std::string t = read_file(ws / "penicillin.mdmt");
  // Changes the first match only. The text has to be in the template, as std::string::replace
  // throws std::out_of_range when find returns npos.
  const auto replace = [&](const std::string& from, const std::string& to) { t.replace(t.find(from), from.size(), to); };
  replace("l1fname:cells.dat", "l1fname:wide.dat");
  // The variable count, the repeat in the format and the list of names describe the same three
  // columns and have to change together.
  replace("numl1var:1", "numl1var:3");
  replace("l1format:(A1,1X,A1,1X,F2.0)", "l1format:(A1,1X,A1,1X,3F2.0)");
  replace("mdmname:pen.mdm", "mdmname:three.mdm");
  replace("DIAMETER\n", "DIAMETER\nD2\nD3\n");
  write_file(ws / "three.mdmt", t);
  // A failed ASSERT here leaves only this helper, not the test that called it; the test then goes
  // on without "three.mdm".
  ASSERT_EQ(ws.run({"-r", "three.mdmt"}).status, 0);
}

TEST(Txk2sOptions, VersionIllegalOptionAndNoProperResponse) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    // Only the beginning and the end of the console are compared, so a case does not pin down what
    // is printed between them.
    std::string console_start;
    std::string console_end;
  };
  // The -v case gets the same answers as the dialogue case. If -v went on to the dialogue, the run
  // would end with status 14 instead of 0.
  const Case cases[] = {
      {{"-v"}, ten_missing_names, 0, "TXK2 version 6.02\n\n", "TXK2 version 6.02\n\n"},
      {{"-q"}, "", 1, "unknown switch -q\n" + usage, usage},
      {{}, ten_missing_names, 14, "\nWill you be starting with raw data? \nEnter name of mdm file:  m1 does not exist.",
       "Unable to get a proper response\n"},
      {{"-r"}, "", 1, "option requires an argument -- r\n" + usage, usage},
  };
  for (const Case& c : cases) {
    Workspace ws;
    const RunResult r = ws.run(c.args, c.input);
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << label;
    // rfind from position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(r.console.rfind(c.console_start, 0), 0u) << label << "\n" << r.console;
    // Guards the unsigned subtraction below: with a console shorter than the expected end it would
    // wrap and substr would throw.
    ASSERT_GE(r.console.size(), c.console_end.size()) << label;
    EXPECT_EQ(r.console.substr(r.console.size() - c.console_end.size()), c.console_end) << label << "\n" << r.console;
    // The work files have to be gone however the run ended: normally, on a usage error or on
    // giving up.
    EXPECT_TRUE(ws.tmp_empty()) << label;
  }
}

// Four models run one after another in one workspace. Each run overwrites "newcmd.trv", so the
// file is copied before the second run and the comparison is between the copy that was read and
// the file written from it.
TEST(Txk2sCommandFile, SpecificationSectionAndNewcmdReadBack) {
  Workspace ws;
  make_mdm(ws);
  write_file(ws / "t.cmd",
             "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:200,N\nHYPOTH:N\n"
             "RESROW:N\nRESCOL:N\n");
  // The command file has no DEFLECTION:, TITLE: or OUTPUT: line, so these three are asked; the
  // answers come in that order.
  const RunResult r = ws.run({"pen.mdm", "t.cmd"}, "1\nPenicillin\nout.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.console, " Enter type of deflection:\n for independent(default) enter 1\n for cumulative"))
      << r.console;
  EXPECT_TRUE(contains(r.console, "Computing . . ., please wait\n"));
  const std::string report = read_file(ws / "out.txt");
  for (const char* text : {" Module:      TXK2 (6.02) beta\n", "\n SPECIFICATIONS FOR THIS TXK2 RUN\n\n",
                           "\n  Problem Title: Penicillin\n\n", "  The data source for this run  = pen.mdm\n",
                           "  The command file for this run = t.cmd\n", "  Output file name              = out.txt\n",
                           "  The maximum number of level-1 units      = 144\n",
                           "  The maximum number of row-level units    = 24\n",
                           "  The maximum number of column-level units = 6\n",
                           "  Method of estimation: full maximum likelihood\n", "  Z-structure: independent\n",
                           "\n  The outcome variable is DIAMETER\n", "\nLevel-1 Model\n\n\tY = P0 + e\n",
                           "\nLevel-2 Model\n\n\tP0 = theta(0) + b00 + c00\n"}) {
    EXPECT_TRUE(contains(report, text)) << text << "\n" << report;
  }
  const std::string written = read_file(ws / "newcmd.trv");
  // The whole file is compared, so the order of the lines counts too. Settings that nobody gave
  // are written out with their defaults, such as STOPVAL, FIXTAU:3 and ACCEL:5, which is why the
  // file can run again without questions.
  EXPECT_EQ(written,
            "#This command file was run with pen.mdm\nNUMIT:200,N\nSTOPVAL:0.0000010000\nNONLIN:n\n"
            "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nDOFISHER:N\nHYPOTH:n\n"
            "FIXTAU:3\nFIXDELTA:3\nDEFLECTION:INDEPENDENT\nOUTPUT:out.txt\nFULLOUTPUT:Y\nTITLE:Penicillin\n"
            "ACCEL:5\nRESROW:N\nRESCOL:N\n");

  // Read back, the written file asks nothing and writes itself byte for byte.
  fs::copy(ws / "newcmd.trv", ws / "again.trv");
  // No console input is given: everything asked in the first run, deflection included, now has to
  // come from the file.
  const RunResult again = ws.run({"pen.mdm", "again.trv"});
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(contains(again.console, "deflection")) << again.console;
  EXPECT_EQ(read_file(ws / "newcmd.trv"), read_file(ws / "again.trv"));

  // Numbers that the next run reads are written whole (six or four decimals where they hold the
  // value): a fixed sigma^2 in millionths, a deviance of eight decimals, a contrast of thirds.
  write_file(ws / "exact.cmd",
             "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNUMIT:1,N\nHYPOTH:N\n"
             "RESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:exact\nOUTPUT:exact.out\nFIXSIGMA2:0.0000006\n"
             "DEVIANCE:332.18834912\nDF:3\nGAMMA1:0.33333333\n");
  // The status is not checked, as one iteration is enough here: only the numbers written to
  // "newcmd.trv" matter.
  ws.run({"pen.mdm", "exact.cmd"});
  const std::string exact = read_file(ws / "newcmd.trv");
  // Fixed decimals would change these values: 0.0000006 to six places is 0.000001 and 0.33333333
  // to four is 0.3333. The next run would then fit another model.
  for (const char* line : {"\nFIXSIGMA2:6e-07\n", "\nDEVIANCE:332.18834912\nDF:3\n", "\nGAMMA1:0.33333333\n"}) {
    EXPECT_TRUE(contains(exact, line)) << line << "\n" << exact;
  }
  fs::copy(ws / "newcmd.trv", ws / "exact.trv");
  ws.run({"pen.mdm", "exact.trv"});
  EXPECT_EQ(read_file(ws / "newcmd.trv"), read_file(ws / "exact.trv"));

  // Slopes, a product, centring and a contrast: the term numbers and the written lines.
  write_file(ws / "slopes.cmd",
             "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+PLATENO,2+SAMPNO(FIXED)+PLATENO*SAMPNO+RANDOMB+RANDOMC\n"
             "GAMMA2:0,1,0,0\nGAMMA1:1,0,0,-1\nNUMIT:50\nDEFLECTION:CUMULATIVE\nRESROW:Y/PLATENO\nRESCOL:N\nTITLE:slopes\n"
             "OUTPUT:slopes.out\n");
  // The slopes' 2x2 Tau tends to a correlation of -1, which EM approaches slowly: 50 iterations
  // print the estimates with the warning and the run ends with status 1.
  const RunResult slopes = ws.run({"pen.mdm", "slopes.cmd"}, "n\n");
  EXPECT_EQ(slopes.status, 1) << slopes.console;
  EXPECT_TRUE(contains(slopes.console, "WARNING: the iterations were stopped prior to convergence.")) << slopes.console;
  const std::string slope_report = read_file(ws / "slopes.out");
  // PLATENO has no (FIXED), so its slope varies over the columns and c01 is printed beside G01.
  // SAMPNO is fixed and gets B01 alone.
  EXPECT_TRUE(contains(slope_report, "\tP0 = theta(0) + b00 + c00\n"
                                     "          + (G01 + c01)*PLATENO\n"
                                     "          + (B01)*SAMPNO\n"
                                     "          + PLATENO*SAMPNO*G02\n"
                                     "\nPLATENO has been centered around the grand mean.\n"))
      << slope_report;
  EXPECT_TRUE(contains(slope_report, "  Z-structure: cumulative\n"));
  const std::string slope_cmd = read_file(ws / "newcmd.trv");
  // What the command file left implicit is now spelt out: (RANDOM) on PLATENO, and the type and
  // name of the residual file that RESROW:Y asks for.
  for (const char* line : {"\nROWCOL:INTRCPT1=theta+PLATENO(RANDOM),2+SAMPNO(FIXED)+PLATENO*SAMPNO+RANDOMB+RANDOMC\n",
                           "\nGAMMA1:1.0000,0.0000,0.0000,-1.0000\nGAMMA2:0.0000,1.0000,0.0000,0.0000\n", "\nRESFILTYPE:SPSS\nRESROW:Y/PLATENO\nRESROWNAME:resrow.sav\n",
                           "\nDEFLECTION:CUMULATIVE\n", "\nNUMIT:50\n"}) {
    EXPECT_TRUE(contains(slope_cmd, line)) << line << "\n" << slope_cmd;
  }
  fs::copy(ws / "newcmd.trv", ws / "slopes.trv");
  // The same 50 iterations stop short again, so status 1 is the expected end here too, and
  // "newcmd.trv" is written all the same.
  EXPECT_EQ(ws.run({"pen.mdm", "slopes.trv"}).status, 1);
  EXPECT_EQ(read_file(ws / "newcmd.trv"), read_file(ws / "slopes.trv"));
  EXPECT_TRUE(ws.tmp_empty());
}

TEST(Txk2sCommandFile, BinomialModelSpecificationAndReadBack) {
  Workspace ws;
  make_three_variable_mdm(ws);
  // D3 is the multiplier of P in the binomial model, not a predictor. The intercept varies over
  // rows only and D2 over columns only; the lower-case "nonlin:" line checks that case does not
  // matter.
  write_file(ws / "binomial.cmd",
             "LEVEL1:DIAMETER=INTRCPT1+D2,2+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB\nROWCOL:D2=RANDOMC\n"
             "nonlin:binomial,d3\nMACROIT:5\nMICROIT:10\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESROW:N\nRESCOL:N\n"
             "TITLE:binomial\nOUTPUT:binomial.out\n");
  EXPECT_EQ(ws.run({"three.mdm", "binomial.cmd"}).status, 1);
  const std::string report = read_file(ws / "binomial.out");
  // MICROIT:10 shows up twice, as the micro iterations and as the maximum number of iterations.
  EXPECT_TRUE(contains(report, "  The maximum number of micro iterations = 10\n  Method of estimation: full PQL\n"
                               "  The maximum number of iterations = 10\n  Maximum number of macro iterations = 5\n"
                               "\n  Distribution at Level-1: Binomial\n"))
      << report;
  EXPECT_TRUE(contains(report, "\tE(Y|B) = D3*P\n\tV(Y|B) = D3*P(1-P)\n\n\tlog[P/(1-P)] = P0 + P1*(D2) \n")) << report;
  // The ROWCOL: line of D2 has no theta, so its equation starts from 0 and keeps only the column
  // effect c10.
  EXPECT_TRUE(contains(report, "\tP0 = theta(0) + b00\n\tP1 = 0 + c10\n")) << report;
  EXPECT_TRUE(contains(report, "\nD2 has been centered around the grand mean.\n"
                               "\nLevel-1 variance = sigma_squared/[D3*P(1-P)]\n"))
      << report;
  const std::string written = read_file(ws / "newcmd.trv");
  // A non-linear model is written with the STOPMICRO and STOPMACRO criteria beside MACROIT and
  // MICROIT; BINOMIAL and D3 come back in capitals.
  EXPECT_TRUE(contains(written, "\nSTOPMICRO:0.0000100000\nSTOPMACRO:0.0001000000\nMACROIT:5\nMICROIT:10\n"
                                "NONLIN:BINOMIAL,D3\nLEVEL1:DIAMETER=INTRCPT1+D2,2+RANDOM\n"
                                "ROWCOL:INTRCPT1=theta+RANDOMB\nROWCOL:D2=RANDOMC\n"))
      << written;
  fs::copy(ws / "newcmd.trv", ws / "binomial.trv");
  EXPECT_EQ(ws.run({"three.mdm", "binomial.trv"}).status, 1);
  EXPECT_EQ(read_file(ws / "newcmd.trv"), read_file(ws / "binomial.trv"));
}

// The cases share one workspace, and "newcmd.trv" must be missing after every one, so a file left
// by one case would fail the later ones as well.
TEST(Txk2sCommandFile, ErrorsStopBeforeAnythingIsWritten) {
  Workspace ws;
  make_three_variable_mdm(ws);
  const std::string model = "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n";
  struct Case {
    std::string command;
    int status;
    std::string message;
  };
  // Here status 8 goes with a line refused for its form, range or place, 9 with a wrong name or
  // count in the model, 10 with the order of the level-1 variables and 1 with the iteration
  // settings. In NUMIT:1,000,N the comma ends the number, so 000 stands where Y or N belongs.
  const Case cases[] = {
      {"NUMIT: 20\n" + model, 8, "bad.cmd, line 1: NUMIT: 20: no blank may follow the colon\n Error in batch file at line   1\n"},
      {"NUMIT:1,000,N\n" + model, 1, "NUMIT:1,000,N: 000 is not Y or N\n"},
      {"NUMIT:0x10\n" + model, 1, "NUMIT:0x10 is not a whole number\n"},
      {"LEVEL1:DIAMETER=INTRCPT1+BOGUS+RANDOM\n", 9,
       "bad.cmd, line 1: LEVEL1:DIAMETER=INTRCPT1+BOGUS+RANDOM: BOGUS is not a level-1 variable of three.mdm\n"
       "Batch file level1 specification invalid\nBOGUS does not exist\n"},
      {"LEVEL1:DIAMETER=INTRCPT1+D3+D2+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB\nROWCOL:D3=theta\n", 10,
       "Level 1 variables must be specified in the order of the MDM file three.mdm: D2 comes before D3 there\n"},
      {"NONLIN:POISSON\n" + model, 1, "bad.cmd, line 1: NONLIN:POISSON\n macroit must be specified if nonlin is specified.\n"},
      {"NONLIN:POISSON\nMACROIT:10\nNUMIT:20\n" + model, 1,
       "bad.cmd, line 3: NUMIT:20\n The numit directive should not be used when specifying a non-linear model.\n"},
      {model + "GAMMA25:1\n", 8,
       "bad.cmd, line 3: GAMMA25:1: the hypothesis number (one GAMMA line for each contrast) is a whole number from 1 "
       "to 24, not 25\n Error in batch file at line   3\n"},
      // a number is whole where a count is asked, and in its range
      {model + "GAMMA1:1x\n", 8,
       "bad.cmd, line 3: GAMMA1:1x: a coefficient of the contrast is a number, not 1x\n Error in batch file at line   3\n"},
      {"ACCEL:2.5\n" + model, 8,
       "bad.cmd, line 1: ACCEL:2.5: the acceleration interval is a whole number of 0 or more, not 2.5\n"},
      {"FIXDELTA:9\n" + model, 8, "bad.cmd, line 1: FIXDELTA:9: the Tau(0) fix-up is a whole number from 0 to 5, not 9\n"},
      {"DEVIANCE:x\n" + model, 8, "bad.cmd, line 1: DEVIANCE:x: the deviance is a number, not x\n"},
      {"STOPVAL:1e-6,N\n" + model, 8, "bad.cmd, line 1: STOPVAL:1e-6,N: a convergence criterion must be a number above 0\n"},
      {"LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMC+RANDOMB\n", 9,
       "bad.cmd, line 2: ROWCOL:INTRCPT1=THETA+RANDOMC+RANDOMB: RANDOMC is neither a row nor a column variable of "
       "three.mdm\nBatch file rowcol specification invalid\n"},
      // the ROWCOL: lines in another order than the coefficients of LEVEL1:, or for no coefficient
      {"LEVEL1:DIAMETER=INTRCPT1+D2+RANDOM\nROWCOL:D2=theta\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n", 8,
       "bad.cmd, line 2: ROWCOL:D2=theta: ROWCOL lines must follow the order of the coefficients in LEVEL1 (line 1: "
       "INTRCPT1, D2): INTRCPT1 comes before D2\n Error in batch file at line   2\n"},
      {"LEVEL1:DIAMETER=INTRCPT1+D2+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:INTRCPT1=theta\n", 8,
       "bad.cmd, line 3: ROWCOL:INTRCPT1=theta: ROWCOL lines must follow the order of the coefficients in LEVEL1 "
       "(line 1: INTRCPT1, D2): INTRCPT1 has its ROWCOL line before this one; the line of D2 comes here\n"},
      {"LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:D3=theta+RANDOMB\n", 8,
       "bad.cmd, line 2: ROWCOL:D3=theta+RANDOMB: D3 is not a coefficient in LEVEL1 (line 1: INTRCPT1)\n"
       " Error in batch file at line   2\n"},
      {"LEVEL1:DIAMETER\n", 8,
       "bad.cmd, line 1: LEVEL1:DIAMETER: a LEVEL1: line gives the outcome, \"=\" and the coefficients\n"
       " Error in batch file at line   1\n"},
      // (a file that left NUMIT: open would be refused for that first, with every line to add)
      {"LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB\nFIRSTCOLEFF:PLATENO\nNUMIT:20\n", 9,
       "FIRSTCOLEFF: names 1 row variables for the random column effects, but the model has 0\n"
       "Batch file firstcoleff specification invalid\n"},
  };
  for (const Case& c : cases) {
    // The other directives go after the lines of the case, which keeps the line numbers in the
    // messages those of the case. They also settle deflection, hypotheses, residual files, title
    // and output, so no question about them gets in the way.
    write_file(ws / "bad.cmd", c.command + "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESROW:N\nRESCOL:N\nTITLE:t\nOUTPUT:bad.out\n");
    const RunResult r = ws.run({"three.mdm", "bad.cmd"});
    EXPECT_EQ(r.status, c.status) << c.command << r.console;
    EXPECT_TRUE(contains(r.console, c.message)) << c.command << r.console;
    EXPECT_FALSE(fs::exists(ws / "newcmd.trv")) << c.command;
    EXPECT_TRUE(ws.tmp_empty()) << c.command;
  }
}

// Checks that answers typed at the console end in the same report and the same command lines as a
// command file would give.
TEST(Txk2sDialogue, ModelFromConsoleAnswers) {
  Workspace ws;
  make_mdm(ws);
  // No non-linear model; outcome 1; no predictors; keep the intercept; PLATENO
  // for the intercept (the only row variable ends the question); no column
  // predictor; no centring; row constraints asked but none fixed; independent
  // deflection; no hypotheses, no residual files; 100 iterations.
  const std::string answers = "n\n1\n0\nn\n1\n0\nn\ny\nn\nn\n1\nn\nn\nn\n100\nfrom the console\ndialogue.out\n";
  // Only the MDM file is named, which starts the dialogue. The answers are read strictly in order,
  // so a question added or dropped shifts all that follow; the last two are the title and the
  // output file.
  const RunResult r = ws.run({"pen.mdm"}, answers);
  // a random PLATENO slope takes Tau to a correlation of -1, which 100 EM iterations do not reach:
  // the estimates come with the warning and status 1
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, "WARNING: the iterations were stopped prior to convergence.")) << r.console;
  EXPECT_TRUE(contains(r.console, "Which row-level predictor to model INTRCPT1, P0?\n")) << r.console;
  // Shows that the "y" to the row constraints was taken; the two "n" after it decline to fix
  // anything.
  EXPECT_TRUE(contains(r.console, "Do you want to fix INTRCPT1/ICPTROW?")) << r.console;
  const std::string report = read_file(ws / "dialogue.out");
  EXPECT_TRUE(contains(report, "\tP0 = theta(0) + b00 + c00\n          + (G01 + c01)*PLATENO\n")) << report;
  // A predictor picked in the dialogue is random unless fixed, so it is written as
  // PLATENO(RANDOM).
  EXPECT_TRUE(contains(read_file(ws / "newcmd.trv"),
                       "\nNUMIT:100\n"
                       "STOPVAL:0.0000010000\nNONLIN:n\nLEVEL1:DIAMETER=INTRCPT1+RANDOM\n"
                       "ROWCOL:INTRCPT1=theta+PLATENO(RANDOM)+RANDOMB+RANDOMC\n"));
}

// Each bad input is a good file with one thing changed, so a refusal can be traced to that change.
TEST(Txk2sBadInput, RefusedFilesAndAnswersChangeNothing) {
  Workspace ws;
  make_mdm(ws);
  const std::string mdm = read_file(ws / "pen.mdm");
  std::string old_version = mdm;
  // Only the four bytes after the six-character signature change. The signature still matches, so
  // the run gets past "Not a valid mdm file." and is refused for this number.
  old_version.replace(6, 4, std::string("\xcd\xcc\xcc\x3d", 4));  // 0.1f
  write_file(ws / "other.mdm", "SSTRV2" + mdm.substr(6));
  write_file(ws / "old.mdm", old_version);
  // Thirty bytes keep the signature and the number after it, so the file passes both checks and
  // fails only when reading runs off its end.
  write_file(ws / "short.mdm", mdm.substr(0, 30));
  std::string late_type = read_file(ws / "penicillin.mdmt");
  // Takes out the 17 characters of the line, newline included, and puts them back before mdmname:,
  // after the input file names. The directives are the same; only their order is wrong.
  late_type.replace(late_type.find("rawdattype:ascii\n"), 17, "");
  late_type.replace(late_type.find("mdmname:"), 0, "rawdattype:ascii\n");
  write_file(ws / "late.mdmt", late_type);
  const std::string stata = read_file(ws / "stata.mdmt");
  // Works on a copy of the template each time, so the variants do not add up.
  const auto stata_variant = [&](const std::string& from, const std::string& to) {
    std::string t = stata;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The second line of the pattern picks the rowid: that is followed by PLATENO, and the id is
  // renamed to one the data do not have.
  write_file(ws / "unknown_id.mdmt", stata_variant("rowid:PLATE\nPLATENO", "rowid:PLATO\nPLATENO"));
  // The position of "cells.dta" comes from the unchanged template. It still fits the edited text
  // only because the added PLATE line comes later in the file.
  write_file(ws / "string_var.mdmt", stata_variant("DIAMETER\n*end", "DIAMETER\nPLATE\n*end")
                                         .replace(stata.find("cells.dta"), 9, "cellsc.dta"));
  // Only the level-1 file is exchanged, so its ids no longer have the type of those in the other
  // files.
  write_file(ws / "mixed_ids.mdmt", stata_variant("l1fname:cells.dta", "l1fname:cellsc.dta"));
  const std::string command = "LEVEL1:DIAMETER=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\n";
  write_file(ws / "t.cmd", command);
  // Removed once the variants are cut from it, so that a "pen.mdm" found after a case can only
  // have been written by a refused run.
  fs::remove(ws / "pen.mdm");
  // Taken before the first case, as a refused run must leave the existing template as it was.
  const std::string template_before = read_file(ws / "creatmdm.mdmt");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string message;
  };
  // The last case enters the raw data dialogue with "y" and then gives ten answers that are not
  // accepted, which ends with status 14 like the missing file names do.
  const Case cases[] = {
      {{"other.mdm", "t.cmd"}, "", 1, "Not a valid mdm file.\n"},
      {{"old.mdm", "t.cmd"}, "", 1, "You will have to remake this mdm file.  Sorry!\n"},
      {{"short.mdm", "t.cmd"}, "", 4, " Unexpected end of file on read: short.mdm\n"},
      {{"-r", "late.mdmt"}, "", 1, "Must specify raw data type before input file name!\n"},
      {{"-r", "unknown_id.mdmt"}, "", 1, "id variable not found!\n"},
      {{"-r", "string_var.mdmt"}, "", 1, "mdm variables must be numeric!\n"},
      {{"-r", "mixed_ids.mdmt"}, "", 1, "ID's must be both be character or both numeric!\n"},
      {{}, "y\n9\n9\n9\n9\n9\n9\n9\n9\n9\n9\n", 14,
       "Unable to get a proper response\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = ws.run(c.args, c.input);
    const std::string label = c.args.empty() ? "(dialogue)" : c.args.back();
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.console;
    EXPECT_TRUE(contains(r.console, c.message)) << label << "\n" << r.console;
    EXPECT_FALSE(fs::exists(ws / "pen.mdm")) << label;
    EXPECT_FALSE(fs::exists(ws / "newcmd.trv")) << label;
    EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), template_before) << label;
    // The command file is input only; a run that is refused must not rewrite it.
    EXPECT_EQ(read_file(ws / "t.cmd"), command) << label;
    EXPECT_TRUE(ws.tmp_empty()) << label;
    EXPECT_TRUE(ws.no_partial_files()) << label;
  }
}

}  // namespace analysis_run_test
