/*
 * Moves level-1 cases from a binary stream into estimation-ready form. A stream is first attached
 * to a UnitData, either the engine's MDM reader or a named work file, and each unit is then read
 * in sequence, stripped of incomplete cases, given new means and centred. The category preparation
 * at the end runs that chain over all units, spools the result to a scratch file while it counts
 * outcome values, and makes a second pass to write the work file. Reading moves the shared stream
 * position forward, so the order of units matters and a stream must be attached before the first
 * read.
 */
#include "estimation/unit_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/pql.h"
#include "model/model_spec.h"

namespace trv {

namespace {

// Row-major index. Both factors are widened before the multiplication, so a large record number
// times the width is not computed in int.
std::size_t at(long row, int stride, int column) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(column);
}

[[noreturn]] void not_valid_file(Engine& e) {
  con_printf(e, "Not a valid ssm file.\n");
  error_stop(e);
}

// n doubles, little-endian, from the stream.
void read_doubles(ByteReader& in, std::size_t n, double* out, std::vector<unsigned char>& bytes) {
  // The byte buffer belongs to the caller, so one allocation can serve several reads of the same
  // unit.
  bytes.resize(n * 8);
  in.read(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = get_f64(bytes.data() + 8 * i);
}

void write_doubles(Engine& e, std::FILE* f, const double* v, std::size_t n) {
  std::vector<unsigned char> bytes(n * 8);
  for (std::size_t i = 0; i < n; ++i) put_f64(bytes.data() + 8 * i, v[i]);
  write_bytes(e, bytes.data(), bytes.size(), f);
}

}  // namespace

// The reader goes before the FILE it was built on is closed. A borrowed MDM reader is left alone,
// since only `owned` and `owned_file` belong to the stream.
UnitDataStream::~UnitDataStream() {
  owned.reset();
  if (owned_file != nullptr) std::fclose(owned_file);
}

// Borrows the engine's reader and seeks to the first group, so each call restarts at the first
// unit. The old stream is closed before the check: after the throw no reader is attached.
void use_mdm_stream(Engine& e, UnitData& d) {
  close_unit_stream(d);
  if (!e.mdm_in) throw IoError(0, "no MDM file is open");
  d.stream.reader = e.mdm_in.get();
  d.stream.reader->seek(e.mdm.first_group_position);
}

void use_work_file_stream(Engine& e, UnitData& d, const std::string& name) {
  close_unit_stream(d);
  d.stream.owned_file = open_file(e, name, "rb");
  d.stream.owned = std::make_unique<ByteReader>(d.stream.owned_file, name);
  d.stream.owned_name = name;
  d.stream.reader = d.stream.owned.get();
}

// Can be called repeatedly or with nothing open. An owned reader and its file are released, while
// the MDM reader is only detached and stays with the engine.
void close_unit_stream(UnitData& d) {
  if (d.stream.owned && d.stream.reader == d.stream.owned.get()) d.stream.reader = nullptr;
  d.stream.owned.reset();
  if (d.stream.owned_file != nullptr) std::fclose(d.stream.owned_file);
  d.stream.owned_file = nullptr;
  d.stream.owned_name.clear();
  d.stream.reader = nullptr;
}

// A unit is a 4-byte count, then k means if `with_means`, then n_j rows of k values. Returns 0
// without a stream or at the end of the data, leaving n_j untouched, and 1 after a complete unit;
// a malformed count or a truncated unit stops the run.
int read_unit_data(Engine& e, UnitData& d, int with_means, int k, int& n_j, double* means, double* cases) {
  ByteReader* in = d.stream.reader;
  if (in == nullptr) return 0;
  const std::uint64_t left = in->remaining();
  if (left == 0) return 0;
  if (left < 4) not_valid_file(e);
  n_j = in->read_i32();
  // With means, k = 3 and n_j = 10 this is 3 + 30 = 33 doubles, so 264 bytes must remain. A
  // negative count is taken as 0 here, so that it cannot wrap to a huge unsigned number before the
  // next test rejects it.
  const std::uint64_t values =
      (with_means ? static_cast<std::uint64_t>(k) : 0) + static_cast<std::uint64_t>(n_j < 0 ? 0 : n_j) * static_cast<std::uint64_t>(k);
  // Tested before anything is stored in the caller's arrays, which are sized for max_group_size
  // rows. Dividing the remaining bytes by 8 avoids an overflow that multiplying `values` could
  // cause.
  if (n_j < 0 || n_j > e.mdm.max_group_size || k < 0 || values > in->remaining() / 8) not_valid_file(e);
  std::vector<unsigned char> bytes;
  if (with_means) read_doubles(*in, static_cast<std::size_t>(k), means, bytes);
  read_doubles(*in, static_cast<std::size_t>(n_j) * static_cast<std::size_t>(k), cases, bytes);
  return 1;
}

// Adds to the counts in m.l1_deletion without resetting them, so a variable counted by an earlier
// call stays in the set. When delete_now is nonzero no counts change and the set is returned as
// initialised.
DeletionSet runtime_deletion_set(Engine& e, ModelSpec& m, bool with_trials) {
  DeletionSet set;
  const int n1 = e.mdm.l1_var_count;
  set.in_set.assign(static_cast<std::size_t>(n1), 0);
  if (e.mdm.delete_now != 0) return set;
  // Variables are numbered from 1 and the arrays from 0; a number outside the range, such as 0 for
  // no variable, is ignored.
  auto count_up = [&](int variable) {
    if (variable >= 1 && variable <= n1 && static_cast<std::size_t>(variable - 1) < m.l1_deletion.size()) {
      ++m.l1_deletion[static_cast<std::size_t>(variable - 1)];
    }
  };
  // Any nonzero role counts here, whereas the means and the predictor list take positive roles
  // only.
  for (int k = 1; k <= n1 && k < m.l1_column_count; ++k) {
    if (m.role(0, k) != 0) count_up(k);
  }
  if (m.l1_weight_var > 0) count_up(m.l1_weight_var);
  if (with_trials && m.trials_var > 0) count_up(m.trials_var);
  for (int k = 1; k <= n1; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    if (i < m.l1_deletion.size() && m.l1_deletion[i] != 0) {
      set.in_set[i] = 1;
      set.empty = false;
    }
  }
  return set;
}

// Compacts the rows in place, keeps their order and returns the new count. Going backwards means
// that the rows moved up have already been checked. With rows 0 to 3 and rows 1 and 3 incomplete,
// row 3 is dropped by the count alone, then row 2 moves into place 1, and 2 is returned.
int delete_incomplete_cases(int n_j, int n1, double* cases, const DeletionSet& set) {
  if (set.empty) return n_j;
  const std::size_t width = static_cast<std::size_t>(n1);
  for (int i = n_j - 1; i >= 0; --i) {
    double* row = cases + static_cast<std::size_t>(i) * width;
    bool incomplete = false;
    for (int k = 0; k < n1 && k < static_cast<int>(set.in_set.size()); ++k) {
      if (set.in_set[static_cast<std::size_t>(k)] && row[k] == missing_value) incomplete = true;
    }
    if (!incomplete) continue;
    const std::size_t later = static_cast<std::size_t>(n_j - 1 - i) * width;
    // Source and destination overlap when more than one row moves, hence memmove.
    if (later > 0) std::memmove(row, row + width, later * sizeof(double));
    --n_j;
  }
  return n_j < 0 ? 0 : n_j;
}

// Must run after the deletion and before centring, which uses these means. Columns without a
// positive role, and columns with no value present, keep the mean they came with.
void recompute_unit_means(const ModelSpec& m, int n_j, int n1, const double* cases, double* means) {
  for (int k = 1; k <= n1 && k < m.l1_column_count; ++k) {
    if (m.role(0, k) <= 0) continue;
    double sum = 0.0;
    long count = 0;
    for (int i = 0; i < n_j; ++i) {
      const double v = cases[at(i, n1, k - 1)];
      if (v == missing_value) continue;
      sum += v;
      ++count;
    }
    if (count > 0) means[k - 1] = sum / static_cast<double>(count);
  }
}

// Mode 1 subtracts the unit's own mean, any other nonzero mode the overall mean from the MDM. The
// cases change in place, so this is done once per read.
void center_unit_cases(Engine& e, const ModelSpec& m, int n_j, int n1, const double* means, double* cases) {
  for (int k = 1; k <= n1 && k < static_cast<int>(m.l1_centering.size()); ++k) {
    const int mode = m.l1_centering[static_cast<std::size_t>(k)];
    if (mode == 0) continue;
    const double centre = mode == 1 ? means[k - 1] : e.mdm.means[static_cast<std::size_t>(k - 1)];
    for (int i = 0; i < n_j; ++i) cases[at(i, n1, k - 1)] -= centre;
  }
}

void weights_not_positive(Engine& e, const char* what) {
  rep_printf(e, "%s", what);
  rep_printf(e, "weights must be positive!\n");
  if (!e.report.is_console) {
    con_printf(e, "%s", what);
    con_printf(e, "weights must be positive!\n");
  }
  error_stop(e);
}

// Centring rewrites e.mdm.l2_data itself, so a second call with `center` on the same data would
// subtract the means again.
void prepare_level2_data(Engine& e, const ModelSpec& m, UnitData& d, bool center) {
  const MdmData& mdm = e.mdm;
  const int n1 = mdm.l1_var_count;
  const int n2 = mdm.l2_var_count;
  const long J = mdm.group_count;
  // Both arrays are allocated once, as soon as any of the three variables is in use, and start at
  // 0; later calls keep what they hold.
  if ((m.l1_weight_var > 0 || m.vknown_var > 0 || m.l2_weight_var > 0) && !d.weights_allocated) {
    d.level1_weights.assign(static_cast<std::size_t>(mdm.l1_record_count), 0.0);
    d.level2_weights.assign(static_cast<std::size_t>(J), 0.0);
    d.weights_allocated = true;
  }
  double scale = 1.0;
  // mdm.means holds the level-1 means first, then the level-2 ones. With a stored mean of 4,
  // weights 2 and 6 become 0.5 and 1.5.
  if (m.l2_weight_var > 0) scale = 1.0 / mdm.means[static_cast<std::size_t>(n1 + m.l2_weight_var - 1)];
  for (long j = 0; j < J; ++j) {
    for (int k = 1; k <= n2; ++k) {
      double& value = e.mdm.l2_data[at(j, n2, k - 1)];
      // The weight column takes this branch even if it is marked for centring, so its raw values
      // stay in l2_data.
      if (k == m.l2_weight_var) {
        if (value <= 0.0) weights_not_positive(e, "Level-2 ");
        d.level2_weights[static_cast<std::size_t>(j)] = value * scale;
      } else if (center && static_cast<std::size_t>(k) < m.l2_centering.size() &&
                 m.l2_centering[static_cast<std::size_t>(k)] == 2) {
        value -= mdm.means[static_cast<std::size_t>(n1 + k - 1)];
      }
    }
  }
}

namespace {

// The census of outcome values: M slots, each empty or holding a value.
struct Census {
  std::vector<double> values;
  std::vector<long> counts;
  std::vector<char> used;
  long total = 0;
};

// Slot of y: the first slot holding y or the first empty one; -1 when full.
int census_slot(Census& c, double y) {
  // Slots fill from the front, and emptiness is judged by `used`, not by the value, so an outcome
  // equal to the initial -1 is still counted correctly. The caller raises the count.
  for (std::size_t s = 0; s < c.values.size(); ++s) {
    if (!c.used[s]) {
      c.used[s] = 1;
      c.values[s] = y;
      return static_cast<int>(s);
    }
    if (c.values[s] == y) return static_cast<int>(s);
  }
  return -1;
}

std::string outcome_name(const Engine& e, const ModelSpec& m) {
  if (m.outcome_var > 0 && static_cast<std::size_t>(m.outcome_var) < e.mdm.l1_names.size()) {
    return e.mdm.l1_names[static_cast<std::size_t>(m.outcome_var)].str();
  }
  return m.outcome_name;
}

}  // namespace

// Two passes are needed because the starting probabilities depend on the outcome counts of all
// units. The stream must stand at the first unit, with means stored. Work file 1 is replaced only
// once the new file has been closed successfully.
void prepare_nonlinear_data(Engine& e, ModelSpec& m, UnitData& d, double& sigma_squared) {
  const MdmData& mdm = e.mdm;
  const int n1 = mdm.l1_var_count;
  const long J = mdm.group_count;
  const int M = m.category_count;
  const int K = M - 1;
  Census census;
  census.values.assign(static_cast<std::size_t>(M), -1.0);
  census.counts.assign(static_cast<std::size_t>(M), 0);
  census.used.assign(static_cast<std::size_t>(M), 0);

  const DeletionSet deletion = runtime_deletion_set(e, m, false);
  // Comes before the loop because it allocates the weight arrays that the loop fills.
  prepare_level2_data(e, m, d, true);
  if (d.group_case_counts.size() != static_cast<std::size_t>(J)) d.group_case_counts.assign(static_cast<std::size_t>(J), 0);

  std::vector<int> predictors;
  for (int k = 1; k <= n1 && k < m.l1_column_count; ++k) {
    if (m.role(0, k) > 0) predictors.push_back(k);
  }
  const int x = static_cast<int>(predictors.size());

  std::FILE* scratch = open_scratch_file(e);
  std::vector<double> means(static_cast<std::size_t>(n1));
  std::vector<double> cases(static_cast<std::size_t>(mdm.max_group_size) * static_cast<std::size_t>(n1));
  std::vector<double> row(static_cast<std::size_t>(x) + 1);
  long t = 0;
  for (long j = 0; j < J; ++j) {
    int n_j = 0;
    if (read_unit_data(e, d, 1, n1, n_j, means.data(), cases.data()) == 0) fatal_error(e, 4);
    if (mdm.delete_now == 0) {
      n_j = delete_incomplete_cases(n_j, n1, cases.data(), deletion);
      recompute_unit_means(m, n_j, n1, cases.data(), means.data());
    }
    center_unit_cases(e, m, n_j, n1, means.data(), cases.data());
    double f = 1.0;
    if (m.l1_weight_var > 0) {
      // Scales the unit's weights by their mean: with a mean of 2, weights 1 and 3 become 0.5 and
      // 1.5. Without a level-2 weight variable the factor itself is kept as the unit's level-2
      // weight.
      f = 1.0 / means[static_cast<std::size_t>(m.l1_weight_var - 1)];
      if (m.l2_weight_var == 0) d.level2_weights[static_cast<std::size_t>(j)] = f;
    }
    if (m.l1_weight_var > 0 || m.vknown_var > 0) {
      for (int i = 0; i < n_j; ++i) {
        double a = 1.0;
        double b = 1.0;
        if (m.l1_weight_var > 0) {
          const double w = cases[at(i, n1, m.l1_weight_var - 1)];
          if (w <= 0.0) weights_not_positive(e, "Level-1 ");
          a = w * f;
        }
        if (m.vknown_var > 0) {
          b = cases[at(i, n1, m.vknown_var - 1)];
          if (b <= 0.0) weights_not_positive(e, "Variance-known");
        }
        // t counts the cases kept in earlier units, so the entries are contiguous across units. A
        // scaled weight of 2 with a known variance of 8 gives sqrt(0.25) = 0.5.
        d.level1_weights.at(static_cast<std::size_t>(t + i)) = std::sqrt(a / b);
      }
    }
    for (int i = 0; i < n_j; ++i) {
      const double y = cases[at(i, n1, m.outcome_var - 1)];
      const int slot = census_slot(census, y);
      if (slot < 0) {
        con_printf(e, "There are more than the specified %ld categories of %8.8s!\n", static_cast<long>(M),
                   outcome_name(e, m).c_str());
        close_scratch_file(e, scratch);
        error_stop(e);
      }
      ++census.counts[static_cast<std::size_t>(slot)];
      ++census.total;
      row[0] = y;
      for (int p = 0; p < x; ++p) row[static_cast<std::size_t>(p) + 1] = cases[at(i, n1, predictors[static_cast<std::size_t>(p)] - 1)];
      write_doubles(e, scratch, row.data(), row.size());
    }
    // The work file has no unit headers, so these counts after deletion are what marks the unit
    // boundaries in it.
    d.group_case_counts[static_cast<std::size_t>(j)] = n_j;
    t += n_j;
  }

  for (int s = 0; s < M; ++s) {
    if (census.counts[static_cast<std::size_t>(s)] <= 0) {
      con_printf(e, "There are less than the specified %ld categories of %8.8s!\n", static_cast<long>(M),
                 outcome_name(e, m).c_str());
      close_scratch_file(e, scratch);
      error_stop(e);
    }
  }
  // Selection sort by outcome value, carrying the counts along. The cumulative probabilities need
  // ascending order, and the highest value becomes the reference category of the unordered model.
  for (int i = 0; i < M - 1; ++i) {
    int smallest = i;
    for (int k = i + 1; k < M; ++k) {
      if (census.values[static_cast<std::size_t>(k)] < census.values[static_cast<std::size_t>(smallest)]) smallest = k;
    }
    std::swap(census.values[static_cast<std::size_t>(i)], census.values[static_cast<std::size_t>(smallest)]);
    std::swap(census.counts[static_cast<std::size_t>(i)], census.counts[static_cast<std::size_t>(smallest)]);
  }

  std::vector<double> p(static_cast<std::size_t>(M));
  d.category_labels.assign(static_cast<std::size_t>(M), std::string());
  double smallest_p = 1.0;
  for (int k = 0; k < M; ++k) {
    const std::size_t sk = static_cast<std::size_t>(k);
    p[sk] = static_cast<double>(census.counts[sk]) / static_cast<double>(census.total);
    smallest_p = std::min(smallest_p, p[sk]);
    std::string label = format_text("%4.0f", census.values[sk]);
    label.erase(0, label.find_first_not_of(' '));
    d.category_labels[sk] = label.substr(0, 8);
  }
  // One rare category replaces all the shares by equal ones: 0.1, 0.3, 0.6 become 1/3 each. With 7
  // or more categories this always happens, as the smallest share is then at most 1/7.
  if (smallest_p < 0.15) {
    for (double& v : p) v = 1.0 / M;
  }

  const std::size_t KK = static_cast<std::size_t>(K);
  std::vector<double> eta0(KK);
  std::vector<double> w_inverse(KK * KK, 0.0);
  if (m.ordinal) {
    // Shares 0.2, 0.3, 0.5 accumulate to 0.2, 0.5, 1. Only the first K enter the logits, so the
    // final 1 never reaches the division: ln(0.2/0.8) = -1.386 and ln(1) = 0.
    for (int k = 1; k < M; ++k) p[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k - 1)];
    for (std::size_t k = 0; k < KK; ++k) eta0[k] = std::log(p[k] / (1.0 - p[k]));
  } else {
    std::vector<double> w(KK * KK);
    multinomial_weights(false, K, p.data(), w.data());
    std::vector<double> work(std::max<std::size_t>(KK * (KK + 1) / 2, 3));
    if (sym_inverse_packed(K, w.data(), w_inverse.data(), work.data(), K, K) != 0) {
      con_printf(e, "The level-1 weight martrix is near singular. Unable to continue.\n");
      close_scratch_file(e, scratch);
      fatal_error(e, 20);
    }
    // Logits against the last category: shares 0.2, 0.3, 0.5 give ln(0.4) = -0.916 and ln(0.6) =
    // -0.511.
    for (std::size_t k = 0; k < KK; ++k) eta0[k] = std::log(p[k] / p[KK]);
  }

