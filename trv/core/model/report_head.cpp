/*
 * Prints the head of the analysis report: banner, run settings, weighting, fixed effects,
 * covariance components, the model as equations, constraints and level-1 variance. One context
 * object carries the engine, the specification and the kind of run through all the printing steps.
 * Predictor columns are first reduced to positions, and those positions index the fixed flags and
 * level-2 lists, while names and centering go by column. While printing, the head also collects
 * the labels of fixed effects and random coefficients for the caller. Constraint labels are
 * matched to effects purely by order, so every loop over effects must go through sets, positions
 * and terms in the same nesting.
 */
#include "model/report_head.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/console.h"
#include "base/report.h"

namespace trv {

namespace {

constexpr std::size_t label_capacity = label_field_size - 1;
constexpr std::array<const char*, 12> month_names = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> weekday_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// The letters of the equations: B, G, R, U; P, B, E, R for measures within persons.
struct Letters {
  // Letter of the level-1 coefficients; the next three are those of the level-2 coefficients, the
  // level-1 residual and the level-2 residual.
  const char* l1;
  const char* l2;
  const char* r1;
  const char* r2;
};

Letters letters_of(const MdmData& mdm) {
  return mdm.growth_model ? Letters{"P", "B", "E", "R"} : Letters{"B", "G", "R", "U"};
}

// A name field for equations: left-justified and cut at its first blank.
std::string equation_name(const NameField& field) {
  // Works on a copy because both helpers change their argument. Justifying comes first, since a
  // name with leading blanks would otherwise be cut down to nothing.
  NameField copy = field;
  justify_name_left(copy);
  cut_name_at_blank(copy);
  return copy.str();
}

// The run's view of the model: kinds and names used all through the head.
struct HeadContext {
  // The first three members are references, so the objects behind them must outlive the context.
  // It is filled by position in write_report_head, so reordering members means reordering the
  // initializers there.
  Engine& e;
  const ModelSpec& m;
  const ReportRun& run;
  Letters L;
  bool vknown;
  bool binary;       // binary/count run
  bool multinomial;  // multinomial run (multinomial or ordinal outcome)
  bool ordinal;
  // True when column 0 has a positive role in the first equation set.
  bool has_intercept;
  int sets;

