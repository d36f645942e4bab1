// Unit table: numbered connections to files, the console and the null device.
#include "shared/units.h"

#include "shared/plain_data.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/filenames.h"
#include "shared/interrupt_cleanup.h"
#include "shared/plain_data.h"
#include "shared/signal_points.h"

namespace engines {

namespace fs = std::filesystem;

namespace {

enum class Device { File, Console, Null };

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

Device deviceOf(const std::string& path) {
    std::string file = upper(path.substr(directoryPart(path).size()));
    if (file == "CONSOLE" || file == "CON") return Device::Console;
    if (file == "NUL") return Device::Null;
    return Device::File;
}

// The identity of a file for "is it already connected": its absolute path with symbolic links
// resolved; "" for devices and other non-regular files, which any number of units may share.
// st and statusError: what fs::status said of the path.
std::string keyOf(const std::string& path, const ResolvedNames& resolve, const fs::file_status& st,
                  const std::error_code& statusError) {
    if (!statusError && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) return {};
    std::error_code ec;
    const std::string p = resolve(path, ec);
    return ec ? fs::absolute(path).lexically_normal().string() : p;
}

std::string keyOf(const std::string& path, const ResolvedNames& resolve) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return keyOf(path, resolve, st, ec);
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// The process's file-creation mask (read by setting it and back).
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A write failure's message with the system's reason, when the failed call left one.
std::string writeFailure(const std::string& what, int error) {
    return error != 0 ? what + ": " + std::strerror(error) : what;
}

// Renames path to a new name beside it (path + "." + six characters) that no file has: a rename
// onto an existing name makes some file systems write the renamed file's data out first. False
// when the file system cannot rename without replacing (the caller falls back to a name made by
// mkstemp); true with ec set (and aside empty) when the rename failed otherwise.
bool renameAside(const std::string& path, std::string& aside, std::error_code& ec) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand next(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = path + ".";
        for (int q = 0; q < 6; ++q) aside += kChars[next() % (sizeof kChars - 1)];
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            ec.clear();
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
        ec.assign(errno, std::generic_category());
        aside.clear();  // not a name of ours
        return true;
    }
    return false;
}

// The longest text line a unit reads: far beyond any data record, short of a device's endless stream.
constexpr size_t kMaxLineLength = size_t{1} << 26;

// A file's buffer that hands out a text line straight from its read area.
class LineFileBuf : public std::filebuf {
public:
    // Appends the characters up to the next line end (LF, CR or CRLF, taken but not stored) or the
    // end of the file to line; false when the file ended before a line end. Throws LineTooLong
    // once the line holds more than limit characters.
    struct LineTooLong {};
    bool appendLine(std::string& line, size_t limit) {
        using Tr = traits_type;
        for (;;) {
            if (line.size() > limit) throw LineTooLong{};
            const char* b = gptr();
            const char* e = egptr();
            if (b == e) {
                if (Tr::eq_int_type(sgetc(), Tr::eof())) return false;
                continue;
            }
            const size_t n = static_cast<size_t>(e - b);
            const auto* lf = static_cast<const char*>(std::memchr(b, '\n', n));
            const auto* cr = static_cast<const char*>(std::memchr(b, '\r', static_cast<size_t>((lf ? lf : e) - b)));
            const char* end = cr ? cr : lf ? lf : e;
            line.append(b, static_cast<size_t>(end - b));
            if (end == e) {
                gbump(static_cast<int>(n));
                continue;
            }
            gbump(static_cast<int>(end - b) + 1);
            if (end == cr && Tr::eq_int_type(sgetc(), Tr::to_int_type('\n'))) sbumpc();
            return true;
        }
    }
    // The characters of the read area not taken yet, refilled first when all were taken (empty
    // at the end of the file); take(n) takes n of them.
    std::string_view unread() {
        if (gptr() == egptr() && traits_type::eq_int_type(sgetc(), traits_type::eof())) return {};
        return {gptr(), static_cast<size_t>(egptr() - gptr())};
    }
    void take(size_t n) { gbump(static_cast<int>(n)); }
    int descriptor() {
#if defined(__GLIBCXX__)
        return _M_file.fd();
#else
        return -1;
#endif
    }
};

// std::fstream with that buffer
class FileStream : public std::iostream {
public:
    FileStream() : std::iostream(nullptr) { rdbuf(&buf_); }
    void open(const std::string& path, std::ios::openmode mode) {
        // a file is read and written 64 KiB at a time (the stream's own buffer is 8 KiB); the
        // pages of the buffer are taken only as far as it is used
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
            buf_.pubsetbuf(buffer_.get(), kBufferSize);
        }
        if (buf_.open(path, mode)) clear();
        else setstate(std::ios::failbit);
    }
    bool is_open() const { return buf_.is_open(); }
    void close() {
        if (!buf_.close()) setstate(std::ios::failbit);
    }
    LineFileBuf& lines() { return buf_; }

private:
    static constexpr std::streamsize kBufferSize = 64 * 1024;
    std::unique_ptr<char[]> buffer_;  // declared before buf_, so that it outlives it
    LineFileBuf buf_;
};

}  // namespace

