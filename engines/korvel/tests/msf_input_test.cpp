// A problem read from a model/moment system file: the model and its values from the MSF, the
// moments from its system data file (a file with more variables than the model gives only the
// selected ones), and damaged files refused with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/msf_input.h"
#include "output/msf_format.h"
#include "shared/bytestream.h"
#include "shared/packed.h"
#include "workarray/partition.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;

// ---------------------------------------------------------------- a hand-made MSF

// One factor with three indicators (NX = 3, NK = 1), its error covariances as one matrix.
MsfFile factorModel() {
  MsfFile f;
  f.header.output = "report.out";
  MsfModel& m = f.model;
  m.iq = 3;
  m.n = 1;
  m.nobs = 99;
  m.ng = 1;
  m.noi = 6;
  m.options = {0, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};  // LFI MA W LPT ... LEC
  m.patterns = {-1, 0, -1, -1, 1, -1, 2, 2, -1, -1, -1, -1,
                0,  0, 0,  0,  0, 0,  0, 0, 0,  0,  0,  0};
  m.outp[6] = 0;  // ML
  m.conv = {1.0e-6, 5.0e-11};
  m.convWords = {-1, 50, 20, 0, 0};
  m.timeLimit = 172800.0f;
  m.rep = {1, 0, 0};
  // LX(1,1) fixed at 1, LX(2,1), LX(3,1) free; PH(1,1) free; the three error variances free
  // (the second tied to an earlier number, the NF mark on the covariance TD(2,1))
  struct E {
    int spec, matrix, row, col;
    double value;
  };
  const E es[] = {{0, 2, 1, 1, 1.0},  {1, 2, 2, 1, 0.8},  {2, 2, 3, 1, 0.6},
                  {3, 5, 1, 1, 2.0},  {4, 7, 1, 1, 0.5},  {-1, 7, 2, 1, 0.0},
                  {-5, 7, 2, 2, 0.4}, {0, 7, 3, 1, 0.0},  {0, 7, 3, 2, 0.0},
                  {6, 7, 3, 3, 0.3}};
  for (const E& e : es) {
    MsfElement x;
    x.spec = e.spec;
    x.matrix = e.matrix;
    x.row = e.row;
    x.column = e.col;
    x.value = e.value;
    f.elements.push_back(x);
  }
  MsfGroup g;
  g.variables = {3, 1, 4};  // model variables 1..3 are variables 3, 1 and 4 of the file
  for (int i = 0; i < 10; ++i) g.title[static_cast<size_t>(i)] = i == 0 ? "Title" : "";
  g.latent = {"    KSI1"};
  f.groups.push_back(g);
  return f;
}

// A system data file block (header, n + 1, n, labels, packed moments, means, code, name).
void writeDsf(const std::string& path, int cases, const std::vector<std::string>& labels,
              const std::vector<double>& moments, const std::vector<double>& means,
              int code = 0, const std::string& acName = "") {
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  w.text("KORVEL SYSTEM DATA FILE", 64);
  w.i32(cases + 1);
  w.i32(static_cast<int32_t>(labels.size()));
  for (const auto& l : labels) w.text(l, 8);
  for (double v : moments) w.f64(v);
  for (double v : means) w.f64(v);
  w.i32(code);
  w.text(acName, 192);
}

void writeMsfFile(const std::string& path, const MsfFile& f) {
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  writeMsf(w, f);
}

