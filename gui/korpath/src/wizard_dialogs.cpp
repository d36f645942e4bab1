/*
 * Implements the pages and helper dialogs that edit a CKorstruct model: title, group names,
 * variable labels, the choice of Y/X and Eta/Ksi variables, matrix forms and modes, single matrix
 * cells and the TALMORE output options. A page loads the model in OnInitDialog, works on grid text
 * or private copies, and writes back when its end buttons are pressed, raising the model's change
 * or rebuild flags. The name pages copy the model first and restore it when an entry is refused.
 * Grids are driven by numbered messages through the shared helpers near the top, and controls are
 * found by their ids.
 */
#include "korpath/wizard_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "file_field.h"
#include "korapp/services.h"
#include "korutils/gvd_file.h"

namespace korpath {

using korutils::CDataTbl;
using korutils::CTblRef;

namespace {

constexpr const char* kNoModel = "Korvel System Data Not Available!";
constexpr int kNameChars = 8;    // names of the system files
constexpr int kGroupChars = 79;  // group names, with room for the terminator

// The whole field is zeroed first and at most N - 1 bytes are copied, so the result is terminated
// and carries no remains of a longer old text. With N = 9, a text of 12 characters keeps its first
// 8.
template <std::size_t N>
void Store(char (&dst)[N], const QString& text) {
  std::memset(dst, 0, N);
  const QByteArray b = text.toLatin1();
  std::memcpy(dst, b.constData(), std::min<std::size_t>(static_cast<std::size_t>(b.size()), N - 1));
}

void Message(const QString& text, korapp::MessageIcon icon = korapp::kIconWarning) {
  korapp::AfxMessageBox(text, korapp::kButtonsOk, icon);
}

void CaptionedMessage(const QString& text, const QString& caption) {
  korapp::AfxMessageBox(text, caption, korapp::kButtonsOk, korapp::kIconWarning);
}

bool Ask(const QString& text) {
  return korapp::AfxMessageBox(text, korapp::kButtonsYesNo, korapp::kIconQuestion) == korapp::kIdYes;
}

void AddGrid(CSetupDialog* dlg, CDataTbl& grid, int id, int row, int columns) {
  grid.Create(dlg, QRect(0, 0, 300, 200), id);
  // Without a grid layout the table simply keeps the rectangle it was created with.
  if (QGridLayout* layout = dlg->GridLayout()) layout->addWidget(grid.grid(), row, 0, 1, columns);
}

// Sets the width of a grid column given in the template's units, quarters of the average
// character of the grid's font, and at least as wide as the column's heading (set before).
void SetColumnWidth(const CDataTbl& grid, quintptr column, int units) {
  QTableView* view = grid.grid();
  // With an average character width of 6 pixels, 40 units become 40 * 6 / 4 = 60 pixels; a heading
  // that needs 70 would raise that to 70.
  int pixels = units * QFontMetrics(view->font()).averageCharWidth() / 4;
  // kHeaderColumn stands for the row headings and is not a numbered section, so the horizontal
  // header cannot be asked for its size.
  if (column != korutils::kHeaderColumn)
    pixels = std::max(pixels, view->horizontalHeader()->sectionSizeHint(static_cast<int>(column)));
  grid.GetTableRef().Send(1040, column, pixels);
}

// Name-grid set-up of the Group Names and Labels pages.
void InitNameGrid(const CDataTbl& grid, int width, int maxChars, const char* heading, bool groups) {
  const CTblRef table = grid.GetTableRef();
  ModifyGridWord(table, 1026, 1027, 0x10 | 0x20 | 0x40 | 0x80 | 0x200 | 0x4000 | (groups ? 0x08 : 0), 0x100 | 0x2000);
  ModifyGridWord(table, 1175, 1176, 0x01 | 0x08 | 0x20 | 0x100 | (groups ? 0x200 : 0), groups ? 0 : 0x04);
  if (groups) table.Send(1307, 1, 0);
  table.Send(1025);
  table.Send(1032, 1);
  ModifyGridWord(table, 1033, 1034, 0x100 | 0x04, 0x200 | 0x08, 0);
  table.Send(1036, 0, 135);
  table.Send(1038, 0, maxChars);
  // Texts travel as the address of a QString squeezed into an integer parameter, which is why a
  // named local is needed here.
  QString head = heading;
  table.Send(1044, 0, reinterpret_cast<qintptr>(&head));
  SetColumnWidth(grid, 0, width);
  SetColumnWidth(grid, korutils::kHeaderColumn, 15);
}

void AppendRow(const CDataTbl& grid, const QString& text) {
  // The message takes a non-const address, so the caller's text is copied into a local first.
  QString t = text;
  grid.GetTableRef().Send(1254, 0, reinterpret_cast<qintptr>(&t));
}

// The position in this table is the form code stored in the model. Codes are also recovered from
// displayed text by FindName, which returns the first name it finds contained, so no entry may be
// part of another.
const char* const kFormNames[9] = {"Identity Matrix", "Diagonal Matrix", "Full Matrix",      "Identity & Zero",
                                   "Zero & Identity", "Symmetric Matrix", "Zero Matrix",     "Sub-Diagonal",
                                   "Std-Symmetric"};
// The position is the mode code, 0 for Fixed and 1 for Free. LineMode reads these texts back out
// of list lines, so a changed wording must remain distinguishable there.
const char* const kModeNames[6] = {"Fixed", "Free", "Invariant", "Same Pattern", "Same Starting Values",
                                   "Same Pattn. & St. Values"};

// Diagonal, full and symmetric matrices carry a mode. For the other forms no mode is shown in the
// list or offered for choice.
bool FormHasMode(int form) { return form == 1 || form == 2 || form == 5; }

// Cell format records of the status colours.
constexpr int32_t kLeft = 0x676981;
// Indexed by the cell status of the matrix entry dialog: 1 fixed, 2 free, 3 unavailable, 4
// constrained. Blue sits in the high byte and red in the low one, so 0x00FFFF is the yellow that
// the legend writes as #FFFF00, and 0xFF0000 is its blue #0000FF.
constexpr int32_t kStatusColour[5] = {0, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000};

void ColourCell(const CDataTbl& grid, unsigned column, int row, const std::array<int32_t, 4>& words) {
  CTblRef cell = grid.GetCell(column, row);
  for (int w = 0; w < 4; ++w) cell.SetFormatWord(w, words[static_cast<std::size_t>(w)]);
}

}  // namespace

// ---------------------------------------------------------------- grid operations

long ModifyGridWord(const CTblRef& ref, unsigned get, unsigned set, long setBits, long clearBits, quintptr wParam) {
  const long word = ref.Send(get, wParam);
  // The value -2 alone is not proof of failure, as a flag word could hold it too; only together
  // with a missing window does it mean there is no grid to change.
  if (word == -2 && ref.window() == nullptr) return -2;
  // Bits are set first and cleared second, so a bit named in both masks ends up clear. A word 0x0C
  // with 0x104 to set and 0x208 to clear becomes 0x104.
  return ref.Send(set, wParam, (word | setBits) & ~clearBits);
}

// Negative answers are turned into 0, so callers can use the result directly as a loop limit.
int GridRowCount(const CDataTbl& grid) { return std::max(0L, grid.GetTableRef().Send(1054)); }

// The read works on the active cell, so the cell is activated first. Reading therefore moves the
// grid's active cell, which callers that depend on it must allow for.
QString GridCellText(const CDataTbl& grid, unsigned column, int row) {
  CTblRef cell = grid.GetCell(column, row);
  cell.Activate();
  QString text;
  cell.Send(1077, 0, reinterpret_cast<qintptr>(&text));
  return text;
}

// Like the read, this leaves the written cell active.
void SetGridCellText(const CDataTbl& grid, unsigned column, int row, const QString& text) {
  CTblRef cell = grid.GetCell(column, row);
  cell.Activate();
  QString t = text;
  cell.Send(1078, 0, reinterpret_cast<qintptr>(&t));
}

QString GridRowText(const CDataTbl& grid, int row) {
  CTblRef line = grid.GetLineRef(row);
  // The line is selected before its text is fetched, so this read also disturbs the grid's
  // position.
  line.Select();
  QString text;
  line.Send(1066, 0, reinterpret_cast<qintptr>(&text));
  return text;
}

std::vector<int> SelectedGridRows(const CDataTbl& grid) {
  const CTblRef table = grid.GetTableRef();
  const long n = table.Send(1086);
  if (n <= 0) return {};
  // The grid writes n row numbers straight into this buffer, so it must be sized from the count
  // before the second message. No selection or a failed query gives an empty result above.
  std::vector<int32_t> rows(static_cast<std::size_t>(n));
  table.Send(1087, 0, reinterpret_cast<qintptr>(rows.data()));
  return {rows.begin(), rows.end()};
}

// Returns false when nothing is selected or the user declines, so the caller does not mark its
// page as changed.
bool DeleteSelectedRows(const CDataTbl& grid) {
  const CTblRef table = grid.GetTableRef();
  const long n = table.Send(1086);
  if (n <= 0 || !Ask("Are you sure you want to delete selected rows?")) return false;
  for (long k = 0; k < n; ++k) {
    // The next row is asked for again on each pass, because every deletion shifts the rows below
    // it and numbers collected beforehand would no longer fit.
    const long r = table.Send(1088);
    if (r < 0 || r >= table.Send(1054)) continue;
    table.Send(1065, 0, r);
    table.Send(1069);
  }
  return true;
}

void InsertGridRow(const CDataTbl& grid) {
  const CTblRef table = grid.GetTableRef();
  const long r = table.Send(1088);
  if (r < 0 || r >= table.Send(1086)) {
    table.Send(1254, 0, 0);
  } else {
    table.Send(1065, 0, r + 1);
    table.Send(1068);
  }
}

void MoveGridRow(const CDataTbl& grid, bool down) {
  const CTblRef table = grid.GetTableRef();
  const long r = table.Send(1088);
  if (r < 0) return;
  const long other = down ? r + 1 : r - 1;
  // Moving the first row up gives -1 and moving the last row down gives the row count; both fail
  // this test and no text is exchanged.
  if (other >= 0 && other < table.Send(1054)) {
    // Both texts are read before either is written, since the first write would otherwise destroy
    // the text that the other row needs.
    QString a = GridRowText(grid, static_cast<int>(r)), b = GridRowText(grid, static_cast<int>(other));
    CTblRef lineA = grid.GetLineRef(static_cast<int>(r)), lineB = grid.GetLineRef(static_cast<int>(other));
    lineA.Select();
    lineA.Send(1067, 0, reinterpret_cast<qintptr>(&b));
    lineB.Select();
    lineB.Send(1067, 0, reinterpret_cast<qintptr>(&a));
    table.Send(1083, 1, other);
    table.Send(1171, 0, other);
  }
  table.Send(1083, 0, r);
}

// True means that the key was handled and rows may have changed; the pages use it to raise their
// changed flag. A declined deletion answers false, as does any other key.
bool HandleGridKey(const CDataTbl& grid) {
  const long key = grid.GetTableRef().Send(1154);
  if (key == 46) return DeleteSelectedRows(grid);
  if (key == 45) {
    InsertGridRow(grid);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- variable lists

std::pair<QString, QString> SplitBaseIndex(const QString& text) {
  // Splits trailing digits from a name: " VAR12 " gives "VAR" and "12", "TEST" gives "TEST" and an
  // empty index. The test below 128 keeps out digits of other scripts, which isDigit would accept.
  const QString t = text.trimmed();
  qsizetype k = t.size();
  while (k > 0 && t[k - 1].isDigit() && t[k - 1].unicode() < 128) --k;
  return {t.left(k).trimmed(), t.mid(k).trimmed()};
}

CAddReadVarDlg::CAddReadVarDlg(QWidget* parent) : CSetupDialog(IDD, "Add/Read Variables", parent) {
  auto* file = new QRadioButton("Read from file:", this);
  file->setObjectName("335");
  auto* list = new QRadioButton("Add list of variables (e.g., var1-var5):", this);
  list->setObjectName("338");
  AddCombo(336)->addItems({"KORVEL System File", "GALVIR System File"});
  AddLabel(429, "File name:");
  AddEdit(342);
  connect(AddButton(339, "Browse..."), &QPushButton::clicked, this, [this] { OnBrowse(); });
  AddLabel(0, "Info");
  auto* info = new QPlainTextEdit(this);
  info->setObjectName("343");
  info->setReadOnly(true);
  AddEndButtons(false, false);
  LayOut(2);
  QGridLayout* grid = GridLayout();
  grid->addWidget(file, 50, 0);
  grid->addWidget(list, 51, 0);
  grid->addWidget(info, 52, 0, 1, 2);
  connect(file, &QRadioButton::clicked, this, [this] { OnReadFromFile(); });
  connect(list, &QRadioButton::clicked, this, [this] { OnAddList(); });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
  // Called from the constructor, so the mode, file kind and texts are settled before the dialog is
  // shown.
  OnInitDialog();
}

// Take copies the controls into the members and Show does the reverse, except for the file kind,
// which Show leaves alone. A handler that changes a member must therefore call Take first and Show
// last, or Show puts back stale values.
void CAddReadVarDlg::Take() {
  m_nMode = IsChecked(338) ? 1 : 0;
  m_nFileKind = Combo(336)->currentIndex();
  m_strEntry = Text(342);
}

void CAddReadVarDlg::Show() {
  SetCheck(335, m_nMode == 0);
  SetCheck(338, m_nMode == 1);
  SetText(342, m_strEntry);
}

// The second call wins, so the dialog opens in the mode that reads from a file, with the first
// file kind selected.
void CAddReadVarDlg::OnInitDialog() {
  OnAddList();
  OnReadFromFile();
  Combo(336)->setCurrentIndex(0);
}

void CAddReadVarDlg::OnReadFromFile() { SetEntryMode(0); }

void CAddReadVarDlg::OnAddList() { SetEntryMode(1); }

void CAddReadVarDlg::SetEntryMode(int mode) {
  Take();
  // The requested mode overrides what Take just read from the radio buttons, which may still show
  // the other mode when this runs from OnInitDialog.
  m_nMode = mode;
  Enable(336, mode == 0);
  Enable(339, mode == 0);
  SetText(429, mode == 0 ? "File Name" : "Var List");
  // One edit field serves both modes, so its content is dropped: a file name makes no sense as a
  // variable list, nor the reverse.
  m_strEntry.clear();
  Show();
  findChild<QPlainTextEdit*>("343")->setPlainText(
      mode == 0 ? "Select one of the two system files. The KORVEL data system file has a DSF extension and the "
                  "GALVIR spreadsheet a GVD extension."
                : "Add one or a  list of variables.  E.g. TEST2-TEST4 will create the names TEST2,TEST3,TEST4.  A "
                  "variable name may not exceed 8 characters    ");
}

void CAddReadVarDlg::OnBrowse() {
  // The current mode is read first so that Show, at the end, does not reset the radio buttons.
  Take();
  QStringList filters;
  if (m_nFileKind == 0) filters << "KORVEL System Data (*.dsf *.DSF)";
  else if (m_nFileKind == 1) filters << "GALVIR System Data (*.gvd *.GVD)";
  else filters << "All Files (*)";
  int row = 1;
  const QString path = korapp::services().chooseFile(false, "Browse", filters, &row);
  // A cancelled choice keeps the entry that was there.
  if (path.isEmpty()) return;
  m_strEntry = path;
  Show();
}

void CAddReadVarDlg::OnOK() {
  Take();
  // Only the typed list is examined here. A file name is passed on as it stands, and CLabelsDlg
  // checks it after the dialog closes.
  if (m_nMode == 1) {
    m_strBase = m_strEntry;
    const qsizetype dash = m_strEntry.indexOf('-');
    if (dash < 0) {
      // The pair -1, -1 marks a single name without a range; AppendNames tests for it and adds the
      // name itself.
      m_nFirst = m_nLast = -1;
    } else {
      // "TEST2-TEST4" splits into base "TEST" with 2 on the left and base "TEST" with 4 on the
      // right, which yields TEST2 to TEST4. A missing index on either side is refused.
      const auto [leftBase, leftDigits] = SplitBaseIndex(m_strEntry.left(dash));
      const auto [rightBase, rightDigits] = SplitBaseIndex(m_strEntry.mid(dash + 1));
      if (leftDigits.isEmpty() || rightDigits.isEmpty()) {
        Message("The entry of variable names is not correct!");
        return;
      }
      m_nFirst = leftDigits.toInt();
      m_nLast = rightDigits.toInt();
      // Equal indices are refused as well as falling ones. An index too large for toInt counts as
      // 0, so such a right-hand index also ends here.
      if (leftBase != rightBase || m_nLast <= m_nFirst) {
        Message("The two variables should have the same base name and\nthe second variable should have higher index");
        return;
      }
      m_strBase = leftBase;
    }
  }
  done(IDOK);
}

CAddVarDlg::CAddVarDlg(QWidget* parent) : CSetupDialog(IDD, "Add Variables", parent) {
  AddLabel(0, "Add one or list of variables here (e.g., var1 - var5):");
  AddEdit(318);
  AddEndButtons(false, false);
  LayOut(1);
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

void CAddVarDlg::OnOK() {
  const QString entry = Text(318).trimmed();
  const qsizetype dash = entry.indexOf('-');
  if (dash < 0) {
    m_nFirst = m_nLast = -1;
    m_strName = entry;
    done(IDOK);
    return;
  }
  const QString left = entry.left(dash).trimmed(), right = entry.mid(dash + 1).trimmed();
  // Finds the shared base by comparing from the left, then steps back over digits so that an index
  // is not cut in two. For "var10 - var12" the texts agree on "var1"; stepping back leaves "var",
  // with 10 and 12 as the indices.
  qsizetype common = 0;
  while (common < left.size() && common < right.size() && left[common] == right[common]) ++common;
  while (common > 0 && left[common - 1].isDigit()) --common;
  const QString first = left.mid(common), last = right.mid(common);
  // Everything after the shared base must be digits. "abc1 - abd5" shares only "ab", so the
  // leftover "c1" is refused, and differing base names need no test of their own.
  for (const QString& part : {first, last})
    for (QChar c : part)
      if (c < '0' || c > '9') {
        CaptionedMessage("The entry of variable names is not correct!", "Invalid Entry");
        return;
      }
  m_strName = left.left(common);
  // "var - var5" thus runs from 0 to 5.
  m_nFirst = first.toInt();  // an empty index counts 0
  m_nLast = last.toInt();
  if (m_nFirst >= m_nLast) {
    CaptionedMessage("The second variable should have a higher index", "Invalid Variable Index");
    return;
  }
  done(IDOK);
}

// ---------------------------------------------------------------- Title and Comments

CTitleDlg::CTitleDlg(QWidget* parent) : CSetupDialog(IDD, "Title and Comments", parent) {
  AddLabel(0, "Title");
  connect(AddEdit(327), &QLineEdit::textChanged, this, [this] { m_bModified = 1; });
  AddLabel(0, "Comments");
  auto* comments = new QPlainTextEdit(this);
  comments->setObjectName("337");
  AddEndButtons(true, false);
  LayOut(2);
  GridLayout()->addWidget(comments, 50, 0, 1, 2);
  connect(comments, &QPlainTextEdit::textChanged, this, [this] { m_bModified = 1; });
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] { OnNext(); });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

void CTitleDlg::OnInitDialog() {
  // Without a model the page closes itself as cancelled before any control is filled; the name
  // pages below do the same.
  if (m_pModel == nullptr) {
    Message(kNoModel);
    done(IDCANCEL);
    return;
  }
  SetText(327, QString::fromLatin1(m_pModel->m_szTitle));
  findChild<QPlainTextEdit*>("337")->setPlainText(QString::fromLatin1(m_pModel->m_szComments));
  // Filling the two fields fires textChanged, which raises the flag, so it must be reset last.
  m_bModified = 0;
}

void CTitleDlg::StoreTitle() {
  Store(m_pModel->m_szTitle, Text(327));
  Store(m_pModel->m_szComments, findChild<QPlainTextEdit*>("337")->toPlainText());
}

void CTitleDlg::OnNext() {
  // An untouched page leaves the model and its change flags alone, so merely paging through does
  // not count as an edit.
  if (m_bModified == 1) {
    StoreTitle();
    m_pModel->SetChangeFlags(1, 1, 1);
  }
  done(IDNEXT);
}

void CTitleDlg::OnOK() {
  if (m_bModified == 1) {
    StoreTitle();
    m_pModel->SetChangeFlags(1, 1, 1);
  }
  done(IDOK);
}

// ---------------------------------------------------------------- Group Names

CGroupNamesDlg::CGroupNamesDlg(QWidget* parent) : CSetupDialog(IDD, "Group Names", parent) {
  AddLabel(0,
           "Note: Proceed to the next screen if the analysis is for one group only.\r\nFor multi-sample data, insert "
           "group name rows by using the Down Arrow key.");
  AddEndButtons(true, true);
  LayOut(5);
  AddGrid(this, grid_, 346, 50, 5);
  grid_.grid()->notify = [this](int code) { OnGridNotify(code); };
  // The three buttons share one handler and pass their own id, which becomes the dialog's result
  // once the names are accepted.
  for (int id : {IDPREVIOUS, IDNEXT, IDOK})
    connect(Button(id), &QAbstractButton::clicked, this, [this, id] { OnEnd(id); });
}

void CGroupNamesDlg::OnInitDialog() {
  if (m_pModel == nullptr) {
    Message(kNoModel);
    done(IDCANCEL);
    return;
  }
  InitNameGrid(grid_, 228, kGroupChars, "Group Labels", true);
  for (int g = 0; g < m_pModel->m_nGroups; ++g) AppendRow(grid_, QString::fromLatin1(m_pModel->m_groups[g].szName));
  grid_.GetTableRef().Send(1119, 2);
  // Reset after the rows are appended, so that notifications raised while filling do not count as
  // edits. Only the value 1 makes OnEnd save.
  m_nModified = -1;
}

void CGroupNamesDlg::OnGridNotify(int code) {
  // Code 12 marks the page changed at once, while code 35 goes to the key handler and counts only
  // if that reports a change.
  if (code == 12) m_nModified = 1;
  else if (code == 35 && HandleGridKey(grid_)) m_nModified = 1;
}

// Returns false only when a blank name is found, and then the model is exactly as it was on entry.
// An empty grid is accepted and stores nothing.
bool CGroupNamesDlg::SaveGroupNames() {
  CKorstruct& k = *m_pModel;
  const int n = GridRowCount(grid_);
  if (n == 0) return true;
  // A full copy is taken because the count, the arrays and the flags may all have changed by the
  // time a blank name turns up.
  const CKorstruct before = k;
  if (n != k.m_nGroups) {
    // The new count must be in the model before ResizeArrays runs, since that call receives no
    // sizes, only which arrays to adjust.
    k.m_nGroups = n;
    k.ResizeArrays(1, 0, 0);
    k.SetChangeFlags(2, 2, 2);
  }
  // With a single group the count is kept but its name is not read, so a blank row is no error
  // there.
  if (n < 2) return true;
  for (int i = 0; i < n; ++i) {
    const QString name = GridRowText(grid_, i);
    // A text that begins with eight blanks is refused like an empty one.
    if (name.isEmpty() || name.startsWith("        ")) {
      k = before;
      Message("Name of the groups can not be blank!");
      return false;
    }
    Store(k.m_groups[static_cast<std::size_t>(i)].szName, name);
  }
  k.SetChangeFlags(1, 1, 1);
  return true;
}

void CGroupNamesDlg::OnEnd(int result) {
  grid_.GetTableRef().Send(1119, 2);
  // A refused save returns without ending the dialog, so the user can correct the name.
  if (m_nModified == 1 && !SaveGroupNames()) return;
  done(result);
}

// ---------------------------------------------------------------- Labels

CLabelsDlg::CLabelsDlg(QWidget* parent) : CSetupDialog(IDD, "Labels", parent) {
  AddLabel(0, "Observed Variables");
  AddLabel(0, "Latent Variables");
  connect(AddButton(36093, "Add/Read Variables"), &QPushButton::clicked, this, [this] { OnAddReadVariables(); });
  connect(AddButton(36094, "Add Latent Variables"), &QPushButton::clicked, this, [this] { OnAddLatent(); });
  // each grid's Move buttons above it, in the order of the grids in the tab chain
  for (const auto& [id, text] : {std::pair{107, "Move Up"}, {109, "Move Up"}, {108, "Move Down"}, {111, "Move Down"}}) {
    connect(AddButton(id, text), &QPushButton::clicked, this, [this, id = id] { MoveRow(id); });
    // The Move buttons start disabled and are switched by OnGridNotify according to the selection.
    Enable(id, false);
  }
  // Explicit calls are needed because the buttons were created in another order: both Move Up
  // buttons first, then both Move Down.
  setTabOrder(Button(107), Button(108));
  setTabOrder(Button(108), Button(109));
  setTabOrder(Button(109), Button(111));
  AddLabel(0,
           "Press the Down Arrow to insert one row at a time once a label has been typed in the previous "
           "row\r\n\r\nPress the Insert key to insert empty rows or the Delete key to delete selected rows");
  AddEndButtons(true, true);
  LayOut(2);
  QGridLayout* grid = GridLayout();
  observed_.Create(this, QRect(0, 0, 150, 200), 346);
  latent_.Create(this, QRect(0, 0, 150, 200), 347);
  grid->addWidget(observed_.grid(), 60, 0);
  grid->addWidget(latent_.grid(), 60, 1);
  observed_.grid()->notify = [this](int code) { OnGridNotify(0, code); };
  latent_.grid()->notify = [this](int code) { OnGridNotify(1, code); };
  for (int id : {IDPREVIOUS, IDNEXT, IDOK})
    connect(Button(id), &QAbstractButton::clicked, this, [this, id] { OnEnd(id); });
  // The sub-dialogs are started through these callable members rather than directly, so the way
  // they are run can be exchanged without touching the handlers.
  runAddRead = [](CAddReadVarDlg& d) { return korapp::services().runModal(d, CAddReadVarDlg::IDD); };
  runAddLatent = [](CAddVarDlg& d) { return korapp::services().runModal(d, CAddVarDlg::IDD); };
}

void CLabelsDlg::OnInitDialog() {
  if (m_pModel == nullptr) {
    Message(kNoModel);
    done(IDCANCEL);
    return;
  }
  for (int latent = 0; latent < 2; ++latent) {
    const CDataTbl& g = Grid(latent);
    InitNameGrid(g, 40, kNameChars, "Name", false);
    const CVarArray& vars = latent ? m_pModel->m_latent : m_pModel->m_observed;
    // The smaller of the stated count and the real array size is used, so no entry past the array
    // is read.
    const int n = std::min(latent ? m_pModel->m_nLatent : m_pModel->m_nObserved, vars.GetSize());
    for (int i = 0; i < n; ++i)
      AppendRow(g, QString::fromLatin1(vars[static_cast<std::size_t>(i)].szName).left(kNameChars));
    g.GetTableRef().Send(1119, 2);
  }
  // Cleared once both grids are filled, so that loading the names does not look like an edit.
  m_bNamesChanged = 0;
  m_bRemoved = 0;
}

void CLabelsDlg::OnGridNotify(int latent, int code) {
  const CDataTbl& g = Grid(latent);
  if (code == 9) {
    // Moving swaps one row with its neighbour, so the buttons are usable only with exactly one row
    // selected in their own grid.
    const bool one = g.GetTableRef().Send(1086) == 1;
    Enable(latent ? 109 : 107, one);
    Enable(latent ? 111 : 108, one);
  } else if (code == 12) {
    m_bNamesChanged = 1;
  } else if (code == 35 && HandleGridKey(g)) {
    m_bNamesChanged = 1;
  }
}

void CLabelsDlg::MoveRow(int id) {
  // The id yields both choices: 109 and 111 address the latent grid, 108 and 111 move down. Button
  // 111 therefore moves a latent name down and 107 an observed one up.
  MoveGridRow(Grid(id == 109 || id == 111), id == 108 || id == 111);
  m_bNamesChanged = 1;
}

void CLabelsDlg::AppendNames(CDataTbl& grid, const QString& base, int first, int last) {
  // Base "V" with 3 and 5 appends V3, V4 and V5, both ends included; the pair -1, -1 appends the
  // base alone.
  if (first != -1 && last != -1) {
    for (int i = first; i <= last; ++i) AppendRow(grid, QString("%1%2").arg(base).arg(i));
  } else {
    AppendRow(grid, base);
  }
  m_bNamesChanged = 1;
}

// Names go into the grid and reach the model in OnEnd, whereas the groups' data file and data kind
// are written to the model at once.
void CLabelsDlg::OnAddReadVariables() {
  CAddReadVarDlg dlg(this);
  if (runAddRead(dlg) != IDOK) return;
  QString file;  // the groups' data file, whole
  if (dlg.m_nMode == 0) {
    // The name is tested against the size of the group's field before the grid is touched. An
    // empty result means it cannot be stored, and then nothing is changed.
    file = FileNameForField<sizeof GROUPSTRUCT::szDataFile>(dlg.m_strEntry, m_strPath);
    if (file.isEmpty()) return;
  }
  if (dlg.m_nMode == 1) {
    AppendNames(observed_, dlg.m_strBase, dlg.m_nFirst, dlg.m_nLast);
  } else if (!(dlg.m_nFileKind == 0 ? ReadNamesFromDSF(dlg.m_strEntry) : ReadNamesFromGVD(dlg.m_strEntry))) {
    return;  // nothing read: the groups keep their data
  }
  for (int g = 0; g < m_pModel->m_nGroups; ++g) {
    GROUPSTRUCT& grp = m_pModel->m_groups[static_cast<std::size_t>(g)];
    // After a typed variable list file is still empty, so this clears the data file name of each
    // group.
    Store(grp.szDataFile, file);
    grp.nDataKind = dlg.m_nFileKind == 1 ? 0 : 2;
  }
}

// Returns 1 when the names were taken over and 0 after reporting an error. The file is read
// completely before the grid is emptied, so a failure leaves the old names in place.
int CLabelsDlg::ReadNamesFromGVD(const QString& path) {
  engines::GvdFile file;
  const korutils::GvdRead r = korutils::ReadGvdFile(path.toStdString(), file);
  if (r != korutils::GvdRead::Ok) {
    // The two failures get separate messages: a file that cannot be opened, and one that opens but
    // is not in the expected format.
    Message(r == korutils::GvdRead::CannotOpen ? "The file does not exist!" : "The file is not a GALVIR system file!");
    return 0;
  }
  observed_.GetTableRef().Send(1025);
  for (const engines::GvdVariable& v : file.vars)
    AppendRow(observed_, QString::fromLatin1(v.name.c_str()).left(kNameChars));
  m_bNamesChanged = 1;
  return 1;
}

// Expects 64 bytes of head, two 32-bit counts in the machine's byte order, of which the second is
// the number of names, and then names of 8 bytes each. Three names thus need 64 + 8 + 24 = 96
// bytes.
int CLabelsDlg::ReadNamesFromDSF(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  if (!in) {
    Message("The file does not exist!");
    return 0;
  }
  char head[64];
  int32_t counts[2] = {};
  in.read(head, sizeof head);
  in.read(reinterpret_cast<char*>(counts), sizeof counts);
  const int32_t n = counts[1];
  std::vector<QString> names;
  // The list grows only with names really read, so a huge count in a damaged file ends at the
  // first short read instead of reserving memory for all of them.
  for (int32_t i = 0; in && i >= 0 && i < n; ++i) {
    char name[8];
    if (!in.read(name, sizeof name)) break;
    // The length is passed explicitly because the 8 bytes carry no terminator; blanks used as
    // padding are trimmed off.
    names.push_back(QString::fromLatin1(name, sizeof name).trimmed().left(kNameChars));
  }
  // A short head, a count of zero or less and a list that ends early all arrive here, before the
  // grid has been changed.
  if (!in || n <= 0 || static_cast<int32_t>(names.size()) != n) {
    Message("KORVEL data file appears to be incorrect!");  // a short file: nothing read
    return 0;
  }
  observed_.GetTableRef().Send(1025);
  for (const QString& name : names) AppendRow(observed_, name);
  m_bNamesChanged = 1;
  return 1;
}

void CLabelsDlg::OnAddLatent() {
  CAddVarDlg dlg(this);
  // The names are only appended to the grid; the model's latent array follows when the page ends.
  if (runAddLatent(dlg) != IDOK) return;
  AppendNames(latent_, dlg.m_strName, dlg.m_nFirst, dlg.m_nLast);
}

// Writes one grid into the model's observed or latent array and returns false on refusal. It may
// already have changed flags, counts and names by then, so the caller must hold a copy to restore.
bool CLabelsDlg::SaveNames(int latent) {
  CKorstruct& k = *m_pModel;
  const CDataTbl& g = Grid(latent);
  const int n = GridRowCount(g);
  // A model may have no latent variables, but it needs at least one observed variable.
  if (!latent && n == 0) {
    Message("Number of observed variables can not be zero!");
    return false;
  }
  k.SetChangeFlags(1, 1, 1);
  int32_t& count = latent ? k.m_nLatent : k.m_nObserved;
  CVarArray& vars = latent ? k.m_latent : k.m_observed;
  if (n != count) {
    if (n < count) {
      // Looks at the slots about to fall away: going from 5 variables to 3 checks slots 3 and 4.
      // One whose order code is 0 or more is in use as a Y, X, Eta or Ksi variable, so dropping it
      // affects the model.
      for (int i = n; i < std::min(count, vars.GetSize()); ++i)
        if (vars[static_cast<std::size_t>(i)].nOrder >= 0) m_bRemoved = 1;
      // The warning needs both switches on and a used variable removed. Since m_bRemoved is not
      // reset between the two calls from OnEnd, a removal among the observed names also counts
      // when the latent list shrinks.
      if (m_bRemoved && m_bWarnRemove && m_bWarnRemove2 &&
          korapp::AfxMessageBox("With deletion of variable, the model will be reinitialized.\n In case that the "
                                "model becomes invalid, all paths will be lost.\n Do you want to continue?\n",
                                "Path Diagram Warning", korapp::kButtonsYesNo, korapp::kIconWarning) != korapp::kIdYes)
        return false;
    }
    // The order codes of the slots that survive are kept aside and put back after the resize, so
    // the Y/X or Eta/Ksi choice is not lost. Growing from 3 to 5 saves three codes, and the new
    // slots keep what ResizeArrays gave them.
    std::vector<int32_t> orders;
    for (int i = 0; i < std::min({n, count, vars.GetSize()}); ++i) orders.push_back(vars[static_cast<std::size_t>(i)].nOrder);
    count = n;
    k.ResizeArrays(0, latent ? 0 : 1, latent ? 1 : 0);
    for (std::size_t i = 0; i < orders.size(); ++i) vars[i].nOrder = orders[i];
  }
  for (int i = 0; i < n; ++i) {
    const QString name = GridRowText(g, i);
    if (name.isEmpty() || name.startsWith("         ") || name.trimmed().isEmpty()) {
      Message("Name of the variables can not be blank!");
      return false;
    }
    // Names are cut to 8 characters before they are stored, whatever was typed.
    Store(vars[static_cast<std::size_t>(i)].szName, name.left(kNameChars));
  }
  return true;
}

bool CLabelsDlg::SaveObservedNames() { return SaveNames(0); }
bool CLabelsDlg::SaveLatentNames() { return SaveNames(1); }

void CLabelsDlg::OnEnd(int result) {
  observed_.GetTableRef().Send(1119, 2);
  latent_.GetTableRef().Send(1119, 2);
  m_bRemoved = 0;
  if (m_bNamesChanged) {
    // One copy covers both lists: if the observed names are stored but the latent ones are
    // refused, the observed changes have to be undone as well.
    const CKorstruct before = *m_pModel;
    if (!SaveObservedNames() || !SaveLatentNames()) {
      *m_pModel = before;  // the page stays open over the model as it was
      m_bRemoved = 0;
      return;
    }
  }
  done(result);
}

// ---------------------------------------------------------------- variable selection

namespace {
// These colours must agree with the legend in the constructor: green for Y or Eta and yellow for X
// or Ksi, written here with red in the low byte.
constexpr std::array<int32_t, 4> kDependentColours = {0x00FF00, kLeft, 0xC0C0C0, kLeft};
constexpr std::array<int32_t, 4> kIndependentColours = {0x00FFFF, kLeft, 0xC0C0C0, kLeft};
}  // namespace

CSelectObsDlg::CSelectObsDlg(QWidget* parent) : CSetupDialog(IDD, "Select Observed Variables", parent) {
  connect(AddButton(9001, "Select as Y"), &QPushButton::clicked, this, [this] { OnSelect(1); });
  connect(AddButton(9002, "Select as X"), &QPushButton::clicked, this, [this] { OnSelect(0); });
  connect(AddButton(9003, "Remove Y"), &QPushButton::clicked, this, [this] { OnRemove(1); });
  connect(AddButton(9004, "Remove X"), &QPushButton::clicked, this, [this] { OnRemove(0); });
  AddLabel(0, "Legend");
  AddLabel(9005, "")->setStyleSheet("background-color: #FFFF00");
  AddLabel(326, "X Variables");
  AddLabel(9006, "")->setStyleSheet("background-color: #00FF00");
  AddLabel(329, "Y Variables");
  AddEndButtons(true, false);
  LayOut(4);
  AddGrid(this, grid_, 9000, 50, 4);
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] {
    // Both end buttons store before closing; closing the page in another way leaves the model as
    // it was, because the buttons above change only m_work.
    StoreSelection();
    done(IDNEXT);
  });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] {
    StoreSelection();
    done(IDOK);
  });
}

