#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"

namespace trv {

namespace {

bool is_directory(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a new file exclusively in the temporary directory and enters it in
// the removal list, with interrupts held back in between; -1 on failure.
int create_temp(std::string& name, int& cleanup_entry) {
  std::string pattern = temp_directory() + "/trvXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  const int fd = ::mkstemp(buffer.data());
  if (fd >= 0) {
    name.assign(buffer.data());
    cleanup_entry = register_cleanup_file(name);
  }
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

[[noreturn]] void temp_file_failure(Engine& e) {
  std::fprintf(e.console.err, "tmpfile: %s\n", std::strerror(errno));
  fatal_error(e, 6);
}

}  // namespace

std::FILE* open_file(Engine& e, const std::string& name, const char* mode) {
  // an output may be neither an input of the run nor another of its outputs
  const bool writes = std::strpbrk(mode, "wa+") != nullptr;
  if (writes && !e.run_files.written(name)) refuse_clash(e, e.run_files.output(name, "output file " + name));
  std::FILE* f = std::fopen(name.c_str(), mode);
  if (f != nullptr && !writes) {
    // a device or pipe may never end: only files are read
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fclose(f);
      refuse_unreadable(e, name);
    }
    e.run_files.input(name, "input file " + name);
    return f;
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

void refuse_unreadable(Engine& e, const std::string& name) {
  con_printf(e, "%s is not a regular file and cannot be read.\n", name.c_str());
  error_stop(e);
}

bool is_regular_file(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

int read_bytes(void* buffer, std::size_t n, std::FILE* stream) {
  if (n == 0) return 1;
  return std::fread(buffer, n, 1, stream) == 1 ? 1 : 0;
}

void write_bytes(Engine& e, const void* buffer, std::size_t n, std::FILE* stream) {
  if (n == 0) return;
  if (std::fwrite(buffer, n, 1, stream) != 1) fatal_error(e, 5);
}

void dwritemat(Engine& e, int n, const double* a, double* work, std::FILE* stream, int lda) {
  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) work[k++] = a[static_cast<std::size_t>(i) * lda + j];
  }
  write_bytes(e, work, k * sizeof(double), stream);
}

void dreadmat(Engine& e, int n, double* work, double* a, std::FILE* stream, int lda) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n) * (static_cast<std::size_t>(n) + 1) / 2;
  if (read_bytes(work, count * sizeof(double), stream) == 0) con_printf(e, "bad dreadmat");
  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      a[static_cast<std::size_t>(i) * lda + j] = work[k];
      a[static_cast<std::size_t>(j) * lda + i] = work[k];
      ++k;
    }
  }
}

void buffer_input_file(std::FILE* stream, std::vector<char>& buffer) {
  constexpr std::size_t largest = std::size_t{32} << 10;
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0 || st.st_size <= BUFSIZ) return;
  const std::size_t size = std::min(static_cast<std::size_t>(st.st_size) + 1, largest);
  buffer.resize(size);
  if (std::setvbuf(stream, buffer.data(), _IOFBF, size) != 0) buffer.clear();
}

std::string temp_directory() {
  for (const char* var : {"TMP", "TMPDIR"}) {
    const char* dir = std::getenv(var);
    if (is_directory(dir)) return dir;
  }
  return "/tmp";
}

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
  free_slot->cleanup_slot = cleanup_entry;
  return f;
}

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
