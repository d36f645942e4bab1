// Censored, logistic and probit regressions and multiple imputation: variables chosen into
// role lists become galvir27 command lines.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/galvir_dialogs.h"
#include "korutils/dialog_layout.h"
#include "korutils/up_down.h"

namespace kordata {

namespace {

constexpr const char* kHint =
    "To select more than one variable at a time,hold down the CTRL key while clicking on the variables to be selected";

std::vector<std::string> entries(const QListWidget* list) {
  std::vector<std::string> out;
  for (int r = 0; r < list->count(); ++r) out.push_back(list->item(r)->text().toLocal8Bit().toStdString());
  return out;
}

}  // namespace

// ---- censored and logistic ----

CRoleListsDlg::CRoleListsDlg(CDataView* view, Kind kind)
    : CGalvirDlg(view, kind == kCensored ? "Censored Regression" : "Logistic Regression"), kind_(kind) {
  // Index 0 is the list of censored or ordinal variables and index 1 the covariates. The kind
  // picks the control ids once here, and the handlers then reach either role through the stored
  // arrays with the same code.
  const bool censored = kind == kCensored;
  const int lists[2] = {censored ? 1364 : 1347, censored ? 1365 : 1348};
  const int adds[2] = {censored ? 1368 : 1349, censored ? 1366 : 1351};
  const int removes[2] = {censored ? 1369 : 1350, censored ? 1367 : 1352};
  const char* captions[2] = {censored ? "&Censored Variables:" : "Or&dinal Variables:",
                             censored ? "Co&variates:" : "&Covariates:"};
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* row = addVariablesRow(top, 1029, "&Variables:");
  QListWidget* vars = Item<QListWidget>(1029);
  vars->installEventFilter(this);
  connect(vars, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVariables(); });
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  for (int k = 0; k < 2; ++k) {
    // The ids are stored before the buttons and list are wired, because the handlers and
    // eventFilter look the widgets up through them. k is captured by value, so each connection
    // keeps its own role.
    lists_[k] = lists[k], adds_[k] = adds[k], removes_[k] = removes[k];
    auto [buttons, column] = addButtonsBesideList(right);
    connect(addButton(buttons, adds[k], k == 0 ? "&Add >>" : "A&dd >>"), &QPushButton::clicked, this,
            [this, k] { OnAdd(k); });
    connect(addButton(buttons, removes[k], k == 0 ? "<< &Remove" : "<< R&emove"), &QPushButton::clicked, this,
            [this, k] { OnRemove(k); });
    QListWidget* list = addList(column, lists[k], captions[k]);
    list->installEventFilter(this);
    connect(list, &QListWidget::itemSelectionChanged, this, [this, k] { OnSelchangeRole(k); });
    EnableItem(adds[k], false);
    EnableItem(removes[k], false);
  }
  // The check box exists only in the logistic dialog, and BuildSyntax must read it only in that
  // branch.
  if (!censored) addCheck(top, 1251, "Alternative &Parameterization ");
  top->addWidget(new QLabel(QString::fromLatin1(kHint), this));
  addBuildButtons(top, IDC_SYNTAX, "Run", [this] { BuildSyntax(); });
}

// Moving focus into a list refreshes the buttons that depend on it, even when the selection did
// not change and no signal fired. The event is passed on to the base class either way.
bool CRoleListsDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn) {
    if (watched == GetDlgItem(1029)) OnSelchangeVariables();
    for (int k = 0; k < 2; ++k)
      if (watched == GetDlgItem(lists_[k])) OnSelchangeRole(k);
  }
  return CGalvirDlg::eventFilter(watched, e);
}

QListWidget* CRoleListsDlg::role(int k) const { return Item<QListWidget>(lists_[k]); }

void CRoleListsDlg::OnSelchangeVariables() {
  const bool any = !Item<QListWidget>(1029)->selectedItems().isEmpty();
  for (int n : adds_) EnableItem(n, any);
}

void CRoleListsDlg::OnSelchangeRole(int k) { EnableItem(removes_[k], !role(k)->selectedItems().isEmpty()); }

