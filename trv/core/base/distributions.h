// Distribution functions of the report's tests, and a factorial.
#pragma once

namespace trv {

// n! in double precision, n = x truncated toward zero (1 for n below 1).
double factorial(double x);
// Upper-tail probability of a chi-square statistic x on df degrees of freedom
// (chi = 1, Wilson-Hilferty) or the two-sided normal probability of x
// (otherwise), by a polynomial approximation of the normal tail.
double p_value(double x, double df, int chi);
// Two-sided probability of Student's t by a series correction of the normal tail.
double t_p_value(double t, double df);
// Two-sided 5% critical value of t on the grid 1.960 .. 2.209.
double t_critical_value(double df);

}  // namespace trv
