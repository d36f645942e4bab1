#include "korapp/ascii_to_gvd.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string_view>
#include <filesystem>
#include <fstream>

#include "korutils/gvd_file.h"
#include "korutils/replace_ext.h"
#include "shared/list_input.h"

namespace korapp {

namespace {

constexpr double kMissing = -999999.0;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void replaceAll(std::string& s, char from, char to) { std::replace(s.begin(), s.end(), from, to); }

// The byte-order mark of UTF-8, which a spreadsheet writes before the first line.
constexpr std::string_view kByteOrderMark{"\xEF\xBB\xBF", 3};

// Lines of a text file without their line ends (LF, CR LF or CR), of any length; the
// byte-order mark before the first is passed over.
class Lines {
 public:
  explicit Lines(std::istream& in) : in_(in) {}
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (int c = in_.get(); c != std::char_traits<char>::eof(); c = in_.get()) {
      any = true;
      if (c == '\n') break;
      if (c == '\r') {
        if (in_.peek() == '\n') in_.get();
        break;
      }
      line += static_cast<char>(c);
    }
    if (first_ && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) line.erase(0, kByteOrderMark.size());
    first_ = false;
    return any;
  }

 private:
  std::istream& in_;
  bool first_ = true;
};

// The first line of a file, its byte-order mark passed over ("" when the file is empty).
std::string firstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !Lines(in).next(line)) line.clear();
  return line;
}

// A whole word as a number: the plain form of the engines' readers ([sign] digits, a decimal
// point, an exponent); false for anything else ("1a", "", "abc", "0x10", "inf").
bool wordToDouble(const std::string& word, double& x) {
  return engines::parsePlainReal(word, x) && std::isfinite(x);
}

// "NA" (R's missing value) in any case.
bool isNa(const std::string& word) {
  return word.size() == 2 && std::toupper(static_cast<unsigned char>(word[0])) == 'N' &&
         std::toupper(static_cast<unsigned char>(word[1])) == 'A';
}

// A word without the quotes around it ('x' or "x").
std::string unquoted(const std::string& word) {
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
    return word.substr(1, word.size() - 2);
  if (!word.empty() && (word.front() == '"' || word.front() == '\'')) return word.substr(1);
  return word;
}

// How the values of a delimited file are separated, and their decimal mark: from its first
// line (outside quotes), semicolons before tabs before commas; a file whose first line holds
// none of them is free format (separator 0).
//   ';'  semicolons, decimal commas (as a spreadsheet writes a CSV file where the decimal mark
//        is a comma, and R's read.csv2 reads it);
//   ','  commas, and tabs as commas, decimal points;
//   '\t' tabs, decimal points.
struct TextForm {
  char separator = 0;
  char decimal = '.';
};

TextForm textForm(const std::string& line) {
  // separators outside quotes; a quote left open counts none (the line is refused later)
  bool quoted = false;
  for (char c : line)
    if (c == '"') quoted = !quoted;
  const bool skipQuoted = !quoted;
  bool semicolon = false, tab = false, comma = false;
  quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted && skipQuoted) continue;
    semicolon = semicolon || c == ';';
    tab = tab || c == '\t';
    comma = comma || c == ',';
  }
  if (semicolon) return {';', ','};
  if (comma) return {',', '.'};
  if (tab) return {'\t', '.'};
  return {};
}

bool separates(const TextForm& form, char c) {
  return c == form.separator || (form.separator == ',' && c == '\t');
}

// The fields of a delimited line: a field that begins with a double quote runs to the closing
// quote, "" inside it standing for one quote; blanks around a field are not part of it.
// False for a quote that is not closed on the line.
bool splitDelimited(const std::string& line, const TextForm& form, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  size_t i = 0;
  for (;;) {
    field.clear();
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed) return false;
    }
    while (i < line.size() && !separates(form, line[i])) field += line[i++];
    const size_t a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
    fields.push_back(a == std::string::npos ? std::string() : field.substr(a, b - a + 1));
    if (i >= line.size()) return true;
    ++i;  // the separator
  }
}

// A field of a semicolon- or tab-separated file that is a number but for its decimal mark:
// the reason for refusing it, else "". A comma in a field of a comma-separated file stands
// inside quotes and is text, as R's read.csv reads it.
std::string wrongMark(const std::string& field, const TextForm& form) {
  const char other = form.decimal == ',' ? '.' : ',';
  if (form.separator == ',' || field.find(other) == std::string::npos) return {};
  std::string swapped = field;
  replaceAll(swapped, other, form.decimal);
  replaceAll(swapped, ',', '.');
  double x = 0.0;
  if (!wordToDouble(swapped, x)) return {};
  const char* kind = form.separator == ';' ? "semicolons" : "tabs";
  return std::string("the value \"") + field + "\" has a decimal " + (other == ',' ? "comma" : "point") +
         "; in a file separated by " + kind + " the decimal mark is a " + (form.decimal == ',' ? "comma" : "point");
}

}  // namespace

