/*
 * Pins down, character for character, the command text that the GALVIR syntax functions build from
 * option structures, variable numbers and names. Most checks pass small hand-made inputs to a
 * function and compare the returned string, so trailing blanks and leading newlines are part of
 * what is tested. The command-file test goes one step further: it fills a data description, has
 * the file written to a temporary directory and reads it back. Tests share no state, but within a
 * test a structure is often changed and used again, so the order of its steps matters.
 */
#include "kordata/galvir_syntax.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

using namespace kordata;

// Binary mode keeps line ends as written, so comparisons see the exact bytes. A file that cannot
// be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sizes the three per-variable arrays together so index k is valid in each. Names count from 1
// while indexes count from 0: pVarDesc[2] is V3. nVars must not be negative, because the cast to
// size_t would turn it into a huge size.
GALVIRSTRUCT dataSet(int nVars, int nCases) {
  GALVIRSTRUCT g;
  g.nVars = nVars;
  g.nCases = nCases;
  g.pVarDesc.resize(static_cast<size_t>(nVars));
  g.pCatLabels.resize(static_cast<size_t>(nVars));
  g.pCatValues.resize(static_cast<size_t>(nVars));
  for (int k = 0; k < nVars; ++k) g.pVarDesc[static_cast<size_t>(k)].szName = "V" + std::to_string(k + 1);
  return g;
}

TEST(GalvirSyntax, OutputLine) {
  struct Case {
    // Changes a freshly constructed structure, so a row lists just what differs from the defaults.
    std::function<void(GALOUSTRUCT&)> set;
    bool ra;
    const char* line;
  };
  // The rows show which settings depend on others. SM= needs a matrix type that is written: type 1
  // gives MA=KM, while the default and type 4 drop the file name. WI= and ND= come as a pair, so a
  // width of 10 without decimals is left out. With false for the second argument, RA= and its
  // format vanish together. One repetition writes no RP=.
  const std::vector<Case> cases = {
      {[](GALOUSTRUCT&) {}, true, "OU XT XM "},
      {[](GALOUSTRUCT& o) { o.nMatrixType = 1, o.bSaveSM = 1, o.strSMFile = "m.cm"; }, true, "OU MA=KM SM=m.cm XT XM "},
      {[](GALOUSTRUCT& o) { o.bSaveSM = 1, o.strSMFile = "m.cm"; }, true, "OU XT XM "},
      {[](GALOUSTRUCT& o) { o.nMatrixType = 4; }, true, "OU XT XM "},
      {[](GALOUSTRUCT& o) { o.bSaveRA = 1, o.strRAFile = "r.dat", o.nWidth = 10; }, true, "OU RA=r.dat XT XM "},
      {[](GALOUSTRUCT& o) { o.bSaveRA = 1, o.strRAFile = "r.dat", o.nWidth = 10, o.nDecimals = 3; }, true,
       "OU RA=r.dat WI=10 ND=3 XT XM "},
      {[](GALOUSTRUCT& o) { o.bSaveRA = 1, o.strRAFile = "r.dat", o.nWidth = 10, o.nDecimals = 3; }, false,
       "OU XT XM "},
      {[](GALOUSTRUCT& o) {
         // Turning on the tables and both normality tests removes XT and XM, which the other rows
         // carry, and adds BT.
         o.nMatrixType = 3, o.bSaveME = 1, o.strMEFile = "m", o.bSaveSD = 1, o.strSDFile = "s", o.bSetSeed = 1,
         o.nSeed = 77, o.nRepeat = 5, o.bSaveAC = 1, o.strACFile = "ac", o.bPrintAC = 1, o.bSaveAV = 1,
         o.strAVFile = "av", o.bPrintAV = 1, o.bPK = 1, o.bWidePrint = 1, o.bBivTables = 1, o.bBivNormTests = 1,
         o.bMultNormTests = 1;
       },
       true, "OU MA=MM ME=m SD=s IX=77 RP=5 AC=ac PA AV=av PV PK WP BT "},
      {[](GALOUSTRUCT& o) { o.nRepeat = 1, o.bSaveAC = 1, o.strACFile = "ac"; }, true, "OU AC=ac XT XM "},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    GALOUSTRUCT ou;
    cases[k].set(ou);
    EXPECT_EQ(GetOUString(ou, cases[k].ra), cases[k].line) << k;
  }
}