struct UnitTable::Unit {
    std::string name;  // as given to open
    std::string path;  // the file opened ("" for the console)
    std::string key;
    Form form = Form::Text;
    Device device = Device::File;
    std::unique_ptr<FileStream> file;
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::unique_ptr<ByteReader> reader;
    std::unique_ptr<ByteWriter> writer;
    Op last = Op::None;
    std::string target;  // a staged output ("" otherwise)
    std::string backup;  // the file it replaces, kept under this name until the unit is closed
    bool keepUnwritten = false;  // a staged output never written changes nothing when closed
    bool madeNew = false;        // a staged output that had no file before the run
    bool written = false;        // something was written to the unit
    bool atStart = true;         // no line read since the file was opened or positioned at 0
    CleanupSlot cleanup = -1;  // what an interrupt undoes while the output is staged
};

void replaceWhole(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    CleanupSlot slot = -1;
    int fd = -1;
    {
        const InterruptsHeld held;  // the file made and registered at once
        fd = ::mkstemp(temp.data());
        if (fd < 0) throw IoError("cannot write file " + inQuotes(path) + ": " + std::strerror(errno));
        slot = registerStagedOutput(temp, "");
    }
    const auto fail = [&](const std::string& what, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        releaseCleanup(slot);
        throw IoError(writeFailure(what + " " + inQuotes(path), error));
    };
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write failed on file", n < 0 ? errno : 0);
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0666 & ~currentUmask());
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("write failed on closing file", errno);
    const InterruptsHeld held;  // the rename and the release at once
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot put in place file", errno);
    releaseCleanup(slot);
}

UnitTable::UnitTable() : stdin_(&std::cin), stdout_(&std::cout) {
    for (int u : {5, 6}) {
        auto unit = std::make_unique<Unit>();
        unit->name = "CONSOLE";
        unit->device = Device::Console;
        attachConsole(*unit);
        units_[u] = std::move(unit);
    }
}

UnitTable::~UnitTable() {
    for (auto& [n, u] : units_) {
        if (u->file) u->file->close();
        else if (u->out) u->out->flush();
        // an output still staged when the table goes gives its old file back
        std::error_code ec;
        if (!u->backup.empty()) fs::rename(u->backup, u->target, ec);
        releaseCleanup(u->cleanup);
    }
    if (!held_.empty()) settleHeld();
}

bool UnitTable::isHeld(const std::string& target) const {
    return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.target == target; });
}

void UnitTable::holdStagedOutputs() {
    holding_ = true;
    closeFailed_ = false;
}

bool UnitTable::settleHeld(int keepUnit) {
    const InterruptsHeld heldBack;
    // what the settling decides is what the run ends with
    outputsInPlace();
    const bool keep = !closeFailed_;
    // the latest first, so that a file staged twice ends as it was before the first
    for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
        std::error_code ec;
        if (keep || (keepUnit >= 0 && h->unit == keepUnit)) {
            if (!h->backup.empty()) fs::remove(h->backup, ec);
        } else if (!h->backup.empty()) {
            fs::rename(h->backup, h->target, ec);
        } else {
            fs::remove(h->target, ec);
        }
        releaseCleanup(h->cleanup);
    }
    held_.clear();
    holding_ = false;
    closeFailed_ = false;
    return keep;
}

