// TRV3S runs: options, the command-file run and its "newcmd.trv", the dialogue
// from a response file, multiple-imputation and plausible-value passes, and
// the stops on bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_support.h"

namespace {

using namespace trv3_test;

const std::string model_lines =
    "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";

// Each case is a command line that ends before a model is read, so the whole console output is
// known and compared exactly. Only -v ends with status 0. -e needs -m, and -r without a file name
// prints the usage text just as an unknown switch does.
TEST(Trv3sOptions, VersionIllegalOptionAndLastImputation) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {{"-v"}, 0, "TRV3 version 6.01\n\n"},
      {{"-x"}, 1, "unknown switch -x\nusage: TRV3S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n"},
      {{"-r"}, 1,
       "option requires an argument -- r\nusage: TRV3S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n"},
      {{"-e"}, 1, "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    const RunResult r = ws.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.console, c.console) << c.args[0];
    EXPECT_TRUE(ws.tmp_empty()) << c.args[0];
  }
}

// newcmd.trv has to be a fixed point: it is written from the settings of a run, and reading it
// must give the same settings again. The test pins the whole text once, then runs a copy of it and
// compares bytes.
TEST(Trv3sCommandFile, ReportHeadAndNewcmdReadBack) {
  Workspace ws;
  const std::string command = read_file(ws / "t.cmd");
  const RunResult r = ws.run({"small.mdm", "t.cmd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.console.find("Computing . . ., please wait\n"), std::string::npos) << r.console;
  const std::string report = read_file(ws / "t.out");
  for (const char* text : {"\n SPECIFICATIONS FOR THIS TRV3 RUN\n\n", "  Problem Title: three levels\n",
                           "  The data source for this run  = small.mdm\n", "  The command file for this run = t.cmd\n",
                           "  Output file name              = t.out\n", "The maximum number of level-1 units = 12\n",
                           "The maximum number of level-2 units = 4\n", "The maximum number of level-3 units = 2\n",
                           "  The maximum number of iterations = 100\n", "\tY = P0 + E\n", "\tP0 = B00 + R0\n",
                           "\tB00 = G000 + U00\n", "        INTRCPT1, P0     INTRCPT2, B00    INTRCPT3, G000\n",
                           " Module:      TRV3S (6.01)\n"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
  }
  const std::string written = read_file(ws / "newcmd.trv");
  // The whole text is compared, the order of the lines included, so a directive added, dropped or
  // moved by the writer shows here. Numbers appear in the writer's form, such as STOPVAL with ten
  // decimals.
  EXPECT_EQ(written,
            "#This command file was run with small.mdm\nNUMIT:100\nSTOPVAL:0.0000010000\nNONLIN:n\n" + model_lines +
                "LEVEL1WEIGHT:NONE\nLEVEL2WEIGHT:NONE\nLEVEL3WEIGHT:NONE\nVARIANCEKNOWN:NONE\n"
                "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nFISHERTYPE:2\nHYPOTH:n\nFIXTAU2:3\nFIXTAU3:3\nCONSTRAIN:N\n"
                "OUTPUT:t.out\nFULLOUTPUT:Y\nTITLE:three levels\nACCEL:5\nLVR-BETA:N\n");
  // Read back, the written file writes itself again byte for byte.
  fs::copy_file(ws / "newcmd.trv", ws / "again.cmd");
  const RunResult again = ws.run({"small.mdm", "again.cmd"});
  EXPECT_EQ(again.status, 0) << again.console;
  EXPECT_EQ(read_file(ws / "newcmd.trv"), written);
  EXPECT_EQ(read_file(ws / "t.cmd"), command);
  EXPECT_TRUE(ws.tmp_empty());
}

TEST(Trv3sCommandFile, ReportOnStandardOutput) {
  Workspace ws;
  std::string command = read_file(ws / "t.cmd");
  command.replace(command.find("OUTPUT:t.out"), 12, "OUTPUT:StdOut");
  write_file(ws / "t.cmd", command);
  const RunResult r = ws.run({"small.mdm", "t.cmd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.console.find(" SPECIFICATIONS FOR THIS TRV3 RUN\n"), std::string::npos) << r.console;
  // With the report on standard output the progress message is left out and does not mix with it.
  // StdOut is taken as the stream and not as a file name, yet newcmd.trv keeps the word as given.
  EXPECT_EQ(r.console.find("Computing"), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(ws / "StdOut"));
  EXPECT_NE(read_file(ws / "newcmd.trv").find("OUTPUT:StdOut\n"), std::string::npos);
}

// V after the comma is the number of trials, which shows in the expected text as E(Y|B) = V*P. The
// LEVEL2 line of X has no RANDOM, hence P1 = B10 without a residual term.
TEST(Trv3sCommandFile, BinomialSpecification) {
  Workspace ws;
  write_file(ws / "b.cmd",
             "MACROIT:5\nMICROIT:10\nNONLIN:BINOMIAL,V\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nRESFIL2:N\nRESFIL3:N\n"
             "HYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:bin\nOUTPUT:b.out\n");
  const RunResult r = ws.run({"small.mdm", "b.cmd"});
  // The run ends with status 1 and without the Computing message, yet the report head and
  // newcmd.trv are there: both are written before the point where it stops.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console.find("Computing"), std::string::npos) << r.console;
  const std::string report = read_file(ws / "b.out");
  for (const char* text : {"\n SPECIFICATIONS FOR THIS NONLINEAR TRV3 RUN\n",
                           "  The maximum number of micro iterations = 10\n  Method of estimation: full PQL\n"
                           "  Maximum number of macro iterations = 5\n\n  Distribution at Level-1: Binomial\n",
                           "\tE(Y|B) = V*P\n\tV(Y|B) = V*P(1-P)\n\n\tlog[P/(1-P)] = P0 + P1*(X) \n",
                           "\tP1 = B10 \n", "\nLevel-1 variance = sigma_squared/[V*P(1-P)]\n"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
  }
  const std::string written = read_file(ws / "newcmd.trv");
  EXPECT_NE(written.find("STOPMICRO:0.0000010000\nSTOPMACRO:0.0001000000\nMACROIT:5\nMICROIT:10\nNONLIN:BINOMIAL\n"
                         "LEVEL1:Z=INTRCPT1+X+RANDOM\n"),
            std::string::npos)
      << written;
}

// The exit status is part of each case, since it differs with the kind of stop: 8 goes with the
// text "Error in batch file at line", 9 with an unknown outcome, 10 with predictors out of the
// MDM's order and 1 with the rest.
TEST(Trv3sCommandFile, ParserStops) {
  struct Case {
    std::string name, command;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {"blank after colon", "#first\nNUMIT: 5\n", 8,
       "bad.cmd, line 2: NUMIT: 5: no blank may follow the colon\n Error in batch file at line   2\n"},
      {"thousands separator", "NUMIT:1,000,N\n", 1, "NUMIT:1,000,N: 000 is not Y or N\n"},
      {"unknown outcome", "LEVEL1:Q=INTRCPT1+RANDOM\n", 9, "Batch file outvar specification invalid\nQ does not exist\n"},
      {"predictors out of order",
       "LEVEL1:Y=INTRCPT1+V+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
       "LEVEL2:V=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n",
       10, "Level 1 variables must be specified in the order given in the mdm file\n"},
      {"level-3 line of another term",
       "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:Z=INTRCPT3/\n", 8,
       " Error in batch file at line   4\n"},
      {"contau element outside the triangle", model_lines + "CONTAU2:1,2\n", 8,
       "bad.cmd, line 4: CONTAU2:1,2: an element number is a whole number from 1 to 1, not 2\n"
       " Error in batch file at line   4\n"},
      // a number is whole where a count is asked, and in its range
      {"laplace limit", "LAPLACE:Y,2.5\n", 8,
       "bad.cmd, line 1: LAPLACE:Y,2.5: the iteration limit is a whole number of 1 or more, not 2.5\n"
       " Error in batch file at line   1\n"},
      {"hetit", "HETIT:-1\n", 8,
       "bad.cmd, line 1: HETIT:-1: the number of iterations is a whole number of 0 or more, not -1\n"
       " Error in batch file at line   1\n"},
      {"fixtau3", "FIXTAU3:3.0x\n", 8,
       "bad.cmd, line 1: FIXTAU3:3.0x: the Tau(0) fix-up is a whole number from 0 to 5, not 3.0x\n"
       " Error in batch file at line   1\n"},
      {"contrast value", model_lines + "GAMMA1:two\n", 8,
       "bad.cmd, line 4: GAMMA1:two: a coefficient of the contrast is a number, not two\n"
       " Error in batch file at line   4\n"},
      {"contau element twice", model_lines + "CONTAU3:1\nCONTAU3:1\n", 1,
       "An element of tau(beta) has been constrained more than once\n"},
      {"esttau too short", model_lines + "ESTTAU2:\n", 8,
       "bad.cmd, line 4: ESTTAU2:: no value follows the colon\n Error in batch file at line   4\n"},
      {"esttau before the model", "ESTTAU2:E\n", 1, "Estimated tau(pi) must be specified after complete model\n"},
      {"bad extra variable", "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/Q\n", 8,
       "bad level-2 extra variables\n Error in batch file at line Q\n"},
      {"nonlinear without macro iterations", "NONLIN:BERNOULLI\n", 1, " macroit must be specified if nonlin is specified.\n"},
      {"taylor order", "TAYLOR:3\n", 1, "taylor must be set to 2 or 4!\n"},
      {"numit in a nonlinear run", "NUMIT:5\nMACROIT:3\nNONLIN:POISSON\n", 1,
       " The numit directive should not be used when specifying a non-linear model.\n"
       " Use the microit and macroit keywords.\n"},
      {"ordinal after the model", model_lines + "NONLIN:ORDINAL,3\n", 1,
       "Nonlin:ordinal/multinomial must be specified before model or residual file\n"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    write_file(ws / "bad.cmd", c.command);
    const RunResult r = ws.run({"small.mdm", "bad.cmd"});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.console, c.console) << c.name;
    // These stops come while the command file is still being read, so no settings may be written
    // back, unlike in the binomial test, where the run stops later.
    EXPECT_FALSE(fs::exists(ws / "newcmd.trv")) << c.name;
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
  }
}

// A model with predictors, centering, weights, constraints, contrasts, Tau
// settings and residual files, over an MDM that keeps incomplete records.
TEST(Trv3sCommandFile, RichModelReadsBackUnchanged) {
  Workspace ws;
  std::string mdm = read_file(ws / "small.mdm");
  // Two 4-byte integers at offset 34 are overwritten in place; the file keeps its length, so what
  // follows stays where it was. The length 8 has to be given, because a string made from the
  // literal alone would end at its first zero byte.
  mdm.replace(34, 8, std::string("\x01\0\0\0\0\0\0\0", 8));  // missing flag 1, delete-now flag 0
  write_file(ws / "small.mdm", mdm);
  // Status 1 is the expected end: the run stops on the level-3 weight, after newcmd.trv and the
  // head of the report have been written. The checks below rest on that order.
  EXPECT_EQ(ws.run({"small.mdm", "rich.cmd"}).status, 1);
  const std::string written = read_file(ws / "newcmd.trv");
  // The number after a predictor is its centering, 1 for the group mean and 2 for the grand mean,
  // marked * and % in the report. The six gammas are G000, G001, G010, G100, G101 and G200 in that
  // order, so CONSTRAIN:0,1,0,1,0,0 ties the second and the fourth, which the report prints as
  // G001 = G100.
  EXPECT_EQ(written,
            "#This command file was run with small.mdm\nNUMIT:50,Y\nSTOPVAL:0.0001000000\nNONLIN:n\n"
            "LEVEL1:Y=INTRCPT1+X,1+V,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W,2+RANDOM/\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z,2+RANDOM/\nLEVEL3:W=INTRCPT3/Z\nLEVEL2:X=INTRCPT2+RANDOM/W\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z,2+RANDOM/\nLEVEL2:V=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
            "LEVEL1WEIGHT:X\nLEVEL2WEIGHT:NONE\nLEVEL3WEIGHT:Z\nVARIANCEKNOWN:NONE\nLEVEL1DELETION:X\n"
            "RESFILTYPE:FREEFORMAT\nRESFIL1:Y/Y,X,V/W/Z\nRESFIL1NAME:resfil1.dat\nRESFIL2:Y/W/Z\n"
            "RESFIL2NAME:resfil2.dat\nRESFIL3:N\n"
            "GAMMA1:1.0000,0.0000,0.0000,0.0000,0.0000,0.0000\nGAMMA1:0.0000,1.0000,0.0000,0.0000,0.0000,0.0000\n"
            "GAMMA2:0.0000,0.0000,1.0000,-1.0000,0.0000,0.0000\nCONTAU2:1,3\nESTTAU3:E,0.500000,E\n"
            "FISHERTYPE:2\nHYPOTH:n\nFIXSIGMA2:2.500000\nDEVIANCE:123.500000\nDF:4\nFIXTAU2:1\nFIXTAU3:3\n"
            "CONSTRAIN:0,1,0,1,0,0\nOUTPUT:rich.out\nFULLOUTPUT:N\nTITLE:rich model\nACCEL:7\nLVR-BETA:O,P\n");
  const std::string report = read_file(ws / "rich.out");
  for (const char* text :
       {" Level 1       yes              X        yes\n Level 2        no       \n",
        "   Level-1                Level-2           Level-3          Specified\n",
        "        INTRCPT1, P0     INTRCPT2, B00    INTRCPT3, G000        0\n"
        "                                          %       Z, G001        1\n"
        "                        #%       W, B01    INTRCPT3, G010        0\n"
        " *       X slope, P1     INTRCPT2, B10    INTRCPT3, G100        1\n",
        "#%       V slope, P2   # INTRCPT2, B20    INTRCPT3, G200        0\n",
        " '#' - The residual parameter variance for the parameter has been set to zero\n"
        " '*' - This variable has been centered around its group mean\n"
        " '%' - This variable has been centered around its grand mean\n",
        "\tY = P0 + P1*(X) + P2*(V) + E\n", "\tP0 = B00 + B01*(W) + R0\n\tP1 = B10 + R1\n\tP2 = B20 \n",
        "\tB00 = G000 + G001(Z) + U00\n\tB01 = G010 \n\tB10 = G100 + G101(Z) + U10\n\tB20 = G200 \n\n\tG001 = G100\n"}) {
    EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
  }
  // Z, grand-mean centred, is also the level-3 weight: a weight below zero stops the run.
  EXPECT_NE(report.find("Level-3 Weights must be positive!\n"), std::string::npos);
  fs::copy_file(ws / "newcmd.trv", ws / "again.cmd");
  // The copy stops with the same status, but as newcmd.trv is written earlier the comparison of
  // bytes still holds.
  EXPECT_EQ(ws.run({"small.mdm", "again.cmd"}).status, 1);
  EXPECT_EQ(read_file(ws / "newcmd.trv"), written);
}

TEST(Trv3sDialogue, ResponseFileGivesTheCommandFileRun) {
  Workspace ws;
  ASSERT_EQ(ws.run({"small.mdm", "t.cmd"}).status, 0);
  const std::string from_command_file = read_file(ws / "newcmd.trv");
  // Removed so that the comparison below cannot succeed on the file left by the first run.
  fs::remove(ws / "newcmd.trv");
  // One answer per question asked, in the dialogue's order; CR LF line ends.
  const char* answers[] = {"n", "1", "0", "n", "n", "0", "n", "n", "0", "n", "0", "0",
                           "n", "n", "n", "n", "n", "100", "three levels", "t.out"};
  std::string text;
  // A carriage return left on an answer would end up in the title or the output name, so the
  // comparison with the command-file run also shows that it is stripped.
  for (const char* a : answers) text += std::string(a) + "\r\n";
  write_file(ws / "ans.txt", text);
  const RunResult r = ws.run({"-r", "ans.txt", "small.mdm"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("What is the outcome variable: "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Which level-3 predictors to model INTRCPT1/INTRCPT2, B00?\n"), std::string::npos) << r.console;
  EXPECT_EQ(from_line_2(read_file(ws / "newcmd.trv")), from_line_2(from_command_file));
  const std::string report = read_file(ws / "t.out");
  EXPECT_NE(report.find("  The command file for this run = \n"), std::string::npos) << report;
}

// Predictors, centering, copied rows, fixed effects, a gamma constraint and a
// hypothesis from the dialogue; the written file reads back unchanged.
TEST(Trv3sDialogue, ModelFromTheQuestions) {
  Workspace ws;
  // Answers meet questions by position alone: one more or one less shifts all that follow. Refused
  // answers use up a place too: among the level-1 predictors, 1 is the outcome and the second 2 is
  // already chosen, so each brings only a message, and 0 is still needed to end the list.
  const char* answers[] = {
      "n",                          // non-linear analysis
      "1",                          // outcome Y
      "1", "2", "2", "0",           // level-1 predictors: the outcome, X, X again, end
      "n", "y", "0", "1",           // intercept kept; centering: INTRCPT1 none, X group mean
      "1", "-1",                    // level-2: W for P0, P1 copies P0
      "n", "n",                     // level-2 intercepts kept
      "y", "n", "y",                // level-2 random effects: P1 fixed
      "y", "2",                     // W grand-mean centred
      "1", "0", "-1", "0",          // level-3: Z for B00, B01 none, B10 copies B01, B11 none
      "n",                          // no level-3 centering
      "y", "n", "y", "y", "y",      // level-3 random effects: B01, B10, B11 fixed
      "1", "0",                     // exploratory level-2 for P0: W is in its equation, end
      "0",                          // exploratory level-3 for B00
      "y", "n", "n", "y", "y", "n", "n",  // G010 = G100
      "y", "y", "1", "0", "0", "0", "n", "n", "n",  // one contrast; no deviance test
      "n",                          // no latent variable regression
      "n", "n", "20", "dialogue", "d.out"};
  std::string text;
  for (const char* a : answers) text += std::string(a) + "\n";
  write_file(ws / "ans.txt", text);
  const RunResult r = ws.run({"-r", "ans.txt", "small.mdm"});
  EXPECT_EQ(r.status, 0) << r.console;
  for (const char* prompt : {" That is the outcome variable!\n", "You have already chosen that variable!\n",
                             "How do you want to center        X? ", "Which level-2 predictor to model        X, P1 slope?\n",
                             "Do you want to fix        X,P1 slope? ", " Do you want to constrain G110? ",
                             " Enter contrast value for INTRCPT1/INTRCPT2/       Z, G001 (0 to ignore)  "}) {
    EXPECT_NE(r.console.find(prompt), std::string::npos) << prompt << "\n" << r.console;
  }
  // G100 is constrained to equal G010, so it gets no contrast question of its own. That is why the
  // four answers 1, 0, 0, 0 fill the five values of GAMMA1, with CONSTRAIN:0,0,1,1,0 marking the
  // tied pair.
  EXPECT_EQ(r.console.find("Enter contrast value for        X/INTRCPT2/INTRCPT3, G100"), std::string::npos);
  const std::string written = read_file(ws / "newcmd.trv");
  // The answer -1 repeats the predictors of an earlier row, and the centering of W is asked for
  // once, which is why W,2 appears under both INTRCPT1 and X.
  EXPECT_EQ(from_line_2(written),
            "NUMIT:20\nSTOPVAL:0.0000010000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X,1+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W,2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\nLEVEL3:W=INTRCPT3/\n"
            "LEVEL2:X=INTRCPT2+W,2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:W=INTRCPT3/\n"
            "LEVEL1WEIGHT:NONE\nLEVEL2WEIGHT:NONE\nLEVEL3WEIGHT:NONE\nVARIANCEKNOWN:NONE\n"
            "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nGAMMA1:1.0000,0.0000,0.0000,0.0000,0.0000\nFISHERTYPE:2\nHYPOTH:n\n"
            "FIXTAU2:3\nFIXTAU3:3\nCONSTRAIN:0,0,1,1,0\nOUTPUT:d.out\nFULLOUTPUT:Y\nTITLE:dialogue\nACCEL:5\n"
            "LVR-BETA:N\n");
  EXPECT_NE(read_file(ws / "d.out").find("\tG010 = G100\n"), std::string::npos);
  fs::copy_file(ws / "newcmd.trv", ws / "again.cmd");
  EXPECT_EQ(ws.run({"small.mdm", "again.cmd"}).status, 0);
  EXPECT_EQ(read_file(ws / "newcmd.trv"), written);
}

// A question allows ten answers: after nine unusable ones a good tenth is taken, while a tenth
// unusable one ends the run with status 14. Running out of input ends it with the same status and
// message.
TEST(Trv3sDialogue, AnswersThatEndTheRun) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string console_end;
  };
  std::string nine_bad, ten_bad;
  for (int i = 0; i < 9; ++i) nine_bad += "x\n";
  ten_bad = nine_bad + "x\n";
  // In the second case the tenth answer n is taken and small.mdm is accepted as the name, so the
  // run reaches the question on non-linear analysis before the input ends.
  const Case cases[] = {
      {"ten unusable answers", {}, ten_bad, "Will you be starting with raw data? Unable to get a proper response\n"},
      {"a tenth usable answer is taken", {}, nine_bad + "n\nsmall.mdm\n",
       "\nEnter name of MDM file: Do you want to do a non-linear analysis? Unable to get a proper response\n"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    const std::string mdm = read_file(ws / "small.mdm");
    const RunResult r = ws.run(c.args, c.input);
    EXPECT_EQ(r.status, 14) << c.name;
    EXPECT_TRUE(r.console.ends_with(c.console_end)) << c.name << "\n" << r.console;
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
    EXPECT_EQ(read_file(ws / "small.mdm"), mdm) << c.name;
  }
  // with no answer to come, a file named that does not exist is refused at once (status 9)
  const Case missing[] = {
      {"missing command file at end of input", {"small.mdm", "nothere.cmd"}, "", "nothere.cmd does not exist\n"},
      {"missing MDM file at end of input", {"nothere.mdm"}, "", "nothere.mdm does not exist\n"},
      {"missing MDM file, an answer waiting", {"nothere.mdm"}, "x\n",
       "mdm file nothere.mdm does not exist.\n Enter new file name: mdm file x does not exist.\n Enter new file name: "
       "Unable to get a proper response\n"},
  };
  for (const Case& c : missing) {
    Workspace ws;
    const RunResult r = ws.run(c.args, c.input);
    // The status tells two ends apart: 9 when the missing file is refused without asking, 14 when
    // an answer was waiting. In the third case x is taken as the new name, does not exist either,
    // and the next question finds no answer left.
    EXPECT_EQ(r.status, c.input.empty() ? 9 : 14) << c.name;
    EXPECT_EQ(r.console, c.console_end) << c.name;
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
  }
}

// A damaged header has to be refused before anything is written: the MDM and the command file must
// keep their bytes and newcmd.trv must not appear. The patches hit the magic at 0, the version at
// 6 and a count at 10; the last case cuts the file to 500 bytes.
TEST(Trv3sMdmHeader, DamagedFilesStopAndChangeNothing) {
  struct Case {
    std::string name;
    std::size_t at;  // where the file is patched (or cut when `cut`)
    std::string bytes;
    bool cut;
    int status;
    std::string console;
  };
  const std::string version_5_2 = "\x66\x66\xa6\x40";  // 5.2f little-endian
  const Case cases[] = {
      {"two-level magic", 0, "SSTRV2", false, 1, "Not a valid mdm file.\n"},
      {"version 5.2", 6, version_5_2, false, 1, "Sorry, you will have to remake this ssm file.\n"},
      {"negative count", 10, "\xff\xff\xff\xff", false, 1, "Not a valid mdm file.\n"},
      {"truncated header", 500, "", true, 4, " Unexpected end of file on read: small.mdm\n"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    std::string mdm = read_file(ws / "small.mdm");
    if (c.cut) {
      mdm.resize(c.at);
    } else {
      // Old and new bytes have equal length, so only the field aimed at changes and the rest keeps
      // its offset.
      mdm.replace(c.at, c.bytes.size(), c.bytes);
    }
    write_file(ws / "small.mdm", mdm);
    const std::string command = read_file(ws / "t.cmd");
    const RunResult r = ws.run({"small.mdm", "t.cmd"});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.console, c.console) << c.name;
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
    EXPECT_EQ(read_file(ws / "small.mdm"), mdm) << c.name;
    EXPECT_EQ(read_file(ws / "t.cmd"), command) << c.name;
    EXPECT_FALSE(fs::exists(ws / "newcmd.trv")) << c.name;
  }
}

// The passes are separate runs that leave their count in mixyzzy.dat: -mi0 writes results.1 and
// leaves 1, -mi1 writes results.2 and leaves 2. They therefore share one Workspace, and their
// order matters.
TEST(Trv3sPasses, MultipleImputationCounter) {
  Workspace ws;
  std::string command = read_file(ws / "t.cmd");
  command.replace(command.find("OUTPUT:t.out"), 12, "OUTPUT:results.out");
  write_file(ws / "t.cmd", command);
  // Reads the file anew at each call and joins its first two bytes, the lowest first, which is
  // enough for the small numbers here. A file of fewer than four bytes gives -1, which matches
  // none of the expected counts.
  const auto counter = [&] {
    const std::string bytes = read_file(ws / "mixyzzy.dat");
    return bytes.size() >= 4 ? static_cast<int>(static_cast<unsigned char>(bytes[0]) |
                                                (static_cast<unsigned char>(bytes[1]) << 8))
                             : -1;
  };
  EXPECT_EQ(ws.run({"-w", "-mi0", "small.mdm", "t.cmd"}).status, 0);
  EXPECT_TRUE(fs::exists(ws / "results.1"));
  // The pass number takes the place of the extension "out". The averages file is there after the
  // first pass already and names itself in its own head.
  EXPECT_TRUE(fs::exists(ws / "results.avg"));
  EXPECT_NE(read_file(ws / "results.avg").find("  Output file name              = results.avg\n"), std::string::npos);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(ws.run({"-w", "-mi1", "small.mdm", "t.cmd"}).status, 0);
  EXPECT_TRUE(fs::exists(ws / "results.2"));
  EXPECT_EQ(counter(), 2);
  EXPECT_NE(read_file(ws / "results.2").find("\n  This is part of a multiple imputation analysis"), std::string::npos);
  // -m with an argument that does not begin with i is ignored.
  fs::remove(ws / "mixyzzy.dat");
  EXPECT_EQ(ws.run({"-m", "3", "small.mdm", "t.cmd"}).status, 0);
  EXPECT_TRUE(fs::exists(ws / "results.out"));
  // The counter file was removed before this run, so its absence shows that the run was a plain
  // one, as does the unchanged output name.
  EXPECT_FALSE(fs::exists(ws / "mixyzzy.dat"));
  EXPECT_TRUE(ws.tmp_empty());
}

// PLAUSVALS:Y,V turns one run into two passes, one for each variable listed, with a report for
// each (pv.1 and pv.2) and pv.avg besides.
TEST(Trv3sPasses, PlausibleValuesAsOutcome) {
  Workspace ws;
  write_file(ws / "pv.cmd", "NUMIT:10\n" + model_lines + "PLAUSVALS:Y,V\nTITLE:pv\nOUTPUT:pv.out\nHYPOTH:n\n"
                            "CONSTRAIN:N\nLVR-BETA:N\nRESFIL2:N\nRESFIL3:N\n");
  std::vector<std::string> outcomes;
  // Stands in for the estimation step, so nothing is estimated and each pass just notes its
  // outcome name. The number of entries is thus the number of passes.
  const auto record = [&](trv::Engine&, trv::trv3::RunSettings& s) { outcomes.push_back(s.outcome_name); };
  const RunResult r = ws.run({"small.mdm", "pv.cmd"}, "", record);
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Y", "Y"}));
  const std::string second = read_file(ws / "pv.2");
  EXPECT_NE(read_file(ws / "pv.1").find("plausible value analysis using the following variables:\n"
                                        "           Y\n           V\n"),
            std::string::npos);
  // The second pass reads a temporary command file, but its report has to name the file given on
  // the command line, pv.cmd.
  EXPECT_NE(second.find("  The command file for this run = pv.cmd\n"), std::string::npos) << second;
  EXPECT_TRUE(fs::exists(ws / "pv.avg"));
  // The second pass ran from the temporary command file, whose outcome is V.
  const std::string written = read_file(ws / "newcmd.trv");
  EXPECT_NE(written.find("LEVEL1:Y=INTRCPT1+RANDOM\n"), std::string::npos) << written;
  EXPECT_NE(written.find("PLAUSVALS:Y,V\n"), std::string::npos) << written;
  EXPECT_TRUE(ws.tmp_empty());
}

}  // namespace
