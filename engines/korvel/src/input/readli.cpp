#include "input/readli.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "driver/files.h"
#include "input/cards.h"
#include "input/model_setup.h"
#include "input/parameter_keywords.h"
#include "input/scanning.h"
#include "output/messages.h"
#include "shared/filenames.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

// Sentence headers: row k is kind k; a row matches when its first `compare` characters
// equal those of the nine-character header word.
struct Header {
  std::string_view text;
  int compare;
};
constexpr std::array<Header, 43> kHeaders = {{
    {"OBSERVED", 8},  {"COVARIANC", 9}, {"LATENT VA", 9}, {"SAMPLE SI", 9}, {"RELATIONS", 9},
    {"KORVEL ", 7},   {"CORRELATI", 9}, {"PATH DI", 7},   {"TITLE", 5},     {"END OF PR", 9},
    {"LABELS", 6},    {"UNOBSERVE", 9}, {"CORRELATE", 9}, {"XXXXX", 5},     {"ASYMP", 5},
    {"STANDARD", 8},  {"NUMBER OF", 9}, {"METHOD", 6},    {"RAW DATA", 8},  {"ETA-VARIA", 9},
    {"GROUP", 5},     {"MEANS", 5},     {"REORDER V", 9}, {"SAVE SIGM", 9}, {"LET ", 4},
    {"SET ", 4},      {"Y-VARIABL", 9}, {"ADMISSIB", 8},  {"ITERATIO", 8},  {"EQUAL ERR", 9},
    {"CROSSVALI", 9}, {"EQUAL VAR", 9}, {"SPSS-DAT", 8},  {"NO X-VAR", 8},  {"FACTOR AN", 9},
    {"PRINCIPAL", 9}, {"REGRESS", 7},   {"GVDFILE", 7},   {"MISSING", 7},   {"CASEWEIGH", 9},
    {"STRATUM", 7},   {"CLUSTER", 7},   {"WEIGHT", 6},
}};

constexpr std::string_view kWordDelimiters = "-=+, ";

char column(const std::string& line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<std::size_t>(col - 1)];
}

// line(from:to) with the columns after len blank.
std::string columns(const std::string& line, int from, int to, int len) {
  std::string out;
  for (int c = from; c <= to; ++c) out += column(line, c, len);
  return out;
}
std::string columns(const std::string& line, int from, int to) {
  return columns(line, from, to, to);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

int findHeader(std::string_view w) {
  for (std::size_t k = 0; k < kHeaders.size(); ++k) {
    const auto l = static_cast<std::size_t>(kHeaders[k].compare);
    if (w.substr(0, l) == kHeaders[k].text.substr(0, l)) return static_cast<int>(k) + 1;
  }
  return 0;
}

// Skips one word: nxtwd with the given delimiters and width; returns the word.
std::string skipWord(const std::string& line, int& pos, int len, int width,
                     std::string_view delims) {
  std::string word;
  char term = ' ';
  engines::nxtwd(line, pos, len, word, width, delims, term);
  return word;
}

// Runs of blanks in line(1:len) shrink to one blank; a line of one or two characters
// stays as it is.
void squeeze(std::string& line, int& len) {
  while (len > 2) {
    int k = 1;
    while (k < len && !(column(line, k, len) == ' ' && column(line, k + 1, len) == ' ')) ++k;
    if (k >= len) return;
    line.erase(static_cast<std::size_t>(k - 1), 1);
    line.insert(static_cast<std::size_t>(len - 1), 1, ' ');
    --len;
  }
}

// A name relative to the command file's folder gets its folder in front.
std::string withCurdir(const State& st, const std::string& name) {
  if (st.curdir.length() == 0 || engines::hasPath(name) ||
      name.find(':') != std::string::npos)
    return name;
  return st.curdir.text + name;
}

// Stores a file name of at most the name limit; a longer one is reported as a syntax error.
bool fitsNameLimit(State& st, const std::string& name) {
  if (static_cast<int>(name.size()) <= st.limits.name) return true;
  er(st, 2, 10,
     "File name longer than " + std::to_string(st.limits.name) + " characters: " +
         name.substr(0, 60) + "...");
  return false;
}

void unknownSentence(State& st, const std::string& word) {
  const int report = st.lunits.report;
  st.units.writeLine(report, "");
  st.units.writeLine(report,
                     " W_A_R_N_I_N_G: The above line could not be interpreted by the program.");
  st.units.writeLine(report, std::string(17, ' ') + "\"" + word +
                                 "\" is not a header or a defined label.");
  st.units.writeLine(report, std::string(17, ' ') + "The line was ignored.");
}

}  // namespace

