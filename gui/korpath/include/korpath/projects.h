// KORVEL (.KPJ) and TALMORE (.YPJ) projects: command files tied to their model, with the
// setup pages, Run with reload, Initialize and the syntax builders; the TALMORE window with
// its keypad under the editor.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <memory>
#include <utility>
#include <vector>

#include "koredit/kedit.h"
#include "korpath/korstruct.h"
#include "korpath/setup_dialogs.h"
#include "korpath/wizard_dialogs.h"

namespace korutils {
class CDDListBox;
}

namespace korpath {

// Commands of the project menus.
enum ProjectCommand {
  ID_DUMP_MODEL = 9041,
  ID_RUN = 9043,
  ID_RUN_GALVIR = 9042,
  ID_INITIALIZE = 9050,
  ID_BUILD_KORVEL = 9052,
  ID_BUILD_TALMORE = 9051,
  ID_SETUP_TITLE = 36080,
  ID_SETUP_GROUPS = 36081,
  ID_SETUP_VARIABLES = 36082,
  ID_SETUP_DATA = 36083,
  ID_MODEL_OBSERVED = 36037,
  ID_MODEL_LATENT = 36038,
  ID_MODEL_PARAMETERS = 36045,
  ID_MODEL_CONSTRAINTS = 36044,
  ID_OUTPUT_ESTIMATIONS = 36052,
  ID_OUTPUT_SELECTIONS = 36054,
  ID_OUTPUT_SAVE = 36053,
  ID_OUTPUT_TALMORE = 36065,
  ID_FILE_SAVE = 57603,
  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_PREVIEW = 57609,
};

// The setup dialogs a view owns, shown one page at a time.
class CSetupPages {
 public:
  explicit CSetupPages(QWidget* parent);
  // Shows page `page` over the model; the dialog's result (1 OK, 2 Cancel, 100 Next, 344
  // Previous), or 0 when the page cannot be shown (after a message).
  int Show(int page, CKorstruct* model, const QString& path, int dataMode);
  // One page of a wizard: the pages its Next and Previous lead to (0: none).
  struct Step {
    int page, next, previous;
  };
  // Shows the pages from `page` on, moving by Next and Previous through `steps`; the page
  // that ended the loop and its result (0 when the page is not one of the steps).
  std::pair<int, int> Walk(int page, const std::vector<Step>& steps, CKorstruct* model, const QString& path,
                           int dataMode);
  // Whether the Data page changed the data of a model whose command file of `kind` (0 KORVEL,
  // 1 TALMORE) is out of step.
  bool DataChanged(const CKorstruct& model, int kind) {
    return data_.m_nModified == 1 && model.m_nModelType > 0 && model.m_bRebuild[kind] != 0;
  }
  // Whether OK on one of the first four pages leaves a command file of `kind` to rebuild.
  bool PageChanged(int page, const CKorstruct& model, int kind);
  CDataDlg& Data() { return data_; }
  CLabelsDlg& Labels() { return labels_; }
  CTitleDlg& Title() { return title_; }
  // Whether Labels was left by Next or Previous with edited names since the last call.
  bool TakeNamesEdited() { return std::exchange(namesEdited_, false); }

 private:
  bool namesEdited_ = false;
  CTitleDlg title_;
  CGroupNamesDlg groups_;
  CLabelsDlg labels_;
  CSelectObsDlg observed_;
  CSelectObsDlg latent_;
  CModelParamDlg params_;
  CTalOutputsDlg talOutputs_;
  CDataDlg data_;
  CConstraintsDlg constraints_;
  CEstimationsDlg estimations_;
  CSaveMatricesDlg save_;
  CSelectionsDlg selections_;
};

class CKorEditView;

// A KORVEL project: the text editor's document with the project's model.
class CKorDoc : public koredit::CKEditDoc {
 public:
  CKorDoc();
  ~CKorDoc() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const QString& path) override;
  bool OnSaveDocument(const QString& path) override;
  CKorEditView* GetKorEditView() const;
  CKorstruct* model() const { return m_pModel.get(); }
  const std::shared_ptr<CKorstruct>& sharedModel() const { return m_pModel; }

 private:
  std::shared_ptr<CKorstruct> m_pModel;
};

