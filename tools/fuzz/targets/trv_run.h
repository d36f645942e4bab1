// Whole runs of the TRV engines on one fuzzing input, in a folder of the target's own: the
// input's first byte chooses what is run, the rest holds the files of the run, separated by
// a line "#--" (which files, in which order, the targets say).
// The run's working folder and TMP are that folder while the run lasts; what it wrote is
// removed after it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/engine.h"
#include "fuzz_folder.h"

// The parts of `text` before, between and after the separators "\n#--\n".
inline std::vector<std::string_view> fuzzRunParts(std::string_view text) {
  static constexpr std::string_view separator = "\n#--\n";
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// False for a command file or template that could name a file outside the working folder: a folder
// separator is allowed only after a name character ("a/b" stays inside, "/a", "../a" and
// "c:\a" do not).
inline bool fuzzRunNamesStayInFolder(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' && text[i] != '\\') continue;
    if (i == 0) return false;
    const unsigned char c = static_cast<unsigned char>(text[i - 1]);
    if (!(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

// The names of the data files an MDM template names ("l1fname:", "rowfname:" ... lines, in
// order), or "d1", "d2", "d3" where it names none that is a plain file name.
inline std::vector<std::string> fuzzTemplateDataNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty() && names.size() < 3) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t key = line.find("fname:");
    if (key == std::string_view::npos) continue;
    std::string name(line.substr(key + 6));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
    bool plain = !name.empty() && name.size() < 64 && name != "." && name != "..";
    for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_');
    names.push_back(plain ? name : "d" + std::to_string(names.size() + 1));
  }
  while (names.size() < 3) names.push_back("d" + std::to_string(names.size() + 1));
  return names;
}

// The console of the runs: nothing to read, output dropped.
inline std::FILE* fuzzRunConsole() {
  static std::FILE* null = std::fopen("/dev/null", "r+");
  if (null == nullptr) std::abort();
  return null;
}

// Writes `files` (name, contents) in the target's folder and calls `run(engine)` there
// with the engine made from `params`; empties the folder after.
template <class Run>
void fuzzRunEngine(const char* target, trv::EngineParams params,
                   const std::vector<std::pair<std::string, std::string_view>>& files, Run&& run) {
  const std::string& folder = fuzzFolder(target);
  for (const auto& [name, text] : files) fuzzWriteFile(folder + name, text);
  static const std::string home = [] {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) std::abort();
    std::string s = here;
    std::free(here);
    return s;
  }();
  if (::chdir(folder.c_str()) != 0) std::abort();
  ::setenv("TMP", folder.c_str(), 1);  // the engines' temporary files
  {
    params.pause = [](int) {};
    trv::Engine e(params);
    e.console.in = fuzzRunConsole();
    e.console.out = fuzzRunConsole();
    e.console.err = fuzzRunConsole();
    run(e);
  }
  if (::chdir(home.c_str()) != 0) std::abort();
  fuzzEmptyFolder(folder);
}
