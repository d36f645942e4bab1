// Record-format checks, and MDM creation templates written, read back and
// built into an MDM file by TRV2S.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_services.h"
#include "mdm/fortran_format.h"
#include "mdm/mdm_template.h"
#include "model/model_state.h"
#include "wtrv_process.h"

namespace {

using namespace trv::wtrv;
using wtrv_test::FakeServices;
using wtrv_test::read_file;
using wtrv_test::write_file;
namespace fs = std::filesystem;

const fs::path sleep_dir = fs::path(SUITE_SOURCE_DIR) / "trv/trv2s/tests/testdata/lmm_sleep";

// Each row pairs a format with the expected number of IDs and data fields, and the code that must
// come back. 0 means accepted. The bracket checks show in the short rows: an empty string gives 1
// for the missing "(", while a lone "(" passes that and gives 2 for the missing ")". Repeat counts
// multiply, so with one ID expected "(2A6,2F8.2)" holds two and gives 6, and "(A6,2F8.2)" with
// three data fields expected holds two and gives 7. X items count as neither kind: "(3A2,4X,F8)"
// is three IDs and one data field.
TEST(FortranFormat, CodesOfLevelFormats) {
  struct Case {
    const char* format;
    int ids, data, code;
  } cases[] = {
      {"(A6,1X,2F8.2)", 1, 2, 0},
      {"(2A6,2F8.2)", 1, 2, 6},
      {"(A6/,F8.2)", 1, 1, 4},
      {"(A6,/,F8.2)", 1, 1, 0},
      {"(A6,F8.2", 1, 1, 2},
      {"A6,F8.2)", 1, 1, 1},
      {"(A6,(F8.2))", 1, 1, 3},
      {"(A6,F8.2,E12.4,G9.1)", 1, 3, 0},
      {"(A6,2F8.2)", 1, 3, 7},
      {"(A6,Q8)", 1, 0, 5},
      {"(A6,FF8)", 1, 1, 5},
      {"(A6,8)", 1, 0, 5},
      {"(a4,f10.4,f4.0)", 1, 2, 0},
      {"(3A2,4X,F8)", 3, 1, 0},
      {"", 0, 0, 1},
      {"(", 0, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckFortranFormat(c.format, c.ids, c.data), c.code) << c.format;
  }
  // The second argument is the level number that goes into the text, so one code serves the
  // formats of both levels.
  EXPECT_EQ(FortranFormatMessage(6, 1), "Wrong number of ids in level-1 format");
  EXPECT_EQ(FortranFormatMessage(4, 2), "Slashes must be surrounded by , in level-2 format");
  EXPECT_EQ(FortranFormatMessage(2, 1), "Last character of level-1 format must be )");
  EXPECT_EQ(FortranFormatMessage(3, 1), "No nesting of parentheses allowed in level-1 format");
}

TEST(FortranFormat, ItemsGiveRepeatTypeAndWidth) {
  // The item ends before the comma: "12F8.3" is six characters, which is the consumed count. The
  // decimals are passed over but not part of the width, which stays 8.
  FormatItem f = ParseFormatItem("12F8.3,A2)");
  EXPECT_EQ(f.repeat, 12);
  EXPECT_EQ(f.type, 2);
  EXPECT_EQ(f.width, 8);
  EXPECT_EQ(f.consumed, 6);
  // With no digits, repeat and width both fall back to 1, and a lower-case letter is taken like
  // its capital.
  FormatItem a = ParseFormatItem("a)");
  EXPECT_EQ(a.repeat, 1);
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.width, 1);
  EXPECT_EQ(ParseFormatItem("/,F2)").type, 5);
  EXPECT_EQ(ParseFormatItem("3X,").type, 6);
  // Type 0 marks an item that cannot be parsed, here an A followed by another letter instead of a
  // width.
  EXPECT_EQ(ParseFormatItem("AX,").type, 0);
}

// Shared setup for the template tests: a context, a filled or empty dialog state, a fake front end
// that collects messages, and a folder named after the running test so that the tests do not mix
// their files.
struct TemplateFixture : ::testing::Test {
  Context ctx;
  MakeMdmState s;
  FakeServices ui;
  fs::path dir;