// A folder with the system data file of four variables, and the driver's steps that read an
// MSF problem.
class Loader {
public:
  Loader() {
    st.units.setConsole(&in, &out);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.curdir.text = dir.path().string() + "/";
    // four variables; moment (i,j) = 10 i + j, means 100 + i
    std::vector<double> mom;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= i; ++j) mom.push_back(10.0 * i + j);
    writeDsf(dir.file("model.DSF"), 100, {"       A", "       B", "       C", "       D"}, mom,
             {101, 102, 103, 104});
  }

  // the driver's steps of an MSF problem: header, mode 1, partition, arrays (mode 3)
  int load(const MsfFile& f) {
    writeMsfFile(dir.file("model.MSF"), f);
    st.wfile.name2 = dir.file("model.DSF");
    st.units.open(kMsfInputUnit, dir.file("model.MSF"), engines::UnitTable::Form::Binary);
    st.units.reader(kMsfInputUnit).skip(kMsfHeaderBytes);
    int a, b, c, d, e, g;
    comini(st, a, b, c, d, e, g, st.labels, 1);
    if (readmsf(st, 1, selection, ivpar) != 0) return 1;
    st.units.open(kMsfDataUnit, st.wfile.name2, engines::UnitTable::Form::Binary);
    int64_t n0 = 1;
    int kilo = 0;
    allo(st, n0, kilo);
    const Dim& dm = st.dim;
    EXPECT_TRUE(st.work.allocate(msfWorkCount(dm, n0)));
    st.work.zero(1, st.work.size());
    EXPECT_TRUE(st.labels.allocate(dm.slot(slot::NOI) +
                                   (dm.slot(slot::IPPQ) + 10 + dm.slot(slot::M) + dm.slot(slot::N)) *
                                       dm.slot(slot::NG)));
    return readmsf(st, 3, selection, ivpar);
  }

  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }

  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  State st;
  std::vector<int32_t> selection, ivpar;
};

TEST(ReadMsf, ModelValuesAndTheSelectedMoments) {
  Loader l;
  State& st = l.st;
  ASSERT_EQ(l.load(factorModel()), 0) << l.report();
  const auto& ivpar = l.ivpar;
  const Dim& d = st.dim;
  EXPECT_EQ(d.slot(slot::IQ), 3);
  EXPECT_EQ(d.slot(slot::N), 1);
  EXPECT_EQ(d.slot(slot::IPPQ), 3);
  EXPECT_EQ(d.slot(slot::NPAR), 10);
  // descriptors from the dimensions: LX 3 x 1, PH 1 packed, TE over the three variables
  EXPECT_EQ(d.desc(mat::LX, 1), 3);
  EXPECT_EQ(d.desc(mat::LX, 2), 1);
  EXPECT_EQ(d.desc(mat::PH, 3), 1);
  EXPECT_EQ(d.desc(mat::TE, 3), 6);
  EXPECT_EQ(d.desc(mat::LY, 1), 0);

  // pattern: a number tied to an earlier one is taken positive, the NF mark stays
  const int32_t pattern[] = {0, 1, 2, 3, 4, -1, 5, 0, 0, 6};
  const double values[] = {1.0, 0.8, 0.6, 2.0, 0.5, 0.0, 0.4, 0.0, 0.0, 0.3};
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(st.work.getInt(d.slot(slot::ILO), k), pattern[k - 1]) << k;
    EXPECT_EQ(st.work[d.slot(slot::ISOL) + k - 1], values[k - 1]) << k;
    EXPECT_EQ(ivpar[static_cast<size_t>(5 * (k - 1))], pattern[k - 1]) << k;
  }
  EXPECT_EQ(ivpar[2], 2);  // LX(1,1)
  EXPECT_EQ(d.slot(slot::NOI), 6);
  EXPECT_EQ(d.slot(slot::NOI2), 21);

  // sample size, labels and titles
  EXPECT_EQ(st.work[d.slot(slot::OBS)], 100.0);
  const int64_t vl = d.slot(slot::VL);
  EXPECT_EQ(st.labels[vl], "       C");
  EXPECT_EQ(st.labels[vl + 1], "       A");
  EXPECT_EQ(st.labels[vl + 2], "       D");
  EXPECT_EQ(st.labels[vl + 3], "    KSI1");
  EXPECT_EQ(st.labels[d.slot(slot::TXT)], "Title   ");
  EXPECT_EQ(l.selection, (std::vector<int32_t>{3, 1, 4}));

  // moments of the file's variables 3, 1, 4 in the model's order; variable 2 is dropped
  const int64_t s = d.slot(slot::S);
  const int file[] = {3, 1, 4};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) {
      const int a = std::max(file[i - 1], file[j - 1]), b = std::min(file[i - 1], file[j - 1]);
      EXPECT_EQ(st.work[s + engines::idx(i, j) - 1], 10.0 * a + b) << i << "," << j;
    }
  EXPECT_EQ(st.work[s + 6], 103.0);
  EXPECT_EQ(st.work[s + 7], 101.0);
  EXPECT_EQ(st.work[s + 8], 104.0);
  EXPECT_EQ(st.work[s + 9], 1.0);

  // mode 2 reads the options again and keeps the dimensions the partition was made for
  st.dim.slot(slot::NOI) = 6;
  st.units.rewind(kMsfInputUnit);
  st.units.reader(kMsfInputUnit).skip(kMsfHeaderBytes);
  st.dim.slot(slot::ND) = 7;
  EXPECT_EQ(readmsf(st, 2, l.selection, l.ivpar), 0);
  EXPECT_EQ(st.dim.slot(slot::ND), 3);
  EXPECT_EQ(st.dim.slot(slot::IQ), 3);
}

