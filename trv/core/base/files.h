// Files: checked opening, whole-block reads and writes, scratch files, temporary names.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/engine.h"

namespace trv {

// Opens `name` with the C mode text; on failure prints the platform's reason
// on the error stream and "Unable to open %s for reading/writing" on the
// console, and stops the run (exit status 1).  A file opened only for reading
// must be a regular file (refuse_unreadable); it is checked before the open
// waits on anything (a pipe without a writer).
// A file written ("w" or "a" modes; not a work file of the run, a device or a
// pipe) is staged: the stream writes a new file beside it, which replaces the
// file only when the stream is closed with every write done ("a" modes start
// from a copy of the file).  A write that failed makes the close fail (EOF)
// with the file named on the console and the earlier file left as it was; an
// interrupt removes the new file, and one that the iterations took and no one
// answered ends the run at the close instead (end_on_unanswered_interrupt).
std::FILE* open_file(Engine& e, const std::string& name, const char* mode);
// The end of a run: outputs still open are closed into place (keep) or
// dropped, leaving their earlier files (their streams are closed by their
// owners later, without effect on the files).  An output marked by
// keep_on_failure (a report or statistics file that tells why the run
// stopped) is put in place also when `keep_marked` and its writes succeeded.
// With `keep` an unanswered interrupt ends the run first, keeping every earlier file.
void settle_open_outputs(Engine& e, bool keep, bool keep_marked);
void keep_on_failure(std::FILE* stream);
// Flushes `stream` and cuts its file at the current position.
void truncate_at_position(std::FILE* stream);
// Puts the complete file `temp` in the place of `target` in one step: exchanged
// with an earlier file of that name, which is then removed, or renamed when
// there is none.  A rename onto an existing name makes some file systems write
// the renamed file's data out before it returns.  0, else -1 with errno set
// (both files as they were).
int put_in_place(const std::string& temp, const std::string& target);
// Stops the run (exit status 1) with the message of a name that the same-file rule
// refuses (Engine::run_files); nothing happens for an empty message.
void refuse_clash(Engine& e, const std::string& clash);
// Stops the run (exit status 1) when the report `report` is the file (by
// path or link) of the command file the run writes, `written_command_file`.
void refuse_report_as_written_command_file(Engine& e, const std::string& report,
                                           const std::string& written_command_file);
// Stops the run (exit status 1): `name` is no regular file (a device or pipe
// that may never end, a directory) and is not read.
[[noreturn]] void refuse_unreadable(Engine& e, const std::string& name);
// true when `name` is a regular file (links followed).
bool is_regular_file(const std::string& name);
// true when a file (or directory) of that name exists.
bool file_exists(const std::string& name);

// 1 when n = 0 or a whole block of n bytes was read, else 0.
int read_bytes(void* buffer, std::size_t n, std::FILE* stream);
// "The scratch file NAME could not be written: ..." for a write to `stream`
// that failed with `error` (0 when the cause is not known): the disk is full,
// the file too large or the system's reason.  NAME is the file the stream has
// open, else the text names the folder scratch files go to.
std::string scratch_write_failure(std::FILE* stream, int error);
// Writes n bytes; a short write is fatal code 5, after a console line naming
// the file when `stream` is a scratch file.
void write_bytes(Engine& e, const void* buffer, std::size_t n, std::FILE* stream);

// Packs the lower triangle of the n x n matrix `a` (leading dimension lda,
// row-major) into `work` and writes it as one block (fatal code 5 on failure).
void dwritemat(Engine& e, int n, const double* a, double* work, std::FILE* stream, int lda);
// Reads n(n+1)/2 doubles into `work` and fills both triangles of `a`; a short
// read prints "bad dreadmat" and fills from `work` as it stands.
void dreadmat(Engine& e, int n, double* work, double* a, std::FILE* stream, int lda);

// Gives the stream just opened for reading a buffer of 32 KiB (the file's
// size when smaller): a file read through takes an eighth of the calls of the
// default buffer without touching much fresh memory.  The buffer must outlive
// the stream.
void buffer_input_file(std::FILE* stream, std::vector<char>& buffer);

// The temporary directory: TMP, else TMPDIR, else /tmp (the first that is a directory).
std::string temp_directory();
// Creates a new empty file exclusively in the temporary directory and returns
// its name (fatal code 6 when that fails).  The file is registered for removal
// on an interrupt under <-- cleanup_entry; the caller deletes it and
// unregisters the entry when done with it.
std::string make_temp_file(Engine& e, int& cleanup_entry);
// The name of reserved work file k: 1, 2, 3 (the command file written for the
// run) or 4.  An engine that does not reserve the names at start makes the file
// here on its first use.
const std::string& work_file_name(Engine& e, int k);
// A new temporary file opened "w+b", entered in the scratch table.  A full
// table prints "Cannot open any more scratch files!" and stops the run.
std::FILE* open_scratch_file(Engine& e);
// Back to the start of a scratch stream to read what was written: a write
// that failed on the way (a full scratch folder) throws IoError code 5 naming
// the scratch file and the cause, instead of showing later as a short read.
void rewind_scratch(std::FILE* stream);
// Closes `stream` and deletes every scratch slot's file that holds it.
void close_scratch_file(Engine& e, std::FILE* stream);
// Closes and deletes every scratch file of the table.
void close_scratch_files(Engine& e);

// Signal-safe removal list for files that must not outlive an interrupted run
// (scratch files, files written under a temporary name).  Returns the entry
// (-1 when the list is full or the name too long: the file is then only
// removed by the normal end).
int register_cleanup_file(const std::string& name);
void unregister_cleanup_file(int entry);

// Sleeps n seconds on a steady clock.
void wait_seconds(int n);

}  // namespace trv
