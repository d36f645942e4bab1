// TRV3S MDM creation: the egsingle template run (values from make_fixture.R
// beside the fixture), the dialogue, the merge's dropped units and messages,
// and the stops on bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "mdm_header.h"
#include "run_support.h"

namespace mdm_creation_test {

using namespace trv3_test;

// Splits with stream extraction, so runs of blanks collapse and no token is empty; a blank line
// gives an empty vector. The tests use it on fixture lines and on rows of the statistics file,
// which lets them ignore column padding.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// expected.txt of the egsingle fixture: the counts (N, J, K, largest unit),
// the means, and one line per variable of the statistics file.
struct EgExpected {
  // Figures stay as text: counts and means are converted where they are used, while stats rows are
  // compared token by token with the printed table. The first token of a stats row is the
  // variable's name.
  std::vector<std::string> counts, means;
  std::vector<std::vector<std::string>> stats;
};

// Depends on the line order in the file: the first kept line becomes counts, the second means, and
// each later one a new row of stats.
EgExpected read_expected(const fs::path& p) {
  std::istringstream in(read_file(p));
  EgExpected x;
  int k = 0;
  for (std::string line; std::getline(in, line);) {
    // Comment and blank lines are skipped before k advances, so they may stand anywhere. In the
    // assignment below, emplace_back runs only when k is 2 or more, because the conditional
    // operator evaluates just the chosen arm; no stray empty row is added for the first two lines.
    if (line.empty() || line[0] == '#') continue;
    (k == 0 ? x.counts : k == 1 ? x.means : x.stats.emplace_back()) = words(line);
    ++k;
  }
  return x;
}

// The header of an MDM file as read by the engine's reader.
trv::trv3::MdmHeader read_header(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  EXPECT_NE(f, nullptr) << p;
  trv::Engine e(quiet_params());
  e.mdm_in = std::make_unique<trv::ByteReader>(f, p.filename().string());
  trv::trv3::RunSettings s;
  trv::trv3::read_mdm_header(e, s);
  // The reader was built on f, so it is released while f is still open; the fclose that matches
  // the fopen above follows.
  e.mdm_in.reset();
  std::fclose(f);
  // Returns a copy of the header, which outlives the local engine and settings.
  return s.mdm;
}

// Walks the group records after the header: the level-1 records they hold,
// or -1 when they do not end exactly at the end of the file.
long records_in_groups(const fs::path& p, const trv::trv3::MdmHeader& h) {
  // Steps through the file by the size each group record should have. Nothing but the counts is
  // read, so a wrong n1, n2 or ID width shows up as a walk that misses the end of the file.
  const std::string bytes = read_file(p);
  trv::ByteReader r(std::vector<unsigned char>(bytes.begin(), bytes.end()));
  r.seek(h.group_records_offset);
  // An ID takes 8 bytes when numeric and 13 when text; each group record holds two of them.
  const std::uint64_t id_size = h.numeric_ids ? 8 : 13;
  long total = 0;
  for (long j = 0; j < h.num_l2_units; ++j) {
    const std::int32_t n = r.read_i32();
    // A count below 1 means the walk has lost its place or the group is empty; both give the same
    // -1 as a wrong end position.
    if (n < 1) return -1;
    total += n;
    // Skips the rest of the group after its 4-byte count. With n1 = 2, n2 = 1, n = 3 and text IDs
    // that is 8*2*4 + 2*13 + 8*1 = 98 bytes. The casts make the products 64-bit.
    r.seek(r.position() + 8 * static_cast<std::uint64_t>(h.n1) * static_cast<std::uint64_t>(n + 1) + 2 * id_size +
           8 * static_cast<std::uint64_t>(h.n2));
  }
  // Landing exactly on the end is required, so a caller comparing the result with N checks the
  // layout and the record total at once.
  return r.position() == r.size() ? total : -1;
}

// The same data written as Stata 8, SPSS and SAS V5 transport files (numeric IDs).
TEST(Trv3sMdmCreation, EgsingleFromPackageFiles) {
  Workspace ws("egsingle");
  const EgExpected expected = read_expected(ws / "expected.txt");
  const std::vector<std::string>& means = expected.means;
  struct Case {
    const char* file;
    std::int32_t raw_type;
  };
  const Case cases[] = {{"eg_dta", -8}, {"eg_sav", -6}, {"eg_xpt", -5}};
  // Empty until the first file has been processed; the later files are compared with what it then
  // holds.
  std::string first_data;
  for (const Case& c : cases) {
    const RunResult r = ws.run({"-r", std::string(c.file) + ".mdmt"});
    ASSERT_EQ(r.status, 0) << c.file << "\n" << r.console;
    const std::string mdm = read_file(ws / (std::string(c.file) + ".mdm"));
    std::int32_t raw_type = 0;
    // Offset 42 is the ninth 32-bit integer after the 10 leading bytes. It is copied out with
    // memcpy because that offset is not aligned for an int32.
    std::memcpy(&raw_type, mdm.data() + 10 + 8 * 4, 4);
    EXPECT_EQ(raw_type, c.raw_type) << c.file;
    const trv::trv3::MdmHeader h = read_header(ws / (std::string(c.file) + ".mdm"));
    EXPECT_EQ(h.num_l1_records, std::stol(expected.counts[0])) << c.file;
    // Must stop the test on a mismatch, since the loop indexes h.means by the size of the expected
    // list.
    ASSERT_EQ(h.means.size(), means.size());
    for (std::size_t i = 0; i < means.size(); ++i) {
      const double want = std::stod(means[i]);
      // The tolerance is relative for values above 1 in size and absolute below: a mean of 2000
      // may differ by 2e-9, a mean of 0.5 by 1e-12.
      EXPECT_NEAR(h.means[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << c.file << " " << i;
    }
    EXPECT_EQ(h.l3_numeric_ids.at(0), 2020.0) << c.file;
    // The data sections, from the means on, are the same for the three files.
    const std::size_t means_at = 10 + 40 + 13 * 8 + 4 + 3 * 260;
    // The comparison starts at byte 938 (10 + 40 + 104 + 4 + 780). The bytes before it cannot
    // agree across the three files, as they include the raw type checked above.
    if (first_data.empty()) {
      first_data = mdm.substr(means_at);
    } else {
      // A plain truth test keeps a failure from printing two long binary strings, which EXPECT_EQ
      // would do.
      EXPECT_TRUE(mdm.substr(means_at) == first_data) << c.file;
    }
  }
}

// Stata files: a level-2 row with a missing value, unsorted level-3 IDs, the
// dialogue's menus, and bad templates.
TEST(Trv3sMdmCreation, PackageFilesDropMissingRowsAndCheckOrder) {
  Workspace ws("packages3");
  const RunResult r = ws.run({"-r", "p.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("      3 level-3 records have been processed\n"
                           "1 level-2 cases were deleted due to missing data.\n"),
            std::string::npos)
      << r.console;
  const trv::trv3::MdmHeader h = read_header(ws / "p.mdm");
  EXPECT_EQ((std::vector<long>{h.num_l1_records, h.num_l2_units, h.num_l3_units}), (std::vector<long>{4, 3, 3}));
  // Vector equality compares the doubles exactly, with no tolerance, and also fixes the number and
  // order of the means: level 1, level 2, level 3.
  EXPECT_EQ(h.means, (std::vector<double>{3.0, 2.0 / 3.0, 20.0}));
  EXPECT_EQ(h.numeric_ids, 1);
  // Kept in memory because p.mdm is removed next and then written again by the dialogue.
  const std::string from_template = read_file(ws / "p.mdm");

  // The dialogue with the same choices makes the same file.
  fs::remove(ws / "p.mdm");
  // With no arguments the run reads its answers from this text. After the three file names the
  // numbers pick menu entries, 1 2 3 for levels 1 and 2 and 1 2 for level 3, where the menu below
  // shows 1 as L3 and 2 as SIZE. The n becomes l1missing:n.
  const RunResult d = ws.run({}, "y\n5\np1.dta\np2.dta\np3.dta\n1\n2\n3\n1\n2\n3\n1\n2\nn\np.mdm\n");
  ASSERT_EQ(d.status, 0) << d.console;
  EXPECT_NE(d.console.find(" The available level-3 variables are:\n"
                           " For       L3  enter  1    For     SIZE  enter  2    For    LABEL  enter  3\n"
                           " For      SID  enter  4\n What variable is the level-3 ID? "),
            std::string::npos)
      << d.console;
  EXPECT_TRUE(read_file(ws / "p.mdm") == from_template);
  // The dialogue records its answers as a template, with the variable names in upper case and the
  // ID lines first in each block.
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"),
            "#TRV3 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:p1.dta\nl2fname:p2.dta\nl3fname:p3.dta\n"
            "l1missing:n\ntimeofdeletion:now\nmdmname:p.mdm\n*begin l1vars\nlevel3id:L3\nlevel2id:L2\nSCORE\n"
            "*end l1vars\n*begin l2vars\nlevel3id:L3\nlevel2id:L2\nRANK\n*end l2vars\n*begin l3vars\n"
            "level3id:L3\nSIZE\n*end l3vars\n");
  // Removed so that the p.mdm read after the next run can only come from that run.
  fs::remove(ws / "p.mdm");

  // A level-3 unit with a missing value goes, and so do its level-2 units.
  std::string with_na = read_file(ws / "p.mdmt");
  // The new name is longer than the six characters it replaces, which replace allows. If the text
  // were absent, find would return npos and replace would throw, so an unchanged template cannot
  // slip through.
  with_na.replace(with_na.find("p3.dta"), 6, "p3na.dta");
  write_file(ws / "na.mdmt", with_na);
  const RunResult na = ws.run({"-r", "na.mdmt"});
  ASSERT_EQ(na.status, 0) << na.console;
  // The level-2 count stays at 1: it covers the row with its own missing value, not the unit that
  // goes along with its level-3 unit, although J falls from 3 to 2.
  EXPECT_NE(na.console.find("      2 level-3 records have been processed\n"
                            "1 level-2 cases were deleted due to missing data.\n"
                            "1 level-3 cases were deleted due to missing data.\n"),
            std::string::npos)
      << na.console;
  // 42 is the full length of the expected text, so the note must be the very first thing in the
  // statistics file.
  EXPECT_EQ(read_file(ws / "TRV3MDM.STS").substr(0, 42), " Group            3 not in level-3 file.\n\n");
  const trv::trv3::MdmHeader hn = read_header(ws / "p.mdm");
  EXPECT_EQ((std::vector<long>{hn.num_l1_records, hn.num_l2_units, hn.num_l3_units}), (std::vector<long>{3, 2, 2}));
  // These follow from the earlier means by taking out one unit. Level 1 goes from 12/4 to 7/3 (a
  // score of 5 leaves), level 2 from 2/3 to 1/2 (a rank of 1 leaves) and level 3 from 60/3 to 30/2
  // (a size of 30 leaves).
  EXPECT_EQ(hn.means, (std::vector<double>{7.0 / 3.0, 0.5, 15.0}));
  // Without this the checks below that no p.mdm exists would find the file of the run above.
  fs::remove(ws / "p.mdm");

  const std::string t = read_file(ws / "p.mdmt");
  // Changes the first match in a fresh copy of the template, so the cases do not affect one
  // another. A search text that is not there makes replace throw.
  const auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = t;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string p3 = read_file(ws / "p3.dta");
  // Only the first 60 bytes are kept, so the file breaks off early; the message is expected to
  // name it.
  write_file(ws / "cut.dta", p3.substr(0, 60));
  struct Case {
    std::string name;
    std::string tmpl;
    std::string message;
  };
  // the file, the record and the IDs where the order breaks, and the order the files need
  const std::string unsorted3 =
      "p3u.dta is not in ascending order of its IDs: 2 (record 3) comes after 3. Sort the files by the level-3 ID "
      "(numeric order) and re-run.\n";
  // Several search texts span two lines, such as level3id:l3 followed by size. The ID line alone
  // occurs in more than one block, and the variable after it ties the edit to the level-3 block.
  const Case cases[] = {
      {"unsorted numeric level-3 IDs", edit("p3.dta", "p3u.dta"), unsorted3},
      {"not of the named type", edit("rawdattype:stata", "rawdattype:spss"), "SPSS"},
      {"truncated dictionary", edit("p3.dta", "cut.dta"), "cut.dta"},
      {"ID not in the file", edit("level3id:l3\nsize", "level3id:school\nsize"), "id variable not found!\n"},
      {"string variable as data", edit("\nsize\n", "\nlabel\n"), "mdm variables must be numeric!\n"},
      {"mixed ID kinds", edit("level3id:l3\nsize", "level3id:sid\nsize"),
       "IDs must be both be character or both numeric!\n"},
      {"level-2 ID line missing", edit("level2id:l2\nrank\n", "rank\n"),
       "ID specification must immediately follow *begin line!\n"},
  };
  for (const Case& c : cases) {
    write_file(ws / "bad.mdmt", c.tmpl);
    const RunResult b = ws.run({"-r", "bad.mdmt"});
    EXPECT_EQ(b.status, 1) << c.name;
    EXPECT_NE(b.console.find(c.message), std::string::npos) << c.name << "\n" << b.console;
    EXPECT_FALSE(fs::exists(ws / "p.mdm")) << c.name;
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
  }
  // The message of the first case goes to the statistics file as well as the console, and it is
  // still there after the later cases have stopped.
  EXPECT_NE(read_file(ws / "TRV3MDM.STS").find(unsorted3), std::string::npos);
}

// A small three-level data set: two schools, children, yearly scores.
struct SmallData {
  // Each member is the whole text of one input file, one fixed-width record per line.
  std::string l1, l2, l3;
};

// The formats set the columns of SmallData: by (A2,A2,F4.0) the line "S1C1   1" is level-3 ID S1,
// level-2 ID C1 and value 1. The code -9 marks a missing level-1 value. Tests edit this text by
// searching for pieces of it, so a change of wording here must be carried into those searches.
const char* const small_template =
    "#TRV3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:s1.dat\nl2fname:s2.dat\nl3fname:s3.dat\n"
    "numl1var:1\nnuml2var:1\nnuml3var:1\nl1format:(A2,A2,F4.0)\nl2format:(A2,A2,F2.0)\nl3format:(A2,F3.0)\n"
    "l1missing:y/SAME\n-9\ntimeofdeletion:now\nmdmname:s.mdm\n*begin l1vars\nY\n*end l1vars\n"
    "*begin l2vars\nX\n*end l2vars\n*begin l3vars\nW\n*end l3vars\n";

// The file names must match those in small_template; a caller's own template should keep them or
// expect the run to fail.
void write_small(const Workspace& ws, const SmallData& d, const std::string& tmpl = small_template) {
  write_file(ws / "s1.dat", d.l1);
  write_file(ws / "s2.dat", d.l2);
  write_file(ws / "s3.dat", d.l3);
  write_file(ws / "s.mdmt", tmpl);
}

TEST(Trv3sMdmCreation, EgsingleFromTemplate) {
  Workspace ws("egsingle");
  const EgExpected expected = read_expected(ws / "expected.txt");
  // Fixes the number of variables, so the loop over the statistics table cannot pass just because
  // the fixture lists fewer rows.
  ASSERT_EQ(expected.stats.size(), 5u);
  const std::vector<std::string>& counts = expected.counts;
  const std::vector<std::string>& means = expected.means;

  const RunResult r = ws.run({"-r", "eg.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  // Counts are right-aligned in seven columns at all three levels: a four-digit count gets three
  // blanks. The padding is computed on unsigned sizes, so the fixture's counts must not have more
  // than six digits for level 1 or seven for the others.
  EXPECT_NE(r.console.find(" " + std::string(6 - counts[0].size(), ' ') + counts[0] +
                           " level-1 records have been processed\n" + std::string(7 - counts[1].size(), ' ') +
                           counts[1] + " level-2 records have been processed\n" + std::string(7 - counts[2].size(), ' ') +
                           counts[2] + " level-3 records have been processed\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find("deleted"), std::string::npos);

  const std::string mdm = read_file(ws / "eg.mdm");
  // The checks below read 10 leading bytes and ten 4-byte integers straight from the string, 50
  // bytes in all.
  ASSERT_GT(mdm.size(), 50u);
  EXPECT_EQ(mdm.substr(0, 10), std::string("SSTRV3\xec\x51\xc0\x40", 10));
  // The ninth entry is the field at offset 42 that the package-file test reads; it is 2 for this
  // template and negative for the Stata, SPSS and SAS files. The last entry is the largest unit's
  // size.
  const std::int32_t ten[10] = {2, 1, 2, std::stoi(counts[0]), std::stoi(counts[1]), std::stoi(counts[2]), 0, 1, 2,
                                std::stoi(counts[3])};
  EXPECT_EQ(std::memcmp(mdm.data() + 10, ten, sizeof ten), 0);

  const trv::trv3::MdmHeader h = read_header(ws / "eg.mdm");
  ASSERT_EQ(h.means.size(), means.size());
  for (std::size_t i = 0; i < means.size(); ++i) {
    const double want = std::stod(means[i]);
    EXPECT_NEAR(h.means[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << i;
  }
  // Names are stored in 12 characters: right-aligned in the first eight, then four blanks.
  EXPECT_EQ(h.l2_names.at(1).str(), "  FEMALE    ");
  // This run stores text IDs, right-aligned in 12 characters, where the package files give the
  // same school as the number 2020.
  EXPECT_EQ(h.l3_char_ids.at(0).str(), "        2020");
  EXPECT_EQ(h.raw_file_names[2], "eg3.dat");
  EXPECT_EQ(records_in_groups(ws / "eg.mdm", h), std::stol(counts[0]));

  // The statistics file: N, mean, SD, minimum and maximum of every variable.
  const std::string stats = read_file(ws / "TRV3MDM.STS");
  for (const std::vector<std::string>& want : expected.stats) {
    // The blanks on both sides keep a name from matching inside a longer one.
    const std::size_t at = stats.find("    " + want[0] + " ");
    ASSERT_NE(at, std::string::npos) << want[0] << "\n" << stats;
    // Takes the row up to its line end and compares it as text, so the printed number of decimals
    // is tested along with the values.
    const std::vector<std::string> got = words(stats.substr(at, stats.find('\n', at) - at));
    EXPECT_EQ(got, want);
  }

  // The rewritten template makes the same file.
  fs::rename(ws / "eg.mdm", ws / "first.mdm");
  // Copied under another name because the run rewrites creatmdm.mdmt. The copy then serves to show
  // that rewriting a rewritten template changes nothing.
  fs::copy_file(ws / "creatmdm.mdmt", ws / "again.mdmt");
  ASSERT_EQ(ws.run({"-r", "again.mdmt"}).status, 0);
  EXPECT_EQ(read_file(ws / "eg.mdm"), mdm);
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), read_file(ws / "again.mdmt"));
  EXPECT_TRUE(ws.tmp_empty());
}

TEST(Trv3sMdmCreation, DialogueWritesTheTemplateItAnswered) {
  Workspace ws;
  write_small(ws, {"S1C1   1\nS1C1   2\nS1C2   4\nS2C1   8\n", "S1C1 1\nS1C2 0\nS2C1 1\n", "S1 10\nS2 20\n"});
  // The order is raw data type, then for each level the number of variables, the format and the
  // file name, then the three variable names, the missing-data answers and the MDM name. The names
  // are typed in lower case and expected back in upper case.
  const std::string answers =
      "y\n1\n1\n(A2,A2,F4.0)\ns1.dat\n1\n(A2,A2,F2.0)\ns2.dat\n1\n(A2,F3.0)\ns3.dat\ny\nx\nw\ny\ny\n-9\nnow\ns.mdm\n";
  const RunResult r = ws.run({}, answers);
  ASSERT_EQ(r.status, 0) << r.console;
  // Each fragment is searched for on its own, so their order on the console is not tested.
  for (const char* text :
       {"Enter type of raw data:\n   for ASCII input                 enter 1\n",
        "The first A field must be a character level-3 id, the second, the level-2 id\n Input format of level-2 file: ",
        "The first A field must be a character level-3 id\n Input format of level-3 file: ",
        "\nInput name of level-3 file: \nEnter 8 character name for level-1 variable number 1: ", "Do you want to delete the missing data now, or at analysis time?\n",
        "      4 level-1 records have been processed\n      3 level-2 records have been processed\n"
        "      2 level-3 records have been processed\n"}) {
    EXPECT_NE(r.console.find(text), std::string::npos) << text << "\n" << r.console;
  }
  // The expected file is the hand-written template with two differences of form; the missing code
  // comes back with six decimals.
  std::string expected_template = small_template;
  expected_template.replace(expected_template.find("-9\n"), 3, "-9.000000\n");
  // Names come back padded to 12 characters, so Y gets seven blanks before it and four after.
  // Searching with the newlines around the letter finds the line that holds only the name.
  for (const char* name : {"Y", "X", "W"}) {
    const std::string line = std::string("\n") + name + "\n";
    expected_template.replace(expected_template.find(line), line.size(), "\n       " + std::string(name) + "    \n");
  }
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), expected_template);
  const trv::trv3::MdmHeader h = read_header(ws / "s.mdm");
  EXPECT_EQ(h.num_l1_records, 4);
  // The scores 1, 2, 4 and 8 sum to 15 over four records; the level-2 values 1, 0, 1 and the
  // level-3 values 10, 20 give the next two means.
  EXPECT_DOUBLE_EQ(h.means.at(0), 15.0 / 4.0);
  EXPECT_DOUBLE_EQ(h.means.at(1), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(h.means.at(2), 15.0);
}

// Unusable answers end the dialogue with the no-response code and no MDM.
TEST(Trv3sMdmCreation, DialogueStopsAfterTenAnswers) {
  std::string ten_formats, empty_names;
  for (int i = 0; i < 10; ++i) ten_formats += "(Q\n";
  for (int i = 0; i < 26; ++i) empty_names += "\n";
  const std::string files = "1\n(A2,A2,F4.0)\ns1.dat\n1\n(A2,A2,F2.0)\ns2.dat\n1\n(A2,F3.0)\ns3.dat\n";
  // Each input goes wrong at a different question: the level-1 format, the variable names, and the
  // MDM file name, which follows directly once missing data are answered with n.
  const std::string inputs[] = {"y\n1\n1\n" + ten_formats, "y\n1\n" + files + empty_names,
                                "y\n1\n" + files + "y\nx\nw\nn\n\n\n\n\n\n\n\n\n\n\n"};
  for (const std::string& input : inputs) {
    Workspace ws;
    write_small(ws, {"S1C1   1\n", "S1C1 1\n", "S1 10\n"});
    const RunResult r = ws.run({}, input);
    // Code 14 sets this stop apart from the bad-input stops, which end with 1.
    EXPECT_EQ(r.status, 14) << r.console;
    EXPECT_TRUE(r.console.ends_with("Unable to get a proper response\n")) << r.console;
    EXPECT_FALSE(fs::exists(ws / "s.mdm"));
  }
}

// Units that the merge drops, and the messages of the statistics file.
TEST(Trv3sMdmCreation, MergeDropsUnitsWithoutRecordsAndNotesThem) {
  struct Case {
    std::string name;
    SmallData data;
    std::vector<long> njk;        // N, J, K
    std::string stats_lines;      // the statistics file's lines before its tables
    // Whether the console should point the user to the statistics file; expected only when that
    // file holds a message.
    bool extra_note;
    std::vector<double> means;    // level 1, 2, 3
  };
  // In the first case S1C2 has no scores and S3 has no children, and both go without a note. That
  // leaves means (1+2+8)/3, (1+1)/2 and (10+20)/2. In the second case C2 has records but each is
  // -9, so it goes with a note.
  const Case cases[] = {
      {"a unit without records and a level-3 unit without units",
       {"S1C1   1\nS1C1   2\nS2C1   8\n", "S1C1 1\nS1C2 0\nS2C1 1\n", "S1 10\nS2 20\nS3 30\n"},
       {3, 2, 2}, "", false, {11.0 / 3.0, 1.0, 15.0}},
      {"a unit whose records are all missing",
       {"S1C1   1\nS1C2  -9\nS1C2  -9\n", "S1C1 1\nS1C2 0\n", "S1 10\n"},
       {1, 1, 1}, "Level-2 group           C2 has inadequate data\n", true, {1.0, 1.0, 10.0}},
  };
  for (const Case& c : cases) {
    Workspace ws;
    write_small(ws, c.data);
    const RunResult r = ws.run({"-r", "s.mdmt"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.console;
    const trv::trv3::MdmHeader h = read_header(ws / "s.mdm");
    EXPECT_EQ((std::vector<long>{h.num_l1_records, h.num_l2_units, h.num_l3_units}), c.njk) << c.name;
    EXPECT_EQ(h.means, c.means) << c.name;
    const std::string stats = read_file(ws / "TRV3MDM.STS");
    // Cuts the file at the first line that opens with a run of blanks, where the tables begin. If
    // no such line exists, find gives npos, the whole file is compared and the check fails.
    EXPECT_EQ(stats.substr(0, stats.find("\n          ")), c.stats_lines) << c.name;
    // Compares two truth values, so an unexpected pointer fails the test just as a missing one
    // does.
    EXPECT_EQ(r.console.find("There are extra messages in TRV3MDM.STS.  Please examine this file.") !=
                  std::string::npos,
              c.extra_note)
        << c.name;
  }
}

// Bad input ends the run with its message and a non-zero status, and leaves no MDM file.
TEST(Trv3sMdmCreation, BadInputStopsWithoutMdm) {
  struct Case {
    std::string name;
    SmallData data;
    std::string tmpl;
    int status;
    std::string message;
  };
  // One school with two children; the cases replace only the part they need to break.
  const SmallData good{"S1C1   1\nS1C2   2\n", "S1C1 1\nS1C2 0\n", "S1 10\n"};
  const std::string t = small_template;
  const auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = t;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // the file, the record and its IDs where the order breaks (the level-3 ID S1 throughout), and the order needed
  const auto unsorted = [](const char* file, const char* l3, const char* l2, int record, const char* before) {
    // Records are numbered from 1. The call for s1.dat with C1, 2 and C2 says that S1, C1 at
    // record 2 comes after S1, C2. The one l3 argument serves both sides, so this fits only breaks
    // within a level-3 unit.
    return std::string(file) + " is not in ascending order of its IDs: level-3 ID " + l3 + ", level-2 ID " + l2 +
           " (record " + std::to_string(record) + ") comes after level-3 ID " + l3 + ", level-2 ID " + before +
           ". Sort the files by the level-3 ID, then the level-2 ID (text IDs in byte order of their upper case, a "
           "shorter ID first) and re-run.\n";
  };
  // The merge is strict in one direction: a unit without level-1 records is dropped, but a level-1
  // record without its unit stops the run, naming the first such record (record 2 for S9). The
  // repeated S1 in s3.dat is also out of order, yet the duplicate message is expected.
  const Case cases[] = {
      {"unsorted level-1 file", {"S1C2   1\nS1C1   2\n", good.l2, good.l3}, t, 1, unsorted("s1.dat", "S1", "C1", 2, "C2")},
      {"unsorted level-2 file", {"S1C1   1\nS1C2   2\nS1C3   3\n", "S1C2 1\nS1C1 0\nS1C3 0\n", good.l3}, t, 1,
       unsorted("s2.dat", "S1", "C1", 2, "C2")},
      // text IDs compare byte by byte in upper case: "_" comes after the letters
      {"level-3 IDs out of byte order", {"S_C1   1\nSAC1   2\n", "S_C1 1\nSAC1 0\n", "S_ 10\nSA 20\n"}, t, 1,
       "s1.dat is not in ascending order of its IDs: level-3 ID SA, level-2 ID C1 (record 2) comes after level-3 ID "
       "S_, level-2 ID C1."},
      {"not a template", good, "#TRV2 MDM CREATION TEMPLATE\n", 0, ""},
      {"unknown raw data type", good, edit("rawdattype:ascii", "rawdattype:excel"), 1, "Invalid raw data type.\n"},
      {"raw data type without reader", good, edit("rawdattype:ascii", "rawdattype:other"), 1,
       "Raw data type OTHER has no reader; unable to continue.\n"},
      {"file before the type", good, edit("rawdattype:ascii\nl1fname:s1.dat", "l1fname:s1.dat\nrawdattype:ascii"), 1,
       "Must specify raw data type before input file name!\n"},
      {"missing end line", good, t.substr(0, t.find("*end l3vars")), 1, "Did not find *END L3VARS!\n"},
      {"long name", good, edit("\nW\n", "\nABCDEFGHIJKLM\n"), 1, "Variable name ABCDEFGHIJKLM is too long!\n"},
      {"missing code without form", good, edit("y/SAME", "y/SOME"), 1,
       "Incorrect specification of ASCII missing information!\n"},
      {"a field that does not convert", {"S1C1   x\n", good.l2, good.l3}, t, 1, "Data do not match format"},
      {"empty level-1 file", {"", good.l2, good.l3}, t, 1, " s1.dat is an empty file\n"},
      // a level-1 record whose unit the level-2 or level-3 file does not hold would be left out unsaid
      {"level-1 record without its level-2 unit",
       {"S1A0   5\nS1C1   1\nS1C1   2\nS2C1   8\n", "S1C1 1\nS1C2 0\nS2C1 1\n", "S1 10\nS2 20\nS3 30\n"}, t, 1,
       "s1.dat: level-3 ID S1, level-2 ID A0 (record 1) is not in s2.dat; every level-1 record needs the record of "
       "its unit there (see TRV3MDM.STS)\n"},
      // a unit has one record in the level-2 and level-3 files
      {"two level-2 records of a unit", {"S1C1   1\nS1C2   2\n", "S1C1 1\nS1C2 0\nS1C2 1\n", good.l3}, t, 1,
       "s2.dat holds two records of the unit of level-3 ID S1, level-2 ID C2 (records 2 and 3); a unit has one record "
       "there: remove or merge one of them (see TRV3MDM.STS)\n"},
      {"two level-3 records of a unit", {"S1C1   1\nS2C1   2\n", "S1C1 1\nS2C1 0\n", "S1 10\nS2 20\nS1 30\n"}, t, 1,
       "s3.dat holds two records of level-3 unit S1 (records 1 and 3); a unit has one record there: remove or merge "
       "one of them (see TRV3MDM.STS)\n"},
      {"level-1 records without their level-3 unit",
       {"S1C1   1\nS9C1   2\nS9C2   3\n", "S1C1 1\nS9C1 0\nS9C2 0\n", "S1 10\nS2 20\n"}, t, 1,
       "s1.dat: level-3 ID S9, level-2 ID C1 (record 2) is not in s3.dat; every level-1 record needs the record of "
       "its unit there (see TRV3MDM.STS)\n"},
  };
  for (const Case& c : cases) {
    Workspace ws;
    write_small(ws, c.data, c.tmpl);
    const RunResult r = ws.run({"-r", "s.mdmt"});
    // An empty message marks the case whose exact status is left open; its status member of 0 is
    // never compared, and only a non-zero exit is required.
    if (c.message.empty()) {
      // Not a template: the file is the console input of the dialogue.
      EXPECT_NE(r.status, 0) << c.name;
    } else {
      EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.console;
      EXPECT_NE(r.console.find(c.message), std::string::npos) << c.name << "\n" << r.console;
    }
    EXPECT_FALSE(fs::exists(ws / "s.mdm")) << c.name;
    // Looks for leftovers of a partly written MDM beside the data, by any name containing
    // s.mdm.tmp; the check after the loop covers the workspace's temporary directory.
    for (const auto& entry : fs::directory_iterator(ws / "")) {
      EXPECT_EQ(entry.path().filename().string().find("s.mdm.tmp"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(ws.tmp_empty()) << c.name;
  }
}

}  // namespace mdm_creation_test
