/*
 * Turns the text of a command file into the settings of one run. Defaults are written first; then
 * a Parser takes the lines in file order, finds the keyword that begins each one and stores its
 * value in RunSettings. A LEVEL1 line pulls the LEVEL2 lines that follow it from the same queue,
 * and each of those pulls its LEVEL3 lines, so the order of model lines in the file has to follow
 * the order of the terms. The counters in seen record what the file has settled, and lines that
 * depend on the model's size are refused until the model has been read. Combinations of keywords
 * are judged after the last line, because their lines may come in different orders.
 */
#include "command_file.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "model/command_file.h"

namespace trv::trv3 {

namespace {

// Compares letters without regard to case over the length of the prefix only. The casts to
// unsigned char are needed because toupper has undefined behaviour for negative char values.
bool starts_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Strips spaces only, so a tab stays part of the text. The result is a view into the caller's
// characters, and text made only of spaces gives an empty view.
std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Keeps empty pieces and returns at least one piece: "A,,B" gives "A", "" and "B", and empty text
// gives one empty piece. The pieces are views, valid only while the split text lives.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Empty text gives '\0', which equals none of the letters callers compare with, so an empty value
// simply matches no answer.
char first_upper(std::string_view v) {
  return v.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
}

// A term "name[,c]".
struct Term {
  std::string_view name;
  // '\0' means that the term has no option; "X," with nothing after the comma counts the same.
  char option = '\0';
};
// Takes the single character right after the comma as the option, without trimming: "SES,2" gives
// "SES" and '2', while "SES, 2" gives a blank as the option, which the callers treat as invalid.
Term split_term(std::string_view term) {
  const std::size_t comma = term.find(',');
  if (comma == std::string_view::npos) return {trim(term), '\0'};
  const std::string_view after = term.substr(comma + 1);
  return {trim(term.substr(0, comma)), after.empty() ? '\0' : after[0]};
}

// Index of `name` among records 0..n of `names`, or -1.
int lookup(const NameList& names, int n, std::string_view name) {
  // Only the first 12 characters take part in the search, so longer text is found by its
  // beginning.
  NameField f = name_from_text(name.substr(0, 12));
  return find_var_name(names, n, f);
}

enum class Key {
  accel, taylor, printvc, graphgammas, numit, macroit, microit, nonlin, level1deletion, popavit, laplace,
  plausvals, lvr, hetit, nobase, fixsigma2, stopval, stopmicro, stopmacro, startvals, esttau2, esttau3, contau2,
  contau3, gamma, constrain, deviance, df, hypoth, dofisher, fishertype, title, output, fulloutput, level1weight,
  level2weight, level3weight, varianceknown, fixtau2, fixtau3, level1, resfil1, resfil2, resfil3, resfil1name,
  resfil2name, resfil3name, resfiltype, debug,
};

// Pairs the opening letters of a line with the case in Parser::keyword that handles it. Most words
// include the colon, which keeps "LEVEL1:" apart from "LEVEL1WEIGHT:"; those without one leave
// room for text before the colon, as in "GAMMA2:".
struct Keyword {
  const char* word;
  Key key;
};

// In the order of matching: the first keyword that begins the line decides.
constexpr Keyword keywords[] = {
    {"ACCEL:", Key::accel}, {"TAYLOR:", Key::taylor}, {"PRINTVARIANCE-COVARIANCE:", Key::printvc},
    {"GRAPHGAMMAS:", Key::graphgammas}, {"NUMIT:", Key::numit}, {"MACROIT:", Key::macroit},
    {"MICROIT:", Key::microit}, {"NONLIN:", Key::nonlin}, {"LEVEL1DELETION:", Key::level1deletion},
    {"POPAVIT:", Key::popavit}, {"LAPLACE:", Key::laplace}, {"PLAUSVALS:", Key::plausvals},
    {"LVR-BETA:", Key::lvr}, {"HETIT:", Key::hetit}, {"NOBASE:", Key::nobase}, {"FIXSIGMA2:", Key::fixsigma2},
    {"STOPVAL:", Key::stopval}, {"STOPMICR", Key::stopmicro}, {"STOPMACR", Key::stopmacro},
    {"STARTVALS:", Key::startvals}, {"ESTTAU2:", Key::esttau2}, {"ESTTAU3:", Key::esttau3},
    {"CONTAU2:", Key::contau2}, {"CONTAU3:", Key::contau3}, {"GAMMA", Key::gamma}, {"CONSTRAIN", Key::constrain},
    {"DEVIANCE:", Key::deviance}, {"DF:", Key::df}, {"HYPOTH:", Key::hypoth}, {"DOFISHER:", Key::dofisher},
    {"FISHERTYPE:", Key::fishertype}, {"TITLE:", Key::title}, {"OUTPUT:", Key::output},
    {"FULLOUTPUT:", Key::fulloutput}, {"LEVEL1WEIGHT:", Key::level1weight}, {"LEVEL2WEIGHT:", Key::level2weight},
    {"LEVEL3WEIGHT:", Key::level3weight}, {"VARIANCEKNOWN:", Key::varianceknown}, {"FIXTAU2:", Key::fixtau2},
    {"FIXTAU3:", Key::fixtau3}, {"LEVEL1:", Key::level1}, {"RESFIL1:", Key::resfil1}, {"RESFIL2:", Key::resfil2},
    {"RESFIL3:", Key::resfil3}, {"RESFIL1NAME:", Key::resfil1name}, {"RESFIL2NAME:", Key::resfil2name},
    {"RESFIL3NAME:", Key::resfil3name}, {"RESFILTYPE:", Key::resfiltype}, {"DEBUG:", Key::debug},
};

// Gives a new parse its starting values before a line is read. The plausible-value fields, the
// title and the report name have no line here, so this list does not restart them.
void set_defaults(RunSettings& s) {
  s.accel = 5;
  s.taylor_order = 0;
  s.graph_requested = 0;
  s.graph_file_name.clear();
  s.micro_iterations = 0;
  s.macro_iterations = 0;
  // Stays in force unless a NUMIT: or MACROIT: line carries an answer of its own.
  s.iteration_continue = 2;
  s.fisher_type = 2;
  s.stop_micro = 1.0e-6;
  s.stop_macro = 1.0e-4;
  s.fixed_sigma2 = 0.0;
  s.deviance = not_given;
  s.deviance_df = 0;
  s.fixtau2 = s.fixtau3 = 3;
  s.laplace6 = 0;
  s.laplace_iterations = 50;
  s.popav_iterations = s.hetero_iterations = s.debug_level = 0;
  s.resfile_type = 6;
  s.resfil_names = {};
  s.resfil_wanted = {};
  s.l1_weight_var = s.l2_weight_var = s.l3_weight_var = s.vknown_var = s.count_variable = 0;
  s.count_variable_given = 0;
  s.nonlinear_type = s.ordinal_run = 0;
  s.num_categories = 0;
  s.contrast_rows.fill(0);
  s.gamma_contrasts.clear();
  s.hypotheses_given = s.constraints_given = s.lvr_on = s.start_values_write_only = 0;
  s.lvr_roles.clear();
  s.gamma_constraints.clear();
  s.constraint_matrix.clear();
  s.num_folded_gammas = 0;
  s.start_values_file.clear();
  // A negative size means not yet worked out; tau_size fills it on first use. Zero could not serve
  // as the mark, because a model without random effects really has size 0.
  s.tau_pi_q = s.tau_beta_q = -1;
  s.tau_pi_given.clear();
  s.tau_beta_given.clear();
  s.tau_pi_equal.clear();
  s.tau_beta_equal.clear();
  s.num_pi = s.num_l2_coefs = s.num_gammas = s.num_beta = s.num_l2_fixed = s.num_l3_fixed = 0;
  s.l1_intercept_removed = 0;
  s.outcome_index = 0;
  s.line_number = 0;
  s.seen = Settled{};
  s.num_l1_slots = 0;
  // Makes room for a single set of equations. A multinomial or ordinal NONLIN: line allocates the
  // tables again for its categories.
  allocate_model_tables(s, 1);
}

class Parser {
 public:
  // Takes over the lines but only refers to the engine and the settings, so both must outlive the
  // parser.
  Parser(Engine& e, RunSettings& s, std::vector<CommandLine> lines) : e_(e), s_(s), lines_(std::move(lines)) {}

