// Starting values of the EM iterations of a linear run: sigma(0)^2 from the
// pooled within-unit OLS residuals, Tau(0) from the dispersion of the OLS
// coefficients about their least-squares prediction.
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// What the starting values leave besides `sigma_squared` and Tau.
struct StartValues {
  std::vector<double> d_bar;  // r x r, D_bar(0)
  std::vector<double> v_bar;  // r x r, V_bar(0) / sigma(0)^2 (S_V / J) after the report
};

// `starting_values`: sigma(0)^2 and Tau(0) of a linear run (r > 0), after the
// least squares; prints the "STARTING VALUES" section and fixes an unusable
// Tau(0) (`fix_tau0`).  `fixtau` 5 becomes 0.
// --> labels: the random-effect row labels
// <-> st: gamma (least squares, read), sigma_squared and tau (written)
// Fatal code 18 without degrees of freedom; fatal code 0 for sigma(0)^2 <= 1e-8.
StartValues starting_values(Engine& e, ModelSpec& m, const RandomLabels& labels, UnitPassData& pass,
                            EstimationState& st);

}  // namespace trv
