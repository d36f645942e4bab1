/*
 * Merges parameters that share a code into one by adding up their entries of the right-hand side
 * and the packed matrix. mapOf numbers the distinct codes, eqcon reduces the vector with that map
 * and eqconMatrix the matrix.
 */
#include "linear/eqcon.h"

#include "matrix/packed.h"

namespace nivostat {

namespace {

// Codes {3, 0, 5, 3} lose the zero and give map {0, 1, 0} with neq = 2.
EqualityMap mapOf(const std::vector<int>& code) {
  EqualityMap m;
  for (int c : code)
    if (c != 0) m.codes.push_back(c);
  const size_t n = m.codes.size();
  m.map.assign(n, -1);
  for (size_t k = 0; k < n; ++k) {
    if (m.map[k] >= 0) continue;
    m.map[k] = m.neq;
    for (size_t l = k + 1; l < n; ++l)
      if (m.codes[l] == m.codes[k]) m.map[l] = m.neq;
    ++m.neq;
  }
  return m;
}

}  // namespace

void eqconMatrix(const EqualityMap& m, std::vector<double>& mat) {
  const size_t n = m.map.size();
  std::vector<double> out(static_cast<size_t>(m.neq * (m.neq + 1) / 2), 0.0);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      const int ra = m.map[a], rb = m.map[b];
      // Within one reduced parameter both (a, b) and (b, a) pass, so merging parameters 1 and 2
      // gives m11 + 2·m21 + m22.
      if (rb > ra) continue;
      // each unordered pair of reduced parameters sums every (a, b) of the full matrix once
      out[static_cast<size_t>(isym(ra + 1, rb + 1) - 1)] +=
          mat[static_cast<size_t>(isym(static_cast<int>(a) + 1, static_cast<int>(b) + 1) - 1)];
    }
  mat = std::move(out);
}

EqualityMap eqcon(const std::vector<int>& code, std::vector<double>& rhs, std::vector<double>& mat) {
  EqualityMap m = mapOf(code);
  std::vector<double> r(static_cast<size_t>(m.neq), 0.0);
  for (size_t k = 0; k < m.map.size(); ++k) r[static_cast<size_t>(m.map[k])] += rhs[k];
  rhs = std::move(r);
  eqconMatrix(m, mat);
  return m;
}

}  // namespace nivostat
