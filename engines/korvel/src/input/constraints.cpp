#include "input/constraints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "estimation/nonlinear_constraints.h"
#include "input/cards.h"
#include "input/korinp.h"
#include "input/patterns.h"
#include "output/messages.h"
#include "shared/fortran_format.h"
#include "shared/packed.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

void reportLine(State& st, const std::string& text) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, text);
}

// The number of parameter positions (NPRG + NAP) and whether the pattern and value arrays
// are laid out.
int64_t positions(const State& st) {
  return static_cast<int64_t>(st.dim.slot(slot::NPRG)) + st.constr.w(4);
}
bool valid(const State& st, int64_t p) { return p >= 1 && p <= positions(st); }

// Cell c (one-based) of the single-precision constraint code. Cells beyond the work array are
// not written: such a problem does not fit and is abandoned by the workspace check.
void setCell(State& st, int64_t c, float v) {
  const int64_t base = st.constr.ithka();
  if (base < 1 || c < 1 || (base - 1) * 8 + c * 4 > st.work.size() * 8) return;
  int32_t bits;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof v);
  st.work.setInt(base, c, bits);
}

int notANumber(State& st, const std::string& word, std::string_view what, int& pos, int len) {
  pos = len + 1;
  return er(st, 2, 1, trimmed(word) + std::string(what));
}

// IR: the bound after the first occurrence of mark; its text is blanked. Returns 1 after a
// message for a bound that is not a number.
int bound(State& st, std::string& line, int& pos, int len, char mark, int& side, double& value) {
  const size_t at = line.substr(0, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(line.size())))).find(mark);
  if (at == std::string::npos) return 0;
  side += mark == '>' ? -1 : 1;
  int p = static_cast<int>(at) + 2;
  std::string word;
  char term = ' ';
  engines::nxtwd(line, p, len, word, 16, " ", term);
  double x = 0.0;
  if (!engines::rconv(word, 16, x))
    return notANumber(st, word, " is not a valid number for an interval restriction.", pos, len);
  value = x;
  // the mark and its word are blanked
  int end = static_cast<int>(at) + 1;
  while (end < len && end < static_cast<int>(line.size()) && line[static_cast<size_t>(end)] == ' ') ++end;
  while (end < len && end < static_cast<int>(line.size()) && line[static_cast<size_t>(end)] != ' ') ++end;
  for (int c = static_cast<int>(at); c < end; ++c) line[static_cast<size_t>(c)] = ' ';
  return 0;
}

}  // namespace

