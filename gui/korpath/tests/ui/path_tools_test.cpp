// The drawing tools and commands of the path-diagram view on the engine's nine-test model:
// a loading drawn with the one-way tool and run (tests/testdata/hs1939/cross_loading.R),
// parameter and delete commands, the picture commands, the zoom dialog and tool, the bars,
// the Groups submenu, printing, the rubber band, the tools' cursors, and the metafile and GIF
// export.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engine_run.h"
#include "path_test.h"
#include "koredit/editor.h"
#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "korpath/path_dialogs.h"
#include "korpath/path_doc.h"
#include "korpath/path_export.h"
#include "korpath/projects.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "place_model.h"
#include "qt_app.h"

namespace korpath {
namespace path_tools_test {

// Boxes answered by `answer`, modal dialogs by `modal`; engine runs through the launcher.
struct ToolsServices : korapp::UiServices, CKorpathServices {
  std::vector<QString> messages;
  int answer = korapp::kIdOk;
  std::function<int(QDialog&, int)> modal;
  korapp::CKorAppUtil launcher;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    return answer;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override { return {}; }
  int runModal(QDialog& d, int idd) override { return modal ? modal(d, idd) : 0; }
  void Message(const std::string& text, int) override { messages.push_back(QString::fromStdString(text)); }
  int Ask(const std::string&) override { return 0; }
  void OpenDocument(const std::string&) override {}
  int RunServer(const std::string& input, const std::string& output, unsigned kind, int noSys, int empty,
                int noIter) override {
    return launcher.RunServer(QString::fromStdString(input), QString::fromStdString(output), kind, noSys, empty,
                              noIter);
  }
};

struct Installed {
  ToolsServices services;
  path_test::FixedDisplay display;
  Installed() {
    korapp_test::qtApp();
    PATH_InitDLL();
    korapp::setServices(&services);
    SetServices(&services);
    SetPathDisplay(&display);
    setenv("KORWIN32_ENGINE_DIR", EngineDir().c_str(), 1);
    g_modelPart = 0;
    g_estimateKind = 0;
    g_nCurShape = 0;
  }
  ~Installed() {
    korapp::setServices(nullptr);
    SetServices(nullptr);
    SetPathDisplay(nullptr);
    unsetenv("KORWIN32_ENGINE_DIR");
  }
};

CPoint Centre(const CPathObj* o) {
  return {(o->m_position.left + o->m_position.right) / 2, (o->m_position.top + o->m_position.bottom) / 2};
}

// A gesture of the current tool from one object's centre to another's.
void Drag(CPathView& view, CPoint from, CPoint to) {
  view.OnLButtonDown(1, view.DocToClient(from));
  view.OnMouseMove(1, view.DocToClient(to));
  view.OnLButtonUp(0, view.DocToClient(to));
}

// The nine-test diagram laid out from the engine's run of hs1939.ks8, in an active view.
std::unique_ptr<CPathDoc> NineTests(TestDir& dir) {
  dir.copy("hs1939/hs1939.dat");
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/hs1939/hs1939.ks8");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.insert(text.find("OU ME=ML"), "PD\n");
  dir.write("hs1939.ks8", text);
  EXPECT_EQ(RunKorvel(dir, {"hs1939.ks8", "hs1939.OUT", "-WIN"}), 0);
  dir.write("hs1939.PTH", "");
  auto doc = std::make_unique<CPathDoc>();
  EXPECT_TRUE(doc->OnOpenDocument(QString::fromStdString(dir.file("hs1939.PTH"))));
  CPathView& view = *doc->GetFirstView();
  view.resize(1700, 2100);
  view.OnActivateView(true);
  return doc;
}

CPathObj* PathTo(CPathDoc& doc, CPathRect* end, int type) {
  for (CPathObj* o : doc.m_objects)
    if (o->m_nType == type && o->GetEndObject() == end) return o;
  return nullptr;
}

// The one-way tool from Visual to x4 adds LX(4,1), saved in the .PTH and the system files;
// Run estimates the model with the cross-loading (lavaan's values); Free on a fixed loading
// without modification index asks first; a lone error arrow cannot be deleted; Set Value,
// Fix and Characteristics on a path; Make the Line Straight.
TEST(PathTools, OneWayPathIsRunFromTheDiagram) {
  Installed ui;
  TestDir dir;
  std::unique_ptr<CPathDoc> doc = NineTests(dir);
  CPathView& view = *doc->GetFirstView();
  CKorstruct& model = *doc->model();
  CPathRect* visual = doc->FindVariable(1, 0);
  CPathRect* x4 = doc->FindVariable(0, 3);
  ASSERT_TRUE(visual && x4);
  const int lx41 = model.GetParamIndex(0, kLX, 3, 0);
  EXPECT_EQ(model.m_params[lx41].nNumber, 0);

  ASSERT_TRUE(view.OnCmdMsg(9013));
  EXPECT_EQ(g_nCurShape, 1);
  const size_t before = doc->m_objects.size();
  Drag(view, Centre(visual), Centre(x4));
  ASSERT_EQ(doc->m_objects.size(), before + 1);
  auto* line = dynamic_cast<CPathLine*>(doc->m_objects.back());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->m_pStart, visual);
  EXPECT_EQ(line->m_pEnd, x4);
  EXPECT_GT(model.m_params[lx41].nNumber, 0);
  EXPECT_TRUE(view.m_marked.empty());
  // a second drawing of the same path is refused with the rules' message
  ui.services.messages.clear();
  Drag(view, Centre(visual), Centre(x4));
  EXPECT_EQ(doc->m_objects.size(), before + 1);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(), "Path already exists\n");
  // released on empty paper: message 251, nothing kept
  ui.services.messages.clear();
  Drag(view, Centre(visual), CPoint(-380, -480));
  EXPECT_EQ(doc->m_objects.size(), before + 1);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(),
            "Path must start and end with a variable;\nError covariance must start and end with an error\n");
  ASSERT_TRUE(view.OnCmdMsg(9040));
  EXPECT_EQ(g_nCurShape, 0);

  // Run: the model file written and estimated; the estimates are lavaan's
  korapp::CCmdUI ui9043;
  ASSERT_TRUE(view.OnUpdateCmd(9043, ui9043));
  EXPECT_TRUE(ui9043.enabled);
  ASSERT_TRUE(view.OnCmdMsg(9043));
  EXPECT_EQ(model.m_bRebuild[2], 0);
  ExpectEstimates(model, Reference("cross_loading.txt"), 2e-3);

  // saved: the .PTH holds the path of matrix 1, row 3, column 0
  ASSERT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
  CPathDoc saved;
  ASSERT_TRUE(saved.Load(korutils::readFileBytes(dir.file("hs1939.PTH"))));
  int found = 0;
  for (CPathObj* o : saved.m_objects)
    if (auto* l = dynamic_cast<CPathLine*>(o); l && l->m_nMatrix == kLX && l->m_nRow == 3 && l->m_nColumn == 0) ++found;
  EXPECT_EQ(found, 1);

  CKorstruct reread;
  ASSERT_EQ(reread.ReadSystemFiles(dir.file("hs1939.MSF").c_str(), 1, 0, 1), 1);
  EXPECT_GT(reread.m_params[lx41].nNumber, 0);
  EXPECT_NEAR(reread.m_params[lx41].dValue, 0.076976, 2e-3);

  // the diagram as a GIF: the page at 100 per inch with the twelve boxes drawn on it
  ui.services.messages.clear();
  view.Select(nullptr, false);
  view.OnCmdMsg(427);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(),
            "Path Diagram converted to GIF format.\n\nFile saved as: " + dir.file("hs1939.GIF"));
  int error = 0;
  GifFileType* gif = DGifOpenFileName(dir.file("hs1939.GIF").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 800);
  EXPECT_EQ(gif->SHeight, 1000);
  const CRect extent = doc->GetExtent();
  const ColorMapObject* map = gif->SColorMap;
  auto white = [&](CPoint p) {  // p in document units: 25 right of the leftmost object, 5 below the top
    const int px = p.x - extent.left + 25, py = extent.top + 5 - p.y;
    const GifColorType c = map->Colors[gif->SavedImages[0].RasterBits[py * gif->SWidth + px]];
    return c.Red + c.Green + c.Blue == 765;
  };
  for (CPathObj* o : doc->m_objects) {
    if (!o->IsVariable()) continue;
    EXPECT_FALSE(white(CPoint(Centre(o).x, Centre(o).y - 12)));  // below the name: the fill
  }
  EXPECT_TRUE(white(CPoint(extent.left + 700, extent.top - 900)));
  DGifCloseFile(gif, &error);

  // Free on the fixed first loading (no modification index) asks message 260; No keeps it
  CPathObj* x1Loading = PathTo(*doc, doc->FindVariable(0, 0), kOneWayPath);
  ASSERT_NE(x1Loading, nullptr);
  const int lx11 = x1Loading->GetParamIndex(0, false);
  ASSERT_FALSE(model.IsFreeOrHasMI(lx11));
  view.Select(x1Loading, false);
  ui.services.messages.clear();
  ui.services.answer = korapp::kIdNo;
  view.OnCmdMsg(36058);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(),
            "This path might not be identified if set free. Do you want to continue?\n");
  EXPECT_EQ(model.m_params[lx11].nNumber, 0);
  ui.services.answer = korapp::kIdOk;

  // Set Value and Fix on the cross-loading
  view.Select(line, false);
  ui.services.modal = [](QDialog& d, int idd) {
    EXPECT_EQ(idd, 211);
    auto& dialog = dynamic_cast<CSetValueDlg&>(d);
    dialog.SetText(184, "0.25");
    return dialog.OnOK() ? 1 : 0;
  };
  view.OnCmdMsg(36060);
  EXPECT_DOUBLE_EQ(model.m_params[lx41].dValue, 0.25);
  view.OnCmdMsg(36057);
  EXPECT_EQ(model.m_params[lx41].nNumber, 0);
  QString shown;
  ui.services.modal = [&shown](QDialog& d, int) {
    shown = dynamic_cast<CCharacteristicsDlg&>(d).m_strText;
    return 1;
  };
  view.OnCmdMsg(36059);
  char expected[200];
  std::snprintf(expected, sizeof expected, "Path from X4 to Visual\n\nFixed parameter = %.*f\n", model.m_nDecimals, 0.25);
  EXPECT_EQ(shown.left(static_cast<int>(std::strlen(expected))).toStdString(), expected);

  // the context menu of the path: Fix checked, Set Equal offered, straightening grayed
  int popup = -1;
  const std::vector<PathMenuItem> items = view.ContextMenuItems(line, &popup);
  EXPECT_EQ(popup, 1);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_TRUE(items[0].checked);
  EXPECT_TRUE(items[3].enabled);
  EXPECT_FALSE(items[4].enabled);
  EXPECT_FALSE(items[8].enabled);

  // a multi-segment path from Visual by a bend to x5, then made straight in its place
  view.OnCmdMsg(9014);
  CPathRect* x5 = doc->FindVariable(0, 4);
  const CPoint bend(Centre(visual).x + 200, Centre(x5).y);
  Drag(view, Centre(visual), bend);
  Drag(view, bend, Centre(x5));
  view.OnCmdMsg(9012);
  auto* multi = dynamic_cast<CPathMline*>(doc->m_objects.back());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->m_nPoints, 3);
  EXPECT_EQ(multi->m_pEnd, x5);
  EXPECT_GT(model.m_params[model.GetParamIndex(0, kLX, 4, 0)].nNumber, 0);
  view.Select(multi, false);
  const size_t withMulti = doc->m_objects.size();
  view.OnCmdMsg(36090);
  ASSERT_EQ(doc->m_objects.size(), withMulti);
  auto* straight = dynamic_cast<CPathLine*>(doc->m_objects.back());
  ASSERT_NE(straight, nullptr);
  EXPECT_EQ(straight->m_pStart, visual);
  EXPECT_EQ(straight->m_pEnd, x5);
  EXPECT_EQ(straight->GetMatrix(false), kLX);

  // a lone error arrow cannot be deleted
  view.Select(x4->m_pError, false);
  ui.services.messages.clear();
  const size_t count = doc->m_objects.size();
  view.OnCmdMsg(57632);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(), "The path cannot be deleted alone\n");
  EXPECT_EQ(doc->m_objects.size(), count);
  // the path itself goes, and its loading is fixed again in the model
  view.Select(line, false);
  view.OnCmdMsg(57632);
  EXPECT_EQ(doc->m_objects.size(), count - 1);
  EXPECT_TRUE(view.m_selection.empty());
}

