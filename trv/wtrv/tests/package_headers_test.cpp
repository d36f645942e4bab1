// Variable lists read from SPSS, Stata and SAS transport files written by R's
// haven (testdata/packages/make_packages.R), the choices of "Choose
// variables", and the templates made from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_services.h"
#include "mdm/mdm_template.h"
#include "mdm/package_headers.h"
#include "model/model_state.h"
#include "wtrv_process.h"

namespace {

using namespace trv::wtrv;
using wtrv_test::FakeServices;
using wtrv_test::read_file;
using wtrv_test::write_file;
namespace fs = std::filesystem;

const fs::path packages = wtrv_test::fixtures / "packages";

// GoogleTest builds a new fixture object for each TEST_F, so ctx, s and ui never pass from one
// test to the next. Within a test they do carry over, which is why the loops reset s and messages
// are cleared before they are counted.
struct PackageFixture : ::testing::Test {
  Context ctx;
  MakeMdmState s;
  FakeServices ui;
  void SetUp() override {
    SetModelType(ctx, 1);
    SetDefaultLevelIdFlags(ctx);
  }
  // k counts levels from 0, so k = 0 is the file the messages call level-1. Only the package type
  // and this level's path are set here, so a test can read level 1 and then level 2 into one
  // state.
  bool read(int type, int k, const char* file) {
    s.rawDataType = type;
    s.levels[static_cast<std::size_t>(k)].fileName = (packages / file).string();
    return ReadPackageHeader(s, k, ui);
  }
};

TEST_F(PackageFixture, SleepstudyFilesGiveTheirVariablesAndTheChoicesTheTemplateBlocks) {
  struct Case {
    int type;
    const char *l1, *l2, *word;
  } cases[] = {{RawSpss, "sleep1.sav", "sleep2.sav", "spss"},
               {RawStata, "sleep1.dta", "sleep2.dta", "stata"},
               {RawSas, "sleep1.xpt", "sleep2.xpt", "sas"}};
  for (const Case& c : cases) {
    // A fresh s keeps the names and selections of the last package from satisfying the checks. ui
    // is not reset, so the final check for no messages covers all three rounds.
    s = MakeMdmState();
    ASSERT_TRUE(read(c.type, 0, c.l1)) << c.l1;
    ASSERT_TRUE(read(c.type, 1, c.l2)) << c.l2;
    EXPECT_EQ(s.levels[0].names, (std::vector<std::string>{"SUBJECT", "REACTION", "DAYS"})) << c.l1;
    EXPECT_EQ(s.levels[1].names, (std::vector<std::string>{"SUBJECT", "ONE", "LABEL"})) << c.l2;
    EXPECT_EQ(s.levels[0].kinds, (std::vector<int>{1, 1, 1})) << c.l1;
    EXPECT_EQ(s.levels[1].kinds, (std::vector<int>{1, 1, 2})) << c.l2;
    if (c.type == RawSpss) {
      EXPECT_EQ(s.levels[1].stringWidths[2], 1);
    }

    // selection runs parallel to names: -1 is the ID, 1 takes the variable into the MDM, 0 leaves
    // it out. At level 2, {-1, 1, 0} over SUBJECT, ONE, LABEL leaves ONE as the only variable for
    // the template.
    s.levels[0].selection = {-1, 1, 1};
    s.levels[1].selection = {-1, 1, 0};
    ASSERT_TRUE(CheckVariableChoices(ctx.model, s, 0, ui));
    ASSERT_TRUE(CheckVariableChoices(ctx.model, s, 1, ui));
    const fs::path dir = wtrv_test::scratch(std::string("pkg_") + c.word);
    s.templateName = (dir / "p.mdmt").string();
    s.mdmFileName = "sleep.mdm";
    ASSERT_TRUE(WriteMdmTemplate(ctx.model, s, ui)) << (ui.messages.empty() ? "" : ui.messages.back());
    const std::string text = read_file(dir / "p.mdmt");
    EXPECT_NE(text.find(std::string("rawdattype:") + c.word + "\n"), std::string::npos);
    // One search string spans both blocks, so it also fixes their order and that nothing stands
    // between them. LABEL, with selection 0, must be absent.
    EXPECT_NE(text.find("*begin l1vars\nlevel2id:SUBJECT\nREACTION\nDAYS\n*end l1vars\n"
                        "*begin l2vars\nlevel2id:SUBJECT\nONE\n*end l2vars\n"),
              std::string::npos)
        << text;

    // Read back: the template opens the package files again.
    MakeMdmState back;
    // Only the template's name is handed over. LABEL is not named in the template, so its 0 can
    // come back only if the variable list of the package is read as well.
    back.templateName = s.templateName;
    ASSERT_TRUE(ReadMdmTemplate(ctx.model, back, ui)) << (ui.messages.empty() ? "" : ui.messages.back());
    EXPECT_EQ(back.levels[0].selection, s.levels[0].selection);
    EXPECT_EQ(back.levels[1].selection, s.levels[1].selection);
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(PackageFixture, RefusedHeadersAndChoices) {
  EXPECT_FALSE(read(RawStata, 0, "longname.dta"));
  EXPECT_EQ(ui.messages.back(), "Stata may allow for variable name lengths > 8, but not the TRVs!\n");

  ASSERT_TRUE(read(RawSpss, 0, "wide.sav"));
  // 30 variables need a second page, while 24 still fit on one.
  EXPECT_EQ(s.levels[0].count, 30);
  EXPECT_EQ(VariablePageCount(s.levels[0].count), 2);
  EXPECT_EQ(s.levels[0].names[29], "V30");
  EXPECT_EQ(VariablePageCount(24), 1);

  // Two role-1 IDs (on different pages), then none in the MDM.
  s.levels[0].selection[1] = -1;
  s.levels[0].selection[25] = -1;
  ui.messages.clear();
  EXPECT_FALSE(CheckVariableChoices(ctx.model, s, 0, ui));
  // Taking back the second ID leaves entry 1 as the only -1 and nothing chosen for the MDM, so
  // this call passes the ID check and fails on the next one.
  s.levels[0].selection[25] = 0;
  EXPECT_FALSE(CheckVariableChoices(ctx.model, s, 0, ui));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please choose (only) 1 ID at each level!",
                                                    "You must check at least one variable in the mdm column!"}));

