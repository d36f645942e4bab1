// `run_settings`: the one record of a three-level run (MDM header, model
// tables, options and the counters of the items a command file settled).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "model/predictor_marks.h"

namespace trv::trv3 {

constexpr int empty_entry = -99;        // ends a predictor list
constexpr double not_given = -1.0e36;   // a real value not given; an element to estimate
constexpr int extra_slots = 12;         // exploratory variables per coefficient
constexpr int max_hypotheses = 24;
constexpr std::size_t title_capacity = 63;

// The header of a three-level MDM file as read by read_mdm_header.
struct MdmHeader {
  float version = 0.0f;
  int n1 = 0, n2 = 0, n3 = 0;
  long num_l1_records = 0, num_l1_records_copy = 0, num_l2_units = 0, num_l3_units = 0;
  int l1_missing = 0;
  int delete_now = 0;
  int raw_type = 0;
  int numeric_ids = 0;
  int max_unit_size = 0;
  NameList l1_names, l2_names, l3_names;
  std::array<std::string, 3> raw_file_names;
  std::vector<double> means;  // n1 level-1, then n2 level-2, then n3 level-3 means
  std::vector<double> l3_numeric_ids;
  NameList l3_char_ids;
  std::vector<double> l3_data;  // K x n3
  std::uint64_t group_records_offset = 0;
};

// Counters of the items settled by command-file lines or dialogue answers.
struct Settled {
  int level1_model = 0, level2_lines = 0, level3_lines = 0, blocks = 0, level2_lists = 0;
  int deletion = 0, l1_weight = 0, l2_weight = 0, l3_weight = 0, l2_extra = 0, l3_extra = 0;
  int l1_intercept = 0, l2_intercepts = 0, hetero = 0, iterations = 0, nonlinear = 0;
  int output = 0, title = 0, fixsigma2 = 0, hypoth = 0, gamma = 0, constraints = 0, plausvals = 0, lvr = 0;
  int esttau2 = 0, esttau3 = 0, contau2 = 0, contau3 = 0;
  std::array<int, 3> resfil{1, 0, 0};
  int numit = 0, stopval = 0, stopmicro = 0, deviance = 0, df = 0, outcome = 0;
};

// One GAMMAh: row: its hypothesis h (1..24) and one value per gamma of the full model.
struct ContrastRow {
  int hypothesis = 0;
  std::vector<double> values;
};

struct RunSettings {
  MdmHeader mdm;
  std::string report_file_name;
  std::string title;
  std::string outcome_name;
  int outcome_index = 0;

  // Slot counts and the number of equation blocks.
  int num_l1_slots = 0, num_l2_slots = 0, num_l3_slots = 0, num_l2_coef_slots = 0;
  int blocks = 1;

  // Model tables (see the accessors).
  std::vector<int> level1_model, l1_centering, l2_fixed, l2_equations, l2_extra_vars, l2_centering;
  std::vector<int> l3_fixed, l3_equations, l3_extra_vars, l3_centering, deletion_vars;
  // Residual-file marks by variable index: file 1 (levels 1-3), file 2 (levels 2-3), file 3 (level 3).
  std::vector<int> res1_l1, res1_l2, res1_l3, res2_l2, res2_l3, res3_l3;

  int l1_intercept_removed = 0;
  int num_pi = 0, num_l2_coefs = 0, num_gammas = 0, num_beta = 0;
  int num_l2_fixed = 0, num_l3_fixed = 0;

  // Nonlinear and repetition settings.
  int nonlinear_type = 0, ordinal_run = 0, num_categories = 0;
  int count_variable_given = 0, count_variable = 0;
  int nonlinear_run = 0, multinomial_run = 0, initial_linear_fit = 0;
  int laplace6 = 0, laplace_iterations = 50, popav_iterations = 0;
  int pv_mode = 0, pv_first_run = 0, pv_count = 0, pv_index = 0, pv_current_var = 0, pv_swaps = 0;
  std::vector<int> pv_vars;
  int lvr_on = 0;
  std::vector<int> lvr_roles;