int readli(State& st, std::span<const std::string> names, int nnames, int& kind,
           std::string& line, int& pos, int& len, int& dunit, int iunit, int flag) {
  kind = sentence::None;
  const int command = st.lunits.command;
  const int lookups =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::abs(nnames)), names.size()));
  const auto capacity = static_cast<std::size_t>(st.limits.line);

  for (;;) {
    // 1. A new line when the current one is used up.
    if (pos > len) {
      if (readc(st, pos, line, len, iunit) != 0) {
        if (iunit == command) {
          kind = sentence::Title;
          st.lineof.endOfInput = 1;
        }
        return kReadliEnd;
      }
    }
    if (line.size() < capacity) line.resize(capacity, ' ');
    const auto consume = [&] { pos = len + 1; };

    // 2. Words separated by single blanks.
    squeeze(line, len);

    // 3. The header word.
    st.fullsym.form = ' ';
    std::string w = columns(line, pos, pos + 8, len);
    upcase(st, w, w, 9);

    // 4. Rewrites.
    bool options = false;
    if (startsWith(w, "SELECT")) {
      line.replace(static_cast<std::size_t>(pos - 1), 6, "REORDER V");
      line.resize(capacity, ' ');
      len = std::min(len + 3, static_cast<int>(capacity));
      w = columns(line, pos, pos + 8, len);
      upcase(st, w, w, 9);
    }
    if (startsWith(w, "EQUATION") || startsWith(w, "PATHS")) w = "RELATIONS";
    if (startsWith(w, "FULL CO")) {
      w = "COVARIANC";
      st.fullsym.form = 'F';
    } else if (startsWith(w, "SYMMETRI")) {
      w = "COVARIANC";
      st.fullsym.form = 'S';
    } else if (startsWith(w, "MOMENT M")) {
      w = "COVARIANC";
    }
    if (startsWith(w, "OPTIONS")) {
      w = "KORVEL _ ";
      options = true;
    }
    if (w == "AUGMENTED") w = "COVARIANC";

    // 5. Sentences carried out here.
    if (w == "PRINT RES") {
      st.outp.w(3) = 2;
      consume();
      continue;
    }
    if (w == "ITERATION") {
      skipWord(line, pos, len, 8, kWordDelimiters);
      // the value whole: a count is never cut to the width of a name
      const std::string value = skipWord(line, pos, len, st.limits.name, " ");
      double x = 0.0;
      std::string written = value;
      while (!written.empty() && written.back() == ' ') written.pop_back();
      while (!written.empty() && written.front() == ' ') written.erase(0, 1);
      // a word given as the value ("Iterations = many") must be a count; without an "=" a
      // word that is no number leaves the limit as it is
      const bool given = columns(line, 1, pos - 1, len).find('=') != std::string::npos;
      if (!written.empty() && (given || engines::rconv(value, x))) {
        // a refused count ends the input like a file that cannot be read
        if (!engines::rconv(value, x) || !keywordValueKept(kw::IT, x)) {
          er(st, 2, 1, "Iterations = " + written + " is not valid: the value " +
                           keywordRule(kw::IT, 0) + ".");
          return kReadliNotOpened;
        }
        st.conv.w(5) = engines::itrunc(x);
      }
      consume();
      continue;
    }
    if (w == "WIDE PRIN") {
      st.form.w(7) = 0;
      consume();
      continue;
    }

    bool fromFileStep = false;
    if (w == "SYSTEM FI") {
      kind = sentence::SystemFile;
      fromFileStep = true;
    }

    if (!fromFileStep) {
      // 6. Table search. A line headed by a weighting keyword that does not name one variable
      //    is not that sentence (a list of names, a relationship or a title beginning so).
      kind = findHeader(w);
      if (kind >= sentence::CaseWeight && kind <= sentence::Weight &&
          !weightingSentence(st, columns(line, pos, len), names, nnames, flag))
        kind = sentence::None;
      if (kind == sentence::None) {
        if (nnames != 0) {
          int p = pos;
          const std::string first = skipWord(line, p, len, 8, kWordDelimiters);
          pos = 1;
          int index = -1;
          if (varnmr(st, index, names, lookups, first, 1, 0) == 0 && lookups > 0) {
            kind = sentence::Relationships;
            return kReadliNormal;
          }
        }
        if (nnames > 0 && st.outp.w(12) == 0) {
          int p = pos;
          std::string first = skipWord(line, p, len, st.limits.name, kWordDelimiters);
          int length = 0;
          engines::justl(first, static_cast<int>(first.size()), length);
          if (length > 0) {
            ++st.synerr.count;
            unknownSentence(st, first.substr(0, static_cast<std::size_t>(length)));
          }
          consume();
          continue;
        }
        if (st.outp.w(12) == 1) consume();
        return kReadliNormal;
      }

      // 7. Folding.
      switch (kind) {
        case sentence::Correlation:
          st.dim.slot(slot::MA) = 3;
          kind = sentence::Covariance;
          break;
        case sentence::Korvel:
          if (options) {
            // "Options" becomes "KORVEL _"; a colon after it becomes a blank, so that the
            // options start behind "KORVEL _ " whether or not a colon was written.
            line.replace(static_cast<std::size_t>(pos - 1), 7, "KORVEL _");
            line.resize(capacity, ' ');
            len = std::min(len + 1, static_cast<int>(capacity));
            if (column(line, pos + 8, len) == ':') line[static_cast<std::size_t>(pos + 7)] = ' ';
          } else {
            line.replace(static_cast<std::size_t>(pos - 1), 8, w.substr(0, 8));
            line.resize(capacity, ' ');
          }
          st.talmore.w(1) = options ? 1 : 0;
          break;
        case sentence::EndOfProblem:
          kind = sentence::Title;
          if (iunit == st.lunits.command) st.lineof.problemEnd = 1;
          break;
        case sentence::Unobserved: kind = sentence::Latent; break;
        case sentence::EqualErrors:
        case sentence::Crossvalidate: skipWord(line, pos, len, 3, "= "); break;
        case sentence::EqualVariances: kind = sentence::EqualErrors; break;
        default: break;
      }

      // 8. Weighting variables, carried out here.
      if (kind >= sentence::CaseWeight && kind <= sentence::Weight) {
        if (kind == sentence::CaseWeight) {
          st.weighting.w(3) = 1;
          pos += 8;
        }
        skipWord(line, pos, len, 8, kWordDelimiters);
        const std::string name = skipWord(line, pos, len, 8, kWordDelimiters);
        consume();
        int index = -1;
        varnmr(st, index, names, lookups, name, 1, 1);
        const bool found = index >= 1;  // a variable of the data, not the constant
        switch (kind) {
          case sentence::CaseWeight: st.weighting.w(8) = index; break;
          case sentence::Stratum:
            st.weighting.w(6) = index;
            if (found) st.weighting.w(1) = 1;
            break;
          case sentence::Cluster:
            st.weighting.w(7) = index;
            if (found) st.weighting.w(2) = 1;
            break;
          default:
            st.weighting.w(8) = index;
            if (found) st.weighting.w(3) = st.weighting.w(4) = 1;
            break;
        }
        kind = sentence::None;
        continue;
      }

      // 9. The first header word.
      if (kind != sentence::SystemFile) {
        skipWord(line, pos, len, 8, ": ");
        if (flag == 1) {
          if (kind == sentence::NoXVariables) st.parm.w(8) = 1;
          if (kind == sentence::FactorAnalysis) st.efap.w(1) = -1;
          if (kind == sentence::PrincipalComponents) st.efap.w(2) = -1;
        }
      }

      // 10. GVD data file and NO X-VARIABLES, carried out here.
      if (kind == sentence::GvdFile) {
        int p = len;
        int end = len;
        const std::string text = columns(line, 1, len);
        if (column(line, len, len) == '\'') {
          p = static_cast<int>(text.find('\'')) + 2;
          end = len - 1;
        } else {
          const std::size_t blank = text.find_last_of(' ', static_cast<std::size_t>(std::max(len - 2, 0)));
          p = blank == std::string::npos ? 1 : static_cast<int>(blank) + 2;
        }
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) p = static_cast<int>(equals) + 2;
        // blanks and an opening apostrophe after "=" are not part of the name
        while (p <= end && column(line, p, len) == ' ') ++p;
        if (end < len && column(line, p, len) == '\'') ++p;
        const std::string name = withCurdir(st, columns(line, p, end));
        if (fitsNameLimit(st, name)) st.gvdfile.name = name;
        pos = len + 2;
        kind = sentence::None;
        continue;
      }
      if (kind == sentence::NoXVariables) {
        consume();
        kind = sentence::None;
        continue;
      }

      // 11. The second header word.
      switch (kind) {
        case sentence::Observed: case sentence::Covariance: case sentence::Latent:
        case sentence::SampleSize: case sentence::Korvel: case sentence::Correlate:
        case sentence::Placeholder: case sentence::Asymptotic: case sentence::StandardDeviations:
        case sentence::Reorder: case sentence::EqualErrors: {
          const std::string second = skipWord(line, pos, len, 3, "= ");
          if (kind == sentence::Asymptotic) {
            std::string upper = second;
            int length = 0;
            engines::justl(upper, 3, length);
            upcase(st, upper, upper, 3);
            st.lw.w(2) = upper == "VAR" ? 0 : 1;
          }
          break;
        }
        default: break;
      }
      if (kind == sentence::Labels) kind = sentence::Observed;
      if (kind == sentence::SaveSigma) {
        kind = sentence::Korvel;
        const std::string original = columns(line, 1, len);
        std::string upper = original;
        upcase(st, upper, upper, len);
        line.replace(0, upper.size(), upper);
        const std::size_t file = upper.find(" FILE");
        if (file != std::string::npos) {
          if (upper.find(" CLOSE") != std::string::npos || upper.find(" REWIND") != std::string::npos)
            st.dim.slot(slot::LMA) = 1;
          int p = static_cast<int>(file) + 2;
          skipWord(original, p, len, st.limits.name, "= ");
          std::string name = skipWord(original, p, len, st.limits.name + 1, " ");
          int length = 0;
          engines::justl(name, static_cast<int>(name.size()), length);
          name.resize(static_cast<std::size_t>(length));
          if (fitsNameLimit(st, name)) {
            // the name keeps the case it was written in
            line = "KORVEL _ SI=" + name;
            line.resize(capacity, ' ');
            len = 12 + length;
          }
        }
      }
    }

    // 12. FROM FILE.
    dunit = command;
    std::string upper = columns(line, 1, len);
    upcase(st, upper, upper, len);
    const std::size_t from = upper.find("FROM FILE");
    if (from == std::string::npos &&
        !(kind == sentence::Crossvalidate && nnames != 0))
      return kReadliNormal;
    if (from != std::string::npos && kind != sentence::Crossvalidate) pos = static_cast<int>(from) + 11;

    std::string name;
    const int namePos = pos;  // a file that is not opened leaves the line unconsumed
    if (kind == sentence::Asymptotic) {
      name = columns(line, pos, len);
    } else {
      int length = 0;
      if (fnam(st, line, pos, len, name, length, st.limits.name) != 0) {
        pos = namePos;
        return kReadliNotOpened;
      }
    }
    int lfileKind = kLfileTextIn;
    if (kind == sentence::Asymptotic) {
      lfileKind = kLfileBinWfile;
    } else if (kind == sentence::SystemFile) {
      st.opts.w(1) = 0;
      int length = 0;
      engines::justl(name, static_cast<int>(name.size()), length);
      name = withCurdir(st, name.substr(0, static_cast<std::size_t>(length)));
      if (!fitsNameLimit(st, name)) {
        pos = namePos;
        return kReadliNotOpened;
      }
      st.wfile.name2 = name;
      lfileKind = kLfileBinIn;
    }
    int unit = 0;
    if (lfile(st, unit, name, lfileKind) != 0) {
      pos = namePos;
      return kReadliNotOpened;
    }
    dunit = unit;
    if (kind == sentence::Covariance) st.lineof.word2 = dunit;
    consume();
    return kReadliNormal;
  }
}

