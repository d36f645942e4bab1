#include "shared/interrupt_cleanup.h"
#include "shared/signal_points.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace engines {

namespace {

constexpr int kSlots = 32;
constexpr std::size_t kName = 4096;

enum : int { kFree = 0, kFilling, kStaged, kFolder };

struct Entry {
    std::atomic<int> state{kFree};
    char target[kName]{};
    char backup[kName]{};
};

constinit Entry table[kSlots];  // zeros in .bss: no page is touched at start
std::atomic<bool> installed{false};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool fits(const std::string& s) { return s.size() < kName; }

// Empties the folder with system calls only (getdents64, unlinkat), then removes it.
void emptyFolder(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) static char buf[8192];
        for (int round = 0; round < 64; ++round) {
            ::lseek(fd, 0, SEEK_SET);
            bool removed = false;
            long n;
            while ((n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
                for (long off = 0; off < n;) {
                    struct Dirent64 {
                        unsigned long long ino;
                        long long off;
                        unsigned short reclen;
                        unsigned char type;
                        char name[1];
                    };
                    const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
                    off += d->reclen;
                    if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0) continue;
                    if (::unlinkat(fd, d->name, 0) == 0 || ::unlinkat(fd, d->name, AT_REMOVEDIR) == 0) removed = true;
                }
            }
            if (!removed) break;
        }
        ::close(fd);
    }
    ::rmdir(folder);
}

// An interrupt (SIGINT, SIGTERM or SIGHUP alike) undoes what is staged and ends the run with
// status 1, as a run that stopped: it never dies by the signal.
void onSignal(int) {
    for (Entry& e : table) {
        const int state = e.state.load();
        if (state == kStaged) {
            if (e.backup[0] != '\0') ::rename(e.backup, e.target);
            else ::unlink(e.target);
        } else if (state == kFolder) {
            emptyFolder(e.target);
        }
        if (state == kStaged || state == kFolder) e.state.store(kFree);
    }
    static const char kSaid[] = "The run was interrupted.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    ::_exit(1);
}

void install() {
    if (installed.exchange(true)) return;
    for (int sig : kSignals) {
        struct sigaction old {};
        // a signal ignored (nohup) or handled by the program keeps its disposition
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kSignals) sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

CleanupSlot take(const std::string& target, const std::string& backup, int kind) {
    if (!fits(target) || !fits(backup)) return -1;
    install();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!table[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(table[i].target, target.c_str(), target.size() + 1);
        std::memcpy(table[i].backup, backup.c_str(), backup.size() + 1);
        table[i].state.store(kind);
        return i;
    }
    return -1;
}

std::string absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

void handleInterrupts() { install(); }

CleanupSlot registerStagedOutput(const std::string& target, const std::string& backup) {
    const CleanupSlot slot = take(absolute(target), absolute(backup), kStaged);
    signalPoint(SignalPointKind::Commit);
    return slot;
}

CleanupSlot registerScratchFolder(const std::string& folder) { return take(absolute(folder), "", kFolder); }

InterruptsHeld::InterruptsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kSignals) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &old_);
}

InterruptsHeld::~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void releaseCleanup(CleanupSlot slot) noexcept {
    signalPoint(SignalPointKind::Commit);
    if (slot >= 0 && slot < kSlots) table[slot].state.store(kFree);
}

}  // namespace engines
