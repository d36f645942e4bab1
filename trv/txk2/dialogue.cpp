/*
 * Fills a RunSettings from console answers, asking about a part of the model only while its flag
 * in s.given is unset. model_dialogue settles the level-1 variables first, because the row and
 * column equations are built from the coefficients marked in model_flag: 1 for a predictor or for
 * the intercept at index 0, -1 for the outcome, 0 for unused. The labels are built next, since the
 * hypothesis questions print them, and the output questions come last. unanswered_questions
 * repeats the same conditions without asking anything, so a caller can list what is open before
 * the dialogue starts.
 */
#include "dialogue.h"

#include <algorithm>

#include "base/console.h"
#include "base/fatal.h"
#include "command_file.h"
#include "spec_report.h"

namespace trv::txk2 {

namespace {

// A centring answer: the first character among `accepted` (ten answers).
int ask_centering(Engine& e, const NameField& name, const char* accepted) {
  const std::string line = ask_line(e, format_text("How do you want to center %8.8s? ", name.data()),
                                    [&](const std::string& answer) {
                                      return !answer.empty() && std::string_view(accepted).find(answer[0]) != std::string_view::npos;
                                    });
  // The accepted sets are digits alone, so subtracting '0' gives the centering code. Only the
  // first character counts: an answer of 2x is taken as 2.
  return line[0] - '0';
}

// true when the type asks for a count or exposure variable.
bool nonlinear_questions(Engine& e, RunSettings& s) {
  if (!ask_yes_no(e, "Do you want to do a non-linear analysis?")) return false;
  con_printf(e, "Enter type of non-linear analysis:\n\n");
  con_printf(e, "\t1) Bernoulli (0 or 1)\n\t2) Binomial (count)\n\t3) Poisson  (constant exposure)\n"
                "\t4) Poisson  (variable exposure)\n");
  const long type = ask_int(e, 1, 4, "type of analysis:");
  // Types 1 and 2 share family 1, types 3 and 4 family 2; the four flags below tell the members of
  // a family apart. A refusal above returns before family is touched.
  s.family = type <= 2 ? 1 : 2;
  s.bernoulli = type == 1;
  s.binomial = type == 2;
  s.poisson_constant = type == 3;
  s.poisson_variable = type == 4;
  s.macro_iterations = static_cast<int>(ask_int(e, 1, 100000, "Enter maximum number of macro iterations:"));
  s.iterations = static_cast<int>(ask_int(e, 1, 100000, "Enter maximum number of micro iterations:"));
  // Zero leaves the level-1 variance free to be estimated; 1.0 holds it fixed when over-dispersion
  // is not wanted.
  s.fixed_sigma2 = ask_yes_no(e, "Do you wish to allow over-dispersion at level 1?") ? 0.0 : 1.0;
  // The micro iterations were just asked for, so this keeps output_questions from asking for an
  // iteration count again and overwriting them.
  s.given.iterations = true;
  return type == 2 || type == 4;
}

// A predictor question until 0; `chosen` marks what was taken.
template <class Take>
void ask_predictors(Engine& e, int highest, const char* question, std::vector<int>& chosen, Take take) {
  // The count rises only for a new variable, so the loop ends on 0 or once all variables are
  // taken, and with highest at 0 nothing is asked. The marks are indexed by variable number from
  // 1, so chosen needs highest + 1 elements.
  for (int count = 0; count < highest;) {
    const long v = ask_int(e, 0, highest, question);
    if (v == 0) return;
    if (chosen.at(static_cast<std::size_t>(v))) {
      con_printf(e, "You have already chosen that variable!\n");
      continue;
    }
    chosen[static_cast<std::size_t>(v)] = 1;
    take(static_cast<int>(v));
    ++count;
  }
}

// The row- and column-level terms, one coefficient at a time so that its records stay together.
void level2_terms(Engine& e, RunSettings& s) {
  const int nr = s.mdm.nr;
  const int nc = s.mdm.nc;
  // These collect the predictors used in any coefficient's equation, so that centering is asked
  // once per variable even if several equations share it.
  std::vector<int> row_used(static_cast<std::size_t>(nr) + 1, 0);
  std::vector<int> column_used(static_cast<std::size_t>(nc) + 1, 0);
  NameList row_names = s.mdm.names[1];
  NameList column_names = s.mdm.names[2];
  trim_name_list(nr, row_names);
  trim_name_list(nc, column_names);
  con_printf(e, "\n\nLevel-1/row predictor variable specification\n");
  print_choices(e, nr, s.mdm.names[1], 0, "Which row variables do you wish to use?\n");
  bool column_heading = false;
  for (int v = 0; v <= s.mdm.n1; ++v) {
    // The outcome carries -1 and is passed over here, as are unused variables with 0; v = 0 is the
    // intercept.
    if (s.model_flag.at(static_cast<std::size_t>(v)) != 1) continue;
    const NameField& name = s.mdm.names[0].at(static_cast<std::size_t>(v));
    const char* tail = v == 0 ? "?\n" : " slope?\n";
    const int row_intercept = [&] {
      ModelTerm& t = add_term(e, s.row_terms, v, level::row, 0);
      (void)t;
      return s.row_terms.used() - 1;
    }();
    // The index of the fixed term added on the next line. It is kept because that term's
    // column_link can be set only after the row predictors have added their own terms.
    const int theta = s.fixed_terms.used();
    add_term(e, s.fixed_terms, v, level::row, 0).row_link = row_intercept;
    con_printf(e, "Which row-level predictor to model %8.8s, P%d%s", name.data(), v, tail);
    std::vector<int> chosen(static_cast<std::size_t>(nr) + 1, 0);
    // A row predictor's effect can vary over columns, so its random term goes into column_terms
    // and its fixed term points there. Starting from empty tables with row predictor 3 chosen for
    // the intercept, column_terms[0] holds the predictor and fixed_terms[1].column_link is 0.
    ask_predictors(e, nr, " Row-level predictor? (Enter 0 to end) ", chosen, [&](int w) {
      row_used[static_cast<std::size_t>(w)] = 1;
      add_term(e, s.column_terms, v, level::row, w);
      add_term(e, s.fixed_terms, v, level::row, w).column_link = s.column_terms.used() - 1;
    });
    if (!column_heading) {
      con_printf(e, "\n\nColumn-level predictor variable specification\n");
      print_choices(e, nc, s.mdm.names[2], 0, "Which column-level variables do you wish to use?\n");
      column_heading = true;
    }
    add_term(e, s.column_terms, v, level::column, 0);
    // Completes the fixed intercept term, which now points to a random term in both tables. In the
    // example with one row predictor, the column intercept lands at column_terms[1], so
    // fixed_terms[0].column_link becomes 1.
    s.fixed_terms[theta].column_link = s.column_terms.used() - 1;
    con_printf(e, "Which column-level predictor to model %8.8s, P%d%s", name.data(), v, tail);
    // The vector is reused for the column variables. Resizing alone would keep the row marks and
    // make a column variable with the same number look already chosen.
    std::fill(chosen.begin(), chosen.end(), 0);
    chosen.resize(static_cast<std::size_t>(nc) + 1, 0);
    // The mirror of the row case: a column predictor's effect can vary over rows, so its random
    // term goes into row_terms and the fixed term is tied to it by row_link.
    ask_predictors(e, nc, " Column-level predictor? (Enter 0 to end) ", chosen, [&](int w) {
      column_used[static_cast<std::size_t>(w)] = 1;
      add_term(e, s.row_terms, v, level::column, w);
      add_term(e, s.fixed_terms, v, level::column, w).row_link = s.row_terms.used() - 1;
    });
  }
  const auto centering = [&](const std::vector<int>& used, std::vector<int>& codes, const NameList& names,
                             const char* question) {
    // Element 0 stands for the intercept and is left out of the count. With no predictor used at
    // this level, the question is skipped.
    if (std::count(used.begin() + 1, used.end(), 1) == 0) return;
    if (!ask_yes_no(e, question)) return;
    con_printf(e, " Enter 0 for no centering, 2 for grand-mean\n");
    for (std::size_t w = 1; w < used.size(); ++w) {
      if (used[w]) codes.at(w) = ask_centering(e, names.at(w), "02");
    }
  };
  centering(row_used, s.row_centering, s.mdm.names[1], "\nDo you want to center any row-level predictors?");
  centering(column_used, s.column_centering, s.mdm.names[2], "\nDo you want to center any column-level predictors?");

  for (auto [table, question] :
       {std::pair{&s.row_terms, "\n\nDo you want to constrain the variances in any of the row-level random\n effect to zero?"},
        std::pair{&s.column_terms,
                  "\n\nDo you want to constrain the variances in any of the column-level random\n effect to zero?"}}) {
    if (!ask_yes_no(e, question)) continue;
    for (int i = 0; i < table->used(); ++i) {
      ModelTerm& t = (*table)[i];
      // Terms already fixed need no question. The answers can only fix further terms, never free
      // one.
      if (t.is_fixed) continue;
      // factor_var[0] is the level-1 coefficient, while factor_level[1] selects the row or column
      // name list in which factor_var[1] is looked up.
      const std::string q = format_text(
          "Do you want to fix %s/%s?", trimmed(s.mdm.names[0].at(static_cast<std::size_t>(t.factor_var[0]))).c_str(),
          trimmed(s.mdm.names.at(static_cast<std::size_t>(t.factor_level[1])).at(static_cast<std::size_t>(t.factor_var[1])))
              .c_str());
      if (ask_yes_no(e, q)) t.is_fixed = 1;
    }
  }
}

// Each contrast is one row of s.p weights, one per fixed effect, and the prompts read
// equation_labels and gamma_labels, so build_model_labels must have run before.
void hypothesis_questions(Engine& e, RunSettings& s) {
  if (!ask_yes_no(e, " Do you wish to use any of the optional hypothesis testing procedures?")) return;
  if (!s.given.gammas && ask_yes_no(e, " Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    s.hypotheses_given = 1;
    // The old contrasts are dropped before new ones are read, so the three containers stay in
    // step.
    s.contrast_count.fill(0);
    s.contrasts.clear();
    s.contrast_hypothesis.clear();
    for (int h = 0; h < max_hypotheses; ++h) {
      do {
        std::vector<double> row(static_cast<std::size_t>(s.p), 0.0);
        for (int i = 0; i < s.p; ++i) {
          con_printf(e, " Enter contrast value for %8.8s/%8.8s (0 to ignore)",
                     s.equation_labels[static_cast<std::size_t>(i)].c_str(), s.gamma_labels[static_cast<std::size_t>(i)].c_str());
          row[static_cast<std::size_t>(i)] = ask_real(e, -1000000, 1000000, " ");
        }
        s.contrasts.push_back(std::move(row));
        // Hypotheses are numbered from 1 here but from 0 in contrast_count. Two contrasts for the
        // first hypothesis and one for the second give the numbers 1, 1, 2 and the counts 2, 1.
        s.contrast_hypothesis.push_back(h + 1);
        ++s.contrast_count[static_cast<std::size_t>(h)];
      } while (ask_yes_no(e, "Do you wish to specify another contrast as part of this hypothesis? "));
      // The tests take at most 24 hypotheses.
      if (h + 1 == max_hypotheses || !ask_yes_no(e, " Do you wish to specify another hypothesis?")) break;
    }
  }
  // Either value from the command file suppresses the whole question. When asked, the statistic
  // and its parameter count are set together.
  if (!s.given.deviance && !s.given.df) {
    con_printf(e, " Do you wish to test the specification for the variance-covariance components\n");
    // The sentence printed here is finished by the text passed to ask_yes_no, so the two strings
    // must be edited together.
    con_printf(e, "against an alternative model?\n (Note: the same fixed effects,");
    if (ask_yes_no(e, "must be specified in both models)")) {
      s.deviance = ask_real(e, 1, 10000000, "Enter the deviance statistic value");
      s.deviance_df = static_cast<int>(ask_int(e, 1, 10000, "Enter the number of variance-covariance and fixed effect parameters"));
    }
  }
}

void output_questions(Engine& e, RunSettings& s) {
  const Given& g = s.given;
  if (!g.resrow || !g.rescol || !g.iterations || !g.title || !g.output) print_centered(e, "OUTPUT SPECIFICATION\n");
  const auto residual_file = [&](bool given, const char* question, int lev, const char* prompt, int& wanted,
                                 std::vector<int>& extra) {
    if (given || !ask_yes_no(e, question)) return;
    wanted = 1;
    const int n = lev == 1 ? s.mdm.nr : s.mdm.nc;
    print_choices(e, n, s.mdm.names.at(static_cast<std::size_t>(lev)), 0, "Enter additional variables to go in residual file");
    // At most n answers are read. A repeated variable uses up one of them but is not added again,
    // so extra holds no duplicates from this loop.
    for (int i = 0; i < n; ++i) {
      const long v = ask_int(e, 0, n, prompt);
      if (v == 0) break;
      if (std::find(extra.begin(), extra.end(), static_cast<int>(v)) == extra.end()) extra.push_back(static_cast<int>(v));
    }
  };
  residual_file(g.resrow, "Do you want a row-level residual file?", 1, " row-level variable? (Enter 0 to end) ", s.resrow,
                s.row_extra);
  residual_file(g.rescol, "Do you want a column-level residual file?", 2, " column-level variable? (Enter 0 to end) ",
                s.rescol, s.column_extra);
  // The package type is asked for only if a residual file is wanted and at least one of the two
  // was left to the dialogue.
  if ((!g.resrow || !g.rescol) && (s.resrow || s.rescol)) {
    con_printf(e, "Enter type of stat package you will use:\n   for SYSTAT      enter 1\n   for SAS         enter 2\n"
                  "   for SPSS        enter 3\n   for Stata       enter 4\n");
    // Maps the menu answer to the stored type: answer 3, for SPSS, reads index 2 and stores 6.
    static constexpr int types[] = {3, 5, 6, 8};
    // Names that are the former type's defaults follow the new type; names the command file gave stay.
    RunSettings defaults;
    // The old type has to be copied before the answer replaces it, because the names it would have
    // produced are what the comparisons below look for.
    defaults.resfile_type = s.resfile_type;
    default_residual_names(defaults);
    s.resfile_type = types[ask_int(e, 1, 4, "Type?") - 1];
    if (s.resfil1_name == defaults.resfil1_name) s.resfil1_name.clear();
    if (s.resrow_name == defaults.resrow_name) s.resrow_name.clear();
    if (s.rescol_name == defaults.rescol_name) s.rescol_name.clear();
    default_residual_names(s);
  }
  if (!g.iterations) s.iterations = static_cast<int>(ask_int(e, 0, 10000, "How many iterations do you want to do?"));
  std::string line;
  if (!g.title) {
    con_printf(e, "Enter a problem title: ");
    if (!read_console_line(e, line)) fatal_error(e, 14);
    // A title longer than title_capacity is cut to that length without a message.
    s.title = line.substr(0, std::min(line.size(), title_capacity));
  }
  if (!g.output) {
    con_printf(e, "Enter name of output file: ");
    if (!read_console_line(e, line)) fatal_error(e, 14);
    s.output_name = line;
  }
}

}  // namespace

void model_dialogue(Engine& e, RunSettings& s) {
  const int n1 = s.mdm.n1;
  // True only when the question was asked here and type 2 or 4 was chosen. If either flag is set,
  // nonlinear_questions is not called and the family stays as it was.
  const bool ask_count = !s.given.nonlin && !s.given.level1 && nonlinear_questions(e, s);
  if (!s.given.level1) {
    print_centered(e, "SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    print_choices(e, n1, s.mdm.names[0], 0, "Please specify a level-1 outcome variable");
    s.outcome = static_cast<int>(ask_int(e, 1, n1, "What is the outcome variable:"));
    // Marked before any predictor is read, so that choosing the outcome again is caught by the -1
    // test below.
    s.model_flag.at(static_cast<std::size_t>(s.outcome)) = -1;
  }
  if (!s.given.level1 || !s.given.rowcol) print_centered(e, format_text("SPECIFYING AN %s MODEL\n", e.params.name.c_str()));
  if (!s.given.level1) {
    con_printf(e, "Level-1 predictor variable specification\n");
    print_choices(e, n1, s.mdm.names[0], s.outcome, "Which level-1 predictors do you wish to use?");
    int chosen = 0;
    for (;;) {
      const long v = ask_int(e, 0, n1, "level-1 predictor? (Enter 0 to end) ");
      if (v == 0) break;
      int& flag = s.model_flag.at(static_cast<std::size_t>(v));
      if (flag == -1) {
        con_printf(e, " That is the outcome variable!\n");
      } else if (flag == 1) {
        con_printf(e, "You have already chosen that variable!\n");
      } else {
        flag = 1;
        ++chosen;
      }
    }
    if (ask_count) {
      const char* what = s.family == 1 ? "number of trials?" : "exposure?";
      for (;;) {
        con_printf(e, "\nFor the non-linear analysis, which variable indicates the ");
        const long v = ask_int(e, 1, n1, what);
        // A non-zero flag covers both the outcome and the chosen predictors. The variable accepted
        // here keeps flag 0 and so gets no coefficient of its own.
        if (s.model_flag.at(static_cast<std::size_t>(v)) != 0) {
          con_printf(e, "You have already chosen that variable!\n");
          continue;
        }
        s.count_var = static_cast<int>(v);
        break;
      }
    }
    if (chosen > 0 && ask_yes_no(e, "\nDo you want to center any level-1 predictors?")) {
      con_printf(e, " Enter 0 for no centering, 2 for grand-mean\n");
      for (int v = 1; v <= n1; ++v) {
        if (s.model_flag[static_cast<std::size_t>(v)] == 1) {
          s.l1_centering[static_cast<std::size_t>(v)] = ask_centering(e, s.mdm.names[0][static_cast<std::size_t>(v)], "012");
        }
      }
    }
    if (ask_yes_no(e, "\nDo you want to set the level-1 intercept to zero in this analysis?")) {
      s.intercept_removed = 1;
    } else {
      // This must precede the loop over coefficients below, which takes the intercept in through
      // its flag like any other variable.
      s.model_flag[0] = 1;
    }
    s.coefficient_names.clear();
    // Coefficients follow variable order, not the order of the answers: choosing 5 and then 2 with
    // an intercept gives 0, 2, 5.
    for (int v = 0; v <= n1; ++v) {
      if (s.model_flag[static_cast<std::size_t>(v)] == 1) {
        s.coefficient_names.push_back(s.mdm.names[0][static_cast<std::size_t>(v)]);
        s.l1_keep[static_cast<std::size_t>(v)] = v;
      }
    }
    s.l1_keep.at(static_cast<std::size_t>(s.outcome)) = s.outcome;
  }
  // Rebuilt even when the command file gave the level-1 model. It holds one code per coefficient
  // in variable order: for coefficients 0, 2 and 5 with only variable 2 grand-mean centered, it is
  // 0, 2, 0.
  s.compact_centering.clear();
  for (int v = 0; v <= n1; ++v) {
    if (s.model_flag[static_cast<std::size_t>(v)] == 1) s.compact_centering.push_back(s.l1_centering[static_cast<std::size_t>(v)]);
  }
  if (!s.given.rowcol) level2_terms(e, s);
  if (!s.given.deflection) {
    con_printf(e, " Enter type of deflection:\n for independent(default) enter 1\n");
    con_printf(e, " for cumulative           enter 2\n");
    s.deflection = static_cast<int>(ask_int(e, 1, 2, "Type?"));
  }
  if (!s.given.deletion && s.mdm.defers_deletion() &&
      ask_yes_no(e, "Do you want to specify a set of level-1 variables as the basis for deletion?")) {
    print_choices(e, n1, s.mdm.names[0], s.outcome, "Which level-1 variables?");
    for (int i = 0; i < n1 - 1;) {
      const long v = ask_int(e, 0, n1, " level-1 predictor? (Enter 0 to end) ");
      if (v == 0) break;
      if (v == s.outcome) {
        con_printf(e, " That is the outcome variable!\n");
        continue;
      }
      // The value 2 marks a variable chosen for deletion and leaves room for the increment near
      // the end of model_dialogue. A basis variable that is also in the model ends at 3.
      s.deletion_basis.at(static_cast<std::size_t>(v)) = 2;
      ++i;
    }
  }
  if (s.first_col_eff_on) {
    s.first_col_eff_count = static_cast<int>(std::count_if(s.first_col_eff.begin(), s.first_col_eff.end(), [](int v) { return v >= 0; }));
  }
  // This must come before binary_count_run is copied from nonlinear_run below. A run already
  // marked nonlinear keeps its first_linear_pass setting.
  if (s.macro_iterations != 0 && !s.nonlinear_run && (s.family == 1 || s.family == 2)) {
    s.nonlinear_run = 1;
    s.first_linear_pass = 1;
  }
  e.run.binary_count_run = s.nonlinear_run;
  build_model_labels(e, s);
  if (!s.given.hypoth_no) hypothesis_questions(e, s);
  output_questions(e, s);
  if (s.mdm.defers_deletion()) {
    for (int v = 0; v <= n1; ++v) {
      // The test is for non-zero, so the outcome with its -1 is counted along with the predictors
      // and the intercept.
      if (s.model_flag[static_cast<std::size_t>(v)] != 0) ++s.deletion_basis[static_cast<std::size_t>(v)];
    }
    // A count variable chosen in the dialogue has flag 0, so the loop above passes it over and it
    // is added here.
    if (s.count_var > 0) ++s.deletion_basis.at(static_cast<std::size_t>(s.count_var));
  }
  s.outcome_name = trimmed(s.mdm.names[0].at(static_cast<std::size_t>(s.outcome)));
}

// Any change to a condition in model_dialogue or its helpers has to be repeated here, or the list
// no longer matches what is asked.
std::vector<std::string> unanswered_questions(const RunSettings& s) {
  // the conditions under which model_dialogue asks, in its order
  const Given& g = s.given;
  std::vector<std::string> open;
  // NONLIN is open only together with LEVEL1, since a given level-1 model also suppresses the
  // non-linear question.
  if (!g.nonlin && !g.level1) open.push_back("NONLIN: (a non-linear analysis?)");
  if (!g.level1) open.push_back("LEVEL1: (the outcome and the level-1 predictors)");
  if (!g.rowcol) open.push_back("ROWCOL: (the row and column equations, after LEVEL1)");
  if (!g.deflection) open.push_back("DEFLECTION: (the type of deflection)");
  if (!g.deletion && s.mdm.defers_deletion()) {
    open.push_back("LEVEL1DELETION: (the variables whose missing values drop a record)");
  }
  if (!g.hypoth_no) open.push_back("HYPOTH: (hypothesis tests?)");
  if (!g.resrow) open.push_back("RESROW: (a row-level residual file?)");
  if (!g.rescol) open.push_back("RESCOL: (a column-level residual file?)");
  if (!g.iterations) {
    // A family already set means a non-linear model, whose iteration limit goes under another
    // keyword.
    open.push_back(s.family != 0 ? "MICROIT: (the number of micro iterations)" : "NUMIT: (the number of iterations)");
  }
  if (!g.title) open.push_back("TITLE: (the title of the report)");
  if (!g.output) open.push_back("OUTPUT: (the report)");
  return open;
}

}  // namespace trv::txk2
