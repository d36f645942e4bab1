/*
 * Asks at the console for the parts of a model that the command file left open and stores the
 * answers in the model specification. The `given` flags decide which questions are skipped, so a
 * complete command file passes through without any. The model questions come first and run from
 * the outcome through the level-1 and level-2 predictors to the optional features; each step reads
 * what earlier ones stored, so their order matters. The output questions follow and rely on the
 * model being settled. In the role table that most steps share, -1 marks the outcome, 0 an unused
 * column and 1 a coefficient. The list of unanswered questions repeats the same conditions without
 * asking anything.
 */
#include "model/dialogue.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "model/command_file.h"
#include "model/exploratory.h"
#include "model/model_spec.h"
#include "model/report_head.h"

namespace trv {

namespace {

using std::size_t;

constexpr const char* already_chosen = "You have already chosen that variable!\n";

// The model as the questions see it.
struct Dialogue {
  // Both members are references, so each answer goes straight into the caller's engine and
  // specification.
  Engine& e;
  ModelSpec& m;
  int n1;  // level-1 variables of the MDM
  int n2;  // level-2 variables
  // When set, no outcome, centering, deletion or constraint question is asked, and the intercept
  // is not added as a coefficient.
  bool vknown;

  // Type 3 covers both categorical outcomes; only the `ordinal` flag tells them apart.
  bool multinomial() const { return m.nonlin_type == 3 && !m.ordinal; }
  bool ordinal() const { return m.nonlin_type == 3 && m.ordinal; }
  // Equation sets asked about: every set of a multinomial outcome, else set 0.
  int asked_sets() const { return multinomial() ? std::max(1, m.equation_set_count) : 1; }
  // Names are indexed by column, with column 0 for the intercept and the variables from 1; `at`
  // throws on a column outside the list.
  const NameField& l1_name(int column) const { return e.mdm.l1_names.at(static_cast<size_t>(column)); }
  const NameField& l2_name(int index) const { return e.mdm.l2_names.at(static_cast<size_t>(index)); }
  // set_up_categories appends the thresholds behind the n1 variables, so any later column is one
  // of them.
  bool is_threshold(int column) const { return ordinal() && column > n1; }
  void set_heading(int set) const {
    if (multinomial()) con_printf(e, "For category %d:\n", set + 1);
  }
};

// Re-allocates the model arrays for `sets` sets of `columns` columns; the
// settings shared by all sets (centering, deletion basis, level-2 marks) keep
// their values.
void reallocate_sets(ModelSpec& m, int sets, int columns) {
  // These must be copies, taken before the allocation, because the members themselves are about to
  // be set up anew. Column roles are not restored here, so set_up_categories marks the outcome
  // again afterwards.
  const std::vector<int> l1_centering = m.l1_centering;
  const std::vector<int> l1_deletion = m.l1_deletion;
  const std::vector<int> l2_centering = m.l2_centering;
  const std::vector<int> l2_res1 = m.l2_resfile1_vars;
  const std::vector<int> l2_res2 = m.l2_resfile2_vars;
  allocate_model_arrays(m, sets, columns, m.l2_slot_count);
  // The shorter length limits the copy: growing from 6 to 9 entries restores the first 6 and
  // leaves the other 3 as allocated.
  auto keep = [](std::vector<int>& to, const std::vector<int>& from) {
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
  };
  keep(m.l1_centering, l1_centering);
  keep(m.l1_deletion, l1_deletion);
  keep(m.l2_centering, l2_centering);
  keep(m.l2_resfile1_vars, l2_res1);
  keep(m.l2_resfile2_vars, l2_res2);
}

// A line read for a prompt that repeats until `decide` accepts it; ten
// unusable lines or the end of input end the run (code 15).
template <class Decide>
int ask_coded_line(Engine& e, const std::string& prompt, Decide decide) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%s", prompt.c_str());
    if (!read_console_line(e, line)) break;
    // Only the first character counts, and an empty line arrives as NUL. A negative code means the
    // answer was not usable, and the prompt is simply shown again.
    const int code = decide(line.empty() ? '\0' : line[0]);
    if (code >= 0) return code;
  }
  fatal_error(e, 15);
}

