// Name lookup, the line reader, preferences files and header damage checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "fake_services.h"
#include "mdm/mdm_header.h"
#include "model/common.h"
#include "prefs/preferences.h"
#include "wtrv_process.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

// Settings fields take plain decimal numbers only; values are written back with the digits they need.
TEST(Common, SettingsNumbersAreReadWholeAndWrittenWithTheirDigits) {
  // `value` and `number` are compared only when their flag is true, so the zeros in refused rows
  // are placeholders and not expected results.
  struct Case {
    const char* text;
    bool decimal;
    double value;
    bool whole;
    int number;
  };
  // The two parsers may disagree on one text: "0.0000001" is a decimal but not whole, and
  // "99999999999" is whole in form yet beyond a 32-bit int, so ParseWholeNumber returns nothing.
  // Outer blanks are accepted, but the blank between sign and digit in "- 1" is not, and neither
  // is an exponent.
  const Case cases[] = {
      {"0.0000001", true, 1e-7, false, 0}, {" 12 ", true, 12, true, 12},     {"-3", true, -3, true, -3},
      {"+.5", true, 0.5, false, 0},        {"1e-12", false, 0, false, 0},    {"abc", false, 0, false, 0},
      {"12x", false, 0, false, 0},         {"", false, 0, false, 0},         {".", false, 0, false, 0},
      {"1.2.3", false, 0, false, 0},       {"99999999999", true, 99999999999.0, false, 0},
      {"computed", false, 0, false, 0},    {"- 1", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> d = ParseDecimal(c.text);
    // An ASSERT and not an EXPECT, because dereferencing an empty optional below would be
    // undefined behaviour.
    ASSERT_EQ(d.has_value(), c.decimal);
    if (c.decimal) {
      EXPECT_EQ(*d, c.value);
    }
    const std::optional<int> w = ParseWholeNumber(c.text);
    ASSERT_EQ(w.has_value(), c.whole);
    if (c.whole) {
      EXPECT_EQ(*w, c.number);
    }
  }
  // The second argument is a minimum count of decimals. 1e-6 is padded to ten, while 1.2345e-7
  // needs eleven to keep its last digit and gets them.
  EXPECT_EQ(FixedDecimals(1e-6, 10), "0.0000010000");
  EXPECT_EQ(FixedDecimals(1e-7, 10), "0.0000001000");
  EXPECT_EQ(FixedDecimals(1.2345e-7, 10), "0.00000012345");
  EXPECT_EQ(FixedDecimals(1e-12, 10), "0.000000000001");
  EXPECT_EQ(FixedDecimals(1234.5678901, 6), "1234.5678901");
  EXPECT_EQ(FixedDecimals(1.0, 6), "1.000000");
  EXPECT_EQ(FixedDecimals(-0.25, 4), "-0.2500");
}

TEST(Common, FindVariableComparesEightCharactersIgnoringCase) {
  // The third name has nine characters; it is there to show that only the first eight take part in
  // a comparison.
  NameList names = {trv::name_from_text("INTRCPT1"), trv::name_from_text("MATH"),
                    trv::name_from_text("LONGNAME1"), trv::name_from_text("THOLD2")};
  TrimVariableNames(3, names);
  // The second argument is the last index searched, inclusive: with 2, entries 0 to 2 are looked
  // at and THOLD2 at index 3 stays hidden.
  EXPECT_EQ(FindVariable(names, 2, "math"), 1);
  EXPECT_EQ(FindVariable(names, 2, "longnameX"), 2);
  // A shorter text is not taken as a prefix: seven letters do not match the eight of LONGNAME.
  EXPECT_EQ(FindVariable(names, 2, "longnam"), -1);
  EXPECT_EQ(FindVariable(names, 2, "ses"), -1);
  EXPECT_EQ(FindVariable(names, 2, "THOLD2"), -1);
  // The optional last argument extends the range past the last index, here from 2 to 3, which
  // brings THOLD2 into reach.
  EXPECT_EQ(FindVariable(names, 2, "THOLD2", 1), 3);
  // A last index of -1 means an empty list, and the answer is the same -1 as for a name that is
  // not found.
  EXPECT_EQ(FindVariable(names, -1, "math"), -1);
}

TEST(Common, ReadTextLineTakesLinesThatFit) {
  const fs::path dir = scratch("lines");
  // Four lines for four reads: one that just fits, one too long because of its carriage return,
  // one whose carriage return is dropped, and one without a line feed.
  const std::string text = "abcd\nabcde\r\nab\r\nlast";
  std::FILE* w = OpenFileHandle((dir / "t.txt").string(), true);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WriteBytes(w, text.data(), text.size()), text.size());
  // Closing flushes the buffered bytes, so the second handle sees the complete text.
  std::fclose(w);
  std::FILE* f = OpenFileHandle((dir / "t.txt").string(), false);
  ASSERT_NE(f, nullptr);
  std::string line;
  // A line fits when its characters, counting a carriage return but not the line feed, are fewer
  // than the limit: 4 is below 5, whereas the 6 of the next line are not below 6.
  EXPECT_TRUE(ReadTextLine(f, line, 5));
  EXPECT_EQ(line, "abcd");
  EXPECT_FALSE(ReadTextLine(f, line, 6));  // five characters and a carriage return
  // The refused line has been consumed to its line feed, so reading resumes at the start of the
  // following one.
  EXPECT_TRUE(ReadTextLine(f, line, 5));
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(ReadTextLine(f, line, 80));  // no line feed at the end
  std::fclose(f);
}