  // Options.
  int micro_iterations = 0, macro_iterations = 0, iteration_continue = 2;
  double stop_micro = 1.0e-6, stop_macro = 1.0e-4;
  int accel = 5, fisher_type = 2, hetero_iterations = 0, taylor_order = 0;
  double fixed_sigma2 = 0.0;
  int fixtau2 = 3, fixtau3 = 3;
  int tau_pi_q = -1, tau_beta_q = -1;           // size fixed by the first ESTTAU/CONTAU line
  std::vector<double> tau_pi_given, tau_beta_given;  // q x q
  std::vector<int> tau_pi_equal, tau_beta_equal;     // q(q+1)/2 codes
  std::vector<ContrastRow> gamma_contrasts;
  std::array<std::int16_t, max_hypotheses> contrast_rows{};  // indexed h - 1
  int hypotheses_given = 0;
  std::vector<int> gamma_constraints;
  int constraints_given = 0;
  std::vector<double> constraint_matrix;
  int num_folded_gammas = 0;
  double deviance = not_given;
  long deviance_df = 0;
  int l1_weight_var = 0, l2_weight_var = 0, l3_weight_var = 0, vknown_var = 0;
  std::string start_values_file;
  int start_values_write_only = 0;
  std::string graph_file_name;
  int graph_requested = 0, print_vc_files = 0, full_output = 1, resfile_type = 6, debug_level = 0;
  std::array<std::string, 3> resfil_names;
  std::array<int, 3> resfil_wanted{};
  int line_number = 0;
  Settled seen;

  // Compacted residual-file lists (file 1: levels 1-3; file 2: levels 2-3; file 3: level 3).
  std::vector<int> res1_list_l1, res1_list_l2, res1_list_l3, res2_list_l2, res2_list_l3, res3_list_l3;

  // Accessors: block b, slot or coefficient c, level-2 coefficient r, position k.
  int& model(int b, int slot) { return level1_model.at(ix(b, num_l1_slots, slot)); }
  int model(int b, int slot) const { return level1_model.at(ix(b, num_l1_slots, slot)); }
  int& fixed2(int b, int c) { return l2_fixed.at(ix(b, num_l1_slots, c)); }
  int fixed2(int b, int c) const { return l2_fixed.at(ix(b, num_l1_slots, c)); }
  int& eq2(int b, int c, int k) { return l2_equations.at(ix(ix(b, num_l1_slots, c), num_l2_slots, k)); }
  int eq2(int b, int c, int k) const { return l2_equations.at(ix(ix(b, num_l1_slots, c), num_l2_slots, k)); }
  int& extra2(int b, int c, int k) { return l2_extra_vars.at(ix(ix(b, num_l1_slots, c), extra_slots, k)); }
  int extra2(int b, int c, int k) const { return l2_extra_vars.at(ix(ix(b, num_l1_slots, c), extra_slots, k)); }
  int& fixed3(int b, int r) { return l3_fixed.at(ix(b, num_l2_coef_slots, r)); }
  int fixed3(int b, int r) const { return l3_fixed.at(ix(b, num_l2_coef_slots, r)); }
  int& eq3(int b, int r, int k) { return l3_equations.at(ix(ix(b, num_l2_coef_slots, r), num_l3_slots, k)); }
  int eq3(int b, int r, int k) const { return l3_equations.at(ix(ix(b, num_l2_coef_slots, r), num_l3_slots, k)); }
  int& extra3(int b, int r, int k) { return l3_extra_vars.at(ix(ix(b, num_l2_coef_slots, r), extra_slots, k)); }
  int extra3(int b, int r, int k) const { return l3_extra_vars.at(ix(ix(b, num_l2_coef_slots, r), extra_slots, k)); }

  // Number of entries of a level-2 (level-3) row before the first -99.
  int row2_length(int b, int c) const;
  int row3_length(int b, int r) const;

 private:
  static std::size_t ix(long row, long stride, long k) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(k);
  }
};

// Slot counts from the header (ordinal runs change them later) and fresh,
// empty model tables for `blocks` equation blocks.
void allocate_model_tables(RunSettings& s, int blocks);

// Folds the gamma equality sets of `gamma_constraints` into `constraint_matrix`
// (num_gammas x free gammas); no free gamma left: fatal code 17.
void build_constraint_matrix(Engine& e, RunSettings& s);

// The residual-file marks as index lists.
void compact_residual_lists(RunSettings& s);

// A stored name as written in command files and equations: its first 8
// characters without the blanks around them.
std::string bare(const NameField& name);

// Upper-case copy.
std::string upper_text(std::string_view text);

// The EngineParams of TRV3S.
EngineParams trv3_params();

}  // namespace trv::trv3
