// The parameter keywords of the matrix language and the options of the path-diagram line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "input/parameter_keywords.h"
#include "k1_fixture.h"
#include "output/messages.h"

namespace korvel {
namespace {

using k1test::Session;

// One keyword as ipval returns it. The value is the number after the "=", or a code when words
// stand there: LY=FU,FR packs both words into 911, and TE=SY gives 3.
struct Read {
  int key;
  double value;
};

// All keywords of one statement, up to the end of the line.
std::vector<Read> readAll(Session& r, int lineType, Ipval* last = nullptr) {
  std::vector<Read> out;
  // The bound turns a position that no longer advances into a failure instead of an endless loop.
  // The end of the line takes a call of its own, so at most 49 keywords fit.
  for (int guard = 0; guard < 50; ++guard) {
    int key = 0, opened = 0;
    double value = 0.0;
    std::string name;
    // The final 1 lets syntax errors be reported and counted; SilentModeReportsNothing passes 0.
    const Ipval rc = ipval(r.st, key, r.line, r.pos, r.len, value, name, lineType, opened, 1);
    if (rc != Ipval::Keyword) {
      if (last != nullptr) *last = rc;
      return out;
    }
    out.push_back({key, value});
  }
  ADD_FAILURE() << "no end of the line";
  return out;
}

// The same word can mean different things by line type, so each case carries its own: CL alone on
// type 3 comes back as RE with 2, but as CL when an "=" follows later on the line.
TEST(Ipval, KeywordsValuesAndCodes) {
  struct Case {
    std::string text;
    int lineType;
    std::vector<Read> expected;
  } cases[] = {
      {"NI=6 NO=100 MA=KM", 1, {{kw::NI, 6}, {kw::NO, 100}, {kw::MA, 3}}},
      {"ni = 6,no=2.5E2", 1, {{kw::NI, 6}, {kw::NO, 250}}},
      {"NI", 4, {{kw::NI, 1}}},                     // PA lines take matrix words alone
      {"LY=FU,FR TE=SY", 2, {{kw::LY, 11 + 100 * 9}, {kw::TE, 3}}},
      {"ALL", 3, {{kw::ALL, 1}}},
      {"AL", 2, {{kw::AL, 1}}},
      {"RE", 3, {{kw::RE, 1}}},
      {"CL", 3, {{kw::RE, 2}}},                     // CL without "=" closes the file
      {"CL SE=3", 3, {{kw::CL, 1}, {kw::SE, 3}}},   // an "=" later on: CL is itself
      {"TV SE", 3, {{kw::TV, 0}, {kw::SE, 1}}},
      {"MR NF=2", 38, {{kw::WE, 1}, {kw::NF, 2}}},  // MR on an FA line
      {"MR", 3, {{kw::MR, 1}}},
      {"FI NE=1", 2, {{kw::FI, 1}, {kw::NE, 1}}},   // FI on the MO line is the fixed-x word
      {"ME=GL IT=100 SE", 3, {{kw::ME, 2}, {kw::IT, 100}, {kw::SE, 1}}},
      {"FM", 3, {{kw::FM, 1}}},
  };
  for (auto& c : cases) {
    // A new session for each case, since the error count and the GALVIR word live in its state and
    // would carry over.
    Session r;
    r.statement(c.text);
    const auto got = readAll(r, c.lineType);
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, c.expected[i].key) << c.text << " #" << i;
      EXPECT_DOUBLE_EQ(got[i].value, c.expected[i].value) << c.text << " #" << i;
    }
    EXPECT_EQ(r.st.synerr.count, 0) << c.text;
  }
}

TEST(Ipval, FmClearsTheStreamsWord) {
  Session r;
  // Set beforehand, so that the 0 below can only come from reading FM.
  r.st.streams.w(1) = 1;
  r.statement("FM");
  readAll(r, 3);
  EXPECT_EQ(r.st.streams.w(1), 0);
}

// NI without a value gives no entry: the call reports it and goes on to NO. QX does come back, as
// Unknown, so three entries stand beside two counted errors.
TEST(Ipval, MissingValuesAndUnknownKeywordsAreSyntaxErrors) {
  Session r;
  r.st.galvir.w(1) = 1;
  r.statement("NI NO=5 QX=4 TO");
  const auto got = readAll(r, 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key, kw::NO);
  EXPECT_EQ(got[1].key, kw::Unknown);
  EXPECT_DOUBLE_EQ(got[1].value, 4.0);  // its value is read before the message
  EXPECT_EQ(got[2].key, kw::TO);        // TO needs no value
  EXPECT_EQ(r.st.synerr.count, 2);
  const std::string rep = r.report();
  EXPECT_NE(rep.find(" S_Y_N_T_A_X  E_R_R_O_R: NI must be assigned a value."), std::string::npos);
  EXPECT_NE(rep.find(" S_Y_N_T_A_X  E_R_R_O_R: QX is not a valid keyword."), std::string::npos);
}

