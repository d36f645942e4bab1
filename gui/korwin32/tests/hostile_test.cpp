// KorWin32's script driver on hostile cases (testdata/hostile): each case's folder is copied,
// the files a user keeps beside the inputs are written, the script runs with the built
// engines, and the run's status, its output and the user's files are checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <map>
#include <vector>

namespace {

struct HostileCase {
  const char* name;
  const char* script;                             // in the case's folder
  std::map<QString, QByteArray> usersFiles;       // written before the run; kept byte for byte
  int status;                                     // of korwin32-script
  const char* output;                             // a text its standard output holds
  std::vector<const char*> produced;              // files the run writes
};

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Hostile, EveryCaseEndsSoundlyAndKeepsTheUsersFiles) {
  const std::vector<HostileCase> cases = {
      // files named as the last good model's copies that KorWin32 did not write stay as they are
      {"users_backup_names", "korvel.kws",
       {{"hs1939.^MF", "my notes, keep\n"}, {"hs1939.^DF", "my data notes, keep\n"}}, 0,
       "run: 1 (ended normally)", {"korwin.out", "hs1939.MSF", "hs1939.DSF"}},
  };
  const QString engines = QFileInfo(KORVEL87).absolutePath();
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir from(QString(SUITE_TEST_DIR "/tests/testdata/hostile/") + c.name);
    for (const QString& f : from.entryList(QDir::Files)) ASSERT_TRUE(QFile::copy(from.filePath(f), tmp.filePath(f)));
    for (const auto& [name, bytes] : c.usersFiles) {
      QFile f(tmp.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("KORWIN32_ENGINE_DIR", engines);
    e.insert("HOME", tmp.path());
    e.insert("XDG_CONFIG_HOME", tmp.filePath("cfg"));
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(tmp.path());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(KORWIN32_SCRIPT, {"-nosplash", "-script", c.script});
    ASSERT_TRUE(p.waitForFinished(-1));
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), c.status) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(c.output)) << out.toStdString();
    for (const char* f : c.produced) EXPECT_TRUE(QFile::exists(tmp.filePath(f))) << f;
    for (const auto& [name, bytes] : c.usersFiles) EXPECT_EQ(readFile(tmp.filePath(name)), bytes) << name.toStdString();
  }
}

}  // namespace
