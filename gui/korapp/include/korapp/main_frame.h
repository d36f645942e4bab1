// The main window with its tool, status, type, variable, palette, editor and spreadsheet
// bars, the font dialog, the drag-cursor window and the About and splash boxes.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFontDialog>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korapp/options.h"
#include "korapp/view.h"
#include "korutils/data_table.h"

class QLabel;
class QMdiArea;
class QMdiSubWindow;

namespace korapp {

// Command ids of the frame's bars and menus.
enum FrameCommand {
  ID_VIEW_TOOLBAR = 59392,
  ID_APP_ABOUT = 57664,
  IDW_STATUS_BAR = 59393,
  IDR_MAINFRAME = 124,
  IDD_VARBAR = 9048,
  IDC_VAR_OBSERVED = 9038,
  IDC_VAR_LATENT = 9039,
  IDD_TYPEBAR = 499,
  IDC_TYPE_GROUPS = 9068,
  IDC_TYPE_MODELS = 9069,
  IDC_TYPE_ESTIMATES = 9070,
  IDR_PALETTE = 9071,
  IDR_EDITBAR = 322,
  IDR_DATABAR = 516,
};

// Tool-bar switches of CProjOption.
enum BarSwitch { kSwitchTypeBar = 2, kSwitchVarBar = 3, kSwitchPalette = 4, kSwitchEditBar = 5, kSwitchDataBar = 6 };

// View kinds of ToggleBarVisible.
enum ViewKind : unsigned { kPathView = 0, kTextView = 1, kTextView2 = 2, kDataView = 3 };

// A bar made from a dialog: the initialisation step runs after creation.
class CDialogBarEx : public QToolBar {
 public:
  explicit CDialogBarEx(QWidget* parent = nullptr) : QToolBar(parent) {}
  // Creation and the initialisation step; false when either fails.
  bool Create(QWidget* parent, int id);
  virtual bool OnInitDialogBar() { return true; }
};

// Model and estimate choice of path diagrams.
class CTypesBar : public CDialogBarEx {
 public:
  CTypesBar();
  bool OnInitDialogBar() override;
  QComboBox* groups() const { return groups_; }
  QComboBox* models() const { return models_; }
  QComboBox* estimates() const { return estimates_; }
  int estimateIndex = 0, groupIndex = 0, modelIndex = 0;
  // Receives the command (combo box id) posted on a selection change.
  std::function<void(int id, QComboBox* box)> onSelect;

 private:
  QComboBox* groups_;
  QComboBox* models_;
  QComboBox* estimates_;
};

// Observed and latent variable lists to drag onto diagrams.
class CVarBar : public QDockWidget {
 public:
  CVarBar();
  korutils::CDataVarTbl& observed() { return grids_[0]; }
  korutils::CDataVarTbl& latent() { return grids_[1]; }
  // Lays the grids out in a client area of `height` by `width`.
  void layoutGrids(int width, int height);
  // The column headings of the observed and the latent variables ("Y" and "Eta" at first).
  void SetHeadings(const QString& observed, const QString& latent);
  // Widens the name columns to the longest name and the bar to its grids, after a fill.
  void FitToNames();
  // The width the grids need to show their columns whole.
  int neededWidth() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* client_;
  korutils::CDataVarTbl grids_[2];
};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // The tool-bar switches the bars follow (the project option record).
  void setProjOption(CProjOption* option) { proj_ = option; }
  // Bar buttons, menu items and the frame's own commands go here.
  void setCommandHandler(std::function<void(int)> handler) { commands_ = std::move(handler); }
  // The commands the application handles itself (enabled in every menu) and its recent files.
  void setAppCommands(std::function<bool(int)> handles) { appCommands_ = std::move(handles); }
  void setRecentFiles(std::function<std::vector<QString>()> files) { recentFiles_ = std::move(files); }

  // The menu bar of menu resource `id` (menus.h); the active view's is shown.
  void ShowMenu(int id);
  int MenuShown() const { return menuShown_; }
  // The state of a menu command: the application's own are enabled; the others as the active
  // view reports them, greyed when no view handles them.
  CCmdUI CommandState(int id) const;
  // Sets the state of every item of `menu` (and its submenus).
  void UpdateMenu(QMenu* menu);
  // The item of command `id` in the menu bar shown; null when there is none.
  QAction* FindMenuCommand(int id) const;
  // The buttons of the tool, palette, editor and spreadsheet bars take their commands' states.
  void UpdateBars();

  void SetPaneText(int pane, const QString& text);
  QString paneText(int pane) const;

  // Views: one MDI child each; the active one gets the commands.
  QMdiArea* mdiArea() const { return mdi_; }
  void AddView(CView* view, const QString& title);
  // Window > Cascade: the open views at a readable size, each one title bar below the last.
  void CascadeViews();
  // Views still titled "Untitled", and the views of `reread` (a document that read another
  // file), take their document's file name.
  void RetitleViews(const CDocument* reread = nullptr);
  CView* GetActiveView() const;
  void ActivateView(CView* view);

  // Commands that nobody reports handled are disabled while this is on (the default).
  void SetAutoMenuEnable(bool on) { autoMenuEnable_ = on; }
  bool GetAutoMenuEnable() const { return autoMenuEnable_; }
  // The state of command `id` as the active view reports it; a command it does not report
  // stays enabled only while automatic disabling is off.
  CCmdUI UpdateCommand(int id) const;

  QStatusBar* GetStatusBar() const;
  CVarBar* GetVarBar() const { return varBar_; }
  CTypesBar* GetTypeBar() const { return typeBar_; }
  QComboBox* GetTypeBarGroup() const { return typeBar_->groups(); }
  QComboBox* GetTypeBarModel() const { return typeBar_->models(); }
  QComboBox* GetTypeBarEst() const { return typeBar_->estimates(); }
  QToolBar* GetDataBar() const { return dataBar_; }
  QToolBar* GetEditBar() const { return editBar_; }
  QToolBar* GetPaletteBar() const { return paletteBar_; }
  QToolBar* GetToolBar() const { return toolBar_; }

