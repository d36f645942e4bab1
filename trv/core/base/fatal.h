// The single routine through which every run ends.
#pragma once

#include <string_view>

#include <new>

#include "base/engine.h"
#include "base/errors.h"
#include "base/signals.h"

namespace trv {

// Ends the run: prints the message of `code` (codes 1..20 from the engine's
// table, with `text` for its %s; above 20 "Bad exit code %d"), closes the
// report, deletes the scratch and work files, pauses when asked to, and throws
// RunEnd.  Code 0 is the normal end (exit status 0).
[[noreturn]] void fatal_error(Engine& e, int code, std::string_view text = {});

// A stop after the caller printed its own message (the table's code 0 used
// for an error): the run closes down like fatal_error code 0 but exits 1.
[[noreturn]] void error_stop(Engine& e);

// A stop after the caller printed its own message in place of the words of an error code:
// the run closes down like fatal_error code 0 but exits with `status`.
[[noreturn]] void stop_with_status(Engine& e, int status);

// The usage and similar stops that the front end treats as normal: status 0.
[[noreturn]] void normal_end(Engine& e);

// The family's error routine: message, report cut and close, cleanup, pause.
void standard_fatal_error(Engine& e, int code, std::string_view text, int exit_status);

// The two halves of standard_fatal_error: the message of `code` (console or
// report), then the close-down (report cut, cleanup, pause).
void print_fatal_message(Engine& e, int code, std::string_view text);
void finish_fatal_error(Engine& e);

// Messages that the engines' fatal tables share.
namespace fatal_text {
using C = FatalChannel;
using A = FatalArg;
inline constexpr FatalMessage none{C::console, A::none, ""};
inline constexpr FatalMessage empty_file{C::console, A::text, " %s is an empty file\n"};
inline constexpr FatalMessage out_of_memory{C::console, A::none, " Out of memory. Please run a smaller problem\n"};
inline constexpr FatalMessage write_failed{C::console, A::none, " Unable to write. Full disk?\n"};
inline constexpr FatalMessage temp_file{C::console, A::none, " Unable to open temp file\n"};
inline constexpr FatalMessage bad_format{C::console, A::text, " Data do not match format at:\n%s\n"};
inline constexpr FatalMessage does_not_exist{C::console, A::text, "%s does not exist\n"};
inline constexpr FatalMessage level1_order{
    C::console, A::none, "Level 1 variables must be specified in the order given in the mdm file\n"};
inline constexpr FatalMessage fixed_portion{
    C::report, A::none,
    "There is a problem in the fixed portion of the model.  A near singularity is\n"
    "likely.  Possible sources are a collinearity or multicollinearity among the\n"
    "predictors.  We suggest that you examine a correlation matrix among the fixed\n"
    "effect predictors.\n"};
inline constexpr FatalMessage not_invertible{C::report, A::text, "Matrix %s is not invertible. Unable to continue\n"};
inline constexpr FatalMessage no_response{C::console, A::none, "Unable to get a proper response\n"};
inline constexpr FatalMessage covariance_components{
    C::report, A::engine_name,
    "%s is unable to estimate covariance components for the model specified. It is\n"
    "likely that either:\n\n"
    "    1. one or more of the variance components is very close to zero and the\n"
    "       reliability of the associated random effect is also close to zero, or\n"
    "    2. there is a collinearity or multicollinearity among the random effects. In\n"
    "       this case, the estimated correlations among the random effects would\n"
    "       be close to 1.0, or\n\n"
    "The model should be respecified.  One (or more) of the random effects must be\n"
    "either deleted from the model or treated as fixed.\n"};
inline constexpr FatalMessage no_fixed_effects{C::console, A::none, "There are no fixed effects!!\n"};
inline constexpr FatalMessage weight_matrix{
    C::report, A::none,
    "The level-1 weight matrix is near singular.  You may wish to simplify the\nmodel by:\n"
    "a) reducing the number of categories;\n"
    "b) reducing the number of random effects.\n"};
}  // namespace fatal_text

// The message of fatal code 13 of the engines with more than two levels: no
// starting values, every level-`level` predictor matrix "is" or "was" (`verb`)
// near singular; on the report (the console before it is open).
void print_starting_values_failure(Engine& e, std::string_view level, const char* verb);

// The fatal-message table of TRV2S (codes 0..20).
std::span<const FatalMessage> trv2_fatal_messages();

// Runs `body` as one engine run: IoError, allocation failures and RunEnd
// become the exit status.
template <class Body>
int run_guarded(Engine& e, Body body);

int exit_status_of_io_error(Engine& e, int code, const char* what);
int exit_status_of_bad_alloc(Engine& e);

template <class Body>
int run_guarded(Engine& e, Body body) {
  begin_run_interrupts();
  try {
    try {
      body();
      fatal_error(e, 0);
    } catch (const IoError& err) {
      return exit_status_of_io_error(e, err.code(), err.what());
    } catch (const std::bad_alloc&) {
      return exit_status_of_bad_alloc(e);
    }
  } catch (const RunEnd& end) {
    return end.status;
  }
}

}  // namespace trv

namespace trv {
// Closes every stream of the run and deletes the scratch and work files
// (idempotent; also run when an Engine is destroyed).
void release_run_resources(Engine& e);
}  // namespace trv