  // Without a stored name the 1-based number stands in, so category 2 prints as "3".
  std::string category(int c) const {  // category c (0-based)
    const std::size_t at = static_cast<std::size_t>(c);
    if (at < run.category_names.size()) return equation_name(run.category_names[at]);
    return format_text("%d", c + 1);
  }
  // `at` throws on an index outside the name table instead of reading past it.
  const NameField& l1_name(int column) const { return e.mdm.l1_names.at(static_cast<std::size_t>(column)); }
  const NameField& l2_name(int index) const { return e.mdm.l2_names.at(static_cast<std::size_t>(index)); }
  // In an ordinal model the columns after the level-1 variables are thresholds: with 4 variables,
  // columns 5 and up.
  bool is_threshold(int column) const { return ordinal && column > e.mdm.l1_var_count; }
  std::string trials_name() const { return equation_name(l1_name(m.trials_var)); }
};

// Shortens only the copy handed to the caller; the printed table shows the full label.
std::string stored_label(std::string text) {
  if (text.size() > label_capacity) text.resize(label_capacity);
  return text;
}

// `run_kind` marks runs with two nested iteration limits. For them `max_iterations` is announced
// as the micro limit and the macro limit is taken from the engine's run state.
void print_run_lines(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  const bool run_kind = c.binary || c.multinomial || e.run.hetl1_run;
  rep_printf(e, "\n SPECIFICATIONS FOR THIS ");
  if (c.binary) rep_printf(e, "NONLINEAR ");
  if (c.multinomial) rep_printf(e, c.ordinal ? "ORDINAL " : "MULTINOMIAL ");
  rep_printf(e, "%s RUN\n\n", e.params.name.c_str());
  rep_printf(e, "\n  Problem Title: %s\n\n", m.title.c_str());
  rep_printf(e, "  The data source for this run  = %s\n", e.run.data_source_name.c_str());
  rep_printf(e, "  The command file for this run = %s\n", c.run.command_file_name.c_str());
  rep_printf(e, "  Output file name              = %s\n", m.output_name.c_str());
  if (!c.vknown) rep_printf(e, "  The maximum number of level-1 units = %d\n", static_cast<int>(e.mdm.max_l1_units));
  rep_printf(e, "  The maximum number of level-2 units = %d\n", static_cast<int>(e.mdm.group_count));
  rep_printf(e, "  The maximum number of ");
  if (run_kind) rep_printf(e, "micro ");
  rep_printf(e, "iterations = %d\n", m.max_iterations);
  if (c.multinomial) rep_printf(e, "  Number of categories = %ld\n", static_cast<long>(m.category_count));
  rep_printf(e, "  Method of estimation: %s", m.full_ml ? "full" : "restricted");
  rep_printf(e, (c.binary || c.multinomial) ? " PQL\n" : " maximum likelihood\n");

  if (m.plausval_on) {
    rep_printf(e, "\n  This is part of a plausible value analysis using the following variables:\n");
    // The precision of 8 prints at most the first eight characters of the name field.
    for (int column : m.plausval_vars) rep_printf(e, "    %8.8s\n", c.l1_name(column).data());
    rep_printf(e, "\n");
  }
  if (e.run.mi_run) rep_printf(e, "\n  This is part of a multiple imputation analysis\n");

  if (run_kind) {
    rep_printf(e, "  Maximum number of macro iterations = %ld\n", static_cast<long>(e.run.max_macro_iterations));
    if (m.popavg_iterations > 1) {
      rep_printf(e, "  Maximum number of population average iterations = %ld\n", static_cast<long>(m.popavg_iterations));
    }
    // A run with heterogeneous sigma squared reports that in place of a level-1 distribution.
    if (e.run.hetl1_run) {
      rep_printf(e, "  Heterogeneous sigma_squared specified\n");
    } else {
      rep_printf(e, "\n  Distribution at Level-1: ");
      // A trials variable tells binomial from Bernoulli under type 1, and the ordinal flag tells
      // the two kinds of type 3 apart.
      switch (m.nonlin_type) {
        case 1: rep_printf(e, m.trials_var_given ? "Binomial\n" : "Bernoulli\n"); break;
        case 2: rep_printf(e, "Poisson\n"); break;
        case 3: rep_printf(e, m.ordinal ? "Ordinal\n" : "Multinomial\n"); break;
        default: rep_printf(e, "\n"); break;
      }
      if (m.taylor_order != 0) rep_printf(e, "Taylor series at order %d selected\n", m.taylor_order);
    }
  }
}

void print_weighting(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  // Variance-known runs have no weighting table, so a note replaces it.
  if (c.vknown) {
    rep_printf(e, "  Note: this is a v-known analysis\n");
    return;
  }
  rep_printf(e, "\n Weighting Specification\n");
  print_rule(e, 23);
  rep_printf(e, "                         Weight\n");
  rep_printf(e, "                         Variable\n");
  rep_printf(e, "            Weighting?   Name        Normalized?\n");
  rep_printf(e, " Level 1       ");
  // Zero can mean "no variable" because index 0 is the intercept's record. The level-2 weight is
  // looked up in the level-2 names; the level-1 weight and the precision variable are both level-1
  // columns.
  if (m.l1_weight_var == 0) {
    rep_printf(e, " no       \n");
  } else {
    rep_printf(e, "yes       %8.8s        yes\n", c.l1_name(m.l1_weight_var).data());
  }
  rep_printf(e, " Level 2       ");
  if (m.l2_weight_var == 0) {
    rep_printf(e, " no       \n");
  } else {
    rep_printf(e, "yes       %8.8s        yes\n", c.l2_name(m.l2_weight_var).data());
  }
  rep_printf(e, " Precision     ");
  if (m.vknown_var == 0) {
    rep_printf(e, " no       \n");
  } else {
    rep_printf(e, "yes       %8.8s         no\n", c.l1_name(m.vknown_var).data());
  }
}

// The fixed-effects table; fills the label lists.
void print_fixed_effects(HeadContext& c, ReportLabels& labels) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  const bool constraints = m.constraint_list_given != 0;
  rep_printf(e, "\n  The outcome variable is %s\n", m.outcome_name.c_str());
  rep_printf(e, "\n  The model specified for the fixed effects was:\n");
  print_rule(e, 52);
  rep_printf(e, "\n   Level-1                  Level-2");
  if (constraints) rep_printf(e, "          Specified");
  rep_printf(e, c.vknown ? "\n   Effects     " : "\n   Coefficients");
  rep_printf(e, "             Predictors");
  if (constraints) rep_printf(e, "       Constraints");
  rep_printf(e, "\n ----------------------   ---------------");
  if (constraints) rep_printf(e, "    -----------");
  rep_printf(e, "\n");

