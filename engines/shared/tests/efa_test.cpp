// Exploratory factor analysis driver on the nine ability tests of the Holzinger-Swineford
// data against R (testdata/efa/holzinger_efa.R prints the numbers into holzinger_efa.out):
// factanal chi-squares and uniquenesses, Bartlett's test, eigen values, psych::fa MINRES, and
// the system file of a one-factor solution.
#include "shared/efa.h"

#include <gtest/gtest.h>

#include "ability_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shared/factor_analysis.h"
#include "shared/jacobi.h"
#include "shared/kernels.h"

namespace {

using namespace engines;

// cor(HolzingerSwineford1939[, x1..x9]), packed by rows
const std::vector<double> kHs = {
    1.0000000000,  0.2973455110, 1.0000000000, 0.4406679953, 0.3398489810, 1.0000000000,
    0.3727062653,  0.1529301874, 0.1586395668, 1.0000000000, 0.2934436891, 0.1393874893,
    0.0771982257,  0.7331701664, 1.0000000000, 0.3567701873, 0.1925319016, 0.1976610216,
    0.7044802419,  0.7199555403, 1.0000000000, 0.0668639157, -0.0756689160, 0.0719310475,
    0.1738291171,  0.1020447526, 0.1211016963, 1.0000000000, 0.2239267692, 0.0922792282,
    0.1860126325,  0.1068983752, 0.1386699813, 0.1496113231, 0.4867579257, 1.0000000000,
    0.3903404142,  0.2060405687, 0.3286506134, 0.2078483056, 0.2274664165, 0.2141617428,
    0.3406457190,  0.4490154475, 1.0000000000};
constexpr int kP = 9;
constexpr int kN = 301;
const std::vector<std::string> kLabels = {"x1      ", "x2      ", "x3      ", "x4      ", "x5      ",
                                          "x6      ", "x7      ", "x8      ", "x9      "};

struct EfaRun {
  std::vector<std::string> lines;
  std::vector<std::vector<char>> files;
  int status = 0;
  int nf = 0;
  int failedK = -1;
  std::string finalPointReason;  // a solution that failed the test of the final point
  std::string text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

// Runs efapsub as the given engine on s (kind 3: a correlation matrix).
EfaRun run(std::vector<double> s, int nf, int nc, bool korvel, bool minres, int nd = 3, int iterations = 30) {
  EfaRun r;
  EfaOptions o;
  o.p = kP;
  o.mnN = korvel ? kN + 1 : kN;
  o.matrixKind = 3;
  o.nd = nd;
  o.korvel = korvel;
  o.minres = minres;
  o.iterations = iterations;
  o.labels = kLabels;
  o.report = [&](std::string_view l) { r.lines.emplace_back(l); };
  o.printPacked = [&](int, std::span<const double>, std::string_view title, const std::vector<std::string>&) {
    r.lines.push_back(" " + std::string(title));
  };
  o.failed = [&](int k) { r.failedK = k; };
  o.finalPointFailed = [&](std::string_view reason) { r.finalPointReason = reason; };
  if (!korvel)
    o.systemFile = [&](int k, std::span<const double> lambda, std::span<const double> phi,
                       std::span<const double> v, int mode) {
      r.files.push_back(wrtmsfp(kP, kN, k, lambda, phi, v, mode));
    };
  const std::vector<double> before = s;
  r.nf = nf;
  r.status = efapsub(s, r.nf, nc, o);
  EXPECT_EQ(s, before);  // the matrix comes back unchanged
  return r;
}

// The numbers of a printed row that starts with the label.
std::vector<double> row(const EfaRun& r, const std::string& title, const std::string& label) {
  bool inTable = false;
  for (const std::string& l : r.lines) {
    if (l == " " + title) {
      inTable = true;
      continue;
    }
    const size_t at = l.rfind(" " + label, 0) == 0 ? 1 : l.rfind(label, 0) == 0 ? 0 : std::string::npos;
    if (inTable && at != std::string::npos) {
      std::istringstream in(l.substr(at + label.size()));
      std::vector<double> v;
      for (double x; in >> x;) v.push_back(x);
      return v;
    }
  }
  return {};
}

bool has(const EfaRun& r, const std::string& line) {
  for (const auto& l : r.lines)
    if (l == line) return true;
  return false;
}

TEST(Efapsub, MaximumLikelihoodMatchesFactanal) {
  // factanal(covmat = r, 3, n.obs = 301): STATISTIC 22.3769 on 12 df, uniquenesses
  const std::vector<double> uniq = {0.5125, 0.7487, 0.5428, 0.2792, 0.2429, 0.3052, 0.5022, 0.4686, 0.5432};
  const EfaRun g = run(kHs, 3, 0, false, false);
  EXPECT_EQ(g.status, 0);
  EXPECT_TRUE(has(g, " Normal Maximum Likelihood Factor Analysis with 3 Factors")) << g.text();
  EXPECT_TRUE(has(g, " Bartlett-Corrected Chi-Square with 12 Degrees of Freedom = 22.38")) << g.text();
  EXPECT_EQ(g.finalPointReason, "");  // the solution passes the test of the final point
  for (int i = 1; i <= kP; ++i) {
    const auto v = row(g, "Unrotated Factor Loadings", kLabels[static_cast<size_t>(i - 1)].substr(0, 2));
    ASSERT_EQ(v.size(), 4u) << g.text();
    EXPECT_NEAR(v.back(), uniq[static_cast<size_t>(i - 1)], 0.0015) << i;
    double h = 0.0;
    for (int j = 0; j < 3; ++j) h += v[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
    EXPECT_NEAR(h + v.back(), 1.0, 0.01) << i;
  }
  for (const char* t : {" Varimax-Rotated Factor Loadings", " Promax-Rotated Factor Loadings", " Factor Correlations"})
    EXPECT_TRUE(has(g, t)) << t;
  // the other engine prints its minimum fit function chi-square (N - 1) F: factanal's
  // criteria["objective"] times 300 is 22.820666
  const EfaRun k = run(kHs, 3, 0, true, false);
  EXPECT_TRUE(has(k, " Maximum Likelihood Factor Analysis for 3 Factors")) << k.text();
  EXPECT_TRUE(has(k, " Minimum Fit Function Chi-Square with 12 Degrees of Freedom = 22.82")) << k.text();
  // one factor prints no rotations and writes the system file
  const EfaRun one = run(kHs, 1, 0, false, false);
  EXPECT_FALSE(has(one, " Varimax-Rotated Factor Loadings"));
  EXPECT_TRUE(has(one, " Bartlett-Corrected Chi-Square with 27 Degrees of Freedom = 306.56")) << one.text();
}

// The final point of a maximum-likelihood solution: the gradient against differences of the fit
// function in its closed form over the eigenvalues e_j of Psi^-1/2 R Psi^-1/2,
// F = sum (e_j - ln e_j - 1) over all but the k largest that exceed 1; factanal's uniquenesses
// (4 decimals) are within a few standard errors' thousandths, one of them moved by 0.05 is not.
TEST(MlFactorFinalPoint, GradientOfTheFitFunctionAndTheTest) {
  const std::vector<double> uniq = {0.5125, 0.7487, 0.5428, 0.2792, 0.2429, 0.3052, 0.5022, 0.4686, 0.5432};
  auto fit = [&](const std::vector<double>& psi) {
    std::vector<double> a(kHs.size()), v, e;
    for (int i = 1; i <= kP; ++i)
      for (int j = 1; j <= i; ++j)
        a[static_cast<size_t>(indx(i, j) - 1)] =
            kHs[static_cast<size_t>(indx(i, j) - 1)] / std::sqrt(psi[static_cast<size_t>(i - 1)] * psi[static_cast<size_t>(j - 1)]);
    jacobi(kP, a, v, e, 1.0e-14);
    double f = 0.0;
    for (int c = 0; c < kP; ++c)
      if (c >= 3 || e[static_cast<size_t>(c)] <= 1.0) f += e[static_cast<size_t>(c)] - std::log(e[static_cast<size_t>(c)]) - 1.0;
    return f;
  };
  const FinalPoint at = mlFactorFinalPoint(kHs, kP, 3, uniq, 0.005, kN, kLabels);
  ASSERT_EQ(at.names.size(), 9u);
  EXPECT_EQ(at.names[0], "the uniqueness of x1");
  EXPECT_TRUE(at.minimised);
  for (size_t i = 0; i < 9; ++i) {
    std::vector<double> up = uniq, down = uniq;
    up[i] += 1e-6;
    down[i] -= 1e-6;
    EXPECT_NEAR(at.gradient[i], 0.5 * (kN - 1) * (fit(up) - fit(down)) / 2e-6, 1e-4) << i;
  }
  const FinalPointVerdict near = test_final_point(at, {.max_step_se = 0.05});
  EXPECT_TRUE(near.passed()) << near.reason;
  std::vector<double> moved = uniq;
  moved[0] += 0.05;
  const FinalPointVerdict off = test_final_point(mlFactorFinalPoint(kHs, kP, 3, moved, 0.005, kN, kLabels));
  EXPECT_EQ(off.failed, FinalPointPart::stationary) << off.reason;
  EXPECT_GT(off.largest_step_se, 0.5);
}

// cor() of the galvir tests' heywood.raw (make_heywood.py: x2 is x1 plus a little noise), N 301
const std::vector<double> kHeywood = {
    1.0000000000, 0.9963348431, 1.0000000000, 0.4406680131, 0.4430127505, 1.0000000000, 0.3727062715,
    0.3789136124, 0.1586395790, 1.0000000000, 0.2934436902, 0.3041988339, 0.0771982257, 0.7331701614,
    1.0000000000, 0.3567701963, 0.3672189718, 0.1976610187, 0.7044802402, 0.7199555257, 1.0000000000,
    0.0668638948, 0.0674537176, 0.0719310480, 0.1738291007, 0.1020447481, 0.1211016955, 1.0000000000,
    0.2239267475, 0.2213160128, 0.1860126325, 0.1068983540, 0.1386699813, 0.1496113219, 0.4867579167,
    1.0000000000, 0.3903404337, 0.3864460224, 0.3286506251, 0.2078483052, 0.2274664168, 0.2141617332,
    0.3406457074, 0.4490154630, 1.0000000000};

// The heywood solution: x1 and x2 rest on the lower bound, where they stay (printed as 0.005);
// the criterion is first met after 5 evaluations, where the step of x4 is still 0.028 of its
// standard error; with x1 and x2 held, Newton steps reach factanal's solution (heywood.R beside
// heywood.raw: x4 0.2808, STATISTIC 42.26). A limit of 4 is reached short of the criterion: the fit
// is finished from there and from the start, within that limit, and reaches the solution; at a
// limit of 3 the point reached is reported as no solution.
TEST(Efapsub, ASolutionShortOfTheTestIteratesOnToTheLimit) {
  struct Row {
    int limit;
    std::string reason;  // "" passes the test
  };
  const std::vector<Row> rows = {
      {3, "The final point is not a solution (not stationary): the step of the uniqueness of x5 is 0.001837 standard errors"},
      {4, ""},
      {5, ""},
      {30, ""},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.limit);
    const EfaRun g = run(kHeywood, 3, 0, false, false, 4, w.limit);
    EXPECT_EQ(g.failedK, -1) << g.text();
    EXPECT_EQ(g.finalPointReason, w.reason);
    EXPECT_EQ(has(g, " W_A_R_N_I_N_G: " + w.reason), !w.reason.empty()) << g.text();
    const auto x4 = row(g, "Unrotated Factor Loadings", "x4");
    ASSERT_EQ(x4.size(), 4u) << g.text();
    if (w.reason.empty()) {
      EXPECT_NEAR(x4.back(), 0.2808, 0.00006);
      EXPECT_TRUE(has(g, " Bartlett-Corrected Chi-Square with 12 Degrees of Freedom = 42.26")) << g.text();
    }
    for (const char* held : {"x1", "x2"}) {
      const auto r = row(g, "Unrotated Factor Loadings", held);
      ASSERT_EQ(r.size(), 4u) << g.text();
      EXPECT_EQ(r.back(), 0.005) << held;
      // the loadings are those of the uniquenesses: the row's squared loadings and its uniqueness
      // are factanal's 1.0007 (rowSums(loadings^2) + uniquenesses of heywood.R's fit)
      EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3], 1.0007, 0.0003) << held;
    }
  }
}

