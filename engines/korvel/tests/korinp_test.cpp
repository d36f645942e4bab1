// The matrix-language input driver: line names and kinds, the group loop and its errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "driver/driver.h"
#include "input/korinp.h"
#include "k1_fixture.h"
#include "output/messages.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using k1test::Session;

// ---------------------------------------------------------------- likind

TEST(Likind, KindsAndRewrites) {
  // Columns count from 1, so a bare two-letter name such as LE leaves the scan at 3, one past its
  // end. When = follows the name, likind writes FI into the two columns just before the = and puts
  // the scan there, so the file name is then read as an ordinary keyword. CM=c.cov becomes
  // FI=c.cov at column 1. In CM =c.cov those are columns 2 and 3, so the C stays and the scan
  // restarts at 2.
  struct Case {
    std::string text;
    int kind;
    int pos;           // column after the name
    std::string line;  // the line afterwards
  } cases[] = {
      {"DA NI=3", lk::DA, 3, "DA NI=3"},
      {"mo ny=2", lk::MO, 3, "mo ny=2"},
      {"FR LY(1,1)", lk::FR, 3, "FR LY(1,1)"},
      {"va 1 LY(1,1)", lk::VA, 3, "va 1 LY(1,1)"},
      {"CM=c.cov", lk::CM, 1, "FI=c.cov"},     // read as CM FI=c.cov
      {"CM =c.cov", lk::CM, 2, "CFI=c.cov"},
      {"KM SY", lk::KM, 4, "KM SY"},
      {"OM FI=x", lk::CM, 4, "OM FI=x"},
      {"PM", lk::CM, 3, "PM"},
      {"RM", lk::CM, 3, "RM"},
      {"TM", lk::CM, 3, "TM"},
      {"AM", lk::CM, 3, "AM"},
      {"SY='a.dsf'", lk::SP, 1, "FI='a.dsf'"},
      {"SP=a.sav", lk::SP, 1, "FI=a.sav"},
      {"WM FI=w", lk::AC, 4, "WM FI=w"},
      {"PA LY", lk::PA, 4, "PA LY"},
      {"PA DI", lk::PD, 4, "PA DI"},
      {"Path Diagram", lk::PD, 6, "Path Diagram"},
      {"PD", lk::PD, 3, "PD"},
      {"LE", lk::LE, 3, "LE"},
      {"OU ME=ML", lk::OU, 3, "OU ME=ML"},
      {"CZ", lk::CZ, 3, "CZ"},
  };
  for (const auto& c : cases) {
    // A new Session for each row keeps a rewritten line or a flag set by likind from reaching the
    // next row.
    Session r;
    r.st.galvir.w(1) = 1;
    r.statement(c.text);
    int kind = 0;
    ASSERT_EQ(likind(r.st, kind, r.line, r.pos, r.len, 0), 0) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
  }
}

TEST(Likind, WeightMatrixIsReadWithoutInversion) {
  Session r;
  // 0.5 is neither the starting state nor the expected result, so the check at the end proves that
  // likind itself stored the 1.0.
  r.st.noinv.first = 0.5;
  r.statement("WM");
  int kind = 0;
  likind(r.st, kind, r.line, r.pos, r.len, 0);
  EXPECT_DOUBLE_EQ(r.st.noinv.first, 1.0);
}

TEST(Likind, UnknownNames) {
  Session r;
  r.statement("XX NI=3");
  int kind = 0;
  // The last argument only decides about the message: 1 looks the name up silently, 0 also writes
  // the fatal error. Both return 1. The silent call has to come first, because the report
  // accumulates and would already hold the error.
  EXPECT_EQ(likind(r.st, kind, r.line, r.pos, r.len, 1), 1);
  EXPECT_EQ(r.report().find("E_R_R_O_R"), std::string::npos);
  EXPECT_EQ(likind(r.st, kind, r.line, r.pos, r.len, 0), 1);
  EXPECT_NE(r.report().find("  F_A_T_A_L  E_R_R_O_R: XX is not a valid line name."),
            std::string::npos);
  EXPECT_EQ(r.st.galvir.w(1), 1);  // XX belongs to neither language
}

