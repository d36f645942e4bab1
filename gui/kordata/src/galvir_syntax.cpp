/*
 * Builds the command text that galvir27 reads, from single command lines up to a whole command
 * file with an optional commented description of the data. Most functions turn variable numbers,
 * names and option flags into a string and keep no state between calls. ComputeLines passes each
 * piece of text to ConvertLine, which calls ExpandExpression when a right-hand side holds a
 * division or a parenthesis; there Expander parses it into a Polynomial, which is printed back as
 * a plain sum. BuildGALVIRSyntax puts title, header and data file name before finished lines and
 * hands the result to WriteWizardFile. Numbers are formatted through CFormat, so the user's locale
 * cannot change the decimal point.
 */
#include "kordata/galvir_syntax.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale.h>

#include "kordata/wizard_syntax.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

// Indexed by nMatrixType 0 to 3 in GetOUString, so the order of the codes must match that
// numbering.
const char* const kMatrixCodes[] = {"CM", "KM", "AM", "MM"};

// Leaves a blank after each number, the last one too, so callers can append the next word at once.
void appendNumbers(std::string& s, const std::vector<int>& numbers) {
  for (int n : numbers) s += CFormat("%d ", n);
}

// {3, 5} gives "3 5" without the last blank; an empty list gives an empty string, which
// CensoredText tests for.
std::string numberList(const std::vector<int>& numbers) {
  std::string s;
  appendNumbers(s, numbers);
  if (!s.empty()) s.pop_back();
  return s;
}

// The test for '\0' is needed because strchr also finds the terminator of its own string and would
// call a null character blank.
bool isBlank(char c) { return std::strchr(" \t\r\n\v\f", c) != nullptr && c != '\0'; }

// Text of blanks only ends with a equal to b and yields an empty string, which ComputeLines uses
// to skip blank lines.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Changes only the letters a to z and keeps the length, so a position found in the upper-cased
// copy also fits the original; matchTokens and ConvertLine depend on that.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Finds `tokens` in the upper-cased `line`: the first anywhere, the others after blanks; `end`
// is past the blanks after the last one.
bool matchTokens(const std::string& line, std::initializer_list<const char*> tokens, size_t& start, size_t& end) {
  const std::string up = upper(line);
  auto it = tokens.begin();
  // On a false result start may already be overwritten while end is untouched, so both count only
  // after true.
  start = up.find(*it);
  if (start == std::string::npos) return false;
  size_t p = start + std::strlen(*it);
  for (++it; it != tokens.end(); ++it) {
    while (p < up.size() && isBlank(up[p])) ++p;
    // p is at most up.size() here, which compare accepts, so a line that ends early gives false
    // and no exception.
    if (up.compare(p, std::strlen(*it), *it) != 0) return false;
    p += std::strlen(*it);
  }
  while (p < up.size() && isBlank(up[p])) ++p;
  end = p;
  return true;
}

// Splits `line` into lines of at most 76 characters (cut at a blank by index 72), joined by
// line breaks, each continuation after `prefix`.
std::string splitJoined(std::string line, const std::string& prefix) {
  std::vector<std::string> pieces;
  korutils::SplitLine(line, 72, 76, prefix, pieces);
  std::string s;
  for (size_t k = 0; k < pieces.size(); ++k) s += (k ? "\n" : "") + pieces[k];
  return s;
}

// Appends to `lines` instead of replacing it, which lets ProbitLines collect several commands in
// one vector; an empty line is kept as an empty entry.
void splitInto(std::string line, const std::string& prefix, std::vector<std::string>& lines) {
  if (line.empty()) lines.push_back(line);
  else korutils::SplitLine(line, 72, 76, prefix, lines);
}

}  // namespace

// Formats like sprintf but with "C" rules whatever the program's locale, so 0.5 cannot come out as
// "0,5". uselocale switches only the calling thread, and the old locale must be restored before
// returning. Arguments have to match the format exactly, a long with %ld, for instance.
std::string CFormat(const char* format, ...) {
  // Created on the first call and kept, since every later call uses it again.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t old = uselocale(c);
  va_list args;
  va_start(args, format);
  // The measuring call uses up args, so the writing call needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra 1 is for the terminator, which lands on the string's own closing null: "%d " with 12
  // gives n = 3 and a string of 3 characters.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  uselocale(old);
  return out;
}

