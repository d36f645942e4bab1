// Helpers of the driver tests: temporary folders, file contents, masking of times.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// The "name value" pairs of a file of expected values.
inline std::map<std::string, double> namedValues(const std::string& path) {
  std::map<std::string, double> m;
  std::ifstream in(path);
  std::string name;
  double v;
  while (in >> name >> v) m[name] = v;
  return m;
}

// The function values of the technical output (third number of each line of a search).
inline std::vector<double> fitValues(const std::string& report) {
  static const std::regex line(
      R"(^ {10}[ 0-9]{10}   ([ -]\d\.\d{8}E[+-]\d\d)   ([ -]\d\.\d{8}E[+-]\d\d)   ([ -]\d\.\d{8}E[+-]\d\d)$)");
  std::vector<double> out;
  for (const auto& l : lines(report)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(std::stod(m[3].str()));
  }
  return out;
}

inline double lastFit(const std::string& report) {
  const auto v = fitValues(report);
  return v.empty() ? std::nan("") : v.back();
}

}  // namespace korvel::drivertest
