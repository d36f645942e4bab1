/*
 * Shows a table in a Qt view and lets its owner drive it by numbered messages. SendMessage turns
 * them into calls on GridModel, the view or its headers; the model keeps cells as text or, with a
 * rowSource, fetches rows of doubles one at a time. Messages on row contents, cell text and
 * formats act on the cell in curRow_ and curColumn_, so 1065 has to select it first. Selection
 * changes, edits and key presses reach the owner through notify as 9, 12 and 35. CDataTbl creates
 * and destroys the grid; CDataVarTbl turns a press in column 0 and a move into a drag message.
 */
#include "korutils/data_table.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <map>

#include "korutils/drag_drop.h"

namespace korutils {

// Cells, headings and formats of a grid; with a row source the rows are virtual.
class GridModel : public QAbstractTableModel {
 public:
  // The grid is also the QObject parent, so it deletes the model and grid_ needs no clean-up here.
  explicit GridModel(CDataTableWnd* grid) : QAbstractTableModel(grid), grid_(grid) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : (grid_->rowSource ? virtualRows_ : static_cast<int>(rows_.size()));
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }

  // With a row source, drawing goes through the number picture while editing gets the full value:
  // under "0.##" the value 1.2345 is drawn as "1.23", but the editor opens with "1.2345".
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && grid_->rowSource) return shown(index.row(), index.column());
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return text(index.row(), index.column());
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole) return false;
    if (grid_->rowSource) {
      // a virtual cell keeps the typed text until the owner has taken it and redraws
      if (!(flags(index) & Qt::ItemIsEditable)) return false;
      edit_ = {index.row(), index.column(), value.toString()};
      // the view may have moved on before the editor closed: while the owner is told, the
      // cursor is the edited cell
      if (grid_->notify) {
        // During the call cursor() answers with this index, so messages 1060, 1061, 1107 and 1108
        // give the handler the edited cell. The index is persistent: if the handler resets the
        // model it turns invalid and cursor() falls back to the view's current index.
        edited_ = index;
        grid_->notify(12);
        edited_ = QPersistentModelIndex();
      }
      return true;
    }
    // setText itself never calls notify, so text written by the owner through messages is not
    // reported back as an edit; only this path from the editor is.
    if (!setText(index.row(), index.column(), value.toString())) return false;
    if (grid_->notify) grid_->notify(12);
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // virtual cells are edited only when the grid's style word allows it (bit 0x01)
    return !grid_->rowSource || (grid_->SendMessage(1026, 0, 0) & 0x01) ? f | Qt::ItemIsEditable : f;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
      // headings of the selected rows or columns, when the extended style asks for it (bit 0x02)
      if (!(grid_->SendMessage(1175, 0, 0) & 0x02)) return {};
      const QItemSelectionModel* sel = grid_->selectionModel();
      const bool on = o == Qt::Horizontal ? sel->columnIntersectsSelection(section, {})
                                          : sel->rowIntersectsSelection(section, {});
      if (!on) return {};
      return role == Qt::BackgroundRole ? QVariant(grid_->palette().highlight())
                                        : QVariant(grid_->palette().highlightedText());
    }
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal) return section < heads_.size() ? heads_[section] : QString();
    // rowHeads_ may be shorter than the grid, and an empty entry counts as no heading; both cases
    // show the row number counted from 1, so section 4 reads "5".
    return section < static_cast<int>(rowHeads_.size()) && !rowHeads_[section].isEmpty()
               ? rowHeads_[section]
               : QString::number(section + 1);
  }

  // A virtual cell's value; false when its row cannot be had.
  bool value(int row, int column, double& x) const {
    // One row is cached, so drawing several cells of a row asks the source once. A failed request
    // leaves cachedRow_ at -1, and the next cell asks again. The column is not checked here;
    // callers do that first.
    if (cachedRow_ != row) {
      // Zeroed before the request, so a column the source leaves untouched reads 0 and not the
      // value of the row cached before.
      cache_.assign(static_cast<std::size_t>(columns_), 0.0);
      GridRowRequest request{0, row, cache_.data()};
      cachedRow_ = grid_->rowSource(1131, request) > 0 && request.status == 0 ? row : -1;
      if (cachedRow_ < 0) return false;
    }
    x = cache_[static_cast<std::size_t>(column)];
    return true;
  }
  QString text(int row, int column) const {
    if (row < 0 || column < 0 || column >= columns_ || row >= rowCount()) return {};
    if (grid_->rowSource) {
      // Typed text wins over the source until refresh(), reset() or a changed row count clears
      // edit_.
      if (edit_.row == row && edit_.column == column) return edit_.text;
      double x;
      // the shortest text that reads back as the same double
      return value(row, column, x) ? QString::number(x, 'g', QLocale::FloatingPointShortest) : QString();
    }
    const QVector<QString>& r = rows_[static_cast<std::size_t>(row)];
    return column < r.size() ? r[column] : QString();
  }
  // A virtual cell as drawn: under the column's number picture ("####0.##": the decimals after
  // the point; a leading "b" leaves a zero blank), else as its text.
  QString shown(int row, int column) const {
    // The order of the tests below matters: value() indexes the cache with the column unchecked,
    // so it comes last, after the range checks. A typed value skips the picture and is drawn just
    // as it was entered.
    auto it = pictures.find(column);
    double x;
    if (it == pictures.end() || (edit_.row == row && edit_.column == column) || row < 0 || column < 0 ||
        column >= columns_ || row >= rowCount() || !value(row, column, x))
      return text(row, column);
    const QString& picture = it->second;
    // Only an exact zero is blanked: 0.001 under "b0.##" is still drawn, as "0.00".
    if (picture.startsWith('b') && x == 0.0) return {};
    const qsizetype point = picture.indexOf('.');
    // "####0.##" has 8 characters with the point at index 5, so 8 - 5 - 1 = 2 decimals and 3.14159
    // is drawn as "3.14". Without a point there are none, and 2.7 becomes "3".
    const int decimals = point < 0 ? 0 : static_cast<int>(picture.size() - point - 1);
    return QString::number(x, 'f', decimals);
  }
  // Drops the cached row and a typed value, so that the cells are asked for again.
  void refresh() {
    // Both are cleared before the signal, because views answer dataChanged by reading the cells
    // again. An empty grid sends none: it has no last cell to name.
    cachedRow_ = -1;
    edit_ = {};
    if (grid_->rowSource && rowCount() > 0 && columns_ > 0)
      Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
  }
  bool setText(int row, int column, QString value) {
    if (grid_->rowSource || row < 0 || row >= rowCount() || column < 0 || column >= columns_) return false;
    // The limit set by message 1038 cuts the text instead of refusing it: with a limit of 3,
    // "abcde" is stored as "abc".
    if (auto it = maxLength_.find(column); it != maxLength_.end() && value.size() > it->second)
      value.truncate(it->second);
    QVector<QString>& r = rows_[static_cast<std::size_t>(row)];
    // A row stored before setColumns() raised the count is still short; it is grown here, at the
    // first write, while text() reads its missing cells as empty.
    if (r.size() < columns_) r.resize(columns_);
    r[column] = value;
    Q_EMIT dataChanged(index(row, column), index(row, column));
    return true;
  }

  // Clears the rows, their headings and any typed value. Columns, column headings, widths,
  // pictures, length limits and formats stay, so the grid can be filled again without setting them
  // up anew.
  void reset() {
    beginResetModel();
    rows_.clear();
    rowHeads_.clear();
    virtualRows_ = 0;
    cachedRow_ = -1;
    edit_ = {};
    endResetModel();
  }
  void setColumns(int n) {
    beginResetModel();
    columns_ = std::max(0, n);
    heads_.resize(columns_);
    // cache_ was sized for the old column count; keeping the row would let value() index past its
    // end after the count grows.
    cachedRow_ = -1;
    endResetModel();
  }
  void setVirtualRows(int n) {
    if (std::max(0, n) == virtualRows_) {  // the same rows: cursor and selection stay
      refresh();
      return;
    }
    // A different count resets the model, which costs the view its cursor and selection; that is
    // why an unchanged count takes the branch above.
    beginResetModel();
    edit_ = {};
    virtualRows_ = std::max(0, n);
    cachedRow_ = -1;
    endResetModel();
  }
  // The row must lie between 0 and the number of stored rows, which the callers ensure. Cells are
  // padded with empty text or cut to the column count.
  void insertRowAt(int row, QVector<QString> cells = {}) {
    beginInsertRows({}, row, row);
    cells.resize(columns_);
    rows_.insert(rows_.begin() + row, cells);
    // Headings move with their rows: an insert at 1 shifts those of rows 1 and 2 to 2 and 3. If
    // the list ends before this row there is nothing to shift, as missing entries count as empty.
    if (row < static_cast<int>(rowHeads_.size())) rowHeads_.insert(rowHeads_.begin() + row, QString());
    endInsertRows();
  }
  void removeRowAt(int row) {
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    if (row < static_cast<int>(rowHeads_.size())) rowHeads_.erase(rowHeads_.begin() + row);
    endRemoveRows();
  }
  void setHeading(int column, const QString& text) {
    // kHeaderColumn addresses the grid's title, which is kept apart from heads_ and changes no
    // section, so no header signal follows.
    if (column == static_cast<int>(kHeaderColumn)) {
      title_ = text;
      return;
    }
    if (column < 0 || column >= columns_) return;
    heads_[column] = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
  }
  void setRowHeading(int row, const QString& text) {
    if (row < 0 || row >= rowCount()) return;
    // The list grows only as far as needed; rows skipped on the way get empty entries and go on
    // showing their number.
    if (static_cast<int>(rowHeads_.size()) <= row) rowHeads_.resize(static_cast<std::size_t>(row) + 1);
    rowHeads_[static_cast<std::size_t>(row)] = text;
    Q_EMIT headerDataChanged(Qt::Vertical, row, row);
  }
  QString title() const { return title_; }
  // The cursor as the owner sees it: the edited cell while its edit is reported.
  QModelIndex cursor() const { return edited_.isValid() ? QModelIndex(edited_) : grid_->currentIndex(); }
  QString heading(int column) const { return column >= 0 && column < heads_.size() ? heads_[column] : QString(); }

  // These settings are keyed by column number and live outside the row data, so neither reset()
  // nor setColumns() drops them. The kind of column 0 decides for the whole grid, see numeric().
  std::map<int, long> columnFlags, columnKind, columnWidth;
  std::map<int, int> maxLength_;
  std::map<int, QString> pictures;
  // The key is row first, then column; the value is the four-word record that messages 1124 and
  // 1191 copy in and out.
  std::map<std::pair<int, int>, std::array<std::int32_t, 4>> formats;

 private:
  CDataTableWnd* grid_;
  std::vector<QVector<QString>> rows_;
  std::vector<QString> rowHeads_;
  QVector<QString> heads_;
  QString title_;
  int columns_ = 0;
  int virtualRows_ = 0;
  // Mutable because the const read path, data() through text() to value(), fills the cache; -1
  // means that no row is held.
  mutable int cachedRow_ = -1;
  mutable std::vector<double> cache_;
  // The one value typed into a virtual cell and not yet taken by the owner. A second edit replaces
  // it, and row -1 matches no cell.
  struct TypedValue {
    int row = -1, column = -1;
    QString text;
  } edit_;
  QPersistentModelIndex edited_;
};

