// The ASCII Make MDM dialogs driven through wtrv-script: the sleep-study
// files described in dialogs 2510 and 2512, the template they save, the MDM
// TRV2S builds from it, and the refusals of the dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {


// A folder with the raw files, TRV2S in engines/ and a logging editor.
fs::path make_dir(const std::string& name) {
  const fs::path dir = scratch(name);
  for (const char* f : {"l1.dat", "l2.dat", "sleep.mdmt"}) fs::copy_file(sleep_fixture / f, dir / f);
  fs::create_directories(dir / "engines");
  fs::copy_file(trv2s, dir / "engines" / "TRV2S");
  write_file(dir / "editor", "#!/bin/sh\necho \"$*\" >> editor.log\n");
  ::chmod((dir / "editor").c_str(), 0755);
  return dir;
}

Outcome run_in(const fs::path& dir, const std::string& script) {
  const std::string engines = "WTRV_ENGINE_DIR=" + (dir / "engines").string();
  const std::string editor = "WTRV_EDITOR=" + (dir / "editor").string();
  ::putenv(const_cast<char*>(engines.c_str()));
  ::putenv(const_cast<char*>(editor.c_str()));
  Outcome r = run_script(dir, script);
  ::unsetenv("WTRV_ENGINE_DIR");
  ::unsetenv("WTRV_EDITOR");
  return r;
}

const std::string fill_sleep =
    "dialog 2510\ncheck 195 1\npress 135\n"
    "dialog 2512\nset 158 sleep.mdm\nset 168 l1.dat\nset 169 2\nset 170 (A4,F10.4,F4.0)\n"
    "set 173 l2.dat\nset 174 1\nset 175 (A4,F6.1)\npress 167\n"
    "dialog 2530\nset 195 reaction\nset 196 days\nenabled 197\npress 1\n"
    "dialog 2512\npress 172\ndialog 2530\nset 195 one\npress 1\n";

