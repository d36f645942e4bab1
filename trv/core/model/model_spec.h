// The model specification of a two-level run (`model_spec`) and its lookups.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/names.h"

namespace trv {

struct Engine;
struct MdmData;

constexpr int end_of_list = -99;                 // ends an index list, marks an empty slot
constexpr double deviance_not_given = -1.0e36;   // `compare_deviance` not given
constexpr int max_hypotheses = 24;               // entries of `contrasts_per_hypothesis`
constexpr int extra_l2_slots = 12;               // potential level-2 predictors per coefficient
constexpr int max_agq_points = 100;              // quadrature points per random effect, at most
constexpr int default_agq_iterations = 100;      // quadrature steps when AGQ= gives no count
constexpr int default_laplace_iterations = 50;   // EM-Laplace iterations when none are given
constexpr int max_agq_random_effects = 3;        // random effects the quadrature integrates
constexpr std::size_t title_capacity = 63;       // characters kept of a title
constexpr std::size_t file_name_capacity = 259;  // characters of a 260-byte file-name field

// `model_spec`: every setting of one analysis.  The parser of command files
// fills it, the dialogue completes it, the estimators and writers read it.
//
// Three settings of the record live in the engine's run state because they
// are start-up values of the whole process: `max_macro_iterations`,
// `full_output` and `debug_level` (Engine::run); so does `random_count`.
struct ModelSpec {
  // Scalar settings; the values here are the parser's defaults.
  int outcome_var = 0;
  int max_iterations = 0;
  int continue_at_limit = 2;  // 2 ask, 1 continue, 0 stop
  int accel = 5;
  double stop_micro = 1.0e-6;
  double stop_macro = 1.0e-4;
  int taylor_order = 0;
  int taylor_second = 6;
  int nonlin_type = 0;  // 0 normal, 1 Bernoulli/binomial, 2 Poisson, 3 multinomial/ordinal
  int ordinal = 0;
  int category_count = 0;
  int trials_var = 0;
  int trials_var_given = 0;
  int popavg_iterations = 0;
  int laplace6 = 0;
  int laplace6_iterations = 50;
  int laplace8 = 0;
  int laplace8_iterations = 50;
  int laplace_mode = 0;
  int laplace_iterations = 0;
  int agq_points = 0;
  int agq_iterations = 0;
  int full_ml = 0;
  double fixed_sigma2 = 0.0;
  int homvar_test = 0;
  int fixtau = 3;
  int lev1ols_count = 0;
  double compare_deviance = deviance_not_given;
  int compare_df = 0;
  int print_vc = 0;  // 0 off, 1 "Y", 2 "A"
  std::string title;        // not reset by the parser; at most 63 characters
  std::string output_name;  // not reset by the parser
  std::string graph_file_name;
  int graph_file_given = 0;
  int l1_weight_var = 0;
  int l2_weight_var = 0;
  int vknown_var = 0;
  std::vector<int> hetl1_vars;
  int hetl1_var_count = 0;
  std::vector<int> plausval_vars;
  int plausval_count = 0;
  int plausval_on = 0;  // start-up values: kept across re-parses
  int plausval_started = 0;
  int plausval_current = 0;
  int plausval_run = 0;
  std::vector<int> lvr_roles;  // per random effect: 0 ignore, 1 outcome, 2 predictor
  int lvr_on = 0;
  std::vector<std::vector<double>> contrast_rows;  // GAMMA rows in file order
  std::array<std::int16_t, max_hypotheses> contrasts_per_hypothesis{};
  int hypotheses_on = 0;
  std::vector<std::string> input_warnings;  // command-file lines taken with a warning, for the report
  std::vector<int> constraint_labels;    // one per fixed effect
  std::vector<double> constraint_matrix;  // n x (n - constraint_count), contiguous rows
  int constraint_count = 0;
  int resfile_type = 6;  // 2 free, 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  int resfil1_on = 0;
  int resfil2_on = 0;
  std::string resfil1_name;
  std::string resfil2_name;
  int no_intercept = 0;
  int gamma_term_count = 0;

  // Given markers: the dialogue asks a question only while its marker is 0.
  int l1_model_given = 0;
  int l2_model_given = 0;
  int l2_lines_given = 0;
  int l1_weight_given = 0;
  int l2_weight_given = 0;
  int extra_l2_given = 0;
  int intercept_given = 0;
  int iterations_given = 0;
  int output_given = 0;
  int title_given = 0;
  int lev1ols_given = 0;
  int fixsigma2_given = 0;
  int hypoth_given = 0;
  int gamma_given = 0;
  int constrain_given = 0;
  int constraint_list_given = 0;
  int resfil1_given = 0;
  int resfil2_given = 0;
  int nonlin_given = 0;
  int plausvals_given = 0;
  int lvr_given = 0;
  int hetl1_given = 0;
  int deletion_given = 0;
  int agq_given = 0;
  int homvar_given = 0;

