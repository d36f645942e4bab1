// Labelled matrix printing of the report: real matrices (pmsl), estimates with standard
// errors and t-values (pmsletv), parameter specifications (ppmsl), and the placement of a
// number or a short text in a line buffer (pck).
//
// Every record starts with the carriage-control blank; column numbers count it as column 1.
// Matrices: rectangular ones by rows, (i, j) at (i-1) ncols + j; symmetric ones as the packed
// lower triangle by rows, (i, j), j <= i, at i(i-1)/2 + j. Spans are indexed from 0, so
// element e (one-based) is a[e - 1].
//
// Variable-set codes of rows and columns: 1 y, 2 x, 5 eta, 6 ksi, 37 eta and ksi, 38 (rows
// only) one row of additional parameters whose count is the column argument, 45 the free
// parameters (labels built by parl), any other positive code c a set of the size in /DIM/
// slot 35 + c with labels from the start of the list. pmsl only: a negative column code makes
// the row code a count n of an n x n matrix labelled by the first n labels.
// Display mode: >= 0 full display, < 0 one unlabelled row (the diagonal of a symmetric
// matrix, the first ncols elements of any other).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace korvel {

// The label list of a printer: 8-character labels in the order y, x, eta, ksi.
class LabelList {
public:
  LabelList() = default;
  // the entries first, first + 1, ... of a label array
  LabelList(const LabelArray& array, int64_t first) : array_(&array), first_(first) {}
  // labels held by the caller
  explicit LabelList(const std::vector<std::string>& list) : list_(&list) {}
  // the current group's labels (from the entry in slot VL)
  static LabelList ofGroup(const State& st);

  // label k (one-based), blank-padded or cut to 8 characters; blanks outside the list
  std::string operator[](int64_t k) const;

private:
  const LabelArray* array_ = nullptr;
  int64_t first_ = 1;
  const std::vector<std::string>* list_ = nullptr;
};

// pmsl: prints a real matrix or vector with row and column labels.
//   rowCode, colCode -->  variable-set codes (above)
//   a        -->  the matrix
//   title    -->  its first 4 nw characters are the title
//   sym      -->  1 packed symmetric, 0 rectangular
//   mode     -->  display mode
//   labels   -->  label list (code 45 uses parl on the run's pattern instead)
void pmsl(State& st, int rowCode, int colCode, std::span<const double> a, std::string_view title,
          int nw, int sym, int mode, const LabelList& labels);

// pmsletv: prints estimates, with the standard errors in parentheses and the t-values under
// each row.
//   p      -->  free-parameter numbers parallel to the whole parameter matrix (0 fixed)
//   c      -->  seMode 1: the packed covariance matrix of the estimates, the standard error
//               of parameter q being sqrt(|c(q(q+1)/2)| / d); other seMode: the standard
//               errors themselves, indexed like a
//   d      -->  divisor of the variances (at least 1 is the caller's business)
//   k, m   -->  place the printed block inside a larger packed symmetric matrix: k > 0, m = 0
//               a rectangular block whose rows start after row k; k > 0, m > 0 a diagonal
//               block starting after row k and column m; both 0 for a whole matrix
//   nw    <-->  reduced by 2 when a "Covariance Matrix" title becomes "Variances"
void pmsletv(State& st, int rowCode, int colCode, std::span<const double> a,
             std::string_view title, int& nw, int sym, int mode, const LabelList& labels,
             std::span<const int32_t> p, std::span<const double> c, double d, int k, int m,
             int seMode);

// ppmsl: prints an integer matrix (free-parameter numbers; numbers above NOI - NCON show as
// "Constr'd"). Codes 1, 2, 5 and 6 only.
void ppmsl(State& st, int rowCode, int colCode, std::span<const int32_t> p, std::string_view title,
           int nw, int sym, int mode, const LabelList& labels);

// pck: appends text(1:length) (length > 0) or the number x with the given decimals
// (length <= 0) to line at the one-based column position.
//   line      <-->  grows (blank-padded) as needed
//   position  <-->  next free column; advanced by the piece's length
// Returns 1 when the piece would end beyond column 126 (nothing written, position still
// advanced), else 0.
int pck(std::string& line, int& position, std::string_view text, double x, int decimals,
        int length);

// The text pck would place for the number x with the given decimals (no position limit).
std::string pckNumber(double x, int decimals);

// The run-time number format of the estimates (/FORM/ words 3-6 or, when blank, "(F11.nd)").
std::string numberFormat(const State& st);

// Number of decimals of the printed estimates (slot ND, 0..9).
int printDecimals(const State& st);

// A finite v in width columns with at least lead blanks in front, at the run's ND: with ND
// decimals when they fit, else with fewer, else in exponent form with the most digits that fit.
// At ND = 9 the exponent form (letter D) is taken wherever it shows more significant digits
// than nine decimals do, so that no ND shows fewer digits than a smaller one.
std::string estimateText(const State& st, double v, int width, int lead);

// Writes one record to the report unit (nothing when it is not connected).
void reportLine(State& st, std::string_view text);

}  // namespace korvel
