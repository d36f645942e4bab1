// The programs the front end starts (engines, the editor), so that the
// script driver can wait for them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QProcess;

namespace trv::wtrv {

// What a caller hears of a program it starts: its console output as it comes
// (standard output and error merged) and its end.
struct ProgramWatch {
  std::function<void(const QByteArray& text)> output;
  // The exit status; `crashed` when a signal ended it (the status is then meaningless).
  std::function<void(int status, bool crashed)> finished;
};

class Programs {
 public:
  Programs();
  ~Programs();
  // Starts `program` with an argument vector (no shell) in `directory`; false when it cannot start.
  // Standard input comes from the null device (with `terminal`, the program shares WTRV's standard
  // input); with `wait` it returns once the program has ended.  Without a watch the program's output
  // goes to WTRV's own.
  bool start(const QString& program, const QStringList& arguments, const QString& directory, bool wait = false,
             bool terminal = false, const ProgramWatch& watch = {});
  // Waits until every started program has ended, those started meanwhile by a watch included.
  void waitAll();
  // The file names of the runs (programs started with a watch of their end) still going.
  QStringList runsInProgress() const;
  // Stops the runs still going: a termination request, then after `graceMs` a kill; returns once they
  // have ended and their watches have heard it.
  void stopRuns(int graceMs);
  // Kills every program still going at once, without telling the watches (for an exit that runs no
  // more code).
  void killNow();

 private:
  struct Started {
    std::unique_ptr<QProcess> process;
    bool run;  // started with a watch of its end
  };
  std::vector<Started> running_;
};

}  // namespace trv::wtrv