TEST(GalvirSyntax, ProcedureLines) {
  // The last argument picks the ending: 1 adds the variance ratio with six decimals and XN, 0 adds
  // nothing, and 2 adds XL without the ratio.
  EXPECT_EQ(ImputeLine(ImputeText({3, 5}, {1, 2}), 0.25, 1), "IMPUTE (3 5 ) (1 2 )  VR=0.250000 XN ");
  EXPECT_EQ(ImputeLine(ImputeText({3}, {1}), 0.5, 0), "IMPUTE (3 ) (1 ) ");
  EXPECT_EQ(ImputeLine(ImputeText({3}, {1}), 0.5, 2), "IMPUTE (3 ) (1 ) XL ");
  // An empty variable list drops the SE line together with its leading newline. Methods 0 and 2
  // start with FA and PC, and the final flag adds FS or PS to match.
  EXPECT_EQ(FactorAnalysisText({2, 5}, 1, "", false), "\nSE 2 5 \nFA MR");
  EXPECT_EQ(FactorAnalysisText({}, 0, "3", true), "FA NF=3 FS");
  EXPECT_EQ(FactorAnalysisText({}, 2, "2", true), "PC NF=2 PS");
  // A null instrument list leaves out the WITH part.
  EXPECT_EQ(RegressionText({4}, {1, 2}, nullptr), "RG 4 ON 1 2 ");
  const std::vector<int> instruments = {3, 5};
  EXPECT_EQ(RegressionText({4}, {1, 2}, &instruments), "RG 4 ON 1 2 WITH 3 5 ");
  // on the complete cases of the model's variables: each selected once, the RG line numbering
  // them in the selection (an x that is its own instrument keeps one place)
  EXPECT_EQ(CompleteCasesRegressionText({4}, {1, 2}, nullptr), "DA TR=LI\nSE 4 1 2 \nRG 1 ON 2 3 ");
  // The selection becomes 4 1 2 5, so variable 4 is number 1, 1 is 2, 2 is 3 and 5 is 4.
  // Instrument 2 was already selected as an x and keeps position 3, which gives WITH 3 4.
  const std::vector<int> ownInstrument = {2, 5};
  EXPECT_EQ(CompleteCasesRegressionText({4}, {1, 2}, &ownInstrument), "DA TR=LI\nSE 4 1 2 5 \nRG 1 ON 2 3 WITH 3 4 ");
  EXPECT_EQ(CompleteCasesRegressionText({3, 1}, {2}, nullptr), "DA TR=LI\nSE 3 1 2 \nRG 1 2 ON 3 ");

  RecodeRule r;
  r.numbers = {2, 3};
  r.labels = {"age", "income"};
  r.oldKind = kOldRange, r.low = "1", r.high = "5";
  r.newKind = kNewValue, r.newValue = "0";
  EXPECT_EQ(RecodeLine(r), "RE 2 3 old=1 - 5 new=0 ");
  EXPECT_EQ(RecodeEntry(r), "recode age income old=1 - 5 new=0 ");
  // low and high still hold 1 and 5 here, but the kind decides what is printed. The command line
  // gets the numeric missing code, the entry shown by name gets the word sysmiss.
  r.oldKind = kOldSysmis, r.newValue = "9";
  EXPECT_EQ(RecodeLine(r), "RE 2 3 old=-9.999990e+05 new=9 ");
  EXPECT_EQ(RecodeEntry(r), "recode age income old=sysmiss new=9 ");
  // With both kinds set to none, the leftover newValue is ignored and the trailing blank goes too.
  r.oldKind = kOldNone, r.newKind = kNewNone;
  EXPECT_EQ(RecodeLine(r), "RE 2 3 old=new=");

  // The line uses variable numbers and the text uses names. The last flag turns SC into SD and
  // adds the words about deleting.
  EXPECT_EQ(ValueCondition({1, 3}, {"a", "c"}, 1, "5", false).line, "SC 1 3 > 5");
  EXPECT_EQ(ValueCondition({1, 3}, {"a", "c"}, 1, "5", true).line, "SD 1 3 > 5");
  EXPECT_EQ(ValueCondition({1, 3}, {"a", "c"}, 1, "5", true).text,
            "Select those cases with value greater than 5 and delete: a c ");
  EXPECT_EQ(CaseNumberCondition(2, "100").line, "SC CASE < 100");
  EXPECT_EQ(CaseNumberCondition(0, "").line, "SC CASE ODD ");
  EXPECT_EQ(CaseNumberCondition(3, "5x").text, "Select those cases number that are greater than 5x");
  BootstrapOptions b;
  // Just the two save flags are set; the counts 100 and 50 and both file names come from the
  // defaults.
  b.saveMA = b.saveSD = true;
  EXPECT_EQ(BootstrapTail(b), " BS=100 SF=50 BM=mafile SD=sdfile ");
  EXPECT_EQ(FixThresholdsFirstLine("FT age", "th.dat"), "FT=th.dat   age");

  // 60 numbers: several "SE" lines of at most 78 characters, every number once, in order
  std::vector<int> many;
  // Multiples of 3 up to 180 mix one, two and three digits. With a blank after each they take 6 +
  // 90 + 108 = 204 characters, so 78 per line cannot hold them without splitting.
  for (int k = 1; k <= 60; ++k) many.push_back(k * 3);
  std::string text;
  AppendSelectLines(text, {3, 1, 7});
  EXPECT_EQ(text, "\nSE 3 1 7 ");
  text.clear();
  AppendSelectLines(text, many);
  ASSERT_EQ(text.substr(0, 4), "SE 3");
  std::istringstream in(text);
  std::string line, all;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_LE(line.size(), 78u);
    EXPECT_EQ(line.substr(0, 3), "SE ");
    // Joining the lines without their SE prefix must give back the list, so a number lost,
    // repeated or cut at a break shows up below.
    all += line.substr(3);
  }
  EXPECT_GT(count, 1);
  std::string expected;
  for (int n : many) expected += std::to_string(n) + " ";
  EXPECT_EQ(all, expected);

  GALVIRSTRUCT g = dataSet(3, 1);
  g.pVarDesc[1].nType = 1;
  EXPECT_EQ(ContinuityCode(g), 2);
  EXPECT_EQ(VariableNumber(g, "V2"), 2);
  // Names are matched by exact case. An unmatched name gives one more than the number of
  // variables, here 3 + 1 = 4.
  EXPECT_EQ(VariableNumber(g, "v2"), 4);
}

