// The plain language's readers on their own: name lists and ranges, relationship and path
// lines, Let/Set/Equal sentences turned into records, and the option sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/readli.h"
#include "input/talmore/construction.h"
#include "input/talmore/names.h"
#include "input/talmore/options.h"
#include "input/talmore/problem.h"
#include "input/talmore/relations.h"
#include "state.h"

namespace korvel {
namespace {

using engines::UnitTable;
using talmore::kNoValue;
using talmore::Relation;

// A command file written by the test, read sentence by sentence as talinp reads it.
class Sentences {
public:
  explicit Sentences(const std::string& text) {
    st.units.open(st.lunits.report, dir_.file("report.txt"), UnitTable::Form::Text,
                  UnitTable::Status::Replace);
    st.curdir.text = dir_.path().string() + "/";
    drivertest::writeFile(dir_.file("input.spl"), text);
    st.units.open(st.lunits.command, dir_.file("input.spl"), UnitTable::Form::Text,
                  UnitTable::Status::Old);
  }
  ~Sentences() { st.units.closeAll(); }
  std::string report() {
    st.units.flush(st.lunits.report);
    return drivertest::readFile(dir_.file("report.txt"));
  }
  // the next sentence, classified with the names known so far
  int next() {
    readli(st, names, static_cast<int>(names.size()), kind, line, pos, len, dunit,
           st.lunits.command, 1);
    return kind;
  }
  // the records of the current sentence and the relationship lines after it
  std::vector<Relation> records() {
    if (kind == sentence::Let || kind == sentence::Set || kind == sentence::EqualErrors)
      talmore::linetr(st, line, pos, len, names, static_cast<int>(names.size()), pb.value, kind, pb.more);
    talmore::equ(st, names, static_cast<int>(names.size()), line, pos, len, pb,
                 st.lunits.command, kind, dunit);
    return pb.records;
  }

  State st;
  talmore::Problem pb;
  std::vector<std::string> names;
  std::string line;
  int kind = 0, pos = 1, len = 0, dunit = 0;

private:
  drivertest::TempDir dir_;
};

std::string right8(const std::string& s) { return std::string(8 - s.size(), ' ') + s; }

std::vector<std::string> right8(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(right8(s));
  return out;
}

// Observed Variables lists: ranges counting up and down, letters, and a list over two lines
// that ends at the next sentence, which is handed back.
TEST(TalmoreNames, ListsAndRanges) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"Observed Variables: X1 - X12\n",
       {"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10", "X11", "X12"}},
      {"Observed Variables: V12 - V9\n", {"V12", "V11", "V10", "V9"}},
      {"Observed Variables: A - E\n", {"A", "B", "C", "D", "E"}},
      {"Observed Variables: X01 - X03 Z\n", {"X01", "X02", "X03", "Z"}},
      {"Observed Variables: Weight,Height;Age / Ignored\n", {"Weight", "Height", "Age"}},
      {"Observed Variables: Verbal1 Verbal2\nMath1-Math2\nSample Size = 9\n",
       {"Verbal1", "Verbal2", "Math1", "Math2"}},
  };
  for (const auto& c : cases) {
    Sentences s(c.text);
    ASSERT_EQ(s.next(), sentence::Observed) << c.text;
    int count = 0, next = -1;
    EXPECT_EQ(talmore::lbread(s.st, s.st.lunits.command, s.names, s.line, s.pos, s.len, count,
                              next, s.dunit, 1000),
              talmore::kListDone);
    EXPECT_EQ(std::vector<std::string>(s.names.begin(), s.names.begin() + count), right8(c.names))
        << c.text;
    if (std::string(c.text).find("Sample") != std::string::npos) {
      // the sentence after the list is not lost
      EXPECT_EQ(next, sentence::SampleSize);
    }
  }
}

TEST(TalmoreNames, RangeBeyondWhatTheProblemHolds) {
  Sentences s("Observed Variables: X1 - X9999999\n");
  s.next();
  int count = 0, next = -1;
  EXPECT_EQ(talmore::lbread(s.st, s.st.lunits.command, s.names, s.line, s.pos, s.len, count, next,
                            s.dunit, 5000),
            talmore::kListFatal);
  EXPECT_NE(s.report().find("  F_A_T_A_L  E_R_R_O_R: The names X1 - X9999999 are more than the "
                            "problem can hold."),
            std::string::npos);
  EXPECT_LE(s.names.size(), 5000u);
}

