// The text-editor document and view: command, output and converted files; Run and
// Convert; formatting, find and replace, print.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "koredit/editor.h"
#include "korapp/app_util.h"
#include "korapp/view.h"

namespace koredit {

class CKEditView;

// Commands of the view.
enum EditCommand {
  ID_RUN_KORVEL = 9043,
  ID_RUN_GALVIR = 9042,
  ID_RUN_DESIGNFIT = 9080,
  ID_CONVERT_RTF = 505,
  ID_CONVERT_TEX = 521,
  ID_CONVERT_HTM = 522,
  ID_INSERT_FILE = 233,
  ID_INSERT_PICTURE = 612,
  ID_EDIT_UNDO = 57643,
  ID_EDIT_REDO = 57644,
  ID_EDIT_CLEAR = 57632,
  ID_EDIT_COPY = 57634,
  ID_EDIT_CUT = 57635,
  ID_EDIT_PASTE = 57637,
  ID_EDIT_SELECT_ALL = 57642,
  ID_EDIT_FIND = 57636,
  ID_EDIT_FIND_NEXT = 613,
  ID_EDIT_REPLACE = 57641,
  ID_STYLE_BOLD = 9000,
  ID_STYLE_ITALIC = 9001,
  ID_STYLE_UNDERLINE = 9002,
  ID_STYLE_STRIKE = 9003,
  ID_STYLE_SUB = 9251,
  ID_STYLE_SUPER = 9252,
  ID_STYLE_NORMAL = 9250,
  ID_ALIGN_LEFT = 9005,
  ID_ALIGN_CENTRE = 9006,
  ID_ALIGN_RIGHT = 9007,
  ID_ALIGN_JUSTIFY = 9008,
  ID_SPACING_SINGLE = 9009,
  ID_SPACING_ONEHALF = 9010,
  ID_SPACING_DOUBLE = 9011,
  ID_FONT = 9004,
  ID_FORMAT = 9254,
  ID_PARAGRAPH = 9256,
  ID_SHOW_MARKS = 9253,
  ID_AUTO_LINEBREAK = 9255,
  ID_PRINT_PREVIEW = 57609,
  ID_PRINT = 57607,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_EDIT_BAR = 9257,
  ID_VIEW_TOOLBAR = 59392,
};

// Find and replace dialogs: find text 1152, replace text 1153, whole word 1040, match
// case 1041, Find Next 1, Replace 1024, Replace All 1025, Cancel 2.
enum FindDialog { IDD_FIND = 1540, IDD_REPLACE = 1541, IDC_FIND_TEXT = 1152, IDC_REPLACE_TEXT = 1153,
                  IDC_WHOLE_WORD = 1040, IDC_MATCH_CASE = 1041, IDC_REPLACE = 1024, IDC_REPLACE_ALL = 1025 };

class CKEditDoc : public korapp::CDocument {
 public:
  CKEditDoc();
  ~CKEditDoc() override;

  bool OnNewDocument() override;
  bool OnOpenDocument(const QString& path) override;
  virtual bool OnSaveDocument(const QString& path);
  // Save As (57604); false when cancelled or the file was not written.
  bool OnSaveAs();
  // Save (57603): Save As for an untitled document.
  bool DoFileSave();
  // Asks to save a changed document: false when the user cancels or the save fails.
  bool SaveModified();
  // Copies the source file into the target; nothing when either cannot be opened.
  static void CopyFile(const QString& source, const QString& target);

  CKEditView* view() const { return view_; }

 protected:
  // A document whose view is made by `makeView`; with `inFrame` false the caller places the
  // view in a window of its own.
  CKEditDoc(const std::function<CKEditView*(CKEditDoc*)>& makeView, bool inFrame);

 private:
  QPointer<CKEditView> view_;
  QString metafile_;  // the metafile open when Save As began
};

class CKEditView : public korapp::CView {
 public:
  explicit CKEditView(CKEditDoc* doc, QWidget* parent = nullptr);
  ~CKEditView() override;

  CEditor* editor() const { return editor_; }
  CKEditDoc* document() const { return static_cast<CKEditDoc*>(GetDocument()); }

  virtual int OnNewDoc();
  virtual int OnOpenDoc(const QString& path, unsigned loadMessage);
  virtual int OnSaveDoc(const QString& path, unsigned saveMessage);
  virtual int SetAlign(unsigned short align);
  virtual int ToggleStyle(unsigned short bit);
  virtual int SetSpacing(unsigned short spacing);
  int OnSaveWMF(const QString& metafile, const QString& path);

  int OnRun(unsigned command);
  // False when the report of the run may be another command file's and the user keeps it.
  static bool reportMayBeReplaced(const QString& input, const QString& output);
  int OnConvert(unsigned command);
  bool OnUpdateRun(int command) const;

  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  void OnActivateView(bool active) override;
  // The syntax or output menu, by the document's type.
  int MenuResource() const override;
  bool active() const { return active_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void watchChanges();
  void OnFind(bool replace);
  void OnFindNext();
  void OnFont();
  void OnInsertFile();
  void OnInsertPicture();
  void OnPrint();
  void OnPreview();
  void OnParagraph();
  void OnFormat();
  void OnDelete();
  void OnPaste();

  CEditor* editor_;
  bool active_ = false;
  FindRequest find_;
};

}  // namespace koredit