CDataTableWnd::CDataTableWnd(QWidget* parent) : QTableView(parent), model_(new GridModel(this)) {
  // setModel() gives the view a new selection model, so the connection below has to come after it
  // or it would listen to the old one.
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (options_ & 0x02) {  // highlighted headings follow the selection
      horizontalHeader()->viewport()->update();
      verticalHeader()->viewport()->update();
    }
    if (notify) notify(9);
  });
}

CDataTableWnd::~CDataTableWnd() = default;

// The base class goes first, so cursor and selection are already updated when the hook runs. Mouse
// events of the view arrive in viewport coordinates; the detour through global ones yields grid
// coordinates, which hitTest() expects.
void CDataTableWnd::mousePressEvent(QMouseEvent* e) {
  QTableView::mousePressEvent(e);
  if (mouseHook && e->button() == Qt::LeftButton) mouseHook(e->type(), mapFromGlobal(e->globalPosition().toPoint()));
}

void CDataTableWnd::mouseMoveEvent(QMouseEvent* e) {
  QTableView::mouseMoveEvent(e);
  // Moves are passed on whatever button is down; the receiver has to remember for itself whether a
  // press came before.
  if (mouseHook) mouseHook(e->type(), mapFromGlobal(e->globalPosition().toPoint()));
}

