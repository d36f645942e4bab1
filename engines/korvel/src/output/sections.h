// The sections of the second residual pass that follow the covariances of the observed and
// latent variables: first-order derivatives, factor score regressions, the standardized
// solutions and the effects decomposition of the current group.
#pragma once

#include <string>

#include "state.h"

namespace korvel {

// The sections of the current group, as the output line asks for them (FD, FS, SS/SC, EF).
//   name  <--  the name of the last matrix file written
void solutionSections(State& st, std::string& name);

// The record pair that opens a section of the current group: an empty record, a blank and
// the first 79 characters of the problem title, an empty record.
void titleBlock(State& st);

// The common-metric standardized solutions of every group of a multi-group model.
void commonMetric(State& st);

}  // namespace korvel