// The kind of nonlinear outcome.
void ask_nonlinear(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  // An outcome type or a level-1 model from the command file settles this, so the questions would
  // contradict it.
  if (m.nonlin_given || m.l1_model_given) return;
  if (!ask_yes_no(e, "Do you want to do a non-linear analysis?")) return;
  con_printf(e, "Enter type of non-linear analysis:\n\n");
  con_printf(e, "\t1) Bernoulli (0 or 1)\n");
  con_printf(e, "\t2) Binomial (count)\n");
  con_printf(e, "\t3) Poisson  (constant exposure)\n");
  con_printf(e, "\t4) Poisson  (variable exposure)\n");
  con_printf(e, "\t5) Multinomial\n");
  con_printf(e, "\t6) Ordinal\n\n");
  const int type = static_cast<int>(ask_int(e, 1, 6, "type of analysis:"));
  // Six menu entries share three values of nonlin_type; trials_var_given and `ordinal` hold the
  // difference. Answer 4, for example, gives type 2 with trials_var_given set, which later makes
  // ask_trials ask for the exposure variable.
  switch (type) {
    case 1: m.nonlin_type = 1; break;
    case 2: m.nonlin_type = 1; m.trials_var_given = 1; break;
    case 3: m.nonlin_type = 2; break;
    case 4: m.nonlin_type = 2; m.trials_var_given = 1; break;
    case 5: m.nonlin_type = 3; break;
    default: m.nonlin_type = 3; m.ordinal = 1; break;
  }
  e.run.max_macro_iterations = static_cast<int>(ask_int(e, 1, 100000, "Enter maximum number of macro iterations:"));
  m.max_iterations = static_cast<int>(ask_int(e, 1, 100000, "Enter maximum number of micro iterations:"));
  if (type <= 4) {
    // Without over-dispersion the level-1 variance is held at 1.0; a yes leaves fixed_sigma2 as it
    // was.
    if (!ask_yes_no(e, "Do you wish to allow over-dispersion at level 1?")) m.fixed_sigma2 = 1.0;
    m.popavg_iterations = 1;
  }
  // Laplace is offered only for the two entries without a trials or exposure variable.
  if (type == 1 || type == 3) {
    if (ask_yes_no(e, "Do you want to do the Laplace iterations?")) {
      // Choosing Laplace also switches to full maximum likelihood, which alters later questions
      // such as the note in ask_hypotheses.
      ++m.laplace_mode;
      ++m.full_ml;
      m.laplace_iterations = static_cast<int>(ask_int(e, 1, 100000, "Enter maximum number of Laplace macro iterations"));
    }
  }
  // This keeps output_dialogue from asking for the number of iterations a second time.
  ++m.iterations_given;
}

// Categories of a multinomial or ordinal outcome chosen here.
void set_up_categories(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  const int outcome = m.outcome_var;
  m.category_count = static_cast<int>(ask_int(
      e, 2, 1000000, format_text("How many categories does %s have?", bare_name(d.l1_name(outcome)).c_str())));
  if (d.multinomial()) {
    // Every category but the last gets an equation set: 4 categories make 3 sets, with the column
    // count unchanged.
    reallocate_sets(m, m.category_count - 1, m.l1_column_count);
  } else {
    for (int column = 1; column <= d.n1; ++column) {
      // The name is compared in upper case, so a variable called "thold1" is caught too. It would
      // be confused with the threshold names added below.
      std::string name = bare_name(d.l1_name(column));
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name.starts_with("THOLD")) {
        con_printf(e, "Variable names starting with THOLD are reserved for ordinal runs\n");
        error_stop(e);
      }
    }
    // The thresholds run from THOLD2 to THOLD(categories - 1), so 5 categories add 3 of them.
    const int thresholds = m.category_count - 2;
    // Cutting the list to the intercept and the n1 variables makes the first threshold land on
    // column n1 + 1, where is_threshold expects it.
    e.mdm.l1_names.resize(static_cast<size_t>(d.n1) + 1);
    for (int k = 2; k <= m.category_count - 1; ++k) e.mdm.l1_names.push_back(make_var_name(format_text("THOLD%d", k)));
    // With 6 variables and 5 categories this makes 10 columns: 0 for the intercept, 1 to 6 for the
    // variables, 7 to 9 for the thresholds.
    reallocate_sets(m, 1, d.n1 + 1 + thresholds);
    for (int column = d.n1 + 1; column < m.l1_column_count; ++column) m.role(0, column) = 1;
  }
  // ask_outcome marked the outcome in set 0 before the arrays were reallocated, so the mark is
  // made here again, in every set.
  for (int set = 0; set < m.equation_set_count; ++set) {
    m.role(set, outcome) = -1;
    m.resfile_mark(set, outcome) = outcome;
  }
}

// The exploratory menus; returns false when a new outcome is wanted.
bool explore(Dialogue& d) {
  Engine& e = d.e;
  const int outcome = d.m.outcome_var;
  // The table carries the regression results from the first menu to the correlations of the
  // second.
  ExploreTable table;
  int menu = 1;
  for (;;) {
    if (menu == 1) {
      const int answer = exploratory_menu(e, 1, 0, 1, 1);
      if (answer == 2) return true;
      if (answer == 3) return false;
      if (answer == 1) explore_univariate_regressions(e, outcome, table);
      // The second menu follows whether or not the regressions were run.
      menu = 2;
    } else if (menu == 2) {
      const int answer = exploratory_menu(e, 0, 1, 1, 1);
      if (answer == 2) return true;
      if (answer == 3) return false;
      if (answer == 1) {
        // The correlations need the unit coefficients.
        if (!table.allocated()) explore_univariate_regressions(e, outcome, table);
        explore_correlations(e, outcome, table);
      }
      // The results are dropped once the correlation menu is done; the last menu does not use
      // them.
      table = ExploreTable{};
      menu = 3;
    } else {
      // With both exploratory entries switched off the answers are numbered differently: a new
      // outcome is 2 here but 3 in the menus above.
      return exploratory_menu(e, 0, 0, 1, 1) != 2;
    }
  }
}

