// Numerical core of the exploratory factor analysis of both engines: maximum-likelihood
// extraction by Newton-Raphson on the log unique variances, the least-squares (MINRES)
// function with its Hooke-Jeeves and Fletcher-Powell minimisers, varimax and promax
// rotations, the reference-variable search and the labelled factor-matrix printer.
//
// Storage: a symmetric matrix of order n is its packed lower triangle by rows, (i, j), j <= i,
// at i(i-1)/2 + j; loadings are p x k variable by variable, (i, j) at (i-1)k + j; a set of n
// eigenvectors is held component by component, component i of vector t at (i-1)n + t.
// Positions are one-based in the comments; spans are indexed from 0.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/kernels.h"

namespace engines {

// ------------------------------------------------------------------ triangular kernels

// tsmsl: Cholesky factor T (packed lower, A = T T') of the packed matrix a of order n, column
// by column through the Schur complements; a is destroyed. flag <-- 1 when a pivot falls
// below tol (T is then incomplete), else 0.
void tsmsl(int n, std::span<double> a, std::span<double> t, double tol, int& flag);
// iltmsl: x := T^-1 of the packed lower-triangular t of order n.
void iltmsl(int n, std::span<const double> t, std::span<double> x);
// solve: H x = b for packed symmetric h by elimination without pivoting (LDL'); x replaces
// b and h is overwritten by its factors. flag <-- 1 when a pivot is below tol.
void solve(int n, std::span<double> h, std::span<double> b, double tol, int& flag);

// ------------------------------------------------------------------ maximum likelihood

// /MN/: the fields the extraction uses.
struct Mn {
  double f = 1.0e10;  // function value of the last accepted point
  int p = 0;          // variables
  int m = 0;          // factors
  int method = 3;     // maximum likelihood
};

// /KERN/: the working state of one extraction.
struct Kern {
  double floor = 0.01;      // a second-derivative diagonal at or below it freezes the variable
  double lowTheta = 0.0;    // ln of the lower bound of psi
  int notConverged = 1;
  int pm = 0;               // p - m
  int exact = 0;            // 0 approximate second derivatives, m exact ones
  int maxHalf = 10;         // step halvings allowed in one evaluation
  int packed = 0;           // p(p+1)/2
  int firstSmall = 0;       // p - m + 1
  int iterations = 0;       // accepted evaluations
  bool holdBound = false;   // a variable on the lower bound that the gradient pushes down is held
};

// One extraction: its inputs, state records and work arrays.
struct MlExtraction {
  int p = 0, m = 0;
  std::span<const double> s, sinv;  // sample matrix and its inverse (left unchanged)
  bool skipNonPositive = true;      // an eigenvalue <= 0 takes no part in F (korvel87)
  Mn mn;
  Kern kern;
  std::vector<double> omega;        // eigenvectors (n per variable), later the loadings
  std::vector<double> a;            // Psi^1/2 S^-1 Psi^1/2; also H
  std::vector<double> psiHalf;      // psi^1/2; psi on return
  std::vector<double> theta, theta0, eig, g, c, gcopy;
  std::vector<double> frozenH, frozenG;
  std::vector<int> frozen;
};

// fctgre: function and gradient at theta, halving the step towards theta0 while the value
// exceeds mn.f; on acceptance stores the value and copies theta into theta0.
// Returns 0 accepted, 1 too many halvings.
int fctgre(MlExtraction& x);
// incpsi: Newton correction, new theta and convergence decision.
//   delta  -->  switch tolerance between the two second-derivative forms
//   eps    -->  lower bound of psi and convergence tolerance
// Returns 0 step taken, 1 singular system.
int incpsi(MlExtraction& x, double delta, double eps);
// heyw: loadings when h >= 1 variables have psi^1/2 = 0: with S^-1 = T T' and the m smallest
// eigenpairs (E, V) of T' Psi T, Lambda = T^-T V (I - E)^1/2 into x.omega (p x m).
// Returns 0, or 1 when the Cholesky factor of S^-1 meets a pivot below 1e-6.
int heyw(MlExtraction& x);
// nwtrap: m factors of the packed p x p matrix s (inverse sinv) by maximum likelihood.
//   eps, delta, maxit, maxhalf  -->  0.005, 0.1, 30, 10 from the drivers
//   loadings  <--  p x m;  psi  <--  p unique variances (0 for Heywood variables)
//   mn        <--  final function value in mn.f
//   solution  -->  when given, called with the p unique variances each time the criterion is
//                  met: false (no solution yet) iterates on to maxit, by the step in the unique
//                  variances that it returns (p values; taken to the lower bound at most), or
//                  else by Newton steps with a variable on the lower bound held there while the
//                  gradient pushes it down; the point reached at maxit is returned as
//                  converged for the caller to test
//   start     -->  p unique variances to start from (empty: (1 - m/2p)/s^ii; those at or below
//                  eps start on the lower bound)
// Returns 0 converged, 1 not converged (loadings and psi undefined).
int nwtrap(std::span<const double> s, std::span<const double> sinv, int p, int m, double eps,
           double delta, int maxit, int maxhalf, bool skipNonPositive,
           std::vector<double>& loadings, std::vector<double>& psi, Mn& mn,
           const std::function<bool(std::span<const double> psi, std::vector<double>& step)>& solution = {},
           std::span<const double> start = {});

// ------------------------------------------------------------------ least squares (MINRES)

// /FSPMR/ (and /FSPOR/ of the ordinal analysis, a second record of this type).
struct MinimiserState {
  double alpha = 1.0;        // step of the next line search
  double slopeRatio = 0.1;
  double expansion = 2.0;
  double contraction = 0.75;
  double eps = 0.0005;
  int limit = 0;             // iteration limit of the current stage
  int trials = 10;           // trial points per line search
  int count = 0;             // iterations of the current stage
};

// The least-squares problem: p variables, k factors, r the p(p-1)/2 off-diagonal elements of
// the correlation matrix in row order. The free loadings x (n = kp - k(k-1)/2) are held row by
// row; in row i <= k only the first i are free.
struct UlsProblem {
  int p = 0, k = 0;
  std::span<const double> r;
  int free() const { return k * p - k * (k - 1) / 2; }
};

// ufunct: unpacks x into the p x k loadings (fixed zeros) and returns sum_{i>j} t_ij^2.
double ufunct(const UlsProblem& u, std::span<const double> x);
// ulsfunct: F = 1/2 sum t_ij^2 (each t_ij rounded to single precision), gradient g; flag 1
// also the Gauss-Newton matrix G (packed n x n), flag 2 with the second-derivative term;
// with flag > 0, G is inverted in place (ier from the inverter).
void ulsfunct(const UlsProblem& u, std::span<const double> x, double& f, std::span<double> g,
              std::span<double> gm, int flag, double tol, int& ier);
// lavmr: converged when |g_i| <= eps where |x_i| <= 1 and |g_i| <= eps |x_i| elsewhere.
bool lavmr(int n, std::span<const double> g, std::span<const double> x, double eps);
// uhoje: Hooke-Jeeves search from x with the steps; x <-- the best point, f <-- its value.
void uhoje(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<double> steps,
           double& f);
// lineSearch: the search of searchmr for any function: eval(x, f, g) gives the value and the
// gradient; trialLine, when set, receives each trial (number, step, slope, value).
using Evaluator = std::function<void(std::span<const double>, double&, std::span<double>)>;
using TrialSink = std::function<void(int, double, double, double)>;
int lineSearch(int n, const Evaluator& eval, MinimiserState& ms, std::span<double> x,
               std::span<const double> d, double& f, std::span<double> g, const TrialSink& trialLine);
// searchmr: line search along x - alpha d from the point x (value f, gradient g).
// Returns 1 or 2 when a lower point replaced x (f, g updated), 3 when d is no descent.
int searchmr(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<const double> d,
             double& f, std::span<double> g);
// flepowmr: Fletcher-Powell from x; h the packed n x n direction matrix (mode 1 keeps it,
// 2 updates it by Davidon-Fletcher-Powell, 3 recomputes the inverted Gauss-Newton matrix).
// Returns 0 converged, 4 iteration limit reached (x holds the point reached).
int flepowmr(const UlsProblem& u, MinimiserState& ms, std::span<double> x, std::span<double> h,
             int mode);
// uls: Hooke-Jeeves from x = 0.5 (steps 0.05, at most 100 iterations), then Fletcher-Powell
// in mode 1 (50 iterations) and mode 2 (200; each search from the full step, gradient test
// 1e-5). x <-- the minimising free loadings.
// Returns the status of the last stage.
int uls(const UlsProblem& u, MinimiserState& ms, std::span<double> x);

// ------------------------------------------------------------------ rotations

// varmax: varimax rotation of the p x k loadings in place with the row normalisers h_i
// (rows are multiplied by h_i before and divided after); each column's largest loading is
// made positive. At most 1000 cycles.
void varmax(int p, int k, std::span<double> lambda, std::span<const double> h);
// Row normalisers of varmax: 1/sqrt(s_ii - psi_i) (korvel87) and 1/row length (galvir27).
std::vector<double> communalityNormalisers(int p, std::span<const double> s,
                                           std::span<const double> psi);
std::vector<double> rowLengthNormalisers(int p, int k, std::span<const double> lambda);
// promax: oblique rotation of the varimax loadings towards lambda |lambda|^power.
//   phi <-- packed k x k factor correlations; d <-- k column scales; q <-- k x k transformation
// Returns 0, or the inverter's error code (lambda unchanged).
int promax(int p, int k, std::span<double> lambda, std::span<double> phi, std::span<double> d,
           std::span<double> q, int power);

// ------------------------------------------------------------------ reference variables

// mfcj: w(i) := lambda_ij;  mbcj: lambda_ij := w(i), i = 1..p.
void mfcj(int p, int k, std::span<const double> lambda, int j, std::span<double> w);
void mbcj(int p, int k, std::span<double> lambda, int j, std::span<const double> w);
// findref: the reference variable of each factor (ref <-- k variable numbers, increasing),
// the factors put in their order (columns of lambda, rows and columns of phi).
void findref(int p, int k, std::span<double> lambda, std::span<double> phi, std::span<int> ref);

// ------------------------------------------------------------------ printer

// pmse: prints a loadings-type table in column blocks (ten columns, six with the width flag 1).
//   a       -->  p x k values (reference mode: then their standard errors)
//   sd      -->  p standard deviations (second pass of modes 1 and -2)
//   u      <-->  p unique variances (factor modes; one within 1e-12 of eps becomes 0, unless
//                `onBound`: it is printed as it is) or eigenvalues (mode 2); either way such a
//                row is followed by the Heywood warning
//   fmt     -->  row format, e.g. "(1H ,A8,10F11.2)"
//   mode    -->  0/1 loadings of a correlation/covariance matrix, 2 eigenvalues and vectors,
//                3 component table, -1/-2 reference-variable loadings
void pmse(int p, int k, std::span<const double> a, std::span<const double> sd,
          std::span<double> u, std::string_view fmt, std::string_view title, int mode,
          std::span<const std::string> labels, int wide, double eps, const LineSink& report, bool onBound = false);

// ------------------------------------------------------------------ value-returning entries

struct FactorFit {
  int status = 0;
  double f = 0.0;
  std::vector<double> loadings, psi;
};
// Maximum likelihood: S packed by rows; loadings p x k by variable.
FactorFit mlFactors(std::span<const double> s, int p, int k);
// MINRES of a correlation matrix (communalities above 1 scaled down to 1).
FactorFit minresFactors(std::span<const double> r, int p, int k);
// Varimax with the row-length normaliser.
std::vector<double> varimaxLoadings(std::span<const double> loadings, int p, int k);
struct Promax {
  std::vector<double> loadings, phi;
};
// Varimax, then promax with the given power (phi packed).
Promax promaxLoadings(std::span<const double> loadings, int p, int k, int power);

}  // namespace engines
