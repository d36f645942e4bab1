#include "shared/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "shared/io_error.h"
#include "shared/scratch_folder.h"
#include "shared/signal_points.h"
#include "shared/units.h"
#include "temp_dir.h"

extern char** environ;

namespace interrupt_cleanup_test {

namespace fs = std::filesystem;
using engines::testing::TempDir;

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A child writes a staged output over "old.txt", a new staged output "new.txt" and a scratch
// folder with a file, then gets the signal: the old file is back, the new one and the folder
// are gone, and the child ends with status 1 (never by the signal).
TEST(InterruptCleanup, TheSignalUndoesWhatTheRunStaged) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        TempDir dir;
        dir.put("old.txt", "earlier run\n");
        const std::string folder = dir / "tmp";
        fs::create_directory(folder);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", folder.c_str(), 1);
            engines::UnitTable units;
            units.openStaged(20, dir / "old.txt", engines::UnitTable::Form::Text);
            units.writeLine(20, "partial");
            units.openStaged(21, dir / "new.txt", engines::UnitTable::Form::Text);
            units.writeLine(21, "partial");
            engines::ScratchFolder scratch("run", "");
            std::ofstream(scratch.file("SCRATCH")) << "work";
            fs::create_directory(scratch.file("sub"));
            ::raise(sig);
            ::_exit(0);
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        ASSERT_TRUE(WIFEXITED(ws)) << sig;
        EXPECT_EQ(WEXITSTATUS(ws), 1) << sig;
        EXPECT_EQ(dir.get("old.txt"), "earlier run\n") << sig;
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old.txt", "tmp"})) << sig;
        EXPECT_TRUE(fs::is_empty(folder)) << sig;
    }
}

// Settled entries are left alone: a complete output stays and its backup is gone.
TEST(InterruptCleanup, ClosedOutputsAreKept) {
    TempDir dir;
    dir.put("old.txt", "earlier run\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        engines::UnitTable units;
        units.openStaged(20, dir / "old.txt", engines::UnitTable::Form::Text);
        units.writeLine(20, "complete");
        units.close(20);
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1);
    EXPECT_EQ(dir.get("old.txt"), "complete\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old.txt"}));
}

// The wait status of a child that runs `body` as a program's run (handleInterrupts; otherwise as
// a library in a program that stays) with every signal at its default action, then ends with
// status 0.
template <class Body>
int asProgram(Body body, bool program = true) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
        if (program) engines::handleInterrupts();
        body();
        ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return ws;
}

// Once a program's outputs are settled an interrupt no longer ends the run, neither one that
// came while they were being put in place (held back, then dropped) nor one after: the run ends
// as it finished, with the new files.
TEST(InterruptCleanup, AnInterruptOnceTheOutputsAreInPlaceIsPassedOver) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        TempDir dir;
        dir.put("old.txt", "earlier run\n");
        const int ws = asProgram([&] {
            engines::UnitTable units;
            units.holdStagedOutputs();
            units.openStaged(20, dir / "old.txt", engines::UnitTable::Form::Text);
            units.writeLine(20, "new run");
            units.close(20);
            engines::armSignalPoint(sig, 1, static_cast<int>(engines::SignalPointKind::Commit));
            units.settleHeld();
            ::raise(sig);
        });
        ASSERT_TRUE(WIFEXITED(ws)) << sig;
        EXPECT_EQ(WEXITSTATUS(ws), 0) << sig;
        EXPECT_EQ(dir.get("old.txt"), "new run\n") << sig;
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old.txt"})) << sig;
    }
}

