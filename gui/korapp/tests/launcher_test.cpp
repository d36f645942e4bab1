/*
 * Checks the steps of a launch one function at a time, without starting an engine. A keyword scan
 * of the command file yields a code, kind and code give a command line, and the ready file or the
 * exit status gives a result number. Backups and the reason text taken from a report come last.
 * Tests that need files put them in a scratch folder of their own.
 */
#include "korapp/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_files.h"

namespace {

using korapp_test::ScratchDir;

// The scan reports 1 for OPTIONS, 2 for catfirm, 3 for confirm, 4 for GZLMOPTIONS and 0 for none.
// GZLMOPTIONS also contains the letters OPTIONS yet must give 4, so the longer word has to be told
// apart from the shorter one.
TEST(Launcher, TheFirstPieceHoldingAKeywordChoosesTheEngine) {
  struct Case {
    std::string text;
    int code;
  };
  // A piece ends after 126 characters. With 120 fillers the first piece ends in OPTION and the S
  // falls into the next, so nothing matches; six more fillers move the whole word into the second
  // piece.
  const std::string pad(120, 'x');
  const Case cases[] = {
      {"OPTIONS NI=3\nTITLE\nGZLMOPTIONS\n", 1},
      {"title\n\nGZLMOPTIONS link=logit\n", 4},
      {"  catfirm: a b\n", 2},
      {"Confirm: x\nOPTIONS\n", 3},
      {"DA NI=3 NO=100\nLA\n", 0},
      {pad + "OPTIONS\n", 0},                        // "OPTIONS" across character 126
      {pad + "xxxxxx" + "OPTIONS\n", 1},             // the second piece of the line holds it
      {"", 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.write("m.gv2", c.text);
    int code = -1;
    EXPECT_TRUE(korapp::scanOptionKeyword(dir.path("m.gv2"), code));
    EXPECT_EQ(code, c.code) << c.text.substr(0, 40);
  }
  int code = -1;
  EXPECT_FALSE(korapp::scanOptionKeyword(dir.path("missing.gv2"), code));
  // A failed scan still writes 0, so the -1 set above does not survive it.
  EXPECT_EQ(code, 0);
}

TEST(Launcher, EngineCommandsByKindAndKeyword) {
  using V = std::vector<std::string>;
  struct Case {
    unsigned kind;
    int code;
    korapp::RunFlags flags;
    V argv;
    std::string workDir, status;
  };
  const std::string e = "/e/";
  const std::string here = std::filesystem::current_path().string();
  // Kind 0 takes its switches from the flags; for the other kinds the code picks the engine. Code
  // 0 means galvir27 for kinds 1 and 2 but nivostat7 for kind 3, while code 4 means DesignFit in
  // all three.
  const Case cases[] = {
      {0, 0, {true, false, true}, {e + "korvel87", "m.ks8", "m.OUT", "-WIN", "-NOSYS", "-NOITER"}, "",
       "Initializing, please wait ..."},
      {0, 0, {false, true, false}, {e + "korvel87", "m.ks8", "m.OUT", "-WIN", "-EMPTY"}, "",
       "Running the KORVEL program, please wait ..."},
      {1, 0, {}, {e + "galvir27", "m.gv2", "m.OUT", "-WIN"}, "", "Running the GALVIR program, please wait ..."},
      {1, 1, {}, {e + "nivostat7", "m.gv2", "m.OUT", "-WIN"}, "", "Running the GALVIR program, please wait ..."},
      // runs without an output path work in the command file's folder, named whole
      {1, 2, {}, {e + "nivostat7", here + "/m.gv2", "-CATF"}, here, "Running the GALVIR program, please wait ..."},
      {1, 3, {}, {e + "nivostat7", here + "/m.gv2", "-CONF"}, here, "Running the GALVIR program, please wait ..."},
      {1, 4, {}, {e + "DesignFit", here + "/m.gv2"}, here, "Running the GALVIR program, please wait ..."},
      {2, 0, {}, {e + "galvir27", "m.gv2", "m.OUT", "-WIN", "-GVDFILE"}, "", "Running the GALVIR program, please wait ..."},
      {2, 4, {}, {e + "DesignFit", "m.gv2", "m.OUT", "-WIN", "-GVDFILE"}, "", "Running the GALVIR program, please wait ..."},
      {3, 0, {}, {e + "nivostat7", "m.gv2", "m.OUT"}, "", "Creating the GALVIR.GVD file, please wait ..."},
      {3, 4, {}, {e + "DesignFit", "m.gv2", "m.OUT"}, "", "Creating the GALVIR.GVD file, please wait ..."},
  };
  for (const Case& c : cases) {
    korapp::EngineCommand cmd = korapp::engineCommand(e, "m.gv2", "m.OUT", c.kind, c.code, c.flags);
    V expected = c.argv;
    // Rows of kind 0 expect m.ks8 in the arguments, so the command built above with m.gv2 is
    // replaced.
    if (c.kind == 0) cmd = korapp::engineCommand(e, "m.ks8", "m.OUT", c.kind, c.code, c.flags);
    EXPECT_EQ(cmd.argv, expected) << c.kind << "/" << c.code;
    EXPECT_EQ(cmd.workDir, c.workDir) << c.kind << "/" << c.code;
    EXPECT_EQ(cmd.status, c.status) << c.kind << "/" << c.code;
  }
}

// For kind 0 a second number of 0 asks for backups, and the first number then gives result 2 for a
// 1 but 1 for a 0 or 5. With 3 in second place there are no backups, and {1, 3} gives 4. A line of
// one number gives 0 for kind 0, whereas kind 1 accepts even an empty line.
TEST(Launcher, ResultsOfTheReadyFileLine) {
  using V = std::vector<double>;
  struct Case {
    unsigned kind;
    V line;
    int result;
    bool backups;
  };
  const Case cases[] = {
      {0, {0, 0}, 1, true},  {0, {1, 0}, 2, true},  {0, {5, 0}, 1, true},  {0, {0, 3}, 3, false},
      {0, {1, 3}, 4, false}, {0, {5, 3}, 1, false}, {0, {1, -2}, 1, false}, {0, {1}, 0, false},
      {0, {}, 0, false},     {0, {1, 0, 7, 4.5}, 2, true},
      {1, {0}, 1, false},    {1, {2}, 0, false},    {1, {}, 1, false},     // a missing value counts as 0
      {2, {0}, 1, false},    {2, {3}, 0, false},    {3, {0}, 0, false},
  };
  for (const Case& c : cases) {
    korapp::RunOutcome r = korapp::runOutcome(c.kind, c.line);
    EXPECT_EQ(r.result, c.result) << c.kind << " " << ::testing::PrintToString(c.line);
    EXPECT_EQ(r.backups, c.backups) << c.kind << " " << ::testing::PrintToString(c.line);
  }
}

TEST(Launcher, EnginesWithoutReadyFileAreJudgedByTheirExitStatus) {
  EXPECT_TRUE(korapp::writesReadyFile("korvel87"));
  EXPECT_TRUE(korapp::writesReadyFile("galvir27"));
  EXPECT_FALSE(korapp::writesReadyFile("nivostat7"));
  EXPECT_FALSE(korapp::writesReadyFile("DesignFit"));
  EXPECT_EQ(korapp::resultFromExitStatus(0), 1);        // exit(0)
  // A wait status holds the exit code in its second byte, so exit(1) arrives as 256, while 9 in
  // the low bits means signal 9 ended the process.
  EXPECT_EQ(korapp::resultFromExitStatus(1 << 8), 0);   // exit(1)
  EXPECT_EQ(korapp::resultFromExitStatus(9), 0);        // killed by a signal
  EXPECT_EQ(korapp::resultFromExitStatus(-1), 0);       // never waited for
}

TEST(Launcher, ReadyFilesAreFoundAndRemovedInAnyCase) {
  ScratchDir dir;
  const std::string out = dir.path("m.OUT");
  dir.write("KORREADY.FIL", "1 0 12\nline 2\n");
  std::vector<double> line;
  ASSERT_TRUE(korapp::readReadyLine(out, 0, line));
  EXPECT_EQ(line, (std::vector<double>{1, 0, 12}));
  EXPECT_FALSE(korapp::readReadyLine(out, 1, line));  // no galready.fil
  EXPECT_FALSE(korapp::readReadyLine(out, 3, line));  // kind 3 reads none
  // Where file names are case-sensitive two spellings now lie side by side, and one removal has to
  // take both, or an old result could be read later.
  dir.write("korready.fil", "0 0\n");
  korapp::removeReadyFile(out, 0);
  EXPECT_FALSE(dir.exists("KORREADY.FIL"));
  EXPECT_FALSE(dir.exists("korready.fil"));
}

TEST(Launcher, GetKorReadyFilStoresNineValuesThenDeletesTheFile) {
  ScratchDir dir;
  long l[6] = {-9, -9, -9, -9, -9, -9};
  double d[3] = {-9, -9, -9};
  EXPECT_EQ(korapp::GetKorReadyFil(dir.path("m.ks8"), &l[0], &l[1], &l[2], &d[0], &d[1], &d[2], &l[3], &l[4], &l[5]), 0);
  EXPECT_EQ(l[0], -9);

  dir.write("KorReady.fil", "0 0 24 25.8 0.4 0.01 0 0 0\n");
  // The nine values fill three longs, three doubles and three longs in that order. The null second
  // place uses up its value without storing it, so 24 still lands in l[2] and 25.8 in d[0].
  EXPECT_EQ(korapp::GetKorReadyFil(dir.path("m.ks8"), &l[0], nullptr, &l[2], &d[0], &d[1], &d[2], &l[3], &l[4], &l[5]), 1);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[1], -9);  // a null place is skipped
  EXPECT_EQ(l[2], 24);
  EXPECT_DOUBLE_EQ(d[0], 25.8);
  EXPECT_DOUBLE_EQ(d[2], 0.01);
  EXPECT_EQ(l[5], 0);
  EXPECT_FALSE(dir.exists("KorReady.fil"));

  dir.write("korready.fil", "1 2 3 4.5\n");  // stops at the first missing value
  // The full read above filled these places; going back to -9 shows that the short line leaves
  // them alone.
  l[3] = l[4] = -9;
  d[1] = -9;
  EXPECT_EQ(korapp::GetKorReadyFil(dir.path("m.ks8"), &l[0], &l[1], &l[2], &d[0], &d[1], &d[2], &l[3], &l[4], &l[5]), 1);
  EXPECT_EQ(l[1], 2);
  EXPECT_DOUBLE_EQ(d[0], 4.5);
  EXPECT_EQ(d[1], -9);
  EXPECT_EQ(l[3], -9);
}

TEST(Launcher, BackupsOfTheSystemFiles) {
  ScratchDir dir;
  dir.write("m.MSF", "msf bytes");
  korapp::backupSystemFiles(dir.path("m.ks8"));
  EXPECT_EQ(dir.read("m.^MF"), "msf bytes");
  EXPECT_FALSE(dir.exists("m.^DF"));  // no .DSF to copy
}

// The reasons an engine gives in the report of a run that stopped: the words after each error or
// warning tag, with the message's continuation lines.
TEST(Launcher, RunFailureReasonFromTheReport) {
  // Continuation lines are joined with one blank, while runs of spaces inside a line stay. Two
  // tagged messages are parted by a line break. A boxed warning loses its stars and padding, and
  // neither the NOTE box nor the untagged CONVERGENCE line adds to the reason.
  struct Case {
    const char *text, *reason;
  } cases[] = {
      {" TITLE\n\n   F_A_T_A_L  E_R_R_O_R: Degrees of freedom is negative.\n\n   Time used\n",
       "Degrees of freedom is negative."},
      {"          W_A_R_N_I_N_G: The solution has not converged after   1 iterations.\n"
       "                         Check the model or raise IT.\n other\n",
       "The solution has not converged after   1 iterations. Check the model or raise IT."},
      {" S_Y_N_T_A_X  E_R_R_O_R: Unknown keyword XX\r\n  F_A_T_A_L  E_R_R_O_R : FILE a.dat NOT FOUND\r\n",
       "Unknown keyword XX\nFILE a.dat NOT FOUND"},
      {"\n CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS\n\n"
       " W_A_R_N_I_N_G: The IGLS iterations stopped short of their solution: raise MAXITER to 11 or more\n",
       "The IGLS iterations stopped short of their solution: raise MAXITER to 11 or more"},
      {"\n **********************************************************\n"
       " * WARNING:                                               *\n"
       " * The iterations reached MAXITER = 1 without converging. *\n"
       " * The results below are those of the last iteration.     *\n"
       " **********************************************************\n\n **************\n * NOTE:      *\n * model-based *\n",
       "The iterations reached MAXITER = 1 without converging. The results below are those of the last iteration."},
      {" a report that names nothing\n", ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    dir.write("reason.OUT", c.text);
    EXPECT_EQ(korapp::RunFailureReason(dir.path("reason.OUT")), c.reason) << c.text;
  }
  EXPECT_EQ(korapp::RunFailureReason(dir.path("none.OUT")), "");
}

}  // namespace
