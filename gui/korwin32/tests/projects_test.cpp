// KORVEL and TALMORE projects driven by scripts: Initialize, the syntax builders, Run with
// korvel87 and the reload of its estimates, the setup pages and the non-convergence warning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "korapp/main_frame.h"
#include "kordata/data_doc.h"
#include "korpath/path_doc.h"
#include "korpath/projects.h"
#include "korutils/data_table.h"
#include "korutils/drag_drop.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace {

using korpath::CKorstruct;

// One estimate of a reference listing: loading (=~) or (co)variance (~~) and its value.
struct Estimate {
  std::string lhs, op, rhs;
  double value;
};

std::vector<Estimate> Reference(const char* file) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/projects/" + file);
  const std::regex row(R"(^\s*(\w+)\s+(=~|~~)\s+(\w+)\s+([-0-9.eE+]+))");
  std::vector<Estimate> out;
  std::string line;
  while (std::getline(in, line) && line.rfind("## S", 0) != 0) {
    std::smatch m;
    if (std::regex_search(line, m, row)) out.push_back({m[1], m[2], m[3], std::stod(m[4])});
  }
  return out;
}

// The model's value of a reference estimate of the three-factor model.
double ValueOf(const CKorstruct& k, const Estimate& e) {
  auto factor = [](const std::string& n) { return n == "visual" ? 0 : n == "textual" ? 1 : n == "speed" ? 2 : -1; };
  auto test = [](const std::string& n) { return std::stoi(n.substr(1)) - 1; };
  if (e.op == "=~") return k.m_params[k.GetParamIndex(0, korpath::kLX, test(e.rhs), factor(e.lhs))].dValue;
  if (factor(e.lhs) < 0) return k.m_params[k.GetParamIndex(0, korpath::kTD, test(e.lhs), test(e.lhs))].dValue;
  const int a = factor(e.lhs), b = factor(e.rhs);
  return k.m_params[k.GetParamIndex(0, korpath::kPH, std::max(a, b), std::min(a, b))].dValue;
}

void ExpectEstimates(const CKorstruct& k, const char* reference) {
  const std::vector<Estimate> ref = Reference(reference);
  ASSERT_EQ(ref.size(), 24u);
  for (const Estimate& e : ref) EXPECT_NEAR(ValueOf(k, e), e.value, 1e-4) << e.lhs << e.op << e.rhs;
}

class Projects : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, true, {}}));
    for (const char* f : {"hs1939.dat"}) QFile::copy(fixture(f), path(f));
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
    qunsetenv("KORWIN32_ENGINE_DIR");
  }
  static QString fixture(const char* name) { return QString(SUITE_TEST_DIR "/tests/testdata/projects/") + name; }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Runs a script; the test stops on a failing one.
  void run(const QString& script) {
    ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str();
  }
  template <typename Doc>
  Doc* document(const char* type) {
    korapp::CDocTemplate* t = korapp::APPUTIL_GetApp()->FindDocTemplate(type);
    return t && !t->documents().empty() ? dynamic_cast<Doc*>(t->documents().front().get()) : nullptr;
  }
  // hs1939.ks8 as the project hs.KPJ, opened and initialised from its text.
  korpath::CKorDoc* InitialisedProject() {
    QFile::copy(fixture("hs1939.ks8"), path("hs.KPJ"));
    run("open " + path("hs.KPJ") + "\n");
    auto* doc = document<korpath::CKorDoc>("KORVEL Project");
    if (!doc) return nullptr;
    EXPECT_FALSE(QFile::exists(path("hs.MSF")));  // no system files: the text only
    EXPECT_EQ(doc->view()->editor()->toPlainText().toLatin1(), read("hs.KPJ"));
    run("command 9050\n");
    EXPECT_EQ(doc->model()->m_nObserved, 9);
    EXPECT_EQ(doc->model()->m_nLatent, 3);
    for (const char* f : {"hs.MSF", "hs.DSF", "hs.PJF"}) EXPECT_TRUE(QFile::exists(path(f))) << f;
    EXPECT_EQ(QDir(tmp.path()).entryList({"korlog*"}, QDir::Files).size(), 0);  // the report is gone
    return doc;
  }

  // The example with a PD line run from the editor; the path diagram it opens.
  korpath::CPathDoc* DiagramOfTheRun() {
    QFile in(fixture("hs1939.ks8"));
    if (!in.open(QIODevice::ReadOnly)) return nullptr;
    QByteArray text = in.readAll();
    text.replace("OU ME=ML", "PD\nOU ME=ML");
    QFile out(path("hs1939.ks8"));
    if (!out.open(QIODevice::WriteOnly)) return nullptr;
    out.write(text);
    out.close();
    run("open " + path("hs1939.ks8") + "\ncommand 9043\n");
    return document<korpath::CPathDoc>("Path Diagram");
  }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

