/*
 * Builds the dialogs that describe, insert, delete, sort and weight the variables and cases of a
 * sheet and set its number format. Shared helpers make the common rows, and controls carry their
 * number as object name, the number later used to ask for them. The insert, delete, sort and
 * format dialogs keep the user's choices in members. Define Variables edits a copy that goes to
 * the document on OK, while Survey Design and Weight Cases act on the document's own description.
 * An OnOK that returns false keeps its dialog open.
 */
#include "kordata/edit_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>

#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korutils/dialog_layout.h"

namespace kordata {

namespace {

int runModal(QDialog& dlg, int idd) { return korapp::services().runModal(dlg, idd); }

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  // A blank or empty string has to end here, because substr throws when its start is npos.
  if (b == std::string::npos) return {};
  // The length is last - first + 1: in " ab " the letters stand at 1 and 2, which gives 2.
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// The cast matters for names in the local encoding: a byte above 127 may be a negative char, for
// which isdigit is undefined.
bool endsInDigit(const std::string& s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s.back())); }

bool sameNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal takes no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Names are held as local 8-bit text while the controls show QString; this function and qtext
// below are the two directions of that conversion.
std::string local(const QString& s) { return s.toLocal8Bit().toStdString(); }
QString qtext(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// The mode of a radio pair: 0 when the first is checked, 1 otherwise.
int GetCheckedMode(const CGalvirDlg& dlg) { return dlg.Item<QRadioButton>(1370)->isChecked() ? 0 : 1; }

// Selecting the text lets the next keystroke replace the old value.
void FocusAndSelect(QLineEdit* e) {
  e->setFocus();
  e->selectAll();
}

// A list box that holds one name: one line high.
void oneLine(QListWidget* list) { list->setFixedHeight(list->fontMetrics().height() + 2 * list->frameWidth() + 4); }

bool IsEditNotBlank(const QLineEdit* e) { return !e->text().trimmed().isEmpty(); }

// Whole number of an edit box; false after the platform's message.
bool readInt(const QLineEdit* e, int& value) {
  // The limits passed to ReadLong are those of int, so the cast below loses nothing. On refusal
  // `value` is left unset, and callers must not use it.
  long v = 0;
  if (!CGalvirDlg::ReadLong(e, INT_MIN, INT_MAX, v)) return false;
  value = static_cast<int>(v);
  return true;
}

// A pair of exclusive radio buttons in a row of their own.
QButtonGroup* radioPair(CGalvirDlg* dlg, QBoxLayout* to, int first, const char* a, int second, const char* b,
                        QRadioButton** r1 = nullptr, QRadioButton** r2 = nullptr) {
  auto* group = new QButtonGroup(dlg);
  auto* x = new QRadioButton(QString::fromLatin1(a), dlg);
  x->setObjectName(QString::number(first));
  auto* y = new QRadioButton(QString::fromLatin1(b), dlg);
  y->setObjectName(QString::number(second));
  // These ids, not the object names, are what idClicked delivers, so a handler receives 0 or 1 and
  // can use it as the mode.
  group->addButton(x, 0);
  group->addButton(y, 1);
  to->addWidget(x);
  to->addWidget(y);
  // The buttons are handed out only on request; deleteRows uses this to move the second one to
  // another row.
  if (r1) *r1 = x;
  if (r2) *r2 = y;
  return group;
}

QLineEdit* digitsEdit(CGalvirDlg* dlg, QBoxLayout* to, int n) {
  auto* e = new QLineEdit(dlg);
  e->setObjectName(QString::number(n));
  // The pattern keeps out signs and letters but accepts an empty box and any number of digits, so
  // blank and oversized entries are still left to readInt.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  to->addWidget(e);
  return e;
}

// Unlike digitsEdit this box has no validator, so whatever is typed reaches readInt.
QLineEdit* numberEdit(CGalvirDlg* dlg, QBoxLayout* to, int n) {
  auto* e = new QLineEdit(dlg);
  e->setObjectName(QString::number(n));
  to->addWidget(e);
  return e;
}

QComboBox* combo(CGalvirDlg* dlg, QBoxLayout* to, int n) {
  auto* c = new QComboBox(dlg);
  c->setObjectName(QString::number(n));
  to->addWidget(c);
  return c;
}

// The two rows of the delete dialogs: "&Delete" [count] ... [start], then the range radio
// [from] ... [to]; `field` makes the start, from and to controls of `ids`.
QButtonGroup* deleteRows(CGalvirDlg* dlg, QBoxLayout* top, const char* rangeText, int countId, const char* startText,
                         const char* toText, const int (&ids)[3], const std::function<void(QBoxLayout*, int)>& field) {
  auto* first = new QHBoxLayout;
  auto* second = new QHBoxLayout;
  top->addLayout(first);
  top->addLayout(second);
  QRadioButton* range = nullptr;
  QButtonGroup* mode = radioPair(dlg, first, 1370, "&Delete", 1232, rangeText, nullptr, &range);
  // radioPair has put both buttons in the first row. The range button is taken out and opens the
  // second row instead; the group still keeps the two exclusive.
  first->removeWidget(range);
  numberEdit(dlg, first, countId);
  first->addWidget(new QLabel(QString::fromLatin1(startText), dlg));
  field(first, ids[0]);
  second->addWidget(range);
  field(second, ids[1]);
  auto* to = new QLabel(QString::fromLatin1(toText), dlg);
  second->addWidget(to);
  field(second, ids[2]);
  // GetDlgItem can find the control only after `field` has made it, so the buddy is set last.
  to->setBuddy(dlg->GetDlgItem(ids[2]));
  return mode;
}

// The row of the insert dialogs: "&Insert"/"&Append", [count] `unit`, "&before"/"a&fter" and
// the reference that `reference` adds.  Returns the mode group; `place`
// receives the position group.
QButtonGroup* insertRow(CGalvirDlg* dlg, QBoxLayout* top, int countId, const char* unit, QButtonGroup** place,
                        const std::function<void(QBoxLayout*)>& reference);

// Entries follow the order of pVarDesc, so the index of an entry is the variable's number from 0.
// A null `g` leaves the box empty.
void fillNames(QComboBox* c, const GALVIRSTRUCT* g) {
  c->clear();
  for (int k = 0; g && k < g->nVars; ++k) c->addItem(qtext(g->pVarDesc[static_cast<size_t>(k)].szName.substr(0, 8)));
}

// OK and Cancel of the small dialogs; OK runs `ok`, which tells whether to close.
void okCancel(CGalvirDlg* dlg, QBoxLayout* to, std::function<bool()> ok) {
  QHBoxLayout* row = korutils::addCommandRow(to);
  QPushButton* b = new QPushButton(QStringLiteral("OK"), dlg);
  b->setObjectName(QString::number(IDOK));
  b->setDefault(true);
  row->addWidget(b);
  // `ok` is captured by value because the connection outlives this call. The dialog closes only if
  // it returns true, so a refused entry can be corrected.
  QObject::connect(b, &QPushButton::clicked, dlg, [dlg, ok] {
    if (ok()) dlg->EndDialog(IDOK);
  });
  QPushButton* c = new QPushButton(QStringLiteral("Cancel"), dlg);
  c->setObjectName(QString::number(IDCANCEL));
  // Without auto default, Cancel does not take over from OK as the button that Enter presses when
  // it has the focus.
  c->setAutoDefault(false);
  row->addWidget(c);
  QObject::connect(c, &QPushButton::clicked, dlg, [dlg] { dlg->EndDialog(IDCANCEL); });
}

// `place` is written without a test and must not be null. Both groups use the ids of radioPair: 0
// for insert and before, 1 for append and after.
QButtonGroup* insertRow(CGalvirDlg* dlg, QBoxLayout* top, int countId, const char* unit, QButtonGroup** place,
                        const std::function<void(QBoxLayout*)>& reference) {
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  auto* modes = new QVBoxLayout;
  row->addLayout(modes);
  QButtonGroup* mode = radioPair(dlg, modes, 1370, "&Insert", 1232, "&Append");
  digitsEdit(dlg, row, countId);
  row->addWidget(new QLabel(QString::fromLatin1(unit), dlg));
  auto* places = new QVBoxLayout;
  row->addLayout(places);
  *place = radioPair(dlg, places, 1234, "&before", 1235, "a&fter");
  // Runs before this function returns and comes last, so that the reference control stands at the
  // right end of the row.
  reference(row);
  return mode;
}

}  // namespace

