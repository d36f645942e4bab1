// A run's private folder for its scratch files: made new for the run (so that runs started
// in one folder never meet and a read-only command folder works) and removed with everything
// in it when the run ends.
#pragma once

#include <string>

namespace engines {

class ScratchFolder {
public:
    ScratchFolder() = default;
    // Makes the folder "<prefix>.XXXXXX" in $TMPDIR, else in fallback, else in the system's
    // temporary folder. IoError when it cannot be made.
    ScratchFolder(const std::string& prefix, const std::string& fallback);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;

    // The folder with a trailing "/"; "" before one was made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    void remove() noexcept;
    std::string path_;
};

}  // namespace engines
