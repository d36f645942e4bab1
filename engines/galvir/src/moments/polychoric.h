// Polychoric correlation of a pair of ordinal variables by two-step maximum likelihood, the
// test of the underlying bivariate normal model, and the influence weights of the estimate.
// Tables are single precision, nr x nc, stored row by row (cell (i, j) at (i-1)nc + j).
// Threshold vectors hold K + 1 values: -9, tau_1 .. tau_K-1, 9.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Status of the pair routines.
inline constexpr int kPairEstimated = 0;
inline constexpr int kPairNotComputed = 1;
inline constexpr int kPairNoConvergence = 101;
inline constexpr int kPairPlusOne = 102;
inline constexpr int kPairMinusOne = 103;

// The fitted pair as the estimate saw it, for the bivariate fit tables.
struct PairFit {
  int nr = 0, nc = 0;           // categories left after the empty ones were removed
  double rho = 0.0;
  std::vector<float> table;     // their frequencies, nr x nc by rows
  std::vector<double> t1, t2;   // thresholds (nr + 1, nc + 1 values, +-9 at the ends)
  std::vector<int> rows, cols;  // the categories (one-based, as passed) that are left
};

struct PairScore;

// pchor: the element of an ordinal pair for matrix type ma (5 PM with a printed line; 6 the
// canonical correlation, 9 tau-c, 10 Spearman, each with the information N/(1-r^2)^2; other
// types: polychoric without line).
//   table          <-->  the pair's frequencies; empty categories removed; under PM the
//                        influence weights on return, laid out as the table was passed
//   status         <--   kPair... value
//   info           <--   expected information N sum pi'^2/pi (PM: sum z pi)
//   thr1, thr2     -->   thresholds of the two variables (nr + 1, nc + 1 values)
//   listwise       -->   listwise switch (0 = pairwise deletion)
//   group1/2       -->   equal-threshold group words
//   pos1/2, nv     -->   positions of the variables in moments (means, then nv later the
//                        standard deviations)
//   pclose         <--   p-value of the test of close fit
//   count          <--   (optional) the pair's weighted count N
//   fit            <--   (optional) the fitted pair, filled when the polychoric estimate was made
//   ahead          -->   (optional) the search made ahead: used when it started from the same
//                        table and thresholds as this call's
double pchor(State& st, int nr, int nc, std::span<float> table, int& status, const std::string& name1,
             const std::string& name2, double& info, int ma, std::span<const float> thr1,
             std::span<const float> thr2, int listwise, int group1, int group2, int pos1, int pos2,
             std::span<const double> moments, int nv, double& pclose, double* count = nullptr,
             PairFit* fit = nullptr, const PairScore* ahead = nullptr);

// pcf: at rho, f = -sum f_ij ln pi_ij, g = df/drho and (mode 0) h = n sum pi'^2/pi (at least
// 1e-12). Mode 1 writes the influence weights z_ij into the table and sum z pi into h.
void pcf(int nr, int nc, std::span<float> table, std::span<const double> t1, std::span<const double> t2,
         double rho, double& f, double& g, double& h, double n, int mode);

// compbbe: the threshold terms of the influence of a case, by its row (side 0) or column (side 1)
// category i: sum_k dpsi/dtau_k (1{i <= k} - Phi(tau_k)) / phi(tau_k), psi = sum p s the score of
// the estimate per case.
//   s   -->  pi'/pi per cell, nr x nc by rows
//   p   -->  the observed proportions of the cells
//   pi    -->  the model's cell probabilities
//   corr  <--  the terms of categories 1..nr (side 0) or 1..nc (side 1)
void compbbe(std::span<const double> s, std::span<const double> p, std::span<const double> pi,
             std::span<const double> t1, std::span<const double> t2, int nr, int nc, double rho, int side,
             std::span<double> corr);

// prep: thresholds t(1..k+1) of a variable from its k category counts.
void prep(int k, std::span<const float> counts, std::span<float> t);

// chktab: removes the first empty row (else the first empty column) of the table; status 1
// when one was removed. Warnings 202/203 unless quiet. nr0, nc0 are the sizes as first passed.
void chktab(State& st, std::span<float> table, int& nr, int& nc, const std::string& name1, const std::string& name2,
            int& status, int nr0, int nc0, bool quiet);

// Test of the bivariate model of a pair, as printed on its line.
struct PairTest {
  bool computed = false;       // false: the statistics are shown as "n.a."
  double chi2 = 0.0;
  int df = 0;
  double p = 1.0;
  bool rmseaComputed = false;  // false when df <= 0
  double rmsea = 0.0;
  double pclose = 1.0;         // p-value of the test of close fit
};

// The outcome of the rho search of a pair: the estimate, -sum f ln pi and the information at the
// last evaluation, the status (kPair...) and whether the search converged.
struct PairSearch {
  double rho = 0.0, f = 0.0, info = 0.0;
  int status = kPairEstimated;
  bool converged = false;
};

// The rho search (and under PM the influence weights) of an ordinal pair, made ahead of pchor,
// on another thread, from the pair's table, thresholds and moments.
struct PairScore {
  bool valid = false;           // false: no polychoric estimate to make (too few categories, other type)
  int nr = 0, nc = 0;           // categories left after the empty ones were removed
  uint64_t digest = 0;          // of the bits of the table and the thresholds the search used
  PairSearch search;
  bool weighted = false;        // weights and weightInfo hold the influence weights (PM)
  std::span<const float> weights;
  double weightInfo = 0.0;
  int group1 = 0, group2 = 0;   // the equal-threshold group words and
  double eps = 0.0;             // the close-fit bound the test was made for
  PairTest test;                // the test of the model (computed when the search converged)
};

// scoreAhead: the search pchor makes for the same arguments (fromMargins: thresholds from the
// table's margins, as under pairwise deletion); block holds the table (nr x nc). The influence
// weights go to room (nr x nc values), which must outlive the result.
PairScore scoreAhead(int nr, int nc, std::span<const float> block, std::span<const float> thr1,
                     std::span<const float> thr2, bool fromMargins, int pos1, int pos2,
                     std::span<const double> moments, int nv, int ma, int group1, int group2, double eps,
                     std::span<float> room);

// closeFit: p-value, RMSEA and close-fit p-value of test.chi2 on test.df for n cases.
void closeFit(const State& st, PairTest& test, double n);

// printPairLine: the pair's line under the test table heading: names, coefficient and its kind
// ("PC", "PS", "PE"), then the test when given and |rho| < 1.
void printPairLine(State& st, const std::string& name1, const std::string& name2, double rho, const char* kind,
                   const PairTest* test);

// countTest: counts a tested pair in st.pvtab and its close-fit p-value below (or, when
// inclusive, at most) 0.005, 0.01 and 0.05.
void countTest(State& st, double pclose, bool inclusive);

// Warning of a unit correlation (|element| >= 0.9995 under PM, ma = 5): ERROR CODE 206.
void unityWarning(State& st, double element, int ma);

}  // namespace galvir
