// Analysis runs of TRVN and TRVN2: command files (also those WTRV writes),
// the dialogue, the specification report and "newcmd.nvq".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trvn_run_support.h"

namespace analysis_run_test {

using namespace trvn_test;
using trv::trvn::trvn2_variant;
using trv::trvn::trvn_variant;


// Two tests share this text. Each contrast has four numbers, one per level-3 coefficient:
// intercept and BLOCKNO for INTRCPT2, the intercept for GOLDEN, and the intercept for the NITRO
// slope. The two rows of GAMMA1 stand on either side of GAMMA2, so the written command file has
// something to regroup. The R_E_MODEL and UNRESTRICTED lines must stay adjacent and in this order,
// because CommandFileRefusals finds and replaces them as one string.
const std::string oats_commands =
    "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO,2+RANDOM\n"
    "LEVEL3:GOLDEN=INTRCPT3\n"
    "LEVEL2:NITRO=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
    "NUMIT:100,Y\n"
    "GAMMA1:0,0,1,0\n"
    "GAMMA2:0,0,0,1\n"
    "GAMMA1:1,-1,0,0\n"
    "FISHERTYPE:1\n"
    "R_E_MODEL:AUTOREG\n"
    "UNRESTRICTED:N\n"
    "TITLE:oats\n"
    "OUTPUT:oats.out\n";

// Checks a round trip: a command file in another style is run, the report is compared in parts and
// "newcmd.nvq" as a whole, and the written file is then run in its turn and must reproduce itself.
TEST(TrvnAnalysisRun, WtrvFileAsksNothingAndWritesItselfBack) {
  Workspace ws("orthodont");
  // The -r run has to come first: it leaves the ortho.mdm that the later runs in this workspace
  // open. ASSERT ends the test here, since nothing after it can work without that file.
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  // This input differs from what the program writes itself: keywords and variable names in lower
  // case, lines ended by carriage return and newline, and a leading # line. FIXTAU and ACCEL are
  // not given, so their values in the written file come from the program's defaults.
  ws.write("wtrv.cmd",
           "#WTRV CMD FILE FOR ortho.mdm\r\nnumit:500,n\r\nstopval:0.0000010000\r\n"
           "level1:distance=intrcpt1+age+random\r\nlevel2:intrcpt1=intrcpt2+random\r\nlevel2:age=intrcpt2+random\r\n"
           "r_e_model:homol1var\r\nlvr:n\r\ntitle:orthodont\r\noutput:ortho.out\r\nfulloutput:y\r\n");
  const RunResult r = ws.run(trvn_variant(), {"ortho.mdm", "wtrv.cmd"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this is a starts-with test: a
  // question printed before the computing line would make it fail.
  EXPECT_EQ(r.console.rfind("Computing . . ., please wait\n", 0), 0u) << r.console;
  const std::string report = ws.read("ortho.out");
  // Fragments are searched instead of comparing the whole report, so the estimates are not pinned
  // down here. On a failure the fragment and the full report are both printed.
  for (const char* part : {"\n SPECIFICATIONS FOR THIS TRVN RUN\n\n", "  The data source for this run  = ortho.mdm\n",
                           "  The command file for this run = wtrv.cmd\n", "  The maximum number of level-2 units = 27\n",
                           "  The maximum number of iterations = 500\n", "         INTRCPT1, P0      INTRCPT2, B00\n",
                           "        AGE slope, P1      INTRCPT2, B10\n",
                           " OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE\n"}) {
    EXPECT_TRUE(contains(report, part)) << part << "\n" << report;
  }
  const std::string written = ws.read("newcmd.nvq");
  // Keywords and variable names come back in upper case with plain newlines, while the title and
  // the output name keep their lower case. The text is compared in full, so a change in the order
  // of the keywords or in the number of decimals fails here.
  EXPECT_EQ(written,
            "#This command file was run with ortho.mdm\n"
            "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
            "LEVEL2:AGE=INTRCPT2+RANDOM\n"
            "NUMIT:500,N\nSTOPVAL:0.0000010000\nFIXTAU:0\nOUTPUT:ortho.out\nFULLOUTPUT:Y\nTITLE:orthodont\nACCEL:5\n"
            "R_E_MODEL:HOMOL1VAR\nLVR:N\n");
  // The text is saved under another name because the next run writes "newcmd.nvq" anew. Equality
  // afterwards shows that the written form is a fixed point: reading it and writing it changes
  // nothing, its # line included.
  ws.write("again.nvq", written);
  EXPECT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "again.nvq"}).status, 0);
  EXPECT_EQ(ws.read("newcmd.nvq"), written);
}

