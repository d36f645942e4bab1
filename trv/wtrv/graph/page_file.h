// The chart kit's page file (SAVEPAGE.ASC): a text file holding a page's
// caption and, per chart, its place, scale, axes, titles, legend and data
// sets, from which the page is drawn again.
#pragma once

#include <string>
#include <vector>

#include "graph/chart_kit.h"

namespace trv::wtrv {

struct PageAxis {
  bool present = false;
  double spacing = 0.0;
  int minorTicks = 0, decimals = 0;
};

struct PageDataSet {
  std::string plot;  // line, spline, marker, scatter, groupline, bar, box, interval
  int colour = 0;    // kit colour index of the first value column
  std::vector<double> x, values;  // position-major, perPosition values each
  int perPosition = 1;
  std::string label;
};

struct PageChart {
  KitRect where, plotArea{0.125, 0.15, 0.67, 0.85};
  bool hasScale = false;
  double xmin = 0.0, ymin = 0.0, xmax = 1.0, ymax = 1.0;
  PageAxis xAxis, yAxis;
  bool hasXTitle = false, hasYTitle = false, hasTitle = false, hasLegend = false;
  std::string xTitle, yTitle, title;
  std::vector<std::string> legend;
  std::vector<PageDataSet> sets;
};

struct PageModel {
  std::string caption;
  std::vector<PageChart> charts;
};

std::string WritePageFile(const PageModel& page);
// A number as the page file writes it (%.17g), and a rectangle as four.
std::string PageNumber(double v);
std::string PageRect(const KitRect& r);
// False when the text is not a page file of this format.
bool ReadPageFile(const std::string& text, PageModel& page);

}  // namespace trv::wtrv