  // Remembers which marks were printed, so that the legend below the table explains just those.
  bool marked[4] = {false, false, false, false};  // '#', '*', '%', '$'
  labels.coefficient_labels.clear();
  labels.predictor_labels.clear();
  // Running number of the fixed effect across all sets. It is the index into the constraint
  // labels, so it must go up once per printed term.
  std::size_t effect = 0;
  for (int set = 0; set < c.sets; ++set) {
    if (c.multinomial && !c.ordinal) rep_printf(e, "For category %s:\n", c.category(set).c_str());
    const std::vector<int> columns = coefficient_columns(m, set);
    // `pos` counts predictors while `column` is the level-1 index: roles 1, -1, 1 give columns 0
    // and 2, so position 1 is column 2. Mixing them up would read another coefficient's flags or
    // name.
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      const int terms = level2_term_count(m, set, pos);
      // A coefficient without level-2 terms has no fixed effect, so it gets no row and uses up no
      // constraint label.
      if (terms == 0) continue;
      const int column = columns[static_cast<std::size_t>(pos)];
      const bool threshold = c.is_threshold(column);
      const int n = coefficient_number(m, e.mdm, pos);
      const char* name = c.l1_name(column).data();
      // The slope wording is dropped for the intercept in first position and for all effects of a
      // variance-known run.
      const bool intercept_form = c.vknown || (pos == 0 && c.has_intercept && !c.ordinal);
      std::string coef_label;
      if (threshold) {
        coef_label = format_text("      %8.8s,     ", name);
      } else if (intercept_form) {
        // Six blanks here take the place of " slope" in the other form, so with a one-digit number
        // both labels are 18 characters wide and the columns line up.
        coef_label = format_text("      %8.8s, %s%1.1d", name, c.L.l1, n);
      } else {
        coef_label = format_text("%8.8s slope, %s%1.1d", name, c.L.l1, n);
      }
      if (c.multinomial && !c.ordinal) coef_label += format_text("(%s)", c.category(set).c_str());

      const bool fixed = m.fixed(set, pos) != 0;
      const int centering = m.l1_centering[static_cast<std::size_t>(column)];
      char mark1 = ' ';
      // A threshold never gets the '#' mark, whatever its fixed flag says.
      if (fixed && !threshold) {
        mark1 = '#';
        marked[0] = true;
      }
      char mark2 = ' ';
      if (centering == 1) {
        mark2 = '*';
        marked[1] = true;
      } else if (centering == 2) {
        mark2 = '%';
        marked[2] = true;
      }
      rep_printf(e, "%c%c %s ", mark1, mark2, coef_label.c_str());
      if (!threshold) rep_printf(e, "   ");

      // The list is indexed by position, and its entries are level-2 variable indexes, with 0 for
      // the intercept.
      const int* list = m.l2_predictors(set, pos);
      for (int t = 0; t < terms; ++t) {
        const int k = list[t];
        const int number = term_number(m, set, pos, t);
        const char* l2 = c.l2_name(k).data();
        std::string label;
        if (threshold) {
          // Column THOLDk (k = 2, 3, ...) is the threshold of category k.
          label = format_text("     d(%s)       ", c.category(column - e.mdm.l1_var_count).c_str());
        } else if (c.ordinal) {
          label = format_text("%8.8s, %s%1.1d%1.1d   ", l2, c.L.l2, n, number) + "   ";
        } else {
          label = format_text("%8.8s, %s%1.1d%1.1d", l2, c.L.l2, n, number);
          label += c.multinomial ? format_text("(%s)", c.category(set).c_str()) : std::string("   ");
        }
        const bool grand = m.l2_centering[static_cast<std::size_t>(k)] == 2;
        if (grand) marked[3] = true;
        rep_printf(e, "%c", grand ? '$' : ' ');
        // The first row opens with 25 characters: two marks, a blank, the 18-character label, a
        // blank and three more. Further predictors get the same indent so that they stand below
        // the first; the multinomial form adds 3 for a category such as "(1)".
        if (t > 0) rep_printf(e, "%25s%s", "", c.multinomial && !c.ordinal ? "   " : "");
        rep_printf(e, " %s", label.c_str());
        if (constraints) {
          // Tied effects carry the negated group number, so the sign is dropped to show one number
          // for the whole group. An effect without a label shows 0.
          const int value = effect < m.constraint_labels.size() ? m.constraint_labels[effect] : 0;
          rep_printf(e, "%s    %1.1d", threshold ? " " : "   ", value < 0 ? -value : value);
        }
        rep_printf(e, "\n");
        // One entry goes into each list per term, so the coefficient label repeats for every
        // predictor and both lists share the effect's index.
        labels.coefficient_labels.push_back(stored_label(coef_label));
        labels.predictor_labels.push_back(stored_label(label));
        ++effect;
      }
    }
  }
  rep_printf(e, "\n");
  if (marked[0]) {
    rep_printf(e, "'#' - The residual parameter variance for this level-1 coefficient has been set\n      to zero.\n");
  }
  if (marked[1]) rep_printf(e, "'*' - This level-1 predictor has been centered around its group mean.\n");
  // The doubled percent sign is needed because the text is a format string; one is printed.
  if (marked[2]) rep_printf(e, "'%%' - This level-1 predictor has been centered around its grand mean.\n");
  if (marked[3]) rep_printf(e, "'$' - This level-2 predictor has been centered around its grand mean.\n");
}

