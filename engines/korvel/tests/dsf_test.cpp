// The system data file: wrtdsf's byte layout and name, and the block reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/dsf.h"
#include "shared/bytestream.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::i32At;
using drivertest::f64At;
using drivertest::readFile;
using drivertest::TempDir;

// Checks wrtdsf, dsfBlockBytes, dsfNameOf and readDsfBlock on files in a temporary folder. The
// fixture gives the tests one State: SetUp sends the report to unit 3 and gives the command file
// and the data file the same stem, writeExample writes one block through the write unit, and
// written closes that unit before reading the bytes back. Blocks may still sit in the open unit,
// so a test has to close it, by written or directly, before it looks at the file.
class Dsf : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.curdir.text = dir.path().string() + "/";
    st.msemfiles.input = dir.file("model.ks8");
    st.wfile.name2 = dir.file("model.DSF");
  }
  std::string report() {
    // The report unit stays open during the test, so its buffered text must reach the disk before
    // the file is read.
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }
  // writes a group of the raw-data example (covariances of five cases of three variables)
  int writeExample(int group, double cases = 4.0) {
    const std::vector<std::string> labels = {"   VAR 1", "   VAR 2", "   VAR 3"};
    // Lower triangle row by row: the variances are 2.5, 3.3 and 2.5, at indices 0, 2 and 5.
    const std::vector<double> s = {2.5, 2.5, 3.3, 1.5, 0.5, 2.5};
    const std::vector<double> means = {3.0, 4.4, 3.0}, sds = {1, 1, 1};
    // The 2 is the matrix code. It reaches the file only when st.wfile.name1 names a file;
    // otherwise 0 is stored.
    return wrtdsf(st, labels, s, means, sds, cases, 3, 0, 2, group);
  }
  std::string written(const std::string& name = "model.DSF") {
    st.units.close(kDsfWriteUnit);
    return readFile(dir.file(name));
  }
  // Members are destroyed in reverse order, so st goes first, while the console streams it was
  // given and the folder holding its files still exist.
  TempDir dir;
  std::istringstream in;
  std::ostringstream console;
  State st;
};

// The byte layout of one block, checked field by field against the layout written out
// independently in testdata/k3_raw/make_expected.py.
TEST_F(Dsf, OneGroupIsTheDocumentedByteLayout) {
  ASSERT_EQ(writeExample(1), 0);
  const std::string b = written();
  const std::string expected =
      readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/k3_raw/expected.dsf");
  // 64 header + 4 cases + 4 variables + 3*8 labels + 6*8 moments + 3*8 means + 4 code + 192 file
  // name = 364.
  ASSERT_EQ(b.size(), 364u);
  EXPECT_EQ(dsfBlockBytes(3), 364);
  EXPECT_EQ(b, expected);
  EXPECT_EQ(b.substr(0, 64), "KORVEL SYSTEM DATA FILE" + std::string(41, ' '));
  EXPECT_EQ(i32At(b, 64), 5);  // the case-count cell 4 plus one
  EXPECT_EQ(i32At(b, 68), 3);
  EXPECT_EQ(b.substr(72, 24), "   VAR 1   VAR 2   VAR 3");
  EXPECT_EQ(i32At(b, 72 + 24 + 48 + 24), 0);  // no asymptotic matrix file: code 0
  EXPECT_EQ(b.substr(172), std::string(192, ' '));
}

TEST_F(Dsf, BlocksOfLaterGroupsFollowDirectly) {
  ASSERT_EQ(writeExample(1), 0);
  ASSERT_EQ(writeExample(2, 9.0), 0);
  const std::string b = written();
  ASSERT_EQ(b.size(), 2u * 364u);
  EXPECT_EQ(b.substr(364, 23), "KORVEL SYSTEM DATA FILE");
  // The second block's own case count: 9 + 1.
  EXPECT_EQ(i32At(b, 364 + 64), 10);
  // group 1 of the next problem starts a new file
  ASSERT_EQ(writeExample(1), 0);
  EXPECT_EQ(written().size(), 364u);
}