TEST(Likind, DataPreparationLineNames) {
  // OR is a line of the data-preparation language only: the command file is handed over
  Session r;
  r.statement("OR 1 2 3");
  int kind = 0;
  // The hand-over leaves likind by an exception, not by the return value 1 of an unknown name. The
  // notice goes to the console stream, and comparing the whole stream also shows that nothing else
  // was printed there.
  EXPECT_THROW(likind(r.st, kind, r.line, r.pos, r.len, 0), ErrorStop);
  EXPECT_EQ(r.out.str(), "        Calling GALVIR when line\n        OR 1 2 3\n        was read\n");

  // after a line of our own language OR is an unknown line
  Session ours;
  // MO settles the language for this State, so the same OR that threw above is now an ordinary
  // unknown name with a report message.
  ours.statement("MO NX=2");
  ASSERT_EQ(likind(ours.st, kind, ours.line, ours.pos, ours.len, 0), 0);
  ours.statement("OR");
  EXPECT_EQ(likind(ours.st, kind, ours.line, ours.pos, ours.len, 0), 1);
  EXPECT_NE(ours.report().find("OR is not a valid line name."), std::string::npos);
}

// ---------------------------------------------------------------- insub

TEST(Insub, DataFileOfTheDataPreparationProgram) {
  // The marker <dir> stands for the command file's folder, which is known only once the row's
  // Session exists. Bare names get that folder in front, while names that contain a slash are kept
  // as written.
  struct Case {
    std::string text, name;
  } cases[] = {
      {"PS='my data.gvd'", "<dir>my data.gvd"},
      {"PS my.gvd", "<dir>my.gvd"},
      {"PS=/data/x.gvd", "/data/x.gvd"},
      {"PS 'sub/y.gvd'", "sub/y.gvd"},
  };
  for (const auto& c : cases) {
    Session r;
    MatrixInput in;
    in.line = c.text;
    in.len = static_cast<int>(c.text.size());
    ASSERT_EQ(insub(r.st, in), 0) << c.text;
    EXPECT_EQ(in.kind, lk::PS);
    // The scan ends beyond the statement, so nothing of the file name is left to be read as a
    // keyword.
    EXPECT_GT(in.pos, in.len);
    std::string want = c.name;
    // substr(5) drops the five characters of <dir>. The folder text already ends with a slash, so
    // the name is appended directly. The stored name is a fixed field of 192 characters filled
    // with blanks, and the expected one is padded alike.
    if (want.rfind("<dir>", 0) == 0) want = r.st.curdir.text + want.substr(5);
    want.resize(192, ' ');
    EXPECT_EQ(r.st.gvdfile.name, want) << c.text;
  }
}

TEST(Insub, ElementLinesNeedTheModel) {
  Session r;
  MatrixInput in;
  in.line = "VA 1 LY(1,1)";
  in.len = static_cast<int>(in.line.size());
  // A new Session has read no MO line, so the element has no matrix to refer to and insub stops
  // with 1.
  EXPECT_EQ(insub(r.st, in), 1);
  EXPECT_NE(r.report().find("  F_A_T_A_L  E_R_R_O_R: MO line missing or out of order"),
            std::string::npos);
}

// ---------------------------------------------------------------- move

