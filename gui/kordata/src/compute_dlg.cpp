// The Compute dialog: transformation lines typed or composed on a keypad, from the Alt keys
// and from variable names dragged or double-clicked into the box.
#include <QApplication>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/edit_dialogs.h"
#include "kordata/galvir_dialogs.h"
#include "korutils/dialog_layout.h"
#include "korutils/drag_drop.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

// These ids serve both as the buttons' object names and as the codes passed to OnKey. ID_DELETE
// and ID_BLANK have no button and are reached through the Alt keys alone; they are negative
// because OnAltKey keeps 0 for "no such key".
constexpr int ID_EDIT = 1097, ID_VARS = 1029, ID_ADD = 1444, ID_REMOVE = 1443, ID_OPTIONS = 1447;
constexpr int ID_BACKSPACE = 1380, ID_NEXT_LINE = 1298, ID_DELETE = -1, ID_BLANK = -2;
constexpr int kFunctionKeys[] = {1299, 1206, 1440, 1438, 1207};
// The digits 0 to 9 in order, then the decimal point. OnKey and OnAltKey calculate with 1143 to
// 1152, so that run must stay unbroken.
constexpr int kDigitKeys[] = {1143, 1144, 1145, 1146, 1147, 1148, 1149, 1150, 1151, 1152, 1042};
constexpr int kOperatorKeys[] = {1036, 1445, 1037, 1038, 1448, 1449};
// LOG, POW and LG, the words that open a line. LAG= is left out because it comes later in an LG
// line and is enabled by a rule of its own.
constexpr int kLineKeys[] = {1205, 1204, 1230};
constexpr int ID_EQUAL = 1040, ID_LAG = 1439;

// `separate` asks InsertText for a blank before the text when the character ahead of it is not
// white space already.
struct KeyText {
  int id;
  const char* caption;
  const char* text;
  bool separate;
};
const KeyText kInsertKeys[] = {
    {1042, ".", ".", false},         {ID_EQUAL, "=", "=", false},          {1036, "*", "* ", true},
    {1037, "-", "- ", true},         {1445, "+", "+ ", true},              {1038, "/", "/ ", true},
    {1448, "(", "(", true},          {1449, ")", ")", false},              {ID_NEXT_LINE, "Ne&xt line", "\n", false},
    {1206, "&n(0,1)", "NRAND", true}, {1207, "&u(0,1)", "URAND", true},     {1438, "&time", "TIME", true},
    {1440, "&sqrt", "Sqrt of ", true}, {1299, "&chisq", "ChiSq; df=", true},
};
// Like KeyText, but inserting the text also fixes the kind of the current line to `kind`.
struct LineKey {
  int id;
  const char* caption;
  const char* text;
  bool separate;
  int kind;
};
const LineKey kLineKeyTexts[] = {
    {1205, "&log", "LOG", false, CComputeDlg::kLog},
    {1204, "po&w", "POW", false, CComputeDlg::kPow},
    {1230, "L&G", "LG ", false, CComputeDlg::kLagNew},
    {ID_LAG, "l&ag", "LAG=", true, CComputeDlg::kLag},
};

}  // namespace

// ---- expression box ----

CComputeEdit::CComputeEdit(CComputeDlg* parent) : QPlainTextEdit(parent), dlg_(parent) {
  setObjectName(QString::number(ID_EDIT));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  viewport()->installEventFilter(this);  // drops land on the viewport
}

// Returns true for any drag event, including messages without a case here, so Qt's own handling
// never sees one. A drop inserts the list's selected variable at the caret, whatever point the
// mouse was released over.
bool CComputeEdit::dragMessage(QEvent* e) {
  if (!korutils::DragEvent::isDragEvent(e)) return false;
  auto* d = static_cast<korutils::DragEvent*>(e);
  switch (d->message()) {
    case korutils::kMsgMayDrop:
      setFocus();
      d->setAnswer(1);
      break;
    case korutils::kMsgDrop:
      dlg_->InsertVariable();
      d->setAnswer(1);
      break;
    case korutils::kMsgDragStart:
      if (d->word() == static_cast<quintptr>(ID_VARS)) new korapp::CDdcWnd(this, 2);
      d->setAnswer(0);
      break;
    default: break;
  }
  return true;
}