// A path released a few pixels beside a box joins that box; a press and release on empty
// paper says so without touching the paths drawn before; the covariance command drawn from
// one factor's ellipse to another's frees their correlation.
TEST(PathTools, DropsNearABoxAndFactorCorrelations) {
  Installed ui;
  TestDir dir;
  std::unique_ptr<CPathDoc> doc = NineTests(dir);
  CPathView& view = *doc->GetFirstView();
  CKorstruct& model = *doc->model();
  CPathRect* visual = doc->FindVariable(1, 0);
  CPathRect* textual = doc->FindVariable(1, 1);
  CPathRect* x4 = doc->FindVariable(0, 3);
  ASSERT_TRUE(visual && textual && x4);

  ASSERT_TRUE(view.OnCmdMsg(9013));
  const size_t before = doc->m_objects.size();
  const QRect box = view.DocToClient(x4->m_position).normalized();
  const QPoint beside(box.left() - 4, box.top() + 4);  // above the error arrow
  ASSERT_EQ(doc->ObjectAt(view.ClientToDoc(beside), -1), nullptr);
  view.OnLButtonDown(1, view.DocToClient(Centre(visual)));
  view.OnMouseMove(1, beside);
  view.OnLButtonUp(0, beside);
  EXPECT_TRUE(ui.services.messages.empty()) << ui.services.messages.front().toStdString();
  ASSERT_EQ(doc->m_objects.size(), before + 1);
  CPathObj* line = doc->m_objects.back();
  EXPECT_EQ(line->GetEndObject(), x4);
  EXPECT_GT(model.m_params[model.GetParamIndex(0, kLX, 3, 0)].nNumber, 0);

  // pressed and released on empty paper: the press says why, the drawn paths all stay
  Drag(view, CPoint(-380, -480), CPoint(-380, -480));
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(),
            "Path must start and end with a variable;\nError covariance must start and end with an error\n");
  EXPECT_EQ(doc->m_objects.size(), before + 1);
  EXPECT_EQ(doc->m_objects.back(), line);

  // the factor correlation of Visual and Textual, taken out and drawn again between the ellipses
  CPathObj* curve = nullptr;
  for (CPathObj* o : doc->m_objects)
    if (o->IsCurve() && o->GetStartObject() && o->GetEndObject() &&
        std::set<CPathRect*>{o->GetStartObject(), o->GetEndObject()} == std::set<CPathRect*>{visual, textual})
      curve = o;
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(doc->RemoveObject(curve, true), 1);
  const int ph21 = model.GetParamIndex(0, kPH, 1, 0);
  EXPECT_EQ(model.m_params[ph21].nNumber, 0);
  ui.services.messages.clear();
  ASSERT_TRUE(view.OnCmdMsg(9015));
  Drag(view, Centre(visual), Centre(textual));
  EXPECT_TRUE(ui.services.messages.empty()) << ui.services.messages.front().toStdString();
  ASSERT_TRUE(doc->m_objects.back()->IsCurve());
  EXPECT_EQ(doc->m_objects.back()->GetMatrix(false), kPH);
  EXPECT_GT(model.m_params[ph21].nNumber, 0);
}

