// Statement classification and keyword scanning of the command language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "language/lexicon.h"
#include "language/recode.h"
#include "state.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

// A state whose report goes to a file of a private folder; the console to a string.
struct Parser : ::testing::Test {
  // Results of the parsing functions are left in this one State, so a test that runs several
  // statements sees what earlier ones stored unless it resets the fields itself.
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  std::istringstream keyboard;
  std::ostringstream console;

  void SetUp() override {
    st.curdir.text = dir.string() + "/";
    st.inputName = (dir / "job.gv2").string();
    // The unit table gets pointers to the two streams, so console output can be read back with
    // console.str().
    st.units.setConsole(&keyboard, &console);
    st.lunits.console = 6;
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.korvel.flag = 1;  // past the first statement unless a test says otherwise
  }
  void TearDown() override {
    // folder_ and the streams are declared after st and so are destroyed before it; the units are
    // closed here while both still exist.
    st.units.closeAll();
  }
  std::vector<std::string> report() {
    // The report may already be closed, as it is after a run stopped by KorvelCommandFile, so the
    // unit is flushed only while connected.
    if (st.units.connected(st.lunits.report)) st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Classifies and applies the keywords of a statement; returns the error count.
  int run(std::string stmt, int* line = nullptr, std::string* mi = nullptr) {
    int pos = 1;
    const int len = static_cast<int>(stmt.size());
    // likind moves pos past the line name and keywords carries on from there, so the two calls
    // must share pos and keep this order.
    const int index = likind(st, stmt, pos, len);
    if (line) *line = index;
    std::string rebuilt;
    const int errors = keywords(st, stmt, pos, len, index, rebuilt);
    if (mi) *mi = rebuilt;
    return errors;
  }
};

TEST_F(Parser, ClassifiesLineNames) {
  struct Case {
    std::string stmt;
    int index;
    int pos;  // position after classification
  };
  // Upper and lower case are equal and longer spellings count as their short name. A blank after
  // the name is consumed, so "DA NI=3" ends at 4, on the N, while "=" is left for the next reader.
  // EQ shares the index of RG.
  const Case cases[] = {
      {"DA NI=3", kDA, 4},
      {"da ni=3", kDA, 4},
      {"sy=data.gvd", kSP, 3},        // stops at the "="
      {"SYSTEM=data.gvd", kSP, 7},
      {"COVARIATES V1 V2", kFI, 12},  // CO with a V in its first word
      {"covariates V1", kFI, 12},
      {"CO V1 V2", kCO, 4},
      {"EQ Y = X1 X2", kRG, 4},
      {"OUTPUT MA=KM", kOU, 8},
      {"CE V3", kCE, 4},
      {"NE", kNE, 3},
  };
  for (const Case& c : cases) {
    int pos = 1;
    EXPECT_EQ(likind(st, c.stmt, pos, static_cast<int>(c.stmt.size())), c.index) << c.stmt;
    EXPECT_EQ(pos, c.pos) << c.stmt;
  }
}

TEST_F(Parser, UnknownLineNameIsFatal404) {
  std::string stmt = "XY NI=3";
  int pos = 1;
  // A bad line name is reported by the return value -1 and not by an exception, so the caller has
  // to test the index before using it.
  EXPECT_EQ(likind(st, stmt, pos, 7), -1);
  const auto lines = report();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], " F_A_T_A_L  E_R_R_O_R: XY IS NOT A VALID LINE NAME. PROGRAM STOPPED.");
  EXPECT_EQ(lines[3], std::string(23, ' ') + "ERROR CODE 404.");
  // The console gets a shorter text than the report, without the stop notice and the error code.
  EXPECT_EQ(console.str(), "         F_A_T_A_L  E_R_R_O_R: XY IS NOT A VALID LINE NAME.\n");
}

TEST_F(Parser, StructuralEquationLineStopsTheRun) {
  // A flag of 0 means that no statement has yet shown which language the command file is in; this
  // is the state in which likind may hand the file over.
  st.korvel.flag = 0;
  std::string first = "DA NG=1 NI=3";  // only names both languages know: the flag stays 0
  int pos = 1;
  EXPECT_EQ(likind(st, first, pos, static_cast<int>(first.size())), kDA);
  EXPECT_EQ(st.korvel.flag, 0);
  std::string mo = "MO NX=3";
  pos = 1;
  // MO belongs to the other language, so with the flag still 0 the exception leaves likind and no
  // index is returned.
  EXPECT_THROW(likind(st, mo, pos, 7), KorvelCommandFile);
  // The report unit is closed by the time the exception arrives, so a handler can't write to it
  // without opening it again.
  EXPECT_FALSE(st.units.connected(st.lunits.report));
  EXPECT_NE(console.str().find("        Calling KORVEL when line\n        MO NX=3\n        was read\n"),
            std::string::npos);
}

