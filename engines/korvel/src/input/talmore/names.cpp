#include "input/talmore/names.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "input/cards.h"
#include "input/readli.h"
#include "input/talmore/problem.h"
#include "input/talmore/text.h"
#include "output/messages.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel::talmore {

namespace {


constexpr std::string_view kListDelimiters = ";,/- ";

// The numeric suffix of a name: its trailing digits (at most 8) and what stands before them.
bool numericSuffix(const std::string& name, std::string& prefix, std::string& digits) {
  const std::string t = trimmed(name);
  size_t k = t.size();
  while (k > 0 && t.size() - k < 8 && t[k - 1] >= '0' && t[k - 1] <= '9') --k;
  prefix = t.substr(0, k);
  digits = t.substr(k);
  return !digits.empty();
}

// The names from first to last of a range, both included; empty when the range would give
// more than room names.
std::vector<std::string> rangeNames(const std::string& first, const std::string& last,
                                    int64_t room) {
  std::string prefixA, digitsA, prefixB, digitsB;
  const bool numbered = numericSuffix(first, prefixA, digitsA) && numericSuffix(last, prefixB, digitsB);
  const std::string a = trimmed(first), b = trimmed(last);
  int64_t h, l;
  if (numbered) {
    h = std::stoll(digitsA);
    l = std::stoll(digitsB);
  } else {
    h = static_cast<unsigned char>(a.empty() ? ' ' : a.back());
    l = static_cast<unsigned char>(b.empty() ? ' ' : b.back());
  }
  const int64_t t = l >= h ? 1 : -1;
  const int64_t count = (l - h + t) / t;
  std::vector<std::string> names;
  if (count > room) return names;
  // a number written with leading zeros keeps the width of the first name's number
  const size_t width = digitsA.size() > 1 && digitsA[0] == '0' ? digitsA.size() : 0;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t v = h + k * t;
    std::string name;
    if (numbered) {
      std::string number = std::to_string(v);
      if (number.size() < width) number.insert(0, width - number.size(), '0');
      name = prefixA + number;
      name = std::string(engines::lastCharacters(name, 8));  // the prefix moves left
    } else {
      name = a;
      if (!name.empty()) name.back() = static_cast<char>(v);
    }
    names.push_back(label8(name));
  }
  return names;
}

// A range is made of names of at most 8 characters (the names between are built from its ends).
int longName(State& st, const std::string& name) {
  er(st, 2, 1, "The name " + name + " has " + std::to_string(engines::characterCount(name)) +
                   " characters: a range of names takes names of at most 8.");
  return kListFatal;
}

int tooManyNames(State& st, const std::string& first, const std::string& last) {
  er(st, 2, 0, "The names " + trimmed(first) + " - " + trimmed(last) +
                   " are more than the problem can hold.");
  return er(st, 2, 3, "Please shorten the list of variable names.");
}

void store(std::vector<std::string>& labels, int index, const std::string& name) {
  if (labels.size() <= static_cast<size_t>(index)) labels.resize(static_cast<size_t>(index) + 1, std::string(8, ' '));
  labels[static_cast<size_t>(index)] = name;
}

}  // namespace

int lbread(State& st, int unit, std::vector<std::string>& labels, std::string& line, int& pos,
           int& len, int& count, int& next, int& dunit, int limit) {
  next = -1;
  if (unit == st.lunits.command && st.lineof.endOfInput != 0) {
    er(st, 2, 1, "Unexpected End of File encountered in file " + trimmed(st.units.name(unit)));
    return kListFatal;
  }
  for (;;) {
    if (pos > len) {
      // a line that starts with a name read before, or any sentence, ends the list
      const std::span<const std::string> known(labels.data(), std::min<size_t>(labels.size(), static_cast<size_t>(count)));
      int kind = 0;
      const int rc = readli(st, known, -count, kind, line, pos, len, dunit, unit, 1);
      if (rc == kReadliNotOpened) return kListFatal;
      if (rc == kReadliEnd) {
        next = sentence::Title;
        return kListDone;
      }
      if (kind != sentence::None) {
        next = kind;
        return kListDone;
      }
    }
    std::string word;
    char term = ' ';
    engines::nxtwd(line, pos, len, word, st.limits.name, kListDelimiters, term);
    const std::string name = trimmed(word);
    if (name.empty() || name == "," ) continue;
    if (name == "/" || name == ";") {
      pos = len + 1;
      return kListDone;
    }
    if (count >= limit) return tooManyNames(st, word, word);
    const bool range = term == '-';
    // a name longer than 8 characters keeps its first 8 and is matched whole; two that are one
    // once cut are refused
    if (range && longerThanLabel(name)) return longName(st, name);
    if (cutAlike(st, std::span<const std::string>(labels).first(std::min<size_t>(labels.size(), static_cast<size_t>(count))),
                 label8(word), longerThanLabel(name) ? name : std::string(), "names") != 0)
      return kListFatal;
    store(labels, count, label8(word));
    ++count;
    if (range) {
      std::string lastWord;
      engines::nxtwd(line, pos, len, lastWord, st.limits.name, kListDelimiters, term);
      if (longerThanLabel(lastWord)) return longName(st, trimmed(lastWord));
      if (!trimmed(lastWord).empty()) {
        const std::vector<std::string> names =
            rangeNames(word, lastWord, static_cast<int64_t>(limit) - count + 1);
        if (names.empty()) return tooManyNames(st, word, lastWord);
        for (size_t k = 0; k < names.size(); ++k) {
          const int at = count - 1 + static_cast<int>(k);
          if (k > 0 && cutAlike(st, std::span<const std::string>(labels).first(std::min<size_t>(labels.size(), static_cast<size_t>(at))),
                                names[k], std::string(), "names") != 0)
            return kListFatal;
          store(labels, at, names[k]);
        }
        count += static_cast<int>(names.size()) - 1;
      }
    }
    // "/" ends the list; so does ";" after a single name
    if (term == '/' || (term == ';' && !range)) {
      pos = len + 1;
      return kListDone;
    }
  }
}

