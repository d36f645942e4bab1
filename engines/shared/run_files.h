// The files of one run: what it reads and what it writes. An output may be neither one of the
// run's inputs nor another of its outputs; files are compared by identity (device and inode
// after the name is resolved), so another spelling or a link to the same file is the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/filenames.h"

namespace engines {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an existing file (links followed); none when it does not exist.
std::optional<FileIdentity> fileIdentity(const std::string& path);

class RunFiles {
public:
    // Records a file the run reads, with its use ("command file", "data file", ...). A name
    // of no existing file is not recorded.
    void input(const std::string& path, const std::string& use);
    // "" when path may be written as use (it is then recorded); otherwise the message that
    // refuses it, naming both uses. Nothing is opened or written here.
    std::string output(const std::string& path, const std::string& use);
    // The message of output() without recording.
    std::string conflict(const std::string& path, const std::string& use) const;
    // True when path was recorded as an output.
    bool written(const std::string& path) const;

private:
    struct File {
        std::string path;
        std::string resolved;  // absolute, links resolved as far as the file exists
        std::optional<FileIdentity> id;
        std::string use;
        bool written = false;
    };
    // absolute, links resolved as far as the file exists
    std::string resolvedName(const std::string& path) const;

    std::vector<File> files_;
    ResolvedNames resolve_;
};

}  // namespace engines