// cor() of the galvir tests' pair78.raw and pair45.raw (make_pairs.py: x8 is x7, and x5 is x4,
// plus noise), N 301
const std::vector<double> kPair78 = {
    1.0000000000, 0.2973455055,  1.0000000000, 0.4406680131, 0.3398489810, 1.0000000000, 0.3727062715,
    0.1529301633, 0.1586395790,  1.0000000000, 0.2934436902, 0.1393874893, 0.0771982257, 0.7331701614,
    1.0000000000, 0.3567701963,  0.1925319147, 0.1976610187, 0.7044802402, 0.7199555257, 1.0000000000,
    0.0668638948, -0.0756689191, 0.0719310480, 0.1738291007, 0.1020447481, 0.1211016955, 1.0000000000,
    0.0376406921, -0.0719145974, 0.0202295738, 0.1223136914, 0.0855726876, 0.1007531486, 0.9098489926,
    1.0000000000, 0.3903404337,  0.2060405918, 0.3286506251, 0.2078483052, 0.2274664168, 0.2141617332,
    0.3406457074, 0.3050315252,  1.0000000000};
const std::vector<double> kPair45 = {
    1.0000000000, 0.2973455055,  1.0000000000, 0.4406680131, 0.3398489810, 1.0000000000, 0.3727062715,
    0.1529301633, 0.1586395790,  1.0000000000, 0.3327130841, 0.1451425792, 0.1067292908, 0.9181076678,
    1.0000000000, 0.3567701963,  0.1925319147, 0.1976610187, 0.7044802402, 0.6619761164, 1.0000000000,
    0.0668638948, -0.0756689191, 0.0719310480, 0.1738291007, 0.1425791891, 0.1211016955, 1.0000000000,
    0.2239267475, 0.0922792282,  0.1860126325, 0.1068983540, 0.0920482904, 0.1496113219, 0.4867579167,
    1.0000000000, 0.3903404337,  0.2060405918, 0.3286506251, 0.2078483052, 0.1860487651, 0.2141617332,
    0.3406457074, 0.4490154630,  1.0000000000};