namespace {

// The letters of the Latin-1 and Latin Extended-A characters (U+00C0 to U+017F) without their
// marks; "" for a sign that is no letter.
const char* const kLatinLetters[] = {
    // U+00C0
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "y",
    // U+0100
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};

// The name in ASCII, one character for one: a UTF-8 character (or, in a name that is not UTF-8,
// a Latin-1 byte) as its letter without marks ("Schüle" as "Schule"), any other as '_'.
std::string asciiName(const std::string& wanted) {
  std::string out;
  for (size_t i = 0; i < wanted.size();) {
    const auto c = static_cast<unsigned char>(wanted[i]);
    if (c < 0x80) {
      out += wanted[i++];
      continue;
    }
    // a whole UTF-8 sequence, or the byte alone
    const size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 1;
    uint32_t cp = c;
    bool utf8 = n > 1 && i + n <= wanted.size();
    if (utf8) {
      cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < n && utf8; ++k) {
        const auto d = static_cast<unsigned char>(wanted[i + k]);
        utf8 = (d & 0xC0) == 0x80;
        cp = (cp << 6) | (d & 0x3F);
      }
    }
    if (!utf8) cp = c;  // Latin-1
    i += utf8 ? n : 1;
    const char* letters = cp >= 0xC0 && cp <= 0x17F ? kLatinLetters[cp - 0xC0] : "";
    out += *letters != '\0' ? letters : "_";
  }
  return out;
}

}  // namespace

std::string ValidVariableName(const std::string& wanted, size_t k, const std::vector<engines::GvdVariable>& taken) {
  std::string name;
  for (char c : asciiName(wanted))
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (name.empty()) name = "VAR" + std::to_string(k);
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) name = "V" + name;
  name = name.substr(0, 8);
  auto used = [&taken, k](const std::string& n) {
    for (size_t j = 0; j + 1 < k && j < taken.size(); ++j)
      if (taken[j].name == n) return true;
    return false;
  };
  for (int suffix = 2; used(name); ++suffix) {
    const std::string tail = std::to_string(suffix);
    name = name.substr(0, std::min(name.size(), 8 - tail.size())) + tail;
  }
  return name;
}

namespace {

// A data line as blank-separated fields: tabs become commas, an empty field (leading,
// between two commas or trailing) the missing code's text.
std::string dataLineFields(std::string line, const std::string& missingText) {
  replaceAll(line, '\t', ',');
  const size_t a = line.find_first_not_of(" ");
  if (a == std::string::npos) return {};
  line = line.substr(a, line.find_last_not_of(" ") - a + 1);
  std::string out;
  bool fieldOpen = false;  // a value stands since the last comma
  for (char c : line) {
    if (c == ',') {
      if (!fieldOpen) out += missingText;
      out += ' ';
      fieldOpen = false;
    } else {
      out += c;
      if (!isBlank(c)) fieldOpen = true;
    }
  }
  if (line.back() == ',') out += missingText;
  return out;
}

}  // namespace

