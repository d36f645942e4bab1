/*
 * Starts child processes through QProcess, and waits for, lists or ends them. A program that is
 * not waited for at its start goes into `running_`, which owns its QProcess until waitAll takes it
 * out. Entries of ended programs stay there until then, so the other methods test the process
 * state first.
 */
#include "shell/programs.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <signal.h>

#include "shared/interrupt_cleanup.h"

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
    // The callback is copied into the connection, so the caller's watch need not outlive start().
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, output = watch.output] { output(p->readAll()); });
  } else {
    process->setProcessChannelMode(QProcess::ForwardedChannels);
  }
  if (watch.finished) {
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::finished, p,
                     [p, watch](int status, QProcess::ExitStatus how) {
                       if (watch.output) {
                         // Bytes still buffered are handed over first, so the caller has the whole
                         // output when it hears of the end.
                         const QByteArray rest = p->readAll();
                         if (!rest.isEmpty()) watch.output(rest);
                       }
                       watch.finished(status, how == QProcess::CrashExit);
                     });
  }
  // Runs in the child between fork and exec, so what it calls must be async-signal-safe.
  process->setChildProcessModifier([] { engines::defaultSignalsInChild(); });
  process->start(program, arguments);
  // On failure the QProcess is destroyed here and is not listed; `finished` is not called.
  if (!process->waitForStarted()) return false;
  if (wait) {
    process->waitForFinished(-1);
    return true;
  }
  running_.push_back({std::move(process), static_cast<bool>(watch.finished)});
  return true;
}

void Programs::waitAll() {
  // A watch may start the next program while one is waited for.
  while (!running_.empty()) {
    // Taken out of the list before the wait: a watch may call start(), whose push_back can move
    // the vector's elements.
    std::unique_ptr<QProcess> p = std::move(running_.front().process);
    running_.erase(running_.begin());
    if (p->state() != QProcess::NotRunning) p->waitForFinished(-1);
  }
}

QStringList Programs::runsInProgress() const {
  QStringList names;
  for (const Started& s : running_) {
    if (s.run && s.process->state() != QProcess::NotRunning) names << QFileInfo(s.process->program()).fileName();
  }
  return names;
}

void Programs::stopRuns(int graceMs) {
  // The watches may not start further programs meanwhile (the caller sees to it), so the list is fixed.
  std::vector<QProcess*> going;
  for (const Started& s : running_) {
    if (s.run && s.process->state() != QProcess::NotRunning) going.push_back(s.process.get());
  }
  for (QProcess* p : going) p->terminate();
  // One deadline for all: with 3000 ms, a first program that takes 1000 leaves the second at most
  // 2000.
  const QDeadlineTimer grace(graceMs);
  for (QProcess* p : going) {
    if (p->state() != QProcess::NotRunning) p->waitForFinished(static_cast<int>(grace.remainingTime()));
  }
  for (QProcess* p : going) {
    if (p->state() == QProcess::NotRunning) continue;
    p->kill();
    p->waitForFinished(-1);
  }
}

void Programs::killNow() {
  for (const Started& s : running_) {
    // The pid is 0 for a process that is not running, and kill() with 0 would signal WTRV's own
    // process group.
    const qint64 pid = s.process->processId();
    if (s.process->state() != QProcess::NotRunning && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace trv::wtrv
