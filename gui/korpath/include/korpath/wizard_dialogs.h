// The setup wizard's pages that describe a model: Title and Comments (141), Group Names (137),
// Labels (136) with its variable-list dialogs (429, 139), the variable selection (9001), Model
// Parameters (9002) with Matrix Data Entry (9003), and TALMORE Outputs (9005).  The grids are
// KorUtils' grid control, reached through its messages; the grid operations shared by the
// pages (row count, cell text, delete, insert and move of rows, word changes) are below.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "korpath/setup_dialogs.h"
#include "korutils/data_table.h"

namespace korpath {

// ---------------------------------------------------------------- grid operations

// Read-modify-write of a grid word: `get` returns it (1026, 1033, 1175), `set` stores it
// (1027, 1034, 1176); -2 and nothing written when the grid has no window.
long ModifyGridWord(const korutils::CTblRef& ref, unsigned get, unsigned set, long setBits, long clearBits,
                    quintptr wParam = 0);
// Number of rows; 0 for a grid without a window.
int GridRowCount(const korutils::CDataTbl& grid);
QString GridCellText(const korutils::CDataTbl& grid, unsigned column, int row);
void SetGridCellText(const korutils::CDataTbl& grid, unsigned column, int row, const QString& text);
// Name grids: the first cell of row `row` (1066).
QString GridRowText(const korutils::CDataTbl& grid, int row);
std::vector<int> SelectedGridRows(const korutils::CDataTbl& grid);
// Delete key: the selected rows after the question; false when nothing was deleted.
bool DeleteSelectedRows(const korutils::CDataTbl& grid);
// Insert key: an empty row after the first selected row, or at the end.
void InsertGridRow(const korutils::CDataTbl& grid);
// Moves the first selected row one place down or up.
void MoveGridRow(const korutils::CDataTbl& grid, bool down);
// The key of a key notification (35): 46 Delete, 45 Insert.
bool HandleGridKey(const korutils::CDataTbl& grid);

// ---------------------------------------------------------------- variable lists

// Splits "var12" into "var" and "12" (digits at the end; both parts trimmed).
std::pair<QString, QString> SplitBaseIndex(const QString& text);

// Add/Read Variables (IDD 429): a list of observed names, or the file to read them from.
class CAddReadVarDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 429;
  explicit CAddReadVarDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnReadFromFile();
  void OnAddList();
  void OnBrowse();
  void OnOK();
  int m_nFirst = -1;
  int m_nLast = -1;
  QString m_strBase;
  int m_nMode = 0;      // 0 read from a file, 1 a list
  QString m_strEntry;
  int m_nFileKind = 0;  // 0 KORVEL system data, 1 GALVIR system data

 private:
  void Take();
  void Show();
  void SetEntryMode(int mode);
};

// Add Variables (IDD 139): a list of latent names.
class CAddVarDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 139;
  explicit CAddVarDlg(QWidget* parent = nullptr);
  void OnOK();
  int m_nFirst = -1;
  int m_nLast = -1;
  QString m_strName;
};

// ---------------------------------------------------------------- pages

// Title and Comments (IDD 141).
class CTitleDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 141;
  explicit CTitleDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void StoreTitle();
  void OnNext();
  void OnOK();
  int m_bModified = 0;
};

// Group Names (IDD 137).
class CGroupNamesDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 137;
  explicit CGroupNamesDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnGridNotify(int code);
  bool SaveGroupNames();
  void OnEnd(int result);
  korutils::CDataTbl& Grid() { return grid_; }
  int m_nModified = -1;

 private:
  korutils::CDataTbl grid_;
};

