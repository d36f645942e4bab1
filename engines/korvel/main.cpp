// korvel87: the structural-equation engine.
#include <string>
#include <vector>

#include "driver/driver.h"
#include "shared/interrupt_cleanup.h"
#include "shared/usage.h"

int main(int argc, char** argv) {
  engines::handleInterrupts();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = engines::checkCommandLine(
      args, "korvel87", "korvel87 CMD OUT [-NWIN] [-NOCON] [-SIZE=n] [-DUMP] [-PLOTS]",
      {"NWIN", "NOCON", "SIZE=", "DUMP", "PLOTS", "EMPTY", "NOITER", "IP_TEST", "NOSTART", "NOSCALE",
       "WIN", "NOSYS"});
  // A status of zero or more is already the exit code and ends the process here; the engine starts
  // only when the check returns a negative value.
  if (status >= 0) return status;
  return korvel::korvel87(args);
}
