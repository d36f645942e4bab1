/*
 * Writes the specification part of the report: run settings, weighting, a table of fixed effects,
 * and the model as equations at three levels. `Spec` only reads the run settings and sends its
 * text to the engine's report. The table and the equations walk the same model tables separately,
 * so both must number coefficients alike; they share `coefficients`, `p_number` and `term_number`
 * for this. The level-2 equations also collect a label for each level-2 coefficient, and the
 * level-3 equations and the gamma equalities are built from that list. Gamma constraints are
 * expected in the form that `build_constraint_matrix` leaves them.
 */
#include "spec_report.h"

#include "base/console.h"
#include "base/report.h"

namespace trv::trv3 {

namespace {

// A level-2 coefficient of the equations: block, running number, "%d%d" label and category suffix.
struct L2Label {
  // `r` runs on across the level-1 coefficients of block `b` and restarts at 0 in the next block,
  // as the level-3 tables are indexed.
  int b = 0, r = 0;
  // The suffix is the category name in parentheses in multinomial runs and empty otherwise.
  std::string label, suffix;
};

// Holds references only, so the engine, settings and run data must outlive the object.
class Spec {
 public:
  Spec(Engine& e, const RunSettings& s, const SpecRun& run) : e_(e), s_(s), run_(run) {}

  void write() {
    head();
    weighting();
    rep_printf(e_, "\n  The outcome variable is %s\n", s_.outcome_name.c_str());
    fixed_effects();
    equations();
  }

 private:
  bool nonlinear() const { return s_.nonlinear_run != 0; }
  // `multinomial_run` is also set for ordinal runs; this test and `ordinal` tell the two apart.
  bool multinomial() const { return s_.multinomial_run != 0 && !s_.ordinal_run; }
  bool ordinal() const { return s_.multinomial_run != 0 && s_.ordinal_run != 0; }
  // Threshold slots lie above the last level-1 variable, so with n1 = 4 they start at slot 5.
  bool threshold(int slot) const { return s_.ordinal_run && slot > s_.mdm.n1; }
  // Looks at block 0 alone, and the answer sets the numbering in all blocks.
  bool intercept_in() const { return s_.model(0, 0) == 1; }
  const NameField& l1(int slot) const { return s_.mdm.l1_names.at(static_cast<std::size_t>(slot)); }
  const NameField& l2(int v) const { return s_.mdm.l2_names.at(static_cast<std::size_t>(v)); }
  const NameField& l3(int v) const { return s_.mdm.l3_names.at(static_cast<std::size_t>(v)); }
  std::string category(int c) const {
    // Without a stored name the category is shown by its number counted from 1, so index 0 becomes
    // "1".
    return static_cast<std::size_t>(c) < run_.category_names.size() ? run_.category_names[static_cast<std::size_t>(c)]
                                                                     : format_text("%d", c + 1);
  }
  // Slots of the block's level-1 coefficients, in slot order.
  std::vector<int> coefficients(int b) const {
    // The position in this list, not the slot, is the coefficient index of `eq2`, `fixed2` and
    // `row2_length`. Names and level-1 centering are looked up by slot, so the two must not be
    // mixed.
    std::vector<int> slots;
    for (int k = 0; k < s_.num_l1_slots; ++k) {
      if (s_.model(b, k) == 1) slots.push_back(k);
    }
    return slots;
  }
  // Number 0 is reserved for the intercept: without one, the first coefficient is P1.
  int p_number(int position) const { return position + (intercept_in() ? 0 : 1); }
  // The same rule for predictor rows: entries 0, 3, 5 are numbered 0, 1, 2, while 3, 5 are
  // numbered 1, 2.
  int term_number(int first_entry, int position) const { return position + (first_entry == 0 ? 0 : 1); }

  void head();
  void weighting();
  void fixed_effects();
  void equations();
  void level1_model();
  void level2_model(std::vector<L2Label>& labels);
  void level3_model(const std::vector<L2Label>& labels);

