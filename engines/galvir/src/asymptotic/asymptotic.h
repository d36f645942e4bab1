// Asymptotic covariance matrix and asymptotic variances of the sample moments or correlations:
// the routines that form them after the data pass, print them and write the asymptotic
// covariance file (OU SA/AC, file slot 5) and the asymptotic variance file (SV/AV, slot 6).
//
// Pairs (i, j), j <= i, run in packed lower-triangle order (1,1), (2,1), (2,2), (3,1), ...;
// for correlations (kinds 3 and 5) the diagonal pairs are left out. W is a packed lower
// triangle over pairs, V one value per pair. Both files hold N times the asymptotic
// covariances; their layout is in asymptotic/acfile.h.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Matrix kind codes of the asymptotic outputs (values of `para.ma`).
inline constexpr int kKindMoments = 1;       // MM
inline constexpr int kKindCovariances = 2;   // CM
inline constexpr int kKindKM = 3;            // KM (run as 5)
inline constexpr int kKindAugmented = 4;     // AM: the last variable is the constant 1
inline constexpr int kKindCorrelations = 5;  // PM

// True when the pairs of a requested kind include the diagonal pairs (all kinds but 3 and 5).
bool diagonalPairs(int requestedKind);

// Number of pairs of ni variables, with or without the diagonal pairs.
long long pairCount(long long ni, bool diagonal);

// 8-character label of pair (i, j): letter "S", "M" or "R" and the two numbers, e.g. "  S(2,1)",
// " R(12,3)", "M(11,10)".
std::string pairLabel(char letter, int i, int j);

// R(i,k)·R(j,l) + R(i,l)·R(j,k) over the packed triangle r (indices one-based).
double ww(int i, int j, int k, int l, const std::vector<double>& r);

// Turns the fourth-order sums of the data pass into the asymptotic covariance matrix of moment
// matrices (kinds 1, 2 and 4).
//   ni       -->  number of variables
//   n        -->  number of cases
//   covFlag  -->  not 0: W is formed
//   w        <--> on entry the sums over cases for all ni(ni+1)/2 pairs, on return W
//   s        -->  the moment matrix, packed, ni(ni+1)/2 values
//   varFlag  -->  not 0: V is formed
//   v        <--> on entry the sums over cases of the squares, on return V
//   sd       -->  standard deviations (not used)
//   kind     -->  matrix kind 1, 2 or 4
// Returns 0.
int trsw(int ni, double n, int covFlag, std::vector<double>& w, const std::vector<double>& s, int varFlag,
         std::vector<double>& v, const std::vector<double>& sd, int kind);

// Normal-theory asymptotic covariance matrix of product-moment correlations, written with its
// header to the covariance-file unit, or to the work file "CSCRATCH" in the run's scratch folder
// when the unit is 0.
//   unit     -->  covariance-file unit (0: none)
//   ni       -->  number of variables
//   r        -->  correlation matrix, packed, ni(ni+1)/2 values
//   w        <--  the values written, ni(ni-1)/2 pairs packed (filled for the prints)
//   v        <--  with varFlag set: the variances of the correlations
//   varFlag  -->  not 0: V is stored
//   kind     -->  the kind written into the header (5)
// Returns 0, also when the work file cannot be opened (nothing is written then).
int prsw(State& st, int unit, int ni, const std::vector<double>& r, std::vector<double>& w, std::vector<double>& v,
         int varFlag, int kind);

// Converts where needed, writes both files and prints both outputs.
//   ni             -->  number of variables
//   w              <--> W as `trsw` or the data pass left it; on return the matrix written, / N
//   v              -->  V
//   covUnit        -->  covariance-file unit (0: none)
//   varUnit        -->  variance-file unit (0: none)
//   matrixKind     -->  the matrix kind of the data pass
//   wp             -->  print width (1 narrow, 0 wide)
//   n              -->  number of cases
//   pa, pv         -->  print flags
//   ncont          -->  number of continuous variables (not used)
//   sd             -->  standard deviations
//   requestedKind  -->  the kind asked for
// Returns 0.
int prtw(State& st, int ni, std::vector<double>& w, std::vector<double>& v, int covUnit, int varUnit,
         int matrixKind, int wp, double n, int pa, int pv, int ncont, const std::vector<double>& sd,
         int requestedKind);

// The driver's asymptotic step of a problem, after the moment pass: runs `trsw`, `prsw` and
// `prtw` in their order on what the pass left in st.moments (N = para.no, NI = para.ni), for
// the units of file slots 5 and 6 and the PA and PV options; with bootstrapping `cmpw` takes
// the place of `prtw`. Nothing happens when no asymptotic output is asked for. Returns 0.
int asymptoticOutputs(State& st);

// Sums over the cases of the fourth-order products that `trsw` expects, for continuous data
// without missing values: deviations from the means for kind 2, raw values for kinds 1 and 4.
//   data   -->  cases one after another, ni values each
//   w      <--  covFlag set: ni(ni+1)/2 pairs packed, element (a,b) the sum of the products
//   v      <--  varFlag set: per pair the sum of the squared products
void fourthMomentSums(const std::vector<double>& data, int ni, int kind, int covFlag, std::vector<double>& w,
                      int varFlag, std::vector<double>& v);

}  // namespace galvir
