// Scratch folders and files of the KorApp tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "korutils/utils.h"

namespace korapp_test {

// A fresh folder under the temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string marker = korutils::GetTempName("korapp");
    dir_ = marker + ".d";
    std::filesystem::create_directories(dir_);
    std::filesystem::remove(marker);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string folder() const { return dir_.string() + "/"; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

 private:
  std::filesystem::path dir_;
};

}  // namespace korapp_test