TEST(Move, GroupSlotsMoveAndReturn) {
  State st;
  Dim& d = st.dim;
  d.slot(slot::IPPQ) = 3;
  d.slot(slot::PPQ2) = 6;
  d.slot(slot::M) = 1;
  d.slot(slot::N) = 2;
  d.slot(slot::NPAR) = 40;
  d.slot(slot::TXT) = 1;
  d.slot(slot::OBS) = 1;
  d.slot(slot::VL) = 31;
  d.slot(slot::S) = 10;
  d.slot(slot::SIGI) = 500;
  d.slot(slot::W) = 0;
  d.slot(slot::AY) = 100;
  st.means.w(2) = 300;
  // Both calls advance the data slots by one group, but only the call with true also advances the
  // parameter slots, by NPAR. So S goes 10, 20, 30 and VL gains PPQ2 = 6 twice, while AY and the
  // second mean offset gain 40 just once.
  move(st, 1, false);
  move(st, 1, true);
  EXPECT_EQ(d.slot(slot::TXT), 21);
  EXPECT_EQ(d.slot(slot::OBS), 3);
  EXPECT_EQ(d.slot(slot::VL), 31 + 2 * 6);
  EXPECT_EQ(d.slot(slot::S), 10 + 2 * 10);
  EXPECT_EQ(d.slot(slot::SIGI), 512);
  // An offset of 0 is not moved; it stays 0 for the later groups too.
  EXPECT_EQ(d.slot(slot::W), 0);
  EXPECT_EQ(d.slot(slot::AY), 140);
  EXPECT_EQ(st.means.w(2), 340);
  // A negative argument counts back to an earlier group: -1 goes back none and -3 goes back two,
  // so S returns from 30 to 10.
  move(st, -1, false);  // nothing
  EXPECT_EQ(d.slot(slot::S), 30);
  move(st, -3, false);  // back by two groups
  EXPECT_EQ(d.slot(slot::TXT), 1);
  EXPECT_EQ(d.slot(slot::S), 10);
  EXPECT_EQ(d.slot(slot::AY), 140);  // the parameter slots stay
}

// ---------------------------------------------------------------- whole problems

struct Outcome {
  int status = -1;
  std::string report, console;
};

