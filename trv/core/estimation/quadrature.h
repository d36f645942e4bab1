// The Gauss-Hermite rule of the quadrature stage.
#pragma once

#include "base/engine.h"

namespace trv {

// `gauher`: the n-point Gauss-Hermite rule for the weight e^(-x^2): nodes x
// in decreasing order (a middle node of odd n is stored as -0.0) and
// symmetric weights w.  Returns 1 when every root converged; otherwise the
// report gets "Too many iterations in gauher!" and the result is 0 (x and w
// are then incomplete).
int gauher(Engine& e, int n, double* x, double* w);

// `agq_iteration`: one step of the quadrature stage.  It computes the rule
// for `agq_points` nodes and changes no estimate; 1 when the rule was
// computed, 0 when `gauher` failed.
int agq_iteration(Engine& e, int agq_points);

}  // namespace trv
