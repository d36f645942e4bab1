// Ordinal factor analysis: marginal tables, fit statistics, the POM/NOR pattern likelihood and
// the UBN pieces. Reference values on bfi_n3.pat (make_patterns.R: psych::bfi N1-N3, 150
// complete cases): testdata/ordinal/likelihood.R (R, Gauss-Hermite rules by Golub-Welsch and
// central differences) and ubn.R (R with polycor and mvtnorm).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "factor/ordinal.h"
#include "factor/ubn.h"
#include "shared/distributions.h"

namespace fs = std::filesystem;
using namespace galvir;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "ordinal";

// Each line holds a frequency and three categories counted from 1. They are read as int because
// extraction into uint8_t would take single characters. Pattern p's category of variable v lands
// in pat[3 * p + v], and n becomes the sum of the frequencies.
OrdinalPatterns readPatterns() {
  OrdinalPatterns d;
  d.k = {6, 6, 6};
  std::ifstream in(kData / "bfi_n3.pat");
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

// Sum of p ln p over the observed patterns. It depends on the data alone, so xfctgr receives it as
// a constant. A pattern of frequency 0 would give 0 * ln 0, which is NaN, so each listed pattern
// must occur.
double splnp(const OrdinalPatterns& d) {
  double s = 0.0;
  for (int32_t f : d.freq) s += f / d.n * std::log(f / d.n);
  return s;
}

// Five ascending thresholds for each of the three six-category variables. They lead the parameter
// vector, and the free loadings follow.
const std::vector<double> kThr = {-1.0, -0.2, 0.4, 1.1, 1.8, -0.8, 0.0, 0.6, 1.2, 2.0, -0.5, 0.3, 0.9, 1.5, 2.2};

}  // namespace

TEST(OrdinalMargins, LayoutCountsAndFit) {
  // Unequal category counts make a swapped row and column index show up as a wrong offset.
  const std::vector<int> k = {3, 2, 4};
  EXPECT_EQ(ncell(k), 3 + 2 + 4 + 6 + 12 + 8);
  const std::vector<int> iptr = ipoint(k);
  // Table (i,j) sits at lower-triangle position i(i+1)/2 + j, counting from 0. The one-way tables
  // start at 0, 3 and 5; the pair tables follow their 9 cells at 9, 15 and 27.
  EXPECT_EQ(iptr, (std::vector<int>{0, 9, 3, 15, 27, 5}));  // (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
  // Variables 1 and 2 own 2 + 1 thresholds, so the second threshold of variable 3 is the fifth,
  // counting from 1.
  EXPECT_EQ(itau(k, 3, 2), 2 + 1 + 2);

  OrdinalPatterns d;
  d.k = k;
  // Three patterns stored row after row: (1,2,4) five times, (3,1,1) twice, (3,2,4) three times.
  d.pat = {1, 2, 4, 3, 1, 1, 3, 2, 4};
  d.freq = {5, 2, 3};
  d.n = 10;
  const std::vector<int32_t> cnt = marginCounts(d, iptr);
  EXPECT_EQ(cnt[0], 5);
  EXPECT_EQ(cnt[2], 5);
  EXPECT_EQ(cnt[9 + (1 - 1) * 2 + (2 - 1)], 5);  // pair (2,1): var 1 = 1 outer, var 2 = 2 inner
  EXPECT_EQ(cnt[15 + (3 - 1) * 4 + 3], 3);  // pair (3,1): var 1 = 3, var 3 = 4
  int total = 0;
  // Cells 27 to 34 are the 2 x 4 table of pair (3,2). Each case falls in one cell of it, so the
  // counts add up to n.
  for (int c = 27; c < 35; ++c) total += cnt[c];
  EXPECT_EQ(total, 10);

  // one observed cell against its expectation: LR = 2No ln(o/e), GF = (No - Ne)^2 / Ne
  std::vector<double> obs(cnt.size()), exp(cnt.size(), 0.25);
  // The floor keeps the logarithm finite for empty cells.
  for (size_t c = 0; c < cnt.size(); ++c) obs[c] = std::max(cnt[c] / 10.0, 1.0e-12);
  std::vector<std::string> out;
  const FitTotals t = fit(10.0, k, obs, exp, &out);
  // Variable 1 has proportions 0.5, 0 and 0.5 against 0.25 each, giving the ratios 2, 4e-12 (from
  // the floor) and 2.
  const double lr11 = 2 * 10 * (0.5 * std::log(2.0) + 0.5 * std::log(2.0) + 1e-12 * std::log(4e-12));
  EXPECT_NEAR(t.lr[0], lr11, 1e-9);
  // Both filled cells give 2.5² / 2.5 = 2.5 and the empty one gives the same, 7.5 in all.
  EXPECT_NEAR(t.gf[0], (5 - 2.5) * (5 - 2.5) / 2.5 * 2 + 2.5, 1e-9);
  double sum = 0.0;
  for (double v : t.lr) sum += v;
  EXPECT_DOUBLE_EQ(t.lrTotal, sum);
  EXPECT_EQ(out[1], "    I    J    A    B       Obs       Exp          LR          GF");
  EXPECT_EQ(out[2], "    1    1    1    1         5        2.50        6.93        2.50");
  EXPECT_EQ(out[5].substr(0, 6), " TOTAL");
  // Two heading lines, 35 cells and one TOTAL line for each of the six tables.
  EXPECT_EQ(out.size(), 2 + 35 + 6u);

  const std::vector<double> c = cc(k, iptr, obs);
  EXPECT_NEAR(c[0], std::log(0.5), 1e-6);

  out.clear();
  const FitTotals pt = chi2cb(d, {0.5, 0.2, 0.3}, {0.4, 0.4, 0.2}, &out);
  EXPECT_NEAR(pt.lrTotal, 20 * (0.5 * std::log(1.25) + 0.2 * std::log(0.5) + 0.3 * std::log(1.5)), 1e-12);
  // Pattern 1 has 5 cases against 10 * 0.4 = 4 expected: LR = 2 * 5 * ln 1.25 = 2.23, GF = 1 / 4 =
  // 0.25.
  EXPECT_EQ(out[3], "       1        5.      4.00        2.23        0.25     1 2 4");
  EXPECT_EQ(out.back().substr(0, 6), " TOTAL");
  EXPECT_DOUBLE_EQ(chi2cb(d, {0.5, 0.2, 0.3}, {0.4, 0.4, 0.2}, nullptr).gfTotal, pt.gfTotal);
}

