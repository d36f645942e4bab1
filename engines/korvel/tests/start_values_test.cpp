// Initial estimates and the preparation of the iteration: the single-equation estimator
// against hand-computed two-stage least squares and IV solutions, the split of an equation,
// the scale rules, reference variables, equality groups, descriptor offsets and default
// start values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimation/admissibility.h"
#include "estimation/iv_tsls.h"
#include "input/patterns.h"
#include "state.h"

namespace korvel {
namespace {

// A work array with the parameter positions at ISOL = 1 and the pattern at ILO = 101, the
// parameter vector at X = 181.
struct Mini {
  State st;
  explicit Mini(int positions) {
    st.work.allocate(400);
    st.work.zero(1, 400);
    st.dim.slot(slot::ISOL) = 1;
    st.dim.slot(slot::ILO) = 101;
    st.dim.slot(slot::X) = 181;
    st.dim.slot(slot::NG) = 1;
    st.dim.slot(slot::NPAR) = positions;
    st.dim.slot(slot::NPRG) = positions;
  }
  Params par() { return Params(st.work, st.dim); }
  // pattern numbers and values of positions 1..n
  void set(const std::vector<int>& pat, const std::vector<double>& val) {
    Params p = par();
    int noi = 0;
    for (size_t k = 0; k < pat.size(); ++k) {
      p.setPat(static_cast<int64_t>(k) + 1, pat[k]);
      p.val(static_cast<int64_t>(k) + 1) = val[k];
      noi = std::max(noi, pat[k]);
    }
    st.dim.slot(slot::NOI) = noi;
  }
};

GroupMatrix full(int64_t first, int rows, int cols) {
  GroupMatrix g;
  g.first = first;
  g.rows = rows;
  g.colsWord = cols;
  g.cols = cols;
  return g;
}

GroupMatrix symmetric(int64_t first, int rows) {
  GroupMatrix g = full(first, rows, 0);
  g.cols = rows;
  g.symmetric = true;
  return g;
}

// Moments of y (1), x (2), w (3), z1 (4), z2 (5).
PackedMatrix moments() {
  PackedMatrix s(5);
  for (int i = 1; i <= 5; ++i) s.at(i, i) = 1.0;
  s.at(4, 4) = 2.0;
  s.at(5, 4) = 0.5;
  s.at(2, 4) = 0.8;
  s.at(2, 5) = 0.6;
  s.at(1, 4) = 1.0;
  s.at(1, 5) = 0.3;
  s.at(3, 4) = 0.2;
  s.at(3, 5) = -0.1;
  return s;
}

TEST(Elrins, TwoStageLeastSquaresAndInstrumentalVariables) {
  // y = b x (+ 1 w) with instruments z1, z2:
  // TSLS b = (Sxz Szz^-1 Szx)^-1 Sxz Szz^-1 r, IV b = (Sxz Szx)^-1 Sxz r, r = Szy - Szw c
  struct Case {
    const char* what;
    bool iv, known;
    double want;
    bool standardized = false;
  } cases[] = {
      {"TSLS", false, false, 0.74 / 0.88},
      {"IV", true, false, 0.98},
      // r = (1 - 0.2, 0.3 + 0.1): TSLS A r = (0.5 * 0.8 + 0.8 * 0.4) / 1.75
      {"TSLS with a known term", false, true, (0.5 * 0.8 + 0.8 * 0.4) / 0.88},
      {"IV with a known term", true, true, 0.8 * 0.8 + 0.6 * 0.4},
      // each instrument divided by its variance (2 and 1): (Sxz Dz^-2 Szx)^-1 Sxz Dz^-2 r
      {"IV standardized", true, false, (0.8 * 1.0 / 2 + 0.6 * 0.3) / (0.64 / 2 + 0.36), true},
  };
  const PackedMatrix s = moments();
  const std::vector<int> z = {1, 4, 5};  // y among the candidates is left out
  for (const auto& c : cases) {
    Equation eq;
    eq.unknownVar = {2};
    eq.unknownPos = {7};
    if (c.known) {
      eq.knownVar = {3};
      eq.knownCoef = {1.0};
    }
    std::vector<double> b;
    ASSERT_EQ(elrins(eq, 1, z, s, c.iv, c.standardized, b), 0) << c.what;
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(b[0], c.want, 1e-14) << c.what;
  }
}

// x in other units (times 0.01, times 100): the same equation with b divided by the factor;
// an instrument in other units (z1 times 0.001, times 1000): TSLS and the standardized IV
// estimates as they are; the singularity tests do not depend on the units
TEST(Elrins, EstimatesFollowTheUnitsOfX) {
  const double standardizedIv = (0.8 * 1.0 / 2 + 0.6 * 0.3) / (0.64 / 2 + 0.36);
  struct Case {
    int variable;  // 2: x, 4: the instrument z1
    double factor;
    bool iv, standardized;
    double want;
  } cases[] = {
      {2, 0.01, false, false, 0.74 / 0.88 / 0.01}, {2, 100.0, false, false, 0.74 / 0.88 / 100.0},
      {2, 0.01, true, false, 0.98 / 0.01},         {2, 100.0, true, false, 0.98 / 100.0},
      {4, 0.001, false, true, 0.74 / 0.88},        {4, 1000.0, false, true, 0.74 / 0.88},
      {4, 0.001, true, true, standardizedIv},      {4, 1000.0, true, true, standardizedIv},
  };
  for (const Case& c : cases) {
    PackedMatrix s = moments();
    for (int k = 1; k <= 5; ++k) s.at(c.variable, k) *= c.factor;
    s.at(c.variable, c.variable) *= c.factor;
    Equation eq;
    eq.unknownVar = {2};
    eq.unknownPos = {7};
    std::vector<double> b;
    ASSERT_EQ(elrins(eq, 1, std::vector<int>{4, 5}, s, c.iv, c.standardized, b), 0) << c.variable << " " << c.factor;
    EXPECT_NEAR(b[0], c.want, 1e-12 * std::fabs(c.want)) << c.variable << " " << c.factor << " " << c.iv;
  }
}

// y on two regressors that are their own instruments: correlated 0.995 (R-squared 0.990 of one
// on the other) the least-squares solution (closed form); correlated 1 (a linear dependence)
// not solvable.
TEST(Elrins, NearCollinearRegressorsAreSolved) {
  for (const double r : {0.995, 1.0}) {
    PackedMatrix s(3);
    s.at(1, 1) = 1.0;
    s.at(2, 2) = 4.0;   // x1 with standard deviation 2
    s.at(3, 3) = 0.01;  // x2 with standard deviation 0.1
    s.at(3, 2) = r * 2.0 * 0.1;
    s.at(2, 1) = 0.5 * 2.0;
    s.at(3, 1) = 0.4 * 0.1;
    Equation eq;
    eq.unknownVar = {2, 3};
    eq.unknownPos = {7, 8};
    std::vector<double> b;
    for (const bool iv : {false, true}) {
      const int rc = elrins(eq, 1, std::vector<int>{2, 3}, s, iv, true, b);
      if (r == 1.0) {
        EXPECT_EQ(rc, 1) << iv;
        continue;
      }
      ASSERT_EQ(rc, 0) << iv;
      // standardized: beta = R^-1 r_xy with R = [1 r; r 1], r_xy = (0.5, 0.4); b = beta sd_y / sd_x
      const double b1 = (0.5 - r * 0.4) / (1 - r * r), b2 = (0.4 - r * 0.5) / (1 - r * r);
      EXPECT_NEAR(b[0], b1 / 2.0, 1e-9) << iv;
      EXPECT_NEAR(b[1], b2 / 0.1, 1e-9) << iv;
    }
  }
}

TEST(Elrins, Failures) {
  const PackedMatrix s = moments();
  Equation eq;
  eq.unknownVar = {2};
  eq.unknownPos = {7};
  std::vector<double> b;
  // only the dependent variable as instrument
  EXPECT_EQ(elrins(eq, 1, std::vector<int>{1}, s, false, false, b), 1);
  EXPECT_EQ(elrins(eq, 1, std::vector<int>{}, s, true, false, b), 1);
  // an instrument without moments: S_zz singular under TSLS
  PackedMatrix z(6);
  z.a = std::vector<double>(21, 0.0);
  z.at(2, 2) = 1.0;
  EXPECT_EQ(elrins(eq, 1, std::vector<int>{6}, z, false, false, b), 1);
  // with IV, Q = Sxz Szx = 0 is singular as well
  EXPECT_EQ(elrins(eq, 1, std::vector<int>{6}, z, true, false, b), 1);
  EXPECT_EQ(elrins(eq, 1, std::vector<int>{6}, z, true, true, b), 1);
}

TEST(Stasub, KnownAndUnknownTerms) {
  Mini m(6);
  // a 2 x 3 matrix: row 1 = (free 0, fixed 0.7, free 0.4), row 2 = (fixed 0, free 0, fixed 1)
  m.set({1, 0, 2, 0, 3, 0}, {0.0, 0.7, 0.4, 0.0, 0.0, 1.0});
  const GroupMatrix a = full(1, 2, 3);
  const std::vector<int> refs = {11, 12, 13};
  Equation eq;
  stasub(m.par(), a, 1, 3, refs, false, eq);
  EXPECT_EQ(eq.unknownVar, (std::vector<int>{11}));
  EXPECT_EQ(eq.unknownPos, (std::vector<int64_t>{1}));
  EXPECT_EQ(eq.knownVar, (std::vector<int>{12, 13}));
  EXPECT_EQ(eq.knownCoef, (std::vector<double>{0.7, 0.4}));
  Equation skip;
  stasub(m.par(), a, 2, 3, refs, true, skip);  // column 2 left out
  EXPECT_TRUE(skip.unknownVar.empty());
  EXPECT_EQ(skip.knownVar, (std::vector<int>{13}));
  // a matrix without rows acts as the identity
  Equation ident;
  stasub(m.par(), GroupMatrix{}, 2, 3, refs, false, ident);
  EXPECT_EQ(ident.knownVar, (std::vector<int>{12}));
  EXPECT_EQ(ident.knownCoef, (std::vector<double>{1.0}));
}

// One factor, four free loadings, free variance: the first loading alone in its row is
// fixed at 1 and recorded; the numbers above it move down.
TEST(Sochk, FixesTheFirstLoneLoading) {
  Mini m(5);
  m.set({1, 2, 3, 4, 5}, {0.0, 0.0, 0.0, 0.0, 0.0});
  GroupModel g;
  g.ip = 4;
  g.m = 1;
  g.ly = full(1, 4, 1);
  g.ps = symmetric(5, 1);
  std::vector<double> record(1, 0.0);
  Params par = m.par();
  sochk(m.st, par, g, 5, record);
  EXPECT_EQ(record[0], 1.0);
  EXPECT_EQ(par.val(1), 1.0);
  EXPECT_EQ(par.pat(1), 0);
  EXPECT_EQ(par.pat(2), 1);
  EXPECT_EQ(par.pat(5), 4);
  EXPECT_EQ(m.st.dim.slot(slot::NOI), 4);
}

// Loadings that all share one number: the variance is fixed instead.
TEST(Sochk, SharedLoadingsFixTheVariance) {
  Mini m(4);
  m.set({1, 1, 1, 2}, {0.0, 0.0, 0.0, 0.0});
  GroupModel g;
  g.ip = 3;
  g.m = 1;
  g.ly = full(1, 3, 1);
  g.ps = symmetric(4, 1);
  std::vector<double> record(1, 0.0);
  Params par = m.par();
  sochk(m.st, par, g, 2, record);
  EXPECT_EQ(record[0], -1.0);
  EXPECT_EQ(par.val(4), 1.0);
  EXPECT_EQ(par.pat(4), 0);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(par.pat(k), 1) << k;  // still free, started at 1
    EXPECT_EQ(par.val(k), 1.0) << k;
  }
  EXPECT_EQ(m.st.dim.slot(slot::NOI), 1);
}

// A ksi whose loadings are all fixed at 0 gets its variance fixed at 1.
TEST(Phist, FactorWithoutLoadingsGetsUnitVariance) {
  Mini m(7);
  // LX 2 x 2 = (fixed 1, fixed 0; free, fixed 0); PH packed (1,1) (2,1) (2,2) free
  m.set({0, 0, 1, 0, 2, 3, 4}, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  m.st.dim.mpat(mat::PH) = 1;
  GroupModel g;
  g.iq = 2;
  g.n = 2;
  g.lx = full(1, 2, 2);
  g.ph = symmetric(5, 2);
  m.st.group.w(1) = 1;
  Params par = m.par();
  EXPECT_EQ(phist(m.st, par, g, g.lx, 1), 0);
  EXPECT_EQ(par.val(7), 1.0);
  EXPECT_EQ(par.pat(7), 0);
  EXPECT_EQ(par.pat(5), 2);  // PH(1,1) stays free: its ksi has a loading fixed at 1
  EXPECT_EQ(m.st.dim.slot(slot::NOI), 3);
  EXPECT_EQ(m.st.outp.w(13), 0);  // PH is no correlation matrix
}

TEST(Inssel, LoneFreeLoadingStartsFromTheVarianceRatio) {
  Mini m(2);
  m.set({0, 1}, {1.0, 0.0});
  const std::vector<double> s = {4.0, 1.0, 9.0};
  PackedMatrix t(3);
  t.at(1, 1) = 4.0;
  t.at(2, 1) = 1.0;
  t.at(2, 2) = 9.0;
  std::vector<int> refs;
  int composites = 0;
  Params par = m.par();
  inssel(par, full(1, 2, 1), 2, 1, 0, s, 2, t, refs, composites);
  EXPECT_DOUBLE_EQ(par.val(2), 1.5);  // sqrt(9 / 4) * 1
  EXPECT_EQ(refs, (std::vector<int>{1}));
  EXPECT_EQ(composites, 0);
  EXPECT_DOUBLE_EQ(t.at(1, 1), 4.0);
}

TEST(Inssel, FactorWithoutIndicatorsBecomesAComposite) {
  Mini m(2);
  m.set({0, 0}, {0.0, 0.0});
  const std::vector<double> s = {4.0, 1.0, 9.0};
  PackedMatrix t(3);
  std::vector<int> refs;
  int composites = 0;
  Params par = m.par();
  inssel(par, full(1, 2, 1), 2, 1, 0, s, 2, t, refs, composites);
  EXPECT_EQ(refs, (std::vector<int>{3}));
  EXPECT_EQ(composites, 1);
}

TEST(Patset, EqualityGroupsShareTheirMean) {
  Mini m(4);
  m.set({3, 1, 3, 2}, {0.4, 2.0, 0.6, 5.0});
  patset(m.st);
  Params par = m.par();
  EXPECT_DOUBLE_EQ(par.val(1), 0.5);
  EXPECT_DOUBLE_EQ(par.val(3), 0.5);
  EXPECT_DOUBLE_EQ(m.st.work[181 + 2], 0.5);  // X(3)
  EXPECT_DOUBLE_EQ(m.st.work[181], 2.0);
  EXPECT_EQ(m.st.neq.w(1), 1);
  EXPECT_EQ(par.pat(4 + 1), 1);   // first position of the group
  EXPECT_EQ(par.pat(4 + 3), -1);  // its later position
  EXPECT_EQ(par.pat(4 + 2), 0);
}

TEST(Matset, OffsetsAndAbsentMatrices) {
  State st;
  for (int k = 1; k <= 8; ++k)
    for (int w = 4; w <= 9; ++w) st.dim.desc(k, w) = 14;  // slot I1
  st.dim.slot(slot::I1) = 777;
  st.dim.desc(mat::LY, 3) = 6;
  st.dim.desc(mat::LY, 5) = 0;
  st.dim.desc(mat::LY, 6) = -1;
  st.dim.desc(mat::BE, 3) = 0;  // nothing stored
  matset(st);
  EXPECT_EQ(st.dim.desc(mat::LY, 4), 777);
  EXPECT_EQ(st.dim.desc(mat::LY, 5), 0);
  EXPECT_EQ(st.dim.desc(mat::LY, 6), -1);
  for (int w = 4; w <= 9; ++w) EXPECT_EQ(st.dim.desc(mat::BE, w), -1) << w;
}

TEST(Chkstart, DefaultsByMatrix) {
  Mini m(5);
  // GA(1,1) free 0, PH(2,1) free 0, PH(1,1) free 0, TE(2,2) free 0, LY fixed 0
  m.set({1, 2, 3, 4, 0}, {0.0, 0.0, 0.0, 0.0, 0.0});
  m.st.dim.slot(slot::S) = 301;
  m.st.dim.slot(slot::SIG) = 311;
  m.st.work[301 + 2] = 2.5;  // S(2,2)
  m.st.work[311 + 2] = 1.0;  // SIG(2,2)
  const std::vector<int32_t> table = {1, 0, mat::GA, 1, 1, 2, 0, mat::PH, 2, 1,
                                      3, 0, mat::PH, 1, 1, 4, 0, mat::TE, 2, 2,
                                      0, 0, mat::LY, 1, 1};
  chkstart(m.st, table);
  Params par = m.par();
  EXPECT_EQ(par.val(1), 0.5);
  EXPECT_EQ(par.val(2), 0.0);
  EXPECT_EQ(par.val(3), 1.0);
  EXPECT_EQ(par.val(4), 1.5);
  EXPECT_EQ(par.val(5), 0.0);
  EXPECT_EQ(m.st.work[181], 0.5);  // X follows
  EXPECT_EQ(m.st.work[181 + 3], 1.5);
}

}  // namespace
}  // namespace korvel