// ---- Add Variables ----

long long SplitTrailingNumber(std::string& text) {
  // Cuts the digits off the end of `text` and returns their value: "var12" leaves "var" and gives
  // 12. Without digits the result is 0, and leading zeros are lost. A value above INT_MAX gives
  // -1, with the digits cut all the same.
  size_t at = text.size();
  while (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]))) --at;
  long long value = 0;
  for (size_t k = at; k < text.size(); ++k) {
    value = value * 10 + (text[k] - '0');
    // Testing after each digit keeps the sum far inside long long, however many digits were typed.
    if (value > INT_MAX) {
      value = -1;
      break;
    }
  }
  text.erase(at);
  return value;
}

// Returns null and fills `out`, or returns the message to show and leaves `out` alone. "var1 -
// var5" gives {"var", 1, 5}; a text without a hyphen is a single name with -1 for both numbers.
// `existing` is the number of variables already there and counts against kMaxVariables.
const char* ParseAddVariables(const std::string& text, int existing, AddVariablesEntry& out) {
  // The first hyphen splits the text, so stems cannot contain one: "a-b1 - a-b3" leaves "a" on the
  // left, which has no digit at its end and is refused.
  const size_t hyphen = text.find('-');
  if (hyphen == std::string::npos) {
    if (existing + 1 > kMaxVariables) return kMsgEntryNotCorrect;
    out = {text, -1, -1};
    return nullptr;
  }
  std::string left = trimmed(text.substr(0, hyphen)), right = trimmed(text.substr(hyphen + 1));
  if (!endsInDigit(left) || !endsInDigit(right)) return kMsgEntryNotCorrect;
  const long long first = SplitTrailingNumber(left), last = SplitTrailingNumber(right);
  // -1 means that a number did not fit an int; past this test both casts below keep their value.
  if (first < 0 || last < 0) return kMsgEntryNotCorrect;
  // The stems may differ in case, and the left spelling is the one kept. "var5 - var5" and "var5 -
  // var1" are refused here too, because the run must rise.
  if (!sameNoCase(left, right) || last <= first) return kMsgSameName;
  // Both ends count, so 1 to 5 needs room for 5. The sum stays in long long because 0 to INT_MAX
  // would be one too many for an int.
  if (last - first + 1 > static_cast<long long>(kMaxVariables) - existing) return kMsgEntryNotCorrect;
  out = {left, static_cast<int>(first), static_cast<int>(last)};
  return nullptr;
}

CAddVariablesDlg::CAddVariablesDlg(QWidget* parent, int existing)
    : CGalvirDlg(parent, "Add Variables"), existing_(existing) {
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(QStringLiteral("Add one or a list of variables below (e.g., var1 - var5):"), this));
  addEdit(top, 1446, nullptr);
  okCancel(this, top, [this] { return OnOK(); });
}

// The members change only after the text was accepted, so a refusal leaves them as they were and
// the dialog open.
bool CAddVariablesDlg::OnOK() {
  AddVariablesEntry entry;
  if (const char* refused = ParseAddVariables(local(Item<QLineEdit>(1446)->text()), existing_, entry)) {
    korapp::AfxMessageBox(QString::fromLatin1(refused));
    return false;
  }
  m_strName = entry.name;
  m_nFirst = entry.first;
  m_nLast = entry.last;
  return true;
}

// ---- Define Variables ----