void print_covariance_components(HeadContext& c, ReportLabels& labels) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  rep_printf(e, "\n The model specified for the covariance components was:\n");
  print_rule(e, 57);
  if (c.vknown) {
    rep_printf(e, "\n         Variance(s and covariances) at level-1 externally specified\n\n");
  } else if (!c.binary) {
    rep_printf(e, "\n         Sigma squared (constant across level-2 units)\n\n");
  }
  // Cleared before the early return below, so a model without random coefficients leaves both
  // lists empty instead of holding old entries.
  labels.tau_names.clear();
  labels.tau_sets.clear();
  // Multinomial runs, ordinal ones included, collect from all equation sets; other runs have their
  // random coefficients in set 0.
  const int sets = c.multinomial ? c.sets : 1;
  for (int set = 0; set < sets; ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      // A fixed coefficient has no variance component. The two lists grow together, so entry r of
      // one belongs to entry r of the other.
      if (m.fixed(set, pos)) continue;
      labels.tau_names.push_back(c.l1_name(columns[static_cast<std::size_t>(pos)]));
      labels.tau_sets.push_back(set);
    }
  }
  if (labels.tau_names.empty()) return;
  rep_printf(e, "         Tau dimensions\n");
  for (std::size_t r = 0; r < labels.tau_names.size(); ++r) {
    const NameField& name = labels.tau_names[r];
    rep_printf(e, "               %8.8s", name.data());
    if (c.multinomial && !c.ordinal) rep_printf(e, "(%s)", c.category(labels.tau_sets[r]).c_str());
    // Compares seven characters in upper case, so INTRCPT1 counts as an intercept whatever its
    // case and whatever digit follows. The cast to unsigned char is required, since toupper is
    // undefined for other negative values.
    std::string first(name.view().substr(0, 7));
    for (char& ch : first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (first != "INTRCPT") rep_printf(e, " slope");
    rep_printf(e, "\n");
  }
}

