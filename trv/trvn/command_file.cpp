/*
 * Turns the text of a command file into RunSettings and writes settings back as such text.
 * parse_command_file resets the settings around the MDM description and hands the split lines to a
 * Parser, whose loop matches them against the keyword table of the two-level or three-level
 * variant. A LEVEL1 line pulls in the LEVEL2 and LEVEL3 lines behind it, so the loop and the model
 * methods share one read position. Contrasts and LVR codes depend on the model and are refused
 * before it is complete. command_file_text writes its lines in an order that meets these rules.
 */
#include "command_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/options.h"
#include "model/command_lines.h"

namespace trv::trvn {

namespace {

using namespace command_text;

enum class Key {
  accel, numit, nobase, fixsigma2, stopval, startvals, dofisher, fishertype, deviance, df, hypoth, title,
  fulloutput, output, fixtau2, fixtau3, fixtau, printvc, graphgammas, unrestricted, r_e_model, zfile, lvr,
  gamma, level1, level2, debug,
};

struct Keyword {
  const char* word;
  Key key;
};

// A word is matched as the beginning of a line, and the first match wins. GAMMA has no colon
// because the hypothesis number stands before it, and TITLE because the colon is optional there.
// UNRESTRICTED:N includes its answer, so another answer matches no entry. LEVEL2 and LEVEL3 are
// absent: with three levels they are read only as followers of a LEVEL1 line.
constexpr Keyword trvn2_keywords[] = {
    {"ACCEL:", Key::accel}, {"NUMIT:", Key::numit}, {"FIXSIGMA2:", Key::fixsigma2}, {"STOPVAL:", Key::stopval},
    {"STARTVALS:", Key::startvals}, {"DOFISHER:", Key::dofisher}, {"FISHERTYPE:", Key::fishertype},
    {"DEVIANCE:", Key::deviance}, {"DF:", Key::df}, {"HYPOTH:", Key::hypoth}, {"TITLE", Key::title},
    {"FULLOUTPUT:", Key::fulloutput}, {"OUTPUT:", Key::output}, {"FIXTAU2:", Key::fixtau2},
    {"FIXTAU3:", Key::fixtau3}, {"PRINTVARIANCE-COVARIANCE:", Key::printvc}, {"GRAPHGAMMAS:", Key::graphgammas},
    {"UNRESTRICTED:N", Key::unrestricted}, {"R_E_MODEL:", Key::r_e_model}, {"GAMMA", Key::gamma},
    {"LEVEL1:", Key::level1}, {"DEBUG:", Key::debug},
};

// With two levels LEVEL2 is also a keyword of its own, for lines that no LEVEL1 line has taken;
// see level2_alone.
constexpr Keyword trvn_keywords[] = {
    {"ACCEL:", Key::accel}, {"NUMIT:", Key::numit}, {"NOBASE:", Key::nobase}, {"STOPVAL:", Key::stopval},
    {"DEVIANCE:", Key::deviance}, {"DF:", Key::df}, {"HYPOTH:", Key::hypoth}, {"TITLE", Key::title},
    {"FULLOUTPUT:", Key::fulloutput}, {"OUTPUT:", Key::output}, {"FIXTAU:", Key::fixtau},
    {"PRINTVARIANCE-COVARIANCE:", Key::printvc}, {"GRAPHGAMMAS:", Key::graphgammas},
    {"UNRESTRICTED:N", Key::unrestricted}, {"R_E_MODEL:", Key::r_e_model}, {"ZFILE:", Key::zfile},
    {"LVR:", Key::lvr}, {"LEVEL1:", Key::level1}, {"LEVEL2:", Key::level2}, {"GAMMA", Key::gamma},
    {"DEBUG:", Key::debug},
};

// LEVEL2 and LEVEL3 lines are put in upper case before parsing, because their RANDOM term is
// compared exactly.
std::string upper_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

// The value after the first colon.
std::string_view value_of(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

// Owns the lines but only refers to the engine, the variant and the settings, which must outlive
// it. Settings are stored as lines are read, so a line can depend on what earlier ones left in
// `s_` and in its `given` flags.
class Parser {
 public:
  Parser(Engine& e, const Variant& v, RunSettings& s, std::vector<CommandLine> lines)
      : e_(e), v_(v), s_(s), lines_(std::move(lines)) {}
  void run();

 private:
  [[noreturn]] void line_error(int number) { fatal_error(e_, 8, format_text("%3d", number)); }
  [[noreturn]] void invalid(const char* kind, std::string_view rest) {
    con_printf(e_, "Batch file %s specification invalid\n", kind);
    fatal_error(e_, 9, rest);
  }
  // The message is passed as an argument of %s, since it may contain text of the command file and
  // a percent sign there must not act as a format.
  [[noreturn]] void stop(const std::string& message) {
    con_printf(e_, "%s", message.c_str());
    error_stop(e_);
  }
  // Gives the index of a variable in the name list of a level, or -1 if the index found is below
  // `lowest`. Callers pass 1 to keep out index 0, the intercept, and 0 where the intercept is a
  // valid term. The name is trimmed and cut to 12 characters, the width of a name field.
  int lookup(int level, std::string_view name, int lowest) const {
    NameField f = name_from_text(trim(name).substr(0, std::min<std::size_t>(trim(name).size(), 12)));
    const int i = find_var_name(s_.mdm.names[static_cast<std::size_t>(level)], s_.mdm.count(level), f);
    return i >= lowest ? i : -1;
  }
  // The next line that belongs to a model line (comments starting with '#' skipped); nullptr at the end.
  const CommandLine* next_model_line(std::size_t& at) const {
    while (at < lines_.size() && !lines_[at].text.empty() && lines_[at].text[0] == '#') ++at;
    return at < lines_.size() ? &lines_[at] : nullptr;
  }
  void keyword(Key key, const CommandLine& line, std::string_view value);
  void numit(std::string_view value);
  void r_e_model(const CommandLine& line, std::string_view value);
  void level1(const CommandLine& line, std::string_view value);
  bool parse_level2_line(int p);
  bool parse_level3_line(int t, const NameField& l2_name);
  void gamma(const CommandLine& line, std::string_view text);
  void zfile(std::string_view value);
  void lvr(std::string_view value);
  void level2_alone(std::string_view value);
  void after_parse();

  Engine& e_;
  const Variant& v_;
  RunSettings& s_;
  std::vector<CommandLine> lines_;
  // Index of the next unread line, moved by run() and by the two methods that take LEVEL2 and
  // LEVEL3 lines.
  std::size_t next_ = 0;
  // Counts terms over all LEVEL2 lines; it is zero only until the first term is read, which is how
  // the check for INTRCPT2 finds the start of the model.
  int level2_terms_read_ = 0;
};

void Parser::run() {
  const std::span<const Keyword> keywords = v_.three_level ? std::span<const Keyword>(trvn2_keywords)
                                                           : std::span<const Keyword>(trvn_keywords);
  while (next_ < lines_.size()) {
    // The position moves on before the line is handled, because a LEVEL1 keyword continues reading
    // from there and may take several more lines.
    const CommandLine& line = lines_[next_++];
    if (!command_line_used(e_, line)) continue;
    bool known = false;
    for (const Keyword& k : keywords) {
      if (!starts_with_ci(line.text, k.word)) continue;
      keyword(k.key, line, value_of(line.text));
      known = true;
      break;
    }
    if (!known) ignore_unknown_line(e_, line.text);
  }
  // The closing checks compare settings of different lines, which may come in either order, so
  // they wait until all lines are read.
  after_parse();
}

void Parser::keyword(Key key, const CommandLine& line, std::string_view value) {
  const std::string text(value);
  // A whole number or a real number of the line (see whole_number_in_range, real_number).
  auto count = [&](std::string_view what, long lowest, long highest = INT_MAX) {
    return whole_number_in_range(e_, line.number, line.text, what, value, lowest, highest);
  };
  switch (key) {
    case Key::accel: s_.accel = count("the acceleration interval", 0); break;
    case Key::numit: numit(value); break;
    case Key::nobase: s_.given.l1_intercept = true; break;
    case Key::fixsigma2:
      // FIXSIGMA2:N leaves the setting at its default; anything else has to pass as a value.
      if (first_upper(value) != 'N') {
        const std::string problem = fixsigma2_problem(value, s_.fixsigma2);
        if (!problem.empty()) stop(problem);
      }
      break;
    case Key::stopval:
      s_.stopval = command_number(value);
      check_criterion(e_, s_.stopval, line.number, line.text);
      break;
    case Key::startvals: {
      // The resolved path serves only to test that the file exists; the settings keep the name as
      // it was typed, which is also what command_file_text writes back.
      const std::string name = command_file_path(e_.run.command_file_name, std::string(trim(value)));
      if (!file_exists(name)) stop(format_text("Cannot open %s for starting values\n", std::string(trim(value)).c_str()));
      s_.start_values = std::string(trim(value));
      break;
    }
    case Key::dofisher:
      // Y means the same as FISHERTYPE:2 and N the same as FISHERTYPE:0. Another letter changes
      // nothing, and the later of two such lines decides.
      if (first_upper(value) == 'N') s_.fisher_type = 0;
      if (first_upper(value) == 'Y') s_.fisher_type = 2;
      break;
    case Key::fishertype: {
      // Only the first character counts. An empty value becomes '\0', which lies below '0' and is
      // refused like a wrong digit.
      const char c = value.empty() ? '\0' : value[0];
      if (c < '0' || c > '2') stop("\nInvalid type of Fisher acceleration.\n");
      s_.fisher_type = c - '0';
      break;
    }
    case Key::deviance: s_.deviance = real_number(e_, line.number, line.text, "the deviance", value); break;
    case Key::df: s_.deviance_df = count("the number of parameters", 0); break;
    case Key::hypoth:
      if (first_upper(value) == 'N') s_.given.hypoth_no = true;
      break;
    case Key::title: {
      // The text is cut after the 5 letters of TITLE rather than at a colon, so "TITLE my run" is
      // accepted and keeps " my run". Text beyond title_capacity is dropped.
      std::string_view t = std::string_view(line.text).substr(5);
      if (!t.empty() && t[0] == ':') t.remove_prefix(1);
      s_.title = std::string(t.substr(0, std::min(t.size(), title_capacity)));
      s_.given.title = true;
      break;
    }
    case Key::fulloutput:
      if (first_upper(value) == 'N') s_.full_output = 0;
      if (first_upper(value) == 'Y') s_.full_output = 1;
      break;
    case Key::output:
      s_.output_name = std::string(trim(value));
      s_.given.output = true;
      break;
    case Key::fixtau2: s_.fixtau2 = count("the Tau(0) fix-up", 0, 5); break;
    case Key::fixtau3: s_.fixtau3 = count("the Tau(0) fix-up", 0, 5); break;
    case Key::fixtau: s_.fixtau = count("the Tau(0) fix-up", 0, 5); break;
    case Key::printvc:
      // Y gives 1 and A gives 2; another answer leaves the setting as it was.
      if (first_upper(value) == 'Y') s_.print_vc = 1;
      if (first_upper(value) == 'A') s_.print_vc = 2;
      break;
    case Key::graphgammas: s_.graph_file = text; break;
    case Key::unrestricted: s_.skip_unrestricted = 1; break;
    case Key::r_e_model: r_e_model(line, value); break;
    case Key::zfile: zfile(value); break;
    case Key::lvr: lvr(value); break;
    case Key::gamma: gamma(line, line.text); break;
    case Key::level1: level1(line, value); break;
    case Key::level2: level2_alone(value); break;
    case Key::debug: s_.debug = count("the debug level", 0); break;
  }
}

// Reads a count with an optional answer behind it, such as "20,y". Both parts are checked before
// anything is stored.
void Parser::numit(std::string_view value) {
  int n = 0;
  const std::string problem = whole_number_problem("NUMIT:", value, n);
  if (!problem.empty()) stop(problem);
  int answer = -1;
  const std::string suffix = continue_answer_problem("NUMIT:", value, answer);
  if (!suffix.empty()) stop(suffix);
  if (n < 1) stop("numit must be greater than 0!\n");
  s_.iterations = n;
  // Without an answer the variable is still -1, and the default of continue_mode stays.
  if (answer >= 0) s_.continue_mode = answer;
  s_.given.numit = true;
}

void Parser::r_e_model(const CommandLine& line, std::string_view value) {
  struct Word {
    const char* text;
    int type;
  };
  // The types are the indexes of the `models` table in command_file_text, with 3 for LOGLIN, which
  // is handled apart because a variable list follows it. The two lists must be changed together.
  static constexpr Word words[] = {{"UNRESTRICTED", 0}, {"HOMOL1VAR", 1}, {"HETL1VAR", 2}, {"AUTOREG", 4}};
  s_.given.r_e_model = true;
  for (const Word& w : words) {
    // With three levels the value need only begin with the word; with two it must be the whole
    // value.
    if (v_.three_level ? starts_with_ci(value, w.text) : equal_ci(value, w.text)) {
      s_.analysis_type = w.type;
      return;
    }
  }
  if (!starts_with_ci(value, "LOGLIN")) {
    stop(format_text("Invalid specification of R_E_MODEL, %s\n", std::string(value).c_str()));
  }
  // LOGLIN fills positions 0 to 5, so the slash is at 6 and the list starts at 7: "LOGLIN/X,V"
  // leaves "X,V".
  if (value.size() < 7 || value[6] != '/') fatal_error(e_, 8, std::string_view(line.text).substr(1));
  s_.analysis_type = 3;
  const std::string_view list = value.substr(7);
  // Clearing the marks first means that a second LOGLIN line replaces the variables of the first
  // instead of adding to them.
  std::fill(s_.c_set.begin(), s_.c_set.end(), 0);
  int count = 0;
  for (const Piece& piece : split(list, ',')) {
    const int j = lookup(0, piece.text, 1);
    if (j < 1) invalid("level1", list.substr(piece.offset));
    s_.c_set[static_cast<std::size_t>(j)] = 1;
    ++count;
  }
  if (count == 0) {
    con_printf(e_, "If loglin specifed, at least one time-related variable must be specified\n");
    fatal_error(e_, 8, "R_E_MODEL:LOGLIN");
  }
}

// Reads the outcome and the level-1 terms, and for each new term at once takes the LEVEL2 line
// that must follow. The order of the lines is therefore the order of the coefficients: LEVEL1,
// LEVEL2 of the first term with its LEVEL3 lines, LEVEL2 of the second term, and so on.
void Parser::level1(const CommandLine& line, std::string_view value) {
  if (s_.given.level1) stop("You have too many sets of equations!\n");  // one equation set
  const int limit = v_.three_level ? s_.mdm.n1 - 1 : s_.mdm.n1;
  if (s_.coefficient_count() >= limit) return;
  s_.given.level1 = true;
  s_.given.l1_intercept = true;
  if (v_.three_level) {
    s_.given.l2_random = true;
    s_.given.hypotheses = true;
  }
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) fatal_error(e_, 8, v_.three_level ? value : std::string_view(line.text));
  const int outcome = lookup(0, value.substr(0, eq), 1);
  if (outcome < 1) invalid("outvar", value);
  s_.outcome = outcome;
  // The outcome is marked -1, apart from the 1 of predictors, so that command_file_text does not
  // list it among the terms.
  s_.in_model[static_cast<std::size_t>(outcome)] = -1;
  const std::string_view terms = value.substr(eq + 1);
  const std::vector<Piece> pieces = split(terms, '+');
  std::size_t first = 0;
  s_.l1_intercept_off = 1;
  // The intercept counts only as the first term. It has index 0, which lookup refuses further
  // down, so an INTRCPT at a later place is an invalid variable.
  if (!pieces.empty() && starts_with_ci(pieces[0].text, v_.three_level ? "INTRCPT1" : "INTRCPT")) {
    s_.l1_intercept_off = 0;
    s_.in_model[0] = 1;
    // These lists run in parallel with one entry per coefficient; parse_level2_line indexes them
    // with the same number, so the entries must exist before it is called.
    s_.coefficients.push_back(0);
    s_.l2_rows.emplace_back();
    s_.l2_fixed.push_back(0);
    parse_level2_line(0);
    first = 1;
  }
  int previous = 0;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (equal_ci(pieces[i].text, "RANDOM")) continue;
    const Term term = split_option(pieces[i].text);
    const int j = lookup(0, term.name, 1);
    if (j < 1) invalid("level1", terms.substr(pieces[i].offset));
    // Variables must come in the order of the MDM name list: indexes 1, 3, 2 end the run at the 2.
    // An equal index passes, which allows the repeat handled below.
    if (j < previous) fatal_error(e_, 10);
    previous = j;
    if (term.option != '\0' && term.option != '1' && term.option != '2') {
      if (v_.three_level) stop(format_text("invalid option on level-1 variable, %c\n", term.option));
      // With two levels a wrong option is only reported, and the variable is left out of the
      // model; with three levels it ends the run.
      con_printf(e_, "Problem at this point: %s\n", std::string(terms.substr(pieces[i].offset)).c_str());
      con_printf(e_, "invalid option on level-1 variable, %c\n", term.option);
      continue;
    }
    s_.l1_centering[static_cast<std::size_t>(j)] = term.option == '\0' ? 0 : term.option - '0';
    // A repeated variable can still change its centering, set just above, but adds no coefficient
    // and takes no LEVEL2 line.
    if (s_.in_model[static_cast<std::size_t>(j)] == 1) continue;  // the same variable again
    s_.in_model[static_cast<std::size_t>(j)] = 1;
    s_.coefficients.push_back(j);
    s_.l2_rows.emplace_back();
    s_.l2_fixed.push_back(0);
    parse_level2_line(s_.coefficient_count() - 1);
  }
}

// Takes the next line as the level-2 equation of coefficient `p`. Returns false and leaves the
// read position alone if that line is of another kind, so run() can still handle it; the
// coefficient then has an empty row.
bool Parser::parse_level2_line(int p) {
  // Works on a copy of the position; next_ is moved only once the line is known to be a LEVEL2
  // line.
  std::size_t at = next_;
  const CommandLine* line = next_model_line(at);
  if (line == nullptr) return false;
  const std::string text = upper_text(line->text);
  if (!starts_with_ci(text, "LEVEL2:")) return false;
  next_ = at + 1;
  ++s_.given.level2_lines;
  if (v_.three_level) {
    s_.given.l3_random = true;
    s_.given.l2_intercept = true;
  } else {
    s_.given.l2_random = true;
  }
  const std::string_view value = std::string_view(text).substr(7);
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) line_error(line->number);
  if (value.substr(0, eq).find('/') != std::string_view::npos) line_error(line->number);  // no "/" in a name
  const int var = s_.coefficients[static_cast<std::size_t>(p)];
  const NameField& l1_name = s_.mdm.names[0][static_cast<std::size_t>(var)];
  NameField named = name_from_text(trim(value.substr(0, eq)).substr(0, std::min<std::size_t>(trim(value.substr(0, eq)).size(), 12)));
  // Both names are right-justified in 8 characters before the comparison, so the placing of blanks
  // makes no difference. A mismatch means that the LEVEL2 lines do not follow the order of the
  // level-1 terms, and the run ends with the line number.
  justify_name_right(named, 8);
  NameField own = l1_name;
  justify_name_right(own, 8);
  if (std::memcmp(named.data(), own.data(), 8) != 0) line_error(line->number);
  const std::string_view terms = value.substr(eq + 1);
  const std::vector<Piece> pieces = split(terms, '+');
  // Only the very first level-2 term of the model decides this; later LEVEL2 lines may start with
  // another variable without switching the intercept off.
  if (v_.three_level && level2_terms_read_ == 0 && (pieces.empty() || !starts_with_ci(pieces[0].text, "INTRCPT2"))) {
    s_.l2_intercept_off = 1;
  }
  bool random = false;
  std::vector<int>& row = s_.l2_rows[static_cast<std::size_t>(p)];
  for (const Piece& piece : pieces) {
    if (piece.text == "RANDOM") {
      random = true;
      continue;
    }
    const Term term = split_option(piece.text);
    const int k = lookup(1, term.name, 0);
    if (k < 0) invalid("level2", terms.substr(piece.offset));
    // Option 1 is valid only with three levels. A wrong option is reported and the term stays in
    // the model, unlike at level 1.
    if (term.option == '2' || (v_.three_level && term.option == '1')) {
      s_.l2_centering[static_cast<std::size_t>(k)] = term.option - '0';
    } else if (term.option != '\0') {
      con_printf(e_, "Problem at this point: %s\n", std::string(terms.substr(piece.offset)).c_str());
      con_printf(e_, "invalid option on level-2 variable, %c\n", term.option);
    }
    row.push_back(k);
    ++level2_terms_read_;
    if (v_.three_level) {
      // The level-3 rows form one flat list over all coefficients, in the order in which level-2
      // terms are read. With two terms in the first LEVEL2 line, the first term of the second gets
      // index 2. write_level3_lines counts the same way.
      s_.l3_rows.emplace_back();
      s_.l3_fixed.push_back(0);
      parse_level3_line(static_cast<int>(s_.l3_rows.size()) - 1, s_.mdm.names[1][static_cast<std::size_t>(k)]);
    }
  }
  int& fixed = s_.l2_fixed[static_cast<std::size_t>(p)];
  const std::string name = name8(l1_name);
  // RANDOM is honored only for a variable that is not group-mean centered and is marked invariant
  // in the MDM. Otherwise the coefficient is fixed whatever the line says, with a message giving
  // the reason.
  if (s_.l1_centering[static_cast<std::size_t>(var)] == 1) {
    con_printf(e_, "\n%s has been fixed because group-mean centering implies heterogeneity.\n", name.c_str());
    fixed = 1;
  } else if (static_cast<std::size_t>(var) < s_.mdm.invariant.size() && s_.mdm.invariant[static_cast<std::size_t>(var)] != 0) {
    fixed = random ? 0 : 1;
  } else {
    con_printf(e_, "\n%s has been fixed because the variable is not homogeneous.\n", name.c_str());
    fixed = 1;
  }
  return true;
}