void CDataTableWnd::mouseReleaseEvent(QMouseEvent* e) {
  QTableView::mouseReleaseEvent(e);
  if (mouseHook && e->button() == Qt::LeftButton) mouseHook(e->type(), mapFromGlobal(e->globalPosition().toPoint()));
}

// The key is stored before the base class acts, since moving the cursor may already send
// notify(9), whose handler can ask for it with 1154. Code 35 follows once the view has dealt with
// the key. Other keys keep the low byte of their Qt code: A gives 65.
void CDataTableWnd::keyPressEvent(QKeyEvent* e) {
  // virtual-key codes of Delete and Insert
  lastKey_ = e->key() == Qt::Key_Delete ? 46 : e->key() == Qt::Key_Insert ? 45 : e->key() & 0xFF;
  QTableView::keyPressEvent(e);
  if (notify) notify(35);
}

// Takes a point in grid coordinates. The headers lie outside the viewport, so they are tried
// first, and whatever is left is looked up as a cell. A miss leaves row at -1 and column at 0.
int CDataTableWnd::hitTest(QPoint point, int& row, int& column) const {
  row = -1;
  column = 0;
  if (!rect().contains(point)) return kGridNowhere;
  const QHeaderView* top = horizontalHeader();
  const QHeaderView* left = verticalHeader();
  const QRect vp = viewport()->geometry();
  if (point.y() < vp.top() && top->isVisible()) {
    // The header counts from the viewport's left edge: with the viewport starting at x = 40, a
    // point at x = 100 is looked up at 60. Left of that edge is the corner, which belongs to both
    // header row and header column.
    int c = top->logicalIndexAt(point.x() - vp.left());
    if (point.x() < vp.left()) {
      column = static_cast<int>(kHeaderColumn);
      row = kHeaderRow;
      return kGridOnLabel;
    }
    if (c < 0) return kGridNowhere;
    column = c;
    row = kHeaderRow;
    return kGridOnHeading;
  }
  if (point.x() < vp.left() && left->isVisible()) {
    int r = left->logicalIndexAt(point.y() - vp.top());
    if (r < 0) return kGridNowhere;
    row = r;
    column = static_cast<int>(kHeaderColumn);
    return kGridOnLabel;
  }
  QModelIndex index = indexAt(point - vp.topLeft());
  if (!index.isValid()) return kGridNowhere;
  row = index.row();
  column = index.column();
  return kGridOnCell;
}