// Options are added in a fixed order, each with its own trailing blank, so no separators are
// needed between them. File names go in as given, without quotes.
std::string GetOUString(const GALOUSTRUCT& ou, bool bRA) {
  std::string s = "OU ";
  // A type outside 0 to 3 writes no MA=, and SM= is then left out as well, whatever bSaveSM says.
  if (ou.nMatrixType >= 0 && ou.nMatrixType <= 3) {
    s += CFormat("MA=%s ", kMatrixCodes[ou.nMatrixType]);
    if (ou.bSaveSM) s += "SM=" + ou.strSMFile + " ";
  }
  if (bRA && ou.bSaveRA) {
    s += "RA=" + ou.strRAFile + " ";
    if (ou.nWidth != 15 && ou.nDecimals != 6) s += CFormat("WI=%d ND=%d ", ou.nWidth, ou.nDecimals);
  }
  if (ou.bSaveME) s += "ME=" + ou.strMEFile + " ";
  if (ou.bSaveSD) s += "SD=" + ou.strSDFile + " ";
  if (ou.bSetSeed) s += CFormat("IX=%ld ", ou.nSeed);
  if (ou.nRepeat > 1) s += CFormat("RP=%ld ", ou.nRepeat);
  if (ou.bSaveAC) {
    s += "AC=" + ou.strACFile + " ";
    if (ou.bPrintAC) s += "PA ";
  }
  if (ou.bSaveAV) {
    s += "AV=" + ou.strAVFile + " ";
    if (ou.bPrintAV) s += "PV ";
  }
  if (ou.bPK) s += "PK ";
  if (ou.bWidePrint) s += "WP ";
  if (ou.bBivTables) s += "BT ";
  // These two flags work the other way round from those above: the word is written when the flag
  // is 0.
  if (ou.bBivNormTests == 0) s += "XT ";
  if (ou.bMultNormTests == 0) s += "XM ";
  return s;
}

// Gives 0 when no variable has a nonzero nType, 1 when all have, 2 for a mix: one out of three
// gives 2. The zero test comes first, so an empty variable list gives 0.
int ContinuityCode(const GALVIRSTRUCT& g) {
  int continuous = 0;
  for (int k = 0; k < g.nVars; ++k)
    if (g.pVarDesc[static_cast<size_t>(k)].nType != 0) ++continuous;
  return continuous == 0 ? 0 : continuous == g.nVars ? 1 : 2;
}

// Numbers count from 1 and the first equal name wins. A name that is not found gives nVars + 1,
// one past the last valid number.
int VariableNumber(const GALVIRSTRUCT& g, const std::string& name) {
  for (int k = 0; k < g.nVars; ++k)
    if (g.pVarDesc[static_cast<size_t>(k)].szName == name) return k + 1;
  return g.nVars + 1;
}

// Repeats "SE " on each wrapped line, so each is a command of its own and no number is split. An
// empty list leaves `text` unchanged.
void AppendSelectLines(std::string& text, const std::vector<int>& numbers) {
  if (numbers.empty()) return;
  std::string line = "SE ";
  for (int n : numbers) {
    const std::string item = CFormat("%d ", n);
    // The item's trailing blank counts: a line of 75 characters still takes "12 " and reaches 78,
    // while "123 " starts a new line.
    if (line.size() + item.size() > 78) {
      if (!text.empty()) text += "\n";
      text += line;
      line = "SE ";
    }
    line += item;
  }
  text += "\n" + line;
}

// The command form of a rule, with variable numbers and the system-missing value as a number;
// RecodeEntry gives the readable form with labels and "sysmiss", so a new kind has to be added to
// both. Numbers {1, 2}, old value "9" and new value "0" give "RE 1 2 old=9 new=0 ".
std::string RecodeLine(const RecodeRule& r) {
  std::string s = "RE ";
  appendNumbers(s, r.numbers);
  s += "old=";
  switch (r.oldKind) {
    case kOldSysmis: s += CFormat("%e ", kSystemMissing); break;
    case kOldValue: s += r.oldValue + " "; break;
    case kOldRange: s += r.low + " - " + r.high + " "; break;
    default: break;
  }
  s += "new=";
  if (r.newKind == kNewSysmis) s += CFormat("%e ", kSystemMissing);
  else if (r.newKind == kNewValue) s += r.newValue + " ";
  return s;
}

std::string RecodeEntry(const RecodeRule& r) {
  std::string s = "recode ";
  for (const std::string& l : r.labels) s += l + " ";
  s += "old=";
  switch (r.oldKind) {
    case kOldSysmis: s += "sysmiss "; break;
    case kOldValue: s += r.oldValue + " "; break;
    case kOldRange: s += r.low + " - " + r.high + " "; break;
    default: break;
  }
  s += "new=";
  if (r.newKind == kNewSysmis) s += "sysmiss ";
  else if (r.newKind == kNewValue) s += r.newValue + " ";
  return s;
}

