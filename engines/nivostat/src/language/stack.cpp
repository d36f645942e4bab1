/*
 * Splits the problem's statements into the word list st.chnam that the paragraph parser works on.
 * stack asks path for one line at a time; path drops blank and comment lines, checks the length
 * and reports the end of the statements. stack then protects quoted text, cuts the line into words
 * and captures the title. File names are exempt from both the line limit and the word limit, which
 * path and stack each work out for themselves. Small helpers for upper case, packing names and
 * reading keys stand beside them.
 */
#include "language/stack.h"

#include <algorithm>
#include <vector>

#include "driver/messages.h"
#include "shared/scan.h"

namespace nivostat {

namespace {

constexpr int kColumns = 127;

// Delimiters end a word and are dropped, while the special characters below end a word and become
// words themselves: "B1=(2,3);" gives B1, =, 2, 3 and ;.
bool isDelimiter(char c) { return c == '(' || c == ',' || c == ')' || c == ' '; }
bool isSpecial(char c) {
  return c == '=' || c == ';' || c == ':' || c == '*' || c == '\\' || c == '/';
}

[[noreturn]] void wordTooLong(State& st, const std::string& word) {
  box(st, 1, 64,
      {" " + std::string("   ERROR ") + field(word, 16) + ".. IS MORE THAN THE MAX. OF 16" + " FIGURES",
       std::string("    USE E-NOTATION TO READ IN THIS NUMBER, OR CHECK WORD ") + "SPACING",
       "    (A NAME OR NUMBER HAS AT MOST 16 CHARACTERS; FILE NAMES",
       "    IN INFILE= AND CONTRAST= MAY BE LONGER)"});
  erstop(st);
}

// Paragraphs whose value is a file name: their words have no length limit.
bool isFileParagraph(const std::string& keyword) {
  const std::string u = upper(keyword);
  return u == "INFILE" || u == "CONTRAST";
}

// The values of the file paragraphs of a line (from after the "=" up to the ";" or the end of
// the line): their characters do not count towards the line's limit. A value holding another "="
// (a second paragraph inside the first) makes the line invalid.
struct FileValues {
  size_t length = 0;
  bool invalid = false;
};

FileValues fileValues(const std::string& line) {
  const std::string up = upper(line);
  // One mark per column, so a stretch covered by both keywords is counted once and the length
  // can't exceed the line's.
  std::vector<bool> inValue(up.size(), false);
  FileValues v;
  for (const char* key : {"INFILE", "CONTRAST"}) {
    const size_t k = std::string(key).size();
    for (size_t at = up.find(key); at != std::string::npos; at = up.find(key, at + 1)) {
      // The keyword must begin a word: at the start of the line, or after a delimiter or ";".
      if (at > 0 && !isDelimiter(up[at - 1]) && up[at - 1] != ';') continue;
      size_t eq = at + k;
      while (eq < up.size() && isDelimiter(up[eq])) ++eq;
      if (eq >= up.size() || up[eq] != '=') continue;
      // Without a ";" the value runs to the end of the line; "INFILE=ab.dat;" counts 6 characters.
      const size_t semi = std::min(up.find(';', eq + 1), up.size());
      if (up.find('=', eq + 1) < semi) v.invalid = true;
      for (size_t c = eq + 1; c < semi; ++c) inValue[c] = true;
    }
  }
  v.length = static_cast<size_t>(std::count(inValue.begin(), inValue.end(), true));
  return v;
}

[[noreturn]] void tooManyWords(State& st) {
  box(st, 1, 47,
      {" " + std::string("   ERROR: MORE THAN THE ALLOWABLE 5000 WORDS"),
       "   WERE FOUND IN THE INPUT SPECIFICATIONS FILE"});
  erstop(st);
}

}  // namespace

std::string upper(std::string_view s) {
  std::string r(s);
  if (r.empty()) return r;
  engines::CaseBounds b;
  b.blankControls = true;
  // the shared routine works on at most 1024 characters at a time
  for (size_t at = 0; at < r.size(); at += 1024) {
    std::string piece = r.substr(at, 1024);
    engines::upcase(piece, piece, static_cast<int>(piece.size()), b);
    r.replace(at, piece.size(), piece);
  }
  return r;
}

bool digitf(char c) { return c >= '0' && c <= '9'; }

// Packs a name in place: blanks and NULs go, letters become upper case, at most 30 characters are
// kept, and field brings the result back to the original width. "ab c" packs to "ABC".
void convert(std::string& f) {
  const size_t n = f.size();
  std::string packed;
  for (char c : trim(f)) {
    if (c == '\0' || c == ' ') continue;
    if (packed.size() == 30) break;
    packed += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  f = field(packed, n);
}

bool getch(State& st, char& c, int& code) {
  std::string line;
  if (!st.units.readLine(5, line)) return false;
  c = line.empty() ? ' ' : line[0];
  code = static_cast<unsigned char>(c);
  return true;
}

// A code of 0 announces an extended key whose own code is read from the next line and raised by
// 1000, so 0 followed by 72 gives 1072.
bool getkey(State& st, int& code) {
  char c = ' ';
  if (!getch(st, c, code)) return false;
  if (code != 0) return true;
  if (!getch(st, c, code)) return false;
  code += 1000;
  return true;
}

bool path(State& st, std::string& line) {
  for (;;) {
    if (!st.units.readLine(2, line)) return false;
    // Counted before any line is skipped, so the number in the messages includes blank and comment
    // lines.
    ++st.statementLine;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (line[first] == '!') continue;
    const std::string t = trim(line);
    const FileValues files = fileValues(t);
    if (files.invalid) {
      box(st, 1, 60,
          {"      ERROR: INVALID STATEMENT LINE (A FILE NAME MAY NOT HOLD \"=\"):", "       " + t.substr(0, 50),
           "      (LINE " + std::to_string(st.statementLine) + " OF THE STATEMENTS OF THIS PROBLEM)"});
      erstop(st);
    }
    // File name characters are taken off first. Passing this test also means t is longer than 127,
    // which the substr below needs to stay in range.
    if (t.size() - files.length > static_cast<size_t>(kColumns)) {
      std::string beyond = t.substr(kColumns);
      if (beyond.size() > 30)
        beyond.resize(30);
      else
        beyond = std::string(30 - beyond.size(), ' ') + beyond;
      box(st, 1, 60,
          {"       THE FOLLOWING SECTION OF THE INPUT SPECIFICATIONS:", "       " + beyond,
           "      EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS ",
           "      (LINE " + std::to_string(st.statementLine) + " OF THE STATEMENTS OF THIS PROBLEM)"});
      erstop(st);
    }
    // Tested on the line as read, so the end mark counts only in the first two columns; returning
    // here keeps it out of the printed listing.
    if (line.compare(0, 2, "/*") == 0) return false;
    if (st.gvdfile != 1) out(st, " " + t);
    line = t;
    return true;
  }
}

void stack(State& st, int capacity) {
  st.chnam.clear();
  st.statementLine = 0;
  // Kept outside the line loop, so a file value without its ";" stays exempt from the word limit
  // on following lines.
  bool fileValue = false;  // between the "=" of a file paragraph and its ";"
  auto push = [&](const std::string& w) {
    if (static_cast<int>(st.chnam.size()) >= capacity) tooManyWords(st);
    if (w == "=" && !st.chnam.empty()) fileValue = isFileParagraph(st.chnam.back());
    if (w == ";") fileValue = false;
    st.chnam.push_back(w);
  };
  std::string line;
  bool haveLine = false;
  for (;;) {
    if (!haveLine && !path(st, line)) return;
    haveLine = false;
    const std::string up = upper(line);
    // Lines containing TITLE in any case skip this step, so an apostrophe in a title is not taken
    // for an unbalanced quote.
    if (up.find("TITLE") == std::string::npos) {
      // quote step: blanks and asterisks between a pair of quotes are protected
      for (size_t q; (q = line.find('\'')) != std::string::npos;) {
        // Each pass blanks one pair of quotes, which makes them delimiters, so the search ends.
        // Inside the pair, 'A B' stays one word, but commas and parentheses still split.
        line[q] = ' ';
        const size_t r = line.find('\'', q + 1);
        if (r == std::string::npos) {
          out(st, " " + std::string("   ERROR: UNBALANCED QUOTATION MARKS"));
          out(st, "  " + std::string(47, '*'));
          erstop(st);
        }
        line[r] = ' ';
        for (size_t k = q + 1; k < r; ++k) {
          if (line[k] == ' ') line[k] = kProtectedBlank;
          if (line[k] == '*') line[k] = kProtectedStar;
        }
      }
    }
    // a line holds at most 127 columns besides file names (path checks it)
    const int len = static_cast<int>(line.size());
    // Columns past the end read as blanks, which ends the last word without a separate test.
    auto at = [&](int p) { return p < len ? line[static_cast<size_t>(p)] : ' '; };
    int pos = 0;
    auto skip = [&] {
      while (pos < len && isDelimiter(at(pos))) ++pos;
    };
    skip();
    if (pos >= len) continue;
    bool nextLine = false;
    while (!nextLine) {
      // one word from the current column
      std::string word;
      bool special = false;
      for (;;) {
        const char c = at(pos);
        if (isDelimiter(c)) break;
        // Reached only when a 17th character would join the word; a delimiter or special character
        // right after the 16th has already ended it.
        if (word.size() == 16 && !fileValue) wordTooLong(st, word + c);
        if (c == '=' && word.empty()) {
          special = true;
          break;
        }
        word += c;
        ++pos;
        if (pos < len && isSpecial(at(pos))) break;
      }
      if (!special) {
        skip();
        push(word);
        if (word == "TITLE") {
          if (pos >= len) {
            // the title text is not captured; scanning resumes at the first line with "="
            for (;;) {
              if (!path(st, line)) return;
              if (line.substr(0, kColumns).find('=') != std::string::npos) break;
            }
            // Holds on to the line just found; otherwise the outer loop would read the next one
            // over it.
            haveLine = true;
            nextLine = true;
            continue;
          }
          const size_t eq = line.find('=', static_cast<size_t>(pos));
          if (eq == std::string::npos || eq >= static_cast<size_t>(len)) {
            box(st, 1, 47, {" " + std::string("   ERROR: MISSING = AFTER TITLE STATEMENT")});
            erstop(st);
          }
          std::string text;
          // The bound of 80 is a column of the line, not a length of the text: with "=" in index
          // 5, at most 74 characters are taken.
          for (size_t k = eq + 1; k < line.size() && k < 80 && line[k] != ';'; ++k) text += line[k];
          if (!text.empty()) st.title = field(text, 80);
          // pos has not moved past the "=", so the title is also cut into words, and the
          // 16-character limit applies to them.
          continue;  // the "=", the title words and the ";" are words as well
        }
        if (pos >= len) break;
        // Delimiters were skipped after the word, so "A = 1" and "A=1" give the same words.
        if (!isSpecial(at(pos))) continue;
      }
      // a special character alone
      push(std::string(1, at(pos)));
      ++pos;
      skip();
      if (pos >= len) nextLine = true;
    }
  }
}

}  // namespace nivostat
