// korwin32-script: KorWin32 driven by a script (see script.h).
//   korwin32-script [-nosplash] [-script FILE] [DOCUMENT]
#include <QApplication>
#include <QFile>
#include <clocale>
#include <iostream>

#include "korwin32_app.h"
#include "script.h"

int main(int argc, char** argv) {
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
      std::cerr << "usage: korwin32-script [-nosplash] [-script FILE] [DOCUMENT]" << std::endl;
      return 1;
    }
  }
  options.document = args.join(' ');

  QByteArray text;
  if (!scriptPath.isEmpty()) {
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