TEST(Ipval, SilentModeReportsNothing) {
  Session r;
  r.st.galvir.w(1) = 1;
  r.statement("NI QX=1");
  int key = 0, opened = 0;
  double value = 0;
  std::string name;
  // A single call passes over the NI that lacks its value and returns at QX, with neither of them
  // counted.
  EXPECT_EQ(ipval(r.st, key, r.line, r.pos, r.len, value, name, 1, opened, 0), Ipval::Keyword);
  EXPECT_EQ(key, kw::Unknown);
  EXPECT_EQ(r.st.synerr.count, 0);
  EXPECT_EQ(r.report().find("E_R_R_O_R"), std::string::npos);
}

// A closing C or CONTINUE carries the statement on to the next input line, so the caller sees one
// run of keywords. With no line left to read the result is Failed, not Exhausted.
TEST(Ipval, ContinuationLines) {
  Session r;
  r.input("NO=5 MA=CM\n");
  r.statement("NI=3 C");
  Ipval last = Ipval::Keyword;
  const auto got = readAll(r, 1, &last);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].key, kw::NO);
  EXPECT_EQ(got[2].key, kw::MA);
  EXPECT_DOUBLE_EQ(got[2].value, 2.0);
  EXPECT_EQ(last, Ipval::Exhausted);

  Session ended;
  ended.input("");
  ended.statement("NI=3 CONTINUE");
  readAll(ended, 1, &last);
  EXPECT_EQ(last, Ipval::Failed);
}

// A file name after an OU keyword opens the file, and the value returned is its unit number. ALL=
// comes back under the key AL, so only the units tell the first two files apart.
TEST(Ipval, OutputFilesOnOuLines) {
  Session r;
  r.statement("AL=x.al ALL=y.all LY=ly.out MA=5 TV");
  std::vector<int> units;
  for (int i = 0; i < 5; ++i) {
    int key = 0, opened = 0;
    double value = 0;
    std::string name;
    ASSERT_EQ(ipval(r.st, key, r.line, r.pos, r.len, value, name, 3, opened, 1), Ipval::Keyword);
    if (i < 3) {
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(key, i == 2 ? kw::LY : kw::AL) << i;
      EXPECT_GE(value, 10.0);
      units.push_back(static_cast<int>(value));
    }
    if (i == 3) {
      EXPECT_EQ(key, kw::MA);
      EXPECT_DOUBLE_EQ(value, 5.0);  // a number names a unit
      EXPECT_TRUE(r.st.units.connected(5) || opened == 1);
    }
    if (i == 4) {
      EXPECT_EQ(key, kw::TV);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("x.al")));
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("y.all")));
  EXPECT_TRUE(std::filesystem::exists(r.dir.file("ly.out")));
  EXPECT_NE(units[0], units[1]);
}

TEST(Ipval, FileNamesOfDataLines) {
  Session r;
  r.statement("FI='my data.cov' FO");
  int key = 0, opened = 0;
  double value = 0;
  std::string name;
  ASSERT_EQ(ipval(r.st, key, r.line, r.pos, r.len, value, name, 9, opened, 1), Ipval::Keyword);
  EXPECT_EQ(key, kw::FI);
  EXPECT_DOUBLE_EQ(value, 0.0);
  // Only the 11 characters of the name are compared; the quotes are gone and the blank inside is
  // kept.
  EXPECT_EQ(name.substr(0, 11), "my data.cov");
  ASSERT_EQ(ipval(r.st, key, r.line, r.pos, r.len, value, name, 9, opened, 1), Ipval::Keyword);
  EXPECT_EQ(key, kw::FO);
}