// Initialize, Build KORVEL Syntax and Run: the rebuilt file gives lavaan's ML estimates;
// Estimations with GLS writes ME=GL and Run gives lavaan's GLS estimates.
TEST_F(Projects, InitialiseBuildAndRunToTheReferences) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("command 9052\n");
  const QByteArray built = read("hs.KPJ");
  EXPECT_FALSE(built.contains("OU ME=")) << built.toStdString();
  EXPECT_EQ(doc->view()->editor()->toPlainText().toLatin1(), built);  // the editor shows the new file
  // the model asks for a path diagram (its default): the run opens it, laid out from the model
  EXPECT_TRUE(built.contains("\nPD\n"));
  run("command 9043\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_EQ(diagram->model(), doc->model());  // one model for the project and its diagram
  EXPECT_EQ(std::count_if(diagram->m_objects.begin(), diagram->m_objects.end(),
                          [](const korpath::CPathObj* o) { return o->IsVariable(); }),
            12);
  EXPECT_GT(read("hs.PTH").size(), 3);
  EXPECT_NE(document<korapp::CDocument>("Output"), nullptr);  // the report is shown
  ExpectEstimates(*doc->model(), "hs1939_cfa_ml.txt");

  out.str("");
  // the report's window is the active one now: the project comes first again
  run("open " + path("hs.KPJ") + "\ndialog 9008\nprint 159\ncheck 363 1\npress 1\ncommand 36052\n");
  EXPECT_EQ(out.str(), "text 159:  (hint: 48.0 hours)\n");
  EXPECT_TRUE(read("hs.KPJ").contains("\nOU ME=GL ")) << read("hs.KPJ").toStdString();
  // the diagram of the first run is open: it takes the new estimates and is written, unasked
  run("open " + path("hs.KPJ") + "\ncommand 9043\n");
  EXPECT_EQ(doc->model()->m_nMethod, 2);
  ExpectEstimates(*doc->model(), "hs1939_cfa_gls.txt");
  EXPECT_EQ(read("hs.PTH"), QByteArray(reinterpret_cast<const char*>(diagram->Store().data()),
                                       static_cast<int>(diagram->Store().size())));
  EXPECT_FALSE(diagram->IsModified());
}