// Align, Even Space, Size and Flip on boxes; the zoom dialog and the zoom tool; the Groups
// submenu of twelve groups; the model parts of type 6 with means; drops of variables.
TEST(PathView, PictureCommandsZoomAndBars) {
  Installed ui;
  CPathDoc doc;
  CPathView& view = *doc.GetFirstView();
  view.resize(1700, 2100);
  view.m_bActive = 1;
  doc.SetModel(std::make_shared<CKorstruct>());
  PlaceModel(*doc.model(), 4, 0, 0, 0);
  std::vector<CPathRect*> boxes;
  for (int i = 0; i < 3; ++i) {
    boxes.push_back(new CPathRect(CRect(0, 300 - 100 * i, 70, 260 - 100 * i), &doc, kObserved, i, i));
    doc.AddObject(boxes.back());
  }
  boxes[1]->MoveTo(CRect(10, 200, 80, 160));
  boxes[2]->MoveTo(CRect(100, 100, 170, 60));
  for (CPathRect* b : boxes) view.Select(b, true);
  view.OnCmdMsg(36072);  // even space: lefts 0, 10, 100
  EXPECT_EQ(boxes[0]->m_position.left, 0);
  EXPECT_EQ(boxes[1]->m_position.left, 50);
  EXPECT_EQ(boxes[2]->m_position.left, 100);
  boxes[2]->MoveTo(CRect(100, 100, 200, 50));
  view.OnCmdMsg(36005);  // align top: the largest top of each box
  for (CPathRect* b : boxes) EXPECT_EQ(b->m_position.top, 300);
  view.OnCmdMsg(36069);  // both to smallest
  EXPECT_EQ(boxes[2]->m_position, CRect(100, 300, 170, 260));
  view.OnCmdMsg(36086);  // flip horizontally about the middle of 0 and 170
  EXPECT_EQ(boxes[0]->m_position, CRect(100, 300, 170, 260));
  EXPECT_EQ(boxes[2]->m_position, CRect(0, 300, 70, 260));
  view.Select(boxes[0], false);
  view.Select(boxes[1], true);
  const CRect two = boxes[1]->m_position;
  view.OnCmdMsg(36073);  // even space needs three boxes
  EXPECT_EQ(boxes[1]->m_position, two);

  // the zoom dialog: 105 % keeps 1.0, 125 % sets 1.25, Page gives 0.5; bad percentages
  struct Case {
    int button;
    const char* percent;
    double zoom;
  };
  for (const Case& c : {Case{194, "105", 1.0}, Case{194, "125", 1.25}, Case{191, "", 0.5}, Case{186, "", 1.0}}) {
    ui.services.modal = [&c](QDialog& d, int idd) {
      EXPECT_EQ(idd, 218);
      auto& z = dynamic_cast<CZoomDlg&>(d);
      z.Button(c.button)->click();
      if (*c.percent) z.SetText(325, c.percent);
      return z.OnOK() ? 1 : 0;
    };
    view.OnCmdMsg(36078);
    EXPECT_DOUBLE_EQ(view.m_dZoom, c.zoom) << c.percent;
  }
  CZoomDlg reopened(&view, 1.25);
  EXPECT_TRUE(reopened.IsChecked(194));
  EXPECT_EQ(reopened.Text(325).toStdString(), "125");
  CZoomDlg page(&view, 0.5);
  EXPECT_TRUE(page.IsChecked(191));
  ui.services.messages.clear();
  for (const char* bad : {"49", "401", "x", ""}) {
    CZoomDlg z(&view, 1.0);
    z.Button(194)->click();
    z.SetText(325, bad);
    EXPECT_FALSE(z.OnOK()) << bad;
  }
  ASSERT_EQ(ui.services.messages.size(), 4u);
  EXPECT_EQ(ui.services.messages[0].toStdString(), "Please enter a number between 50 and 400!");

  // the zoom tool: 3.75 to 4.0, then no further; zooming out stops at 0.5
  view.OnCmdMsg(9017);
  view.m_dZoom = 3.75;
  for (double want : {4.0, 4.0}) {
    view.OnLButtonDown(1, QPoint(10, 10));
    view.OnLButtonUp(0, QPoint(10, 10));
    EXPECT_DOUBLE_EQ(view.m_dZoom, want);
  }
  view.m_dZoom = 0.75;
  for (double want : {0.5, 0.5}) {
    view.OnRButtonDown(2, QPoint(10, 10));
    view.OnRButtonUp(0, QPoint(10, 10));
    EXPECT_DOUBLE_EQ(view.m_dZoom, want);
  }
  view.OnCmdMsg(9012);
  view.m_dZoom = 1.0;

  // twelve groups: the submenu lists the first ten, the current one marked
  CKorstruct& model = *doc.model();
  model.m_groups.SetSize(12);
  for (int g = 0; g < 12; ++g) std::snprintf(model.m_groups[static_cast<size_t>(g)].szName, 80, "Grade %d", g + 1);
  view.m_nGroup = 2;
  int checked = -1;
  bool enabled = false;
  const std::vector<std::string> groups = view.GroupMenuItems(&checked, &enabled);
  ASSERT_EQ(groups.size(), 10u);
  EXPECT_EQ(groups[0], "&1 Grade 1");
  EXPECT_EQ(groups[9], "&10 Grade 10");
  EXPECT_EQ(checked, 2);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(FindMenuItemByText(groups, "&3 Grade 3"), 2);
  EXPECT_EQ(FindMenuItemByText(groups, "3 Grade 3"), -1);
  view.OnCmdMsg(32773 + 4);
  EXPECT_EQ(view.m_nGroup, 4);
  model.m_groups.SetSize(1);
  view.GroupMenuItems(&checked, &enabled);
  EXPECT_FALSE(enabled);

  // type 6 with means: six model parts, the sixth the Mean Model
  model.m_nModelType = 6;
  model.m_bMeans = 1;
  int parts = 0;
  for (int id = 9056; id <= 9061; ++id) {
    korapp::CCmdUI u;
    view.OnUpdateCmd(id, u);
    parts += u.enabled;
  }
  EXPECT_EQ(parts, 6);
  view.OnTypeBar(9069, 5);
  EXPECT_EQ(g_modelPart, 5);
  view.OnTypeBar(9069, -1);
  EXPECT_EQ(g_modelPart, 5);
  g_modelPart = 0;
  model.m_nModelType = 0;
  model.m_bMeans = 0;

  // a variable already in the model is not taken: the drop changes nothing
  ASSERT_TRUE(view.OnDragStart(9038, 0));
  ASSERT_TRUE(model.IsVarInModel(0, 0));
  EXPECT_EQ(view.OnDragQuery(0, QPoint(100, 100)), 0);
  const size_t objects = doc.m_objects.size();
  EXPECT_EQ(view.OnDrop(0, QPoint(100, 100)), 1);
  EXPECT_EQ(doc.m_objects.size(), objects);
  EXPECT_EQ(g_nCurShape, 0);
  EXPECT_FALSE(view.OnDragStart(9000, 0));

  // the variable outside the model is dropped: the variable tool places its box there
  TestDir dir;
  doc.SetPathName(QString::fromStdString(dir.file("v.PTH")));
  ASSERT_TRUE(view.OnDragStart(9038, 4));
  ASSERT_FALSE(model.IsVarInModel(4, 0));
  EXPECT_EQ(view.OnDragQuery(0, QPoint(100, 100)), 1);
  const QPoint drop = view.DocToClient(CPoint(-300, -300));
  EXPECT_EQ(view.OnDrop(0, drop), 1);
  ASSERT_EQ(doc.m_objects.size(), objects + 1);
  auto* placed = dynamic_cast<CPathRect*>(doc.m_objects.back());
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->m_nIndex, 4);
  EXPECT_EQ(placed->m_position, CRect(-335, -280, -265, -320));  // the default box centred there
  EXPECT_TRUE(model.IsVarInModel(4, 0));
  EXPECT_EQ(g_nCurShape, 0);
  EXPECT_EQ(view.m_nDropVar, -1);
}

