/*
 * Drives the console questions, menus and math-error messages of an Engine through captured
 * streams. A MemoryConsole supplies the typed answers and keeps the output, and run_end_status
 * turns a stop of the run into a number, so a refused dialogue does not end the test program.
 * Questions of one engine share the input, so an answer left unread goes to the next one. The math
 * tests put a temporary file in e.console.out instead; floating-point errors belong to the thread,
 * not to the engine, so those tests install the hook before raising the errors they expect to see.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>
#include <string>

#include "base/console.h"
#include "base/errors.h"
#include "base/matrix.h"
#include "base_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Counts the places where part starts; the search resumes one character on, so overlapping matches
// count too. The tests use it to count how often a prompt was shown.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AskInt, TenthUsableAnswerIsTaken) {
  Engine e(trv2_params());
  // 7 is above the range, x and the blank line are no numbers in it, and six zeros are below it:
  // nine refusals, so 3 is the tenth and last answer allowed.
  MemoryConsole con(e, "7\nx\n\n" + repeat("0\n", 6) + "3\n");
  EXPECT_EQ(ask_int(e, 1, 6, "Which?"), 3);
  EXPECT_EQ(count_of(con.out(), "Which? "), 10);
}

TEST(AskInt, TenUnusableAnswersEndWithCode15) {
  Engine e(trv2_params());
  // The 3 would be a good answer, but it is the eleventh line and must not be reached.
  MemoryConsole con(e, repeat("9\n", 10) + "3\n");
  EXPECT_EQ(run_end_status([&] { ask_int(e, 1, 6, "Which?"); }), 15);
  const std::string out = con.out();
  EXPECT_EQ(count_of(out, "Which? "), 10);
  // The message follows the tenth prompt on the same line, because a prompt ends in a blank and
  // not in a newline.
  EXPECT_TRUE(out.ends_with("Which? Unable to get a proper response\n")) << out;
}

TEST(AskInt, EndOfInputEndsWithCode15) {
  Engine e(trv2_params());
  // One refused answer, then the input ends at the second prompt. That stops the run at once, with
  // two prompts shown and not ten.
  MemoryConsole con(e, "9\n");
  EXPECT_EQ(run_end_status([&] { ask_int(e, 1, 6, "Which?"); }), 15);
  EXPECT_EQ(count_of(con.out(), "Which? "), 2);
}

TEST(AskYesNo, FirstLetterDecides) {
  struct Case {
    const char* answer;
    int expected;
  };
  // Only the first character counts, in either case, so "nonsense" is a no. Leading blanks are not
  // skipped: "  y" is refused and the n on the next line answers. A last line without a newline
  // still counts.
  for (const Case& c : {Case{"Yes\n", 1}, Case{"y\n", 1}, Case{"NO\n", 0}, Case{"nonsense\n", 0},
                        Case{"Y\r\n", 1}, Case{"  y\nn\n", 0}, Case{"maybe\nyes\n", 1}, Case{"n", 0}}) {
    Engine e(trv2_params());
    MemoryConsole con(e, c.answer);
    EXPECT_EQ(ask_yes_no(e, "Go on?"), c.expected) << c.answer;
    EXPECT_TRUE(con.out().starts_with("Go on? "));
  }
}

TEST(AskYesNo, TenUnusableAnswersStop) {
  Engine e(trv2_params());
  MemoryConsole con(e, repeat("maybe\n", 10) + "y\n");
  EXPECT_EQ(run_end_status([&] { ask_yes_no(e, "Go on?"); }), 15);
  EXPECT_TRUE(con.out().ends_with("Unable to get a proper response\n"));
}

TEST(AskReal, RangeAndLeadingNumber) {
  Engine e(trv2_params());
  // The first line is below the lower limit, so the question is asked again and "abc" is taken as
  // 0, which is in range. The second call starts at the third line and ignores the words after the
  // number.
  MemoryConsole con(e, "-2000000000\nabc\n-99.5 is missing\n");
  EXPECT_DOUBLE_EQ(ask_real(e, -1000000000, 1000000000, "Value?"), 0.0);  // "abc" reads as 0
  EXPECT_DOUBLE_EQ(ask_real(e, -1000000000, 1000000000, "Value?"), -99.5);
}

TEST(LeadingNumbers, Table) {
  EXPECT_EQ(leading_int("  -12abc"), -12);
  EXPECT_EQ(leading_int("+7"), 7);
  EXPECT_EQ(leading_int("abc"), 0);
  EXPECT_EQ(leading_int(""), 0);
  // Too many digits give the largest long instead of wrapping around.
  EXPECT_EQ(leading_int("99999999999999999999999"), LONG_MAX);
  // The exponent belongs to the number, 2.5e1 = 25, and reading stops at the x.
  EXPECT_DOUBLE_EQ(leading_real(" 2.5e1x"), 25.0);
  EXPECT_DOUBLE_EQ(leading_real("x"), 0.0);
}

TEST(ReadConsoleLine, LineEndsAndLastLine) {
  Engine e(trv2_params());
  // Covers three ends of a line: CR LF, where both characters are dropped, a plain LF, and the end
  // of the input, which still yields "three" before the next call returns false.
  MemoryConsole con(e, "one\r\ntwo\nthree");
  std::string line;
  ASSERT_TRUE(read_console_line(e, line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(read_console_line(e, line));
  EXPECT_EQ(line, "two");
  ASSERT_TRUE(read_console_line(e, line));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(read_console_line(e, line));
}

TEST(PrintChoices, LayoutTable) {
  // Entry 0 is the intercept, which the menu does not list, so choice 1 is names[1]. The names are
  // printed in capitals.
  const NameList names = {intercept_name(1), make_var_name("a"), make_var_name("bb"), make_var_name("ccc"),
                          make_var_name("dddd")};
  // Each cell is 25 characters wide, so three of them fill a row of 75 columns.
  const std::string r1 = " For        A enter  1   ";
  const std::string r2 = " For       BB enter  2   ";
  const std::string r3 = " For      CCC enter  3   ";
  const std::string r4 = " For     DDDD enter  4   ";
  const std::string head = "\nPick one\n The choices are: \n";
  struct Case {
    int n;
    int left_out;
    std::string expected;
  };
  // A choice left out in the middle, as in {4, 2}, leaves 25 blanks so that choice 3 keeps its
  // column. Left out at the end, as in {4, 4}, it leaves none, and the output equals that of {3,
  // 0}.
  for (const Case& c : {Case{4, 2, head + r1 + std::string(25, ' ') + r3 + "\n" + r4 + "\n\n"},
                        Case{4, 4, head + r1 + r2 + r3 + "\n\n\n"}, Case{2, 0, head + r1 + r2 + "\n"},
                        Case{3, 0, head + r1 + r2 + r3 + "\n\n\n"}}) {
    Engine e(trv2_params());
    MemoryConsole con(e);
    print_choices(e, c.n, names, c.left_out, "Pick one");
    EXPECT_EQ(con.out(), c.expected) << c.n << " " << c.left_out;
  }
}

TEST(PrintCentered, PadsToSeventyFiveColumns) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  print_centered(e, "ABC");                   // (75 - 3) / 2 = 36 blanks
  print_centered(e, std::string(80, 'x'));    // never fewer than one blank
  EXPECT_EQ(con.out(), "\n" + std::string(36, ' ') + "ABC\n" + "\n " + std::string(80, 'x') + "\n");
}

// The hook of math-library errors: one message for the domain, pole and range
// errors raised since the last check; underflow and ordinary results say nothing.
// What was written to the temporary file `out`.
std::string written(std::FILE* out) {
  // A stream that was written must be flushed and repositioned before it is read. At most 255
  // bytes come back, enough for the messages compared here.
  std::fflush(out);
  std::rewind(out);
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  return std::string(buffer, n);
}

TEST(MathErrorHook, MathErrorsCallTheHookOnce) {
  struct Case {
    const char* what;
    double (*compute)(double);
    double argument;
    bool reported;
  };
  const Case cases[] = {
      {"log of a negative number (domain)", [](double x) { return std::log(x); }, -1.0, true},
      {"log of zero (pole)", [](double x) { return std::log(x); }, 0.0, true},
      {"square root of a negative number", [](double x) { return std::sqrt(x); }, -4.0, true},
      {"exp overflow (range)", [](double x) { return std::exp(x); }, 1000.0, true},
      {"exp underflow", [](double x) { return std::exp(x); }, -1000.0, false},
      {"inverse of a matrix whose determinant passes the largest double",
       [](double x) {
         // The determinant would be (1e10)^120 = 1e1200, far past the largest double of about
         // 1.8e308. The inverse itself is ordinary, so this overflow must not be reported.
         const int n = 120;
         std::vector<double> a(n * n, 0.0), inv(n * n), work(n * (n + 1) / 2);
         for (int i = 0; i < n; ++i) a[i * n + i] = x;
         return sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n) == 0 ? work[1] : -1.0;
       },
       1e10, false},
      {"an ordinary result", [](double x) { return std::log(x); }, 2.0, false},
  };
  for (const Case& c : cases) {
    Engine e(trv2_params());
    std::FILE* out = std::tmpfile();
    e.console.out = out;
    // The argument is at most -1 whatever the case, so an invalid operation is pending before the
    // hook exists. Installing must drop it, or the cases that expect no message would print one.
    volatile double before = std::sqrt(-1.0 * c.argument * c.argument - 1.0);  // raised before installation
    (void)before;
    check_math_errors(e);  // not installed: nothing
    install_math_error_hook(e);
    // Volatile makes the library call happen at run time; a result folded by the compiler would
    // raise no floating-point error.
    volatile double x = c.argument;
    volatile double y = c.compute(x);
    (void)y;
    check_math_errors(e);
    check_math_errors(e);  // cleared: nothing more
    EXPECT_EQ(written(out), c.reported ? "WHOOPS! math err\n" : "") << c.what;
    // The engine is destroyed after the file is closed, so it gets stdout back first and holds no
    // closed stream.
    e.console.out = stdout;
    std::fclose(out);
  }
}

// A check that names its stage says where the errors were raised; a trial taken back forgets them.
TEST(MathErrors, TheStageIsNamedAndDiscardedValuesAreForgotten) {
  Engine e(trv2_params());
  std::FILE* out = std::tmpfile();
  e.console.out = out;
  install_math_error_hook(e);
  volatile double x = 0.0;
  volatile double y = std::log(x);  // a pole error, then taken back
  discard_math_errors();
  // Prints nothing, since the pole error was discarded; the text compared below names iteration 4
  // alone.
  check_math_errors(e, "the EM iterations (iteration 3)");
  y = std::log(x);
  (void)y;
  check_math_errors(e, "the EM iterations (iteration 4)");
  EXPECT_EQ(written(out),
            "WHOOPS! math err in the EM iterations (iteration 4): a logarithm, exponential or division met a value "
            "outside its range\n");
  e.console.out = stdout;
  std::fclose(out);
}

// Errors noted where they arose name that function and stage at the end of the run (the first
// noted); errors of a computation whose values are discarded are forgotten, earlier ones kept.
TEST(MathErrors, TheEndOfRunNamesTheFunctionWhereTheyArose) {
  struct Case {
    const char* what;
    bool before_trial;  // an error raised before the trial that is taken back
    bool noted;         // noted with a function and stage
    const char* said;
  };
  const char* named =
      "WHOOPS! math err in em_step (the EM iterations, iteration 7): a logarithm, exponential or division met a "
      "value outside its range\n";
  const Case cases[] = {
      {"a trial taken back alone", false, false, ""},
      {"an error before the trial, not noted", true, false, "WHOOPS! math err\n"},
      {"an error before the trial, noted", true, true, named},
  };
  for (const Case& c : cases) {
    Engine e(trv2_params());
    std::FILE* out = std::tmpfile();
    e.console.out = out;
    install_math_error_hook(e);
    volatile double zero = 0.0;
    volatile double y = 0.0;
    if (c.before_trial) y = std::log(zero);
    if (c.noted) {
      note_math_errors(e, "em_step", "the EM iterations, iteration 7");
      y = std::log(zero);  // a later one: the first noted is named
      note_math_errors(e, "write_results", "the results");
    }
    // The mark separates the earlier log(0) from the trial. Both are division-by-zero errors, so
    // simply clearing that kind after the trial would lose the earlier one, which the second and
    // third cases still expect to be reported.
    const MathErrorMark mark = mark_math_errors();
    y = 1.0 / zero;  // the trial, taken back
    (void)y;
    discard_math_errors_since(mark);
    check_math_errors(e);
    check_math_errors(e);  // cleared: nothing more
    EXPECT_EQ(written(out), c.said) << c.what;
    e.console.out = stdout;
    std::fclose(out);
  }
}

// Setup questions a command file leaves open: refused once, naming every keyword, only when no
// one can answer them (standard input not a terminal, no response file, and at its end); the
// console input is not touched when nothing is open.
TEST(RefuseUnansweredSetup, OnceAndOnlyWhenNoOneCanAnswer) {
  const std::vector<std::string> open = {"NUMIT: (the number of iterations)", "TITLE: (the title of the report)"};
  const std::string refusal =
      "m.trv does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
      "  NUMIT: (the number of iterations)\n  TITLE: (the title of the report)\n";
  struct Case {
    const char* name;
    std::string command_file;
    std::vector<std::string> open;
    std::string input;
    bool response_file;
    int status;  // -1000: the run goes on
  };
  const Case cases[] = {
      {"input at its end", "m.trv", open, "", false, 15},
      {"answers follow on the input", "m.trv", open, "12\n", false, -1000},
      {"a response file answers", "m.trv", open, "", true, -1000},
      {"nothing open", "m.trv", {}, "12\n", false, -1000},
      {"no command file: the dialogue asks", "", open, "", false, -1000},
  };
  for (const Case& c : cases) {
    Engine e(trv2_params());
    MemoryConsole con(e, c.input);
    // The flag alone makes the input count as a response file. The stream is still the
    // MemoryConsole's, so the flag is taken back before the destructors run.
    e.console.owns_in = c.response_file;
    EXPECT_EQ(run_end_status([&] { refuse_unanswered_setup(e, c.command_file, c.open); }), c.status) << c.name;
    e.console.owns_in = false;
    const std::string out = con.out();
    if (c.status == 15) {
      // The refusal goes to both the output and the error stream, the closing message of code 15
      // to the output only.
      EXPECT_EQ(out, refusal + "Unable to get a proper response\n") << c.name;
      EXPECT_EQ(con.err(), refusal) << c.name;
    } else {
      EXPECT_EQ(out, "") << c.name;
      std::string line;
      // what the input holds is still there to be read
      EXPECT_EQ(read_console_line(e, line), !c.input.empty()) << c.name;
      if (!c.input.empty()) {
        // Looking for the end of the input must not use up a character, or this line would read
        // "2".
        EXPECT_EQ(line, "12") << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace trv
