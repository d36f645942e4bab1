// Reference values kept beside a test fixture: one name and its numbers per line.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace engines::testsupport {

// The numbers of each name in the file at path (empty when it cannot be read).
inline std::map<std::string, std::vector<double>> namedVectors(const std::filesystem::path& path) {
  std::map<std::string, std::vector<double>> m;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string name;
    is >> name;
    double v;
    while (is >> v) m[name].push_back(v);
  }
  return m;
}

}  // namespace engines::testsupport
