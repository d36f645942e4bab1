// KorData: the kinds of univariate chart of the Graphs menu.
#pragma once

namespace kordata {

// 0 is the chart drawn at once for the grid's current column.
enum UNIVARIATE_PLOTS_TYPE { kPlotDefault = 0, kPlotBarChart = 1, kPlotPieChart = 2, kPlotHistogram = 3 };

}  // namespace kordata
