// Path diagrams: the .PTH bytes and their reloading, damaged files, the layout of a model
// run by the engine with its fit caption (tests/testdata/hs1939/fit_caption.R), the rules of
// the drawing objects, and the edits carried into the model.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine_run.h"
#include "path_test.h"
#include "koredit/kedit.h"
#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korpath/projects.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "place_model.h"
#include "qt_app.h"
#include "recording_services.h"

namespace korpath {
namespace path_diagram_test {


using path_test::FixedDisplay;
using path_test::Hex;

struct Installed {
  korapp_test::RecordingServices boxes;
  FixedDisplay display;
  Installed() {
    korapp_test::qtApp();
    korapp::setServices(&boxes);
    PATH_InitDLL();
    SetPathDisplay(&display);
    g_modelPart = 0;
    g_estimateKind = 0;
  }
  ~Installed() {
    korapp::setServices(nullptr);
    SetServices(nullptr);
    korapp::setPathRunResult(nullptr);
    SetPathDisplay(nullptr);
  }
};

template <typename T>
std::vector<T*> All(const CPathDoc& doc, bool (*keep)(T*) = nullptr) {
  std::vector<T*> out;
  for (CPathObj* o : doc.m_objects)
    if (auto* t = dynamic_cast<T*>(o); t && (keep == nullptr || keep(t))) out.push_back(t);
  return out;
}

// Two boxes and a path, a 300-character text, a path of 11 points: the bytes, and each file
// reloads and stores again byte for byte; a new diagram is three bytes.
TEST(PathArchive, BytesAndRoundTrips) {
  Installed ui;
  CPathDoc empty;
  EXPECT_EQ(empty.Store(), (std::vector<unsigned char>{0, 0, 0}));

  CPathDoc doc;
  auto* a = new CPathRect(CRect(0, 0, 70, -40), &doc, kObserved, 0, 0);
  auto* b = new CPathRect(CRect(200, 0, 270, -40), &doc, kObserved, 1, kEndogenous);
  auto* line = new CPathLine(CRect(200, -20, 70, -20), &doc, kOneWayPath);
  line->m_pStart = a;
  line->m_pEnd = b;
  for (CPathObj* o : std::initializer_list<CPathObj*>{a, b, line}) doc.AddObject(o);
  const std::vector<unsigned char> boxes = doc.Store();
  ASSERT_EQ(boxes.size(), 397u);
  EXPECT_EQ(Hex(boxes, 2, 15), "ffff00000900435061746852656374");
  EXPECT_EQ(Hex(boxes, 135, 2), "0180");                           // the second box: class 1
  EXPECT_EQ(Hex(boxes, 255, 2), "ffff");                           // the path's class is new
  EXPECT_EQ(Hex(boxes, 2 + 133 + 120 + 15 + 110, 4), "03000200");  // end box 3, start box 2

  CPathDoc text;
  text.AddObject(new CPathText(CRect(0, 0, 10, -10), &text, std::string(300, 'k')));
  const std::vector<unsigned char> texts = text.Store();
  EXPECT_EQ(Hex(texts, 2 + 15 + 110, 3), "ff2c01");

  CPathDoc multi;
  auto* m = new CPathMline(CRect(), &multi, kMultiPath);
  for (int i = 0; i < 11; ++i) m->AddPoint({i * 10, i % 2}, false);
  multi.AddObject(m);
  const std::vector<unsigned char> points = multi.Store();
  EXPECT_EQ(Hex(points, 2 + 16 + 110 + 4, 4), "0b001400");  // after two null references

  for (const auto* bytes : {&boxes, &texts, &points}) {
    CPathDoc again;
    ASSERT_TRUE(again.Load(*bytes));
    EXPECT_EQ(again.Store(), *bytes);
  }
  CPathDoc again;
  ASSERT_TRUE(again.Load(boxes));
  auto* path = All<CPathLine>(again).at(0);
  EXPECT_EQ(path->m_pEnd, again.m_objects[1]);  // references resolve to the list's objects
  EXPECT_EQ(path->m_pStart, again.m_objects[0]);
  EXPECT_EQ(path->m_pDocument, &again);
}

// Damaged or foreign bytes fail the load and leave the diagram as it was.
TEST(PathArchive, DamagedFilesAreRefused) {
  Installed ui;
  CPathDoc doc;
  auto* a = new CPathRect(CRect(0, 0, 70, -40), &doc, kObserved, 0, 0);
  auto* b = new CPathRect(CRect(200, 0, 270, -40), &doc, kLatent, 0, 0);
  auto* curve = new CPathCurve(CRect(0, 0, 200, 0), &doc, kCurve);
  curve->m_pStart = a;
  curve->m_pEnd = b;
  for (CPathObj* o : std::initializer_list<CPathObj*>{a, b, curve}) doc.AddObject(o);
  const std::vector<unsigned char> good = doc.Store();

  CPathDoc target;
  target.AddObject(new CPathText(CRect(0, 0, 10, -10), &target, "kept"));
  const std::vector<unsigned char> kept = target.Store();
  for (size_t n = 0; n < good.size(); ++n) {  // every short file
    EXPECT_FALSE(target.Load(std::vector<unsigned char>(good.begin(), good.begin() + n))) << n;
  }
  auto patched = [&](size_t at, std::vector<unsigned char> bytes) {
    std::vector<unsigned char> v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + at);
    return v;
  };
  const size_t curveRefs = 2 + 133 + 120 + 16 + 110;
  const std::vector<std::vector<unsigned char>> bad = {
      patched(8, {'X'}),                           // a class outside the table
      patched(4, {1}),                             // schema 1
      patched(curveRefs, {9, 0}),                  // a reference beyond the objects read
      patched(curveRefs, {1, 0}),                  // a reference to a class number
      patched(0, {0xff, 0xff, 0xff, 0xff, 0, 0}),  // a count beyond the bytes
      {3, 0, 0, 0, 0},                             // null objects in the list
      {2, 0, 0xff, 0xff, 0, 0, 9, 0, 'C', 'P', 'a', 't', 'h', 'T', 'e', 'x', 't'},  // short record
  };
  for (const auto& v : bad) EXPECT_FALSE(target.Load(v)) << Hex(v, 0, 20);
  // a path whose end is a text: the reference is of the wrong class
  CPathDoc wrong;
  auto* t = new CPathText(CRect(0, 0, 10, -10), &wrong, "t");
  auto* l = new CPathLine(CRect(), &wrong, kOneWayPath);
  wrong.AddObject(t);
  wrong.AddObject(l);
  std::vector<unsigned char> v = wrong.Store();
  // the line's end reference (after its class and base record) is null: point it at the text
  const size_t lineRefs = 2 + 15 + 110 + 2 + 15 + 110;
  v[lineRefs] = 2;
  EXPECT_FALSE(target.Load(v));
  EXPECT_EQ(target.Store(), kept);

