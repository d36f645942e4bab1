/*
 * Reduces each unit's cases to the cross-products that least squares and the later iterations
 * need. begin_unit_pass lays out the coefficients, zeroes the totals and picks memory or scratch
 * streams for the per-unit stores. run_unit_pass then takes the units in order, from prepared
 * level-1 rows or, in a multinomial or ordinal run, from category case records; both routes share
 * the per-unit reduction and the closing steps. pass.N is the running case index into the per-case
 * weight arrays, and stream stores keep no unit number, so units must be handled in order from 0.
 */
#include "estimation/unit_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/least_squares.h"
#include "estimation/pql.h"
#include "model/model_spec.h"
#include "model/report_head.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major offset, computed in size_t so that a large matrix does not overflow int: at(2, 3, 1)
// is 2 x 3 + 1 = 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Encodes through put_f64 rather than writing the array directly, so that get_f64 can decode the
// same bytes when a store or work file is read back.
void write_doubles(Engine& e, std::FILE* f, const double* v, std::size_t n) {
  std::vector<unsigned char> bytes(n * 8);
  for (std::size_t i = 0; i < n; ++i) put_f64(bytes.data() + 8 * i, v[i]);
  write_bytes(e, bytes.data(), bytes.size(), f);
}

}  // namespace

// ---- UnitStore ----

void UnitStore::attach_memory(int units, std::size_t per_unit) {
  // A null stream_ is what marks the store as memory, so it is cleared here; values from an
  // earlier use are replaced by zeros.
  stream_ = nullptr;
  per_unit_ = per_unit;
  memory_.assign(sz(units) * per_unit, 0.0);
}

// The caller keeps ownership and must close the stream. per_unit_ goes to 0 because entries on a
// stream have no fixed size; the length comes from n on each call.
void UnitStore::attach_stream(std::FILE* stream) {
  stream_ = stream;
  per_unit_ = 0;
  memory_.clear();
}

void UnitStore::rewind() {
  if (stream_ != nullptr) {
    rewind_scratch(stream_);
  }
}

// On a stream j is ignored and the values go to the current position, so units must be put in
// order after a rewind. In memory any order works, since j selects the slot.
void UnitStore::put(Engine& e, int j, const double* v, std::size_t n) {
  if (stream_ != nullptr) {
    write_doubles(e, stream_, v, n);
    return;
  }
  // The first test stops an entry from running into the next unit's slot, the second stops a unit
  // beyond the count given to attach_memory.
  if (n > per_unit_ || sz(j + 1) * per_unit_ > memory_.size()) throw IoError(0, "unit store overrun");
  std::copy(v, v + n, memory_.begin() + static_cast<std::ptrdiff_t>(sz(j) * per_unit_));
}

// A stream read takes the next n doubles whatever j says. Both n and the order of units must
// therefore match the writes, or values of another unit come back without an error.
void UnitStore::get(Engine&, int j, double* v, std::size_t n) {
  if (stream_ != nullptr) {
    std::vector<unsigned char> bytes(n * 8);
    if (read_bytes(bytes.data(), bytes.size(), stream_) == 0) throw IoError(4, "short read of a unit store");
    for (std::size_t i = 0; i < n; ++i) v[i] = get_f64(bytes.data() + 8 * i);
    return;
  }
  if (n > per_unit_ || sz(j + 1) * per_unit_ > memory_.size()) throw IoError(0, "unit store overrun");
  std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(sz(j) * per_unit_), n, v);
}

void UnitStore::put_symmetric(Engine& e, int j, int n, const double* a) {
  // Memory keeps the full square so that view_symmetric can return a pointer to it without
  // unpacking.
  if (stream_ == nullptr) {
    put(e, j, a, sz(n) * sz(n));
    return;
  }
  // On a stream only the lower triangle is kept, row by row: (0,0), (1,0), (1,1), ... For n = 3
  // that is 3 x 4 / 2 = 6 doubles instead of 9. The upper triangle of `a` is not looked at, so `a`
  // must really be symmetric.
  packed_.resize(sz(n) * sz(n + 1) / 2);
  std::size_t k = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) packed_[k++] = a[at(r, n, c)];
  }
  write_doubles(e, stream_, packed_.data(), packed_.size());
}

