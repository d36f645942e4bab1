// The single routine through which every run ends.
#pragma once

#include <string_view>

#include <new>

#include "base/engine.h"
#include "base/errors.h"

namespace trv {

// Ends the run: prints the message of `code` (codes 1..20 from the engine's
// table, with `text` for its %s; above 20 "Bad exit code %d"), closes the
// report, deletes the scratch and work files, pauses when asked to, and throws
// RunEnd.  Code 0 is the normal end (exit status 0).
[[noreturn]] void fatal_error(Engine& e, int code, std::string_view text = {});

// A stop after the caller printed its own message (the table's code 0 used
// for an error): the run closes down like fatal_error code 0 but exits 1.
[[noreturn]] void error_stop(Engine& e);

// The usage and similar stops that the front end treats as normal: status 0.
[[noreturn]] void normal_end(Engine& e);

// The family's error routine: message, report cut and close, cleanup, pause.
void standard_fatal_error(Engine& e, int code, std::string_view text, int exit_status);

// The two halves of standard_fatal_error: the message of `code` (console or
// report), then the close-down (report cut, cleanup, pause).
void print_fatal_message(Engine& e, int code, std::string_view text);
void finish_fatal_error(Engine& e);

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
