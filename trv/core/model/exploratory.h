// Exploratory analysis before the model dialogue: per-unit univariate
// regressions, correlations among unit coefficients and level-2 variables.
#pragma once

#include <array>
#include <vector>

#include "base/engine.h"

namespace trv {

// Per-unit results of the exploratory steps: J rows (units in MDM order) by
// n1 columns.  Column 0 is the unit's outcome mean, column k >= 1 its slope on
// the k-th level-1 variable other than the outcome; -1e36 where none.
struct ExploreTable {
  std::vector<double> coefficients_by_unit;
  int rows = 0;
  int columns = 0;
  bool allocated() const { return !coefficients_by_unit.empty(); }
};

// One line of the univariate table (kept for the printout and the tests).
struct ExploreRow {
  double mean_coefficient = 0.0;  // m1: unit-size weighted mean
  double variance = 0.0;          // t: estimated variance across units
  double reliability = 0.0;
  double chi_squared = 0.0;
  long units = 0;                 // count[k]
};

// The menu between the outcome choice and the model dialogue.  Each non-zero
// argument shows its choice; returns the answer (1..5), the exit number ends
// the run (code 0).
int exploratory_menu(Engine& e, int means, int correlations, int specify, int new_outcome);

// --> outcome_var: level-1 column 1..n1 of the outcome.
// <-- table: allocated here when empty, then filled.  Prints the table.
// Returns the rows (0 = MEANS, then the other variables in MDM order).
std::vector<ExploreRow> explore_univariate_regressions(Engine& e, int outcome_var, ExploreTable& table);

// Asks for the slopes and level-2 variables and prints their correlations.
// --> outcome_var, table (filled by explore_univariate_regressions).
void explore_correlations(Engine& e, int outcome_var, const ExploreTable& table);

// Means, pairwise correlations and standard deviations of K columns.
// --> data: rows x K, row-major, -1e36 missing; control: K, rows, rows, 1, 1, -1.
// <-- means (K), result (packed lower triangle, K(K+1)/2, correlations below
// the diagonal, standard deviations on it), counts (packed pair counts).
// Returns 0, 33 (something not computable), 34 (a column with fewer than two
// values), 129..131 (invalid arguments).
int pairwise_correlations(const double* data, int k, double d, const std::array<int, 6>& control,
                          double* means, double* result, long* counts, double* work);

}  // namespace trv
