// UBN estimation of the ordinal factor model: every ordinal variable is a cut standard normal
// variable; the factor model holds for the latent correlations; the parameters minimise the
// summed Kullback-Leibler divergence of the univariate and bivariate margins (factor/ordinal.h
// gives the cell layout).
#pragma once

#include <cstdint>
#include <vector>

namespace galvir {

// Thresholds from the univariate proportions p (cell-vector layout): tau_a = gauinvorf(p1+..+pa).
std::vector<double> ct(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& p);

// Polychoric correlation of one pair with fixed thresholds. cnt: the ki x kj table, category
// of j outer, of i inner. ierr <-- 0, 101 no convergence, 102 rho ran to +1, 103 to -1.
double pocr(double n, int kj, int ki, const int32_t* cnt, const double* thrj, const double* thri, int& ierr);
// Function, gradient and information of -sum n ln pi at rho.
void pcforf(double n, int kj, int ki, const int32_t* cnt, const double* thrj, const double* thri,
            double rho, double& f, double& g, double& h);

// Margins of the latent model: univariate from the thresholds, bivariate from the thresholds
// and the pair correlations r (pair order (2,1), (3,1), (3,2), ...).
struct UbnFit {
  double f = 0.0;              // sum of the margin fits
  std::vector<double> fm;      // fit per margin, packed triangle
  std::vector<double> exp;     // fitted cell vector
};
// Margins visited as univariate 1, then for i = 2.. the pairs (i, 1..i-1) and univariate i.
UbnFit xfunct(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& obs,
              const std::vector<double>& c, const std::vector<double>& thr, const std::vector<double>& r);

// UBN parameter vector: per variable tau_1 and ln(tau_a - tau_{a-1}); then the free loadings
// (lambda(i, f) fixed at 0 for f > i).
std::vector<double> btlatox(const std::vector<int>& k, int nfac, const std::vector<double>& thr,
                            const std::vector<double>& lam);
void bxtotla(const std::vector<int>& k, int nfac, const std::vector<double>& x, std::vector<double>& thr,
             std::vector<double>& lam);
// R(pair) = sum_f lambda(i, f) lambda(j, f).
std::vector<double> lator(int nvar, int nfac, const std::vector<double>& lam);

// Hooke-Jeeves pattern search without iteration limit: steps are halved until all are below
// tol. x <-- the best point; returns the objective there (evaluated last).
template <class Objective>
double bhoje(std::vector<double>& x, std::vector<double> step, double tol, Objective&& objective);

}  // namespace galvir

#include "factor/ubn_search.h"