  // a point count above the capacity allocates the count
  CPathDoc multi;
  auto* m = new CPathMline(CRect(), &multi, kMultiPath);
  for (int i = 0; i < 3; ++i) m->AddPoint({i, i}, false);
  multi.AddObject(m);
  std::vector<unsigned char> w = multi.Store();
  w[2 + 16 + 110 + 4 + 2] = 1;  // capacity 1 for 3 points
  CPathDoc loaded;
  ASSERT_TRUE(loaded.Load(w));
  auto* lm = All<CPathMline>(loaded).at(0);
  EXPECT_EQ(lm->m_nPoints, 3);
  EXPECT_GE(lm->m_nAlloc, 3);
  EXPECT_EQ(lm->GetHandle(3), CPoint(2, 2));
}

// hs1939.ks8 with a PD line run by the engine: the diagram laid out from its system files
// and the caption of the ready file (fit_caption.R prints the same line from lavaan's fit).
TEST(PathDiagram, LayoutOfTheEngineRun) {
  Installed ui;
  TestDir dir;
  dir.copy("hs1939/hs1939.dat");
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939.ks8");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.insert(text.find("OU ME=ML"), "PD\n");
  dir.write("hs.ks8", text);
  ASSERT_EQ(RunKorvel(dir, {"hs.ks8", "hs.OUT", "-WIN"}), 0);
  dir.write("hs.PTH", "");  // the empty diagram a run leaves

  auto doc = std::make_unique<CPathDoc>();
  ASSERT_TRUE(doc->OnOpenDocument(QString::fromStdString(dir.file("hs.PTH"))));
  auto rects = All<CPathRect>(*doc);
  EXPECT_EQ(std::count_if(rects.begin(), rects.end(), [](CPathRect* r) { return r->IsX(); }), 9);
  EXPECT_EQ(std::count_if(rects.begin(), rects.end(), [](CPathRect* r) { return r->IsKsi(); }), 3);
  std::map<int, int> arrows, lines, curves;
  for (CPathELine* e : All<CPathELine>(*doc)) ++arrows[e->GetMatrix(false)];
  for (CPathLine* l : All<CPathLine>(*doc)) ++lines[l->GetMatrix(false) * 10 + l->m_nType];
  for (CPathCurve* c : All<CPathCurve>(*doc)) ++curves[c->GetMatrix(false)];
  EXPECT_EQ(arrows, (std::map<int, int>{{kPH, 3}, {kTD, 9}}));
  EXPECT_EQ(lines, (std::map<int, int>{{kLX * 10 + 1, 9}}));
  EXPECT_EQ(curves, (std::map<int, int>{{kPH, 3}}));
  ASSERT_NE(doc->m_pFitCaption, nullptr);
  EXPECT_EQ(doc->m_pFitCaption->m_strText, "Chi-Square=81.10, df=24, P-value=0.00000, RMSEA=0.089");
  // every box in the X column is 40 high and 44 apart (576 / 13); the Ksi column stands
  // one column (170) to the right; X error arrows point left, Ksi ones right
  CPathRect* x1 = doc->FindVariable(0, 0);
  CPathRect* x2 = doc->FindVariable(0, 1);
  CPathRect* visual = doc->FindVariable(1, 0);
  ASSERT_TRUE(x1 && x2 && visual);
  EXPECT_EQ(x1->m_position.top - x1->m_position.bottom, 40);
  EXPECT_EQ(x1->m_position.top - x2->m_position.top, 44);
  EXPECT_EQ(visual->m_position.left - x1->m_position.left, 170);
  EXPECT_LT(x1->m_pError->m_position.right, x1->m_position.left);
  EXPECT_GT(visual->m_pError->m_position.right, visual->m_position.right);
  // the loading of x2 carries lavaan's estimate (0.5535006) with the model's decimals
  char loading[32];
  std::snprintf(loading, sizeof loading, "%.*f", doc->model()->m_nDecimals, 0.5535006);
  for (CPathLine* l : All<CPathLine>(*doc))
    if (l->m_pEnd == x2) {
      EXPECT_EQ(l->GetText(doc->GetFirstView()), loading);
    }
  // the diagram was saved at once; the file reloads to the same bytes
  const std::vector<unsigned char> saved = korutils::readFileBytes(dir.file("hs.PTH"));
  EXPECT_EQ(saved, doc->Store());
  CPathDoc reloaded;
  ASSERT_TRUE(reloaded.Load(saved));
  EXPECT_EQ(reloaded.Store(), saved);
  EXPECT_EQ(reloaded.m_pFitCaption, nullptr);

  // drawn through the recording surface: every box, arrow head and the caption
  CRecordingSurface dc;
  doc->Draw(dc, doc->GetFirstView());
  EXPECT_EQ(dc.Count("rectangle"), 9);
  EXPECT_EQ(dc.Count("ellipse"), 3);
  EXPECT_EQ(dc.Count("polygon"), 9 + 9 + 3 * 2);  // LX heads, TD heads, two per curve
  EXPECT_EQ(dc.Count("textout"), 1);

  // Basic to X-Model keeps the paths; to the Y-Model and back regenerates them; Expected
  // Changes after Modification Indices only changes the kind
  const std::vector<CPathObj*> before = doc->m_objects;
  EXPECT_EQ(doc->OnModelPart(9057), 1);
  EXPECT_EQ(g_modelPart, 1);
  EXPECT_EQ(doc->m_objects, before);
  EXPECT_TRUE(doc->IsMatrixVisible(kLX));
  EXPECT_FALSE(doc->IsMatrixVisible(kLY));
  doc->OnModelPart(9058);
  doc->OnModelPart(9056);
  EXPECT_EQ(All<CPathLine>(*doc).size(), 9u);
  EXPECT_TRUE(doc->OnEstimateKind(9066));
  const std::vector<CPathObj*> mi = doc->m_objects;
  EXPECT_TRUE(doc->OnEstimateKind(9067));
  EXPECT_EQ(g_estimateKind, 5);
  EXPECT_EQ(doc->m_objects, mi);
  EXPECT_FALSE(doc->OnEstimateKind(9068));
  EXPECT_TRUE(doc->OnEstimateKind(9062));
  EXPECT_EQ(All<CPathLine>(*doc).size(), 9u);

  // closing the changed diagram unsaved restores the system files from the copies
  const std::vector<unsigned char> msf = korutils::readFileBytes(dir.file("hs.MSF"));
  dir.write("hs.MSF", "changed");
  EXPECT_TRUE(doc->IsModified());
  doc.reset();
  EXPECT_EQ(korutils::readFileBytes(dir.file("hs.MSF")), msf);
  EXPECT_FALSE(std::filesystem::exists(dir.file("hs.~MF")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("hs.^MF")));

  // saved with its system files in step, a damaged .PTH does not open and changes no file
  const QString pth = QString::fromStdString(dir.file("hs.PTH"));
  auto second = std::make_unique<CPathDoc>();
  ASSERT_TRUE(second->OnOpenDocument(pth));
  ASSERT_TRUE(second->OnSaveDocument(pth));
  second.reset();
  dir.write("hs.PTH", std::string("\x01\x00\xff\xff\x00\x00\x04\x00CPat", 12));
  std::vector<std::vector<unsigned char>> files;
  for (const char* f : {"hs.PTH", "hs.MSF", "hs.DSF", "hs.PJF"}) files.push_back(korutils::readFileBytes(dir.file(f)));
  ui.boxes.messages.clear();
  auto damaged = std::make_unique<CPathDoc>();
  EXPECT_FALSE(damaged->OnOpenDocument(pth));
  ASSERT_EQ(ui.boxes.messages.size(), 1u);
  EXPECT_EQ(ui.boxes.messages[0].toStdString(), "Unexpected file format.");
  damaged.reset();
  size_t i = 0;
  for (const char* f : {"hs.PTH", "hs.MSF", "hs.DSF", "hs.PJF"})
    EXPECT_EQ(korutils::readFileBytes(dir.file(f)), files[i++]) << f;
}

// After a run that stopped at its iteration limit (the ready file's second number above 0, no
// fit statistics in the report), the fit line says that the run stopped and why, in place of the
// numbers the ready file carries; a closed diagram's file takes the same mark in place of its
// earlier fit line, and no second line is added.
TEST(PathDiagram, StoppedRunMarksTheFitLine) {
  Installed ui;
  TestDir dir;
  dir.copy("hs1939/hs1939.dat");
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939.ks8");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.insert(text.find("OU ME=ML"), "PD\n");
  dir.write("hs.ks8", text);
  ASSERT_EQ(RunKorvel(dir, {"hs.ks8", "hs.OUT", "-WIN"}), 0);
  dir.write("hs.PTH", "");
  const QString pth = QString::fromStdString(dir.file("hs.PTH"));
  auto doc = std::make_unique<CPathDoc>();
  ASSERT_TRUE(doc->OnOpenDocument(pth));
  ASSERT_NE(doc->m_pFitCaption, nullptr);
  ASSERT_EQ(doc->m_pFitCaption->m_strText, "Chi-Square=81.10, df=24, P-value=0.00000, RMSEA=0.089");

  text.replace(text.find("OU ME=ML"), 8, "OU IT=1 ME=ML");
  dir.write("hs.ks8", text);
  ASSERT_NE(RunKorvel(dir, {"hs.ks8", "hs.OUT", "-WIN"}), 0);
  const std::string mark = "The run stopped: The solution has not converged after   1 iterations.";
  doc->ShowFitStatistics(doc->GetFirstView());
  EXPECT_EQ(doc->m_pFitCaption->m_strText, mark);
  EXPECT_FALSE(std::filesystem::exists(dir.file("korready.fil")));
  doc.reset();  // closed unsaved: its file keeps the fit line of the converged run

  EXPECT_TRUE(CPathDoc::MarkFile(dir.file("hs.PTH"), mark));
  CPathDoc reloaded;
  ASSERT_TRUE(reloaded.Load(korutils::readFileBytes(dir.file("hs.PTH"))));
  std::vector<std::string> texts;
  for (CPathObj* o : reloaded.m_objects)
    if (o->IsText()) texts.push_back(static_cast<CPathText*>(o)->m_strText);
  EXPECT_EQ(texts, std::vector<std::string>{mark});
  EXPECT_TRUE(CPathDoc::MarkFile(dir.file("hs.PTH"), "The run stopped: again"));
  ASSERT_TRUE(reloaded.Load(korutils::readFileBytes(dir.file("hs.PTH"))));
  texts.clear();
  for (CPathObj* o : reloaded.m_objects)
    if (o->IsText()) texts.push_back(static_cast<CPathText*>(o)->m_strText);
  EXPECT_EQ(texts, std::vector<std::string>{"The run stopped: again"});
  EXPECT_FALSE(CPathDoc::MarkFile(dir.file("none.PTH"), mark));
}

// Saving without system files is refused and writes nothing; a diagram without them opens
// empty after the message.
TEST(PathDiagram, MissingSystemFiles) {
  Installed ui;
  TestDir dir;
  dir.write("m.PTH", std::string("\x00\x00\x00", 3));
  CPathDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(dir.file("m.PTH"))));
  ASSERT_EQ(ui.boxes.messages.size(), 1u);
  EXPECT_EQ(ui.boxes.messages[0].toStdString(), "System files are missing, cannot load path diagram!");
  doc.AddObject(new CPathText(CRect(0, 0, 10, -10), &doc, "note"));
  EXPECT_FALSE(doc.OnSaveDocument(QString::fromStdString(dir.file("m.PTH"))));
  EXPECT_TRUE(ui.boxes.messages.back().startsWith("System files not found.  Path diagram cannot be saved"));
  EXPECT_EQ(korutils::readFileBytes(dir.file("m.PTH")).size(), 3u);

  // a new diagram that is named writes nothing until it is saved
  struct Naming : korapp_test::RecordingServices {
    QString name;
    QString chooseFile(bool, const QString&, const QStringList&, int*) override { return name; }
  } naming;
  naming.name = QString::fromStdString(dir.file("new.PTH"));
  korapp::setServices(&naming);
  CPathDoc fresh;
  EXPECT_TRUE(fresh.OnNewDocument());
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.PTH")));
  EXPECT_EQ(fresh.GetPathName().toStdString(), dir.file("new.PTH"));
  EXPECT_TRUE(fresh.IsModified());
  EXPECT_EQ(fresh.m_bNewDiagram, 1);
  naming.name.clear();
  CPathDoc cancelled;
  EXPECT_FALSE(cancelled.OnNewDocument());
  korapp::setServices(&ui.boxes);
}

