/*
 * Runs a console dialogue that fills a RunSettings with the parts of a three-level model not yet
 * settled. Each step checks its flags in s.seen, asks what is still open and writes the answers
 * into tables that later steps read, so the order in run() matters: the level-1 slots define the
 * level-2 equations, and these define the level-3 equations and the gammas. Block, coefficient and
 * running number index these tables throughout. A separate function asks nothing and lists the
 * questions the dialogue would still raise, using conditions that have to match those of the
 * steps.
 */
#include "dialogue.h"

#include <algorithm>
#include <cctype>

#include "base/console.h"
#include "base/fatal.h"
#include "command_file.h"

namespace trv::trv3 {

namespace {

// Holds the two references and one remembered answer; everything else lives in RunSettings.
// Coefficient lists are rebuilt from the tables on each use, so a step sees the equations as the
// earlier steps left them.
class Dialogue {
 public:
  Dialogue(Engine& e, RunSettings& s) : e_(e), s_(s) {}
  void run();

 private:
  // The three lookups are bounds-checked: an index past the table throws, and so does a negative
  // one, because the cast turns it into a huge value.
  const NameField& l1(int v) const { return s_.mdm.l1_names.at(static_cast<std::size_t>(v)); }
  const NameField& l2(int v) const { return s_.mdm.l2_names.at(static_cast<std::size_t>(v)); }
  const NameField& l3(int v) const { return s_.mdm.l3_names.at(static_cast<std::size_t>(v)); }
  // Type 3 covers both multinomial and ordinal runs; ordinal_run tells them apart.
  bool multinomial() const { return s_.nonlinear_type == 3 && !s_.ordinal_run; }
  // Collects the level-1 columns in use in block b, in ascending order. The position in the result
  // is the coefficient number c used by eq2 and fixed2, while the value is the column in l1_names.
  // The outcome is marked -1, so it never appears: a row 1, 0, -1, 1 gives slots 0 and 3, that is
  // coefficients 0 and 1.
  std::vector<int> slots(int b) const {
    std::vector<int> out;
    for (int k = 0; k < s_.num_l1_slots; ++k) {
      if (s_.model(b, k) == 1) out.push_back(k);
    }
    return out;
  }
  // P numbers start at 0 when the level-1 intercept is in the model and at 1 when it is not, so
  // number 0 always means the intercept. Block 0 decides for all blocks.
  int p_number(int position) const { return position + (s_.model(0, 0) == 1 ? 0 : 1); }
  // Same numbering for the terms of an equation: a leading entry of 0 is the intercept and gets
  // number 0; without it the first term is number 1.
  static int term_number(int first, int k) { return k + (first == 0 ? 0 : 1); }
  // Every level-2 coefficient of the model: block, level-1 coefficient, level-2 term, running number.
  struct L2Coef {
    int b, c, k, r;
  };
  // Lists the coefficients by block, then level-1 coefficient, then term. The running number r
  // starts again at 0 in each block and is the second index of eq3 and fixed3. With two
  // coefficients of 2 and 3 terms, the second term of the second one gets r = 3. Any change to eq2
  // shifts these numbers, so level-2 equations must be final before level-3 tables are filled.
  std::vector<L2Coef> level2_coefficients() const {
    std::vector<L2Coef> out;
    for (int b = 0; b < s_.blocks; ++b) {
      const int n = static_cast<int>(slots(b).size());
      for (int c = 0, r = 0; c < n; ++c) {
        for (int k = 0; k < s_.row2_length(b, c); ++k) out.push_back({b, c, k, r++});
      }
    }
    return out;
  }
  // Joins the P number and the term number, so the intercept term of the first slope reads "10"
  // when both intercepts are in the model.
  std::string l2_label(const L2Coef& x) const {
    return format_text("%1.1d%1.1d", p_number(x.c), term_number(s_.eq2(x.b, x.c, 0), x.k));
  }
  const NameField& l2_coef_l1_name(const L2Coef& x) const { return l1(slots(x.b).at(static_cast<std::size_t>(x.c))); }

  // A line whose first character is one of `accepted`.
  char ask_letter(const std::string& prompt, std::string_view accepted) {
    const std::string line = ask_line(e_, prompt, [&](const std::string& l) {
      return !l.empty() && accepted.find(static_cast<char>(std::tolower(static_cast<unsigned char>(l[0])))) !=
                               std::string_view::npos;
    });
    return static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
  }
  // Bounds the "asks again" loops of the menus.
  void refused(int& count) {
    if (++count >= max_answers) no_proper_response(e_);
  }

  void nonlinear();
  void outcome();
  void level1_predictors();
  void count_variable(int answer);
  void level1_centering();
  void level2_equations();
  void level2_intercepts();
  void level2_random();
  void centering(int level);
  void level3_equations();
  void level3_random();
  void deletion();
  void extra_lists(int level);
  void constraints();
  void hypotheses();
  void lvr();
  void output();