// Level-3 counterpart of parse_level2_line for term `t` of the flat list. It takes the line only
// if it is a LEVEL3 line, and its name must be that of the level-2 variable just read.
bool Parser::parse_level3_line(int t, const NameField& l2_name) {
  std::size_t at = next_;
  const CommandLine* line = next_model_line(at);
  if (line == nullptr) return false;
  const std::string text = upper_text(line->text);
  if (!starts_with_ci(text, "LEVEL3:")) return false;
  next_ = at + 1;
  ++s_.given.level3_lines;
  const std::string_view value = std::string_view(text).substr(7);
  const std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) line_error(line->number);
  if (value.substr(0, eq).find('/') != std::string_view::npos) line_error(line->number);  // no "/" in a name
  const std::string_view before = trim(value.substr(0, eq));
  NameField named = name_from_text(before.substr(0, std::min<std::size_t>(before.size(), 12)));
  justify_name_right(named, 8);
  NameField own = l2_name;
  justify_name_right(own, 8);
  if (std::memcmp(named.data(), own.data(), 8) != 0) line_error(line->number);
  const std::string_view terms = value.substr(eq + 1);
  bool random = false;
  bool any = false;
  for (const Piece& piece : split(terms, '+')) {
    any = true;
    if (piece.text == "RANDOM") {
      random = true;
      continue;
    }
    const Term term = split_option(piece.text);
    const int k = lookup(2, term.name, 0);
    if (k < 0) invalid("level3", terms.substr(piece.offset));
    if (term.option == '2') {
      s_.l3_centering[static_cast<std::size_t>(k)] = 2;
    } else if (term.option != '\0') {
      con_printf(e_, "Problem at this point: %s\n", std::string(terms.substr(piece.offset)).c_str());
      con_printf(e_, "invlaid option on level-3 variable, %c\n", term.option);
    }
    s_.l3_rows[static_cast<std::size_t>(t)].push_back(k);
  }
  // The term is random only if RANDOM stands on the line; an equation without it is fixed.
  s_.l3_fixed[static_cast<std::size_t>(t)] = (any && random) ? 0 : 1;
  return true;
}

