// Logit data step: cell tables of categorical responses within each level-2 unit, their empirical
// logits and the effect-coded records of the linear model on them.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace nivostat {

// A label of a logit-record column: `name` cut to 4 characters, then q, "(Y", r, ")", k, "_", K,
// each number one character of code 48 + value; the "ERROR" columns pass "ERROR" (kept whole)
// and q = 0 (no q).
std::string logitLabel(const std::string& name, int q, int r, int k, int kr);

// The logits of one cell of one response from its category counts f (ADD already added): link 0
// ln(f_k / f_K), link 1 ln((f_1 + .. + f_k) / f_K), k = 1 .. K - 1.
std::vector<double> cellLogits(const std::vector<double>& f, int link);

// input_cat2: counts the complete cases per cell (SUBPOP categories) and response category in every
// level-2 unit, stores one record per non-empty cell and logit (logit, effect-coded design, the
// weighted "ERROR" indicator of its cell and logit), rewrites the model description for them and
// builds their labels (st.labels); with OUTPUT = ALL or TABLES writes the frequency tables to the
// "FRQ" file. Errors stop the run.
void input_cat2(State& st);

}  // namespace nivostat