CDefineVariablesDlg::CDefineVariablesDlg(CDataView* view) : CGalvirDlg(view, "Define Variables"), m_pView(view) {
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  m_listVars = addList(row, 1241, nullptr, true);
  QVBoxLayout* buttons = korutils::addButtonColumn(row);
  connect(addButton(buttons, 1031, "Insert"), &QPushButton::clicked, this, [this] { OnInsert(); });
  connect(addButton(buttons, 1049, "Rename"), &QPushButton::clicked, this, [this] { OnRename(); });
  connect(addButton(buttons, 1050, "Variable Type"), &QPushButton::clicked, this, [this] { OnVariableType(); });
  connect(addButton(buttons, 1046, "Category Labels"), &QPushButton::clicked, this, [this] { OnCategoryLabels(); });
  connect(addButton(buttons, 1051, "Missing Values"), &QPushButton::clicked, this, [this] { OnMissingValues(); });
  auto* note = new QLabel(QStringLiteral("To select more than one variable at a time,hold down the CTRL key while "
                                         "clicking on the variables to be selected"),
                          this);
  note->setWordWrap(true);
  top->addWidget(note);
  QHBoxLayout* commands = korutils::addCommandRow(top);
  QPushButton* ok = addButton(commands, IDOK, "OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] {
    if (OnOK()) EndDialog(IDOK);
  });
  connect(addButton(commands, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { reject(); });
  // The name editor is a child of the viewport, so the rectangles from visualItemRect fit it
  // without conversion.
  m_editName = new QLineEdit(m_listVars->viewport());
  m_editName->setObjectName(QString::number(1243));
  m_editName->setFrame(false);
  m_editName->setMaxLength(8);
  m_editName->hide();
  // The filter lets the dialog see the editor lose its focus, which is what ends a rename.
  m_editName->installEventFilter(this);
  connect(m_listVars, &QListWidget::itemSelectionChanged, this, [this] { OnSelChangeVariables(); });
  connect(m_listVars, &QListWidget::itemDoubleClicked, this, [this] { OnRename(); });

  // opening
  if (view) m_pData = view->GetDataDoc()->GetGalvirCopy(m_nCapacity, -1);
  for (int k = 0; m_pData && k < m_pData->nVars; ++k)
    m_listVars->addItem(qtext(m_pData->pVarDesc[static_cast<size_t>(k)].szName));
  for (int n : {1050, 1046, 1051}) EnableItem(n, false);
  m_listVars->setFocus();
}

// The copy fetched by the constructor belongs to the dialog. After Cancel it is dropped here, and
// the changes made in it go with it.
CDefineVariablesDlg::~CDefineVariablesDlg() { delete m_pData; }

void CDefineVariablesDlg::OnSelChangeVariables() {
  const bool any = !m_listVars->selectedItems().isEmpty();
  for (int n : {1050, 1046, 1051}) EnableItem(n, any);
  m_nEditItem = -1;
}

// The first selected row is the source whose settings the type, label and missing value commands
// copy to the others; -1 means that nothing is selected.
int CDefineVariablesDlg::firstSelected() const {
  const std::vector<int> rows = selectedRows(m_listVars);
  return rows.empty() ? -1 : rows.front();
}

void CDefineVariablesDlg::OnInsert() {
  if (!m_pData) return;
  CAddVariablesDlg dlg(this, m_pData->nVars);
  if (runModal(dlg, CAddVariablesDlg::IDD) != IDOK) return;
  AppendVariables({dlg.m_strName, dlg.m_nFirst, dlg.m_nLast});
}

// Adds one variable or a numbered run to the copy and to the list, keeping rows and descriptions
// in the same order. {"var", 1, 3} adds var1, var2 and var3. The document is not touched before
// OnOK.
void CDefineVariablesDlg::AppendVariables(const AddVariablesEntry& entry) {
  const bool run = entry.first != -1 && entry.last != -1;
  const int n = run ? entry.last - entry.first + 1 : 1;
  // An entry that does not fit is dropped whole, before anything has been changed.
  if (n < 1 || m_pData->nVars + n > kMaxVariables) return;
  while (m_pData->nVars + n > m_nCapacity) m_nCapacity += 8;
  const auto cap = static_cast<size_t>(m_nCapacity);
  // Capacity grows in steps of 8: 6 variables plus 5 turn 8 into 16. The three vectors are resized
  // together because one index serves them all.
  if (m_pData->pVarDesc.size() < cap) {
    m_pData->pVarDesc.resize(cap);
    m_pData->pCatLabels.resize(cap);
    m_pData->pCatValues.resize(cap);
  }
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<size_t>(m_pData->nVars + i);
    const std::string name = run ? CFormat("%s%d", entry.name.c_str(), entry.first + i) : entry.name;
    m_pData->pVarDesc[at] = VARDESC{};  // ordinal, no categories, no missing values
    m_pData->pVarDesc[at].szName = name.substr(0, 8);
    m_pData->pCatLabels[at] = CATLABELS{};
    m_pData->pCatValues[at] = CATVALUES{};
    m_listVars->addItem(qtext(name));
  }
  // The count is raised after the loop, which works out each position from the old count.
  m_pData->nVars += n;
}

void CDefineVariablesDlg::OnRename() {
  const int f = firstSelected();
  if (f < 0 || !m_pData) return;
  const QRect line = m_listVars->visualItemRect(m_listVars->item(f));
  const int h = m_editName->sizeHint().height();
  // Half the height difference, rounded down for either sign. An editor of 24 over a line of 17
  // gives 3, so it starts 3 higher and is 23 high; one of 17 in a line of 20 gives -2, so it
  // starts 2 lower and is 16 high.
  const int d = (h - line.height()) >= 0 ? (h - line.height()) / 2 : -((line.height() - h + 1) / 2);
  m_editName->setGeometry(line.left(), line.top() - d, line.width(), line.height() + 2 * d);
  m_editName->setText(m_listVars->item(f)->text());
  m_editName->selectAll();
  m_editName->show();
  m_editName->setFocus();
  // From here on the rename is pending: losing the focus, OK or Cancel will store the text in this
  // row.
  m_nEditItem = f;
}