  rewind_scratch(scratch);
  std::FILE* out = open_file(e, work_file_name(e, 2), "wb");
  // Each record holds K working responses, K starting predictors, K indicators, K probabilities
  // and then the x predictors; 3 categories and 2 predictors make 4 * 2 + 2 = 10 doubles.
  std::vector<double> record(4 * KK + static_cast<std::size_t>(x));
  std::vector<double> indicator(KK);
  std::vector<double> residual(KK);
  for (long c = 0; c < census.total; ++c) {
    std::vector<unsigned char> bytes(row.size() * 8);
    if (read_bytes(bytes.data(), bytes.size(), scratch) == 0) {
      std::fclose(out);
      fatal_error(e, 4);
    }
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = get_f64(bytes.data() + 8 * i);
    const double y = row[0];
    for (std::size_t k = 0; k < KK; ++k) {
      // Ordinal indicators are cumulative: for categories 1, 2, 3 an outcome of 1 gives (1, 1),
      // while the unordered model gives (1, 0).
      indicator[k] = (m.ordinal ? y <= census.values[k] : y == census.values[k]) ? 1.0 : 0.0;
      residual[k] = indicator[k] - p[k];
    }
    for (std::size_t k = 0; k < KK; ++k) {
      double z = eta0[k];
      if (m.ordinal) {
        // Linearised response: with p = 0.2 and an indicator of 1, -1.386 + 0.8 / 0.16 = 3.614.
        // The unordered branch needs the whole inverse weight matrix because its category
        // indicators are correlated.
        z += residual[k] / (p[k] * (1.0 - p[k]));
      } else {
        for (std::size_t l = 0; l < KK; ++l) z += w_inverse[k * KK + l] * residual[l];
      }
      record[k] = z;
      record[KK + k] = eta0[k];
      record[2 * KK + k] = indicator[k];
      record[3 * KK + k] = p[k];
    }
    for (int i = 0; i < x; ++i) record[4 * KK + static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(i) + 1];
    write_doubles(e, out, record.data(), record.size());
  }
  // Buffered output may fail only when flushed at the close, so this is checked before the old
  // work file is removed.
  if (std::fclose(out) != 0) fatal_error(e, 5);
  close_scratch_file(e, scratch);
  // On some platforms rename does not replace an existing file, so the old one is removed first.
  std::remove(work_file_name(e, 1).c_str());
  if (std::rename(work_file_name(e, 2).c_str(), work_file_name(e, 1).c_str()) != 0) fatal_error(e, 5);
  // A nonzero fixed_sigma2 is taken by the starting values in place of the pooled residual
  // variance, which holds the level-1 variance at 1 on the working scale.
  m.fixed_sigma2 = 1.0;
  sigma_squared = 1.0;
}

}  // namespace trv
