/*
 * Builds MDM files from short texts held in memory and checks every part of the result. Build
 * fills the engine's names and the raw levels, run() turns the end of the creation into a status,
 * and ReadBack opens the written file, takes its header through the reader and walks the group
 * records byte by byte. The stopping cases put an older out.mdm in place first, so that a refused
 * creation can be shown to leave it alone. The last tests do the same for the variance-known file,
 * whose records have another layout, and for the console questions that set it up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "data/mdm_build.h"
#include "data/mdm_file.h"
#include "data_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::read_text;
using testing::run_end_status;
using testing::WorkDir;
using testing::write_text;

constexpr int returned = -1000;  // run_end_status when the run went on
// Read-back values are compared with ==, so the tests rely on the missing value being an ordinary
// number that equals itself.
const double M = missing_value;

// An ordinary MDM creation from level-1 data (ID, Y, X read with (A2,2F4.0))
// and level-2 data (ID, W read with (A2,F4.0)).
struct Build {
  // The order of these members matters: con is built on e, so e has to stand before it, and the
  // folder comes first so that it outlives both. The creation is given bare file names, and the
  // tests find the results in this folder.
  WorkDir dir;
  Engine e{trv2_params()};
  RawData raw;
  MemoryConsole con{e};

  // The level-1 side is fixed at two variables, while the level-2 names may vary. An empty list is
  // allowed and gives a level with no variables, which one of the stopping cases needs.
  Build(const std::string& l1, const std::string& l2, std::vector<std::string> l2_names = {"w"}) {
    e.run.raw_data_type = raw_type::ascii;
    set_level(0, l1, "(A2,2F4.0)", {"y", "x"});
    // The repeat count follows the number of names: one name gives (A2,1F4.0), and the names w and
    // random give (A2,2F4.0).
    set_level(1, l2, "(A" "2," + std::to_string(l2_names.size()) + "F4.0)", l2_names);
    e.run.mdm_name = "out.mdm";
  }
  // lev counts from 0 here, but intercept_name counts levels from 1, hence the lev + 1 below.
  void set_level(int lev, const std::string& text, const std::string& format, const std::vector<std::string>& names) {
    RawLevel& l = raw.level[static_cast<std::size_t>(lev)];
    l.source = std::make_unique<MemoryTextSource>(text);
    l.format = format;
    l.var_count = static_cast<int>(names.size());
    l.file_name = lev == 0 ? "l1.dat" : "l2.dat";
    NameList& list = lev == 0 ? e.mdm.l1_names : e.mdm.l2_names;
    // Slot 0 of the name list belongs to the intercept, so data variable k sits at index k. The
    // counts leave the intercept out: y and x make a list of three names and a count of 2.
    list = {intercept_name(lev + 1)};
    for (const std::string& n : names) list.push_back(make_var_name(n));
    (lev == 0 ? e.mdm.l1_var_count : e.mdm.l2_var_count) = static_cast<int>(names.size());
  }
  // To be called before run(). The codes go by position, one for each level-1 variable, so {-9,
  // -9} covers both y and x.
  void missing(int delete_now, std::vector<double> codes) {
    e.mdm.l1_missing = 1;
    e.mdm.delete_now = delete_now;
    raw.level[0].missing_codes = std::move(codes);
  }
  // Gives `returned` when build_mdm comes back, and otherwise the status with which the creation
  // ended the run.
  int run() {
    return run_end_status([&] { build_mdm(e, raw); });
  }
  std::string stats() const { return read_text(dir.file("TRV2MDM.STS")); }
  bool mdm_exists() const { return std::filesystem::exists(dir.file("out.mdm")); }
  // Counts every entry of the folder, so a temporary file left over shows up whatever its name.
  int files_in_dir() const {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++n;
    return n;
  }
};

// One group as it lies in the file: a 32-bit record count, one mean for each level-1 variable,
// then the values record by record. Two records of Y and X therefore give the values Y1, X1, Y2,
// X2.
struct GroupRecord {
  int n = 0;
  std::vector<double> means;
  std::vector<double> values;
};

// The file as the MDM reader sees it, and its group records.
struct ReadBack {
  MdmData mdm;
  std::vector<GroupRecord> groups;
  // EXPECT is used throughout because the fatal ASSERT macros return from the function and cannot
  // be used in a constructor. The missing file therefore needs its own return.
  explicit ReadBack(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return;
    ByteReader in(f, path);
    std::string problem;
    EXPECT_EQ(read_mdm_file_header(in, "SSTRV2", mdm, problem), MdmReadStatus::ok) << problem;
    // The group records start where the header says, not where reading the header happened to
    // stop.
    in.seek(mdm.first_group_position);
    for (long g = 0; g < mdm.group_count; ++g) {
      GroupRecord r;
      r.n = in.read_i32();
      for (int k = 0; k < mdm.l1_var_count; ++k) r.means.push_back(in.read_f64());
      // The number of values depends on the count just read, so a wrong n would shift every later
      // group as well.
      for (int k = 0; k < r.n * mdm.l1_var_count; ++k) r.values.push_back(in.read_f64());
      groups.push_back(r);
    }
    // Nothing may be left over: the group count and the sizes of the groups must account for every
    // byte up to the end of the file.
    EXPECT_EQ(in.remaining(), 0u);
    std::fclose(f);
  }
};

// The index answers as a scan from the start would: the first of equal IDs,
// character IDs without regard to case over 12 characters, numeric IDs exactly.
TEST(BuildMdm, GroupIndexFindsTheFirstEqualId) {
  auto text = [](const char* t) {
    GroupId id;
    id.text = name_from_text(t);
    return id;
  };
  auto number = [](double x) {
    GroupId id;
    id.number = x;
    return id;
  };
  // The first argument tells whether the IDs are numbers. With false, b2 and B2 count as equal, so
  // looking for B2 gives 1, the earlier of the two.
  const GroupIndex chars(false, {text("A1"), text("b2"), text("B2"), text("C3")});
  EXPECT_EQ(chars.find(text("a1")), 0);
  EXPECT_EQ(chars.find(text("B2")), 1);
  EXPECT_EQ(chars.find(text("c3")), 3);
  EXPECT_EQ(chars.find(text("D4")), -1);
  // This list is not ascending, as 0.0 comes last, so the search may not depend on sorted input.
  const GroupIndex numbers(true, {number(1.0), number(2.0), number(2.0), number(0.0)});
  EXPECT_EQ(numbers.find(number(2.0)), 1);
  // Numbers are compared by value and not by their bits: -0.0 must find the 0.0 at index 3.
  EXPECT_EQ(numbers.find(number(-0.0)), 3);
  EXPECT_EQ(numbers.find(number(2.5)), -1);
}

// Follows two groups, of 2 and 3 records, through the engine's counts, the header, the group
// records and the printed tables.
TEST(BuildMdm, GroupsMeansAndStatistics) {
  // Group C of the level-2 file has no level-1 records and is left out.
  Build b("A   1  10\nA   3  20\nB   2  30\nB   4  40\nB   6  50\n", "A  10\nB  20\nC  30\n");
  ASSERT_EQ(b.run(), returned) << b.con.out();
  EXPECT_EQ(b.e.mdm.l1_record_count, 5);
  EXPECT_EQ(b.e.mdm.group_count, 2);
  // The unmatched group C is passed over and does not count as a deleted group; that count stays
  // at 0.
  EXPECT_EQ(b.e.mdm.deleted_l2_count, 0);

  const ReadBack r(b.dir.file("out.mdm"));
  EXPECT_EQ(r.mdm.l1_record_count, 5);
  EXPECT_EQ(r.mdm.group_count, 2);
  // The largest group is B with its three records.
  EXPECT_EQ(r.mdm.max_group_size, 3);
  EXPECT_EQ(r.mdm.raw_data_type, raw_type::ascii);
  EXPECT_EQ(r.mdm.numeric_ids, 0);
  EXPECT_EQ(r.mdm.l1_raw_name, "l1.dat");
  EXPECT_EQ(r.mdm.l2_raw_name, "l2.dat");
  // Fatal, because the next two lines index the vector.
  ASSERT_EQ(r.mdm.char_ids.size(), 2u);
  // IDs are stored in upper case and aligned right over 12 characters, so a one-letter ID has
  // eleven blanks before it.
  EXPECT_EQ(r.mdm.char_ids[0].str(), "           A");
  EXPECT_EQ(r.mdm.char_ids[1].str(), "           B");
  EXPECT_EQ(r.mdm.l2_data, (std::vector<double>{10, 20}));
  // Grand means: Y 16/5, X 150/5; W over the two kept groups.
  EXPECT_EQ(r.mdm.means, (std::vector<double>{3.2, 30, 15}));
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_EQ(r.groups[0].n, 2);
  // Group means leave the intercept out: for A, (1 + 3) / 2 = 2 and (10 + 20) / 2 = 15. The grand
  // mean of Y above is taken over records, 16 / 5 = 3.2, and not over the group means, which would
  // give (2 + 4) / 2 = 3.
  EXPECT_EQ(r.groups[0].means, (std::vector<double>{2, 15}));
  EXPECT_EQ(r.groups[0].values, (std::vector<double>{1, 10, 3, 20}));
  EXPECT_EQ(r.groups[1].means, (std::vector<double>{4, 40}));
  EXPECT_EQ(r.groups[1].values, (std::vector<double>{2, 30, 4, 40, 6, 50}));

  // SD of Y: sqrt(14.8 / 4) = 1.92; of X: sqrt(1000 / 4) = 15.81; of W: sqrt(50) = 7.07.
  const std::string table1 =
      "\n                      LEVEL-1 DESCRIPTIVE STATISTICS"
      "\n\n VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM\n"
      "         Y             5       3.20       1.92         1.00         6.00\n"
      "         X             5      30.00      15.81        10.00        50.00\n\n";
  // The divisor is one less than the number of groups. With only two groups it is 1, so W has (25
  // + 25) / 1 = 50 under the root.
  const std::string table2 =
      "\n                      LEVEL-2 DESCRIPTIVE STATISTICS"
      "\n\n VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM\n"
      "         W             2      15.00       7.07        10.00        20.00\n\n";
  // Both places must get exactly the same text, level 1 before level 2, with nothing before or
  // after it.
  EXPECT_EQ(b.stats(), table1 + table2);
  EXPECT_EQ(b.con.out(), table1 + table2);
  EXPECT_EQ(b.files_in_dir(), 2);  // the MDM and the statistics file, no temporary file
}

// A level-1 group the level-2 file does not hold would be left out unsaid: the creation stops,
// naming the file, the group and its record, on the console and in the statistics file.
TEST(BuildMdm, UnknownGroupsAreRefused) {
  Build b("A   1  10\nB   2  20\nZ   3  30\nZ   4  40\nZ   5  50\n", "A  10\nB  20\n");
  // An MDM from an earlier run stands under the same name; the last check of this test shows that
  // it survives.
  write_text(b.dir.file("out.mdm"), "older");
  EXPECT_EQ(b.run(), 1) << b.con.out();
  const std::string said = "l1.dat: group Z (record 3) is not in l2.dat; every level-1 record needs the record of its "
                           "unit there";
  // The console adds a pointer to the statistics file, while the file itself ends with the bare
  // sentence. Z has three records, and the first of them, record 3, is the one named.
  EXPECT_TRUE(b.con.out().ends_with(said + " (see TRV2MDM.STS)\n")) << b.con.out();
  EXPECT_TRUE(b.stats().ends_with(said + "\n")) << b.stats();
  EXPECT_EQ(read_text(b.dir.file("out.mdm")), "older");
}

TEST(BuildMdm, MissingData) {
  // The expectations look at group A, the one with the damaged record, and at the grand means in
  // the order Y, X, W.
  struct Case {
    const char* name;
    int delete_now;
    std::string l1;
    long records;
    std::vector<double> values_of_a;
    std::vector<double> means_of_a;
    std::vector<double> grand_means;
  };
  // Means use only the values present. In "kept", A has Y (1 + 3) / 2 = 2 and X 20 / 1 = 20, and
  // the grand means are Y 9 / 3 = 3 and X 50 / 2 = 25. Dropping the record takes its Y away too,
  // so the grand Y becomes (3 + 5) / 2 = 4. A blank field counts as missing here just like the
  // code -9.
  const std::vector<Case> cases = {
      // Kept for analysis time: the record stays with the missing value in place.
      {"kept", 0, "A   1  -9\nA   3  20\nB   5  30\n", 3, {1, M, 3, 20}, {2, 20}, {3, 25, 15}},
      {"blank kept", 0, "A   1    \nA   3  20\nB   5  30\n", 3, {1, M, 3, 20}, {2, 20}, {3, 25, 15}},
      // Deleted now: the record goes.
      {"dropped", 1, "A   1  -9\nA   3  20\nB   5  30\n", 2, {3, 20}, {3, 20}, {4, 25, 15}},
      // A record with every value missing goes in both cases.
      {"all missing", 0, "A  -9  -9\nA   3  20\nB   5  30\n", 2, {3, 20}, {3, 20}, {4, 25, 15}},
  };
  for (const Case& c : cases) {
    Build b(c.l1, "A  10\nB  20\n");
    b.missing(c.delete_now, {-9, -9});
    ASSERT_EQ(b.run(), returned) << c.name << ": " << b.con.out();
    const ReadBack r(b.dir.file("out.mdm"));
    EXPECT_EQ(r.mdm.l1_record_count, c.records) << c.name;
    // Both settings have to reach the file itself, where an analysis run later can find them.
    EXPECT_EQ(r.mdm.l1_missing, 1) << c.name;
    EXPECT_EQ(r.mdm.delete_now, c.delete_now) << c.name;
    ASSERT_EQ(r.groups.size(), 2u) << c.name;
    EXPECT_EQ(r.groups[0].values, c.values_of_a) << c.name;
    EXPECT_EQ(r.groups[0].means, c.means_of_a) << c.name;
    EXPECT_EQ(r.mdm.means, c.grand_means) << c.name;
  }
}

// B loses its first record because all of it is missing and its second because incomplete records
// are deleted now. With no record left, the whole group goes, including its level-2 row.
TEST(BuildMdm, GroupWithoutUsableRecordsIsRemoved) {
  Build b("A   1  10\nB  -9  -9\nB   2  -9\nC   3  30\n", "A  10\nB  20\nC  30\n");
  b.missing(1, {-9, -9});
  ASSERT_EQ(b.run(), returned) << b.con.out();
  const ReadBack r(b.dir.file("out.mdm"));
  ASSERT_EQ(r.mdm.char_ids.size(), 2u);
  EXPECT_EQ(r.mdm.char_ids[1].str(), "           C");
  // The level-2 rows must stay in step with the IDs: once B is gone, the second row is C's 30 and
  // not B's 20.
  EXPECT_EQ(r.mdm.l2_data, (std::vector<double>{10, 30}));
  EXPECT_TRUE(b.stats().starts_with("Level-2 group            B has inadequate data\n"));
  EXPECT_TRUE(b.con.out().ends_with("Please examine this file.\n\n"));
}

TEST(BuildMdm, StopsWithoutWritingTheMdm) {
  // where the file leaves the order of the IDs (text IDs aligned right: 3 before 99)
  const auto unsorted = [](const char* file, const char* id, int record, const char* before) {
    return std::string(file) + " is not in ascending order of its IDs: " + id + " (record " + std::to_string(record) +
           ") comes after " + before +
           ". Sort both files by the ID (text IDs in byte order of their upper case, a shorter ID first) and re-run.\n";
  };
  // This is the console wording, with the pointer to the statistics file at its end. The file
  // lacks that ending, so cases using it set in_stats to false.
  const auto unknown = [](const char* id, int record) {
    return std::string("l1.dat: group ") + id + " (record " + std::to_string(record) +
           ") is not in l2.dat; every level-1 record needs the record of its unit there (see TRV2MDM.STS)\n";
  };
  struct Case {
    const char* name;
    std::string l1, l2;
    std::vector<std::string> l2_names;
    int status;
    std::string message;
    // True where the statistics file ends with the very same text as the console. False only means
    // that this is not compared.
    bool in_stats;
    // Empty keeps the format that Build has set.
    std::string l1_format = "";
  };
  // Several cases fix which of two complaints wins. With 3, 99, 3 the unknown group at record 2 is
  // reported before the step back at record 3. With 5, 4 the second ID is both unknown and out of
  // order, and the order is reported. In the missing-value case records 2 and 3 both lack X, and
  // the first is named.
  const std::vector<Case> cases = {
      {"level-1 groups 3 3 5 4", "3   1   1\n3   2   2\n5   3   3\n4   4   4\n", "3   1\n4   2\n5   3\n", {"w"}, 1,
       unsorted("l1.dat", "4", 4, "5"), true},
      // Group 3 would get a second record after the unknown group 99.
      {"group again after an unknown one", "3   1   1\n99  2   2\n3   3   3\n", "3   1\n", {"w"}, 1, unknown("99", 2),
       false},
      {"unknown group out of order", "5   1   1\n4   2   2\n", "5   1\n", {"w"}, 1, unsorted("l1.dat", "4", 2, "5"),
       true},
      {"level-2 file unsorted", "A   1   1\n", "B   1\nA   2\n", {"w"}, 1, unsorted("l2.dat", "A", 2, "B"), true},
      // the file, the record and the variable of the first missing value, and the line that lets it go on
      {"missing value without missing data", "A   1    2\nA   3 -1e36\nA   4 -1e36\n", "A   1\n", {"w"}, 1,
       "\nMissing data found at level-1! Unable to continue.\n"
       "l1.dat, record 2: X is missing, and level 1 may hold no missing values (l1missing:n, the default, in t.mdmt).\n"
       "Write l1missing:y there: the file's own missing values are then known (an SPSS, Stata, SAS\n"
       "or SYSTAT file needs no code line after it), and timeofdeletion:now leaves such records\n"
       "out of the MDM file, timeofdeletion:analysis keeps them for the analysis.\n",
       false, "(A2,F4.0,F6.0)"},
      // two level-2 records of one unit (MASS::OME's child-age records): refused, not one dropped
      {"duplicate level-2 record", "A   1  10\nB   2  20\n", "A  10\nB  11\nB  20\n", {"w"}, 1,
       "l2.dat holds two records of unit B (records 2 and 3); a unit has one record there: remove or merge one of "
       "them (see TRV2MDM.STS)\n",
       false},
      {"empty level-2 file", "A   1   1\n", "\n", {"w"}, 1,
       "l2.dat holds no level-2 record: no groups left for analysis (see TRV2MDM.STS)\n", false},
      {"empty level-1 file", "", "A   1\n", {"w"}, 1, " l1.dat is an empty file\n", false},
      {"no group left", "Z   1   1\n", "A   1\n", {"w"}, 1, unknown("Z", 1), false},
      {"RANDOM", "A   1   1\n", "A   1   2\n", {"w", "random"}, 1,
       "RANDOM is a reserved name for level-2 variables; unable to continue\n", false},
      {"no level-2 variable", "A   1   1\n", "A\n", {}, 1, "You must choose at least 1 level-2 variable!", false},
  };
  for (const Case& c : cases) {
    Build b(c.l1, c.l2, c.l2_names);
    // The message about missing values tells the user which template to change, so it needs this
    // name.
    b.raw.template_file = "t.mdmt";
    if (!c.l1_format.empty()) b.raw.level[0].format = c.l1_format;
    write_text(b.dir.file("out.mdm"), "older");
    EXPECT_EQ(b.run(), c.status) << c.name;
    EXPECT_TRUE(b.con.out().ends_with(c.message)) << c.name << ": " << b.con.out();
    if (c.in_stats) {
      EXPECT_TRUE(b.stats().ends_with(c.message)) << c.name;
    }
    EXPECT_EQ(read_text(b.dir.file("out.mdm")), "older") << c.name;
    // The older MDM and, where the creation got that far, the statistics file.
    EXPECT_LE(b.files_in_dir(), 2) << c.name;  // no temporary MDM left behind
  }
}

// The format reads one number where the level has two variables. The whole output is compared, so
// nothing else may be printed before the stop.
TEST(BuildMdm, FormatMustReadEveryVariable) {
  Build b("A   1   1\n", "A   1\n");
  b.raw.level[0].format = "(A2,F4.0)";
  EXPECT_EQ(b.run(), 1);
  EXPECT_EQ(b.con.out(), " The format (A2,F4.0) does not read the ID and the 2 variables of the level-1 file\n");
}

TEST(BuildVknownMdm, RecordsFollowTheNames) {
  WorkDir dir;
  Engine e(trv2_params());
  MemoryConsole con(e);
  RawData raw;
  // In this mode only level 0 gets a source: one file holds the statistics and the level-2
  // predictors together.
  raw.vknown = 1;
  e.run.raw_data_type = raw_type::ascii;
  e.run.mdm_name = "vk.mdm";
  e.mdm.l1_var_count = 1;
  e.mdm.l2_var_count = 1;
  e.mdm.l1_names = {intercept_name(1), make_var_name("d")};
  e.mdm.l2_names = {intercept_name(2), make_var_name("z")};
  // Fields go by column, not by blanks, so s2 and -0.2 may touch. Of the three numbers after the
  // ID, the first two belong to the single level-1 name and the last to the predictor z.
  raw.level[0].source = std::make_unique<MemoryTextSource>("s1 0.5 0.1   3\ns2-0.2 0.2   4\n");
  raw.level[0].format = "(A2,3F4.0)";
  raw.level[0].file_name = "vk.dat";
  ASSERT_EQ(run_end_status([&] { build_vknown_mdm(e, raw); }), returned) << con.out();
  EXPECT_EQ(e.mdm.group_count, 2);

  std::FILE* f = std::fopen(dir.file("vk.mdm").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ByteReader in(f, "vk.mdm");
  MdmData mdm;
  std::string problem;
  ASSERT_EQ(read_mdm_file_header(in, "SSTRV2", mdm, problem), MdmReadStatus::ok) << problem;
  EXPECT_EQ(mdm.vknown, 1);
  // There are no level-1 records behind such a file, and each group counts as one unit, hence the
  // largest size of 1 below.
  EXPECT_EQ(mdm.l1_record_count, 0);
  EXPECT_EQ(mdm.group_count, 2);
  EXPECT_EQ(mdm.max_group_size, 1);
  // The header has a fixed length for these names, 46 + 52 = 98 bytes, so a change of its layout
  // is noticed here.
  EXPECT_EQ(mdm.first_group_position, 46u + 13u * 4u);
  in.seek(mdm.first_group_position);
  for (const auto& [id, values] : std::vector<std::pair<std::string, std::vector<double>>>{
           {"          S1", {0.5, 0.1, 3}}, {"          S2", {-0.2, 0.2, 4}}}) {
    // Each record begins with its ID, 12 characters and a closing zero byte, and has no record
    // count, unlike the groups ReadBack reads.
    EXPECT_EQ(in.read_bytes(13), id + std::string(1, '\0'));
    for (double v : values) EXPECT_EQ(in.read_f64(), v);
  }
  // Two records must use up the file completely.
  EXPECT_EQ(in.remaining(), 0u);
  std::fclose(f);
}

// With no level-2 predictor, two numbers follow the ID. An empty source ends the run with status
// 1, and no MDM file may be left under the chosen name.
TEST(BuildVknownMdm, EmptyFileStops) {
  WorkDir dir;
  Engine e(trv2_params());
  MemoryConsole con(e);
  RawData raw;
  e.run.raw_data_type = raw_type::ascii;
  e.run.mdm_name = "vk.mdm";
  e.mdm.l1_var_count = 1;
  e.mdm.l2_var_count = 0;
  raw.level[0].source = std::make_unique<MemoryTextSource>("");
  raw.level[0].format = "(A2,2F4.0)";
  raw.level[0].file_name = "vk.dat";
  EXPECT_EQ(run_end_status([&] { build_vknown_mdm(e, raw); }), 1);
  EXPECT_EQ(con.out(), " vk.dat is an empty file\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("vk.mdm")));
}

TEST(VknownDialogue, AnswersFillTheSettings) {
  WorkDir dir;
  // A real file is needed here, because the dialogue asks again when the named file does not
  // exist.
  write_text(dir.file("vk.dat"), "s1  0.5 0.1 3\n");
  Engine e(trv2_params());
  // Three of the answers are refused on purpose and asked for again: the empty variable name, the
  // format without its closing parenthesis and none.dat. The empty line before vk.mdm is refused
  // in the same way.
  MemoryConsole con(e, "1\n1\n\nd\nz\n(A2,3F4.0\n(A2,3F4.0)\nnone.dat\nvk.dat\n\nvk.mdm\n");
  RawData raw;
  ASSERT_EQ(run_end_status([&] { ask_vknown_data(e, raw); }), returned) << con.out();
  EXPECT_EQ(raw.vknown, 1);
  EXPECT_EQ(e.run.raw_data_type, raw_type::ascii);
  // A stored name has 12 characters: the name in upper case aligned right over 8, then four
  // blanks.
  EXPECT_EQ(e.mdm.l1_names[1].str(), "       D    ");
  EXPECT_EQ(e.mdm.l2_names[1].str(), "       Z    ");
  EXPECT_EQ(raw.level[0].format, "(A2,3F4.0)");
  EXPECT_EQ(raw.level[0].file_name, "vk.dat");
  EXPECT_EQ(e.run.mdm_name, "vk.mdm");
  // The complete transcript. Answers are not echoed, so a question asked again appears directly
  // after the refused one.
  EXPECT_EQ(con.out(),
            "How many level-1 statistics are there? How many level-2 predictors are there? "
            " Enter 8 character name for level-1 variable number 1:  Invalid response. Try again.\n"
            " Enter 8 character name for level-1 variable number 1: \n"
            " Enter 8 character name for level-2 variable number 1: "
            " Input format of raw data file (the first field must be the character ID)\n format: "
            " Last character of format must be )\n"
            " Input format of raw data file (the first field must be the character ID)\n format: "
            " What file contains the data? What file contains the data?"
            "\nEnter name of MDM file: \nEnter name of MDM file: ");
}

}  // namespace
}  // namespace trv