  // Handles one line per pass, though next_ may move on by many: a LEVEL1 line consumes its LEVEL2
  // and LEVEL3 lines before control returns here.
  void run() {
    while (next_ < lines_.size()) {
      const CommandLine& line = lines_[next_++];
      // Counted before the line can be skipped, so that messages give its position in the file and
      // not its position among the lines used.
      ++s_.line_number;
      text_ = line.text;
      if (!command_line_used(e_, line)) continue;
      const Keyword* found = nullptr;
      for (const Keyword& k : keywords) {
        if (starts_ci(text_, k.word)) {
          found = &k;
          break;
        }
      }
      if (found == nullptr) {
        // An unknown word is reported and passed over, not fatal. LEVEL2: and LEVEL3: are not in
        // the keyword table, so such a line ends up here when no model line before it asked for
        // it.
        con_printf(e_, "Unrecognized control word, ignored: %s\n", text_.c_str());
        wait_for_return(e_);
        continue;
      }
      std::string_view value = std::string_view(text_).substr(std::string_view(found->word).size());
      // The table holds these three words without their endings or colon, so the value is taken
      // from behind the colon: "STOPMICRO:0.001" gives "0.001" and not "O:0.001".
      if (found->key == Key::stopmicro || found->key == Key::stopmacro || found->key == Key::constrain) {
        const std::size_t colon = text_.find(':');
        value = std::string_view(text_).substr(colon + 1);
      }
      // The value is passed as a copy because reading a model line replaces text_. level1_line
      // still holds views into its value while it reads the LEVEL2 and LEVEL3 lines, and views
      // into text_ would be left dangling.
      keyword(found->key, std::string(value));
    }
    final_checks();
  }