// The outcome.
void ask_outcome(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  while (m.outcome_var == 0 && !d.vknown) {
    print_centered(e, "SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    print_choices(e, d.n1, e.mdm.l1_names, 0, "Please specify a level-1 outcome variable");
    m.outcome_var = static_cast<int>(ask_int(e, 1, d.n1, "What is the outcome variable:"));
    // The outcome is marked before the exploratory menus and taken back below if the user wants
    // another one.
    m.role(0, m.outcome_var) = -1;
    m.resfile_mark(0, m.outcome_var) = m.outcome_var;
    // Categorical outcomes leave at this point, without the exploratory menus.
    if (m.nonlin_type == 3) {
      // A command file that named the outcome type set up the categories already.
      if (!m.nonlin_given) set_up_categories(d);
      return;
    }
    if (explore(d)) return;
    // Both marks are found through outcome_var, so they must be cleared before it is set to 0.
    // That zero then keeps the loop going.
    m.role(0, m.outcome_var) = 0;
    m.resfile_mark(0, m.outcome_var) = 0;
    m.outcome_var = 0;
  }
}

// Chooses variables by number until 0, refusing the outcome and repeats.
// `take` is called with each new choice; at most `most` choices.
template <class Taken, class Take>
void choose_level1(Dialogue& d, const char* prompt, int most, Taken taken, Take take) {
  int chosen = 0;
  while (chosen < most) {
    const int j = static_cast<int>(ask_int(d.e, 0, d.n1, prompt));
    if (j == 0) return;
    // The outcome is tested first because its role of -1 would also count as taken in
    // ask_level1_predictors, and the user would get the wrong message.
    if (j == d.m.outcome_var) {
      con_printf(d.e, " That is the outcome variable!\n");
    } else if (taken(j)) {
      con_printf(d.e, "%s", already_chosen);
    } else {
      take(j);
      // Refused answers do not count towards `most`; only accepted choices do.
      ++chosen;
    }
  }
}

// The level-1 predictors.
void ask_level1_predictors(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.l1_model_given) return;
  // The count starts afresh with the predictors; ask_intercept and complete_level1_model add the
  // intercept and the thresholds later.
  m.coef_count = 0;
  con_printf(e, "Level-1 predictor variable specification\n");
  print_choices(e, d.n1, e.mdm.l1_names, m.outcome_var, "Which level-1 predictors do you wish to use?");
  // The outcome cannot be a predictor, which leaves n1 - 1 choices; with vknown there is no
  // outcome to leave out. Only set 0 is filled here, and complete_level1_model copies it to the
  // other sets.
  choose_level1(
      d, " level-1 predictor? (Enter 0 to end) ", d.vknown ? d.n1 : d.n1 - 1,
      [&](int j) { return m.role(0, j) != 0; },
      [&](int j) {
        m.role(0, j) = 1;
        m.resfile_mark(0, j) = j;
        ++m.coef_count;
      });
}

// The number of trials or the exposure.
void ask_trials(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (!m.trials_var_given || m.nonlin_given) return;
  const std::string question = std::string("\nFor the non-linear analysis, which variable indicates the ") +
                               (m.nonlin_type == 1 ? "number of trials?" : "exposure?");
  for (;;) {
    const int j = static_cast<int>(ask_int(e, 1, d.n1, question));
    // Only a column of role 0 is accepted, so neither the outcome nor a predictor can serve. This
    // is why the question comes after the predictors are chosen.
    if (m.role(0, j) == 0) {
      m.trials_var = j;
      return;
    }
    con_printf(e, "%s", already_chosen);
  }
}

// Centering of the level-1 predictors.
void ask_level1_centering(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  // The intercept is not yet counted at this point, so a positive count chosen here means that
  // there is a real predictor to center.
  if (m.l1_model_given || m.coef_count <= 0 || d.vknown) return;
  if (!ask_yes_no(e, "\n Do you want to center any level-1 predictors?")) return;
  con_printf(e, " (Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean)\n");
  for (int j = 1; j < m.l1_column_count; ++j) {
    if (m.role(0, j) <= 0) continue;
    // Threshold columns already have role 1 from set_up_categories, so the role test alone would
    // offer them for centering.
    if (d.l1_name(j).view().find("THOLD") != std::string_view::npos) continue;
    m.l1_centering[static_cast<size_t>(j)] =
        ask_coded_line(e, format_text(" How do you want to center %8.8s? ", d.l1_name(j).data()), [](char c) {
          return (c == '0' || c == '1' || c == '2') ? c - '0' : -1;
        });
  }
}

// The level-1 intercept.
void ask_intercept(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  // An ordinal outcome is not asked, so its intercept stays unless something earlier removed it.
  if (!m.intercept_given && !d.ordinal()) {
    if (ask_yes_no(e, "\nDo you want to set the level-1 intercept to zero in this analysis?")) m.no_intercept = 1;
  }
  // The intercept is an ordinary coefficient in column 0 and is counted like a predictor.
  if (!m.no_intercept && !m.l1_model_given && !d.vknown) {
    m.role(0, 0) = 1;
    ++m.coef_count;
  }
}

// The other equation sets and the threshold coefficients.
void complete_level1_model(Dialogue& d) {
  ModelSpec& m = d.m;
  // Whole rows are copied, including the outcome mark and column 0, so this has to follow
  // ask_intercept.
  if (d.multinomial()) {
    for (int set = 1; set < m.equation_set_count; ++set) {
      for (int column = 0; column < m.l1_column_count; ++column) m.role(set, column) = m.role(0, column);
    }
  }
  // The threshold columns join the coefficient count here; 5 categories add 3.
  if (d.ordinal() && !m.l1_model_given) {
    for (int column = d.n1 + 1; column < m.l1_column_count; ++column) m.role(0, column) = 1;
    m.coef_count += m.category_count - 2;
  }
}

