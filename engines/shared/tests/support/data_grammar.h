// Records of raw data drawn at random from every byte value, and what the rules of raw data
// (docs/guide/README.md, "Separators, decimal marks and lines") make of each, worked out here on
// their own: the values of a record, or its first field refused and why. A test reads the same
// records with a reader of an engine and compares, value for value, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shared/plain_data.h"
#include "shared/plain_records.h"

namespace engines::testsupport {

// What the rules make of one line of raw data (no line end in it).
struct RecordByTheRules {
  std::vector<double> values;  // every field a value: the values
  int refused = 0;             // the first field refused (1-based), 0 when none is
  std::string refusedText;     // its text
  engines::FieldFault fault = engines::FieldFault::NotNumber;
  bool emptyField = false;  // a comma-separated line with an empty field (anywhere in it): each
                            // engine's own rule, which it applies to the line first
  bool listForms = false;   // a repeat "r*x" or "r*", or a "/" that ends the values: the list
                            // reader's own forms, whose values are not foretold here
  bool plain = false;       // only finite plain numbers between blanks (no comma): what the
                            // readers of records at once take
  int fields = 0;           // the fields (empty ones counted)
};

namespace grammar {

inline bool blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. digits] | [sign] . digits, then [E|e|D|d [sign] digits]: the text
// strtod reads (D as e), or "" when s is not of that form.
inline std::string plainText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return {};
  std::string text(s);
  if (i < s.size() && std::string_view("EeDd").find(s[i]) != std::string_view::npos) {
    text[i++] = 'e';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t first = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == first) return {};
  }
  return i == s.size() ? text : std::string();
}

// The value of a plain number, correctly rounded (glibc's strtod): infinite beyond the range.
inline double plainValue(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Whether s is a number of the list reader's other forms (a Q or a bare sign before the exponent,
// INF, INFINITY, NAN) and not a finite one.
inline bool otherNotFinite(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string rest;
  for (char c : s.substr(i)) rest += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (rest == "INF" || rest == "INFINITY" || rest == "NAN") return true;
  std::string text(s.substr(0, i));
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i])) text += s[i++], ++digits;
  if (i < s.size() && s[i] == '.') {
    text += s[i++];
    while (i < s.size() && digit(s[i])) text += s[i++], ++digits;
  }
  if (digits == 0 || i == s.size()) return false;
  if (std::string_view("EeDdQq").find(s[i]) != std::string_view::npos) ++i;
  else if (s[i] != '+' && s[i] != '-') return false;
  text += 'e';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) text += s[i++];
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!digit(s[i])) return false;
    text += s[i];
  }
  return !std::isfinite(std::strtod(text.c_str(), nullptr));
}

// A field of the list reader's forms that the rules take: "r*x", "r*", and text after a "/".
inline bool listValue(std::string_view f) {
  const std::size_t slash = f.find('/');
  if (slash != std::string_view::npos) return slash == 0 || listValue(f.substr(0, slash));
  const std::size_t star = f.find('*');
  if (star != std::string_view::npos) {
    const std::string_view count = f.substr(0, star);
    if (count.empty() || count.size() > 18) return false;
    for (char c : count)
      if (!digit(c)) return false;
    if (std::strtoll(std::string(count).c_str(), nullptr, 10) < 1) return false;
    f = f.substr(star + 1);
    if (f.empty()) return true;
  }
  const std::string text = plainText(f);
  return !text.empty() && std::isfinite(plainValue(text));
}

}  // namespace grammar

inline RecordByTheRules readByTheRules(std::string_view line) {
  using grammar::blank;
  RecordByTheRules r;
  std::size_t a = 0, b = line.size();
  while (a < b && blank(line[a])) ++a;
  while (b > a && blank(line[b - 1])) --b;
  const bool tabs = line.substr(a, b - a).find('\t') != std::string_view::npos;
  const bool commas = !tabs && line.find(',') != std::string_view::npos;
  // the fields: runs of characters between blanks (and commas, where they separate); between
  // two commas, before the first and after the last an empty one
  std::vector<std::string_view> fields;
  bool valueSince = false;
  for (std::size_t i = 0; i < b;) {
    if (blank(line[i])) {
      ++i;
    } else if (commas && line[i] == ',') {
      if (!valueSince) fields.emplace_back();
      valueSince = false;
      ++i;
    } else {
      std::size_t j = i;
      while (j < b && !blank(line[j]) && !(commas && line[j] == ',')) ++j;
      fields.push_back(line.substr(i, j - i));
      valueSince = true;
      i = j;
    }
  }
  if (commas && !valueSince) fields.emplace_back();
  r.fields = static_cast<int>(fields.size());
  r.plain = line.find(',') == std::string_view::npos;
  for (const std::string_view f : fields) r.emptyField = r.emptyField || f.empty();
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string_view f = fields[k];
    if (f.empty()) continue;
    using engines::FieldFault;
    FieldFault fault = FieldFault::NotNumber;
    bool refused = true;
    if (f[0] == '"' || f[0] == '\'') {
      fault = FieldFault::Quoted;
    } else if (f.find(';') != std::string_view::npos) {
      fault = FieldFault::Semicolon;
    } else if (tabs && f.find(',') != std::string_view::npos) {
      fault = FieldFault::DecimalComma;
    } else if (const std::string text = grammar::plainText(f); !text.empty()) {
      const double v = grammar::plainValue(text);
      if (std::isfinite(v)) {
        r.values.push_back(v);
        refused = false;
      } else {
        fault = FieldFault::NotFinite;
      }
    } else if (grammar::listValue(f)) {
      r.listForms = true;
      r.plain = false;
      refused = false;
      if (f.find('/') != std::string_view::npos) break;  // the values end there
    } else if (grammar::otherNotFinite(f)) {
      fault = FieldFault::NotFinite;
    }
    if (refused) {
      r.refused = static_cast<int>(k) + 1;
      r.refusedText = std::string(f);
      r.fault = fault;
      r.plain = false;
      return r;
    }
  }
  return r;
}