// One code holds both kind and position: kEndogenous + 2 is the third Y or Eta, 2 the third X or
// Ksi, and a negative code means the variable is not selected.
void CSelectObsDlg::Paint(int row, int32_t code) {
  if (code >= kEndogenous) ColourCell(grid_, 0, row, kDependentColours);
  else if (code >= 0) ColourCell(grid_, 0, row, kIndependentColours);
  else {
    grid_.GetCell(0, row).Activate();
    grid_.GetTableRef().Send(1129);
  }
}

void CSelectObsDlg::OnInitDialog() {
  // The same page serves both variable kinds, so m_nMode has to be set before this runs: 1 shows
  // observed variables, any other value latent ones.
  const bool obs = m_nMode == 1;
  setWindowTitle(obs ? "Define Observed Variables" : "Define Latent Variables");
  Button(9001)->setText(obs ? "Select as Y" : "Select Eta");
  Button(9002)->setText(obs ? "Select as X" : "Select Ksi");
  Button(9003)->setText(obs ? "Delete Y" : "Delete Eta");
  Button(9004)->setText(obs ? "Delete X" : "Delete Ksi");
  SetText(326, obs ? "X Variables" : "Ksi Variables");
  SetText(329, obs ? "Y Variables" : "Eta Variables");
  const CTblRef table = grid_.GetTableRef();
  table.Send(1025);
  table.Send(1032, 3);
  const QString heads[3] = {"Variable Names", obs ? "Y-Variables" : "Eta-Variables",
                            obs ? "X-Variables" : "Ksi-Variables"};
  for (unsigned c = 0; c < 3; ++c) {
    table.Send(1036, c, 135);
    table.Send(1038, c, 11);
    ModifyGridWord(table, 1033, 1034, 0x100 | 0x08, 0x200 | 0x04, c);
    QString h = heads[c];
    table.Send(1044, c, reinterpret_cast<qintptr>(&h));
    SetColumnWidth(grid_, c, 45);
  }
  // Selection works on this private copy of names and codes; StoreSelection carries the codes back
  // by index, so its order must remain that of the model's array.
  m_work.clear();
  if (m_pModel != nullptr) {
    const CVarArray& vars = obs ? m_pModel->m_observed : m_pModel->m_latent;
    m_nShown = std::min(obs ? m_pModel->m_nObserved : m_pModel->m_nLatent, vars.GetSize());
    for (int i = 0; i < m_nShown; ++i)
      m_work.emplace_back(QString::fromLatin1(vars[static_cast<std::size_t>(i)].szName),
                          vars[static_cast<std::size_t>(i)].nOrder);
  } else {
    m_nShown = 0;
  }
  for (int i = 0; i < m_nShown; ++i) {
    AppendRow(grid_, m_work[static_cast<std::size_t>(i)].first);
    if (m_work[static_cast<std::size_t>(i)].second >= 0) Paint(i, m_work[static_cast<std::size_t>(i)].second);
  }
  grid_.grid()->setFocus();
  ModifyGridWord(table, 1026, 1027, 0x100000, 0);
  ModifyGridWord(table, 1175, 1176, 0, 0x10000);
  ModifyGridWord(table, 1026, 1027, 0x200000, 0);
  ModifyGridWord(table, 1175, 1176, 0, 0x20000);
  ModifyGridWord(table, 1033, 1034, 0x01, 0x02, korutils::kHeaderColumn);
  table.Send(1119, 2);
  CountKinds();
  FillKindColumns();
  // Cleared last, so that only a later Select or Remove makes StoreSelection write.
  m_bChanged = 0;
}

