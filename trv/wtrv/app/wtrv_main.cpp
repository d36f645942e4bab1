// WTRV: the front end of the hierarchical-model engines.
#include <QApplication>
#include <clocale>

#include "app/application.h"
#include "shell/desktop_interaction.h"
#include "shell/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  trv::wtrv::Context ctx;
  trv::wtrv::DesktopInteraction ui;
  const QStringList args = QApplication::arguments();
  auto window = trv::wtrv::StartWtrv(ctx, ui, args.size() > 1 ? args.mid(1).join(QLatin1Char(' ')) : QString());
  return QApplication::exec();
}