// Metafile bytes: the placeable header of two page sizes, the window origin from the
// extent, the records of a box; the GIF of the drawing and the converter's failures; export
// to a folder that cannot be written leaves nothing.
TEST(PathExport, MetafileAndGif) {
  Installed ui;
  TestDir dir;
  const auto hex = path_test::Hex;
  EXPECT_EQ(hex(PlaceableHeader(800, 1000), 0, 22), "d7cdc69a0000a0f648f46009b80b4002000000006155");
  const std::vector<unsigned char> letter = PlaceableHeader(850, 1100);
  auto word = [&letter](size_t at) { return static_cast<std::int16_t>(letter[at] | (letter[at + 1] << 8)); };
  EXPECT_EQ(word(6), -2550);
  EXPECT_EQ(word(8), -3300);
  EXPECT_EQ(word(10), 2550);
  EXPECT_EQ(word(12), 3300);

  CPathDoc doc;
  CPathView& view = *doc.GetFirstView();
  doc.SetModel(std::make_shared<CKorstruct>());
  PlaceModel(*doc.model(), 1, 0, 0, 0);
  doc.AddObject(new CPathRect(CRect(-200, 300, -130, 260), &doc, kObserved, 0, 0));
  doc.AddObject(new CPathText(CRect(100, 350, 200, 330), &doc, "caption"));
  doc.SetPathName(QString::fromStdString(dir.file("d.PTH")));
  ASSERT_EQ(view.WriteMetafile(dir.file("d.WMF")), 1);
  const std::vector<unsigned char> wmf = korutils::readFileBytes(dir.file("d.WMF"));
  EXPECT_EQ(hex(wmf, 0, 22), "d7cdc69a0000a0f648f46009b80b4002000000006155");
  EXPECT_EQ(hex(wmf, 22, 6), "010009000003");  // a disk metafile of version 3
  // SetMapMode 8, SetWindowExt (800, 1000), SetWindowOrg (-(200 + 25), -(350 + 5))
  EXPECT_EQ(hex(wmf, 40, 22), "0400000003010800" "050000000c02e8032003" "05000000");
  EXPECT_EQ(hex(wmf, 62, 6), "0b029dfe1fff");
  EXPECT_EQ(hex(wmf, wmf.size() - 6, 6), "030000000000");  // the end record
  // the export opens as a picture in the editor
  koredit::CEditor editor;
  QString wmfPath = QString::fromStdString(dir.file("d.WMF"));
  EXPECT_EQ(editor.SendMessage(koredit::EM_LOADWMF, 0, reinterpret_cast<qintptr>(&wmfPath)), 1);
  const std::uint32_t words = wmf[28] | (wmf[29] << 8) | (wmf[30] << 16) | (static_cast<std::uint32_t>(wmf[31]) << 24);
  EXPECT_EQ(words * 2, wmf.size() - 22);

  // GIF export: the message and a picture of the page at 100 per inch
  ui.services.messages.clear();
  view.OnCmdMsg(427);
  ASSERT_EQ(ui.services.messages.size(), 1u);
  EXPECT_EQ(ui.services.messages[0].toStdString(),
            "Path Diagram converted to GIF format.\n\nFile saved as: " + dir.file("d.GIF"));
  int error = 0;
  GifFileType* gif = DGifOpenFileName(dir.file("d.GIF").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 800);
  EXPECT_EQ(gif->SHeight, 1000);
  // the box's outline lies 25 units from the left edge and 55 below the top
  const GifByteType* pixels = gif->SavedImages[0].RasterBits;
  const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : gif->SavedImages[0].ImageDesc.ColorMap;
  auto dark = [&](int x, int y) {
    const GifColorType c = map->Colors[pixels[y * gif->SWidth + x]];
    return c.Red + c.Green + c.Blue < 200;
  };
  EXPECT_TRUE(dark(25, 75));
  EXPECT_FALSE(dark(400, 600));
  DGifCloseFile(gif, &error);

  // the converter's codes
  EXPECT_EQ(MetaToGif(dir.file("none.WMF").c_str(), dir.file("x.GIF").c_str(), 100, 100), -3);
  dir.write("text.WMF", "not a picture at all");
  EXPECT_EQ(MetaToGif(dir.file("text.WMF").c_str(), dir.file("x.GIF").c_str(), 100, 100), -1);
  std::vector<unsigned char> cut(wmf.begin(), wmf.end() - 6);  // no end record
  korutils::writeFileBytes(dir.file("cut.WMF"), cut);
  EXPECT_EQ(MetaToGif(dir.file("cut.WMF").c_str(), dir.file("x.GIF").c_str(), 100, 100), -1);
  EXPECT_EQ(MetaToGif(dir.file("d.WMF").c_str(), dir.file("no/such/x.GIF").c_str(), 100, 100), -2);
  EXPECT_EQ(MetaToGif(dir.file("d.WMF").c_str(), dir.file("big.GIF").c_str(), 100000, 100000), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.GIF")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("big.GIF")));

  // a folder that cannot be written: the metafile fails and leaves nothing; the GIF export
  // reports the converter's code
  std::filesystem::create_directory(dir.file("ro"));
  doc.SetPathName(QString::fromStdString(dir.file("ro/d.PTH")));
  chmod(dir.file("ro").c_str(), 0555);
  const bool root = access(dir.file("ro").c_str(), W_OK) == 0;
  if (!root) {
    EXPECT_EQ(view.WriteMetafile(dir.file("ro/d.WMF")), 0);
    ui.services.messages.clear();
    view.OnCmdMsg(427);
    ASSERT_EQ(ui.services.messages.size(), 1u);
    EXPECT_EQ(ui.services.messages[0].toStdString(), "Could not write gif file");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ro")));
  }
  EXPECT_EQ(view.WriteMetafile(dir.file("missing/d.WMF")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  chmod(dir.file("ro").c_str(), 0755);
}

// The selection tool moves a box and snaps it back when it lands on another; the band
// selects what it covers; a double click edits a box's name in place.
TEST(PathTools, SelectionMovesAndInPlaceEditing) {
  Installed ui;
  TestDir dir;
  CPathDoc doc;
  CPathView& view = *doc.GetFirstView();
  view.resize(1700, 2100);
  view.OnActivateView(true);
  doc.SetModel(std::make_shared<CKorstruct>());
  doc.SetPathName(QString::fromStdString(dir.file("s.PTH")));
  PlaceModel(*doc.model(), 2, 0, 0, 0);
  auto* a = new CPathRect(CRect(0, 0, 70, -40), &doc, kObserved, 0, 0);
  auto* b = new CPathRect(CRect(200, 0, 270, -40), &doc, kObserved, 1, 1);
  doc.AddObject(a);
  doc.AddObject(b);
  for (bool full : {false, true}) {
    doc.m_pOption->drawSwitches[1] = full;
    Drag(view, CPoint(35, -20), CPoint(235, -30));  // onto b: back where it was
    EXPECT_EQ(a->m_position, CRect(0, 0, 70, -40)) << full;
    Drag(view, CPoint(35, -20), CPoint(35, -120));  // onto free paper: moved
    EXPECT_EQ(a->m_position, CRect(0, -100, 70, -140)) << full;
    a->MoveTo(CRect(0, 0, 70, -40));
  }
  doc.m_pOption->drawSwitches[1] = 0;
  // while held, the band inverts the pixels of its outline and nothing else
  view.Select(nullptr, false);
  const QImage before = view.Render();
  const QRect band(view.DocToClient(CPoint(-100, 100)), view.DocToClient(CPoint(300, -100)));
  view.OnLButtonDown(1, band.topLeft());
  view.OnMouseMove(1, band.bottomRight());
  const QImage held = view.Render();
  int inverted = 0;
  for (int y = 0; y < held.height(); ++y)
    for (int x = 0; x < held.width(); ++x) {
      const QRgb a = before.pixel(x, y) & 0xFFFFFF, h = held.pixel(x, y) & 0xFFFFFF;
      if (a == h) continue;
      ASSERT_EQ(h, a ^ 0xFFFFFFu) << x << "," << y;
      ASSERT_TRUE(x == band.left() || x == band.right() || y == band.top() || y == band.bottom()) << x << "," << y;
      ++inverted;
    }
  EXPECT_GT(inverted, (band.width() + band.height()) / 2);  // a dotted outline: one pixel in three
  view.OnLButtonUp(0, band.bottomRight());  // the band over both boxes
  EXPECT_EQ(view.m_selection, (std::vector<CPathObj*>{a, b}));
  view.Select(nullptr, false);
  EXPECT_EQ(view.Render(), before);  // erased
  Drag(view, CPoint(-100, 100), CPoint(300, -100));
  EXPECT_EQ(view.m_selection, (std::vector<CPathObj*>{a, b}));
  Drag(view, CPoint(-100, -300), CPoint(-90, -310));  // empty paper clears it
  EXPECT_TRUE(view.m_selection.empty());

  view.Select(a, false);
  view.OnLButtonDblClk(1, view.DocToClient(CPoint(35, -20)));
  ASSERT_TRUE(IsEditing());
  QLineEdit* box = view.EditBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->maxLength(), 8);
  box->setText("Reading");
  view.OnLButtonDown(1, view.DocToClient(CPoint(-300, -300)));  // a press elsewhere commits
  view.OnLButtonUp(0, view.DocToClient(CPoint(-300, -300)));
  EXPECT_FALSE(IsEditing());
  EXPECT_EQ(std::string(doc.model()->m_observed[0].szName), "Reading");
}

// Options: Fill Color off for the parameter types, Cancel keeps the record; Visible couples
// its boxes and stores them as the visibility flags; Characteristics takes a long text.
TEST(PathDialogs, OptionsAndVisible) {
  Installed ui;
  korapp::CPathOption option;
  CPathOptionsDlg options(nullptr, option, 0);
  for (int type : {4, 5, 6, 7, 0}) {
    options.Combo(183)->setCurrentIndex(type);
    EXPECT_EQ(options.Button(36006)->isEnabled(), type < 4 || type > 6) << type;
  }
  options.SetCheck(163, true);
  ASSERT_TRUE(options.OnOK());
  EXPECT_EQ(options.m_option.drawSwitches[1], 1u);
  EXPECT_EQ(option.drawSwitches[1], 0u);  // the copy only

  for (int i = 0; i < 18; ++i) option.furtherSwitches[i] = 1;
  CVisibleDlg visible(nullptr, &option);
  visible.Button(175)->click();  // Ksi off: Path Among Dependent Latent and Correlated Factors off
  EXPECT_FALSE(visible.IsChecked(167));
  EXPECT_FALSE(visible.IsChecked(169));
  visible.Button(175)->click();  // on again: only the first follows
  EXPECT_TRUE(visible.IsChecked(167));
  EXPECT_FALSE(visible.IsChecked(169));
  visible.Button(177)->click();  // Y off
  EXPECT_FALSE(visible.IsChecked(165));
  EXPECT_FALSE(visible.IsChecked(171));
  EXPECT_FALSE(visible.IsChecked(173));
  visible.Button(178)->click();  // Show All
  for (int id = 165; id <= 177; ++id) EXPECT_TRUE(visible.IsChecked(id)) << id;
  visible.Button(174)->click();
  ASSERT_TRUE(visible.OnOK());
  EXPECT_EQ(option.furtherSwitches[14], 0u);  // X-Variables
  EXPECT_EQ(option.furtherSwitches[1], 0u);   // X-Measurement Path
  EXPECT_EQ(option.furtherSwitches[7], 0u);   // Measurement Errors in X-variables
  EXPECT_EQ(option.furtherSwitches[8], 0u);   // Correlated Errors of X and Y
  EXPECT_EQ(option.furtherSwitches[15], 1u);

  CCharacteristicsDlg long_(nullptr, QString(300, 'k'));
  EXPECT_EQ(long_.Text(159).size(), 300);
  CShapeDlg shape;
  shape.SetText(185, "0");
  EXPECT_FALSE(shape.OnOK());
  shape.SetText(185, "3");
  ASSERT_TRUE(shape.OnOK());
  EXPECT_EQ(shape.m_nThickness, 3u);
}

}  // namespace path_tools_test
}  // namespace korpath

