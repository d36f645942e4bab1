// korwin32-script as a program: settings file, engine runs, messages and failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

struct Result {
  int status;
  QString out, err;
};

class ScriptCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    QDir(tmp.path()).mkpath("cfg");
    QDir(tmp.path()).mkpath("engines");
    for (const char* name : {"korvel87", "galvir27", "nivostat7", "DesignFit"})
      ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/gui/korapp/tests/testdata/stub_engine.sh", path("engines/") + name));
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void write(const QString& name, const QByteArray& text) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray read(const QString& name) {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  Result run(const QByteArray& script, const QStringList& env = {}) {
    write("s.txt", script);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", path("cfg"));
    e.insert("KORWIN32_ENGINE_DIR", path("engines"));
    e.insert("STUB_LOG", path("log"));
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("LC_ALL", "C");
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(tmp.path());
    p.start(KORWIN32_SCRIPT, {"-script", path("s.txt")});
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromLatin1(p.readAllStandardOutput()),
            QString::fromLatin1(p.readAllStandardError())};
  }
  QTemporaryDir tmp;
};

TEST_F(ScriptCli, StartAndQuitWriteTheSettings) {
  Result r = run("quit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  QByteArray ini = read("cfg/KorWin32.ini");
  for (const char* line : {"brush=12632256;16777088;65280;65535;12632256;12632256;12632256;12632256\n",
                           "toolbar=1,1,1,1,1,0,1,0\n", "memory=1024\n", "format=8,2,2\n"})
    EXPECT_TRUE(ini.contains(line)) << line;

  // short, damaged and long values
  write("cfg/KorWin32.ini",
        "[Data]\nformat=10,4\n[Project]\nmemory=lots\n[Path Diagram]\nfont=-12,0,0,0,0,0,Sans, Bold\n");
  r = run("quit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  ini = read("cfg/KorWin32.ini");
  EXPECT_TRUE(ini.contains("format=10,4,2\n"));
  EXPECT_TRUE(ini.contains("memory=1024\n"));
  EXPECT_TRUE(ini.contains("font=-12,0,0,0,0,0,Sans, Bold;-10,0,0,0,0,0,Courier New;"));
}

// The main window's place is kept from run to run.
TEST_F(ScriptCli, TheMainWindowKeepsItsPlace) {
  write("cfg/KorWin32.ini", "[Main Window]\nPosition=50 40 700 500 0\n");
  Result r = run("quit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(read("cfg/KorWin32.ini").contains("[Main Window]\nPosition=50 40 700 500 0\n"))
      << read("cfg/KorWin32.ini").toStdString();
}

// A settings file that never ends (a device) is not read: the defaults serve and the run ends.
TEST_F(ScriptCli, SettingsFileWithoutEnd) {
  QDir(tmp.path()).mkpath("cfg");
  ASSERT_TRUE(QFile::link("/dev/zero", path("cfg/KorWin32.ini")));
  const Result r = run("quit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

TEST_F(ScriptCli, TheRecentFileListLastsFromRunToRun) {
  write("m.ks8", "TI\n");
  Result r = run("open m.ks8\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  QByteArray full = QDir(tmp.path()).absoluteFilePath("m.ks8").toUtf8();
  EXPECT_TRUE(read("cfg/KorWin32.ini").contains("[Recent File List]\nFile1=" + full + "\n"));
  r = run("command 57616\ncommand 57617\n");  // the first entry opens, there is no second
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 2: command 57617 is not handled\n")) << r.err.toStdString();
}

TEST_F(ScriptCli, RunsThroughTheLauncher) {
  write("m.ks8", "TI model\n");
  write("m.MSF", "model system");
  write("m.DSF", "data system");
  Result r = run("run m.ks8 m.OUT 0 nosys noiter\n", {"STUB_READY=1 0", "STUB_READY_NAME=KORREADY.FIL"});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "run: 2 (ended normally, with a path diagram)\n");
  EXPECT_EQ(read("log"), "engine=korvel87\narg=m.ks8\narg=m.OUT\narg=-WIN\narg=-NOSYS\narg=-NOITER\ncwd=" +
                             QDir(tmp.path()).canonicalPath().toLatin1() + "\n");
  EXPECT_EQ(read("m.^MF"), "model system");
  EXPECT_EQ(read("m.^DF"), "data system");

  QFile::remove(path("m.^MF"));
  QFile::remove(path("m.^DF"));
  r = run("run m.ks8 m.OUT 0\n", {"STUB_READY=0 3", "STUB_READY_NAME=korready.fil"});
  // a run that did not end normally ends the script with a failure
  EXPECT_EQ(r.out, "run: 3 (stopped: the engine reported an error (see its output))\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 1: the run of m.ks8 did not end normally\n")) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(path("m.^MF")));

  write("korready.fil", "1 0\n");  // an old result; the engine leaves none
  r = run("run m.ks8 m.OUT 0\n");
  EXPECT_EQ(r.out, "run: 0 (failed: the engine left no result)\n");
  EXPECT_EQ(r.status, 1);

  // OPTIONS on line 1 and GZLMOPTIONS on line 3: code 1, nivostat7
  QFile::remove(path("log"));
  write("o.gv2", "OPTIONS\ntitle\nGZLMOPTIONS\n");
  r = run("run o.gv2 o.OUT 1\n", {"STUB_READY=0", "STUB_READY_NAME=GALREADY.FIL"});
  EXPECT_EQ(r.out, "run: 1 (ended normally)\n");
  EXPECT_TRUE(read("log").startsWith("engine=nivostat7\narg=o.gv2\narg=o.OUT\narg=-WIN\n"));

  // "catfirm:": no output path; the engine works in the command file's folder and its exit
  // status tells the outcome, since nivostat7 leaves no ready file
  QFile::remove(path("log"));
  write("c.gv2", "t\ncatfirm: a b\n");
  r = run("run c.gv2 c.OUT 1\n");
  EXPECT_EQ(r.out, "run: 1 (ended normally)\n");
  const QByteArray here = QDir(tmp.path()).canonicalPath().toLatin1();
  EXPECT_EQ(read("log"), "engine=nivostat7\narg=" + here + "/c.gv2\narg=-CATF\ncwd=" + here + "\n");
  r = run("run c.gv2 c.OUT 1\n", {"STUB_EXIT=1"});
  EXPECT_EQ(r.out, "run: 0 (failed: the engine left no result)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ScriptCli, MessagesOfFailedRuns) {
  Result r = run("message ok\nmessage ok\nrun none.gv2 none.OUT 1\n");
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_EQ(r.out, "message: Error in attempting to read file\nmessage: Unable to run input file\n"
                   "run: 0 (failed: the engine left no result)\n");

  QFile::remove(path("engines/korvel87"));
  write("m.ks8", "TI\n");
  r = run("message ok\nrun m.ks8 m.OUT 0\n");
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_EQ(r.out, "message: Run - Unable to run m.ks8\\n\\nNo such file or directory     \"korvel87\"\n"
                   "run: 0 (failed: the engine left no result)\n");
}

TEST_F(ScriptCli, FailingLinesStopWithTheirNumber) {
  struct Case {
    QByteArray script;
    QString err;
  };
  const Case cases[] = {
      {"# comment\n\nbogus 1\nquit\n", "script line 3: unknown statement bogus\n"},
      {"run m.ks8\n", "script line 1: run INPUT OUTPUT KIND [nosys] [empty] [noiter] expected\n"},
      {"message ok\nquit\n", "script line 1: unused answer: message ok\n"},
      {"run none.gv2 none.OUT 1\n", "script line 1: message box without an answer: Error in attempting to read file\n"},
      {"command 57601\n", "script line 1: file chooser without an answer: Open\n"},
      {"file missing.OUT\ncommand 57601\n", "script line 2: message box without an answer: Failed to open document.\n"},
      {"set 5 x\n", "script line 1: set outside a dialog block\n"},
      {"dialog 100\npress 1\nquit\n", "script line 1: unused answer: dialog 100\n"},
      {"quit\nquit\n", "script line 2: statement after quit\n"},
      {"open nowhere.OUT\n", "script line 1: cannot open nowhere.OUT\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.script);
    EXPECT_EQ(r.status, 1) << c.script.toStdString();
    EXPECT_TRUE(r.err.endsWith(c.err)) << c.script.toStdString() << r.err.toStdString();
  }
}

}  // namespace

namespace {

// Run from the text editor with the stub engine: a path-diagram line drops -NOSYS, the
// report opens (even without a ready file) and converts, result 2 opens the diagram.
TEST_F(ScriptCli, RunFromTheEditorWithAStubEngine) {
  const QByteArray report = " KORVEL report\n\n Goodness of Fit Statistics\n";
  struct Case {
    const char* file;
    QByteArray text;
    QString ready;
    bool noSys;
  } cases[] = {
      {"p.wpl", "TI\n  path diagram\nEN\n", "STUB_READY=0 0", false},
      {"n.wpl", "TI\nno diagram\n OU PD\n", "STUB_READY=0 0", true},
      {"r.wpl", "TI\n", "STUB_NONE=1", true},                 // no ready file: the report still opens
  };
  for (const Case& c : cases) {
    const QString stem = QString(c.file).section('.', 0, 0);
    write(c.file, c.text);
    write(stem + ".OUT", report);
    QFile::remove(path("log"));
    // the report opens as the active document: Convert works on it, Run does not
    Result r = run("open " + QByteArray(c.file) + "\ncommand 9043\ncommand 505\ncommand 9043\n",
                   {c.ready, "STUB_READY_NAME=KORREADY.FIL"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_TRUE(r.err.endsWith("script line 4: command 9043 is greyed\n")) << c.file << r.err.toStdString();
    const QByteArray log = read("log");
    EXPECT_TRUE(log.startsWith("engine=korvel87\narg=" + QByteArray(c.file) + "\narg=" + stem.toLatin1() +
                               ".OUT\narg=-WIN\n"))
        << log.toStdString();
    EXPECT_EQ(log.contains("arg=-NOSYS\n"), c.noSys) << c.file;
    EXPECT_TRUE(read(stem + ".RTF").startsWith("{\\rtf1")) << c.file;
  }

  // result 2 after a path-diagram run: the .PJF goes; the earlier .PTH stays until a diagram
  // is laid out
  write("g.wpl", "TI\nPD\n");
  write("g.OUT", report);
  write("g.PJF", "old project");
  write("g.PTH", "old diagram");
  // the stub leaves no system files: the diagram says so, opens empty and leaves its file
  Result r = run("open g.wpl\nmessage ok\ncommand 9043\nmessage no\nquit\n",
                 {"STUB_READY=1 0\n2\nBoys\nGirls\n0", "STUB_READY_NAME=KORREADY.FIL"});
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("message: System files are missing, cannot load path diagram!")) << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(path("g.PJF")));
  EXPECT_EQ(read("g.PTH"), "old diagram");

  // a new document asks for a name first; cancelling runs nothing
  QFile::remove(path("log"));
  r = run("dialog 30721\nselect 100 Syntax Only\npress 1\ncommand 57600\nfile -\ncommand 9043\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(path("log")));
}

// The DesignFit wizard's file runs by its own command (the menu's and the tool bar's):
// DesignFit in the file's folder, then its report opens; KORVEL and GALVIR are not offered
// on it, and a file without a GzlmOptions line is not run as one.
TEST_F(ScriptCli, RunDesignFitOnTheWizardsFile) {
  write("d.SYN", "GzlmOptions Converge=0.0001;\nTitle=;\nSY='d.gvd';\nDepVar=y;\n");
  write("d.OUT", " DesignFit report\n");
  for (const char* other : {"9043", "9042"}) {
    Result r = run("open d.SYN\ncommand " + QByteArray(other) + "\n");
    EXPECT_EQ(r.status, 1) << other;
    EXPECT_TRUE(r.err.endsWith("script line 2: command " + QString(other) + " is greyed\n")) << r.err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(path("log")));
  // the report is the active document afterwards: DesignFit is not offered on it
  Result r = run("open d.SYN\ncommand 9080\ncommand 9080\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 3: command 9080 is greyed\n")) << r.err.toStdString();
  const QByteArray here = QDir(tmp.path()).canonicalPath().toLatin1();
  EXPECT_EQ(read("log"), "engine=DesignFit\narg=" + here + "/d.SYN\ncwd=" + here + "\n");

  QFile::remove(path("log"));
  write("g.gv2", "!GALVIR SYNTAX\nSY='d.gvd'\n");
  r = run("open g.gv2\nmessage ok\ncommand 9080\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("message: g.gv2 is not a DesignFit command file: it has no GzlmOptions line.")) << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(path("log")));
}

// The built korvel87 on the example: the report opens, the model file is backed up, the
// report converts to RTF, which opens; Convert on the command file is disabled.
TEST_F(ScriptCli, RunAndConvertTheExampleWithKorvel87) {
  for (const char* name : {"hs1939.ks8", "hs1939.dat"})
    ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/examples/" + QString(name), path(name)));
  const QString engines = QFileInfo(KORVEL87).absolutePath();
  Result r = run("open hs1939.ks8\ncommand 9043\ncommand 505\ncommand 9043\n", {"KORWIN32_ENGINE_DIR=" + engines});
  EXPECT_EQ(r.status, 1);
  // the RTF document is the active one: Run is disabled on it
  EXPECT_TRUE(r.err.endsWith("script line 4: command 9043 is greyed\n")) << r.err.toStdString();
  EXPECT_TRUE(read("hs1939.OUT").contains("Goodness of Fit Statistics"));
  ASSERT_TRUE(QFile::exists(path("hs1939.MSF")));
  EXPECT_EQ(read("hs1939.^MF"), read("hs1939.MSF"));
  EXPECT_TRUE(read("hs1939.RTF").startsWith("{\\rtf1"));

  r = run("open hs1939.ks8\ncommand 505\n", {"KORWIN32_ENGINE_DIR=" + engines});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 2: command 505 is greyed\n")) << r.err.toStdString();
}

}  // namespace

namespace {

// KorWin32's command line: help, a misspelt switch, a missing file and a folder are answered
// on the terminal before any window opens.
TEST(KorWin32Cli, BadCommandLinesAreAnsweredWithoutAWindow) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  struct Case {
    QStringList args;
    int status;
    const char* out;
    const char* err;
  };
  const QString missing = tmp.path() + "/missing.KPJ";
  for (const Case& c : {Case{{"-h"}, 0, "usage: KorWin32 [-nosplash] [DOCUMENT]\n", ""},
                        Case{{"--help"}, 0, "usage: KorWin32 [-nosplash] [DOCUMENT]\n", ""},
                        Case{{"-nosplsh"}, 2, "", "KorWin32: unknown switch -nosplsh\nusage: KorWin32 [-nosplash] [DOCUMENT]\n"},
                        Case{{"-nosplash", "-x"}, 2, "", "KorWin32: unknown switch -x\nusage: KorWin32 [-nosplash] [DOCUMENT]\n"},
                        Case{{missing}, 1, "", nullptr},
                        Case{{"-nosplash", tmp.path()}, 1, "", nullptr}}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", tmp.path());
    e.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(e);
    p.start(KORWIN32, c.args);
    // a program that opened a window would never end: the test's own time limit stops it
    ASSERT_TRUE(p.waitForFinished(-1)) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), c.status) << c.args.join(' ').toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()), c.out);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (c.err) {
      EXPECT_EQ(err, c.err);
    }
  }
  // the problem is named
  QProcess p;
  p.start(KORWIN32, {missing});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()), "KorWin32: " + missing + ": no such file\n");
  p.start(KORWIN32, {tmp.path()});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()), "KorWin32: " + tmp.path() + " is a folder, not a document\n");
}

}  // namespace

