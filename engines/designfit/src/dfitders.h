// The model core of DesignFit: fitted means, variances, mean derivatives, log-likelihoods, the
// gradient and information, numeric derivatives, the dispersion derivatives and the scale.
#pragma once

#include <cmath>
#include <vector>

#include "shared/units.h"

namespace designfit {

// The model and its data. Matrices are column-major with the case as first index: Y and MU
// ncases by ncat, X ncases by ncov. npar counts the parameters of THETAKHAT (the dispersion
// last when it is one of them).
struct Glm {
  int ncases = 0, ncat = 1, neq = 1, ncov = 0, npar = 0;
  int dist = 6, link = 6, thrinc = 0, npow = 1;
  double* Y = nullptr;  // the guards of the log-likelihood may change it
  const double *X = nullptr, *N = nullptr, *O = nullptr, *W = nullptr, *F = nullptr;
  double y(int i, int j) const { return Y[static_cast<size_t>(j) * ncases + i]; }
  double x(int i, int k) const { return X[static_cast<size_t>(k) * ncases + i]; }
  double w(int i) const { return W[i] * F[i]; }
};

// Single-precision pi of the normal densities and the 1/2 ln(2 pi) terms.
inline constexpr double kPi = 3.1415927410125732;

// The mean of a binomial case under the logit, probit or complementary log-log link, kept
// inside (0, 1) as glm keeps it.
double binomialMean(int link, double eta);
// The weighted least-squares sums A += w x x' (p by p, row-major, the lower triangle) and b +=
// w z x over n cases in case order: row(i, x) gives case i's p values, terms(i, w, z) its weight
// and working value (false where they are not finite: then false). P: p where it is small (the
// sums held in locals), else 0.
template <int P, class Row, class Terms>
bool weightedSums(int n, int p, const Row& row, const Terms& terms, double* A, double* b) {
  constexpr int kFixed = P > 0 ? P : 1;
  double Al[kFixed * kFixed] = {}, bl[kFixed] = {}, xl[kFixed];
  std::vector<double> xs(P > 0 ? 0 : p);
  double* const sa = P > 0 ? Al : A;
  double* const sb = P > 0 ? bl : b;
  double* const x = P > 0 ? xl : xs.data();
  const int q = P > 0 ? P : p;
  for (int i = 0; i < n; ++i) {
    double w = 0.0, z = 0.0;
    if (!terms(i, w, z)) return false;
    row(i, x);
    for (int k = 0; k < q; ++k) {
      const double wx = w * x[k];
      sb[k] += wx * z;
      for (int l = 0; l <= k; ++l) sa[k * q + l] += wx * x[l];
    }
  }
  if (P > 0) {
    for (int k = 0; k < P * P; ++k) A[k] += Al[k];
    for (int k = 0; k < P; ++k) b[k] += bl[k];
  }
  return true;
}
// weightedSums compiled for up to six values a case.
template <class Row, class Terms>
bool weightedSums(int n, int p, const Row& row, const Terms& terms, double* A, double* b) {
  switch (p) {
    case 1: return weightedSums<1>(n, p, row, terms, A, b);
    case 2: return weightedSums<2>(n, p, row, terms, A, b);
    case 3: return weightedSums<3>(n, p, row, terms, A, b);
    case 4: return weightedSums<4>(n, p, row, terms, A, b);
    case 5: return weightedSums<5>(n, p, row, terms, A, b);
    case 6: return weightedSums<6>(n, p, row, terms, A, b);
    default: return weightedSums<0>(n, p, row, terms, A, b);
  }
}

// Fitted means of all cases from theta.
void nextmu(const Glm& g, const double* theta, double* MU);
// Packed variance matrix (order neq) of case i (zero-based).
void csigma_i(const Glm& g, int i, int neq, const double* MU, double phi, double* S);
// Packed derivative of the means in the linear predictors of case i.
void cdmu_ideta_i(const Glm& g, int i, int neq, const double* MU, double* D);
// Derivative of the means in the parameters of case i, neq rows by npar columns (MUL with a
// link other than LOGIT).
void cdmudetatimesa_i(const Glm& g, int i, const double* MU, const double* theta, double* A);
// Weighted log-likelihood over k response columns; the term of case i.
double clnltheta(const Glm& g, int k, const double* Y, double* MU, double phi);
double clnlitheta(const Glm& g, int i, int k, const double* Y, double* MU, double phi);
// The terms of the weighted log-likelihood that do not depend on the parameters and that
// clnltheta leaves out: -ln y! of a Poisson count, the log binomial coefficient of a binomial
// case (0 for the other distributions, whose likelihoods are whole).
double lnlconstant(const Glm& g);

// Score vector and expected information: AUGH = (I packed, g, 0). ierr 1 when a variance
// matrix cannot be factored.
void gradinfo(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
              const double* theta, double* AUGH, int& ierr);
// Observed information (the negative Hessian of the log-likelihood) of a cumulative-link
// multinomial model (OLOGIT, OPROBIT, OCLL) at theta, thresholds as they are (not increments),
// into the packed first npar(npar+1)/2 cells of AUGH. The expected information of gradinfo
// leaves out the terms of the second derivatives of the category probabilities, which are
// not zero at the estimates for these links. False when a case's category has no probability.
// With gradient, the score there too (from the same terms: the score that the variance matrices
// of gradinfo give loses digits where a category's probability is near 0).
bool ordinalInformation(const Glm& g, int npar, const double* theta, double* AUGH, double* gradient = nullptr);
// Per-case score contributions, ncases by npar.
void gradient(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
              const double* theta, double* FDOT, int& ierr);
// gradient and then gradinfo at the same means, a single-response model's in one pass.
void gradscores(engines::UnitTable* u, int unit, const Glm& g, int npar, double phi, const double* MU,
                const double* theta, double* FDOT, double* AUGH, int& ierr);
// gradscores of a single-response model with the case scores summed, in case order, over
// consecutive groups of cases of the given sizes (totals: groups by npar; the cases past the
// last group left out) instead of kept.
void gradtotals(const Glm& g, int npar, double phi, const double* MU, const std::vector<int>& sizes,
                double* totals, double* AUGH);

// Work arrays of the numeric derivatives, sized once from the data for up to npar parameters.
struct NumWork {
  std::vector<double> mu;                  // ncases by ncat: the means at a moved parameter vector
  std::vector<double> L0;                  // ncases: the case terms at theta
  std::vector<double> e, t0, ti, tj, tij;  // npar: steps and parameter vectors
  NumWork() = default;
  NumWork(const Glm& g, int npar);
};

// Central-difference derivatives of the log-likelihood, steps of a thousandth of a standard error; with the dispersion flag the last
// parameter is phi, and phi keeps the last value evaluated. w holds at least npar parameters.
void numgrad(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* G, NumWork& w);
void numhess(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* H, NumWork& w);
void numghess(const Glm& g, int npar, int dispersion, double& phi, const double* theta, double* AUGH,
              NumWork& w);
// Closed-form gradient and observed Hessian of the single-response distributions.
void gradhess(const Glm& g, int npar, double phi, const double* MU, double* AUGH);
// The same of NBIN, INVG and GAM with the dispersion phi the last of the npar parameters.
void psigradhess(const Glm& g, int npar, double phi, const double* MU, double* AUGH);
// Closed-form gradient and Hessian of a cumulative-link multinomial model (OLOGIT, OPROBIT, OCLL)
// at theta, the thresholds in increment form where g.thrinc is 1, in AUGH as gradhess leaves it;
// false when a case's category has no probability.
bool ordinalHessian(const Glm& g, int npar, const double* theta, double* AUGH);
// Second and first derivative of the log-likelihood in phi: closed form; by differences.
void psighess(const Glm& g, const double* MU, double phi, double* D);
// The first and second derivative in phi of the log-likelihood term of a response y with mean
// mu (NBIN, INVG, GAM; 0 for the others), unweighted.
void psiterms(const Glm& g, double y, double mu, double phi, double& first, double& second);
void npsighess(const Glm& g, double* MU, double phi, double* D);
// Deviance (scale 3) or Pearson (4) statistic, its degrees of freedom and the scale. known: the
// log-likelihood at MU and phi where the caller has it (NaN: computed here).
void cphi(const Glm& g, int npar, double* MU, double phi, int scaleCode, double& stat, int& idf, double& scale,
          double known = NAN);

// Residuals of every case on the residual export: for MUL the raw residual of each category but
// the last; otherwise raw, Pearson, deviance, likelihood, standardized Pearson and standardized
// deviance residuals. V is the packed inverse information whose leading ncov block gives the
// leverages; sigma the report's scale. Returns 0, or 1 when the unit is not connected.
int presiduals(engines::UnitTable& u, int unit, const Glm& g, const double* MU, double sigma, const double* V);

}  // namespace designfit
