#include "kordata/foreign_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

#include "korutils/gvd_file.h"
#include "temp_dir.h"

namespace {

std::string testdata(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/gui/kordata/tests/testdata/" + name;
}

// haven::write_sav(mtcars) with am labelled and a string column (make_mtcars.R): the GVD
// holds the eleven numeric columns with R's values; am has its two labels cut to 7, in the
// label table's order (both in bucket 0, the later one first).
TEST(ForeignImport, SpssFileAgainstR) {
  engines::testing::TempDir dir;
  const std::string gvd = dir / "mtcars.gvd";
  const kordata::ImportResult r = kordata::ImportForeignFile(testdata("mtcars.sav"), gvd);
  ASSERT_EQ(r.status, kordata::ImportStatus::Ok);
  engines::GvdFile f;
  ASSERT_EQ(korutils::ReadGvdFile(gvd, f), korutils::GvdRead::Ok);
  std::ifstream csv(testdata("mtcars_expected.csv"));
  std::string line;
  std::getline(csv, line);
  std::vector<std::string> names;
  std::istringstream head(line);
  for (std::string w; std::getline(head, w, ',');) names.push_back(w);
  ASSERT_EQ(f.vars.size(), names.size());
  for (size_t j = 0; j < names.size(); ++j) {
    EXPECT_EQ(f.vars[j].name, names[j]);
    EXPECT_EQ(f.vars[j].continuous, names[j] == "am" ? 0 : 1) << names[j];
  }
  const engines::GvdVariable& am = f.vars[8];
  ASSERT_EQ(am.ncat, 2);
  EXPECT_EQ(am.labels[0], "manual");
  EXPECT_EQ(am.values[0], 1);
  EXPECT_EQ(am.labels[1], "automat");
  EXPECT_EQ(am.values[1], 0);
  size_t row = 0;
  while (std::getline(csv, line)) {
    std::istringstream fields(line);
    size_t j = 0;
    for (std::string w; std::getline(fields, w, ','); ++j)
      EXPECT_EQ(f.data[row * names.size() + j], std::strtod(w.c_str(), nullptr)) << row << " " << j;
    ++row;
  }
  EXPECT_EQ(row, 32u);
  EXPECT_EQ(f.header.ncases, 32);
}

// The same data with the missing values each package declares (engines/shared/tests/testdata/
// missing_forms, make_missing_forms.R): SPSS user-missing values, a missing range, a range and
// a value, system-missing; Stata's ".", ".a", ".b" and ".z". Every form gives plain.dat's
// numbers, each missing value the sheet's missing code.
TEST(ForeignImport, DeclaredMissingValuesAreMissing) {
  const std::string forms = std::string(SUITE_SOURCE_DIR) + "/engines/shared/tests/testdata/missing_forms/";
  std::vector<double> plain;
  std::ifstream in(forms + "plain.dat");
  for (double x = 0; in >> x;) plain.push_back(x == -999 ? -999999.0 : x);
  ASSERT_EQ(plain.size(), 16u * 5u);
  engines::testing::TempDir dir;
  for (const char* file : {"forms.sav", "forms_plain.sav", "forms.dta", "forms14.dta"}) {
    SCOPED_TRACE(file);
    const std::string gvd = dir / "out.gvd";
    const kordata::ImportResult r = kordata::ImportForeignFile(forms + file, gvd);
    ASSERT_EQ(r.status, kordata::ImportStatus::Ok);
    engines::GvdFile f;
    ASSERT_EQ(korutils::ReadGvdFile(gvd, f), korutils::GvdRead::Ok);
    EXPECT_EQ(f.header.ncases, 16);
    EXPECT_EQ(f.header.missing, -999999.0);
    ASSERT_EQ(f.vars.size(), 5u);
    EXPECT_EQ(f.vars[3].name, "x3");
    EXPECT_EQ(f.data, plain);
  }
}

TEST(ForeignImport, LabelOrderAndFailures) {
  kordata::ValueLabelTable t;
  // buckets: 1 -> 0, 20 -> 1, 17 -> 1 (added later, first), 5 -> 0; 1 relabelled in place
  for (auto [v, l] : std::vector<std::pair<int, const char*>>{{1, "one"}, {20, "twenty"}, {17, "seventeen"}, {5, "five"}, {1, "uno"}})
    t.Add(v, l);
  const auto ordered = t.Ordered();
  const std::vector<std::pair<int32_t, std::string>> expected = {{5, "five"}, {1, "uno"}, {17, "seventeen"}, {20, "twenty"}};
  EXPECT_EQ(ordered, expected);
  kordata::ValueLabelTable negative;
  negative.Add(-1, "neg");  // 0xFFFFFFFF / 16 % 17 = 268435455 % 17 = 1
  negative.Add(16, "sixteen");
  EXPECT_EQ(negative.Ordered().front().first, 16);

  engines::testing::TempDir dir;
  const std::string gvd = dir / "out.gvd";
  std::ofstream(gvd) << "earlier";
  std::ofstream(dir / "bad.sav") << "not a system file at all";
  std::ofstream(dir / "book.xls") << "x";
  struct Case {
    std::string source;
    kordata::ImportStatus status;
    const char* caption;
  };
  const std::vector<Case> cases = {
      {dir / "none.sav", kordata::ImportStatus::DoesNotExist, "File Not Found"},
      {dir / "bad.sav", kordata::ImportStatus::CannotRead, "File Read Error"},
      {dir / "book.xls", kordata::ImportStatus::OtherOpenError, "File Open Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kordata::ImportForeignFile(c.source, gvd).status, c.status) << c.source;
    EXPECT_EQ(kordata::ImportMessage(c.status, c.source).second, c.caption);
    std::ifstream in(gvd);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "earlier") << c.source;
  }
  EXPECT_EQ(kordata::ImportMessage(kordata::ImportStatus::OtherOpenError, "a.xls").first,
            "Error when opening file:\n    \"a.xls\"\n");
}

}  // namespace

