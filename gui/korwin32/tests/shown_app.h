// The fixture of the tests that drive a shown KorWin32 through its script runner: a private
// configuration folder, the application started with its windows shown (the mouse finds them),
// files written and read in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <sstream>

#include "korapp/app_util.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace korwin32_test {

class ShownApp : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, false, {}}));
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
    qunsetenv("KORWIN32_ENGINE_DIR");
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  static QByteArray fixture(const QString& name) {
    QFile f(QString(SUITE_TEST_DIR "/tests/testdata/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray read(const QString& name) {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }
  template <typename Doc>
  Doc* document(const char* type) {
    korapp::CDocTemplate* t = korapp::APPUTIL_GetApp()->FindDocTemplate(type);
    return t && !t->documents().empty() ? dynamic_cast<Doc*>(t->documents().front().get()) : nullptr;
  }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

}  // namespace korwin32_test
