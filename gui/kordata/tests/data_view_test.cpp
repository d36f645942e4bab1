#include "kordata/data_view.h"

#include <gtest/gtest.h>

#include "kordata/data_doc.h"
#include "doc_fixture.h"
#include "shared/bytestream.h"

#include <fstream>

namespace {

using kordata::CDataDoc;
using kordata::CDataView;

using ViewFixture = kordata_test::DocFixture;

QString header(korutils::CDataTableWnd* grid, int column) {
  return grid->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// 2500 variables: pages 0-2, page 2 shows 500 columns and 9024 is disabled there.
TEST_F(ViewFixture, ColumnPages) {
  CDataDoc doc;
  std::vector<kordata::LABSTRUCT> vars(2500);
  for (size_t k = 0; k < vars.size(); ++k) vars[k].name = "v" + std::to_string(k + 1);
  doc.SetExtern(kordata::EXTERNDATA{}, vars, 2, 2500, true);
  std::vector<double> row(2500);
  for (size_t k = 0; k < row.size(); ++k) row[k] = static_cast<double>(k) + 0.5;
  ASSERT_TRUE(doc.WriteRow(1, row));
  CDataView& view = *doc.GetDataView();
  EXPECT_EQ(ui.messages.size(), 1u);  // more than 1000 variables
  EXPECT_EQ(view.LastPage(), 2);
  korapp::CCmdUI state;
  struct Step {
    int command, page, columns;
    bool left, right;
    const char* firstHeader;
  };
  const std::vector<Step> steps = {{9024, 1, 1000, true, true, "v1001"},
                                   {9025, 2, 500, true, false, "v2001"},
                                   {9024, 2, 500, true, false, "v2001"},
                                   {9022, 0, 1000, false, true, "v1"}};
  for (const Step& s : steps) {
    ASSERT_TRUE(view.OnCmdMsg(s.command));
    EXPECT_EQ(view.ColumnPage(), s.page) << s.command;
    EXPECT_EQ(view.Grid()->SendMessage(1031, 0, 0), s.columns) << s.command;
    view.OnUpdateCmd(9023, state);
    EXPECT_EQ(state.enabled, s.left) << s.command;
    view.OnUpdateCmd(9024, state);
    EXPECT_EQ(state.enabled, s.right) << s.command;
    EXPECT_EQ(header(view.Grid(), 0), s.firstHeader);
  }
  view.OnCmdMsg(9025);
  QString cell;
  view.Grid()->SendMessage(1065, 499, 1);
  view.Grid()->SendMessage(1077, 0, reinterpret_cast<qintptr>(&cell));
  EXPECT_EQ(cell, "2499.5");

  // copy one cell, paste on another: the same double in the temporary data file, modified
  doc.SetModifiedFlag(false);
  view.Grid()->SendMessage(1171, 10, 1);
  view.OnCmdMsg(57634);
  view.Grid()->SendMessage(1171, 20, 0);
  view.OnCmdMsg(57637);
  ASSERT_TRUE(doc.ReadRow(0, row));
  EXPECT_EQ(row[2020], 2010.5);
  EXPECT_TRUE(doc.IsModified());
  korutils::GridRowRequest r;
  r.row = 1;
  view.OnRowRequest(1135, r);
  EXPECT_EQ(r.status, 1);  // beyond the last row
}

// A 4-variable matrix of a system data file: 5 rows headed by the names and "Mean", and
// its cells are not edited.
TEST_F(ViewFixture, MatrixRows) {
  const std::string path = dir / "m.dsf";
  {
    std::ofstream f(path, std::ios::binary);
    engines::ByteWriter w(f);
    w.text("KORVEL SYSTEM DATA FILE", 64);
    w.i32(0);
    w.i32(4);
    for (const char* n : {"a", "b", "c", "d"}) w.text(n, 8);
    for (int k = 0; k < 10 + 4; ++k) w.f64(k);
    w.i32(0);
    w.text("", 192);
  }
  CDataDoc doc;
  kordata::EXTERNDATA e;
  e.nFileKind = 1;
  e.nMatrixKind = 1;
  doc.SetExtern(e, {}, 5, 4, false);
  ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path)));
  CDataView& view = *doc.GetDataView();
  EXPECT_EQ(view.Grid()->model()->rowCount(), 5);
  const QStringList heads = {"a", "b", "c", "d", "Mean"};
  for (int r = 0; r < 5; ++r)
    EXPECT_EQ(view.Grid()->model()->headerData(r, Qt::Vertical, Qt::DisplayRole).toString(), heads[r]);
  EXPECT_FALSE(view.SetCellValue(0, 0, 9.0));
  korapp::CCmdUI state;
  view.OnUpdateCmd(57637, state);
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(view.Grid()->model()->flags(view.Grid()->model()->index(0, 0)) & Qt::ItemIsEditable);
}

// The context menu follows the selection: cells, cases or variables; an answer of 3 or more
// shows none.
TEST_F(ViewFixture, ContextMenuByTheKindOfSelection) {
  CDataDoc doc;
  doc.SetExtern(kordata::EXTERNDATA{}, {{"a", ""}, {"b", ""}}, 3, 2, true);
  CDataView& view = *doc.GetDataView();
  struct Case {
    int message;  // 1083 a row, 1091 a column, 0 a cell
    int kind;
    QStringList texts;
  };
  const std::vector<Case> cases = {{1083, 1, {"&Delete Cases", "&Insert Case"}},
                                   {1091, 2, {"&Define Variables...", "&Delete Variables", "&Insert Variable"}},
                                   {0, 0, {"&Copy", "&Paste"}}};
  for (const Case& c : cases) {
    view.Grid()->selectionModel()->clearSelection();
    if (c.message) view.Grid()->SendMessage(c.message, 1, 1);
    view.OnSelectionChanged();
    EXPECT_EQ(view.QueryMenuType(), c.kind);
    auto menu = kordata::CDataViewTbl::ContextMenu(view.QueryMenuType());
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, c.texts);
  }
  EXPECT_FALSE(kordata::CDataViewTbl::ContextMenu(3));
}

}  // namespace