void UnitTable::openStaged(int unit, const std::string& path, Form form, bool keepUnwritten) {
    const InterruptsHeld held;  // no interrupt between a file made or put aside and its registration
    const std::string p = trimmed(path);
    std::error_code ec;
    if (p.empty() || deviceOf(p) != Device::File || !fs::is_regular_file(p, ec)) {
        const bool fresh = !p.empty() && deviceOf(p) == Device::File && !fs::exists(p, ec);
        // an interrupt removes a file the run made new
        const CleanupSlot slot = fresh ? registerStagedOutput(p, "") : -1;
        try {
            open(unit, path, form, Status::Replace);
        } catch (...) {
            releaseCleanup(slot);
            throw;
        }
        units_[unit]->cleanup = slot;
        if (p.empty() || deviceOf(p) != Device::File) return;
        units_[unit]->target = p;
        units_[unit]->keepUnwritten = keepUnwritten && fresh;
        units_[unit]->madeNew = fresh;
        return;
    }
    if (holding_ && isHeld(p)) {
        // the file the run wrote before: its old file is already kept aside
        open(unit, p, form, Status::Replace);
        units_[unit]->target = p;
        return;
    }
    const std::string key = keyOf(p, names_);
    for (const auto& [n, other] : units_)
        if (n != unit && other->key == key)
            throw IoError("file " + inQuotes(p) + " is already connected to unit " + std::to_string(n));
    // the old file is kept under a new name beside it until the unit is closed
    std::string backup;
    if (!renameAside(p, backup, ec)) {
        backup = p + ".XXXXXX";
        const int fd = ::mkstemp(backup.data());
        if (fd < 0)
            throw IoError("cannot open file " + inQuotes(p) + " (unit " + std::to_string(unit) + "): " + std::strerror(errno));
        ::close(fd);
        fs::rename(p, backup, ec);
    }
    if (ec) {
        std::error_code ignored;
        if (!backup.empty()) fs::remove(backup, ignored);
        throw IoError("cannot open file " + inQuotes(p) + " (unit " + std::to_string(unit) + "): " + ec.message());
    }
    // an interrupt gives the old file back
    const CleanupSlot slot = registerStagedOutput(p, backup);
    try {
        open(unit, p, form, Status::Replace);
    } catch (...) {
        fs::rename(backup, p, ec);
        releaseCleanup(slot);
        throw;
    }
    units_[unit]->target = p;
    units_[unit]->backup = backup;
    units_[unit]->cleanup = slot;
    units_[unit]->keepUnwritten = keepUnwritten;
}

void UnitTable::discardStaged(int keep) {
    std::vector<int> staged;
    for (const auto& [n, u] : units_)
        if (!u->target.empty() && n != keep) staged.push_back(n);
    for (int n : staged) {
        const std::string backup = units_[n]->backup;
        const std::string target = units_[n]->target;
        const CleanupSlot slot = std::exchange(units_[n]->cleanup, -1);
        units_[n]->backup.clear();
        close(n, true);
        std::error_code ec;
        if (!backup.empty()) fs::rename(backup, target, ec);
        releaseCleanup(slot);
    }
}

bool UnitTable::readerGone(Unit& u) {
    // a console that stops reading (a pipe whose reader ended) costs no output: what it would
    // have shown is dropped and the run goes on
    if (u.file || u.device != Device::Console || errno != EPIPE) return false;
    u.out->clear();
    return true;
}

void UnitTable::attachConsole(Unit& u) {
    u.in = stdin_;
    u.out = stdout_;
    u.reader = std::make_unique<ByteReader>(*u.in);
    u.writer = std::make_unique<ByteWriter>(*u.out);
}

void UnitTable::setConsole(std::istream* in, std::ostream* out) {
    stdin_ = in;
    stdout_ = out;
    for (auto& [n, u] : units_)
        if (u->device == Device::Console) attachConsole(*u);
}

const UnitTable::Unit* UnitTable::find(int unit) const {
    if (last_ && unit == lastNumber_) return last_;
    auto it = units_.find(unit);
    if (it == units_.end()) return nullptr;
    lastNumber_ = unit;
    last_ = it->second.get();
    return last_;
}

UnitTable::Unit& UnitTable::get(int unit, const char* what) {
    const Unit* u = find(unit);
    if (!u) throw IoError(std::string(what) + " on unit " + std::to_string(unit) + ", which is not connected");
    return *const_cast<Unit*>(u);
}

