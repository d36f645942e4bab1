// Small helpers for one-based scanning of statement texts.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace galvir::text {

// Character at one-based position p; a blank outside the text.
inline char at(std::string_view s, int p) {
  return p >= 1 && static_cast<size_t>(p) <= s.size() ? s[static_cast<size_t>(p - 1)] : ' ';
}

// Moves p over blanks up to len.
inline void skipBlanks(std::string_view s, int& p, int len) {
  while (p <= len && at(s, p) == ' ') ++p;
}

// Characters p..q (one-based, inclusive) of s; blanks past its end are not added.
inline std::string part(std::string_view s, int p, int q) {
  if (p < 1) p = 1;
  if (q > static_cast<int>(s.size())) q = static_cast<int>(s.size());
  if (q < p) return {};
  return std::string(s.substr(static_cast<size_t>(p - 1), static_cast<size_t>(q - p + 1)));
}

inline char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = up(c);
  return r;
}

// Text without leading and trailing blanks.
inline std::string trim(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

inline bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Sets character p (one-based) of s, growing s with blanks when needed.
inline void put(std::string& s, int p, char c) {
  if (p < 1) return;
  if (static_cast<size_t>(p) > s.size()) s.resize(static_cast<size_t>(p), ' ');
  s[static_cast<size_t>(p - 1)] = c;
}

// Blanks characters p..q of s.
inline void blankOut(std::string& s, int p, int q) {
  for (int i = p; i <= q && static_cast<size_t>(i) <= s.size(); ++i) s[static_cast<size_t>(i - 1)] = ' ';
}

}  // namespace galvir::text