void CRoleListsDlg::OnAdd(int k) {
  addSelectedNames(Item<QListWidget>(1029), role(k));
  updateRun();
}

void CRoleListsDlg::OnRemove(int k) {
  removeSelected(role(k), nullptr);
  updateRun();
}

// Covariates are optional for a censored regression, so one censored variable is enough; a
// logistic regression needs an entry in both lists.
void CRoleListsDlg::updateRun() {
  const bool on = role(0)->count() > 0 && (kind_ == kCensored || role(1)->count() > 0);
  EnableItem(IDOK, on);
  EnableItem(IDC_SYNTAX, on);
}

void CRoleListsDlg::BuildSyntax() {
  // entries by their first position in the Variables list
  auto numbers = [this](const QListWidget* list) {
    const QListWidget* vars = Item<QListWidget>(1029);
    std::vector<int> out;
    for (int r = 0; r < list->count(); ++r) {
      // The search stops at the first equal text, and at + 1 makes it one-based: with A, B, C in
      // Variables, a role list of C, A gives 3, 1. The comparison respects case, and a name that
      // is not found gives count + 1.
      int at = 0;
      while (at < vars->count() && vars->item(at)->text() != list->item(r)->text()) ++at;
      out.push_back(at + 1);
    }
    return out;
  };
  m_strSyntax = kind_ == kCensored
                    ? CensoredText(numbers(role(0)), numbers(role(1)))
                    : LogisticText(numbers(role(0)), numbers(role(1)), Item<QCheckBox>(1251)->isChecked());
}

// ---- probit ----

CProbitRegressionDlg::CProbitRegressionDlg(CDataView* view) : CGalvirDlg(view, "Probit Regressions"), view_(view) {
  m_outOptions.nMatrixType = 0;
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* row = addVariablesRow(top, 1239, "&Variable List");
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  auto [b1, ordinalList] = addButtonsBesideList(right);
  connect(addButton(b1, 1302, "Add &>>"), &QPushButton::clicked, this, [this] { OnAddOrdinal(); });
  connect(addButton(b1, 1303, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(1304); });
  addList(ordinalList, 1304, "Or&dinal Variables:");
  auto [b2, covariateList] = addButtonsBesideList(right);
  connect(addButton(b2, 1231, "&Add >>"), &QPushButton::clicked, this, [this] { OnAddCovariates(); });
  connect(addButton(b2, 1233, "<< &Remove"), &QPushButton::clicked, this, [this] { OnRemove(1297); });
  addList(covariateList, 1297, "&Covariates:");
  for (int n : {1239, 1304, 1297})
    connect(Item<QListWidget>(n), &QListWidget::itemSelectionChanged, this, [this] { OnSelchange(); });
  QHBoxLayout* more = korutils::addButtonRow(top);
  connect(addButton(more, 1248, "&Output Options..."), &QPushButton::clicked, this, [this] {
    // galvir_ is read when the button is clicked, not when the dialog is built, and without a data
    // set the last argument falls back to 2.
    RunOutputOptions(this, m_outOptions, 7, galvir_ ? ContinuityCode(*galvir_) : 2);
  });
  connect(addButton(more, 1265, "&Fix Thresholds..."), &QPushButton::clicked, this, [this] { OnFixThresholds(); });
  connect(addButton(more, 1300, "&Marginal Thresholds..."), &QPushButton::clicked, this,
          [this] { OnMarginalThresholds(); });
  addCheck(top, 1251, "Alternative &Parameterization ");
  addBuildButtons(top, IDC_PROBIT_SYNTAX, "&Run", [this] { BuildSyntax(); });
  OnSelchange();
}

void CProbitRegressionDlg::OnSelchange() {
  EnableItem(1302, !Item<QListWidget>(1239)->selectedItems().isEmpty());
  EnableItem(1231, !Item<QListWidget>(1239)->selectedItems().isEmpty());
  EnableItem(1303, !Item<QListWidget>(1304)->selectedItems().isEmpty());
  EnableItem(1233, !Item<QListWidget>(1297)->selectedItems().isEmpty());
}