TEST_F(Dsf, RepetitionsAppendTheirBlocks) {
  // Three repetitions, of which w(2) is the current one. Group 1 starts a new file only in the
  // first, so the second call below appends.
  st.rep.w(1) = 3;
  st.rep.w(2) = 1;
  ASSERT_EQ(writeExample(1), 0);
  st.rep.w(2) = 2;
  ASSERT_EQ(writeExample(1), 0);
  EXPECT_EQ(written().size(), 2u * 364u);
}

TEST_F(Dsf, EmptyGroupAndTruncatedSampleSize) {
  // 250.7 is cut to 250 and stored as 251; rounding would give 252. With no variables only the
  // fixed parts remain: 72 + 4 + 192 = 268 bytes.
  ASSERT_EQ(wrtdsf(st, {}, {}, {}, {}, 250.7, 0, 0, 2, 1), 0);
  const std::string b = written();
  ASSERT_EQ(b.size(), 268u);
  EXPECT_EQ(dsfBlockBytes(0), 268);
  EXPECT_EQ(i32At(b, 64), 251);
  EXPECT_EQ(i32At(b, 68), 0);
  std::istringstream is(b);
  engines::ByteReader r(is);
  const DsfBlock blk = readDsfBlock(r, b.size());
  EXPECT_EQ(blk.storedCases - 1, 250);
}

TEST_F(Dsf, RescaledCorrelationsAndTheAsymptoticFileName) {
  // The leading blanks are dropped in the file: 11 characters, then 181 blanks to fill the
  // 192-byte field.
  st.wfile.name1 = "  weights.acm";
  const std::vector<std::string> labels = {"       A", "       B"};
  const std::vector<double> r = {1.0, 0.5, 1.0};
  const std::vector<double> means = {0.0, 1.0}, sds = {2.0, 3.0};
  // The 1 after the variable count asks for rescaling: each correlation is multiplied by the
  // standard deviations of its row and column.
  ASSERT_EQ(wrtdsf(st, labels, r, means, sds, 99.0, 2, 1, 3, 1), 0);
  const std::string b = written();
  ASSERT_EQ(static_cast<int64_t>(b.size()), dsfBlockBytes(2));
  // Start of the moments: 72 fixed bytes and two labels of 8.
  const size_t m = 72 + 16;
  EXPECT_DOUBLE_EQ(f64At(b, m), 4.0);        // 1 * 2 * 2
  EXPECT_DOUBLE_EQ(f64At(b, m + 8), 3.0);    // 0.5 * 3 * 2
  EXPECT_DOUBLE_EQ(f64At(b, m + 16), 9.0);   // 1 * 3 * 3
  EXPECT_EQ(i32At(b, m + 24 + 16), 3);       // the matrix code, a file being named
  EXPECT_EQ(b.substr(m + 24 + 16 + 4), "weights.acm" + std::string(181, ' '));
}

TEST_F(Dsf, NameFollowsTheCommandFile) {
  struct Case {
    std::string command, dsfName, written;
  } cases[] = {
      {"model.ks8", "model.DSF", "model.DSF"},      // the names agree
      {"model.ks8", "other.DSF", "model.DSF"},      // another base name: rebuilt
      {"model.ks8", "MODEL.dsf", "MODEL.dsf"},      // base names compared in upper case
      {"model.ks8", "model.sav", "model.DSF"},      // never over a data file of the stem
      {"model", "x.DSF", "model.DSF"},              // a command file without a dot
      {"run.v1/model", "x.DSF", "run.v1/model.DSF"},  // the dot of a folder is no extension
  };
  for (const Case& c : cases) {
    fs::create_directories(dir.path() / "run.v1");
    st.msemfiles.input = dir.file(c.command);
    st.wfile.name2 = dir.file(c.dsfName);
    ASSERT_EQ(writeExample(1), 0) << c.command;
    // Each case must open its own file; a unit left open would still be connected to the previous
    // case's name.
    st.units.close(kDsfWriteUnit);
    EXPECT_EQ(st.wfile.name2, dir.file(c.written)) << c.command;
    EXPECT_EQ(fs::file_size(dir.file(c.written)), 364u) << c.command;
    // Several cases write model.DSF, so a leftover could satisfy a later case that wrote nothing.
    fs::remove(dir.file(c.written));
  }
  EXPECT_EQ(dsfNameOf("C:\\runs\\model.ks8"), "C:\\runs\\model.DSF");
  EXPECT_EQ(dsfNameOf("/a.b/model"), "/a.b/model.DSF");
}

