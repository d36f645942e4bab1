// End-to-end checks through wtrv-script: a model clicked together in the
// variable pane, its command file written and read back, the unsaved-model
// prompts, and the engine and editor runs (TRV2S itself and logging stubs).
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {

// The clicks of the two-level model REACTION = INTRCPT1 + DAYS with both random effects, saved as m.trv.
const std::string build_model =
    "popup 110\nclick REACTION\npopup 111\nclick DAYS\ncommand 393 2495\nfile m.trv\ncommand 104\n";

// The whole file for the clicked model, compared byte for byte, so a changed default, a reordered
// line or a new setting shows up here. The MDM is named by its full path, while the report and the
// graph file have bare names.
std::string expected_file(const fs::path& dir) {
  const std::string d = dir.string();
  return "#WTRV CMD FILE FOR " + d + "/sleep.mdm\nnonlin:n\nnumit:100\nstopval:0.0000010000\n"
         "level1:REACTION=INTRCPT1+DAYS+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random/\nlevel2:DAYS=INTRCPT2+random/\n"
         "fixtau:3\nlev1ols:10\naccel:5\nlevel1weight:none\nlevel2weight:none\nvarianceknown:none\nhypoth:n\n"
         "resfil1:n\nresfil2:n\nhomvar:n\nconstrain:N\nheterol1var:n\ngraphgammas:grapheq.geq\nlvr:n\n"
         "title:no title\noutput:trv2.txt\nfulloutput:n\nmlf:n\n";
}

// Runs the driver with extra environment settings (name=value).
Outcome run_with(const fs::path& dir, const std::string& script, const std::vector<std::string>& env,
                 const std::vector<std::string>& args) {
  // putenv keeps the pointer it is given and does not copy the text, so the strings of `env` must
  // stay in place until they are unset below. The child process inherits the settings from this
  // one.
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  Outcome r = run_script(dir, script, args);
  // unsetenv wants the bare name: "WTRV_EDITOR=/x/editor" is cut at the equals sign to
  // "WTRV_EDITOR". Without this step the setting would reach the runs of later tests.
  for (const std::string& e : env) ::unsetenv(e.substr(0, e.find('=')).c_str());
  return r;
}

void write_program(const fs::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// The number after the first occurrence of `key` that a number follows.
double value_after(const std::string& text, const std::string& key) {
  // strtod leaves `end` at its starting point when no number follows, and the search then goes on
  // to the next occurrence. A label may thus appear in headings before the table row that carries
  // its value. The fallback of -1 is far from the estimates compared here, so a missing label
  // fails the check.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str() + at + key.size(), &end);
    if (end != text.c_str() + at + key.size()) return v;
  }
  return -1;
}

// Goes the whole way from clicks to estimates: the pane builds the model, command 104 saves it as
// m.trv, command 108 runs the real engine on it, and the report is read for the two fixed effects.
TEST(CommandFile, ModelClickedInThePaneIsWrittenAndRunByTrv2s) {
  const fs::path dir = sleep_dir("build_run");
  fs::create_directories(dir / "engines");
  fs::copy_file(trv2s, dir / "engines" / "TRV2S");
  // The engine is found through this folder, so the run uses the copy made here and not one
  // installed elsewhere.
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string()};
  const Outcome r = run_with(dir, build_model + "title\ncommand 108\nwait\n", env, {(dir / "sleep.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "m.trv"), expected_file(dir));
  EXPECT_NE(r.out.find("title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n"), std::string::npos);
  // expected.txt of the fixture (lme4 REML fit of the sleep study): gammas 251.40510 and 10.46729.
  const std::string report = read_file(dir / "trv2.txt");
  EXPECT_NEAR(value_after(report, "INTRCPT2, G00"), 251.40510, 1e-5);
  EXPECT_NEAR(value_after(report, "INTRCPT2, G10"), 10.46729, 1e-5);
}

// A copy of the command file in another folder runs there: its report and graph file, named
// relative to the command file, go beside the copy and the original folder's stay as they were.
TEST(CommandFile, CopiedCommandFileWritesBesideTheCopy) {
  const fs::path dir = sleep_dir("copied");
  fs::create_directories(dir / "engines");
  fs::copy_file(trv2s, dir / "engines" / "TRV2S");
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string()};
  // This first run leaves a report and a graph file in the original folder, which the second run
  // must not touch.
  ASSERT_EQ(run_with(dir, build_model + "command 108\nwait\n", env, {(dir / "sleep.mdm").string()}).status, 0);
  const std::string report = read_file(dir / "trv2.txt"), graph = read_file(dir / "grapheq.geq");
  ASSERT_FALSE(report.empty());
  ASSERT_FALSE(graph.empty());
  fs::create_directories(dir / "copy");
  fs::copy_file(dir / "m.trv", dir / "copy" / "m.trv");
  // Set back by an hour so that a rewrite is noticed: the second run fits the same model, so equal
  // contents alone could not tell a rewritten report from an untouched one.
  fs::last_write_time(dir / "trv2.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(dir / "trv2.txt");
  // The driver still works in the original folder and names the copy by a relative path. Output
  // that followed the working folder instead of the command file would therefore land on the
  // original report.
  const Outcome r = run_with(dir, "open copy/m.trv\ncommand 108\nwait\nrunlog run.log\n", env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(dir / "trv2.txt"), stamp);
  EXPECT_EQ(read_file(dir / "trv2.txt"), report);
  EXPECT_EQ(read_file(dir / "grapheq.geq"), graph);
  const std::string copied = read_file(dir / "copy" / "trv2.txt");
  EXPECT_NEAR(value_after(copied, "INTRCPT2, G00"), 251.40510, 1e-5);
  EXPECT_FALSE(read_file(dir / "copy" / "grapheq.geq").empty());
  EXPECT_NE(read_file(dir / "run.log").find("The output is in " + (dir / "copy" / "trv2.txt").string()),
            std::string::npos)
      << read_file(dir / "run.log");
}

// An MDM whose cases with missing values are left out when a model is run: the deletion
// variables can be chosen, the command file names them (none chosen: the model's variables),
// and TRV2S fits the complete cases as lme4 does (testdata/sleepmiss/reference.R).
TEST(CommandFile, MissingValuesDeletedAtAnalysisTime) {
  const fs::path dir = scratch("sleepmiss");
  for (const char* f : {"l1.dat", "l2.dat", "sleepmiss.mdmt"}) fs::copy_file(fixtures / "sleepmiss" / f, dir / f);
  // The MDM is made here from its template by the engine itself, so the test also depends on `-r`
  // working.
  ASSERT_EQ(run_program(dir, trv2s, {"-r", "sleepmiss.mdmt"}).status, 0);
  fs::create_directories(dir / "engines");
  fs::copy_file(trv2s, dir / "engines" / "TRV2S");
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string()};
  // The steps for dialog 2303 are queued before command 480 opens it: item 276 must be enabled,
  // and button 2 then leaves the dialog without choosing deletion variables. The run that follows
  // therefore falls back on the variables of the model.
  const Outcome r = run_with(dir, build_model + "dialog 2303\nenabled 276\npress 2\ncommand 480\ncommand 108\nwait\n",
                             env, {(dir / "sleepmiss.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nenabled 276: 1\n"), std::string::npos) << r.out;
  // the records left out are those missing a variable of the model: the file says so
  EXPECT_NE(read_file(dir / "m.trv").find("\nlevel1deletion:REACTION,DAYS\n"), std::string::npos)
      << read_file(dir / "m.trv");
  const std::string report = read_file(dir / "trv2.txt");
  // These differ from the complete data's 251.40510 and 10.46729, so a run on the wrong data would
  // not pass.
  EXPECT_NEAR(value_after(report, "INTRCPT2, G00"), 251.59076, 1e-5) << report;
  EXPECT_NEAR(value_after(report, "INTRCPT2, G10"), 10.33450, 1e-5);
  // read back, the model's variables are no deletion marks of their own: saved again, the same bytes
  const Outcome again = run_with(dir, "open m.trv\nfile m2.trv\ncommand 104\n", env, {});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir / "m2.trv"), read_file(dir / "m.trv"));
}

TEST(CommandFile, PopupsAreGreyedByTheModelState) {
  const fs::path dir = sleep_dir("popups");
  // `popup -` shows the menu of the clicked variable without choosing from it, so the state stays
  // as it was. Before an outcome is chosen, command 464 is refused and only 110 is on, for DAYS
  // and REACTION alike.
  const Outcome r = run_script(dir,
                               "message ok\ncommand 464\npopup -\nclick DAYS\npopup 110\nclick REACTION\n"
                               "popup -\nclick INTRCPT1\npopup -\nclick DAYS\ncommand 464\npopup -\nclick INTRCPT2\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Line by line: the refusal, DAYS and REACTION without an outcome, then INTRCPT1, where only 114
  // is on, DAYS with 110 to 113 on, and INTRCPT2 in the list of command 464, where only 117 is on.
  EXPECT_EQ(r.out,
            "message: Level-1 outcome must be chosen first!\n"
            "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 ~111 ~112 ~113 ~114\n"
            "popup: ~110 ~111 ~112 ~113 114\npopup: 110 111 112 113 ~114\n"
            "popup: ~115 ~116 117\n");
}

TEST(CommandFile, ExploratoryCandidatesAreMarkedFromThePaneAndWrittenAfterTheSlash) {
  const fs::path dir = sleep_dir("exploratory");
  // Item 143 marks ONE as a candidate. The second popup only looks: 143 is now greyed and 144 is
  // on, which shows that the mark was taken.
  const Outcome r = run_script(dir,
                               build_model + "command 140\npopup 143\nclick ONE\npopup -\nclick ONE\ncommand 142\n"
                                             "file ex.trv\ncommand 104\n",
                               {(dir / "sleep.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\npopup: 143 ~144\npopup: ~143 144\n");
  // The candidate stands after the slash, apart from the terms of the equation, which end before
  // it.
  EXPECT_NE(read_file(dir / "ex.trv").find("\nlevel2:DAYS=INTRCPT2+random/ONE\n"), std::string::npos);
}

TEST(CommandFile, ReadBackAndSavedAgainGivesTheSameBytes) {
  const fs::path dir = sleep_dir("roundtrip");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // No MDM is given on the command line this time: the driver has to find it through the first
  // line of the command file. `menu 108: 1` shows that the model read back can be run.
  const Outcome r = run_script(dir, "open m.trv\ntitle\nmenu 108\nfile n.trv\ncommand 104\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\nmenu 108: 1\n");
  EXPECT_EQ(read_file(dir / "n.trv"), read_file(dir / "m.trv"));
}

// One way to spoil a good command file, and what the driver then prints. A null `with` stands for
// a line too long to write out in the table; the loop builds it.
struct BadFile {
  const char* name;
  const char* replace;  // line replaced in the good file ("" keeps it)
  const char* with;
  bool mi;              // two multiple-imputation lines after the header
  const char* output;   // driver output (messages)
};

TEST(CommandFile, MalformedFilesGiveLineNumberedMessagesAndNoModel) {
  const fs::path dir = sleep_dir("malformed");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  const std::string good = read_file(dir / "m.trv");
  const BadFile cases[] = {
      {"incomplete", "numit:100\n", "numit: 100\n", true,
       "message: Problem at line 3 in the command file\\nnumit: 100 is an incomplete line\nmenu 108: 0\n"},
      {"nointercept", "level1:REACTION=INTRCPT1+DAYS+RANDOM\n", "level1:REACTION=DAYS\n", false,
       "message: Problem at line 5 in the command file\\nModel incompletely specified: DAYS\nmenu 108: 0\n"},
      {"nocolon", "accel:5\n", "accel 5\n", false,
       "message: Problem at line 10 in the command file\\nNo colon in line\nmenu 108: 0\n"},
      {"wrongname", "level2:DAYS=INTRCPT2+random/\n", "level2:DAY=INTRCPT2+random/\n", false,
       "message: Problem at line 7 in the command file\\nDid not expect to find: DAY=INTRCPT2+random\n"
       "message: Problem at line 7 in the command file\\nModel incompletely specified: DAYS\nmenu 108: 0\n"},
      {"gammasgrown", "hypoth:n\n",
       "gamma1:1,0\nlevel1:REACTION=INTRCPT1+DAYS+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random/\n"
       "level2:DAYS=INTRCPT2+random/\ngamma1:1,0,0,0\n",
       false, "message: Problem at line 18 in the command file\\nDid not expect to find: gamma1:1,0,0,0\nmenu 108: 0\n"},
      {"longline", "title:no title\n", nullptr, false,
       "message: Problem at line 22 in the command file\\nLine too long\nmenu 108: 0\n"},
      {"longpath", "fulloutput:n\n", "output:/" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.txt\n", false,
       "message: Problem at line 24 in the command file\\nFile name too long\nmenu 108: 0\n"},
  };
  for (const BadFile& c : cases) {
    std::string text = good;
    const std::size_t at = text.find(c.replace);
    ASSERT_NE(at, std::string::npos) << c.name;
    // 2100 characters and the keyword make the line that is refused as too long.
    const std::string with = c.with ? c.with : "title:" + std::string(2100, 'x') + "\n";
    text.replace(at, std::string(c.replace).size(), with);
    if (c.mi) {
      const std::string mdm = (dir / "sleep.mdm").string();
      // Inserted just after the first line end, so both lines follow the header directly.
      text.insert(text.find('\n') + 1, "#MULTIPLE IMPUTATION MDM:" + mdm + "\n#MULTIPLE IMPUTATION MDM:" + mdm + "\n");
    }
    const std::string file = std::string(c.name) + ".trv";
    write_file(dir / file, text);
    // One `message ok` is queued for each message expected. The wrong name gives two: the unknown
    // DAY is reported first, then DAYS, which is left without its equation.
    const Outcome r = run_script(dir, "message ok\n" + std::string(c.with && std::string(c.name) == "wrongname" ? "message ok\n" : "") +
                                          "open " + file + "\nmenu 108\n");
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.output) << c.name;
  }
}

TEST(CommandFile, ZeroIterationsReadBackAsOneHundredAndCrLfLinesAreRead) {
  const fs::path dir = sleep_dir("numit");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  std::string text = read_file(dir / "m.trv");
  // 9 is the length of "numit:100". The count of 0 must come back as 100, so the file saved at the
  // end can equal the original.
  text.replace(text.find("numit:100"), 9, "numit:0");
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // Drops the two characters of the final line end, so the reader also meets a last line that
  // stops at the end of the file.
  crlf.resize(crlf.size() - 2);  // the last line without a line end
  write_file(dir / "zero.trv", crlf);
  const Outcome r = run_script(dir, "open zero.trv\nfile back.trv\ncommand 104\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Equal bytes show three things at once: 0 became 100, the carriage returns are gone, and the
  // last line has its line end again.
  EXPECT_EQ(read_file(dir / "back.trv"), read_file(dir / "m.trv"));
}

TEST(CommandFile, CrossClassifiedModelClickedInThePaneWritesItsRowColLine) {
  const fs::path dir = scratch("rowcol");
  fs::copy_file(fixtures / "headers" / "txk2.mdm", dir / "x.mdm");
  // x.mdm: Y at level 1, the row variable R1 and the column variable C1.
  const Outcome r = run_script(dir,
                               "popup 110\nclick Y\ncommand 464\npopup 115\nclick R1\ncommand 465\npopup 377\n"
                               "click C1\nfile x.trv\ncommand 104\n",
                               {(dir / "x.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 115 116 ~117\npopup: 376 377 ~378\n");
  // The row and the column variable share one `rowcol` line in place of the level-2 lines. R1,
  // chosen with 115, has no suffix; C1, chosen with 377, carries `,2`. The match runs on to
  // `fixtau` and `fixdelta`, so no other line may come between them.
  EXPECT_NE(read_file(dir / "x.trv").find("\nlevel1:Y=INTRCPT1+RANDOM\n"
                                          "rowcol:INTRCPT1=theta+R1(FIXED)+C1(FIXED),2+randomb+randomc\n"
                                          "fixtau:3\nfixdelta:3\n"),
            std::string::npos);
}

TEST(CommandFile, ThreeLevelModelWritesLevel3LinesAfterTheirLevel2LineAndReadsBack) {
  const fs::path dir = scratch("three");
  fs::copy_file(fixtures / "headers" / "trv3_5305.mdm", dir / "t.mdm");
  // t.mdm: Y at level 1, A and B at level 2, Z at level 3.
  const Outcome r = run_script(dir,
                               "popup 110\nclick Y\ncommand 464\npopup 116\nclick A\npopup 115\nclick B\n"
                               "command 465\npopup 376\nclick Z\npopup -\nclick Z\nfile t.trv\ncommand 104\n"
                               "open t.trv\nfile u.trv\ncommand 104\n",
                               {(dir / "t.mdm").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "popup: 110 ~111 ~112 ~113 ~114\npopup: 115 375 116 ~117\npopup: 115 375 116 ~117\n"
            "popup: 376 377 ~378\npopup: ~376 ~377 378\n");
  const std::string d = dir.string();
  // Each level-2 term gets a level-3 line, in the order of the level-2 line: INTRCPT2, A, B. Z
  // goes into the equation of B, the term added last. A was chosen with 116 and carries `,2`,
  // while B, chosen with 115, has no suffix.
  EXPECT_EQ(read_file(dir / "t.trv"),
            "#WTRV CMD FILE FOR " + d + "/t.mdm\nnonlin:n\nnumit:100\nstopval:0.0000010000\n"
            "level1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+A,2+B+random/\n"
            "level3:INTRCPT2=INTRCPT3+random/\nlevel3:A=INTRCPT3/\nlevel3:B=INTRCPT3+Z/\n"
            "fixtau2:3\nfixtau3:3\naccel:5\nlevel1weight:none\nlevel2weight:none\nlevel3weight:none\n"
            "varianceknown:none\nhypoth:n\nresfil1:n\nresfil2:n\nresfil3:n\nconstrain:N\n"
            "graphgammas:grapheq.geq\nlvr-beta:n\ntitle:no title\noutput:trv3.txt\n"
            "fulloutput:n\nfishertype:2\n");
  EXPECT_EQ(read_file(dir / "u.trv"), read_file(dir / "t.trv"));
}

TEST(CommandFile, UnwritableFileKeepsTheModelUnsavedAndAMissingMdmIsAskedFor) {
  const fs::path dir = sleep_dir("unwritable");
  // The folder `nowhere` does not exist, so the save fails with a message. The model still counts
  // as unsaved, so command 106 brings up prompt 2533, and button 2 stops it there. The title
  // printed afterwards shows that the window is still open and that no command file name was taken
  // over.
  const Outcome r = run_script(dir,
                               "popup 110\nclick REACTION\nfile nowhere/m.trv\nmessage ok\ncommand 104\n"
                               "dialog 2533\npress 2\ncommand 106\ntitle\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\nmessage: Unable to write nowhere/m.trv\n"
                   "title: WTRV: trv2 MDM File: sleep.mdm   \n");
  // The failed save must not create the missing folder either.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  write_file(dir / "gone.trv", "#WTRV CMD FILE FOR gone.mdm\nnonlin:n\n");
  // The first message reports the missing MDM, `file -` declines to choose another, and the same
  // message then comes a second time. Both need an answer in the queue, in this order.
  const Outcome gone = run_script(dir, "message ok\nfile -\nmessage ok\nopen gone.trv\nmenu 108\n");
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.out,
            "message: Problem at line 1 in the command file\\nCannot open gone.mdm\n"
            "message: Problem at line 1 in the command file\\nCannot open gone.mdm\nmenu 108: 0\n");
}

// Files in the writer's own order that come back unchanged through open and Save As
// ("@" stands for the scratch folder).
struct RoundTrip {
  const char* name;
  const char* text;
};

TEST(CommandFile, SettingsAndMultinomialEquationsComeBackUnchanged) {
  const fs::path dir = sleep_dir("settings");
  fs::copy_file(fixtures / "headers" / "txk2.mdm", dir / "txk2.mdm");
  // The texts must follow the writer's order and number formats exactly, since they are compared
  // byte for byte. The settings case sets many values away from their defaults; its model has two
  // coefficients, so each GAMMA row and `constrain` hold two values. The multinomial case has 3
  // categories and so two level-1 equations, each followed by level-2 lines that differ between
  // the two.
  const RoundTrip cases[] = {
      {"rowcol",
       "#WTRV CMD FILE FOR @/txk2.mdm\nnonlin:n\nnumit:100\nstopval:0.0000010000\nlevel1:Y=INTRCPT1+RANDOM\n"
       "rowcol:INTRCPT1=theta+R1(RANDOM)+C1(FIXED),2+randomc\nfixtau:3\nfixdelta:3\naccel:5\nhypoth:n\n"
       "resfil1:n\nresrow:n\nrescol:n\ngraphgammas:g.geq\ndeflection:cumulative\ntitle:no title\n"
       "output:out.txt\nfulloutput:n\n"},
      {"settings",
       "#WTRV CMD FILE FOR @/sleep.mdm\nnonlin:poisson\nmicroit:30\nmacroit:20,y\nstopmicro:0.0000100000\n"
       "stopmacro:0.0010000000\nlevel1:REACTION=INTRCPT1+DAYS,1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random/\n"
       "level2:DAYS=INTRCPT2/\nfixtau:3\nlev1ols:10\naccel:5\nGAMMA1:1.0000,0.0000\nGAMMA1:0.0000,1.0000\n"
       "GAMMA2:0.5000,-0.5000\ndeviance:1743.628272\ndf:4\nlevel1weight:DAYS\nlevel2weight:none\n"
       "varianceknown:none\nhypoth:n\nresfiltype:stata\nresfil1name:r1.dta\nresfil1:y/DAYS/\nresfil2name:r2.dta\n"
       "resfil2:y/\nhomvar:y\nconstrain:1,1\nheterol1var:n\nlaplace6:Y,30\nprintvariance-covariance:Y\n"
       "graphgammas:g.geq\nlvr:O\ntitle:settings kept\noutput:out.txt\nfulloutput:y\nmlf:n\n"},
      {"multinomial",
       "#WTRV CMD FILE FOR @/sleep.mdm\nnonlin:multinomial,3\nmicroit:14\nmacroit:100\nstopmicro:0.0000010000\n"
       "stopmacro:0.0001000000\nlevel1:REACTION=INTRCPT1+DAYS,2+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random/\n"
       "level2:DAYS=INTRCPT2/\nlevel1:REACTION=INTRCPT1+DAYS,2+RANDOM\nlevel2:INTRCPT1=INTRCPT2+ONE,2+random/\n"
       "level2:DAYS=INTRCPT2+random/\nfixtau:3\nlev1ols:10\naccel:5\nlevel1weight:none\nlevel2weight:none\n"
       "varianceknown:none\nhypoth:n\nresfil1:n\nresfil2:n\nhomvar:n\nconstrain:y\nheterol1var:n\n"
       "graphgammas:g.geq\nlvr:n\ntitle:no title\noutput:out.txt\nfulloutput:n\nmlf:n\n"},
  };
  for (const RoundTrip& c : cases) {
    std::string text = c.text;
    // The search starts again from the beginning after each replacement, so the loop ends only if
    // the scratch path itself holds no `@`.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, dir.string());
    write_file(dir / (std::string(c.name) + ".trv"), text);
    // back.trv is written anew for each case, and the status check keeps a failed run from being
    // judged by the file of the case before.
    const Outcome r = run_script(dir, "open " + std::string(c.name) + ".trv\nfile back.trv\ncommand 104\n");
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(read_file(dir / "back.trv"), text) << c.name;
  }
}

// Logs its arguments at the start and at the end with a pause between them. Two runs that
// overlapped would leave two `start` lines in a row.
const char* const stub_engine =
    "#!/bin/sh\n"
    "echo \"start $*\" >> engine.log\n"
    "sleep 0.3\n"
    "echo \"end $*\" >> engine.log\n";

TEST(CommandFile, MultipleImputationRunsOneAfterTheOtherWithTheirOptions) {
  const fs::path dir = sleep_dir("mi");
  fs::create_directories(dir / "engines");
  write_program(dir / "engines" / "TRV2S", stub_engine);
  for (const char* f : {"i1.mdm", "i2.mdm", "i3.mdm"}) fs::copy_file(dir / "sleep.mdm", dir / f);
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  std::string text = read_file(dir / "m.trv");
  text.insert(text.find('\n') + 1,
              "#MULTIPLE IMPUTATION MDM:i1.mdm\n#MULTIPLE IMPUTATION MDM:i2.mdm\n#MULTIPLE IMPUTATION MDM:i3.mdm\n");
  // Replaces the text from `output:` up to the line end before `fulloutput`, so `output:trv2.txt`
  // becomes `output:x.out`.
  text.replace(text.find("output:"), text.find("\nfulloutput") - text.find("output:"), "output:x.out");
  write_file(dir / "m.trv", text);
  write_program(dir / "editor", "#!/bin/sh\necho \"$*\" >> editor.log\n");
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string(),
                                        "WTRV_EDITOR=" + (dir / "editor").string()};
  // Each `wait` lets the programs started before it finish, so the logs are complete when the test
  // reads them.
  const Outcome r = run_with(dir, "open m.trv\ncommand 108\nwait\ncommand 139\nwait\ncommand 103\n", env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cmd = "m.trv";
  // Three data files give the numbers 0 to 2. The last run takes its options in another order and
  // has an additional `-e`. Each `end` comes before the next `start`, so the runs do not overlap.
  EXPECT_EQ(read_file(dir / "engine.log"),
            "start -w -mi0 i1.mdm " + cmd + "\nend -w -mi0 i1.mdm " + cmd + "\n" +
            "start -w -mi1 i2.mdm " + cmd + "\nend -w -mi1 i2.mdm " + cmd + "\n" +
            "start -mi2 -w -e i3.mdm " + cmd + "\nend -mi2 -w -e i3.mdm " + cmd + "\n");
  // View Output opens x.avg, not the x.out named in the command file, and gives the editor its
  // full path.
  EXPECT_EQ(read_file(dir / "editor.log"), (dir / "x.avg").string() + "\n");
  // The command file, after command 103, must still name the output that the user set.
  EXPECT_NE(read_file(dir / "m.trv").find("\noutput:x.out\n"), std::string::npos);
}

TEST(CommandFile, RunTheModelShownUsesTheTemporaryFileAndAMissingEngineIsReported) {
  const fs::path dir = sleep_dir("temp");
  fs::create_directories(dir / "engines");
  write_program(dir / "engines" / "TRV2S", stub_engine);
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string()};
  // Item 114 on DAYS changes the model, so command 108 meets prompt 2509. Answering it with 108
  // runs the model as shown, which goes to the engine through a temporary file.
  const Outcome r = run_with(dir,
                             "open m.trv\npopup 114\nclick DAYS\n"
                             "dialog 2509\npress 108\ncommand 108\nwait\ntitle\n",
                             env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = read_file(dir / "engine.log");
  // The engine gets the MDM first and the command file second; here that is wtrvtemp.trv and not
  // m.trv. The title checked next still names m.trv, so the temporary file does not take its place
  // in the window.
  EXPECT_NE(log.find("start " + (dir / "sleep.mdm").string() + " " + (dir / "wtrvtemp.trv").string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(r.out.find("title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n"), std::string::npos) << r.out;

  // With the engine gone from its folder, the unchanged model raises no prompt, and the single
  // queued answer is for the message that the engine is missing.
  fs::remove(dir / "engines" / "TRV2S");
  const Outcome none = run_with(dir, "open m.trv\nmessage ok\ncommand 108\n", env, {});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "message: TRV2S cannot be found.\n");
}

// A change made in a settings dialog is part of the model: Run asks (2509) and runs the
// model shown, with the changed setting; the file on disk keeps the saved one.
TEST(CommandFile, ASettingsChangeIsRunAndCountsAsUnsaved) {
  const fs::path dir = sleep_dir("settings_run");
  fs::create_directories(dir / "engines");
  write_program(dir / "engines" / "TRV2S", "#!/bin/sh\ncp \"$2\" ran.trv\n");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  const std::vector<std::string> env = {"WTRV_ENGINE_DIR=" + (dir / "engines").string()};
  const Outcome r = run_with(dir,
                             "open m.trv\ndialog 2303\ncheck 396 1\npress 135\ncommand 480\n"
                             "dialog 2509\npress 108\ncommand 108\nwait\n",
                             env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir / "ran.trv").find("\nmlf:y\n"), std::string::npos) << read_file(dir / "ran.trv");
  EXPECT_NE(read_file(dir / "m.trv").find("\nmlf:n\n"), std::string::npos);

  // Cancelled, the dialog changes nothing and Run asks nothing.
  const Outcome same = run_with(dir, "open m.trv\ndialog 2303\nescape\ncommand 480\ncommand 108\nwait\n", env, {});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(read_file(dir / "ran.trv").find("\nmlf:n\n"), std::string::npos);
}

// Closing the window with a changed model asks as File > Exit does; Cancel keeps it open.
TEST(CommandFile, ClosingWithAChangedModelAsks) {
  const fs::path dir = sleep_dir("close_unsaved");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // Closes twice. The first time button 2 refuses, and the `title` that follows can print only
  // because the window stayed open. The second time button 136 saves to the file name queued
  // before it, and the window then closes.
  const Outcome r = run_with(dir,
                             "open m.trv\ndialog 2303\ncheck 396 1\npress 135\ncommand 480\n"
                             "dialog 2533\npress 2\nquit\ntitle\n"
                             "dialog 2533\nfile m.trv\npress 136\nquit\n",
                             {}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly one title line: the one printed between the two attempts to close.
  EXPECT_EQ(r.out, "title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n");
  EXPECT_NE(read_file(dir / "m.trv").find("\nmlf:y\n"), std::string::npos);
}

// A file of another kind picked as the command file is refused by name, and the model on
// screen stays.
TEST(CommandFile, AFileOfAnotherKindIsRefusedAsCommandFile) {
  const fs::path dir = sleep_dir("not_command");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // The two refusals differ: here the first line is not a command line at all, while blank.trv
  // holds just an empty line and a comment.
  write_file(dir / "x.csv", "id,reaction,days\n1,249.56,0\n");
  write_file(dir / "blank.trv", "\n# only a comment\n");
  // Each command 102 takes the queued file name and then needs an answer for its message. The
  // title is asked for after both, so it shows that neither refusal closed the model of m.trv.
  const Outcome r = run_with(dir, "open m.trv\nfile x.csv\nmessage ok\ncommand 102\nfile blank.trv\nmessage ok\ncommand 102\ntitle\n", {}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("x.csv is not a WTRV command file: line 1 is not a KEYWORD:VALUE line\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blank.trv is not a WTRV command file: it holds no command line\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n"), std::string::npos) << r.out;
}

TEST(CommandFile, ManualEditReadsTheFileBack) {
  const fs::path dir = sleep_dir("edit");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // The editor changes the title on disk. The new title can reach n.trv only if command 152 waits
  // for the editor to end and then reads m.trv again, because n.trv is written from the model in
  // memory.
  write_program(dir / "editor", "#!/bin/sh\nsed -i 's/^title:.*/title:edited by hand/' \"$1\"\n");
  const std::vector<std::string> env = {"WTRV_EDITOR=" + (dir / "editor").string()};
  const Outcome r = run_with(dir, "open m.trv\ncommand 152\nmenu 108\nfile n.trv\ncommand 104\n", env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir / "n.trv").find("\ntitle:edited by hand\n"), std::string::npos);

  // The message names the program just as the setting gives it, with its full path.
  const std::string missing = (dir / "no-such-editor").string();
  const Outcome none = run_with(dir, "open m.trv\nmessage ok\ncommand 139\n", {"WTRV_EDITOR=" + missing}, {});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "message: " + missing +
                          " cannot be found.  This program needs to be in the same directory as WTRV or in your path!\n");
}

// The built-in text window saves the command file whole beside it: a save that cannot be written
// (a full disk) says so, keeps the window and leaves the earlier file; one that can replaces it.
TEST(CommandFile, TextWindowSaveLeavesTheEarlierFileWhenItCannotWrite) {
  const fs::path dir = sleep_dir("text_save");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  const std::string earlier = read_file(dir / "m.trv");
  // 8001 characters, well over the 4096 passed to the driver below, so the save must fail. Button
  // 1 saves; the window takes the later button 2 because the failed save did not close it.
  const std::string longer = "#" + std::string(8000, 'x');
  const Outcome full = run_script(
      dir, "open m.trv\nmessage ok\ndialog 152\nset 100 " + longer + "\npress 1\npress 2\ncommand 152\n", {}, 4096);
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, "message: Unable to write m.trv\n");
  EXPECT_EQ(read_file(dir / "m.trv"), earlier);
  // Much shorter than the earlier file and without a line end, so equality with it shows that
  // nothing of the old text remains after the new one.
  const std::string first = earlier.substr(0, earlier.find('\n'));
  const Outcome saved = run_script(dir, "open m.trv\ndialog 152\nset 100 " + first + "\npress 1\ncommand 152\n");
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(read_file(dir / "m.trv"), first);
  // nothing is left beside the file
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind("m.trv.", 0), std::string::npos) << e.path();
}

// Without a terminal, $EDITOR is not started: View Output shows the report in the built-in window.
TEST(CommandFile, ViewOutputWithoutATerminalUsesTheBuiltInWindow) {
  const fs::path dir = sleep_dir("viewer");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // The report is written by the test itself, under the name that m.trv gives as its output, so no
  // engine run is needed.
  write_file(dir / "trv2.txt", "the report\n");
  // `viewer` writes the text of the open window to shown.txt, which makes its contents comparable.
  // An editor started instead would leave no window to read.
  const Outcome r = run_with(dir, "open m.trv\ncommand 139\nviewer shown.txt\n", {"EDITOR=vi", "VISUAL=vi"}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  // Reports are in fixed columns: the window shows them in a fixed-pitch font.
  EXPECT_EQ(r.out, "viewer: " + (dir / "trv2.txt").string() + " (fixed pitch)\n");
  EXPECT_EQ(read_file(dir / "shown.txt"), "the report\n");
}

// On a terminal $EDITOR runs there with its own words, on the report, and WTRV waits for it.
TEST(CommandFile, ViewOutputOnATerminalRunsTheTerminalEditor) {
  const fs::path dir = sleep_dir("terminal");
  ASSERT_EQ(run_script(dir, build_model, {(dir / "sleep.mdm").string()}).status, 0);
  // Writes the log only if its standard input is a terminal, so a log file proves both that the
  // editor was started and that it was given the terminal.
  write_program(dir / "editor", "#!/bin/sh\n[ -t 0 ] && echo \"$*\" > editor.log\n");
  write_file(dir / "s.wts", "open m.trv\ncommand 139\n");
  // A pseudo-terminal stands in for the user's. O_NOCTTY keeps it from becoming the controlling
  // terminal of the test program itself.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
  const std::string terminal = ::ptsname(master);
  // The setting holds a program and an option, so the editor command has to be split into words.
  // The string is built before the fork and stays in place until exec, as putenv in the child
  // keeps only its address.
  const std::string editor = "EDITOR=" + (dir / "editor").string() + " -x";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // On Linux a session leader without a controlling terminal gets the first one it opens, so
    // this has to come after setsid.
    const int slave = ::open(terminal.c_str(), O_RDWR);
    // 126 stands for a failed setup and 127 for a driver that could not be started. _exit leaves
    // the child without running the test program's exit handlers.
    if (slave < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("WTRV_EDITOR");
    ::unsetenv("VISUAL");
    ::putenv(const_cast<char*>(editor.c_str()));
    ::execl(script_driver.c_str(), script_driver.c_str(), "-script", "s.wts", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The driver's output is read until it ends, so that it never waits on a full terminal.
  std::string shown;
  char buffer[4096];
  // On Linux, read fails with EIO once the last user of the other end has closed it, so a negative
  // result is the normal end here and not an error.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << shown;
  // The option from the setting comes first and the full path of the report last, as two arguments
  // of one call.
  EXPECT_EQ(read_file(dir / "editor.log"), "-x " + (dir / "trv2.txt").string() + "\n") << shown;
}

}  // namespace
}  // namespace wtrv_test
