/*
 * Reads the text of a command file into a ModelSpec and writes such a record back as command text.
 * Reading resets the record, sizes its arrays from the variable counts of the data and runs a
 * CommandParser, which takes the outcome type in a first pass and the other lines in a second. A
 * keyword table picks the handler of a line, and a LEVEL1 line also consumes the LEVEL2 lines
 * behind it by moving the read position of the main loop. After the last line one closing step
 * fills in defaults and stops the run on combinations that do not go together. The writer puts the
 * model lines before the lines that the parser accepts only after a model.
 */
#include "model/command_file.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"

namespace trv {

namespace {

using namespace command_text;

// Which name table a lookup uses.
enum class Level { one, two };

// The keywords in the order of matching.
enum class Key {
  accel, taylor, numit, fulloutput, printvc, graphgammas, macroit, microit, nonlin, level1deletion, popavit,
  heterol1var, plausvals, lvr, lev1ols, nobase, laplace6, laplace8, laplace, emlaplace, agq, mlf, homvar, fixsigma2,
  stopval, stopmicro, stopmacro, gamma, constrain, deviance, df, hypoth, title, output, level1weight, level2weight,
  varianceknown, fixtau, level1, resfil1name, resfil2name, resfilname, resfiltype, resfil1, resfil2, resfil, debug
};

// The compared part can be shorter than the keyword. STOPMICRO: is recognised by its first 8
// characters while its value starts at 10, and CONSTRAIN is compared over 9 with the value at 10,
// which steps over the one character behind the word.
struct Keyword {
  const char* text;    // the keyword as written
  std::size_t match;   // characters compared
  // This can exceed the length of a line that matched, so a caller must test it before cutting the
  // text there.
  std::size_t value;   // position where the value starts
  Key key;
};

// The first match wins. No compared part here is the beginning of another, because the colon is
// compared wherever two keywords share a stem (LAPLACE: and LAPLACE6:, LEVEL1: and LEVEL1WEIGHT:).
// A new keyword that begins with the compared part of an existing one has to stand before it.
constexpr Keyword keywords[] = {
    {"ACCEL:", 6, 6, Key::accel},
    {"TAYLOR:", 7, 7, Key::taylor},
    {"NUMIT:", 6, 6, Key::numit},
    {"FULLOUTPUT:", 11, 11, Key::fulloutput},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25, Key::printvc},
    {"GRAPHGAMMAS:", 12, 12, Key::graphgammas},
    {"MACROIT:", 8, 8, Key::macroit},
    {"MICROIT:", 8, 8, Key::microit},
    {"NONLIN:", 7, 7, Key::nonlin},
    {"LEVEL1DELETION:", 15, 15, Key::level1deletion},
    {"POPAVIT:", 8, 8, Key::popavit},
    {"HETEROL1VAR:", 12, 12, Key::heterol1var},
    {"PLAUSVALS:", 10, 10, Key::plausvals},
    {"LVR:", 4, 4, Key::lvr},
    {"LEV1OLS:", 8, 8, Key::lev1ols},
    {"NOBASE:", 7, 7, Key::nobase},
    {"LAPLACE6:", 9, 9, Key::laplace6},
    {"LAPLACE8:", 9, 9, Key::laplace8},
    {"LAPLACE:", 8, 8, Key::laplace},
    {"EMLAPLACE", 9, 9, Key::emlaplace},
    {"AGQ=", 4, 4, Key::agq},
    {"MLF:", 4, 4, Key::mlf},
    {"HOMVAR:", 7, 7, Key::homvar},
    {"FIXSIGMA2:", 10, 10, Key::fixsigma2},
    {"STOPVAL:", 8, 8, Key::stopval},
    {"STOPMICRO:", 8, 10, Key::stopmicro},
    {"STOPMACRO:", 8, 10, Key::stopmacro},
    {"GAMMA", 5, 5, Key::gamma},
    {"CONSTRAIN", 9, 10, Key::constrain},
    {"DEVIANCE:", 9, 9, Key::deviance},
    {"DF:", 3, 3, Key::df},
    {"HYPOTH:", 7, 7, Key::hypoth},
    {"TITLE:", 6, 6, Key::title},
    {"OUTPUT:", 7, 7, Key::output},
    {"LEVEL1WEIGHT:", 13, 13, Key::level1weight},
    {"LEVEL2WEIGHT:", 13, 13, Key::level2weight},
    {"VARIANCEKNOWN:", 14, 14, Key::varianceknown},
    {"FIXTAU:", 7, 7, Key::fixtau},
    {"LEVEL1:", 7, 7, Key::level1},
    {"RESFIL1NAME:", 12, 12, Key::resfil1name},
    {"RESFIL2NAME:", 12, 12, Key::resfil2name},
    {"RESFILNAME:", 11, 11, Key::resfilname},
    {"RESFILTYPE:", 11, 11, Key::resfiltype},
    {"RESFIL1:", 8, 8, Key::resfil1},
    {"RESFIL2:", 8, 8, Key::resfil2},
    {"RESFIL:", 7, 7, Key::resfil},
    {"DEBUG:", 6, 6, Key::debug},
};

// The pointer leads into the constant table, so it stays valid for the whole run.
const Keyword* find_keyword(std::string_view line) {
  for (const Keyword& k : keywords) {
    if (starts_with_ci(line, std::string_view(k.text, k.match))) return &k;
  }
  return nullptr;
}

// Residual file formats and their keyword words.
struct ResfileType {
  const char* word;
  // The number kept in ModelSpec::resfile_type. The switch in default_residual_names goes by the
  // same codes, so a new format needs an entry in both places.
  int code;
};
constexpr ResfileType resfile_types[] = {{"FREEFORMAT", 2}, {"SYSTAT", 3}, {"SAS", 5}, {"SPSS", 6}, {"STATA", 8}};

// One pass over the lines of a command file into the model record.
class CommandParser {
 public:
  // The parser owns the lines from here on. The string views handed to the handlers and the
  // pointer line_ refer into this vector, so it must not be changed once reading has begun.
  CommandParser(Engine& e, ModelSpec& m, std::vector<CommandLine> lines) : e_(e), m_(m), lines_(std::move(lines)) {}

  // With NONLIN:ORDINAL,4 as the last line of the file, the first pass still adds THOLD2 and
  // THOLD3 to the level-1 names before the second pass looks up the terms of the LEVEL1 line.
  void run() {
    // The outcome type first, wherever its line stands: the model lines name
    // the thresholds of an ordinal outcome.
    for (const CommandLine& line : lines_) {
      const Keyword* k = outcome_type_line(line);
      if (k == nullptr || !command_line_used(e_, line)) continue;
      line_ = &line;
      const std::string& t = line.text;
      nonlin(k->value < t.size() ? std::string_view(t).substr(k->value) : std::string_view());
    }
    // The loop runs on an index and not on an iterator because a LEVEL1 line moves next_ past the
    // LEVEL2 lines it takes. A LEVEL2 line that no coefficient claimed arrives here, finds no
    // entry in the keyword table and is handled as an unknown line.
    while (next_ < lines_.size()) {
      const CommandLine& line = lines_[next_++];
      line_ = &line;
      const std::string& t = line.text;
      // The first pass has dealt with the NONLIN lines. Reading one again would count it twice
      // and, behind a model line, would stop the run for an ordinal or multinomial type.
      if (outcome_type_line(line) != nullptr || !command_line_used(e_, line)) continue;
      const Keyword* k = find_keyword(t);
      if (k == nullptr) {
        ignore_unknown_line(e_, t);
        continue;
      }
      // substr throws when the start lies beyond the end of the text, which the 8 characters
      // "STOPMICR" alone would cause with a value position of 10. Such a line gets an empty value
      // instead.
      const std::string_view value = k->value < t.size() ? std::string_view(t).substr(k->value) : std::string_view();
      // The second argument starts right behind the compared characters, for the keywords that
      // carry a number before the colon: GAMMA2:1,0 passes "2:1,0".
      keyword(k->key, std::string_view(t).substr(std::min(k->match, t.size())), value);
    }
    // This has to wait for the last line, since RESFILTYPE may stand after the name lines and a
    // name given by the user takes precedence over the default.
    default_residual_names(m_);
    resolve();
  }

