// Helpers of the driver tests: temporary folders, file contents, masking of times.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::drivertest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvelXXXXXX").string();
    char* p = mkdtemp(pattern.data());
    if (p == nullptr) std::abort();
    path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  std::string l;
  while (std::getline(is, l)) out.push_back(l);
  return out;
}

// Dates, times and processor times become "##".
inline std::string maskTimes(std::string text) {
  text = std::regex_replace(text, std::regex(R"(DATE: [ 0-9]{2}/[ 0-9]{2}/[0-9]{4})"),
                            "DATE: ##/##/####");
  text = std::regex_replace(text, std::regex(R"(TIME: [ 0-9]{2}:[0-9]{2})"), "TIME: ##:##");
  text = std::regex_replace(text, std::regex(R"(Time used: [ 0-9]{4}\.[0-9]{3} Seconds)"),
                            "Time used: ####.### Seconds");
  return text;
}

}  // namespace korvel::drivertest
