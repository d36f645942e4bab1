// The programs the front end starts (engines, the editor), so that the
// script driver can wait for them.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QProcess;

namespace trv::wtrv {

class Programs {
 public:
  Programs();
  ~Programs();
  // Starts `program` with an argument vector (no shell) in `directory`; false when it cannot start.
  // Standard input comes from the null device (with `terminal`, the program shares WTRV's standard
  // input); with `wait` it returns once the program has ended.
  bool start(const QString& program, const QStringList& arguments, const QString& directory, bool wait = false,
             bool terminal = false);
  // Waits until every started program has ended.
  void waitAll();

 private:
  std::vector<std::unique_ptr<QProcess>> running_;
};

}  // namespace trv::wtrv