  // Show and hide commands and their check marks.
  void OnViewToolBar();
  void OnViewTypeBar();
  void OnViewVarBar();
  void OnViewPaletteBar();
  void OnViewEditBar();
  void OnViewDataBar();
  bool OnUpdateToolBarMenu() const { return shown(toolBar_); }
  bool OnUpdateTypeBarMenu() const { return shown(typeBar_); }
  bool OnUpdateVarBarMenu() const { return shown(varBar_); }
  bool OnUpdatePaletteBarMenu();
  bool OnUpdateEditBarMenu() const { return shown(editBar_); }
  bool OnUpdateDataBarMenu() const { return shown(dataBar_); }

  // The View menu's Groups submenu: one radio item per group (commands 32773 on), rebuilt
  // by the active diagram.
  QMenu* GroupsMenu();
  void RebuildGroupsMenu(const std::vector<std::string>& items, int checked, bool enabled);

  // Shows and hides the bars of a view kind when a view is (de)activated.
  void ToggleBarVisible(unsigned kind, int show);
  void SetBarExtraStyle(QToolBar* bar, Qt::ToolBarAreas areas, int dock, Qt::ToolBarArea dockArea);

  // Whether a bar is meant to be seen (independent of the frame being shown).
  static bool shown(const QWidget* bar) { return bar && !bar->isHidden(); }

  // Exit has asked about the changed documents: the window closes without asking again.
  void SetExitConfirmed(bool confirmed) { exitConfirmed_ = confirmed; }

  // The status bar's key panes CAP, NUM and SCRL: enabled while the key is on.
  const std::vector<QLabel*>& keyIndicators() const { return indicators_; }

 protected:
  // Closing the window is File Exit: changed documents are asked about first.
  void closeEvent(QCloseEvent* e) override;
  // The lock keys' states, from every key.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool exitConfirmed_ = false;
  std::vector<QLabel*> indicators_;
  QToolBar* makeBar(const QString& title, int id, std::initializer_list<int> buttons);
  void showBar(QWidget* bar, bool show);
  void PlacePalette();
  unsigned sw(int k) const { return proj_ ? proj_->toolbar[k] : 1; }
  void setSw(int k, unsigned v) {
    if (proj_) proj_->toolbar[k] = v;
  }

  QLabel* pane0_;
  QMdiArea* mdi_;
  QPointer<CView> active_;
  QToolBar* toolBar_;
  CTypesBar* typeBar_;
  QToolBar* paletteBar_;
  CVarBar* varBar_;
  QToolBar* editBar_;
  QToolBar* dataBar_;
  CProjOption* proj_ = nullptr;
  QMenu* groups_ = nullptr;
  std::function<void(int)> commands_;
  std::function<bool(int)> appCommands_;
  std::function<std::vector<QString>()> recentFiles_;
  int menuShown_ = 0;
  void activeChanged();
  bool autoMenuEnable_ = true;
};

// The system font dialog on a logical font and a colour.
class CFontDlg : public QFontDialog {
 public:
  static constexpr unsigned kInitToLogFont = 0x40, kPrinterFonts = 0x2, kScreenFonts = 0x1, kEffects = 0x100;
  CFontDlg(LogFont* font, Colour* colour, unsigned flags, QPaintDevice* printer = nullptr, QWidget* parent = nullptr);
  // 1 on OK (font and colour written back), 2 on cancel.
  int DoModal();
  unsigned flags() const { return flags_; }

 private:
  LogFont* font_;
  Colour* colour_;
  unsigned flags_;
};

// The drag-cursor window: follows the mouse, asks the windows under it (1124) and drops
// (1125).  Mode 0: the parent of the window under the pointer, point unmapped; mode 1:
// that window itself, point in its client coordinates.  It holds no mouse grab: it watches
// the application's mouse events, ends at the release and is cancelled by Escape, by a press
// or when the application loses the focus.  Deletes itself at the end.
class CDdcWnd : public QWidget {
 public:
  CDdcWnd(QWidget* source, unsigned mode);
  ~CDdcWnd() override;
  void OnMouseMove(unsigned keyFlags, QPoint global);
  void OnLButtonUp(unsigned keyFlags, QPoint global);
  // Ends the drag without a drop.
  void Cancel();
  QWidget* candidate() const { return candidate_; }
  bool dropCursor() const { return dropCursor_; }
  bool ended() const { return ended_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void End();
  QPointer<QWidget> candidate_;
  unsigned mode_;
  bool dropCursor_ = false;
  bool ended_ = false;
};

// The splash box's picture button (327, disabled): the picture framed in black with a
// dark-grey shadow along the right and bottom edges.
class CSplashButton : public QWidget {
 public:
  static constexpr int ID = 327;
  explicit CSplashButton(QPixmap picture, QWidget* parent = nullptr);
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QPixmap picture_;
};

// About (IDD 411) and splash (IDD 418) boxes.
class CAboutDlg : public QDialog {
 public:
  static constexpr int IDD = 411, IDD_SPLASH = 418, IDC_VERSION = 9000, IDC_YEAR = 9001;
  explicit CAboutDlg(bool splash = false, QWidget* parent = nullptr);
  // Fills controls 9000 and 9001 from the program's version record.
  void OnInitDialog();
  QLabel* versionLabel() const { return version_; }
  QLabel* yearLabel() const { return year_; }

 private:
  QLabel* version_;
  QLabel* year_;
};

}  // namespace korapp
