// The fixed-part GLS step of the general three-level model given the covariance matrices of the
// random coefficients, against generalized least squares with the full V (testdata/gls_fixed.R).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "linear/fixed.h"
#include "linear/igls.h"

namespace nivostat {
namespace {

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

// A state holding the records of a four-column data file "one key3 key2 y" or "one key2 x y"
// as the data step leaves them: records (one, x, y) or (one, y), unit counts, index lists.
struct Problem {
  State st;
  Estimation e;
  Problem(const std::string& file, bool threeLevel) {
    std::ifstream in(kData + file);
    std::vector<std::array<double, 4>> rows;
    for (std::array<double, 4> r; in >> r[0] >> r[1] >> r[2] >> r[3];) rows.push_back(r);
    const int r = threeLevel ? 2 : 3;
    auto& iws = st.iws;
    iws[25] = r;
    auto list = [&](int slot, int at, std::vector<int> cols) {
      iws[static_cast<size_t>(slot)] = at;
      for (size_t i = 0; i < cols.size(); ++i) iws[static_cast<size_t>(at) + i] = cols[i];
    };
    list(15, 100, threeLevel ? std::vector<int>{1} : std::vector<int>{1, 2});
    list(16, 110, {r});
    list(12, 120, {1});
    list(13, 130, threeLevel ? std::vector<int>{1} : std::vector<int>{1, 2});
    list(14, 140, {1});
    // runs of the keys: level 3 in column 2 (three levels) or one unit, level 2 in column 3 or 2
    std::vector<int> per3;
    st.nlev1.assign(1, 0);
    std::vector<int> units3;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      const bool new3 = i == 0 || (threeLevel && row[1] != rows[i - 1][1]);
      const int c2 = threeLevel ? 2 : 1;
      const bool new2 = new3 || row[static_cast<size_t>(c2)] != rows[i - 1][static_cast<size_t>(c2)];
      if (new3) per3.push_back(0), units3.push_back(0);
      if (new2) st.nlev1.push_back(0), ++units3.back();
      ++st.nlev1.back(), ++per3.back();
      st.dataset.push_back(1.0);
      if (!threeLevel) st.dataset.push_back(row[2]);
      st.dataset.push_back(row[3]);
    }
    st.n3 = static_cast<int>(per3.size());
    st.nlev2.assign(1, 0);
    for (int u : units3) st.nlev2.push_back(u);
    for (int n : per3) st.nlev2.push_back(n);
    e.p = threeLevel ? 1 : 2;
    e.q1 = 1, e.q2 = threeLevel ? 1 : 2, e.q3 = 1;
    e.t1 = 1, e.t2 = e.q2 * (e.q2 + 1) / 2, e.t3 = 1;
    for (int a = 1; a <= e.p; ++a) e.indfix.push_back(a);
    e.alphahat.assign(static_cast<size_t>(e.p), 0.0);
    e.fixnames.assign(static_cast<size_t>(e.p), "x       ");
    st.opti.ols = 0;
  }
};

TEST(FixedPart, GlsOfTheSleepstudyAndPastesModels) {
  {
    Problem pr("sleepstudy/sleep.dat", false);
    pr.e.phi1 = {654.94104};
    pr.e.phi2 = {565.51527, 11.05541, 32.68220};
    pr.e.phi3 = {1e-7};
    fixed(pr.st, pr.e, 1);
    EXPECT_NEAR(pr.e.alphahat[0], 251.40510485, 1e-6);
    EXPECT_NEAR(pr.e.alphahat[1], 10.46728596, 1e-6);
    EXPECT_NEAR(std::sqrt(pr.e.fixedCov[0]), 6.632276428, 1e-7);
    EXPECT_NEAR(std::sqrt(pr.e.fixedCov[2]), 1.502236837, 1e-7);
    EXPECT_NEAR(pr.e.logdetPhi2, std::log(565.51527 * 32.68220 - 11.05541 * 11.05541), 1e-12);
  }
  {
    Problem pr("pastes/pastes.dat", true);
    pr.e.phi1 = {0.67800};
    pr.e.phi2 = {8.43367};
    pr.e.phi3 = {1.19916};
    fixed(pr.st, pr.e, 2);
    EXPECT_NEAR(pr.e.alphahat[0], 60.05333333, 1e-6);
    EXPECT_NEAR(std::sqrt(pr.e.fixedCov[0]), 0.6421357593, 1e-7);
  }
}

TEST(FixedPart, OneRecordUnitIsXXOverV) {
  // one level-3 unit of one level-2 unit of one record: X'V^-1X = x x'/v with
  // v = s + z2' PHI2 z2 + z3' PHI3 z3
  State st;
  st.iws[25] = 3;
  st.iws[15] = 100, st.iws[100] = 1, st.iws[101] = 2;
  st.iws[16] = 110, st.iws[110] = 3;
  st.iws[12] = 120, st.iws[120] = 1;
  st.iws[13] = 130, st.iws[130] = 2;
  st.iws[14] = 140, st.iws[140] = 1;
  st.dataset = {1.0, 2.0, 5.0};
  st.n3 = 1;
  st.nlev1 = {0, 1};
  st.nlev2 = {0, 1, 1};
  Estimation e;
  e.p = 2, e.q1 = e.q2 = e.q3 = 1;
  e.phi1 = {0.5};
  const std::vector<double> phi2inv = {1.0 / 3}, phi3inv = {1.0 / 0.25};
  e.phi2 = {3.0};
  int j2 = 0;
  const Level3Unit unit = gatherUnit(st, 1, j2);
  EXPECT_EQ(j2, 1);
  std::vector<double> xvx, xvy;
  genfix3(st, e, unit, phi2inv, phi3inv, xvx, xvy);
  const double v = 0.5 + 2.0 * 3.0 * 2.0 + 0.25;
  const std::vector<double> want = {1 / v, 2 / v, 4 / v};
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(xvx[k], want[k], 1e-14);
  EXPECT_NEAR(xvy[0], 5 / v, 1e-14);
  EXPECT_NEAR(xvy[1], 10 / v, 1e-14);
}

}  // namespace
}  // namespace nivostat
