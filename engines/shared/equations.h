// Equation-form lines of the reports: a coefficient line with the standard errors in
// parentheses on the line below and the t-values below that, wrapped onto continuation lines
// indented to column 12, and the one-equation printer lprtr built on them.
//
// Pieces are placed by the engine's packer (pck), which owns the number format and the last
// usable column. Every record is written as a blank and the line, so that line column k is
// record column k + 1.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/kernels.h"

namespace engines {

// pck of an engine: appends text(1:length) (length > 0; 8: a label, trimmed) or the number x
// with the given decimals (length <= 0) at the one-based column position and advances it;
// returns 1 without writing when the piece would end beyond the line's last column.
using Packer = std::function<int(std::string& line, int& position, std::string_view text,
                                 double x, int decimals, int length)>;

// A piece of a term: a text, a variable label (trimmed) or a number.
struct EquationPiece {
  enum Kind { Text, Label, Number } kind = Text;
  std::string text;
  double x = 0.0;
};
EquationPiece textPiece(std::string s);
EquationPiece labelPiece(std::string s);
EquationPiece numberPiece(double x);

// One term of an equation: an optional sign piece, pieces before the value, |value|, pieces
// after it, and, with a standard error, its two lines.
struct EquationTerm {
  bool sign = false;        // " + " (left out at the start of the first line) or " - "
  std::vector<EquationPiece> head;
  double value = 0.0;       // placed as |value|
  bool negative = false;    // the value's sign: " - " and the t-value's "-"
  std::vector<EquationPiece> tail;
  double sigma = 0.0;       // > 0: the standard error and the t-value |value| / sigma
};

inline constexpr int kEquationIndent = 12;  // first column of a term and of a continuation line

// The three lines of one equation. compact: the next term may start in the column of the
// last ")" (and a broken standard-error line keeps that column); otherwise it starts after it.
class EquationLines {
public:
  EquationLines(Packer pck, LineSink report, int decimals, bool compact);

  void begin(const std::string& head, int position);
  void place(const EquationTerm& t);
  // The end of the equation: what the lines hold, and an empty record.
  void finish();

private:
  bool put(std::string& line, int& pos, const EquationPiece& p);
  void standardError(const EquationTerm& t, int s);
  void flush(int len);

  Packer pck_;
  LineSink report_;
  int nd_;
  bool compact_;
  std::string eq_, se_, tv_;
  int pos_ = kEquationIndent;
  bool seUsed_ = false;
  bool continued_ = false;
};

// What differs between the engines' builds of lprtr.
struct EquationStyle {
  Packer pck;            // the engine's packer (its last column: 126, or 79 / 120)
  LineSink report;       // the report unit
  std::string r2Sign = "\xC2\xB2";  // printed after "R": the /CHRSET/ byte 3 in UTF-8
  bool form4 = true;     // form 4 exists; without it every form but 1 is an error-variance line
};

// lprtr: one equation or one error-variance line.
//   form 1: values * labels, then " + Error, R2 = rsq"
//   form 2: "Error Variance = rsq"
//   form 4: values * labels, then ", Errorvar.= errvar, R2 = rsq"
//   stderrs  -->  standard errors of the values (at most 1.0E-16: none)
//   labels   -->  label j (one-based) is labels[j - 1]
//   index    -->  forms 1 and 2: item i is labelled label index[i]; form 4 (or no index): i
//   nplain   -->  items 1 .. nplain print without "*" (their label is still appended)
void lprtr(const EquationStyle& style, double errvar, std::span<const double> values,
           std::span<const double> stderrs, double rsq, std::string_view depLabel,
           std::span<const std::string> labels, std::span<const int> index, int form, int ndec,
           int nplain = 0);

}  // namespace engines