// Both role lists are searched, so a variable is neither entered twice in one list nor given two
// roles. The match is exact and respects case.
bool CProbitRegressionDlg::inRoles(const QString& name) const {
  for (int n : {1304, 1297})
    if (!Item<QListWidget>(n)->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) return true;
  return false;
}

// Adds the ordinal variables among the selected rows. A row number is used directly as an index
// into pVarDesc, so the Variable List must show the variables in data set order with none left
// out.
void CProbitRegressionDlg::OnAddOrdinal() {
  const QListWidget* vars = Item<QListWidget>(1239);
  std::vector<int> ordinal;
  const std::vector<int> rows = selectedRows(vars);
  for (int r : rows)
    if (galvir_ && r < galvir_->nVars && galvir_->pVarDesc[static_cast<size_t>(r)].nType == 0) ordinal.push_back(r);
  // This also catches an empty selection and the case of no data set, as ordinal stays empty in
  // both.
  if (ordinal.empty()) {
    korapp::AfxMessageBox(QStringLiteral("The selected variable(s) are not ordinal variables"),
                          QStringLiteral("Not Ordinal Variables"));
    return;
  }
  // With five rows selected and three of them ordinal, 3 < 5 brings up the question; an answer
  // other than OK adds nothing, not even the ordinal three. When every row is ordinal the question
  // is skipped.
  if (ordinal.size() < rows.size() &&
      korapp::AfxMessageBox(
          QStringLiteral("Some of the selected variable(s) are not ordinal variables.\nOnly the ordianl variables will be "
                         "added to the y-variable list.\n\nPress the <OK> button to add only the ordinal variables.\n"
                         "Press the <Cancel> button to cancel the add operation"),
          QStringLiteral("Non-Ordinal Variables Found"), korapp::kButtonsOkCancel) != korapp::kIdOk)
    return;
  for (int r : ordinal)
    if (!inRoles(vars->item(r)->text())) Item<QListWidget>(1304)->addItem(vars->item(r)->text());
  updateRun();
}

// Covariates may be of any type, so there is no nType test, but inRoles still keeps out a variable
// already listed as ordinal.
void CProbitRegressionDlg::OnAddCovariates() {
  const QListWidget* vars = Item<QListWidget>(1239);
  for (int r : selectedRows(vars))
    if (!inRoles(vars->item(r)->text())) Item<QListWidget>(1297)->addItem(vars->item(r)->text());
  updateRun();
}

void CProbitRegressionDlg::OnRemove(int list) {
  removeSelected(Item<QListWidget>(list), nullptr);
  updateRun();
}

// A single entry in either list is enough, and Output Options follows the same condition as the
// two build buttons.
void CProbitRegressionDlg::updateRun() {
  const bool on = Item<QListWidget>(1304)->count() + Item<QListWidget>(1297)->count() > 0;
  for (int n : {IDOK, IDC_PROBIT_SYNTAX, 1248}) EnableItem(n, on);
}

// fixedLines goes to the dialog by pointer, while thresholdFile is passed in and copied back only
// after IDOK, so leaving the dialog any other way keeps the earlier file. BuildSyntax reads both
// later.
void CProbitRegressionDlg::OnFixThresholds() {
  COrdinalListDlg dlg(view_, COrdinalListDlg::kFixedPage, &fixedLines, thresholdFile);
  if (korapp::services().runModal(dlg, COrdinalListDlg::Idd(COrdinalListDlg::kFixedPage)) == IDOK)
    thresholdFile = dlg.thresholdFile;
}

void CProbitRegressionDlg::OnMarginalThresholds() {
  COrdinalListDlg dlg(view_, COrdinalListDlg::kMarginalPage, &marginalLines);
  korapp::services().runModal(dlg, COrdinalListDlg::Idd(COrdinalListDlg::kMarginalPage));
}

