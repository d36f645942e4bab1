// Path diagrams: the document (.PTH file, visibility, fit caption, automatic layout and the
// edits it carries into the model) and its scrolling view.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korapp/app_util.h"
#include "korapp/ready_names.h"
#include "korapp/view.h"
#include "korpath/korstruct.h"
#include "korpath/path_objects.h"

class QPrinter;

namespace korpath {

// The model part shown and the values written on paths, shared by every diagram.
extern int g_modelPart;
extern int g_estimateKind;
// The drawing shape of the tools.
extern int g_nCurShape;

class CPathTool;
class CSetupPages;

// An item of the view's context menu.
struct PathMenuItem {
  int id;
  std::string text;
  bool enabled;
  bool checked;
};

class CPathDoc : public korapp::CDocument, public CReloadTarget {
 public:
  CPathDoc();
  ~CPathDoc() override;
  // The fit line of the diagram file `path` (closed) says `mark` in place of its statistics;
  // the file is written whole or left as it was.  False when it was not written.
  static bool MarkFile(const std::string& path, const std::string& mark);

  bool OnNewDocument() override;
  bool OnOpenDocument(const QString& path) override;
  bool OnSaveDocument(const QString& path);
  void OnOpenDoc(const char*, int) override {}
  // The .PTH bytes of the object list and trailer; loading replaces the list (false and
  // nothing changed when the bytes are not a sound diagram).
  std::vector<unsigned char> Store();
  bool Load(const std::vector<unsigned char>& bytes);

  void Draw(CPathSurface& dc, CPathView* view);
  void AddObject(CPathObj* obj) { m_objects.push_back(obj); }
  int RemoveObject(CPathObj* obj, bool bUpdateModel);
  CPathObj* ObjectAt(CPoint point, int filter);
  CRect GetExtent() const;
  CPathView* GetFirstView() const { return view_.data(); }
  void UpdateViews();
  void UpdatePageSize();
  int PathMessage(int stringId, int kind);
  int ShowFitStatistics(CPathView* view);
  // Takes the fit line of an earlier run as the caption, or places a new one below the drawing.
  // The fit line shows `text`, its box fitted to it.
  void SetFitCaptionText(const std::string& text);
  void AdoptFitCaption();
  // Places the value labels of the paths so that none hides another label, an arrowhead or a
  // variable; true when a label changed its place.
  bool PlaceLabels(CPathView* view);
  // After a run of its model: a diagram that no longer shows the fitted model is drawn from
  // it again, the fit caption follows the run and the diagram is written to its file.  False
  // when it could not be written.
  // `failedRun`: the run stopped; its mark takes the fit line's place.
  bool TakeRunResult(const std::string& failedRun = {});
  // Save As: the model's system files go with the diagram under its new name, then the
  // diagram is saved there and takes the name.  False, with a message, when a file could not
  // be written.
  bool SaveAs(const QString& path);
  // True when the boxes are exactly the model's variables, each of its kind and position.
  bool BoxesMatchModel() const;
  // Every variable box keeps the name of the model's variable it shows (before a run).
  void RememberVariableNames();
  // A box whose remembered name the model now lists at another place follows it there (a run
  // may renumber the variables: the Eta first).
  void FollowVariableNames();
  void OnObjectChanged(CPathObj* obj);
  void MarkModelChanged(int v);
  bool IsMatrixVisible(int m) const;
  void SetVisibility();
  void SetDefaultModelPart();
  int OnModelPart(int commandId);
  bool OnEstimateKind(int commandId);
  void ApplyStylesToPaths();

  // Layout (automatic diagram).
  void BuildDiagram(bool bRebuild, int criterion, int mode);
  int ColumnSpacing(int n, CRect& r, int available);
  void ConnectByMatrix(int m, int j, int i, const std::vector<CPathRect*>& a, const std::vector<CPathRect*>& b);

  // Model synchronisation.
  int AddToModel(CPathObj* obj, bool bFree);
  int RemoveFromModel(CPathObj* obj);
  int ChangeVarKind(int index, int newKind, int bLatent);
  int SetVarNames(int index, const char* name, const char* label, int bLatent);
  CPathRect* FindVariable(int bLatent, int index);
  int RemovePaths(CPathRect* var, bool bIncludeErrorArrows);
  void RefreshErrorArrows(CPathRect* var);
  void RefreshPaths(int kind);
  void RefreshOrders();

  CKorstruct* model() const { return m_pModel.get(); }
  const std::shared_ptr<CKorstruct>& sharedModel() const { return m_pModel; }
  void SetModel(std::shared_ptr<CKorstruct> model) { m_pModel = std::move(model); }
  std::string LocalPath() const;