std::string ImputeText(const std::vector<int>& imputed, const std::vector<int>& matching) {
  std::string s = "IMPUTE (";
  appendNumbers(s, imputed);
  s += ") (";
  appendNumbers(s, matching);
  return s + ") ";
}

// The ratio is written only when it differs from 0.5, and a listing other than 1 or 2 adds
// nothing. Ratio 0.25 with listing 1 appends " VR=0.250000 XN ".
std::string ImputeLine(const std::string& text, double ratio, int listing) {
  std::string s = text;
  if (ratio != 0.5) s += CFormat(" VR=%f ", ratio);
  if (listing == 1) s += "XN ";
  else if (listing == 2) s += "XL ";
  return s;
}

// Method 2 writes PC and any other value FA, with MR added for 1. The options wait in `parts`
// because they must follow the command word: method 1 with factors "2", scores and no subset gives
// "FA NF=2 MR FS".
std::string FactorAnalysisText(const std::vector<int>& subset, int method, const std::string& factors,
                               bool scores) {
  std::string text;
  AppendSelectLines(text, subset);
  if (!subset.empty()) text += "\n";
  std::vector<std::string> parts;
  if (!factors.empty()) parts.push_back("NF=" + factors);
  if (method == 2) {
    if (scores) parts.push_back("PS");
    text += "PC";
  } else {
    if (method == 1) parts.push_back("MR");
    if (scores) parts.push_back("FS");
    text += "FA";
  }
  for (const std::string& p : parts) text += " " + p;
  return text;
}

// A null `instruments` leaves out WITH, while a pointer to an empty list still writes it. y {1}
// and x {2, 3} without instruments give "RG 1 ON 2 3 ".
std::string RegressionText(const std::vector<int>& y, const std::vector<int>& x,
                           const std::vector<int>* instruments) {
  std::string s = "RG ";
  appendNumbers(s, y);
  s += "ON ";
  appendNumbers(s, x);
  if (instruments) {
    s += "WITH ";
    appendNumbers(s, *instruments);
  }
  return s;
}

// Selects just the variables of this regression and renumbers them by their place on the SE line.
// y {5} and x {2, 7} give the lines "DA TR=LI", "SE 5 2 7 " and "RG 1 ON 2 3 ".
std::string CompleteCasesRegressionText(const std::vector<int>& y, const std::vector<int>& x,
                                        const std::vector<int>* instruments) {
  std::vector<int> selected;
  const auto places = [&selected](const std::vector<int>& numbers) {
    std::vector<int> at;
    for (int n : numbers) {
      auto it = std::find(selected.begin(), selected.end(), n);
      // A number met before keeps its first place, so a variable in two lists is selected once.
      // The iterator is taken from insert because growing the vector invalidates the old one.
      if (it == selected.end()) it = selected.insert(selected.end(), n);
      at.push_back(static_cast<int>(it - selected.begin()) + 1);
    }
    return at;
  };
  // Each call adds to the shared `selected`, so the order y, x, instruments fixes both the SE line
  // and the numbers derived from it.
  const std::vector<int> yAt = places(y), xAt = places(x);
  const std::vector<int> zAt = instruments ? places(*instruments) : std::vector<int>{};
  std::string se = "SE ";
  appendNumbers(se, selected);
  return "DA TR=LI\n" + se + "\n" + RegressionText(yAt, xAt, instruments ? &zAt : nullptr);
}

std::string BootstrapTail(const BootstrapOptions& b) {
  std::string s = CFormat(" BS=%ld SF=%ld ", b.samples, b.fraction);
  if (b.saveMA) s += "BM=" + b.maFile + " ";
  if (b.saveME) s += "ME=" + b.meFile + " ";
  if (b.saveSD) s += "SD=" + b.sdFile + " ";
  return s;
}

// Overwrites the first two characters with blanks and keeps the remaining spacing: "FT 1 2" with
// file "a.th" becomes "FT=a.th   1 2". The line may be shorter than two characters.
std::string FixThresholdsFirstLine(const std::string& line, const std::string& file) {
  std::string rest = line;
  for (size_t k = 0; k < 2 && k < rest.size(); ++k) rest[k] = ' ';
  return "FT=" + file + rest;
}

