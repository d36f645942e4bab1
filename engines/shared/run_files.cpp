#include "shared/run_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace engines {

namespace fs = std::filesystem;

std::string RunFiles::resolvedName(const std::string& path) const {
    std::error_code ec;
    const std::string p = resolve_(path, ec);
    return ec ? fs::path(path).lexically_normal().string() : p;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat s {};
    if (path.empty() || ::stat(path.c_str(), &s) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino)};
}

void RunFiles::input(const std::string& path, const std::string& use) {
    const std::optional<FileIdentity> id = fileIdentity(path);
    if (!id) return;
    const std::string resolved = resolvedName(path);
    for (const File& f : files_)
        if (f.id == id || f.resolved == resolved) return;  // an input under its first use, or an output read back
    files_.push_back({path, resolved, id, use, false});
}

std::string RunFiles::conflict(const std::string& path, const std::string& use) const {
    const std::optional<FileIdentity> id = fileIdentity(path);
    const std::string resolved = resolvedName(path);
    for (const File& f : files_) {
        // an output is known by its resolved name only: the file it replaced may have given
        // its inode to another file since
        const bool same = (!f.written && id && f.id && *id == *f.id) || resolved == f.resolved;
        if (!same) continue;
        if (f.written && f.use == use) return {};  // the same output named again
        return "\"" + path + "\" is the " + f.use + " of this run and cannot also be the " + use;
    }
    return {};
}

bool RunFiles::written(const std::string& path) const {
    const std::string resolved = resolvedName(path);
    for (const File& f : files_)
        if (f.written && resolved == f.resolved) return true;
    return false;
}

std::string RunFiles::output(const std::string& path, const std::string& use) {
    std::string message = conflict(path, use);
    if (!message.empty()) return message;
    files_.push_back({path, resolvedName(path), fileIdentity(path), use, true});
    return {};
}

}  // namespace engines