void UnitStore::get_symmetric(Engine& e, int j, int n, double* a) {
  if (stream_ == nullptr) {
    get(e, j, a, sz(n) * sz(n));
    return;
  }
  packed_.resize(sz(n) * sz(n + 1) / 2);
  get(e, j, packed_.data(), packed_.size());
  std::size_t k = 0;
  // Each packed value goes to both halves; on the diagonal the two writes hit the same element.
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      a[at(r, n, c)] = packed_[k];
      a[at(c, n, r)] = packed_[k];
      ++k;
    }
  }
}

// The inline view sends a memory store here only after its own bounds test has failed, so a unit
// past the end or an oversized buffer ends in the overrun error. For a stream the buffer's size is
// the number of doubles read, so the caller must size it beforehand.
const double* UnitStore::view_other(Engine& e, int j, std::vector<double>& buffer) {
  if (stream_ == nullptr) {
    if (buffer.size() > per_unit_ || sz(j + 1) * per_unit_ > memory_.size()) throw IoError(0, "unit store overrun");
    return memory_.data() + sz(j) * per_unit_;
  }
  get(e, j, buffer.data(), buffer.size());
  return buffer.data();
}

// ---- the pass ----

void begin_unit_pass(Engine& e, const ModelSpec& m, UnitPassData& pass) {
  // Must come before the reset below, which would drop the stream pointers of the previous pass
  // without closing them.
  end_unit_pass(e, pass);
  pass = UnitPassData{};
  pass.units = static_cast<int>(e.mdm.group_count);
  pass.n1 = e.mdm.l1_var_count;
  // Only a multinomial run that is not ordinal has separate coefficients per equation set; their
  // columns are laid end to end in one list of length P.
  const int sets = e.run.multinomial_run && !m.ordinal ? m.equation_set_count : 1;
  for (int set = 0; set < sets; ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      // The position is taken before the column is appended, so it is the coefficient's index in
      // the joined list, not within its set. With two coefficients in set 0, position 1 of set 1
      // becomes 2 + 1 = 3.
      if (m.fixed(set, pos) == 0) pass.random_positions.push_back(static_cast<int>(pass.design_columns.size()));
      pass.design_columns.push_back(columns[sz(pos)]);
    }
  }
  pass.P = static_cast<int>(pass.design_columns.size());
  pass.g = m.fixed_effect_count;
  pass.r = static_cast<int>(pass.random_positions.size());
  const std::size_t J = sz(pass.units);
  const std::size_t g = sz(pass.g);
  const std::size_t r = sz(pass.r);
  pass.unit_wxy.assign(J * g, 0.0);
  pass.unit_wxxw.assign(J * g * g, 0.0);
  pass.sum_wxxw.assign(g * g, 0.0);
  pass.sum_wxy.assign(g, 0.0);
  pass.unit_xy.assign(J * r, 0.0);
  pass.unit_ysq.assign(J, 0.0);
  pass.unit_within_ss.assign(J, 0.0);
  pass.case_counts.assign(J, 0);
  pass.ols_coef.assign(J * r, 0.0);
  pass.usable_units = pass.units;
  pass.sum_ols_inverse.assign(r * r, 0.0);
  pass.sum_ols_coef.assign(r, 0.0);
  pass.wxxw_inverse.assign(g * g, 0.0);
  const std::size_t P = sz(pass.P);
  // Doubles per unit: r x r each for xtx_r, estep and ols_inverse, g x r for wxtx_r, and P + P x P
  // for the fixed-coefficient stores when they are needed. With r = 2, g = 4, P = 3 this is 12 + 8
  // + 12 = 32 doubles, or 256 bytes, so the 256 MiB limit is reached at 1,048,576 units. A new
  // store must be added here too, or the limit is judged on too small a figure.
  const std::size_t per_unit = 3 * r * r + g * r + (pass.P > pass.r ? P + P * P : 0);
  bool memory = e.run.units_in_memory != 0;
  // The size is judged only while no work streams are open. Once they are, later passes stay on
  // them unless units_in_memory is set.
  if (!memory && e.unit_work[0] == nullptr) {
    // Work that fits in memory stays there; larger work goes to the scratch streams.
    memory = J * per_unit <= unit_memory_limit / sizeof(double);
    if (!memory) {
      for (std::FILE*& stream : e.unit_work) stream = open_scratch_file(e);
    }
  }
  if (memory) {
    pass.xtx_r.attach_memory(pass.units, r * r);
    pass.wxtx_r.attach_memory(pass.units, g * r);
    pass.estep.attach_memory(pass.units, r * r);
    pass.ols_inverse.attach_memory(pass.units, r * r);
  } else {
    pass.xtx_r.attach_stream(e.unit_work[0]);
    pass.wxtx_r.attach_stream(e.unit_work[1]);
    pass.estep.attach_stream(e.unit_work[2]);
    pass.ols_inverse.attach_stream(e.unit_work[3]);
    // The work streams belong to the engine and outlive a pass, so they may still stand where an
    // earlier pass left them.
    for (UnitStore* s : {&pass.xtx_r, &pass.wxtx_r, &pass.estep, &pass.ols_inverse}) s->rewind();
  }
  // With P equal to r every coefficient is random and the r x r stores already hold the whole of
  // X'X, so nothing extra is kept.
  if (pass.P > pass.r) {
    if (memory) {
      pass.fixed_xy.attach_memory(pass.units, P);
      pass.fixed_xtx.attach_memory(pass.units, P * P);
    } else {
      pass.fixed_streams[0] = open_scratch_file(e);
      pass.fixed_streams[1] = open_scratch_file(e);
      pass.fixed_xy.attach_stream(pass.fixed_streams[0]);
      pass.fixed_xtx.attach_stream(pass.fixed_streams[1]);
    }
  }
}

