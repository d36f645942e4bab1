// TRV2S: the two-level hierarchical-model engine.
#include <string>
#include <vector>

#include "base/signals.h"
#include "driver.h"

int main(int argc, char** argv) {
  trv::install_signal_handlers();
  trv::Engine engine(trv::trv2_params());
  // The program name stays in the list because run_sequence reads it from args[0]; operands follow
  // it.
  return trv::run_trv2s(engine, std::vector<std::string>(argv, argv + argc));
}