int cnstrd(State& st, int kind, const OffsetTable& off, std::string& line, int& pos, int& len) {
  Params par(st.work, st.dim);
  if (!par.placed(positions(st))) return er(st, 2, 1, "MO line missing or out of order");
  Constr& con = st.constr;
  const int64_t n = ++con.nth();

  // 2. the bounds of an IR line, wherever they stand
  int side = 0;
  if (kind == lk::IR) {
    double lower = 0.0, upper = 0.0;
    if (bound(st, line, pos, len, '>', side, lower) != 0) return 1;
    if (bound(st, line, pos, len, '<', side, upper) != 0) return 1;
    setCell(st, n + 1, 3.0f);
    setCell(st, n + 2, 0.0f);
    setCell(st, n + 3, static_cast<float>(lower));
    setCell(st, n + 4, static_cast<float>(upper));
    st.intervalBounds[n + 3] = lower;
    st.intervalBounds[n + 4] = upper;
    setCell(st, n + 5, static_cast<float>(side));
  }

  // 3. the parameter
  int ipar = 0, m = 0, d = 0;
  char term = ' ';
  if (indexx(st, ipar, line, pos, len, m, d, st.group.w(1), term, off) != 0) {
    pos = len + 1;
    return 1;
  }
  if (ipar == 0 || m == refmat::ALL || !valid(st, ipar)) {
    pos = len + 1;
    if (m == 0 || m == refmat::ALL) return er(st, 2, 1, "Line above could not be interpreted");
    return 1;  // indexx has reported the reference
  }
  // an "=" behind the reference (the scanner leaves one that ends the line)
  while (pos <= len && line[static_cast<size_t>(pos - 1)] == ' ') ++pos;
  if (pos <= len && line[static_cast<size_t>(pos - 1)] == '=') ++pos;
  setCell(st, n, static_cast<float>(ipar));

  // 4. an interval ends here
  if (kind == lk::IR) {
    if (side != 0) par.val(ipar) = -5.0;
    con.nth() = static_cast<int32_t>(n + 6);
    setCell(st, con.nth(), 0.0f);
    pos = len + 1;
    return 0;
  }

  // 5. the parameter is defined by the constraint, and so is every parameter equal to it
  const int ncon = ++con.ncon();
  const int32_t codeValue =
      -(st.dim.slot(slot::NPAR) * st.dim.slot(slot::NG) + ncon + con.nap());
  par.setPat(ipar, codeValue);
  for (int64_t l = 1; l <= positions(st); ++l)
    if (par.pat(l) == -ipar) par.setPat(l, codeValue);

  // 6. the terms
  int64_t start = n + 1;  // the count cell of the term being read
  float coef = 1.0f;
  int factors = 0;
  bool inTerm = false;  // the term has a coefficient or a factor
  const auto endTerm = [&](char last) {
    setCell(st, start, factors == 0 ? 1.0f : static_cast<float>(2 * factors));
    setCell(st, start + 1, coef);
    start += 2 + 2 * factors;
    con.nth() = static_cast<int32_t>(start);
    setCell(st, start, 0.0f);
    coef = last == '-' ? -1.0f : 1.0f;
    factors = 0;
    inTerm = false;
  };
  for (;;) {
    while (pos <= len && line[static_cast<size_t>(pos - 1)] == ' ') ++pos;
    if (pos > len) {
      pos = len + 1;
      if (inTerm) endTerm(' ');
      // a constraint needs at least one term
      if (start == n + 1) return er(st, 2, 1, "Line above could not be interpreted");
      return 0;
    }
    const int wordStart = pos;
    std::string word;
    engines::nxtwd(line, pos, len, word, 16, "+-*^ ", term);
    int length = 0;
    engines::justl(word, 16, length);
    if (word[0] == 'C' || word[0] == 'c') {
      // the constraint goes on in the next statement
      pos = len + 1;
      if (readc(st, pos, line, len, st.lunits.command) != 0) return 1;
      continue;
    }
    double x = 0.0;
    inTerm = true;
    if (engines::rconv(word, 16, x)) {
      coef = static_cast<float>(coef * static_cast<float>(x));
    } else {
      pos = wordStart;
      int q = 0, mq = 0, dq = 0;
      if (indexx(st, q, line, pos, len, mq, dq, st.group.w(1), term, off) != 0) {
        pos = len + 1;
        return 1;
      }
      if (q == 0 || mq == refmat::ALL || !valid(st, q)) {
        pos = len + 1;
        if (mq == 0 || mq == refmat::ALL) return er(st, 2, 1, "Line above could not be interpreted");
        return 1;
      }
      float exponent = 1.0f;
      if (term == '^') {
        engines::nxtwd(line, pos, len, word, 16, "+-* ", term);
        engines::justl(word, 16, length);
        float sign = 1.0f;
        if (trimmed(word) == "-") {
          sign = -1.0f;
          engines::nxtwd(line, pos, len, word, 16, "+-* ", term);
          engines::justl(word, 16, length);
        }
        double e = 0.0;
        if (!engines::rconv(word, 16, e))
          return notANumber(st, word, " is not a valid exponent.", pos, len);
        exponent = sign * static_cast<float>(e);
      }
      const int64_t pair = start + 2 + 2 * factors;
      setCell(st, pair, static_cast<float>(q));
      setCell(st, pair + 1, exponent);
      ++factors;
    }
    if (term == '*') continue;
    endTerm(term);
    if (pos > len) {
      pos = len + 1;
      return 0;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The CZ compiler.

namespace {

// A compiled operand: a parameter (its position), a constant, or a temporary (its number).
struct Operand {
  char type = ' ';  // '#', 'C' or 'X'
  double value = 0.0;
};

bool isOperator(char c) { return c == '^' || c == '*' || c == '/' || c == '+' || c == '-'; }

// The character at i is an operator of seg (a sign inside a constant's exponent is not).
bool operatorAt(const std::string& seg, size_t i) {
  const char c = seg[i];
  if (!isOperator(c)) return false;
  if ((c == '+' || c == '-') && i >= 2 && (seg[i - 1] == 'E' || seg[i - 1] == 'D')) {
    // walk back over the constant's digits to the start of the operand
    size_t b = i - 1;
    while (b > 0 && !isOperator(seg[b - 1])) --b;
    const char first = seg[b];
    if ((first >= '0' && first <= '9') || first == '.') return false;
  }
  return true;
}

// getindex: classifies an operand text.
std::optional<Operand> getindex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto digits = [&](size_t from) {
    if (from >= text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text[0] == '#' || text[0] == 'X') {
    if (!digits(1)) return std::nullopt;
    return Operand{text[0], std::stod(text.substr(1))};
  }
  // a number in free format: digits, a point, an exponent
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'D' || c == '+' || c == '-'))
      return std::nullopt;
  double x = 0.0;
  if (!engines::rconv(std::string_view(text), x)) return std::nullopt;
  return Operand{'C', x};
}

// The state of one CZ line's compilation.
class Compiler {
public:
  explicit Compiler(State& st) : st_(st) {}

  int temps() const { return temps_; }

  // evaluate: the segment e[begin, end) without parentheses becomes a single temporary;
  // end receives the end of that temporary's text. False when the segment cannot be read.
  bool evaluate(std::string& e, size_t begin, size_t& end) {
    std::string seg = e.substr(begin, end - begin);
    for (;;) {
      std::vector<size_t> ops;
      for (size_t i = 0; i < seg.size(); ++i)
        if (operatorAt(seg, i)) ops.push_back(i);
      if (ops.empty()) {
        const std::optional<Operand> o = getindex(seg);
        if (!o) return false;
        if (o->type != 'X') {
          const int t = ++temps_;
          storecomp(st_, o->type == '#' ? "S#X" : "SCX", o->value, t);
          seg = "X" + std::to_string(t);
        }
        break;
      }
      // the next operator: "^", then "*" and "/", then "+" and "-"; the leftmost of a level
      size_t k = ops.size();
      for (const char* level : {"^", "*/", "+-"}) {
        for (size_t j = 0; j < ops.size() && k == ops.size(); ++j)
          if (std::strchr(level, seg[ops[j]]) != nullptr) k = j;
        if (k < ops.size()) break;
      }
      const size_t at = ops[k];
      const char op = seg[at];
      if (op == '^' && at + 1 < seg.size() && seg[at + 1] == '-') {
        // a negative exponent
        seg.erase(at + 1, 1);
        storecomp(st_, "S -", st_.nlcon.last[0], st_.nlcon.last[1]);
        continue;
      }
      const size_t leftStart = k == 0 ? 0 : ops[k - 1] + 1;
      const size_t rightEnd = k + 1 < ops.size() ? ops[k + 1] : seg.size();
      const std::optional<Operand> left = getindex(seg.substr(leftStart, at - leftStart));
      const std::optional<Operand> right = getindex(seg.substr(at + 1, rightEnd - at - 1));
      if (!left || !right) return false;
      storecomp(st_, std::string{op, left->type, right->type}, left->value, right->value);
      const int t = ++temps_;
      storecomp(st_, "SX ", t, st_.nlcon.last[1]);
      seg.replace(leftStart, rightEnd - leftStart, "X" + std::to_string(t));
    }
    e.replace(begin, end - begin, seg);
    end = begin + seg.size();
    return true;
  }

private:
  State& st_;
  int temps_ = 0;
};

// ncount: how often c occurs in text, and its last position.
int ncount(std::string_view text, char c, size_t& lastAt) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == c) {
      ++n;
      lastAt = i;
    }
  return n;
}