namespace {

// "screenshot PATH" writes the main window as a PNG image of its size; a file that cannot be
// written stops the script, naming it.
// A procedure's command file that KorWin32 wrote and nobody changed is written again unasked,
// also in a later session; changed since, it is replaced only when the user says so.
TEST_F(ScriptCli, ProcedureFilesWrittenEarlierAreReplacedUnaskedUnlessChanged) {
  ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/gui/kordata/tests/testdata/wizards/counts.gvd", path("counts.gvd")));
  const QByteArray procedure = "open counts.gvd\ndialog 1325\npress 1\ncommand 1208\nquit\n";
  const QStringList ready = {"STUB_READY=0", "STUB_READY_NAME=galready.fil"};
  for (int session = 1; session <= 2; ++session) {
    const Result r = run(procedure, ready);
    EXPECT_EQ(r.status, 0) << session << ": " << r.err.toStdString() << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("already exists")) << session;
  }
  const QByteArray written = read("counts.GV2");
  ASSERT_FALSE(written.isEmpty());
  write("counts.GV2", written + "! a line of the user's\n");
  const Result r = run("open counts.gvd\ndialog 1325\npress 1\nmessage cancel\ncommand 1208\nquit\n", ready);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("counts.GV2 already exists.")) << r.out.toStdString();
  EXPECT_EQ(read("counts.GV2"), written + "! a line of the user's\n");
}

