// The start-value file (STARTVALS:): sigma^2, Tau(rows), Tau(columns) and the gammas.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "crossed_model.h"
#include "data/raw_data.h"
#include "model/command_lines.h"

namespace trv::txk2 {

namespace {

// The start-value file, read line by line with the line's number.
class StartFile {
 public:
  StartFile(Engine& e, const std::string& name, std::FILE* stream) : e_(e), name_(name), in_(stream) {}

  // One line (whole) without its line end and trailing blanks; false at end of file.
  bool next_line(std::string& line) {
    if (!in_.read_line(line)) return false;
    ++number_;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return true;
  }
  // The value `token` of `what` on the current line: a finite number, positive where `positive`.
  double value(std::string_view token, const std::string& what, bool positive) {
    token.remove_prefix(std::min(token.find_first_not_of(" \t"), token.size()));
    double v = 0.0;
    const bool number = finite_real(token, v);
    if (!number || (positive && !(v > 0.0))) {
      const std::string message =
          format_text("%s, line %ld: the start value of %s (%.*s) is not a %s number\n", name_.c_str(), number_,
                      what.c_str(), static_cast<int>(token.size()), token.data(), positive ? "positive" : "finite");
      con_printf(e_, "%s", message.c_str());
      if (e_.report.stream != nullptr && !e_.report.is_console) rep_printf(e_, "%s", message.c_str());
      error_stop(e_);
    }
    return v;
  }
  // Lines of a lower triangle: line i holds elements (i, 0..i); missing ones read as 0.
  void triangle(int n, std::vector<double>& t, const char* what) {
    t.assign(static_cast<std::size_t>(n * n), 0.0);
    std::string line;
    for (int i = 0; i < n; ++i) {
      if (!next_line(line)) line.clear();
      std::size_t at = 0;
      for (int j = 0; j <= i; ++j) {
        at = std::min(line.find_first_not_of(" \t", at), line.size());
        double v = 0.0;
        if (at < line.size()) {
          const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
          const std::string element = format_text("%s (%d,%d)", what, i + 1, j + 1);
          v = value(std::string_view(line).substr(at, end - at), element, i == j);
          at = end;
        }
        t[static_cast<std::size_t>(i * n + j)] = t[static_cast<std::size_t>(j * n + i)] = v;
      }
    }
  }

 private:
  Engine& e_;
  const std::string& name_;
  FileTextSource in_;
  long number_ = 0;
};

bool header_is(const std::string& line, const char* header) {
  std::string upper = line;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper.compare(0, std::strlen(header), header) == 0;
}

// A value of the file as the next run reads it back: the decimals of `format` where they hold it
// whole, else its fewest significant digits that do; right-justified in a field of 24 characters,
// which holds any such text, so that the columns stay aligned.
std::string start_value_text(double v, const char* format) {
  return format_text("%24s", command_text::exact_value_text(v, format).c_str());
}

[[noreturn]] void stop(Engine& e, const char* message) {
  con_printf(e, "%s", message);
  error_stop(e);
}

}  // namespace

void read_start_values(Engine& e, const RunSettings& s, CrossedFit& f) {
  // Not registered as an input of the run: the same file is written at the end.
  if (file_exists(s.start_values) && !is_regular_file(s.start_values)) refuse_unreadable(e, s.start_values);
  std::FILE* stream = std::fopen(s.start_values.c_str(), "r");
  if (stream == nullptr) stream = open_file(e, s.start_values, "r");
  StartFile in(e, s.start_values, stream);
  std::string line;
  if (!in.next_line(line) || !header_is(line, "#SIGMA2")) stop(e, "sigma2 value must be preceded with a line #SIGMA2\n");
  if (in.next_line(line)) f.sigma_squared = in.value(line, "sigma^2", true);
  if (!in.next_line(line) || !header_is(line, "#TAU")) stop(e, "Tau(ROWS) values must be preceded with a line #TAU(ROWS)\n");
  in.triangle(f.r, f.tau_rows, "Tau(rows)");
  if (!in.next_line(line) || !header_is(line, "#TAU(C")) {
    stop(e, "TAU(COLUMNS) values must be preceded with a line #TAU(COLUMNS)\n");
  }
  in.triangle(f.c, f.tau_columns, "Tau(columns)");
  if (!in.next_line(line) || !header_is(line, "#GAMMA")) stop(e, "gamma values must be preceded with a line #GAMMA\n");
  for (int i = 0; i < f.p; ++i) {
    if (!in.next_line(line)) {
      con_printf(e, "There are not enough lines in the starting value file: %s\nThere should be %ld lines after the #GAMMA line.\n",
                 s.start_values.c_str(), static_cast<long>(f.p));
      error_stop(e);
    }
    f.gamma[static_cast<std::size_t>(i)] = in.value(line, format_text("gamma %d", i + 1), false);
  }
}

void write_start_values(Engine& e, const RunSettings& s, const CrossedFit& f) {
  std::FILE* out = open_file(e, s.start_values, "w");
  std::fprintf(out, "#SIGMA2\n%s\n#TAU(ROWS)\n", start_value_text(f.sigma_squared, "%.5lf").c_str());
  const auto triangle = [out](int n, const std::vector<double>& tau) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        std::fprintf(out, "%s ", start_value_text(tau[static_cast<std::size_t>(i * n + j)], "%.5lf").c_str());
      }
      std::fputc('\n', out);
    }
  };
  triangle(f.r, f.tau_rows);
  std::fprintf(out, "#TAU(COLUMNS)\n");
  triangle(f.c, f.tau_columns);
  std::fprintf(out, "#GAMMA\n");
  for (double g : f.gamma) std::fprintf(out, "%s\n", start_value_text(g, "%.6lf").c_str());
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) fatal_error(e, 5, s.start_values);
}

}  // namespace trv::txk2
