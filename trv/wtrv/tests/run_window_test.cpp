// What a person sees of runs and dialogs through wtrv-script: the run pane
// with an engine's start, output, status and the files it wrote; closing the
// window during a run, stopping the engine or not; Escape and the title bar
// closing the settings dialogs as Cancel; a line plot of three groups in
// three colours with round ticks; the start-up arguments and the script
// files the programs refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "wtrv_process.h"

namespace wtrv_test {
namespace {

const std::string clicked_model =
    "popup 110\nclick REACTION\npopup 111\nclick DAYS\ncommand 393 2495\nfile m.trv\ncommand 104\n";

// `script` on sleep.mdm with `engine` (a path, or the text of a shell script) as TRV2S.
Outcome run_with_engine(const fs::path& dir, const std::string& script, bool realEngine,
                        const std::string& stub = "") {
  fs::create_directories(dir / "engines");
  if (realEngine) {
    fs::copy_file(trv2s, dir / "engines" / "TRV2S", fs::copy_options::overwrite_existing);
  } else {
    write_file(dir / "engines" / "TRV2S", stub);
    ::chmod((dir / "engines" / "TRV2S").c_str(), 0755);
  }
  const std::string env = "WTRV_ENGINE_DIR=" + (dir / "engines").string();
  ::putenv(const_cast<char*>(env.c_str()));
  Outcome r = run_script(dir, script, {"sleep.mdm"});
  ::unsetenv("WTRV_ENGINE_DIR");
  return r;
}

TEST(RunWindow, StartEndStatusAndFilesOfARunAreShown) {
  const fs::path dir = sleep_dir("run_shown");
  const Outcome r = run_with_engine(dir, clicked_model + "command 108\nwait\nstatus\nrunlog run.log\n", true);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string output = (dir / "trv2.txt").string();
  EXPECT_NE(r.out.find("status: TRV2S ended with status 0. The output is in " + output +
                       ": View Output (File menu) shows it.\n"),
            std::string::npos)
      << r.out;
  const std::string log = read_file(dir / "run.log");
  EXPECT_EQ(log.rfind("TRV2S started: TRV2S sleep.mdm m.trv\n", 0), 0u) << log;
  // The engine's console lines come between its start and its end.
  EXPECT_NE(log.find("\nTRV2S ended with status 0\nFiles written by TRV2S: "), std::string::npos) << log;
  const std::string written = log.substr(log.find("Files written by TRV2S: "));
  for (const char* f : {"trv2.txt", "grapheq.geq", "newcmd.trv"}) {
    EXPECT_NE(written.find(f), std::string::npos) << f << "\n" << log;
  }
  EXPECT_EQ(written.find("m.trv"), std::string::npos) << log;
  EXPECT_NE(log.find("\nThe output is in " + output + ": View Output (File menu) shows it.\n"), std::string::npos);
  EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 6) << log;
}

// A run that fails says so with its status and messages; the files it wrote are those of its
// command file (the report), not a file that changed meanwhile in its folder (notes.txt).
TEST(RunWindow, AFailedRunSaysSoWithItsStatusAndMessages) {
  const fs::path dir = sleep_dir("run_failed");
  const Outcome r = run_with_engine(
      dir, clicked_model + "command 108\nwait\nstatus\nrunlog run.log\n", false,
      "#!/bin/sh\necho 'iteration 1'\necho 'Unable to read the command file' >&2\necho partial > trv2.txt\n"
      "echo another program > notes.txt\nexit 3\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("status: TRV2S failed with status 3: its messages are above\n"), std::string::npos) << r.out;
  // (The driver's own standard output and error files are in the folder too.)
  const std::string log = read_file(dir / "run.log");
  EXPECT_EQ(log.rfind("TRV2S started: TRV2S sleep.mdm m.trv\niteration 1\nUnable to read the command file\n"
                      "TRV2S failed with status 3: its messages are above\nFiles written by TRV2S: trv2.txt\n",
                      0),
            0u)
      << log;
  EXPECT_EQ(log.find("The output is in"), std::string::npos) << log;
  EXPECT_EQ(log.find("iteration limit"), std::string::npos) << log;

  // A run stopped by its iteration limit is told what to change.
  const fs::path limit = sleep_dir("run_limit");
  const Outcome l = run_with_engine(
      limit, clicked_model + "command 108\nwait\nrunlog run.log\n", false,
      "#!/bin/sh\nprintf '\\nWARNING: the macro iterations were stopped prior to convergence.\\n'\nexit 1\n");
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_NE(read_file(limit / "run.log")
                .find("TRV2S failed with status 1: its messages are above\nThe estimates did not converge within the "
                      "iteration limit: raise the number of iterations in Other Settings > Iteration Settings and "
                      "run again.\n"),
            std::string::npos)
      << read_file(limit / "run.log");
}

// The processes whose command line holds `token` (zombies have none).
int processesWith(const std::string& token) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(it->path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(token) != std::string::npos) ++n;
  }
  return n;
}