// KORVEL syntax built from the diagram of a run, then Run in the project: the open diagram
// is written with the run's estimates (no question, no empty file); a run that stops on an
// error says why and leaves the diagram's file as it was.
TEST_F(Projects, RunOfSyntaxBuiltFromTheDiagramWritesTheDiagram) {
  korpath::CKorDoc* project = InitialisedProject();
  ASSERT_NE(project, nullptr);
  run("command 9052\ncommand 9043\n");
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  run("open " + path("hs.PTH") + "\ncommand 9052\n");  // Setup > Build KORVEL Syntax on the diagram
  ASSERT_TRUE(read("hs.KPJ").contains("\nPD\n")) << read("hs.KPJ").toStdString();
  run("open " + path("hs.KPJ") + "\ncommand 9043\n");
  const QByteArray written = read("hs.PTH");
  EXPECT_GT(written.size(), 3);
  EXPECT_EQ(written, QByteArray(reinterpret_cast<const char*>(diagram->Store().data()),
                                static_cast<int>(diagram->Store().size())));
  EXPECT_FALSE(diagram->IsModified());
  ExpectEstimates(*project->model(), "hs1939_cfa_ml.txt");

  // the data file gone: the engine stops and says why, the diagram's file stays
  ASSERT_TRUE(QFile::remove(path("hs1939.dat")));
  out.str("");
  EXPECT_EQ(runner->run("open " + path("hs.KPJ") + "\nmessage ok\ncommand 9043\n"), 0) << err.str();
  EXPECT_NE(out.str().find("message: The run stopped:\\nFILE "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("hs1939.dat NOT FOUND"), std::string::npos) << out.str();
  EXPECT_EQ(read("hs.PTH"), written);
}

// Edit > Undo and Edit > Redo of the project's editor.
TEST_F(Projects, UndoAndRedoInTheProjectsEditor) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  QTextEdit* editor = doc->view()->editor();
  const QString before = editor->toPlainText();
  QTextCursor c(editor->document());
  c.movePosition(QTextCursor::End);
  c.insertText("! a note\n");
  const QString typed = editor->toPlainText();
  EXPECT_EQ(runner->run("command 57644\n"), 1);  // nothing to redo yet: greyed
  runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
  run("command 57643\n");
  EXPECT_EQ(editor->toPlainText(), before);
  run("command 57644\n");
  EXPECT_EQ(editor->toPlainText(), typed);
}

// A constraint typed on the Constraints page is written as typed; building KORVEL syntax
// from the TALMORE project of the same model asks whether the constraints may be lost.
TEST_F(Projects, ConstraintsLineAndTheTalmoreProjectsQuestion) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("dialog 9004\nset 349 EQ LX(2,1) LX(3,1)\npress 1\ncommand 36044\n");
  EXPECT_EQ(doc->model()->m_groups[0].strConstraints, "EQ LX(2,1) LX(3,1)\r\n");
  EXPECT_TRUE(read("hs.KPJ").contains("\nEQ LX(2,1) LX(3,1)\n")) << read("hs.KPJ").toStdString();

  run("command 9051\n");  // hs.YPJ written and opened as a TALMORE project
  auto* talmore = document<korpath::CTalDoc>("TALMORE Project");
  ASSERT_NE(talmore, nullptr);
  EXPECT_EQ(talmore->model(), doc->model());  // one model for both projects
  EXPECT_EQ(korapp::APPUTIL_GetMainFrame()->GetActiveView(), talmore->frameWindow());
  const QByteArray before = read("hs.KPJ");
  run("message no\ncommand 9052\n");
  EXPECT_NE(out.str().find("message: You are building KORVEL syntax from path diagram or TALMORE,\\nthe general "
                           "constraints if any will be lost!\\nDo you want to continue?"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(read("hs.KPJ"), before);  // no answer yes: nothing built
}

// IT=1 with a path diagram asked for: the engine does not converge and dialog 129 comes up.
TEST_F(Projects, NonConvergenceOffersThePreviousGoodModel) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("dialog 9007\nprint 122\npress 1\ncommand 36054\n"
      "dialog 9008\nset 353 1\npress 1\ncommand 36052\n");
  EXPECT_EQ(out.str(), "text 122: 1\n");  // a path diagram is asked for by default
  out.str("");
  ASSERT_TRUE(read("hs.KPJ").contains("IT=1")) << read("hs.KPJ").toStdString();
  ASSERT_TRUE(read("hs.KPJ").contains("\nPD\n"));

  // Initialize left the model it read as the last good one; without it the box cannot be
  // checked and nothing is copied
  EXPECT_TRUE(QFile::exists(path("hs.^DF")));
  QFile::remove(path("hs.^DF"));
  QFile::remove(path("hs.^MF"));
  run("dialog 129\nprint 333\nprint 334\npress 1\ncommand 9043\n");
  EXPECT_EQ(out.str(), "text 333: 1\ntext 334: 0\n");
  EXPECT_EQ(runner->run("open " + path("hs.KPJ") + "\ndialog 129\ncheck 334 1\npress 1\ncommand 9043\n"), 1);
  EXPECT_NE(err.str().find("control 334 is disabled"), std::string::npos) << err.str();
  err.str("");
  runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
  EXPECT_FALSE(QFile::exists(path("hs.^DF")));
  EXPECT_FALSE(QFile::exists(path("hs.^MF")));

  // a good run leaves the last-good copies; the next non-converged run can go back to them
  QFile::copy(path("hs.MSF"), path("hs.^MF"));
  QFile::copy(path("hs.PJF"), path("hs.^JF"));
  QFile::copy(path("hs.DSF"), path("hs.^DF"));
  const QByteArray goodMsf = read("hs.^MF"), goodDsf = read("hs.^DF"), goodPjf = read("hs.^JF");
  // the run saves LX to hs.lxs; the saved matrix of the good run comes back with the model
  run("open " + path("hs.KPJ") + "\ndialog 9006\ncheck 9015 1\nset 9038 hs.lxs\npress 1\ncommand 36053\n");
  ASSERT_TRUE(read("hs.KPJ").contains("LX=hs.lxs")) << read("hs.KPJ").toStdString();
  const QByteArray goodLx = "  0.900  0.000  0.000\n";
  {
    QFile lx(path("hs.lxs"));
    ASSERT_TRUE(lx.open(QIODevice::WriteOnly));
    lx.write(goodLx);
  }
  run("open " + path("hs.KPJ") + "\ndialog 129\ncheck 334 1\npress 1\ncommand 9043\n");
  EXPECT_EQ(read("hs.MSF"), goodMsf);
  EXPECT_EQ(read("hs.DSF"), goodDsf);
  EXPECT_EQ(read("hs.lxs"), goodLx);
  EXPECT_EQ(read("hs.PJF").mid(543), goodPjf.mid(543));  // the state record is rewritten
}

