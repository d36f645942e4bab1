// KORVEL and TALMORE command files written from a model and run by korvel87, the project
// file and the bringing of a document's files into step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_run.h"
#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "test_dir.h"

namespace korpath {
namespace {

namespace fs = std::filesystem;

// Builds models by hand or from an engine run, writes them as KORVEL or TALMORE command files, and
// checks the text or runs korvel87 on it and compares the refitted values with reference
// estimates. A run leaves an MSF under the command file's stem, and a fresh CKorstruct reads it,
// so nothing carries over from the model that wrote the commands. Where a command file reads a
// system data file, the DSF has to be copied to the new stem before the run. The project file
// tests write, shorten and reread PJF files and shift file times to see how opening and saving
// react.
std::string Text(const std::string& path) {
  // Binary mode delivers the bytes untranslated on any platform, so the test for carriage returns
  // sees exactly what was written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A missing or empty file inserts nothing and the result is an empty string, so callers notice
  // it only through their later checks.
  s << in.rdbuf();
  return s.str();
}

// Splits at newlines and drops them. A newline at the very end adds no empty element, so back() is
// the last written line, while a carriage return would stay at the end of its line.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Questions and messages go into one list in the order they come, so a test can look at the last
// one whichever way it was raised.
struct Messages : CKorpathServices {
  std::vector<std::string> said;
  // 1 lets a question through and 0 declines it; the typed constraints test switches between the
  // two to see both outcomes of one call.
  int answer = 1;
  void Message(const std::string& text, int) override { said.push_back(text); }
  int Ask(const std::string& text) override {
    said.push_back(text);
    return answer;
  }
  void OpenDocument(const std::string&) override {}
};

// Declare it after the services object it points to: locals are destroyed in reverse order, so the
// pointer is cleared before the object goes. The destructor installs null and not an earlier
// object, so two of these must not be nested.
struct Installed {
  explicit Installed(CKorpathServices* s) { SetServices(s); }
  ~Installed() { SetServices(nullptr); }
};

// The nine-test model estimated by korvel87 from hs1939.ks8, read from its files.
void EstimatedHs1939(const TestDir& dir, CKorstruct& k) {
  dir.copy("hs1939/hs1939.ks8");
  dir.copy("hs1939/hs1939.dat");
  // The ASSERT macros return from this helper only. After a failure here the calling test carries
  // on with a model that was not filled.
  ASSERT_EQ(RunKorvel(dir, {"hs1939.ks8", "hs1939.out"}), 0);
  ASSERT_EQ(k.ReadSystemFiles(dir.file("hs1939.MSF").c_str(), 1, 1, 1), 1);
}

// One estimated model goes out through both writers, and each file must lead the engine back to
// the same reference values. This covers what a text comparison cannot: that the written commands
// state the same model.
TEST(Syntax, KorvelAndTalmoreFilesOfTheNineTestModelRunToLavaan) {
  TestDir dir;
  CKorstruct k;
  EstimatedHs1939(dir, k);
  const std::vector<Estimate> ref = Reference();

  // The command file names the DSF that shares its own stem, as the SY line checked below shows,
  // so built.ks8 needs the data under built.DSF before the engine runs.
  fs::copy_file(dir.file("hs1939.DSF"), dir.file("built.DSF"));
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("built.ks8").c_str(), 0), 1);
  const std::vector<std::string> lines = Lines(dir.file("built.ks8"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "TI CFA of three correlated factors (visual, textual, speed), 301 children");
  // The DA line starts with an exclamation mark, which makes it a comment; the engine takes the
  // counts from the system data file named on the next line.
  EXPECT_EQ(lines[1], "!DA NI=9 NO=301 MA=CM");
  EXPECT_EQ(lines[2], "SY='" + dir.file("built.DSF") + "'");
  EXPECT_FALSE(Has(Text(dir.file("built.ks8")), "\r"));
  // The command text is printed when the run fails, because the test directory may be gone by the
  // time someone looks at the log.
  ASSERT_EQ(RunKorvel(dir, {"built.ks8", "built.out"}), 0) << Text(dir.file("built.ks8"));
  CKorstruct korvel;
  ASSERT_EQ(korvel.ReadSystemFiles(dir.file("built.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(korvel, ref, 1e-4);

  fs::copy_file(dir.file("hs1939.DSF"), dir.file("plain.DSF"));
  ASSERT_EQ(k.BuildTalmoreSyntax(dir.file("plain.spl").c_str(), 1), 1);
  const std::vector<std::string> plain = Lines(dir.file("plain.spl"));
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], "CFA of three correlated factors (visual, textual, speed), 301 children");
  // The blank after Problem belongs to the expected text, so trimming the line would break this
  // comparison.
  EXPECT_EQ(plain.back(), "End of Problem ");
  ASSERT_EQ(RunKorvel(dir, {"plain.spl", "plain.out"}), 0) << Text(dir.file("plain.spl"));
  CKorstruct talmore;
  ASSERT_EQ(talmore.ReadSystemFiles(dir.file("plain.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(talmore, ref, 1e-4);
}

// A group whose data are raw data (kind RA) without a data file of its own, as a diagram of a
// raw-data run holds it: the built file reads the run's system data file through its SY line
// with the DA line a comment, fits lavaan's estimates and leaves the system data file as it was.
TEST(Syntax, RawDataGroupReadsTheSystemDataFile) {
  TestDir dir;
  CKorstruct k;
  EstimatedHs1939(dir, k);
  fs::copy_file(dir.file("hs1939.DSF"), dir.file("raw.DSF"));
  // The bytes are kept from before the first run, so that both passes are compared with the
  // untouched file and a change made in the first pass cannot hide in the second.
  const std::vector<unsigned char> dsf = korutils::readFileBytes(dir.file("raw.DSF"));
  for (int source : {2, 0}) {
    SCOPED_TRACE(source);
    // Reading the engine's files leaves this kind at 2, as the system file tests check. Setting 0
    // turns the group into a raw-data one, yet the expected lines still show MA=CM and the SY
    // name.
    k.m_groups[0].nDataKind = 0;
    ASSERT_EQ(k.BuildKorvelSyntax(dir.file("raw.KPJ").c_str(), source), 1);
    const std::vector<std::string> lines = Lines(dir.file("raw.KPJ"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "!DA NI=9 NO=301 MA=CM");
    EXPECT_EQ(lines[2], "SY='" + dir.file("raw.DSF") + "'");
    ASSERT_EQ(RunKorvel(dir, {"raw.KPJ", "raw.out"}), 0) << Text(dir.file("raw.out"));
    EXPECT_EQ(korutils::readFileBytes(dir.file("raw.DSF")), dsf);
    CKorstruct fitted;
    ASSERT_EQ(fitted.ReadSystemFiles(dir.file("raw.MSF").c_str(), 1, 1, 1), 1);
    ExpectEstimates(fitted, Reference(), 1e-4);
  }
}

// Six tests of hs1939.dat in a raw-data file; X4-X6 (Textual) come first in the model.
void SixTests(const TestDir& dir, CKorstruct& k) {
  // Keeps the first six values of each row. The output stream closes when this function returns,
  // so six.dat is complete before a caller starts the engine.
  std::ifstream in(dir.copy("hs1939/hs1939.dat"));
  std::ofstream out(dir.file("six.dat"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string v;
    for (int i = 0; i < 6 && row >> v; ++i) out << v << (i < 5 ? " " : "\n");
  }
  k.m_nObserved = 6;
  k.m_observed.SetSize(6);
  for (int i = 0; i < 6; ++i) {
    std::snprintf(k.m_observed[i].szName, sizeof k.m_observed[i].szName, "X%d", i + 1);
    // X1 to X3 get positions 3 to 5 and X4 to X6 get positions 0 to 2. Reading the variables by
    // position gives 4 5 6 1 2 3, which is the SE line a later test expects.
    k.m_observed[i].nOrder = i < 3 ? i + 3 : i - 3;
  }
  k.m_nLatent = 2;
  std::snprintf(k.m_latent[0].szName, 10, "Textual");
  std::snprintf(k.m_latent[1].szName, 10, "Visual");
  k.m_latent[0].nOrder = 0;
  k.m_latent[1].nOrder = 1;
  k.m_nNX = 6;
  k.m_nNK = 2;
  // The counts and positions have to be in place first: the parameter records are laid out from
  // them, and the GetParamIndex calls below look into that layout.
  k.InitModel(1);
  std::snprintf(k.m_szTitle, sizeof k.m_szTitle, "Two factors");
  GROUPSTRUCT& g = k.m_groups[0];
  g.nDataKind = 0;
  g.bFromFile = 1;
  g.nObs = 301;
  std::snprintf(g.szDataFile, sizeof g.szDataFile, "six.dat");
  for (int r = 0; r < 6; ++r) {
    // Rows 0 to 2 load on factor 0 and rows 3 to 5 on factor 1. The first row of each three is
    // held at 1 to give its factor a scale, which leaves four free loadings.
    const int factor = r / 3;
    const int idx = k.GetParamIndex(0, kLX, r, factor);
    if (r % 3 == 0) k.SetParamValue(idx, 1.0);
    else k.FreeParam(idx);
  }
  // With these six error variances and the three PH elements there are 4 + 6 + 3 = 13 free
  // parameters against 6 * 7 / 2 = 21 covariances, so the model leaves 8 degrees of freedom.
  for (int r = 0; r < 6; ++r) k.FreeParam(k.GetParamIndex(0, kTD, r, r));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c <= r; ++c) k.FreeParam(k.GetParamIndex(0, kPH, r, c));
}

// Compares exact pieces of text, trailing blanks included. The newlines around each piece make
// sure that a whole line matches and not the middle of a longer one.
TEST(Syntax, LinesOfTheKorvelFile) {
  TestDir dir;
  CKorstruct k;
  SixTests(dir, k);
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("six.ks8").c_str(), 0), 1);
  const std::string six = Text(dir.file("six.ks8"));
  EXPECT_TRUE(Has(six, "\nSE\n 4 5 6 1 2 3 /\n")) << six;
  // The labels keep the order of the data file, X1 first, although X4 is first in the model; the
  // SE line alone carries the reordering.
  EXPECT_TRUE(Has(six, "\nDA NI=6 NO=301 MA=CM\nLA\nX1 X2 X3 X4 X5 X6  \nRA FI='six.dat' \n")) << six;
  EXPECT_TRUE(Has(six, "\nLK\nTextual Visual \n")) << six;
  ASSERT_EQ(RunKorvel(dir, {"six.ks8", "six.out"}), 0) << six << Text(dir.file("six.out"));

  // ten labels on the first LA line; one eta leaves BE off the MO line
  CKorstruct ten;
  ten.m_nObserved = 11;
  ten.m_observed.SetSize(11);
  for (int i = 0; i < 11; ++i) {
    std::snprintf(ten.m_observed[i].szName, 10, "V%d", i + 1);
    // V1 to V3 become the y-variables at kEndogenous + 0 to 2, and V4 to V11 the x-variables at 0
    // to 7, matching the counts of 3 and 8 set below.
    ten.m_observed[i].nOrder = i < 3 ? kEndogenous + i : i - 3;
  }
  ten.m_nLatent = 2;
  ten.m_latent[0].nOrder = kEndogenous;
  ten.m_latent[1].nOrder = 0;
  ten.m_nNY = 3;
  ten.m_nNX = 8;
  ten.m_nNE = 1;
  ten.m_nNK = 1;
  ten.InitModel(1);
  ten.m_groups[0].bFromFile = 1;
  ten.m_groups[0].nDataKind = 2;
  std::snprintf(ten.m_groups[0].szDataFile, 64, "ten.cov");
  ten.SetParamValue(ten.GetParamIndex(0, kLY, 1, 0), 0.5);
  ten.SetParamValue(ten.GetParamIndex(0, kTD, 2, 2), 1.0);
  ten.FixParam(ten.GetParamIndex(0, kTD, 2, 2));
  // Setting the value again after FixParam keeps the expected VA 1 line independent of what fixing
  // does to a value set earlier.
  ten.SetParamValue(ten.GetParamIndex(0, kTD, 2, 2), 1.0);
  ten.m_nDecimals = 3;
  ten.m_nMethod = 5;
  ten.m_bPrint[1] = ten.m_bPrint[2] = 1;
  ten.m_nAdmissibility = 0;
  ten.m_nIterations = 500;
  // The expected text is EP=0.0000100000, with ten decimals, so a small tolerance is not rounded
  // to zero by the three decimals asked for above.
  ten.m_dEpsilon = 1e-5;
  ten.m_fMaxTime = 100.0f;
  for (int i : {0, 1, 4})
    ten.m_bSave[i] = 1, std::snprintf(ten.m_szSaveFile[i], 64, "matrix%d.out", i);
  // This slot is switched on without a file name. The OU text expected below runs unbroken from
  // its first word to its last newline, so the slot must add nothing there.
  ten.m_bSave[21] = 1;
  ten.m_bPathDiagram = 1;
  ASSERT_EQ(ten.BuildKorvelSyntax(dir.file("ten.ks8").c_str(), 0), 1);
  const std::string t = Text(dir.file("ten.ks8"));
  EXPECT_TRUE(Has(t, "\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9 V10 \nV11  \n")) << t;
  EXPECT_TRUE(Has(t, "\nCM FI='ten.cov' SY \n")) << t;
  EXPECT_FALSE(Has(t, "BE=")) << t;
  EXPECT_TRUE(Has(t, "\nVA 0.500 LY(2,1) \n")) << t;
  EXPECT_TRUE(Has(t, "\nVA 1 TD(3,3) \n")) << t;
  // The C at the end of the first line continues the record, so the names for LX and PH on the
  // second line still belong to OU. Slots 0, 1 and 4 come out as LY, LX and PH.
  EXPECT_TRUE(Has(t, "\nPD\nOU ME=WL RS EF ND=3 TM=100.0 IT=500 AD=OFF  EP=0.0000100000 LY=matrix0.out C\n"
                     " LX=matrix1.out PH=matrix4.out\n")) << t;

  // eleven records sharing a number: two EQ lines, the second repeating the target
  for (int r = 0; r < 8; ++r) ten.SetParamEqual(ten.GetParamIndex(0, kLY, 1, 0), ten.GetParamIndex(0, kLX, r, 0));
  for (int r = 0; r < 3; ++r) ten.SetParamEqual(ten.GetParamIndex(0, kLY, 1, 0), ten.GetParamIndex(0, kTD, r, r));
  // Freeing LY(2,1) and tying the other records to it again puts the group through a second round;
  // the text below must still list each element just once beside the repeated target.
  ten.FreeParam(ten.GetParamIndex(0, kLY, 1, 0));
  for (int r = 0; r < 8; ++r) ten.SetParamEqual(ten.GetParamIndex(0, kLY, 1, 0), ten.GetParamIndex(0, kLX, r, 0));
  for (int r = 0; r < 3; ++r) ten.SetParamEqual(ten.GetParamIndex(0, kLY, 1, 0), ten.GetParamIndex(0, kTD, r, r));
  ASSERT_EQ(ten.BuildKorvelSyntax(dir.file("ten.ks8").c_str(), 0), 1);
  const std::string eq = Text(dir.file("ten.ks8"));
  // Twelve records share the number: LY(2,1), eight of LX and three of TD. The first line holds
  // the target and nine others, ten in all, and the remaining two follow the target again on the
  // second line.
  EXPECT_TRUE(Has(eq, "\nEQ TD(3,3) LY(2,1) LX(1,1) LX(2,1) LX(3,1) LX(4,1) LX(5,1) LX(6,1) LX(7,1) LX(8,1) \n"
                      "EQ TD(3,3) TD(1,1) TD(2,2) \n")) << eq;

  // IN on LY: stated in the second group only
  ten.m_nGroups = 2;
  // The model is set up anew because the records are laid out for each group. The modes are set
  // after this, so they apply to the new layout.
  ten.InitModel(1);
  ten.m_groups[0].mode[kLY] = ten.m_groups[1].mode[kLY] = 2;
  ASSERT_EQ(ten.BuildKorvelSyntax(dir.file("ten.ks8").c_str(), 0), 1);
  const std::vector<std::string> mo = [&] {
    std::vector<std::string> out;
    for (const std::string& l : Lines(dir.file("ten.ks8")))
      if (l.rfind("MO ", 0) == 0) out.push_back(l);
    return out;
  }();
  ASSERT_EQ(mo.size(), 2u);
  // The first group has no earlier group to be invariant with, so the writer leaves the LY mode
  // off its MO line even though the mode is set there too.
  EXPECT_FALSE(Has(mo[0], "LY=")) << mo[0];
  EXPECT_TRUE(Has(mo[1], " LY=IN ")) << mo[1];
}

TEST(Syntax, TalmoreClosingLinesAndGroups) {
  TestDir dir;
  CKorstruct k;
  SixTests(dir, k);
  k.m_bPathDiagram = 1;
  k.m_nDecimals = 3;
  k.m_nMethod = 5;
  ASSERT_EQ(k.BuildTalmoreSyntax(dir.file("six.spl").c_str(), 1), 1);
  const std::vector<std::string> lines = Lines(dir.file("six.spl"));
  ASSERT_GE(lines.size(), 4u);
  // The check of the size above has to come first: with fewer than four lines, end() - 4 would
  // point before the beginning.
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Path Diagram", "Number of Decimals = 3",
                                             "Method of Estimation: Weighted Least Squares", "End of Problem "}));
  EXPECT_EQ(lines[0], "Two factors");
}

// lavaan's estimates of the two-school model (schools.R): group, then as in Reference().
std::vector<std::pair<int, Estimate>> SchoolReference() {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/schools/schools_estimates.txt");
  std::vector<std::pair<int, Estimate>> out;
  std::string line;
  // Drops the heading line. If the file cannot be opened, the loop reads nothing and the empty
  // list is caught by the caller's count of 48.
  std::getline(in, line);
  int group;
  Estimate e;
  while (in >> group >> e.lhs >> e.op >> e.rhs >> e.value) out.push_back({group - 1, e});
  return out;
}

void ExpectSchoolEstimates(const std::string& msf) {
  CKorstruct k;
  ASSERT_EQ(k.ReadSystemFiles(msf.c_str(), 1, 1, 1), 1);
  ASSERT_EQ(k.m_nGroups, 2);
  const auto ref = SchoolReference();
  // Two groups of 24 rows: nine loadings, nine error variances, and six variances and covariances
  // of the factors.
  ASSERT_EQ(ref.size(), 48u);
  for (const auto& [g, e] : ref) {
    int idx;
    // Factor gives a negative number for a name that is not a factor, which is how a row about an
    // error variance is told from one about PH. For PH the larger index goes first, because the
    // lower triangle is what the model keeps.
    const int a = Factor(e.lhs), b = Factor(e.rhs);
    if (e.op == "=~") idx = k.GetParamIndex(g, kLX, XPosition(k, e.rhs), a);
    else if (a < 0) idx = k.GetParamIndex(g, kTD, XPosition(k, e.lhs), XPosition(k, e.lhs));
    else idx = k.GetParamIndex(g, kPH, std::max(a, b), std::min(a, b));
    EXPECT_NEAR(k.m_params[idx].dValue, e.value, 1e-4) << msf << " group " << g << " " << e.lhs << e.op << e.rhs;
  }
}

// The first run reads the model as given; the two later ones must reach the same estimates from
// loadings tied one by one instead of by an invariant matrix.
TEST(Syntax, TwoSchoolsWithEqualLoadingsRunToLavaan) {
  TestDir dir;
  for (const char* f : {"schools.ks8", "pasteur.cov", "grantwhite.cov"}) dir.copy(std::string("schools/") + f);
  ASSERT_EQ(RunKorvel(dir, {"schools.ks8", "schools.out"}), 0);
  ExpectSchoolEstimates(dir.file("schools.MSF"));
  CKorstruct k;
  ASSERT_EQ(k.ReadSystemFiles(dir.file("schools.MSF").c_str(), 1, 1, 1), 1);
  std::snprintf(k.m_groups[0].szName, 80, "Pasteur");
  std::snprintf(k.m_groups[1].szName, 80, "Grant-White");
  // the loadings stated equal element by element instead of invariant
  k.m_groups[1].mode[kLX] = 0;

  fs::copy_file(dir.file("schools.DSF"), dir.file("korvel.DSF"));
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("korvel.ks8").c_str(), 0), 1);
  const std::string korvel = Text(dir.file("korvel.ks8"));
  // Three indices name an element of another group, with the group first and counted from 1:
  // LX(1,2,1) is LX(2,1) of group 1.
  EXPECT_TRUE(Has(korvel, "\nEQ LX(2,1) LX(1,2,1) \n")) << korvel;
  EXPECT_TRUE(Has(korvel, "\nEQ LX(9,3) LX(1,9,3) \n")) << korvel;
  // These are the last four characters of the file, so an OU line without options must close it.
  EXPECT_EQ(korvel.substr(korvel.size() - 4), "OU \n");
  ASSERT_EQ(RunKorvel(dir, {"korvel.ks8", "korvel.out"}), 0) << korvel;
  ExpectSchoolEstimates(dir.file("korvel.MSF"));

  fs::copy_file(dir.file("schools.DSF"), dir.file("talmore.DSF"));
  ASSERT_EQ(k.BuildTalmoreSyntax(dir.file("talmore.spl").c_str(), 1), 1);
  const std::string talmore = Text(dir.file("talmore.spl"));
  EXPECT_TRUE(Has(talmore, "Group Pasteur\n")) << talmore;
  EXPECT_TRUE(Has(talmore, "\n\nGroup Grant-White\n")) << talmore;
  ASSERT_EQ(RunKorvel(dir, {"talmore.spl", "talmore.out"}), 0) << talmore;
  ExpectSchoolEstimates(dir.file("talmore.MSF"));
}

