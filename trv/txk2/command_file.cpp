/*
 * Turns the lines of a command file into run settings, and run settings back into command file
 * text that the same reader takes. Reading starts from fresh settings that keep just the MDM
 * description, then goes line by line through a keyword table. The LEVEL1: line is special: it
 * pulls the ROWCOL: lines behind it from the shared line cursor and builds the fixed, row and
 * column term tables with them. GAMMA lines need the count of fixed coefficients that this leaves,
 * so they come after the model. Rules that span several lines are judged once the last line is
 * read.
 */
#include "command_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "base/console.h"
#include "base/fatal.h"
#include "model/command_lines.h"

namespace trv::txk2 {

namespace {

using namespace command_text;

enum class Key {
  title, accel, numit, macroit, microit, nonlin, level1deletion, fixsigma2, deflection, graphgammas, stopval,
  stopmicro, stopmacro, startvals, dofisher, firstcoleff, deviance, df, hypoth, fulloutput, output, fixtau,
  fixdelta, gamma, level1, resfil1name, resrowname, rescolname, resfiltype, resfil1, resrow, rescol, debug,
};

struct Keyword {
  const char* word;
  Key key;
};

// The first entry that starts the line wins. The colon in the word keeps RESFIL1: from taking a
// RESFIL1NAME: line. GAMMA has no colon because its hypothesis number stands in between:
// "GAMMA2:1,0" leaves "2:1,0" as the value. ROWCOL: is absent since level1() consumes those lines
// itself; one met in the main loop goes the way of unknown lines.
constexpr Keyword keywords[] = {
    {"TITLE:", Key::title}, {"ACCEL:", Key::accel}, {"NUMIT:", Key::numit}, {"MACROIT:", Key::macroit},
    {"MICROIT:", Key::microit}, {"NONLIN:", Key::nonlin}, {"LEVEL1DELETION:", Key::level1deletion},
    {"FIXSIGMA2:", Key::fixsigma2}, {"DEFLECTION:", Key::deflection}, {"GRAPHGAMMAS:", Key::graphgammas},
    {"STOPVAL:", Key::stopval}, {"STOPMICRO:", Key::stopmicro}, {"STOPMACRO:", Key::stopmacro},
    {"STARTVALS:", Key::startvals}, {"DOFISHER:", Key::dofisher}, {"FIRSTCOLEFF:", Key::firstcoleff},
    {"DEVIANCE:", Key::deviance}, {"DF:", Key::df}, {"HYPOTH:", Key::hypoth}, {"FULLOUTPUT:", Key::fulloutput},
    {"OUTPUT:", Key::output}, {"FIXTAU:", Key::fixtau}, {"FIXDELTA:", Key::fixdelta}, {"GAMMA", Key::gamma},
    {"LEVEL1:", Key::level1}, {"RESFIL1NAME:", Key::resfil1name}, {"RESROWNAME:", Key::resrowname},
    {"RESCOLNAME:", Key::rescolname}, {"RESFILTYPE:", Key::resfiltype}, {"RESFIL1:", Key::resfil1},
    {"RESROW:", Key::resrow}, {"RESCOL:", Key::rescol}, {"DEBUG:", Key::debug},
};

struct ResfileType {
  const char* word;
  int code;
};
// The codes are the ones default_residual_names() switches on, so a new type needs an entry in
// both places.
constexpr ResfileType resfile_types[] = {{"SYSTAT", 3}, {"SAS", 5}, {"SPSS", 6}, {"STATA", 8}};

// Reads the lines once, front to back, and writes into the caller's settings as it goes. line_ and
// the text views handed to the methods point into lines_, so that vector must not change after
// construction.
class Parser {
 public:
  Parser(Engine& e, RunSettings& s, std::vector<CommandLine> lines) : e_(e), s_(s), lines_(std::move(lines)) {}

  void run() {
    // One pass can use up more than one line, because level1() moves next_ past the ROWCOL: lines
    // it reads.
    while (next_ < lines_.size()) {
      const CommandLine& line = lines_[next_++];
      line_ = &line;
      if (!command_line_used(e_, line)) continue;
      const Keyword* k = nullptr;
      for (const Keyword& candidate : keywords) {
        if (starts_with_ci(line.text, candidate.word)) {
          k = &candidate;
          break;
        }
      }
      if (k == nullptr) {
        ignore_unknown_line(e_, line.text);
        continue;
      }
      keyword(k->key, std::string_view(line.text).substr(std::strlen(k->word)));
    }
    // No single line is at fault in the checks that follow, so stop() must not print the last one
    // read; the checks pass the saved place of the line they refuse.
    line_ = nullptr;
    checks();
  }

 private:
  // Where the line being read stands: "pen.trv, line 3: ROWCOL:YC=theta".
  std::string where() const {
    const std::string& file = e_.run.command_file_name;
    return format_text("%s%sline %d: %s", file.c_str(), file.empty() ? "" : ", ", line_->number, line_->text.c_str());
  }
  // The line and what is wrong with it, then " Error in batch file at line" (code 8).
  [[noreturn]] void line_error(const std::string& cause) {
    con_printf(e_, "%s: %s\n", where().c_str(), cause.c_str());
    fatal_error(e_, 8, format_text("%3d", line_->number));
  }
  // A whole number or a real number of the line (see whole_number_in_range, real_number).
  int count(std::string_view what, std::string_view text, long lowest, long highest = INT_MAX) {
    return whole_number_in_range(e_, line_->number, line_->text, what, text, lowest, highest);
  }
  double real(std::string_view what, std::string_view text) {
    return real_number(e_, line_->number, line_->text, what, text);
  }
  // The message of a refusal, after the line it refuses (`at`, else the line being read).
  [[noreturn]] void stop(const std::string& message, const std::string& at = {}) {
    // With line_ null where() cannot be called, so a refusal from checks() prints its place from
    // `at`, or just the message when `at` is empty.
    if (!at.empty() || line_ != nullptr) con_printf(e_, "%s\n", at.empty() ? where().c_str() : at.c_str());
    con_printf(e_, "%s", message.c_str());
    error_stop(e_);
  }
  // A name that the line's keyword (`word`) cannot take, and why (`cause`).
  [[noreturn]] void invalid(const char* word, std::string_view name, const std::string& cause) {
    con_printf(e_, "%s: %s\n", where().c_str(), cause.c_str());
    con_printf(e_, "Batch file %s specification invalid\n", word);
    // When there is no name to show, as after a keyword with an empty value, the whole line stands
    // in for it.
    fatal_error(e_, 9, trim(name).empty() ? std::string_view(line_->text) : trim(name));
  }
  // Why `name` is not found among the variables `lev` (0 level-1, 1 row, 2 column) of the MDM file.
  std::string not_a_variable(std::string_view name, int lev) const {
    static const char* const kinds[] = {"a level-1", "a row", "a column"};
    // The name is a view without a closing zero, so its length has to go along with the pointer.
    return format_text("%.*s is not %s variable of %s", static_cast<int>(trim(name).size()), trim(name).data(),
                       kinds[lev], e_.run.mdm_name.c_str());
  }

