// A runtime folder of the test binary's own (XDG_RUNTIME_DIR), made in the temporary folder when
// the environment names none and removed when the binary ends, so that Qt does not leave one of
// its own in the temporary folder. The programs a test starts inherit it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct RuntimeFolder {
  std::string path;
  pid_t owner = ::getpid();
  RuntimeFolder() {
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "test_runtime_XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) return;  // mkdtemp makes it private (0700)
    path = pattern;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (path.empty() || ::getpid() != owner) return;  // not in a forked child that ends through exit()
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const RuntimeFolder folder;

}  // namespace
