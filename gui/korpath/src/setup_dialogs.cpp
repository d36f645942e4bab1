/*
 * Builds the setup pages for constraints, estimation, saved matrices and printed output, and the
 * dialog shown when a run stops, and moves their settings between widgets and model. Controls are
 * named by number, and the base class finds them again by that number. A page is built once;
 * before each showing the caller sets the model and calls OnInitDialog to fill it. OK and Next
 * store the settings and end with done(), whose code steers the page walk; input that is refused
 * keeps the page open. The non-convergence dialog uses no model and leaves its answers in its own
 * fields.
 */
#include "korpath/setup_dialogs.h"

#include "file_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cstring>

#include "korapp/services.h"
#include "korutils/dialog_layout.h"
#include "project_common.h"

namespace korpath {

// The index is the matrix code used throughout: for m_dim, for the first 13 save items and for
// kShortNames. The order of these tables must stay the same.
const char* const g_matrixNames[13] = {"Lambda-Y", "Lambda-X", "Beta", "Gamma", "Phi", "Psi", "Theta-Epsilon",
                                       "Theta-Delta", "Theta-Delta-Epsilon", "Tau-Y", "Tau-X", "Alpha", "Kappa"};

namespace {

// Runs parallel to g_matrixNames: code 4 is "Phi" there and "PH" here. These are the names that go
// into the constraint text.
const char* const kShortNames[13] = {"LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TH", "TY", "TX", "AL", "KA"};


}  // namespace

// ---------------------------------------------------------------- base

CSetupDialog::CSetupDialog(int idd, const QString& title, QWidget* parent) : QDialog(parent), idd_(idd) {
  setObjectName(QString::number(idd));
  setWindowTitle(title);
  korutils::fitCaption(this);
}

// These finders give null when no control has the number or when it is of another type, and the
// helpers below build on that. Number 159 on the Estimations page is a label, so Edit(159) is null
// and Text(159) goes on to the label.
QWidget* CSetupDialog::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }
QLineEdit* CSetupDialog::Edit(int id) const { return findChild<QLineEdit*>(QString::number(id)); }
QAbstractButton* CSetupDialog::Button(int id) const { return findChild<QAbstractButton*>(QString::number(id)); }
QComboBox* CSetupDialog::Combo(int id) const { return findChild<QComboBox*>(QString::number(id)); }
QListWidget* CSetupDialog::List(int id) const { return findChild<QListWidget*>(QString::number(id)); }

// A missing button reads as not checked.
bool CSetupDialog::IsChecked(int id) const {
  QAbstractButton* b = Button(id);
  return b != nullptr && b->isChecked();
}

// setChecked does not emit clicked, so handlers connected to that signal do not run. Callers that
// set a box must also call Enable, or the handler itself, for the fields that depend on it.
void CSetupDialog::SetCheck(int id, bool on) {
  if (QAbstractButton* b = Button(id)) b->setChecked(on);
}

void CSetupDialog::Enable(int id, bool on) {
  if (QWidget* w = Control(id)) w->setEnabled(on);
}

QString CSetupDialog::Text(int id) const {
  if (QLineEdit* e = Edit(id)) return e->text();
  if (auto* l = findChild<QLabel*>(QString::number(id))) return l->text();
  return {};
}

// On an edit field this emits textChanged. Callers with a handler on that signal block it first
// when they fill the page.
void CSetupDialog::SetText(int id, const QString& text) {
  if (QLineEdit* e = Edit(id)) e->setText(text);
  else if (auto* l = findChild<QLabel*>(QString::number(id))) l->setText(text);
}

// Leaves value untouched on failure. Parsing in 64 bits lets 3000000000 be read and then refused
// by the range instead of wrapping. With limits 0 and 8, "9" brings the message with both limits,
// puts the focus back in the field and returns false.
bool CSetupDialog::ReadInt(int id, int32_t& value, int lo, int hi) {
  bool ok = false;
  const long long v = Text(id).trimmed().toLongLong(&ok, 10);
  if (ok && v >= lo && v <= hi) {
    value = static_cast<int32_t>(v);
    return true;
  }
  if (lo == INT32_MIN && hi == INT32_MAX)
    korapp::AfxMessageBox("Please enter an integer.", korapp::kButtonsOk, korapp::kIconWarning);
  else
    korapp::AfxMessageBox(QString("Please enter an integer between %1 and %2.").arg(lo).arg(hi), korapp::kButtonsOk,
                          korapp::kIconWarning);
  if (QWidget* w = Control(id)) w->setFocus();
  return false;
}

// An empty field is refused, and so is a decimal comma such as "0,5". There is no range check;
// value changes only on success.
bool CSetupDialog::ReadDouble(int id, double& value) {
  bool ok = false;
  const double v = Text(id).trimmed().toDouble(&ok);  // QString reads the C locale's form
  if (ok) {
    value = v;
    return true;
  }
  korapp::AfxMessageBox("Please enter a number.", korapp::kButtonsOk, korapp::kIconWarning);
  if (QWidget* w = Control(id)) w->setFocus();
  return false;
}

