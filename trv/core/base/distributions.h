// Distribution functions of the report's tests, and a factorial.
#pragma once

namespace trv {

// ln 2 pi, the constant of every normal likelihood.
inline constexpr double log_two_pi = 1.8378770664093454836;

// n! in double precision, n = x truncated toward zero (1 for n below 1).
double factorial(double x);
// Upper-tail probability of a chi-square statistic x on df degrees of freedom
// (chi = 1, Wilson-Hilferty) or the two-sided normal probability of x
// (otherwise), by a polynomial approximation of the normal tail.
double p_value(double x, double df, int chi);
// Two-sided probability of Student's t by a series correction of the normal tail.
double t_p_value(double t, double df);
// Two-sided 5% critical value of Student's t on df degrees of freedom
// (the 0.975 quantile); HUGE_VAL for df <= 0.
double t_critical_value(double df);

}  // namespace trv

namespace trv {

// ln Gamma(x) by Stirling's series after shifting x to at least 7.
double log_gamma(double x);
// The standard normal deviate z with P(Z < z) = p (rational approximation).
// <-- failed: 1 when p is too close to 0 or 1 (result 0), else 0.
double normal_quantile(double p, int& failed);
// Chi-square quantile with v degrees of freedom at probability p, from the
// first approximation of the percentage-point algorithm (no refinement).
// --> lngamma_half_v: ln Gamma(v/2).  <-- fault: 1 (result -1) when p lies
// outside [0.000002, 0.999998], else 0.
double chi_square_quantile(double p, double v, double lngamma_half_v, int& fault);
// Chi-square quantile of a unit's rank: p = (k + 0.5) / n with k its 0-based
// position in `order` (n unit numbers in ascending order of the statistic).
// 0 when the unit is not in the order; -99 on a fault.
double rank_chi_square_quantile(int unit, double v, int n, const int* order);

}  // namespace trv