 private:
  // The keyword of a NONLIN: line, else null.
  static const Keyword* outcome_type_line(const CommandLine& line) {
    const std::string& t = line.text;
    // Empty lines, comments and lines that start with a blank are turned away before the table is
    // searched. Both passes rely on this one test, so that a line skipped by the second was
    // offered to the first.
    if (t.empty() || t[0] == ' ' || t[0] == '#') return nullptr;
    const Keyword* k = find_keyword(t);
    return k != nullptr && k->key == Key::nonlin ? k : nullptr;
  }
  [[noreturn]] void line_error(int number) { fatal_error(e_, 8, format_text("%3d", number)); }
  [[noreturn]] void stop(const std::string& message) {
    con_printf(e_, "%s", message.c_str());
    error_stop(e_);
  }
  // A convergence criterion: a number above 0, else the run stops naming the line and the cause.
  double criterion(std::string_view value) {
    // Like the other helpers that name the line in their refusal, this needs line_ to point at the
    // line being read.
    const double v = command_number(value);
    check_criterion(e_, v, line_->number, line_->text);
    return v;
  }
  // A whole number or a real number of the line (see whole_number_in_range, real_number).
  int count(std::string_view what, std::string_view text, long lowest, long highest = INT_MAX) {
    // The default upper limit is INT_MAX, so that an accepted number fits the int that is
    // returned.
    return whole_number_in_range(e_, line_->number, line_->text, what, text, lowest, highest);
  }
  // The whole number `text` holds, in or out of [lowest, highest] (the caller judges the range);
  // text that is no whole number is refused naming that range.
  long whole(std::string_view what, std::string_view text, long lowest, long highest) {
    const double v = command_number(text);
    // NaN and infinity fail this test as well as fractions do, and go on to count, which words the
    // refusal. The bound of 1e15 lies below 2^53, where a double still holds each whole number
    // exactly.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<long>(v);
    return count(what, text, lowest, highest);
  }
  double real(std::string_view what, std::string_view text) {
    return real_number(e_, line_->number, line_->text, what, text);
  }
  int whole_number(std::string_view keyword, std::string_view value) {
    int n = 0;
    const std::string problem = whole_number_problem(keyword, value, n);
    if (!problem.empty()) stop(problem);
    return n;
  }

  // True after at least one LEVEL1 and one LEVEL2 line. The handlers of LVR, GAMMA and CONSTRAIN
  // ask for it because they size their lists by the coefficients or the level-2 terms counted up
  // to then.
  bool model_complete() const { return l1_lines_ > 0 && l2_lines_ > 0; }
  // The variables of the data without the intercept, which has index 0, so valid variable indexes
  // run from 1 to p(). The THOLD names of an ordinal run stand behind them and are not counted, so
  // a list limited by p() refuses a threshold.
  int p() const { return e_.mdm.l1_var_count; }
  int q() const { return e_.mdm.l2_var_count; }
  const NameList& names(Level level) const { return level == Level::one ? e_.mdm.l1_names : e_.mdm.l2_names; }

  // Index of `name` in the level's name table, -1 when it holds no such name.
  int name_index(Level level, std::string_view name) const {
    const NameList& list = names(level);
    // An empty table would make the highest index passed to the search -1, so it is answered here.
    if (name.empty() || list.empty()) return -1;
    NameField field = make_var_name(name);
    return find_var_name(list, static_cast<int>(list.size()) - 1, field);
  }

  // Index of `name` in the level's name table within [lowest, highest]; else
  // "Batch file ... specification invalid" and fatal code 9 with `rest` (the
  // list text from the failing name on; the whole line when that is empty).
  int lookup(Level level, std::string_view name, int lowest, int highest, const char* label, std::string_view rest) {
    const NameList& list = names(level);
    // An empty name or table leaves -1, which is below the lower limits in use and ends in the
    // same refusal as an unknown name.
    int index = -1;
    if (!name.empty() && !list.empty()) {
      NameField field = make_var_name(name);
      index = find_var_name(list, static_cast<int>(list.size()) - 1, field);
    }
    // A lower limit of 0 admits entry 0 of the table, the intercept on level 1, while a limit of 1
    // admits variables only.
    if (index < lowest || index > highest) {
      con_printf(e_, "Batch file %s specification invalid\n", label);
      const std::string_view shown = trim(rest).empty() ? std::string_view(line_->text) : rest;
      fatal_error(e_, 9, shown);
    }
    return index;
  }

  // The indexes of a comma-separated name list; more than `capacity` names
  // are refused with the command-file error.
  std::vector<int> name_list(Level level, std::string_view list, int lowest, int highest, const char* label,
                             std::size_t capacity) {
    // The indexes keep the order of the list, and a repeated name gives a repeated index.
    // PLAUSVALS depends on that order.
    std::vector<int> out;
    for (const Piece& piece : split(list, ',')) {
      // The count is tested before the lookup, so a name beyond the capacity is refused with the
      // line number even when it is a valid one.
      if (out.size() == capacity) line_error(line_->number);
      out.push_back(lookup(level, piece.text, lowest, highest, label, list.substr(piece.offset)));
    }
    return out;
  }

  // A file name of a 260-byte field; longer names are refused.
  std::string file_name(std::string_view value) {
    // A cut name would lead to another file, so a long one ends the run, unlike a long title,
    // which is shortened.
    if (value.size() > file_name_capacity) line_error(line_->number);
    return std::string(value);
  }

  // "N" alone, or a word beginning with N that names no level-1 variable.
  bool is_no(std::string_view value) {
    const std::string_view t = trim(value);
    // A single N means no even where a level-1 variable is called N.
    if (equal_ci(t, "N")) return true;
    if (first_upper(t) != 'N') return false;
    const std::string_view first = trim(t.substr(0, t.find(',')));
    NameField field = make_var_name(first);
    // The word before the first comma decides. In "NVAR1,NVAR2" with NVAR1 in the table the value
    // is a list, while "NO" with no variable of that name switches the feature off. An index of 0
    // does not count as a variable.
    return find_var_name(e_.mdm.l1_names, static_cast<int>(e_.mdm.l1_names.size()) - 1, field) < 1;
  }

  // Just the first word of a list is compared, so NONE followed by a comma and more text still
  // means none.
  bool is_none(std::string_view value) { return equal_ci(trim(value.substr(0, value.find(','))), "NONE"); }

  void keyword(Key key, std::string_view after_key, std::string_view value);
  void nonlin(std::string_view value);
  void lvr(std::string_view value);
  void emlaplace_agq(Key key, std::string_view after_key);
  void gamma(std::string_view after_key);
  void constrain(std::string_view value);
  void level1(std::string_view value);
  void level1_term(int set, std::string_view terms, const Piece& piece);
  int parse_level2_line(int position, int set, std::string_view term_name);
  void resfil1(std::string_view value);
  void resolve();

  Engine& e_;
  ModelSpec& m_;
  std::vector<CommandLine> lines_;
  // Index of the next unread line, shared by run and parse_level2_line.
  std::size_t next_ = 0;
  // parse_level2_line points it at the LEVEL2 line for a while, so that a refusal quotes that line
  // and not the LEVEL1 line above it.
  const CommandLine* line_ = nullptr;  // the line being read