void CSelectObsDlg::CountKinds() {
  m_nDependent = m_nIndependent = 0;
  for (const auto& w : m_work) {
    if (w.second >= kEndogenous) ++m_nDependent;
    else if (w.second >= 0) ++m_nIndependent;
  }
}

// Columns 1 and 2 are lists by position and do not line up with the names in column 0: the
// variable with code kEndogenous + 0 stands in row 0 of column 1 wherever its own row is.
// Positions beyond the shown rows are left out.
void CSelectObsDlg::FillKindColumns() {
  for (int r = 0; r < m_nShown; ++r) {
    SetGridCellText(grid_, 1, r, QString());
    SetGridCellText(grid_, 2, r, QString());
  }
  for (const auto& w : m_work) {
    if (w.second >= kEndogenous && w.second - kEndogenous < m_nShown)
      SetGridCellText(grid_, 1, w.second - kEndogenous, w.first);
    else if (w.second >= 0 && w.second < m_nShown)
      SetGridCellText(grid_, 2, w.second, w.first);
  }
}

namespace {
// Lowers the codes of one kind past the vacated positions so that they run from 0 again.
void Renumber(std::vector<std::pair<QString, int32_t>>& work, const std::vector<int>& vacated, bool dependent) {
  if (vacated.empty()) return;
  for (auto& w : work) {
    const bool kind = dependent ? w.second >= kEndogenous : (w.second >= 0 && w.second < kEndogenous);
    if (!kind) continue;
    const int32_t pos = dependent ? w.second - kEndogenous : w.second;
    // Each code drops by the number of vacated positions below it. With positions 0 and 2 vacated,
    // 1 becomes 0 and 3 becomes 1, which keeps the order and closes the gaps.
    w.second -= static_cast<int32_t>(std::count_if(vacated.begin(), vacated.end(), [pos](int v) { return v < pos; }));
  }
}
}  // namespace