  std::vector<CPathObj*> m_objects;
  int m_nPageWidth = 800;
  int m_nPageHeight = 1000;
  korapp::CPathOption* m_pOption = nullptr;
  bool m_bRebuildSyntax = false;
  CPathText* m_pFitCaption = nullptr;
  int m_bNewDiagram = 0;
  bool m_bQuietSave = false;
  // a new diagram named as an existing file: its first save asks before replacing the file
  bool m_bReplacesFile = false;

 private:
  struct FileOnly {};
  // A document of a file alone, with no view (MarkFile).
  explicit CPathDoc(FileOnly);
  void DeleteContents();
  // The diagram of a run, drawn from the model and written: the project file no longer asks
  // for it to be drawn again.
  bool SaveRunDiagram(const QString& path);
  bool SaveFile(const QString& path);
  bool LoadFile(const QString& path);
  std::shared_ptr<CKorstruct> m_pModel;
  QPointer<CPathView> view_;
  korapp::CPathOption ownOption_;  // used when no application is there
};

// The view's mapping of logical units to the window: anisotropic, 100 units an inch, y up.
struct CPathMapping {
  double scaleX = 0.96, scaleY = 0.96;  // device units per logical unit
  int originX = 0, originY = 0;         // window origin (-ox, oy)
  int scrollX = 0, scrollY = 0;
  bool yDown = false;  // metafile rendering: the objects negate y themselves
  QPointF ToDevice(CPoint p) const;
  CPoint ToLogical(QPointF d) const;
};

// The library's own cursors (resources 152, 153, 332, 423-426); any other id gives the arrow.
QCursor PathCursor(int id);
class CPathView;
QRect DragFeedbackRect(const CPathView* view);

class CPathView : public korapp::CView {
 public:
  explicit CPathView(CPathDoc* doc, QWidget* parent = nullptr);
  ~CPathView() override;
  CPathDoc* GetDocument() const { return doc_; }

  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  int MenuResource() const override { return korapp::kMenuPath; }
  // Save As (57604): the diagram under a new name.
  void OnFileSaveAs();
  void OnActivateView(bool active) override;

  bool IsSelected(const CPathObj* obj) const;
  bool IsMarked(const CPathObj* obj) const;
  void Select(CPathObj* obj, bool add);
  void Mark(CPathObj* obj, bool add);
  void Deselect(CPathObj* obj);
  void SelectWithinRect(const QRect& client, bool add);
  void InvalObj(CPathObj* obj);
  void OnUpdate(int hint, CPathObj* obj, const std::vector<CPathObj*>* list = nullptr);
  CPathMapping OnPrepareDC(bool printing) const;
  void OnInitialUpdate();
  void SetPageSize(int width, int height);
  QSize ScrollSize() const { return scrollSize_; }
  // The scroll position: the client origin within the scrollable area.
  QPoint ScrollPosition() const { return scroll_; }
  void ScrollTo(QPoint p);
  CPoint ClientToDoc(QPoint p) const;
  CRect ClientToDoc(const QRect& r) const;
  QPoint DocToClient(CPoint p) const;
  QRect DocToClient(const CRect& r) const;
  CRect GetSelectionBounds() const;
  void OnDraw(CPathSurface& dc);
  // Printing takes the default printer's page; the end of a preview shows the bars again.
  void OnBeginPrinting() { doc_->UpdatePageSize(); }
  void OnEndPrintPreview();
  // File Print and Print Preview; PrintTo draws the diagram on one page of `printer`.
  void OnFilePrint();
  void OnFilePrintPreview();
  bool PrintTo(QPrinter& printer);
  void DrawGrid(CPathSurface& dc);
  // The variables bar: both grids, or the row of one variable box.
  void FillVariableBar(CPathObj* obj = nullptr);
  void FillGroupCombo();
  void FillModelCombo();
  void ResetEstimateCombo();
  // Commands of the diagram (path_commands.cpp).
  void ShowContextMenu(unsigned flags, QPoint p);
  // The popup (0 empty place, 1 path, 2 observed, 3 latent, 4 text, -1 none) for the object
  // and its items with their states.
  std::vector<PathMenuItem> ContextMenuItems(CPathObj* obj, int* popup);
  std::string CharacteristicsText(CPathObj* obj);
  void Turn(int kind, int code);
  int m_nLastPopup = -1;
  void ConnectBars();
  std::unique_ptr<CSetupPages> m_pPages;
  void SetModelView(int id);
  void SetEstimateKind(int id);
  int RunSetupDialog(int first);
  void BuildSyntax(int id);
  void Run();
  void Fix();
  void Free();
  void SetValue();
  void SetEqual(int id);
  void ShowCharacteristics();
  bool ChangeKind(int id);
  void MakeStraight();
  void Delete();
  void Zoom();
  void Rotate(int id);
  void Flip(int id);
  void Align(int id);
  void EvenSpace(int id);
  void Size(int id);
  void OnOptions();
  void ApplyOptionsToObjects(const korapp::CPathOption& option);
  // Export (path_export.cpp): 1 written, 0 failed.
  int WriteMetafile(const std::string& target);
  void ConvertToGif(const std::string& metafile, const std::string& gif);
  void ExportMetafile();
  void ExportGif();
  // Bars and drag messages.
  void OnTypeBar(int id, int selection);
  void OnGridEdit(int grid, int row, int column);
  void OnGroupMenu(int id);
  bool OnDragStart(int grid, int row);
  int OnDragQuery(unsigned flags, QPoint p);
  int OnDrop(unsigned flags, QPoint p);
  // The Groups submenu's items (text, radio mark) and whether its item is enabled.
  std::vector<std::string> GroupMenuItems(int* checked, bool* enabled) const;
  // Client rectangle of the in-place editor, and its text.
  class QLineEdit* EditBox() const;
  // Mouse capture of a gesture.
  bool m_bCapture = false;
  int m_nDragVar = -1;
  int m_nDragGrid = 0;
  // Renders the view's page into an image of the client area (drawn as on screen).
  QImage Render();

