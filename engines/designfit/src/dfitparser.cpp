// The command-language reader of DesignFit: syntax file, word stack, statements and options.
#include "dfitparser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>
#include <type_traits>

#include "dfitutils.h"
#include "shared/characters.h"
#include "shared/filenames.h"
#include "shared/io_error.h"
#include "shared/list_input.h"
#include "shared/run_files.h"
#include "shared/scan.h"

namespace designfit {

namespace {

// Turns the syntax file into a filled Model. gzlminput opens the report and the syntax file,
// checks line widths, scans for a few early settings, handles a GVD deck, then calls setup, whose
// result datapass uses. setup has stack split the statements into words, part locate the
// statements in them, gzlmpar read the options, and anames, initvals and select turn the rest into
// names, values and INPUT positions. The word stack in Model, with one-based positions, and the
// tables iws, rws and cws are the shared state. Errors go through fail or erstop, which throw, so
// code after such a call may rely on the checked condition.
constexpr int kStatementWidth = 127;
// Inside quotes splitLine replaces a blank and a star by these two codes, so that a quoted name
// stays one word and its star is not taken for the "*" of a subscript list. unprotect puts the
// original characters back once the names have been expanded.
constexpr char kProtectedBlank = static_cast<char>(176);
constexpr char kProtectedStar = static_cast<char>(177);

// Statement keywords (cells 1..30 of the keyword table; blank cells are never found).
const std::array<std::string, 31> kKeywords = {
    "",           "GZLMOPTIONS", "INFILE",    "INPUT",     "STRATUM",  "CLUSTER",      "FREQ",
    "POPULATIONSIZES", "INTERCEPT", "LINK",   "COVARS",    "DEPVAR",   "MISSING_DAT",  "SAMPLINGRATES",
    "TITLE",      "RESERVE1",    "LINK",      "SCALE",     "",         "NEGBINPAR",    "NEGBINVAL",
    "OFFSET",     "NTRIALS",     "FPC",       "WEIGHT",    "DISPERSION", "DISTRIBUTION", "RESERVE4",
    "RESERVE5",   "",            ""};
// The values index kKeywords as well as the pos and end arrays of Statements, so a keyword must
// keep the same cell in the table and here. The explicit 17 and 19 step over cells that have no
// enumerator.
enum Kw {
  kwGzlm = 1, kwInfile, kwInput, kwStratum, kwCluster, kwFreq, kwPopulation, kwIntercept, kwLink,
  kwCovars, kwDepvar, kwMissingDat, kwSampling, kwTitle, kwScale = 17, kwNegbinpar = 19, kwNegbinval,
  kwOffset, kwNtrials,
  kwFpc, kwWeight, kwDispersion, kwDistribution
};

// Separators end a word and are dropped, whereas the characters of isSingle end a word and are
// kept as words of their own. "A(B:C)" therefore becomes A, B, ":" and C.
bool isSeparator(char c) { return c == '(' || c == ',' || c == ')' || c == ' '; }
bool isSingle(char c) { return c == '=' || c == ';' || c == ':' || c == '*' || c == '\\'; }

std::string leftAdjusted(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string rtrim(const std::string& s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// One list-directed value of a text, read by `read` from a reader of that text alone; false
// when the text is empty, a null value or no number.
template <typename Read>
bool listRead(const std::string& text, Read read) {
  // A leading "," is a null value and a leading "/" ends list-directed input; in both cases the
  // reader would leave the target unset without an error, so they are refused here.
  const std::string tok = trimmed(text);
  if (tok.empty() || tok[0] == ',' || tok[0] == '/') return false;
  bool given = false;
  engines::ListReader r([&](std::string& line) {
    // The text is handed over once and the next request reports the end of input, so a read that
    // wants more values than the text holds cannot go on to another line.
    if (given) return false;
    line = text;
    given = true;
    return true;
  });
  try {
    return read(r);
  } catch (const engines::IoError&) {
    return false;
  }
}

// A real that is a finite number.
bool listReal(const std::string& text, double& x) {
  // x is written only after the count and the finite check have passed, so a caller's default
  // survives a refused text.
  return listRead(text, [&](engines::ListReader& r) {
    double v = 0.0;
    if (r.readReals(&v, 1) != 1 || !std::isfinite(v)) return false;
    x = v;
    return true;
  });
}

// A whole number of the syntax: within [lo, hi], outside it (a whole number of any number of
// digits), or none at all. n is the number, or, beyond the 64-bit integers, the largest of its sign.
enum class Whole { inside, outside, none };
// The order of the two attempts matters: the reader handles what fits in 64 bits, and the digit
// test afterwards separates a number that is too long from text that is no number. n is also
// written when the answer is none, so callers must look at the result before they use n.
Whole listWhole(const std::string& text, long long lo, long long hi, long long& n) {
  int64_t v = 0;
  if (listRead(text, [&](engines::ListReader& r) { return r.readInts(&v, 1) == 1; })) {
    n = v;
    return v < lo || v > hi ? Whole::outside : Whole::inside;
  }
  // digits beyond the 64-bit integers
  const std::string tok = trimmed(text);
  // A sign must be followed by at least one digit: "-" alone has size 1 and first 1, hence none.
  // Twenty nines do not fit in 64 bits but consist of digits, hence outside, with n the largest
  // integer.
  const size_t first = !tok.empty() && (tok[0] == '-' || tok[0] == '+') ? 1 : 0;
  const bool digits = tok.size() > first && tok.find_first_not_of("0123456789", first) == std::string::npos;
  n = !tok.empty() && tok[0] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return digits ? Whole::outside : Whole::none;
}

// A whole number from -1000000000 to 1000000000.
bool listInt(const std::string& text, int& n) {
  long long v = 0;
  if (listWhole(text, -1000000000, 1000000000, v) != Whole::inside) return false;
  n = static_cast<int>(v);
  return true;
}

// Names given in the syntax: "\" or "/" separate folders; a name that is not absolute is
// taken in the syntax file's folder; a drive part is refused.
std::string syntaxRelative(Run& run, const std::string& name) {
  // The folder and the name are joined without adding a slash, so run.syntaxDir must already end
  // in one when it is not empty. The slashes are converted before the test for an absolute name,
  // so a leading "\" counts as absolute too.
  const std::string n = trimmed(name);
  if (engines::hasDrivePart(n))
    fail(run, "The file name " + n + " holds a drive part;", "give a path relative to the syntax file's folder!");
  const std::string s = engines::toSlashes(n);
  if (!s.empty() && s[0] == '/') return s;
  return run.syntaxDir.empty() ? s : run.syntaxDir + s;
}

// A position outside the stack gives an empty string. Callers use this to look ahead, as with
// word(m, w + 1), without testing for the end of the stack first. The reference points into chnam
// and must not be kept across a call of store.
const std::string& word(const Model& m, int w) {  // one-based
  static const std::string none;
  return w >= 1 && w <= static_cast<int>(m.chnam.size()) ? m.chnam[w - 1] : none;
}

}  // namespace

std::string upcase(const std::string& s) {
  std::string out;
  engines::CaseBounds b;
  b.blankControls = true;
  if (s.empty()) return out;
  engines::upcase(s, out, static_cast<int>(s.size()), b);
  return out;
}

int ichkarg(const std::string& text, const std::string& key) {
  return engines::ichkarg({text}, 1, key, static_cast<int>(key.size()));
}

bool digitf(char c) { return c >= '0' && c <= '9'; }

// Looks at the first length characters, drops blanks and NULs, puts the rest in upper case and
// keeps at most 30 of them, then pads or cuts to length. "a b c" with length 5 gives "ABC" and two
// blanks.
std::string convert(const std::string& text, size_t length) {
  std::string out;
  for (size_t i = 0; i < std::min(length, text.size()) && out.size() < 30; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\0') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  out.resize(length, ' ');
  return out;
}

// Reads fixed columns of a text laid out as hhmmss.mmm: "134502.250" gives 13, 45, 2 and 250.
// Column 6, the point, belongs to no field. Columns past the end of the text and characters that
// are not digits add nothing, so an empty text gives four zeros.
void gettim_f(const std::string& clock, int& h, int& m, int& s, int& ms) {
  auto field = [&](size_t at, size_t width) {
    int v = 0;
    for (size_t i = at; i < at + width && i < clock.size(); ++i)
      if (digitf(clock[i])) v = 10 * v + (clock[i] - '0');
    return v;
  };
  h = field(0, 2);
  m = field(2, 2);
  s = field(4, 2);
  ms = field(7, 3);
}

void gettim_f(int& h, int& m, int& s, int& ms) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // The milliseconds come from the same reading of the clock as the seconds, so the two parts
  // cannot belong to different moments. The time is then formatted and handed to the overload
  // above, which keeps one definition of the column layout.
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%03lld", local.tm_hour, local.tm_min, local.tm_sec, millis);
  gettim_f(text, h, m, s, ms);
}

// A call with flag 0 stores the starting hour in hour0, which later calls must pass back. An hour
// below it means that midnight has passed, so a day is added: a start at 23 h and a call at
// 00:10:00 give 600 + 86400 = 87000 seconds, and differences stay positive.
double timer_f(int flag, int& hour0, int h, int m, int s, int ms) {
  if (flag == 0) hour0 = h;
  const double seconds = (((60.0 * h + m) * 60.0 + s) * 1000.0 + ms) * 0.001;
  return h < hour0 ? seconds + 86400.0 : seconds;
}

double timer_f(int flag, int& hour0) {
  int h = 0, m = 0, s = 0, ms = 0;
  gettim_f(h, m, s, ms);
  return timer_f(flag, hour0, h, m, s, ms);
}

// Asks up to ten times and gives up at once when unit 5 has no more input; in both cases the
// result is empty, which the caller must handle.
std::string askName(Run& run, const std::string& prompt) {
  for (int tries = 0; tries < 10; ++tries) {
    run.units.writeLine(6, "  " + prompt);
    std::string answer;
    if (!run.units.readLine(5, answer)) break;
    answer = answer.substr(0, std::min<size_t>(256, answer.size()));
    // An answer counts when something stands in its first five columns. One that starts further to
    // the right is treated as blank and the question is repeated.
    if (!trimmed(answer.substr(0, std::min<size_t>(5, answer.size()))).empty()) return trimmed(answer);
  }
  return {};
}

namespace {

// The end of a run stopped by an error: the reasons on the console as one line.
[[noreturn]] void stopRun() {
  // takeReasons empties the list that noteReason fills, so the reasons can be put back in joined
  // form. The last two become one entry: r1, r2, r3 turn into r1 and "r2 r3". With fewer than two
  // there is nothing to join.
  std::vector<std::string> reasons = takeReasons();
  if (reasons.size() >= 2) {
    reasons[reasons.size() - 2] += " " + reasons.back();
    reasons.pop_back();
  }
  for (const std::string& r : reasons) noteReason(r);
  throw Stop{1};
}

}  // namespace

// Ends the run by the Stop exception thrown in stopRun, so objects on the stack are still
// destroyed. Call it after the specific message has been written, because it adds just the general
// pointer to the output file.
[[noreturn]] void erstop(Run& run) {
  printerror(run.units, kReport, " A syntax error was detected - See the output file ",
             trimmed(run.outputName) + " for details.");
  stopRun();
}

[[noreturn]] void dataFail(Run& run, const std::string& line1, const std::string& line2) {
  printerror(run.units, kReport, line1, line2);
  stopRun();
}

// The comparison uses the identity of the file, not the spelling of its name. An empty result
// means no clash, and a path without an identity also gives it.
std::string syntaxFileAs(const Run& run, const std::string& path, const std::string& use) {
  const auto id = engines::fileIdentity(path);
  if (!id || id != engines::fileIdentity(run.syntaxName)) return "";
  return trimmed(run.syntaxName) + " is the syntax file of this run and cannot also be the " + use;
}

// Lets a caller tell two cases apart: an existing file that could not be opened gives the text of
// the exception, a file that does not exist gives an empty string. With the error code argument a
// failed lookup counts as not existing instead of throwing.
std::string openFailure(const std::string& path, const engines::IoError& e) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? e.what() : "";
}

// The usual way out for a wrong statement. Because it does not return, the callers below go on
// without an else branch and use the checked value directly.
[[noreturn]] void fail(Run& run, const std::string& line1, const std::string& line2) {
  printerror(run.units, kReport, line1, line2);
  erstop(run);
}

void openExport(Run& run, int unit, const std::string& name, const std::string& use) {
  // the names were checked before the run began when the options could be seen there; a
  // statement the early look missed is checked here, before the file is opened
  if (!run.files.written(name)) {
    // output returns the text of a clash with another file of the run, or an empty string when the
    // name may be used. The check has to come before openStaged so that a clashing file is not
    // touched.
    if (const std::string clash = run.files.output(name, use); !clash.empty()) fail(run, clash);
  }
  run.units.openStaged(unit, name, engines::UnitTable::Form::Text);
}

// ---------------------------------------------------------------------------------------------
// Statement lines and words

namespace {

// The stop for a statement line wider than the statement width: its text past the width, and
// the line's number when one is given (number > 0).
[[noreturn]] void lineTooLong(Run& run, const std::string& t, int number) {
  // t must be longer than 127 characters, since its text from column 128 on is cut out here. At
  // most 30 characters of that are shown, and a shorter remainder is moved to the right: 10
  // surplus characters are preceded by 20 blanks.
  const std::string rule = "  " + std::string(60, '-');
  std::string rest = t.substr(kStatementWidth);
  rest = rest.size() >= 30 ? rest.substr(0, 30) : std::string(30 - rest.size(), ' ') + rest;
  run.units.writeLine(kReport, "");
  run.units.writeLine(kReport, rule);
  run.units.writeLine(kReport, "       THE FOLLOWING SECTION OF THE INPUT SPECIFICATIONS:");
  run.units.writeLine(kReport, "       " + rest);
  run.units.writeLine(kReport, "       EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS ");
  if (number > 0) run.units.writeLine(kReport, "       (LINE " + std::to_string(number) + " OF THE SYNTAX FILE)");
  noteReason("A STATEMENT LINE" + (number > 0 ? " (LINE " + std::to_string(number) + " OF THE SYNTAX FILE)" : std::string()) +
             " EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS");
  run.units.writeLine(kReport, rule);
  erstop(run);
}

}  // namespace

bool path(Run& run, std::string& line) {
  for (;;) {
    if (!run.units.readLine(kSyntax, line)) return false;
    const std::string adj = leftAdjusted(line);
    if (adj.empty() || adj[0] == '!') continue;
    const std::string t = rtrim(line);
    if (t.size() > static_cast<size_t>(kStatementWidth)) {
      // This reader does not count lines, so it passes 0 and the message leaves the number out.
      lineTooLong(run, t, 0);
    }
    return line.compare(0, 2, "/*") != 0;
  }
}

namespace {

// Compares five characters, so longer words that begin with TITLE, in upper or lower case, count
// as well.
bool isTitleWord(const std::string& w) { return upcase(w).compare(0, 5, "TITLE") == 0; }

void store(Run& run, Model& m, const std::string& w) {
  if (static_cast<int>(m.chnam.size()) >= kWords)
    fail(run, "More than the maximimum number of 5000 words were found in the syntax file!");
  m.chnam.push_back(w);
}

// True between the "=" of a statement that names a file (INFILE=, POPULATIONSIZES=,
// SAMPLINGRATES=) and its ";": such words are parts of a file name, not limited to 16 characters.
bool inFileName(const Model& m) {
  // Walks back over the words stored so far. After INFILE and "=" the search meets "=" with INFILE
  // before it and answers true; once ";" has been stored it stops there and answers false. The
  // statement may run over several lines, since the stack holds them all.
  for (size_t k = m.chnam.size(); k-- > 0;) {
    if (m.chnam[k] == ";") return false;
    if (m.chnam[k] != "=") continue;
    if (k == 0) return false;
    const std::string key = upcase(trimmed(m.chnam[k - 1]));
    return key == "INFILE" || key == "POPULATIONSIZES" || key == "SAMPLINGRATES";
  }
  return false;
}

// Splits one statement line into words; true when the line ends with a TITLE word.
bool splitLine(Run& run, Model& m, std::string line, bool quotes) {
  // Padding to the full width makes each column index below 127 valid in the loops that follow.
  line = padded(line, kStatementWidth);
  const int L = kStatementWidth;
  if (quotes) {
    size_t from = 0;
    for (;;) {
      const size_t a = line.find('\'', from);
      if (a == std::string::npos) break;
      // The quotation marks themselves become blanks and so act as separators. What lies between
      // them is protected: 'my var' reaches the word loop as one word. A second mark must be on
      // the same line, otherwise the run stops.
      line[a] = ' ';
      const size_t b = line.find('\'', a + 1);
      if (b == std::string::npos) fail(run, "Unbalanced quotation marks!");
      line[b] = ' ';
      for (size_t k = a + 1; k < b; ++k) {
        if (line[k] == ' ') line[k] = kProtectedBlank;
        else if (line[k] == '*') line[k] = kProtectedStar;
      }
      from = b + 1;
    }
  }
  // Columns past the line read as a blank, which is a separator, so a word that reaches the last
  // column ends like the others.
  auto at = [&](int i) { return i < L ? line[i] : ' '; };
  int i = 0;
  while (i < L && isSeparator(line[i])) ++i;
  if (i >= L) return false;
  for (;;) {
    // a word from column i
    std::string w;
    int count = 0;
    bool single = false;  // "=" as the first character of a word
    for (;;) {
      const char ch = at(i);
      if (isSeparator(ch)) break;
      // Counting before the character is added allows exactly 16 characters: the stop comes at the
      // 17th, with the first 16 still in w for the message.
      if (++count == 17 && !inFileName(m))
        fail(run, "The word " + trimmed(w.substr(0, 16)) + ".. consist of more than 16 characters!");
      // Reached when a line begins with "=", for instance with LINK on one line and "= LOG" on the
      // next. The column stays on "=", and the code at the end of the outer loop stores it.
      if (ch == '=' && w.empty()) {
        single = true;
        break;
      }
      w += ch;
      ++i;
      // Leaves the column on the single character so that it is stored right after the word before
      // it: "A:B" gives A, then ":", and the next round starts at B.
      if (isSingle(at(i))) break;
    }
    if (!single) {
      while (i < L && isSeparator(line[i])) ++i;
      store(run, m, w);
      // Tells stack that the "=" of the title is still to come, on a later line.
      if (i >= L) return isTitleWord(w);
      if (isTitleWord(w)) {
        // The title is copied from the line itself, from behind "=" up to ";" or column 80, so its
        // blanks and commas are kept. The scan position does not move: "=" and the words of the
        // title also go on the stack, where part needs the "=" to recognise the statement.
        const size_t eq = line.find('=', static_cast<size_t>(i));
        if (eq == std::string::npos || eq >= static_cast<size_t>(L)) fail(run, "Missing = in the TITLE command!");
        std::string t;
        for (size_t j = eq + 1; j < 80 && line[j] != ';'; ++j) t += line[j];
        if (!t.empty()) m.title = padded(t, 80);
      }
      if (!isSingle(at(i))) continue;
    }
    // a single-character word
    store(run, m, std::string(1, at(i)));
    ++i;
    while (i < L && isSeparator(line[i])) ++i;
    if (i >= L) return false;
  }
}

}  // namespace

// Fills the word stack anew from the current position of the syntax unit, so the unit must stand
// at the first statement line.
void stack(Run& run, Model& m) {
  m.chnam.clear();
  std::string line;
  while (path(run, line)) {
    // A line with TITLE is split without treating quotation marks, because an apostrophe in a
    // title would otherwise count as an unbalanced mark.
    const bool title = upcase(line.substr(0, std::min<size_t>(line.size(), kStatementWidth))).find("TITLE") !=
                       std::string::npos;
    bool titleAtEnd = splitLine(run, m, line, !title);
    // The keyword TITLE was the last word of its line. Lines are read on until one has an "=",
    // those before it are dropped, and that line is split without quote handling. If the
    // statements end first, the stack is complete as it stands.
    while (titleAtEnd) {
      bool found = false;
      while (path(run, line)) {
        if (line.substr(0, std::min<size_t>(line.size(), kStatementWidth)).find('=') != std::string::npos) {
          found = true;
          break;
        }
      }
      if (!found) return;
      titleAtEnd = splitLine(run, m, line, false);
    }
  }
}

// Finds for each keyword cell the word that starts the statement and the word that ends it. It
// also checks the structure, so that the later functions can rely on pos and end; a pos of 0 means
// the statement is absent.
Statements part(Run& run, const Model& m) {
  Statements st;
  const int n = static_cast<int>(m.chnam.size());
  for (int k = 1; k <= 30; ++k) {
    if (kKeywords[k].empty()) continue;
    for (int w = 1; w <= n - 1; ++w) {
      if (upcase(word(m, w)) != kKeywords[k]) continue;
      // Requiring a following "=" keeps a variable that bears the name of a keyword from being
      // taken for the statement: in "INPUT = FREQ AGE; FREQ = FREQ;" the first FREQ is followed by
      // AGE and is passed over. GZLMOPTIONS has no "=" of its own and is accepted without it.
      if (k == kwGzlm || word(m, w) == "RESERVE5" || word(m, w + 1) == "=") {
        st.pos[k] = w;
        break;
      }
    }
  }
  if (st.pos[kwGzlm] == 0) fail(run, "Missing ; and/or misspelt keyword in the GZLMOptions command!");
  for (int k = 2; k <= 30; ++k) {
    if (st.pos[k] == 0) continue;
    if (st.pos[k] == 1 || word(m, st.pos[k] - 1) != ";")
      fail(run, "Missing ; before the " + trimmed(word(m, st.pos[k])) + " command",
           "and/or GZLMOptions command is not on the first line!");
  }
  // end is the position of the ";" itself, so with "=" at pos + 1 the content of a statement is
  // pos + 2 to end - 1. The functions below count on this.
  for (int k = 1; k <= 30; ++k) {
    if (st.pos[k] == 0) continue;
    int e = st.pos[k];
    while (e <= n && word(m, e) != ";") ++e;
    st.end[k] = e;  // n+1 when the statement has no ";"
  }
  // Checks from the other side: a word that follows a ";" must be a keyword. This catches misspelt
  // statements, which the search above simply does not find. The loop stops before the last word,
  // so a closing ";" needs nothing after it.
  int first = 1;
  while (first <= n && word(m, first)[0] != ';') ++first;
  for (int w = first; w <= n - 1; ++w) {
    if (word(m, w)[0] != ';') continue;
    const std::string next = upcase(word(m, w + 1));
    bool ok = false;
    for (int k = 1; k <= 30; ++k) ok = ok || (!kKeywords[k].empty() && next == kKeywords[k]);
    if (!ok) fail(run, "The keyword " + trimmed(word(m, w + 1)) + " is misspelt");
  }
  return st;
}

// Sets the defaults first, so options that are not given, or an empty command, leave a usable set
// of values.
void gzlmpar(Run& run, Model& m, const Statements& st) {
  m.maxiter = 100;
  m.converge = 1.0E-5;
  m.iterdetails = 0;
  m.method = 1;
  m.rawdata = 0;
  m.varadjust = 0;
  const int p = st.pos[kwGzlm];
  // An option takes three words: name, "=" and value. "GZLMOPTIONS METHOD = NEWTON MAXITER = 50 ;"
  // has pos 1 and end 8, hence count 6, two options. A remainder in the division by 3 shows that a
  // word is missing or too many.
  const int count = st.end[kwGzlm] - p - 1;
  if (count <= 0) return;
  if (count % 3 != 0) fail(run, " Missing = or keyword for an option on the DesignFit command!");
  // Looks for the option name among the words of the command and returns the word two places
  // further on, or an empty string when that lies past the command. v is left alone when the
  // option is absent.
  auto value = [&](const std::string& option, std::string& v) {
    for (int w = p + 1; w <= p + count; ++w) {
      if (upcase(word(m, w)) == option) {
        v = w + 2 <= p + count ? word(m, w + 2) : std::string();
        return true;
      }
    }
    return false;
  };
  std::string v;
  // each refusal names the option and its value as written
  // any count of iterations the integers hold; none at all would give no estimates
  if (value("MAXITER", v)) {
    long long maxiter = 0;
    // The two kinds of failure get different messages: "0" is outside and below 1, "3000000000" is
    // outside and above 2147483647, and "abc" is no whole number.
    const Whole w = listWhole(v, 1, std::numeric_limits<int>::max(), maxiter);
    if (w == Whole::none)
      fail(run, "The MAXITER option in the GZLMOptions command is not a whole number! (MAXITER = " + v + ")");
    if (w == Whole::outside)
      fail(run, std::string("The MAXITER option in the GZLMOptions command must be ") +
                    (maxiter < 1 ? "1 or more!" : "at most " + std::to_string(std::numeric_limits<int>::max()) + "!") +
                    " (MAXITER = " + v + ")");
    m.maxiter = static_cast<int>(maxiter);
  }
  if (value("CONVERGE", v) && !listReal(v, m.converge))
    fail(run, "The CONVERGE option in the GZLMOptions command is not a number! (CONVERGE = " + v + ")");
  // a criterion of 1 or more would take the start values for the estimates, one of 0 or less is
  // never met
  if (!(m.converge > 0.0 && m.converge < 1.0))
    fail(run, "The CONVERGE option in the GZLMOptions command must lie above 0 and below 1! (CONVERGE = " + v + ")");
  if (value("ITERDETAILS", v) && upcase(v) != "YES" && upcase(v) != "NO")
    fail(run, "The ITERDETAILS option in the GZLMOptions command must be YES or NO! (ITERDETAILS = " + v + ")");
  if (value("OUTPUT", v) && upcase(v) != "RAWDATA" && upcase(v) != "RESIDUALS" && upcase(v) != "ALL")
    fail(run, "The OUTPUT option in the GZLMOptions command must be RAWDATA, RESIDUALS or ALL! (OUTPUT = " + v + ")");
  if (value("ITERDETAILS", v) && upcase(v).compare(0, 3, "YES") == 0) m.iterdetails = 1;
  if (value("VARADJUST", v) && v.compare(0, 3, "YES") == 0) m.varadjust = 1;
  if (value("METHOD", v)) {
    const std::string u = upcase(v);
    if (u == "NEWTON") m.method = 2;
  }
  // ALL switches on both outputs. rawdata is tested at the end of setup, which then opens the
  // raw-data file.
  if (value("OUTPUT", v)) {
    const std::string u = upcase(v);
    if (u == "RAWDATA" || u == "ALL") m.rawdata = 1;
    if (u == "RESIDUALS" || u == "ALL") m.residuals = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Name and value lists

void select(const std::vector<std::string>& cand, const std::vector<std::string>& names,
            std::vector<int>& result, int& count) {
  // result(i) is the one-based position in cand, negative when the name carries a "$", and 0 when
  // nothing matches; count tells how many matched. With candidates AGE and SEX, "SEX$" gives -2.
  // The first match wins, so duplicates in cand resolve to the earlier one.
  result.assign(names.size(), 0);
  count = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = padded(names[i], 9);
    for (size_t j = 0; j < cand.size(); ++j) {
      const std::string c = rtrim(cand[j]);
      if (c.empty() || name.compare(0, c.size(), c) != 0 || c.size() >= 9) continue;
      // The character behind the matched part must be a blank or "$", which keeps AGE from
      // matching AGE2. Candidates of nine or more characters were skipped above, so this index
      // stays inside the padded name.
      const char after = name[c.size()];
      if (after == ' ' || after == '$') {
        result[i] = after == ' ' ? static_cast<int>(j + 1) : -static_cast<int>(j + 1);
        ++count;
        break;
      }
    }
  }
}

void iselect(const std::vector<std::string>& cand, const std::vector<std::string>& names,
             std::vector<int>& flags) {
  // Sets flags to 1 and does not clear them, so calls for several statements add up and a variable
  // used twice is still counted once. The comparison covers the nine padded characters, and names
  // without a match are passed over.
  for (const std::string& n : names) {
    const std::string name = padded(n, 9);
    for (size_t j = 0; j < cand.size(); ++j) {
      if (padded(cand[j], 9) == name) {
        if (j < flags.size()) flags[j] = 1;
        break;
      }
    }
  }
}

namespace {

struct Greek {
  const char* prefix;
  int code;
};
const Greek kGreek[] = {{"galpha", 224}, {"gbeta", 225},  {"ggamma", 226}, {"gpie", 227},
                        {"GSIGMA", 228}, {"gsigma", 229}, {"gmu", 230},    {"gtau", 231},
                        {"gphi", 232},   {"gtheta", 233}, {"GOMEGA", 234}, {"gdelta", 235}};

// A leading prefix is replaced by its one-character code, and the rest is cut so that prefix and
// rest cover at most eight characters of the word: "gbeta12" becomes code 225 followed by "12".
// The comparison respects case, which is what tells GSIGMA from gsigma.
std::string greek(const std::string& w) {
  for (const Greek& g : kGreek) {
    const size_t l = std::char_traits<char>::length(g.prefix);
    if (w.compare(0, l, g.prefix) == 0) {
      const std::string rest = w.size() > l ? w.substr(l, 8 - l) : std::string();
      return std::string(1, static_cast<char>(g.code)) + rest;
    }
  }
  return w;
}

std::string unprotect(std::string n) {
  for (size_t i = 0; i < n.size() && i < 8; ++i) {
    if (n[i] == kProtectedBlank) n[i] = ' ';
    else if (n[i] == kProtectedStar) n[i] = '*';
  }
  return n;
}

// The number at the end of a range name: stem and value; false without a proper number.
bool rangeNumber(const std::string& name, std::string& stem, int& number) {
  // "X10" gives the stem X and the number 10. More than three digits are refused before the
  // conversion, so stoi cannot overflow. The stem is set even in that case, so the caller has to
  // check the result first.
  const std::string n = rtrim(name.substr(0, std::min<size_t>(8, name.size())));
  size_t e = n.size();
  if (e == 0 || !std::isdigit(static_cast<unsigned char>(n[e - 1]))) return false;
  size_t b = e;
  while (b > 0 && std::isdigit(static_cast<unsigned char>(n[b - 1]))) --b;
  stem = n.substr(0, b);
  if (e - b > 3) return false;
  number = std::stoi(n.substr(b));
  return true;
}

void tooMany(Run& run) {
  fail(run, "A list names more than the 1000 entries of the program's tables!", "Shorten the list.");
}

}  // namespace

// Expands the word list of one statement into names padded to nine characters. found separates a
// statement that is absent (0) from one that is present but may be empty (1), a difference setup
// reports on. The Greek replacement is written back into the word stack, which is why the model is
// not const here.
std::vector<std::string> anames(Run& run, Model& m, int start, int end, int& found) {
  std::vector<std::string> out;
  found = 0;
  if (start == 0 || start == end) return out;
  found = 1;
  const int first = start + 2, last = end - 1;  // words between "=" and ";"
  for (int w = first; w <= last; ++w) m.chnam[w - 1] = greek(m.chnam[w - 1]);
  auto put = [&](const std::string& n) {
    if (static_cast<int>(out.size()) >= kTable) tooMany(run);
    out.push_back(padded(unprotect(n), 9));
  };
  auto length = [](const std::string& s) { return engines::characterCount(rtrim(s)); };
  for (int w = first; w <= last; ++w) {
    const std::string a = word(m, w);
    // The form a : ni * nj must be tested before the range form, since both begin with a name and
    // ":". "b : 2 * 2" gives b1,1 b2,1 b1,2 b2,2, with the first subscript running fastest. A
    // subscript of 0 gives no names.
    if (w + 3 <= last && word(m, w + 1) == ":" && word(m, w + 3) == "*") {
      if (length(a) > 8) fail(run, "The name " + a + " exceeds the maximum length of 8 characters!");
      int ni = 0, nj = 0;
      long long si = 0, sj = 0;
      const Whole wi = listWhole(word(m, w + 2), 0, 99, si), wj = listWhole(word(m, w + 4), 0, 99, sj);
      if (wi == Whole::none || wj == Whole::none) fail(run, "The subscripts for " + a + " are not whole numbers!");
      if (wi == Whole::outside || wj == Whole::outside)
        fail(run, "The subscript for " + a + " is out of range: Minimum = 0*0, Maximum = 99*99!");
      ni = static_cast<int>(si);
      nj = static_cast<int>(sj);
      // The stem is shortened so that the result fits nine characters: four plus "12,10" makes
      // nine, five plus "9,9" makes eight.
      const std::string stem = a.substr(0, std::min<size_t>(a.size(), ni >= 10 || nj >= 10 ? 4 : 5));
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) put((stem + std::to_string(i) + "," + std::to_string(j)).substr(0, 9));
      // Four words are skipped here and the loop adds one, so the next round starts behind the
      // second subscript.
      w += 4;
    } else if (w + 1 <= last && word(m, w + 1) == ":") {
      // The range "X1 : X3" gives X1, X2 and X3. Both names need the same stem, and an end number
      // below the start gives no names.
      const std::string b = word(m, w + 2);
      if (length(a) > 8 || length(b) > 8)
        fail(run, "The name " + a + " and/or " + b, " exceeds the maximum length of 8 characters!");
      std::string sa, sb;
      int na = 0, nb = 0;
      if (!rangeNumber(a, sa, na) || !rangeNumber(b, sb, nb))
        fail(run, "The names " + a + " and " + b + " do not form a range", "of numbered names (numbers 0 to 999)!");
      if (sa != sb) fail(run, "The names " + sa + " and " + sb + " do not correspond!");
      for (int k = na; k <= nb; ++k) put((sa + std::to_string(k)).substr(0, 9));
      w += 2;
    } else {
      if (length(a) > 8) fail(run, "The name " + a + " exceeds the maximum length of 8 characters!");
      put(a.substr(0, std::min<size_t>(8, a.size())));
    }
  }
  return out;
}

// The counterpart of anames for numbers. found has the same meaning, so an absent statement and
// one without values can be told apart.
std::vector<double> initvals(Run& run, const Model& m, int start, int end, int& found) {
  std::vector<double> out;
  found = 0;
  if (start == 0 || start == end) return out;
  found = 1;
  auto bad = [&]() {
    const std::string rule = "  " + std::string(48, '-');
    run.units.writeLine(kReport, "");
    run.units.writeLine(kReport, "");
    run.units.writeLine(kReport, rule);
    run.units.writeLine(kReport, "    INVALID NUMERIC INPUT IN COVARIANCE PATTERN ");
    run.units.writeLine(kReport, "    OR COVARIANCE VALUES OR FIX VALUES PARAGRAPH");
    run.units.writeLine(kReport, rule);
    noteReason("INVALID NUMERIC INPUT IN COVARIANCE PATTERN OR COVARIANCE VALUES OR FIX VALUES PARAGRAPH");
    // erstop throws, so control does not come back from bad, and the values tested before its
    // calls may be used afterwards.
    erstop(run);
  };
  const int last = end - 1;
  for (int w = start + 2; w <= last; ++w) {
    double v = 0.0;
    if (word(m, w + 1) == ":") {
      // a : b value, the value b - a + 1 times: a and b any whole numbers, the count within the tables
      constexpr long long kWide = 1000000000000000000LL;
      // "1 : 4 0.5" puts 0.5 into the list four times. The limit of 10^18 either way keeps b - a +
      // 1 at or below 2 * 10^18 + 1, which fits in 64 bits, so the count can be compared with the
      // table size without overflow.
      long long a = 0, b = 0;
      const Whole wa = listWhole(word(m, w), -kWide, kWide, a), wb = listWhole(word(m, w + 2), -kWide, kWide, b);
      if (wa == Whole::none || wb == Whole::none || !listReal(word(m, w + 3), v)) bad();
      if (wa == Whole::outside || wb == Whole::outside || (b >= a && b - a + 1 > kTable - static_cast<long long>(out.size())))
        tooMany(run);
      for (long long k = a; k <= b; ++k) out.push_back(v);
      w += 3;
    } else {
      if (!listReal(word(m, w), v)) bad();
      if (static_cast<int>(out.size()) >= kTable) tooMany(run);
      out.push_back(v);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Interpretation

void setup(Run& run, Model& m) {
  // The tables are cleared before anything is stored, so entries that no statement fills are 0 or
  // blank. The calls then depend on each other: stack supplies the words, part the positions, and
  // gzlmpar and the rest read through those positions.
  std::fill(m.iws.begin(), m.iws.end(), 0);
  std::fill(m.rws.begin(), m.rws.end(), 0.0);
  std::fill(m.cws.begin(), m.cws.end(), std::string(9, ' '));
  m.intercept = 0;
  m.dispersion = 0;
  stack(run, m);
  m.scale = 2;
  m.dist = NOR;
  m.link = IDEN;
  int fpc = 0;
  const Statements st = part(run, m);
  gzlmpar(run, m, st);
  int found = 0;
  // found is shared by the calls of names and later of initvals, so it must be tested directly
  // after the call it belongs to; the next call overwrites it.
  auto names = [&](int k) { return anames(run, m, st.pos[k], st.end[k], found); };
  // Takes the words as they stand. File names must not go through anames, which would read ":" as
  // a range and refuse parts of more than eight characters.
  auto words = [&](int k) {
    std::vector<std::string> w;
    for (int i = st.pos[k] + 2; i <= st.end[k] - 1; ++i) w.push_back(unprotect(word(m, i)));
    return w;
  };

  // INFILE=
  if (st.pos[kwInfile] > 0) {
    std::string name;
    for (const std::string& w : words(kwInfile))
      for (char ch : w)
        if (ch != ' ' && ch != '\0') name += ch;
    if (name.size() > 127)
      fail(run, "The length of the file name specified in the SY command",
           "exceeds the permissible maximum of 127 characters");
    m.rawFile = name;
  }
  // POPULATIONSIZES= and SAMPLINGRATES=
  auto joined = [&](int k, const std::string& what) {
    // Blanks ended the words when the line was split, so one is put back between two words, except
    // next to ":" or "\", which were split off without a blank. The words a, "\", b, c give "a\b
    // c".
    std::string name;
    bool prevJoint = true;
    for (const std::string& w : words(k)) {
      const bool joint = w.find(':') != std::string::npos || w == "\\";
      if (!joint && !prevJoint) name += ' ';
      name += w;
      prevJoint = joint;
    }
    if (name.size() > 256) fail(run, "The " + what + " file name consist of more than 256 characters");
    return name;
  };
  if (st.pos[kwPopulation] > 0) m.populationFile = joined(kwPopulation, "Population Sizes");
  if (st.pos[kwSampling] > 0) m.samplingFile = joined(kwSampling, "Sampling Rates");

  // DISTRIBUTION=
  std::vector<std::string> v = names(kwDistribution);
  if (v.size() > 1) fail(run, "More than one distribution type specified.", "Correct the DISTRIBUTION= command!");
  if (v.size() == 1) {
    static const char* const dists[] = {"MUL", "BER", "POI", "NBIN", "BIN", "NOR", "INVG", "GAM"};
    // The code is the place in the list above, counted from one. It is compared elsewhere with
    // constants such as NOR and BER, so the order of the list must agree with them. The comparison
    // covers the padded word, so an abbreviation does not match.
    const std::string u = padded(upcase(v[0]), 8);
    int code = 0;
    for (int i = 0; i < 8 && code == 0; ++i)
      if (u == padded(dists[i], 8)) code = i + 1;
    if (code == 0)
      fail(run, "The option in the DISTRIBUTION= command is invalid! (DISTRIBUTION = " + trimmed(v[0]) + ")",
           "Valid options are: BER, BIN, GAM, INVG, MUL, NBIN, NOR, and POI ");
    m.dist = code;
  }
  // LINK=
  v = names(kwLink);
  if (found && v.empty()) fail(run, "Option omitted from the LINK= command!");
  if (v.size() == 1) {
    static const char* const links[] = {"LOGIT", "CLL", "PROBIT", "OLOGIT", "LOG", "IDEN", "OPROBIT", "OCLL", "PWR["};
    // The comparison covers four characters, so that "PWR[2]" is found by "PWR[" while the number
    // is still unread. Padding keeps LOG apart from LOGIT, since "LOG " and "LOGI" differ in the
    // fourth character.
    const std::string u = padded(upcase(v[0]), 8);
    int code = 0;
    for (int i = 0; i < 9 && code == 0; ++i)
      if (u.compare(0, 4, padded(links[i], 8), 0, 4) == 0) code = i + 1;
    const auto invalid = [&]() {
      fail(run, "The option in the LINK= command is invalid! Valid Options are:",
           "IDEN, LOG, LOGIT, PROBIT, CLL, PWR[<n>], OLOGIT, OPROBIT and OCLL. (LINK = " + trimmed(v[0]) + ")");
    };
    if (code == 0) invalid();
    if (code == PWR) {
      // The exponent is the text between column 4 and "]": in "PWR[-2]" the bracket is at 6, so
      // two characters are read and give -2. An empty pair of brackets, text that is no whole
      // number and 0 are refused.
      const size_t rb = u.find(']');
      if (rb == std::string::npos || rb < 4 || !listInt(u.substr(4, rb - 4), m.pwr) || m.pwr == 0) invalid();
    }
    m.link = code;
  }
  // INTERCEPT=
  v = names(kwIntercept);
  if (found && v.empty()) fail(run, "Option omitted from the INTERCEPT= command!");
  if (v.size() == 1) {
    const std::string u = upcase(v[0]);
    if (u.compare(0, 3, "YES") == 0) m.intercept = 1;
    else if (u.compare(0, 2, "NO") == 0) m.intercept = 0;
    else fail(run, "The option in the INTERCEPT= command is invalid! (INTERCEPT = " + trimmed(v[0]) + ")",
              "Valid Options are: Yes and No.");
  }
  // DISPERSION=
  v = names(kwDispersion);
  if (v.size() > 1) fail(run, "More than one dispersion option specified.", "Correct the DISPERSION= command!");
  // rws(2) holds the dispersion value. It stays 1 when the statement is absent or says YES, and a
  // number in the statement replaces it and leaves the flag for estimation at 0.
  m.rws[2] = 1.0;
  if (v.size() == 1) {
    if (upcase(v[0]).compare(0, 3, "YES") == 0) {
      m.dispersion = 1;
    } else {
      m.dispersion = 0;
      if (!listReal(v[0], m.rws[2]))
        fail(run, "The option in the DISPERSION= command is invalid! (DISPERSION = " + trimmed(v[0]) + ")",
             "Valid Options are: Yes and a numeric value.");
    }
  }
  // NEGBINPAR= and NEGBINVAL= have no meaning of their own: the dispersion is given by DISPERSION=
  for (const auto& [kw, name] : {std::pair<int, const char*>{kwNegbinpar, "NEGBINPAR"}, {kwNegbinval, "NEGBINVAL"}})
    if (st.pos[kw] != 0)
      fail(run, std::string("The ") + name + "= command is not supported: the dispersion is",
           "DISPERSION = YES (estimated) or DISPERSION = value (fixed).");
  // SCALE=
  v = names(kwScale);
  if (found && v.empty()) fail(run, "The scale type is omitted in the SCALE= command!");
  if (v.size() == 1) {
    static const char* const scales[] = {"ML", "NONE", "DEVIANCE", "PEARSON"};
    const std::string u = padded(upcase(v[0]), 8);
    int code = 0;
    for (int i = 0; i < 4 && code == 0; ++i)
      if (u == padded(scales[i], 8)) code = i + 1;
    if (code == 0)
      fail(run, "The option in the SCALE= command is invalid! (SCALE = " + trimmed(v[0]) + ")",
           "Valid Options are: None, Deviance, Pearson and ML.");
    m.scale = code;
  }
  // FPC=
  v = names(kwFpc);
  if (found && v.empty()) fail(run, "Misspelt option in the FPC= command!");
  if (v.size() == 1) {
    const std::string u = upcase(v[0]);
    if (u.compare(0, 3, "YES") == 0) fpc = 1;
    else if (u.compare(0, 2, "NO") == 0) fpc = 0;
    else fail(run, "The option in the FPC= command is invalid! (FPC = " + trimmed(v[0]) + ")", "Valid Options are: Yes and No.");
  }
  // INPUT=
  v = names(kwInput);
  if (!found) fail(run, "No INPUT= command was found!");
  const int nin = static_cast<int>(v.size());
  std::vector<std::string> inputs = v;
  m.inputNames.clear();
  for (const std::string& n : inputs) m.inputNames.push_back(trimmed(n));
  if (!m.gvd) {
    m.constcol = nin + 1;  // the constant column appended to every text record
    m.rawConstant = true;
  }
  // For text data constcol is nin + 1, one past the INPUT names, so the constant has no name there
  // and gets "intcept". When constcol lies within the INPUT list, the name of that column is used.
  const std::string constName = m.constcol <= nin ? inputs[m.constcol - 1] : padded("intcept", 9);
  std::vector<int> flags(nin, 0);
  // flags has one entry per INPUT name, so a constant column appended after them must not be
  // marked; the index would lie past the end.
  auto markConst = [&]() {
    if (m.constcol <= nin) flags[m.constcol - 1] = 1;
  };
  // cells and slots: cell k of cws, slot k+50 of iws
  auto place = [&](int at, const std::string& name, int slot) {
    // Name and slot of a cell are written together, 50 entries apart in their tables. The limit is
    // therefore tested on at + 50, the larger of the two indexes.
    if (at + 50 > kTable) tooMany(run);
    m.cws[at] = padded(name, 9);
    m.iws[at + 50] = slot;
  };
  for (int i = 0; i < nin; ++i) {
    if (i + 1 + 50 > kTable) tooMany(run);
    m.cws[i + 1] = inputs[i];
  }
  // STRATUM=, CLUSTER=, FREQ=
  struct Role {
    int kw;
    const char* deflt;
    const char* more1;
    const char* more2;
    const char* which;
  };
  const Role roles[3] = {
      {kwStratum, "Stratum", "More than one stratum variable specified!", "Correct the STRATUM= command", "STRATUM"},
      {kwCluster, "Cluster", "More than one cluster variable specified.", "Correct the CLUSTER= command!", "CLUSTER"},
      {kwFreq, "Freq", "More than one frequency variable specified!", "Correct the FREQ= command.", "FREQ"}};
  // One design role: its names are read and marked; then its cell gets the name and its slot
  // the name's INPUT position, or the default name and the constant column.
  int cell = nin + 1;
  auto readRole = [&](const Role& role) {
    const std::vector<std::string> n = names(role.kw);
    if (n.size() > 1) fail(run, role.more1, role.more2);
    iselect(inputs, n, flags);
    return n;
  };
  // only covariates are coded as categories: a "$" on a name of another role is refused
  auto categoricalRole = [&](const std::string& which) {
    fail(run, "Only the variables of the COVARS= command can be marked categorical ($)!",
         "Correct the " + which + "= command.");
  };
  // Places exactly one cell whether the role is named or not, which is what makes the fixed
  // positions in the header possible. An absent role, or one without a name, points to the
  // constant column. The return value tells whether a variable was named.
  auto lookupRole = [&](const Role& role, const std::vector<std::string>& n) {
    if (n.size() == 1) {
      std::vector<int> res;
      int cnt = 0;
      select(inputs, n, res, cnt);
      if (cnt == 0)
        fail(run, std::string("The name of the variable in the ") + role.which + "= command",
             "does not match any of the input variables!");
      if (res[0] < 0) categoricalRole(role.which);
      place(cell++, n[0], res[0]);
    } else {
      place(cell++, role.deflt, m.constcol);
      markConst();
    }
    return n.size() == 1;
  };
  bool named[3] = {false, false, false};
  for (int r = 0; r < 3; ++r) {
    const std::vector<std::string> n = readRole(roles[r]);
    // Tested in the round for FREQ, because by then the answers for stratum and cluster are both
    // known.
    if (r == 2 && !named[0] && !named[1])
      printwarning(run.units, kReport, "No sample design is specified!",
                   "The results are based on a simple random sample design.");
    named[r] = lookupRole(roles[r], n);
  }
  // a list of names: the cells and slots from `cell` on
  auto placeList = [&](const std::vector<std::string>& n, const std::string& which) {
    // Marks the variables as used and places one cell per name, in the order written. A negative
    // slot, the sign of a categorical variable, is kept for COVARS and refused for other lists.
    iselect(inputs, n, flags);
    std::vector<int> res;
    int cnt = 0;
    select(inputs, n, res, cnt);
    const int missingNames = static_cast<int>(n.size()) - cnt;
    if (missingNames > 0)
      fail(run, "The name(s) of " + std::to_string(missingNames) + " variable(s) in the " + which + "= command",
           "does not match any of the input variables!");
    for (size_t i = 0; i < n.size(); ++i) {
      if (res[i] < 0 && which != "COVARS") categoricalRole(which);
      place(cell++, n[i], res[i]);
    }
    return static_cast<int>(n.size());
  };
  // intercept and COVARS=
  int ncov = 0;
  // The intercept is entered as the first covariate, read from the constant column, and so counts
  // in ncov.
  if (m.intercept == 1) {
    place(cell++, constName, m.constcol);
    markConst();
    ++ncov;
  }
  v = names(kwCovars);
  // with the intercept the model may have no covariates besides it
  if (!found && m.intercept != 1) fail(run, "No COVARS= command is specified!", "Specify a COVARS= command.");
  if (found && v.empty() && m.intercept != 1)
    fail(run, "No variable(s) specified in the COVARS= command!", "Specify covariates.");
  ncov += placeList(v, "COVARS");
  // DEPVAR=
  const int firstResponse = cell;
  v = names(kwDepvar);
  if (!found) fail(run, "No DEPVAR= command is specified!", "Specify a DEPVAR= command.");
  if (v.empty()) fail(run, "Variable name(s) is omitted in the DEPVAR= command!", "Correct the DEPVAR= command.");
  int nresp = 0;
  // With m.c of 1 or more the responses are taken from the INPUT columns nvp + 1 to nvp + c, and
  // the DEPVAR names serve just for the checks above. A column past the INPUT list stops the run
  // before it is used as an index.
  if (m.c >= 1) {
    for (int i = 1; i <= m.c; ++i) {
      const int col = m.nvp + i;
      if (col > nin) fail(run, "The response indicator columns are missing from the INPUT= command!");
      place(cell++, inputs[col - 1], col);
      flags[col - 1] = 1;
    }
    nresp = m.c;
  } else {
    nresp = placeList(v, "DEPVAR");
    // a single 0/1 response of a Bernoulli model: the indicators of 0 and of 1 (the modelled
    // category, the last) are both made from it in the data pass
    m.bernoulliColumn = m.dist == BER && nresp == 1;
    if (m.bernoulliColumn) {
      // A response "smoke" ends up as two cells, "smoke0" and "smoke", with the same slot. The
      // first cell is overwritten and the second one added behind it, before the tail roles are
      // placed. Cutting the name to seven characters leaves room for the "0" within eight.
      const std::string name = rtrim(m.cws[firstResponse]);
      const int slot = m.iws[firstResponse + 50];
      place(firstResponse, name.substr(0, 7) + "0", slot);
      place(cell++, name, slot);
      nresp = 2;
    }
  }
  // WEIGHT=, OFFSET=, NTRIALS=
  const Role tail[3] = {
      {kwWeight, "Weights", "More than one weight variable specified.", "Correct the WEIGHT= command.", "WEIGHT"},
      {kwOffset, "Offset", "More than one offset variable specified.", "Correct the OFFSET= command.", "OFFSET"},
      {kwNtrials, "Ntrials", "More than one number of trials variable specified.", "Correct the NTRIALS= command.",
       "NTRIALS"}};
  const int firstTail = cell;
  bool tailNamed[3] = {false, false, false};
  for (int r = 0; r < 3; ++r) tailNamed[r] = lookupRole(tail[r], readRole(tail[r]));
  // used input variables
  int used = 0;
  // Must come after the last role has been read, since each of them may still mark a column. The
  // marks go into slots 51 to 50 + nin, beside the INPUT names in cells 1 to nin.
  for (int j = 0; j < nin; ++j) {
    m.iws[51 + j] = flags[j];
    used += flags[j];
  }
  // MISSING_DAT=
  const std::vector<double> mv = initvals(run, m, st.pos[kwMissingDat], st.end[kwMissingDat], found);
  if (mv.size() > 1) fail(run, "More than one value specified for missing values!.", "Correct the MissingCode= command!");
  // A value in the MISSING_DAT statement takes precedence over the code that firstScan left in
  // m.missing.
  m.rws[1] = mv.size() == 1 ? mv[0] : m.missing;

  // header entries
  int* iws = m.iws.data();
  iws[1] = nin;
  iws[2] = used;
  iws[3] = nresp;
  iws[4] = ncov;
  iws[5] = named[2];
  iws[6] = named[0];
  iws[7] = named[1];
  iws[8] = tailNamed[0];
  iws[9] = m.c;
  iws[10] = m.nd;
  iws[12] = m.dist;
  iws[13] = m.link;
  iws[15] = m.scale;
  iws[16] = fpc;
  iws[17] = tailNamed[1];
  iws[18] = tailNamed[2];
  // The first cell of each block, stored twice: entries 21 to 28 hold the position of the slot in
  // iws, entries 31 to 38 that of the name in cws. With five INPUT names the stratum gives 56 and
  // 6. A new block in the cell order must be reflected here.
  const int cells[8] = {nin + 1, nin + 2, nin + 3, nin + 4, firstResponse, firstTail, firstTail + 1, firstTail + 2};
  for (int i = 0; i < 8; ++i) {
    iws[21 + i] = cells[i] + 50;
    iws[31 + i] = cells[i];
  }
  // When both files are given, the population sizes take precedence over the sampling rates. With
  // neither, the entry keeps the 0 from the clearing at the start.
  if (fpc == 1) {
    if (m.populationFile != std::string(1, kNoFile)) iws[49] = 2;
    else if (m.samplingFile != std::string(1, kNoFile)) iws[49] = 1;
  }
  iws[50] = 50;

  if (m.rawdata == 1) openExport(run, kRawCsv, run.exportName("_RAW.CSV"), "raw-data output");
}

// ---------------------------------------------------------------------------------------------
// The run of the reader

namespace {

// First scan: response-dummy flag, response name and missing-value code.
void firstScan(Run& run, Model& m) {
  // Works on raw lines before the words exist, and leaves the syntax unit behind the last line it
  // read, so the next reader has to rewind. A missing ";" is reported here without stopping the
  // run.
  m.dummyResponse = false;
  m.responseName = std::string(8, ' ');
  std::string raw;
  while (run.units.readLine(kSyntax, raw)) {
    const std::string line = rtrim(leftAdjusted(padded(raw, 256)));
    if (line.compare(0, 2, "/*") == 0) break;
    if (line.empty() || line[0] == '!') continue;
    const std::string up = upcase(line);
    size_t i = up.find("DISTRIBUTION");
    if (i != std::string::npos) {
      const size_t from = i + 12;
      const size_t mul = line.find("MUL", from), ber = line.find("BER", from);
      size_t j = std::string::npos;
      if (mul != std::string::npos) j = mul;
      if (ber != std::string::npos && (j == std::string::npos || ber > j)) j = ber;
      if (j != std::string::npos) {
        m.dummyResponse = true;
        if (line.find(';', j) == std::string::npos)
          printerror(run.units, kReport, "Missing ; in Distribution= paragraph");
      }
    }
    i = up.find("DEPVAR");
    if (i != std::string::npos) {
      const size_t eq = line.find('=', i);
      if (eq != std::string::npos) {
        const size_t semi = line.find(';', eq + 2);
        std::string value;
        if (semi == std::string::npos) {
          printerror(run.units, kReport, " Missing ; in DEPVAR = paragraph");
        } else {
          value = line.substr(eq + 1, semi - eq - 1);
        }
        std::string name;
        const std::string t = trimmed(value);
        // Keeps the first name of the list, up to a blank or comma: "y1 y2" gives y1, padded to
        // eight characters. Without a ";" the value is empty and the name becomes blank.
        name = t.substr(0, std::min(t.find_first_of(" ,"), t.size()));
        m.responseName = padded(name, 8);
      }
    }
    i = up.find("MISSINGCODE");
    if (i != std::string::npos) {
      const size_t eq = line.find('=', i);
      if (eq != std::string::npos) {
        std::string rest = line.substr(eq + 1);
        rest = rest.substr(0, std::min(rest.find(';'), rest.size()));
        if (!listReal(rest, m.missing) || !std::isfinite(m.missing))
          fail(run, "The MISSINGCODE option in the GZLMOptions command is not a number! (MISSINGCODE = " +
                        trimmed(rest) + ")");
        // A code equal to kMissing is turned into kNoCode, the value gzlminput sets before this
        // scan, so it is treated as if no code had been given.
        if (m.missing == kMissing) m.missing = kNoCode;
      }
    }
  }
}

// GVD line search and the statement copy; true when the data come from a GVD file.
bool gvdLine(Run& run, Model& m) {
  // firstScan has read the unit, so the search starts over. On success the unit is left just
  // behind the GVD line, where copyDeck goes on; otherwise it is rewound so that stack sees the
  // statements from the start.
  run.units.rewind(kSyntax);
  std::vector<std::string> stored;
  std::string line;
  while (run.units.readLine(kSyntax, line)) {
    line = rtrim(line.substr(0, std::min<size_t>(line.size(), 256)));
    const size_t bang = line.find('!');
    const std::string before = bang == std::string::npos ? line : line.substr(0, bang);
    if (trimmed(before).empty()) {
      if (bang != std::string::npos) run.units.writeLine(kReport, " " + line);
      continue;
    }
    stored.push_back(before);
    const std::string up = upcase(line);
    const size_t p = up.rfind(".GVD");
    if (up.find("SY") != std::string::npos && p != std::string::npos) {
      m.gvd = true;
      const size_t eq = line.find('=');
      // Takes the text from behind "=" through the extension. In "SY='a.gvd'" eq is 2 and p is 5,
      // so six characters are copied, "'a.gvd", and the opening quotation mark is removed next.
      // The test of eq against p + 4 keeps the length from going negative.
      std::string name = eq != std::string::npos && eq < p + 4 ? leftAdjusted(line.substr(eq + 1, p + 3 - eq)) : "";
      if (!name.empty() && name[0] == '\'') name.erase(0, 1);
      const std::string gvdPath = syntaxRelative(run, name);
      gzlmhead(run.units, kReport, gvdPath, run.syntaxName);
      for (int k = 0; k < 3; ++k) run.units.writeLine(kReport, "");
      run.units.writeLine(kReport, " The following lines were read from the DesignFit syntax file:");
      for (int k = 0; k < 2; ++k) run.units.writeLine(kReport, "");
      run.units.open(kDeckCopy, run.scratchFile("tempfile@@.inp"), engines::UnitTable::Form::Text,
                     engines::UnitTable::Status::Replace);
      // The stored lines before the GVD line go to both the copy and the report. The GVD line
      // itself, the last one stored, goes to the report alone, so it does not appear among the
      // statements that are split later.
      for (size_t k = 0; k + 1 < stored.size(); ++k) {
        run.units.writeLine(kDeckCopy, rtrim(stored[k]));
        run.units.writeLine(kReport, " " + rtrim(stored[k]));
      }
      run.units.writeLine(kReport, " " + rtrim(stored.back()));
      readgvdfile(run, m, gvdPath);
      return true;
    }
    // The search ends after five stored lines without a GVD name; blank lines and lines with
    // nothing but a comment do not count.
    if (stored.size() == 5) break;
  }
  run.units.rewind(kSyntax);
  return false;
}

// The rest of the syntax file after the GVD line goes to "tempfile@@.inp".
// Every statement line of the deck is read whole: one longer than the statement width is refused
// with its number before anything is scanned.
void checkLines(Run& run) {
  std::string line;
  for (int number = 1; run.units.readLine(kSyntax, line); ++number) {
    if (line.compare(0, 2, "/*") == 0) break;
    const std::string adj = leftAdjusted(line);
    if (adj.empty() || adj[0] == '!') continue;
    const std::string t = rtrim(line);
    if (t.size() <= static_cast<size_t>(kStatementWidth)) continue;
    lineTooLong(run, t, number);
  }
  run.units.rewind(kSyntax);
}

void copyDeck(Run& run) {
  bool ended = false;
  std::string line;
  while (run.units.readLine(kSyntax, line)) {
    line = rtrim(line.substr(0, std::min<size_t>(line.size(), 256)));
    const std::string adj = leftAdjusted(line);
    const size_t bang = adj.find('!');
    if (line.compare(0, 2, "/*") == 0) ended = true;
    if (bang == std::string::npos) run.units.writeLine(kDeckCopy, line);
    else if (bang == 0) {
      if (ended) run.units.writeLine(kDeckCopy, line);
    } else {
      run.units.writeLine(kDeckCopy, adj.substr(0, bang));
    }
    if (!ended) run.units.writeLine(kReport, " " + line);
  }
  // The copy must be closed before it is opened again for reading. It takes over the unit of the
  // syntax file, so stack reads the remaining statements without knowing about the switch.
  run.units.close(kDeckCopy);
  run.units.close(kSyntax);
  run.units.open(kSyntax, run.scratchFile("tempfile@@.inp"), engines::UnitTable::Form::Text,
                 engines::UnitTable::Status::Old);
  run.deckCopy = true;
}

}  // namespace

void gzlminput(Run& run, Model& m) {
  // Set before firstScan, which replaces it when the syntax gives a code.
  m.missing = kNoCode;
  // The report is opened before the syntax file, because the message about a missing syntax file
  // is written to it.
  run.units.openStaged(kReport, run.outputName, engines::UnitTable::Form::Text);
  try {
    run.units.open(kSyntax, run.syntaxName, engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
  } catch (const engines::IoError&) {
    run.units.writeLine(kReport, "NO FILE EXISTS WITH NAME: " + trimmed(run.syntaxName));
    noteReason("NO FILE EXISTS WITH NAME: " + trimmed(run.syntaxName));
    erstop(run);
  }
  checkLines(run);
  firstScan(run, m);
  if (gvdLine(run, m)) copyDeck(run);
  setup(run, m);
  datapass(run, m);
  // Keeps the setting as the syntax gave it, after datapass has run with it. The next line may
  // switch estimation on: scale code 1 is ML, and for NOR, INVG and GAM it implies an estimated
  // dispersion.
  m.dispersionWritten = m.dispersion;
  if (m.scale == 1 && (m.dist == NOR || m.dist == INVG || m.dist == GAM)) m.dispersion = 1;
}

}  // namespace designfit
