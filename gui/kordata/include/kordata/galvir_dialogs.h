// KorData: the dialogs of the GALVIR procedures.  Controls carry their resource ids as object
// names (Item<T>(id)); each dialog ends with IDOK (Run), IDCANCEL or 1137 (Syntax) and leaves
// its command lines and output options for the data view's procedure command.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kordata/galvir_syntax.h"

class QBoxLayout;
class QHBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace korutils {
class CUpDownCtrl;
}

namespace kordata {

class CDataView;

inline constexpr int IDOK = 1, IDCANCEL = 2, IDC_SYNTAX = 1137, IDC_OUTPUT_OPTIONS = 1027;

// A dialog whose controls are found by id.
class CGalvirDlg : public QDialog {
 public:
  explicit CGalvirDlg(QWidget* parent, const char* caption);
  template <typename T>
  T* Item(int id) const {
    return findChild<T*>(QString::number(id));
  }
  QWidget* GetDlgItem(int id) const { return Item<QWidget>(id); }
  void EnableItem(int id, bool on) const;
  void EndDialog(int code) { done(code); }
  // Selected rows of a list, ascending.
  static std::vector<int> selectedRows(const QListWidget* list);
  // Deletes the selected entries of `list` and the lines at the same positions of `lines`.
  static void removeSelected(QListWidget* list, std::vector<std::string>* lines);
  // Whole number of a text in [lo, hi]; false after the platform's message (any number when
  // lo is INT_MIN or less).
  static bool ReadLong(const QLineEdit* e, long lo, long hi, long& value);

 protected:
  QPushButton* addButton(QBoxLayout* to, int id, const char* text);
  // A caption above `buddy`.
  void addBuddyLabel(QBoxLayout* to, const char* caption, QWidget* buddy);
  QListWidget* addList(QBoxLayout* to, int id, const char* caption, bool multiple = true);
  QLineEdit* addEdit(QBoxLayout* to, int id, const char* caption);
  QCheckBox* addCheck(QBoxLayout* to, int id, const char* text);
  QRadioButton* addRadio(QBoxLayout* to, int id, const char* text);
  // Run, Cancel, Output Options (when `outputOptions`) and Syntax.
  void addProcedureButtons(QBoxLayout* to, bool outputOptions = true);
  // Syntax (`syntaxId`, ending with 1137), Run (the default button) and Cancel; Syntax and Run
  // call `build` before the dialog ends.
  void addBuildButtons(QBoxLayout* to, int syntaxId, const char* runText, std::function<void()> build);
  // A row of `to`: a column for the buttons that act on a list (first) and beside it the column
  // for the list and its caption (second).
  std::pair<QVBoxLayout*, QVBoxLayout*> addButtonsBesideList(QBoxLayout* to);
  // A row whose first column is the list of every variable; the caller adds the other columns.
  QHBoxLayout* addVariablesRow(QBoxLayout* to, int listId, const char* caption);
  // Fills a list with every variable name of the data set.
  void fillVariables(QListWidget* list) const;
  // Copies the selected names of `from` into `to`, each name once.
  static void addSelectedNames(const QListWidget* from, QListWidget* to);
  // Variable numbers of the entries of a list (first variable of that name).
  std::vector<int> numbersOf(const QListWidget* list) const;

  const GALVIRSTRUCT* galvir_ = nullptr;
};

// Output options (IDD 1325) of one record; mode 3 and 7 tie the asymptotic groups to the
// covariance matrix.
class COutputOptionsDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1325;
  COutputOptionsDlg(QWidget* parent, GALOUSTRUCT* record, int mode, int continuity);
  void OnSelchangeMatrix();
  // Stores the controls into the record; false (after the range message) when a number is
  // out of its range.
  bool OnOK();

 private:
  GALOUSTRUCT* ou_;
  int mode_;
};