// Closes only the two streams this pass opened; the engine's four work streams stay open for the
// next pass. fixed_xy and fixed_xtx still hold the closed pointers afterwards and must not be used
// until they are attached again.
void end_unit_pass(Engine& e, UnitPassData& pass) {
  for (std::FILE*& f : pass.fixed_streams) {
    if (f != nullptr) close_scratch_file(e, f);
    f = nullptr;
  }
}

namespace {

// Work areas of one unit.
struct UnitWork {
  // Reused from unit to unit, so x, y and cases may hold rows of an earlier, larger unit beyond
  // the current n_j; loops and products must be bounded by n_j, not by the vector sizes.
  std::vector<double> means, cases, x, y, w, xtx, xy, wxtx, wxxw, wxy, xtx_r, xy_r, wxtx_r, design_work;
};

// Cases of unit j prepared on a pass over the MDM file: run-time deletion,
// means, centring, weight checks.  Returns the case count left.
int prepare_unit(Engine& e, ModelSpec& m, UnitData& d, const UnitPassSettings& s, long j, long first_case,
                 int n_j, UnitWork& u) {
  const int n1 = e.mdm.l1_var_count;
  // Deletion comes first because it recognises a case by `missing_value`, which centring would
  // shift, and because the means used for centring have to describe the cases that remain.
  if (e.mdm.delete_now == 0) {
    n_j = delete_incomplete_cases(n_j, n1, u.cases.data(), s.deletion);
    recompute_unit_means(m, n_j, n1, u.cases.data(), u.means.data());
  }
  center_unit_cases(e, m, n_j, n1, u.means.data(), u.cases.data());
  double f = 1.0;
  if (m.l1_weight_var > 0) {
    // Case weights are divided by their unit mean, so they average 1 within the unit: weights 2
    // and 4 with mean 3 become 2/3 and 4/3.
    const double unit_mean = u.means[sz(m.l1_weight_var - 1)];
    f = 1.0 / unit_mean;
    // Without a named level-2 weight, the part of the weight that differs between units is moved
    // to level 2, as the unit's mean weight over the grand mean.
    if (m.l2_weight_var == 0) {
      d.level2_weights.at(sz(j)) = unit_mean / e.mdm.means[sz(m.l1_weight_var - 1)];
    }
  }
  if (m.l1_weight_var > 0 || m.vknown_var > 0) {
    for (int i = 0; i < n_j; ++i) {
      double a = 1.0;
      double b = 1.0;
      if (m.l1_weight_var > 0) {
        const double w = u.cases[at(i, n1, m.l1_weight_var - 1)];
        if (w <= 0.0) weights_not_positive(e, "Level-1 ");
        a = w * f;
      }
      if (m.vknown_var > 0) {
        b = u.cases[at(i, n1, m.vknown_var - 1)];
        if (b <= 0.0) weights_not_positive(e, "Variance known");
      }
      // A square root is stored because it later multiplies both x and y, and their products then
      // carry a / b. With a = 2 and b = 0.5 the factor is 2 and a cross-product grows by 4 = 2 /
      // 0.5. The index counts cases left after deletion, in stream order.
      d.level1_weights.at(sz(first_case + i)) = std::sqrt(a) / std::sqrt(b);
    }
  }
  return n_j;
}

// The outcome checks of a nonlinear first pass with trials or exposure:
// y becomes y / trials; the trials are kept.
void apply_trials(Engine& e, const ModelSpec& m, const UnitPassSettings& s, long first_case, int n_j,
                  UnitWork& u) {
  const int n1 = e.mdm.l1_var_count;
  for (int i = 0; i < n_j; ++i) {
    const double y = u.y[sz(i)];
    const double t = u.cases[at(i, n1, m.trials_var - 1)];
    if (y < 0.0 || t <= 0.0) {
      con_printf(e, "\nError: the outcome must be greater than or equal to 0.0, and the\n");
      con_printf(e, "%s", s.trials_kind == 2 ? "exposure" : "number of trials");
      con_printf(e, " must be greater than 0.0\n");
      error_stop(e);
    }
    // Only a number of trials bounds the outcome; a count may exceed its exposure.
    if (s.trials_kind == 1 && y > t) {
      con_printf(e, "\nError: the outcome must be less than or equal to the number of trials.\n");
      error_stop(e);
    }
    // 3 successes in 12 trials become 0.25. Only u.y changes: u.cases, and with it the scratch
    // copy, keeps the undivided outcome.
    u.y[sz(i)] = y / t;
    s.trials->at(sz(first_case + i)) = t;
  }
}

// sum W'X'XW and its inverse: fatal code 11 when it fails the test or the inversion.
void invert_fixed_cross_products(Engine& e, UnitPassData& pass) {
  const int g = pass.g;
  double cond = 0.0;
  // The minimum of 3 matters for g = 1, where the packed triangle has one element but work[1] is
  // read below for the log determinant.
  std::vector<double> work(std::max<std::size_t>(sz(g) * sz(g + 1) / 2, 3));
  if (check_covariance_matrix_scaled(g, pass.sum_wxxw.data(), &cond, g) != 0 ||
      sym_inverse_packed(g, pass.sum_wxxw.data(), pass.wxxw_inverse.data(), work.data(), g, g) != 0) {
    fatal_error(e, 11);
  }
  pass.wxxw_log_det = work[1];
}

}  // namespace