void UnitTable::open(int unit, const std::string& path, Form form, Status status, Position position) {
    if (unit < 0) throw IoError("invalid unit number " + std::to_string(unit));
    std::string p = trimmed(path);
    if (p.empty()) throw IoError("no file name given for unit " + std::to_string(unit));
    close(unit);
    last_ = nullptr;
    auto u = std::make_unique<Unit>();
    u->name = p;
    u->form = form;
    u->device = deviceOf(p);
    if (u->device == Device::Console) {
        attachConsole(*u);
        units_[unit] = std::move(u);
        return;
    }
    u->path = u->device == Device::Null ? "/dev/null" : p;
    const std::string where = " (unit " + std::to_string(unit) + ")";
    std::error_code ec;
    const fs::file_status found = fs::status(u->path, ec);  // one look serves every question
    bool exists = fs::status_known(found) && found.type() != fs::file_type::not_found;
    if (u->device == Device::File) {
        if (status == Status::Old && !exists) throw IoError("file " + inQuotes(p) + " not found" + where);
        if (status == Status::New && exists) throw IoError("file " + inQuotes(p) + " already exists" + where);
        if (exists && fs::is_directory(found)) throw IoError(inQuotes(p) + " is a folder, not a file" + where);
        u->key = keyOf(u->path, names_, found, ec);
        if (!u->key.empty()) {
            for (const auto& [n, other] : units_)
                if (other->key == u->key)
                    throw IoError("file " + inQuotes(p) + " is already connected to unit " + std::to_string(n) + where);
        }
    }
    auto mode = std::ios::in | std::ios::out | std::ios::binary;
    if (u->device == Device::File && (!exists || status == Status::Replace)) mode |= std::ios::trunc;
    u->file = std::make_unique<FileStream>();
    errno = 0;
    u->file->open(u->path, mode);
    if (!u->file->is_open() && exists && !(mode & std::ios::trunc)) {
        errno = 0;
        u->file->open(u->path, std::ios::in | std::ios::binary);  // read-only file
    }
    if (!u->file->is_open()) {
        std::string why = errno ? std::strerror(errno) : "cannot be opened";
        throw IoError("cannot open file " + inQuotes(p) + where + ": " + why);
    }
    if (u->key.empty() && u->device == Device::File) u->key = keyOf(u->path, names_);
    if (position == Position::Append) u->file->seekg(0, std::ios::end), u->file->seekp(0, std::ios::end);
    u->in = u->file.get();
    u->out = u->file.get();
    u->reader = std::make_unique<ByteReader>(*u->in);
    u->writer = std::make_unique<ByteWriter>(*u->out);
    units_[unit] = std::move(u);
}

bool UnitTable::connected(int unit) const { return find(unit) != nullptr; }

int UnitTable::unitOf(const std::string& path) const {
    std::string p = trimmed(path);
    if (p.empty() || deviceOf(p) != Device::File) return 0;
    std::string key = keyOf(p, names_);
    if (key.empty()) return 0;
    for (const auto& [n, u] : units_)
        if (u->key == key) return n;
    return 0;
}

int UnitTable::lowestFree(int from) const {
    int u = std::max(from, 0);
    while (units_.count(u)) ++u;
    return u;
}

std::string UnitTable::name(int unit) const {
    const Unit* u = find(unit);
    return u ? u->name : std::string();
}

UnitTable::Form UnitTable::form(int unit) const {
    const Unit* u = find(unit);
    if (!u) throw IoError("form asked of unit " + std::to_string(unit) + ", which is not connected");
    return u->form;
}

void UnitTable::toRead(Unit& u) {
    if (!u.file || u.last == Op::Read) return;
    if (u.last == Op::Write) u.file->flush();
    u.file->clear();
    u.file->seekg(u.file->tellp());
    u.last = Op::Read;
}

void UnitTable::toWrite(Unit& u) {
    u.written = true;
    if (!u.file || u.last == Op::Write) return;
    u.file->clear();
    std::streampos pos = u.file->tellg();
    // a sequential text write makes the written line the last one (no old lines after it)
    if (u.form == Form::Text && u.device == Device::File && pos != std::streampos(-1)) {
        std::error_code ec;
        auto size = fs::file_size(u.path, ec);
        auto at = static_cast<uintmax_t>(static_cast<std::streamoff>(pos));
        if (!ec && size > at) {
            fs::resize_file(u.path, at, ec);
            if (ec) throw IoError("cannot shorten file " + inQuotes(u.name) + ": " + ec.message());
        }
    }
    u.file->seekp(pos);
    u.last = Op::Write;
}

