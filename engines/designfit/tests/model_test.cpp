// The syntax reader: word stack, statements, options and the model description it fills.
#include <gtest/gtest.h>

#include "dfit_test.h"
#include "dfitparser.h"
#include "dfitutils.h"

namespace {

using designfit::Model;
using designfit::Run;
using designfit::testing::Folder;
using designfit::testing::exists;

// Reads a deck (with the data file d.dat) as a run does; false when the run stopped.
struct Reading {
  // The folder is a member, so the files a run leaves behind can still be checked after the
  // constructor returns, as the test of m_RAW.CSV does.
  Folder dir;
  designfit::Run run;
  Model m;
  bool ok = false;
  std::string report;
  // The default data are two cases of five values, which matches the five INPUT names of kHead; a
  // test with another INPUT list passes its own data.
  Reading(const std::string& deck, const std::string& data = "1 2 3 4 5\n6 7 8 9 10\n") {
    dir.put("m.syn", deck);
    dir.put("d.dat", data);
    std::filesystem::create_directories(dir.path() / "scratch");
    run.scratch = dir / "scratch";
    run.syntaxName = dir / "m.syn";
    run.outputName = dir / "m.OUT";
    run.stemname = dir / "m.";
    run.stempos = static_cast<int>(run.stemname.size());
    run.syntaxDir = dir.path().string() + "/";
    try {
      designfit::gzlminput(run, m);
      ok = true;
    } catch (const designfit::Stop&) {
    }
    // Closed before the report is read back, so that buffered text has reached the disk. A stopped
    // run gets here too, since Stop is swallowed above, and its report can still be examined.
    run.units.closeAll();
    report = dir.get("m.OUT");
  }
  // Positions count from 1. The table's cells are trimmed so that they compare equal to plain
  // names.
  std::string cws(int i) const { return designfit::trimmed(m.cws[i]); }
};

// Adds 14 words to the stack (2 + 4 + 8), so the first word of a test's own statements has index
// 14.
const std::string kHead = "GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = a b c d e ;\n";

TEST(DesignFitSyntax, Defaults) {
  Reading r(kHead + "COVARS = b ; DEPVAR = a ;\n");
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_EQ(r.m.dist, 6);
  EXPECT_EQ(r.m.link, 6);
  EXPECT_EQ(r.m.scale, 2);
  EXPECT_EQ(r.m.intercept, 0);
  EXPECT_EQ(r.m.method, 1);
  EXPECT_EQ(r.m.maxiter, 100);
  EXPECT_DOUBLE_EQ(r.m.converge, 1.0E-5);
  EXPECT_EQ(r.m.rws[1], -888888.0);
  EXPECT_EQ(r.m.rws[2], 1.0);
  // raw data: the absent roles point at the constant column after the INPUT variables
  const int* iws = r.m.iws.data();
  EXPECT_EQ(iws[1], 5);
  EXPECT_EQ(iws[2], 2);  // a and b used
  EXPECT_EQ(iws[3], 1);
  EXPECT_EQ(iws[4], 1);
  // Slots 21 to 25 hold positions in this same array, hence the double index. With five INPUT
  // names the constant column is 5 + 1 = 6; b, the covariate, is 2 and a, the response, is 1.
  EXPECT_EQ(iws[iws[21]], 6);
  EXPECT_EQ(iws[iws[22]], 6);
  EXPECT_EQ(iws[iws[23]], 6);
  EXPECT_EQ(iws[iws[24]], 2);
  EXPECT_EQ(iws[iws[25]], 1);
  // The two cases of the default data, then the eight working columns named below.
  EXPECT_EQ(iws[41], 2);
  EXPECT_EQ(iws[42], 8);
  // after the data pass the name table holds the working columns
  const std::vector<std::string> names = {"a", "Ntrials", "Offset", "b", "Freq", "Weights", "Stratum", "Cluster"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.cws(i + 1), names[i]);
  EXPECT_NE(r.report.find("No sample design is specified!"), std::string::npos);
}

TEST(DesignFitSyntax, Options) {
  struct Case {
    std::string statements;
    int dist, link, pwr, intercept, dispersion, scale;
  };
  // A pair of words after LINK = leaves the default 6, while YESS still counts as yes. SCALE = ML
  // turns the dispersion on for GAM but not for POI. Lower-case values are accepted.
  const std::vector<Case> cases = {
      {"DISTRIBUTION = ber ; LINK = LOGIT ;", 2, 1, 0, 0, 0, 2},
      {"LINK = IDENTITY ;", 6, 6, 0, 0, 0, 2},
      {"DISTRIBUTION = BIN ; LINK = LOGISTIC ;", 5, 1, 0, 0, 0, 2},
      {"LINK = PWR[3] ;", 6, 9, 3, 0, 0, 2},
      {"LINK = LOGIT PROBIT ;", 6, 6, 0, 0, 0, 2},
      {"INTERCEPT = NOPE ;", 6, 6, 0, 0, 0, 2},
      {"INTERCEPT = YESS ;", 6, 6, 0, 1, 0, 2},
      {"DISTRIBUTION = GAM ; LINK = LOG ; SCALE = ML ;", 8, 5, 0, 0, 1, 1},
      {"DISTRIBUTION = POI ; LINK = LOG ; SCALE = ML ;", 3, 5, 0, 0, 0, 1},
      {"DISTRIBUTION = NBIN ; LINK = LOG ; DISPERSION = yes ; SCALE = pearson ;", 4, 5, 0, 0, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    Reading r(kHead + c.statements + "\nCOVARS = b ; DEPVAR = a ;\n");
    ASSERT_TRUE(r.ok) << r.report;
    EXPECT_EQ(r.m.dist, c.dist);
    EXPECT_EQ(r.m.link, c.link);
    EXPECT_EQ(r.m.pwr, c.pwr);
    EXPECT_EQ(r.m.intercept, c.intercept);
    EXPECT_EQ(r.m.dispersion, c.dispersion);
    EXPECT_EQ(r.m.scale, c.scale);
  }
  // A number after DISPERSION = is stored as a value in rws[2] and leaves the flag at 0; the word
  // yes in the table above sets the flag instead.
  Reading d(kHead + "DISPERSION = 2.5 ;\nCOVARS = b ; DEPVAR = a ;\n");
  EXPECT_EQ(d.m.rws[2], 2.5);
  EXPECT_EQ(d.m.dispersion, 0);
}

TEST(DesignFitSyntax, GzlmOptions) {
  Reading r("GZLMOPTIONS MaxIter = 50 CONVERGE = 1E-8 OUTPUT = ALL METHOD = NEWTON ITERDETAILS = yes"
            " MissingCode=-9 Method=Fisher ;\nINFILE = d.dat ;\nINPUT = a b c d e ;\nCOVARS = b ; DEPVAR = a ;\n");
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_EQ(r.m.maxiter, 50);
  EXPECT_EQ(r.m.converge, 1E-8);
  // OUTPUT = ALL switches on both exports, and the raw data file is looked for below.
  EXPECT_EQ(r.m.rawdata, 1);
  EXPECT_EQ(r.m.residuals, 1);
  EXPECT_EQ(r.m.method, 2);  // the first METHOD counts
  EXPECT_EQ(r.m.iterdetails, 1);
  EXPECT_EQ(r.m.missing, -9.0);
  EXPECT_EQ(r.m.rws[1], -9.0);
  EXPECT_TRUE(exists(r.dir, "m_RAW.CSV"));
  Reading none("GZLMOPTIONS MISSINGCODE = -999999 ;\nINFILE = d.dat ;\nINPUT = a b c d e ;\n"
               "COVARS = b ; DEPVAR = a ; MISSING_DAT = -7 ;\n");
  // The code -999999 is not taken over: the default -888888 stays, and isMissing treats -999999 as
  // missing whatever the code is. MISSING_DAT then sets rws[1] alone, so the two values differ.
  EXPECT_EQ(none.m.missing, -888888.0);
  EXPECT_EQ(none.m.rws[1], -7.0);
}

TEST(DesignFitSyntax, NameLists) {
  struct Case {
    std::string input, covars;
    std::vector<std::string> names;  // covariate cells
    std::vector<int> slots;
    std::string data;  // two cases of as many values as INPUT names
  };
  // A slot is the position of the name in INPUT, negative when the covariate is marked with $. The
  // descending range x4 : x1 adds no names, so x2 is left as the single covariate.
  const std::vector<Case> cases = {
      {"x1 x2 x3 x4 y", "x1 : x4", {"x1", "x2", "x3", "x4"}, {1, 2, 3, 4}, "1 2 3 4 5\n2 3 4 5 6\n"},
      {"x1 x2 x3 x4 y", "x4 : x1 x2", {"x2"}, {2}, "1 2 3 4 5\n2 3 4 5 6\n"},
      {"'a b' c y", "'a b' c", {"a b", "c"}, {1, 2}, "1 2 3\n2 3 4\n"},
      {"age x y region", "age region$", {"age", "region$"}, {1, -4}, "1 2 3 4\n2 3 4 5\n"},
      {"gbeta1 x y", "gbeta1", {std::string(1, static_cast<char>(225)) + "1"}, {1}, "1 2 3\n2 3 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.covars);
    Reading r("GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = " + c.input + " ;\nCOVARS = " + c.covars +
              " ; DEPVAR = y ;\n", c.data);
    ASSERT_TRUE(r.ok) << r.report;
    // working names: response, trials, offset, then the covariates
    for (size_t i = 0; i < c.names.size(); ++i) {
      std::string expect = c.names[i];
      // Two levels need one working column, and its name carries the level number in place of the
      // $.
      if (c.slots[i] < 0) expect.back() = '1';  // a categorical covariate with two levels
      EXPECT_EQ(r.cws(static_cast<int>(i) + 4), expect);
    }
  }
  // slots before the data pass
  Reading s("GZLMOPTIONS ;\nINFILE = d.dat ;\nINPUT = age x y u region ;\nINTERCEPT = YES ;\n"
            "COVARS = age region$ ; DEPVAR = y ;\n", "30 1 2 3 4\n40 1 2 3 5\n50 1 2 3 6\n");
  ASSERT_TRUE(s.ok) << s.report;
  const int* iws = s.m.iws.data();
  EXPECT_EQ(iws[iws[24]], 6);  // the intercept: the constant column
  EXPECT_EQ(iws[iws[24] + 1], 1);
  // Region is the fifth INPUT name and categorical, hence -5.
  EXPECT_EQ(iws[iws[24] + 2], -5);
  // Intercept, age and region$ are three entries; region's three levels take two columns, which
  // makes four.
  EXPECT_EQ(iws[4], 3 + 1);  // three levels of region: one more column
  // Slot 50 + i is the mark of INPUT name i.
  EXPECT_EQ(iws[51], 1);     // age used
  EXPECT_EQ(iws[55], 0);     // region$ marks nothing
  EXPECT_EQ(s.cws(4), "intcept");
  EXPECT_EQ(s.cws(6), "region1");
  EXPECT_EQ(s.cws(7), "region2");
}

TEST(DesignFitSyntax, WordStack) {
  Reading r("GZLMOPTIONS ;\nTITLE = My analysis ; INFILE = d.dat ;\n"
            "INPUT = a b c d e ;\n! a comment\nCOVARS = b;DEPVAR=a ;\n/*\nanything at all\n");
  ASSERT_TRUE(r.ok) << r.report;
  // The title field is 80 characters wide: 13 of text with its outer blanks, then 67 of padding.
  EXPECT_EQ(r.m.title, " My analysis " + std::string(67, ' '));
  const std::vector<std::string> words = {"GZLMOPTIONS", ";", "TITLE", "=", "My", "analysis", ";", "INFILE", "=",
                                          "d.dat", ";", "INPUT", "=", "a", "b", "c", "d", "e", ";", "COVARS",
                                          "=", "b", ";", "DEPVAR", "=", "a", ";"};
  // The stack has neither the ! line nor what follows the slash-star, and b;DEPVAR=a is split
  // without any blanks to separate it.
  EXPECT_EQ(r.m.chnam, words);
  // a 16-character word and a 127-character line are accepted
  Reading w(kHead + "DEPVAR = abcdefghijklmnop" + std::string(98, ' ') + " ;\nCOVARS = b ; DEPVAR = a ;\n");
  EXPECT_NE(w.report.find("The name abcdefghijklmnop exceeds"), std::string::npos) << w.report;
  // TITLE at the end of a line takes the next line with "=" (the title field is not set)
  Reading t(kHead + "TITLE\n\n= Survey 'one' ;\nCOVARS = b ; DEPVAR = a ;\n");
  ASSERT_TRUE(t.ok) << t.report;
  EXPECT_EQ(t.m.title, std::string(80, ' '));
  // Skips the 14 words of kHead. The empty line adds no word, and the quotes stay on 'one'.
  EXPECT_EQ(std::vector<std::string>(t.m.chnam.begin() + 14, t.m.chnam.begin() + 19),
            (std::vector<std::string>{"TITLE", "=", "Survey", "'one'", ";"}));
  // the first scan reports a DEPVAR without ";" and goes on
  Reading d(kHead + "COVARS = b ;\nDEPVAR = a\n");
  EXPECT_TRUE(d.ok) << d.report;
  EXPECT_NE(d.report.find("* Missing ; in DEPVAR = paragraph *"), std::string::npos) << d.report;
  // 10 + 115 + 2 = 127 characters with the semicolon last, so a line cut any shorter would lose
  // the end of its statement.
  Reading l(kHead + "COVARS = b" + std::string(115, ' ') + " ;\nDEPVAR = a ;\n");
  EXPECT_TRUE(l.ok) << l.report;
}

TEST(DesignFitSyntax, MatrixAndRangeNames) {
  Folder dir;
  designfit::Run run;
  // No deck is read here, so the test opens the report unit itself.
  run.units.open(designfit::kReport, dir / "r.out", engines::UnitTable::Form::Text,
                 engines::UnitTable::Status::Replace);
  Model m;
  // Wraps the words as a COVARS paragraph and searches the whole stack, from word 1 to its last
  // word.
  auto list = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"COVARS", "="});
    words.push_back(";");
    m.chnam = words;
    int found = 0;
    std::vector<std::string> out = designfit::anames(run, m, 1, static_cast<int>(words.size()), found);
    for (std::string& n : out) n = designfit::trimmed(n);
    return out;
  };
  // The row number runs fastest, so the names come in column-major order.
  EXPECT_EQ(list({"b", ":", "2", "*", "3"}),
            (std::vector<std::string>{"b1,1", "b2,1", "b1,2", "b2,2", "b1,3", "b2,3"}));
  // The base is cut to four letters, which leaves room for the longest suffix, 10,1, in eight
  // characters.
  EXPECT_EQ(list({"longname", ":", "10", "*", "1"}).front(), "long1,1");
  EXPECT_EQ(list({"x8", ":", "x11", "z"}), (std::vector<std::string>{"x8", "x9", "x10", "x11", "z"}));
  EXPECT_EQ(list({"x0", ":", "x999"}).size(), 1000u);
  std::vector<double> v;
  m.chnam = {"MISSING_DAT", "=", "1", ":", "3", "2.5", "7", ";"};
  int found = 0;
  v = designfit::initvals(run, m, 1, 8, found);
  // The range 1 : 3 gives 2.5 to the first three values, and the 7 goes to the next free place,
  // the fourth.
  EXPECT_EQ(v, (std::vector<double>{2.5, 2.5, 2.5, 7}));
}

