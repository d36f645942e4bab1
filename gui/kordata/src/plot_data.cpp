// The chart data of the Graphs menu: frequencies, class intervals, the normal curve,
// correlations and line-plot means, two-way tables, written to small text files for the
// graph window.
#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstdio>
#include <map>

#include "korapp/graph_view.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

constexpr const char* kNoCases = "No valid cases to plot";

// Writes `rows` of (x, y) with `format`; false when the file cannot be written.
bool writePairs(const std::string& path, const char* format, const std::vector<std::pair<double, double>>& rows) {
  // `format` must hold exactly two conversions for double. The result of fclose counts because
  // buffered data may be written only then, and a full disk can first show there.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (const auto& r : rows) std::fprintf(f, format, r.first, r.second);
  return std::fclose(f) == 0;
}

std::string first(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

// Label of category value `x` of variable `var`: its category label (4 characters) when the
// variable has one for that value, else the whole number.
std::string categoryLabel(const GALVIRSTRUCT& g, int var, double x) {
  // Cuts the value to a whole number before the lookup, so 2.7 takes the label of 2, or "2" when
  // there is none.
  const long k = static_cast<long>(x);
  const auto v = static_cast<size_t>(var);
  // The size checks come first so that a missing table is not indexed. The search runs over all
  // kMaxCats slots and passes over empty labels.
  if (v < g.pCatValues.size() && v < g.pCatLabels.size() && g.pVarDesc[v].nCats > 0)
    for (size_t i = 0; i < static_cast<size_t>(kMaxCats); ++i)
      if (g.pCatValues[v][i] == k && !g.pCatLabels[v][i].empty()) return first(g.pCatLabels[v][i], 4);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", k);
  return buf;
}

// Top of the frequency axis for a largest frequency m among `cases` cases.
double frequencyTop(double m, long cases) {
  // The next multiple of ten above m, never m itself: 37 gives 40 and 40 gives 50.
  if (cases <= 100) return 10.0 * (std::trunc(m / 10.0) + 1.0);
  // k grows until m / 10^k falls below 100. For m = 2345 that is k = 2, p = 100 and a top of (24 +
  // 2) * 100 = 2600.
  int k = 1;
  while (k < 10 && m / std::pow(10.0, k) >= 100.0) ++k;
  const double p = std::pow(10.0, k);
  return (std::ceil(m / p) + 2.0) * p;
}

}  // namespace

// Reads the cases in order and keeps those in which none of `vars` is missing. Each row holds the
// values in the order of `vars`, followed by the case weight when a weight variable is set, so
// callers must not take the row length for the number of variables. Reading stops at the first row
// that fails, and the rows read so far are returned.
std::vector<std::vector<double>> CDataDoc::ValidCases(const std::vector<int>& vars) const {
  std::vector<std::vector<double>> out;
  std::vector<double> row;
  long count = -1;
  for (long r = 0; r < galvir_.nCases; ++r) {
    if (!ReadRow(r, row)) break;
    std::vector<double> values;
    bool ok = true;
    for (int v : vars) {
      const double x = v >= 0 && static_cast<size_t>(v) < row.size() ? row[static_cast<size_t>(v)] : 0.0;
      ok = ok && !IsMissing(x, v, count);
      values.push_back(x);
    }
    // nCaseWeightVar counts from 1 and a value of 0 or less means no weight, hence the - 1 in the
    // index.
    if (galvir_.nCaseWeightVar > 0 && static_cast<size_t>(galvir_.nCaseWeightVar) <= row.size())
      values.push_back(row[static_cast<size_t>(galvir_.nCaseWeightVar - 1)]);
    if (ok) out.push_back(std::move(values));
  }
  return out;
}

// Hands the window a pointer to the member graph_, which must be filled in before this call. The
// files are deleted as soon as the window calls return, and also when there is no application
// object, so their contents must have been read by then.
void CDataDoc::ShowGraph(const std::vector<std::string>& files) {
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) {
    app->OpenGraphWindow(&graph_);
    if (korapp::CGraphView* view = app->graphView()) view->setDataView(GetDataView());
  }
  for (const std::string& f : files) std::remove(f.c_str());
}

