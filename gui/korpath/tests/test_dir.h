// A private temporary folder of a test, removed at its end, with the fixture files the
// test copies or writes into it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace korpath {

class TestDir {
 public:
  TestDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/korpath.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary);
    out << text;
    return file(name);
  }
  // A fixture of tests/testdata, copied in under `as` (its own name when empty).
  std::string copy(const std::string& fixture, const std::string& as = {}) const {
    const std::filesystem::path from = std::filesystem::path(SUITE_TEST_DIR) / "tests" / "testdata" / fixture;
    const std::string to = file(as.empty() ? from.filename().string() : as);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }

 private:
  std::string path_;
};

}  // namespace korpath
