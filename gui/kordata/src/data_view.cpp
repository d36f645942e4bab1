/*
 * Shows a data document as a grid, one page of kPageColumns variables at a time, and drives the
 * grid through numbered messages. The grid pulls its cases through OnRowRequest, which reads a
 * whole case into aRowCache_ and hands out the slice that belongs to nColPage_. Edits travel the
 * other way, from OnCellEdited or OnEditPaste through SetCellValue into the document. Commands
 * enter at OnCmdMsg, and OnUpdateCmd decides which of them are enabled. After a change of page or
 * of the number of variables, both BuildColumns and RefreshRows have to run, because the first
 * sets up the columns and the second resizes the row cache.
 */
#include "kordata/data_view.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "kordata/data_doc.h"
#include "kordata/galvir_dialogs.h"
#include "kordata/wizard_pages.h"
#include "korapp/services.h"

namespace kordata {

namespace {

// Field width and decimals of the application's data option ("8,2" without an application).
std::pair<int, int> DataFormat() {
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) {
    const korapp::CDataOption* o = app->GetDataOption();
    return {o->width, o->decimals};
  }
  return {8, 2};
}

// Commands of the view with no rule of their own.
constexpr int kAlwaysEnabled[] = {1233,  57634, 1127,  1128,  1131,  1210,  9026,  34064, 1230,  34070,
                                  57607, 57609, 34048, 34054, 34058, 34056, 34057, 34066, 34067, 34068,
                                  34069};

}  // namespace

// The width counts the whole field, so the 0 and the point take two places besides the decimals:
// (8, 2) leaves 8 - 2 - 2 = 4 and gives "####0.##". A width too small for the decimals adds no
// leading signs, so (3, 2) gives "0.##", one character longer than asked.
std::string CDataView::Picture(int width, int decimals) {
  decimals = std::max(decimals, 0);
  return std::string(static_cast<size_t>(std::max(width - decimals - 2, 0)), '#') + "0." +
         std::string(static_cast<size_t>(decimals), '#');
}

// Same arithmetic as Picture, with a leading b and a # where Picture has its 0: (8, 2) gives
// "b#####.##".
std::string CDataView::PictureB(int width, int decimals) {
  decimals = std::max(decimals, 0);
  return "b" + std::string(static_cast<size_t>(std::max(width - decimals - 2, 0)), '#') + "#." +
         std::string(static_cast<size_t>(decimals), '#');
}

CDataView::CDataView(CDataDoc* doc, QWidget* parent)
    : korapp::CView(doc, parent), doc_(doc), grid_(new CDataViewTbl(this)) {
  grid_->setObjectName(QString::fromLatin1(korutils::CDataTableWnd::kClassName));
  grid_->rowSource = [this](unsigned message, korutils::GridRowRequest& r) { return OnRowRequest(message, r); };
  grid_->queryMenuType = [this] { return QueryMenuType(); };
  grid_->command = [this](int id) { OnCmdMsg(id); };
  grid_->notify = [this](int code) {
    if (code == 9) OnSelectionChanged();
    else if (code == 12) OnCellEdited();
  };
  // Both pictures have to exist before BuildColumns below, which hands szPicture_ to the columns.
  const auto [width, decimals] = DataFormat();
  szPicture_ = Picture(width, decimals);
  szPictureB_ = PictureB(width, decimals);
  // headings of the selection highlighted (0x02) and the grid's further display bits
  grid_->SendMessage(1176, 0, grid_->SendMessage(1175, 0, 0) | 0x01 | 0x04 | 0x08 | 0x20 | 0x02 | 0x40000);
  // The fonts go in before BuildColumns because ColumnWidths measures text with the grid's and the
  // header's fonts.
  QFont cells(QStringLiteral("MS Sans Serif"), 10, QFont::Normal);
  QFont heads(QStringLiteral("MS Sans Serif"), 10, QFont::Bold);
  grid_->SendMessage(1145, 0, reinterpret_cast<qintptr>(&cells));
  grid_->SendMessage(1138, 0, reinterpret_cast<qintptr>(&heads));
  grid_->SendMessage(1139, 0, reinterpret_cast<qintptr>(&heads));
  BuildColumns();
  RefreshRows();
  grid_->SendMessage(1171, 0, 0);  // case 1, variable 1
}