 private:
  // Ends the run with the number of the line last read, which inside a model is the LEVEL2 or
  // LEVEL3 line in hand.
  [[noreturn]] void line_error() { fatal_error(e_, 8, format_text("%3d", s_.line_number)); }
  [[noreturn]] void stop(const char* message) {
    // Printed through "%s" so that a percent sign in a message, which may quote the user's text,
    // is not taken as a format.
    con_printf(e_, "%s", message);
    error_stop(e_);
  }
  // A whole number or a real number of the line (see whole_number_in_range, real_number).
  int count(std::string_view what, std::string_view text, long lowest, long highest = INT_MAX) {
    return whole_number_in_range(e_, s_.line_number, text_, what, text, lowest, highest);
  }
  double real(std::string_view what, std::string_view text) {
    return real_number(e_, s_.line_number, text_, what, text);
  }
  // The whole number `text` holds, in or out of [lowest, highest] (the caller judges the range);
  // text that is no whole number is refused naming that range.
  long whole(std::string_view what, std::string_view text, long lowest, long highest) {
    // NaN fails the comparison with its own floor, and infinity fails the 1e15 bound, so neither
    // reaches the cast; both go on to count(), which words the refusal. A value such as 99 against
    // a range of 1 to 10 is returned as it is.
    const double v = command_number(text);
    if (v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<long>(v);
    return count(what, text, lowest, highest);
  }
  int whole_number(const char* keyword, std::string_view value) {
    int n = 0;
    const std::string problem = whole_number_problem(keyword, value, n);
    if (!problem.empty()) stop(problem.c_str());
    return n;
  }
  [[noreturn]] void invalid(const char* label, std::string_view name) {
    con_printf(e_, "Batch file %s specification invalid\n", label);
    // Without a name to blame, the whole current line is quoted.
    fatal_error(e_, 9, name.empty() ? std::string_view(text_) : name);
  }
  // Asks for at least one line of each level, which is what the keywords that need the model's
  // counts test before using them.
  bool model_complete() const {
    return s_.seen.level1_model > 0 && s_.seen.level2_lines > 0 && s_.seen.level3_lines > 0;
  }

  // The level-n variable named `name` within [lowest, n]; otherwise exit 9 with `label`.
  int variable(int level, std::string_view name, int lowest, const char* label) {
    const NameList& names = level == 1 ? s_.mdm.l1_names : level == 2 ? s_.mdm.l2_names : s_.mdm.l3_names;
    // Level 1 is searched up to the slot count and not the number of data variables, because an
    // ordinal run adds THOLD names behind them. With 5 variables and 4 categories there are 8
    // slots, so indices 6 and 7 (THOLD2 and THOLD3) can be found.
    const int n = level == 1 ? s_.num_l1_slots - 1 : level == 2 ? s_.mdm.n2 : s_.mdm.n3;
    const int index = lookup(names, n, name);
    // A failed lookup gives -1, below each lowest that callers pass. They pass 0 where slot 0, the
    // intercept, is acceptable and 1 where a real variable is required.
    if (index < lowest || index > n) invalid(label, name);
    return index;
  }

  // Stores the index of a named variable, or 0 for NONE. A found index must be at least 1, so 0 in
  // the field keeps the one meaning "no variable". Text after a comma is ignored.
  void weight(std::string_view value, int level, int& field, const char* label) {
    if (starts_ci(value, "NONE")) {
      field = 0;
    } else {
      const std::string_view name = trim(value.substr(0, value.find(',')));
      const NameList& names = level == 1 ? s_.mdm.l1_names : level == 2 ? s_.mdm.l2_names : s_.mdm.l3_names;
      // Level 1 is limited to the data variables here, unlike in variable(), so a THOLD name
      // cannot be chosen.
      const int n = level == 1 ? s_.mdm.n1 : level == 2 ? s_.mdm.n2 : s_.mdm.n3;
      const int index = lookup(names, n, name);
      if (index < 1 || index > n) invalid(label, value);
      field = index;
    }
  }

  void keyword(Key key, const std::string& value);
  void nonlin(std::string_view value);
  void level1_line(std::string_view value);
  // A LEVEL2:/LEVEL3: line cut into its coefficient name, terms and '/' list (upper case).
  struct ModelLine {
    std::string name, terms, list;
    // Tells "/" with nothing behind it from a line without a slash; an empty list still counts as
    // given.
    bool has_list = false;
  };
  // Gives nullopt when the next line that is not a '#' line has another keyword; that line then
  // stays unread.
  std::optional<ModelLine> read_model_line(const char* keyword);
  // Calls store(k, index, term, piece) for each named term; true when RANDOM is among them.
  template <class Store>
  bool each_term(int level, std::string_view terms, int capacity, Store store);
  // These two return false when the expected line is absent, and have then changed nothing in the
  // model.
  bool level2_line(int coef, int block);
  bool level3_line(int r, int block, std::string_view expected);
  const CommandLine* next_model_line(const char* keyword);
  void residual(int file, std::string_view value);
  // Size q of Tau(pi) (level 2) or Tau(beta) (level 3), fixed by the first ESTTAU/CONTAU line.
  int tau_size(int level, const char* kind);
  void tau_given(int level, std::string_view value);
  void tau_equal(int level, std::string_view value);
  void gamma(std::string_view rest);
  void lvr(std::string_view value);
  void final_checks();

  Engine& e_;
  RunSettings& s_;
  // Not changed after construction, which keeps the pointers returned by next_model_line valid.
  std::vector<CommandLine> lines_;
  // Index of the next unread line, shared by run() and next_model_line so that a model line is
  // consumed just once.
  std::size_t next_ = 0;
  // The line that messages quote. It is replaced while a model is being read, so a view into it
  // must not be kept across read_model_line.
  std::string text_;
  // Number of LEVEL1 lines so far; before the increment it is also the block index of the one
  // being read.
  int blocks_read_ = 0;
  int thresholds_ = 0;
  std::vector<std::string> threshold_names_;  // THOLD terms of the LEVEL1 line
  int r_ = 0;  // running level-2 coefficient of the block
  // Set by LEVEL1:, RESFIL2: and RESFIL3:. After that a multinomial or ordinal NONLIN: is refused,
  // since it allocates the model tables anew.
  bool model_or_residual_seen_ = false;
};

// Stores one value, or hands it to the method for its keyword. Most cases also raise a counter in
// seen, even for an answer like "N", so that declining a feature counts as having settled it.
void Parser::keyword(Key key, const std::string& value) {
  Settled& seen = s_.seen;
  switch (key) {
    case Key::accel: s_.accel = count("the acceleration interval", value, 0); break;
    case Key::taylor:
      s_.taylor_order = count("the order of the Taylor correction", value, 2, 4);
      // The range check above lets 3 through, so it is refused here.
      if (s_.taylor_order != 2 && s_.taylor_order != 4) stop("taylor must be set to 2 or 4!\n");
      break;
    case Key::printvc:
      if (first_upper(value) == 'Y') s_.print_vc_files = 1;
      if (first_upper(value) == 'A') s_.print_vc_files = 2;
      break;
    case Key::graphgammas:
      s_.graph_file_name = value;
      ++s_.graph_requested;
      break;
    case Key::numit:
    case Key::macroit: {
      // Stays negative when the value holds no answer, and the default is then kept. The same
      // value is read again below for its number.
      int answer = -1;
      const std::string problem =
          command_text::continue_answer_problem(key == Key::macroit ? "MACROIT:" : "NUMIT:", value, answer);
      if (!problem.empty()) stop(problem.c_str());
      if (answer >= 0) s_.iteration_continue = answer;
      if (key == Key::macroit) {
        // Zero is accepted here, unlike for NUMIT: and MICROIT:, because final_checks reads it as
        // "no macro iterations".
        s_.macro_iterations = whole_number("MACROIT:", value);
        break;
      }
      s_.micro_iterations = whole_number("NUMIT:", value);
      if (s_.micro_iterations < 1) stop("numit must be greater than 0!\n");
      ++seen.iterations;
      // Counted apart from seen.iterations because final_checks has to tell NUMIT: from MICROIT:;
      // only NUMIT: is refused in a nonlinear model.
      ++seen.numit;
      break;
    }
    case Key::microit:
      s_.micro_iterations = whole_number("MICROIT:", value);
      if (s_.micro_iterations < 1) stop("microit must be greater than 0!\n");
      ++seen.iterations;
      break;
    case Key::nonlin: nonlin(value); break;
    case Key::level1deletion:
      ++seen.deletion;
      if (starts_ci(value, "NONE")) break;
      for (std::string_view name : split(value, ',')) {
        const int index = lookup(s_.mdm.l1_names, s_.mdm.n1, trim(name));
        if (index < 1 || index > s_.mdm.n1) invalid("level1deletion", trim(name));
        // Variables are numbered from 1 but this table from 0, so variable 1 is marked at position
        // 0.
        s_.deletion_vars.at(static_cast<std::size_t>(index - 1)) = 2;
      }
      break;
    case Key::popavit:
      if (first_upper(value) == 'Y') {
        s_.popav_iterations = 1;
      } else if (first_upper(value) == 'N') {
        s_.popav_iterations = -1;  // no population-average model
      } else {
        // A count is stored as it is; "Y" above stands for 1 and "N" for -1, which keeps a refusal
        // distinct from a count of 0.
        s_.popav_iterations = count("the number of population-average iterations", value, 0);
      }
      break;
    case Key::laplace:
      if (first_upper(value) == 'Y') {
        ++s_.laplace6;
        const std::size_t comma = value.find(',');
        if (comma != std::string::npos) {
          // The limit is optional: "Y,100" sets 100, while "Y" alone keeps the default of 50.
          s_.laplace_iterations = count("the iteration limit", std::string_view(value).substr(comma + 1), 1);
        }
      }
      break;
    case Key::plausvals:
      ++seen.plausvals;
      // The length is tested too, so that a list whose first variable begins with N is not taken
      // for a refusal.
      if (first_upper(value) == 'N' && value.size() == 1) break;
      if (seen.level1_model == 0) stop("plausvals must be specified after level-1 model\n");
      // Only the change into this mode starts the index at 0. A later PLAUSVALS: line replaces the
      // list of variables but keeps the index reached.
      if (!s_.pv_mode) {
        s_.pv_mode = 1;
        s_.pv_first_run = 1;
        s_.pv_index = 0;
      }
      s_.pv_vars.clear();
      for (std::string_view name : split(value, ',')) s_.pv_vars.push_back(variable(1, trim(name), 0, "plausvals"));
      s_.pv_count = static_cast<int>(s_.pv_vars.size());
      if (s_.pv_index == 0 && !s_.pv_vars.empty()) s_.pv_current_var = s_.pv_vars[0];
      break;
    case Key::lvr: lvr(value); break;
    case Key::hetit:
      s_.hetero_iterations = count("the number of iterations", value, 0);
      ++seen.hetero;
      break;
    // Raises the same counter as a LEVEL1 line does, so either one settles the question of the
    // intercept; the value itself is not read.
    case Key::nobase: ++seen.l1_intercept; break;
    case Key::fixsigma2:
      // A value that begins with N keeps the default of 0.0 but is still counted as an answer.
      if (first_upper(value) != 'N') {
        const std::string problem = command_text::fixsigma2_problem(value, s_.fixed_sigma2);
        if (!problem.empty()) stop(problem.c_str());
      }
      ++seen.fixsigma2;
      break;
    case Key::stopval:
      // Writes the same field as STOPMICRO:, so the later of the two lines holds. They are counted
      // apart because final_checks refuses only STOPVAL: in a nonlinear model.
      s_.stop_micro = command_number(value);
      check_criterion(e_, s_.stop_micro, s_.line_number, text_);
      ++seen.stopval;
      break;
    case Key::stopmicro:
      s_.stop_micro = command_number(value);
      check_criterion(e_, s_.stop_micro, s_.line_number, text_);
      ++seen.stopmicro;
      break;
    case Key::stopmacro:
      s_.stop_macro = command_number(value);
      check_criterion(e_, s_.stop_macro, s_.line_number, text_);
      break;
    case Key::startvals: {
      // The upper-case copy serves the search alone; the file name itself keeps its case, which
      // matters on some file systems.
      std::string upper = upper_text(value);
      const std::size_t at = upper.find("/WRITEONLY");
      if (at != std::string::npos) {
        // nothing of this engine writes start values: the promised file would never come
        con_printf(e_, "STARTVALS:%s: TRV3S writes no start-value file (/WRITEONLY); name an existing file to "
                       "start from its values\n", value.c_str());
        error_stop(e_);
      } else {
        if (!file_exists(value)) {
          con_printf(e_, "Cannot open %s for starting values\n", value.c_str());
          error_stop(e_);
        }
        s_.start_values_file = value;
      }
      break;
    }
    case Key::esttau2: tau_given(2, value); break;
    case Key::esttau3: tau_given(3, value); break;
    case Key::contau2: tau_equal(2, value); break;
    case Key::contau3: tau_equal(3, value); break;
    // Skips the five letters of GAMMA, leaving the hypothesis number in front of the colon:
    // "GAMMA2:1,0" passes on "2:1,0".
    case Key::gamma: gamma(std::string_view(text_).substr(5)); break;
    case Key::constrain: {
      const char c = first_upper(value);
      if (c == 'Y') break;
      ++seen.constraints;
      if (c == 'N') break;
      if (!model_complete()) stop("Constraints must be specified after complete model\n");
      // Only the first list creates the zeros. A later line overwrites from the first gamma on and
      // leaves the labels beyond its own length as they were.
      if (!s_.constraints_given) s_.gamma_constraints.assign(static_cast<std::size_t>(s_.num_gammas), 0);
      s_.constraints_given = 1;
      const std::vector<std::string_view> codes = split(value, ',');
      for (std::size_t i = 0; i < codes.size() && i < s_.gamma_constraints.size(); ++i) {
        // whole() lets a number outside the range through, so that constraint_label_problem can
        // refuse it with its own message.
        const long label = whole("a constraint label", codes[i], 0, s_.num_gammas);
        const std::string problem = command_text::constraint_label_problem(label, s_.num_gammas);
        if (!problem.empty()) stop(problem.c_str());
        s_.gamma_constraints[i] = static_cast<int>(label);
      }
      break;
    }
    case Key::deviance:
      s_.deviance = real("the deviance", value);
      ++seen.deviance;
      break;
    case Key::df:
      s_.deviance_df = count("the number of parameters", value, 0);
      ++seen.df;
      break;
    case Key::hypoth:
      if (first_upper(value) == 'N') ++seen.hypoth;
      break;
    // Shares fisher_type with FISHERTYPE:, so whichever line comes last decides.
    case Key::dofisher:
      if (first_upper(value) == 'N') s_.fisher_type = 0;
      if (first_upper(value) == 'Y') s_.fisher_type = 2;
      break;
    case Key::fishertype:
      if (value.empty() || value[0] < '0' || value[0] > '2') stop("\nInvalid type of Fisher acceleration.\n");
      s_.fisher_type = value[0] - '0';
      break;
    case Key::title:
      // Cut to title_capacity characters without a message.
      s_.title = value.substr(0, title_capacity);
      ++seen.title;
      break;
    case Key::output:
      s_.report_file_name = std::string(trim(value));
      ++seen.output;
      break;
    case Key::fulloutput:
      if (first_upper(value) == 'Y') s_.full_output = 1;
      if (first_upper(value) == 'N') s_.full_output = 0;
      break;
    case Key::level1weight:
      weight(value, 1, s_.l1_weight_var, "wgtvar1");
      ++seen.l1_weight;
      break;
    case Key::level2weight:
      weight(value, 2, s_.l2_weight_var, "wgtvar2");
      ++seen.l2_weight;
      break;
    case Key::level3weight:
      weight(value, 3, s_.l3_weight_var, "wgtvar3");
      ++seen.l3_weight;
      break;
    // Reuses the lookup for weights, so NONE and unknown names behave the same. A variable chosen
    // here makes final_checks set the fixed sigma2 to 1.0.
    case Key::varianceknown: weight(value, 1, s_.vknown_var, "autovknown"); break;
    case Key::fixtau2: s_.fixtau2 = count("the Tau(0) fix-up", value, 0, 5); break;
    case Key::fixtau3: s_.fixtau3 = count("the Tau(0) fix-up", value, 0, 5); break;
    case Key::level1:
      model_or_residual_seen_ = true;
      level1_line(value);
      break;
    case Key::resfil1: residual(0, value); break;
    case Key::resfil2: residual(1, value); break;
    case Key::resfil3: residual(2, value); break;
    case Key::resfil1name: s_.resfil_names[0] = value; break;
    case Key::resfil2name: s_.resfil_names[1] = value; break;
    case Key::resfil3name: s_.resfil_names[2] = value; break;
    case Key::resfiltype: {
      // default_residual_names picks the file extension by these codes, so a new type needs an
      // entry there as well.
      constexpr std::pair<const char*, int> types[] = {
          {"FREEFORMAT", 2}, {"SYSTAT", 3}, {"SAS", 5}, {"SPSS", 6}, {"STATA", 8}};
      int type = 0;
      for (const auto& [word, code] : types) {
        if (starts_ci(value, word)) {
          type = code;
          break;
        }
      }
      if (type == 0) stop("Invalid resfiltype.\n");
      s_.resfile_type = type;
      break;
    }
    case Key::debug: s_.debug_level = count("the debug level", value, 0); break;
  }
}

void Parser::nonlin(std::string_view value) {
  // Counted before the value is looked at, so "N" also settles the question.
  ++s_.seen.nonlinear;
  const std::size_t comma = value.find(',');
  const std::string_view type = trim(value.substr(0, comma));
  const std::string_view extra = comma == std::string_view::npos ? std::string_view() : trim(value.substr(comma + 1));
  if (type.size() == 1 && first_upper(type) == 'N') return;
  const std::string word = upper_text(type);
  if (word == "BINOMIAL" || word == "BERNOULLI") {
    // Both words give type 1. What separates them later is whether a count variable follows the
    // comma; the Laplace check accepts only a run without one.
    s_.nonlinear_type = 1;
  } else if (word == "POISSON") {
    s_.nonlinear_type = 2;
  } else if (word == "MULTINOMIAL" || word == "ORDINAL") {
    s_.nonlinear_type = 3;
    // Must be set before make_category_tables is called, which chooses the layout of the tables by
    // it.
    s_.ordinal_run = word == "ORDINAL" ? 1 : 0;
  } else {
    con_printf(e_, "Incorrect non-linear type: %.*s\n", static_cast<int>(type.size()), type.data());
    error_stop(e_);
  }
  if (s_.nonlinear_type == 3) {
    // The category tables replace the ones that model and level-2 or level-3 residual lines have
    // already written to or looked names up in, so this line has to come first.
    if (model_or_residual_seen_) stop("Nonlin:ordinal/multinomial must be specified before model or residual file\n");
    if (extra.empty()) stop("For multinomial/ordinal, you must specify the number of categories\n");
    make_category_tables(e_, s_, count("the number of categories", extra, 2, 1000000));
    return;
  }
  if (!extra.empty()) {
    // Index 0 is not accepted, which leaves 0 free to mean that there is no count variable.
    s_.count_variable = variable(1, extra, 1, "nlcntvar");
    ++s_.count_variable_given;
  }
}

// Looks past '#' lines for a line with the given keyword and consumes it only if it is there. With
// two '#' lines in front of it, next_ and the line number both advance by 3. A blank line ends the
// search like a line with another keyword.
const CommandLine* Parser::next_model_line(const char* keyword) {
  std::size_t at = next_;
  int counted = 0;
  while (at < lines_.size() && !lines_[at].text.empty() && lines_[at].text[0] == '#') {
    ++at;
    ++counted;
  }
  if (at >= lines_.size() || !starts_ci(lines_[at].text, keyword)) {
    // The '#' lines are consumed but the other line is not, so the caller's caller, or run(), can
    // still read it.
    next_ = at;
    s_.line_number += counted;
    return nullptr;
  }
  next_ = at + 1;
  s_.line_number += counted + 1;
  return &lines_[at];
}

// Reads one set of equations. Each predictor is marked in the model and its LEVEL2 line is read at
// once, so the file must give the LEVEL2 lines in the order of the terms, each followed by its own
// LEVEL3 lines.
void Parser::level1_line(std::string_view value) {
  Settled& seen = s_.seen;
  // A multinomial outcome has one set of equations fewer than it has categories: 4 categories
  // allow 3 LEVEL1 lines. Other runs allow one.
  const int allowed = s_.nonlinear_type == 3 && !s_.ordinal_run ? s_.num_categories - 1 : 1;
  const int b = blocks_read_++;
  if (b >= allowed) stop("You have too many sets of equations!\n");
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) fatal_error(e_, 8, value);
  ++seen.level1_model;
  ++seen.l1_intercept;
  ++seen.outcome;
  ++seen.blocks;
  // These counts and r_ describe a single block and start over with each LEVEL1 line, while
  // num_gammas keeps running across blocks.
  s_.num_pi = 0;
  s_.num_l2_coefs = 0;
  r_ = 0;
  const std::string_view outcome = trim(value.substr(0, eq));
  const int out = variable(1, outcome, 1, "outvar");
  // In this table -1 marks the outcome, 1 a predictor and 0 an unused variable. level2_line looks
  // for 1, so the outcome is never taken for a coefficient.
  s_.model(b, out) = -1;
  s_.outcome_index = out;
  s_.res1_l1.at(static_cast<std::size_t>(out)) = 1;
  std::string_view rest = value.substr(eq + 1);
  int coef = 0;
  // The text is not trimmed at this point, so the word has to follow the '=' directly to be
  // recognized as the intercept.
  if (starts_ci(rest, "INTRCPT1")) {
    s_.model(b, 0) = 1;
    ++s_.num_pi;
    level2_line(coef++, b);
    const std::size_t plus = rest.find('+');
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
  } else {
    s_.l1_intercept_removed = 1;
    s_.model(b, 0) = 0;
  }
  int previous = 0;
  for (std::string_view piece : split(rest, '+')) {
    // RANDOM carries no meaning at level 1 and is passed over, as are empty pieces from a doubled
    // or trailing '+'.
    if (trim(piece).empty() || starts_ci(trim(piece), "RANDOM")) continue;
    const Term t = split_term(piece);
    int centering = 0;
    if (t.option != '\0') {
      if (t.option != '1' && t.option != '2') {
        con_printf(e_, "invalid option on level-1 variable, %c\n", t.option);
        error_stop(e_);
      }
      centering = t.option - '0';
    }
    if (starts_ci(t.name, "THOLD")) {
      ++thresholds_;
      threshold_names_.emplace_back(t.name);
      // With m categories the thresholds are THOLD2 to THOLD(m-1), which makes m - 2 of them: 4
      // categories allow 2. final_checks tests for too few.
      if (s_.ordinal_run && thresholds_ > s_.num_categories - 2) {
        con_printf(e_, "You have specified more than %d thresholds in the command file!\n", s_.num_categories - 2);
        error_stop(e_);
      }
    }
    const int index = variable(1, t.name, 1, "level1");
    // Predictors must come in the order of their indices. level2_line finds its coefficient by
    // counting marked slots upward, and a term out of order would make that count land on another
    // variable.
    if (index < previous) fatal_error(e_, 10);
    previous = index;
    if (centering != 0) s_.l1_centering.at(static_cast<std::size_t>(index)) = centering;
    s_.model(b, index) = 1;
    s_.res1_l1.at(static_cast<std::size_t>(index)) = 1;
    ++s_.num_pi;
    level2_line(coef++, b);
  }
}

std::optional<Parser::ModelLine> Parser::read_model_line(const char* keyword) {
  const CommandLine* line = next_model_line(keyword);
  if (line == nullptr) return std::nullopt;
  // From here on messages quote the model line and no longer the LEVEL1 line that led to it.
  text_ = line->text;
  // The whole line is raised to upper case, so names, RANDOM and the list reach the callers in one
  // case.
  std::string text = upper_text(line->text);
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) line_error();
  ModelLine m;
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos && slash < eq) line_error();  // the list follows the equation
  if (slash != std::string::npos) {
    m.has_list = true;
    m.list = text.substr(slash + 1);
    // The list is cut off before the terms are taken, or its names would end up in the last term.
    // The '=' lies before the slash, so eq stays valid.
    text.erase(slash);
  }
  // 7 is the length of both "LEVEL2:" and "LEVEL3:". The keyword was matched before and holds no
  // '=', so eq is at least 7. "LEVEL2:INTRCPT1=INTRCPT2+SES,2+RANDOM" gives the name "INTRCPT1"
  // and the terms "INTRCPT2+SES,2+RANDOM".
  m.name = std::string(trim(std::string_view(text).substr(7, eq - 7)));
  m.terms = text.substr(eq + 1);
  return m;
}