TEST_F(ScriptCli, ScreenshotWritesTheMainWindow) {
  write("m.ks8", "TI model\n");
  Result r = run("open m.ks8\nscreenshot shot.png\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  QImage shot(path("shot.png"), "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 100);
  EXPECT_GT(shot.height(), 100);

  r = run("screenshot no/such/folder/shot.png\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 1: screenshot: unable to write no/such/folder/shot.png\n"))
      << r.err.toStdString();
  r = run("screenshot\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.endsWith("script line 1: screenshot PATH expected\n")) << r.err.toStdString();
}

}  // namespace

namespace {

// The multilevel wizard's d.GV2 and the DesignFit wizard's d.SYN of one sheet both report to
// d.OUT: a run of either asks before it replaces a report the other may have written, and
// runs nothing on No.
TEST_F(ScriptCli, ReportsOfOneSheetAreNotReplacedUnasked) {
  write("d.SYN", "GzlmOptions Converge=0.0001;\nTitle=;\nSY='d.gvd';\nDepVar=y;\n");
  write("d.GV2", " OPTIONS OLS=YES CONVERGE=0.001000 MAXITER=100 OUTPUT=STANDARD ;\n SY='d.gvd';\n");
  write("d.OUT", " the multilevel report\n");
  const char* question = "message: d.OUT may hold the report of d.GV2, which writes its report under the same "
                         "name. Running d.SYN replaces it. Replace it?";
  Result r = run("open d.SYN\nmessage no\ncommand 9080\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(question)) << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(path("log")));  // nothing ran
  EXPECT_EQ(read("d.OUT"), " the multilevel report\n");
  r = run("open d.SYN\nmessage yes\ncommand 9080\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(read("log").startsWith("engine=DesignFit\n")) << read("log").toStdString();

  // the other way round; without the other command file nothing is asked
  QFile::remove(path("log"));
  r = run("open d.GV2\nmessage no\ncommand 9042\nquit\n");
  EXPECT_TRUE(r.out.contains("message: d.OUT may hold the report of d.SYN")) << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(path("log")));
  QFile::remove(path("d.SYN"));
  r = run("open d.GV2\ncommand 9042\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_FALSE(r.out.contains("may hold the report")) << r.out.toStdString();
  EXPECT_TRUE(read("log").startsWith("engine=nivostat7\n")) << read("log").toStdString();
}

}  // namespace
