// Chi-square variants of the fitted model beyond the minimum-fit-function chi-square: the
// normal-theory weighted least squares chi-square C2, the Satorra-Bentler scaled C3, the
// chi-square corrected for non-normality C4 and the mean-and-variance adjusted C5 with its
// estimated degrees of freedom (adjchi); the adjusted (sandwich) information matrix (compe);
// the moment weight matrices they rest on (we, setww, oc); the independence value of ULS and
// DWLS (ulsind) and the chi-square critical value behind the Critical N (chiinv).
//
// Moments of a group: the p(p+1)/2 variances and covariances in packed order, then, when
// means are modelled, the p means, addressed as the pairs (p+1, j): the moment (i, j) is at
// the packed position idx(i, j) of an order p+1 triangle without its last element.
#pragma once

#include <span>
#include <vector>

#include "state.h"

namespace korvel {

// Estimation method codes (/OUTP/ IME).
namespace method {
enum : int { ML = 0, ULS = 1, GLS = 2, IV = 3, WLS = 4, DWLS = 5 };
}

// Number of moments of a group of p variables (means included when modelled).
constexpr int momentCount(int p, bool means) { return p * (p + 1) / 2 + (means ? p : 0); }

// we: element of a weight matrix for the moment pair ((i,j),(k,l)), i >= j, k >= l.
//   source -->  WLS: the packed weight matrix over the moments; DWLS: the diagonal weights
//               (one per moment); not used by the other methods
//   method -->  IME; ma --> analysed-matrix code (3: diagonal moments carry no weight)
//   sigma  -->  packed p x p matrix the element is formed from (form 1: pass the inverse)
//   form   -->  1 the inverse (weight) form, 0 the covariance form
//   p      -->  observed variables; index p+1 is the mean row
double we(std::span<const double> source, int method, int ma, std::span<const double> sigma,
          int i, int j, int k, int l, int form, int p);

// gammaOverMoments: the asymptotic covariance matrix as read (packed over the moments it
// holds: without the diagonal ones for ma 3) spread over all moments of a group, in
// momentCount(p, means) order, packed; the moments it does not hold get 0.
std::vector<double> gammaOverMoments(std::span<const double> gamma, int p, bool means, int ma);

// setww: the packed weight matrix over all moments of a group (means included when means).
//   w  <--  momentCount(p, means) order, packed; resized
void setww(int p, bool means, std::span<const double> sigma, std::vector<double>& w,
           std::span<const double> source, int method, int ma, int form);

// oc: eigen-decomposition of the packed symmetric m x m matrix a by Jacobi rotations; the
// eigenvectors whose eigenvalue is at most 1e-8 come first in v.
//   v       <--  m x m, column after column (column k at v[(k-1) m ...])
//   lambda  <--  eigenvalues in the order of the columns of v
//   tol     <--  1e-8, the threshold used
// Returns the number of those leading eigenvectors (the basis of the null space).
int oc(int m, std::span<const double> a, std::vector<double>& v, std::vector<double>& lambda,
       double& tol);

// One group's moments as adjchi and compe take them.
struct GroupMoments {
  std::span<const double> sigma;      // packed fitted covariance matrix (order p)
  std::span<const double> weightBase; // compe: the matrix W is built from (S^-1 for GLS,
                                      // Sigma^-1 otherwise), packed order p
  std::span<const double> residuals;  // s - sigma over the group's moments
  std::span<const double> gamma;      // packed asymptotic covariance matrix of the moments,
                                      // empty when none is attached
  std::span<const double> source;     // WLS / DWLS weights (see we), empty otherwise
  double share = 1.0;                 // the group's share of the sample
};

// Results of adjchi, per unit of the chi-square multiplier (the caller multiplies by n).
struct AdjchiResult {
  double c2 = 0.0;        // normal-theory weighted least squares chi-square
  double c3 = 0.0;        // Satorra-Bentler scaled chi-square
  double c4 = 0.0;        // chi-square corrected for non-normality
  double c5 = 0.0;        // mean-and-variance adjusted chi-square
  double dfAdjusted = 0.0;  // its estimated degrees of freedom d*
  double trace = 0.0;     // P = tr(M1^-1 M2)
  int error1 = 0;         // inversion code of M1 (0 good)
  int error2 = 0;         // inversion code of M2
  bool ran = false;       // false when 1 <= q < k did not hold
};

// adjchi: C2 to C5 from the moment derivatives.
//   p, means, ma  -->  moments per group (momentCount) and the analysed-matrix code
//   groups        -->  one entry per group (sigma, residuals, gamma, share)
//   delta         -->  k x q derivatives of the moments (k = all groups' moments, group
//                      after group) with respect to the q independent parameters, by rows
//   df            -->  the model's degrees of freedom (for C3)
AdjchiResult adjchi(int p, bool means, int ma, std::span<const GroupMoments> groups,
                    std::span<const double> delta, int q, int df);

// compe: the adjusted information matrix B = sum_g x_g (W_g D_g)' Gamma_g (W_g D_g), packed
// q x q, W_g the method's weight (form 1) from weightBase; a group without gamma takes the
// normal-theory covariance form at sigma in its place. Given the inverse information E
// (packed q x q), the sandwich E B E instead, formed as sum_g x_g P_g' Gamma_g P_g with
// P_g = W_g D_g E: E B E itself cancels to a few digits where the moments' units differ by
// orders of magnitude (B is then dominated by the moments in large units, which E cancels).
// ULS of covariances forms W_g D_g E from a QR factorisation of the weighted derivatives, not
// from E, which keeps too few digits there.
//   scale  -->  x_g, one per group
// Returns an empty vector when q < 1 or the method is WLS.
std::vector<double> compe(int p, bool means, int ma, int method,
                          std::span<const GroupMoments> groups, std::span<const double> scale,
                          std::span<const double> delta, int q, std::span<const double> e = {});

// dualBasis: M (M'M)^-1 for M (k x q by rows, k >= q), k x q by rows; empty where M is not of
// full column rank. By Householder QR with column pivoting of M with its columns of unit length
// and its rows in decreasing order of their largest element, M Pi = QR, M (M'M)^-1 = Q R^-T Pi':
// it keeps its digits where the rows' scales differ by orders of magnitude, as the derivatives
// of moments of variables in different units do (where (M'M)^-1 loses twice as many).
std::vector<double> dualBasis(std::span<const double> mat, int k, int q);

// ulsind: sum over i > j of s_ij^2 / (s_ii s_jj), the independence value of ULS and DWLS.
// Pairs with a non-positive variance are left out.
double ulsind(int p, std::span<const double> s);

// chiinv: x with P(chi2_df > x) = alpha within 1e-5, in single precision; 0 when df < 1
// or alpha is not inside (0, 1).
float chiinv(int df, double alpha);

}  // namespace korvel