void CSelectObsDlg::OnSelect(int dependent) {
  // The selection is read once up front, because the loop writes cells and changes the selection
  // row by row.
  const std::vector<int> rows = SelectedGridRows(grid_);
  if (rows.empty()) return;
  std::vector<int> vacated;
  const CTblRef table = grid_.GetTableRef();
  for (int r : rows) {
    if (r < 0 || r >= static_cast<int>(m_work.size())) continue;
    int32_t& c = m_work[static_cast<std::size_t>(r)].second;
    const QString& name = m_work[static_cast<std::size_t>(r)].first;
    // Rows already of the wanted kind fall through both branches and keep their position.
    if (dependent && c < kEndogenous) {
      SetGridCellText(grid_, 1, m_nDependent, name);
      ColourCell(grid_, 0, r, kDependentColours);
      if (c >= 0) {
        // A variable that changes kind leaves a gap in its old list. With X variables A, B, C at
        // 0, 1, 2, making B a Y variable records position 1, and C later moves from 2 to 1.
        vacated.push_back(c);
        --m_nIndependent;
      }
      c = kEndogenous + m_nDependent++;
    } else if (!dependent && (c == kOutExogenous || c >= kEndogenous)) {
      SetGridCellText(grid_, 2, m_nIndependent, name);
      ColourCell(grid_, 0, r, kIndependentColours);
      if (c >= kEndogenous) {
        vacated.push_back(c - kEndogenous);
        --m_nDependent;
      }
      c = m_nIndependent++;
    }
    table.Send(1083, 0, r);
  }
  // The gaps are in the other kind's list, hence the opposite column, count and kind here and in
  // the next call. The text column and the codes must be compacted together, or the lists shown
  // would disagree with m_work.
  CompactColumn(dependent ? 2 : 1, vacated, dependent ? m_nIndependent : m_nDependent);
  Renumber(m_work, vacated, !dependent);
  CountKinds();
  m_bChanged = 1;
}