template <class Store>
bool Parser::each_term(int level, std::string_view terms, int capacity, Store store) {
  bool random = false;
  int k = 0;
  for (std::string_view piece : split(terms, '+')) {
    if (trim(piece).empty()) continue;
    if (starts_ci(trim(piece), "RANDOM")) {
      random = true;
      continue;
    }
    const Term t = split_term(piece);
    const int index = variable(level, t.name, 0, level == 2 ? "level2" : "level3");
    // Checked before store runs, so store is not handed a position beyond the table. k counts
    // named terms only; RANDOM and empty pieces take no position.
    if (k >= capacity) line_error();
    store(k++, index, t, piece);
  }
  return random;
}

// Reads the LEVEL2 line of the block's coefficient number coef and, for each of its terms, the
// LEVEL3 line that belongs to it. Without RANDOM among the terms the coefficient is recorded as
// fixed.
bool Parser::level2_line(int coef, int b) {
  const std::optional<ModelLine> line = read_model_line("LEVEL2:");
  if (!line) return false;
  ++s_.seen.level2_lines;
  if (line->has_list) {
    ++s_.seen.level2_lists;
    ++s_.seen.l2_extra;
    parse_extra_variables(e_, s_, coef, 2, b, line->list, s_.mdm.l2_names, s_.mdm.n2);
  }
  // The coefficient in hand: the block's coef-th slot in the model.
  int slot = -1;
  for (int k = 0, seen = -1; k < s_.num_l1_slots; ++k) {
    // Finds the coefficient by its rank among the marked slots: with slots 0, 3 and 5 marked, coef
    // 1 is slot 3. The name on the line must then be that variable's, which catches missing or
    // swapped LEVEL2 lines.
    if (s_.model(b, k) == 1 && ++seen == coef) slot = k;
  }
  if (slot < 0 || lookup(s_.mdm.l1_names, s_.num_l1_slots - 1, line->name) != slot) line_error();
  // The term views point into line, which lives until this method returns, and not into text_,
  // which the nested LEVEL3 read replaces.
  const bool random = each_term(2, line->terms, s_.num_l2_slots, [&](int k, int index, const Term& t, std::string_view piece) {
    s_.eq2(b, coef, k) = index;
    if (t.option == '1' || t.option == '2') {
      // Centering is kept per variable and not per equation, so a later term with an option for
      // the same variable replaces the earlier choice.
      s_.l2_centering.at(static_cast<std::size_t>(index)) = t.option - '0';
    } else if (t.option != '\0') {
      // Unlike at level 1, a bad option is only reported here; the term is kept without centering
      // being changed.
      con_printf(e_, "Problem at this point: %.*s\n", static_cast<int>(piece.size()), piece.data());
      con_printf(e_, "invalid option on level-2 variable, %c\n", t.option);
    }
    // Index 0 is the intercept and needs no residual-file mark. A level-2 variable of the model is
    // marked for the first and second residual files.
    if (index > 0) {
      s_.res1_l2.at(static_cast<std::size_t>(index)) = 1;
      s_.res2_l2.at(static_cast<std::size_t>(index)) = 1;
    }
    if (r_ >= s_.num_l2_coef_slots) line_error();
    // r_ runs on over all the LEVEL2 lines of the block, so two lines with 2 terms each use rows 0
    // to 3.
    level3_line(r_++, b, t.name);
    ++s_.num_l2_coefs;
  });
  if (!random) {
    s_.fixed2(b, coef) = 1;
    ++s_.num_l2_fixed;
  }
  return true;
}