void UnitTable::rewind(int unit) {
    Unit& u = get(unit, "rewind");
    if (!u.file) return;
    u.file->flush();
    u.file->clear();
    u.file->seekg(0);
    u.file->seekp(0);
    u.last = Op::None;
    u.atStart = true;
}

void UnitTable::close(int unit, bool deleteFile) {
    auto it = units_.find(unit);
    if (it == units_.end()) return;
    signalPoint(SignalPointKind::Commit);
    std::unique_ptr<Unit> u = std::move(it->second);
    units_.erase(it);
    last_ = nullptr;
    if (!u->file) {
        if (u->out) u->out->flush();
        releaseCleanup(u->cleanup);
        return;
    }
    // A failed read leaves the stream's error state behind; only a failed write is a close error.
    if (u->last != Op::Write) u->file->clear();
    bool ok = !u->file->bad();
    errno = 0;
    u->file->close();
    ok = ok && !u->file->fail();
    const int error = errno;
    std::optional<InterruptsHeld> held;
    if (u->cleanup >= 0) held.emplace();  // no interrupt between the release and the old file's end
    if (u->keepUnwritten && !u->written && !u->target.empty()) {
        // nothing was written: the file stays as it was before the run
        std::error_code ec;
        fs::remove(u->path, ec);
        if (!u->backup.empty()) fs::rename(u->backup, u->target, ec);
        releaseCleanup(u->cleanup);
        return;
    }
    if (!ok && holding_ && u->device == Device::File) closeFailed_ = true;
    if (ok && holding_ && !deleteFile && !u->target.empty() &&
        (u->madeNew || !u->backup.empty() || isHeld(u->target))) {
        // complete: the old file stays aside with the others until the outputs are settled
        if (!isHeld(u->target)) held_.push_back({u->target, u->backup, u->cleanup, unit});
        else releaseCleanup(u->cleanup);
    } else {
        // complete and not held: the output is in place
        if (ok && !deleteFile && !u->target.empty()) outputsInPlace();
        releaseCleanup(u->cleanup);
        if (!u->backup.empty()) {
            std::error_code ec;
            if (ok) fs::remove(u->backup, ec);  // the output is complete: the old file goes
            else if (!deleteFile) fs::rename(u->backup, u->target, ec);  // a cut output gives the old file back
        }
    }
    held.reset();
    if (deleteFile && u->device == Device::File) {
        std::error_code ec;
        fs::remove(u->path, ec);
        if (ec) throw IoError("cannot delete file " + inQuotes(u->name) + ": " + ec.message());
        return;
    }
    if (!ok)
        throw IoError(writeFailure("write failed on closing file " + inQuotes(u->name) + " (unit " + std::to_string(unit) + ")",
                                   error));
}

void UnitTable::closeAll() {
    std::string first;
    while (!units_.empty()) {
        try {
            close(units_.begin()->first);
        } catch (const IoError& e) {
            if (first.empty()) first = e.what();
        }
    }
    if (!first.empty()) throw IoError(first);
}

