// Unit table on temporary files: line ends, open status, rewind, close and delete, binary form,
// truncation, the console and the null device.
#include "shared/units.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "temp_dir.h"

namespace engines {
namespace {

using Form = UnitTable::Form;
using Status = UnitTable::Status;
using Position = UnitTable::Position;

std::vector<std::string> readAll(UnitTable& t, int unit) {
    std::vector<std::string> out;
    for (std::string l; t.readLine(unit, l);) out.push_back(l);
    return out;
}

TEST(UnitTable, LineEnds) {
    struct C {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},  // last line without a line end
        {"\n\n", {"", ""}},
        {"x\r\n\r\n", {"x", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"", {}},
        {std::string("\xe4\xf6\0z\n", 5), {std::string("\xe4\xf6\0z", 4)}},  // bytes pass unchanged
        // lines longer than a read of the file, line ends split between two reads
        {std::string(8190, 'a') + "\r\nb", {std::string(8190, 'a'), "b"}},
        {std::string(8191, 'a') + "\r\nb\r", {std::string(8191, 'a'), "b"}},
        {std::string(20000, 'c') + "\rd\n" + std::string(8189, 'e') + "\r\n", {std::string(20000, 'c'), "d", std::string(8189, 'e')}},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        dir.put("in.txt", c.bytes);
        UnitTable t;
        t.open(10, dir / "in.txt", Form::Text, Status::Old);
        EXPECT_EQ(readAll(t, 10), c.lines);
        std::string l = "kept";
        EXPECT_FALSE(t.readLine(10, l));  // stays at the end
    }
}

TEST(UnitTable, OpenStatus) {
    testing::TempDir dir;
    UnitTable t;
    EXPECT_THROW(t.open(10, dir / "missing", Form::Text, Status::Old), IoError);
    EXPECT_FALSE(t.connected(10));
    t.open(10, dir / "new.txt", Form::Text, Status::New);
    t.writeLine(10, "one");
    t.close(10);
    EXPECT_THROW(t.open(10, dir / "new.txt", Form::Text, Status::New), IoError);
    EXPECT_EQ(dir.get("new.txt"), "one\n");  // the failed open changed nothing

    t.open(11, dir / "new.txt", Form::Text, Status::Unknown, Position::Append);
    t.writeLine(11, "two");
    t.close(11);
    EXPECT_EQ(dir.get("new.txt"), "one\ntwo\n");

    t.open(12, dir / "new.txt", Form::Text, Status::Unknown);
    EXPECT_EQ(readAll(t, 12), (std::vector<std::string>{"one", "two"}));
    t.close(12);

    t.open(13, dir / "new.txt", Form::Text, Status::Replace);
    t.close(13);
    EXPECT_EQ(dir.get("new.txt"), "");

    t.open(14, dir / "created.txt", Form::Text);  // Unknown creates a missing file
    t.close(14);
    EXPECT_TRUE(std::filesystem::exists(dir / "created.txt"));
    EXPECT_THROW(t.open(15, dir.path().string(), Form::Text), IoError);  // a folder
    EXPECT_THROW(t.open(15, "   ", Form::Text), IoError);
}

TEST(UnitTable, WriteAfterReadOrRewindMakesTheLastLine) {
    testing::TempDir dir;
    dir.put("f.txt", "1\n2\n3\n");
    UnitTable t;
    t.open(10, dir / "f.txt", Form::Text);
    std::string l;
    ASSERT_TRUE(t.readLine(10, l));
    t.writeLine(10, "X");
    t.flush(10);
    EXPECT_EQ(dir.get("f.txt"), "1\nX\n");
    t.rewind(10);
    t.writeLine(10, "only");
    t.rewind(10);
    EXPECT_EQ(readAll(t, 10), std::vector<std::string>{"only"});
    t.close(10);
    EXPECT_EQ(dir.get("f.txt"), "only\n");
    // after lines ended by CR and CRLF the write follows the line end read
    dir.put("g.txt", "1\r2\r\n3\n4\n");
    t.open(11, dir / "g.txt", Form::Text);
    ASSERT_TRUE(t.readLine(11, l));
    ASSERT_TRUE(t.readLine(11, l));
    EXPECT_EQ(l, "2");
    t.writeLine(11, "X");
    t.close(11);
    EXPECT_EQ(dir.get("g.txt"), "1\r2\r\nX\n");
}

TEST(UnitTable, BinaryStreamRewindEndfileAndDelete) {
    testing::TempDir dir;
    UnitTable t;
    t.open(77, dir / "model.msf", Form::Binary);
    EXPECT_EQ(t.form(77), Form::Binary);
    t.writer(77).i32(7);
    t.writer(77).text("OUT", 8);
    t.writer(77).f64(2.5);
    t.rewind(77);
    EXPECT_EQ(t.reader(77).i32(), 7);
    EXPECT_EQ(t.reader(77).text(8), "OUT     ");
    EXPECT_EQ(t.reader(77).f64(), 2.5);
    EXPECT_THROW(t.reader(77).i32(), IoError);  // past the end
    t.rewind(77);                               // rewind recovers from the failed read
    EXPECT_EQ(t.reader(77).i32(), 7);
    t.endfile(77);
    t.flush(77);
    EXPECT_EQ(std::filesystem::file_size(dir / "model.msf"), 4u);
    t.writer(77).i32(9);  // binary: no record markers, appended after the integer
    t.flush(77);
    EXPECT_EQ(dir.get("model.msf"), std::string("\x07\0\0\0\x09\0\0\0", 8));
    std::string line;
    EXPECT_THROW(t.readLine(77, line), IoError);  // not a text unit
    t.close(77, true);
    EXPECT_FALSE(std::filesystem::exists(dir / "model.msf"));

    t.open(87, dir / "for87.tmp", Form::Text);
    t.writeLine(87, "x");
    EXPECT_THROW(t.reader(87), IoError);  // not a binary unit
    t.close(87, true);
    EXPECT_FALSE(std::filesystem::exists(dir / "for87.tmp"));
}

TEST(UnitTable, UnitNumbersAndNames) {
    testing::TempDir dir;
    UnitTable t;
    EXPECT_TRUE(t.connected(5));
    EXPECT_TRUE(t.connected(6));
    EXPECT_EQ(t.lowestFree(), 10);
    EXPECT_EQ(t.lowestFree(5), 7);
    t.open(10, dir / "a.txt", Form::Text);
    t.open(11, dir / "b.txt", Form::Text);
    EXPECT_EQ(t.lowestFree(), 12);
    EXPECT_EQ(t.name(10), dir / "a.txt");
    EXPECT_EQ(t.name(12), "");
    EXPECT_EQ(t.unitOf(dir / "a.txt"), 10);
    EXPECT_EQ(t.unitOf(dir.path().string() + "/./sub/../b.txt"), 11);  // the same file, spelled otherwise
    std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
    EXPECT_EQ(t.unitOf(dir / "link.txt"), 10);
    EXPECT_EQ(t.unitOf(dir / "c.txt"), 0);
    EXPECT_THROW(t.open(12, dir / "link.txt", Form::Text), IoError);  // already on unit 10
    t.close(10);
    EXPECT_EQ(t.unitOf(dir / "a.txt"), 0);
    EXPECT_EQ(t.lowestFree(), 10);
    t.close(10);  // closing a closed unit does nothing
    EXPECT_THROW(t.writeLine(10, "x"), IoError);
    EXPECT_THROW(t.rewind(10), IoError);
    EXPECT_THROW(t.form(10), IoError);
    std::string l;
    EXPECT_THROW(t.readLine(10, l), IoError);
    t.open(11, dir / "a.txt", Form::Text);  // reopening a unit closes its old file first
    EXPECT_EQ(t.unitOf(dir / "b.txt"), 0);
    t.closeAll();
    EXPECT_FALSE(t.connected(5));
    EXPECT_FALSE(t.connected(11));
}

TEST(UnitTable, ConsoleAndNullDevice) {
    testing::TempDir dir;
    std::istringstream in("typed line\r\nsecond\n");
    std::ostringstream out;
    UnitTable t;
    t.setConsole(&in, &out);
    t.writeLine(6, "to stdout");
    t.open(3, dir / "CONSOLE", Form::Text);  // a report named CONSOLE, in any folder
    t.writeLine(3, "report line");
    t.open(25, "con", Form::Text);
    std::string l;
    ASSERT_TRUE(t.readLine(5, l));
    EXPECT_EQ(l, "typed line");
    ASSERT_TRUE(t.readLine(25, l));
    EXPECT_EQ(l, "second");
    EXPECT_FALSE(t.readLine(5, l));
    EXPECT_EQ(out.str(), "to stdout\nreport line\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "CONSOLE"));
    EXPECT_EQ(t.unitOf(dir / "CONSOLE"), 0);

    t.open(30, dir / "nul", Form::Text);
    t.open(31, "NUL", Form::Text);  // any number of units may share the null device
    t.writeLine(30, "discarded");
    EXPECT_FALSE(t.readLine(31, l));
    t.close(30, true);
    EXPECT_FALSE(std::filesystem::exists(dir / "nul"));
    EXPECT_TRUE(std::filesystem::exists("/dev/null"));

    // a named pipe cannot seek: its lines are read all the same (the written ones only, as a
    // further read would wait for a writer)
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string written = "first\r\nsecond\n";
    ASSERT_EQ(::write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
    t.open(40, pipe, Form::Text, Status::Old);
    ASSERT_TRUE(t.readLine(40, l));
    EXPECT_EQ(l, "first");
    ASSERT_TRUE(t.readLine(40, l));
    EXPECT_EQ(l, "second");
    t.close(40);
    ::close(fd);
}

// A file that never reaches a line end (a device without end) is refused, not read without bound.
TEST(UnitTable, EndlessLineIsRefused) {
    if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    UnitTable t;
    t.open(40, "/dev/zero", Form::Text, Status::Old);
    std::string line;
    try {
        t.readLine(40, line);
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("\"/dev/zero\" (unit 40) is longer than 67108864 characters"),
                  std::string::npos)
            << e.what();
    }
}

TEST(UnitTable, FailedWriteIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    UnitTable t;
    t.open(40, "/dev/full", Form::Text);
    EXPECT_THROW(
        {
            for (int i = 0; i < 10000; ++i) t.writeLine(40, "a line that cannot be stored");
            t.flush(40);
        },
        IoError);
}

}  // namespace
}  // namespace engines

namespace engines {
namespace {

// A staged output: the old file waits beside it under a name of its own (the folder holds
// exactly the two), goes when the unit is closed, and comes back when the run's outputs are
// discarded.
TEST(UnitTable, StagedOutputKeepsTheOldFileAside) {
    for (const bool discard : {false, true}) {
        testing::TempDir dir;
        dir.put("report.out", "old\n");
        {
            UnitTable t;
            t.openStaged(20, dir / "report.out", Form::Text);
            t.writeLine(20, "new");
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
            ASSERT_EQ(names.size(), 2u);
            const std::string aside = names[0] == "report.out" ? names[1] : names[0];
            EXPECT_EQ(aside.rfind("report.out.", 0), 0u);
            EXPECT_EQ(aside.size(), std::string("report.out.").size() + 6);
            EXPECT_EQ(dir.get(aside), "old\n");
            if (discard) t.discardStaged();
            else t.close(20);
        }
        EXPECT_EQ(dir.get("report.out"), discard ? "old\n" : "new\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

// Discarding the outputs of a failed run can keep one of them (the report that says why).
TEST(UnitTable, DiscardStagedKeepsTheNamedUnit) {
    testing::TempDir dir;
    dir.put("report.out", "old report\n");
    dir.put("result.cov", "old result\n");
    {
        UnitTable t;
        t.openStaged(20, dir / "report.out", Form::Text);
        t.openStaged(21, dir / "result.cov", Form::Text);
        t.writeLine(20, "the run failed");
        t.writeLine(21, "partial");
        t.discardStaged(20);
        EXPECT_TRUE(t.connected(20));
        EXPECT_FALSE(t.connected(21));
        t.close(20);
    }
    EXPECT_EQ(dir.get("report.out"), "the run failed\n");
    EXPECT_EQ(dir.get("result.cov"), "old result\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// An output opened to keep what nothing was written to: closed unwritten, it changes no file
// (the earlier file stays, a new name makes none); written, it replaces the earlier file.
TEST(UnitTable, StagedOutputNeverWrittenChangesNothing) {
    testing::TempDir dir;
    dir.put("old.acm", "earlier");
    {
        UnitTable t;
        t.openStaged(20, dir / "old.acm", Form::Binary, true);
        t.openStaged(21, dir / "new.acm", Form::Binary, true);
        t.close(20);
        t.close(21);
    }
    EXPECT_EQ(dir.get("old.acm"), "earlier");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.acm"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    {
        UnitTable t;
        t.openStaged(20, dir / "old.acm", Form::Binary, true);
        t.writer(20).i32(1);
        t.close(20);
    }
    EXPECT_EQ(dir.get("old.acm"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Cutting a file after its last write tells a write that failed (here on a full device)
// instead of clearing it away.
TEST(UnitTable, EndfileTellsAFailedWrite) {
    testing::TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir / "full.bin");
    UnitTable t;
    t.open(20, dir / "full.bin", Form::Binary, Status::Unknown);
    t.writer(20).i32(5);
    try {
        t.endfile(20);
        ADD_FAILURE() << "the failed write was not told";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("full.bin\""), std::string::npos) << e.what();
    }
}

// A staged output whose last write fails when the unit is closed (the file-size limit stands in
// for a full disk): the close says so and the old file comes back whole.
TEST(UnitTable, StagedOutputCutOnClosingGivesTheOldFileBack) {
    testing::TempDir dir;
    dir.put("report.out", "old\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool refused = false;
        {
            UnitTable t;
            t.openStaged(20, dir / "report.out", Form::Text);
            for (int i = 0; i < 200; ++i) t.writeLine(20, std::string(40, 'x'));  // held in the buffer
            try {
                t.close(20);
            } catch (const IoError&) {
                refused = true;
            }
        }
        ::_exit(refused ? 0 : 1);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(dir.get("report.out"), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Held outputs replace their old files together: settled after every close succeeded, the
// new files stay and the old ones go; after a failed close (a report on a full device) every
// old file comes back, a file made new goes, and a file staged twice is as it was before both.
TEST(UnitTable, HeldOutputsReplaceTheirFilesTogether) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        testing::TempDir dir;
        dir.put("m.msf", "old model");
        dir.put("d.dsf", "old data");
        std::filesystem::create_symlink(fail ? "/dev/full" : "/dev/null", dir / "r.out");
        UnitTable t;
        t.holdStagedOutputs();
        for (int pass = 0; pass < 2; ++pass) {
            t.openStaged(20, dir / "m.msf", Form::Text);
            t.writeLine(20, "model " + std::to_string(pass));
            t.close(20);
        }
        t.openStaged(21, dir / "d.dsf", Form::Text);
        t.openStaged(22, dir / "new.fil", Form::Text);
        t.writeLine(21, "data");
        t.writeLine(22, "new");
        t.close(21);
        t.close(22);
        EXPECT_EQ(dir.get("m.msf"), "model 1\n");
        t.openStaged(23, dir / "r.out", Form::Text);
        t.writeLine(23, "report");
        if (fail)
            EXPECT_THROW(t.close(23), IoError);
        else
            t.close(23);
        EXPECT_EQ(t.settleHeld(), !fail);
        EXPECT_EQ(dir.get("m.msf"), fail ? "old model" : "model 1\n");
        EXPECT_EQ(dir.get("d.dsf"), fail ? "old data" : "data\n");
        EXPECT_EQ(std::filesystem::exists(dir / "new.fil"), !fail);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), fail ? 3 : 4);
    }
}

}  // namespace
}  // namespace engines
