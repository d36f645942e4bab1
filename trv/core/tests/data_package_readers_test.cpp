// The statistics-package readers: values, IDs and missing values of files
// written by haven (testdata/packages/make_packages.R) and byte by byte
// (make_edge_files.py), the menus, the template blocks and the bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <utility>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "base/engine.h"
#include "data/ascii_reader.h"
#include "data/dbms_reader.h"
#include "data/mdm_build.h"
#include "data/mdm_template.h"
#include "data/package_readers.h"
#include "data_test_support.h"

namespace trv {
namespace package_readers_test {

using testing::MemoryConsole;
using testing::read_text;
using testing::run_end_status;
using testing::WorkDir;
using testing::write_text;

// It ends in a slash so that a test can append a bare file name; PackageRun strips that slash
// again for base_dir.
const std::string fixture_dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/packages/";
// The tests compare this value with EXPECT_EQ, also inside whole vectors, so it has to be an
// ordinary number: a NaN would never equal itself.
constexpr double na = missing_value;
constexpr int went_on = -1000;  // run_end_status when the run went on

// One level of package data opened from the fixture folder.
struct PackageRun {
  // The engine stands before the console because members are built in declaration order and `con`
  // is constructed from `e`.
  Engine e{trv2_params()};
  RawData raw;
  MemoryConsole con;
  explicit PackageRun(int type, const std::string& input = "") : con(e, input) {
    e.run.raw_data_type = type;
    // The folder is passed without its trailing slash, and a bare name such as "small.dta" given
    // to open() is then found in it. A test that uses another folder overwrites base_dir after
    // construction.
    raw.base_dir = fixture_dir.substr(0, fixture_dir.size() - 1);
  }
  // Returns went_on when the header was accepted, otherwise the status the run ended with. The
  // name may be bare, taken from base_dir, or a full path, as the tests with written files pass
  // it.
  int open(int lev, const std::string& file) {
    raw.level[static_cast<std::size_t>(lev)].file_name = file;
    return run_end_status([&] { open_package_level(e, raw, lev); });
  }
  // Marks `id` (if any) and `vars`, then reads every record.
  std::vector<std::vector<double>> read_all(int lev, const std::string& id, const std::vector<std::string>& vars,
                                            std::vector<GroupId>* ids = nullptr) {
    // -1 leaves the kind of ID open, so a numeric and a character variable are both accepted here;
    // the menu tests pass 1 or 0 to demand one kind.
    int kind = -1;
    if (!id.empty()) mark_package_id(e, raw, lev, find_var_by_name(e, raw, lev, id), var_mark::first_id, kind);
    // Names are looked up without regard to case: the tests ask for "ch" in an SPSS file whose
    // variable is CH, and for "ID" in a Stata file that is also asked for "id".
    for (const std::string& v : vars) mark_package_selected(e, raw, lev, find_var_by_name(e, raw, lev, v));
    std::vector<std::vector<double>> rows;
    std::vector<double> values(vars.size());
    std::vector<double> work(4);
    GroupId gid;
    // Any nonzero return ends the loop, so a failure in mid-file looks like the end of the data.
    // That is why callers check the number of rows before they index them.
    while (read_raw_case(e, raw, lev, values, gid, work) == 0) {
      // The same buffers serve each record, so the row and the ID are copied out before the next
      // read overwrites them.
      rows.push_back(values);
      if (ids != nullptr) ids->push_back(gid);
    }
    return rows;
  }
};

// One table drives the formats through the same steps: open, mark, read to the end, compare. To
// add a format, add a row; an empty `id` means no ID is marked, and empty `ids` means the IDs are
// not compared.
TEST(PackageReaders, ValuesIdsAndMissingValuesOfEveryType) {
  struct Case {
    const char* name;
    int type;
    std::string file;
    std::string id;
    // Columns of `rows` follow this list. The SYSTAT row lists V02 before V01 and gets 2 before 1,
    // as chosen; for the other formats keep the names in file order, since a Stata template puts
    // its variables back in that order.
    std::vector<std::string> vars;
    std::vector<double> ids;  // numeric IDs
    std::vector<std::vector<double>> rows;
  };
  // The values sit at the edges of the missing-value rules. In the SPSS file 6 and 10 are kept on
  // either side of the range 7 to 9, and in the Stata byte file 100 is kept while the next records
  // give missing.
  const std::vector<Case> cases = {
      {"stata", raw_type::stata, "small.dta", "id", {"xv", "yv"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      // Stata 13, 14 and 15 files (formats 117, 118, 119), read through the outside reader
      {"stata 117", raw_type::stata, "small117.dta", "id", {"xv", "yv"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      {"stata 118", raw_type::stata, "small118.dta", "id", {"xv", "yv"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      {"stata 119", raw_type::stata, "small119.dta", "id", {"xv", "yv"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      {"spss", raw_type::spss, "small.sav", "ID", {"XV", "YV"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      {"sas", raw_type::sas, "small.xpt", "ID", {"XV", "YV"}, {12, 12, 30},
       {{1.5, 1e10}, {na, 0}, {-2.25, 123456.789}}},
      // user-missing range 7..9 and discrete values -1, 99
      {"spss user missing", raw_type::spss, "usermiss.sav", "", {"V", "W"}, {},
       {{6, na}, {na, 0}, {na, na}, {na, 5}, {10, 1}}},
      // layout 8 bytes: 101 and above are missing
      {"stata bytes", raw_type::stata, "byte113.dta", "ID", {"B"}, {1, 1, 2, 3}, {{100}, {na}, {na}, {-5}}},
      // 136-byte descriptors; "." and seven zero bytes is missing; a 4-byte field
      {"sas 136", raw_type::sas, "sas136.xpt", "", {"A", "B"}, {}, {{1.0, 0.5}, {na, 100}, {-118.625, 3}}},
      // 160-byte cases in blocks of 128 and 32; -1e36 as a float is missing; order chosen
      {"systat blocks", raw_type::systat, "systat40.sys", "V40", {"V02", "V01", "V39"}, {40, 7},
       {{2, 1, 39}, {7, na, 7}}},
  };
  for (const Case& c : cases) {
    // A new engine, data description and console for each case, so that marks and positions left
    // by one file cannot reach the next.
    PackageRun r(c.type);
    // A failed ASSERT leaves the whole test, not just this case, so the rows of the table after it
    // are then not tried.
    ASSERT_EQ(r.open(0, c.file), went_on) << c.name << r.con.out();
    std::vector<GroupId> ids;
    const auto rows = r.read_all(0, c.id, c.vars, &ids);
    // The sizes must agree before the loops below, which index both tables by the same row.
    ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t k = 0; k < c.vars.size(); ++k) {
        // Exact equality is intended. A value such as 123456.789 has no exact float form, so a
        // reader that passed it through single precision would fail here.
        EXPECT_EQ(rows[i][k], c.rows[i][k]) << c.name << " row " << i << " " << c.vars[k];
      }
      if (!c.ids.empty()) {
        EXPECT_EQ(ids[i].number, c.ids[i]) << c.name << " row " << i;
      }
    }
  }
}

// Here the roles are swapped: the character variable is the ID and the numeric "id" is read as
// data. The file is opened as level index 1, so the second level's slot is exercised too.
TEST(PackageReaders, CharacterIdsAndNames) {
  // SPSS and SAS IDs become upper case and right-justified; Stata IDs stay as stored.
  for (int type : {raw_type::spss, raw_type::sas, raw_type::stata}) {
    PackageRun r(type);
    const std::string file = type == raw_type::spss ? "small.sav" : type == raw_type::sas ? "small.xpt" : "small.dta";
    ASSERT_EQ(r.open(1, file), went_on) << r.con.out();
    std::vector<GroupId> ids;
    r.read_all(1, "ch", {"id"}, &ids);
    // Guards ids[0] and ids[2] below; the rows returned by read_all are not needed.
    ASSERT_EQ(ids.size(), 3u);
    if (type == raw_type::stata) {
      EXPECT_EQ(ids[0].text.str(), "ab");
      EXPECT_EQ(ids[2].text.str(), "defghijk");
    } else {
      // The text fills 12 characters: ten blanks and AB for a two-letter ID, four blanks and
      // DEFGHIJK for one of eight.
      EXPECT_EQ(ids[0].text.str(), "          AB") << type;
      EXPECT_EQ(ids[2].text.str(), "    DEFGHIJK") << type;
    }
    // Names also take 12 characters but are laid out differently: right-justified in the first 8,
    // then four blanks. ID thus has six blanks before it and four after it, and the Stata name
    // "id" comes out in upper case.
    EXPECT_EQ(package_selected_names(r.raw, 1).at(0).str(), "      ID    ");
    EXPECT_FALSE(package_var_numeric(r.raw, 1, find_var_by_name(r.e, r.raw, 1, "ch")));
  }
  // SPSS names come from the long-name record when they fit in 8 characters.
  PackageRun r(raw_type::spss);
  ASSERT_EQ(r.open(0, "longname.sav"), went_on) << r.con.out();
  // The name is exactly 8 characters long, the longest that fits. The lookup returns a zero-based
  // index, so 0 is the first variable and not a failure.
  EXPECT_EQ(find_var_by_name(r.e, r.raw, 0, "reaction"), 0);
  EXPECT_EQ(r.raw.level[0].var_count, 2);
  // Whatever name the second variable gets, it must differ from the first, or a lookup by name
  // could not reach it.
  EXPECT_NE(r.raw.level[0].package->vars[1].name, r.raw.level[0].package->vars[0].name);
}

// Records with two IDs (level-1 records of three-level or cross-classified data).
TEST(PackageReaders, TwoIdSlots) {
  PackageRun r(raw_type::stata);
  ASSERT_EQ(r.open(0, "byte113.dta"), went_on);
  int kind = -1;
  // The mark decides the slot. The first record holds ID 1 and B 100, so marking B as the first ID
  // must give 100 in slot 1 and 1 in slot 2.
  mark_package_id(r.e, r.raw, 0, find_var_by_name(r.e, r.raw, 0, "b"), var_mark::first_id, kind);
  mark_package_id(r.e, r.raw, 0, find_var_by_name(r.e, r.raw, 0, "id"), var_mark::second_id, kind);
  // Set by hand, because this test marks the IDs directly and does not go through a menu or
  // template.
  r.raw.level[0].id_slots = 2;
  // No data variable is selected, so the value buffer stays empty and the read delivers just the
  // two IDs.
  std::vector<double> values;
  std::vector<double> work(1);
  GroupId first, second;
  ASSERT_EQ(read_raw_case(r.e, r.raw, 0, values, first, second, work), 0);
  EXPECT_EQ(first.number, 100);
  EXPECT_EQ(second.number, 1);

  // ASCII: the first A field fills slot 1, the second slot 2.
  Engine e(trv2_params());
  RawData raw;
  e.run.raw_data_type = raw_type::ascii;
  // The format splits the ten characters into "s1", " c22" and " 4.5". The decimal point written
  // in the last field wins over the zero decimals of F4.0, which gives 4.5.
  raw.level[0].source = std::make_unique<MemoryTextSource>("s1 c22 4.5\n");
  raw.level[0].format = "(A2,A4,F4.0)";
  raw.level[0].var_count = 1;
  raw.level[0].id_slots = 2;
  // The buffer needs one place for each data variable, here var_count 1; it was empty for the
  // Stata part above.
  values.assign(1, 0.0);
  ASSERT_EQ(read_raw_case(e, raw, 0, values, first, second, work), 0);
  EXPECT_EQ(first.text.str(), "          S1");
  // The blank that belonged to the four-character field is not kept apart from the padding: C22
  // ends up right-justified in 12 characters like any other ID.
  EXPECT_EQ(second.text.str(), "         C22");
  EXPECT_EQ(values[0], 4.5);
}

TEST(PackageReaders, SasNumbersAndIbmFloat) {
  // IBM floats hold a sign bit, a base-16 exponent with 64 added, and a fraction. Here 0x41 gives
  // exponent 1 and 0x10 the fraction 1/16, so the value is 16 * 1/16 = 1.
  const unsigned char one[8] = {0x41, 0x10, 0, 0, 0, 0, 0, 0};
  // 0xC2 is the sign bit plus 0x42, so the exponent is 2 and the point falls after two hex digits:
  // 0x76.A0 = 118 + 160/256 = 118.625, negated.
  const unsigned char minus[8] = {0xC2, 0x76, 0xA0, 0, 0, 0, 0, 0};  // -118.625
  const unsigned char dot[8] = {0x2E, 0, 0, 0, 0, 0, 0, 0};
  const unsigned char zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const unsigned char tenth[8] = {0x40, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A};
  EXPECT_EQ(sas_xport_to_double(one, 8), 1.0);
  EXPECT_EQ(sas_xport_to_double(minus, 8), -118.625);
  // SAS may store a number in fewer than 8 bytes. The bytes left out count as zero in the
  // fraction, so three bytes are enough for this value.
  EXPECT_EQ(sas_xport_to_double(minus, 3), -118.625);
  // The first byte is the character "." and the rest are zero, which is a missing value; eight
  // zero bytes, tested next, are the number 0 and must not be taken as missing.
  EXPECT_EQ(sas_xport_to_double(dot, 8), missing_value);
  EXPECT_EQ(sas_xport_to_double(zero, 8), 0.0);
  // One tenth has no finite base-16 fraction, so this one value is compared within a tolerance.
  EXPECT_NEAR(sas_xport_to_double(tenth, 8), 0.1, 1e-16);
}

TEST(PackageReaders, HeadersThatAreRefused) {
  struct Case {
    const char* name;
    int type;
    std::string file;  // in the fixture folder, or written by `bytes`
    // When this is empty the file is opened from the fixture folder by its bare name; otherwise
    // the bytes are first written to a temporary folder and the full path is used.
    std::string bytes;
    std::string message;
    // The text that follows the file name in the second line of output. A "%s" in it stands for
    // the file name once more.
    std::string then;
  };
  // Valid files serve as the raw material of the damaged ones, so each refusal below comes from
  // the one change made to them.
  const std::string sav = read_text(fixture_dir + "small.sav");
  const std::string sas136 = read_text(fixture_dir + "sas136.xpt");
  const std::string systat = read_text(fixture_dir + "systat40.sys");
  const std::string stata = read_text(fixture_dir + "byte113.dta");
  // The reader's own line, then what the file is and why it stops there (never "an empty file"
  // for a file that holds bytes): another format, a header cut short, or a file of the format
  // that the line above refuses.
  const std::string refused = " that cannot be read (the line above says why).\n";
  // A byte is swapped with substr(0, n) + byte + substr(n + 1), which keeps the length and leaves
  // later fields in place; 0xFA put at offset 109 is the type 250 of its case. The cut files keep
  // their first 300 or 700 bytes, and the message must report that same count.
  const std::vector<Case> cases = {
      {"text as Stata", raw_type::stata, "make_packages.R", "",
       "The level-1 file does not seem to be a Stata file!\n", " is not a Stata file: its first bytes are not those of one.\n"},
      {"Stata 114", raw_type::stata, "v114.dta", "", "So sorry, but TRV2 cannot read this version of stata\n",
       " is a Stata file of format 114" + refused},
      {"Stata big-endian", raw_type::stata, "bigend.dta", "",
       "This file seems to have been created on a different platform!\n", " is a Stata file of format 113" + refused},
      {"Stata type 250", raw_type::stata, "t250.dta", stata.substr(0, 109) + '\xFA' + stata.substr(110),
       "The level-1 file does not seem to be a Stata file!\n", " is a Stata file of format 113" + refused},
      {"text as SPSS", raw_type::spss, "make_packages.R", "", "The level-1 file does not seem to be a SPSS file!\n",
       " is not a SPSS file: its first bytes are not those of one.\n"},
      {"SPSS cut in its dictionary", raw_type::spss, "cut.sav", sav.substr(0, 300),
       "The level-1 SPSS has a strange header.\n", " ends inside its header after 300 bytes: the file is cut short.\n"},
      {"SPSS with four missing values", raw_type::spss, "four.sav", sav.substr(0, 188) + '\x04' + sav.substr(189),
       "The level-1 file does not seem to be a SPSS file!\n", " is an SPSS system file" + refused},
      {"text as SAS", raw_type::sas, "make_packages.R", "",
       "The level-1 file does not seem to be a SAS transport file!\n",
       " is not a SAS transport file: its first bytes are not those of one.\n"},
      {"SAS cut in its descriptors", raw_type::sas, "cut.xpt", read_text(fixture_dir + "small.xpt").substr(0, 700),
       "The level-1 file does not seem to be a SAS transport file!\n",
       " ends inside its header after 700 bytes: the file is cut short.\n"},
      {"SAS number of 9 bytes", raw_type::sas, "nine.xpt", sas136.substr(0, 645) + '\x09' + sas136.substr(646),
       "The level-1 file does not seem to be a SAS transport file!\n", " is a SAS transport file of version 5" + refused},
      {"SYSTAT precision 3", raw_type::systat, "three.sys", systat.substr(0, 6) + '\x03' + systat.substr(7),
       "The level-1 file does not seem to be a SYSTAT file!\n", " is not a SYSTAT file: its first bytes are not those of one.\n"},
      {"SAS as SYSTAT", raw_type::systat, "small.xpt", "", "The level-1 file does not seem to be a SYSTAT file!\n",
       " is not a SYSTAT file: it is a SAS transport file of version 5.\n"},
      // the format named is another's, or a transport file of version 8, which is not read
      {"SPSS as Stata", raw_type::stata, "small.sav", "", "The level-1 file does not seem to be a Stata file!\n",
       " is not a Stata file: it is an SPSS system file.\n"},
      {"SAS version 8", raw_type::sas, "v8.xpt", "HEADER RECORD*******LIBV8   HEADER RECORD!!!!!!!" + std::string(600, ' '),
       "The level-1 file does not seem to be a SAS transport file!\n",
       " is a SAS transport file of version 8 (LIBV8), and only version 5 is read: write it as version 5 (in R "
       "haven::write_xpt(data, \"%s\", version = 5); in SAS through the XPORT engine).\n"},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    PackageRun r(c.type);
    std::string file = c.file;
    if (!c.bytes.empty()) {
      write_text(dir.file(c.file), c.bytes);
      file = dir.file(c.file);
    }
    EXPECT_EQ(r.open(0, file), 1) << c.name;
    std::string then = c.then;
    // Just the SAS version 8 text holds the placeholder; in the other cases find() returns npos
    // and the text stays as it is.
    if (const std::size_t at = then.find("%s"); at != std::string::npos) then.replace(at, 2, file);
    // The whole output is compared, so an extra line fails as well. For v114.dta it is the version
    // message, then "v114.dta is a Stata file of format 114 that cannot be read", with the name
    // exactly as it was given.
    EXPECT_EQ(r.con.out(), c.message + file + then) << c.name;
  }
  // a file of no bytes is the empty file
  WorkDir dir;
  PackageRun r(raw_type::stata);
  write_text(dir.file("none.dta"), "");
  EXPECT_EQ(r.open(0, dir.file("none.dta")), 1);
  // The empty file has a wording of its own: a blank before the name and no full stop at the end.
  // Both are part of the expected text.
  EXPECT_EQ(r.con.out(), "The level-1 file does not seem to be a Stata file!\n " + dir.file("none.dta") + " is an empty file\n");
}

// The same data with the missing values each package declares (engines/shared/tests/testdata/
// missing_forms, make_missing_forms.R): SPSS's user-missing values, a missing range, a range and
// a value and system-missing; Stata's ".", ".a", ".b" and ".z" in formats 113 and 118 (the
// latter through the outside reader). Every form gives plain.dat's numbers, missing where R
// reads NA; a file compressed with ZLIB is refused saying to save it uncompressed.
TEST(PackageReaders, DeclaredMissingValuesOfEveryForm) {
  const std::string forms = std::string(SUITE_SOURCE_DIR) + "/engines/shared/tests/testdata/missing_forms/";
  std::vector<std::vector<double>> plain;
  std::ifstream in(forms + "plain.dat");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<double> row;
    // plain.dat writes a missing value as -999, which is turned into the readers' own missing
    // value so that the tables can be compared directly.
    for (double x = 0; words >> x;) row.push_back(x == -999 ? na : x);
    // The first column is left out of the comparison, so each line of plain.dat must hold at least
    // one number.
    plain.push_back(std::vector<double>(row.begin() + 1, row.end()));
  }
  // Also catches a fixture that could not be opened, which would leave the table empty.
  ASSERT_EQ(plain.size(), 16u);
  // forms.sav appears twice: once through the SPSS reader and once as type dbms, and both routes
  // must give the same numbers.
  for (const auto& [type, file] : std::vector<std::pair<int, std::string>>{
           {raw_type::spss, "forms.sav"}, {raw_type::spss, "forms_plain.sav"}, {raw_type::stata, "forms.dta"},
           {raw_type::stata, "forms14.dta"}, {raw_type::dbms, "forms.sav"}}) {
    SCOPED_TRACE(file + " " + std::to_string(type));
    PackageRun r(type);
    r.raw.base_dir = forms.substr(0, forms.size() - 1);
    ASSERT_EQ(r.open(0, file), went_on) << r.con.out();
    std::vector<GroupId> ids;
    // Compares all rows and columns at once; x1 to x4 must therefore be asked for in the column
    // order of plain.dat.
    EXPECT_EQ(r.read_all(0, "grp", {"x1", "x2", "x3", "x4"}, &ids), plain);
    ASSERT_EQ(ids.size(), 16u);
    EXPECT_EQ(ids[15].number, 4);
  }
  PackageRun r(raw_type::spss);
  r.raw.base_dir = forms.substr(0, forms.size() - 1);
  EXPECT_EQ(r.open(0, "forms_zlib.sav"), 1);
  EXPECT_EQ(r.con.out(), "forms_zlib.sav: SPSS system file compressed with ZLIB (not supported): save the file "
                         "uncompressed\n");
}

// A Stata 13 or later file that the outside reader cannot read is refused by its name and
// format, with what to save instead.
TEST(PackageReaders, StataTaggedFileThatCannotBeRead) {
  WorkDir dir;
  const std::string file = dir.file("cut118.dta");
  // 200 bytes are enough for the file to be recognised as one of the later Stata formats, but not
  // enough for it to be read.
  write_text(file, read_text(fixture_dir + "small118.dta").substr(0, 200));
  PackageRun r(raw_type::stata);
  EXPECT_EQ(r.open(0, file), 1);
  EXPECT_EQ(r.con.out(), file + " is a Stata 13 or later file (format 117 to 119) that cannot be read: save it in a "
                                "Stata 8 to 12 format or as an SPSS file\n");
}

// Templates of package data and their refusals: nothing is written.
TEST(PackageTemplate, BlocksAreReadAndBadInputsStop) {
  // Both levels name the same file, so one fixture serves the level-1 and the level-2 block.
  const std::string head = "#TRV2 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:" + fixture_dir +
                           "small.dta\nl2fname:" + fixture_dir + "small.dta\nmdmname:t.mdm\n";
  // The blocks mix upper and lower case and list yv before xv, so that name matching and file
  // order are both tested by input that is accepted.
  const std::string good = head +
                           "*begin l1vars\nlevel2id:id\nyv\nxv\n*end l1vars\n"
                           "*begin l2vars\nlevel2id:ID\nYV\n*end l2vars\n";
  {
    WorkDir dir;
    write_text(dir.file("t.mdmt"), good);
    Engine e(trv2_params());
    MemoryConsole con(e);
    RawData raw;
    // Both calls run inside one status check, and the copy creatmdm.mdmt is looked for after both.
    // It lands in the current directory, which WorkDir has set to the temporary folder.
    ASSERT_EQ(run_end_status([&] {
                read_mdm_template(e, raw, dir.file("t.mdmt"));
                put_template_copies_in_place(e);
              }),
              went_on)
        << con.out();
    EXPECT_EQ(e.mdm.numeric_ids, 1);
    ASSERT_EQ(e.mdm.l1_var_count, 2);
    // file order whatever the block's order
    EXPECT_EQ(e.mdm.l1_names[1].str(), "      XV    ");
    EXPECT_EQ(e.mdm.l1_names[2].str(), "      YV    ");
    const std::string written = read_text(dir.file("creatmdm.mdmt"));
    EXPECT_NE(written.find("rawdattype:stata\nl1fname:"), std::string::npos) << written;
    // The copy is written from what was understood, not from the input text: the ID name is in
    // upper case, and the variables are padded to 12 characters and in file order.
    EXPECT_NE(written.find("*begin l1vars\nlevel2id:ID\n      XV    \n      YV    \n*end l1vars\n"), std::string::npos)
        << written;
  }
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each block text must bring its own line ends, since the closing line is appended directly
  // after it.
  auto with = [&](const std::string& l1, const std::string& l2) {
    return head + "*begin l1vars\n" + l1 + "*end l1vars\n*begin l2vars\n" + l2 + "*end l2vars\n";
  };
  // The mixed kinds show up at the second block, because the first one has already settled that
  // IDs are numeric. The last text stops after l1fname, yet the complaint is about that file and
  // not about the lines that are absent.
  const std::vector<Case> cases = {
      {"no ID line", with("yv\n", "level2id:id\nyv\n"), "ID specification must immediately follow *begin line!\n"},
      {"ID not in the file", with("level2id:subject\nyv\n", "level2id:id\nyv\n"), "id variable not found!\n"},
      {"variable not in the file", with("level2id:id\nzz\n", "level2id:id\nyv\n"), "Variable zz not found!\n"},
      {"string chosen as data", with("level2id:id\nch\n", "level2id:id\nyv\n"), "mdm variables must be numeric!\n"},
      {"mixed ID kinds", with("level2id:id\nyv\n", "level2id:ch\nyv\n"),
       "IDs must be both be character or both numeric!\n"},
      {"not a Stata file",
       "#TRV2 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:" + fixture_dir + "small.sav\n",
       "The level-1 file does not seem to be a Stata file!\n" + fixture_dir +
           "small.sav is not a Stata file: it is an SPSS system file.\n"},
  };
  for (const Case& c : cases) {
    WorkDir dir;
    write_text(dir.file("t.mdmt"), c.text);
    Engine e(trv2_params());
    MemoryConsole con(e);
    RawData raw;
    EXPECT_EQ(run_end_status([&] { read_mdm_template(e, raw, dir.file("t.mdmt")); }), 1) << c.name;
    // Compares just the end of the output, since accepted lines before the refusal may have
    // printed something.
    EXPECT_TRUE(con.out().ends_with(c.message)) << c.name << ": " << con.out();
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.mdm"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("creatmdm.mdmt"))) << c.name;
  }
}

TEST(PackageMenus, IdAndVariablesAreAskedAgainUntilUsable) {
  // SPSS level 2: 1 ID, 2 CH, 3 XV, 4 YV.  Numeric IDs are wanted, so CH is
  // refused as the ID and as a variable; 1 is already the ID; then YV and XV;
  // the names follow the file's order.
  PackageRun r(raw_type::spss, "2\n1\n2\n1\n4\n3\n");
  ASSERT_EQ(r.open(0, "small.sav"), went_on);
  NameList names;
  // 1 demands numeric IDs, 0 character ones and -1 leaves it open; compare the two calls further
  // down.
  int kind = 1;
  ASSERT_EQ(run_end_status([&] { select_package_variables(r.e, r.raw, 0, 1, two_level_menu(), names, kind); }),
            went_on)
      << r.con.out();
  const std::string out = r.con.out();
  EXPECT_TRUE(out.starts_with(" The available level-1 variables are:\n"
                              " For       ID  enter  1    For       CH  enter  2    For       XV  enter  3\n"
                              " For       YV  enter  4\n"))
      << out;
  // Answers are not echoed, so a refusal follows its question on the same line and the question is
  // then printed again.
  EXPECT_NE(out.find(" What variable is the group ID? IDs must be both be character or both numeric!\n"
                     " What variable is the group ID?  Please specify"),
            std::string::npos)
      << out;
  // A refused answer does not advance the count: the question is still for variable # 1 after CH
  // and ID have both been turned down.
  EXPECT_NE(out.find(" Please specify level-1 variable # 1 (enter 0 to end):  This is a character variable!\n"
                     " Please specify level-1 variable # 1 (enter 0 to end): You have already chosen that variable!\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(kind, 1);
  // Two chosen variables make three entries, because slot 0 is not one of them.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].str(), "      XV    ");
  EXPECT_EQ(names[2].str(), "      YV    ");

  // Level 2 with character IDs wanted: the numeric ID is refused.
  PackageRun r2(raw_type::stata, "1\n");
  ASSERT_EQ(r2.open(1, "small.dta"), went_on);
  int character = 0;
  // The single answer is refused and no other is scripted, so the run ends with status 15. The
  // arguments 1 and 2 are the same level, as a zero-based index and as a level number.
  EXPECT_EQ(run_end_status([&] { select_package_variables(r2.e, r2.raw, 1, 2, two_level_menu(), names, character); }),
            15);
  EXPECT_NE(r2.con.out().find("IDs must be both be character or both numeric!\n"), std::string::npos);

  // SYSTAT: the names in the order chosen.
  PackageRun r3(raw_type::systat, "40\n3\n40\n2\n0\n");
  // The script picks V40 as the ID, then V03, tries 40 again, picks V02 and ends with 0. Repeating
  // the ID gets "Not a valid variable" here, where the SPSS menu says it was already chosen.
  ASSERT_EQ(r3.open(0, "systat40.sys"), went_on);
  int any = -1;
  ASSERT_EQ(run_end_status([&] { select_package_variables(r3.e, r3.raw, 0, 1, two_level_menu(), names, any); }),
            went_on)
      << r3.con.out();
  EXPECT_NE(r3.con.out().find(" What variable is the group ID?  Please specify level-1 variable # 1 (enter 0 to end): "
                              " Please specify level-1 variable # 2 (enter 0 to end):  Not a valid variable. Try again.\n"),
            std::string::npos)
      << r3.con.out();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].str(), "     V03    ");
  EXPECT_EQ(names[2].str(), "     V02    ");
}

TEST(SasConversion, OfferedOnlyForADataSetBesideTheName) {
  // WorkDir also makes the folder the current one, so the bare names in the cases refer to the
  // files written here.
  WorkDir dir;
  write_text(dir.file("grp.ssd"), "data set");
  write_text(dir.file("it's.ssd"), "data set");
  struct Case {
    std::string name, answers;
    bool offered;
  };
  // No SAS system here: the job cannot run, so no conversion succeeds.
  const std::vector<Case> cases = {{"none.ssp", "", false},
                                   {"grp.dat", "", false},
                                   {"it's.ssp", "", false},
                                   {"grp.ssp", "n\n", true},
                                   {"grp.ssp", "y\n", true}};
  for (const Case& c : cases) {
    Engine e(trv2_params());
    MemoryConsole con(e, c.answers);
    EXPECT_EQ(convert_sas_dataset(e, c.name), 0) << c.name;
    // Comparing the result with `offered` tests both directions: the question must appear where it
    // is expected and must be absent elsewhere.
    EXPECT_EQ(con.out().starts_with("I don't see grp.ssp, but I do see grp.ssd.\n"
                                    "Would you like me to convert it to a transport file? "),
              c.offered)
        << c.name << con.out();
    // The job file must not stay behind, not even after the answer "y", when the conversion was
    // tried and failed.
    EXPECT_FALSE(std::filesystem::exists(dir.file("xyzzy.sas")));
  }
}

TEST(OutsideReader, FieldsAndCasesThroughTheLibrary) {
  for (const std::string file : {"small.sav", "small.dta", "small.xpt"}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    RawData raw;
    e.run.raw_data_type = raw_type::dbms;
    raw.level[0].file_name = fixture_dir + file;
    // Runs once for each file, so a repeated load must succeed too. Here 0 means success, whereas
    // open_dbms_file_named below returns 0 for failure.
    ASSERT_EQ(load_dbms_dlls(), 0);
    ASSERT_NE(open_dbms_file_named(e, raw, 0, 0), 0) << file;
    EXPECT_EQ(raw.level[0].var_count, 4);
    int kind = -1;
    mark_package_id(e, raw, 0, find_var_by_name(e, raw, 0, "ID"), var_mark::first_id, kind);
    mark_package_selected(e, raw, 0, find_var_by_name(e, raw, 0, "XV"));
    std::vector<double> values(1);
    std::vector<double> work(1);
    GroupId id;
    std::vector<double> got;
    while (read_raw_case(e, raw, 0, values, id, work) == 0) got.push_back(values[0]);
    EXPECT_EQ(got, (std::vector<double>{1.5, na, -2.25})) << file;
    // The call that reported the end of the data must leave the ID alone: it still holds the 30 of
    // the last record.
    EXPECT_EQ(id.number, 30) << file;
    close_dbms_file(raw, 0);
    EXPECT_FALSE(raw.level[0].package);
  }
  Engine e(trv2_params());
  RawData raw;
  raw.level[0].file_name = fixture_dir + "make_packages.R";
  // A text file is refused by the open that is given a name as well as by the general one in the
  // next line.
  EXPECT_EQ(open_dbms_file_named(e, raw, 0, 0), 0);
  EXPECT_EQ(open_dbms_file(e, raw, 0, 0), 0);

  WorkDir dir;
  write_text(dir.file("WTRV.ini"), "[TRV]\n");
  int major = -1;
  EXPECT_EQ(get_file_version(dir.file("WTRV.ini"), &major, nullptr, nullptr, nullptr), 0);
  // On Linux this path is the running test program itself, a file whose version can be read
  // without a fixture. The parts that are not wanted are passed as null pointers.
  EXPECT_EQ(get_file_version("/proc/self/exe", &major, nullptr, nullptr, nullptr), 1);
  EXPECT_GE(major, 1);
}

}  // namespace package_readers_test
}  // namespace trv