namespace {

// An NE right-hand side as galvir27 takes it: a sum of terms, each a coefficient times a
// product of operands raised to numeric exponents.
struct Monomial {
  double coef = 1.0;
  // An operand occurs at most once, because timesMonomial merges equal names; the comparison in
  // addTerm relies on it. An empty list makes the monomial a plain number.
  std::vector<std::pair<std::string, double>> factors;  // operand, exponent; in order of appearance
};
using Polynomial = std::vector<Monomial>;

// Keeps like terms together: the same operands and exponents, in any order, only add to the
// coefficient. A coefficient that reaches 0 stays in the list until ExpandExpression leaves it
// out.
void addTerm(Polynomial& p, const Monomial& m) {
  auto sameFactors = [&m](const Monomial& o) {
    if (o.factors.size() != m.factors.size()) return false;
    for (const auto& f : m.factors)
      if (std::find(o.factors.begin(), o.factors.end(), f) == o.factors.end()) return false;
    return true;
  };
  for (Monomial& o : p)
    if (sameFactors(o)) {
      o.coef += m.coef;
      return;
    }
  p.push_back(m);
}

Monomial timesMonomial(const Monomial& a, const Monomial& b) {
  Monomial m = a;
  m.coef *= b.coef;
  for (const auto& factor : b.factors) {
    const auto& [name, e] = factor;
    // Captures `factor` because a structured binding such as `name` cannot be captured in a lambda
    // before C++20.
    auto at = std::find_if(m.factors.begin(), m.factors.end(), [&factor](const auto& f) { return f.first == factor.first; });
    if (at == m.factors.end()) m.factors.emplace_back(name, e);
    else if ((at->second += e) == 0.0) m.factors.erase(at);
  }
  return m;
}

// Like terms merge as they arise: (A - B) times (A - B) gives A^2, -2*A*B and B^2.
Polynomial times(const Polynomial& a, const Polynomial& b) {
  Polynomial out;
  for (const Monomial& x : a)
    for (const Monomial& y : b) addTerm(out, timesMonomial(x, y));
  return out;
}

// Recursive descent over the text: + - * / ^ (or **), parentheses, numbers, names (quoted
// names whole) and CRAND(n); false for anything the engine's grammar cannot hold.
class Expander {
 public:
  // Keeps a reference, so the text must outlive the object. All methods move the one position i_
  // and never go back over an alternative: a false anywhere ends the whole parse.
  explicit Expander(const std::string& text) : t_(text) {}
  bool parse(Polynomial& p) {
    if (!expression(p)) return false;
    skip();
    // Text left over, such as an unmatched ")" or the second power in "A^2^3", makes the parse
    // fail.
    return i_ == t_.size();
  }

