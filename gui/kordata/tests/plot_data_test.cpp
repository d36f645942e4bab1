// Chart data of the Graphs menu drawn in the graph window.  Reference numbers:
// testdata/plots/plot_refs.R (R's mean, sd, pnorm, cor, quantile).
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QFile>
#include <QSplineSeries>
#include <fstream>

#include "doc_fixture.h"
#include "korapp/app_util.h"
#include "korapp/graph_view.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/plot_dialogs.h"

#include <QCheckBox>
#include <QListWidget>
#include <functional>

namespace plot_data_test {

using kordata::CDataDoc;

struct Plots : kordata_test::DocFixture {
  Plots() { korapp::APPUTIL_InitDLL(); }
  ~Plots() override { korapp::APPUTIL_ExitDLL(); }
  // A data set of the given columns; `continuous` marks each variable's type.
  void fill(CDataDoc& doc, const std::vector<std::vector<double>>& columns, std::vector<int> types) {
    std::vector<kordata::LABSTRUCT> vars(columns.size());
    for (size_t k = 0; k < vars.size(); ++k) vars[k].name = "V" + std::to_string(k + 1);
    const long n = static_cast<long>(columns[0].size());
    doc.SetExtern(kordata::EXTERNDATA{}, vars, n, static_cast<long>(columns.size()), true);
    for (size_t k = 0; k < types.size(); ++k) doc.GetGalvir()->pVarDesc[k].nType = types[k];
    std::vector<double> row(columns.size());
    for (long r = 0; r < n; ++r) {
      for (size_t k = 0; k < columns.size(); ++k) row[k] = columns[k][static_cast<size_t>(r)];
      ASSERT_TRUE(doc.WriteRow(r, row));
    }
  }
  korapp::CGraphView* view() { return korapp::APPUTIL_GetApp()->graphView(); }
  korapp::CGraphOverlay* overlay() { return view()->page()->chart()->overlay(); }
  std::vector<QString> texts() {
    std::vector<QString> out;
    for (const auto& t : overlay()->texts()) out.push_back(t.text);
    return out;
  }
};

std::vector<double> ozone() {
  std::ifstream in(std::string(SUITE_SOURCE_DIR) + "/gui/kordata/tests/testdata/plots/ozone.txt");
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Histogram of 100 values with 15 class intervals and the normal curve.
TEST_F(Plots, HistogramWithNormalCurve) {
  CDataDoc doc;
  std::vector<double> x;
  for (int i = 1; i <= 100; ++i) x.push_back((i * 37) % 101 + i / 8.0);
  fill(doc, {x}, {1});
  ASSERT_EQ(doc.ProcessData_Univariate(kordata::kPlotHistogram, 0, 1, 0, 15), 1);
  const korapp::GRAPHSTRUCT& g = *doc.GetGraph();
  EXPECT_NEAR(g.dMean, 56.8125, 1e-12);
  EXPECT_NEAR(g.dStdDev, 29.2764950579605, 1e-11);
  EXPECT_EQ(g.nStyle, 2);
  EXPECT_STREQ(g.szText1, "V1");  // the x axis: the variable
  EXPECT_EQ(g.nCases, 100);
  // testdata/plots/normal_curve.py: n w / s phi(z), the frequency a class of width w holds
  const double w = 7.4910714285714288;
  EXPECT_NEAR(g.dBarWidth, w, 1e-12);
  const std::vector<double> rx = {-53.40489315938085, -39.62771901445824, -25.85054486953563, -12.07337072461303,
                                  1.70380342030958,   15.48097756523219,  29.25815171015478,  43.03532585507739,
                                  56.81250000000000,  70.58967414492261,  84.36684828984522,  98.14402243476783,
                                  111.92119657969042, 125.69837072461301, 139.47554486953561, 153.25271901445825,
                                  167.02989315938083};
  // drawn with the bars, which are 7.5 wide (w to one decimal): n d / s phi(z), d = 7.5
  const std::vector<double> ry = {0.0085471661569119, 0.0449926632843358, 0.1897952396780145, 0.6415832083715314,
                                  1.7379797894043700, 3.7727715982944781, 6.5629691921445659, 9.1488030095701607,
                                  10.2200317937210716, 9.1488030095701607, 6.5629691921445659, 3.7727715982944767,
                                  1.7379797894043714, 0.6415832083715320, 0.1897952396780145, 0.0449926632843358,
                                  0.0085471661569119};
  QSplineSeries* curve = nullptr;
  for (QAbstractSeries* s : view()->page()->chart()->chart()->series())
    if (s->name() == "Normal Curve") curve = static_cast<QSplineSeries*>(s);
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->count(), 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_NEAR(curve->at(i).x(), rx[static_cast<size_t>(i)], 1e-6) << i;
    EXPECT_NEAR(curve->at(i).y(), ry[static_cast<size_t>(i)], 1e-5 * ry[static_cast<size_t>(i)] + 5e-7) << i;
  }
  // the drawn curve's area (trapezoids) is the drawn bars': n times the drawn class width
  double area = 0.0;
  for (int i = 1; i < 17; ++i)
    area += (curve->at(i).x() - curve->at(i - 1).x()) * (curve->at(i).y() + curve->at(i - 1).y()) / 2;
  EXPECT_NEAR(area, 100 * 7.5, 1e-3 * 100 * 7.5);
  EXPECT_EQ(view()->windowTitle(), "Graph");
}

// Frequency axis tops, weighted frequencies, and the pie chart's refusal.
TEST_F(Plots, FrequencyAxisTops) {
  struct Case {
    int cases, largest;
    double top;
  };
  for (const Case c : {Case{50, 10, 20}, Case{500, 537, 560}}) {
    CDataDoc doc;
    std::vector<double> v, w;
    if (c.cases == 50) {
      for (int i = 0; i < 50; ++i) v.push_back(i % 5), w.push_back(1);
    } else {  // 400 cases of 1 weighing 537 in all, 100 of 2
      for (int i = 0; i < 500; ++i) v.push_back(i < 400 ? 1 : 2), w.push_back(i < 137 ? 2 : 1);
    }
    fill(doc, {v, w}, {0, 1});
    if (c.cases == 500) doc.SetWeight(2);
    ASSERT_EQ(doc.ProcessData_Univariate(kordata::kPlotBarChart, 0, 0, 0, 15), 1);
    EXPECT_EQ(doc.GetGraph()->dYMax, c.top) << c.cases;
    EXPECT_STREQ(doc.GetGraph()->szText1, "Bar Chart");
  }
  CDataDoc doc;
  std::vector<double> v;
  for (int i = 0; i < 16; ++i) v.push_back(i);
  fill(doc, {v}, {1});
  EXPECT_EQ(doc.ProcessData_Univariate(kordata::kPlotPieChart, 0, 0, 0, 15), 0);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back(), " Selected variable has more than 15 distinct values");
  CDataDoc none;
  fill(none, {{-999999.0, -999999.0}}, {1});
  EXPECT_EQ(none.ProcessData_Univariate(kordata::kPlotHistogram, 0, 1, 0, 15), 0);
  EXPECT_EQ(ui.messages.back(), "No valid cases to plot");
}

