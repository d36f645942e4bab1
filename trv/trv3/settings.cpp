/*
 * Supplies the fixed parameters of the program and prepares the model tables of a run. The engine
 * parameters carry the fatal-message table and the error routine, so a fatal code raised elsewhere
 * is printed and cleaned up here. `allocate_model_tables` must come first, since the row-length
 * functions and accessors depend on the slot counts it sets. Once the marks and equality codes are
 * filled in, the residual lists and the constraint matrix are derived from them and stored in the
 * same `RunSettings`.
 */
#include "settings.h"

#include <cctype>
#include <cstdio>
#include <unistd.h>

#include "base/fatal.h"
#include "base/files.h"

namespace trv::trv3 {

namespace {

using C = FatalChannel;
using A = FatalArg;

// The position in the table is the fatal code, so entries cannot be moved or removed without
// changing the callers: code 17, raised by `build_constraint_matrix`, is `no_fixed_effects`.
constexpr FatalMessage fatal_table[] = {
    fatal_text::none,
    fatal_text::empty_file,
    {C::report, A::text, " No more level-%s groups left for analysis\n"},
    fatal_text::out_of_memory,
    {C::console, A::text, " Unexpected end of file on read: %s\n"},
    fatal_text::write_failed,
    fatal_text::temp_file,
    fatal_text::bad_format,
    {C::console, A::text, " Error in batch file at line %s\n"},
    fatal_text::does_not_exist,
    fatal_text::level1_order,
    fatal_text::fixed_portion,
    fatal_text::not_invertible,
    {C::report, A::text, ""},  // code 13: two arguments, see trv3_error_routine
    fatal_text::no_response,
    fatal_text::covariance_components,
    {C::report, A::none,
     "\nThere are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
     "to a constant, or delete one or more of the random effects from the model.\n"},
    fatal_text::no_fixed_effects,
    fatal_text::weight_matrix,
};

// Prints first, then tidies the streams, and ends in `finish_fatal_error`. Code 13 bypasses the
// table because its message needs two arguments.
void trv3_error_routine(Engine& e, int code, std::string_view text, int /*exit_status*/) {
  if (code == 13) {
    print_starting_values_failure(e, text, "is");
  } else {
    print_fatal_message(e, code, text);
  }
  // Nonlinear and multinomial runs rewrite the report: cut it where the run stands.
  if (code != 0 && (e.run.binary_count_run || e.run.multinomial_run) && e.report.stream != nullptr &&
      !e.report.is_console) {
    truncate_at_position(e.report.stream);
  }
  // The counter file of a multiple-imputation series is the run's own stream, not a scratch file.
  if (e.average_stream != nullptr) {
    // The stream is closed here only if no scratch slot in use holds it; the pointer is cleared
    // either way.
    bool scratch = false;
    for (const ScratchSlot& slot : e.scratch.slots) scratch = scratch || (slot.in_use && slot.stream == e.average_stream);
    if (!scratch) std::fclose(e.average_stream);
    e.average_stream = nullptr;
  }
  finish_fatal_error(e);
}

}  // namespace

EngineParams trv3_params() {
  EngineParams p;
  p.name = "TRV3";
  p.version = "6.01";
  p.mdm_magic = "SSTRV3";
  p.mdm_version = 6.01f;
  p.fatal_messages = fatal_table;
  p.error_routine = trv3_error_routine;
  p.program_file = "TRV3S";
  // In getopt form, a colon marks an option that takes an argument; each letter is listed in both
  // cases.
  p.option_letters = "ei:m:p:r:wvEI:M:P:R:WV";
  p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
  p.banner_models =
      " Models:                        three-level linear, binary, count, multinomial and\n"
      "                                ordinal outcomes\n";
  // Must stay equal to the index of `no_response` in `fatal_table`.
  p.no_response_code = 14;
  p.always_pause = true;
  return p;
}

// Counts up to the first `empty_entry`; a completely filled row has no end mark, so the slot count
// bounds the search.
int RunSettings::row2_length(int b, int c) const {
  int k = 0;
  while (k < num_l2_slots && eq2(b, c, k) != empty_entry) ++k;
  return k;
}

int RunSettings::row3_length(int b, int r) const {
  int k = 0;
  while (k < num_l3_slots && eq3(b, r, k) != empty_entry) ++k;
  return k;
}

// Sizes every table from the slot counts and discards earlier contents. Predictor lists start as
// `empty_entry`, so each row has length 0, while marks and codes start at 0.
void allocate_model_tables(RunSettings& s, int blocks) {
  s.blocks = blocks;
  // A count that is already set is kept, which leaves room for level-1 slots beyond the data
  // variables.
  if (s.num_l1_slots == 0) s.num_l1_slots = s.mdm.n1 + 1;
  s.num_l2_slots = s.mdm.n2 + 1;
  s.num_l3_slots = s.mdm.n3 + 1;
  // One slot fewer than level 1 has, times the level-2 slots: 4 level-1 and 3 level-2 slots give 3
  // * 3 = 9.
  s.num_l2_coef_slots = (s.num_l1_slots - 1) * s.num_l2_slots;
  const auto n = [](long a) { return static_cast<std::size_t>(a < 0 ? 0 : a); };
  const long b = blocks, l1 = s.num_l1_slots, l2 = s.num_l2_slots, l3 = s.num_l3_slots, c2 = s.num_l2_coef_slots;
  s.level1_model.assign(n(b * l1), 0);
  s.l1_centering.assign(n(l1), 0);
  s.l2_fixed.assign(n(b * l1), 0);
  s.l2_equations.assign(n(b * l1 * l2), empty_entry);
  s.l2_extra_vars.assign(n(b * l1 * extra_slots), empty_entry);
  s.l2_centering.assign(n(l2), 0);
  s.l3_fixed.assign(n(b * c2), 0);
  s.l3_equations.assign(n(b * c2 * l3), empty_entry);
  s.l3_extra_vars.assign(n(b * c2 * extra_slots), empty_entry);
  s.l3_centering.assign(n(l3), 0);
  s.deletion_vars.assign(n(s.mdm.n1), 0);
  s.res1_l1.assign(n(l1), 0);
  s.res1_l2.assign(n(l2), 0);
  s.res1_l3.assign(n(l3), 0);
  s.res2_l2.assign(n(l2), 0);
  s.res2_l3.assign(n(l3), 0);
  s.res3_l3.assign(n(l3), 0);
}

// Starts from the identity matrix and adds the column of each later set member to that of its
// leader. Codes 1, 0, 1, 0 become 1, 0, -1, 0, and the rows are (1,0,0), (0,1,0), (1,0,0),
// (0,0,1), with one folded gamma.
void build_constraint_matrix(Engine& e, RunSettings& s) {
  const int n = s.num_gammas;
  s.gamma_constraints.resize(static_cast<std::size_t>(n < 0 ? 0 : n), 0);
  std::vector<int>& code = s.gamma_constraints;
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1.0;
  int sets = 0;
  // Set numbers are counted in order of first appearance, so 1, 2, 1, 2 gives two sets.
  for (int j = 0; j < n; ++j) {
    if (code[static_cast<std::size_t>(j)] == sets + 1) ++sets;
  }
  for (int k = 1; k <= sets; ++k) {
    int leader = -1;
    for (int j = 0; j < n; ++j) {
      if (code[static_cast<std::size_t>(j)] != k) continue;
      if (leader < 0) {
        leader = j;
      } else {
        rows[static_cast<std::size_t>(j)][static_cast<std::size_t>(leader)] = 1.0;
        // The negative code drops this column below and still names the set, which the
        // specification report uses to print the equalities.
        code[static_cast<std::size_t>(j)] = -k;
      }
    }
  }
  std::vector<int> kept;
  for (int j = 0; j < n; ++j) {
    if (code[static_cast<std::size_t>(j)] >= 0) kept.push_back(j);
  }
  s.num_folded_gammas = n - static_cast<int>(kept.size());
  if (kept.empty()) fatal_error(e, 17);
  s.constraint_matrix.clear();
  for (const auto& row : rows) {
    // Stored row by row, one row per gamma of the full model and one column per kept gamma.
    for (int j : kept) s.constraint_matrix.push_back(row[static_cast<std::size_t>(j)]);
  }
}

void compact_residual_lists(RunSettings& s) {
  // Index 0 is the intercept entry; `skip_zero` leaves it out of every list except the level-1
  // one.
  const auto compact = [](const std::vector<int>& marks, bool skip_zero) {
    std::vector<int> list;
    for (std::size_t i = skip_zero ? 1 : 0; i < marks.size(); ++i) {
      if (marks[i] != 0) list.push_back(static_cast<int>(i));
    }
    return list;
  };
  s.res1_list_l1 = compact(s.res1_l1, false);
  // Ordinal thresholds are model terms, not variables of the data.
  std::erase_if(s.res1_list_l1, [&](int v) { return v > s.mdm.n1; });
  s.res1_list_l2 = compact(s.res1_l2, true);
  s.res1_list_l3 = compact(s.res1_l3, true);
  s.res2_list_l2 = compact(s.res2_l2, true);
  s.res2_list_l3 = compact(s.res2_l3, true);
  s.res3_list_l3 = compact(s.res3_l3, true);
}

std::string bare(const NameField& name) {
  std::string text(name.view().substr(0, 8));
  const std::size_t first = text.find_first_not_of(' ');
  // An all-blank name gives an empty string; blanks inside a name are kept.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string upper_text(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps `toupper` defined for characters with negative values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace trv::trv3
