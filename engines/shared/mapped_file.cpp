/*
 * Maps a stretch of a regular file read-only and hides the page alignment: data_ points at the
 * requested byte, while base_ and mapped_ describe the whole mapping that munmap needs.
 */
#include "shared/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engines {

MappedFile::~MappedFile() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

bool MappedFile::map(const std::string& path, std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length <= 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const long page = ::sysconf(_SC_PAGESIZE);
  // Once length is known to fit, subtracting it from the file size cannot overflow, as offset +
  // length could.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && page > 0 &&
            length <= info.st_size && offset <= info.st_size - length;
  if (ok) {
    // With 4096-byte pages, offset 5000 gives start 4096, and data_ lies 904 bytes into the
    // mapping.
    const std::int64_t start = offset / page * page;  // the mapping begins on a page
    const auto bytes = static_cast<std::size_t>(offset - start + length);
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(start));
    ok = p != MAP_FAILED;
    if (ok) {
      base_ = p;
      mapped_ = bytes;
      data_ = static_cast<const unsigned char*>(p) + (offset - start);
      size_ = static_cast<std::size_t>(length);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace engines
