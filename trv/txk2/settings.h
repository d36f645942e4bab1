// The run state of a cross-classified run: the MDM header, the model's term
// tables, the command-file settings and the labels of the parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"

namespace trv::txk2 {

constexpr int max_row_effects = 500;
constexpr int max_column_effects = 500;
constexpr int max_fixed_effects = 1500;
constexpr int max_hypotheses = 24;
constexpr std::size_t title_capacity = 63;
constexpr double deviance_unset = -1.0e36;
constexpr float oldest_mdm_version = 0.139f;

// Name-table levels of a term's factors.
namespace level {
constexpr int cell = 0;
constexpr int row = 1;
constexpr int column = 2;
}  // namespace level

// `model_term`: one model term of a term table.
struct ModelTerm {
  int is_fixed = 0;        // random effect constrained to zero
  int factor_count = 0;    // 2 ordinary, 3 row-by-column product, 0 placeholder
  int is_product = 0;
  std::array<int, 3> factor_level{};
  std::array<int, 3> factor_var{};
  int row_link = -1;       // fixed effects: the random effects printed with it
  int column_link = -1;
  bool in_use = false;
  int coefficient = 0;     // ordinal of the coefficient
  int first_fixed = 0;     // random tables: the coefficient's first fixed-effect record
};

// A term table of fixed capacity, used from its start.
struct TermTable {
  std::vector<ModelTerm> records;
  explicit TermTable(int capacity) : records(static_cast<std::size_t>(capacity)) {}
  ModelTerm& operator[](int i) { return records.at(static_cast<std::size_t>(i)); }
  const ModelTerm& operator[](int i) const { return records.at(static_cast<std::size_t>(i)); }
  int capacity() const { return static_cast<int>(records.size()); }
  // Records in use, counted from the start up to the first free one.
  int used() const;
  void clear();
};

// The fixed part of a cross-classified MDM file.
struct CrossMdm {
  float version = 0.0f;
  int n1 = 0, nr = 0, nc = 0;
  long cells = 0, rows = 0, columns = 0;  // N, J, K
  int level1_missing = 0;
  int deletion_flag = 1;                   // 1: incomplete records deleted at creation
  int raw_type = 0;
  int numeric_ids = 0;
  int largest_block = 0;
  std::array<NameList, 3> names;           // level-1, row, column; entry 0 the intercept
  std::array<std::string, 3> raw_names;
  bool defers_deletion() const { return deletion_flag == 0; }
};

// The marks of what a command file gave.
struct Given {
  bool level1 = false, rowcol = false, nonlin = false, iterations = false, output = false, title = false;
  bool resrow = false, rescol = false, deflection = false, deletion = false, gammas = false, hypoth_no = false;
  bool numit = false, stopval = false, stopmicro = false, deviance = false, df = false;
};

struct RunSettings {
  CrossMdm mdm;

  // Per level-1 variable (n1 + 1 entries).
  std::vector<int> model_flag;       // -1 outcome, 1 coefficient, 0 unused
  std::vector<int> l1_centering;     // 0, 1 cell mean, 2 grand mean
  std::vector<int> l1_keep;          // kept in the level-1 residual file
  std::vector<int> deletion_basis;
  std::vector<int> terms_per_coefficient;
  std::vector<int> compact_centering;  // by coefficient
  NameList coefficient_names;

  // Per row and column variable (count + 1 entries).
  std::vector<int> row_centering, column_centering;
  std::vector<int> row_keep, column_keep;
  std::vector<int> row_extra, column_extra;  // extra variables of the row and column residual files
  std::vector<int> first_col_eff;            // row-variable indexes, -1 unused
  int first_col_eff_on = 0;
  int first_col_eff_count = 0;

  // Model settings.
  int outcome = 0;
  std::string outcome_name;
  int family = 0;                 // 0 linear, 1 Bernoulli or binomial, 2 Poisson
  int bernoulli = 0, binomial = 0, poisson_constant = 0, poisson_variable = 0;
  int count_var = 0;              // count or exposure variable (0 none)
  int macro_iterations = 0;
  int iterations = 0;             // NUMIT: or MICROIT:
  int continue_policy = 2;
  double fixed_sigma2 = 0.0;
  int intercept_removed = 0;
  int nonlinear_run = 0;
  int first_linear_pass = 0;
  int deflection = 1;
  TermTable fixed_terms{max_fixed_effects};
  TermTable row_terms{max_row_effects};
  TermTable column_terms{max_column_effects};

  // Other command-file settings.
  std::string title;
  std::string output_name;
  int accel = 5;
  double stop_micro = 0.000001;
  double stop_macro = 0.0001;
  std::string graph_file;
  std::string start_values;
  int do_fisher = 0;
  double deviance = deviance_unset;
  int deviance_df = 0;
  int full_output = 1;
  int fix_tau = 3;
  int fix_delta = 3;
  int resfil1 = 0, resrow = 0, rescol = 0;
  std::string resfil1_name, resrow_name, rescol_name;
  int resfile_type = 6;
  int debug = 0;
  Given given;

  // Hypotheses.
  int hypotheses_given = 0;
  std::array<int, max_hypotheses> contrast_count{};
  std::vector<std::vector<double>> contrasts;  // rows of all hypotheses, in order
  std::vector<int> contrast_hypothesis;        // the hypothesis of each row (command files)
  int gammas_at_level1 = 0;

  // Labels (build_model_labels, print_model_specification).
  int p = 0, r = 0, c = 0;
  std::vector<std::string> equation_labels, gamma_labels, parameter_labels;
  std::vector<std::array<NameField, 2>> row_effect_names, column_effect_names;
  std::vector<std::string> row_effect_labels, column_effect_labels;
};

// The engine's parameters: "TXK2", "6.02", "SSTXK2", its fatal table 0..16.
EngineParams txk2_params();

// `make_intercept_names`: k < 0 all three tables, else table k, each with
// (count + 1) entries of which entry 0 is the intercept name.
void make_intercept_names(CrossMdm& mdm, int k);

// `remove_name_entry` of label lists: removes entry i of a list of `count`
// entries; the later entries move one place down and entry count - 1 becomes
// the blank name.  Kinds 1 and 2: labels of 30 and 60 characters (each kept as
// at most 29 or 59 characters); other kinds do nothing.  Name lists (kind 0,
// 13 characters) go through the core routine of the same name.
void remove_name_entry(std::vector<std::string>& list, int i, int count, int kind);

// A name as printed: leading blanks removed, ended at the first blank.
std::string trimmed(const NameField& name);

// Sizes the per-variable lists to the MDM's counts (all zero; FIRSTCOLEFF -1).
void allocate_variable_lists(RunSettings& s);

}  // namespace trv::txk2