  // Index of `name` in name table `lev` within [lowest, highest], or -1.
  int find(int lev, std::string_view name, int lowest, int highest) const {
    const NameList& list = s_.mdm.names[static_cast<std::size_t>(lev)];
    const std::string_view t = trim(name);
    if (t.empty() || list.empty()) return -1;
    // Names are compared on eight characters at most: a longer one is cut first, so two spellings
    // that differ only from the ninth character on find the same variable.
    NameField field = make_var_name(t.substr(0, std::min<std::size_t>(t.size(), 8)));
    const int i = find_var_name(list, static_cast<int>(list.size()) - 1, field);
    // An index outside the range counts as not found. Callers use lowest = 1 to shut out the
    // intercept at index 0.
    return (i < lowest || i > highest) ? -1 : i;
  }
  int lookup(int lev, std::string_view name, int lowest, int highest, const char* word) {
    const int i = find(lev, name, lowest, highest);
    if (i < 0) {
      // The second search, from index 0, tells a misplaced intercept from an unknown name: with
      // lowest = 1, INTRCPT1 fails the first search but is found at 0 here, and gets its own
      // message.
      const bool intercept = lowest > 0 && find(lev, name, 0, highest) == 0;
      invalid(word, name,
              intercept ? format_text("the intercept %s has no place here", std::string(trim(name)).c_str())
                        : not_a_variable(name, lev));
    }
    return i;
  }

  void keyword(Key key, std::string_view value);
  void iteration_value(const char* target_keyword, std::string_view value, int& target);
  void nonlin(std::string_view value);
  void gamma(std::string_view after_key);
  void level1(std::string_view value);
  int parse_rowcol_line(int ordinal, int v, int first_fixed);
  // Why the ROWCOL: line of coefficient `ordinal` (level-1 variable v) names `name` instead.
  std::string rowcol_order_problem(int ordinal, int v, std::string_view name) const;
  void rowcol_item(int ordinal, int v, int first_fixed, std::string_view item);
  void resfil1(std::string_view value);
  void residual_list(std::string_view value, int lev, int& wanted, std::vector<int>& extra, const char* word);
  void checks();

