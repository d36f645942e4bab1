// Equality constraints: parameters with equal positive codes are estimated as one, by summing
// their rows and columns of the normal equations.
#pragma once

#include <vector>

namespace nivostat {

struct EqualityMap {
  std::vector<int> codes;  // the non-zero codes in parameter order
  std::vector<int> map;    // reduced parameter (0-based) of each of them, numbered by first occurrence
  int neq = 0;             // number of distinct parameters
};

// eqcon: the map of the non-zero codes of `code`; rhs (one value per non-zero code) and mat
// (packed, same order) are reduced in place to order neq.
EqualityMap eqcon(const std::vector<int>& code, std::vector<double>& rhs, std::vector<double>& mat);

// The same reduction of a further packed matrix (the weighted cross-product matrix of a step).
void eqconMatrix(const EqualityMap& m, std::vector<double>& mat);

}  // namespace nivostat
