// A folder of the target's own for the command-file readers: the command file is written there
// and the files it names are looked for and written there, never elsewhere.
#pragma once

#include <stdlib.h>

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

inline void fuzzWriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Removes what the last input left in the folder.
inline void fuzzEmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    std::filesystem::remove_all(e.path(), ec);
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