// Like the other Add methods, this appends to order_, and LayOut places the controls in just that
// order. Qt's parent link owns the widget, not the list.
QPushButton* CSetupDialog::AddButton(int id, const QString& text) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(QString::number(id));
  // QDialog makes its push buttons auto-default, so Enter in a field could press one of them.
  // Turning that off leaves the key to the button marked as default, which is OK.
  b->setAutoDefault(false);
  order_.push_back(b);
  return b;
}

QCheckBox* CSetupDialog::AddCheck(int id, const QString& text) {
  auto* b = new QCheckBox(text, this);
  b->setObjectName(QString::number(id));
  order_.push_back(b);
  return b;
}

QLineEdit* CSetupDialog::AddEdit(int id, int maxLength) {
  auto* e = new QLineEdit(this);
  e->setObjectName(QString::number(id));
  // With 0 or less, Qt's own length limit stays in force.
  if (maxLength > 0) e->setMaxLength(maxLength);
  order_.push_back(e);
  return e;
}

QLabel* CSetupDialog::AddLabel(int id, const QString& text) {
  auto* l = new QLabel(text, this);
  // Captions pass 0 and stay unnamed, so Text and SetText cannot reach them.
  if (id > 0) l->setObjectName(QString::number(id));
  order_.push_back(l);
  return l;
}

QComboBox* CSetupDialog::AddCombo(int id) {
  auto* c = new QComboBox(this);
  c->setObjectName(QString::number(id));
  order_.push_back(c);
  return c;
}

QListWidget* CSetupDialog::AddList(int id, bool multiple) {
  auto* l = new QListWidget(this);
  l->setObjectName(QString::number(id));
  if (multiple) l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  order_.push_back(l);
  return l;
}

// Takes a control the page has made itself; the page must also have given it a name if it is to be
// found by number.
void CSetupDialog::AddControl(QWidget* control) { order_.push_back(control); }

// A null entry is the row break that LayOut looks for.
void CSetupDialog::NewRow() { order_.push_back(nullptr); }

// Previous and Cancel end the page at once, without storing. Next and OK are left unconnected on
// purpose: the page must connect them itself, so that it can store first and refuse bad input.
void CSetupDialog::AddEndButtons(bool next, bool previous) {
  if (previous) connect(AddButton(IDPREVIOUS, "< Previous"), &QPushButton::clicked, this, [this] { done(IDPREVIOUS); });
  if (next) AddButton(IDNEXT, "Next >");
  AddButton(IDOK, "OK")->setDefault(true);
  connect(AddButton(IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

// Call once, after the last Add call, since controls added later are not placed. k counts grid
// cells; k / columns is the row and k % columns the column.
void CSetupDialog::LayOut(int columns) {
  auto* box = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  box->addLayout(grid_);
  QHBoxLayout* commands = korutils::addCommandRow(box);
  int k = 0;
  for (QWidget* w : order_) {
    if (!w) {  // a row break
      // Moves on to the start of the next row: with 4 columns and k at 5, k becomes 8. At the
      // start of a row k stays, so a break there adds no empty row.
      if (k % columns != 0) k += columns - k % columns;
      continue;
    }
    // An unnamed control gives 0 here. Buttons that end the dialog go to the command row and use
    // no grid cell, so where they come in the order does not shift the others.
    const int id = w->objectName().toInt();
    if (qobject_cast<QPushButton*>(w) && (id == IDOK || id == IDCANCEL || id == IDNEXT || id == IDPREVIOUS || id == 9)) {
      commands->addWidget(w);
      continue;
    }
    // The alignment keeps a button at its own width; without it the button would stretch across
    // the cell.
    if (qobject_cast<QPushButton*>(w)) grid_->addWidget(w, k / columns, k % columns, Qt::AlignLeft);
    else grid_->addWidget(w, k / columns, k % columns);
    ++k;
  }
}

// ---------------------------------------------------------------- Constraints

namespace {
// Label and inserted text are separate because they differ for Enter, which inserts a line break.
// OnKeypad finds the text by the button's number.
const struct {
  int id;
  const char* label;
  const char* text;
} kConstraintKeys[] = {
    {403, "0", "0"}, {405, "1", "1"}, {407, "2", "2"}, {408, "3", "3"}, {409, "4", "4"},  {410, "5", "5"},
    {411, "6", "6"}, {412, "7", "7"}, {413, "8", "8"}, {414, "9", "9"}, {376, ".", "."},  {368, "+", "+"},
    {370, "-", "-"}, {372, "*", "*"}, {374, "/", "/"}, {378, "=", "="}, {362, "<=", "<="}, {365, ">=", ">="},
    {357, "Enter", "\n"},
};
// The space at the end separates the keyword from what follows in the text; it is trimmed off for
// the button's label.
const struct {
  int id;
  const char* text;
} kKeywords[] = {{118, "EQ "}, {119, "IR "}, {120, "CO "}};
}  // namespace

CConstraintsDlg::CConstraintsDlg(QWidget* parent) : CSetupDialog(IDD, "Constraints", parent) {
  AddLabel(0, "Groups:");
  AddCombo(9035);
  AddLabel(0, "Constraints:");
  // Made directly, not through an Add method, so LayOut does not see it. It is placed by hand
  // afterwards in row 100, below the rows in use, across all six columns.
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("349");
  for (const auto& k : kKeywords) connect(AddButton(k.id, QString(k.text).trimmed()), &QPushButton::clicked, this, [this, id = k.id] { OnKeyword(id); });
  AddLabel(0, "Parameter");
  AddList(200);
  AddLabel(0, "Free");
  AddList(121);
  for (const auto& k : kConstraintKeys)
    connect(AddButton(k.id, k.label), &QPushButton::clicked, this, [this, id = k.id] { OnKeypad(id); });
  connect(AddButton(359, "<--"), &QPushButton::clicked, this, [this] { OnBackspace(); });
  AddEndButtons(true, false);
  LayOut(6);
  GridLayout()->addWidget(edit_, 100, 0, 1, 6);
  connect(Combo(9035), &QComboBox::activated, this, [this] { OnGroupSelChange(); });
  connect(List(200), &QListWidget::itemSelectionChanged, this, [this] { OnParamSelChange(); });
  connect(List(121), &QListWidget::itemDoubleClicked, this, [this] { OnFreeDblClk(); });
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] { m_bModified = 1; });
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] { OnNext(); });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
  for (int& c : m_nListCodes) c = -1;
}