// The records of relationship and path lines: one per left and right term; a coefficient
// written with "*" fixes, one in parentheses is a start value (a second record frees it).
TEST(TalmoreRelations, LinesBecomeRecords) {
  struct Case {
    const char* text;
    std::vector<Relation> records;
  };
  // names: 1 Y1, 2 Y2, 3 Y3, 4 X1, 5 Eta1, 6 Ksi1, 7 Ksi2, 8 Ksi3
  const Case cases[] = {
      {"Relationships: Y1 Y2 = Eta1\n", {{5, 1, 1, 5, 5, kNoValue, 0}, {5, 2, 2, 5, 5, kNoValue, 0}}},
      {"Paths: Eta1 -> Y1 Y2\n", {{5, 1, 1, 5, 5, kNoValue, 0}, {5, 2, 2, 5, 5, kNoValue, 0}}},
      {"Paths\nY1 <- Eta1\n", {{5, 1, 1, 5, 5, kNoValue, 0}}},
      {"Relationships\nY1 - Y3 = Eta1\n", {{5, 1, 3, 5, 5, kNoValue, 0}}},
      {"Relationships\nEta1 = 0.5*Ksi1 (0.5)Ksi2 Ksi1 - Ksi3\n",
       {{5, 5, 5, 6, 6, 0.5f, 0},
        {5, 5, 5, 7, 7, 0.5f, 0},
        {5, 5, 5, 7, 7, kNoValue, 0},
        {5, 5, 5, 6, 8, kNoValue, 0}}},
      {"Relationships\nY1 = 1*Eta1\nY2 = (1)*Eta1\nY3 = CONST + Eta1\n",
       {{5, 1, 1, 5, 5, 1.0f, 0},
        {5, 2, 2, 5, 5, 1.0f, 0},
        {5, 2, 2, 5, 5, kNoValue, 0},
        {5, 3, 3, 0, 0, kNoValue, 0},
        {5, 3, 3, 5, 5, kNoValue, 0}}},
      {"Let the errors of Y1 and Y2 correlate\n", {{13, 1, 1, 2, 2, kNoValue, 0}}},
      {"Let the errors of Y1 and Y2 be uncorrelated\n", {{13, 1, 1, 2, 2, 0.0f, 0}}},
      {"Set the error variance of Y1 to 0.5\n", {{13, 1, 1, 1, 1, 0.5f, 0}}},
      {"Set the error variances of Y1 - Y3 to -0.25\n", {{13, 1, 3, 3, 1, -0.25f, 0}}},
      {"Let the errors of Y1 - Y3 correlate\n", {{13, 1, 3, 1, 3, kNoValue, 0}}},
      {"Set the path from Ksi1 to X1 to 1\n", {{13, 4, 4, 6, 6, 1.0f, 0}}},
      {"Let the path from Eta1 to Y3 be free\n", {{5, 3, 3, 5, 5, kNoValue, 0}}},
      {"Set the path from Ksi1 to Eta1 equal to the path from Ksi2 to Eta1\n",
       {{14, 5, 6, 5, 7, kNoValue, 0}}},
      {"Let the error variances of Y1 and Y2 be equal\n", {{14, 1, 1, 2, 2, kNoValue, 0}}},
      {"Equal Error Variances: Y1 - Y3\n", {{30, 1, 1, 1, 3, kNoValue, 0}}},
      {"Equal Error Variances: Y1 Y2 Y3\n",
       {{30, 1, 1, 2, 2, kNoValue, 0}, {30, 1, 1, 3, 3, kNoValue, 0}}},
      // a sentence that lists more names than its form relates: each of its elements
      {"Set the error variances of Y1 Y2 Y3 free\n",
       {{13, 1, 1, 1, 1, kNoValue, 0}, {13, 2, 2, 2, 2, kNoValue, 0}, {13, 3, 3, 3, 3, kNoValue, 0}}},
      {"Set the error variances of Y1 and Y2 to 0.5\n", {{13, 1, 1, 1, 1, 0.5f, 0}, {13, 2, 2, 2, 2, 0.5f, 0}}},
      {"Set the Variances of Ksi1 Ksi2 to 1\n", {{13, 6, 6, 6, 6, 1.0f, 0}, {13, 7, 7, 7, 7, 1.0f, 0}}},
      {"Set the error variances of Y1 - Y2 Y3 to 0.25\n", {{13, 1, 2, 2, 1, 0.25f, 0}, {13, 3, 3, 3, 3, 0.25f, 0}}},
      {"Let the error variances of Y1 Y2 Y3 be equal\n",
       {{30, 1, 1, 1, 1, kNoValue, 0}, {30, 1, 1, 2, 2, kNoValue, 0}, {30, 1, 1, 3, 3, kNoValue, 0}}},
      {"Let the error variances of Y1 - Y3 be equal\n", {{30, 1, 1, 1, 3, kNoValue, 0}}},
      {"Let the errors of Y1 Y2 Y3 correlate\n",
       {{13, 1, 1, 2, 2, kNoValue, 0}, {13, 1, 1, 3, 3, kNoValue, 0}, {13, 2, 2, 3, 3, kNoValue, 0}}},
      {"Let the errors of Y1 - Y2 Y3 be uncorrelated\n", {{13, 1, 2, 1, 2, 0.0f, 0}, {13, 1, 2, 3, 3, 0.0f, 0}}},
      {"Let the paths from Ksi1 to Y1 Y2 be free\n", {{5, 1, 1, 6, 6, kNoValue, 0}, {5, 2, 2, 6, 6, kNoValue, 0}}},
      {"Set the paths from Ksi1 Ksi2 to Eta1 to 0.5\n", {{13, 5, 5, 6, 6, 0.5f, 0}, {13, 5, 5, 7, 7, 0.5f, 0}}},
      {"Let Ksi1 -> Y1 Y2 be free\n", {{5, 1, 1, 6, 6, kNoValue, 0}, {5, 2, 2, 6, 6, kNoValue, 0}}},
  };
  for (const Case& c : cases) {
    Sentences s(c.text);
    s.names = right8(std::vector<std::string>{"Y1", "Y2", "Y3", "X1", "Eta1", "Ksi1", "Ksi2", "Ksi3"});
    s.next();
    const std::vector<Relation> got = s.records();
    ASSERT_EQ(got.size(), c.records.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      const Relation& a = got[i];
      const Relation& b = c.records[i];
      EXPECT_EQ(a.kind, b.kind) << c.text << " record " << i;
      EXPECT_EQ(a.leftFirst, b.leftFirst) << c.text << " record " << i;
      EXPECT_EQ(a.leftLast, b.leftLast) << c.text << " record " << i;
      EXPECT_EQ(a.rightFirst, b.rightFirst) << c.text << " record " << i;
      EXPECT_EQ(a.rightLast, b.rightLast) << c.text << " record " << i;
      EXPECT_EQ(a.value, b.value) << c.text << " record " << i;
    }
    EXPECT_EQ(s.pb.nr, 1 + 7 * static_cast<int>(got.size())) << c.text;
    EXPECT_EQ(s.st.synerr.count, 0) << c.text;
  }
}