namespace {

// The words of a text: runs of characters between blanks, commas, "=" and ":".
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view kBetween = " \t,=:";
  std::size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(kBetween, i);
    if (i == std::string_view::npos) break;
    const std::size_t e = std::min(text.find_first_of(kBetween, i), text.size());
    words.push_back(text.substr(i, e - i));
    i = e;
  }
  return words;
}

// Blanks squeezed and the first nine characters upper-cased, as readli takes a header word.
std::string headerWord(std::string_view text) {
  std::string squeezed;
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(9, ' ');
  for (std::size_t i = first; i < text.size() && squeezed.size() < 9; ++i) {
    const char c = text[i] == '\t' ? ' ' : text[i];
    if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  squeezed.resize(9, ' ');
  return squeezed;
}

}  // namespace

int headerKind(std::string_view text) {
  std::string w = headerWord(text);
  if (startsWith(w, "SELECT")) return sentence::Reorder;
  if (startsWith(w, "EQUATION") || startsWith(w, "PATHS")) return sentence::Relationships;
  if (startsWith(w, "FULL CO") || startsWith(w, "SYMMETRI") || startsWith(w, "MOMENT M") ||
      w == "AUGMENTED")
    return sentence::Covariance;
  if (startsWith(w, "OPTIONS")) return sentence::Korvel;
  if (w == "SYSTEM FI") return sentence::SystemFile;
  if (w == "PRINT RES" || w == "WIDE PRIN") return sentence::Korvel;
  return findHeader(w);
}

