// Helpers of the driver tests: temporary folders, file contents, masking of times.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/reference.h"
#include "../../shared/tests/support/run_program.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"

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

// Copies tests/testdata/<fixture>/* into dir.
inline void copyKorvelFixture(const TempDir& dir, const std::string& fixture) {
  for (const auto& e : std::filesystem::directory_iterator(std::string(SUITE_TEST_DIR) +
                                                           "/tests/testdata/" + fixture))
    std::filesystem::copy_file(e.path(), dir.path() / e.path().filename());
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

// The three-factor reference fit of the nine-test data (lavaan's output, testdata/hs1939).
inline std::string hs1939Reference() {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939_cfa_ml.txt";
}

using engines::testsupport::namedVectors;

// The number that follows the first occurrence of text in the report (NaN when absent).
// s without its leading and trailing blanks.
inline std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// v written with as many decimals as the printed text has.
inline std::string likePrinted(double v, const std::string& printed) {
  const size_t dot = printed.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(printed.size() - dot - 1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

inline double numberAfter(const std::string& report, const std::string& text) {
  const size_t p = report.find(text);
  if (p == std::string::npos) return std::nan("");
  std::istringstream is(report.substr(p + text.size(), 40));
  double v = std::nan("");
  is >> v;
  return v;
}

// The "name value" pairs of a file of expected values (the first number of each line).
inline std::map<std::string, double> namedValues(const std::string& path) {
  std::map<std::string, double> m;
  for (const auto& [name, values] : namedVectors(path))
    if (!values.empty()) m[name] = values.front();
  return m;
}

// Writes a GVD file at path with the given header, variable names and the numbers of a text
// file, case by case; recode maps each value before it is stored.
template <typename Recode>
void writeGvdFromText(const std::string& path, const engines::GvdHeader& header,
                      const std::vector<std::string>& names, const std::string& text, Recode recode) {
  engines::GvdFile f;
  f.header = header;
  for (const std::string& n : names) f.vars.emplace_back().name = n;
  std::istringstream values(text);
  for (double v; values >> v;) f.data.push_back(recode(v));
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

using engines::testsupport::runProgram;
using engines::testsupport::Streams;

// Runs korvel87 in dir with the arguments and the standard streams io (the null device by
// default); returns its exit status (128 when it did not end normally).
inline int runKorvel(const TempDir& dir, const std::vector<std::string>& args, const Streams& io = {}) {
  std::vector<std::string> words = {SUITE_BINARY_DIR "/engines/korvel/korvel87"};
  words.insert(words.end(), args.begin(), args.end());
  return runProgram(words, dir.path(), io);
}

// The little-endian value of type T at byte offset off of a file's bytes.
template <class T>
T valueAt(const std::string& bytes, size_t off) {
  T v;
  std::memcpy(&v, bytes.data() + off, sizeof v);
  return v;
}
inline int32_t i32At(const std::string& b, size_t off) { return valueAt<int32_t>(b, off); }
inline double f64At(const std::string& b, size_t off) { return valueAt<double>(b, off); }
inline float f32At(const std::string& b, size_t off) { return valueAt<float>(b, off); }

}  // namespace korvel::drivertest
