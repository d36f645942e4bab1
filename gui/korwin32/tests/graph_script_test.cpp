// The Graphs menu of a data sheet driven by a script: the plot dialogs' controls and the graph
// window they open.
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QApplication>
#include <QChart>
#include <QLineSeries>
#include <QFile>
#include <QProcess>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <cmath>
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
    EXPECT_STREQ(g->szText1, "AGE");  // the x axis is titled with the variable
    EXPECT_EQ(g->nStyle, 2);
    EXPECT_DOUBLE_EQ(g->dBarWidth, 19.0 / 9.0);  // 20 distinct values in 10 intervals
    // the drawn bars and the drawn normal curve have the same area: n times the class width
    QChart* chart = view->page()->chart()->chart();
    auto area = [](const QList<QPointF>& p) {
      double a = 0.0;
      for (int i = 1; i < p.size(); ++i) a += (p[i].x() - p[i - 1].x()) * (p[i].y() + p[i - 1].y()) / 2;
      return a;
    };
    QAreaSeries* bars = nullptr;
    QSplineSeries* curve = nullptr;
    for (QAbstractSeries* s : chart->series()) {
      if (auto* b = qobject_cast<QAreaSeries*>(s)) bars = b;
      if (auto* c = qobject_cast<QSplineSeries*>(s); c && c->name() == "Normal Curve") curve = c;
    }
    ASSERT_TRUE(bars && curve);
    // the bars are drawn 2.1 wide (the class width as the axis labels round it)
    const QList<QPointF> outline = bars->upperSeries()->points();
    ASSERT_GE(outline.size(), 4);
    const double drawn = outline[2].x() - outline[1].x();
    EXPECT_NEAR(drawn, 2.1, 1e-9);
    EXPECT_NEAR(area(outline), 20 * drawn, 1e-9);
    EXPECT_NEAR(area(curve->points()), 20 * drawn, 1e-3 * 20 * drawn);
    const auto* xa = qobject_cast<const QAbstractAxis*>(chart->axes(Qt::Horizontal).first());
    EXPECT_EQ(xa->titleText(), "AGE");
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

// The pixel of a value along an axis of the plot area.
double AxisPixel(const QChart* chart, Qt::Orientation o, double v) {
  const QRectF a = chart->plotArea();
  const auto* axis = qobject_cast<const QValueAxis*>(chart->axes(o).first());
  const double f = (v - axis->min()) / (axis->max() - axis->min());
  return o == Qt::Horizontal ? a.left() + f * a.width() : a.bottom() - f * a.height();
}

// A tick value of a value axis equal to v (within rounding).
bool OnTick(const QChart* chart, Qt::Orientation o, double v) {
  const auto* axis = qobject_cast<const QValueAxis*>(chart->axes(o).first());
  const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
  const double k = (v - axis->min()) / step;
  return std::fabs(k - std::round(k)) < 1e-9 && k > 0 && k < axis->tickCount() - 1;
}