TEST(OrdinalLikelihood, MatchesTheIndependentQuadrature) {
  struct Case {
    Link link;
    int nfac;
    std::vector<double> lam;  // free loadings
    double f;
    std::vector<double> g;
    double margin1[6];
    double cell11;
  };
  // With the second loading of variable 1 fixed at 0, exact integration would give the same
  // margin1 for one and two factors. The listed values differ by up to about 2e-4, so they belong
  // to the quadrature rule of each factor count and exact integrals can't replace them.
  const std::vector<Case> cases = {
      {Link::Logistic, 1, {1.2, 1.0, 0.8}, 1.537436326845,
       {0.172326449, -0.077097568, 0.044588434, -0.121076957, -0.127096979, 0.197300538, 0.111598927,
        0.046120556, -0.000294531, -0.185558198, 0.265906686, -0.104477508, 0.199293099, -0.097817333,
        -0.115491689, 0.082324817, 0.033400313, -0.018900878},
       {0.313829779111, 0.147384946222, 0.115953862222, 0.125843602640, 0.103573548327, 0.193414261478},
       0.147056756145},
      {Link::Logistic, 2, {1.2, 0.9, 0.4, 0.7, 0.5}, 1.555656447803,
       {0.174630494, -0.073356256, 0.048034466, -0.117929546, -0.125647819, 0.195812677, 0.109938896,
        0.045088842, -0.000917508, -0.185473884, 0.265880710, -0.106836682, 0.195445928, -0.102557429,
        -0.118243320, 0.089526183, 0.023477669, 0.034142740, -0.026300990, 0.047272129},
       {0.313829890782, 0.147395422793, 0.115926573181, 0.125864526736, 0.103575309563, 0.193408276945},
       0.142699856665},
      {Link::Normal, 1, {1.2, 1.0, 0.8}, 1.027582689085,
       {0.072339118, -0.135245122, 0.009950157, -0.133568268, -0.114276114, 0.184810732, 0.123923038,
        0.072259116, 0.059428328, -0.110311697, 0.218157287, -0.096981519, 0.252087975, -0.019872281,
        -0.024044953, 0.151650235, -0.017709152, -0.125275483},
       {0.261026361858, 0.188033531770, 0.151993164773, 0.158293710156, 0.116060878813, 0.124592352631},
       0.142990388929},
      {Link::Normal, 2, {1.2, 0.9, 0.4, 0.7, 0.5}, 1.040308607436,
       {0.088409868, -0.118017378, 0.024049681, -0.120981649, -0.110611369, 0.180971802, 0.117851349,
        0.066477843, 0.053184006, -0.112814566, 0.216433101, -0.106203365, 0.237003651, -0.040376122,
        -0.040236133, 0.135625048, -0.021981787, 0.021429039, -0.102848886, 0.001710272},
       {0.261037534090, 0.188085542003, 0.151827921966, 0.158413027184, 0.116096284577, 0.124539690181},
       0.134918684005},
  };
  const OrdinalPatterns d = readPatterns();
  // Also stops the test when the data file can't be read, which would leave no patterns.
  ASSERT_EQ(d.npat(), 70);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nfac);
    OrdinalModel m;
    m.link = c.link;
    m.nfac = c.nfac;
    m.k = d.k;
    std::vector<double> x = kThr;
    x.insert(x.end(), c.lam.begin(), c.lam.end());
    ASSERT_EQ(static_cast<int>(x.size()), npf(m.k, m.nfac));
    // xfctgr also unpacks x into m, whose thresholds and loadings are unset until here; tlatox and
    // efunct below depend on that.
    const PatternFit r = xfctgr(m, d, x, splnp(d));
    EXPECT_NEAR(r.f, c.f, 1e-7);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(r.g[i], c.g[i], 1e-6) << i;
    // information matrix: diagonal = sum q (dp/pp)^2 >= g^2 and packing round trip
    EXPECT_GT(r.h[0], 0.0);
    EXPECT_EQ(tlatox(m), x);
    const std::vector<double> e = efunct(m, ipoint(m.k));
    for (int a = 0; a < 6; ++a) EXPECT_NEAR(e[a], c.margin1[a], 1e-7);
    // Index 18 follows the three one-way tables of six cells.
    EXPECT_NEAR(e[18], c.cell11, 1e-7);  // pair (2,1), categories (1,1)
    if (c.nfac == 2) { EXPECT_EQ(m.lam[1], 0.0); }
  }
}

