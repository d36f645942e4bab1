#include "shared/equations.h"

#include <algorithm>
#include <cmath>

namespace engines {

namespace {

constexpr double kTinyError = 1.0e-16;  // lprtr: a standard error at or below it is none

// Line column c (one-based) of a buffer gets character ch.
void putAt(std::string& line, int c, char ch) {
  if (c < 1) return;
  if (line.size() < static_cast<size_t>(c)) line.resize(static_cast<size_t>(c), ' ');
  line[static_cast<size_t>(c - 1)] = ch;
}

// The first len columns of a buffer, blank-padded.
std::string columns(const std::string& line, int len) {
  const size_t n = static_cast<size_t>(std::max(len, 0));
  std::string s = line.substr(0, n);
  s.resize(n, ' ');
  return s;
}

}  // namespace

EquationPiece textPiece(std::string s) { return {EquationPiece::Text, std::move(s), 0.0}; }
EquationPiece labelPiece(std::string s) { return {EquationPiece::Label, std::move(s), 0.0}; }
EquationPiece numberPiece(double x) { return {EquationPiece::Number, {}, x}; }

EquationLines::EquationLines(Packer pck, LineSink report, int decimals, bool compact)
    : pck_(std::move(pck)), report_(std::move(report)), nd_(decimals), compact_(compact) {}

void EquationLines::begin(const std::string& head, int position) {
  eq_ = head;
  se_.clear();
  tv_.clear();
  pos_ = position;
  seUsed_ = false;
  continued_ = false;
}

void EquationLines::place(const EquationTerm& t) {
  for (;;) {
    const int start = pos_;
    bool ok = true;
    if (t.sign) {
      if (t.negative) ok = put(eq_, pos_, textPiece(" - "));
      else if (continued_ || pos_ > kEquationIndent) ok = put(eq_, pos_, textPiece(" + "));
    }
    for (const EquationPiece& p : t.head) ok = ok && put(eq_, pos_, p);
    const int s = pos_;
    ok = ok && put(eq_, pos_, numberPiece(std::fabs(t.value)));
    for (const EquationPiece& p : t.tail) ok = ok && put(eq_, pos_, p);
    if (ok) {
      if (t.sigma > 0.0) standardError(t, s);
      return;
    }
    if (continued_ && start == kEquationIndent) return;  // fits on no line: left out
    flush(start - 1);
    eq_.clear();
    se_.clear();
    tv_.clear();
    pos_ = kEquationIndent;
    seUsed_ = false;
    continued_ = true;
  }
}

void EquationLines::finish() {
  if (pos_ > kEquationIndent) flush(pos_ - 1);
}

bool EquationLines::put(std::string& line, int& pos, const EquationPiece& p) {
  switch (p.kind) {
    case EquationPiece::Number: return pck_(line, pos, "", p.x, nd_, 0) == 0;
    case EquationPiece::Label: return pck_(line, pos, p.text, 0.0, nd_, 8) == 0;
    case EquationPiece::Text: break;
  }
  if (p.text.empty()) return true;
  return pck_(line, pos, p.text, 0.0, nd_, static_cast<int>(p.text.size())) == 0;
}

// "(" sigma ")" under the value that starts in column s, the t-value below it.
void EquationLines::standardError(const EquationTerm& t, int s) {
  putAt(se_, s - 1, '(');
  int sp = s;
  if (put(se_, sp, numberPiece(t.sigma))) putAt(se_, sp, ')');
  int tp = s;
  put(tv_, tp, numberPiece(std::fabs(t.value) / t.sigma));
  if (t.negative) putAt(tv_, s - 1, '-');
  const int next = compact_ ? std::max(sp, tp) : std::max(sp + 1, tp);
  if (next > pos_) pos_ = next;
  seUsed_ = true;
}

// Writes the lines up to column len (the standard-error line one column further in the
// compact layout, so that its last ")" stays), then an empty record.
void EquationLines::flush(int len) {
  report_(" " + columns(eq_, len));
  if (seUsed_) {
    // the lines below end in the same column as the equation on the screen, whose "²" takes
    // two bytes of UTF-8
    int wide = 0;
    for (size_t i = 0; i < eq_.size() && i < static_cast<size_t>(std::max(len, 0)); ++i)
      if ((static_cast<unsigned char>(eq_[i]) & 0xC0) == 0x80) ++wide;
    report_(" " + columns(se_, len - wide + (compact_ ? 1 : 0)));
    report_(" " + columns(tv_, len - wide));
  }
  report_("");
}

void lprtr(const EquationStyle& style, double errvar, std::span<const double> values,
           std::span<const double> stderrs, double rsq, std::string_view depLabel,
           std::span<const std::string> labels, std::span<const int> index, int form, int ndec,
           int nplain) {
  const bool equation = form == 1 || (form == 4 && style.form4);
  if (!equation) {
    std::string line = "Error Variance =";
    int pos = 18;
    style.pck(line, pos, "", rsq, ndec, 0);
    style.report(" " + columns(line, pos - 1));
    style.report("");
    return;
  }
  const auto labelOf = [&](int j) -> std::string {
    return j >= 1 && static_cast<size_t>(j) <= labels.size() ? labels[static_cast<size_t>(j - 1)]
                                                              : std::string(8, ' ');
  };
  EquationLines lines(style.pck, style.report, ndec, true);
  std::string head(depLabel.substr(0, std::min<size_t>(8, depLabel.size())));
  head.resize(8, ' ');
  lines.begin(head + " = ", kEquationIndent);
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    EquationTerm t;
    t.sign = true;
    t.value = v;
    t.negative = v < 0.0;
    const int j = form == 4 || i >= index.size() ? static_cast<int>(i) + 1 : index[i];
    if (static_cast<int>(i) >= nplain) t.tail.push_back(textPiece("*"));
    t.tail.push_back(labelPiece(labelOf(j)));
    const double s = i < stderrs.size() ? stderrs[i] : 0.0;
    if (s > kTinyError) t.sigma = s;
    lines.place(t);
  }
  EquationTerm close;
  if (form == 1) {
    close.head = {textPiece(" + Error, R")};
  } else {
    close.head = {textPiece(", Errorvar.= ")};
    if (errvar < 0.0) close.head.push_back(textPiece("-"));
    close.head.push_back(numberPiece(std::fabs(errvar)));
    close.head.push_back(textPiece(", R"));
  }
  close.head.push_back(textPiece(style.r2Sign));
  close.head.push_back(textPiece(" = "));
  // a negative squared multiple correlation keeps its sign
  if (rsq < 0.0) close.head.push_back(textPiece("-"));
  close.value = rsq;
  lines.place(close);
  lines.finish();
}

}  // namespace engines