bool CComputeEdit::event(QEvent* e) { return dragMessage(e) || QPlainTextEdit::event(e); }

// Drag events sent to the viewport would bypass event(), so they are caught here and go through
// the same dragMessage.
bool CComputeEdit::eventFilter(QObject* watched, QEvent* e) {
  if (watched == viewport() && dragMessage(e)) return true;
  return QPlainTextEdit::eventFilter(watched, e);
}

// The key may change the line's text or move the caret to another line, so the kind is worked out
// again after the base class has handled it. UpdateKeypad comes last because it reads that kind.
void CComputeEdit::keyPressEvent(QKeyEvent* e) {
  dlg_->UpdateKeypad();
  QPlainTextEdit::keyPressEvent(e);
  dlg_->UpdateLineKind();
  dlg_->UpdateKeypad();
}

void CComputeEdit::mousePressEvent(QMouseEvent* e) {
  dlg_->UpdateKeypad();
  QPlainTextEdit::mousePressEvent(e);
}

// ---- dialog ----

CComputeDlg::CComputeDlg(CDataView* view) : CGalvirDlg(view, "Compute") {
  // GetOUString writes a matrix type for 0 to 3; 4 lies outside that range, so no MA is written
  // unless the user picks one.
  m_outOptions.nMatrixType = 4;
  auto* box = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  box->addLayout(top);
  auto* left = new QVBoxLayout;
  top->addLayout(left);
  auto* vars = new korutils::CDDListBox(this);
  vars->setObjectName(QString::number(ID_VARS));
  vars->setControlId(ID_VARS);
  vars->setSelectionMode(QAbstractItemView::SingleSelection);
  left->addWidget(vars);
  m_listVars = vars;
  left->addWidget(new QLabel(QStringLiteral("Additional variables"), this));
  QHBoxLayout* group = korutils::addButtonRow(left);
  connect(addButton(group, ID_ADD, "Add"), &QPushButton::clicked, this, [this] { OnAddVariables(); });
  connect(addButton(group, ID_REMOVE, "Remove"), &QPushButton::clicked, this, [this] { OnRemove(); });

  auto* right = new QVBoxLayout;
  top->addLayout(right);
  m_editText = new CComputeEdit(this);
  right->addWidget(m_editText);
  auto* keys = new QGridLayout;
  right->addLayout(keys);
  int cell = 0;
  // Fills the grid six buttons to a row in the order of the calls: the ten digits and fourteen
  // insert keys take four full rows, and the line keys and Backspace follow. Auto-default is off
  // so that a keypad button with the focus does not take Enter from OK.
  auto place = [&](int n, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::number(n));
    b->setAutoDefault(false);
    keys->addWidget(b, cell / 6, cell % 6);
    ++cell;
    return b;
  };
  for (int d = 0; d < 10; ++d)
    connect(place(1143 + d, std::to_string(d).c_str()), &QPushButton::clicked, this, [this, d] { OnKey(1143 + d); });
  for (const KeyText& k : kInsertKeys)
    connect(place(k.id, k.caption), &QPushButton::clicked, this, [this, n = k.id] { OnKey(n); });
  for (const LineKey& k : kLineKeyTexts)
    connect(place(k.id, k.caption), &QPushButton::clicked, this, [this, n = k.id] { OnKey(n); });
  // The modifier is read at the moment of the click: with Ctrl held, the button deletes a word
  // instead of a character.
  connect(place(ID_BACKSPACE, "&Backspace"), &QPushButton::clicked, this, [this] {
    OnKey(ID_BACKSPACE, QApplication::keyboardModifiers() & Qt::ControlModifier);
  });
  right->addWidget(new QLabel(QStringLiteral(
      " - Left click on a variable and drag it to the Compute window\n - Use the Backspace key  to delete\n"
      " - Use Output Options to change random number seed \n - Lagged timeseries: LG newvar = oldvar lag = n"),
      this));
  QHBoxLayout* buttons = korutils::addCommandRow(box);
  QPushButton* ok = addButton(buttons, IDOK, "OK");
  ok->setDefault(true);
  // The box separates lines with a bare LF, while ComputeLines cuts at CR LF, hence the
  // replacement. m_strText is written here and not on Cancel, which leaves the earlier text in
  // place.
  connect(ok, &QPushButton::clicked, this, [this] {
    m_strText = m_editText->toPlainText().replace(QChar('\n'), QStringLiteral("\r\n")).toLocal8Bit().toStdString();
    EndDialog(IDOK);
  });
  connect(addButton(buttons, IDCANCEL, "Cancel"), &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  connect(addButton(buttons, ID_OPTIONS, "Output O&ptions"), &QPushButton::clicked, this, [this] { EditOutputOptions(); });
  QPushButton* syntax = addButton(buttons, IDC_SYNTAX, "Syntax");
  syntax->setEnabled(false);
  syntax->hide();

  vars->SetTarget(m_editText);
  // The data set's variables take the first nVars rows, and OnRemove relies on this to tell them
  // from added ones. Without a data set the list starts empty.
  for (int k = 0; galvir_ && k < galvir_->nVars; ++k)
    vars->addItem(QString::fromLocal8Bit(
        korutils::GetQuotedLabel(galvir_->pVarDesc[static_cast<size_t>(k)].szName).c_str()));
  connect(vars, &QListWidget::itemDoubleClicked, this, [this] { InsertVariable(); });
  qApp->installEventFilter(this);  // the Alt keys, wherever the focus is in the dialog
}