void Parser::gamma(const CommandLine& line, std::string_view text) {
  // The length of a contrast is the number of gammas, which is known only after the model lines.
  const bool complete = s_.given.level1 && s_.given.level2_lines > 0 && (!v_.three_level || s_.given.level3_lines > 0);
  if (!complete) stop("Gammas must be specified after complete model\n");
  const std::string_view after = text.substr(5);
  // The number stands between GAMMA and the colon: "GAMMA2:0.5,-1" gives hypothesis 2, stored at
  // index 1.
  const long k = whole_number_in_range(e_, line.number, line.text, "the hypothesis number",
                                       after.substr(0, after.find(':')), 1, max_hypotheses);
  const int gammas = s_.gamma_count(v_);
  std::vector<double> row(static_cast<std::size_t>(gammas), 0.0);
  std::size_t g = 0;
  // Values fill the row from the left, those beyond the last gamma are passed over, and missing
  // ones stay 0. With three gammas "0.5,-1" becomes 0.5, -1, 0.
  for (const Piece& piece : split(value_of(text), ',')) {
    if (g >= row.size()) break;
    row[g++] = real_number(e_, line.number, line.text, "a coefficient of the contrast", piece.text);
  }
  // Further lines with the same number add rows to that hypothesis, making it a joint test of
  // several contrasts.
  s_.hypotheses[static_cast<std::size_t>(k - 1)].push_back(std::move(row));
  s_.hypotheses_given = 1;
  s_.given.gamma_lines = true;
  if (!v_.three_level) s_.given.hypotheses = true;
}

