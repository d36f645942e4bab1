// TXK2S: the cross-classified hierarchical-model engine.
#include <string>
#include <vector>

#include "base/signals.h"
#include "driver.h"

// Signal handlers go in before the engine is built, and run_txk2s supplies the process exit
// status.
int main(int argc, char** argv) {
  trv::install_signal_handlers();
  trv::set_signal_exit_wait(true);
  trv::Engine engine(trv::txk2::txk2_params());
  return trv::txk2::run_txk2s(engine, std::vector<std::string>(argv, argv + argc));
}