// Runs the engine on a command file in a fresh folder, with the console on.
Outcome runProblem(const std::string& commands, std::vector<std::string> extra = {}) {
  drivertest::TempDir dir;
  drivertest::writeFile(dir.file("prob.ks8"), commands);
  std::vector<std::string> args = {dir.file("prob.ks8"), dir.file("prob.out"), "-NWIN"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The engine runs inside the test process with string streams as its console. The input stream
  // is empty, so a read from it meets end of input at once instead of waiting.
  std::istringstream in;
  std::ostringstream out, err;
  Outcome o;
  o.status = korvel87(args, in, out, err);
  o.report = drivertest::readFile(dir.file("prob.out"));
  o.console = out.str();
  return o;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The error fixtures: each command file of testdata/k1_errors and the report lines it must
// give, in order; every such run ends with a failing status.
TEST(Korinp, ErrorFixtures) {
  const std::string folder = std::string(SUITE_TEST_DIR) + "/tests/testdata/k1_errors/";
  std::map<std::string, std::vector<std::string>> expected;
  // The map sorts by file name; this list keeps the files in the order in which expected.txt first
  // names them.
  std::vector<std::string> order;
  for (const auto& l : drivertest::lines(drivertest::readFile(folder + "expected.txt"))) {
    if (l.empty() || l[0] == '#') continue;
    // Each entry is file|report line, split at the first bar, so the report line may itself
    // contain bars.
    const size_t bar = l.find('|');
    ASSERT_NE(bar, std::string::npos) << l;
    const std::string file = l.substr(0, bar);
    if (!expected.count(file)) order.push_back(file);
    expected[file].push_back(l.substr(bar + 1));
  }
  // A short or empty expected.txt would let the loop below pass without checking anything.
  ASSERT_GE(order.size(), 10u);
  for (const auto& file : order) {
    const Outcome o = runProblem(drivertest::readFile(folder + file));
    EXPECT_NE(o.status, 0) << file;
    const auto lines = drivertest::lines(o.report);
    // Each search starts at the previous match, which is how the order of the messages is checked.
    // A message that is not found leaves the position alone, so the remaining ones are still
    // looked for.
    auto at = lines.begin();
    for (const auto& m : expected[file]) {
      const auto found = std::find(at, lines.end(), m);
      EXPECT_NE(found, lines.end()) << file << "\nmissing: " << m << "\n" << o.report;
      if (found != lines.end()) at = found;
    }
  }
}

TEST(Korinp, SecondGroupTitleAndComments) {
  const Outcome o = runProblem(
      "Group one\nDA NG=2 NI=2 NO=10\nCM\n1\n.5 1\nOU\n"
      "The second group\n! a comment\n! another one\nDA NI=2 NO=50\nCM\n1\n.4 1\nOU\n");
  // The title and the ! lines stand between the first group's OU and the second DA. Reading one of
  // them as a statement would give one of these two errors.
  EXPECT_FALSE(has(o.report, "No DA-line")) << o.report;
  EXPECT_FALSE(has(o.report, "not a valid line name")) << o.report;
  EXPECT_TRUE(has(o.console, "        The second group\n")) << o.console;
}

TEST(Korinp, RegressionLinesAreKeptForTheRegressions) {
  drivertest::TempDir dir;
  drivertest::writeFile(dir.file("prob.ks8"),
                        "Regressions\nDA NI=2 NO=10\nLA\nX Y\nCM\n1\n.5 1\nRG Y ON X\nOU\n");
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(korvel87({dir.file("prob.ks8"), dir.file("prob.out"), "-NWIN"}, in, out, err), 0);
  // b = s_xy / s_xx = 0.5, R2 = 0.25, se = sqrt(0.75 / (10 - 1 - 1)) = 0.306; the scratch file goes
  const std::string report = drivertest::readFile(dir.file("prob.out"));
  // The bytes C2 B2 are the UTF-8 form of the superscript two in R².
  EXPECT_TRUE(has(report, "\n        Y = 0.50*X + Error, R" + std::string("\xC2\xB2") +
                              " = 0.25\n           (0.31)  "))
      << report;
  EXPECT_FALSE(fs::exists(dir.file("KORVEL.TMP")));
}

TEST(Korinp, DataPreparationCommandFileIsRefused) {
  drivertest::TempDir dir;
  drivertest::writeFile(dir.file("prep.ks8"), "Prepare\nDA NI=3 NO=2\nLA\nA B C\nOR 1 2\nOU\n");
  std::istringstream in;
  std::ostringstream out, err;
  // DA and LA come before OR here and do not settle the language as MO does, so the hand-over
  // still happens. From korvel87 it comes back as a nonzero status, not as an exception.
  const int status = korvel87({dir.file("prep.ks8"), dir.file("prep.out"), "-NWIN"}, in, out, err);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(has(out.str(), "        Calling GALVIR when line\n        OR 1 2\n        was read\n"))
      << out.str();
  EXPECT_FALSE(fs::exists(dir.file("prep.DSF")));
}

// A system data file of one group written byte by byte: header, sample size, count, labels,
// packed moments, means, matrix code, asymptotic file name.
std::string dsfBytes(int cases, const std::vector<std::string>& labels,
                     const std::vector<double>& moments, const std::vector<double>& means,
                     int code, const std::string& acName) {
  std::string b;
  const auto text = [&](std::string t, size_t w) {
    // Pads with blanks or cuts to exactly w bytes, with no terminator, so the fields that follow
    // keep their positions.
    t.resize(w, ' ');
    b += t;
  };
  const auto i32 = [&](int32_t v) {
    // Low byte first whatever the host's order. The shift works on the unsigned value, so negative
    // numbers keep their bit pattern.
    for (int k = 0; k < 4; ++k) b += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xff);
  };
  const auto f64 = [&](double v) {
    uint64_t u;
    // Copies the bits of the double unchanged; converting the value to an integer would lose the
    // fraction.
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) b += static_cast<char>((u >> (8 * k)) & 0xff);
  };
  text("KORVEL SYSTEM DATA FILE", 64);
  i32(cases);
  i32(static_cast<int32_t>(labels.size()));
  for (const auto& l : labels) text(l, 8);
  // Nothing checks the lengths: for k labels the caller must pass k(k+1)/2 moments and k means,
  // for example 6 and 3 for three labels.
  for (double v : moments) f64(v);
  for (double v : means) f64(v);
  i32(code);
  text(acName, 192);
  return b;
}

