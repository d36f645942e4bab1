// Helpers of the MDM creation tests: a working folder, small files, file contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base_test_support.h"

namespace trv::testing {

// A fresh folder that is also the current directory while the object lives
// (the statistics file and "creatmdm.mdmt" are written there).
class WorkDir {
 public:
  WorkDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(tmp_.path()); }
  ~WorkDir() { std::filesystem::current_path(old_); }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::string file(const std::string& name) const { return tmp_.path() + "/" + name; }
  const std::string& path() const { return tmp_.path(); }

 private:
  TempDirScope tmp_;
  std::filesystem::path old_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace trv::testing
