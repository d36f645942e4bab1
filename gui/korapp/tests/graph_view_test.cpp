// The graph window: one window reused for every chart, class intervals and the 3-D chart's
// label steps (closed forms), box statistics by linear interpolation of order statistics.
#include "korapp/graph_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "korapp/app_util.h"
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
  korapp::APPUTIL_ExitDLL();
  korapp::setServices(nullptr);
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
