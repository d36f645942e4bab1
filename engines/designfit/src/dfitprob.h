// Probability functions of DesignFit: normal tail and quantile, Student t areas, log-gamma and
// the (noncentral) chi-square distribution. Error codes come back through ierr.
#pragma once

namespace designfit {

// P(Z > z) when upper, else P(Z <= z).
double area_normal(double z, bool upper);
// Phi^-1(p); ierr 1 with -4 (p <= 0) or +4 (p >= 1).
double normp(double p, int& ierr);
// P(T_nu <= t); ierr 1 and 0 when nu < 1.
double lower_t_area(double t, int nu, int& ierr);
// Rough upper tail P(T_nu > t) in single precision; ierr 1 (nu < 2, result -1), 2..4 for
// 2 <= nu <= 4, else 0.
double upper_t_area(double t, double nu, int& ierr);
// ln Gamma(z) for z > 0 (ierr 0); ierr 1 and result untouched for z <= 0.
void lngamma(double z, double& result, int& ierr);
double lngamma(double z);
// psi(z) = d ln Gamma(z)/dz and psi'(z), for z > 0.
double digamma(double z);
double trigamma(double z);
// lower = P(F <= f), upper = P(F > f) for nu1 and nu2 degrees of freedom. ierr 1 for
// nu1 <= 0 or nu2 <= 0 and 2 for f < 0 (lower and upper untouched); otherwise the code of the
// incomplete beta ratio, 8 when its asymptotic expansion failed (the caller's "Error in BGRAT").
void fprob(int nu1, int nu2, double f, double& lower, double& upper, int& ierr);
// P(chi2_nu(lambda) <= x) for the truncated nu; the normal equivalent when the series fails.
void chisqp(double nu, double lambda, double x, double eps, int& ierr, double& p);
// Series value of the noncentral chi-square distribution function and density.
void nccspr(int nu, double lambda, double x, double eps, double& density, int& ierr, double& p);
// Standard normal deviate equivalent to P(chi2_nu(lambda) <= x).
double normal_chisq(double nu, double lambda, double x);
// Noncentrality lambda with P(chi2_nu(lambda) <= x) = p.
void nonccs(double x, double nu, double p, int& ierr, double& lambda);

}  // namespace designfit
