// Information matrix of the free parameters: expected second derivatives of the fit
// function, reduced for constrained parameters and inverted.
#pragma once

#include <span>

#include "state.h"

namespace korvel {

// info: the information matrix at slot E (packed, order NOI).
//   mode    -->  0, -1: inverted with 5.0E-12; -2: inverted with IC; -3: not inverted;
//                -4: as -3 weighted by Sigma; -5: as -4 with the weight vector applied;
//                >= 1: report the failure err recorded by an earlier call
//   err    <-->  0 success; -1 Sigma failed in some group; k > 0 the inversion failed at
//                pivot k (the parameter numbered k)
//   console -->  1: progress lines on the console
//   reuse   -->  true: the matrix last computed (modes 0 to -3) is taken again when the
//                parameter matrices, the method and the pass are still those it was computed at
//   estimates -> true: the information whose inverse is the covariance matrix of the
//                estimates (the means weighed by meanInformationWeight); false: the information
//                of the fit function, which the minimiser and the final-point test take
void info(State& st, int mode, int& err, int console, bool reuse = false, bool estimates = false);

// The weight of the means beside the covariances in the information that gives the
// covariance matrix of the estimates of group g: a model of observed variables fitted by ML
// or GLS takes the sample means as those of N_g cases, its covariances with N_g - 1 degrees of
// freedom, N_g / (N_g - 1); 1 otherwise.
double meanInformationWeight(const State& st, int g);

// The information matrix kept for info's reuse no longer holds (the data or the model changed).
inline void forgetInformation(State& st) { st.information.valid = false; }

// rede: mode 0 reduces the packed e (order noi) for the ncon dependent parameters,
// e <- J'eJ with J = [I; dc']; mode 1 expands the inverse of the reduced leading block.
//   dc  -->  (noi - ncon) x ncon, by columns
void rede(std::span<double> e, std::span<const double> dc, int noi, int ncon, int mode);

// omw: a_i := b_i a_i, i = 1..n.
void omw(std::span<double> a, std::span<const double> b, int n);

}  // namespace korvel
