// Effects decomposition of the structural model: total and indirect effects of the exogenous
// variables, among the endogenous variables and on the y-variables, with their standard
// errors or standardized.
#pragma once

#include <span>
#include <vector>

#include "state.h"

namespace korvel {

// The effect matrices of the current group (by rows; empty when not formed).
struct Effects {
  int p = 0, m = 0, n = 0;        // y-variables, etas, ksis
  bool ly = false, lx = false, be = false, ga = false;
  std::vector<double> a;          // (I - B)^-1, m x m
  std::vector<double> total;      // A G (G when B is absent), m x n
  std::vector<double> indirect;   // A G - G
  std::vector<double> etaTotal;   // A - I
  std::vector<double> etaIndirect;  // A - I - B
  std::vector<double> yTotal;     // LY A, p x m
  std::vector<double> yIndirect;  // LY A - LY
  std::vector<double> ksiOnY;     // LY A G (LY G without B), p x n
  bool singular = false;          // I - B could not be inverted
};

// The effect matrices of the current group's parameter values.
Effects effectMatrices(const State& st);

// Standard errors of the effect matrices by the delta method, indexed like them.
struct EffectErrors {
  std::vector<double> total, indirect, etaTotal, etaIndirect, yTotal, yIndirect, ksiOnY;
};
//   c  -->  packed covariance matrix of the estimates (order NOI); its diagonal is divided by
//           the standard-error divisor
EffectErrors effectErrors(const State& st, const Effects& e, std::span<const double> c);

// effect: prints the effects of the current group.
//   c     -->  packed covariance matrix of the estimates (empty: no standard errors)
//   standardized  -->  0 with standard errors, 1 standardized (by /DIM/ LSS)
//   mode          -->  0 the full decomposition; 1 the reduced form of the printed solution
void effect(State& st, std::span<const double> c, int standardized, int mode);

}  // namespace korvel
