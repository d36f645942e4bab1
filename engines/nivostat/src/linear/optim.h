// The random-part GLS step and the IGLS iterations of the general model.
#pragma once

#include "linear/igls.h"
#include "state.h"

namespace nivostat {

// rand: the random-part step of iteration `iteration`: new PHI3HAT, PHI2HAT, PHI1HAT, the
// deviance and the number of free parameters, the random-part table (the listing in the first
// iteration, unit 115 after).
void rand(State& st, Estimation& e, int iteration);

// optim: fixed step, residuals, random step and the convergence test until convergence or
// MAXITER; then the final tables copied into the listing.
void optim(State& st, Estimation& e);

}  // namespace nivostat
