// End-to-end checks through wtrv-script: opening MDM files, the MDM
// information dialog, the preferences, and the driver's own errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {

// Opens `file` from the File menu, then runs `more`.
std::string open_and(const std::string& file, const std::string& more) {
  // The file line is an answer kept for the file chooser, so it has to stand before command 106,
  // which asks for the file. `more` therefore starts on the third script line.
  return "file " + file + "\ncommand 106\n" + more;
}

// The engine first makes sleep.mdm from the template, and the driver then gets it as its start-up
// argument, so the numbers checked come from a file the engine really wrote.
TEST(ScriptDriver, SleepStudyMdmMadeByTrv2sOpensFromTheStartupArgument) {
  const fs::path dir = scratch("sleep");
  for (const char* f : {"l1.dat", "l2.dat", "sleep.mdmt"}) {
    fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "trv/trv2s/tests/testdata/lmm_sleep" / f, dir / f);
  }
  ASSERT_EQ(run_program(dir, trv2s, {"-r", "sleep.mdmt"}).status, 0);
  ASSERT_TRUE(fs::exists(dir / "sleep.mdm"));
  // A dialog block is written ahead of the command that opens its dialog: the lines from dialog
  // 2508 to press 1 are carried out when command 109 runs. Without press 1 the dialog would count
  // as left open and the script would fail.
  const Outcome r = run_script(dir,
                           "title\n"
                           "dialog 2508\nprint 120\nprint 169\nprint 166\nprint 174\nprint 171\nprint 179\n"
                           "enabled 179\nprint 168\nlabel 166\nlabel 171\npress 1\ncommand 109\n"
                           "menu 109\nmenu 156\nmenu 278\n",
                           {"sleep.mdm"});
  EXPECT_EQ(r.status, 0) << r.err;
  // sleep.mdmt: 2 level-1 variables, 1 level-2 variable; 180 records of 18 subjects; no missing data.
  EXPECT_EQ(r.out,
            "title: WTRV: trv2 MDM File: sleep.mdm   \n"
            "text 120: 6.02\ntext 169: 2\ntext 166: 180\ntext 174: 1\ntext 171: 18\ncheck 179: 1\n"
            "enabled 179: 0\ntext 168: l1.dat\nlevel-1 records: 180\nlevel-2 records: 18\n"
            "menu 109: 1\nmenu 156: 0\nmenu 278: 1\n");
}

struct HeaderCase {
  const char* file;
  const char* expected;  // output of: title, menu 278, menu 279, dialog 2508 prints when readable
};

// The script has two shapes, chosen by the expected text. A case that begins with "message:" is
// refused: its box is answered and only the title is asked, which must be that of a window without
// a file. The other cases open the dialog and print its controls.
TEST(ScriptDriver, HeadersWrittenFromTheLayoutAreReadOrRefused) {
  // trv2_5324 and trv2_5325 stand on the two sides of the version floor: the first is refused, the
  // second opens. Of the two THOLD cases only the level-1 one is refused.
  const HeaderCase cases[] = {
      {"trv2_5325.mdm",
       "title: WTRV: trv2 MDM File: trv2_5325.mdm   \nmenu 278: 1\nmenu 279: 1\n"
       "text 120: 5.32\ntext 169: 3\ntext 166: 10\ncheck 181: 1\ntext 174: 1\ntext 171: 2\ntext 382: \n"},
      {"trv2_5324.mdm", "message: Sorry, you will have to remake this ssm file.\\n\ntitle: TRV for Windows\n"},
      {"trv3_5305.mdm",
       "title: WTRV: trv3 MDM File: trv3_5305.mdm   \nmenu 278: 1\nmenu 279: 1\n"
       "text 120: 5.30\ntext 169: 1\ntext 166: 12\ncheck 181: 0\ntext 174: 2\ntext 171: 4\ntext 382: 1\n"
       "text 379: 2\n"},
      {"devuz2.mdm",
       "title: WTRV: trvn MDM File: devuz2.mdm   \nmenu 278: 0\nmenu 279: 0\n"
       "text 120: 2.00\ntext 169: 2\ntext 166: 6\ncheck 181: 0\ntext 174: 1\ntext 171: 2\ntext 382: \n"},
      {"numeric_ids.mdm", "title: WTRV: trv2 MDM File: numeric_ids.mdm   \nmenu 278: 1\nmenu 279: 1\n"
                          "text 120: 6.02\ntext 169: 1\ntext 166: 4\ncheck 181: 1\ntext 174: 1\ntext 171: 2\n"
                          "text 382: \n"},
      {"raw4.mdm", "message: MDM file is not a recognized type\ntitle: TRV for Windows\n"},
      {"thold_l1.mdm",
       "message: Variable names starting with THOLD are reserved. Rename your variables and remake the mdm "
       "file.\ntitle: TRV for Windows\n"},
      {"thold_l2.mdm", "title: WTRV: trv2 MDM File: thold_l2.mdm   \nmenu 278: 1\nmenu 279: 1\n"
                       "text 120: 6.02\ntext 169: 1\ntext 166: 4\ncheck 181: 1\ntext 174: 1\ntext 171: 2\n"
                       "text 382: \n"},
      // a file that is no MDM file is named ("@" stands for its folder)
      {"cut.mdm", "message: Not a valid mdm file\\n@/cut.mdm\ntitle: TRV for Windows\n"},
      {"foreign.mdm", "message: Not a valid mdm file\\n@/foreign.mdm\ntitle: TRV for Windows\n"},
  };
  const fs::path dir = scratch("headers");
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (fixtures / "headers" / c.file).string();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    const bool refused = std::string(c.expected).rfind("message:", 0) == 0;
    // "message ok" comes first because the box appears while command 106 runs. Control 379 is
    // printed for the trv3 file alone, the one case whose expected text has a line for it.
    std::string script = refused ? "message ok\n" + open_and(path, "title\n")
                                 : open_and(path,
                                            "title\nmenu 278\nmenu 279\n"
                                            "dialog 2508\nprint 120\nprint 169\nprint 166\nprint 181\nprint 174\n"
                                            "print 171\nprint 382\n" +
                                                std::string(std::string(c.file) == "trv3_5305.mdm" ? "print 379\n" : "") +
                                                "press 1\ncommand 109\n");
    const Outcome r = run_script(dir, script);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = c.expected;
    if (const std::size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, (fixtures / "headers").string());
    EXPECT_EQ(r.out, expected);
  }
}