// hs1939.ks8 (raw data) with a PD line run from the editor through the application's launcher
// and korvel87: the earlier .PTH stays as it was until the run's diagram replaces it whole, and
// stays byte for byte when no diagram can be laid out; the KORVEL syntax built from the diagram
// reads the run's system data file and fits the data as the hand-written file does (lavaan's
// estimates, hs1939_cfa_ml.txt), leaving that file as it was.
TEST(PathDiagram, RunFromTheEditorWritesItsDiagramWhole) {
  Installed ui;
  TestDir dir;
  korapp::APPUTIL_InitDLL();
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  app->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
      1100, "\nSYNTAX\nSyntax Only\n\n.wpl;*.ks8;*.gv2\n", [] { return std::make_unique<koredit::CKEditDoc>(); }));
  app->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
      1101, "\nOUTPUT\nOutput\n\n.out\n", [] { return std::make_unique<koredit::CKEditDoc>(); }));
  AddTemplatePathType();
  AddTemplateKorType();
  app->setDocumentOpener([app](const QString& p) -> korapp::CDocument* {
    if (korapp::CDocument* open = app->FindOpenDoc(p, 0, 0)) return open->OnOpenDocument(p) ? open : nullptr;
    for (const auto& t : app->templates())
      if (t->matchesExtension(p)) return t->OpenDocumentFile(p);
    return nullptr;
  });
  setenv("KORWIN32_ENGINE_DIR", EngineDir().c_str(), 1);
  struct Cleanup {
    ~Cleanup() {
      unsetenv("KORWIN32_ENGINE_DIR");
      korapp::APPUTIL_ExitDLL();
    }
  } cleanup;

  dir.copy("hs1939/hs1939.dat");
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939.ks8");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.insert(text.find("OU ME=ML"), "PD\n");
  dir.write("hs.ks8", text);
  CPathDoc earlierDoc;
  earlierDoc.AddObject(new CPathText(CRect(0, 0, 10, -10), &earlierDoc, "earlier"));
  const std::vector<unsigned char> earlier = earlierDoc.Store();
  korutils::writeFileBytes(dir.file("hs.PTH"), earlier);

  auto* editor = static_cast<koredit::CKEditDoc*>(app->templates()[0]->OpenDocumentFile(QString::fromStdString(dir.file("hs.ks8"))));
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->view()->OnRun(koredit::ID_RUN_KORVEL), 1);
  auto* doc = dynamic_cast<CPathDoc*>(app->FindOpenDoc(QString::fromStdString(dir.file("hs.PTH")), 0, 0));
  ASSERT_NE(doc, nullptr);
  const std::vector<unsigned char> written = korutils::readFileBytes(dir.file("hs.PTH"));
  EXPECT_EQ(written, doc->Store());
  EXPECT_NE(written, earlier);
  EXPECT_FALSE(std::filesystem::exists(dir.file("hs.PTH.part")));
  EXPECT_EQ(All<CPathRect>(*doc).size(), 12u);
  EXPECT_TRUE(All<CPathText>(*doc, +[](CPathText* t) { return t->m_strText == "earlier"; }).empty());
  char loading[32];
  std::snprintf(loading, sizeof loading, "%.*f", doc->model()->m_nDecimals, 0.5535006);
  CPathRect* x2 = doc->FindVariable(0, 1);
  int checked = 0;
  for (CPathLine* l : All<CPathLine>(*doc))
    if (l->m_pEnd == x2) {
      ++checked;
      EXPECT_EQ(l->GetText(doc->GetFirstView()), loading);
    }
  EXPECT_EQ(checked, 1);

  // the syntax built from the diagram reads the system data file (its DA line a comment)
  const std::vector<unsigned char> dsf = korutils::readFileBytes(dir.file("hs.DSF"));
  EXPECT_NE(doc->model()->m_groups[0].nDataKind, 0);
  doc->GetFirstView()->BuildSyntax(9052);
  std::ifstream built(dir.file("hs.KPJ"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(built, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "!DA NI=9 NO=301 MA=CM");
  EXPECT_EQ(lines[2], "SY='" + dir.file("hs.DSF") + "'");
  ASSERT_EQ(RunKorvel(dir, {"hs.KPJ", "built.OUT"}), 0);
  EXPECT_EQ(korutils::readFileBytes(dir.file("hs.DSF")), dsf);
  CKorstruct fitted;
  ASSERT_EQ(fitted.ReadSystemFiles(dir.file("hs.MSF").c_str(), 1, 1, 1), 1);
  ExpectEstimates(fitted, Reference(), 1e-4);

  // a run's diagram that cannot be laid out (its system files gone) leaves the file alone
  for (const char* f : {"hs.KPJ", "hs.PTH"}) {
    korapp::CDocument* open = app->FindOpenDoc(QString::fromStdString(dir.file(f)), 0, 0);
    if (open != nullptr) open->GetDocTemplate()->CloseDocument(open);
  }
  korutils::writeFileBytes(dir.file("hs.PTH"), earlier);
  std::filesystem::remove(dir.file("hs.DSF"));
  korapp::pathRunResult()->OpenRunDiagram(dir.file("hs.PTH"));
  EXPECT_EQ(korutils::readFileBytes(dir.file("hs.PTH")), earlier);
}

// A column of 20 boxes at 1024 x 768; BE between Eta-variables three apart is a bracket.
TEST(PathDiagram, ColumnSpacingAndBrackets) {
  Installed ui;
  CPathDoc doc;
  CRect r(0, 0, 70, -40);
  EXPECT_EQ(doc.ColumnSpacing(20, r, 576), 24);
  EXPECT_EQ(r, CRect(0, 0, 70, -20));
  // a column that never fits is stacked 1.1 box heights apart
  CRect tight(0, 0, 70, -40);
  EXPECT_EQ(doc.ColumnSpacing(400, tight, 576), 18);  // 16 units high
  EXPECT_EQ(tight.bottom, -16);

  doc.SetModel(std::make_shared<CKorstruct>());
  PlaceModel(*doc.model(), 0, 4, 0, 4);
  auto* e0 = new CPathRect(CRect(0, 200, 70, 160), &doc, kLatent, 0, kEndogenous);
  auto* e3 = new CPathRect(CRect(0, 68, 70, 28), &doc, kLatent, 3, kEndogenous + 3);
  doc.AddObject(e0);
  doc.AddObject(e3);
  e0->ConnectTo(kBE, e3, false);
  auto* bracket = All<CPathMline>(doc).at(0);
  ASSERT_EQ(bracket->m_nPoints, 4);
  const std::vector<CPoint> pts(bracket->m_points.get(), bracket->m_points.get() + 4);
  EXPECT_EQ(pts, (std::vector<CPoint>{{70, 180}, {91, 160}, {91, 68}, {70, 48}}));
  EXPECT_EQ(bracket->m_nMatrix, kBE);
  EXPECT_EQ(bracket->GetIndexes(false), CPoint(3, 0));
}

// The matrix of a path by the model type, the path rules and the Mean Model's mapping; an
// X-Y error covariance is row X, column Y whichever way it was drawn.
TEST(PathObjects, MatrixRules) {
  Installed ui;
  CPathDoc doc;
  doc.SetModel(std::make_shared<CKorstruct>());
  CKorstruct& k = *doc.model();
  PlaceModel(k, 3, 2, 1, 1);
  auto* x0 = new CPathRect(CRect(), &doc, kObserved, 2, 0);
  auto* x2 = new CPathRect(CRect(), &doc, kObserved, 4, 2);
  auto* y0 = new CPathRect(CRect(), &doc, kObserved, 0, kEndogenous);
  auto* y1 = new CPathRect(CRect(), &doc, kObserved, 1, kEndogenous + 1);
  auto* eta = new CPathRect(CRect(), &doc, kLatent, 0, kEndogenous);
  for (CPathObj* o : std::initializer_list<CPathObj*>{x0, x2, y0, y1, eta}) doc.AddObject(o);
  CPathLine yy(CRect(), &doc, kOneWayPath);
  yy.m_pStart = y0;
  yy.m_pEnd = y1;
  CPathELine onX(CRect(), &doc);
  onX.m_pEnd = x0;
  CPathLine th(CRect(), &doc, kXYCovariance);
  const struct { int type, yy, onX; } cases[] = {{2, kBE, kPH}, {5, -1, kPH}, {6, -1, kTD}, {3, -1, kTD}, {1, -1, kTD}};
  for (const auto& c : cases) {
    k.m_nModelType = c.type;
    EXPECT_EQ(yy.GetMatrix(true), c.yy) << c.type;
    EXPECT_EQ(onX.GetMatrix(true), c.onX) << c.type;
    ui.boxes.messages.clear();
    EXPECT_EQ(yy.ValidatePath(y1, nullptr), c.type == 2) << c.type;
    if (c.type != 2) {
      ASSERT_EQ(ui.boxes.messages.size(), 1u);
      EXPECT_EQ(ui.boxes.messages[0].toStdString(),
                "Path from Y-variable to Y-variable is not allowed under this model.(Hint: this can only happen in "
                "model-2)\n");
    }
    for (const auto& [s, e] : {std::pair{x2, y1}, std::pair{y1, x2}}) {
      th.m_pStart = s;
      th.m_pEnd = e;
      EXPECT_EQ(th.GetMatrix(true), kTH);
      EXPECT_EQ(th.GetIndexes(true), CPoint(2, 1));
    }
  }
  // the Mean Model reads a PS element from AL, column 0
  k.m_nModelType = 3;
  CPathELine onEta(CRect(), &doc);
  onEta.m_pEnd = eta;
  EXPECT_EQ(onEta.GetMatrix(true), kPS);
  onEta.GetIndexes(true);
  g_modelPart = 5;
  EXPECT_EQ(onEta.GetParamIndex(0, false), k.GetParamIndex(0, kAL, 0, 0));
  g_modelPart = 0;
  EXPECT_EQ(onEta.GetParamIndex(0, false), k.GetParamIndex(0, kPS, 0, 0));

  // labels in the model's decimals, highlighted t-values below the critical value (never 0)
  const int idx = k.GetParamIndex(0, kPS, 0, 0);
  k.m_params[idx].dValue = 0.5;
  k.m_nDecimals = 3;
  EXPECT_EQ(onEta.GetText(nullptr), "0.500");
  k.m_fCriticalT = 1.96f;
  g_estimateKind = 3;
  for (const auto& [t, highlighted] : {std::pair{0.0, false}, std::pair{1.5, true}, std::pair{-2.5, false}}) {
    k.m_params[idx].dTValue = t;
    EXPECT_EQ(onEta.IsHighlighted(nullptr), highlighted) << t;
  }
  g_estimateKind = 0;
  k.m_nModelType = 0;
  EXPECT_EQ(onEta.GetText(nullptr), "");

  // the layout joins the X-variable of TH's row to the Y-variable of its column
  TestDir dir;
  CPathDoc full;
  full.SetPathName(QString::fromStdString(dir.file("t.PTH")));
  full.SetModel(std::make_shared<CKorstruct>());
  CKorstruct& m = *full.model();
  PlaceModel(m, 3, 3, 1, 4);
  ASSERT_EQ(m.m_dim[kTH].rows, 3);
  m.SetParamValue(m.GetParamIndex(0, kTH, 1, 2), 0.7);
  full.BuildDiagram(true, 0, 0);
  std::vector<CPathLine*> xy = All<CPathLine>(full, +[](CPathLine* l) { return l->IsXYCovariance(); });
  ASSERT_EQ(xy.size(), 1u);
  EXPECT_TRUE(xy[0]->m_pStart->IsX());
  EXPECT_EQ(xy[0]->m_pStart->GetPosition(), 1);
  EXPECT_EQ(xy[0]->m_pEnd->GetPosition(), 2);
  EXPECT_EQ(xy[0]->GetMatrix(false), kTH);
  EXPECT_EQ(xy[0]->GetIndexes(false), CPoint(1, 2));
}

// Removing the second of three x-variables keeps the other parameters and moves the third's
// records to row 2.
TEST(PathDiagram, RemovingAVariable) {
  Installed ui;
  TestDir dir;
  auto doc = std::make_unique<CPathDoc>();
  doc->SetPathName(QString::fromStdString(dir.file("r.PTH")));
  doc->SetModel(std::make_shared<CKorstruct>());
  CKorstruct& k = *doc->model();
  PlaceModel(k, 3, 0, 1, 0);
  ASSERT_GT(k.m_nModelType, 0);
  const double lx[3] = {1.0, 0.55, 0.73}, td[3] = {0.5, 1.1, 0.8};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) k.FreeParam(k.GetParamIndex(0, kLX, i, 0));
    k.SetParamValue(k.GetParamIndex(0, kLX, i, 0), lx[i]);
    k.FreeParam(k.GetParamIndex(0, kTD, i, i));
    k.SetParamValue(k.GetParamIndex(0, kTD, i, i), td[i]);
  }
  k.SetParamValue(k.GetParamIndex(0, kPH, 0, 0), 0.8);
  doc->BuildDiagram(true, 0, 0);
  ASSERT_EQ(All<CPathLine>(*doc).size(), 3u);
  CPathRect* second = doc->FindVariable(0, 1);
  CPathRect* third = doc->FindVariable(0, 2);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(doc->RemoveObject(second, true), 1);
  EXPECT_EQ(k.m_nNX, 2);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kLX, 0, 0)].dValue, 1.0);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kLX, 1, 0)].dValue, 0.73);
  EXPECT_NE(k.m_params[k.GetParamIndex(0, kLX, 1, 0)].nNumber, 0);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kTD, 1, 1)].dValue, 0.8);
  EXPECT_DOUBLE_EQ(k.m_params[k.GetParamIndex(0, kPH, 0, 0)].dValue, 0.8);
  for (CPathLine* l : All<CPathLine>(*doc))
    if (l->m_pEnd == third) {
      EXPECT_EQ(l->GetIndexes(false), CPoint(1, 0));
    }
  EXPECT_EQ(third->m_pError->GetIndexes(false), CPoint(1, 1));
  EXPECT_EQ(All<CPathLine>(*doc).size(), 2u);
  EXPECT_EQ(All<CPathELine>(*doc).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.DMP")));
}