// Every fit of the decision table is tested as a final point (factanal's fits in
// factor_pairs.R beside the galvir fixtures). pair78: the criterion stops the one-factor fit
// short, x7 heading for its bound; iterating on reaches factanal's fit from its own start,
// 726.56, and the three- and four-factor fits 17.48 and 6.30 (11.18 apart, PD 0.083). Stopped
// at 5 iterations four fits are still short: each is named before the table, and the run ends
// with status 1. pair45: the iterations leave the five-factor fit with x6 on its bound while the
// function falls into the space; finished from there, from the start and from the four-factor
// fit, the fits reach factanal's best, 1.80 with four factors and 0.24 with five.
TEST(Efapsub, DecisionTableTestsEveryFit) {
  struct Row {
    const std::vector<double>* s;
    int limit;
    std::vector<std::string> head;    // the lines after the title (each its start)
    std::vector<std::string> table;   // rows of the table
    std::string reason;               // start of the reason of a fit that is no solution ("" none)
    int failedK;                      // the number of factors that did not converge (-1 none)
  };
  const std::string heading = " Decision Table for Number of Factors";
  const std::string short1 =
      "The final point with 1 factor is not a solution (not stationary): the step of the uniqueness of x7 is ";
  const std::string short5 =
      "The final point with 5 factors is not a solution (not stationary): the step of the uniqueness of x4 is ";
  const std::vector<Row> rows = {
      // (one factor from factanal's own start stops at 726.56; the fit started with each
      // uniqueness in turn on its bound finds factanal's best of ten starts, 713.12)
      {&kPair78, 30, {"", heading},
       {"    1        713.12  27    0.000    593.77   9    0.000    0.291",
        "    3         17.48  12    0.132    143.36   7    0.000    0.039",
        "    4          6.30   6    0.390     11.18   6    0.083    0.013",
        "    5          1.14   1    0.287      5.16   5    0.396    0.021"},
       "", -1},
      {&kPair78, 5,
       {"", " W_A_R_N_I_N_G: The final point with 1 factor is not a solution (not stationary): the step of the "
            "uniqueness of x5 is "},
       {}, short5, -1},
      {&kPair45, 30, {"", heading},
       {"    4          1.80   6    0.938      7.32   6    0.292    0.000",
        "    5          0.24   1    0.622      1.55   5    0.907    0.000"},
       "", -1},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.limit);
    const EfaRun g = run(*w.s, 0, 0, false, false, 3, w.limit);
    EXPECT_EQ(g.failedK, w.failedK) << g.text();
    EXPECT_EQ(g.status, w.failedK < 0 ? 0 : 1);
    EXPECT_EQ(g.finalPointReason.substr(0, w.reason.size()), w.reason);
    EXPECT_EQ(g.finalPointReason.empty(), w.reason.empty()) << g.finalPointReason;
    EXPECT_EQ(g.text().find("W_A_R_N_I_N_G") == std::string::npos, w.reason.empty()) << g.text();
    const auto title = std::find(g.lines.begin(), g.lines.end(), " Normal Maximum Likelihood Factor Analysis");
    ASSERT_LT(static_cast<size_t>(title - g.lines.begin()) + w.head.size(), g.lines.size()) << g.text();
    for (size_t i = 0; i < w.head.size(); ++i) {
      const std::string& line = *(title + 1 + static_cast<long>(i));
      EXPECT_EQ(line.substr(0, w.head[i].size()), w.head[i]) << g.text();
      EXPECT_EQ(line.empty(), w.head[i].empty()) << g.text();
    }
    for (const std::string& line : w.table) EXPECT_TRUE(has(g, line)) << line << "\n" << g.text();
  }
}

