/*
 * Reads and writes a small set of settings held in one section of an INI file. Both directions use
 * the same line reader, section test and key lookup, so a line that loading takes as a setting is
 * also one that saving replaces. Loading starts from the defaults and overwrites them one accepted
 * line at a time; saving rebuilds the whole file in memory and writes it once.
 */
#include "prefs/preferences.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "model/common.h"

namespace trv::wtrv {

namespace {

// Must stay upper case: sameSection folds the line to upper case before comparing, so [trv]
// matches too.
const char* const kSection = "[TRV]";

struct Key {
  const char* name;
  long long min, max;
};
// fgcolor, bgcolor, datpref, showmixed, uselevsubs, dogamgraph.
const Key kKeys[] = {{"fgcolor", 0, 0xFFFFFF}, {"bgcolor", 0, 0xFFFFFF}, {"datpref", 0, 9},
                     {"showmixed", 0, 1},      {"uselevsubs", 0, 1},      {"dogamgraph", 0, 1}};

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool isSection(const std::string& line) { return !line.empty() && line.front() == '['; }

bool sameSection(const std::string& line) {
  const std::string t = trim(line);
  if (t.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::toupper(static_cast<unsigned char>(t[i])) != kSection[i]) return false;
  }
  return true;
}

// Index into kKeys of the key of a "key=value" line, or -1.
int keyOf(const std::string& line, std::string* value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return -1;
  const std::string key = trim(line.substr(0, eq));
  for (int i = 0; i < 6; ++i) {
    if (key == kKeys[i].name) {
      if (value) *value = trim(line.substr(eq + 1));
      return i;
    }
  }
  return -1;
}

// Takes the text only when all of it is a decimal number within the inclusive bounds: for datpref
// "9" passes, while "10", "9x" and empty text leave `out` untouched. The empty test is needed
// because strtoll would return 0 with `end` at the terminator.
bool parseValue(const std::string& text, const Key& key, long long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < key.min || v > key.max) return false;
  out = v;
  return true;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that cannot be opened gives no lines, so loading keeps the defaults and saving starts a
  // new file.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

void LoadPreferences(Preferences& prefs, const std::string& iniPath) {
  prefs = Preferences();
  bool inSection = false;
  for (const std::string& line : readLines(iniPath)) {
    const std::string t = trim(line);
    if (isSection(t)) {
      inSection = sameSection(t);
      continue;
    }
    std::string text;
    const int k = inSection ? keyOf(t, &text) : -1;
    long long v = 0;
    if (k < 0 || !parseValue(text, kKeys[k], v)) continue;
    // The case numbers are positions in kKeys, and `values` in SavePreferences has the same order;
    // a new key needs all three and the loop limits of 6 changed together.
    switch (k) {
      case 0: prefs.textColour = static_cast<std::uint32_t>(v); break;
      case 1: prefs.backgroundColour = static_cast<std::uint32_t>(v); break;
      case 2: prefs.preferredDataType = static_cast<int>(v); break;
      case 3: prefs.showMixed = static_cast<int>(v); break;
      case 4: prefs.useLevelSubscripts = static_cast<int>(v); break;
      case 5: prefs.graphFileWanted = static_cast<int>(v); break;
      default: break;
    }
  }
}

bool SavePreferences(const Preferences& prefs, const std::string& iniPath) {
  const long long values[6] = {prefs.textColour, prefs.backgroundColour, prefs.preferredDataType,
                               prefs.showMixed, prefs.useLevelSubscripts, prefs.graphFileWanted};
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(std::string(kKeys[i].name) + "=" + std::to_string(values[i]));

  // The file's lines without the six keys of [TRV]; the keys go right after the section line.
  std::vector<std::string> out;
  bool inSection = false, found = false;
  for (const std::string& line : readLines(iniPath)) {
    const std::string t = trim(line);
    if (isSection(t)) {
      inSection = sameSection(t);
      out.push_back(line);
      if (inSection && !found) {
        out.insert(out.end(), keys.begin(), keys.end());
        found = true;
      }
      continue;
    }
    // Dropped in a repeated [TRV] section as well. Loading lets the last value win, so an old line
    // further down would override the keys just written.
    if (inSection && keyOf(t, nullptr) >= 0) continue;
    out.push_back(line);
  }
  if (!found) {
    out.push_back(kSection);
    out.insert(out.end(), keys.begin(), keys.end());
  }
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(iniPath).parent_path();
  // With the error code passed, a failure here does not throw; the return value comes from the
  // write.
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  std::string text;
  for (const std::string& line : out) text += line + '\n';
  return WriteFileWhole(iniPath, text);
}

}  // namespace trv::wtrv