TEST(GalvirSyntax, CommandFile) {
  engines::testing::TempDir dir;
  const std::string cmd = dir / "survey.GV2";
  GALVIRSTRUCT g = dataSet(9, 20);
  g.pVarDesc[0].szName = "NAME";
  // kUnset marks the unused third slot, so two codes appear in the MI line of NAME.
  g.pVarDesc[0].dMissCode = {9, 99, kUnset};
  g.pVarDesc[1].nType = 1;
  g.pVarDesc[2].dMissLow = 1, g.pVarDesc[2].dMissHigh = 2;
  g.pVarDesc[3].nCats = 2;
  g.pCatValues[3] = {0, 1};
  g.pCatLabels[3][0] = "no", g.pCatLabels[3][1] = "yes";
  g.dMissCode[0] = -1;
  g.nMissTreat = 1;
  std::string error;
  // The sixth argument, -9, asks for the data description as lines starting with an exclamation
  // mark; the later calls with 1 and 200 go without it. Eight names fit on a label line, so V9
  // starts a second one.
  ASSERT_TRUE(BuildGALVIRSyntax(g, {"OU XM"}, cmd, "/d/survey.gvd", 1, -9, 0, 0, error));
  EXPECT_EQ(slurp(cmd),
            "!GALVIR SYNTAX: Can be edited \n\n!Contents of GVDFILE: \n!-------------------- \n"
            "!DA NI=9 NO=20 MI= -1.00, -999999 TR=PA \n!LA\n!NAME V2 V3 V4 V5 V6 V7 V8 \n!V9 \n"
            "!OR NAME \n!CO V2 \n!OR V3 \n!OR V4 \n!OR V5 \n!OR V6 \n!OR V7 \n!OR V8 \n!OR V9 \n"
            "!CL V4 0 = no 1 = yes \n"
            "!MI   9.00,  99.00  NAME\n!MI   1.00 -   2.00 V3\n"
            "!End of Contents \n!--------------- \n\nSY='/d/survey.gvd'\nOU XM\n");

  g.nCaseWeightVar = 3;
  // nVars and pVarDesc must shrink together. Eight names fill the label line exactly, and no empty
  // continuation may follow.
  g.pVarDesc.resize(8);
  g.nVars = 8;
  ASSERT_TRUE(BuildGALVIRSyntax(g, {"OU XM"}, cmd, "/d/survey.gvd", 0, -9, 0, 0, error));
  const std::string weighted = slurp(cmd);
  EXPECT_NE(weighted.find("!DA NI=8 NO=0 \n!LA\n!NAME V2 V3 V4 V5 V6 V7 V8 \n!WE 3 \n"), std::string::npos)
      << weighted;

  ASSERT_TRUE(BuildGALVIRSyntax(g, {"RE 2 3 old=1 - 5 new=0 ", "OU XM"}, cmd, "/d/survey.gvd", 1, 1, 0, 0, error));
  EXPECT_EQ(slurp(cmd), "!GALVIR SYNTAX: Can be edited \nSY='/d/survey.gvd'\nRE 2 3 old=1 - 5 new=0 \nOU XM\n");
  ASSERT_TRUE(BuildGALVIRSyntax(g, {"x"}, cmd, "/d/s.gvd", 1, 200, 1, 1, error));
  // Searching from index 5 skips the header at the start of the file and finds a second one. If
  // there were none, find would return npos and substr would throw.
  EXPECT_EQ(slurp(cmd).substr(slurp(cmd).find("!GALVIR", 5)),
            "!GALVIR SYNTAX: Can be edited \nRP=200 SY='/d/s.gvd'\n REx\n");

  // The path is written between single quotes in SY=, so a path containing a quote is refused and
  // named in the error.
  EXPECT_FALSE(BuildGALVIRSyntax(g, {}, cmd, "/d/it's.gvd", 1, 1, 0, 0, error));
  EXPECT_NE(error.find("it's.gvd"), std::string::npos);
  // The directory "no" was not created, so opening the file for writing fails.
  EXPECT_FALSE(BuildGALVIRSyntax(g, {}, dir / "no/x.GV2", "/d/s.gvd", 1, 1, 0, 0, error));
  EXPECT_NE(error.find("Unable to write"), std::string::npos);
}

}  // namespace