TEST_F(Parser, StructuralEquationKeywordStopsTheRun) {
  st.korvel.flag = 0;
  // The line name DA is known to both languages, so likind accepts it and the decision falls to
  // the keywords. NI alone passes with the flag at 0 in InvalidParameterName101, which leaves NG
  // as the word that stops the run.
  std::string stmt = "DA NG=1 NI=3";
  int pos = 1;
  const int len = static_cast<int>(stmt.size());
  ASSERT_EQ(likind(st, stmt, pos, len), kDA);
  std::string mi;
  EXPECT_THROW(keywords(st, stmt, pos, len, kDA, mi), KorvelCommandFile);
}

TEST_F(Parser, GalvirNameSetsTheFlag) {
  st.korvel.flag = 0;
  // MC is withdrawn and merely gives a warning, hence 0 errors, but it still identifies the file
  // as a GALVIR one.
  EXPECT_EQ(run("DA NI=3 MC=5 XM"), 0);  // XM is known to both, MC is not
  EXPECT_EQ(st.korvel.flag, 1);
}

TEST_F(Parser, InvalidParameterName101) {
  // With the flag at 0 an unknown keyword must still count as an error and not be taken for a word
  // of the other language.
  st.korvel.flag = 0;
  EXPECT_EQ(run("DA NI=3 NO=10 XX=5"), 1);
  // The values read before the bad keyword stay stored.
  EXPECT_EQ(st.para.ni, 3);
  EXPECT_EQ(st.para.no, 10);
  const auto lines = report();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: XX IS NOT A VALID PARAMETER NAME. ERROR CODE 101.");
}

TEST_F(Parser, NonValidValue102) {
  EXPECT_EQ(run("DA NI=3 MA=QZ"), 1);
  const auto lines = report();
  ASSERT_EQ(lines.size(), 2u);
  // The message quotes the keyword together with its value, while a direct call of fnum names just
  // the word it read.
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: A NON-VALID VALUE SPECIFIED: MA=QZ");
  EXPECT_EQ(lines[1], std::string(26, ' ') + "ERROR CODE 102.");
}

TEST_F(Parser, KeywordValues) {
  struct Case {
    std::string stmt;
    // A pointer to member lets one table check different fields; st.para.*(c.field) below picks
    // the field for the case.
    int Para::*field;
    int value;
  };
  // A value word works wherever a number does, so NI=LI stores 1. A list for NI is added up:
  // "NI=2,3" gives 5 variables in all.
  const Case cases[] = {
      {"DA NI=3.7", &Para::ni, 3},        // truncated toward zero
      {"DA NINP=4", &Para::ni, 4},        // letters after the two are skipped
      {"DA NI = 6", &Para::ni, 6},        // blanks before "="
      {"DA NOBS=120", &Para::no, 120},
      {"DA TR=LI", &Para::tr, 1},
      {"DA TR=pa", &Para::tr, 0},
      {"DA NI=LI", &Para::ni, 1},
      {"DA MA=cm", &Para::ma, 2},
      {"DA MA=RM", &Para::ma, 10},
      {"OU WI=9", &Para::wi, 9},
      {"OU ND=5", &Para::nd, 5},
      {"OU WP", &Para::wp, 0},
      {"DA NI=2,3", &Para::ni, 5},
      {"DA NI=4 MP=2", &Para::tr, 0},
  };
  for (const Case& c : cases) {
    // Defaults are restored so that a value left by an earlier case can't satisfy a later check.
    st.para = Para{};
    EXPECT_EQ(run(c.stmt), 0) << c.stmt;
    EXPECT_EQ(st.para.*(c.field), c.value) << c.stmt;
  }
}