// Runs the output options of `record` for a dialog; 1 when accepted.
int RunOutputOptions(QWidget* parent, GALOUSTRUCT& record, int mode, int continuity);

// Recode (IDD 1060).
class CRecodeDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1060;
  explicit CRecodeDlg(CDataView* view);
  void OnSelchangeVariables();
  void OnOldValue(int id);
  void OnNewValue(int id);
  void OnAdd();
  void OnRemove();
  void OnOutputOptions();
  std::vector<std::string> lines;
  GALOUSTRUCT ou;
};

// Two-list selection of Impute and the regressions: "Add >>" copies the selected variable names
// into its target list, "<< Remove" deletes the target's selected entries.
class CTargetListsDlg : public CGalvirDlg {
 public:
  struct Target {
    int list, add, remove;
    const char* caption;
  };
  CTargetListsDlg(CDataView* view, const char* caption, std::vector<Target> targets);
  void OnSelchangeVariables();
  void OnSelchangeTarget(size_t k);
  void OnAdd(size_t k);
  void OnRemove(size_t k);
  void OnOutputOptions();
  QListWidget* target(size_t k) const;
  GALOUSTRUCT ou;
  std::string text;

 protected:
  // Run and Syntax follow whether every target list holds an entry.
  void updateRun();
  std::vector<Target> targets_;
};

// Impute Missing Values (IDD 1062).
class CImputeDlg : public CTargetListsDlg {
 public:
  static constexpr int IDD = 1062;
  explicit CImputeDlg(CDataView* view);
  // Syntax or Run: false when the variance ratio is refused.
  bool OnFinish(int code);
  double dRatio = 0.5;
  int nListing = 0;
};

// Regressions (IDD 1070) and Two-Stage Least-Squares (IDD 1119).
class CRegressionDlg : public CTargetListsDlg {
 public:
  static constexpr int IDD = 1070, IDD_TWO_STAGE = 1119;
  CRegressionDlg(CDataView* view, bool twoStage);
  void OnFinish(int code);
  bool twoStage() const { return twoStage_; }

 private:
  bool twoStage_;
};

// Factor Analysis (IDD 1120).
class CFactorAnalysisDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1120;
  explicit CFactorAnalysisDlg(CDataView* view);
  void OnSelchangeVariables();
  void OnSelchangeSubset();
  void OnAdd();
  void OnRemove();
  void OnFinish(int code);
  GALOUSTRUCT ou;
  std::string text;
};

// Bootstrapping (IDD 1054).
class CBootstrapDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1054;
  explicit CBootstrapDlg(CDataView* view);
  void OnCheck(int id);
  bool OnFinish(int code);
  GALOUSTRUCT ou;
  BootstrapOptions options;
};

// Homogeneity Test (1063), Equal Thresholds (1066), Fix Thresholds (1067), Normal Scores (1069)
// and the Probit Regressions' Fixed (1202) and Marginal (1203) Thresholds pages.
class COrdinalListDlg : public CGalvirDlg {
 public:
  enum Kind { kHomogeneity, kEqualThresholds, kFixThresholds, kNormalScores, kFixedPage, kMarginalPage };
  // `borrowed`: the caller's line list, shown at opening (pages and Fix Thresholds, Normal Scores).
  COrdinalListDlg(CDataView* view, Kind kind, std::vector<std::string>* borrowed = nullptr,
                  const std::string& thresholdFile = {});
  static int Idd(Kind kind);
  void OnSelchangeVariables();
  void OnSelchangeEntries();
  void OnAdd();
  void OnRemove();
  // Run (IDOK), Syntax (1137) or "<< Previous" (IDOK of the pages); false when refused.
  bool OnFinish(int code);
  std::vector<std::string>& lines() { return *lines_; }
  Kind kind() const { return kind_; }
  GALOUSTRUCT ou;
  std::string thresholdFile;
  bool bSaveThresholds = false;