// Selected rows of the other kind are left as they are, so Remove Y has no effect on an X
// variable. Positions are collected in the old numbering and closed up once after the loop.
void CSelectObsDlg::OnRemove(int dependent) {
  const std::vector<int> rows = SelectedGridRows(grid_);
  if (rows.empty()) return;
  std::vector<int> vacated;
  const CTblRef table = grid_.GetTableRef();
  for (int r : rows) {
    if (r < 0 || r >= static_cast<int>(m_work.size())) continue;
    int32_t& c = m_work[static_cast<std::size_t>(r)].second;
    if (dependent && c >= kEndogenous) {
      vacated.push_back(c - kEndogenous);
      c = kOutExogenous;
      --m_nDependent;
    } else if (!dependent && c >= 0 && c < kEndogenous) {
      vacated.push_back(c);
      c = kOutExogenous;
      --m_nIndependent;
    }
    Paint(r, c);
    table.Send(1083, 0, r);
  }
  Renumber(m_work, vacated, dependent != 0);
  // The counter was lowered in the loop, so it now states how many entries the column must hold
  // without gaps.
  CompactColumn(dependent ? 1 : 2, vacated, dependent ? m_nDependent : m_nIndependent);
  CountKinds();
  m_bChanged = 1;
}

// Empties the vacated cells, then fills each gap among the first count rows with the next text
// below it. A, B, C, D with position 1 vacated becomes A, C, D, the same order that Renumber gives
// the codes.
void CSelectObsDlg::CompactColumn(unsigned column, const std::vector<int>& vacated, int count) {
  for (int v : vacated)
    if (v >= 0) SetGridCellText(grid_, column, v, QString());
  const int rows = GridRowCount(grid_);
  for (int j = 0; j < count; ++j) {
    if (!GridCellText(grid_, column, j).isEmpty()) continue;
    for (int k = j + 1; k < rows; ++k) {
      const QString t = GridCellText(grid_, column, k);
      if (t.isEmpty()) continue;
      SetGridCellText(grid_, column, j, t);
      SetGridCellText(grid_, column, k, QString());
      break;
    }
  }
}

void CSelectObsDlg::StoreSelection() {
  CountKinds();
  if (!m_bChanged || m_pModel == nullptr) return;
  CKorstruct& k = *m_pModel;
  const bool obs = m_nMode == 1;
  CVarArray& vars = obs ? k.m_observed : k.m_latent;
  // The codes are stored even when the counts stay the same, for instance after two variables have
  // swapped kinds.
  for (std::size_t i = 0; i < m_work.size() && i < vars.size(); ++i) vars[i].nOrder = m_work[i].second;
  int32_t& dep = obs ? k.m_nNY : k.m_nNE;
  int32_t& ind = obs ? k.m_nNX : k.m_nNK;
  // Changed counts change the matrix dimensions, so the model is set up anew; with equal counts
  // its contents are kept.
  if (dep != m_nDependent || ind != m_nIndependent) {
    dep = m_nDependent;
    ind = m_nIndependent;
    k.InitModel(1);
  }
  std::memset(k.m_bRebuild, 2, sizeof k.m_bRebuild);
}

// ---------------------------------------------------------------- Model Parameters

CModelParamDlg::CModelParamDlg(QWidget* parent) : CSetupDialog(IDD, "Model Parameters", parent) {
  AddLabel(0, "Groups:");
  connect(AddCombo(9035), &QComboBox::activated, this, [this] { OnGroupSelChange(); });
  const struct {
    int id;
    const char* label;
  } statics[] = {{234, "Number of Groups"},
                 {219, "Number of Independent Observed Variables(X):"},
                 {222, "Number of Dependent Observed Variables(Y):"},
                 {225, "Number of Independent Latent Variables(KSI):"},
                 {228, "Number of Dependent Latent Variables(ETA):"},
                 {231, "Number of New Independent Parameters(AP):"},
                 {244, "Total Number of Free Parameters:"},
                 {237, "Model Type:"}};
  for (const auto& s : statics) {
    AddLabel(0, s.label);
    AddLabel(s.id, "");
  }
  AddList(200);
  NewRow();
  AddLabel(0, "Matrix Form:");
  connect(AddCombo(195), &QComboBox::activated, this, [this] { OnFormSelChange(); });
  AddLabel(0, "Matrix Mode:");
  connect(AddCombo(197), &QComboBox::activated, this, [this] { OnModeSelChange(); });
  connect(AddCheck(213, "New Parameters"), &QCheckBox::clicked, this, [this] { OnNewParams(); });
  NewRow();
  auto* spin = new QSpinBox(this);
  spin->setObjectName("9007");
  spin->setRange(0, 32767);
  // The spin box writes the edit field and the edit field writes label 231. Nothing writes back to
  // the spin box, so the signals cannot run in a circle.
  connect(AddEdit(216), &QLineEdit::textChanged, this, [this](const QString& t) { SetText(231, t); });
  AddControl(spin);  // the up-down beside its number
  connect(spin, &QSpinBox::valueChanged, this, [this](int v) { SetText(216, QString::number(v)); });
  connect(AddButton(103, "Default"), &QPushButton::clicked, this, [this] { OnDefault(); });
  connect(AddButton(192, "Specify"), &QPushButton::clicked, this, [this] { OnSpecify(); });
  AddEndButtons(true, false);
  LayOut(2);
  connect(List(200), &QListWidget::currentRowChanged, this, [this] { OnMatrixSelChange(); });
  connect(Button(IDNEXT), &QAbstractButton::clicked, this, [this] {
    ApplyFormsAndModes();
    done(IDNEXT);
  });
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] {
    ApplyFormsAndModes();
    done(IDOK);
  });
  // OnSpecify opens the matrix entry dialog through this member, so the way it is run can be
  // replaced.
  runEntry = [](CMatrixEntryDlg& d) { return korapp::services().runModal(d, CMatrixEntryDlg::IDD); };
}

// The order of this result is the order of the lines in list 200. ReadListBack pairs lines with it
// by index, so the matrix sizes must not change between filling the list and reading it. BE is
// left out unless it has at least two elements.
std::vector<int> CModelParamDlg::Listed() const {
  std::vector<int> out;
  for (int m = 0; m < 13; ++m)
    if (m_pModel->m_dim[m].size != 0 && (m != kBE || m_pModel->m_dim[m].size >= 2)) out.push_back(m);
  return out;
}

namespace {
// A list line; initial and rewritten lines alike.
QString ListLine(int m, int form, int mode) {
  // Matrices 9 to 12 have a mode but no form. The text is also the storage that ReadListBack
  // parses, so form and mode must appear with the exact wording of the tables; the remainders keep
  // an out-of-range code inside them.
  if (m >= 9) return QString("%1            %2").arg(g_matrixNames[m], kModeNames[mode % 6]);
  if (FormHasMode(form)) return QString("%1    %2, %3").arg(g_matrixNames[m], kFormNames[form % 9], kModeNames[mode % 6]);
  return QString("%1    %2").arg(g_matrixNames[m], kFormNames[form % 9]);
}

// The matrix whose name begins the line (the longest such name).
int LineMatrix(const QString& line) {
  int found = -1;
  // Taking the longest match matters when one matrix name is the beginning of another. The result
  // is -1 when no name fits.
  for (int m = 0; m < 13; ++m)
    if (line.startsWith(g_matrixNames[m]) &&
        (found < 0 || std::strlen(g_matrixNames[m]) > std::strlen(g_matrixNames[found])))
      found = m;
  return found;
}

int FindName(const QString& text, const char* const* names, int count) {
  for (int k = 0; k < count; ++k)
    if (text.contains(names[k])) return k;
  return -1;
}

// The part of a line after its matrix name.
QString LineTail(const QString& line) {
  const int m = LineMatrix(line);
  return m < 0 ? line : line.mid(static_cast<qsizetype>(std::strlen(g_matrixNames[m])));
}

int LineMode(const QString& tail) {
  // the longest mode name first: "Same Pattn. & St. Values" holds no other, but "Free"/"Fixed" are plain
  int found = -1;
  for (int k = 0; k < 6; ++k)
    if (tail.contains(kModeNames[k]) && (found < 0 || std::strlen(kModeNames[k]) > std::strlen(kModeNames[found])))
      found = k;
  return found;
}
}  // namespace

void CModelParamDlg::FillList(const uint8_t* form, const uint8_t* mode) {
  QListWidget* list = List(200);
  // Clearing and refilling would otherwise fire currentRowChanged and run OnMatrixSelChange on a
  // half-built list.
  list->blockSignals(true);
  list->clear();
  for (int m : Listed()) list->addItem(ListLine(m, m < 9 ? form[m] : 0, mode[m]));
  list->blockSignals(false);
}