// Matrices of size 0 are left out of the list, so a row number is not a matrix code. m_nListCodes
// translates: if Lambda-Y is empty, row 0 holds code 1, Lambda-X. Unused entries stay -1.
void CConstraintsDlg::OnInitDialog() {
  for (int& c : m_nListCodes) c = -1;
  if (m_pModel == nullptr) return;
  QComboBox* groups = Combo(9035);
  groups->clear();
  for (int g = 0; g < m_pModel->m_nGroups; ++g) groups->addItem(QString::fromLatin1(m_pModel->GetGroupName(g)));
  groups->setEnabled(m_pModel->m_nGroups >= 2);
  // The group chosen last is kept from one showing to the next, and it must still be a group of
  // the model.
  groups->setCurrentIndex(m_nCurGroup);
  QListWidget* params = List(200);
  params->clear();
  int n = 0;
  for (int m = 0; m < 13; ++m) {
    const int size = m_pModel->m_dim[m].size;
    if (size == 0 || (m == kBE && size < 2)) continue;
    params->addItem(g_matrixNames[m]);
    m_nListCodes[n++] = m;
  }
  if (m_pModel->m_nAP != 0) {
    params->addItem("AP");
    // Code 13 follows the 13 matrices and stands for the AP entry, which has no place in the
    // matrix tables and is handled separately in OnParamSelChange.
    m_nListCodes[n++] = 13;
  }
  // Without this reset, choosing the same matrix as last time would return early in
  // OnParamSelChange and the Free list would not be filled anew.
  m_nCurMatrix = -1;
  ShowGroup();
}

// The model keeps line ends as CR LF, the editor as LF, so they are converted here and back when
// stored. The signal is blocked because setPlainText would otherwise mark the text as changed by
// the user.
void CConstraintsDlg::ShowGroup() {
  QString text = QString::fromLatin1(m_pModel->m_groups[static_cast<size_t>(m_nCurGroup)].strConstraints.c_str());
  text.replace("\r\n", "\n");
  const QSignalBlocker quiet(edit_);
  edit_->setPlainText(text);
  m_bModified = 0;
}

