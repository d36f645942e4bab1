// DesignFit: the survey generalized-linear-model engine.
#include <string>
#include <vector>

#include "designfit.h"
#include "shared/interrupt_cleanup.h"
#include "shared/usage.h"

// Checks the command line first: a status of 0 or more ends the run there, a negative one hands
// the words to designfit::MAIN.
int main(int argc, char** argv) {
  engines::handleInterrupts();
  // An argc of 0 gives an empty list.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = engines::checkCommandLine(args, "DesignFit", "DesignFit SYNTAX [OUT] [-WIN]", {"WIN", "NWIN"});
  if (status >= 0) return status;
  return designfit::MAIN(args);
}