namespace {

// Work areas of one unit's cross-products, sized for the pass.
UnitWork unit_work(const UnitPassData& pass) {
  // means, cases, x and y stay empty here, because the category pass does not use them;
  // run_unit_pass sizes them itself.
  const std::size_t P = sz(pass.P), g = sz(pass.g), r = sz(pass.r);
  UnitWork u;
  u.w.assign(P * g, 0.0);
  u.xtx.assign(P * P, 0.0);
  u.xy.assign(P, 0.0);
  u.wxtx.assign(g * P, 0.0);
  u.wxxw.assign(g * g, 0.0);
  u.wxy.assign(g, 0.0);
  u.xtx_r.assign(r * r, 0.0);
  u.xy_r.assign(r, 0.0);
  u.wxtx_r.assign(g * r, 0.0);
  return u;
}

// From the unit's X'X and X'y (u.xtx, u.xy) on: the fixed-coefficient
// stores, W'X'X, W'X'XW and W'X'y with their totals, the random part and the
// unit's OLS step.
void unit_cross_products(Engine& e, const ModelSpec& m, const UnitPassSettings& s, int j, int n_j, UnitWork& u,
                         UnitPassData& pass) {
  const int P = pass.P, r = pass.r, g = pass.g;
  // W is the unit's P x g level-2 design. From here on the cases are no longer needed: whatever
  // case weights apply are already inside X'X and X'y.
  build_level2_design(e, m, P, g, j, u.design_work, u.w.data());
  if (P > r) {
    pass.fixed_xy.put(e, j, u.xy.data(), sz(P));
    pass.fixed_xtx.put_symmetric(e, j, P, u.xtx.data());
  }
  // W'X'X is formed once and used twice: multiplied by W it gives the g x g W'X'XW, and its random
  // columns give the g x r block below.
  mat_mul_at_b(g, P, P, u.w.data(), u.xtx.data(), u.wxtx.data());
  mat_mul(g, P, g, u.wxtx.data(), u.w.data(), u.wxxw.data());
  mat_mul_at_b(g, P, 1, u.w.data(), u.xy.data(), u.wxy.data());
  std::copy(u.wxxw.begin(), u.wxxw.end(), pass.unit_wxxw.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(g) * sz(g)));
  std::copy(u.wxy.begin(), u.wxy.end(), pass.unit_wxy.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(g)));
  // In a weighted run the totals must wait for close_unit_pass, because the mean of the unit
  // weights is known only after the last unit; prepare_unit may still be filling them in during
  // this pass.
  if (!s.weighted) {
    mat_add(g, g, pass.sum_wxxw.data(), u.wxxw.data(), pass.sum_wxxw.data());
    mat_add(g, 1, pass.sum_wxy.data(), u.wxy.data(), pass.sum_wxy.data());
  }
  // Picks the rows and columns of the random coefficients. With P = 3 and random positions {0, 2},
  // X'X_r holds elements (0,0), (0,2), (2,0) and (2,2) of X'X.
  for (int a = 0; a < r; ++a) {
    const int pa = pass.random_positions[sz(a)];
    u.xy_r[sz(a)] = u.xy[sz(pa)];
    for (int b = 0; b < r; ++b) u.xtx_r[at(a, r, b)] = u.xtx[at(pa, P, pass.random_positions[sz(b)])];
  }
  for (int k = 0; k < g; ++k) {
    for (int b = 0; b < r; ++b) u.wxtx_r[at(k, r, b)] = u.wxtx[at(k, P, pass.random_positions[sz(b)])];
  }
  // Advanced only after the unit's cases are done, so during a unit N is the index of its first
  // case; the category pass relies on this when it looks up case weights.
  pass.N += n_j;
  if (r > 0) unit_ols(e, j, u.xtx_r.data(), u.xy_r.data(), u.wxtx_r.data(), pass);
}