 private:
  void skip() {
    while (i_ < t_.size() && isBlank(t_[i_])) ++i_;
  }
  // Skips blanks but does not take the character; callers advance i_ themselves.
  bool peek(char c) {
    skip();
    return i_ < t_.size() && t_[i_] == c;
  }
  bool isPower() {
    skip();
    return i_ < t_.size() && (t_[i_] == '^' || t_.compare(i_, 2, "**") == 0);
  }
  // The optional sign is there for exponents such as "A^-1", since primary calls this only at a
  // digit or a point. A lone sign or point is refused.
  bool number(double& v) {
    skip();
    size_t j = i_;
    if (j < t_.size() && (t_[j] == '-' || t_[j] == '+')) ++j;
    const size_t digits = j;
    while (j < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[j])) || t_[j] == '.')) ++j;
    if (j == digits || (j == digits + 1 && t_[digits] == '.')) return false;
    v = std::strtod(t_.substr(i_, j - i_).c_str(), nullptr);
    i_ = j;
    return true;
  }
  bool expression(Polynomial& p) {
    p.clear();
    bool minus = false;
    if (peek('+') || peek('-')) minus = t_[i_++] == '-';
    Polynomial term;
    if (!product(term)) return false;
    for (Monomial m : term) {
      // The sign goes to each monomial of the product, so "-(A - B)" becomes -A + B.
      if (minus) m.coef = -m.coef;
      addTerm(p, m);
    }
    while (peek('+') || peek('-')) {
      minus = t_[i_++] == '-';
      // `term` can be used again without clearing, because primary empties the polynomial it
      // fills.
      if (!product(term)) return false;
      for (Monomial m : term) {
        if (minus) m.coef = -m.coef;
        addTerm(p, m);
      }
    }
    return true;
  }
  bool product(Polynomial& p) {
    if (!power(p)) return false;
    while (true) {
      skip();
      // "**" belongs to power; without this check its first star would be taken for a product.
      if (i_ < t_.size() && t_[i_] == '*' && t_.compare(i_, 2, "**") != 0) {
        ++i_;
        Polynomial f;
        if (!power(f)) return false;
        p = times(p, f);
      } else if (i_ < t_.size() && t_[i_] == '/') {
        ++i_;
        Polynomial f;
        // only a single term divides: its reciprocal multiplies
        if (!power(f) || f.size() != 1 || f[0].coef == 0.0) return false;
        // For A/(2*B) the inverse is 0.5*B^-1, and the product below becomes 0.5*A*B^-1.
        Monomial inverse{1.0 / f[0].coef, {}};
        for (const auto& [name, e] : f[0].factors) inverse.factors.emplace_back(name, -e);
        p = times(p, Polynomial{inverse});
      } else {
        return true;
      }
    }
  }
  bool power(Polynomial& p) {
    // The sign is applied after the recursive call has read the power, so -A^2 means -(A^2).
    if (peek('-')) {
      ++i_;
      if (!power(p)) return false;
      for (Monomial& m : p) m.coef = -m.coef;
      return true;
    }
    if (!primary(p)) return false;
    if (!isPower()) return true;
    i_ += t_[i_] == '^' ? 1 : 2;
    double e = 0.0;
    if (!number(e)) return false;
    if (p.size() == 1) {
      Monomial& m = p[0];
      // A negative number to a fractional power has no real value and pow would return NaN, so the
      // parse is refused.
      if (m.coef < 0 && e != std::floor(e)) return false;
      // The exponent applies to coefficient and operands alike: (2*A)^3 becomes 8*A^3.
      m.coef = std::pow(m.coef, e);
      for (auto& f : m.factors) f.second *= e;
      return true;
    }
    // a sum to a small whole power is multiplied out
    if (e != std::floor(e) || e < 1 || e > 4) return false;
    // The copy is needed because p changes with each product; for exponent 2 the loop runs once
    // and turns A + B into A^2 + 2*A*B + B^2.
    const Polynomial base = p;
    for (int k = 1; k < static_cast<int>(e); ++k) p = times(p, base);
    return true;
  }
  bool primary(Polynomial& p) {
    skip();
    p.clear();
    if (i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '(') {
      ++i_;
      if (!expression(p) || !peek(')')) return false;
      ++i_;
      return true;
    }
    double v = 0.0;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      if (!number(v)) return false;
      p.push_back(Monomial{v, {}});
      return true;
    }
    std::string name;
    if (c == '\'') {
      const size_t close = t_.find('\'', i_ + 1);
      if (close == std::string::npos) return false;
      // The quotes stay part of the name, so it prints back unchanged and blanks or operators
      // inside it are not read as syntax.
      name = t_.substr(i_, close + 1 - i_);
      i_ = close + 1;
    } else {
      size_t j = i_;
      while (j < t_.size() && !isBlank(t_[j]) && std::strchr("+-*/^()", t_[j]) == nullptr) ++j;
      if (j == i_) return false;
      name = t_.substr(i_, j - i_);
      i_ = j;
      if (upper(name).compare(0, 5, "CRAND") == 0) {  // its degrees of freedom belong to it
        // Takes the parenthesis into the name, so that "crand( 5 )" becomes the single operand
        // "CRAND(5)".
        if (!peek('(')) return false;
        ++i_;
        double df = 0.0;
        if (!number(df) || !peek(')')) return false;
        ++i_;
        name = "CRAND(" + CFormat("%ld", static_cast<long>(df)) + ")";
      }
    }
    p.push_back(Monomial{1.0, {{name, 1.0}}});
    return true;
  }

  const std::string& t_;
  size_t i_ = 0;
};