// A list that the sentence's form cannot take is refused naming the sentence (a counted
// error: the run stops before the model), and no element of it is stored.
TEST(TalmoreRelations, ListsASentenceCannotTakeAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"Let the errors of Y1 Y2 and Y3 correlate\n",
       "AND stands among 3 variables: write one sentence for each pair, or list them without AND."},
      {"Set the path from Ksi1 to Eta1 equal to the paths from Ksi2 to Eta1 Y1\n",
       "An equality relates two elements (two or four names); this sentence names 5."},
      {"Let the paths Ksi1 Ksi2 Eta1 be free\n",
       "The sentence names 3 variables but not which paths: write the paths from the ones to the others."},
  };
  for (const Case& c : cases) {
    Sentences s(c.text);
    s.names = right8(std::vector<std::string>{"Y1", "Y2", "Y3", "X1", "Eta1", "Ksi1", "Ksi2", "Ksi3"});
    s.next();
    EXPECT_EQ(talmore::linetr(s.st, s.line, s.pos, s.len, s.names, static_cast<int>(s.names.size()), s.pb.value,
                              s.kind, s.pb.more),
              1)
        << c.text;
    EXPECT_EQ(s.st.synerr.count, 1) << c.text;
    const std::string rep = s.report();
    EXPECT_NE(rep.find(std::string("S_Y_N_T_A_X  E_R_R_O_R: ") + c.message), std::string::npos) << rep;
    std::string sentence = c.text;
    sentence.pop_back();
    EXPECT_NE(rep.find("The line was: " + sentence), std::string::npos) << rep;
  }
}