  Engine& e_;
  RunSettings& s_;
  std::vector<CommandLine> lines_;
  // Index of the next unread line, advanced both by run() and by parse_rowcol_line().
  std::size_t next_ = 0;
  // The line that error messages cite; null before the first line and during checks().
  const CommandLine* line_ = nullptr;
  bool accel_given_ = false;
  // Where the lines that checks() judges together stand (where()), "" when not given.
  std::string numit_where_, stopval_where_, macroit_where_, nonlin_where_;
  // The coefficients of the LEVEL1: line in its order and where it stands, for the ROWCOL: lines.
  std::vector<std::string> coefficients_;
  int level1_line_ = 0;
};

// Reads an iteration count and the optional answer behind it on whether to continue. Both helpers
// return an empty text when nothing is wrong. An answer left at -1 means none was given, and the
// earlier policy stays; command_file_text() writes policy 0 as ",N" and 1 as ",Y".
void Parser::iteration_value(const char* target_keyword, std::string_view value, int& target) {
  const std::string problem = whole_number_problem(target_keyword, value, target);
  if (!problem.empty()) stop(problem);
  int answer = -1;
  const std::string suffix = continue_answer_problem(target_keyword, value, answer);
  if (!suffix.empty()) stop(suffix);
  if (answer >= 0) s_.continue_policy = answer;
}

void Parser::keyword(Key key, std::string_view value) {
  switch (key) {
    // A title longer than title_capacity is cut, not refused.
    case Key::title: s_.title = std::string(value.substr(0, std::min(value.size(), title_capacity))); s_.given.title = true; break;
    case Key::accel: s_.accel = count("the acceleration interval", value, 0); accel_given_ = true; break;
    case Key::numit:
      iteration_value("NUMIT:", value, s_.iterations);
      if (s_.iterations < 1) stop("numit must be greater than 0!\n");
      // NUMIT: and MICROIT: fill the same count. The separate numit flag lets checks() refuse
      // NUMIT: in a non-linear model while MICROIT: passes.
      s_.given.iterations = s_.given.numit = true;
      numit_where_ = where();
      break;
    case Key::macroit:
      iteration_value("MACROIT:", value, s_.macro_iterations);
      macroit_where_ = where();
      break;
    case Key::microit:
      // Text from the first comma on is dropped, so a continue answer on this line has no effect;
      // for non-linear models it belongs on MACROIT:.
      iteration_value("MICROIT:", value.substr(0, value.find(',')), s_.iterations);
      if (s_.iterations < 1) stop("microit must be greater than 0!\n");
      s_.given.iterations = true;
      break;
    case Key::nonlin:
      nonlin(value);
      nonlin_where_ = where();
      break;
    case Key::level1deletion:
      s_.given.deletion = true;
      if (starts_with_ci(trim(value), "NONE")) break;
      for (const Piece& piece : split(value, ',')) {
        // The value 2 marks a variable named here, and command_file_text() lists those with 2 or
        // more. The search starts at 1, so the intercept is refused.
        s_.deletion_basis.at(static_cast<std::size_t>(lookup(0, piece.text, 1, s_.mdm.n1, "level1deletion"))) = 2;
      }
      break;
    case Key::fixsigma2:
      if (first_upper(value) != 'N') {
        const std::string problem = fixsigma2_problem(value, s_.fixed_sigma2);
        if (!problem.empty()) stop(problem);
      }
      break;
    case Key::deflection:
      if (starts_with_ci(value, "INDEPENDENT")) {
        s_.deflection = 1;
      } else if (starts_with_ci(value, "CUMULATIVE")) {
        s_.deflection = 2;
      } else {
        stop(format_text("Invalid specification of DEFLECTION, %s: DEFLECTION must be INDEPENDENT or CUMULATIVE\n",
                         std::string(value).c_str()));
      }
      s_.given.deflection = true;
      break;
    case Key::graphgammas: s_.graph_file = std::string(trim(value)); break;
    case Key::stopval:
      // STOPVAL: and STOPMICRO: share one criterion and differ in the flag they set: checks()
      // refuses the first in a non-linear model, and puts in its default there unless the second
      // was given.
      s_.stop_micro = command_number(value);
      check_criterion(e_, s_.stop_micro, line_->number, line_->text);
      s_.given.stopval = true;
      stopval_where_ = where();
      break;
    case Key::stopmicro:
      s_.stop_micro = command_number(value);
      check_criterion(e_, s_.stop_micro, line_->number, line_->text);
      s_.given.stopmicro = true;
      break;
    case Key::stopmacro:
      s_.stop_macro = command_number(value);
      check_criterion(e_, s_.stop_macro, line_->number, line_->text);
      break;
    // Keeps the part before "/writeonly"; without that word find() gives npos and the whole value
    // is kept.
    case Key::startvals: s_.start_values = std::string(value.substr(0, value.find("/writeonly"))); break;
    case Key::dofisher: s_.do_fisher = first_upper(value) == 'Y' ? 1 : first_upper(value) == 'N' ? 0 : s_.do_fisher; break;
    case Key::firstcoleff: {
      // Every entry goes back to -1 first, so a second line replaces the list instead of adding to
      // it, and places without a name stay -1.
      s_.first_col_eff.assign(s_.first_col_eff.size(), -1);
      if (first_upper(value) == 'N') {
        s_.first_col_eff_on = 0;
        break;
      }
      s_.first_col_eff_on = 1;
      std::size_t i = 0;
      for (const Piece& piece : split(value, ',')) {
        // The search starts at 0 here, so the row intercept may be named. The index is stored by
        // position in the list, which makes the order of the names matter.
        const int row = lookup(1, piece.text, 0, s_.mdm.nr, "firstcoleff");
        // The list holds one entry per column variable and one more.
        if (i >= s_.first_col_eff.size()) {
          invalid("firstcoleff", piece.text,
                  format_text("the list holds at most %zu names, one per column variable and one more",
                              s_.first_col_eff.size()));
        }
        s_.first_col_eff[i++] = row;
      }
      break;
    }
    case Key::deviance: s_.deviance = real("the deviance", value); s_.given.deviance = true; break;
    case Key::df: s_.deviance_df = count("the number of parameters", value, 0); s_.given.df = true; break;
    case Key::hypoth: s_.given.hypoth_no = first_upper(value) == 'N'; break;
    case Key::fulloutput:
      if (first_upper(value) == 'N') s_.full_output = 0;
      if (first_upper(value) == 'Y') s_.full_output = 1;
      break;
    // Drops leading blanks only. For a value that is all blanks find_first_not_of() gives npos;
    // the minimum turns that into the length, and the name becomes empty where substr() would
    // otherwise throw.
    case Key::output: s_.output_name = std::string(value.substr(std::min(value.find_first_not_of(' '), value.size()))); s_.given.output = true; break;
    case Key::fixtau: s_.fix_tau = count("the Tau(0) fix-up", value, 0, 5); break;
    case Key::fixdelta: s_.fix_delta = count("the Tau(0) fix-up", value, 0, 5); break;
    case Key::gamma: gamma(value); break;
    case Key::level1: level1(value); break;
    case Key::resfil1name: s_.resfil1_name = std::string(trim(value)); break;
    case Key::resrowname: s_.resrow_name = std::string(trim(value)); break;
    case Key::rescolname: s_.rescol_name = std::string(trim(value)); break;
    case Key::resfiltype: {
      const ResfileType* found = nullptr;
      for (const ResfileType& t : resfile_types) {
        // The search runs on after a match, which is harmless because no word of the table is the
        // beginning of another.
        if (starts_with_ci(trim(value), t.word)) found = &t;
      }
      if (found == nullptr) stop("Invalid resfiltype.\n");
      s_.resfile_type = found->code;
      break;
    }
    case Key::resfil1: resfil1(value); break;
    case Key::resrow: residual_list(value, 1, s_.resrow, s_.row_extra, "resfil2"); s_.given.resrow = true; break;
    case Key::rescol: residual_list(value, 2, s_.rescol, s_.column_extra, "resfil3"); s_.given.rescol = true; break;
    case Key::debug: s_.debug = count("the debug level", value, 0); break;
  }
}

// Picks the family and, within it, the form with or without a count variable. The variable decides
// the form, not the word: "BERNOULLI,TRIALS" sets binomial, and "BINOMIAL" alone sets bernoulli. A
// value starting with N returns early and leaves the family as it was.
void Parser::nonlin(std::string_view value) {
  s_.given.nonlin = true;
  if (first_upper(value) == 'N') return;
  const std::size_t comma = value.find(',');
  const std::string_view type = trim(value.substr(0, comma));
  int variable = 0;
  if (comma != std::string_view::npos) variable = lookup(0, value.substr(comma + 1), 1, s_.mdm.n1, "nlcntvar");
  // Clears all four forms first so that a repeated NONLIN: line leaves just its own form set.
  s_.bernoulli = s_.binomial = s_.poisson_constant = s_.poisson_variable = 0;
  if (equal_ci(type, "BINOMIAL") || equal_ci(type, "BERNOULLI")) {
    s_.family = 1;
    (variable != 0 ? s_.binomial : s_.bernoulli) = 1;
  } else if (equal_ci(type, "POISSON")) {
    s_.family = 2;
    (variable != 0 ? s_.poisson_variable : s_.poisson_constant) = 1;
  } else {
    stop(format_text("Incorrect non-linear type: %s\n", std::string(type).c_str()));
  }
  s_.count_var = variable;
}

// Stores one contrast row for a hypothesis. With three gammas, "GAMMA2:1,-1" adds the row 1, -1,
// 0, notes hypothesis 2 for it and raises contrast_count[1]. Several lines may carry the same
// number, and each adds a row.
void Parser::gamma(std::string_view after_key) {
  // The row length comes from gammas_at_level1, which level1() sets at its end, so the model has
  // to be complete before the first contrast.
  if (!s_.given.level1 || !s_.given.rowcol) stop("Gammas must be specified after complete model\n");
  s_.given.gammas = true;
  s_.hypotheses_given = 1;
  const std::size_t colon = after_key.find(':');
  if (colon == std::string_view::npos) line_error("a GAMMA line gives its hypothesis number before the colon");
  const int h = count("the hypothesis number (one GAMMA line for each contrast)", after_key.substr(0, colon), 1,
                      max_hypotheses);
  std::vector<double> row(static_cast<std::size_t>(s_.gammas_at_level1), 0.0);
  std::size_t i = 0;
  for (const Piece& piece : split(after_key.substr(colon + 1), ',')) {
    // Values beyond the number of gammas are ignored; missing ones keep the zero they start with.
    if (i == row.size()) break;
    row[i++] = real("a coefficient of the contrast", piece.text.substr(0, std::min<std::size_t>(piece.text.size(), 12)));
  }
  // contrasts and contrast_hypothesis run in parallel: entry i of the second names the hypothesis
  // of row i of the first, so they must grow together.
  s_.contrasts.push_back(std::move(row));
  s_.contrast_hypothesis.push_back(static_cast<int>(h));
  ++s_.contrast_count[static_cast<std::size_t>(h - 1)];
}

// Reads the outcome and the level-1 coefficients, and for each coefficient the ROWCOL: line that
// follows. ordinal counts the coefficients in the order of the line, the intercept included, and
// ties each term record to its coefficient. It rises even when a coefficient has no ROWCOL: line.
void Parser::level1(std::string_view value) {
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) line_error("a LEVEL1: line gives the outcome, \"=\" and the coefficients");
  s_.given.level1 = true;
  level1_line_ = line_->number;
  const CommandLine* const level1_line = line_;  // the ROWCOL: lines read below move line_
  // The names are collected before the first ROWCOL: line is read, because a message about the
  // wrong order of those lines shows the whole list.
  coefficients_.clear();
  for (const Piece& piece : split(value.substr(eq + 1), '+')) {
    std::string_view item = trim(piece.text);
    if (item.empty() || starts_with_ci(item, "RANDOM")) continue;
    // Takes off a one-letter option: in "SES,2" the last but one character is the comma, which
    // leaves "SES".
    if (item.size() >= 2 && item[item.size() - 2] == ',') item = trim(item.substr(0, item.size() - 2));
    coefficients_.emplace_back(item);
    // Upper case, since parse_rowcol_line() raises its own text too and rowcol_order_problem()
    // compares the two exactly.
    for (char& c : coefficients_.back()) c = upper(c);
  }
  const int outcome = lookup(0, value.substr(0, eq), 1, s_.mdm.n1, "outvar");
  s_.outcome = outcome;
  // The outcome is flagged -1 and coefficients 1. That keeps it out of the coefficient list in
  // command_file_text(), while a test for non-zero still sees it as used.
  s_.model_flag.at(static_cast<std::size_t>(outcome)) = -1;
  s_.l1_keep.at(static_cast<std::size_t>(outcome)) = outcome;
  const std::string_view rest = value.substr(eq + 1);
  int ordinal = 0;
  const auto check_room = [&] {
    // Runs after each coefficient and asks for a free record to be left, so a model that fills the
    // table to the last record is refused as well.
    if (s_.fixed_terms.used() >= s_.fixed_terms.capacity()) stop("Model is too big for the program!\n");
  };
  std::vector<Piece> items = split(rest, '+');
  std::size_t first_item = 0;
  // The intercept counts only as the first item. Further on, the search from index 1 refuses it by
  // name, and when it is not first the model is taken to have none.
  if (starts_with_ci(trim(rest), "INTRCPT1")) {
    s_.model_flag[0] = 1;
    s_.coefficient_names.push_back(s_.mdm.names[0][0]);
    if (parse_rowcol_line(ordinal, 0, s_.fixed_terms.used())) s_.given.rowcol = true;
    line_ = level1_line;
    ++ordinal;
    check_room();
    first_item = 1;
  } else {
    s_.intercept_removed = 1;
  }
  int previous = 0;
  std::string_view previous_item;
  for (std::size_t i = first_item; i < items.size(); ++i) {
    std::string_view item = items[i].text;
    if (starts_with_ci(item, "RANDOM")) continue;
    char option = '\0';
    if (item.size() >= 2 && item[item.size() - 2] == ',') {
      option = item.back();
      item = trim(item.substr(0, item.size() - 2));
    }
    const int v = lookup(0, item, 1, s_.mdm.n1, "level1");
    // Coefficients have to follow the order of the MDM file: indexes 2 then 5 pass, 5 then 2 end
    // the run. command_file_text() lists them by rising index and so meets this rule.
    if (v < previous) {
      fatal_error(e_, 10,
                  format_text("%s: %.*s comes before %.*s there", e_.run.mdm_name.c_str(), static_cast<int>(item.size()),
                              item.data(), static_cast<int>(previous_item.size()), previous_item.data()));
    }
    previous = v;
    previous_item = item;
    int centering = 0;
    // The centering code is the digit itself, 1 or 2, and is written back the same way.
    if (option == '1' || option == '2') {
      centering = option - '0';
    } else if (option != '\0') {
      stop(format_text("invalid option on level-1 variable, %c\n", option));
    }
    s_.model_flag.at(static_cast<std::size_t>(v)) = 1;
    s_.l1_centering.at(static_cast<std::size_t>(v)) = centering;
    s_.l1_keep.at(static_cast<std::size_t>(v)) = v;
    s_.coefficient_names.push_back(s_.mdm.names[0][static_cast<std::size_t>(v)]);
    if (parse_rowcol_line(ordinal, v, s_.fixed_terms.used())) s_.given.rowcol = true;
    line_ = level1_line;
    ++ordinal;
    check_room();
  }
  int gammas = 0;
  // Records with no factors carry only random effects of a coefficient and have no gamma. With
  // theta, one row variable and one such record the count is 2.
  for (int t = 0; t < s_.fixed_terms.used(); ++t) gammas += s_.fixed_terms[t].factor_count != 0 ? 1 : 0;
  s_.gammas_at_level1 = gammas;
}

// Finds the reason in three steps: the name is no level-1 variable, it is not in LEVEL1, or it
// stands at another place there. Take INTRCPT1, SES, AGE with SES due (ordinal 1): INTRCPT1 is at
// 0, below 1, so its line came before; AGE is at 2, so SES comes before it.
std::string Parser::rowcol_order_problem(int ordinal, int v, std::string_view name) const {
  const std::string named(trim(name));
  if (find(0, name, 0, s_.mdm.n1) < 0) return not_a_variable(name, 0);
  std::string list;
  for (const std::string& c : coefficients_) list += (list.empty() ? "" : ", ") + c;
  const std::string expected =
      static_cast<std::size_t>(ordinal) < coefficients_.size() ? coefficients_[static_cast<std::size_t>(ordinal)]
                                                               : std::string(trimmed(s_.mdm.names[0].at(static_cast<std::size_t>(v))));
  const auto at = std::find(coefficients_.begin(), coefficients_.end(), named);
  const std::string order =
      format_text("ROWCOL lines must follow the order of the coefficients in LEVEL1 (line %d: %s)", level1_line_,
                  list.c_str());
  if (at == coefficients_.end()) {
    return format_text("%s is not a coefficient in LEVEL1 (line %d: %s)", named.c_str(), level1_line_, list.c_str());
  }
  if (at - coefficients_.begin() < ordinal) {
    return format_text("%s: %s has its ROWCOL line before this one; the line of %s comes here", order.c_str(),
                       named.c_str(), expected.c_str());
  }
  return format_text("%s: %s comes before %s", order.c_str(), expected.c_str(), named.c_str());
}

// Takes the next ROWCOL: line, past any comment lines, and builds the term records of coefficient
// v. Returns 0 without taking a line when none follows, else 1. first_fixed is the size of the
// fixed table at entry, the place where this coefficient's fixed terms begin.
int Parser::parse_rowcol_line(int ordinal, int v, int first_fixed) {
  while (next_ < lines_.size() && !lines_[next_].text.empty() && lines_[next_].text[0] == '#') ++next_;
  if (next_ >= lines_.size() || !starts_with_ci(lines_[next_].text, "ROWCOL:")) return 0;
  line_ = &lines_[next_++];
  // The copy is raised to upper case so that the words can be compared exactly; the views below
  // point into it, while line_ keeps the original text for messages.
  std::string text = line_->text;
  for (char& c : text) c = upper(c);
  std::string_view body = std::string_view(text).substr(7);
  const std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) line_error("a ROWCOL: line gives the coefficient, \"=\" and its level-2 terms");
  if (body.substr(0, eq).find('/') != std::string_view::npos) line_error("a coefficient's name holds no \"/\"");
  if (find(0, body.substr(0, eq), 0, s_.mdm.n1) != v) line_error(rowcol_order_problem(ordinal, v, body.substr(0, eq)));
  std::string_view terms = trim(body.substr(eq + 1));
  // Removes the word from the end of the terms together with the plus sign before it, so that
  // "THETA+RANDOMB" becomes "THETA" and not "THETA+".
  const auto cut = [&](std::string_view word) {
    if (terms.size() < word.size() || terms.substr(terms.size() - word.size()) != word) return false;
    terms = trim(terms.substr(0, terms.size() - word.size()));
    if (!terms.empty() && terms.back() == '+') terms = trim(terms.substr(0, terms.size() - 1));
    return true;
  };
  // Each cut looks at the end only, so the order matters: "THETA+RANDOMB+RANDOMC" loses RANDOMC
  // first and then RANDOMB. In the reverse order RANDOMC would be left over and looked up as a
  // variable.
  const bool random_c = cut("RANDOMC");
  const bool random_b = cut("RANDOMB");
  // Both intercept records are made for every ROWCOL: line, random or not; is_fixed tells the two
  // cases apart.
  const int column_intercept = allocate_term_record(e_, s_.column_terms);
  const int row_intercept = allocate_term_record(e_, s_.row_terms);
  for (auto [table, index, random, lev] : {std::tuple{&s_.column_terms, column_intercept, random_c, level::column},
                                           std::tuple{&s_.row_terms, row_intercept, random_b, level::row}}) {
    ModelTerm& t = (*table)[index];
    t.factor_count = 2;
    t.factor_level[1] = lev;
    t.factor_var[0] = v;
    t.is_fixed = random ? 0 : 1;
    t.coefficient = ordinal;
    t.first_fixed = first_fixed;
  }
  // With no fixed terms left, random effects still need a record that ties them to the
  // coefficient. It gets factor_count 0, which level1() leaves out of the gammas, and -1 as the
  // link of an intercept that is not random.
  if (terms.empty()) {
    if (random_b || random_c) {
      ModelTerm& t = s_.fixed_terms[allocate_term_record(e_, s_.fixed_terms)];
      t.factor_count = 0;
      t.factor_var = {v, 0, 0};
      t.row_link = random_b ? row_intercept : -1;
      t.column_link = random_c ? column_intercept : -1;
      t.coefficient = ordinal;
    }
    return 1;
  }
  // The fixed intercept is stored as a row term with variable 0, the shape by which
  // command_file_text() knows it again. It is taken only in first place; later items are looked up
  // as variables.
  if (starts_with_ci(terms, "THETA")) {
    ModelTerm& t = add_term(e_, s_.fixed_terms, v, level::row, 0);
    t.row_link = row_intercept;
    t.column_link = column_intercept;
    t.coefficient = ordinal;
    terms = trim(terms.substr(5));
    if (!terms.empty() && terms.front() == '+') terms = terms.substr(1);
  }
  for (const Piece& piece : split(terms, '+')) rowcol_item(ordinal, v, first_fixed, piece.text);
  return 1;
}

