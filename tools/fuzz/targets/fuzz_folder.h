// A folder of the target's own for the command-file readers: the command file is written there
// and the files it names are looked for and written there, never elsewhere.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

// False for an input that could name a file outside the folder (a folder separator in it).
inline bool fuzzNamesStayInFolder(std::string_view text) {
  return text.find_first_of("/\\") == std::string_view::npos;
}

// The folder (with a trailing "/"), made at the first call in TMPDIR (else /tmp) and removed
// when the process ends.
inline const std::string& fuzzFolder(const char* target) {
  // kept until the end of the process, past the exit handler that removes the folder
  static const std::string& folder = *new std::string([target] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_" +
                          target + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzzFolder(""), ec);
    });
    return pattern + "/";
  }());
  return folder;
}

// Plain system calls: a stream's buffer and a directory stream made for every input cost more
// under the sanitizers than the reading itself.
inline void fuzzWriteFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Removes what the last input left in the folder (the listing is read again after a pass that
// removed something: entries removed during a read may hide others).
inline void fuzzEmptyFolder(const std::string& folder) {
  static DIR* const listing = ::opendir(folder.c_str());  // one folder a process
  if (listing == nullptr) std::abort();
  for (bool removed = true; removed;) {
    removed = false;
    ::rewinddir(listing);
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      std::error_code ec;
      if (::unlinkat(::dirfd(listing), e->d_name, 0) == 0)
        removed = true;
      else if (std::filesystem::remove_all(folder + e->d_name, ec); !ec)  // a folder
        removed = true;
    }
  }
}

// One fuzzing input as the command file `fileName` in the target's folder: `read` takes the
// folder and the command file's path; what it wrote is removed after it. An input that could
// name a file outside the folder is not run (-1: not kept in the corpus).
inline int fuzzCommandFile(const char* target, const char* fileName, const uint8_t* data, size_t size,
                           const std::function<void(const std::string&, const std::string&)>& read) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!fuzzNamesStayInFolder(text)) return -1;
  const std::string& folder = fuzzFolder(target);
  const std::string input = folder + fileName;
  fuzzWriteFile(input, text);
  read(folder, input);
  fuzzEmptyFolder(folder);
  return 0;
}