// A value outside what its keyword takes is refused where the line is read, the message naming
// the keyword and the value as the line gives them; values at the ends of a range are taken.
TEST_F(Parser, ValuesOutsideTheirRangeAreRefused) {
  struct Case {
    std::string stmt;
    std::string message;  // "" when the line is taken
  };
  // WT, ST and CL are compared with NI whatever the order of the keywords: "WT=10 NI=9" gives the
  // same message as "NI=9 WT=10". Value words are checked by their number, so MA=2 passes as CM,
  // while MA=LI (1) and TR=CM (2) are refused although the words themselves are known.
  const Case cases[] = {
      {"OU WI=-5", "WI=-5 is refused: WI must be a whole number of 1 or more and at most 99."},
      {"OU WI=0", "WI=0 is refused: WI must be a whole number of 1 or more and at most 99."},
      {"OU WI=100000000", "WI=100000000 is refused: WI must be a whole number of at most 99."},
      {"OU WI=2.5", "WI=2.5 is refused: WI must be a whole number of 1 or more and at most 99."},
      {"OU WI=1", ""},
      {"OU WI=99", ""},
      {"OU ND=-1", "ND=-1 is refused: ND must be a whole number of 0 or more."},
      {"OU ND=0", ""},
      {"OU NP=-1", "NP=-1 is refused: NP must be a whole number of 0 or more."},
      {"OU NP=1.5", "NP=1.5 is refused: NP must be a whole number of 0 or more."},
      {"OU NP=0", ""},
      {"OU NP=12", ""},  // printed with 8 decimals
      {"DA NI=3 RP=0", "RP=0 is refused: RP must be a whole number of 1 or more."},
      {"DA NI=3 NO=-4", "NO=-4 is refused: NO must be a whole number of 0 or more."},
      {"DA NI=3 NO=1e10", "NO=1e10 is refused: NO must be a whole number of at most 2147483647."},
      {"DA NI=3 NO=0", ""},
      {"DA NI=3 XO=-2", "XO=-2 is refused: XO must be a whole number of 0 or more."},
      {"DA NI=3 MP=-1", "MP=-1 is refused: MP must be a whole number of 0 or more."},
      {"OU EP=0", "EP=0 is refused: EP must be a number greater than 0."},
      {"OU EP=-0.05", "EP=-0.05 is refused: EP must be a number greater than 0."},
      {"OU EP=0.05", ""},
      {"OU EP=abc", "A NON-VALID VALUE SPECIFIED: EP=abc"},
      {"DA NI=9 WT=10", "WT=10 is not a variable number: NI=9."},
      {"DA WT=10 NI=9", "WT=10 is not a variable number: NI=9."},
      {"DA NI=9 WT=-1", "WT=-1 is refused: WT must be a whole number of 1 or more."},
      {"DA NI=9 ST=12", "ST=12 is not a variable number: NI=9."},
      {"DA NI=9 CL=0", "CL=0 is refused: CL must be a whole number of 1 or more."},
      {"DA NI=9 WT=9 ST=1 CL=2", ""},
      {"DA NI=4 MA=99", "MA=99 is refused: MA must be one of MM, CM, KM, AM, PM, OM, TM, RM."},
      {"DA NI=4 MA=LI", "MA=LI is refused: MA must be one of MM, CM, KM, AM, PM, OM, TM, RM."},
      {"DA NI=4 MA=2", ""},
      {"DA NI=4 TR=5", "TR=5 is refused: TR must be LI or PA."},
      {"DA NI=4 TR=CM", "TR=CM is refused: TR must be LI or PA."},
      {"DA NI=4 TR=PA", ""},
  };
  for (const Case& c : cases) {
    st.para = Para{};
    st.weighting = Weighting{};
    st.units.close(st.lunits.report);
    // Reopening with Replace empties the report, so the first line read below belongs to this case
    // and not to an earlier refusal.
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    // A refused value counts as exactly one error.
    EXPECT_EQ(run(c.stmt), c.message.empty() ? 0 : 1) << c.stmt;
    const auto lines = report();
    if (c.message.empty()) {
      EXPECT_TRUE(lines.empty()) << c.stmt << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_FALSE(lines.empty()) << c.stmt;
      EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: " + c.message) << c.stmt;
    }
  }
}

TEST_F(Parser, FlagsAndSinglePrecisionFields) {
  // BS without a number stores -1, and SF is given in percent, so 50 is stored as 0.5.
  EXPECT_EQ(run("OU BS XM SF=50 VR=0.25 RC=3 EP=0.001 IX=12345 RP=3"), 0);
  EXPECT_EQ(st.memread.bs, -1);
  EXPECT_EQ(st.tech.xm, 1);
  EXPECT_FLOAT_EQ(st.memread.sf, 0.5f);
  EXPECT_FLOAT_EQ(st.para.vr, 0.25f);
  EXPECT_DOUBLE_EQ(st.wpar.rc, 0.30000000000000004);  // 0.1 * 3
  EXPECT_FLOAT_EQ(st.tech.ep, 0.001f);
  EXPECT_EQ(st.memread.ix, 12345);
  EXPECT_EQ(st.rep.rp, 3);
  // SI comes after BS and replaces its count: 200 becomes 20, and isim marks the samples as
  // simulated.
  EXPECT_EQ(run("OU BS=200 SI=20"), 0);
  EXPECT_EQ(st.memread.bs, 20);
  EXPECT_EQ(st.simul.isim, 1);
}

