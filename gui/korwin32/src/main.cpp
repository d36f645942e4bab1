// KorWin32: the desktop program.
#include <QApplication>
#include <clocale>

#include "korwin32_app.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("KorWin32");
  korwin32::CKorWin32App app;
  korwin32::CKorWin32App::StartOptions options;
  QStringList args = QApplication::arguments().mid(1);
  if (!args.isEmpty() && args.front().compare("-nosplash", Qt::CaseInsensitive) == 0) {
    options.noSplash = true;
    args.removeFirst();
  }
  options.document = args.join(' ');
  if (!app.InitInstance(options)) return 1;
  int status = QApplication::exec();
  app.ExitInstance();
  return status;
}
