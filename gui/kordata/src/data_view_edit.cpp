// The data view's editing commands: cases and variables are inserted and deleted by rewriting
// the temporary data file through a work file, then the description follows.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/edit_dialogs.h"
#include "korutils/utils.h"

namespace kordata {

namespace {

int runModal(QDialog& dlg, int idd) { return korapp::services().runModal(dlg, idd); }

// The wait cursor for the life of the object.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore the cursor a second time and unbalance Qt's stack of override cursors.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Zero values count as success here and in writeValues, which data without variables and a block
// starting at column 0 depend on. A short read is a failure.
bool readValues(std::FILE* in, double* to, size_t n) { return n == 0 || std::fread(to, sizeof(double), n, in) == n; }
bool writeValues(std::FILE* out, const double* from, size_t n) {
  return n == 0 || std::fwrite(from, sizeof(double), n, out) == n;
}

// Moves `count` description slots from `from` to `to` (overlapping ranges allowed).
void moveSlots(GALVIRSTRUCT& g, int from, int to, int count) {
  // The three arrays are indexed by the same variable, so a slot moves in all of them or its
  // labels and codes would belong to another variable.
  auto move = [&](int k) {
    const auto a = static_cast<size_t>(from + k), b = static_cast<size_t>(to + k);
    g.pVarDesc[b] = g.pVarDesc[a];
    g.pCatLabels[b] = g.pCatLabels[a];
    g.pCatValues[b] = g.pCatValues[a];
  };
  // The direction keeps a source slot from being overwritten before it is read. Moving 3 slots
  // from 3 to 5 runs 5 to 7, 4 to 6, 3 to 5; in ascending order slot 5 would be lost at the first
  // step. Moving down needs the opposite order.
  if (to < from)
    for (int k = 0; k < count; ++k) move(k);
  else
    for (int k = count - 1; k >= 0; --k) move(k);
}

}  // namespace

// ---- work-file rewrites ----

bool CDataView::OpenTempWorkFile(std::string& name, std::FILE*& file) {
  // On success the caller has to close the file and remove it by name. On failure the user has
  // been told, file is null and nothing is left to clean up.
  name = korutils::GetTempName("KS");
  file = name.empty() ? nullptr : std::fopen(name.c_str(), "w+b");
  if (!file) {
    if (!name.empty()) std::remove(name.c_str());
    korapp::AfxMessageBox(QStringLiteral("Unable to create temporary work file"));
    return false;
  }
  return true;
}

// Runs `copy` from the temporary data file into a work file and then puts the result in its place.
// The temporary file is not written to until the copy has succeeded and the work file has closed.
// Only the file changes here: the caller updates the number of cases or the description
// afterwards, and only on true.
bool CDataView::RewriteTempFile(const std::function<bool(std::FILE*, std::FILE*)>& copy) {
  const std::string& temp = doc_->GetTempDataFile();
  std::FILE* in = std::fopen(temp.c_str(), "rb");
  if (!in) return false;
  std::string work;
  std::FILE* out = nullptr;
  if (!OpenTempWorkFile(work, out)) {
    std::fclose(in);
    return false;
  }
  const bool copied = copy(in, out);
  // The input must be closed before copy_file overwrites that same file.
  std::fclose(in);
  // Buffered output may fail only when it is flushed, so the result of closing counts as much as
  // that of the writes.
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  const bool replaced = copied && closed &&
                        std::filesystem::copy_file(work, temp, std::filesystem::copy_options::overwrite_existing, ec);
  std::remove(work.c_str());
  return replaced;
}

// New cases at the end need no work file, since the existing ones do not move. The file must hold
// complete cases of nv values for the new ones to line up.
bool CDataView::AppendEmptyRows(int count) {
  const auto nv = static_cast<size_t>(std::max(doc_->GetVarnum(), 0));
  std::FILE* f = std::fopen(doc_->GetTempDataFile().c_str(), "a+b");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  const std::vector<double> zeros(nv, 0.0);
  bool ok = true;
  for (int r = 0; r < count && ok; ++r) ok = writeValues(f, zeros.data(), nv);
  // fclose stands first so that the file is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}

// Drops the cases from first up to but not including end, counted from 0: with 6 cases, 2 and 4
// keep cases 0, 1, 4 and 5. Dropped cases are read as well, because the file is read in sequence.
bool CDataView::DeleteRows(int first, int end) {
  const auto nv = static_cast<size_t>(std::max(doc_->GetVarnum(), 0));
  const long cases = doc_->GetRecnum();
  return RewriteTempFile([&](std::FILE* in, std::FILE* out) {
    std::vector<double> row(nv, 0.0);
    for (long r = 0; r < cases; ++r) {
      if (!readValues(in, row.data(), nv)) return false;
      if ((r < first || r >= end) && !writeValues(out, row.data(), nv)) return false;
    }
    return true;
  });
}

// Works on the half-open range from first to end and expects both within the number of variables.
// With 5 variables, 1 and 3 write value 0 and then values 3 and 4 of each case.
bool CDataView::DeleteColumns(int first, int end) {
  const int nVars = doc_->GetVarnum();
  const long cases = doc_->GetRecnum();
  return RewriteTempFile([&](std::FILE* in, std::FILE* out) {
    std::vector<double> row(static_cast<size_t>(std::max(nVars, 0)), 0.0);
    for (long r = 0; r < cases; ++r) {
      if (!readValues(in, row.data(), row.size())) return false;
      if (!writeValues(out, row.data(), static_cast<size_t>(first))) return false;
      if (end < nVars && !writeValues(out, row.data() + end, static_cast<size_t>(nVars - end))) return false;
    }
    return true;
  });
}

bool CDataView::InsertEmptyRows(int pos, int count) {
  const auto nv = static_cast<size_t>(std::max(doc_->GetVarnum(), 0));
  const long cases = doc_->GetRecnum();
  return RewriteTempFile([&](std::FILE* in, std::FILE* out) {
    std::vector<double> row(nv, 0.0);
    const std::vector<double> zeros(nv, 0.0);
    for (long r = 0; r < cases; ++r) {
      if (r == pos)
        for (int k = 0; k < count; ++k)
          if (!writeValues(out, zeros.data(), nv)) return false;
      if (!readValues(in, row.data(), nv) || !writeValues(out, row.data(), nv)) return false;
    }
    // The loop above stops before it reaches such a position, so rows meant for the end, or for
    // data without cases, are written here.
    if (pos >= cases)
      for (int k = 0; k < count; ++k)
        if (!writeValues(out, zeros.data(), nv)) return false;
    return true;
  });
}

// The values before and after pos are read into the two ends of a wider row, and the gap between
// them keeps its zeros for every case. With 4 variables, pos 1 and count 2, one value goes to slot
// 0 and three to slots 3 to 5. pos must lie between 0 and the number of variables.
bool CDataView::InsertEmptyColumns(int pos, int count) {
  const int nVars = doc_->GetVarnum();
  const long cases = doc_->GetRecnum();
  return RewriteTempFile([&](std::FILE* in, std::FILE* out) {
    std::vector<double> row(static_cast<size_t>(nVars + count), 0.0);
    for (long r = 0; r < cases; ++r) {
      if (!readValues(in, row.data(), static_cast<size_t>(pos)) ||
          !readValues(in, row.data() + pos + count, static_cast<size_t>(nVars - pos)))
        return false;
      if (!writeValues(out, row.data(), row.size())) return false;
    }
    return true;
  });
}

bool CDataView::AppendEmptyColumns(int oldVars, int count) {
  // Without a data file there is nothing to widen, and the caller may go on.
  if (doc_->GetTempDataFile().empty()) return true;
  const long cases = doc_->GetRecnum();
  return RewriteTempFile([&](std::FILE* in, std::FILE* out) {
    // oldVars has to be the number of values per case still in the file. Only those slots are read
    // into, so the new ones at the end stay zero.
    std::vector<double> row(static_cast<size_t>(oldVars + count), 0.0);
    for (long r = 0; r < cases; ++r)
      if (!readValues(in, row.data(), static_cast<size_t>(oldVars)) || !writeValues(out, row.data(), row.size()))
        return false;
    return true;
  });
}

// Scrolls only as far as needed to bring the column into view. The page is not changed here: var
// is reduced to its place within a page.
void CDataView::ShowColumn(int var, bool select) {
  const int c = var % kPageColumns;
  const long f = grid_->SendMessage(1058, 0, 0) & 0xFFFF;
  const long v = grid_->SendMessage(1106, 0, 0);
  if (c < f) {
    grid_->SendMessage(1059, static_cast<quintptr>(c), 0);
  } else if (c >= f + v) {
    const long visible = grid_->SendMessage(1106, 0, 0);
    // The column becomes the last visible one: with 6 visible columns, column 9 makes column 4 the
    // first.
    grid_->SendMessage(1059, static_cast<quintptr>(std::max<long>(c - visible + 1, 0)), 0);
  }
  grid_->SendMessage(1091, static_cast<quintptr>(c), select ? 1 : 0);
}

// Asks for a row with 1115 first and falls back on 1060 when the answer is negative.
bool CDataView::CurrentRow(long& row) const {
  row = grid_->SendMessage(1115, 0, 0);
  if (row < 0) row = grid_->SendMessage(1060, 0, 0);
  return row >= 0;
}

bool CDataView::CurrentColumn(int& column) const {
  // The answer sits in the low 16 bits and is signed: 0xFFFD becomes -3, which leads to the second
  // query. Without the cast it would pass as column 65533.
  column = static_cast<int16_t>(grid_->SendMessage(1116, 0, 0) & 0xFFFF);
  if (column < 0) column = static_cast<int16_t>(grid_->SendMessage(1061, 0, 0) & 0xFFFF);
  return column >= 0;
}

// ---- commands ----

void CDataView::OnDeleteCases() {
  long row;
  if (!CurrentRow(row)) return;
  CDeleteCasesDlg dlg;
  dlg.m_nStartCase = dlg.m_nFromCase = dlg.m_nToCase = static_cast<int>(row + 1);
  dlg.OnInitDialog();
  if (runModal(dlg, CDeleteCasesDlg::IDD) != IDOK) return;
  WaitCursor wait;
  const long cases = doc_->GetRecnum();
  // The wider type keeps start plus count from overflowing before the range is cut to the data.
  long long first, end;
  // The dialog counts cases from 1, DeleteRows from 0 with an exclusive end. Starting at case 5
  // with count 3 gives 4 and 7. Cases 5 to 8 give 4 and 8, the last number already being the
  // exclusive end.
  if (dlg.m_nMode == 0) {
    first = static_cast<long long>(dlg.m_nStartCase) - 1;
    end = first + std::max(dlg.m_nCount, 0);
  } else {  // a range given backwards means the same cases
    first = static_cast<long long>(std::min(dlg.m_nFromCase, dlg.m_nToCase)) - 1;
    end = std::max(dlg.m_nFromCase, dlg.m_nToCase);
  }
  first = std::max(first, 0LL);
  end = std::min<long long>(end, cases);
  if (end <= first) return;
  if (!DeleteRows(static_cast<int>(first), static_cast<int>(end))) return;
  // The count follows only after the file has been rewritten, so a failed rewrite leaves both as
  // they were.
  doc_->SetRecnum(cases - (end - first));
  bPendingEdit_ = false;
  doc_->SetModifiedFlag(true);
  grid_->SendMessage(1085, 0, 0);
  BuildColumns();
  RefreshRows();
}

void CDataView::OnInsertCases() {
  long row = -1;
  // A current row is needed only if there are cases. Without any, row stays -1 and the dialog
  // starts with case 0.
  if (doc_->GetRecnum() > 0 && !CurrentRow(row)) return;
  CInsertCasesDlg dlg;
  dlg.m_nCase = static_cast<int>(row + 1);
  dlg.OnInitDialog();
  if (runModal(dlg, CInsertCasesDlg::IDD) != IDOK) return;
  WaitCursor wait;
  const long n = doc_->GetRecnum();
  // the number of cases stays a 32-bit count
  const int count = static_cast<int>(std::min<long long>(dlg.m_nCount, INT32_MAX - n));
  if (count < 1) return;
  const long pos = std::max(dlg.m_nCase - 1, 0);
  // Inserting after the last case is the same as appending: with 10 cases, case 10 gives pos 9,
  // which equals n - 1.
  const bool append = dlg.m_nMode == 1 || pos > n || (dlg.m_nPosition == 1 && pos >= n - 1);
  bool ok;
  if (append) ok = AppendEmptyRows(count);
  else ok = InsertEmptyRows(static_cast<int>(dlg.m_nPosition == 1 ? pos + 1 : pos), count);
  if (!ok) return;
  doc_->SetRecnum(n + count);
  bPendingEdit_ = false;
  doc_->SetModifiedFlag(true);
  BuildColumns();
  RefreshRows();
  if (!append) {
    grid_->SendMessage(1083, 1, pos);
  } else {
    const long r = grid_->SendMessage(1105, 0, 0);
    // Scrolls so that the new cases end the visible rows: with 100 old cases, 5 new ones and an
    // answer of 20 from 1105, the top row becomes 85. Row n, the first new case, is then selected.
    grid_->SendMessage(1057, 0, std::max(n - r + count, 0L));
    grid_->SendMessage(1083, 1, n);
  }
}

void CDataView::OnDeleteVariables() {
  int column;
  if (!CurrentColumn(column)) return;
  // Turns the column on the page into the variable's index in the whole data set.
  const int k = column + kPageColumns * nColPage_;
  CDeleteVariablesDlg dlg;
  dlg.m_pData = doc_->GetGalvir();
  dlg.m_nStartVar = dlg.m_nFromVar = dlg.m_nToVar = k;
  dlg.OnInitDialog();
  if (runModal(dlg, CDeleteVariablesDlg::IDD) != IDOK) return;
  WaitCursor wait;
  const int nVars = doc_->GetVarnum();
  long long first, end;
  // Variables are counted from 0, unlike cases in OnDeleteCases, so an inclusive range needs 1
  // added to its end: variables 2 to 4 give first 2 and end 5.
  if (dlg.m_nMode == 0) {
    first = dlg.m_nStartVar;
    end = first + std::max(dlg.m_nCount, 0);
  } else {  // a range given backwards means the same variables
    first = std::min(dlg.m_nFromVar, dlg.m_nToVar);
    end = static_cast<long long>(std::max(dlg.m_nFromVar, dlg.m_nToVar)) + 1;
  }
  first = std::max(first, 0LL);
  end = std::min<long long>(end, nVars);
  if (end <= first) return;
  int cap = doc_->Capacity();
  // The description is copied before the file is touched, so a failed copy stops the command while
  // data and description still agree.
  std::unique_ptr<GALVIRSTRUCT> copy(doc_->GetGalvirCopy(cap, nVars));
  if (!copy) return;
  if (!DeleteColumns(static_cast<int>(first), static_cast<int>(end))) return;
  const int removed = static_cast<int>(end - first);
  // Closes the gap in the description: deleting variables 1 and 2 of 6 moves the three slots from
  // 3 down to 1. Nothing moves if the last variable is among those deleted.
  if (end < nVars) moveSlots(*copy, static_cast<int>(end), static_cast<int>(first), nVars - static_cast<int>(end));
  copy->nVars = nVars - removed;
  doc_->UpdateGalvir(copy.get());
  bPendingEdit_ = false;
  doc_->SetModifiedFlag(true);
  grid_->SendMessage(1093, 0, 0);
  BuildColumns();
  RefreshRows();
}

void CDataView::OnInsertVariables() {
  int column = 0;
  // A grid without columns has no current one, and the new variables then start at position 0.
  if (grid_->SendMessage(1031, 0, 0) > 0 && !CurrentColumn(column)) return;
  const int k = column + kPageColumns * nColPage_;
  CInsertVariablesDlg dlg;
  dlg.m_pData = doc_->GetGalvir();
  dlg.m_nVar = k;
  dlg.OnInitDialog();
  if (runModal(dlg, CInsertVariablesDlg::IDD) != IDOK) return;
  WaitCursor wait;
  const int n = doc_->GetVarnum();
  // Near the limit fewer variables than asked for are inserted, and none once kMaxVariables is
  // reached.
  const int count = std::min(dlg.m_nCount, kMaxVariables - n);
  if (count < 1) return;
  int pos = n == 0 ? 0 : std::max(dlg.m_nVar, 0);
  // After this pos is the index of the first new variable. With 5 variables, after variable 4
  // means appending at 5, and after variable 2 means 3.
  if (dlg.m_nMode == 1 || pos > n || (dlg.m_nPosition == 1 && pos == n - 1)) pos = n;
  else if (dlg.m_nPosition == 1) pos += 1;
  int cap = doc_->Capacity();
  std::unique_ptr<GALVIRSTRUCT> copy(doc_->GetGalvirCopy(cap, n + count));
  if (!copy) return;
  if (!InsertEmptyColumns(pos, count)) return;
  // The later slots have to move up before the loop fills the new ones, which would otherwise
  // overwrite them.
  if (pos < n) moveSlots(*copy, pos, pos + count, n - pos);
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<size_t>(pos + i);
    copy->pVarDesc[at] = VARDESC{};  // ordinal; no codes and no range in use
    // Numbered on from the old count, whatever the position: two variables added to five are
    // called var6 and var7.
    copy->pVarDesc[at].szName = CFormat("var%d", n + 1 + i);
    copy->pCatLabels[at] = CATLABELS{};
    copy->pCatValues[at] = CATVALUES{};
  }
  copy->nVars = n + count;
  doc_->UpdateGalvir(copy.get());
  bPendingEdit_ = true;
  doc_->SetModifiedFlag(true);
  grid_->SendMessage(1093, 0, 0);
  // The page is set before BuildColumns creates its columns and before ShowColumn, which looks
  // only within the page on display.
  nColPage_ = pos / kPageColumns;
  BuildColumns();
  RefreshRows();
  ShowColumn(pos, true);
}

void CDataView::OnDefineVariables() {
  // Read before the dialog runs, because the dialog can add variables. If the count has grown,
  // this is the index of the first new one.
  const int old = doc_->GetVarnum();
  grid_->SendMessage(1119, 2, 0);
  CDefineVariablesDlg dlg(this);
  if (!dlg.ready() || runModal(dlg, CDefineVariablesDlg::IDD) != IDOK) return;
  bPendingEdit_ = false;
  doc_->SetModifiedFlag(true);
  grid_->SendMessage(1093, 0, 0);
  BuildColumns();
  RefreshRows();
  if (doc_->GetVarnum() > old) ShowColumn(old, true);
}

void CDataView::OnSortCases() {
  CSortCasesDlg dlg(this);
  if (runModal(dlg, CSortCasesDlg::IDD) != IDOK || dlg.m_nSortVar < 0) return;
  // The sort works on the stored cases, so a pending edit is settled before they are reordered.
  if (bPendingEdit_) CommitPendingEdit();
  const QString name = QString::fromStdString(doc_->GetGalvir()->pVarDesc[static_cast<size_t>(dlg.m_nSortVar)].szName)
                           .trimmed();
  const QString doing = QStringLiteral("Sorting the cases by %1").arg(name);
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  if (frame) frame->SetPaneText(0, doing + QStringLiteral("..."));
  int r = 0;
  {
    // The block ends the wait cursor and the progress display before any message box below is
    // opened.
    WaitCursor wait;
    std::unique_ptr<korapp::Progress> progress = korapp::services().progress(doing);
    r = doc_->ProcessData_Sort(dlg.m_nSortVar, dlg.m_nOrder,
                               [&progress](long done, long total) { return progress->step(done, total); });
  }
  // The sort returns 1 when stopped and a negative value on failure. In both cases the method
  // leaves before the refresh and the modified flag, as the order of the cases has not changed.
  if (r == 1) {
    if (frame) frame->SetPaneText(0, QStringLiteral("Sort Case stopped: the cases are as they were"));
    return;
  }
  if (r < 0) {
    if (frame) frame->SetPaneText(0, QStringLiteral("Ready"));
    korapp::AfxMessageBox(QStringLiteral("Unable to sort the cases: the sorted data could not be written. "
                                         "The cases are as they were."),
                          korapp::kButtonsOk, korapp::kIconWarning);
    return;
  }
  RefreshRows();
  doc_->SetModifiedFlag(true);
  if (frame) frame->SetPaneText(0, QStringLiteral("Ready"));
}

void CDataView::OnWeightCases() {
  CWeightCasesDlg dlg(this);
  runModal(dlg, CWeightCasesDlg::IDD);
}

void CDataView::OnDataFormat() {
  korapp::CDataOption local;
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  // A reference, so the assignment at the end reaches the application's own option. Without an
  // application it changes only the local one.
  korapp::CDataOption& option = app ? *app->GetDataOption() : local;
  CDataFormatDlg dlg(this, option.width, option.decimals, option.alignment);
  if (runModal(dlg, CDataFormatDlg::IDD) != IDOK) return;
  korapp::CDataOption next{dlg.m_nWidth, dlg.m_nDecimals, dlg.m_nAlignment};
  // At least one place has to remain besides the decimals: width 3 with 4 decimals becomes 5.
  if (next.width - next.decimals < 1) next.width = next.decimals + 1;
  szPicture_ = Picture(next.width, next.decimals);
  szPictureB_ = PictureB(next.width, next.decimals);
  QString picture = QString::fromStdString(szPicture_);
  // The new format is passed in because the option still holds the old one at this point.
  const std::vector<int> widths = ColumnWidths(next.width, next.decimals);
  const int columns = static_cast<int>(widths.size());
  for (int c = 0; c < columns; ++c) {
    const auto col = static_cast<quintptr>(c);
    // Both alignment bits are cleared first, so the old setting cannot combine with the new one. A
    // value other than 1 or 2 leaves them clear.
    long word = grid_->SendMessage(1033, col, 0) & ~0xC0L;
    if (next.alignment == 1) word |= 0x40;
    else if (next.alignment == 2) word |= 0x80;
    grid_->SendMessage(1034, col, word);
    word = (grid_->SendMessage(1033, col, 0) | 0x100) & ~0x200L;
    grid_->SendMessage(1034, col, word);
    grid_->SendMessage(1040, col, widths[static_cast<size_t>(c)]);
    grid_->SendMessage(1042, col, reinterpret_cast<qintptr>(&picture));
  }
  // From here on DataFormat returns the new width and decimals, which BuildColumns uses when
  // another page is shown.
  option = next;
}

void CDataView::OnSurveyDesign() {
  CSurveyDesignDlg dlg(this);
  runModal(dlg, CSurveyDesignDlg::IDD);
}

}  // namespace kordata
