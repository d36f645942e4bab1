#include "shell/programs.h"

#include <QProcess>

namespace trv::wtrv {

Programs::Programs() = default;

Programs::~Programs() { waitAll(); }

bool Programs::start(const QString& program, const QStringList& arguments, const QString& directory, bool wait,
                     bool terminal, const ProgramWatch& watch) {
  auto process = std::make_unique<QProcess>();
  process->setWorkingDirectory(directory);
  if (terminal) {
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
  } else {
    process->setStandardInputFile(QProcess::nullDevice());
  }
  if (watch.output) {
    process->setProcessChannelMode(QProcess::MergedChannels);
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, output = watch.output] { output(p->readAll()); });
  } else {
    process->setProcessChannelMode(QProcess::ForwardedChannels);
  }
  if (watch.finished) {
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::finished, p,
                     [p, watch](int status, QProcess::ExitStatus how) {
                       if (watch.output) {
                         const QByteArray rest = p->readAll();
                         if (!rest.isEmpty()) watch.output(rest);
                       }
                       watch.finished(status, how == QProcess::CrashExit);
                     });
  }
  process->start(program, arguments);
  if (!process->waitForStarted()) return false;
  if (wait) {
    process->waitForFinished(-1);
    return true;
  }
  running_.push_back(std::move(process));
  return true;
}

void Programs::waitAll() {
  // A watch may start the next program while one is waited for.
  while (!running_.empty()) {
    std::unique_ptr<QProcess> p = std::move(running_.front());
    running_.erase(running_.begin());
    if (p->state() != QProcess::NotRunning) p->waitForFinished(-1);
  }
}

}  // namespace trv::wtrv