// "+ " before every term but the first of an equation.
struct TermJoiner {
  bool first = true;
  // Each call changes the state, so call it once per printed term and start every equation with a
  // new joiner.
  const char* next() {
    const char* s = first ? "" : "+ ";
    first = false;
    return s;
  }
};

void print_level1_model(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  const int type = m.nonlin_type;
  rep_printf(e, "\n\n Summary of the model specified (in equation format)\n");
  print_rule(e, 51);
  rep_printf(e, "\nLevel-1 Model\n\n");
  // Binary and count runs first state the mean and variance of the outcome; the equation itself
  // follows in the last branch further down. The trials name is looked up only when such a
  // variable was given.
  if (c.binary) {
    const std::string t = m.trials_var_given ? c.trials_name() : std::string();
    if (type == 1 && !m.trials_var_given) {
      rep_printf(e, "\tProb(Y=1|B) = P\n\n");
    } else if (type == 1) {
      rep_printf(e, "\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n", t.c_str(), t.c_str());
    } else if (!m.trials_var_given) {
      rep_printf(e, "\tE(Y|B) = L\n\tV(Y|B) = L\n\n");
    } else {
      rep_printf(e, "\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n", t.c_str(), t.c_str());
    }
  }
  const std::vector<int> columns = coefficient_columns(m, 0);
  if (c.vknown) {
    // Here each coefficient has its own equation, numbered from 1.
    for (int k = 1; k <= m.coef_count; ++k) rep_printf(e, "\tY%d = B%d + E%d\n", k, k, k);
  } else if (c.multinomial && c.ordinal) {
    const int kc = m.category_count;
    const std::string first = c.category(0);
    rep_printf(e, "\tProb[R = %.4s|B]  = P'(%s) = P(%.4s)\n", first.c_str(), first.c_str(), first.c_str());
    // Writes the cumulative probabilities of the middle categories. With categories 1, 2, 3 the
    // single pass prints P'(2) as P(1) + P(2); the last category is always 1.0 and gets its own
    // line.
    for (int cat = 1; cat < kc - 1; ++cat) {
      const std::string name = c.category(cat);
      rep_printf(e, "\tProb[R <= %.4s|B] = P'(%s) = P(%.4s)", name.c_str(), name.c_str(), first.c_str());
      for (int other = 1; other <= cat; ++other) rep_printf(e, " + P(%s)", c.category(other).c_str());
      rep_printf(e, "\n");
    }
    rep_printf(e, "\tProb[R <= %.4s|B] = 1.0\n\n\twhere\n\n", c.category(kc - 1).c_str());
    for (int cat = 0; cat < kc - 1; ++cat) {
      rep_printf(e, "\tP(%s) = Prob[Y(%s) = 1|B]\n", c.category(cat).c_str(), c.category(cat).c_str());
    }
    rep_printf(e, "\n");
    // One log-odds equation for each category but the last, whose cumulative probability is fixed
    // at 1: three categories give two equations.
    for (int cat = 0; cat < kc - 1; ++cat) {
      const std::string name = c.category(cat);
      rep_printf(e, "\tlog[P'(%.4s)/(1 - P'(%.4s))] = ", name.c_str(), name.c_str());
      int number = 0;
      bool first_term = true;
      for (int column : columns) {
        // Thresholds are not slopes. They appear as the d(...) term at the end of the equation
        // instead.
        if (c.is_threshold(column)) continue;
        if (column == 0) {
          rep_printf(e, "B%d ", number++);
        } else {
          rep_printf(e, "%sB%d*(%s) ", first_term ? "" : "+ ", number++, equation_name(c.l1_name(column)).c_str());
        }
        first_term = false;
      }
      // The first category has no threshold term, so the d(...) terms begin with the second.
      if (cat > 0) rep_printf(e, "+ d(%s) ", name.c_str());
      rep_printf(e, "\n");
    }
  } else if (c.multinomial) {
    const int kc = m.category_count;
    // The last category is the reference: its probability is 1 minus the others, and it is the
    // denominator of each logit. With three categories, P(3) = 1 - P(1) - P(2).
    const std::string last = c.category(kc - 1);
    for (int cat = 0; cat < kc; ++cat) {
      const std::string name = c.category(cat);
      rep_printf(e, "\tProb[Y(%.4s) = 1|B] = P(%.4s)", name.c_str(), name.c_str());
      if (cat == kc - 1) {
        rep_printf(e, " = 1");
        for (int other = 0; other < kc - 1; ++other) rep_printf(e, " - P(%.4s)", c.category(other).c_str());
        rep_printf(e, "\n\n");
      } else {
        rep_printf(e, "\n");
      }
    }
    for (int set = 0; set < c.sets; ++set) {
      const std::string name = c.category(set);
      rep_printf(e, "\tlog[P(%.4s)/P(%.4s)] = ", name.c_str(), last.c_str());
      TermJoiner join;
      // Slopes are numbered from 1 with or without an intercept; printing the intercept sets the
      // counter to 1 as well.
      int number = c.has_intercept ? 0 : 1;
      for (int column : coefficient_columns(m, set)) {
        if (column == 0) {
          rep_printf(e, "%sB0(%.4s) ", join.next(), name.c_str());
          number = 1;
        } else {
          rep_printf(e, "%sB%d(%.4s)*(%s) ", join.next(), number++, name.c_str(),
                     equation_name(c.l1_name(column)).c_str());
        }
      }
      rep_printf(e, "\n");
    }
  } else {
    // The left side is the link: logit for type 1, log for type 2, and the plain outcome
    // otherwise.
    if (type == 1 && c.binary) {
      rep_printf(e, "\tlog[P/(1-P)] = ");
    } else if (type == 2 && c.binary) {
      rep_printf(e, "\tlog[L] = ");
    } else {
      rep_printf(e, "\tY = ");
    }
    TermJoiner join;
    int number = 1;
    for (int column : columns) {
      if (column == 0) {
        rep_printf(e, "%s%s0 ", join.next(), c.L.l1);
      } else {
        rep_printf(e, "%s%s%d*(%s) ", join.next(), c.L.l1, number++, equation_name(c.l1_name(column)).c_str());
      }
    }
    // A binary or count equation describes the transformed mean, so it has no residual term.
    if (!c.binary && !m.trials_var_given) rep_printf(e, "+ %s", c.L.r1);
    rep_printf(e, "\n");
  }
}

