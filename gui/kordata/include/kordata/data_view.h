// KorData: the data view, a spreadsheet of the data document in pages of 1000 variables over
// the grid control; rows are read from the document's temporary data file on request.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korapp/view.h"
#include "kordata/data_view_tbl.h"
#include "kordata/galvir_syntax.h"

class QPrinter;

namespace kordata {

class CDataDoc;
struct WizardPages;

class CDataView : public korapp::CView {
 public:
  static constexpr int kPageColumns = 1000;
  static constexpr int ID_GRID = 65000;

  explicit CDataView(CDataDoc* doc, QWidget* parent = nullptr);
  ~CDataView() override;

  CDataDoc* GetDataDoc() const { return doc_; }
  CDataViewTbl* Grid() const { return grid_; }
  // The number pictures of a field width and decimals: "####0.##" and "b#####.##" for 8 and 2.
  static std::string Picture(int width, int decimals);
  static std::string PictureB(int width, int decimals);
  const std::string& GetPicture() const { return szPicture_; }

  // The kind of the selection: -1 none yet, 0 cells, 1 cases, 2 variables.
  int QueryMenuType() const { return nSelKind_; }
  void OnSelectionChanged();
  int ColumnPage() const { return nColPage_; }
  int LastPage() const;

  void BuildColumns();
  void RefreshRows();
  // Row headers: case numbers, or for a matrix the names, "Mean" and "Std.Dev".
  QString RowHeader(long row) const;
  // Answers a row request record (1131-1136); 1 when answered.
  long OnRowRequest(unsigned message, korutils::GridRowRequest& request);

  // Copy takes the current cell's value; Paste writes it into the current cell (raw data).
  void OnEditCopy();
  void OnEditPaste();
  // A new value of a cell of the page (raw data only): written to the temporary data file.
  bool SetCellValue(long row, int column, double value);
  // The grid's end of a cell edit: the typed number goes to the temporary data file; a text
  // that is no number leaves the value as it was.
  void OnCellEdited();

  // The data toolbar follows the active data view.
  void OnActivateView(bool active) override;
  bool IsActive() const { return bActive_; }

  // GALVIR procedures.  The end code of a procedure dialog: 3 run (IDOK), 2 syntax (1137),
  // 1 cancel (IDCANCEL), 0 anything else.
  static int MapDialogResult(int code);
  // Writes the command file beside the data file with `lines`, then opens it (action 2) or runs
  // galvir27 of `kind` on it and opens the report (action 3).  The launcher's status, or -2
  // when nothing ran.
  int RunGalvir(int action, const std::vector<std::string>& lines, long nMode = 1, int bRE = 0,
                unsigned kind = 1, int noIter = 0);
  void OnOutputOptions();
  void OnRecode();
  void OnSelectData();
  void OnBootstrap();
  // Homogeneity Test, Equal and Fix Thresholds, Normal Scores (COrdinalListDlg::Kind).
  void OnOrdinalList(int kind);
  void OnImpute();
  void OnRegressions(bool twoStage);
  void OnFactorAnalysis();
  void OnDataScreening();
  void OnDeleteMissing();
  void OnCompute();
  // Censored (false) or Logistic (true) Regressions.
  void OnRoleRegression(bool logistic);
  void OnProbit();
  void OnMultipleImputation();
  // The Graphs menu: Univariate (9031), Bivariate (9032) and Multivariate (9033).
  void OnGraphUnivariate();
  void OnGraphBivariate();
  void OnGraphMultivariate();

  // Data editing: cases and variables inserted or deleted, variables defined, cases sorted,
  // the case weight, the survey design and the column format.
  void OnDeleteCases();
  void OnInsertCases();
  void OnDeleteVariables();
  void OnInsertVariables();
  void OnDefineVariables();
  void OnSortCases();
  void OnWeightCases();
  void OnDataFormat();
  void OnSurveyDesign();
  // Rewrites of the temporary data file through a work file; false (data unchanged) when the
  // work file cannot be made.  Ranges are rows or variables first to end - 1.
  bool OpenTempWorkFile(std::string& name, std::FILE*& file);
  bool AppendEmptyRows(int count);
  bool DeleteRows(int first, int end);
  bool DeleteColumns(int first, int end);
  bool InsertEmptyRows(int pos, int count);
  bool InsertEmptyColumns(int pos, int count);
  // `count` columns of zeros after the last of `oldVars` variables of every case.
  bool AppendEmptyColumns(int oldVars, int count);
  // Scrolls the page to variable `var` and selects its column.
  void ShowColumn(int var, bool select);
  bool PendingEdit() const { return bPendingEdit_; }

  // Wizards of nivostat7 (linear, nonlinear) and DesignFit: their pages live as long as the
  // view; Finish writes the command file beside the data file and opens it.
  WizardPages& Wizards();
  void RunNivoWizard(int page);
  void RunNonlinearWizard(int page);
  void RunDesignFitWizard(int page);
  void WriteNivoSyntax();
  void WriteNonlinearSyntax();
  void WriteDesignFitFile();

  // Save (57603) and Save As (57604): the edits go to the file; false when nothing was written
  // (the document stays modified after a message).
  bool OnFileSave(bool saveAs);
  // Print and Print Preview: the sheet as shown.
  void OnFilePrint();
  void OnFilePrintPreview();
  void PrintTo(QPrinter& printer);

  // Every command the view handles reports its state.
  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, korapp::CCmdUI& ui) override;
  int MenuResource() const override { return korapp::kMenuData; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  bool RawGvd() const;
  // Pixels of each column of the page: at least `chars` digits, its heading whole and its
  // values with `decimals` decimals whole.
  std::vector<int> ColumnWidths(int chars, int decimals) const;
  bool CurrentCell(long& row, int& column) const;
  // The current row and column of the editing commands; false when there is none.
  bool CurrentRow(long& row) const;
  bool CurrentColumn(int& column) const;
  // Copies the temporary data file through a work file: `copy` reads `in` and writes `out`.
  bool RewriteTempFile(const std::function<bool(std::FILE* in, std::FILE* out)>& copy);
  // A run whose engine rewrites the saved data set (Recode, Compute): the user's edits are
  // saved first and the data read again after a status of 1.
  void RunRewriting(int action, std::vector<std::string> lines, const GALOUSTRUCT& ou, const char* serious);
  // Ends an edit still open in the grid.
  void CommitPendingEdit();
  // Saves a modified document (or asks for a name when it has none); false when not saved.
  bool SaveFirst(bool always);
  bool OnWizardCommand(int id);
  // Writes a wizard's command file beside the data file, named with `ext`, the text made from
  // the data file's path, and opens it; false after a message when nothing was written.
  bool WriteCommandFile(const std::function<std::string(const std::string& data)>& text, const char* ext = ".GV2");
  // The command file to write in place of `proposed` (the user asked before a file of the
  // user's is replaced); empty when nothing is to be written.
  std::string ClaimCommandFile(const std::string& proposed, const char* ext) const;
  // Opens the report of a finished run of the last command file, or says that there is none.
  void ReportRun(int status, const char* serious = nullptr);
  // Opens a file through the application.
  static void OpenFile(const std::string& path);

  CDataDoc* doc_;
  CDataViewTbl* grid_;
  int nSelKind_ = -1;
  int nColPage_ = 0;
  std::string szPicture_, szPictureB_;
  bool bActive_ = false;
  bool bPendingEdit_ = false;
  double dClipValue_ = 0.0;
  std::vector<double> aRowCache_;
  std::unique_ptr<WizardPages> wizards_;
  std::string szCommand_;  // the command file of the last galvir27 run or syntax
};

}  // namespace kordata