std::vector<std::string> SplitQuotedWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    if (line[i] == '\'' || line[i] == '"') {
      const size_t close = line.find(line[i], i + 1);
      i = close == std::string::npos ? line.size() : close + 1;
    }
    while (i < line.size() && !isBlank(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

AsciiProposal ProposeAsciiLayout(const std::string& dataPath) {
  AsciiProposal p;
  std::string line = firstLine(dataPath);
  const TextForm form = textForm(line);
  if (form.separator == ';') {
    // the fields of the line, names when the first is no number under the file's decimal mark
    std::vector<std::string> fields;
    splitDelimited(line, form, fields);
    std::string first = fields.empty() ? std::string() : fields.front();
    replaceAll(first, ',', '.');
    double x = 0.0;
    p.namesAtTop = !line.empty() && !wordToDouble(first, x);
    if (korutils::LowerExtension(dataPath) != ".dat") p.nVars = line.empty() ? 0 : static_cast<int>(fields.size());
    return p;
  }
  replaceAll(line, ',', ' ');
  const char* start = line.c_str();
  while (*start != '\0' && isBlank(*start)) ++start;
  char* end = nullptr;
  std::strtod(start, &end);
  const bool number = *start != '\0' && end != start && (*end == '\0' || isBlank(*end));
  p.namesAtTop = *start != '\0' && !number;
  if (korutils::LowerExtension(dataPath) != ".dat") p.nVars = static_cast<int>(SplitQuotedWords(line).size());
  return p;
}

AsciiResult ConvertAsciiToGvd(const std::string& dataPath, const std::string& gvdPath, int nVars,
                              bool namesAtTop, const std::function<bool(long done, long total)>& progress) {
  AsciiResult r;
  std::ifstream in(dataPath, std::ios::binary);
  std::error_code sizeError;
  // the progress in kilobytes of the file read
  const long kilobytes = static_cast<long>(std::filesystem::file_size(dataPath, sizeError) / 1024 + 1);
  if (!in || nVars < 1) {
    r.message = "Error in attempting to read file";
    return r;
  }
  std::vector<engines::GvdVariable> vars(static_cast<size_t>(nVars));
  std::string line;
  Lines lines(in);
  // A file whose first line holds a semicolon, a comma or a tab is read as delimited text: one
  // case a line, quoted fields read as CSV quotes; any other as free format, values running on
  // across lines.
  const TextForm form = textForm(firstLine(dataPath));
  const bool delimited = form.separator != 0;
  std::vector<std::string> fields;
  int lineNumber = 0;
  auto refuse = [&r, &dataPath, &lineNumber](const std::string& reason) {
    r.message = dataPath + ", line " + std::to_string(lineNumber) + ": " + reason + ". Nothing was imported.";
    return r;
  };
  std::vector<std::string> wanted;
  if (namesAtTop) {
    if (delimited) {
      ++lineNumber;
      if (lines.next(line) && !splitDelimited(line, form, fields)) return refuse("a quoted name is not closed");
      wanted.assign(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(std::min(fields.size(), vars.size())));
    } else {
      while (wanted.size() < vars.size() && lines.next(line)) {
        ++lineNumber;
        replaceAll(line, ',', ' ');
        replaceAll(line, '"', '\'');
        for (const std::string& w : SplitQuotedWords(line)) {
          if (wanted.size() == vars.size()) break;
          wanted.push_back(unquoted(w));
        }
      }
    }
  }
  for (size_t k = 0; k < vars.size(); ++k) {
    const std::string w = k < wanted.size() ? wanted[k] : std::string();
    vars[k].name = ValidVariableName(w, k + 1, vars);
    if (!w.empty() && w != vars[k].name) r.renamed.push_back(w + " as " + vars[k].name);
  }
  engines::GvdHeader h;  // missing flag 1: cases may hold the code
  korutils::GvdStreamWriter out;
  if (!out.Open(gvdPath, h, vars)) {
    r.message = "Error in attempting to write GVD file:\n" + gvdPath;
    return r;
  }
  // One value: empty or NA is the missing code; a word that is no number too, and is counted.
  auto value = [&r](std::string w, char decimal = '.') {
    double x = kMissing;
    if (w.empty() || isNa(w)) return kMissing;
    if (decimal == ',') replaceAll(w, ',', '.');
    if (!wordToDouble(w, x)) {
      ++r.nonNumeric;
      return kMissing;
    }
    return x;
  };
  char missingText[32];
  std::snprintf(missingText, sizeof missingText, "%f", kMissing);
  std::vector<double> row;
  row.reserve(vars.size());
  while (lines.next(line)) {
    ++lineNumber;
    if (progress && lineNumber % 4096 == 0 && !progress(static_cast<long>(std::max<std::streamoff>(in.tellg(), 0) / 1024), kilobytes)) {
      r.stopped = true;
      r.message = "Stopped: " + dataPath + " was not imported.";
      return r;  // the writer's temporary file goes with it
    }
    if (delimited) {
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (!splitDelimited(line, form, fields)) return refuse("a quoted value is not closed");
      if (fields.size() != vars.size())
        return refuse("it holds " + std::to_string(fields.size()) + " values where a case has " +
                      std::to_string(vars.size()));
      for (size_t k = 0; k < fields.size(); ++k)
        if (const std::string why = wrongMark(fields[k], form); !why.empty())
          return refuse("field " + std::to_string(k + 1) + ": " + why);
      for (const std::string& f : fields) out.Value(value(f, form.decimal));
      ++r.cases;
      continue;
    }
    for (const std::string& w : SplitQuotedWords(dataLineFields(line, missingText))) {
      row.push_back(value(unquoted(w)));
      if (row.size() == vars.size()) {
        for (double v : row) out.Value(v);
        row.clear();
        ++r.cases;
      }
    }
  }
  // values after the last complete case are not written: the rows stay N whole cases
  if (!out.Finish(r.cases)) {
    r.message = "Error in attempting to write GVD file:\n" + gvdPath;
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace korapp