TEST(Efapsub, DecisionTableStartsWithBartlettsTest) {
  // cortest.bartlett: 904.0971 on 36 df; factanal chi-squares for 1..5 factors:
  // 306.56/27, 127.64/19, 22.38/12, 5.06/6 (the best of ten starts, x7 on the bound: its own
  // start stops at 5.58, x5 on the bound), 0.25/1
  const EfaRun g = run(kHs, 0, 0, false, false);
  EXPECT_EQ(g.status, 0);
  EXPECT_TRUE(has(g, " Factors      Chi2   df      P       DChi2 Ddf     PD      RMSEA")) << g.text();
  EXPECT_TRUE(has(g, "    0        904.10  36    0.000                           0.283")) << g.text();
  const auto r3 = row(g, "Decision Table for Number of Factors", "   3");
  ASSERT_EQ(r3.size(), 7u) << g.text();
  EXPECT_NEAR(r3[0], 22.38, 0.005);
  EXPECT_NEAR(r3[3], 127.64 - 22.38, 0.015);
  const auto r4 = row(g, "Decision Table for Number of Factors", "   4");
  ASSERT_EQ(r4.size(), 7u) << g.text();
  EXPECT_NEAR(r4[0], 5.063, 0.005);
  // 3 factors: P 0.034, RMSEA 0.054 meet no criterion; 4 factors: P 0.47 > 0.1
  EXPECT_EQ(g.nf, 4);
  EXPECT_FALSE(has(g, " Unrotated Factor Loadings"));
}