// The filter comes off before the base classes destroy the child widgets, so events sent during
// that time do not reach a half-destroyed dialog.
CComputeDlg::~CComputeDlg() { qApp->removeEventFilter(this); }

bool CComputeDlg::eventFilter(QObject* watched, QEvent* e) {
  // An application-wide filter sees events of all objects, not just widgets, so the type is
  // checked before the cast and the widget must then be this dialog or lie inside it.
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    auto* k = static_cast<QKeyEvent*>(e);
    if ((w == this || isAncestorOf(w)) && (k->modifiers() & Qt::AltModifier)) {
      if (e->type() == QEvent::ShortcutOverride) {
        // a key of the table is the dialog's, not a button's mnemonic
        static const int table[] = {Qt::Key_Period,    Qt::Key_Plus,      Qt::Key_Minus,      Qt::Key_Asterisk,
                                    Qt::Key_Equal,     Qt::Key_Space,     Qt::Key_Return,     Qt::Key_Enter,
                                    Qt::Key_Backspace, Qt::Key_Delete,    Qt::Key_Slash,      Qt::Key_ParenLeft,
                                    Qt::Key_ParenRight};
        const bool ours = (k->key() >= Qt::Key_0 && k->key() <= Qt::Key_9) ||
                          std::find(std::begin(table), std::end(table), k->key()) != std::end(table);
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of
        // trying it as a shortcut; that KeyPress then arrives here again and goes to OnAltKey.
        if (ours) e->accept();
        return ours;
      }
      return OnAltKey(k->key(), k->modifiers() & Qt::ShiftModifier);
    }
  }
  return CGalvirDlg::eventFilter(watched, e);
}

// Maps an Alt key to a keypad id and runs it through OnKey, so both routes insert the same text.
// False for a key outside the table lets the event continue, for instance to a button's mnemonic.
bool CComputeDlg::OnAltKey(int key, bool shift) {
  // the keyboard gives the shifted character: Shift+= is "+", Shift+8 is "*"
  int id = 0;
  // Alt+7 gives 1143 + 7 = 1150, which OnKey turns back into "7" by subtracting 1143.
  if (key >= Qt::Key_0 && key <= Qt::Key_9 && !shift) id = 1143 + (key - Qt::Key_0);
  else if (key == Qt::Key_Period && !shift) id = 1042;
  else if (key == Qt::Key_Plus) id = 1445;
  else if (key == Qt::Key_Minus && !shift) id = 1037;
  else if (key == Qt::Key_Asterisk) id = 1036;
  else if (key == Qt::Key_Slash && !shift) id = 1038;
  else if (key == Qt::Key_ParenLeft) id = 1448;
  else if (key == Qt::Key_ParenRight) id = 1449;
  else if (key == Qt::Key_Equal && !shift) id = ID_EQUAL;
  else if (key == Qt::Key_Space && !shift) id = ID_BLANK;
  else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !shift) id = ID_NEXT_LINE;
  else if (key == Qt::Key_Backspace && !shift) id = ID_BACKSPACE;
  else if (key == Qt::Key_Delete && !shift) id = ID_DELETE;
  if (id == 0) return false;
  OnKey(id);
  return true;
}

