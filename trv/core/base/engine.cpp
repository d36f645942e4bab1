/*
 * Sets up the start of an engine run: the parameters, the Engine object itself and its first
 * state. The parameters that trv2_params fills go into the Engine constructor, and
 * init_engine_globals then works on the finished object to set the start time, the math error hook
 * and the work files. The destructor hands everything the run still holds to
 * release_run_resources.
 */
#include "base/engine.h"

#include <chrono>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/signals.h"

namespace trv {

const std::array<const char*, 12> month_abbrev = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

Engine::Engine(EngineParams p) : params(std::move(p)) {
  if (params.error_routine == nullptr) params.error_routine = standard_fatal_error;
  begin_run_interrupts();  // a new run: an interrupt ends it until its results are in place
}

Engine::~Engine() { release_run_resources(*this); }

EngineParams trv2_params() {
  EngineParams p;
  p.name = "TRV2";
  p.version = "6.02";
  p.mdm_magic = "SSTRV2";
  p.mdm_version = 6.02f;
  p.work_files_on_demand = true;
  p.fatal_messages = trv2_fatal_messages();
  p.error_routine = standard_fatal_error;
  p.option_letters = "ei:m:p:r:vwEI:M:P:R:VW";
  p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
  p.banner_models =
      " Models:                        two-level linear, binary, count, multinomial and\n"
      "                                ordinal outcomes\n";
  return p;
}

void init_engine_globals(Engine& e) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  localtime_r(&now, &e.run.start_time);
  install_math_error_hook(e);
  e.run.raw_data_type = 0;
  e.run.max_macro_iterations = 0;
  e.run.full_output = 1;
  // TRV2 takes this exit: its names stay empty until work_file_name makes each file on first use.
  if (e.params.work_files_on_demand) return;
  // Each name must keep the cleanup entry of the same index, since release_run_resources deletes
  // them in these pairs.
  auto& entries = e.scratch.reserved_cleanup;
  e.scratch.temp_name_1 = make_temp_file(e, entries[0]);
  e.scratch.temp_name_2 = make_temp_file(e, entries[1]);
  e.scratch.temp_command_file = make_temp_file(e, entries[2]);
  if (e.params.work_file_names > 3) e.scratch.temp_name_4 = make_temp_file(e, entries[3]);
}

}  // namespace trv
