/*
 * Turns the words of a covariance pattern paragraph, already split into st.chnam, into one number
 * per element of a level's covariance matrix, taken row by row through the lower triangle. An
 * absent paragraph, a single keyword and a list of integers each have their own branch. A list
 * must supply exactly m values, and a mismatch stops the run through countMessage.
 */
#include "language/pattern.h"

#include <cstdio>

#include "driver/messages.h"
#include "language/lists.h"
#include "language/stack.h"

namespace nivostat {

namespace {

[[noreturn]] void countMessage(State& st, int stars, int level, int m, int count) {
  box(st, 2, stars,
      {"    NO. OF NON-DUPL. ELEMENTS OF LEVEL" + num(level, 1) + " COVARIANCE = " + num(m, 3),
       "    BUT " + num(count, 3) + " VALUES WERE FOUND IN COV" + num(level, 1) + "PAT PARAGRAPH:",
       "    ENTER APPROPRIATE NUMBER OF VALUES IN INPUT FILE "});
  erstop(st);
}

}  // namespace

std::vector<int> pattern(State& st, int level, int q, int start, int end, int& equality) {
  const int m = q * (q + 1) / 2;
  std::vector<int> p(static_cast<size_t>(m));
  equality = 0;
  auto word = [&](int k) -> const std::string& { return st.chnam[static_cast<size_t>(k - 1)]; };
  // Without a paragraph each element keeps its own number, so nothing is shared or held at zero: q
  // = 2 gives 1, 2, 3.
  if (start == 0 || end <= start) {
    for (int k = 1; k <= m; ++k) p[static_cast<size_t>(k - 1)] = k;
    return p;
  }
  int first = start + 2;
  if (first <= end - 1) {
    const std::string u = upper(word(first)).substr(0, 4);
    if (u == "EQUA" || u == "UNEQ") {
      equality = u == "EQUA" ? 1 : 2;
      const std::string next = first + 1 <= end - 1 ? word(first + 1) : word(end);
      if (next.empty() || next[0] != ':') {
        box(st, 2, 57,
            {"       EXPECTED A \":\" DELIMITER AFTER KEYWORD " + field(word(first), 8),
             "       BUT INSTEAD FOUND " + field(next, 8) + " IN COV" + num(level, 1) + "PAT PARAGRAPH."});
        erstop(st);
      }
      first += 2;
    }
  }
  if (first == end - 1) {
    const std::string& w = word(first);
    if (digitf(w[0])) {
      if (m != 1) countMessage(st, 57, level, m, 1);
      if (!wholeValue(st, "COV" + num(level, 1) + "PAT", w, p[0])) countMessage(st, 57, level, m, 1);
      return p;
    }
    const std::string u = upper(w);
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= i; ++j) {
        // Index of element (i, j) in the lower triangle and its distance from the diagonal: i = 3,
        // j = 1 gives k = 4, d = 2.
        const int k = i * (i - 1) / 2 + j, d = i - j;
        int v = -1;
        // A shared parameter carries the index of its first element. For TOEP that is row d + 1,
        // column 1, so q = 3 yields 1, 2, 1, 4, 2, 1; LOG yields 1, 2, 3, 2, 2, 6.
        if (u.substr(0, 4) == "DIAG") v = d == 0 ? k : 0;
        else if (u.substr(0, 4) == "TOEP") v = d * (d + 1) / 2 + 1;
        else if (u.substr(0, 4) == "INTR") v = d == 0 ? 1 : 2;
        else if (u.substr(0, 3) == "MA1") v = d == 0 ? 1 : (d == 1 ? 2 : 0);
        else if (u.substr(0, 3) == "LOG") v = d == 0 ? k : 2;
        else if (u.substr(0, 5) == "EQVAR") v = d == 0 ? 1 : 0;
        // v is still -1 only when no keyword matched, so a bad word stops the run at the first
        // element.
        if (v < 0) {
          box(st, 2, 49,
              {"    INVALID VALUE OR MISSPELT OPTION : " + field("\"" + field(w, 8) + "\"", 10),
               "    FOUND IN COV" + num(level, 1) + "PAT PARAGRAPH: ",
               "    ENTER APPROPRIATE VALUE(S) IN INPUT FILE "});
          erstop(st);
        }
        p[static_cast<size_t>(k - 1)] = v;
      }
    return p;
  }
  // a list of integers from the first pattern word on
  std::vector<double> reals;
  std::vector<int> ints;
  int present = 0;
  // The start passed on lies two words before the first value: the paragraph name and "=", or the
  // EQUA/UNEQ keyword and its ":".
  const int count = initvals(st, reals, ints, 0, first - 2, end, present, "COV" + num(level, 1) + "PAT");
  if (count != m) countMessage(st, 60, level, m, count);
  return ints;
}

}  // namespace nivostat
