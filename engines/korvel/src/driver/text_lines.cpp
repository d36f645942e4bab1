#include "driver/text_lines.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "input/readli.h"

namespace korvel {

namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The words of a line of names: separated by blanks and commas; a "/" ends the list (ended).
long wordCount(std::string_view text, bool& ended) {
  long n = 0;
  ended = false;
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(" \t,", i);
    if (i == std::string_view::npos) break;
    if (text[i] == '/') {
      ended = true;
      break;
    }
    const size_t e = std::min(text.find_first_of(" \t,/", i), text.size());
    ++n;
    i = e;
  }
  return n;
}

// The value of keyword key ("NI") on a matrix-language line (upper case), 0 when not given.
long keywordValue(const std::string& upperLine, std::string_view key) {
  for (size_t at = upperLine.find(key); at != std::string::npos; at = upperLine.find(key, at + 1)) {
    const bool wordStart = at == 0 || upperLine[at - 1] == ' ' || upperLine[at - 1] == ',';
    size_t v = at + key.size();
    while (v < upperLine.size() && upperLine[v] == ' ') ++v;
    if (!wordStart || v >= upperLine.size() || upperLine[v] != '=') continue;
    return std::strtol(upperLine.c_str() + v + 1, nullptr, 10);
  }
  return 0;
}

// Whether the line (upper case) names keyword key, alone or with a value.
bool hasKeyword(const std::string& upperLine, std::string_view key) {
  for (size_t at = upperLine.find(key); at != std::string::npos; at = upperLine.find(key, at + 1)) {
    const size_t end = at + key.size();
    const bool wordStart = at == 0 || upperLine[at - 1] == ' ' || upperLine[at - 1] == ',';
    const bool wordEnd = end >= upperLine.size() || upperLine[end] == ' ' || upperLine[end] == ',' ||
                         upperLine[end] == '=';
    if (wordStart && wordEnd) return true;
  }
  return false;
}

// The words of a line: separated by blanks, commas, "=", ":" and "/".
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view kBetween = " \t,=:/";
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(kBetween, i);
    if (i == std::string_view::npos) break;
    const size_t e = std::min(text.find_first_of(kBetween, i), text.size());
    words.push_back(text.substr(i, e - i));
    i = e;
  }
  return words;
}

bool plainFirstSentence(int kind) {
  return kind != sentence::None && kind != sentence::Title && kind != sentence::Group;
}

bool namesFollow(int kind) {
  return kind == sentence::Observed || kind == sentence::Labels || kind == sentence::Latent ||
         kind == sentence::Unobserved;
}

}  // namespace

TextLines::Kind TextLines::next(const std::string& raw) {
  const std::string text = trimmed(raw);
  const std::string up = upper(text);
  // the two-level keywords ($CLUSTER, $PREDICT) are statements wherever they stand
  if (!text.empty() && text[0] == '$' && labels_ == 0 && !format_) {
    names_ = false;
    return Kind::Statement;
  }
  if (language_ == Language::Matrix) {
    if (!title_) return matrixLine(up);
    if (up.rfind("DA", 0) == 0 || up.rfind("SY=", 0) == 0 || up.rfind("SP=", 0) == 0) {
      title_ = false;
      return matrixLine(up);
    }
    return Kind::Text;
  }
  if (language_ == Language::Plain) return plainLine(text);
  // the first lines: titles up to the first statement of either language
  if (up.rfind("DA", 0) == 0 || up.rfind("SY=", 0) == 0 || up.rfind("SP=", 0) == 0) {
    language_ = Language::Matrix;
    title_ = false;
    return matrixLine(up);
  }
  // (no variable is named yet: a line that begins with a weighting keyword is a title)
  int kind = headerKind(text);
  if (kind >= sentence::CaseWeight && kind <= sentence::Weight) kind = sentence::None;
  if (!plainFirstSentence(kind)) return Kind::Text;
  if (kind == sentence::Observed || kind == sentence::SystemFile || kind == sentence::RawData) {
    language_ = Language::Plain;
    title_ = false;
    return plainLine(text);
  }
  return Kind::Statement;  // a sentence before the variables are named (Missing Value Code)
}

TextLines::Kind TextLines::matrixLine(const std::string& up) {
  if (format_) {
    format_ = false;
    return Kind::Text;
  }
  bool ended = false;
  if (labels_ > 0) {
    labels_ -= wordCount(up, ended);
    if (ended) labels_ = 0;
    return Kind::Text;
  }
  if (selected_ > 0) {
    selected_ -= wordCount(up, ended);
    if (ended) selected_ = 0;
    return Kind::List;
  }
  const std::string name = up.substr(0, 2);
  if (name == "OU") {
    title_ = true;  // the next group's title follows
  } else if (name == "DA") {
    if (const long ni = keywordValue(up, "NI"); ni > 0) ni_ = ni;
  } else if (name == "MO") {
    if (const long ne = keywordValue(up, "NE"); ne > 0) ne_ = ne;
    if (const long nk = keywordValue(up, "NK"); nk > 0) nk_ = nk;
  } else if (name == "LA" || name == "LE" || name == "LK") {
    if (!hasKeyword(up, "FI") && !hasKeyword(up, "UN")) {
      const long count = name == "LA" ? ni_ : name == "LE" ? ne_ : nk_;
      labels_ = count > 0 ? count : 1;
      format_ = hasKeyword(up, "FO");
    }
  } else if (name == "SE") {
    if (!hasKeyword(up, "FI") && !hasKeyword(up, "UN")) selected_ = ni_ > 0 ? ni_ + 1 : 1;
  }
  return Kind::Statement;
}

TextLines::Kind TextLines::plainLine(const std::string& text) {
  int kind = headerKind(text);
  if (kind >= sentence::CaseWeight && kind <= sentence::Weight) {
    // in a list of names only a line that names one of them weights the cases
    const std::optional<std::string> word = weightingWord(text);
    const bool alone = wordsOf(text).size() == 1;  // the sentence without its name
    if (!alone && (!word || (names_ && std::find(listed_.begin(), listed_.end(), *word) == listed_.end())))
      kind = sentence::None;
  }
  if (kind == sentence::None && !names_) return Kind::Statement;
  if (kind == sentence::None || namesFollow(kind)) {
    names_ = true;
    for (std::string_view w : wordsOf(text)) listed_.emplace_back(w);
    return kind == sentence::None ? Kind::Text : Kind::Statement;
  }
  names_ = false;
  if (kind == sentence::EndOfProblem) {
    // the next problem begins with its title
    language_ = Language::Unknown;
    return Kind::Text;
  }
  if (kind == sentence::Title || kind == sentence::Group) return Kind::Text;
  return Kind::Statement;
}

}  // namespace korvel
