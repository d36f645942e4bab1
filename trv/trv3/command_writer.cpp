/*
 * Turns the settings of a run into command-file text, one KEY:value line per setting, and saves
 * that text to a file. A Writer appends each line to one string, starting with the iteration and
 * model-type lines, then the equations block by block, then weights, residual files, tests and
 * output options. The settings hold variables as indices, which are looked up in the caller's
 * level-1 table or in the level-2 and level-3 tables of the settings. The text is complete before
 * the file is opened, and it can also be had without a file.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "command_file.h"
#include "model/command_lines.h"

namespace trv::trv3 {

namespace {

// Holds references to the settings and the level-1 names, so both must outlive it. The buffer is
// not cleared between calls, so one Writer serves one text.
class Writer {
 public:
  Writer(const RunSettings& s, const NameList& l1_names) : s_(s), l1_(l1_names) {}

  std::string text(const Engine& e, OutcomeName outcome);

 private:
  void put(const std::string& t) { out_ += t; }
  // An index outside the table throws from at(). A negative one does too, since the cast turns it
  // into a huge position.
  std::string name(const NameList& names, int index) const { return bare(names.at(static_cast<std::size_t>(index))); }
  std::string names(const NameList& table, const std::vector<int>& list) const {
    std::string t;
    for (std::size_t i = 0; i < list.size(); ++i) t += (i ? "," : "") + name(table, list[i]);
    return t;
  }
  void model_lines(int b, OutcomeName outcome);
  void level3_lines(int b, int c, int& r);
  void residual_lines();
  void tau_lines(const char* key, int q, const std::vector<int>& codes);
  void tau_lines(const char* key, int q, const std::vector<double>& given);

  const RunSettings& s_;
  const NameList& l1_;
  std::string out_;
};

// Two counters run side by side: slot numbers the level-1 variables, while c numbers just those in
// the model and indexes the level-2 rows. With model flags 1,0,1, slot 2 is coefficient 1.
void Writer::model_lines(int b, OutcomeName outcome) {
  const bool nonlinear = s_.nonlinear_run != 0;
  const bool plain = !s_.nonlinear_run && !s_.multinomial_run;
  if (nonlinear) {
    put("LEVEL1:Z=");
  } else {
    // The looked-up name follows the index into the table passed in; the other choice copies the
    // stored name unchanged.
    put("LEVEL1:" + (outcome == OutcomeName::current_index ? name(l1_, s_.outcome_index) : s_.outcome_name) + "=");
  }
  for (int slot = 0; slot < s_.num_l1_slots; ++slot) {
    if (s_.model(b, slot) != 1) continue;
    put(name(l1_, slot));
    const int c = s_.l1_centering.at(static_cast<std::size_t>(slot));
    if (plain && (c == 1 || c == 2)) put(format_text(",%d", c));
    // Each term brings its own plus sign, so RANDOM can follow directly, as in
    // LEVEL1:Y=A+B,1+RANDOM, and a block without terms still gives a well-formed line.
    put("+");
  }
  put("RANDOM\n");
  // Level-3 rows are numbered through the whole block, so r is passed by reference and keeps its
  // value between coefficients. If coefficient 0 has two level-2 terms, they use rows 0 and 1 and
  // coefficient 1 starts at row 2.
  int r = 0;
  for (int slot = 0, c = 0; slot < s_.num_l1_slots; ++slot) {
    if (s_.model(b, slot) != 1) continue;
    put("LEVEL2:" + name(l1_, slot) + "=");
    const int n = s_.row2_length(b, c);
    if (n > 0) {
      for (int k = 0; k < n; ++k) {
        const int v = s_.eq2(b, c, k);
        put((k ? "+" : "") + name(s_.mdm.l2_names, v));
        const int centering = s_.l2_centering.at(static_cast<std::size_t>(v));
        if (centering == 1 || centering == 2) put(format_text(",%d", centering));
      }
      if (s_.fixed2(b, c) == 0) put("+RANDOM");
      // The slash parts the model terms from the exploratory variables and is written even when
      // none follow. That list ends at its first empty entry.
      put("/");
      for (int k = 0; k < extra_slots && s_.extra2(b, c, k) != empty_entry; ++k) {
        put((k ? "," : "") + name(s_.mdm.l2_names, s_.extra2(b, c, k)));
      }
    }
    put("\n");
    level3_lines(b, c, r);
    ++c;
  }
}

// `write_level3_lines`: one LEVEL3: line per level-2 term of coefficient c.
void Writer::level3_lines(int b, int c, int& r) {
  if (c == 0) r = 0;
  for (int k = 0; k < s_.num_l2_slots && s_.eq2(b, c, k) != empty_entry; ++k, ++r) {
    put("LEVEL3:" + name(s_.mdm.l2_names, s_.eq2(b, c, k)) + "=");
    const int n = s_.row3_length(b, r);
    if (n == 0) {
      // With no terms before it, RANDOM takes no plus sign here, unlike the form after the last
      // term below.
      if (s_.fixed3(b, r) == 0) put("RANDOM");
    }
    for (int j = 0; j < n; ++j) {
      const int v = s_.eq3(b, r, j);
      put((j ? "+" : "") + name(s_.mdm.l3_names, v));
      if (s_.l3_centering.at(static_cast<std::size_t>(v)) == 2) put(",2");
      // The random mark, the slash and the exploratory list belong after the last term, giving for
      // example LEVEL3:X=A+B,2+RANDOM/C,D.
      if (j + 1 == n) {
        if (s_.fixed3(b, r) == 0) put("+RANDOM");
        put("/");
        for (int x = 0; x < extra_slots && s_.extra3(b, r, x) != empty_entry; ++x) {
          put((x ? "," : "") + name(s_.mdm.l3_names, s_.extra3(b, r, x)));
        }
      }
    }
    put("\n");
  }
}

// When no residual file is wanted, the three N lines are all that is written and the file type is
// left out. Otherwise each level gets its own Y or N line, and a name line if its name is not
// empty.
void Writer::residual_lines() {
  if (!s_.resfil_wanted[0] && !s_.resfil_wanted[1] && !s_.resfil_wanted[2]) {
    put("RESFIL1:N\nRESFIL2:N\nRESFIL3:N\n");
    return;
  }
  switch (s_.resfile_type) {
    case 2: put("RESFILTYPE:FREEFORMAT\n"); break;
    case 3: put("RESFILTYPE:SYSTAT\n"); break;
    case 5: put("RESFILTYPE:SAS\n"); break;
    case 6: put("RESFILTYPE:SPSS\n"); break;
    case 8: put("RESFILTYPE:STATA\n"); break;
    default: break;
  }
  const NameList& n2 = s_.mdm.l2_names;
  const NameList& n3 = s_.mdm.l3_names;
  if (!s_.resfil_wanted[0]) {
    put("RESFIL1:N\n");
  } else {
    // An empty list still keeps its slash, so the position tells the level: level-1 variables A
    // and B alone give RESFIL1:Y/A,B//.
    put("RESFIL1:Y/" + names(l1_, s_.res1_list_l1) + "/" + names(n2, s_.res1_list_l2) + "/" +
        names(n3, s_.res1_list_l3) + "\n");
    if (!s_.resfil_names[0].empty()) put("RESFIL1NAME:" + s_.resfil_names[0] + "\n");
  }
  if (!s_.resfil_wanted[1]) {
    put("RESFIL2:N\n");
  } else {
    put("RESFIL2:Y/" + names(n2, s_.res2_list_l2) + "/" + names(n3, s_.res2_list_l3) + "\n");
    if (!s_.resfil_names[1].empty()) put("RESFIL2NAME:" + s_.resfil_names[1] + "\n");
  }
  if (!s_.resfil_wanted[2]) {
    put("RESFIL3:N\n");
  } else {
    put("RESFIL3:Y/" + names(n3, s_.res3_list_l3) + "\n");
    if (!s_.resfil_names[2].empty()) put("RESFIL3NAME:" + s_.resfil_names[2] + "\n");
  }
}

// One line per equality set, its element numbers (the leader first), as the parser reads them.
void Writer::tau_lines(const char* key, int q, const std::vector<int>& codes) {
  // A symmetric q by q matrix has q(q+1)/2 distinct elements. The list's own size caps the count,
  // so a shorter list is not read past its end.
  const int elements = std::min(q * (q + 1) / 2, static_cast<int>(codes.size()));
  for (int i = 0; i < elements; ++i) {
    // A positive code marks the leader of a set, zero a free element, and a negative code holds
    // the leader's number, counted from 1. For q = 2 the codes 1,0,-1 give elements 1 and 3 on one
    // line.
    if (codes[static_cast<std::size_t>(i)] <= 0) continue;
    put(format_text("%s%d", key, i + 1));
    for (int j = i + 1; j < elements; ++j) {
      if (codes[static_cast<std::size_t>(j)] == -(i + 1)) put(format_text(",%d", j + 1));
    }
    put("\n");
  }
}

// The values are stored as a full q by q matrix by rows, but just the lower triangle is written:
// for q = 2, positions 0, 2 and 3. An element without a given value becomes E.
void Writer::tau_lines(const char* key, int q, const std::vector<double>& given) {
  put(key);
  for (int i = 0, k = 0; i < q; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double v = given.at(static_cast<std::size_t>(i * q + j));
      put(k ? "," : "");
      put(v == not_given ? std::string("E") : format_text("%lf", v));
    }
  }
  put("\n");
}

std::string Writer::text(const Engine& e, OutcomeName outcome) {
  put(format_text("#This command file was run with %s\n", e.run.data_source_name.c_str()));
  // The suffix goes on the NUMIT line of a plain run and on MACROIT otherwise. A value other than
  // 0 or 1 writes no suffix.
  const char* suffix = s_.iteration_continue == 0 ? ",N" : s_.iteration_continue == 1 ? ",Y" : "";
  if (!s_.nonlinear_run && !s_.multinomial_run) {
    put(format_text("NUMIT:%ld%s\n", static_cast<long>(s_.micro_iterations), suffix));
    put("STOPVAL:" + command_text::stopping_value_text(s_.stop_micro) + "\n");
    put("NONLIN:n\n");
  } else {
    put("STOPMICRO:" + command_text::stopping_value_text(s_.stop_micro) + "\n");
    put("STOPMACRO:" + command_text::stopping_value_text(s_.stop_macro) + "\n");
    put(format_text("MACROIT:%ld%s\n", static_cast<long>(s_.macro_iterations), suffix));
    put(format_text("MICROIT:%ld\n", static_cast<long>(s_.micro_iterations)));
    put("NONLIN:");
    if (s_.nonlinear_type == 1) put(s_.count_variable_given ? "BINOMIAL" : "BERNOULLI");
    if (s_.nonlinear_type == 2) put("POISSON");
    if (s_.nonlinear_type == 3) {
      put(format_text("%s,%ld", s_.ordinal_run ? "ORDINAL" : "MULTINOMIAL", static_cast<long>(s_.num_categories)));
    }
    put("\n");
    if (s_.nonlinear_type == 1 && !s_.count_variable_given) {
      put(format_text("LAPLACE:%s,%d\n", s_.laplace6 ? "y" : "n", s_.laplace_iterations));
    }
    if (s_.taylor_order) put(format_text("TAYLOR:%d\n", s_.taylor_order));
  }
  for (int b = 0; b < s_.blocks; ++b) model_lines(b, outcome);
  const auto weight = [&](const char* key, const NameList& table, int v) {
    // Index 0 stands for no variable here, so the name in slot 0 of a table cannot appear on these
    // lines.
    put(std::string(key) + (v == 0 ? std::string("NONE") : name(table, v)) + "\n");
  };
  weight("LEVEL1WEIGHT:", l1_, s_.l1_weight_var);
  weight("LEVEL2WEIGHT:", s_.mdm.l2_names, s_.l2_weight_var);
  weight("LEVEL3WEIGHT:", s_.mdm.l3_names, s_.l3_weight_var);
  weight("VARIANCEKNOWN:", l1_, s_.vknown_var);
  if (s_.mdm.delete_now == 0) {
    std::vector<int> list;
    for (std::size_t i = 0; i < s_.deletion_vars.size(); ++i) {
      // Entry i belongs to variable i + 1, and values from 2 up select it: 0,2,3 lists variables 2
      // and 3.
      if (s_.deletion_vars[i] >= 2) list.push_back(static_cast<int>(i) + 1);
    }
    put("LEVEL1DELETION:" + (list.empty() ? std::string("NONE") : names(l1_, list)) + "\n");
  }
  residual_lines();
  if (s_.hypotheses_given) {
    // Hypotheses count from 1 and the loop ends at the first one without rows, so they must be
    // filled without gaps. A hypothesis with several rows gives several lines with the same GAMMA
    // number.
    for (int h = 1; h <= max_hypotheses && s_.contrast_rows[static_cast<std::size_t>(h - 1)] > 0; ++h) {
      for (const ContrastRow& row : s_.gamma_contrasts) {
        if (row.hypothesis != h) continue;
        put(format_text("GAMMA%d:", h));
        for (std::size_t i = 0; i < row.values.size(); ++i) put(format_text(i ? ",%.4f" : "%.4f", row.values[i]));
        put("\n");
      }
    }
  }
  if (s_.pv_mode) put("PLAUSVALS:" + names(l1_, s_.pv_vars) + "\n");
  if (s_.seen.contau2) tau_lines("CONTAU2:", s_.tau_pi_q, s_.tau_pi_equal);
  if (s_.seen.contau3) tau_lines("CONTAU3:", s_.tau_beta_q, s_.tau_beta_equal);
  if (s_.seen.esttau2) tau_lines("ESTTAU2:", s_.tau_pi_q, s_.tau_pi_given);
  if (s_.seen.esttau3) tau_lines("ESTTAU3:", s_.tau_beta_q, s_.tau_beta_given);
  put(format_text("FISHERTYPE:%d\n", s_.fisher_type));
  if (s_.print_vc_files) put(s_.print_vc_files == 1 ? "PRINTVARIANCE-COVARIANCE:Y\n" : "PRINTVARIANCE-COVARIANCE:A\n");
  put("HYPOTH:n\n");
  if (s_.fixed_sigma2 != 0.0) put(format_text("FIXSIGMA2:%lf\n", s_.fixed_sigma2));
  // The degrees of freedom are written just with a deviance.
  if (s_.deviance != not_given) {
    put(format_text("DEVIANCE:%lf\n", s_.deviance));
    put(format_text("DF:%ld\n", s_.deviance_df));
  }
  put(format_text("FIXTAU2:%ld\nFIXTAU3:%ld\n", static_cast<long>(s_.fixtau2), static_cast<long>(s_.fixtau3)));
  if (s_.debug_level) put(format_text("DEBUG:%ld\n", static_cast<long>(s_.debug_level)));
  put("CONSTRAIN:");
  if (s_.num_folded_gammas == 0) {
    put("N");
  } else {
    for (std::size_t i = 0; i < s_.gamma_constraints.size(); ++i) {
      // The sign of a stored constraint is dropped, so 1,-1,0 is written as 1,1,0.
      put(format_text(i ? ",%ld" : "%ld", static_cast<long>(std::abs(s_.gamma_constraints[i]))));
    }
  }
  put("\n");
  if (s_.graph_requested) put("GRAPHGAMMAS:" + s_.graph_file_name + "\n");
  put("OUTPUT:" + s_.report_file_name + "\n");
  put(s_.full_output ? "FULLOUTPUT:Y\n" : "FULLOUTPUT:N\n");
  put("TITLE:" + s_.title + "\n");
  put(format_text("ACCEL:%d\n", s_.accel));
  put("LVR-BETA:");
  if (s_.lvr_on == 0) {
    put("N");
  } else {
    for (std::size_t i = 0; i < s_.lvr_roles.size(); ++i) {
      put(i ? "," : "");
      put(s_.lvr_roles[i] == 1 ? "O" : s_.lvr_roles[i] == 2 ? "P" : "I");
    }
  }
  put("\n");
  if (!s_.start_values_file.empty()) {
    put("STARTVALS:" + s_.start_values_file + (s_.start_values_write_only ? "/writeonly" : "") + "\n");
  }
  return out_;
}

}  // namespace

std::string command_file_text(const Engine& e, const RunSettings& s, const NameList& l1_names, OutcomeName outcome) {
  return Writer(s, l1_names).text(e, outcome);
}

void write_command_file(Engine& e, const RunSettings& s, const std::string& file_name, const NameList& l1_names,
                        OutcomeName outcome) {
  // The text is built first because opening with "w+" empties an existing file; an exception while
  // building leaves that file untouched.
  const std::string text = command_file_text(e, s, l1_names, outcome);
  std::FILE* f = open_file(e, file_name, "w+");
  write_bytes(e, text.data(), text.size(), f);
  // Buffered bytes may reach the disk only at the close, so a failure there counts as a failed
  // write.
  if (std::fclose(f) != 0) fatal_error(e, 5);
}

}  // namespace trv::trv3