// Translates the grid's selection codes 1, 3 and 4 into 2, 0 and 1. With another code nSelKind_
// keeps its last value.
void CDataView::OnSelectionChanged() {
  switch (grid_->SendMessage(1109, 0, 0)) {
    case 1: nSelKind_ = 2; break;
    case 3: nSelKind_ = 0; break;
    case 4: nSelKind_ = 1; break;
    default: break;
  }
}

// Zero-based. Subtracting 1 first keeps an exactly full page from opening an empty one:
// kPageColumns variables give 0, one more gives 1. Without variables the answer is 0, so the
// clamps on nColPage_ have a valid range.
int CDataView::LastPage() const {
  const int n = doc_->GetVarnum();
  return n > 0 ? (n - 1) / kPageColumns : 0;
}

// The condition for changing data: it switches the grid's edit bit, guards SetCellValue and
// enables most analysis and editing commands.
bool CDataView::RawGvd() const { return doc_->GetExternType() == 0 && doc_->GetExternMa() == 0; }

void CDataView::BuildColumns() {
  // The page can be out of range here, for instance after variables on the last page were deleted,
  // and the index into pVarDesc below relies on it being valid.
  nColPage_ = std::clamp(nColPage_, 0, LastPage());
  const int n = doc_->GetVarnum();
  // The last page is usually short, so it gets only the variables that remain after the full pages
  // before it.
  const int columns = std::clamp(n - nColPage_ * kPageColumns, 0, kPageColumns);
  grid_->SendMessage(1025, 0, 0);
  // raw data are edited in the grid (style bit 0x01); matrices are not
  const long style = grid_->SendMessage(1026, 0, 0);
  grid_->SendMessage(1027, 0, RawGvd() ? style | 0x01 : style & ~0x01L);
  grid_->SendMessage(1032, static_cast<quintptr>(columns), 0);
  const GALVIRSTRUCT* g = doc_->GetGalvir();
  const auto [chars, decimals] = DataFormat();
  const std::vector<int> widths = ColumnWidths(chars, decimals);
  QString picture = QString::fromStdString(szPicture_);
  for (int c = 0; c < columns; ++c) {
    grid_->SendMessage(1036, static_cast<quintptr>(c), 133);
    grid_->SendMessage(1040, static_cast<quintptr>(c), widths[static_cast<size_t>(c)]);
    grid_->SendMessage(1042, static_cast<quintptr>(c), reinterpret_cast<qintptr>(&picture));
    QString head = QString::fromStdString(
        g->pVarDesc[static_cast<size_t>(nColPage_ * kPageColumns + c)].szName.substr(0, 8)).trimmed();
    grid_->SendMessage(1044, static_cast<quintptr>(c), reinterpret_cast<qintptr>(&head));
  }
  grid_->SendMessage(1093, 0, 0);
}

