/*
 * Turns the bytes of a keyword:value command file into numbered lines, checks them, and offers the
 * text and number routines that parsers and writers need. A reader gets the bytes first, splits
 * them into lines, drops the lines that carry nothing, and then hands the values to the number and
 * option helpers. Refusals take two forms: the helpers in command_text return a message, empty
 * when the value is good, while those that take the engine print the cause and end the run
 * themselves. The line number kept with each piece of text is what ties a refusal to its place in
 * the file.
 */
#include "model/command_lines.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "base/engine.h"
#include "base/errors.h"
#include "base/fatal.h"
#include "base/files.h"

namespace trv {

namespace command_text {

// The pieces are views into `list`, so its characters must outlive the result. For "a, b" and a
// comma, the second raw piece is " b" at 2 and its first non-blank is 1 further, which gives the
// offset 3.
std::vector<Piece> split(std::string_view list, char separator) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view raw = list.substr(start, end - start);
    const std::string_view t = trim(raw);
    if (!t.empty()) pieces.push_back({t, start + raw.find_first_not_of(' ')});
    start = end + 1;
  }
  return pieces;
}

// The option character is the one directly after the first comma, taken before trimming; later
// commas stay in option_text.
Term split_option(std::string_view term) {
  const std::size_t comma = term.find(',');
  if (comma == std::string_view::npos) return {trim(term), '\0', {}};
  const std::string_view after = term.substr(comma + 1);
  return {trim(term.substr(0, comma)), after.empty() ? '\0' : after[0], trim(after)};
}

std::string missing_equation_sets(int categories, int sets) {
  // Surplus sets pass here; 4 categories need 3 sets, so 2 sets are refused.
  if (sets >= categories - 1) return "";
  return format_text("A multinomial outcome of %d categories needs %d sets of LEVEL1 and LEVEL2 lines, one for each "
                     "category but the last;\nthis command file gives %d.\n",
                     categories, categories - 1, sets);
}

std::string missing_thresholds(const std::vector<std::string>& given, int categories) {
  std::string missing;
  for (int t = 2; t <= categories - 1; ++t) {
    const std::string name = "THOLD" + std::to_string(t);
    const bool found = std::any_of(given.begin(), given.end(), [&](const std::string& g) {
      // Equal length is required besides the prefix, else THOLD20 would pass for THOLD2.
      return g.size() == name.size() && starts_with_ci(g, name);
    });
    if (found) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing;
}

std::string stopping_value_text(double v) { return exact_value_text(v, "%.10lf"); }

// The round trip through strtod decides. 1e-12 in "%.10lf" prints only zeros and reads back as 0,
// so the loop runs and stops at one digit with "1e-12". Seventeen significant digits identify an
// IEEE double, so a finite value needs no more.
std::string exact_value_text(double v, const char* format) {
  std::string text = format_text(format, v);
  if (std::strtod(text.c_str(), nullptr) == v) return text;
  for (int digits = 1; digits <= 17; ++digits) {
    text = format_text("%.*g", digits, v);
    if (std::strtod(text.c_str(), nullptr) == v) break;
  }
  return text;
}

std::string fixsigma2_problem(std::string_view value, double& sigma2) {
  const std::string text(trim(value));
  char* end = nullptr;
  // Empty text becomes -1.0, which fails the range test below, and `end` is then not dereferenced.
  // On any refusal `sigma2` keeps its old value.
  const double v = text.empty() ? -1.0 : std::strtod(text.c_str(), &end);
  if (!text.empty() && *end == '\0' && std::isfinite(v) && v >= 0.0) {
    sigma2 = v;
    return {};
  }
  return format_text("Invalid specification of FIXSIGMA2, %s: FIXSIGMA2 must be a positive number\n", text.c_str());
}

std::string continue_answer_problem(std::string_view keyword, std::string_view value, int& answer) {
  answer = -1;
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string_view after = trim(value.substr(comma + 1));
  // A comma with nothing but blanks behind it counts as no answer, so `answer` stays -1 without a
  // message.
  if (after.empty()) return {};
  const char c = upper(after[0]);
  if (c == 'Y' || c == 'N') {
    answer = c == 'Y' ? 1 : 0;
    return {};
  }
  // Only the part up to the next comma is quoted: "1,000,N" leaves "000,N" after the first comma,
  // and the piece shown is "000".
  const std::string_view piece = trim(after.substr(0, after.find(',')));
  return format_text("%.*s%.*s: %.*s is not Y or N\n", static_cast<int>(keyword.size()), keyword.data(),
                     static_cast<int>(value.size()), value.data(), static_cast<int>(piece.size()), piece.data());
}

// Where long is wider than int, a plain cast would change the value; 3000000000 becomes INT_MAX
// instead.
int to_int(long v) { return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX)); }

std::string constraint_label_problem(long label, int fixed_effects) {
  if (label >= 0 && label <= fixed_effects) return {};
  return format_text("Invalid constraint label %ld: labels run from 0 to the number of fixed effects, %d\n", label,
                     fixed_effects);
}

}  // namespace command_text

// The first vsnprintf only measures and uses up `args`, hence the copy for the second. No argument
// may point into `out`, because the resize between the two passes can move its characters.
void append(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const std::size_t old = out.size();
    // One character more than the text gives vsnprintf room for its terminator; the second resize
    // takes it off again.
    out.resize(old + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + old, static_cast<std::size_t>(n) + 1, format, again);
    out.resize(old + static_cast<std::size_t>(n));
  }
  va_end(again);
}