// Draws a bar per value when the variable has at most 15 distinct values, and otherwise sorts the
// cases into nBins class intervals. Returns 1 after the graph is shown, 0 when there is nothing to
// plot or a temporary name cannot be had.
int CDataDoc::ProcessData_Univariate(UNIVARIATE_PLOTS_TYPE type, int var, int bNormal, int bCurve, int nBins) {
  if (var < 0 || var >= galvir_.nVars) return 0;
  const std::vector<std::vector<double>> cases = ValidCases({var});
  const long n = static_cast<long>(cases.size());
  if (n == 0) {
    korapp::AfxMessageBox(kNoCases);
    return 0;
  }
  // first pass: range, sum and at most 15 distinct values
  double lo = cases[0][0], hi = lo, sum = 0.0;
  std::vector<double> distinct;
  bool many = false;
  for (const auto& c : cases) {
    lo = std::min(lo, c[0]);
    hi = std::max(hi, c[0]);
    sum += c[0];
    // The sixteenth distinct value sets `many`; from then on the list is neither extended nor
    // used.
    if (!many && std::find(distinct.begin(), distinct.end(), c[0]) == distinct.end()) {
      if (distinct.size() == 15) many = true;
      else distinct.push_back(c[0]);
    }
  }
  if (many && type == kPlotPieChart) {
    korapp::AfxMessageBox(" Selected variable has more than 15 distinct values");
    return 0;
  }
  const double mean = sum / static_cast<double>(n);
  double w = 0.0;
  if (!many) {
    std::sort(distinct.begin(), distinct.end());
    nBins = static_cast<int>(distinct.size());
  } else {
    // At least two classes, since the width divides by nBins - 1. That divisor makes the largest
    // value the start of the last class: 0 to 100 with 11 classes gives width 10, and 100 falls in
    // class 10.
    nBins = std::max(nBins, 2);
    w = (hi - lo) / (nBins - 1);
  }
  // second pass: frequencies (sums of case weights) and the sum of squares
  std::vector<double> freq(static_cast<size_t>(nBins), 0.0);
  double ss = 0.0;
  const bool weighted = galvir_.nCaseWeightVar > 0;
  for (const auto& c : cases) {
    const double x = c[0];
    ss += (x - mean) * (x - mean);
    size_t bin;
    if (!many) {
      bin = static_cast<size_t>(std::find(distinct.begin(), distinct.end(), x) - distinct.begin());
    } else {
      // Rounding in the division can put a value one class too high, so the loop steps back until
      // the class starts at or below x; the clamp then keeps the index inside freq.
      long i = w > 0 ? static_cast<long>(std::floor((x - lo) / w)) : 0;
      while (i > 0 && x < lo + i * w) --i;  // start(i) <= x
      bin = static_cast<size_t>(std::clamp(i, 0L, static_cast<long>(nBins - 1)));
    }
    // c[1] is the weight that ValidCases put behind the single requested value; without one a case
    // counts 1.
    freq[bin] += weighted && c.size() > 1 ? c[1] : 1.0;
  }
  // A single case has no spread and gets 0, which later suppresses the normal curve and its
  // division by sd.
  const double sd = n > 1 ? std::sqrt(ss / static_cast<double>(n - 1)) : 0.0;

  korapp::GRAPHSTRUCT& g = graph_;
  // graph_ is shared by the plots of this document, so it is reset to keep values of the previous
  // plot out.
  g = korapp::GRAPHSTRUCT{};
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < nBins; ++i) {
    // A class is drawn at its midpoint, a distinct value at the value itself.
    const double x = many ? lo + i * w + w / 2 : distinct[static_cast<size_t>(i)];
    points.emplace_back(x, freq[static_cast<size_t>(i)]);
  }
  if (!many) {
    g.dBarWidth = 0.25;
    g.dXMin = 0.0;
    g.dXMax = nBins + 1;
    for (int i = 0; i < nBins; ++i) g.szCatX[static_cast<size_t>(i)] = categoryLabel(galvir_, var, distinct[static_cast<size_t>(i)]);
  } else {
    g.dBarWidth = w;
    // Leaves two class widths, rounded up, on either side: data from 0.5 to 99.2 with width 9.87
    // give an axis from -20 to 120.
    g.dXMin = std::floor(lo) - 2 * std::ceil(w);
    g.dXMax = std::ceil(hi) + 2 * std::ceil(w);
  }
  g.dYMin = 0.0;
  g.dYMax = frequencyTop(*std::max_element(freq.begin(), freq.end()), n);

  const std::string file1 = korutils::GetTempName("KS");
  if (file1.empty()) return 0;
  std::vector<std::string> files{file1};
  writePairs(file1, "%f %f\n", points);
  g.pszDataFile1 = file1;

  switch (type) {
    case kPlotPieChart:
      g.nStyle = 4;
      g.nVarList[0] = 4;
      break;
    // Two bits: 1 for bCurve and 2 for the normal curve, so both together give 3. The test for 2
    // or 3 further down depends on this.
    case kPlotHistogram: g.nStyle = static_cast<int16_t>((bCurve ? 1 : 0) + (bNormal && sd > 0 ? 2 : 0)); break;
    default: g.nStyle = 0; break;
  }
  const VARDESC& d = galvir_.pVarDesc[static_cast<size_t>(var)];
  // the x axis of a histogram is titled with the variable
  korapp::SetGraphText(g.szText1, !many ? (d.nType == 0 ? "Bar Chart" : " ") : d.szName.c_str());
  korapp::SetGraphText(g.szText2, "Frequencies");
  korapp::SetGraphText(g.szText3, d.szName);
  g.pszVarName = d.szName;
  g.pszBlank = " ";
  g.dMean = mean;
  g.dStdDev = sd;
  g.nCases = static_cast<int32_t>(n);
  g.nVarType = d.nType;

  if (g.nStyle == 2 || g.nStyle == 3) {  // the normal curve on the data scale
    const std::string file2 = korutils::GetTempName("KS");
    if (file2.empty()) {
      // ShowGraph, which normally deletes the files, is not reached on this path, so the first one
      // is removed here.
      std::remove(file1.c_str());
      return 0;
    }
    files.push_back(file2);
    // on the bars' scale: the frequency a class of width w would hold, N * w / sd * phi(z)
    // with N the bars' total, so that the curve's area is the bars' (N times the class width)
    const double total = std::accumulate(freq.begin(), freq.end(), 0.0);
    // Splits z from -4 to 4 into nBins + 2 equal steps and takes their midpoints: 6 bins give a
    // step of 1 and z from -3.5 to 3.5.
    const double s = 8.0 / (nBins + 2);
    std::vector<std::pair<double, double>> curve;
    for (int i = 0; i < nBins + 2; ++i) {
      const double z = -4.0 + (i + 0.5) * s;
      curve.emplace_back(z * sd + mean, total * w / sd * korutils::normal(z));
    }
    writePairs(file2, "%f %f\n", curve);
    g.pszDataFile2 = file2;
  }
  g.nKind = 0;
  ShowGraph(files);
  return 1;
}

