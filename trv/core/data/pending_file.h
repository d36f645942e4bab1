// A file written under a temporary name beside its final name and renamed
// over it only when complete.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace trv {

struct Engine;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Created at once (an existing name is refused by the same-file rule, a file
// that cannot be made stops the run); removed unless commit() ran.
class PendingFile {
 public:
  PendingFile(Engine& e, std::string final_path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() { return stream_; }
  // Closes the stream and renames the file to its final name (IoError on failure).
  void commit();

 private:
  std::string final_path_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  int cleanup_entry_ = -1;
};

}  // namespace trv
