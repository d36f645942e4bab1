/*
 * Turns the physical lines of a unit into statements, one per readc call, with the memory of each
 * unit kept in st.reader. readc first serves the text left after the last ";" and asks nextLine
 * for a new line only when that text is blank; cutStatement then strips the comment and splits off
 * the first statement. nextLine and backspace share a memory of one line and keep the line count
 * in step. rewindUnit also clears the pending text, or old statements would come before the first
 * line.
 */
#include <algorithm>

#include "driver/messages.h"
#include "driver/statements.h"
#include "driver/words.h"

namespace galvir {

namespace {

constexpr size_t kLineLength = 1024;
constexpr size_t kStatementLength = 1023;

std::string leftJustify(const std::string& raw) {
  std::string line = raw.substr(0, std::min(raw.size(), kLineLength));
  std::replace(line.begin(), line.end(), '\t', ' ');
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return rtrim(std::string_view(line).substr(first));
}

bool isSkipped(const std::string& line) {
  return line.empty() || line[0] == '!' || line.compare(0, 2, "/*") == 0;
}

std::string withoutComment(const std::string& line) {
  // npos is the largest size_t, so min gives the earlier of the two markers, or npos when neither
  // occurs.
  const size_t cut = std::min(line.find('!'), line.find("/*"));
  return cut == std::string::npos ? line : rtrim(std::string_view(line).substr(0, cut));
}

// Cuts the statement at the start of `text` (which ends with ";"); keeps the rest.
void cut(State& st, std::string text, std::string& buf, int& pos, int& len, int unit) {
  const size_t semi = text.find(';');
  buf = text.substr(0, semi);
  st.reader.rest[unit] = semi == std::string::npos ? std::string() : text.substr(semi + 1);
  pos = 1;
  len = static_cast<int>(buf.size());
}

}  // namespace

bool nextLine(State& st, int unit, std::string& line) {
  if (st.reader.pushedBack[unit]) {
    st.reader.pushedBack[unit] = false;
    line = st.reader.last[unit];
    ++st.reader.lines[unit];
    return true;
  }
  if (!st.units.readLine(unit, line)) return false;
  st.reader.last[unit] = line;
  ++st.reader.lines[unit];
  return true;
}

void rewindUnit(State& st, int unit) {
  st.units.rewind(unit);
  st.reader.lines[unit] = 0;
  st.reader.rest.erase(unit);
  st.reader.pushedBack[unit] = false;
}

void clearLine(State& st, int unit) { st.reader.rest.erase(unit); }

void backspace(State& st, int unit) {
  // Only one line is remembered, so a second call in a row does nothing.
  if (st.reader.pushedBack[unit] || st.reader.lines[unit] == 0) return;
  st.reader.pushedBack[unit] = true;
  --st.reader.lines[unit];
}

void cutStatement(State& st, const std::string& line, std::string& buf, int& pos, int& len, int unit) {
  std::string text = leftJustify(line);
  if (text.size() > kStatementLength) {  // returned whole, not cut
    buf = text;
    st.reader.rest[unit].clear();
    pos = 1;
    len = static_cast<int>(buf.size());
    return;
  }
  text = withoutComment(text);
  // The added ";" gives cut an end to find: "NI=5; NO=100" becomes "NI=5; NO=100;", which yields
  // "NI=5" now and " NO=100;" as the rest for the next call.
  if (text.empty() || text.back() != ';') text += ';';
  cut(st, text, buf, pos, len, unit);
}

int readc(State& st, std::string& buf, int& pos, int& len, int unit, int mode) {
  const bool commandFile = unit == st.lunits.input;
  // Whole-line reads pass over the pending text and clear it below, so a format or label line
  // starts at the beginning of a physical line.
  if (mode != kReadLine) {
    const std::string rest = st.reader.rest[unit];
    if (rest.find_first_not_of(' ') != std::string::npos) {
      cut(st, leftJustify(rest), buf, pos, len, unit);
      return 0;
    }
  }
  std::string raw;
  for (;;) {
    if (!nextLine(st, unit, raw)) {
      if (!commandFile) {
        const std::string name = st.units.name(unit);
        report(st, " F_A_T_A_L  E_R_R_O_R: UNEXPECTED END OF FILE ENCOUNTERED IN FILE " + name);
        report(st, std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 406.");
        scp(st, "F_A_T_A_L  E_R_R_O_R: UNEXPECTED END OF FILE ENCOUNTERED IN FILE " + name);
        scp(st, std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 406.");
      }
      buf.clear();
      pos = 1;
      len = 0;
      return 1;
    }
    // Echoed before the skip test, so blank and comment lines reach the report too.
    if (commandFile && mode != kReadPlain) report(st, " " + rtrim(raw));
    if (mode == kReadLine) {
      buf = rtrim(raw);
      st.reader.rest[unit].clear();
      pos = 1;
      len = static_cast<int>(buf.size());
      return 0;
    }
    if (!isSkipped(leftJustify(raw))) break;
  }
  cutStatement(st, raw, buf, pos, len, unit);
  return 0;
}

}  // namespace galvir
