// Random-part contribution of one level-3 unit of the general three-level model.
#pragma once

#include <algorithm>
#include <vector>

#include "linear/fixed.h"
#include "matrix/dense.h"

namespace nivostat {

// An r×c matrix (column major) of each level-2 unit, one after another in one array.
struct UnitMats {
  int r = 0, c = 0;
  size_t count = 0;  // units
  std::vector<double> v;
  void resize(size_t units, int rows, int cols) {
    r = rows, c = cols, count = units;
    v.resize(units * static_cast<size_t>(r * c));
  }
  double* at(size_t j) { return v.data() + j * static_cast<size_t>(r * c); }
  const double* at(size_t j) const { return v.data() + j * static_cast<size_t>(r * c); }
  template <class M>
  void store(size_t j, const M& m) {
    std::copy(m.v.begin(), m.v.end(), at(j));
  }
  // unit j's matrix into m, whose storage is reused
  void load(size_t j, Mat& m) const {
    m.r = r, m.c = c;
    m.v.assign(at(j), at(j) + r * c);
  }
  template <int R, int C>
  void load(size_t j, Small<R, C>& m) const {
    std::copy(at(j), at(j) + R * C, m.v.begin());
  }
};

struct RandomUnit {
  Mat info;                 // tr(V^-1 G_a V^-1 G_b) over all random parameters (vector order)
  std::vector<double> rhs;  // r'V^-1 G_a V^-1 r
  double quad = 0.0;        // r'V^-1 r
  double logdetT3 = 0.0, sumLogdetT2 = 0.0, sumLogS = 0.0;
  Mat t3inv;
  std::vector<double> v3;               // Z3'V^-1 r
  UnitMats v2;                          // Z2_j'V^-1 r per level-2 unit
  UnitMats z2vz2;  // Z2_j'V^-1 Z2_j = X2LAMX2_j - K_j per level-2 unit, when RandomWork::keepZ2vz2
};

// The per-level-2-unit matrices of genrand3, kept by the caller so that their storage serves
// every step.
struct RandomWork {
  UnitMats t2i, fij, hij, lam, y3, tz;  // tz: T2^-1·Z2'Wr
  bool keepZ2vz2 = true;                // RandomUnit::z2vz2 asked for (the empirical Bayes estimates)
  // per record of the level-2 unit at hand: the values of the level-1, -2 and -3 terms, the weight
  std::vector<double> z1, z2, z3, w;
};

// genrand3: the unit's information matrix, right-hand side, quadratic form and log-determinant
// terms from the raw residuals r of its records, without forming V: two passes over the records,
// each of cost linear in their number.
RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                    const std::vector<double>& phi2inv, const std::vector<double>& phi3inv);
RandomUnit genrand3(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& resid,
                    const std::vector<double>& phi2inv, const std::vector<double>& phi3inv, RandomWork& work);

}  // namespace nivostat
