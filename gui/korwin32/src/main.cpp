// KorWin32: the desktop program.
//   KorWin32 [-nosplash] [DOCUMENT]
#include <QApplication>
#include <QFileInfo>
#include <clocale>
#include <cstring>
#include <strings.h>
#include <iostream>
#include <string>

#include "korwin32_app.h"
#include "shared/interrupt_cleanup.h"

namespace {

constexpr const char* kUsage = "usage: KorWin32 [-nosplash] [DOCUMENT]";

}  // namespace

int main(int argc, char** argv) {
  // a console that stops reading and a file-size limit fail the write (a save keeps the earlier file)
  engines::ignoreWriteSignals();
  // the command line is checked before the window system is asked for anything
  int first = 1;
  if (first < argc && strcasecmp(argv[first], "-nosplash") == 0) ++first;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage << std::endl;
      return 0;
    }
  std::string document;
  for (int i = first; i < argc; ++i) {
    if (i == first && argv[i][0] == '-') {
      std::cerr << "KorWin32: unknown switch " << argv[i] << "\n" << kUsage << std::endl;
      return 2;
    }
    if (!document.empty()) document += ' ';  // the rest of the line is one path
    document += argv[i];
  }
  if (!document.empty()) {
    const QFileInfo info(QString::fromLocal8Bit(document.c_str()));
    if (!info.exists()) {
      std::cerr << "KorWin32: " << document << ": no such file" << std::endl;
      return 1;
    }
    if (info.isDir()) {
      std::cerr << "KorWin32: " << document << " is a folder, not a document" << std::endl;
      return 1;
    }
  }

  QApplication qapp(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("KorWin32");
  korwin32::CKorWin32App app;
  korwin32::CKorWin32App::StartOptions options;
  options.noSplash = first > 1;
  options.document = QString::fromLocal8Bit(document.c_str());
  if (!app.InitInstance(options)) return 1;
  int status = QApplication::exec();
  app.ExitInstance();
  return status;
}
