// The mouse as a person uses it, through the script driver: a variable dragged from the
// Variables bar onto a diagram, and the Compute dialog's variable list and expression box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <sstream>

#include "korapp/main_frame.h"
#include "kordata/data_doc.h"
#include "korpath/path_doc.h"
#include "korutils/data_table.h"
#include "korutils/gvd_file.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace mouse_test {

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, false, {}}));  // shown: the mouse finds its windows
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
    qunsetenv("KORWIN32_ENGINE_DIR");
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  static QByteArray fixture(const QString& name) {
    QFile f(QString(SUITE_TEST_DIR "/tests/testdata/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }
  template <typename Doc>
  Doc* document(const char* type) {
    korapp::CDocTemplate* t = korapp::APPUTIL_GetApp()->FindDocTemplate(type);
    return t && !t->documents().empty() ? dynamic_cast<Doc*>(t->documents().front().get()) : nullptr;
  }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

QString Centre(const korpath::CPathObj* o) {
  return QString("%1 %2").arg((o->m_position.left + o->m_position.right) / 2).arg((o->m_position.top + o->m_position.bottom) / 2);
}

// x4 taken off the diagram of a run, then dragged back from the Variables bar: the box is
// placed where the button comes up, and the mouse answers again afterwards (a click selects).
TEST_F(Mouse, VariableDraggedFromTheBarIsPlacedAndTheMouseIsFree) {
  QByteArray text = fixture("projects/hs1939.ks8");
  ASSERT_FALSE(text.isEmpty());
  text.replace("OU ME=ML", "PD\nOU ME=ML");
  write("hs1939.ks8", text);
  write("hs1939.dat", fixture("projects/hs1939.dat"));
  qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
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
  // the page starts with three names of its own
  EXPECT_EQ(rows[0].join(','), "CONST,VAR 1,VAR 2,x1,x2,x3,x4");
  EXPECT_EQ(rows[1].join(','), "Vis");
}

}  // namespace mouse_test