// The level-2 terms of one coefficient after its first: "+ <term> " with a
// line break before the 5th, 9th and 13th term.
void print_level2_model(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  rep_printf(e, "\nLevel-2 Model\n");
  auto line_break = [&](int t) {
    if (t == 4 || t == 8 || t == 12) rep_printf(e, "\n         ");
  };
  // Each category has its own level-2 equations with the category in brackets. The branch returns
  // because the code after it reads equation set 0 alone.
  if (c.multinomial && !c.ordinal) {
    for (int set = 0; set < c.sets; ++set) {
      rep_printf(e, "\n");
      const std::string cat = c.category(set);
      const std::vector<int> columns = coefficient_columns(m, set);
      for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
        const int n = coefficient_number(m, e.mdm, pos);
        const int terms = level2_term_count(m, set, pos);
        const int* list = m.l2_predictors(set, pos);
        rep_printf(e, "\tB%d(%s) = ", n, cat.c_str());
        if (terms > 0) rep_printf(e, "G%d0(%s) ", n, cat.c_str());
        for (int t = 1; t < terms; ++t) {
          line_break(t);
          rep_printf(e, "+ G%d%d(%s)*(%s) ", n, term_number(m, set, pos, t), cat.c_str(),
                     equation_name(c.l2_name(list[t])).c_str());
        }
        // Without level-2 terms the residual is the first item after the equals sign, so the plus
        // sign is left out.
        if (!m.fixed(set, pos)) rep_printf(e, "%s%s%d(%s)", terms > 0 ? "+ " : "", c.L.r2, n, cat.c_str());
        rep_printf(e, "\n");
      }
    }
    return;
  }
  // Ordinal models print B and G for the coefficients even for measures within persons; the
  // residual letters stay as chosen for the run.
  const Letters L = c.ordinal ? Letters{"B", "G", c.L.r1, c.L.r2} : c.L;
  const std::vector<int> columns = coefficient_columns(m, 0);
  for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
    // Thresholds have no level-2 equation of their own.
    if (c.is_threshold(columns[static_cast<std::size_t>(pos)])) continue;
    const int n = coefficient_number(m, e.mdm, pos);
    const int terms = level2_term_count(m, 0, pos);
    const int* list = m.l2_predictors(0, pos);
    // With no level-2 terms the coefficient equals its residual, as in B1 = U1.
    if (terms == 0) {
      rep_printf(e, "\t%s%d = %s%d\n", L.l1, n, L.r2, n);
      continue;
    }
    // Index 0 at the front is the level-2 intercept, printed as G10 without a variable name. If
    // the list starts with a variable, that term is numbered 1 and is multiplied by its name.
    if (list[0] == 0) {
      rep_printf(e, "\t%s%d = %s%d0 ", L.l1, n, L.l2, n);
    } else {
      rep_printf(e, "\t%s%d = %s%d1*(%s) ", L.l1, n, L.l2, n, equation_name(c.l2_name(list[0])).c_str());
    }
    for (int t = 1; t < terms; ++t) {
      line_break(t);
      rep_printf(e, "+ %s%d%d*(%s) ", L.l2, n, term_number(m, 0, pos, t), equation_name(c.l2_name(list[t])).c_str());
    }
    if (!m.fixed(0, pos)) rep_printf(e, "+ %s%d", L.r2, n);
    rep_printf(e, "\n");
  }
}

