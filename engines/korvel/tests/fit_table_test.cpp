// The fit table and the independence-model chi-squares behind it.
// Expected numbers: closed forms, or tests/testdata/r2_independence (make_expected.py, mpmath).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "output/chi_square.h"
#include "output/fit_table.h"
#include "r2_fixture.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {
namespace {

using r2test::caseS;
using r2test::expectRel;

TEST(FitTableKernels, KroneckRedwQform) {
  // a = [[2,1],[1,3]]: moments (1,1), (2,1), (2,2)
  const std::vector<double> a{2.0, 1.0, 3.0};
  const auto k = kroneck(2, a);
  ASSERT_EQ(k.size(), 6u);
  EXPECT_DOUBLE_EQ(k[0], 0.25 * (4 + 4));        // (11,11)
  EXPECT_DOUBLE_EQ(k[1], 0.5 * (2 * 1 + 2 * 1)); // (21,11)
  EXPECT_DOUBLE_EQ(k[2], 2 * 3 + 1 * 1);          // (21,21)
  EXPECT_DOUBLE_EQ(k[3], 0.25 * (1 + 1));        // (22,11)
  EXPECT_DOUBLE_EQ(k[4], 0.5 * (1 * 3 + 3 * 1)); // (22,21)
  EXPECT_DOUBLE_EQ(k[5], 0.25 * (9 + 9));        // (22,22)
  int ier = -1;
  const auto g = redw(2, k, ier);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(ier, 0);
  EXPECT_DOUBLE_EQ(g[0], 1.0 / 7.0);
  EXPECT_DOUBLE_EQ(redw(2, k, ier, false)[0], 7.0);
  // x'Ax with A = [[2,1],[1,3]], x = (1, 2): 2 + 4 + 12
  EXPECT_DOUBLE_EQ(qform(2, std::vector<double>{1.0, 2.0}, a), 18.0);
}

TEST(IndependenceChiSquares, MatchTheClosedForms) {
  const auto e = r2test::expected("r2_independence");
  const auto s = caseS();
  std::vector<double> sigma0;
  int ier = 0;
  expectRel(indest(100.0, 3, method::ML, s, {}, sigma0, ier), e.at("C1"), 1e-12, "ML");
  std::array<double, 3> chi{};
  c2indmod(100.0, 3, s, sigma0, {}, 3, chi, ier);
  expectRel(chi[0], e.at("C2"), 1e-12, "C2");
  EXPECT_EQ(chi[1], 0.0);
  EXPECT_EQ(chi[2], 0.0);
  // gamma = the normal-theory covariance at the independence matrix: C3 = C4 = C2
  std::vector<double> gamma;
  setww(3, false, sigma0, gamma, {}, method::ML, 2, 0);
  c2indmod(100.0, 3, s, sigma0, gamma, 3, chi, ier);
  expectRel(chi[1], e.at("C2"), 1e-12, "C3");
  expectRel(chi[2], e.at("C2"), 1e-12, "C4");
  // GLS re-estimates the diagonal
  expectRel(indest(100.0, 3, method::GLS, s, {}, sigma0, ier), e.at("GLS_IND"), 1e-10, "GLS");
  EXPECT_EQ(indest(100.0, 3, method::ULS, s, {}, sigma0, ier), 0.0);
  // WLS with the normal-theory covariance as its weight source equals the GLS-type value at
  // diag(S) minimised: xsol's diagonal is the one that minimises the quadratic
  std::vector<double> w;
  setww(3, false, s, w, {}, method::ML, 2, 0);
  const double wls = indest(100.0, 3, method::WLS, s, w, sigma0, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_GT(wls, 0.0);
  for (int i = 1; i <= 3; ++i) {
    // perturbing the fitted diagonal raises the weighted sum
    std::vector<double> worse = sigma0;
    worse[static_cast<size_t>(engines::idx(i, i) - 1)] += 1e-3;
    std::vector<double> wi = w;
    double logdet = 0.0;
    int ier2 = 0;
    engines::ismsl(6, wi, wi, logdet, 1e-12, ier2);
    std::vector<double> d0(6), d1(6);
    for (int k = 0; k < 6; ++k) {
      d0[static_cast<size_t>(k)] = s[static_cast<size_t>(k)] - sigma0[static_cast<size_t>(k)];
      d1[static_cast<size_t>(k)] = s[static_cast<size_t>(k)] - worse[static_cast<size_t>(k)];
    }
    EXPECT_NEAR(100.0 * qform(6, d0, wi), wls, 1e-9);
    EXPECT_GT(qform(6, d1, wi), qform(6, d0, wi));
  }
}

std::vector<std::string> table(const std::vector<double>& c, int nd = 3) {
  const auto e = r2test::expected("r2_independence");
  const std::vector<double> ind{e.at("C1"), e.at("C2"), 0.0, 0.0};
  return fittable(100.0, 3, 3, 3, c, ind, e.at("GFI"), nd);
}

TEST(Fittable, RowsOfTheIndependenceModel) {
  const auto e = r2test::expected("r2_independence");
  const auto t = table({e.at("C1"), e.at("C2"), 0.0, 0.0});
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(t[0], std::string(54, ' ') + "    C1          C2      ");
  // label of 50 characters, then one F12.3 cell per column
  const auto cell = [&](int row, int col) {
    return std::stod(t[static_cast<size_t>(row)].substr(50 + 12 * static_cast<size_t>(col), 12));
  };
  EXPECT_EQ(t[1].substr(0, 50), std::string(" Chi-Square for Model (CM)") + std::string(24, ' '));
  EXPECT_EQ(t[2], std::string(" Degrees of Freedom for Model (DFM)") + std::string(15, ' ') +
                      "       3           3    ");
  const std::vector<std::pair<int, std::string>> rows = {
      {1, "C"}, {5, "CMDFM"}, {6, "CIDFI"}, {7, "NCP"}, {8, "F0"}, {9, "RMSEA"}, {10, "ECVI"},
      {11, "AIC"}, {12, "CAIC"}, {13, "NFI"}, {16, "CFI"}};
  for (int col = 0; col < 2; ++col)
    for (const auto& [row, name] : rows) {
      const double want = name == "C" ? e.at(col == 0 ? "C1" : "C2")
                                      : e.at("FT" + std::to_string(col + 1) + "_" + name);
      EXPECT_NEAR(cell(row, col), want, 0.0005 + 1e-12) << name << " column " << col + 1;
    }
  EXPECT_NEAR(cell(19, 0), e.at("GFI"), 0.0005);
  EXPECT_NEAR(cell(20, 1), e.at("AGFI"), 0.0005);
  EXPECT_NEAR(cell(21, 0), e.at("PGFI"), 0.0005);
  // NNFI and RFI divide by CI/DFI - 1 and CI/DFI: finite here; IFI, CFI as computed
  EXPECT_FALSE(r2test::hasNonFinite(t[14] + t[17]));
}

TEST(Fittable, ColumnChoiceAndDecimals) {
  // C1 not computed: the table starts at C2
  auto t = table({0.0, 50.0, 40.0, 0.0});
  EXPECT_EQ(t[0], std::string(54, ' ') + "    C2          C3      ");
  // a zero chi-square between positive ones ends the table early
  t = table({46.0, 0.0, 40.0, 0.0});
  EXPECT_EQ(t[0], std::string(54, ' ') + "    C1          C2      ");
  // no positive chi-square: header and labels only
  t = table({0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(t[0], std::string(54, ' '));
  EXPECT_EQ(t[1], std::string(" Chi-Square for Model (CM)") + std::string(24, ' '));
  // ND = 2: F12.2 cells
  t = table({46.0273, 0.0, 0.0, 0.0}, 2);
  EXPECT_EQ(t[1].substr(50), "       46.03");
}

TEST(Fittable, ModelBelowItsDegreesOfFreedomAndVanishingDenominators) {
  // chi-square below dfm: NCP = F0 = RMSEA = 0, CFI = 1 when CI exceeds DFI
  const std::vector<double> c{2.0, 0.0, 0.0, 0.0}, ind{50.0, 0.0, 0.0, 0.0};
  auto t = fittable(100.0, 3, 3, 3, c, ind, 0.9, 3);
  for (int row : {7, 8, 9}) EXPECT_EQ(t[static_cast<size_t>(row)].substr(50), "       0.000");
  EXPECT_EQ(t[16].substr(50), "       1.000");
  // CI = 0 and one variable (DFI = 0): the cells that divide by them stay blank
  const std::vector<double> none{0.0, 0.0, 0.0, 0.0};
  t = fittable(100.0, 1, 1, 0, std::vector<double>{5.0, 0.0, 0.0, 0.0}, none, 0.9, 3);
  for (const auto& rec : t) EXPECT_FALSE(r2test::hasNonFinite(rec)) << rec;
  EXPECT_EQ(t[6].substr(50), std::string(12, ' '));  // CI/DFI
}

TEST(Ftb, WritesTheMethodAndTheTable) {
  const auto e = r2test::expected("r2_independence");
  r2test::ReportState rs;
  rs.st.units.open(30, rs.dir.file("model.FTB"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  FitTableInput in;
  in.n = 100.0;
  in.p = 3;
  in.method = method::ML;
  in.dfm = 3;
  const auto s = caseS();
  in.s = s;
  in.chisq = {e.at("C1"), e.at("C2"), 0.0, 0.0, 0.0};
  in.gfi = e.at("GFI");
  std::array<double, 5> ind{0.0, 0.0, 77.0, 0.0, 0.0};
  int ier = -1;
  ftb(rs.st, 30, in, ind, ier);
  EXPECT_EQ(ier, 0);
  expectRel(ind[0], e.at("C1"), 1e-12, "CI(1)");
  expectRel(ind[1], e.at("C2"), 1e-12, "CI(2)");
  EXPECT_EQ(ind[2], 77.0);  // without gamma the caller's value stays
  rs.st.units.flush(30);
  const auto lines = drivertest::lines(drivertest::readFile(rs.dir.file("model.FTB")));
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], " Method of Estimation:  Maximum Likelihood (ML)" + std::string(19, ' '));
  EXPECT_EQ(lines[1], "");

  // no table for instrumental variables
  r2test::ReportState none;
  none.st.units.open(30, none.dir.file("iv.FTB"), engines::UnitTable::Form::Text,
                     engines::UnitTable::Status::Replace);
  in.method = method::IV;
  ftb(none.st, 30, in, ind, ier);
  none.st.units.flush(30);
  EXPECT_EQ(drivertest::readFile(none.dir.file("iv.FTB")), "");
  EXPECT_EQ(fitTableMethod(method::DWLS), "Diagonally Weighted Least Squares (DWLS)  ");
}

}  // namespace
}  // namespace korvel