// "?\n" for the intercept's question, " slope?\n" for the others.
const char* model_suffix(int position) { return position == 0 ? "?\n" : " slope?\n"; }

// The level-2 predictors of every coefficient.
void ask_level2_predictors(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.l2_model_given) return;
  for (int set = 0; set < d.asked_sets(); ++set) {
    d.set_heading(set);
    con_printf(e, "\n\nLevel-2 predictor variable specification\n");
    print_choices(e, d.n2, e.mdm.l2_names, 0, "Which level-2 variables do you wish to use?\n");
    // From here on a coefficient is known by its position in this list, not by its column. The
    // lists and marks below use the position, the names the column.
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      int* list = m.l2_predictors(set, pos);
      // Entry 0 stands for the level-2 intercept and is set before thresholds are skipped, so a
      // threshold keeps it as well.
      list[0] = 0;
      const int column = columns[static_cast<size_t>(pos)];
      if (d.is_threshold(column)) continue;
      con_printf(e, " Which level-2 predictors to model %8.8s%s", d.l1_name(column).data(), model_suffix(pos));
      int count = 1;
      // Predictors start at slot 1, behind the intercept term, and each can be taken once: with n2
      // = 3 the loop ends after slots 1, 2 and 3.
      while (count <= d.n2) {
        // The answer -1 repeats the list of the coefficient before, so it is not accepted for
        // position 0, which has none.
        const int k = static_cast<int>(ask_int(e, pos == 0 ? 0 : -1, d.n2, "  Level-2 predictor? (Enter 0 to end) "));
        if (k == 0) break;
        if (k == -1) {
          // The whole list is copied, which replaces anything already entered for this
          // coefficient.
          std::copy_n(m.l2_predictors(set, pos - 1), m.l2_slot_count, list);
          break;
        }
        if (list_contains(m, CoefList::l2_predictors, set, pos, k)) {
          con_printf(e, "%s", already_chosen);
          continue;
        }
        list[count++] = k;
        // A predictor in use also goes into both residual files. A list copied with -1 needs no
        // marks of its own, since they were made when the source list was entered.
        m.l2_resfile1_vars[static_cast<size_t>(k)] = k;
        m.l2_resfile2_vars[static_cast<size_t>(k)] = k;
      }
    }
  }
}

// The number of fixed effects.
void count_fixed_effects(Dialogue& d) {
  ModelSpec& m = d.m;
  int count = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) count += level2_term_count(m, set, pos);
  }
  m.fixed_effect_count = count;
  // A model without a single fixed effect cannot be run and ends with code 19.
  if (count == 0) fatal_error(d.e, 19);
}

// Coefficients without a random effect.
void ask_fixed_coefficients(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.l2_lines_given) return;
  // Thresholds of an ordinal outcome never have a random effect.
  const std::vector<int> first = coefficient_columns(m, 0);
  // This stands before the question, so the thresholds are fixed even when the user answers no.
  // Set 0 is enough because an ordinal outcome has just one set.
  for (int pos = 0; pos < static_cast<int>(first.size()); ++pos) {
    if (d.is_threshold(first[static_cast<size_t>(pos)])) m.fixed(0, pos) = 1;
  }
  if (!ask_yes_no(e, "\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?")) return;
  for (int set = 0; set < d.asked_sets(); ++set) {
    d.set_heading(set);
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      const int column = columns[static_cast<size_t>(pos)];
      if (d.is_threshold(column)) continue;
      if (ask_yes_no(e, format_text(" Do you want to fix %8.8s? ", d.l1_name(column).data()))) m.fixed(set, pos) = 1;
    }
  }
}

// Centering of the level-2 predictors.
void ask_level2_centering(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.l2_model_given || d.vknown) return;
  // Entry 0 of each list is the level-2 intercept, so only a number above 0 shows that there is a
  // predictor to center.
  bool beyond_intercept = false;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      const int* list = m.l2_predictors(set, pos);
      for (int t = 0; t < m.l2_slot_count && list[t] != end_of_list; ++t) beyond_intercept |= list[t] > 0;
    }
  }
  if (!beyond_intercept) return;
  if (!ask_yes_no(e, "\n Do you want to center any level-2 predictors?")) return;
  mark_l2_predictors_for_centering(m);
  con_printf(e, " (Enter 0 for no centering, 2 for grand-mean)\n");
  for (int k = 1; k < m.l2_slot_count; ++k) {
    // After the marking, a negative entry means that a predictor still needs its answer; the
    // others are passed over. The answer replaces the mark.
    if (m.l2_centering[static_cast<size_t>(k)] >= 0) continue;
    // Only 0 and 2 are accepted: group-mean centering, code 1 at level 1, is not offered for
    // level-2 variables.
    m.l2_centering[static_cast<size_t>(k)] =
        ask_coded_line(e, format_text(" How do you want to center %8.8s? ", d.l2_name(k).data()),
                       [](char c) { return (c == '0' || c == '2') ? c - '0' : -1; });
  }
}