// Fills the Free list for the chosen entry. Choosing the one already shown returns early.
void CConstraintsDlg::OnParamSelChange() {
  const int row = List(200)->currentRow();
  if (row < 0 || row >= 15 || m_pModel == nullptr) return;
  const int code = m_nListCodes[row];
  if (code == m_nCurMatrix) return;
  m_nCurMatrix = code;
  QListWidget* free = List(121);
  free->clear();
  if (code == 13) {
    for (int k = 1; k <= m_pModel->m_nAP; ++k) free->addItem(QString::asprintf("%s(%ld)", "AP", static_cast<long>(k)));
    return;
  }
  if (code < 0 || code > 12) return;
  const bool vector = code >= kTY;
  // For these four the lower triangle is enough: row r has r + 1 entries, so 3 rows give 1 + 2 + 3
  // = 6 elements. Codes from kTY up are vectors with one column.
  const bool triangle = code == kPH || code == kPS || code == kTE || code == kTD;
  const MATRIXDIM& d = m_pModel->m_dim[code];
  // Goes from the current group down to the first, so its own parameters come first in the list
  // and those of later groups are not offered.
  for (int g = m_nCurGroup; g >= 0; --g)
    for (int r = 0; r < d.rows; ++r) {
      const int cols = vector ? 1 : (triangle ? r + 1 : d.cols);
      for (int c = 0; c < cols; ++c) {
        const int idx = m_pModel->GetParamIndex(g, code, r, c);
        // The index is checked before it is used, which the order of the tests ensures. Elements
        // with a number below 1 are not listed.
        if (idx < 0 || idx >= m_pModel->m_params.GetSize() || m_pModel->m_params[static_cast<size_t>(idx)].nNumber < 1)
          continue;
        // Indices are shown from 1, and the group number is written only for another group. Row 2,
        // column 1 of PH is "PH(2,1)" in the current group, and "PH(1,2,1)" if it belongs to group
        // 1 while group 2 is shown.
        QString entry;
        if (g == m_nCurGroup)
          entry = vector ? QString::asprintf("%s(%ld)", kShortNames[code], long(r + 1))
                         : QString::asprintf("%s(%ld,%ld)", kShortNames[code], long(r + 1), long(c + 1));
        else
          entry = vector ? QString::asprintf("%s(%ld,%ld)", kShortNames[code], long(g + 1), long(r + 1))
                         : QString::asprintf("%s(%ld,%ld,%ld)", kShortNames[code], long(g + 1), long(r + 1), long(c + 1));
        free->addItem(entry);
      }
    }
}

// Replaces a selection if there is one. textCursor() returns a copy, so the moved cursor has to be
// set back for the caret to follow.
void CConstraintsDlg::Insert(const QString& text) {
  QTextCursor c = edit_->textCursor();
  c.insertText(text);
  edit_->setTextCursor(c);
  edit_->setFocus();
  m_bModified = 1;
}

void CConstraintsDlg::OnFreeDblClk() {
  QListWidgetItem* item = List(121)->currentItem();
  if (item == nullptr) return;
  QTextCursor c = edit_->textCursor();
  const int at = c.selectionStart(), anchor = c.anchor(), pos = c.position();
  const QString text = item->text() + " ";
  // A second cursor does the inserting, so selected text is not replaced as Insert would do. With
  // the caret at 2 and nothing selected, "LY(1,1) " adds 8 characters and the caret ends at 10.
  QTextCursor ins(edit_->document());
  ins.setPosition(at);
  ins.insertText(text);
  // the selection stays where it was, the caret goes after the inserted text
  QTextCursor sel(edit_->document());
  const int shift = static_cast<int>(text.size());
  if (anchor == pos) {
    sel.setPosition(at + shift);
  } else {
    sel.setPosition(anchor + shift);
    sel.setPosition(at + shift, QTextCursor::KeepAnchor);
  }
  edit_->setTextCursor(sel);
  edit_->setFocus();
  m_bModified = 1;
}

void CConstraintsDlg::OnKeypad(int id) {
  for (const auto& k : kConstraintKeys)
    if (k.id == id) Insert(QString::fromLatin1(k.text));
}

// Unless the caret is at the very start, a line break goes in first so that the keyword opens a
// line. With the single line "LY(1,1)" and the caret inside it, the break lands at position 7 and
// the keyword follows on the new line.
void CConstraintsDlg::OnKeyword(int id) {
  QTextCursor c = edit_->textCursor();
  if (c.selectionEnd() > 0) {
    // the caret goes to the position equal to the length of its line
    const int lineLength = c.block().length() - 1;
    c.setPosition(std::min(lineLength, edit_->document()->characterCount() - 1));
    c.insertText("\n");
    edit_->setTextCursor(c);
  }
  for (const auto& k : kKeywords)
    if (k.id == id) Insert(k.text);
}

// Puts a blank in place of the selection, or of the character before the caret, and sets the caret
// in front of that blank. At the start of the text with nothing selected there is nothing to
// replace.
void CConstraintsDlg::OnBackspace() {
  QTextCursor c = edit_->textCursor();
  if (c.selectionEnd() > 0) {
    if (!c.hasSelection()) c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    const int at = c.selectionStart();
    c.insertText(" ");
    c.setPosition(at);
    edit_->setTextCursor(c);
  }
  edit_->setFocus();
  m_bModified = 1;
}

// The text of the old group must be stored before m_nCurGroup changes, or it would land in the new
// group. It goes into the model at once, so it stays there even if the page is cancelled later.
void CConstraintsDlg::OnGroupSelChange() {
  const int g = Combo(9035)->currentIndex();
  if (g < 0 || g == m_nCurGroup || m_pModel == nullptr) return;
  if (m_bModified) {
    QString text = edit_->toPlainText();
    m_pModel->m_groups[static_cast<size_t>(m_nCurGroup)].strConstraints = text.replace("\n", "\r\n").toLatin1().toStdString();
    m_bModified = 0;
  }
  m_nCurGroup = g;
  ShowGroup();
}