// Correlation, log-axis codes, the line plot's limit of 999 distinct X values, plot modes.
TEST_F(Plots, Bivariate) {
  CDataDoc doc;
  std::vector<double> x, y;
  for (int j = 1; j <= 50; ++j) x.push_back(j), y.push_back((j * 13) % 17 + std::sqrt(j));
  fill(doc, {x, y}, {1, 1});
  ASSERT_EQ(doc.ProcessData_Bivar(0, 1, 3), 1);
  EXPECT_NEAR(doc.GetGraph()->dStdDev, 0.31571063085618511, 1e-12);
  EXPECT_EQ(doc.GetGraph()->nStyle, 1);
  EXPECT_STREQ(doc.GetGraph()->szText3, " Plot of V2 on V1");
  EXPECT_EQ(view()->page()->chart()->chart()->series().size(), 3);  // and the overlay's reference
  korapp::CCmdUI ui4;
  ASSERT_TRUE(view()->OnUpdateCmd(40004, ui4));
  EXPECT_TRUE(ui4.enabled);
  view()->OnCmdMsg(40004);
  EXPECT_EQ(view()->plotMode(), 4);
  EXPECT_EQ(texts()[1], QString(11, ' '));
  view()->OnCmdMsg(40001);
  EXPECT_EQ(texts()[1], "r = 0.316");
  EXPECT_EQ(texts()[2], "(Product Moment)");

  for (int distinct : {999, 1000}) {
    CDataDoc line;
    std::vector<double> lx, ly;
    for (int i = 0; i < distinct; ++i) lx.push_back(i), ly.push_back(5.0);
    fill(line, {lx, ly}, {1, 1});
    ui.messages.clear();
    EXPECT_EQ(line.ProcessData_Bivar(0, 1, 2), distinct == 999 ? 1 : 0);
    if (distinct == 1000) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0], " There are too many different X-values to create a meaningful Line Plot");
    } else {
      EXPECT_EQ(line.GetGraph()->nStyle, 2);   // y constant: no log y
      EXPECT_EQ(line.GetGraph()->dStdDev, 0.0);  // r is 0 without spread
    }
  }
}

