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
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};
// a program's run (handleInterrupts), and one whose outputs went into place
std::atomic<bool> programRun{false};
std::atomic<bool> inPlace{false};
// the signals whose disposition this process changed to "ignored" (a child gets the default back)
std::atomic<bool> ignoredHere[NSIG]{};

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

// An interrupt (SIGINT, SIGTERM, SIGHUP or SIGQUIT alike) undoes what is staged and ends the run
// with status 1, as a run that stopped: it never dies by the signal. Once the outputs are in
// place it is passed over (a thread that did not block it may still take one).
void onSignal(int) {
    if (inPlace.load()) return;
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
        sa.sa_flags = SA_RESTART;  // a signal passed over interrupts no read or write
        sigemptyset(&sa.sa_mask);
        for (int other : kSignals) sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

// The signal ignored where it has its default action, or where this handler takes it.
void ignore(int sig, bool handled) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0) return;
    if (old.sa_handler != SIG_DFL && !(handled && old.sa_handler == onSignal)) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) == 0) ignoredHere[sig].store(true);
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

void handleInterrupts() {
    install();
    ignoreWriteSignals();
    programRun.store(true);
}

void ignoreWriteSignals() noexcept {
    for (int sig : kWriteSignals) ignore(sig, false);
}

void outputsInPlace() noexcept {
    if (!programRun.load()) return;
    inPlace.store(true);
    // ignored, an interrupt that came while they were held back is dropped too
    for (int sig : kSignals) ignore(sig, true);
}

void defaultSignalsInChild() noexcept {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (ignoredHere[sig].load()) ::sigaction(sig, &sa, nullptr);
}

void defaultSignalsForChild(posix_spawnattr_t& attributes) {
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (int sig = 1; sig < NSIG; ++sig)
        if (ignoredHere[sig].load()) sigaddset(&defaults, sig);
    short flags = 0;
    ::posix_spawnattr_getflags(&attributes, &flags);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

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
