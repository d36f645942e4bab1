/*
 * Builds the dialogs through which a user recodes, imputes, analyses, resamples, tests, selects
 * and describes the variables of a data set. Constructors lay out the controls in code and give
 * them a number as object name, and the handlers look them up by that number instead of keeping
 * pointers. The base dialog supplies the builders, the variable list and the selection helpers
 * that the others share. Procedure dialogs collect their outcome in members, as syntax text,
 * command lines or options, before EndDialog closes them with the code of the button pressed. The
 * definition dialogs near the end write through the pointers they were given when OK is pressed.
 */
#include "kordata/galvir_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korutils/dialog_layout.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

// The number as text serves as object name, so 1029 becomes "1029" and findChild can find the
// control by it.
QString id(int n) { return QString::number(n); }

// The limit counts characters before the conversion to the local 8-bit encoding, so the result can
// hold more bytes than the limit if a character needs several.
std::string textOf(const QLineEdit* e, int limit) { return e->text().left(limit).toLocal8Bit().toStdString(); }

std::string label(const std::string& name) { return korutils::GetQuotedLabel(name); }

// The row must exist, because item() returns null for a position outside the list and the result
// is dereferenced at once.
std::string entryText(const QListWidget* list, int row) { return list->item(row)->text().toLocal8Bit().toStdString(); }

}  // namespace

// ---- common ----

bool CGalvirDlg::ReadLong(const QLineEdit* e, long lo, long hi, long& value) {
  bool ok = false;
  // Parsing into a long long first lets the bounds be tested before the value is narrowed, which
  // matters where long has 32 bits. Empty text, or text such as "2.5", leaves ok false and is
  // refused in the same way as a number out of range.
  const long long v = e->text().trimmed().toLongLong(&ok);
  if (!ok || v < lo || v > hi) {
    // A lower bound at or below INT_MIN counts as no bound. The seed field, read with LONG_MIN,
    // therefore gets the plain message, while the field width gets "between 1 and 32".
    korapp::AfxMessageBox(lo <= INT_MIN ? QStringLiteral("Please enter an integer.")
                                        : QString("Please enter an integer between %1 and %2.").arg(lo).arg(hi),
                          korapp::kButtonsOk, korapp::kIconWarning);
    // The caller hands over a const pointer because reading changes nothing; the cast is needed
    // just to put the cursor into the refused field. The value argument is left untouched, and
    // callers return before EndDialog, so the dialog stays open for a correction.
    const_cast<QLineEdit*>(e)->setFocus();
    return false;
  }
  // Both bounds are longs and v lies between them, so the cast loses nothing.
  value = static_cast<long>(v);
  return true;
}

CGalvirDlg::CGalvirDlg(QWidget* parent, const char* caption) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(caption));
  korutils::fitCaption(this);
  // The data set is reached through the parent, and just when that parent is a data view. A dialog
  // opened from another dialog leaves galvir_ as initialised, and CSelectDataDlg, which passes no
  // parent, sets it in its own constructor.
  if (auto* view = dynamic_cast<CDataView*>(parent)) galvir_ = view->GetDataDoc()->GetGalvir();
}

// A number without a control is passed over silently. This lets one loop serve variants of a
// dialog that lack some buttons, as in COrdinalListDlg, whose page form has no Syntax button.
void CGalvirDlg::EnableItem(int n, bool on) const {
  if (QWidget* w = GetDlgItem(n)) w->setEnabled(on);
}

QPushButton* CGalvirDlg::addButton(QBoxLayout* to, int n, const char* text) {
  auto* b = new QPushButton(QString::fromLatin1(text), this);
  b->setObjectName(id(n));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit field
  // would then press one of them. Switching it off leaves Enter to a button that is made the
  // default explicitly, as addBuildButtons does.
  b->setAutoDefault(false);
  // as wide as its text, also in a column
  if (to->direction() == QBoxLayout::TopToBottom || to->direction() == QBoxLayout::BottomToTop)
    to->addWidget(b, 0, Qt::AlignLeft);
  else
    to->addWidget(b);
  return b;
}

void CGalvirDlg::addBuddyLabel(QBoxLayout* to, const char* caption, QWidget* buddy) {
  auto* label = new QLabel(QString::fromLatin1(caption), this);
  label->setBuddy(buddy);  // "&" marks the mnemonic of the control
  to->addWidget(label);
}

// The list has to exist before its label, which takes it as buddy, but it enters the layout after
// the label so that the caption stands in front of it. Without a caption there is no label.
// addEdit follows the same order.
QListWidget* CGalvirDlg::addList(QBoxLayout* to, int n, const char* caption, bool multiple) {
  auto* l = new QListWidget(this);
  if (caption) addBuddyLabel(to, caption, l);
  l->setObjectName(id(n));
  l->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  to->addWidget(l);
  return l;
}

QLineEdit* CGalvirDlg::addEdit(QBoxLayout* to, int n, const char* caption) {
  auto* e = new QLineEdit(this);
  if (caption) addBuddyLabel(to, caption, e);
  e->setObjectName(id(n));
  to->addWidget(e);
  return e;
}

QCheckBox* CGalvirDlg::addCheck(QBoxLayout* to, int n, const char* text) {
  auto* c = new QCheckBox(QString::fromLatin1(text), this);
  c->setObjectName(id(n));
  to->addWidget(c);
  return c;
}

QRadioButton* CGalvirDlg::addRadio(QBoxLayout* to, int n, const char* text) {
  auto* r = new QRadioButton(QString::fromLatin1(text), this);
  r->setObjectName(id(n));
  to->addWidget(r);
  return r;
}