// Reads the LEVEL3 line for level-2 coefficient r. The name before its '=' must equal the LEVEL2
// term that asked for it, which ties the order of the two kinds of line together.
bool Parser::level3_line(int r, int b, std::string_view expected) {
  const std::string expected_name(expected);
  const std::optional<ModelLine> line = read_model_line("LEVEL3:");
  if (!line) return false;
  ++s_.seen.level3_lines;
  if (line->has_list) {
    ++s_.seen.l3_extra;
    parse_extra_variables(e_, s_, r, 3, b, line->list, s_.mdm.l3_names, s_.mdm.n3);
  }
  NameField a = name_from_text(std::string_view(line->name).substr(0, 12));
  NameField want = name_from_text(std::string_view(expected_name).substr(0, 12));
  // Both names are brought to the same alignment in 8 characters before they are compared, so
  // differences in padding do not count as a mismatch.
  justify_name_right(a, 8);
  justify_name_right(want, 8);
  if (a.view().substr(0, 8) != want.view().substr(0, 8)) line_error();
  const bool random = each_term(3, line->terms, s_.num_l3_slots, [&](int k, int index, const Term& t, std::string_view piece) {
    s_.eq3(b, r, k) = index;
    // Only option 2 is known at level 3; another one, 1 included, is reported and the term is
    // kept.
    if (t.option == '2') {
      s_.l3_centering.at(static_cast<std::size_t>(index)) = 2;
    } else if (t.option != '\0') {
      con_printf(e_, "Problem at this point: %.*s\n", static_cast<int>(piece.size()), piece.data());
      con_printf(e_, "invlaid option on level-3 variable, %c\n", t.option);
    }
    // Each level-3 term is one gamma, the intercept included. This total sets the length of the
    // contrast rows and of the constraint labels.
    ++s_.num_gammas;
    if (index > 0) {
      s_.res1_l3.at(static_cast<std::size_t>(index)) = 1;
      s_.res2_l3.at(static_cast<std::size_t>(index)) = 1;
      s_.res3_l3.at(static_cast<std::size_t>(index)) = 1;
    }
  });
  if (!random) {
    s_.fixed3(b, r) = 1;
    ++s_.num_l3_fixed;
  }
  return true;
}

