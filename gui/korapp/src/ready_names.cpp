/*
 * Reads two counted lists of names from korready.fil in the folder of a given output path, and
 * holds the one CPathRunResult pointer that the rest of the program shares. The pointer is null
 * until set and is not owned here.
 */
#include "korapp/ready_names.h"

#include <cstdlib>
#include <fstream>

#include "shared/filenames.h"

namespace korapp {

namespace {

std::string trimmed(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  const char* blanks = " \t";
  std::size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// Reads a count line and that many trimmed lines.
bool readList(std::istream& in, std::vector<std::string>& list) {
  std::string line;
  if (!std::getline(in, line)) return false;
  line = trimmed(line);
  char* end = nullptr;
  long n = std::strtol(line.c_str(), &end, 10);
  // Rejects a line without a leading number and a negative count; text after the number is
  // ignored.
  if (end == line.c_str() || n < 0) return false;
  for (long i = 0; i < n; ++i) {
    if (!std::getline(in, line)) return false;
    list.push_back(trimmed(line));
  }
  return true;
}

CPathRunResult* installed = nullptr;

}  // namespace

bool readReadyNames(const std::string& output, std::vector<std::string>& groups, std::vector<std::string>& lines) {
  groups.clear();
  lines.clear();
  std::ifstream in(engines::findExisting(engines::directoryPart(output) + "korready.fil"), std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first)) return false;
  if (!readList(in, groups)) {
    groups.clear();
    return false;
  }
  // Entries read before a failure are dropped, yet the call still succeeds if there are groups or
  // the input has ended.
  if (!readList(in, lines)) {
    lines.clear();
    return !groups.empty() || in.eof();
  }
  return true;
}

CPathRunResult* pathRunResult() { return installed; }

void setPathRunResult(CPathRunResult* implementation) { installed = implementation; }

}  // namespace korapp
