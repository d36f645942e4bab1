// The run state of the multivariate engines TRVN2 (occasions within persons
// within level-3 units) and TRVN (occasions within persons): what tells the
// two apart, the MDM header, the model record and the command-file settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "data/ascii_reader.h"

namespace trv::trvn {

constexpr int max_hypotheses = 24;
constexpr std::size_t title_capacity = 63;
constexpr int empty_slot = -99;

// What differs between TRVN2 and TRVN.
struct Variant {
  bool three_level = false;        // TRVN2
  const char* word = "";           // "TRVN2" / "TRVN"
  const char* marker = "";         // first line of the creation template
  const char* stats_file = "";     // "TRVN2MDM.STS" / "TRVNMDM.STS"
  const char* older_magic = "";    // "DEVUZ3" / "DEVUZ2"
  double oldest_version = 0.0;     // versions not above this are refused
  int no_response_code = 14;       // "Unable to get a proper response"
  int levels() const { return three_level ? 3 : 2; }
};

const Variant& trvn2_variant();
const Variant& trvn_variant();

// The engine's parameters (name, version "6.00", magic, fatal table, options, usage).
EngineParams trvn_params(const Variant& v);

// The fixed part of a multivariate MDM file and the data the header reader keeps.
struct MultiMdm {
  float version = 0.0f;
  int n1 = 0, n2 = 0, n3 = 0;
  long records = 0, persons = 0, units = 0;  // N, J, K
  int raw_type = 0;
  int numeric_ids = 0;
  int occasions = 0;                         // T
  std::vector<std::int16_t> invariant;       // n1 + 1 subject-invariance flags
  std::vector<double> occasion_means;        // T rows of n1 + 1
  std::array<NameList, 3> names;             // level-1, level-2, level-3; entry 0 the intercept
  NameList indicator_names;                  // T entries
  std::array<std::string, 3> raw_names;
  std::array<std::vector<double>, 3> means;
  std::vector<GroupId> unit_ids;             // TRVN2: level-3 units; TRVN: persons
  std::vector<double> unit_values;           // their variables, unit after unit
  std::uint64_t first_person = 0;            // file offset of the first person record
  int count(int level) const { return level == 0 ? n1 : level == 1 ? n2 : n3; }
};

// `make_intercept_names`: table `level` (0..2; -1 all) with count + 1 entries,
// entry 0 "INTRCPT1" / "INTRCPT2" / "INTRCPT3".
void make_intercept_names(MultiMdm& mdm, int level);

// The marks of what a command file gave.
struct Given {
  bool level1 = false;
  int level2_lines = 0;
  int level3_lines = 0;
  bool l2_random = false, l3_random = false;
  bool l1_intercept = false, l2_intercept = false;
  bool numit = false, output = false, title = false, r_e_model = false, hypoth_no = false;
  bool hypotheses = false, lvr = false, zfile = false, gamma_lines = false;
};

// The lists that name the model's parameters: built by the dialogue once the
// model is complete, the per-gamma labels of the result tables while the
// specification table is printed.
struct ModelLabels {
  std::vector<int> centering;          // level-1 centering codes of the coefficients, in order
  // Per gamma (list_gammas order): the names of its coefficient, level-2 and
  // (TRVN2) level-3 variable, and its G label.
  NameList gamma_coefficients, gamma_level2, gamma_level3;
  std::vector<std::string> gamma_labels;
  // TRVN2, per level-2 term in table order: coefficient name, level-2 name, B
  // label.  After the dialogue entry j belongs to the j-th level-3 random
  // effect; the entries past the last of them are blank.
  NameList term_coefficients, term_level2;
  std::vector<std::string> term_labels;
  int level3_effects = 0;
  // Per gamma, at most 19 characters: the level-1 label on the first gamma of
  // a coefficient, the level-2 label on the first gamma of a term (TRVN: every
  // gamma), the level-3 label (TRVN2); blank elsewhere.
  std::vector<std::string> level1, level2, level3;
};

struct RunSettings {
  MultiMdm mdm;

  // Model record, per level-1 variable (n1 + 1 entries).
  int outcome = 0;
  std::string outcome_name;
  std::vector<int> in_model;           // -1 outcome, 1 in the model
  std::vector<int> l1_centering;       // 0 none, 1 group mean, 2 grand mean
  std::vector<int> c_set;              // log-linear variance predictors
  int l1_intercept_off = 0;
  int l2_intercept_off = 0;            // TRVN2
  std::vector<int> coefficients;       // level-1 variable of each coefficient (0 the intercept)
  std::vector<std::vector<int>> l2_rows;  // per coefficient: level-2 variables (0 INTRCPT2)
  std::vector<int> l2_fixed;           // per coefficient: level-2 random effect fixed
  std::vector<int> l2_centering;       // n2 + 1
  std::vector<std::vector<int>> l3_rows;  // TRVN2, per level-2 term: level-3 variables
  std::vector<int> l3_fixed;           // TRVN2, per level-2 term
  std::vector<int> l3_centering;       // n3 + 1

  // Run settings.
  int analysis_type = 0;               // 0 unrestricted .. 4 autoregressive
  int skip_unrestricted = 0;
  long iterations = 0;
  int continue_mode = 2;               // 0 stop, 1 go on, 2 ask
  int accel = 5;
  double stopval = 0.000001;
  double deviance = missing_value;
  long deviance_df = 0;
  int fit_failed = 0;                  // a model's iterations failed: the run ends with status 1
  long fixtau2 = 0, fixtau3 = 0, fixtau = 0;
  int fisher_type = 2;
  double fixsigma2 = 0.0;
  std::string start_values;
  int full_output = 1;
  int print_vc = 0;                    // 1 Y, 2 A
  std::string graph_file;
  long debug = 0;
  std::string title;
  std::string output_name;
  std::array<std::vector<std::vector<double>>, max_hypotheses> hypotheses;
  int hypotheses_given = 0;
  std::vector<double> z_matrix;        // TRVN ZFILE: T rows of z_columns
  int z_columns = 0;
  int lvr_requested = 0;               // TRVN
  std::vector<int> lvr_codes;
  Given given;
  ModelLabels labels;

  int coefficient_count() const { return static_cast<int>(coefficients.size()); }
  // Level-2 terms in table order (coefficient, slot).
  int level2_term_count() const;
  // Gammas: TRVN level-2 terms, TRVN2 level-3 slots.
  int gamma_count(const Variant& v) const;
};

// One gamma of the model: coefficient p, its level-2 slot q (the level-2 term
// `term` in table order) and, in TRVN2, the level-3 slot of that term.
struct GammaRef {
  int p = 0, q = 0, term = 0, slot = 0;
  int l2_var = 0, l3_var = 0;
};
std::vector<GammaRef> list_gammas(const Variant& v, const RunSettings& s);

// Sizes the per-variable lists to the MDM's counts.
void allocate_variable_lists(RunSettings& s);

// A name as written in command files: its first 8 characters, leading blanks removed.
std::string name8(const NameField& name);

}  // namespace trv::trvn
