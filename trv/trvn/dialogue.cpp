/*
 * Fills in, by console questions, whatever a RunSettings still lacks for an analysis. The main
 * function walks from the type of analysis through outcome, predictors, centering and random
 * effects to the output names, and skips what the command file settled, as recorded in `s.given`.
 * Each step leans on the ones before it: the coefficient list fixes the number of level-2 rows,
 * and the level-2 rows fix the number of level-3 rows. The names and labels kept in `s.labels` are
 * built on the way and read by the later questions, so they have to be rebuilt before those are
 * asked.
 */
#include "dialogue.h"

#include <algorithm>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/names.h"
#include "model/predictor_marks.h"

namespace trv::trvn {

namespace {

// `level` counts from zero, so 0 is level-1. Index 0 of a level is its intercept entry and the
// variables start at 1. The pointer refers into the tables of `s.mdm` and owns nothing.
const char* name_of(const RunSettings& s, int level, int index) {
  return s.mdm.names[static_cast<std::size_t>(level)][static_cast<std::size_t>(index)].data();
}

// `p` is a position in the coefficient list, not a variable number: with coefficients {0, 3}, p =
// 1 gives the name of level-1 variable 3.
const char* coefficient_name(const RunSettings& s, int p) { return name_of(s, 0, s.coefficients[static_cast<std::size_t>(p)]); }

// A line whose first character is one of `allowed`; asked again without limit
// (the end of input stops the run).
char ask_choice(Engine& e, const Variant& v, const std::string& prompt, std::string_view allowed) {
  // Only the first character is looked at, and its case counts; an empty line simply brings the
  // prompt back. Callers may therefore convert the result without checking it again.
  std::string line;
  for (;;) {
    con_printf(e, "%s", prompt.c_str());
    if (!read_console_line(e, line)) fatal_error(e, v.no_response_code);
    if (!line.empty() && allowed.find(line[0]) != std::string_view::npos) return line[0];
  }
}

// A predictor list of one row: 0 ends, a repeat is refused, -1 copies `previous`
// (unusable where there is no previous row).
void ask_row(Engine& e, const Variant& v, std::vector<int>& row, int n, const std::vector<int>* previous,
             const char* prompt) {
  // Counts only the -1 answers given where there is no row to copy; at `max_answers` of them the
  // run ends. Refused repeats are not counted here and do not use up an entry either.
  int unusable = 0;
  // The caller puts the intercept's 0 into the row beforehand, and it is not counted in `entries`.
  // After `n` accepted answers every variable is in the row, so the loop ends without waiting for
  // a 0.
  for (int entries = 0; entries < n;) {
    const long k = ask_int(e, -1, n, prompt);
    if (k == 0) return;
    if (k == -1) {
      if (previous == nullptr) {
        if (++unusable >= max_answers) fatal_error(e, v.no_response_code);
        continue;
      }
      // The copy replaces the whole row, including predictors already typed for it, and brings the
      // previous row's leading 0 along. It also ends the list, so nothing can be added to a copied
      // row.
      row = *previous;
      return;
    }
    if (std::find(row.begin(), row.end(), static_cast<int>(k)) != row.end()) {
      con_printf(e, "You have already chosen that variable!\n");
      continue;
    }
    row.push_back(static_cast<int>(k));
    ++entries;
  }
}

// Positions start at 0 even when the intercept has been left out, so each index is moved up by one
// in that case and digit 0 stays with the intercept. With the level-1 intercept off and the
// level-2 intercept kept, p = 0 and q = 1 give "11". The level-2 shift applies to TRVN2 alone.
std::string b_label(const Variant& v, const RunSettings& s, int p, int q) {
  const int c = p + (s.l1_intercept_off ? 1 : 0);
  const int t = q + (v.three_level && s.l2_intercept_off ? 1 : 0);
  return format_text("%1.1d%1.1d", c, t);
}

// TRVN2: the coefficient name, level-2 name and B label of each level-2 term, in table order.
void list_level2_terms(const Variant& v, RunSettings& s) {
  // The three lists run in parallel, and their position is the flat term number that also indexes
  // `l3_rows` and `l3_fixed`. With rows {0, 2} and {0} there are terms 0, 1 and 2, and term 2 is
  // the intercept of the second coefficient. They are cleared first so that a second call does not
  // append to old entries.
  ModelLabels& l = s.labels;
  l.term_coefficients.clear();
  l.term_level2.clear();
  l.term_labels.clear();
  for (int p = 0; p < s.coefficient_count(); ++p) {
    const std::vector<int>& row = s.l2_rows[static_cast<std::size_t>(p)];
    for (int q = 0; q < static_cast<int>(row.size()); ++q) {
      l.term_coefficients.push_back(s.mdm.names[0][static_cast<std::size_t>(s.coefficients[static_cast<std::size_t>(p)])]);
      l.term_level2.push_back(s.mdm.names[1][static_cast<std::size_t>(row[static_cast<std::size_t>(q)])]);
      l.term_labels.push_back(b_label(v, s, p, q));
    }
  }
}

// The centering codes compacted to the coefficients (the codes of the
// variables outside the level-1 model removed from the highest index down);
// per gamma its names and its G label (TRVN2 with the intercept shifts, TRVN
// coefficient position and slot as they stand).
void compact_model_lists(const Variant& v, RunSettings& s) {
  // Codes and `in_model` are both indexed by variable number, with the intercept at 0. The outcome
  // carries -1, so it drops out together with the unused variables. Marks {1, -1, 0, 1} with codes
  // {0, 0, 0, 2} lose index 2, then index 1, and leave {0, 2}.
  ModelLabels& l = s.labels;
  std::vector<std::int32_t> codes(s.l1_centering.begin(), s.l1_centering.end());
  int columns = static_cast<int>(codes.size());
  const int stride = columns;
  // Going downwards keeps the indexes still to be visited valid, since a removal moves only the
  // codes behind it. `stride` stays at the original width while `columns` shrinks.
  for (int j = columns - 1; j >= 0; --j) {
    if (s.in_model[static_cast<std::size_t>(j)] == 1) continue;
    imat_delete_column(codes.data(), stride, j, 1, columns);
    --columns;
  }
  l.centering.assign(codes.begin(), codes.begin() + columns);
  l.gamma_coefficients.clear();
  l.gamma_level2.clear();
  l.gamma_level3.clear();
  l.gamma_labels.clear();
  // The order of `list_gammas` becomes the order of the label lists, and a contrast row of a
  // hypothesis uses the same positions.
  for (const GammaRef& r : list_gammas(v, s)) {
    l.gamma_coefficients.push_back(s.mdm.names[0][static_cast<std::size_t>(s.coefficients[static_cast<std::size_t>(r.p)])]);
    l.gamma_level2.push_back(s.mdm.names[1][static_cast<std::size_t>(r.l2_var)]);
    // In TRVN the level-3 list stays empty and the label has two numbers instead of three, so code
    // that reads `gamma_level3` must test `three_level` first.
    if (v.three_level) {
      l.gamma_level3.push_back(s.mdm.names[2][static_cast<std::size_t>(r.l3_var)]);
      l.gamma_labels.push_back(format_text("%1.1d%1.1d%1.1d", r.p + (s.l1_intercept_off ? 1 : 0),
                                           r.q + (s.l2_intercept_off ? 1 : 0), r.slot));
    } else {
      l.gamma_labels.push_back(format_text("%1.1d%1.1d", r.p, r.q));
    }
  }
}

// TRVN2: the per-term lists keep the terms whose level-3 random effect is not
// fixed, in order; their count stays the number of terms.
void reduce_to_level3_effects(RunSettings& s) {
  // Must come after the last question that prints a term, because those questions index the full
  // lists by term number. Afterwards `level3_effects` tells how many leading entries are
  // meaningful: with `l3_fixed` {0, 1, 0} it is 2, for the former terms 0 and 2.
  ModelLabels& l = s.labels;
  const int terms = static_cast<int>(l.term_labels.size());
  l.level3_effects = terms;
  for (int t = terms - 1; t >= 0; --t) {
    // A term beyond the end of `l3_fixed` is treated like a fixed one and removed.
    if (static_cast<std::size_t>(t) < s.l3_fixed.size() && s.l3_fixed[static_cast<std::size_t>(t)] == 0) continue;
    remove_name_entry(l.term_coefficients, t, terms, 0);
    remove_name_entry(l.term_level2, t, terms, 0);
    remove_label_entry(l.term_labels, t, terms, 1);
    --l.level3_effects;
  }
}

// Each hypothesis is a list of contrast rows with one value per gamma, in the order of
// `gamma_labels`, so `compact_model_lists` has to run first. Existing hypotheses are cleared only
// after a yes; any other answer leaves them as they are.
void ask_hypotheses(Engine& e, const Variant& v, RunSettings& s) {
  if (v.three_level) print_centered(e, "ADDITIONAL PROGRAM FEATURES");
  if (ask_yes_no(e, " Do you wish to specify a multivariate hypothesis for the fixed effects?") != 1) return;
  for (auto& h : s.hypotheses) h.clear();
  s.hypotheses_given = 1;
  const ModelLabels& l = s.labels;
  for (int h = 0; h < max_hypotheses; ++h) {
    // The body runs before the question, so a hypothesis that has been started holds at least one
    // contrast row.
    do {
      std::vector<double> row(l.gamma_labels.size(), 0.0);
      for (std::size_t g = 0; g < l.gamma_labels.size(); ++g) {
        if (v.three_level) {
          con_printf(e, " Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", l.gamma_coefficients[g].data(),
                     l.gamma_level2[g].data(), l.gamma_level3[g].data(), l.gamma_labels[g].c_str());
        } else {
          con_printf(e, " Enter contrast value for %8.8s/%8.8s, G%s (0 to ignore)", l.gamma_coefficients[g].data(),
                     l.gamma_level2[g].data(), l.gamma_labels[g].c_str());
        }
        row[g] = ask_real(e, -1000000.0, 1000000.0, " ");
      }
      s.hypotheses[static_cast<std::size_t>(h)].push_back(std::move(row));
    } while (ask_yes_no(e, "Do you wish to specify another contrast as part of this hypothesis? ") == 1);
    // Leaves before the next question when the table is full, so that nobody is offered a
    // hypothesis that could not be stored.
    if (h + 1 == max_hypotheses) break;
    if (ask_yes_no(e, " Do you wish to specify another hypothesis?") != 1) break;
  }
}

}  // namespace

// `v` selects between the TRVN2 and TRVN questions and wordings, and answers go straight into `s`.
// The MDM's counts and names must already be in `s.mdm`, and the command file must have been read,
// since `s.given` decides what is skipped. Moving a step is risky: the rows, fixed flags and
// labels are sized and numbered from the results of earlier steps.
void model_dialogue(Engine& e, const Variant& v, RunSettings& s) {
  const int n1 = s.mdm.n1;
  const int n2 = s.mdm.n2;
  const int n3 = s.mdm.n3;
  const char* word = v.word;
  Given& g = s.given;

  // 1. Type of analysis.
  if (!g.r_e_model) {
    con_printf(e, "Enter type %s analysis:\n\n", word);
    con_printf(e, "  1) Unrestricted\n");
    con_printf(e, "  2) Random effects model with homogeneous level-1 variance\n");
    con_printf(e, "  3) Random effects model with heterogeneous level-1 variance\n");
    con_printf(e, "  4) Random effects model with log-linear model for level-1 variance\n");
    con_printf(e, "  5) Random effects model with first-order autoregressive level-1 variance\n\n");
    // The menu numbers 1 to 5 are stored as 0 to 4. Unrestricted is thus 0, and the log-linear
    // choice 4 becomes the 3 that opens the C set questions below.
    s.analysis_type = static_cast<int>(ask_int(e, 1, 5, "type of analysis:")) - 1;
    if (s.analysis_type != 0) {
      const char* q = v.three_level ? "\nDo you want to skip the unrestricted iterations?"
                                    : "Do you want to skip the unrestricted iterations?";
      if (ask_yes_no(e, q) == 1) s.skip_unrestricted = 1;
    }
  }
  // 2. Outcome.
  if (s.outcome == 0) {
    print_centered(e, "SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    print_choices(e, n1, s.mdm.names[0], 0, "Please specify a level-1 outcome variable");
    s.outcome = static_cast<int>(ask_int(e, 1, n1, "What is the outcome variable:"));
    // Variables are numbered from 1, which leaves 0 free to mean that no outcome is set. The mark
    // -1 differs from both unused (0) and chosen (1), so the tests for 1 further down pass over
    // the outcome.
    s.in_model[static_cast<std::size_t>(s.outcome)] = -1;
  }
  // 3. Heading.
  const bool model_open = !g.level1 || g.level2_lines == 0 || (v.three_level && g.level3_lines == 0);
  if (model_open) print_centered(e, format_text("SPECIFYING AN %s MODEL", word));
  // 4. Level-1 predictors.
  int chosen = 0;
  if (!g.level1) {
    con_printf(e, "Level-1 predictor variable specification\n");
    print_choices(e, n1, s.mdm.names[0], s.outcome, "Which level-1 predictors do you wish to use?");
    // The outcome cannot be a predictor, so at most n1 - 1 can be chosen and the loop stops by
    // itself there. Refused answers do not raise `chosen`.
    while (chosen < n1 - 1) {
      const long k = ask_int(e, 0, n1, v.three_level ? "level-1 predictor? (Enter 0 to end) "
                                                     : " level-1 predictor? (Enter 0 to end) ");
      if (k == 0) break;
      if (k == s.outcome) {
        con_printf(e, " That is the outcome variable!\n");
      } else if (s.in_model[static_cast<std::size_t>(k)] == 1) {
        con_printf(e, "You have already chosen that variable!\n");
      } else {
        s.in_model[static_cast<std::size_t>(k)] = 1;
        ++chosen;
      }
    }
  }
  // 5. C set.
  if (!g.r_e_model && s.analysis_type == 3) {
    // A round without a single yes is repeated from the first variable, and each answer overwrites
    // the one of the round before.
    for (;;) {
      con_printf(e, "\nEnter Cps variables\n");
      int in_c = 0;
      for (int j = 1; j <= n1; ++j) {
        const int yes = ask_yes_no(e, format_text("Should %s be in C? ", name_of(s, 0, j)));
        s.c_set[static_cast<std::size_t>(j)] = yes == 1 ? 1 : 0;
        in_c += yes == 1 ? 1 : 0;
      }
      if (in_c > 0) break;
      con_printf(e, "You must choose at least one variable to go in C\n");
    }
  }
  // 6. Level-1 centering.
  if (!g.level1 && chosen > 0) {
    if (ask_yes_no(e, v.three_level ? "\nDo you want to center any level-1 predictors?"
                                    : "\n Do you want to center any level-1 predictors?") == 1) {
      con_printf(e, v.three_level ? " Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n"
                                  : " (Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean)\n");
      for (int j = 1; j <= n1; ++j) {
        if (s.in_model[static_cast<std::size_t>(j)] != 1) continue;
        const std::string q = format_text(v.three_level ? "How do you want to center %8.8s? " : " How do you want to center %8.8s? ",
                                          name_of(s, 0, j));
        // `ask_choice` lets only '0', '1' or '2' through, so subtracting '0' gives the code
        // itself, for example 2 for grand-mean.
        s.l1_centering[static_cast<std::size_t>(j)] = ask_choice(e, v, q, "012") - '0';
      }
    }
  }
  // 7. Level-1 intercept and the coefficient list.
  if (!g.level1 && !g.l1_intercept) {
    if (ask_yes_no(e, "\nDo you want to set the level-1 intercept to zero in this analysis?") == 1) s.l1_intercept_off = 1;
  }
  if (!g.level1) {
    // Index 0 stands for the intercept, which becomes a coefficient like the others when it is
    // kept.
    if (!s.l1_intercept_off) s.in_model[0] = 1;
    s.coefficients.clear();
    // Coefficients follow variable order, not the order of the answers: choosing 5 and then 2 with
    // the intercept kept gives {0, 2, 5}.
    for (int j = 0; j <= n1; ++j) {
      if (s.in_model[static_cast<std::size_t>(j)] == 1) s.coefficients.push_back(j);
    }
    // Rows and fixed flags are indexed by coefficient position, so they are sized anew whenever
    // the list is rebuilt.
    s.l2_rows.assign(s.coefficients.size(), {});
    s.l2_fixed.assign(s.coefficients.size(), 0);
  }
  const int P = s.coefficient_count();
  // 8. Level-2 predictors.
  if (g.level2_lines == 0) {
    con_printf(e, "\n\nLevel-2 predictor variable specification\n");
    print_choices(e, n2, s.mdm.names[1], 0, "Which level-2 variables do you wish to use?\n");
    // Sized here as well, because the coefficients may have come from the command file, in which
    // case the step above was skipped.
    s.l2_rows.assign(static_cast<std::size_t>(P), {});
    for (int p = 0; p < P; ++p) {
      std::vector<int>& row = s.l2_rows[static_cast<std::size_t>(p)];
      // Every row starts with the level-2 intercept, written as 0; chosen predictors are appended
      // behind it.
      row.assign(1, 0);
      if (v.three_level) {
        con_printf(e, "Which level-2 predictor to model %8.8s, P%d", coefficient_name(s, p), p);
      } else {
        con_printf(e, " Which level-2 predictors to model %8.8s", coefficient_name(s, p));
      }
      con_printf(e, p == 0 ? "?\n" : " slope?\n");
      ask_row(e, v, row, n2, p > 0 ? &s.l2_rows[static_cast<std::size_t>(p) - 1] : nullptr,
              v.three_level ? " Level-2 predictor? (Enter 0 to end) " : "  Level-2 predictor? (Enter 0 to end) ");
    }
    // 9. Level-2 intercept (TRVN2).
    if (v.three_level && ask_yes_no(e, "\nDo you want to set the level-2 intercept to zero in this analysis?") == 1) {
      // The intercept is taken out once all rows are complete. Slots then move down by one, which
      // the label functions make up for through `l2_intercept_off`.
      s.l2_intercept_off = 1;
      for (std::vector<int>& row : s.l2_rows) {
        if (!row.empty() && row[0] == 0) row.erase(row.begin());
      }
    }
  }
  // 11. Level-2 random effects.
  if (!g.l2_random) {
    const char* q = v.three_level ? "\nDo you want to constrain the variances in any of the level-2 random\n effect to zero?"
                                  : "\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?";
    if (ask_yes_no(e, q) == 1) {
      for (int p = 0; p < P; ++p) {
        const int var = s.coefficients[static_cast<std::size_t>(p)];
        int& fixed = s.l2_fixed[static_cast<std::size_t>(p)];
        // A coefficient whose variable has the mark 0 gets its random effect fixed without a
        // question.
        if (s.mdm.invariant[static_cast<std::size_t>(var)] == 0) {
          con_printf(e, "%s is not subject-invariant, and must be fixed.\n", name_of(s, 0, var));
          fixed = 1;
          continue;
        }
        const std::string question =
            v.three_level ? format_text("Do you want to fix %8.8s,P%d%s", name_of(s, 0, var), p, p == 0 ? "?" : " slope?")
                          : format_text(" Do you want to fix %8.8s? ", name_of(s, 0, var));
        if (ask_yes_no(e, question) == 1) fixed = 1;
      }
    }
  }
  if (v.three_level) {
    const int terms = s.level2_term_count();
    // Rows that already match the number of level-2 terms are kept, such as those from the command
    // file. Any other count means that rows and terms no longer correspond, so both rows and flags
    // start empty.
    if (static_cast<int>(s.l3_rows.size()) != terms) {
      s.l3_rows.assign(static_cast<std::size_t>(terms), {});
      s.l3_fixed.assign(static_cast<std::size_t>(terms), 0);
    }
    // 10. The level-2 terms.
    list_level2_terms(v, s);
    const ModelLabels& l = s.labels;
    // 12. Level-3 predictors.
    if (g.level3_lines == 0) {
      con_printf(e, "\n\nLevel-3 predictor variable specification\n");
      print_choices(e, n3, s.mdm.names[2], 0, "Which level-3 predictors do you wish to use?\n");
      for (int t = 0; t < terms; ++t) {
        const auto u = static_cast<std::size_t>(t);
        std::vector<int>& row = s.l3_rows[u];
        row.assign(1, 0);
        con_printf(e, "Which level-3 predictors to model %8.8s/%8.8s, B%s%s", l.term_coefficients[u].data(),
                   l.term_level2[u].data(), l.term_labels[u].c_str(), t == 0 ? "?\n" : " slope?\n");
        ask_row(e, v, row, n3, t > 0 ? &s.l3_rows[static_cast<std::size_t>(t) - 1] : nullptr,
                " Level-3 predictor? (Enter 0 to end) ");
      }
    } else {
      // A term that received no level-3 row is modelled by its intercept alone.
      for (std::vector<int>& row : s.l3_rows) {
        if (row.empty()) row.assign(1, 0);
      }
    }
    // 13. Level-3 random effects.
    if (!g.l3_random &&
        ask_yes_no(e, "\nDo you want to constrain the variances in any of the level-3 random\n effect to zero?") == 1) {
      for (int t = 0; t < terms; ++t) {
        const auto u = static_cast<std::size_t>(t);
        const std::string question =
            format_text("Do you want to fix %8.8s/%8.8s,B%s%s", l.term_coefficients[u].data(), l.term_level2[u].data(),
                        l.term_labels[u].c_str(), t == 0 ? "?" : " slope?");
        if (ask_yes_no(e, question) == 1) s.l3_fixed[static_cast<std::size_t>(t)] = 1;
      }
    }
  } else if (g.level2_lines == 0) {
    // 14. Level-2 centering (TRVN).
    bool slopes = false;
    // Collects the entries of all rows, repeats and intercept zeros included. The marks made from
    // it let each level-2 variable be asked about once, even when it appears in several equations.
    // Rows with nothing but intercepts raise no centering question.
    std::vector<int> used;
    for (const std::vector<int>& row : s.l2_rows) {
      for (int k : row) {
        slopes = slopes || k != 0;
        used.push_back(k);
      }
    }
    if (slopes && ask_yes_no(e, "\n Do you want to center any level-2 predictors?") == 1) {
      std::vector<int> marks(static_cast<std::size_t>(n2) + 1, 0);
      mark_predictors_in_model(used, marks);
      con_printf(e, " (Enter 0 for no centering, 2 for grand-mean)\n");
      for (int k = 1; k <= n2; ++k) {
        if (marks[static_cast<std::size_t>(k)] == 0) continue;
        const char c = ask_choice(e, v, format_text(" How do you want to center %8.8s? ", name_of(s, 1, k)), "02");
        // Only '0' and '2' are accepted here, so code 1 for group-mean does not arise from this
        // question.
        s.l2_centering[static_cast<std::size_t>(k)] = c == '2' ? 2 : 0;
      }
    }
  }
  // 15. The model's lists.
  compact_model_lists(v, s);
  // 16. Latent variable regression (TRVN).
  if (!v.three_level && !g.hypoth_no && !g.lvr) {
    if (!g.gamma_lines && !g.level1) print_centered(e, "ADDITIONAL PROGRAM FEATURES");
    if (ask_yes_no(e, "Do you want to do a latent variable regression?") == 1) {
      s.lvr_requested = 1;
      // The unrestricted analysis wants one code per occasion, the other types one per level-1
      // coefficient; the names in the prompt switch in the same way.
      const int m = s.analysis_type == 0 ? s.mdm.occasions : P;
      s.lvr_codes.assign(static_cast<std::size_t>(m), 0);
      con_printf(e, "\nEnter o for outcome, p for predictor, or i to ignore\n");
      // Shared by all the prompts of this step and not reset between them: the eleventh invalid
      // answer in total ends the run.
      int invalid = 0;
      std::string line;
      for (int k = 0; k < m; ++k) {
        for (;;) {
          con_printf(e, "How do you want to handle ");
          con_printf(e, "%8.8s? ", s.analysis_type == 0 ? s.mdm.indicator_names[static_cast<std::size_t>(k)].data()
                                                        : coefficient_name(s, k));
          if (!read_console_line(e, line)) fatal_error(e, v.no_response_code);
          // Upper and lower case are equal here. An empty line turns into '\0' and so counts as
          // invalid.
          const char c = line.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
          if (c == 'I' || c == 'O' || c == 'P') {
            s.lvr_codes[static_cast<std::size_t>(k)] = c == 'I' ? 0 : c == 'O' ? 1 : 2;
            break;
          }
          con_printf(e, "Invalid response");
          if (++invalid > 10) fatal_error(e, v.no_response_code);
        }
      }
    }
  }
  // 17. Hypotheses.
  const bool ask_hyp = v.three_level ? (!g.level1 && !g.hypoth_no) : (!g.hypoth_no && !g.gamma_lines && !g.level1);
  // Needs the gamma labels of step 15. In TRVN, gamma lines in the command file also suppress the
  // question; TRVN2 does not look at them.
  if (ask_hyp) ask_hypotheses(e, v, s);
  // 18. The level-3 random effects' names (TRVN2).
  if (v.three_level) reduce_to_level3_effects(s);
  // 19. Output.
  if (!g.numit || !g.title || !g.output) print_centered(e, v.three_level ? "OUTPUT SPECIFICATION\n" : "OUTPUT SPECIFICATION");
  if (!g.numit) s.iterations = ask_int(e, 0, 10000, "How many iterations do you want to do?");
  std::string line;
  if (!g.title) {
    con_printf(e, v.three_level ? "Enter a problem title: " : " Enter a problem title: ");
    if (!read_console_line(e, line)) fatal_error(e, v.no_response_code);
    // A longer title is cut to `title_capacity` without a message.
    s.title = line.substr(0, std::min(line.size(), title_capacity));
  }
  if (!g.output) {
    con_printf(e, v.three_level ? "Enter name of output file: " : " Enter name of output file: ");
    if (!read_console_line(e, line)) fatal_error(e, v.no_response_code);
    s.output_name = line;
  }
  // Set at the end so that it holds for an outcome from the command file as well as for one chosen
  // above.
  s.outcome_name = name_of(s, 0, s.outcome);
}

// Repeats the tests of `model_dialogue` without asking anything, so a changed condition there has
// to be changed here too. Hypotheses need no entry of their own: they are asked only when the
// level-1 model is open, and that already puts LEVEL1 on the list.
std::vector<std::string> unanswered_questions(const Variant& v, const RunSettings& s) {
  // the conditions under which model_dialogue asks, in its order
  const Given& g = s.given;
  std::vector<std::string> open;
  if (!g.r_e_model) open.push_back("R_E_MODEL: (the type of analysis)");
  if (s.outcome == 0 || !g.level1) open.push_back("LEVEL1: (the outcome and the level-1 predictors)");
  // TRVN asks about the level-2 random effects unless LEVEL2 lines follow LEVEL1
  if (g.level2_lines == 0 || (!v.three_level && !g.l2_random)) {
    open.push_back("LEVEL2: (the level-2 equations, after LEVEL1)");
  }
  if (v.three_level && g.level3_lines == 0) open.push_back("LEVEL3: (the level-3 equations, after LEVEL2)");
  if (!v.three_level && !g.hypoth_no && !g.lvr) open.push_back("LVR: (a latent variable regression?)");
  if (!g.numit) open.push_back("NUMIT: (the number of iterations)");
  if (!g.title) open.push_back("TITLE: (the title of the report)");
  if (!g.output) open.push_back("OUTPUT: (the report)");
  return open;
}

}  // namespace trv::trvn