  // Local state between lines.
  int current_set_ = -1;
  // Last column accepted on the current LEVEL1 line, set back to 0 when a new one begins.
  int previous_column_ = 0;
  int thresholds_ = 0;
  std::vector<std::string> threshold_names_;  // THOLD terms of the LEVEL1 line
  int l1_lines_ = 0;
  int l2_lines_ = 0;
  // Counts the RESFIL, RESFIL1 and RESFIL2 lines read, those that say N included.
  int resfile_lines_ = 0;
  // This flag and the ones below record that a keyword appeared, which the stored value cannot
  // show: resolve sets a default or refuses the keyword according to them.
  bool accel_given_ = false;
  bool numit_used_ = false;
  bool stopval_used_ = false;
  // Where those lines stand ("sleep.trv, line 3: NUMIT:100,N"), for the messages that refuse them.
  std::string numit_where_, stopval_where_;
  // Without a file name the text begins with "line" directly. It is built while the line is
  // current because resolve runs after the last line, when line_ no longer points at it.
  std::string where() const {
    const std::string& file = e_.run.command_file_name;
    return format_text("%s%sline %d: %s", file.c_str(), file.empty() ? "" : ", ", line_->number, line_->text.c_str());
  }
  bool stopmicro_given_ = false;
  // Set by a GAMMA line whose number is below 1. Its row of zeros stays at the end of the list,
  // and the next GAMMA line takes that row over instead of adding one.
  bool reuse_gamma_row_ = false;
  // Set by the first CONSTRAIN line with labels, so that a later one writes over the same list
  // rather than clearing it.
  bool constraint_list_allocated_ = false;
};

// Most switches look at the first letter of the value only and leave the record as it was for a
// letter they do not know. The counters named "given" rise when the keyword appears, in several
// cases even with N, which separates a refusal in the file from a keyword that is absent.
void CommandParser::keyword(Key key, std::string_view after_key, std::string_view value) {
  switch (key) {
    case Key::accel:
      m_.accel = count("the acceleration interval", value, 0);
      accel_given_ = true;
      break;
    case Key::taylor: {
      const std::size_t comma = value.find(',');
      m_.taylor_order = count("the order of the Taylor correction", value.substr(0, comma), 2, 4);
      // The range test above lets 3 through, so the two permitted orders are checked here by
      // themselves.
      if (m_.taylor_order != 2 && m_.taylor_order != 4) stop("taylor must be set to 2 or 4!\n");
      if (comma != std::string_view::npos) {
        m_.taylor_second = count("the macro iteration after which it applies", value.substr(comma + 1), 0);
      }
      break;
    }
    case Key::numit:
    case Key::macroit: {
      const char* keyword = key == Key::numit ? "NUMIT:" : "MACROIT:";
      const int n = whole_number(keyword, value);
      // -1 stands for a line without a second word. NUMIT:100 then leaves an earlier answer about
      // continuing at the limit in place.
      int answer = -1;
      const std::string problem = continue_answer_problem(keyword, value, answer);
      if (!problem.empty()) stop(problem);
      if (key == Key::numit) {
        if (n < 1) stop("numit must be greater than 0!\n");
        // NUMIT and MICROIT fill the same field, and the later line wins. The flag set below lets
        // resolve refuse NUMIT in the runs that have macro iterations.
        m_.max_iterations = n;
        ++m_.iterations_given;
        numit_used_ = true;
        numit_where_ = where();
      } else {
        // The macro limit belongs to the engine and not to the model record. reset_for_parse puts
        // it to 0, and resolve takes a value above 0 to mean that macro iterations were asked for.
        e_.run.max_macro_iterations = n;
      }
      if (answer >= 0) m_.continue_at_limit = answer;
      break;
    }
    case Key::fulloutput:
      if (first_upper(value) == 'Y') e_.run.full_output = 1;
      if (first_upper(value) == 'N') e_.run.full_output = 0;
      break;
    case Key::printvc:
      if (first_upper(value) == 'Y') m_.print_vc = 1;
      if (first_upper(value) == 'A') m_.print_vc = 2;
      break;
    case Key::graphgammas:
      m_.graph_file_name = file_name(value);
      ++m_.graph_file_given;
      break;
    case Key::microit:
      m_.max_iterations = whole_number("MICROIT:", value);
      if (m_.max_iterations < 1) stop("microit must be greater than 0!\n");
      ++m_.iterations_given;
      break;
    case Key::nonlin:
      nonlin(value);
      break;
    case Key::level1deletion:
      ++m_.deletion_given;
      if (!is_none(value)) {
        for (int j : name_list(Level::one, value, 1, p(), "level1deletion", SIZE_MAX)) {
          // This array starts at the first variable, without a place for the intercept, hence the
          // minus 1. The writer looks for the mark 2 and adds the 1 back.
          m_.l1_deletion[static_cast<std::size_t>(j - 1)] = 2;
        }
      }
      break;
    case Key::popavit:
      if (first_upper(value) == 'Y') {
        // Y is stored as one iteration, the same as the number 1.
        m_.popavg_iterations = 1;
      } else if (first_upper(value) == 'N') {
        m_.popavg_iterations = -1;  // no population-average model
      } else {
        m_.popavg_iterations = count("the number of population-average iterations", value, 0);
      }
      break;
    case Key::heterol1var:
      ++m_.hetl1_given;
      // "N" (or "NO") turns it off: any other word is a name and must be one
      if (equal_ci(trim(value), "N") || equal_ci(trim(value), "NO")) break;
      // Without this order the list could be read before the names it is to describe appear in a
      // model.
      if (l1_lines_ == 0) stop("heterol1var must be specified after level-1 model\n");
      for (const Piece& piece : split(value, ',')) {
        // A name known on level 1, or unknown on level 2, passes on to name_list, which accepts it
        // or gives the general refusal. A name found on level 2 alone gets the clearer message
        // below. A name present on both levels counts as a level-1 variable.
        if (name_index(Level::one, piece.text) >= 0 || name_index(Level::two, piece.text) < 1) continue;
        stop(format_text("HETEROL1VAR: %.*s is a level-2 variable; the level-1 variance takes level-1 variables\n",
                         static_cast<int>(piece.text.size()), piece.text.data()));
      }
      m_.hetl1_vars = name_list(Level::one, value, 0, p(), "heterol1var", static_cast<std::size_t>(p()));
      m_.hetl1_var_count = static_cast<int>(m_.hetl1_vars.size());
      break;
    case Key::plausvals:
      ++m_.plausvals_given;
      if (is_no(value)) break;
      if (l1_lines_ == 0) stop("plausvals must be specified after level-1 model\n");
      // The run counters are set only when the feature is switched on for the first time, while
      // the list below is replaced by each further PLAUSVALS line.
      if (m_.plausval_on == 0) {
        m_.plausval_on = 1;
        m_.plausval_started = 1;
        m_.plausval_run = 0;
        m_.plausval_current = 0;
      }
      m_.plausval_vars = name_list(Level::one, value, 0, p(), "plausvals", static_cast<std::size_t>(p()));
      m_.plausval_count = static_cast<int>(m_.plausval_vars.size());
      // The first variable of the list is the one the run starts with. resolve requires the others
      // to follow it without a gap in the table.
      if (m_.plausval_started != 0 && !m_.plausval_vars.empty()) m_.plausval_current = m_.plausval_vars[0];
      break;
    case Key::lvr:
      lvr(value);
      break;
    case Key::lev1ols:
      m_.lev1ols_count = count("the number of units", value, 0);
      ++m_.lev1ols_given;
      break;
    case Key::nobase:
      ++m_.intercept_given;
      break;
    case Key::laplace6:
    case Key::laplace8:
    case Key::laplace: {
      // A first letter other than Y leaves these methods as they were, and the limit behind the
      // comma is then not even checked.
      if (first_upper(value) != 'Y') break;
      const std::size_t comma = value.find(',');
      const bool has_n = comma != std::string_view::npos;
      const int n = has_n ? count("the iteration limit", value.substr(comma + 1), 1) : 0;
      if (key == Key::laplace6) {
        ++m_.laplace6;
        if (has_n) m_.laplace6_iterations = n;
      } else if (key == Key::laplace8) {
        ++m_.laplace8;
        if (has_n) m_.laplace8_iterations = n;
      } else {
        // LAPLACE: shares its field with EMLAPLACE, where the same value 2 is the order, so the
        // later of the two lines decides.
        m_.laplace_mode = 2;
        if (has_n) m_.laplace_iterations = n;
      }
      break;
    }
    case Key::emlaplace:
    case Key::agq:
      emlaplace_agq(key, after_key);
      break;
    case Key::mlf:
      if (first_upper(value) == 'Y') m_.full_ml = 1;
      if (first_upper(value) == 'N') m_.full_ml = 0;
      break;
    case Key::homvar:
      if (first_upper(value) == 'Y') ++m_.homvar_test;
      ++m_.homvar_given;
      break;
    case Key::fixsigma2:
      ++m_.fixsigma2_given;
      // Whatever does not begin with N is taken as the value of sigma squared, and
      // fixsigma2_problem judges it.
      if (first_upper(value) != 'N') {
        const std::string problem = fixsigma2_problem(value, m_.fixed_sigma2);
        if (!problem.empty()) stop(problem);
      }
      break;
    case Key::stopval:
      // STOPVAL and STOPMICRO store into the same field. The separate flags tell resolve which of
      // them was used, since STOPVAL is refused where macro iterations run.
      m_.stop_micro = criterion(value);
      stopval_used_ = true;
      stopval_where_ = where();
      break;
    case Key::stopmicro:
      m_.stop_micro = criterion(value);
      stopmicro_given_ = true;
      break;
    case Key::stopmacro:
      m_.stop_macro = criterion(value);
      break;
    case Key::gamma:
      gamma(after_key);
      break;
    case Key::constrain:
      constrain(value);
      break;
    case Key::deviance:
      m_.compare_deviance = real("the deviance", value);
      break;
    case Key::df:
      m_.compare_df = count("the number of parameters", value, 0);
      break;
    case Key::hypoth:
      if (first_upper(value) == 'N') ++m_.hypoth_given;
      break;
    case Key::title:
      m_.title = std::string(value.substr(0, title_capacity));
      ++m_.title_given;
      break;
    case Key::output: {
      // Blanks behind the colon are dropped so that they do not become part of the file name. A
      // value of blanks alone gives an empty name.
      const std::size_t start = value.find_first_not_of(' ');
      m_.output_name = file_name(start == std::string_view::npos ? std::string_view() : value.substr(start));
      ++m_.output_given;
      break;
    }
    case Key::level1weight:
      ++m_.l1_weight_given;
      if (!is_none(value)) {
        m_.l1_weight_var = lookup(Level::one, trim(value.substr(0, value.find(','))), 1, p(), "wgtvar1", value);
      }
      break;
    case Key::level2weight:
      ++m_.l2_weight_given;
      if (!is_none(value)) {
        m_.l2_weight_var = lookup(Level::two, trim(value.substr(0, value.find(','))), 1, q(), "wgtvar2", value);
      }
      break;
    case Key::varianceknown:
      if (!is_none(value)) {
        m_.vknown_var = lookup(Level::one, trim(value.substr(0, value.find(','))), 1, p(), "autovknown", value);
      }
      break;
    case Key::fixtau:
      m_.fixtau = count("the Tau(0) fix-up", value, 0, 5);
      break;
    case Key::level1:
      level1(value);
      break;
    case Key::resfil1name:
      m_.resfil1_name = file_name(value);
      break;
    case Key::resfil2name:
    case Key::resfilname:
      m_.resfil2_name = file_name(value);
      break;
    case Key::resfiltype: {
      const ResfileType* found = nullptr;
      for (const ResfileType& t : resfile_types) {
        if (starts_with_ci(value, t.word)) {
          found = &t;
          break;
        }
      }
      if (found == nullptr) stop("Invalid resfiltype.\n");
      m_.resfile_type = found->code;
      break;
    }
    case Key::resfil1:
      resfil1(value);
      break;
    case Key::resfil2:
    case Key::resfil: {
      ++resfile_lines_;
      ++m_.resfil2_given;
      // RESFIL2:N has been counted as given by now but is not switched on.
      if (first_upper(value) == 'N') break;
      ++m_.resfil2_on;
      const std::size_t slash = value.find('/');
      if (slash == std::string_view::npos) break;
      const std::string_view list = value.substr(slash + 1);
      for (int k : name_list(Level::two, list, 0, q(), "resfil2", SIZE_MAX)) {
        // The index itself serves as the mark and 0 means unmarked, so entry 0 stays unmarked even
        // when it is listed.
        m_.l2_resfile2_vars[static_cast<std::size_t>(k)] = k;
      }
      break;
    }
    case Key::debug:
      e_.run.debug_level = count("the debug level", value, 0);
      break;
  }
}

void CommandParser::nonlin(std::string_view value) {
  ++m_.nonlin_given;
  // NONLIN:N is counted as given and leaves the type alone, which resolve reads as a linear model
  // when it is 0.
  if (first_upper(value) == 'N') return;
  static constexpr struct {
    const char* word;
    int type;
    int ordinal;
  } types[] = {{"BINOMIAL", 1, 0}, {"BERNOULLI", 1, 0}, {"POISSON", 2, 0}, {"MULTINOMIAL", 3, 0}, {"ORDINAL", 3, 1}};
  const auto* found = std::find_if(std::begin(types), std::end(types),
                                   [&](const auto& t) { return starts_with_ci(value, t.word); });
  if (found == std::end(types)) stop(format_text("Incorrect non-linear type: %.*s\n", static_cast<int>(value.size()), value.data()));
  m_.nonlin_type = found->type;
  const std::size_t comma = value.find(',');
  if (found->type == 3) {
    if (l1_lines_ > 0 || l2_lines_ > 0 || resfile_lines_ > 0) {
      stop("Nonlin:ordinal/multinomial must be specified before model or residual file\n");
    }
    if (comma == std::string_view::npos) stop("For multinomial/ordinal, you must specify the number of categories\n");
    // Fewer than two categories leave no equation to estimate.
    const long categories = count("the number of categories", value.substr(comma + 1), 2, 1000000);
    m_.category_count = static_cast<int>(categories);
    m_.ordinal = found->ordinal;
    if (found->ordinal == 0) {
      // A multinomial outcome needs one set of equations for each category but the last: 4
      // categories give 3 sets. The function returns here because the text behind the comma was
      // the number of categories and not a variable name.
      allocate_model_arrays(m_, m_.category_count - 1, m_.l1_column_count, m_.l2_slot_count);
      return;
    }
    NameList& l1 = e_.mdm.l1_names;
    // Cutting the table back to the intercept and the data's variables puts the thresholds at
    // known indexes from p() + 1 on, whatever stood there before.
    l1.resize(static_cast<std::size_t>(p()) + 1);
    for (int j = 1; j <= p(); ++j) {
      // Such a variable has a lower index than the thresholds added below, and its name could not
      // be told from theirs on the LEVEL1 line.
      if (starts_with_ci(trim(l1[static_cast<std::size_t>(j)].view()), "THOLD")) {
        stop("Variable names starting with THOLD are reserved for ordinal runs\n");
      }
    }
    for (int t = 2; t <= m_.category_count - 1; ++t) l1.push_back(make_var_name(format_text("THOLD%d", t)));
    // The columns are the intercept, the p() variables and the thresholds from the second on. With
    // 5 variables and 4 categories that is 5 + 4 - 1 = 8: index 0, then 1 to 5, then THOLD2 at 6
    // and THOLD3 at 7.
    allocate_model_arrays(m_, 1, p() + m_.category_count - 1, m_.l2_slot_count);
    return;
  }
  if (comma != std::string_view::npos) {
    const std::string_view name = trim(value.substr(comma + 1));
    const NameList& list = e_.mdm.l1_names;
    NameField field = make_var_name(name);
    const int index = name.empty() ? -1 : find_var_name(list, static_cast<int>(list.size()) - 1, field);
    // For a binomial or Poisson outcome the name behind the comma is the variable of trials or
    // exposure. It has to be a data variable, so the intercept at 0 is refused along with an
    // unknown name.
    if (index < 1 || index > p()) {
      con_printf(e_, "Batch file %s specification invalid\n", "nlcntvar");
      fatal_error(e_, 9, value);
    }
    m_.trials_var = index;
    ++m_.trials_var_given;
  }
}

void CommandParser::lvr(std::string_view value) {
  ++m_.lvr_given;
  // The refusal comes before the test of the model, so LVR:N may stand anywhere in the file.
  if (first_upper(value) == 'N') return;
  if (!model_complete()) stop("lvr must be specified after complete model\n");
  int random = 0;
  for (int pos = 0; pos < m_.coef_count; ++pos) {
    // A coefficient is random where its fixed mark is 0. Only the coefficients of the last LEVEL1
    // line are counted, because level1 starts coef_count anew for each set.
    if (m_.fixed(current_set_, pos) == 0) ++random;
  }
  if (random == 0) stop("There is no tau, so lvr cannot be used!\n");
  std::vector<int> roles(static_cast<std::size_t>(random), 0);
  bool any = false;
  for (int i = 0; i < random; ++i) {
    // The letters are read at every second position and the characters between them are not looked
    // at: "I,O,P" gives roles 0, 1 and 2 from positions 0, 2 and 4. A short list leaves the
    // remaining roles at 0, and letters beyond the number of random coefficients are not read.
    const std::size_t at = static_cast<std::size_t>(2 * i);
    if (at >= value.size()) break;
    switch (upper(value[at])) {
      case 'I': roles[static_cast<std::size_t>(i)] = 0; break;
      case 'O': roles[static_cast<std::size_t>(i)] = 1; any = true; break;
      case 'P': roles[static_cast<std::size_t>(i)] = 2; any = true; break;
      default:
        con_printf(e_, "lvr must be specifed as o, p or i");
        line_error(line_->number);
    }
  }
  if (any) {
    ++m_.lvr_on;
    m_.lvr_roles = std::move(roles);
  } else {
    m_.lvr_roles.clear();
  }
}

// EMLAPLACE[k]:Y[,n] and AGQ=[k]:Y[,n].
void CommandParser::emlaplace_agq(Key key, std::string_view after_key) {
  // The order or number of points stands before the colon: EMLAPLACE6:Y,200 arrives as "6:Y,200"
  // and gives an order of 6 and a limit of 200. Without a colon the whole rest is taken as that
  // number and the value is empty.
  const std::size_t colon = after_key.find(':');
  const std::string_view k_text = trim(after_key.substr(0, colon));
  const std::string_view value = colon == std::string_view::npos ? std::string_view() : after_key.substr(colon + 1);
  const bool has_k = !k_text.empty();
  const bool yes = first_upper(value) == 'Y';
  const std::size_t comma = value.find(',');
  const bool has_n = comma != std::string_view::npos;
  // Returning here leaves the order and the limit of a refused method unchecked.
  if (key == Key::emlaplace && first_upper(value) == 'N') return;
  // an EM-Laplace order is 1 or more (above 6 it acts as 6); the quadrature rule is computed for 1
  // to max_agq_points points
  const int k = !has_k                    ? 0
                : key == Key::emlaplace   ? count("the order", k_text, 1)
                : yes                     ? count("the number of points", k_text, 1, max_agq_points)
                                          : 0;
  // The limit of an AGQ line that does not say Y is not checked, because such a line has no effect
  // beyond being counted.
  const int n = has_n && (yes || key == Key::emlaplace) ? count("the iteration limit", value.substr(comma + 1), 1) : 0;
  if (key == Key::emlaplace) {
    if (!has_k) m_.laplace_mode = 2;
    if (has_k && yes) m_.laplace_mode = k;
    if (yes && has_n) m_.laplace_iterations = n;
    return;
  }
  ++m_.agq_given;
  if (!yes) return;
  if (has_k) {
    m_.agq_points = k;
    // A quadrature with its points named but no limit gets the default here, which also replaces a
    // limit from an earlier AGQ line.
    if (!has_n) m_.agq_iterations = default_agq_iterations;
  } else {
    // Without a number of points the line selects laplace_mode 5 and leaves agq_points alone, so
    // resolve applies the rules of the Laplace modes to it.
    m_.laplace_mode = 5;
  }
  if (has_n) m_.agq_iterations = n;
}

void CommandParser::gamma(std::string_view after_key) {
  if (!model_complete()) stop("Gammas must be specified after complete model\n");
  ++m_.gamma_given;
  ++m_.hypotheses_on;
  // One coefficient for each level-2 term counted in all the LEVEL2 lines so far. A shorter list
  // on the line leaves the rest at 0, and values beyond the row are not read.
  const std::vector<double> zeros(static_cast<std::size_t>(m_.gamma_term_count), 0.0);
  if (reuse_gamma_row_ && !m_.contrast_rows.empty()) {
    m_.contrast_rows.back() = zeros;
  } else {
    m_.contrast_rows.push_back(zeros);
  }
  reuse_gamma_row_ = false;
  const std::size_t colon = after_key.find(':');
  const int k = to_int(whole("the hypothesis number", after_key.substr(0, colon), 1, max_hypotheses));
  // whole has accepted the number without judging its range, so this call serves to refuse one
  // above the maximum in the usual words. One below 1 is let through and handled next.
  if (k > max_hypotheses) count("the hypothesis number", after_key.substr(0, colon), 1, max_hypotheses);
  if (k < 1) {
    reuse_gamma_row_ = true;
    // The values of such a line are not read. Its row remains all zeros until another GAMMA line
    // reuses it.
    return;
  }
  std::int16_t& contrasts = m_.contrasts_per_hypothesis[static_cast<std::size_t>(k - 1)];
  // The counter has 16 bits, so the line that would take it past its maximum is refused before the
  // increment.
  if (contrasts == INT16_MAX) line_error(line_->number);
  ++contrasts;
  std::vector<double>& row = m_.contrast_rows.back();
  const std::string_view values = colon == std::string_view::npos ? std::string_view() : after_key.substr(colon + 1);
  std::size_t i = 0;
  for (const Piece& piece : split(values, ',')) {
    if (i == row.size()) break;
    row[i++] = real("a coefficient of the contrast", piece.text);
  }
}

void CommandParser::constrain(std::string_view value) {
  // Y returns before anything is counted, N counts as given, and only a list of labels goes on to
  // need a complete model.
  if (first_upper(value) == 'Y') return;
  ++m_.constrain_given;
  if (first_upper(value) == 'N') return;
  ++m_.constraint_list_given;
  if (!model_complete()) stop("Constraints must be specified after complete model\n");
  if (!constraint_list_allocated_) {
    // Label 0 is the starting value of each level-2 term, and terms the list does not reach keep
    // it.
    m_.constraint_labels.assign(static_cast<std::size_t>(m_.gamma_term_count), 0);
    constraint_list_allocated_ = true;
  }
  std::size_t i = 0;
  for (const Piece& piece : split(value, ',')) {
    if (i == m_.constraint_labels.size()) break;
    // A label outside the range comes back unrefused so that constraint_label_problem can word the
    // message.
    const long label = whole("a constraint label", piece.text, 0, m_.gamma_term_count);
    const std::string problem = constraint_label_problem(label, m_.gamma_term_count);
    if (!problem.empty()) stop(problem);
    m_.constraint_labels[i++] = static_cast<int>(label);
  }
}

void CommandParser::level1(std::string_view value) {
  // Sets are numbered from 0 in the order of their LEVEL1 lines. The number of sets was fixed when
  // the arrays were allocated, so one line too many would write outside them.
  ++current_set_;
  if (current_set_ >= m_.equation_set_count) stop("You have too many sets of equations!\n");
  ++l1_lines_;
  const int set = current_set_;
  // Coefficient positions start again at 0 in each set, while gamma_term_count goes on over all of
  // them.
  m_.coef_count = 0;
  ++m_.l1_model_given;
  ++m_.intercept_given;
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) line_error(line_->number);
  const int outcome = lookup(Level::one, trim(value.substr(0, eq)), 1, m_.l1_column_count - 1, "outvar", value);
  m_.outcome_var = outcome;
  // In the role table -1 marks the outcome, 1 a predictor and 0 a column that is not used.
  m_.role(set, outcome) = -1;
  m_.resfile_mark(set, outcome) = outcome;
  const std::string_view terms = value.substr(eq + 1);
  const std::vector<Piece> pieces = split(terms, '+');
  previous_column_ = 0;
  std::size_t first_predictor = 0;
  // The intercept is recognised only as the first term. It then takes column 0 and position 0, and
  // the loop over predictors begins at the second term.
  if (!pieces.empty() && starts_with_ci(pieces[0].text, "INTRCPT")) {
    m_.role(set, 0) = 1;
    if (parse_level2_line(0, set, "INTRCPT1") != 0) ++m_.l2_model_given;
    m_.coef_count = 1;
    first_predictor = 1;
  } else {
    if (m_.ordinal != 0) stop("Level-1 intercept must be specified in ordinal runs!\n");
    m_.no_intercept = 1;
  }
  for (std::size_t i = first_predictor; i < pieces.size(); ++i) level1_term(set, terms, pieces[i]);
}

