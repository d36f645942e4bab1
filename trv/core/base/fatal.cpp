#include "base/fatal.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/console.h"
#include "base/files.h"
#include "base/report.h"
#include "estimation/em.h"

namespace trv {

namespace {

using C = FatalChannel;
using A = FatalArg;

constexpr FatalMessage trv2_table[] = {
    fatal_text::none,
    fatal_text::empty_file,
    {C::console, A::text, " No more level-%s groups left for analysis!\n"},
    fatal_text::out_of_memory,
    {C::console, A::none, " Unexpected end of file on read\n"},
    fatal_text::write_failed,
    fatal_text::temp_file,
    fatal_text::bad_format,
    {C::console, A::text, " Error in command file at line %s\n"},
    fatal_text::does_not_exist,
    fatal_text::level1_order,
    fatal_text::fixed_portion,
    fatal_text::not_invertible,
    {C::console, A::first_char, "Sum of level-%s weights is zero. Unable to continue\n"},
    {C::report, A::engine_name,
     "%s is unable to estimate covariance components for the model specified. It is\n"
     "likely that either:\n\n"
     "    1. one or more of the variance components is very close to zero and the\n"
     "       reliability of the associated random effect is also close to zero, or\n"
     "    2. there is a collinearity or multicollinearity among the random effects. In\n"
     "       this case, the estimated correlations among the random effects would\n"
     "       be close to 1.0, or\n"
     "    3. one or more of the OLS level-1 regressions produced extreme values.\n"
     "       Review the OLS estimates for all groups. If this is the source of the\n"
     "       problem, use the fixtau=5 option to manually reset the tau(0) matrix.\n\n"
     "The model should be respecified.  One (or more) of the random effects must be\n"
     "either deleted from the model or treated as fixed.\n"},
    fatal_text::no_response,
    {C::report, A::engine_name,
     "%s is unable to compute starting values based on the specified model.\n"
     "Every level-1 predictor matrix is near singular.\n"
     "1) Center one or more level-1 predictors.\n"
     "2) One (or more) of the random effects should be either deleted from the model\n"
     "   or treated as fixed.\n"},
    {C::console, A::none, "Program interrupted by user\n"},
    {C::report, A::none,
     "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
     "to a constant, or delete one or more of the random effects from the model.\n"},
    fatal_text::no_fixed_effects,
    fatal_text::weight_matrix,
};

// The message text with its one "%s" replaced (no other printf directives).
std::string expand(const FatalMessage& m, std::string_view text, const std::string& engine_name) {
  std::string out(m.text);
  const std::size_t at = out.find("%s");
  if (at == std::string::npos) return out;
  std::string arg;
  switch (m.arg) {
    case FatalArg::text: arg = std::string(text); break;
    case FatalArg::first_char: arg = std::string(text.substr(0, 1)); break;
    case FatalArg::engine_name: arg = engine_name; break;
    case FatalArg::none: break;
  }
  out.replace(at, 2, arg);
  return out;
}

// A person can watch the console: its input and output are terminals.
bool person_at_console(const Engine& e) {
  return e.console.in != nullptr && e.console.out != nullptr && ::isatty(::fileno(e.console.in)) != 0 &&
         ::isatty(::fileno(e.console.out)) != 0;
}

void delete_work_file(std::string& name, int& cleanup_entry) {
  if (!name.empty()) {
    ::unlink(name.c_str());
    name.clear();
  }
  unregister_cleanup_file(cleanup_entry);
  cleanup_entry = -1;
}

}  // namespace

std::span<const FatalMessage> trv2_fatal_messages() { return trv2_table; }

void release_run_resources(Engine& e) {
  // A run that failed leaves the earlier files of the outputs it had not
  // finished; its report (and statistics file) says why it failed and
  // replaces the earlier one, unless the failure was a file that could not
  // be written or read back (a full disk) or the run ended after an interrupt
  // (the exit asked for at the iterations' question), which leave every
  // earlier file.
  const int code = e.run.end_code;
  settle_open_outputs(e, code == 0, code != 4 && code != 5 && code != 6 && !interrupt_requested());
  if (e.report.stream != nullptr) {
    if (e.report.is_console) {
      std::fflush(e.report.stream);
    } else {
      std::fclose(e.report.stream);
    }
    e.report.stream = nullptr;
  }
  close_scratch_files(e);
  e.unit_work.fill(nullptr);  // scratch-table streams, closed above
  e.mdm_in.reset();
  if (e.mdm_in_file != nullptr) std::fclose(e.mdm_in_file);
  e.mdm_in_file = nullptr;
  if (e.console.owns_in && e.console.in != nullptr) std::fclose(e.console.in);
  if (e.console.owns_in) e.console.in = stdin;
  e.console.owns_in = false;
  delete_work_file(e.scratch.temp_name_1, e.scratch.reserved_cleanup[0]);
  delete_work_file(e.scratch.temp_name_2, e.scratch.reserved_cleanup[1]);
  delete_work_file(e.scratch.temp_command_file, e.scratch.reserved_cleanup[2]);
  delete_work_file(e.scratch.temp_name_4, e.scratch.reserved_cleanup[3]);
  if (e.console.out != nullptr) std::fflush(e.console.out);
}

void print_fatal_message(Engine& e, int code, std::string_view text) {
  const auto table = e.params.fatal_messages;
  if (code > 0 && static_cast<std::size_t>(code) < table.size()) {
    const FatalMessage& m = table[static_cast<std::size_t>(code)];
    const std::string message = expand(m, text, e.params.name);
    std::FILE* where = (m.channel == FatalChannel::report && e.report.stream != nullptr)
                           ? e.report.stream
                           : e.console.out;
    std::fputs(message.c_str(), where);
    // a refusal written to the report is said on the console too
    if (where != e.console.out && e.console.out != nullptr && !e.report.is_console) {
      std::fputs(message.c_str(), e.console.out);
    }
  } else if (code != 0) {
    con_printf(e, "Bad exit code %d\n", code);
  }
}

void finish_fatal_error(Engine& e) {
  if (e.run.binary_count_run && e.report.stream != nullptr && !e.report.is_console) {
    // The estimators rewrite the report's tail: drop whatever lies beyond it.
    std::fflush(e.report.stream);
    truncate_at_position(e.report.stream);
  }
  // the pause before the end lets a person read the console; scripts and front ends never wait
  const bool wait =
      (e.run.front_end_wait != 0 || e.run.force_wait != 0 || e.params.always_pause) && person_at_console(e);
  release_run_resources(e);
  if (wait) {
    if (e.params.pause != nullptr) {
      e.params.pause(3);
    } else {
      wait_seconds(3);
    }
  }
}

void standard_fatal_error(Engine& e, int code, std::string_view text, int /*exit_status*/) {
  print_fatal_message(e, code, text);
  finish_fatal_error(e);
}

void fatal_error(Engine& e, int code, std::string_view text) {
  if (code == 0) {
    // a normal end whose report could not be written is a write failure
    errno = 0;
    if (!report_written(e)) {
      say_report_unwritten(e, errno);
      code = 5;
    }
  }
  check_math_errors(e);
  ErrorRoutine routine = e.params.error_routine != nullptr ? e.params.error_routine : standard_fatal_error;
  e.run.end_code = code;
  // An exit status outside 0..255 would be cut by the platform (256 reads as 0).
  const int status = (code >= 0 && code <= 255) ? code : 1;
  routine(e, code, text, status);
  throw RunEnd{status};
}

void error_stop(Engine& e) { stop_with_status(e, 1); }

void stop_with_status(Engine& e, int status) {
  check_math_errors(e);
  ErrorRoutine routine = e.params.error_routine != nullptr ? e.params.error_routine : standard_fatal_error;
  e.run.end_code = status;
  routine(e, 0, {}, status);
  throw RunEnd{status};
}

void normal_end(Engine& e) { fatal_error(e, 0); }

int exit_status_of_io_error(Engine& e, int code, const char* what) {
  try {
    std::fprintf(e.console.err, "%s\n", what);
    if (code > 0) fatal_error(e, code);
    error_stop(e);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

int exit_status_of_bad_alloc(Engine& e) {
  try {
    fatal_error(e, 3);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

void print_starting_values_failure(Engine& e, std::string_view level, const char* verb) {
  const std::string lev(level);
  std::FILE* out = e.report.stream != nullptr ? e.report.stream : e.console.out;
  std::fprintf(out, "%s is unable to compute starting values based on the specified model.\n", e.params.name.c_str());
  std::fprintf(out, "Every level-%s predictor matrix %s near singular.\n", lev.c_str(), verb);
  std::fprintf(out, "1) Center one or more level-%s predictors.\n", lev.c_str());
  std::fputs("2) One (or more) of the random effects should be either deleted from the model\n"
             "   or treated as fixed.\n", out);
}


}  // namespace trv
