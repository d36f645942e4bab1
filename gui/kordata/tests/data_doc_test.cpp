/*
 * Checks how a document loads, edits and stores its data set across several on-disk forms: the
 * native GVD file, one group of a system data file, raw text under a Fortran format, and a text
 * matrix with means. Most tests build a small file in the fixture's directory, open it, read rows
 * back with ReadRow and compare a saved file with the expected bytes. For every form but GVD,
 * SetExtern has to run before OnOpenDocument or CopyAsciiToData, because it supplies the variables
 * and the kind of file. Messages land in the fixture's ui.messages, which is cleared before a
 * count is checked.
 */
#include "kordata/data_doc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "doc_fixture.h"
#include "shared/bytestream.h"

namespace {

using kordata::CDataDoc;
using kordata::RANGE_ZNQ;

std::string testdata(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/gui/kordata/tests/testdata/" + name;
}

// A file that cannot be opened reads as an empty string, so a save is asserted before its bytes
// are compared.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Fixture = kordata_test::DocFixture;

// A file written by an independent script (make_full.py) with every field in use opens and
// saves again byte for byte.
TEST_F(Fixture, GvdOpensAndSavesByteForByte) {
  CDataDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(testdata("full.gvd"))));
  const kordata::GALVIRSTRUCT& g = *doc.GetGalvir();
  EXPECT_EQ(g.nVars, 4);
  EXPECT_EQ(g.nCases, 3);
  EXPECT_EQ(g.nStratumVar, 2);
  EXPECT_EQ(g.nDesignWeightVar, 4);
  EXPECT_EQ(g.nReserved[4], 11);
  EXPECT_EQ(g.nCaseWeightVar, 4);
  EXPECT_EQ(g.pVarDesc[0].szLabel, "Age in years");
  EXPECT_EQ(g.pVarDesc[1].nCats, 2);
  EXPECT_EQ(g.pCatLabels[1][1], "fema");
  EXPECT_EQ(g.pCatValues[1][1], 2);
  std::vector<double> row;
  // Rows are numbered from 0, so index 2 is the last of the three cases.
  ASSERT_TRUE(doc.ReadRow(2, row));
  EXPECT_EQ(row, (std::vector<double>{25.0, 1.0, 1800.25, 3.0}));
  long count = 0;
  EXPECT_EQ(doc.IsMissing(-1.0, 0, count), 1);   // the variable's own code
  EXPECT_EQ(doc.IsMissing(-1.0, 2, count), 0);
  EXPECT_EQ(doc.IsMissing(950.0, 2, count), 1);  // the data set's range
  // Each hit adds one to the caller's count: the two missing values raise it from 0 to 2, and the
  // ordinary -1.0 of variable 2 adds nothing.
  EXPECT_EQ(count, 2);
  const std::string out = dir / "again.gvd";
  ASSERT_TRUE(doc.OnSaveDocument(QString::fromStdString(out)));
  // Comparing whole files also covers fields that no line above reads, such as the other reserved
  // integers.
  EXPECT_EQ(slurp(out), slurp(testdata("full.gvd")));
  EXPECT_FALSE(doc.IsModified());
}

// Missing, short and foreign files give the messages and leave the open document as it was.
TEST_F(Fixture, DamagedGvdFilesChangeNothing) {
  CDataDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(testdata("full.gvd"))));
  const std::string good = slurp(testdata("full.gvd"));
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    const char* message;
  };
  std::string manyCats = good;
  const int32_t sixteen = 16;
  // The header takes 128 bytes and each variable 268, with the category count at offset 84 of a
  // variable, so this gives the second variable 16 categories.
  std::memcpy(manyCats.data() + 128 + 268 + 84, &sixteen, 4);
  std::string hugeCount = good;
  const int32_t big = 1000000;
  // Offset 64 holds the number of cases: the file now claims 1000000 but still has the bytes of
  // three.
  std::memcpy(hugeCount.data() + 64, &big, 4);
  const std::vector<Case> cases = {
      {"none.gvd", "", "The file does not exist!"},
      {"foreign.gvd", "KORVEL SYSTEM DATA FILE" + std::string(200, '\0'), "The file is not correct GALVIR system file!"},
      {"short.gvd", good.substr(0, good.size() - 8), "The file is not correct GALVIR system file!"},
      {"cats.gvd", manyCats, "The file is not correct GALVIR system file!"},
      {"count.gvd", hugeCount, "The file is not correct GALVIR system file!"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    ui.messages.clear();
    // The same document goes through every case, so a failed open that altered it would also show
    // in the checks after it.
    EXPECT_FALSE(doc.OnOpenDocument(QString::fromStdString(path))) << c.name;
    ASSERT_EQ(ui.messages.size(), 1u) << c.name;
    EXPECT_EQ(ui.messages[0].toStdString(), c.message) << c.name;
    EXPECT_EQ(doc.GetVarnum(), 4) << c.name;
    EXPECT_EQ(doc.GetRecnum(), 3) << c.name;
    std::vector<double> row;
    EXPECT_TRUE(doc.ReadRow(0, row));
    EXPECT_EQ(row[2], 2500.5) << c.name;
  }
  // a save with no cases writes nothing
  CDataDoc empty;
  EXPECT_FALSE(empty.OnSaveDocument(QString::fromStdString(dir / "empty.gvd")));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.gvd"));
}