// Indices and counts of a damaged file are refused with a message before they are used.
TEST(ReadMsf, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(MsfFile&);
    const char* message;
  } cases[] = {
      {"variable index beyond the file", [](MsfFile& f) { f.groups[0].variables[1] = 5; },
       "model variable 2 is variable 5 of a system data file of 4"},
      {"variable index 0", [](MsfFile& f) { f.groups[0].variables[0] = 0; },
       "model variable 1 is variable 0"},
      {"one variable twice", [](MsfFile& f) { f.groups[0].variables[2] = 3; },
       "model variable 3 is variable 3"},
      {"a record of another element", [](MsfFile& f) { f.elements[4].row = 2; },
       "parameter record 5 does not belong"},
      {"a number beyond the free parameters", [](MsfFile& f) { f.elements[9].spec = 7; },
       "parameter record 10 has the number 7"},
      {"no group", [](MsfFile& f) { f.model.ng = 0; f.groups.clear(); f.elements.clear(); },
       "the model has no group"},
      {"a matrix present that has no records",
       [](MsfFile& f) { f.model.patterns[mat::TX - 1] = 0; }, "MSF file: "},
  };
  for (const auto& c : cases) {
    Loader l;
    MsfFile f = factorModel();
    c.damage(f);
    EXPECT_EQ(l.load(f), 1) << c.what;
    const std::string rep = l.report();
    EXPECT_NE(rep.find("The model/moment system file (MSF) cannot be used:"), std::string::npos)
        << c.what << "\n" << rep;
    EXPECT_NE(rep.find(c.message), std::string::npos) << c.what << "\n" << rep;
  }
}

// The linear constraint code goes to the work array from ITHKA; a nonlinear program is loaded
// from the file and its defined parameter numbered after the free ones.
TEST(ReadMsf, ConstraintsAreLoaded) {
  {
    Loader l;
    MsfFile f = factorModel();
    f.model.ncon = 1;
    f.model.constraintLength = 6;  // NTH: 6 single-precision values in 4 doubles
    f.constraintCode = {1.5, 2.5, 3.5, 4.5};
    ASSERT_EQ(l.load(f), 0) << l.report();
    const int64_t ithka = l.st.constr.ithka();
    ASSERT_GE(ithka, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.st.work[ithka + i], 1.5 + i);
    EXPECT_EQ(l.st.constr.ncon(), 1);
    EXPECT_EQ(l.st.constr.nth(), 6);
  }
  {
    Loader l;
    MsfFile f = factorModel();
    // LX(3,1) = LX(2,1): five free parameters, the defined one numbered 6
    const int specs[] = {0, 1, 6, 2, 3, -1, 4, 0, 0, 5};
    for (size_t k = 0; k < 10; ++k) f.elements[k].spec = specs[k];
    f.model.ncon = -1;
    f.model.constraintLength = 2;  // entries of the program
    f.program = {{"S#X", 2.0, 1.0}, {"SX#", 1.0, 3.0}};
    ASSERT_EQ(l.load(f), 0) << l.report();
    State& st = l.st;
    EXPECT_EQ(st.constr.ncon(), 1);
    EXPECT_EQ(st.constr.nth(), 0);
    EXPECT_EQ(st.dim.slot(slot::NOI), 6);
    EXPECT_EQ(st.nlcon.present, 1);
    EXPECT_EQ(st.nlcon.ncond, (std::vector<int32_t>{3}));
    EXPECT_EQ(st.nlcon.ldep, (std::vector<int32_t>{2}));
    EXPECT_EQ(st.work.getInt(st.dim.slot(slot::ILO), 3), 6);
  }
}