// The equality constraints: each group's anchor and the effects tied to it.
void print_constraints(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  if (!m.constraint_list_given) return;
  rep_printf(e, "\n");
  // Labels of the fixed effects in order.
  std::vector<std::string> names;
  // Rebuilds the effects in the order used by the fixed-effects table, so that names[i] belongs to
  // constraint_labels[i]. Coefficient 1 with term 2 becomes "12", printed as G12.
  for (int set = 0; set < c.sets; ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      const int n = coefficient_number(m, e.mdm, pos);
      for (int t = 0; t < level2_term_count(m, set, pos); ++t) {
        names.push_back(format_text("%1.1d%1.1d", n, term_number(m, set, pos, t)));
      }
    }
  }
  // The shorter of the two lists sets the limit, so neither is read past its end.
  const std::size_t count = std::min(names.size(), m.constraint_labels.size());
  for (std::size_t i = 0; i < count; ++i) {
    const int label = m.constraint_labels[i];
    // Relies on build_constraint_matrix having negated the later group members. Zero is an
    // unconstrained effect, and a negative label is printed on its anchor's line. Effects 00, 10,
    // 20 labelled 1, 0, -1 give "G00 = G20".
    if (label <= 0) continue;
    rep_printf(e, "\t%s%s", c.L.l2, names[i].c_str());
    // The anchor is the first member of its group, so the search can start right after it.
    for (std::size_t j = i + 1; j < count; ++j) {
      if (m.constraint_labels[j] == -label) rep_printf(e, " = %s%s", c.L.l2, names[j].c_str());
    }
    rep_printf(e, "\n");
  }
}

void print_level1_variance(HeadContext& c) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  if (!c.binary) return;
  // A value of 0.0 prints the symbol for the estimated variance; otherwise the numerator is
  // written as 1.
  const char* s = m.fixed_sigma2 == 0.0 ? "sigma_squared" : "1";
  // The multiplication sign is part of the text, so the trials form reads
  // sigma_squared/[NAME*P(1-P)], with NAME the trials variable.
  const std::string t = m.trials_var_given ? c.trials_name() + "*" : std::string();
  rep_printf(e, "\nLevel-1 variance = ");
  if (m.nonlin_type == 1 && !m.trials_var_given) {
    rep_printf(e, "%s/[P(1-P)]\n", s);
  } else if (m.nonlin_type == 1) {
    rep_printf(e, "%s/[%sP(1-P)]\n", s, t.c_str());
  } else if (!m.trials_var_given) {
    rep_printf(e, "%s/L\n", s);
  } else {
    rep_printf(e, "%s/(%sL)\n", s, t.c_str());
  }
}

}  // namespace

