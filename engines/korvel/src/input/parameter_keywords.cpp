/*
 * Splits statements of the command language into keywords and options, turning each into a number
 * with a value, a file name or an opened output unit. The statement text, the 1-based read
 * position and the length belong to the caller and are advanced in place, so repeated ipval calls
 * walk along a line until it reports Exhausted. A continuation word makes ipval replace the
 * statement with the next one and go on. Until a first unknown word has settled which language the
 * command file is in, such a word may also end the run through galvirStop. The path-diagram
 * options use the same position convention but store their results in st.ppath.
 */
#include "input/parameter_keywords.h"

#include <algorithm>
#include <cmath>

#include "driver/files.h"
#include "input/cards.h"
#include "input/model_setup.h"
#include "input/readli.h"
#include "input/scanning.h"
#include "output/messages.h"
#include "shared/distributions.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

namespace {

// Keywords that name an output file on an OU line.
constexpr std::array<int, 26> kOutputFileKeywords = {
    kw::LY, kw::LX, kw::BE, kw::GA, kw::PH, kw::PS, kw::TE, kw::TD, kw::MA,
    kw::TV, kw::SI, kw::EC, kw::RM, kw::TY, kw::TX, kw::AL, kw::KA, kw::GF,
    kw::PV, kw::SV, kw::DE, kw::TH, kw::YE, kw::YS, kw::YT, kw::DT};

// The value after a keyword's "=" as written (a sign written apart joined to its number).
std::string writtenValue(std::string_view line, int pos, int len) {
  // Columns outside the statement read as blanks, so no test below can run past the text.
  const auto charAt = [&](int col) {
    return col >= 1 && col <= len && col <= static_cast<int>(line.size()) ? line[static_cast<size_t>(col - 1)] : ' ';
  };
  // pos is a copy here: the caller's position stays before the value, which can then be read again
  // by fnumb.
  if (charAt(pos) == '=' || charAt(pos) == ',') ++pos;
  std::string word;
  char term = ' ';
  int length = 0;
  engines::nxtwd(line, pos, len, word, 16, ";, ", term);
  engines::justl(word, 16, length);
  std::string text = word.substr(0, static_cast<size_t>(length));
  // With "- 5" the first word is only the sign; the next word is joined to it, giving "-5".
  if (text == "-") {
    engines::nxtwd(line, pos, len, word, 16, ";, ", term);
    engines::justl(word, 16, length);
    text += word.substr(0, static_cast<size_t>(length));
  }
  return text;
}

std::string upperWord(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

constexpr int kOuLine = 3;
constexpr int kMoLine = 2;
constexpr int kPaLine = 4;
constexpr int kMaLine = 5;
constexpr int kFaLine = 38;
constexpr float kCentimetresToInches = 0.3937f;

bool isOutputFileKeyword(int key) {
  return std::find(kOutputFileKeywords.begin(), kOutputFileKeywords.end(), key) !=
         kOutputFileKeywords.end();
}

// Number of the two-letter keyword, kw::Unknown when it is not one.
int keywordNumber(std::string_view two) {
  // The first match wins, so "AL" gives 50 (ALL) and never its second place, 71; ipval sorts the
  // two out by the third letter.
  for (size_t i = 0; i < kParameterKeywords.size(); ++i)
    if (kParameterKeywords[i] == two) return static_cast<int>(i) + 1;
  return kw::Unknown;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

char charAt(std::string_view line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<size_t>(col - 1)];
}

// Whether an "=" stands anywhere in line(from:len).
bool equalSignFrom(std::string_view line, int from, int len) {
  for (int c = std::max(from, 1); c <= len; ++c)
    if (charAt(line, c, len) == '=') return true;
  return false;
}

// The next word of line(pos:len) when it is a number; pos is left alone otherwise.
bool nextNumber(std::string_view line, int& pos, int len, double& x) {
  // Works on a copy of the position, so a word that is no number is still there to be read as the
  // next option.
  int p = pos;
  std::string word;
  char term = ' ';
  engines::nxtwd(line, p, len, word, 16, ", ", term);
  double v = 0.0;
  if (!engines::rconv(word, 16, v)) return false;
  x = v;
  pos = p;
  return true;
}

}  // namespace

bool isGalvirKeyword(std::string_view word) {
  const std::string_view two = word.substr(0, std::min<size_t>(word.size(), 2));
  return std::find(kGalvirKeywords.begin(), kGalvirKeywords.end(), two) != kGalvirKeywords.end();
}

void galvirStop(State& st, std::string_view line) {
  if (st.units.connected(st.lunits.command)) st.units.close(st.lunits.command);
  // Unit 6 is left open even when it is the report unit.
  if (st.lunits.report != 6 && st.units.connected(st.lunits.report))
    st.units.close(st.lunits.report);
  scp(st, "Calling GALVIR when line");
  scp(st, line);
  scp(st, "was read");
  // the run ends here: without a console window the reason goes to standard error
  windowError(st, "Calling GALVIR when line");
  windowError(st, line);
  windowError(st, "was read");
  throw ErrorStop{1};
}

// Each pass of the loop reads one word; only a continuation or a matrix or dimension keyword
// lacking its value starts another pass, everything else returns. The order of the key changes
// matters: AL is separated from ALL before the tests that depend on the number.
Ipval ipval(State& st, int& key, std::string& line, int& pos, int& len, double& value,
            std::string& name, int lineType, int& opened, int report) {
  for (;;) {
    value = 1.0;
    if (pos > len) return Ipval::Exhausted;
    std::string word;
    char term = ' ';
    // Three characters are read although keywords have two: the third tells ALL from AL.
    engines::nxtwd(line, pos, len, word, 3, ",= ", term);
    int length = 0;
    engines::justl(word, 3, length);
    upcase(st, word, word, 3);
    const std::string two = word.substr(0, 2);
    const bool withValue = term == '=';

    // CL is the only parameter keyword beginning with C, so it alone is kept from being taken as a
    // continuation.
    if (word[0] == 'C' && two != "CL") {
      // continuation: the keywords go on in the next statement
      pos = len + 1;
      if (readc(st, pos, line, len, st.lunits.command) != 0) return Ipval::Failed;
      continue;
    }
    // A bare CL stands for RE with value 2; an "=" anywhere later on the line keeps it the keyword
    // CL.
    if (two == "CL" && !withValue && !equalSignFrom(line, pos, len)) {
      key = kw::RE;
      value = 2.0;
      return Ipval::Keyword;
    }

    key = keywordNumber(two);
    // The first unknown word decides: if it is no data-preparation keyword either, w(1) is set and
    // the test is not made again. Words in both lists, such as NI or MA, settle nothing.
    if (key == kw::Unknown && st.galvir.w(1) == 0) {
      if (!isGalvirKeyword(two))
        st.galvir.w(1) = 1;
      else
        galvirStop(st, std::string_view(line).substr(0, std::min<size_t>(line.size(), len)));
    }
    if (key == kw::ALL && word[2] != 'L') key = kw::AL;
    if (key == kw::FM) st.streams.w(1) = 0;

    // On PA and MA lines a bare matrix name is complete; elsewhere these keywords need "=", and
    // one without it is skipped rather than returned, even when report is 0.
    if (key >= kw::NY && key <= kw::TD && key != kw::TO && lineType != kPaLine &&
        lineType != kMaLine && !withValue) {
      if (report == 1) er(st, 2, 10, trimRight(two) + " must be assigned a value.");
      continue;
    }
    if (key == kw::TV && !withValue) value = 0.0;
    if (key == kw::MR && lineType == kFaLine) key = kw::WE;
    // An unknown word does not leave here even without "=": it goes on to the end, where it is
    // reported.
    if (!withValue && key != kw::Unknown) return Ipval::Keyword;

    // ALL is not among the output-file keywords, so without this "ALL=" on an OU line would open
    // no file.
    if (lineType == kOuLine && key == kw::ALL) key = kw::AL;
    if (lineType == kOuLine && isOutputFileKeyword(key)) {
      int nameLength = 0;
      if (fnam(st, line, pos, len, name, nameLength, st.limits.name) != 0) return Ipval::Failed;
      int unit = 0;
      std::string fileName = name.substr(0, static_cast<size_t>(nameLength));
      double number = 0.0;
      // A name that reads as a number is a unit: "LY=21" gives unit 21, and name is blanked so
      // that the caller sees no file name.
      if (nameLength > 0 && engines::rconv(fileName, number)) {
        unit = engines::itrunc(number);
        fileName.clear();
        name.assign(name.size(), ' ');
      }
      // a file that cannot be written is left out with a warning; the run goes on
      if (lfile(st, unit, fileName, kLfileTextOutOptional) != 0) return Ipval::Failed;
      if (unit != 0) opened = 1;
      value = unit;
      return Ipval::Keyword;
    }
    if (key == kw::FI) {
      if (lineType != kMoLine) {
        value = 0.0;
        int nameLength = 0;
        if (fnam(st, line, pos, len, name, nameLength, st.limits.name) != 0)
          return Ipval::Failed;
      }
    } else {
      // With report 0, as when mochk rereads the MO line, no rule is looked up and the value is
      // taken unchecked.
      const std::string rule = report == 1 ? keywordRule(key, lineType) : std::string();
      if (!rule.empty()) {
        // the value as written: a word that is no number (OFF for AD) or a number outside
        // the range is refused with it
        const std::string written = writtenValue(line, pos, len);
        const std::string shown = trimRight(two) + "=" + written;
        double x = 0.0;
        const bool off = key == kw::AD && upperWord(written).rfind("OF", 0) == 0;
        if (!off && !engines::rconv(written, x)) {
          er(st, 2, 1, shown + " is not valid: " + trimRight(two) + " " + rule + ".");
          return Ipval::Refused;
        }
        value = fnumb(st, line, pos, len);
        if (!keywordValueKept(key, value)) {
          er(st, 2, 1, shown + " is not valid: " + trimRight(two) + " " + rule + ".");
          return Ipval::Refused;
        }
      } else {
        value = fnumb(st, line, pos, len);
      }
    }
    if (key == kw::Unknown && report == 1)
      er(st, 2, 10, trimRight(two) + " is not a valid keyword.");
    return Ipval::Keyword;
  }
}

// Handles the rest of the current line, or one further line if nothing is left and noRead is 0. A
// header sentence met on that further line is handed back through kind, with nothing of it
// interpreted.
void options(State& st, std::span<const std::string> names, int& kind, std::string& line,
             int& pos, int& len, int32_t& solution, int32_t& decimals, int& unit, int noRead) {
  // Must be taken before kind is cleared, since kind then serves as the result.
  const bool pathLine = kind == 8;
  if (pathLine) st.ppath.diagram = 1;
  kind = 0;
  float factor = kCentimetresToInches;

  if (pos >= len) {
    if (noRead != 0) return;
    int dunit = unit;
    const int rc = readli(st, names, 0, kind, line, pos, len, dunit, unit, 1);
    if (rc == kReadliNormal && kind != 0) {
      // The header sentence is left for the caller to read from its first column.
      pos = 1;
      return;
    }
    if (rc == kReadliNormal) unit = dunit;
    // Puts the position past the end, so that the option loop is skipped after a failed read.
    if (rc != kReadliNormal) pos = len + 1;
  }

  if (pos <= len) {
    std::string upper = line;
    upcase(st, line, upper, std::min(len, static_cast<int>(line.size())));
    line = upper;
  }
  std::string word;
  while (pos < len) {
    int ival = 1;
    double xval = 0.0;
    int entry = linf(line, pos, len, kPathOptions, ival, xval, word);
    if (entry == 8) entry = 1;  // UL reads as LU
    double second = 0.0;
    switch (entry) {
      case 1:  // LU
        st.ppath.values[2] = static_cast<float>(xval);
        if (pos <= len && nextNumber(line, pos, len, second))
          st.ppath.values[3] = static_cast<float>(second);
        break;
      case 6:  // SI
        st.ppath.values[0] = static_cast<float>(xval);
        if (pos <= len && nextNumber(line, pos, len, second))
          st.ppath.values[1] = static_cast<float>(second);
        break;
      case 2:  // SS
        // Codes 1 and 3 already include the standardized solution and stay as they are, so a
        // repeated SS changes nothing.
        if (solution == 0) solution = 1;
        else if (solution == 2) solution = 3;
        break;
      case 4:  // ND
        decimals = ival;
        break;
      case 7:  // IN
        factor = 1.0f;
        break;
      case 9:  // TV
        // The percentage is halved for a two-sided test: 5 gives 0.025 and a limit of about 1.96.
        st.ppath.values[4] = static_cast<float>(std::fabs(engines::gauinv(xval * 0.005)));
        break;
      case 10: {  // MI
        // The same two-sided point squared, a chi-square limit with one degree of freedom: 5 gives
        // about 3.84.
        const double z = engines::gauinv(xval * 0.005);
        st.ppath.values[5] = static_cast<float>(z * z);
        break;
      }
      default:  // SA and unknown words are passed over
        break;
    }
    if ((entry == 1 || entry == 6) && pos > len) break;
  }
  // Scaled only after the whole line is read, so IN works wherever it stands; without it "SI 20
  // 10" becomes 7.874 and 3.937.
  if (pathLine)
    for (int w = 0; w < 4; ++w) st.ppath.values[static_cast<size_t>(w)] *= factor;
}

}  // namespace korvel
