/*
 * Raises a chosen signal in the running process when the N-th counted moment passes. One static
 * Armed holds the state: it is filled from the environment at first use, overwritten by
 * armSignalPoint, and counted up by signalPoint. A signal of 0 means unarmed.
 */
#include "shared/signal_points.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace engines {

namespace {

struct Armed {
    int signal = 0;
    long count = 0;
    int kind = -1;
    long passed = 0;
};

// SIGNAL:N[:KIND]; anything else leaves the run unarmed.
Armed fromEnvironment() {
    Armed a;
    const char* text = std::getenv("SUITE_SIGNAL_AT");
    if (text == nullptr) return a;
    char* end = nullptr;
    const long signal = std::strtol(text, &end, 10);
    if (end == text || *end != ':' || signal <= 0 || signal >= NSIG) return a;
    const char* countText = end + 1;
    const long count = std::strtol(countText, &end, 10);
    if (end == countText || count <= 0) return a;
    int kind = -1;
    // "2:3:write" arrives here with signal 2 and count 3, and gets the kind Write.
    if (*end == ':') {
        const char* k = end + 1;
        if (std::strcmp(k, "iteration") == 0) kind = static_cast<int>(SignalPointKind::Iteration);
        else if (std::strcmp(k, "end") == 0) kind = static_cast<int>(SignalPointKind::End);
        else if (std::strcmp(k, "write") == 0) kind = static_cast<int>(SignalPointKind::Write);
        else if (std::strcmp(k, "commit") == 0) kind = static_cast<int>(SignalPointKind::Commit);
        else return a;
    } else if (*end != '\0') {
        return a;
    }
    // Set only once the whole text has parsed, so that every early return leaves signal at 0.
    a.signal = static_cast<int>(signal);
    a.count = count;
    a.kind = kind;
    return a;
}

Armed& armed() {
    static Armed a = fromEnvironment();
    return a;
}

}  // namespace

void signalPoint(SignalPointKind kind) noexcept {
    Armed& a = armed();
    if (a.signal == 0) return;
    if (a.kind >= 0 && a.kind != static_cast<int>(kind)) return;
    // With a count of 3, two matching moments return here and the third goes on; disarming before
    // the raise keeps a handler that passes a moment from raising again.
    if (++a.passed != a.count) return;
    const int signal = a.signal;
    a.signal = 0;  // once
    std::raise(signal);
}

void armSignalPoint(int signal, long count, int kind) noexcept {
    Armed& a = armed();
    a.signal = signal;
    a.count = count;
    a.kind = kind;
    a.passed = 0;
}

}  // namespace engines
