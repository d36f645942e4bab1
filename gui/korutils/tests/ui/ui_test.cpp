// Drag starts from list boxes and grids, and the grid's messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "korutils/data_table.h"
#include "korutils/drag_drop.h"
#include "korutils/list_exchange.h"
#include "korutils/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <QListWidget>

namespace {

using namespace korutils;

// QApplication refers to argc and argv for as long as it lives, so they are globals and not locals
// of SetUp.
int qargc = 1;
char qname[] = "korutils_ui_tests";
char* qargv[] = {qname, nullptr};
QApplication* theQApp = nullptr;

// Widgets need a QApplication, so it is made before the first test and deleted after the last one,
// while main is still running.
class QtTeardown : public ::testing::Environment {
 public:
  void SetUp() override { theQApp = new QApplication(qargc, qargv); }
  void TearDown() override { delete theQApp; }
};
// Registered during static initialization, so that it is in place before main runs the tests;
// googletest takes ownership and deletes it.
[[maybe_unused]] ::testing::Environment* const qtTeardown = ::testing::AddGlobalTestEnvironment(new QtTeardown);

// Records the drag messages it receives.
class Target : public QObject {
 public:
  // Other events go on to QObject. A drag message is copied out, since the event need not outlive
  // this call, then answered with 1 and consumed.
  bool event(QEvent* e) override {
    if (!DragEvent::isDragEvent(e)) return QObject::event(e);
    auto* d = static_cast<DragEvent*>(e);
    messages.push_back({d->message(), static_cast<int>(d->word()), d->value()});
    d->setAnswer(1);
    return true;
  }
  struct Got {
    int message, word;
    qintptr value;
  };
  std::vector<Got> messages;
};

TEST(DragDrop, ListBoxStartsADragBeyondTheThreshold) {
  // Each axis counts by itself: 3 pixels on both are still no drag, 4 on either one are, whatever
  // the direction.
  EXPECT_FALSE(dragThresholdPassed({0, 0}, {3, 3}));
  EXPECT_TRUE(dragThresholdPassed({0, 0}, {0, 4}));
  EXPECT_TRUE(dragThresholdPassed({0, 0}, {4, 0}));
  EXPECT_TRUE(dragThresholdPassed({10, 10}, {10, 6}));
  EXPECT_FALSE(dragThresholdPassed({10, 10}, {7, 13}));

  CDDListBox list;
  list.resize(100, 200);
  list.addItems({"a", "b", "c", "d"});
  list.setControlId(9038);
  Target target;
  list.SetTarget(&target);
  list.show();
  const int h = list.sizeHintForRow(0);
  ASSERT_GT(h, 0);
  // A y of h + 1 falls in the second row; ten rows down is past the four entries and gives -1.
  EXPECT_EQ(list.IndexFromPoint({5, h + 1}), 1);
  EXPECT_EQ(list.IndexFromPoint({5, 10 * h}), -1);

  struct Case {
    QPoint move;
    bool starts;
  } cases[] = {{{3, 3}, false}, {{0, 4}, true}, {{4, 0}, true}, {{-3, -3}, false}};
  for (const Case& c : cases) {
    target.messages.clear();
    QPoint press(5, 1);
    list.OnLButtonDown(0, press);
    ASSERT_TRUE(list.pressed());
    list.OnMouseMove(0, press + c.move);
    // Runs the event loop, so that a message that was posted has arrived before the count.
    QApplication::processEvents();
    // Starting the drag ends the pressed state; a move within the threshold keeps it.
    EXPECT_EQ(!list.pressed(), c.starts);
    ASSERT_EQ(target.messages.size(), c.starts ? 1u : 0u);
    if (c.starts) {
      EXPECT_EQ(target.messages[0].message, kMsgDragStart);
      EXPECT_EQ(target.messages[0].word, 9038);
      // The message names its source twice: the control id in the word and the address of the list
      // box in the value.
      EXPECT_EQ(target.messages[0].value, reinterpret_cast<qintptr>(&list));
    }
    // Ends the press where no drag began, so that the next case starts afresh.
    list.OnLButtonUp(0, press);
  }
}

TEST(DragDrop, ExtendedSelection) {
  CDDListBox list;
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.addItems({"a", "b", "c", "d", "e"});
  // One digit per entry, 1 for selected, so that a whole selection compares as one string.
  auto selected = [&] {
    QString s;
    for (int i = 0; i < list.count(); ++i) s += list.item(i)->isSelected() ? '1' : '0';
    return s;
  };
  // A click without flags selects the entry alone and sets the anchor; row 1 stays the anchor for
  // the two Shift clicks below.
  list.UpdateSelection(1, 0, {});
  list.UpdateSelection(3, 4, {});  // Shift: the range from the first click
  EXPECT_EQ(selected(), "01110");
  list.UpdateSelection(0, 4, {});  // the anchor stays
  EXPECT_EQ(selected(), "11000");
  list.UpdateSelection(4, 8, {});  // Ctrl toggles
  EXPECT_EQ(selected(), "11001");
  // A plain click again: the three entries selected so far are dropped.
  list.UpdateSelection(2, 0, {});
  EXPECT_EQ(selected(), "00100");
}

TEST(Grid, MessagesOfTheVariableBarAndTheSetupDialogs) {
  CDataTbl tbl;
  CTblRef detached = tbl.GetCell(0, 0);
  EXPECT_EQ(detached.Select(), -2);  // no window: nothing sent
  EXPECT_EQ(detached.SetFormatWord(0, 5), -2);

  QWidget parent;
  ASSERT_TRUE(tbl.Create(&parent, QRect(0, 0, 200, 300), 9038));
  CDataTableWnd* g = tbl.grid();
  EXPECT_EQ(g->objectName(), "9038");
  // The grid is driven by numbered messages with two integers. Strings, arrays and structs travel
  // as addresses in the last one, so they must live through the call.
  auto send = [&](unsigned m, quintptr w = 0, qintptr l = 0) { return g->SendMessage(m, w, l); };
  // The bit is added to the value read by 1026; reading exactly this bit back shows that the new
  // grid had no other one set.
  send(1027, 0, send(1026) | 0x200000);
  EXPECT_EQ(send(1026), 0x200000);
  send(1032, 2);
  EXPECT_EQ(send(1031), 2);
  QString y = "Y", title = "Observed";
  send(1044, 0, reinterpret_cast<qintptr>(&y));
  // The same message with kHeaderColumn must leave the heading of column 0 alone, which still
  // reads Y below.
  send(1044, kHeaderColumn, reinterpret_cast<qintptr>(&title));
  EXPECT_EQ(g->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Y");

  // rows appended, read back, inserted in front of the current row and deleted
  for (const char* name : {"VIS", "CUBES", "LOZ"}) {
    QString t = name;
    send(1254, 0, reinterpret_cast<qintptr>(&t));
  }
  EXPECT_EQ(send(1054), 3);
  QString got;
  // 1065 chooses the current row; 1077 reads the text of that row and 1078 replaces it.
  send(1065, 0, -1);  // the row appended last
  EXPECT_EQ(send(1077, 0, reinterpret_cast<qintptr>(&got)), 3);
  EXPECT_EQ(got, "LOZ");
  send(1065, 0, 1);
  // An empty row goes in front of row 1, so CUBES moves to row 2; 1069 deletes the new row and
  // CUBES is back at 1. The row is chosen again after each change, so the checks do not rest on
  // where an insertion or deletion leaves it.
  send(1068);
  send(1065, 0, 1);
  send(1077, 0, reinterpret_cast<qintptr>(&got));
  EXPECT_EQ(got, "");
  send(1069);
  send(1065, 0, 1);
  send(1077, 0, reinterpret_cast<qintptr>(&got));
  EXPECT_EQ(got, "CUBES");
  send(1038, 0, 3);  // at most three characters
  QString longName = "LONGNAME";
  send(1078, 0, reinterpret_cast<qintptr>(&longName));
  send(1077, 0, reinterpret_cast<qintptr>(&got));
  EXPECT_EQ(got, "LON");

  // selected rows
  EXPECT_EQ(send(1086), 0);
  // Row 2 is marked before row 0, yet 1087 must give them in ascending order. It writes one int32
  // per selected row, so the array needs room for the count that 1086 gives.
  send(1083, 1, 2);
  send(1083, 1, 0);
  EXPECT_EQ(send(1086), 2);
  EXPECT_EQ(send(1088), 0);
  std::int32_t rows[2] = {};
  send(1087, 0, reinterpret_cast<qintptr>(rows));
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(rows[1], 2);

  // format words through a cell reference
  CTblRef cell = tbl.GetCell(0, 1);
  cell.SetFormatWord(0, 0x00FF00);
  cell.SetFormatWord(2, 0xC0C0C0);
  std::int32_t record[4] = {};
  send(1065, 0, 1);
  send(1191, 0, reinterpret_cast<qintptr>(record));
  EXPECT_EQ(record[0], 0x00FF00);
  // Word 1 was not set, so the two writes around it must leave it 0.
  EXPECT_EQ(record[1], 0);
  EXPECT_EQ(record[2], 0xC0C0C0);

  // hit test: a cell, the heading, outside
  parent.show();
  GridHitTest hit;
  // visualRect counts from the viewport, the hit test from the corner of the grid, so the offset
  // of the viewport is added.
  QRect cellRect = g->visualRect(g->model()->index(1, 0)).translated(g->viewport()->pos());
  hit.x = static_cast<std::int16_t>(cellRect.center().x());
  hit.y = static_cast<std::int16_t>(cellRect.center().y());
  EXPECT_EQ(send(1248, 0, reinterpret_cast<qintptr>(&hit)), kGridOnCell);
  EXPECT_EQ(hit.row, 1);
  EXPECT_EQ(hit.column, 0);
  // The x of the cell is kept; half the height of the heading lies above all rows, and the row
  // comes back as kHeaderRow.
  hit.y = static_cast<std::int16_t>(g->horizontalHeader()->height() / 2);
  EXPECT_EQ(send(1248, 0, reinterpret_cast<qintptr>(&hit)), kGridOnHeading);
  EXPECT_EQ(hit.row, kHeaderRow);
  // Beyond the grid, which is 200 wide.
  hit.x = 500;
  EXPECT_EQ(send(1248, 0, reinterpret_cast<qintptr>(&hit)), kGridNowhere);

  tbl.Destroy();
  EXPECT_EQ(cell.Select(), -2);  // the reference lost its window
}

TEST(Grid, VirtualRowsComeFromTheOwner) {
  CDataTableWnd g;
  std::vector<int> asked;
  // Stands in for the owner of the data: it notes the row asked for and fills the cells, so that
  // row 7 holds 70 and 0.5.
  g.rowSource = [&](unsigned m, GridRowRequest& r) -> long {
    EXPECT_EQ(m, 1131u);
    asked.push_back(r.row);
    r.cells[0] = r.row * 10.0;
    r.cells[1] = 0.5;
    return 16;
  };
  g.SendMessage(1032, 2, 0);
  // Announces 1000 rows without storing one; 1054 counts them like real rows.
  g.SendMessage(1130, 0, 1000);
  EXPECT_EQ(g.SendMessage(1054, 0, 0), 1000);
  EXPECT_EQ(g.model()->data(g.model()->index(7, 0)).toString(), "70");
  EXPECT_EQ(g.model()->data(g.model()->index(7, 1)).toString(), "0.5");
  // Two columns of row 7 were read but the source was asked once, so the second read has to use
  // the cells kept from the first.
  EXPECT_EQ(asked, std::vector<int>({7}));  // one request per row
}

TEST(Grid, VariableGridDragsFromTheFirstColumn) {
  QWidget parent;
  parent.resize(300, 300);
  CDataVarTbl tbl;
  ASSERT_TRUE(tbl.Create(&parent, QRect(0, 0, 300, 300), 9039));
  Target target;
  tbl.dragTarget = [&] { return static_cast<QObject*>(&target); };
  CDataTableWnd* g = tbl.grid();
  g->SendMessage(1032, 2, 0);
  for (const char* name : {"Visual", "Verbal"}) {
    QString t = name;
    g->SendMessage(1254, 0, reinterpret_cast<qintptr>(&t));
  }
  parent.show();
  // The centre of a cell in the grid's own coordinates, as the mouse handlers take them.
  auto centre = [&](int row, int column) {
    return g->visualRect(g->model()->index(row, column)).translated(g->viewport()->pos()).center();
  };
  tbl.OnLButtonDown(centre(0, 1));  // second column: no drag
  EXPECT_FALSE(tbl.pressed());
  QPoint p = centre(1, 0);
  tbl.OnLButtonDown(p);
  ASSERT_TRUE(tbl.pressed());
  // The list box's threshold holds here too: 3 pixels on each axis keep the press waiting, 4
  // upward start the drag.
  tbl.OnMouseMove(p + QPoint(3, 3));
  EXPECT_TRUE(tbl.pressed());
  tbl.OnMouseMove(p + QPoint(0, -4));
  EXPECT_FALSE(tbl.pressed());
  QApplication::processEvents();
  ASSERT_EQ(target.messages.size(), 1u);
  EXPECT_EQ(target.messages[0].message, kMsgDragStart);
  EXPECT_EQ(target.messages[0].word, 9039);
  // The value is the dragged row, 1 for Verbal, where the list box passes its address.
  EXPECT_EQ(target.messages[0].value, 1);
}

}  // namespace

namespace {

TEST(ListExchange, OneStringAndAllEntries) {
  QListWidget list;
  QString one = "x";
  // The first argument gives the direction: false fills the list from the variable, true reads the
  // list back into it.
  korutils::DDX_ListItem(false, &list, one);
  ASSERT_EQ(list.count(), 1);
  list.addItem("y");
  korutils::DDX_ListItem(true, &list, one);
  EXPECT_EQ(one, "");  // two entries
  korutils::DDX_ListItem(false, &list, one);  // an empty string is one empty entry
  EXPECT_EQ(list.count(), 1);
  // Some other text first, so that the empty result can only come from the list.
  one = "kept?";
  korutils::DDX_ListItem(true, &list, one);
  EXPECT_EQ(one, "");
  QStringList all = {"a", "b", "c"};
  korutils::DDX_ListItems(false, &list, all);
  // The old content has to be replaced, not added to.
  all = {"z"};
  korutils::DDX_ListItems(true, &list, all);
  EXPECT_EQ(all, (QStringList{"a", "b", "c"}));
}

// The up-down control: steps grow with the time an arrow is held, stay within the range, and
// the buddy's Up and Down keys step by one; a buddy without a number steps from the last value.
TEST(UpDown, AcceleratedStepsWithinTheRange) {
  QWidget parent;
  QLineEdit buddy(&parent);
  buddy.setText("200");
  korutils::CUpDownCtrl spin(&parent);
  spin.SetRange(2, 10000);
  // Pairs of seconds held and step size, given out of order on purpose: {2, 10} stands before {1,
  // 1}.
  spin.SetAccel({{2, 10}, {1, 1}, {3, 50}, {4, 100}, {5, 500}, {6, 1000}});
  spin.SetBuddy(&buddy);
  struct Step {
    int direction;
    long heldMs;
    const char* shown;
  };
  // The longest time reached decides: 3999 ms still add 50, 4000 add 100. Below the first entry,
  // at 0 and 999 ms, the step is 1. The last step takes 1000 from 863 and stops at the lower limit
  // 2.
  const Step steps[] = {{1, 0, "201"},      {1, 999, "202"},    {1, 1000, "203"},   {1, 2000, "213"},
                        {1, 3999, "263"},   {1, 4000, "363"},   {1, 5000, "863"},   {1, 6000, "1863"},
                        {1, 60000, "2863"}, {-1, 6000, "1863"}, {-1, 9000, "863"},  {-1, 9000, "2"}};
  for (const Step& s : steps) {
    spin.Step(s.direction, s.heldMs);
    EXPECT_EQ(buddy.text(), s.shown) << s.heldMs;
  }
  // The text of the buddy is the starting point, so a value typed there counts; 9999 + 1000 stops
  // at 10000.
  buddy.setText("9999");
  spin.Step(1, 9000);
  EXPECT_EQ(buddy.text(), "10000");
  // The keys go to the buddy, not to the control. At the upper limit Up changes nothing, then Down
  // takes one away.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(&buddy, &up);
  EXPECT_EQ(buddy.text(), "10000");
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&buddy, &down);
  EXPECT_EQ(buddy.text(), "9999");
  buddy.setText("");
  spin.Step(-1);
  EXPECT_EQ(buddy.text(), "9998");
  EXPECT_EQ(buddy.alignment() & Qt::AlignRight, Qt::AlignRight);
}

}  // namespace
