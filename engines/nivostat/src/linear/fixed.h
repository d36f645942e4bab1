// Fixed-part GLS step of the IGLS iterations and its contribution of one level-3 unit for the
// general three-level model.
#pragma once

#include <vector>

#include "linear/igls.h"
#include "state.h"

namespace nivostat {

// One level-3 unit: its records (`stride` values each: the R data values, then with sampling
// weights the three weight factors) and its level-2 units with their numbers of records.
struct Level3Unit {
  std::vector<double> design;
  size_t stride = 0;
  std::vector<int> sizes;
  std::vector<int> resp;  // multivariate layout: the response (from 1) of each record
  int number = 0;         // the unit's number (from 1)
};

// The values of a record through an index list: plain columns, or a product of two columns for
// a pair of negative entries.
struct Terms {
  std::vector<std::pair<int, int>> cols;  // second 0 for a plain column
  bool plain = true;                      // no products
  Terms(const State& st, int slot, int n) {
    int at = st.iws[static_cast<size_t>(slot)];
    for (int a = 0; a < n; ++a) {
      const int e1 = st.iws[static_cast<size_t>(at++)];
      if (e1 < 0) {
        cols.emplace_back(-e1, -st.iws[static_cast<size_t>(at++)]);
        plain = false;
      } else {
        cols.emplace_back(e1, 0);
      }
    }
  }
  void values(const double* rec, double scale, std::vector<double>& x) const {
    x.resize(cols.size());
    values(rec, scale, x.data());
  }
  // into x, which has room for cols.size() values
  void values(const double* rec, double scale, double* x) const {
    const std::pair<int, int>* const c = cols.data();
    const size_t n = cols.size();
    if (plain) {  // v * 1.0 * scale is v * scale
      if (n == 1) {
        x[0] = rec[c[0].first - 1] * scale;
        return;
      }
      if (n == 2) {
        x[0] = rec[c[0].first - 1] * scale;
        x[1] = rec[c[1].first - 1] * scale;
        return;
      }
      for (size_t a = 0; a < n; ++a) x[a] = rec[c[a].first - 1] * scale;
      return;
    }
    for (size_t a = 0; a < n; ++a) {
      const auto [c1, c2] = c[a];
      x[a] = rec[c1 - 1] * (c2 > 0 ? rec[c2 - 1] : 1.0) * scale;
    }
  }
};

// N terms without products (Terms::plain, N of them) read straight from a record: what
// Terms::values gives, with the columns looked up once.
template <int N>
struct PlainTerms {
  int at[N > 0 ? N : 1] = {};
  explicit PlainTerms(const Terms& t) {
    for (int a = 0; a < N && a < static_cast<int>(t.cols.size()); ++a) at[a] = t.cols[static_cast<size_t>(a)].first - 1;
  }
  void values(const double* rec, double scale, double* x) const {
    for (int a = 0; a < N; ++a) x[a] = rec[at[a]] * scale;
  }
};

// The records of level-3 unit k (one-based), level-2 unit counter j2 (advanced past its units).
Level3Unit gatherUnit(State& st, int k, int& j2);
// The same into the estimation's unit buffer, valid until the next call; with a single level-3
// unit the records are gathered once for the problem.
const Level3Unit& gatherUnit(State& st, Estimation& e, int k, int& j2);

// An ACM file (or, with the format "(10F15.5)", a COVBW file): rows 1..n of packed m, each a list in
// `format`, from the file's start (when the unit is connected).
void writePacked(State& st, int unit, const std::vector<double>& m, int n, const char* format = "(10G15.6)");

// genfix3: X'V^-1X (packed, order p) and X'V^-1y of one level-3 unit of the general model,
// without forming V: the inversion formula of a matrix plus a low-rank term is applied within
// each level-2 unit and over the level-3 unit.
void genfix3(const State& st, const Estimation& e, const Level3Unit& unit, const std::vector<double>& phi2inv,
             const std::vector<double>& phi3inv, std::vector<double>& xvx, std::vector<double>& xvy);

// fixed: the fixed-part step of iteration `iteration` (ALPHAHAT updated, the table written to
// the listing or, from the second iteration on, to unit 114). Errors stop the run.
void fixed(State& st, Estimation& e, int iteration);

}  // namespace nivostat