// rembl: text without blanks.
std::string rembl(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// wrtterm: text[from, to) replaced by term.
void wrtterm(std::string& text, size_t from, size_t to, std::string_view term) {
  text.replace(from, to - from, term);
}

void echo(State& st, const std::string& text) {
  if (st.idump.w(1) == 1) reportLine(st, " " + text);
}

// transline: "**" becomes " ^" and every parameter reference "#" followed by its position.
// False after an invalid reference (reported and counted).
bool transline(State& st, const OffsetTable& off, std::string& s) {
  for (size_t i = s.find("**"); i != std::string::npos; i = s.find("**", i)) wrtterm(s, i, i + 2, " ^");
  bool ok = true;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    const std::string_view two(s.data() + i, 2);
    const auto name = std::find(kConstraintNames.begin(), kConstraintNames.end(), two);
    if (name == kConstraintNames.end()) continue;
    // the index text: digits and blanks, "(" and "," as blanks, a ")" closing a "("
    size_t j = i + 2;
    int depth = 0;
    while (j < s.size()) {
      const char c = s[j];
      if ((c >= '0' && c <= '9') || c == ' ' || c == ',') {
        ++j;
      } else if (c == '(') {
        ++depth;
        ++j;
      } else if (c == ')' && depth > 0) {
        --depth;
        ++j;
      } else {
        break;
      }
    }
    const std::string indices = s.substr(i + 2, j - i - 2);
    const int k = static_cast<int>(name - kConstraintNames.begin()) + 1;
    const int p = cmpindex(st, off, k, indices);
    if (p == 0) {
      er(st, 2, 10, std::string(two) + trimmed(indices) + " in line above is not a valid parameter.");
      ok = false;
    }
    const std::string term = "#" + std::to_string(p);
    wrtterm(s, i, j, term);
    i += term.size() - 1;
  }
  return ok;
}

}  // namespace