  // Mouse input as the tools get it (key flags, client point).
  void OnLButtonDown(unsigned flags, QPoint p);
  void OnLButtonUp(unsigned flags, QPoint p);
  void OnMouseMove(unsigned flags, QPoint p);
  void OnLButtonDblClk(unsigned flags, QPoint p);
  void OnRButtonDown(unsigned flags, QPoint p);
  void OnRButtonUp(unsigned flags, QPoint p);

  std::vector<CPathObj*> m_selection;
  std::vector<CPathObj*> m_marked;
  int m_bActive = 0;
  int m_nDropVar = -1;
  int m_nToolButton = 0;
  double m_dZoom = 1.0;
  int m_nGroup = 0;
  int m_nEqualSource = -1;
  int m_nEqualStatus = 3;
  int m_bExporting = 0;
  int m_bConceptual = 0;
  int m_bMonochrome = 0;
  CPathTool* m_pCurTool = nullptr;
  // The region the last invalidation asked to repaint (client coordinates).
  QRegion m_invalid;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void InvalidateClient(const QRegion& r);
  void LayoutScrollBars();
  CPathDoc* doc_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  QSize scrollSize_;
  QPoint scroll_;
};

// Tracks a context menu at a screen point; the chosen command id, or 0.
extern std::function<int(class QMenu&, QPoint)> g_trackPopupMenu;

// The drawing tools' entry: the tool of a shape gets the view's mouse input.
class CPathTool {
 public:
  virtual ~CPathTool() = default;
  virtual void OnCancel() { g_nCurShape = 0; }
  virtual void OnLButtonDown(CPathView*, unsigned, QPoint) {}
  virtual void OnLButtonDblClk(CPathView*, unsigned, QPoint) {}
  virtual void OnLButtonUp(CPathView*, unsigned, QPoint) {}
  virtual void OnMouseMove(CPathView*, unsigned, QPoint) {}
  virtual void OnRButtonDown(CPathView*, unsigned, QPoint) {}
};
// The tool of a drawing shape (null when none is installed).
CPathTool* FindTool(int shape);
void SetTool(int shape, CPathTool* tool);
// Makes the nine drawing tools (once) and installs them by shape.
void InstallTools();
// In-place editing of the first selected object's name, value or text.
void AttachEditBox(CPathView* view);
void BeginInPlaceEdit(CPathView* view);
void EndInPlaceEdit(CPathView* view, QPoint point);
// Whether the in-place editor is open.
bool IsEditing();
// Position of the first menu item whose text equals `text` exactly, or -1.
int FindMenuItemByText(const std::vector<std::string>& items, const std::string& text);

// Opens the diagram of a finished run and gives the run's group names and model lines to its
// model.
class CPathRunApply : public korapp::CPathRunResult {
 public:
  korapp::CDocument* OpenRunDiagram(const std::string& pth) override;
  void Apply(korapp::CDocument* pathDoc, const std::vector<std::string>& groups,
             const std::vector<std::string>& lines) override;
  void StoppedRun(const std::string& input, int kind, bool msfWritten, const std::string& reason) override;
};

}  // namespace korpath