// A number of every form a file may hold, a plain one mostly: signs in every order, digits on
// either side of the point, exponents of E, e, D and d (now and then Q or a bare sign), long and
// out of range.
inline std::string drawNumber(std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto digits = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  static const char* const signs[] = {"", "", "", "", "", "-", "-", "-", "+", "+-", "-+", "--", "++"};
  std::string w = signs[pick(std::size(signs))];
  const std::size_t whole = pick(8) == 0 ? pick(30) : pick(4);
  const std::size_t fraction = pick(8) == 0 ? pick(30) : pick(8);
  w += digits(whole);
  if (fraction > 0 || pick(5) == 0) w += "." + digits(fraction);
  if (whole + fraction == 0 && pick(4) != 0) w += digits(1);
  if (pick(4) == 0) {
    static const char* const letters[] = {"E", "e", "D", "d", "E", "e", "Q", ""};
    static const char* const exponentSigns[] = {"", "", "+", "-", "-", "+-"};
    w += letters[pick(std::size(letters))];
    w += exponentSigns[pick(std::size(exponentSigns))];
    const std::size_t shape = pick(8);
    w += shape == 0 ? "" : shape == 1 ? std::to_string(300 + pick(30)) : shape == 2 ? "0000" + digits(1 + pick(3))
                                     : shape == 3 ? digits(12 + pick(10)) : digits(1 + pick(2));
  }
  return w;
}

// One field: a number mostly, else a repeat or a "/", a number in quotes or with a semicolon, a
// word a file may hold where a number should be, or a few bytes of any value.
inline std::string drawField(std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::size_t kind = pick(24);
  if (kind < 17) return drawNumber(random);
  if (kind == 17) {
    static const char* const forms[] = {"3*", "2*", "1*", "0*", "x*"};
    return forms[pick(std::size(forms))] + (pick(3) == 0 ? std::string() : drawNumber(random));
  }
  if (kind == 18) return drawNumber(random) + "/" + (pick(2) ? drawNumber(random) : std::string());
  if (kind == 19) return "\"" + drawNumber(random) + "\"";
  if (kind == 20) return drawNumber(random) + ";" + drawNumber(random);
  if (kind == 21) {
    static const char* const words[] = {"NA", "nan", "-inf", "Infinity", "1e400", "-1D999", "x1", ".", "-", "+",
                                        "1.2.3", "0x10", "1,5", "5\xC3\xA9" "3", "\xEF\xBB\xBF" "1"};
    return words[pick(std::size(words))];
  }
  std::string bytes;
  for (std::size_t n = 1 + pick(5); n > 0; --n) bytes += static_cast<char>(pick(256));
  return bytes;
}

// The blanks between two fields: one or a few spaces mostly, tabs, other control characters, a
// run longer than 64 characters; with commas a comma between blanks.
inline std::string drawSeparator(std::mt19937_64& random, bool commas) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* const blanks[] = {" ", " ", " ", "  ", "   ", "\t", "\v", "\f", "\x1A", "\x01", "\x1F", " \t "};
  std::string s = pick(25) == 0 ? std::string(65 + pick(20), ' ') : blanks[pick(std::size(blanks))];
  if (commas) s = pick(2) ? "," : pick(2) ? s + "," : "," + s;
  return s;
}