// Carries out one key, from the keypad or from Alt. An id found in neither table nor branch
// inserts nothing.
void CComputeDlg::OnKey(int id, bool ctrl) {
  for (const LineKey& k : kLineKeyTexts)
    if (k.id == id) {
      // The kind is taken from the table and the method returns before UpdateLineKind, which looks
      // for "LOG " or "POW " with the blank. After the bare "LOG" it would still report an
      // expression, and InsertVariable would leave out the AL and BE part.
      InsertText(QString::fromLatin1(k.text), k.separate);
      m_nLineKind = k.kind;
      UpdateKeypad();
      return;
    }
  if (id == ID_BACKSPACE) Backspace(ctrl);
  else if (id == ID_DELETE) DeleteForward();
  else if (id == ID_BLANK) InsertText(QStringLiteral(" "), false);
  else if (id >= 1143 && id <= 1152) InsertText(QString::number(id - 1143), false);
  else
    for (const KeyText& k : kInsertKeys)
      if (k.id == id) InsertText(QString::fromLatin1(k.text), k.separate);
  UpdateLineKind();
  UpdateKeypad();
}

// Inserts at the caret, replacing any selection. With `separate`, "+ " after "y = x" gives "y = x
// + ", while at the start of a later line the preceding line break counts as white space and no
// blank is added.
void CComputeDlg::InsertText(const QString& text, bool separate) {
  QTextCursor c = m_editText->textCursor();
  const QString all = m_editText->toPlainText();
  if (separate && !all.isEmpty()) {
    const int s = c.selectionStart();
    const QChar before = all.at(s > 0 ? s - 1 : 0);
    if (!before.isSpace()) c.insertText(QStringLiteral(" "));
  }
  c.insertText(text);
  // textCursor() returned a copy, so the caret in the box moves only when the cursor is set back.
  m_editText->setTextCursor(c);
  m_editText->setFocus();
}

// Deletes the selection if there is one, otherwise the character before the caret or, with `word`,
// back to the start of a word. At the end of "ab cd" the word form leaves "ab "; a second call
// skips the blank too and empties the box.
void CComputeDlg::Backspace(bool word) {
  QTextCursor c = m_editText->textCursor();
  const int s = c.selectionStart(), e = c.selectionEnd();
  // An end of 0 means the caret is at the very start with nothing selected; going on would ask for
  // position -1.
  if (e == 0) return;
  if (!word) {
    if (s == e) c.setPosition(s - 1, QTextCursor::KeepAnchor);
  } else if (s == e) {
    const QString all = m_editText->toPlainText();
    int p = s;
    // At the end of the text there is no character under the caret, so the scan starts from the
    // last one to keep at() in range.
    if (p == all.size()) --p;
    if (p >= 0 && all.at(p).isSpace())
      while (p > 0 && all.at(p).isSpace()) --p;
    while (p > 0 && !all.at(p - 1).isSpace()) --p;
    c.setPosition(std::max(p, 0));
    c.setPosition(e, QTextCursor::KeepAnchor);
  }
  c.removeSelectedText();
  m_editText->setTextCursor(c);
  m_editText->setFocus();
}

// With the caret at the end of the text the cursor cannot move, so nothing is selected or removed.
// At the end of a line the next line is joined on, which can change the line's kind.
void CComputeDlg::DeleteForward() {
  QTextCursor c = m_editText->textCursor();
  if (!c.hasSelection()) c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  m_editText->setTextCursor(c);
  UpdateLineKind();
  UpdateKeypad();
}

QString CComputeDlg::GetCurrentLine() const { return m_editText->textCursor().block().text(); }