// A number as the engine reads one: fixed notation, no exponent letter.
std::string plainNumber(double v) {
  // Cutting zeros stops at the decimal point, so 100 stays "100" and 0.5 becomes "0.5". A tiny
  // negative value rounds to "-0", which is returned as "0".
  std::string s = CFormat("%.10f", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace

// An empty result means the text could not be parsed; a sum that cancels completely gives "0"
// instead, so the two stay distinct. "(A + B)*C" gives "A*C + B*C".
std::string ExpandExpression(const std::string& rhs) {
  Polynomial p;
  Expander e(rhs);
  if (!e.parse(p)) return {};
  std::string out;
  for (const Monomial& m : p) {
    if (m.coef == 0.0) continue;
    const double a = std::fabs(m.coef);
    // The first term carries only a bare minus, later ones a spaced sign; the number itself is
    // then written from its absolute value.
    out += out.empty() ? (m.coef < 0 ? "-" : "") : (m.coef < 0 ? " - " : " + ");
    std::string product;
    for (const auto& [name, exponent] : m.factors) {
      if (!product.empty()) product += "*";
      product += name;
      if (exponent != 1.0) product += "^" + plainNumber(exponent);
    }
    if (product.empty()) out += plainNumber(a);
    else if (a != 1.0) out += plainNumber(a) + "*" + product;
    else out += product;
  }
  return out.empty() ? "0" : out;
}

// CHISQ and SQRT phrases are replaced before the expansion, because Expander knows neither. The
// early returns give back the line without its leading blanks and without "NE ".
std::string ConvertLine(const std::string& raw) {
  size_t lead = 0;
  while (lead < raw.size() && isBlank(raw[lead])) ++lead;
  std::string line = raw.substr(lead);
  const std::string head = upper(line.substr(0, 4));
  if (head == "POW " || head == "LOG ") return line;
  if (line.compare(0, 3, "LG ") == 0) {
    const size_t lag = line.find("LAG");
    if (lag != std::string::npos && lag > 0) return line;
  }
  size_t start = 0, end = 0;
  // Each pass replaces one phrase, so the loop ends when none is left: "Y = CHISQ;DF = 5" becomes
  // "Y = CRAND(5) ".
  while (matchTokens(line, {"CHISQ;", "DF", "="}, start, end)) {
    size_t p = end;
    long n = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && n < 100000000) n = n * 10 + (line[p++] - '0');
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
    line = CFormat("%s CRAND(%ld) %s", trim(line.substr(0, start)).c_str(), n, trim(line.substr(p)).c_str());
  }
  while (matchTokens(line, {"SQRT ", "OF "}, start, end)) {
    std::string operand = line.substr(end), tail;
    // The search starts at 1, so the first character always belongs to the operand: "Y = SQRT OF X
    // + Z" becomes "Y = X**0.5 + Z".
    const size_t cut = operand.find_first_of(" +-*", 1);
    if (cut != std::string::npos) {
      tail = operand.substr(cut);
      operand.resize(cut);
    }
    line = trim(line.substr(0, start)) + " " + trim(operand) + "**0.5 " + trim(tail);
  }
  // the engine has no division and no parentheses: a right-hand side with them is multiplied out
  const size_t equal = line.find('=');
  if (equal != std::string::npos) {
    const std::string rhs = line.substr(equal + 1);
    std::string bare = upper(rhs);
    // Blanks CRAND's own parenthesis in the copy, so that "A + CRAND(3)" alone does not start an
    // expansion.
    for (size_t at = bare.find("CRAND("); at != std::string::npos; at = bare.find("CRAND(", at + 1)) bare[at + 5] = ' ';
    if (bare.find_first_of("/(") != std::string::npos) {
      // "Y = (A + B)/2" becomes "Y = 0.5*A + 0.5*B"; a right-hand side that cannot be parsed is
      // passed on as it stands.
      const std::string expanded = ExpandExpression(rhs);
      if (!expanded.empty()) line = trim(line.substr(0, equal)) + " = " + expanded;
    }
  }
  return "NE " + line;
}

std::vector<std::string> ComputeLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find("\r\n", from);
    if (at == std::string::npos) at = text.size();
    const std::string piece = trim(text.substr(from, at - from));
    if (!piece.empty()) lines.push_back(ConvertLine(piece));  // "NE " alone stops galvir27
    // At the end of the text this moves past its size and stops the loop, so a last line without a
    // line break is still taken.
    from = at + 2;
  }
  return lines;
}

// Censored {1} with covariates {2, 3} gives "CO 1 2 3", "CR 1 ON 2 3" and "OU"; without covariates
// the ON part is dropped.
std::string CensoredText(const std::vector<int>& censored, const std::vector<int>& covariates) {
  const std::string c = numberList(censored), x = numberList(covariates);
  std::string s = splitJoined("CO " + c + " " + x, "   ") + "\n";
  s += splitJoined("CR " + c + (x.empty() ? "" : " ON " + x), "   ") + "\n";
  return s + "OU\n";
}

std::string LogisticText(const std::vector<int>& ordinal, const std::vector<int>& covariates, bool altParam) {
  const std::string o = numberList(ordinal), x = numberList(covariates);
  std::string s = splitJoined("CO " + x, "   ") + "\n";
  s += splitJoined("LR " + o + " ON " + x, "   ") + "\n";
  return s + (altParam ? "OU AP\n" : "OU\n");
}

