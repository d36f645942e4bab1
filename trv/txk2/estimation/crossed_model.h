// Estimation of the cross-classified random-effects model: the data pass,
// least-squares starting values, the EM iterations with their likelihood,
// the final tests and the start-value file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/engine.h"
#include "estimation/column_factor.h"
#include "settings.h"

namespace trv::txk2 {

// The per-row products of one row, kept for the whole fit.  Columns are the
// distinct columns of the row (`touched`, in order of first appearance);
// "compressed" blocks have one c-block per touched column.
struct RowProducts {
  int n = 0;
  std::vector<std::int32_t> columns;  // column of each cell
  std::vector<std::int32_t> touched;  // distinct columns
  std::vector<int> slot;              // touched position of each cell
  std::vector<double> wtw, wtx, wty;  // r x r, r x p, r
  std::vector<double> utw;            // (t c) x r, U_j'W_j compressed
  std::vector<std::uint32_t> places;  // (t c) x (t c): where the row's column pairs lie in `CrossedFit::pattern`
  std::vector<std::size_t> joint_places;  // r x r, then (t c) x r: the row's blocks in `CrossedFit::joint`
  std::vector<double> inverse;        // C_j of the last E-step (r x r)
  std::vector<double> posterior;      // P_j of the last E-step (r x r)
  std::vector<double> cells;          // n x L level-1 values after deletion and centring
};

// Everything the fit leaves for the printers and the result files.
struct CrossedFit {
  int p = 0, r = 0, c = 0;
  long J = 0, K = 0, N = 0;
  double yy = 0.0;
  std::vector<double> xtx, xty;    // p x p, p
  ColumnFactor pattern;            // the column pairs that share a row
  std::vector<std::size_t> block_places;  // K x c x c: where the diagonal blocks lie in `pattern`
  // The row and column effects together (order Jr + Kc, rows first), when
  // factoring them is less work than factoring V: the column blocks of its
  // inverse are those of V^-1, its row blocks the P_j.
  ColumnFactor joint;
  bool joint_used = false;
  std::vector<std::size_t> joint_block_places;                 // K x c x c
  std::vector<std::pair<std::size_t, std::size_t>> utu_joint;  // U'U's places in `pattern` and in `joint`
  std::vector<double> utu, uty;    // U'U on `pattern`, U'y (Kc)
  std::vector<double> utx;         // Kc x p
  std::vector<RowProducts> rows;
  std::vector<double> row_data;    // J x nr
  std::vector<double> column_data; // K x nc
  std::vector<long> column_cells;  // cells per column
  std::vector<std::string> row_ids, column_ids;  // ID records: 8-byte doubles or 13-byte texts
  // The working variable of every cell after the first macro iteration of a
  // nonlinear outcome (the outcome of the residual file), else null.
  const std::vector<std::vector<double>>* working_outcome = nullptr;

  double sigma_squared = 0.0;
  std::vector<double> tau_rows, tau_columns, gamma, a_inverse;
  std::vector<double> row_effects, column_effects;  // J x r, K x c
  std::vector<double> v_inverse;                    // K x c x c: the diagonal blocks of V^-1
  double likelihood = 0.0;
};

// One cell row of the design: X (p), W (r), Z (c) from the term tables.
void build_cell_design(const RunSettings& s, int n, const double* cells, int n_level1, const double* row_values,
                       const double* column_data, int n_columns_vars, const std::int32_t* columns,
                       const double* weights, double* x, double* w, double* z);

// Centres the code-1 variables of a row's cells on their column's mean within the row.
void center_within_cells(const RunSettings& s, int n, double* cells, int n_level1, const std::int32_t* columns);

// Adds the row's U'y (Kc) and U'U (Kc x Kc, leading dimension kc) for the
// design Z (n x c) under the run's deflection.
void accumulate_column_products(int deflection, int c, int n, const double* z, const double* y,
                                const std::int32_t* columns, double* uty, double* utu, int kc);

// The same with every element (row a, column b) of U'U handed to `add(s, a, i, b, value)`,
// element (k(s) c + a, k(i) c + b) of the dense matrix.
template <class Add>
void accumulate_column_products(int deflection, int c, int n, const double* zc, const double* y,
                                const std::int32_t* columns, double* uty, Add&& add) {
  const bool cumulative = deflection == 2;
  for (int s = 0; s < n; ++s) {
    const long ks = static_cast<long>(columns[s]) * c;
    double ysum = y[s];
    if (cumulative) {
      for (int i = s + 1; i < n; ++i) ysum += y[i];
    }
    for (int a = 0; a < c; ++a) uty[ks + a] += zc[s * c + a] * ysum;
    const double self = cumulative ? static_cast<double>(n - s) : 1.0;
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) add(s, a, s, b, self * zc[s * c + a] * zc[s * c + b]);
    }
    if (!cumulative) continue;
    for (int i = s + 1; i < n; ++i) {
      const double times = static_cast<double>(n - i);
      for (int a = 0; a < c; ++a) {
        for (int b = 0; b < c; ++b) {
          const double v = times * zc[s * c + a] * zc[i * c + b];
          add(s, a, i, b, v);
          add(i, b, s, a, v);
        }
      }
    }
  }
}

// `read_start_values`: sigma^2, Tau(rows), Tau(columns) and the gammas from
// the STARTVALS: file; a missing header or too few gamma lines ends the run.
void read_start_values(Engine& e, const RunSettings& s, CrossedFit& f);
// `write_start_values`: the same four into the STARTVALS: file.
void write_start_values(Engine& e, const RunSettings& s, const CrossedFit& f);

// The fitted value X gamma + W b*_j + the column part of every cell of row j.
std::vector<double> fitted_values(const RunSettings& s, const CrossedFit& f, long j);

// `estimate_crossed_model`: the whole fit and its report.
void estimate_crossed_model(Engine& e, RunSettings& s);

}  // namespace trv::txk2