namespace {

// Both ends are included; from greater than to gives an empty list.
std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int k = from; k <= to; ++k) v.push_back(k);
  return v;
}

// A final newline adds no empty last element, so the line counts below count real lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

}  // namespace

// Compute's line converter: LOG/POW lines in any case and exact-case LG lines stay; others get
// "NE " after the chi-square and square-root rewrites.
TEST(GalvirSyntax, ComputeLineConverter) {
  // The square root applies to the next operand alone, so X + 1 becomes X**0.5 + 1. A df without a
  // number counts as 0. Lines that need multiplying out are written with ^, the others keep **.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Y = ChiSq; df=3", "NE Y = CRAND(3) "},
      {"Y = Sqrt of X + 1", "NE Y = X**0.5 + 1"},
      {"LOG AGE AL=0 BE=1", "LOG AGE AL=0 BE=1"},
      {"pow age AL=0 BE=1 GA=1", "pow age AL=0 BE=1 GA=1"},
      {"LG Y2= Y LAG=1", "LG Y2= Y LAG=1"},
      {"lg y2= y LAG=1", "NE lg y2= y LAG=1"},
      {"ChiSq; df=", "NE  CRAND(0) "},
      {"Z = chisq;  DF = 12 * 2", "NE Z = CRAND(12) * 2"},
      {"A = ChiSq; df=2 + ChiSq; df=4", "NE A = CRAND(2) + CRAND(4) "},
      {"  W = NRAND*2", "NE W = NRAND*2"},
      // division and parentheses, which the engine lacks, multiplied out
      {"MEAN = (X1 + X2 + X3) / 3", "NE MEAN = 0.3333333333*X1 + 0.3333333333*X2 + 0.3333333333*X3"},
      {"R = Sqrt of X / 2", "NE R = 0.5*X^0.5"},
      {"A = 2 / (X1 + 1)", "NE A = 2 / (X1 + 1)"},  // no such sum: left for the engine to report
  };
  for (const auto& [line, converted] : cases) EXPECT_EQ(ConvertLine(line), converted) << line;
  // An empty result means the expression could not be expanded: a divisor that is a sum or zero,
  // an unclosed parenthesis, or a missing operand. That is why X1 - X1 must give "0" and not an
  // empty string.
  const std::vector<std::pair<const char*, const char*>> expanded = {
      {"( age + income + wt) / 3", "0.3333333333*age + 0.3333333333*income + 0.3333333333*wt"},
      {"(X1 + X2)*(X1 - X2)", "X1^2 - X2^2"},
      {"X1 / X2", "X1*X2^-1"},
      {"X1 / (2*X2^2)", "0.5*X1*X2^-2"},
      {"-(X1 - 3)", "-X1 + 3"},
      {"(X1 + 1)**2", "X1^2 + 2*X1 + 1"},
      {"CRAND(3) / 2 + TIME", "0.5*CRAND(3) + TIME"},
      {"('new var' + 1) * 4", "4*'new var' + 4"},
      {"X1 - X1", "0"},
      {"2 / (X1 + 1)", ""},
      {"X1 / 0", ""},
      {"(X1 + 1", ""},
      {"X1 +", ""},
  };
  for (const auto& [rhs, out] : expanded) EXPECT_EQ(ExpandExpression(rhs), out) << rhs;
  // the box's text: CR LF pieces trimmed; empty pieces are not sent (galvir27 stops on "NE ")
  EXPECT_EQ(ComputeLines("ROOT = Sqrt of SCORE + 1\r\n\r\n  LOG AGE AL=0 BE=1\r\n \r\n"),
            std::vector<std::string>({"NE ROOT = SCORE**0.5 + 1", "LOG AGE AL=0 BE=1"}));
  EXPECT_TRUE(ComputeLines("").empty());
}

