// Hostile-input runs of a TRV-family engine: the cases of hostile_runs.h, each with a
// temporary folder of its own (TMP) that the run must leave empty.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../engines/shared/tests/support/hostile_runs.h"

namespace trv::testsupport {

inline void runTrvHostileCases(const std::string& program, const std::filesystem::path& fixtures,
                               const std::vector<engines::testsupport::HostileCase>& cases) {
  namespace fs = std::filesystem;
  const char* old = std::getenv("TMP");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  for (const engines::testsupport::HostileCase& c : cases) {
    std::string tmp = (fs::temp_directory_path() / "trvtmp_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    ::setenv("TMP", tmp.c_str(), 1);
    engines::testsupport::runHostileCases(program, fixtures, {c});
    EXPECT_TRUE(fs::is_empty(tmp)) << c.folder << ": temporary files left";
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  if (saved) {
    ::setenv("TMP", saved->c_str(), 1);
  } else {
    ::unsetenv("TMP");
  }
}

}  // namespace trv::testsupport
