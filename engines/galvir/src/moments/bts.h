// Bivariate fit tables of an ordinal pair whose test of bivariate normality rejects: observed
// and expected frequencies, the cells' likelihood-ratio and goodness-of-fit contributions and
// the standardized residuals, written to the BTS file.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "moments/polychoric.h"
#include "state.h"

namespace galvir {

// wrbt: one table (nr x nc by rows) with its row and column sums; integers (truncated) with
// the integer flag, else one decimal.
void wrbt(State& st, int unit, const std::string& title, int nr, int nc, std::span<const double> table,
          const std::vector<std::string>& rowLabels, const std::vector<std::string>& colLabels, bool integers);

// btab: the warning on the report and the five tables of the fitted pair on `unit`.
//   labelsS, labelsR  -->  category labels of the row and the column variable (as first passed)
//   sample            -->  bootstrap sample number, 0 outside the bootstrap
void btab(State& st, const std::string& nameS, const std::string& nameR, int unit, const PairFit& fit,
          const std::vector<std::string>& labelsS, const std::vector<std::string>& labelsR, int sample);

}  // namespace galvir