// Text that was not changed leaves the model alone. Text that is not empty always ends with a line
// end: "EQ LY(1,1) LY(2,1)" is stored with CR LF added, while an empty text stays empty.
void CConstraintsDlg::StoreConstraints() {
  if (!m_bModified || m_pModel == nullptr) return;
  QString text = edit_->toPlainText().replace("\n", "\r\n");
  if (!text.isEmpty() && !text.endsWith("\n")) text += "\r\n";
  m_pModel->m_groups[static_cast<size_t>(m_nCurGroup)].strConstraints = text.toLatin1().toStdString();
  // The three flags are raised together, and only when the first is 0; a value already there is
  // kept.
  if (m_pModel->m_bRebuild[0] == 0) m_pModel->m_bRebuild[0] = m_pModel->m_bRebuild[1] = m_pModel->m_bRebuild[2] = 1;
}

void CConstraintsDlg::OnNext() {
  StoreConstraints();
  done(IDNEXT);
}

void CConstraintsDlg::OnOK() {
  StoreConstraints();
  done(IDOK);
}

// ---------------------------------------------------------------- Estimations

const int CEstimationsDlg::kMethodButtons[7] = {358, 360, 363, 366, 369, 371, 373};

// The index is the method code held in m_nMethod, and the same index gives the button in
// kMethodButtons: code 3 is "Instrument Variables" on button 366.
const char* const CEstimationsDlg::kMethodTexts[7] = {"Maximum Likelihood",  "Unweighted Least Squares", "Generalized Least Squares",
                                     "Instrument Variables", "Two-stage Least Squares", "Weighted Least Squares",
                                     "Diagonally Weighted Least Squares"};

CEstimationsDlg::CEstimationsDlg(QWidget* parent) : CSetupDialog(IDD, "Estimations", parent) {
  AddLabel(0, "Method of Estimation");
  for (int k = 0; k < 7; ++k) {
    auto* b = new QRadioButton(kMethodTexts[k], this);
    b->setObjectName(QString::number(kMethodButtons[k]));
    // Exclusive radio buttons cannot all be off, but OnDefault clears the whole set. Exclusion is
    // therefore done by ShowMethod, and clicking the checked button can leave none on, which
    // ReadMethod allows for.
    b->setAutoExclusive(false);
    connect(b, &QRadioButton::clicked, this, [this, k](bool on) {
      if (on) ShowMethod(*this, k);
    });
  }
  connect(AddCheck(356, "Ridge Option"), &QCheckBox::clicked, this, [this] { OnRidge(); });
  AddLabel(0, "Ridge Constant");
  AddEdit(350);
  AddCheck(377, "Automatic Model Modification");
  AddLabel(0, "Significance Level");
  AddEdit(351);
  AddCheck(375, "Compute Starting Values");
  AddCheck(379, "Check Scales for Latent Variables");
  AddLabel(0, "Maximum CPU Time (seconds)");
  connect(AddEdit(352, 10), &QLineEdit::textChanged, this, [this] { OnTimeChange(); });
  AddLabel(159, " (hint: 48.0 hours)");
  AddLabel(0, "Maximum Number of Iterations");
  AddEdit(353);
  AddLabel(0, "Convergence Criterion");
  AddEdit(355);
  connect(AddCheck(381, "Check Admissibility to"), &QCheckBox::clicked, this, [this] { OnAdmissibility(); });
  AddEdit(354);
  AddLabel(0, "Iterations");
  AddEndButtons(true, false);
  connect(AddButton(103, "Default"), &QPushButton::clicked, this, [this] { OnDefault(); });
  LayOut(4);
  // The radio buttons are not in the layout list, so they are placed here one to a row, from row
  // 200, below the rows LayOut has filled.
  int row = 200;
  for (int id : kMethodButtons) GridLayout()->addWidget(Control(id), row++, 0, 1, 4);
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] { OnNext(); });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

// Works on the dialog passed in, so it serves another dialog that has buttons with the same
// numbers. A code outside 0 to 6 clears them all, as OnDefault does with -1.
void CEstimationsDlg::ShowMethod(CSetupDialog& d, int code) {
  for (int k = 0; k < 7; ++k) d.SetCheck(kMethodButtons[k], k == code);
}

// The first checked button in this order wins. With none checked, as after Default, the current
// method is returned, so OK then leaves the method unchanged.
int CEstimationsDlg::ReadMethod(const CSetupDialog& d, int current) {
  static const int order[7] = {0, 4, 3, 1, 2, 5, 6};  // 358, 369, 366, 360, 363, 371, 373
  for (int code : order)
    if (d.IsChecked(kMethodButtons[code])) return code;
  return current;  // no button checked: the method stays
}

