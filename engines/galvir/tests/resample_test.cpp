// Routines of the moment driver: Cholesky factors, censored-normal estimates, resampled moments,
// simulated cases, one case's asymptotic terms, the workspace layout, the summary of the samples
// and the two printers. Expected values are closed forms worked out in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asymptotic/acfile.h"
#include "moments/frequencies.h"
#include "moments/resample.h"
#include "numeric/numeric.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// Reads element (i, j), counted from 1, of an n by n matrix stored column by column: with n = 3,
// (3, 2) is t[1 * 3 + 2] = t[5]. The packed inputs run by rows of the lower triangle instead, so
// they must not be read through this.
double at(const std::vector<double>& t, int n, int i, int j) { return t[static_cast<size_t>((j - 1) * n + i - 1)]; }

class WithReport : public ::testing::Test {
protected:
  void SetUp() override {
    st.curdir.text = dir_.string() + "/";
    st.units.open(st.lunits.report, path("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Closing the unit first makes sure that the buffered lines are in the file before it is read.
  // The unit stays closed afterwards, so a test that prints again has to reopen it.
  std::string report() {
    st.units.close(st.lunits.report);
    std::ifstream in(path("report.out"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A text unit holding the given values in (6E13.5), one record per sample.
  int sampleFile(int unit, const std::string& name, const std::vector<std::vector<double>>& samples) {
    st.units.open(unit, path(name), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
    for (const auto& s : samples) {
      // A sample of more than six values runs over several lines, since the format repeats after
      // six. E13.5 keeps five digits, enough for the short decimals used here to come back
      // unchanged.
      std::vector<engines::FItem> items(s.begin(), s.end());
      for (const std::string& l : engines::fwrite("(6E13.5)", items)) st.units.writeLine(unit, l);
    }
    // The unit stays connected, and returning its number lets the call be assigned straight to an
    // input field.
    return unit;
  }
  // Closes the unit so that its bytes are on disk, then parses the file. The name follows from the
  // unit number, so a test must have opened 31 as x.acm and its other binary unit as x.avr. The
  // check is an EXPECT because a fatal ASSERT cannot stand in a function that returns a value.
  galvir::AcFile acFile(int unit) {
    st.units.close(unit);
    std::ifstream in(path(unit == 31 ? "x.acm" : "x.avr"), std::ios::binary);
    galvir::AcFile f;
    EXPECT_EQ(galvir::readAcFile(in, f), galvir::AcReadStatus::Ok);
    return f;
  }
  // The order of these members matters: dir_ is initialised from folder_, and st, declared last,
  // is destroyed while the folder object still exists.
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  State st;
};

// ------------------------------------------------------------------------------ triang

TEST(Triang, FactorAndItsInverse) {
  // A = L L' with L = [[2,0,0],[1,sqrt 2,0],[0.2,0.2 sqrt 2,1]]
  const double r2 = std::sqrt(2.0);
  const double l[3][3] = {{2.0, 0.0, 0.0}, {1.0, r2, 0.0}, {0.2, 0.2 * r2, 1.0}};
  // The lower triangle of A packed by rows, the form triang takes: 4, 2, 3, 0.4, 0.6, 1.12.
  std::vector<double> a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += l[i][k] * l[j][k];
      a.push_back(s);
    }
  std::vector<double> t;
  // With a last argument of 0, triang returns L itself. The loop below visits the upper triangle
  // too, so the zeros there are part of the result.
  ASSERT_EQ(galvir::triang(3, a, t, 1e-10, 0), 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(at(t, 3, i, j), l[i - 1][j - 1], 1e-14) << i << "," << j;
  std::vector<double> inv;
  // With a last argument of 1 the same call returns the inverse of L, not of A, which is why the
  // product below is taken with l.
  ASSERT_EQ(galvir::triang(3, a, inv, 1e-10, 1), 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += at(inv, 3, i, k) * l[k - 1][j - 1];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
      // Above the diagonal the inverse must hold exact zeros, not merely small rounding residues.
      if (j > i) {
        EXPECT_EQ(at(inv, 3, i, j), 0.0);
      }
    }
}

TEST(Triang, StopsAtTheFirstSmallPivot) {
  // [[1,1],[1,1]]: the second pivot is 0; the rest of T keeps its old contents
  std::vector<double> t(4, 7.0);
  // The first column is finished before the second pivot, 1 - 1 * 1 = 0, falls below 1e-10. The
  // status is then 1, and the 7.0 put in beforehand shows that the last element was not written.
  EXPECT_EQ(galvir::triang(2, {1.0, 1.0, 1.0}, t, 1e-10, 0), 1);
  EXPECT_EQ(at(t, 2, 1, 1), 1.0);
  EXPECT_EQ(at(t, 2, 2, 1), 1.0);
  EXPECT_EQ(at(t, 2, 2, 2), 7.0);
  // a pivot equal to the tolerance is accepted
  std::vector<double> u;
  EXPECT_EQ(galvir::triang(1, {0.25}, u, 0.25, 0), 0);
  EXPECT_EQ(u[0], 0.5);
}

// ------------------------------------------------------------------------------ censor

galvir::StatRecord record(double min, double nmin, double max, double nmax, double var) {
  // The braces zero the record, so kRecLow and kRecHigh start at 0 and a test can tell what censor
  // stored there.
  galvir::StatRecord r{};
  r[galvir::kRecMin] = min;
  r[galvir::kRecMinFreq] = nmin;
  r[galvir::kRecMax] = max;
  r[galvir::kRecMaxFreq] = nmax;
  r[galvir::kRecVar] = var;
  return r;
}

// Lowest and highest coincide and hold all ten cases, so there is no spread to estimate from. The
// request code 3 comes back as 0 and both censored-end values are the common value.
TEST(Censor, OneValueIsNotCensored) {
  galvir::StatRecord r = record(3.0, 10.0, 3.0, 10.0, 0.0);
  int code = 3;
  double mean = 3.0;
  galvir::censor(code, r, 10.0, mean);
  EXPECT_EQ(code, 0);
  EXPECT_DOUBLE_EQ(mean, 3.0);
  EXPECT_EQ(r[galvir::kRecLow], 3.0);
  EXPECT_EQ(r[galvir::kRecHigh], 3.0);
}

// With n = 1 the divisor n - 1 would be 0, so no estimate is possible. The code stays 1 and the
// extremes serve as the values for the censored ends.
TEST(Censor, OneCaseKeepsItsExtremesAndMean) {
  galvir::StatRecord r = record(1.0, 1.0, 2.0, 1.0, 0.0);
  int code = 1;
  double mean = 1.5;
  galvir::censor(code, r, 1.0, mean);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(r[galvir::kRecLow], 1.0);
  EXPECT_EQ(r[galvir::kRecHigh], 2.0);
  EXPECT_DOUBLE_EQ(mean, 1.5);
  // The recorded bounds move inwards by 5e-7, to 1.0000005 and 1.9999995, while kRecLow and
  // kRecHigh keep the unshifted extremes.
  EXPECT_DOUBLE_EQ(r[galvir::kRecMin], 1.0 + 5.0e-7);
  EXPECT_DOUBLE_EQ(r[galvir::kRecMax], 2.0 - 5.0e-7);
}

TEST(Censor, CensoredBelowSatisfiesTheTruncatedNormalMean) {
  // 20 cases, 6 of them at the floor 0; the other 14 have mean 1.2 and sum of squares 30
  const double n = 20.0, cL = 6.0, s = 14.0 * 1.2, q0 = 30.0;
  // 16.8 / 20 = 0.84, and the variance on the next line is (30 - 20 * 0.7056) / 19, about 0.836.
  // These are the uncorrected moments from which censor has to recover the sums over the 14
  // uncensored cases.
  const double mean = s / n;                                 // the floor contributes 0
  const double var = (q0 - n * mean * mean) / (n - 1.0);     // over all 20 cases
  galvir::StatRecord r = record(0.0, cL, 3.5, 1.0, var);
  int code = 1;
  double m = mean;
  galvir::censor(code, r, n, m);
  const double eL = r[galvir::kRecLow];
  EXPECT_LT(eL, 0.0);  // the censored cases lie below the floor on average
  EXPECT_EQ(r[galvir::kRecHigh], 3.5);
  // fixed point: eL = mu - sigma phi(a)/Phi(a), mu and sigma from the sums with eL in place of 0
  const double mu = (eL * cL + s) / n;
  // The six floor cases enter the sum of squares as eL * eL each, and the other 14 through q0.
  const double sigma = std::sqrt((eL * eL * cL + q0 - n * mu * mu) / (n - 1.0));
  // The standardised bound uses the shifted floor 0 + 5e-7, not the floor itself.
  const double a = (5.0e-7 - mu) / sigma;
  // eL solves an equation in itself, so it is put back in and must reproduce itself to 2e-6. The
  // returned mean is held to 1e-12 against that same eL, which ties it to the final value and not
  // to an earlier step.
  EXPECT_NEAR(eL, mu - sigma * galvir::sphi(a) / galvir::alnorm(a), 2e-6);
  EXPECT_NEAR(m, mu, 1e-12);
}

// ----------------------------------------------------------------------------- bootset

TEST(Bootset, MeanDeviationAndCovarianceFromThePairSums) {
  // four cases with weights 1: deviations d = 1, 2, 3, 6 from the real-data mean 10
  const float diag[5] = {4.0f, 12.0f, 50.0f, 0.0f, 0.0f};
  // Blocks of three, one entry per variable: the real-data means start at 0, the standard
  // deviations at 3 and the resampled means at 9. The checks below read the first entry of each.
  std::vector<double> moments(12, 0.0);
  moments[0] = 10.0;
  double element = 0.0;
  // Equal indices select the diagonal case, which fills the mean and standard deviation of that
  // variable from count, sum and sum of squares.
  galvir::bootset(diag, moments, 3, 1, 1, element);
  EXPECT_DOUBLE_EQ(moments[9], 13.0);                        // 12/4 + 10
  // The sum of squares about the mean is 50 - 12 * 12 / 4 = 14, over n - 1 = 3.
  EXPECT_NEAR(moments[3], std::sqrt((50.0 - 36.0) / 3.0), 1e-6);
  // cross products 20 divided by n - 1 = 3; sums 12 and 8
  const float pair[5] = {4.0f, 12.0f, 50.0f, 8.0f, 30.0f};
  // The element goes in as the raw cross product over n - 1 and is corrected in place by the
  // product of the sums: (20 - 24) / 3 = -4/3.
  double cov = 20.0 / 3.0;
  galvir::bootset(pair, moments, 3, 2, 1, cov);
  EXPECT_NEAR(cov, (20.0 - 12.0 * 8.0 / 4.0) / 3.0, 1e-6);
  // nothing for a pair of at most one case
  const float one[5] = {1.0f, 5.0f, 25.0f, 5.0f, 25.0f};
  // One case would make n - 1 zero, so bootset must return before touching the element; 9.0 marks
  // that it did.
  double untouched = 9.0;
  galvir::bootset(one, moments, 3, 2, 1, untouched);
  EXPECT_EQ(untouched, 9.0);
}

// ---------------------------------------------------------------------------- simulate

TEST(Simulate, CutsOrdinalValuesAtTheirThresholdsAndAddsMeans) {
  const int32_t start = 4711;
  // Replays the generator on a copy of the seed. randa advances its argument, so z1 and z2 are the
  // normal deviates that simulate will draw, in that order, and the thresholds can be placed
  // relative to z1.
  int32_t probe = start;
  const double z1 = engines::gauinv(galvir::randa(probe));
  const double z2 = engines::gauinv(galvir::randa(probe));
  // variable 1 ordinal with 3 categories, variable 2 continuous; L = [[1,0],[0.5,2]]
  const std::vector<double> l{1.0, 0.5, 0.0, 2.0};
  const std::vector<double> means{0.0, 10.0};
  // A negative kind gives the number of categories of an ordinal variable, and 0 stands for a
  // continuous one.
  const std::vector<int> kinds{-3, 0};
  std::vector<double> x, z;
  // A category includes its upper threshold: z1 equal to tau_1 gives 1, z1 between the two gives
  // 2, and z1 above both gives 3. The steps of 1e-4 are far wider than float rounding at this
  // size.
  for (const auto& [t1, t2, want] : {std::tuple{static_cast<float>(z1), 9.0f, 1},       // equal to tau_1: category 1
                                     std::tuple{static_cast<float>(z1) - 1e-4f, static_cast<float>(z1) + 1e-4f, 2},
                                     std::tuple{static_cast<float>(z1) - 2e-4f, static_cast<float>(z1) - 1e-4f, 3}}) {
    // Each variable takes maxcat + 1 = 4 entries, with -9 and 9 as outer limits. The continuous
    // variable has a row too, so that the stride stays the same.
    const std::vector<float> tau{-9.0f, t1, t2, 9.0f, -9.0f, 0.0f, 0.0f, 9.0f};
    // Starting again from the same seed gives the same deviates in each round, so the thresholds
    // alone change the category.
    int32_t seed = start;
    galvir::simulate(l, x, z, means, 2, seed, tau, 3, kinds);
    EXPECT_EQ(x[0], want);
    // The second variable is built from the uncut z1, not from the category that replaced it in
    // x[0].
    EXPECT_NEAR(x[1], 10.0 + 0.5 * z1 + 2.0 * z2, 1e-12);
    // Equal seeds show that exactly two numbers were drawn, one per variable.
    EXPECT_EQ(seed, probe);
  }
}

// ------------------------------------------------------------------------------ compsw

galvir::MomentWork continuousWork(int n) {
  galvir::MomentWork mw;
  mw.nvar = n;
  mw.kind.assign(static_cast<size_t>(n), 0);
  mw.maxcat = 1;
  // Comes last because the layout is worked out from the fields set above.
  galvir::layoutCells(mw);
  return mw;
}

TEST(Compsw, ProductsOfTheDeviationsForMomentTypes) {
  const galvir::MomentWork mw = continuousWork(2);
  std::vector<double> s, zeta(2), acm, av;
  // With weight 0.5, s holds 2 * 2, -3 * 2 and -3 * -3. acm holds the weighted products of its
  // elements, packed by rows, such as 0.5 * -6 * 4 = -12, and av holds the diagonal of acm:
  // entries 1, 3 and 6.
  galvir::compsw(mw, 2, {}, {1.0, 1.0}, {2.0, -3.0}, s, zeta, 0.5, acm, av, true, true, 10.0);
  EXPECT_EQ(s, (std::vector<double>{4.0, -6.0, 9.0}));
  EXPECT_EQ(acm, (std::vector<double>{8.0, -12.0, 18.0, 18.0, -27.0, 40.5}));
  EXPECT_EQ(av, (std::vector<double>{8.0, 18.0, 40.5}));
}

TEST(Compsw, CorrelationOfContinuousVariablesUsesItsInfluence) {
  // under PM only the off-diagonal pair (2,1): (z1 z2 - r (z1^2 + z2^2)/2) / N
  const galvir::MomentWork mw = continuousWork(2);
  std::vector<double> s, zeta(2), acm, av;
  const std::vector<double> r{1.0, 0.5, 1.0};
  // Deviations 2 and -4 over standard deviations 2 and 4 give z = 1 and -1, so s[0] = (-1 - 0.5) /
  // 10 = -0.15 and acm[0] = 0.0225.
  galvir::compsw(mw, 5, r, {2.0, 4.0}, {2.0, -4.0}, s, zeta, 1.0, acm, av, true, false, 10.0);
  // A unit diagonal does not vary, so two variables leave a single element. The assertion also
  // guards the index below.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_DOUBLE_EQ(s[0], (1.0 * -1.0 - 0.5 * (1.0 + 1.0) / 2.0) / 10.0);
  EXPECT_DOUBLE_EQ(acm[0], s[0] * s[0]);
}

// -------------------------------------------------------------------------- allo layout

TEST(Allo, ArraysFollowTheLayoutTable) {
  // R = 5, N = 4 (N1 = 5, P = 10), C = 3, H = 2, first position 11
  const galvir::AlloLayout l = galvir::alloLayout(5, 4, 3, 2, 11);
  const long long lengths[16] = {7, 17, 16, 20, 30, 5, 5, 3, 2, 20, 44, 6, 60, 16, 16, 16};
  // Arrays follow each other without gaps, so a start is the first position plus the lengths
  // before it: the third begins at 11 + 7 + 17 = 35.
  long long pos = 11;
  ASSERT_EQ(l.start.size(), 16u);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(l.start[k], pos) << "array " << k + 1;
    pos += lengths[k];
  }
  EXPECT_EQ(pos, 294);
  EXPECT_EQ(l.next, 294);
  // The lengths add up to 283, so a start at 12 ends at 295 and is moved to 296, whereas 294 above
  // is already even.
  EXPECT_EQ(galvir::alloLayout(5, 4, 3, 2, 12).next, 296);  // an odd end is rounded up
}

// ------------------------------------------------------------------------- cmpw summary

TEST_F(WithReport, CorrelationsWithoutDiagonalScaleTheSpread) {
  // PM, written without diagonal (XD): 3 values per sample; factor SF NO / S = 0.5 * 500 / 2
  st.mw.nvar = 3;
  st.mw.names = {"       A", "       B", "       C"};
  galvir::CmpwInput in;
  // Per sample the elements (2,1), (3,1) and (3,2). Their means are 0.2, and the deviations are
  // -0.1, 0, 0.1 and then the reverse.
  in.matrixUnit = sampleFile(30, "s.mat", {{0.1, 0.2, 0.3}, {0.3, 0.2, 0.1}});
  in.meansUnit = sampleFile(32, "s.mea", {{1.0, 2.0, 3.0}, {3.0, 2.0, 1.0}});
  // The binary outputs have to be connected under these names before the call, because acFile
  // reads them back by name.
  st.units.open(31, path("x.acm"), engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
  st.units.open(33, path("x.avr"), engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
  in.acmUnit = 31;
  in.avUnit = 33;
  in.m = 3;
  in.nvar = 3;
  in.no = 500.0;
  in.sf = 0.5;
  in.unitDiagonal = 0;
  in.xd = 1;
  in.ma = 5;
  in.narrow = 1;
  std::vector<double> matrix, means;
  // The return value is the number of samples read.
  EXPECT_EQ(galvir::cmpwSummary(st, in, matrix, means), 2);
  EXPECT_EQ(means, (std::vector<double>{2.0, 2.0, 2.0}));
  // The file holds no diagonal, so the summary puts the ones in and three averages become six
  // packed values.
  EXPECT_EQ(matrix, (std::vector<double>{1.0, 0.2, 1.0, 0.2, 0.2, 1.0}));
  const galvir::AcFile acm = acFile(31);
  EXPECT_EQ(acm.count, 6);
  EXPECT_EQ(acm.kind, 5);
  // The summed products of the deviations are 0.02, or -0.02 for (3,1), and the factor 125 turns
  // them into 2.5 and -2.5. The second element never varies, so its row is 0.
  const std::vector<double> want{125 * 0.02, 0.0, 0.0, -125 * 0.02, 0.0, 125 * 0.02};
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(acm.values[k], want[k], 1e-12) << k;
  const galvir::AcFile av = acFile(33);
  EXPECT_EQ(av.count, 3);
  EXPECT_NEAR(av.values[0], 2.5, 1e-12);
  EXPECT_NEAR(av.values[1], 0.0, 1e-12);
  const std::string r = report();
  EXPECT_NE(r.find(" Bootstrap Correlation Matrix\n"), std::string::npos) << r;
  EXPECT_NE(r.find("        A      1.000\n        B      0.200      1.000\n"), std::string::npos) << r;
  // narrow print, three means: one block
  EXPECT_NE(r.find("\n\n Bootstrap Means\n\n                   A          B          C\n"
                   "            --------   --------   --------\n"
                   "               2.000      2.000      2.000\n"),
            std::string::npos)
      << r;
}

TEST_F(WithReport, MomentsKeepTheirDiagonalInTheSpread) {
  // MM: all six values enter, 21 covariances; the simulated title
  st.mw.nvar = 3;
  st.mw.names = {"       A", "       B", "       C"};
  galvir::CmpwInput in;
  // The first element has deviations -1, 0, 1 and the sixth -1, 1, 0. The four between are
  // constant and add nothing to the spread.
  in.matrixUnit = sampleFile(30, "s.mat", {{1, 2, 3, 4, 5, 6}, {2, 2, 3, 4, 5, 8}, {3, 2, 3, 4, 5, 7}});
  in.meansUnit = sampleFile(32, "s.mea", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  st.units.open(31, path("x.acm"), engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
  in.acmUnit = 31;
  in.m = 6;
  in.nvar = 3;
  in.no = 3.0;
  in.ma = 1;
  in.simulated = 1;
  std::vector<double> matrix, means;
  EXPECT_EQ(galvir::cmpwSummary(st, in, matrix, means), 3);
  // Here the diagonal is data, so it is averaged like the rest and not replaced by ones.
  EXPECT_EQ(matrix, (std::vector<double>{2, 2, 3, 4, 5, 7}));
  const galvir::AcFile acm = acFile(31);
  // Six elements give 6 * 7 / 2 = 21 packed products. Row 6 starts at index 15 and ends at index
  // 20.
  EXPECT_EQ(acm.count, 21);
  EXPECT_NEAR(acm.values[0], 2.0, 1e-12);            // (1+0+1) times 3/3
  EXPECT_NEAR(acm.values[20], 2.0, 1e-12);           // (1+1+0)
  EXPECT_NEAR(acm.values[15], -1.0 * 0.0 + 1.0, 1e-12);  // (6,1): (-1)(-1) + 0 + (1)(0)
  const std::string r = report();
  EXPECT_NE(r.find(" Simulated Covariance Matrix\n"), std::string::npos) << r;
  EXPECT_NE(r.find(" Simulated Means\n"), std::string::npos) << r;
}

// -------------------------------------------------------------------------------- altprm

TEST_F(WithReport, MarginalParametersInTheAlternativeParameterisation) {
  galvir::MomentWork& mw = st.mw;
  mw.nvar = 2;
  mw.maxcat = 4;
  mw.kind = {-2, -4};
  mw.names = {"      Y1", "      Y2"};
  mw.moments = {0.0, 0.0, 1.0, 1.0, 0, 0, 0, 0};
  // Five entries per variable, as maxcat is 4. Y1 uses three of them and the zeros fill up its
  // row, so that Y2 starts at index 5.
  mw.thresholds = {-9.0f, -0.5f, 9.0f, 0.0f, 0.0f, -9.0f, -1.0f, 0.0f, 1.0f, 9.0f};
  // Selects the parameterisation that fixes the first threshold at 0 and, given a second one, the
  // distance between them at 1. Y2 is therefore shifted by 1, and -1, 0, 1 print as 0, 1, 2.
  st.altpar.iap = 1;
  st.numbd.np = 3;
  galvir::altprm(st, 0, 0, 0, 1);
  const std::string r = report();
  // Y1: two categories, mean 0: -tau_1, 1 and threshold 0; Y2: delta 1, mean (0+1)/1, thresholds 0 1 2
  EXPECT_NE(r.find("\n Univariate Marginal Parameters\n\n Variable     Mean St. Dev.   Thresholds\n"
                   " --------     ---- --------   ----------\n"
                   "       Y1    0.500    1.000   0.000\n"
                   "       Y2    1.000    1.000   0.000   1.000   2.000\n"),
            std::string::npos)
      << r;
}

// Every number stands in its field, or in one widened to hold it with a blank before it: at NP=6
// and NP=8 the thresholds -0.437332, 1.07172 and 12.5 never run together.
TEST_F(WithReport, MarginalParametersNeverRunTogether) {
  struct Row {
    int np;
    std::string line;
  };
  const std::vector<Row> rows = {
      {3, "       Y1    0.000    1.000  -0.437   1.072  12.500\n"},
      {6, "       Y1 0.000000 1.000000 -0.437332 1.071720 12.500000\n"},
      {8, "       Y1 0.00000000 1.00000000 -0.43733200 1.07172000 12.50000000\n"},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.np);
    // report() closed the unit at the end of the previous round. Opening it with Replace empties
    // the file, so a round cannot match a line printed by an earlier one.
    if (!st.units.connected(st.lunits.report))
      st.units.open(st.lunits.report, path("report.out"), engines::UnitTable::Form::Text,
                    engines::UnitTable::Status::Replace);
    galvir::MomentWork& mw = st.mw;
    mw.nvar = 1;
    mw.maxcat = 4;
    mw.kind = {-4};
    mw.names = {"      Y1"};
    mw.moments = {0.0, 1.0, 0, 0};
    mw.thresholds = {-9.0f, -0.437332f, 1.07172f, 12.5f, 9.0f};
    st.numbd.np = w.np;
    galvir::altprm(st, 0, 0, 0, 1);
    const std::string r = report();
    EXPECT_NE(r.find(w.line), std::string::npos) << r;
  }
}

// ------------------------------------------------------------------------------- pmsletv

TEST_F(WithReport, MatrixWithStandardErrorsAndTValues) {
  st.numbd.np = 2;
  // The t-values are estimate over standard error: 1.5 / 0.5 = 3 and 2 / 0.25 = 8. The element
  // with estimate and standard error both 0 prints as dashes, with nothing beneath it and no
  // division by zero.
  galvir::pmsletv(st, 2, {1.5, 0.0, 2.0}, {0.5, 0.0, 0.25}, "Conditional Covariance Matrix", {"       A", "       B"}, 1);
  const std::string r = report();
  // names after 8 + 3 blanks; values in 11-character slots; "- -" from the first decimal place
  EXPECT_NE(r.find("         Conditional Covariance Matrix\n \n\n                  A          B\n"
                   "       A      1.50\n             (0.50)\n              3.00\n \n"
                   "       B        - -      2.00\n                        (0.25)\n                         8.00\n"),
            std::string::npos)
      << r;
}

}  // namespace