// Mapping, selection and marking, rubber bands in the Mean Model, the shape a press on a box
// or an error arrow chooses, mouse input of an inactive view, and the grid.
TEST(PathView, MappingSelectionAndInput) {
  Installed ui;
  CPathDoc doc;
  CPathView& view = *doc.GetFirstView();
  CPathMapping map = view.OnPrepareDC(false);
  EXPECT_EQ(map.originX, 405);
  EXPECT_EQ(map.originY, 505);
  EXPECT_EQ(view.ScrollSize(), QSize(1536, 1920));
  EXPECT_EQ(view.DocToClient(CPoint(-400, 500)), QPoint(5, 5));  // the page's corner
  view.ScrollTo({100, 50});
  EXPECT_EQ(view.DocToClient(CPoint(-400, 500)), QPoint(-95, -45));
  EXPECT_EQ(view.ClientToDoc(QPoint(-95, -45)), CPoint(-400, 500));
  view.ScrollTo({0, 0});
  view.m_dZoom = 0.5;
  EXPECT_EQ(view.OnPrepareDC(false).originX, 405 + 96);  // portrait: 384 x 0.5 / 2
  EXPECT_EQ(view.OnPrepareDC(false).originY, 505);
  EXPECT_EQ(view.OnPrepareDC(true).originX, 405);  // printing is at 100 %
  view.m_dZoom = 0.995;
  EXPECT_EQ(view.OnPrepareDC(false).originX, 405);
  view.m_dZoom = 1.0;

  doc.SetModel(std::make_shared<CKorstruct>());
  PlaceModel(*doc.model(), 2, 0, 1, 0);
  auto* a = new CPathRect(CRect(0, 0, 70, -40), &doc, kObserved, 0, 0);
  auto* b = new CPathRect(CRect(0, 100, 70, 60), &doc, kObserved, 1, 1);
  auto* arrow = new CPathELine(CRect(0, -20, -40, -19), &doc);
  arrow->m_pEnd = a;
  arrow->m_nMatrix = kTD;
  for (CPathObj* o : std::initializer_list<CPathObj*>{a, b, arrow}) doc.AddObject(o);
  view.Select(a, false);
  view.Select(b, true);
  view.Select(a, true);
  EXPECT_EQ(view.m_selection, (std::vector<CPathObj*>{b, a}));
  view.Mark(a, false);
  view.Mark(b, true);
  view.Mark(arrow, true);
  EXPECT_EQ(view.m_marked, (std::vector<CPathObj*>{a, arrow}));
  const QRect band(view.DocToClient(CPoint(-60, 120)), view.DocToClient(CPoint(100, -60)));
  g_modelPart = 5;
  view.SelectWithinRect(band, false);
  EXPECT_EQ(view.m_selection, (std::vector<CPathObj*>{arrow}));
  g_modelPart = 0;
  view.SelectWithinRect(band, false);
  EXPECT_EQ(view.m_selection.size(), 3u);

  struct Tool : CPathTool {
    int presses = 0;
    void OnLButtonDown(CPathView*, unsigned, QPoint) override { ++presses; }
    void OnRButtonDown(CPathView*, unsigned, QPoint) override { ++presses; }
  } curve, xy, zoom;
  SetTool(3, &curve);
  SetTool(4, &xy);
  SetTool(7, &zoom);
  g_nCurShape = 3;
  view.OnLButtonDown(0, view.DocToClient(CPoint(35, -20)));  // inactive: nothing
  EXPECT_EQ(curve.presses + xy.presses, 0);
  view.m_bActive = 1;
  view.OnLButtonDown(0, view.DocToClient(CPoint(35, -20)));  // a box: the X-Y covariance tool
  EXPECT_EQ(g_nCurShape, 4);
  EXPECT_EQ(xy.presses, 1);
  view.OnLButtonDown(0, view.DocToClient(CPoint(-20, -20)));  // an error arrow: the curve tool
  EXPECT_EQ(g_nCurShape, 3);
  EXPECT_EQ(curve.presses, 1);
  view.m_bActive = 0;
  g_nCurShape = 7;
  view.OnRButtonDown(0, QPoint(1, 1));  // the zoom tool zooms out even in an inactive view
  EXPECT_EQ(zoom.presses, 1);
  g_nCurShape = 0;
  for (int shape : {3, 4, 7}) SetTool(shape, nullptr);

  // without grid lines the page frame (four lines) and its shadow (two) are still drawn
  doc.m_pOption->drawSwitches[3] = 0;
  CRecordingSurface plain;
  view.DrawGrid(plain);
  EXPECT_EQ(plain.Count("lineto"), 6);
  doc.m_pOption->drawSwitches[3] = 1;
  CRecordingSurface grid;
  view.DrawGrid(grid);
  EXPECT_EQ(grid.Count("lineto"), 6 + 2 + 39 + 49);
}

