// What an interrupted run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) undoes before it ends: staged
// outputs give their old files back (or go, when there was none) and scratch folders are emptied
// and removed. The entries live in a fixed table of C strings so that the handler needs neither
// memory nor locks; registering the first entry installs the handler, which then says so on
// standard error and ends the process with status 1 (a run that stopped, never one killed by
// the signal).
#pragma once

#include <signal.h>
#include <spawn.h>

#include <string>

namespace engines {

// The programs call it as they start. Installs the handler now, so that an interrupt before the
// first registration ends the run with status 1 too; ignores SIGPIPE and SIGXFSZ
// (ignoreWriteSignals); and makes the run end as it finished once its outputs go into place
// (outputsInPlace).
void handleInterrupts();

// A console that stops reading (SIGPIPE) and a file-size limit (SIGXFSZ) no longer end the
// process: the write fails instead (EPIPE, EFBIG), and the run treats it as it treats a full
// disk. A signal the program handles or ignores already keeps its disposition.
void ignoreWriteSignals() noexcept;

// The run's outputs are going into place (their earlier files go). In a program that called
// handleInterrupts an interrupt no longer ends the run from here on: it is ignored to the end
// of the process, so that the status and the ready file say that the run finished. (Elsewhere,
// a library in a program that stays, nothing changes.)
void outputsInPlace() noexcept;

// For a program the run starts (posix_spawn): the signals the engines change back at their
// default actions and none blocked, as a program started from a shell has them.
void defaultSignalsForChild(posix_spawnattr_t& attributes);
// The same in a child between fork and exec (QProcess's child modifier): async-signal-safe.
void defaultSignalsInChild() noexcept;

// A registration; -1 when the table is full or a name does not fit (the file then simply has
// no undo on an interrupt).
using CleanupSlot = int;

// `target` is being written and `backup` holds the file it replaces ("" when there was none).
CleanupSlot registerStagedOutput(const std::string& target, const std::string& backup);
// `folder` (made by the run) and every file in it go.
CleanupSlot registerScratchFolder(const std::string& folder);
// The entry is settled (the output complete or given back, the folder removed).
void releaseCleanup(CleanupSlot slot) noexcept;

// Holds the interrupt signals back while a file is made and registered (or settled and released),
// so that no interrupt falls between the two; one that came meanwhile is delivered at the end.
class InterruptsHeld {
public:
    InterruptsHeld() noexcept;
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace engines