// The level-1 variables whose missing values delete a case.
void ask_deletion_basis(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.deletion_given || d.vknown || e.mdm.delete_now != 0) return;
  if (!ask_yes_no(e, "Do you want to specify a set of level-1 variables as the basis for deletion?")) return;
  print_choices(e, d.n1, e.mdm.l1_names, m.outcome_var, "Which level-1 variables are the basis for deletion?");
  // The deletion list is counted from 0, unlike the centering list: answering 3 sets entry 2.
  // Since nothing counts as taken, a repeated variable is accepted and uses up one of the n1 - 1
  // choices.
  choose_level1(
      d, " level-1 predictor? (Enter 0 to end) ", d.n1 - 1, [](int) { return false; },
      [&](int j) { m.l1_deletion[static_cast<size_t>(j - 1)] = 2; });
}

// Potential level-2 predictors of the random coefficients.
void ask_potential_level2(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.extra_l2_given) return;
  for (int set = 0; set < d.asked_sets(); ++set) {
    d.set_heading(set);
    print_choices(e, d.n2, e.mdm.l2_names, 0,
                  "\n\nSelect the level-2 variables that you might consider for\ninclusion as predictors in subsequent "
                  "models.");
    const std::vector<int> columns = coefficient_columns(m, set);
    int previous = -1;  // position of the previous random coefficient
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      const int column = columns[static_cast<size_t>(pos)];
      if (m.fixed(0, pos) || d.is_threshold(column)) continue;
      con_printf(e, "Which level-2 variables to model %8.8s%s", d.l1_name(column).data(), model_suffix(pos));
      int* extras = m.extra_l2(set, pos);
      int count = 0;
      // Two limits apply: the slots reserved for each coefficient and the number of level-2
      // variables there are.
      while (count < std::min(extra_l2_slots, d.n2)) {
        // The answer -1 copies an earlier list, so it is allowed only once a coefficient has been
        // asked about.
        const int k = static_cast<int>(ask_int(e, previous >= 0 ? -1 : 0, d.n2, " Level-2 variable? (Enter 0 to end) "));
        if (k == 0) break;
        if (k == -1) {
          std::copy_n(m.extra_l2(set, previous), extra_l2_slots, extras);
          break;
        }
        // A variable is refused if it is already a predictor of this coefficient or already among
        // its extras.
        if (list_contains(m, CoefList::l2_predictors, set, pos, k) || list_contains(m, CoefList::extra_l2, set, pos, k)) {
          con_printf(e, "%s", already_chosen);
          continue;
        }
        extras[count++] = k;
      }
      // Skipped coefficients do not get here, so -1 refers to the last one that was really asked
      // about, not simply to the position before.
      previous = pos;
    }
  }
}

// Heterogeneous level-1 variance.
void ask_heterogeneous_variance(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  // Heterogeneous sigma^2 is offered for linear models only.
  if (m.hetl1_given || m.nonlin_type != 0) return;
  if (!ask_yes_no(e, "\nDo you want to run this analysis with a heterogeneous sigma^2?")) return;
  // Answering yes also switches the estimation to full maximum likelihood.
  m.full_ml = 1;
  // The whole round of questions is repeated until at least one variable is in C.
  for (;;) {
    m.hetl1_vars.clear();
    con_printf(e, "\nEnter variables for C\n");
    for (int j = 1; j < m.l1_column_count; ++j) {
      if (ask_yes_no(e, format_text("Should %s be in C? ", d.l1_name(j).data()))) m.hetl1_vars.push_back(j);
    }
    m.hetl1_var_count = static_cast<int>(m.hetl1_vars.size());
    if (m.hetl1_var_count > 0) break;
    con_printf(e, "You must choose at least one variable to go in C\n");
  }
  e.run.max_macro_iterations = static_cast<int>(ask_int(e, 0, 100000, "\nEnter number of macro iterations"));
  m.max_iterations = static_cast<int>(ask_int(e, 0, 100000, "Enter number of micro iterations"));
  // The micro iterations have just been set, so output_dialogue must not ask for them again.
  ++m.iterations_given;
}

// Calls f(set, position, term, effect index) for every fixed effect in order.
template <class F>
void for_each_fixed_effect(const ModelSpec& m, F f) {
  // The index runs on across positions and sets: coefficients with 3 and 2 terms get the effects 0
  // to 2 and 3 to 4. It covers the same terms as count_fixed_effects, so it stays below
  // fixed_effect_count and can index the labels and contrast rows.
  int effect = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      const int terms = level2_term_count(m, set, pos);
      for (int t = 0; t < terms; ++t) f(set, pos, t, effect++);
    }
  }
}

// "%8.8s/%8.8s, G%s" of a fixed effect: coefficient, level-2 variable, tag.
std::string effect_text(const Dialogue& d, int set, int pos, int t) {
  const int column = coefficient_columns(d.m, set)[static_cast<size_t>(pos)];
  // For term 0 the list holds 0, so the name shown is the first entry of the level-2 names.
  const int k = d.m.l2_predictors(set, pos)[t];
  return format_text("%8.8s/%8.8s, G%s", d.l1_name(column).data(), d.l2_name(k).data(),
                     fixed_effect_tag(d.e, d.m, set, pos, t).c_str());
}