// Kind 5 returns early with a box plot; the other kinds write the points, and those above 1 also a
// line of means. Returns 1 when the graph is shown and 0 otherwise.
int CDataDoc::ProcessData_Bivar(int x, int y, int kind) {
  korapp::GRAPHSTRUCT& g = graph_;
  if (kind == 5) {  // box plot of y, one box per value of x (none when x is -1)
    if (y < 0 || y >= galvir_.nVars) return 0;
    g = korapp::GRAPHSTRUCT{};
    const std::string temp = korutils::GetTempName("KS");
    if (temp.empty()) return 0;
    // No cases are read here: the window gets the path of the document's own data file and the
    // variable indexes, y first. The second name is a temporary file that ShowGraph deletes
    // afterwards.
    g.pszDataFile1 = GetPathName().toLocal8Bit().toStdString();
    g.pszDataFile2 = temp;
    g.nAux = 2;
    g.nVarList[0] = y;
    g.nVarList[1] = x;
    g.nKind = 5;
    ShowGraph({temp});
    return 1;
  }
  if (x < 0 || y < 0 || x >= galvir_.nVars || y >= galvir_.nVars) return 0;
  const std::vector<std::vector<double>> cases = ValidCases({x, y});
  const size_t n = cases.size();
  if (n == 0) {
    korapp::AfxMessageBox(kNoCases);
    return 0;
  }
  std::vector<std::pair<double, double>> pairs;
  double sx = 0, sy = 0;
  for (const auto& c : cases) {
    pairs.emplace_back(c[0], c[1]);
    sx += c[0];
    sy += c[1];
  }
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (const auto& p : pairs) {
    sxx += (p.first - mx) * (p.first - mx);
    syy += (p.second - my) * (p.second - my);
    sxy += (p.first - mx) * (p.second - my);
  }
  // A variable that does not vary makes the product 0; r is then set to 0 instead of dividing by
  // it.
  const double r = sxx * syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
  // the line of means of y at each distinct x
  std::vector<std::pair<double, double>> means;
  if (kind > 1) {
    // Sum and count of y for each x. The map keeps x ascending, so the line runs from left to
    // right: (1, 2), (1, 4), (2, 5) give the means (1, 3) and (2, 5).
    std::map<double, std::pair<double, long>> groups;
    for (const auto& p : pairs) {
      auto& e = groups[p.first];
      e.first += p.second;
      ++e.second;
      // The thousandth distinct x stops the plot. graph_ has not been reset yet, so it still holds
      // the previous plot.
      if (groups.size() > 999) {
        korapp::AfxMessageBox(" There are too many different X-values to create a meaningful Line Plot");
        return 0;
      }
    }
    for (const auto& [gx, e] : groups) means.emplace_back(gx, e.first / static_cast<double>(e.second));
  }
  g = korapp::GRAPHSTRUCT{};
  const std::string points = korutils::GetTempName("KS");
  if (points.empty()) return 0;
  std::vector<std::string> files{points};
  writePairs(points, "%f %f\n", pairs);
  // The points go in the second file slot; the first is for the line of means and stays unset for
  // kinds up to 1.
  g.pszDataFile2 = points;
  if (kind > 1) {
    const std::string line = korutils::GetTempName("KS");
    if (line.empty()) {
      std::remove(points.c_str());
      return 0;
    }
    files.push_back(line);
    writePairs(line, "%g %g\n", means);
    g.pszDataFile1 = line;
  }
  // Starting from the first pair needs at least one case, which the test for n == 0 has ensured.
  g.dXMin = g.dXMax = pairs[0].first;
  g.dYMin = g.dYMax = pairs[0].second;
  for (const auto& p : pairs) {
    g.dXMin = std::min(g.dXMin, p.first);
    g.dXMax = std::max(g.dXMax, p.first);
    g.dYMin = std::min(g.dYMin, p.second);
    g.dYMax = std::max(g.dYMax, p.second);
  }
  // Tells which variables vary: 1 both, 2 only x, 3 only y, 4 neither.
  g.nStyle = static_cast<int16_t>(sxx > 0 && syy > 0 ? 1 : sxx > 0 ? 2 : syy > 0 ? 3 : 4);
  const std::string& nx = galvir_.pVarDesc[static_cast<size_t>(x)].szName;
  const std::string& ny = galvir_.pVarDesc[static_cast<size_t>(y)].szName;
  korapp::SetGraphText(g.szText1, nx);
  korapp::SetGraphText(g.szText2, ny);
  korapp::SetGraphText(g.szText3, " Plot of " + ny + " on " + nx);
  g.pszVarName = nx;
  g.pszBlank = " ";
  g.dMean = 0.0;
  // For these plots dStdDev carries the correlation r, not a standard deviation, and dMean is
  // unused at 0.
  g.dStdDev = r;
  g.nCases = static_cast<int32_t>(n);
  g.nVarType = galvir_.pVarDesc[static_cast<size_t>(x)].nType;
  g.nKind = kind;
  ShowGraph(files);
  return 1;
}

