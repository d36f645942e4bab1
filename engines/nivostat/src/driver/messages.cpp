/*
 * Carries the run's messages to the output file and, when the run must stop, to standard error.
 * Lines go through out, which writes them to unit 3 and also keeps the latest paragraph in State.
 * erstop prints that paragraph, cleans up the scratch files and throws, so a caller writes its
 * reason with out or box first and then calls erstop. The other functions mostly build fixed-width
 * texts for dates, the banner and table rows.
 */
#include "driver/messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "shared/characters.h"
#include "shared/stop_box.h"

namespace nivostat {

std::string num(int v, int w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*d", w, v);
  return buf;
}

std::string trim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string field(std::string_view s, size_t w) { return engines::fitCharacters(s, w); }

void out(State& st, std::string_view line) {
  if (st.units.connected(3)) st.units.writeLine(3, line);
  if (trim(line).empty()) {
    // A blank line starts a new paragraph, so erstop later prints just the lines written since the
    // last blank one, at most 24.
    st.lastLines.clear();
  } else {
    if (st.lastLines.size() >= 24) st.lastLines.erase(st.lastLines.begin());
    st.lastLines.emplace_back(trim(line));
  }
}

void box(State& st, int blanks, int stars, std::initializer_list<std::string> lines) {
  for (int i = 0; i < blanks; ++i) out(st, "");
  const std::string row = "  " + std::string(static_cast<size_t>(stars), '*');
  out(st, row);
  for (const auto& l : lines) out(st, l);
  out(st, row);
}

void gdatim(int year, int month, int day, int hour, int minute, int second, std::string& date,
            std::string& time) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %02d, %04d", kMonths[(month - 1) % 12], day, year);
  date = field(buf, 18);
  std::snprintf(buf, sizeof buf, "%02dH%02d:%02d", hour, minute, second);
  time = field(buf, 8);
}

void gdatim(std::string& date, std::string& time) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  gdatim(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, date, time);
}

void mlevelhead(State& st) {
  auto framed = [](std::string_view text) {
    // The text starts at index 13 and the right bar is at index 58, so up to 45 characters fit
    // inside the frame.
    std::string l(59, ' ');
    l[9] = '|';
    l[58] = '|';
    l.replace(13, text.size(), text);
    return l;
  };
  const std::string edge = std::string(9, ' ') + "o" + std::string(48, '-') + "o";
  std::string date, time;
  gdatim(date, time);
  out(st, edge);
  out(st, framed(""));
  out(st, framed("NIVOSTAT Module Version 7, April 2004"));
  out(st, framed(""));
  out(st, framed(""));
  out(st, framed("Date of analysis: " + date));
  out(st, framed("Time of analysis: " + time));
  out(st, framed(""));
  out(st, edge);
}

void erstop(State& st) {
  // the reason, also when the report cannot hold it
  for (const std::string& l : st.lastLines) std::fprintf(stderr, "%s\n", l.c_str());
  std::fflush(stderr);
  if (st.console > 0) {
    for (const auto& l : engines::stopBox(st.outputName)) st.units.writeLine(6, l);
    st.units.flush(6);
  }
  if (st.gvdfile == 1) {
    st.units.close(8, true);
    st.units.close(2, true);
  }
  // the binary data copy of a GVD run, made by this run only
  if (st.scratch && st.scratch->made()) {
    std::error_code ec;
    std::filesystem::remove(st.scratchDir() + kTempData, ec);
  }
  throw ErrorStop{1};
}

void limitReached(State& st, std::string_view reason) {
  std::fprintf(stderr, "%s\n", trim(reason).c_str());
  std::fflush(stderr);
  st.limitReached = 1;
}

void memoryStop(State& st, std::string_view code) {
  box(st, 2, 40, {"   NOT ENOUGH MEMORY ON YOUR ", "   SYSTEM TO RUN THIS PROBLEM" + std::string(code)});
  erstop(st);
}

// With w 8 and d 3, 1234.5 gives 1234.500, which fills the field. The exponent form is then tried
// with 3, 2 and 1 decimals; 1.2E+03 is the first with a blank before it. When even 0 decimals
// leave no blank, that last form is returned and can be wider than w.
std::string apart(double v, int w, int d) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  auto spaced = [&] { return std::strlen(buf) == static_cast<size_t>(w) && buf[0] == ' '; };
  // Infinity and NaN have no exponent form to try, so their text is returned as it is.
  if (spaced() || !std::isfinite(v)) return buf;
  for (int e = d; e >= 0; --e) {
    std::snprintf(buf, sizeof buf, "%*.*E", w, e, v);
    if (spaced()) return buf;
  }
  return buf;
}

}  // namespace nivostat
