/*
 * Prints a run's results through one stream, e.report.stream, and falls back to the console's
 * stream while none is set. open_report_file sets that stream; close_report flushes, checks and
 * clears it, so rep_printf text after the close lands on the console. The stop and the convergence
 * warning go to both places unless the report is itself the console. The row, vector and table
 * printers take their stream as an argument.
 */
#include "base/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/signals.h"
#include "estimation/em.h"

namespace trv {

namespace {

std::FILE* report_or_console(Engine& e) {
  return e.report.stream != nullptr ? e.report.stream : e.console.out;
}

}  // namespace

void open_report_file(Engine& e, const std::string& name, const char* mode) {
  e.report.stream = open_file(e, name, mode);
  keep_on_failure(e.report.stream);  // it says why a run stopped
  begin_run_interrupts();  // until it is in place an interrupt ends the run
  e.report.is_console = false;
  e.report.name = name;
}

// The stream's error flag stays set after a failed write, so ferror catches an early failure even
// when this last flush succeeds.
bool report_written(Engine& e) {
  std::FILE* f = e.report.stream;
  if (f == nullptr || e.report.is_console) return true;
  return std::fflush(f) == 0 && std::ferror(f) == 0;
}

void say_report_unwritten(Engine& e, int error) {
  if (error != 0) {
    con_printf(e, "The report %s could not be written: %s\n", e.report.name.c_str(), std::strerror(error));
  } else {
    con_printf(e, "The report %s could not be written.\n", e.report.name.c_str());
  }
}

void close_report(Engine& e) {
  std::FILE* f = e.report.stream;
  if (f == nullptr || e.report.is_console) return;
  // Cleared first, so that a failure known only from the stream's error flag is reported without a
  // cause and not with a stale errno.
  errno = 0;
  bool ok = report_written(e);
  int error = ok ? 0 : errno;
  // Cleared before the close because the pointer is invalid after fclose, whatever that returns.
  e.report.stream = nullptr;
  // a report put in place is the run's result: an interrupt no longer ends it
  end_on_unanswered_interrupt(e);
  ignore_interrupts_for_this_run();
  // The close runs in either case; its own error counts only when the flush passed, so the first
  // cause is the one reported.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return;
  say_report_unwritten(e, error);
  fatal_error(e, 5);
}

void rep_printf(Engine& e, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(report_or_console(e), format, args);
  va_end(args);
}

void stop_with_reason(Engine& e, const std::string& reason) {
  rep_printf(e, "%s", reason.c_str());
  if (!e.report.is_console) con_printf(e, "%s", reason.c_str());
  error_stop(e);
}

void print_rule(Engine& e, int n) {
  std::FILE* out = report_or_console(e);
  std::fputc(' ', out);
  for (int i = 0; i < n; ++i) std::fputc('-', out);
  std::fputc('\n', out);
}

void warn_stopped_prior_to_convergence(Engine& e, bool macro) {
  const char* kind = macro ? "macro " : "";
  rep_printf(e,
             "\nWARNING: the %siterations were stopped prior to convergence.\n"
             "You may want to re-run the analysis with a higher number of %siterations.\n",
             kind, kind);
  if (!e.report.is_console) {
    con_printf(e,
               "\nWARNING: the %siterations were stopped prior to convergence.\n"
               "You may want to re-run the analysis with a higher number of %siterations.\n",
               kind, kind);
  }
  ++e.run.failed_stages;
}

void print_blanks(std::FILE* stream, int n) {
  for (int i = 0; i < n; ++i) std::fputc(' ', stream);
}

void print_row(int n, const double* values, const char* format, std::FILE* stream) {
  for (int i = 0; i < n; ++i) std::fprintf(stream, format, values[i]);
  std::fputc('\n', stream);
}

void print_vector(int mode, int missing_flag, int n, int per_line, const double* values,
                  const char* format, std::FILE* stream) {
  // Mode 2 writes comma-ended fields with six decimals and no line end, so 1.5 becomes
  // "1.500000,"; `format` and `per_line` play no part.
  if (mode == 2) {
    for (int i = 0; i < n; ++i) {
      if (missing_flag && values[i] == -99.0) {
        std::fputs(".,", stream);
      } else {
        std::fprintf(stream, "%lf,", values[i]);
      }
    }
    return;
  }
  if (n < 1) {
    std::fputc('\n', stream);
    return;
  }
  for (int i = 1; i <= n; ++i) {
    std::fprintf(stream, format, values[i - 1]);
    // No break after the last value, since the final line end covers it: n = 6 with per_line = 3
    // breaks here once, after the third value. A per_line of 0 keeps all values on one line.
    if (per_line > 0 && i % per_line == 0 && i != n) std::fputc('\n', stream);
  }
  std::fputc('\n', stream);
}

void print_partial_units_note(Engine& e, std::string_view quantity, long k, long j) {
  rep_printf(e, "\n\nNote: The %.*s reported above are based on only %ld of %ld\n",
             static_cast<int>(quantity.size()), quantity.data(), k, j);
  rep_printf(e, "units that had sufficient data for computation.  Fixed effects and variance\n");
  rep_printf(e, "components are based on all the data.\n");
}

void init_min_max(int n, double* minima, double* maxima, double* sums) {
  for (int i = 0; i < n; ++i) {
    sums[i] = 0.0;
    minima[i] = huge_value;
    maxima[i] = missing_value;
  }
}

void print_descriptive_statistics(Engine& e, std::FILE* stream, int level, const NameList& names,
                                  const long* counts, int n, const double* means,
                                  const double* minima, const double* maxima,
                                  const double* sums_of_squares, int mode) {
  if (mode == 0) {
    std::fprintf(stream, "\n                      LEVEL-%1d DESCRIPTIVE STATISTICS", level);
  } else {
    if (e.run.binary_count_run && e.run.debug_level == 0) return;
    const char* label = "";
    // In mode 2 a level 2 comes below the rows, so rows and columns are levels 3 and 4 instead of
    // 2 and 3.
    switch (level) {
      case 1: label = "      LEVEL-1"; break;
      case 2: label = mode == 2 ? "      LEVEL-2" : "    ROW LEVEL"; break;
      case 3: label = mode == 2 ? "    ROW LEVEL" : " COLUMN LEVEL"; break;
      case 4: label = mode == 2 ? " COLUMN LEVEL" : "CLUSTER LEVEL"; break;
      default: break;
    }
    std::fprintf(stream, "\n                   %s DESCRIPTIVE STATISTICS", label);
  }
  std::fprintf(stream, "\n\n VARIABLE NAME       N       MEAN         ");
  std::fprintf(stream, "SD         MINIMUM      MAXIMUM\n");
  for (int i = 1; i <= n; ++i) {
    const std::size_t v = static_cast<std::size_t>(i) - 1;
    const double count = static_cast<double>(counts[v]);
    // Sum of squares about the mean: the values 1, 2, 3 give 14 - 3 * 2 * 2 = 2, and the deviation
    // is sqrt(2 / 2) = 1. Rounding can leave it slightly below 0 for equal values, hence the test
    // before the square root.
    const double numerator = sums_of_squares[v] - count * means[v] * means[v];
    double sd = (numerator > 0.0 && counts[v] > 1) ? std::sqrt(numerator / (count - 1.0)) : 0.0;
    // squares beyond the range of a double: the deviation is printed as infinite, never as 0
    if (counts[v] > 1 && !std::isfinite(numerator)) sd = HUGE_VAL;
    // `names` is 1-based beside the 0-based arrays; a variable past its end gets an empty name.
    const char* name = static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)].data() : "";
    std::fprintf(stream, "  %12s    %6ld    %7.2f    %7.2lf    %9.2f    %9.2f\n", name, counts[v],
                 means[v], sd, minima[v], maxima[v]);
  }
  std::fputc('\n', stream);
}

void sort_doubles(double* values, long n) {
  while (n >= 2) {
    long other = 1;
    while (other < n && values[other] == values[0]) ++other;
    if (other == n) return;
    // The larger of two different values is the pivot, so at least one value lies below it and one
    // does not. Both parts are therefore non-empty and the loop must end. For {2, 2, 1, 3} the
    // pivot is 2 and the first pass gives {1 | 2, 2, 3}.
    const double pivot = std::max(values[0], values[other]);
    long left = 0;
    long right = n - 1;
    while (left <= right) {
      while (left < n && values[left] < pivot) ++left;
      while (right >= 0 && values[right] >= pivot) --right;
      if (left < right) {
        std::swap(values[left], values[right]);
        ++left;
        --right;
      }
    }
    // Only the part below the pivot is sorted by recursion; the rest goes round the loop again.
    sort_doubles(values, left);
    values += left;
    n -= left;
  }
}

}  // namespace trv
