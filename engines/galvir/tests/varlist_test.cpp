// Variable lists, labels, category labels and file names of the command language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/statements.h"
#include "language/lexicon.h"
#include "language/names.h"
#include "language/text.h"
#include "state.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

struct Varlist : ::testing::Test {
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  std::vector<std::string> labels{"      V1", "      V2", "      V3", "      V4", "     AGE"};

  void SetUp() override {
    st.curdir.text = dir.string() + "/";
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  void TearDown() override {
    st.units.closeAll();
  }
  std::vector<std::string> report() {
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // All ranges of a list as (first, last) pairs; an error range as (-1, -1).
  std::vector<std::pair<int, int>> ranges(const std::string& list, int nvar = 5) {
    std::vector<std::pair<int, int>> out;
    int pos = 1;
    for (int guard = 0; guard < 20; ++guard) {
      int first = 0;
      int last = 0;
      int status = 0;
      labrng(st, list, pos, static_cast<int>(list.size()), first, last, nvar, labels, status);
      if (status == -1) break;
      out.emplace_back(status == 0 ? first : -1, status == 0 ? last : -1);
    }
    return out;
  }
};

using Ranges = std::vector<std::pair<int, int>>;

TEST_F(Varlist, Ranges) {
  struct Case {
    std::string list;
    Ranges expected;
  };
  const Case cases[] = {
      {"V1 - V4", {{1, 4}}},
      {"V1-V4", {{1, 4}}},
      {"1-4", {{1, 4}}},
      {"1 - 4", {{1, 4}}},
      {"V3 -", {{3, 5}}},
      {"V2 V4 AGE", {{2, 2}, {4, 4}, {5, 5}}},
      {"ALL", {{1, 5}}},
      {"all", {{1, 5}}},
      {"AL", {{1, 5}}},
      {"V1,V3", {{1, 1}, {3, 3}}},
      {"V2 / V3", {{2, 2}}},  // "/" ends the list
      {"v1 - v4", {{1, 4}}},  // names match without regard to case
      {"Age v2", {{5, 5}, {2, 2}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ranges(c.list), c.expected) << c.list;
}

TEST_F(Varlist, UnknownLabel103) {
  EXPECT_EQ(ranges("ALLOC V2"), (Ranges{{-1, -1}, {2, 2}}));  // longer than three characters
  const auto lines = report();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE LABEL    ALLOC IS NOT DEFINED. ERROR CODE 103.");
  EXPECT_EQ(lines[1], " IN THE LINE: ALLOC V2");  // the statement that names it
}

TEST_F(Varlist, NumberOutOfRange104) {
  EXPECT_EQ(ranges("7", 5), (Ranges{{-1, -1}}));
  EXPECT_EQ(ranges("0", 5), (Ranges{{-1, -1}}));
  const auto lines = report();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE NUMBER     7 IS NOT DEFINED. ERROR CODE 104.");
  EXPECT_EQ(lines[1], " IN THE LINE: 7");
  EXPECT_EQ(lines[2], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE NUMBER     0 IS NOT DEFINED. ERROR CODE 104.");
  EXPECT_EQ(lines[3], " IN THE LINE: 0");
}

TEST_F(Varlist, LabelsBeyondTheVariableCountAreNotNamed) {
  // AGE is label 5 but only 4 variables are defined
  EXPECT_EQ(ranges("AGE", 4), (Ranges{{-1, -1}}));
}

TEST_F(Varlist, VariableNumbersByName) {
  int errors = 0;
  std::vector<std::string> names{"       X", "  CONST.", "       Y"};
  EXPECT_EQ(varnr(names, "       Y", 3, errors), 3.0);
  EXPECT_EQ(varnr(names, "       y", 3, errors), 3.0);  // without regard to case
  EXPECT_EQ(varnr(names, "   CONST", 3, errors), 2.0);  // any name holding CONST
  EXPECT_EQ(varnr(names, "   const", 3, errors), 2.0);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(varnr(names, "       Z", 3, errors), 0.0);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(varnr(names, "       X", 0, errors), 0.0);
  EXPECT_EQ(errors, 2);
}

TEST_F(Varlist, CategoryLabels) {
  std::string stmt = "V1-V3 1=low 2=mid 3=high";
  int pos = 1;
  int listEnd = 0;
  std::vector<std::string> list;
  EXPECT_EQ(catlab(stmt, pos, static_cast<int>(stmt.size()), listEnd, list), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"   1 low", "   2 mid", "   3high"}));
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(listEnd, 6);
  EXPECT_EQ(ranges(stmt.substr(0, static_cast<size_t>(listEnd))), (Ranges{{1, 3}}));
}

TEST_F(Varlist, LabelsWordByWord) {
  galvir::testsupport::writeText(dir / "job.gv2", "A B EDUCATION_LEVEL /\nDA NI=5\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(5, "    none");
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 5), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"       A", "       B", "EDUCATIO", "    none", "    none"}));
  ASSERT_EQ(readc(st, buf, pos, len, st.lunits.input, kReadPlain), 0);
  EXPECT_EQ(buf, "DA NI=5");
}

