// The DUMP listing: the slot table under its names, and the console questions for runs of
// work-array values, answered from a stream.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/dump.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::TempDir;

class Dump : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &out);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.idump.w(1) = 1;
    ASSERT_TRUE(st.work.allocate(100));
    for (int64_t k = 1; k <= 100; ++k) st.work[k] = static_cast<double>(k) / 4.0;
  }
  std::vector<std::string> report() {
    st.units.flush(3);
    return drivertest::lines(drivertest::readFile(dir.file("report.out")));
  }
  std::vector<std::string> console() const { return drivertest::lines(out.str()); }
  // what the console input still holds
  std::string unread() {
    std::string rest, l;
    while (std::getline(in, l)) rest += l + "\n";
    return rest;
  }
  int prompts() const {
    int n = 0;
    for (const auto& l : console()) n += l == " Look at what matrix : ";
    return n;
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  State st;
};

TEST_F(Dump, NothingWithoutTheSwitch) {
  st.idump.w(1) = 0;
  in.str("1\n");
  EXPECT_EQ(dump(st, "KORINP loaded"), 0);
  EXPECT_TRUE(report().empty());
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(unread(), "1\n");
}

TEST_F(Dump, SlotTableUnderItsNames) {
  for (int s = 1; s <= Dim::kSlots; ++s) st.dim.slot(s) = 1000 + s;
  st.dim.slot(slot::MA) = 3;
  st.dim.slot(slot::IPPQ) = 4;
  st.dim.slot(slot::PPQ2) = 10;
  for (int w = 3; w <= 17; ++w) st.outp.w(w) = w;
  for (int w = 1; w <= 6; ++w) st.means.w(w) = 50 + w;
  st.lw.w(1) = 21;
  st.lw.w(2) = 1;
  st.constr.w(1) = 2;
  st.constr.w(2) = 14;
  dump(st, "After  READMSF  ");
  const auto rep = report();
  // empty line, the label, then a names line and a values line per row (row 7: 18 values,
  // so a values line of 15 and one of 3)
  ASSERT_EQ(rep.size(), 2u + 11 * 2 + 1);
  EXPECT_EQ(rep[0], "");
  EXPECT_EQ(rep[1], " After  READMSF");
  EXPECT_EQ(rep[2], "       TXT      OBS       VL        S       AY       AX        B       GA"
                    "      PHI      PSI       TE       TD      ILO       I1       I2");
  EXPECT_EQ(rep[3].substr(0, 19), "      1001     1002");
  EXPECT_EQ(rep[3].size(), 1u + 15 * 9);
  // row 6: PPQ2 of a correlation matrix is printed without the diagonal (10 - 4)
  EXPECT_EQ(rep[12], "      PPQ2     PPSQ     ISOL     IPUN      NOI     NOI2      IP2     NPAR"
                     "     NPRG     MPAT");
  EXPECT_EQ(rep[13].substr(0, 19), "         6     1077");
  // row 7: MPR above slot 97; slots 91..108 in two lines
  EXPECT_EQ(rep[14], std::string(1 + 6 * 9, ' ') + "      MPR");
  EXPECT_EQ(rep[15].substr(1 + 6 * 9, 9), "     1097");
  EXPECT_EQ(rep[16], "      1106     1107     1108");
  EXPECT_EQ(rep[17].substr(0, 19), "        RS       EF");
  EXPECT_EQ(rep[18].substr(0, 19), "         3        4");
  EXPECT_EQ(rep[20], "        52       53       54       55       56");
  EXPECT_EQ(rep[21], "     MNPST       LW     IDIW");
  EXPECT_EQ(rep[22], "        51       21        1");
  EXPECT_EQ(rep[23], "      NCON      NTH");
  EXPECT_EQ(rep[24], "         2       14");
}

// The questions: a run of values per usable offset, a pause line after it; answers outside
// the work array or not numbers are refused; an empty answer ends the questions and leaves
// the rest of the input unread.
TEST_F(Dump, ConsoleQuestions) {
  in.str("  3\n"         // values 3..32
         "pause\n"       // taken by the pause
         "0\n"           // outside
         "101\n"         // outside
         "abc\n"         // not a number
         "98xyz\n"       // five characters read: "98XYZ" is not a number either
         "1e2\n"         // 100: the last value alone
         "\n"            // pause
         "   \n"         // empty answer: the end
         "7\n");
  dump(st, "KOREST loaded");
  const auto con = console();
  EXPECT_EQ(prompts(), 7);
  EXPECT_EQ(unread(), "7\n");
  // first run: 30 values from 3, five to a line, each line starting with its offset
  ASSERT_GE(con.size(), 7u);
  EXPECT_EQ(con[0], " Look at what matrix : ");
  EXPECT_EQ(con[1], "          3   0.750000        1.00000        1.25000        1.50000"
                    "        1.75000");
  EXPECT_EQ(con[6].substr(0, 11), "         28");
  EXPECT_NE(con[6].find("8.00000"), std::string::npos);  // value 32
  int refused = 0;
  for (const auto& l : con) refused += l == " The offset must lie between 1 and 100.";
  EXPECT_EQ(refused, 4);
  bool lastRun = false;
  for (const auto& l : con) lastRun |= l.rfind("        100    25.0000", 0) == 0;
  EXPECT_TRUE(lastRun);
}