TEST_F(Parser, SeedOnlyAtTheFirstReplication) {
  // From the second replication on, IX in the command file is skipped. Taking it again would set
  // the generator back to the same seed.
  st.rep.irep = 2;
  st.memread.ix = 7;
  EXPECT_EQ(run("OU IX=99"), 0);
  EXPECT_EQ(st.memread.ix, 7);
}

TEST_F(Parser, DataFileCounts) {
  // The list is kept per data file, with the first file at index 0, besides the total that goes to
  // ni.
  EXPECT_EQ(run("DA NI=2,3"), 0);
  EXPECT_EQ(st.lda.file[0].nvar, 2);
  EXPECT_EQ(st.lda.file[1].nvar, 3);
  EXPECT_EQ(st.lda.file[2].nvar, 0);
  // Eleven counts are one too many. The list is refused as a whole, so the 3 stored by the run
  // before is still there.
  EXPECT_EQ(run("DA NI=1,1,1,1,1,1,1,1,1,1,1"), 1);  // more than 10 data files
  EXPECT_EQ(st.lda.file[1].nvar, 3);                 // nothing stored
}

TEST_F(Parser, DaMissingBecomesAnMiStatement) {
  std::string mi;
  // keywords takes MI=-9 out of the DA line and returns it as a statement of its own through the
  // last argument. NO, which follows it, must still be read.
  EXPECT_EQ(run("DA NI=4 MI=-9 NO=100", nullptr, &mi), 0);
  EXPECT_EQ(st.para.ni, 4);
  EXPECT_EQ(st.para.no, 100);
  EXPECT_EQ(mi, "MI -9  ALL");
  // as an MI statement it names all variables with the value -9
  int pos = 1;
  int len = static_cast<int>(mi.size());
  // The rebuilt text goes through likind like a line from the file, which leaves pos behind "MI"
  // for mitran.
  ASSERT_EQ(likind(st, mi, pos, len), kMI);
  // mitran turns the form with the value first into names followed by OLD=, and the statement name
  // is dropped from the text.
  mitran(mi, pos, len);
  EXPECT_EQ(mi, "  ALL OLD=-9");
}

TEST_F(Parser, MatrixWordsAsFileKeywords) {
  EXPECT_EQ(run("OU MA=CM SM=out.cov"), 0);
  EXPECT_EQ(st.para.ma, 2);
  // files[3] holds the unit number of the opened file; 0 means that there is none.
  const int unit1 = st.prob.files[3];
  ASSERT_NE(unit1, 0);
  EXPECT_EQ(fs::path(st.units.name(unit1)).filename(), "out.cov");
  // The next run names the same file, so the unit is closed and its slot cleared first. The 7 in
  // ma is a value CM doesn't have, so the 2 found afterwards must come from the new line.
  st.units.close(unit1);
  st.para.ma = 7;
  st.prob.files[3] = 0;
  // A matrix word used as a keyword does the work of two: CM=out.cov sets the matrix type like
  // MA=CM and opens the file like SM=out.cov.
  EXPECT_EQ(run("OU CM=out.cov"), 0);
  EXPECT_EQ(st.para.ma, 2);
  EXPECT_EQ(fs::path(st.units.name(st.prob.files[3])).filename(), "out.cov");
  EXPECT_EQ(run("OU KM = km.dat"), 0);  // blanks before "=" of a file keyword
  EXPECT_EQ(st.para.ma, 3);
}

TEST_F(Parser, FileKeywordWithoutName) {
  // The keyword is the last word of the line, so there is nothing to take as a name. It must end
  // as a counted error.
  EXPECT_EQ(run("OU SM"), 1);
  EXPECT_EQ(report().back(), " No file name found. Program stopped");
}