void CEstimationsDlg::OnInitDialog() {
  if (m_pModel == nullptr) return;
  const CKorstruct& k = *m_pModel;
  ShowMethod(*this, k.m_nMethod);
  SetCheck(356, k.m_bRidge != 0);
  Enable(350, k.m_bRidge != 0);
  SetCheck(377, k.m_bAutoModify != 0);
  SetCheck(375, k.m_bNoStart != 0);
  SetCheck(379, k.m_bScalingOff != 0);
  SetText(350, QString::asprintf("%.8f", k.m_dRidgeConst));
  SetText(351, QString::asprintf("%ld", static_cast<long>(k.m_nSigLevel)));
  {
    // Keeps OnTimeChange from running while the page is filled; the hint is written a few lines
    // below from the model's own value.
    const QSignalBlocker quiet(Edit(352));
    SetText(352, QString::asprintf("%.0f", static_cast<double>(k.m_fMaxTime)));
  }
  SetText(353, QString::asprintf("%ld", static_cast<long>(k.m_nIterations)));
  SetText(355, QString::asprintf("%.10f", k.m_dEpsilon));
  // The model holds seconds: 172800 / 3600 gives 48.0 hours.
  SetText(159, QString::asprintf(" (hint: %.1f hours)", static_cast<double>(k.m_fMaxTime) / 3600.0));
  // One number carries both the switch and the count: above 0 the check is on after that many
  // iterations, otherwise the box is off and the field shows 0.
  SetCheck(381, k.m_nAdmissibility > 0);
  Enable(354, k.m_nAdmissibility > 0);
  SetText(354, QString::asprintf("%ld", static_cast<long>(k.m_nAdmissibility > 0 ? k.m_nAdmissibility : 0)));
}

// All fields are read into locals before the model is touched, so a refused number leaves the
// model as it was. Fields behind an unchecked box are not read, and text left in them cannot block
// OK.
bool CEstimationsDlg::StoreOptions() {
  if (m_pModel == nullptr) return true;
  CKorstruct& k = *m_pModel;
  double ridge = k.m_dRidgeConst, maxTime = 0, epsilon = 0;
  int32_t sig = 0, iterations = 0, admissibility = 0;
  if (IsChecked(356) && !ReadDouble(350, ridge)) return false;
  if (!ReadInt(351, sig) || !ReadDouble(352, maxTime) || !ReadInt(353, iterations) || !ReadDouble(355, epsilon))
    return false;
  if (IsChecked(381) && !ReadInt(354, admissibility)) return false;
  k.m_nMethod = ReadMethod(*this, k.m_nMethod);
  k.m_bRidge = IsChecked(356) ? 1 : 0;
  // With the ridge option off, the model keeps its earlier constant and shows it again next time.
  if (k.m_bRidge) k.m_dRidgeConst = ridge;
  k.m_bAutoModify = IsChecked(377) ? 1 : 0;
  k.m_bNoStart = IsChecked(375) ? 1 : 0;
  k.m_bScalingOff = IsChecked(379) ? 1 : 0;
  k.m_nSigLevel = sig;
  k.m_fMaxTime = static_cast<float>(maxTime);
  k.m_nIterations = iterations;
  k.m_dEpsilon = epsilon;
  k.m_nAdmissibility = IsChecked(381) ? admissibility : 0;
  // A value of 2 or more is left alone, so that this change does not lower it to 1.
  if (k.m_bRebuild[0] < 2) k.m_bRebuild[0] = 1;
  if (k.m_bKorvelOutput) k.m_bRebuild[1] = 1;
  return true;
}

// Changes the widgets only; the model follows when OK or Next stores them. The handlers do not run
// for these changes, so the dependent fields are enabled or disabled here by hand.
void CEstimationsDlg::OnDefault() {
  ShowMethod(*this, -1);
  SetCheck(356, false);
  Enable(350, false);
  SetCheck(377, false);
  SetCheck(375, false);
  SetCheck(379, false);
  {
    const QSignalBlocker quiet(Edit(352));
    SetText(352, "172800");
  }
  SetText(159, " (hint:  48.0 hours)");
  SetText(353, "0");
  SetText(351, "1");
  SetText(355, "0.000001");
  SetCheck(381, true);
  SetText(354, "20");
  Enable(354, true);
}

void CEstimationsDlg::OnRidge() { Enable(350, IsChecked(356)); }

void CEstimationsDlg::OnAdmissibility() { Enable(354, IsChecked(381)); }

// Text that is no number counts as 0, so the hint shows 0.0 hours while the user is typing; 7200
// shows 2.0. The check with a message comes later, in StoreOptions.
void CEstimationsDlg::OnTimeChange() {
  const double seconds = Text(352).trimmed().toDouble();
  SetText(159, QString::asprintf(" (hint: %5.1f hours)", seconds / 3600.0));
}

void CEstimationsDlg::OnNext() {
  if (StoreOptions()) done(IDNEXT);
}

void CEstimationsDlg::OnOK() {
  if (StoreOptions()) done(IDOK);
}

// ---------------------------------------------------------------- Save matrices