void CommandParser::level1_term(int set, std::string_view terms, const Piece& piece) {
  const std::string_view text = piece.text;
  // RANDOM on this line is the level-1 residual. It has no column and no coefficient.
  if (starts_with_ci(text, "RANDOM")) return;
  if (starts_with_ci(text, "THOLD")) {
    ++thresholds_;
    // The names are kept for resolve, which reports the ones an ordinal model lacks. The term
    // itself then goes on as an ordinary column, since nonlin has put its name in the table.
    threshold_names_.emplace_back(split_option(text).name);
    // The first threshold is the intercept's, so 4 categories allow THOLD2 and THOLD3, which is 4
    // - 2 = 2 terms.
    if (m_.ordinal != 0 && thresholds_ > m_.category_count - 2) {
      stop(format_text("You have specified more than %d thresholds in the command file!\n", m_.category_count - 2));
    }
  }
  const Term term = split_option(text);
  const int column = lookup(Level::one, term.name, 1, m_.l1_column_count - 1, "level1", terms.substr(piece.offset));
  // A column at or before the previous one would also repeat a coefficient position.
  if (column <= previous_column_) fatal_error(e_, 10);
  // Rising columns also make the position of a coefficient equal to its rank among the predictors,
  // and command_file_text counts on that when it finds the level-2 terms again.
  previous_column_ = column;
  m_.role(set, column) = 1;
  m_.resfile_mark(set, column) = column;
  if (term.option == '1' || term.option == '2') {
    // Centering is kept by column and not by set, so an option given in one set holds for the
    // variable in the others too.
    m_.l1_centering[static_cast<std::size_t>(column)] = term.option - '0';
  } else if (term.option != '\0') {
    con_printf(e_, "Problem at this point: %.*s\n", static_cast<int>(text.size()), text.data());
    con_printf(e_, "invalid option on level-1 variable, %c\n", term.option);
  }
  const std::string name = bare_name(e_.mdm.l1_names[static_cast<std::size_t>(column)]);
  // The LEVEL2 line is filed under the current count, which is raised only afterwards, so the
  // first predictor behind an intercept gets position 1.
  if (parse_level2_line(m_.coef_count, set, name) != 0) ++m_.l2_model_given;
  ++m_.coef_count;
}

