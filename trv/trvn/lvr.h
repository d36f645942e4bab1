// Latent variable regression of TRVN.
#pragma once

#include <vector>

#include "estimation.h"
#include "results.h"
#include "settings.h"

namespace trv::trvn {

// `latent_variable_regression`: mode 1 regresses occasions on occasions with
// S = D, mode 0 random effects with S = Tau; `codes` gives each row of S its
// role (1 outcome, 2 predictor, else ignored).  Reads the inverse information
// of the last Fisher evaluation (S's elements first).
void latent_variable_regression(Engine& e, Reporter& rp, const RunSettings& s, const MultiFit& f, int mode,
                                const std::vector<double>& S, const std::vector<int>& codes);

}  // namespace trv::trvn
