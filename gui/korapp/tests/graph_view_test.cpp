// The graph window: one window reused for every chart, class intervals and the 3-D chart's
// label steps (closed forms), box statistics by linear interpolation of order statistics.
#include "korapp/graph_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QValueAxis>
#include <cstdio>
#include <fstream>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "qt_app.h"
#include "recording_services.h"
#include "temp_dir.h"

namespace graph_view_test {

TEST(GraphWindow, HistogramRecordAndReuse) {
  korapp_test::qtApp();
  korapp_test::RecordingServices ui;
  korapp::setServices(&ui);
  korapp::APPUTIL_InitDLL();
  engines::testing::TempDir dir;
  std::ofstream(dir / "freq.txt") << "10.000000 4.000000\n20.000000 7.000000\n30.000000 2.000000\n";
  korapp::GRAPHSTRUCT g;
  g.pszDataFile1 = dir / "freq.txt";
  korapp::SetGraphText(g.szText1, "Histogram");
  g.dYMax = 10;
  g.nKind = 0;
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  EXPECT_EQ(app->OpenGraphWindow(&g), 1);
  EXPECT_EQ(g.dXMin, -10.0);
  EXPECT_EQ(g.dXMax, 50.0);
  EXPECT_EQ(g.dYMin, 0.0);
  korapp::CGraphView* view = app->graphView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Graph");
  // the page file keeps the chart after its data files are gone
  ASSERT_TRUE(view->SavePage(dir / "SAVEPAGE.ASC"));
  std::remove((dir / "freq.txt").c_str());
  korapp::CGraphView* page = korapp::CGraphView::OpenPage(dir / "SAVEPAGE.ASC");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->page()->chart()->chart()->series().size(), 2);  // bars and the overlay's reference
  EXPECT_EQ(page->page()->record()->dXMin, -10.0);
  EXPECT_STREQ(page->page()->record()->szText1, "Histogram");
  // the page window has the menu bar "PAGEMENU" with 60 checked; Parameters from it edits
  // the chart: a wrong y range is left as it was
  EXPECT_EQ(view->pageMenu(), nullptr);
  ASSERT_NE(page->pageMenu(), nullptr);
  EXPECT_EQ(page->pageMenu()->objectName(), "PAGEMENU");
  EXPECT_TRUE(page->pageMenu()->findChild<QAction*>("60")->isChecked());
  ui.onModal = [](QDialog& d, int id) {
    EXPECT_EQ(id, 70);
    const std::pair<const char*, const char*> fields[] = {
        {"title", "Ages"}, {"xtitle", "Age"}, {"xmin", "0"}, {"xmax", "40"}, {"ymin", "5"}, {"ymax", "x"}};
    for (const auto& [name, text] : fields) d.findChild<QLineEdit*>(name)->setText(text);
    return static_cast<int>(QDialog::Accepted);
  };
  page->pageMenu()->findChild<QAction*>("70")->trigger();
  ui.onModal = nullptr;
  QChart* chart = page->page()->chart()->chart();
  EXPECT_EQ(chart->title(), "Ages");
  auto* xAxis = static_cast<QValueAxis*>(chart->axes(Qt::Horizontal).first());
  auto* yAxis = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
  EXPECT_EQ(xAxis->titleText(), "Age");
  EXPECT_EQ(std::make_pair(xAxis->min(), xAxis->max()), std::make_pair(0.0, 40.0));
  EXPECT_EQ(std::make_pair(yAxis->min(), yAxis->max()), std::make_pair(0.0, 10.0));
  EXPECT_EQ(page->page()->chart()->overlay()->ranges(), QRectF(QPointF(0, 0), QPointF(40, 10)));
  delete page;
  const std::string saved = dir.get("SAVEPAGE.ASC");
  dir.put("cut.asc", saved.substr(0, saved.size() - 20));
  EXPECT_EQ(korapp::CGraphView::OpenPage(dir / "cut.asc"), nullptr);
  EXPECT_EQ(korapp::CGraphView::OpenPage(dir / "none.asc"), nullptr);
  // a second graph of another type in the same window; an unreadable file leaves it empty
  korapp::GRAPHSTRUCT h;
  h.pszDataFile2 = dir / "none.txt";
  h.nKind = 1;
  EXPECT_EQ(app->OpenGraphWindow(&h), 1);
  EXPECT_EQ(app->graphView(), view);
  EXPECT_TRUE(view->page()->chart()->chart()->series().isEmpty());
  korapp::CCmdUI state;
  ASSERT_TRUE(view->OnUpdateCmd(40002, state));
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(view->OnCmdMsg(60));
  EXPECT_TRUE(view->OnCmdMsg(57632));  // delete: no current chart afterwards
  EXPECT_EQ(view->page()->chart(), nullptr);
  // commands nobody handles stay enabled only while the graph view is active
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  EXPECT_EQ(frame->GetActiveView(), view);
  EXPECT_TRUE(frame->UpdateCommand(9999).enabled);
  EXPECT_TRUE(frame->UpdateCommand(40002).enabled);
  auto* other = new korapp::CView(nullptr);
  frame->AddView(other, "Other");
  EXPECT_TRUE(frame->GetAutoMenuEnable());
  EXPECT_FALSE(frame->UpdateCommand(9999).enabled);
  frame->ActivateView(view);
  EXPECT_FALSE(frame->GetAutoMenuEnable());
  korapp::APPUTIL_ExitDLL();
  korapp::setServices(nullptr);
}