// Follows one set of equalities through three outcomes: typed lines kept, the replacement
// declined, and the replacement accepted. Then the same model is written as TALMORE sentences.
TEST(Syntax, TypedConstraintsAndTalmoreSentences) {
  TestDir dir;
  Messages said;
  Installed on(&said);
  CKorstruct k;
  SixTests(dir, k);
  // The indices here count from 0 and the command text from 1, so a, b and c are LX(2,1), LX(3,1)
  // and LX(5,2).
  const int a = k.GetParamIndex(0, kLX, 1, 0), b = k.GetParamIndex(0, kLX, 2, 0), c = k.GetParamIndex(0, kLX, 4, 1);
  k.SetParamEqual(a, b);
  k.SetParamEqual(a, c);
  ASSERT_EQ(k.m_params[a].nNumber, k.m_params[b].nNumber);
  ASSERT_EQ(k.m_params[a].nNumber, k.m_params[c].nNumber);
  const int ph = k.GetParamIndex(0, kPH, 0, 0);
  k.FixParam(ph);
  k.SetParamValue(ph, 1.0);

  // typed lines of a KORVEL project are kept; a diagram asks and writes EQ lines instead
  k.m_groups[0].strConstraints = "CO LX(2,1)=LX(3,1)\r\n";
  // The typed text ties only two of the three loadings that share a number. The file must hold
  // that text as it stands, with its carriage return dropped, and no EQ line in its place.
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("typed.ks8").c_str(), 0), 1);
  // a variance fixed at 1 is stated: the engine would free it or fix it at 0 otherwise
  EXPECT_TRUE(Has(Text(dir.file("typed.ks8")), "\nFI PH(1,1) \n")) << Text(dir.file("typed.ks8"));
  EXPECT_TRUE(Has(Text(dir.file("typed.ks8")), "\nVA 1 PH(1,1) \n")) << Text(dir.file("typed.ks8"));
  EXPECT_TRUE(Has(Text(dir.file("typed.ks8")), "\nCO LX(2,1)=LX(3,1)\nPD\nOU ")) << Text(dir.file("typed.ks8"));
  // A declined question ends the call with 0 before a file appears, and the typed lines stay in
  // the model for another try.
  said.answer = 0;
  EXPECT_EQ(k.BuildKorvelSyntax(dir.file("diagram.ks8").c_str(), 2), 0);
  EXPECT_FALSE(fs::exists(dir.file("diagram.ks8")));
  EXPECT_EQ(k.m_groups[0].strConstraints, "CO LX(2,1)=LX(3,1)\r\n");
  said.answer = 1;
  ASSERT_EQ(k.BuildKorvelSyntax(dir.file("diagram.ks8").c_str(), 2), 1);
  const std::string diagram = Text(dir.file("diagram.ks8"));
  EXPECT_TRUE(Has(diagram, "\nEQ LX(5,2) LX(2,1) LX(3,1) \nPD\nOU ")) << diagram;
  // Once accepted, the generated lines take the place of the typed ones in the model as well. They
  // are kept there with a carriage return and newline, while the file has the newline alone.
  EXPECT_EQ(k.m_groups[0].strConstraints, "EQ LX(5,2) LX(2,1) LX(3,1) \r\n");
  EXPECT_EQ(k.m_bDropConstraints, 0);
  ASSERT_EQ(RunKorvel(dir, {"diagram.ks8", "diagram.out"}), 0) << diagram;
  CKorstruct run;
  ASSERT_EQ(run.ReadSystemFiles(dir.file("diagram.MSF").c_str(), 1, 1, 1), 1);
  // Number 0 marks a parameter that is not free. The engine's own model file must show it, which
  // proves that the FI and VA lines held the variance at 1.
  EXPECT_EQ(run.m_params[ph].nNumber, 0);
  EXPECT_DOUBLE_EQ(run.m_params[ph].dValue, 1.0);
  EXPECT_DOUBLE_EQ(run.m_params[a].dValue, run.m_params[c].dValue);

  ASSERT_EQ(k.BuildTalmoreSyntax(dir.file("six.spl").c_str(), 1), 1);
  const std::string plain = Text(dir.file("six.spl"));
  // Three equal loadings give 3 * 2 / 2 = 3 sentences, one for each pair. X5, X6 and X2 are the
  // variables at positions 1, 2 and 4, the rows of a, b and c.
  for (const char* line : {"\nSet the Variance of Textual to 1.00\n",
                           "\nSet the Path from Textual to X6 and the Path from Textual to X5 Equal\n"
                           "Set the Path from Visual to X2 and the Path from Textual to X5 Equal\n"
                           "Set the Path from Visual to X2 and the Path from Textual to X6 Equal\n",
                           "\nObserved Variables\nX1 X2 X3 X4 X5 X6  \nRaw Data from file 'six.dat'\nSample Size = 301\n"})
    EXPECT_TRUE(Has(plain, line)) << line << "\n" << plain;
  EXPECT_FALSE(Has(plain, "Covariances of Visual and Textual")) << plain;
}

