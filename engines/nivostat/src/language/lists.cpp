/*
 * Expands the content of a statement paragraph into names, whole numbers or reals. The paragraph
 * readers take one-based positions in st.chnam, so the content runs from start + 2 to end - 1, and
 * equal positions mean that the paragraph is absent. Numbers pass through wholeValue or realValue,
 * which return false for a word that is no number and stop the run for a number that does not fit;
 * the callers here turn the false into a stop through badNumber. vecnam borrows the range
 * expansion of anames by lending it a small word list, and matnam shares appendMatrix with the
 * matrix lists.
 */
#include "language/lists.h"

#include <cmath>
#include <limits>

#include "driver/messages.h"
#include "language/stack.h"
#include "shared/characters.h"
#include "shared/scan.h"

namespace nivostat {

namespace {

struct Greek {
  const char* prefix;
  unsigned char code;
};
// The prefixes are matched by case, so GSIGMA and gsigma give different codes. What follows the
// prefix is kept: galpha1 becomes the byte 224 followed by "1".
constexpr Greek kGreek[] = {{"galpha", 224}, {"gbeta", 225}, {"ggamma", 226}, {"gpie", 227},
                            {"GSIGMA", 228}, {"gsigma", 229}, {"gmu", 230},   {"gtau", 231},
                            {"gphi", 232},   {"gtheta", 233}, {"GOMEGA", 234}, {"gdelta", 235}};

// k is one-based and is not checked against the size of st.chnam, so callers must test it first.
// The reference is writable, and anames rewrites words through it.
std::string& word(State& st, int k) { return st.chnam[static_cast<size_t>(k - 1)]; }

[[noreturn]] void nameTooLong(State& st, const std::string& w, int stars) {
  box(st, 1, stars,
      {" " + std::string("   SYNTAX ERROR : NAME") + " " + field(engines::firstCharacters(w, 10), 16) + " " +
       "    EXCEEDS 8 CHARACTERS"});
  erstop(st);
}

// Splits a range end into its prefix and trailing number (the last run of digits).
bool splitNumbered(const std::string& w, std::string& prefix, int& n) {
  // For "x12" the digits end at e = 3 and begin at b = 1, which gives the prefix "x" and n = 12.
  // Characters after the digits enter neither result.
  size_t e = w.size();
  while (e > 0 && !digitf(w[e - 1])) --e;
  size_t b = e;
  while (b > 0 && digitf(w[b - 1])) --b;
  if (b == e) return false;
  prefix = w.substr(0, b);
  // anames admits only words of at most 8 characters here, so the digits stay within the range of
  // int.
  n = std::stoi(w.substr(b, e - b));
  return true;
}

std::string unprotect(std::string s) {
  for (char& c : s) {
    if (c == kProtectedBlank) c = ' ';
    if (c == kProtectedStar) c = '*';
  }
  return field(s, 8);
}

[[noreturn]] void badNumber(State& st) {
  box(st, 2, 48,
      {" " + std::string("   INVALID NUMERIC INPUT IN COVARIANCE PATTERN "),
       " " + std::string("   OR COVARIANCE VALUES OR FIX VALUES PARAGRAPH")});
  erstop(st);
}

// The names base i "," j of an r by c matrix, column by column; the base is cut so that the
// numbers fit in 8 characters. r or c above 99 stops the run.
void appendMatrix(State& st, const std::string& w, int r, int c, std::vector<std::string>& names) {
  if (r > 99 || c > 99) {
    box(st, 1, 70,
        {" " + std::string("  SYNTAX ERROR ") + " SUBSCRIPT FOR " + field(w, 8) +
         " OUT OF RANGE: MAXIMUM = 99*99"});
    erstop(st);
  }
  const size_t d = (r >= 10 || c >= 10) ? 2 : 1;
  std::string base = trim(w);
  // A 2 by 2 matrix has d = 1, so SIGMA2 is cut to the 5 characters SIGMA, and the names are
  // SIGMA1,1 SIGMA2,1 SIGMA1,2 SIGMA2,2, each 8 characters long.
  if (base.size() > 6 - d) base.resize(6 - d);
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i)
      names.push_back(field(base + std::to_string(i) + "," + std::to_string(j), 8));
}

}  // namespace

