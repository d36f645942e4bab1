// Growth curves of the per-unit least-squares fits: the curve selected for the fit, its value
// at one time point, forward-difference gradients, and the bounded Newton step of all the
// optimisers of the nonlinear run.
#pragma once

#include <span>

#include "state.h"

namespace nivostat {

// Stage codes of one fit: 1-3 shape-exponent start forms (MONOMOLECULAR, LOGISTIC, GOMPERTZ),
// 7 and 8 straight lines on log data (EXPONENTIAL, POWER starts), 10 EXPONENTIAL, 11 POWER,
// 12 MONOMOLECULAR, 13 LOGISTIC, 14 GOMPERTZ.
struct Choice {
  int code1 = 0;
  int code2 = 0;  // curve code of the second component, 0 when fitted alone
  int npar1 = 0;
  int npar2 = 0;  // 0 except during the joint two-component fits
  int sign1 = 1;
  int sign2 = 0;
};

// One component of a curve at t (codes 1 LOGISTIC, 2 GOMPERTZ, 3 MONOMOLECULAR, 4 POWER,
// 5 EXPONENTIAL; amplitude amp, second and third coefficients c2, c3, sign s): its value and
// the analytic derivatives with respect to the amplitude (the shape) and to c2 and c3.
struct CurveTerm {
  double value = 0.0, shape = 0.0, d2 = 0.0, d3 = 0.0;
};
CurveTerm curveTerm(int code, double amp, double c2, double c3, int s, double t);

// fct: the curve value at t. par holds b1, b2, (b3), then the total level b1 + a2 of the second
// component, c2, (c3). POWER is 0 at t <= 0.
double fct(const Choice& ch, std::span<const double> par, double t);

// nderiv: g := the forward-difference gradient of fct at t (f0 its value there); par is
// perturbed one element at a time and restored by subtracting the step again.
void nderiv(const Choice& ch, int n, double t, double f0, std::span<double> par, std::span<double> g);

// stpcon: one bounded Newton step from the bordered packed matrix a (order n = v + 1: the
// second derivatives, the negative gradient in row n, the criterion in (n,n)). x is put onto a
// bound it lies within 1e-9 of; step := the step, shortened so that x + step keeps within the
// bounds; a := the inverse of the free block (zero elsewhere). outcome per parameter: 2 free,
// 1 held at a bound or fixed, 0 left out, -1 at a bound but not held. Bounds violated by more
// than 1e-9 or a negative diagonal stop the run.
void stpcon(State& st, double tol, std::span<double> a, std::span<double> step, std::span<double> x,
            std::span<const double> lower, std::span<const double> upper, int n, std::span<double> scale,
            int& nout, int& nheld, int& naway, std::span<int> state, std::span<int> outcome);

// A console line of the nonlinear run (the console in console mode, else standard error).
void consoleLine(State& st, const std::string& line);

}  // namespace nivostat