// Adds one level-2 term of coefficient v. A product gives a single fixed record. A plain variable
// gives a fixed record and a partner in a random table, linked by index, whose is_fixed tells
// whether the slope varies.
void Parser::rowcol_item(int ordinal, int v, int first_fixed, std::string_view item) {
  const std::size_t star = item.find('*');
  if (star != std::string_view::npos) {
    // The sides are not interchangeable: a row variable stands left of the star and a column
    // variable right of it.
    const int row = lookup(1, item.substr(0, star), 0, s_.mdm.nr, "rowbycol:row");
    const int column = lookup(2, item.substr(star + 1), 0, s_.mdm.nc, "rowbycol:col");
    ModelTerm& t = s_.fixed_terms[allocate_term_record(e_, s_.fixed_terms)];
    t.factor_count = 3;
    t.is_product = 1;
    t.factor_level = {level::cell, level::row, level::column};
    t.factor_var = {v, row, column};
    t.coefficient = ordinal;
    return;
  }
  const std::string_view whole = item;
  char option = '\0';
  // The option is cut before the parenthesis: "SIZE(FIXED),2" gives option 2, then the fixed mark,
  // then the name SIZE. Without "(FIXED" the slope counts as random.
  if (item.size() >= 2 && item[item.size() - 2] == ',') {
    option = item.back();
    item = item.substr(0, item.size() - 2);
  }
  const bool fixed = item.find("(FIXED") != std::string_view::npos;
  item = trim(item.substr(0, item.find('(')));
  int lev = level::row;
  // Row variables are tried first, so a name found in both tables is taken as the row variable.
  int var = find(1, item, 0, s_.mdm.nr);
  if (var < 0) {
    lev = level::column;
    var = find(2, item, 0, s_.mdm.nc);
  }
  if (var < 0) {
    invalid("rowcol", item,
            format_text("%s is neither a row nor a column variable of %s", std::string(item).c_str(),
                        e_.run.mdm_name.c_str()));
  }
  // Taken before the record is added. This matches the record's index as long as the table is
  // filled without gaps, since the lowest free place is handed out.
  const int fixed_index = s_.fixed_terms.used();
  add_term(e_, s_.fixed_terms, v, lev, var).coefficient = ordinal;
  // The tables cross over: the effect of a row variable can vary over columns and goes to the
  // column terms, that of a column variable to the row terms.
  TermTable& random_table = lev == level::row ? s_.column_terms : s_.row_terms;
  const int random_index = random_table.used();
  ModelTerm& r = add_term(e_, random_table, v, lev, var);
  r.is_fixed = fixed ? 1 : 0;
  r.coefficient = ordinal;
  r.first_fixed = first_fixed;
  (lev == level::row ? s_.fixed_terms[fixed_index].column_link : s_.fixed_terms[fixed_index].row_link) = random_index;
  // The steps below concern real variables; index 0 is the intercept, which needs no keeping or
  // centering.
  if (var == 0) return;
  std::vector<int>& extra = lev == level::row ? s_.row_extra : s_.column_extra;
  // The same variable may appear under several coefficients but is listed once, in order of first
  // mention.
  if (std::find(extra.begin(), extra.end(), var) == extra.end()) extra.push_back(var);
  (lev == level::row ? s_.row_keep : s_.column_keep).at(static_cast<std::size_t>(var)) = var;
  // Centering belongs to the variable, not the term: once one item asks for 2, it holds under
  // every coefficient that uses the variable.
  std::vector<int>& centering = lev == level::row ? s_.row_centering : s_.column_centering;
  if (option == '2') {
    centering.at(static_cast<std::size_t>(var)) = 2;
  } else if (option == '1') {
    stop("Variables cannot be group centered yet.\n");
  } else if (option != '\0') {
    // Unlike the level-1 options, an unknown one here is printed and reading goes on with the
    // centering unchanged.
    con_printf(e_, "Problem at this point: %s\n", std::string(whole).c_str());
    con_printf(e_, "invalid option on level-2 variable, %c\n", option);
  }
}

