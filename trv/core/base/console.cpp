/*
 * Prints to the run's console, asks questions there and reports floating-point errors, using
 * streams and state held in the Engine. A question function prints its prompt, takes a line from
 * read_console_line and repeats this up to max_answers times; without a usable answer it ends in
 * no_proper_response. When nobody can answer, a default is taken and announced, or the run stops
 * with the list of missing settings. Math errors are gathered from the floating-point exception
 * flags, which stay raised until cleared: install_math_error_hook starts the watch,
 * note_math_errors keeps the first place and check_math_errors prints.
 */
#include "base/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "base/fatal.h"
#include "base/report.h"

namespace trv {

void con_printf(Engine& e, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(e.console.out, format, args);
  va_end(args);
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the pass that writes needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One extra byte holds the terminating NUL of vsnprintf and is cut off again below. An empty
    // result or a formatting error (n below 0) gives an empty string.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

bool read_console_line(Engine& e, std::string& line) {
  // The prompt may have no line end, so it is flushed before the read waits.
  std::fflush(e.console.out);
  line.clear();
  for (;;) {
    const int c = std::fgetc(e.console.in);
    // Last text without a line end still counts as a line; a read error does not, even when some
    // characters had arrived.
    if (c == EOF) return !line.empty() && !std::ferror(e.console.in);
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void begin_question(Engine& e, std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), e.console.out);
}

namespace {

// True when the two streams write to one file (a console whose output and errors are joined).
bool same_file(std::FILE* a, std::FILE* b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  const int fa = ::fileno(a), fb = ::fileno(b);
  // If either stream cannot be examined they count as different files, so a message may appear
  // twice but is not lost.
  if (fa < 0 || fb < 0 || ::fstat(fa, &sa) != 0 || ::fstat(fb, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void con_refusal(Engine& e, const std::string& text) {
  // The text goes through "%s" because it may hold percent signs, for example from a file name.
  con_printf(e, "%s", text.c_str());
  if (e.console.err != nullptr && e.console.out != nullptr && !same_file(e.console.out, e.console.err)) {
    // Flushed first so that the console copy is out before the one on standard error.
    std::fflush(e.console.out);
    std::fputs(text.c_str(), e.console.err);
  }
}

void refuse_unanswered_setup(Engine& e, const std::string& command_file, const std::vector<std::string>& open) {
  // the console input is looked at only when something is open
  if (command_file.empty() || open.empty() || someone_to_ask(e) || !console_input_ended(e)) return;
  // Reached only when the input is neither a terminal nor a response file and has ended. The order
  // of the tests above matters: console_input_ended waits for a character, which would hold up a
  // person at a terminal.
  std::string text = command_file + " does not answer every question, and standard input is not a terminal to ask "
                                    "them; add these lines:\n";
  for (const std::string& question : open) text += "  " + question + "\n";
  con_refusal(e, text);
  fatal_error(e, e.params.no_response_code);
}

void no_proper_response(Engine& e) {
  // without a terminal to answer (a batch run) the reason also goes to standard error
  if (e.console.err != nullptr && e.console.out != nullptr && e.console.in != nullptr &&
      ::isatty(::fileno(e.console.in)) == 0 && !same_file(e.console.out, e.console.err))
    std::fputs("Unable to get a proper response\n", e.console.err);
  fatal_error(e, e.params.no_response_code);
}

long leading_int(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // Blanks are skipped only before the sign: "-12abc" gives -12, but "- 12" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Saturate instead of overflowing; such a value is outside every range asked for.
    value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
  }
  // A saturated value negates to -LONG_MAX, which still fits a long.
  return negative ? -value : value;
}

double leading_real(std::string_view text) {
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() ? 0.0 : v;
}

std::string whole_number_problem(std::string_view keyword, std::string_view value, int& n) {
  // Only the part before the first comma is judged, so "10,5" sets n to 10.
  std::string_view text = value.substr(0, value.find(','));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  const std::string copy(text);
  // The keyword is printed directly before the value, so it must bring its own colon: "NUMIT:" and
  // "1.5" give "NUMIT:1.5 is not a whole number". n is left unchanged on a refusal.
  const auto refuse = [&](const char* cause) {
    return format_text("%.*s%s %s\n", static_cast<int>(keyword.size()), keyword.data(), copy.c_str(), cause);
  };
  // decimal digits, a point and an exponent only (strtod would also read 0x10, inf)
  if (copy.find_first_not_of("+-0123456789.eE") != std::string::npos) return refuse("is not a whole number");
  char* end = nullptr;
  const double v = copy.empty() ? 0.0 : std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "1e3" passes as 1000, while "1-2" stops after the 1 and is
  // refused.
  if (copy.empty() || end != copy.c_str() + copy.size() || std::isnan(v)) return refuse("is not a whole number");
  // Both range tests come before the cast, because converting a double outside the range of int is
  // undefined.
  if (v < static_cast<double>(INT_MIN)) {
    n = INT_MIN;
    return {};
  }
  if (v > static_cast<double>(INT_MAX)) return refuse("is out of range");
  if (v != std::floor(v)) return refuse("is not a whole number");
  n = static_cast<int>(v);
  return {};
}

bool finite_real(std::string_view token, double& v) {
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\r')) token.remove_suffix(1);
  const std::string copy(token);
  char* end = nullptr;
  const double x = copy.empty() ? 0.0 : std::strtod(copy.c_str(), &end);
  // Refuses an empty token, trailing text such as "2.5x", nan, inf and a value that overflows such
  // as "1e999"; v then keeps its old value.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(x)) return false;
  v = x;
  return true;
}

int ask_yes_no(Engine& e, std::string_view question, int at_end_of_input) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%.*s ", static_cast<int>(question.size()), question.data());
    if (!read_console_line(e, line)) {
      if (at_end_of_input >= 0) return at_end_of_input;
      break;
    }
    // Only the first character counts, in either case: "Yes" is 1, while an empty line or " y"
    // uses up one of the answers.
    const int c = line.empty() ? 0 : std::tolower(static_cast<unsigned char>(line[0]));
    if (c == 'y') return 1;
    if (c == 'n') return 0;
  }
  no_proper_response(e);
}

namespace {
constexpr int math_error_flags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

void say_math_error(Engine& e, const std::string& where) {
  con_printf(e, "WHOOPS! math err in %s: a logarithm, exponential or division met a value outside its range\n",
             where.c_str());
}
}  // namespace

int math_error_hook(Engine& e) {
  con_printf(e, "WHOOPS! math err\n");
  return 0;
}

void install_math_error_hook(Engine& e) {
  // Flags raised before the installation would otherwise be reported at the first check.
  std::feclearexcept(math_error_flags);
  e.run.math_hook_installed = true;
  e.run.math_error_site.clear();
}

void discard_math_errors() { std::feclearexcept(math_error_flags); }

// Reads the flags without clearing them, so an earlier error is still there for the next check.
MathErrorMark mark_math_errors() { return {std::fetestexcept(math_error_flags)}; }

// Clears only flags that were down at the mark. If invalid was raised before it and overflow after
// it, overflow is cleared and invalid stays.
void discard_math_errors_since(const MathErrorMark& mark) { std::feclearexcept(math_error_flags & ~mark.raised); }

void note_math_errors(Engine& e, std::string_view function, std::string_view stage) {
  if (!e.run.math_hook_installed || std::fetestexcept(math_error_flags) == 0) return;
  // Cleared even when a place is already noted, so a later stage does not find these errors again.
  std::feclearexcept(math_error_flags);
  if (e.run.math_error_site.empty())
    e.run.math_error_site = std::string(function) + " (" + std::string(stage) + ")";
}

void check_math_errors(Engine& e) {
  if (!e.run.math_hook_installed) return;
  // Read before the clearing below, since a noted place takes precedence and the plain message is
  // the fallback; at most one message is printed.
  const bool raised = std::fetestexcept(math_error_flags) != 0;
  std::feclearexcept(math_error_flags);
  if (!e.run.math_error_site.empty()) {
    say_math_error(e, e.run.math_error_site);
    e.run.math_error_site.clear();
  } else if (raised) {
    (void)math_error_hook(e);
  }
}

void check_math_errors(Engine& e, const std::string& stage) {
  if (!e.run.math_hook_installed || std::fetestexcept(math_error_flags) == 0) return;
  // Leaves math_error_site alone, so a place noted earlier is still reported by the check without
  // a stage.
  std::feclearexcept(math_error_flags);
  say_math_error(e, stage);
}

bool someone_to_ask(const Engine& e) {
  return e.console.owns_in || (e.console.in != nullptr && ::isatty(::fileno(e.console.in)) != 0);
}

bool console_input_ended(Engine& e) {
  if (e.console.in == nullptr) return true;
  const int c = std::fgetc(e.console.in);
  if (c == EOF) return true;
  // Pushed back so that the next question reads its answer from the first character.
  std::ungetc(c, e.console.in);
  return false;
}

void take_default_answer(Engine& e, std::string_view situation, std::string_view answer) {
  const std::string text = format_text("%.*s\nStandard input is not a terminal, so no one is asked: %.*s.\n",
                                       static_cast<int>(situation.size()), situation.data(),
                                       static_cast<int>(answer.size()), answer.data());
  con_printf(e, "%s", text.c_str());
  // Skipped when the report is the console itself, which would show the text twice.
  if (e.report.stream != nullptr && !e.report.is_console) rep_printf(e, "%s", text.c_str());
}

int ask_at_iteration_limit(Engine& e, std::string_view situation) {
  if (someone_to_ask(e)) {
    // The 0 makes a response file that runs out count as the answer no instead of stopping the
    // run.
    return ask_yes_no(e, std::string(situation) + " Do you want to continue until convergence?", 0);
  }
  take_default_answer(e, situation, "the iterations stop here (the answer no)");
  return 0;
}

long ask_int(Engine& e, long lowest, long highest, std::string_view question) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%.*s ", static_cast<int>(question.size()), question.data());
    if (!read_console_line(e, line)) break;
    // An empty or non-numeric line reads as 0, so it is accepted whenever 0 lies within the range.
    const long v = leading_int(line);
    if (lowest <= v && v <= highest) return v;
  }
  no_proper_response(e);
}

double ask_real(Engine& e, double lowest, double highest, std::string_view question) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%.*s ", static_cast<int>(question.size()), question.data());
    if (!read_console_line(e, line)) break;
    const double v = leading_real(line);
    // NaN fails both comparisons, so the question is asked again.
    if (lowest <= v && v <= highest) return v;
  }
  no_proper_response(e);
}

