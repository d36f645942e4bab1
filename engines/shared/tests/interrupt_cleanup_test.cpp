#include "shared/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "shared/scratch_folder.h"
#include "shared/units.h"
#include "temp_dir.h"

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
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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

}  // namespace interrupt_cleanup_test
