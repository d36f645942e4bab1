// Report output: rules, rows, vectors and the descriptive-statistics table.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine.h"

namespace trv {

// Opens the file `name` with `mode` as the run's report (open_file's checks).
void open_report_file(Engine& e, const std::string& name, const char* mode);
// true when every write to the report file so far succeeded (its buffer is
// flushed); the console report always passes.
bool report_written(Engine& e);
// Closes the report file (the console report is left as it is).  A write or
// the close that failed names the file on the console and stops the run with
// fatal code 5.
void close_report(Engine& e);
// The console line naming the report file that could not be written.
void say_report_unwritten(Engine& e, int error);

// printf-style output on the report.
void rep_printf(Engine& e, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A stop whose reason goes to the report and to the console (once, where the report is the
// console); the run ends with status 1.
[[noreturn]] void stop_with_reason(Engine& e, const std::string& reason);
// The warning that an iteration limit (of the macro iterations when `macro`)
// stopped a fit before convergence, on the report and on the console; the
// estimates are printed all the same and the run ends with status 1.
void warn_stopped_prior_to_convergence(Engine& e, bool macro);
// On the report: one blank, n dashes, a line end.
void print_rule(Engine& e, int n);
// n blanks on `stream` (none for n below 1).
void print_blanks(std::FILE* stream, int n);
// Each value with `format`, then one line end.
void print_row(int n, const double* values, const char* format, std::FILE* stream);
// Values `per_line` to a line; mode 2 writes "%lf," (missing flag: -99 as ".").
void print_vector(int mode, int missing_flag, int n, int per_line, const double* values,
                  const char* format, std::FILE* stream);
// The three-line note on units with too few data.
void print_partial_units_note(Engine& e, std::string_view quantity, long k, long j);
// Sums to 0, minima to +1e36, maxima to -1e36.
void init_min_max(int n, double* minima, double* maxima, double* sums);
// The descriptive-statistics table of variables 1..n of `names`.
void print_descriptive_statistics(Engine& e, std::FILE* stream, int level, const NameList& names,
                                  const long* counts, int n, const double* means,
                                  const double* minima, const double* maxima,
                                  const double* sums_of_squares, int mode);
// Ascending in-place sort.
void sort_doubles(double* values, long n);

}  // namespace trv