TEST(ScriptDriver, PreferencesOfAFreshConfigurationAreChangedAndStored) {
  const fs::path dir = scratch("prefs");
  // The prints stand before the check lines, so they show the defaults; press 1 then stores the
  // changes.
  Outcome r = run_script(dir,
                     "dialog 2527\nprint 1402\nprint 154\nprint 476\nprint 477\nenabled 1405\n"
                     "check 1403 1\ncheck 476 1\npress 1\ncommand 145\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "check 1402: 1\ncheck 154: 1\ncheck 476: 0\ncheck 477: 0\nenabled 1405: 0\n");
  const std::string ini = read_file(dir / "config" / "WTRV.ini");
  // The colours were not touched, yet their keys are expected, so OK writes defaults too (16777215
  // is 0xFFFFFF). Each key is looked for by itself, which leaves their order in the file free.
  for (const char* line : {"datpref=8\n", "uselevsubs=1\n", "fgcolor=0\n", "bgcolor=16777215\n", "dogamgraph=1\n",
                           "showmixed=0\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
  }

  // The DBMS/COPY type opens with SAS checked; OK stores SAS.  Other keys stay.
  write_file(dir / "config" / "WTRV.ini", "[TRV]\ndatpref=7\ndbmsroot=/opt/dbms\nfgcolor=oops\n");
  r = run_script(dir, "dialog 2527\nprint 1401\nprint 1402\npress 1\ncommand 145\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "check 1401: 1\ncheck 1402: 0\n");
  const std::string stored = read_file(dir / "config" / "WTRV.ini");
  // OK without any change still turns datpref from 7 into 5, the value for SAS. fgcolor=oops is no
  // number and is stored as 0, the value of a fresh configuration.
  EXPECT_NE(stored.find("datpref=5\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("dbmsroot=/opt/dbms\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("fgcolor=0\n"), std::string::npos) << stored;
}

TEST(ScriptDriver, ColourChoiceTakesEffectAndIsStored) {
  const fs::path dir = scratch("colours");
  // Colour answers are used in the order given: 0xFFFFFF goes to press 146 (fgcolor) and "-" to
  // press 147 (bgcolor). After "-", bgcolor still has the value of a fresh configuration. The file
  // holds colours in decimal, hence 16777215.
  const Outcome r = run_script(dir, "colour 0xFFFFFF\ncolour -\ndialog 2527\npress 146\npress 147\npress 1\ncommand 145\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ini = read_file(dir / "config" / "WTRV.ini");
  EXPECT_NE(ini.find("fgcolor=16777215\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("bgcolor=16777215\n"), std::string::npos) << ini;
}

// With no display and no platform named, the driver runs off-screen by itself.
TEST(ScriptDriver, RunsWithoutADisplayOrAPlatform) {
  const fs::path dir = scratch("no_display");
  // The driver inherits this process's environment, so the variables are removed here. Their
  // values are copied into strings first, because the pointer from getenv may not outlive
  // unsetenv.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
    ::unsetenv(name);
  }
  const Outcome r = run_script(dir, "title\n");
  // The variables are put back before the checks, so later tests find the environment as it was.
  // One that was not set is not in kept and stays unset.
  for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "title: TRV for Windows\n");
}

struct FailureCase {
  const char* script;
  const char* message;  // standard error
  const char* out;      // standard output before the failure
};

TEST(ScriptDriver, FailuresEndWithStatusOneNamingTheLine) {
  const std::string sleep = (fixtures / "headers" / "trv2_5324.mdm").string();
  const FailureCase cases[] = {
      {"title\nfrobnicate 3\n", "script line 2: unknown statement \"frobnicate\"\n", "title: TRV for Windows\n"},
      {"command 109\n", "script line 1: command 109 is greyed\n", ""},
      {"command 9999\n", "script line 1: command 9999 is not handled\n", ""},
      {"message ok\ntitle\n", "script line 1: unused message answer\n", "title: TRV for Windows\n"},
      {"dialog 2527\npress 1\ncommand 100\n", "script line 1: dialog 2503 opened, the block is for dialog 2527\n", ""},
      {"dialog 2503\ncommand 100\n", "script line 2: dialog 2503 left open\n", ""},
      {"dialog 2527\npress 1405\ncommand 145\n", "script line 2: control 1405 is disabled\n", ""},
      {"dialog 2527\nprint 4242\ncommand 145\n", "script line 2: dialog 2527 has no control 4242\n", ""},
      {"press 1\n", "script line 1: press outside a dialog block\n", ""},
      {"command 107\ntitle\n", "script line 2: the main window is closed\n", ""},
  };
  const fs::path dir = scratch("failures");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = run_script(dir, c.script);
    EXPECT_EQ(r.status, 1);
    // Other text may come first on standard error, so the comparison starts at "script line" and
    // runs to the end. If that text is absent, substr throws std::out_of_range and GoogleTest
    // reports a failure.
    EXPECT_EQ(r.err.substr(r.err.find("script line")), c.message);
    EXPECT_EQ(r.out, c.out);
  }
  // A read-only field takes no text, as it takes none from the keyboard.
  const std::string numeric = (fixtures / "headers" / "numeric_ids.mdm").string();
  const Outcome ro = run_script(dir, "open " + numeric + "\ndialog 2508\nset 120 9\ncommand 109\n");
  EXPECT_EQ(ro.status, 1);
  EXPECT_NE(ro.err.find("script line 3: control 120 is read-only\n"), std::string::npos) << ro.err;
  // A message box without an answer.
  const Outcome r = run_script(dir, "# opening a file below the version floor\n\nfile " + sleep + "\ncommand 106\n");
  EXPECT_EQ(r.status, 1);
  // Comments and blank lines count: the # line is 1, the blank one 2, file is 3, and command 106,
  // which raises the box, is 4.
  EXPECT_NE(r.err.find("script line 4: message box \"Sorry, you will have to remake this ssm file.\\n\" without an "
                       "answer\n"),
            std::string::npos)
      << r.err;
  // The text of the box is printed even though the missing answer ends the run.
  EXPECT_EQ(r.out, "message: Sorry, you will have to remake this ssm file.\\n\n");
}

TEST(ScriptDriver, SettingsCommandsNeedAnMdmFileAndLevelTabsAnOutcome) {
  const fs::path dir = scratch("commands");
  // This file opens without a message box, as the header test shows. The "message ok" queued
  // before it is therefore left for a later command, the one that needs a level-1 outcome.
  const std::string mdm = (fixtures / "headers" / "trv2_5325.mdm").string();
  // The Help menu stays available once an MDM file is open, before any model exists.
  const Outcome r = run_script(dir, "command 405\ncommand 407\ndialog 2503\npress 1\ncommand 100\ncommand 370\nmessage ok\n" +
                                        open_and(mdm, "dialog 2503\npress 1\ncommand 100\ncommand 464\ncommand 463\nmenu 152\nmenu 405\nmenu 480\nmenu 140\nmenu 390\n"
                                                      "command 478\ndialog 2527\nprint 477\npress 1\ncommand 145\n"
                                                      "command 478\n"
                                                      "command 107\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  // Control 477 is unchecked in a fresh configuration, as the preferences test prints; here it
  // reads 1 after the first command 478.
  EXPECT_EQ(r.out, "message: Level-1 outcome must be chosen first!\n"
                   "menu 152: 0\nmenu 405: 1\nmenu 480: 1\nmenu 140: 1\nmenu 390: 0\ncheck 477: 1\n");
}

TEST(ScriptDriver, NestedAnswersAndAnOpenDialogContinuedByItsNextBlock) {
  const fs::path dir = scratch("blocks");
  // The colour chooser answers a button of the dialog; a second block of
  // the same dialog continues it after an answer line.
  const Outcome r = run_script(dir, "dialog 2527\nprint 1402\ncolour 255\ndialog 2527\npress 146\npress 1\n"
                                    "command 145\ntitle\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "check 1402: 1\ntitle: TRV for Windows\n");
  // The answer 255 stands between the two blocks and still reaches press 146 in the second one,
  // which stores it as fgcolor.
  EXPECT_NE(read_file(dir / "config" / "WTRV.ini").find("fgcolor=255\n"), std::string::npos);
}

}  // namespace
}  // namespace wtrv_test