void Parser::zfile(std::string_view value) {
  const std::string shown(trim(value));
  const std::string name = command_file_path(e_.run.command_file_name, shown);
  if (!file_exists(name)) fatal_error(e_, 9, shown);
  if (!is_regular_file(name)) refuse_unreadable(e_, shown);
  std::ifstream in(name);
  const int T = s_.mdm.occasions;
  const auto bad = [&] { stop(format_text("Incorrect format for %s", shown.c_str())); };
  // The number of columns q on the first line, then T lines of q numbers.
  std::string line;
  if (!std::getline(in, line)) bad();
  const long q = std::atol(line.c_str());
  // atol gives 0 for a line that does not start with a number, so such a line is refused here too.
  // The upper limit keeps q within the number of occasions and within the n1 + 1 level-1 entries.
  if (q < 1 || q > std::min<long>(T, s_.mdm.n1 + 1L)) bad();
  std::vector<double> matrix;
  for (int t = 0; t < T; ++t) {
    if (!std::getline(in, line)) bad();
    std::istringstream row(line);
    for (long k = 0; k < q; ++k) {
      double x = 0.0;
      if (!(row >> x)) bad();
      // Values are stored by rows, so column k of occasion t is at t * q + k. Numbers after the
      // first q of a line are not read.
      matrix.push_back(x);
    }
  }
  s_.z_matrix = std::move(matrix);
  s_.z_columns = static_cast<int>(q);
  // parse_level2_line consults these marks while the model is read, so they have an effect on it
  // only if the ZFILE line comes before the LEVEL1 line.
  for (long k = 0; k < q; ++k) s_.mdm.invariant[static_cast<std::size_t>(k)] = 1;
  s_.given.zfile = true;
}

void Parser::lvr(std::string_view value) {
  s_.given.lvr = true;
  // LVR:N is accepted anywhere, since the order checks below matter only for codes.
  if (first_upper(value) == 'N') return;
  if (!(s_.given.level1 && s_.given.level2_lines > 0)) stop("lvr must be specified after complete model!\n");
  if (!s_.given.r_e_model) stop("lvr must be specified after r_e_model!\n");
  // The number of codes depends on the model type: one per occasion for the unrestricted model,
  // otherwise one per level-1 coefficient. This is why R_E_MODEL has to come first.
  const int m = s_.analysis_type == 0 ? s_.mdm.occasions : s_.coefficient_count();
  std::vector<int> codes(static_cast<std::size_t>(m), 0);
  bool any = false;
  // The step of 2 passes over the separator without looking at it. With m = 4, "O,I,P" gives the
  // codes 1, 0, 2, and the fourth stays 0; letters after the m-th are not read.
  for (std::size_t i = 0, k = 0; i < value.size() && static_cast<int>(k) < m; i += 2, ++k) {
    const char c = upper(value[i]);
    if (c == 'I') {
      codes[k] = 0;
    } else if (c == 'O' || c == 'P') {
      codes[k] = c == 'O' ? 1 : 2;
      any = true;
    } else {
      con_printf(e_, "lvr must be specifed as o, p or i");
      fatal_error(e_, 8, value.substr(i));
    }
  }
  if (!any) return;
  s_.lvr_requested = 1;
  s_.lvr_codes = std::move(codes);
}

