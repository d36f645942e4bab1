/*
 * Builds the pages of three option wizards and moves their values between option members and Qt
 * widgets. A constructor creates a page's controls and names them with numeric ids, by which the
 * other methods look them up; the same number can mean another control on another page.
 * OnInitDialog fills the controls from the members, the add and remove handlers move names between
 * lists, and UpdateButtons then works out again which buttons may be used. On closing, CloseWith
 * calls Store to read the controls back and Check to judge them, and ends the dialog when both
 * agree. Button state carries rules, so a handler that changes a list has to be followed by
 * UpdateButtons.
 */
#include "kordata/wizard_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korutils/dialog_layout.h"
#include "korutils/list_exchange.h"
#include "korutils/up_down.h"

namespace kordata {

namespace {

// Names and titles cross between std::string and QString as Latin-1, one byte per character. A
// character outside Latin-1 does not survive the way back through ss, and qs stops at the first
// zero byte because it reads a C string.
QString qs(const std::string& s) { return QString::fromLatin1(s.c_str()); }
std::string ss(const QString& s) { return s.toLatin1().toStdString(); }

QStringList qlist(const std::vector<std::string>& v) {
  QStringList l;
  for (const std::string& s : v) l << qs(s);
  return l;
}

std::vector<std::string> slist(const QStringList& l) {
  std::vector<std::string> v;
  for (const QString& s : l) v.push_back(ss(s));
  return v;
}

// Single-name list exchange of a std::string member.
void exchange(bool save, QListWidget* list, std::string& value) {
  // DDX_ListItem works on a QString, so the member goes through a local copy. It is written back
  // only when saving; a call that fills the list leaves the member alone.
  QString v = qs(value);
  korutils::DDX_ListItem(save, list, v);
  if (save) value = ss(v);
}

void setChecked(QCheckBox* c, int on) { c->setChecked(on != 0); }

// A list that holds one name: one line high.
QListWidget* oneName(QListWidget* list) {
  list->setMaximumHeight(list->fontMetrics().height() + 8);
  return list;
}

constexpr const char* kNivoNote = "To build  Syntax, proceed to the Random Variables screen and click the Finish Button ";
constexpr const char* kNlNote = "To build  Syntax, proceed to the Select Covariate screen and click the Finish Button ";
constexpr const char* kTogetherNote =
    "The cases of one unit must be together in the sheet: sort the cases by the ID variable first "
    "(Data, Sort Case).";
constexpr const char* kDfitNote = "To build  syntax, proceed to the Survey Design screen and click the Finish button ";

}  // namespace

// ---- common ----

CWizardPage::CWizardPage(const char* caption) : CGalvirDlg(nullptr, caption) {}

// Runs each time a page opens, before a derived page asks for variable names. It clears the result
// code of an earlier showing and fetches the data object again from the view. Without a view the
// pointer is null, and VariableNames then yields an empty list, so m_pView has to be set before
// the page is shown.
void CWizardPage::OnInitDialog() {
  setResult(0);
  m_pGalvir = m_pView ? m_pView->GetDataDoc()->GetGalvir() : nullptr;
  galvir_ = m_pGalvir;
}

// Store comes first because Check may look at what the user has just entered. The members
// therefore already hold the new values when Check refuses: an empty fixed dispersion, for
// example, is stored, reported by Check, and the page stays open for correction. The code that
// ends the dialog is also handed to Check.
bool CWizardPage::CloseWith(int code) {
  if (!Store() || !Check(code)) return false;
  EndDialog(code);
  return true;
}

void CWizardPage::addWizardButtons(QBoxLayout* to, int previousId, const char* previousText, int nextId,
                                   const char* nextText, bool previous) {
  QHBoxLayout* row = korutils::addCommandRow(to);
  QPushButton* prev = addButton(row, previousId, previousText);
  // The Previous button is created even on a first page and merely hidden, so that a lookup by its
  // id still finds a widget there.
  prev->setVisible(previous);
  connect(prev, &QPushButton::clicked, this, [this] { OnPrevious(); });
  QPushButton* next = addButton(row, nextId, nextText);
  // As the default button, Next is what the Enter key presses on the page.
  next->setDefault(true);
  connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(addButton(row, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(addButton(row, IDOK, "OK"), &QPushButton::clicked, this, [this] { OnOK(); });
}

// Creates the list of data variables and returns the empty column to its right, where the page
// puts its target lists. The selection mode matters to the callers: pages that assign one name at
// a time use SelectedName, which takes the first selected row, while pages with multiple selection
// go through selectedRows. A change of selection recomputes the buttons.
QVBoxLayout* CWizardPage::addPickerRow(QBoxLayout* to, int varList, const char* caption, bool multiple) {
  QHBoxLayout* row = addVariablesRow(to, varList, caption);
  List(varList)->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  connect(List(varList), &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  return right;
}

// The limits are handed to the up-down control only. ReadInt accepts the whole int range, so a
// typed number needs its own check in a handler: with limits 3 and 80, a typed 100 can still be
// read and is turned down later by OnKillfocusQuadPts.
QLineEdit* CWizardPage::addSpinEdit(QBoxLayout* to, int editId, const char* caption, int upDownId, int lower,
                                     int upper) {
  auto* row = new QHBoxLayout;
  to->addLayout(row);
  QLineEdit* e = addEdit(row, editId, caption);
  auto* ud = new korutils::CUpDownCtrl(this);
  ud->setObjectName(QString::number(upDownId));
  ud->SetBuddy(e);
  ud->SetRange(lower, upper);
  row->addWidget(ud);
  return e;
}

void CWizardPage::addRoles(QBoxLayout* to, std::span<const Role> roles, const char* const (*texts)[3],
                           std::function<void(int)> onAdd, std::function<void(int)> onRemove) {
  for (std::size_t k = 0; k < roles.size(); ++k) {
    // The role is copied, and the lambdas copy it again together with the callback. They run long
    // after this loop and the parameters are gone, so a reference captured here would dangle. The
    // texts are needed only during construction and must have a row for each role: add caption,
    // remove caption, list caption.
    const Role r = roles[k];
    auto [buttons, column] = addButtonsBesideList(to);
    connect(addButton(buttons, r.add, texts[k][0]), &QPushButton::clicked, this, [onAdd, r] { onAdd(r.add); });
    connect(addButton(buttons, r.remove, texts[k][1]), &QPushButton::clicked, this,
            [onRemove, r] { onRemove(r.remove); });
    oneName(addList(column, r.list, texts[k][2], false));
  }
}

// The limits passed to ReadLong are those of int, so the cast cannot change the number. When
// reading fails, value keeps what it had, which lets the callers chain several reads and give up
// at the first failure.
bool CWizardPage::ReadInt(QLineEdit* e, int& value) {
  long v = 0;
  if (!ReadLong(e, INT_MIN, INT_MAX, v)) return false;
  value = static_cast<int>(v);
  return true;
}

bool CWizardPage::ReadFloat(QLineEdit* e, float& value) {
  bool ok = false;
  // Conversion does not follow the user's regional settings: 0.5 is accepted and 0,5 is refused.
  // Blanks around the number are ignored, but an empty field counts as an error and not as zero.
  // On failure the focus goes to the field and value is unchanged.
  const float v = e->text().trimmed().toFloat(&ok);  // C locale
  if (!ok) {
    korapp::AfxMessageBox(QStringLiteral("Please enter a number."), korapp::kButtonsOk, korapp::kIconWarning);
    e->setFocus();
    return false;
  }
  value = v;
  return true;
}

// Six significant digits hide the noise of float storage: 0.001f is about 0.00100000005 as a
// double and appears as 0.001. Since Store reads the text back, digits beyond the sixth are lost
// on a round trip, so 0.0012345678 becomes 0.00123457.
void CWizardPage::ShowFloat(QLineEdit* e, float value) { e->setText(QString::number(static_cast<double>(value), 'g', 6)); }

// Names come in the order of the data's variable table, and the pages show them in that order.
// With no data object the result is empty, not an error.
std::vector<QString> CWizardPage::VariableNames() const {
  std::vector<QString> names;
  if (!m_pGalvir) return names;
  for (int k = 0; k < m_pGalvir->nVars; ++k) names.push_back(qs(m_pGalvir->pVarDesc[static_cast<size_t>(k)].szName));
  return names;
}

// Tells whether a list has the name, without regard to case. With bracketed set, a row whose user
// data is 1 is compared without its first and last character, so "[age]" matches "age". The mark
// decides, not the text: a row with user data 0 is compared as it stands, even if its name has
// brackets of its own.
bool CWizardPage::Holds(const QListWidget* list, const QString& name, bool bracketed) {
  for (int r = 0; r < list->count(); ++r) {
    QString t = list->item(r)->text();
    if (bracketed && list->item(r)->data(Qt::UserRole).toInt() == 1 && t.size() >= 2) t = t.mid(1, t.size() - 2);
    if (t.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QListWidget* CWizardPage::List(int id) const { return Item<QListWidget>(id); }

// Gives the first selected row, or an empty string when nothing is selected. On pages that allow
// several selected rows, the buttons leading here are enabled only for a selection of exactly one,
// so the choice of the first row is not arbitrary.
QString CWizardPage::SelectedName(const QListWidget* list) {
  for (int r = 0; r < list->count(); ++r)
    if (list->item(r)->isSelected()) return list->item(r)->text();
  return {};
}

// Rebuilds the picker and the one-name target lists. The entries of stored must run parallel to
// roles. The loop goes over the names in the data and not over the stored ones, so a stored name
// that the present data lacks leaves its list empty, and a match is shown in the data's own
// spelling. The count test keeps a target at one name even if two data names differ only in case.
void CWizardPage::FillRoles(int varList, std::span<const Role> roles, std::span<const std::string* const> stored) {
  List(varList)->clear();
  for (const Role& r : roles) List(r.list)->clear();
  for (const QString& name : VariableNames()) {
    List(varList)->addItem(name);
    for (std::size_t k = 0; k < roles.size(); ++k)
      if (List(roles[k].list)->count() == 0 && name.compare(qs(*stored[k]), Qt::CaseInsensitive) == 0)
        List(roles[k].list)->addItem(name);
  }
}

// An add button needs an active role, an empty target and a selected name; with exclusive set, the
// name must also be absent from the targets of all the roles. Remove needs an active role and a
// filled target. Roles beyond the end of the vector on count as active, so a page without
// conditions can leave it out.
void CWizardPage::EnableRoles(int varList, std::span<const Role> roles, bool exclusive, const std::vector<bool>& on) {
  const QString selected = SelectedName(List(varList));
  bool taken = false;
  for (const Role& r : roles) taken = taken || (exclusive && Holds(List(r.list), selected));
  for (std::size_t k = 0; k < roles.size(); ++k) {
    const bool active = k >= on.size() || on[k];
    const Role& r = roles[k];
    EnableItem(r.add, active && List(r.list)->count() == 0 && !selected.isEmpty() && !taken);
    EnableItem(r.remove, active && List(r.list)->count() > 0);
  }
}

// Uses the enabled state of the add button as the test of all the rules in EnableRoles, so that
// state must be current: a page calls UpdateButtons after any change to its lists. Returns the
// index of the role that received the name, or -1 when the button is disabled or the id is
// unknown.
int CWizardPage::AddRole(int varList, std::span<const Role> roles, int addId) {
  for (std::size_t k = 0; k < roles.size(); ++k)
    if (roles[k].add == addId && GetDlgItem(addId)->isEnabled()) {
      List(roles[k].list)->addItem(SelectedName(List(varList)));
      return static_cast<int>(k);
    }
  return -1;
}

// The target holds a single name, so clearing the list is the removal and no row has to be
// selected in it. Returns the role's index, or -1 for an id that is not in the table.
int CWizardPage::RemoveRole(std::span<const Role> roles, int removeId) {
  for (std::size_t k = 0; k < roles.size(); ++k)
    if (roles[k].remove == removeId) {
      List(roles[k].list)->clear();
      return static_cast<int>(k);
    }
  return -1;
}

// ---- linear: Title and Options ----

CNivoOptionsDlg::CNivoOptionsDlg() : CWizardPage("Title and Options") {
  auto* top = new QVBoxLayout(this);
  addEdit(top, 1045, "&Title (Maximum 70 characters):")->setMaxLength(70);
  QLineEdit* it = addSpinEdit(top, 1132, "Maximum Number of &Iterations: ", 1251, 0, 32767);
  connect(it, &QLineEdit::editingFinished, this, [this] { OnKillfocusMaxIter(); });
  connect(addEdit(top, 1133, "&Convergence Criterion: "), &QLineEdit::editingFinished, this,
          [this] { OnKillfocusConverge(); });
  auto* miss = new QHBoxLayout;
  top->addLayout(miss);
  addEdit(miss, 1247, "&Missing Data Value: ");
  // Dropping the validator means typing is not filtered in this field. The text is judged by
  // ReadInt when Store runs.
  addEdit(miss, 1238, "N&free:")->setValidator(nullptr);
  auto* dep = new QHBoxLayout;
  top->addLayout(dep);
  addEdit(dep, 1249, "Missing &Dep Value:");
  // The deviance is kept as text and may stay empty, so it is not read along with the numbers in
  // Store but has its own check when editing ends.
  connect(addEdit(dep, 1243, "De&viance:"), &QLineEdit::editingFinished, this, [this] { OnKillfocusDeviance(); });
  addCheck(top, 1134, "Use &OLS for starting values");
  addCheck(top, 1354, "Ca&lculate effect sizes");
  top->addWidget(new QLabel(QStringLiteral("Additional Output"), this));
  addCheck(top, 1408, "&Asymptotic Covariances");
  addCheck(top, 1135, "&Residuals");
  addCheck(top, 1136, "&Empirical Bayes Estimates");
  addCheck(top, 1355, "No Data &Summary");
  addCheck(top, 1409, "&Between and Within Covariance Matrices");
  top->addWidget(new QLabel(QString::fromLatin1(kNivoNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< Previous", IDC_WIZ_NEXT, "&Next >>", false);
}

void CNivoOptionsDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  // Setting text from code does not emit editingFinished, so filling the page here does not start
  // the handlers that validate single fields.
  Item<QLineEdit>(1045)->setText(qs(m_strTitle));
  Item<QLineEdit>(1132)->setText(QString::number(m_nMaxIter));
  ShowFloat(Item<QLineEdit>(1133), m_fConverge);
  ShowFloat(Item<QLineEdit>(1247), m_fMissingCode);
  ShowFloat(Item<QLineEdit>(1249), m_fMissingDep);
  Item<QLineEdit>(1238)->setText(QString::number(m_nFree));
  Item<QLineEdit>(1243)->setText(qs(m_strDeviance));
  setChecked(Item<QCheckBox>(1134), m_bUseOls);
  setChecked(Item<QCheckBox>(1135), m_bResiduals);
  setChecked(Item<QCheckBox>(1136), m_bBayes);
  setChecked(Item<QCheckBox>(1354), m_bEffectSizes);
  setChecked(Item<QCheckBox>(1355), m_bNoSummary);
  setChecked(Item<QCheckBox>(1408), m_bAcm);
  setChecked(Item<QCheckBox>(1409), m_bCovBW);
  Item<QLineEdit>(1045)->setFocus();
}

// Reads into a copy of the options and assigns it at the end, so one unreadable number leaves
// every stored option as it was. ReadInt and ReadFloat stop the chain at the first bad field. The
// handlers for single fields call this too, which means leaving one field stores the whole page.
bool CNivoOptionsDlg::Store() {
  NivoOptions v = *this;
  v.m_strTitle = ss(Item<QLineEdit>(1045)->text().left(70));
  if (!ReadInt(Item<QLineEdit>(1132), v.m_nMaxIter) || !ReadFloat(Item<QLineEdit>(1133), v.m_fConverge) ||
      !ReadFloat(Item<QLineEdit>(1247), v.m_fMissingCode) || !ReadFloat(Item<QLineEdit>(1249), v.m_fMissingDep) ||
      !ReadInt(Item<QLineEdit>(1238), v.m_nFree))
    return false;
  v.m_bUseOls = Item<QCheckBox>(1134)->isChecked();
  v.m_bResiduals = Item<QCheckBox>(1135)->isChecked();
  v.m_bBayes = Item<QCheckBox>(1136)->isChecked();
  v.m_bEffectSizes = Item<QCheckBox>(1354)->isChecked();
  v.m_bNoSummary = Item<QCheckBox>(1355)->isChecked();
  v.m_strDeviance = ss(Item<QLineEdit>(1243)->text());
  v.m_bAcm = Item<QCheckBox>(1408)->isChecked();
  v.m_bCovBW = Item<QCheckBox>(1409)->isChecked();
  // The cast limits the assignment to the options part of the page object; its dialog and widget
  // side is not touched.
  static_cast<NivoOptions&>(*this) = v;
  return true;
}

namespace {

// A refused value: the message, the default shown again, selected, the focus kept.
void refuse(QLineEdit* e, const char* message, const QString& value) {
  korapp::AfxMessageBox(QString::fromLatin1(message));
  e->setText(value);
  e->selectAll();
  e->setFocus();
}

constexpr const char* kNegativeConverge =
    "A negative value for the Convergence Criterion is not permissable.\nThe default value will be used ";
constexpr const char* kConvergeRange = "Convergence Criterion must be between 0.0 and 1.0.\nThe default value will be used ";
constexpr const char* kNegativeIter =
    "A negative value for the Number of Iterations is not permissable.\nThe default value will be used ";

// The criterion check of both NIVOSTAT option pages.
void checkCriterion(QLineEdit* e, float& converge) {
  // Both ends of the range are accepted. A criterion of -0.5 gets the message about negative
  // values and 1.5 the one about the range; either way the result is 0.001.
  if (converge >= 0.0f && converge <= 1.0f) return;
  refuse(e, converge < 0.0f ? kNegativeConverge : kConvergeRange, QStringLiteral("0.001"));
  // The refusal changes only the field's text. The member was filled by Store just before and
  // still has the bad number, so it has to be set here as well.
  converge = 0.001f;
}

// Zero iterations are accepted and only negative numbers are replaced. The caller supplies the
// replacement because the two pages that use this take their default from different places.
void checkIterations(QLineEdit* e, int& iterations, int fallback) {
  if (iterations >= 0) return;
  refuse(e, kNegativeIter, QString::number(fallback));
  iterations = fallback;
}

}  // namespace

void CNivoOptionsDlg::OnKillfocusConverge() {
  // The check needs the member that Store has just filled. If Store fails on some field, its
  // message has already been shown and the focus set there, so the criterion is not examined on
  // top of that.
  if (Store()) checkCriterion(Item<QLineEdit>(1133), m_fConverge);
}

void CNivoOptionsDlg::OnKillfocusMaxIter() {
  // A newly constructed NivoOptions supplies the default, so the fallback follows the initial
  // value of that struct instead of repeating it here.
  if (Store()) checkIterations(Item<QLineEdit>(1132), m_nMaxIter, NivoOptions().m_nMaxIter);
}

void CNivoOptionsDlg::OnKillfocusDeviance() {
  if (!Store()) return;
  QLineEdit* e = Item<QLineEdit>(1243);
  const QString text = e->text().trimmed();
  // Store has just copied the raw text; this replaces it by the trimmed one. An empty deviance
  // ends the handler quietly, since the field is optional, and anything else must convert as a
  // whole: "12.5" passes and "12.5x" is reported.
  m_strDeviance = ss(text);
  if (text.isEmpty()) return;
  bool ok = false;
  text.toDouble(&ok);
  if (ok) return;
  korapp::AfxMessageBox(QString::fromLatin1("Invalid floating point value for deviance: '%1'").arg(text),
                        QStringLiteral("Invalid Value"));
  e->selectAll();
  e->setFocus();
}

// ---- linear: Identification variables ----

namespace {

// Target lists of the ID page with their add and remove buttons.
using Role = CWizardPage::Role;
// Each row gives the list, the add button and the remove button. The order is level 3 ID, level 2
// ID, then the weights of levels 3, 2 and 1. The captions in the constructor, the stored names in
// OnInitDialog and the flags in UpdateButtons are matched by position, so a row moved here must be
// moved in all of them.
constexpr Role kIdRoles[] = {{1411, 1413, 1415}, {1410, 1412, 1414}, {1295, 1380, 1298}, {1296, 1381, 1299},
                               {1297, 1382, 1300}};

}  // namespace

CNivoIdDlg::CNivoIdDlg() : CWizardPage("Identification variables") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1029, "&Variables in data ", false);
  const char* texts[][3] = {{"&Add  >>", "<< &Remove", "Level 3 &ID Variable"},
                            {"A&dd  >>", "<< R&emove", "Level 2 ID Varia&ble"},
                            {"Add &>>", "&<< Remove", "Level &3 Weight:"},
                            {"Add >>", "<< Remove", "Level &2 Weight:"},
                            {"Add >>", "<< Remove", "Level &1 Weight:"}};
  for (int k = 0; k < 5; ++k) {
    const Role& r = kIdRoles[k];
    auto [buttons, target] = addButtonsBesideList(right);
    connect(addButton(buttons, r.add, texts[k][0]), &QPushButton::clicked, this, [this, r] { OnAdd(r.add); });
    connect(addButton(buttons, r.remove, texts[k][1]), &QPushButton::clicked, this, [this, r] { OnRemove(r.remove); });
    auto* caption = new QLabel(QString::fromLatin1(texts[k][2]), this);
    // Of the five captions only the one for the level 3 weight gets a name, because UpdateButtons
    // has to find it to grey it out together with its list.
    if (k == 2) caption->setObjectName(QStringLiteral("1428"));
    target->addWidget(caption);
    auto* list = oneName(new QListWidget(this));
    list->setObjectName(QString::number(r.list));
    caption->setBuddy(list);
    target->addWidget(list);
  }
  top->addWidget(new QLabel(QString::fromLatin1(kTogetherNote), this));
  top->addWidget(new QLabel(QString::fromLatin1(kNivoNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", true);
}

void CNivoIdDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  // Same order as kIdRoles; FillRoles pairs the two by index, so a swap would put a name into the
  // wrong list without any error.
  const std::string* stored[] = {&m_strId3, &m_strId2, &m_strWeight3, &m_strWeight2, &m_strWeight1};
  FillRoles(1029, kIdRoles, stored);
  UpdateButtons();
}

bool CNivoIdDlg::Store() {
  exchange(true, List(1410), m_strId2);
  exchange(true, List(1411), m_strId3);
  exchange(true, List(1297), m_strWeight1);
  exchange(true, List(1296), m_strWeight2);
  exchange(true, List(1295), m_strWeight3);
  return true;
}

void CNivoIdDlg::UpdateButtons() {
  // A level 3 weight makes sense only with a level 3 ID. While list 1411 is empty, the third flag
  // is false, which disables both buttons of the weight, and its caption and list are disabled
  // separately below. This is worked out anew after each add or remove.
  const bool level3 = List(1411)->count() > 0;
  EnableRoles(1029, kIdRoles, true, {true, true, level3, true, true});
  EnableItem(1428, level3);
  EnableItem(1295, level3);
}

void CNivoIdDlg::OnAdd(int addId) {
  AddRole(1029, kIdRoles, addId);
  UpdateButtons();
}

void CNivoIdDlg::OnRemove(int removeId) {
  RemoveRole(kIdRoles, removeId);
  UpdateButtons();
}

// ---- linear: Response and Fixed Variables ----

CNivoResponseDlg::CNivoResponseDlg() : CWizardPage("Select Response and Fixed Variables") {
  auto* top = new QVBoxLayout(this);
  // Several variables can be picked at once here, since both the response and the fixed list take
  // many names. The list for dummies takes one.
  QVBoxLayout* right = addPickerRow(top, 1313, "&Variables in data ", true);
  auto [b1, responses] = addButtonsBesideList(right);
  connect(addButton(b1, 1422, "&Add  >>"), &QPushButton::clicked, this, [this] { OnAdd(1422); });
  connect(addButton(b1, 1423, "<< &Remove"), &QPushButton::clicked, this, [this] { OnRemove(1423); });
  addList(responses, 1420, "Re&sponse Variables");
  addCheck(right, 1251, "&Intercept");
  auto [b2, fixed] = addButtonsBesideList(right);
  connect(addButton(b2, 1424, "A&dd  >>"), &QPushButton::clicked, this, [this] { OnAdd(1424); });
  connect(addButton(b2, 1425, "<< R&emove"), &QPushButton::clicked, this, [this] { OnRemove(1425); });
  addList(fixed, 1421, "&Fixed Variables");
  auto [b3, dummies] = addButtonsBesideList(right);
  connect(addButton(b3, 1427, "Add  &>>"), &QPushButton::clicked, this, [this] { OnAdd(1427); });
  connect(addButton(b3, 1426, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(1426); });
  oneName(addList(dummies, 1295, "Create D&ummies for:", false));
  for (int l : {1420, 1421}) connect(List(l), &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  top->addWidget(new QLabel(QStringLiteral("The dummy variables are written to the GVD-file with default names dummy1, "
                                           "dummy2, .... Close the GVD-file and re-open to view these variables."),
                            this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", true);
}

void CNivoResponseDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  for (int l : {1313, 1420, 1421, 1295}) List(l)->clear();
  for (const QString& name : VariableNames()) List(1313)->addItem(name);
  // The stored response and fixed names are shown as they are, without being matched against the
  // names in the data as FillRoles does on the one-name pages.
  List(1420)->addItems(qlist(m_arrResponse));
  List(1421)->addItems(qlist(m_arrFixed));
  if (!m_strDummy.empty()) List(1295)->addItem(qs(m_strDummy));
  setChecked(Item<QCheckBox>(1251), m_bIntercept);
  UpdateButtons();
}

bool CNivoResponseDlg::Store() {
  m_bIntercept = Item<QCheckBox>(1251)->isChecked();
  QStringList l;
  // The list is read through a QStringList and then converted. The member is replaced as a whole,
  // so names removed on the page disappear from it and the order of the rows is kept.
  korutils::DDX_ListItems(true, List(1420), l);
  m_arrResponse = slist(l);
  korutils::DDX_ListItems(true, List(1421), l);
  m_arrFixed = slist(l);
  exchange(true, List(1295), m_strDummy);
  return true;
}

void CNivoResponseDlg::UpdateButtons() {
  const std::vector<int> rows = selectedRows(List(1313));
  bool anyFree = false;
  for (int r : rows) {
    const QString n = List(1313)->item(r)->text();
    // A variable can be a response or a fixed variable but not both, so a row counts as free when
    // neither list has it. One free row is enough to enable both add buttons: with three rows
    // selected and two of them used, adding stays possible and OnAdd takes just the third.
    anyFree = anyFree || (!Holds(List(1420), n) && !Holds(List(1421), n));
  }
  EnableItem(1422, anyFree);
  EnableItem(1424, anyFree);
  // The dummy list looks only at its own content. It asks for exactly one selected row and does
  // not compare with the other two lists, so a variable used there can also be the source of the
  // dummies.
  EnableItem(1427, rows.size() == 1 && List(1295)->count() == 0);
  EnableItem(1423, !selectedRows(List(1420)).empty());
  EnableItem(1425, !selectedRows(List(1421)).empty());
  EnableItem(1426, List(1295)->count() > 0);
}

void CNivoResponseDlg::OnAdd(int addId) {
  // The handler leaves when its button is disabled, so the conditions set in UpdateButtons hold
  // for the code below. For the dummies this guarantees that one row is selected and that the list
  // is empty.
  if (!GetDlgItem(addId)->isEnabled()) return;
  if (addId == 1427) {
    List(1295)->addItem(SelectedName(List(1313)));
  } else {
    QListWidget* to = List(addId == 1422 ? 1420 : 1421);
    for (int r : selectedRows(List(1313))) {
      const QString n = List(1313)->item(r)->text();
      // The test is repeated for each row because the button is enabled as soon as one of them is
      // free. It also sees the names added earlier in this loop, so names that differ only in case
      // are not added twice.
      if (!Holds(List(1420), n) && !Holds(List(1421), n)) to->addItem(n);
    }
  }
  UpdateButtons();
}

void CNivoResponseDlg::OnRemove(int removeId) {
  // The dummy list has at most one name and is cleared whole. The other two lists lose only their
  // selected rows.
  if (removeId == 1426) List(1295)->clear();
  else removeSelected(List(removeId == 1423 ? 1420 : 1421), nullptr);
  UpdateButtons();
}

// ---- linear: Random Variables ----

namespace {

// Control ids of one random level. The row number in kLevels is the level minus one, and it also
// indexes the captions, the stored name arrays and the intercepts, so these have to keep the same
// order.
struct RandomLevel {
  int list, check, add, remove;
};
constexpr RandomLevel kLevels[] = {{1416, 1251, 1107, 1109}, {1417, 1252, 1111, 1114}, {1418, 1253, 1117, 1118}};

}  // namespace

CNivoRandomDlg::CNivoRandomDlg() : CWizardPage("Random Variables") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1029, "&Variables in data ", true);
  const char* texts[][4] = {{"&Intercept", "&Add  >>", "<< &Remove", "Random Level &1"},
                            {"I&ntercept", "A&dd  >>", "<< R&emove", "Random Level &2"},
                            {"In&tercept", "Add  &>>", "&<< Remove", "Random Level &3"}};
  for (int l = 0; l < 3; ++l) {
    const RandomLevel& r = kLevels[l];
    addCheck(right, r.check, texts[l][0]);
    auto [buttons, column] = addButtonsBesideList(right);
    connect(addButton(buttons, r.add, texts[l][1]), &QPushButton::clicked, this, [this, l] { OnAdd(l); });
    connect(addButton(buttons, r.remove, texts[l][2]), &QPushButton::clicked, this, [this, l] { OnRemove(l); });
    auto* caption = new QLabel(QString::fromLatin1(texts[l][3]), this);
    // Only the level 3 caption needs a name, because OnInitDialog enables or disables it according
    // to m_bThreeLevel.
    if (l == 2) caption->setObjectName(QStringLiteral("1419"));
    column->addWidget(caption);
    QListWidget* list = addList(column, r.list, nullptr);
    caption->setBuddy(list);  // Alt+digit reaches the level's list
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  }
  top->addWidget(new QLabel(
      QStringLiteral("Modeling error covariances  (COVnPAT statement) and/or testing contrasts (CONTRAST statement) "
                     "can be done by adding lines to the syntax file  which appears after the Finish button is clicked."),
      this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Finish", true);
}

void CNivoRandomDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  const std::vector<std::string>* stored[] = {&m_arrRandom1, &m_arrRandom2, &m_arrRandom3};
  const int intercepts[] = {m_bIntercept1, m_bIntercept2, m_bIntercept3};
  List(1029)->clear();
  for (const QString& name : VariableNames()) List(1029)->addItem(name);
  for (int l = 0; l < 3; ++l) {
    List(kLevels[l].list)->clear();
    List(kLevels[l].list)->addItems(qlist(*stored[l]));
    setChecked(Item<QCheckBox>(kLevels[l].check), intercepts[l]);
  }
  // Whether there is a third level is known only when the page is shown, so m_bThreeLevel has to
  // be set before then. This loop covers the check box, caption and list of level 3; its two
  // buttons are handled in UpdateButtons, since they also depend on the selection.
  for (int id : {1253, 1419, 1418}) EnableItem(id, m_bThreeLevel != 0);
  UpdateButtons();
}

bool CNivoRandomDlg::Store() {
  m_bIntercept1 = Item<QCheckBox>(1251)->isChecked();
  m_bIntercept2 = Item<QCheckBox>(1252)->isChecked();
  m_bIntercept3 = Item<QCheckBox>(1253)->isChecked();
  std::vector<std::string>* stored[] = {&m_arrRandom1, &m_arrRandom2, &m_arrRandom3};
  for (int l = 0; l < 3; ++l) {
    // A fresh list for each level keeps the names of one level from reaching the next.
    QStringList names;
    korutils::DDX_ListItems(true, List(kLevels[l].list), names);
    *stored[l] = slist(names);
  }
  return true;
}

void CNivoRandomDlg::UpdateButtons() {
  const std::vector<int> rows = selectedRows(List(1029));
  for (int l = 0; l < 3; ++l) {
    const RandomLevel& r = kLevels[l];
    bool anyNew = false;
    // Only the level's own list is searched. The same variable can therefore be random at two or
    // three levels, though not twice at one level.
    for (int row : rows) anyNew = anyNew || !Holds(List(r.list), List(1029)->item(row)->text());
    // Indexes 0 and 1 are levels 1 and 2, which are always available; index 2 is level 3 and
    // depends on the model.
    const bool on = l < 2 || m_bThreeLevel;
    EnableItem(r.add, on && anyNew);
    EnableItem(r.remove, on && !selectedRows(List(r.list)).empty());
  }
}

void CNivoRandomDlg::OnAdd(int level) {
  if (!GetDlgItem(kLevels[level].add)->isEnabled()) return;
  QListWidget* to = List(kLevels[level].list);
  for (int row : selectedRows(List(1029))) {
    const QString n = List(1029)->item(row)->text();
    // Rows already present at this level are skipped one by one, because a single new name among
    // the selected rows is enough to enable the button.
    if (!Holds(to, n)) to->addItem(n);
  }
  UpdateButtons();
}

void CNivoRandomDlg::OnRemove(int level) {
  removeSelected(List(kLevels[level].list), nullptr);
  UpdateButtons();
}

// ---- nonlinear: Title and Options ----

CNivoNlOptionsDlg::CNivoNlOptionsDlg() : CWizardPage("Title and Options") {
  auto* top = new QVBoxLayout(this);
  addEdit(top, 1045, "&Title (Maximum 70 characters):")->setMaxLength(70);
  QLineEdit* it = addSpinEdit(top, 1132, "Maximum Number of &Iterations:", 1251, 0, 32767);
  connect(it, &QLineEdit::editingFinished, this, [this] { OnKillfocusMaxIter(); });
  connect(addEdit(top, 1133, "&Convergence Criterion:"), &QLineEdit::editingFinished, this,
          [this] { OnKillfocusConverge(); });
  addEdit(top, 1247, "&Missing Data Value: ");
  QLineEdit* q = addSpinEdit(top, 1256, "Number of &Quadrature Points:", 1254, 3, 80);
  connect(q, &QLineEdit::editingFinished, this, [this] { OnKillfocusQuadPts(); });
  auto* group = new QButtonGroup(this);
  // The group makes the two radio buttons exclude each other. Its ids 0 and 1 are the same numbers
  // that Store puts into m_nMethod.
  group->addButton(addRadio(top, 1258, "Use Maximum &Apriori"), 0);
  group->addButton(addRadio(top, 1260, "Use Full Maximum &Likelihood"), 1);
  top->addWidget(new QLabel(QString::fromLatin1(kNlNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", false);
}

void CNivoNlOptionsDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  // Only the value 1 selects the second method. Any other stored number shows the first one and is
  // written back as 0 at the next Store.
  Item<QRadioButton>(m_nMethod == 1 ? 1260 : 1258)->setChecked(true);
  Item<QLineEdit>(1132)->setText(QString::number(m_nMaxIter));
  ShowFloat(Item<QLineEdit>(1133), m_fConverge);
  ShowFloat(Item<QLineEdit>(1247), m_fMissingCode);
  Item<QLineEdit>(1045)->setText(qs(m_strTitle));
  Item<QLineEdit>(1256)->setText(QString::number(m_nQuadPts));
  Item<QLineEdit>(1045)->setFocus();
}

bool CNivoNlOptionsDlg::Store() {
  // Works on a copy, as on the linear options page: the stored options change together or, when a
  // number cannot be read, not at all.
  NivoNlOptions v = *this;
  v.m_nMethod = Item<QRadioButton>(1260)->isChecked() ? 1 : 0;
  if (!ReadInt(Item<QLineEdit>(1132), v.m_nMaxIter) || !ReadFloat(Item<QLineEdit>(1133), v.m_fConverge) ||
      !ReadFloat(Item<QLineEdit>(1247), v.m_fMissingCode) || !ReadInt(Item<QLineEdit>(1256), v.m_nQuadPts))
    return false;
  v.m_strTitle = ss(Item<QLineEdit>(1045)->text().left(70));
  static_cast<NivoNlOptions&>(*this) = v;
  return true;
}

void CNivoNlOptionsDlg::OnKillfocusConverge() {
  if (Store()) checkCriterion(Item<QLineEdit>(1133), m_fConverge);
}

void CNivoNlOptionsDlg::OnKillfocusMaxIter() {
  if (Store()) checkIterations(Item<QLineEdit>(1132), m_nMaxIter, 30);
}

void CNivoNlOptionsDlg::OnKillfocusQuadPts() {
  // Both limits are valid, so 3 and 80 pass while 2 and 81 are replaced by 10. Nothing is checked
  // when Store fails, because m_nQuadPts would then still be the earlier value and not the one in
  // the field.
  if (!Store() || (m_nQuadPts >= 3 && m_nQuadPts <= 80)) return;
  korapp::AfxMessageBox(
      QString::fromLatin1("Number of quadrature points must be between %1 and %2.\nThe default value will be used ")
          .arg(3)
          .arg(80));
  QLineEdit* e = Item<QLineEdit>(1256);
  e->setText(QStringLiteral("10"));
  e->selectAll();
  e->setFocus();
  // Store has already put the refused number into the member, so the default must go there as well
  // as into the field.
  m_nQuadPts = 10;
}

// ---- nonlinear: ID, Response and Fixed ----

namespace {

// Response, fixed variable and level 2 ID, each as list, add button, remove button. The captions
// in the constructor and the stored names in OnInitDialog follow this order.
constexpr Role kNlRoles[] = {{1267, 1422, 1423}, {1268, 1424, 1425}, {1410, 1412, 1414}};

}  // namespace

CNivoNlResponseDlg::CNivoNlResponseDlg() : CWizardPage("ID, Response and Fixed Variables") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1313, "&Variables in data ", false);
  const char* texts[][3] = {{"&Add  >>", "<< &Remove", "Re&sponse Variable"},
                            {"A&dd  >>", "<< R&emove", "&Fixed Variable"},
                            {"Add  &>>", "&<< Remove", "Level &2 ID Variable"}};
  addRoles(right, kNlRoles, texts, [this](int id) { OnAdd(id); }, [this](int id) { OnRemove(id); });
  top->addWidget(new QLabel(QString::fromLatin1(kTogetherNote), this));
  top->addWidget(new QLabel(QString::fromLatin1(kNlNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", true);
}

void CNivoNlResponseDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  const std::string* stored[] = {&m_strResponse, &m_strFixed, &m_strId2};
  FillRoles(1313, kNlRoles, stored);
  UpdateButtons();
}

bool CNivoNlResponseDlg::Store() {
  exchange(true, List(1268), m_strFixed);
  exchange(true, List(1267), m_strResponse);
  exchange(true, List(1410), m_strId2);
  return true;
}

void CNivoNlResponseDlg::UpdateButtons() {
  EnableRoles(1313, kNlRoles, true);
  // The model needs all three variables, so OK and Next stay disabled until each list has its
  // name. This also takes effect on opening: if the data no longer has a stored name, FillRoles
  // leaves that list empty and the user has to choose again.
  bool all = true;
  for (const Role& r : kNlRoles) all = all && List(r.list)->count() > 0;
  EnableItem(IDOK, all);
  EnableItem(IDC_WIZ_NEXT, all);
}

void CNivoNlResponseDlg::OnAdd(int addId) {
  AddRole(1313, kNlRoles, addId);
  UpdateButtons();
}

void CNivoNlResponseDlg::OnRemove(int removeId) {
  RemoveRole(kNlRoles, removeId);
  UpdateButtons();
}

// ---- nonlinear: Select Model ----

CNivoNlModelDlg::CNivoNlModelDlg() : CWizardPage("Select Model") {
  auto* top = new QVBoxLayout(this);
  auto* function = new QGroupBox(QStringLiteral("Function"), this);
  top->addWidget(function);
  auto* columns = new QHBoxLayout(function);
  auto* first = new QVBoxLayout;
  auto* ops = new QVBoxLayout;
  auto* second = new QVBoxLayout;
  columns->addLayout(first);
  columns->addLayout(ops);
  columns->addLayout(second);
  first->addWidget(new QLabel(QStringLiteral("First Component"), this));
  auto* firstGroup = new QButtonGroup(this);
  auto* secondGroup = new QButtonGroup(this);
  auto* opGroup = new QButtonGroup(this);
  const char* firstTexts[] = {"&Logistic", "&Gompertz", "&Monomolecular", "P&ower", "&Exponential"};
  const char* secondTexts[] = {"Logis&tic", "Gompert&z", "Monomolec&ular", "Po&wer", "E&xponential"};
  for (int c = 0; c < 5; ++c) {
    // The curve number is the offset from the first id: 1269 to 1273 for the first component and
    // 1276 to 1280 for the second. Show and Store calculate ids in the same way, so these ranges
    // must stay unbroken.
    QRadioButton* a = addRadio(first, 1269 + c, firstTexts[c]);
    firstGroup->addButton(a, c);
    connect(a, &QRadioButton::clicked, this, [this, c] { OnFirstCurve(c); });
  }
  QCheckBox* two = addCheck(second, 1274, "&Second Component");
  connect(two, &QCheckBox::clicked, this, [this] {
    EnableSecondComponent();
    UpdateModelText();
  });
  for (int c = 0; c < 5; ++c) {
    QRadioButton* b = addRadio(second, 1276 + c, secondTexts[c]);
    secondGroup->addButton(b, c);
    connect(b, &QRadioButton::clicked, this, [this, c] { OnSecondCurve(c); });
  }
  QRadioButton* plus = addRadio(ops, 1275, "&+");
  QRadioButton* minus = addRadio(ops, 1281, "&-");
  opGroup->addButton(plus, 0);
  opGroup->addButton(minus, 1);
  // The sign buttons start hidden but still carry a state: Show checks one of them from
  // m_nOperation, and Store reads the choice back from them.
  plus->hide();
  minus->hide();
  for (QRadioButton* r : {plus, minus}) connect(r, &QRadioButton::clicked, this, [this] { UpdateModelText(); });
  auto* current = new QGroupBox(QStringLiteral("Current Model"), this);
  top->addWidget(current);
  auto* inner = new QVBoxLayout(current);
  auto* model = new QLabel(this);
  model->setObjectName(QStringLiteral("1282"));
  model->setAlignment(Qt::AlignCenter);
  inner->addWidget(model);
  top->addWidget(new QLabel(QString::fromLatin1(kNlNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", true);
}

void CNivoNlModelDlg::Show() {
  // Clamping keeps the calculated id within the five existing buttons: a stored -1 selects curve 0
  // and a stored 7 selects curve 4. Without it the lookup would go to an id that belongs to
  // another control or to none.
  Item<QRadioButton>(1269 + std::clamp(m_nFirstRadio, 0, 4))->setChecked(true);
  Item<QRadioButton>(1276 + std::clamp(m_nSecondRadio, 0, 4))->setChecked(true);
  Item<QCheckBox>(1274)->setChecked(m_bSecond != 0);
  Item<QRadioButton>(m_nOperation == 1 ? 1281 : 1275)->setChecked(true);
  Item<QLabel>(1282)->setText(qs(m_strModel));
}

void CNivoNlModelDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  // Show must come before the two calls below. Both begin with Store, which copies the controls
  // into the members; run first, they would overwrite the stored choice with whatever the buttons
  // held before. The curve numbers are set in between because UpdateModelText builds the text from
  // them.
  Show();
  m_nFirstCurve = m_nFirstRadio;
  m_nSecondCurve = m_nSecondRadio;
  EnableSecondComponent();
  UpdateModelText();
}

bool CNivoNlModelDlg::Store() {
  // Gives the position of the checked button in a block of five, or -1 when none is checked.
  auto index = [this](int firstId) {
    for (int c = 0; c < 5; ++c)
      if (Item<QRadioButton>(firstId + c)->isChecked()) return c;
    return -1;
  };
  m_nFirstRadio = index(1269);
  m_nSecondRadio = index(1276);
  m_bSecond = Item<QCheckBox>(1274)->isChecked();
  m_nOperation = Item<QRadioButton>(1281)->isChecked() ? 1 : 0;
  // The model text is taken from the label, so it is only as current as the last UpdateModelText.
  // That method writes the label itself after its own call to Store.
  m_strModel = ss(Item<QLabel>(1282)->text());
  return true;
}

void CNivoNlModelDlg::EnableSecondComponent() {
  // Brings m_bSecond up to date with the check box before it is used, since a click changes only
  // the widget.
  Store();
  for (int c = 0; c < 5; ++c) EnableItem(1276 + c, m_bSecond != 0);
  EnableItem(1275, m_bSecond != 0);
  EnableItem(1281, m_bSecond != 0);
}

void CNivoNlModelDlg::UpdateModelText() {
  // Must run before the text is built: it refreshes m_bSecond and m_nOperation, but it also sets
  // m_strModel back to the old label text.
  Store();
  const std::string first = CurveName(m_nFirstCurve);
  std::string second, sign;
  if (m_bSecond) {
    second = CurveName(m_nSecondCurve);
    sign = OperationSign(m_nOperation);
  }
  // With first name A, sign + and second name B the text is "A + B". If the second component is
  // off, or its name or the sign is empty, the text is just A, so no dangling sign appears.
  m_strModel = !second.empty() && !sign.empty() ? first + " " + sign + " " + second : first;
  Item<QLabel>(1282)->setText(qs(m_strModel));
}

void CNivoNlModelDlg::OnFirstCurve(int curve) {
  // The call comes from a click, and setChecked does not emit clicked, so it cannot start this
  // handler again. The curve number has to be set before UpdateModelText, which reads it for the
  // name.
  Item<QRadioButton>(1269 + curve)->setChecked(true);
  m_nFirstCurve = curve;
  UpdateModelText();
}

void CNivoNlModelDlg::OnSecondCurve(int curve) {
  Item<QRadioButton>(1276 + curve)->setChecked(true);
  m_nSecondCurve = curve;
  UpdateModelText();
}

// ---- nonlinear: Select Covariate ----

namespace {

constexpr Role kCoefs[] = {{1283, 1107, 1109}, {1284, 1111, 1114}, {1266, 1117, 1118}};
// Caption ids, parallel to kCoefs. The captions are named so that SetCaptions can change their
// text for the component being edited.
constexpr int kCoefLabels[] = {1285, 1286, 1287};

}  // namespace

CNivoNlCovariateDlg::CNivoNlCovariateDlg() : CWizardPage("Select Covariate for First Component") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1029, "&Variables in data", false);
  const char* texts[][2] = {{"&Add  >>", "<< &Remove"}, {"A&dd  >>", "<< R&emove"}, {"Add  &>>", "&<< Remove"}};
  for (int k = 0; k < 3; ++k) {
    const Role& c = kCoefs[k];
    auto [buttons, column] = addButtonsBesideList(right);
    connect(addButton(buttons, c.add, texts[k][0]), &QPushButton::clicked, this, [this, k] { OnAdd(k); });
    connect(addButton(buttons, c.remove, texts[k][1]), &QPushButton::clicked, this, [this, k] { OnRemove(k); });
    auto* label = new QLabel(QString::fromLatin1("Coefficient &%1 (b%1)").arg(k + 1), this);
    label->setObjectName(QString::number(kCoefLabels[k]));
    column->addWidget(label);
    label->setBuddy(oneName(addList(column, c.list, nullptr, false)));
  }
  top->addWidget(new QLabel(QString::fromLatin1(kNlNote), this));
  addWizardButtons(top, IDC_WIZ_PREVIOUS, "<< &Previous", IDC_WIZ_NEXT, "&Next >>", true);
}

// Selects the string for a coefficient from 0 to 2 and for the current component: with
// m_nComponent equal to 1, Coef(2) is the second entry of m_strCoef3. The index is not checked. A
// reference is returned so that the handlers can write through it.
std::string& CNivoNlCovariateDlg::Coef(int coefficient) {
  std::string* coefs[] = {m_strCoef1, m_strCoef2, m_strCoef3};
  return coefs[coefficient][m_nComponent == 1 ? 1 : 0];
}

void CNivoNlCovariateDlg::SetCaptions() {
  QString caption = m_nComponent == 1 ? QStringLiteral("Select Covariate for Second Component ")
                                      : QStringLiteral("Select Covariate for First Component ");
  // The curve's name is added in parentheses only if it has one; an empty name would otherwise
  // leave a bare pair in the title.
  if (*CurveName(m_nCurve)) caption += QString::fromLatin1("(%1)").arg(QString::fromLatin1(CurveName(m_nCurve)));
  setWindowTitle(caption);
  const QChar letter = m_nComponent == 1 ? 'c' : 'b';
  for (int k = 0; k < 3; ++k)
    Item<QLabel>(kCoefLabels[k])->setText(QString::fromLatin1("Coefficient &%1 (%2%1)").arg(k + 1).arg(letter));
  // Curves 0, 1 and 2 show three coefficients; with any other number the controls of the third are
  // hidden. The choice is made at each opening, because the curve can have changed since.
  const bool three = m_nCurve >= 0 && m_nCurve <= 2;
  for (int id : {1117, 1118, 1287, 1266}) GetDlgItem(id)->setVisible(three);
  Item<QPushButton>(IDC_WIZ_NEXT)->setText(m_bLast ? QStringLiteral("&Finish") : QStringLiteral("&Next >>"));
}

void CNivoNlCovariateDlg::OnInitDialog() {
  // One page object can serve either component, so title, coefficient letter and the text on the
  // Next button depend on members that must be set before the page opens. For the first
  // coefficient of the second component the caption reads "Coefficient 1 (c1)", with the digit as
  // shortcut key.
  SetCaptions();
  CWizardPage::OnInitDialog();
  const std::string* stored[] = {&Coef(0), &Coef(1), &Coef(2)};
  FillRoles(1029, kCoefs, stored);
  List(1029)->clearSelection();
  UpdateButtons();
}

// Not exclusive: one variable can be the covariate of several coefficients.
void CNivoNlCovariateDlg::UpdateButtons() { EnableRoles(1029, kCoefs, false); }

void CNivoNlCovariateDlg::OnAdd(int coefficient) {
  // The name is stored at the moment of adding, not gathered from the lists. It is written only
  // when AddRole reports success, since a disabled button would otherwise let a name into the
  // member that the list does not show.
  if (AddRole(1029, kCoefs, kCoefs[coefficient].add) >= 0) Coef(coefficient) = ss(SelectedName(List(1029)));
  UpdateButtons();
}

void CNivoNlCovariateDlg::OnRemove(int coefficient) {
  RemoveRole(kCoefs, kCoefs[coefficient].remove);
  // List and stored name are cleared together, in step with OnAdd.
  Coef(coefficient).clear();
  UpdateButtons();
}

// ---- DesignFit: Title and Options ----

CDfitOptionsDlg::CDfitOptionsDlg() : CWizardPage("Title and Options") {
  auto* top = new QVBoxLayout(this);
  addEdit(top, 1381, "&Title:");
  // The arrows stop at 1 here, not at 0 as on the other two options pages.
  addSpinEdit(top, 1291, "Maximum Number of &Iterations:", 1251, 1, 32767);
  connect(addEdit(top, 1371, "&Convergence Criterion:"), &QLineEdit::editingFinished, this,
          [this] { OnKillfocusConverge(); });
  addEdit(top, 1373, "&Missing Data Value:");
  addCheck(top, 1382, "&Suppress Iterative Details");
  addCheck(top, 1437, "&Variance Adjustment");
  auto* method = new QGroupBox(QStringLiteral("&Optimization Method"), this);
  top->addWidget(method);
  auto* m = new QHBoxLayout(method);
  auto* group = new QButtonGroup(this);
  group->addButton(addRadio(m, 1370, "&Fisher-Scoring"), 0);
  group->addButton(addRadio(m, 1232, "Ne&wton-Raphson"), 1);
  auto* output = new QGroupBox(QStringLiteral("&Additional Output"), this);
  top->addWidget(output);
  auto* o = new QHBoxLayout(output);
  addCheck(o, 1404, "&Residual file");
  addCheck(o, 1355, "&Data file");
  top->addWidget(new QLabel(QString::fromLatin1(kDfitNote), this));
  addWizardButtons(top, IDC_DFIT_PREVIOUS, "&<< Previous", IDC_DFIT_NEXT, "&Next >>", false);
}

void CDfitOptionsDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  Item<QLineEdit>(1291)->setText(QString::number(m_nMaxIter));
  ShowFloat(Item<QLineEdit>(1371), m_fConverge);
  ShowFloat(Item<QLineEdit>(1373), m_fMissingCode);
  setChecked(Item<QCheckBox>(1382), m_bSuppressDetails);
  Item<QLineEdit>(1381)->setText(qs(m_strTitle));
  Item<QRadioButton>(m_nMethod == 1 ? 1232 : 1370)->setChecked(true);
  setChecked(Item<QCheckBox>(1404), m_bResidualFile);
  setChecked(Item<QCheckBox>(1355), m_bDataFile);
  setChecked(Item<QCheckBox>(1437), m_bVarAdjust);
}

bool CDfitOptionsDlg::Store() {
  // The copy is assigned only after the three numbers have been read, so a failed read leaves the
  // previous options complete.
  DfitOptions v = *this;
  if (!ReadInt(Item<QLineEdit>(1291), v.m_nMaxIter) || !ReadFloat(Item<QLineEdit>(1371), v.m_fConverge) ||
      !ReadFloat(Item<QLineEdit>(1373), v.m_fMissingCode))
    return false;
  v.m_bSuppressDetails = Item<QCheckBox>(1382)->isChecked();
  v.m_strTitle = ss(Item<QLineEdit>(1381)->text());
  v.m_nMethod = Item<QRadioButton>(1232)->isChecked() ? 1 : 0;
  v.m_bResidualFile = Item<QCheckBox>(1404)->isChecked();
  v.m_bDataFile = Item<QCheckBox>(1355)->isChecked();
  v.m_bVarAdjust = Item<QCheckBox>(1437)->isChecked();
  static_cast<DfitOptions&>(*this) = v;
  return true;
}

void CDfitOptionsDlg::OnKillfocusConverge() {
  const bool stored = Store();
  // Zero is refused here and there is no upper limit, unlike the check used by the other two
  // wizards. No default is put in; the user is sent back to the field to correct the number.
  if (stored && m_fConverge > 0.0f) return;
  korapp::AfxMessageBox(QStringLiteral("Convergence criterion must be greater than zero"),
                        QStringLiteral("Invalid Convergence Criterion"));
  Item<QLineEdit>(1371)->setFocus();
}

// ---- DesignFit: Distributions and Links ----

namespace {

// The position in this table is the distribution's number. It is also the index in the combo box,
// in kOffered and in kDefaultLink, and it is what DfitPairFlags receives, so a new or moved
// distribution has to be changed in all these places at once.
const char* const kDistNames[] = {"Bernoulli",         "Binomial",    "Gamma",  "Inverse Gaussian",
                                  "Negative Binomial", "Multinomial", "Normal", "Poisson"};
// Indexed by link code, not by position in the combo box, which lists only the links offered for
// the chosen distribution.
const char* const kLinkNames[] = {"Complementary log-log", "Identity", "Log", "Logit", "Ordinal logit", "Ordinal probit",
                                  "Ordinal complementary log-log", "Probit", "Reciprocal", "Power"};
const std::vector<int> kOffered[] = {{kCll, kLog, kLogit, kProbit},
                                     {kCll, kLogit, kProbit},
                                     {kLog, kPwr},
                                     {kLog, kPwr},
                                     {kLog},
                                     {kCll, kLog, kLogit, kOlogit, kOprobit, kOcll, kProbit},
                                     {kIden},
                                     {kLog}};
// One default for each distribution, and each must also stand in that distribution's row of
// kOffered. Otherwise selectData would not find it and would leave the selection as it was.
constexpr int kDefaultLink[] = {kLogit, kLogit, kLog, kLog, kLog, kLogit, kIden, kLog};
constexpr std::pair<int, const char*> kScales[] = {
    {kScaleNone, "None"}, {kScaleDeviance, "Deviance"}, {kScalePearson, "Pearson"}, {kScaleML, "Maximum likelihood"}};

void selectData(QComboBox* c, int data) {
  const int i = c->findData(data);
  if (i >= 0) c->setCurrentIndex(i);
}

// The leading number of a text, 0.0 when it does not start with one.
double leadingNumber(const QString& text) { return CStrtod(text.toLatin1().constData()); }

}  // namespace

CDfitDistLinkDlg::CDfitDistLinkDlg() : CWizardPage("Distributions and Links") {
  auto* top = new QVBoxLayout(this);
  auto* dist = new QComboBox(this);
  dist->setObjectName(QStringLiteral("1376"));
  addBuddyLabel(top, "&Distribution type:", dist);
  top->addWidget(dist);
  // The activated signal comes from a choice by the user, not from changes made in code. FillLinks
  // and OnInitDialog can therefore refill the boxes without starting these handlers halfway
  // through.
  connect(dist, &QComboBox::activated, this, [this] { OnSelchangeDistribution(); });
  auto* link = new QComboBox(this);
  link->setObjectName(QStringLiteral("1377"));
  addBuddyLabel(top, "&Link function:", link);
  top->addWidget(link);
  connect(link, &QComboBox::activated, this, [this] { OnSelchangeLink(); });
  auto* power = new QHBoxLayout;
  top->addLayout(power);
  auto* powerLabel = new QLabel(QStringLiteral("Power:"), this);
  powerLabel->setObjectName(QStringLiteral("1455"));
  power->addWidget(powerLabel);
  QLineEdit* pe = addEdit(power, 1453, nullptr);
  auto* ud = new korutils::CUpDownCtrl(this);
  ud->setObjectName(QStringLiteral("1454"));
  ud->SetBuddy(pe);
  ud->SetRange(-32767, 32767);
  ud->deltaPos = [](int pos, int delta) { return OnDeltaposPower(pos, delta); };
  power->addWidget(ud);
  // Hidden until ApplyPairRules finds a pair of distribution and link that uses a power.
  for (QWidget* w : {static_cast<QWidget*>(powerLabel), static_cast<QWidget*>(pe), static_cast<QWidget*>(ud)}) w->hide();
  auto caption = [&](int id, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setObjectName(QString::number(id));
    top->addWidget(l);
  };
  // The captions are created before the controls they belong to, so the buddies can be attached
  // only at the end, when both can be found by id.
  auto buddy = [this](int label, int control) { Item<QLabel>(label)->setBuddy(GetDlgItem(control)); };
  caption(1385, "&Include intercept?");
  auto* interceptRow = new QHBoxLayout;
  top->addLayout(interceptRow);
  auto* ig = new QButtonGroup(this);
  ig->addButton(addRadio(interceptRow, 1383, "&Yes"), 0);
  ig->addButton(addRadio(interceptRow, 1384, "N&o"), 1);
  caption(1386, "&Estimate dispersion?");
  auto* dispRow = new QHBoxLayout;
  top->addLayout(dispRow);
  auto* dg = new QButtonGroup(this);
  QRadioButton* estimate = addRadio(dispRow, 1234, "Yes");
  QRadioButton* fixed = addRadio(dispRow, 1235, "&Fixed value:");
  dg->addButton(estimate, 0);
  dg->addButton(fixed, 1);
  connect(estimate, &QRadioButton::clicked, this, [this] { OnEstimate(); });
  connect(fixed, &QRadioButton::clicked, this, [this] { OnFixedValue(); });
  addEdit(dispRow, 1238, nullptr);
  caption(1387, "Estimate &scale?");
  auto* scale = new QComboBox(this);
  scale->setObjectName(QStringLiteral("1405"));
  top->addWidget(scale);
  connect(scale, &QComboBox::activated, this, [this] { ShowImpliedDispersion(); });
  buddy(1385, 1383);
  buddy(1386, 1234);
  buddy(1387, 1405);
  top->addWidget(new QLabel(QString::fromLatin1(kDfitNote), this));
  addWizardButtons(top, IDC_DFIT_PREVIOUS, "&<< Previous", IDC_DFIT_NEXT, "&Next >>", true);
}

// The link code travels as item data because the position in the box varies with the distribution.
// An empty box gives -1.
int CDfitDistLinkDlg::SelectedLink() const {
  const QComboBox* c = Item<QComboBox>(1377);
  return c->currentIndex() >= 0 ? c->currentData().toInt() : -1;
}

void CDfitDistLinkDlg::FillLinks(int d) {
  QComboBox* c = Item<QComboBox>(1377);
  c->clear();
  if (d < 0 || d >= kDistributions) return;
  for (int l : kOffered[d]) c->addItem(QString::fromLatin1(kLinkNames[l]), l);
  // The stored link is restored only for the distribution it was stored with. Another distribution
  // gets its default, even if it offers the same link. Coming back to the stored distribution
  // brings the stored link back.
  const int stored = d == m_nDistribution ? c->findData(m_nLink) : -1;
  if (stored >= 0) c->setCurrentIndex(stored);
  else selectData(c, kDefaultLink[d]);
}

void CDfitDistLinkDlg::ApplyPairRules(int d, int l, bool newDistribution) {
  // The flags decide which parts of the page apply to this pair: 0x01 the intercept, 0x02 the
  // dispersion row, 0x04 the power, and the bits in 0xF0 which scale choices can be offered.
  const int w = DfitPairFlags(d, l);
  for (int id : {1385, 1383, 1384}) EnableItem(id, (w & 0x01) != 0);
  for (int id : {1386, 1234, 1235, 1238}) EnableItem(id, (w & 0x02) != 0);
  const bool scale = (w & 0xF0) != 0;
  EnableItem(1387, scale);
  EnableItem(1405, scale);
  if (scale) {
    QComboBox* c = Item<QComboBox>(1405);
    // The present scale has to be read before the box is cleared. A change of link tries to keep
    // it; a change of distribution begins with the new default instead.
    int keep = c->currentIndex() >= 0 && !newDistribution ? c->currentData().toInt() : DfitDefaultScale(d);
    c->clear();
    for (const auto& [code, name] : kScales)
      if (w & code) c->addItem(QString::fromLatin1(name), code);
    // If the pair does not allow the scale to be kept, the distribution's default is tried next,
    // and None if that is not allowed either. The max below turns a failed search, which gives -1,
    // into the first entry.
    if (!(w & keep)) keep = (w & DfitDefaultScale(d)) ? DfitDefaultScale(d) : kScaleNone;
    c->setCurrentIndex(std::max(c->findData(keep), 0));
  }
  for (int id : {1455, 1453, 1454}) GetDlgItem(id)->setVisible((w & 0x04) != 0);
  // Comes last because it reads the scale box that has just been refilled.
  ShowImpliedDispersion();
}

void CDfitDistLinkDlg::ShowImpliedDispersion() {
  const int w = DfitPairFlags(Item<QComboBox>(1376)->currentIndex(), SelectedLink());
  // With this flag the dispersion is the user's own setting and the stored values are shown, with
  // the value field open only for a fixed one. Without it the row merely shows what the scale
  // choice implies: estimated for any scale except None, otherwise fixed at 1. Store ignores the
  // row in that second case, so the implied display does not overwrite the stored setting.
  if (w & 0x02) {
    Item<QRadioButton>(m_nDispersion == 1 ? 1235 : 1234)->setChecked(true);
    Item<QLineEdit>(1238)->setText(qs(m_strDispersion));
    EnableItem(1238, m_nDispersion == 1);
    return;
  }
  const QComboBox* scale = Item<QComboBox>(1405);
  const bool estimated = (w & 0xF0) && scale->currentIndex() >= 0 && scale->currentData().toInt() != kScaleNone;
  Item<QRadioButton>(estimated ? 1234 : 1235)->setChecked(true);
  Item<QLineEdit>(1238)->setText(estimated ? QString() : QStringLiteral("1"));
}

void CDfitDistLinkDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  QComboBox* dist = Item<QComboBox>(1376);
  dist->clear();
  for (const char* n : kDistNames) dist->addItem(QString::fromLatin1(n));
  FillLinks(m_nDistribution);
  Item<korutils::CUpDownCtrl>(1454)->SetRange(-32767, 32767);
  ApplyPairRules(m_nDistribution, SelectedLink());
  Item<QRadioButton>(m_nIntercept == 1 ? 1384 : 1383)->setChecked(true);
  Item<QLineEdit>(1453)->setText(QString::number(m_nPower));
  // The links and rules above were set from m_nDistribution, but the box itself still stood on its
  // first entry. From here on, code that asks the box gets the stored distribution.
  dist->setCurrentIndex(m_nDistribution);
  QComboBox* scale = Item<QComboBox>(1405);
  if (scale->count() > 0) scale->setCurrentIndex(std::max(scale->findData(GetScale()), 0));
  // Repeated on purpose: the call inside ApplyPairRules ran before the distribution box and the
  // scale box had their stored entries, and the dispersion row depends on both.
  ShowImpliedDispersion();
}

bool CDfitDistLinkDlg::Store() {
  int power = 0;
  // The one step that can fail comes first, so a bad power leaves all the members of the page
  // unchanged.
  if (!ReadInt(Item<QLineEdit>(1453), power)) return false;
  m_nPower = power;
  m_nIntercept = Item<QRadioButton>(1384)->isChecked() ? 1 : 0;
  // the row is the page's own only where the pair writes a dispersion line
  if (DfitPairFlags(Item<QComboBox>(1376)->currentIndex(), SelectedLink()) & 0x02) {
    m_nDispersion = Item<QRadioButton>(1235)->isChecked() ? 1 : 0;
    m_strDispersion = ss(Item<QLineEdit>(1238)->text());
  }
  m_nDistribution = Item<QComboBox>(1376)->currentIndex();
  // With no links in the box the previous link is kept, where SelectedLink would give -1.
  if (Item<QComboBox>(1377)->count() > 0) m_nLink = SelectedLink();
  QComboBox* scale = Item<QComboBox>(1405);
  if (scale->count() > 0) {
    const int chosen = scale->currentData().toInt();
    m_nScale = chosen == DfitDefaultScale(m_nDistribution) ? 0 : chosen;  // a default follows the distribution
  }
  return true;
}

bool CDfitDistLinkDlg::Check(int) {
  const int w = DfitPairFlags(Item<QComboBox>(1376)->currentIndex(), SelectedLink());
  // The fixed value is judged only where the pair has a dispersion of its own and the user chose
  // to fix it. In the other cases the field may be empty or show an implied 1.
  if ((w & 0x02) && Item<QRadioButton>(1235)->isChecked()) {
    const QString text = Item<QLineEdit>(1238)->text().trimmed();
    if (text.isEmpty()) {
      korapp::AfxMessageBox(QStringLiteral("A fixed dispersion value (> 0.0) is required"), QStringLiteral("Missing Value"));
      return false;
    }
    // Only the leading number counts, so "2.5 x" is taken as 2.5, while a text that does not start
    // with a number gives 0.0 and is refused. The negated form also turns down a value that is not
    // a number, for which every comparison is false.
    if (!(leadingNumber(text) > 0.0)) {
      korapp::AfxMessageBox(QStringLiteral("Dispersion must be positive (> 0.0)."), QStringLiteral("Invalid Value"));
      return false;
    }
  }
  // Zero is refused only when the power applies to the pair. While the field is hidden its content
  // does not matter.
  if (w & 0x04) {
    QLineEdit* e = Item<QLineEdit>(1453);
    if (e->text().trimmed().toInt() == 0) {
      e->setFocus();
      e->selectAll();
      korapp::AfxMessageBox(QStringLiteral("The value for Power cannot be 0"), QStringLiteral("Invalid Value"));
      return false;
    }
  }
  return true;
}

void CDfitDistLinkDlg::OnSelchangeDistribution() {
  const int d = Item<QComboBox>(1376)->currentIndex();
  FillLinks(d);
  // The last argument makes the scale start from the new distribution's default. OnSelchangeLink
  // leaves it out, so a change of link keeps the scale if it is still allowed.
  ApplyPairRules(d, SelectedLink(), true);
}

void CDfitDistLinkDlg::OnSelchangeLink() { ApplyPairRules(Item<QComboBox>(1376)->currentIndex(), SelectedLink()); }

void CDfitDistLinkDlg::OnEstimate() {
  Item<QRadioButton>(1234)->setChecked(true);
  EnableItem(1238, false);
}

void CDfitDistLinkDlg::OnFixedValue() {
  Item<QRadioButton>(1235)->setChecked(true);
  QLineEdit* e = Item<QLineEdit>(1238);
  // The field must be enabled before it gets the focus, because a disabled widget does not accept
  // it. An empty field then receives 1.000, so choosing a fixed value begins with one that Check
  // accepts.
  e->setEnabled(true);
  e->setFocus();
  if (e->text().trimmed().isEmpty()) e->setText(QStringLiteral("1.000"));
}

// Keeps the arrows from stopping at 0, which Check refuses. From 1 a step down becomes -2 and
// lands on -1; from -1 a step up becomes 2 and lands on 1. Other steps pass unchanged, and a typed
// 0 is left to Check.
int CDfitDistLinkDlg::OnDeltaposPower(int pos, int delta) {
  if (pos == 1 && delta == -1) return -2;
  if (pos == -1 && delta == 1) return 2;
  return delta;
}

// ---- DesignFit: Dependent and Independent Variables ----

namespace {

// Dependent, frequency and optional variable, each as list, add button, remove button. The
// independent variables are not in the table because their list holds many names and has two add
// buttons.
constexpr Role kDfitSingles[] = {{1389, 1392, 1395}, {1391, 1394, 1397}, {1400, 1398, 1399}};

}  // namespace

CDfitVariablesDlg::CDfitVariablesDlg() : CWizardPage("Dependent and Independent Variables") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1388, "&Variables in data:", true);
  auto [b1, dependent] = addButtonsBesideList(right);
  connect(addButton(b1, 1392, "&Add  >>"), &QPushButton::clicked, this, [this] { OnAddSingle(1392); });
  connect(addButton(b1, 1395, "<< &Remove"), &QPushButton::clicked, this, [this] { OnRemoveSingle(1395); });
  oneName(addList(dependent, 1389, "&Dependent variable:", false));
  auto [b2, independent] = addButtonsBesideList(right);
  connect(addButton(b2, 1381, "&Continuous >>"), &QPushButton::clicked, this, [this] { OnAddIndependent(false); });
  connect(addButton(b2, 1380, "Ca&tegorical >>"), &QPushButton::clicked, this, [this] { OnAddIndependent(true); });
  connect(addButton(b2, 1396, "<< R&emove"), &QPushButton::clicked, this, [this] { OnRemoveIndependent(); });
  addList(independent, 1390, "&Independent variables:");
  auto [b3, frequency] = addButtonsBesideList(right);
  connect(addButton(b3, 1394, "Add  &>>"), &QPushButton::clicked, this, [this] { OnAddSingle(1394); });
  connect(addButton(b3, 1397, "<< Rem&ove"), &QPushButton::clicked, this, [this] { OnRemoveSingle(1397); });
  oneName(addList(frequency, 1391, "&Frequency variable:", false));
  // every letter of these is taken on the page: reached by Tab
  auto [b4, optionalList] = addButtonsBesideList(right);
  connect(addButton(b4, 1398, "Add  >>"), &QPushButton::clicked, this, [this] { OnAddSingle(1398); });
  connect(addButton(b4, 1399, "<< Remove"), &QPushButton::clicked, this, [this] { OnRemoveSingle(1399); });
  auto* optional = new QLabel(QStringLiteral("Optional Variable:"), this);
  optional->setObjectName(QStringLiteral("1406"));
  optionalList->addWidget(optional);
  optional->setBuddy(oneName(addList(optionalList, 1400, nullptr, false)));
  for (int l : {1389, 1390, 1391, 1400})
    connect(List(l), &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  top->addWidget(new QLabel(QString::fromLatin1(kDfitNote), this));
  addWizardButtons(top, IDC_DFIT_PREVIOUS, "&<< Previous", IDC_DFIT_NEXT, "&Next >>", true);
}

// A variable can have one role on this page. The independent list is searched with brackets
// removed, and the optional list counts only while the page has an optional variable; otherwise it
// is hidden, and a leftover name there must not block a choice.
bool CDfitVariablesDlg::InUse(const QString& name) const {
  return Holds(List(1389), name) || Holds(List(1390), name, true) || Holds(List(1391), name) ||
         (m_nOptVarKind != 0 && Holds(List(1400), name));
}

void CDfitVariablesDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  for (int l : {1388, 1389, 1390, 1391, 1400}) List(l)->clear();
  // One pass over the data's names fills the picker and restores the roles, so stored names
  // missing from the data are left out. The independent variables come back in the order of the
  // data, which need not be the order in which they were added.
  for (const QString& name : VariableNames()) {
    List(1388)->addItem(name);
    if (name.compare(qs(m_strDepVar), Qt::CaseInsensitive) == 0) List(1389)->addItem(name);
    if (name.compare(qs(m_strFreqVar), Qt::CaseInsensitive) == 0) List(1391)->addItem(name);
    for (const DfitCoVar& c : m_arrCoVars) {
      if (name.compare(qs(c.label), Qt::CaseInsensitive) != 0) continue;
      // A value of 1 marks a categorical variable, shown in brackets: "region" appears as
      // "[region]". The value is kept as user data, and Store and Holds rely on it when they take
      // the brackets off again.
      auto* item = new QListWidgetItem(c.value == 1 ? "[" + name + "]" : name);
      item->setData(Qt::UserRole, c.value);
      List(1390)->addItem(item);
      break;
    }
    if (name.compare(qs(m_strOptVar), Qt::CaseInsensitive) == 0) List(1400)->addItem(name);
  }
  // While the optional variable does not apply, InUse ignores its list, so its stored name can be
  // given another role in the meantime. When it applies again, the other role wins and the
  // optional list is emptied.
  if (m_nOptVarKind != 0 && !m_strOptVar.empty()) {
    const QString opt = qs(m_strOptVar);
    if (Holds(List(1389), opt) || Holds(List(1391), opt) || Holds(List(1390), opt, true)) List(1400)->clear();
  }
  List(1388)->clearSelection();
  UpdateButtons();
}

bool CDfitVariablesDlg::Store() {
  auto single = [this](int list, std::string& value) {
    // Clearing first means that an emptied list is stored as an empty name and not as the earlier
    // one.
    value.clear();
    if (List(list)->count() > 0) value = ss(List(list)->item(0)->text());
  };
  single(1389, m_strDepVar);
  single(1391, m_strFreqVar);
  single(1400, m_strOptVar);
  m_arrCoVars.clear();
  QListWidget* ind = List(1390);
  for (int r = 0; r < ind->count(); ++r) {
    DfitCoVar c;
    c.value = ind->item(r)->data(Qt::UserRole).toInt();
    QString t = ind->item(r)->text();
    // The brackets are display only and must not reach the stored label. They are removed on the
    // strength of the user data, so a plain variable keeps whatever characters its name has.
    if (c.value == 1 && t.size() >= 2) t = t.mid(1, t.size() - 2);
    c.label = ss(t);
    m_arrCoVars.push_back(c);
  }
  return true;
}

void CDfitVariablesDlg::UpdateButtons() {
  const std::vector<int> rows = selectedRows(List(1388));
  // The one-name roles require exactly one selected row, since AddRole would take the first of
  // several. The independent variables accept a mixed selection and need just one free row.
  const bool one = rows.size() == 1 && !InUse(List(1388)->item(rows[0])->text());
  bool anyFree = false;
  for (int r : rows) anyFree = anyFree || !InUse(List(1388)->item(r)->text());
  const bool optional = m_nOptVarKind != 0;
  for (const Role& s : kDfitSingles) {
    const bool on = s.list != 1400 || optional;
    EnableItem(s.add, on && List(s.list)->count() == 0 && one);
    EnableItem(s.remove, on && List(s.list)->count() > 0);
  }
  EnableItem(1381, anyFree);
  EnableItem(1380, anyFree);
  EnableItem(1396, !selectedRows(List(1390)).empty());
  // The dependent variable is required. Of the two optional kinds, the trials variable of kind 2
  // is required as well, while the offset of kind 1 may stay empty.
  const bool ready = List(1389)->count() > 0 && (m_nOptVarKind != 2 || List(1400)->count() > 0);
  EnableItem(IDOK, ready);
  EnableItem(IDC_DFIT_NEXT, ready);
  for (int id : {1398, 1399, 1406, 1400}) GetDlgItem(id)->setVisible(optional);
  if (optional)
    Item<QLabel>(1406)->setText(m_nOptVarKind == 1 ? QStringLiteral("&Offset Variable:")
                                                   : QStringLiteral("&NTrials Variable:"));
}

void CDfitVariablesDlg::OnAddSingle(int addId) {
  AddRole(1388, kDfitSingles, addId);
  UpdateButtons();
}

void CDfitVariablesDlg::OnAddIndependent(bool categorical) {
  for (int r : selectedRows(List(1388))) {
    const QString name = List(1388)->item(r)->text();
    // Rows that already have a role are skipped silently, as the button is enabled when at least
    // one selected row is free.
    if (InUse(name)) continue;
    auto* item = new QListWidgetItem(categorical ? "[" + name + "]" : name);
    item->setData(Qt::UserRole, categorical ? 1 : 0);
    List(1390)->addItem(item);
  }
  UpdateButtons();
}

void CDfitVariablesDlg::OnRemoveSingle(int removeId) {
  RemoveRole(kDfitSingles, removeId);
  UpdateButtons();
}

void CDfitVariablesDlg::OnRemoveIndependent() {
  removeSelected(List(1390), nullptr);
  UpdateButtons();
}

// ---- DesignFit: Survey Design ----

namespace {

// Stratification, cluster and weight variable. OnInitDialog and Store list their members in this
// order and pair them with the rows by index.
constexpr Role kDesignRoles[] = {{1296, 1398, 1400}, {1378, 1399, 1401}, {1379, 1112, 1115}};

}  // namespace

CDfitDesignDlg::CDfitDesignDlg() : CWizardPage("Survey Design") {
  auto* top = new QVBoxLayout(this);
  QVBoxLayout* right = addPickerRow(top, 1388, "&Variables in data:", false);
  const char* texts[][3] = {{"&Add  >>", "<< &Remove", "&Stratification variable:"},
                            {"A&dd  >>", "<< R&emove", "&Cluster variable:"},
                            {"Add  &>>", "<< Rem&ove", "&Weight variable:"}};
  addRoles(right, kDesignRoles, texts, [this](int id) { OnAdd(id); }, [this](int id) { OnRemove(id); });
  auto* fpc = new QGroupBox(QStringLiteral(" "), this);
  top->addWidget(fpc);
  auto* f = new QVBoxLayout(fpc);
  connect(addCheck(f, 1251, "Fin&ite Population Correction Factor"), &QCheckBox::clicked, this, [this] { OnFPC(); });
  auto* kinds = new QHBoxLayout;
  f->addLayout(kinds);
  auto* group = new QButtonGroup(this);
  for (auto [id, text, k] : {std::tuple{1370, "Samp&ling rates", 0}, std::tuple{1232, "&Population sizes", 1}}) {
    QRadioButton* r = addRadio(kinds, id, text);
    group->addButton(r, k);
    connect(r, &QRadioButton::clicked, this, [this] { Item<QLineEdit>(1238)->setFocus(); });
  }
  auto* note = new QLabel(QStringLiteral("File that contains sampling rates or population sizes:"), this);
  note->setObjectName(QStringLiteral("1402"));
  f->addWidget(note);
  auto* file = new QHBoxLayout;
  f->addLayout(file);
  addEdit(file, 1238, nullptr);
  connect(addButton(file, 1380, "&..."), &QPushButton::clicked, this, [this] { OnBrowse(); });
  top->addWidget(new QLabel(QStringLiteral("To build  syntax, click the Finish button ."), this));
  addWizardButtons(top, IDC_DFIT_PREVIOUS, "&<< Previous", IDC_DFIT_NEXT, "&Finish", true);
  // This page's UpdateButtons does not touch OK, so it stays disabled and the last page is
  // completed with the button labelled Finish.
  EnableItem(IDOK, false);
}

void CDfitDesignDlg::OnInitDialog() {
  CWizardPage::OnInitDialog();
  Item<QCheckBox>(1251)->setChecked(m_bFPC != 0);
  Item<QLineEdit>(1238)->setText(qs(m_strFPCFile));
  Item<QRadioButton>(m_nFPCKind == 1 ? 1232 : 1370)->setChecked(true);
  auto same = [](const std::string& a, const std::string& b) { return qs(a).compare(qs(b), Qt::CaseInsensitive) == 0; };
  // The three roles exclude each other, but stored names may coincide. Stratification wins over
  // cluster, and cluster over weight: if all three are the same name, only the stratification
  // variable remains. This has to happen before FillRoles, which would show the name in several
  // lists.
  if (same(m_strCluster, m_strStratum)) m_strCluster.clear();
  if (same(m_strWeight, m_strStratum) || same(m_strWeight, m_strCluster)) m_strWeight.clear();
  const std::string* stored[] = {&m_strStratum, &m_strCluster, &m_strWeight};
  FillRoles(1388, kDesignRoles, stored);
  List(1388)->clearSelection();
  // Setting the check box from code does not emit clicked, so the dependent controls are enabled
  // or disabled here by a direct call.
  OnFPC();
  UpdateButtons();
}

bool CDfitDesignDlg::Store() {
  m_bFPC = Item<QCheckBox>(1251)->isChecked();
  // The file name and the kind are stored even when the correction is switched off, so they are
  // there again when it is switched on later.
  m_strFPCFile = ss(Item<QLineEdit>(1238)->text());
  m_nFPCKind = Item<QRadioButton>(1232)->isChecked() ? 1 : 0;
  std::string* stored[] = {&m_strStratum, &m_strCluster, &m_strWeight};
  for (int k = 0; k < 3; ++k) {
    stored[k]->clear();
    if (List(kDesignRoles[k].list)->count() > 0) *stored[k] = ss(List(kDesignRoles[k].list)->item(0)->text());
  }
  return true;
}

void CDfitDesignDlg::UpdateButtons() { EnableRoles(1388, kDesignRoles, true); }

void CDfitDesignDlg::OnAdd(int addId) {
  AddRole(1388, kDesignRoles, addId);
  UpdateButtons();
}

void CDfitDesignDlg::OnRemove(int removeId) {
  RemoveRole(kDesignRoles, removeId);
  UpdateButtons();
}

void CDfitDesignDlg::OnFPC() {
  const bool on = Item<QCheckBox>(1251)->isChecked();
  for (int id : {1370, 1232, 1402, 1238, 1380}) EnableItem(id, on);
}

void CDfitDesignDlg::OnBrowse() {
  const QString path =
      korapp::services().chooseFile(false, QStringLiteral("Open"), {QStringLiteral("All Files (*.*)")}, nullptr);
  // An empty path leaves the name already in the field.
  if (!path.isEmpty()) Item<QLineEdit>(1238)->setText(path);
}

}  // namespace kordata