void CDefineVariablesDlg::OnKillFocusNameEdit() {
  // The row is kept in a local because the member is cleared before the editor is hidden. -1 means
  // that no rename is pending, which makes a second call harmless.
  const int at = m_nEditItem;
  if (at == -1 || !m_pData) return;
  m_nEditItem = -1;  // hiding the editor takes its focus again
  const QString text = m_editName->text();
  m_editName->hide();
  // takeItem hands the item over to the caller, hence the delete. The new item goes back to the
  // same row, since rows and pVarDesc share their index.
  delete m_listVars->takeItem(at);
  m_listVars->insertItem(at, text);
  // The cut counts bytes of the local encoding, while the editor's limit of 8 counts characters.
  m_pData->pVarDesc[static_cast<size_t>(at)].szName = local(text).substr(0, 8);
  m_listVars->clearSelection();
  m_listVars->item(at)->setSelected(true);
  m_nEditItem = -1;
}

// Gives the variables that take over the settings of `f`: all of them or the selected ones,
// without `f` itself. With rows 2, 4 and 5 selected and f = 2 the result is 4 and 5. m_pData must
// not be null when `all` is set.
std::vector<int> CDefineVariablesDlg::targets(int f, bool all) const {
  std::vector<int> out;
  if (all) {
    for (int k = 0; k < m_pData->nVars; ++k) out.push_back(k);
  } else {
    out = selectedRows(m_listVars);
  }
  out.erase(std::remove(out.begin(), out.end(), f), out.end());
  return out;
}

void CDefineVariablesDlg::OnVariableType() {
  const int f = firstSelected();
  if (f < 0 || !m_pData) return;
  std::vector<VARDESC>& d = m_pData->pVarDesc;
  // The dialog gets the description of `f` itself, not a duplicate, so after OK the new type is
  // read from there and copied to the other targets.
  CVariableTypesDlg dlg(this, &d[static_cast<size_t>(f)]);
  if (runModal(dlg, CVariableTypesDlg::IDD) != IDOK) return;
  for (int t : targets(f, dlg.Item<QCheckBox>(1106)->isChecked())) d[static_cast<size_t>(t)].nType = d[static_cast<size_t>(f)].nType;
}

void CDefineVariablesDlg::OnCategoryLabels() {
  const int f = firstSelected();
  if (f < 0 || !m_pData) return;
  const auto src = static_cast<size_t>(f);
  CCategoryLabelsDlg dlg(this, &m_pData->pVarDesc[src], &m_pData->pCatLabels[src], &m_pData->pCatValues[src]);
  if (runModal(dlg, CCategoryLabelsDlg::IDD) != IDOK) return;
  // Bounds the copying loop below, so that an odd category count cannot lead it past kMaxCats
  // entries.
  const int cats = std::clamp(m_pData->pVarDesc[src].nCats, 0, kMaxCats);
  for (int t : targets(f, dlg.Item<QCheckBox>(1106)->isChecked())) {
    const auto i = static_cast<size_t>(t);
    m_pData->pVarDesc[i].nCats = m_pData->pVarDesc[src].nCats;
    for (size_t c = 0; c < static_cast<size_t>(cats); ++c) {
      m_pData->pCatValues[i][c] = m_pData->pCatValues[src][c];
      m_pData->pCatLabels[i][c] = m_pData->pCatLabels[src][c];
    }
  }
}

void CDefineVariablesDlg::OnMissingValues() {
  const int f = firstSelected();
  if (f < 0 || !m_pData) return;
  const auto src = static_cast<size_t>(f);
  // The deletion choice belongs to the whole data set, not to a variable. A local takes the
  // dialog's answer, so Cancel leaves nMissTreat alone.
  int deletion = m_pData->nMissTreat;
  CMissingValuesDlg dlg(this, &m_pData->pVarDesc[src], m_pData, &deletion);
  if (runModal(dlg, CMissingValuesDlg::IDD) != IDOK) return;
  m_pData->nMissTreat = deletion;
  const VARDESC& from = m_pData->pVarDesc[src];
  // Only the code and the two limits are copied; type and categories of the targets stay.
  for (int t : targets(f, dlg.applyToAll())) {
    VARDESC& to = m_pData->pVarDesc[static_cast<size_t>(t)];
    to.dMissCode = from.dMissCode;
    to.dMissLow = from.dMissLow;
    to.dMissHigh = from.dMissHigh;
  }
}

// While a name is being edited, OK just stores that name and leaves the dialog open; a second OK
// closes it. This also covers Enter typed in the editor, which reaches the default button.
bool CDefineVariablesDlg::OnOK() {
  if (m_nEditItem != -1) {
    OnKillFocusNameEdit();
    return false;
  }
  if (!m_pData || !m_pView) return true;
  CDataDoc* doc = m_pView->GetDataDoc();
  // The document still has its old count, so the difference to the copy is the number of columns
  // to append. If appending fails the dialog stays open and the description is not updated.
  const int old = doc->GetVarnum();
  // the data get the new columns first: the description never names more than they hold
  if (m_pData->nVars > old && !m_pView->AppendEmptyColumns(old, m_pData->nVars - old)) return false;
  doc->UpdateGalvir(m_pData);
  if (m_pData->nVars == 0 && m_pData->nCases == 0) doc->SetRecnum(1);
  return true;
}

// Mirrors OnOK: a pending rename is finished first, and its text is kept in the copy, not
// discarded. Only the next Cancel closes the dialog.
bool CDefineVariablesDlg::OnCancel() {
  if (m_nEditItem != -1) {
    OnKillFocusNameEdit();
    return false;
  }
  return true;
}

// Escape reaches a QDialog through reject, so the key and the Cancel button both pass the check
// for a pending rename.
void CDefineVariablesDlg::reject() {
  if (OnCancel()) CGalvirDlg::reject();
}

bool CDefineVariablesDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_editName && e->type() == QEvent::FocusOut) OnKillFocusNameEdit();
  // The event goes on to the base class, so the editor still handles its own loss of focus.
  return CGalvirDlg::eventFilter(watched, e);
}