  // Every cut of each file and a file of another package are refused, with the message of the reader.
  const fs::path dir = wtrv_test::scratch("cut_packages");
  struct Case {
    int type;
    const char* file;
    const char* message;
  } cases[] = {{RawSpss, "sleep1.sav", "The level-1 file does not seem to be a SPSS file!\n"},
               {RawStata, "sleep1.dta", "The level-1 file does not seem to be a Stata file!\n"},
               {RawSas, "sleep1.xpt", "The level-1 file does not seem to be a SAS transport file!\n"}};
  for (const Case& c : cases) {
    const std::string whole = read_file(packages / c.file);
    // The header ends before the data; a cut inside it must be refused.
    const std::size_t headerEnd = c.type == RawSas ? 640 + 3 * 140 : (c.type == RawStata ? 109 + 3 + 3 * 33 : 176 + 3 * 32);
    // The cuts go in steps of 7 from an empty file. headerEnd is 272 for SPSS (176 + 96), 211 for
    // Stata and 1060 for SAS, so the last cuts are at 266, 210 and 1057 bytes.
    for (std::size_t n = 0; n < headerEnd; n += 7) {
      write_file(dir / "cut", whole.substr(0, n));
      s = MakeMdmState();
      s.rawDataType = c.type;
      s.levels[0].fileName = (dir / "cut").string();
      ui.messages.clear();
      EXPECT_FALSE(ReadPackageHeader(s, 0, ui)) << c.file << " cut at " << n;
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0], c.message);
    }
    // The SPSS reader gets the Stata file and the other two get the SPSS file, so no reader is
    // handed its own format. s keeps the type set for the last cut.
    write_file(dir / "other", read_file(packages / (c.type == RawSpss ? "sleep1.dta" : "sleep1.sav")));
    s.levels[0].fileName = (dir / "other").string();
    EXPECT_FALSE(ReadPackageHeader(s, 0, ui)) << c.file;
  }
  s.rawDataType = RawSystat;
  s.levels[0].fileName = (dir / "cut").string();
  // The length 4 is needed because a plain C string would end at the zero byte. In the record
  // layout of the SYSTAT test below, these bytes stop after A, before B.
  write_file(dir / "cut", std::string("\x4b\x06\x06\x00", 4));
  EXPECT_FALSE(ReadSystatHeader(s, 0));
}