TEST(ProjectFile, SizesRoundTripAndDocumentsOpening) {
  TestDir dir;
  CKorstruct k;
  ASSERT_EQ(k.WritePJF(dir.file("a.PJF").c_str(), -1), 1);
  EXPECT_EQ(fs::file_size(dir.file("a.PJF")), 4081u);

  CKorstruct two;
  two.m_nObserved = 6;
  two.m_observed.SetSize(6);
  two.m_nLatent = 2;
  two.m_nGroups = 2;
  std::snprintf(two.m_groups[1].szName, 80, "Grant-White");
  two.m_groups[1].strConstraints = "EQ LX(2,1) LX(1,2,1) \r\n";
  std::snprintf(two.m_szTitle, 80, "Two schools");
  two.m_nFileTime[1] = 123456;
  ASSERT_EQ(two.WritePJF(dir.file("b.PJF").c_str(), -1), 1);
  // The size is compared again below with a much longer constraint text, which shows that the text
  // takes a field of fixed width.
  EXPECT_EQ(fs::file_size(dir.file("b.PJF")), 5787u);
  CKorstruct back;
  ASSERT_EQ(back.ReadPJF(dir.file("b.PJF").c_str(), -1), 1);
  EXPECT_EQ(back.m_nGroups, 2);
  EXPECT_STREQ(back.m_groups[1].szName, "Grant-White");
  EXPECT_EQ(back.m_groups[1].strConstraints, "EQ LX(2,1) LX(1,2,1) \r\n");
  EXPECT_EQ(back.m_nFileTime[1], 123456);
  two.m_groups[0].strConstraints = std::string(1100, 'x');
  ASSERT_EQ(two.WritePJF(dir.file("long.PJF").c_str(), -1), 1);
  EXPECT_EQ(fs::file_size(dir.file("long.PJF")), 5787u);
  CKorstruct cut;
  ASSERT_EQ(cut.ReadPJF(dir.file("long.PJF").c_str(), -1), 1);
  // The field holds 1024 characters, so of the 1100 written the last 76 are lost without an error.
  EXPECT_EQ(cut.m_groups[0].strConstraints, std::string(1024, 'x'));
  ASSERT_EQ(back.WritePJF(dir.file("c.PJF").c_str(), -1), 1);
  // Equal bytes after reading and writing show that no field of the file is dropped or altered on
  // the way through the model.
  EXPECT_EQ(korutils::readFileBytes(dir.file("b.PJF")), korutils::readFileBytes(dir.file("c.PJF")));

  // short or damaged: 0, model unchanged
  std::vector<unsigned char> bytes = korutils::readFileBytes(dir.file("b.PJF"));
  bytes.resize(3000);
  korutils::writeFileBytes(dir.file("short.PJF"), bytes);
  EXPECT_EQ(back.ReadPJF(dir.file("short.PJF").c_str(), -1), 0);
  EXPECT_EQ(back.m_nGroups, 2);
  EXPECT_EQ(back.ReadPJF(dir.file("none.PJF").c_str(), -1), 0);

  // a diagram with the engine's files but no project file
  CKorstruct est;
  EstimatedHs1939(dir, est);
  fs::copy_file(dir.file("hs1939.MSF"), dir.file("d.MSF"));
  fs::copy_file(dir.file("hs1939.DSF"), dir.file("d.DSF"));
  {
    // The braces close the empty file before it is opened as a diagram.
    std::ofstream pth(dir.file("d.PTH"));
  }
  CKorstruct diagram;
  EXPECT_EQ(diagram.OpenSystemFiles(nullptr, dir.file("d.PTH").c_str(), 2, 0), 1);
  EXPECT_EQ(diagram.m_bRebuild[2], 2);
  EXPECT_EQ(diagram.m_nNX, 9);
  EXPECT_TRUE(fs::exists(dir.file("d.PJF")));
  EXPECT_TRUE(fs::exists(dir.file("d.~JF")));
  EXPECT_TRUE(fs::exists(dir.file("d.^MF")));

  // a KORVEL project written and opened again is in step; edited by hand it is out of date
  ASSERT_EQ(diagram.BuildKorvelSyntax(dir.file("d.ks8").c_str(), 0), 1);
  ASSERT_EQ(diagram.WritePJF(dir.file("d.PJF").c_str(), -1), 1);
  CKorstruct project;
  // The results differ by state: 1 above for a diagram whose project file had to be made, 2 here
  // for files in step, and 0 below once the time has moved.
  EXPECT_EQ(project.OpenSystemFiles(nullptr, dir.file("d.ks8").c_str(), 0, 0), 2);
  EXPECT_EQ(project.m_nNX, 9);
  // A whole hour is added so that the times differ even on file systems that keep them coarsely.
  fs::last_write_time(dir.file("d.ks8"), fs::last_write_time(dir.file("d.ks8")) + std::chrono::hours(1));
  CKorstruct edited;
  EXPECT_EQ(edited.OpenSystemFiles(nullptr, dir.file("d.ks8").c_str(), 0, 0), 0);
  EXPECT_EQ(edited.m_nNX, 0);

  // saved with the rebuild flag set and the rebuild declined: 3, the file time recorded
  project.m_bRebuild[0] = 1;
  EXPECT_EQ(project.SaveSystemFiles(nullptr, dir.file("d.ks8").c_str(), 0, 0), 0);  // edited by hand
  // Raising the flag again keeps the second save from depending on what the first one did to it.
  project.m_bRebuild[0] = 1;
  EXPECT_EQ(project.SaveSystemFiles(nullptr, dir.file("d.ks8").c_str(), 0, 0), 3);
  CKorstruct state;
  ASSERT_EQ(state.ReadPJF(dir.file("d.PJF").c_str(), 0), 1);
  // The project file keeps whole seconds of system time in 32 bits, so the file clock's time is
  // converted and its fraction dropped before comparing.
  EXPECT_EQ(state.m_nFileTime[0], static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::file_clock::to_sys(fs::last_write_time(dir.file("d.ks8")))
                                          .time_since_epoch()).count()));
}

