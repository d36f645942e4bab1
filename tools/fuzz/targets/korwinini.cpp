// KorWin32's settings file (KorWin32.ini) as the program reads it at start (the recent files and
// the option records) and merges its own keys into it at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_folder.h"
#include "korapp/options.h"

namespace {
constexpr std::size_t kRecentFiles = 4;  // the program's recent-file list
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzzFolder("korwinini");
  const std::string path = folder + "KorWin32.ini";
  fuzzWriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> recent = korapp::loadRecentFiles(korapp::readIniFile(path), kRecentFiles);
  korapp::COption options;
  korapp::IniFile ini = korapp::readIniFile(path);
  korapp::loadOptions(ini, options);
  korapp::saveOptions(options, ini);
  korapp::saveRecentFiles(recent, kRecentFiles, ini);
  const std::string text = ini.format();
  fuzzEmptyFolder(folder);
  return 0;
}