// Points, bars and the normal curve are drawn in the plot area of the axes: a scatter of
// (1,10) ... (5,50) lies on ticks, inside the frame; histogram bars stand on 0; the whole normal
// curve lies within the axes.
TEST(GraphScript, SeriesShareThePlotAreaOfTheAxes) {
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
    f.vars[0].name = "X";
    f.vars[1].name = "Y";
    for (int i = 1; i <= 5; ++i) {
      f.data.push_back(i);
      f.data.push_back(10 * i);
    }
    const std::string gvd = (tmp.path() + "/s.gvd").toStdString();
    ASSERT_TRUE(korutils::WriteGvdFile(gvd, f));
    const QString open = "open " + QString::fromStdString(gvd) + "\n";
    ASSERT_EQ(runner.run(open + "dialog 1238\nselect 1313 Y\npress 1302\nselect 1313 X\npress 1231\n"
                                "check 1322 1\npress 1\ncommand 9032\n"),
              0)
        << err.str();
    korapp::CGraphView* view = korapp::APPUTIL_GetApp()->graphView();
    ASSERT_NE(view, nullptr);
    view->resize(800, 600);
    QApplication::processEvents();
    QChart* chart = view->page()->chart()->chart();
    QScatterSeries* points = nullptr;
    for (QAbstractSeries* s : chart->series())
      if (auto* p = qobject_cast<QScatterSeries*>(s)) points = p;
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->count(), 5);
    for (int i = 0; i < 5; ++i) {
      const QPointF p = points->at(i);
      EXPECT_EQ(p, QPointF(i + 1, 10.0 * (i + 1)));
      EXPECT_TRUE(OnTick(chart, Qt::Horizontal, p.x())) << p.x();
      EXPECT_TRUE(OnTick(chart, Qt::Vertical, p.y())) << p.y();
      const QPointF at = chart->mapToPosition(p, points);
      EXPECT_NEAR(at.x(), AxisPixel(chart, Qt::Horizontal, p.x()), 0.5);
      EXPECT_NEAR(at.y(), AxisPixel(chart, Qt::Vertical, p.y()), 0.5);
    }

    ASSERT_EQ(runner.run(open + "dialog 1240\nselect 1029 Y\ncheck 1310 1\npress 1\ncommand 9031\n"), 0) << err.str();
    QApplication::processEvents();
    chart = view->page()->chart()->chart();
    QAreaSeries* bars = nullptr;
    QSplineSeries* curve = nullptr;
    for (QAbstractSeries* s : chart->series()) {
      if (auto* b = qobject_cast<QAreaSeries*>(s)) bars = b;
      if (auto* c = qobject_cast<QSplineSeries*>(s)) curve = c;
    }
    ASSERT_NE(bars, nullptr);
    ASSERT_NE(curve, nullptr);
    double low = 1e300;
    for (const QPointF& p : bars->upperSeries()->points()) low = std::min(low, p.y());
    EXPECT_EQ(low, 0.0);
    // 0 is the foot of the y axis: the bars stand on the x axis
    const auto* ya = qobject_cast<const QValueAxis*>(chart->axes(Qt::Vertical).first());
    EXPECT_EQ(ya->min(), 0.0);
    EXPECT_NEAR(chart->mapToPosition(QPointF(30, 0), bars).y(), chart->plotArea().bottom(), 0.5);
    const auto* xa = qobject_cast<const QValueAxis*>(chart->axes(Qt::Horizontal).first());
    for (const QPointF& p : curve->points()) {
      EXPECT_GE(p.x(), xa->min());
      EXPECT_LE(p.x(), xa->max());
      EXPECT_LE(p.y(), ya->max());
    }
  }
  app.ExitInstance();
}

// Quitting with two graph windows open (the chart window and a page read back from its page
// file) and a data sheet closed under its graph frees each window once.
TEST(GraphScript, QuitWithTwoGraphWindowsOpen) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  engines::GvdFile f;
  f.vars.resize(2);
  f.vars[0].name = "AGE";
  f.vars[1].name = "SCORE";
  for (int i = 0; i < 12; ++i) {
    f.data.push_back(20 + i);
    f.data.push_back((i * 5) % 7);
  }
  ASSERT_TRUE(korutils::WriteGvdFile((tmp.path() + "/a.gvd").toStdString(), f));
  ASSERT_TRUE(korutils::WriteGvdFile((tmp.path() + "/b.gvd").toStdString(), f));
  QFile script(tmp.path() + "/quit.txt");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("open a.gvd\ndialog 1240\nselect 1029 AGE\npress 1\ncommand 9031\ncommand 405\ncommand 404\n"
               "open b.gvd\ndialog 1238\nselect 1313 SCORE\npress 1302\nselect 1313 AGE\npress 1231\n"
               "check 1322 1\npress 1\ncommand 9032\nopen b.gvd\ncommand 57602\nquit\n");
  script.close();
  QProcess p;
  p.setWorkingDirectory(tmp.path());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", tmp.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(KORWIN32_SCRIPT, {"-script", "quit.txt"});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

}  // namespace graph_script_test