// 3-D bar chart labels and its refusals.
TEST_F(Plots, Frequencies3D) {
  for (int largest : {20, 23}) {
    CDataDoc doc;
    std::vector<double> a, b;
    for (int i = 0; i < largest; ++i) a.push_back(1), b.push_back(1);
    for (int i = 0; i < 4; ++i) a.push_back(2), b.push_back(i % 2 + 1);
    fill(doc, {a, b}, {0, 0});
    ASSERT_EQ(doc.ProcessData_3DChart(0, 1, 4), 1);
    EXPECT_EQ(doc.GetGraph()->dYMin, largest);
    const int step = largest == 20 ? 4 : 5;
    const std::vector<QString> t = texts();
    for (int j = 0; j <= 5; ++j) EXPECT_EQ(t[static_cast<size_t>(j)], QString::number(j * step));
    EXPECT_STREQ(doc.GetGraph()->szText3, " 3D Bar Chart of V1 and V2");
  }
  CDataDoc doc;
  fill(doc, {{1, 2}, {1, 2}}, {0, 1});
  EXPECT_EQ(doc.ProcessData_3DChart(0, 1, 4), 0);
  EXPECT_EQ(ui.messages.back(), " V2 is not an ordinal variable.\n Change variable type prior to plotting");
  CDataDoc many;
  std::vector<double> m;
  for (int i = 0; i < 15; ++i) m.push_back(i);
  fill(many, {m, m}, {0, 0});
  EXPECT_EQ(many.ProcessData_3DChart(0, 1, 4), 0);
  EXPECT_EQ(ui.messages.back(), " Cannot produce 3D Bar Chart. \nV1 and V2 have  more than 14 categories");
}