 private:
  bool page() const { return kind_ == kFixedPage || kind_ == kMarginalPage; }
  Kind kind_;
  std::vector<std::string> own_;
  std::vector<std::string>* lines_;
  bool borrowed_;
};

// Variable page (IDD 1252) of the Select Data sheet.
class CVariableSelectPage : public QWidget {
 public:
  static constexpr int IDD = 1252;
  explicit CVariableSelectPage(CDataView* view, QWidget* parent = nullptr);
  void OnInitDialog();
  void OnSelchangeVars();
  void OnSelchangeSelected();
  void OnSelect();
  void OnRemove();
  void BuildSelectLine();
  bool initDone() const { return m_bInit; }
  std::string m_strSelect;

 private:
  CDataView* m_pView;
  const GALVIRSTRUCT* m_pGalvir = nullptr;
  bool m_bInit = false;
  QListWidget* m_listSelected;
  QListWidget* m_listVars;
};

// Case page (IDD 1255) of the Select Data sheet.
class CCaseSelectPage : public QWidget {
 public:
  static constexpr int IDD = 1255;
  explicit CCaseSelectPage(CDataView* view, QWidget* parent = nullptr);
  void OnInitDialog();
  // The control rules, after every click or edit change.
  void UpdateControls();
  void OnCondKind(int id);
  void OnCompare(int id);
  void OnCaseRule(int id);
  void OnAdd();
  void OnRemove();
  std::vector<std::string> lstLines;
  template <typename T>
  T* Item(int id) const {
    return findChild<T*>(QString::number(id));
  }

 private:
  CDataView* pView_;
  const GALVIRSTRUCT* pGalvir_ = nullptr;
  bool bInitDone_ = false;
  int nMaxExtent_ = 0;
};

// Select Data (IDD 1257): the variable and case pages and the dialog's own output options.
class CSelectDataDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1257;
  explicit CSelectDataDlg(CDataView* view);
  void SetActivePage(int page);
  void OnOutputOptions();
  void OnSyntax();
  void OnRun();
  CVariableSelectPage* variablePage() const { return vars_; }
  CCaseSelectPage* casePage() const { return cases_; }
  GALOUSTRUCT ou;

 private:
  QTabWidget* sheet_;
  CVariableSelectPage* vars_;
  CCaseSelectPage* cases_;
};

class CComputeDlg;

// The Compute dialog's expression box: typed, or filled by the keypad, the Alt keys and
// variables dropped or double-clicked.
class CComputeEdit : public QPlainTextEdit {
 public:
  explicit CComputeEdit(CComputeDlg* parent);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  // The drag messages of the variable list; true when `e` was one.
  bool dragMessage(QEvent* e);
  CComputeDlg* dlg_;
};

// Compute (IDD 1061): transformation lines for galvir27, composed on a keypad.
class CComputeDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1061;
  // Line kinds: an expression, LOG, POW, LG without and with " LAG=".
  enum LineKind { kExpression = 0, kLog = 5, kPow = 6, kLagNew = 7, kLag = 8 };
  explicit CComputeDlg(CDataView* view);
  ~CComputeDlg() override;
  // A keypad button (its control id); Ctrl held down makes Backspace delete a word.
  void OnKey(int id, bool ctrl = false);
  // An Alt key (Qt key code and Shift); true when it is one of the shortcuts.
  bool OnAltKey(int key, bool shift);
  void InsertText(const QString& text, bool separate);
  void InsertVariable();
  void DeleteForward();
  // Adds the names of the Add Variables entry: one name, or name + first .. name + last.
  void AddVariables(const std::string& name, int first, int last);
  // "Add": the names of an Add Variables entry join the list.
  void OnAddVariables();
  void OnRemove();
  void EditOutputOptions();
  void UpdateLineKind();
  void UpdateKeypad();
  QString GetCurrentLine() const;
  int lineKind() const { return m_nLineKind; }
  CComputeEdit* edit() const { return m_editText; }
  // The box's text with CR LF line ends (taken on OK).
  std::string m_strText;
  GALOUSTRUCT m_outOptions;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Backspace(bool word);
  CComputeEdit* m_editText;
  QListWidget* m_listVars;
  int m_nLineKind = kExpression;
};

