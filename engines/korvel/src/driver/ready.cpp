/*
 * Builds the lines of the ready file and puts the file beside the input file. writeReady joins the
 * steps: readyFileName gives the path, readyLines takes the results from st and the notes on
 * scratch unit 97, and placeReady writes the whole text. unfinishedLines supplies fixed lines in
 * the same layout. readyLines rewinds and reads unit 97, so its position is changed afterwards.
 */
#include "driver/ready.h"

#include <cmath>
#include <charconv>
#include <filesystem>
#include <vector>

#include "shared/filenames.h"
#include "shared/list_input.h"

namespace korvel {

namespace {

constexpr int kMissUnit = 97;

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string num(int64_t v) { return std::to_string(v); }

// shortest text that reads back as the same value (C locale)
template <typename T>
std::string real(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// First value of the scratch file's first line (free format); false when there is none.
bool readCode(State& st, int& n) {
  std::string line;
  if (!st.units.readLine(kMissUnit, line)) return false;
  bool first = true;
  // The reader gets this one line and then the end of input, so a blank line cannot make it take a
  // value from the next one.
  engines::ListReader lr([&](std::string& out) {
    if (!first) return false;
    first = false;
    out = line;
    return true;
  });
  int64_t v = 0;
  try {
    if (lr.readInts(&v, 1) != 1) return false;
  } catch (const std::exception&) {
    return false;
  }
  n = static_cast<int>(v);
  return true;
}

}  // namespace

std::string readyFileName(const std::string& inputName) {
  return engines::directoryPart(engines::toSlashes(rtrim(inputName))) + kReadyFileName;
}

std::vector<std::string> readyLines(State& st, int runStatus, int nonIdent, int modelMode) {
  // The override applies only with modelMode 0; otherwise the caller's status is kept.
  if (nonIdent != 0 && modelMode == 0) runStatus = 9;
  std::vector<std::string> lines;
  auto put = [&](const std::string& line) { lines.push_back(line); };
  put(" " + num(st.ppath.diagram) + " " + num(runStatus) + " " + num(st.ident.df) + " " +
      real(st.ident.chisq) + " " + real(st.ident.pvalue) + " " +
      real(st.ident.rmsea) + " " + num(st.ident.matrix));

  if (!st.units.connected(kMissUnit)) {
    put("   0");
  } else {
    st.units.rewind(kMissUnit);
    int n = 0;
    if (!readCode(st, n)) n = 0;
    if (n == 0) {
      put(" 0");
    } else if (n > 0) {
      std::string line;
      int64_t count = 0;
      while (st.units.readLine(kMissUnit, line)) ++count;
      // The first line's code is one more than the number of names. Code 3 with five lines after
      // it means 2 names and 3 lines to copy.
      const int nn = n - 1;
      // the nn name lines precede the copied lines
      int64_t k = n >= 2 ? count - nn : count;
      if (k < 0) k = 0;
      st.units.rewind(kMissUnit);
      // Skips the code line again, since the count above excluded it.
      st.units.readLine(kMissUnit, line);
      put(" " + num(k));
      // The names come first in the scratch file but last in the result, so they are held back
      // until the other lines are out.
      std::vector<std::string> names;
      for (int i = 0; i < nn && st.units.readLine(kMissUnit, line); ++i)
        names.push_back(rtrim(line.substr(0, std::min<size_t>(line.size(), 192))));
      for (int64_t i = 0; i < k && st.units.readLine(kMissUnit, line); ++i)
        put(rtrim(line.substr(0, std::min<size_t>(line.size(), 192))));
      put(" " + num(std::max(nn, 0)));
      for (const auto& nm : names) put(nm);
    }
  }
  return lines;
}

std::vector<std::string> unfinishedLines() { return {" 0 8 0 0 0 0 0", "   0"}; }

void placeReady(const std::string& path, const std::vector<std::string>& lines) {
  // a file of that name in another case would be found first by a reader
  std::error_code ec;
  const std::string old = engines::findExisting(path);
  // The removal is skipped when the name found is path itself, which replaceWhole handles; a
  // failed removal is ignored.
  if (old != path) std::filesystem::remove(old, ec);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  engines::replaceWhole(path, text);
}

void writeReady(State& st, const std::string& inputName, int runStatus, int nonIdent,
                int modelMode) {
  placeReady(readyFileName(inputName), readyLines(st, runStatus, nonIdent, modelMode));
}

}  // namespace korvel