// A run that stops names the engine's reason in dialog 129: a specification error (free error
// covariances of all nine tests: negative degrees of freedom) is not called non-convergence.
TEST_F(Projects, FailedRunNamesTheEnginesReason) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  QByteArray text = read("hs.KPJ");
  ASSERT_TRUE(text.contains("TD=DI,FR"));
  struct Case {
    const char *from, *to, *shown;
  } cases[] = {
      {"TD=DI,FR", "TD=SY,FR", "text 332: The run stopped:\\nDegrees of freedom is negative.\n"},
      {"OU ME=ML", "PD\nOU ME=ML IT=1",
       "text 332: The run stopped:\\nThe solution has not converged after   1 iterations.\n"},
  };
  for (const Case& c : cases) {
    QByteArray changed = text;
    changed.replace(c.from, c.to);
    if (!changed.contains("\nPD\n")) changed.replace("OU ME=ML", "PD\nOU ME=ML");
    {
      QFile f(path("hs.KPJ"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(changed);
    }
    out.str("");
    run("open " + path("hs.KPJ") + "\ndialog 129\nprint 332\npress 1\ncommand 9043\n");
    EXPECT_EQ(out.str(), c.shown) << c.to;
  }
}

// The TALMORE window: editor over keypad, keypad keys and names dragged from the lists.
TEST_F(Projects, TalmoreWindowKeypadAndDrag) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("command 9051\n");
  auto* talmore = document<korpath::CTalDoc>("TALMORE Project");
  ASSERT_NE(talmore, nullptr);
  korpath::CSplitFrame* frame = talmore->frameWindow();
  frame->OnCreateClient(QSize(500, 400));
  EXPECT_EQ(frame->splitter()->sizes(), QList<int>({300, 100}));

  korpath::CTalEditView* editor = talmore->GetEditView();
  korpath::CTalDlgView* keypad = talmore->GetKeypadView();
  ASSERT_EQ(keypad->latentList()->count(), 3);
  editor->editor()->setPlainText("abc");
  editor->editor()->moveCursor(QTextCursor::End);
  keypad->OnKeypad(359);  // "<=="
  QApplication::processEvents();
  EXPECT_EQ(editor->editor()->toPlainText(), "ab");
  keypad->OnKeypad(380);  // "Set Path"
  QApplication::processEvents();
  EXPECT_EQ(editor->editor()->toPlainText(), "abSet Path ");

  editor->editor()->setPlainText("x");
  editor->editor()->moveCursor(QTextCursor::End);
  for (int r = 0; r < 3; ++r) keypad->latentList()->item(r)->setSelected(true);
  korutils::sendDragMessage(editor, korutils::kMsgDragStart, 330, {}, keypad->latentList());
  EXPECT_EQ(korutils::sendDragMessage(editor->editor(), korutils::kMsgMayDrop, 0), 1);
  EXPECT_EQ(korutils::sendDragMessage(editor->editor(), korutils::kMsgDrop, 0), 1);
  EXPECT_EQ(editor->editor()->toPlainText(), "xVisual Textual Speed ");
  EXPECT_TRUE(talmore->IsModified());
  for (QObject* child : editor->children())  // the drag window ends without a drop
    if (auto* drag = dynamic_cast<korapp::CDdcWnd*>(child)) drag->OnLButtonUp(0, QPoint(-1000, -1000));
  QApplication::processEvents();
}

}  // namespace