TEST(Common, PathsOf259CharactersAreTooLong) {
  FakeServices ui;
  EXPECT_FALSE(PathTooLong(ui, std::string(258, 'a')));
  EXPECT_TRUE(PathTooLong(ui, std::string(259, 'a')));
  // Both calls share `ui`, so a single message also proves that the 258-character path was
  // accepted silently.
  EXPECT_EQ(ui.messages, std::vector<std::string>{"File name too long"});
  EXPECT_EQ(DirectoryOf("a/b/c.mdm"), "a/b");
  EXPECT_EQ(DirectoryOf("c.mdm"), ".");
  // Backslash and slash both count as separators, and the last of either kind ends the directory
  // part.
  EXPECT_EQ(BaseNameOf("a\\b/c.mdm"), "c.mdm");
}

// Runs `write` in a child whose files cannot grow beyond `limit` bytes (a full disk); its exit
// status is what `write` returned.
template <typename Write>
int underFileLimit(rlim_t limit, Write write) {
  // The limit is set in a child process because it would otherwise hold for the rest of the test
  // run. SIGXFSZ is ignored there so that an oversized write returns an error instead of killing
  // the child, and `_exit` skips the exit handlers and stdio buffers inherited from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The current limits are read first so that the hard limit is passed back unchanged and only
    // the soft one is lowered.
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    l.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &l);
    ::_exit(write());
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // A child ended by a signal gives -1, which cannot be confused with the 0 or 1 that `write`
  // returns.
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// Files are written whole beside the target: a write that fails leaves the earlier file and
// nothing beside it, and says why; a complete one replaces the file and keeps its permissions.
TEST(Common, FilesAreWrittenWholeOrNotAtAll) {
  const fs::path dir = scratch("whole");
  const std::string target = (dir / "m.trv").string();
  write_file(target, "earlier\n");
  ::chmod(target.c_str(), 0640);
  // 10000 bytes against a limit of 4096, so the file can be created but not completed.
  const std::string big(10000, 'x');
  const int status = underFileLimit(4096, [&] {
    // The child has its own copy of the memory, so `why` has to be judged here and only the
    // verdict travels back, as the exit status: 0 for a failure with the expected reason.
    WholeFileFailure why = WholeFileFailure::None;
    const bool ok = WriteFileWhole(target, big, &why);
    return !ok && why == WholeFileFailure::Write ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(target), "earlier\n");
  // One entry is the target itself, so the partial temporary file has been removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);

  WholeFileFailure why = WholeFileFailure::None;
  // The directory "no" does not exist, so the failure comes at creation and is reported as Create,
  // not Write.
  EXPECT_FALSE(WriteFileWhole((dir / "no" / "m.trv").string(), "x", &why));
  EXPECT_EQ(why, WholeFileFailure::Create);

  // a file of the temporary name's pattern is never written through
  write_file(dir / "m.trv.part", "someone else's\n");
  ASSERT_TRUE(WriteFileWhole(target, big, &why));
  // `why` still held Create from the call before, so success has to set it back to None.
  EXPECT_EQ(why, WholeFileFailure::None);
  EXPECT_EQ(read_file(target), big);
  EXPECT_EQ(read_file(dir / "m.trv.part"), "someone else's\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
  // The target and the unrelated .part file; the temporary file of this write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);
}

TEST(Preferences, DamagedValuesKeepTheirDefaults) {
  const fs::path dir = scratch("ini");
  write_file(dir / "WTRV.ini",
             "[Other]\nuselevsubs=1\n[trv]\nfgcolor=255\nbgcolor=-1\ndatpref=x\nshowmixed=1\ndogamgraph=7\n");
  Preferences p;
  LoadPreferences(p, (dir / "WTRV.ini").string());
  EXPECT_EQ(p.textColour, 255u);
  // -1 is out of range for a colour, so the default white stands.
  EXPECT_EQ(p.backgroundColour, 0xFFFFFFu);
  EXPECT_EQ(p.preferredDataType, 6);
  EXPECT_EQ(p.showMixed, 1);
  // The key was set to 1, but under [Other]; only the [trv] section counts.
  EXPECT_EQ(p.useLevelSubscripts, 0);
  EXPECT_EQ(p.graphFileWanted, 1);
  EXPECT_FALSE(p.usesDefaultColors());

  // The same object is loaded again: a missing file resets the fields, so the text colour 255 from
  // the first load must not survive.
  LoadPreferences(p, (dir / "missing.ini").string());
  EXPECT_TRUE(p.usesDefaultColors());
  EXPECT_EQ(p.preferredDataType, 6);
}

// A valid header with `patch` bytes written at `offset`.
std::string patched(std::size_t offset, std::int32_t value) {
  std::string bytes = read_file(fixtures / "headers" / "trv2_5325.mdm");
  // Copied byte by byte because offsets such as 10 are not aligned for an int32. The caller must
  // keep `offset` + 4 within the file, since nothing here grows the buffer.
  std::memcpy(bytes.data() + offset, &value, 4);
  return bytes;
}

TEST(MdmHeader, CountsBeyondTheFileAndLongRawNamesAreNotValid) {
  const fs::path dir = scratch("damaged");
  // Offsets in trv2_5325.mdm: N1 at 10, the raw-file name length after
  // 3 + 1 + 2 + 1 + 1 names... at 42 + 4 x 13 + 2 x 13 = 120.
  struct Case {
    std::size_t offset;
    std::int32_t value;
    const char* message;
  };
  const Case cases[] = {
      {10, 100000000, "Not a valid mdm file"}, {10, -1, "Not a valid mdm file"}, {22, 1 << 30, "Not a valid mdm file"},
      {120, 521, "Not a valid mdm file"},      {120, 520, "Not a valid mdm file"},  // the file is shorter
      {120, 260, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    write_file(dir / "h.mdm", patched(c.offset, c.value));
    // Fresh for each case, so names and messages left by one header cannot satisfy the checks of
    // the next.
    Context ctx;
    FakeServices ui;
    const int refused = ReadMdmHeader(ctx, ui, (dir / "h.mdm").string());
    if (c.message == nullptr) {
      EXPECT_EQ(refused, 0);
      EXPECT_TRUE(ui.messages.empty());
      EXPECT_EQ(ctx.model.names[0][1].str(), "Y");
      EXPECT_EQ(ctx.model.names[0][4].str(), "THOLD2");
      EXPECT_EQ(ctx.model.names[0][23].str(), "THOLD21");
      EXPECT_EQ(ctx.mdm.topUnitNames[1].str(), "     102    ");
      // the records follow: two units of three level-1 variables and ten records
      EXPECT_EQ(ctx.mdm.dataOffset, read_file(dir / "h.mdm").size() - (2 * (4 + 3 * 8) + 10 * 3 * 8));
      EXPECT_EQ(ctx.model.outputFileName, ctx.model.startDirectory + "/trv2.txt");
      EXPECT_EQ(ctx.model.settings.resfilNames[1], "resfil2.dat");
    } else {
      EXPECT_EQ(refused, 1);
      // a file that is no MDM file is named
      const std::string named = std::string(c.message) == "Not a valid mdm file" ? "\n" + (dir / "h.mdm").string() : "";
      EXPECT_EQ(ui.messages, std::vector<std::string>{c.message + named});
    }
  }
}

}  // namespace
}  // namespace wtrv_test

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

TEST(MdmHeader, NumericIdsAndIndicatorBlocks) {
  Context ctx;
  FakeServices ui;
  // The checks below index into what the header filled, so the test stops here if the read is
  // refused.
  ASSERT_EQ(ReadMdmHeader(ctx, ui, (fixtures / "headers" / "numeric_ids.mdm").string()), 0);
  EXPECT_TRUE(ctx.mdm.numericIds);
  EXPECT_EQ(ctx.mdm.rawDataType, 6);
  EXPECT_EQ(ctx.mdm.topUnitIds, (std::vector<double>{7.0, 8.0}));
  EXPECT_EQ(ctx.mdm.topUnitData, (std::vector<double>{0.0, 1.0}));

  // Read into the same context on purpose: the numeric-id flag set by the first header has to be
  // cleared by the second.
  ASSERT_EQ(ReadMdmHeader(ctx, ui, (fixtures / "headers" / "devuz2.mdm").string()), 0);
  EXPECT_EQ(ctx.model.modelType, 3);
  EXPECT_FALSE(ctx.mdm.numericIds);
  EXPECT_EQ(ctx.mdm.indicatorFlags, (std::vector<std::int16_t>{0, 1, 1}));
  EXPECT_EQ(ctx.mdm.indicatorNames[1].str(), "    IND2    ");
  EXPECT_EQ(ctx.model.names[0][2].str(), "Y2");
  EXPECT_EQ(ctx.mdm.rawFileNames[1], "m2.dat");
  EXPECT_EQ(ctx.mdm.varValues, (std::vector<double>{1, 2, 3}));
  // Must follow the read, as the tables are sized from the counts in the header.
  AllocItemTables(ctx);
  EXPECT_EQ(ctx.model.items[0][2].indicator, 1);
  EXPECT_EQ(ctx.model.lvrRoles.size(), 3u);  // max(N1, N2, K) + 1
  EXPECT_FALSE(ui.commands[278]);
  EXPECT_FALSE(ui.commands[478]);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(MdmHeader, EveryCutOfAHeaderIsRefusedAndDamagedCountsNeverOverrun) {
  const fs::path dir = scratch("cuts");
  for (const char* name : {"trv2_5325.mdm", "trv3_5305.mdm", "devuz2.mdm", "numeric_ids.mdm"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(fixtures / "headers" / name);
    // The intact file is read first, both to prove that it is accepted and to learn `dataOffset`,
    // which bounds the cuts to the header and leaves the records out.
    Context whole;
    FakeServices quiet;
    write_file(dir / "h.mdm", bytes);
    ASSERT_EQ(ReadMdmHeader(whole, quiet, (dir / "h.mdm").string()), 0);
    // Every byte of the fixed part, then every fifth.
    for (std::size_t cut = 0; cut < whole.mdm.dataOffset; cut += cut < 64 ? 1 : 5) {
      // The first cut is 0, so an empty file is covered too.
      write_file(dir / "h.mdm", bytes.substr(0, cut));
      Context ctx;
      FakeServices ui;
      ASSERT_EQ(ReadMdmHeader(ctx, ui, (dir / "h.mdm").string()), 1) << cut;
      ASSERT_EQ(ui.messages, std::vector<std::string>{"Not a valid mdm file\n" + (dir / "h.mdm").string()}) << cut;
    }
    // Every int32 of the fixed part set to extreme values: refused or read, never an overrun.
    for (std::size_t at = 10; at + 4 <= 60 && at + 4 <= bytes.size(); at += 4) {
      // The lowest int is written as a subtraction because 2147483648 does not fit an int; its
      // negation would have a wider type and the list would no longer deduce one type.
      for (std::int32_t v : {-2147483647 - 1, -1, 0x7fffffff, 1 << 20}) {
        // Starts from the intact bytes each time, so exactly one field is damaged. `at` runs from
        // 10 to 54 in steps of 4, which gives at most 12 x 4 = 48 variants per header.
        std::string damaged = bytes;
        std::memcpy(damaged.data() + at, &v, 4);
        write_file(dir / "h.mdm", damaged);
        Context ctx;
        FakeServices ui;
        // The result is ignored because some damaged values may still be readable; the check is
        // that the call returns without crashing.
        ReadMdmHeader(ctx, ui, (dir / "h.mdm").string());
      }
    }
  }
}

}  // namespace
}  // namespace wtrv_test