std::string read_command_file_bytes(Engine& e, const std::string& name) {
  e.run_files.input(name, "command file");
  std::FILE* f = open_file(e, name, "rb");
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  // fread returns 0 both at the end and on an error, and the stream can be asked which it was only
  // before it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw IoError(4, "Unable to read " + name);
  // a NUL would cut a name or value where it stands (a damaged file)
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    // The NUL itself is included, so that a NUL standing first on a line still yields that line as
    // the last one, with its number.
    const std::vector<CommandLine> lines = split_command_lines(std::string_view(bytes).substr(0, nul + 1));
    con_printf(e, "%s, line %d holds a NUL character: a command file is plain text\n", name.c_str(),
               lines.empty() ? 1 : lines.back().number);
    error_stop(e);
  }
  return bytes;
}

void write_command_text(Engine& e, const std::string& file_name, const std::string& text) {
  std::FILE* f = open_file(e, file_name, "wb");
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write, and buffered bytes may fail only at this point,
  // so both results count.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw IoError(5, "Unable to write " + file_name);
}

bool command_line_used(Engine& e, const CommandLine& line) {
  const std::string& t = line.text;
  if (t.empty() || t[0] == ' ' || t[0] == '#') return false;
  if (!command_text::starts_with_ci(t, "TITLE")) {
    const std::size_t colon = t.find(':');
    // The tests depend on their order: the character after the colon is looked at only once it is
    // known to exist. "NUMIT: " arrives without its trailing blank and is reported as having no
    // value.
    const char* cause = colon == std::string::npos  ? "a keyword line needs a colon and its value"
                        : colon + 1 >= t.size()     ? "no value follows the colon"
                        : t[colon + 1] == ' '       ? "no blank may follow the colon"
                                                    : nullptr;
    if (cause != nullptr) {
      const std::string& file = e.run.command_file_name;
      con_printf(e, "%s%sline %d: %s: %s\n", file.c_str(), file.empty() ? "" : ", ", line.number, t.c_str(), cause);
      fatal_error(e, 8, format_text("%3d", line.number));
    }
  }
  return true;
}

void check_criterion(Engine& e, double value, int line_number, const std::string& line_text) {
  // A NaN from command_number fails this test too, so unreadable text is refused here as well.
  if (command_text::valid_stopping_value(value)) return;
  const std::string& file = e.run.command_file_name;
  con_printf(e, "%s%sline %d: %s: a convergence criterion must be a number above 0\n", file.c_str(),
             file.empty() ? "" : ", ", line_number, line_text.c_str());
  fatal_error(e, 8, format_text("%3d", line_number));
}

namespace {

std::string_view number_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// It does not return, so callers may end with it in place of a return value.
[[noreturn]] void refuse_number(Engine& e, int line_number, const std::string& line_text, std::string_view what,
                                const std::string& range, std::string_view text) {
  const std::string& file = e.run.command_file_name;
  const std::string shown = text.empty() ? std::string("nothing") : std::string(text);
  con_printf(e, "%s%sline %d: %s: %.*s is %s, not %s\n", file.c_str(), file.empty() ? "" : ", ", line_number,
             line_text.c_str(), static_cast<int>(what.size()), what.data(), range.c_str(), shown.c_str());
  fatal_error(e, 8, format_text("%3d", line_number));
}

}  // namespace

double command_number(std::string_view text) {
  const std::string copy(number_text(text));
  // decimal digits, a point and an exponent only (strtod would also read 0x10, inf, nan)
  if (copy.empty() || copy.find_first_not_of("+-0123456789.eE") != std::string::npos) return std::nan("");
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // The character filter still lets "1-2" through, where strtod stops early, and "1e999", which
  // overflows; both become NaN.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nan("");
  return v;
}

int whole_number_in_range(Engine& e, int line_number, const std::string& line_text, std::string_view what,
                          std::string_view text, long lowest, long highest) {
  const std::string_view shown = number_text(text);
  const double v = command_number(shown);
  // "1e3" passes as 1000, while 2.5 differs from its floor and is refused. Both bounds must lie
  // within int, since the accepted value is cast.
  if (std::isfinite(v) && v >= static_cast<double>(lowest) && v <= static_cast<double>(highest) && v == std::floor(v)) {
    return static_cast<int>(v);
  }
  const std::string range = highest >= INT_MAX ? format_text("a whole number of %ld or more", lowest)
                                               : format_text("a whole number from %ld to %ld", lowest, highest);
  refuse_number(e, line_number, line_text, what, range, shown);
}

double real_number(Engine& e, int line_number, const std::string& line_text, std::string_view what,
                   std::string_view text) {
  const std::string_view shown = number_text(text);
  const double v = command_number(shown);
  if (std::isfinite(v)) return v;
  refuse_number(e, line_number, line_text, what, "a number", shown);
}

void ignore_unknown_line(Engine& e, const std::string& text) {
  con_printf(e, "Unrecognized control word, ignored: %s\n", text.c_str());
  wait_for_return(e);
}

std::vector<CommandLine> split_command_lines(std::string_view bytes) {
  std::vector<CommandLine> lines;
  int number = 1;
  std::string current;
  auto flush = [&] {
    while (!current.empty() && current.back() == ' ') current.pop_back();
    lines.push_back({current, number});
    current.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      // The LF of a CRLF pair is consumed here, else each such line end would count twice.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      flush();
      ++number;
      continue;
    }
    // The cut leaves `number` alone, so all parts name the same physical line: 5000 characters
    // give lines of 2047, 2047 and 906.
    if (current.size() == 2047) flush();  // characters read as one line
    current.push_back(c);
  }
  // Only a last line without a line end is left over here; a file ending in a line end gets no
  // extra empty line.
  if (!current.empty()) flush();
  return lines;
}

}  // namespace trv
