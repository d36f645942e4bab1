/*
 * Creates a uniquely named folder with mkdtemp, either in the constructor or, after whenAsked, at
 * the first path() call, and deletes it with its contents in the destructor. A non-empty path_
 * means that the folder was made; an empty path_ with a non-empty prefix_ means that it is still
 * to be made. Creation and removal both hold interrupts, so that the folder on disk and its
 * cleanup entry change together.
 */
#include "shared/scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "shared/interrupt_cleanup.h"
#include "shared/io_error.h"

namespace engines {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix, const std::string& fallback) {
    prefix_ = prefix, fallback_ = fallback;
    make();
}

ScratchFolder ScratchFolder::whenAsked(const std::string& prefix, const std::string& fallback) {
    ScratchFolder f;
    f.prefix_ = prefix, f.fallback_ = fallback;
    return f;
}

void ScratchFolder::make() const {
    std::error_code ec;
    std::string base;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0' && fs::is_directory(t, ec)) base = t;
    else if (!fallback_.empty()) base = fallback_;
    else base = fs::temp_directory_path(ec).string();
    if (base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
    // For base "/tmp/" and prefix "run" this is "/tmp/run.XXXXXX"; mkdtemp replaces the X's in
    // place, so tmpl then holds the real name.
    std::string tmpl = base + prefix_ + ".XXXXXX";
    const InterruptsHeld held;  // an interrupt finds the folder registered
    if (mkdtemp(tmpl.data()) == nullptr) throw IoError("cannot create a scratch folder in " + base);
    path_ = tmpl + "/";
    cleanup_ = registerScratchFolder(tmpl);
}

ScratchFolder::~ScratchFolder() { remove(); }

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      cleanup_(std::exchange(other.cleanup_, -1)),
      prefix_(std::exchange(other.prefix_, {})),
      fallback_(std::exchange(other.fallback_, {})) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
    if (this != &other) {
        // The present folder goes first, since the next lines overwrite its path and cleanup
        // entry.
        remove();
        path_ = std::exchange(other.path_, {});
        cleanup_ = std::exchange(other.cleanup_, -1);
        prefix_ = std::exchange(other.prefix_, {});
        fallback_ = std::exchange(other.fallback_, {});
    }
    return *this;
}

void ScratchFolder::remove() noexcept {
    if (path_.empty()) return;
    const InterruptsHeld held;
    // most runs leave the folder empty: one rmdir then does
    if (::rmdir(path_.c_str()) != 0) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    releaseCleanup(cleanup_);
    cleanup_ = -1;
    path_.clear();
    // Without a prefix a later path() returns "" and does not make a second folder.
    prefix_.clear();
}

}  // namespace engines