// Here file counts from 0, so RESFIL1: is 0. Variables named after the slashes are added to those
// the model lines have already marked.
void Parser::residual(int file, std::string_view value) {
  ++s_.seen.resfil.at(static_cast<std::size_t>(file));
  // The first file is left out, so RESFIL1: may stand before a multinomial or ordinal NONLIN:
  // line.
  if (file > 0) model_or_residual_seen_ = true;
  if (first_upper(value) != 'Y') return;
  s_.resfil_wanted.at(static_cast<std::size_t>(file)) = 1;
  const std::vector<std::string_view> lists = split(value, '/');
  const char* label = file == 0 ? "resfil1" : file == 1 ? "resfil2" : "resfil3";
  // Piece 0 is the "Y" itself. For RESFIL2: the value "Y/A/B" gives A at level 2 and B at level 3;
  // an empty piece, as in "Y//B", leaves its level without additions.
  for (std::size_t i = 1; i < lists.size(); ++i) {
    const int level = file + static_cast<int>(i);  // file 1 lists levels 1-3, file 2 levels 2-3, file 3 level 3
    if (level > 3) break;
    for (std::string_view piece : split(lists[i], ',')) {
      const std::string_view name = trim(piece);
      if (name.empty()) continue;
      const int index = variable(level, name, 0, label);
      if (index == 0) continue;
      std::vector<int>& marks = file == 0 ? (level == 1 ? s_.res1_l1 : level == 2 ? s_.res1_l2 : s_.res1_l3)
                                : file == 1 ? (level == 2 ? s_.res2_l2 : s_.res2_l3)
                                            : s_.res3_l3;
      marks.at(static_cast<std::size_t>(index)) = 1;
    }
  }
}

// Works out the number of random effects once and keeps it, so ESTTAU and CONTAU lines for the
// same matrix use one size. With 3 level-1 coefficients, one of them fixed, Tau(pi) has size 2.
int Parser::tau_size(int level, const char* kind) {
  if (!model_complete()) {
    con_printf(e_, "%s tau(%s) must be specified after complete model\n", kind, level == 2 ? "pi" : "beta");
    error_stop(e_);
  }
  int& q = level == 2 ? s_.tau_pi_q : s_.tau_beta_q;
  if (q < 0) q = level == 2 ? s_.num_pi - s_.num_l2_fixed : s_.num_l2_coefs - s_.num_l3_fixed;
  return q;
}

