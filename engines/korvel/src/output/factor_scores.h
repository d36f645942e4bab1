// Factor score regressions: the weights that predict the latent variables from the observed
// variables, Cov(latent, z) Sigma^-1, printed and written to the factor-score file.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// The regression weights of the current group: NE x (NY + NX) for the etas and NK x (NY + NX)
// for the ksis, by rows, observed variables y then x. Sigma must be current (sigma).
//   ok  <--  false when Sigma is not positive definite (no weights)
struct ScoreWeights {
  std::vector<double> eta, ksi;
  bool ok = false;
};
ScoreWeights scoreWeights(const State& st);

// fscore: prints the factor score regressions of the current group and writes them to the
// factor-score unit (/OUTP/ word 12) when one is set.
//   name  <--  the name of the last file written
void fscore(State& st, std::string& name);

}  // namespace korvel