  Engine& e_;
  const RunSettings& s_;
  const SpecRun& run_;
};

void Spec::head() {
  rep_printf(e_, "\n SPECIFICATIONS FOR THIS ");
  if (nonlinear()) rep_printf(e_, "NONLINEAR ");
  if (multinomial()) rep_printf(e_, "MULTINOMIAL ");
  if (ordinal()) rep_printf(e_, "ORDINAL ");
  rep_printf(e_, "%s RUN\n\n", e_.params.name.c_str());
  rep_printf(e_, "\n  Problem Title: %s\n\n", s_.title.c_str());
  rep_printf(e_, "  The data source for this run  = %s\n", e_.run.data_source_name.c_str());
  rep_printf(e_, "  The command file for this run = %s\n", run_.command_file_name.c_str());
  rep_printf(e_, "  Output file name              = %s\n", e_.run.output_name.c_str());
  rep_printf(e_, "  The maximum number of level-1 units = %d\n", static_cast<int>(s_.mdm.num_l1_records));
  rep_printf(e_, "  The maximum number of level-2 units = %d\n", static_cast<int>(s_.mdm.num_l2_units));
  rep_printf(e_, "  The maximum number of level-3 units = %d\n", static_cast<int>(s_.mdm.num_l3_units));
  // True for binary, count, multinomial and ordinal runs alike; it selects the micro/macro wording
  // and the PQL method line.
  const bool kind = nonlinear() || s_.multinomial_run;
  rep_printf(e_, "  The maximum number of %siterations = %d\n", kind ? "micro " : "", s_.micro_iterations);
  if (s_.multinomial_run) rep_printf(e_, "  Number of categories = %ld\n", static_cast<long>(s_.num_categories));
  rep_printf(e_, "  Method of estimation: full%s", kind ? " PQL\n" : " maximum likelihood\n");
  if (s_.pv_mode) {
    rep_printf(e_, "\n  This is part of a plausible value analysis using the following variables:\n");
    // The precision stops the output at 8 characters, whatever follows them in the stored name.
    for (int v : s_.pv_vars) rep_printf(e_, "    %8.8s\n", l1(v).data());
    rep_printf(e_, "\n");
  }
  if (e_.run.mi_run) rep_printf(e_, "\n  This is part of a multiple imputation analysis");
  if (kind) {
    rep_printf(e_, "  Maximum number of macro iterations = %ld\n", static_cast<long>(s_.macro_iterations));
    if (s_.popav_iterations > 1) {
      rep_printf(e_, "  Maximum number of population average iterations = %ld\n", static_cast<long>(s_.popav_iterations));
    }
    // Types 1 and 2 are settled first; whatever remains is split by `ordinal_run`.
    const char* dist = s_.nonlinear_type == 1 ? (s_.count_variable_given ? "Binomial\n" : "Bernoulli\n")
                       : s_.nonlinear_type == 2 ? "Poisson\n"
                       : s_.ordinal_run         ? "Ordinal\n"
                                                : "Multinomial\n";
    rep_printf(e_, "\n  Distribution at Level-1: %s", dist);
    if (s_.taylor_order) rep_printf(e_, "Taylor series at order %d selected\n", s_.taylor_order);
  }
}

void Spec::weighting() {
  // Variable index 0 means no weight, so the whole section is left out when all four are 0.
  if (!s_.l1_weight_var && !s_.l2_weight_var && !s_.l3_weight_var && !s_.vknown_var) return;
  rep_printf(e_, "\n Weighting Specification\n");
  print_rule(e_, 23);
  rep_printf(e_, "                         Weight\n");
  rep_printf(e_, "                         Variable\n");
  rep_printf(e_, "            Weighting?   Name        Normalized?\n");
  // The name lists are held by reference, and a row's list is indexed only when its variable is
  // non-zero.
  const struct {
    const char* label;
    int var;
    const NameList& names;
  } rows[] = {{" Level 1       ", s_.l1_weight_var, s_.mdm.l1_names},
              {" Level 2       ", s_.l2_weight_var, s_.mdm.l2_names},
              {" Level 3       ", s_.l3_weight_var, s_.mdm.l3_names}};
  for (const auto& row : rows) {
    rep_printf(e_, "%s", row.label);
    if (row.var == 0) {
      rep_printf(e_, " no       \n");
    } else {
      rep_printf(e_, "yes       %8.8s        yes\n", row.names.at(static_cast<std::size_t>(row.var)).data());
    }
  }
  // The precision variable has its own row because it is reported as not normalized, unlike the
  // three weights.
  rep_printf(e_, " Precision     ");
  if (s_.vknown_var == 0) {
    rep_printf(e_, " no       \n");
  } else {
    rep_printf(e_, "yes       %8.8s         no\n", l1(s_.vknown_var).data());
  }
}

// Prints one line per gamma, nested as level-1 coefficient, level-2 predictor and level-3
// predictor. Continuation lines are padded with blanks so the columns stay aligned.
void Spec::fixed_effects() {
  const bool constraints = s_.num_folded_gammas > 0;
  rep_printf(e_, "\n  The model specified for the fixed effects was:\n");
  print_rule(e_, 52);
  rep_printf(e_, "\n   Level-1                Level-2           Level-3%s", constraints ? "          Specified" : "");
  rep_printf(e_, "\n   Coefficients           Predictors        Predictors%s", constraints ? "       Constraints" : "");
  rep_printf(e_, "\n ---------------------  ---------------   ----------------%s", constraints ? "   -----------" : "");
  rep_printf(e_, "\n");
  // These flags record which marks were printed, so the footnotes at the end explain only those.
  bool fixed_mark = false, group_mark = false, grand_mark = false;
  const auto centering_mark = [&](int c) {
    if (c == 1) group_mark = true;
    if (c == 2) grand_mark = true;
    return c == 1 ? '*' : c == 2 ? '%' : ' ';
  };
  // Runs across all blocks without a reset, because `gamma_constraints` holds one code per gamma
  // of the whole model.
  int gamma = 0;
  for (int b = 0; b < s_.blocks; ++b) {
    if (multinomial()) rep_printf(e_, "For category %s:\n", category(b).c_str());
    const std::vector<int> slots = coefficients(b);
    // Must advance once per level-2 predictor and restart in each block, or the level-3 rows read
    // below belong to another coefficient.
    int r = 0;
    for (int c = 0; c < static_cast<int>(slots.size()); ++c) {
      const int slot = slots[static_cast<std::size_t>(c)];
      const int n2 = s_.row2_length(b, c);
      // A coefficient without level-2 predictors has no gammas, so it gets no line and `r` stays
      // put.
      if (n2 == 0) continue;
      const bool thr = threshold(slot);
      // Thresholds never get the '#' mark in this column, even when their `fixed2` entry is set.
      const bool no_random = s_.fixed2(b, c) != 0 && !thr;
      fixed_mark = fixed_mark || no_random;
      rep_printf(e_, "%c%c", no_random ? '#' : ' ', centering_mark(s_.l1_centering.at(static_cast<std::size_t>(slot))));
      const int q = p_number(c);
      if (thr) {
        rep_printf(e_, "      %8.8s,   ", l1(slot).data());
      } else if (slot == 0) {
        rep_printf(e_, "      %8.8s, P%1.1d   ", l1(slot).data(), q);
      } else {
        rep_printf(e_, "%8.8s slope, P%1.1d   ", l1(slot).data(), q);
      }
      const int first2 = s_.eq2(b, c, 0);
      for (int k = 0; k < n2; ++k, ++r) {
        if (k > 0) rep_printf(e_, "%24s", "");
        const int v = s_.eq2(b, c, k);
        const bool no_random3 = s_.fixed3(b, r) != 0;
        fixed_mark = fixed_mark || no_random3;
        rep_printf(e_, "%c%c", no_random3 ? '#' : ' ', centering_mark(s_.l2_centering.at(static_cast<std::size_t>(v))));
        if (thr) {
          // Thirteen blanks match the width of an 8-character name, ", B" and two digits, which
          // keeps the level-3 column in place.
          rep_printf(e_, "%13s", "");
        } else {
          rep_printf(e_, "%8.8s, B%1.1d%1.1d", l2(v).data(), q, term_number(first2, k));
        }
        const int n3 = s_.row3_length(b, r);
        if (n3 == 0) rep_printf(e_, "\n");
        // For an empty row this reads the end mark, which goes unused because the loop below does
        // not run.
        const int first3 = s_.eq3(b, r, 0);
        for (int j = 0; j < n3; ++j, ++gamma) {
          if (j > 0) rep_printf(e_, "%39s", "");
          const int w = s_.eq3(b, r, j);
          rep_printf(e_, "   %c", centering_mark(s_.l3_centering.at(static_cast<std::size_t>(w))));
          if (thr) {
            // The first threshold slot, n1 + 1, gives category index 1, the second category; the
            // first category has no threshold term.
            rep_printf(e_, "          d(%s)", category(slot - s_.mdm.n1).c_str());
          } else {
            rep_printf(e_, "%8.8s, G%1.1d%1.1d%1.1d", l3(w).data(), q, term_number(first2, k), term_number(first3, j));
          }
          if (constraints && static_cast<std::size_t>(gamma) < s_.gamma_constraints.size()) {
            // Folded members carry the negative of their set number, so the absolute value shows
            // leader and members with the same code.
            rep_printf(e_, "        %1.1d", std::abs(s_.gamma_constraints[static_cast<std::size_t>(gamma)]));
          }
          rep_printf(e_, "\n");
        }
      }
    }
  }
  rep_printf(e_, "\n");
  if (fixed_mark) rep_printf(e_, " '#' - The residual parameter variance for the parameter has been set to zero\n");
  if (group_mark) rep_printf(e_, " '*' - This variable has been centered around its group mean\n");
  if (grand_mark) rep_printf(e_, " '%%' - This variable has been centered around its grand mean\n");
}

// Multinomial and ordinal runs each print their own form and return; the rest is shared by linear,
// binary and count models. The coefficients come from block 0 in each case.
void Spec::level1_model() {
  const std::vector<int> slots = coefficients(0);
  const int trials = s_.count_variable;
  if (s_.multinomial_run && !s_.ordinal_run) {
    const int m = s_.num_categories;
    for (int c = 0; c < m; ++c) {
      const std::string name = category(c);
      rep_printf(e_, "\tProb[Y(%.4s) = 1|B] = P(%.4s)", name.c_str(), name.c_str());
      // The last category is written as the remainder: with three categories, P(3) = 1 - P(1) -
      // P(2).
      if (c + 1 == m) {
        rep_printf(e_, " = 1");
        for (int o = 0; o + 1 < m; ++o) rep_printf(e_, " - P(%.4s)", category(o).c_str());
        rep_printf(e_, "\n\n");
      } else {
        rep_printf(e_, "\n");
      }
    }
    // One logit per category except the last, which is the reference in each denominator.
    for (int c = 0; c + 1 < m; ++c) {
      rep_printf(e_, "\tlog[P(%.4s)/P(%.4s)] = ", category(c).c_str(), category(m - 1).c_str());
      for (int k = 0; k < static_cast<int>(slots.size()); ++k) {
        const int slot = slots[static_cast<std::size_t>(k)];
        if (slot == 0) {
          rep_printf(e_, "B0(%.4s) ", category(c).c_str());
        } else {
          rep_printf(e_, "+ B%d(%.4s)*(%s) ", p_number(k), category(c).c_str(), bare(l1(slot)).c_str());
        }
      }
      rep_printf(e_, "\n");
    }
    return;
  }
  if (s_.ordinal_run) {
    const int m = s_.num_categories;
    const std::string first = category(0);
    rep_printf(e_, "\tProb[R = %.4s|B]  = P'(%s) = P(%.4s)\n", first.c_str(), first.c_str(), first.c_str());
    // The first and last categories have lines of their own, so this covers the cumulative sums
    // between them: with four categories, k = 2 gives P(1) + P(2) + P(3).
    for (int k = 1; k <= m - 2; ++k) {
      rep_printf(e_, "\tProb[R <= %.4s|B] = P'(%s) = P(%.4s)", category(k).c_str(), category(k).c_str(), first.c_str());
      for (int j = 1; j <= k; ++j) rep_printf(e_, " + P(%s)", category(j).c_str());
      rep_printf(e_, "\n");
    }
    rep_printf(e_, "\tProb[R <= %.4s|B] = 1.0\n\n\twhere\n\n", category(m - 1).c_str());
    for (int k = 0; k <= m - 2; ++k) rep_printf(e_, "\tP(%s) = Prob[Y(%s) = 1|B]\n", category(k).c_str(), category(k).c_str());
    rep_printf(e_, "\n");
    for (int k = 0; k <= m - 2; ++k) {
      rep_printf(e_, "\tlog[P'(%.4s)/(1 - P'(%.4s))] = ", category(k).c_str(), category(k).c_str());
      int number = 0;
      for (int slot : slots) {
        // Threshold slots are skipped before the counter moves, so they take no B number; they
        // appear as the d term at the end.
        if (threshold(slot)) continue;
        if (slot == 0) {
          rep_printf(e_, "B%d ", number++);
        } else {
          rep_printf(e_, "+ B%d*(%s) ", number++, bare(l1(slot)).c_str());
        }
      }
      // The first equation has no d term, in line with the thresholds starting at the second
      // category.
      if (k > 0) rep_printf(e_, "+ d(%s) ", category(k).c_str());
      rep_printf(e_, "\n");
    }
    return;
  }
  // Looked up only for a positive index, since 0 would name the intercept entry.
  const std::string trials_name = trials > 0 ? bare(l1(trials)) : std::string();
  if (!nonlinear()) {
    rep_printf(e_, "\tY = ");
  } else if (s_.nonlinear_type == 1 && !s_.count_variable_given) {
    rep_printf(e_, "\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = ");
  } else if (s_.nonlinear_type == 1) {
    rep_printf(e_, "\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n\tlog[P/(1-P)] = ", trials_name.c_str(), trials_name.c_str());
  } else if (!s_.count_variable_given) {
    rep_printf(e_, "\tE(Y|B) = L\n\tV(Y|B) = L\n\n\tlog[L] = ");
  } else {
    rep_printf(e_, "\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n\tlog[L] = ", trials_name.c_str(), trials_name.c_str());
  }
  for (int k = 0; k < static_cast<int>(slots.size()); ++k) {
    const int slot = slots[static_cast<std::size_t>(k)];
    const int q = p_number(k);
    if (slot == 0) {
      rep_printf(e_, "P0 ");
      continue;
    }
    // Starts a new line before P5, P9 and P13 to limit the width, indented further when the
    // equation opens with P0.
    if (q == 5 || q == 9 || q == 13) rep_printf(e_, "\n\t    %s", intercept_in() ? "   " : "");
    // Without an intercept the first predictor opens the equation and must not carry a plus sign.
    if (k > 0) rep_printf(e_, "+ ");
    rep_printf(e_, "P%d*(%s) ", q, bare(l1(slot)).c_str());
  }
  // Only the linear model has an additive level-1 error; `equations` prints a level-1 variance for
  // nonlinear runs instead.
  if (!nonlinear()) rep_printf(e_, "+ E");
  rep_printf(e_, "\n");
}

// Prints the level-2 equations and appends one label per level-2 coefficient, in the order the
// level-3 tables and the gammas follow.
void Spec::level2_model(std::vector<L2Label>& labels) {
  const auto breaks = [&](int k, const char* text) {
    if (k == 5 || k == 9 || k == 13) rep_printf(e_, "%s", text);
  };
  // Continuation indent for the non-ordinal form, wider when there is an intercept.
  const std::string wide = std::string("\n\t     ") + (intercept_in() ? "    " : "");
  for (int b = 0; b < s_.blocks; ++b) {
    if (multinomial()) rep_printf(e_, "\n");
    const std::string cat = multinomial() ? category(b) : std::string();
    const std::vector<int> slots = coefficients(b);
    int r = 0;
    for (int c = 0; c < static_cast<int>(slots.size()); ++c) {
      const int slot = slots[static_cast<std::size_t>(c)];
      const int q = p_number(c);
      const int n = s_.row2_length(b, c);
      // The first entry decides whether numbering starts at 0 or 1; the 0 for an empty row is only
      // a placeholder.
      const int first = n > 0 ? s_.eq2(b, c, 0) : 0;
      const bool random = s_.fixed2(b, c) == 0;
      for (int k = 0; k < n; ++k) {
        // Labels are added before any equation is skipped, so thresholds still get their level-3
        // equations and `r` stays in step. For P1 with entries 0, 3 the labels are "10" and "11".
        labels.push_back({b, r++, format_text("%1.1d%1.1d", q, term_number(first, k)),
                          multinomial() ? "(" + cat + ")" : std::string()});
      }
      // Thresholds have no level-2 equation.
      if (ordinal() && threshold(slot)) continue;
      if (multinomial()) {
        rep_printf(e_, "\tP%d(%s) = ", q, cat.c_str());
        for (int k = 0; k < n; ++k) {
          const int v = s_.eq2(b, c, k);
          breaks(k, "\n         ");
          if (k == 0) {
            rep_printf(e_, "B%d%d(%s) ", q, term_number(first, k), cat.c_str());
          } else {
            rep_printf(e_, "+ B%d%d(%s)*(%s) ", q, term_number(first, k), cat.c_str(), bare(l2(v)).c_str());
          }
        }
        if (random) rep_printf(e_, "+ R%d(%s)", q, cat.c_str());
        rep_printf(e_, "\n");
        continue;
      }
      // With no predictors the coefficient consists of its random effect alone.
      if (n == 0) {
        rep_printf(e_, "\tP%d = R%d\n", q, q);
        continue;
      }
      // Entry 0 is the level-2 intercept and prints without a variable; otherwise the row starts
      // with term 1 and its predictor.
      if (first == 0) {
        rep_printf(e_, "\tP%d = B%d0 ", q, q);
      } else {
        rep_printf(e_, "\tP%d = B%d1*(%s) ", q, q, bare(l2(first)).c_str());
      }
      for (int k = 1; k < n; ++k) {
        breaks(k, ordinal() ? "\n         " : wide.c_str());
        rep_printf(e_, "+ B%s*(%s) ", format_text("%1.1d%1.1d", q, term_number(first, k)).c_str(),
                   bare(l2(s_.eq2(b, c, k))).c_str());
      }
      // A non-zero `fixed2` entry leaves the random effect out of the equation.
      if (random) rep_printf(e_, "+ R%d", q);
      rep_printf(e_, "\n");
    }
  }
}

// Writes one equation per label. Label "10" with entries 0, 3 and a random effect gives B10 = G100
// + G101(name) + U10, where name is level-3 variable 3.
void Spec::level3_model(const std::vector<L2Label>& labels) {
  for (const L2Label& l : labels) {
    // The category suffix goes on the B and U terms; the G terms use the bare label.
    const std::string label = l.label + l.suffix;
    const int n = s_.row3_length(l.b, l.r);
    if (n == 0) {
      rep_printf(e_, "\tB%s = U%s\n", label.c_str(), label.c_str());
      continue;
    }
    const int first = s_.eq3(l.b, l.r, 0);
    rep_printf(e_, "\tB%s = G%s", label.c_str(), format_text("%s%1.1d", l.label.c_str(), term_number(first, 0)).c_str());
    // The level-3 intercept stands alone, so only a non-zero first entry is followed by its
    // variable name.
    if (first != 0) rep_printf(e_, "(%s)", bare(l3(first)).c_str());
    rep_printf(e_, " ");
    for (int j = 1; j < n; ++j) {
      if (j == 5 || j == 9 || j == 13) rep_printf(e_, "\n\t     ");
      rep_printf(e_, "+ G%s(%s) ", format_text("%s%1.1d", l.label.c_str(), term_number(first, j)).c_str(),
                 bare(l3(s_.eq3(l.b, l.r, j))).c_str());
    }
    if (s_.fixed3(l.b, l.r) == 0) rep_printf(e_, "+ U%s", label.c_str());
    rep_printf(e_, "\n");
  }
}

void Spec::equations() {
  rep_printf(e_, "\n\n Summary of the model specified (in equation format)\n");
  print_rule(e_, 51);
  rep_printf(e_, "\nLevel-1 Model\n\n");
  level1_model();
  rep_printf(e_, "\nLevel-2 Model\n\n");
  // Filled by `level2_model` and read by `level3_model` and the equalities below, so the level-2
  // call must come first.
  std::vector<L2Label> labels;
  level2_model(labels);
  rep_printf(e_, "\n\nLevel-3 Model\n\n");
  level3_model(labels);
  if (s_.num_folded_gammas > 0) {
    // gamma labels in model order
    std::vector<std::string> gammas;
    // Rebuilds the gamma names in table order, so that index i here matches index i of
    // `gamma_constraints`.
    for (const L2Label& l : labels) {
      const int n = s_.row3_length(l.b, l.r);
      const int first = n > 0 ? s_.eq3(l.b, l.r, 0) : 0;
      for (int j = 0; j < n; ++j) gammas.push_back(format_text("%s%1.1d", l.label.c_str(), term_number(first, j)));
    }
    rep_printf(e_, "\n");
    const std::vector<int>& code = s_.gamma_constraints;
    for (std::size_t i = 0; i < code.size() && i < gammas.size(); ++i) {
      // Free gammas have code 0 and folded members a negative one; neither can start an equality
      // line.
      if (code[i] <= 0) continue;
      bool leads = false;
      // A leader is printed only if a later gamma was folded into it. Codes 1, 0, -1 with names
      // 000, 001, 010 give "G000 = G010".
      for (std::size_t j = i + 1; j < code.size(); ++j) leads = leads || code[j] == -code[i];
      if (!leads) continue;
      rep_printf(e_, "\tG%s", gammas[i].c_str());
      for (std::size_t j = i + 1; j < code.size() && j < gammas.size(); ++j) {
        if (code[j] == -code[i]) rep_printf(e_, " = G%s", gammas[j].c_str());
      }
      rep_printf(e_, "\n");
    }
  }
  if (nonlinear()) {
    // A `fixed_sigma2` of zero prints the symbol; a non-zero value prints 1 as the scale.
    const char* sigma = s_.fixed_sigma2 == 0.0 ? "sigma_squared" : "1";
    // Includes the multiplication sign, so a binomial variance reads sigma_squared/[name*P(1-P)]
    // with the trials variable in place of name.
    const std::string trials = s_.count_variable > 0 ? bare(l1(s_.count_variable)) + "*" : std::string();
    rep_printf(e_, "\nLevel-1 variance = ");
    if (s_.nonlinear_type == 1 && !s_.count_variable_given) rep_printf(e_, "%s/[P(1-P)]\n", sigma);
    if (s_.nonlinear_type == 1 && s_.count_variable_given) rep_printf(e_, "%s/[%sP(1-P)]\n", sigma, trials.c_str());
    if (s_.nonlinear_type == 2 && !s_.count_variable_given) rep_printf(e_, "%s/L\n", sigma);
    if (s_.nonlinear_type == 2 && s_.count_variable_given) rep_printf(e_, "%s/(%sL)\n", sigma, trials.c_str());
  }
}

}  // namespace

// The temporary `Spec` lives until `write` returns, so holding references to the arguments is
// enough.
void write_specification(Engine& e, const RunSettings& s, const SpecRun& run) { Spec(e, s, run).write(); }

}  // namespace trv::trv3