// Returns columns in ascending order, and an entry's place in the result is the coefficient's
// position. Roles of 0 (out of the model) and -1 (the outcome) are left out.
std::vector<int> coefficient_columns(const ModelSpec& m, int set) {
  std::vector<int> columns;
  for (int column = 0; column < m.l1_column_count; ++column) {
    if (m.role(set, column) > 0) columns.push_back(column);
  }
  return columns;
}

// Stops at the -99 terminator or after the last slot, so a completely filled list needs no
// terminator.
int level2_term_count(const ModelSpec& m, int set, int position) {
  const int* list = m.l2_predictors(set, position);
  int n = 0;
  while (n < m.l2_slot_count && list[n] != end_of_list) ++n;
  return n;
}

// With an intercept, position 0 is coefficient 0. Without one, or with variance-known data,
// numbering starts at 1.
int coefficient_number(const ModelSpec& m, const MdmData& mdm, int position) {
  return (m.no_intercept || mdm.vknown) ? position + 1 : position;
}

// Term 0 is reserved for the level-2 intercept. The list 0, 3 numbers its terms 0 and 1, while 3,
// 5 numbers them 1 and 2.
int term_number(const ModelSpec& m, int set, int position, int t) {
  return m.l2_predictors(set, position)[0] != 0 ? t + 1 : t;
}

void print_banner(Engine& e) {
  // The program name of the run takes precedence over the configured file name; the directory part
  // is then removed.
  std::string module = e.run.program_name.empty() ? e.params.program_file : e.run.program_name;
  const std::size_t slash = module.find_last_of('/');
  if (slash != std::string::npos) module.erase(0, slash + 1);
  // atoi stops at the first character that is not a digit, which leaves the part of the version
  // before its first dot.
  const int major = std::atoi(e.params.version.c_str());
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t{};
  // Converts to local time in a buffer of its own, unlike localtime, which shares a static one.
  localtime_r(&now, &t);

  rep_printf(e, "\n");
  rep_printf(e, " Program:%23sTRV %d: hierarchical linear and nonlinear models\n", "", major);
  rep_printf(e, " Authors:                       the TRV developers\n");
  rep_printf(e, "%s", e.params.banner_models);
  rep_printf(e, " Input:                         MDM files made from raw data\n");
  rep_printf(e, " -------------------------------------------------------------------------------\n");
  rep_printf(e, " Module:      %s (%s)\n", module.c_str(), e.params.version.c_str());
  // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and the direct index into the
  // month table.
  rep_printf(e, " Date:        %d %s %4d, %s\n", t.tm_mday, month_names[static_cast<std::size_t>(t.tm_mon % 12)],
             t.tm_year + 1900, weekday_names[static_cast<std::size_t>(t.tm_wday % 7)]);
  rep_printf(e, " Time:        %2d:%2d:%2d\n", t.tm_hour, t.tm_min, t.tm_sec);
  rep_printf(e, " -------------------------------------------------------------------------------\n");
  rep_printf(e, "\n");
}

// Prints the sections in report order and fills `labels` on the way, replacing its earlier
// contents. The constraint labels must already be in their final signed form.
void write_report_head(Engine& e, const ModelSpec& m, const ReportRun& run, ReportLabels& labels) {
  // The column count is tested before role(0, 0) is read, because an unallocated model has no cell
  // there. At least one equation set is assumed.
  HeadContext c{e,
                m,
                run,
                letters_of(e.mdm),
                e.mdm.vknown != 0,
                e.run.binary_count_run != 0,
                e.run.multinomial_run != 0,
                m.ordinal != 0,
                m.l1_column_count > 0 && m.role(0, 0) > 0,
                std::max(1, m.equation_set_count)};
  print_banner(e);
  for (const std::string& w : m.input_warnings) rep_printf(e, "WARNING: %s\n", w.c_str());
  print_run_lines(c);
  print_weighting(c);
  print_fixed_effects(c, labels);
  print_covariance_components(c, labels);
  print_level1_model(c);
  print_level2_model(c);
  print_constraints(c);
  print_level1_variance(c);
}

}  // namespace trv