// Undefined names are reported and counted, and the line's other terms are still stored; a
// relationship block ends at the next sentence, which is handed back.
TEST(TalmoreRelations, UndefinedNamesAndTheEndOfTheBlock) {
  Sentences s("Relationships\nY1 = Eta9 Eta1\nY2 = 3\nOptions: ND=3\n");
  s.names = right8(std::vector<std::string>{"Y1", "Y2", "Eta1"});
  s.next();
  const auto records = s.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rightFirst, 3);
  EXPECT_EQ(s.kind, sentence::Korvel);
  EXPECT_EQ(s.st.synerr.count, 2);
  const std::string rep = s.report();
  EXPECT_NE(rep.find(" W_A_R_N_I_N_G: Variable \"ETA9\" is not defined."), std::string::npos);
  EXPECT_NE(rep.find(" W_A_R_N_I_N_G: Variable \"3\" is not defined."), std::string::npos);
}

// The classes of the variables from the records: an observed variable is y when it depends
// on an eta (or, without latent variables, on an observed variable), x otherwise; a latent
// variable is eta when it depends on something, ksi otherwise; variables in no record are
// left out; without records the default model keeps every variable.
TEST(TalmoreModel, VariablesAreClassified) {
  struct Case {
    const char* text;
    int nlat;  // latent names: Eta1 Ksi1 (2) or none (0)
    std::vector<int32_t> types;  // Y1 Y2 X1 Z [Eta1 Ksi1]: 1 y, 2 x, 3 eta, 4 ksi, 0 out
    int dm;
  } cases[] = {
      {"Relationships\nY1 = Ksi1\n", 2, {2, 0, 0, 0, 0, 4}, 0},
      {"Relationships\nY1 = Eta1\nEta1 = Ksi1\nX1 = Ksi1\n", 2, {1, 0, 2, 0, 3, 4}, 0},
      {"Relationships\nY1 = X1 Y2\n", 0, {1, 2, 2, 0}, 0},
      {"Relationships\nY1 = Ksi1\nLet the errors of Y2 and Z correlate\n", 2, {2, 2, 0, 2, 0, 4}, 0},
      {"Paths\nKsi1 -> Eta1\nEta1 -> Y1 - X1\n", 2, {1, 1, 1, 0, 3, 4}, 0},
      {"", 2, {2, 2, 2, 2, 4, 4}, 1},
  };
  for (const Case& c : cases) {
    Sentences s(c.text);
    std::vector<std::string> names{"Y1", "Y2", "X1", "Z"};
    if (c.nlat == 2) names.insert(names.end(), {"Eta1", "Ksi1"});
    s.names = right8(names);
    s.pb.p = 4;
    s.pb.nlat = c.nlat;
    if (*c.text != '\0') {
      s.next();
      do s.records(); while (s.kind != sentence::Title);
    }
    int dm = 0;
    talmore::intprt(s.st, s.pb, dm);
    EXPECT_EQ(s.pb.type, c.types) << c.text;
    EXPECT_EQ(dm, c.dm) << c.text;
    for (int t = 1; t <= 4; ++t)
      EXPECT_EQ(s.st.parm.w(3 + t), std::count(c.types.begin(), c.types.end(), t)) << c.text << t;
    EXPECT_EQ(s.st.synerr.count, 0) << c.text;
  }
}

