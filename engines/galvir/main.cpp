// galvir27: the data-preparation engine.
#include <string>
#include <vector>

#include "driver/program.h"
#include "shared/interrupt_cleanup.h"
#include "shared/large_pages.h"
#include "shared/usage.h"
#include "state.h"

int main(int argc, char** argv) {
  engines::handleInterrupts();
  engines::preferLargePages();
  // Skips the program name; with argc 0 both ends are argv, giving an empty list instead of an
  // invalid range.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = engines::checkCommandLine(
      args, "galvir27", "galvir27 CMD OUT [-NWIN] [-SIZE=n] [-GVDFILE[=name]]",
      {"NWIN", "SIZE=", "GVDFILE", "GVDFILE=", "WIN"});
  // Zero or above is the exit status; only a negative result lets the run start.
  if (status >= 0) return status;
  galvir::State state;
  return galvir::galvirMain(state, args);
}