TEST(Efapsub, PrincipalComponentsAreTheEigenvalues) {
  // eigen(cor(x))$values
  const std::vector<double> eig = {3.216344, 1.638713, 1.365159, 0.698918, 0.584348,
                                   0.499687, 0.473102, 0.286002, 0.237726};
  const EfaRun g = run(kHs, 0, -1, false, false, 2);
  EXPECT_TRUE(has(g, " Principal Component Analysis"));
  const auto ev = row(g, "Eigenvalues and Eigenvectors", "Eigenvalue");
  const auto pv = row(g, "Eigenvalues and Eigenvectors", "% Variance");
  ASSERT_EQ(ev.size(), 9u) << g.text();
  ASSERT_EQ(pv.size(), 9u);
  double total = 0.0;
  for (size_t j = 0; j < 9; ++j) {
    EXPECT_NEAR(ev[j], eig[j], 0.005);
    total += pv[j];
  }
  EXPECT_NEAR(total, 100.0, 0.05);
  // squared correlations of a variable with all components add to its variance
  const auto c = row(g, "Variance Contributions", "x5");
  ASSERT_EQ(c.size(), 9u);
  double sum = 0.0;
  for (double x : c) sum += x;
  EXPECT_NEAR(sum, 1.0, 0.05);
}

TEST(Efapsub, MinresSolution) {
  // psych::fa(fm = "minres"): 1 - communality, and half the sum of squared residuals
  const std::vector<double> psi = {0.5232, 0.7448, 0.5465, 0.2721, 0.2463, 0.3086, 0.4814, 0.4798, 0.5395};
  const FactorFit fit = minresFactors(kHs, kP, 3);
  EXPECT_NEAR(fit.f, 0.006534, 2e-6);
  for (int i = 0; i < kP; ++i) EXPECT_NEAR(fit.psi[static_cast<size_t>(i)], psi[static_cast<size_t>(i)], 0.005) << i + 1;
  for (bool korvel : {false, true}) {
    const EfaRun g = run(kHs, 3, 0, korvel, true);
    EXPECT_TRUE(has(g, " MINRES Factor Analysis for 3 Factors")) << g.text();
    EXPECT_FALSE(has(g, " Normal Maximum Likelihood Factor Analysis with 3 Factors"));
    EXPECT_EQ(g.text().find("Chi-Square"), std::string::npos);
    for (int i = 1; i <= kP; ++i) {
      const auto v = row(g, "Unrotated Factor Loadings", kLabels[static_cast<size_t>(i - 1)].substr(0, 2));
      ASSERT_EQ(v.size(), 4u) << g.text();
      double h = 0.0;
      for (int j = 0; j < 3; ++j) h += v[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
      EXPECT_NEAR(h + v.back(), 1.0, 0.01) << i;
      EXPECT_NEAR(v.back(), psi[static_cast<size_t>(i - 1)], 0.01) << i;
    }
  }
  // without a number: three eigenvalues of R exceed one (3.22, 1.64, 1.37, 0.70, ...)
  const EfaRun chosen = run(kHs, 0, 0, false, true);
  EXPECT_TRUE(has(chosen, " MINRES Factor Analysis for 3 Factors")) << chosen.text();
  EXPECT_EQ(chosen.nf, 3);
  const EfaRun one = run(kHs, 1, 0, false, true);
  EXPECT_TRUE(has(one, " MINRES Factor Analysis for 1 Factor")) << one.text();
}

TEST(Efapsub, NotPositiveDefinite) {
  std::vector<double> s = kHs;
  s[static_cast<size_t>(isx(2, 1) - 1)] = 1.0;  // x1 = x2: singular
  for (bool korvel : {false, true}) {
    const EfaRun g = run(s, 3, 0, korvel, false);
    EXPECT_EQ(g.status, 1);
    EXPECT_TRUE(has(g, " Iterations did not converge for 3 factors.")) << g.text();
    // the matrix is named, with its smallest eigenvalue (0 to the rounding: x1 = x2)
    EXPECT_NE(g.text().find(" W_A_R_N_I_N_G: The correlation matrix analysed is not positive definite (smallest "
                            "eigenvalue "),
              std::string::npos)
        << g.text();
    EXPECT_TRUE(has(g, "                it has no maximum-likelihood factor solution.")) << g.text();
    EXPECT_EQ(g.failedK, 3);
    EXPECT_EQ(g.text().find("nan"), std::string::npos);
  }
  // MINRES has a solution: both engines go on
  EXPECT_EQ(run(s, 2, 0, false, true).status, 0);
  EXPECT_EQ(run(s, 2, 0, true, true).status, 0);
}

int32_t i32At(const std::vector<char>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double f64At(const std::vector<char>& b, size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

TEST(Efapsub, OneFactorSystemFile) {
  // factanal(covmat = r, 1)$loadings
  const std::vector<double> lambda = {0.437942, 0.220406, 0.222782, 0.847681, 0.841109,
                                      0.838079, 0.180474, 0.201183, 0.306803};
  const EfaRun g = run(kHs, 1, 0, false, false);
  ASSERT_EQ(g.files.size(), 1u);
  const std::vector<char>& b = g.files[0];
  const size_t groups = kP + 1 + kP * (kP + 1) / 2;
  ASSERT_EQ(b.size(), 612 + 60 * groups + 4 * kP);
  EXPECT_EQ(i32At(b, 216), kP);
  EXPECT_EQ(i32At(b, 224), 1);
  EXPECT_EQ(i32At(b, 228), kN);
  for (size_t gi = 0; gi < groups; ++gi) {
    const size_t at = 612 + 60 * gi;
    const int m = i32At(b, at + 8), i = i32At(b, at + 12), j = i32At(b, at + 16);
    const double v = f64At(b, at + 20);
    const double l = lambda[static_cast<size_t>(i - 1)];
    if (m == 2) { EXPECT_NEAR(std::fabs(v), l, 0.01) << i; }
    if (m == 5) { EXPECT_EQ(v, 1.0); }
    if (m == 7) { EXPECT_NEAR(v, i == j ? 1.0 - l * l : 0.0, 0.01) << i << " " << j; }
    EXPECT_TRUE(m == 2 || m == 5 || m == 7);
  }
  EXPECT_EQ(i32At(b, b.size() - 4), kP);
}

using testdata::kAbility;

TEST(Efapsub, ReferenceVariablesSolutionByTsls) {
  // testdata/efa/ability_reference.R: two-stage least squares on the fitted matrix of the two
  // maximum-likelihood factors, blocks and reading the reference variables (= L T^-1 D)
  const std::vector<std::string> labels = {"general ", "picture ", "blocks  ", "maze    ", "reading ", "vocab   "};
  struct Row {
    const char* label;
    double l1, l2, se1, se2, psi;
  } rows[] = {{"general", 0.4830, 0.3940, 0.1348, 0.1106, 0.4552}, {"picture", 0.6376, 0.0078, 0.1821, 0.1407, 0.5893},
              {"blocks", 0.8842, 0.0, 0.0, 0.0, 0.2182},           {"maze", 0.4817, -0.0036, 0.1725, 0.1432, 0.7694},
              {"reading", 0.0, 0.9734, 0.0, 0.0, 0.0524},          {"vocab", 0.0812, 0.7796, 0.1515, 0.1842, 0.3336}};
  const std::string title = " Reference Variables Factor Loadings Estimated by TSLS";
  for (const bool korvel : {true, false}) {
    EfaRun r;
    EfaOptions o;
    o.p = 6;
    o.mnN = korvel ? 113 : 112;
    o.matrixKind = 3;
    o.nd = 4;
    o.korvel = korvel;
    o.labels = labels;
    o.report = [&](std::string_view l) { r.lines.emplace_back(l); };
    std::vector<std::vector<double>> phis;
    o.printPacked = [&](int, std::span<const double> a, std::string_view t, const std::vector<std::string>&) {
      r.lines.push_back(" " + std::string(t));
      phis.emplace_back(a.begin(), a.end());
    };
    o.systemFile = [&](int k, std::span<const double> lambda, std::span<const double> phi,
                       std::span<const double> v, int mode) {
      if (mode == 0) r.files.push_back(wrtmsfp(6, 112, k, lambda, phi, v, mode));
    };
    std::vector<double> s = kAbility;
    int nf = 2;
    ASSERT_EQ(efapsub(s, nf, 0, o), 0);
    const std::string text = r.text();
    const size_t at = text.find(title + "\n");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream table(text.substr(at));
    std::string line;
    for (int skip = 0; skip < 4; ++skip) std::getline(table, line);  // title, blank, heading, underline
    for (const Row& w : rows) {
      while (std::getline(table, line) && line.empty()) {
      }
      std::istringstream in(line);
      std::string name;
      double l1 = 0, l2 = 0, psi = 0;
      in >> name >> l1 >> l2 >> psi;
      EXPECT_EQ(name, w.label) << line;
      EXPECT_NEAR(l1, w.l1, 0.00015) << line;
      EXPECT_NEAR(l2, w.l2, 0.00015) << line;
      EXPECT_NEAR(psi, w.psi, 0.00015) << line;
      if (w.se1 > 0.0) {  // the standard errors (then the t-values) below a regressed variable
        std::getline(table, line);
        const double se1 = std::stod(line.substr(line.find('(') + 1));
        const double se2 = std::stod(line.substr(line.rfind('(') + 1));
        EXPECT_NEAR(se1, w.se1, 0.006) << line;
        EXPECT_NEAR(se2, w.se2, 0.006) << line;
        std::getline(table, line);
      }
    }
    // the promax correlations, then those of this solution
    ASSERT_EQ(phis.size(), 2u) << text;
    EXPECT_NEAR(phis[1][1], 0.4106, 0.00005);
    EXPECT_NEAR(phis[1][0], 1.0, 1e-12);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_NEAR(f64At(r.files[0], 612 + 60 * 13 + 20), 0.4106, 0.00005);  // factor matrix (2,1)
  }
}

TEST(Refreg, SingularRegressionIsCountedAndNamed) {
  // five variables, 1 and 2 the reference variables; variable 5 is uncorrelated with every other,
  // so the regressions of 3 and 4 keep one usable instrument for two regressors
  const std::vector<double> s = {1.0, 0.3, 1.0, 0.5, 0.4, 1.0, 0.4, 0.5, 0.3, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
  const std::vector<std::string> labels = {"v1      ", "v2      ", "v3      ", "v4      ", "v5      "};
  const std::vector<int> ref = {1, 2};
  std::vector<std::string> lines;
  std::vector<double> lambda, phi, psi;
  const int errors = refreg(5, 2, ref, s, lambda, phi, psi, 100.0, labels, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(errors, 2);  // 3 and 4; 5 itself has the instruments 3 and 4
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], " W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:");
  EXPECT_EQ(lines[1], " v1        v2       ");
  EXPECT_EQ(lambda[0], 1.0);  // the reference rows stand
  EXPECT_EQ(lambda[3], 1.0);
}

}  // namespace