// A record of `count` fields, `byte` (0 to 255; -1: none) placed in one of them or beside it.
inline std::string drawRecord(std::mt19937_64& random, int count, int byte) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const bool commas = pick(4) == 0;
  std::vector<std::string> fields;
  for (int k = 0; k < count; ++k) fields.push_back(drawField(random));
  if (byte >= 0 && count > 0) {
    std::string& f = fields[pick(fields.size())];
    f.insert(pick(3) == 0 ? (pick(2) ? 0 : f.size()) : pick(f.size() + 1), 1, static_cast<char>(byte));
  }
  std::string record = pick(4) == 0 ? drawSeparator(random, false) : "";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    record += fields[k];
    if (k + 1 < fields.size() || pick(4) == 0) record += drawSeparator(random, commas && k + 1 < fields.size());
  }
  return record;
}

// A record of `count` plain numbers as a file of sound data holds them (common and long ones,
// exponents), blanks, tabs or commas between them; its values go to `values`.
inline std::string soundRecord(std::mt19937_64& random, int count, std::vector<double>& values) {
  const bool commas = random() % 4 == 0;
  std::string record;
  for (int k = 0; k < count;) {
    const std::string w = drawNumber(random);
    const std::string text = grammar::plainText(w);
    if (text.empty() || !std::isfinite(grammar::plainValue(text))) continue;
    values.push_back(grammar::plainValue(text));
    record += w;
    static const char* const commaSeparators[] = {",", ", ", " , ", " ,"};  // no tab: a tab makes a comma none
    if (++k < count) record += commas ? commaSeparators[random() % 4] : drawSeparator(random, false);
  }
  return record;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A file of records of n values as an engine reads them: up to two sound records, then one drawn
// from every byte value (`byte` and the byte 128 above it placed in it, then `byte` moved on to the
// next value, so that 128 files take every byte value; no line end).
struct DrawnFile {
  std::string text;
  std::string shown;            // the last record, control bytes and bytes that are no UTF-8 shown
  RecordByTheRules rules;       // what the rules make of the last record
  int lastLine = 0;             // its line
  std::vector<double> values;   // the values the reader gives (the last record's where it is taken)
  bool foretold = false;        // the rules foretell the reading: a refusal or n values (no empty
                                // field, no repeat or "/", none of the engine's own characters)
};

inline DrawnFile drawFile(std::mt19937_64& random, int& byte, int n, std::string_view ownCharacters = {}) {
  DrawnFile f;
  const int sound = static_cast<int>(random() % 3);
  for (int k = 0; k < sound; ++k) f.text += soundRecord(random, n, f.values) + "\n";
  std::string last;
  do last = drawRecord(random, n, byte == '\n' || byte == '\r' ? -1 : byte);
  while (last.find_first_of("\r\n") != std::string::npos);
  last.insert(static_cast<std::size_t>(random() % (last.size() + 1)), 1, static_cast<char>((byte + 128) % 256));
  byte = (byte + 1) % 256;
  f.text += last + "\n";
  f.shown = engines::visibleText(last);
  f.rules = readByTheRules(last);
  f.lastLine = sound + 1;
  f.foretold = !f.rules.emptyField && f.rules.fields > 0 &&
               (ownCharacters.empty() || last.find_first_of(ownCharacters) == std::string::npos) &&
               (f.rules.refused > 0 || (!f.rules.listForms && f.rules.values.size() == static_cast<std::size_t>(n)));
  if (f.rules.refused == 0) f.values.insert(f.values.end(), f.rules.values.begin(), f.rules.values.end());
  return f;
}

// Draws 64 files of records of n values on the vector path and 64 with it turned off, and gives
// each whose reading the rules foretell to check; the vector path is on again after. Returns how
// many of the files checked the rules refuse.
template <class Check>
int checkDrawnFiles(std::uint64_t seed, int n, std::string_view ownCharacters, Check check) {
  std::mt19937_64 random(seed);
  int byte = 0, refused = 0;
  for (const bool wide : {true, false}) {
    engines::setPlainRecordWide(wide);
    for (int round = 0; round < 64; ++round) {
      const DrawnFile f = drawFile(random, byte, n, ownCharacters);
      if (!f.foretold) continue;
      if (f.rules.refused > 0) ++refused;
      check(f);
    }
  }
  engines::setPlainRecordWide(true);
  return refused;
}

// Whether got holds the values of the file, bit for bit.
inline ::testing::AssertionResult valuesOf(const DrawnFile& f, const std::vector<double>& got) {
  if (got.size() != f.values.size())
    return ::testing::AssertionFailure() << f.shown << ": " << got.size() << " values, not " << f.values.size();
  for (std::size_t k = 0; k < got.size(); ++k)
    if (!sameBits(got[k], f.values[k])) return ::testing::AssertionFailure() << f.shown << ": value " << k + 1;
  return ::testing::AssertionSuccess();
}

// The refusal the rules give for the last record of f, as engines::FieldRefusal words it.
inline engines::FieldRefusal refusalOf(const DrawnFile& f) {
  return engines::FieldRefusal{f.rules.refused, 0, f.rules.refusedText, f.rules.fault};
}

}  // namespace engines::testsupport