TEST_F(Varlist, LabelsOverSeveralLinesAndWithCommas) {
  galvir::testsupport::writeText(dir / "job.gv2", "A,,C\nD\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(4, "    none");
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 4), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"       A", "    none", "       C", "       D"}));
}

TEST_F(Varlist, LabelsByFormat) {
  galvir::testsupport::writeText(dir / "job.gv2", "( 3A4 )\nAGE SEX INC\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(3);
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 3), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"     AGE", "     SEX", "     INC"}));
}

TEST_F(Varlist, LabelFileEndsEarly) {
  galvir::testsupport::writeText(dir / "labels.lab", "A B\n");
  st.units.open(30, (dir / "labels.lab").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
  std::vector<std::string> names(3);
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, 30, names, buf, pos, len, 3), 1);
  EXPECT_NE(report().front().find("UNEXPECTED END OF FILE ENCOUNTERED IN FILE"), std::string::npos);
}

// Classifies a statement and reads its file keyword(s).
int fileStatement(State& st, std::string stmt) {
  int pos = 1;
  const int len = static_cast<int>(stmt.size());
  int line = likind(st, stmt, pos, len);
  if (line > 0 && text::at(stmt, pos) == '=') {  // XX=name reads as FI=name
    stmt[static_cast<size_t>(pos - 3)] = 'F';
    stmt[static_cast<size_t>(pos - 2)] = 'I';
    pos -= 2;
  }
  std::string mi;
  return keywords(st, stmt, pos, len, line, mi);
}

TEST_F(Varlist, DataFileNames) {
  galvir::testsupport::writeText(dir / "data.raw", "1 2\n");
  for (const std::string s : {"RA=data.raw", "RA FI=data.raw"}) {
    st.lda = Lda{};
    EXPECT_EQ(fileStatement(st, s), 0) << s;
    ASSERT_EQ(st.lda.nfile, 1);
    EXPECT_EQ(fs::path(st.units.name(st.lda.file[0].unit)).filename(), "data.raw");
    EXPECT_EQ(st.spss_info.fromFile, 0);
  }
}

TEST_F(Varlist, OneNamePerAnnouncedDataFile) {
  galvir::testsupport::writeText(dir / "a.raw", "1\n");
  galvir::testsupport::writeText(dir / "b.raw", "2\n");
  st.lda.file[0].nvar = 2;
  st.lda.file[1].nvar = 3;
  EXPECT_EQ(fileStatement(st, "RA FI=a.raw,b.raw"), 0);
  ASSERT_EQ(st.lda.nfile, 2);
  EXPECT_EQ(fs::path(st.units.name(st.lda.file[1].unit)).filename(), "b.raw");
}

TEST_F(Varlist, MissingDataFile403) {
  EXPECT_EQ(fileStatement(st, "RA FI=nothere.raw"), 1);
  EXPECT_NE(report().front().find("CANNOT FIND THE FILE"), std::string::npos);
  EXPECT_EQ(st.lda.nfile, 0);
}

TEST_F(Varlist, GvdOutputIsRequestedNotOpened) {
  EXPECT_EQ(fileStatement(st, "OU RA=out.gvd"), 0);
  EXPECT_EQ(st.gvdf.write, 1);
  EXPECT_EQ(st.gvdf.name, "out.gvd");
  EXPECT_EQ(st.prob.files[4], 0);
  EXPECT_FALSE(fs::exists(dir / "out.gvd"));
  EXPECT_EQ(fileStatement(st, "OU RA=out.dat"), 0);
  ASSERT_NE(st.prob.files[4], 0);
  EXPECT_TRUE(fs::exists(dir / "out.dat"));
}

TEST_F(Varlist, UnitNumberAsFileName) {
  st.units.open(7, (dir / "seven.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  EXPECT_EQ(fileStatement(st, "OU SM=7"), 0);
  EXPECT_EQ(st.prob.files[3], 7);
  EXPECT_EQ(fileStatement(st, "OU ME=8"), 1);  // unit 8 is not open
}

TEST_F(Varlist, QuotedNameAndNameTooLong) {
  EXPECT_EQ(fileStatement(st, "OU SM='my matrix.cov'"), 0);
  EXPECT_TRUE(fs::exists(dir / "my matrix.cov"));
  EXPECT_EQ(fileStatement(st, "OU ME=" + std::string(193, 'm')), 1);
}

}  // namespace
}  // namespace galvir
