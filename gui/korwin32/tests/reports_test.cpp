// Report windows of the data sheet's procedures: each run shows its own report in front,
// also when an earlier run's report of the same file is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <tuple>
#include <cstdlib>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

#include "korapp/graph_view.h"
#include "korapp/main_frame.h"
#include "koredit/editor.h"
#include "koredit/kedit.h"
#include "kordata/data_doc.h"
#include "korutils/gvd_file.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace reports_test {

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    qputenv("KORWIN32_ENGINE_DIR", GALVIR27_DIR);
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, false, {}}));
    engines::GvdFile f;
    f.vars.resize(3);
    f.vars[0].name = "Y";
    f.vars[1].name = "X1";
    f.vars[2].name = "X2";
    for (int i = 0; i < 12; ++i) {
      f.data.push_back((i * 7) % 5 + i);
      f.data.push_back(i);
      f.data.push_back((i * i) % 7);
    }
    ASSERT_TRUE(korutils::WriteGvdFile(path("x.gvd").toStdString(), f));
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
    qunsetenv("KORWIN32_ENGINE_DIR");
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  QString read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }
  // The text of the active window when it is a report shown in front; else why not.
  std::string shownReport() {
    QApplication::processEvents();
    korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
    auto* view = dynamic_cast<koredit::CKEditView*>(frame->GetActiveView());
    if (!view) return "(not a report)";
    auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget());
    if (!sub || frame->mdiArea()->currentSubWindow() != sub) return "(not in front)";
    if (!view->isVisible() || !view->editor()->isVisible()) return "(window blank)";
    return view->editor()->toPlainText().toStdString();
  }
  // Closes the active window by its close button.
  void closeActive() {
    QMdiSubWindow* w = korapp::APPUTIL_GetMainFrame()->mdiArea()->currentSubWindow();
    ASSERT_NE(w, nullptr);
    w->close();
    QApplication::processEvents();
  }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

// The report of one run closed by its window's close button, then the sheet's next run
// (the same report file) and the recent-file list open it again.
TEST_F(Reports, EachRunShowsItsOwnReportInFront) {
  run("open " + path("x.gvd") + "\ncommand 9248\n");  // data screening
  const QString first = read("x.OUT");
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(shownReport(), first.toStdString());
  closeActive();
  run("open " + path("x.gvd") + "\ndialog 1070\nselect 1029 Y\npress 1107\nselect 1029 X1|X2\npress 1111\npress 1\n"
      "command 9242\n");
  const QString second = read("x.OUT");
  ASSERT_NE(second, first);
  EXPECT_EQ(shownReport(), second.toStdString());
  closeActive();
  run("open " + path("x.gvd") + "\n");
  const auto& recent = app.recentFiles();
  const auto at = std::find(recent.begin(), recent.end(), path("x.OUT"));
  ASSERT_NE(at, recent.end());
  EXPECT_TRUE(app.OnCommand(korwin32::ID_FILE_MRU_FILE1 + static_cast<int>(at - recent.begin())));
  EXPECT_EQ(shownReport(), second.toStdString());
}