TEST(OrdinalLikelihood, EdgeCasesAndScaling) {
  // NOR with zero loadings: the product of the univariate normal probabilities
  OrdinalModel m;
  m.link = Link::Normal;
  m.k = {3, 2};
  m.thr = {-0.5, 0.7, 0.2};
  m.lam = {0.0, 0.0};
  const int vars[2] = {0, 1};
  const uint8_t cats[2] = {2, 1};
  // Category 2 of variable 1 lies between -0.5 and 0.7, category 1 of variable 2 below 0.2: about
  // 0.4495 * 0.5793 = 0.260. Variables count from 0 here, categories from 1.
  const double expect = (engines::alnormg(0.7, false) - engines::alnormg(-0.5, false)) * engines::alnormg(0.2, false);
  // the quadrature weights sum to 1 within 1e-8
  EXPECT_NEAR(patternProbability(m, vars, cats, 2, nullptr), expect, 1e-8);

  // POM far below the thresholds: F = 0 without overflow
  double F, f;
  logst(Link::Logistic, -1000.0, F, f);
  EXPECT_GE(F, 0.0);
  EXPECT_LT(F, 1e-300);

  // unstand caps s at 0.999; stand inverts unstand below the cap
  m.nfac = 2;
  // Variable 1 has 0.36 + 0.64 = 1, which would divide by zero without the cap; variable 2 has
  // 0.09 + 0.16 = 0.25, hence the sqrt(0.75) below.
  m.lam = {0.6, 0.8, 0.3, 0.4};
  m.thr = {1.0, 2.0, 0.5};
  unstand(m);
  EXPECT_NEAR(m.thr[0], 1.0 / std::sqrt(1.0 - 0.999), 1e-3);  // single precision
  EXPECT_NEAR(m.lam[2], 0.3 / std::sqrt(0.75), 1e-6);
  stand(m);
  // Variable 2 alone is compared, because the cap loses the original scale of variable 1.
  EXPECT_NEAR(m.lam[2], 0.3, 1e-6);
  EXPECT_NEAR(m.thr[2], 0.5, 1e-6);
}

