// A fresh folder per test under the build tree (mkdtemp).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace nivostat::testing {

inline std::filesystem::path makeTestFolder(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::path(SUITE_BINARY_DIR) / "test-tmp";
  std::filesystem::create_directories(base);
  std::string tmpl = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace nivostat::testing
