// Console output and questions with a bounded number of answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/engine.h"
#include "base/names.h"

namespace trv {

struct Engine;

// printf-style output on the console (C locale).
void con_printf(Engine& e, const char* format, ...) __attribute__((format(printf, 2, 3)));
// printf-style text as a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// <-- line: one whole console line without its line end (CR LF or LF).
// Returns false at the end of the console input.
bool read_console_line(Engine& e, std::string& line);

// Prints `prompt` (as is) and reads lines until `usable` accepts one; at most
// ten answers, then (or at the end of input) fatal code 15.
template <class Usable>
std::string ask_line(Engine& e, std::string_view prompt, Usable usable);

// "%s " with the question, then: 1 for y/Y, 0 for n/N.
// at_end_of_input: the answer when the input ends (below 0: no proper response).
int ask_yes_no(Engine& e, std::string_view question, int at_end_of_input = -1);
// An iteration limit reached without convergence: `situation` (what happened)
// and "Do you want to continue until convergence?", 1 for yes.  Only a person
// is asked: when the console input is neither a terminal nor a response file,
// the answer is no, and the console and the report say so.
int ask_at_iteration_limit(Engine& e, std::string_view situation);
// True when a person can answer: the console input is a terminal or a response file.
bool someone_to_ask(const Engine& e);
// True when the console input holds no further answer (it has ended); waits for
// one character of it otherwise, which stays to be read.
bool console_input_ended(Engine& e);
// A question nobody can answer (see someone_to_ask): `situation`, then that
// `answer` (what the default answer does) is taken, on the console and in the report.
void take_default_answer(Engine& e, std::string_view situation, std::string_view answer);
// Leading integer within [lowest, highest].
long ask_int(Engine& e, long lowest, long highest, std::string_view question);
// Leading real number within [lowest, highest].
double ask_real(Engine& e, double lowest, double highest, std::string_view question);
// Why the run stops: on the console and, when the error stream is another file
// (standard error not joined to the output), there too.
void con_refusal(Engine& e, const std::string& text);
// Setup questions that a command file leaves open when no one can answer them
// (standard input neither a terminal nor a response file, and at its end): the
// run stops once, naming `command_file` and every keyword to add (`open`, in the
// order the questions would be asked: "HYPOTH: (hypothesis tests?)"), with the
// engine's no-response stop.  Returns when nothing is open or someone may answer.
void refuse_unanswered_setup(Engine& e, const std::string& command_file, const std::vector<std::string>& open);
// "Hit return to continue " and one line.
void wait_for_return(Engine& e);
// Numbered menu of records 1..n of `list`; `left_out` (0 = none) prints blanks.
void print_choices(Engine& e, int n, const NameList& list, int left_out, std::string_view title);
// Console line centred in 75 columns.
void print_centered(Engine& e, std::string_view heading);

// The hook of math-library errors: "WHOOPS! math err" on the console; 0 lets
// the library's default result stand and the run go on.
int math_error_hook(Engine& e);
// Installs the hook for the run: errors raised before this call are forgotten.
void install_math_error_hook(Engine& e);
// Once the hook is installed: when a function and stage were noted (note_math_errors), says
// "WHOOPS! math err in <function> (<stage>): ..." naming the first; otherwise calls the hook
// once when a domain, pole or range error (the invalid, division-by-zero or overflow exception
// flag) was raised since the last check or the installation. Clears the flags and the note.
void check_math_errors(Engine& e);
// Once the hook is installed: where errors were raised since the last check, keeps `function`
// and `stage` for the check at the end of the run (the first noted stays) and clears the flags;
// prints nothing.
void note_math_errors(Engine& e, std::string_view function, std::string_view stage);
// The same, the message naming the stage where the errors were raised
// ("WHOOPS! math err in the EM iterations (iteration 12)").
void check_math_errors(Engine& e, const std::string& stage);
// A stage that takes back a trial point forgets the math errors its discarded values raised.
void discard_math_errors();
// The errors raised so far, and the forgetting of those raised since (a computation whose values
// are discarded: a trial point taken back, a test that a matrix fails), the earlier ones kept.
struct MathErrorMark {
  int raised = 0;
};
MathErrorMark mark_math_errors();
void discard_math_errors_since(const MathErrorMark& mark);

// Leading integer of a console answer (optional blanks and sign; none reads 0).
long leading_int(std::string_view text);
// Leading real of a console answer (none reads 0).
double leading_real(std::string_view text);

// The whole number a keyword's value starts with (the text up to a comma): digits with an optional
// sign, or a real whose value is whole ("1e3"). Sets `n` and returns an empty string when it fits an
// int; a negative value beyond the range reads as INT_MIN, for the caller's lower bound to refuse.
// Otherwise returns the reason, naming the keyword and the value as written ("NUMIT:1.5 is not a whole
// number", "NUMIT:2147483648 is out of range"), with a line end.
std::string whole_number_problem(std::string_view keyword, std::string_view value, int& n);
// A finite real written as the whole of `token` (blanks around it allowed): sets `v` and returns true.
bool finite_real(std::string_view token, double& v);

// Out-of-line part of ask_line.
void begin_question(Engine& e, std::string_view prompt);
[[noreturn]] void no_proper_response(Engine& e);

template <class Usable>
std::string ask_line(Engine& e, std::string_view prompt, Usable usable) {
  std::string line;
  for (int answer = 0; answer < max_answers; ++answer) {
    begin_question(e, prompt);
    if (!read_console_line(e, line)) break;
    if (usable(line)) return line;
  }
  no_proper_response(e);
}

}  // namespace trv
