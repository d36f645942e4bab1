// Fixed- and random-part contributions of one level-3 unit for the models without a level-1
// variance of their own (model codes 3 and 4): the covariance matrix of a level-2 unit's records is
// Z2_j·PHI2·Z2_j' alone, formed and inverted explicitly.
#pragma once

#include <vector>

#include "linear/random.h"

namespace nivostat {

// selectvar: the inverse of the covariance of an individual's observed responses idx (from 1,
// increasing): the rows and columns idx of PHI2 (packed), inverted; ln of its determinant is added
// to logdet. A singular matrix stops the run with the box naming the level-3 unit g and the
// individual's number i within it.
Mat selectvar(State& st, const std::vector<int>& idx, const std::vector<double>& phi2, int g, int i, double& logdet);

// The multivariate model (code 2) goes through log_fixed and log_rand with the response indicators
// as its level-2 and level-3 coefficients (the formulas of multfix2 and multrand2), each individual
// a level-2 unit whose covariance comes from selectvar.

// log_fixed: X'V^-1X (packed, order p) and X'V^-1y of the unit.
void logFixed(State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& phi3inv,
              std::vector<double>& xvx, std::vector<double>& xvy);

// log_rand: the unit's information matrix over the PHI3 and PHI2 parameters (vector order), the
// right-hand side, r'V^-1r, ln|T3| (logdetT3) and the sum of ln|V_j| (sumLogS), and the
// quantities of the Bayes estimates. The level-3 right-hand side is zero for a single level-3 unit.
RandomUnit logRand(State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                   const std::vector<double>& phi3inv);

}  // namespace nivostat