  void SetUp() override {
    dir = wtrv_test::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Model type 1 goes with the "#TRV2" header: templates are written with it and one headed
    // "#TRV3" is refused.
    SetModelType(ctx, 1);
    SetDefaultLevelIdFlags(ctx);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  // Fills a complete ASCII state that the writer accepts, apart from templateName, which each test
  // sets itself. The names and selection lists must have as many entries as the counts passed to
  // AllocLevelNames, 2 and 1.
  void fillSleep() {
    s.rawDataType = RawAscii;
    s.mdmFileName = "sleep.mdm";
    s.levels[0].fileName = "l1.dat";
    s.levels[1].fileName = "l2.dat";
    s.levels[0].format = "(A4,F10.4,F4.0)";
    s.levels[1].format = "(A4,F6.1)";
    AllocLevelNames(s.levels[0], 2);
    AllocLevelNames(s.levels[1], 1);
    s.levels[0].names = {"REACTION", "DAYS"};
    s.levels[1].names = {"ONE"};
    s.levels[0].selection = {1, 1};
    s.levels[1].selection = {1};
  }
};

// The exact text expected for the state from fillSleep. It is compared byte for byte, so a change
// in the writer's line order or spacing fails the tests that use it.
const char* const sleep_template =
    "#TRV2 MDM CREATION TEMPLATE\ngrowthmodel:n\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
    "numl1var:2\nnuml2var:1\nl1format:(A4,F10.4,F4.0)\nl2format:(A4,F6.1)\nl1missing:n\n"
    "timeofdeletion:now\nmdmname:sleep.mdm\n*begin l1vars\nREACTION\nDAYS\n*end l1vars\n"
    "*begin l2vars\nONE\n*end l2vars\n";

TEST_F(TemplateFixture, AsciiTemplateBuildsTheSameMdmAsTheEnginesOwn) {
  fillSleep();
  s.templateName = path("made.mdmt");
  ASSERT_TRUE(WriteMdmTemplate(ctx.model, s, ui)) << (ui.messages.empty() ? "" : ui.messages[0]);
  EXPECT_EQ(read_file(dir / "made.mdmt"), sleep_template);

  for (const char* f : {"l1.dat", "l2.dat", "sleep.mdmt"}) fs::copy_file(sleep_dir / f, dir / f);
  ASSERT_EQ(wtrv_test::run_program(dir, wtrv_test::trv2s, {"-w", "-r", "sleep.mdmt"}).status, 0);
  // Both templates make a file called sleep.mdm, so the first result has to be moved away before
  // the second run, or there would be no reference left to compare with.
  fs::rename(dir / "sleep.mdm", dir / "reference.mdm");
  ASSERT_EQ(wtrv_test::run_program(dir, wtrv_test::trv2s, {"-w", "-r", "made.mdmt"}).status, 0);
  const std::string made = read_file(dir / "sleep.mdm");
  // Two empty files would also compare equal, so this is checked before the comparison.
  EXPECT_FALSE(made.empty());
  EXPECT_EQ(made, read_file(dir / "reference.mdm"));
  EXPECT_TRUE(fs::exists(dir / StatsFileName(1)));

  // Read back into a fresh state.
  MakeMdmState back;
  // The type must be set before reading: a template of type ascii is refused when the state starts
  // as RawNone.
  back.rawDataType = RawAscii;
  back.templateName = path("made.mdmt");
  ASSERT_TRUE(ReadMdmTemplate(ctx.model, back, ui));
  EXPECT_EQ(back.mdmFileName, "sleep.mdm");
  EXPECT_EQ(back.levels[0].names, s.levels[0].names);
  EXPECT_EQ(back.levels[1].names, s.levels[1].names);
  EXPECT_EQ(back.levels[0].format, s.levels[0].format);
  EXPECT_EQ(back.levels[1].count, 1);
  EXPECT_EQ(back.levels[0].selection, (std::vector<int>{1, 1}));
  // 1 stands for "timeofdeletion:now" and 0 for "timeofdeletion:analysis".
  EXPECT_EQ(back.deletionTime, 1);
}

TEST_F(TemplateFixture, MissingCodesAreWrittenAndReadBack) {
  fillSleep();
  s.level1Missing = 1;
  s.differentCodes = 1;
  s.deletionTime = 0;
  // With differentCodes set there is one code for each level-1 variable, in variable order, and
  // each is written on its own line with six decimals.
  s.missingCodes = {-99.0, 1.5};
  s.templateName = path("t.mdmt");
  ASSERT_TRUE(WriteMdmTemplate(ctx.model, s, ui));
  const std::string text = read_file(dir / "t.mdmt");
  EXPECT_NE(text.find("l1missing:y/DIFFERENT\n-99.000000\n1.500000\ntimeofdeletion:analysis\n"), std::string::npos);
  MakeMdmState back;
  back.rawDataType = RawAscii;
  back.templateName = s.templateName;
  ASSERT_TRUE(ReadMdmTemplate(ctx.model, back, ui));
  EXPECT_EQ(back.missingCodes, s.missingCodes);
  EXPECT_EQ(back.differentCodes, 1);
  EXPECT_EQ(back.deletionTime, 0);

  // Keywords, values and the header line are accepted in any mix of letter case.
  write_file(dir / "same.mdmt",
             "#trv2 mdm creation template\nRawDatType:ASCII\nnuml1var:3\nl1fname:a.dat\nL1MISSING:y/same\n-99\n");
  MakeMdmState same;
  same.rawDataType = RawAscii;
  same.templateName = path("same.mdmt");
  ASSERT_TRUE(ReadMdmTemplate(ctx.model, same, ui));
  // With "y/same" the file holds a single code, which the reader repeats for each level-1
  // variable: numl1var:3 and -99 give three entries.
  EXPECT_EQ(same.missingCodes, (std::vector<double>{-99, -99, -99}));
  EXPECT_EQ(same.level1Missing, 1);
}

TEST_F(TemplateFixture, PackageTemplateWritesIdLinesAndReadsThemBack) {
  s.rawDataType = RawSpss;
  s.mdmFileName = "p.mdm";
  // The header reader below stands in for the package files, which need only exist.
  for (const char* f : {"l1.sav", "l2.sav", "l1.dta"}) write_file(dir / f, "");
  s.levels[0].fileName = path("l1.sav");
  s.levels[1].fileName = path("l2.sav");
  for (int k = 0; k < 2; ++k) AllocLevelNames(s.levels[k], 3);
  // The selection list runs parallel to the names: 1 is a chosen variable, 0 one left out and -1
  // the ID. SUBJECT stands third here but is written first in its block as level2id, REACTION
  // follows, and DAYS does not appear.
  s.levels[0].names = {"REACTION", "DAYS", "SUBJECT"};
  s.levels[0].selection = {1, 0, -1};
  s.levels[1].names = {"SUBJECT", "ONE", "AGE"};
  s.levels[1].selection = {-1, 1, 0};
  s.templateName = path("p.mdmt");
  ASSERT_TRUE(WriteMdmTemplate(ctx.model, s, ui)) << (ui.messages.empty() ? "" : ui.messages[0]);
  EXPECT_EQ(read_file(dir / "p.mdmt"),
            "#TRV2 MDM CREATION TEMPLATE\ngrowthmodel:n\nrawdattype:spss\nl1fname:" + path("l1.sav") +
                "\nl2fname:" + path("l2.sav") +
                "\nl1missing:n\ntimeofdeletion:now\nmdmname:p.mdm\n*begin l1vars\nlevel2id:SUBJECT\nREACTION\n"
            "*end l1vars\n*begin l2vars\nlevel2id:SUBJECT\nONE\n*end l2vars\n");

  static MakeMdmState* source = nullptr;
  // Assigned apart from the declaration because a static is initialized only once, while the
  // fixture's s is a new object each time the test runs.
  source = &s;
  // Gives every variable selection 0, so the selections checked after reading can come only from
  // the lines of the template.
  const PackageHeaderReader reader = [](MakeMdmState& st, int k) {
    st.levels[k].names = source->levels[k].names;
    st.levels[k].count = source->levels[k].count;
    st.levels[k].selection.assign(st.levels[k].names.size(), 0);
    st.levels[k].allocated = true;
    return true;
  };
  MakeMdmState back;
  back.templateName = s.templateName;
  // No raw data type is set beforehand here, unlike in the ASCII tests: the reader takes it from
  // the template.
  ASSERT_TRUE(ReadMdmTemplate(ctx.model, back, ui, reader));
  EXPECT_EQ(back.rawDataType, RawSpss);
  EXPECT_EQ(back.filterId, 2000);
  EXPECT_EQ(back.levels[0].selection, s.levels[0].selection);
  EXPECT_EQ(back.levels[1].selection, s.levels[1].selection);

  // A variable line before the last ID line is skipped; STAT reads as Stata.
  write_file(dir / "q.mdmt",
             "#TRV2 MDM CREATION TEMPLATE\nrawdattype:stat\nl1fname:" + path("l1.dta") + "\n*begin l1vars\nDAYS\n"
             "level2id:subject\nREACTION\n*end l1vars\n");
  MakeMdmState q;
  q.templateName = path("q.mdmt");
  ASSERT_TRUE(ReadMdmTemplate(ctx.model, q, ui, reader));
  EXPECT_EQ(q.rawDataType, RawStata);
  // DAYS comes before the ID line and stays 0, "subject" matches SUBJECT despite its case and
  // gives -1, and REACTION after it gives 1.
  EXPECT_EQ(q.levels[0].selection, (std::vector<int>{1, 0, -1}));
  // The pointer must not outlast the fixture's s, which is destroyed when the test ends.
  source = nullptr;
}

TEST_F(TemplateFixture, RefusedTemplatesAndFields) {
  // startType is the raw data type held before reading, and it can decide the message: the same
  // "other" template with /lotus is refused for switching types from RawAscii, but for its file
  // type word from RawSpss. In the row with numl1var:1 the reader takes A as the one variable and
  // then expects the end line, so B is reported as a missing *END L1VARS.
  struct Case {
    const char* text;
    int startType;
    const char* message;
  } cases[] = {
      {"#TRV3 MDM CREATION TEMPLATE\n", RawAscii, "mdt file is for TRV3S!"},
      {"\n#TRV2 MDM CREATION TEMPLATE\n", RawAscii,
       "The specified mdm template file is not compatible\nwith this version of TRV2/TRV3/TRVN/TRVN2/TXK2/TXK3"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:spss\n", RawAscii, "Cannot switch raw data types here"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\n", RawNone, "Cannot switch raw data types here"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:dbase\n", RawAscii, "Sorry. wtrv can't do this yet"},
      {"#TRV2 MDM CREATION TEMPLATE\nvknown:y\n", RawAscii, "WTRV cannot handle v-known models. :("},
      {"#TRV2 MDM CREATION TEMPLATE\nl1fname:a.dat\n", RawNone, "Must specify raw data type before input file name!\n"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\n*begin l1vars\n", RawAscii,
       "Must specify raw data type and input file name before variable names!\n"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:1\nl1fname:a.dat\n*begin l1vars\nA\nB\n*end l1vars\n",
       RawAscii, "Did not find *END L1VARS!\n"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:1\nl1fname:a.dat\n*begin l1vars\nABCDEFGHIJKLM\n",
       RawAscii, "Variable name ABCDEFGHIJKLM is too long!"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:2\nl1fname:a.dat\nl1missing:y/sometimes\n",
       RawAscii, "Incorrect specification of ASCII missing information!\n"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:a.xls /lotus\n", RawAscii,
       "Cannot switch raw data types here"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:a.xls /lotus\n", RawSpss,
       "Incorrect Stat/Transfer file type!"},
      {"#TRV2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:a.sav\n", RawSpss, "Cannot open a.sav"},
      {"#TRV2 MDM CREATION TEMPLATE\n*begin indicvars\n", RawAscii, "indicator variables are only for the trvns!"},
  };
  for (const Case& c : cases) {
    write_file(dir / "bad.mdmt", c.text);
    MakeMdmState st;
    st.rawDataType = c.startType;
    st.templateName = path("bad.mdmt");
    ui.messages.clear();
    EXPECT_FALSE(ReadMdmTemplate(ctx.model, st, ui)) << c.text;
    ASSERT_EQ(ui.messages.size(), 1u) << c.text;
    EXPECT_EQ(ui.messages[0], c.message);
    // A refused read also clears the template name, so the state no longer points at the rejected
    // file.
    EXPECT_TRUE(st.templateName.empty());
  }

  // Writing: each refusal leaves no template behind.
  struct WriteCase {
    void (*spoil)(MakeMdmState&);
    const char* message;
  } writes[] = {
      {[](MakeMdmState& x) { x.mdmFileName.clear(); }, "You need to choose an MDM name"},
      {[](MakeMdmState& x) { x.levels[1].selection = {0}; }, "Please choose level-2 variables!"},
      {[](MakeMdmState& x) { x.levels[1].fileName.clear(); },
       "You have left some required fields empty.\n(The weighting part is optional.)"},
      {[](MakeMdmState& x) { x.levels[0].format = "(2A6,2F8.2)"; }, "Wrong number of ids in level-1 format"},
      {[](MakeMdmState& x) { x.levels[1].format = "(A4,F6.1"; }, "Last character of level-2 format must be )"},
      {[](MakeMdmState& x) { x.levels[0].names[1].clear(); }, "One of your level-1 variable labels is empty"},
      {[](MakeMdmState& x) { x.templateName = "no/such/folder/t.mdmt"; }, "Cannot open mdm template file"},
  };
  for (const WriteCase& w : writes) {
    // The previous case left its damage in s, so the state is rebuilt first. The spoiling comes
    // last, since fillSleep and the new template name would otherwise undo it.
    s = MakeMdmState();
    fillSleep();
    s.templateName = path("w.mdmt");
    fs::remove(dir / "w.mdmt");
    w.spoil(s);
    ui.messages.clear();
    EXPECT_FALSE(WriteMdmTemplate(ctx.model, s, ui)) << w.message;
    ASSERT_EQ(ui.messages.size(), 1u) << w.message;
    EXPECT_EQ(ui.messages[0], w.message);
    EXPECT_FALSE(fs::exists(dir / "w.mdmt"));
  }
}

// A template that cannot be written whole (a full disk) is refused naming the file; the earlier
// template stays and keeps its name.
TEST_F(TemplateFixture, TemplateThatCannotBeWrittenLeavesTheEarlierOne) {
  fillSleep();
  s.templateName = path("t.mdmt");
  write_file(dir / "t.mdmt", "earlier\n");
  // The file size limit and the ignored signal apply to a whole process, so they are set in a
  // child and the test program keeps its own. Ignoring SIGXFSZ makes a write past the limit fail
  // with an error instead of killing the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit l{};
    ::getrlimit(RLIMIT_FSIZE, &l);
    // Only the soft limit is lowered; the hard limit read just before is passed back as it was.
    l.rlim_cur = 64;  // less than the template
    ::setrlimit(RLIMIT_FSIZE, &l);
    const bool written = WriteMdmTemplate(ctx.model, s, ui);
    // Assertions failing in the child would not reach the parent, so the outcome is folded into
    // the exit status. _exit then leaves without running the rest of the tests or the exit
    // handlers a second time.
    const bool told = ui.messages == std::vector<std::string>{"Unable to write " + path("t.mdmt")};
    ::_exit(!written && told && s.templateName == path("t.mdmt") ? 0 : 1);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // False if a signal ended the child, in which case there is no exit status to read.
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0);
  EXPECT_EQ(read_file(dir / "t.mdmt"), "earlier\n");
  // One entry means that only t.mdmt is there and the failed write left no partial or temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
  // The child worked on its own copy of memory, so s is unchanged here, and without the limit the
  // same state replaces the earlier file.
  ASSERT_TRUE(WriteMdmTemplate(ctx.model, s, ui));
  EXPECT_EQ(read_file(dir / "t.mdmt"), sleep_template);
}

TEST(MdmTemplate, StatTransferWordsAndStatsFiles) {
  EXPECT_GE(StatTransferTypeIndex("STATA/SE"), 0);
  EXPECT_GE(StatTransferTypeIndex("db2"), 0);
  // A word that is not in the table gives -1; index 0 is a valid match, hence the comparisons with
  // 0 above.
  EXPECT_EQ(StatTransferTypeIndex("lotus"), -1);
  EXPECT_EQ(StatsFileName(6), "TXK3MDM.STS");
  EXPECT_EQ(FormatIdCount(6, 2), 2);
}

}  // namespace
