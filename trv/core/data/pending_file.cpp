/*
 * Creates an output file under a random temporary name beside its final path, so the final name
 * changes only once the content is complete. The constructor checks for a clash and opens the
 * stream, the caller writes through it, and commit closes and renames. The destructor removes
 * whatever was not committed.
 */
#include "data/pending_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <unistd.h>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"

namespace trv {

PendingFile::PendingFile(Engine& e, std::string final_path) : final_path_(std::move(final_path)) {
  refuse_clash(e, e.run_files.output(final_path_, "MDM file"));
  std::random_device seed;
  std::mt19937_64 gen((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^
                      static_cast<std::uint64_t>(::getpid()));
  // the file is created and entered in the removal list with interrupts held back in between
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  // Only a name already taken leads to another attempt; any other failure leaves the loop with a
  // null stream.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = final_path_ + ".tmp" + std::to_string(gen() % 1000000000ULL);
    const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0) stream_ = ::fdopen(fd, "wb");
    if (fd >= 0 && stream_ == nullptr) {
      ::close(fd);
      ::unlink(temp_path_.c_str());
    }
    break;
  }
  // Registering before the signals are released leaves no moment when an interrupt could strand
  // the new file.
  if (stream_ != nullptr) cleanup_entry_ = register_cleanup_file(temp_path_);
  const int opened = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // A handler run when the mask is restored may change errno, which the message below needs.
  errno = opened;
  if (stream_ == nullptr) {
    const int err = errno;
    std::fprintf(e.console.err, "%s\n", std::strerror(err));
    con_printf(e, "Unable to open %s for writing\n", final_path_.c_str());
    temp_path_.clear();
    error_stop(e);
  }
}

PendingFile::~PendingFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  // The entry goes last, so an interrupt before the unlink still finds the file listed.
  unregister_cleanup_file(cleanup_entry_);
}

void PendingFile::commit() {
  // ferror catches an earlier failed write that a successful flush would hide.
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  // Cleared before any throw, so the destructor does not close the stream twice but still unlinks
  // the temporary file.
  stream_ = nullptr;
  if (!flushed || !closed) throw IoError(5, "write failed: " + final_path_);
  if (put_in_place(temp_path_, final_path_) != 0) {
    throw IoError(0, "Unable to rename " + temp_path_ + " to " + final_path_ + ": " +
                         std::strerror(errno));
  }
  temp_path_.clear();
}

}  // namespace trv
