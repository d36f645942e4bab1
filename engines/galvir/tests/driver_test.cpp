/*
 * Checks the driver's building blocks on small jobs written to disk: statement reading, word
 * cutting, file opening, problem set-up, messages and the system data file. A Job puts the command
 * text in its own folder, opens command file and report on the state's units and resets the state
 * with comini. The tests then call driver functions on that state and compare return codes, state
 * fields and the exact report text. Units, report and statement position are shared through the
 * state, so calls within one test depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/galvi.h"
#include "driver/messages.h"
#include "driver/program.h"
#include "driver/statements.h"
#include "driver/words.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// A fresh folder per test (the family's), with its files named as the driver takes them.
class Folder {
public:
  // Writes the file and returns its full path, so a test can create a file and name it in one
  // step.
  std::string file(const std::string& name, const std::string& text) const {
    galvir::testsupport::writeText(dir_.path() / name, text);
    return dir_ / name;
  }
  // Only builds the name; nothing is created, so tests can also use it for files that must not
  // exist.
  std::string path(const std::string& name) const { return dir_ / name; }
  // Ends in "/" because the text becomes st.curdir, the folder that is put before relative file
  // names.
  std::string dir() const { return dir_.path().string() + "/"; }

private:
  galvir::testsupport::Folder dir_;
};

using galvir::testsupport::slurp;

// A state with the command file open on its unit and the report on a file.
struct Job {
  // Declared before st, so it is destroyed after it: the folder outlives the units that have files
  // open in it.
  Folder folder;
  State st;
  std::ostringstream console;
  std::istringstream keyboard;
  // The units are opened with the numbers a new State already holds in lunits. comini comes last
  // and leaves these connections usable: it resets the problem's values, not the open files.
  explicit Job(const std::string& commands) {
    st.units.setConsole(&keyboard, &console);
    const std::string cmd = folder.file("job.gv2", commands);
    st.curdir.text = folder.dir();
    st.inputName = cmd;
    st.units.open(st.lunits.input, cmd, engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    st.units.open(st.lunits.report, folder.path("job.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    galvir::comini(st);
  }
  // Flushes first, since lines still buffered in the report unit would be missing from the file
  // read back. The unit stays open, so a test may write more and call this again.
  std::string report() {
    st.units.flush(st.lunits.report);
    return slurp(folder.path("job.out"));
  }
};

// ------------------------------------------------------------------ readc

TEST(Readc, StatementsCommentsAndEcho) {
  Job r("DA NI=3; NO=10 ! a comment\n\n! skipped\n/* skipped too\n  OU MA=CM /* trailing\n");
  // The same buf, pos and len go into each call. Only the first len characters of buf are the
  // statement, hence the substr below.
  std::string buf;
  int pos = 0, len = 0;
  const std::vector<std::string> want = {"DA NI=3", "NO=10", "OU MA=CM"};
  for (const std::string& w : want) {
    ASSERT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadEcho), 0);
    EXPECT_EQ(buf.substr(0, static_cast<size_t>(len)), w);
    EXPECT_EQ(pos, 1);
  }
  // The end of the command file returns 1 and adds no message, as the exact report below shows.
  // The first line is echoed once although two calls take statements from it.
  EXPECT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadEcho), 1);
  // Every command-file line is echoed with one leading blank, comments included.
  EXPECT_EQ(r.report(), " DA NI=3; NO=10 ! a comment\n \n ! skipped\n /* skipped too\n   OU MA=CM /* trailing\n");
}

// kReadLine hands over the line untouched, leading blank included, as a format or data line needs.
// After backspace the same line is read again, now as a statement, and loses its leading blank.
TEST(Readc, WholeLinesAndBackspace) {
  Job r("(3F4.1)\n 1.0 2.0 3.0\n");
  std::string buf;
  int pos = 0, len = 0;
  ASSERT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadLine), 0);
  EXPECT_EQ(buf, "(3F4.1)");
  ASSERT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadLine), 0);
  EXPECT_EQ(buf, " 1.0 2.0 3.0");
  galvir::backspace(r.st, r.st.lunits.input);
  ASSERT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadPlain), 0);
  EXPECT_EQ(buf.substr(0, static_cast<size_t>(len)), "1.0 2.0 3.0");
}

TEST(Readc, LongLineIsReturnedWhole) {
  // The ";" is character 1108 (7 + 1100 + 1) of 1111, beyond the 1024 that are kept, so it cannot
  // end the statement.
  const std::string longLine = "NE X = " + std::string(1100, '1') + "; OU";
  Job r(longLine + "\n");
  std::string buf;
  int pos = 0, len = 0;
  ASSERT_EQ(galvir::readc(r.st, buf, pos, len, r.st.lunits.input, galvir::kReadPlain), 0);
  EXPECT_EQ(len, 1024);  // cut at the line length, not at the ";"
}

// Unlike the end of the command file, running out of lines in a file opened by lfile is fatal: the
// return value is still 1, but the report names the file and gives code 406.
TEST(Readc, EndOfAnotherFileIsReported) {
  Job r("DA NI=1\n");
  const std::string labels = r.folder.file("labels.txt", "A\n");
  int unit = 0;
  ASSERT_EQ(galvir::lfile(r.st, labels, unit, 1), 0);
  std::string buf;
  int pos = 0, len = 0;
  ASSERT_EQ(galvir::readc(r.st, buf, pos, len, unit, galvir::kReadPlain), 0);
  EXPECT_EQ(galvir::readc(r.st, buf, pos, len, unit, galvir::kReadPlain), 1);
  const std::string rep = r.report();
  EXPECT_NE(rep.find(" F_A_T_A_L  E_R_R_O_R: UNEXPECTED END OF FILE ENCOUNTERED IN FILE " + labels), std::string::npos);
  EXPECT_NE(rep.find("\n                       PROGRAM STOPPED. ERROR CODE 406.\n"), std::string::npos);
}

// ------------------------------------------------------------------ words

TEST(Words, Anum) {
  // Positions count from 1. The word comes back right-justified in 8 characters and cut to its
  // first 8; next is where the following call starts. In "A,, B" both commas and the blank are
  // passed, so next is 5, the B. In "V1-V4" next is 3, the "-" itself, so the caller can still see
  // the range sign.
  struct Case { std::string text; int pos; char sep; std::string word; int commas; int next; };
  const Case cases[] = {
      {"ALPHA BETA", 1, ' ', "   ALPHA", 0, 7},
      {"  'my lab' X", 1, ' ', "  my lab", 0, 12},
      {"EDUCATION_LEVEL", 1, ' ', "EDUCATIO", 0, 16},
      {"A,, B", 1, ' ', "       A", 2, 5},
      {"/ X", 1, ' ', "       /", 0, 3},
      {"V1-V4", 1, '-', "      V1", 0, 3},
      {",B", 1, ' ', "previous", 1, 2},
      {"   ", 1, ' ', "        ", 0, 4},
  };
  for (const Case& c : cases) {
    // Both outputs start with marker values: a leading comma leaves the word as it was
    // ("previous"), while commas is set in each case.
    std::string word = "previous";
    int pos = c.pos, commas = -1;
    galvir::anum(c.text, pos, static_cast<int>(c.text.size()), commas, word, c.sep);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(commas, c.commas) << c.text;
    EXPECT_EQ(pos, c.next) << c.text;
  }
}

TEST(Words, Upcase) {
  // Tab and \x01 both become a blank, digits stay, and the byte \xe4 outside ASCII passes
  // unchanged.
  EXPECT_EQ(galvir::upcase(std::string("ab\tc\x01Z9") + "\xe4"), std::string("AB C Z9") + "\xe4");
}

TEST(Words, DefaultLabels) {
  // The number takes its digits from the padding, so the label stays 8 characters wide: 3 blanks
  // before "VAR 1", 1 before "VAR 100".
  EXPECT_EQ(galvir::defaultLabel(1), "   VAR 1");
  EXPECT_EQ(galvir::defaultLabel(12), "  VAR 12");
  EXPECT_EQ(galvir::defaultLabel(100), " VAR 100");
}

// The switch is found when "-" and its name occur anywhere in the word, with case respected.
// position is the 1-based start of the value after "=": in "-GVDFILE=out.gvd" the "=" is character
// 9, so it is 10. Without a value, or when not found, it is 0.
TEST(Program, Ichkarg) {
  struct Case { const char* word; const char* sw; int found; int position; };
  const Case cases[] = {
      {"-NWIN", "NWIN", 1, 0},
      {"x-NWINy", "NWIN", 1, 0},
      {"-nwin", "NWIN", 0, 0},
      {"/NWIN", "NWIN", 0, 0},  // "/" starts Linux paths: only "-" marks a switch
      {"-WIN", "NWIN", 0, 0},
      {"-GVDFILE", "GVDFILE", 1, 0},
      {"-GVDFILE=out.gvd", "GVDFILE", 1, 10},
  };
  for (const Case& c : cases) {
    int position = -1;
    EXPECT_EQ(galvir::ichkarg(c.word, c.sw, position), c.found) << c.word;
    EXPECT_EQ(position, c.position) << c.word;
  }
}

// ------------------------------------------------------------------ lfile

TEST(Lfile, InputFilesMustExist) {
  // The name has no folder, yet the message shows the full path: the name was completed with
  // curdir before the search.
  Job r("DA NI=1\n");
  int unit = 0;
  EXPECT_EQ(galvir::lfile(r.st, "missing.dat", unit, 2), 1);
  const std::string rep = r.report();
  EXPECT_NE(rep.find(" F_A_T_A_L  E_R_R_O_R: CANNOT FIND THE FILE " + r.folder.path("missing.dat") + "\n" +
                     std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 403.\n"),
            std::string::npos);
}

TEST(Lfile, OutputFilesAndUnits) {
  Job r("DA NI=1\n");
  r.folder.file("old.txt", "old contents\n");
  r.folder.file("acov.bin", "keep");
  int unit = 0;
  ASSERT_EQ(galvir::lfile(r.st, "old.txt", unit, 3), 0);  // relative to the command file's folder
  EXPECT_GE(unit, 10);
  r.st.units.close(unit);
  EXPECT_EQ(slurp(r.folder.path("old.txt")), "");  // an output file starts empty
  int second = 0;
  ASSERT_EQ(galvir::lfile(r.st, "acov.bin", second, 5), 0);
  EXPECT_EQ(r.st.units.form(second), engines::UnitTable::Form::Binary);
  int again = 0;
  ASSERT_EQ(galvir::lfile(r.st, "acov.bin", again, 5), 0);
  EXPECT_EQ(again, second);  // an open file keeps its unit
  r.st.units.close(second);
  EXPECT_EQ(slurp(r.folder.path("acov.bin")), "keep");  // kind 5 keeps an existing file
  // written, it replaces the file when complete; a failed run gives the earlier file back
  ASSERT_EQ(galvir::lfile(r.st, "acov.bin", second, 5), 0);
  // The four bytes go to a staged copy, so discarding it leaves "keep" in place; further down, the
  // same write followed by close replaces the file.
  r.st.units.writer(second).i32(7);
  r.st.units.discardStaged(r.st.lunits.report);
  EXPECT_EQ(slurp(r.folder.path("acov.bin")), "keep");
  ASSERT_EQ(galvir::lfile(r.st, "acov.bin", second, 5), 0);
  r.st.units.writer(second).i32(7);
  r.st.units.close(second);
  // The length is given because the text holds zero bytes, at which a plain literal would end. The
  // integer 7 is stored low byte first.
  EXPECT_EQ(slurp(r.folder.path("acov.bin")), std::string("\x07\0\0\0", 4));

  // The message names the unit number passed in, so a recognisable value is used.
  int none = 42;
  EXPECT_EQ(galvir::lfile(r.st, "", none, 3), 1);
  EXPECT_NE(r.report().find(" F_A_T_A_L E_R_R_O_R: No file connected to Logical Unit  42"), std::string::npos);
}

TEST(Lfile, SpssFileMustExist) {
  Job r("DA NI=1\n");
  int unit = 0;
  // Kind 55 must refuse a missing file without leaving an empty one behind.
  EXPECT_EQ(galvir::lfile(r.st, "nothere.sav", unit, 55), 1);
  EXPECT_FALSE(fs::exists(r.folder.path("nothere.sav")));
}

// ------------------------------------------------------------------ set-up of a problem

struct SetupResult {
  int result;
  std::string report;
};

// Runs the set-up steps in the order they depend on: skip the title, cut the first statement out
// of the line found, let insub take it, then let init1 carry on from the same buf, pos and len.
SetupResult setup(Job& r) {
  std::string text, buf;
  int pos = 0, len = 0;
  // Title lines up to the first statement, as the problem driver reads them.
  while (galvir::nextLine(r.st, r.st.lunits.input, text)) {
    // Only the first two letters count, in either case, so a title line must not begin with DA, SP
    // or SY.
    const std::string head = galvir::upcase(text.substr(0, 2));
    if (head == "DA" || head == "SP" || head == "SY") break;
  }
  galvir::cutStatement(r.st, text, buf, pos, len, r.st.lunits.input);
  galvir::insub(r.st, buf, pos, len);
  // insub signals a fatal error by setting errors to -10; init1 is then skipped and the result is
  // the same code init1 gives for a job that cannot run.
  const int result = r.st.prob.errors == -10 ? galvir::kSetupCannotRun : galvir::init1(r.st, buf, pos, len);
  return {result, r.report()};
}

TEST(Setup, LabelsFormatAndMatrix) {
  // FO makes the line after RA the format rather than a statement. Once it is stored, needsFormat
  // is back to 0, and MA=KM has replaced comini's 7 by 3.
  Job r("Title\nDA NI=3\nLA\nALPHA BETA GAMMA\nRA FI=data.raw FO\n(3F4.1)\nOU MA=KM\n");
  r.folder.file("data.raw", " 1.0 2.0 3.0\n");
  const SetupResult s = setup(r);
  ASSERT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.para.ni, 3);
  EXPECT_EQ(r.st.para.ma, 3);
  ASSERT_EQ(r.st.prob.labels.size(), 3u);
  EXPECT_EQ(r.st.prob.labels[0], "   ALPHA");
  EXPECT_EQ(r.st.prob.labels[2], "   GAMMA");
  EXPECT_EQ(galvir::rtrim(r.st.lda.file[0].format), "(3F4.1)");
  EXPECT_EQ(r.st.lda.file[0].needsFormat, 0);
  EXPECT_NE(r.st.lda.file[0].unit, 0);
}

TEST(Setup, TwoDataFilesTwoFormats) {
  // NI=2,3 gives each file its own count, and ni is their sum, 5. The format lines go to the files
  // in order, and default labels number straight through both, so the last is VAR 5.
  Job r("DA NI=2,3\nRA FI=a.raw b.raw FO\n(2F3.0)\n(3F3.0)\nOU MA=CM\n");
  r.folder.file("a.raw", "1 2\n");
  r.folder.file("b.raw", "1 2 3\n");
  const SetupResult s = setup(r);
  ASSERT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.para.ni, 5);
  EXPECT_EQ(galvir::rtrim(r.st.lda.file[0].format), "(2F3.0)");
  EXPECT_EQ(galvir::rtrim(r.st.lda.file[1].format), "(3F3.0)");
  EXPECT_EQ(r.st.prob.labels[4], "   VAR 5");
}

TEST(Setup, DefaultLabelsAndOmittedMatrix) {
  // Without MA on OU, xt and xm are both set. The data file holds a single number for 12
  // variables: set-up finishes without reading the cases.
  Job r("DA NI=12\nRA FI=d.raw\nOU\n");
  r.folder.file("d.raw", "1\n");
  const SetupResult s = setup(r);
  ASSERT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.prob.labels[0], "   VAR 1");
  EXPECT_EQ(r.st.prob.labels[11], "  VAR 12");
  EXPECT_EQ(r.st.tech.xt, 1);
  EXPECT_EQ(r.st.tech.xm, 1);
}

TEST(Setup, Failures) {
  struct Case { const char* commands; const char* message; };
  const Case cases[] = {
      {"DA NO=10\nRA FI=d.raw\nOU MA=CM\n",
       "\n\nF_A_T_A_L  E_R_R_O_R: NI MUST BE SPECIFIED. PROGRAM STOPPED.\n                       ERROR CODE 402.\n"},
      {"DA NI=2\nXY ZZ\nOU\n", "ERROR CODE 404."},
      {"DA NI=2\nRA FI=d.raw\n", ""},  // end of file before OU
  };
  for (const Case& c : cases) {
    // d.raw exists in each case, so the refusal comes from the commands and not from a missing
    // file.
    Job r(c.commands);
    r.folder.file("d.raw", "1 2\n");
    const SetupResult s = setup(r);
    EXPECT_EQ(s.result, galvir::kSetupCannotRun) << c.commands;
    EXPECT_NE(s.report.find(c.message), std::string::npos) << s.report;
  }
}

TEST(Setup, NoLabelRoom) {
  // Too many variables for the label store has a result code of its own, distinct from
  // kSetupCannotRun.
  Job r("DA NI=2040\nRA FI=d.raw\nOU\n");
  r.folder.file("d.raw", "1\n");
  const SetupResult s = setup(r);
  EXPECT_EQ(s.result, galvir::kSetupNoLabelRoom);
  EXPECT_NE(s.report.find("F_A_T_A_L  E_R_R_O_R: NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR\n" +
                          std::string(10, ' ') + "            2040 VARIABLES\n"),
            std::string::npos)
      << s.report;
}

TEST(Setup, NewVariableWithoutNi) {
  // A variable made by NE counts towards ni, so a job without NI is accepted here, whereas the
  // same DA line without NE fails with code 402.
  Job r("DA NO=10\nNE X=1\nOU MA=CM\n");
  const SetupResult s = setup(r);
  EXPECT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.para.ni, 1);
}

TEST(Setup, AugmentedMomentsAddConstant) {
  // MA=AM appends a constant after the two variables read, so ni becomes 3 and the last label is
  // CONST.
  Job r("DA NI=2\nRA FI=d.raw\nOU MA=AM\n");
  r.folder.file("d.raw", "1 2\n");
  const SetupResult s = setup(r);
  ASSERT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.para.ni, 3);
  EXPECT_NE(r.st.prob.labels.back().find("CONST."), std::string::npos);
}

TEST(Setup, ListStatementsMakeDeclarationsAndInstructions) {
  Job r("DA NI=4\nRA FI=d.raw\nOR ALL\nCO VAR 3\nET 1-2\nLO VAR 4 AL=1\nOU MA=PM\n");
  r.folder.file("d.raw", "1 2 3 4\n");
  const SetupResult s = setup(r);
  ASSERT_EQ(s.result, galvir::kSetupDone) << s.report;
  EXPECT_EQ(r.st.para.deftype, -1);
  // Each declaration is a triple of code, first and last variable. ALL expands to 1-4 from NI=4,
  // and a single variable fills both ends, as in 7, 3, 3. ET 1-2 keeps its first number negated.
  // LO adds no triple: it becomes an instruction in program.
  const std::vector<float> decl = {5, 1, 4, 7, 3, 3, 18, -1, 2};  // OR 1-4, CO 3-3, ET -1..2
  EXPECT_EQ(r.st.prob.decl, decl);
  ASSERT_GE(r.st.prob.program.size(), 7u);
  EXPECT_EQ(r.st.prob.program[0], 3.0f);  // LO
}

// Only a dot after the last "/" starts an extension. So "a.b/job" gains one, while "x.y.gv2" loses
// just ".gv2".
TEST(Galvi, SiblingNamesUseTheLastDotOfTheFileName) {
  struct Case { const char* input; const char* ext; const char* name; };
  const Case cases[] = {
      {"job.gv2", "GVD", "job.GVD"},
      {"a.b/job", "GVD", "a.b/job.GVD"},
      {"a.b/job.gv2", "dsf", "a.b/job.dsf"},
      {"/data/x.y.gv2", "GVD", "/data/x.y.GVD"},
  };
  for (const Case& c : cases) EXPECT_EQ(galvir::siblingName(c.input, c.ext), c.name) << c.input;
}

TEST(Galvi, SystemDataFileBlock) {
  Folder folder;
  State st;
  st.units.open(79, folder.path("job.dsf"), engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
  galvir::writeDsf(st, 79, 100, 2, {"       A", "       B"}, {1.0, 0.5, 2.0}, {3.0, 4.0}, 0, "");
  st.units.close(79);
  const std::string bytes = slurp(folder.path("job.dsf"));
  // Two variables give 2 * 3 / 2 = 3 matrix elements of 8 bytes, two 8-character labels and two
  // further doubles; the whole block is 324 bytes.
  ASSERT_EQ(bytes.size(), 64u + 4 + 4 + 16 + 3 * 8 + 2 * 8 + 4 + 192);
  EXPECT_EQ(bytes.substr(0, 64), "KORVEL SYSTEM DATA FILE" + std::string(41, ' '));
  int32_t no = 0;
  std::memcpy(&no, bytes.data() + 64, 4);
  EXPECT_EQ(no, 100);
  EXPECT_EQ(bytes.substr(72, 16), "       A       B");
  double m = 0.0;
  // The matrix starts at 64 + 4 + 4 + 16 = 88, and its second element, 0.5, lies 8 bytes on.
  // memcpy is used because the bytes of a string need not be aligned for a double.
  std::memcpy(&m, bytes.data() + 88 + 8, 8);
  EXPECT_EQ(m, 0.5);
}

// The fields are spoiled first to tell two groups apart: the problem's own values return to their
// defaults, while the problem number, repetition and seed must survive from one problem to the
// next.
TEST(Comini, StartValues) {
  State st;
  st.para.ni = 5;
  st.para.ma = 2;
  st.prob.errors = 3;
  st.memread.problem = 4;
  st.rep.irep = 2;
  st.memread.ix = 12345;
  galvir::comini(st);
  EXPECT_EQ(st.para.ni, 0);
  EXPECT_EQ(st.para.ma, 7);
  EXPECT_EQ(st.para.tr, 1);
  EXPECT_EQ(st.para.xmiss, -999999.0);
  EXPECT_EQ(st.para.wi, 12);
  EXPECT_EQ(st.para.nd, 3);
  EXPECT_EQ(st.numbd.np, 3);
  EXPECT_FLOAT_EQ(st.para.vr, 0.5f);
  EXPECT_FLOAT_EQ(st.memread.sf, 1.0f);
  EXPECT_EQ(st.memread.bs, 0);
  EXPECT_EQ(st.para.wp, 1);
  EXPECT_EQ(st.cp.icp, 1);
  EXPECT_EQ(st.prob.errors, 0);
  // Slots count from 1, and slot 1 belongs to the command file; the others start without a unit.
  EXPECT_EQ(st.prob.files[1], st.lunits.input);
  for (int slot = 2; slot <= galvir::kFileSlots; ++slot) EXPECT_EQ(st.prob.files[slot], 0);
  EXPECT_EQ(st.memread.problem, 4);
  EXPECT_EQ(st.memread.ix, 12345);  // the seed is drawn from the clock only at the first repetition
  EXPECT_EQ(st.rep.irep, 2);
}

// By default the code follows the text on the same line. The options of the second call move it to
// a new line indented by 23 and put 2 blank lines before the message.
TEST(Messages, Layouts) {
  Job r("DA NI=1\n");
  galvir::message(r.st, galvir::Tag::Syntax, "XX IS NOT A VALID PARAMETER NAME.", 101);
  galvir::message(r.st, galvir::Tag::Fatal, "YY IS NOT A VALID LINE NAME. PROGRAM STOPPED.", 404,
                  galvir::MessageOptions(galvir::CodeAt::NextLine, 23, 2));
  EXPECT_EQ(r.report(),
            " S_Y_N_T_A_X  E_R_R_O_R: XX IS NOT A VALID PARAMETER NAME. ERROR CODE 101.\n\n\n"
            " F_A_T_A_L  E_R_R_O_R: YY IS NOT A VALID LINE NAME. PROGRAM STOPPED.\n"
            "                       ERROR CODE 404.\n");
}

TEST(Messages, ConsoleOnlyWhenOn) {
  State st;
  std::ostringstream out;
  std::istringstream in;
  st.units.setConsole(&in, &out);
  galvir::scp(st, "Reading INPUT file");
  // The last argument puts "+" in the first column in place of a blank, so the text still starts
  // in column 9.
  galvir::scp(st, "again", 0, 1);
  // A console unit of -1 silences scp although the stream is still connected.
  st.lunits.console = -1;
  galvir::scp(st, "hidden");
  EXPECT_EQ(out.str(), "        Reading INPUT file\n+       again\n");
}

}  // namespace
