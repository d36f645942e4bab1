/*
 * Opens, writes and closes a run's files so that an earlier output is replaced only when the new
 * one is complete. open_file sends an output to open_staged, which writes a new file beside the
 * target through a custom stdio stream; closing that stream, or settle_open_outputs at the run's
 * end, passes it to settle, which renames or removes it. Open staged outputs sit in one list for
 * the whole process, while scratch and work files belong to the Engine's scratch table. New
 * temporary files enter the cleanup list while signals are blocked, so an interrupt finds them
 * there.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/signals.h"
#include "shared/signal_points.h"
#include "estimation/em.h"

namespace trv {

namespace {

// A null or empty path gives false, so temp_directory can pass the result of getenv unchecked.
bool is_directory(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a new file exclusively in the temporary directory and enters it in
// the removal list, with interrupts held back in between; -1 on failure.
int create_temp(std::string& name, int& cleanup_entry) {
  std::string pattern = temp_directory() + "/trvXXXXXX";
  // mkstemp writes the final name over the X's, so it needs a writable copy that ends in a null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  sigset_t held, before;
  sigemptyset(&held);
  // Without the block, a signal arriving after mkstemp but before register_cleanup_file would
  // leave a file that the cleanup list does not know.
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  const int fd = ::mkstemp(buffer.data());
  if (fd >= 0) {
    name.assign(buffer.data());
    cleanup_entry = register_cleanup_file(name);
  }
  // A signal delivered when the mask is restored may run a handler that changes errno, and
  // temp_file_failure still has to print the error of mkstemp.
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

// Call it while errno still holds the cause. Code 6 is one of those for which
// release_run_resources leaves every earlier output file as it was.
[[noreturn]] void temp_file_failure(Engine& e) {
  std::fprintf(e.console.err, "tmpfile: %s\n", std::strerror(errno));
  fatal_error(e, 6);
}

// Interrupts held back between a file made, renamed or removed and the
// change of its cleanup entry.
class HeldInterrupts {
 public:
  HeldInterrupts() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  // Restoring the saved mask, rather than unblocking the four signals, keeps them blocked for a
  // caller that had blocked them already.
  ~HeldInterrupts() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

 private:
  sigset_t before_;
};

// An output written under a new name beside its file (see open_file).
struct StagedOutput {
  Engine* e = nullptr;      // null once the run has settled the output
  std::FILE* stream = nullptr;
  // Kept here because a stream made by fopencookie has no descriptor that fileno could return;
  // truncate_at_position depends on it.
  int fd = -1;
  std::string target;
  std::string temp;         // "" once renamed or removed
  int cleanup = -1;
  int error = 0;            // errno of the first write that failed
  // Lets this output replace its earlier file even after a failed run, when settle_open_outputs is
  // called with keep_marked.
  bool keep_on_failure = false;
};

// Shared by all engines of the process, so settle_open_outputs has to compare the engine of each
// entry. open_staged adds an entry once its stream exists, and staged_close removes and deletes
// it.
std::vector<StagedOutput*>& staged_outputs() {
  static std::vector<StagedOutput*> list;
  return list;
}

StagedOutput* staged_of(std::FILE* stream) {
  for (StagedOutput* s : staged_outputs()) {
    if (s->stream == stream) return s;
  }
  return nullptr;
}

// Puts the new file in place (or removes it); false when the rename failed.
bool settle(StagedOutput& s, bool keep) {
  // An empty temp means the output is already settled, so the fclose that follows
  // settle_open_outputs does not rename or remove anything a second time.
  if (s.temp.empty()) return true;
  engines::signalPoint(engines::SignalPointKind::Commit);
  const HeldInterrupts held;
  bool ok = true;
  // An earlier write error overrides keep: the incomplete file is removed below and the target
  // stays untouched.
  if (keep && s.error == 0) {
    if (put_in_place(s.temp, s.target) != 0) {
      // Recording the rename failure makes the next test remove the new file and lets staged_close
      // report the cause.
      s.error = errno;
      ok = false;
    }
  }
  if (!keep || s.error != 0) ::unlink(s.temp.c_str());
  unregister_cleanup_file(s.cleanup);
  s.cleanup = -1;
  s.temp.clear();
  return ok;
}

ssize_t staged_read(void* cookie, char* buffer, std::size_t n) {
  auto* s = static_cast<StagedOutput*>(cookie);
  ssize_t r;
  // Stdio would take an interrupted read for a real error, so EINTR is retried here.
  do {
    r = ::read(s->fd, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t staged_write(void* cookie, const char* buffer, std::size_t n) {
  engines::signalPoint(engines::SignalPointKind::Write);
  auto* s = static_cast<StagedOutput*>(cookie);
  std::size_t done = 0;
  // One write may take only part of the data: if 5000 of 8192 bytes are accepted, the next turn
  // asks for the remaining 3192.
  while (done < n) {
    const ssize_t w = ::write(s->fd, buffer + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Only the first error is kept, as it names the cause; a write that takes nothing without an
      // error counts as a full disk.
      if (s->error == 0) s->error = w < 0 ? errno : ENOSPC;
      errno = s->error;
      return -1;
    }
    done += static_cast<std::size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

int staged_seek(void* cookie, off64_t* position, int whence) {
  auto* s = static_cast<StagedOutput*>(cookie);
  // The new offset has to go back through the position argument, because stdio bases the result of
  // ftell on it.
  const off64_t at = ::lseek64(s->fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

// Runs inside fclose, after stdio has passed its last buffered bytes to staged_write, so s->error
// already covers them.
int staged_close(void* cookie) {
  auto* s = static_cast<StagedOutput*>(cookie);
  // an interrupt not yet answered ends a running engine before an output replaces its file
  if (s->e != nullptr && s->e->run.end_code <= 0 && interrupt_requested()) end_on_unanswered_interrupt(*s->e);
  auto& list = staged_outputs();
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
  // Some file systems report a failed write only at close. This must therefore come before settle,
  // which would otherwise put a damaged file in place.
  if (::close(s->fd) != 0 && s->error == 0) s->error = errno;
  const bool settled_before = s->e == nullptr;
  // a stream closed while a failure unwinds the run (its owner's destructor)
  // is no finished output: its earlier file stays
  const bool unwinding = std::uncaught_exceptions() > 0;
  settle(*s, !unwinding);
  if (unwinding) {
    delete s;
    return 0;
  }
  const int error = s->error;
  if (error != 0 && !settled_before) {
    con_printf(*s->e, "%s could not be written completely: %s\n", s->target.c_str(), std::strerror(error));
  }
  delete s;
  if (error == 0 || settled_before) return 0;
  // Set after the delete and the message, either of which could change errno; the -1 then makes
  // fclose report the failure.
  errno = error;
  return -1;
}

// Work files already have cleanup entries and are temporary themselves, so open_file opens them
// directly instead of staging them.
bool is_work_file(const Engine& e, const std::string& name) {
  const ScratchTable& t = e.scratch;
  return name == t.temp_name_1 || name == t.temp_name_2 || name == t.temp_command_file || name == t.temp_name_4;
}

// Copies the bytes of the open file `from` to `to`; false on a failure.
bool copy_bytes(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t r = ::read(from, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// The staged stream of an output (see open_file); nullptr with errno set
// when the new file cannot be made.
std::FILE* open_staged(Engine& e, const std::string& name, const char* mode, const struct stat* existing) {
  // The unique_ptr frees the object on each early return; after fopencookie succeeds, ownership
  // passes to the list and ends in staged_close.
  auto s = std::make_unique<StagedOutput>();
  s->e = &e;
  s->target = name;
  // The new file lies in the target's own folder because a rename cannot cross file systems:
  // "out.txt" is written as "out.txt." plus six characters.
  std::string pattern = name + ".XXXXXX";
  {
    const HeldInterrupts held;
    s->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (s->fd < 0) return nullptr;
    s->temp = pattern;
    s->cleanup = register_cleanup_file(s->temp);
  }
  mode_t permissions;
  // mkostemp creates files readable by their owner alone. The output instead takes the permissions
  // of the file it replaces, or those fopen would give: with a umask of 022, 0666 becomes 0644.
  if (existing != nullptr) {
    permissions = existing->st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    permissions = 0666 & ~mask;
  }
  (void)::fchmod(s->fd, permissions);
  // The new file will replace the whole target, so appending needs the earlier contents copied in
  // first.
  if (mode[0] == 'a' && existing != nullptr) {
    const int from = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    const bool copied = from >= 0 && copy_bytes(from, s->fd);
    const int error = errno;
    if (from >= 0) ::close(from);
    if (!copied) {
      ::close(s->fd);
      settle(*s, false);
      errno = error;
      return nullptr;
    }
  }
  const cookie_io_functions_t io{staged_read, staged_write, staged_seek, staged_close};
  std::FILE* f = ::fopencookie(s.get(), mode, io);
  if (f == nullptr) {
    const int error = errno;
    ::close(s->fd);
    settle(*s, false);
    errno = error;
    return nullptr;
  }
  // Places the stream behind the copied bytes, so that ftell counts them from the start.
  if (mode[0] == 'a') std::fseek(f, 0, SEEK_END);
  s->stream = f;
  staged_outputs().push_back(s.release());
  return f;
}

// Opens a file for reading without waiting on it: a pipe or device is refused.
std::FILE* open_for_reading(Engine& e, const std::string& name, const char* mode) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is then checked
  // on the descriptor, so the file tested is the one that will be read.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse_unreadable(e, name);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, mode);
  // Only a successful fdopen takes over the descriptor; otherwise it has to be closed here.
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

int put_in_place(const std::string& temp, const std::string& target) {
  // The exchange swaps the two names in one step, so the target name exists throughout; afterwards
  // temp names the earlier file. If it fails, plain rename decides the result and sets errno.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temp.c_str());  // the earlier file
    return 0;
  }
  // no earlier file, or a file system that cannot exchange
  return ::rename(temp.c_str(), target.c_str());
}

// Has no effect on a stream that is not staged, such as a scratch file or the console.
void keep_on_failure(std::FILE* stream) {
  if (StagedOutput* s = staged_of(stream)) s->keep_on_failure = true;
}

void settle_open_outputs(Engine& e, bool keep_all, bool keep_marked) {
  if (keep_all) {
    end_on_unanswered_interrupt(e);
    // from the first output put in place on, the run ends as a success
    ignore_interrupts_for_this_run();
  }
  for (StagedOutput* s : staged_outputs()) {
    if (s->e != &e) continue;
    // With no interrupt pending, a run ending with code 0 keeps every output, code 7 only the
    // marked ones, and code 5 none.
    const bool keep = keep_all || (keep_marked && s->keep_on_failure);
    // its stream is still open: what it holds goes into the new file first
    if (keep && std::fflush(s->stream) != 0 && s->error == 0) s->error = errno != 0 ? errno : EIO;
    if (keep && s->error != 0) {
      con_printf(e, "%s could not be written completely: %s\n", s->target.c_str(), std::strerror(s->error));
    }
    settle(*s, keep);
    // The stream stays open and its owner may still close it. The null engine tells staged_close
    // that nothing is left to report, and makes a second call of this function skip the entry.
    s->e = nullptr;
  }
}

void truncate_at_position(std::FILE* stream) {
  // Bytes still in the buffer would otherwise be written after the cut and could lengthen the file
  // again.
  if (stream == nullptr || std::fflush(stream) != 0) return;
  const long here = std::ftell(stream);
  if (here < 0) return;
  const StagedOutput* s = staged_of(stream);
  const int fd = s != nullptr ? s->fd : ::fileno(stream);
  if (fd >= 0) (void)::ftruncate(fd, here);
}

std::FILE* open_file(Engine& e, const std::string& name, const char* mode) {
  // an output may be neither an input of the run nor another of its outputs
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  // The clash test is skipped for a name this run has already written, so an output can be opened
  // again, for example to append.
  if (writes && !e.run_files.written(name)) refuse_clash(e, e.run_files.output(name, "output file " + name));
  std::FILE* f = nullptr;
  if (!writes) {
    // a device or pipe may never end: only files are read
    f = open_for_reading(e, name, mode);
    if (f != nullptr) {
      e.run_files.input(name, "input file " + name);
      return f;
    }
  } else {
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    // Only a regular file, or a name that does not exist yet, can be replaced by a rename. A
    // device such as /dev/null and a mode such as "r+" go to fopen directly.
    const bool staged = (mode[0] == 'w' || mode[0] == 'a') && !is_work_file(e, name) && !name.empty() &&
                        (exists ? S_ISREG(st.st_mode) : errno == ENOENT);
    f = staged ? open_staged(e, name, mode, exists ? &st : nullptr) : std::fopen(name.c_str(), mode);
  }
  if (f != nullptr) return f;
  std::fprintf(e.console.err, "%s\n", std::strerror(errno));
  con_printf(e, "Unable to open %s for ", name.c_str());
  if (mode[0] == 'r') {
    con_printf(e, "reading\n");
  } else if (mode[0] == 'w' || mode[0] == 'a') {
    con_printf(e, "writing\n");
  }
  error_stop(e);
}

void refuse_clash(Engine& e, const std::string& clash) {
  if (clash.empty()) return;
  con_printf(e, "%s.\n", clash.c_str());
  error_stop(e);
}

void refuse_report_as_written_command_file(Engine& e, const std::string& report,
                                           const std::string& written_command_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Compares the files themselves, so two links to one file match, but this needs files that
  // exist.
  bool same = fs::equivalent(report, written_command_file, ec) && !ec;
  if (!same) {
    // Before the files exist, the resolved paths are compared instead: "out/../run.txt" equals
    // "run.txt" when out is an ordinary folder.
    std::error_code ea, eb;
    const fs::path a = fs::weakly_canonical(fs::absolute(report, ea), ea);
    const fs::path b = fs::weakly_canonical(fs::absolute(written_command_file, eb), eb);
    same = !ea && !eb && a == b;
  }
  if (!same) return;
  con_printf(e, "\"%s\" is the command file written by this run and cannot also be the report.\n",
             written_command_file.c_str());
  error_stop(e);
}

void refuse_unreadable(Engine& e, const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    con_printf(e, "%s is a folder, not a file, and cannot be read.\n", name.c_str());
  else
    con_printf(e, "%s is not a regular file and cannot be read.\n", name.c_str());
  error_stop(e);
}

bool is_regular_file(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also true for a folder or a device, unlike is_regular_file. A link whose target is gone counts
// as absent, since stat follows links.
bool file_exists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

int read_bytes(void* buffer, std::size_t n, std::FILE* stream) {
  // fread returns 0 for a size of 0, which would look like a failure. Otherwise the n bytes are
  // read as one item, so a partial read gives 0.
  if (n == 0) return 1;
  return std::fread(buffer, n, 1, stream) == 1 ? 1 : 0;
}

std::string scratch_write_failure(std::FILE* stream, int error) {
  std::string name;
  const int fd = stream != nullptr ? ::fileno(stream) : -1;
  if (fd >= 0) {
    // The name is found through the descriptor because rewind_scratch has only the stream and no
    // Engine whose slots it could search.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink adds no terminating null and cuts long names silently, so a result that fills the
    // buffer is dropped in favour of the general wording.
    if (n > 0 && static_cast<std::size_t>(n) < target.size()) name.assign(target.data(), static_cast<std::size_t>(n));
  }
  std::string text = name.empty() ? "A scratch file in " + temp_directory() : "The scratch file " + name;
  text += " could not be written: ";
  if (error == ENOSPC) {
    text += "the disk is full (";
  } else if (error == EFBIG) {
    text += "the file is too large (";
  } else if (error == 0) {
    return text + "the disk is full or the file too large";
  } else {
    text += "(";
  }
  return text + std::strerror(error) + ")";
}

void write_bytes(Engine& e, const void* buffer, std::size_t n, std::FILE* stream) {
  if (n == 0) return;
  // Cleared so that a failure that sets no errno is not reported with an older, unrelated error.
  // Since fwrite may only fill the buffer, a full disk can also show up later, in rewind_scratch.
  errno = 0;
  if (std::fwrite(buffer, n, 1, stream) == 1) return;
  const int error = errno;
  for (const ScratchSlot& slot : e.scratch.slots) {
    if (slot.in_use && slot.stream == stream) {
      con_printf(e, "%s\n", scratch_write_failure(stream, error).c_str());
      break;
    }
  }
  fatal_error(e, 5);
}

// Stores only the lower triangle, row by row, so a must be symmetric to be restored by dreadmat.
// For n = 3 the order is a00, a10, a11, a20, a21, a22; work needs room for n(n+1)/2 values, and
// lda is the distance between rows.
void dwritemat(Engine& e, int n, const double* a, double* work, std::FILE* stream, int lda) {
  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) work[k++] = a[static_cast<std::size_t>(i) * lda + j];
  }
  write_bytes(e, work, k * sizeof(double), stream);
}

void dreadmat(Engine& e, int n, double* work, double* a, std::FILE* stream, int lda) {
  if (n <= 0) return;
  // Widened before multiplying, as an int would overflow: n = 50000 gives a product of 2500050000.
  const std::size_t count = static_cast<std::size_t>(n) * (static_cast<std::size_t>(n) + 1) / 2;
  if (read_bytes(work, count * sizeof(double), stream) == 0) con_printf(e, "bad dreadmat");
  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      a[static_cast<std::size_t>(i) * lda + j] = work[k];
      // Mirrors each value across the diagonal, rebuilding the half that dwritemat left out.
      a[static_cast<std::size_t>(j) * lda + i] = work[k];
      ++k;
    }
  }
}

// Call it before the first read, as setvbuf requires. The stream uses the vector's memory
// directly, so the vector must neither be resized nor destroyed until the stream is closed.
void buffer_input_file(std::FILE* stream, std::vector<char>& buffer) {
  constexpr std::size_t largest = std::size_t{32} << 10;
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0 || st.st_size <= BUFSIZ) return;
  // A file of 10000 bytes gets a buffer of 10001, one of 100000 bytes the limit of 32768.
  const std::size_t size = std::min(static_cast<std::size_t>(st.st_size) + 1, largest);
  buffer.resize(size);
  if (std::setvbuf(stream, buffer.data(), _IOFBF, size) != 0) buffer.clear();
}

std::string temp_directory() {
  // TMP wins over TMPDIR; a value that does not name an existing folder is passed over.
  for (const char* var : {"TMP", "TMPDIR"}) {
    const char* dir = std::getenv(var);
    if (is_directory(dir)) return dir;
  }
  return "/tmp";
}

// The empty file stays on disk to reserve its name, and release_run_resources deletes it through
// the cleanup entry's slot.
std::string make_temp_file(Engine& e, int& cleanup_entry) {
  std::string name;
  const int fd = create_temp(name, cleanup_entry);
  if (fd < 0) temp_file_failure(e);
  ::close(fd);
  return name;
}

const std::string& work_file_name(Engine& e, int k) {
  ScratchTable& t = e.scratch;
  std::string* names[] = {&t.temp_name_1, &t.temp_name_2, &t.temp_command_file, &t.temp_name_4};
  // k must lie in 1 to 4, since k - 1 indexes both the names and their cleanup entries. The
  // returned reference points into the scratch table, where release_run_resources empties the
  // name.
  const std::size_t i = static_cast<std::size_t>(k - 1);
  std::string& name = *names[i];
  if (name.empty()) name = make_temp_file(e, t.reserved_cleanup[i]);
  return name;
}

std::FILE* open_scratch_file(Engine& e) {
  ScratchSlot* free_slot = nullptr;
  for (ScratchSlot& slot : e.scratch.slots) {
    if (!slot.in_use) {
      free_slot = &slot;
      break;
    }
  }
  if (free_slot == nullptr) {
    con_printf(e, "Cannot open any more scratch files!\n");
    error_stop(e);
  }
  std::string name;
  int cleanup_entry = -1;
  const int fd = create_temp(name, cleanup_entry);
  if (fd < 0) temp_file_failure(e);
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
    unregister_cleanup_file(cleanup_entry);
    temp_file_failure(e);
  }
  free_slot->stream = f;
  free_slot->name = name;
  free_slot->in_use = 1;
  // The slot now owns the stream, the file and the cleanup entry; close_scratch_file or
  // close_scratch_files gives up all three together.
  free_slot->cleanup_slot = cleanup_entry;
  return f;
}

void rewind_scratch(std::FILE* stream) {
  if (stream == nullptr) return;
  errno = 0;
  // ferror catches an earlier failed write that this flush would not repeat. The test must precede
  // std::rewind, which clears the error mark.
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) {
    throw IoError(5, scratch_write_failure(stream, errno));
  }
  std::rewind(stream);
}

// A stream outside the table is merely closed; one inside it also loses its file and frees its
// slot for open_scratch_file.
void close_scratch_file(Engine& e, std::FILE* stream) {
  if (stream == nullptr) return;
  std::fclose(stream);
  for (ScratchSlot& slot : e.scratch.slots) {
    if (slot.in_use && slot.stream == stream) {
      ::unlink(slot.name.c_str());
      unregister_cleanup_file(slot.cleanup_slot);
      slot = ScratchSlot{};
    }
  }
}

// Resetting the slots lets a second call find nothing to close. Copies of the stream pointers
// become invalid here, which is why release_run_resources clears unit_work afterwards.
void close_scratch_files(Engine& e) {
  for (ScratchSlot& slot : e.scratch.slots) {
    if (slot.in_use && slot.stream != nullptr) std::fclose(slot.stream);
    if (!slot.name.empty() && file_exists(slot.name)) ::unlink(slot.name.c_str());
    unregister_cleanup_file(slot.cleanup_slot);
    slot = ScratchSlot{};
  }
}

void wait_seconds(int n) {
  if (n > 0) std::this_thread::sleep_for(std::chrono::seconds(n));
}

}  // namespace trv