// Unlike the role lists dialog, this passes variable names rather than numbers. The
// parameterization choice is not an argument of ProbitLines and is kept in m_bAltParam instead.
void CProbitRegressionDlg::BuildSyntax() {
  m_bAltParam = Item<QCheckBox>(1251)->isChecked();
  m_lstLines = ProbitLines(entries(Item<QListWidget>(1304)), entries(Item<QListWidget>(1297)), fixedLines,
                           thresholdFile, marginalLines);
}

// ---- multiple imputation ----

CMultipleImputationDlg::CMultipleImputationDlg(CDataView* view) : CGalvirDlg(view, "Multiple Imputation") {
  m_outOptions.nMatrixType = 0;
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* row = addVariablesRow(top, 1029, "Variable List:");
  QVBoxLayout* middle = korutils::addButtonColumn(row);
  connect(addButton(middle, 1107, "Select &>>"), &QPushButton::clicked, this, [this] { OnSelect(); });
  connect(addButton(middle, 1109, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  addList(right, 1103, "Select Variables:");
  addRadio(top, 1288, "&EM Algorithm")->setChecked(true);
  addRadio(top, 1289, "&MCMC");
  auto* iterationRow = new QHBoxLayout;
  iterationRow->setSpacing(0);
  top->addLayout(iterationRow);
  QLineEdit* iterations = addEdit(iterationRow, 1291, "Number of &Iterations:");
  // The validator admits digits only, which keeps out signs and decimals but still allows an empty
  // field or a number out of range; CheckIterations deals with those.
  iterations->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), iterations));
  iterations->setText(QStringLiteral("200"));
  m_upDown = new korutils::CUpDownCtrl(this);
  m_upDown->setObjectName(QString::number(1251));
  iterationRow->addWidget(m_upDown);
  // The same limits, 2 and 10000, appear in CheckIterations for typed values and must be changed
  // together.
  m_upDown->SetRange(2, 10000);
  m_upDown->SetAccel({{1, 1}, {2, 10}, {3, 50}, {4, 100}, {5, 500}, {6, 1000}});
  m_upDown->SetBuddy(iterations);
  QLineEdit* criterion = addEdit(top, 1292, "&Convergence Criterion:");
  criterion->setText(QStringLiteral("0.00001"));
  // textEdited fires for typing but not for setText, so the handler does not call itself. It turns
  // 1e-5 into 1E-5; setText moves the cursor to the end, so the position is saved and put back.
  connect(criterion, &QLineEdit::textEdited, this, [criterion](const QString& t) {
    const int at = criterion->cursorPosition();
    criterion->setText(t.toUpper());
    criterion->setCursorPosition(at);
  });
  top->addWidget(new QLabel(QStringLiteral("Threatment of cases with all values missing:"), this));
  auto* treatment = new QComboBox(this);
  treatment->setObjectName(QString::number(1361));
  // The row index is passed on to MultipleImputationText, so the order of the entries matters: 0
  // replaces with means, 1 keeps as missing, 2 deletes cases.
  treatment->addItems({QStringLiteral("Replace with means"), QStringLiteral("Keep as missing"),
                       QStringLiteral("Delete cases")});
  treatment->setCurrentIndex(0);
  top->addWidget(treatment);
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDC_OUTPUT_OPTIONS, "&Output Options"), &QPushButton::clicked, this,
          [this] { RunOutputOptions(this, m_outOptions, 0, galvir_ ? ContinuityCode(*galvir_) : 2); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  connect(addButton(buttons, IDC_SYNTAX, "Syntax"), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
  QPushButton* run = addButton(buttons, IDOK, "Run");
  run->setDefault(true);
  connect(run, &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
  connect(Item<QListWidget>(1029), &QListWidget::itemSelectionChanged, this,
          [this] { EnableItem(1107, !Item<QListWidget>(1029)->selectedItems().isEmpty()); });
  connect(Item<QListWidget>(1103), &QListWidget::itemSelectionChanged, this,
          [this] { EnableItem(1109, !Item<QListWidget>(1103)->selectedItems().isEmpty()); });
  EnableItem(1107, false);
  EnableItem(1109, false);
  iterations->installEventFilter(this);
  criterion->installEventFilter(this);
}

// Leaving a field checks it at once. A failed check moves the focus back to the field, and the
// event still goes on to the base class.
bool CMultipleImputationDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusOut) {
    if (watched == GetDlgItem(1291)) CheckIterations();
    else if (watched == GetDlgItem(1292)) CheckCriterion();
  }
  return CGalvirDlg::eventFilter(watched, e);
}