TEST(MakeMdmDialogs, SleepFilesGiveTheTemplateAndTheMdmOfTheEnginesOwnTemplate) {
  const fs::path dir = make_dir("make_sleep");
  ASSERT_EQ(run_program(dir, trv2s, {"-w", "-r", "sleep.mdmt"}).status, 0);
  fs::rename(dir / "sleep.mdm", dir / "reference.mdm");
  fs::remove(dir / "TRV2MDM.STS");

  const Outcome r = run_in(dir, "file made.mdmt\nmessage ok\n" + fill_sleep +
                                    "dialog 2512\npress 186\nprint 176\npress 157\nwait\npress 2\npress 2\n"
                                    "command 160\ntitle\nrunlog run.log\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The window names the engine's end, the files it wrote and where its statistics are.
  const std::string log = read_file(dir / "run.log");
  // the engine reads WTRV's own copy of the dialog's state, equal to the template just saved
  EXPECT_NE(log.find("TRV2S started: TRV2S -w -r wtrvtmp.mdt\n"), std::string::npos) << log;
  EXPECT_EQ(read_file(dir / "wtrvtmp.mdt"), read_file(dir / "made.mdmt"));
  EXPECT_NE(log.find("TRV2S ended with status 0\nFiles written by TRV2S: TRV2MDM.STS, creatmdm.mdmt, sleep.mdm\n"
                     "The statistics of the new MDM file are in TRV2MDM.STS: Check Stats shows them.\n"),
            std::string::npos)
      << log;
  // TRV2S's console output goes to the run pane, not to the driver's standard output.
  EXPECT_EQ(r.out.rfind("enabled 197: 0\ntext 176: made.mdmt\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("LEVEL-1 DESCRIPTIVE STATISTICS"), std::string::npos) << r.out;
  EXPECT_NE(log.find("LEVEL-1 DESCRIPTIVE STATISTICS"), std::string::npos) << log;
  const std::string sts = "message: Please examine the .STS file first! (Clicking \"Done\" again will exit the create mdm screen.)\n";
  ASSERT_NE(r.out.find(sts), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(sts), r.out.rfind(sts));
  EXPECT_NE(r.out.find("\ntitle: WTRV: trv2 MDM File: sleep.mdm"), std::string::npos);
  EXPECT_EQ(read_file(dir / "made.mdmt"),
            "#TRV2 MDM CREATION TEMPLATE\ngrowthmodel:n\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
            "numl1var:2\nnuml2var:1\nl1format:(A4,F10.4,F4.0)\nl2format:(A4,F6.1)\nl1missing:n\n"
            "timeofdeletion:now\nmdmname:sleep.mdm\n*begin l1vars\nREACTION\nDAYS\n*end l1vars\n"
            "*begin l2vars\nONE\n*end l2vars\n");
  const std::string made = read_file(dir / "sleep.mdm");
  EXPECT_FALSE(made.empty());
  EXPECT_EQ(made, read_file(dir / "reference.mdm"));

  // A template opened again; Check Stats opens the statistics file, whatever its letter case.
  fs::rename(dir / "TRV2MDM.STS", dir / "trv2mdm.sts");
  const Outcome s = run_in(dir, "file made.mdmt\ndialog 2510\ncheck 195 1\npress 135\ndialog 2512\npress 179\nprint 158\n"
                                "print 170\npress 139\nwait\npress 2\ncommand 160\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.rfind("text 158: sleep.mdm\ntext 170: (A4,F10.4,F4.0)\n", 0), 0u) << s.out;
  EXPECT_EQ(s.out.find("message:"), std::string::npos);
  EXPECT_EQ(read_file(dir / "editor.log"), "trv2mdm.sts\n");
}

TEST(MakeMdmDialogs, RefusedFieldsWriteNoTemplate) {
  const fs::path dir = make_dir("make_refused");
  struct Case {
    const char* actions;
    const char* message;
  } cases[] = {
      {"set 170 (2A6,2F8.2)\n", "Wrong number of ids in level-1 format"},
      {"set 170 (A6/,F8.2,F8.2)\n", "Slashes must be surrounded by , in level-1 format"},
      {"set 170 (A6,F8.2,F8.2\n", "Last character of level-1 format must be )"},
      {"set 170 (A6,(F8.2),F8.2)\n", "No nesting of parentheses allowed in level-1 format"},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "bad.mdmt");
    const Outcome r =
        run_in(dir, std::string("file bad.mdmt\nmessage ok\n") + fill_sleep + "dialog 2512\n" + c.actions +
                        "press 186\nset 158 \npress 2\ncommand 160\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "enabled 197: 0\nmessage: " + std::string(c.message) + "\n")
        << c.actions;
    EXPECT_FALSE(fs::exists(dir / "bad.mdmt")) << c.actions;
  }
  // Labels before a count; an empty label.
  const Outcome r = run_in(dir, "message ok\nmessage ok\ndialog 2510\ncheck 195 1\npress 135\ndialog 2512\npress 167\nset 169 1\n"
                                "press 167\ndialog 2530\npress 1\npress 2\ndialog 2512\npress 2\ncommand 160\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "message: You need to specify the number of variables at both levels first\n"
                   "message: Labels not all filled in\n");
}

}  // namespace
}  // namespace wtrv_test

namespace wtrv_test {
namespace {

const fs::path package_fixtures = fixtures / "packages";

TEST(MakeMdmDialogs, PackageFilesChosenVariablesGiveTheTemplateBlocks) {
  const fs::path dir = make_dir("make_packages");
  for (const char* f : {"sleep1.sav", "sleep2.sav", "sleep1.dta", "sleep2.dta", "sleep1.xpt", "sleep2.xpt",
                        "longname.dta", "wide.sav"}) {
    fs::copy_file(package_fixtures / f, dir / f);
  }
  struct Case {
    const char *type, *l1, *l2, *word;
  } cases[] = {{"SPSS/Windows", "sleep1.sav", "sleep2.sav", "spss"},
               {"Stata", "sleep1.dta", "sleep2.dta", "stata"},
               {"SAS 5 transport", "sleep1.xpt", "sleep2.xpt", "sas"}};
  for (const Case& c : cases) {
    fs::remove(dir / "p.mdmt");
    const Outcome r = run_in(
        dir, std::string("file ") + c.l1 + "\nfile " + c.l2 + "\nfile p.mdmt\n" +
                 "dialog 2510\ncheck 195 1\npress 135\ndialog 2514\nselect 373 " + c.type +
                 "\nset 158 sleep.mdm\nenabled 167\npress 166\npress 171\npress 167\n"
                 "dialog 2522\nprint 195\ncheck 299 1\ncheck 302 1\ncheck 304 1\nenabled 305\npress 1\n"
                 "dialog 2514\npress 172\ndialog 2522\ncheck 300 1\ncheck 299 1\nprint 300\ncheck 302 1\n"
                 "enabled 304\npress 1\ndialog 2514\ncheck 260 1\npress 186\nset 158 \npress 2\ncommand 161\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "enabled 167: 0\ntext 195: SUBJECT\nenabled 305: 0\ncheck 300: 0\nenabled 304: 0\n") << c.type;
    EXPECT_EQ(read_file(dir / "p.mdmt"),
              std::string("#TRV2 MDM CREATION TEMPLATE\ngrowthmodel:n\nrawdattype:") + c.word + "\nl1fname:" + c.l1 +
                  "\nl2fname:" + c.l2 +
                  "\nl1missing:n\ntimeofdeletion:now\nmdmname:sleep.mdm\n*begin l1vars\nlevel2id:SUBJECT\nREACTION\nDAYS\n"
                  "*end l1vars\n*begin l2vars\nlevel2id:SUBJECT\nONE\n*end l2vars\n")
        << c.type;
  }
}

TEST(MakeMdmDialogs, PackageHeadersRefusedAndPagesOfVariables) {
  const fs::path dir = make_dir("make_pages");
  for (const char* f : {"longname.dta", "wide.sav"}) fs::copy_file(package_fixtures / f, dir / f);
  const Outcome r = run_in(
      dir,
      "file longname.dta\nfile wide.sav\nmessage ok\nmessage ok\nmessage ok\nmessage ok\n"
      "dialog 2510\ncheck 195 1\npress 135\ndialog 2514\nselect 373 Stata\npress 166\nenabled 167\n"
      "select 373 SPSS/Windows\npress 166\npress 167\n"
      "dialog 2522\nenabled 374\ncheck 299 1\nscroll 374 1\nprint 195\nenabled 200\nenabled 201\ncheck 299 1\n"
      "check 302 1\npress 1\nscroll 374 0\ncheck 300 1\npress 1\n"
      "file -\ndialog 2514\npress 157\npress 2\ndialog 2534\npress 1\ncommand 161\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "message: Stata may allow for variable name lengths > 8, but not the TRVs!\\n\n"
            "message: Unable to read stat file header\nenabled 167: 0\n"
            "enabled 374: 1\ntext 195: V25\nenabled 200: 1\nenabled 201: 0\n"
            "message: Please choose (only) 1 ID at each level!\n"
            "message: You need to save the MDM template (.mdmt file) that the MDM file is made from: choose its name "
            "now.\n");
}

TEST(MakeMdmDialogs, OldTemplateFromTheFileMenu) {
  const fs::path dir = make_dir("make_from_template");
  // The header names the model type, "rawdattype:ascii" the dialog; the dialog reads the template.
  const Outcome r = run_in(dir, "file sleep.mdmt\nmessage ok\ndialog 2512\nprint 176\nprint 158\nprint 170\n"
                                "press 157\nwait\npress 2\npress 2\ncommand 179\ntitle\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("text 176: sleep.mdmt\ntext 158: sleep.mdm\ntext 170: (A4,F10.4,F4.0)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\ntitle: WTRV: trv2 MDM File: sleep.mdm"), std::string::npos);
  EXPECT_EQ(read_file(dir / "sleep.mdm").substr(0, 6), "SSTRV2");
  EXPECT_EQ(read_file(dir / "sleep.mdmt"), read_file(sleep_fixture / "sleep.mdmt"));  // the user's template as it was

  // A foreign first line, or no raw-data type the front end knows: the file is refused by name.
  write_file(dir / "foreign.mdmt", "#TRV9 MDM CREATION TEMPLATE\nrawdattype:ascii\n");
  write_file(dir / "untyped.mdmt", "#trv3 mdm creation template\nrawdattype:dbase\n");
  const Outcome s = run_in(dir, "file foreign.mdmt\nmessage ok\ncommand 179\nfile untyped.mdmt\nmessage ok\ncommand 179\nmenu 156\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("foreign.mdmt is not an MDM template file: its first line names no template type\n"),
            std::string::npos) << s.out;
  EXPECT_NE(s.out.find("untyped.mdmt is not an MDM template file: it names no kind of raw data (RAWDATTYPE:)\n"),
            std::string::npos) << s.out;
  EXPECT_NE(s.out.find("menu 156: 0\n"), std::string::npos) << s.out;
}

}  // namespace
}  // namespace wtrv_test

namespace wtrv_test {
namespace {

// A three-level template of Stata files, written by hand with a comment line
// that no writer reproduces.
const char* const pastes_template =
    "#TRV3 MDM CREATION TEMPLATE\r\n# pastes: strengths in samples in batches\r\nrawdattype:stata\r\n"
    "l1fname:pastes1.dta\r\nl2fname:pastes2.dta\r\nl3fname:pastes3.dta\r\nl1missing:n\r\n"
    "timeofdeletion:now\r\nmdmname:pastes.mdm\r\n"
    "*begin l1vars\r\nlevel3id:BATCH\r\nlevel2id:SAMPLE\r\nSTRENGTH\r\n*end l1vars\r\n"
    "*begin l2vars\r\nlevel3id:BATCH\r\nlevel2id:SAMPLE\r\nCASK\r\n*end l2vars\r\n"
    "*begin l3vars\r\nlevel3id:BATCH\r\nBATCHNO\r\n*end l3vars\r\n";

TEST(MakeMdmDialogs, BuildReadsItsOwnCopyAndTheUsersTemplateStays) {
  const fs::path dir = make_dir("make_stata3");
  for (const char* f : {"pastes1.dta", "pastes2.dta", "pastes3.dta"}) fs::copy_file(fixtures / "stata3" / f, dir / f);
  fs::copy_file(trv3s, dir / "engines" / "TRV3S");
  write_file(dir / "pastes.mdmt", pastes_template);
  // the MDM TRV3S builds from the template itself
  ASSERT_EQ(run_program(dir, trv3s, {"-w", "-r", "pastes.mdmt"}).status, 0);
  fs::rename(dir / "pastes.mdm", dir / "reference.mdm");
  fs::remove(dir / "TRV3MDM.STS");

  struct Case {
    const char* name;
    const char* actions;  // in dialog 2513 after the template is read
    const char* mdm;      // the MDM the engine makes
  } cases[] = {
      {"as read", "", "pastes.mdm"},
      {"another MDM name", "set 158 other.mdm\n", "other.mdm"},
  };
  for (const Case& c : cases) {
    fs::remove(dir / c.mdm);
    fs::remove(dir / "wtrvtmp.mdt");
    const Outcome r = run_in(dir, std::string("file pastes.mdmt\ndialog 2513\nprint 176\nprint 158\nprint 168\n") +
                                      "print 381\nenabled 167\nprint 260\n" + c.actions +
                                      "press 157\nwait\nmessage ok\npress 2\npress 2\ncommand 179\nrunlog run.log\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // the dialog shows the template's MDM name and files
    EXPECT_EQ(r.out.rfind("text 176: pastes.mdmt\ntext 158: pastes.mdm\ntext 168: pastes1.dta\n"
                          "text 381: pastes3.dta\nenabled 167: 1\ncheck 260: 1\n", 0),
              0u)
        << c.name << r.out;
    EXPECT_EQ(read_file(dir / "pastes.mdmt"), pastes_template) << c.name;
    const std::string log = read_file(dir / "run.log");
    EXPECT_NE(log.find("TRV3S started: TRV3S -w -r wtrvtmp.mdt\n"), std::string::npos) << log;
    // the copy keeps every unit ID line of the three blocks
    const std::string copy = read_file(dir / "wtrvtmp.mdt");
    EXPECT_NE(copy.find(std::string("mdmname:") + c.mdm + "\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("*begin l1vars\nlevel3id:BATCH\nlevel2id:SAMPLE\nSTRENGTH\n*end l1vars\n"
                        "*begin l2vars\nlevel3id:BATCH\nlevel2id:SAMPLE\nCASK\n*end l2vars\n"
                        "*begin l3vars\nlevel3id:BATCH\nBATCHNO\n*end l3vars\n"),
              std::string::npos)
        << copy;
    EXPECT_EQ(read_file(dir / c.mdm), read_file(dir / "reference.mdm")) << c.name;
  }
  // a template named as WTRV's copy is not written over either
  fs::rename(dir / "pastes.mdmt", dir / "wtrvtmp.mdt");
  fs::remove(dir / "pastes.mdm");
  const Outcome r = run_in(dir, "file wtrvtmp.mdt\ndialog 2513\npress 157\nwait\nmessage ok\npress 2\npress 2\ncommand 179\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "wtrvtmp.mdt"), pastes_template);
  EXPECT_NE(read_file(dir / "wtrvtmp.new.mdt").find("mdmname:pastes.mdm\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "pastes.mdm"), read_file(dir / "reference.mdm"));

  // the level-1 file as Stata 14 writes it (format 118): the same MDM, from the dialog and from TRV3S
  fs::copy_file(fixtures / "stata3" / "pastes1_118.dta", dir / "pastes1_118.dta");
  std::string newer = pastes_template;
  newer.replace(newer.find("pastes1.dta"), 11, "pastes1_118.dta");
  write_file(dir / "newer.mdmt", newer);
  // the MDM names its level-1 file in a fixed field; the rest is the same byte for byte
  std::string expected = read_file(dir / "reference.mdm");
  const std::size_t at = expected.find("pastes1.dta");
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, 15, "pastes1_118.dta");
  fs::remove(dir / "pastes.mdm");
  ASSERT_EQ(run_program(dir, trv3s, {"-w", "-r", "newer.mdmt"}).status, 0);
  EXPECT_TRUE(read_file(dir / "pastes.mdm") == expected);
  fs::remove(dir / "pastes.mdm");
  const Outcome n = run_in(dir, "file newer.mdmt\ndialog 2513\nprint 168\npress 157\nwait\nmessage ok\npress 2\n"
                                "press 2\ncommand 179\n");
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out.rfind("text 168: pastes1_118.dta\n", 0), 0u) << n.out;
  EXPECT_TRUE(read_file(dir / "pastes.mdm") == expected);
}

// A build that stops (a level-1 value missing and no "Missing data?" answer): Done says that the
// engine stopped, without the MDM file, in the words the engine gave (as the run pane shows
// them), not that the empty statistics file should be examined; the next Done closes the
// dialog and opens no MDM file, as none was made (testdata/statamiss).
TEST(MakeMdmDialogs, BuildThatStopsSaysWhyAndOpensNoMdm) {
  const fs::path dir = make_dir("make_stops");
  for (const char* f : {"t.mdmt", "t_l1.dta", "t_l2.dta"}) fs::copy_file(fixtures / "statamiss" / f, dir / f);
  const Outcome r = run_in(dir, "file t.mdmt\ndialog 2514\npress 157\nwait\npress 2\nmessage ok\npress 2\n"
                                "command 179\nrunlog run.log\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "t.mdm"));
  const std::string log = read_file(dir / "run.log");
  const std::string started = "TRV2S started: TRV2S -w -r wtrvtmp.mdt\n";
  ASSERT_EQ(log.rfind(started, 0), 0u) << log;
  const size_t failed = log.find("TRV2S failed with status 1");
  ASSERT_NE(failed, std::string::npos) << log;
  // the engine's reason: the log's lines between the start and the failure
  std::string reason = log.substr(started.size(), failed - started.size());
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  ASSERT_FALSE(reason.empty());
  for (size_t at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at + 2))
    reason.replace(at, 1, "\\n");
  EXPECT_EQ(r.out, "message: TRV2S stopped without making the MDM file t.mdm:\\n" + reason +
                       "\\nHere: answer \"Missing Data?\" Yes (l1missing:y) in this dialog, or remove the missing "
                       "values.\n");
  // the reason names the variable, the record and the line that lets the build go on
  EXPECT_NE(reason.find("BEERTAX is missing"), std::string::npos) << reason;
  EXPECT_NE(reason.find("l1missing:y"), std::string::npos) << reason;
}

}  // namespace
}  // namespace wtrv_test
