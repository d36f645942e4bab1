// Utilities of DesignFit: the banner, boxed headings and message boxes, the CSV writer and
// the heapsorts of the category lists.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "shared/units.h"

namespace designfit {

// Boxed heading of one line.
void printhead(engines::UnitTable& u, int unit, const std::string& text);
// Message boxes labelled NOTE:, WARNING:, ERROR:; line2 is left out when empty.
void printnote(engines::UnitTable& u, int unit, const std::string& line1, const std::string& line2 = "");
void printwarning(engines::UnitTable& u, int unit, const std::string& line1, const std::string& line2 = "");
void printerror(engines::UnitTable& u, int unit, const std::string& line1, const std::string& line2 = "");
// The reasons of a stop: every ERROR box and every stop message is noted here as well, so that the
// driver repeats them on standard error when the run ends with a non-zero status.
void noteReason(const std::string& line);
std::vector<std::string> takeReasons();
// The box lines themselves (each with the leading blank of a list line), without the empty
// lines before them.
std::vector<std::string> boxLines(const std::string& label, const std::string& line1,
                                  const std::string& line2);

// A sum of terms with the rounding of each addition carried (Neumaier): the same to its last bits,
// about, in any order of the terms, where a sum over the cases feeds a difference (a statistic of
// the cases, the log-likelihood that -2 log L and the criteria print). Infinite or not-a-number
// terms give the plain sum's value.
class CompensatedSum {
 public:
  void add(double x) {
    const double t = s_ + x;
    c_ += std::fabs(s_) >= std::fabs(x) ? (s_ - t) + x : (x - t) + s_;
    s_ = t;
  }
  double value() const { return std::isfinite(s_) ? s_ + c_ : s_; }

 private:
  double s_ = 0.0, c_ = 0.0;
};

// Date (18 characters, "May 03, 2026") and time (8 characters, "09H07:05") of a moment.
void gdatim(const std::tm& now, std::string& date, std::string& time);
void gdatim(std::string& date, std::string& time);
// The banner at the top of the report.
void gzlmhead(engines::UnitTable& u, int unit, const std::string& dataFile, const std::string& inputFile);
// The closing line "DesignFit used ... CPU seconds." as a boxed heading.
void printcpu(engines::UnitTable& u, int unit, double start);

// Number text of a CSV value row: eight significant digits (more where eight do not give the
// number back when read), fixed from 0.1 up to the digits' power of ten, else 0.digits E+nn.
std::string csvnumber(double x);
// One row of an export: names (kind 0, quoted for the comma) or values, separated by a comma
// (sep 2) or a tab (sep 1); text only.
std::string csvrow(const std::vector<std::string>& names, const std::vector<double>& values, int sep, int kind);
// Writes one row on the unit: status 0, or 1 when the unit is not connected.
int export2csv(engines::UnitTable& u, int unit, const std::vector<std::string>& names,
               const std::vector<double>& values, int sep, int kind);

// A comma-separated export: a name row, then one value row per case.
class CsvExport {
public:
  CsvExport(engines::UnitTable& u, int unit) : u_(u), unit_(unit) {}
  void names(const std::vector<std::string>& names);
  void row(const std::vector<double>& values);
private:
  engines::UnitTable& u_;
  int unit_;
};

// Integer to text of L characters, left-adjusted: status 0, or 1 with L asterisks when the
// digits and sign do not fit.
int int2str(long long value, std::string& text, int L);
// Text (first L characters, trailing blanks ignored) to integer: status 0, or 1 with value 0
// when a character other than a digit or "-" appears.
int str2int(const std::string& text, long long& value, int L);
// Matrix printers: one column width for the whole matrix (the digits of the largest
// magnitude plus d decimals and the point, at least 12), all columns of a row on one line.
// Labels are optional (an empty list prints none).
// Packed symmetric matrix of order n; full 0 prints the lower triangle. The matrix printers write
// each entry to ten significant digits at most (those past them are the rounding of the arithmetic
// and print as 0), and an entry that rounds to 0 without a sign.
void printsymmat(engines::UnitTable& u, int unit, const double* a, int n, int d, int full,
                 const std::vector<std::string>& labels = {});
// r by c matrix of doubles, column-major.
void printgenmat(engines::UnitTable& u, int unit, const double* a, int r, int c, int d,
                 const std::vector<std::string>& rowLabels = {}, const std::vector<std::string>& colLabels = {});
// r by c matrix of integers, column-major.
void printgenintmat(engines::UnitTable& u, int unit, const int* a, int r, int c,
                    const std::vector<std::string>& rowLabels = {},
                    const std::vector<std::string>& colLabels = {});

// Heapsorts: a ascending; sort2a moves b with a.
void sort1a(std::vector<double>& a);
void sort2a(std::vector<double>& a, std::vector<double>& b);

// Why a file named as an input cannot be read ("" when it can, or when it does not exist): a
// folder, a file that is not a regular file (a FIFO, a device), or one of more than limit bytes
// (limit 0: any size).
std::string readableFile(const std::string& name, uintmax_t limit = 0);

// Text helpers: left-adjusted and trimmed; blank-padded or cut to n characters (a character of
// UTF-8 counts one).
std::string trimmed(const std::string& s);
std::string padded(const std::string& s, size_t n);

}  // namespace designfit