std::optional<std::string> weightingWord(std::string_view text) {
  const std::vector<std::string_view> words = wordsOf(text);
  if (words.size() != 2 || words[1].find_first_of("*()+-<>/;") != std::string_view::npos)
    return std::nullopt;
  return std::string(words[1]);
}

bool weightingSentence(State& st, std::string_view text, std::span<const std::string> names,
                       int nnames, int flag) {
  if (nnames == 0 && flag == 0) return false;  // the title lines, read before any name is known
  const std::vector<std::string_view> words = wordsOf(text);
  if (words.size() == 1) return true;  // the keyword alone: the sentence without its name
  const std::optional<std::string> word = weightingWord(text);
  if (!word) return false;
  if (nnames == 0) return true;
  const int n = std::min(static_cast<int>(names.size()), std::abs(nnames));
  const auto known = [&](std::string_view name) {
    // the word as the word scanner delivers a name (8 characters)
    std::string given(name);
    int p = 1;
    const std::string scanned = skipWord(given, p, static_cast<int>(given.size()), 8, kWordDelimiters);
    int index = -1;
    return n > 0 && varnmr(st, index, names, n, scanned, 1, 0) == 0;
  };
  if (known(*word)) return true;
  if (nnames < 0) return false;
  return !known(words.front());
}

}  // namespace korvel
