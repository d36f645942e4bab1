/*
 * Checks the writer and reader of the binary mdm file against fixture files, and the engine-level
 * header reader that ends a run on a bad file. A small in-memory data set is written and compared
 * byte for byte with its fixture, and the same fixture is then read back and compared field by
 * field. Damaged inputs are made by patching or shortening a copy of those bytes. A fixture's
 * companion text file gives the offset of its first group record, where a successful header read
 * must leave the stream.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fatal.h"
#include "data/mdm_file.h"
#include "base_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

// Fixtures made by tests/testdata/mdm_layout/make_fixtures.py from the documented layout.
std::vector<unsigned char> fixture(const std::string& file) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/mdm_layout/" + file, std::ios::binary);
  std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
  // This only records a failure and does not stop the test, so callers go on with an empty vector.
  // They should not index into it without a size check.
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << file;
  return bytes;
}

long fixture_first_group(const std::string& file) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/mdm_layout/" + file);
  std::string key;
  // If the text file cannot be opened the value stays -1, which matches no stream position, so the
  // comparison fails.
  long value = -1;
  in >> key >> value;
  return value;
}

// The ordinary file of small.mdm: groups A1 (3 records) and B2 (2 records).
struct SmallFile {
  MdmData mdm;
  std::vector<std::vector<double>> groups[2] = {{{1.5, 2.0, 0.0}, {2.5, -1.0, 1.0}, {3.5, 0.5, 1.0}},
                                                {{10.0, 4.0, 0.0}, {12.0, 6.0, 1.0}}};

  // The counts must agree with the groups above: 3 + 2 = 5 records, and 3 in the larger group.
  // They are set by hand, so a change to the records needs a change here and in the fixture.
  SmallFile() {
    mdm.l1_var_count = 3;
    mdm.l2_var_count = 1;
    mdm.l1_record_count = 5;
    mdm.group_count = 2;
    mdm.l1_missing = 0;
    mdm.delete_now = 1;
    mdm.raw_data_type = 2;
    mdm.max_group_size = 3;
    mdm.l1_names = {intercept_name(1), make_var_name("y"), make_var_name("x"), make_var_name("outcome")};
    mdm.l2_names = {intercept_name(2), make_var_name("w")};
    mdm.l1_raw_name = "l1.dat";
    mdm.l2_raw_name = "l2.dat";
    // These are means over all records, not means of group means: the first variable gives (1.5 +
    // 2.5 + 3.5 + 10 + 12) / 5 = 5.9. The level-2 mean appended afterwards averages over the two
    // groups.
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      for (const auto& g : groups)
        for (const auto& r : g) sum += r[static_cast<std::size_t>(k)];
      mdm.means.push_back(sum / 5);
    }
    mdm.means.push_back((0.25 + 0.75) / 2);
    mdm.char_ids = {name_from_text("          A1"), name_from_text("          B2")};
    mdm.l2_data = {0.25, 0.75};
  }

  // The call order is the file's layout: header, body head, then one record for each group. A
  // group record takes the size, the group's own means and the values row by row; for A1 the first
  // mean is 7.5 / 3 = 2.5.
  std::vector<unsigned char> write() const {
    ByteWriter out;
    write_mdm_header(out, "SSTRV2", 6.02f, mdm);
    write_mdm_body_head(out, mdm);
    for (const auto& g : groups) {
      std::vector<double> means(3, 0.0), values;
      for (const auto& r : g) {
        for (std::size_t k = 0; k < 3; ++k) means[k] += r[k];
        values.insert(values.end(), r.begin(), r.end());
      }
      for (double& m : means) m /= static_cast<double>(g.size());
      write_mdm_group_record(out, static_cast<int>(g.size()), means, values);
    }
    return out.memory();
  }
};

TEST(MdmWriter, BytesEqualTheLayoutReference) {
  EXPECT_EQ(SmallFile().write(), fixture("small.mdm"));
}

TEST(MdmWriter, HeaderFieldsAtTheirOffsets) {
  const std::vector<unsigned char> b = SmallFile().write();
  ASSERT_GT(b.size(), 130u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "SSTRV2");
  EXPECT_EQ(get_f32(&b[6]), 6.02f);
  // Nine consecutive 4-byte integers from offset 10 to 45, directly after the 6-byte magic and the
  // 4-byte version.
  const int expected[] = {3, 1, 5, 2, 0, 1, 0, 2, 3};  // n1 n2 N J missing delete growth type max
  for (int k = 0; k < 9; ++k) EXPECT_EQ(get_i32(&b[static_cast<std::size_t>(10 + 4 * k)]), expected[k]) << k;
  // A name takes 13 bytes, 12 characters and a zero. Four level-1 names therefore start at 46, 59,
  // 72 and 85, two level-2 names at 98 and 111, and the next field at 98 + 2 * 13 = 124. Names are
  // upper case and right-justified in the first 8 characters.
  auto field = [&](std::size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 13); };
  EXPECT_EQ(field(46), std::string("INTRCPT1    ") + '\0');
  EXPECT_EQ(field(59), std::string("       Y    ") + '\0');
  EXPECT_EQ(field(85), std::string(" OUTCOME    ") + '\0');
  EXPECT_EQ(field(98), std::string("INTRCPT2    ") + '\0');
  EXPECT_EQ(field(111), std::string("       W    ") + '\0');
  EXPECT_EQ(get_i32(&b[124]), 260);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[128])), "l1.dat");
}

TEST(MdmReader, ReadsTheOrdinaryFile) {
  ByteReader in(fixture("small.mdm"), "small.mdm");
  MdmData m;
  std::string problem;
  ASSERT_EQ(read_mdm_file_header(in, "SSTRV2", m, problem), MdmReadStatus::ok) << problem;
  const SmallFile ref;
  EXPECT_EQ(m.version, 6.02f);
  EXPECT_EQ(m.l1_var_count, 3);
  EXPECT_EQ(m.l2_var_count, 1);
  EXPECT_EQ(m.l1_record_count, 5);
  EXPECT_EQ(m.max_l1_units, 5);
  EXPECT_EQ(m.group_count, 2);
  EXPECT_EQ(m.max_group_size, 3);
  EXPECT_EQ(m.raw_data_type, 2);
  EXPECT_EQ(m.numeric_ids, 0);
  EXPECT_EQ(m.vknown, 0);
  EXPECT_EQ(m.l1_names, ref.mdm.l1_names);
  EXPECT_EQ(m.l2_names, ref.mdm.l2_names);
  EXPECT_EQ(m.l1_raw_name, "l1.dat");
  EXPECT_EQ(m.l2_raw_name, "l2.dat");
  EXPECT_EQ(m.means, (std::vector<double>{5.9, 2.3, 0.6, 0.5}));  // python3: column means
  EXPECT_EQ(m.char_ids, ref.mdm.char_ids);
  EXPECT_EQ(m.l2_data, ref.mdm.l2_data);
  EXPECT_EQ(static_cast<long>(m.first_group_position), fixture_first_group("small.txt"));
  EXPECT_EQ(in.position(), m.first_group_position);
  // The first integer of a group record is its size, so reading 3 here confirms that the position
  // really is the start of group A1.
  EXPECT_EQ(in.read_i32(), 3);  // the stream is left at the first group record
}

TEST(MdmReader, OldVersionWithoutGrowthFieldAndNumericIds) {
  ByteReader in(fixture("old_numeric.mdm"), "old_numeric.mdm");
  MdmData m;
  std::string problem;
  ASSERT_EQ(read_mdm_file_header(in, "SSTRV2", m, problem), MdmReadStatus::ok) << problem;
  EXPECT_EQ(m.version, 5.34f);
  // This version stores no growth field, so the reader has to supply 0 and take the following
  // fields 4 bytes earlier. Reading it as a newer file would shift everything after it.
  EXPECT_EQ(m.growth_model, 0);
  EXPECT_EQ(m.max_group_size, 1);
  EXPECT_EQ(m.raw_data_type, 8);
  EXPECT_EQ(m.numeric_ids, 1);
  EXPECT_EQ(m.delete_now, 1);  // no missing data: deleting now, whatever was stored
  EXPECT_EQ(m.l2_names[2], make_var_name("sector"));
  EXPECT_EQ(m.numeric_id_values, (std::vector<double>{101.0, 205.0}));
  // Level-2 values are stored group by group: 10 and 0 belong to group 101, 30 and 1 to group 205.
  EXPECT_EQ(m.l2_data, (std::vector<double>{10.0, 0.0, 30.0, 1.0}));
  EXPECT_EQ(static_cast<long>(m.first_group_position), fixture_first_group("old_numeric.txt"));
}

TEST(MdmReader, VariancKnownFileStopsAfterTheNames) {
  ByteReader in(fixture("vknown.mdm"), "vknown.mdm");
  MdmData m;
  std::string problem;
  ASSERT_EQ(read_mdm_file_header(in, "SSTRV2", m, problem), MdmReadStatus::ok) << problem;
  EXPECT_EQ(m.vknown, 1);
  EXPECT_EQ(m.numeric_ids, 0);
  EXPECT_EQ(m.group_count, 3);
  EXPECT_TRUE(m.means.empty());
  EXPECT_TRUE(m.char_ids.empty());
  // No level-2 table is read for this kind of file, yet the array is still sized, with one zero
  // for each of the three groups.
  EXPECT_EQ(m.l2_data, std::vector<double>(3, 0.0));
  EXPECT_EQ(static_cast<long>(m.first_group_position), fixture_first_group("vknown.txt"));
  EXPECT_EQ(in.read_bytes(13), std::string("          S1") + '\0');
}

TEST(MdmReader, RefusesForeignOldAndDamagedFiles) {
  std::vector<unsigned char> small = fixture("small.mdm");
  MdmData m;
  std::string problem;
  // The bytes are taken by value, so each call consumes its own copy and the originals can be
  // reused. The results m and problem are shared by all calls, and problem is read after the call
  // in the loop below.
  auto status = [&](std::vector<unsigned char> bytes, const std::string& magic = "SSTRV2") {
    ByteReader in(std::move(bytes), "f.mdm");
    return read_mdm_file_header(in, magic, m, problem);
  };
  EXPECT_EQ(status(small, "SSTRV3"), MdmReadStatus::bad_magic);
  std::vector<unsigned char> lower = small;
  lower[0] = 's';
  EXPECT_EQ(status(lower), MdmReadStatus::bad_magic);
  std::vector<unsigned char> old = small;
  put_f32(&old[6], 5.3f);
  EXPECT_EQ(status(old), MdmReadStatus::too_old);
  std::vector<unsigned char> huge = small;
  // Offset 10 is the level-1 variable count and offset 22 the group count. Impossible counts are
  // reported as damage, while a million groups is a possible count that this file is merely too
  // short to hold, hence cut_short.
  put_i32(&huge[10], 0x7fffffff);
  EXPECT_EQ(status(huge), MdmReadStatus::damaged);
  std::vector<unsigned char> negative = small;
  put_i32(&negative[22], -1);
  EXPECT_EQ(status(negative), MdmReadStatus::damaged);
  std::vector<unsigned char> many_groups = small;
  put_i32(&many_groups[22], 1000000);
  EXPECT_EQ(status(many_groups), MdmReadStatus::cut_short);
  // Every cut is refused: within the tables as damaged, within the group records as cut short,
  // saying how much of the file is there.
  const std::size_t first_group = static_cast<std::size_t>(fixture_first_group("small.txt"));
  // After the tables come two group records, each with a 4-byte size and three 8-byte means, and
  // five rows of three doubles: 2 * 28 + 120 = 176 bytes. The loop relies on this to know where
  // the group records begin.
  ASSERT_EQ(small.size(), first_group + 2 * (4 + 3 * 8) + 5 * 3 * 8);
  for (std::size_t n = 0; n < small.size(); ++n) {
    const std::vector<unsigned char> cut(small.begin(), small.begin() + static_cast<long>(n));
    const MdmReadStatus s = status(cut);
    // With fewer than 6 bytes the magic itself is incomplete, so the file is refused as foreign
    // before anything else is looked at.
    if (n < 6) {
      EXPECT_EQ(s, MdmReadStatus::bad_magic) << n;
    } else {
      EXPECT_TRUE(s == MdmReadStatus::damaged || s == MdmReadStatus::cut_short) << n;
    }
    if (n >= first_group) {
      EXPECT_EQ(s, MdmReadStatus::cut_short) << n;
    }
    if (s == MdmReadStatus::cut_short) {
      EXPECT_EQ(problem, "it holds " + std::to_string(n) + " of its " + std::to_string(small.size()) + " bytes");
    }
  }
}

TEST(MdmWriter, RefusesFileNamesBeyondTheField) {
  SmallFile f;
  // The name field has 260 bytes including the closing zero, so 259 characters is the longest name
  // that fits.
  f.mdm.l2_raw_name = std::string(259, 'n');
  EXPECT_NO_THROW(f.write());
  f.mdm.l2_raw_name = std::string(260, 'n');
  EXPECT_THROW(f.write(), IoError);
}

struct Recorded {
  int exit_status = -1;
  int force_wait = 0;
};

// One record shared by the whole program, because the error routine has no other way to hand
// values to the test. Each stop replaces it completely, so it describes the latest one.
Recorded& recorded() {
  static Recorded r;
  return r;
}

// Records the stop instead of pausing three seconds.
void recording_routine(Engine& e, int, std::string_view, int exit_status) {
  recorded() = Recorded{exit_status, e.run.force_wait};
}

TEST(ReadMdmHeader, StopsWithTheMessagesOfBadFiles) {
  struct Case {
    int patch;  // 0 none, 1 magic, 2 version
    const char* console;
    int force_wait;
  };
  for (const Case& c : {Case{1, "Not a valid ssm file.\n", 0},
                        Case{2, "Sorry, you will have to remake this mdm file.\n", 1}}) {
    // The routine is set in the parameters before the engine is built from them. Byte 5 is the
    // last character of the magic, and byte 6 starts the version; the two faults differ in message
    // and in whether the stop asks for a forced wait.
    EngineParams p = trv2_params();
    p.error_routine = recording_routine;
    Engine e(p);
    MemoryConsole con(e);
    std::vector<unsigned char> bytes = fixture("small.mdm");
    if (c.patch == 1) bytes[5] = '3';
    if (c.patch == 2) put_f32(&bytes[6], 5.0f);
    e.mdm_in = std::make_unique<ByteReader>(bytes, "bad.mdm");
    EXPECT_EQ(run_end_status([&] { read_mdm_header(e); }), 1);
    EXPECT_EQ(con.out(), c.console);
    EXPECT_EQ(recorded().force_wait, c.force_wait);
  }
}

TEST(ReadMdmHeader, FillsTheRunState) {
  Engine e(trv2_params());
  e.mdm_in = std::make_unique<ByteReader>(fixture("small.mdm"), "small.mdm");
  read_mdm_header(e);
  EXPECT_EQ(e.mdm.group_count, 2);
  // The fixture's name was made from lower-case text, so this equality also shows that
  // make_var_name ignores case.
  EXPECT_EQ(e.mdm.l1_names[3], make_var_name("OUTCOME"));
}

}  // namespace
}  // namespace trv