// Reads the LEVEL2: line of the coefficient at `position` of `set` when it is
// the next line (comment lines skipped); 1 when it was read, else 0 and the
// lines are left for the main loop.
int CommandParser::parse_level2_line(int position, int set, std::string_view term_name) {
  // The position is restored when no LEVEL2 line follows, because the comment lines passed over on
  // the way still belong to the main loop.
  const std::size_t back = next_;
  while (next_ < lines_.size() && starts_with_ci(lines_[next_].text, "#")) ++next_;
  // Nothing but comment lines may stand between a coefficient and its equation: a different line
  // in between leaves the coefficient without one. The end of the lines is tested first, as there
  // is no line to look at there.
  if (next_ == lines_.size() || !starts_with_ci(lines_[next_].text, "LEVEL2:")) {
    next_ = back;
    return 0;
  }
  const CommandLine& line = lines_[next_++];
  const CommandLine* outer = line_;
  line_ = &line;
  ++l2_lines_;
  ++m_.l2_lines_given;
  // 7 is the length of "LEVEL2:".
  const std::string_view value = std::string_view(line.text).substr(7);
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) line_error(line.number);
  // the list of extra variables follows the equation
  if (value.substr(0, eq).find('/') != std::string_view::npos) line_error(line.number);
  const std::size_t slash = value.find('/', eq);
  const std::string_view name = trim(value.substr(0, eq));
  // Names are compared over at most 8 characters and must have the same length within those. For a
  // coefficient SECTOR the line LEVEL2:SECTORS= begins correctly but has 7 characters against 6,
  // and is refused. So an equation cannot attach itself to the wrong coefficient when the lines
  // are out of order.
  if (!starts_with_ci(name.substr(0, std::min<std::size_t>(name.size(), 8)), term_name.substr(0, 8)) ||
      std::min<std::size_t>(name.size(), 8) != std::min<std::size_t>(term_name.size(), 8)) {
    line_error(line.number);
  }
  const std::string_view terms =
      value.substr(eq + 1, slash == std::string_view::npos ? std::string_view::npos : slash - eq - 1);
  int* list = m_.l2_predictors(set, position);
  // New terms go behind the ones the list already holds. This local variable hides the member
  // function count for the rest of the function.
  int count = 0;
  while (count < m_.l2_slot_count && list[count] != end_of_list) ++count;
  bool random = false;
  for (const Piece& piece : split(terms, '+')) {
    if (starts_with_ci(piece.text, "RANDOM")) {
      // RANDOM may stand anywhere among the terms. It gives the coefficient a random effect but
      // takes no slot and is not counted as a gamma.
      random = true;
      continue;
    }
    const Term term = split_option(piece.text);
    const int k = lookup(Level::two, term.name, 0, q(), "level2", terms.substr(piece.offset));
    if (count == m_.l2_slot_count) line_error(line.number);  // more terms than level-2 slots
    list[count++] = k;
    // Level-2 variables have one kind of centering, stored by variable and so shared by the
    // equations that use it. Another option is reported and ignored, and the term stays in the
    // model.
    if (term.option == '2') {
      m_.l2_centering[static_cast<std::size_t>(k)] = 2;
    } else if (term.option != '\0') {
      con_printf(e_, "Problem at this point: %.*s\n", static_cast<int>(piece.text.size()), piece.text.data());
      con_printf(e_, "invalid option on level-2 variable, %.*s\n", static_cast<int>(term.option_text.size()),
                 term.option_text.data());
      m_.input_warnings.push_back(format_text("invalid option on level-2 variable %.*s: %.*s (ignored)",
                                              static_cast<int>(term.name.size()), term.name.data(),
                                              static_cast<int>(term.option_text.size()), term.option_text.data()));
    }
    // A predictor of an equation goes into both level-2 residual files without being listed there.
    // Entry 0 is left out because its mark would be 0, which means unmarked.
    if (k > 0) {
      m_.l2_resfile1_vars[static_cast<std::size_t>(k)] = k;
      m_.l2_resfile2_vars[static_cast<std::size_t>(k)] = k;
    }
    // The total over all equations and sets gives the length of a GAMMA row and of the constraint
    // list, which is why those lines come after the model.
    ++m_.gamma_term_count;
  }
  if (!random) m_.fixed(set, position) = 1;
  if (slash != std::string_view::npos) {
    ++m_.extra_l2_given;
    const std::string_view extras = value.substr(slash + 1);
    // The slash may have nothing behind it, as in the lines command_file_text writes for a
    // coefficient without extra variables.
    if (!extras.empty() && extras[0] != ' ') {
      int* slots = m_.extra_l2(set, position);
      int filled = 0;
      for (const Piece& piece : split(extras, ',')) {
        // Names beyond the available slots are dropped without a message, unlike surplus terms of
        // the equation, which end the run.
        if (filled == extra_l2_slots) break;
        const NameList& l2 = e_.mdm.l2_names;
        NameField field = make_var_name(piece.text);
        const int k = find_var_name(l2, static_cast<int>(l2.size()) - 1, field);
        if (k < 0 || k > q()) {
          con_printf(e_, "bad extra variable: %.*s\n", static_cast<int>(piece.text.size()), piece.text.data());
          line_error(line.number);
        }
        slots[filled++] = k;
      }
    }
  }
  // The LEVEL1 line is still being worked on, so messages about its next term must quote it again.
  line_ = outer;
  return 1;
}