// Statistics > Regressions on a sheet whose cases may hold missing values, in the model's
// variables and in one it does not use: the fit is lm's on the complete cases of Y, X1 and X2
// (testdata/regression/make_reference.R), the standard errors those of its N, and the sheet's
// file stays as it was, byte for byte.
TEST_F(Reports, RegressionsUseTheCompleteCasesOfTheModelsVariables) {
  const QString folder = SUITE_TEST_DIR "/tests/testdata/regression/";
  engines::GvdFile f;
  f.vars.resize(4);
  for (size_t k = 0; k < 4; ++k) f.vars[k].name = std::array{"Y", "X1", "X2", "Z"}[k];
  {
    QFile data(folder + "sheet.dat");
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    for (const QByteArray& word : data.readAll().simplified().split(' ')) f.data.push_back(word.toDouble());
  }
  ASSERT_EQ(f.data.size(), 120u);
  ASSERT_EQ(f.header.missingFlag, 1);  // the cases hold the missing-value code
  ASSERT_TRUE(korutils::WriteGvdFile(path("m.gvd").toStdString(), f));
  const QString sheet = read("m.gvd");
  std::map<std::string, std::vector<double>> want;
  {
    QFile expected(folder + "expected.txt");
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    for (const QByteArray& line : expected.readAll().split('\n')) {
      const QList<QByteArray> words = line.simplified().split(' ');
      for (qsizetype k = 1; k < words.size(); ++k) want[words[0].toStdString()].push_back(words[k].toDouble());
    }
  }
  run("open " + path("m.gvd") + "\ndialog 1070\nselect 1029 Y\npress 1107\nselect 1029 X1|X2\npress 1111\npress 1\n"
      "command 9242\n");
  const std::string report = read("m.OUT").toStdString();
  EXPECT_NE(report.find("Total Effective Sample Size =     " + std::to_string(int(want["N"][0]))), std::string::npos)
      << report;
  // the equation and, below it, the standard errors and the t values
  const size_t at = report.find("        Y = ");
  ASSERT_NE(at, std::string::npos) << report;
  std::istringstream lines(report.substr(at));
  std::string equation, errors, ts;
  std::getline(lines, equation);
  std::getline(lines, errors);
  std::getline(lines, ts);
  const auto numbers = [](std::string text) {
    std::vector<double> v;
    for (char& c : text)
      if (c == '(' || c == ')' || c == '*') c = ' ';
    std::istringstream in(text);
    for (std::string w; in >> w;) {
      char* end = nullptr;
      const double x = std::strtod(w.c_str(), &end);
      if (end != w.c_str() && *end == '\0') v.push_back(x);
    }
    return v;
  };
  const size_t from = equation.find('=') + 1;
  const std::string terms = equation.substr(from, equation.find(" + Error") - from);
  std::vector<double> b = numbers(terms);
  // the signs of the slopes stand apart from the numbers: "7.676 - 0.608*X2"
  std::string signs;
  for (char c : terms.substr(terms.find_first_not_of(" -") + 1))
    if (c == '+' || c == '-') signs += c;
  ASSERT_EQ(b.size(), 3u) << equation;
  for (size_t k = 1; k < 3 && k - 1 < signs.size(); ++k)
    if (signs[k - 1] == '-') b[k] = -b[k];
  const std::vector<double> se = numbers(errors), t = numbers(ts);
  ASSERT_EQ(se.size(), 3u) << errors;
  ASSERT_EQ(t.size(), 3u) << ts;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(b[k], want["b"][k], 0.0006 + 0.0006 * std::fabs(want["b"][k])) << equation;
    EXPECT_NEAR(se[k], want["se"][k], 0.0006 + 0.0006 * want["se"][k]) << errors;
    EXPECT_NEAR(t[k], want["t"][k], 0.0006 + 0.0006 * std::fabs(want["t"][k])) << ts;
  }
  EXPECT_EQ(read("m.gvd"), sheet);
}

// The graph window opens whole inside the area of the windows, after the report.
TEST_F(Reports, GraphWindowOpensInsideTheArea) {
  run("open " + path("x.gvd") + "\ncommand 9248\nopen " + path("x.gvd") +
      "\ndialog 1240\nselect 1029 Y\npress 1\ncommand 9031\n");
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  QMdiSubWindow* graph = frame->mdiArea()->currentSubWindow();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->widget(), korapp::APPUTIL_GetApp()->graphView());
  const QRect area = frame->mdiArea()->viewport()->rect();
  EXPECT_TRUE(area.contains(graph->geometry())) << graph->geometry().x() << "," << graph->geometry().y() << " "
                                                << graph->width() << "x" << graph->height() << " in "
                                                << area.width() << "x" << area.height();
}