// Marks extra variables to keep, given as one list per level divided by slashes. "Y/SES/SIZE/AREA"
// keeps SES at level 1, SIZE for rows and AREA for columns.
void Parser::resfil1(std::string_view value) {
  if (first_upper(value) == 'N') {
    s_.resfil1 = 0;
    return;
  }
  s_.resfil1 = 1;
  if (value.size() < 2) return;
  std::string_view rest = value.substr(1);
  if (!rest.empty() && rest.front() == '/') rest = rest.substr(1);
  // Keep lists, upper bounds and name tables share the order level-1, row, column, so lev can
  // index all three.
  const std::array<std::vector<int>*, 3> keeps = {&s_.l1_keep, &s_.row_keep, &s_.column_keep};
  const int highest[3] = {s_.mdm.n1, s_.mdm.nr, s_.mdm.nc};
  for (int lev = 0; lev < 3; ++lev) {
    const std::size_t slash = rest.find('/');
    for (const Piece& piece : split(rest.substr(0, slash), ',')) {
      const int i = lookup(lev, piece.text, 0, highest[lev], "resfil1");
      keeps[static_cast<std::size_t>(lev)]->at(static_cast<std::size_t>(i)) = i;
    }
    // Without a further slash the levels that remain get no additions.
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
}

void Parser::residual_list(std::string_view value, int lev, int& wanted, std::vector<int>& extra, const char* word) {
  if (first_upper(value) == 'N') {
    wanted = 0;
    return;
  }
  wanted = 1;
  const std::size_t slash = value.find('/');
  // An answer without a slash asks for the file but adds no variables; those that rowcol_item()
  // put in the list are there anyway.
  if (slash == std::string_view::npos) return;
  const int highest = lev == 1 ? s_.mdm.nr : s_.mdm.nc;
  for (const Piece& piece : split(value.substr(slash + 1), ',')) {
    const int i = lookup(lev, piece.text, 0, highest, word);
    // The intercept is accepted but not listed, and a variable already present from the model is
    // not added twice.
    if (i != 0 && std::find(extra.begin(), extra.end(), i) == extra.end()) extra.push_back(i);
  }
}

// Judges what depends on several lines, which may stand in any order, and then fills in defaults.
// Macro iterations and a non-linear type require each other: either one alone ends the run.
void Parser::checks() {
  const bool nonlinear = s_.family != 0;
  if (s_.macro_iterations != 0 && !nonlinear) {
    stop("If non-linear iterations desired, the type must be specified\n", macroit_where_);
  }
  if (nonlinear && s_.macro_iterations == 0) stop(" macroit must be specified if nonlin is specified.\n", nonlin_where_);
  if (nonlinear && s_.given.numit) {
    stop(" The numit directive should not be used when specifying a non-linear model.\n"
         " Use the microit and macroit keywords.\n",
         numit_where_);
  }
  if (nonlinear && s_.given.stopval) {
    stop(" The stopval directive should not be used when specifying a non-linear model.\n"
         " Use the stopmicro and stopmacro keywords.\n",
         stopval_where_);
  }
  // Index 0 means no count variable. Any non-zero flag refuses it, so it can be neither the
  // outcome (-1) nor a coefficient (1).
  if (s_.count_var != 0 && s_.model_flag.at(static_cast<std::size_t>(s_.count_var)) != 0) {
    stop(std::string(s_.family == 1 ? " The binomial count " : " The poisson variable exposure ") +
             "variable is also used in the model!\n",
         nonlin_where_);
  }
  if (s_.given.deviance != s_.given.df) con_printf(e_, " Deviance and df must be specified together\n");
  default_residual_names(s_);
  if (nonlinear && !s_.given.stopmicro) s_.stop_micro = 0.00001;
  // Without Fisher steps an interval below 3 is raised to 3, so ACCEL:1 becomes 3. With them only
  // values below 1 change, 0 becoming 5, while 1 and 2 stand.
  if (!s_.do_fisher && s_.accel < 3) s_.accel = 3;
  if (s_.do_fisher && s_.accel < 1) s_.accel = 5;
}

// The name as it is written to a command file, cut to the eight characters that find() compares.
// An index outside the list gives an empty text.
std::string name8(const NameList& list, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return {};
  return trimmed(list[static_cast<std::size_t>(i)]).substr(0, 8);
}

}  // namespace

