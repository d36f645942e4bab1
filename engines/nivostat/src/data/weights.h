// Sampling weights: one weight per unit of each level, scaled, and the weight factors of the records.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace nivostat {

// The scaling case 1 to 10 of a model code and the three level flags (0 when no flag is set).
int scalingCase(int model, int f1, int f2, int f3);

// Scales the weights of one of the ten cases in place: w1 per record, w2 per level-2 unit, w3 per
// level-3 unit; size1 the records of each level-2 unit, size2 the level-2 units of each level-3 unit.
// Returns the level-1 multiplier c1.
double scaleWeights(int scase, std::vector<double>& w1, std::vector<double>& w2, std::vector<double>& w3,
                    const std::vector<int>& size1, const std::vector<int>& size2);

// One value of the raw-data listing: 15 columns, five significant digits.
std::string rawValue(double x);
// The lines of one record in "tempfile.obs": level-3 unit, level-2 unit within it, record within
// that, record within the level-3 unit (all from 1), then the values ten to a line.
std::vector<std::string> rawLines(const std::vector<double>& rec, int k, int jj, int ii, int c);

// weights_data (also writes "tempfile.obs" with OUTPUT = RAWDATA): takes the weights from the stored records, scales them and leaves the factor
// triples (1/sqrt of the scaled weights, 0 for a weight not above 0) in st.weights.factors, one
// per record (per level-2 unit for model code 4), and the population factors for cases 4 to 10.
void weightsData(State& st);

}  // namespace nivostat
