/*
 * Reads and writes a text file of parameter values in four sections, each under a # header line:
 * sigma squared, the row Tau, the column Tau and the gammas. Reading walks the sections in that
 * fixed order through one text source and stores straight into the CrossedFit. Its r, c and p must
 * be set beforehand, since they decide how many lines each section consumes. A missing or
 * misplaced header stops the run, and writing produces the same section order.
 */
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

namespace trv::txk2 {

namespace {

// One line (whole) without its line end and trailing blanks; false at end of file.
bool next_line(TextSource& in, std::string& line) {
  if (!in.read_line(line)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  return true;
}

// Matches a prefix regardless of case, so "#tau(rows)" satisfies "#TAU"; a leading blank makes it
// fail.
bool header_is(const std::string& line, const char* header) {
  std::string upper = line;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper.compare(0, std::strlen(header), header) == 0;
}

[[noreturn]] void stop(Engine& e, const char* message) {
  con_printf(e, "%s", message);
  error_stop(e);
}

// Lines of a lower triangle: line i holds elements (i, 0..i); missing ones read as 0.
void read_triangle(TextSource& in, int n, std::vector<double>& t) {
  t.assign(static_cast<std::size_t>(n * n), 0.0);
  std::string line;
  for (int i = 0; i < n; ++i) {
    // At end of file the row reads as zeros, and the caller's next header test then stops the run.
    if (!next_line(in, line)) line.clear();
    const char* at = line.c_str();
    for (int j = 0; j <= i; ++j) {
      while (*at == ' ' || *at == '\t') ++at;
      double v = 0.0;
      if (*at != '\0') {
        v = std::strtod(at, nullptr);
        while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
      }
      // Both halves are filled: n = 2 with lines "4" and "1 9" gives 4 1 1 9.
      t[static_cast<std::size_t>(i * n + j)] = t[static_cast<std::size_t>(j * n + i)] = v;
    }
  }
}

}  // namespace

void read_start_values(Engine& e, const RunSettings& s, CrossedFit& f) {
  // Not registered as an input of the run: the same file is written at the end.
  if (file_exists(s.start_values) && !is_regular_file(s.start_values)) refuse_unreadable(e, s.start_values);
  std::FILE* stream = std::fopen(s.start_values.c_str(), "r");
  if (stream == nullptr) stream = open_file(e, s.start_values, "r");
  FileTextSource in(stream);
  std::string line;
  if (!next_line(in, line) || !header_is(line, "#SIGMA2")) stop(e, "sigma2 value must be preceded with a line #SIGMA2\n");
  if (next_line(in, line)) f.sigma_squared = std::strtod(line.c_str(), nullptr);
  if (!next_line(in, line) || !header_is(line, "#TAU")) stop(e, "Tau(ROWS) values must be preceded with a line #TAU(ROWS)\n");
  read_triangle(in, f.r, f.tau_rows);
  // The longer prefix keeps a second #TAU(ROWS) section from being taken for the columns.
  if (!next_line(in, line) || !header_is(line, "#TAU(C")) {
    stop(e, "TAU(COLUMNS) values must be preceded with a line #TAU(COLUMNS)\n");
  }
  read_triangle(in, f.c, f.tau_columns);
  if (!next_line(in, line) || !header_is(line, "#GAMMA")) stop(e, "gamma values must be preceded with a line #GAMMA\n");
  // gamma is indexed and not resized, so it must already hold p elements.
  for (int i = 0; i < f.p; ++i) {
    if (!next_line(in, line)) {
      con_printf(e, "There are not enough lines in the starting value file: %s\nThere should be %ld lines after the #GAMMA line.\n",
                 s.start_values.c_str(), static_cast<long>(f.p));
      error_stop(e);
    }
    f.gamma[static_cast<std::size_t>(i)] = std::strtod(line.c_str(), nullptr);
  }
}

void write_start_values(Engine& e, const RunSettings& s, const CrossedFit& f) {
  std::FILE* out = open_file(e, s.start_values, "w");
  std::fprintf(out, "#SIGMA2\n%12.5lf\n#TAU(ROWS)\n", f.sigma_squared);
  for (int i = 0; i < f.r; ++i) print_row(i + 1, f.tau_rows.data() + i * f.r, "%13.5lf ", out);
  std::fprintf(out, "#TAU(COLUMNS)\n");
  for (int i = 0; i < f.c; ++i) print_row(i + 1, f.tau_columns.data() + i * f.c, "%13.5lf ", out);
  std::fprintf(out, "#GAMMA\n");
  for (double g : f.gamma) std::fprintf(out, "%13.6lf\n", g);
  // The error flag has to be taken before fclose, which ends the stream and can itself fail while
  // flushing.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) fatal_error(e, 5, s.start_values);
}

}  // namespace trv::txk2