TEST_F(Parser, FactorAnalysisFlags) {
  // On an FA line NOR is a flag without a number, although its first two letters are those of NO.
  EXPECT_EQ(run("FA NF=2 NOR"), 0);
  EXPECT_EQ(st.efap.nf, 2);
  EXPECT_EQ(st.efap.imr, 0);
  EXPECT_EQ(st.efap.iml, 1);
  EXPECT_EQ(st.ioun.ipom, 0);
  EXPECT_EQ(run("FA UBN"), 0);
  EXPECT_EQ(st.ioun.iub, 1);
  // The runs share one State: MR has to turn iml from the 1 left by NOR to 0, and the ML run after
  // it sets iml to -1.
  EXPECT_EQ(run("FA POM MR"), 0);
  EXPECT_EQ(st.ioun.ipom, 1);
  EXPECT_EQ(st.efap.imr, 1);
  EXPECT_EQ(st.efap.iml, 0);
  EXPECT_EQ(run("FA ML"), 0);
  EXPECT_EQ(st.efap.iml, -1);
  EXPECT_EQ(run("DA NO=50"), 0);  // NO is a number outside FA
  EXPECT_EQ(st.para.no, 50);
}

TEST_F(Parser, WithdrawnKeywordsWarn) {
  // Withdrawn keywords don't count as errors, with a value (MC) or without one (MS).
  EXPECT_EQ(run("DA NI=2 MC=5 MS"), 0);
  const auto lines = report();
  // MC takes three lines with its advice and MS a single one, which makes four.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " W_A_R_N_I_N_G: Keyword MC is no longer supported in GALVIR 2.");
  EXPECT_EQ(lines[1], std::string(17, ' ') + "Use a variable type command instead (CO, OR, etc.).");
  EXPECT_EQ(lines[2], std::string(17, ' ') + "Above specification of MC will be disregarded.");
  EXPECT_EQ(lines[3], " W_A_R_N_I_N_G: Keyword MS is no longer supported in GALVIR 2.");
}

TEST_F(Parser, RegressionScratchRecords) {
  const std::string stmts[] = {"RG Y = X1 X2", "EQ Y = X1 X2", "PR Y = X1 RES=EY"};
  // Three variables with their labels, right-justified in 8 columns, are set up by hand because no
  // DA or LA line is read here.
  st.para.ni = 3;
  st.prob.labels = {"       Y", "      X1", "      X2"};
  for (std::string s : stmts) {
    int pos = 1;
    const int len = static_cast<int>(s.size());
    const int line = likind(st, s, pos, len);
    EXPECT_EQ(regstm(st, s, pos, len, line), 0) << s;
  }
  // The scratch file has to be closed before it is read through a separate stream, or buffered
  // records could be missing.
  st.units.close(80);
  std::ifstream in(st.scratch.file("KORVEL.TMP"));  // in the run's scratch folder
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // A record is two numbers of four columns each, followed at once by the statement text without
  // its line name. The second number is the residual variable, or 0 when there is none.
  EXPECT_EQ(lines[0], "  17   0Y = X1 X2");
  EXPECT_EQ(lines[1], lines[0]);            // EQ is stored like RG
  EXPECT_EQ(lines[2], "  36   4Y = X1");    // residual variable 4, text up to RES=
  EXPECT_EQ(st.reg.nreg, 3);
  EXPECT_EQ(st.reg.nspec, 1);
  EXPECT_EQ(st.reg.nres, 1);
  // EY isn't among the labels, so RES= adds it as a new variable: ni goes from 3 to 4 and its
  // label is appended at index 3.
  EXPECT_EQ(st.para.ni, 4);
  EXPECT_EQ(st.prob.labels[3], "      EY");
  const std::vector<float> residual{7, 3, 4};
  EXPECT_EQ(st.prob.program, residual);
  const std::vector<float> decl{7, 4, 4};
  EXPECT_EQ(st.prob.decl, decl);
}

TEST_F(Parser, ScoreFilesUseTheStemOfTheCommandFile) {
  // The folder name contains a dot on purpose: the extension must be cut at the dot in "job.gv2".
  // A cut at the first dot of the path would put the score files outside this folder.
  fs::create_directory(dir / "a.b");
  st.inputName = (dir / "a.b" / "job.gv2").string();
  EXPECT_EQ(run("FA NF=1 FS PS"), 0);
  EXPECT_TRUE(fs::exists(dir / "a.b" / "job.FSC"));
  EXPECT_TRUE(fs::exists(dir / "a.b" / "job.PSC"));
  EXPECT_EQ(st.efap.ifs, 1);
}

}  // namespace
}  // namespace galvir
