/*
 * Turns the term tables of a run into parameter labels and the printed model specification.
 * build_model_labels and print_model_specification both number the fixed-effect records through
 * number_terms, so a label such as G01 means the same parameter in the equations and in the label
 * lists. The printer works out its numbers afresh and does not need the labels built first, but it
 * refills the row and column effect labels in the settings. The walks over the fixed terms rely on
 * records of one level-1 variable standing next to each other, since a change of variable opens a
 * new coefficient.
 */
#include "spec_report.h"

#include <algorithm>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"

namespace trv::txk2 {

namespace {

std::string padded(std::string text, std::size_t width) {
  // Cuts as well as pads: width 30 gives exactly 29 characters.
  text.resize(width - 1, ' ');
  return text;
}

const NameField& name_at(const RunSettings& s, int lev, int index) {
  return s.mdm.names.at(static_cast<std::size_t>(lev)).at(static_cast<std::size_t>(index));
}

// The numbers of one fixed-effect record: its block P and its term number.
struct TermNumbers {
  bool block_start = false;
  int p = 0;
  int row = -1;     // the block's row counter after this record
  int column = -1;  // the column counter
  int number = 0;   // the term's number at its level
};

// Variable 0 is the intercept entry of its level; a placeholder fails the test through its factor
// count of 0.
bool is_intercept(const ModelTerm& t) { return t.factor_count == 2 && t.factor_var[1] == 0; }

// Walks the fixed-effect records with the block and term counters.
std::vector<TermNumbers> number_terms(const RunSettings& s) {
  // In a first block with the intercept kept, theta, row variable 3, column variable 2 and the
  // product of the two give row counters 0, 1, 1, 2 and column counters 0, 0, 1, 1, so the labels
  // are theta0, G01, B01 and G02.
  std::vector<TermNumbers> out;
  // The first block raises this to 0, or to 1 when the intercept was removed, so that P0 stays the
  // intercept's number.
  int p = s.intercept_removed ? 0 : -1;
  int row = -1, column = -1, row_var = -1, column_var = -1;
  int previous_var = -1;
  bool previous_placeholder = false;
  for (int i = 0; i < s.fixed_terms.used(); ++i) {
    const ModelTerm& t = s.fixed_terms[i];
    const bool placeholder = t.factor_count == 0;
    TermNumbers n;
    // A placeholder is a block of its own, so the record after it opens a new one even if the
    // variable is the same.
    n.block_start = i == 0 || t.factor_var[0] != previous_var || placeholder || previous_placeholder;
    if (n.block_start) {
      ++p;
      row = column = row_var = column_var = -1;
    }
    // Level 0 matches neither branch below, so a placeholder leaves both counters at -1.
    const int lev = placeholder ? 0 : t.factor_level[1];
    if (lev == level::row && t.factor_var[1] != row_var) {
      ++row;
      // Brings the other counter to 0 as well, so that the first later term of that level gets
      // number 1.
      if (column == -1) column = 0;
      row_var = t.factor_var[1];
    } else if (lev == level::column && t.factor_var[1] != column_var) {
      ++column;
      if (row == -1) row = 0;
      column_var = t.factor_var[1];
    }
    // Number 0 belongs to theta, so a block that opens with a slope moves on to 1: a leading row
    // variable in block 1 is G11.
    if (n.block_start && !placeholder && !is_intercept(t)) (lev == level::row ? row : column) += 1;
    if (t.is_product) ++row;
    n.p = p;
    n.row = row;
    n.column = column;
    n.number = lev == level::column ? column : row;
    out.push_back(n);
    previous_var = t.factor_var[0];
    previous_placeholder = placeholder;
  }
  return out;
}

}  // namespace

void print_run_banner(Engine& e) {
  const std::tm& t = e.run.start_time;
  print_rule(e, 78);
  rep_printf(e, " Module:      %s (%s) beta\n", e.params.name.c_str(), e.params.version.c_str());
  rep_printf(e, " Date:        %s %d, %d\n", month_abbrev.at(static_cast<std::size_t>(t.tm_mon)), t.tm_mday,
             t.tm_year + 1900);
  rep_printf(e, " Time:        %02d:%02d:%02d\n", t.tm_hour, t.tm_min, t.tm_sec);
  print_rule(e, 78);
}

// Fills the effect names, three parallel label lists and the counts p, r and c. The lists are
// cleared first, so it can be called again after the terms change.
void build_model_labels(Engine& e, RunSettings& s) {
  s.row_effect_names.clear();
  s.column_effect_names.clear();
  for (auto [table, names] : {std::pair{&s.row_terms, &s.row_effect_names}, std::pair{&s.column_terms, &s.column_effect_names}}) {
    for (int i = 0; i < table->used(); ++i) {
      const ModelTerm& t = (*table)[i];
      // Effects constrained to zero get no entry, so r and c can be smaller than the tables' used
      // counts.
      if (t.is_fixed) continue;
      names->push_back({name_at(s, t.factor_level[0], t.factor_var[0]), name_at(s, t.factor_level[1], t.factor_var[1])});
    }
  }
  s.r = static_cast<int>(s.row_effect_names.size());
  s.c = static_cast<int>(s.column_effect_names.size());
  if (s.first_col_eff_on) {
    // Counts the entries in use anywhere in the list, while the loop below reads the first k, so
    // they must be packed at the front.
    const auto k = static_cast<std::size_t>(std::count_if(s.first_col_eff.begin(), s.first_col_eff.end(), [](int v) { return v >= 0; }));
    // The unsigned subtraction below would wrap round if k were larger than the number of column
    // effects.
    if (k > s.column_effect_names.size()) {
      con_printf(e, "FIRSTCOLEFF: names %zu row variables for the random column effects, but the model has %zu\n", k,
                 s.column_effect_names.size());
      con_printf(e, "Batch file %s specification invalid\n", "firstcoleff");
      fatal_error(e, 9, "firstcoleff");
    }
    for (std::size_t j = 0; j < k; ++j) {
      // The last k column effects take the new names: with 5 effects and k 2, entries 3 and 4.
      auto& entry = s.column_effect_names[s.column_effect_names.size() - k + j];
      entry[0] = name_at(s, level::row, s.first_col_eff[j]);
      entry[1] = name_from_text("Col Eff ");
    }
  }
  s.equation_labels.clear();
  s.gamma_labels.clear();
  s.parameter_labels.clear();
  const std::vector<TermNumbers> numbers = number_terms(s);
  bool labelled_in_block = false;
  for (int i = 0; i < s.fixed_terms.used(); ++i) {
    const ModelTerm& t = s.fixed_terms[i];
    const TermNumbers& n = numbers[static_cast<std::size_t>(i)];
    if (n.block_start) labelled_in_block = false;
    // Placeholders have no parameter, so after one the label indexes fall behind the record
    // indexes.
    if (t.factor_count == 0) continue;
    std::string parameter;
    if (is_intercept(t)) {
      parameter = format_text("theta%d", n.p);
    } else {
      parameter = format_text(t.factor_level[1] == level::column ? "B%d%d" : "G%d%d", n.p, n.number);
    }
    std::string gamma;
    if (is_intercept(t)) {
      gamma = "INTERCEPT,";
    } else if (t.is_product) {
      gamma = format_text("%8.8s*%s, ", name_at(s, level::row, t.factor_var[1]).data(),
                          trimmed(name_at(s, level::column, t.factor_var[2])).c_str());
    } else {
      gamma = format_text("%8.8s, ", name_at(s, t.factor_level[1], t.factor_var[1]).data());
    }
    // Only the first label of a block shows the level-1 name and P number; later ones are blank
    // but still stored, which keeps the three lists equally long.
    s.equation_labels.push_back(padded(labelled_in_block ? std::string()
                                                         : format_text("%8.8s, P%1.1d", name_at(s, 0, t.factor_var[0]).data(), n.p),
                                       30));
    s.gamma_labels.push_back(padded(gamma + parameter, 60));
    s.parameter_labels.push_back(parameter.substr(0, 9));
    labelled_in_block = true;
  }
  s.p = static_cast<int>(s.parameter_labels.size());
}

void print_centering_notes(std::FILE* out, int count, const std::vector<int>& codes, const NameList& names) {
  for (int code : {2, 1}) {
    int n = 0;
    // Each match adds 1; the count decides whether a note is printed and whether it says has or
    // have.
    for (int i = 0; i < count && static_cast<std::size_t>(i) < codes.size(); ++i) n += codes[static_cast<std::size_t>(i)] == code;
    if (n == 0) continue;
    std::fputc('\n', out);
    for (int i = 0; i < count && static_cast<std::size_t>(i) < codes.size(); ++i) {
      if (codes[static_cast<std::size_t>(i)] == code) std::fprintf(out, "%s ", trimmed(names.at(static_cast<std::size_t>(i))).c_str());
    }
    std::fprintf(out, code == 2 ? "%s been centered around the grand mean.\n" : "%s been centered around the cell mean.\n",
                 n == 1 ? "has" : "have");
  }
}

void print_model_specification(Engine& e, RunSettings& s, const std::string& command_file_named) {
  std::FILE* out = e.report.stream;
  const bool nonlinear = s.nonlinear_run != 0;
  const std::string count_name = s.count_var > 0 ? trimmed(name_at(s, 0, s.count_var)).substr(0, 8) : std::string();
  print_run_banner(e);
  std::fprintf(out, "\n SPECIFICATIONS FOR THIS %s RUN\n\n", e.params.name.c_str());
  std::fprintf(out, "\n  Problem Title: %s\n\n", s.title.c_str());
  std::fprintf(out, "  The data source for this run  = %s\n", e.run.data_source_name.c_str());
  std::fprintf(out, "  The command file for this run = %s\n", command_file_named.c_str());
  std::fprintf(out, "  Output file name              = %s\n", e.run.output_name.c_str());
  std::fprintf(out, "  The maximum number of level-1 units      = %d\n", static_cast<int>(s.mdm.cells));
  std::fprintf(out, "  The maximum number of row-level units    = %d\n", static_cast<int>(s.mdm.rows));
  std::fprintf(out, "  The maximum number of column-level units = %d\n", static_cast<int>(s.mdm.columns));
  std::fprintf(out, "  The maximum number of %siterations = %d\n", nonlinear ? "micro " : "", s.iterations);
  std::fprintf(out, "  Method of estimation: full%s", nonlinear ? " PQL\n" : " maximum likelihood\n");
  std::fprintf(out, "  The maximum number of iterations = %d\n", s.iterations);
  if (nonlinear) {
    std::fprintf(out, "  Maximum number of macro iterations = %ld\n", static_cast<long>(s.macro_iterations));
    std::fprintf(out, "\n  Distribution at Level-1: %s",
                 s.family == 1 ? (s.count_var ? "Binomial\n" : "Bernoulli\n") : "Poisson\n");
  }
  std::fprintf(out, "  Z-structure: %s", s.deflection == 2 ? "cumulative\n" : "independent\n");
  std::fprintf(out, "\n  The outcome variable is %s\n", s.outcome_name.c_str());
  std::fprintf(out, "\n  The model specified for the fixed effects was:\n");
  print_rule(e, 52);
  std::fputc('\n', out);

  std::fprintf(out, "\nLevel-1 Model\n\n");
  if (!nonlinear) {
    std::fprintf(out, "\tY = ");
  } else if (s.bernoulli) {
    std::fprintf(out, "\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = ");
  } else if (s.binomial) {
    std::fprintf(out, "\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n\tlog[P/(1-P)] = ", count_name.c_str(), count_name.c_str());
  } else if (s.poisson_constant) {
    std::fprintf(out, "\tE(Y|B) = L\n\tV(Y|B) = L\n\n\tlog[L] = ");
  } else {
    std::fprintf(out, "\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n\tlog[L] = ", count_name.c_str(), count_name.c_str());
  }
  const bool kept = !s.intercept_removed;
  // Numbering starts at P0 with the intercept and at P1 without it, as in number_terms. The
  // numbers here come from model_flag and those of the level-2 equations from the term records, so
  // they agree only if the records hold one block per flagged variable, in variable order.
  int k = kept ? 0 : 1;
  for (int i = 0; i <= s.mdm.n1; ++i) {
    if (i == 0) {
      if (kept) {
        std::fprintf(out, "P0 ");
        ++k;
      }
      continue;
    }
    if (s.model_flag.at(static_cast<std::size_t>(i)) != 1) continue;
    // Breaks the line before P5, P9 and P13; a longer equation runs on without further breaks.
    if (k == 5 || k == 9 || k == 13) std::fprintf(out, "\n            %s", kept ? "   " : "");
    if (k != (kept ? 0 : 1)) std::fprintf(out, "+ ");
    std::fprintf(out, "P%d*(%s) ", k, trimmed(name_at(s, 0, i)).substr(0, 8).c_str());
    ++k;
  }
  if (!nonlinear) std::fprintf(out, "+ e");
  std::fputc('\n', out);

  std::fprintf(out, "\nLevel-2 Model\n\n");
  s.row_effect_labels.clear();
  s.column_effect_labels.clear();
  const std::vector<TermNumbers> numbers = number_terms(s);
  // A negative link means no such effect, and an effect constrained to zero is left out of the
  // equation.
  const auto random = [](const TermTable& table, int link) { return link >= 0 && !table[link].is_fixed; };
  for (int i = 0; i < s.fixed_terms.used(); ++i) {
    const ModelTerm& t = s.fixed_terms[i];
    const TermNumbers& n = numbers[static_cast<std::size_t>(i)];
    // A placeholder's counters are -1, so its effects are numbered 0, as in P1 = 0 + b10 + c10.
    const int row = std::max(n.row, 0);
    const int column = std::max(n.column, 0);
    // Prints an effect and stores its label together, so the labels follow the fixed-effect
    // records and not the order of the random-term tables.
    const auto effect = [&](char letter, int number, std::vector<std::string>& labels) {
      const std::string label = format_text("%c%d%d", letter, n.p, number);
      std::fprintf(out, " + %s", label.c_str());
      labels.push_back(padded(label, 30));
    };
    if (n.block_start) {
      std::fprintf(out, "\tP%d = ", n.p);
      if (t.factor_count == 0) std::fprintf(out, "0");
      if (is_intercept(t)) std::fprintf(out, "theta(%d)", n.p);
    }
    if (t.factor_count == 0 || is_intercept(t)) {
      if (random(s.row_terms, t.row_link)) effect('b', row, s.row_effect_labels);
      if (random(s.column_terms, t.column_link)) effect('c', column, s.column_effect_labels);
    } else if (!t.is_product) {
      if (!n.block_start) std::fprintf(out, "         ");
      std::fprintf(out, t.factor_level[1] == level::column ? " + (B%d%d" : " + (G%d%d", n.p, n.number);
      // The counters are crossed here: the slope of a column variable varies over rows, so its b
      // takes the column number, and the slope of a row variable varies over columns, so its c
      // takes the row number. Row term 1 of P0 with a column effect prints (G01 + c01)*name.
      if (random(s.row_terms, t.row_link)) effect('b', column, s.row_effect_labels);
      if (random(s.column_terms, t.column_link)) effect('c', row, s.column_effect_labels);
      std::fprintf(out, ")*%s", trimmed(name_at(s, t.factor_level[1], t.factor_var[1])).c_str());
    } else {
      // Products are printed without random effects; their links are not looked at.
      if (!n.block_start) std::fprintf(out, "         ");
      std::fprintf(out, " + %s*", trimmed(name_at(s, level::row, t.factor_var[1])).c_str());
      std::fprintf(out, "%s*G%d%d", trimmed(name_at(s, level::column, t.factor_var[2])).c_str(), n.p, n.row);
    }
    std::fputc('\n', out);
  }
  print_centering_notes(out, s.mdm.n1 + 1, s.l1_centering, s.mdm.names[0]);
  print_centering_notes(out, s.mdm.nr + 1, s.row_centering, s.mdm.names[1]);
  print_centering_notes(out, s.mdm.nc + 1, s.column_centering, s.mdm.names[2]);
  if (nonlinear) {
    const char* sigma = s.fixed_sigma2 != 0.0 ? "1" : "sigma_squared";
    const std::string scaled = count_name + "*";
    std::fprintf(out, "\nLevel-1 variance = ");
    if (s.bernoulli) {
      std::fprintf(out, "%s/[P(1-P)]\n", sigma);
    } else if (s.binomial) {
      std::fprintf(out, "%s/[%sP(1-P)]\n", sigma, scaled.c_str());
    } else if (s.poisson_constant) {
      std::fprintf(out, "%s/L\n", sigma);
    } else {
      std::fprintf(out, "%s/(%sL)\n", sigma, scaled.c_str());
    }
  }
}

// Counts runs of records with the same level-1 variable: variables 0, 0, 0, 2, 2 give 3 and 2, and
// the remaining entries stay -1. Unlike number_terms, it does not treat placeholders apart.
void count_terms_per_coefficient(RunSettings& s) {
  std::vector<int>& counts = s.terms_per_coefficient;
  std::fill(counts.begin(), counts.end(), -1);
  std::size_t entry = 0;
  for (int i = 0; i < s.fixed_terms.used(); ++i) {
    const bool same = i > 0 && s.fixed_terms[i].factor_var[0] == s.fixed_terms[i - 1].factor_var[0];
    if (i == 0 || !same) {
      if (i > 0) ++entry;
      // entry grows by one at a time, so a single push_back makes it a valid index.
      if (entry >= counts.size()) counts.push_back(-1);
      counts[entry] = 1;
    } else {
      ++counts[entry];
    }
  }
}

}  // namespace trv::txk2