// The scatter-plot matrix's right button: press and drag zooms to the dragged rectangle, the
// next press restores the first view, and the one after zooms again.
TEST(GraphWindow, MatrixZoom) {
  korapp_test::qtApp();
  korapp::CGraphChart view;
  view.resize(400, 400);
  view.setArea(0.25, 0.1, 0.85, 0.9);
  QChart* chart = view.chart();
  for (Qt::Alignment side : {Qt::AlignBottom, Qt::AlignLeft}) {
    auto* a = new QValueAxis;
    a->setRange(0, 100);
    chart->addAxis(a, side);
  }
  view.overlay()->setRanges(0, 100, 0, 100);
  view.enableZoom();
  view.show();
  // a device of the test's own: the shared default one outlives the application at exit
  const QPointingDevice mouse("mouse", 1, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                              QInputDevice::Capability::Position, 1, 3);
  auto send = [&](QEvent::Type type, QPointF units) {
    const QPointF at = view.mapFromScene(chart->mapToScene(view.overlay()->map(units)));
    QMouseEvent e(type, at, view.viewport()->mapToGlobal(at), Qt::RightButton,
                  type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier, &mouse);
    QApplication::sendEvent(view.viewport(), &e);
  };
  auto axes = [&] {
    auto* x = static_cast<QValueAxis*>(chart->axes(Qt::Horizontal).first());
    auto* y = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
    return QRectF(QPointF(x->min(), y->min()), QPointF(x->max(), y->max()));
  };
  auto near = [](QRectF a, QRectF b) {
    const double tol = 1.0;  // one pixel of 240 is well under a unit
    return std::abs(a.left() - b.left()) < tol && std::abs(a.right() - b.right()) < tol &&
           std::abs(a.top() - b.top()) < tol && std::abs(a.bottom() - b.bottom()) < tol;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(view.zoomPending());
    send(QEvent::MouseButtonPress, QPointF(60, 20));
    send(QEvent::MouseButtonRelease, QPointF(20, 50));
    EXPECT_FALSE(view.zoomPending());
    EXPECT_TRUE(near(axes(), QRectF(QPointF(20, 20), QPointF(60, 50)))) << round;
    EXPECT_TRUE(near(view.overlay()->ranges(), QRectF(QPointF(20, 20), QPointF(60, 50)))) << round;
    send(QEvent::MouseButtonPress, QPointF(30, 30));  // restores
    send(QEvent::MouseButtonRelease, QPointF(30, 30));
    EXPECT_EQ(axes(), QRectF(QPointF(0, 0), QPointF(100, 100)));
    EXPECT_EQ(view.overlay()->ranges(), QRectF(QPointF(0, 0), QPointF(100, 100)));
  }
}

TEST(GraphWindow, Computations) {
  const korapp::ClassIntervals c = korapp::MakeClassIntervals({10, 20, 30}, {4, 7, 2});
  EXPECT_EQ(c.decimals, 1);
  EXPECT_EQ(c.bounds, (std::vector<double>{0, 10, 20, 30, 40}));
  EXPECT_EQ(c.counts, (std::vector<double>{0, 4, 7, 2, 0}));
  EXPECT_EQ(korapp::MakeClassIntervals({0.001, 0.006}, {1, 1}).decimals, 3);
  const korapp::Frequencies3DScale a = korapp::Frequencies3DScaleOf(20), b = korapp::Frequencies3DScaleOf(23);
  EXPECT_EQ(a.step, 4);
  EXPECT_DOUBLE_EQ(a.factor, 3.8);
  EXPECT_EQ(b.step, 5);
  EXPECT_DOUBLE_EQ(b.factor, 76.0 * (20.0 / 23.0) / 23.0);
  // quantile(c(1, 2, 4, 8, 16), c(.25, .5, .9)) in R: 2, 4, 12.8
  EXPECT_DOUBLE_EQ(korapp::QuantileType7({1, 2, 4, 8, 16}, 0.25), 2.0);
  EXPECT_DOUBLE_EQ(korapp::QuantileType7({1, 2, 4, 8, 16}, 0.9), 12.8);
  EXPECT_EQ(korapp::PlotSubMessage(3, "ScatterSub"), "Unable to allocate memory in ScatterSub");
}

}  // namespace graph_view_test