const std::string still_running =
    "message: TRV2S is still running. Stop it and close WTRV?\\n(No keeps WTRV open and the run going.)\n";

// Closing WTRV by its frame or by File > Exit while an engine runs asks whether to stop it; Yes stops
// the engine (one that ignores the termination request is killed after a short grace) and WTRV ends
// at once, leaving no engine behind.
TEST(RunWindow, ClosingDuringARunAnsweredYesStopsTheEngineAndEnds) {
  // the engine's sleep (a day: WTRV waiting for it would never end), told from others
  const std::string token = "86400." + std::to_string(::getpid());
  const std::string stub = "#!/bin/sh\ntrap '' TERM\necho computing\nexec sleep " + token + "\n";
  for (const char* close : {"quit\n", "command 107\n"}) {
    SCOPED_TRACE(close);
    const fs::path dir = sleep_dir("stop_yes");
    const Outcome r = run_with_engine(
        dir, clicked_model + "command 108\nmessage yes\n" + close + "runlog run.log\nstatus\n", false, stub);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(processesWith(token), 0);
    EXPECT_EQ(processesWith((dir / "engines" / "TRV2S").string()), 0);
    EXPECT_NE(r.out.find(still_running + "status: TRV2S stopped: WTRV was closed during the run\n"), std::string::npos)
        << r.out;
    const std::string log = read_file(dir / "run.log");
    EXPECT_EQ(log.rfind("TRV2S started: TRV2S sleep.mdm m.trv\n", 0), 0u) << log;
    EXPECT_NE(log.find("\nTRV2S stopped: WTRV was closed during the run\nFiles written by TRV2S: "), std::string::npos)
        << log;
  }
}

// Answered No, the window stays open and the run goes on to its normal end (the engine ends once
// the question has been answered).
TEST(RunWindow, ClosingDuringARunAnsweredNoKeepsWtrvAndTheRun) {
  const fs::path dir = sleep_dir("stop_no");
  const std::string answered = "until grep -q 'still running' '" + (dir / "stdout.txt").string() + "'; do sleep 0.05; done\n";
  const Outcome r = run_with_engine(dir, clicked_model + "command 108\nmessage no\nquit\ntitle\nwait\nstatus\nrunlog run.log\n",
                                    false, "#!/bin/sh\n" + answered + "echo done\nexit 0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(still_running + "title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n"
                                       "status: TRV2S ended with status 0. The output is in "),
            std::string::npos)
      << r.out;
  const std::string log = read_file(dir / "run.log");
  EXPECT_EQ(log.rfind("TRV2S started: TRV2S sleep.mdm m.trv\ndone\nTRV2S ended with status 0\n", 0), 0u) << log;
  EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
}