// The fit is expected to fail, and the test shows that the specification report and "newcmd.nvq"
// are there all the same.
TEST(TrvnAnalysisRun, ThreeLevelModelReportAndCommandFile) {
  Workspace ws("oats");
  ASSERT_EQ(ws.run(trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  ws.write("oats.cmd", oats_commands);
  // Six blocks cannot carry the cross-product information of the seven
  // variance parameters: the fit stops at its first step.
  const RunResult r = ws.run(trvn2_variant(), {"oats.mdm", "oats.cmd"});
  // The seven are three elements of Tau (order 2), three of Tau(beta) (order 2) and one level-1
  // variance, as AUTOREG starts from the homogeneous estimates. A sum of six outer products has
  // rank 6 at most, so a 7 x 7 information matrix built from them is singular.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.console, "\nInvalid info, score, or likelihood\n")) << r.console;
  EXPECT_EQ(r.console.rfind("Computing . . ., please wait\n", 0), 0u) << r.console;
  const std::string report = ws.read("oats.out");
  // The marks follow from the commands: GOLDEN has no RANDOM in its LEVEL3 line and gets #,
  // BLOCKNO,2 is centred and gets %. The digits of a G label count the level-1 coefficient, its
  // level-2 term and the level-3 predictor from 0, so G010 is the intercept of GOLDEN in the
  // INTRCPT1 equation.
  for (const char* part : {"\n SPECIFICATIONS FOR THIS TRVN2 RUN\n\n", "  The maximum number of level-3 units = 6\n",
                           "\n   Level-1                Level-2           Level-3",
                           "        INTRCPT1, P0      INTRCPT2, B00    INTRCPT3, G000\n",
                           "\n                                          % BLOCKNO, G001\n",
                           "\n                        #   GOLDEN, B01    INTRCPT3, G010\n",
                           "\n     NITRO slope, P1      INTRCPT2, B10    INTRCPT3, G100\n",
                           " '#' - The residual parameter variance for the parameter has been set to zero\n",
                           " '%' - This variable has been centered around its grand mean\n"}) {
    EXPECT_TRUE(contains(report, part)) << part << "\n" << report;
  }
  const std::string written = ws.read("newcmd.nvq");
  // The contrasts come out sorted by hypothesis with four decimals: both rows of GAMMA1 first, in
  // the order they were read, and then GAMMA2.
  EXPECT_EQ(written,
            "#This command file was run with oats.mdm\n"
            "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO,2+RANDOM\n"
            "LEVEL3:GOLDEN=INTRCPT3\n"
            "LEVEL2:NITRO=INTRCPT2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "NUMIT:100,Y\nSTOPVAL:0.0000010000\nFIXTAU2:0\nFIXTAU3:0\n"
            "GAMMA1:0.0000,0.0000,1.0000,0.0000\nGAMMA1:1.0000,-1.0000,0.0000,0.0000\nGAMMA2:0.0000,0.0000,0.0000,1.0000\n"
            "FISHERTYPE:1\nOUTPUT:oats.out\nFULLOUTPUT:Y\nTITLE:oats\nACCEL:5\nR_E_MODEL:AUTOREG\nUNRESTRICTED:N\n");
  ws.write("again.nvq", written);
  // Status 1 is expected again, as the same model stops at the same place; what counts is that the
  // file is written identically.
  EXPECT_EQ(ws.run(trvn2_variant(), {"oats.mdm", "again.nvq"}).status, 1);
  EXPECT_EQ(ws.read("newcmd.nvq"), written);
}

// Runs one faulty command file after another and checks status and message, then three variants at
// the end that go through the same keywords: one refused, two fitted.
TEST(TrvnAnalysisRun, CommandFileRefusals) {
  // `file` is the start of the command file up to and including the line at fault, and `message`
  // is a part of the console text, not the whole of it.
  struct Case {
    bool three_level;
    std::string file;
    std::string message;
    int status;
  };
  const std::string ortho_model = "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n";
  // Appended behind the faulty line of every case, so that it does not shift the line numbers in
  // the messages. It names the output and the title, also for the runs in the oats workspace.
  const std::string ortho_rest = "NUMIT:10\nTITLE:t\nOUTPUT:o.out\nLVR:N\n";
  const std::vector<Case> cases = {
      {false, ortho_model + "R_E_MODEL:HOMO\n", "Invalid specification of R_E_MODEL, HOMO\n", 1},
      {true, "FISHERTYPE:3\n", "\nInvalid type of Fisher acceleration.\n", 1},
      {false, "R_E_MODEL:UNRESTRICTED\nUNRESTRICTED:N\n",
       "\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n", 1},
      {false, "GAMMA1:1,0\n" + ortho_model, "Gammas must be specified after complete model\n", 1},
      {true, "R_E_MODEL:LOGLIN\n", " Error in batch file at line _E_MODEL:LOGLIN\n", 8},
      {false, "R_E_MODEL:LOGLIN/AGE,SEX\n", "Batch file level1 specification invalid\nSEX does not exist\n", 9},
      {false, "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:AGE=INTRCPT2\n", " Error in batch file at line   2\n", 8},
      {false, ortho_model + "GAMMA30:1,0\n", " Error in batch file at line   4\n", 8},
      {false, "NUMIT: 5\n", "bad.cmd, line 1: NUMIT: 5: no blank may follow the colon\n Error in batch file at line   1\n", 8},
      {true, "NUMIT:1,000,N\n", "NUMIT:1,000,N: 000 is not Y or N\n", 1},
      {false, "NUMIT:0x10\n", "NUMIT:0x10 is not a whole number\n", 1},
      {false, "LEVEL1:DISTANCE=INTRCPT1+I1+AGE\n", "Level 1 variables must be specified in the order given in the mdm file\n", 10},
      {false, ortho_model + "ZFILE:z.txt\n", "Incorrect format for z.txt", 1},
      {false, ortho_model + "ZFILE:z2.txt\n", "Incorrect format for z2.txt", 1},
      {false, ortho_model + "R_E_MODEL:HOMOL1VAR\nLVR:o,x\n", "lvr must be specifed as o, p or i Error in batch file at line x\n", 8},
      {false, ortho_model + "LVR:o,p\n", "lvr must be specified after r_e_model!\n", 1},
      {false, "NUMIT:0\n", "numit must be greater than 0!\n", 1},
      // a number is whole where a count is asked, and in its range; a real number is finite
      {false, ortho_model + "GAMMA1:1,x\n",
       "bad.cmd, line 4: GAMMA1:1,x: a coefficient of the contrast is a number, not x\n Error in batch file at line   4\n",
       8},
      {false, ortho_model + "GAMMA1.5:1,0\n",
       "bad.cmd, line 4: GAMMA1.5:1,0: the hypothesis number is a whole number from 1 to 24, not 1.5\n", 8},
      {false, "DEVIANCE:1e400\n", "bad.cmd, line 1: DEVIANCE:1e400: the deviance is a number, not 1e400\n", 8},
      {false, "DF:-1\n", "bad.cmd, line 1: DF:-1: the number of parameters is a whole number of 0 or more, not -1\n", 8},
      {true, "FIXTAU2:1.5\n", "bad.cmd, line 1: FIXTAU2:1.5: the Tau(0) fix-up is a whole number from 0 to 5, not 1.5\n", 8},
      {true, "ACCEL:0x5\n", "bad.cmd, line 1: ACCEL:0x5: the acceleration interval is a whole number of 0 or more, not 0x5\n", 8},
      {false, "STOPVAL:1e-6x\n", "bad.cmd, line 1: STOPVAL:1e-6x: a convergence criterion must be a number above 0\n", 8},
  };
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  Workspace oats("oats");
  ASSERT_EQ(oats.run(trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  ws.write("z.txt", "2\n1 0\n1 1\n1 2\n");  // three rows of four occasions
  // The file holds nine numbers where four rows of two need eight, so a check for too few values
  // alone would not notice the short second row.
  ws.write("z2.txt", "2\n1 0\n1\n1 2\n1 3 1 4\n");  // a short row
  // The two workspaces are prepared once and reused; each case overwrites bad.cmd. EXPECT lets the
  // remaining cases run after a failure, and the case's file text in the output tells which one
  // failed.
  for (const Case& c : cases) {
    const Workspace& where = c.three_level ? oats : ws;
    where.write("bad.cmd", c.file + ortho_rest);
    const RunResult r = where.run(c.three_level ? trvn2_variant() : trvn_variant(),
                                  {c.three_level ? "oats.mdm" : "ortho.mdm", "bad.cmd"});
    EXPECT_EQ(r.status, c.status) << c.file << r.console;
    EXPECT_TRUE(contains(r.console, c.message)) << c.file << r.console;
    // A refused command file must be left exactly as the user wrote it.
    EXPECT_EQ(where.read("bad.cmd"), c.file + ortho_rest);
  }

  // TRVN2 refuses a shortened R_E_MODEL word as TRVN does; UNRESTRICTED fits the unrestricted
  // model; a complete Z file replaces the design.
  std::string text = oats_commands;
  // 33 is the length of the two lines replaced, 18 + 15 characters with their newlines, and has to
  // follow any change to them. If the text is not found, find returns npos and replace throws.
  // UNRESTRICTED:N goes too, as it contradicts the R_E_MODEL:UNRESTRICTED put in next.
  text.replace(text.find("R_E_MODEL:AUTOREG\nUNRESTRICTED:N\n"), 33, "R_E_MODEL:HOMO\n");
  oats.write("homo.cmd", text);
  const RunResult homo = oats.run(trvn2_variant(), {"oats.mdm", "homo.cmd"});
  EXPECT_EQ(homo.status, 1);
  EXPECT_TRUE(contains(homo.console, "Invalid specification of R_E_MODEL, HOMO\n")) << homo.console;
  // Works on the text already changed above; 15 is the length of the R_E_MODEL:HOMO line with its
  // newline.
  text.replace(text.find("R_E_MODEL:HOMO\n"), 15, "R_E_MODEL:UNRESTRICTED\n");
  oats.write("homo.cmd", text);
  // The unrestricted model is fitted (EM with cross-product Fisher steps).
  EXPECT_EQ(oats.run(trvn2_variant(), {"oats.mdm", "homo.cmd"}).status, 0);
  EXPECT_TRUE(contains(oats.read("oats.out"), " OUTPUT FOR UNRESTRICTED MODEL\n"));
  EXPECT_TRUE(contains(oats.read("newcmd.nvq"), "\nR_E_MODEL:UNRESTRICTED\n"));
  // Overwrites the three-row file with four rows, one per occasion. This must stay behind the
  // loop, whose ZFILE:z.txt case needs the incomplete file.
  ws.write("z.txt", "2\n1 0\n1 1\n1 2\n1 3\n");
  ws.write("z.cmd", ortho_model + "ZFILE:z.txt\nR_E_MODEL:UNRESTRICTED\n" + ortho_rest);
  const RunResult z = ws.run(trvn_variant(), {"ortho.mdm", "z.cmd"});
  EXPECT_EQ(z.status, 0) << z.console;
  EXPECT_TRUE(contains(ws.read("o.out"), " OUTPUT FOR UNRESTRICTED MODEL\n"));
}

TEST(TrvnAnalysisRun, DialogueWithoutCommandFile) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  // Unrestricted; outcome DISTANCE; predictor AGE centred on the grand mean; the
  // intercept kept; MALE for the intercept, -1 (the same) for AGE; AGE fixed;
  // no latent variable regression; one hypothesis of one contrast; 20 iterations.
  const std::string answers =
      "1\n1\n2\n0\ny\n2\nn\n1\n-1\ny\nn\ny\nn\nn\ny\n0\n1\n0\n0\nn\nn\n20\nthe title\nstdout\n";
  // The answers are passed as the console input, one line per question, so a question added to or
  // removed from the dialogue shifts all the answers after it.
  const RunResult r = ws.run(trvn_variant(), {"ortho.mdm"}, answers);
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, "SPECIFYING AN TRVN MODEL")) << r.console;
  EXPECT_TRUE(contains(r.console, " Enter contrast value for INTRCPT1/    MALE, G01 (0 to ignore)")) << r.console;
  EXPECT_TRUE(contains(r.console, "#%      AGE slope, P1      INTRCPT2, B10\n")) << r.console;
  // The computing line that opens the runs from a command file must be absent here.
  EXPECT_FALSE(contains(r.console, "Computing")) << r.console;
  // The -1 answer shows as MALE repeated in the AGE equation, and the fixed AGE slope as a line
  // without RANDOM. The model has four gammas, so the contrast 0, 1, 0, 0 tests MALE on the
  // intercept.
  EXPECT_EQ(ws.read("newcmd.nvq"),
            "#This command file was run with ortho.mdm\n"
            "LEVEL1:DISTANCE=INTRCPT1+AGE,2+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+MALE+RANDOM\n"
            "LEVEL2:AGE=INTRCPT2+MALE\n"
            "NUMIT:20\nSTOPVAL:0.0000010000\nFIXTAU:0\n"
            "GAMMA1:0.0000,1.0000,0.0000,0.0000\n"
            "OUTPUT:stdout\nFULLOUTPUT:Y\nTITLE:the title\nACCEL:5\nR_E_MODEL:UNRESTRICTED\nLVR:N\n");
}

// Checks that each level-2 term is asked about under its own name and that the dialogue's choices
// reach "newcmd.nvq" even though the fit ends with status 1.
TEST(TrvnAnalysisRun, ThreeLevelDialogue) {
  Workspace ws("oats");
  ASSERT_EQ(ws.run(trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  // Homogeneous, not skipped; YIELD on NITRO; GOLDEN for the intercept, -1 (the same) for NITRO;
  // BLOCKNO for the first and third level-2 terms, -1 (the same) for the fourth; the second
  // and fourth level-3 effects fixed; no hypothesis; 10 iterations.
  const std::string answers = "2\nn\n1\n2\n0\nn\nn\n1\n-1\nn\nn\n1\n0\n1\n-1\ny\nn\ny\nn\ny\nn\n10\nt\no.out\n";
  const RunResult r = ws.run(trvn2_variant(), {"oats.mdm"}, answers);
  EXPECT_EQ(r.status, 1) << r.console;  // the level-3 variances reach their boundary
  EXPECT_TRUE(contains(r.console, "Which level-3 predictors to model    NITRO/  GOLDEN, B11 slope?\n")) << r.console;
  EXPECT_TRUE(contains(r.console, "Do you want to fix    NITRO/  GOLDEN,B11 slope? ")) << r.console;
  // The level-3 lines follow the four level-2 terms in order. GOLDEN of the intercept has neither
  // BLOCKNO nor RANDOM; GOLDEN of NITRO has BLOCKNO through the -1 answer but no RANDOM, since it
  // was fixed.
  EXPECT_EQ(ws.read("newcmd.nvq"),
            "#This command file was run with oats.mdm\n"
            "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO+RANDOM\n"
            "LEVEL3:GOLDEN=INTRCPT3\n"
            "LEVEL2:NITRO=INTRCPT2+GOLDEN+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO+RANDOM\n"
            "LEVEL3:GOLDEN=INTRCPT3+BLOCKNO\n"
            "NUMIT:10\nSTOPVAL:0.0000010000\nFIXTAU2:0\nFIXTAU3:0\nFISHERTYPE:2\nOUTPUT:o.out\nFULLOUTPUT:Y\nTITLE:t\n"
            "ACCEL:5\nR_E_MODEL:HOMOL1VAR\n");
}

}  // namespace analysis_run_test

namespace analysis_run_test {

// The lists the dialogue leaves for the report: the centering codes of the
// coefficients, per gamma its names and G label, per level-2 term (TRVN2) its
// names and B label reduced to the terms with a level-3 random effect, and the
// per-gamma labels of the result tables filled with the specification table.
TEST(TrvnAnalysisRun, ModelListsOfTheDialogue) {
  // `centering` has one code per level-1 coefficient, the intercept included when it is kept: 0
  // for none, 2 for the grand mean. `level1` to `level3` have one entry per gamma, and a name
  // equal to that of the row above is left blank.
  struct Case {
    const char* what;
    bool three_level;
    std::string answers;
    std::vector<int> centering;
    std::vector<std::string> gammas;     // coefficient/level-2[/level-3] G label
    std::vector<std::string> terms;      // coefficient/level-2 B label, reduced
    int level3_effects;
    std::vector<std::string> level1, level2, level3;
  };
  // In the second case the digits keep their meaning although both intercepts are off: NITRO is
  // still coefficient 1 and GOLDEN term 1, so the first gamma is 110 and not 000.
  const Case cases[] = {
      {"TRVN2: NITRO grand-mean centred; GOLDEN/B01 and NITRO/GOLDEN fixed at level 3", true,
       "2\nn\n1\n2\n0\ny\n2\nn\n1\n-1\nn\nn\n1\n0\n1\n-1\ny\nn\ny\nn\ny\nn\n10\nt\no.out\n",
       {0, 2},
       {"INTRCPT1/INTRCPT2/INTRCPT3 000", "INTRCPT1/INTRCPT2/BLOCKNO 001", "INTRCPT1/GOLDEN/INTRCPT3 010",
        "NITRO/INTRCPT2/INTRCPT3 100", "NITRO/INTRCPT2/BLOCKNO 101", "NITRO/GOLDEN/INTRCPT3 110",
        "NITRO/GOLDEN/BLOCKNO 111"},
       {"INTRCPT1/INTRCPT2 00", "NITRO/INTRCPT2 10", "/ ", "/ "},
       2,
       {"      INTRCPT1, P0", "", "", "   NITRO slope, P1", "", "", ""},
       {"INTRCPT2, B00", "", "  GOLDEN, B01", "INTRCPT2, B10", "", "  GOLDEN, B11", ""},
       {"INTRCPT3, G000", " BLOCKNO, G001", "INTRCPT3, G010", "INTRCPT3, G100", " BLOCKNO, G101", "INTRCPT3, G110",
        " BLOCKNO, G111"}},
      {"TRVN2: both intercepts off, the labels shifted", true,
       "2\nn\n1\n2\n0\nn\ny\n1\n0\ny\nn\n1\n0\ny\nn\nn\n50\nd\nd3.out\n",
       {0},
       {"NITRO/GOLDEN/INTRCPT3 110", "NITRO/GOLDEN/BLOCKNO 111"},
       {"NITRO/GOLDEN 11"},
       1,
       {"   NITRO slope, P1", ""},
       {"  GOLDEN, B11", ""},
       {"INTRCPT3, G110", " BLOCKNO, G111"}},
      {"TRVN: AGE grand-mean centred, MALE for both coefficients", false,
       "2\nn\n1\n2\n0\ny\n2\nn\n1\n-1\ny\nn\ny\ny\n2\nn\nn\n50\nd\nd1.out\n",
       {0, 2},
       {"INTRCPT1/INTRCPT2 00", "INTRCPT1/MALE 01", "AGE/INTRCPT2 10", "AGE/MALE 11"},
       {},
       0,
       {"      INTRCPT1, P0", "", "     AGE slope, P1", ""},
       {"INTRCPT2, B00", "    MALE, B01", "INTRCPT2, B10", "    MALE, B11"},
       {}},
  };
  // Takes the first word of a blank-padded name: "  GOLDEN " gives "GOLDEN". For an all-blank name
  // find_first_not_of returns npos, min limits the erase to the length, and the result is empty.
  const auto word = [](const trv::NameField& n) {
    std::string t = n.str();
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    return t.substr(0, t.find(' '));
  };
  for (const Case& c : cases) {
    Workspace ws(c.three_level ? "oats" : "orthodont");
    const auto& variant = c.three_level ? trvn2_variant() : trvn_variant();
    ASSERT_EQ(ws.run(variant, {"-r", c.three_level ? "oats.mdmt" : "orthodont.mdmt"}).status, 0);
    trv::trvn::ModelLabels got;
    // The callback copies the labels out of the run's settings into `got`, so that they can be
    // compared after the run has returned.
    const RunResult r = ws.run(variant, {c.three_level ? "oats.mdm" : "ortho.mdm"}, c.answers,
                               [&](trv::Engine&, const trv::trvn::Variant&, trv::trvn::RunSettings& s) { got = s.labels; });
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.console;
    EXPECT_EQ(got.centering, c.centering) << c.what;
    std::vector<std::string> gammas;
    // The number of G labels sets the loop, so the lists of names must be at least as long. The
    // level-3 names are read for TRVN2 only.
    for (std::size_t g = 0; g < got.gamma_labels.size(); ++g) {
      gammas.push_back(word(got.gamma_coefficients[g]) + "/" + word(got.gamma_level2[g]) +
                       (c.three_level ? "/" + word(got.gamma_level3[g]) : "") + " " + got.gamma_labels[g]);
    }
    EXPECT_EQ(gammas, c.gammas) << c.what;
    std::vector<std::string> terms;
    // The list of terms keeps its length when it is reduced: with two of four terms random at
    // level 3, the last two places are blank and come out as "/ ".
    for (std::size_t t = 0; t < got.term_labels.size(); ++t) {
      terms.push_back(word(got.term_coefficients[t]) + "/" + word(got.term_level2[t]) + " " + word(trv::name_from_text(got.term_labels[t])));
    }
    EXPECT_EQ(terms, c.terms) << c.what;
    EXPECT_EQ(got.level3_effects, c.level3_effects) << c.what;
    // These three are compared with their leading blanks, unlike the names above, because the
    // blanks align the columns of the result tables.
    EXPECT_EQ(got.level1, c.level1) << c.what;
    EXPECT_EQ(got.level2, c.level2) << c.what;
    EXPECT_EQ(got.level3, c.level3) << c.what;
  }
}

}  // namespace analysis_run_test
