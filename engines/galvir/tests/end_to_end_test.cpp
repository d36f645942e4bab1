// Whole problems of raw data: the GVD file with a new variable, case selection, listwise
// missing values, the matrix kinds of the moment pass, the system data file, the raw-data and
// matrix output files. Expected numbers: testdata/ga_data/reference.txt, written by
// make_reference.py from the same data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "ga_data";

std::map<std::string, std::vector<double>> reference() {
  return engines::testsupport::namedVectors(kData / "reference.txt");
}

std::vector<std::vector<double>> rawRows(const std::string& name) {
  std::ifstream in(kData / name);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> r;
    double v = 0.0;
    while (s >> v) r.push_back(v);
    if (!r.empty()) rows.push_back(r);
  }
  return rows;
}

using galvir::testsupport::slurp;

// The system data file's block: cases, variables, names, matrix, means.
struct Dsf {
  int no = 0, ni = 0;
  std::vector<std::string> names;
  std::vector<double> matrix, means;
  int acovKind = 0;
};

Dsf readDsf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  engines::ByteReader r(in);
  Dsf d;
  EXPECT_EQ(r.text(64).substr(0, 23), "KORVEL SYSTEM DATA FILE");
  d.no = r.i32();
  d.ni = r.i32();
  for (int i = 0; i < d.ni; ++i) d.names.push_back(r.text(8));
  for (int k = 0; k < d.ni * (d.ni + 1) / 2; ++k) d.matrix.push_back(r.f64());
  for (int i = 0; i < d.ni; ++i) d.means.push_back(r.f64());
  d.acovKind = r.i32();
  r.skip(192);
  EXPECT_TRUE(r.atEnd());
  return d;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what,
                double tolerance = 1e-12) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], tolerance * std::max(1.0, std::fabs(want[k]))) << what << " element " << k;
}

// A folder with the data files and a command file, and one run of the program over it.
class Run : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"d.raw", "m.raw", "late.raw"}) fs::copy_file(kData / f, dir_ / f);
  }
  int run(const std::string& commands) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    galvir::State st;
    status_ = galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    report_ = slurp(dir_ / "job.out");
    return status_;
  }
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  int status_ = -1;
  std::string report_;
};

TEST_F(Run, NewVariableInTheGvdFile) {
  ASSERT_EQ(run("Derived variable\nDA NI=3\nLA\nA B C\nRA FI=d.raw\nCO ALL\nNE D = 2*A + 3\nOU RA=out.gvd\n"), 0) << report_;
  const fs::path gvd = dir_ / "out.gvd";
  EXPECT_EQ(fs::file_size(gvd), 128u + 4u * 268u + 10u * 4u * 8u);
  const engines::GvdFile f = engines::readGvdFile(gvd.string());
  ASSERT_EQ(f.header.ncases, 10);
  ASSERT_EQ(f.vars.size(), 4u);
  EXPECT_EQ(f.vars[3].name, "D");
  const auto rows = rawRows("d.raw");
  for (size_t c = 0; c < rows.size(); ++c) {
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(f.data[c * 4 + j], rows[c][j]);
    EXPECT_EQ(f.data[c * 4 + 3], 2.0 * rows[c][0] + 3.0) << "case " << c + 1;
  }
}

TEST_F(Run, SelectionKeepsTheRowsInRange) {
  ASSERT_EQ(run("Selection\nDA NI=3\nLA\nA B C\nRA FI=d.raw\nSC A > 2 < 9\nOU MA=CM RA=out.gvd\n"), 0) << report_;
  const engines::GvdFile f = engines::readGvdFile((dir_ / "out.gvd").string());
  const auto rows = rawRows("d.raw");
  auto ref = reference();
  std::vector<double> want;
  for (double k : ref["sc_rows"]) {
    const auto& r = rows[static_cast<size_t>(k) - 1];
    want.insert(want.end(), r.begin(), r.end());
  }
  EXPECT_EQ(f.data, want);
}

