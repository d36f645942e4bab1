// The test's own folder with the fixture files it copies or writes into it.
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace korpath {

class TestDir : public engines::testing::TempDir {
 public:
  std::string file(const std::string& name) const { return *this / name; }
  std::string folder() const { return path().string(); }

  std::string write(const std::string& name, const std::string& text) const {
    put(name, text);
    return file(name);
  }
  // A fixture of tests/testdata, copied in under `as` (its own name when empty).
  std::string copy(const std::string& fixture, const std::string& as = {}) const {
    const std::filesystem::path from = std::filesystem::path(SUITE_TEST_DIR) / "tests" / "testdata" / fixture;
    const std::string to = file(as.empty() ? from.filename().string() : as);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
};

}  // namespace korpath