// Closing steps of a pass: weight normalisation, the run-time deletion
// message, the files, the outcome test and the inversion of sum W'X'XW.
void close_unit_pass(Engine& e, UnitData& d, const UnitPassSettings& s, std::FILE* copy, UnitPassData& pass) {
  const MdmData& mdm = e.mdm;
  const long J = pass.units;
  const int g = pass.g;
  if (s.weighted) {
    double mean = 0.0;
    for (long j = 0; j < J; ++j) mean += d.level2_weights.at(sz(j));
    mean /= static_cast<double>(J);
    // Written as a negated comparison so that a NaN mean also stops the run.
    if (!(mean > 0.0)) fatal_error(e, 13, "2");
    std::fill(pass.sum_wxxw.begin(), pass.sum_wxxw.end(), 0.0);
    std::fill(pass.sum_wxy.begin(), pass.sum_wxy.end(), 0.0);
    for (long j = 0; j < J; ++j) {
      // Weights are scaled to average 1, so they sum to J: 1 and 3 have mean 2 and become 0.5 and
      // 1.5. The unit matrices are scaled in place along with the totals, so the totals remain the
      // sum of the stored units; scaling them again later would count the weight twice.
      double& w = d.level2_weights[sz(j)];
      w /= mean;
      double* wxxw = &pass.unit_wxxw[sz(j) * sz(g) * sz(g)];
      double* wxy = &pass.unit_wxy[sz(j) * sz(g)];
      mat_scale(g, g, wxxw, w, g);
      mat_scale(1, g, wxy, w, g);
      mat_add(g, g, pass.sum_wxxw.data(), wxxw, pass.sum_wxxw.data());
      mat_add(g, 1, pass.sum_wxy.data(), wxy, pass.sum_wxy.data());
    }
  }
  if (e.mdm.delete_now == 0) {
    if (pass.N != mdm.l1_record_count) {
      rep_printf(e, "\nRun-time deletion has reduced the number of level-1 records to %ld\n\n", pass.N);
    }
    // Turns deletion off for later passes, which also keeps the message from being repeated.
    e.mdm.delete_now = 1;
  }
  // Closing flushes buffered output, so a write failure such as a full disk may appear only here;
  // it gets the same fatal code as a failed write.
  if (copy != nullptr && std::fclose(copy) != 0) fatal_error(e, 5);
  if (!s.keep_stream_open) close_unit_stream(d);
  if (pass.total_ysq == 0.0) {
    stop_with_reason(e, "The outcome variable is all zeros!\n");
  }
  invert_fixed_cross_products(e, pass);
}

