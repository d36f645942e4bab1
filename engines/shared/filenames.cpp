// File-name helpers.
#include "shared/filenames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "shared/io_error.h"

namespace engines {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Only spaces are cut, not tabs. The result is a view into the caller's text and must not outlive
// it.
std::string_view trimBlanks(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// "\" -> "/" and runs of separators collapsed to one
std::string normalise(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (isSep(c)) {
            if (out.empty() || out.back() != '/') out += '/';
        } else {
            out += c;
        }
    }
    return out;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    // Sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed because std::tolower is undefined for a negative char other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool hasDrivePart(std::string_view name) {
    name = trimBlanks(name);
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string toSlashes(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool hasPath(std::string_view name) {
    return name.find_first_of("/\\") != std::string_view::npos || hasDrivePart(name);
}

std::string directoryPart(std::string_view path) {
    size_t p = path.find_last_of("/\\");
    // The separator stays with the folder, so folder plus file name gives the path back;
    // findExisting cuts off the file name by this length.
    if (p != std::string_view::npos) return std::string(path.substr(0, p + 1));
    if (hasDrivePart(path)) return std::string(path.substr(0, 2));
    return {};
}

std::string resolveName(std::string_view name, std::string_view curdir) {
    name = trimBlanks(name);
    curdir = trimBlanks(curdir);
    // Both are checked before either is used, so a drive part in curdir is refused even when name
    // carries its own folder.
    for (std::string_view s : {name, curdir}) {
        if (hasDrivePart(s))
            throw IoError("file name \"" + std::string(s) + "\" has a drive part (\"" + std::string(s.substr(0, 2)) +
                          "\"); drive letters are not supported here: use a path such as /data/file or a "
                          "name relative to the command file's folder");
    }
    if (name.empty()) return {};
    // A name with a folder part is taken as it stands; only a bare file name lives in curdir.
    if (hasPath(name) || curdir.empty()) return normalise(name);
    // curdir may already end in a separator: "/data/" and "a.dat" give "/data//a.dat", which
    // normalise turns into "/data/a.dat".
    return normalise(std::string(curdir) + "/" + std::string(name));
}

std::string findExisting(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty() || fs::exists(path, ec)) return path;
    std::string dir = directoryPart(path);
    std::string file = path.substr(dir.size());
    if (file.empty()) return path;
    std::vector<std::string> found;
    // Only the last component is matched without regard to case. A folder that cannot be read ends
    // the loop through ec instead of throwing, and with nothing found the path goes back
    // unchanged.
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (equalNoCase(n, file)) found.push_back(n);
    }
    if (found.empty()) return path;
    std::sort(found.begin(), found.end());  // several spellings: the same choice every time
    return dir + found.front();
}

std::string stemOf(std::string_view path) {
    size_t sep = path.find_last_of("/\\");
    size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "run.1/out" stays whole, while
    // "run.1/out.tar.gz" loses only ".gz".
    if (dot == std::string_view::npos || dot < start) return std::string(path);
    return std::string(path.substr(0, dot));
}

std::string ResolvedNames::operator()(const std::string& path, std::error_code& ec) const {
    namespace fs = std::filesystem;
    ec.clear();
    if (path.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    fs::path absolute(path);
    if (!absolute.is_absolute()) {
        // A failed read leaves current_ empty, so the next relative name tries again. This const
        // call writes the mutable members, so threads sharing one object need a lock.
        if (current_.empty()) current_ = fs::current_path(ec);
        if (ec) return {};
        absolute = current_ / absolute;
    }
    const fs::path name = absolute.filename();
    struct stat s {};
    // The short way needs a name that can simply be joined to the resolved folder. A failed lstat
    // counts as plain, so a file yet to be created can take it too.
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       (::lstat(absolute.c_str(), &s) != 0 || !S_ISLNK(s.st_mode));
    if (plain) {
        const std::string folder = absolute.parent_path().string();
        auto known = folders_.find(folder);
        if (known == folders_.end()) {
            // The failure goes to a separate code because the fallback below can still resolve the
            // leading part that exists. It is not remembered, so a folder created later is found.
            std::error_code missing;
            const fs::path p = fs::canonical(folder, missing);
            if (!missing) known = folders_.emplace(folder, p).first;
        }
        if (known != folders_.end()) return (known->second / name).string();
    }
    const fs::path p = fs::weakly_canonical(absolute, ec);
    return ec ? std::string() : p.string();
}

std::string notRegularFile(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status found = std::filesystem::status(path, ec);
    // A status that cannot be determined, for instance for lack of permission, also gives "", so
    // an empty result does not promise that the file can be opened.
    if (!std::filesystem::status_known(found) || found.type() == std::filesystem::file_type::not_found ||
        std::filesystem::is_regular_file(found))
        return "";
    if (std::filesystem::is_directory(found)) return path + " is a folder, not a file";
    return path + " is not a regular file";
}

}  // namespace engines