// Scatter-plot matrix data: rescaled points per group, ranges, error codes.
TEST_F(Plots, ScatterMatrix) {
  CDataDoc doc;
  // V3 marks two groups; the fourth case has a missing V2
  fill(doc, {{0, 10, 5, 7, 2}, {1, 3, 2, -999999, 1}, {1, 2, 1, 2, 2}, {4, 4, 4, 4, 4}}, {1, 1, 0, 1});
  const std::string gvd = dir / "m.gvd";
  ASSERT_EQ(doc.SaveGVDFile(gvd), 1);
  korapp::ScatterResult r;
  ASSERT_EQ(korapp::ScatterSub(gvd, dir / "p.txt", {3, 1, 2}, r), 0);
  EXPECT_EQ(r.vars, 2);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.perGroup, (std::vector<int>{4, 4}));  // 2 cases each, 2 off-diagonal cells
  EXPECT_EQ(r.minimum, (std::vector<double>{0, 1}));
  EXPECT_EQ(r.maximum, (std::vector<double>{10, 3}));
  std::vector<std::vector<double>> p;
  ASSERT_TRUE(korapp::ReadPoints(dir / "p.txt", 2, p));
  ASSERT_EQ(p.size(), 8u);
  // first case (0, 1): cell (row 0, column 1) holds x from V2, y from V1, each at 5 % of its cell
  EXPECT_NEAR(p[0][0], 50 + 2.5, 1e-6);
  EXPECT_NEAR(p[0][1], 2.5, 1e-6);
  struct Bad {
    std::vector<int> list;
    int code;
  };
  for (const Bad& b : {Bad{{0, 1}, 2}, Bad{{0, 1, 4}, 5}, Bad{{0, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, 1}})
    EXPECT_EQ(korapp::ScatterSub(gvd, dir / "p.txt", b.list, r), b.code);
  EXPECT_EQ(korapp::ScatterSub(dir / "p.txt", dir / "q.txt", {0, 1, 2}, r), 6);
  doc.SetPathName(QString::fromStdString(gvd));
  const int vars[] = {2, 0, 1};
  ASSERT_EQ(doc.ProcessData_MatrixPlot(3, vars), 1);
  EXPECT_EQ(view()->page()->chart()->chart()->series().size(), 3);  // and the overlay's reference
  const int constant[] = {-1, 0, 3};
  ui.messages.clear();
  doc.ProcessData_MatrixPlot(3, constant);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], "A selected variable is a constant");
}

// Box plot of the ozone values and the univariate chart's SVG export.
TEST_F(Plots, OzoneBoxPlotAndSvg) {
  CDataDoc doc;
  fill(doc, {ozone()}, {1});
  ASSERT_EQ(doc.GetRecnum(), 153);
  const std::string gvd = dir / "ozone.gvd";
  ASSERT_EQ(doc.SaveGVDFile(gvd), 1);
  doc.SetPathName(QString::fromStdString(gvd));
  korapp::BoxWhiskerResult res;
  ASSERT_EQ(korapp::BoxWhiskerSub(gvd, dir / "box.txt", 1, 0, res), 0);
  ASSERT_EQ(res.boxes.size(), 1u);
  const korapp::BoxStats& b = res.boxes[0];
  EXPECT_NEAR(b.q1, 18.0, 1e-12);
  EXPECT_NEAR(b.median, 31.5, 1e-12);
  EXPECT_NEAR(b.q3, 63.25, 1e-12);
  EXPECT_EQ(b.n, 116);
  EXPECT_EQ(b.whiskerLow, 1.0);
  EXPECT_EQ(b.whiskerHigh, 122.0);
  EXPECT_EQ(b.highOutliers, (std::vector<double>{135, 168}));
  ui.messages.clear();
  ASSERT_EQ(doc.ProcessData_Bivar(-1, 0, 5), 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(view()->page()->chart()->chart()->title(), "Box & Whisker Plot");
  EXPECT_EQ(korapp::BoxWhiskerSub(dir / "missing.gvd", dir / "box.txt", 1, 0, res), 6);

  ASSERT_EQ(doc.ProcessData_Univariate(kordata::kPlotHistogram, 0, 0, 1, 15), 1);
  const std::string svg = dir / "chart.svg";
  ASSERT_TRUE(view()->ExportSvg(QString::fromStdString(svg)));
  QFile f(QString::fromStdString(svg));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.contains(">Mean = 42.129<")) << bytes.size();
  EXPECT_TRUE(bytes.contains(">N = 116<"));
}

}  // namespace plot_data_test