const char* const CSaveMatricesDlg::kEndings[kItems] = {
    ".lys", ".lxs", ".bes", ".gas", ".phs", ".pss", ".tes", ".tds", ".ths", ".tas", ".tas", ".als",
    ".kas", ".mas", ".ecs", ".rms", ".sis", ".gfs", ".pfs", ".svs", ".tvs", ".tex", ".rtf"};

namespace {
// Items 0 to 12 are named by g_matrixNames, and item k from 13 on takes entry k - 13: item 16 is
// "Fitted Matrix".
const char* const kSaveTexts[CSaveMatricesDlg::kItems - 13] = {
    "Matrix Analyzed", "Asym.Cov of Param.Est.", "Regr.Matrix of Latent", "Fitted Matrix", "Goodness of Fit",
    "Est. Free Param.", "Std. Errors", "t-Values", "Write TeX Output", "Write RTF Output"};
}  // namespace

CSaveMatricesDlg::CSaveMatricesDlg(QWidget* parent) : CSetupDialog(IDD, "Save matrices", parent) {
  for (int k = 0; k < kItems; ++k) {
    // Item k has its box at 9014 + k and its name field at 9037 + k. The 23 items use box numbers
    // up to 9036, so one more would run into the first field's number.
    connect(AddCheck(9014 + k, k < 13 ? g_matrixNames[k] : kSaveTexts[k - 13]), &QCheckBox::clicked, this,
            [this, k] { OnItemCheck(k); });
    AddEdit(9037 + k, 0);  // names whole: one that does not fit is refused by OK
  }
  connect(AddButton(105, "Check All"), &QPushButton::clicked, this, [this] { OnCheckAll(); });
  AddEndButtons(false, false);
  LayOut(4);
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

// Items from 13 on belong to no matrix. Testing that first keeps k within the 13 matrix codes when
// m_dim is read.
bool CSaveMatricesDlg::ItemAvailable(int k) const { return k >= 13 || (m_pModel && m_pModel->m_dim[k].size > 0); }

void CSaveMatricesDlg::OnInitDialog() {
  if (m_pModel == nullptr) return;
  const QString stem = QFileInfo(m_strPath).completeBaseName();
  for (int k = 0; k < kItems; ++k) {
    const bool set = m_pModel->m_bSave[k] != 0;
    Enable(9014 + k, ItemAvailable(k));
    SetCheck(9014 + k, set && ItemAvailable(k));
    Enable(9037 + k, set);
    const QString slot = Fixed(m_pModel->m_szSaveFile[k], sizeof m_pModel->m_szSaveFile[k]);
    // A name from the model is shown only for an item that is switched on; otherwise the field
    // offers the project's name with the item's ending, such as "model.lys".
    SetText(9037 + k, set && !slot.isEmpty() ? slot : stem + kEndings[k]);
  }
}

void CSaveMatricesDlg::OnItemCheck(int k) { Enable(9037 + k, IsChecked(9014 + k)); }

// Matrices the model does not have stay unchecked. Setting a box does not run OnItemCheck, so the
// name field is enabled here as well.
void CSaveMatricesDlg::OnCheckAll() {
  for (int k = 0; k < kItems; ++k)
    if (ItemAvailable(k)) {
      SetCheck(9014 + k, true);
      Enable(9037 + k, true);
    }
}

void CSaveMatricesDlg::OnOK() {
  if (m_pModel != nullptr) {
    CKorstruct& m = *m_pModel;
    // every name whole before any is stored: a refused one keeps the dialog open
    for (int k = 0; k < kItems; ++k)
      if (IsChecked(9014 + k) && !Text(9037 + k).isEmpty() &&
          FileNameForField<sizeof m.m_szSaveFile[k]>(Text(9037 + k), m_strPath).isEmpty())
        return;
    for (int k = 0; k < kItems; ++k) {
      if (IsChecked(9014 + k)) {
        StoreFileName(m.m_szSaveFile[k], Text(9037 + k), m_strPath);
        m.m_bSave[k] = 1;
      } else {
        // Only the switch is cleared. The name stays in the model, but OnInitDialog offers the
        // default name while the item is off.
        m.m_bSave[k] = 0;
      }
    }
    if (m.m_bRebuild[0] < 2) m.m_bRebuild[0] = 1;
    if (m.m_bKorvelOutput) m.m_bRebuild[1] = 1;
  }
  done(IDOK);
}

// ---------------------------------------------------------------- Selections

const int CSelectionsDlg::kBoxes[10] = {382, 385, 387, 389, 392, 394, 396, 398, 400, 402};

namespace {
// The order is that of kBoxes and m_bPrint, with "Print All" last at index 9.
const char* const kSelectionTexts[10] = {"Correlation Matrix of Parameter Estimators",
                                         "Residuals,Standardized Residuals, \n\rQ-plot and Fitted Covariance Matrix",
                                         "Total Effects and Indirect Effects",
                                         "Factor-scores Regression",
                                         "Standardized Solution",
                                         "Completely Standardized Solution",
                                         "Technical Output",
                                         "Miscellaneous Results (see Sec 1.11)",
                                         "Excluding Modification Indices",
                                         "Print All"};
}

CSelectionsDlg::CSelectionsDlg(QWidget* parent) : CSetupDialog(IDD, "Selections", parent) {
  for (int k = 0; k < 10; ++k) AddCheck(kBoxes[k], kSelectionTexts[k]);
  connect(Button(402), &QAbstractButton::clicked, this, [this] { OnPrintAll(); });
  AddLabel(0, "Number of Decimals (0-8) in the Printed Output");
  AddEdit(404);
  auto* spin = new QSpinBox(this);
  spin->setObjectName("9008");
  spin->setRange(0, 8);
  // Works one way: the spin box writes into field 404, while typing there does not move the spin
  // box. StoreOptions reads the field, so the field decides.
  connect(spin, &QSpinBox::valueChanged, this, [this](int v) { SetText(404, QString::number(v)); });
  AddCheck(122, "Invoke Path Diagram");
  AddCheck(406, "Wide Print");
  AddEndButtons(true, false);
  LayOut(2);
  GridLayout()->addWidget(spin, 100, 1);
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] { OnNext(); });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

