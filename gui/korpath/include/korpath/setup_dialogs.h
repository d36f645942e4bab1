// Setup dialogs of the project views over the model: Constraints (9004), Estimations (9008),
// Save matrices (9006), Selections (9007), Data (142) and the non-convergence warning (129).
// Each control carries its id as object name; the handlers are public so that a test or the
// script driver can set controls and call them.  Dialogs end with 1 OK, 2 Cancel, 100 Next
// or 344 Previous.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "korpath/korstruct.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace korpath {

enum DialogResult { IDOK = 1, IDCANCEL = 2, IDNEXT = 100, IDPREVIOUS = 344 };

// Long names of the matrices 0-12 ("Lambda-Y" ... "Kappa").
extern const char* const g_matrixNames[13];

// A setup dialog: controls made with their ids, and the checks of the numbers typed.
class CSetupDialog : public QDialog {
 public:
  CSetupDialog(int idd, const QString& title, QWidget* parent);
  int idd() const { return idd_; }
  void SetModel(CKorstruct* model) { m_pModel = model; }
  QWidget* Control(int id) const;
  QLineEdit* Edit(int id) const;
  QAbstractButton* Button(int id) const;
  QComboBox* Combo(int id) const;
  QListWidget* List(int id) const;
  bool IsChecked(int id) const;
  void SetCheck(int id, bool on);
  void Enable(int id, bool on);
  QString Text(int id) const;
  void SetText(int id, const QString& text);
  // The grid of the controls that LayOut placed (null before); the dialog's own buttons lie
  // in a row below it.
  QGridLayout* GridLayout() const { return grid_; }

  // Numbers of edit controls as the platform's exchange reads them: false (after its
  // message, focus on the control) when the text is no such number.
  bool ReadInt(int id, int32_t& value, int lo = INT32_MIN, int hi = INT32_MAX);
  bool ReadDouble(int id, double& value);

 protected:
  QPushButton* AddButton(int id, const QString& text);
  QCheckBox* AddCheck(int id, const QString& text);
  QLineEdit* AddEdit(int id, int maxLength = 0);
  QLabel* AddLabel(int id, const QString& text);
  QComboBox* AddCombo(int id);
  QListWidget* AddList(int id, bool multiple = false);
  // A control made by the dialog itself, laid out in its turn.
  void AddControl(QWidget* control);
  // The next control starts a row of the layout.
  void NewRow();
  // Lays the controls out in rows of at most `columns`, in the order they were made, buttons
  // as wide as their texts; the dialog's own buttons (OK, Cancel, Help, Previous, Next) in one
  // row at the bottom right.
  void LayOut(int columns);
  // 1 OK, 2 Cancel, 100 Next and 344 Previous buttons that end the dialog with their id.
  void AddEndButtons(bool next, bool previous);

  CKorstruct* m_pModel = nullptr;

 private:
  int idd_;
  std::vector<QWidget*> order_;
  QGridLayout* grid_ = nullptr;
};

// Constraints (IDD 9004): EQ, IR and CO lines of each group.
class CConstraintsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9004;
  explicit CConstraintsDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnParamSelChange();
  void OnFreeDblClk();
  void OnKeypad(int id);
  void OnKeyword(int id);
  void OnBackspace();
  void OnGroupSelChange();
  void StoreConstraints();
  void OnNext();
  void OnOK();
  QPlainTextEdit* Editor() const { return edit_; }
  int m_nCurMatrix = -1;
  int m_nCurGroup = 0;
  int m_bModified = 0;
  int m_nListCodes[15];

 private:
  void Insert(const QString& text);
  void ShowGroup();
  QPlainTextEdit* edit_;
};

// Estimations (IDD 9008): method and estimation options.
class CEstimationsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9008;
  static const int kMethodButtons[7];  // by method code
  static const char* const kMethodTexts[7];
  explicit CEstimationsDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  bool StoreOptions();
  void OnDefault();
  void OnRidge();
  void OnAdmissibility();
  void OnTimeChange();
  void OnNext();
  void OnOK();
  // The method buttons, shared with the TALMORE outputs page.
  static void ShowMethod(CSetupDialog& d, int code);
  static int ReadMethod(const CSetupDialog& d, int current);
};

// Save matrices (IDD 9006): the files the engine saves.
class CSaveMatricesDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9006;
  static constexpr int kItems = 23;
  static const char* const kEndings[kItems];
  explicit CSaveMatricesDlg(QWidget* parent = nullptr);
  void SetProjectPath(const QString& path) { m_strPath = path; }
  void OnInitDialog();
  void OnItemCheck(int k);
  void OnCheckAll();
  void OnOK();

 private:
  bool ItemAvailable(int k) const;
  QString m_strPath;
};

// Selections (IDD 9007): the printed output.
class CSelectionsDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 9007;
  static const int kBoxes[10];
  explicit CSelectionsDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  bool StoreOptions();
  void OnPrintAll();
  void OnNext();
  void OnOK();
};

// Data (IDD 142): where each group's data come from.
class CDataDlg : public CSetupDialog {
 public:
  static constexpr int IDD = 142;
  explicit CDataDlg(QWidget* parent = nullptr);
  void SetProjectPath(const QString& path) { m_strPath = path; }
  void SetMode(int mode) { m_nMode = mode; }
  void OnInitDialog();
  void ShowGroupData();
  bool StoreGroupData();
  void OnFileTypeChange();
  void OnStatisticsChange();
  void OnMeans();
  void OnSD();
  void OnFormatted();
  void OnWeight();
  void OnSameAcrossGroups();
  void OnUpDown(int id);
  void OnOrderSelChange();
  void OnGroupSelChange();
  void OnBrowseData();
  void OnBrowseWeight();
  void OnEdit();
  void OnNew();
  bool CommitGroups();
  void OnNext();
  void OnPrevious();
  void OnOK();
  void OnCancel();

  int m_nModified = -1;
  int m_bLatentMeans = 0;
  int m_nCurGroup = 0;
  std::vector<GROUPSTRUCT> m_groups;

 private:
  int FileKind() const;
  void RefreshOrderList(const GROUPSTRUCT& g);
  void ToggleOrderEntry(const QString& entry, bool on);
  void MakeExternData(int fileKind, void* doc, int bNew);
  void* FindDataDocument();
  QString m_strPath;
  int m_nMode = 0;
};

// The warning after a run that did not converge (IDD 129).
class CNonConvergeDlg : public QDialog {
 public:
  static constexpr int IDD = 129;
  // `reason`: the engine's own words for the failure, shown instead of the non-convergence line.
  CNonConvergeDlg(int previousAvailable, QWidget* parent = nullptr, const std::string& reason = {});
  void OnInitDialog();
  void OnOK();
  int m_bShowOutput = 1;
  int m_bLoadPrevious = 0;
  int m_bPrevious;

 private:
  QCheckBox* show_;
  QCheckBox* load_;
};

}  // namespace korpath