// Gives one width in pixels for each column of the current page. It reads nColPage_ as it stands,
// so the page has to be clamped before the call. Each call goes through the data once to find the
// extremes.
std::vector<int> CDataView::ColumnWidths(int chars, int decimals) const {
  const int first = nColPage_ * kPageColumns;
  const int columns = std::clamp(doc_->GetVarnum() - first, 0, kPageColumns);
  const QFontMetrics cells(grid_->font());
  const QFontMetrics heads(grid_->horizontalHeader()->font());
  // the field width in digits, the heading, and the widest value of the column as shown: the
  // cells show every digit of a value, so the lowest and the highest decide
  std::vector<int> widths(static_cast<size_t>(columns), chars * cells.horizontalAdvance(QLatin1Char('0')));
  // low[c] and high[c] mean something only where any[c] is set. The first finite value initializes
  // both, so the zeros they start with never count as data.
  std::vector<double> low(widths.size()), high(widths.size());
  std::vector<bool> any(widths.size(), false);
  doc_->ForEachRow([&](long, const std::vector<double>& row) {
    for (size_t c = 0; c < widths.size() && first + c < row.size(); ++c) {
      const double x = row[first + c];
      // NaN and infinities would spoil the minimum and maximum. A column with no finite value
      // keeps the width taken from the field and its heading.
      if (!std::isfinite(x)) continue;
      low[c] = any[c] ? std::min(low[c], x) : x;
      high[c] = any[c] ? std::max(high[c], x) : x;
      any[c] = true;
    }
    return true;
  });
  for (size_t c = 0; c < widths.size(); ++c) {
    const std::string& name = doc_->GetGalvir()->pVarDesc[first + c].szName;
    widths[c] = std::max(widths[c], heads.horizontalAdvance(QString::fromStdString(name.substr(0, 8)).trimmed()) + 8);
    // Both ends are measured because a negative low can be longer than the high: with 2 decimals,
    // -1234.5 shows as "-1234.50" while 99 shows as "99.00".
    if (any[c])
      for (double x : {low[c], high[c]})
        widths[c] = std::max(widths[c], cells.horizontalAdvance(QString::number(x, 'f', std::max(decimals, 0))));
    widths[c] += 12;  // the cell's margins and grid line
  }
  return widths;
}

void CDataView::RefreshRows() {
  // OnRowRequest and the editing methods read whole cases into this buffer, so its length follows
  // the number of variables.
  aRowCache_.assign(static_cast<size_t>(std::max(doc_->GetVarnum(), 0)), 0.0);
  const long rows = doc_->GetRecnum();
  grid_->SendMessage(1130, 0, rows);
  // cases are numbered by the grid itself (1, 2, ...); the rows of a matrix file have names
  if (doc_->GetExternMa() == 0) return;
  // The row has to be chosen with 1065 before 1163 sends its heading, since the second message
  // carries only the text.
  for (long r = 0; r < rows; ++r) {
    QString head = RowHeader(r);
    grid_->SendMessage(1065, 0, r);
    grid_->SendMessage(1163, 0, reinterpret_cast<qintptr>(&head));
  }
}

// In a matrix file the rows named after variables come first and the summary rows follow: with 3
// variables, rows 0 to 2 carry names, row 3 is "Mean" and row 4 "Std.Dev". Otherwise the heading
// is the one-based case number.
QString CDataView::RowHeader(long row) const {
  if (doc_->GetExternMa() == 0) return QString::number(static_cast<unsigned long>(row) + 1);
  const int n = doc_->GetVarnum();
  if (row < n)
    return QString::fromStdString(doc_->GetGalvir()->pVarDesc[static_cast<size_t>(row)].szName.substr(0, 8)).trimmed();
  return row == n ? QStringLiteral("Mean") : QStringLiteral("Std.Dev");
}

