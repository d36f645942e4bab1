// Helpers of the conversion tests: fixtures, the entry on a file of a temporary folder.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korout/outconv.h"
#include "temp_dir.h"

namespace korout::testing {

using engines::testing::TempDir;

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Converts dir/name with the code; `buffer` receives the entry's rewritten name.
inline int32_t convert(const TempDir& dir, const std::string& name, int32_t code, std::string* buffer = nullptr) {
  char path[256] = {};
  const std::string full = dir / name;
  std::strncpy(path, full.c_str(), sizeof path - 1);
  const int32_t r = OUTCONV_main2any(path, code);
  if (buffer) *buffer = path;
  return r;
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

inline std::vector<std::string> files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A korvel87 listing: banner, echo of a command file with the title, the model summary.
inline std::string korvel_listing(const std::string& title, const std::string& body) {
  return "\n                                DATE: 12/14/2026\n                                  TIME: 16:04\n\n"
         "                                K O R V E L  8.72\n\n                                       BY\n\n"
         "                         the StatSuite project\n\n"
         " The following lines were read from file run.ks8:\n\n " + title +
         "\n DA NI=2 NO=10 MA=CM\n LA\n A B\n OU ME=ML\n\n " + title +
         "\n\n   Number of Input Variables  2\n   Number of Y - Variables    0\n"
         "   Number of X - Variables    2\n   Number of ETA - Variables  0\n"
         "   Number of KSI - Variables  1\n   Number of Observations    10\n\n " + title + "\n\n" + body;
}

}  // namespace korout::testing