TEST_F(Dsf, DataFromTheSameSystemFileAreNotWrittenBack) {
  // Marks the data as read from a system data file.
  st.opts.w(3) = 2;
  fs::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/k3_raw/expected.dsf",
                dir.file("model.DSF"));
  const std::string before = readFile(dir.file("model.DSF"));
  // 20 cases would be stored as 21 where the copied file holds 5, so any rewrite would show in the
  // comparison below.
  ASSERT_EQ(writeExample(1, 20.0), 0);
  EXPECT_FALSE(st.units.connected(kDsfWriteUnit));
  EXPECT_EQ(readFile(dir.file("model.DSF")), before);
}

TEST_F(Dsf, AFailedOpenIsReportedAsFatal) {
  st.msemfiles.input = dir.file("missing/folder/model.ks8");
  st.wfile.name2 = dir.file("missing/folder/model.DSF");
  EXPECT_EQ(writeExample(1), 1);
  EXPECT_NE(report().find("F_A_T_A_L  E_R_R_O_R: The system data file could not be written:"),
            std::string::npos);
  // The folders on the path are not created either.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A command file that is itself named like the system data file is never emptied.
TEST_F(Dsf, TheCommandFileIsNeverOverwritten) {
  drivertest::writeFile(dir.file("model.DSF"), "DA NI=3\n");
  // SetUp already gave the data file this name, and rebuilding it from the command file's stem
  // gives the same path.
  st.msemfiles.input = dir.file("model.DSF");
  EXPECT_EQ(writeExample(1), 1);
  EXPECT_EQ(readFile(dir.file("model.DSF")), "DA NI=3\n");
  EXPECT_NE(report().find("(it is the command file)"), std::string::npos);
}

TEST_F(Dsf, ReaderAcceptsBothHeadersAndChecksCounts) {
  const std::string good =
      readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/k3_raw/expected.dsf");
  // A new stream for each call, so every variant is read from byte 0 and its count is checked
  // against its own size.
  const auto read = [](const std::string& bytes) {
    std::istringstream is(bytes);
    engines::ByteReader r(is);
    return readDsfBlock(r, bytes.size());
  };
  const DsfBlock b = read(good);
  EXPECT_EQ(b.n, 3);
  EXPECT_EQ(b.storedCases, 5);
  EXPECT_EQ(b.labels[1], "   VAR 2");
  EXPECT_DOUBLE_EQ(b.moments[2], 3.3);
  EXPECT_DOUBLE_EQ(b.means[1], 4.4);
  EXPECT_EQ(b.code, 0);

  std::string other = good;
  // Both headers have 23 characters, so the fields behind them keep their offsets.
  other.replace(0, 23, "KORVEL DATA SYSTEM FILE");
  EXPECT_EQ(read(other).n, 3);

  std::string foreign = good;
  foreign.replace(0, 4, "GALV");
  EXPECT_THROW(read(foreign), engines::IoError);
  // One byte short of the block.
  EXPECT_THROW(read(good.substr(0, 363)), engines::IoError);
  std::string huge = good;
  // For this count the triangle of moments alone would need 2^64 - 2^33 bytes, more than a signed
  // 64-bit size can hold.
  const int32_t big = 0x7fffffff;
  std::memcpy(huge.data() + 68, &big, 4);
  EXPECT_THROW(read(huge), engines::IoError);
  std::string negative = good;
  // A size check alone would miss this: with n = -1 the triangle n(n+1)/2 is 0 and the layout adds
  // up to 268 - 16 = 252 bytes, fewer than the 364 present.
  const int32_t minus = -1;
  std::memcpy(negative.data() + 68, &minus, 4);
  EXPECT_THROW(read(negative), engines::IoError);
}

}  // namespace
}  // namespace korvel
