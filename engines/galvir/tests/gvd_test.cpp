/*
 * Writes small GVD system files and raw data files, reads them back and compares sizes, header,
 * variable descriptors and values exactly. Most tests build a GvdCases in memory and send it
 * through openbin, wrtgvd and close before the shared reader opens the result by path. The last
 * test runs the whole program on a command file and checks that its raw file, its GVD file and the
 * reported sample size agree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data/wrtgvd.h"
#include "driver/files.h"
#include "driver/program.h"
#include "shared/gvd.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::GvdCases;
using galvir::State;

// One State serves all the writes of a test, so settings made on st, and values held there by an
// earlier write, also reach the later files of that test.
class GvdOutput : public ::testing::Test {
protected:
  void SetUp() override {
    // The writer gets bare file names while path() looks in dir_; they meet only because curdir is
    // set to the same folder before the first open.
    st.curdir.text = dir_.string() + "/";
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes a GVD file through the writer and reads it back with the shared reader.
  engines::GvdFile roundTrip(const GvdCases& in, const std::string& name = "out.gvd") {
    galvir::openbin(st, galvir::kGvdUnit, name);
    galvir::wrtgvd(st, galvir::kGvdUnit, in);
    // The unit is closed first, since the reader opens the file by path and has to find all of it
    // there.
    st.units.close(galvir::kGvdUnit);
    return engines::readGvdFile(path(name));
  }

  // Value j of case c is 10c + j + 0.25, stored case by case: with ni = 3, case 2 of variable 3 is
  // 23.25 at index 5. Quarters are exact in binary, so tests may compare with ==. The names carry
  // leading blanks that the written file must not show.
  static GvdCases continuous(int ni, int ncases) {
    GvdCases in;
    in.ni = ni;
    in.write = 1;
    for (int j = 1; j <= ni; ++j) {
      in.names.push_back(std::string(6, ' ') + "V" + std::to_string(j));
      in.catInt.push_back(0);
    }
    in.catLabels.resize(static_cast<size_t>(ni));
    in.catValues.resize(static_cast<size_t>(ni));
    for (int c = 1; c <= ncases; ++c)
      for (int j = 1; j <= ni; ++j) in.cases.push_back(c * 10.0 + j + 0.25);
    return in;
  }

  State st;
  // Must stay declared before dir_, whose initializer asks it for the path.
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
};

TEST_F(GvdOutput, ThreeVariablesTenCases) {
  const GvdCases in = continuous(3, 10);
  st.gvd_info.ncases = 10;
  const engines::GvdFile f = roundTrip(in);
  // 128 bytes of header, 268 per variable and 8 per value: 128 + 804 + 240 = 1172.
  EXPECT_EQ(fs::file_size(path("out.gvd")), 128u + 3u * 268u + 10u * 3u * 8u);
  EXPECT_EQ(f.header.nvars, 3);
  EXPECT_EQ(f.header.ncases, 10);
  EXPECT_EQ(f.header.missing, -999999.0);
  EXPECT_EQ(f.header.missingFlag, 0);  // listwise deletion in force
  EXPECT_EQ(f.vars[0].name, "V1");
  EXPECT_EQ(f.vars[2].continuous, 1);
  EXPECT_EQ(f.data, in.cases);
}

TEST_F(GvdOutput, ListwiseDeletionSkipsRowsAndCountsThem) {
  GvdCases in = continuous(3, 10);
  in.cases[4] = in.xmiss;  // case 2, variable 2
  st.gvd_info.ncases = 10;
  const engines::GvdFile f = roundTrip(in);
  // The header counts the rows written, not the 10 set in st, and the file is one row of 24 bytes
  // shorter.
  EXPECT_EQ(f.header.ncases, 9);
  EXPECT_EQ(fs::file_size(path("out.gvd")), 128u + 3u * 268u + 9u * 3u * 8u);
  EXPECT_EQ(f.data[3], 30.0 + 1 + 0.25);  // the second row written is case 3

  st.mispat.listwise = 0;  // pairwise: the row stays, with the code
  const engines::GvdFile g = roundTrip(in, "pairwise.gvd");
  EXPECT_EQ(g.header.ncases, 10);
  EXPECT_EQ(g.header.missingFlag, 1);
  EXPECT_EQ(g.data[4], in.xmiss);
}

TEST_F(GvdOutput, OrdinalValuesAndLabels) {
  GvdCases in = continuous(2, 3);
  in.catInt[1] = -3;
  in.catLabels[1] = {" low", "mid", "high"};
  // Index 3 stands for the value 5, so only the last case shows that values, not indices, are
  // written; for 1 and 2 the two are equal.
  in.catValues[1] = {1.0f, 2.0f, 5.0f};
  in.cases = {1.5, 1, 2.5, 2, 3.5, 3};  // variable 2 holds category indices
  const engines::GvdFile f = roundTrip(in);
  EXPECT_EQ(f.vars[1].continuous, 0);
  EXPECT_EQ(f.vars[1].ncat, 3);
  EXPECT_EQ(f.vars[1].labels[0], "low ");
  EXPECT_EQ(f.vars[1].labels[2], "high");
  EXPECT_EQ(f.vars[1].labels[3], "");
  EXPECT_EQ(f.vars[1].values[2], 5);
  EXPECT_EQ(f.vars[1].values[3], 0);
  EXPECT_EQ(f.data, (std::vector<double>{1.5, 1, 2.5, 2, 3.5, 5}));
}

TEST_F(GvdOutput, FrequencyWeightColumnAndCaseLimit) {
  GvdCases in = continuous(2, 3);
  in.iwe = 2;  // the weight goes to column 2; variable 2 moves to column 3
  in.names.push_back("  WEIGHT");
  in.cases = {1, 2, 3.0, 4, 5, 1.0, 7, 8, 2.0};  // two variables and the weight held last
  // The weights are 3, 1 and 2: the running sum reaches the limit of 4 after row two, so row three
  // is left out. The header's ncases counts those two rows, not the weighted 4.
  in.no = 4;  // the first two rows stand for 4 cases
  const engines::GvdFile f = roundTrip(in);
  EXPECT_EQ(f.header.nvars, 3);
  EXPECT_EQ(f.header.freqWeight, 2);
  EXPECT_EQ(f.vars[1].name, "WEIGHT");
  EXPECT_EQ(f.vars[2].name, "V2");
  EXPECT_EQ(f.header.ncases, 2);
  EXPECT_EQ(f.data, (std::vector<double>{1, 3, 2, 4, 1, 5}));
}

TEST_F(GvdOutput, DesignVariablesAreHeld) {
  GvdCases in = continuous(3, 2);
  st.weighting.ist = 2;
  st.weighting.icl = 7;  // beyond V: the held value (0) stays
  engines::GvdFile f = roundTrip(in);
  EXPECT_EQ(f.header.stratum, 2);
  EXPECT_EQ(f.header.cluster, 0);
  // With the weighting cleared, the 2 in the second header can only come from what st kept of the
  // first write.
  st.weighting = galvir::Weighting{};
  f = roundTrip(in, "second.gvd");
  EXPECT_EQ(f.header.stratum, 2);  // a later file of the run repeats it
}

TEST_F(GvdOutput, DeviationsAddMeansButKeepMissing) {
  GvdCases in = continuous(2, 2);
  in.deviation = 1;
  in.means = {100.0, 200.0};
  in.cases = {1, 2, in.xmiss, 4};
  // Listwise deletion would drop case 2; kept, it shows that the mean 100 is not added to the
  // missing code, which would make it an ordinary number.
  st.mispat.listwise = 0;
  const engines::GvdFile f = roundTrip(in);
  EXPECT_EQ(f.data, (std::vector<double>{101, 202, in.xmiss, 204}));
}

TEST_F(GvdOutput, RawDataLines) {
  GvdCases in = continuous(2, 2);
  in.write = 0;
  in.cases = {1.25, 2.5, 3.75, -4.5};
  int unit = 0;
  ASSERT_EQ(galvir::lfile(st, "raw.out", unit, 4), 0);
  in.rawUnit = unit;
  in.rawFormat = "(  2F8. 2)";
  in.nd = 2;
  galvir::wrtgvd(st, galvir::kGvdUnit, in);
  in.rawFormat = "(  2I4   )";
  // Without decimals the values are rounded, halves away from zero: 2.5 gives 3 and -4.5 gives -5.
  // These lines follow the first two because the unit stays open between the calls.
  in.nd = 0;
  galvir::wrtgvd(st, galvir::kGvdUnit, in);
  st.units.close(unit);
  std::ifstream text(path("raw.out"));
  std::stringstream s;
  s << text.rdbuf();
  EXPECT_EQ(s.str(), "    1.25    2.50\n    3.75   -4.50\n   1   3\n   4  -5\n");
  EXPECT_FALSE(fs::exists(path("out.gvd")));
}

TEST_F(GvdOutput, CarriedOverDescriptors) {
  galvir::GvdHeld old;
  old.stratum = 1;
  old.missingFlag = 1;
  old.freqWeight = 0;
  galvir::GvdDescriptor d;
  d.name = "V2";
  d.flag = 0;
  d.ncat = 2;
  d.labels[0] = "no  ";
  d.labels[1] = "yes ";
  d.values[0] = 0;
  d.values[1] = 1;
  // Only V2 is known to the old file. The new cases describe it as continuous, so its categories
  // below can come only from this descriptor, matched by name.
  old.old.push_back(d);
  galvir::openbin(st, galvir::kCarryUnit, "gvd_info.tmp");
  // The carry file is not closed here; after the round trip it must be gone.
  galvir::writeCarry(st, galvir::kCarryUnit, old);

  GvdCases in = continuous(2, 2);
  in.carry = 1;
  const engines::GvdFile f = roundTrip(in);
  EXPECT_FALSE(fs::exists(path("gvd_info.tmp")));
  EXPECT_EQ(f.header.stratum, 1);
  EXPECT_EQ(f.header.missingFlag, 1);
  EXPECT_EQ(f.vars[0].ncat, 0);  // not in the old file: a new descriptor
  EXPECT_EQ(f.vars[1].continuous, 0);
  EXPECT_EQ(f.vars[1].labels[1], "yes ");
  EXPECT_EQ(f.vars[1].values[1], 1);
}

TEST_F(GvdOutput, LongerOldFileIsTruncated) {
  galvir::testsupport::writeText(path("out.gvd"), std::string(5000, 'x'));
  const engines::GvdFile f = roundTrip(continuous(3, 10));
  // Without truncation the size would stay 5000, with old bytes behind the 1172 new ones.
  EXPECT_EQ(fs::file_size(path("out.gvd")), 1172u);
  EXPECT_EQ(f.header.ncases, 10);
}

// Lagged and differenced data written by the program: the RA= file and the -GVDFILE file hold
// exactly the cases analysed (the reported sample size), value for value.
TEST_F(GvdOutput, LaggedCasesWrittenAsAnalysed) {
  galvir::testsupport::writeText(path("x.dat"), "1 0\n2 1\n3 0\n4 1\n5 0\n6 1\n7 0\n8 1\n");
  for (int lag : {1, 3}) {
    SCOPED_TRACE(lag);
    const int n = 8 - lag;
    // The temporary stream closes at the end of the statement, so the command file is complete
    // before the run reads it.
    std::ofstream(path("job.gv2")) << "Lag\nDA NI=2\nLA\nX B\nRA FI=x.dat\nLG X2 = X " << lag
                                   << "\nOU MA=CM RA=out.dat\n";
    // A fresh State for each run keeps values held by one run out of the next.
    State run;
    ASSERT_EQ(galvir::galvirMain(run, {path("job.gv2"), path("job.out"), "-NWIN", "-GVDFILE=" + path("w.gvd")}), 0);
    std::ifstream report(path("job.out"));
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    char size[64];
    std::snprintf(size, sizeof size, " Total Sample Size = %6d\n", n);
    EXPECT_NE(text.find(size), std::string::npos) << text;
    // case i analysed: X = lag + i, B = (lag + i + 1) mod 2, X2 = i (i = 1 .. n)
    std::vector<double> expected;
    for (int i = 1; i <= n; ++i)
      expected.insert(expected.end(), {double(lag + i), double((lag + i + 1) % 2), double(i)});
    // Lag 3 writes 5 cases over the 7 of lag 1, so rows left from the longer file would show here.
    std::ifstream raw(path("out.dat"));
    std::vector<double> written;
    for (double v; raw >> v;) written.push_back(v);
    EXPECT_EQ(written, expected);
    const engines::GvdFile f = engines::readGvdFile(path("w.gvd"));
    EXPECT_EQ(f.header.ncases, n);
    EXPECT_EQ(f.data, expected);
  }
  // second differences: the first two cases lack them; X = 3 .. 8 with D1X = 1 and D2X = 0
  galvir::testsupport::writeText(path("job.gv2"), "Diff\nDA NI=2\nLA\nX B\nRA FI=x.dat\nDI X 2\nOU MA=CM RA=out.dat\n");
  State run;
  ASSERT_EQ(galvir::galvirMain(run, {path("job.gv2"), path("job.out"), "-NWIN", "-GVDFILE=" + path("w.gvd")}), 0);
  std::vector<double> expected;
  // Six cases of four values, in the order X, B, D1X, D2X: x = 3 gives 3, 0, 1, 0.
  for (int x = 3; x <= 8; ++x) expected.insert(expected.end(), {double(x), double((x + 1) % 2), 1.0, 0.0});
  std::ifstream raw(path("out.dat"));
  std::vector<double> written;
  for (double v; raw >> v;) written.push_back(v);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(engines::readGvdFile(path("w.gvd")).data, expected);
}

}  // namespace
