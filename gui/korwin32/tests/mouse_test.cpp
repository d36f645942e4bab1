// The mouse as a person uses it, through the script driver: a variable dragged from the
// Variables bar onto a diagram, and the Compute dialog's variable list and expression box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "korapp/main_frame.h"
#include "kordata/data_doc.h"
#include "korpath/path_doc.h"
#include "korutils/data_table.h"
#include "korutils/gvd_file.h"
#include "korwin32_app.h"
#include "script.h"
#include "shown_app.h"


namespace mouse_test {

class Mouse : public korwin32_test::ShownApp {
 protected:
  // hs1939.ks8 asking for a path diagram, its data, and korvel87 to run it
  void writeModelWithDiagram() {
    QByteArray text = fixture("projects/hs1939.ks8");
    ASSERT_FALSE(text.isEmpty());
    text.replace("OU ME=ML", "PD\nOU ME=ML");
    write("hs1939.ks8", text);
    write("hs1939.dat", fixture("projects/hs1939.dat"));
    qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
  }
  // A new path diagram `pth` of the tests x1-x9 of hs1939.dat with the latent variables
  // `latents`, and korvel87 to run it.
  void newDiagram(const QString& pth, const QStringList& latents) {
    write("hs1939.dat", fixture("projects/hs1939.dat"));
    qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
    QString script = "dialog 30721\nselect 100 Path Diagram\npress 1\nfile " + path(pth) +
                     "\ncommand 57600\ndialog 136\npress 36093\ndialog 429\ncheck 338 1\nset 342 x1-x9\npress 1\n";
    for (const QString& name : latents) script += "dialog 136\npress 36094\ndialog 139\nset 318 " + name + "\npress 1\n";
    run(script + "dialog 136\npress 100\ndialog 142\nselect 113 Raw Data\nselect 116 External ASCII Data\n"
                 "set 306 hs1939.dat\nset 341 301\npress 1\ncommand 36082\n");
  }
};

QString Centre(const korpath::CPathObj* o) {
  return QString("%1 %2").arg((o->m_position.left + o->m_position.right) / 2).arg((o->m_position.top + o->m_position.bottom) / 2);
}

// Two factors drawn with the mouse: P on top with x1-x3, A below made an Eta (all paths go and
// are drawn again) with x4-x6 made Y and drawn one by one, and P -> A. The syntax holds no
// constraint the drawing does not show (each new error variance free on its own); after the
// run each ellipse keeps its own name although the model lists the Eta first, and the fit is
// that of the two correlated factors (testdata/projects/diagram_runs.R).
TEST_F(Mouse, RunKeepsTheNamesOfTheEllipsesWhenTheEtaComesFirst) {
  ASSERT_NO_FATAL_FAILURE(newDiagram("sem.pth", {"P", "A"}));
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  // a path drawn from the centre of one variable to the centre of another, where they are now
  const auto path = [diagram](int fromLatent, int from, int toLatent, int to) {
    const korpath::CPathRect* a = diagram->FindVariable(fromLatent, from);
    const korpath::CPathRect* b = diagram->FindVariable(toLatent, to);
    if (a == nullptr || b == nullptr) return QString("unknown variable\n");
    return "command 9013\nmouse down " + Centre(a) + "\nmouse move " + Centre(b) + "\nmouse up " + Centre(b) +
           "\ncommand 9012\n";
  };
  run("mouse bar latent P\nmouse move -350 380\nmouse up -350 380\n");
  for (int k = 0; k < 3; ++k) {
    run(QString("mouse bar observed x%1\nmouse move -120 %2\nmouse up -120 %2\n").arg(k + 1).arg(440 - 60 * k));
    run(path(1, 0, 0, k));
  }
  run("mouse bar latent A\nmouse move -350 200\nmouse up -350 200\n");
  // P -> A while both are Ksi: the message says how to make A dependent
  out.str("");
  run(path(1, 0, 1, 1).replace("mouse up", "message ok\nmouse up"));
  EXPECT_EQ(out.str(), "message: Path from Ksi-variable to Ksi-variable is not allowed.\\nTo draw it, make its target "
                       "dependent first: click the target with the right button and choose Eta (an observed target: "
                       "Y).\\n\n");
  run("command 9012\nmouse down " + Centre(diagram->FindVariable(1, 1)) + "\nmouse up " +
      Centre(diagram->FindVariable(1, 1)) + "\nmessage yes\ncommand 266\n");
  ASSERT_NE(diagram->FindVariable(1, 1), nullptr);
  ASSERT_TRUE(diagram->FindVariable(1, 1)->IsEta());
  for (int k = 0; k < 3; ++k) {
    run(QString("mouse bar observed x%1\nmouse move -120 %2\nmouse up -120 %2\n").arg(k + 4).arg(260 - 60 * k));
    ASSERT_NE(diagram->FindVariable(0, k + 3), nullptr);
    const QString at = Centre(diagram->FindVariable(0, k + 3));
    run("mouse down " + at + "\nmouse up " + at + "\ncommand 299\n");
    if (k == 0) run("command 9056\n");  // the whole model shown, whatever part an earlier diagram showed
    run(path(1, 1, 0, k + 3));
  }
  for (int k = 0; k < 3; ++k) run(path(1, 0, 0, k));
  run(path(1, 0, 1, 1));
  const QString pAt = Centre(diagram->FindVariable(1, 0)), aAt = Centre(diagram->FindVariable(1, 1));
  const QString x1At = Centre(diagram->FindVariable(0, 0)), x4At = Centre(diagram->FindVariable(0, 3));
  run("command 9043\n");  // the TALMORE syntax
  {
    QFile f(this->path("sem.YPJ"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray syntax = f.readAll();
    EXPECT_TRUE(syntax.contains("x4 = A \nx5 = A \nx6 = A \n")) << syntax.toStdString();
    EXPECT_FALSE(syntax.contains("Equal")) << syntax.toStdString();
  }
  run("command 9043\n");  // the fit
  const korpath::CKorstruct& model = *diagram->model();
  ASSERT_EQ(std::string(model.m_latent[0].szName, 1), "A");  // the model lists the Eta first
  std::map<std::string, std::string> at;  // centre -> name shown
  for (korpath::CPathObj* o : diagram->m_objects)
    if (o->IsVariable()) at[Centre(o).toStdString()] = static_cast<korpath::CPathRect*>(o)->GetText(nullptr);
  EXPECT_EQ(at[pAt.toStdString()], "P");
  EXPECT_EQ(at[aAt.toStdString()], "A");
  EXPECT_EQ(at[x1At.toStdString()], "x1");
  EXPECT_EQ(at[x4At.toStdString()], "x4");
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  EXPECT_EQ(diagram->m_pFitCaption->m_strText, "Chi-Square=24.41, df=8, P-value=0.00196, RMSEA=0.083");

  // a run of the syntax that stops at its iteration limit: the open diagram says so on its fit
  // line, in the window and in its file, and opens again so
  QByteArray syntax;
  {
    QFile f(this->path("sem.YPJ"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    syntax = f.readAll();
  }
  ASSERT_TRUE(syntax.contains("Path Diagram"));
  syntax.replace("Path Diagram", "Iterations = 1\nPath Diagram");
  write("sem.YPJ", syntax);
  run("open " + this->path("sem.YPJ") + "\ndialog 129\npress 1\ncommand 9043\n");
  const std::string mark = "The run stopped: The solution has not converged after   1 iterations.";
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  EXPECT_EQ(diagram->m_pFitCaption->m_strText, mark);
  run("open " + this->path("sem.pth") + "\ncommand 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  run("open " + this->path("sem.pth") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  std::string shown;
  for (korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) shown += static_cast<korpath::CPathText*>(o)->m_strText + "|";
  EXPECT_NE(shown.find(mark), std::string::npos) << shown;

  // a run that stops before it writes a model file: the paths show no number of the run
  // before, the held values stay, the fit line names the reason and the model file is the
  // earlier run's, byte for byte
  const auto values = [&diagram] {
    std::vector<std::pair<int, double>> v;  // the parameter's status, the number shown
    for (korpath::CPathObj* o : diagram->m_objects)
      if (o->IsPath()) v.emplace_back(o->GetParamStatus(0, false), o->GetValue(nullptr));
    return v;
  };
  const auto earlier = values();
  ASSERT_FALSE(earlier.empty());
  ASSERT_TRUE(std::any_of(earlier.begin(), earlier.end(), [](const auto& e) {
    return e.first != 0 && e.second != 0.0;
  }));
  const QByteArray msf = read("sem.MSF");
  ASSERT_FALSE(msf.isEmpty());
  syntax.replace("Iterations = 1\n", "Set the Variance of P to nan\n");
  write("sem.YPJ", syntax);
  run("open " + this->path("sem.YPJ") + "\ndialog 129\npress 1\ncommand 9043\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), diagram);
  const auto after = values();
  ASSERT_EQ(after.size(), earlier.size());
  for (size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k].first, earlier[k].first) << k;
    EXPECT_EQ(after[k].second, earlier[k].first != 0 ? 0.0 : earlier[k].second) << k;
  }
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  EXPECT_EQ(diagram->m_pFitCaption->m_strText.rfind("The run stopped: ", 0), 0u) << diagram->m_pFitCaption->m_strText;
  EXPECT_NE(diagram->m_pFitCaption->m_strText.find("nan is not a number"), std::string::npos)
      << diagram->m_pFitCaption->m_strText;
  EXPECT_EQ(read("sem.MSF"), msf);
}

// A run of the command file that stops at its iteration limit while the diagram is closed: the
// editor says that the run stopped and why, and the diagram opened afterwards says so on its fit
// line, with the stopped run's numbers and none of an earlier fit; a run that converges again
// puts the fit back on that line.
TEST_F(Mouse, StoppedRunMarksTheClosedDiagram) {
  ASSERT_NO_FATAL_FAILURE(writeModelWithDiagram());
  run("open " + path("hs1939.ks8") + "\ncommand 9043\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  ASSERT_EQ(diagram->m_pFitCaption->m_strText.rfind("Chi-Square=", 0), 0u);
  run("open " + path("hs1939.PTH") + "\ncommand 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);

  QByteArray text = read("hs1939.ks8");
  text.replace("OU ME=ML", "OU IT=1 ME=ML");
  write("hs1939.ks8", text);
  out.str("");
  run("open " + path("hs1939.ks8") + "\nmessage ok\ncommand 9043\n");
  EXPECT_NE(out.str().find("message: The run stopped:\\nThe solution has not converged after   1 iterations."),
            std::string::npos)
      << out.str();
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);  // the run opened no diagram
  run("open " + path("hs1939.PTH") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  std::string shown;
  for (korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) shown += static_cast<korpath::CPathText*>(o)->m_strText + "|";
  EXPECT_EQ(shown, "The run stopped: The solution has not converged after   1 iterations.|");

  // converged again: one fit line, with the run's statistics
  text.replace("OU IT=1 ME=ML", "OU ME=ML");
  write("hs1939.ks8", text);
  run("open " + path("hs1939.ks8") + "\ncommand 9043\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  shown.clear();
  for (korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) shown += static_cast<korpath::CPathText*>(o)->m_strText + "|";
  EXPECT_EQ(shown.rfind("Chi-Square=", 0), 0u) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '|'), 1) << shown;
}

// A mediator drawn with the mouse, x1 -> x2 -> x3 in a row: the error arrow of x2 stands where no
// path ends (above the box, both of its sides holding a path), and the arrow of x3 on the side
// away from its path.
TEST_F(Mouse, MediatorsErrorArrowStandsClearOfItsPaths) {
  ASSERT_NO_FATAL_FAILURE(newDiagram("med.pth", {}));
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  for (int k = 0; k < 3; ++k)
    run(QString("mouse bar observed x%1\nmouse move %2 300\nmouse up %2 300\n").arg(k + 1).arg(-400 + 200 * k));
  for (int k = 1; k < 3; ++k) {
    ASSERT_NE(diagram->FindVariable(0, k), nullptr);
    const QString at = Centre(diagram->FindVariable(0, k));
    run("mouse down " + at + "\nmouse up " + at + "\ncommand 299\n");  // made a Y
  }
  const auto path = [diagram](int from, int to) {
    const QString a = Centre(diagram->FindVariable(0, from)), b = Centre(diagram->FindVariable(0, to));
    return "command 9013\nmouse down " + a + "\nmouse move " + b + "\nmouse up " + b + "\ncommand 9012\n";
  };
  run(path(0, 1));
  run(path(1, 2));
  const korpath::CPathRect* x2 = diagram->FindVariable(0, 1);
  const korpath::CPathRect* x3 = diagram->FindVariable(0, 2);
  ASSERT_TRUE(x2 && x3 && x2->m_pError && x3->m_pError);
  const korpath::CRect& box = x2->m_position;
  const korutils::CPoint start = x2->m_pError->m_position.TopLeft(), end = x2->m_pError->m_position.BottomRight();
  EXPECT_EQ(start.y, std::max(box.top, box.bottom));  // on the top side
  EXPECT_GT(end.y, start.y + 30);                      // pointing away, up
  EXPECT_GT(x3->m_pError->m_position.BottomRight().x, x3->m_position.right);  // x3: on its right
  run("screenshot " + this->path("mediator.png") + "\n");
}

// A screenshot shows a document window whole where it reaches past the window area (the
// offscreen screen is small): the main window grows for the picture and takes its size again.
TEST_F(Mouse, ScreenshotShowsEveryDocumentWindowWhole) {
  write("m.ks8", "TI model\n");
  run("open " + path("m.ks8") + "\n");
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  QMdiArea* area = frame->mdiArea();
  ASSERT_FALSE(area->subWindowList().isEmpty());
  QMdiSubWindow* sub = area->subWindowList().front();
  sub->showNormal();
  sub->setGeometry(40, 30, area->viewport()->width() + 200, area->viewport()->height() + 100);
  QApplication::processEvents();
  const QSize own = frame->size();
  const QSize beyond(sub->geometry().right() + 1 - area->viewport()->width(),
                     sub->geometry().bottom() + 1 - area->viewport()->height());
  run("screenshot " + path("shot.png") + "\n");
  const QImage shot(path("shot.png"), "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size() / shot.devicePixelRatio(), own + beyond);
  EXPECT_EQ(frame->size(), own);
}

// x4 taken off the diagram of a run, then dragged back from the Variables bar: the box is
// placed where the button comes up, and the mouse answers again afterwards (a click selects).
TEST_F(Mouse, VariableDraggedFromTheBarIsPlacedAndTheMouseIsFree) {
  ASSERT_NO_FATAL_FAILURE(writeModelWithDiagram());
  run("open " + path("hs1939.ks8") + "\ncommand 9043\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  korpath::CPathRect* x4 = diagram->FindVariable(0, 3);
  ASSERT_NE(x4, nullptr);
  const korpath::CPathObj* x1 = diagram->FindVariable(0, 0);
  ASSERT_NE(x1, nullptr);
  run("command 9012\nmouse down " + Centre(x4) + "\nmouse up " + Centre(x4) + "\nmessage yes\ncommand 57632\n");
  ASSERT_EQ(diagram->FindVariable(0, 3), nullptr);

  x1 = diagram->FindVariable(0, 0);  // the objects may have been made again
  ASSERT_NE(x1, nullptr);
  // a spot that no object covers
  auto covered = [diagram](int px, int py) {
    for (const korpath::CPathObj* o : diagram->m_objects) {
      const auto [l, r] = std::minmax(o->m_position.left, o->m_position.right);
      const auto [b, t] = std::minmax(o->m_position.top, o->m_position.bottom);
      if (px >= l - 50 && px <= r + 50 && py >= b - 50 && py <= t + 50) return true;
    }
    return false;
  };
  const int y = (x1->m_position.top + x1->m_position.bottom) / 2;
  int x = 150;
  while (covered(x, y) && x < 3000) x += 50;
  ASSERT_FALSE(covered(x, y));
  const QString at = QString("%1 %2").arg(x).arg(y);
  run("mouse bar observed X4\nmouse move " + at + "\nmouse up " + at + "\n");
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  korpath::CPathRect* placed = diagram->FindVariable(0, 3);
  ASSERT_NE(placed, nullptr) << out.str();
  // placed where the button came up
  EXPECT_LE(std::min(placed->m_position.left, placed->m_position.right), x);
  EXPECT_GE(std::max(placed->m_position.left, placed->m_position.right), x);

  // a drag from the bar that ends off every diagram places nothing and frees the mouse too
  const size_t objects = diagram->m_objects.size();
  run("mouse bar latent Visual\nmouse move " + at + "\nmouse up " + at + "\n");
  EXPECT_EQ(diagram->m_objects.size(), objects);  // Visual is in the model already
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The diagram of a run is the model's .pth whatever the case of its name: a run of the command
// file opens the user's hs1939.pth, and makes no hs1939.PTH beside it.
TEST_F(Mouse, RunOpensTheDiagramWhateverTheCaseOfItsName) {
  ASSERT_NO_FATAL_FAILURE(writeModelWithDiagram());
  run("open " + path("hs1939.ks8") + "\ncommand 9043\ncommand 9044\n");
  ASSERT_TRUE(QFile::rename(path("hs1939.PTH"), path("hs1939.pth")));
  run("open " + path("hs1939.ks8") + "\ncommand 9043\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_EQ(diagram->GetPathName().toStdString(), path("hs1939.pth").toStdString());
  EXPECT_FALSE(QFile::exists(path("hs1939.PTH")));
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  const std::string fit = diagram->m_pFitCaption->m_strText;
  EXPECT_EQ(fit.rfind("Chi-Square=", 0), 0u) << fit;
  // closed, and opened again by its name in other letters: the fit line stays
  run("command 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  run("open " + path("HS1939.PTH") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  std::string shown;
  for (korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText() && static_cast<korpath::CPathText*>(o)->m_strText.rfind("Chi-Square=", 0) == 0)
      shown = static_cast<korpath::CPathText*>(o)->m_strText;
  EXPECT_EQ(shown, fit);
}

// "(X1 + X2 + X3) / 3" built with the mouse (a drag, a double-click, the keypad's parentheses
// and "/") and with the keyboard; galvir27 computes it into the sheet.
TEST_F(Mouse, ComputeBuildsAnExpressionByMouseAndByKeyboard) {
  engines::GvdFile f;
  f.vars.resize(3);
  f.vars[0].name = "X1";
  f.vars[1].name = "X2";
  f.vars[2].name = "X3";
  for (int i = 0; i < 20; ++i) {
    f.data.push_back(i);
    f.data.push_back(2 * i + 1);
    f.data.push_back((i * i) % 7);
  }
  ASSERT_TRUE(korutils::WriteGvdFile(path("x.gvd").toStdString(), f));
  qputenv("KORWIN32_ENGINE_DIR", GALVIR27_DIR);
  run("open " + path("x.gvd") + "\n"
      "dialog 1061\n"
      "type 1097 MEAN = \n"
      "press 1448\n"
      "drag 1029 1097 X1\n"
      "press 1445\n"
      "dblclick 1029 X2\n"
      "press 1445\n"
      "type 1097 X3) / 3\n"
      "print 1097\n"
      "press 1\n"
      "command 1218\n");
  EXPECT_NE(out.str().find("text 1097: MEAN = ( X1 + X2 + X3) / 3\n"), std::string::npos) << out.str();
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  auto* sheet = document<kordata::CDataDoc>("GALVIR Data");
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->GetVarnum(), 4) << out.str() << err.str();
  EXPECT_EQ(sheet->GetGalvir()->pVarDesc[3].szName, "MEAN");
  std::vector<double> row;
  for (long r = 0; r < 20; ++r) {
    ASSERT_TRUE(sheet->ReadRow(r, row));
    ASSERT_EQ(row.size(), 4u);
    EXPECT_NEAR(row[3], (r + (2.0 * r + 1) + (r * r) % 7) / 3.0, 1e-5 * (1 + r)) << r;  // single precision
  }
}

// The status bar's SCRL pane follows the Scroll Lock key; CAP and NUM are not lit unasked.
TEST_F(Mouse, KeyPanesFollowTheKeys) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->keyIndicators().size(), 3u);
  for (QLabel* pane : frame->keyIndicators()) EXPECT_FALSE(pane->isEnabled()) << pane->text().toStdString();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_ScrollLock, Qt::NoModifier);
  QApplication::sendEvent(frame, &down);
  EXPECT_TRUE(frame->keyIndicators()[2]->isEnabled());
  QApplication::sendEvent(frame, &down);
  EXPECT_FALSE(frame->keyIndicators()[2]->isEnabled());
}


// The names a new diagram's Variables page reads are the Variables bar's rows, and no more.
TEST_F(Mouse, VariablesBarShowsTheNamesOfThePages) {
  run("dialog 30721\nselect 100 Path Diagram\npress 1\nfile " + path("bar.pth") + "\ncommand 57600\n"
      "dialog 136\npress 36093\ndialog 429\ncheck 338 1\nset 342 x1-x4\npress 1\n"
      "dialog 136\npress 36094\ndialog 139\nset 318 Vis\npress 1\ndialog 136\npress 1\ncommand 36082\n");
  korapp::CVarBar* bar = korapp::APPUTIL_GetMainFrame()->GetVarBar();
  QStringList rows[2];
  for (int k = 0; k < 2; ++k) {
    korutils::CDataTableWnd* g = (k == 0 ? bar->observed() : bar->latent()).grid();
    for (int r = 0; r < g->model()->rowCount(); ++r) rows[k] << g->model()->index(r, 0).data().toString().trimmed();
  }
  // a new diagram names only the user's variables
  EXPECT_EQ(rows[0].join(','), "x1,x2,x3,x4");
  EXPECT_EQ(rows[1].join(','), "Vis");
}

// The drawing palette shown with a diagram lies beside the window, over none of its views.
TEST_F(Mouse, PaletteLiesBesideTheWindows) {
  run("dialog 30721\nselect 100 Path Diagram\npress 1\nfile " + path("p.pth") + "\ncommand 57600\n");
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  QToolBar* palette = frame->GetPaletteBar();
  ASSERT_TRUE(palette->isVisible());
  QWidget* area = frame->mdiArea()->viewport();
  const QRect windows(area->mapToGlobal(QPoint(0, 0)), area->size());
  EXPECT_FALSE(palette->frameGeometry().intersects(windows));
}

// A one-factor diagram drawn with the mouse on a new diagram and run; a second factor drawn on
// it and run from the diagram; a third factor written into its TALMORE syntax and run from
// there: each time the open diagram shows the fitted model whole with its estimates
// (testdata/projects/diagram_runs.R), the boxes drawn stay where they were while they are the
// model's, the file holds the diagram, and it reopens unchanged with the same values.
TEST_F(Mouse, RunsOfAnExtendedModelRedrawTheOpenDiagram) {
  ASSERT_NO_FATAL_FAILURE(newDiagram("cfa1.pth", {"Vis"}));
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  // a factor at (x, y) and its three tests from `first` on, to the right of it
  auto factor = [this](const QString& name, int x, int y, int first) {
    run(QString("mouse bar latent %1\nmouse move %2 %3\nmouse up %2 %3\n").arg(name).arg(x).arg(y));
    for (int k = 0; k < 3; ++k) {
      const int ty = y + 60 - 60 * k;
      run(QString("mouse bar observed x%1\nmouse move -120 %2\nmouse up -120 %2\n").arg(first + k).arg(ty) +
          QString("command 9013\nmouse down %1 %2\nmouse move -120 %3\nmouse up -120 %3\ncommand 9012\n")
              .arg(x).arg(y).arg(ty));
    }
  };
  factor("Vis", -350, 380, 1);
  run("command 9043\n");  // the new diagram's Run builds the TALMORE syntax
  ASSERT_TRUE(QFile::exists(path("cfa1.YPJ")));
  run("command 9043\n");  // and its Run fits the one-factor model
  EXPECT_FALSE(diagram->IsModified());
  const korpath::CKorstruct& model = *diagram->model();
  const korpath::CPathRect* vis = diagram->FindVariable(1, 0);
  ASSERT_NE(vis, nullptr);
  EXPECT_EQ(Centre(vis), "-350 380");  // where it was drawn

  // What the diagram shows: its boxes and ellipses, the value of each loading ("Vis x1") and
  // correlation ("Txt Vis"), and its file against the document.
  struct Shown {
    int boxes = 0, ellipses = 0;
    std::map<std::string, double> values;
  };
  auto shown = [&diagram, &model] {
    Shown s;
    auto name = [&model](const korpath::CPathRect* v) {
      const korpath::VARSTRUCT& r = v->IsLatent() ? model.m_latent[v->m_nIndex] : model.m_observed[v->m_nIndex];
      return std::string(r.szName, strnlen(r.szName, sizeof r.szName));
    };
    for (korpath::CPathObj* o : diagram->m_objects) {
      s.boxes += o->IsObserved();
      s.ellipses += o->IsLatent();
      if ((o->IsOneWayPath() || o->IsCurve()) && o->GetStartObject() && o->GetEndObject()) {
        std::string a = name(o->GetStartObject()), b = name(o->GetEndObject());
        if (o->IsCurve() && b < a) std::swap(a, b);
        s.values[a + " " + b] = o->GetValue(diagram->GetFirstView());
      }
    }
    return s;
  };
  auto expectValues = [](const Shown& s, const std::map<std::string, double>& lavaan) {
    EXPECT_EQ(s.values.size(), lavaan.size());
    for (const auto& [path, value] : lavaan) {
      const auto it = s.values.find(path);
      ASSERT_NE(it, s.values.end()) << path;
      EXPECT_NEAR(it->second, value, 1e-3) << path;
    }
  };
  auto fileHoldsTheDiagram = [this, &diagram] {
    const std::vector<unsigned char> stored = diagram->Store();
    QFile file(path("cfa1.pth"));
    return file.open(QIODevice::ReadOnly) &&
           file.readAll() == QByteArray(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size()));
  };

  // the second factor, drawn with its tests and its correlation with the first, run from the diagram
  run("open " + path("cfa1.pth") + "\n"  // the diagram's window in front again
      "dialog 136\npress 36094\ndialog 139\nset 318 Txt\npress 1\ndialog 136\npress 1\ncommand 36082\n");
  factor("Txt", -350, 200, 4);
  run("command 9015\nmouse down -350 380\nmouse move -350 200\nmouse up -350 200\ncommand 9012\ncommand 9043\n");
  Shown s = shown();
  EXPECT_EQ(s.boxes, 6);
  EXPECT_EQ(s.ellipses, 2);
  expectValues(s, {{"Vis x1", 0.9081}, {"Vis x2", 0.5076}, {"Vis x3", 0.6429}, {"Txt x4", 0.9922},
                   {"Txt x5", 1.1023}, {"Txt x6", 0.9182}, {"Txt Vis", 0.4606}});
  EXPECT_EQ(Centre(diagram->FindVariable(1, 0)), "-350 380");
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  EXPECT_EQ(diagram->m_pFitCaption->m_strText, "Chi-Square=24.41, df=8, P-value=0.00196, RMSEA=0.083");
  EXPECT_TRUE(fileHoldsTheDiagram());
  EXPECT_FALSE(diagram->IsModified());

  // a third factor, written into the syntax and run from there: laid out afresh, whole
  run("open " + path("cfa1.pth") + "\ncommand 9051\n");  // Build TALMORE Syntax from the diagram
  QByteArray text;
  {
    QFile f(path("cfa1.YPJ"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    text = f.readAll();
  }
  ASSERT_TRUE(text.contains("Latent Variables  Vis Txt \n")) << text.toStdString();
  text.replace("Latent Variables  Vis Txt \n", "Latent Variables  Vis Txt Spd\n");
  text.replace("Path Diagram", "x7 = Spd\nx8 = Spd\nx9 = Spd\nPath Diagram");
  write("cfa1.YPJ", text);
  run("open " + path("cfa1.YPJ") + "\ncommand 9043\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), diagram);
  s = shown();
  EXPECT_EQ(s.boxes, 9);
  EXPECT_EQ(s.ellipses, 3);
  const std::map<std::string, double> three = {
      {"Vis x1", 0.9011}, {"Vis x2", 0.4988}, {"Vis x3", 0.6572}, {"Txt x4", 0.9913}, {"Txt x5", 1.1034},
      {"Txt x6", 0.9181}, {"Spd x7", 0.6205}, {"Spd x8", 0.7322}, {"Spd x9", 0.6711}, {"Txt Vis", 0.4585},
      {"Spd Vis", 0.4705}, {"Spd Txt", 0.2830}};
  expectValues(s, three);
  EXPECT_TRUE(fileHoldsTheDiagram());
  EXPECT_FALSE(diagram->IsModified());

  // closed and opened again: the file stays as it is and the paths keep their values
  QFile file(path("cfa1.pth"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  file.close();
  run("open " + path("cfa1.pth") + "\ncommand 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  run("open " + path("cfa1.pth") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), written);
  EXPECT_FALSE(diagram->IsModified());
  expectValues(shown(), three);
}

}  // namespace mouse_test