class CKorEditView : public koredit::CKEditView {
 public:
  explicit CKorEditView(koredit::CKEditDoc* doc);
  int MenuResource() const override { return korapp::kMenuKorvelProject; }
  CKorDoc* korDoc() const { return static_cast<CKorDoc*>(GetDocument()); }
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  void OnRun();
  void OnBuildSyntax(int id);
  void OnInitialize();
  void RunWizard(int page);
  CSetupPages& pages() { return pages_; }

 private:
  void Rebuild();
  CSetupPages pages_;
};

class CTalEditView;
class CTalDlgView;
class CSplitFrame;

// A TALMORE project: the editor on top, the keypad below, one model.
class CTalDoc : public koredit::CKEditDoc {
 public:
  CTalDoc();
  ~CTalDoc() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const QString& path) override;
  bool OnSaveDocument(const QString& path) override;
  CTalEditView* GetEditView() const;
  CTalDlgView* GetKeypadView() const;
  CSplitFrame* frameWindow() const { return frame_; }
  CKorstruct* model() const { return m_pModel.get(); }
  const std::shared_ptr<CKorstruct>& sharedModel() const { return m_pModel; }

 private:
  std::shared_ptr<CKorstruct> m_pModel;
  QPointer<CSplitFrame> frame_;
};

// Messages of the TALMORE views (custom events of type QEvent::User + number).
enum TalMessage { kMsgKeypadText = 1127 };

class CTalEditView : public koredit::CKEditView {
 public:
  explicit CTalEditView(koredit::CKEditDoc* doc);
  ~CTalEditView() override;
  CTalDoc* talDoc() const { return static_cast<CTalDoc*>(GetDocument()); }
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  void OnRun();
  bool OnBuildSyntax(int id);
  void OnInitialize();
  void RunSetupWizard(int page);
  bool OnUpdateFileSave();
  // The keypad's text (the words "BackSpace" and "CarrigeReturn" press those keys).
  long OnInsertKeypadText(int id, const char* text);
  // Drag of names from the keypad lists 328 (observed) and 330 (latent).
  long OnBeginDrag(int id, QListWidget* list);
  long OnDropQuery();
  long OnDropVariables();
  CSetupPages& pages() { return pages_; }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Rebuild(int source);
  CSetupPages pages_;
  int m_nDragSource = 0;
  int m_nDragCount = 0;
  std::unique_ptr<int[]> m_pDragItems;
};

// The keypad form (dialog 190) under the TALMORE editor.
class CTalDlgView : public korapp::CView {
 public:
  static constexpr int IDD = 190;
  CTalDlgView(CTalDoc* doc, CTalEditView* editor);
  bool OnCmdMsg(int id) override;
  void OnInitialUpdate();
  void FillVariableLists();
  void OnKeypad(int id);
  korutils::CDDListBox* observedList() const { return m_observedList; }
  korutils::CDDListBox* latentList() const { return m_latentList; }

 protected:
  bool event(QEvent* e) override;

 private:
  void RunWizard(int page);
  CTalDoc* talDoc() const { return static_cast<CTalDoc*>(GetDocument()); }
  QPointer<CTalEditView> editor_;
  korutils::CDDListBox* m_observedList;
  korutils::CDDListBox* m_latentList;
  CSetupPages pages_;
};

// The TALMORE project window: the editor pane over the keypad pane; the project's commands
// go to the editor pane whichever pane has the focus.
class CSplitFrame : public korapp::CView {
 public:
  CSplitFrame(CTalDoc* doc, CTalEditView* editor);
  // Splits a client area of `size`: keypad H / 4 high, editor 3 x (H / 4).
  void OnCreateClient(QSize size);
  QSplitter* splitter() const { return m_wndSplitter; }
  CTalEditView* editPane() const { return editor_; }
  CTalDlgView* keypadPane() const { return keypad_; }
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  void OnActivateView(bool active) override;
  int MenuResource() const override { return korapp::kMenuTalmoreProject; }
  void OnDumpModel();

 private:
  QSplitter* m_wndSplitter;
  QPointer<CTalEditView> editor_;
  CTalDlgView* keypad_;
};

// Entry of the library and its document templates.
void PATH_InitDLL();
void AddTemplateKorType();
void AddTemplatePathType();
void AddTemplateTalType();

// True when the path names an existing file that is not a folder.
bool FileExists(const QString& path);
// Enables the dialog's OK button (1) when the text of its control 1010 is a base-10 number
// above 0; nothing when either control is missing.
void EnableOkIfPositive(QWidget* dialog);

}  // namespace korpath
