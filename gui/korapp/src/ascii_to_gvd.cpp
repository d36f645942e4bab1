#include "korapp/ascii_to_gvd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "korutils/gvd_file.h"
#include "korutils/replace_ext.h"

namespace korapp {

namespace {

constexpr double kMissing = -999999.0;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void replaceAll(std::string& s, char from, char to) { std::replace(s.begin(), s.end(), from, to); }

// A line without its line end (LF, CR LF or CR).
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Whole word as a number; false for anything else ("1a", "", "abc").
bool wordToDouble(const std::string& word, double& x) {
  if (word.empty()) return false;
  char* end = nullptr;
  x = std::strtod(word.c_str(), &end);
  return end == word.c_str() + word.size();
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

// The fields of a comma-separated line (tabs count as commas): a field that begins with a double
// quote runs to the closing quote, "" inside it standing for one quote.  False for a quote that
// is not closed on the line.
bool splitDelimited(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  size_t i = 0;
  for (;;) {
    field.clear();
    while (i < line.size() && (line[i] == ' ')) ++i;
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
      while (i < line.size() && line[i] != ',' && line[i] != '\t') field += line[i++];
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '\t') field += line[i++];
    }
    const size_t a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
    fields.push_back(a == std::string::npos ? std::string() : field.substr(a, b - a + 1));
    if (i >= line.size()) return true;
    ++i;  // the comma or tab
  }
}

}  // namespace

std::string ValidVariableName(const std::string& wanted, size_t k, const std::vector<engines::GvdVariable>& taken) {
  std::string name;
  for (char c : wanted)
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
  std::ifstream in(dataPath, std::ios::binary);
  std::string line;
  if (!in || !readLine(in, line)) line.clear();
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
                              bool namesAtTop) {
  AsciiResult r;
  std::ifstream in(dataPath, std::ios::binary);
  if (!in || nVars < 1) {
    r.message = "Error in attempting to read file";
    return r;
  }
  std::vector<engines::GvdVariable> vars(static_cast<size_t>(nVars));
  std::string line;
  std::streampos afterNames = in.tellg();
  // A file whose first line holds a comma (or a tab) is read as delimited text: one case a line,
  // quoted fields read as CSV quotes; any other as free format, values running on across lines.
  std::string first;
  const bool delimited = readLine(in, first) && first.find_first_of(",\t") != std::string::npos;
  in.clear();
  in.seekg(afterNames);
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
      if (readLine(in, line) && !splitDelimited(line, fields)) return refuse("a quoted name is not closed");
      wanted.assign(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(std::min(fields.size(), vars.size())));
    } else {
      while (wanted.size() < vars.size() && readLine(in, line)) {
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
  auto value = [&r](const std::string& w) {
    double x = kMissing;
    if (w.empty() || isNa(w)) return kMissing;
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
  while (readLine(in, line)) {
    ++lineNumber;
    if (delimited) {
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (!splitDelimited(line, fields)) return refuse("a quoted value is not closed");
      if (fields.size() != vars.size())
        return refuse("it holds " + std::to_string(fields.size()) + " values where a case has " +
                      std::to_string(vars.size()));
      for (const std::string& f : fields) out.Value(value(f));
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