void CMultipleImputationDlg::StepIterations(int delta, long heldMs) { m_upDown->Step(delta, heldMs); }

// Names already chosen are skipped with case ignored, so AGE and age count as one variable here.
// Chosen names stay in the Variable List.
void CMultipleImputationDlg::OnSelect() {
  const QListWidget* vars = Item<QListWidget>(1029);
  QListWidget* chosen = Item<QListWidget>(1103);
  for (int r : selectedRows(vars))
    if (chosen->findItems(vars->item(r)->text(), Qt::MatchFixedString).isEmpty()) chosen->addItem(vars->item(r)->text());
}

void CMultipleImputationDlg::OnRemove() { removeSelected(Item<QListWidget>(1103), nullptr); }

// A value that parses is stored in nIterations even when it is out of range: 20000 is stored, then
// refused with a message. Empty text does not parse and leaves nIterations as it was.
bool CMultipleImputationDlg::CheckIterations() {
  QLineEdit* field = Item<QLineEdit>(1291);
  bool ok = false;
  const int n = field->text().toInt(&ok);
  if (ok) nIterations = n;
  if (ok && n >= 2 && n <= 10000) return true;
  korapp::AfxMessageBox(QString::fromLatin1(CFormat("Please enter a number between %d and %d\nfor the number of iterations",
                                                    2, 10000).c_str()));
  field->setFocus();
  field->selectAll();
  return false;
}

// The kordata:: prefix is needed, because inside the class the bare name finds this member and not
// the free function. A result of 0 passes, 1 is reported as an invalid number and 2 as out of
// range.
bool CMultipleImputationDlg::CheckCriterion() {
  QLineEdit* field = Item<QLineEdit>(1292);
  const int check = kordata::CheckCriterion(field->text().toLocal8Bit().toStdString());
  if (check == 0) return true;
  const QString text = QString::fromLatin1(
      CFormat("Convergence criterion must be a real number\nbetween %s and %s", "0.0000001", "0.01").c_str());
  korapp::AfxMessageBox(text, check == 1 ? QStringLiteral("Invalid Real Number") : QStringLiteral("Convergence Out of Range"));
  field->setFocus();
  if (check == 2) field->selectAll();
  return false;
}

void CMultipleImputationDlg::OnFinish(int code) {
  // the fields are checked here too: a button pressed straight after typing takes no focus from them
  if (!CheckIterations() || !CheckCriterion()) return;
  bool ok = false;
  const int n = Item<QLineEdit>(1291)->text().toInt(&ok);
  if (ok) nIterations = n;
  else korapp::AfxMessageBox(QStringLiteral("Please enter an integer."));
  std::vector<int> numbers;
  const QListWidget* chosen = Item<QListWidget>(1103);
  // With a data set, each name is looked up for its number. Without one, the position in the
  // chosen list is used, so three names give 1, 2, 3.
  for (int r = 0; r < chosen->count(); ++r)
    numbers.push_back(galvir_ ? VariableNumber(*galvir_, chosen->item(r)->text().toLocal8Bit().toStdString()) : r + 1);
  // The method is passed as 1 for MCMC and 0 for EM, and the last argument is true when Syntax was
  // pressed rather than Run.
  m_strSyntax = MultipleImputationText(numbers, Item<QRadioButton>(1289)->isChecked() ? 1 : 0,
                                       Item<QLineEdit>(1292)->text().toLocal8Bit().toStdString(), nIterations,
                                       Item<QComboBox>(1361)->currentIndex(), code == IDC_SYNTAX);
  EndDialog(code);
}

}  // namespace kordata
