// Command line, files, banner, report header, tables for the phases, the early scan and the
// ready file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "driver/cmdline.h"
#include "driver/driver.h"
#include "driver/files.h"
#include "driver/ready.h"
#include "driver_test_util.h"
#include "output/title.h"
#include "workarray/partition.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

// ---------------------------------------------------------------- command line

TEST(CommandLine, SizeAndSwitches) {
  // SIZE counts units of 1024 doubles: 2048 gives 2048 * 1024 = 2097152, and without the switch
  // the result is 8388608, which is 8192 units. The table also fixes the reading rules: the word
  // must be in upper case, digits end at the first other character (100,junk is 100), the first
  // SIZE of two counts, and 0 is accepted as a size. NOCON shows as set only together with NWIN.
  struct Case {
    std::vector<std::string> args;
    int64_t doubles;
    bool sizeError;
    bool nwin, nocon, noiter, dump;
  } cases[] = {
      {{"a.ks8", "a.out", "-SIZE=2048"}, 2097152, false, false, false, false, false},
      {{"a.ks8", "a.out"}, 8388608, false, false, false, false, false},
      {{"a.ks8", "a.out", "-SIZE="}, 8388608, true, false, false, false, false},
      {{"a.ks8", "a.out", "-SIZE=abc"}, 8388608, true, false, false, false, false},
      {{"a.ks8", "a.out", "-size=100"}, 8388608, false, false, false, false, false},
      {{"a.ks8", "a.out", "-SIZE=100,junk"}, 102400, false, false, false, false, false},
      {{"a.ks8", "a.out", "-SIZE=10", "-SIZE=20"}, 10240, false, false, false, false, false},
      {{"a.ks8", "a.out", "-SIZE=0"}, 0, false, false, false, false, false},
      {{"a.ks8", "a.out", "-NWIN", "-NOCON"}, 8388608, false, true, true, false, false},
      {{"a.ks8", "a.out", "-NOCON"}, 8388608, false, false, false, false, false},
      {{"a.ks8", "a.out", "-NOITERATIONS"}, 8388608, false, false, false, true, false},
      {{"a.ks8", "a.out", "-WIN", "-NOSYS"}, 8388608, false, false, false, false, false},
      // a "/" word is no switch word, and file names are never scanned
      {{"a.ks8", "a.out", "/NWIN"}, 8388608, false, false, false, false, false},
      {{"/runs/DUMP/-NWIN.ks8", "/x/-SIZE=5/a.out"}, 8388608, false, false, false, false, false},
      {{"a.ks8", "a.out", "-DUMP"}, 8388608, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    const CommandLine cl = readCommandLine(c.args);
    const std::string what = c.args.back();
    EXPECT_EQ(cl.sizeError, c.sizeError) << what;
    // On a size error only the flag is compared, so the doubles given in those rows of the table
    // are not checked.
    if (!c.sizeError) {
      EXPECT_EQ(cl.requestedDoubles(), c.doubles) << what;
    }
    EXPECT_EQ(cl.nwin, c.nwin) << what;
    EXPECT_EQ(cl.nocon, c.nocon) << what;
    EXPECT_EQ(cl.noiter, c.noiter) << what;
    EXPECT_EQ(cl.dump, c.dump) << what;
  }
}

// The size is handed on without clamping: 99999999999 * 1024 is about 1.0e14 and must still
// compare greater than kMaxCount, so that a caller can detect it. An empty output name stays
// empty, a blank inside a name is kept, and 193 characters are already too many for a name.
TEST(CommandLine, NamesAndOversizedRequests) {
  CommandLine cl = readCommandLine({"in put.ks8", "", "-SIZE=99999999999"});
  EXPECT_EQ(cl.input, "in put.ks8");
  EXPECT_EQ(cl.output, "");
  EXPECT_GT(cl.requestedDoubles(), WorkArray::kMaxCount);
  cl = readCommandLine({std::string(193, 'a'), "b"});
  EXPECT_TRUE(cl.nameTooLong);
}

// A console value of -1 means there is no console. With no switches the run is in window mode
// without one; NWIN leaves window mode and connects unit 6, and adding NOCON takes the console
// away again while window stays 0.
TEST(CommandLine, SwitchesSetTheConsole) {
  struct Case {
    std::vector<std::string> args;
    int window, console;
  } cases[] = {{{"a", "b"}, 1, -1},
               {{"a", "b", "-NWIN"}, 0, 6},
               {{"a", "b", "-NWIN", "-NOCON"}, 0, -1}};
  for (const auto& c : cases) {
    State st;
    applySwitches(st, readCommandLine(c.args));
    EXPECT_EQ(st.msemfiles.window, c.window);
    EXPECT_EQ(st.lunits.console, c.console);
  }
  // A fresh State is used so that nothing set by the cases above can satisfy these checks. The
  // four words after the two names are applied in one call.
  State st;
  applySwitches(st, readCommandLine({"a", "b", "-EMPTY", "-PLOTS", "-NOSCALE", "-DUMP"}));
  EXPECT_EQ(st.opts.w(2), 1);
  EXPECT_EQ(st.opts.w(4), 1);
  EXPECT_EQ(st.noscale.w(1), 1);
  EXPECT_EQ(st.idump.w(1), 1);
}

// ---------------------------------------------------------------- console and files

class Files : public ::testing::Test {
protected:
  // The console is a pair of string streams on unit 6, so a test can supply answers through in and
  // read prompts from out. Window is set to 0 because window mode never asks. The text of curdir
  // ends in a slash, and relative names are expected to resolve to files in dir.
  void SetUp() override {
    st.units.setConsole(&in, &out);
    st.lunits.console = 6;
    st.msemfiles.window = 0;
    st.curdir.text = dir.path().string() + "/";
  }
  // Messages for the report go to unit 3, so tests that provoke an lfile error or call header open
  // it first.
  void openReport() {
    st.units.open(3, dir.file("rep.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  // The unit is still open when the file is read back by name, so it is flushed first; otherwise
  // buffered lines could be absent from the result.
  std::vector<std::string> report() {
    st.units.flush(3);
    return lines(readFile(dir.file("rep.out")));
  }
  // Members are destroyed in reverse order: st goes first, before the two streams whose addresses
  // it was given, and dir goes last. Keep this order when adding members.
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  State st;
};

// Each line gets eight blanks in front and loses its trailing blanks, so a text of blanks alone
// still writes a line of eight blanks. With console -1 the call writes nothing, which is why
// "hidden" is not in the output.
TEST_F(Files, ScpWritesOnlyWithAConsole) {
  scp(st, "Progress   ");
  scp(st, "   ");
  st.lunits.console = -1;
  scp(st, "hidden");
  EXPECT_EQ(out.str(), "        Progress\n        \n");
}

// The banner shows bytes, eight per double: 2097152 * 8 = 16777216, eight digits and one blank in
// front. 200000000 * 8 = 1600000000 has ten digits, does not fit the nine characters, and is shown
// as nine asterisks, so the box keeps its width.
TEST_F(Files, BannerShowsTheWorkspaceInNineCharacters) {
  struct Case {
    int64_t doubles;
    std::string line;
  } cases[] = {{2097152, " |Available Workspace 16777216 bytes|"},
               {8388608, " |Available Workspace 67108864 bytes|"},
               {200000000, " |Available Workspace********* bytes|"}};
  for (const auto& c : cases) {
    // The console text is emptied for each case because the checks below address lines by their
    // index from the start of the banner.
    out.str("");
    writeFile(dir.file("a.ks8"), "Title\n");
    std::string input = dir.file("a.ks8"), output = dir.file("a.out");
    int msf = 0;
    ASSERT_EQ(logo(st, c.doubles, input, output, msf), 0);
    const auto con = lines(out.str());
    ASSERT_GE(con.size(), 12u);
    EXPECT_EQ(con[8], "        " + c.line);
    // Every box line must have the width of the workspace line, 37 characters, behind the eight
    // blanks that scp adds.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(con[i].size(), 8u + 37u) << con[i];
    // The label takes 30 characters including the indent, so 40 characters compare the label and
    // the first ten of the file name. The rest of a long temporary path is left out of the check.
    EXPECT_EQ(con.back().substr(0, 40),
              "        Output file [OUTPUT]: " + output.substr(0, 10));
    EXPECT_EQ(msf, 0);
    // Units 2 and 3 stay connected after logo, so they are closed before the next case opens the
    // same files again.
    st.units.close(2);
    st.units.close(3);
  }
}

// The output name is passed by reference and comes back completed with the folder; the report unit
// must be connected under that same full name.
TEST_F(Files, LogoTakesRelativeNamesInTheCommandFilesFolder) {
  writeFile(dir.file("m.ks8"), "x\n");
  std::string input = dir.file("m.ks8"), output = "m.out";
  int msf = 0;
  ASSERT_EQ(logo(st, 1024, input, output, msf), 0);
  EXPECT_EQ(output, dir.file("m.out"));
  EXPECT_EQ(st.units.name(st.lunits.report), dir.file("m.out"));
}

// Opening the report would replace the file, so the refusal has to come before that. The unchanged
// contents prove that it does, which the return value alone would not.
TEST_F(Files, LogoRefusesTheCommandFileAsReport) {
  writeFile(dir.file("m.ks8"), "keep me\n");
  std::string input = dir.file("m.ks8"), output = dir.file("m.ks8");
  int msf = 0;
  EXPECT_EQ(logo(st, 1024, input, output, msf), 1);
  EXPECT_EQ(readFile(dir.file("m.ks8")), "keep me\n");
}

// Two answers are queued, the first of which is also missing, so opfl has to ask twice before it
// succeeds. The name comes back as the full path of the file that was finally opened.
TEST_F(Files, MissingInputAsksAgainUntilTheInputEnds) {
  writeFile(dir.file("there.ks8"), "x\n");
  in.str("nothere.ks8\nthere.ks8\n");
  std::string name = "missing.ks8";
  EXPECT_EQ(opfl(st, name, 2, 0, "Input file [INPUT]  : "), 0);
  EXPECT_EQ(name, dir.file("there.ks8"));
  EXPECT_NE(out.str().find("Sorry, can not find the file " + dir.file("missing.ks8")),
            std::string::npos);
  // no more answers: the run cannot go on
  st.units.close(2);
  // The queued answers are used up by now, so the end of the input must turn into result 1 and not
  // into another round of asking.
  name = "missing.ks8";
  EXPECT_EQ(opfl(st, name, 2, 0, "Input file [INPUT]  : "), 1);
  // window mode never asks
  st.msemfiles.window = 1;
  // The failed read before this leaves the stream in an error state, which str() does not reset.
  // Without clear() the next call could return 1 for that reason, and the test would no longer
  // show that window mode ignores an available answer.
  in.clear();
  in.str("there.ks8\n");
  name = "missing.ks8";
  EXPECT_EQ(opfl(st, name, 2, 0, "Input file [INPUT]  : "), 1);
}

TEST_F(Files, LfileGivenNames) {
  openReport();
  // kind 3 on an existing file leaves an empty file
  writeFile(dir.file("old.txt"), "old contents\n");
  // A unit of 0 asks lfile to choose one. It hands back both the chosen number and the completed
  // name through its arguments, and lunmax follows the highest number given out.
  int unit = 0;
  std::string name = "old.txt";
  EXPECT_EQ(lfile(st, unit, name, kLfileTextOut), 0);
  EXPECT_EQ(unit, 10);
  EXPECT_EQ(name, dir.file("old.txt"));
  EXPECT_EQ(st.lunmax.highest, 10);
  st.units.flush(10);
  EXPECT_EQ(readFile(dir.file("old.txt")), "");
  // a connected name returns its unit without opening anything
  int again = 0;
  // The full path is given here although the file was first opened by its relative name, so the
  // match has to be made on completed names. The kind differs too, and the connection is still
  // reused.
  std::string same = dir.file("old.txt");
  EXPECT_EQ(lfile(st, again, same, kLfileTextIn), 0);
  EXPECT_EQ(again, 10);
  // the lowest free unit from 10
  writeFile(dir.file("data.txt"), "1 2 3\n");
  int u2 = 0;
  std::string n2 = "data.txt";
  EXPECT_EQ(lfile(st, u2, n2, kLfileTextIn), 0);
  EXPECT_EQ(u2, 11);
  // a missing input file: both messages, result 1
  int u3 = 0;
  std::string n3 = "nofile.dat";
  EXPECT_EQ(lfile(st, u3, n3, kLfileTextIn), 1);
  // The fatal message takes two report lines, of which the second is the text. The quiet kind
  // further down must leave this count at 2.
  const auto rep = report();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[1], " F_A_T_A_L E_R_R_O_R : FILE " + dir.file("nofile.dat") + " NOT FOUND");
  EXPECT_NE(out.str().find("File " + dir.file("nofile.dat") + " not found."), std::string::npos);
  // a missing input that may be missing: silent
  out.str("");
  int u4 = 0;
  std::string n4 = "nofile.dat";
  EXPECT_EQ(lfile(st, u4, n4, kLfileTextInQuiet), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(report().size(), 2u);
  // binary input records the name of kind 30
  writeFile(dir.file("acm.bin"), std::string(16, '\0'));
  // The unit is again chosen by lfile; the kind decides that it is connected as binary, with no
  // separate argument for the form.
  int u5 = 0;
  std::string n5 = "acm.bin";
  EXPECT_EQ(lfile(st, u5, n5, kLfileBinWfile), 0);
  EXPECT_EQ(st.wfile.name1, dir.file("acm.bin"));
  EXPECT_EQ(st.units.form(u5), engines::UnitTable::Form::Binary);
}

// Both names fail with result 1. The 200-character name is given with an output kind, which would
// normally create the file, so the last check shows that the refusal comes before anything is
// created.
TEST_F(Files, LfileRefusesDrivesAndOverlongNames) {
  openReport();
  int unit = 0;
  std::string drive = "C:\\data\\x.dat";
  EXPECT_EQ(lfile(st, unit, drive, kLfileTextIn), 1);
  std::string longName(200, 'n');
  EXPECT_EQ(lfile(st, unit, longName, kLfileTextOut), 1);
  EXPECT_FALSE(fs::exists(dir.file(std::string(200, 'n'))));
}

TEST_F(Files, LfileBlankNameAsksOnceAndGivesUpWithoutAnAnswer) {
  openReport();
  // a connected unit gives its name
  writeFile(dir.file("c.txt"), "x\n");
  st.units.open(12, dir.file("c.txt"), engines::UnitTable::Form::Text);
  int unit = 12;
  std::string name;
  EXPECT_EQ(lfile(st, unit, name, kLfileTextIn), 0);
  EXPECT_EQ(name, dir.file("c.txt"));
  // asked on the console
  in.str("c2.txt\n");
  writeFile(dir.file("c2.txt"), "y\n");
  // Unit 20 is not connected, so it cannot supply a name and the console is asked. A unit number
  // other than 0 is kept, which the name check on unit 20 confirms.
  unit = 20;
  name.clear();
  EXPECT_EQ(lfile(st, unit, name, kLfileTextIn), 0);
  EXPECT_NE(out.str().find("Please, specify filename for Unit 20 :"), std::string::npos);
  EXPECT_EQ(st.units.name(20), dir.file("c2.txt"));
  // nothing to answer with: not found, no endless asking
  unit = 21;
  name.clear();
  EXPECT_EQ(lfile(st, unit, name, kLfileTextIn), 1);
  // The call before this failed because the input had ended; this one has no console to ask on at
  // all. Both must return 1 instead of waiting.
  st.lunits.console = -1;
  unit = 22;
  name.clear();
  EXPECT_EQ(lfile(st, unit, name, kLfileTextIn), 1);
}

// The second call must neither empty the file nor leave the position behind the integer: reading 7
// back needs both the kept contents and a position at the start.
TEST_F(Files, OpenbinRewindsAConnectedUnit) {
  openbin(st, 77, "b.bin");
  st.units.writer(77).i32(7);
  st.units.flush(77);
  openbin(st, 77, "b.bin");
  EXPECT_EQ(st.units.reader(77).i32(), 7);
  EXPECT_EQ(st.units.name(77), dir.file("b.bin"));
}

TEST_F(Files, HeaderLayout) {
  openReport();
  header(st, 3);
  const auto rep = report();
  // The count is asserted, not just expected, because the checks below index up to rep[21] and
  // would run past the end of a shorter report.
  ASSERT_EQ(rep.size(), 22u);
  EXPECT_EQ(rep[0], "");
  // The first two date fields are padded with a blank, not a zero. In the time below only the hour
  // is padded so, while minutes keep their leading zero, as in " 9:05". Patterns are used because
  // the values change from run to run.
  EXPECT_TRUE(std::regex_match(rep[1], std::regex(std::string(31, ' ') +
                                                  R"( DATE: [ 1][0-9]/[ 0-3][0-9]/20[0-9]{2})")))
      << rep[1];
  EXPECT_TRUE(std::regex_match(rep[2], std::regex(std::string(33, ' ') +
                                                  R"( TIME: [ 12][0-9]:[0-5][0-9])")))
      << rep[2];
  EXPECT_EQ(rep[3], "");
  EXPECT_EQ(rep[4], "");
  EXPECT_EQ(rep[5], std::string(25, ' ') + "       K O R V E L  8.72");
  EXPECT_EQ(rep[6], "");
  EXPECT_EQ(rep[7], std::string(39, ' ') + "BY");
  EXPECT_EQ(rep[8], "");
  EXPECT_EQ(rep[9].find_first_not_of(' '), 25u);
  EXPECT_EQ(rep[10] + rep[11] + rep[12], "");
  // Only the indents of the last nine lines are fixed, not their wording. A blank line among them
  // would give npos and fail.
  const size_t indents[9] = {20, 20, 23, 24, 12, 8, 10, 24, 26};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rep[13 + i].find_first_not_of(' '), indents[i]);
}

// The starting values of -1 lie outside each range, so an argument that is never set fails the
// test. Second 60 is allowed for a leap second.
TEST(Gettim, TimeOfDayIsInRange) {
  int h = -1, m = -1, s = -1, ms = -1;
  gettim_f(h, m, s, ms);
  EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s <= 60 && ms >= 0 && ms < 1000);
}

TEST(Title, StoresEightyAndShowsSeventyEight) {
  State st;
  std::istringstream in;
  std::ostringstream out;
  st.units.setConsole(&in, &out);
  st.lunits.console = 6;
  ASSERT_TRUE(st.labels.allocate(40));
  ASSERT_TRUE(st.work.allocate(4));
  // A nonzero value is put in first so that the reset of this element by title can be seen.
  st.work[1] = 5.0;
  int ng = 0;
  // The text is 82 characters long, 79 T and then XYZ. Storing 80 keeps the X and drops YZ;
  // showing 78 drops one T as well. The differing last characters make a cut at the wrong place
  // visible.
  const std::string text(79, 'T');
  title(st, 31, ng, text + "XYZ");
  EXPECT_EQ(ng, 1);
  EXPECT_EQ(st.work[1], 0.0);
  EXPECT_EQ(st.labels.text80(31), text + "X");
  EXPECT_EQ(out.str(), "        \n        " + std::string(78, 'T') + "\n");
}

// ---------------------------------------------------------------- tables for the phases

TEST(Setsel, FromTheMatrixSelectionOrTheRecords) {
  WorkArray w;
  ASSERT_TRUE(w.allocate(10));
  w.zero(1, 10);
  for (int i = 1; i <= 4; ++i) w.setInt(7, i, 10 + i);   // A from element 7
  for (int i = 1; i <= 8; ++i) w.setInt(1, i, 100 + i);  // B from element 1
  std::vector<int32_t> sel;
  // With the flag at 0 the first three integers from element 7 are taken and the last argument
  // plays no part. With the flag at 1 below, that argument is skipped over in the other list: 5
  // are passed, so the three taken are the 6th to 8th, 106 to 108.
  setsel(w, 7, 1, sel, 0, 3, 5);
  EXPECT_EQ(sel, (std::vector<int32_t>{11, 12, 13}));
  setsel(w, 7, 1, sel, 1, 3, 5);
  EXPECT_EQ(sel, (std::vector<int32_t>{106, 107, 108}));
  setsel(w, 7, 1, sel, 0, 9, 0);  // past the work array: left 0
  EXPECT_EQ(sel[5], 0);
  EXPECT_EQ(sel[8], 0);
}

TEST(Setivpar, PositionsOfAOneFactorModel) {
  // one group: LX 3 x 1 full, PH 1 symmetric, TE 3 symmetric, TY absent; M = 0, so the
  // blocks 13 and 14 are empty. NPAR = 3 + 1 + 6 = 10.
  State st;
  int a, b, c, d, e, f;
  comini(st, a, b, c, d, e, f, st.labels, 1);
  Dim& dim = st.dim;
  dim.slot(slot::NG) = 1;
  dim.slot(slot::NPAR) = 10;
  dim.slot(slot::M) = 0;
  dim.slot(slot::ILO) = 1;
  // A pattern of -1 marks a matrix as absent, so it gives no rows in the table. In the descriptors
  // below, entry 1 is the number of rows and entry 2 the number of columns, where 0 stands for a
  // symmetric matrix.
  for (int m : {mat::LY, mat::BE, mat::GA, mat::PS}) dim.mpat(m) = -1;
  dim.desc(mat::LX, 1) = 3;
  dim.desc(mat::LX, 2) = 1;
  dim.desc(mat::PH, 1) = 1;
  dim.desc(mat::PH, 2) = 0;
  dim.desc(mat::TE, 1) = 3;
  dim.desc(mat::TE, 2) = 0;
  dim.desc(mat::TD, 1) = 0;
  WorkArray w;
  ASSERT_TRUE(w.allocate(8));
  w.zero(1, 8);
  // The first element gets number 0, which makes it fixed, and the others get 1 to 9 in order.
  // Each number therefore shows which position a table row was read from.
  for (int i = 1; i <= 10; ++i) w.setInt(1, i, i == 1 ? 0 : i - 1);
  std::vector<int32_t> table;
  setivpar(dim, w, st.means, table);
  // Five integers per element: parameter number, a second entry that is 0 throughout here, matrix,
  // row and column. Ten elements give 50 integers.
  const std::vector<int32_t> expected = {
      0, 0, 2, 1, 1,  1, 0, 2, 2, 1,  2, 0, 2, 3, 1,   // LX by rows
      3, 0, 5, 1, 1,                                   // PH(1,1)
      4, 0, 7, 1, 1,  5, 0, 7, 2, 1,  6, 0, 7, 2, 2,   // TE lower triangle by rows
      7, 0, 7, 3, 1,  8, 0, 7, 3, 2,  9, 0, 7, 3, 3};
  EXPECT_EQ(table, expected);
}

TEST(Setivpar, MeanVectorsAndDiagonalsGiveColumnOne) {
  State st;
  int a, b, c, d, e, f;
  comini(st, a, b, c, d, e, f, st.labels, 1);
  Dim& dim = st.dim;
  dim.slot(slot::NG) = 2;
  dim.slot(slot::NPAR) = 2 + 2 + 3 + 2;  // PS diagonal (2), TY (2), block 13 (3), block 14 (2)
  dim.slot(slot::M) = 2;
  dim.slot(slot::ILO) = 1;
  // All matrices are made absent first, and PS is then switched back on, so that only the blocks
  // counted in NPAR appear.
  for (int m = mat::LY; m <= mat::TE; ++m) dim.mpat(m) = -1;
  dim.mpat(mat::PS) = 2;
  dim.desc(mat::PS, 1) = 2;
  dim.desc(mat::PS, 2) = -1;  // diagonal only
  dim.mpat(mat::TY) = 0;
  // The length of TY comes from the distance between neighbouring entries: 52 - 50 = 2.
  st.means.w(2) = 50;
  st.means.w(3) = 52;  // TY has 2 elements
  WorkArray w;
  ASSERT_TRUE(w.allocate(10));
  w.zero(1, 10);
  std::vector<int32_t> table;
  setivpar(dim, w, st.means, table);
  ASSERT_EQ(table.size(), 90u);
  // Each group takes 9 elements * 5 = 45 integers, so two groups make 90 and the second starts at
  // 45. Its numbers are all 0 because the work array was zeroed.
  const std::vector<int32_t> group2(table.begin() + 45, table.end());
  const std::vector<int32_t> expected = {
      0, 0, 6, 1, 1,  0, 0, 6, 2, 2,                  // PS diagonal
      0, 0, 9, 1, 1,  0, 0, 9, 2, 1,                  // TY
      0, 0, 13, 1, 1, 0, 0, 13, 2, 1, 0, 0, 13, 2, 2, // block 13
      0, 0, 14, 1, 1, 0, 0, 14, 2, 1};                // block 14: column 1
  EXPECT_EQ(group2, expected);
}

// ---------------------------------------------------------------- early scan

TEST(EarlyScan, CopiesTheFirstGroupAndReadsKeywords) {
  TempDir dir;
  State st;
  st.curdir.text = dir.path().string() + "/";
  writeFile(dir.file("m.wpl"),
            "Title  Weight study\r\n"
            "\n"
            "! a comment\n"
            "   Missing Value Code -9\n"
            "  Observed Variables: A B C\n"
            "weight height\n"
            "Weight B\n"
            "A = B\n"
            "  observed variables again\n"
            "never copied\n");
  // Copied lines get one blank in front and lose their line ends, while empty lines and comments
  // are dropped. The second "observed variables" line starts another group, so it ends the scan
  // and neither it nor what follows is copied. "Weight B" counts as a statement, but "weight
  // height" continues the list of names.
  earlyScan(st, dir.file("m.wpl"));
  EXPECT_TRUE(st.units.connected(114));
  st.units.flush(114);
  // the title and the names are text: neither copied nor read for keywords
  EXPECT_EQ(readFile(dir.file("for114.tmp")),
            "    Missing Value Code -9\n"
            "   Observed Variables: A B C\n"
            " Weight B\n"
            " A = B\n");
  EXPECT_DOUBLE_EQ(st.outp.missingCode, -9.0);
  EXPECT_EQ(st.weighting.w(3), 1);
  EXPECT_EQ(st.korvelMsem.w(6), 0);
  EXPECT_FALSE(st.units.connected(4));
}

TEST(EarlyScan, EdgeCases) {
  // The value -999.999999 is what remains when no missing code is read. A GROUP line ends the copy
  // and is not copied itself; for DA it is the second bare DA line, as "DA NI=3" does not count.
  // In 1.5D2 the D is an exponent letter, giving 150.
  struct Case {
    std::string text;
    double code;
    int weight, cluster;
    std::string copied;
  } cases[] = {
      // nothing readable after CODE; WEIGHT alone at the start is a title
      {"missing code\nWEIGHT\n", -999.999999, 0, 0, " missing code\n"},
      {"Observed Variables: w1 school\nCASEWEIGHT w1\n$CLUSTER school\nGROUP\nGROUP\n", -999.999999, 1, 1,
       " Observed Variables: w1 school\n CASEWEIGHT w1\n $CLUSTER school\n"},
      // only a DA line alone is counted
      {"DA\nDA NI=3\nDA\nx\n", -999.999999, 0, 0, " DA\n DA NI=3\n"},
      {"MISSING CODE 1.5D2\n", 150.0, 0, 0, " MISSING CODE 1.5D2\n"},
      // titles, labels and a selection that begin with a keyword or hold one are not statements
      {"Weight and height, missing code 77, $CLUSTER x\nDA NI=4 NO=82\nLA\nweight height\nrepwt repht\n"
       "RA FI=d.dat\nSE\nweight height\n/\nMO NX=2 NK=2\nLK\nWEIGHT HEIGHT\nOU\nMissing code 5 group\nDA NI=4\n",
       -999.999999, 0, 0,
       " DA NI=4 NO=82\n LA\n RA FI=d.dat\n SE\n weight height\n /\n MO NX=2 NK=2\n LK\n OU\n DA NI=4\n"},
      {"Weight and height of 82 men, missing code 77\nObserved Variables\nweight height repwt\nrepht\n"
       "Raw Data from File d.dat\nweight = 1*W\nGroup Weight study, missing code 5\n",
       -999.999999, 0, 0, " Observed Variables\n Raw Data from File d.dat\n weight = 1*W\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder and State, since a weight or cluster flag set by one case
    // would otherwise carry over into the next.
    TempDir dir;
    State st;
    st.curdir.text = dir.path().string() + "/";
    writeFile(dir.file("c.ks8"), c.text);
    earlyScan(st, dir.file("c.ks8"));
    st.units.flush(114);
    EXPECT_DOUBLE_EQ(st.outp.missingCode, c.code) << c.text;
    EXPECT_EQ(st.weighting.w(3), c.weight) << c.text;
    EXPECT_EQ(st.korvelMsem.w(6), c.cluster) << c.text;
    EXPECT_EQ(readFile(dir.file("for114.tmp")), c.copied) << c.text;
  }
}

// The scratch file on unit 114 must not be created before the command file is known to exist.
TEST(EarlyScan, MissingFileCreatesNothing) {
  TempDir dir;
  State st;
  st.curdir.text = dir.path().string() + "/";
  earlyScan(st, dir.file("none.ks8"));
  EXPECT_FALSE(st.units.connected(114));
  EXPECT_FALSE(fs::exists(dir.file("for114.tmp")));
}

// ---------------------------------------------------------------- ready file

class Ready : public ::testing::Test {
protected:
  std::vector<std::string> write(int status, int nonIdent, int modelMode) {
    writeReady(st, dir.file("model.ks8"), status, nonIdent, modelMode);
    return lines(readFile(dir.file("KORREADY.FIL")));
  }
  // A connected unit 97 is what makes writeReady add the scratch file's information; tests that
  // never call this get the plain closing line instead.
  void scratch(const std::string& text) {
    writeFile(dir.file("for97.tmp"), text);
    st.units.open(97, dir.file("for97.tmp"), engines::UnitTable::Form::Text);
  }
  TempDir dir;
  State st;
};

TEST_F(Ready, WithoutTheMissingDataScratchFile) {
  st.ppath.diagram = 1;
  st.ident.df = 24;
  st.ident.chisq = 85.3;
  // 0.25 has an exact binary form, so the float keeps its value when it is written and compared as
  // a double.
  st.ident.pvalue = 0.25f;
  st.ident.rmsea = 0.0f;
  const auto l = write(0, 0, 0);
  ASSERT_EQ(l.size(), 2u);
  // The first line is read back as numbers, so the test fixes the order of the values and not
  // their column widths.
  std::istringstream is(l[0]);
  int path, status, df, code;
  double chisq, p, rmsea;
  is >> path >> status >> df >> chisq >> p >> rmsea >> code;
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(path, 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(df, 24);
  EXPECT_DOUBLE_EQ(chisq, 85.3);
  EXPECT_DOUBLE_EQ(p, 0.25);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(l[1], "   0");
}

// A nonzero nonIdent turns status 0 into 9 only when modelMode is 0; with modelMode 1 the status
// is written as it was passed.
TEST_F(Ready, SingularInformationMatrixGivesStatusNine) {
  std::istringstream is(write(0, 3, 0)[0]);
  int path, status;
  is >> path >> status;
  EXPECT_EQ(status, 9);
  std::istringstream is2(write(0, 3, 1)[0]);
  is2 >> path >> status;
  EXPECT_EQ(status, 0);
}

TEST_F(Ready, ScratchFileCodes) {
  struct Case {
    std::string scratch;
    std::vector<std::string> expected;  // lines after the first, numbers compared as numbers
  } cases[] = {
      {"   0\nignored\n", {"0"}},
      {"   1\n/data/file.gvd   \n", {"1", "/data/file.gvd", "0"}},
      {"   3\nA\nB\nC\n", {"1", "C", "2", "A", "B"}},
      {"  -1\nx\n", {}},
  };
  // The first line of the scratch file selects the layout. Code 1 passes on the path without
  // trailing blanks and closes with 0; code 3 puts the third name first under a 1, then the other
  // two under a 2; a negative code adds no line at all.
  for (const auto& c : cases) {
    scratch(c.scratch);
    const auto l = write(0, 0, 0);
    ASSERT_EQ(l.size(), 1 + c.expected.size()) << c.scratch;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      std::string got = l[i + 1];
      // Entries that start with a digit are compared without their leading blanks; names must
      // match exactly.
      if (std::isdigit(static_cast<unsigned char>(c.expected[i][0]))) {
        got.erase(0, got.find_first_not_of(' '));
      }
      EXPECT_EQ(got, c.expected[i]) << c.scratch << " line " << i + 2;
    }
    // The next case opens unit 97 again on the same scratch file, so it is closed here.
    st.units.close(97);
  }
}

// The old file differs from the new one only in case, and it must be gone after the write, not
// left beside it. The name is built from the model's folder alone: the file name is replaced and
// backslashes become slashes.
TEST_F(Ready, AlwaysANewFileWhateverTheCaseOfAnOldOne) {
  writeFile(dir.file("korready.fil"), "stale\n");
  write(8, 0, 0);
  EXPECT_FALSE(fs::exists(dir.file("korready.fil")));
  EXPECT_TRUE(fs::exists(dir.file("KORREADY.FIL")));
  EXPECT_EQ(readyFileName("model.ks8"), "KORREADY.FIL");
  EXPECT_EQ(readyFileName("/a/b/model.ks8"), "/a/b/KORREADY.FIL");
  EXPECT_EQ(readyFileName("a\\b\\model.ks8"), "a/b/KORREADY.FIL");
}

}  // namespace
}  // namespace korvel