bool realValue(State& st, const std::string& keyword, const std::string& w, double& x) {
  double v = 0;
  // Two questions in order: whether the word is a number at all, then whether its value is usable.
  // Only the first gives false, and x then keeps its old value.
  if (!number(w, v)) return false;
  if (!finiteNumber(w, v)) {
    // the missing-data codes keep the wording of their own refusal
    if (keyword == "MISSING_DAT" || keyword == "MISSING_DEP")
      box(st, 2, 45,
          {"   ERROR: THE MISSING-DATA CODE IN THE " + keyword + " PARAGRAPH",
           "   IS NOT A FINITE NUMBER: " + keyword + " = " + w});
    else
      box(st, 2, 45, {"   " + keyword + ": " + w + " is not a finite number"});
    erstop(st);
  }
  x = v;
  return true;
}

bool wholeValue(State& st, const std::string& keyword, const std::string& w, int& n) {
  double v = 0;
  if (!number(w, v)) return false;
  if (!wholeNumber(w, n)) {
    box(st, 2, 45, {"   " + keyword + ": " + w + " is not a whole number"});
    erstop(st);
  }
  return true;
}

std::vector<std::string> anames(State& st, int start, int end, int& present) {
  std::vector<std::string> names;
  if (start == end) {
    present = 0;
    names.push_back("     *-*");
    return {};
  }
  present = 1;
  const int first = start + 2, last = end - 1;
  // The words are changed in st.chnam itself, and before the second pass, so that the length tests
  // and the comparison of range prefixes see the replaced form.
  for (int k = first; k <= last; ++k) {
    std::string& w = word(st, k);
    for (const auto& g : kGreek) {
      const std::string p = g.prefix;
      if (w.compare(0, p.size(), p) == 0) {
        std::string rest = w.size() > p.size() ? w.substr(p.size()) : "";
        w = field(std::string(1, static_cast<char>(g.code)) + rest, 8);
        while (!w.empty() && w.back() == ' ') w.pop_back();
        break;
      }
    }
  }
  for (int k = first; k <= last; ++k) {
    const std::string w = word(st, k);
    const bool colon = k + 1 <= last && word(st, k + 1) == ":";
    // The word three places on tells the two forms apart: "a1 : a3" is a name range, while "b : 2
    // * 3" has a "*" there and is a matrix list.
    if (colon && !(k + 3 <= last && word(st, k + 3) == "*")) {
      // A colon that ends the paragraph leaves v empty; it has no digits, so the run stops below.
      const std::string v = k + 2 <= last ? word(st, k + 2) : "";
      if (engines::characterCount(w) > 8 || engines::characterCount(v) > 8) {
        box(st, 1, 62,
            {" " + std::string("   SYNTAX ERROR : NAMES") + " " + field(engines::firstCharacters(w, 10), 16) + " " +
                 "AND/OR" + " " + field(engines::firstCharacters(v, 10), 16) + " ",
             "                      EXCEED 8 CHARACTERS"});
        erstop(st);
      }
      std::string pa, pb;
      int a = 0, b = 0;
      const bool okA = splitNumbered(w, pa, a), okB = splitNumbered(v, pb, b);
      if (!okA || !okB || pa != pb) {
        box(st, 1, 67,
            {" " + std::string("  SYNTAX ERROR : NAMES") + " " + field(pa.empty() ? w : pa, 8) +
             "    " + ",/," + " " + field(pb.empty() ? v : pb, 8) + " " + "    DO NOT CORRESPOND"});
        erstop(st);
      }
      // a1 : a3 gives a1, a2, a3, and a start above the end gives no names. The numbers are
      // written without leading zeros, so x01 : x03 gives x1, x2, x3.
      for (int n = a; n <= b; ++n) names.push_back(field(pa + std::to_string(n), 8));
      k += 2;
      continue;
    }
    if (colon) {
      // matrix list w : r * c
      if (engines::characterCount(w) > 8) nameTooLong(st, w, 58);
      int r = 0, c = 0;
      const std::string key = upper(word(st, start));
      // The "*" at k + 3 has been seen, so only the column count can be missing.
      if (!wholeValue(st, key, word(st, k + 2), r) || !wholeValue(st, key, k + 4 <= last ? word(st, k + 4) : "", c))
        badNumber(st);
      appendMatrix(st, w, r, c, names);
      k += 4;
      continue;
    }
    if (engines::characterCount(w) > 8) nameTooLong(st, w, 65);
    names.push_back(field(w, 8));
  }
  // Protected characters are restored last, so that a protected star is not taken for the "*" of a
  // matrix list above.
  for (auto& n : names) n = unprotect(n);
  return names;
}

