/*
 * Compiles transformation statements into a flat vector of floats, st.prob.program, and runs that
 * program on one case at a time. An instruction starts with its code and its total length, so
 * trans can step from one to the next without knowing each layout. newvar parses NE, LG and DI
 * statements, with terms compiling the right-hand side of NE, while the put functions append
 * instructions whose operands are already known. Both sides work from 1-based variable numbers,
 * which come from the label list and para.ni in st. Instructions run in the order they were
 * appended, so a later one sees values an earlier one changed. A slot moved in a writer must also
 * move in trans.
 */
#include "transform/program.h"

#include <cmath>
#include <cstdlib>

#include "driver/messages.h"
#include "driver/words.h"
#include "language/lexicon.h"
#include "language/names.h"
#include "language/text.h"
#include "numeric/chisq.h"
#include "numeric/numeric.h"
#include "shared/distributions.h"
#include "shared/fortran_format.h"
#include "shared/scan.h"

namespace galvir {

using text::at;
using text::skipBlanks;

namespace {

constexpr int kMaxVariables = 2048;  // capacity of the names array

// Everything in the program is a float: variable numbers up to 2048 are held exactly, but
// coefficients and bounds keep single precision only.
void put(std::vector<float>& p, double v) { p.push_back(static_cast<float>(v)); }

// A word is a number in an expression when it holds no letter and no "*" and reads as one.
bool numberWord(const std::string& word, double& value) {
  const std::string w = text::trim(word);
  if (w.empty()) return false;
  // The letter test also turns away exponent notation: 2.5 is a number, while 1E3 goes on to be
  // looked up as a variable name.
  for (char c : w)
    if (text::isLetter(c) || c == '*') return false;
  return engines::rconv(std::string_view(w), value);
}

// Drops all blanks, so that a right-justified name prints in a message without its padding.
std::string squeeze(const std::string& word) {
  std::string r;
  for (char c : word)
    if (c != ' ') r += c;
  return r;
}

// Field of the names read on NE, LG and DI lines: wide enough to see a name longer than a label.
constexpr int kNameField = 64;

// Only prints; the caller must still return its own failure value.
void fatal(State& st, const std::string& text) {
  report(st, "");
  report(st, " F_A_T_A_L  E_R_R_O_R: " + text);
}

// Variable number of an 8-character name in the current list, 0 when none.
int lookup(State& st, const std::string& name) {
  // The error count from varnr is discarded, because each caller words its own message when the
  // result is 0.
  int errors = 0;
  return engines::itrunc(varnr(st.prob.labels, name, st.para.ni, errors, st.prob.wholeLabels));
}

// Appends a variable named `name`; 0 when the names array is full.
int create(State& st, const std::string& name) {
  // Checked before anything changes, so a refused variable leaves para.ni and the labels as they
  // were.
  if (st.para.ni >= kMaxVariables) {
    fatal(st, "TOO MANY VARIABLES. AT MOST 2048 VARIABLES CAN BE DEFINED.");
    return 0;
  }
  ++st.para.ni;
  // The label vector can already be longer than para.ni, so the new name goes in by index and the
  // vector grows only when it is too short. Variable number v sits at index v - 1.
  if (static_cast<int>(st.prob.labels.size()) < st.para.ni)
    st.prob.labels.resize(static_cast<size_t>(st.para.ni), std::string(8, ' '));
  st.prob.labels[static_cast<size_t>(st.para.ni - 1)] = name;
  if (st.prob.wholeLabels.size() < st.prob.labels.size()) st.prob.wholeLabels.resize(st.prob.labels.size());
  return st.para.ni;
}

// Lag or order of LG and DI: the rest of the statement after its first "=" (or all of it),
// read as a number in a field of 8 characters and truncated.
bool count(const std::string& stmt, int pos, int end, int& n) {
  int p = pos;
  for (int q = pos; q <= end; ++q)
    if (at(stmt, q) == '=') {
      p = q + 1;
      break;
    }
  const std::string field = rjust(text::trim(text::part(stmt, p, end)), 8);
  double v = 0.0;
  // An empty field succeeds with 0. LG takes that as a lag of 0, while DI refuses it through its
  // own n < 1 test.
  if (text::blank(field)) {
    n = 0;
    return true;
  }
  if (!engines::rconv(std::string_view(field), v)) return false;
  n = engines::itrunc(v);
  return true;
}

// Reads an exponent word: a leading "-" negates it.
bool exponent(State& st, const std::string& stmt, int& pos, int end, double& e, char& term) {
  std::string word;
  // The character that ended the word goes back to the caller through term, which is how terms
  // learns whether another factor or another term follows.
  nxtwd(stmt, pos, end, word, 16, "+-* ", term);
  double sign = 1.0;
  if (text::trim(word) == "-") {
    sign = -1.0;
    nxtwd(stmt, pos, end, word, 16, "+-* ", term);
  }
  double v = 0.0;
  if (!numberWord(word, v)) {
    fatal(st, squeeze(word) + " is not a valid exponent.");
    return false;
  }
  e = sign * v;
  return true;
}

// One factor of a product, written to the program as three slots in this order: coefficient,
// variable, exponent. var is a 1-based variable number or one of the kVar codes; for kVarCrand,
// exp carries the degrees of freedom instead of a power.
struct Factor {
  double coef;
  int var;
  double exp;
};

// Compiles the right-hand side of NE; false after a message.
bool terms(State& st, const std::string& stmt, int& pos, int end, std::vector<float>& prog) {
  // The caller must have pushed the instruction header with the term count as its last slot; the
  // count is filled in there once all terms are read.
  const size_t termsSlot = prog.size() - 1;
  int nterms = 0;
  double sign = 1.0;
  for (;;) {
    // A term is a factor count followed by the factors. For 2*B^2-3*C the first term becomes 1, 2,
    // B, 2 and the second 1, -3, C, 1, with B and C as variable numbers: the minus that ends the
    // first term is carried in sign and starts the second one's product.
    std::vector<Factor> factors;
    double pending = sign;  // product of the numbers met since the last factor
    char term = ' ';
    for (;;) {
      std::string word;
      nxtwd(stmt, pos, end, word, 16, "+-*^( ", term);
      if (text::trim(word) == "-") {
        pending = -std::abs(pending);
        nxtwd(stmt, pos, end, word, 16, "+-*^( ", term);
      }
      double number = 0.0;
      if (numberWord(word, number)) {
        double e = 1.0;
        if (term == '^' && !exponent(st, stmt, pos, end, e, term)) return false;
        // The sign is already in pending and so stays outside the power: -3^2 contributes -9.
        pending *= e == 1.0 ? number : std::pow(number, e);
      } else {
        const std::string up = text::upper(text::trim(word));
        Factor f{pending, 0, 1.0};
        if (up.rfind("CRAND", 0) == 0) {
          f.var = kVarCrand;
          std::string df;
          char t2 = ' ';
          double n = 0.0;
          if (term == '(' && pos <= end) nxtwd(stmt, pos, end, df, 16, ") ", t2);
          if (term != '(' || t2 != ')' || !numberWord(df, n)) {
            report(st, "");
            report(st, " F_A_T_A_L  E_R_R_O_R: No valid degrees of freedom specified ");
            return false;
          }
          f.exp = n;
          term = ' ';
          // The word read last ended at the closing parenthesis, so the operator behind it has to
          // be picked up here, with ** taken as ^. Without this the expression after CRAND(n)
          // would lose its operator.
          if (pos <= end) {
            const char c = at(stmt, pos);
            if (c == '+' || c == '-' || c == '*' || c == '^') {
              term = c;
              ++pos;
              if (c == '*' && at(stmt, pos) == '*') {
                term = '^';
                ++pos;
              }
              skipBlanks(stmt, pos, end);
            }
          }
          if (term == '^') {  // the exponent slot holds the degrees of freedom
            std::string w;
            char t3 = ' ';
            nxtwd(stmt, pos, end, w, 16, "+-* ", t3);
            fatal(st, squeeze(w) + " is not a valid exponent.");
            return false;
          }
        } else {
          // Reserved words are compared by prefix and before the labels, so TIME1 also reads as
          // the case number.
          if (up.rfind("NRAND", 0) == 0) f.var = kVarNrand;
          else if (up.rfind("URAND", 0) == 0) f.var = kVarUrand;
          else if (up.rfind("TIME", 0) == 0) f.var = kVarTime;
          else {
            // matched whole (never by its first 8 characters)
            const std::string t = text::trim(word);
            // Short labels are stored right-justified in 8 characters, so a short name is padded
            // the same way before the lookup; a longer one is passed whole.
            const std::string name = t.size() > kLabelLength ? t : rjust(t, 8);
            f.var = lookup(st, name);
            if (f.var == 0) {
              fatal(st, squeeze(word) + " is not a valid variable.");
              return false;
            }
          }
          if (term == '^' && !exponent(st, stmt, pos, end, f.exp, term)) return false;
        }
        factors.push_back(f);
        pending = 1.0;
      }
      if (term != '*') break;
    }
    // A term of numbers only still needs one factor to carry its value. Otherwise numbers after
    // the last variable are multiplied into that factor: B*4 is stored as coefficient 4 on B.
    if (factors.empty()) factors.push_back({pending, kVarConst, 1.0});
    else factors.back().coef *= pending;
    put(prog, static_cast<double>(factors.size()));
    for (const Factor& f : factors) {
      put(prog, f.coef);
      put(prog, f.var);
      put(prog, f.exp);
    }
    ++nterms;
    sign = term == '-' ? -1.0 : 1.0;
    if (pos > end) break;
  }
  prog[termsSlot] = static_cast<float>(nterms);
  return true;
}

std::string f113(double v) { return engines::fwrite("(F11.3)", {v}).front(); }
std::string i4(int v) { return engines::fwrite("(I4)", {static_cast<int64_t>(v)}).front(); }
std::string f51(double v) { return engines::fwrite("(F5.1)", {v}).front(); }

std::string nameOf(const State& st, int v) {
  switch (v) {
    case kVarTime: return "    TIME";
    case kVarCrand: return "   CRAND";
    case kVarUrand: return "   URAND";
    case kVarNrand: return "   NRAND";
    default: break;
  }
  if (v >= 1 && static_cast<size_t>(v) <= st.prob.labels.size()) return st.prob.labels[static_cast<size_t>(v - 1)];
  return std::string(8, ' ');
}

// The bound keeps the later casts to an integer type defined. Infinity equals its own truncation,
// hence the separate finite test.
bool whole(double e) { return std::isfinite(e) && e == std::trunc(e) && std::abs(e) < 2147483647.0; }

}  // namespace

// Groups are flat triples of low, high and new value; an incomplete triple at the end is dropped.
// One group {1, 2, 9} gives length 8 and the tail 1, 1, 2, 9, the first 1 being the group count.
void putRecode(std::vector<float>& program, int first, int last, const std::vector<float>& groups) {
  const size_t g = groups.size() / 3;
  put(program, kOpRecode);
  put(program, 5.0 + 3.0 * static_cast<double>(g));
  put(program, first);
  put(program, last);
  put(program, static_cast<double>(g));
  program.insert(program.end(), groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(3 * g));
}

// The operands lie in the order al, ga, be. trans forms al + be*x and then raises it to ga or
// takes its logarithm, depending on the code.
void putTransform(std::vector<float>& program, int code, int first, int last, float al, float ga, float be) {
  program.insert(program.end(), {static_cast<float>(code), 7.0f, static_cast<float>(first),
                                 static_cast<float>(last), al, ga, be});
}

// Both bounds are inclusive: trans drops a case as soon as one variable in the range lies outside
// them.
void putSelect(std::vector<float>& program, int first, int last, float low, float high) {
  program.insert(program.end(), {static_cast<float>(kOpSelect), 6.0f, static_cast<float>(first),
                                 static_cast<float>(last), low, high});
}

void putResidual(std::vector<float>& program, int var) {
  program.insert(program.end(), {static_cast<float>(kOpResidual), 3.0f, static_cast<float>(var)});
}

// Resolves the name at the start of a statement, creates the variable where the mode allows it,
// and appends the instruction for NE, LG or DI. Returns the variable's number, or 0 with error
// set. On return after success or failure the statement counts as consumed, with pos just past
// end.
int newvar(State& st, const std::string& stmt, int& pos, int end, int& error, int mode) {
  error = 0;
  std::string word;
  char term = ' ';
  nxtwd(stmt, pos, end, word, kNameField, "= ", term);
  auto fail = [&](int flag) {
    error = flag;
    pos = end + 1;
    return 0;
  };
  // a name is matched whole; a new variable's label keeps 8 characters
  const std::string given = text::trim(word);
  const bool longName = given.size() > kLabelLength;
  word = longName ? given : rjust(given, 8);
  if ((mode == kModeNE || mode == kModeLG) && term != '=') {
    report(st, "");
    report(st, " W_A_R_N_I_N_G: No equal sign found in line above.");
    return fail(1);
  }
  int v = lookup(st, word);
  if (v == 0 && longName && mode != kModeDI) {
    fatal(st, "The name " + given + " has more than 8 characters: a new variable's label keeps 8.");
    return fail(1);
  }
  // Labels print with 8 characters only. If INCOME1999 is in the list, a new INCOME19 would look
  // identical in the output, so it is refused.
  if (v == 0)
    for (size_t k = 0; k < st.prob.labels.size() && k < static_cast<size_t>(st.para.ni); ++k)
      if (k < st.prob.wholeLabels.size() && !st.prob.wholeLabels[k].empty() &&
          text::upper(text::trim(st.prob.labels[k])) == text::upper(given)) {
        // the first 8 characters of a longer label: the two would print as one name
        fatal(st, given + " is the first 8 characters of the label " + st.prob.wholeLabels[k] +
                      ": name that variable whole, or give the new one another name.");
        return fail(1);
      }
  if (mode == kModeDI) {
    if (v == 0) {
      fatal(st, squeeze(word) + " is not a valid variable.");
      return fail(1);
    }
  } else if (mode == kModeLG && v != 0) {
    fatal(st, squeeze(word) + " already exists: a lag variable needs a new name.");
    return fail(1);
  } else if (v == 0) {
    // The target exists before the right-hand side is read, so the expression may name it.
    v = create(st, word);
    if (v == 0) return fail(1);
  }
  if (mode > 0) {  // RES=: the parser writes the residual instruction
    pos = end + 1;
    return v;
  }
  std::vector<float>& prog = st.prob.program;
  if (mode == kModeLG) {
    std::string source;
    nxtwd(stmt, pos, end, source, kNameField, " ", term);
    const std::string t = text::trim(source);
    const int src = lookup(st, t.size() > kLabelLength ? t : rjust(t, 8));
    if (src == 0) {
      fatal(st, squeeze(source) + " is not a valid variable.");
      return fail(1);
    }
    int lag = 0;
    if (!count(stmt, pos, end, lag)) {
      fatal(st, squeeze(text::part(stmt, pos, end)) + " is not a valid lag.");
      return fail(1);
    }
    // LG and DI statements share this count, but the longest lag and the highest order of
    // differencing are kept apart.
    ++st.lags.count;
    st.lags.maxLag = std::max(st.lags.maxLag, lag);
    prog.insert(prog.end(), {static_cast<float>(kOpLag), 5.0f, static_cast<float>(v), static_cast<float>(src),
                             static_cast<float>(lag)});
    pos = end + 1;
    return v;
  }
  if (mode == kModeDI) {
    int n = 0;
    if (!count(stmt, pos, end, n) || n < 1) {
      fatal(st, squeeze(text::part(stmt, pos, end)) + " is not a valid order.");
      return fail(1);
    }
    // Tested for all n variables at once, so the loop below cannot run out of room halfway and may
    // ignore what create returns.
    if (st.para.ni + n > kMaxVariables) {
      fatal(st, "TOO MANY VARIABLES. AT MOST 2048 VARIABLES CAN BE DEFINED.");
      return fail(1);
    }
    const std::string src = text::trim(word);
    const int firstNew = st.para.ni + 1;
    for (int k = 1; k <= n; ++k) {
      // Order 2 on INCOME gives D1INCOME and D2INCOME; a longer result is cut to 8 characters, so
      // EARNINGS gives D1EARNIN.
      const std::string name = ("D" + std::to_string(k) + src).substr(0, 8);
      create(st, rjust(name, 8));
    }
    ++st.lags.count;
    st.lags.maxDiff = std::max(st.lags.maxDiff, n);
    // The new variables are consecutive, so the first number and the order describe them all. The
    // number returned is that of the source, not of a new variable.
    prog.insert(prog.end(), {static_cast<float>(kOpDiff), 5.0f, static_cast<float>(v),
                             static_cast<float>(firstNew), static_cast<float>(n)});
    pos = end + 1;
    return v;
  }
  // NE
  const size_t start = prog.size();
  prog.insert(prog.end(), {static_cast<float>(kOpNew), 0.0f, static_cast<float>(v), 0.0f});
  if (!terms(st, stmt, pos, end, prog)) {
    prog.resize(start);  // no instruction for a statement with an error
    return fail(1);
  }
  // The length is known only after parsing: 4 header slots plus, for each term, 1 slot and 3 per
  // factor. X=2*B^2-3*C takes 4 + 4 + 4 = 12.
  prog[start + 1] = static_cast<float>(prog.size() - start);
  pos = end + 1;
  return v;
}

// Runs the program on one case, changing x in place. Returns false when a select instruction drops
// the case; the instructions after it are then not run, and changes already made to x remain.
// warnings is counted down by one for each value that could not be computed.
bool trans(State& st, std::vector<double>& x, int caseNo, int& warnings) {
  const std::vector<float>& p = st.prob.program;
  const double xmiss = st.para.xmiss;
  const size_t n = p.size();
  auto at0 = [&](size_t i) { return i < n ? static_cast<double>(p[i]) : 0.0; };
  auto var = [&](size_t i) { return engines::itrunc(at0(i)); };
  auto valid = [&](int v) { return v >= 1 && static_cast<size_t>(v) <= x.size(); };
  size_t s = 0;
  while (s < n) {
    const int code = var(s);
    const int length = var(s + 1);
    // A length below 2 could keep s from advancing properly, and one past the end would read
    // operands that are not there.
    if (length < 2 || s + static_cast<size_t>(length) > n) break;  // malformed: stop
    const size_t end = s + static_cast<size_t>(length);
    if (code >= kOpRecode && code <= kOpSelect) {
      const int first = var(s + 2);
      const int last = var(s + 3);
      for (int j = first; j <= last; ++j) {
        if (!valid(j)) continue;
        double& xj = x[static_cast<size_t>(j - 1)];
        if (code == kOpRecode) {
          const int groups = var(s + 4);
          for (int g = 0; g < groups; ++g) {
            const size_t t = s + 5 + 3 * static_cast<size_t>(g);
            if (t + 2 >= end) break;
            // The first matching group wins and ends the search, so a recoded value is not recoded
            // again by a later group of the same instruction.
            if (at0(t) <= xj && xj <= at0(t + 1)) {
              xj = at0(t + 2);
              break;
            }
          }
        } else if (code == kOpSelect) {
          if (xj < at0(s + 4) || xj > at0(s + 5)) return false;
        } else if (xj != xmiss) {
          const double al = at0(s + 4);
          const double ga = at0(s + 5);
          const double be = at0(s + 6);
          const double y = al + be * xj;
          bool done = false;
          if (code == kOpPower) {
            // A negative base is allowed only with a whole exponent. With al = 1, be = 2, ga = 2,
            // a value of 3 gives y = 7 and the result 49.
            if (whole(ga) && y != 0.0) {
              xj = std::pow(y, static_cast<int>(ga));
              done = true;
            } else if (y > 0.0) {
              xj = std::pow(y, ga);
              done = true;
            }
          } else if (y > 0.0) {
            xj = std::log(y);
            done = true;
          }
          if (!done && y != 0.0) {
            report(st, "");
            report(st, " W_A_R_N_I_N_G: " + nameOf(st, j) + "*BE + AL =" + f113(y) + " for case" + i4(caseNo));
            report(st, std::string(24, ' ') + "Transformation not possible. ERROR CODE 207.");
            --warnings;
          }
        }
      }
    } else if (code == kOpNew) {
      const int target = var(s + 2);
      const int nterms = var(s + 3);
      size_t i = s + 4;
      double sum = 0.0;
      bool missing = false;
      for (int t = 0; t < nterms && !missing && i < end; ++t) {
        const int nf = var(i++);
        double product = 1.0;
        for (int f = 0; f < nf && i + 2 < end + 1; ++f, i += 3) {
          const double a = at0(i);
          const int v = var(i + 1);
          double e = at0(i + 2);
          double value = valid(v) ? x[static_cast<size_t>(v - 1)] : 1.0;
          if (v == kVarTime) value = caseNo;
          else if (v == kVarCrand) value = chiinv(engines::itrunc(e), randa(st.memread.ix));
          else if (v == kVarUrand) value = randa(st.memread.ix);
          else if (v == kVarNrand) value = engines::gauinv(randa(st.memread.ix));
          // One missing factor makes the whole result missing. The remaining terms are skipped, so
          // random factors in them are not drawn.
          if (value == xmiss) {
            missing = true;
            break;
          }
          // The slot held the degrees of freedom, already used by chiinv; the draw itself enters
          // the product to the first power.
          if (v == kVarCrand) e = 1.0;
          if (e == 1.0) {
            product *= a * value;
          } else if (e == -1.0) {
            if (value != 0.0) product = product * a / value;
          } else if (value > 0.0) {
            product = std::pow(value, e) * a * product;
          } else if (value == 0.0) {
            product = 0.0;
          } else if (whole(e)) {
            // The power is taken of the absolute value and the sign restored for odd exponents:
            // (-2)^3 is computed as 8 and turned into -8.
            product = std::pow(std::abs(value), e) * a * product;
            if (static_cast<long long>(e) % 2 != 0) product = -product;
          } else {
            report(st, "");
            report(st, " W_A_R_N_I_N_G: " + nameOf(st, v) + "**" + f51(e) + " CAN NOT BE COMPUTED FOR CASE" + i4(caseNo));
            --warnings;
            product = 0.0;
          }
        }
        sum += product;
      }
      // Stored only after all terms are summed, so X=X+1 reads the old X throughout.
      if (valid(target)) x[static_cast<size_t>(target - 1)] = missing ? xmiss : sum;
    }
    // Moves on by the recorded length and not by i, which stops early when a value is missing.
    // Codes with no branch above are stepped over in the same way.
    s = end;
  }
  return true;
}

// Finds the x whose upper-tail probability 1 - chicen(n, x) lies within 0.00001 of p. Fed with a
// uniform random number, as in trans, it yields a chi-square draw with n degrees of freedom.
float chiinv(int n, double p) {
  constexpr double kBand = 1.0e-5;
  constexpr int kMaxSteps = 10000;
  if (n < 1) return 0.0f;
  double x = n;
  double step = n;
  bool haveLow = false;
  bool haveHigh = false;
  double lowX = 0.0, lowD = 0.0, highX = 0.0, highD = 0.0;
  for (int it = 0; it < kMaxSteps; ++it) {
    const double q = 1.0 - chicen(n, x);
    if (q >= p - kBand && q <= p + kBand) break;
    // The tail shrinks as x grows, so a tail below p means x is too large and must come down.
    if (q < p - kBand) {
      haveHigh = true;
      highX = x;
      highD = q - p;
      x -= step;
    } else {
      haveLow = true;
      lowX = x;
      lowD = q - p;
      x += step;
    }
    if (haveLow && haveHigh) {
      // With one point on each side, the next x is where the straight line between them crosses
      // zero. For lowX = 2, lowD = 0.1, highX = 6 and highD = -0.3 that is (0.6 + 0.6) / 0.4 = 3.
      // The search then restarts from there with a smaller step and needs a fresh pair of points.
      x = (lowD * highX - highD * lowX) / (lowD - highD);
      step *= 0.3;
      haveLow = haveHigh = false;
    }
    if (std::abs(step) < 1.0e-10) break;
  }
  return static_cast<float>(std::max(x, 0.0));
}

}  // namespace galvir
