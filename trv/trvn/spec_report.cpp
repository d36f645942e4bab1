/*
 * Writes the run settings to the report, then walks the model as nested loops over coefficients,
 * their level-2 variables and, for a three-level run, the level-3 variables of each term. The same
 * pass that prints a table row also appends its labels to the lists kept in the settings, so row
 * order and label order agree. Marks seen on the way are remembered in flags, which decide the
 * footnotes printed after the table. The model lists and the centering codes in the labels must be
 * complete before the call.
 */
#include "spec_report.h"

#include "base/console.h"
#include "base/report.h"
#include "model/report_head.h"

namespace trv::trvn {

namespace {

const char* name_of(const RunSettings& s, int level, int index) {
  return s.mdm.names[static_cast<std::size_t>(level)][static_cast<std::size_t>(index)].data();
}

// Both forms are 18 characters wide with a one-digit number (6 + 8 + 4 and 8 + 6 + 4), and the
// column padding in print_specification counts on that width.
std::string coefficient_label(const RunSettings& s, int p) {
  const int var = s.coefficients[static_cast<std::size_t>(p)];
  // Number 0 is kept for the intercept: without one, the first coefficient (p = 0) becomes P1.
  const int number = p + (s.l1_intercept_off ? 1 : 0);
  return var == 0 ? format_text("      %8.8s, P%1.1d", name_of(s, 0, var), number)
                  : format_text("%8.8s slope, P%1.1d", name_of(s, 0, var), number);
}

char centering_mark(int code) { return code == 1 ? '*' : code == 2 ? '%' : ' '; }

// A label as the result tables keep it: at most 19 characters.
std::string table_label(const std::string& label) { return label.substr(0, 19); }

}  // namespace

void print_specification(Engine& e, const Variant& v, RunSettings& s, const std::string& command_file) {
  ModelLabels& labels = s.labels;
  // Emptied because the loops below append, so a second call would double the entries. The
  // centering list is input to this function and must not be cleared here.
  labels.level1.clear();
  labels.level2.clear();
  labels.level3.clear();
  print_banner(e);
  rep_printf(e, "\n SPECIFICATIONS FOR THIS %s RUN\n\n", v.word);
  rep_printf(e, "\n  Problem Title: %s\n\n", s.title.c_str());
  rep_printf(e, "  The data source for this run  = %s\n", e.run.mdm_name.c_str());
  rep_printf(e, "  The command file for this run = %s\n", command_file.c_str());
  rep_printf(e, "  Output file name              = %s\n", s.output_name.c_str());
  rep_printf(e, "  The maximum number of level-2 units = %d\n", static_cast<int>(s.mdm.persons));
  if (v.three_level) rep_printf(e, "  The maximum number of level-3 units = %d\n", static_cast<int>(s.mdm.units));
  rep_printf(e, "  The maximum number of iterations = %d\n", static_cast<int>(s.iterations));
  rep_printf(e, "\n  The outcome variable is %s\n", s.outcome_name.c_str());
  rep_printf(e, "\n  The model specified for the fixed effects was:\n");
  print_rule(e, 52);
  if (v.three_level) {
    rep_printf(e, "\n   Level-1                Level-2           Level-3");
    rep_printf(e, "\n ---------------------  ---------------   ----------------");
  } else {
    rep_printf(e, "\n   Level-1                  Level-2");
    rep_printf(e, "\n   Coefficients");
    rep_printf(e, "             Predictors");
    rep_printf(e, "\n ----------------------   ---------------");
  }
  rep_printf(e, "\n");
  bool fixed_seen = false, group_seen = false, grand_seen = false, l2_grand_seen = false;
  // Runs on across coefficients, as the level-3 lists are indexed by term: if the first
  // coefficient has 2 level-2 variables, the second one starts at term 2.
  int term = 0;
  for (int p = 0; p < s.coefficient_count(); ++p) {
    // Must match the numbering in coefficient_label, since the B and G labels start with this
    // number.
    const int number = p + (s.l1_intercept_off ? 1 : 0);
    const bool fixed = s.l2_fixed[static_cast<std::size_t>(p)] != 0;
    const int centering = labels.centering[static_cast<std::size_t>(p)];
    fixed_seen = fixed_seen || fixed;
    group_seen = group_seen || centering == 1;
    grand_seen = grand_seen || centering == 2;
    rep_printf(e, "%c%c", fixed ? '#' : ' ', centering_mark(centering));
    const std::vector<int>& row = s.l2_rows[static_cast<std::size_t>(p)];
    if (v.three_level) {
      const std::string l1_label = coefficient_label(s, p);
      rep_printf(e, "%s    ", l1_label.c_str());
      // A coefficient without level-2 variables only ends its line; it adds no labels and does not
      // advance the term.
      if (row.empty()) rep_printf(e, "\n");
      for (std::size_t q = 0; q < row.size(); ++q, ++term) {
        const int k = row[q];
        const int slot = static_cast<int>(q) + (s.l2_intercept_off ? 1 : 0);
        // Skips the level-1 column: 2 marks + 18 label characters + 4 blanks = 24.
        if (q > 0) rep_printf(e, "%24s", "");
        // A term beyond the end of the list counts as not fixed.
        const bool l3_fixed = static_cast<std::size_t>(term) < s.l3_fixed.size() && s.l3_fixed[static_cast<std::size_t>(term)] != 0;
        // Index 0 is the intercept, which takes no centering mark.
        const int c2 = k == 0 ? 0 : s.l2_centering[static_cast<std::size_t>(k)];
        fixed_seen = fixed_seen || l3_fixed;
        group_seen = group_seen || c2 == 1;
        grand_seen = grand_seen || c2 == 2;
        const std::string l2_label = format_text("%8.8s, B%1.1d%1.1d", name_of(s, 1, k), number, slot);
        rep_printf(e, "%c%c%s", l3_fixed ? '#' : ' ', centering_mark(c2), l2_label.c_str());
        const std::vector<int> empty;
        // A term without a level-3 row is treated as having no variables, so it gets a line but no
        // label entries.
        const std::vector<int>& l3 = static_cast<std::size_t>(term) < s.l3_rows.size() ? s.l3_rows[static_cast<std::size_t>(term)] : empty;
        if (l3.empty()) rep_printf(e, "\n");
        for (std::size_t k3 = 0; k3 < l3.size(); ++k3) {
          const int x = l3[k3];
          const bool c3 = x != 0 && s.l3_centering[static_cast<std::size_t>(x)] == 2;
          grand_seen = grand_seen || c3;
          // The 24 columns before the level-2 entry plus its 2 marks and 13 label characters make
          // 39.
          if (k3 > 0) rep_printf(e, "%39s", "");
          // The digits are coefficient, level-2 slot and position in the level-3 row: number 1,
          // slot 0 and k3 = 2 give G102.
          const std::string l3_label = format_text("%8.8s, G%1.1d%1.1d%1.1d", name_of(s, 2, x), number, slot, static_cast<int>(k3));
          rep_printf(e, "   %c%s\n", c3 ? '%' : ' ', l3_label.c_str());
          // All three lists grow together, blanks included, so one index addresses the same gamma
          // in each.
          labels.level1.push_back(q == 0 && k3 == 0 ? table_label(l1_label) : std::string());
          labels.level2.push_back(k3 == 0 ? table_label(l2_label) : std::string());
          labels.level3.push_back(table_label(l3_label));
        }
      }
    } else {
      const std::string l1_label = coefficient_label(s, p);
      rep_printf(e, " %s    ", l1_label.c_str());
      if (row.empty()) rep_printf(e, "\n");
      for (std::size_t q = 0; q < row.size(); ++q) {
        const int k = row[q];
        const bool c2 = k != 0 && s.l2_centering[static_cast<std::size_t>(k)] == 2;
        l2_grand_seen = l2_grand_seen || c2;
        rep_printf(e, "%c", c2 ? '$' : ' ');
        if (q > 0) rep_printf(e, "%25s", "");
        const std::string l2_label = format_text("%8.8s, B%1.1d%1.1d", name_of(s, 1, k), number, static_cast<int>(q));
        rep_printf(e, " %s\n", l2_label.c_str());
        labels.level1.push_back(q == 0 ? table_label(l1_label) : std::string());
        // Here each level-2 variable is one gamma, so no entry is blank, and the level-3 list
        // stays empty.
        labels.level2.push_back(table_label(l2_label));
      }
    }
  }
  rep_printf(e, "\n");
  if (v.three_level) {
    // The flags pool marks from all levels of the table, hence the general wording; the two-level
    // branch keeps a separate '$' for level 2.
    if (fixed_seen) rep_printf(e, " '#' - The residual parameter variance for the parameter has been set to zero\n");
    if (group_seen) rep_printf(e, " '*' - This variable has been centered around its group mean\n");
    if (grand_seen) rep_printf(e, " '%%' - This variable has been centered around its grand mean\n");
  } else {
    if (fixed_seen) rep_printf(e, "'#' - The residual parameter variance for this level-1 coefficient has been set\n      to zero.\n");
    if (group_seen) rep_printf(e, "'*' - This level-1 predictor has been centered around its group mean.\n");
    if (grand_seen) rep_printf(e, "'%%' - This level-1 predictor has been centered around its grand mean.\n");
    if (l2_grand_seen) rep_printf(e, "'$' - This level-2 predictor has been centered around its grand mean.\n");
  }
}

}  // namespace trv::trvn