// Derives the kind from the caret's line, ignoring case. The blank after each keyword keeps a name
// such as "LOGIT" an expression. "lg y = x lag=2" has " LAG=" at index 8 and becomes kLag; without
// that part it is kLagNew.
void CComputeDlg::UpdateLineKind() {
  const QString line = GetCurrentLine().toUpper();
  if (line.startsWith(QStringLiteral("LG "))) m_nLineKind = line.indexOf(QStringLiteral(" LAG=")) >= 1 ? kLag : kLagNew;
  else if (line.startsWith(QStringLiteral("LOG "))) m_nLineKind = kLog;
  else if (line.startsWith(QStringLiteral("POW "))) m_nLineKind = kPow;
  else m_nLineKind = kExpression;
}

// Enables the keys that can continue the current line. It trusts m_nLineKind, so after a change of
// text UpdateLineKind has to run first. On LOG and POW lines all of these groups are off, since
// InsertVariable supplies the rest of such a line.
void CComputeDlg::UpdateKeypad() {
  const QString line = GetCurrentLine();
  const bool blank = line.trimmed().isEmpty();
  const bool lg = line.toUpper().startsWith(QStringLiteral("LG "));
  auto group = [this](const auto& ids, bool on) {
    for (int n : ids) EnableItem(n, on);
  };
  const int kind = m_nLineKind;
  group(kFunctionKeys, kind == kExpression);
  EnableItem(ID_EQUAL, kind == kExpression || kind == kLagNew || kind == kLag);
  group(kDigitKeys, kind == kExpression || kind == kLag);
  group(kOperatorKeys, kind == kExpression);
  // These keywords must open a line, so they are offered only while it is still blank.
  group(kLineKeys, kind == kExpression && blank);
  EnableItem(ID_LAG, kind == kExpression ? lg : kind == kLagNew);
}

// Serves both a drop and a double click. On a LOG line, choosing age completes it to "LOG age AL=0
// BE=1" and moves to a new line, which is why the kind is read before inserting and worked out
// again afterwards.
void CComputeDlg::InsertVariable() {
  const QListWidgetItem* item = m_listVars->currentItem();
  if (!item || !item->isSelected()) return;
  QString text = item->text();
  if (m_nLineKind == kLog) text += QStringLiteral(" AL=0 BE=1\n");
  else if (m_nLineKind == kPow) text += QStringLiteral(" AL=0 BE=1 GA=1\n");
  InsertText(text, true);
  UpdateLineKind();
  UpdateKeypad();
}

// A bound of -1 adds the bare name; otherwise one variable is added per number, both ends
// included: "x", 1, 3 gives x1, x2 and x3. If first exceeds last, nothing is added.
void CComputeDlg::AddVariables(const std::string& name, int first, int last) {
  if (first == -1 || last == -1) {
    m_listVars->addItem(QString::fromLocal8Bit(korutils::GetQuotedLabel(name).c_str()));
  } else {
    for (int i = first; i <= last; ++i)
      m_listVars->addItem(QString::fromLocal8Bit(korutils::GetQuotedLabel(CFormat("%s%d", name.c_str(), i)).c_str()));
  }
  UpdateKeypad();
}

void CComputeDlg::OnAddVariables() {
  CAddVariablesDlg dlg(this, m_listVars->count());
  if (korapp::services().runModal(dlg, CAddVariablesDlg::IDD) != IDOK) return;
  AddVariables(dlg.m_strName, dlg.m_nFirst, dlg.m_nLast);
}

void CComputeDlg::OnRemove() {
  const int row = m_listVars->currentRow();
  // Rows below nVars belong to the data set and stay: with 5 variables, rows 0 to 4 are refused
  // and row 5 is the first that can go.
  if (row < 0 || !m_listVars->item(row)->isSelected() || row < (galvir_ ? galvir_->nVars : 0)) return;
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete m_listVars->takeItem(row);
  UpdateKeypad();
}

void CComputeDlg::EditOutputOptions() {
  // Without a data set the continuity code falls back to 2, the mixed case. bOutputSet is set only
  // when the options dialog reports success.
  if (RunOutputOptions(this, m_outOptions, 1, galvir_ ? ContinuityCode(*galvir_) : 2)) m_outOptions.bOutputSet = 1;
}

}  // namespace kordata
