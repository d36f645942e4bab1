/*
 * Supplies the two engines, TRVN and TRVN2, with what sets them apart, and the helpers that lay
 * out a model's settings. A Variant chosen here goes to trvn_params, which turns it into the
 * engine's names, option letters and table of fatal messages. The settings side sizes the variable
 * lists from the counts in the MDM, then counts and lists the fixed effects from the rows of model
 * terms. Those counts must therefore be set before the lists are allocated, and the rows filled
 * before anything is counted.
 */
#include "settings.h"

#include <cstdio>
#include <string_view>

#include "base/fatal.h"

namespace trv::trvn {

namespace {

using C = FatalChannel;
using A = FatalArg;

// Breaks off inside item 2, so the entry using it must go on with "be close to 1.0". A macro is
// needed because only string literals can be joined by adjacency.
#define TRVN_COVARIANCE_HEAD                                                             \
  "%s is unable to estimate covariance components for the model specified. It is\n"     \
  "likely that either:\n\n"                                                              \
  "    1. one or more of the variance components is very close to zero and the\n"        \
  "       reliability of the associated random effect is also close to zero, or\n"       \
  "    2. there is a collinearity or multicollinearity among the random effects. In\n"   \
  "       this case, the estimated correlations among the random effects would\n"

#define TRVN_RESPECIFY                                                                   \
  "The model should be respecified.  One (or more) of the random effects must be\n"     \
  "either deleted from the model or treated as fixed.\n"

// Defined once because both tables use these messages, though not always at the same code:
// not_invariant is 17 in TRVN2 and 19 in TRVN.
constexpr FatalMessage fisher_failed{C::report, A::none,
                                     "The Fisher scoring algorithm is unable to produce acceptable estimates of the\n"
                                     "variance-covariance components. It is possible that the model you have fit\n"
                                     "is too complex for the data at hand.\n"};
constexpr FatalMessage not_invariant{C::report, A::text,
                                     "(At least) one of your level-1 random predictors is not subject-invariant.\n"
                                     "Please either fix %s or remove it from the model.\n"};
constexpr FatalMessage batch_line{C::console, A::text, " Error in batch file at line %s\n"};

// The position of an entry is its error code, so inserting or removing one renumbers all that
// follow. Entry 13 has to stay as a placeholder to keep no_response at 14, the code given in
// trvn2_variant.
constexpr FatalMessage trvn2_table[] = {
    fatal_text::none,
    fatal_text::empty_file,
    {C::report, A::text, " No more level-%s groups left for analysis\n"},
    fatal_text::out_of_memory,
    {C::console, A::text, " Unexpected end of file on read: %s\n"},
    fatal_text::write_failed,
    fatal_text::temp_file,
    fatal_text::bad_format,
    batch_line,
    fatal_text::does_not_exist,
    fatal_text::level1_order,
    fatal_text::fixed_portion,
    fatal_text::not_invertible,
    {C::report, A::text, ""},  // code 13: printed by trvn2_error_routine
    fatal_text::no_response,
    fatal_text::covariance_components,
    {C::report, A::none,
     "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
     "to a constant, or delete one or more of the random effects from the model.\n"},
    not_invariant,
    fisher_failed,
};

// Also ordered by code, but the numbering departs from TRVN2's: 13 is the zero sum of weights, 14
// the covariance components and 15 no_response, which trvn_variant repeats.
constexpr FatalMessage trvn_table[] = {
    fatal_text::none,
    fatal_text::empty_file,
    {C::console, A::none, " More level-1 records per level-2 than specified in input\n"},
    fatal_text::out_of_memory,
    {C::console, A::none, " Unexpected end of file on read\n"},
    fatal_text::write_failed,
    fatal_text::temp_file,
    fatal_text::bad_format,
    batch_line,
    fatal_text::does_not_exist,
    fatal_text::level1_order,
    fatal_text::fixed_portion,
    fatal_text::not_invertible,
    {C::console, A::first_char, "Sum of level-%s weights is zero. Unable to continue\n"},
    {C::report, A::engine_name,
     TRVN_COVARIANCE_HEAD
     "       be close to 1.0, or\n"
     "    3. one or more of the OLS level-1 regressions produced extreme values.\n"
     "       Review the OLS estimates for all groups. If this is the source of the\n"
     "       problem, use the fixtau=5 option to manually reset the tau(0) matrix.\n\n" TRVN_RESPECIFY},
    fatal_text::no_response,
    {C::report, A::none,
     "TRVN is unable to compute starting values based on the specified model.\n"
     "Every level-1 predictor matrix was near singular.\n"
     "1) Center one or more level-1 predictors.\n"
     "2) One (or more) of the random effects should be either deleted from the model\n"
     "   or treated as fixed.\n"},
    {C::console, A::none, "Program interrupted by user\n"},
    fisher_failed,
    not_invariant,
};

#undef TRVN_COVARIANCE_HEAD
#undef TRVN_RESPECIFY

// Code 13 takes its own printing path because its message is not a fixed table text. Both paths
// end in finish_fatal_error; the exit status passed in is ignored.
void trvn2_error_routine(Engine& e, int code, std::string_view text, int /*exit_status*/) {
  if (code == 13) {
    print_starting_values_failure(e, text, "was");
  } else {
    print_fatal_message(e, code, text);
  }
  finish_fatal_error(e);
}

constexpr const char* banner_models =
    " Models:                        multivariate hierarchical models of repeated measures\n";

}  // namespace

// The function-local static is built on the first call and lives until the program ends, so
// callers may keep the reference. The last value must equal the position of no_response in
// trvn2_table.
const Variant& trvn2_variant() {
  static const Variant v{true, "TRVN2", "#TRVN2 MDM CREATION TEMPLATE", "TRVN2MDM.STS", "DEVUZ3", 1.319, 14};
  return v;
}

const Variant& trvn_variant() {
  static const Variant v{false, "TRVN", "#TRVN MDM CREATION TEMPLATE", "TRVNMDM.STS", "DEVUZ2", 1.398, 15};
  return v;
}

// The message tables have static storage, so the pointers stored here outlive the returned copy.
// Only the three-level engine replaces error_routine; TRVN keeps the default of EngineParams.
EngineParams trvn_params(const Variant& v) {
  EngineParams p;
  p.name = v.word;
  p.version = "6.00";
  p.mdm_magic = v.three_level ? "SSTRN2" : "SSTRVN";
  p.mdm_version = 6.00f;
  if (v.three_level) {
    p.fatal_messages = trvn2_table;
    p.error_routine = trvn2_error_routine;
    p.program_file = "TRVN2";
    p.option_letters = "p:r:wvP:R:WV";
    p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
  } else {
    p.fatal_messages = trvn_table;
    p.program_file = "TRVN";
    p.option_letters = "p:r:vwP:R:VW";
    p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
  }
  p.banner_models = banner_models;
  p.no_response_code = v.no_response_code;
  p.always_pause = true;
  return p;
}

// A negative `level` resets all three levels, and 0 to 2 just that one. Names already in a list
// are lost, so this has to run before variable names are filled in.
void make_intercept_names(MultiMdm& mdm, int level) {
  for (int t = 0; t < 3; ++t) {
    if (level >= 0 && level != t) continue;
    NameList& list = mdm.names[static_cast<std::size_t>(t)];
    // One entry more than the variable count, because index 0 is taken by the intercept and
    // variables start at 1.
    list.assign(static_cast<std::size_t>(mdm.count(t)) + 1, blank_name());
    list[0] = intercept_name(t + 1);
  }
}

int RunSettings::level2_term_count() const {
  int n = 0;
  for (const std::vector<int>& row : l2_rows) n += static_cast<int>(row.size());
  return n;
}

// With two levels every level-2 term is one gamma; with three, every entry of a level-3 row is.
// Level-2 rows of 2 and 1 terms give 3 gammas in TRVN, while level-3 rows of 1, 2 and 1 entries
// give 4 in TRVN2.
int RunSettings::gamma_count(const Variant& v) const {
  if (!v.three_level) return level2_term_count();
  int n = 0;
  for (const std::vector<int>& row : l3_rows) n += static_cast<int>(row.size());
  return n;
}

// Lists the gammas in nested order: coefficient, level-2 term, then level-3 slot. l2_rows must
// hold at least coefficient_count() rows, since it is indexed without a check.
std::vector<GammaRef> list_gammas(const Variant& v, const RunSettings& s) {
  std::vector<GammaRef> out;
  int term = 0;
  for (int p = 0; p < s.coefficient_count(); ++p) {
    const std::vector<int>& row = s.l2_rows[static_cast<std::size_t>(p)];
    // `term` is not reset between coefficients: it numbers the level-2 terms through the whole
    // model and selects the row of l3_rows. With rows of 2 and 1 terms, the second coefficient
    // starts at term 2.
    for (int q = 0; q < static_cast<int>(row.size()); ++q, ++term) {
      GammaRef g{p, q, term, 0, row[static_cast<std::size_t>(q)], 0};
      if (!v.three_level) {
        out.push_back(g);
        continue;
      }
      // A term that has no level-3 row yet yields no gamma, but the loop still advances `term`, so
      // later numbers stay in step.
      if (static_cast<std::size_t>(term) >= s.l3_rows.size()) continue;
      const std::vector<int>& l3 = s.l3_rows[static_cast<std::size_t>(term)];
      for (int k = 0; k < static_cast<int>(l3.size()); ++k) {
        g.slot = k;
        g.l3_var = l3[static_cast<std::size_t>(k)];
        out.push_back(g);
      }
    }
  }
  return out;
}

// Earlier choices are discarded, as assign resets every element to 0. The lists get one element
// more than the variable count, so they can be indexed by variable number with 0 for the
// intercept.
void allocate_variable_lists(RunSettings& s) {
  const auto n1 = static_cast<std::size_t>(s.mdm.n1) + 1;
  s.in_model.assign(n1, 0);
  s.l1_centering.assign(n1, 0);
  s.c_set.assign(n1, 0);
  s.l2_centering.assign(static_cast<std::size_t>(s.mdm.n2) + 1, 0);
  s.l3_centering.assign(static_cast<std::size_t>(s.mdm.n3) + 1, 0);
  s.coefficients.clear();
  s.l2_rows.clear();
  s.l2_fixed.clear();
  s.l3_rows.clear();
  s.l3_fixed.clear();
}

// Works on a copy, leaving the caller's name unjustified. Blanks are trimmed after the cut to 8
// characters, since the cut itself can expose one: "READING SCORE" becomes "READING " and then
// "READING". An all-blank name gives an empty string.
std::string name8(const NameField& name) {
  NameField n = name;
  justify_name_left_z(n);
  std::string out(n.view());
  if (out.size() > 8) out.resize(8);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace trv::trvn
