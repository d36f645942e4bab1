#include "shared/scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "shared/io_error.h"

namespace engines {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix, const std::string& fallback) {
    std::error_code ec;
    std::string base;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0' && fs::is_directory(t, ec)) base = t;
    else if (!fallback.empty()) base = fallback;
    else base = fs::temp_directory_path(ec).string();
    if (base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
    std::string tmpl = base + prefix + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw IoError("cannot create a scratch folder in " + base);
    path_ = tmpl + "/";
}

ScratchFolder::~ScratchFolder() { remove(); }

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void ScratchFolder::remove() noexcept {
    if (path_.empty()) return;
    // most runs leave the folder empty: one rmdir then does
    if (::rmdir(path_.c_str()) != 0) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    path_.clear();
}

}  // namespace engines
