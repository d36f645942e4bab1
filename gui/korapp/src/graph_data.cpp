/*
 * Computes the numbers behind the charts and passes them on through small text files. Box plots
 * and scatter matrices start from a GVD file: the variables are checked, missing values dropped,
 * the cases split by an optional marker variable, and the outcome goes both into a result struct
 * and into a plot file. The readers turn such files back into boxes or rows of numbers. Variable
 * numbers passed in count from 1, while the helpers index from 0. Failures come back as small
 * codes that PlotSubMessage turns into text.
 */
#include "korapp/graph_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "shared/gvd.h"
#include "shared/io_error.h"

namespace korapp {

namespace {

// Prints `v` with `decimals` decimals and reads it back.
double roundTo(double v, int decimals) {
  // The detour through text gives exactly the number that a label with as many decimals shows, so
  // class bounds and their labels agree.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return std::strtod(buf, nullptr);
}

// Shortens to n characters, then drops trailing blanks and NULs. An all-blank field comes out
// empty, which categoryLabel takes as having no label.
std::string cut(const std::string& s, size_t n) {
  std::string t = s.substr(0, std::min(n, s.size()));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

// A GVD file read whole; false when it is no GVD file or cannot be read.
bool loadGvd(const std::string& path, engines::GvdFile& f) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !engines::isGvd(in)) return false;
  try {
    f = engines::readGvdFile(path);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Compares exactly with the file's missing value, the file-wide code slots and the variable's own
// slots; a slot holding kGvdReserved is passed over. NaN needs its own test because it equals
// nothing.
bool isMissing(const engines::GvdFile& f, size_t var, double x) {
  if (std::isnan(x) || x == f.header.missing) return true;
  for (double c : f.header.codeSlots)
    if (c != engines::kGvdReserved && x == c) return true;
  for (double c : f.vars[var].codeSlots)
    if (c != engines::kGvdReserved && x == c) return true;
  return false;
}

// Cases lie one after another: with 3 variables, case 2 and variable 1 (both from 0) are at
// data[7]. The caller keeps both indexes in range.
double value(const engines::GvdFile& f, size_t row, size_t var) { return f.data[row * f.vars.size() + var]; }

// Label of a category value: the variable's category label when it has one for the value,
// else the whole number.
std::string categoryLabel(const engines::GvdVariable& v, double x) {
  const long k = static_cast<long>(x);
  for (int i = 0; i < std::min(v.ncat, engines::kGvdMaxCategories); ++i)
    if (v.values[static_cast<size_t>(i)] == k && !cut(v.labels[static_cast<size_t>(i)], 8).empty())
      return cut(v.labels[static_cast<size_t>(i)], 8);
  return std::to_string(k);
}

// The distinct values of the marker variable (at most 15), sorted; false when there are more.
bool markerValues(const engines::GvdFile& f, size_t marker, std::vector<double>& values) {
  for (size_t r = 0; r < static_cast<size_t>(f.header.ncases); ++r) {
    const double m = value(f, r, marker);
    if (isMissing(f, marker, m) || std::find(values.begin(), values.end(), m) != values.end()) continue;
    // Tested before the insertion: fifteen values pass, a sixteenth distinct one fails.
    if (values.size() == 15) return false;
    values.push_back(m);
  }
  std::sort(values.begin(), values.end());
  return true;
}

}  // namespace

// Takes the first and last x as the ends of evenly spaced classes and adds an empty class on each
// side. For x = 10, 20, 30 the width is 10, the bounds are 0, 10, 20, 30, 40 and the counts are 0,
// the three y values, 0; the axis runs from -10 to 50. A single x gets width 1.
ClassIntervals MakeClassIntervals(const std::vector<double>& x, const std::vector<double>& y) {
  ClassIntervals c;
  const size_t n = x.size();
  if (n == 0) return c;
  const double w = n > 1 ? (x[n - 1] - x[0]) / static_cast<double>(n - 1) : 1.0;
  c.decimals = w >= 100 ? 0 : w < 0.01 ? 3 : w < 1 ? 2 : 1;
  c.x0 = roundTo(x[0], c.decimals);
  c.width = roundTo(w, c.decimals);
  c.bounds.push_back(c.x0 - c.width);
  c.counts.push_back(0.0);
  for (size_t k = 1; k <= n + 1; ++k) {
    c.bounds.push_back(c.bounds.back() + c.width);
    c.counts.push_back(k <= n && k - 1 < y.size() ? y[k - 1] : 0.0);
  }
  c.xMin = c.x0 - 2 * c.width;
  c.xMax = x[n - 1] + 2 * c.width;
  return c;
}

// Picks the step between height labels and the factor from counts to drawing units. For c = 20 the
// step is 4 and the factor 3.8, so a count of 20 stands 76 units high. For c = 23 a remainder of 3
// is left over, the step rises to 5 and the factor is about 2.87.
Frequencies3DScale Frequencies3DScaleOf(double c) {
  Frequencies3DScale s;
  if (c <= 0) return s;
  const int s0 = static_cast<int>(std::floor(0.2 * c));
  if (c - 5.0 * s0 > 0.5) {
    s.step = s0 + 1;
    s.factor = 76.0 * (5.0 * s0 / c) / c;
  } else {
    s.step = s0;
    s.factor = 76.0 / c;
  }
  return s;
}

double QuantileType7(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

BoxStats BoxStatsOf(std::vector<double> values) {
  BoxStats b;
  b.n = static_cast<long>(values.size());
  if (values.empty()) return b;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (double v : values) sum += v;
  b.mean = sum / static_cast<double>(values.size());
  b.q1 = QuantileType7(values, 0.25);
  b.median = QuantileType7(values, 0.5);
  b.q3 = QuantileType7(values, 0.75);
  const double reach = 1.5 * (b.q3 - b.q1);
  // Whiskers start at the quartiles and only move outward, so they cannot end inside the box. For
  // 1, 2, 3, 100 the upper quartile is interpolated to 27.25; 100 lies past the fence at 65.5, and
  // the high whisker stays at 27.25 instead of going back to 3.
  b.whiskerLow = b.q1;
  b.whiskerHigh = b.q3;
  for (double v : values) {
    if (v < b.q1 - reach) b.lowOutliers.push_back(v);
    else if (v > b.q3 + reach) b.highOutliers.push_back(v);
    else {
      b.whiskerLow = std::min(b.whiskerLow, v);
      b.whiskerHigh = std::max(b.whiskerHigh, v);
    }
  }
  return b;
}

std::string PlotSubMessage(int code, const std::string& routine) {
  switch (code) {
    case 1: return "More than the maximum of 10 variables selected";
    case 2: return "Less than the minimum of 2 variables selected";
    case 3: return "Unable to allocate memory in " + routine;
    case 4: return "Marker variable has more than 15 values";
    case 5: return "A selected variable is a constant";
    case 6: return "File is not a GALVIR System file";
    default: return {};
  }
}

int BoxWhiskerSub(const std::string& gvdFile, const std::string& plotFile, int var, int marker,
                  BoxWhiskerResult& out) {
  out = BoxWhiskerResult{};
  engines::GvdFile f;
  if (!loadGvd(gvdFile, f)) return 6;
  const int nv = static_cast<int>(f.vars.size());
  if (var < 1 || var > nv) return 2;
  // A marker number out of range counts as no marker, and all cases form one box.
  if (marker < 0 || marker > nv) marker = 0;
  const size_t v = static_cast<size_t>(var - 1);
  std::vector<double> groups;
  if (marker > 0 && !markerValues(f, static_cast<size_t>(marker - 1), groups)) return 4;
  const size_t nBoxes = marker > 0 ? groups.size() : 1;
  std::vector<std::vector<double>> values(nBoxes);
  for (size_t r = 0; r < static_cast<size_t>(f.header.ncases); ++r) {
    const double x = value(f, r, v);
    if (isMissing(f, v, x)) continue;
    size_t g = 0;
    if (marker > 0) {
      const double m = value(f, r, static_cast<size_t>(marker - 1));
      const auto it = std::find(groups.begin(), groups.end(), m);
      if (it == groups.end()) continue;
      g = static_cast<size_t>(it - groups.begin());
    }
    values[g].push_back(x);
  }
  out.yTitle = cut(f.vars[v].name, 8);
  out.xTitle = marker > 0 ? cut(f.vars[static_cast<size_t>(marker - 1)].name, 8) : " ";
  bool any = false;
  for (size_t g = 0; g < nBoxes; ++g) {
    if (values[g].empty()) continue;
    BoxStats b = BoxStatsOf(values[g]);
    b.name = marker > 0 ? categoryLabel(f.vars[static_cast<size_t>(marker - 1)], groups[g]) : out.yTitle;
    // Outliers were collected from sorted values, so the first low one is the smallest and the
    // last high one the largest.
    const double lo = b.lowOutliers.empty() ? b.whiskerLow : b.lowOutliers.front();
    const double hi = b.highOutliers.empty() ? b.whiskerHigh : b.highOutliers.back();
    out.yMin = any ? std::min(out.yMin, lo) : lo;
    out.yMax = any ? std::max(out.yMax, hi) : hi;
    any = true;
    out.boxes.push_back(std::move(b));
  }
  if (out.yMax <= out.yMin) {  // one value only: a unit range around it
    out.yMin -= 1.0;
    out.yMax += 1.0;
  }
  std::ofstream file(plotFile, std::ios::trunc);
  for (const BoxStats& b : out.boxes) {
    char line[256];
    // ReadBoxFile relies on this order. Both outlier counts stand ahead of the values, high
    // outliers come before low ones, and the name is last.
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %zu %.17g %.17g %zu", b.mean, b.q1, b.median, b.q3,
                  b.highOutliers.size(), b.whiskerHigh, b.whiskerLow, b.lowOutliers.size());
    file << line;
    for (double o : b.highOutliers) file << ' ' << o;
    for (double o : b.lowOutliers) file << ' ' << o;
    file << ' ' << b.name << '\n';
  }
  return file ? 0 : 3;
}

bool ReadBoxFile(const std::string& plotFile, std::vector<BoxStats>& boxes) {
  std::ifstream in(plotFile);
  if (!in) return false;
  boxes.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    BoxStats b;
    size_t nHigh = 0, nLow = 0;
    if (!(words >> b.mean >> b.q1 >> b.median >> b.q3 >> nHigh >> b.whiskerHigh >> b.whiskerLow >> nLow)) return false;
    if (nHigh > 1000000 || nLow > 1000000) return false;
    b.highOutliers.resize(nHigh);
    b.lowOutliers.resize(nLow);
    for (double& o : b.highOutliers) words >> o;
    for (double& o : b.lowOutliers) words >> o;
    if (!words) return false;
    words >> b.name;
    boxes.push_back(std::move(b));
  }
  return !boxes.empty();
}

int ScatterSub(const std::string& gvdFile, const std::string& plotFile, const std::vector<int>& list,
               ScatterResult& out) {
  out = ScatterResult{};
  engines::GvdFile f;
  if (!loadGvd(gvdFile, f)) return 6;
  const int nv = static_cast<int>(f.vars.size());
  // list[0] is the marker, the rest are variables. Numbers out of range are dropped, and the
  // limits of 2 and 10 apply to those left.
  const int marker = list.empty() || list[0] < 1 || list[0] > nv ? 0 : list[0];
  std::vector<size_t> vars;
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i] >= 1 && list[i] <= nv) vars.push_back(static_cast<size_t>(list[i] - 1));
  if (vars.size() > 10) return 1;
  if (vars.size() < 2) return 2;
  const size_t k = vars.size();
  std::vector<double> groups;
  if (marker > 0 && !markerValues(f, static_cast<size_t>(marker - 1), groups)) return 4;
  // the cases with every selected value present, by group
  const size_t nGroups = marker > 0 ? groups.size() : 1;
  std::vector<std::vector<size_t>> rows(nGroups);
  out.minimum.assign(k, 0.0);
  out.maximum.assign(k, 0.0);
  bool first = true;
  for (size_t r = 0; r < static_cast<size_t>(f.header.ncases); ++r) {
    bool ok = true;
    // A case that lacks one selected variable is left out of every cell, so all cells show the
    // same cases.
    for (size_t v : vars) ok = ok && !isMissing(f, v, value(f, r, v));
    if (!ok) continue;
    size_t g = 0;
    if (marker > 0) {
      const auto it = std::find(groups.begin(), groups.end(), value(f, r, static_cast<size_t>(marker - 1)));
      if (it == groups.end()) continue;
      g = static_cast<size_t>(it - groups.begin());
    }
    rows[g].push_back(r);
    for (size_t i = 0; i < k; ++i) {
      const double x = value(f, r, vars[i]);
      out.minimum[i] = first ? x : std::min(out.minimum[i], x);
      out.maximum[i] = first ? x : std::max(out.maximum[i], x);
    }
    first = false;
  }
  // Guards the division in place(): a constant variable has no range to scale by. Without a usable
  // case the limits stay 0 and the call ends here too.
  for (size_t i = 0; i < k; ++i)
    if (out.maximum[i] <= out.minimum[i]) return 5;
  out.vars = static_cast<int>(k);
  for (size_t v : vars) out.names.push_back(cut(f.vars[v].name, 10));
  const double s = 100.0 / static_cast<double>(k);
  // Cell n starts at n * s and keeps 5 % free on each side. With four variables s is 25, so in
  // cell 1 the minimum lands at 26.25 and the maximum at 48.75.
  auto place = [&](size_t cell, size_t var, double x) {
    return static_cast<double>(cell) * s +
           s * (0.05 + 0.9 * (x - out.minimum[var]) / (out.maximum[var] - out.minimum[var]));
  };
  std::ofstream file(plotFile, std::ios::trunc);
  for (size_t g = 0; g < nGroups; ++g) {
    int count = 0;
    for (size_t r : rows[g])
      for (size_t row = 0; row < k; ++row)
        for (size_t col = 0; col < k; ++col) {
          if (row == col) continue;
          char line[64];
          std::snprintf(line, sizeof line, "%f %f\n", place(col, col, value(f, r, vars[col])),
                        place(row, row, value(f, r, vars[row])));
          file << line;
          ++count;
        }
    // DrawScatterMatrix cuts the file back into groups by these counts. Each case adds k * (k - 1)
    // points, six for three variables.
    out.perGroup.push_back(count);
    out.points += count;
    out.groupLabels.push_back(marker > 0 ? categoryLabel(f.vars[static_cast<size_t>(marker - 1)], groups[g]) : "All");
  }
  out.groups = static_cast<int>(nGroups);
  return file ? 0 : 3;
}

bool ReadPoints(const std::string& path, int columns, std::vector<std::vector<double>>& rows) {
  std::ifstream in(path);
  if (!in) return false;
  rows.clear();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    std::vector<double> row(static_cast<size_t>(columns));
    for (double& v : row) words >> v;
    // A line with too few numbers is skipped, not an error, and numbers beyond the wanted columns
    // are ignored. A true result means at least one row, so callers may use rows[0].
    if (!words) continue;
    rows.push_back(std::move(row));
  }
  return !rows.empty();
}

}  // namespace korapp