// The DesignFit wizard's normal model, through its pages and Run DesignFit as a person uses
// them: the sheet's galvir27 command file stays, and the report's standard errors are lm's
// (gui/kordata/tests/testdata/wizards/reference.R).
TEST_F(Reports, DesignFitWizardNormalModelRunsWithLmStandardErrors) {
  ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/gui/kordata/tests/testdata/wizards/counts.gvd", path("counts.gvd")));
  {
    QFile gv2(path("counts.GV2"));
    ASSERT_TRUE(gv2.open(QIODevice::WriteOnly));
    gv2.write("!GALVIR SYNTAX: Can be edited\n");
  }
  qputenv("KORWIN32_ENGINE_DIR", DESIGNFIT_DIR);
  run("open " + path("counts.gvd") +
      "\n"
      "dialog 1228\npress 1374\n"
      "dialog 1230\npress 1374\n"
      "dialog 1231\nselect 1388 count\npress 1392\nselect 1388 age\npress 1381\nselect 1388 region\npress 1380\n"
      "press 1374\n"
      "dialog 1232\npress 1374\n"
      "command 34066\n"
      "command 9080\n");
  EXPECT_EQ(read("counts.GV2"), "!GALVIR SYNTAX: Can be edited\n");
  EXPECT_TRUE(read("counts.SYN").contains("Distribution=NOR;\nLink=IDEN;\nIntercept=Yes;\nScale=Pearson;\n"));
  const std::string report = shownReport();
  const struct {
    const char* name;
    double estimate, se;
  } rows[] = {{"intcept", 0.41823, 0.86675}, {"age", 0.05020, 0.02079}, {"region1", 0.16487, 0.31120},
              {"region2", 0.82851, 0.32432}};
  for (const auto& r : rows) {
    const std::size_t at = report.find(std::string("    ") + r.name + " ");
    ASSERT_NE(at, std::string::npos) << r.name << "\n" << report;
    std::istringstream line(report.substr(at, report.find('\n', at) - at));
    std::string name;
    double estimate = 0, se = 0;
    line >> name >> estimate >> se;
    EXPECT_NEAR(estimate, r.estimate, 1e-4) << r.name;
    EXPECT_NEAR(se, r.se, 1e-4) << r.name;
  }
}