int initvals(State& st, std::vector<double>& reals, std::vector<int>& ints, int mode, int start,
             int end, int& present, const std::string& keyword) {
  if (start == end) {
    present = 0;
    return 0;
  }
  present = 1;
  int count = 0;
  const std::string key = keyword.empty() ? upper(word(st, start)) : keyword;
  auto store = [&](const std::string& w) {
    if (mode == 0) {
      int n = 0;
      if (!wholeValue(st, key, w, n)) badNumber(st);
      ints.push_back(n);
    } else {
      double x = 0;
      if (!realValue(st, key, w, x)) badNumber(st);
      reals.push_back(x);
    }
    ++count;
  };
  const int last = end - 1;
  for (int k = start + 2; k <= last; ++k) {
    if (k + 1 <= last && word(st, k + 1) == ":") {
      int a = 0, b = 0;
      // The order of the tests matters: word k + 2 is read only once k + 3 is known to lie inside
      // the paragraph.
      if (!wholeValue(st, key, word(st, k), a) || k + 3 > last || !wholeValue(st, key, word(st, k + 2), b))
        badNumber(st);
      // "1 : 4 0.5" stores 0.5 four times, and a start above the end stores nothing. The wider
      // counter can step past an end equal to the largest int without overflow.
      for (long long n = a; n <= b; ++n) store(word(st, k + 3));
      k += 3;
      continue;
    }
    store(word(st, k));
  }
  return count;
}

std::vector<std::string> matnam(State& st, const std::string& base, int r, int c) {
  std::string squeezed;
  for (char ch : base)
    if (ch != ' ') squeezed += ch;
  std::vector<std::string> names;
  appendMatrix(st, squeezed, r, c, names);
  return names;
}

int mind(State& st, std::vector<int>& ints, int start, int end, int& present) {
  if (start == end) {
    present = 0;
    return 0;
  }
  present = 1;
  // ints may already hold values, so the count is taken as the growth in size.
  const int before = static_cast<int>(ints.size());
  const std::string key = upper(word(st, start));
  auto integer = [&](int k) {
    int n = 0;
    if (!wholeValue(st, key, word(st, k), n)) badNumber(st);
    return n;
  };
  const int last = end - 1;
  for (int k = start + 2; k <= last; ++k) {
    if (k + 2 <= last && word(st, k + 1) == ":") {
      const int a = integer(k), b = integer(k + 2);
      for (long long n = a; n <= b; ++n) ints.push_back(static_cast<int>(n));
      k += 2;
      continue;
    }
    // A colon without an end value after it is not treated as a range; it arrives here as a word
    // of its own and stops the run.
    ints.push_back(integer(k));
  }
  return static_cast<int>(ints.size()) - before;
}

int rdata(State& st, std::vector<double>& reals, int start, int end, int& present) {
  if (start == end) {
    present = 0;
    return 0;
  }
  present = 1;
  const std::string key = upper(word(st, start));
  for (int k = start + 2; k <= end - 1; ++k) {
    double x = 0;
    if (!realValue(st, key, word(st, k), x)) badNumber(st);
    reals.push_back(x);
  }
  // Each content word adds one real or stops the run, so the positions alone give the count.
  return end - start - 2;
}

std::vector<std::string> vecnam(State& st, const std::string& base, int k1, int k2) {
  std::string b = field(base, 8);
  size_t col = b.find(' ');
  if (col == std::string::npos) col = 8;
  const std::string first = b.substr(0, col) + std::to_string(k1);
  const std::string last = b.substr(0, col) + std::to_string(k2);
  // a paragraph of its own, framed by a keyword, "=" and ";", expanded by anames
  std::vector<std::string> saved = std::move(st.chnam);
  // Base VAR with k1 = 1 and k2 = 3 becomes VECNAM = VAR1 : VAR3 ; with the keyword at position 1
  // and the ";" at position 6.
  st.chnam = {"VECNAM", "=", first, ":", last, ";"};
  int present = 0;
  std::vector<std::string> names;
  try {
    names = anames(st, 1, 6, present);
  } catch (...) {
    // The job's own words must be back in place on this path too, before the exception leaves.
    st.chnam = std::move(saved);
    throw;
  }
  st.chnam = std::move(saved);
  return names;
}

}  // namespace nivostat