void CModelParamDlg::OnInitDialog() {
  CKorstruct& k = *m_pModel;
  QComboBox* groups = Combo(9035);
  groups->clear();
  for (int g = 0; g < k.m_nGroups; ++g) groups->addItem(QString::fromLatin1(k.m_groups[g].szName));
  // The group kept from before may no longer exist, so it is brought into range; without groups it
  // becomes 0.
  m_nCurGroup = std::clamp(m_nCurGroup, 0, std::max(0, k.m_nGroups - 1));
  groups->setCurrentIndex(m_nCurGroup);
  Enable(9035, k.m_nGroups >= 2);
  SetText(234, QString::number(k.m_nGroups));
  SetText(219, QString::number(k.m_nNX));
  SetText(222, QString::number(k.m_nNY));
  SetText(225, QString::number(k.m_nNK));
  SetText(228, QString::number(k.m_nNE));
  SetText(231, QString::number(k.m_nAP));
  m_choices.assign(static_cast<std::size_t>(k.m_nGroups), {});
  m_changed.assign(static_cast<std::size_t>(k.m_nGroups), {});
  for (int g = 0; g < k.m_nGroups; ++g) {
    // In a row of m_choices the forms take indices 0 to 8 and the modes start at 14, so the mode
    // of matrix 3 is found at 17. The other methods rely on the same offsets.
    for (int m = 0; m < 9; ++m) m_choices[g][m] = k.m_groups[g].form[m];
    for (int m = 0; m < 13; ++m) m_choices[g][14 + m] = k.m_groups[g].mode[m];
  }
  List(200)->clear();
  SetText(237, "");
  m_nCurMatrix = -1;
  // Types 1 to 5 take their label from this table, so type 4 with means reads "Sub-model 3B with
  // mean structure". Type 6 is the full model, and for any other type the method ends with the
  // matrix list empty.
  static const char* const kTypes[5] = {"1", "2", "3A", "3B", "3C"};
  const QString means = k.m_bMeans ? " with mean structure" : "";
  if (k.m_nModelType >= 1 && k.m_nModelType <= 5) SetText(237, QString("Sub-model %1").arg(kTypes[k.m_nModelType - 1]) + means);
  else if (k.m_nModelType == 6) SetText(237, "Full structural model" + means);
  else return;
  FillList(k.m_groups[m_nCurGroup].form, k.m_groups[m_nCurGroup].mode);
  SetText(244, QString::number(k.m_nFreeParams));
  SetCheck(213, k.m_nAP > 0);
  SetText(216, QString::number(k.m_nAP));
  for (int id : {216, 9007}) Enable(id, k.m_nAP >= 1);
}

void CModelParamDlg::FillFormModeCombos(bool groupModes) {
  QComboBox* forms = Combo(195);
  QComboBox* modes = Combo(197);
  forms->clear();
  modes->clear();
  // Each row lists the forms allowed for one matrix, as indices into kFormNames: matrix 2 offers
  // Zero Matrix, Sub-Diagonal and Full Matrix, in that order.
  static const std::vector<int> kForms[9] = {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {6, 7, 2},  {0, 1, 2, 3, 4}, {0, 1, 5, 8},
                                             {5, 6, 1},       {5, 6, 1},       {5, 6, 1}, {2}};
  if (m_nCurMatrix < 0) return;
  if (m_nCurMatrix < 9) {
    // A current form that the matrix does not allow leaves the first entry selected.
    int sel = 0;
    for (int f : kForms[m_nCurMatrix]) {
      if (f == m_nCurForm) sel = forms->count();
      forms->addItem(kFormNames[f]);
    }
    forms->setCurrentIndex(sel);
  }
  if (m_nCurMatrix >= 9 || FormHasMode(m_nCurForm)) {
    // TH can only be Fixed. The four modes after Free are offered only when groupModes is set, and
    // a current mode beyond the offered ones shows as Fixed.
    const int n = m_nCurMatrix == kTH ? 1 : groupModes ? 6 : 2;
    for (int d = 0; d < n; ++d) modes->addItem(kModeNames[d]);
    modes->setCurrentIndex(m_nCurMode < n ? m_nCurMode : 0);
  }
}

void CModelParamDlg::OnMatrixSelChange() {
  QListWidgetItem* item = List(200)->currentItem();
  if (item == nullptr) return;
  const QString line = item->text();
  // Matrix, form and mode are recovered from the line's text, because the list items carry no
  // other data.
  m_nCurMatrix = LineMatrix(line);
  const QString tail = LineTail(line);
  m_nCurForm = m_nCurMatrix < 9 ? FindName(tail, kFormNames, 9) : -1;
  m_nCurMode = 0;
  if (m_nCurMatrix >= 9 || FormHasMode(m_nCurForm)) m_nCurMode = std::max(0, LineMode(tail));
  FillFormModeCombos(m_pModel->m_nGroups >= 2);
}

void CModelParamDlg::OnFormSelChange() {
  QListWidget* list = List(200);
  const int row = list->currentRow();
  const int form = FindName(Combo(195)->currentText(), kFormNames, 9);
  // Choosing the form that is already set does nothing, which spares rewriting the line, and
  // matrices from 9 on have no form to change.
  if (row < 0 || form < 0 || form == m_nCurForm || m_nCurMatrix < 0 || m_nCurMatrix >= 9) return;
  // The old form carried no mode, so the new one starts as Fixed; otherwise the mode is carried
  // over.
  if (!FormHasMode(m_nCurForm)) m_nCurMode = 0;
  m_nCurForm = form;
  m_choices[m_nCurGroup][m_nCurMatrix] = static_cast<uint8_t>(form);
  // Removing the line moves the current row, which would call OnMatrixSelChange and overwrite the
  // state just set.
  list->blockSignals(true);
  delete list->takeItem(row);
  list->insertItem(row, ListLine(m_nCurMatrix, form, m_nCurMode));
  list->setCurrentRow(row);
  list->blockSignals(false);
  if (FormHasMode(form)) FillFormModeCombos(false);
  else Combo(197)->clear();
}

void CModelParamDlg::OnModeSelChange() {
  if (m_nCurMatrix < 0 || !(m_nCurMatrix >= 9 || FormHasMode(m_nCurForm))) return;
  QListWidget* list = List(200);
  const int row = list->currentRow();
  const int mode = LineMode(Combo(197)->currentText());
  // An unchanged or unrecognised mode ends here, before the stored choice is touched.
  if (row < 0 || mode < 0 || mode == m_nCurMode) return;
  m_nCurMode = mode;
  m_choices[m_nCurGroup][14 + m_nCurMatrix] = static_cast<uint8_t>(mode);
  list->blockSignals(true);
  delete list->takeItem(row);
  list->insertItem(row, ListLine(m_nCurMatrix, m_nCurMatrix < 9 ? m_nCurForm : 0, mode));
  list->setCurrentRow(row);
  list->blockSignals(false);
}

void CModelParamDlg::ReadListBack() {
  QListWidget* list = List(200);
  // Line i belongs to entry i of Listed(), so the matrix comes from the position and only form and
  // mode from the text.
  const std::vector<int> listed = Listed();
  auto& row = m_choices[m_nCurGroup];
  for (int i = 0; i < list->count() && i < static_cast<int>(listed.size()); ++i) {
    const int m = listed[static_cast<std::size_t>(i)];
    const QString tail = LineTail(list->item(i)->text());
    int form = -1;
    if (m < 9) {
      form = FindName(tail, kFormNames, 9);
      if (form >= 0) row[m] = static_cast<uint8_t>(form);
    }
    // When the form carries no mode the line shows none, and the mode stored earlier stays in
    // place.
    if (m >= 9 || FormHasMode(form)) {
      const int mode = LineMode(tail);
      if (mode >= 0) row[14 + m] = static_cast<uint8_t>(mode);
    }
  }
}

void CModelParamDlg::OnGroupSelChange() {
  const int g = Combo(9035)->currentIndex();
  if (g < 0 || g == m_nCurGroup) return;
  // Must come before m_nCurGroup changes, because ReadListBack writes to the row of the current
  // group and would otherwise put the old list into the new group.
  ReadListBack();
  m_nCurGroup = g;
  uint8_t form[14] = {}, mode[14] = {};
  for (int m = 0; m < 9; ++m) form[m] = m_choices[g][m];
  for (int m = 0; m < 13; ++m) mode[m] = m_choices[g][14 + m];
  FillList(form, mode);
}

// The defaults go into the model directly and the list is redrawn from it; the shown group's row
// of m_choices follows when ReadListBack next runs.
void CModelParamDlg::OnDefault() {
  CKorstruct& k = *m_pModel;
  k.SetDefaultForms(1);
  // Model type 5, shown as sub-model 3C, gets a Fixed PH in the current group instead of the
  // general default.
  if (k.m_nModelType == 5) k.m_groups[m_nCurGroup].mode[kPH] = 0;
  FillList(k.m_groups[m_nCurGroup].form, k.m_groups[m_nCurGroup].mode);
}

void CModelParamDlg::ApplyFormsAndModes() {
  CKorstruct& k = *m_pModel;
  // Nothing is applied for a model without a type or before OnInitDialog has filled the choices.
  if (k.m_nModelType == 0 || m_choices.empty()) return;
  ReadListBack();
  // one entry per group and matrix, as the forms are applied
  std::vector<int> mask(static_cast<std::size_t>(std::max(k.m_nGroups, 1)) * 14, 0);
  for (int g = 0; g < k.m_nGroups; ++g) {
    GROUPSTRUCT& grp = k.m_groups[g];
    for (int m = 0; m < 13; ++m) {
      // The mask has 14 entries per group, so matrix 3 of group 1 is marked at 1 * 14 + 3 = 17.
      // Only entries that differ from the model are marked.
      if (m < 9 && grp.form[m] != m_choices[g][m]) {
        grp.form[m] = m_choices[g][m];
        mask[static_cast<std::size_t>(g * 14 + m)] = 1;
      }
      // The form was stored just above, so this tests the new form: a matrix that has just become
      // full can take a mode in the same pass.
      if ((m >= 9 || FormHasMode(grp.form[m])) && grp.mode[m] != m_choices[g][14 + m]) {
        grp.mode[m] = m_choices[g][14 + m];
        mask[static_cast<std::size_t>(g * 14 + m)] = 1;
        // The flags are raised only from 0, so a stronger value set earlier, such as the 2 from
        // StoreSelection, is not lowered.
        if (k.m_bRebuild[0] == 0) std::memset(k.m_bRebuild, 1, sizeof k.m_bRebuild);
      }
    }
  }
  // The number is taken only while the box is ticked, and text that is not a number counts as 0.
  if (IsChecked(213)) k.m_nAP = Text(216).toInt();
  k.ApplyForms(mask.data(), 0);
}

void CModelParamDlg::OnSpecify() {
  // The choices are applied first, so that the cell dialog opens on parameters that match the
  // forms on screen.
  ApplyFormsAndModes();
  QListWidgetItem* item = List(200)->currentItem();
  if (item == nullptr) return;
  const int m = LineMatrix(item->text());
  if (m < 0) return;
  const int form = m < 9 ? m_choices[m_nCurGroup][m] : -1;
  // These forms fix every cell themselves, which leaves nothing to specify. Diagonal, full,
  // symmetric and sub-diagonal forms pass, as do the matrices after TD.
  if (m <= kTD && (form == 0 || form == 3 || form == 4 || form == 6 || form == 8)) {
    Message("Under matrix forms of identity or zero or std-symmetric, further specification is not allowed!",
            korapp::kIconInformation);
    return;
  }
  CMatrixEntryDlg dlg(m, m_nCurForm, m_nCurGroup, this);
  dlg.SetModel(m_pModel);
  // Reads dimensions and values from the model, so SetModel has to come first.
  dlg.OnInitDialog();
  // Marking cells free or fixed alters the number of free parameters, so the label is refreshed
  // after OK.
  if (runEntry(dlg) == IDOK) SetText(244, QString::number(m_pModel->m_nFreeParams));
}

void CModelParamDlg::OnNewParams() {
  for (int id : {216, 9007}) Enable(id, IsChecked(213));
}

