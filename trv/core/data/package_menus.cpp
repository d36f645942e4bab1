// Console menus of the package readers: the ID variables and the variables of the MDM.
#include <algorithm>

#include "base/console.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "data/package_readers.h"

namespace trv {

namespace {

struct Listed {
  std::vector<int> index;  // menu number - 1 -> variable index (`find_spss_var`)
};

// Unlisted variables get no menu number, so numbers run without gaps in file order. With variables
// 0 and 2 listed and 1 not, `index` is {0, 2} and the answer 2 means vars[2].
Listed listed_variables(const PackageFile& file) {
  Listed l;
  for (std::size_t i = 0; i < file.vars.size(); ++i) {
    if (file.vars[i].listed) l.index.push_back(static_cast<int>(i));
  }
  return l;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The text is formatted first and then printed through "%s", so a percent sign in the result is
// not read as a conversion again.
void print_format(Engine& e, const std::string& format, int a, int b = 0) {
  con_printf(e, "%s", format_text(format.c_str(), a, b).c_str());
}
#pragma GCC diagnostic pop

Listed list_variables(Engine& e, const PackageFile& file, int level_number, const std::string& heading) {
  const Listed l = listed_variables(file);
  print_format(e, heading, level_number);
  const int n = static_cast<int>(l.index.size());
  // Three entries a row: with n = 7 the rows start at k = 0, 3 and 6, and the last holds a single
  // entry.
  for (int k = 0; k < n; k += 3) {
    for (int j = k; j < std::min(n, k + 3); ++j) {
      con_printf(e, "%s For %.9s enter %2d", j == k ? "" : "   ",
                 file.vars[static_cast<std::size_t>(l.index[static_cast<std::size_t>(j)])].name.data(), j + 1);
    }
    con_printf(e, "\n");
  }
  return l;
}

// Numeric variables already taken as IDs are counted too; select_package_variables subtracts them
// itself.
int numeric_count(const PackageFile& file) {
  return static_cast<int>(std::count_if(file.vars.begin(), file.vars.end(),
                                        [](const PackageVar& v) { return v.listed && v.numeric; }));
}

// The ID questions; true when `index` may be the ID (messages printed otherwise).
bool usable_id(Engine& e, const PackageVar& var, const MenuSpec& spec, int numeric_ids) {
  // A negative `numeric_ids` means that no ID has been accepted yet, so either kind passes.
  // Afterwards 1 (numeric) or 0 (character) must be matched.
  const int kind = var.numeric ? 1 : 0;
  if (numeric_ids >= 0 && kind != numeric_ids) {
    con_printf(e, "%s", spec.kind_mismatch.c_str());
    return false;
  }
  // The width limit holds for character IDs only: 12 passes, 13 is refused.
  if (!var.numeric && var.width > 12) {
    con_printf(e, "Your ID variable is longer than 12 characters.\n");
    return false;
  }
  // Refuses a variable that already answered an earlier ID question.
  if (var.mark != var_mark::unused) {
    con_printf(e, " Not a valid variable. Try again.\n");
    return false;
  }
  return true;
}

// Each question gets up to max_answers tries, and a refused answer uses one up. Running out of
// them, or of SYSTAT console input, ends in fatal_error with the menu's code.
void ask_ids(Engine& e, PackageFile& file, const Listed& l, const MenuSpec& spec, bool systat, int& numeric_ids) {
  const int n = static_cast<int>(l.index.size());
  for (const MenuSpec::IdQuestion& q : spec.ids) {
    bool done = false;
    for (int attempt = 0; attempt < max_answers && !done; ++attempt) {
      long answer = 0;
      if (systat) {
        con_printf(e, "%s", q.systat_prompt.c_str());
        std::string line;
        if (!read_console_line(e, line)) fatal_error(e, spec.fatal_code);
        answer = leading_int(line);
        if (answer < 1 || answer > n) {
          con_printf(e, " Not a valid variable. Try again.\n");
          continue;
        }
      } else {
        answer = ask_int(e, 1, n, q.prompt);
      }
      PackageVar& var = file.vars[static_cast<std::size_t>(l.index[static_cast<std::size_t>(answer - 1)])];
      if (!usable_id(e, var, spec, numeric_ids)) continue;
      // Set only after usable_id has accepted the variable, so a refused answer does not fix the
      // kind. As a reference it also hands the kind back to the caller.
      numeric_ids = var.numeric ? 1 : 0;
      var.mark = q.mark;
      done = true;
    }
    if (!done) fatal_error(e, spec.fatal_code);
  }
}

}  // namespace

// Rebuilds the list that the menu was numbered from, so `number` means what the user saw there.
// Gives -1 when the level has no package file or the number is outside 1..n.
int find_spss_var(const RawData& raw, int lev, int number) {
  const PackageFile* file = raw.level[static_cast<std::size_t>(lev)].package.get();
  if (file == nullptr) return -1;
  const Listed l = listed_variables(*file);
  if (number < 1 || number > static_cast<int>(l.index.size())) return -1;
  return l.index[static_cast<std::size_t>(number - 1)];
}

MenuSpec two_level_menu() {
  MenuSpec spec;
  spec.ids.push_back({var_mark::first_id, " What variable is the group ID?", " What variable is the group ID? "});
  return spec;
}

// The level's package file must already be loaded, since it is dereferenced unchecked. IDs are
// asked before variables because their marks decide what may still be chosen.
void select_package_variables(Engine& e, RawData& raw, int lev, int level_number, const MenuSpec& spec,
                              NameList& names, int& numeric_ids) {
  PackageFile& file = *raw.level[static_cast<std::size_t>(lev)].package;
  const bool systat = e.run.raw_data_type == raw_type::systat;
  // Marks left from an earlier pass would make usable_id refuse variables and would lower
  // `available`.
  clear_package_marks(raw, lev);
  const std::string where = spec.label.empty() ? format_text("level-%d", level_number) : spec.label;
  std::string heading = " The available " + where + " variables are:\n";
  std::string systat_choice = spec.systat_choice;
  if (systat && spec.label.empty()) heading = spec.systat_heading;
  if (systat && !spec.label.empty()) {
    heading = "\n" + heading;
    systat_choice = " Please specify " + where + " variable #%2d: (enter 0 to end) ";
  }
  const Listed l = list_variables(e, file, level_number, heading);
  const int n = static_cast<int>(l.index.size());
  ask_ids(e, file, l, spec, systat, numeric_ids);
  if (systat) con_printf(e, "%s", spec.systat_after_ids.c_str());

  // Numeric variables that may still be chosen: the numeric IDs are not.
  int available = numeric_count(file);
  for (const PackageVar& var : file.vars) {
    // Negative marks are the IDs. With 6 numeric variables listed and one of them the ID, 5
    // remain; a character ID takes nothing off.
    if (var.mark < 0 && var.numeric) --available;
  }
  int chosen = 0;
  while (chosen < available) {
    // A positive choice_limit wins. Otherwise SYSTAT allows chosen + 25 and the others the numeric
    // count + 25. The loop below runs to `limit` inclusive, so the first SYSTAT variable gets 26
    // tries, and counting restarts for each variable.
    const int limit = spec.choice_limit > 0 ? spec.choice_limit : (systat ? chosen : numeric_count(file)) + 25;
    bool accepted = false;
    bool ended = false;
    for (int attempt = 0; attempt <= limit && !accepted && !ended; ++attempt) {
      long answer = 0;
      if (systat) {
        // Without a label the format takes the level and then the variable number; with one,
        // `where` is already in the text and only the number is left to fill in.
        if (spec.label.empty()) {
          print_format(e, systat_choice, level_number, chosen + 1);
        } else {
          print_format(e, systat_choice, chosen + 1);
        }
        std::string line;
        if (!read_console_line(e, line)) fatal_error(e, spec.fatal_code);
        // Only the first character is tested, so "07" also ends the list instead of choosing
        // variable 7.
        if (!line.empty() && line[0] == '0') {
          ended = true;
          break;
        }
        answer = leading_int(line);
        // The range test must come first, as it guards the index into `l.index`. An ID variable is
        // turned down here as not valid.
        if (answer < 1 || answer > n ||
            file.vars[static_cast<std::size_t>(l.index[static_cast<std::size_t>(answer - 1)])].mark < 0) {
          con_printf(e, " Not a valid variable. Try again.\n");
          continue;
        }
      } else {
        con_printf(e, " Please specify %s variable #%2d ", where.c_str(), chosen + 1);
        answer = ask_int(e, 0, n, "(enter 0 to end):");
        if (answer == 0) {
          ended = true;
          break;
        }
      }
      const int index = l.index[static_cast<std::size_t>(answer - 1)];
      PackageVar& var = file.vars[static_cast<std::size_t>(index)];
      if (!var.numeric) {
        con_printf(e, " This is a character variable!\n");
        continue;
      }
      // Outside SYSTAT a numeric ID is caught here as well, because its mark is no longer unused.
      if (var.mark != var_mark::unused) {
        con_printf(e, "You have already chosen that variable!\n");
        continue;
      }
      mark_package_selected(e, raw, lev, index);
      accepted = true;
    }
    // Must precede the `accepted` test: ending with 0 leaves `accepted` false, and a normal finish
    // would otherwise be fatal.
    if (ended) break;
    if (!accepted) fatal_error(e, spec.fatal_code);
    ++chosen;
  }
  const NameList selected = package_selected_names(raw, lev);
  // Entry 0 is the intercept, so selected variable i lands in names[i + 1]. Three choices give
  // four entries; none leaves the intercept alone.
  names.assign(selected.size() + 1, blank_name());
  names[0] = intercept_name(level_number);
  std::copy(selected.begin(), selected.end(), names.begin() + 1);
}

}  // namespace trv