std::vector<std::string> ProbitLines(const std::vector<std::string>& ordinal, const std::vector<std::string>& covariates,
                                     std::vector<std::string>& fixed, const std::string& thresholdFile,
                                     const std::vector<std::string>& marginal) {
  std::vector<std::string> lines;
  auto names = [](std::string head, const std::vector<std::string>& list) {
    for (const std::string& n : list) head += " " + n;
    return head;
  };
  splitInto(names("SE", ordinal), "SE ", lines);
  splitInto(names("SE", covariates), "SE ", lines);
  splitInto(names("Covariates", covariates), "Covariates ", lines);
  // Changes the caller's vector, so passing the same one again would rewrite its first line a
  // second time.
  if (!fixed.empty()) fixed[0] = FixThresholdsFirstLine(fixed[0], thresholdFile);
  lines.insert(lines.end(), fixed.begin(), fixed.end());
  lines.insert(lines.end(), marginal.begin(), marginal.end());
  return lines;
}

// Numbers {1, 2}, method 1, criterion "0.001", 200 iterations and treatment 0 give "SE 1 2" and
// "MC CC = 0.001 IT = 200 TC = 0". No line break follows the last line.
std::string MultipleImputationText(const std::vector<int>& numbers, int method, const std::string& criterion,
                                   int iterations, int treatment, bool syntax) {
  std::string se = "SE";
  for (int n : numbers) se += CFormat(" %d", n);
  std::string s = syntax ? "\n" : "";
  s += splitJoined(se, "SE ") + "\n";
  s += (method == 1 ? "MC" : "EM") + std::string(" CC = ") + criterion + CFormat(" IT = %d TC = %d", iterations, treatment);
  return s;
}

// The reading side of CFormat: the point is the decimal sign in any locale. `end` is set as strtod
// does, to the start of the text when no number is found.
double CStrtod(const char* text, char** end) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, end, c);
}

// Returns 0 for an accepted value, 1 for text that is not a number and 2 for one out of range:
// "0.001" gives 0, "0,01" gives 1, "0.5" gives 2. Leading blanks are allowed, trailing ones are
// not; blank text reads as 0 and gives 2.
int CheckCriterion(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && isBlank(text[p])) ++p;
  // a decimal number only: no hexadecimal, infinity or nan words
  if (text.find_first_not_of("0123456789+-.eE", p) != std::string::npos) return 1;
  char* end = nullptr;
  const double v = CStrtod(text.c_str() + p, &end);
  if (end != text.c_str() + text.size()) return 1;
  return v >= 0.0000001 && v <= 0.01 ? 0 : 2;
}

CaseCondition ValueCondition(const std::vector<int>& numbers, const std::vector<std::string>& names,
                             int compare, const std::string& value, bool remove) {
  static const char* const words[] = {"less than ", "greater than ", "equal to "};
  static const char* const signs[] = {"< ", "> ", "= "};
  // Any other code becomes 0, "less than", so the two tables are never indexed outside their three
  // entries.
  compare = compare < 0 || compare > 2 ? 0 : compare;
  CaseCondition c;
  c.text = std::string("Select those cases with value ") + words[compare] + value + (remove ? " and delete" : "") + ": ";
  for (const std::string& n : names) c.text += n + " ";
  c.line = remove ? "SD " : "SC ";
  appendNumbers(c.line, numbers);
  // Numbers {2, 3}, compare 1 and value "5" with `remove` give the line "SD 2 3 > 5".
  c.line += signs[compare] + value;
  return c;
}

CaseCondition CaseNumberCondition(int rule, const std::string& number) {
  CaseCondition c;
  c.text = "Select those cases number that are ";
  c.line = "SC CASE ";
  switch (rule) {
    case 0: c.text += "odd "; c.line += "ODD "; break;
    case 1: c.text += "even "; c.line += "EVEN "; break;
    case 2: c.text += "less than " + number; c.line += "< " + number; break;
    default: c.text += "greater than " + number; c.line += "> " + number; break;
  }
  return c;
}

// The path is later set between single quotes in SY='...', where a quote inside it would end the
// name early. `error` is set only on a false result.
bool QuotablePath(const std::string& dataPath, std::string& error) {
  if (dataPath.find('\'') == std::string::npos) return true;
  error = "The data file's path holds a \"'\" and cannot be named in the command file:\n" + dataPath;
  return false;
}