TEST(Ipval, DataPreparationFilesAreHandedOver) {
  Session r;
  // Console output goes to r.out, where the message written before the stop can be read back.
  r.st.units.setConsole(&r.in, &r.out);
  r.statement("NI=3 SM=1");
  EXPECT_THROW(readAll(r, 1), ErrorStop);
  EXPECT_EQ(r.out.str(),
            "        Calling GALVIR when line\n        NI=3 SM=1\n        was read\n");
  EXPECT_FALSE(r.st.units.connected(r.st.lunits.report));

  // once a word of neither language was read, SM is an unknown keyword
  Session known;
  // Reading QX sets the GALVIR word to 1, so the SM after it is counted as a second error and
  // nothing is thrown.
  known.statement("QX=1 SM=1");
  const auto got = readAll(known, 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(known.st.galvir.w(1), 1);
  EXPECT_EQ(known.st.synerr.count, 2);
}

TEST(Ipval, GalvirKeywordsThatAreAlsoOursDoNotStop) {
  Session r;
  r.statement("NI=3 NO=5 MA=KM");
  EXPECT_EQ(readAll(r, 1).size(), 3u);
  EXPECT_EQ(r.st.galvir.w(1), 0);
}

// Reference quantiles of the standard normal distribution (python3:
// statistics.NormalDist().inv_cdf(0.975) and its square).
constexpr double kZ975 = 1.959963984540054;
// Also the 95% point of chi-square with one degree of freedom, which is what MI=5 is checked
// against.
constexpr double kChi95 = 3.841458820694124;

// SI sets the first two sizes and LU or UL the next two. Without IN they are multiplied by 0.3937,
// so 15 becomes 5.9055; IN holds for the whole line, even for an SI before it. A bare ND gives 1
// decimal, and ND=X gives 3.
TEST(Options, PathDiagramValues) {
  struct Case {
    std::string text;
    std::array<float, 6> expected;
    int32_t solution, decimals;
  } cases[] = {
      {"SI=15,10 LU=2,2", {15 * 0.3937f, 10 * 0.3937f, 2 * 0.3937f, 2 * 0.3937f, 0, 0}, 0, 2},
      {"SI=15,10 IN LU=2,2", {15, 10, 2, 2, 0, 0}, 0, 2},
      {"IN UL=3", {1, 1, 3, 1, 0, 0}, 0, 2},
      {"IN SI=7 ND=4 SS", {7, 1, 1, 1, 0, 0}, 1, 4},
      {"IN ST ND", {1, 1, 1, 1, 0, 0}, 1, 1},
      {"IN ND=X", {1, 1, 1, 1, 0, 0}, 0, 3},
  };
  for (const auto& c : cases) {
    Session r;
    // Ones as starting sizes show which words an option left alone: UL=3 changes the third and
    // keeps the fourth.
    r.st.ppath.values = {1, 1, 1, 1, 0, 0};
    r.statement("PD " + c.text, 3);
    int kind = 8, unit = r.st.lunits.command;
    int32_t solution = 0, decimals = 2;
    options(r.st, {}, kind, r.line, r.pos, r.len, solution, decimals, unit, 1);
    EXPECT_EQ(r.st.ppath.diagram, 1);
    EXPECT_EQ(kind, 0);
    // The last two words, the critical values, are left to the CriticalValues test.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(r.st.ppath.values[i], c.expected[i], 1e-5) << c.text << " word " << i + 2;
    EXPECT_EQ(solution, c.solution) << c.text;
    EXPECT_EQ(decimals, c.decimals) << c.text;
  }
}

// The numbers are percentages: TV=5 is two-sided and takes the normal quantile at 1 - 0.05/2 =
// 0.975, while MI=5 takes the chi-square point at 0.95. Without a number they become 9 and its
// square, 81.
TEST(Options, CriticalValues) {
  Session r;
  r.statement("PD TV=5 MI=5", 3);
  int kind = 8, unit = 2;
  int32_t solution = 2, decimals = 0;
  options(r.st, {}, kind, r.line, r.pos, r.len, solution, decimals, unit, 1);
  EXPECT_NEAR(r.st.ppath.values[4], kZ975, 1e-4);
  EXPECT_NEAR(r.st.ppath.values[5], kChi95, 1e-3);

  Session none;
  none.statement("PD TV MI SS", 3);
  // The solution is still 2 from above, since the first line had no word that changes it; the
  // check on SS relies on that.
  options(none.st, {}, kind, none.line, none.pos, none.len, solution, decimals, unit, 1);
  EXPECT_NEAR(none.st.ppath.values[4], 9.0, 1e-6);
  EXPECT_NEAR(none.st.ppath.values[5], 81.0, 1e-4);
  EXPECT_EQ(solution, 3);  // SS moves 2 to 3
}

// PD alone still switches the diagram on, and the first size keeps the value it had before the
// call.
TEST(Options, NothingLeftOnTheLine) {
  Session r;
  r.st.ppath.values = {12, 10, 4, 1, 0, 0};
  r.statement("PD", 3);
  int kind = 8, unit = 2;
  int32_t solution = 0, decimals = 0;
  options(r.st, {}, kind, r.line, r.pos, r.len, solution, decimals, unit, 1);
  EXPECT_EQ(r.st.ppath.diagram, 1);
  EXPECT_FLOAT_EQ(r.st.ppath.values[0], 12.0f);
}

}  // namespace
}  // namespace korvel
