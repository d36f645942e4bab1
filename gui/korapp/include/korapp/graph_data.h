// The record of one data chart and the computations behind the graph window that use no Qt:
// class intervals of a histogram, the 3-D chart's label steps, box statistics and the
// box-and-whisker and scatter-plot-matrix data read from a GVD file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korapp {

// One chart as the spreadsheet hands it to the graph window; the window keeps a pointer and
// never frees it.  Roles of the fields by graph type (`nKind`):
//   0 univariate  1 scatter  2 line  3 scatter and line  4 3-D bars  5 box plot  6 matrix plot.
struct GRAPHSTRUCT {
  std::string pszDataFile1;  // type 0: frequencies; 1-3: the line; 4: cells; 5, 6: the GVD file
  std::string pszDataFile2;  // type 0: normal curve; 1-3: the points; 5, 6: the plot data written
  double dXMin = 0.0, dXMax = 0.0, dYMin = 0.0, dYMax = 0.0;  // type 4: groups, categories, top count
  int16_t nFlag = 0;
  int16_t nStyle = 0;  // type 0: 0 bars, 1 polygon, 2 normal curve, 3 both, 4 pie; 1-3: log-axis code
  char szText1[32] = {};  // x-axis title; type 0 also the chart kind ("Bar Chart", "Histogram")
  char szText2[32] = {};  // y-axis title
  char szText3[40] = {};  // chart title
  double dBarWidth = 0.0;
  std::string pszVarName;  // first variable name
  std::string pszBlank;    // second variable name
  double dMean = 0.0;
  double dStdDev = 0.0;    // type 0: standard deviation; 1-3: the correlation r
  int32_t nAux = 0;        // type 6: entries of nVarList
  std::array<std::string, 15> szCatX{};  // category labels (at most 8 characters)
  std::array<std::string, 15> szCatY{};  // group labels of the 3-D chart
  int32_t nCases = 0;
  int32_t nVarType = 0;  // nonzero: class intervals even for "Bar Chart"
  int32_t nKind = 0;
  std::array<int32_t, 11> nVarList{};  // type 0: [0] 4 pie; 5: variable, marker; 6: marker, variables
};

// Copies `text` into a fixed text field, cut to its capacity less the terminating zero.
template <size_t N>
void SetGraphText(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}

// Class intervals of a histogram from its n bin centres x (n >= 2: the width from the
// ends; n = 1: width 1).
struct ClassIntervals {
  int decimals = 0;
  double x0 = 0.0, width = 0.0;       // rounded to `decimals`
  std::vector<double> bounds;         // n + 2 values: x0 - w, x0, ..., x0 + n w
  std::vector<double> counts;         // n + 2 values: 0, y[0], ..., y[n-1], 0
  double xMin = 0.0, xMax = 0.0;      // x0 - 2w, x[n-1] + 2w
};
ClassIntervals MakeClassIntervals(const std::vector<double>& x, const std::vector<double>& y);

// Label step and height factor of the 3-D chart for a largest frequency c.
struct Frequencies3DScale {
  int step = 0;
  double factor = 0.0;
};
Frequencies3DScale Frequencies3DScaleOf(double c);

// Sample quantile of sorted values by linear interpolation between order statistics
// (p in [0, 1]; the definition of R's default type).
double QuantileType7(const std::vector<double>& sorted, double p);

// One box: mean, quartiles, whisker ends (the most extreme values within 1.5 interquartile
// ranges of the box) and the values beyond them.
struct BoxStats {
  double mean = 0.0, q1 = 0.0, median = 0.0, q3 = 0.0;
  double whiskerLow = 0.0, whiskerHigh = 0.0;
  std::vector<double> lowOutliers, highOutliers;
  std::string name;  // at most 10 characters
  long n = 0;
};
BoxStats BoxStatsOf(std::vector<double> values);

// Texts of the error codes of the two plot-data routines; `routine` is "ScatterSub" or
// "BoxWhiskerSub".
std::string PlotSubMessage(int code, const std::string& routine);

// The box-and-whisker data: the GVD file's variable `var` (from 1), one box per value of the
// marker variable `marker` (from 1; 0 for one box of all cases), written to `plotFile` as
// one line per box: "e0 e1 ... e7 nlow nhigh outliers...".  Returns the error code (0 on
// success); fills the axis titles, box names and y range.
struct BoxWhiskerResult {
  std::string xTitle, yTitle;
  std::vector<BoxStats> boxes;
  double yMax = 0.0, yMin = 0.0;
};
int BoxWhiskerSub(const std::string& gvdFile, const std::string& plotFile, int var, int marker,
                  BoxWhiskerResult& out);
// Reads the plot data of BoxWhiskerSub back; false when the file cannot be read.
bool ReadBoxFile(const std::string& plotFile, std::vector<BoxStats>& boxes);

// The scatter-plot-matrix data: `list` holds the marker variable (from 1; 0 none) and then the
// selected variables (from 1), `count` entries in all.  Every case with all its selected
// values present gives a point in each off-diagonal cell of the k x k grid of 100 x 100 units
// (cell (row, column): y from the row variable, x from the column variable, rescaled to the
// middle 90 % of the cell); the points are written to `plotFile` ("%f %f" per line) group by
// group.  Returns the error code.
struct ScatterResult {
  int points = 0, vars = 0, groups = 0;
  std::vector<std::string> names;        // k names of at most 10 characters
  std::vector<std::string> groupLabels;  // q labels of at most 8 characters
  std::vector<int> perGroup;             // points per group
  std::vector<double> minimum, maximum;  // per variable
};
int ScatterSub(const std::string& gvdFile, const std::string& plotFile, const std::vector<int>& list,
               ScatterResult& out);

// Reads a text data file of whitespace-separated numbers, `columns` a line; false when the
// file cannot be opened or holds no complete line.
bool ReadPoints(const std::string& path, int columns, std::vector<std::vector<double>>& rows);

}  // namespace korapp