// Answers the grid's request for a row. The message moves r.row to the first, last, next, previous
// or proportional case, or leaves it where it is. A return of 0 means the message is not served
// here; a row that cannot be supplied returns 1 with r.status set to 1.
long CDataView::OnRowRequest(unsigned message, korutils::GridRowRequest& r) {
  const long cases = doc_->GetRecnum();
  r.status = 0;
  switch (message) {
    case 1132: r.row = 0; if (cases == 0) r.status = 1; break;
    // Without cases this gives -1, which the range test after the switch turns into status 1.
    // Stepping back from row 0 ends the same way.
    case 1133: r.row = static_cast<int32_t>(cases - 1); break;
    // At the last case the row stays put and only the status reports the end, so r.row does not
    // run past the data.
    case 1135: if (r.row + 1 >= cases) r.status = 1; else ++r.row; break;
    case 1134: --r.row; break;
    // r.row arrives as a percentage: 50 of 200 cases becomes row 100.
    case 1136: r.row = static_cast<int32_t>(cases * r.row / 100); break;
    case 1131: break;
    default: return 0;
  }
  if (r.row < 0 || r.row >= cases) r.status = 1;
  if (r.status != 0) return 1;
  if (!doc_->ReadRow(r.row, aRowCache_)) {
    r.status = 1;
    return 1;
  }
  const size_t first = static_cast<size_t>(nColPage_) * kPageColumns;
  // The inner min keeps the unsigned subtraction from wrapping around if the page starts beyond
  // the cached values. On a short last page only the remaining values are counted.
  const size_t count = std::min<size_t>(kPageColumns, aRowCache_.size() - std::min(first, aRowCache_.size()));
  // A null cells pointer asks for the position only; the case has still been read, so the status
  // is right.
  if (r.cells) std::copy_n(aRowCache_.begin() + static_cast<std::ptrdiff_t>(first), count, r.cells);
  return 1;
}

// The column is relative to the current page, and callers add nColPage_ * kPageColumns to reach
// the variable. Both outputs are written even when the result is false, so they are to be used
// only after true.
bool CDataView::CurrentCell(long& row, int& column) const {
  row = grid_->SendMessage(1108, 0, 0);
  column = static_cast<int>(grid_->SendMessage(1107, 0, 0));
  return row >= 0 && row < doc_->GetRecnum() && column >= 0 &&
         nColPage_ * kPageColumns + column < doc_->GetVarnum();
}

void CDataView::OnEditCopy() {
  long row;
  int column;
  if (!CurrentCell(row, column) || !doc_->ReadRow(row, aRowCache_)) return;
  // The value is kept as a double inside the view, so pasting restores its full precision and not
  // the rounded text of the cell.
  dClipValue_ = aRowCache_[static_cast<size_t>(nColPage_ * kPageColumns + column)];
}

void CDataView::OnEditPaste() {
  long row;
  int column;
  if (CurrentCell(row, column)) SetCellValue(row, column, dClipValue_);
}

// The document is read and written in whole cases, so one value is changed by reading the case,
// replacing entry v and writing it back. The column counts from the start of the page. False means
// that the change did not reach the document, and the modified flag is then left alone.
bool CDataView::SetCellValue(long row, int column, double value) {
  if (!RawGvd() || row < 0 || row >= doc_->GetRecnum() || column < 0) return false;
  const size_t v = static_cast<size_t>(nColPage_) * kPageColumns + static_cast<size_t>(column);
  if (v >= static_cast<size_t>(doc_->GetVarnum()) || !doc_->ReadRow(row, aRowCache_)) return false;
  aRowCache_[v] = value;
  if (!doc_->WriteRow(row, aRowCache_)) return false;
  doc_->SetModifiedFlag(true);
  grid_->SendMessage(1093, 0, 0);
  return true;
}

void CDataView::OnCellEdited() {
  long row;
  int column;
  if (!RawGvd() || !CurrentCell(row, column)) return;
  QString text;
  // This message selects the cell whose text the next one fetches, so the two must stay in this
  // order.
  grid_->SendMessage(1065, static_cast<quintptr>(column), row);
  grid_->SendMessage(1077, 0, reinterpret_cast<qintptr>(&text));
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);  // C locale
  // An emptied cell, or "1,5" with a decimal comma, fails the conversion, and a refused write
  // takes the same path: the typed text is dropped.
  if (!ok || !SetCellValue(row, column, value)) {
    grid_->SendMessage(1093, 0, 0);  // the cell shows its value again
    return;
  }
  grid_->SendMessage(1130, 0, doc_->GetRecnum());
}

void CDataView::OnActivateView(bool active) {
  // The bar is toggled only on a real change, so repeated activations do not reach the frame.
  if (active == bActive_) return;
  bActive_ = active;
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->ToggleBarVisible(korapp::kDataView, active ? 1 : 0);
}