// Equality constraints among the fixed effects.
void ask_constraints(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.constrain_given || d.vknown) return;
  // Each yes opens a new group, whose number becomes the label of the effects put into it.
  for (int group = 1; ask_yes_no(e, "Do you want to constrain any (more) of the gammas?"); ++group) {
    ++m.constraint_list_given;
    // Label 0 means unconstrained. The list is built for the first group only, since building it
    // again would wipe out the groups before.
    if (group == 1) m.constraint_labels.assign(static_cast<size_t>(m.fixed_effect_count), 0);
    for_each_fixed_effect(m, [&](int set, int pos, int t, int effect) {
      int& label = m.constraint_labels[static_cast<size_t>(effect)];
      // An effect belongs to one group at most. If effects 0 and 3 of four join group 1, the
      // labels are 1, 0, 0, 1 and the next round asks only about effects 1 and 2.
      if (label != 0) return;
      if (ask_yes_no(e, " Do you want to constrain " + effect_text(d, set, pos, t) + "? ")) label = group;
    });
  }
}

// Hypothesis tests.
void ask_hypotheses(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.hypoth_given) return;
  if (!ask_yes_no(e, "Do you wish to use any of the optional hypothesis testing procedures?")) return;
  if (!m.gamma_given && ask_yes_no(e, " Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    ++m.hypotheses_on;
    // The rows of all hypotheses stand one after another, and the count for each hypothesis tells
    // where the next begins: counts of 2 and 1 mean that the third row belongs to the second
    // hypothesis.
    m.contrast_rows.clear();
    m.contrasts_per_hypothesis.fill(0);
    m.gamma_term_count = m.fixed_effect_count;
    for (int h = 0; h < max_hypotheses; ++h) {
      do {
        // A row has one value for each fixed effect, in the order of for_each_fixed_effect, and
        // starts at zero.
        std::vector<double> row(static_cast<size_t>(m.fixed_effect_count), 0.0);
        for_each_fixed_effect(m, [&](int set, int pos, int t, int effect) {
          con_printf(e, " Enter contrast value for %s (0 to ignore)", effect_text(d, set, pos, t).c_str());
          row[static_cast<size_t>(effect)] = ask_real(e, -1000000, 1000000, " ");
        });
        m.contrast_rows.push_back(std::move(row));
        ++m.contrasts_per_hypothesis[static_cast<size_t>(h)];
      } while (ask_yes_no(e, "Do you wish to specify another contrast as part of this hypothesis? "));
      // At the limit the loop ends with a message instead of offering a hypothesis that has no
      // slot in the counts.
      if (h + 1 == max_hypotheses) {
        con_printf(e, " No more than %d hypotheses can be tested.\n", max_hypotheses);
        break;
      }
      if (!ask_yes_no(e, " Do you wish to specify another hypothesis?")) break;
    }
  }
  if (!m.homvar_given && m.nonlin_type == 0) {
    if (ask_yes_no(e, " Do you wish to test the homogeneity of the level-1 variance?")) m.homvar_test = 1;
  }
  // The comparison is asked about only when neither the deviance nor its degrees of freedom are
  // known.
  if (m.compare_deviance == deviance_not_given && m.compare_df == 0) {
    con_printf(e, " Do you wish to test the specification for the variance-covariance components\n");
    con_printf(e, "  against an alternative model?");
    // This text completes the question begun above. Restricted likelihoods can be compared only
    // between models with the same fixed effects, so the note is left out under full maximum
    // likelihood.
    const char* note = m.full_ml ? " " : " (Note: the same fixed effects must be specified\n  in both models) ";
    if (ask_yes_no(e, note)) {
      m.compare_deviance = ask_real(e, -10000000, 100000000, "Enter the deviance statistic value");
      m.compare_df = static_cast<int>(ask_int(e, 1, 10000, "Enter the number of variance-covariance parameters"));
    }
  }
}

// Latent variable regression.
void ask_latent_regression(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  if (m.lvr_given) return;
  if (!ask_yes_no(e, "Do you want to do a latent variable regression?")) return;
  con_printf(e, "Setting method of estimation to full.\n");
  ++m.lvr_on;
  m.full_ml = 1;
  // The roles run parallel to this list of random coefficients, over all sets. It depends on the
  // `fixed` marks, so ask_fixed_coefficients has to come first.
  std::vector<int> random_columns;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      if (!m.fixed(set, pos)) random_columns.push_back(columns[static_cast<size_t>(pos)]);
    }
  }
  m.lvr_roles.assign(random_columns.size(), 0);
  con_printf(e, "\nEnter o for outcome, p for predictor, or i to ignore\n");
  // Invalid answers are counted over all coefficients together, not for each one separately.
  int invalid = 0;
  std::string line;
  for (size_t r = 0; r < random_columns.size(); ++r) {
    for (;;) {
      con_printf(e, "How do you want to model %8.8s? ", d.l1_name(random_columns[r]).data());
      if (!read_console_line(e, line)) fatal_error(e, 15);
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line.empty() ? '\0' : line[0])));
      if (c == 'o' || c == 'p' || c == 'i') {
        // Outcome is stored as 1, predictor as 2 and ignored as 0.
        m.lvr_roles[r] = c == 'o' ? 1 : c == 'p' ? 2 : 0;
        break;
      }
      con_printf(e, "Invalid response");
      if (++invalid > max_answers) fatal_error(e, 15);
    }
  }
}

