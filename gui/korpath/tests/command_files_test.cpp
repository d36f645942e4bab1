// Readers of KORVEL and TALMORE command files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "test_dir.h"

namespace korpath {
namespace {

// One KORVEL file carries both groups, so this test follows the switch between them: lines up to
// and including the first OU line fill m_groups[0], later ones fill m_groups[1], and the OU
// options land in fields of CKorstruct that both groups share.
TEST(KorvelReader, HeadDataModelAndOutput) {
  TestDir dir;
  const std::string path = dir.write("two.ks8",
                                     "TI Two groups\r\n"
                                     "free text of the head\r\n"
                                     "\r\n"
                                     "DA NI=4 NO=100 NG=2 MA=KM RP=3\r\n"
                                     "LA\r\n"
                                     "A B C D\r\n"
                                     "RA=mydata.dat\r\n"
                                     "ME FI=means.dat\r\n"
                                     "MO NX=4 NK=1 LX=FU,FR PH=ST TD=SY,FR\r\n"
                                     "EQ LX(1,1) LX(2,1)\r\n"
                                     "OU ME=DW ND=3 AD=OFF IT=500 SC RS SI=sigma.cov C\r\n"
                                     "   EP=0.0001 TM=60\r\n"
                                     "DA NO=200 MA=CM\r\n"
                                     "CM FI=second.cov SY FO\r\n"
                                     "(4F10.5)\r\n"
                                     "AC FI=second.acm\r\n"
                                     "MO LX=IN\r\n"
                                     "CO LX(2,1) = 2*LX(1,1)\r\n"
                                     "OU ML\r\n");
  CKorstruct k;
  // The group count is given before the read, and the diagram flag is preset to 0 so the last
  // check can show that a file without a PD line leaves it at 0.
  k.m_nGroups = 2;
  k.m_bPathDiagram = 0;
  ASSERT_EQ(k.ReadKorvelFile(path.c_str()), 1);
  // The title is the first line as written, its TI keyword included. The free text after it
  // becomes the comments, here one line stored without a line end.
  EXPECT_STREQ(k.m_szTitle, "TI Two groups");
  EXPECT_STREQ(k.m_szComments, "free text of the head");
  EXPECT_EQ(k.m_nReplications, 3);

  const GROUPSTRUCT& g1 = k.m_groups[0];
  EXPECT_EQ(g1.nMatrixKind, 3);
  EXPECT_EQ(g1.nDataKind, 0);
  EXPECT_EQ(g1.bFromFile, 1);
  EXPECT_STREQ(g1.szDataFile, "mydata.dat");
  // The two order fields record the sequence of the data lines: RA comes first and gives 1, ME
  // comes second and gives 2.
  EXPECT_EQ(g1.nMatrixOrder, 1);
  EXPECT_EQ(g1.nMeansOrder, 2);
  // A pair such as LX=FU,FR is split into a form and a mode: FU gives form 2 and FR gives mode 1.
  // TD=SY,FR gives form 5 with the same mode 1.
  EXPECT_EQ(g1.form[kLX], 2);
  EXPECT_EQ(g1.mode[kLX], 1);
  EXPECT_EQ(g1.form[kPH], 8);
  EXPECT_EQ(g1.mode[kPH], 0);  // a standardized PH takes no mode
  EXPECT_EQ(g1.form[kTD], 5);
  EXPECT_EQ(g1.mode[kTD], 1);
  // Constraint lines are collected as text with their CR LF ends, so the expected string holds the
  // line exactly as it stood in the file.
  EXPECT_EQ(g1.strConstraints, "EQ LX(1,1) LX(2,1)\r\n");

  // the OU line, continued on the next line
  EXPECT_EQ(k.m_nMethod, 0);  // the second group's OU line names ML
  // ND, AD, IT and the save file come from the first OU line and survive the second one, which
  // names just ML. The method is the one option both lines set, so there the later line wins.
  EXPECT_EQ(k.m_nDecimals, 3);
  EXPECT_EQ(k.m_nAdmissibility, 0);
  EXPECT_EQ(k.m_nIterations, 500);
  EXPECT_EQ(k.m_bPrint[5], 1);
  EXPECT_EQ(k.m_bPrint[1], 1);
  EXPECT_EQ(k.m_bSave[16], 1);
  EXPECT_STREQ(k.m_szSaveFile[16], "sigma.cov");
  // EP and TM stand on the line after the trailing C. They reach the model because that C joins
  // the next line to the OU line; without the join, that line would not be read as OU options.
  EXPECT_DOUBLE_EQ(k.m_dEpsilon, 0.0001);
  EXPECT_FLOAT_EQ(k.m_fMaxTime, 60.0f);

  // the lines after the first OU line belong to group 2
  const GROUPSTRUCT& g2 = k.m_groups[1];
  EXPECT_EQ(g2.nMatrixKind, 2);
  EXPECT_EQ(g2.nDataKind, 2);
  EXPECT_STREQ(g2.szDataFile, "second.cov");
  // SY on the CM line gives bFull 0, and FO makes the reader take the following line, (4F10.5), as
  // the format instead of as data or a command.
  EXPECT_EQ(g2.bFull, 0);
  EXPECT_EQ(g2.bFormat, 1);
  EXPECT_STREQ(g2.szFormat, "(4F10.5)");
  EXPECT_EQ(g2.nWeightKind, 1);
  EXPECT_STREQ(g2.szWeightFile, "second.acm");
  EXPECT_EQ(g2.form[kLX], 2);  // copied from group 1
  // IN sets mode 2 while the form still comes from the first group. TD is absent from the second
  // MO line and its form is nevertheless 5, the value SY gave in group 1.
  EXPECT_EQ(g2.mode[kLX], 2);
  EXPECT_EQ(g2.form[kTD], 5);
  EXPECT_EQ(g2.strConstraints, "CO LX(2,1) = 2*LX(1,1)\r\n");
  EXPECT_EQ(k.m_bSyntaxRead, 1);
  EXPECT_EQ(k.m_bPathDiagram, 0);
}

TEST(KorvelReader, MethodsAndSmallCases) {
  struct Case {
    const char* ou;
    int method;
  };
  // ME=DW matches no entry of ML .. WL and gives 6, as a method name that matches none
  const Case cases[] = {{"OU ME=DW", 6}, {"OU ME=GL", 2}, {"OU ME=XX", 6}, {"OU WL", 5}, {"OU", 0}};
  for (const Case& c : cases) {
    TestDir dir;
    const std::string path =
        dir.write("m.ks8", std::string("DA NI=2 NO=10\nCM\n1\n.5 1\nMO NX=2 NK=1 FI\nPD\n") + c.ou + "\n");
    CKorstruct k;
    // The second argument picks the reader: 1 reads the file as KORVEL, 0 as TALMORE. The matrix
    // after CM is typed into the command file, hence bFromFile 0 below.
    ASSERT_EQ(k.ReadCommandFile(path.c_str(), 1), 1);
    EXPECT_EQ(k.m_nMethod, c.method) << c.ou;
    EXPECT_EQ(k.m_groups[0].nDataKind, 2);
    EXPECT_EQ(k.m_groups[0].bFromFile, 0);
    // FI as a word of its own on the MO line sets PH to form 5 and mode 0, although the line has
    // no PH= entry.
    EXPECT_EQ(k.m_groups[0].form[kPH], 5);  // fixed-x
    EXPECT_EQ(k.m_groups[0].mode[kPH], 0);
    EXPECT_EQ(k.m_bPathDiagram, 1);
  }
  CKorstruct k;
  // A file that does not exist makes the read return 0 and leaves the title empty.
  EXPECT_EQ(k.ReadKorvelFile("missing.ks8"), 0);
  EXPECT_STREQ(k.m_szTitle, "");
}

// Lines are read whole, however long; a name that is no regular file is not read (a pipe
// without a writer would otherwise hold the reader for ever).
TEST(KorvelReader, LongLinesWholeAndNoRegularFilesRefused) {
  TestDir dir;
  // IT starts after 308 characters (8 for OU ME=GL plus 300 blanks), so a reader that cut or split
  // the line before that point would lose both the iteration count and the save file name.
  const std::string ou = "OU ME=GL" + std::string(300, ' ') + "IT=321 SI=far.cov\n";
  const std::string path = dir.write("m.ks8", "DA NI=2 NO=10\nCM\n1\n.5 1\nMO NX=2 NK=1\n" + ou);
  {
    CKorstruct k;
    ASSERT_EQ(k.ReadKorvelFile(path.c_str()), 1);
    EXPECT_EQ(k.m_nMethod, 2);
    EXPECT_EQ(k.m_nIterations, 321);
    EXPECT_STREQ(k.m_szSaveFile[16], "far.cov");
  }
  std::filesystem::create_directory(dir.file("folder.ks8"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.ks8").c_str(), 0600), 0);
  // Both readers have to turn down the folder and the pipe before reading. If one opened the pipe
  // for reading, the test would hang rather than fail, since nothing here opens it for writing.
  for (const char* name : {"folder.ks8", "pipe.ks8"}) {
    CKorstruct k;
    EXPECT_EQ(k.ReadKorvelFile(dir.file(name).c_str()), 0) << name;
    EXPECT_EQ(k.ReadTalmoreFile(dir.file(name).c_str()), 0) << name;
  }
}

TEST(TalmoreReader, SentencesAndOptions) {
  TestDir dir;
  // Lines end in a bare CR here, where the KORVEL tests use CR LF or LF, so the reader must accept
  // CR alone as a line end.
  const std::string path = dir.write("t.spl",
                                     "Growth of two groups\r"
                                     "first comment\r"
                                     "second comment\r"
                                     "third comment\r"
                                     "Group 1: boys\r"
                                     "Observed Variables: X1 X2 X3\r"
                                     "Raw Data from File boys.dat (3F4.1)\r"
                                     "Asymptotic Covariance Matrix from File boys.acm\r"
                                     "Latent Variables: F\r"
                                     "Relationships\r"
                                     "X1 X2 X3 = F\r"
                                     "Method of Estimation: Weighted Least Squares\r"
                                     "Admissibility Check = OFF\r"
                                     "Number of Decimals = 4\r"
                                     "Options: SC RS\r"
                                     "Group 2: girls\r"
                                     "Covariance Matrix from File: girls.cov (3F8.3) FULL\r"
                                     "Means from File girls.mea\r"
                                     "Wide Print\r"
                                     "Iterations = 400\r"
                                     "Save Sigma in File girls.sig\r"
                                     "Crossvalidate File: cv.cov\r"
                                     "KORVEL Output: SC EF ND=3\r"
                                     "End of Problem\r");
  CKorstruct k;
  k.m_nGroups = 2;
  k.m_bPathDiagram = 0;
  ASSERT_EQ(k.ReadTalmoreFile(path.c_str()), 1);
  EXPECT_STREQ(k.m_szTitle, "Growth of two groups");
  // The lines between the title and the first Group sentence are the comments. They are joined
  // with CR LF after each line, whatever line end the file had.
  EXPECT_STREQ(k.m_szComments, "first comment\r\nsecond comment\r\nthird comment\r\n");
  const GROUPSTRUCT& g1 = k.m_groups[0];
  EXPECT_EQ(g1.nDataKind, 0);
  EXPECT_EQ(g1.bFromFile, 1);
  EXPECT_STREQ(g1.szDataFile, "boys.dat");
  EXPECT_EQ(g1.bFormat, 1);
  // The format is the parenthesized text after the file name, stored with its parentheses. The
  // word FULL behind the second group's format sets bFull.
  EXPECT_STREQ(g1.szFormat, "(3F4.1)");
  EXPECT_EQ(g1.nWeightKind, 1);
  EXPECT_STREQ(g1.szWeightFile, "boys.acm");
  const GROUPSTRUCT& g2 = k.m_groups[1];
  EXPECT_EQ(g2.nDataKind, 2);
  EXPECT_STREQ(g2.szDataFile, "girls.cov");
  EXPECT_STREQ(g2.szFormat, "(3F8.3)");
  EXPECT_EQ(g2.bFull, 1);
  EXPECT_EQ(g2.nMatrixOrder, 1);
  EXPECT_EQ(g2.nMeansOrder, 2);
  // The method numbers match the KORVEL reader's: Weighted Least Squares gives 5, as WL does. The
  // sentence stands in group 1 and still holds after group 2 is read, since the method belongs to
  // the whole model.
  EXPECT_EQ(k.m_nMethod, 5);
  EXPECT_EQ(k.m_nAdmissibility, 0);
  EXPECT_EQ(k.m_nDecimals, 3);   // KORVEL Output ND=3 after Number of Decimals = 4
  EXPECT_EQ(k.m_nIterations, 400);
  EXPECT_EQ(k.m_bWidePrint, 1);
  EXPECT_EQ(k.m_bPrint[1], 1);   // RS of the options sentence
  EXPECT_EQ(k.m_bPrint[5], 1);   // SC only through the KORVEL output sentence
  EXPECT_EQ(k.m_bPrint[2], 1);
  EXPECT_EQ(k.m_bSave[16], 1);
  EXPECT_STREQ(k.m_szSaveFile[16], "girls.sig");
  EXPECT_EQ(k.m_bCrossValidate, 1);
  EXPECT_STREQ(k.m_szCrossValidateFile, "cv.cov");
  EXPECT_EQ(k.m_bSyntaxRead, 0);
  EXPECT_EQ(k.m_bPathDiagram, 0);  // no path diagram sentence: left as it was
}

// A data file name that the model's field (63 characters) holds is kept whole; a longer one is
// refused, never cut: the read fails and the field stays empty.
TEST(KorvelReader, DataFileNamesWholeOrRefused) {
  // The lengths sit on either side of the limit: 59 + 4 = 63 characters fit, 60 + 4 = 64 do not.
  const std::string fits = std::string(59, 'd') + ".dat", longer = std::string(60, 'd') + ".dat";
  struct Case {
    const char* file;
    int korvel;
    std::string text;
  };
  for (const std::string& name : {fits, longer}) {
    const Case cases[] = {{"m.ks8", 1, "DA NI=2 NO=10\nRA=" + name + "\nMO NX=2 NK=1\n"},
                          {"m.spl", 0, "Title\nObserved Variables: A B\nRaw Data from File " + name + "\n"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(name.size()));
      TestDir dir;
      const std::string path = dir.write(c.file, c.text);
      CKorstruct k;
      // Both readers must agree: return 1 with the whole name for 63 characters, 0 with an empty
      // field for 64.
      EXPECT_EQ(k.ReadCommandFile(path.c_str(), c.korvel), name == fits ? 1 : 0);
      EXPECT_EQ(std::string(k.m_groups[0].szDataFile), name == fits ? name : std::string());
    }
  }
}

// The messages of a read, installed while it lives.
struct ReadMessages : CKorpathServices {
  std::string text;
  // The constructor registers this object and the destructor sets the services to null instead of
  // restoring an earlier one. So it must be alive during the read, and two of them should not
  // overlap.
  ReadMessages() { SetServices(this); }
  ~ReadMessages() override { SetServices(nullptr); }
  void Message(const std::string& t, int) override { text += t + "\n"; }
  int Ask(const std::string&) override { return 0; }
  void OpenDocument(const std::string&) override {}
};

TEST(KorvelReader, DataFormatsWholeOrRefused) {
  // 63 characters kept, 64 refused
  const std::string fits = "(" + std::string(61, 'x') + ")", longer = "(" + std::string(62, 'x') + ")";
  struct Case {
    const char* file;
    int korvel;
    // kept doubles as the verdict: an empty string means that the read must return 0, store no
    // format and give a message.
    std::string text, kept;
  };
  const Case cases[] = {
      {"m.ks8", 1, "DA NI=2 NO=10\nRA=a.dat FO\n" + fits + "\nMO NX=2 NK=1\n", fits},
      {"m.ks8", 1, "DA NI=2 NO=10\nRA=a.dat FO\n" + longer + "\nMO NX=2 NK=1\n", ""},
      {"m.spl", 0, "Title\nObserved Variables: A B\nRaw Data from File a.dat " + fits + "\n", fits},
      {"m.spl", 0, "Title\nObserved Variables: A B\nRaw Data from File a.dat " + longer + "\n", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestDir dir;
    ReadMessages said;
    const std::string path = dir.write(c.file, c.text);
    CKorstruct k;
    EXPECT_EQ(k.ReadCommandFile(path.c_str(), c.korvel), c.kept.empty() ? 0 : 1);
    EXPECT_EQ(std::string(k.m_groups[0].szFormat), c.kept);
    // Both sides are booleans, so this checks two things at once: the message appears for a
    // refused format and stays away for an accepted one.
    EXPECT_EQ(said.text.find("data formats of at most 63") != std::string::npos, c.kept.empty()) << said.text;
  }
}

TEST(EngineReport, DataFileNamesWholeOrRefused) {
  // the engine names the data file it read: kept whole, relative to the command file's folder
  // when only that fits, or refused naming the limit with the group's name as it was
  TestDir dir;
  const std::filesystem::path folder = std::filesystem::absolute(dir.folder());
  // Each name is 63 characters long. With the folder in front, inFolder exceeds the limit, so the
  // second case passes only if the folder is stripped. The third case is outside the folder and
  // its bare name already has 64 characters, so neither form fits.
  const std::string fits(63, 'f'), inFolder = std::string(59, 'i') + ".dat";
  struct Case {
    std::string reported, kept;
  };
  const Case cases[] = {{fits, fits},
                        {(folder / inFolder).string(), inFolder},
                        {"/elsewhere/" + std::string(60, 'e') + ".dat", "before.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    ReadMessages said;
    dir.write("korready.fil", "0\n1\n" + c.reported + "\n0\n");
    CKorstruct k;
    // The name is preset so that a refusal can be told from a cleared field: before.dat must still
    // be there afterwards.
    std::snprintf(k.m_groups[0].szDataFile, sizeof k.m_groups[0].szDataFile, "before.dat");
    // The test writes korready.fil but no m.OUT; the reader is handed the m.OUT path and finds the
    // report in the same folder.
    k.ReadReadyFile(dir.file("m.OUT").c_str());
    EXPECT_EQ(std::string(k.m_groups[0].szDataFile), c.kept);
    EXPECT_EQ(said.text.find("at most 63") != std::string::npos, c.kept == "before.dat") << said.text;
  }
}

TEST(TalmoreReader, SmallSentences) {
  struct Case {
    const char* sentence;
    int admissibility, method, rs, sc, diagram;
  };
  // Each row changes one thing against the values 20, 0, 0, 0, 0. SC counts after KORVEL Output
  // but not after Options, and Diagonally Weighted Least Squares must give 6, not the 5 of the
  // shorter name it contains.
  const Case cases[] = {
      {"Admissibility Check = OFF", 0, 0, 0, 0, 0},
      {"Admissibility Check = 50", 50, 0, 0, 0, 0},
      {"Options: SC RS", 20, 0, 1, 0, 0},
      {"KORVEL Output: SC RS", 20, 0, 1, 1, 0},
      {"Method: Diagonally Weighted Least Squares", 20, 6, 0, 0, 0},
      {"Method of Estimation: Maximum Likelihood", 20, 0, 0, 0, 0},
      {"Path Diagram", 20, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    TestDir dir;
    // The sentence under test follows a matrix typed into the file, so the reader must also find
    // where the numbers end and go on with sentences.
    const std::string path = dir.write(
        "s.spl", std::string("Title\nObserved Variables: A B\nCovariance Matrix\n1\n.5 1\n") + c.sentence + "\n");
    CKorstruct k;
    // Method and diagram flag are preset to 0, so the rows that expect 5 or 6 or a diagram can
    // pass only through their sentence.
    k.m_nMethod = 0;
    k.m_bPathDiagram = 0;
    ASSERT_EQ(k.ReadCommandFile(path.c_str(), 0), 1);
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(k.m_nAdmissibility, c.admissibility);
    EXPECT_EQ(k.m_nMethod, c.method);
    EXPECT_EQ(k.m_bPrint[1], c.rs);
    EXPECT_EQ(k.m_bPrint[5], c.sc);
    EXPECT_EQ(k.m_bPathDiagram, c.diagram);
    EXPECT_EQ(k.m_groups[0].nDataKind, 2);
    EXPECT_EQ(k.m_groups[0].bFromFile, 0);
  }
}

}  // namespace
}  // namespace korpath