void UnitTable::endfile(int unit) {
    Unit& u = get(unit, "endfile");
    if (!u.file || u.device != Device::File) return;
    errno = 0;
    u.file->flush();
    // a write that failed (now or earlier in the buffer) is told here, not cleared away
    if (u.last == Op::Write && u.file->bad())
        throw IoError(writeFailure("write failed on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")", errno));
    u.file->clear();
    std::streampos pos = u.last == Op::Write ? u.file->tellp() : u.file->tellg();
    if (pos == std::streampos(-1)) throw IoError("position unknown on unit " + std::to_string(unit));
    std::error_code ec;
    const auto at = static_cast<uintmax_t>(static_cast<std::streamoff>(pos));
    // a file written straight to its end (the usual case) has nothing to cut
    const auto size = fs::file_size(u.path, ec);
    if (ec || size != at) {
        ec.clear();
        fs::resize_file(u.path, at, ec);
    }
    if (ec) throw IoError("cannot shorten file " + inQuotes(u.name) + ": " + ec.message());
    u.file->seekg(pos);
    u.file->seekp(pos);
    u.last = Op::None;
}

bool UnitTable::readLine(int unit, std::string& line) {
    Unit& u = get(unit, "read");
    if (u.form != Form::Text) throw IoError("line read on binary unit " + std::to_string(unit));
    toRead(u);
    line.clear();
    if (u.file) {
        // a file: the line straight from the buffer (a read error comes as an exception)
        bool ended = false;
        try {
            ended = u.file->lines().appendLine(line, kMaxLineLength);
        } catch (const LineFileBuf::LineTooLong&) {
            // a file without line ends (a device that never ends) is no text file
            line.clear();
            throw IoError("a line of " + inQuotes(u.name) + " (unit " + std::to_string(unit) + ") is longer than " +
                          std::to_string(kMaxLineLength) + " characters");
        } catch (...) {
            throw IoError("read error on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")");
        }
        u.file->clear();
        // a text file may begin with the byte-order mark of UTF-8: no character of its first line
        if (u.atStart && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        u.atStart = false;
        return ended || !line.empty();
    }
    std::streambuf* sb = u.in->rdbuf();
    using Tr = std::char_traits<char>;
    for (;;) {
        Tr::int_type c = sb->sbumpc();
        if (Tr::eq_int_type(c, Tr::eof())) {
            if (u.in->bad()) throw IoError("read error on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")");
            return !line.empty();
        }
        char ch = Tr::to_char_type(c);
        if (ch == '\n') return true;
        if (ch == '\r') {
            if (Tr::eq_int_type(sb->sgetc(), Tr::to_int_type('\n'))) sb->sbumpc();
            return true;
        }
        line += ch;
    }
}

std::string_view UnitTable::unread(int unit) {
    Unit& u = get(unit, "read");
    if (u.form != Form::Text) throw IoError("line read on binary unit " + std::to_string(unit));
    toRead(u);
    if (!u.file) return {};
    try {
        return u.file->lines().unread();
    } catch (...) {
        throw IoError("read error on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")");
    }
}

std::int64_t UnitTable::tell(int unit) {
    Unit& u = get(unit, "position");
    if (!u.file) return -1;
    toRead(u);
    const std::streampos at = u.file->lines().pubseekoff(0, std::ios::cur, std::ios::in);
    return at == std::streampos(-1) ? -1 : static_cast<std::int64_t>(static_cast<std::streamoff>(at));
}

void UnitTable::seek(int unit, std::int64_t at) {
    Unit& u = get(unit, "position");
    if (u.file) toRead(u);
    if (!u.file || at < 0 ||
        u.file->lines().pubseekpos(std::streampos(static_cast<std::streamoff>(at)), std::ios::in) == std::streampos(-1))
        throw IoError("cannot position unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")");
    u.file->clear();
    u.atStart = at == 0;
}

void UnitTable::take(int unit, size_t n) {
    Unit& u = get(unit, "read");
    if (u.file && u.last == Op::Read) u.file->lines().take(n);
    if (n > 0) u.atStart = false;
}

int UnitTable::descriptor(int unit) {
    Unit& u = get(unit, "read");
    return u.file && u.form == Form::Text ? u.file->lines().descriptor() : -1;
}

void UnitTable::writeLine(int unit, std::string_view line) {
    signalPoint(SignalPointKind::Write);
    Unit& u = get(unit, "write");
    if (u.form != Form::Text) throw IoError("line write on binary unit " + std::to_string(unit));
    toWrite(u);
    errno = 0;
    u.out->write(line.data(), static_cast<std::streamsize>(line.size()));
    u.out->put('\n');
    if (!u.file) u.out->flush();
    if (!*u.out && !readerGone(u))
        throw IoError(writeFailure("write failed on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")", errno));
}

ByteReader& UnitTable::reader(int unit) {
    Unit& u = get(unit, "binary read");
    if (u.form != Form::Binary) throw IoError("binary read on text unit " + std::to_string(unit));
    toRead(u);
    return *u.reader;
}

ByteWriter& UnitTable::writer(int unit) {
    signalPoint(SignalPointKind::Write);
    Unit& u = get(unit, "binary write");
    if (u.form != Form::Binary) throw IoError("binary write on text unit " + std::to_string(unit));
    toWrite(u);
    return *u.writer;
}

void UnitTable::flush(int unit) {
    signalPoint(SignalPointKind::Write);
    Unit& u = get(unit, "flush");
    errno = 0;
    u.out->flush();
    if (!*u.out && !readerGone(u))
        throw IoError(writeFailure("write failed on unit " + std::to_string(unit) + " (" + inQuotes(u.name) + ")", errno));
}

}  // namespace engines