// The pass of a multinomial or ordinal run over the category case records:
// per case the K x P design D, the level-1 matrix W of its probabilities
// (inverted for an ordinal outcome), and D'WD, D'Wz and z'Wz.
void run_category_unit_pass(Engine& e, ModelSpec& m, UnitData& d, const UnitPassSettings& s, UnitPassData& pass) {
  const int P = pass.P, r = pass.r;
  const long J = pass.units;
  const int K = m.category_count - 1;
  const bool ordinal = m.ordinal != 0;
  int px = 0;
  // Counts the predictors stored per case. Column 0, the intercept, is skipped because it is not
  // part of the record.
  for (int c = 1; c < m.l1_column_count && c <= e.mdm.l1_var_count; ++c) px += m.role(0, c) > 0 ? 1 : 0;
  const std::size_t record_size = 4 * sz(K) + sz(px);
  const std::vector<int> counts = equation_coefficient_counts(m);
  UnitWork u = unit_work(pass);
  std::vector<unsigned char> bytes(record_size * 8);
  std::vector<double> record(record_size), X(sz(K) * sz(P)), Z(sz(K) * sz(std::max(r, 1))), w(sz(K) * sz(K)),
      w_inverse(sz(K) * sz(K)), dw(sz(P) * sz(K)), dwd(sz(P) * sz(P)), dwz(sz(P)), wz(sz(K)),
      inverse_work(std::max<std::size_t>(sz(K) * sz(K + 1) / 2, 3));
  // Filled once before the loop, since these columns do not depend on the case; ordinal_design is
  // then called for each case on the same X and Z.
  if (ordinal) ordinal_fixed_columns(m, r, P, K, X.data(), Z.data());
  const bool case_weights = m.l1_weight_var > 0 || m.vknown_var > 0;
  std::FILE* in = open_file(e, work_file_name(e, 1), "rb");
  pass.N = 0;
  pass.total_ysq = 0.0;
  for (long j = 0; j < J; ++j) {
    // The case file has no unit headers, so these counts alone mark where a unit ends. They must
    // be the ones that belong to the file, or cases slide into the wrong unit.
    const int n_j = d.group_case_counts.at(sz(j));
    std::fill(u.xtx.begin(), u.xtx.end(), 0.0);
    std::fill(u.xy.begin(), u.xy.end(), 0.0);
    double zwz = 0.0;
    for (int i = 0; i < n_j; ++i) {
      if (read_bytes(bytes.data(), bytes.size(), in) == 0) {
        std::fclose(in);
        fatal_error(e, 4);
      }
      for (std::size_t k = 0; k < record_size; ++k) record[k] = get_f64(bytes.data() + 8 * k);
      const double* z = &record[0];
      const double* p = &record[3 * sz(K)];
      const double* x = &record[4 * sz(K)];
      if (ordinal) {
        ordinal_design(m, r, P, K, x, X.data(), Z.data());
      } else {
        multinomial_design(m, r, P, K, x, counts, X.data(), Z.data());
      }
      multinomial_weights(ordinal, K, p, w.data());
      if (ordinal) {
        if (sym_inverse_packed(K, w.data(), w_inverse.data(), inverse_work.data(), K, K) != 0) {
          con_printf(e, "W(0) is singular or not positive-definite. Unable to continue.\n");
          std::fclose(in);
          fatal_error(e, 20);
        }
        // From here w is the weight matrix for both kinds of outcome; the swap avoids a copy, and
        // the old contents of w serve as the next case's output buffer.
        w.swap(w_inverse);
      }
      if (case_weights) {
        const double f = d.level1_weights.at(sz(pass.N + i));
        for (double& v : w) v *= f;
      }
      // D'W is kept because both D'WD and D'Wz are built from it. The sums over cases take the
      // place of X'X and X'y in the shared unit step.
      mat_mul_at_b(P, K, K, X.data(), w.data(), dw.data());
      mat_mul(P, K, P, dw.data(), X.data(), dwd.data());
      mat_mul(P, K, 1, dw.data(), z, dwz.data());
      mat_add(P, P, u.xtx.data(), dwd.data(), u.xtx.data());
      mat_add(P, 1, u.xy.data(), dwz.data(), u.xy.data());
      mat_mul(K, K, 1, w.data(), z, wz.data());
      for (int k = 0; k < K; ++k) zwz += z[k] * wz[sz(k)];
    }
    // No unit mean is removed in this pass, so both sums of squares hold the same z'Wz.
    pass.unit_ysq[sz(j)] = zwz;
    pass.unit_within_ss[sz(j)] = zwz;
    pass.total_ysq += zwz;
    pass.case_counts[sz(j)] = n_j;
    unit_cross_products(e, m, s, static_cast<int>(j), n_j, u, pass);
  }
  std::fclose(in);
  close_unit_pass(e, d, s, nullptr, pass);
}

}  // namespace