// Residual files.
void ask_residual_files(Dialogue& d) {
  Engine& e = d.e;
  ModelSpec& m = d.m;
  // A level-1 residual file is not offered for multinomial and ordinal outcomes.
  if (!m.resfil1_given && !m.resfil2_given && m.nonlin_type != 3) {
    if (ask_yes_no(e, "Do you want a level-1 residual file?")) {
      ++m.resfil1_on;
      print_choices(e, d.n1, e.mdm.l1_names, 0, "Enter additional variables to go in residual file");
      for (int i = 0; i < d.n1; ++i) {
        const int j = static_cast<int>(ask_int(e, 0, d.n1, " Level-1 variable? (Enter 0 to end) "));
        if (j == 0) break;
        // The mark at a variable's own index is its number, so naming a variable twice or naming a
        // predictor again changes nothing.
        m.resfile_mark(0, j) = j;
      }
      print_choices(e, d.n2, e.mdm.l2_names, 0, "Enter additional variables to go in residual file");
      for (int i = 0; i < d.n2; ++i) {
        const int k = static_cast<int>(ask_int(e, 0, d.n2, " Level-2 variable? (Enter 0 to end) "));
        if (k == 0) break;
        m.l2_resfile1_vars[static_cast<size_t>(k)] = k;
      }
    }
  }
  if (!m.resfil2_given) {
    if (ask_yes_no(e, "Do you want a level-2 residual file?")) {
      ++m.resfil2_on;
      print_choices(e, d.n2, e.mdm.l2_names, 0, "Enter additional variables to go in residual file");
      for (int i = 0; i < d.n2; ++i) {
        const int k = static_cast<int>(ask_int(e, 0, d.n2, " Level-2 variable? (Enter 0 to end) "));
        if (k == 0) break;
        m.l2_resfile2_vars[static_cast<size_t>(k)] = k;
      }
    }
  }
  // The marks must be complete before this call: those made with the predictors and the additional
  // variables chosen above.
  pack_residual_lists(m);
  // The type matters only if some residual file is wanted, and it is asked unless the command file
  // gave both keywords.
  if ((!m.resfil1_given || !m.resfil2_given) && (m.resfil1_on || m.resfil2_on)) {
    con_printf(e,
               "Enter type of stat package you will use:\n   for SYSTAT      enter 1\n   for SAS         enter 2\n"
               "   for SPSS        enter 3\n   for Stata       enter 4\n   for Free Format enter 5\n");
    // The menu answer is turned into the stored code by position: answer 3, SPSS, takes the third
    // entry, 6.
    static constexpr int types[] = {3, 5, 6, 8, 2};
    m.resfile_type = types[ask_int(e, 1, 5, "Type?") - 1];
    default_residual_names(m);
  }
}

}  // namespace

// Both numbers print with at least one digit and nothing between them, so coefficient 1 and term 0
// give "10"; a number above 9 makes the tag longer.
std::string fixed_effect_tag(const Engine& e, const ModelSpec& spec, int set, int position, int term) {
  return format_text("%1.1d%1.1d", coefficient_number(spec, e.mdm, position), term_number(spec, set, position, term));
}

// Every step returns by itself when its part is already given, so they can all be called without
// conditions, but they must stay in this order.
void model_dialogue(Engine& e, ModelSpec& spec) {
  Dialogue d{e, spec, e.mdm.l1_var_count, e.mdm.l2_var_count, e.mdm.vknown != 0};
  ModelSpec& m = spec;
  ask_nonlinear(d);
  ask_outcome(d);
  // The input goes back to the first group, so what follows starts there wherever the steps before
  // left it.
  if (e.mdm_in) e.mdm_in->seek(e.mdm.first_group_position);
  if (!(m.l1_model_given && m.l2_model_given && m.l2_lines_given && m.extra_l2_given)) {
    print_centered(e, format_text("SPECIFYING AN %s MODEL", e.params.name.c_str()));
  }
  ask_level1_predictors(d);
  ask_trials(d);
  ask_level1_centering(d);
  ask_intercept(d);
  complete_level1_model(d);
  ask_level2_predictors(d);
  // The count needs the finished level-2 lists, and the constraint and hypothesis questions size
  // their arrays by it.
  count_fixed_effects(d);
  ask_fixed_coefficients(d);
  ask_level2_centering(d);
  if (!(m.hypoth_given && m.extra_l2_given && m.constrain_given && m.lvr_given && m.deletion_given)) {
    print_centered(e, "ADDITIONAL PROGRAM FEATURES");
  }
  ask_deletion_basis(d);
  ask_potential_level2(d);
  ask_heterogeneous_variance(d);
  ask_constraints(d);
  ask_hypotheses(d);
  ask_latent_regression(d);
}

// This belongs after model_dialogue, whose answers to the outcome type and the iterations decide
// what is still asked here.
void output_dialogue(Engine& e, ModelSpec& spec) {
  Dialogue d{e, spec, e.mdm.l1_var_count, e.mdm.l2_var_count, e.mdm.vknown != 0};
  ModelSpec& m = spec;
  if (!(m.resfil1_given && m.resfil2_given && m.lev1ols_given && m.iterations_given && m.title_given &&
        m.output_given)) {
    print_centered(e, "OUTPUT SPECIFICATION");
  }
  ask_residual_files(d);
  if (!m.iterations_given) m.max_iterations = static_cast<int>(ask_int(e, 0, 10000, "How many iterations do you want to do?"));
  if (!m.lev1ols_given) {
    // A no leaves the OLS estimates at 10 units; a yes raises the number to all groups.
    m.lev1ols_count = 10;
    if (ask_yes_no(e, "Do you want to see OLS estimates for all of the level-2 units?")) {
      m.lev1ols_count = static_cast<int>(e.mdm.group_count);
    }
  }
  if (!m.title_given) {
    con_printf(e, " Enter a problem title: ");
    std::string line;
    if (!read_console_line(e, line)) fatal_error(e, 15);
    // A title that is too long is cut without a message, and an empty one is accepted.
    if (line.size() > title_capacity) line.resize(title_capacity);
    m.title = line;
  }
}