// The numeric sentences and the order of the variables.
TEST(TalmoreOptions, NumericSentencesAndReorder) {
  {
    Sentences s("Sample Size = 250\nNumber of Decimals = 3\nMethod of Estimation: Two-Stage Least "
                "Squares\nAdmissibility Check = Off\nSample Size\n300\nMethod: nothing\n");
    double word = 0.0;
    int next = -1;
    for (int k = 0; k < 5; ++k) {
      s.next();
      ASSERT_EQ(talmore::rsize(s.st, s.kind, s.line, s.pos, s.len, word, s.st.lunits.command, next,
                               s.dunit),
                0);
      EXPECT_EQ(next, -1);
      if (k == 0) {
        EXPECT_EQ(word, 249.0);
        EXPECT_EQ(s.st.dim.slot(slot::NOBS), 250);
      }
    }
    EXPECT_EQ(word, 299.0);
    EXPECT_EQ(s.st.dim.slot(slot::ND), 3);
    EXPECT_EQ(s.st.outp.ime(), 3);
    EXPECT_EQ(s.st.outp.w(18), 0);
    EXPECT_EQ(s.st.conv.w(6), 255);
    s.next();
    talmore::rsize(s.st, s.kind, s.line, s.pos, s.len, word, s.st.lunits.command, next, s.dunit);
    EXPECT_EQ(s.st.synerr.count, 1);
    EXPECT_NE(s.report().find("S_Y_N_T_A_X  E_R_R_O_R: No valid name for a method found."),
              std::string::npos);
  }
  {
    Sentences s("Method: Instrumental Variables\nReorder Variables: X3 X1\nSample Size = 9\n");
    s.names = right8(std::vector<std::string>{"X1", "X2", "X3", "X4"});
    double word = 0.0;
    int next = -1;
    s.next();
    talmore::rsize(s.st, s.kind, s.line, s.pos, s.len, word, s.st.lunits.command, next, s.dunit);
    EXPECT_EQ(s.st.outp.ime(), 3);
    EXPECT_EQ(s.st.outp.w(18), 1);
    ASSERT_EQ(s.next(), sentence::Reorder);
    std::vector<int32_t> order;
    ASSERT_EQ(talmore::reord(s.st, s.names, 4, order, s.line, s.pos, s.len, s.st.lunits.command,
                             next, s.dunit),
              0);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 1, 2, 4}));
    EXPECT_EQ(s.st.efap.w(4), 2);
    EXPECT_EQ(next, sentence::SampleSize);
  }
}

TEST(TalmoreOptions, OutputOptions) {
  Sentences s("Options: RS ND=3 TS AD=OFF IT=250\nKORVEL Output: ALL\n");
  int ridge = 0;
  ASSERT_EQ(s.next(), sentence::Korvel);
  EXPECT_EQ(s.st.talmore.equationForm(), 1);
  ASSERT_EQ(talmore::koropt(s.st, s.line, s.pos, s.len, ridge), 0);
  EXPECT_EQ(s.st.outp.w(3), 1);
  EXPECT_EQ(s.st.dim.slot(slot::ND), 3);
  EXPECT_EQ(s.st.outp.ime(), 3);
  EXPECT_EQ(s.st.outp.w(11), 1);
  EXPECT_EQ(s.st.dim.slot(slot::LPT), 1);
  EXPECT_EQ(s.st.conv.w(5), 250);
  ASSERT_EQ(s.next(), sentence::Korvel);
  EXPECT_EQ(s.st.talmore.equationForm(), 0);
  ASSERT_EQ(talmore::koropt(s.st, s.line, s.pos, s.len, ridge), 0);
  for (int w = 3; w <= 6; ++w) EXPECT_EQ(s.st.outp.w(w), 1) << w;
  for (int sl : {slot::LPT, slot::LSE, slot::LTV, slot::LPC, slot::LMR, slot::LFS, slot::LFD, slot::LSS})
    EXPECT_EQ(s.st.dim.slot(sl), 1) << sl;
}

// The reserved words of Let/Set sentences cannot be names; names that occur twice are listed.
TEST(TalmoreNames, Checks) {
  Sentences s("");
  talmore::chkvlab(s.st, right8(std::vector<std::string>{"Y1", "Path", "error", "Paths"}));
  EXPECT_EQ(s.st.synerr.count, 2);
  EXPECT_EQ(talmore::chkvname(s.st, right8(std::vector<std::string>{"A", "B", "A", "C", "B"})), 1);
  const std::string rep = s.report();
  EXPECT_NE(rep.find("S_Y_N_T_A_X  E_R_R_O_R: Variable name \"Path\" can not be used as it "
                     "coincides\n\n" + std::string(25, ' ') + "with a reserved word."),
            std::string::npos);
  EXPECT_NE(rep.find("S_Y_N_T_A_X  E_R_R_O_R: Variable name \"error\""), std::string::npos);
  EXPECT_NE(rep.find("\n W_A_R_N_I_N_G:  The variable name        A occurs at least twice\n"
                     "                 The variable name        B occurs at least twice\n"),
            std::string::npos);
  EXPECT_NE(rep.find("  F_A_T_A_L  E_R_R_O_R: At least two variable names are identical."),
            std::string::npos);
}

}  // namespace
}  // namespace korvel