// Censored and logistic texts: numbers split at 72 with three blanks before a continuation.
TEST(GalvirSyntax, CensoredAndLogisticTexts) {
  EXPECT_EQ(CensoredText({3, 5}, {1, 2}), "CO 3 5 1 2\nCR 3 5 ON 1 2\nOU\n");
  EXPECT_EQ(CensoredText({3, 5}, {}), "CO 3 5 \nCR 3 5\nOU\n");
  EXPECT_EQ(CensoredText({}, {}), "CO  \nCR \nOU\n");
  EXPECT_EQ(LogisticText({4, 6}, {1, 2}, true), "CO 1 2\nLR 4 6 ON 1 2\nOU AP\n");
  // Unlike the censored text, the logistic one keeps ON when the second list is empty, and its CO
  // line names the second list alone.
  EXPECT_EQ(LogisticText({}, {}, false), "CO \nLR  ON \nOU\n");

  const std::vector<std::string> lines = linesOf(LogisticText({4, 6}, range(10, 39), false));
  ASSERT_EQ(lines.size(), 5u);
  // "CO" and 23 numbers of three characters make 2 + 69 = 71. The next blank would be at index 74,
  // beyond the limit.
  EXPECT_EQ(lines[0].size(), 71u);  // "CO 10 ... 32"; the whole line has 92 characters
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " 32");
  EXPECT_EQ(lines[1], "   33 34 35 36 37 38 39");
  // "LR 4 6 ON 10 ..." is cut at the last blank by index 72 too
  EXPECT_EQ(lines[2].size(), 72u);
  // "LR 4 6 ON" takes 9 characters and 21 numbers take 63, which makes exactly 72, so this line
  // ends at 30.
  EXPECT_EQ(lines[2].substr(0, 13), "LR 4 6 ON 10 ");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 3), " 30");
  EXPECT_EQ(lines[3], "   31 32 33 34 35 36 37 38 39");
  EXPECT_EQ(lines[4], "OU");
}