TEST(ProjectFile, StemKeptWhole) {
  // the project file's stem field holds 63 characters; a longer stem leaves it empty, the
  // file keeps its size, and the stem read back is the project file's own, whole
  for (const size_t n : {size_t{63}, size_t{70}}) {
    SCOPED_TRACE(n);
    TestDir dir;
    const std::string stem(n, 'p'), pjf = dir.file(stem + ".PJF");
    CKorstruct k;
    k.m_strStem = stem;
    ASSERT_EQ(k.WritePJF(pjf.c_str(), -1), 1);
    EXPECT_EQ(fs::file_size(pjf), 4081u);
    const std::vector<unsigned char> bytes = korutils::readFileBytes(pjf);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(std::string(n, 'p')) != std::string::npos, n == 63);
    CKorstruct back;
    ASSERT_EQ(back.ReadPJF(pjf.c_str(), -1), 1);
    // The stem comes back whole even at 70 characters, which the field cannot hold, so it has to
    // come from the path given to ReadPJF.
    EXPECT_EQ(back.m_strStem, stem);
  }
}

TEST(Syntax, BadPathsWriteNothing) {
  TestDir dir;
  Messages said;
  Installed on(&said);
  CKorstruct k;
  SixTests(dir, k);
  // File names stand between single quotes in the command files, so an apostrophe in the path
  // would end the name early.
  const std::string quoted = dir.file("it's.ks8");
  EXPECT_EQ(k.BuildKorvelSyntax(quoted.c_str(), 0), 0);
  EXPECT_EQ(k.BuildTalmoreSyntax(quoted.c_str(), 1), 0);
  EXPECT_FALSE(fs::exists(quoted));
  const std::string missing = dir.file("no/such/folder/x.ks8");
  EXPECT_EQ(k.BuildKorvelSyntax(missing.c_str(), 0), 0);
  EXPECT_EQ(k.WritePJF(dir.file("no/such.PJF").c_str(), -1), 0);
  // A name of 204 characters is one that common file systems accept, so the refusal has to come
  // from the writer.
  const std::string longName = dir.file(std::string(200, 'a') + ".ks8");
  EXPECT_EQ(k.BuildKorvelSyntax(longName.c_str(), 0), 0);
  EXPECT_GE(said.said.size(), 4u);
  EXPECT_EQ(k.OpenSystemFiles(nullptr, dir.file("lost.PTH").c_str(), 2, 0), -1);
  EXPECT_EQ(said.said.back(), "System files are missing, cannot load path diagram!");
  EXPECT_EQ(k.SaveSystemFiles(nullptr, dir.file("lost.PTH").c_str(), 2, 0), -1);
  // Looks for leftovers of a half-finished write: a refused call must not leave a temporary file
  // beside the user's own files.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".~wr"), std::string::npos) << e.path();
}