// What a diagram draws through the recording surface once its labels are placed: the value
// labels of its paths, its arrowheads and its variables.
struct Drawing {
  std::vector<std::pair<std::string, CRect>> labels;
  std::vector<std::vector<CPoint>> heads;
  std::vector<CRect> shapes;
};

Drawing Drawn(CPathDoc& doc) {
  CPathView* view = doc.GetFirstView();
  doc.PlaceLabels(view);
  CRecordingSurface dc;
  doc.Draw(dc, view);
  Drawing d;
  std::vector<std::pair<std::string, CRect>> texts;
  for (const std::string& call : dc.calls) {
    std::istringstream in(call);
    std::string kind;
    char comma = 0;
    in >> kind;
    CRect r;
    if (kind == "polygon") {
      std::vector<CPoint> corners;
      CPoint p;
      while (in >> p.x >> comma >> p.y) corners.push_back(p);
      d.heads.push_back(corners);
    } else if (kind == "rectangle" || kind == "ellipse") {
      in >> r.left >> comma >> r.top >> comma >> r.right >> comma >> r.bottom;
      d.shapes.push_back(r.Normalized());
    } else if (kind == "drawtext") {
      in >> r.left >> comma >> r.top >> comma >> r.right >> comma >> r.bottom;
      std::string text;
      std::getline(in >> std::ws, text);
      texts.emplace_back(text, r.Normalized());
    }
  }
  // a variable's name is drawn on the variable
  for (const auto& [text, r] : texts) {
    const CPoint c((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (std::none_of(d.shapes.begin(), d.shapes.end(), [&c](const CRect& s) {
          return s.left <= c.x && c.x <= s.right && s.top <= c.y && c.y <= s.bottom;
        }))
      d.labels.emplace_back(text, r);
  }
  return d;
}

bool RectsMeet(const CRect& a, const CRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The rectangle and the triangle share more than an edge (no separating axis among the
// rectangle's and the triangle's edge normals).
bool CoversTriangle(const CRect& r, const std::vector<CPoint>& t) {
  const CPoint corners[] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  auto apart = [&](double ax, double ay) {
    double r0 = 1e300, r1 = -1e300, t0 = 1e300, t1 = -1e300;
    for (const CPoint& p : corners) {
      r0 = std::min(r0, ax * p.x + ay * p.y);
      r1 = std::max(r1, ax * p.x + ay * p.y);
    }
    for (const CPoint& p : t) {
      t0 = std::min(t0, ax * p.x + ay * p.y);
      t1 = std::max(t1, ax * p.x + ay * p.y);
    }
    return r1 <= t0 || t1 <= r0;
  };
  if (apart(1, 0) || apart(0, 1)) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const CPoint& a = t[i];
    const CPoint& b = t[(i + 1) % t.size()];
    if ((a.x != b.x || a.y != b.y) && apart(a.y - b.y, b.x - a.x)) return false;
  }
  return true;
}

// `count` value labels drawn, none on another, on an arrowhead or on a variable; placed again,
// none moves.
void ExpectLabelsClear(CPathDoc& doc, size_t count, const std::string& what) {
  const Drawing d = Drawn(doc);
  EXPECT_FALSE(doc.PlaceLabels(doc.GetFirstView())) << what;
  EXPECT_EQ(d.labels.size(), count) << what;
  for (size_t i = 0; i < d.labels.size(); ++i) {
    const auto& [text, r] = d.labels[i];
    for (size_t j = i + 1; j < d.labels.size(); ++j)
      EXPECT_FALSE(RectsMeet(r, d.labels[j].second)) << what << ": " << text << " and " << d.labels[j].first;
    for (const std::vector<CPoint>& head : d.heads)
      EXPECT_FALSE(CoversTriangle(r, head)) << what << ": " << text << " on the arrowhead at " << head[0].x << ","
                                            << head[0].y;
    for (const CRect& s : d.shapes) EXPECT_FALSE(RectsMeet(r, s)) << what << ": " << text << " on a variable";
  }
}

// The centre of an error arrow's label against the point three quarters of the way from its
// head to its far corner (a label of odd size is centred to within one unit).
CPoint LabelOffset(CPathELine* e) {
  const CRect r = e->GetTextRect(e->GetText(e->m_pDocument->GetFirstView()), nullptr, e->m_pDocument->GetFirstView());
  const CRect& p = e->m_position;
  return {(r.left + r.right) / 2 - (p.left + 3 * p.right) / 4, (r.top + r.bottom) / 2 - (p.top + p.bottom) / 2};
}

bool Beyond(CPathELine* e) {
  const CPoint d = LabelOffset(e);
  return std::abs(d.x) <= 1 && std::abs(d.y) <= 1;
}

// hs1939.ks8 with intercepts and factor means, run by the engine: in the Basic Model the
// correlations of the factors end beyond the factors' variance arrows, so those variances stand
// beside their arrows, clear of the correlations' arrowheads and labels, while the items'
// variances stay beyond their arrows; the Mean Model's labels stay beyond the arrows.
TEST(PathDiagram, MeanStructureLabelsClearOfArrowheads) {
  Installed ui;
  TestDir dir;
  dir.copy("hs1939/hs1939.dat");
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939.ks8");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.replace(text.find("TD=DI,FR"), 8, "TD=DI,FR TX=FR KA=FI");
  text.insert(text.find("OU ME=ML"), "PD\n");
  dir.write("means.ks8", text);
  ASSERT_EQ(RunKorvel(dir, {"means.ks8", "means.OUT", "-WIN"}), 0);
  dir.write("means.PTH", "");
  CPathDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(dir.file("means.PTH"))));
  ASSERT_TRUE(doc.model()->m_bMeans);
  doc.model()->m_nDecimals = 3;  // labels of five characters: 25 units wide
  doc.OnModelPart(9056);
  // nine loadings, twelve variances, three correlations
  ExpectLabelsClear(doc, 24, "Basic Model");
  for (CPathELine* e : All<CPathELine>(doc)) {
    const bool factor = e->Variable()->IsKsi();
    EXPECT_EQ(e->m_nLabelSide != 0, factor);
    if (!factor) {
      EXPECT_TRUE(Beyond(e));
    }
  }
  doc.OnModelPart(9061);
  ExpectLabelsClear(doc, 12, "Mean Model");
  for (CPathELine* e : All<CPathELine>(doc)) {
    EXPECT_EQ(e->m_nLabelSide, 0);
    EXPECT_TRUE(Beyond(e));
  }
}

// Six items on two factors laid out afresh, with error covariances of neighbouring items and of
// the first and third, three decimals and negative values (labels of six characters, and of
// nine with the values scaled by 1000), with the objects in their order and reversed: no label
// on another, on an arrowhead or on a variable, and each variance by its arrow.
TEST(PathDiagram, CorrelatedErrorsLabelsClearOfArrowheads) {
  Installed ui;
  TestDir dir;
  CPathDoc doc;
  doc.SetPathName(QString::fromStdString(dir.file("t.PTH")));
  doc.SetModel(std::make_shared<CKorstruct>());
  CKorstruct& m = *doc.model();
  PlaceModel(m, 6, 0, 2, 0);
  m.m_nModelType = 1;
  m.m_nDecimals = 3;
  for (double scale : {1.0, 1000.0}) {
    auto set = [&m, scale](int matrix, int i, int j, double v) {
      m.SetParamValue(m.GetParamIndex(0, matrix, i, j), v * scale);
    };
    for (int i = 0; i < 6; ++i) {
      set(kLX, i, i / 3, 0.5 + 0.1 * i);
      set(kTD, i, i, -0.125 - i);
    }
    set(kPH, 0, 0, 1.25);
    set(kPH, 1, 1, -0.75);
    set(kPH, 1, 0, -0.375);
    set(kTD, 1, 0, -0.211);
    set(kTD, 2, 1, 0.333);
    set(kTD, 2, 0, -0.444);
    set(kTD, 4, 3, 0.25);
    doc.SetDefaultModelPart();
    doc.BuildDiagram(true, 0, 0);
    ASSERT_EQ(All<CPathCurve>(doc).size(), 5u);
    for (bool reversed : {false, true}) {
      if (reversed) std::reverse(doc.m_objects.begin(), doc.m_objects.end());
      const std::string what = (reversed ? "reversed, x" : "in order, x") + std::to_string(scale);
      ExpectLabelsClear(doc, 19, what);
      for (CPathELine* e : All<CPathELine>(doc)) {
        const CPoint d = LabelOffset(e);
        EXPECT_LE(std::abs(d.x) + std::abs(d.y), 30) << what;
      }
    }
  }
}

// Hit tests of the path shapes, the bulge and control points of a curve, and a text box
// fitted to its text.
TEST(PathObjects, HitTestsAndShapes) {
  Installed ui;
  CPathDoc doc;
  for (const CRect& r : {CRect(0, 0, 100, 100), CRect(100, 100, 0, 0)}) {
    CPathLine line(r, &doc, kOneWayPath);
    EXPECT_TRUE(line.Intersects(CRect(50, 50, 51, 51)));
    EXPECT_TRUE(line.Intersects(CRect(40, 45, 60, 55)));  // a band across the line
    EXPECT_FALSE(line.Intersects(CRect(70, 5, 95, 25)));  // the empty corner
    EXPECT_FALSE(line.Intersects(CRect(30, 60, 31, 61)));
  }
  CPathELine arrow(CRect(0, 0, -40, 30), &doc);
  EXPECT_TRUE(arrow.Intersects(CRect(-30, 5, -29, 6)));     // inside the circle, off the line
  EXPECT_FALSE(arrow.Intersects(CRect(-44, 29, -43, 30)));  // beyond the circle through both ends

  auto* box = new CPathRect(CRect(0, 40, 70, 0), &doc, kLatent, 0, 0);
  doc.AddObject(box);
  EXPECT_FALSE(box->Intersects(CRect(1, 39, 2, 40)));  // the corner is outside the ellipse
  EXPECT_TRUE(box->Intersects(CRect(35, 20, 36, 21)));
  // the first end (right, bottom) lies to the right of and below the second (left, top)
  CPathCurve curve(CRect(0, 100, 100, 0), &doc, kCurve);
  curve.m_pStart = box;
  curve.SetBulgeFromPoint({-5, 20});  // near the left side
  EXPECT_EQ(curve.m_nBulge, -1);
  curve.SetBulgeFromPoint({35, 45});  // near the top side
  EXPECT_EQ(curve.m_nBulge, 1);
  curve.SetControlPoints(curve.m_position);  // apex (0, 0), half a chord from the middle
  EXPECT_EQ(curve.m_ptControl1, CPoint(0, 50));
  EXPECT_EQ(curve.m_ptControl2, CPoint(50, 0));
  EXPECT_EQ(curve.Midpoint(), CPoint(31, 31));
  EXPECT_TRUE(curve.Intersects(CRect(31, 31, 32, 32)));  // the arc's middle
  EXPECT_TRUE(curve.Intersects(CRect(5, 5, 45, 45)));    // around the control points
  EXPECT_FALSE(curve.Intersects(CRect(5, 5, 20, 20)));   // inside the bow, short of the arc
  EXPECT_FALSE(curve.Intersects(CRect(60, 60, 61, 61)));

  // a path follows its start variable when the variable moves, and re-fits to its outline
  auto* from = new CPathRect(CRect(200, 40, 270, 0), &doc, kObserved, 1, 1);
  auto* line = new CPathLine(CRect(70, 20, 200, 20), &doc, kOneWayPath);
  line->m_pStart = from;
  line->m_pEnd = box;
  doc.AddObject(from);
  doc.AddObject(line);
  from->m_position.Offset(30, 0);
  from->FollowVariable(30, 0, 0, 0);
  EXPECT_EQ(line->m_position, CRect(70, 20, 230, 20));
  from->m_position.Offset(0, 100);
  line->m_position = CRect(35, 20, 265, 120);  // centre to centre
  from->ReattachPaths();  // the tail on the box's outline, the head on the ellipse
  EXPECT_EQ(line->m_position, CRect(67, 27, 230, 104));

  CPathText text(CRect(-100, 50, 100, 0), &doc, "abcd");  // font height -15: 30 wide, 18 high
  CRecordingSurface dc;
  text.Draw(dc, nullptr);
  EXPECT_EQ(text.m_position, CRect(-16, 50, 16, 32));  // the text's width + 2 about the old centre
  EXPECT_EQ(dc.calls.back(), "restore");
  EXPECT_EQ(dc.Count("textout 0,32 abcd"), 1);
}

}  // namespace path_diagram_test
}  // namespace korpath