// The four paging commands leave the switch with break and share the clamp and rebuild at the end;
// the others return at once. Stepping back from page 0 gives -1, which the clamp brings back to 0.
bool CDataView::OnCmdMsg(int id) {
  switch (id) {
    case 9022: nColPage_ = 0; break;
    case 9023: --nColPage_; break;
    case 9024: ++nColPage_; break;
    case 9025: nColPage_ = LastPage(); break;
    case 1233: doc_->OnFileExportKorvelData(); return true;
    case 57634: OnEditCopy(); return true;
    // The test is repeated here because the command can arrive without OnUpdateCmd having been
    // asked. It counts as handled either way.
    case 57637: if (RawGvd()) OnEditPaste(); return true;
    case 1127: case 1128: case 1131: return true;
    case 1208: OnOutputOptions(); return true;
    case 1215: OnRecode(); return true;
    case 1217: OnSelectData(); return true;
    case 1226: OnBootstrap(); return true;
    case 1232: OnOrdinalList(COrdinalListDlg::kNormalScores); return true;
    case 9240: OnImpute(); return true;
    case 9242: OnRegressions(false); return true;
    case 9243: OnOrdinalList(COrdinalListDlg::kFixThresholds); return true;
    case 9244: OnOrdinalList(COrdinalListDlg::kEqualThresholds); return true;
    case 9248: OnDataScreening(); return true;
    case 9249: OnOrdinalList(COrdinalListDlg::kHomogeneity); return true;
    case 34043: OnRegressions(true); return true;
    case 34044: OnFactorAnalysis(); return true;
    case 34046: OnDeleteMissing(); return true;
    case 1218: OnCompute(); return true;
    case 1210: OnDefineVariables(); return true;
    case 9026: OnInsertVariables(); return true;
    case 9027: OnInsertCases(); return true;
    case 9028: OnDeleteVariables(); return true;
    case 9029: OnDeleteCases(); return true;
    case 34064: OnSortCases(); return true;
    case 1229: OnWeightCases(); return true;
    case 1230: OnDataFormat(); return true;
    case 34070: OnSurveyDesign(); return true;
    case 1231: OnProbit(); return true;
    case 34059: OnMultipleImputation(); return true;
    case 9031: OnGraphUnivariate(); return true;
    case 9032: OnGraphBivariate(); return true;
    case 9033: OnGraphMultivariate(); return true;
    case 34063: OnRoleRegression(true); return true;
    case 34065: OnRoleRegression(false); return true;
    case 57603: OnFileSave(false); return true;
    case 57604: OnFileSave(true); return true;
    case 57607: OnFilePrint(); return true;
    case 57609: OnFilePrintPreview(); return true;
    case 1234:
      if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->OnViewDataBar();
      return true;
    case 59392:
      if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->OnViewToolBar();
      return true;
    default: return OnWizardCommand(id);
  }
  nColPage_ = std::clamp(nColPage_, 0, LastPage());
  BuildColumns();
  RefreshRows();
  return true;
}