  // Neither object is owned; both must outlive the dialogue.
  Engine& e_;
  RunSettings& s_;
  // The menu answer 1 to 6, kept because nonlinear_type merges pairs of answers. It stays 0 when
  // the question is skipped or declined, and count_variable() then asks nothing.
  int nonlinear_answer_ = 0;
};

// Settles the type of analysis and its iteration limits. It must come first, since the outcome
// step needs to know whether to ask for categories.
void Dialogue::nonlinear() {
  if (s_.seen.nonlinear || s_.seen.level1_model) return;
  if (!ask_yes_no(e_, "Do you want to do a non-linear analysis?")) return;
  con_printf(e_, "Enter type of non-linear analysis:\n\n");
  con_printf(e_, "\t1) Bernoulli (0 or 1)\n\t2) Binomial (count)\n\t3) Poisson  (constant exposure)\n");
  con_printf(e_, "\t4) Poisson  (variable exposure)\n\t5) Multinomial\n\t6) Ordinal\n\n");
  const int answer = static_cast<int>(ask_int(e_, 1, 6, "type of analysis:"));
  nonlinear_answer_ = answer;
  // Pairs of answers share a type: 1 and 2 give 1, 3 and 4 give 2, 5 and 6 give 3. What separates
  // the members of a pair is kept in count_variable_given and ordinal_run.
  s_.nonlinear_type = answer <= 2 ? 1 : answer <= 4 ? 2 : 3;
  if (answer == 2 || answer == 4) ++s_.count_variable_given;
  if (answer == 6) ++s_.ordinal_run;
  s_.macro_iterations = static_cast<int>(ask_int(e_, 1, 100000, "Enter maximum number of macro iterations:"));
  s_.micro_iterations = static_cast<int>(ask_int(e_, 1, 100000, "Enter maximum number of micro iterations:"));
  if (s_.nonlinear_type != 3) {
    // Declining over-dispersion holds the level-1 variance at 1; accepting leaves fixed_sigma2 as
    // it was.
    if (!ask_yes_no(e_, "Do you wish to allow over-dispersion at level 1?")) s_.fixed_sigma2 = 1.0;
    s_.popav_iterations = 1;
  }
  if (answer == 1 && ask_yes_no(e_, "Do you want to do the Laplace-6 iterations?")) {
    ++s_.laplace6;
    s_.laplace_iterations = static_cast<int>(ask_int(e_, 1, 100000, "Enter maximum number of Laplace macro iterations"));
  }
  // The iteration limits are now known, which stops output() from asking for a number of
  // iterations and overwriting micro_iterations.
  ++s_.seen.iterations;
}

// Picks the outcome and starts each block with an intercept. For type 3 the category tables are
// built before the blocks are marked.
void Dialogue::outcome() {
  if (s_.seen.outcome) return;
  const int n1 = s_.mdm.n1;
  print_centered(e_, "SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
  print_choices(e_, n1, s_.mdm.l1_names, 0, "Please specify a level-1 outcome variable");
  const int out = static_cast<int>(ask_int(e_, 1, n1, "What is the outcome variable:"));
  if (s_.nonlinear_type == 3) {
    const int m = static_cast<int>(ask_int(e_, 2, 1000000, format_text("How many categories does %s have?", bare(l1(out)).c_str())));
    make_category_tables(e_, s_, m);
  }
  for (int b = 0; b < s_.blocks; ++b) {
    // The -1 keeps the outcome out of slots(), which looks for 1, and also out of the choices in
    // count_variable(), which accepts only 0.
    s_.model(b, out) = -1;
    s_.model(b, 0) = 1;
  }
  s_.outcome_index = out;
  s_.res1_l1.at(static_cast<std::size_t>(out)) = 1;
  ++s_.seen.outcome;
}

// Predictors are collected in block 0 alone and then copied to the other blocks. Refused answers
// do not count towards the number asked.
void Dialogue::level1_predictors() {
  if (s_.seen.level1_model) return;
  const int n1 = s_.mdm.n1;
  con_printf(e_, "Level-1 predictor variable specification\n");
  print_choices(e_, n1, s_.mdm.l1_names, s_.outcome_index, "Which level-1 predictors do you wish to use?");
  int refusals = 0;
  for (int asked = 0; asked < n1;) {
    const int v = static_cast<int>(ask_int(e_, 0, n1, "level-1 predictor? (Enter 0 to end) "));
    if (v == 0) break;
    if (v == s_.outcome_index) {
      con_printf(e_, " That is the outcome variable!\n");
      refused(refusals);
      continue;
    }
    if (s_.model(0, v) == 1) {
      con_printf(e_, "You have already chosen that variable!\n");
      refused(refusals);
      continue;
    }
    s_.model(0, v) = 1;
    s_.res1_l1.at(static_cast<std::size_t>(v)) = 1;
    ++asked;
  }
  // The whole row is copied, with the intercept and the -1 of the outcome, so every block starts
  // from the same level-1 model.
  for (int b = 1; b < s_.blocks; ++b) {
    for (int k = 0; k < s_.num_l1_slots; ++k) s_.model(b, k) = s_.model(0, k);
  }
}

// Asks for the variable with the trials or the exposure, needed only for menu answers 2 and 4. It
// has to follow the predictor step, because a variable is free only if its entry in block 0 is
// still 0, meaning neither predictor nor outcome.
void Dialogue::count_variable(int answer) {
  if (answer != 2 && answer != 4) return;
  const std::string prompt = std::string("\nFor the non-linear analysis, which variable indicates the ") +
                             (s_.nonlinear_type == 1 ? "number of trials?" : "exposure?");
  int refusals = 0;
  for (;;) {
    const int v = static_cast<int>(ask_int(e_, 1, s_.mdm.n1, prompt));
    if (s_.model(0, v) == 0) {
      s_.count_variable = v;
      return;
    }
    con_printf(e_, "You have already chosen that variable!\n");
    refused(refusals);
  }
}

// Settles the level-1 intercept and the centering of the level-1 predictors. Removing the
// intercept shifts the coefficient positions, so this must precede the level-2 equations.
void Dialogue::level1_centering() {
  if (!s_.seen.level1_model && !s_.seen.l1_intercept) {
    if (ask_yes_no(e_, "\nDo you want to set the level-1 intercept to zero in this analysis?")) {
      s_.l1_intercept_removed = 1;
      for (int b = 0; b < s_.blocks; ++b) s_.model(b, 0) = 0;
    }
  }
  // Counted before the early return, so num_pi is right even when the level-1 model was settled
  // beforehand. It sums over all blocks: 3 coefficients in each of 2 blocks give 6.
  s_.num_pi = 0;
  for (int b = 0; b < s_.blocks; ++b) s_.num_pi += static_cast<int>(slots(b).size());
  if (s_.seen.level1_model || s_.num_pi == 0) return;
  if (!ask_yes_no(e_, "\nDo you want to center any level-1 predictors?")) return;
  con_printf(e_, " Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n");
  // The choice is stored by slot, not by coefficient position or block, so one answer serves all
  // blocks.
  for (int slot : slots(0)) {
    const char c = ask_letter(format_text("How do you want to center %8.8s? ", l1(slot).data()), "012");
    s_.l1_centering.at(static_cast<std::size_t>(slot)) = c - '0';
  }
}

// Fills one row of eq2 per level-1 coefficient. Entry 0 holds 0 for the intercept and the chosen
// variables follow in the order entered, so answers 3, 5, 0 give the row 0, 3, 5.
void Dialogue::level2_equations() {
  if (s_.seen.level2_lines) return;
  const int n2 = s_.mdm.n2;
  con_printf(e_, "\n\nLevel-2 predictor variable specification\n");
  print_choices(e_, n2, s_.mdm.l2_names, 0, "Which level-2 variables do you wish to use?\n");
  for (int b = 0; b < s_.blocks; ++b) {
    if (multinomial()) con_printf(e_, "For category %d:\n", b + 1);
    const std::vector<int> sl = slots(b);
    for (int c = 0; c < static_cast<int>(sl.size()); ++c) {
      const int slot = sl[static_cast<std::size_t>(c)];
      s_.eq2(b, c, 0) = 0;
      // In an ordinal run, slots above n1 lie beyond the level-1 variables; their equation keeps
      // just the intercept and no question is asked.
      if (s_.ordinal_run && slot > s_.mdm.n1) continue;
      con_printf(e_, "Which level-2 predictor to model %8.8s, P%d", l1(slot).data(), p_number(c));
      con_printf(e_, "%s", slot == 0 ? "?\n" : " slope?\n");
      // n is the next free entry; it starts at 1 because entry 0 is taken by the intercept.
      int n = 1, refusals = 0;
      while (n <= n2) {
        const int v = static_cast<int>(ask_int(e_, -1, n2, " Level-2 predictor? (Enter 0 to end) "));
        if (v == 0) break;
        // An answer of -1 repeats the previous coefficient's equation, replacing the whole row
        // including anything just entered. The first coefficient of a block has no predecessor, so
        // there -1 merely ends the list. The copied variables already carry their residual-file
        // marks.
        if (v == -1) {
          if (c > 0) {
            for (int k = 0; k < s_.num_l2_slots; ++k) s_.eq2(b, c, k) = s_.eq2(b, c - 1, k);
          }
          break;
        }
        bool chosen = false;
        // Entry 0 is compared too, but it holds 0, which v cannot be at this point.
        for (int k = 0; k < n; ++k) chosen = chosen || s_.eq2(b, c, k) == v;
        if (chosen) {
          con_printf(e_, "You have already chosen that variable!\n");
          refused(refusals);
          continue;
        }
        s_.eq2(b, c, n++) = v;
        s_.res2_l2.at(static_cast<std::size_t>(v)) = 1;
      }
    }
  }
}

// Removes the leading 0 from chosen equations. This is a separate pass after level2_equations()
// because that step relies on entry 0 being the intercept while it adds and copies rows.
void Dialogue::level2_intercepts() {
  if (s_.seen.level2_lines) return;
  for (int b = 0; b < s_.blocks; ++b) {
    const std::vector<int> sl = slots(b);
    for (int c = 0; c < static_cast<int>(sl.size()); ++c) {
      const std::string q = format_text("Do you want to set the level-2 intercept to zero for %8.8s, P%d?",
                                        l1(sl[static_cast<std::size_t>(c)]).data(), p_number(c));
      if (!ask_yes_no(e_, q)) continue;
      // Shifts the row one place left and empties the last entry: 0, 3, 5 becomes 3, 5. A first
      // entry other than 0 is what tells term_number() that the intercept is gone.
      for (int k = 0; k + 1 < s_.num_l2_slots; ++k) s_.eq2(b, c, k) = s_.eq2(b, c, k + 1);
      s_.eq2(b, c, s_.num_l2_slots - 1) = empty_entry;
    }
  }
}

// Lets the user fix level-2 random effects at zero variance. The flags decide later which
// coefficients extra_lists(2) offers.
void Dialogue::level2_random() {
  // Provisional count of all level-2 coefficients, made even if nothing is asked here; run()
  // replaces it once the fixed level-3 effects are known.
  s_.num_beta = static_cast<int>(level2_coefficients().size());
  if (s_.seen.level1_model) return;
  if (!ask_yes_no(e_, "\n\nDo you want to constrain the variances in any of the level-2 random\n effect to zero?")) return;
  const std::vector<int> sl = slots(0);
  for (int c = 0; c < static_cast<int>(sl.size()); ++c) {
    const int slot = sl[static_cast<std::size_t>(c)];
    const std::string q = format_text("Do you want to fix %8.8s,P%d%s", l1(slot).data(), p_number(c), slot == 0 ? "?" : " slope?");
    if (!ask_yes_no(e_, q)) continue;
    // The question is put once, using the coefficients of block 0, and the answer applies to every
    // block.
    for (int b = 0; b < s_.blocks; ++b) s_.fixed2(b, c) = 1;
  }
}

// Settles centering for the level-2 or level-3 predictors that really occur in the equations, so
// it must run after the equations of that level are complete.
void Dialogue::centering(int level) {
  if (level == 2 ? s_.seen.level2_lines : s_.seen.level3_lines) return;
  std::vector<int>& table = level == 2 ? s_.l2_centering : s_.l3_centering;
  // Predictors in use come back as negative entries in the centering table. They are gathered into
  // a list and reset to 0, so declining the question below leaves them uncentered rather than
  // marked.
  mark_predictors_in_model(level == 2 ? s_.l2_equations : s_.l3_equations, table);
  std::vector<int> marked;
  // Starts at 1 because index 0 is the intercept.
  for (std::size_t v = 1; v < table.size(); ++v) {
    if (table[v] < 0) marked.push_back(static_cast<int>(v));
  }
  for (int v : marked) table.at(static_cast<std::size_t>(v)) = 0;
  if (marked.empty()) return;
  if (!ask_yes_no(e_, level == 2 ? "\nDo you want to center any level-2 predictors?" : "Do you want to center any level-3 predictors?")) {
    return;
  }
  con_printf(e_, level == 2 ? " Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n"
                            : " Enter 0 for no centering, 2 for grand-mean\n");
  for (int v : marked) {
    const NameField& name = level == 2 ? l2(v) : l3(v);
    // Group-mean centering is not offered at level 3, the top level, as there is no higher unit to
    // take means over.
    const char c = ask_letter(format_text("How do you want to center %8.8s? ", name.data()), level == 2 ? "012" : "02");
    table.at(static_cast<std::size_t>(v)) = c - '0';
  }
}

// Fills one row of eq3 per level-2 coefficient, in the same way as the level-2 step, and then
// counts the gammas.
void Dialogue::level3_equations() {
  if (!s_.seen.level3_lines) {
    const int n3 = s_.mdm.n3;
    con_printf(e_, "\n\nLevel-3 predictor variable specification\n");
    print_choices(e_, n3, s_.mdm.l3_names, 0, "Which level-3 predictors do you wish to use?\n");
    int block = -1;
    for (const L2Coef& x : level2_coefficients()) {
      // Prints the category heading only when the block changes, since the coefficients arrive as
      // one flat list.
      if (x.b != block && multinomial()) con_printf(e_, "For category %d:\n", x.b + 1);
      block = x.b;
      s_.eq3(x.b, x.r, 0) = 0;
      const int predictor = s_.eq2(x.b, x.c, x.k);
      con_printf(e_, "Which level-3 predictors to model %8.8s/%8.8s, B%s", l2_coef_l1_name(x).data(), l2(predictor).data(),
                 l2_label(x).c_str());
      con_printf(e_, "%s", predictor == 0 ? "?\n" : " slope?\n");
      int n = 1, refusals = 0;
      while (n <= n3) {
        const int v = static_cast<int>(ask_int(e_, -1, n3, " Level-3 predictor? (Enter 0 to end) "));
        if (v == 0) break;
        // Repeats the equation of the preceding coefficient in the same block. At r = 0 there is
        // none, and -1 just ends the list.
        if (v == -1) {
          if (x.r > 0) {
            for (int k = 0; k < s_.num_l3_slots; ++k) s_.eq3(x.b, x.r, k) = s_.eq3(x.b, x.r - 1, k);
          }
          break;
        }
        bool chosen = false;
        for (int k = 0; k < n; ++k) chosen = chosen || s_.eq3(x.b, x.r, k) == v;
        if (chosen) {
          con_printf(e_, "You have already chosen that variable!\n");
          refused(refusals);
          continue;
        }
        s_.eq3(x.b, x.r, n++) = v;
        s_.res3_l3.at(static_cast<std::size_t>(v)) = 1;
      }
    }
  }
  // Outside the condition, so the gammas are also counted when the level-3 equations were settled
  // beforehand.
  s_.num_gammas = 0;
  for (const L2Coef& x : level2_coefficients()) s_.num_gammas += s_.row3_length(x.b, x.r);
}

// The answers feed extra_lists(3), lvr() and the final num_beta, all of which leave out
// coefficients flagged in fixed3.
void Dialogue::level3_random() {
  if (s_.seen.level2_lists) return;
  if (!ask_yes_no(e_, "\nDo you want to constrain the variances in any of the level-3 random\n effect to zero?")) return;
  for (const L2Coef& x : level2_coefficients()) {
    const std::string q = format_text("Do you want to fix %8.8s/%8.8s,B%s%s", l2_coef_l1_name(x).data(),
                                      l2(s_.eq2(x.b, x.c, x.k)).data(), l2_label(x).c_str(), x.r == 0 ? "?" : " slope?");
    if (ask_yes_no(e_, q)) s_.fixed3(x.b, x.r) = 1;
  }
}

// Marks the chosen level-1 variables with 2. The outcome is refused, which leaves at most n1 - 1
// variables to name.
void Dialogue::deletion() {
  if (s_.seen.deletion) return;
  if (!ask_yes_no(e_, "Do you want to specify a set of level-1 variables as the basis for deletion?")) return;
  const int n1 = s_.mdm.n1;
  print_choices(e_, n1, s_.mdm.l1_names, s_.outcome_index, "");
  int refusals = 0;
  for (int asked = 0; asked < n1 - 1;) {
    const int v = static_cast<int>(ask_int(e_, 0, n1, " level-1 predictor? (Enter 0 to end) "));
    if (v == 0) break;
    if (v == s_.outcome_index) {
      con_printf(e_, " That is the outcome variable!\n");
      refused(refusals);
      continue;
    }
    // deletion_vars has no place for the intercept, so variable v sits at v - 1: variable 1 is
    // entry 0.
    s_.deletion_vars.at(static_cast<std::size_t>(v - 1)) = 2;
    ++asked;
  }
}

// Collects, for each coefficient with a random effect, variables to consider in later models. The
// coefficients and their prompts are listed first, so that one input loop can serve both levels.
void Dialogue::extra_lists(int level) {
  if (level == 2 ? s_.seen.l2_extra : s_.seen.l3_extra) return;
  const int n = level == 2 ? s_.mdm.n2 : s_.mdm.n3;
  // A list can hold no more than extra_slots variables, nor more than the level has.
  const int most = std::min(extra_slots, n);
  if (level == 2) {
    print_choices(e_, n, s_.mdm.l2_names, 0,
                  "Select the level-2 variables that you might consider for\ninclusion as predictors in subsequent models.");
  } else {
    print_choices(e_, n, s_.mdm.l3_names, 0,
                  "Select the level-3 predictor variables that you might consider for\ninclusion as predictors in subsequent models.\n");
  }
  // (block, coefficient) of the coefficients with a random effect at the level.
  std::vector<std::pair<int, int>> coefs;
  std::vector<std::string> headings;
  if (level == 2) {
    for (int b = 0; b < s_.blocks; ++b) {
      const std::vector<int> sl = slots(b);
      for (int c = 0; c < static_cast<int>(sl.size()); ++c) {
        if (s_.fixed2(b, c) != 0) continue;
        const int slot = sl[static_cast<std::size_t>(c)];
        coefs.push_back({b, c});
        headings.push_back(format_text("Which level-2 variables to model %8.8s, P%d%s", l1(slot).data(), p_number(c),
                                       slot == 0 ? "?\n" : " slope?\n"));
      }
    }
  } else {
    for (const L2Coef& x : level2_coefficients()) {
      if (s_.fixed3(x.b, x.r) != 0) continue;
      const int predictor = s_.eq2(x.b, x.c, x.k);
      coefs.push_back({x.b, x.r});
      headings.push_back(format_text("Which level-3 variables to model %8.8s/%8.8s, B%s%s", l2_coef_l1_name(x).data(),
                                     l2(predictor).data(), l2_label(x).c_str(), predictor == 0 ? "?\n" : " slope?\n"));
    }
  }
  // Returns a reference, so the loop below both reads and writes the table of the right level
  // through it.
  const auto slot_ref = [&](int b, int coef, int k) -> int& {
    return level == 2 ? s_.extra2(b, coef, k) : s_.extra3(b, coef, k);
  };
  // A variable already in the coefficient's own equation is not a candidate for inclusion, so it
  // is refused like a repeated choice.
  const auto in_equation = [&](int b, int coef, int v) {
    const int len = level == 2 ? s_.row2_length(b, coef) : s_.row3_length(b, coef);
    for (int k = 0; k < len; ++k) {
      if ((level == 2 ? s_.eq2(b, coef, k) : s_.eq3(b, coef, k)) == v) return true;
    }
    return false;
  };
  int block = -1;
  for (std::size_t i = 0; i < coefs.size(); ++i) {
    const auto [b, coef] = coefs[i];
    if (b != block && multinomial()) con_printf(e_, "For category %d:\n", b + 1);
    block = b;
    con_printf(e_, "%s", headings[i].c_str());
    int count = 0, refusals = 0;
    while (count < most) {
      const int v = static_cast<int>(ask_int(e_, -1, n, level == 2 ? " Level-2 predictor? (Enter 0 to end) "
                                                                  : " Level-3 predictor? (Enter 0 to end) "));
      if (v == 0) break;
      if (v == -1) {
        if (i > 0) {
          // The predecessor is the previous entry of coefs, so coefficients with fixed effects are
          // passed over and, at the start of a block, the list comes from the block before.
          const auto [pb, pc] = coefs[i - 1];
          for (int k = 0; k < extra_slots; ++k) slot_ref(b, coef, k) = slot_ref(pb, pc, k);
        }
        break;
      }
      bool chosen = in_equation(b, coef, v);
      for (int k = 0; k < count; ++k) chosen = chosen || slot_ref(b, coef, k) == v;
      if (chosen) {
        con_printf(e_, "You have already chosen that variable!\n");
        refused(refusals);
        continue;
      }
      slot_ref(b, coef, count++) = v;
    }
  }
}

// Groups gammas into numbered constraint sets; gammas with the same number belong together and 0
// means unconstrained.
void Dialogue::constraints() {
  if (s_.seen.constraints) return;
  std::vector<std::string> labels;
  for (const L2Coef& x : level2_coefficients()) {
    const int n = s_.row3_length(x.b, x.r);
    for (int j = 0; j < n; ++j) {
      // The third digit is the term number in the level-3 equation, so with all intercepts present
      // G100 is the intercept term for the intercept of the first slope. The position in labels is
      // the gamma's index in gamma_constraints.
      labels.push_back(l2_label(x) + format_text("%1.1d", term_number(s_.eq3(x.b, x.r, 0), j)));
    }
  }
  s_.gamma_constraints.assign(labels.size(), 0);
  int sets = 0;
  while (ask_yes_no(e_, "Do you want to constrain any (more) of the gammas?")) {
    ++sets;
    for (std::size_t g = 0; g < labels.size(); ++g) {
      // A gamma joins one set at most: once it has a number, later rounds no longer offer it.
      if (s_.gamma_constraints[g] != 0) continue;
      if (ask_yes_no(e_, format_text(" Do you want to constrain G%s? ", labels[g].c_str()))) s_.gamma_constraints[g] = sets;
    }
  }
  // The user may open a set and put nothing in it, so the matrix is built only if some gamma was
  // really assigned.
  if (std::any_of(s_.gamma_constraints.begin(), s_.gamma_constraints.end(), [](int c) { return c != 0; })) {
    s_.constraints_given = 1;
    build_constraint_matrix(e_, s_);
  }
}

// Takes contrasts for the fixed effects and the figures for a deviance comparison. It follows
// constraints() because the constraint entries decide which gammas are offered.
void Dialogue::hypotheses() {
  if (s_.seen.hypoth) return;
  if (!ask_yes_no(e_, " Do you wish to use any of the optional hypothesis testing procedures?")) return;
  if (!s_.seen.gamma && ask_yes_no(e_, " Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    ++s_.hypotheses_given;
    // Old contrasts are dropped first, so that the row counts and the rows in gamma_contrasts
    // agree.
    s_.contrast_rows.fill(0);
    s_.gamma_contrasts.clear();
    // The three names and the label of each gamma.
    struct GammaName {
      // These point into the name tables of the settings, which stay unchanged while the contrasts
      // are entered.
      const NameField *n1, *n2, *n3;
      std::string label;
    };
    std::vector<GammaName> gammas;
    for (const L2Coef& x : level2_coefficients()) {
      const int n = s_.row3_length(x.b, x.r);
      for (int j = 0; j < n; ++j) {
        gammas.push_back({&l2_coef_l1_name(x), &l2(s_.eq2(x.b, x.c, x.k)), &l3(s_.eq3(x.b, x.r, j)),
                          l2_label(x) + format_text("%1.1d", term_number(s_.eq3(x.b, x.r, 0), j))});
      }
    }
    for (int h = 1; h <= max_hypotheses; ++h) {
      // Each pass adds one contrast row to hypothesis h. Two contrasts for hypothesis 1 and one
      // for hypothesis 2 give rows tagged 1, 1, 2 and contrast_rows of 2 and 1.
      do {
        ContrastRow row{h, std::vector<double>(gammas.size(), 0.0)};
        for (std::size_t g = 0; g < gammas.size(); ++g) {
          // A gamma with a negative constraint entry is not offered and keeps contrast 0. The size
          // test covers a constraint table that is shorter than the list of gammas, as it may be
          // when constraints() returned early.
          if (g < s_.gamma_constraints.size() && s_.gamma_constraints[g] < 0) continue;
          con_printf(e_, " Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", gammas[g].n1->data(),
                     gammas[g].n2->data(), gammas[g].n3->data(), gammas[g].label.c_str());
          row.values[g] = ask_real(e_, -1000000, 1000000, " ");
        }
        s_.gamma_contrasts.push_back(std::move(row));
        ++s_.contrast_rows[static_cast<std::size_t>(h - 1)];
      } while (ask_yes_no(e_, "Do you wish to specify another contrast as part of this hypothesis? "));
      if (h == max_hypotheses || !ask_yes_no(e_, " Do you wish to specify another hypothesis?")) break;
    }
  }
  if (!s_.seen.deviance && !s_.seen.df) {
    con_printf(e_, " Do you wish to test the specification for the variance-covariance components\n");
    con_printf(e_, "against an alternative model?\n (Note: the same fixed effects,");
    if (ask_yes_no(e_, "must be specified in both models)")) {
      s_.deviance = ask_real(e_, 1, 10000000, "Enter the deviance statistic value");
      s_.deviance_df = ask_int(e_, 1, 10000, "Enter the number of variance-covariance and fixed effect parameters");
    }
  }
}

// Assigns each level-2 coefficient with a free level-3 variance a role in the regression.
// Multinomial runs are treated as settled and skip the question.
void Dialogue::lvr() {
  if (multinomial()) ++s_.seen.lvr;
  if (s_.seen.lvr) return;
  if (!ask_yes_no(e_, "Do you want to do a latent variable regression on tau(beta)?")) return;
  ++s_.lvr_on;
  s_.lvr_roles.clear();
  con_printf(e_, "Enter o for outcome, p for predictor, or i to ignore\n\n");
  // Shared by all coefficients, unlike the counters passed to refused(), so invalid answers add up
  // over the whole step.
  int invalid = 0;
  for (const L2Coef& x : level2_coefficients()) {
    if (s_.fixed3(x.b, x.r) != 0) continue;
    const std::string q = format_text("How do you want to handle %8.8s/%8.8s? ", l2_coef_l1_name(x).data(),
                                      l2(s_.eq2(x.b, x.c, x.k)).data());
    for (;;) {
      begin_question(e_, q);
      std::string line;
      if (!read_console_line(e_, line)) fatal_error(e_, 14);
      const char c = line.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
      if (c == 'i' || c == 'o' || c == 'p') {
        // Roles are 0 for ignore, 1 for outcome and 2 for predictor. Fixed coefficients get no
        // entry, so the list follows the order of the random ones, not the running number r.
        s_.lvr_roles.push_back(c == 'i' ? 0 : c == 'o' ? 1 : 2);
        break;
      }
      con_printf(e_, "Invalid response");
      if (++invalid > max_answers) fatal_error(e_, 14);
    }
  }
}

// Settles residual files, iterations, title and report name. It runs last because the residual
// lists gather variables marked by the earlier steps.
void Dialogue::output() {
  const Settled& seen = s_.seen;
  if (!(seen.resfil[0] && seen.resfil[1] && seen.resfil[2] && seen.iterations && seen.title && seen.output)) {
    print_centered(e_, "OUTPUT SPECIFICATION\n");
  }
  bool asked = false;
  for (int level = 2; level <= 3; ++level) {
    // The residual arrays are zero-based by level, so level 2 is entry 1. Level 1 is not asked
    // about here.
    if (seen.resfil.at(static_cast<std::size_t>(level - 1))) continue;
    asked = true;
    if (!ask_yes_no(e_, format_text("Do you want a level-%d residual file?", level))) continue;
    s_.resfil_wanted.at(static_cast<std::size_t>(level - 1)) = 1;
    const int n = level == 2 ? s_.mdm.n2 : s_.mdm.n3;
    print_choices(e_, n, level == 2 ? s_.mdm.l2_names : s_.mdm.l3_names, 0, "Enter additional variables to go in residual file");
    std::vector<int>& marks = level == 2 ? s_.res2_l2 : s_.res3_l3;
    for (int k = 0; k < n; ++k) {
      const int v = static_cast<int>(ask_int(e_, 0, n, level == 2 ? " Level-2 variable? (Enter 0 to end) "
                                                                  : " Level-3 variable? (Enter 0 to end) "));
      if (v == 0) break;
      marks.at(static_cast<std::size_t>(v)) = 1;
    }
  }
  // Called after the last marks are set, and also when no residual question was asked, since the
  // model steps set marks of their own.
  compact_residual_lists(s_);
  if (asked && (s_.resfil_wanted[0] || s_.resfil_wanted[1] || s_.resfil_wanted[2])) {
    con_printf(e_, "Enter type of stat package you will use:\n   for SYSTAT      enter 1\n   for SAS         enter 2\n"
                   "   for SPSS        enter 3\n   for Stata       enter 4\n   for Free Format enter 5\n");
    // Translates the menu position into the stored file type: answer 4, Stata, takes entry 3 and
    // stores 8.
    constexpr int types[] = {3, 5, 6, 8, 2};
    s_.resfile_type = types[ask_int(e_, 1, 5, "Type?") - 1];
    default_residual_names(s_);
  }
  if (!seen.iterations) s_.micro_iterations = static_cast<int>(ask_int(e_, 0, 10000, "How many iterations do you want to do?"));
  if (!seen.title) {
    // An empty title is accepted, and a longer one is cut to title_capacity characters.
    s_.title = ask_line(e_, "Enter a problem title: ", [](const std::string&) { return true; }).substr(0, title_capacity);
  }
  if (!seen.output) {
    s_.report_file_name = ask_line(e_, "Enter name of output file: ", [](const std::string& l) { return !l.empty(); });
  }
}

// Calls the steps in the order their data depends on. The section headings are printed only if
// some question under them may still be open.
void Dialogue::run() {
  nonlinear();
  outcome();
  const Settled& seen = s_.seen;
  if (!(seen.level1_model && seen.level2_lines && seen.level3_lines && seen.blocks && seen.l2_extra && seen.l3_extra)) {
    print_centered(e_, format_text("SPECIFYING AN %s MODEL\n", e_.params.name.c_str()));
  }
  level1_predictors();
  count_variable(nonlinear_answer_);
  level1_centering();
  level2_equations();
  level2_intercepts();
  level2_random();
  centering(2);
  level3_equations();
  centering(3);
  level3_random();
  // Done before the heading test, so that a multinomial run, which has no latent variable
  // regression, does not get the heading on that account. The reference `seen` shows the change at
  // once.
  if (multinomial()) ++s_.seen.lvr;
  if (!(seen.hypoth && seen.l2_extra && seen.l3_extra && seen.constraints && seen.lvr)) {
    print_centered(e_, "ADDITIONAL PROGRAM FEATURES");
  }
  deletion();
  extra_lists(2);
  extra_lists(3);
  constraints();
  hypotheses();
  lvr();
  // Final count: only level-2 coefficients whose level-3 variance is not fixed remain. It needs
  // the answers of level3_random().
  s_.num_beta = 0;
  for (const L2Coef& x : level2_coefficients()) s_.num_beta += s_.fixed3(x.b, x.r) == 0 ? 1 : 0;
  output();
}

}  // namespace

void model_dialogue(Engine& e, RunSettings& s) { Dialogue(e, s).run(); }

// Returns one entry per open topic, and an empty list when everything is settled. The settings are
// only read, so it can be called without starting the dialogue.
std::vector<std::string> unanswered_questions(const RunSettings& s) {
  // the conditions under which the dialogue asks, in its order
  const Settled& seen = s.seen;
  // Computed here as in the dialogue, and tested separately below, because this function cannot
  // set seen.lvr for multinomial runs.
  const bool multinomial = s.nonlinear_type == 3 && !s.ordinal_run;
  std::vector<std::string> open;
  if (!seen.nonlinear && !seen.level1_model) open.push_back("NONLIN: (a non-linear analysis?)");
  if (!seen.outcome || !seen.level1_model) open.push_back("LEVEL1: (the outcome and the level-1 predictors)");
  if (!seen.level2_lines) open.push_back("LEVEL2: (the level-2 equations)");
  if (!seen.level3_lines) open.push_back("LEVEL3: (the level-3 equations)");
  // a LEVEL2 line ending in / also settles which level-3 variances are fixed
  if (seen.level2_lines && (!seen.level2_lists || !seen.l2_extra)) {
    open.push_back("LEVEL2: ending in / (the level-2 variables to consider)");
  }
  if (!seen.deletion) open.push_back("LEVEL1DELETION: (the variables whose missing values drop a record)");
  if (seen.level3_lines && !seen.l3_extra) open.push_back("LEVEL3: ending in / (the level-3 variables to consider)");
  if (!seen.constraints) open.push_back("CONSTRAIN: (constraints on the gammas?)");
  if (!seen.hypoth) open.push_back("HYPOTH: (hypothesis tests?)");
  if (!seen.lvr && !multinomial) open.push_back("LVR-BETA: (a latent variable regression on tau(beta)?)");
  if (!seen.resfil[1]) open.push_back("RESFIL2: (a level-2 residual file?)");
  if (!seen.resfil[2]) open.push_back("RESFIL3: (a level-3 residual file?)");
  if (!seen.iterations) {
    // The keyword depends on the analysis, as a non-linear run counts micro iterations and a
    // linear one plain iterations.
    open.push_back(s.nonlinear_type != 0 ? "MICROIT: (the number of micro iterations)"
                                         : "NUMIT: (the number of iterations)");
  }
  if (!seen.title) open.push_back("TITLE: (the title of the report)");
  if (!seen.output) open.push_back("OUTPUT: (the report)");
  return open;
}

}  // namespace trv::trv3
