// The settings dialogs driven through wtrv-script on the sleep study with two
// level-2 variables W1 and W2: every choice is read back from the command file
// written, and TRV2S runs the hypothesis of the dialogs.  The exploratory view
// and the combined model are checked on a recording canvas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "fake_services.h"
#include "model/equation_display.h"
#include "recording_canvas.h"
#include "wtrv_process.h"

namespace wtrv_test {
namespace settings_dialogs_test {

using namespace trv::wtrv;

// sleepw.mdm made by TRV2S from the sleep study's level-1 file and l2w.dat.
fs::path sleepwDir(const std::string& name) {
  const fs::path dir = scratch(name);
  fs::copy_file(sleep_fixture / "l1.dat", dir / "l1.dat");
  for (const char* f : {"l2w.dat", "sleepw.mdmt"}) fs::copy_file(fixtures / "sleepw" / f, dir / f);
  EXPECT_EQ(run_program(dir, trv2s, {"-r", "sleepw.mdmt"}).status, 0);
  return dir;
}

bool hasLine(const std::string& file, const std::string& line) {
  return file.find("\n" + line + "\n") != std::string::npos;
}

TEST(SettingsDialogs, EveryChoiceReachesTheCommandFile) {
  const fs::path dir = sleepwDir("settings");
  const std::string script =
      "popup 110\nclick REACTION\npopup 111\nclick DAYS\n"
      // Iteration control: 500 iterations, continue, 0.00001.
      "dialog 2297\nset 192 500\ncheck 150 1\nset 126 0.00001\npress 135\ncommand 479\n"
      // Hypothesis 1 with two unit rows; a deviance without parameters is refused.
      "dialog 2315\npress 1401\n"
      "dialog 2521\nset 1500 1\ncheck 1402 1\nset 1506 1\npress 135\n"
      "dialog 2315\nprint 1401\nenabled 1402\nenabled 1403\nset 129 1234.5\npress 135\nmessage ok\ncommand 481\n"
      "dialog 2303\ncheck 396 1\npress 135\ncommand 480\n"
      "file h.trv\ncommand 104\n"
      // Exploratory candidates W1 and W2 on the intercept.
      "command 140\nequation 1 INTRCPT1\npopup 143\nclick W1\npopup 143\nclick W2\ncommand 142\n"
      // The level-1 residual file with W1; the outcome cannot leave it.
      "dialog 2516\npress 141\ndialog 2259\nprint 195\nprint 196\ndblclick 196 REACTION\ndblclick 197 W1\n"
      "set 268 resfil1.sav\npress 135\ndialog 2516\npress 135\nmessage ok\ncommand 156\n"
      // A known-variance variable (Basic Settings' OK would make sigma^2 computed again).
      "dialog 2303\npress 275\ndialog 2262\nselect 182 DAYS\npress 135\ndialog 2303\nprint 125\npress 135\n"
      "command 480\n"
      // Multiple-imputation files in fields 1 and 3.
      "dialog 2529\nprint 299\nset 303 other.mdm\npress 1\ncommand 428\n"
      "file s.trv\ncommand 104\n"
      // One file alone (the second packed into field 2); then a Bernoulli outcome and Iteration Control's OK.
      "dialog 2529\nprint 301\nset 301\npress 1\ncommand 428\n"
      "dialog 2516\ncheck 398 1\npress 135\ncommand 156\ndialog 2297\npress 135\ncommand 479\n"
      "file b.trv\ncommand 104\n";
  const Outcome r = run_script(dir, script, {"sleepw.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n"
            "text 1401: 1\nenabled 1402: 1\nenabled 1403: 0\n"
            "message: The deviance statistic and number of parameters\\nmust be specified together\n"
            "popup: 143 ~144\npopup: 143 ~144\n"
            "items 195: \nitems 196: REACTION|DAYS\n"
            "message: This variable is in the model and must be in the residual file\n"
            "text 125: 1.000000\n"
            "text 299: sleepw.mdm\ntext 301: other.mdm\n");

  const std::string h = read_file(dir / "h.trv");
  for (const char* line : {"numit:500,y", "stopval:0.0000100000", "GAMMA1:1.0000,0.0000\nGAMMA1:0.0000,1.0000",
                           "mlf:y", "level2:INTRCPT1=INTRCPT2+random/"}) {
    EXPECT_TRUE(hasLine(h, line)) << line << "\n" << h;
  }
  EXPECT_EQ(h.find("deviance:"), std::string::npos);
  EXPECT_EQ(h.find("\nmlf:y\n"), h.size() - 7);

  const std::string s = read_file(dir / "s.trv");
  EXPECT_EQ(s.rfind("#WTRV CMD FILE FOR sleepw.mdm\n#MULTIPLE IMPUTATION MDM:sleepw.mdm\n"
                    "#MULTIPLE IMPUTATION MDM:other.mdm\nnonlin:n\n",
                    0),
            0u)
      << s;
  for (const char* line : {"varianceknown:DAYS", "fixsigma2:1.000000", "level2:INTRCPT1=INTRCPT2+random/W1,W2",
                           "resfiltype:spss\nresfil1name:resfil1.sav\nresfil1:y//W1"}) {
    EXPECT_TRUE(hasLine(s, line)) << line << "\n" << s;
  }

  const std::string b = read_file(dir / "b.trv");
  EXPECT_EQ(b.find("#MULTIPLE IMPUTATION"), std::string::npos);
  EXPECT_TRUE(hasLine(b, "stopmicro:0.0000010000")) << b;
  EXPECT_TRUE(hasLine(b, "nonlin:binomial")) << b;

  // TRV2S tests the hypothesis of h.trv: the Wald chi-square of testdata/sleepw/hypothesis_wald.R
  // (lme4, full ML: gammas 251.405105 and 10.467286) is 1322.431570.
  const Outcome run = run_program(dir, trv2s, {"sleepw.mdm", "h.trv"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string report = read_file(dir / "trv2.txt");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, std::regex("Chi-square statistic = ([0-9.]+)"))) << report;
  EXPECT_NEAR(std::atof(match[1].str().c_str()), 1322.431570, 1e-3);
}

// Cancel of Iteration Control and of Estimation Settings leaves the model as it was, also what a
// dialog opened from Estimation Settings stored; OK afterwards stores as before.
TEST(SettingsDialogs, CancelLeavesTheSettingsAsTheyWere) {
  const fs::path dir = sleepwDir("cancel");
  const std::string script =
      "popup 110\nclick REACTION\npopup 111\nclick DAYS\n"
      "file a.trv\ncommand 104\n"
      "dialog 2297\nset 192 77\ncheck 150 1\npress 2\ncommand 479\n"
      "dialog 2303\ncheck 396 1\npress 275\ndialog 2262\nselect 182 DAYS\npress 135\ndialog 2303\npress 2\n"
      "command 480\nfile b.trv\ncommand 104\n"
      "dialog 2297\nset 192 77\npress 135\ncommand 479\nfile c.trv\ncommand 104\n";
  const Outcome r = run_script(dir, script, {"sleepw.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = read_file(dir / "a.trv"), b = read_file(dir / "b.trv"), c = read_file(dir / "c.trv");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(b, a);
  EXPECT_FALSE(hasLine(b, "varianceknown:DAYS")) << b;
  EXPECT_TRUE(hasLine(c, "numit:77")) << c;
}

// Every settings dialog of the menus and Basic Settings, with what a sub-dialog stored, closed
// by Cancel and by Escape: the command file written afterwards is the one written before.
TEST(SettingsDialogs, CancelAndEscapeTakeBackWhatTheSubDialogsStored) {
  struct Case {
    const char* name;
    const char* opened;  // the dialog's actions before its closing (a sub-dialog's block ends naming it again)
    int idd, command;
  };
  const Case cases[] = {
      {"basic settings, level-1 residual file", "press 141\ndialog 2259\nset 268 res1.sav\npress 135\ndialog 2516\n", 2516, 156},
      {"hypothesis testing, a general hypothesis",
       "press 1401\ndialog 2521\nset 1500 1\ncheck 1402 1\nset 1506 1\npress 135\ndialog 2315\n", 2315, 481},
      {"estimation settings, a known variance", "check 396 1\npress 275\ndialog 2262\nselect 182 DAYS\npress 135\ndialog 2303\n",
       2303, 480},
      {"output settings", "set 123 7\ncheck 119 1\n", 2309, 482},
      {"iteration control", "set 192 77\ncheck 150 1\n", 2297, 479},
      {"multiple imputation", "set 303 other.mdm\n", 2529, 428},
  };
  const fs::path dir = sleepwDir("cancel_table");
  for (const Case& c : cases) {
    for (const char* close : {"press 2", "escape"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + close);
      const std::string dialog = "dialog " + std::to_string(c.idd) + "\n";
      const std::string script = "popup 110\nclick REACTION\npopup 111\nclick DAYS\nfile a.trv\ncommand 104\n" +
                                 dialog + c.opened + close + "\ncommand " + std::to_string(c.command) +
                                 "\nfile b.trv\ncommand 104\n";
      const Outcome r = run_script(dir, script, {"sleepw.mdm"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string a = read_file(dir / "a.trv");
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(read_file(dir / "b.trv"), a);
    }
  }
}

// A field whose text the command file cannot carry is refused with a message and the dialog stays
// open; an accepted criterion keeps its digits in the file, and TRV2S runs the file.
TEST(SettingsDialogs, FieldsRefuseWhatTheCommandFileCannotCarry) {
  const fs::path dir = sleep_dir("refused");
  const std::string script =
      "popup 110\nclick REACTION\npopup 111\nclick DAYS\n"
      "dialog 2297\nset 126 1e-12\npress 135\nset 126 abc\npress 135\nset 126 0.0000001\npress 135\n"
      "message ok\nmessage ok\ncommand 479\nfile a.trv\ncommand 104\n"
      "dialog 2297\nset 192 12x\nset 126 0.00000012345\npress 135\nset 192 0\npress 135\nset 192 100\n"
      "set 148 5x\npress 135\nset 148 3\npress 135\nmessage ok\nmessage ok\nmessage ok\ncommand 479\n"
      "dialog 2303\nset 125 -1\npress 135\nset 125 0.00000005\npress 128\n"
      "dialog 2506\nset 1500 x\npress 135\nset 1500 1\nset 1501 1\npress 135\n"
      "dialog 2303\npress 135\nmessage ok\nmessage ok\ncommand 480\n"
      "dialog 2315\npress 1401\ndialog 2521\nset 1500 1e-3\npress 135\nset 1500 0.00001\npress 135\n"
      "dialog 2315\nset 129 12a\npress 135\nset 129 1234.5678901\nset 130 1.5\npress 135\nset 130 3\n"
      "press 135\nmessage ok\nmessage ok\nmessage ok\ncommand 481\n"
      "dialog 2309\nset 123 x\npress 135\nset 123 5\npress 135\nmessage ok\ncommand 482\n"
      "file b.trv\ncommand 104\n";
  const Outcome r = run_script(dir, script, {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stop = "message: % change to stop iterating must be a positive decimal number\n";
  const std::string iterations = "message: Number of iterations must be a positive integer\n";
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n" + stop + stop + iterations +
                       iterations + "message: Frequency of accelerator must be a whole number\n"
                       "message: Fix sigma^2 must be \"computed\" or a number of 0 or more\n"
                       "message: Constraint groups must be whole numbers of 0 or more\n"
                       "message: The coefficients of a hypothesis must be numbers\n"
                       "message: The deviance statistic must be a number\n"
                       "message: The number of parameters must be a whole number of 0 or more\n"
                       "message: # of OLS estimates shown must be a whole number of 0 or more\n");
  const std::string a = read_file(dir / "a.trv");
  EXPECT_TRUE(hasLine(a, "stopval:0.0000001000")) << a;
  const std::string b = read_file(dir / "b.trv");
  for (const char* line : {"numit:100", "stopval:0.00000012345", "accel:3", "fixsigma2:0.00000005",
                           "GAMMA1:0.00001,0.0000", "deviance:1234.5678901\ndf:3", "constrain:1,1", "lev1ols:5"}) {
    EXPECT_TRUE(hasLine(b, line)) << line << "\n" << b;
  }
  const Outcome run = run_program(dir, trv2s, {"sleep.mdm", "a.trv"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(read_file(dir / "trv2.txt").find("INTRCPT2, G00"), std::string::npos);
}

// Preferences and Basic Settings store what their controls show: the SYSTAT preference becomes the
// residual-file type of the next model, SAS chosen in the residual dialog reaches the command file,
// the combined model and the colour are kept; Basic Settings opens once an outcome is chosen.
TEST(SettingsDialogs, PreferencesAndBasicSettingsStoreTheirChoices) {
  const fs::path dir = sleep_dir("stored");
  const std::string script =
      "colour 0x000080\ndialog 2527\ncheck 1404 1\ncheck 477 1\npress 146\npress 1\ncommand 145\n"
      "open sleep.mdm\nmenu 156\npopup 110\nclick REACTION\nmenu 156\n"
      "dialog 2516\nprint 397\nenabled 392\npress 2\ncommand 156\npopup 111\nclick DAYS\nmenu 156\nmenu 285\n"
      "dialog 2516\npress 141\ndialog 2259\nprint 266\ncheck 264 1\npress 135\ndialog 2516\npress 135\n"
      "command 156\nfile p.trv\ncommand 104\n";
  const Outcome r = run_script(dir, script);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "menu 156: 0\npopup: 110 ~111 ~112 ~113 ~114\nmenu 156: 1\ncheck 397: 1\nenabled 392: 0\n"
                   "popup: 110 111 112 113 ~114\nmenu 156: 1\nmenu 285: 1\ncheck 266: 1\n");
  const std::string ini = read_file(dir / "config" / "WTRV.ini");
  for (const char* line : {"datpref=3\n", "showmixed=1\n", "fgcolor=128\n", "bgcolor=16777215\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
  }
  const std::string p = read_file(dir / "p.trv");
  EXPECT_TRUE(hasLine(p, "resfiltype:sas")) << p;
  EXPECT_TRUE(hasLine(p, "resfil1:y//")) << p;
}

// The exploratory view and the combined model of REACTION = INTRCPT1 + DAYS, both random.
TEST(SettingsDialogs, ExploratoryBoxesAndTheCombinedModel) {
  Context ctx = opened(1, {{"INTRCPT1", "REACTION", "DAYS"}, {"INTRCPT2", "W1", "W2"}});
  FakeServices ui;
  withOutcome(ctx, ui);
  RecordingCanvas canvas;
  FixedMetrics metrics;
  DrawArea area;
  area.left = 50;
  area.right = 600;
  area.clientHeight = 400;
  // The DAYS slope made random: its level-2 equation's random term switched on.
  ModelState& m = ctx.model;
  const int intercept = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  const int daysTerm = m.pool[static_cast<std::size_t>(intercept)].next;
  ASSERT_NE(daysTerm, no_node);
  m.currentLevel2Equation = m.pool[static_cast<std::size_t>(daysTerm)].sub[0];
  SetRandomOn(ctx, 1, TokenU, 0);
  ASSERT_TRUE(EnterExploratoryMode(ctx, 1));
  auto& flags = m.pool[static_cast<std::size_t>(intercept)].nextLevelFlags;
  ASSERT_EQ(flags.size(), 3u);
  flags[2] = 1;  // W2 on the intercept
  ASSERT_TRUE(DrawExploratoryPane(ctx, canvas, metrics, area, 30));
  std::vector<std::string> texts;
  for (const Piece& p : canvas.pieces) texts.push_back(p.text);
  const std::vector<std::string> expected = {"Select Variables For Exploratory Analysis",
                                             "INTRCPT1", ",", "\u03b2", "0", ":", "W2", ",",
                                             "DAYS", ",", "\u03b2", "1", ":"};
  EXPECT_EQ(texts, expected);
  const auto& box = m.pool[static_cast<std::size_t>(daysTerm)].rect;
  EXPECT_EQ(box[0], 50);
  EXPECT_EQ(box[2], 597);

  // W1 and W2 on the intercept wrap to a second line in a narrow view; scrolled
  // by one and two rows every box moves up by one row step (25) even when the
  // wrapped box lies above the view.
  flags[1] = 1;
  DrawArea narrow = area;
  narrow.right = 170;
  narrow.clientHeight = 150;
  const int daysBox[] = {108, 83, 58}, below[] = {2, 1, 2};
  for (int scroll = 0; scroll <= 2; ++scroll) {
    SCOPED_TRACE(scroll);
    m.mainScrollPos = scroll;
    RecordingCanvas scrolled;
    ASSERT_TRUE(DrawExploratoryPane(ctx, scrolled, metrics, narrow, 30));
    EXPECT_EQ(m.pool[static_cast<std::size_t>(intercept)].rect[1], 38 - 25 * scroll);
    EXPECT_EQ(m.pool[static_cast<std::size_t>(daysTerm)].rect[1], daysBox[scroll]);
    EXPECT_EQ(m.linesBelowMain, below[scroll]);
    EXPECT_EQ(scrolled.count("W2"), scroll == 0 ? 1 : 0);
  }
  m.mainScrollPos = 0;

  RecordingCanvas mixed;
  m.exploratoryMode = 0;
  ASSERT_TRUE(DrawMixedModel(ctx, mixed, metrics, area));
  texts.clear();
  for (const Piece& p : mixed.pieces) texts.push_back(p.text);
  const std::vector<std::string> combined = {"REACTION", "  =  ", "\u03b3", "00", " + ", "\u03b3", "10", "*", "DAYS",
                                             " + ", "u", "0", " + ", "u", "1", "*", "DAYS", " + r"};
  EXPECT_EQ(texts, combined);
  // The DAYS random effect switched off is left out.
  m.currentLevel2Equation = m.pool[static_cast<std::size_t>(daysTerm)].sub[0];
  SetRandomOff(ctx, 1, TokenU, 0);
  RecordingCanvas off;
  ASSERT_TRUE(DrawMixedModel(ctx, off, metrics, area));
  EXPECT_EQ(off.count("u"), 1);
}

}  // namespace settings_dialogs_test
}  // namespace wtrv_test