void CommandParser::resfil1(std::string_view value) {
  ++resfile_lines_;
  if (e_.mdm.vknown != 0 && first_upper(value) != 'N') {
    stop(format_text("\n%s cannot make vknown level-1 residual files.\n", e_.params.name.c_str()));
  }
  ++m_.resfil1_given;
  if (first_upper(value) == 'N') return;
  ++m_.resfil1_on;
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return;
  // The value has the form Y/level-1 list/level-2 list. Either list may be missing, and what the
  // model lines have marked already stays marked.
  const std::string_view rest = value.substr(slash + 1);
  const std::size_t second = rest.find('/');
  const std::string_view l1_list = rest.substr(0, second);
  for (int j : name_list(Level::one, l1_list, 0, p(), "resfil1", SIZE_MAX)) {
    // The listed variable is marked in each set, whereas a predictor from the model is marked only
    // in the set that uses it.
    for (int set = 0; set < m_.equation_set_count; ++set) m_.resfile_mark(set, j) = j;
  }
  if (second == std::string_view::npos) return;
  for (int k : name_list(Level::two, rest.substr(second + 1), 0, q(), "resfil1", SIZE_MAX)) {
    m_.l2_resfile1_vars[static_cast<std::size_t>(k)] = k;
  }
}

// The rules that settle the record after the last line.
void CommandParser::resolve() {
  const bool nonlinear = m_.nonlin_type != 0;
  const bool hetero = m_.hetl1_var_count > 0;
  const bool special = nonlinear || hetero;
  const char* kind = hetero ? "heterogeneous variance" : "non-linear";
  // The level-1 residual file is switched off for ordinal and multinomial outcomes even when the
  // file asked for it.
  if (m_.nonlin_type == 3) m_.resfil1_on = 0;
  if (e_.run.max_macro_iterations > 0) {
    if (m_.plausval_on != 0) {
      stop(format_text("You can not do a combination of %s and plausible values\nat this time.\n", kind));
    }
    if (nonlinear && hetero) {
      stop("You can not do a combination of non-linear and heterogeneous l1 variances\nat this time.\n");
    }
  }
  if (e_.mdm.delete_now != 0) m_.deletion_given = 1;
  // These methods need full maximum likelihood, so an MLF:N in the file is overruled. The choice
  // of the acceleration interval further down depends on the final value.
  if (m_.lvr_on != 0 || m_.laplace6 != 0 || m_.laplace8 != 0 || hetero) m_.full_ml = 1;
  if (e_.run.max_macro_iterations != 0 && !special) stop("If non-linear iterations desired, the type must be specified\n");
  // A missing MACROIT: is named with the other keywords the file lacks (require_macro_iterations).
  if (special && numit_used_) {
    stop(numit_where_ + "\n The numit directive should not be used when specifying a non-linear or\n"
                        " heterogeneous L1 variance model. Use the microit and macroit keywords.\n");
  }
  if (nonlinear || m_.fixed_sigma2 != 0.0) m_.homvar_test = 0;
  if (special && stopval_used_) {
    con_printf(e_, "%s\n The stopval directive should not be used when specifying a\n %s model.", stopval_where_.c_str(),
               kind);
    stop(" Use the stopmicro and stopmacro keywords.\n");
  }
  // An ordinal model estimates a threshold for each category after the second:
  // without all of them the model is not the one the outcome asks for.
  if (m_.ordinal != 0 && l1_lines_ > 0) {
    const std::string missing = missing_thresholds(threshold_names_, m_.category_count);
    if (!missing.empty()) {
      stop(format_text("An ordinal outcome of %d categories needs THOLD2 to THOLD%d on the level-1 line;\n"
                       "this model lacks %s.\n",
                       m_.category_count, m_.category_count - 1, missing.c_str()));
    }
  }
  if (m_.lvr_on != 0 && m_.nonlin_type == 3 && m_.ordinal == 0) {
    stop(" The program cannot do latent variable regressions in a multinomial run.\n");
  }
  // A multinomial outcome has an equation for each category but the last: fewer sets would be
  // fitted as another model.
  if (m_.nonlin_type == 3 && m_.ordinal == 0 && l1_lines_ > 0) {
    // Each LEVEL1 line opened one set, so the number of lines is compared with the number of
    // categories less one.
    const std::string missing = command_text::missing_equation_sets(m_.category_count, l1_lines_);
    if (!missing.empty()) stop(missing);
  }
  // A STOPMICRO line is respected. Otherwise models with macro iterations get this criterion in
  // place of the one from the reset.
  if (special && !stopmicro_given_) m_.stop_micro = 1.0e-5;
  if (m_.laplace6 != 0 || m_.laplace8 != 0) {
    if (m_.nonlin_type != 1 || m_.trials_var_given != 0) stop("LaPlace iterations may only be done on Bernoulli analyses.");
    m_.fixed_sigma2 = 1.0;
  }
  if (m_.agq_points > 0) {
    m_.fixed_sigma2 = 1.0;
    m_.full_ml = 1;
  }
  if (m_.laplace_mode > 0) {
    m_.fixed_sigma2 = 1.0;
    m_.full_ml = 1;
    if (m_.nonlin_type == 1 && m_.trials_var_given != 0) {
      con_printf(e_, "EM LaPlace iterations cannot be done on Binomial analyses.");
      // The run goes on without EM-Laplace here, whereas LAPLACE6 and LAPLACE8 stop it for the
      // same kind of outcome.
      m_.laplace_mode = 0;
    }
  }
  if (m_.trials_var_given != 0 && m_.trials_var > 0 && m_.trials_var < m_.l1_column_count) {
    bool used = false;
    // A nonzero role covers both uses, as the outcome (-1) and as a predictor (1), in whichever
    // set it occurs.
    for (int set = 0; set < m_.equation_set_count; ++set) used = used || m_.role(set, m_.trials_var) != 0;
    if (used) {
      con_printf(e_, "%s", m_.nonlin_type == 1 ? " The binomial count " : " The poisson variable exposure ");
      stop("variable is also used in the model!\n");
    }
  }
  if (m_.vknown_var != 0) m_.fixed_sigma2 = 1.0;
  // This follows the rules above because several of them switch full maximum likelihood on. The
  // default is 3 with it and 5 without. Without it ACCEL:1 is raised to 3, and with it ACCEL:0
  // becomes 5.
  if (!accel_given_) m_.accel = m_.full_ml != 0 ? 3 : 5;
  if (m_.full_ml == 0 && m_.accel < 3) m_.accel = 3;
  if (m_.full_ml != 0 && m_.accel < 1) m_.accel = 5;
  // A df of 0 counts as not given. Half a pair is only reported, and the run continues.
  if ((m_.compare_deviance != deviance_not_given) != (m_.compare_df != 0)) {
    con_printf(e_, " Deviance and df must be specified together\n");
  }
  for (std::size_t i = 1; i < m_.plausval_vars.size(); ++i) {
    // Each index must be one more than the last: 4, 5, 6 passes, while 4, 6 and 5, 4 stop the run.
    if (m_.plausval_vars[i] != m_.plausval_vars[i - 1] + 1) {
      stop("Plausible value variables must be specified in the same order as they\nappear in the mdm file.\n");
    }
  }
}