TEST(Korinp, SystemDataFileAsTheFirstLine) {
  drivertest::TempDir dir;
  drivertest::writeFile(dir.file("d.dsf"), dsfBytes(5, {"A", "BB", "CCC"},
                                                    {2.5, 2.5, 3.3, 1.5, 0.5, 2.5},
                                                    {3, 4.4, 3}, 0, ""));
  drivertest::writeFile(dir.file("prob.ks8"), "From a file\nSY='d.dsf'\nMO NY=3 NE=1 LY=FU,FR\nOU\n");
  std::istringstream in;
  std::ostringstream out, err;
  korvel87({dir.file("prob.ks8"), dir.file("prob.out"), "-NWIN"}, in, out, err);
  const std::string rep = drivertest::readFile(dir.file("prob.out"));
  // There is no DA line, so the 3 variables and 5 observations can only have come from the file.
  EXPECT_TRUE(has(rep, "Number of Input Variables  3")) << rep;
  EXPECT_TRUE(has(rep, "Number of Observations     5")) << rep;
  EXPECT_FALSE(has(rep, "Error occured")) << rep;
  EXPECT_FALSE(has(rep, "NI not specified")) << rep;
}

TEST(Korinp, UnreadableSystemDataFiles) {
  const std::string full =
      dsfBytes(5, {"A", "B"}, {1, 0.5, 1}, {0, 0}, 0, "");
  // With two labels the full file has 64 + 8 + 16 + 24 + 16 + 4 + 192 = 324 bytes. Cutting 100
  // leaves 224, which ends inside the last name field with all numbers intact. The second row is
  // shorter than the 64-byte header, and the third is long enough but starts with a foreign one.
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {full.substr(0, full.size() - 100), "Error occured when reading a SYSTEM data file."},
      {"just some text\n", "Error occured when reading a SYSTEM data file."},
      {"$FL2@(#) SPSS DATA FILE" + std::string(100, ' '),
       "Error occured when reading a SYSTEM data file."},
  };
  for (const auto& c : cases) {
    drivertest::TempDir dir;
    drivertest::writeFile(dir.file("d.dsf"), c.bytes);
    drivertest::writeFile(dir.file("prob.ks8"), "Bad file\nSY=d.dsf\nOU\n");
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_NE(korvel87({dir.file("prob.ks8"), dir.file("prob.out"), "-NWIN"}, in, out, err), 0);
    const std::string rep = drivertest::readFile(dir.file("prob.out"));
    EXPECT_TRUE(has(rep, c.message)) << rep;
  }
}

TEST(Korinp, WorkspaceTooSmall) {
  const Outcome o = runProblem(
      "Big\nDA NI=40 NO=100\nMO NY=20 NX=20 NE=10 NK=10 LY=FU,FR LX=FU,FR\nOU\n", {"-SIZE=2"});
  EXPECT_NE(o.status, 0);
  EXPECT_TRUE(has(o.report, "The problem requires a workspace of at least")) << o.report;
  // -SIZE=2 gives 2 * 8192 = 16384 elements, the figure the message must quote.
  EXPECT_TRUE(has(o.report, "           only  16384 available")) << o.report;

  // the moment block alone is larger than the work array
  const Outcome block = runProblem("Wide\nDA NI=300 NO=10\nOU\n", {"-SIZE=2"});
  // 300 variables have 300 * 301 / 2 = 45150 distinct moments, well over 16384, so the message has
  // to come even though no MO line was given.
  EXPECT_NE(block.status, 0);
  EXPECT_TRUE(has(block.report, "The problem requires a workspace of at least")) << block.report;
}

}  // namespace
}  // namespace korvel