TEST_F(Dump, EndOfInputEndsTheQuestions) {
  for (const char* text : {"", "5\n"}) {  // at the question; at the pause
    in.clear();
    in.str(text);
    out.str("");
    EXPECT_EQ(dump(st, "label"), 0);
    EXPECT_EQ(prompts(), 1) << text;
  }
}

TEST_F(Dump, TenUnusableAnswersEndTheQuestions) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "x\n";
  in.str(text);
  dump(st, "label");
  EXPECT_EQ(prompts(), 10);
  EXPECT_EQ(unread(), "x\nx\n");
}

TEST_F(Dump, ConstraintCodeWithLabels) {
  // one group, NX = 2, NK = 1: LX (2x1) then PH; positions 1, 2 are LX(1,1), LX(2,1), 3 PH(1,1)
  Dim& d = st.dim;
  d.slot(slot::NG) = 1;
  d.slot(slot::NPAR) = 3;
  d.slot(slot::IP) = 0;
  d.desc(mat::LX, 1) = 2;
  d.desc(mat::LX, 2) = 1;
  d.desc(mat::PH, 1) = 1;
  d.desc(mat::PH, 2) = 0;
  // CO LX(2,1) = 2*PH(1,1): [2], [2, 2, 3, 1], [0]
  const float code[] = {2, 2, 2, 3, 1, 0};
  st.constr.w(1) = 1;
  st.constr.w(2) = 6;
  st.constr.w(3) = 40;
  for (int i = 0; i < 6; ++i) st.work.setInt(40, i + 1, std::bit_cast<int32_t>(code[i]));
  dumpcon(st);
  const auto rep = report();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[0], " ncon,nth,ithka,nap=       1       6      40       0");
  EXPECT_EQ(rep[1].substr(0, 9), "   LX 2,1");
  EXPECT_NE(rep[1].find("2.0000"), std::string::npos);
  EXPECT_NE(rep[1].find("3.0000"), std::string::npos);
}

TEST_F(Dump, RunsOfIntegersAndDoubles) {
  const int32_t sel[] = {3, 1, 2};
  dumpsub(st, "Selection", sel);
  const double mom[] = {1.0, 0.5, 2.0, 10.0, 20.0};
  dumpw(st, mom, 5, 2, "Moments and means");
  const auto rep = report();
  ASSERT_EQ(rep.size(), 5u);
  EXPECT_EQ(rep[0], " Selection");
  EXPECT_EQ(rep[1], "        3       1       2");
  EXPECT_EQ(rep[2], " Moments and means");
  EXPECT_EQ(rep[3], "    1.0000      0.50000       2.0000");
  EXPECT_EQ(rep[4], "    10.000       20.000");
}

// A whole run with the switch, its console fed from a stream: each phase lists the partition
// and asks; the first answer shows a run, the end of the input ends every later question, and
// the problem is estimated as without the switch.
TEST(DumpRun, ProgramWithTheSwitch) {
  TempDir dir;
  const std::string fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/estimation/";
  std::filesystem::copy_file(fixture + "hs1939.ks8", dir.file("hs.ks8"));
  std::istringstream in("1\npause\n");
  std::ostringstream out, err;
  const int status =
      korvel87({dir.file("hs.ks8"), dir.file("hs.out"), "-NWIN", "-DUMP"}, in, out, err);
  EXPECT_EQ(status, 0) << err.str();
  const std::string rep = drivertest::readFile(dir.file("hs.out"));
  for (const char* label : {" KORINP loaded", " KORTART loaded", " KOREST loaded",
                            " KOROUT loaded"})
    EXPECT_NE(rep.find(std::string("\n") + label + "\n"), std::string::npos) << label;
  // IP, IQ, NV, NV2, M, N, NOBS, NG of the model
  EXPECT_NE(rep.find("       IP       IQ       NV      NV2        M        N     NOBS       NG"),
            std::string::npos);
  EXPECT_NE(rep.find("  0        9        9       45        0        3      301        1"),
            std::string::npos);
  EXPECT_NE(rep.find("Goodness of Fit Statistics"), std::string::npos);
  const std::string con = out.str();
  size_t prompts = 0;
  for (size_t p = con.find("Look at what matrix"); p != std::string::npos;
       p = con.find("Look at what matrix", p + 1))
    ++prompts;
  EXPECT_GE(prompts, 5u);  // two in the first listing, one in each later one
  EXPECT_NE(con.find("\n          1 "), std::string::npos);  // the run from offset 1
}

}  // namespace
}  // namespace korvel