// Record settings that the parser resets before the first line.
void reset_for_parse(Engine& e, ModelSpec& m) {
  // The limits and the debug level in the engine are cleared together with the record, or a file
  // without those lines would inherit them from the file read before it.
  reset_model_defaults(m, e.mdm.vknown != 0);
  e.run.max_macro_iterations = 0;
  e.run.debug_level = 0;
  if (e.run.hetl1_run != 0) m.hetl1_given = 1;
}

// ---- Writer ----

std::string name_of(const NameList& list, int index) {
  // An index outside the table gives an empty name, so an unset variable writes nothing after its
  // keyword.
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return {};
  return bare_name(list[static_cast<std::size_t>(index)]);
}

// The names of `indexes` joined by ",".
std::string joined(const NameList& list, const std::vector<int>& indexes) {
  std::string out;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) out += ',';
    out += name_of(list, indexes[i]);
  }
  return out;
}

const char* resfile_word(int type) {
  for (const ResfileType& t : resfile_types) {
    if (t.code == type) return t.word;
  }
  // With no word for the type the writer leaves out the RESFILTYPE line.
  return nullptr;
}

}  // namespace

void default_residual_names(ModelSpec& m) {
  const char* l1 = nullptr;
  const char* l2 = nullptr;
  switch (m.resfile_type) {
    case 2: l1 = "resfil1.dat"; l2 = "resfil2.dat"; break;
    case 3: l1 = "RESFIL1.CMD"; l2 = "RESFIL2.CMD"; break;
    case 5: l1 = "resfil1.sas"; l2 = "resfil2.sas"; break;
    case 6: l1 = "resfil1.sav"; l2 = "resfil2.sav"; break;
    case 8: l1 = "resfil1.dta"; l2 = "resfil2.dta"; break;
    default: return;
  }
  // Only an empty name is filled, so calling this again does no more. An unknown type has returned
  // above and leaves both names as they are.
  if (m.resfil1_name.empty()) m.resfil1_name = l1;
  if (m.resfil2_name.empty()) m.resfil2_name = l2;
}

void parse_command_text(Engine& e, ModelSpec& m, std::string_view text) {
  reset_for_parse(e, m);
  // The table is cut to the intercept and the data's variables before the arrays are sized, which
  // also removes the THOLD names of an earlier ordinal run. nonlin enlarges both again if this
  // file needs it.
  e.mdm.l1_names.resize(static_cast<std::size_t>(e.mdm.l1_var_count) + 1);
  allocate_model_arrays(m, e.mdm);
  CommandParser parser(e, m, split_command_lines(text));
  parser.run();
}

void parse_command_file(Engine& e, ModelSpec& m) {
  if (e.run.command_file_name.empty()) {
    reset_for_parse(e, m);
    // Without a command file the arrays of an existing model are kept and only missing ones are
    // made. Neither the default names nor the rules of resolve are applied on this path.
    if (m.l1_role.empty()) allocate_model_arrays(m, e.mdm);
    return;
  }
  parse_command_text(e, m, read_command_file_bytes(e, e.run.command_file_name));
}

