// The unit pass: each unit's cases reduced to the cross-products from which
// the least squares, the starting values and the iterations work.
//
// One pass of the driver, in order:
//   use_mdm_stream (or use_work_file_stream on a later pass); prepare_level2_data
//   begin_unit_pass; print_ols_header (r > 0 and `full_output`)
//   run_unit_pass
//   least_squares_fit; adjust_ols_for_fixed (r > 0, P > r); least_squares_close
//   print_least_squares_head; the least-squares fixed-effects table with
//   gamma and `wxxw_inverse` (the covariance divided by sigma_squared);
//   robust standard errors; print_least_squares_likelihood
//   ... end_unit_pass when the pass's work state is freed.
// Readers of a store on a stream rewind it first and read the units in order.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "estimation/unit_data.h"

namespace trv {

struct Engine;
struct ModelSpec;

// A store of one matrix or vector per unit: a scratch stream written and
// read in unit order (rewound first), or memory indexed by unit.
class UnitStore {
 public:
  // Memory for `units` entries of `per_unit` doubles.
  void attach_memory(int units, std::size_t per_unit);
  // A scratch stream (not owned).
  void attach_stream(std::FILE* stream);
  bool in_memory() const { return stream_ == nullptr; }
  bool attached() const { return stream_ != nullptr || per_unit_ > 0; }
  // Back to the first unit (streams); nothing for memory.
  void rewind();
  // n doubles of unit j (n <= per_unit in memory).  A failed write is fatal
  // code 5; a short read throws IoError code 4.
  void put(Engine& e, int j, const double* v, std::size_t n);
  void get(Engine& e, int j, double* v, std::size_t n);
  // A symmetric n x n matrix: packed lower triangle on a stream, whole in memory.
  void put_symmetric(Engine& e, int j, int n, const double* a);
  void get_symmetric(Engine& e, int j, int n, double* a);
  // As get and get_symmetric, but in memory the unit's own values are
  // returned without a copy; from a stream they are read into `buffer`
  // (n, or n x n, doubles).
  // Inline: the iterations view every unit's matrices.
  const double* view(Engine& e, int j, std::vector<double>& buffer) {
    const std::size_t first = static_cast<std::size_t>(j) * per_unit_;
    if (stream_ == nullptr && j >= 0 && buffer.size() <= per_unit_ && first + per_unit_ <= memory_.size()) {
      return memory_.data() + first;
    }
    return view_other(e, j, buffer);
  }
  const double* view_symmetric(Engine& e, int j, int n, std::vector<double>& buffer) {
    if (stream_ == nullptr) return view(e, j, buffer);
    get_symmetric(e, j, n, buffer.data());
    return buffer.data();
  }

 private:
  // view from a stream, or the overrun of the memory
  const double* view_other(Engine& e, int j, std::vector<double>& buffer);

  std::FILE* stream_ = nullptr;
  std::size_t per_unit_ = 0;
  std::vector<double> memory_;
  std::vector<double> packed_;
};

// What the driver tells one pass.
struct UnitPassSettings {
  bool with_means = true;          // records carry the unit means (first pass)
  bool prepare = true;             // deletion, centring and weight checks (pass over the MDM file)
  bool write_scratch_copy = false; // write the prepared cases to the file named `temp_name_1`
  bool weighted = false;           // a level-1 or level-2 weight is named
  bool keep_stream_open = false;   // a level-2 residual file reads the stream again
  bool keep_unit_sums = false;     // homogeneity test or level-2 residual file
  DeletionSet deletion;            // run-time deletion set (prepare passes, `delete_now` 0)
  int pql_weight_column = 0;       // level-1 variable holding PQL weights (0 none)
  const std::vector<double>* case_variances = nullptr;  // later heterogeneous pass: s_i per case
  std::vector<double>* trials = nullptr;  // nonlinear first pass with trials/exposure: N values
  int trials_kind = 0;             // `nonlin_type` of that check (1 trials, 2 exposure)
  std::FILE* residual_columns_stream = nullptr;  // extra level-1 residual-file columns
  std::vector<int> residual_columns;             // their level-1 variables
};

// Everything the pass and the least squares leave for the later steps.
// Rebuilt from zero at every pass.
struct UnitPassData {
  int units = 0;   // J
  int n1 = 0;      // values per case
  int P = 0;       // level-1 coefficients
  int r = 0;       // random effects
  int g = 0;       // fixed effects
  long N = 0;      // level-1 records used
  std::vector<int> design_columns;    // level-1 column of each coefficient (0 = intercept)
  std::vector<int> random_positions;  // positions of the coefficients with a random effect

  std::vector<double> unit_wxy;        // J x g    W'X'y
  std::vector<double> unit_wxxw;       // J x g x g W'X'XW
  std::vector<double> sum_wxxw;        // g x g    (weighted by the unit weights in a weighted run)
  std::vector<double> sum_wxy;         // g
  std::vector<double> unit_xy;         // J x r    random part of X'y
  std::vector<double> unit_ysq;        // J        sum of y^2
  std::vector<double> unit_within_ss;  // J        sum of (y - unit outcome mean)^2
  double total_ysq = 0.0;              // sum of y^2 over all units
  std::vector<std::int32_t> case_counts;  // J

  // Per-unit stores: a X'X_r, b W'X'X_r (g x r), c (E-step), d (X'X_r)^-1;
  // the two fixed-coefficient stores (P > r): X'y (P) and X'X (P x P).
  UnitStore xtx_r, wxtx_r, estep, ols_inverse, fixed_xy, fixed_xtx;
  std::array<std::FILE*, 2> fixed_streams{};  // scratch streams of the fixed-coefficient stores

  // Per-unit OLS.
  std::vector<double> ols_coef;        // J x r; element 0 `missing_value` when none
  int usable_units = 0;
  int failed_conditioning = 0;
  std::vector<double> sum_ols_inverse; // r x r (S_V)
  double usable_ysq = 0.0;
  long usable_n = 0;
  std::vector<double> sum_ols_coef;    // r
  double regression_sum = 0.0;         // sum of b_j' X'y_r

  // (sum W'X'XW)^-1: the least-squares gamma covariance divided by sigma_squared.
  std::vector<double> wxxw_inverse;
  double wxxw_log_det = 0.0;
};

// Per-unit work up to this size stays in memory when `units_in_memory` is 0
// and no work streams are open.
inline constexpr std::size_t unit_memory_limit = std::size_t{256} << 20;

// Sizes the pass (J, n1, P, r, g from the MDM and the model) and attaches the
// stores: memory when `units_in_memory` is non-zero, or when it is 0 with no
// work streams open and the work within `unit_memory_limit`; else the four
// per-unit work streams (`Engine::unit_work`, opened here when not yet open),
// and the fixed-coefficient stores (P > r) on two new scratch streams.
// Multinomial runs are not handled here.
void begin_unit_pass(Engine& e, const ModelSpec& m, UnitPassData& pass);

// The pass over the J units of the current stream and its closing steps:
// weight normalisation, the run-time deletion message, the outcome test and
// the inversion of sum W'X'XW (fatal code 11).  Calls the per-unit OLS step
// when r > 0.
void run_unit_pass(Engine& e, ModelSpec& m, UnitData& d, const UnitPassSettings& s, UnitPassData& pass);

// Closes the fixed-coefficient scratch streams of the pass.
void end_unit_pass(Engine& e, UnitPassData& pass);

}  // namespace trv
