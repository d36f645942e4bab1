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
  if (namesAtTop) {
    size_t taken = 0;
    while (taken < vars.size() && readLine(in, line)) {
      replaceAll(line, ',', ' ');
      replaceAll(line, '"', '\'');
      for (const std::string& w : SplitQuotedWords(line)) {
        if (taken == vars.size()) break;
        vars[taken++].name = w.substr(0, 8);
      }
    }
    for (size_t k = taken; k < vars.size(); ++k) vars[k].name = "VAR" + std::to_string(k + 1);
  } else {
    for (size_t k = 0; k < vars.size(); ++k) vars[k].name = "VAR" + std::to_string(k + 1);
  }
  engines::GvdHeader h;  // missing flag 1: cases may hold the code
  korutils::GvdStreamWriter out;
  if (!out.Open(gvdPath, h, vars)) {
    r.message = "Error in attempting to write GVD file:\n" + gvdPath;
    return r;
  }
  char missingText[32];
  std::snprintf(missingText, sizeof missingText, "%f", kMissing);
  std::vector<double> row;
  row.reserve(vars.size());
  while (readLine(in, line)) {
    for (const std::string& w : SplitQuotedWords(dataLineFields(line, missingText))) {
      double x = kMissing;
      if (!wordToDouble(w, x)) {
        x = kMissing;
        ++r.nonNumeric;
      }
      row.push_back(x);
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