std::string command_file_text(const Engine& e, const ModelSpec& m, const NameList& l1_names, WrittenOutcome outcome) {
  const NameList& l2_names = e.mdm.l2_names;
  // The engine's flags for the kind of run decide which lines are written, not the type in the
  // record alone.
  const bool nonlinear = e.run.binary_count_run != 0 || e.run.multinomial_run != 0;
  const bool hetero = !nonlinear && e.run.hetl1_run != 0;
  // A value other than 0 or 1 means no answer was given, and the limit is then written without
  // one.
  const char* suffix = m.continue_at_limit == 0 ? ",N" : m.continue_at_limit == 1 ? ",Y" : "";
  std::string out;
  append(out, "#This command file was run with %s\n", e.run.data_source_name.c_str());

  // Iterations and the kind of outcome.
  if (nonlinear || hetero) {
    append(out, "STOPMICRO:%s\n", stopping_value_text(m.stop_micro).c_str());
    append(out, "STOPMACRO:%s\n", stopping_value_text(m.stop_macro).c_str());
    append(out, "MACROIT:%ld%s\n", static_cast<long>(e.run.max_macro_iterations), suffix);
    append(out, "MICROIT:%ld\n", static_cast<long>(m.max_iterations));
  } else {
    // The parser refuses NUMIT and STOPVAL in nonlinear and heterogeneous models, so each kind of
    // run gets the keywords it can be read back with.
    append(out, "NUMIT:%ld%s\n", static_cast<long>(m.max_iterations), suffix);
    append(out, "STOPVAL:%s\n", stopping_value_text(m.stop_micro).c_str());
  }
  if (!nonlinear) {
    out += "NONLIN:n\n";
  } else {
    out += "NONLIN:";
    if (m.nonlin_type == 1) {
      out += m.trials_var_given != 0 ? "BINOMIAL" : "BERNOULLI";
    } else if (m.nonlin_type == 2) {
      out += "POISSON";
    } else if (m.nonlin_type == 3) {
      out += m.ordinal != 0 ? "ORDINAL" : "MULTINOMIAL";
      // For these types the number of categories takes the place behind the comma where the others
      // may have a variable name.
      append(out, ",%ld", static_cast<long>(m.category_count));
    }
    if (m.trials_var_given != 0) append(out, ",%s", name_of(l1_names, m.trials_var).c_str());
    out += '\n';
    if (m.laplace6 != 0 && m.nonlin_type == 1 && m.trials_var_given == 0) {
      append(out, "LAPLACE6:%s,%d\n", "y", m.laplace6_iterations);
    }
    if (m.laplace8 != 0 && m.nonlin_type == 1 && m.trials_var_given == 0) {
      append(out, "LAPLACE8:%s,%d\n", "y", m.laplace8_iterations);
    }
    // EM-Laplace with the order it ran at (LAPLACE: is order 2).
    if (m.laplace_mode == 2) {
      append(out, "LAPLACE:%s,%d\n", "y", m.laplace_iterations);
    } else if (m.laplace_mode != 0) {
      append(out, "EMLAPLACE%d:Y,%d\n", m.laplace_mode, m.laplace_iterations);
    }
    // The quadrature stage, so that the file repeats it.
    if (m.agq_points > 0) append(out, "AGQ=%d:Y,%d\n", m.agq_points, m.agq_iterations);
    if (m.taylor_order != 0) {
      append(out, "TAYLOR:%d", m.taylor_order);
      if (m.taylor_second != 6) append(out, ",%d", m.taylor_second);
      out += '\n';
    }
  }

  // The model lines.
  const std::string outcome_text = outcome == WrittenOutcome::as_specified && !trim(m.outcome_name).empty()
                                       ? std::string(trim(m.outcome_name))
                                       : name_of(l1_names, m.outcome_var);
  for (int set = 0; set < m.equation_set_count; ++set) {
    append(out, "LEVEL1:%s=", outcome_text.c_str());
    for (int c = 0; c < m.l1_column_count; ++c) {
      const int role = m.role(set, c);
      // Roles 1 and 3 both appear on the LEVEL1 line, but only role 1 gets a LEVEL2 line and a
      // position below.
      if (role != 1 && role != 3) continue;
      out += name_of(l1_names, c);
      const int centering = m.l1_centering[static_cast<std::size_t>(c)];
      if (centering == 1 || centering == 2) append(out, ",%d", centering);
      // The plus sign can follow each term because RANDOM closes the line.
      out += '+';
    }
    out += "RANDOM\n";
    int position = 0;
    for (int c = 0; c < m.l1_column_count; ++c) {
      if (m.role(set, c) != 1) continue;
      append(out, "LEVEL2:%s=", name_of(l1_names, c).c_str());
      const int* list = m.l2_predictors(set, position);
      // An empty list means no level-2 equation was stored for the coefficient, and the line
      // consists of the random term alone.
      if (list[0] == end_of_list) {
        out += "RANDOM\n";
      } else {
        for (int i = 0; i < m.l2_slot_count && list[i] != end_of_list; ++i) {
          if (i > 0) out += '+';
          out += name_of(l2_names, list[i]);
          // The index is tested before the array is read, as the list of terms is not checked
          // against the size of the centering array here.
          if (list[i] >= 0 && list[i] < m.l2_slot_count && m.l2_centering[static_cast<std::size_t>(list[i])] == 2) {
            out += ",2";
          }
        }
        if (m.fixed(set, position) == 0) out += "+RANDOM";
        out += '/';
        const int* extra = m.extra_l2(set, position);
        bool first = true;
        for (int i = 0; i < extra_l2_slots; ++i) {
          // Empty slots may lie between filled ones, so the comma goes by whether a name has been
          // written and not by the slot number.
          if (extra[i] == end_of_list) continue;
          if (!first) out += ',';
          out += name_of(l2_names, extra[i]);
          first = false;
        }
        out += '\n';
      }
      // Raised for role 1 only, which keeps it in step with the coefficient numbers that
      // level1_term gave out in the order of the columns.
      ++position;
    }
  }

  // Weights and the deletion basis.
  append(out, "LEVEL1WEIGHT:%s\n", m.l1_weight_var != 0 ? name_of(l1_names, m.l1_weight_var).c_str() : "NONE");
  append(out, "LEVEL2WEIGHT:%s\n", m.l2_weight_var != 0 ? name_of(l2_names, m.l2_weight_var).c_str() : "NONE");
  append(out, "VARIANCEKNOWN:%s\n", m.vknown_var != 0 ? name_of(l1_names, m.vknown_var).c_str() : "NONE");
  if (e.mdm.delete_now == 0) {
    std::vector<int> deleted;
    for (std::size_t j = 0; j < m.l1_deletion.size(); ++j) {
      if (m.l1_deletion[j] == 2) deleted.push_back(static_cast<int>(j) + 1);
    }
    append(out, "LEVEL1DELETION:%s\n", deleted.empty() ? "NONE" : joined(l1_names, deleted).c_str());
  }

  // Residual files.
  if (m.resfil1_on == 0 && m.resfil2_on == 0) {
    out += "RESFIL1:N\nRESFIL2:N\n";
  } else {
    std::vector<int> l1_list, l2_list1, l2_list2;
    for (int c = 1; c < m.l1_column_count; ++c) {
      if (m.resfile_mark(0, c) != 0) l1_list.push_back(c);
    }
    // Both lists start at 1, since entry 0 cannot carry a mark.
    for (int k = 1; k < m.l2_slot_count; ++k) {
      if (m.l2_resfile1_vars[static_cast<std::size_t>(k)] != 0) l2_list1.push_back(k);
      if (m.l2_resfile2_vars[static_cast<std::size_t>(k)] != 0) l2_list2.push_back(k);
    }
    if (const char* word = resfile_word(m.resfile_type)) append(out, "RESFILTYPE:%s\n", word);
    if (m.resfil1_on != 0) {
      append(out, "RESFIL1:Y/%s/%s\n", joined(l1_names, l1_list).c_str(),
             joined(l2_names, l2_list1).c_str());
    } else {
      out += "RESFIL1:N\n";
    }
    if (!m.resfil1_name.empty()) append(out, "RESFIL1NAME:%s\n", m.resfil1_name.c_str());
    if (m.resfil2_on != 0) {
      append(out, "RESFIL2:Y/%s\n", joined(l2_names, l2_list2).c_str());
    } else {
      out += "RESFIL2:N\n";
    }
    if (!m.resfil2_name.empty()) append(out, "RESFIL2NAME:%s\n", m.resfil2_name.c_str());
  }
  if (hetero) append(out, "HETEROL1VAR:%s\n", joined(l1_names, m.hetl1_vars).c_str());

  // Hypotheses: the rows of hypothesis 1 first, then those of hypothesis 2, ...
  if (m.hypotheses_on != 0) {
    std::size_t row = 0;
    // The rows hold no hypothesis number, so the counts divide them: with counts 2 and 1, rows 0
    // and 1 are written as GAMMA1 and row 2 as GAMMA2. The loop ends at the first hypothesis
    // without a row.
    for (int k = 1; k <= max_hypotheses && m.contrasts_per_hypothesis[static_cast<std::size_t>(k - 1)] > 0; ++k) {
      for (int c = 0; c < m.contrasts_per_hypothesis[static_cast<std::size_t>(k - 1)] && row < m.contrast_rows.size();
           ++c, ++row) {
        append(out, "GAMMA%d:", k);
        const std::vector<double>& values = m.contrast_rows[row];
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (i > 0) out += ',';
          // Coefficients are written with four decimals, so 0.33333 is read back as 0.3333.
          append(out, "%.4f", values[i]);
        }
        out += '\n';
      }
    }
  }
  if (!hetero) out += "HETEROL1VAR:n\n";
  if (m.print_vc == 1 || m.print_vc == 2) append(out, "PRINTVARIANCE-COVARIANCE:%s\n", m.print_vc == 1 ? "Y" : "A");
  append(out, "ACCEL:%d\n", m.accel);
  if (m.plausval_on != 0) append(out, "PLAUSVALS:%s\n", joined(l1_names, m.plausval_vars).c_str());
  out += "LVR:";
  if (m.lvr_on == 0 || m.lvr_roles.empty()) {
    out += 'N';
  } else {
    for (std::size_t i = 0; i < m.lvr_roles.size(); ++i) {
      // One character between the letters keeps them at the even positions where lvr reads them.
      if (i > 0) out += ',';
      out += m.lvr_roles[i] == 1 ? 'O' : m.lvr_roles[i] == 2 ? 'P' : 'I';
    }
  }
  out += '\n';
  append(out, "LEV1OLS:%ld\n", static_cast<long>(m.lev1ols_count));
  out += m.full_ml != 0 ? "MLF:y\n" : "MLF:n\n";
  out += "HYPOTH:n\n";
  if (m.homvar_test != 0) out += "HOMVAR:y\n";
  if (m.fixed_sigma2 != 0.0) append(out, "FIXSIGMA2:%lf\n", m.fixed_sigma2);
  // The two are written as a pair, because resolve complains about one without the other.
  if (m.compare_deviance != deviance_not_given) {
    append(out, "DEVIANCE:%lf\n", m.compare_deviance);
    append(out, "DF:%ld\n", static_cast<long>(m.compare_df));
  }
  append(out, "FIXTAU:%ld\n", static_cast<long>(m.fixtau));
  if (e.run.debug_level != 0) append(out, "DEBUG:%ld\n", static_cast<long>(e.run.debug_level));
  out += "CONSTRAIN:";
  if (m.constraint_count == 0) {
    out += 'N';
  } else {
    for (std::size_t i = 0; i < m.constraint_labels.size(); ++i) {
      if (i > 0) out += ',';
      // The sign of a label is dropped in the text.
      append(out, "%ld", static_cast<long>(std::abs(m.constraint_labels[i])));
    }
  }
  out += '\n';
  if (m.graph_file_given != 0) append(out, "GRAPHGAMMAS:%s\n", m.graph_file_name.c_str());
  append(out, "OUTPUT:%s\n", m.output_name.c_str());
  out += e.run.full_output != 0 ? "FULLOUTPUT:Y\n" : "FULLOUTPUT:N\n";
  append(out, "TITLE:%s\n", m.title.c_str());
  return out;
}

void write_command_file(Engine& e, const ModelSpec& m, const std::string& file_name, const NameList& l1_names,
                        int full, WrittenOutcome outcome) {
  (void)full;  // the record holds the model as specified in both cases
  // The text is complete before the file is touched, so building it can be used apart from writing
  // it.
  write_command_text(e, file_name, command_file_text(e, m, l1_names, outcome));
}

}  // namespace trv