// The meaning of lParam depends on the message: a number, a QString, an array of doubles, a font,
// a record of 32-bit words or a GridHitTest. A caller passing the wrong kind is not noticed, since
// the pointer is simply reinterpreted.
long CDataTableWnd::SendMessage(unsigned message, quintptr wParam, qintptr lParam) {
  auto* text = reinterpret_cast<QString*>(lParam);
  // Only the low 16 bits of wParam name the column: 0x10003 means column 3.
  const int column = static_cast<int>(wParam & 0xFFFF) == static_cast<int>(kHeaderColumn)
                         ? static_cast<int>(kHeaderColumn)
                         : static_cast<int>(wParam & 0xFFFF);
  const int rows = model_->rowCount();
  switch (message) {
    case 1025: model_->reset(); return 0;
    case 1026: return style_;
    case 1027: style_ = static_cast<long>(lParam); return 0;
    case 1031: return model_->columnCount();
    case 1032: model_->setColumns(static_cast<int>(wParam)); return 0;
    case 1033: return model_->columnFlags[column];
    case 1034: model_->columnFlags[column] = static_cast<long>(lParam); return 0;
    case 1036: model_->columnKind[column] = static_cast<long>(lParam); return 0;
    case 1038: model_->maxLength_[column] = static_cast<int>(lParam); return 0;
    case 1040:
      model_->columnWidth[column] = static_cast<long>(lParam);
      if (column == static_cast<int>(kHeaderColumn)) verticalHeader()->setFixedWidth(static_cast<int>(lParam));
      else setColumnWidth(column, static_cast<int>(lParam));
      return 0;
    case 1042:
      if (text) model_->pictures[column] = *text;
      return 0;
    case 1044:
      if (text) model_->setHeading(column, *text);
      return 0;
    case 1054: return rows;
    // rowAt() gives -1 when no row lies at the top edge, as in an empty grid; the caller gets 0
    // then.
    case 1056: return rowAt(0) < 0 ? 0 : rowAt(0);
    case 1057: scrollTo(model_->index(static_cast<int>(lParam), 0), PositionAtTop); return 0;
    case 1058: return columnAt(0) < 0 ? 0 : columnAt(0);
    case 1059: scrollTo(model_->index(0, column), PositionAtTop); return 0;
    case 1060: return model_->cursor().isValid() ? model_->cursor().row() : -1;
    case 1061: return model_->cursor().isValid() ? model_->cursor().column() : -1;
    case 1062:
    case 1171: setCurrentIndex(model_->index(static_cast<int>(lParam), column)); return 0;
    case 1065:
      // the 0 / selector form; in a grid of more rows the number is a row like the others
      if (static_cast<int>(wParam) == 0 && lParam == static_cast<qintptr>(kHeaderColumn) &&
          rows <= static_cast<int>(kHeaderColumn)) {
        curColumn_ = static_cast<int>(kHeaderColumn);
        curRow_ = 0;
      } else {
        curColumn_ = column;
        // -1 stands for the last row: 9 of 10, or -1 in an empty grid. No other range check is
        // made here; messages that read or write row contents check the row themselves.
        curRow_ = lParam == -1 ? rows - 1 : static_cast<int>(lParam);
      }
      return 0;
    case 1066:  // row contents
      if (!lParam || curRow_ < 0 || curRow_ >= rows) return 0;
      // The buffer needs room for one double per column. The values pass through text(), so a
      // typed value not yet taken is included, and an empty cell or a row the source refuses reads
      // as 0.
      if (rowSource || numeric()) {
        auto* out = reinterpret_cast<double*>(lParam);
        for (int c = 0; c < model_->columnCount(); ++c) out[c] = model_->text(curRow_, c).toDouble();
      } else {
        *text = model_->text(curRow_, 0);
      }
      return 1;
    case 1067:
      if (!lParam || curRow_ < 0 || curRow_ >= rows) return 0;
      if (numeric()) {
        const auto* in = reinterpret_cast<const double*>(lParam);
        // Ten significant digits are kept: 1234567.891234 is stored as "1234567.891".
        for (int c = 0; c < model_->columnCount(); ++c) model_->setText(curRow_, c, QString::number(in[c], 'g', 10));
      } else {
        model_->setText(curRow_, 0, *text);
      }
      return 1;
    case 1068:
      if (rowSource) return 0;
      // The new row goes above the selected one; a selection past the end is clamped and appends.
      model_->insertRowAt(std::clamp(curRow_, 0, rows));
      return 0;
    case 1069:
      if (!rowSource && curRow_ >= 0 && curRow_ < rows) model_->removeRowAt(curRow_);
      return 0;
    case 1077:
      if (!text) return 0;
      *text = curRow_ == kHeaderRow ? model_->heading(curColumn_) : model_->text(curRow_, curColumn_);
      return text->size();
    case 1078:
      // In a numeric grid a cell is written from a double, but a heading is still text, so the
      // header row has to take the QString branch.
      if (lParam && numeric() && curRow_ != kHeaderRow) {
        model_->setText(curRow_, curColumn_, QString::number(*reinterpret_cast<const double*>(lParam), 'g', 10));
      } else if (text) {
        if (curRow_ == kHeaderRow) model_->setHeading(curColumn_, *text);
        else model_->setText(curRow_, curColumn_, *text);
      }
      return 0;
    // 1083 names the row in lParam and selects or deselects by wParam. 1091 needs wParam for the
    // column, so there lParam is the switch and zero deselects.
    case 1083:
    case 1091: {
      QItemSelectionModel::SelectionFlags f =
          (wParam != 0 || message == 1091 ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
          (message == 1083 ? QItemSelectionModel::Rows : QItemSelectionModel::Columns);
      QModelIndex at = message == 1083 ? model_->index(static_cast<int>(lParam), 0) : model_->index(0, column);
      if (message == 1091 && lParam == 0) f = QItemSelectionModel::Deselect | QItemSelectionModel::Columns;
      selectionModel()->select(at, f);
      return 0;
    }
    case 1085: viewport()->update(); return 0;
    case 1093:
      model_->refresh();
      viewport()->update();
      return 0;
    // selectedRows() lists a row only when all its cells are selected, so a few picked cells count
    // as none.
    case 1086: return selectionModel()->selectedRows().size();
    case 1087: {
      auto* out = reinterpret_cast<std::int32_t*>(lParam);
      QModelIndexList sel = selectionModel()->selectedRows();
      // The selection need not come in row order, so it is sorted for the caller. The buffer must
      // hold as many words as 1086 reports; with a null one only the count is returned.
      std::sort(sel.begin(), sel.end());
      for (int i = 0; out && i < sel.size(); ++i) out[i] = sel[i].row();
      return sel.size();
    }
    case 1088:
    case 1115: {
      QModelIndexList sel = selectionModel()->selectedRows();
      if (sel.isEmpty()) return message == 1115 ? -3 : -1;
      return std::min_element(sel.begin(), sel.end())->row();
    }
    case 1116: {
      QModelIndexList sel = selectionModel()->selectedColumns();
      if (sel.isEmpty()) return -3;
      return std::min_element(sel.begin(), sel.end())->column();
    }
    case 1105: {
      // Partly visible rows count. With row 10 at the top and 24 at the bottom the result is 25 -
      // 10 = 15. If the rows end above the bottom edge, last is -1 and the row count takes its
      // place: 30 rows give 20.
      int first = rowAt(0), last = rowAt(viewport()->height() - 1);
      return first < 0 ? 0 : (last < 0 ? rows : last + 1) - first;
    }
    case 1106: {
      int first = columnAt(0), last = columnAt(viewport()->width() - 1);
      return first < 0 ? 0 : (last < 0 ? model_->columnCount() : last + 1) - first;
    }
    case 1107: return model_->cursor().isValid() ? model_->cursor().column() : -1;
    case 1108: return model_->cursor().isValid() ? model_->cursor().row() : -1;
    case 1109:
      // Answers 1 for whole columns, 4 for whole rows and 3 for neither. Columns are tested first,
      // so a fully selected grid gives 1.
      if (!selectionModel()->selectedColumns().isEmpty()) return 1;
      return selectionModel()->selectedRows().isEmpty() ? 3 : 4;
    case 1119:
      // The typed text is committed before the editor closes, or it would be lost. The commit runs
      // through setData(), so the owner may get notify(12) before this message returns.
      if (QWidget* editor = indexWidget(currentIndex())) commitData(editor);
      closePersistentEditor(currentIndex());
      selectionModel()->setCurrentIndex(currentIndex(), QItemSelectionModel::NoUpdate);  // the selection stays
      return 0;
    case 1124:
    case 1191: {
      auto* record = reinterpret_cast<std::int32_t*>(lParam);
      if (!record) return 0;
      // Reading a cell that has no record creates one of four zeros, so 1191 always fills the
      // caller's words.
      auto& f = model_->formats[{curRow_, curColumn_}];
      for (int i = 0; i < 4; ++i) {
        if (message == 1124) f[static_cast<std::size_t>(i)] = record[i];
        else record[i] = f[static_cast<std::size_t>(i)];
      }
      return 1;
    }
    case 1129: model_->formats.erase({curRow_, curColumn_}); return 0;
    case 1138:  // fonts: column headings, row headings, cells
    case 1139:
    case 1145:
      if (const auto* font = reinterpret_cast<const QFont*>(lParam)) {
        if (message == 1138) horizontalHeader()->setFont(*font);
        else if (message == 1139) verticalHeader()->setFont(*font);
        else setFont(*font);
      }
      return 0;
    case 1130: model_->setVirtualRows(static_cast<int>(lParam ? lParam : wParam)); return 0;
    case 1154: return lastKey_;
    case 1163:
      if (text) model_->setRowHeading(curRow_, *text);
      return 0;
    case 1175: return options_;
    case 1176:
      options_ = static_cast<long>(lParam);
      horizontalHeader()->viewport()->update();
      verticalHeader()->viewport()->update();
      return 0;
    case 1225: {
      auto* block = reinterpret_cast<std::int32_t*>(lParam);
      QModelIndexList sel = selectionModel()->selectedIndexes();
      if (!block || sel.isEmpty()) return 1;
      // The start values lie outside the grid, so the first selected cell replaces them all. Cells
      // (2,1) and (5,3) give 2, 1, 5, 3: the enclosing block, even if cells between them are not
      // selected. The result is 0 on success and 1 when nothing is selected.
      int r0 = rows, c0 = model_->columnCount(), r1 = -1, c1 = -1;
      for (const QModelIndex& i : sel) {
        r0 = std::min(r0, i.row());
        r1 = std::max(r1, i.row());
        c0 = std::min(c0, i.column());
        c1 = std::max(c1, i.column());
      }
      block[0] = r0;
      block[1] = c0;
      block[2] = r1;
      block[3] = c1;
      return 0;
    }
    case 1226: {
      auto* block = reinterpret_cast<const std::int32_t*>(lParam);
      if (!block) return 0;
      selectionModel()->select(QItemSelection(model_->index(block[0], block[1] & 0xFFFF),
                                              model_->index(block[2], block[3] & 0xFFFF)),
                               QItemSelectionModel::ClearAndSelect);
      return 0;
    }
    case 1248: {
      auto* hit = reinterpret_cast<GridHitTest*>(lParam);
      if (!hit) return kGridNowhere;
      int r = -1, c = 0;
      int code = hitTest(QPoint(hit->x, hit->y), r, c);
      // Filled in on a miss too, with row -1 and column 0, so the return code has to be looked at
      // first.
      hit->row = r;
      hit->column = static_cast<std::uint16_t>(c);
      return code;
    }
    case 1254: {
      if (rowSource) return 0;
      QVector<QString> cells;
      if (text && numeric()) {
        const auto* in = reinterpret_cast<const double*>(lParam);
        for (int c = 0; c < model_->columnCount(); ++c) cells.push_back(QString::number(in[c], 'g', 10));
      } else if (text) {
        cells.push_back(*text);
      }
      model_->insertRowAt(rows, cells);
      // The old count is the index of the new last row: after adding to 3 rows, row 3 is selected
      // and the next messages act on it. The selected column is unchanged.
      curRow_ = rows;
      return 0;
    }
    default: return 0;  // style and display settings without effect here
  }
}

// Column 0 speaks for the whole grid: its kind decides whether row and cell messages carry doubles
// or a QString.
bool CDataTableWnd::numeric() const {
  auto it = model_->columnKind.find(0);
  return it != model_->columnKind.end() && it->second == kNumericColumn;
}

// Changes one word by reading the whole record, replacing the word and writing all four back, so
// the other three survive. It leaves the grid's selected cell on this one. Without a grid, or with
// an index outside 0 to 3, it returns -2 and sends nothing.
long CTblRef::SetFormatWord(int index, std::int32_t value) {
  if (!grid_ || index < 0 || index > 3) return -2;
  std::int32_t record[4] = {};
  Send(1065, column_, row_);
  Send(1191, 0, reinterpret_cast<qintptr>(record));
  record[index] = value;
  return Send(1124, 0, reinterpret_cast<qintptr>(record));
}

// By now any derived part is gone, so the bind() reached from Destroy() is the one of CDataTbl.
CDataTbl::~CDataTbl() { Destroy(); }

bool CDataTbl::Create(QWidget* parent, QRect rect, int id) {
  // A second Create() replaces the grid, so the earlier one is deleted first; its contents and
  // settings go with it.
  Destroy();
  auto* grid = new CDataTableWnd(parent);
  grid->setObjectName(QString::number(id));
  grid->setGeometry(rect);
  id_ = id;
  bind(grid);
  return true;
}

// The references are rebound to null after the delete, so none keeps the old address. A repeated
// call then deletes a null pointer, which does nothing.
void CDataTbl::Destroy() {
  delete grid_.data();
  bind(nullptr);
}

// The grid and its three selection references change together; binding only some would leave them
// addressing different windows.
void CDataTbl::bind(CDataTableWnd* grid) {
  grid_ = grid;
  rowSel_.SetWindow(grid);
  colSel_.SetWindow(grid);
  cellSel_.SetWindow(grid);
}

// The hook captures this, so the object must stay alive and in place as long as the grid can
// deliver mouse events. A press begun on an earlier grid is forgotten.
void CDataVarTbl::bind(CDataTableWnd* grid) {
  CDataTbl::bind(grid);
  pressed_ = false;
  if (grid)
    grid->mouseHook = [this](QEvent::Type type, QPoint point) {
      if (type == QEvent::MouseButtonPress) OnLButtonDown(point);
      else if (type == QEvent::MouseMove) OnMouseMove(point);
      else OnLButtonUp();
    };
}

void CDataVarTbl::OnLButtonDown(QPoint point) {
  if (!grid()) return;
  GridHitTest hit;
  hit.x = static_cast<std::int16_t>(point.x());
  hit.y = static_cast<std::int16_t>(point.y());
  if (grid()->SendMessage(1248, 0, reinterpret_cast<qintptr>(&hit)) != kGridOnCell || hit.column != 0) return;
  // no grab: the press keeps the pointer with the grid until the button is released (a grab
  // would take the events from the grid's viewport, where they are handled)
  start_ = point;
  // The pressed cell is kept because the pointer may be over another row by the time the drag
  // starts; the message reports the row where the button went down.
  item_ = GetCell(hit.column, hit.row);
  pressed_ = true;
}

void CDataVarTbl::OnMouseMove(QPoint point) {
  if (!pressed_ || !dragThresholdPassed(start_, point)) return;
  // Cleared before sending, so one press starts at most one drag, even if further moves arrive
  // while the target handles the message.
  pressed_ = false;
  // sent, not posted: the drag window must exist before the button can come up
  if (QObject* target = dragTarget ? dragTarget() : nullptr)
    sendDragMessage(target, kMsgDragStart, static_cast<quintptr>(id()), point, grid(), item_.row());
}

// A release before the threshold is passed ends the press as a plain click, and no drag message is
// sent.
void CDataVarTbl::OnLButtonUp() { pressed_ = false; }

}  // namespace korutils