// Hands out the lowest free record, reset to its defaults so that callers set only the fields they
// need. A full table ends the run, so the index returned is always usable.
int allocate_term_record(Engine& e, TermTable& table) {
  for (int i = 0; i < table.capacity(); ++i) {
    if (!table[i].in_use) {
      table[i] = ModelTerm{};
      table[i].in_use = true;
      return i;
    }
  }
  con_printf(e, "Model is too big for the program!\n");
  error_stop(e);
}

// Makes a term of two factors: the level-1 variable v at the cell level and variable var of level
// lev. var 0 stands for that level's intercept. The caller still sets the coefficient and links
// through the returned reference.
ModelTerm& add_term(Engine& e, TermTable& table, int v, int lev, int var) {
  ModelTerm& t = table[allocate_term_record(e, table)];
  t.factor_count = 2;
  t.factor_level = {level::cell, lev, 0};
  t.factor_var = {v, var, 0};
  return t;
}

void default_residual_names(RunSettings& s) {
  const char* names[3] = {nullptr, nullptr, nullptr};
  switch (s.resfile_type) {
    case 3: names[0] = "RESFIL1.CMD"; names[1] = "RESROW.CMD"; names[2] = "RESCOL.CMD"; break;
    case 5: names[0] = "resfil1.sas"; names[1] = "resrow.sas"; names[2] = "rescol.sas"; break;
    case 6: names[0] = "resfil1.sav"; names[1] = "resrow.sav"; names[2] = "rescol.sav"; break;
    case 8: names[0] = "resfil1.dta"; names[1] = "resrow.dta"; names[2] = "rescol.dta"; break;
    default: return;
  }
  std::string* targets[3] = {&s.resfil1_name, &s.resrow_name, &s.rescol_name};
  for (int i = 0; i < 3; ++i) {
    // A name given in the command file stays; only empty ones are filled. An unlisted type has
    // returned before this and changes nothing.
    if (targets[i]->empty()) *targets[i] = names[i];
  }
}

