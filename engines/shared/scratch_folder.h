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
    // The same folder made only when its path is first asked for (a run that writes no scratch
    // file makes none); IoError then when it cannot be made.
    static ScratchFolder whenAsked(const std::string& prefix, const std::string& fallback);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&& other) noexcept;

    // The folder with a trailing "/"; "" before one was made.
    const std::string& path() const {
        if (path_.empty() && !prefix_.empty()) make();
        return path_;
    }
    std::string file(const std::string& name) const { return path() + name; }
    // whether the folder exists (a folder made when asked is not made by this)
    bool made() const { return !path_.empty(); }

private:
    void make() const;
    void remove() noexcept;
    mutable std::string path_;
    mutable int cleanup_ = -1;  // the interrupt's entry for the folder
    std::string prefix_, fallback_;  // of a folder still to be made when asked
};

}  // namespace engines