// Censored (IDD 1350) and Logistic (IDD 1349) regressions: variables by number in one text.
class CRoleListsDlg : public CGalvirDlg {
 public:
  enum Kind { kCensored, kLogistic };
  static constexpr int IDD_CENSORED = 1350, IDD_LOGISTIC = 1349;
  CRoleListsDlg(CDataView* view, Kind kind);
  void OnSelchangeVariables();
  void OnSelchangeRole(int k);
  void OnAdd(int k);
  void OnRemove(int k);
  void BuildSyntax();
  QListWidget* role(int k) const;
  Kind kind() const { return kind_; }
  std::string m_strSyntax;

 protected:
  // A list that gains the focus applies its button rule.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void updateRun();
  Kind kind_;
  int lists_[2], adds_[2], removes_[2];
};

// Probit Regressions (IDD 1262): variables by name, threshold pages and output options.
class CProbitRegressionDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1262, IDC_PROBIT_SYNTAX = 1249;
  explicit CProbitRegressionDlg(CDataView* view);
  void OnSelchange();
  void OnAddOrdinal();
  void OnAddCovariates();
  void OnRemove(int list);
  void OnFixThresholds();
  void OnMarginalThresholds();
  void BuildSyntax();
  std::vector<std::string> m_lstLines;
  std::vector<std::string> fixedLines, marginalLines;
  std::string thresholdFile;
  bool m_bAltParam = false;
  GALOUSTRUCT m_outOptions;

 private:
  bool inRoles(const QString& name) const;
  void updateRun();
  CDataView* view_;
};

// Multiple Imputation (IDD 1250): EM or MCMC over the chosen variables.
class CMultipleImputationDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1250;
  explicit CMultipleImputationDlg(CDataView* view);
  void OnSelect();
  void OnRemove();
  // The checks when the iteration or criterion field loses the focus; false after a message.
  bool CheckIterations();
  bool CheckCriterion();
  // An arrow of the up-down control (or key in the iteration field) held `heldMs`: one step
  // within 2 to 10000.
  void StepIterations(int delta, long heldMs = 0);
  korutils::CUpDownCtrl* upDown() const { return m_upDown; }
  void OnFinish(int code);
  std::string m_strSyntax;
  GALOUSTRUCT m_outOptions;
  int nIterations = 200;

 private:
  korutils::CUpDownCtrl* m_upDown;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// Missing Values (1057), Category Labels (1058), Variable Types (1056) of one variable, and
// the confirmation of Delete Missing Values (1028).
class CMissingValuesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1057;
  CMissingValuesDlg(QWidget* parent, VARDESC* var, GALVIRSTRUCT* global, int* deletion);
  void OnNoMissing(bool none);
  void OnOK();
  bool applyToAll() const;

 private:
  VARDESC* var_;
  GALVIRSTRUCT* global_;
  int* deletion_;
};

class CCategoryLabelsDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1058;
  CCategoryLabelsDlg(QWidget* parent, VARDESC* var, CATLABELS* labels, CATVALUES* values);
  void OnAdd();
  void OnDelete();
  // False (after the message) with more than 15 entries.
  bool OnOK();

 private:
  VARDESC* var_;
  CATLABELS* labels_;
  CATVALUES* values_;
};

class CVariableTypesDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1056;
  CVariableTypesDlg(QWidget* parent, VARDESC* var);
  void OnOK();

 private:
  VARDESC* var_;
};

class CDeleteMissingDlg : public CGalvirDlg {
 public:
  static constexpr int IDD = 1028;
  explicit CDeleteMissingDlg(QWidget* parent);
};

}  // namespace kordata