namespace {

// Without the engine Initialize and Run give the launcher's message and change nothing.
TEST_F(Projects, MissingEngineChangesNothing) {
  QFile::copy(fixture("hs1939.ks8"), path("hs.KPJ"));
  run("open " + path("hs.KPJ") + "\n");
  auto* doc = document<korpath::CKorDoc>("KORVEL Project");
  ASSERT_NE(doc, nullptr);
  const int observed = doc->model()->m_nObserved;
  qputenv("KORWIN32_ENGINE_DIR", tmp.path().toLocal8Bit());  // no korvel87 there
  run("message ok\ncommand 9050\nmessage ok\ncommand 9043\n");
  EXPECT_NE(out.str().find("message: Run - Unable to run " + path("hs.KPJ").toStdString()), std::string::npos)
      << out.str();
  EXPECT_EQ(doc->model()->m_nObserved, observed);
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 2);  // hs.KPJ and hs1939.dat only
}

}  // namespace

namespace {

// The Data page's Edit shows the group's raw data in the data spreadsheet, read through the
// description the page hands it; the model keeps its data description.
TEST_F(Projects, DataPageEditOpensTheGroupsData) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("dialog 142\nprint 113\nprint 116\nprint 306\npress 101\npress 1\ncommand 36083\n");
  EXPECT_EQ(out.str(), "text 113: Raw Data\ntext 116: External ASCII Data\ntext 306: hs1939.dat\n");
  auto* data = document<kordata::CDataDoc>("GALVIR Data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetVarnum(), 9);
  EXPECT_EQ(data->GetRecnum(), 301);
  EXPECT_EQ(data->GetExternType(), 2);
  EXPECT_EQ(data->GetPathName(), path("hs1939.dat"));
  std::vector<double> row;
  ASSERT_TRUE(data->ReadRow(0, row));
  ASSERT_EQ(row.size(), 9u);
  EXPECT_NEAR(row[0], 3.333333, 1e-5);  // the first case of hs1939.dat
  EXPECT_EQ(doc->model()->m_groups[0].nObs, 301);
  EXPECT_EQ(std::string(doc->model()->m_groups[0].szDataFile), "hs1939.dat");
}

}  // namespace