// Probit lines: names split with their own prefixes, the first fixed-threshold line names the
// thresholds file.
TEST(GalvirSyntax, ProbitLines) {
  std::vector<std::string> fixed = {"FT V1"};
  EXPECT_EQ(ProbitLines({"V1", "V2"}, {"AGE"}, fixed, "thr.dat", {"MT V2"}),
            std::vector<std::string>({"SE V1 V2", "SE AGE", "Covariates AGE", "FT=thr.dat   V1", "MT V2"}));
  EXPECT_EQ(fixed[0], "FT=thr.dat   V1");  // rewritten in the dialog's list
  std::vector<std::string> none;
  // Empty lists still produce their three keywords, without a trailing blank.
  EXPECT_EQ(ProbitLines({}, {}, none, "", {}), std::vector<std::string>({"SE", "SE", "Covariates"}));
  std::vector<std::string> noFile = {"FT V1"};
  EXPECT_EQ(ProbitLines({}, {"AGE"}, noFile, "", {})[3], "FT=   V1");

  std::vector<std::string> names;
  // The twenty names with their blanks take 9 * 6 + 11 * 7 = 131 characters, so the SE line and
  // the Covariates line must both be split at 76.
  for (int k = 1; k <= 20; ++k) names.push_back("ITEM" + std::to_string(k));
  const std::vector<std::string> lines = ProbitLines({}, names, none, "", {});
  ASSERT_GT(lines.size(), 4u);
  for (const std::string& l : lines) EXPECT_LE(l.size(), 76u) << l;
  EXPECT_EQ(lines[2].substr(0, 3), "SE ");  // the covariates' SE continuation
  EXPECT_EQ(lines.back().substr(0, 11), "Covariates ");
}

// Multiple imputation: the SE line and the method line; the criterion's check.
TEST(GalvirSyntax, MultipleImputation) {
  // The second argument chooses EM or MC. The criterion is passed as text and appears as typed, so
  // 1E-4 is not reformatted.
  EXPECT_EQ(MultipleImputationText({2, 3, 7}, 0, "0.00001", 200, 0, false), "SE 2 3 7\nEM CC = 0.00001 IT = 200 TC = 0");
  EXPECT_EQ(MultipleImputationText({}, 1, "1E-4", 50, 2, true), "\nSE\nMC CC = 1E-4 IT = 50 TC = 2");
  const std::vector<std::string> lines = linesOf(MultipleImputationText(range(1, 40), 0, "0.00001", 200, 0, false));
  ASSERT_EQ(lines.size(), 3u);
  // The third line is the method line, so the loop stops before it.
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_LE(lines[k].size(), 76u);
    EXPECT_EQ(lines[k].substr(0, 3), "SE ");
  }
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), " 40");

  // 0 accepts, 1 rejects the form and 2 rejects the size or an empty text. Both bounds, 0.01 and
  // 0.0000001, are accepted. Leading blanks pass but trailing ones do not. 0x1p-10 is about
  // 0.00098, within the range, yet fails for its hexadecimal form.
  const std::vector<std::pair<const char*, int>> criteria = {
      {"0.01", 0}, {"0.0000001", 0}, {"  1E-5", 0}, {"0.011", 2}, {"0.00000009", 2}, {"", 2},
      {"abc", 1},  {"0.001 ", 1},    {"0.001X", 1}, {"0x1p-10", 1}, {"INF", 1}};
  for (const auto& [text, result] : criteria) EXPECT_EQ(CheckCriterion(text), result) << text;
}
