// Fixed- and random-part contributions of one level-3 unit for the models without a level-1
// variance of their own (model codes 3 and 4): the covariance matrix of a level-2 unit's records is
// Z2_j·PHI2·Z2_j' alone, formed and inverted explicitly.
#pragma once

#include <vector>

#include "linear/random.h"

namespace nivostat {

// log_fixed: X'V^-1X (packed, order p) and X'V^-1y of the unit.
void logFixed(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& phi3inv,
              std::vector<double>& xvx, std::vector<double>& xvy);

// log_rand: the unit's information matrix over the PHI3 and PHI2 parameters (vector order), the
// right-hand side, r'V^-1r, ln|T3| (logdetT3) and the sum of ln|V_j| (sumLogS), and the
// quantities of the Bayes estimates. The level-3 right-hand side is zero for a single level-3 unit.
RandomUnit logRand(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                   const std::vector<double>& phi3inv);

}  // namespace nivostat