TEST(DesignFitSyntax, FpcKind) {
  const std::string model = "COVARS = b ; DEPVAR = a ;\n";
  // The named files are not in the folder, so these readings check what the model holds and not
  // whether the run went through. With both files given, the kind is 2, that of the population
  // sizes.
  Reading both(kHead + model + "FPC = YES ; SAMPLINGRATES = r.txt ; POPULATIONSIZES = p.txt ;\n");
  EXPECT_EQ(both.m.iws[49], 2);
  EXPECT_EQ(both.m.iws[16], 1);
  Reading rates(kHead + model + "FPC = YES ; SAMPLINGRATES = C : \\ Program Files \\ r.txt ;\n");
  EXPECT_EQ(rates.m.iws[49], 1);
  // The path arrives as separate words: blanks around the colon and backslashes go, the one inside
  // Program Files stays.
  EXPECT_EQ(rates.m.samplingFile, "C:\\Program Files\\r.txt");
  Reading off(kHead + model + "FPC = NO ; POPULATIONSIZES = p.txt ;\n");
  // FPC = NO wins over a file that is named.
  EXPECT_EQ(off.m.iws[49], 0);
}

TEST(DesignFitSyntax, MissingValues) {
  // -999999, the code and the code in single precision are missing; the rest is kept
  Reading r("GZLMOPTIONS MISSINGCODE = 0.1 ;\nINFILE = d.dat ;\nINPUT = a b c d e ;\n"
            "DISTRIBUTION = BIN ; LINK = LOGIT ; COVARS = b ; DEPVAR = a ; NTRIALS = c ;\n",
            "3 1 4 0 0\n1 -999999 2 0 0\n1 0.1 2 0 0\n1 0.10000000149011612 2 0 0\n1 0.1000001 2 0 0\n");
  ASSERT_TRUE(r.ok) << r.report;
  // The last case has 0.1000001, close to the code but equal to neither form of it, so the match
  // must not use a wide tolerance.
  EXPECT_EQ(r.m.iws[41], 2);  // the first and the last case
  // 0.1f widened to double is 0.10000000149011612, which differs from 0.1; data stored in single
  // precision would otherwise escape the code.
  EXPECT_TRUE(designfit::isMissing(static_cast<double>(0.1f), 0.1));
  EXPECT_TRUE(designfit::isMissing(-999999.0, -9.0));
  EXPECT_FALSE(designfit::isMissing(0.0, -888888.0));
}

}  // namespace