// Stata 13, 14 and 15 files (formats 117 to 119, make_stata3.R) give their variables; one that
// cannot be read is refused naming its format and what to save instead.
TEST_F(PackageFixture, StataThirteenAndLaterFiles) {
  const fs::path stata3 = wtrv_test::fixtures / "stata3";
  for (const char* file : {"pastes1_117.dta", "pastes1_118.dta", "pastes1_119.dta"}) {
    s = MakeMdmState();
    s.rawDataType = RawStata;
    s.levels[0].fileName = (stata3 / file).string();
    ASSERT_TRUE(ReadPackageHeader(s, 0, ui)) << file << (ui.messages.empty() ? "" : ui.messages.back());
    EXPECT_EQ(s.levels[0].names, (std::vector<std::string>{"BATCH", "SAMPLE", "STRENGTH"})) << file;
    EXPECT_EQ(s.levels[0].kinds, (std::vector<int>{1, 1, 1})) << file;
  }
  EXPECT_TRUE(ui.messages.empty());
  const fs::path dir = wtrv_test::scratch("stata118");
  write_file(dir / "cut", read_file(stata3 / "pastes1_118.dta").substr(0, 200));
  s.levels[0].fileName = (dir / "cut").string();
  EXPECT_FALSE(ReadPackageHeader(s, 0, ui));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{
                             "The level-1 file is a Stata 13 or later file (format 117 to 119) that cannot be read: "
                             "save it in a Stata 8 to 12 format or as an SPSS file"}));
  // cut after its map, the file says how much of it is there
  ui.messages.clear();
  const std::string whole = read_file(stata3 / "pastes1_118.dta");
  // The expected message repeats this integer expression, so both sides round down alike.
  write_file(dir / "cut", whole.substr(0, whole.size() * 2 / 3));
  EXPECT_FALSE(ReadPackageHeader(s, 0, ui));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{(dir / "cut").string() + " is cut short: it holds " +
                                                   std::to_string(whole.size() * 2 / 3) + " of its " +
                                                   std::to_string(whole.size()) + " bytes.\n"}));
}

TEST_F(PackageFixture, SystatFileWithCommentRecords) {
  // marker, byte, A, B, C (<= 72: comments follow), marker; comments up to one of "$";
  // marker, A (count 2), B, C, marker; then 14-byte name records.
  std::string f;
  // The counts are two bytes each, low byte first: 48 00 is 72, so comment records follow. The
  // explicit length 9 keeps the zero bytes in the string.
  f += std::string("\x4b\x06\x00\x00\x00\x00\x48\x00\x4b", 9);
  f += "\x48" + std::string(72, 'c') + "\x48";
  f += "\x48" + std::string(72, '$') + "\x48";
  f += std::string("\x06\x02\x00\x01\x00\x02\x00\x06", 8);
  // A name record is 12 characters, padded with blanks, between two 0x0c (12) bytes. The marker is
  // a literal of its own because in "\x0cAGE" the A would be taken as a further hex digit.
  f += "\x0c" + std::string("AGE         ") + "\x0c";
  f += "\x0c" + std::string("NAME$       ") + "\x0c";
  const fs::path dir = wtrv_test::scratch("systat");
  write_file(dir / "t.syd", f);
  s.levels[0].fileName = (dir / "t.syd").string();
  ASSERT_TRUE(ReadSystatHeader(s, 0));
  // The padding is gone from the names, but the $ stays; the name that ends in it is the one of
  // kind 2, text.
  EXPECT_EQ(s.levels[0].names, (std::vector<std::string>{"AGE", "NAME$"}));
  EXPECT_EQ(s.levels[0].kinds, (std::vector<int>{1, 2}));
}

}  // namespace