// Reads the lower triangle row by row and fills both halves of a full q by q matrix. For q = 2,
// "0.5,E,0.3" sets the diagonal to 0.5 and 0.3 and leaves both off-diagonal cells as not_given.
void Parser::tau_given(int level, std::string_view value) {
  const int q = tau_size(level, "Estimated");
  const std::size_t elements = static_cast<std::size_t>(q * (q + 1) / 2);
  const std::vector<std::string_view> pieces = split(value, ',');
  // Fewer values than the triangle needs stop the run; surplus values are not read.
  if (pieces.size() < elements) {
    con_printf(e_, "There must be at least %d elements of esttau%d specified\n", static_cast<int>(elements), level);
    error_stop(e_);
  }
  std::vector<double>& m = level == 2 ? s_.tau_pi_given : s_.tau_beta_given;
  m.assign(static_cast<std::size_t>(q * q), not_given);
  std::size_t k = 0;
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j <= i; ++j) {
      const std::string piece(trim(pieces[k++]));
      double v = not_given;
      // A lone E asks for the element to be estimated and stays not_given.
      if (!(piece.size() == 1 && first_upper(piece) == 'E')) {
        v = command_number(piece);
        if (std::isnan(v)) {
          con_printf(e_, "Invalid number in %s specification: %s\n", level == 2 ? "esttau2" : "esttau3", piece.c_str());
          error_stop(e_);
        }
      }
      m[static_cast<std::size_t>(i * q + j)] = m[static_cast<std::size_t>(j * q + i)] = v;
    }
  }
  ++(level == 2 ? s_.seen.esttau2 : s_.seen.esttau3);
}

// Records one group of equal elements per line, numbered from 1 along the lower triangle. The
// first element of a group stores its own number and the others store its negative: with q = 2,
// "2,3" gives the codes 0, 2, -2.
void Parser::tau_equal(int level, std::string_view value) {
  const int q = tau_size(level, "Constrained");
  const int elements = q * (q + 1) / 2;
  std::vector<int>& codes = level == 2 ? s_.tau_pi_equal : s_.tau_beta_equal;
  int& seen = level == 2 ? s_.seen.contau2 : s_.seen.contau3;
  // Only the first line clears the codes, so later lines add further groups.
  if (seen++ == 0) codes.assign(static_cast<std::size_t>(elements), 0);
  int first = 0;
  for (std::string_view piece : split(value, ',')) {
    if (trim(piece).empty()) continue;
    const int k = count("an element number", piece, 1, elements);
    int& code = codes[static_cast<std::size_t>(k - 1)];
    // An element may belong to one group only, and naming it twice in the same line is refused as
    // well.
    if (code != 0) {
      con_printf(e_, "An element of tau(%s) has been constrained more than once\n", level == 2 ? "pi" : "beta");
      error_stop(e_);
    }
    if (first == 0) first = k;
    code = k == first ? k : -first;
  }
}

void Parser::gamma(std::string_view rest) {
  if (!model_complete()) stop("Gammas must be specified after complete model\n");
  ++s_.seen.gamma;
  const std::size_t colon = rest.find(':');
  const int h = command_text::to_int(whole("the hypothesis number", rest.substr(0, colon), 1, max_hypotheses));
  // A hypothesis number out of range drops the line without an error, though seen.gamma has been
  // raised.
  if (h < 1 || h > max_hypotheses || colon == std::string_view::npos) return;
  // Starts as zeros for each gamma, so a short list leaves the rest at 0; values beyond the number
  // of gammas are ignored.
  ContrastRow row{h, std::vector<double>(static_cast<std::size_t>(s_.num_gammas), 0.0)};
  const std::vector<std::string_view> values = split(rest.substr(colon + 1), ',');
  for (std::size_t i = 0; i < values.size() && i < row.values.size(); ++i) {
    row.values[i] = real("a coefficient of the contrast", values[i]);
  }
  s_.gamma_contrasts.push_back(std::move(row));
  // Counts the rows of each hypothesis: two GAMMA1: lines make a test with 2 rows.
  ++s_.contrast_rows[static_cast<std::size_t>(h - 1)];
  s_.hypotheses_given = 1;
}

void Parser::lvr(std::string_view value) {
  ++s_.seen.lvr;
  // Only a lone N declines; longer text that begins with N goes on and is judged letter by letter.
  if (first_upper(value) == 'N' && value.size() == 1) return;
  if (!model_complete()) stop("lvr must be specified after complete model\n");
  if (s_.nonlinear_type == 3 && !s_.ordinal_run) s_.num_l2_coefs *= s_.blocks;
  int effects = 0;
  for (int b = 0; b < s_.blocks; ++b) {
    // Counts the level-2 coefficients that keep a random part at level 3; each of them needs one
    // role letter.
    for (int r = 0; r < s_.num_l2_coefs && r < s_.num_l2_coef_slots; ++r) effects += s_.fixed3(b, r) == 0 ? 1 : 0;
  }
  if (effects == 0) stop("There is no tau, so lvr cannot be used!\n");
  s_.lvr_roles.assign(static_cast<std::size_t>(effects), 0);
  bool used = false;
  for (int k = 0; k < effects; ++k) {
    // Letters stand at every second position with one separator between them: "O,P,I" is read at
    // 0, 2 and 4 and gives the roles 1, 2 and 0. A value that is too short yields '\0' and is
    // refused.
    const std::size_t at = 2 * static_cast<std::size_t>(k);
    const char c = at < value.size() ? first_upper(value.substr(at)) : '\0';
    const int role = c == 'I' ? 0 : c == 'O' ? 1 : c == 'P' ? 2 : -1;
    if (role < 0) {
      con_printf(e_, "lvr must be specifed as o, p or i");
      line_error();
    }
    s_.lvr_roles[static_cast<std::size_t>(k)] = role;
    used = used || role != 0;
  }
  if (used) {
    ++s_.lvr_on;
  } else {
    s_.lvr_roles.clear();
  }
}

