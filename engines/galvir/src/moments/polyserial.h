// Polyserial correlation of an ordinal and a continuous variable by two-step maximum
// likelihood, and the product-moment correlation of two continuous variables.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// pser: the element of an ordinal-by-continuous pair.
//   k           -->   categories of the ordinal variable
//   table       <-->  per category (sum of w d, sum of w d^2, sum of w), d the deviation of the
//                     continuous value from its mean; on return (d_k, v_k, N/n_k) after the
//                     maximum-likelihood estimate, (d_k, v_k, n_k) after the closed form (ma 6)
//   status      <--   0, 1 (fewer than two usable categories) or 101 (no convergence)
//   info        <--   information value
//   resampling  -->   number of bootstrap or simulated samples (> 0: resampling requested)
//   mean        -->   mean of the continuous variable
//   skip        -->   1 = return at once (a lagged variable of the pair)
//   count       <--   (optional) the pair's weighted count N
//   influence   <--   (optional, maximum likelihood without resampling) the estimate's influence
//                     per case of category k (as passed) with standardized continuous value z:
//                     c1 + c2 z + c3 z^2, three values per category (0 for a dropped one)
double pser(State& st, int k, std::span<float> table, int& status, const std::string& ordName,
            const std::string& contName, double& info, int ma, int resampling, double mean, int skip,
            double* count = nullptr, std::vector<double>* influence = nullptr);

// The two-step estimate from the averages over the cases of 1{y = k}, z 1{y = k} and z^2 1{y = k}
// (three per category, k categories): z standardized, the thresholds from the proportions, rho
// the minimum of F (bisection on its slope to the last bit). Used for the influence of the
// estimate, whose gradient in these averages it gives by central differences.
double twoStepPolyserial(int k, std::span<const double> averages);

// polyserf: at rho, f = sum n_k (ln s_k^2 + q_k/s_k^2), its half-derivative g and the
// approximate half second derivative h over the k categories of table (d_k, v_k, n_k triples),
// with the conditional moments a (E z | k) and b (Var z | k - 1).
void polyserf(State& st, int k, std::span<const float> table, std::span<const double> a, std::span<const double> b,
              double rho, double& f, double& g, double& h, const std::string& ordName, const std::string& contName);

// corr: product-moment correlation (ma 3 KM or >= 5) or the covariance itself (MM, CM, AM).
//   w      -->  the pair's number of cases
//   info  <-->  w/(1 - r^2)^2 when |r| < 1, else unchanged
//   print  -->  non-zero: the pair line under PM
double corr(State& st, float w, const std::string& name1, const std::string& name2, int& status, int ma,
            double cov, double sd1, double sd2, double& info, int print);

}  // namespace galvir
