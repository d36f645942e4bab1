#include "korapp/ascii_to_gvd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T at(const std::string& bytes, size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST(AsciiToGvd, FirstLineProposals) {
  engines::testing::TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    bool names;
    int nVars;
  };
  const std::vector<Case> cases = {
      {"a.csv", "age,income\n1,2\n", true, 2},
      {"b.csv", "3.5,4\n", false, 2},
      {"c.txt", "'first name' x\t y\n", true, 3},
      {"d.dat", "a b c\n", true, -1},
      {"e.DAT", "1 2 3\n", false, -1},
      {"f.csv", "\n1,2\n", false, 0},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << c.text;
    const korapp::AsciiProposal p = korapp::ProposeAsciiLayout(dir / c.name);
    EXPECT_EQ(p.namesAtTop, c.names) << c.name;
    EXPECT_EQ(p.nVars, c.nVars) << c.name;
  }
}

// Names and values land at their offsets: N at 64, names in the descriptors, the case block
// at 128 + 268 V; empty fields and words that are no number become the missing code.
TEST(AsciiToGvd, ConvertedFile) {
  engines::testing::TempDir dir;
  struct Case {
    const char* text;
    int nVars;
    bool names;
    int cases;
    std::vector<std::string> varNames;
    std::vector<double> values;
    int nonNumeric;
  };
  const double m = -999999.0;
  const std::vector<Case> cases = {
      {"a,b,c,d\n1,,3,\n", 4, true, 1, {"a", "b", "c", "d"}, {1, m, 3, m}, 0},
      {"1 2 3 4\n5 6 7\n", 3, false, 2, {"VAR1", "VAR2", "VAR3"}, {1, 2, 3, 4, 5, 6}, 0},
      {",2,3\n4\tx\t6\n", 3, false, 2, {"VAR1", "VAR2", "VAR3"}, {m, 2, 3, 4, m, 6}, 1},
      // quotes are no part of a name; a name is made valid (letters, digits, "_", 8 characters)
      {"\"long name here\"\nb extra\n1 2\n", 2, true, 1, {"long_nam", "b"}, {1, 2}, 0},
      // as R's write.csv writes a data frame: row names in an unnamed first column, NA
      {"\"\",\"sr\",\"pop.15\",\"dpi\"\n\"Australia\",11.43,29.35,NA\n\"Austria\",12.07,23.32,2.87\n", 4, true, 2,
       {"VAR1", "sr", "pop_15", "dpi"}, {m, 11.43, 29.35, m, m, 12.07, 23.32, 2.87}, 2},
      // quoted fields hold commas and doubled quotes; names clash once cut to 8 characters
      {"\"income, net\",\"income, gross\"\n\"1,5\",\"2\"\"\"\n", 2, true, 1, {"income__", "income_2"}, {m, m}, 2},
      {"x y z\n1.5e3 -2\n", 3, true, 0, {"x", "y", "z"}, {}, 0},
  };
  for (const Case& c : cases) {
    const std::string data = dir / "in.csv", gvd = dir / "out.gvd";
    std::ofstream(data) << c.text;
    const korapp::AsciiResult r = korapp::ConvertAsciiToGvd(data, gvd, c.nVars, c.names);
    ASSERT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.cases, c.cases) << c.text;
    EXPECT_EQ(r.nonNumeric, c.nonNumeric) << c.text;
    const std::string b = slurp(gvd);
    const size_t nv = c.varNames.size();
    ASSERT_EQ(b.size(), 128 + 268 * nv + 8 * c.values.size()) << c.text;
    EXPECT_EQ(b.substr(0, 24), std::string("GALVIR DATA SYSTEM FILE") + '\0');
    EXPECT_EQ(at<int32_t>(b, 64), c.cases);
    EXPECT_EQ(at<int32_t>(b, 68), static_cast<int32_t>(nv));
    EXPECT_EQ(at<double>(b, 112), m);
    EXPECT_EQ(at<int32_t>(b, 120), 1);  // cases may hold the code
    for (size_t j = 0; j < nv; ++j) {
      const size_t d = 128 + 268 * j;
      EXPECT_EQ(std::string(b.data() + d, 8).substr(0, std::string(b.data() + d, 8).find('\0')), c.varNames[j]);
      EXPECT_EQ(at<int32_t>(b, d + 40), 1);  // continuous
      EXPECT_EQ(at<int32_t>(b, d + 84), 0);
    }
    for (size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(at<double>(b, 128 + 268 * nv + 8 * k), c.values[k]) << c.text << k;
  }
}

// A delimited file whose lines do not each hold one case is refused by its line, never read shifted.
TEST(AsciiToGvd, RaggedRowsAndOpenQuotesAreRefusedByLine) {
  engines::testing::TempDir dir;
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"a,b,c\n1,2,3\n4,5\n", "line 3: it holds 2 values where a case has 3"},
      {"a,b,c\n1,2,3\n4,5,6,7\n", "line 3: it holds 4 values where a case has 3"},
      {"a,b,c\n1,\"2,3\n", "line 2: a quoted value is not closed"},
      {"\"a,b,c\n1,2,3\n", "line 1: a quoted name is not closed"},
  };
  for (const Case& c : cases) {
    const std::string data = dir / "in.csv", gvd = dir / "out.gvd";
    std::ofstream(data) << c.text;
    std::ofstream(gvd) << "earlier";
    const korapp::AsciiResult r = korapp::ConvertAsciiToGvd(data, gvd, 3, true);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.message, data + ", " + c.reason + ". Nothing was imported.") << c.text;
    EXPECT_EQ(slurp(gvd), "earlier") << c.text;
  }
  // the names the import made valid are listed
  const std::string data = dir / "r.csv";
  std::ofstream(data) << "\"x.1\",\"2y\"\n1,2\n";
  const korapp::AsciiResult r = korapp::ConvertAsciiToGvd(data, dir / "r.gvd", 2, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.renamed, (std::vector<std::string>{"x.1 as x_1", "2y as V2y"}));
}