// A system data file of two groups, n = 3: group 1 read through SetExtern shows 4 rows, row k
// with k values and zeros, the last row the vector; saving rewrites that group only.
TEST_F(Fixture, SystemDataFileGroup) {
  const std::string path = dir / "two.dsf";
  const int n = 3;
  {
    std::ofstream f(path, std::ios::binary);
    engines::ByteWriter w(f);
    for (int g = 0; g < 2; ++g) {
      w.text("KORVEL SYSTEM DATA FILE", 64);
      w.i32(100 + g);
      w.i32(n);
      for (const char* name : {"x1", "x2", "x3"}) w.text(name, 8);
      // Only the lower triangle is stored, row by row. In group 1, row 2 is 121.25 122.25, which
      // the document shows as 121.25 122.25 0.
      for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= k; ++j) w.f64(g * 100 + k * 10 + j + 0.25);
      for (int j = 1; j <= n; ++j) w.f64(g * 100 + j + 0.5);
      w.i32(7);
      w.text("data.raw", 192);
    }
  }
  CDataDoc doc;
  kordata::EXTERNDATA e;
  e.nFileKind = 1;
  e.nMatrixKind = 1;
  // Groups count from 0, so this picks the second one, whose values start at 100.
  e.nGroup = 1;
  // Four cases for three variables: the three matrix rows and the vector as the last row.
  doc.SetExtern(e, {{"x1", ""}, {"x2", ""}, {"x3", ""}}, 4, 3, false);
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path)));
  ASSERT_EQ(doc.GetRecnum(), 4);
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[2].szName, "x3");
  std::vector<double> row;
  for (int k = 1; k <= n; ++k) {
    ASSERT_TRUE(doc.ReadRow(k - 1, row));
    for (int j = 1; j <= n; ++j) EXPECT_EQ(row[j - 1], j <= k ? 100 + k * 10 + j + 0.25 : 0.0) << k << j;
  }
  ASSERT_TRUE(doc.ReadRow(3, row));
  EXPECT_EQ(row, (std::vector<double>{101.5, 102.5, 103.5}));

  const std::string before = slurp(path);
  row = {1, 2, 3};
  ASSERT_TRUE(doc.WriteRow(3, row));
  ASSERT_TRUE(doc.OnSaveDocument(QString::fromStdString(path)));
  const std::string after = slurp(path);
  ASSERT_EQ(after.size(), before.size());
  // Bytes in one group: 268 fixed (64 + 4 + 4 + 4 + 192), then 8 each for three names, six
  // triangle values and three means, 364 in all.
  const size_t group = 268 + 8 * (6 + 6);
  EXPECT_EQ(after.substr(0, group + 64 + 4), before.substr(0, group + 64 + 4));  // group 0, first int32
  double mean0;
  // The first mean follows 72 bytes of text and integers, 24 of names and 48 of triangle. It is
  // copied out because offset 508 is not a multiple of 8.
  std::memcpy(&mean0, after.data() + group + 72 + 24 + 48, 8);
  EXPECT_EQ(mean0, 1.0);
  // The trailing integer and the 192-byte text of the rewritten group must survive the save.
  EXPECT_EQ(after.substr(after.size() - 196), before.substr(before.size() - 196));

  // a group beyond the file: the message, the document unchanged
  e.nGroup = 2;
  CDataDoc far;
  far.SetExtern(e, {}, 4, 3, false);
  ui.messages.clear();
  EXPECT_FALSE(far.OnOpenDocument(QString::fromStdString(path)));
  EXPECT_EQ(ui.messages.size(), 1u);
}