// Each settings dialog of a TRV2 model, changed and then closed by Escape or
// by its title bar, leaves the model (its command file) and the preferences
// as they were.
TEST(RunWindow, EscapeAndTheTitleBarCloseEverySettingsDialogAsCancel) {
  const fs::path dir = sleep_dir("escape");
  struct Case {
    int command, idd;
    const char* change;
  } cases[] = {
      {479, 2297, "set 192 7\ncheck 151 1\n"},      // Iteration Control
      {480, 2303, "check 396 1\n"},                 // Estimation Settings
      {481, 2315, "set 129 1234.5\nset 130 3\n"},   // Hypothesis Testing
      {482, 2309, "set 123 4\ncheck 119 1\n"},      // Output Settings
      {145, 2527, "check 476 1\ncheck 154 0\n"},    // Preferences
      {156, 2516, "check 398 1\n"},                 // Basic Settings
      {428, 2529, "set 303 other.mdm\n"},           // Multiple imputation files
  };
  std::string script = clicked_model;
  for (const Case& c : cases) {
    for (const char* close : {"escape\n", "close\n"}) {
      script += "dialog " + std::to_string(c.idd) + "\n" + c.change + close + "command " +
                std::to_string(c.command) + "\n";
    }
  }
  script += "title\nfile after.trv\ncommand 104\n";
  const Outcome r = run_script(dir, script, {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Saving as after.trv changes nothing but the name: the title shows the model still saved.
  EXPECT_EQ(r.out, "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n"
                   "title: WTRV: trv2 MDM File: sleep.mdm   Command File: m.trv\n");
  EXPECT_EQ(read_file(dir / "after.trv"), read_file(dir / "m.trv"));
  EXPECT_FALSE(fs::exists(dir / "config" / "WTRV.ini"));
}

// The level-1 file of the first three subjects of the sleep study, made into three.mdm.
fs::path threeGroups(const std::string& name) {
  const fs::path dir = scratch(name);
  std::ifstream l1(sleep_fixture / "l1.dat"), l2(sleep_fixture / "l2.dat");
  std::string line, rows, units;
  for (int i = 0; i < 30 && std::getline(l1, line); ++i) rows += line + "\n";
  for (int i = 0; i < 3 && std::getline(l2, line); ++i) units += line + "\n";
  write_file(dir / "l1.dat", rows);
  write_file(dir / "l2.dat", units);
  std::string mdmt = read_file(sleep_fixture / "sleep.mdmt");
  mdmt.replace(mdmt.find("mdmname:sleep.mdm"), 17, "mdmname:three.mdm");
  write_file(dir / "three.mdmt", mdmt);
  EXPECT_EQ(run_program(dir, trv2s, {"-r", "three.mdmt"}).status, 0);
  return dir;
}

TEST(RunWindow, LinePlotOfThreeGroupsHasThreeColouredLinesAndRoundTicks) {
  const fs::path dir = threeGroups("three_groups");
  // The line kind is offered with line plots only.
  const Outcome r = run_script(dir,
                               "dialog 2288\nselect 167 DAYS\nselect 172 REACTION\nselect 170 All groups (n = 3)\n"
                               "enabled 112\ncheck 227 1\nenabled 112\ncheck 112 1\npress 135\ncommand 278\n"
                               "drawing 0 lines.txt\n",
                               {"three.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "enabled 112: 0\nenabled 112: 1\n");
  // Subjects 308, 309, 310: DAYS 0 to 9, REACTION 194.3322 to 466.3535 (l1.dat); 5 % more on each side:
  // x -0.45 to 9.45 in steps of 2.5, y 180.73 to 479.95 in steps of 50.
  EXPECT_EQ(read_file(dir / "lines.txt"),
            "chart 0\nlegend shown 3 of 3\naxis x DAYS: 0.00 2.50 5.00 7.50\naxis y REACTION: 200.0 250.0 300.0 350.0 400.0 450.0\n"
            "series line #0000ff 10\nseries line #ff0000 10\nseries line #008000 10\n"
            "legend #0000ff Lev-id 308\nlegend #ff0000 Lev-id 309\nlegend #008000 Lev-id 310\n");
}

// A scatter of ten groups names every group in a legend that lies whole inside the window.
TEST(RunWindow, ScatterOfTenGroupsShowsTenLegendEntries) {
  const fs::path dir = sleep_dir("ten_groups");
  const Outcome r = run_script(dir,
                               "dialog 2288\nselect 167 DAYS\nselect 172 REACTION\nselect 170 First ten groups\n"
                               "press 135\ncommand 278\ndrawing 0 scatter.txt\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string drawing = read_file(dir / "scatter.txt");
  EXPECT_EQ(drawing.rfind("chart 0\nlegend shown 10 of 10\n", 0), 0u) << drawing;
  EXPECT_EQ(std::count(drawing.begin(), drawing.end(), 'L'), 10) << drawing;  // "Lev-id" once a group
}

TEST(RunWindow, StartupArgumentsAndScriptFilesAreChecked) {
  const fs::path dir = scratch("arguments");
  const std::string wtrv = std::string(SUITE_BINARY_DIR) + "/trv/wtrv/WTRV";
  fs::create_directories(dir / "folder");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  write_file(dir / "empty.wts", "");
  write_file(dir / "long.wts", "title\n" + std::string(70000, 'x') + "\n");
  struct Case {
    const std::string* program;
    std::vector<std::string> args;
    const char* script;  // on standard input
    int status;
    std::string out, err;
  } cases[] = {
      {&wtrv, {"-h"}, "", 0, "usage: WTRV [FILE]   (FILE: an MDM file or a WTRV command file)\n", ""},
      {&wtrv, {"--help"}, "", 0, "usage: WTRV [FILE]   (FILE: an MDM file or a WTRV command file)\n", ""},
      {&wtrv, {"--hepl"}, "", 1, "",
       "WTRV: unknown option --hepl\nusage: WTRV [FILE]   (FILE: an MDM file or a WTRV command file)\n"},
      {&wtrv, {"nosuch.mdm"}, "", 1, "", "WTRV: cannot open nosuch.mdm: no such file\n"},
      // Qt's own switches are left to Qt.
      {&wtrv, {"-platform", "offscreen", "nosuch.mdm"}, "", 1, "", "WTRV: cannot open nosuch.mdm: no such file\n"},
      {&wtrv, {"folder"}, "", 1, "", "WTRV: cannot open folder: it is a folder\n"},
      {&wtrv, {"fifo"}, "", 1, "", "WTRV: cannot open fifo: it is not a regular file\n"},
      {&script_driver, {"-h"}, "", 0, "usage: wtrv-script [-script FILE] [FILE]\n", ""},
      {&script_driver, {"--help"}, "", 0, "usage: wtrv-script [-script FILE] [FILE]\n", ""},
      {&script_driver, {"-scirpt", "x.wts"}, "", 1, "",
       "wtrv-script: unknown option -scirpt\nusage: wtrv-script [-script FILE] [FILE]\n"},
      {&script_driver, {}, "", 1, "",
       "wtrv-script: no script on standard input\nusage: wtrv-script [-script FILE] [FILE]\n"},
      {&script_driver, {"-script", "folder"}, "", 1, "",
       "wtrv-script: folder is a folder, not a script file\n"},
      {&script_driver, {"-script", "fifo"}, "", 1, "",
       "wtrv-script: fifo is not a script file (a regular file of at most 16 MB)\n"},
      {&script_driver, {"-script", "/dev/zero"}, "", 1, "",
       "wtrv-script: /dev/zero is not a script file (a regular file of at most 16 MB)\n"},
      {&script_driver, {"-script", "nosuch.wts"}, "", 1, "", "wtrv-script: cannot open nosuch.wts\n"},
      {&script_driver, {"-script", "long.wts"}, "", 1, "", "wtrv-script: script line 2 is longer than 65536 bytes\n"},
      {&script_driver, {"-script", "empty.wts", "fifo"}, "", 1, "",
       "wtrv-script: cannot open fifo: it is not a regular file\n"},
      {&script_driver, {"folder"}, "title\n", 1, "", "wtrv-script: cannot open folder: it is a folder\n"},
      // An empty script file runs nothing and ends normally (Qt may note things on standard error).
      {&script_driver, {"-script", "empty.wts"}, "", 0, "", "*"},
      {&script_driver, {"-platform", "offscreen", "-script", "empty.wts"}, "", 0, "", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + " " + (c.args.empty() ? "" : c.args[0]));
    const Outcome r = run_program(dir, *c.program, c.args, c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The hostile cases of the script driver: a script that is a device, a pipe without a writer or a
// folder, and an MDM file that is a pipe, are refused at once with status 1.
TEST(Hostile, ScriptsAndFilesThatAreNotRegularFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"wtrv-script-1", {"-script", "z.wts", "sleep.mdm"},
       "wtrv-script: z.wts is not a script file (a regular file of at most 16 MB)\n"},
      {"wtrv-script-1 pipe", {"-script", "p.wts", "sleep.mdm"},
       "wtrv-script: p.wts is not a script file (a regular file of at most 16 MB)\n"},
      {"wtrv-script-1 pipe as the MDM file", {"-script", "ok.wts", "p.mdm"},
       "wtrv-script: cannot open p.mdm: it is not a regular file\n"},
      {"wtrv-script-2", {"-script", "d.wts", "sleep.mdm"},
       "wtrv-script: d.wts is a folder, not a script file\n"},
  };
  const fs::path dir = sleep_dir("hostile_scripts");
  fs::create_symlink("/dev/zero", dir / "z.wts");
  fs::create_directories(dir / "d.wts");
  ::mkfifo((dir / "p.wts").c_str(), 0600);
  ::mkfifo((dir / "p.mdm").c_str(), 0600);
  write_file(dir / "ok.wts", "title\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_program(dir, script_driver, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// An MDM file cut short is refused when it is opened, saying how much of it is there; its
// header's counts are not shown as those of a whole file.
TEST(Hostile, MdmFileCutShortIsRefusedWhenOpened) {
  const fs::path dir = sleep_dir("hostile_cut");
  const auto whole = static_cast<std::uintmax_t>(fs::file_size(dir / "sleep.mdm"));
  fs::resize_file(dir / "sleep.mdm", 2000);
  write_file(dir / "stats.wts", "title\ndialog 2508\nprint 166\nprint 171\npress 1\ncommand 109\n");
  const Outcome r = run_program(dir, script_driver, {"-script", "stats.wts", "sleep.mdm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sleep.mdm is cut short: it holds 2000 of its " + std::to_string(whole) + " bytes."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("level-1 records"), std::string::npos) << r.out;
}

// A model file or MDM file that cannot be read is named in a message box, and the window goes on.
TEST(RunWindow, UnreadableFilesAreNamedAndWtrvGoesOn) {
  const fs::path dir = sleep_dir("unreadable");
  ::mkfifo((dir / "fifo.mdm").c_str(), 0600);
  fs::create_directories(dir / "folder.trv");
  write_file(dir / "plain.txt", "neither\n");
  const Outcome r = run_script(dir,
                               "message ok\nfile fifo.mdm\ncommand 106\n"
                               "message ok\nfile folder.trv\ncommand 102\n"
                               "message ok\nopen plain.txt\n"
                               "message ok\nopen fifo.mdm\n"
                               "message ok\nfile folder.trv\ncommand 179\n"
                               "file sleep.mdm\ncommand 106\ntitle\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "message: Cannot open fifo.mdm: it is not a regular file\n"
                   "message: Cannot open folder.trv: it is a folder\n"
                   "message: plain.txt is neither an MDM file nor a WTRV command file\n"
                   "message: Cannot open fifo.mdm: it is not a regular file\n"
                   "message: Cannot open folder.trv: it is a folder\n"
                   "title: WTRV: trv2 MDM File: sleep.mdm   \n");
}

}  // namespace
}  // namespace wtrv_test