namespace korpath {
namespace path_tools_test {

bool PdfHasOnePage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return b.rfind("%PDF", 0) == 0 && b.find("/Type /Page\n") != std::string::npos &&
         b.find("/Count 1") != std::string::npos;
}

// Printing on a PDF printer, the bar switches of the View menu, the Groups submenu of the main window, and the tools' own cursors.
TEST(PathView, PrintBarsGroupsMenuAndCursors) {
  Installed ui;
  TestDir dir;
  korapp::CMainFrame* frame = korapp::APPUTIL_InitDLL();
  {
    CPathDoc doc;
    CPathView& view = *doc.GetFirstView();
    view.resize(800, 800);
    doc.SetModel(std::make_shared<CKorstruct>());
    PlaceModel(*doc.model(), 2, 0, 0, 0);
    doc.AddObject(new CPathRect(CRect(0, 0, 70, -40), &doc, kObserved, 0, 0));
    view.OnActivateView(true);

    // the diagram printed on a PDF printer: one page that holds the drawing
    const std::string pdf = dir.file("print.pdf");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(view.PrintTo(printer));
    EXPECT_TRUE(PdfHasOnePage(pdf));
    EXPECT_GT(std::filesystem::file_size(pdf), 1000u);

    // each item turns its bar over and its check mark follows; 9071 also flips the preference
    struct Bar {
      int id;
      QWidget* bar;
    } bars[] = {{59392, frame->GetToolBar()}, {9034, frame->GetTypeBar()}, {499, frame->GetTypeBar()},
                {9048, frame->GetVarBar()}, {9071, frame->GetPaletteBar()}};
    unsigned& palette = korapp::APPUTIL_GetApp()->GetProjOption()->toolbar[korapp::kSwitchPalette];
    for (const Bar& b : bars) {
      const bool was = korapp::CMainFrame::shown(b.bar);
      const unsigned pref = palette;
      EXPECT_TRUE(view.OnCmdMsg(b.id)) << b.id;
      EXPECT_NE(korapp::CMainFrame::shown(b.bar), was) << b.id;
      EXPECT_EQ(palette != pref, b.id == 9071) << b.id;
      korapp::CCmdUI u;
      if (b.id != 499 && view.OnUpdateCmd(b.id, u)) { EXPECT_EQ(u.checked, !was) << b.id; }
    }

    // the Groups submenu: the first ten of twelve groups, the current one marked
    frame->setCommandHandler([&view](int id) { view.OnCmdMsg(id); });
    CKorstruct& model = *doc.model();
    model.m_groups.SetSize(12);
    for (int g = 0; g < 12; ++g) std::snprintf(model.m_groups[static_cast<size_t>(g)].szName, 80, "Grade %d", g + 1);
    view.m_nGroup = 2;
    view.FillGroupCombo();
    QList<QAction*> items = frame->GroupsMenu()->actions();
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items[9]->text().toStdString(), "&10 Grade 10");
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_TRUE(frame->GroupsMenu()->isEnabled());
    items[4]->trigger();
    EXPECT_EQ(view.m_nGroup, 4);
    items = frame->GroupsMenu()->actions();
    EXPECT_TRUE(items[4]->isChecked());
    EXPECT_FALSE(items[2]->isChecked());
    model.m_groups.SetSize(1);
    view.m_nGroup = 0;
    view.FillGroupCombo();
    EXPECT_TRUE(frame->GroupsMenu()->actions().isEmpty());
    EXPECT_FALSE(frame->GroupsMenu()->isEnabled());

    // seven pictures of their own; the text tool shows its one while the mouse moves
    std::vector<QImage> pictures;
    for (int id : {152, 153, 332, 423, 424, 425, 426}) {
      const QCursor c = PathCursor(id);
      ASSERT_EQ(c.shape(), Qt::BitmapCursor) << id;
      const QImage picture = c.bitmap().toImage();
      EXPECT_EQ(picture.size(), QSize(32, 32));
      for (const QImage& other : pictures) EXPECT_NE(picture, other) << id;
      pictures.push_back(picture);
    }
    EXPECT_EQ(PathCursor(1).shape(), Qt::ArrowCursor);
    view.OnCmdMsg(9017);  // zoom: the magnifier with a plus while the mouse moves
    view.OnLButtonDown(1, QPoint(20, 20));
    view.OnMouseMove(1, QPoint(22, 22));
    EXPECT_EQ(view.cursor().bitmap().toImage(), pictures[1]);
    view.OnLButtonUp(0, QPoint(22, 22));
    view.OnCmdMsg(9012);
  }
  korapp::APPUTIL_ExitDLL();
}

}  // namespace path_tools_test
}  // namespace korpath
