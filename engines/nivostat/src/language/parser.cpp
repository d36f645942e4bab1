/*
 * Turns the words of a job specification into the settings and index tables of a run. setup drives
 * the work: part finds where each paragraph starts and ends, iglspar reads the options, and setup
 * then expands the name lists and matches them against the INPUT names. The columns that the model
 * uses form a shorter selected list, and the model terms are stored as positions in that list.
 * Counts, positions and names end up in st.iws and st.cws, where fixed low elements of iws point
 * to lists of varying length behind them. Errors in the statements are reported in a box and stop
 * the run.
 */
#include "language/parser.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

#include "driver/messages.h"
#include "language/lists.h"
#include "language/stack.h"
#include "shared/multilevel.h"

namespace nivostat {

namespace {

// The position in this table is the paragraph number used to index st.start and st.end, so the
// order must agree with the paragraph constants. Element 0 is a filler, because the numbers start
// at 1.
const std::array<std::string, kParagraphs + 1> kKeywords = {
    "",        "OPTIONS", "INFILE",  "INPUT",       "ID1",      "ID2",      "ID3",
    "RANDOM1", "RANDOM2", "RANDOM3", "FIXED",       "RESPONSE", "MISSING_DAT", "CONTRAST",
    "TITLE",   "COV1VAL", "COV2VAL", "COV3VAL",     "COV1PAT",  "COV2PAT",  "COV3PAT",
    "FIXVAL",  "MISSING_DEP", "SUBPOP", "WEIGHT1", "WEIGHT2",  "WEIGHT3",  "MODEL",
    "COVARIATES", "DUMMY", "FIXPAT"};

// The position is the curve code that modeltype returns; 0 is kept for a word that names no curve.
const std::array<std::string, 6> kCurves = {"", "LOGISTIC", "GOMPERTZ", "MONOMOLECULAR", "POWER",
                                            "EXPONENTIAL"};

// k is one-based and unchecked; callers keep it between 1 and count(st).
const std::string& word(const State& st, int k) { return st.chnam[static_cast<size_t>(k - 1)]; }

int count(const State& st) { return static_cast<int>(st.chnam.size()); }

// A paragraph that is present and ended.
bool ended(const State& st, int k) { return st.start[k] > 0 && st.end[k] > st.start[k]; }

[[noreturn]] void stop(State& st, int blanks, int stars, std::initializer_list<std::string> lines) {
  box(st, blanks, stars, lines);
  erstop(st);
}

std::string levelName(const char* base, int level) { return base + std::to_string(level); }

// n is the number of names that found no match, not the length of the list.
[[noreturn]] void mismatch(State& st, int n, const std::string& paragraph, int stars) {
  char num[16];
  std::snprintf(num, sizeof num, "%4d", n);
  stop(st, 2, stars,
       {"   ERROR:" + std::string(num) + " OF THE NAMES IN " + paragraph + "= PARAGRAPH" + " DO NOT",
        "         MATCH INPUT NAMES: CHECK RELEVANT PARAGRAPH "});
}

}  // namespace

const std::string& keyword(int k) { return kKeywords[static_cast<size_t>(k)]; }

void part(State& st) {
  st.start.fill(0);
  st.end.fill(0);
  const int n = count(st);
  for (int k = 1; k <= kParagraphs; ++k) {
    // The last word is left out because the test below reads the word after w. The first match
    // wins, so a later paragraph with the same keyword does not replace it.
    for (int w = 1; w <= n - 1; ++w) {
      if (upper(word(st, w)) != kKeywords[static_cast<size_t>(k)]) continue;
      // OPTIONS and COVARIATES are followed directly by their content; the other keywords count
      // only before "=", so the same word used elsewhere as a name does not start a paragraph.
      if (k == OPTIONS || word(st, w + 1) == "=" || word(st, w) == "COVARIATES") {
        st.start[k] = w;
        break;
      }
    }
  }
  if (st.start[OPTIONS] == 0)
    stop(st, 1, 64, {" " + std::string("  SYNTAX ERROR : Misspelt keyword OPTIONS or missing  semi-colon")});
  for (int k = 2; k <= kParagraphs; ++k) {
    const int s = st.start[k];
    if (s == 0) continue;
    // The test s == 1 comes first because there is no word before the first one. It also refuses a
    // job that begins with a paragraph other than OPTIONS.
    if (s == 1 || word(st, s - 1) != ";")
      stop(st, 1, 56,
           {" " + std::string("  SYNTAX ERROR : ; Missing before") + " " + field(word(st, s), 12) + "paragraph",
            "   and/or OPTIONS statement not on first line"});
  }
  for (int k = 1; k <= kParagraphs; ++k) {
    if (st.start[k] == 0) continue;
    // The end is the first ";" after the keyword. Without one it stays 0, which makes ended()
    // false, and setup then treats most such paragraphs as absent.
    for (int w = st.start[k]; w <= n; ++w)
      if (word(st, w) == ";") {
        st.end[k] = w;
        break;
      }
  }
  // What follows a ";" must be a keyword, which catches a misspelt paragraph that the search above
  // passed over. A ";" that is the last word has nothing after it and is not tested.
  for (int w = 1; w <= n - 1; ++w) {
    if (word(st, w).empty() || word(st, w)[0] != ';') continue;
    const std::string next = upper(word(st, w + 1));
    bool known = false;
    for (int k = 1; k <= kParagraphs; ++k) known = known || next == kKeywords[static_cast<size_t>(k)];
    if (!known)
      stop(st, 1, 51, {"   SYNTAX ERROR: Misspelt keyword :" + std::string(" ") + field(word(st, w + 1), 16)});
  }
}

// Defaults are set first and then overwritten by the options given. Values are checked before they
// are stored, so the casts to int below work on numbers known to fit.
void iglspar(State& st) {
  st.opti = Opti{};
  // With a nonzero continuation the alternative model's values already in st.summary survive,
  // unless NFREE or DEVIANCE replaces them below.
  if (st.summary.continuation == 0) {
    st.summary.altNfree = -9;
    st.summary.altDeviance = 0.0;
  }
  st.addfreq = 0.05;
  st.nonlinear.quadpts = 10;
  st.summary.summary = 1;
  st.summary.effects = 0;
  st.summary.acm = 0;
  st.summary.covbw = 0;
  const int s = st.start[OPTIONS], e = st.end[OPTIONS];
  // The content must come in groups of key, "=" and value. For OPTIONS MAXITER = 20 ; the
  // positions are s = 1 and e = 5, so n = 3, one group.
  const int n = e > s ? e - s - 1 : 0;
  if (n > 0 && n % 3 != 0)
    stop(st, 1, 60, {" " + std::string("    SYNTAX ERROR : MISSING = OR KEYWORD") + " IN OPTIONS PARAGRAPH "});
  // The value is the word two places after the first match of the key. v is left unchanged when
  // the key is absent, so its content counts only after a true result.
  auto value = [&](const char* key, std::string& v) {
    for (int w = s + 1; w <= s + n; ++w)
      if (upper(word(st, w)) == key) {
        v = w + 2 <= count(st) ? word(st, w + 2) : "";
        return true;
      }
    return false;
  };
  // the number of the key's value; a value that is no number is refused with the key
  std::string numberKey;
  // numberKey is set while the options are checked, so that the message can name the option as
  // well as the offending word.
  auto num = [&](const std::string& v) {
    double x = 0;
    if (!number(v, x))
      stop(st, 2, 50,
           {" " + std::string("   ERROR: INVALID NUMBER IN OPTIONS PARAGRAPH: ") +
            (numberKey.empty() ? v : numberKey + " = " + v)});
    return x;
  };
  // what the engine cannot do is refused with the keyword and its value
  auto refuse = [&](const std::string& what) {
    stop(st, 2, 60, {" " + std::string("   ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: ") + what});
  };
  static const char* const kOptionKeywords[] = {"MAXITER", "LINK",    "CONVERGE", "ADD",      "OLS",
                                                "METHOD",  "OUTPUT",  "QUADPTS",  "SUMMARY",  "NFREE",
                                                "DEVIANCE", "EFFECTS", "ACM",     "COVBW"};
  // Stepping by three visits only the places where a key belongs, so a group that is out of step
  // is refused here as an unknown keyword.
  for (int w = s + 1; w <= s + n; w += 3) {
    const std::string key = upper(word(st, w));
    if (std::find(std::begin(kOptionKeywords), std::end(kOptionKeywords), key) == std::end(kOptionKeywords))
      stop(st, 2, 60, {" " + std::string("   ERROR: UNKNOWN KEYWORD IN OPTIONS PARAGRAPH: ") + word(st, w)});
  }
  std::string v;
  if (n > 0) {
    // every number is read with its key; the counts are whole numbers in their ranges (no
    // iteration at all would report no estimates; LINK is 0 or 1)
    for (const char* key : {"MAXITER", "LINK", "CONVERGE", "ADD", "QUADPTS", "NFREE", "DEVIANCE"}) {
      if (!value(key, v)) continue;
      numberKey = key;
      const double x = num(v);
      const std::string k = key;
      // The finite test is needed because an infinite value also equals its own floor.
      const bool whole = std::isfinite(x) && x == std::floor(x);
      if (k == "LINK" && !(x == 0.0 || x == 1.0))
        stop(st, 2, 60,
             {"    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: LINK = " + v, "   THE LINK= OPTION TAKES THE VALUE 0 OR 1"});
      // The bound of 1e9 lies below the largest 32-bit int, 2147483647, so the later casts cannot
      // overflow. The ranges are written as negated conditions, which makes a NaN fail them too.
      if ((k == "MAXITER" && !(whole && x >= 1.0 && x <= 1e9)) ||
          (k == "QUADPTS" && !(whole && x >= 1.0 && x <= 1e9)) || (k == "NFREE" && !(whole && std::fabs(x) <= 1e9)) ||
          ((k == "ADD" || k == "DEVIANCE") && !std::isfinite(x)))
        refuse(k + " = " + v);
    }
    numberKey.clear();
    if (value("MAXITER", v)) st.opti.maxiter = static_cast<int>(num(v));
    // CONVERGE was only read as a number above; its range is tested here, and zero is accepted.
    if (value("CONVERGE", v) && !(num(v) >= 0.0 && std::isfinite(num(v)))) refuse("CONVERGE = " + v);
    for (const char* key : {"METHOD", "OUTPUT", "ACM", "COVBW", "EFFECTS"}) {
      if (!value(key, v)) continue;
      const std::string u = upper(v);
      const std::string k = key;
      const std::vector<std::string> allowed =
          k == "METHOD"   ? std::vector<std::string>{"IGLS", "MAP", "OLS", "ML"}
          : k == "OUTPUT" ? std::vector<std::string>{"STANDARD", "RESIDUAL", "BAYES", "ALL", "TABLES", "RAWDATA"}
                          : std::vector<std::string>{"YES", "NO"};
      if (std::find(allowed.begin(), allowed.end(), u) == allowed.end()) refuse(k + " = " + v);
    }
    if (value("LINK", v)) st.link = static_cast<int>(num(v));
    if (value("CONVERGE", v)) st.opti.converge = num(v);
    if (value("ADD", v)) st.addfreq = num(v);
    if (value("OLS", v) && upper(v).substr(0, 4) == "NONE") st.opti.ols = 0;
    // The place in the list plus one is the code: IGLS 1, MAP 2, OLS 3, ML 4. The test for method
    // 4 at the end of this function depends on this order.
    if (value("METHOD", v)) {
      const std::string u = upper(v);
      const char* methods[] = {"IGLS", "MAP", "OLS", "ML"};
      for (int m = 0; m < 4; ++m)
        if (u == methods[m]) st.opti.method = m + 1;
    }
    // The place in the list is the code itself, from STANDARD 0 to RAWDATA 5; ALL is 3, the value
    // tested for nonlinear.all below.
    if (value("OUTPUT", v)) {
      const std::string u = upper(v);
      const char* levels[] = {"STANDARD", "RESIDUAL", "BAYES", "ALL", "TABLES", "RAWDATA"};
      for (int m = 0; m < 6; ++m)
        if (u == levels[m]) st.opti.output = m;
    }
    if (value("QUADPTS", v)) st.nonlinear.quadpts = static_cast<int>(num(v));
    if (value("SUMMARY", v) && upper(v).substr(0, 4) == "NONE") st.summary.summary = 0;
    if (value("NFREE", v)) st.summary.altNfree = static_cast<int>(num(v));
    if (value("DEVIANCE", v)) st.summary.altDeviance = num(v);
    if (value("EFFECTS", v) && upper(v) == "YES") st.summary.effects = 1;
    if (value("ACM", v) && field(upper(v), 4) == "YES ") st.summary.acm = 1;
    if (value("COVBW", v) && field(upper(v), 4) == "YES ") st.summary.covbw = 1;
  }
  if (st.addfreq <= 0.0) st.addfreq = 0.005;
  // The nonlinear settings are copies, so they are taken only after the options have been read; a
  // later change to st.opti does not reach them.
  st.nonlinear.converge = st.opti.converge;
  st.nonlinear.method = st.opti.method == 4 ? 2 : 1;
  st.nonlinear.maxiter = st.opti.maxiter;
  st.nonlinear.all = st.opti.output == 3 ? 1 : 0;
}

// The first word gives code1 and, when there is more than one, the last gives code2. The words
// LOGISTIC, - and POWER give code1 = 1, range = 1 and code2 = 4; with + in the middle range stays
// 0. A word that is no curve gives code 0, which the caller judges.
void modeltype(State& st, int start, int end, int& present, int& code1, int& range, int& code2) {
  present = 1;
  code1 = range = code2 = 0;
  std::vector<std::string> words;
  for (int w = start + 2; w <= end - 1; ++w) {
    words.push_back(upper(word(st, w)));
    // Finding COVARIATES among the content means that the ";" before it was left out and the two
    // paragraphs ran together.
    if (words.back().substr(0, 10) == "COVARIATES")
      stop(st, 1, 53, {"  SYNTAX ERROR: MISSING ; AT END OF MODELS= PARAGRAPH"});
  }
  auto curve = [](const std::string& w) {
    for (int c = 1; c <= 5; ++c)
      if (w == kCurves[static_cast<size_t>(c)]) return c;
    return 0;
  };
  if (words.empty()) return;
  code1 = curve(words.front());
  if (words.size() > 1) {
    code2 = curve(words.back());
    if (words[words.size() - 2][0] == '-') range = 1;
  }
}

// Looks for triples such as B2 = AGE, which fills b[1]; C1 = SEX fills c[0]. The letter picks the
// array and the digit 1 to 3 the slot. Words outside this form are passed over, slots not named
// keep the caller's value, and a repeated key overwrites the earlier one.
void covarnams(State& st, int start, int end, int& present, std::string (&b)[3], std::string (&c)[3]) {
  present = 1;
  for (int w = start + 1; w <= end - 1; ++w) {
    const std::string u = upper(word(st, w));
    if (u.size() != 2 || (u[0] != 'B' && u[0] != 'C') || u[1] < '1' || u[1] > '3') continue;
    if (w + 2 > count(st) || word(st, w + 1) != "=" || word(st, w + 2) == ";") continue;
    std::string (&slot)[3] = u[0] == 'B' ? b : c;
    slot[u[1] - '1'] = field(word(st, w + 2), 8);
  }
}

// File names take paths of the system's length.
constexpr size_t kPathLimit = PATH_MAX - 1;

// A path may arrive as several words, so they are joined without blanks: data, / and a.dat give
// data/a.dat. A blank that belongs to the name survives only in its protected form. An absent or
// unended paragraph gives an empty string.
std::string joinedName(State& st, int k) {
  if (!ended(st, k)) return "";
  std::string name;
  for (int w = st.start[k] + 2; w <= st.end[k] - 1; ++w)
    for (char ch : word(st, w))
      if (ch != ' ') name += ch == kProtectedBlank ? ' ' : ch;
  return name;
}

// The order of the steps is fixed: part needs the words, every reader needs the positions found by
// part, and term indices can be looked up only after all the lists have marked their columns. The
// work arrays are cleared first so that no index of an earlier problem remains.
void setup(State& st) {
  std::fill(st.iws.begin(), st.iws.end(), 0);
  std::fill(st.rws.begin(), st.rws.end(), 0.0);
  st.cws.clear();
  stack(st, kWordLimit);
  engines::string(st.units, st.console, "     PROCESSING JOB SPECIFICATION...");
  part(st);
  iglspar(st);

  // file names
  if (const std::string name = joinedName(st, INFILE); !name.empty()) {
    if (name.size() > kPathLimit)
      stop(st, 2, 50,
           {" " + std::string("   ERROR: FILE SPECIFIED IN INFILE= PARAGRAPH "),
            "   MORE THAN THE ALLOWABLE MAXIMUM OF " + std::to_string(kPathLimit) + " CHARACTERS"});
    st.dataName = name;
  }
  // This single byte stays as the name when no contrast file is given.
  st.contrastName = std::string(1, static_cast<char>(224));
  if (ended(st, CONTRAST)) {
    // the paragraph names a file of contrast sets: a number, or words that blanks part (weights
    // written in the statements), are no name; the parts of a path are words between "/" or "\"
    std::string words;
    bool apart = false;
    double x = 0;
    const int first = st.start[CONTRAST] + 2, last = st.end[CONTRAST] - 1;
    auto separator = [](const std::string& w) { return w == "/" || w == "\\" || w == ":" || w == "*"; };
    // Two neighbouring words with no separator between them cannot be parts of one path. The words
    // 1 0 0 set apart, while dir / c.dat does not, because each neighbouring pair contains the
    // "/".
    for (int w = first; w <= last; ++w) {
      words += (words.empty() ? "" : " ") + word(st, w);
      if (w > first && !separator(word(st, w)) && !separator(word(st, w - 1))) apart = true;
    }
    // A lone number has no neighbour to set apart, so it needs its own test.
    if (apart || (first == last && number(words, x)))
      stop(st, 2, 60,
           {"   CONTRAST names a file: " + words + " is not a file name",
            "   (THE FILE HOLDS THE CONTRAST SETS: THE NUMBER OF CONTRASTS, THEN THEIR WEIGHTS)"});
    const std::string name = joinedName(st, CONTRAST);
    if (name.size() > kPathLimit)
      stop(st, 2, 60,
           {" " + std::string("   ERROR: FILE SPECIFIED IN CONTRAST= PARAGRAPH "),
            "   MORE THAN THE ALLOWABLE MAXIMUM OF " + std::to_string(kPathLimit) + " CHARACTERS"});
    if (!name.empty()) st.contrastName = name;
  }

  // the start and fixed values are refused here when they are no finite numbers, the pattern
  // codes when they are no whole numbers (FIXPAT: none below 0)
  for (int k : {FIXVAL, COV1VAL, COV2VAL, COV3VAL}) {
    // The values are read only for the checks inside initvals; the two vectors are dropped at the
    // end of each pass.
    std::vector<double> reals;
    std::vector<int> ints;
    int given = 0;
    if (ended(st, k)) initvals(st, reals, ints, 1, st.start[k], st.end[k], given);
  }
  for (int k : {FIXPAT, COV1PAT, COV2PAT, COV3PAT}) {
    if (!ended(st, k)) continue;
    for (int w = st.start[k] + 2; w <= st.end[k] - 1; ++w) {
      const std::string& v = word(st, w);
      double x = 0;
      int code = 0;
      if (k == FIXPAT && !(wholeNumber(v, code) && code >= 0))
        stop(st, 2, 46, {" " + std::string("   INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: ") + v});
      // A word that is no number passes here for the covariance patterns. Only a number that is
      // not whole stops the run, inside wholeValue.
      if (k != FIXPAT && number(v, x)) wholeValue(st, upper(keyword(k)), v, code);
    }
  }

  // INPUT
  int present = 0;
  // Calling anames before the presence test is harmless: an absent paragraph has start and end 0,
  // and an unended one has end 0, so in both cases no word is read.
  const std::vector<std::string> input = anames(st, st.start[INPUT], st.end[INPUT], present);
  if (st.start[INPUT] == 0 || st.end[INPUT] <= st.start[INPUT])
    stop(st, 2, 50,
         {" " + std::string("  ERROR: INPUT= PARAGRAPH WAS NOT FOUND: CHECK"),
          "   SPELLING OF KEYWORD INPUT IN RELEVANT PARAGRAPH",
          "   ALSO CHECK THAT THE EQUAL (=) SIGN IS PRESENT "});
  const int n = static_cast<int>(input.size());
  // The margins leave room for the n flags behind element 50 of iws and for the ID slots after
  // them, which are written without a call of need.
  if (n + 60 > kIwsSize || n + 10 > kCwsSize)
    stop(st, 2, 50, {" " + std::string("  ERROR: TOO MANY NAMES IN THE INPUT= PARAGRAPH")});
  for (int i = 1; i <= n; ++i) st.cws[static_cast<size_t>(i)] = input[static_cast<size_t>(i - 1)];
  // One mark per INPUT column. The iselect calls below set it to 1 for the columns that the model
  // names, and the selected list is built from these marks.
  std::vector<int> flags(static_cast<size_t>(n), 0);

  // ID1, ID2, ID3
  std::array<int, 4> idIndex{0, -1, 0, 0};
  std::array<std::string, 4> idName{"", "Case_Num", "        ", "        "};
  int idGiven = 0;
  std::array<int, 4> idCount{};
  for (int level = 1; level <= 3; ++level) {
    const int k = ID1 + level - 1;
    if (!ended(st, k)) {
      // The absence of all IDs is known only at the last level. Any one of the three is enough.
      if (level == 3 && idGiven == 0)
        stop(st, 2, 45,
             {" " + std::string("    ERROR: NO INFORMATION ON ID#= GIVEN:"),
              "     CHECK ID1= OR ID2= OR ID3 = PARAGRAPHS"});
      continue;
    }
    const auto names = anames(st, st.start[k], st.end[k], present);
    if (names.size() > 1)
      stop(st, 2, 40,
           {" " + std::string("   ERROR: MORE THAN ONE ") + levelName("ID", level) + " SPECIFIED:",
            "    CHECK " + levelName("ID", level) + " = PARAGRAPH"});
    if (names.empty()) {
      if (level == 3 && idGiven == 0)
        stop(st, 2, 45,
             {" " + std::string("    ERROR: NO INFORMATION ON ID#= GIVEN:"),
              "     CHECK ID1= OR ID2= OR ID3 = PARAGRAPHS"});
      continue;
    }
    ++idGiven;
    idCount[static_cast<size_t>(level)] = 1;
    std::vector<int> index(1);
    // The IDs are matched against the full INPUT list and are not marked in flags. Their indices
    // therefore count INPUT columns, unlike those of the model terms, which count selected
    // columns. An index of 0 means no match.
    engines::select(n, 1, input, names, index);
    if (index[0] == 0)
      stop(st, 2, 58,
           {"   ERROR: THE NAME IN THE " + levelName("ID", level) + "= PARAGRAPH DOES NOT MATCH",
            "   INPUT VARIABLE NAMES: CHECK RELEVANT PARAGRAPH "});
    idIndex[static_cast<size_t>(level)] = index[0];
    idName[static_cast<size_t>(level)] = names[0];
  }

  // RANDOM1..3, FIXED, RESPONSE, SUBPOP names
  const int listParas[] = {RANDOM1, RANDOM2, RANDOM3, FIXED, RESPONSE, SUBPOP};
  std::array<std::vector<std::string>, kParagraphs + 1> lists;
  for (int k : listParas) {
    if (!ended(st, k)) {
      if (k == FIXED) stop(st, 2, 38, {" " + std::string("  ERROR: NO FIXED= PARAGRAPH SPECIFIED ")});
      if (k == RESPONSE) stop(st, 2, 41, {" " + std::string("  ERROR: NO RESPONSE= PARAGRAPH SPECIFIED ")});
      continue;
    }
    lists[static_cast<size_t>(k)] = anames(st, st.start[k], st.end[k], present);
    if (lists[static_cast<size_t>(k)].empty()) {
      if (k == FIXED) stop(st, 2, 45, {" " + std::string("  ERROR: NAMES OMMITTED FROM FIXED= PARAGRAPH ")});
      if (k == SUBPOP) stop(st, 2, 46, {" " + std::string("  ERROR: NAMES OMMITTED FROM SUBPOP= PARAGRAPH ")});
      stop(st, 2, 48,
           {" " + std::string("  ERROR: NAMES OMMITTED FROM ") + keyword(k) + "= PARAGRAPH "});
    }
    const auto& l = lists[static_cast<size_t>(k)];
    // Unmatched names are not refused here; the lookups in the selected list count them later.
    // FIXED may also contain "*", which is no column.
    engines::iselect(n, static_cast<int>(l.size()), input, l, flags);
  }
  // Both lists have a first element at this point, because the loop above stops the run when
  // RESPONSE or FIXED is absent or empty.
  st.nlcovars[0] = lists[RESPONSE][0];
  st.nlcovars[1] = lists[FIXED][0];

  // WEIGHT1..3
  std::array<std::string, 3> weightName{"        ", "        ", "        "};
  st.weights.count = {0, 0, 0};
  for (int level = 1; level <= 3; ++level) {
    const int k = WEIGHT1 + level - 1;
    if (!ended(st, k)) continue;
    const auto names = anames(st, st.start[k], st.end[k], present);
    if (names.size() > 1)
      stop(st, 2, 40,
           {" " + std::string("   ERROR: MORE THAN ONE WEIGHT VARIABLE SPECIFIED:"),
            "    CHECK " + levelName("WEIGHT", level) + " = PARAGRAPH"});
    if (names.empty()) continue;
    weightName[static_cast<size_t>(level - 1)] = names[0];
    st.weights.count[static_cast<size_t>(level - 1)] = 1;
    // Weight columns are marked as well, so that they are part of the selected list.
    engines::iselect(n, 1, input, names, flags);
  }

  // MODEL
  st.nlmodel[9] = 0;
  if (ended(st, MODEL)) {
    modeltype(st, st.start[MODEL], st.end[MODEL], present, st.nlmodel[10], st.nlmodel[11], st.nlmodel[12]);
    st.nlmodel[9] = 1;
    // One recognized curve is enough; the run stops only when neither end of the paragraph names
    // one.
    if (st.nlmodel[10] == 0 && st.nlmodel[12] == 0)
      stop(st, 2, 40,
           {" " + std::string("   ERROR: NO VALID CURVE TYPES SELECTED:"), "    CHECK MODEL = PARAGRAPH"});
  }

  // COVARIATES
  std::vector<std::string> bNames, cNames;
  for (size_t i = 2; i < 8; ++i) st.nlcovars[i] = std::string(8, ' ');
  st.nlcovarsPresent = 0;
  if (ended(st, COVARIATES)) {
    // Elements 3 to 5 belong to B1 to B3 and elements 6 to 8 to C1 to C3. A 1 set below only marks
    // a covariate as given; the column number replaces it once the selection is known.
    for (int w = 3; w <= 8; ++w) st.nlmodel[static_cast<size_t>(w)] = 0;
    std::string b[3] = {std::string(8, ' '), std::string(8, ' '), std::string(8, ' ')};
    std::string c[3] = {std::string(8, ' '), std::string(8, ' '), std::string(8, ' ')};
    covarnams(st, st.start[COVARIATES], st.end[COVARIATES], present, b, c);
    st.nlcovarsPresent = 1;
    for (int i = 0; i < 3; ++i) {
      st.nlcovars[static_cast<size_t>(2 + i)] = b[i];
      st.nlcovars[static_cast<size_t>(5 + i)] = c[i];
      if (trim(b[i]).size()) {
        bNames.push_back(b[i]);
        st.nlmodel[static_cast<size_t>(3 + i)] = 1;
      }
    }
    for (int i = 0; i < 3; ++i)
      if (trim(c[i]).size()) {
        cNames.push_back(c[i]);
        st.nlmodel[static_cast<size_t>(6 + i)] = 1;
      }
    engines::iselect(n, static_cast<int>(bNames.size()), input, bNames, flags);
    engines::iselect(n, static_cast<int>(cNames.size()), input, cNames, flags);
  }

  // selection
  std::vector<std::string> selected;
  for (int i = 0; i < n; ++i)
    if (flags[static_cast<size_t>(i)] == 1) selected.push_back(input[static_cast<size_t>(i)]);
  const int s = static_cast<int>(selected.size());
  // The INPUT names stored earlier are blanked before the shorter list is written over them, so
  // that no old name stays behind its end.
  for (int i = 1; i <= kCwsSize && i <= n; ++i) st.cws[static_cast<size_t>(i)] = std::string(8, ' ');
  for (int i = 1; i <= s; ++i) st.cws[static_cast<size_t>(i)] = selected[static_cast<size_t>(i - 1)];
  // Fills index with one position per name, 0 where there is no match, and returns the number
  // found. Callers compare that number with the length of the list.
  auto lookup = [&](const std::vector<std::string>& names, std::vector<int>& index) {
    index.assign(names.size(), 0);
    return engines::select(s, static_cast<int>(names.size()), selected, names, index);
  };

  std::array<std::vector<int>, kParagraphs + 1> index;
  for (int k : {RANDOM1, RANDOM2, RANDOM3}) {
    const auto& l = lists[static_cast<size_t>(k)];
    if (l.empty()) continue;
    const int found = lookup(l, index[static_cast<size_t>(k)]);
    if (found < static_cast<int>(l.size())) mismatch(st, static_cast<int>(l.size()) - found, keyword(k), 58);
  }

  // FIXED with product terms
  std::vector<std::string>& fixedNames = lists[FIXED];
  std::vector<int>& fixedIndex = index[FIXED];
  // The number found is not used here, because a "*" never counts as found; unmatched names are
  // counted further down.
  lookup(fixedNames, fixedIndex);
  // Taken before the product terms change signs, so this is the plain column even when the first
  // name belongs to a product.
  st.nlmodel[2] = fixedIndex.empty() ? 0 : fixedIndex[0];
  st.covariates = 0;
  const bool multi = lists[RESPONSE].size() > 1 || !lists[SUBPOP].empty();
  // A product is stored as neighbouring negative indices. X1 * X2 at columns 2 and 3 starts as 2 0
  // 3, becomes -2 0 -3 and, without the star, -2 -3.
  for (size_t i = 1; i < fixedNames.size(); ++i) {
    if (fixedIndex[i] != 0 || trim(fixedNames[i]) != "*") continue;
    if (multi)
      stop(st, 2, 70,
           {"   ERROR:  THE COVARIATE OPTION FOR MULTIVARIATE" + std::string(" AND/OR LOGIT MODELS"),
            std::string(20, ' ') + "IS NOT AVAILABLE IN THIS VERSION"});
    ++st.covariates;
    // The absolute value is needed for chains: in A * B * C the second star meets B already
    // negative and must not turn it positive again.
    fixedIndex[i - 1] = -std::abs(fixedIndex[i - 1]);
    if (i + 1 < fixedIndex.size()) fixedIndex[i + 1] = -std::abs(fixedIndex[i + 1]);
  }
  int notFound = 0;
  std::vector<std::string> keptNames;
  std::vector<int> keptIndex;
  for (size_t i = 0; i < fixedNames.size(); ++i) {
    if (fixedIndex[i] == 0) {
      if (trim(fixedNames[i]) != "*") ++notFound;
      continue;
    }
    keptNames.push_back(fixedNames[i]);
    keptIndex.push_back(fixedIndex[i]);
  }
  if (notFound > 0) mismatch(st, notFound, "FIXED", 55);
  // a term named twice would make the fixed part singular
  for (size_t i = 0; i < keptIndex.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (keptIndex[i] > 0 && keptIndex[j] == keptIndex[i])
        stop(st, 2, 56,
             {"   ERROR: " + trim(keptNames[i]) + " IS NAMED TWICE IN THE FIXED= PARAGRAPH",
              "   (THE FIXED PART WOULD BE SINGULAR)"});
  // fixedNames and fixedIndex are references into lists and index, so this also removes the stars
  // from what putList stores below. Repeats inside products have negative indices and passed the
  // test above.
  fixedNames = keptNames;
  fixedIndex = keptIndex;
  // Each star joins two entries into one term. X1 * X2 X3 keeps three indices with one star, which
  // makes two terms.
  const int nfixTerms = static_cast<int>(keptIndex.size()) - st.covariates;

  {
    const auto& l = lists[RESPONSE];
    const int found = lookup(l, index[RESPONSE]);
    if (found < static_cast<int>(l.size())) mismatch(st, static_cast<int>(l.size()) - found, "RESPONSE", 58);
    st.nlmodel[1] = index[RESPONSE].empty() ? 0 : index[RESPONSE][0];
  }
  // the column of each curve coefficient's level-2 covariate in a record
  for (size_t slot = 0; slot < 6; ++slot) {
    if (st.nlmodel[3 + slot] == 0) continue;
    std::vector<int> col;
    lookup({st.nlcovars[2 + slot]}, col);
    st.nlmodel[3 + slot] = col[0];
  }
  if (!lists[SUBPOP].empty()) {
    const auto& l = lists[SUBPOP];
    const int found = lookup(l, index[SUBPOP]);
    if (found < static_cast<int>(l.size())) {
      char num[16];
      std::snprintf(num, sizeof num, "%4d", static_cast<int>(l.size()) - found);
      stop(st, 2, 56,
           {"   ERROR:" + std::string(num) + " OF THE NAMES IN SUBPOP= PARAGRAPH" + " DO NOT",
            "           MATCH INPUT NAMES OR IS AN ID NAME         "});
    }
  }
  std::array<int, 3> weightIndex{};
  for (int level = 1; level <= 3; ++level) {
    if (st.weights.count[static_cast<size_t>(level - 1)] == 0) continue;
    std::vector<int> idx;
    if (lookup({weightName[static_cast<size_t>(level - 1)]}, idx) == 0)
      stop(st, 2, 58,
           {"   ERROR: THE NAME IN THE " + levelName("WEIGHT", level) + "= PARAGRAPH DOES NOT MATCH",
            "   INPUT VARIABLE NAMES: CHECK RELEVANT PARAGRAPH "});
    // This position counts selected columns, like the indices of the other model terms.
    weightIndex[static_cast<size_t>(level - 1)] = idx[0];
  }
  std::vector<int> bIndex, cIndex;
  for (auto [names, idx, tag] : {std::tuple{&bNames, &bIndex, "B"}, std::tuple{&cNames, &cIndex, "C"}}) {
    if (names->empty()) continue;
    const int found = lookup(*names, *idx);
    if (found < static_cast<int>(names->size())) {
      char num[16];
      std::snprintf(num, sizeof num, "%4d", static_cast<int>(names->size()) - found);
      stop(st, 2, 58,
           {"   ERROR:" + std::string(num) + " OF THE NAMES IN COVARIATES PARAGRAPH" + " DO NOT",
            "         MATCH INPUT NAMES: CHECK " + std::string(tag) + "j=Name SECTION "});
    }
  }
  {
    size_t bi = 0, ci = 0;
    for (int w = 3; w <= 5; ++w)
      if (st.nlmodel[static_cast<size_t>(w)] == 1 && ended(st, COVARIATES))
        st.nlmodel[static_cast<size_t>(w)] = bIndex[bi++];
    for (int w = 6; w <= 8; ++w)
      if (st.nlmodel[static_cast<size_t>(w)] == 1 && ended(st, COVARIATES))
        st.nlmodel[static_cast<size_t>(w)] = cIndex[ci++];
  }

  // IWS elements 1 to 32, the flags and the index lists; CWS name lists
  auto& iws = st.iws;
  // Elements 1 to 8 of iws hold the counts. Elements 9 to 16 point to the index lists inside iws,
  // and 17 to 24 to the matching name lists inside cws; SUBPOP uses 30 to 32.
  for (int level = 1; level <= 3; ++level) iws[static_cast<size_t>(level)] = idCount[static_cast<size_t>(level)];
  iws[4] = static_cast<int>(lists[RANDOM1].size());
  iws[5] = static_cast<int>(lists[RANDOM2].size());
  iws[6] = static_cast<int>(lists[RANDOM3].size());
  iws[7] = nfixTerms;
  iws[8] = static_cast<int>(lists[RESPONSE].size());
  iws[25] = s;
  // This is the offset of the flags: the flag of INPUT column i is element 50 + i.
  iws[26] = 50;
  iws[27] = n;
  for (int i = 1; i <= n; ++i) iws[static_cast<size_t>(50 + i)] = flags[static_cast<size_t>(i - 1)];
  // With n = 5 the next free positions are 56 in iws and 6 in cws. When ID3 is not given, the
  // RANDOM1 list starts at 58 and its names at 9.
  size_t ip = static_cast<size_t>(51 + n);  // next IWS position
  size_t cp = static_cast<size_t>(n + 1);   // next CWS position
  // Must be called before ip or cp moves on. It tests both arrays with one number, which works
  // because an index list and its name list have the same length.
  auto need = [&](size_t more) {
    if (ip + more > static_cast<size_t>(kIwsSize) || cp + more > static_cast<size_t>(kCwsSize))
      stop(st, 2, 50, {" " + std::string("  ERROR: TOO MANY NAMES IN THE MODEL STATEMENTS")});
  };
  // ID slots 51+N, 52+N, 53+N (ID3 takes its slot only when given)
  for (int level = 1; level <= 3; ++level) {
    iws[static_cast<size_t>(8 + level)] = static_cast<int>(ip);
    iws[static_cast<size_t>(16 + level)] = static_cast<int>(cp);
    iws[ip] = idIndex[static_cast<size_t>(level)];
    st.cws[cp] = field(idName[static_cast<size_t>(level)], 8);
    ++cp;
    // Without ID3 its value is overwritten by whatever is stored next, so iws[11] is meaningful
    // only when iws[3] is 1. The name slot in cws is used in either case.
    if (level < 3 || idCount[3] == 1) ++ip;
  }
  // Stores the start positions first and then the two lists; slot number 0 means that a position
  // is not recorded. An empty list still gets start positions, which are those of the next list,
  // so a reader must go by the count.
  auto putList = [&](int slotIws, int slotCws, const std::vector<int>& idx, const std::vector<std::string>& names) {
    need(idx.size() + 1);
    if (slotIws) iws[static_cast<size_t>(slotIws)] = static_cast<int>(ip);
    if (slotCws) iws[static_cast<size_t>(slotCws)] = static_cast<int>(cp);
    for (size_t i = 0; i < idx.size(); ++i) iws[ip++] = idx[i];
    for (const auto& nm : names) st.cws[cp++] = field(nm, 8);
  };
  putList(12, 20, index[RANDOM1], lists[RANDOM1]);
  putList(13, 21, index[RANDOM2], lists[RANDOM2]);
  putList(14, 22, index[RANDOM3], lists[RANDOM3]);
  putList(15, 23, fixedIndex, fixedNames);
  putList(16, 24, index[RESPONSE], lists[RESPONSE]);
  putList(31, 30, index[SUBPOP], lists[SUBPOP]);
  iws[32] = static_cast<int>(lists[SUBPOP].size());
  for (int level = 0; level < 3; ++level) {
    need(2);
    st.weights.iwsPos[static_cast<size_t>(level)] = static_cast<int>(ip);
    st.weights.cwsPos[static_cast<size_t>(level)] = static_cast<int>(cp);
    // The index takes a place only when the weight is given, while the name slot is always filled,
    // blank if need be. iwsPos must therefore be read together with the count.
    if (st.weights.count[static_cast<size_t>(level)] == 1) iws[ip++] = weightIndex[static_cast<size_t>(level)];
    st.cws[cp++] = weightName[static_cast<size_t>(level)];
  }
  // No pointers are kept for these two lists, as both slot numbers are 0.
  putList(0, 0, bIndex, bNames);
  putList(0, 0, cIndex, cNames);

  // missing-data codes
  for (auto [k, slot, what] : {std::tuple{MISSING_DAT, 1, "MISSING_DAT"}, std::tuple{MISSING_DEP, 2, "MISSING_DEP"}}) {
    std::vector<double> reals;
    std::vector<int> ints;
    const int c = ended(st, k) ? initvals(st, reals, ints, 1, st.start[k], st.end[k], present) : 0;
    if (c > 1)
      stop(st, 2, 45,
           {" " + std::string("   ERROR: MORE THAN ONE VALUE SPECIFIED FOR "),
            "    MISSING DATA IN " + std::string(what) + " PARAGRAPH"});
    // MISSING_DAT goes to element 1 and MISSING_DEP to element 2. An absent or empty paragraph
    // gives the default code.
    st.rws[static_cast<size_t>(slot)] = c == 1 ? reals[0] : -999999.0;
  }
}

}  // namespace nivostat
