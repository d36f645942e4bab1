// Censored (tobit) regression of one variable by Newton-Raphson in the transformed parameters
// gamma = beta / sigma, tau = 1 / sigma.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace galvir {

// The cases of one fit: rows of rowLength doubles; a case is used when neither y nor any
// covariate equals the missing-value code.
struct CensoredData {
  std::span<const double> cases;
  int rowLength = 0;
  int y = 0;               // zero-based column of the dependent variable
  std::vector<int> x;      // zero-based columns of the covariates
  double missing = -9.0e30;
  double lower = 0.0;      // cases at or below it are censored below
  double upper = 0.0;      // cases at or above it are censored above
};

// The thresholds of a variable from its statistics record: the lowest value c_l + 5e-7 with
// n_l cases, the highest c_u - 5e-7 with n_u cases. A bound held by a single case does not
// censor (it moves 1.0 further out).
void censorBounds(CensoredData& d, double cl, double nl, double cu, double nu);

// funca: phi(u) / Phi(u); funcb: its derivative -funca(u) (funca(u) + u).
double funca(double u);
double funcb(double u);

// crfctgr: -ln L at theta = (gamma_1 .. gamma_k, gamma_0, tau), its gradient and the packed
// inverse Hessian v. Returns 1 when tau <= 0, 2 when the Hessian is not positive definite.
int crfctgr(const CensoredData& d, std::span<const double> theta, double& f, std::vector<double>& g,
            std::vector<double>& v);

// nwtrapc: Newton-Raphson with step shrinking; returns the error code of the last evaluation.
// trace (when not null) gets the iteration table.
int nwtrapc(const CensoredData& d, std::vector<double>& theta, double& f, std::vector<double>& v,
            std::vector<std::string>* trace = nullptr);

struct CensoredFit {
  std::vector<double> b;   // slopes, intercept, error standard deviation
  std::vector<double> se;
  double f = 0.0;          // -ln L
  int error = 0;
  int n = 0;               // complete cases
};

// cregr's estimation: least-squares start values, the iteration and the back-transformation
// with delta-method standard errors. trace (when not null) gets the technical lines: start values,
// iterations, the estimates and their standard errors in both parameterizations.
CensoredFit censoredFit(const CensoredData& d, std::vector<std::string>* trace = nullptr);

}  // namespace galvir

namespace galvir {

// One censored variable of a pair: its values, its standardized residuals and its bounds.
struct CensoredMargin {
  std::vector<double> value, z;
  double lower = 0.0, upper = 0.0;
  std::vector<double> slopes;  // of the fit with covariates
  double sigma = 0.0;          // its error standard deviation
};

// bivcrf: -sum ln max(L_i, 1e-12) of the bivariate censored-normal likelihood at rho.
double bivcrf(const CensoredMargin& x, const CensoredMargin& y, double rho);

// bivcr: the correlation of the two latent variables (or residuals) by a bracketing search
// on the forward-difference derivative; trace (when not empty) gets the iteration lines.
double bivcr(const CensoredMargin& x, const CensoredMargin& y, std::vector<std::string>* trace = nullptr);

}  // namespace galvir
