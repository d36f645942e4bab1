// The one QApplication of the KorApp tests.
#pragma once

#include <QApplication>

namespace korapp_test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "korapp_tests";
  static char* argv[] = {name, nullptr};
  static QApplication a(argc, argv);
  return a;
}

}  // namespace korapp_test