// A run of nivostat7 or DesignFit from the editor that stops at its iteration limit (status 1),
// or of galvir27 that stops on a missing file, says so with the engine's own words (DesignFit's
// boxed warnings), as korvel87's stops do; the report is shown.
TEST_F(Reports, StoppedRunsOfEveryEngineSayWhy) {
  ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/engines/nivostat/tests/testdata/sleepstudy/sleep.dat", path("sleep.dat")));
  ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/gui/kordata/tests/testdata/wizards/counts.gvd", path("counts.gvd")));
  const struct {
    const char* file;
    const char* dir;
    const char* text;
    int command;
    const char* message;
  } cases[] = {
      {"sleep.gv2", NIVOSTAT7_DIR,
       "OPTIONS MAXITER = 1 CONVERGE = 0.0000001 ;\nINFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
       "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n",
       9042,
       "message: The run stopped:\\nThe IGLS iterations stopped short of their solution: raise MAXITER to 11 or more"},
      {"counts.syn", DESIGNFIT_DIR,
       "GzlmOptions Converge=0.0001 MaxIter=1 MissingCode=-999999 IterDetails=No\n            Method=Fisher;\n"
       "Title=;\nSY='counts.gvd';\nDistribution=POI;\nLink=LOG;\nIntercept=Yes;\nScale=None;\nDepVar=count;\n"
       "CoVars=age;\n",
       9080, "\\nThe iterations reached MAXITER = 1 without converging."},
  };
  const auto galvir = cases[0];
  for (const auto& c : {cases[0], cases[1],
                        decltype(galvir){"missing.gv2", GALVIR27_DIR, "Two items\nDA NI=2\nLA\nA B\nRA FI=missing.txt\nOU MA=CM\n",
                                         9042, "\\nCANNOT FIND THE FILE "}}) {
    SCOPED_TRACE(c.file);
    {
      QFile f(path(c.file));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.text);
    }
    qputenv("KORWIN32_ENGINE_DIR", c.dir);
    out.str("");
    run("open " + path(c.file) + "\nmessage ok\ncommand " + QString::number(c.command) + "\n");
    EXPECT_EQ(out.str().rfind("message: The run stopped:\\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    EXPECT_FALSE(shownReport().empty());
  }
}

// Convert to HTML of a nivostat7 report (two levels, a finishing iteration after convergence):
// the page's tables are whole, its contents list both iterations, and the window shows the page
// laid out (it is not left laying out a page whose whole report stood in one cell).
TEST_F(Reports, NivostatReportConvertsToAWholePageAndIsShown) {
  ASSERT_TRUE(QFile::copy(SUITE_SOURCE_DIR "/gui/korout/tests/testdata/engines/polinfo.OUT", path("polinfo.OUT")));
  run("open " + path("polinfo.OUT") + "\ncommand 522\n");
  const QString page = read("polinfo.HTM");
  EXPECT_EQ(page.count("<table"), page.count("</table>"));
  EXPECT_EQ(page.count("<tr"), page.count("</tr>"));
  const qsizetype contentsEnd = page.indexOf("<a name=\"PART1\"></a>");
  ASSERT_GT(contentsEnd, 0);
  EXPECT_TRUE(page.left(contentsEnd).contains("href=\"#ITER1\"")) << page.left(contentsEnd).toStdString();
  EXPECT_TRUE(page.left(contentsEnd).contains("href=\"#ITER8\""));
  const std::string shown = shownReport();
  EXPECT_NE(shown.find("Table of Contents"), std::string::npos) << shown.substr(0, 200);
  EXPECT_NE(shown.find("END OF ANALYSIS"), std::string::npos);
  EXPECT_EQ(shown.find("<table"), std::string::npos);
}

// Convert to RTF, TeX and HTML writes what outconv writes, byte for byte, and opens the document:
// each format once, each engine's report once (every format of every engine opens in its program:
// gui/korout/tests/exports_open_test.cpp).
TEST_F(Reports, ConvertWritesWhatOutconvWrites) {
  const QString reports = SUITE_SOURCE_DIR "/gui/korout/tests/testdata/brandsma/";
  QDir(tmp.path()).mkdir("outconv");
  for (const auto& [name, command, word, ext] :
       {std::tuple{"korvel", 505, "rtf", "RTF"}, std::tuple{"galvir", 521, "tex", "TEX"},
        std::tuple{"nivostat", 522, "html", "HTM"}, std::tuple{"designfit", 521, "tex", "TEX"}}) {
    SCOPED_TRACE(std::string(name) + " " + word);
    const QString report = QString(name) + ".OUT";
    QFile::remove(path(report));
    QFile::remove(path("outconv/" + report));
    ASSERT_TRUE(QFile::copy(reports + report, path(report)));
    ASSERT_TRUE(QFile::copy(reports + report, path("outconv/" + report)));
    run("open " + path(report) + "\ncommand " + QString::number(command) + "\n");
    const std::string program = SUITE_BINARY_DIR "/gui/korout/outconv";
    ASSERT_EQ(std::system((program + " '" + path("outconv/" + report).toStdString() + "' " + word + " > /dev/null").c_str()),
              0);
    const QString document = QString(name) + "." + ext;
    QFile ours(path(document)), theirs(path("outconv/" + document));
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
    const QByteArray bytes = ours.readAll();
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes, theirs.readAll());
    EXPECT_TRUE(korapp::APPUTIL_GetApp()->FindOpenDoc(path(document), 0, 0) != nullptr);
    run("command 9044\n");  // Close All
  }
}

}  // namespace reports_test

