// The Graphs menu of a data sheet driven by a script: the plot dialogs' controls and the graph
// window they open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/graph_view.h"
#include "korutils/gvd_file.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace graph_script_test {

TEST(GraphScript, PlotDialogsOpenTheGraphWindow) {
  korwin32TestApp();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
  korwin32::CKorWin32App app;
  ASSERT_TRUE(app.InitInstance({true, true, {}}));
  std::ostringstream out, err;
  {
    korwin32::ScriptRunner runner(app, out, err);
    engines::GvdFile f;
    f.vars.resize(2);
    f.vars[0].name = "AGE";
    f.vars[1].name = "SCORE";
    for (int i = 0; i < 20; ++i) {
      f.data.push_back(20 + i);
      f.data.push_back((i * 7) % 11);
    }
    const std::string gvd = (tmp.path() + "/g.gvd").toStdString();
    ASSERT_TRUE(korutils::WriteGvdFile(gvd, f));
    const QString open = "open " + QString::fromStdString(gvd) + "\n";
    // the graph window becomes the active view: the data sheet is opened again for the next chart
    const QString script = open + "dialog 1240\nselect 1029 AGE\ncheck 1310 1\nset 1311 10\npress 1\ncommand 9031\n";
    ASSERT_EQ(runner.run(script), 0) << err.str();
    korapp::CGraphView* view = korapp::APPUTIL_GetApp()->graphView();
    ASSERT_NE(view, nullptr);
    const korapp::GRAPHSTRUCT* g = view->page()->record();
    EXPECT_EQ(g->nKind, 0);
    EXPECT_STREQ(g->szText1, "Histogram");
    EXPECT_EQ(g->nStyle, 2);
    EXPECT_DOUBLE_EQ(g->dBarWidth, 19.0 / 9.0);  // 20 distinct values in 10 intervals
    ASSERT_EQ(runner.run(open + "dialog 1238\nselect 1313 SCORE\npress 1302\nselect 1313 AGE\npress 1231\n"
                                "check 1322 1\ncheck 1323 1\npress 1\ncommand 9032\ncommand 40003\n"),
              0)
        << err.str();
    EXPECT_EQ(korapp::APPUTIL_GetApp()->graphView(), view);
    EXPECT_EQ(view->page()->record()->nKind, 3);
    EXPECT_EQ(view->plotMode(), 2);
  }
  app.ExitInstance();
}

}  // namespace graph_script_test