// The matrix files of the run that wrote the file are connected to their units again, except
// units 10 to 12 and system data files.
TEST(ReadMsf, MatrixFilesAreReopened) {
  Loader l;
  MsfFile f = factorModel();
  f.files = {{10, "ac.dat"}, {11, "x.txt"}, {12, "y.txt"}, {13, "lx.txt"}, {14, "other.DSF"},
             {15, ""}};
  ASSERT_EQ(l.load(f), 0) << l.report();
  for (int u : {10, 11, 12, 14, 15}) EXPECT_FALSE(l.st.units.connected(u)) << u;
  EXPECT_TRUE(l.st.units.connected(13));
  EXPECT_EQ(l.st.units.name(13), l.dir.file("lx.txt"));
  EXPECT_EQ(l.st.lunmax.highest, 15);
}

// With the DUMP switch the positions, the group's data and the constraint code are listed.
TEST(ReadMsf, DumpListing) {
  Loader l;
  l.st.idump.w(1) = 1;
  MsfFile f = factorModel();
  f.model.ncon = 1;
  f.model.constraintLength = 2;
  f.constraintCode = {0.0, 0.0};
  ASSERT_EQ(l.load(f), 0) << l.report();
  const std::string rep = l.report();
  EXPECT_NE(rep.find(" Position    Code     0  Matrix   Row Column       Value"),
            std::string::npos);
  EXPECT_NE(rep.find("       10      6      0      7      3      3"), std::string::npos);
  EXPECT_NE(rep.find(" Moments and means"), std::string::npos);
  EXPECT_NE(rep.find(" ncon,nth,ithka,nap=       1       2"), std::string::npos);
}

// A system data file that names an asymptotic matrix, for a model block that left no room for
// one: refused before anything is read into the work array.
TEST(ReadMsf, NoRoomForTheAsymptoticMatrix) {
  Loader l;
  std::vector<double> mom;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) mom.push_back(i == j ? 1.0 : 0.0);
  writeDsf(l.dir.file("model.DSF"), 100, {"A", "B", "C", "D"}, mom, {0, 0, 0, 0}, 4, "ac.bin");
  EXPECT_EQ(l.load(factorModel()), 1);
  EXPECT_NE(l.report().find("MSF file: no room for the asymptotic matrix of group 1"),
            std::string::npos)
      << l.report();
}

TEST(ReadMsf, MissingAndShortSystemDataFiles) {
  Loader missing;
  fs::remove(missing.dir.file("model.DSF"));
  EXPECT_EQ(missing.load(factorModel()), 1);
  EXPECT_NE(missing.report().find("The system data file of the MSF file is missing:"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(missing.dir.file("model.DSF")));  // nothing is created in its place

  Loader shortFile;
  fs::resize_file(shortFile.dir.file("model.DSF"), 300);
  EXPECT_EQ(shortFile.load(factorModel()), 1);
  EXPECT_NE(shortFile.report().find("The system data file of the MSF file cannot be read:"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel
