// The line machinery of the family's command files (keyword:value lines):
// splitting a file into lines, the checks every line passes, and the small
// text routines that the engines' parsers and writers share.
#pragma once

#include <cctype>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trv {

struct Engine;

// One line of a command file with the number of the physical line it came from.
struct CommandLine {
  std::string text;
  int number = 0;
};

// Splits the bytes into lines: LF, CRLF and CR end a line, a longer stretch
// than 2047 characters is cut into several lines; line ends and trailing
// blanks are removed.
std::vector<CommandLine> split_command_lines(std::string_view bytes);

// The bytes of the command file `name` (registered as a run input); a read
// error throws IoError, a NUL byte stops the run naming its line.
std::string read_command_file_bytes(Engine& e, const std::string& name);

// Writes `text` to `file_name`, creating or replacing it; a failed write
// throws IoError.
void write_command_text(Engine& e, const std::string& file_name, const std::string& text);

// The checks of every command line: false for a line that is skipped (empty,
// beginning with a blank or "#"); a line other than TITLE whose colon is
// missing or followed by a blank or the line end stops the run with fatal
// code 8 and the line number ("%3d"), after a console line naming the file,
// the line and what is wrong with it.
bool command_line_used(Engine& e, const CommandLine& line);

// "Unrecognized control word, ignored: %s" and the pause for Return.
void ignore_unknown_line(Engine& e, const std::string& text);

// A convergence criterion (STOPVAL:, STOPMICRO:, STOPMACRO:) that is not a number above 0 stops
// the run with fatal code 8 and the line number, after a console line naming the file, the line,
// its text and the cause.
void check_criterion(Engine& e, double value, int line_number, const std::string& line_text);

// The number a command line's value holds: the whole text (blanks around it ignored) read as a
// finite decimal number, else NaN (so that "0.001x" or "0x10" is no criterion).
double command_number(std::string_view text);

// A whole number of a command line within [lowest, highest] (`highest` INT_MAX: no upper bound):
// `text` (blanks around it ignored) is a decimal whole number, also in exponent form ("1e3").
// Anything else stops the run with fatal code 8 after a console line naming the file, the line,
// the number (`what`), the range and the text ("q.trv, line 8: AGQ=101:Y,100: the number of
// points is a whole number from 1 to 100, not 101"; "... of 1 or more, not -1").
int whole_number_in_range(Engine& e, int line_number, const std::string& line_text, std::string_view what,
                          std::string_view text, long lowest, long highest);

// A real number of a command line (DEVIANCE:, the values of a GAMMA line): the whole text a finite
// number, else the run stops as for whole_number_in_range ("... the deviance is a number, not x").
double real_number(Engine& e, int line_number, const std::string& line_text, std::string_view what,
                   std::string_view text);

// printf-style text appended to `out`.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace command_text {

inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

inline bool equal_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, b); }

// Blanks at both ends removed.
inline std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// Y/N values: the first character, upper case.
inline char first_upper(std::string_view value) { return value.empty() ? '\0' : upper(value[0]); }

// A piece of a separated list and where it starts in the list text.
struct Piece {
  std::string_view text;  // blanks around it removed
  std::size_t offset = 0;
};

// The non-empty pieces of `list` between the separators.
std::vector<Piece> split(std::string_view list, char separator);

// A name term with an optional "," and option character.
struct Term {
  std::string_view name;
  char option = '\0';
  std::string_view option_text;  // everything after the comma
};
Term split_option(std::string_view term);

// The ",Y" or ",N" after an iteration limit (NUMIT:1000,N): <-- answer 1 for Y,
// 0 for N, -1 when there is none; a comma followed by anything else is refused
// with the reason ("NUMIT:1,000,N: 000 is not Y or N"), else "".
std::string continue_answer_problem(std::string_view keyword, std::string_view value, int& answer);

// A long clamped to int.
int to_int(long v);

// CONSTRAIN: a label names a group of equal fixed effects, so it runs from 0 to
// the number of fixed effects; the message refusing any other label, else "".
std::string constraint_label_problem(long label, int fixed_effects);

// The threshold terms THOLD2 .. THOLD(categories - 1) of an ordinal model
// that `given` (the THOLD terms of its LEVEL1 line, any case) lacks, joined
// by ", "; "" when none is missing.
std::string missing_thresholds(const std::vector<std::string>& given, int categories);
// A multinomial outcome of `categories` categories has an equation for each category but the
// last: "" when `sets` sets of LEVEL1 and LEVEL2 lines give them all, else the refusal.
std::string missing_equation_sets(int categories, int sets);

// A stopping value as a command file holds it: ten decimals ("0.0000010000")
// when they give the value back, else the fewest significant digits that do
// ("1e-12"), so that no value is written as another.
std::string stopping_value_text(double v);
// A number that a file keeps for another run: `v` in the printf format `format` (one double) when
// that text reads back as v, else in the fewest significant digits that do ("6.0831e-07").
std::string exact_value_text(double v, const char* format);

// STOPVAL: a stopping value is a positive finite number.
inline bool valid_stopping_value(double v) { return std::isfinite(v) && v > 0.0; }

// FIXSIGMA2: the level-1 variance held fixed is a positive finite number (0
// leaves it estimated). The message refusing any other value (as written),
// else "" with the number in `sigma2`.
std::string fixsigma2_problem(std::string_view value, double& sigma2);

}  // namespace command_text

}  // namespace trv