// One small data set in the forms a spreadsheet or a user writes it: each form gives the plain
// file's names and numbers (R's read.csv, read.csv2 and read.delim read them so), or is refused
// naming the file, the line, the field and the cause.
TEST(AsciiToGvd, FormsOfOneDataSet) {
  engines::testing::TempDir dir;
  const std::vector<std::string> names = {"sexn", "weight", "bmi"};
  const std::vector<double> values = {0, 58, 22.38, 1, 77, 23.25, 0, 53, 20.45};
  const std::string bom = "\xEF\xBB\xBF";
  struct Form {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: read as the plain file
  };
  const std::vector<Form> forms = {
      {"plain", "sexn,weight,bmi\n0,58,22.38\n1,77,23.25\n0,53,20.45\n", nullptr},
      {"crlf, no last line end", "sexn,weight,bmi\r\n0,58,22.38\r\n1,77,23.25\r\n0,53,20.45", nullptr},
      {"cr", "sexn,weight,bmi\r0,58,22.38\r1,77,23.25\r0,53,20.45\r", nullptr},
      {"byte-order mark, quoted names",
       bom + "\"sexn\",\"weight\",\"bmi\"\r\n0,58,22.38\r\n1,77,23.25\r\n0,53,20.45\r\n", nullptr},
      {"quoted numbers", "\"sexn\",\"weight\",\"bmi\"\n\"0\",\"58\",\"22.38\"\n1,77,\"23.25\"\n0,53,20.45\n", nullptr},
      {"semicolons, decimal commas", "sexn;weight;bmi\r\n0;58;22,38\r\n1;77;23,25\r\n0;53;20,45\r\n", nullptr},
      {"byte-order mark, semicolons, quoted names",
       bom + "\"sexn\";\"weight\";\"bmi\"\n0;58;22,38\n1;77;\"23,25\"\n0;53;20,45\n", nullptr},
      {"tabs", "sexn\tweight\tbmi\n0\t58\t22.38\n1\t77\t23.25\n0\t53\t20.45\n", nullptr},
      {"tabs, decimal commas", "sexn\tweight\tbmi\n0\t58\t22,38\n1\t77\t23,25\n0\t53\t20,45\n",
       "line 2: field 3: the value \"22,38\" has a decimal comma; in a file separated by tabs the decimal mark is a "
       "point"},
      {"semicolons, decimal points", "sexn;weight;bmi\n0;58;22,38\n1;77;23.25\n0;53;20,45\n",
       "line 3: field 3: the value \"23.25\" has a decimal point; in a file separated by semicolons the decimal mark "
       "is a comma"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string data = dir / "in.csv", gvd = dir / "out.gvd";
    std::ofstream(data, std::ios::binary) << f.text;
    std::ofstream(gvd) << "earlier";
    const korapp::AsciiProposal p = korapp::ProposeAsciiLayout(data);
    EXPECT_TRUE(p.namesAtTop);
    EXPECT_EQ(p.nVars, 3);
    const korapp::AsciiResult r = korapp::ConvertAsciiToGvd(data, gvd, 3, true);
    if (f.refusal != nullptr) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, data + ", " + f.refusal + ". Nothing was imported.");
      EXPECT_EQ(slurp(gvd), "earlier");
      continue;
    }
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.cases, 3);
    EXPECT_EQ(r.nonNumeric, 0);
    EXPECT_TRUE(r.renamed.empty());
    const std::string b = slurp(gvd);
    ASSERT_EQ(b.size(), 128 + 268 * 3 + 8 * values.size());
    for (size_t j = 0; j < names.size(); ++j) {
      const std::string field(b.data() + 128 + 268 * j, 8);
      EXPECT_EQ(field.substr(0, field.find('\0')), names[j]);
    }
    for (size_t k = 0; k < values.size(); ++k) EXPECT_EQ(at<double>(b, 128 + 268 * 3 + 8 * k), values[k]) << k;
  }
}

// A conversion that cannot read its input leaves the earlier file under the target name.
TEST(AsciiToGvd, FailureKeepsTheTarget) {
  engines::testing::TempDir dir;
  const std::string gvd = dir / "kept.gvd";
  std::ofstream(gvd) << "earlier";
  const korapp::AsciiResult r = korapp::ConvertAsciiToGvd(dir / "missing.csv", gvd, 2, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Error in attempting to read file");
  EXPECT_EQ(slurp(gvd), "earlier");
  const korapp::AsciiResult w = korapp::ConvertAsciiToGvd(gvd, dir / "no/such.gvd", 2, false);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.message, "Error in attempting to write GVD file:\n" + (dir / "no/such.gvd"));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

}  // namespace
