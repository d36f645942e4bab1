// TRV3S: the three-level hierarchical-model engine.
#include <string>
#include <vector>

#include "base/signals.h"
#include "driver.h"

// Installs the signal handlers before the engine is built, then returns what run_trv3s gives as
// exit status.
int main(int argc, char** argv) {
  trv::install_signal_handlers();
  trv::set_signal_exit_wait(true);
  trv::Engine engine(trv::trv3::trv3_params());
  return trv::trv3::run_trv3s(engine, std::vector<std::string>(argv, argv + argc));
}