// Handles a list such as "Z,2,W", where an option is a piece of its own behind its variable. The
// line counts as a LEVEL2 line even when it says NONE.
void Parser::level2_alone(std::string_view value) {
  ++s_.given.level2_lines;
  if (starts_with_ci(value, "NONE")) return;
  int last = -1;
  for (const Piece& piece : split(value, ',')) {
    // Once a variable has been read, a single character is taken as its option and not as a name.
    // In first place it is looked up as a name, because there is nothing yet for an option to
    // apply to.
    if (piece.text.size() == 1 && last >= 0) {
      if (piece.text[0] == '2') {
        s_.l2_centering[static_cast<std::size_t>(last)] = 2;
      } else {
        con_printf(e_, "Problem at this point: %s\n", std::string(value.substr(piece.offset)).c_str());
        con_printf(e_, "invalid option on level-2 variable, %c\n", piece.text[0]);
      }
      continue;
    }
    last = lookup(1, piece.text, 1);
    if (last < 1) invalid("level2", value.substr(piece.offset));
  }
}

void Parser::after_parse() {
  if (!v_.three_level && s_.given.level1 && !s_.given.gamma_lines) s_.given.hypotheses = true;
  // ACCEL:0 passes the range check of the keyword but becomes 5 here.
  if (s_.accel < 1) s_.accel = 5;
  // The two sides differ when exactly one of the values is present; DF:0 counts as not given. This
  // only prints a message, and the run goes on.
  if ((s_.deviance == missing_value) != (s_.deviance_df == 0)) con_printf(e_, " Deviance and df must be specified together\n");
  if (s_.skip_unrestricted && s_.analysis_type == 0) {
    stop("\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n");
  }
}