TEST(FortranFormat, FieldsAndImpliedDecimals) {
  struct Case {
    const char* format;
    std::vector<RANGE_ZNQ> fields;
  };
  // Columns and lines count from 0. A8 and 2X yield no field but move the column, so the first
  // F8.2 covers 10 to 17. A slash starts the next line at column 0. After H6 the next field begins
  // at column 6, not 8.
  const std::vector<Case> cases = {
      {"(A8,2X,3F8.2)", {{10, 17, 2, 0}, {18, 25, 2, 0}, {26, 33, 2, 0}}},
      {"(2F3.1,/,F4)", {{0, 2, 1, 0}, {3, 5, 1, 0}, {0, 3, 0, 1}}},
      {"(I2, H6, F4.1)", {{0, 1, 0, 0}, {6, 9, 1, 0}}},
  };
  for (const Case& c : cases) {
    const auto got = kordata::GetRangeFromFormat(c.format, 20);
    ASSERT_EQ(got.size(), c.fields.size()) << c.format;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, c.fields[k].first) << c.format << k;
      EXPECT_EQ(got[k].last, c.fields[k].last) << c.format << k;
      EXPECT_EQ(got[k].decimals, c.fields[k].decimals) << c.format << k;
      EXPECT_EQ(got[k].line, c.fields[k].line) << c.format << k;
    }
  }
  const auto ten = kordata::GetRangeFromFormat("(5F8.2,/,5F8.2)", 20);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[5].line, 1);
  EXPECT_EQ(ten[5].first, 0);
  EXPECT_EQ(kordata::GetRangeFromFormat("(20F2.0)", 5).size(), 5u);  // no more than the room
  const RANGE_ZNQ f62{0, 5, 2, 0};
  // Without a decimal point the last two digits are decimals, 1234 giving 12.34; a point in the
  // text overrides that.
  EXPECT_DOUBLE_EQ(kordata::FieldValue("  1234", f62), 12.34);
  EXPECT_DOUBLE_EQ(kordata::FieldValue("  12.5", f62), 12.5);
}

TEST_F(Fixture, DescriptionMemoryAndDeletion) {
  CDataDoc doc;
  EXPECT_EQ(doc.Capacity(), 16);
  EXPECT_EQ(doc.GetVarType(), 0);
  struct Step {
    int n, capacity;
  };
  // Room is rounded up to a multiple of 8 and shrinks as well as grows: 17 gives 24, then 1 gives
  // 8.
  for (const Step s : {Step{17, 24}, Step{1, 8}, Step{9, 16}, Step{9, 16}}) {
    doc.MemoryReInit(s.n);
    EXPECT_EQ(doc.Capacity(), s.capacity) << s.n;
  }
  doc.MemoryReInit(5);
  // This reference is used again after UpdateGalvir, so the document must refill the same
  // structure instead of replacing it.
  kordata::GALVIRSTRUCT& g = *doc.GetGalvir();
  for (int k = 0; k < 5; ++k) {
    g.pVarDesc[k].szName = k == 0 ? "EIGHTCHR" : "v" + std::to_string(k + 1);
    g.pVarDesc[k].nCats = 1;
    g.pCatLabels[k][0] = "L" + std::to_string(k + 1);
    g.pCatValues[k][0] = k + 1;
  }
  int cap = 0;
  // The caller owns the copy; cap receives its room, 8 for five variables.
  std::unique_ptr<kordata::GALVIRSTRUCT> copy(doc.GetGalvirCopy(cap, 0));
  EXPECT_EQ(cap, 8);
  // Emptying the description first proves that the names checked below come from the copy.
  doc.MemoryReInit(0);
  doc.UpdateGalvir(copy.get());
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[0].szName, "EIGHTCHR");
  // Variables 2 and 4 go, while the 5 behind the x and the NX=2 line delete nothing. Categories
  // must move with their variables, leaving those of 1, 3 and 5.
  EXPECT_EQ(doc.CheckDeletion({"SD 2 4 x 5", "MO NX=2"}), 2);
  EXPECT_EQ(doc.GetVarnum(), 3);
  const std::vector<int> kept = {1, 3, 5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(g.pCatLabels[k][0], "L" + std::to_string(kept[k]));
    EXPECT_EQ(g.pCatValues[k][0], kept[k]);
  }
  // a low bound alone marks nothing; a count of -1 is left
  long count = -1;
  g.pVarDesc[0].dMissLow = 0.0;
  EXPECT_EQ(doc.IsMissing(5.0, 0, count), 0);
  EXPECT_EQ(doc.IsMissing(-999999.0, 0, count), 1);
  EXPECT_EQ(count, -1);
}

