// UBN pieces of the ordinal factor analysis. Reference values: testdata/ordinal/ubn.R (R with
// polycor and mvtnorm) on bfi_n3.pat (psych::bfi N1-N3, 150 complete cases).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "factor/ordinal.h"
#include "factor/ubn.h"

namespace fs = std::filesystem;
using namespace galvir;

namespace {

OrdinalPatterns readPatterns() {
  OrdinalPatterns d;
  d.k = {6, 6, 6};
  std::ifstream in(fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "ordinal" / "bfi_n3.pat");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    int f, a, b, c;
    s >> f >> a >> b >> c;
    d.freq.push_back(f);
    for (int v : {a, b, c}) d.pat.push_back(static_cast<uint8_t>(v));
    d.n += f;
  }
  return d;
}

}  // namespace

TEST(Ubn, ThresholdsPolychoricCorrelationsAndMarginFit) {
  const OrdinalPatterns d = readPatterns();
  const std::vector<int> iptr = ipoint(d.k);
  const std::vector<int32_t> cnt = marginCounts(d, iptr);
  std::vector<double> obs(cnt.size());
  for (size_t c = 0; c < cnt.size(); ++c) obs[c] = std::max(cnt[c] / d.n, 1.0e-12);
  const std::vector<double> thr = ct(d.k, iptr, obs);
  const double thr1[5] = {-0.8416212336, -0.1340875640, 0.2706416398, 0.9410745304, 1.6133583947};
  for (int a = 0; a < 5; ++a) EXPECT_NEAR(thr[a], thr1[a], 1e-6);

  const double rRef[3] = {0.7603265490, 0.5984243726, 0.5780708169};
  std::vector<double> r;
  for (int i = 1, pair = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j, ++pair) {
      int ierr = -1;
      r.push_back(pocr(d.n, 6, 6, &cnt[iptr[i * (i + 1) / 2 + j]], &thr[5 * j], &thr[5 * i], ierr));
      EXPECT_EQ(ierr, 0);
      EXPECT_NEAR(r.back(), rRef[pair], 1e-3);
    }
  const UbnFit u = xfunct(d.k, iptr, obs, cc(d.k, iptr, obs), thr, r);
  EXPECT_NEAR(u.f, 0.28442451, 1e-5);
  EXPECT_NEAR(u.fm[0], 0.0, 1e-6);  // thresholds from the margins fit them exactly
}

TEST(Ubn, PolychoricEdgesPackingAndSearch) {
  // perfectly associated 2 x 2 table: the correlation runs to +1; reversed to -1
  const double t0 = 0.0;
  const int32_t diag[4] = {50, 0, 0, 50}, anti[4] = {0, 50, 50, 0};
  int ierr = 0;
  EXPECT_EQ(pocr(100, 2, 2, diag, &t0, &t0, ierr), 1.0);
  EXPECT_EQ(ierr, 102);
  EXPECT_EQ(pocr(100, 2, 2, anti, &t0, &t0, ierr), -1.0);
  EXPECT_EQ(ierr, 103);

  // log increments keep the thresholds ordered; the fixed loading (1,2) is left out
  const std::vector<int> k = {3, 2, 4};
  const std::vector<double> thr = {-0.5, 0.7, 0.1, -1.0, 0.0, 1.5};
  const std::vector<double> lam = {0.8, 0.0, 0.6, 0.3, 0.5, -0.2};
  const std::vector<double> x = btlatox(k, 2, thr, lam);
  ASSERT_EQ(x.size(), 6u + 5u);
  EXPECT_NEAR(x[1], std::log(1.2), 1e-15);
  std::vector<double> thr2, lam2;
  bxtotla(k, 2, x, thr2, lam2);
  for (size_t i = 0; i < thr.size(); ++i) EXPECT_NEAR(thr2[i], thr[i], 1e-14);
  EXPECT_EQ(lam2, lam);
  const std::vector<double> r = lator(3, 2, lam);
  EXPECT_NEAR(r[0], 0.48, 1e-15);
  EXPECT_NEAR(r[2], 0.30 - 0.06, 1e-15);

  // pattern search on a convex quadratic ends within the tolerance of the minimum
  std::vector<double> p = {0.0, 0.0};
  int evals = 0;
  const double f = bhoje(p, {0.5, 0.5}, 1e-4, [&](const std::vector<double>& v) {
    ++evals;
    return (v[0] - 1.3) * (v[0] - 1.3) + 2 * (v[1] + 0.7) * (v[1] + 0.7) + 0.5 * v[0] * v[1];
  });
  // closed form: [2 0.5; 0.5 4] x = [2.6; -2.8]
  const double det = 8.0 - 0.25;
  EXPECT_NEAR(p[0], (2.6 * 4 - 0.5 * -2.8) / det, 1e-3);
  EXPECT_NEAR(p[1], (2.0 * -2.8 - 0.5 * 2.6) / det, 1e-3);
  EXPECT_GT(evals, 10);
  EXPECT_LT(f, 0.0);
}