// A project file cut by four bytes inside its state (made by a mutation run) shifts every count
// that follows; it is said to be damaged and the model is left as it was, while the same file
// with the four bytes put back opens.
TEST(ProjectFile, ACutProjectFileIsDamaged) {
  TestDir dir;
  Messages said;
  Installed on(&said);
  for (const char* ext : {"PTH", "PJF", "MSF", "DSF"}) dir.copy(std::string("cut-project/hs1939.") + ext);
  CKorstruct state;
  EXPECT_EQ(state.ReadPJF(dir.file("hs1939.PJF").c_str(), 0), 0);
  EXPECT_EQ(state.ReadPJF(dir.file("hs1939.PJF").c_str(), -1), 0);
  // A fresh object supplies the value to compare with, so the check holds even if the default size
  // changes.
  EXPECT_EQ(state.m_nMaxParams, CKorstruct().m_nMaxParams);
  CKorstruct k;
  EXPECT_EQ(k.OpenSystemFiles(nullptr, dir.file("hs1939.PTH").c_str(), 2, 0), -1);
  ASSERT_FALSE(said.said.empty());
  EXPECT_EQ(said.said.back(), "The project file " + dir.file("hs1939.PJF") + " is damaged, cannot load the model!");
  EXPECT_EQ(k.m_nNX, 0);

  std::ifstream in(dir.file("hs1939.PJF"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Puts four zero bytes back at offset 242, which restores the length and moves the later fields
  // to where the reader expects them.
  bytes.insert(242, 4, '\0');
  dir.write("hs1939.PJF", bytes);
  CKorstruct whole;
  EXPECT_EQ(whole.ReadPJF(dir.file("hs1939.PJF").c_str(), -1), 1);
  EXPECT_NE(whole.OpenSystemFiles(nullptr, dir.file("hs1939.PTH").c_str(), 2, 0), -1);
  EXPECT_EQ(whole.m_nNX, 9);
}

}  // namespace
}  // namespace korpath