TEST_F(Run, ListwiseMissingValues) {
  ASSERT_EQ(run("Listwise\nDA NI=3 MI=-9 TR=LI\nLA\nA B C\nRA FI=m.raw\nOU MA=CM RA=out.gvd\n"), 0) << report_;
  auto ref = reference();
  // the complete cases only, and the header says so
  const engines::GvdFile f = engines::readGvdFile((dir_ / "out.gvd").string());
  const auto rows = rawRows("m.raw");
  std::vector<double> want;
  for (double k : ref["complete_m"]) {
    const auto& r = rows[static_cast<size_t>(k) - 1];
    want.insert(want.end(), r.begin(), r.end());
  }
  EXPECT_EQ(f.data, want);
  EXPECT_EQ(f.header.missingFlag, 0);
  // missing values per variable
  std::string counts;
  for (double c : ref["missing_m"]) counts += std::string(9, ' ') + std::to_string(static_cast<int>(c));
  EXPECT_NE(report_.find("\n Number of Missing Values per Variable\n\n         A         B         C\n"
                         "  --------  --------  --------\n" + counts + "\n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("\n Listwise Deletion\n\n Total Effective Sample Size =      8\n"), std::string::npos);
  const Dsf d = readDsf(dir_ / "job.dsf");
  EXPECT_EQ(d.no, 8);
  expectNear(d.matrix, ref["cm_listwise_m"], "covariances");
  expectNear(d.means, ref["means_listwise_m"], "means");
  EXPECT_NE(report_.find(" Covariance Matrix"), std::string::npos);
}

TEST_F(Run, MatrixKinds) {
  struct Case {
    const char* commands;
    const char* matrix;
    int ni;
    int no;
    double tolerance;  // pairwise sums of the pair tables are single precision
  };
  const Case cases[] = {
      {"K\nDA NI=3\nRA FI=d.raw\nOU MA=CM\n", "cm_d", 3, 10, 1e-12},
      {"K\nDA NI=3\nRA FI=d.raw\nOU MA=MM\n", "mm_d", 3, 10, 1e-12},
      {"K\nDA NI=3\nRA FI=d.raw\nOU MA=AM\n", "am_d", 4, 10, 1e-12},
      {"K\nDA NI=3 MI=-9 TR=PA\nRA FI=m.raw\nOU MA=KM\n", "km_pairwise_m", 3, 12, 1e-6},
      // the same cases, the complete ones first: the pairs' sums part only at the first case
      // that lacks a value
      {"K\nDA NI=3 MI=-9 TR=PA\nRA FI=late.raw\nOU MA=KM\n", "km_pairwise_m", 3, 12, 1e-6},
      {"K\nDA NI=3 MI=-9 TR=PA\nRA FI=late.raw\nOU MA=CM\n", "cm_pairwise_m", 3, 12, 1e-6},
  };
  auto ref = reference();
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.commands), 0) << c.commands << report_;
    const Dsf d = readDsf(dir_ / "job.dsf");
    EXPECT_EQ(d.ni, c.ni) << c.matrix;
    EXPECT_EQ(d.no, c.no) << c.matrix;
    expectNear(d.matrix, ref[c.matrix], c.matrix, c.tolerance);
  }
}

TEST_F(Run, RawDataAndMatrixOutputFiles) {
  ASSERT_EQ(run("Files\nDA NI=3\nRA FI=d.raw\nOU MA=CM RA=out.dat WI=6 ND=1 SM=mat.out\n"), 0) << report_;
  const std::string raw = slurp(dir_ / "out.dat");
  EXPECT_EQ(raw.substr(0, raw.find('\n')), "   3.0  10.0   2.5");
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 10);
  // the covariance matrix as its lower triangle, three values to a line with the 17 digits that
  // give each double back (reference.txt, cm_d: 9.2472222222222218 -2.5472222222222225)
  const std::string mat = slurp(dir_ / "mat.out");
  EXPECT_EQ(mat.substr(0, 50), "  0.92472222222222218D+01 -0.25472222222222225D+01");
  EXPECT_EQ(std::count(mat.begin(), mat.end(), '\n'), 2);
}

// SE selects the variables and orders them as it lists them: the report, the means and the
// matrix file follow Ed, GDP (reference.txt: means_d 4.05 4.85 6.45; cm_d var(Ed) 8.6916666666666664,
// cov(Ed, GDP) 3.4194444444444447, var(GDP) 9.2472222222222218).
TEST_F(Run, SelectionOrdersTheVariables) {
  ASSERT_EQ(run("Order\nDA NI=3\nLA\nGDP Pop Ed\nRA FI=d.raw\nSE Ed GDP /\nOU MA=CM CM=o.cov ME=o.me\n"), 0)
      << report_;
  EXPECT_EQ(slurp(dir_ / "o.me"), "   6.4500000000000002       4.0499999999999998    \n");
  EXPECT_EQ(slurp(dir_ / "o.cov"), "  0.86916666666666664D+01  0.34194444444444447D+01  0.92472222222222218D+01\n");
  EXPECT_NE(report_.find("                  Ed        GDP\n"), std::string::npos) << report_;
}

TEST_F(Run, TooFewCasesStopTheRun) {
  EXPECT_EQ(run("Few\nDA NI=3 NO=3\nRA FI=d.raw\nOU MA=CM\n"), 1);
  EXPECT_NE(report_.find(" F_A_T_A_L  E_R_R_O_R: TOO FEW CASES SELECTED. PROBLEM NOT RUN.\n"
                         "                       ERROR CODE 305.\n"),
            std::string::npos)
      << report_;
}

TEST_F(Run, OrdinalVariablesGivePolychoricCorrelations) {
  EXPECT_EQ(run("Ordinal\nDA NI=3\nRA FI=d.raw\nOR ALL\nOU MA=PM\n"), 0) << report_;
  EXPECT_NE(report_.find(" (PC)"), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Correlation Matrix"), std::string::npos) << report_;
}

}  // namespace