// Counts the cases in each combination of two variables. Both need nType 0 and at most 14 distinct
// values among the valid cases; otherwise a message is shown and 0 returned before graph_ is
// touched.
int CDataDoc::ProcessData_3DChart(int x, int y, int kind) {
  if (x < 0 || y < 0 || x >= galvir_.nVars || y >= galvir_.nVars) return 0;
  const VARDESC& dx = galvir_.pVarDesc[static_cast<size_t>(x)];
  const VARDESC& dy = galvir_.pVarDesc[static_cast<size_t>(y)];
  for (const VARDESC* d : {&dx, &dy})
    if (d->nType != 0) {
      korapp::AfxMessageBox(QString::fromLatin1(
          (" " + d->szName + " is not an ordinal variable.\n Change variable type prior to plotting").c_str()));
      return 0;
    }
  const std::vector<std::vector<double>> cases = ValidCases({x, y});
  if (cases.empty()) {
    korapp::AfxMessageBox(kNoCases);
    return 0;
  }
  std::vector<double> vx, vy;
  for (const auto& c : cases) {
    if (std::find(vx.begin(), vx.end(), c[0]) == vx.end()) vx.push_back(c[0]);
    if (std::find(vy.begin(), vy.end(), c[1]) == vy.end()) vy.push_back(c[1]);
  }
  const bool manyX = vx.size() > 14, manyY = vy.size() > 14;
  if (manyX || manyY) {
    std::string text = " Cannot produce 3D Bar Chart. \n";
    if (manyX && manyY) text += dx.szName + " and " + dy.szName + " have  more than 14 categories";
    else text += (manyX ? dx.szName : dy.szName) + " has  more than 14 categories";
    korapp::AfxMessageBox(QString::fromLatin1(text.c_str()));
    return 0;
  }
  // Sorting fixes the order of rows and columns; the labels and the counts below both use these
  // positions, so it has to come before them.
  std::sort(vx.begin(), vx.end());
  std::sort(vy.begin(), vy.end());
  const size_t nx = vx.size(), ny = vy.size();
  std::vector<double> counts(nx * ny, 0.0);
  for (const auto& c : cases) {
    const size_t ix = static_cast<size_t>(std::find(vx.begin(), vx.end(), c[0]) - vx.begin());
    const size_t iy = static_cast<size_t>(std::find(vy.begin(), vy.end(), c[1]) - vy.begin());
    // The table is stored row by row with x as the row: with ny = 3, the second x and the third y
    // fall in cell 1 * 3 + 2 = 5.
    counts[ix * ny + iy] += 1.0;
  }
  korapp::GRAPHSTRUCT& g = graph_;
  g = korapp::GRAPHSTRUCT{};
  for (size_t i = 0; i < nx; ++i) g.szCatX[i] = categoryLabel(galvir_, x, vx[i]);
  for (size_t i = 0; i < ny; ++i) g.szCatY[i] = categoryLabel(galvir_, y, vy[i]);
  const std::string file = korutils::GetTempName("KS");
  if (file.empty()) return 0;
  std::vector<std::pair<double, double>> cells;
  // Writes the running cell index with its count; a reader needs ny, passed below, to get back to
  // row and column.
  for (size_t i = 0; i < counts.size(); ++i) cells.emplace_back(static_cast<double>(i), counts[i]);
  writePairs(file, "%.0f %.0f\n", cells);
  g.pszDataFile1 = file;
  // The axis fields carry the shape of the table here: number of y values, number of x values,
  // largest count and number of cells. nCases likewise holds the number of x values.
  g.dXMin = static_cast<double>(ny);
  g.dXMax = static_cast<double>(nx);
  g.dYMin = *std::max_element(counts.begin(), counts.end());
  g.dYMax = static_cast<double>(counts.size());
  g.nStyle = 5;
  g.nFlag = 1;
  g.nCases = static_cast<int32_t>(nx);
  g.nAux = dx.nCats;
  korapp::SetGraphText(g.szText1, first(dx.szName, 8));
  korapp::SetGraphText(g.szText2, first(dy.szName, 8));
  korapp::SetGraphText(g.szText3, " 3D Bar Chart of " + dx.szName + " and " + dy.szName);
  g.pszVarName = dx.szName;
  g.pszBlank = " ";
  g.nKind = kind;
  ShowGraph({file});
  return 1;
}

// Passes the data file's path and the variable indexes to the window without reading any cases, as
// the box plot does. `vars` must point to at least min(n, 11) indexes.
int CDataDoc::ProcessData_MatrixPlot(int n, const int* vars) {
  korapp::GRAPHSTRUCT& g = graph_;
  g = korapp::GRAPHSTRUCT{};
  const std::string temp = korutils::GetTempName("KS");
  if (temp.empty()) return 0;
  g.pszDataFile1 = GetPathName().toLocal8Bit().toStdString();
  g.pszDataFile2 = temp;
  // Variables after the eleventh are left out without a message.
  g.nAux = std::min(n, 11);
  for (int i = 0; i < g.nAux; ++i) g.nVarList[static_cast<size_t>(i)] = vars[i];
  g.nKind = 6;
  ShowGraph({temp});
  return 1;
}

}  // namespace kordata
