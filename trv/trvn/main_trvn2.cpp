// TRVN2: the multivariate hierarchical-model engine of three levels.
#include <string>
#include <vector>

#include "base/signals.h"
#include "driver.h"

// The signal handlers are installed before the engine is built, so its construction runs under
// them too; run_trvn supplies the exit status.
int main(int argc, char** argv) {
  trv::install_signal_handlers();
  trv::set_signal_exit_wait(true);
  const trv::trvn::Variant& variant = trv::trvn::trvn2_variant();
  trv::Engine engine(trv::trvn::trvn_params(variant));
  return trv::trvn::run_trvn(engine, variant, std::vector<std::string>(argv, argv + argc));
}
