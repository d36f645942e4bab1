// The steps after the estimation of a linear problem: effect sizes of the fixed coefficients,
// the deviance test against the alternative model with the RMSEA interval, and the contrast tests.
#pragma once

#include <span>
#include <vector>

#include "linear/igls.h"
#include "state.h"

namespace nivostat {

// Opens the contrast file on unit 16 (the run stops when it does not exist), reads it through
// once and rewinds it. Returns the largest number of contrasts in a set (at least 1).
int contrastScan(State& st, int nf);

// confid: the interval (low, high) of lambda/n for the observed statistic n·xn with df degrees of
// freedom at confidence conf. A failed search writes its message and gives (0, 0).
void confid(State& st, double xn, double df, double n, double conf, double& low, double& high);

// The deviance test of the current model against the alternative one (when the alternative has
// a number of free parameters) and, for the two-level models against the saturated model, the
// RMSEA with its 95 percent interval.
void compareModels(State& st);

// contrast: the Wald statistic (Cb)'(CVC')^-1(Cb) of k contrasts (rows of c, nf weights each)
// for the estimates b with packed covariance v. Too many contrasts, negative weights with
// k = nf and a singular CVC' stop the run with their messages.
double contrast(State& st, int nf, int k, std::span<const double> b, std::span<const double> v,
                std::span<const double> c);

// The tests of every contrast set of the contrast file (unit 16) with their tables.
void contrastTests(State& st, const Estimation& e);

// The table of effect sizes of the fixed coefficients.
void effectSizes(State& st, const Estimation& e);

}  // namespace nivostat