// Plain-text copies: ten variables take two lines a case; a short case is refused.
TEST_F(Fixture, AsciiCopies) {
  CDataDoc doc;
  std::vector<kordata::LABSTRUCT> vars(10);
  doc.SetExtern(kordata::EXTERNDATA{}, vars, 0, 10, false);
  const std::string text = dir / "cases.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read. The third case has 3 of 10 values and is dropped.
  std::ofstream(text) << "1 2 3 4 5 6 7 8\n9 10\n11 12 13 14 15 16 17 18\n19 20\n21 22 23\n";
  ASSERT_EQ(doc.CopyAsciiToData(text), 1);
  EXPECT_EQ(doc.GetRecnum(), 2);
  std::vector<double> row;
  ASSERT_TRUE(doc.ReadRow(1, row));
  EXPECT_EQ(row[9], 20.0);
  std::ofstream(text) << "1 2 3 4 5 6 7 8\n9 10\n11 12 13 14 15\n19 20\n";
  ASSERT_EQ(doc.CopyAsciiToData(text), 1);
  // The second copy replaces the two cases read earlier, and still returns 1 although a short case
  // was left out.
  EXPECT_EQ(doc.GetRecnum(), 1);
  const std::string back = dir / "back.txt";
  ASSERT_EQ(doc.CopyDataToAscii(back), 1);
  // Each value is right-aligned in 15 columns and followed by a space.
  EXPECT_EQ(slurp(back).substr(0, 32), "              1               2 ");
}

// Raw data under a format, and a matrix file with the means first.
TEST_F(Fixture, AsciiDataFiles) {
  const std::string raw = dir / "raw.dat";
  // The format is the file's first line. Under F4.1 " 100" reads as 10.0 and "  20" as 2.0, while
  // " 3.5" keeps its own point.
  std::ofstream(raw) << "(2F4.1)\n  12 3.5\n 100  20\n";
  CDataDoc doc;
  kordata::EXTERNDATA e;
  e.nFileKind = 2;
  doc.SetExtern(e, {{"a", ""}, {"b", ""}}, 2, 2, false);
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(raw)));
  std::vector<double> row;
  ASSERT_TRUE(doc.ReadRow(1, row));
  EXPECT_EQ(row, (std::vector<double>{10.0, 2.0}));

  const std::string mat = dir / "mat.cm";
  std::ofstream(mat) << "5 6\n1\n0.5 2\n";
  e.nMatrixKind = 1;
  e.nMeansPlace = 1;
  // The means come first in the file and the triangle second, yet the document still shows the
  // means as its last row.
  e.nMatrixPlace = 2;
  CDataDoc m;
  m.SetExtern(e, {{"a", ""}, {"b", ""}}, 3, 2, false);
  ASSERT_TRUE(m.OnOpenDocument(QString::fromStdString(mat)));
  ASSERT_EQ(m.GetRecnum(), 3);
  ASSERT_TRUE(m.ReadRow(1, row));
  EXPECT_EQ(row, (std::vector<double>{0.5, 2.0}));
  ASSERT_TRUE(m.ReadRow(2, row));
  EXPECT_EQ(row, (std::vector<double>{5.0, 6.0}));
  const std::string again = dir / "again.cm";
  ASSERT_TRUE(m.OnSaveDocument(QString::fromStdString(again)));
  // Saving restores the file's order, means first, and writes only the lower triangle: the zero
  // shown in the first matrix row is left out.
  EXPECT_EQ(slurp(again), "5.000000 6.000000 \n1.000000 \n0.500000 2.000000 \n");
}

}  // namespace