// Judges combinations of keywords and completes the values that depend on more than one line. It
// runs after the last line because, for instance, MACROIT: may stand before or after NONLIN:.
void Parser::final_checks() {
  if (s_.mdm.delete_now) ++s_.seen.deletion;
  // Done here because a RESFILTYPE: line may come after the residual-file lines, and the extension
  // depends on it.
  default_residual_names(s_);
  if (s_.nonlinear_type == 3) s_.resfil_wanted[0] = 0;
  // This test comes before the ones on the nonlinear type, so plausible values with macro
  // iterations get this message even if the type is missing too.
  if (s_.macro_iterations && s_.pv_mode) {
    stop("You can not do a combination of non-linear and plausible values at this time.\n");
  }
  if (s_.macro_iterations && s_.nonlinear_type == 0) stop("If non-linear iterations desired, the type must be specified\n");
  if (s_.nonlinear_type && s_.macro_iterations == 0) stop(" macroit must be specified if nonlin is specified.\n");
  if (s_.nonlinear_type && s_.seen.numit) {
    stop(" The numit directive should not be used when specifying a non-linear model.\n"
         " Use the microit and macroit keywords.\n");
  }
  if (s_.nonlinear_type && s_.seen.stopval) {
    stop(" The stopval directive should not be used when specifying a non-linear model.\n"
         " Use the stopmicro and stopmacro keywords.\n");
  }
  if (s_.laplace6) {
    if (s_.nonlinear_type != 1 || s_.count_variable_given) stop("LaPlace iterations may only be done on Bernoulli analyses.");
    // The Laplace stage estimates every element of both Tau: values or equalities set for them would
    // not hold in its estimates.
    std::string held;
    const std::pair<int, const char*> keys[] = {{s_.seen.esttau2, "ESTTAU2:"}, {s_.seen.esttau3, "ESTTAU3:"},
                                                {s_.seen.contau2, "CONTAU2:"}, {s_.seen.contau3, "CONTAU3:"}};
    for (const auto& [seen, key] : keys) {
      if (seen != 0) held += std::string(held.empty() ? "" : ", ") + key;
    }
    if (!held.empty()) {
      stop(format_text("LAPLACE: cannot be combined with %s: the Laplace stage estimates every element of Tau(pi) and\n"
                       "Tau(beta), so the values or equalities set for them would not hold in its estimates.\n"
                       "Remove LAPLACE: or those lines.\n",
                       held.c_str())
               .c_str());
    }
    // Replaces a value given by FIXSIGMA2:.
    s_.fixed_sigma2 = 1.0;
  }
  if (s_.lvr_on && s_.fisher_type == 0) stop("You cannot do LVR and set fishertype:0!\n");
  if (s_.lvr_on && s_.nonlinear_type == 3 && !s_.ordinal_run) {
    stop(" The program cannot do latent variable regressions in a multinomial run.\n");
  }
  // fewer sets than the categories need would be fitted as another model
  if (s_.nonlinear_type == 3 && !s_.ordinal_run && s_.seen.level1_model) {
    const std::string missing = command_text::missing_equation_sets(s_.num_categories, blocks_read_);
    if (!missing.empty()) stop(missing.c_str());
  }
  if (s_.count_variable_given && s_.nonlinear_run == 0 && s_.count_variable > 0) {
    bool used = false;
    // The test is for nonzero, so use as the outcome (-1) is refused as well as use as a predictor
    // (1).
    for (int b = 0; b < s_.blocks; ++b) used = used || s_.model(b, s_.count_variable) != 0;
    if (used) {
      con_printf(e_, "%s", s_.nonlinear_type == 1 ? " The binomial count " : " The poisson variable exposure ");
      stop("variable is also used in the model!\n");
    }
  }
  if (s_.ordinal_run && s_.seen.level1_model) {
    const std::string missing = command_text::missing_thresholds(threshold_names_, s_.num_categories);
    // Both the number and the names are tested, since a repeated threshold could make the number
    // right while another is absent.
    if (thresholds_ != s_.num_categories - 2 || !missing.empty()) {
      con_printf(e_, "There are not enough thresholds specified on the level-1 line.\n");
      stop(format_text("An ordinal outcome of %d categories needs THOLD2 to THOLD%d; this model lacks %s.\n",
                       s_.num_categories, s_.num_categories - 1, missing.c_str())
               .c_str());
    }
  }
  // Has to come before the acceleration interval is adjusted, because the smallest interval
  // depends on the Fisher type.
  if (s_.hetero_iterations) s_.fisher_type = 0;
  if (s_.fisher_type == 0) {
    // Without Fisher steps the interval is raised to at least 3; otherwise a value of 0 becomes 5,
    // and 1 or 2 are left alone.
    if (s_.accel < 3) s_.accel = 3;
  } else if (s_.accel < 1) {
    s_.accel = 5;
  }
  if (s_.vknown_var) s_.fixed_sigma2 = 1.0;
  // A message only; the run goes on with just one of the two given.
  if ((s_.seen.deviance != 0) != (s_.seen.df != 0)) con_printf(e_, " Deviance and df must be specified together\n");
}

}  // namespace

// Expects s.mdm to be filled already, since variable names are looked up there. Existing settings
// are overwritten with the defaults first.
void parse_command_file(Engine& e, RunSettings& s) {
  set_defaults(s);
  const std::string& name = e.run.command_file_name;
  if (name.empty()) {
    // Without a command file the defaults stand and the final checks are not run; only the
    // deletion question is settled here, as final_checks would do.
    if (s.mdm.delete_now) ++s.seen.deletion;
    return;
  }
  Parser(e, s, split_command_lines(read_command_file_bytes(e, name))).run();
}

// Stores the names behind the '/' of a model line as indices for one coefficient. An empty list,
// or one that begins with a blank, stores nothing; index 0 is accepted, and an unknown name ends
// the run.
void parse_extra_variables(Engine& e, RunSettings& s, int coef, int level, int block, std::string_view list,
                           const NameList& names, int count) {
  if (list.empty() || list[0] == ' ') return;
  int slot = 0;
  for (std::string_view piece : split(list, ',')) {
    // Names beyond the number of slots are dropped without a message and are not looked up.
    if (slot == extra_slots) break;
    const int index = lookup(names, count, trim(piece));
    if (index < 0 || index > count) {
      con_printf(e, "bad level-%d extra variables\n", level);
      fatal_error(e, 8, list);
    }
    if (level == 2) {
      s.extra2(block, coef, slot++) = index;
    } else {
      s.extra3(block, coef, slot++) = index;
    }
  }
}

// Sizes the model tables for m categories. A multinomial run gets m - 1 blocks over the same
// variables; an ordinal run keeps one block and gains m - 2 threshold variables. ordinal_run must
// be set before the call.
void make_category_tables(Engine& e, RunSettings& s, int m) {
  if (m < 2) {
    con_printf(e, "For multinomial/ordinal, you must specify the number of categories\n");
    error_stop(e);
  }
  s.num_categories = m;
  if (!s.ordinal_run) {
    s.num_l1_slots = s.mdm.n1 + 1;
    allocate_model_tables(s, m - 1);
    return;
  }
  check_reserved_names(e, s);
  // Slot 0, the n1 data variables and m - 2 thresholds: 5 variables and 4 categories give 8 slots.
  s.num_l1_slots = s.mdm.n1 + m - 1;
  s.mdm.l1_names.resize(static_cast<std::size_t>(s.num_l1_slots), blank_name());
  // Must come before the loop, which marks the thresholds in the new table.
  allocate_model_tables(s, 1);
  for (int k = 2; k <= m - 1; ++k) {
    // Both formats pad the name to 12 characters, whether the number has one digit or two.
    NameField name = name_from_text(k < 10 ? format_text("THOLD%1d      ", k) : format_text("THOLD%2d     ", k));
    justify_name_right(name, 8);
    s.mdm.l1_names[static_cast<std::size_t>(s.mdm.n1 + k - 1)] = name;
    // Thresholds count as predictors from the start. They lie behind the data variables, so they
    // do not disturb the rank by which level2_line finds earlier coefficients.
    s.model(0, s.mdm.n1 + k - 1) = 1;
  }
}

void check_reserved_names(Engine& e, const RunSettings& s) {
  for (const NameField& name : s.mdm.l1_names) {
    if (starts_ci(name.view(), "THOLD")) {
      con_printf(e, "Variable names starting with THOLD are reserved for ordinal runs\n");
      error_stop(e);
    }
  }
}

// Fills only names that are still empty, so names given by RESFIL1NAME: and its fellows are kept.
// Type 6 gives "resfil1.sav" for the first file, and type 3 gives "RESFIL1.CMD".
void default_residual_names(RunSettings& s) {
  const char* ext = s.resfile_type == 2 ? "dat" : s.resfile_type == 5 ? "sas" : s.resfile_type == 6 ? "sav"
                    : s.resfile_type == 8 ? "dta" : nullptr;
  for (int k = 0; k < 3; ++k) {
    std::string& name = s.resfil_names[static_cast<std::size_t>(k)];
    if (!name.empty()) continue;
    if (s.resfile_type == 3) {
      name = format_text("RESFIL%d.CMD", k + 1);
    } else if (ext != nullptr) {
      name = format_text("resfil%d.%s", k + 1, ext);
    }
  }
}

}  // namespace trv::trv3