bool BuildGALVIRSyntax(const GALVIRSTRUCT& g, const std::vector<std::string>& lines,
                       const std::string& syntaxPath, const std::string& dataPath, int bMissing, long nMode,
                       int bRE, int bAppend, std::string& error) {
  // Checked before anything is built, so a refused path leaves the command file untouched.
  if (!QuotablePath(dataPath, error)) return false;
  std::string s = "!GALVIR SYNTAX: Can be edited \n";
  if (nMode == -9) {
    s += "\n!Contents of GVDFILE: \n!-------------------- \n";
    s += g.nCaseWeightVar > 0 ? CFormat("!DA NI=%ld NO=0 ", static_cast<long>(g.nVars))
                              : CFormat("!DA NI=%ld NO=%ld ", static_cast<long>(g.nVars), static_cast<long>(g.nCases));
    if (bMissing) {
      s += "MI=";
      for (double c : g.dMissCode)
        if (IsSetValue(c)) s += CFormat("%6.2f,", c);
      if (IsSetValue(g.dMissLow) && IsSetValue(g.dMissHigh)) s += CFormat("%6.2f - %6.2f,", g.dMissLow, g.dMissHigh);
      s += CFormat("%8.0f ", g.dMissValue);
      if (g.nMissTreat == 0) s += "TR=LI ";
      else if (g.nMissTreat == 1) s += "TR=PA ";
    }
    s += "\n!LA\n";
    for (int k = 0; k < g.nVars; ++k) {
      const std::string& name = g.pVarDesc[static_cast<size_t>(k)].szName;
      // Eight names go on a line and each line needs its own "!": ten variables make lines of
      // eight and two.
      s += (k % 8 == 0 ? "!" : "") + name + " ";
      if (k % 8 == 7 || k == g.nVars - 1) s += "\n";
    }
    if (g.nCaseWeightVar > 0) s += CFormat("!WE %d \n", g.nCaseWeightVar);
    static const char* const kinds[] = {"!OR ", "!CO ", "!CA ", "!CB ", "!CE ", "!FI "};
    for (int k = 0; k < g.nVars; ++k) {
      const VARDESC& v = g.pVarDesc[static_cast<size_t>(k)];
      if (v.nType >= 0 && v.nType <= 5) s += kinds[v.nType] + v.szName + " \n";
    }
    for (int k = 0; k < g.nVars; ++k) {
      const VARDESC& v = g.pVarDesc[static_cast<size_t>(k)];
      if (v.nCats <= 0) continue;
      s += "!CL " + v.szName + " ";
      for (int c = 0; c < v.nCats && c < kMaxCats; ++c)
        s += CFormat("%ld = ", static_cast<long>(g.pCatValues[static_cast<size_t>(k)][static_cast<size_t>(c)])) +
             g.pCatLabels[static_cast<size_t>(k)][static_cast<size_t>(c)] + " ";
      s += "\n";
    }
    if (bMissing) {
      for (int k = 0; k < g.nVars; ++k) {
        const VARDESC& v = g.pVarDesc[static_cast<size_t>(k)];
        std::string line = "!MI ";
        bool any = false;
        for (double c : v.dMissCode)
          if (IsSetValue(c)) {
            line += CFormat("%6.2f, ", c);
            any = true;
          }
        if (IsSetValue(v.dMissLow) && IsSetValue(v.dMissHigh)) {
          line += CFormat("%6.2f - %6.2f ", v.dMissLow, v.dMissHigh);
          any = true;
        } else if (any) {
          // Each code ends in a comma and a blank, which puts the comma second from the end. When
          // a range follows, the comma stays as separator.
          line[line.size() - 2] = ' ';  // the comma after the last code
        }
        if (any) s += line + v.szName + "\n";
      }
    }
    s += "!End of Contents \n!--------------- \n\n";
  } else if (nMode > 1) {
    s += CFormat("RP=%ld ", nMode);
  }
  // No line break follows " RE", so the first entry of `lines` continues that line.
  if (bRE) s += "SY='" + dataPath + "'\n RE";
  else if (nMode >= 1 || nMode == -9) s += "SY='" + dataPath + "'\n";
  for (const std::string& l : lines) s += l + "\n";

  if (bAppend) {  // after what the file holds
    std::ifstream in(syntaxPath, std::ios::binary);
    // The old content goes in front, and a file that cannot be opened counts as empty. The stream
    // closes at the end of this block, before the same path is written.
    if (in) s = std::string(std::istreambuf_iterator<char>(in), {}) + s;
  }
  std::string cause;
  if (WriteWizardFile(syntaxPath, s, cause)) return true;
  error = "Unable to write the command file " + cause;
  return false;
}

}  // namespace kordata
