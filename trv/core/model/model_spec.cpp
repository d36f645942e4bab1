/*
 * Sizes, resets and queries the flat arrays and scalar settings that describe one analysis. The
 * allocation functions fix the three dimensions first, and the lookups then turn a set and a
 * position into offsets with them, so allocation has to come before any lookup. Resetting the
 * defaults touches settings and markers but not those arrays. From the filled arrays the remaining
 * functions derive centering marks, packed residual lists, the constraint matrix and the count of
 * random effects on which the quadrature check depends.
 */
#include "model/model_spec.h"

#include <algorithm>
#include <cassert>

#include "base/fatal.h"
#include "base/matrix.h"
#include "data/mdm_file.h"

namespace trv {

// Sets are stored one after another: with 5 columns, set 1 and column 2 give cell 7. The range
// check is an assert, which is absent when NDEBUG is defined, so callers must pass valid indexes.
std::size_t ModelSpec::idx(int set, int k) const {
  assert(set >= 0 && set < equation_set_count && k >= 0 && k < l1_column_count);
  return static_cast<std::size_t>(set) * static_cast<std::size_t>(l1_column_count) + static_cast<std::size_t>(k);
}

// Counts below 1 are raised to 1, so even an empty model has one cell to address. Earlier contents
// are discarded.
void allocate_model_arrays(ModelSpec& m, int sets, int l1_columns, int l2_slots) {
  m.equation_set_count = std::max(sets, 1);
  m.l1_column_count = std::max(l1_columns, 1);
  m.l2_slot_count = std::max(l2_slots, 1);
  const std::size_t cells = static_cast<std::size_t>(m.equation_set_count) * static_cast<std::size_t>(m.l1_column_count);
  const std::size_t columns = static_cast<std::size_t>(m.l1_column_count);
  const std::size_t slots = static_cast<std::size_t>(m.l2_slot_count);
  m.l1_role.assign(cells, 0);
  m.l1_resfile_vars.assign(cells, 0);
  m.coef_fixed.assign(cells, 0);
  // Each set and position owns a run of `slots` entries: 2 sets, 4 columns and 3 slots need 24.
  // Filling with the terminator makes every list start out empty.
  m.coef_l2_predictors.assign(cells * slots, end_of_list);
  m.coef_extra_l2.assign(cells * static_cast<std::size_t>(extra_l2_slots), end_of_list);
  m.l1_centering.assign(columns, 0);
  m.l1_deletion.assign(columns, 0);
  m.l2_centering.assign(slots, 0);
  m.l2_resfile1_vars.assign(slots, 0);
  m.l2_resfile2_vars.assign(slots, 0);
}

// The extra column and slot hold index 0, the intercept. This form serves a single equation set;
// several sets need the overload that takes counts.
void allocate_model_arrays(ModelSpec& m, const MdmData& mdm) {
  allocate_model_arrays(m, 1, mdm.l1_var_count + 1, mdm.l2_var_count + 1);
}

// Most scalars are copied from a freshly built record, so a default changed in the struct takes
// effect here too. The model arrays, `fixed_effect_count` and `outcome_name` keep their contents.
void reset_model_defaults(ModelSpec& m, bool vknown_data) {
  ModelSpec d;  // the defaults of the record
  // Scalar settings.
  m.outcome_var = d.outcome_var;
  m.max_iterations = d.max_iterations;
  m.continue_at_limit = d.continue_at_limit;
  m.accel = d.accel;
  m.stop_micro = d.stop_micro;
  m.stop_macro = d.stop_macro;
  m.taylor_order = d.taylor_order;
  m.taylor_second = d.taylor_second;
  m.nonlin_type = d.nonlin_type;
  m.ordinal = d.ordinal;
  m.category_count = d.category_count;
  m.trials_var = d.trials_var;
  m.trials_var_given = d.trials_var_given;
  m.popavg_iterations = d.popavg_iterations;
  m.laplace6 = d.laplace6;
  m.laplace6_iterations = d.laplace6_iterations;
  m.laplace8 = d.laplace8;
  m.laplace8_iterations = d.laplace8_iterations;
  m.laplace_mode = d.laplace_mode;
  m.laplace_iterations = d.laplace_iterations;
  m.agq_points = d.agq_points;
  m.agq_iterations = d.agq_iterations;
  m.full_ml = d.full_ml;
  m.fixed_sigma2 = d.fixed_sigma2;
  m.homvar_test = d.homvar_test;
  m.fixtau = d.fixtau;
  m.lev1ols_count = d.lev1ols_count;
  m.compare_deviance = d.compare_deviance;
  m.compare_df = d.compare_df;
  m.print_vc = d.print_vc;
  m.graph_file_name.clear();
  m.graph_file_given = 0;
  m.l1_weight_var = 0;
  m.l2_weight_var = 0;
  m.vknown_var = 0;
  m.hetl1_vars.clear();
  m.hetl1_var_count = 0;
  m.plausval_vars.clear();
  m.plausval_count = 0;
  m.lvr_roles.clear();
  m.lvr_on = 0;
  m.contrast_rows.clear();
  m.contrasts_per_hypothesis.fill(0);
  m.hypotheses_on = 0;
  m.constraint_labels.clear();
  m.input_warnings.clear();
  m.constraint_matrix.clear();
  m.constraint_count = 0;
  m.resfile_type = d.resfile_type;
  m.resfil1_on = 0;
  m.resfil2_on = 0;
  m.resfil1_name.clear();
  m.resfil2_name.clear();
  m.no_intercept = 0;
  m.gamma_term_count = 0;
  m.coef_count = 0;
  // Given markers.
  m.l1_model_given = m.l2_model_given = m.l2_lines_given = 0;
  m.l1_weight_given = m.l2_weight_given = m.extra_l2_given = 0;
  m.intercept_given = m.iterations_given = m.output_given = m.title_given = 0;
  m.lev1ols_given = m.fixsigma2_given = m.hypoth_given = m.gamma_given = 0;
  m.constrain_given = m.constraint_list_given = m.resfil1_given = m.resfil2_given = 0;
  m.nonlin_given = m.plausvals_given = m.lvr_given = m.hetl1_given = 0;
  m.deletion_given = m.agq_given = m.homvar_given = 0;
  // Has to follow the zeroing above, which would otherwise clear these markers again.
  if (vknown_data) {
    m.l2_lines_given = m.intercept_given = m.constrain_given = m.resfil1_given = 1;
    m.nonlin_given = m.plausvals_given = m.lvr_given = m.hetl1_given = m.homvar_given = 1;
  }
}

// Assigning the whole table also blanks the names of records 1 and up, so those must be filled in
// after this call. A selector above 1 changes nothing.
void make_intercept_names(MdmData& mdm, int selector) {
  if (selector <= 0) {
    mdm.l1_names.assign(static_cast<std::size_t>(mdm.l1_var_count) + 1, NameField());
    mdm.l1_names[0] = intercept_name(1);
  }
  if (selector < 0 || selector == 1) {
    mdm.l2_names.assign(static_cast<std::size_t>(mdm.l2_var_count) + 1, NameField());
    mdm.l2_names[0] = intercept_name(2);
  }
}

// Looks at all slots without stopping at the first -99, so an index stored behind an empty slot is
// still found.
bool list_contains(const ModelSpec& m, CoefList list, int set, int position, int index) {
  const int* slots = list == CoefList::l2_predictors ? m.l2_predictors(set, position) : m.extra_l2(set, position);
  const int n = list == CoefList::l2_predictors ? m.l2_slot_count : extra_l2_slots;
  for (int i = 0; i < n; ++i) {
    if (slots[i] == index) return true;
  }
  return false;
}

void mark_l2_predictors_for_centering(ModelSpec& m) {
  for (int set = 0; set < m.equation_set_count; ++set) {
    for (int pos = 0; pos < m.l1_column_count; ++pos) {
      const int* list = m.l2_predictors(set, pos);
      for (int i = 0; i < m.l2_slot_count && list[i] != end_of_list; ++i) {
        // Index 0 is the constant and gets no mark. Predictor 3 sets entry 3 to -3, replacing a
        // centering choice already stored there; entries of unused predictors stay as they are.
        if (list[i] > 0 && list[i] < m.l2_slot_count) m.l2_centering[static_cast<std::size_t>(list[i])] = -list[i];
      }
    }
  }
}

void pack_residual_lists(ModelSpec& m) {
  m.l1_resfile_list.clear();
  m.l2_resfile1_list.clear();
  m.l2_resfile2_list.clear();
  // Starts at 1 because column 0 is the intercept; the lists come out in ascending order.
  for (int c = 1; c < m.l1_column_count; ++c) {
    if (m.resfile_mark(0, c) != 0) m.l1_resfile_list.push_back(c);
  }
  for (int k = 1; k < m.l2_slot_count; ++k) {
    if (m.l2_resfile1_vars[static_cast<std::size_t>(k)] != 0) m.l2_resfile1_list.push_back(k);
    if (m.l2_resfile2_vars[static_cast<std::size_t>(k)] != 0) m.l2_resfile2_list.push_back(k);
  }
}

// Starts from an identity matrix, adds each later group member to its anchor's column, then drops
// that member's own column. Labels 0, 1, 1 give the rows (1,0), (0,1), (0,1) and a count of 1, and
// the labels become 0, 1, -1. Labels must come in as 0 or positive, since an already negated one
// is not tied to its anchor again.
void build_constraint_matrix(Engine& e, ModelSpec& m) {
  const int n = m.fixed_effect_count;
  m.constraint_labels.resize(static_cast<std::size_t>(std::max(n, 0)), 0);
  m.constraint_matrix.assign(static_cast<std::size_t>(std::max(n, 0)) * static_cast<std::size_t>(std::max(n, 0)), 0.0);
  m.constraint_count = 0;
  // A step of n + 1 walks down the diagonal.
  for (int i = 0; i < n; ++i) m.constraint_matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(n + 1)] = 1.0;
  int largest = 0;
  for (int v : m.constraint_labels) largest = std::max(largest, v);
  for (int v = 1; v <= largest; ++v) {
    int anchor = -1;
    for (int i = 0; i < n; ++i) {
      if (m.constraint_labels[static_cast<std::size_t>(i)] != v) continue;
      if (anchor < 0) {
        anchor = i;
        continue;
      }
      m.constraint_matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(anchor)] =
          1.0;
      // The minus sign selects the column to delete below and later tells the report which effects
      // follow an anchor.
      m.constraint_labels[static_cast<std::size_t>(i)] = -v;
    }
  }
  int cols = n;
  // Runs from the last column to the first so that a deletion does not shift the columns still to
  // be examined.
  for (int i = n - 1; i >= 0; --i) {
    if (m.constraint_labels[static_cast<std::size_t>(i)] >= 0) continue;
    mat_delete_column(m.constraint_matrix.data(), n, i, n, cols);
    --cols;
    ++m.constraint_count;
  }
  // Close up the rows: n x cols, contiguous.
  for (int i = 0; i < n; ++i) {
    // Copying forward in place works because the target offset i * cols + j never exceeds the
    // source offset i * n + j.
    for (int j = 0; j < cols; ++j) {
      m.constraint_matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j)] =
          m.constraint_matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
    }
  }
  m.constraint_matrix.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(cols));
  // With fresh labels each group keeps its anchor column, so this is reached only when there are
  // no fixed effects at all.
  if (n - m.constraint_count < 1) fatal_error(e, 19);
}

// The fixed flags are indexed by position among the predictors, not by column, so `position`
// advances only for columns with role 1. Roles 1, -1, 1, 1 with flags 0, 1, 0 give 2.
int model_random_count(const ModelSpec& m) {
  int random = 0, position = 0;
  for (int c = 0; c < m.l1_column_count; ++c) {
    if (m.role(0, c) != 1) continue;
    if (m.fixed(0, position) == 0) ++random;
    ++position;
  }
  return random;
}

// Tests the outcome type, then weights, then the number of random effects, and returns the first
// reason found. A binomial outcome with a trials variable is refused too. The text is a string
// literal, so the caller must not free it.
const char* agq_refusal(const ModelSpec& m) {
  if (!((m.nonlin_type == 1 && m.trials_var_given == 0) || m.nonlin_type == 2)) {
    return "Adaptive quadrature is done for Bernoulli and Poisson outcomes only.\n";
  }
  if (m.l1_weight_var > 0 || m.l2_weight_var > 0) return "Adaptive quadrature cannot be done with weights.\n";
  const int random = model_random_count(m);
  if (random < 1 || random > max_agq_random_effects) {
    return "Adaptive quadrature is done for models with one to three random effects.\n";
  }
  return nullptr;
}

}  // namespace trv
