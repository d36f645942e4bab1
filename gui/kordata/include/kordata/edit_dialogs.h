// KorData: the dialogs that reshape the data set: Add Variables, Define Variables, Survey
// Design, Sort by Case, Delete and Insert Cases and Variables, Weight Cases and Data Format.
// Controls carry their resource ids as object names, like the procedure dialogs.
#pragma once

#include <string>

#include "kordata/galvir_dialogs.h"

class QLineEdit;
class QListWidget;
class QComboBox;

namespace kordata {

inline constexpr const char* kMsgEntryNotCorrect = "The entry of variable names is not correct!";
inline constexpr const char* kMsgSameName =
    "The two variables should have the same name and the second variable should have higher index!";
// Most variables a data set holds.
inline constexpr int kMaxVariables = 32767;

// Cuts the decimal digits at the end of `text` off and returns their value; -1 when the value
// passes INT_MAX.  `text` must end in a digit.
long long SplitTrailingNumber(std::string& text);

// One new name, or a numbered run "var1 - var5", as typed into Add Variables.
struct AddVariablesEntry {
  std::string name;  // the name as typed, or the prefix of a run
  int first = -1, last = -1;
};
// Parses an entry; `existing` variables are already there.  Null when accepted, else the
// message that refuses it.
const char* ParseAddVariables(const std::string& text, int existing, AddVariablesEntry& out);

// Add Variables (IDD 1047).
class CAddVariablesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1047;
  // `existing`: variables already in the list the names join.
  explicit CAddVariablesDlg(QWidget* parent, int existing = 0);
  // OK: false after a message (the dialog stays open).
  bool OnOK();
  std::string m_strName;
  int m_nFirst = -1, m_nLast = -1;

 private:
  int existing_;
};

// Define Variables (IDD 1055): edits a private copy of the description, handed back on OK.
class CDefineVariablesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1055;
  explicit CDefineVariablesDlg(CDataView* view);
  ~CDefineVariablesDlg() override;
  // False when the document could not make the copy (the dialog then closes at once).
  bool ready() const { return m_pData != nullptr; }
  void OnSelChangeVariables();
  void OnInsert();
  // Appends the names of an accepted Add Variables entry.
  void AppendVariables(const AddVariablesEntry& entry);
  void OnRename();
  void OnKillFocusNameEdit();
  void OnVariableType();
  void OnCategoryLabels();
  void OnMissingValues();
  // OK: false while a name is being edited (the edit ends) or the data could not be widened.
  bool OnOK();
  // Cancel: false while a name is being edited (the edit ends).
  bool OnCancel();
  GALVIRSTRUCT* copy() const { return m_pData; }
  int capacity() const { return m_nCapacity; }
  QLineEdit* nameEdit() const { return m_editName; }
  QListWidget* list() const { return m_listVars; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void reject() override;

 private:
  // The first selected variable, -1 when none.
  int firstSelected() const;
  // The targets of a sub-dialog's values besides `f`.
  std::vector<int> targets(int f, bool all) const;
  CDataView* m_pView;
  int m_nCapacity = 16;
  GALVIRSTRUCT* m_pData = nullptr;
  int m_nEditItem = -1;
  QLineEdit* m_editName;
  QListWidget* m_listVars;
};

// Survey Design (IDD 1351): stratification, cluster and design weight in the header.
class CSurveyDesignDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1351;
  explicit CSurveyDesignDlg(CDataView* view);
  void OnInitDialog();
  void UpdateButtons();
  // Role 0 stratification, 1 cluster, 2 design weight.
  void OnAdd(int role);
  void OnRemove(int role);
  void OnOK();
  QListWidget* roleList(int role) const;
  CDataView* m_pView;

 private:
  GALVIRSTRUCT* m_pGalvir = nullptr;
};

// Sort by Case (IDD 1052).
class CSortCasesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1052;
  explicit CSortCasesDlg(CDataView* view);
  void OnSelect();
  void OnRemove();
  void UpdateButtons();
  void OnOK();
  int m_nOrder = -1;
  int m_nSortVar = -1;
};

// Delete Cases (IDD 1235).
class CDeleteCasesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1235;
  explicit CDeleteCasesDlg(QWidget* parent = nullptr);
  // Shows the members in the controls (before DoModal).
  void OnInitDialog();
  void OnMode(int mode);
  // OK: false after the message for an entry that is no whole number.
  bool OnOK();
  int m_nFromCase = 0, m_nToCase = 0, m_nStartCase = 0, m_nCount = 1, m_nMode = 0;
};

// Delete Variables (IDD 1237).
class CDeleteVariablesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1237;
  explicit CDeleteVariablesDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnMode(int mode);
  bool OnOK();
  int m_nCount = 1, m_nStartVar = -1, m_nFromVar = -1, m_nToVar = -1, m_nMode = 0;
  const GALVIRSTRUCT* m_pData = nullptr;
};

// Insert Cases (IDD 1016).
class CInsertCasesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1016;
  explicit CInsertCasesDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnMode(int mode);
  void UpdateOK();
  bool OnOK();
  int m_nCount = 1, m_nCase = 0, m_nMode = 0, m_nPosition = 0;
};

// Insert Variables (IDD 1236).
class CInsertVariablesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1236;
  explicit CInsertVariablesDlg(QWidget* parent = nullptr);
  void OnInitDialog();
  void OnMode(int mode);
  void UpdateOK();
  bool OnOK();
  int m_nCount = 1, m_nVar = -1, m_nMode = 0, m_nPosition = 0;
  const GALVIRSTRUCT* m_pData = nullptr;
};

// Weight Cases (IDD 1064).
class CWeightCasesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1064;
  explicit CWeightCasesDlg(CDataView* view);
  void OnAdd();
  void OnRemove();
  // Sets the weight variable and saves the GVD file.
  void OnOK();
  int m_nWeightVar = 0;
  GALOUSTRUCT ou;

 private:
  CDataView* m_pView;
};

// Data Format (IDD 1065).
class CDataFormatDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1065;
  CDataFormatDlg(QWidget* parent, int width, int decimals, int alignment);
  // False after the message for a number outside its range.
  bool OnOK();
  int m_nDecimals, m_nWidth, m_nAlignment;
};

}  // namespace kordata
