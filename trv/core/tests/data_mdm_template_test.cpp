/*
 * Checks the two ways of describing an MDM creation, a template file and the console dialogue, by
 * the settings they leave in the engine and the raw data and by creatmdm.mdmt, the template
 * written back. TemplateRun lays out a folder with two raw files and a template; its read() reads
 * the template and then puts the written copy in place. Most variants are made from one good body
 * by exchanging a piece of it. Round trips feed the written template to a fresh engine and expect
 * the same text again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/engine.h"
#include "data/mdm_template.h"
#include "data_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::read_text;
using testing::run_end_status;
using testing::WorkDir;
using testing::write_text;

// The first line a template must have. It is kept apart from the body so that a test can put lines
// between the two or use another marker.
const std::string marker = "#TRV2 MDM CREATION TEMPLATE\n";
// The order of the keys counts: the data type stands before the file names, and the counts and
// file names before the blocks of variable names. The failing cases below break this order in
// single places.
const std::string good_body =
    "rawdattype:ascii\n"
    "numl1var:2\n"
    "numl2var:1\n"
    "l1fname:l1.dat\n"
    "l2fname:l2.dat\n"
    "l1format:(A2,2F4.0)\n"
    "l2format:(A2,F4.0)\n"
    "l1missing:n\n"
    "timeofdeletion:now\n"
    "mdmname:t.mdm\n"
    "*begin l1vars\n"
    "y\n"
    "x\n"
    "*end l1vars\n"
    "*begin l2vars\n"
    "w\n"
    "*end l2vars\n";

// What the engine writes back for `good_body` (names as stored).
const std::string good_rewrite =
    "#TRV2 MDM CREATION TEMPLATE\n"
    "vknown:n\n"
    "growthmodel:n\n"
    "rawdattype:ascii\n"
    "l1fname:l1.dat\n"
    "l2fname:l2.dat\n"
    "numl1var:2\n"
    "numl2var:1\n"
    "l1format:(A2,2F4.0)\n"
    "l2format:(A2,F4.0)\n"
    "l1missing:n\n"
    "timeofdeletion:now\n"
    "mdmname:t.mdm\n"
    "*begin l1vars\n"
    "       Y    \n"
    "       X    \n"
    "*end l1vars\n"
    "*begin l2vars\n"
    "       W    \n"
    "*end l2vars\n";

// Changes the first occurrence only. A piece that is not found fails the test, since the case
// would otherwise run on the unchanged template and prove nothing.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A working folder with the two raw files and a template.
struct TemplateRun {
  // Members are built in this order, and con needs e to exist already.
  WorkDir dir;
  Engine e{trv2_params()};
  RawData raw;
  MemoryConsole con{e};
  // The raw files are always written, even for an empty template text, because the dialogue tests
  // use the same folder and ask for l1.dat and l2.dat.
  explicit TemplateRun(const std::string& text) {
    write_text(dir.file("l1.dat"), "a   1   2\n");
    write_text(dir.file("l2.dat"), "a   5\n");
    write_text(dir.file("t.mdmt"), text);
  }
  // Gives `returned` when both steps came back, and otherwise the status with which the reading
  // ended the run.
  int read() {
    // the template as understood goes into place with the MDM file: here at once
    return run_end_status([&] {
      read_mdm_template(e, raw, dir.file("t.mdmt"));
      // Not reached when the template is refused, so a bad template leaves no creatmdm.mdmt
      // behind.
      put_template_copies_in_place(e);
    });
  }
};

constexpr int returned = -1000;  // run_end_status when the run went on

// The comment and the empty line after the marker are skipped, and neither comes back in the
// rewritten text. The rewrite also has its own key order, adds the vknown and growthmodel lines
// and gives the names in their stored form.
TEST(MdmTemplate, ReadsATemplateAndWritesItBack) {
  TemplateRun t(marker + "# a comment\n\n" + good_body);
  ASSERT_EQ(t.read(), returned) << t.con.out();
  EXPECT_EQ(t.e.run.raw_data_type, raw_type::ascii);
  EXPECT_EQ(t.raw.vknown, 0);
  EXPECT_EQ(t.e.mdm.l1_var_count, 2);
  EXPECT_EQ(t.e.mdm.l2_var_count, 1);
  // Two variables and the intercept in slot 0.
  ASSERT_EQ(t.e.mdm.l1_names.size(), 3u);
  // Names are aligned right over 8 characters and followed by four blanks. INTRCPT1 fills all 8,
  // so it shows no leading blanks.
  EXPECT_EQ(t.e.mdm.l1_names[0].str(), "INTRCPT1    ");
  EXPECT_EQ(t.e.mdm.l1_names[2].str(), "       X    ");
  EXPECT_EQ(t.e.mdm.l2_names[1].str(), "       W    ");
  EXPECT_EQ(t.e.run.mdm_name, "t.mdm");
  EXPECT_EQ(t.raw.level[0].format, "(A2,2F4.0)");
  // Reading the template also opens the raw files; a source must be ready for both levels.
  EXPECT_TRUE(t.raw.level[0].source && t.raw.level[1].source);
  EXPECT_EQ(t.e.mdm.l1_missing, 0);
  // The time of deletion is kept as given even though level 1 has no missing values.
  EXPECT_EQ(t.e.mdm.delete_now, 1);
  EXPECT_EQ(read_text(t.dir.file("creatmdm.mdmt")), good_rewrite);
  // A good template is read without a word on the console.
  EXPECT_EQ(t.con.out(), "");
}

TEST(MdmTemplate, KeyVariants) {
  // Each case states the settings it expects and the piece of the rewritten template that shows
  // how the missing data were understood.
  struct Case {
    const char* name;
    std::string text;
    int l1_missing, delete_now, growth;
    std::vector<double> codes;
    std::string rewritten_missing;
  };
  // SAME is followed by one code that is spread over all level-1 variables, so -99 becomes {-99,
  // -99}; DIFFERENT is followed by one line for each variable. Codes are written back with six
  // decimals. Keys and their values may be in either case, and a alone is enough for analysis.
  // Where a case leaves timeofdeletion alone, the body's "now" gives delete_now 1.
  const std::vector<Case> cases = {
      {"same missing code", replace(good_body, "l1missing:n\n", "l1missing:y/SAME\n-99\n"), 1, 1, 0, {-99, -99},
       "l1missing:y/SAME\n-99.000000\n"},
      {"different codes", replace(good_body, "l1missing:n\n", "L1MISSING:Y/different\n-9\n 999.5\n"), 1, 1, 0,
       {-9, 999.5}, "l1missing:y/DIFFERENT\n-9.000000\n999.500000\n"},
      {"analysis", replace(good_body, "timeofdeletion:now", "timeofdeletion:analysis"), 0, 0, 0, {}, "l1missing:n\n"},
      {"just a", replace(good_body, "timeofdeletion:now", "TimeOfDeletion:a"), 0, 0, 0, {}, "l1missing:n\n"},
      {"growth model", "growthmodel:Y\n" + good_body, 0, 1, 1, {}, "l1missing:n\n"},
      {"block line with colon", replace(good_body, "*begin l2vars\n", "*begin l2vars:\n"), 0, 1, 0, {},
       "l1missing:n\n"},
      {"upper-case keys", replace(replace(good_body, "rawdattype:ascii", "RAWDATTYPE:ASCII"), "mdmname:",
                                  "MDMNAME: "),
       0, 1, 0, {}, "l1missing:n\n"},
  };
  for (const Case& c : cases) {
    // The marker itself may also be in lower case.
    TemplateRun t("#trv2 mdm creation template\n" + c.text);
    ASSERT_EQ(t.read(), returned) << c.name << ": " << t.con.out();
    EXPECT_EQ(t.e.mdm.l1_missing, c.l1_missing) << c.name;
    EXPECT_EQ(t.e.mdm.delete_now, c.delete_now) << c.name;
    EXPECT_EQ(t.e.mdm.growth_model, c.growth) << c.name;
    EXPECT_EQ(t.raw.level[0].missing_codes, c.codes) << c.name;
    // Only a piece is looked for, as the rest of the rewritten text differs from case to case.
    EXPECT_NE(read_text(t.dir.file("creatmdm.mdmt")).find(c.rewritten_missing), std::string::npos) << c.name;
  }
}

TEST(MdmTemplate, BadTemplatesStopWithTheirMessage) {
  // Well over the 259 characters that a file name may have.
  const std::string long_name(300, 'n');
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each text breaks a single rule, and the message has to name that rule. The limits on names are
  // two: abcdefghijklm has 13 characters, one more than a name line holds, while score_math1 and
  // score_math2 fit the line but share their first 8 characters, score_ma. Cases that name a
  // package as data type get past the type and fail on the first bytes of l1.dat, which is plain
  // text. "other" is a known type that has no reader.
  const std::vector<Case> cases = {
      {"file before type", marker + "l1fname:l1.dat\n" + good_body, "Must specify raw data type before input file name!\n"},
      {"format before type", marker + "l1format:(A2,F4.0)\n" + good_body,
       "Must specify raw data type before input file name!\n"},
      {"unknown type", marker + replace(good_body, "rawdattype:ascii", "rawdattype:excel"), "Invalid raw data type.\n"},
      {"stat is Stata", marker + replace(good_body, "rawdattype:ascii", "rawdattype:stat"),
       "The level-1 file does not seem to be a Stata file!\nl1.dat is not a Stata file: its first bytes are not those of "
       "one.\n"},
      {"SPSS", marker + replace(good_body, "rawdattype:ascii", "rawdattype:SPSS"),
       "The level-1 file does not seem to be a SPSS file!\nl1.dat is not a SPSS file: its first bytes are not those of "
       "one.\n"},
      {"other", marker + replace(good_body, "rawdattype:ascii", "rawdattype:other"),
       "Raw data type OTHER has no reader; unable to continue.\n"},
      {"missing codes before the count", marker + "rawdattype:ascii\nl1missing:y/SAME\n-9\n" + good_body,
       "Must specify raw data type and input file name before variable names!\n"},
      {"no slash", marker + replace(good_body, "l1missing:n", "l1missing:yes"),
       "Incorrect specification of ASCII missing information!\n"},
      {"neither SAME nor DIFFERENT", marker + replace(good_body, "l1missing:n", "l1missing:y/SOME\n-9"),
       "Incorrect specification of ASCII missing information!\n"},
      {"code that is no number", marker + replace(good_body, "l1missing:n", "l1missing:y/SAME\nminus nine"),
       "Incorrect specification of ASCII missing information!\n"},
      {"block before its file", marker + replace(good_body, "l1fname:l1.dat\n", "") + "l1fname:l1.dat\n",
       "Must specify raw data type and input file name before variable names!\n"},
      {"block without end", marker + good_body.substr(0, good_body.find("*end l1vars")), "Did not find *END L1VARS!\n"},
      {"long name", marker + replace(good_body, "y\nx\n", "abcdefghijklm\nx\n"),
       "Variable name abcdefghijklm is too long!\nA name line of a template holds at most 12 characters, and the MDM "
       "file keeps the first 8 of a name: write abcdefgh (its first 8).\n"},
      // the MDM file keeps 8 characters of a name: two that differ only after them would become one
      {"names alike in 8 characters", marker + replace(good_body, "y\nx\n", "score_math1\nscore_math2\n"),
       "The level-1 variable names score_math1 and score_math2 are the same in their first 8 characters (score_ma), "
       "the part an MDM file keeps: give them names that differ there.\n"},
      {"too many names", marker + replace(good_body, "y\nx\n", "y\nx\nz\n"),
       "More than 2 level-1 variable names are given!\n"},
      {"too few names", marker + replace(good_body, "y\nx\n", "y\n"), "Only 1 of the 2 level-1 variable names are given!\n"},
      {"long file name", marker + replace(good_body, "mdmname:t.mdm", "mdmname:" + long_name),
       "File name " + long_name + " is longer than 259 characters!\n"},
      {"drive letter", marker + replace(good_body, "l1fname:l1.dat", "l1fname:C:\\data\\l1.dat"),
       "File name C:\\data\\l1.dat has a drive part; drive letters cannot be used here.\n"},
      {"no MDM name", marker + replace(good_body, "mdmname:t.mdm\n", ""), "The template does not give MDMNAME:\n"},
      {"no level-2 file", marker + replace(good_body, "l2fname:l2.dat\n", ""),
       "Must specify raw data type and input file name before variable names!\n"},
      {"bad format", marker + replace(good_body, "l1format:(A2,2F4.0)", "l1format:(A2,2F4.0"),
       " Last character of format must be )\n"},
      {"not a template", "#TRV3 MDM CREATION TEMPLATE\n" + good_body, "t.mdmt does not seem to be a TRV2 mdm template file!\n"},
  };
  for (const Case& c : cases) {
    // No marker is added here: each text brings its own, so that a wrong one can be a case too.
    TemplateRun t(c.text);
    EXPECT_EQ(t.read(), 1) << c.name;
    const std::string out = t.con.out();
    // Only the end is compared, because other lines may come before the message.
    EXPECT_TRUE(out.ends_with(c.message)) << c.name << ": " << out;
    EXPECT_FALSE(std::filesystem::exists(t.dir.file("creatmdm.mdmt"))) << c.name;
  }
}

// A variance-known template has a single raw file, so the level-2 file name and format may be left
// empty.
TEST(MdmTemplate, VarianceKnownTemplateReadsBackTheSame) {
  TemplateRun t(marker +
                "vknown:y\nrawdattype:ascii\nnuml1var:1\nnuml2var:1\nl1fname:l1.dat\nl2fname:\n"
                "l1format:(A2,3F4.0)\nl2format:\nmdmname:vk.mdm\n*begin l1vars\nd\n*end l1vars\n"
                "*begin l2vars\nz\n*end l2vars\n");
  ASSERT_EQ(t.read(), returned) << t.con.out();
  EXPECT_EQ(t.raw.vknown, 1);
  EXPECT_EQ(t.e.mdm.l2_names[1].str(), "       Z    ");
  // An empty l2fname must not lead to an attempt to open a file.
  EXPECT_FALSE(t.raw.level[1].source);
  const std::string written = read_text(t.dir.file("creatmdm.mdmt"));
  EXPECT_TRUE(written.starts_with(marker + "vknown:y\n")) << written;
  // The written text replaces the original template, so the second reading sees only what the
  // engine itself wrote, padded names included.
  write_text(t.dir.file("t.mdmt"), written);
  // A new engine and new raw data, so that no setting of the first reading can hide a line lost
  // from the written template.
  Engine again(trv2_params());
  MemoryConsole con2(again);
  RawData raw2;
  ASSERT_EQ(run_end_status([&] {
              read_mdm_template(again, raw2, t.dir.file("t.mdmt"));
              put_template_copies_in_place(again);
            }),
            returned)
      << con2.out();
  // The second reading writes creatmdm.mdmt anew. Equal text means that writing and reading agree
  // on every key.
  EXPECT_EQ(read_text(t.dir.file("creatmdm.mdmt")), written);
}

TEST(MdmTemplate, NamesWithoutFolderAreFoundBesideTheTemplate) {
  WorkDir dir;
  // The raw files exist only in this subfolder. Reading can succeed only if the bare names l1.dat
  // and l2.dat are looked up beside the template and not in the current folder.
  std::filesystem::create_directory(dir.file("data"));
  write_text(dir.file("data/l1.dat"), "a   1   2\n");
  write_text(dir.file("data/l2.dat"), "a   5\n");
  write_text(dir.file("data/t.mdmt"), marker + good_body);
  Engine e(trv2_params());
  MemoryConsole con(e);
  RawData raw;
  EXPECT_EQ(run_end_status([&] {
              read_mdm_template(e, raw, "data/t.mdmt");
              put_template_copies_in_place(e);
            }),
            returned)
      << con.out();
  // The MDM file follows the same rule and goes beside the template.
  EXPECT_EQ(resolve_data_path(raw, e.run.mdm_name), "data/t.mdm");
  // A name that has a folder of its own is not moved beside the template; its backslash only
  // becomes a slash.
  EXPECT_EQ(resolve_data_path(raw, "sub\\x.dat"), "sub/x.dat");
  EXPECT_EQ(read_text(dir.file("creatmdm.mdmt")), good_rewrite);  // written in the current folder
}

// Console answers of the raw-data dialogue for the files of TemplateRun.
const std::string dialogue_answers =
    "0\n7\n1\n"                   // Type? 0 and 7 are refused
    "2\n(A2,2F4.0\n(A2,2F4.0)\n"  // level-1 count, a bad format, then a good one
    "none.dat\nl1.dat\n"          // a file that does not exist, then one that does
    "1\n(A2,F4.0)\nl2.dat\n"
    "y\n\nx\nw\n"                 // an empty name is refused
    "y\nn\n-9\n99\n"              // missing data, one code per variable
    "later\nanalysis\n"
    "\nd.mdm\n";

// Answer 6 of the type question chooses the files of other packages (raw data type 7).
TEST(RawDataDialogue, TypeSixIsTheGeneralReader) {
  Engine e(trv2_params());
  MemoryConsole con(e, "6\n");
  // Set inside the lambda, as run_end_status gives back only the status. The 0 it starts with is
  // no answer the question accepts.
  int type = 0;
  ASSERT_EQ(run_end_status([&] { type = ask_raw_source_type(e); }), returned) << con.out();
  // The number typed at the menu is not the number stored: 6 is typed and raw_type::dbms is kept.
  EXPECT_EQ(type, raw_type::dbms);
  EXPECT_NE(con.out().find("   for DBMS/COPY files              enter 6\nType? "), std::string::npos) << con.out();
}

TEST(RawDataDialogue, AnswersAreCheckedAndTheTemplateReadsBackTheSame) {
  // The template text is not used here; TemplateRun only supplies the folder, the two raw files
  // and the engine.
  TemplateRun t("");
  // A second console on the same engine brings the answers, and what the dialogue prints is read
  // from this one and not from t.con.
  MemoryConsole con(t.e, dialogue_answers);
  ASSERT_EQ(run_end_status([&] {
              ask_raw_data(t.e, t.raw);
              put_template_copies_in_place(t.e);
            }),
            returned)
      << con.out();
  const std::string out = con.out();
  EXPECT_TRUE(out.starts_with("Enter type of raw data:\n   for ASCII input                 enter 1\n"));
  // "Type? " appears three times: once for each of the refused answers 0 and 7, and once for the
  // accepted 1.
  EXPECT_NE(out.find("Type? Type? Type? \nInput number of level-1 variables (not including the character ID):  "),
            std::string::npos);
  EXPECT_NE(out.find(" Last character of format must be )\n"), std::string::npos);
  // Asked twice, because none.dat does not exist.
  EXPECT_NE(out.find("\nInput name of level-1 file: \nInput name of level-1 file: "), std::string::npos);
  EXPECT_NE(out.find(" Enter 8 character name for level-1 variable number 2:  Invalid response. Try again.\n"
                     " Enter 8 character name for level-1 variable number 2: "),
            std::string::npos);
  // The question names the variable as stored, aligned right over 8 characters. It is asked for
  // each variable because the answer n declined one code for all of them.
  EXPECT_NE(out.find("Enter the value for missing data for        X "), std::string::npos);
  EXPECT_NE(out.find("Do you want to delete the missing data now, or at analysis time?\n (Enter \"now\" or \"analysis\")\n"),
            std::string::npos);
  EXPECT_EQ(t.e.mdm.l1_names[1].str(), "       Y    ");
  // The codes are in the order of the variables: -9 for Y and 99 for X.
  EXPECT_EQ(t.raw.level[0].missing_codes, (std::vector<double>{-9, 99}));
  // "later" is refused and the question asked again; "analysis" then gives 0.
  EXPECT_EQ(t.e.mdm.delete_now, 0);
  EXPECT_EQ(t.e.run.mdm_name, "d.mdm");

  const std::string written = read_text(t.dir.file("creatmdm.mdmt"));
  // The written template shows the dialogue's choices as keys: separate codes become DIFFERENT
  // with one line for each variable.
  EXPECT_NE(written.find("l1missing:y/DIFFERENT\n-9.000000\n99.000000\ntimeofdeletion:analysis\nmdmname:d.mdm\n"),
            std::string::npos)
      << written;
  Engine again(trv2_params());
  MemoryConsole con2(again);
  RawData raw2;
  ASSERT_EQ(run_end_status([&] {
              // Input and output are the same file here. This works because the copy is put in
              // place only after the template has been read.
              read_mdm_template(again, raw2, t.dir.file("creatmdm.mdmt"));
              put_template_copies_in_place(again);
            }),
            returned)
      << con2.out();
  // The dialogue and the template reader must lead to the same settings, or the second text would
  // differ from the first.
  EXPECT_EQ(read_text(t.dir.file("creatmdm.mdmt")), written);
}

TEST(RawDataDialogue, TenUnusableAnswersEndTheRun) {
  TemplateRun t("");
  // Type 1 and a count of 2 are accepted, then the format question gets ten times x, which has no
  // closing parenthesis.
  MemoryConsole con(t.e, "1\n2\n" + std::string("(A2\n", 0) + "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\n");
  // Giving up after ten bad answers has a status of its own, 15, unlike the 1 of a refused
  // template or file.
  EXPECT_EQ(run_end_status([&] { ask_raw_data(t.e, t.raw); }), 15);
  EXPECT_TRUE(con.out().ends_with("Unable to get a proper response\n"));
}

// The file exists, so its name is accepted, but its content is plain text and not of the chosen
// package. This ends the run with status 1 and is not asked again.
TEST(RawDataDialogue, APackageFileOfAnotherTypeEndsTheRun) {
  TemplateRun t("");
  MemoryConsole con(t.e, "4\nl1.dat\nl2.dat\n");
  EXPECT_EQ(run_end_status([&] { ask_raw_data(t.e, t.raw); }), 1);
  EXPECT_TRUE(con.out().ends_with("The level-1 file does not seem to be a SPSS file!\nl1.dat is not a SPSS file: its first "
                                  "bytes are not those of one.\n"))
      << con.out();
}

}  // namespace
}  // namespace trv