TEST(OrdinalThresholds, Gauinvorf) {
  // R: qnorm(c(0.025, 0.3, 0.5, 0.9, 1e-15))
  const std::vector<std::pair<double, double>> cases = {
      {0.025, -1.959963984540}, {0.3, -0.524400512708}, {0.5, 0.0}, {0.9, 1.281551565545},
      {1e-15, -7.941345326170}};
  for (auto [p, z] : cases) EXPECT_NEAR(engines::gauinvorf(p), z, 1e-3) << p;
  // Tails beyond the limits return exactly -9 or 9, so p = 1 gives a finite threshold, while 1e-15
  // above still gets its own quantile.
  EXPECT_EQ(engines::gauinvorf(1e-21), -9.0);
  EXPECT_EQ(engines::gauinvorf(1.0), 9.0);
}

TEST(Ubn, ThresholdsPolychoricCorrelationsAndMarginFit) {
  const OrdinalPatterns d = readPatterns();
  const std::vector<int> iptr = ipoint(d.k);
  const std::vector<int32_t> cnt = marginCounts(d, iptr);
  std::vector<double> obs(cnt.size());
  for (size_t c = 0; c < cnt.size(); ++c) obs[c] = std::max(cnt[c] / d.n, 1.0e-12);
  const std::vector<double> thr = ct(d.k, iptr, obs);
  // Quantiles of the cumulative proportions: the first is the point below which 0.2 of the normal
  // distribution lies, 30 of the 150 cases.
  const double thr1[5] = {-0.8416212336, -0.1340875640, 0.2706416398, 0.9410745304, 1.6133583947};
  for (int a = 0; a < 5; ++a) EXPECT_NEAR(thr[a], thr1[a], 1e-6);

  const double rRef[3] = {0.7603265490, 0.5984243726, 0.5780708169};
  std::vector<double> r;
  for (int i = 1, pair = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j, ++pair) {
      // Starting at -1 proves that pocr itself sets the 0.
      int ierr = -1;
      // The lower-numbered variable j is the outer index of the table, so its thresholds must come
      // first. Swapping them would pair the thresholds with the wrong margins.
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
  // Equal margins of 50 put both thresholds at 0. The bounds are returned exactly, and ierr tells
  // +1 (102) from -1 (103).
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
  // The first threshold of a variable is stored as it is, later ones as the log of the step:
  // ln(0.7 + 0.5). Undoing it adds a positive exponential, so a search over x can't disorder them.
  EXPECT_NEAR(x[1], std::log(1.2), 1e-15);
  std::vector<double> thr2, lam2;
  bxtotla(k, 2, x, thr2, lam2);
  for (size_t i = 0; i < thr.size(); ++i) EXPECT_NEAR(thr2[i], thr[i], 1e-14);
  // Exact equality holds because loadings are not transformed; the fixed 0 must be put back in its
  // place.
  EXPECT_EQ(lam2, lam);
  const std::vector<double> r = lator(3, 2, lam);
  // Products of loading rows, in the order (2,1), (3,1), (3,2): 0.8 * 0.6 + 0 * 0.3 = 0.48.
  EXPECT_NEAR(r[0], 0.48, 1e-15);
  EXPECT_NEAR(r[2], 0.30 - 0.06, 1e-15);

  // pattern search on a convex quadratic ends within the tolerance of the minimum
  std::vector<double> p = {0.0, 0.0};
  int evals = 0;
  // The search starts at p with steps of 0.5, leaves the minimizer in p and returns the function
  // value there.
  const double f = bhoje(p, {0.5, 0.5}, 1e-4, [&](const std::vector<double>& v) {
    ++evals;
    return (v[0] - 1.3) * (v[0] - 1.3) + 2 * (v[1] + 0.7) * (v[1] + 0.7) + 0.5 * v[0] * v[1];
  });
  // closed form: [2 0.5; 0.5 4] x = [2.6; -2.8]
  const double det = 8.0 - 0.25;
  // Cramer's rule on the zero-gradient equations gives about (1.523, -0.890).
  EXPECT_NEAR(p[0], (2.6 * 4 - 0.5 * -2.8) / det, 1e-3);
  EXPECT_NEAR(p[1], (2.0 * -2.8 - 0.5 * 2.6) / det, 1e-3);
  EXPECT_GT(evals, 10);
  // The function is 2.67 at the start and about -0.56 at the minimum, so a negative value shows
  // real descent.
  EXPECT_LT(f, 0.0);
}
