/*
 * Supplies the engine with this module's parameters and fatal-error handling, and prepares the
 * lists that a run's settings rest on. The engine gets the message table and the error routine
 * through the parameter record. The list makers take their sizes from the MDM header, so n1, nr
 * and nc must be set before the name tables or the per-variable lists are made. These lists hold
 * one entry more than the count, with entry 0 standing for the intercept.
 */
#include "settings.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/console.h"
#include "base/fatal.h"

namespace trv::txk2 {

namespace {

using C = FatalChannel;
using A = FatalArg;

// The position in the table is the fatal code, so entries cannot be reordered or dropped: code 2
// is the third entry.
constexpr FatalMessage fatal_table[] = {
    fatal_text::none,
    fatal_text::empty_file,
    {C::report, A::text, " No more %s-level groups left for analysis\n"},
    fatal_text::out_of_memory,
    {C::console, A::text, " Unexpected end of file on read: %s\n"},
    fatal_text::write_failed,
    fatal_text::temp_file,
    fatal_text::bad_format,
    {C::console, A::text, " Error in batch file at line %s\n"},
    fatal_text::does_not_exist,
    {C::console, A::text, "Level 1 variables must be specified in the order of the MDM file %s\n"},
    fatal_text::fixed_portion,
    fatal_text::not_invertible,
    {C::report, A::text, ""},  // code 13: printed by txk2_error_routine
    fatal_text::no_response,
    fatal_text::covariance_components,
    {C::console, A::none,
     "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
     "to a constant, or delete one or more of the random effects from the model.\n"},
};

void txk2_error_routine(Engine& e, int code, std::string_view text, int /*exit_status*/) {
  // Code 13 has an empty text in the table because its message is printed here.
  if (code == 13) {
    print_starting_values_failure(e, text, "was");
  } else {
    print_fatal_message(e, code, text);
  }
  finish_fatal_error(e);  // a nonlinear run's report is cut where it stands
}

}  // namespace

EngineParams txk2_params() {
  EngineParams p;
  p.name = "TXK2";
  p.version = "6.02";
  p.mdm_magic = "SSTXK2";
  p.mdm_version = 6.02f;
  p.fatal_messages = fatal_table;
  p.error_routine = txk2_error_routine;
  p.program_file = "TXK2S";
  p.option_letters = "i:p:r:wvI:P:R:WV";
  p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n";
  // Must stay the position of fatal_text::no_response in fatal_table.
  p.no_response_code = 14;
  p.always_pause = true;
  p.work_file_names = 4;
  return p;
}

int TermTable::used() const {
  // A free record ends the count even if later ones are in use, so tables must be filled without
  // gaps.
  int n = 0;
  while (n < capacity() && records[static_cast<std::size_t>(n)].in_use) ++n;
  return n;
}

void TermTable::clear() {
  for (ModelTerm& t : records) t = ModelTerm{};
}

void make_intercept_names(CrossMdm& mdm, int k) {
  static const char* const intercepts[3] = {"INTRCPT1    ", " ICPTROW    ", " ICPTCOL    "};
  const int counts[3] = {mdm.n1, mdm.nr, mdm.nc};
  for (int t = 0; t < 3; ++t) {
    if (k >= 0 && k != t) continue;
    NameList& list = mdm.names[static_cast<std::size_t>(t)];
    // assign replaces the whole list, so names already stored there are lost.
    list.assign(static_cast<std::size_t>(counts[t]) + 1, blank_name());
    list[0] = name_from_text(intercepts[t]);
  }
}

void remove_name_entry(std::vector<std::string>& list, int i, int count, int kind) {
  if ((kind != 1 && kind != 2) || i < 0 || count > static_cast<int>(list.size())) return;
  const std::size_t width = kind == 1 ? 30 : 60;
  // With count 4 and i 1, entries 2 and 3 move to 1 and 2, and entry 3 is then blanked; the list
  // keeps its size.
  for (int k = i; k + 1 < count; ++k) {
    const std::string& next = list[static_cast<std::size_t>(k) + 1];
    list[static_cast<std::size_t>(k)] = next.substr(0, std::min(next.size(), width - 1));
  }
  if (count > 0) list[static_cast<std::size_t>(count) - 1] = blank_name().str();
}

std::string trimmed(const NameField& name) {
  std::string_view v = name.view();
  const std::size_t first = v.find_first_not_of(' ');
  // An all-blank name gives an empty string.
  if (first == std::string_view::npos) return {};
  v = v.substr(first);
  return std::string(v.substr(0, v.find(' ')));
}

void allocate_variable_lists(RunSettings& s) {
  const auto n1 = static_cast<std::size_t>(s.mdm.n1) + 1;
  const auto nr = static_cast<std::size_t>(s.mdm.nr) + 1;
  const auto nc = static_cast<std::size_t>(s.mdm.nc) + 1;
  for (std::vector<int>* v : {&s.model_flag, &s.l1_centering, &s.l1_keep, &s.deletion_basis, &s.terms_per_coefficient}) {
    v->assign(n1, 0);
  }
  for (std::vector<int>* v : {&s.row_centering, &s.row_keep}) v->assign(nr, 0);
  for (std::vector<int>* v : {&s.column_centering, &s.column_keep}) v->assign(nc, 0);
  s.row_extra.clear();
  s.column_extra.clear();
  // -1 marks an unused slot because 0 is itself a valid index, that of the intercept name.
  s.first_col_eff.assign(nc, -1);
  s.coefficient_names.clear();
}

}  // namespace trv::txk2