// Writes one LEVEL3 line per term of a level-2 row. `term` is the index into the flat list of
// level-3 rows and is passed by reference, so that it runs on from one coefficient to the next.
void write_level3_lines(std::string& out, const RunSettings& s, int& term, const std::vector<int>& row) {
  for (int k : row) {
    append(out, "LEVEL3:%s=", name8(s.mdm.names[1][static_cast<std::size_t>(k)]).c_str());
    const std::vector<int>& l3 = s.l3_rows[static_cast<std::size_t>(term)];
    for (std::size_t i = 0; i < l3.size(); ++i) {
      const int x = l3[i];
      append(out, "%s%s%s", i > 0 ? "+" : "", name8(s.mdm.names[2][static_cast<std::size_t>(x)]).c_str(),
             s.l3_centering[static_cast<std::size_t>(x)] == 2 && x != 0 ? ",2" : "");
    }
    if (s.l3_fixed[static_cast<std::size_t>(term)] == 0) append(out, "+RANDOM");
    append(out, "\n");
    ++term;
  }
}

}  // namespace

void parse_command_file(Engine& e, const Variant& v, RunSettings& s) {
  // The MDM description comes from an earlier step and is put back after the reset; everything
  // else starts from its default, so a second parse keeps nothing of the first. The variable lists
  // are allocated afterwards because their sizes depend on it.
  const MultiMdm mdm = s.mdm;
  s = RunSettings{};
  s.mdm = mdm;
  allocate_variable_lists(s);
  // Without a command file the defaults stand as they are, and the closing checks of the parser do
  // not run.
  if (e.run.command_file_name.empty()) return;
  Parser parser(e, v, s, split_command_lines(read_command_file_bytes(e, e.run.command_file_name)));
  parser.run();
}

