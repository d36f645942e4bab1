// Random-part contribution of one level-3 unit of the general three-level model.
#pragma once

#include <vector>

#include "linear/fixed.h"
#include "matrix/dense.h"

namespace nivostat {

struct RandomUnit {
  Mat info;                 // tr(V^-1 G_a V^-1 G_b) over all random parameters (vector order)
  std::vector<double> rhs;  // r'V^-1 G_a V^-1 r
  double quad = 0.0;        // r'V^-1 r
  double logdetT3 = 0.0, sumLogdetT2 = 0.0, sumLogS = 0.0;
  Mat t3inv;
  std::vector<double> v3;               // Z3'V^-1 r
  std::vector<std::vector<double>> v2;  // Z2_j'V^-1 r per level-2 unit
  std::vector<Mat> z2vz2;               // Z2_j'V^-1 Z2_j = X2LAMX2_j - K_j per level-2 unit
};

// The per-level-2-unit matrices of genrand3, kept by the caller so that their storage serves
// every step.
struct RandomWork {
  std::vector<Mat> t2i, fij, hij, lam, y3, z2wr;
  std::vector<std::vector<double>> d2r;
};

// genrand3: the unit's information matrix, right-hand side, quadratic form and log-determinant
// terms from the raw residuals r of its records, without forming V: two passes over the records,
// each of cost linear in their number.
RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                    const std::vector<double>& phi2inv, const std::vector<double>& phi3inv);
RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                    const std::vector<double>& phi2inv, const std::vector<double>& phi3inv, RandomWork& work);

}  // namespace nivostat