// The result says whether the view knows the command; the state itself goes into ui. For the ids
// in kAlwaysEnabled, ui is left as it came in.
bool CDataView::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  switch (id) {
    case 9022: case 9023: ui.enabled = nColPage_ > 0; return true;
    case 9024: case 9025: ui.enabled = nColPage_ < LastPage(); return true;
    case 57603: ui.enabled = doc_->IsModified(); return true;
    case 57637: ui.enabled = RawGvd(); return true;
    case 9029: ui.enabled = grid_->SendMessage(1115, 0, 0) != -3; return true;
    case 9028: ui.enabled = grid_->SendMessage(1116, 0, 0) != -3; return true;
    case 1220: ui.enabled = doc_->GetVarnum() == 0 && RawGvd(); return true;
    case 9249: case 9244: case 9243: ui.enabled = doc_->GetVarType() != 0 && RawGvd(); return true;
    case 1226: case 1215: case 1217: case 9031: case 9032: case 9033: case 1229: case 9240: case 1208: case 1232:
    case 1231: case 34044: case 34043: case 9242: case 34050: case 34049: case 34052: case 1218: case 9248:
    case 1224: case 1225: case 9027: case 34046: case 34059: case 34063: case 34065:
      ui.enabled = doc_->GetVarnum() > 0 && RawGvd();
      return true;
    // Matches the check in OnFileSave, which refuses a data set without variables or without
    // cases.
    case 57604: ui.enabled = doc_->GetVarnum() > 0 && doc_->GetRecnum() > 0; return true;
    case 1234:
      if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) ui.checked = f->OnUpdateDataBarMenu();
      return true;
    case 59392:
      if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) ui.checked = f->OnUpdateToolBarMenu();
      return true;
    default:
      // the other commands the view handles are always available
      for (int handled : kAlwaysEnabled)
        if (handled == id) return true;
      return false;
  }
}

bool CDataView::OnFileSave(bool saveAs) {
  // A pending edit has to be settled first, before the document is written.
  CommitPendingEdit();
  QString path = doc_->GetPathName();
  if (saveAs || path.isEmpty()) {
    int row = 1;
    path = korapp::services().chooseFile(true, QStringLiteral("Save As"), {QStringLiteral("GALVIR Data (*.gvd)")}, &row);
    if (path.isEmpty()) return false;
    // "scores" becomes "scores.gvd", while a name with a suffix of its own is kept as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".gvd");
  }
  if (doc_->GetVarnum() == 0 || doc_->GetRecnum() == 0) {
    korapp::AfxMessageBox(QStringLiteral("The data set is empty: nothing to save."));
    return false;
  }
  if (!doc_->OnSaveDocument(path)) {
    // A stopped save and a failed one both return false from OnSaveDocument. SaveStopped tells
    // them apart, so that stopping is not reported as an error.
    if (doc_->SaveStopped())
      korapp::AfxMessageBox(QStringLiteral("Saving stopped: %1 was not written (a file of that name is as it was).")
                                .arg(path));
    else
      korapp::AfxMessageBox(QStringLiteral("Unable to write the file %1.").arg(path), korapp::kButtonsOk,
                            korapp::kIconError);
    // The data are still unsaved, and the Save command is enabled only while the document is
    // modified.
    doc_->SetModifiedFlag(true);
    return false;
  }
  // The document takes the new name only after a successful write, so a failed Save As leaves it
  // tied to its former file.
  if (doc_->GetPathName() != path) {
    doc_->SetPathName(path);
    if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->AddToRecentFileList(path);
  }
  setWindowTitle(QFileInfo(path).fileName());
  return true;
}

void CDataView::OnFilePrint() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  if (korapp::services().runModal(dialog, 0) != QDialog::Accepted) return;
  PrintTo(printer);
}

void CDataView::OnFilePrintPreview() {
  QPrintPreviewDialog preview(this);
  // Qt emits paintRequested whenever the preview has to be generated, so PrintTo can run several
  // times for one preview.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
  korapp::services().runModal(preview, 0);
}

void CDataView::PrintTo(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return;
  const QRect target = painter.viewport();
  // The smaller ratio is used in both directions, so the whole view fits on one page undistorted:
  // a 1000 by 500 view on a 4000 by 3000 page gives 4 and 6, and 4 is taken. The max with 1 avoids
  // dividing by zero for a view without size.
  const double scale = std::min(static_cast<double>(target.width()) / std::max(1, width()),
                                static_cast<double>(target.height()) / std::max(1, height()));
  painter.scale(scale, scale);
  render(&painter, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
  painter.end();
}

void CDataView::resizeEvent(QResizeEvent* e) {
  korapp::CView::resizeEvent(e);
  grid_->setGeometry(rect());
}

}  // namespace kordata
