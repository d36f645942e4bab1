// Runs of an engine on damaged or hostile inputs: each case copies a fixture folder into a
// fresh folder (and makes its links there), runs the program there and checks its exit status, a message, and that
// every input file is byte for byte as it was.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace engines::testsupport {

struct HostileCase {
  std::string folder;             // testdata/hostile/<folder>
  std::vector<std::string> args;  // after the program
  int status;                     // the expected exit status
  std::string file;               // where the message is looked for ("" for the console)
  std::string message;            // a text the file or console holds
  std::vector<std::string> absent = {};  // files the run must not leave
  // links made in the folder before the run (name, target), "/dev/full" standing for a full disk
  std::vector<std::pair<std::string, std::string>> links = {};
  // variables set in the program's environment (NAME=value), through env(1)
  std::vector<std::string> environment = {};
};

inline std::string slurpFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::map<std::string, std::string> folderContents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = slurpFile(e.path());
  return files;
}

// Runs every case with the program; fixtures lie in fixtures/<folder>.
inline void runHostileCases(const std::string& program, const std::filesystem::path& fixtures,
                            const std::vector<HostileCase>& cases) {
  namespace fs = std::filesystem;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string tmpl = (fs::temp_directory_path() / "hostile_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    for (const auto& e : fs::directory_iterator(fixtures / c.folder))
      fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::recursive);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir / name);
    const std::map<std::string, std::string> before = folderContents(dir);
    std::vector<std::string> words;
    if (!c.environment.empty()) {
      words.push_back("/usr/bin/env");
      words.insert(words.end(), c.environment.begin(), c.environment.end());
    }
    words.push_back(program);
    words.insert(words.end(), c.args.begin(), c.args.end());
    const int status = runProgram(words, dir, {"/dev/null", ".console", ""});
    const std::string console = slurpFile(dir / ".console");
    EXPECT_EQ(status, c.status) << console;
    const std::string text = c.file.empty() ? console : slurpFile(dir / c.file);
    EXPECT_NE(text.find(c.message), std::string::npos) << c.message << "\n---\n" << text;
    const std::map<std::string, std::string> after = folderContents(dir);
    for (const auto& [name, bytes] : before) {
      const auto it = after.find(name);
      EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " changed";
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace engines::testsupport