void CSelectionsDlg::OnInitDialog() {
  if (m_pModel == nullptr) return;
  const CKorstruct& k = *m_pModel;
  const bool all = k.m_bPrint[9] != 0;
  SetCheck(402, all);
  // With Print All on, the nine single boxes are shown empty, whatever the model holds for them.
  for (int i = 0; i < 9; ++i) SetCheck(kBoxes[i], !all && k.m_bPrint[i] != 0);
  // SetCheck does not trigger the click handler, so the nine boxes are enabled or disabled by this
  // direct call.
  OnPrintAll();
  SetText(404, QString::asprintf("%d", static_cast<int>(k.m_nDecimals)));
  SetCheck(406, k.m_bWidePrint != 0);
  SetCheck(122, k.m_bPathDiagram != 0);
}

void CSelectionsDlg::OnPrintAll() {
  for (int i = 0; i < 9; ++i) Enable(kBoxes[i], !IsChecked(402));
}

bool CSelectionsDlg::StoreOptions() {
  if (m_pModel == nullptr) return true;
  int32_t decimals = 0;
  // Read before anything is written, so a value outside 0 to 8 leaves the model unchanged and the
  // page open.
  if (!ReadInt(404, decimals, 0, 8)) return false;
  CKorstruct& k = *m_pModel;
  k.m_bPrint[9] = IsChecked(402) ? 1 : 0;
  // With Print All on, the nine single choices keep their stored values instead of being cleared.
  if (!k.m_bPrint[9])
    for (int i = 0; i < 9; ++i) k.m_bPrint[i] = IsChecked(kBoxes[i]) ? 1 : 0;
  k.m_nDecimals = decimals;
  k.m_bWidePrint = IsChecked(406) ? 1 : 0;
  k.m_bPathDiagram = IsChecked(122) ? 1 : 0;
  return true;
}

void CSelectionsDlg::OnNext() {
  if (StoreOptions()) done(IDNEXT);
}

void CSelectionsDlg::OnOK() {
  if (StoreOptions()) done(IDOK);
}

// ---------------------------------------------------------------- non-convergence

CNonConvergeDlg::CNonConvergeDlg(int previousAvailable, QWidget* parent, const std::string& reason)
    : QDialog(parent), m_bPrevious(previousAvailable), show_(new QCheckBox("Show output file", this)),
      load_(new QCheckBox("Load previous good model", this)) {
  setObjectName(QString::number(IDD));
  setWindowTitle("Warning");
  // A stated reason replaces the standard text, so runs that stopped for another cause do not
  // claim a lack of convergence.
  auto* text = new QLabel(reason.empty() ? QString("The model does not converge!")
                                         : "The run stopped:\n" + QString::fromStdString(reason),
                          this);
  text->setObjectName("332");
  show_->setObjectName("333");
  load_->setObjectName("334");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(text, 0, 0, 1, 2);
  grid->addWidget(show_, 1, 0);
  grid->addWidget(load_, 2, 0);
  grid->addWidget(ok, 1, 1);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  // Filled by the constructor itself, so the caller just has to run the dialog, unlike the setup
  // pages.
  OnInitDialog();
}

void CNonConvergeDlg::OnInitDialog() {
  show_->setChecked(m_bShowOutput != 0);
  load_->setChecked(m_bLoadPrevious != 0);
  // Without a previous model the box cannot be changed, but it still shows m_bLoadPrevious, and OK
  // stores that state.
  load_->setEnabled(m_bPrevious != 0);
}

// The fields are set before done() because the caller reads them as soon as the dialog has closed.
void CNonConvergeDlg::OnOK() {
  m_bShowOutput = show_->isChecked() ? 1 : 0;
  m_bLoadPrevious = load_->isChecked() ? 1 : 0;
  done(IDOK);
}

}  // namespace korpath