int cmpindex(const State& st, const OffsetTable& off, int k, std::string_view indices) {
  // up to three numbers
  std::vector<int64_t> ind;
  for (size_t i = 0; i < indices.size();) {
    const char c = indices[i];
    if (c >= '0' && c <= '9') {
      int64_t v = 0;
      while (i < indices.size() && indices[i] >= '0' && indices[i] <= '9') {
        v = std::min<int64_t>(v * 10 + (indices[i] - '0'), std::numeric_limits<int32_t>::max());
        ++i;
      }
      ind.push_back(v);
    } else {
      ++i;
    }
  }
  if (ind.empty() || ind.size() > 3 || k < 1 || k > 14) return 0;
  const Dim& dim = st.dim;
  const int64_t ip = dim.slot(slot::IP), npar = dim.slot(slot::NPAR), ng = dim.slot(slot::NG);
  const int64_t group = st.group.w(1);

  if (k == 13) {  // AP
    if (ind.size() != 1 || ind[0] < 1 || ind[0] > st.constr.w(4)) return 0;
    return static_cast<int>(dim.slot(slot::NPRG) + ind[0]);
  }
  // a leading group number: the first of three indices, of two for a mean vector
  const bool vector = k >= mat::TY && k <= mat::KA;
  const bool grouped = ind.size() == (vector ? 2u : 3u);
  if (vector && ind.size() == 3) return 0;
  const int64_t h = grouped ? ind[0] : group;
  if (h < 1 || h > ng) return 0;
  const size_t first = grouped ? 1 : 0;
  const bool one = ind.size() - first == 1;
  int64_t r = ind[first], c = one ? 0 : ind[first + 1];
  if (r < 1 || (!one && c < 1)) return 0;

  const int km = k == mat::TD || k == 14 ? mat::TE : k;
  const int64_t base = off(km);
  const int64_t high = vector ? off(k + 1) : km >= mat::TE ? off(9) : off(km + 1);
  if (k == mat::TD) {
    r += ip;
    if (!one) c += ip;
  }
  if (k == 14) r += ip;
  int64_t p;
  if (one || vector) {
    p = base + r;
  } else if (km >= mat::PH) {
    p = base + engines::idx(static_cast<int>(r), static_cast<int>(c));
  } else {
    const int cols = dim.desc(km, 2);
    if (cols > 0) {
      if (c > cols) return 0;
      p = base + (r - 1) * cols + c;
    } else {
      // a diagonal matrix kept as a full square one
      const int rows = dim.desc(km, 1);
      if (c > rows) return 0;
      p = base + (r - 1) * rows + c;
    }
  }
  if (!(p > base && p <= high)) return 0;
  p += npar * (h - group);
  if (p < 1 || p > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int>(p);
}

void storecomp(State& st, std::string_view code, double v1, double v2) {
  Nlcon& nl = st.nlcon;
  ++nl.nrec;
  std::string text(code.substr(0, std::min<size_t>(code.size(), 3)));
  text.resize(3, ' ');
  auto& out = st.units.writer(kConstraintUnit);
  out.text(text, 3);
  out.f64(v1);
  out.f64(v2);
  nl.last = {v1, v2};
  if (st.idump.w(1) == 1)
    reportLine(st, engines::fwrite("(1X,A3,2G16.8)", {text, v1, v2})[0]);
}

void intpcon(State& st, const OffsetTable& off, std::string_view line) {
  Nlcon& nl = st.nlcon;
  Params par(st.work, st.dim);
  std::string s(line);
  echo(st, s);
  const auto fail = [&] {
    er(st, 2, 10, "Line above could not be interpreted");
    nl.nrec = 1;
  };

  // 1. balanced parentheses
  size_t lastOpen = 0, lastClose = 0;
  const int open = ncount(s, '(', lastOpen), close = ncount(s, ')', lastClose);
  if (open != close) {
    er(st, 2, 10, "Parentheses do not match in line above.");
    er(st, 2, 12, engines::fwrite("(A,I3,1X,A,I3,1X,A)", {std::string("There are"), int64_t{open},
                                                         std::string("left and"), int64_t{close},
                                                         std::string("right parentheses.")})[0]);
    nl.nrec = 1;
    return;
  }

  // 2. a new constraint
  if (nl.nnlc == 0) nl.nrec = 0;
  ++nl.nnlc;
  Compiler comp(st);

  // 3. references to positions
  if (!transline(st, off, s)) {
    nl.nrec = 1;
    return;
  }
  echo(st, s);

  // 4. the defined parameter
  const size_t eq = s.find('=');
  const size_t hash = s.find('#');
  if (eq == std::string::npos || hash == std::string::npos || hash > eq) return fail();
  size_t j = hash + 1;
  while (j < eq && s[j] >= '0' && s[j] <= '9') ++j;
  if (j == hash + 1) return fail();
  const int64_t defined = std::stoll(s.substr(hash + 1, j - hash - 1));
  if (!par.placed(positions(st)) || !valid(st, defined)) return fail();
  std::string e = rembl(s.substr(eq + 1));

  // 5. innermost parentheses first
  for (;;) {
    const size_t lp = e.rfind('(');
    if (lp == std::string::npos) {
      size_t end = e.size();
      if (!comp.evaluate(e, 0, end) || end != e.size()) return fail();
      break;
    }
    const size_t rp = e.find(')', lp);
    if (rp == std::string::npos) return fail();
    size_t end = rp;
    if (!comp.evaluate(e, lp + 1, end)) return fail();
    const std::string temp = e.substr(lp + 1, end - lp - 1);
    e.erase(end, 1);
    e.erase(lp, 1);
    if (lp >= 3 && (e.compare(lp - 3, 3, "EXP") == 0 || e.compare(lp - 3, 3, "LOG") == 0)) {
      storecomp(st, e.compare(lp - 3, 3, "EXP") == 0 ? "EX " : "LX ", std::stod(temp.substr(1)),
                nl.last[1]);
      e.erase(lp - 3, 3);
    }
    echo(st, e);
  }
  // e is one temporary now
  if (e.size() < 2 || e[0] != 'X') return fail();

  // 6. the defined parameter receives the result
  storecomp(st, "SX#", std::stod(e.substr(1)), static_cast<double>(defined));
  nl.ntemp = std::max(nl.ntemp, comp.temps());
  par.setPat(defined, 0);
}

}  // namespace korvel