namespace {

// The TALMORE project built from the KORVEL project runs to the same estimates; a run that
// answers 2 or more puts the TALMORE text in step, so the flag no longer enables Save.
TEST_F(Projects, TalmoreProjectRunsAndSaveFollowsItsFlag) {
  korpath::CKorDoc* doc = InitialisedProject();
  ASSERT_NE(doc, nullptr);
  run("command 9051\n");
  auto* talmore = document<korpath::CTalDoc>("TALMORE Project");
  ASSERT_NE(talmore, nullptr);
  EXPECT_TRUE(read("hs.YPJ").contains("End of Problem"));
  korapp::CCmdUI ui;
  ASSERT_TRUE(talmore->frameWindow()->OnUpdateCmd(korpath::ID_FILE_SAVE, ui));
  EXPECT_FALSE(ui.enabled);
  talmore->model()->m_bRebuild[1] = 1;
  ASSERT_TRUE(talmore->frameWindow()->OnUpdateCmd(korpath::ID_FILE_SAVE, ui));
  EXPECT_TRUE(ui.enabled);
  EXPECT_TRUE(talmore->IsModified());  // Save enabled marks the document

  run("command 9043\n");  // the run opens the path diagram it asks for
  EXPECT_NE(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  EXPECT_EQ(talmore->model()->m_bRebuild[1], 0);
  ASSERT_TRUE(talmore->frameWindow()->OnUpdateCmd(korpath::ID_FILE_SAVE, ui));
  EXPECT_FALSE(ui.enabled);
  ExpectEstimates(*talmore->model(), "hs1939_cfa_ml.txt");
}

}  // namespace

namespace {

// Initialize on a command file with a syntax error: the question, the engine's report shown
// on Yes, the model file of the command file removed and no report file left behind.
TEST_F(Projects, InitialiseRefusedByTheEngine) {
  QFile in(fixture("hs1939.ks8"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QFile bad(path("bad.KPJ"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(in.readAll().replace("FR LX(2,1)", "FR LX(12,1)"));
  bad.close();
  QFile stale(path("bad.MSF"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  run("open " + path("bad.KPJ") + "\nmessage yes\ncommand 9050\n");
  EXPECT_NE(out.str().find("message: Failed to initialize the syntax file, would you like to look at output file?"),
            std::string::npos);
  auto* report = document<korapp::CDocument>("Syntax Only");
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->contents().contains("Syntax errors found")) << report->contents().toStdString();
  EXPECT_FALSE(QFile::exists(path("bad.MSF")));
  EXPECT_EQ(QDir(tmp.path()).entryList({"korlog*"}, QDir::Files).size(), 0);
}

}  // namespace

namespace {

// The example with a PD line run from the editor: the report and the path diagram open; the
// diagram holds the nine tests and three factors with their error arrows, the loadings, the
// factor correlations and the fit caption of the ready file (testdata of korpath:
// hs1939/fit_caption.R).
TEST_F(Projects, EditorRunOpensThePathDiagram) {
  auto* diagram = DiagramOfTheRun();
  ASSERT_NE(diagram, nullptr);
  int boxes = 0, ellipses = 0, lx = 0, ph = 0;
  std::map<int, int> arrows;
  for (korpath::CPathObj* o : diagram->m_objects) {
    boxes += o->IsObserved();
    ellipses += o->IsLatent();
    if (o->IsErrorArrow()) ++arrows[o->GetMatrix(false)];
    lx += o->IsOneWayPath() && o->GetMatrix(false) == korpath::kLX;
    ph += o->IsCurve() && o->GetMatrix(false) == korpath::kPH;
  }
  EXPECT_EQ(boxes, 9);
  EXPECT_EQ(ellipses, 3);
  EXPECT_EQ(arrows, (std::map<int, int>{{korpath::kPH, 3}, {korpath::kTD, 9}}));
  EXPECT_EQ(lx, 9);
  EXPECT_EQ(ph, 3);
  ASSERT_NE(diagram->m_pFitCaption, nullptr);
  EXPECT_EQ(diagram->m_pFitCaption->m_strText, "Chi-Square=81.10, df=24, P-value=0.00000, RMSEA=0.089");
  EXPECT_EQ(read("hs1939.PTH"), QByteArray(reinterpret_cast<const char*>(diagram->Store().data()),
                                           static_cast<int>(diagram->Store().size())));
  // written by the run and not touched since: nothing to save
  EXPECT_FALSE(diagram->IsModified());
  // the Variables bar shows the names whole
  korapp::CVarBar* bar = korapp::APPUTIL_GetMainFrame()->GetVarBar();
  QStringList names;
  for (korutils::CDataVarTbl* t : {&bar->observed(), &bar->latent()}) {
    korutils::CDataTableWnd* g = t->grid();
    const QFontMetrics fm(g->font());
    for (int r = 0; r < (t == &bar->observed() ? 9 : 3); ++r) {
      const QString name = g->model()->index(r, 0).data().toString();
      names << name.trimmed();
      EXPECT_LT(fm.horizontalAdvance(name), g->columnWidth(0)) << name.toStdString();
    }
  }
  EXPECT_EQ(names.join(' '), "X1 X2 X3 X4 X5 X6 X7 X8 X9 Visual Textual Speed");
  EXPECT_GE(bar->widget()->minimumWidth(), bar->neededWidth());
  EXPECT_GT(bar->neededWidth(), 100);
}

// The diagram that a run wrote, opened again while it is open and after it was closed: its
// file stays byte for byte as the run wrote it and the fit caption keeps the run's line.
TEST_F(Projects, ReopenedRunDiagramKeepsItsFile) {
  auto* diagram = DiagramOfTheRun();
  ASSERT_NE(diagram, nullptr);
  const QByteArray written = read("hs1939.PTH");
  ASSERT_GT(written.size(), 3);
  const std::string caption = "Chi-Square=81.10, df=24, P-value=0.00000, RMSEA=0.089";
  run("open " + path("hs1939.PTH") + "\n");
  EXPECT_EQ(read("hs1939.PTH"), written);
  EXPECT_FALSE(diagram->IsModified());
  run("command 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  run("open " + path("hs1939.PTH") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_EQ(read("hs1939.PTH"), written);
  EXPECT_FALSE(diagram->IsModified());
  int captions = 0;
  for (const korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) captions += static_cast<const korpath::CPathText*>(o)->m_strText == caption;
  EXPECT_EQ(captions, 1);
}

// Save As of a run's diagram under a new name in another folder: the diagram and its system
// files are written there (the name given without extension gets ".pth"), and the file opens
// again as the same diagram with the same values; a new diagram named without extension is a
// ".pth" file too.
TEST_F(Projects, DiagramSavedAsANewNameOpensAsTheSameDiagram) {
  auto* diagram = DiagramOfTheRun();
  ASSERT_NE(diagram, nullptr);
  const std::vector<unsigned char> stored = diagram->Store();
  const QByteArray bytes(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size()));
  const int lx41 = diagram->model()->GetParamIndex(0, korpath::kLX, 4, 1);
  const double value = diagram->model()->m_params[lx41].dValue;
  ASSERT_TRUE(QDir(tmp.path()).mkdir("other"));
  out.str("");
  run("open " + path("hs1939.PTH") + "\nfile " + path("other/cfa2") + "\ncommand 57604\n");
  EXPECT_EQ(out.str().find("message:"), std::string::npos) << out.str();
  EXPECT_EQ(read("other/cfa2.pth"), bytes);
  for (const char* f : {"other/cfa2.MSF", "other/cfa2.DSF", "other/cfa2.PJF"}) EXPECT_TRUE(QFile::exists(path(f))) << f;
  EXPECT_EQ(diagram->GetPathName(), path("other/cfa2.pth"));
  EXPECT_FALSE(diagram->IsModified());
  run("command 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
  run("open " + path("other/cfa2.pth") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  const std::vector<unsigned char> again = diagram->Store();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(again.data()), static_cast<int>(again.size())), bytes);
  EXPECT_EQ(diagram->model()->m_params[lx41].dValue, value);
  EXPECT_EQ(read("other/cfa2.pth"), bytes);

  run("dialog 30721\nselect 100 Path Diagram\npress 1\nfile " + path("other/new1") + "\ncommand 57600\n");
  // named with the diagram's extension; nothing written until it is saved
  korapp::CDocTemplate* diagrams = korapp::APPUTIL_GetApp()->FindDocTemplate("Path Diagram");
  ASSERT_TRUE(diagrams != nullptr && !diagrams->documents().empty());
  EXPECT_EQ(diagrams->documents().back()->GetPathName(), path("other/new1.pth"));
  EXPECT_FALSE(QFile::exists(path("other/new1.pth")));
  EXPECT_FALSE(QFile::exists(path("other/new1")));
}


// The script's mouse statement on the diagram of that run: the one-way tool from Visual to
// x4 adds the loading LX(4,1); a right press on it opens the path's menu and selects it,
// and Fix through the command fixes it again.
TEST_F(Projects, MouseStatementDrawsAPath) {
  auto* diagram = DiagramOfTheRun();
  ASSERT_NE(diagram, nullptr);
  korpath::CPathRect* visual = diagram->FindVariable(1, 0);
  korpath::CPathRect* x4 = diagram->FindVariable(0, 3);
  ASSERT_TRUE(visual && x4);
  auto centre = [](const korpath::CPathObj* o) {
    return QString("%1 %2").arg((o->m_position.left + o->m_position.right) / 2)
        .arg((o->m_position.top + o->m_position.bottom) / 2);
  };
  const size_t before = diagram->m_objects.size();
  run("command 9013\n");
  EXPECT_EQ(korpath::g_nCurShape, 1);
  run("mouse down " + centre(visual) + "\n");
  EXPECT_EQ(diagram->m_objects.size(), before + 1);  // the path follows the mouse
  run("mouse move " + centre(x4) + "\nmouse up " + centre(x4) + "\ncommand 9012\n");
  ASSERT_EQ(diagram->m_objects.size(), before + 1) << out.str();
  korpath::CPathObj* line = diagram->m_objects.back();
  EXPECT_EQ(line->GetMatrix(false), korpath::kLX);
  EXPECT_EQ(line->GetIndexes(false), korutils::CPoint(3, 0));
  const korpath::CKorstruct& model = *diagram->model();
  const int lx41 = model.GetParamIndex(0, korpath::kLX, 3, 0);
  EXPECT_GT(model.m_params[lx41].nNumber, 0);
  const korpath::CPoint mid((line->m_position.left + line->m_position.right) / 2,
                            (line->m_position.top + line->m_position.bottom) / 2);
  run(QString("mouse rdown %1 %2\nmouse rup %1 %2\ncommand 36057\n").arg(mid.x).arg(mid.y));
  EXPECT_EQ(diagram->GetFirstView()->m_nLastPopup, 1);
  EXPECT_EQ(model.m_params[lx41].nNumber, 0);
  // a bad statement stops the script with its line
  EXPECT_EQ(runner->run("mouse left 1 2\n"), 1);
}

}  // namespace

namespace {

// Initialize and Build KORVEL Syntax in turn on a project whose data file is named in quotes:
// the name is kept without its quotes, so every cycle writes the same RA line and korvel87 reads
// the data each time.
TEST_F(Projects, QuotedDataFileSurvivesInitializeAndBuild) {
  QFile in(fixture("hs1939.ks8"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QByteArray text = in.readAll();
  text.replace("RA FI=hs1939.dat", "RA FI='hs1939.dat'");
  QFile out(path("hs.KPJ"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(text);
  out.close();
  run("open " + path("hs.KPJ") + "\n");
  auto* doc = document<korpath::CKorDoc>("KORVEL Project");
  ASSERT_NE(doc, nullptr);
  for (int cycle = 0; cycle < 2; ++cycle) {
    QFile::remove(path("hs.MSF"));
    run("command 9050\n");
    EXPECT_EQ(std::string(doc->model()->m_groups[0].szDataFile), "hs1939.dat") << cycle;
    EXPECT_EQ(doc->model()->m_nObserved, 9) << cycle;
    EXPECT_TRUE(QFile::exists(path("hs.MSF"))) << cycle;  // korvel87 read the data
    run("command 9052\n");
    const QByteArray built = read("hs.KPJ");
    EXPECT_TRUE(built.contains("RA FI='hs1939.dat'")) << cycle << built.toStdString();
    EXPECT_FALSE(built.contains("''")) << cycle;
  }
}

}  // namespace