namespace plot_data_test {

// Services whose modal runs call `fill` on the dialog and end with its answer.
struct ScriptedServices : korapp_test::RecordingServices {
  std::function<int(QDialog&)> fill;
  int runModal(QDialog& d, int) override { return fill ? fill(d) : 0; }
};

// The Graphs menu: a selected column draws at once, the dialogs' choices reach the charts.
TEST_F(Plots, GraphCommands) {
  ScriptedServices script;
  korapp::setServices(&script);
  CDataDoc doc;
  fill(doc, {{1, 2, 2, 3}, {1, 1, 2, 2}, {4, 3, 2, 1}}, {0, 0, 1});
  doc.SetWeight(2);
  kordata::CDataView& view = *doc.GetDataView();
  int runs = 0;
  script.fill = [&](QDialog&) { return ++runs, kordata::IDCANCEL; };
  view.Grid()->selectColumn(1);  // the weight variable: nothing, no dialog
  view.OnCmdMsg(9031);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(korapp::APPUTIL_GetApp()->graphView(), nullptr);
  view.Grid()->selectColumn(0);
  view.OnCmdMsg(9031);
  EXPECT_EQ(runs, 0);
  ASSERT_NE(korapp::APPUTIL_GetApp()->graphView(), nullptr);
  EXPECT_STREQ(doc.GetGraph()->szText1, "Bar Chart");

  view.Grid()->clearSelection();
  script.fill = [&](QDialog& d) {  // Univariate Plots: the continuous third variable, a histogram
    auto& dlg = dynamic_cast<kordata::CUnivariatePlotsDlg&>(d);
    auto* list = dlg.Item<QListWidget>(1029);
    EXPECT_EQ(list->count(), 2);  // the weight variable left out
    EXPECT_FALSE(dlg.GetDlgItem(kordata::IDOK)->isEnabled());
    list->setCurrentRow(1);
    EXPECT_TRUE(dlg.GetDlgItem(kordata::IDOK)->isEnabled());
    EXPECT_TRUE(dlg.OnOK());
    return kordata::IDOK;
  };
  view.OnCmdMsg(9031);
  EXPECT_STREQ(doc.GetGraph()->szText3, "V3");
  EXPECT_EQ(doc.GetGraph()->nStyle, 0);

  script.fill = [&](QDialog& d) {  // Bivariate Plots: scatter and line of V3 on V1
    auto& dlg = dynamic_cast<kordata::CBivariatePlotsDlg&>(d);
    auto* vars = dlg.Item<QListWidget>(1313);
    vars->setCurrentRow(2);
    dlg.OnSelectY();
    vars->setCurrentRow(0);
    dlg.OnSelectX();
    dlg.Item<QCheckBox>(1322)->setChecked(true);
    dlg.OnChartBox(1322);
    dlg.Item<QCheckBox>(1323)->setChecked(true);
    dlg.OnChartBox(1323);
    EXPECT_TRUE(dlg.GetDlgItem(kordata::IDOK)->isEnabled());
    dlg.Item<QCheckBox>(1321)->setChecked(true);
    dlg.OnChartBox(1321);  // the 3-D chart stands alone
    EXPECT_FALSE(dlg.Item<QCheckBox>(1322)->isChecked());
    dlg.Item<QCheckBox>(1322)->setChecked(true);
    dlg.OnChartBox(1322);
    dlg.Item<QCheckBox>(1323)->setChecked(true);
    dlg.OnChartBox(1323);
    dlg.OnOK();
    EXPECT_EQ(dlg.m_nKind, 3);
    return kordata::IDOK;
  };
  view.OnCmdMsg(9032);
  EXPECT_EQ(doc.GetGraph()->nKind, 3);
  EXPECT_STREQ(doc.GetGraph()->szText3, " Plot of V3 on V1");

  script.fill = [&](QDialog& d) {  // Scatter Plot Matrix: nothing selected
    auto& dlg = dynamic_cast<kordata::CScatterMatrixDlg&>(d);
    EXPECT_FALSE(dlg.GetDlgItem(kordata::IDOK)->isEnabled());
    dlg.OnOK();
    return kordata::IDOK;
  };
  view.OnCmdMsg(9033);
  EXPECT_EQ(doc.GetGraph()->nKind, 6);
  EXPECT_EQ(doc.GetGraph()->nAux, 1);
  EXPECT_EQ(doc.GetGraph()->nVarList[0], -1);
  korapp::setServices(&ui);
}

}  // namespace plot_data_test