void wait_for_return(Engine& e) {
  con_printf(e, "Hit return to continue ");
  std::fflush(e.console.out);
  (void)std::fgetc(e.console.in);
}

void print_choices(Engine& e, int n, const NameList& list, int left_out, std::string_view title) {
  con_printf(e, "\n%.*s\n The choices are: \n", static_cast<int>(title.size()), title.data());
  int k = n + 1;
  for (int i = 1; i <= n; ++i) {
    if (i == left_out) {
      if (i == n) {
        k = i;
        break;
      }
      // A menu entry is 25 columns wide (5 + 8 + 7 + 2 + 3), so the blanks keep the other columns
      // in line.
      con_printf(e, "%25s", "");
    } else {
      // Names are taken from index 1; a number past the end of the list prints a blank name.
      const char* name = static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)].data() : "";
      con_printf(e, " For %8.8s enter %2d   ", name, i);
    }
    if (i % 3 == 0) con_printf(e, "\n");
  }
  if (k % 3 != 0) con_printf(e, "\n");
  con_printf(e, "\n");
}

void print_centered(Engine& e, std::string_view heading) {
  // A heading of 25 characters gets (75 - 25) / 2 = 25 blanks. Longer ones get at least 1, since a
  // negative width would make printf pad on the other side.
  const int pad = (75 - static_cast<int>(heading.size())) / 2;
  con_printf(e, "\n%*s%.*s\n", pad > 1 ? pad : 1, "", static_cast<int>(heading.size()), heading.data());
}

}  // namespace trv
