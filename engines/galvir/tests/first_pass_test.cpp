// The first data pass: output format, category labels, declarations, case store, weights,
// case-number selection, the missing-value table and the imputation's second pass.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/galvi.h"
#include "driver/statements.h"
#include "passes/first_pass.h"
#include "passes/moments.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// One problem set up from its statements (no title lines) and ready for the first pass.
struct Problem {
  // The folder must be declared ahead of dir, whose initialiser calls folder_.path(), because
  // members are initialised in the order of their declaration.
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  State st;
  std::ostringstream console;
  std::istringstream keyboard;

  // The order matters: the files are written before any unit opens them, comini runs before the
  // statements are read, and readc supplies the first line on which insub and init1 go on. A
  // failed EXPECT in here does not end the test, so its later failures may stem from the setup.
  explicit Problem(const std::string& commands, const std::map<std::string, std::string>& files = {}) {
    for (const auto& [name, text] : files) galvir::testsupport::writeText(dir / name, text);
    galvir::testsupport::writeText(dir / "job.gv2", commands);
    st.units.setConsole(&keyboard, &console);
    st.curdir.text = dir.string() + "/";
    st.inputName = (dir / "job.gv2").string();
    st.units.open(st.lunits.input, st.inputName, engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    st.units.open(st.lunits.report, (dir / "job.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    galvir::comini(st);
    std::string buf;
    int pos = 1, len = 0;
    EXPECT_EQ(galvir::readc(st, buf, pos, len, st.lunits.input, galvir::kReadEcho), 0);
    galvir::insub(st, buf, pos, len);
    EXPECT_EQ(galvir::init1(st, buf, pos, len), galvir::kSetupDone);
    // as the problem driver does before the pass
    st.mispat.listwise = st.para.tr;
    // Kind 7 becomes kind 2 with listwise deletion off and the pattern flag on. The listwise
    // setting is copied to mispat above, before tr is cleared, so the user's choice survives.
    if (st.para.ma == 7) {
      st.para.ma = 2;
      st.para.tr = 0;
      st.mispat.flag = 1;
    } else {
      st.iregr.ireg = st.para.ma;
    }
  }
  // The units are closed in the destructor body, while console and keyboard, to which the unit
  // table holds pointers, still exist.
  ~Problem() {
    st.units.closeAll();
  }
  // The report unit is still open at this point, so it is flushed before a second stream reads the
  // file; otherwise the last lines could be absent.
  std::string report() {
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "job.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Case c counts from 0, and its row begins at c * width in the flat store. There is no range
  // check, so c must be below the number of stored cases.
  std::vector<double> storedRow(int c) const {
    const auto at = st.pass.store.begin() + static_cast<std::ptrdiff_t>(c) * st.pass.width;
    return {at, at + st.pass.width};
  }
};

TEST(FirstPass, RawOutputFormat) {
  struct Case {
    int nvar, wi, nd;
    const char* want;
  };
  // Twelve fields of 10 fill 120 columns, as do six of D20.12. Two fields of 64 would need 128,
  // and one per line is expected. Nine decimals in a field of 10 leave no place for a digit before
  // the point, and there the D format takes over.
  const Case cases[] = {
      {20, 10, 3, "( 12F10. 3)"}, {20, 10, 0, "( 12I10   )"}, {4, 12, 3, "(  4F12. 3)"},
      {20, 10, 9, "(6D20.12)"},   {3, 64, 2, "(  1F64. 2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(galvir::rawOutputFormat(c.nvar, c.wi, c.nd), c.want) << c.nvar << " " << c.wi << " " << c.nd;
  }
}

TEST(FirstPass, DefaultCategoryLabels) {
  const std::vector<std::pair<float, const char*>> cases = {
      {1.0f, "   1"}, {3.0f, "   3"}, {0.5f, " 0.5"}, {1.5f, " 1.5"}, {7.25f, "   7"},
      {0.25f, "0.25"}, {0.0f, "   0"}, {100.0f, " 100"}, {-2.0f, "  -2"},
      // beyond the field: asterisks, also for values beyond the range of any integer
      {12345.0f, "****"}, {1.1e18f, "****"}, {-3.0e38f, "****"}, {1.25e9f, "****"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(galvir::categoryLabel(value), want) << value;
}

TEST(FirstPass, CaseNumberBoundReadsTheFirstCases) {
  std::string data;
  // Each case holds its own number, so a stored value tells which case it came from. The bound is
  // exclusive: CASE < 101 keeps 1 to 100, and row 99, counted from 0, holds 100.
  for (int i = 1; i <= 150; ++i) data += std::to_string(i) + "\n";
  Problem p("DA NI=1\nRA FI=d.raw\nSC CASE < 101\nOU MA=CM\n", {{"d.raw", data}});
  ASSERT_EQ(galvir::init(p.st), 0);
  EXPECT_EQ(p.st.para.no, 100);
  EXPECT_EQ(p.st.pass.stored, 100);
  EXPECT_EQ(p.storedRow(99), std::vector<double>{100.0});
  EXPECT_EQ(p.st.memread.ncase, 0);  // applied while reading, all cases in the store
}

TEST(FirstPass, WeightVariableIsCarriedLast) {
  std::string data;
  // Ten cases of weight 2.5 make the case count 25 rather than 10. With equal weights the weighted
  // mean equals the plain mean of 1 to 10, which is 5.5.
  for (int i = 1; i <= 10; ++i) data += std::to_string(i) + " 2.5 " + std::to_string(2 * i) + "\n";
  Problem p("DA NI=3\nLA\nX W Y\nRA FI=d.raw\nWE W\nOU MA=CM\n", {{"d.raw", data}});
  ASSERT_EQ(galvir::init(p.st), 0);
  EXPECT_EQ(p.st.para.no, 25);  // the sum of the weights
  EXPECT_EQ(p.st.para.ni, 2);
  EXPECT_EQ(p.st.para.iwe, 2);  // its place among the output columns
  EXPECT_EQ(p.st.prob.labels, (std::vector<std::string>{"       X", "       Y", "       W"}));
  // The fourth case is read as 4, 2.5, 8 and stored as 4, 8, 2.5. The weight moves behind the
  // analysed columns, so a stored row is one wider than ni.
  EXPECT_EQ(p.storedRow(3), (std::vector<double>{4.0, 8.0, 2.5}));
  EXPECT_DOUBLE_EQ(p.st.pass.stats[0][0], 5.5);  // the weighted mean
}

TEST(FirstPass, DeclarationsAndCategories) {
  // The distinct values per column give the ordinal kinds: column 1 has 1, 2, 3 and becomes -3,
  // column 2 has 0.5 and 1.5 and becomes -2, column 3 has one value and becomes -1.
  const std::string data = "1 0.5 7.25 1 10\n2 1.5 7.25 2 20\n3 0.5 7.25 3 30\n1 1.5 7.25 4 40\n";
  Problem p("DA NI=5\nRA FI=d.raw\nOR ALL\nCO 5\nCL 1 1=low 3=high\nFI 4\nOU MA=CM\n",
            {{"d.raw", data}});
  ASSERT_EQ(galvir::init(p.st), 0);
  // OR ALL, then CO 5 and FI 4
  EXPECT_EQ(p.st.pass.type, (std::vector<int>{-3, -2, -1, 1, 0}));
  // CL names only the categories 1 and 3, so category 2 falls back on the label made from its
  // value.
  EXPECT_EQ(p.st.pass.catLabels[0], (std::vector<std::string>{" low", "   2", "high"}));
  EXPECT_EQ(p.st.pass.catLabels[1], (std::vector<std::string>{" 0.5", " 1.5"}));
  EXPECT_EQ(p.st.pass.catLabels[2], (std::vector<std::string>{"   7"}));
  EXPECT_DOUBLE_EQ(p.st.pass.stats[4][0], 25.0);
}

TEST(FirstPass, MissingValuesPerVariable) {
  // Case 1 lacks B and case 3 lacks A and B, which gives the counts 1, 2, 0. Cases 2, 4 and 5 are
  // complete.
  Problem p("DA NI=3 MI=-9 TR=LI\nLA\nA B C\nRA FI=m.raw\nOU MA=CM\n",
            {{"m.raw", "1 -9 3\n4 5 6\n-9 -9 9\n7 8 9\n1 2 3\n"}});
  ASSERT_EQ(galvir::init(p.st), 0);
  EXPECT_EQ(p.st.para.no, 3);  // listwise: the complete cases
  EXPECT_EQ(p.st.pass.incomplete, 2);
  const std::string rep = p.report();
  const std::string table =
      "\n Number of Missing Values per Variable\n\n"
      "         A         B         C\n"
      "  --------  --------  --------\n"
      "         1         2         0\n";
  EXPECT_NE(rep.find(table), std::string::npos) << rep;
}

TEST(FirstPass, FullStoreStopsWhenRepetitionsNeedIt) {
  std::string data;
  for (int i = 1; i <= 20; ++i) data += std::to_string(i) + " 1\n";
  for (int rp : {1, 2}) {
    Problem p("DA NI=2 RP=" + std::to_string(rp) + "\nRA FI=d.raw\nOU MA=CM\n", {{"d.raw", data}});
    // The capacity counts values, not cases: 10 values at two per case hold five. It is set after
    // the setup and before init, which fills the store.
    p.st.pass.capacity = 10;  // five cases
    if (rp == 1) {
      EXPECT_EQ(galvir::init(p.st), 0);
      EXPECT_TRUE(p.st.pass.full);
      EXPECT_EQ(p.st.pass.stored, 5);
      EXPECT_EQ(p.st.para.no, 20);  // every case counted all the same
    } else {
      EXPECT_EQ(galvir::init(p.st), 1);
      const std::string rep = p.report();
      EXPECT_NE(rep.find("\n\n F_A_T_A_L  E_R_R_O_R: WORKSPACE NOT LARGE ENOUGH TO STORE RAW DATA.\n"
                         "                        PROGRAM STOPPED\n"),
                std::string::npos)
          << rep;
    }
  }
}

TEST(FirstPass, ImputationRunsTheSecondPassOverTheStore) {
  // C of case 3 is missing; case 1 is its only nearest neighbour on A and B.
  Problem p("DA NI=3 MI=-9 TR=LI\nLA\nA B C\nRA FI=d.raw\nIM (C) (A B) VR=0.5\nOU MA=CM\n",
            {{"d.raw", "1 1 5\n4 4 8\n1.1 1 -9\n9 9 2\n6 2 3\n"}});
  ASSERT_EQ(galvir::init(p.st), 0);
  EXPECT_EQ(p.storedRow(2), (std::vector<double>{1.1, 1.0, 5.0}));
  // Under TR=LI an unfilled case 3 would be dropped and leave 4, so a count of 5 shows that the
  // deletion is applied after the value has been filled in.
  EXPECT_EQ(p.st.para.no, 5);  // all cases complete after the imputation
  EXPECT_EQ(p.st.pass.missing[5], 0.0);
  EXPECT_EQ(p.st.memread.nim, 0);
}

TEST(FirstPass, ReadErrorStopsTheProblem) {
  Problem p("DA NI=2\nRA FI=d.raw\nOU MA=CM\n", {{"d.raw", "1 2\n3 4\n5 *\n"}});
  EXPECT_EQ(galvir::init(p.st), 1);
}

TEST(FirstPass, MomentsReadTheFilesAgainWhenTheStoreIsFull) {
  const fs::path data = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "ga_data";
  std::ifstream raw(data / "d.raw");
  std::stringstream text;
  text << raw.rdbuf();
  // reference values of testdata/ga_data (make_reference.py)
  std::ifstream ref(data / "reference.txt");
  std::vector<double> want;
  // The name is compared together with its trailing blank, so that a longer name beginning with
  // the same letters does not match; substr(5) then skips both.
  for (std::string line; std::getline(ref, line);)
    if (line.rfind("cm_d ", 0) == 0) {
      std::istringstream s(line.substr(5));
      for (double v = 0.0; s >> v;) want.push_back(v);
    }
  Problem p("DA NI=3\nRA FI=d.raw\nOU MA=CM\n", {{"d.raw", text.str()}});
  // Nine values hold three cases of three variables. The moments of all ten cases therefore need
  // the other seven from the data file, and agreement with the reference shows that they were
  // read.
  p.st.pass.capacity = 9;  // three cases of ten
  ASSERT_EQ(galvir::init(p.st), 0);
  ASSERT_TRUE(p.st.pass.full);
  ASSERT_EQ(galvir::poly(p.st), 0);
  ASSERT_EQ(p.st.moments.matrix.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(p.st.moments.matrix[k], want[k], 1e-12 * std::fabs(want[k])) << k;
}

}  // namespace
