// A stretch of a file mapped read-only into memory: its bytes without a copy, from the
// system's cache of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engines {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps length bytes of the file from offset on; false (nothing mapped) when the file cannot
  // be opened or mapped or is shorter than that.
  bool map(const std::string& path, std::int64_t offset, std::int64_t length);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace engines