// Each LEVEL2 line is followed by the LEVEL3 lines of its terms, GAMMA lines come after the model
// and LVR after R_E_MODEL, because the parser insists on that order. Keywords known to one variant
// only are written for that variant alone.
std::string command_file_text(const Engine& e, const Variant& v, const RunSettings& s) {
  const NameList& l1 = s.mdm.names[0];
  std::string out;
  append(out, "#This command file was run with %s\n", e.run.data_source_name.c_str());
  append(out, "LEVEL1:%s=", name8(l1[static_cast<std::size_t>(s.outcome)]).c_str());
  for (int j = 0; j <= s.mdm.n1; ++j) {
    if (s.in_model[static_cast<std::size_t>(j)] != 1) continue;
    const int c = s.l1_centering[static_cast<std::size_t>(j)];
    append(out, "%s%s+", name8(l1[static_cast<std::size_t>(j)]).c_str(), c == 1 ? ",1" : c == 2 ? ",2" : "");
  }
  append(out, "RANDOM\n");
  int term = 0;
  for (int p = 0; p < s.coefficient_count(); ++p) {
    append(out, "LEVEL2:%s=", name8(l1[static_cast<std::size_t>(s.coefficients[static_cast<std::size_t>(p)])]).c_str());
    const std::vector<int>& row = s.l2_rows[static_cast<std::size_t>(p)];
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int k = row[i];
      // An option is written only if the parser would accept it: none on the intercept, and 1 only
      // with three levels.
      const int c = k == 0 ? 0 : s.l2_centering[static_cast<std::size_t>(k)];
      const char* option = c == 2 ? ",2" : (c == 1 && v.three_level) ? ",1" : "";
      append(out, "%s%s%s", i > 0 ? "+" : "", name8(s.mdm.names[1][static_cast<std::size_t>(k)]).c_str(), option);
    }
    if (s.l2_fixed[static_cast<std::size_t>(p)] == 0) append(out, "+RANDOM");
    append(out, "\n");
    if (v.three_level) write_level3_lines(out, s, term, row);
  }
  // A mode other than 0 or 1 is written without a suffix, which leaves the default in force when
  // the line is read again.
  const char* mode = s.continue_mode == 0 ? ",N" : s.continue_mode == 1 ? ",Y" : "";
  append(out, "NUMIT:%ld%s\n", s.iterations, mode);
  append(out, "STOPVAL:%s\n", command_text::stopping_value_text(s.stopval).c_str());
  if (v.three_level) {
    if (!s.start_values.empty()) append(out, "STARTVALS:%s\n", s.start_values.c_str());
    if (s.fixsigma2 != 0.0) append(out, "FIXSIGMA2:%lf\n", s.fixsigma2);
    append(out, "FIXTAU2:%ld\n", s.fixtau2);
    append(out, "FIXTAU3:%ld\n", s.fixtau3);
  }
  if (s.deviance != missing_value) {
    append(out, "DEVIANCE:%lf\n", s.deviance);
    append(out, "DF:%ld\n", s.deviance_df);
  }
  const auto vc_and_debug = [&] {
    if (s.print_vc != 0) append(out, "PRINTVARIANCE-COVARIANCE:%s\n", s.print_vc == 1 ? "Y" : "A");
    if (s.debug != 0) append(out, "DEBUG:%ld\n", s.debug);
  };
  if (!v.three_level) {
    append(out, "FIXTAU:%ld\n", s.fixtau);
    vc_and_debug();
  }
  if (s.hypotheses_given) {
    for (int h = 0; h < max_hypotheses && !s.hypotheses[static_cast<std::size_t>(h)].empty(); ++h) {
      for (const std::vector<double>& row : s.hypotheses[static_cast<std::size_t>(h)]) {
        append(out, "GAMMA%d:", h + 1);
        for (std::size_t g = 0; g < row.size(); ++g) append(out, "%s%.4f", g > 0 ? "," : "", row[g]);
        append(out, "\n");
      }
    }
  }
  if (v.three_level) {
    append(out, "FISHERTYPE:%d\n", s.fisher_type);
    vc_and_debug();
  }
  append(out, "OUTPUT:%s\n", s.output_name.c_str());
  append(out, "FULLOUTPUT:%s\n", s.full_output ? "Y" : "N");
  append(out, "TITLE:%s\n", s.title.c_str());
  append(out, "ACCEL:%d\n", s.accel);
  // Indexed by analysis_type. LOGLIN carries its slash because the variable list is appended
  // directly behind it.
  static const char* const models[] = {"UNRESTRICTED", "HOMOL1VAR", "HETL1VAR", "LOGLIN/", "AUTOREG"};
  append(out, "R_E_MODEL:%s", models[std::clamp(s.analysis_type, 0, 4)]);
  if (s.analysis_type == 3) {
    bool first = true;
    for (int j = 1; j <= s.mdm.n1; ++j) {
      if (s.c_set[static_cast<std::size_t>(j)] == 0) continue;
      append(out, "%s%s", first ? "" : ",", name8(l1[static_cast<std::size_t>(j)]).c_str());
      first = false;
    }
  }
  append(out, "\n");
  // The parser stops on this line when the model itself is unrestricted, so it is written only for
  // the other types.
  if (s.analysis_type != 0 && s.skip_unrestricted) append(out, "UNRESTRICTED:N\n");
  if (!v.three_level) {
    append(out, "LVR:");
    if (s.lvr_requested) {
      // Turns the codes 0, 1 and 2 back into the letters I, O and P, with one character between
      // them as the reader expects.
      for (std::size_t k = 0; k < s.lvr_codes.size(); ++k) append(out, "%s%c", k > 0 ? "," : "", "IOP"[s.lvr_codes[k]]);
    } else {
      append(out, "N");
    }
    append(out, "\n");
  }
  if (!s.graph_file.empty()) append(out, "GRAPHGAMMAS:%s\n", s.graph_file.c_str());
  return out;
}

void write_command_file(Engine& e, const Variant& v, const RunSettings& s, const std::string& file_name) {
  write_command_text(e, file_name, command_file_text(e, v, s));
}

}  // namespace trv::trvn
