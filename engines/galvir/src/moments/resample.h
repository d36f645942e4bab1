// Routines the moment driver calls at fixed points of a problem: histogram classes and censored
// variables (`scalev`, `censor`), the univariate marginal parameters of ordinal variables
// (`altprm`), resampled moments (`bootset`), the score covariance matrix and Cholesky factors
// (`comptr`, `triang`), simulated cases (`simulate`), one case's asymptotic-covariance terms
// (`compsw`), the matrix printer with standard errors (`pmsletv`), the workspace layout (`allo`)
// and the summary of bootstrap and simulated samples (`cmpw`).
//
// Packed matrices are lower triangles by rows; full n x n matrices are stored column after
// column, element (i, j) at [(j-1)n + i - 1].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// scalev: histogram classes of every non-ordinal variable (lower limit and class width on the
// deviation scale in its diagonal block) and the censored-normal estimates of censored
// variables. True (failure) after a "CAN NOT BE CENSORED." message.
bool scalev(State& st);

// censor: censored-normal mean and extremes of one variable.
//   code  <--> censoring code (cleared when minimum = maximum)
//   rec   <--> statistics record: minimum and maximum nudged inwards by 5.0E-7; slots of the
//              lower and upper values and of the adjusted sum set
//   n      --> total weight
//   mean  <--> mean (the adjusted mean when n > 0)
void censor(int& code, StatRecord& rec, double n, double& mean);

// altprm: univariate marginal parameters of the ordinal variables.
//   mode          --> 0 print (and write the thresholds to `thresholdUnit` when not 0),
//                     otherwise store the parameters into st.mw.moments
//   suppress      --> 1: no heading
//   printOn       --> 0: nothing printed
void altprm(State& st, int mode, int thresholdUnit, int suppress, int printOn);

// bootset: the sample's mean and standard deviation (i = j) or covariance (i != j) from the
// pair block's sums, in single precision; nothing when the pair's weight is at most 1.
//   block    --> the pair's cell block (sum w, sum w di, sum w di^2, sum w dj, ...)
//   moments <--> st.mw.moments layout (sample means in the fourth quarter, sd in the second)
//   element <--> i != j: the cross products / (n - 1) on entry, the covariance on return
void bootset(const float* block, std::vector<double>& moments, int nvar, int i, int j, double& element);

// comptr: covariance matrix of the variables with ordinal variables scored 1..K, from the pair
// blocks, and the inverse of its Cholesky factor.
//   m      <--  packed matrix (npair)
//   t      <--  n x n, the inverse of L for M = LL' (as far as it could be formed)
//   centre <--  n means of the scored variables
void comptr(const MomentWork& mw, int matrixType, std::vector<double>& m, std::vector<double>& t,
            std::vector<double>& centre);

// triang: Cholesky factor L of a packed matrix A = LL', or its inverse.
//   t      <--  n x n; lower triangle L (or L^-1 with invert = 1), upper triangle 0; the columns
//               after a failing pivot are left as they were
//   tol    -->  smallest accepted pivot
// Returns 0, or 1 at the first pivot below tol.
int triang(int n, const std::vector<double>& a, std::vector<double>& t, double tol, int invert);

// simulate: one simulated case x = L z, z standard normal from `randa` and Φ⁻¹; ordinal
// variables are cut at their thresholds into categories 1..K (single-precision comparison, a
// value equal to τk falls into k), other variables get their means added.
//   l   --> n x n factor of the real-data matrix
//   x  <--  the case (n values); z <-- work (n)
void simulate(const std::vector<double>& l, std::vector<double>& x, std::vector<double>& z,
              const std::vector<double>& means, int nvar, int32_t& seed, const std::vector<float>& thresholds,
              int maxcat, const std::vector<int>& kinds);

// compsw: one case's contribution to the asymptotic covariance and variance accumulators.
//   x         --> deviations (category numbers for ordinal variables)
//   s        <--  work: the case's element terms (npair, or the off-diagonal pairs under PM)
//   zeta     <--> per continuous variable the last standardized value (kept when |sd| <= 0.001)
//   r         --> the correlation matrix (packed); sd --> standard deviations
//   w         --> case weight; n --> N
void compsw(const MomentWork& mw, int matrixType, const std::vector<double>& r, const std::vector<double>& sd,
            const std::vector<double>& x, std::vector<double>& s, std::vector<double>& zeta, double w,
            std::vector<double>& acm, std::vector<double>& av, bool acmWanted, bool avWanted, double n);

// pmsletv: a packed matrix with standard errors and t-values under a title (the conditional
// covariance matrix); nothing for n = 0. Six columns a block when `narrow` is set, else ten.
void pmsletv(State& st, int n, const std::vector<double>& values, const std::vector<double>& stderrs,
             const std::string& title, const std::vector<std::string>& names, int narrow);

// Layout of the moment driver's arrays in the workspace: the start position of each array
// (one-based, in doubles) for R raw variables, N analysed, MAXCAT C and H homogeneity groups,
// from the first free position s; `next` is the next free position, rounded up to even.
struct AlloLayout {
  std::vector<long long> start;  // 16 arrays in the order of the layout table
  long long next = 0;
};
AlloLayout alloLayout(int rawVars, int nvar, int maxcat, int homGroups, long long first);

// allo: the number of doubles the problem needs (the set-up and printing arrays and the moment
// computation's arrays).
long long allo(State& st);

// cmpw: the summary of bootstrap and simulated samples.
int cmpw(State& st);

// cmpw inputs.
struct CmpwInput {
  int matrixUnit = 0;   // per-sample matrices
  int acmUnit = 0;      // asymptotic covariance file (0 none)
  int avUnit = 0;       // asymptotic variance file (0 none)
  int meansUnit = 0;    // per-sample means
  int m = 0;            // values per sample matrix
  int nvar = 0;
  double no = 0.0;      // number of cases
  double sf = 1.0;      // sample fraction
  int unitDiagonal = 0; // 1: the matrices carry a unit diagonal that is left out
  int ma = 0;           // matrix type written into the file headers
  int xd = 0;           // matrices written without diagonal
  int outUnit = 0;      // output matrix file (0 none)
  int simulated = 0;    // 1: simulated samples
  int narrow = 1;       // narrow print
};

// Summary of the bootstrap or simulated samples: mean matrix and means (printed), asymptotic
// covariance and variance files from their spread. Returns the number of samples read.
int cmpwSummary(State& st, const CmpwInput& in, std::vector<double>& meanMatrix, std::vector<double>& meanVector);

}  // namespace galvir
