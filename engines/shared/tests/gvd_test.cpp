/*
 * Builds one small data set in memory, turns it into bytes with the writer, and checks those bytes
 * against a stored file, field offsets and a read-back. The damage tests start from the same good
 * bytes, patch or cut them, and expect the reader to throw IoError. The offsets used follow one
 * layout: a 128-byte header, 268 bytes for each variable, then the data as 8-byte doubles, case
 * after case.
 */
#include "shared/gvd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shared/io_error.h"

namespace {

using engines::GvdFile;
using engines::GvdVariable;

// A file that cannot be opened gives an empty string, so the comparison with the written bytes
// fails instead of the helper. Binary mode keeps line-end bytes as they are.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/gvd/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file that make_expected.py lays out.
GvdFile sample() {
  GvdFile f;
  // The header's two counts are not set here; the tests expect 3 and 10 in the written header,
  // which match three variables and 30 values.
  f.header.cluster = 2;
  f.vars.resize(3);
  f.vars[0].name = "V1";
  f.vars[1].name = "AGE";
  f.vars[2].name = "GROUP";
  f.vars[2].continuous = 0;
  f.vars[2].ncat = 3;
  f.vars[2].labels[0] = "low ";
  f.vars[2].labels[1] = "mid ";
  f.vars[2].labels[2] = "high";
  f.vars[2].values[0] = 1;
  f.vars[2].values[1] = 2;
  f.vars[2].values[2] = 5;
  // Indexed by i % 3, so the categories run 2, 5, 1, and so on: the first case is 1.5, 99, 2.
  const double cat[3] = {1, 2, 5};
  for (int i = 1; i <= 10; ++i) {
    f.data.push_back(i * 1.5);
    f.data.push_back(100.0 - i);
    f.data.push_back(cat[i % 3]);
  }
  return f;
}

std::string written(const GvdFile& f) {
  std::ostringstream os(std::ios::binary);
  engines::ByteWriter w(os);
  engines::writeGvd(w, f);
  return os.str();
}

// Copies the bytes out, since an offset need not be aligned for T. There is no bounds check:
// offset + sizeof(T) must lie inside the string.
template <class T>
T at(const std::string& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST(Gvd, WriterMatchesIndependentLayout) {
  const std::string bytes = written(sample());
  // 128 + 804 + 240 = 1172 bytes. The assertion stops the test on a wrong size, before the reads
  // at fixed offsets below.
  ASSERT_EQ(bytes.size(), 128u + 3u * 268u + 10u * 3u * 8u);
  EXPECT_EQ(bytes, fixture("expected_3x10.gvd"));
  EXPECT_EQ(bytes.substr(0, 23), "GALVIR DATA SYSTEM FILE");
  EXPECT_EQ(bytes.substr(23, 9), std::string(9, '\0'));
  EXPECT_EQ(at<int32_t>(bytes, 64), 10);
  EXPECT_EQ(at<int32_t>(bytes, 68), 3);
  EXPECT_EQ(at<double>(bytes, 72), -9.999E+301);
  EXPECT_EQ(at<double>(bytes, 112), -999999.0);
  EXPECT_EQ(at<int32_t>(bytes, 120), 1);
  EXPECT_EQ(at<int32_t>(bytes, 124), 0);
  // A 3-character name is followed by 5 zero bytes.
  EXPECT_EQ(bytes.substr(128 + 268, 8), std::string("AGE\0\0\0\0\0", 8));
  EXPECT_EQ(engines::gvdFileSize(3, 10), bytes.size());
}

TEST(Gvd, ReadBackGivesTheSameValues) {
  const std::string bytes = written(sample());
  std::istringstream is(bytes, std::ios::binary);
  ASSERT_TRUE(engines::isGvd(is));
  engines::ByteReader r(is);
  const GvdFile f = engines::readGvd(r, bytes.size());
  const GvdFile want = sample();
  EXPECT_EQ(f.header.ncases, 10);
  EXPECT_EQ(f.header.nvars, 3);
  EXPECT_EQ(f.header.cluster, 2);
  EXPECT_EQ(f.header.missing, -999999.0);
  ASSERT_EQ(f.vars.size(), 3u);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(f.vars[j].name, want.vars[j].name);
    EXPECT_EQ(f.vars[j].continuous, want.vars[j].continuous);
    EXPECT_EQ(f.vars[j].ncat, want.vars[j].ncat);
    EXPECT_EQ(f.vars[j].labels, want.vars[j].labels);
    EXPECT_EQ(f.vars[j].values, want.vars[j].values);
  }
  EXPECT_EQ(f.data, want.data);
  // Written again, the same bytes.
  EXPECT_EQ(written(f), bytes);
}

TEST(Gvd, NotAGvdFile) {
  // This text has 23 characters, as many as the real signature, so only its content can reject it.
  // The second stream is shorter than a signature.
  std::istringstream is(std::string("KORVEL SYSTEM DATA FILE") + std::string(200, ' '));
  EXPECT_FALSE(engines::isGvd(is));
  std::istringstream tiny("GALVIR");
  EXPECT_FALSE(engines::isGvd(tiny));
}

// Damaged counts are refused before anything is allocated or read past the end.
TEST(Gvd, DamagedCountsAreRefused) {
  const std::string good = written(sample());
  ASSERT_EQ(good.size(), engines::gvdFileSize(3, 10));
  // A non-zero cut shortens the file and leaves offset and value unused; otherwise value
  // overwrites the four bytes at offset. One case too many would need 1172 + 24 = 1196 bytes.
  struct Case { const char* what; size_t offset; int32_t value; size_t cut; };
  const Case cases[] = {
      {"cases beyond the end", 64, 11, 0},
      {"huge case count", 64, 0x7fffffff, 0},
      {"negative case count", 64, -1, 0},
      {"variables beyond the end", 68, 100000, 0},
      {"negative variable count", 68, -3, 0},
      {"16 categories", 128 + 2 * 268 + 84, 16, 0},
      {"file cut in the data", 0, 0, 8},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    if (c.cut != 0) bytes.resize(bytes.size() - c.cut);
    else std::memcpy(bytes.data() + c.offset, &c.value, sizeof c.value);
    std::istringstream is(bytes, std::ios::binary);
    engines::ByteReader r(is);
    // The reader is given the size after the damage, so a cut file reports its true length of
    // 1164.
    EXPECT_THROW(engines::readGvd(r, bytes.size()), engines::IoError) << c.what;
  }
}

TEST(Gvd, RowsMustBeWhole) {
  GvdFile f = sample();
  // 29 values cannot be split into rows of three.
  f.data.pop_back();
  std::ostringstream os;
  engines::ByteWriter w(os);
  EXPECT_THROW(engines::writeGvd(w, f), engines::IoError);
}

TEST(Gvd, OverlongNameIsRefused) {
  GvdFile f = sample();
  // Eleven characters, while the name field holds eight bytes.
  f.vars[0].name = "TOOLONGNAME";
  std::ostringstream os;
  engines::ByteWriter w(os);
  EXPECT_THROW(engines::writeGvd(w, f), engines::IoError);
}

}  // namespace

namespace {

// The five reserved doubles at offset 72 come back as they stand in the file.
TEST(Gvd, ReservedCodeSlotsAreRead) {
  std::ostringstream out;
  engines::ByteWriter w(out);
  engines::writeGvd(w, sample());
  std::string bytes = out.str();
  const double set = -9.0;
  // Patches the third slot, at byte 88. The five slots end at byte 111, so the missing-value code
  // at 112 must come back unchanged.
  std::memcpy(bytes.data() + 72 + 2 * 8, &set, sizeof set);
  std::istringstream in(bytes);
  engines::ByteReader r(in);
  const GvdFile f = engines::readGvd(r, bytes.size());
  for (size_t k = 0; k < 5; ++k)
    EXPECT_EQ(f.header.codeSlots[k], k == 2 ? set : engines::kGvdReserved) << k;
  EXPECT_EQ(f.header.missing, -999999.0);
}

}  // namespace