// ---------------------------------------------------------------- Matrix Data Entry

CMatrixEntryDlg::CMatrixEntryDlg(int matrix, int form, int group, QWidget* parent)
    : CSetupDialog(IDD, "Matrix Data Entry", parent), m_nMatrix(matrix), m_nForm(form), m_nGroup(group) {
  // The numbers given to OnMark are cell statuses: 2 for free and 1 for fixed.
  connect(AddButton(126, "&Free"), &QPushButton::clicked, this, [this] { OnMark(2); });
  connect(AddButton(133, "F&ix"), &QPushButton::clicked, this, [this] { OnMark(1); });
  connect(AddButton(103, "&Default"), &QPushButton::clicked, this, [this] { OnDefault(); });
  AddLabel(0, "Legend");
  const struct {
    int id;
    const char* text;
    const char* colour;
  } legend[] = {{415, "Fix", "#FFFF00"}, {418, "Free", "#00FF00"}, {422, "Constrained", "#0000FF"},
                {420, "Unavailable", "#00FFFF"}};
  for (const auto& l : legend) {
    AddLabel(l.id, "")->setStyleSheet(QString("background-color: %1").arg(l.colour));
    AddLabel(0, l.text);
  }
  AddEndButtons(false, false);
  LayOut(4);
  AddGrid(this, grid_, 9000, 50, 4);
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

// Storage kind 1 keeps only the lower triangle row by row, so row 0 holds 1 element and row 2
// holds 3, and a 3 by 3 matrix takes 6. Other matrices hold all their columns in each row.
int CMatrixEntryDlg::Held(int row) const { return MatrixStorage(m_nMatrix) == 1 ? row + 1 : m_nCols; }

void CMatrixEntryDlg::Colour(int row, int column, int status) {
  ColourCell(grid_, static_cast<unsigned>(column), row, {kStatusColour[status], kLeft, kLeft, kLeft});
}

namespace {
// Names of the variables of one kind by their position (0 Y, 1 X, 2 Eta, 3 Ksi).
std::vector<QString> KindNames(const CKorstruct& k, int kind, int count) {
  // Positions that no variable claims keep an empty name, and the result has count entries, so it
  // can be indexed by row or column.
  std::vector<QString> names(static_cast<std::size_t>(std::max(count, 0)));
  const bool latent = kind >= 2;
  const bool endo = kind == 0 || kind == 2;
  const CVarArray& vars = latent ? k.m_latent : k.m_observed;
  const int n = std::min(latent ? k.m_nLatent : k.m_nObserved, vars.GetSize());
  for (int i = 0; i < n; ++i) {
    const int32_t o = vars[static_cast<std::size_t>(i)].nOrder;
    const int32_t pos = endo ? o - kEndogenous : o;
    // Variables that are not selected or are of the other kind are passed over; the rest go to the
    // slot of their position, so code kEndogenous + 1 names slot 1 of a Y or Eta list.
    if (o < 0 || (endo != (o >= kEndogenous))) continue;
    if (pos >= 0 && pos < count) names[static_cast<std::size_t>(pos)] = QString::fromLatin1(vars[static_cast<std::size_t>(i)].szName);
  }
  return names;
}
}  // namespace

void CMatrixEntryDlg::OnInitDialog() {
  const CKorstruct& k = *m_pModel;
  m_nRows = k.m_dim[m_nMatrix].rows;
  m_nCols = k.m_dim[m_nMatrix].cols;
  // When a model has no latent variables on one side, the observed ones take their place in the
  // headings: Y for Eta and X for Ksi.
  const int eta = k.m_nNE > 0 ? 2 : 0, ksi = k.m_nNK > 0 ? 3 : 1;
  int rowKind = 0, colKind = -1;
  switch (m_nMatrix) {
    case kLY: rowKind = 0; colKind = 2; break;
    case kLX: rowKind = 1; colKind = 3; break;
    case kBE: case kPS: rowKind = colKind = eta; break;
    // With neither Eta nor Ksi, GA links Y rows to X columns directly; otherwise its rows are Eta
    // and only the columns may fall back to X.
    case kGA:
      if (k.m_nNE == 0 && k.m_nNK == 0) rowKind = 0, colKind = 1;
      else rowKind = 2, colKind = ksi;
      break;
    case kPH: rowKind = colKind = ksi; break;
    case kTE: rowKind = colKind = 0; break;
    case kTD: rowKind = colKind = 1; break;
    case kTH: rowKind = 1; colKind = 0; break;
    // From here on the matrices are vectors: colKind stays -1 and the single column gets an empty
    // heading.
    case kTY: rowKind = 0; break;
    case kTX: rowKind = 1; break;
    case kAL: rowKind = eta; break;
    default: rowKind = ksi; break;
  }
  const std::vector<QString> rowNames = KindNames(k, rowKind, m_nRows);
  const std::vector<QString> colNames = colKind >= 0 ? KindNames(k, colKind, m_nCols) : std::vector<QString>(1);
  setWindowTitle(QString("Elements and Values for %1").arg(g_matrixNames[m_nMatrix]));
  // Cells start as unavailable, so those that the storage does not hold, such as the upper half of
  // a triangle, need no further step.
  m_status.assign(static_cast<std::size_t>(m_nRows), std::vector<int>(static_cast<std::size_t>(m_nCols), 3));
  const CTblRef table = grid_.GetTableRef();
  table.Send(1025);
  table.Send(1032, static_cast<quintptr>(m_nCols));
  for (int c = 0; c < m_nCols; ++c) {
    ModifyGridWord(table, 1033, 1034, 0x100, 0x200, static_cast<quintptr>(c));
    table.Send(1036, static_cast<quintptr>(c), korutils::kNumericColumn);
    QString h = c < static_cast<int>(colNames.size()) ? colNames[static_cast<std::size_t>(c)] : QString();
    table.Send(1044, static_cast<quintptr>(c), reinterpret_cast<qintptr>(&h));
    SetColumnWidth(grid_, static_cast<quintptr>(c), 45);
  }
  const int base = k.GetMatrixBase(m_nGroup, m_nMatrix);
  std::vector<double> values(static_cast<std::size_t>(m_nCols));
  // before counts the elements stored in the rows above. In a triangle, row 2 starts after 1 + 2 =
  // 3 elements, so cell (2, 1) is at base + 4; in a full matrix of 4 columns it is at base + 9.
  // SaveMatrixValues must walk in the same way.
  for (int r = 0, before = 0; r < m_nRows; before += Held(r), ++r) {
    std::fill(values.begin(), values.end(), 0.0);
    for (int c = 0; c < Held(r); ++c) {
      const int idx = base + before + c;
      if (idx < 0 || idx >= k.m_params.GetSize()) continue;
      const PARAMSTRUCT& p = k.m_params[static_cast<std::size_t>(idx)];
      values[static_cast<std::size_t>(c)] = p.dValue;
      int& s = m_status[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      // Under the diagonal form a cell off the diagonal is unavailable whatever its parameter
      // says. Otherwise number 0 means fixed and a positive number free, or constrained if other
      // parameters share it; a negative number leaves the cell unavailable.
      if (m_nForm == 1 && c != r) s = 3;
      else if (p.nNumber == 0) s = 1;
      else if (p.nNumber > 0) s = k.IsParamShared(idx) ? 4 : 2;
    }
    // Here the row is passed as an array of m_nCols doubles, not as text, so AppendRow cannot be
    // used.
    table.Send(1254, 0, reinterpret_cast<qintptr>(values.data()));
    table.Send(1065, 0, -1);
    QString head = rowNames[static_cast<std::size_t>(r)];
    table.Send(1163, 0, reinterpret_cast<qintptr>(&head));
  }
  PaintCellsByStatus();
  table.Send(1119, 2);
  ModifyGridWord(table, 1175, 1176, 0x40000, 0);
  ModifyGridWord(table, 1026, 1027, 0x100000, 0);
  ModifyGridWord(table, 1175, 1176, 0, 0x10000);
  ModifyGridWord(table, 1026, 1027, 0x200000, 0);
  ModifyGridWord(table, 1175, 1176, 0, 0x20000);
  ModifyGridWord(table, 1033, 1034, 0x01, 0x02, korutils::kHeaderColumn);
  int32_t block[4] = {0, 0, 0, 0};
  table.Send(1226, 0, reinterpret_cast<qintptr>(block));
}

void CMatrixEntryDlg::PaintCellsByStatus() {
  for (int r = 0; r < m_nRows; ++r)
    for (int c = 0; c < m_nCols; ++c) {
      const int s = m_status[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      if (s == 0) return;
      if (s >= 1 && s <= 4) Colour(r, c, s);
    }
}

void CMatrixEntryDlg::OnMark(int status) {
  const CTblRef table = grid_.GetTableRef();
  table.Send(1119, 2);
  // Cells outside the matrix are ignored, which also covers a grid that reports no current cell.
  // The old status is examined before it is overwritten, because losing a constrained cell makes
  // OnOK ask first.
  auto mark = [&](int r, int c) {
    if (r < 0 || r >= m_nRows || c < 0 || c >= m_nCols) return;
    int& s = m_status[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    if (s != status) m_bChanged = 1;
    if (s == 4) m_bConstrainedChanged = 1;
    s = status;
  };
  const std::vector<int> rows = SelectedGridRows(grid_);
  int32_t block[4] = {};
  // Whole selected rows come first, then a marked block, and only without either the current cell.
  if (!rows.empty()) {
    for (int r : rows) {
      for (int c = 0; c < m_nCols; ++c) mark(r, c);
      table.Send(1083, 0, r);
    }
  } else if (table.Send(1225, 0, reinterpret_cast<qintptr>(block)) == 0) {
    // The block holds first row, first column, last row and last column, both ends included: {1,
    // 0, 2, 1} marks four cells. Only the low 16 bits of the column values are used.
    for (int r = block[0]; r <= block[2]; ++r)
      for (int c = block[1] & 0xFFFF; c <= (block[3] & 0xFFFF); ++c) mark(r, c);
    table.Send(1226, 0, reinterpret_cast<qintptr>(block));
  } else {
    const int r = static_cast<int>(table.Send(1060)), c = static_cast<int>(table.Send(1061) & 0xFFFF);
    mark(r, c);
    int32_t one[4] = {r, c, r, c};
    table.Send(1226, 0, reinterpret_cast<qintptr>(one));
  }
  PaintCellsByStatus();
}

void CMatrixEntryDlg::OnDefault() {
  grid_.GetTableRef().Send(1119, 2);
  for (auto& row : m_status) std::fill(row.begin(), row.end(), 3);
  PaintDefaultPattern();
}

void CMatrixEntryDlg::PaintDefaultPattern() {
  const GROUPSTRUCT& grp = m_pModel->m_groups[static_cast<std::size_t>(m_nGroup)];
  const int f = m_nMatrix < 9 ? grp.form[m_nMatrix] : -1;
  const int d = grp.mode[m_nMatrix];
  const CTblRef table = grid_.GetTableRef();
  // Only modes 0 and 1 have a colour of their own; under the modes that refer to other groups the
  // cell keeps the colour it has.
  auto byMode = [&](int r, int c) {
    if (d == 0) Colour(r, c, 1);
    else if (d == 1) Colour(r, c, 2);
  };
  auto unavailable = [&](int r, int c) {
    Colour(r, c, 3);
    const double zero = 0.0;
    grid_.GetCell(static_cast<unsigned>(c), r).Activate();
    table.Send(1078, 0, reinterpret_cast<qintptr>(&zero));
  };
  for (int r = 0; r < m_nRows; ++r)
    for (int c = 0; c < m_nCols; ++c) {
      // The pattern follows form and mode: full matrices are coloured throughout, symmetric ones
      // in the lower triangle, diagonal ones on the diagonal alone. A sub-diagonal BE ignores the
      // mode, so cell (2, 1) is free while (1, 1) and (1, 2) are fixed.
      if ((m_nMatrix <= kGA && f != 1 && f != 7) || m_nMatrix >= kTH) byMode(r, c);
      else if (m_nMatrix == kBE && f == 7) Colour(r, c, c < r ? 2 : 1);
      else if (m_nMatrix >= kPH && m_nMatrix <= kTD && f != 1) {
        if (c <= r) byMode(r, c);
        else unavailable(r, c);
      } else if (m_nMatrix != kBE && f == 1) {
        if (c == r) byMode(r, c);
        else unavailable(r, c);
      }
    }
  std::vector<double> zeros(static_cast<std::size_t>(m_nCols), 0.0);
  for (int r = 0; r < m_nRows; ++r) {
    grid_.GetCell(0, r).Activate();
    table.Send(1078, 0, reinterpret_cast<qintptr>(zeros.data()));
  }
}

void CMatrixEntryDlg::OnOK() {
  grid_.GetTableRef().Send(1119, 2);
  if (m_bChanged) {
    // Answering No returns with the dialog open and the marks kept. Answering Yes stores the cells
    // but does not remove the constraints themselves.
    if (m_bConstrainedChanged &&
        !Ask("Some of the constrained parameters have been\nchanged, you need to manually delete those "
             "constraints\nDo you want to continue?"))
      return;
    SaveMatrixValues();
    // Raised only from 0, so a higher value already waiting in the flags survives.
    if (m_pModel->m_bRebuild[0] == 0) std::memset(m_pModel->m_bRebuild, 1, sizeof m_pModel->m_bRebuild);
    m_bChanged = 0;
  }
  done(IDOK);
}

void CMatrixEntryDlg::SaveMatrixValues() {
  CKorstruct& k = *m_pModel;
  const int base = k.GetMatrixBase(m_nGroup, m_nMatrix);
  std::vector<double> buffer(static_cast<std::size_t>(std::max(m_nCols, 1)));
  std::vector<CKorstruct::ParamEdit> edits;
  for (int r = 0, before = 0; r < m_nRows; before += Held(r), ++r) {
    CTblRef line = grid_.GetLineRef(r);
    line.Select();
    line.Send(1066, 0, reinterpret_cast<qintptr>(buffer.data()));
    for (int c = 0; c < Held(r); ++c) {
      const int s = m_status[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      // Only fixed and free cells are written, so unavailable and constrained ones keep their
      // stored parameter. The second member tells whether the parameter is free.
      if (s == 1 || s == 2) edits.push_back({base + before + c, s == 2, buffer[static_cast<std::size_t>(c)]});
    }
  }
  // The edits are collected and handed over in one call, so the indices worked out from base stay
  // valid during the whole walk.
  k.EditParams(edits);
}

// ---------------------------------------------------------------- TALMORE Outputs

namespace {
// These controls are switched together by check box 9011. The box itself is not in the list, so it
// can be unticked again.
constexpr int kTalOptionControls[] = {286, 358, 360, 363, 366, 369, 371, 373, 353, 381, 354, 406, 385, 9013, 9012, 289, 404, 122};
}

CTalOutputsDlg::CTalOutputsDlg(QWidget* parent) : CSetupDialog(IDD, "TALMORE Outputs", parent) {
  AddLabel(0, "Method of Estimation");
  AddLabel(0, "");
  for (int k = 0; k < 7; ++k) {
    auto* b = new QRadioButton(CEstimationsDlg::kMethodTexts[k], this);
    b->setObjectName(QString::number(CEstimationsDlg::kMethodButtons[k]));
    // Qt's own exclusive grouping is turned off, which allows a state with no method selected;
    // ShowMethod sets the buttons instead when one is switched on.
    b->setAutoExclusive(false);
    connect(b, &QRadioButton::clicked, this, [this, k](bool on) {
      if (on) CEstimationsDlg::ShowMethod(*this, k);
    });
  }
  connect(AddCheck(381, "Set Check Admissibility to"), &QCheckBox::clicked, this,
          [this] { Enable(354, IsChecked(381)); });
  AddEdit(354);
  AddLabel(0, "Maximum Number of Iterations");
  AddEdit(353);
  AddLabel(0, "Number of Decimals (0-8) in the Output");
  AddEdit(404);
  AddCheck(385, "Print Residuals");
  AddCheck(406, "Wide Print");
  connect(AddCheck(9013, "Save Sigma (fitted matrix)"), &QCheckBox::clicked, this,
          [this] { Enable(286, IsChecked(9013)); });
  AddEdit(286, 0);  // names whole: one that does not fit is refused by OK
  connect(AddCheck(9012, "Crossvalidate File"), &QCheckBox::clicked, this, [this] { Enable(289, IsChecked(9012)); });
  AddEdit(289, 0);
  connect(AddCheck(9011, "Select KORVEL Outputs"), &QCheckBox::clicked, this, [this] { OnSelectKorvelOutputs(); });
  AddCheck(122, "Invoke Path Diagram");
  AddEndButtons(false, false);
  connect(AddButton(103, "Default"), &QPushButton::clicked, this, [this] { OnDefault(); });
  LayOut(2);
  int row = 200;
  // Rows from 200 on lie below those that LayOut has filled, and each method button spans both
  // columns.
  for (int id : CEstimationsDlg::kMethodButtons) GridLayout()->addWidget(Control(id), row++, 0, 1, 2);
  connect(Button(IDOK), &QAbstractButton::clicked, this, [this] { OnOK(); });
}

void CTalOutputsDlg::OnInitDialog() {
  const CKorstruct& k = *m_pModel;
  CEstimationsDlg::ShowMethod(*this, k.m_nMethod);
  SetText(353, QString::number(k.m_nIterations));
  SetCheck(381, k.m_nAdmissibility > 0);
  SetText(354, QString::number(k.m_nAdmissibility));
  Enable(354, k.m_nAdmissibility > 0);
  SetCheck(406, k.m_bWidePrint != 0);
  SetCheck(385, k.m_bPrint[1] != 0);
  SetCheck(9013, k.m_bSave[16] != 0);
  SetCheck(9012, k.m_bCrossValidate != 0);
  SetCheck(122, k.m_bPathDiagram != 0);
  const QString stem = QString::fromStdString(k.m_strStem);
  // A stored name is shown only if saving is on and the name is not empty. Otherwise the field
  // proposes one from the project's stem, so a stem "fit" gives fit.sis here and fit.cvf below.
  SetText(286, k.m_bSave[16] && k.m_szSaveFile[16][0] ? QString::fromLatin1(k.m_szSaveFile[16]) : stem + ".sis");
  Enable(286, k.m_bSave[16] != 0);
  SetText(289, k.m_bCrossValidate && k.m_szCrossValidateFile[0] ? QString::fromLatin1(k.m_szCrossValidateFile)
                                                                 : stem + ".cvf");
  Enable(289, k.m_bCrossValidate != 0);
  SetText(404, QString::number(k.m_nDecimals));
  SetCheck(9011, k.m_bKorvelOutput == 1);
  // Must stay the last step, because the lines above enable some of the same controls
  // individually.
  if (k.m_bKorvelOutput == 1)
    for (int id : kTalOptionControls) Enable(id, false);
}

void CTalOutputsDlg::OnSelectKorvelOutputs() {
  // The click arrives after the box has toggled, so a ticked box disables the TALMORE options and
  // an unticked one enables them.
  const bool on = !IsChecked(9011);
  for (int id : kTalOptionControls) Enable(id, on);
}

void CTalOutputsDlg::OnDefault() {
  // The value -1 stands for no particular method, unlike the 0 to 6 that the buttons pass.
  CEstimationsDlg::ShowMethod(*this, -1);
  SetText(353, "0");
  SetCheck(381, true);
  SetText(354, "20");
  Enable(354, true);
}

namespace {
int32_t LeadingInt(const QString& text) {
  // Reads the number at the start of the text and ignores what follows: "12abc" gives 12, where
  // toInt would give 0. Text without a leading number, or none at all, gives 0.
  const QByteArray b = text.trimmed().toLatin1();
  return static_cast<int32_t>(std::strtol(b.constData(), nullptr, 10));
}
}  // namespace

void CTalOutputsDlg::OnOK() {
  CKorstruct& k = *m_pModel;
  // the file names whole before anything is stored: a refused one keeps the dialog open
  if (!IsChecked(9011) && ((IsChecked(9013) && !Text(286).isEmpty() &&
                            FileNameForField<sizeof k.m_szSaveFile[16]>(Text(286), QString()).isEmpty()) ||
                           (IsChecked(9012) && !Text(289).isEmpty() &&
                            FileNameForField<sizeof k.m_szCrossValidateFile>(Text(289), QString()).isEmpty())))
    return;
  k.m_bKorvelOutput = IsChecked(9011) ? 1 : 0;
  // With the KORVEL outputs chosen, the TALMORE options stay in the model as they were and
  // reappear when the box is unticked later.
  if (k.m_bKorvelOutput == 0) {
    k.m_nMethod = CEstimationsDlg::ReadMethod(*this, k.m_nMethod);
    k.m_nIterations = LeadingInt(Text(353));
    // The value 0 means that the check is off, which is how OnInitDialog decides whether to tick
    // the box.
    k.m_nAdmissibility = IsChecked(381) ? LeadingInt(Text(354)) : 0;
    k.m_nDecimals = LeadingInt(Text(404));
    k.m_bWidePrint = IsChecked(406);
    k.m_bPrint[1] = IsChecked(385);
    k.m_bPathDiagram = IsChecked(122);
    k.m_bSave[16] = IsChecked(9013);
    // The name is stored only while its box is ticked, so an earlier name outlives switching the
    // option off.
    if (k.m_bSave[16]) StoreFileName(k.m_szSaveFile[16], Text(286), QString());
    k.m_bCrossValidate = IsChecked(9012);
    if (k.m_bCrossValidate) StoreFileName(k.m_szCrossValidateFile, Text(289), QString());
  }
  // A second flag of 2 or more already asks for more than this page needs, so both flags are then
  // left alone.
  if (k.m_bRebuild[1] < 2) k.m_bRebuild[0] = k.m_bRebuild[1] = 1;
  done(IDOK);
}

}  // namespace korpath