namespace {

// The iteration keywords a command file leaves open: a non-linear or heterogeneous-variance model
// takes MACROIT: and MICROIT:, any other NUMIT:.
std::vector<std::string> open_iteration_keywords(const Engine& e, const ModelSpec& m) {
  const bool macro = m.nonlin_type != 0 || m.hetl1_var_count > 0;
  std::vector<std::string> open;
  // A macro iteration count of 0 is treated as not given.
  if (macro && e.run.max_macro_iterations == 0) open.push_back("MACROIT: (the number of macro iterations)");
  if (!m.iterations_given) {
    open.push_back(macro ? "MICROIT: (the number of micro iterations of each macro iteration)"
                         : "NUMIT: (the number of iterations)");
  }
  return open;
}

}  // namespace

// Linear models with a single sigma^2 pass, as does any nonzero macro count. Otherwise the refusal
// lists every iteration keyword still open, so a file lacking both MACROIT and MICROIT learns of
// both at once.
void require_macro_iterations(Engine& e, const ModelSpec& m, const std::string& command_file) {
  if (!(m.nonlin_type != 0 || m.hetl1_var_count > 0) || e.run.max_macro_iterations != 0) return;
  std::string text = " macroit must be specified if nonlin or heterol1var are specified.\n";
  text += (command_file.empty() ? std::string("The command file") : command_file) + " needs these lines:\n";
  for (const std::string& keyword : open_iteration_keywords(e, m)) text += "  " + keyword + "\n";
  con_refusal(e, text);
  error_stop(e);
}

// Nothing is asked or changed here. Whoever alters the condition of a question must alter it here
// as well, or the list will no longer match the dialogue.
std::vector<std::string> unanswered_questions(const Engine& e, const ModelSpec& m) {
  // the conditions under which model_dialogue and output_dialogue ask, in their order
  const bool vknown = e.mdm.vknown != 0;
  std::vector<std::string> open;
  if (!m.nonlin_given && !m.l1_model_given) open.push_back("NONLIN: (a non-linear analysis?)");
  // The intercept is listed only when the level-1 model is known, because the LEVEL1 entry has to
  // be answered first.
  if (!m.l1_model_given || (m.outcome_var == 0 && !vknown)) {
    open.push_back("LEVEL1: (the outcome and the level-1 predictors)");
  } else if (!m.intercept_given && !(m.nonlin_type == 3 && m.ordinal)) {
    open.push_back("NOBASE: (the level-1 intercept set to zero?)");
  }
  const bool level2_open = !m.l2_model_given || !m.l2_lines_given;
  if (level2_open) open.push_back("LEVEL2: (the level-2 equations)");
  if (!m.deletion_given && !vknown && e.mdm.delete_now == 0) {
    open.push_back("LEVEL1DELETION: (the variables whose missing values drop a record)");
  }
  // While the level-2 equations are open they already have a LEVEL2 entry, so the variables to
  // consider are not listed separately.
  if (!m.extra_l2_given && !level2_open) open.push_back("LEVEL2: ending in / (the level-2 variables to consider)");
  if (!m.hetl1_given && m.nonlin_type == 0) open.push_back("HETEROL1VAR: (heterogeneous sigma^2?)");
  if (!m.constrain_given && !vknown) open.push_back("CONSTRAIN: (constraints on the gammas?)");
  if (!m.hypoth_given) open.push_back("HYPOTH: (hypothesis tests?)");
  if (!m.lvr_given) open.push_back("LVR: (a latent variable regression?)");
  if (!m.resfil1_given && !m.resfil2_given && m.nonlin_type != 3) open.push_back("RESFIL1: (a level-1 residual file?)");
  if (!m.resfil2_given) open.push_back("RESFIL2: (a level-2 residual file?)");
  // The iteration keywords come from the same helper as in require_macro_iterations, so both name
  // them alike.
  for (const std::string& keyword : open_iteration_keywords(e, m)) open.push_back(keyword);
  if (!m.lev1ols_given) open.push_back("LEV1OLS: (the units with OLS estimates in the report)");
  if (!m.title_given) open.push_back("TITLE: (the title of the report)");
  if (!m.output_given) open.push_back("OUTPUT: (the report)");
  return open;
}

std::string ask_output_name(Engine& e) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, " Enter name of output file: ");
    if (!read_console_line(e, line)) break;
    // A name that is too long is refused rather than cut, since a shortened name would mean
    // another file. Such answers and empty lines both use up one of the permitted tries.
    if (line.size() > file_name_capacity) {
      con_printf(e, "The file name is too long (at most %zu characters).\n", file_name_capacity);
      continue;
    }
    if (!line.empty()) return line;
  }
  fatal_error(e, 15);
}

}  // namespace trv