namespace {

// CSV and tab-delimited exports of the byte-for-byte fixture; a .sav export read back by the
// import gives the same values and labels.
TEST(ForeignExport, CsvTabAndSav) {
  engines::testing::TempDir dir;
  const std::string src = testdata("full.gvd");
  ASSERT_EQ(kordata::ExportFromGVD(src, dir / "x.csv", kordata::kExportCsv), 0);
  std::ifstream csv(dir / "x.csv", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "age,sex,income,wt\n31,1,2500.5,2\n47,2,,1\n25,1,1800.25,3\n");
  ASSERT_EQ(kordata::ExportFromGVD(src, dir / "x.txt", kordata::kExportTab), 0);
  std::ifstream tab(dir / "x.txt", std::ios::binary);
  std::string first;
  std::getline(tab, first);
  EXPECT_EQ(first, "age\tsex\tincome\twt");
  ASSERT_EQ(kordata::ExportFromGVD(src, dir / "x.sav", kordata::kExportSav), 0);
  ASSERT_EQ(kordata::ImportForeignFile(dir / "x.sav", dir / "back.gvd").status, kordata::ImportStatus::Ok);
  engines::GvdFile a, b;
  ASSERT_EQ(korutils::ReadGvdFile(src, a), korutils::GvdRead::Ok);
  ASSERT_EQ(korutils::ReadGvdFile(dir / "back.gvd", b), korutils::GvdRead::Ok);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(b.vars[1].ncat, 2);
  EXPECT_EQ(kordata::ExportFromGVD(dir / "none.gvd", dir / "y.csv", kordata::kExportCsv), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "y.csv"));
}

// A file cut short, wherever it is cut (in its dictionary, in its rows, in its last value), is
// refused as ending early, with its size and the cases its header announces; no sheet is written.
TEST(ForeignImport, AFileCutShortIsRefusedAsEndingEarly) {
  engines::testing::TempDir dir;
  for (const std::string name : {"schools.sav", "schools.dta"}) {
    std::ifstream in(testdata("import/" + name), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const std::string ext = name.substr(name.size() - 4);
    for (std::size_t size : {std::size_t{100}, bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
      SCOPED_TRACE(name + " cut at " + std::to_string(size));
      const std::string cut = dir / ("cut" + ext);
      std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
      const std::string gvd = dir / "cut.gvd";
      const kordata::ImportResult r = kordata::ImportForeignFile(cut, gvd);
      EXPECT_EQ(r.status, kordata::ImportStatus::EndsEarly);
      const std::string message = kordata::ImportMessage(r.status, cut, r.detail).first;
      EXPECT_EQ(message.rfind(cut + " ends early: it holds " + std::to_string(size) + " bytes", 0), 0u) << message;
      EXPECT_NE(message.find("nothing was imported"), std::string::npos) << message;
      if (r.detail.find("announces") != std::string::npos)
        EXPECT_NE(r.detail.find("announces 6 cases"), std::string::npos) << r.detail;
      EXPECT_FALSE(std::filesystem::exists(gvd));
    }
  }
  // the copies haven's files cut at half their bytes (make_import.R)
  for (const std::string name : {"cut.sav", "cut.dta"})
    EXPECT_EQ(kordata::ImportForeignFile(testdata("import/" + name), dir / "c.gvd").status,
              kordata::ImportStatus::EndsEarly)
        << name;
}

// A UTF-8 name becomes one ASCII letter a character ("Schüle" as "Schule"), the text variable is
// named as left out, and the date is kept as the number the file holds, its count said and put
// in the variable's label (make_import.R: born.txt holds R's numbers of the dates).
TEST(ForeignImport, NamesTextVariablesAndDatesAreAccountedFor) {
  engines::testing::TempDir dir;
  std::ifstream born(testdata("import/born.txt"));
  std::string stataLine, spssLine;
  std::getline(born, stataLine);
  std::getline(born, spssLine);
  const struct {
    const char* file;
    const std::string* born;
    const char* count;
  } cases[] = {{"schools.dta", &stataLine, "days since 1 January 1960"},
               {"schools.sav", &spssLine, "seconds since 14 October 1582"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string gvd = dir / "s.gvd";
    const kordata::ImportResult r = kordata::ImportForeignFile(testdata(std::string("import/") + c.file), gvd);
    ASSERT_EQ(r.status, kordata::ImportStatus::Ok);
    EXPECT_EQ(r.renamed, std::vector<std::string>{"Sch\xC3\xBCle as Schule"});
    EXPECT_EQ(r.leftOut, std::vector<std::string>{"name"});
    EXPECT_EQ(r.dates, std::vector<std::string>{std::string("born: ") + c.count});
    engines::GvdFile f;
    ASSERT_EQ(korutils::ReadGvdFile(gvd, f), korutils::GvdRead::Ok);
    ASSERT_EQ(f.vars.size(), 3u);
    EXPECT_EQ(f.vars[0].name, "id");
    EXPECT_EQ(f.vars[1].name, "Schule");
    EXPECT_EQ(f.vars[2].name, "born");
    EXPECT_EQ(f.vars[2].label, c.count);
    std::istringstream want(*c.born);
    for (size_t row = 0; row < 6; ++row) {
      double x = 0.0;
      want >> x;
      EXPECT_EQ(f.data[row * 3 + 2], x) << row;
      EXPECT_EQ(f.data[row * 3], row + 1.0);
    }
  }
}

}  // namespace
