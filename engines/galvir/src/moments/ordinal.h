// Tau-c, Spearman and canonical correlations of an ordinal pair. Tables are single precision,
// nr x nc, row by row (cell (i, j) at (i-1)nc + j), at most 15 categories a variable.
#pragma once

#include <span>

namespace galvir {

// tauc: Stuart's tau-c of the table; n its total.
double tauc(double n, int nr, int nc, std::span<const float> table);

// rank: mid-ranks of k ordered categories from their margins (0 for an empty category).
void rank(int k, std::span<const float> margins, std::span<float> ranks);

// pmcsp: table-weighted Pearson correlation of row scores x and column scores y.
double pmcsp(double n, int nr, int nc, std::span<const float> table, std::span<const float> rows,
             std::span<const float> cols, std::span<const float> x, std::span<const float> y);

// spearm: Spearman's rank correlation with mid-ranks.
double spearm(double n, int nr, int nc, std::span<const float> table);

// normscor: normal scores of k categories from the thresholds (k + 1 values, +-9 at the ends).
void normscor(double n, int k, std::span<const float> margins, std::span<const float> thresholds,
              std::span<double> scores);

// pmc: uncentred table-weighted correlation of two sets of scores.
double pmc(double n, int nr, int nc, std::span<const float> table, std::span<const float> rows,
           std::span<const float> cols, std::span<const double> x, std::span<const double> y);

// cacorr: canonical correlation of the table (the second largest singular value of the
// standardized table), signed as the correlation of the normal scores.
//   out  <--  (1 - r^2)^2
double cacorr(int nr, int nc, std::span<const float> table, double& out);

}  // namespace galvir