// Labels (IDD 136): observed and latent names.
class CLabelsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 136;
  explicit CLabelsDlg(QWidget* parent = nullptr);
  void SetProjectPath(const QString& path) { m_strPath = path; }
  void OnInitDialog();
  void OnGridNotify(int latent, int code);
  void MoveRow(int id);
  void OnAddReadVariables();
  void OnAddLatent();
  int ReadNamesFromGVD(const QString& path);
  int ReadNamesFromDSF(const QString& path);
  bool SaveObservedNames();
  bool SaveLatentNames();
  void OnEnd(int result);
  korutils::CDataTbl& Grid(int latent) { return latent ? latent_ : observed_; }
  int m_bNamesChanged = 0;
  int m_bRemoved = 0;
  int m_bWarnRemove = 0;
  int m_bWarnRemove2 = 0;
  // The variable-list dialogs run here (a test sets their answers and result instead).
  std::function<int(CAddReadVarDlg&)> runAddRead;
  std::function<int(CAddVarDlg&)> runAddLatent;

 private:
  bool SaveNames(int latent);
  void AppendNames(korutils::CDataTbl& grid, const QString& base, int first, int last);
  korutils::CDataTbl observed_, latent_;
  QString m_strPath;  // the project's file: data files in its folder are named relative to it
};

// Variable selection (IDD 9001): the dependent and independent variables of one class.
class CSelectObsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9001;
  explicit CSelectObsDlg(QWidget* parent = nullptr);
  void SetMode(int observed) { m_nMode = observed; }
  void OnInitDialog();
  void OnSelect(int dependent);
  void OnRemove(int dependent);
  void CompactColumn(unsigned column, const std::vector<int>& vacated, int count);
  void CountKinds();
  void FillKindColumns();
  void StoreSelection();
  korutils::CDataTbl& Grid() { return grid_; }
  int m_nMode = 1;
  int m_bChanged = 0;
  int m_nShown = 0;
  int m_nIndependent = 0;
  int m_nDependent = 0;
  std::vector<std::pair<QString, int32_t>> m_work;

 private:
  void Paint(int row, int32_t code);
  korutils::CDataTbl grid_;
};

// Model Parameters (IDD 9002): forms and modes of the matrices per group.
class CModelParamDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9002;
  explicit CModelParamDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void FillFormModeCombos(bool groupModes);
  void OnMatrixSelChange();
  void OnFormSelChange();
  void OnModeSelChange();
  void OnGroupSelChange();
  void OnDefault();
  void ApplyFormsAndModes();
  void OnSpecify();
  void OnNewParams();
  // Matrix Data Entry runs here (a test drives it instead).
  std::function<int(class CMatrixEntryDlg&)> runEntry;
  int m_nCurGroup = 0;
  int m_nCurMatrix = -1;
  int m_nCurForm = -1;
  int m_nCurMode = 0;
  std::vector<std::array<uint8_t, 28>> m_choices;
  std::vector<std::array<int, 14>> m_changed;

 private:
  void FillList(const uint8_t* form, const uint8_t* mode);
  void ReadListBack();
  std::vector<int> Listed() const;
};

// Matrix Data Entry (IDD 9003): the elements of one matrix of one group.
class CMatrixEntryDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9003;
  CMatrixEntryDlg(int matrix, int form, int group, QWidget* parent = nullptr);
  void OnInitDialog();
  void PaintCellsByStatus();
  void OnMark(int status);  // 1 Fix, 2 Free
  void OnDefault();
  void PaintDefaultPattern();
  void OnOK();
  void SaveMatrixValues();
  korutils::CDataTbl& Grid() { return grid_; }
  int m_nMatrix;
  int m_nForm;
  int m_nGroup;
  int m_nRows = 0;
  int m_nCols = 0;
  int m_bChanged = 0;
  int m_bConstrainedChanged = 0;
  std::vector<std::vector<int>> m_status;

 private:
  void Colour(int row, int column, int status);
  int Held(int row) const;
  korutils::CDataTbl grid_;
};

// TALMORE Outputs (IDD 9005).
class CTalOutputsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9005;
  explicit CTalOutputsDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnSelectKorvelOutputs();
  void OnDefault();
  void OnOK();
};

}  // namespace korpath
