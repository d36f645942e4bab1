// korwin32-script: KorWin32 driven by a script (see script.h).
//   korwin32-script [-nosplash] [-script FILE] [DOCUMENT]
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <clocale>
#include <cstring>
#include <iostream>

#include "korwin32_app.h"
#include "script.h"
#include "shared/interrupt_cleanup.h"

namespace {

constexpr const char* kUsage = "usage: korwin32-script [-nosplash] -script FILE [DOCUMENT]";
// a script is a short text: a larger file (or a device) is not one
constexpr qint64 kScriptLimit = 16 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  // a console that stops reading and a file-size limit fail the write (a save keeps the earlier file)
  engines::ignoreWriteSignals();
  // the usage line needs no display: decide before the application starts
  bool script = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage << std::endl;
      return 0;
    }
    if (std::strcmp(argv[i], "-script") == 0) script = true;
  }
  if (!script) {
    std::cerr << kUsage << std::endl;
    return 1;
  }
  // without a display the driver runs off-screen unless a platform is named
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("KorWin32");
  korwin32::CKorWin32App::StartOptions options;
  QString scriptPath;
  QStringList args = QApplication::arguments().mid(1);
  while (!args.isEmpty() && args.front().startsWith('-')) {
    QString a = args.takeFirst();
    if (a == "-nosplash") {
      options.noSplash = true;
    } else if (a == "-script" && !args.isEmpty()) {
      scriptPath = args.takeFirst();
      options.noSplash = true;
    } else {
      std::cerr << kUsage << std::endl;
      return 1;
    }
  }
  options.document = args.join(' ');

  QByteArray text;
  if (!scriptPath.isEmpty()) {
    const QFileInfo info(scriptPath);
    if (info.isDir()) {
      std::cerr << "korwin32-script: " << scriptPath.toStdString() << " is a folder, not a script file" << std::endl;
      return 1;
    }
    if (info.exists() && (!info.isFile() || info.size() > kScriptLimit)) {
      std::cerr << "korwin32-script: " << scriptPath.toStdString()
                << " is not a script file (a regular file of at most 16 MB)" << std::endl;
      return 1;
    }
    QFile f(scriptPath);
    if (!f.open(QIODevice::ReadOnly)) {
      std::cerr << "korwin32-script: cannot read " << scriptPath.toStdString() << std::endl;
      return 1;
    }
    text = f.readAll();
  }

  korwin32::CKorWin32App app;
  if (scriptPath.isEmpty()) {
    if (!app.InitInstance(options)) return 1;
    int status = QApplication::exec();
    app.ExitInstance();
    return status;
  }
  int status = 0;
  {
    // the runner answers every box and chooser from start-up on
    korwin32::ScriptRunner runner(app, std::cout, std::cerr);
    if (!app.InitInstance(options)) return 1;
    status = runner.run(QString::fromLatin1(text));
  }
  app.ExitInstance();
  return status;
}