  // Model structure.  [e] arrays hold one block of `l1_column_count` entries
  // per equation set; the list arrays one list per set and position.
  int equation_set_count = 1;
  int l1_column_count = 0;  // p + 1 (ordinal: p + category_count - 1)
  int l2_slot_count = 0;    // q + 1
  int coef_count = 0;
  std::vector<int> l1_role;            // [e][column]: -1 outcome, 0 out, 1 (or 3) predictor
  std::vector<int> l1_centering;       // [column]: 0, 1 group mean, 2 grand mean
  std::vector<int> l1_resfile_vars;    // [e][column]: own index when marked, else 0
  std::vector<int> coef_fixed;         // [e][position]
  std::vector<int> coef_l2_predictors; // [e][position][l2_slot_count], -99 ends
  std::vector<int> coef_extra_l2;      // [e][position][12], -99 empty
  std::vector<int> l2_centering;       // [level-2 index]: 2 grand mean, else 0
  std::vector<int> l2_resfile1_vars;   // [level-2 index]
  std::vector<int> l2_resfile2_vars;   // [level-2 index]
  std::vector<int> l1_deletion;        // [level-1 variable - 1]: 2 deletion basis
  int fixed_effect_count = 0;
  std::string outcome_name;            // name of the outcome as specified

  // The residual-file marks packed into index lists (pack_residual_lists).
  std::vector<int> l1_resfile_list;
  std::vector<int> l2_resfile1_list;
  std::vector<int> l2_resfile2_list;

  // Element accessors (zero-based set, column, position, slot).
  int& role(int set, int column) { return l1_role[idx(set, column)]; }
  int role(int set, int column) const { return l1_role[idx(set, column)]; }
  int& resfile_mark(int set, int column) { return l1_resfile_vars[idx(set, column)]; }
  int resfile_mark(int set, int column) const { return l1_resfile_vars[idx(set, column)]; }
  int& fixed(int set, int position) { return coef_fixed[idx(set, position)]; }
  int fixed(int set, int position) const { return coef_fixed[idx(set, position)]; }
  int* l2_predictors(int set, int position) { return &coef_l2_predictors[idx(set, position) * slots()]; }
  const int* l2_predictors(int set, int position) const {
    return &coef_l2_predictors[idx(set, position) * slots()];
  }
  int* extra_l2(int set, int position) { return &coef_extra_l2[idx(set, position) * extra_l2_slots]; }
  const int* extra_l2(int set, int position) const {
    return &coef_extra_l2[idx(set, position) * extra_l2_slots];
  }

 private:
  std::size_t idx(int set, int k) const;
  std::size_t slots() const { return static_cast<std::size_t>(l2_slot_count); }
};

// Allocates the model arrays afresh, zero-filled, for `sets` equation sets of
// `l1_columns` columns and `l2_slots` level-2 slots; every level-2 predictor
// and potential-predictor slot is -99.
void allocate_model_arrays(ModelSpec& m, int sets, int l1_columns, int l2_slots);

// The arrays of one equation set sized from the open MDM header (p + 1 level-1
// columns, q + 1 level-2 slots).
void allocate_model_arrays(ModelSpec& m, const MdmData& mdm);

// Sets every scalar default and every given marker to 0 (the start-up values
// and the title and output name are left alone).  With variance-known data the
// markers of the questions never asked for them are 1.
void reset_model_defaults(ModelSpec& m, bool vknown_data);

// <-> record 0 of the level-1 (selector 0), level-2 (1) or both (below 0) name
// tables of `mdm`: the tables get p + 1 / q + 1 records, record 0 "INTRCPT1" /
// "INTRCPT2" blank-padded to 12 characters.
void make_intercept_names(MdmData& mdm, int selector);

// Which list of a coefficient `list_contains` searches.
enum class CoefList { l2_predictors, extra_l2 };

// true when the list of (set, position) holds level-2 index `index`.
bool list_contains(const ModelSpec& m, CoefList list, int set, int position, int index);

// Stores -index in `l2_centering` for every non-constant level-2 predictor of
// the model, so that the centering question offers exactly those.
void mark_l2_predictors_for_centering(ModelSpec& m);

// Packs the residual-file marks (equation set 0 for level 1) into the index lists.
void pack_residual_lists(ModelSpec& m);

// Turns `constraint_labels` (n = `fixed_effect_count` entries) into the
// n x (n - constraint_count) `constraint_matrix`; later members of a group get
// negated labels.  No free fixed effect left: fatal code 19.
void build_constraint_matrix(Engine& e, ModelSpec& m);


// The number of random effects of the first equation set.
int model_random_count(const ModelSpec& m);

// Why the quadrature stage cannot estimate the model (the message for the
// console), or null when it can.
const char* agq_refusal(const ModelSpec& m);

}  // namespace trv