void parse_command_file(Engine& e, RunSettings& s) {
  // The reset below wipes the MDM description along with everything else, so it is saved first and
  // put back before the variable lists are allocated from the settings.
  const CrossMdm mdm = s.mdm;
  s = RunSettings{};
  s.mdm = mdm;
  allocate_variable_lists(s);
  s.full_output = e.run.full_output;
  // Without a command file the defaults stand as they are: checks() does not run, so neither its
  // limits on the interval nor its residual file names are applied here.
  if (e.run.command_file_name.empty()) return;
  Parser parser(e, s, split_command_lines(read_command_file_bytes(e, e.run.command_file_name)));
  parser.run();
}

// Writes the settings in the syntax and order the parser needs: LEVEL1: directly followed by its
// ROWCOL: lines, then the GAMMA lines, which gamma() refuses before a model. Level-1 names come
// from the caller, row and column names from the MDM description.
std::string command_file_text(const Engine& e, const RunSettings& s, const NameList& l1_names) {
  std::string out;
  append(out, "#This command file was run with %s\n", e.run.data_source_name.c_str());
  const char* policy = s.continue_policy == 0 ? ",N" : s.continue_policy == 1 ? ",Y" : "";
  // The two branches use different keywords because checks() refuses NUMIT: and STOPVAL: in a
  // non-linear model and MACROIT: in a linear one.
  if (!s.nonlinear_run && s.family == 0) {
    append(out, "NUMIT:%ld%s\n", static_cast<long>(s.iterations), policy);
    append(out, "STOPVAL:%s\n", command_text::stopping_value_text(s.stop_micro).c_str());
    append(out, "NONLIN:n\n");
  } else {
    append(out, "STOPMICRO:%s\n", command_text::stopping_value_text(s.stop_micro).c_str());
    append(out, "STOPMACRO:%s\n", command_text::stopping_value_text(s.stop_macro).c_str());
    append(out, "MACROIT:%ld%s\n", static_cast<long>(s.macro_iterations), policy);
    append(out, "MICROIT:%ld\n", static_cast<long>(s.iterations));
    append(out, "NONLIN:%s", s.family == 1 ? (s.count_var != 0 ? "BINOMIAL" : "BERNOULLI") : "POISSON");
    if (s.count_var != 0) append(out, ",%s", name8(l1_names, s.count_var).c_str());
    out += '\n';
  }
  append(out, "LEVEL1:%s=", name8(l1_names, s.outcome).c_str());
  std::vector<int> coefficients;
  for (int i = 0; i <= s.mdm.n1; ++i) {
    if (s.model_flag.at(static_cast<std::size_t>(i)) != 1) continue;
    coefficients.push_back(i);
    out += name8(l1_names, i);
    const int code = s.l1_centering.at(static_cast<std::size_t>(i));
    if (code == 1 || code == 2) append(out, ",%d", code);
    out += '+';
  }
  // Every coefficient has left a plus sign behind it, so this word closes the sum, as in
  // "LEVEL1:Y=INTRCPT1+SES,2+RANDOM"; level1() skips it.
  out += "RANDOM\n";
  const auto& row_names = s.mdm.names[1];
  const auto& column_names = s.mdm.names[2];
  for (int v : coefficients) {
    std::vector<std::string> items;
    for (int i = 0; i < s.fixed_terms.used(); ++i) {
      const ModelTerm& t = s.fixed_terms[i];
      // theta has to be the first item, the only place where parse_rowcol_line() takes it.
      if (t.factor_var[0] == v && t.factor_count == 2 && t.factor_level[1] == level::row && t.factor_var[1] == 0) {
        items.emplace_back("theta");
        break;
      }
    }
    const auto slope = [&](const ModelTerm& t, const NameList& names, const std::vector<int>& centering) {
      std::string item = trimmed(names.at(static_cast<std::size_t>(t.factor_var[1])));
      if (t.factor_var[1] != 0) {
        // The option comes after the parenthesis, since rowcol_item() takes it from the last two
        // characters.
        item += t.is_fixed ? "(FIXED)" : "(RANDOM)";
        if (centering.at(static_cast<std::size_t>(t.factor_var[1])) == 2) item += ",2";
      }
      return item;
    };
    // Slopes of row variables are found among the column terms, where rowcol_item() files them.
    // The intercept record there has the column level and so does not match.
    for (int i = 0; i < s.column_terms.used(); ++i) {
      const ModelTerm& t = s.column_terms[i];
      if (t.factor_var[0] == v && t.factor_level[1] == level::row) items.push_back(slope(t, row_names, s.row_centering));
    }
    for (int i = 0; i < s.row_terms.used(); ++i) {
      const ModelTerm& t = s.row_terms[i];
      if (t.factor_var[0] == v && t.factor_level[1] == level::column) {
        items.push_back(slope(t, column_names, s.column_centering));
      }
    }
    for (int i = 0; i < s.fixed_terms.used(); ++i) {
      const ModelTerm& t = s.fixed_terms[i];
      if (t.factor_var[0] == v && t.is_product) {
        items.push_back(trimmed(row_names.at(static_cast<std::size_t>(t.factor_var[1]))) + "*" +
                        trimmed(column_names.at(static_cast<std::size_t>(t.factor_var[2]))));
      }
    }
    const auto random_intercept = [&](const TermTable& table, int lev) {
      for (int i = 0; i < table.used(); ++i) {
        const ModelTerm& t = table[i];
        // An intercept record alone proves nothing, because one is made for each ROWCOL: line; it
        // has to be marked as not fixed.
        if (t.factor_var[0] == v && t.factor_level[1] == lev && t.factor_var[1] == 0 && !t.is_fixed) return true;
      }
      return false;
    };
    // RANDOMB before RANDOMC, the order in which the parser can cut both off the end.
    if (random_intercept(s.row_terms, level::row)) items.emplace_back("RANDOMB");
    if (random_intercept(s.column_terms, level::column)) items.emplace_back("RANDOMC");
    append(out, "ROWCOL:%s=", trimmed(l1_names.at(static_cast<std::size_t>(v))).c_str());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += '+';
      out += items[i];
    }
    out += '\n';
  }
  if (!s.do_fisher) out += "DOFISHER:N\n";
  out += "HYPOTH:n\n";
  // numbers the next run reads keep their value (six decimals where they hold it)
  if (s.fixed_sigma2 != 0.0) append(out, "FIXSIGMA2:%s\n", command_text::exact_value_text(s.fixed_sigma2, "%lf").c_str());
  // The two lines go out together, because checks() complains when only one of them is given.
  if (s.deviance != deviance_unset) {
    append(out, "DEVIANCE:%s\n", command_text::exact_value_text(s.deviance, "%lf").c_str());
    append(out, "DF:%ld\n", static_cast<long>(s.deviance_df));
  }
  append(out, "FIXTAU:%ld\n", static_cast<long>(s.fix_tau));
  append(out, "FIXDELTA:%ld\n", static_cast<long>(s.fix_delta));
  if (s.hypotheses_given) {
    // Goes up from hypothesis 1 and ends at the first number without contrasts, so the numbers are
    // taken to run without gaps. Rows are grouped by number here, whatever order they were read
    // in.
    for (int h = 1; h <= max_hypotheses && s.contrast_count[static_cast<std::size_t>(h - 1)] != 0; ++h) {
      for (std::size_t row = 0; row < s.contrasts.size(); ++row) {
        if (s.contrast_hypothesis.at(row) != h) continue;
        append(out, "GAMMA%d:", h);
        const std::vector<double>& values = s.contrasts[row];
        for (int g = 0; g < s.p; ++g) {
          if (g > 0) out += ',';
          // A stored row shorter than s.p is filled up with zeros, as gamma() does for values left
          // out of a line.
          const double value = static_cast<std::size_t>(g) < values.size() ? values[static_cast<std::size_t>(g)] : 0.0;
          out += command_text::exact_value_text(value, "%.4lf");
        }
        out += '\n';
      }
    }
  }
  out += s.deflection == 2 ? "DEFLECTION:CUMULATIVE\n" : "DEFLECTION:INDEPENDENT\n";
  if (s.mdm.defers_deletion()) {
    std::string names;
    for (int i = 1; i <= s.mdm.n1; ++i) {
      if (s.deletion_basis.at(static_cast<std::size_t>(i)) < 2) continue;
      if (!names.empty()) names += ',';
      names += name8(l1_names, i);
    }
    append(out, "LEVEL1DELETION:%s\n", names.empty() ? "NONE" : names.c_str());
  }
  if (s.debug != 0) append(out, "DEBUG:%ld\n", static_cast<long>(s.debug));
  append(out, "OUTPUT:%s\n", s.output_name.c_str());
  out += s.full_output ? "FULLOUTPUT:Y\n" : "FULLOUTPUT:N\n";
  append(out, "TITLE:%s\n", s.title.c_str());
  append(out, "ACCEL:%d\n", s.accel);
  if (s.resrow || s.rescol) {
    for (const ResfileType& t : resfile_types) {
      // A type code that the table does not hold writes no line.
      if (t.code == s.resfile_type) append(out, "RESFILTYPE:%s\n", t.word);
    }
  }
  const auto residual = [&](const char* key, int wanted, const std::vector<int>& extra, const NameList& names,
                            const std::string& file) {
    if (!wanted) {
      append(out, "%s:N\n", key);
      return;
    }
    // The slash is written even when no variables follow. The key carries no colon, so that the
    // file name line can be built from it: RESROW gives RESROWNAME:.
    append(out, "%s:Y/", key);
    for (std::size_t i = 0; i < extra.size(); ++i) {
      if (i > 0) out += ',';
      out += name8(names, extra[i]);
    }
    out += '\n';
    if (!file.empty()) append(out, "%sNAME:%s\n", key, file.c_str());
  };
  residual("RESROW", s.resrow, s.row_extra, row_names, s.resrow_name);
  residual("RESCOL", s.rescol, s.column_extra, column_names, s.rescol_name);
  if (!s.start_values.empty()) append(out, "STARTVALS:%s\n", s.start_values.c_str());
  return out;
}

void write_command_file(Engine& e, const RunSettings& s, const std::string& file_name, const NameList& l1_names) {
  write_command_text(e, file_name, command_file_text(e, s, l1_names));
}

}  // namespace trv::txk2