// ---- Survey Design ----

namespace {
// The three arrays run in parallel by role: 0 stratification, 1 cluster, 2 design weight. The
// captions in the constructor and the numbers in OnOK follow the same order.
constexpr int kRoleLists[] = {1296, 1378, 1448}, kRoleAdds[] = {1398, 1399, 1449}, kRoleRemoves[] = {1400, 1401, 1450};
constexpr int32_t kBlankField = 0x20202020;
}  // namespace

CSurveyDesignDlg::CSurveyDesignDlg(CDataView* view) : CGalvirDlg(nullptr, "Survey Design"), m_pView(view) {
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  auto* left = new QVBoxLayout;
  row->addLayout(left);
  addList(left, 1388, "&Variables in data:", false);
  auto* roles = new QVBoxLayout;
  row->addLayout(roles);
  const char* adds[] = {"&Add  >>", "A&dd  >>", "A&dd  >>"};
  const char* removes[] = {"<< &Remove", "<< R&emove", "<< Re&move"};
  const char* captions[] = {"&Stratification variable:", "&Cluster variable:", "Design &weight:"};
  for (int r = 0; r < 3; ++r) {
    auto [buttons, target] = addButtonsBesideList(roles);
    // `r` is captured by value, which ties the handler to its own role after the loop has moved
    // on.
    connect(addButton(buttons, kRoleAdds[r], adds[r]), &QPushButton::clicked, this, [this, r] { OnAdd(r); });
    connect(addButton(buttons, kRoleRemoves[r], removes[r]), &QPushButton::clicked, this, [this, r] { OnRemove(r); });
    oneLine(addList(target, kRoleLists[r], captions[r], false));
  }
  auto* note = new QLabel(QStringLiteral("Presently the Survey Design feature is only available for structural "
                                         "equation models with continuous variables"),
                          this);
  note->setWordWrap(true);
  top->addWidget(note);
  okCancel(this, top, [this] {
    OnOK();
    return true;
  });
  connect(Item<QListWidget>(1388), &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // Filling comes last because it looks up lists and buttons that have to exist by then.
  OnInitDialog();
}

QListWidget* CSurveyDesignDlg::roleList(int role) const { return Item<QListWidget>(kRoleLists[role]); }

void CSurveyDesignDlg::OnInitDialog() {
  // This is the document's own description, not a copy; OnOK writes straight into it.
  m_pGalvir = m_pView ? m_pView->GetDataDoc()->GetGalvir() : nullptr;
  QListWidget* vars = Item<QListWidget>(1388);
  vars->clear();
  for (int r = 0; r < 3; ++r) roleList(r)->clear();
  const GALVIRSTRUCT* g = m_pGalvir;
  for (int k = 0; g && k < g->nVars; ++k) vars->addItem(qtext(g->pVarDesc[static_cast<size_t>(k)].szName));
  // Skipped only when all three fields hold kBlankField. A single one among real numbers is far
  // above nVars and falls to the range tests below.
  if (g && !(g->nStratumVar == kBlankField && g->nClusterVar == kBlankField && g->nDesignWeightVar == kBlankField)) {
    const int n = g->nVars, s = g->nStratumVar, c = g->nClusterVar, w = g->nDesignWeightVar;
    // The stored numbers count from 1, so 3 reads pVarDesc[2]. Call it only after the range test,
    // since 0 would index before the start.
    auto name = [&](int v) { return qtext(g->pVarDesc[static_cast<size_t>(v - 1)].szName); };
    if (s >= 1 && s <= n) roleList(0)->addItem(name(s));
    // A variable fills one role at most: with stratum 2 and cluster 2 the cluster list stays
    // empty.
    if (c >= 1 && c <= n && c != s) roleList(1)->addItem(name(c));
    if (w >= 1 && w <= n && w != s && w != c) roleList(2)->addItem(name(w));
  }
  vars->clearSelection();
  vars->setCurrentRow(-1, QItemSelectionModel::Clear);
  UpdateButtons();
}

void CSurveyDesignDlg::UpdateButtons() {
  const QListWidget* vars = Item<QListWidget>(1388);
  const QList<QListWidgetItem*> sel = vars->selectedItems();
  // The selected name is free when none of the role lists shows it. MatchFixedString ignores case,
  // as does the name search in OnOK.
  bool free = !sel.isEmpty();
  if (free)
    for (int r = 0; r < 3; ++r)
      if (!roleList(r)->findItems(sel.front()->text(), Qt::MatchFixedString).isEmpty()) free = false;
  for (int r = 0; r < 3; ++r) {
    // Add works only for an empty role, which is why OnAdd need not look for a name already there.
    EnableItem(kRoleAdds[r], free && roleList(r)->count() == 0);
    EnableItem(kRoleRemoves[r], roleList(r)->count() > 0);
  }
}

void CSurveyDesignDlg::OnAdd(int role) {
  const QList<QListWidgetItem*> sel = Item<QListWidget>(1388)->selectedItems();
  if (!sel.isEmpty()) roleList(role)->addItem(sel.front()->text());
  UpdateButtons();
}

void CSurveyDesignDlg::OnRemove(int role) {
  roleList(role)->clear();
  UpdateButtons();
}

void CSurveyDesignDlg::OnOK() {
  if (!m_pGalvir) return;
  // 0 stands for a role without a variable, so removing a name and pressing OK clears the stored
  // number.
  int32_t numbers[3] = {0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    const QListWidget* list = roleList(r);
    if (list->count() == 0) continue;
    const std::string name = local(list->item(0)->text());
    // The search ends at the first match, and numbers are stored from 1: the variable at index 0
    // becomes 1.
    for (int k = 0; k < m_pGalvir->nVars && numbers[r] == 0; ++k)
      if (sameNoCase(m_pGalvir->pVarDesc[static_cast<size_t>(k)].szName, name)) numbers[r] = k + 1;
  }
  m_pGalvir->nStratumVar = numbers[0];
  m_pGalvir->nClusterVar = numbers[1];
  m_pGalvir->nDesignWeightVar = numbers[2];
  // Set on every OK with a description, even if the roles are the same as before.
  m_pView->GetDataDoc()->SetModifiedFlag(true);
}

// ---- Sort by Case ----

CSortCasesDlg::CSortCasesDlg(CDataView* view) : CGalvirDlg(view, "Sort by Case") {
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  auto* left = new QVBoxLayout;
  row->addLayout(left);
  fillVariables(addList(left, 1295, "&Variable(s) List:", false));
  QVBoxLayout* middle = korutils::addButtonColumn(row);
  connect(addButton(middle, 1358, "Select &>>"), &QPushButton::clicked, this, [this] { OnSelect(); });
  connect(addButton(middle, 1298, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  oneLine(addList(right, 1296, "&Sort by:", false));
  right->addWidget(new QLabel(QStringLiteral("Sort &Order"), this));
  QButtonGroup* order = radioPair(this, right, 1357, "&Ascending", 1232, "&Descending");
  connect(order, &QButtonGroup::idClicked, this, [this](int k) {
    m_nOrder = k;
    UpdateButtons();
  });
  okCancel(this, top, [this] {
    OnOK();
    return true;
  });
  connect(Item<QListWidget>(1295), &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  UpdateButtons();
}

void CSortCasesDlg::OnSelect() {
  QListWidget* vars = Item<QListWidget>(1295);
  const QList<QListWidgetItem*> sel = vars->selectedItems();
  if (sel.isEmpty()) return;
  // The row is taken from the list while the item is still selected; it counts from 0.
  m_nSortVar = vars->row(sel.front());
  // Clearing the selection fires UpdateButtons while the sort list still has its old content, so
  // the call at the end is needed. The item stays in the list, and sel.front() remains valid.
  vars->clearSelection();
  QListWidget* by = Item<QListWidget>(1296);
  by->clear();
  by->addItem(sel.front()->text());
  by->item(0)->setSelected(true);
  UpdateButtons();
}

// m_nSortVar keeps its old row, but the empty list disables OK until another variable is selected.
void CSortCasesDlg::OnRemove() {
  Item<QListWidget>(1296)->clear();
  UpdateButtons();
}

void CSortCasesDlg::UpdateButtons() {
  EnableItem(1358, !Item<QListWidget>(1295)->selectedItems().isEmpty());
  EnableItem(1298, Item<QListWidget>(1296)->count() > 0);
  if (Item<QRadioButton>(1357)->isChecked()) m_nOrder = 0;
  else if (Item<QRadioButton>(1232)->isChecked()) m_nOrder = 1;
  // OK needs a variable and an order; m_nOrder is -1 for as long as neither radio button was
  // checked.
  EnableItem(IDOK, Item<QListWidget>(1296)->count() == 1 && m_nOrder != -1);
}

void CSortCasesDlg::OnOK() {
  if (Item<QRadioButton>(1357)->isChecked()) m_nOrder = 0;
  else if (Item<QRadioButton>(1232)->isChecked()) m_nOrder = 1;
}

// ---- Delete Cases ----

CDeleteCasesDlg::CDeleteCasesDlg(QWidget* parent) : CGalvirDlg(parent, "Delete Cases") {
  auto* top = new QVBoxLayout(this);
  QButtonGroup* mode = deleteRows(this, top, "Delete &from case", 1238, "case(s) starting from case", "&to case",
                                  {1243, 1371, 1373}, [this](QBoxLayout* to, int n) { numberEdit(this, to, n); });
  okCancel(this, top, [this] { return OnOK(); });
  connect(mode, &QButtonGroup::idClicked, this, [this](int k) { OnMode(k); });
  // Called from the constructor, this shows the members' initial values. Values set later appear
  // only after another call.
  OnInitDialog();
}

void CDeleteCasesDlg::OnInitDialog() {
  Item<QLineEdit>(1238)->setText(QString::number(m_nCount));
  Item<QLineEdit>(1243)->setText(QString::number(m_nStartCase));
  Item<QLineEdit>(1371)->setText(QString::number(m_nFromCase));
  Item<QLineEdit>(1373)->setText(QString::number(m_nToCase));
  Item<QRadioButton>(m_nMode == 0 ? 1370 : 1232)->setChecked(true);
  for (int n : {1238, 1243}) EnableItem(n, m_nMode == 0);
  for (int n : {1371, 1373}) EnableItem(n, m_nMode != 0);
}

// Checks the button, then reads the mode back from the pair, so member and buttons agree. The
// boxes of the other mode are disabled and the first box of this one is ready for typing.
void CDeleteCasesDlg::OnMode(int mode) {
  Item<QRadioButton>(mode == 0 ? 1370 : 1232)->setChecked(true);
  m_nMode = GetCheckedMode(*this);
  for (int n : {1238, 1243}) EnableItem(n, m_nMode == 0);
  for (int n : {1371, 1373}) EnableItem(n, m_nMode != 0);
  FocusAndSelect(Item<QLineEdit>(m_nMode == 0 ? 1238 : 1371));
}

bool CDeleteCasesDlg::OnOK() {
  int from, to, start, count;
  // All four boxes are read, the disabled pair included, before a member changes; one refused
  // number therefore leaves the earlier values intact.
  if (!readInt(Item<QLineEdit>(1371), from) || !readInt(Item<QLineEdit>(1373), to) ||
      !readInt(Item<QLineEdit>(1243), start) || !readInt(Item<QLineEdit>(1238), count))
    return false;
  m_nFromCase = from;
  m_nToCase = to;
  m_nStartCase = start;
  m_nCount = count;
  m_nMode = GetCheckedMode(*this);
  return true;
}

// ---- Delete Variables ----

CDeleteVariablesDlg::CDeleteVariablesDlg(QWidget* parent) : CGalvirDlg(parent, "Delete Variables") {
  auto* top = new QVBoxLayout(this);
  QButtonGroup* mode = deleteRows(this, top, "Delete variables &from", 1434, "variable(s) starting from", "to",
                                  {1376, 1377, 1435}, [this](QBoxLayout* to, int n) { combo(this, to, n); });
  okCancel(this, top, [this] { return OnOK(); });
  connect(mode, &QButtonGroup::idClicked, this, [this](int k) { OnMode(k); });
}

// The constructor does not call this, because the name boxes are filled from m_pData, which has to
// be set first. With a null m_pData they stay empty.
void CDeleteVariablesDlg::OnInitDialog() {
  const std::pair<int, int> lists[] = {{1376, m_nStartVar}, {1377, m_nFromVar}, {1435, m_nToVar}};
  for (const auto& [n, pos] : lists) {
    QComboBox* c = Item<QComboBox>(n);
    fillNames(c, m_pData);
    // A position past the end selects nothing: with 3 variables, 3 becomes -1.
    c->setCurrentIndex(pos < c->count() ? pos : -1);
  }
  Item<QLineEdit>(1434)->setText(QString::number(m_nCount));
  OnMode(m_nMode);
}

void CDeleteVariablesDlg::OnMode(int mode) {
  Item<QRadioButton>(mode == 0 ? 1370 : 1232)->setChecked(true);
  m_nMode = GetCheckedMode(*this);
  for (int n : {1434, 1376}) EnableItem(n, m_nMode == 0);
  for (int n : {1377, 1435}) EnableItem(n, m_nMode != 0);
}

bool CDeleteVariablesDlg::OnOK() {
  int count;
  if (!readInt(Item<QLineEdit>(1434), count)) return false;
  m_nCount = count;
  // The boxes give variable numbers from 0, or -1 when no name is chosen, and the value is stored
  // as it is.
  m_nStartVar = Item<QComboBox>(1376)->currentIndex();
  m_nFromVar = Item<QComboBox>(1377)->currentIndex();
  m_nToVar = Item<QComboBox>(1435)->currentIndex();
  m_nMode = GetCheckedMode(*this);
  return true;
}

// ---- Insert Cases ----

CInsertCasesDlg::CInsertCasesDlg(QWidget* parent) : CGalvirDlg(parent, "Insert Cases") {
  auto* top = new QVBoxLayout(this);
  QButtonGroup* place = nullptr;
  // insertRow calls this while it builds the row, so both edit boxes exist by the time the signals
  // are connected below.
  QButtonGroup* mode = insertRow(this, top, 1130, "case(s)", &place, [this](QBoxLayout* row) {
    auto* caseLabel = new QLabel(QStringLiteral("case"), this);
    caseLabel->setObjectName(QString::number(1429));
    row->addWidget(caseLabel);
    digitsEdit(this, row, 1238);
  });
  okCancel(this, top, [this] { return OnOK(); });
  connect(mode, &QButtonGroup::idClicked, this, [this](int k) {
    OnMode(k);
    // The focus moves only on a click. OnMode is also called by OnInitDialog and leaves the focus
    // alone.
    FocusAndSelect(Item<QLineEdit>(1130));
  });
  connect(place, &QButtonGroup::idClicked, this, [this] { FocusAndSelect(Item<QLineEdit>(1238)); });
  for (int n : {1130, 1238}) connect(Item<QLineEdit>(n), &QLineEdit::textChanged, this, [this] { UpdateOK(); });
}

void CInsertCasesDlg::OnInitDialog() {
  Item<QLineEdit>(1130)->setText(QString::number(m_nCount));
  Item<QLineEdit>(1238)->setText(QString::number(m_nCase));
  Item<QRadioButton>(m_nPosition == 0 ? 1234 : 1235)->setChecked(true);
  OnMode(m_nMode);
  // setText signals only a text that changed, so the state of OK is set here once more in case
  // neither box did.
  UpdateOK();
}

void CInsertCasesDlg::OnMode(int mode) {
  Item<QRadioButton>(mode == 0 ? 1370 : 1232)->setChecked(true);
  m_nMode = GetCheckedMode(*this);
  // A case number below 1 means that there is no case to refer to. Append and the position
  // controls are then switched off, which leaves a plain insert of the given count.
  if (m_nCase < 1) {
    for (int n : {1232, 1234, 1235, 1429, 1238}) EnableItem(n, false);
  } else {
    for (int n : {1234, 1235, 1429, 1238}) EnableItem(n, m_nMode == 0);
  }
}

void CInsertCasesDlg::UpdateOK() {
  EnableItem(IDOK, IsEditNotBlank(Item<QLineEdit>(1130)) || IsEditNotBlank(Item<QLineEdit>(1238)));
}

bool CInsertCasesDlg::OnOK() {
  int count, at;
  if (!readInt(Item<QLineEdit>(1130), count) || !readInt(Item<QLineEdit>(1238), at)) return false;
  m_nCount = count;
  m_nCase = at;
  m_nMode = GetCheckedMode(*this);
  // 0 puts the new cases before the reference case, 1 after it.
  m_nPosition = Item<QRadioButton>(1234)->isChecked() ? 0 : 1;
  return true;
}

// ---- Insert Variables ----

CInsertVariablesDlg::CInsertVariablesDlg(QWidget* parent) : CGalvirDlg(parent, "Insert Variables") {
  auto* top = new QVBoxLayout(this);
  QButtonGroup* place = nullptr;
  QButtonGroup* mode =
      insertRow(this, top, 1436, "variables", &place, [this](QBoxLayout* row) { combo(this, row, 1376); });
  okCancel(this, top, [this] { return OnOK(); });
  connect(mode, &QButtonGroup::idClicked, this, [this](int k) {
    OnMode(k);
    FocusAndSelect(Item<QLineEdit>(1436));
  });
  connect(place, &QButtonGroup::idClicked, this, [this] { Item<QComboBox>(1376)->setFocus(); });
  connect(Item<QLineEdit>(1436), &QLineEdit::textChanged, this, [this] { UpdateOK(); });
}

// m_pData has to be set before this call; it gives the names and decides in OnMode whether a
// position can be chosen.
void CInsertVariablesDlg::OnInitDialog() {
  QComboBox* c = Item<QComboBox>(1376);
  fillNames(c, m_pData);
  // A variable number past the end leaves the box without a choice, which OnOK then stores as -1.
  if (m_pData && m_pData->nVars > 0) c->setCurrentIndex(m_nVar < c->count() ? m_nVar : -1);
  Item<QLineEdit>(1436)->setText(QString::number(m_nCount));
  Item<QRadioButton>(m_nPosition == 0 ? 1234 : 1235)->setChecked(true);
  OnMode(m_nMode);
  UpdateOK();
}

void CInsertVariablesDlg::OnMode(int mode) {
  Item<QRadioButton>(mode == 0 ? 1370 : 1232)->setChecked(true);
  m_nMode = GetCheckedMode(*this);
  // Without variables there is no neighbour to name, so Append, the position buttons and the name
  // box are disabled in either mode.
  if (!m_pData || m_pData->nVars == 0) {
    for (int n : {1232, 1234, 1235, 1376}) EnableItem(n, false);
  } else {
    for (int n : {1234, 1235, 1376}) EnableItem(n, m_nMode == 0);
  }
}

void CInsertVariablesDlg::UpdateOK() { EnableItem(IDOK, IsEditNotBlank(Item<QLineEdit>(1436))); }

bool CInsertVariablesDlg::OnOK() {
  int count;
  if (!readInt(Item<QLineEdit>(1436), count)) return false;
  m_nCount = count;
  m_nVar = Item<QComboBox>(1376)->currentIndex();
  m_nMode = GetCheckedMode(*this);
  m_nPosition = Item<QRadioButton>(1234)->isChecked() ? 0 : 1;
  return true;
}

// ---- Weight Cases ----

CWeightCasesDlg::CWeightCasesDlg(CDataView* view) : CGalvirDlg(view, "Weight Cases"), m_pView(view) {
  ou.nMatrixType = 0;
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* row = addVariablesRow(top, 1029, nullptr);
  QVBoxLayout* middle = korutils::addButtonColumn(row);
  connect(addButton(middle, 1033, "Add &>>"), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(addButton(middle, 1034, "&<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  auto* right = new QVBoxLayout;
  row->addLayout(right);
  QListWidget* weight = addList(right, 1378, nullptr, false);
  oneLine(weight);
  QPushButton* options = addButton(top, IDC_OUTPUT_OPTIONS, "Output Options");
  connect(options, &QPushButton::clicked, this, [this] { RunOutputOptions(this, ou, 8, 0); });
  options->setEnabled(false);
  options->hide();
  okCancel(this, top, [this] {
    OnOK();
    return true;
  });
  // The weight variable counts from 1, with 0 for none. A number above nVars is kept in the member
  // but shows no name.
  m_nWeightVar = galvir_ ? galvir_->nCaseWeightVar : 0;
  if (galvir_ && m_nWeightVar > 0 && m_nWeightVar <= galvir_->nVars)
    weight->addItem(qtext(galvir_->pVarDesc[static_cast<size_t>(m_nWeightVar - 1)].szName));
}

void CWeightCasesDlg::OnAdd() {
  const QListWidget* vars = Item<QListWidget>(1029);
  const QList<QListWidgetItem*> sel = vars->selectedItems();
  if (sel.isEmpty()) return;
  QListWidget* weight = Item<QListWidget>(1378);
  weight->clear();
  weight->addItem(sel.front()->text());
  // A list row counts from 0 and the weight number from 1, so the first row gives 1.
  m_nWeightVar = vars->row(sel.front()) + 1;
}

void CWeightCasesDlg::OnRemove() {
  Item<QListWidget>(1378)->clear();
  // 0 reaches the document only through OK, where SetWeight receives it as no weight.
  m_nWeightVar = 0;
}

// Sets the weight and writes the file under the document's path at once, even if the choice did
// not change.
void CWeightCasesDlg::OnOK() {
  if (!m_pView) return;
  CDataDoc* doc = m_pView->GetDataDoc();
  doc->SetWeight(m_nWeightVar);
  doc->SaveGVDFile(local(doc->GetPathName()));
}

// ---- Data Format ----

CDataFormatDlg::CDataFormatDlg(QWidget* parent, int width, int decimals, int alignment)
    : CGalvirDlg(parent, "Data Format"), m_nDecimals(decimals), m_nWidth(width), m_nAlignment(alignment) {
  auto* top = new QVBoxLayout(this);
  addEdit(top, 1195, "Number of decimals")->setText(QString::number(decimals));
  addEdit(top, 1194, "Column Width")->setText(QString::number(width));
  auto* group = new QButtonGroup(this);
  const int ids[] = {1196, 1197, 1199};
  const char* texts[] = {"Left", "Center", "Right"};
  // The group id k equals the alignment value: 0 left, 1 center, 2 right.
  for (int k = 0; k < 3; ++k) group->addButton(addRadio(top, ids[k], texts[k]), k);
  // An alignment outside 0 to 2 leaves all three buttons unchecked, and the test also protects the
  // index into `ids`.
  if (alignment >= 0 && alignment <= 2) Item<QRadioButton>(ids[alignment])->setChecked(true);
  okCancel(this, top, [this] { return OnOK(); });
}

bool CDataFormatDlg::OnOK() {
  long decimals, width;
  // Decimals may be 0 to 8 and the width 4 to 20. Both have to pass before a member changes, and
  // reading stops at the first refusal.
  if (!ReadLong(Item<QLineEdit>(1195), 0, 8, decimals) || !ReadLong(Item<QLineEdit>(1194), 4, 20, width)) return false;
  m_nDecimals = static_cast<int>(decimals);
  m_nWidth = static_cast<int>(width);
  // The order has to match the constructor's, since k is the alignment stored. With no button
  // checked, m_nAlignment keeps the value it was given.
  const int ids[] = {1196, 1197, 1199};
  for (int k = 0; k < 3; ++k)
    if (Item<QRadioButton>(ids[k])->isChecked()) m_nAlignment = k;
  return true;
}

}  // namespace kordata