// Where an interrupt that comes after an output is closed leaves the run: in place (the status
// 0 of a run that finished, the new file) only once a program's output is complete and settled
// or closed while nothing is held; an output still held, one that could not be written, and a
// library's settled outputs (its program goes on) leave the interrupt its effect (status 1).
TEST(InterruptCleanup, OnlyAProgramsCompleteOutputsInPlaceOutlastAnInterrupt) {
    enum class Close { Held, Settled, Unheld, Failed };
    struct Row {
        const char* what;
        bool program;
        Close close;
        int status;
        const char* left;
    };
    const Row rows[] = {
        {"closed, not held", true, Close::Unheld, 0, "new run\n"},
        {"held, not yet settled", true, Close::Held, 1, "earlier run\n"},
        {"could not be written", true, Close::Failed, 1, "earlier run\n"},
        {"settled by a library", false, Close::Settled, 1, "new run\n"},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    int k = 0;
    for (const Row& r : rows) {
        const int sig = signals[k++ % 4];
        TempDir dir;
        dir.put("old.txt", "earlier run\n");
        const int ws = asProgram(
            [&] {
                engines::UnitTable units;
                if (r.close == Close::Held || r.close == Close::Settled) units.holdStagedOutputs();
                if (r.close == Close::Failed) {
                    rlimit limit{};
                    ::getrlimit(RLIMIT_FSIZE, &limit);
                    limit.rlim_cur = 4;
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                units.openStaged(20, dir / "old.txt", engines::UnitTable::Form::Text);
                units.writeLine(20, "new run");
                try {
                    units.close(20);
                } catch (const engines::IoError&) {
                    if (r.close != Close::Failed) ::_exit(2);
                }
                if (r.close == Close::Settled) units.settleHeld();
                ::raise(sig);
            },
            r.program);
        ASSERT_TRUE(WIFEXITED(ws)) << r.what;
        EXPECT_EQ(WEXITSTATUS(ws), r.status) << r.what;
        EXPECT_EQ(dir.get("old.txt"), r.left) << r.what;
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old.txt"})) << r.what;
    }
}

// A console whose reader has gone (SIGPIPE) drops what it would show and the run goes on; a
// file-size limit (SIGXFSZ) makes the write fail, and the staged output keeps its earlier file.
// Neither signal ends the program, also when it is raised.
TEST(InterruptCleanup, ABrokenConsoleAndAFileSizeLimitFailWritesInstead) {
    TempDir dir;
    dir.put("old.txt", "earlier run\n");
    const int ws = asProgram([&] {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(3);
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        engines::UnitTable units;
        units.writeLine(6, "shown to no one");
        units.writeLine(6, "nor this");
        ::raise(SIGPIPE);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        units.openStaged(20, dir / "old.txt", engines::UnitTable::Form::Text);
        for (int i = 0; i < 200; ++i) units.writeLine(20, std::string(40, 'x'));
        ::raise(SIGXFSZ);
        try {
            units.close(20);
        } catch (const engines::IoError&) {
            return;
        }
        ::_exit(2);  // the cut file was not told
    });
    ASSERT_TRUE(WIFEXITED(ws)) << ws;
    EXPECT_EQ(WEXITSTATUS(ws), 0);
    EXPECT_EQ(dir.get("old.txt"), "earlier run\n");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"old.txt"}));
}

// A program the run starts (posix_spawn, or fork and exec) gets the write signals at their
// default actions again: a shell that raises one in itself ends by it.
TEST(InterruptCleanup, ProgramsTheRunStartsHaveTheDefaultSignals) {
    for (const bool spawned : {true, false}) {
        for (const char* sig : {"PIPE", "XFSZ"}) {
            const int ws = asProgram([&] {
                const std::string script = std::string("kill -") + sig + " $$; exit 0";
                const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
                pid_t child = 0;
                if (spawned) {
                    posix_spawnattr_t attributes;
                    ::posix_spawnattr_init(&attributes);
                    engines::defaultSignalsForChild(attributes);
                    if (::posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ) != 0)
                        ::_exit(3);
                } else if ((child = ::fork()) == 0) {
                    engines::defaultSignalsInChild();
                    ::execv("/bin/sh", const_cast<char**>(argv));
                    ::_exit(3);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                ::_exit(WIFSIGNALED(status) ? 0 : 4);
            });
            ASSERT_TRUE(WIFEXITED(ws)) << sig;
            EXPECT_EQ(WEXITSTATUS(ws), 0) << sig << (spawned ? " spawned" : " forked");
        }
    }
}

}  // namespace interrupt_cleanup_test