// Cancel is the one button connected here. Run, Syntax and Output Options stay unconnected, so the
// calling constructor must look them up by number and connect its own handlers, which have to
// gather the input before closing.
void CGalvirDlg::addProcedureButtons(QBoxLayout* to, bool outputOptions) {
  QHBoxLayout* row = korutils::addCommandRow(to);
  addButton(row, IDOK, "Run");
  connect(addButton(row, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  if (outputOptions) addButton(row, IDC_OUTPUT_OPTIONS, "Output Options");
  addButton(row, IDC_SYNTAX, "Syntax");
}

// Syntax and Run both call build before EndDialog, so the result is complete by the time the
// dialog closes; they differ in the code they return. The lambdas copy build because the parameter
// is gone once this method returns, long before a click.
void CGalvirDlg::addBuildButtons(QBoxLayout* to, int syntaxId, const char* runText, std::function<void()> build) {
  QHBoxLayout* row = korutils::addCommandRow(to);
  connect(addButton(row, syntaxId, "&Syntax"), &QPushButton::clicked, this, [this, build] {
    build();
    EndDialog(IDC_SYNTAX);
  });
  QPushButton* run = addButton(row, IDOK, runText);
  run->setDefault(true);
  connect(run, &QPushButton::clicked, this, [this, build] {
    build();
    EndDialog(IDOK);
  });
  connect(addButton(row, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
}

// The first layout of the returned pair is the button column on the left, the second the column
// for the list on its right. Swapping them at a caller would compile without complaint.
std::pair<QVBoxLayout*, QVBoxLayout*> CGalvirDlg::addButtonsBesideList(QBoxLayout* to) {
  auto* row = new QHBoxLayout;
  to->addLayout(row);
  QVBoxLayout* buttons = korutils::addButtonColumn(row);
  auto* list = new QVBoxLayout;
  row->addLayout(list);
  return {buttons, list};
}

// The row is returned so that the caller can place further columns to the right of the variable
// list.
QHBoxLayout* CGalvirDlg::addVariablesRow(QBoxLayout* to, int listId, const char* caption) {
  auto* row = new QHBoxLayout;
  to->addLayout(row);
  auto* left = new QVBoxLayout;
  row->addLayout(left);
  fillVariables(addList(left, listId, caption));
  return row;
}

// Row k shows variable k + 1. Handlers that turn a row directly into a variable number, such as
// CRecodeDlg::OnAdd, depend on this order, so the list must not be sorted or filtered. Without a
// data set it stays empty.
void CGalvirDlg::fillVariables(QListWidget* list) const {
  if (!galvir_) return;
  for (int k = 0; k < galvir_->nVars; ++k)
    list->addItem(QString::fromLocal8Bit(galvir_->pVarDesc[static_cast<size_t>(k)].szName.c_str()));
}

// Walking the rows from the top yields them in ascending order whatever order the user clicked
// them in; removeSelected relies on that.
std::vector<int> CGalvirDlg::selectedRows(const QListWidget* list) {
  std::vector<int> rows;
  for (int r = 0; r < list->count(); ++r)
    if (list->item(r)->isSelected()) rows.push_back(r);
  return rows;
}

// With lines given, entry r of the list and element r of lines must describe the same thing, since
// both are removed at the same position. Pass null when the list has no parallel vector.
void CGalvirDlg::removeSelected(QListWidget* list, std::vector<std::string>* lines) {
  const std::vector<int> rows = selectedRows(list);
  for (size_t k = 0; k < rows.size(); ++k) {
    // With rows 1, 3 and 4 selected, the removals happen at 1, 2 and 2.
    const int at = rows[k] - static_cast<int>(k);  // later positions moved down
    // takeItem hands the item over to the caller, so it must be deleted here or it would leak.
    delete list->takeItem(at);
    if (lines && at < static_cast<int>(lines->size())) lines->erase(lines->begin() + at);
  }
}

// The names are copied and the source list keeps them, so a variable can be put into several
// target lists. The search runs again after each insertion and respects case, so a name enters the
// target once even if two selected rows carry it.
void CGalvirDlg::addSelectedNames(const QListWidget* from, QListWidget* to) {
  for (int row : selectedRows(from))
    if (to->findItems(from->item(row)->text(), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
      to->addItem(from->item(row)->text());
}

// A target list holds names in the order they were added, so a row there says nothing about the
// variable and the name must be looked up. Without a data set the position stands in for it, row 0
// giving 1.
std::vector<int> CGalvirDlg::numbersOf(const QListWidget* list) const {
  std::vector<int> numbers;
  for (int r = 0; r < list->count(); ++r) numbers.push_back(galvir_ ? VariableNumber(*galvir_, entryText(list, r)) : r + 1);
  return numbers;
}

// ---- output options ----

COutputOptionsDlg::COutputOptionsDlg(QWidget* parent, GALOUSTRUCT* record, int mode, int continuity)
    : CGalvirDlg(parent, "Output "), ou_(record), mode_(mode) {
  auto* top = new QVBoxLayout(this);
  auto* matrix = new QComboBox(this);
  matrix->setObjectName(id(1048));
  // The position of an item is the value kept in nMatrixType, from 0 for covariances to 4 for none
  // selected. Reordering the items would change the meaning of records and of the defaults that
  // other dialogs set.
  for (const char* item : {"Covariances       ", "Correlations      ", "Augmented Moments ", "Moments about Zero",
                           "None Selected     "})
    matrix->addItem(QString::fromLatin1(item));
  top->addWidget(matrix);
  // One row holds a check box and the file name that belongs to it, without a caption of its own.
  auto fileRow = [&](int check, int edit, const char* text) {
    auto* row = new QHBoxLayout;
    top->addLayout(row);
    addCheck(row, check, text);
    addEdit(row, edit, nullptr);
  };
  fileRow(1175, 1176, "Save to file:");
  fileRow(1122, 1123, "Save to file:");
  fileRow(1125, 1126, "Save to file:");
  auto* asymptotic = new QGroupBox(QStringLiteral("Asymptotic matrices"), this);
  asymptotic->setObjectName(id(1021));
  top->addWidget(asymptotic);
  auto* inner = new QVBoxLayout(asymptotic);
  // The triples hold the save box, the file name and the print box of one asymptotic matrix.
  for (auto [check, edit, print] : {std::array<int, 3>{1177, 1178, 1181}, std::array<int, 3>{1179, 1180, 1182}}) {
    auto* row = new QHBoxLayout;
    inner->addLayout(row);
    addCheck(row, check, "Save to file:");
    addEdit(row, edit, nullptr);
    addCheck(row, print, "Print in output");
  }
  fileRow(1183, 1184, "Save the transformed data to file:");
  addEdit(top, 1185, "Width of fields:");
  addEdit(top, 1186, "Number of decimals:");
  addEdit(top, 1035, "Number of repetitions:");
  addCheck(top, 1192, "Rewind data after each repetition");
  addCheck(top, 1188, "Print bivariate frequency tables");
  addCheck(top, 1189, "Print tests of underlying bivariate normality");
  addCheck(top, 1190, "Perform tests of multivariate normality");
  addCheck(top, 1191, "Wide print");
  // These two radio buttons need no button group, because Qt makes radio buttons with the same
  // parent exclusive by default.
  addRadio(top, 1167, "Random seed");
  addRadio(top, 1168, "Set seed to");
  addEdit(top, 1169, nullptr);
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  // A refused number makes OnOK return false, and the dialog then stays open with the input as
  // typed.
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] {
    if (OnOK()) EndDialog(IDOK);
  });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  addButton(buttons, 9, "Help")->setEnabled(false);

  // the record into the controls
  auto setCheck = [&](int n, int on) { Item<QCheckBox>(n)->setChecked(on != 0); };
  auto setText = [&](int n, const std::string& t) { Item<QLineEdit>(n)->setText(QString::fromLocal8Bit(t.c_str())); };
  setCheck(1175, ou_->bSaveSM), setText(1176, ou_->strSMFile);
  setCheck(1122, ou_->bSaveME), setText(1123, ou_->strMEFile);
  setCheck(1125, ou_->bSaveSD), setText(1126, ou_->strSDFile);
  setCheck(1177, ou_->bSaveAC), setText(1178, ou_->strACFile), setCheck(1181, ou_->bPrintAC);
  setCheck(1179, ou_->bSaveAV), setText(1180, ou_->strAVFile), setCheck(1182, ou_->bPrintAV);
  setCheck(1183, ou_->bSaveRA), setText(1184, ou_->strRAFile);
  setText(1185, std::to_string(ou_->nWidth));
  setText(1186, std::to_string(ou_->nDecimals));
  setText(1035, std::to_string(ou_->nRepeat));
  setCheck(1192, ou_->bRewind);
  setCheck(1188, ou_->bBivTables);
  setCheck(1190, ou_->bMultNormTests);
  setCheck(1191, ou_->bWidePrint);
  Item<QRadioButton>(ou_->bSetSeed ? 1168 : 1167)->setChecked(true);
  setText(1169, std::to_string(ou_->nSeed));
  // A continuity of 1 rules out the bivariate tables and tests, 0 rules out the multivariate
  // tests, and other values leave them all open. Callers without a data set pass 2 for that
  // reason.
  if (continuity == 1) {
    EnableItem(1188, false);
    EnableItem(1189, false);
  } else if (continuity == 0) {
    EnableItem(1190, false);
  }
  // This box is set from its enabled state and not from the record, so an earlier bBivNormTests
  // has no influence on what is shown. It has to follow the block above, which decides that state.
  // With continuity 1 the box starts cleared, otherwise checked.
  setCheck(1189, GetDlgItem(1189)->isEnabled());  // the bivariate tests whenever they apply
  // A disabled tables box must not stay checked, because OnOK reads check boxes whether they are
  // enabled or not.
  if (!GetDlgItem(1188)->isEnabled()) setCheck(1188, 0);
  // A matrix type outside 0 to 4, such as the -1 in two rows of kOrdinalKinds, shows an empty
  // combo box.
  matrix->setCurrentIndex(ou_->nMatrixType >= 0 && ou_->nMatrixType <= 4 ? ou_->nMatrixType : -1);
  connect(matrix, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeMatrix(); });
}

void COutputOptionsDlg::OnSelchangeMatrix() {
  const int selection = Item<QComboBox>(1048)->currentIndex();
  // An index of -1 means that nothing is chosen, and the controls then keep their state.
  if (selection < 0) return;
  // Modes 3 and 7 offer the asymptotic matrices with covariances alone. In mode 3, choosing
  // correlations (1) switches the group off and going back to covariances (0) switches it on
  // again; in mode 8 it stays on for any choice.
  const bool on = (mode_ != 3 && mode_ != 7) || selection == 0;
  for (int n : {1021, 1177, 1178, 1181, 1179, 1180, 1182}) EnableItem(n, on);
}

bool COutputOptionsDlg::OnOK() {
  long width, decimals, repeat, seed;
  // The four numbers are checked before the record is touched, so a refusal leaves the record as
  // it was. The chain stops at the first bad field, which keeps it to one message at a time and
  // puts the focus on that field.
  if (!ReadLong(Item<QLineEdit>(1185), 1, 32, width) || !ReadLong(Item<QLineEdit>(1186), 0, 8, decimals) ||
      !ReadLong(Item<QLineEdit>(1035), 1, 2147483647L, repeat) || !ReadLong(Item<QLineEdit>(1169), LONG_MIN, LONG_MAX, seed))
    return false;
  GALOUSTRUCT& o = *ou_;
  // If nothing is chosen in the combo box, -1 goes back into the record.
  o.nMatrixType = Item<QComboBox>(1048)->currentIndex();
  auto check = [&](int n) { return Item<QCheckBox>(n)->isChecked() ? 1 : 0; };
  auto text = [&](int n) { return textOf(Item<QLineEdit>(n), 255); };
  // File names are stored even when their box is unchecked, so they reappear the next time the
  // dialog is opened on this record.
  o.bSaveSM = check(1175), o.strSMFile = text(1176);
  o.bSaveME = check(1122), o.strMEFile = text(1123);
  o.bSaveSD = check(1125), o.strSDFile = text(1126);
  o.bSaveAC = check(1177), o.strACFile = text(1178), o.bPrintAC = check(1181);
  o.bSaveAV = check(1179), o.strAVFile = text(1180), o.bPrintAV = check(1182);
  o.bSaveRA = check(1183), o.strRAFile = text(1184);
  // The ranges checked above, up to 32 and up to 8, make the casts to int lossless.
  o.nWidth = static_cast<int>(width), o.nDecimals = static_cast<int>(decimals), o.nRepeat = repeat;
  o.bRewind = check(1192), o.bBivTables = check(1188), o.bBivNormTests = check(1189);
  o.bMultNormTests = check(1190), o.bWidePrint = check(1191);
  o.bSetSeed = Item<QRadioButton>(1168)->isChecked() ? 1 : 0;
  o.nSeed = seed;
  return true;
}

// Returns 1 if the user confirmed and 0 otherwise. The dialog writes to the record in OnOK alone,
// so after a cancel the caller's record is unchanged.
int RunOutputOptions(QWidget* parent, GALOUSTRUCT& record, int mode, int continuity) {
  COutputOptionsDlg dlg(parent, &record, mode, continuity);
  return korapp::services().runModal(dlg, COutputOptionsDlg::IDD) == IDOK ? 1 : 0;
}

// ---- recode ----

namespace {

// A list as high as `rows` whole rows of text.
void showWholeRows(QListWidget* list, int rows) {
  // A row height can be measured just from an existing row, and the list may be empty. The extra
  // item provides one and is removed again below, being the last in the list.
  list->addItem(QStringLiteral("X"));
  // The lower limit of one pixel keeps the height positive even if Qt gives no usable size hint.
  const int row = std::max(1, list->sizeHintForRow(0));
  delete list->takeItem(list->count() - 1);
  // The frame takes space at the top and at the bottom. Six rows of 17 pixels in a frame 1 pixel
  // wide make 6 * 17 + 2 = 104 pixels.
  list->setFixedHeight(rows * row + 2 * list->frameWidth());
}

}  // namespace

CRecodeDlg::CRecodeDlg(CDataView* view) : CGalvirDlg(view, "Recode Variables") {
  // Type 4 is "None Selected" in the output options, so recoding asks for no matrix unless the
  // user picks one there.
  ou.nMatrixType = 4;
  auto* top = new QVBoxLayout(this);
  fillVariables(addList(top, 1029, "Variables:"));
  // Two groups are needed because the five radio buttons share the dialog as parent. Without them,
  // choosing a new value would uncheck the old one. The ids equal the control numbers, so
  // idClicked passes a number that the handlers can use directly.
  auto* old = new QButtonGroup(this);
  auto* fresh = new QButtonGroup(this);
  old->addButton(addRadio(top, 1087, "System missing"), 1087);
  old->addButton(addRadio(top, 1092, "Old value"), 1092);
  addEdit(top, 1095, nullptr);
  old->addButton(addRadio(top, 1098, "Old range of values"), 1098);
  addEdit(top, 1099, "Low");
  addEdit(top, 1101, "High");
  fresh->addButton(addRadio(top, 1090, "System missing"), 1090);
  fresh->addButton(addRadio(top, 1093, "New value"), 1093);
  addEdit(top, 1096, nullptr);
  auto* rules = new QHBoxLayout;
  top->addLayout(rules);
  auto* list = new QVBoxLayout;
  rules->addLayout(list);
  addList(list, 1161, "Rules:");
  QVBoxLayout* edit = korutils::addButtonColumn(rules);
  connect(addButton(edit, 1033, "Add"), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(addButton(edit, 1034, "Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  connect(addButton(buttons, IDC_OUTPUT_OPTIONS, "Output Options"), &QPushButton::clicked, this,
          [this] { OnOutputOptions(); });
  connect(addButton(buttons, IDC_SYNTAX, "Syntax"), &QPushButton::clicked, this, [this] { EndDialog(IDC_SYNTAX); });
  // The Syntax button exists and is switched together with OK, but it is hidden, so the user
  // leaves through OK or Cancel.
  GetDlgItem(IDC_SYNTAX)->hide();
  showWholeRows(Item<QListWidget>(1029), 6);
  showWholeRows(Item<QListWidget>(1161), 4);
  connect(Item<QListWidget>(1029), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVariables(); });
  connect(old, &QButtonGroup::idClicked, this, [this](int n) { OnOldValue(n); });
  connect(fresh, &QButtonGroup::idClicked, this, [this](int n) { OnNewValue(n); });
  // The dialog starts with nothing but the lists, Cancel and Output Options usable. Selecting a
  // variable opens the choices, the radio buttons open their own fields, and the first rule opens
  // OK.
  for (int n : {1087, 1092, 1098, 1090, 1093, 1095, 1099, 1101, 1096, 1033, 1034, IDOK, IDC_SYNTAX}) EnableItem(n, false);
}

void CRecodeDlg::OnSelchangeVariables() {
  const bool any = !Item<QListWidget>(1029)->selectedItems().isEmpty();
  for (int n : {1087, 1092, 1098, 1095, 1090, 1093, 1033, 1034}) EnableItem(n, any);
}

void CRecodeDlg::OnOldValue(int n) {
  Item<QRadioButton>(n)->setChecked(true);
  // Recoding system missing to system missing would change nothing, so that pair is excluded:
  // choosing 1087 as old value closes 1090 as new value.
  EnableItem(1090, n != 1087);
  // If the excluded new value was already chosen, the choice moves to 1093. Its handler is called
  // by hand because setChecked does not emit idClicked, and field 1096 would otherwise stay
  // disabled.
  if (n == 1087 && Item<QRadioButton>(1090)->isChecked()) {
    Item<QRadioButton>(1093)->setChecked(true);
    OnNewValue(1093);
  }
  EnableItem(1095, n == 1092);
  EnableItem(1099, n == 1098);
  EnableItem(1101, n == 1098);
}

void CRecodeDlg::OnNewValue(int n) {
  Item<QRadioButton>(n)->setChecked(true);
  EnableItem(1096, n == 1093);
}

void CRecodeDlg::OnAdd() {
  const QListWidget* vars = Item<QListWidget>(1029);
  const std::vector<int> rows = selectedRows(vars);
  if (!rows.empty()) {
    // The selected variables share one rule, which becomes one list entry and one element of
    // lines. OnRemove needs that one-to-one match.
    RecodeRule r;
    for (int row : rows) {
      // Rows count from 0 and variables from 1, so rows 0 and 2 become the numbers 1 and 3.
      r.numbers.push_back(row + 1);
      r.labels.push_back(label(entryText(vars, row)));
    }
    // If no radio button of a group is checked, the kind keeps the default of RecodeRule.
    if (Item<QRadioButton>(1087)->isChecked()) r.oldKind = kOldSysmis;
    else if (Item<QRadioButton>(1092)->isChecked()) r.oldKind = kOldValue;
    else if (Item<QRadioButton>(1098)->isChecked()) r.oldKind = kOldRange;
    // The text fields are copied whatever kind is chosen, up to 31 characters apiece; oldKind and
    // newKind record which choice was made.
    r.oldValue = textOf(Item<QLineEdit>(1095), 31);
    r.low = textOf(Item<QLineEdit>(1099), 31);
    r.high = textOf(Item<QLineEdit>(1101), 31);
    if (Item<QRadioButton>(1090)->isChecked()) r.newKind = kNewSysmis;
    else if (Item<QRadioButton>(1093)->isChecked()) r.newKind = kNewValue;
    r.newValue = textOf(Item<QLineEdit>(1096), 31);
    Item<QListWidget>(1161)->addItem(QString::fromLocal8Bit(RecodeEntry(r).c_str()));
    lines.push_back(RecodeLine(r));
  }
  EnableItem(IDOK, true);
  EnableItem(IDC_SYNTAX, true);
}

void CRecodeDlg::OnRemove() {
  QListWidget* rules = Item<QListWidget>(1161);
  // Passing lines along removes the commands together with their entries. When the last rule goes,
  // OK closes again, since there is nothing left to run.
  removeSelected(rules, &lines);
  if (rules->count() == 0) {
    EnableItem(IDOK, false);
    EnableItem(IDC_SYNTAX, false);
  }
}

void CRecodeDlg::OnOutputOptions() {
  // bOutputSet is raised just when the options were confirmed; a cancel leaves an earlier setting
  // in place. Mode 8 puts no restriction on the asymptotic matrices.
  if (RunOutputOptions(this, ou, 8, galvir_ ? ContinuityCode(*galvir_) : 2)) ou.bOutputSet = 1;
}

// ---- two-list selection ----

CTargetListsDlg::CTargetListsDlg(CDataView* view, const char* caption, std::vector<Target> targets)
    : CGalvirDlg(view, caption), targets_(std::move(targets)) {
  // Type 0 preselects covariances in the output options.
  ou.nMatrixType = 0;
  auto* top = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  top->addLayout(lists);
  auto* left = new QVBoxLayout;
  lists->addLayout(left);
  fillVariables(addList(left, 1029, "Variables:"));
  connect(Item<QListWidget>(1029), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVariables(); });
  auto* right = new QVBoxLayout;
  lists->addLayout(right);
  // One block of Add, Remove and list is built for each target, which is how two-list and
  // three-list dialogs share this class. The handlers capture the index k by value, since they run
  // long after the loop has ended.
  for (size_t k = 0; k < targets_.size(); ++k) {
    const Target& t = targets_[k];
    auto [edit, list] = addButtonsBesideList(right);
    connect(addButton(edit, t.add, "Add >>"), &QPushButton::clicked, this, [this, k] { OnAdd(k); });
    connect(addButton(edit, t.remove, "<< Remove"), &QPushButton::clicked, this, [this, k] { OnRemove(k); });
    connect(addList(list, t.list, t.caption), &QListWidget::itemSelectionChanged, this,
            [this, k] { OnSelchangeTarget(k); });
    EnableItem(t.add, false);
    EnableItem(t.remove, false);
  }
  addProcedureButtons(top);
  connect(Item<QPushButton>(IDC_OUTPUT_OPTIONS), &QPushButton::clicked, this, [this] { OnOutputOptions(); });
  // Run and Syntax stay closed until updateRun finds an entry in each target list.
  EnableItem(IDOK, false);
  EnableItem(IDC_SYNTAX, false);
}

QListWidget* CTargetListsDlg::target(size_t k) const { return Item<QListWidget>(targets_[k].list); }

// One selection in the source list opens the Add buttons of all the targets together, as it may go
// to whichever the user wants.
void CTargetListsDlg::OnSelchangeVariables() {
  const bool any = !Item<QListWidget>(1029)->selectedItems().isEmpty();
  for (const Target& t : targets_) EnableItem(t.add, any);
}

void CTargetListsDlg::OnSelchangeTarget(size_t k) {
  EnableItem(targets_[k].remove, !target(k)->selectedItems().isEmpty());
}

void CTargetListsDlg::OnAdd(size_t k) {
  addSelectedNames(Item<QListWidget>(1029), target(k));
  updateRun();
}

void CTargetListsDlg::OnRemove(size_t k) {
  removeSelected(target(k), nullptr);
  // The removed entries were the selected ones, so the Remove button is brought up to date here
  // without depending on a selection signal during the removal.
  OnSelchangeTarget(k);
  updateRun();
}

// Run and Syntax need an entry in every target list. For two-stage least squares this covers the
// instruments too, because they form a third target. Both OnAdd and OnRemove must end here, or the
// buttons would lag behind the lists.
void CTargetListsDlg::updateRun() {
  bool all = true;
  for (size_t k = 0; k < targets_.size(); ++k) all = all && target(k)->count() > 0;
  EnableItem(IDOK, all);
  EnableItem(IDC_SYNTAX, all);
}

void CTargetListsDlg::OnOutputOptions() { RunOutputOptions(this, ou, 8, galvir_ ? ContinuityCode(*galvir_) : 2); }

// ---- impute ----

CImputeDlg::CImputeDlg(CDataView* view)
    : CTargetListsDlg(view, "Impute Missing Values",
                      {{1103, 1107, 1109, "Imputed variables:"}, {1105, 1111, 1114, "Matching variables:"}}) {
  // The cast holds because the base constructor installs a QVBoxLayout on the dialog. The button
  // row is its last item at this point, so the extra fields go in at count() - 1.
  auto* box = static_cast<QVBoxLayout*>(layout());
  auto* top = new QVBoxLayout;
  box->insertLayout(box->count() - 1, top);  // above the button row
  // The preset 0.5 is also the largest ratio that OnFinish accepts.
  addEdit(top, 1153, "Variance ratio")->setText(QStringLiteral("0.5"));
  auto* listing = new QButtonGroup(this);
  listing->addButton(addRadio(top, 1163, "List all"), 0);
  listing->addButton(addRadio(top, 1157, "List only successful imputations"), 1);
  listing->addButton(addRadio(top, 1159, "Skip the entire listing of cases"), 2);
  Item<QRadioButton>(1163)->setChecked(true);
  // The base class connects neither Run nor Syntax. They go through OnFinish, so both get the same
  // check and the same text and differ in the closing code.
  connect(Item<QPushButton>(IDOK), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
  connect(Item<QPushButton>(IDC_SYNTAX), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
}

bool CImputeDlg::OnFinish(int code) {
  bool ok = false;
  const double ratio = Item<QLineEdit>(1153)->text().trimmed().toDouble(&ok);
  // Both limits are allowed values. Nothing has been stored yet, so after a refusal the members
  // still hold their earlier contents.
  if (!ok || ratio < 0.00000001 || ratio > 0.5) {
    korapp::AfxMessageBox(QStringLiteral("Please enter a number between 1e-08 and 0.5."), korapp::kButtonsOk,
                          korapp::kIconWarning);
    return false;
  }
  dRatio = ratio;
  // The code is 0 for the full listing, 1 for successful imputations and 2 for none, matching the
  // group ids given in the constructor.
  nListing = Item<QRadioButton>(1157)->isChecked() ? 1 : Item<QRadioButton>(1159)->isChecked() ? 2 : 0;
  // Target 0 holds the imputed variables and target 1 the matching ones, in the order in which the
  // constructor lists them.
  text = ImputeText(numbersOf(target(0)), numbersOf(target(1)));
  EndDialog(code);
  return true;
}

// ---- regressions ----

CRegressionDlg::CRegressionDlg(CDataView* view, bool twoStage)
    : CTargetListsDlg(view, twoStage ? "Two-Stage Least-Squares" : "Regression",
                      twoStage ? std::vector<Target>{{1103, 1107, 1109, "Y variables"},
                                                     {1105, 1111, 1114, "X Variables"},
                                                     {1116, 1117, 1118, "Instrumental Variables"}}
                               : std::vector<Target>{{1103, 1107, 1109, "Y variables:"},
                                                     {1105, 1111, 1114, "X variables:"}}),
      twoStage_(twoStage) {
  connect(Item<QPushButton>(IDOK), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
  connect(Item<QPushButton>(IDC_SYNTAX), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
}

void CRegressionDlg::OnFinish(int code) {
  // Target 2 exists in the two-stage form alone, so twoStage_ must be tested before target(2)
  // indexes the vector.
  const std::vector<int> instruments = twoStage_ ? numbersOf(target(2)) : std::vector<int>{};
  // A null pointer marks an ordinary regression, as distinct from an empty list of instruments.
  // The local vector lives until the call is over.
  text = CompleteCasesRegressionText(numbersOf(target(0)), numbersOf(target(1)), twoStage_ ? &instruments : nullptr);
  EndDialog(code);
}

// ---- factor analysis ----

CFactorAnalysisDlg::CFactorAnalysisDlg(CDataView* view) : CGalvirDlg(view, "Factor Analysis") {
  ou.nMatrixType = 0;
  auto* top = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  top->addLayout(lists);
  auto* left = new QVBoxLayout;
  lists->addLayout(left);
  fillVariables(addList(left, 1029, "Variables:"));
  QVBoxLayout* edit = korutils::addButtonColumn(lists);
  connect(addButton(edit, 1107, "Select >>"), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(addButton(edit, 1109, "<< Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  auto* right = new QVBoxLayout;
  lists->addLayout(right);
  addList(right, 1103, "Subset of variables:");
  // The group ids 0, 1 and 2 are the method codes that OnFinish works out again from the radio
  // buttons.
  auto* method = new QButtonGroup(this);
  method->addButton(addRadio(top, 1141, "ML Factor Analysis "), 0);
  method->addButton(addRadio(top, 1370, "MINRES Factor Analysis"), 1);
  method->addButton(addRadio(top, 1142, "Principal Component Analysis"), 2);
  Item<QRadioButton>(1141)->setChecked(true);
  addEdit(top, 1139, "Number of Factors:\n(Optional:)");
  addCheck(top, 1140, "Factor Scores");
  addProcedureButtons(top);
  connect(Item<QListWidget>(1029), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVariables(); });
  connect(Item<QListWidget>(1103), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeSubset(); });
  // Run and Syntax are not tied to the subset list here, unlike in CTargetListsDlg. With an empty
  // subset the text is built from an empty list of numbers.
  connect(Item<QPushButton>(IDOK), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
  connect(Item<QPushButton>(IDC_SYNTAX), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
  connect(Item<QPushButton>(IDC_OUTPUT_OPTIONS), &QPushButton::clicked, this,
          [this] { RunOutputOptions(this, ou, 8, galvir_ ? ContinuityCode(*galvir_) : 2); });
  EnableItem(1107, false);
  EnableItem(1109, false);
}

void CFactorAnalysisDlg::OnSelchangeVariables() { EnableItem(1107, !Item<QListWidget>(1029)->selectedItems().isEmpty()); }
void CFactorAnalysisDlg::OnSelchangeSubset() { EnableItem(1109, !Item<QListWidget>(1103)->selectedItems().isEmpty()); }

void CFactorAnalysisDlg::OnAdd() {
  addSelectedNames(Item<QListWidget>(1029), Item<QListWidget>(1103));
}

void CFactorAnalysisDlg::OnRemove() {
  removeSelected(Item<QListWidget>(1103), nullptr);
  // Removing entries ends their selection, so the state of the Remove button is worked out anew.
  OnSelchangeSubset();
}

void CFactorAnalysisDlg::OnFinish(int code) {
  // The result is 1 for MINRES, 2 for principal components and 0 for maximum likelihood, which is
  // also checked at the start.
  const int method = Item<QRadioButton>(1370)->isChecked() ? 1 : Item<QRadioButton>(1142)->isChecked() ? 2 : 0;
  // The number of factors is passed on as typed and not checked here, because the field is
  // optional and may be blank.
  text = FactorAnalysisText(numbersOf(Item<QListWidget>(1103)), method, textOf(Item<QLineEdit>(1139), 255),
                            Item<QCheckBox>(1140)->isChecked());
  EndDialog(code);
}

// ---- bootstrapping ----

CBootstrapDlg::CBootstrapDlg(CDataView* view) : CGalvirDlg(view, "Bootstrapping") {
  auto* top = new QVBoxLayout(this);
  // The fields start from the values in options, so a default is changed there and not in this
  // constructor.
  addEdit(top, 1171, "Number of bootstrap samples:")->setText(QString::number(options.samples));
  addEdit(top, 1071, "Sample fraction:")->setText(QString::number(options.fraction));
  // One tuple per output file: check box, edit field, caption, and the member of options whose
  // name is shown at first. The pointer is used during construction alone; OnFinish reads the
  // fields back itself.
  for (auto [check, edit, text, file] :
       {std::tuple<int, int, const char*, std::string*>{1170, 1174, "All the MA-matrices", &options.maFile},
        {1172, 1025, "All the mean vectors", &options.meFile},
        {1173, 1026, "All the standard deviations", &options.sdFile}}) {
    auto* row = new QHBoxLayout;
    top->addLayout(row);
    // The init-capture copies the number because a structured binding cannot be captured by its
    // plain name before C++20.
    connect(addCheck(row, check, text), &QCheckBox::clicked, this, [this, check = check] { OnCheck(check); });
    addEdit(row, edit, nullptr)->setText(QString::fromLocal8Bit(file->c_str()));
    // The boxes start unchecked, so the file fields start closed; OnCheck opens a field when its
    // box is ticked.
    EnableItem(edit, false);
  }
  addProcedureButtons(top);
  connect(Item<QPushButton>(IDOK), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
  connect(Item<QPushButton>(IDC_SYNTAX), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
  // A continuity of 2 keeps the normality tests and tables open, whatever the data set holds.
  connect(Item<QPushButton>(IDC_OUTPUT_OPTIONS), &QPushButton::clicked, this, [this] { RunOutputOptions(this, ou, 1, 2); });
}

void CBootstrapDlg::OnCheck(int n) {
  // Pairs the boxes with their file fields: 1170 with 1174, 1172 with 1025 and, as the remaining
  // case, 1173 with 1026. A further box in the constructor would need its own branch here.
  const int edit = n == 1170 ? 1174 : n == 1172 ? 1025 : 1026;
  EnableItem(edit, Item<QCheckBox>(n)->isChecked());
}

bool CBootstrapDlg::OnFinish(int code) {
  long samples, fraction;
  // Both numbers are read before options changes, so a bad sample fraction does not leave a new
  // sample count behind.
  if (!ReadLong(Item<QLineEdit>(1171), 1, 2147483647L, samples) || !ReadLong(Item<QLineEdit>(1071), 1, 2147483647L, fraction))
    return false;
  options.samples = samples, options.fraction = fraction;
  options.saveMA = Item<QCheckBox>(1170)->isChecked();
  options.saveME = Item<QCheckBox>(1172)->isChecked();
  options.saveSD = Item<QCheckBox>(1173)->isChecked();
  // The names are kept even if their boxes are unchecked; the save flags say whether a file is
  // wanted.
  options.maFile = textOf(Item<QLineEdit>(1174), 255);
  options.meFile = textOf(Item<QLineEdit>(1025), 255);
  options.sdFile = textOf(Item<QLineEdit>(1026), 255);
  EndDialog(code);
  return true;
}

// ---- ordinal-variable lists ----

namespace {

// One row describes what differs between the kinds of ordinal dialog. The mode goes to the output
// options, and the matrix is the type preselected there.
struct OrdinalKind {
  const char* caption;
  const char* display;  // display text of the borrowed lines
  int mode, matrix;
};
// The rows are indexed by Kind, as is the table in Idd, so their order must follow the enum and a
// new kind needs a row in both. Mode 3 in the first row is one of the modes that offer asymptotic
// matrices with covariances alone.
const OrdinalKind kOrdinalKinds[] = {
    {"Homogeneity Test", "", 3, 1},
    {"Equal Threshold Test", "", 4, 1},
    {"Fix Thresholds", "Fix threshold for ", 5, 1},
    {"Normal Scores", "Normal Scores for ", 6, 0},
    {"Fixed Thresholds", "Fix threshold for ", 0, -1},
    {"Marginal Thresholds", "Marginal threshold for ", 0, -1},
};

}  // namespace

int COrdinalListDlg::Idd(Kind kind) {
  static const int idd[] = {1063, 1066, 1067, 1069, 1202, 1203};
  return idd[kind];
}

// With a borrowed vector, Add and Remove work directly on the caller's lines, so the changes are
// there whichever button closes the dialog, and the vector must outlive it. Without one, the lines
// go into the dialog's own vector.
COrdinalListDlg::COrdinalListDlg(CDataView* view, Kind kind, std::vector<std::string>* borrowed,
                                 const std::string& file)
    : CGalvirDlg(view, kOrdinalKinds[kind].caption),
      thresholdFile(file),
      kind_(kind),
      lines_(borrowed ? borrowed : &own_),
      borrowed_(borrowed != nullptr) {
  ou.nMatrixType = kOrdinalKinds[kind].matrix;
  auto* top = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  top->addLayout(lists);
  auto* left = new QVBoxLayout;
  lists->addLayout(left);
  fillVariables(addList(left, 1029, "Ordinal variables:"));
  QVBoxLayout* edit = korutils::addButtonColumn(lists);
  connect(addButton(edit, 1033, "Add"), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(addButton(edit, 1034, "Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });
  addList(lists, 1161, nullptr);
  // The box and the file field exist for some kinds alone, which is why OnFinish tests the
  // pointers before it reads them.
  if (kind == kEqualThresholds) addCheck(top, 1198, "Save thresholds to");
  if (kind == kEqualThresholds || kind == kFixThresholds || kind == kFixedPage)
    addEdit(top, 1200, "File that contains thresholds")->setText(QString::fromLocal8Bit(thresholdFile.c_str()));
  // The page form takes IDOK as the way back and offers neither Syntax nor Output Options. Code
  // below that names those buttons relies on EnableItem and the null test to pass over them.
  if (page()) {
    QHBoxLayout* buttons = korutils::addCommandRow(top);
    connect(addButton(buttons, IDOK, "<< Previous"), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
    connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  } else {
    addProcedureButtons(top);
    connect(Item<QPushButton>(IDOK), &QPushButton::clicked, this, [this] { OnFinish(IDOK); });
    connect(Item<QPushButton>(IDC_SYNTAX), &QPushButton::clicked, this, [this] { OnFinish(IDC_SYNTAX); });
    connect(Item<QPushButton>(IDC_OUTPUT_OPTIONS), &QPushButton::clicked, this, [this] {
      RunOutputOptions(this, ou, kOrdinalKinds[kind_].mode, galvir_ ? ContinuityCode(*galvir_) : 2);
    });
  }
  connect(Item<QListWidget>(1029), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVariables(); });
  connect(Item<QListWidget>(1161), &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeEntries(); });
  // Add waits for enough variables, Remove for a selected entry, and the closing buttons for a
  // first entry.
  for (int n : {IDOK, IDC_SYNTAX, 1033, 1034, IDC_OUTPUT_OPTIONS}) EnableItem(n, false);
  if (borrowed_) {
    // Entries are rebuilt from existing lines by replacing the three-character command with the
    // display text: "FT X1" is shown as "Fix threshold for X1". A line of three characters or
    // fewer shows the display text alone.
    for (const std::string& l : *lines_)
      Item<QListWidget>(1161)->addItem(QString::fromLocal8Bit(
          (kOrdinalKinds[kind].display + (l.size() > 3 ? l.substr(3) : std::string())).c_str()));
    if (QWidget* w = GetDlgItem(IDC_OUTPUT_OPTIONS)) w->hide();
    // With borrowed lines the user may go back even if the list is empty, so OK does not wait for
    // an entry.
    EnableItem(IDOK, true);
    EnableItem(IDC_SYNTAX, true);
  }
}

void COrdinalListDlg::OnSelchangeVariables() {
  const size_t n = static_cast<size_t>(Item<QListWidget>(1029)->selectedItems().size());
  // A homogeneity test compares exactly two variables, equal thresholds need at least two, and the
  // other kinds take one or more.
  EnableItem(1033, kind_ == kHomogeneity ? n == 2 : kind_ == kEqualThresholds ? n >= 2 : n >= 1);
}

void COrdinalListDlg::OnSelchangeEntries() { EnableItem(1034, !Item<QListWidget>(1161)->selectedItems().isEmpty()); }

void COrdinalListDlg::OnAdd() {
  const QListWidget* vars = Item<QListWidget>(1029);
  QListWidget* entries = Item<QListWidget>(1161);
  std::vector<std::string> names;
  for (int row : selectedRows(vars)) names.push_back(entryText(vars, row));
  auto entry = [&](const std::string& t) { entries->addItem(QString::fromLocal8Bit(t.c_str())); };
  switch (kind_) {
    case kHomogeneity:
      // Returning here adds neither line nor entry, so an attempt with the wrong number of
      // variables leaves no trace.
      if (names.size() != 2) return;
      lines_->push_back("HT " + label(names[0]) + " " + label(names[1]));
      entry("Homogeneity test for " + names[0] + " and " + names[1]);
      break;
    case kEqualThresholds: {
      // The blank after the command and the one before the first label both stay, so labels A and
      // B give "ET  A B" with two blanks. The same text serves as list entry.
      std::string line = "ET ";
      for (const std::string& n : names) line += " " + label(n);
      lines_->push_back(line);
      entry(line);
      break;
    }
    case kNormalScores: {
      std::string line = "NS ";
      // This command names variables by number and not by label. Rows 0 and 2 give "NS 1 3 ", with
      // a blank at the end.
      for (int row : selectedRows(vars)) line += CFormat("%d ", row + 1);
      lines_->push_back(line);
      for (const std::string& n : names) entry("Normal Scores for " + n);
      break;
    }
    default:
      // These kinds write one command per variable, so selecting three adds three lines and three
      // entries in step.
      for (const std::string& n : names) {
        lines_->push_back((kind_ == kMarginalPage ? "MT " : "FT ") + label(n));
        entry(kOrdinalKinds[kind_].display + n);
      }
      break;
  }
  if (names.empty()) return;
  for (int n : {IDOK, IDC_SYNTAX, IDC_OUTPUT_OPTIONS}) EnableItem(n, true);
}

void COrdinalListDlg::OnRemove() {
  QListWidget* entries = Item<QListWidget>(1161);
  removeSelected(entries, lines_);
  OnSelchangeEntries();
  // An emptied list closes Run, Syntax and Output Options again, but not when the lines are
  // borrowed, because the user must still be able to go back.
  if (entries->count() == 0 && !borrowed_)
    for (int n : {IDOK, IDC_SYNTAX, IDC_OUTPUT_OPTIONS}) EnableItem(n, false);
}

bool COrdinalListDlg::OnFinish(int code) {
  // The names and flags are taken over first, so the test below sees what the user has just typed.
  if (auto* file = Item<QLineEdit>(1200)) thresholdFile = textOf(file, 255);
  if (auto* save = Item<QCheckBox>(1198)) bSaveThresholds = save->isChecked();
  // Fixed thresholds come from a saved file, so a name is required as soon as there is a command
  // that needs it. With no lines the file may stay blank.
  if ((kind_ == kFixThresholds || kind_ == kFixedPage) && thresholdFile.empty() && !lines_->empty()) {
    korapp::AfxMessageBox(QStringLiteral("The previously saved threshold file is missing!"));
    return false;
  }
  EndDialog(code);
  return true;
}

// ---- Select Data ----

CVariableSelectPage::CVariableSelectPage(CDataView* view, QWidget* parent) : QWidget(parent), m_pView(view) {
  // CSelectDataDlg uses the window title as the text of the tab.
  setWindowTitle(QStringLiteral("Select Variable(s)"));
  auto* top = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  top->addLayout(lists);
  auto* left = new QVBoxLayout;
  lists->addLayout(left);
  auto* varsLabel = new QLabel(QStringLiteral("&Variable(s) List:"), this);
  left->addWidget(varsLabel);
  m_listVars = new QListWidget(this);
  // The case page uses 1244, 1246 and 1247 as well. Lookups must therefore start at the page and
  // not at the surrounding dialog, where the first match could belong to the other page.
  m_listVars->setObjectName(id(1244));
  m_listVars->setSelectionMode(QAbstractItemView::ExtendedSelection);
  varsLabel->setBuddy(m_listVars);
  left->addWidget(m_listVars);
  QVBoxLayout* edit = korutils::addButtonColumn(lists);
  auto* select = new QPushButton(QStringLiteral("Select &>>"), this);
  select->setObjectName(id(1246));
  auto* remove = new QPushButton(QStringLiteral("&<< Remove"), this);
  remove->setObjectName(id(1247));
  edit->addWidget(select);
  edit->addWidget(remove);
  auto* right = new QVBoxLayout;
  lists->addLayout(right);
  auto* selectedLabel = new QLabel(QStringLiteral("&Selected Variable(s):"), this);
  right->addWidget(selectedLabel);
  m_listSelected = new QListWidget(this);
  m_listSelected->setObjectName(id(1245));
  m_listSelected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  selectedLabel->setBuddy(m_listSelected);
  right->addWidget(m_listSelected);
  top->addWidget(new QLabel(QStringLiteral("To select more than one variable at a time,hold down the CTRL key while "
                                           "clicking on the variables to be selected"),
                            this));
  connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(m_listVars, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeVars(); });
  connect(m_listSelected, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeSelected(); });
}

void CVariableSelectPage::OnInitDialog() {
  // The page is initialised whenever its tab is shown, but it must be filled once alone, or going
  // back to it would clear the user's selection.
  if (m_bInit) return;
  m_pGalvir = m_pView ? m_pView->GetDataDoc()->GetGalvir() : nullptr;
  m_listVars->clear();
  for (int k = 0; m_pGalvir && k < m_pGalvir->nVars; ++k)
    m_listVars->addItem(QString::fromLocal8Bit(m_pGalvir->pVarDesc[static_cast<size_t>(k)].szName.c_str()));
  // Run by hand so that the two buttons start in agreement with lists that have no selection yet.
  OnSelchangeVars();
  OnSelchangeSelected();
  m_bInit = true;
}

void CVariableSelectPage::OnSelchangeVars() {
  findChild<QWidget*>(id(1246))->setEnabled(!m_listVars->selectedItems().isEmpty());
}

void CVariableSelectPage::OnSelchangeSelected() {
  findChild<QWidget*>(id(1247))->setEnabled(!m_listSelected->selectedItems().isEmpty());
}

void CVariableSelectPage::OnSelect() {
  // New names are compared with the entries present before the click. A name chosen earlier is
  // skipped, while two selected variables with the same name would both be added.
  const int before = m_listSelected->count();
  for (int row = 0; row < m_listVars->count(); ++row) {
    // The row doubles as index into the data set, so it is tested against the current nVars, in
    // case the data set has fewer variables than when the list was filled.
    if (!m_listVars->item(row)->isSelected() || !m_pGalvir || row >= m_pGalvir->nVars) continue;
    const QString name = QString::fromLocal8Bit(m_pGalvir->pVarDesc[static_cast<size_t>(row)].szName.c_str());
    bool there = false;
    for (int k = 0; k < before && !there; ++k) there = m_listSelected->item(k)->text() == name;
    if (!there) m_listSelected->addItem(name);
  }
}

void CVariableSelectPage::OnRemove() {
  const QList<QListWidgetItem*> chosen = m_listSelected->selectedItems();
  // Deleting an item also takes it out of its list widget. The loop runs over a copied list, which
  // does not shrink as the selection does.
  for (QListWidgetItem* item : chosen) delete item;
}

void CVariableSelectPage::BuildSelectLine() {
  // Nothing is appended if the page was not initialised, has no entries or has no data set, and
  // m_strSelect stays as it was.
  if (!m_bInit || m_listSelected->count() == 0 || !m_pGalvir) return;
  // The numbers follow the order of the selected list, which is the order of adding and need not
  // be that of the data set.
  std::vector<int> numbers;
  for (int r = 0; r < m_listSelected->count(); ++r)
    numbers.push_back(VariableNumber(*m_pGalvir, m_listSelected->item(r)->text().toLocal8Bit().toStdString()));
  AppendSelectLines(m_strSelect, numbers);
}

CCaseSelectPage::CCaseSelectPage(CDataView* view, QWidget* parent) : QWidget(parent), pView_(view) {
  setWindowTitle(QStringLiteral("Select Cases"));
  auto* top = new QVBoxLayout(this);
  // Names the control and appends it to the column, so the order of the calls below is the order
  // on screen.
  auto add = [&](QWidget* w, int n) {
    w->setObjectName(id(n));
    top->addWidget(w);
    return w;
  };
  auto* vars = static_cast<QListWidget*>(add(new QListWidget(this), 1244));
  vars->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Three groups keep three independent choices apart: by value or by case number, the comparison,
  // and the case rule. Without them Qt would allow one checked button among them all, as they
  // share a parent.
  auto* kind = new QButtonGroup(this);
  auto* compare = new QButtonGroup(this);
  auto* rule = new QButtonGroup(this);
  kind->addButton(static_cast<QRadioButton*>(add(new QRadioButton("&Select only those cases with value...", this), 1253)), 1253);
  compare->addButton(static_cast<QRadioButton*>(add(new QRadioButton("&less than ( < )", this), 1255)), 1255);
  compare->addButton(static_cast<QRadioButton*>(add(new QRadioButton("lar&ger than ( > )", this), 1256)), 1256);
  compare->addButton(static_cast<QRadioButton*>(add(new QRadioButton("e&qual to ( = )", this), 1257)), 1257);
  add(new QLineEdit(this), 1258);
  add(new QCheckBox("&Delete value after selection", this), 1252);
  kind->addButton(static_cast<QRadioButton*>(add(new QRadioButton("Select only those &cases that are...", this), 1254)), 1254);
  rule->addButton(static_cast<QRadioButton*>(add(new QRadioButton("&odd", this), 1259)), 1259);
  rule->addButton(static_cast<QRadioButton*>(add(new QRadioButton("&even", this), 1260)), 1260);
  rule->addButton(static_cast<QRadioButton*>(add(new QRadioButton("&before case number:", this), 1261)), 1261);
  rule->addButton(static_cast<QRadioButton*>(add(new QRadioButton("a&fter case number:", this), 1262)), 1262);
  add(new QLineEdit(this), 1263);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  QVBoxLayout* edit = korutils::addButtonColumn(row);
  for (auto [n, text] : {std::pair<int, const char*>{1246, "Add &>>"}, {1247, "&<< Remove"}}) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(id(n));
    edit->addWidget(b);
  }
  auto* conditions = new QListWidget(this);
  conditions->setObjectName(id(1264));
  row->addWidget(conditions);
  conditions->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(vars, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(conditions, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(kind, &QButtonGroup::idClicked, this, [this](int n) { OnCondKind(n); });
  connect(compare, &QButtonGroup::idClicked, this, [this](int n) { OnCompare(n); });
  connect(rule, &QButtonGroup::idClicked, this, [this](int n) { OnCaseRule(n); });
  // Add depends on whether these fields hold text, so each keystroke has to update the controls.
  for (int n : {1258, 1263})
    connect(Item<QLineEdit>(n), &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  connect(Item<QCheckBox>(1252), &QCheckBox::clicked, this, [this] { UpdateControls(); });
  connect(Item<QPushButton>(1246), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(Item<QPushButton>(1247), &QPushButton::clicked, this, [this] { OnRemove(); });
}

void CCaseSelectPage::OnInitDialog() {
  // Filling the list again on a later visit would drop the selected variables, so this runs once.
  if (bInitDone_) return;
  pGalvir_ = pView_ ? pView_->GetDataDoc()->GetGalvir() : nullptr;
  auto* vars = Item<QListWidget>(1244);
  vars->clear();
  for (int k = 0; pGalvir_ && k < pGalvir_->nVars; ++k)
    vars->addItem(QString::fromLocal8Bit(pGalvir_->pVarDesc[static_cast<size_t>(k)].szName.c_str()));
  UpdateControls();
  bInitDone_ = true;
}

// Works out the enabled state of the controls from what is checked, selected and typed at this
// moment. Handlers can therefore change something and call it, without regard to what happened
// before.
void CCaseSelectPage::UpdateControls() {
  auto checked = [&](int n) { return Item<QRadioButton>(n)->isChecked(); };
  auto enable = [&](int n, bool on) { Item<QWidget>(n)->setEnabled(on); };
  const bool anyVariable = !Item<QListWidget>(1244)->selectedItems().isEmpty();
  enable(1253, anyVariable);
  // The radio button stays checked when the variable selection is cleared, so the selection must
  // be part of the test. The choice by case number needs no variable.
  const bool byValue = anyVariable && checked(1253);
  for (int n : {1255, 1256, 1257, 1252, 1258}) enable(n, byValue);
  const bool byCase = checked(1254);
  for (int n : {1259, 1260, 1261, 1262}) enable(n, byCase);
  // Odd and even say everything by themselves; a case number is needed for "before" and "after".
  enable(1263, byCase && (checked(1261) || checked(1262)));
  const bool valueDone = byValue && (checked(1255) || checked(1256) || checked(1257)) &&
                         !Item<QLineEdit>(1258)->text().isEmpty();
  // "Odd" alone is enough to open Add, while "before case number" also needs text in 1263.
  const bool caseDone = byCase && (checked(1259) || checked(1260) || !Item<QLineEdit>(1263)->text().isEmpty());
  enable(1246, valueDone || caseDone);
  enable(1247, !Item<QListWidget>(1264)->selectedItems().isEmpty());
}

void CCaseSelectPage::OnCondKind(int n) {
  Item<QRadioButton>(n)->setChecked(true);  // 1254 clears 1253 (one group)
  UpdateControls();
}

void CCaseSelectPage::OnCompare(int n) {
  Item<QRadioButton>(n)->setChecked(true);
  UpdateControls();
  // The focus is set after the update because a disabled widget does not take it.
  Item<QLineEdit>(1258)->setFocus();
}

void CCaseSelectPage::OnCaseRule(int n) {
  Item<QRadioButton>(n)->setChecked(true);
  UpdateControls();
  // For "before" and "after" the update has just opened the number field, so the user can type
  // straight away.
  if (n == 1261 || n == 1262) Item<QLineEdit>(1263)->setFocus();
}

void CCaseSelectPage::OnAdd() {
  auto warn = [&](const char* text, int edit) {
    korapp::AfxMessageBox(QString::fromLatin1(text), korapp::kButtonsOk, korapp::kIconWarning);
    Item<QLineEdit>(edit)->setFocus();
  };
  QLineEdit* value = Item<QLineEdit>(1258);
  QLineEdit* caseNo = Item<QLineEdit>(1263);
  // UpdateControls opens a field just when its kind of condition is active, so the enabled state
  // tells which field has to be checked.
  if (value->isEnabled() && value->text().isEmpty()) return warn("Please enter a value for the selected case.", 1258);
  if (value->isEnabled()) {
    bool ok = false;
    // The parsed number is dropped; the condition is built from the text as the user typed it.
    value->text().trimmed().toDouble(&ok);
    if (!ok) return warn("Please enter a numeric value.", 1258);
  }
  if (caseNo->isEnabled() && caseNo->text().isEmpty()) return warn("Please enter a value for the case number.", 1263);
  auto checked = [&](int n) { return Item<QRadioButton>(n)->isChecked(); };
  CaseCondition c;
  if (checked(1253)) {
    const QListWidget* vars = Item<QListWidget>(1244);
    std::vector<int> numbers;
    std::vector<std::string> names;
    // Numbers and names are collected side by side, element k of both belonging to the same
    // variable; row 0 is variable 1.
    for (int r : CGalvirDlg::selectedRows(vars)) {
      numbers.push_back(r + 1);
      names.push_back(entryText(vars, r));
    }
    // The comparison code is 0 for less than, 1 for greater than and 2 for equal.
    c = ValueCondition(numbers, names, checked(1255) ? 0 : checked(1256) ? 1 : 2,
                       value->text().toLocal8Bit().toStdString(), Item<QCheckBox>(1252)->isChecked());
  } else if (checked(1254)) {
    // The rule code is 0 for odd, 1 for even, 2 for before and 3 for after a case number.
    c = CaseNumberCondition(checked(1259) ? 0 : checked(1260) ? 1 : checked(1261) ? 2 : 3,
                            caseNo->text().toLocal8Bit().toStdString());
  } else {
    return;
  }
  auto* conditions = Item<QListWidget>(1264);
  const QString text = QString::fromLocal8Bit(c.text.c_str());
  // Text and command are appended together, so entry r and lstLines[r] belong together and
  // OnRemove can delete both by position.
  conditions->addItem(text);
  lstLines.push_back(c.line);
  // Keeps the width in pixels of the widest condition so far. It does not shrink when a condition
  // is removed.
  nMaxExtent_ = std::max(nMaxExtent_, QFontMetrics(conditions->font()).horizontalAdvance(text));
  conditions->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  UpdateControls();
}

void CCaseSelectPage::OnRemove() {
  // The commands go with their entries; the update afterwards closes Remove, because no selection
  // is left.
  CGalvirDlg::removeSelected(Item<QListWidget>(1264), &lstLines);
  UpdateControls();
}

// The tab widget has to be constructed before the pages, which take it as parent. The base class
// gets no parent, so the data set is taken from the view in the body.
CSelectDataDlg::CSelectDataDlg(CDataView* view)
    : CGalvirDlg(nullptr, "Select Data"),
      sheet_(new QTabWidget(this)),
      vars_(new CVariableSelectPage(view, sheet_)),
      cases_(new CCaseSelectPage(view, sheet_)) {
  if (view) galvir_ = view->GetDataDoc()->GetGalvir();
  ou.nMatrixType = 4;
  auto* top = new QVBoxLayout(this);
  sheet_->addTab(vars_, vars_->windowTitle());
  sheet_->addTab(cases_, cases_->windowTitle());
  top->addWidget(sheet_);
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, 1248, "&Output Options..."), &QPushButton::clicked, this, [this] { OnOutputOptions(); });
  connect(addButton(buttons, 1249, "Syn&tax"), &QPushButton::clicked, this, [this] { OnSyntax(); });
  connect(addButton(buttons, IDOK, "&Run"), &QPushButton::clicked, this, [this] { OnRun(); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  // Connected after the tabs were added, so the first tab becoming current does not reach
  // SetActivePage. The call below fills that first page instead.
  connect(sheet_, &QTabWidget::currentChanged, this, [this](int page) { SetActivePage(page); });
  SetActivePage(0);
}

void CSelectDataDlg::SetActivePage(int page) {
  // If the tab has to change, the signal calls this method again with the same page and fills it
  // there. The call that follows here finds the page initialised and returns at once.
  if (sheet_->currentIndex() != page) sheet_->setCurrentIndex(page);  // comes back here
  if (page == 0) vars_->OnInitDialog();
  else cases_->OnInitDialog();
}

void CSelectDataDlg::OnOutputOptions() {
  if (RunOutputOptions(this, ou, 8, galvir_ ? ContinuityCode(*galvir_) : 2)) ou.bOutputSet = 1;
}

void CSelectDataDlg::OnSyntax() {
  vars_->BuildSelectLine();
  // Asking for syntax from the variable page counts as having set the output options, just as
  // confirming their dialog does. From the case page the flag stays as it is.
  if (sheet_->currentIndex() == 0) ou.bOutputSet = 1;
  EndDialog(IDC_SYNTAX);
}

void CSelectDataDlg::OnRun() {
  // The variable choice is turned into text at the last moment, before closing. Case conditions
  // need no such step, as lstLines is kept current on each Add and Remove.
  vars_->BuildSelectLine();
  EndDialog(IDOK);
}

// ---- variable definitions ----

namespace {

// An unset value shows as an empty field and readValue turns an empty field back into unset, so
// the pair round-trips. Six decimals are shown, 1.5 as 1.500000, and finer digits do not survive.
QString shown(double x) { return IsSetValue(x) ? QString::fromStdString(CFormat("%f", x)) : QString(); }

double readValue(const QLineEdit* e) {
  const std::string t = e->text().left(63).toStdString();
  // strtod reads the leading number, so "12abc" gives 12 and text that starts with no number gives
  // 0. Empty text is the one way to leave a value unset.
  return t.empty() ? kUnset : std::strtod(t.c_str(), nullptr);
}

}  // namespace

// The three pointers are read to fill the fields and written in OnOK alone, so a cancel changes
// nothing. They must stay valid while the dialog exists.
CMissingValuesDlg::CMissingValuesDlg(QWidget* parent, VARDESC* var, GALVIRSTRUCT* global, int* deletion)
    : CGalvirDlg(parent, "Missing Values"), var_(var), global_(global), deletion_(deletion) {
  setWindowTitle(QString::asprintf("Missing Values for %s ...", var->szName.c_str()));
  auto* top = new QVBoxLayout(this);
  auto* kind = new QButtonGroup(this);
  kind->addButton(addRadio(top, 1089, "No missing values"), 1089);
  kind->addButton(addRadio(top, 1086, "Missing values"), 1086);
  for (int n : {1102, 1072, 1074}) addEdit(top, n, nullptr);
  addEdit(top, 1078, "Low");
  addEdit(top, 1083, "High");
  addEdit(top, 1104, "Global missing value");
  for (int n : {1108, 1110, 1100, 1113}) addEdit(top, n, nullptr);
  auto* method = new QButtonGroup(this);
  method->addButton(addRadio(top, 1165, "Listwise"));
  method->addButton(addRadio(top, 1166, "Pairwise"));
  addCheck(top, 1106, "Apply to all");
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] { OnOK(); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  connect(kind, &QButtonGroup::idClicked, this, [this](int n) { OnNoMissing(n == 1089); });

  // The variable counts as having no missing values when its three codes and both ends of the
  // range are unset; a single set value selects the other radio button.
  const bool none = !IsSetValue(var->dMissCode[0]) && !IsSetValue(var->dMissCode[1]) &&
                    !IsSetValue(var->dMissCode[2]) && !IsSetValue(var->dMissLow) && !IsSetValue(var->dMissHigh);
  Item<QRadioButton>(none ? 1089 : 1086)->setChecked(true);
  const int single[] = {1102, 1072, 1074};
  for (int k = 0; k < 3; ++k) Item<QLineEdit>(single[k])->setText(shown(var->dMissCode[static_cast<size_t>(k)]));
  // A range is shown when both ends are set, in keeping with OnOK, which drops half a range.
  if (IsSetValue(var->dMissLow) && IsSetValue(var->dMissHigh)) {
    Item<QLineEdit>(1078)->setText(shown(var->dMissLow));
    Item<QLineEdit>(1083)->setText(shown(var->dMissHigh));
  }
  const int globals[] = {1104, 1108, 1110};
  for (int k = 0; k < 3; ++k) Item<QLineEdit>(globals[k])->setText(shown(global->dMissCode[static_cast<size_t>(k)]));
  if (IsSetValue(global->dMissLow) && IsSetValue(global->dMissHigh)) {
    Item<QLineEdit>(1100)->setText(shown(global->dMissLow));
    Item<QLineEdit>(1113)->setText(shown(global->dMissHigh));
  }
  // The deletion code is 1 for pairwise; other values are shown as listwise.
  Item<QRadioButton>(*deletion == 1 ? 1166 : 1165)->setChecked(true);
  // Checking a radio button from code does not emit idClicked, so the fields are opened or closed
  // by a direct call.
  OnNoMissing(none);
}

void CMissingValuesDlg::OnNoMissing(bool none) {
  // The fields of this variable alone are affected. The global values stay open for editing in
  // both cases.
  for (int n : {1102, 1072, 1074, 1078, 1083}) EnableItem(n, !none);
}

// Reports the box and nothing more; OnOK changes just the one variable passed to the constructor.
bool CMissingValuesDlg::applyToAll() const { return Item<QCheckBox>(1106)->isChecked(); }

void CMissingValuesDlg::OnOK() {
  // The ids come as three single codes followed by low and high, and both calls below must keep to
  // that order.
  auto readSet = [&](std::array<double, 3>& codes, double& low, double& high, const int (&ids)[5]) {
    for (size_t k = 0; k < 3; ++k) codes[k] = readValue(Item<QLineEdit>(ids[k]));
    low = readValue(Item<QLineEdit>(ids[3]));
    high = readValue(Item<QLineEdit>(ids[4]));
    // A range needs both ends: with low 1 and high empty, both become unset.
    if (!IsSetValue(low) || !IsSetValue(high)) low = high = kUnset;
  };
  // "No missing values" clears the variable even if its closed fields still hold text.
  if (Item<QRadioButton>(1089)->isChecked()) {
    var_->dMissCode = {kUnset, kUnset, kUnset};
    var_->dMissLow = var_->dMissHigh = kUnset;
  } else {
    readSet(var_->dMissCode, var_->dMissLow, var_->dMissHigh, {1102, 1072, 1074, 1078, 1083});
  }
  // The global values are read whichever radio button is checked, because they do not belong to
  // this variable.
  readSet(global_->dMissCode, global_->dMissLow, global_->dMissHigh, {1104, 1108, 1110, 1100, 1113});
  *deletion_ = Item<QRadioButton>(1165)->isChecked() ? 0 : 1;
  EndDialog(IDOK);
}

CCategoryLabelsDlg::CCategoryLabelsDlg(QWidget* parent, VARDESC* var, CATLABELS* labels, CATVALUES* values)
    : CGalvirDlg(parent, "Category Labels"), var_(var), labels_(labels), values_(values) {
  setWindowTitle(QString::asprintf("Category Labels for %s ...", var->szName.c_str()));
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  top->addLayout(row);
  QListWidget* list = addList(row, 1029, nullptr);
  addEdit(top, 1073, "Label");
  addEdit(top, 1030, "Value");
  QVBoxLayout* edit = korutils::addButtonColumn(row);  // beside the list, after the fields in tab order
  connect(addButton(edit, 1031, "Add"), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(addButton(edit, 1032, "Delete"), &QPushButton::clicked, this, [this] { OnDelete(); });
  addCheck(top, 1106, "Apply to all");
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] {
    if (OnOK()) EndDialog(IDOK);
  });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  // The list is the working copy until OK, in the form "3 = High" that OnOK takes apart again. The
  // second limit keeps the loop inside the arrays if nCats is larger.
  for (int c = 0; c < var->nCats && c < kMaxCats; ++c)
    list->addItem(QString::fromLocal8Bit(
        CFormat("%ld = %s", static_cast<long>((*values)[static_cast<size_t>(c)]), (*labels)[static_cast<size_t>(c)].c_str())
            .c_str()));
}

void CCategoryLabelsDlg::OnAdd() {
  QLineEdit* labelEdit = Item<QLineEdit>(1073);
  QLineEdit* valueEdit = Item<QLineEdit>(1030);
  // Labels are cut to 4 characters and values to 7. Seven digits, at most 9999999, fit easily into
  // the int32_t that OnOK stores.
  const QString l = labelEdit->text().left(4), v = valueEdit->text().left(7);
  if (l.isEmpty() || v.isEmpty()) {
    korapp::AfxMessageBox(QStringLiteral("Please enter both the label and value field!"));
    return;
  }
  // The blanks around the sign must match the entries made in the constructor, since OnOK expects
  // the label two places after "=".
  Item<QListWidget>(1029)->addItem(v + " = " + l);
  labelEdit->clear();
  valueEdit->clear();
}

void CCategoryLabelsDlg::OnDelete() { removeSelected(Item<QListWidget>(1029), nullptr); }

bool CCategoryLabelsDlg::OnOK() {
  const QListWidget* list = Item<QListWidget>(1029);
  // Tested before anything is written, so a refusal leaves the variable, its labels and its values
  // as they were.
  if (list->count() > kMaxCats) {
    korapp::AfxMessageBox(QStringLiteral("An ordinal variable cannot have more than 15 categories!"));
    return false;
  }
  // Array slots beyond the new count keep their old contents; nCats says how many are valid.
  var_->nCats = list->count();
  for (int r = 0; r < list->count(); ++r) {
    const std::string entry = entryText(list, r);
    // In "3 = High" the sign is at 2: the part before it reads as 3 and the label starts at 4. The
    // first sign counts, so a label may itself contain one. An entry that ends right after the
    // sign gets an empty label.
    const size_t eq = entry.find('=');
    (*values_)[static_cast<size_t>(r)] = static_cast<int32_t>(std::atol(entry.substr(0, eq).c_str()));
    (*labels_)[static_cast<size_t>(r)] = eq == std::string::npos || eq + 2 > entry.size() ? std::string() : entry.substr(eq + 2);
  }
  return true;
}

CVariableTypesDlg::CVariableTypesDlg(QWidget* parent, VARDESC* var) : CGalvirDlg(parent, "Variable Types"), var_(var) {
  setWindowTitle(QString::asprintf("Variable Types for %s ...", var->szName.c_str()));
  auto* top = new QVBoxLayout(this);
  auto* group = new QButtonGroup(this);
  // The position in this array is the type code, 0 for ordinal up to 4 for censored on both sides.
  // OnOK has the same array and must keep the same order.
  const int ids[] = {1076, 1079, 1081, 1091, 1094};
  const char* texts[] = {"Ordinal", "Continuous", "Censored above", "Censored below", "Censored above and below"};
  for (int k = 0; k < 5; ++k) group->addButton(addRadio(top, ids[k], texts[k]), k);
  addCheck(top, 1106, "Apply to all");
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] { OnOK(); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  // A type outside 0 to 4 checks no button, and OnOK then leaves nType alone unless the user picks
  // one.
  if (var->nType >= 0 && var->nType <= 4) Item<QRadioButton>(ids[var->nType])->setChecked(true);
}

void CVariableTypesDlg::OnOK() {
  const int ids[] = {1076, 1079, 1081, 1091, 1094};
  for (int k = 0; k < 5; ++k)
    if (Item<QRadioButton>(ids[k])->isChecked()) var_->nType = k;
  EndDialog(IDOK);
}

// This dialog carries no data; the closing code is its whole answer.
CDeleteMissingDlg::CDeleteMissingDlg(QWidget* parent) : CGalvirDlg(parent, "Delete Missing Values") {
  auto* top = new QVBoxLayout(this);
  QHBoxLayout* buttons = korutils::addCommandRow(top);
  connect(addButton(buttons, IDOK, "OK"), &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  addButton(buttons, 9, "Help")->setEnabled(false);
}

}  // namespace kordata