int labrng(State& st, const std::string& line, int& pos, int last, int& first, int& lastVar,
           float& value, int nlab, std::span<const std::string> labels, int kind, int& paren,
           std::string* coefficient) {
  paren = 0;
  if (last < pos) return kTermNone;
  if (kind == rec::Relation) value = kNoValue;
  if (kind == rec::EtaList || kind == rec::YList) value = 0.0f;
  while (pos <= last && column(line, pos, last) == ' ') ++pos;
  if (pos > last) return kTermNone;
  if (column(line, pos, last) == '(') {
    paren = 1;
    ++pos;
  }
  // names and "CONST" only: a number is not taken as a variable's number
  const int n = std::min(nlab, static_cast<int>(labels.size()));
  // (a word longer than a name keeps is no variable's: it is never cut into another)
  const auto lookup = [&](const std::string& word) {
    int index = -1;
    const std::string name = trimmed(word);
    if (n <= 0 || varnmr(st, index, labels, n, longerThanLabel(name) ? name : label8(word), 2, 0) != 0) return -1;
    return index;
  };
  // the name lookup's warning, counted as a syntax error
  const auto undefined = [&](const std::string& word) {
    const std::string shown = longerThanLabel(word) ? trimmed(word) : trimmed(label8(word));
    st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G: Variable \"" + upper(shown) + "\" is not defined.");
    ++st.synerr.count;
    return kTermUndefined;
  };

  std::string word;
  char term = ' ';
  engines::nxtwd(line, pos, last, word, st.limits.name, "/;*+=-<>) ", term);
  bool badValue = false;
  if (term == '*' || paren == 1) {
    double x = 0.0;
    if (engines::rconv(word, x) && std::fabs(x) <= std::numeric_limits<float>::max()) {
      value = static_cast<float>(x);
    } else if (coefficient != nullptr) {
      *coefficient = trimmed(word);
      badValue = true;
    }
    engines::nxtwd(line, pos, last, word, st.limits.name, "/;+=- ", term);
  }
  first = lookup(word);
  const bool reversed = term == '>';
  const bool dash = term == '-' || term == '<' || term == '>' || (kind == rec::Equality && term == ' ');
  int second = first;
  if (dash && pos <= last) {
    // where the next term would start when this dash does not make a range
    int back = pos;
    for (int c = pos - 1; c >= 1; --c)
      if (column(line, c, last) == '-') {
        back = c;
        break;
      }
    const int saved = pos;
    std::string end;
    char endTerm = ' ';
    engines::nxtwd(line, pos, last, end, st.limits.name, "/;*+=- ", endTerm);
    if (endTerm == '*') {
      pos = term == '-' ? back : saved;
    } else if (!trimmed(end).empty()) {
      second = lookup(end);
      // a range whose end is not a name is reported rather than taken as empty
      if (second < 0 && first >= 0) return undefined(end);
    }
  }
  if (first < 0) {
    if (second < 0) return undefined(word);
    first = second;
  }
  if (reversed) {
    lastVar = first;
    first = second;
  } else {
    lastVar = second;
  }
  return badValue ? kTermBadValue : kTermRead;
}

void chkvlab(State& st, std::span<const std::string> names) {
  for (const std::string& name : names) {
    const std::string key = upper(label8(name));
    for (std::string_view reserved : kReservedWords) {
      if (key != reserved) continue;
      er(st, 2, 10, "Variable name \"" + trimmed(name) + "\" can not be used as it coincides");
      er(st, 2, 12, "with a reserved word.");
      break;
    }
  }
}

int chkvname(State& st, std::span<const std::string> names) {
  const int report = st.lunits.report;
  bool any = false;
  std::string which;  // the first name given twice and its variables
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] != names[j]) continue;
      if (which.empty())
        which = trimmed(names[i]) + " is the name of variables " + std::to_string(i + 1) + " and " +
                std::to_string(j + 1) + ".";
      const std::string text = " The variable name " + names[i] + " occurs at least twice";
      if (!any) {
        st.units.writeLine(report, "");
        st.units.writeLine(report, " W_A_R_N_I_N_G: " + text);
      } else {
        st.units.writeLine(report, std::string(16, ' ') + text);
      }
      any = true;
      break;
    }
  }
  if (!any) return 0;
  er(st, 2, 0, "At least two variable names are identical.");
  return er(st, 2, 3, which);
}

}  // namespace korvel::talmore
