// Estimation of variance-known models: d_j = W_j gamma + u_j + e_j with
// e_j ~ N(0, V_j) known and u_j ~ N(0, Tau), Tau by EM and gamma by GLS.
#pragma once

#include <vector>

#include "base/engine.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// What a variance-known fit leaves (for the caller and the tests).
struct VknownResult {
  int p = 0;                      // statistics in the model
  int q = 0;                      // fixed effects
  int usable = 0;                 // J'
  int iterations = 0;             // iterations run
  bool converged = false;
  std::vector<double> gamma;      // q
  std::vector<double> gamma_cov;  // q x q, C^-1
  std::vector<double> tau;        // p x p, the value the final tables use
  std::vector<double> chi;        // p, chi-square per coefficient
  double log_likelihood = 0.0;    // L = -2 x restricted log-likelihood up to a constant
};

// `estimate_vknown_model`: reads the J variance-known group records from the
// MDM stream (at the first record), estimates the model, writes its report
// sections and, with `resfil2_on`, the level-2 residual file.
// --> labels: the tables' labels (make_table_labels)
VknownResult estimate_vknown_model(Engine& e, ModelSpec& m, const TableLabels& labels);

}  // namespace trv
