// The grid control of the desktop programs ("DataTableDLL"), its window wrapper CDataTbl
// with item references, and CDataVarTbl, which drags variables out of the grid.  The
// programs talk to the grid only through its numbered messages.  Qt widgets (KorUtilsUi).
#pragma once

#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

namespace korutils {

// Selector of the column-header row and of the row-header column.
constexpr int kHeaderRow = -4;
constexpr unsigned kHeaderColumn = 0xFFFB;
// Column kind word (1036) of a numeric column: its rows pass as one double per column
// (1066, 1067, 1254) and a cell value as a double (1078).
constexpr long kNumericColumn = 133;

// Hit codes of message 1248.
enum GridHit { kGridNowhere, kGridOnHeading, kGridOnGridLine, kGridOnCell, kGridOnLabel, kGridOnRowGridLine,
               kGridOnVertPaneLine, kGridOnHorzPaneLine, kGridOnChildTable };

// Record of message 1248: the point as two 16-bit numbers, then the item found.
struct GridHitTest {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int32_t row = -1;
  std::uint16_t column = 0;
};

// Request record of the row messages 1131 (row by number), 1132 (first), 1133 (last),
// 1134 (previous), 1135 (next), 1136 (row at a percentage, in `row`).
struct GridRowRequest {
  std::int32_t status = 0;
  std::int32_t row = 0;
  double* cells = nullptr;
};

class GridModel;

// The grid window.  Text arguments are passed as QString*, row buffers as QString* (name
// grids) or double* (numeric grids), records as pointers to their structs or int32 words.
class CDataTableWnd : public QTableView {
 public:
  static constexpr const char* kClassName = "DataTableDLL";
  explicit CDataTableWnd(QWidget* parent = nullptr);
  ~CDataTableWnd() override;

  // Answers one grid message.
  long SendMessage(unsigned message, quintptr wParam, qintptr lParam);

  // Notifications to the owner (codes 9 selection, 12 cell edited, 35 key).
  std::function<void(int code)> notify;
  // Virtual rows: when set, rows (count from 1130) are asked for with 1131-1136.
  std::function<long(unsigned message, GridRowRequest& request)> rowSource;
  // Left-button press and release and moves, in grid coordinates, after the grid's own
  // handling.
  std::function<void(QEvent::Type type, QPoint point)> mouseHook;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int hitTest(QPoint point, int& row, int& column) const;
  bool numeric() const;
  GridModel* model_;
  int curRow_ = 0;
  int curColumn_ = 0;
  int lastKey_ = 0;
  long style_ = 0;
  long options_ = 0;
};

// A reference to an item of a grid: one message per operation, -2 without a window.
class CTblRef {
 public:
  CTblRef() = default;
  CTblRef(int row, unsigned column) : row_(row), column_(column) {}
  virtual ~CTblRef() = default;
  virtual void SetWindow(CDataTableWnd* grid) { grid_ = grid; }
  // Makes the item current (1065); -2 without a window.
  virtual long Select() { return Send(1065, column_, row_); }
  long Send(unsigned message, quintptr wParam = 0, qintptr lParam = 0) const {
    return grid_ ? grid_->SendMessage(message, wParam, lParam) : -2;
  }
  long Activate() { return Send(1065, column_, row_); }
  long SetFocusCell() { return Send(1171, column_, row_); }
  // Replaces word `index` (0-3) of the item's format record.
  long SetFormatWord(int index, std::int32_t value);
  int row() const { return row_; }
  unsigned column() const { return column_; }
  CDataTableWnd* window() const { return grid_; }

 private:
  QPointer<CDataTableWnd> grid_;
  int row_ = 0;
  unsigned column_ = 0;
};

// The program's window over one grid.
class CDataTbl {
 public:
  virtual ~CDataTbl();
  // Creates the grid as a child of `parent` (object name the control id).
  bool Create(QWidget* parent, QRect rect, int id);
  void Destroy();
  CDataTableWnd* grid() const { return grid_; }
  int id() const { return id_; }

  CTblRef GetCell(unsigned column, int row) const { return bound(CTblRef(row, column)); }
  CTblRef GetLineRef(int row) const { return bound(CTblRef(row, 0)); }
  CTblRef GetColumnRef(unsigned column) const { return bound(CTblRef(0, column)); }
  CTblRef GetTableRef() const { return bound(CTblRef()); }
  CTblRef& RowSelector() { return rowSel_; }
  CTblRef& ColumnSelector() { return colSel_; }
  CTblRef& CellSelector() { return cellSel_; }

 protected:
  virtual void bind(CDataTableWnd* grid);

 private:
  CTblRef bound(CTblRef r) const {
    r.SetWindow(grid_);
    return r;
  }
  QPointer<CDataTableWnd> grid_;
  int id_ = 0;
  CTblRef rowSel_{kHeaderRow, 0}, colSel_{0, kHeaderColumn}, cellSel_;
};

// A grid whose first-column cells can be dragged: the drag start (1126) goes to the
// window `dragTarget` gives at that moment, with the grid's id and the pressed row.
class CDataVarTbl : public CDataTbl {
 public:
  std::function<QObject*()> dragTarget;
  void OnLButtonDown(QPoint point);
  void OnMouseMove(QPoint point);
  void OnLButtonUp();
  bool pressed() const { return pressed_; }
  const CTblRef& pressedItem() const { return item_; }

 protected:
  void bind(CDataTableWnd* grid) override;

 private:
  QPoint start_;
  bool pressed_ = false;
  CTblRef item_;
};

}  // namespace korutils
