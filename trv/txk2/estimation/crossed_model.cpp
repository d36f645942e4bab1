// The order of the steps of a fit, and the design rows of a row's cells.
#include "crossed_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "crossed_estimator.h"

namespace trv::txk2 {

namespace crossed {

void CrossedEstimator::run() {
  n0_ = s_.mdm.cells;
  f_.p = s_.p;
  f_.r = s_.r;
  f_.c = s_.c;
  if (f_.r == 0 || f_.c == 0) {
    rep_printf(e_, "%s", f_.r == 0 ? "Nothing left in row model!\n" : "Nothing left in column model!\n");
    rep_printf(e_, "Some variables must be specified as random.\n");
    error_stop(e_);
  }
  read_data();
  // math errors are named by the routine and stage they arose in
  note_math_errors(e_, "read_data", "the data");
  if (s_.nonlinear_run) {
    run_nonlinear();
    return;
  }
  fold_all(nullptr, nullptr);
  least_squares();
  note_math_errors(e_, "least_squares", "the least-squares estimates");
  if (!s_.start_values.empty() && file_exists(s_.start_values)) {
    read_start_values(e_, s_, f_);
  } else {
    starting_values();
  }
  note_math_errors(e_, "starting_values", "the starting values");
  iterate();
  note_math_errors(e_, "iterate", "the final point and its results");
  final_statistics();
  note_math_errors(e_, "final_statistics", "the results");
}

}  // namespace crossed

namespace {

using crossed::Vec;
using crossed::z;
using crossed::dot;

// The value of one design factor of a cell.
double factor_value(const ModelTerm& t, int f, const double* cell, const double* row_values, const double* column_row) {
  const int v = t.factor_var[z(f)];
  if (v == 0) return 1.0;
  switch (t.factor_level[z(f)]) {
    case level::cell: return cell[v - 1];
    case level::row: return row_values[v - 1];
    default: return column_row[v - 1];
  }
}

}  // namespace

void build_cell_design(const RunSettings& s, int n, const double* cells, int n_level1, const double* row_values,
                       const double* column_data, int n_column_vars, const std::int32_t* columns,
                       const double* weights, double* x, double* w, double* zc) {
  const int p = s.p, r = s.r, c = s.c;
  const int first_col = s.first_col_eff_on ? s.first_col_eff_count : 0;
  for (int i = 0; i < n; ++i) {
    const double wt = weights != nullptr ? weights[i] : 1.0;
    const double* cell = cells + static_cast<long>(i) * n_level1;
    const double* column_row = column_data + static_cast<long>(columns[i]) * n_column_vars;
    auto value = [&](const ModelTerm& t) {
      double v = wt;
      for (int f = 0; f < 3; ++f) v *= factor_value(t, f, cell, row_values, column_row);
      return v;
    };
    int at = 0;
    for (int k = 0; k < s.row_terms.used() && at < r; ++k) {
      if (!s.row_terms[k].is_fixed) w[i * r + at++] = value(s.row_terms[k]);
    }
    at = 0;
    for (int k = 0; k < s.fixed_terms.used() && at < p; ++k) {
      if (s.fixed_terms[k].factor_count != 0) x[i * p + at++] = value(s.fixed_terms[k]);
    }
    at = 0;
    for (int k = 0; k < s.column_terms.used() && at < c - first_col; ++k) {
      if (!s.column_terms[k].is_fixed) zc[i * c + at++] = value(s.column_terms[k]);
    }
    for (int k = 0; k < first_col; ++k) {
      const int v = s.first_col_eff.at(static_cast<std::size_t>(k));
      zc[i * c + c - first_col + k] = i != 0 ? 0.0 : (v == 0 ? 1.0 : row_values[v - 1]);
    }
  }
}

void center_within_cells(const RunSettings& s, int n, double* cells, int n_level1, const std::int32_t* columns) {
  bool any = false;
  for (int v = 1; v <= n_level1; ++v) any = any || s.l1_centering.at(static_cast<std::size_t>(v)) == 1;
  if (!any) return;
  std::vector<std::int32_t> seen;
  for (int i = 0; i < n; ++i) {
    if (std::find(seen.begin(), seen.end(), columns[i]) == seen.end()) seen.push_back(columns[i]);
  }
  std::vector<double> work(static_cast<std::size_t>(n_level1));
  for (std::int32_t k : seen) {
    std::fill(work.begin(), work.end(), 0.0);
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (columns[i] != k) continue;
      ++count;
      for (int v = 0; v < n_level1; ++v) work[static_cast<std::size_t>(v)] += cells[i * n_level1 + v];
    }
    for (int i = 0; i < n; ++i) {
      if (columns[i] != k) continue;
      for (int v = 0; v < n_level1; ++v) {
        if (s.l1_centering.at(static_cast<std::size_t>(v + 1)) == 1) cells[i * n_level1 + v] -= work[static_cast<std::size_t>(v)] / count;
      }
    }
  }
}

void accumulate_column_products(int deflection, int c, int n, const double* zc, const double* y,
                                const std::int32_t* columns, double* uty, double* utu, int kc) {
  accumulate_column_products(deflection, c, n, zc, y, columns, uty, [&](int s, int a, int i, int b, double v) {
    utu[(static_cast<long>(columns[s]) * c + a) * kc + static_cast<long>(columns[i]) * c + b] += v;
  });
}

std::vector<double> fitted_values(const RunSettings& s, const CrossedFit& f, long j) {
  const RowProducts& row = f.rows[z(j)];
  const int n = row.n, p = f.p, r = f.r, c = f.c;
  Vec x(z(n * p), 0.0), w(z(n * r), 0.0), zc(z(n * c), 0.0), fit(z(n), 0.0);
  build_cell_design(s, n, row.cells.data(), s.mdm.n1, f.row_data.data() + j * s.mdm.nr, f.column_data.data(), s.mdm.nc,
                    row.columns.data(), nullptr, x.data(), w.data(), zc.data());
  double column_part = 0.0;
  for (int i = 0; i < n; ++i) {
    const double own = dot(c, zc.data() + i * c, f.column_effects.data() + z(row.columns[z(i)]) * z(c));
    column_part = s.deflection == 2 ? column_part + own : own;
    fit[z(i)] = dot(p, x.data() + i * p, f.gamma.data()) + dot(r, w.data() + i * r, f.row_effects.data() + j * r) +
                column_part;
  }
  return fit;
}

void estimate_crossed_model(Engine& e, RunSettings& s) {
  CrossedFit fit;
  crossed::CrossedEstimator(e, s, fit).run();
}

}  // namespace trv::txk2
