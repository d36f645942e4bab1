// nivostat7: the multi-level regression engine.
#include <iostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "shared/interrupt_cleanup.h"
#include "shared/usage.h"

int main(int argc, char** argv) {
  engines::handleInterrupts();
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = engines::checkCommandLine(
      args, "nivostat7",
      "nivostat7 STATEMENTS OUT [-NWIN] | nivostat7 FILE.sav -SPSS | nivostat7 DECK.con -CATF|-CONF",
      {"NWIN", "WIN", "SPSS", "CATF", "CONF"});
  // A negative status means the command line is good to run. A status of 0 or more ends the
  // program here as its exit code, before the engine reads any input.
  if (status >= 0) return status;
  return nivostat::run(args, std::cin, std::cout);
}
