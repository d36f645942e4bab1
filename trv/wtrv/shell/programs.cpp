#include "shell/programs.h"

#include <QProcess>

namespace trv::wtrv {

Programs::Programs() = default;

Programs::~Programs() { waitAll(); }

bool Programs::start(const QString& program, const QStringList& arguments, const QString& directory, bool wait,
                     bool terminal) {
  auto process = std::make_unique<QProcess>();
  process->setWorkingDirectory(directory);
  if (terminal) {
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
  } else {
    process->setStandardInputFile(QProcess::nullDevice());
  }
  process->setProcessChannelMode(QProcess::ForwardedChannels);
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
  for (auto& p : running_) p->waitForFinished(-1);
  running_.clear();
}

}  // namespace trv::wtrv