void run_unit_pass(Engine& e, ModelSpec& m, UnitData& d, const UnitPassSettings& s, UnitPassData& pass) {
  if (e.run.multinomial_run) {
    run_category_unit_pass(e, m, d, s, pass);
    return;
  }
  const MdmData& mdm = e.mdm;
  const int n1 = pass.n1;
  const int P = pass.P;
  const long J = pass.units;
  const std::size_t maxn = sz(mdm.max_group_size);
  UnitWork u = unit_work(pass);
  u.means.assign(sz(n1), 0.0);
  u.cases.assign(maxn * sz(n1), 0.0);
  u.x.assign(maxn * sz(P), 0.0);
  u.y.assign(maxn, 0.0);

  std::FILE* copy = nullptr;
  if (s.write_scratch_copy) copy = open_file(e, work_file_name(e, 1), "wb");
  const bool has_l1_weights = m.l1_weight_var > 0 || m.vknown_var > 0;
  const bool row_weights = s.pql_weight_column > 0 || s.weighted || m.vknown_var > 0 || s.case_variances != nullptr;
  const int outcome = m.outcome_var - 1;
  const bool trials = s.trials != nullptr && m.trials_var > 0;
  std::vector<double> residual_row(s.residual_columns.size());

  pass.N = 0;
  pass.total_ysq = 0.0;
  for (long j = 0; j < J; ++j) {
    int n_j = 0;
    // The end of the stream before unit J means the file has fewer units than the header promised,
    // which is fatal here.
    if (read_unit_data(e, d, s.with_means ? 1 : 0, n1, n_j, u.means.data(), u.cases.data()) == 0) {
      fatal_error(e, 4);
    }
    if (!s.with_means) std::fill(u.means.begin(), u.means.end(), 0.0);
    // Copied because N moves on at the end of the unit, while trials, case variances and weights
    // are indexed from the unit's first case.
    const long first = pass.N;
    if (s.prepare) n_j = prepare_unit(e, m, d, s, j, first, n_j, u);

    for (int i = 0; i < n_j; ++i) {
      const double* row = &u.cases[at(i, n1, 0)];
      for (int c = 0; c < P; ++c) {
        // Column 0 is the intercept and has no stored value; column k is level-1 variable k, found
        // at row[k - 1].
        const int column = pass.design_columns[sz(c)];
        u.x[at(i, P, c)] = column == 0 ? 1.0 : row[column - 1];
      }
      u.y[sz(i)] = row[outcome];
    }
    if (trials && s.prepare) apply_trials(e, m, s, first, n_j, u);

    pass.unit_ysq[sz(j)] = 0.0;
    pass.unit_within_ss[sz(j)] = 0.0;
    pass.case_counts[sz(j)] = n_j;
    // Written after deletion and centring but before row weights, so a later pass over the copy
    // runs without means and without preparation, and applies the weights itself.
    if (copy != nullptr) {
      const std::int32_t count = n_j;
      unsigned char b[4];
      put_i32(b, count);
      write_bytes(e, b, 4, copy);
      write_doubles(e, copy, u.cases.data(), sz(n_j) * sz(n1));
    }
    if (s.residual_columns_stream != nullptr) {
      for (int i = 0; i < n_j; ++i) {
        for (std::size_t c = 0; c < s.residual_columns.size(); ++c) {
          residual_row[c] = u.cases[at(i, n1, s.residual_columns[c] - 1)];
        }
        write_doubles(e, s.residual_columns_stream, residual_row.data(), residual_row.size());
      }
    }

    // Without means in the records the reference is 0, and the within sum of squares equals the
    // plain one.
    const double unit_mean = s.with_means ? u.means[sz(outcome)] : 0.0;
    for (int i = 0; i < n_j; ++i) {
      // Each factor is a square root applied to y and the whole x row, so X'X, X'y and y'y pick up
      // the full weight. A case variance of 4 gives w = 0.5 and scales the products by 1/4. y must
      // be weighted before the sums of squares below are taken.
      if (row_weights) {
        double w = 1.0;
        if (s.pql_weight_column > 0) w *= std::sqrt(u.cases[at(i, n1, s.pql_weight_column - 1)]);
        if (s.case_variances != nullptr) w *= std::sqrt(1.0 / s.case_variances->at(sz(first + i)));
        if (has_l1_weights) w *= d.level1_weights.at(sz(first + i));
        u.y[sz(i)] *= w;
        for (int c = 0; c < P; ++c) u.x[at(i, P, c)] *= w;
      }
      const double y = u.y[sz(i)];
      pass.total_ysq += y * y;
      pass.unit_ysq[sz(j)] += y * y;
      pass.unit_within_ss[sz(j)] += (y - unit_mean) * (y - unit_mean);
    }

    mat_mul_at_b(P, n_j, P, u.x.data(), u.x.data(), u.xtx.data());
    mat_mul_at_b(P, n_j, 1, u.x.data(), u.y.data(), u.xy.data());
    unit_cross_products(e, m, s, static_cast<int>(j), n_j, u, pass);
  }
  close_unit_pass(e, d, s, copy, pass);
}

}  // namespace trv
