#include "kordata/data_view.h"

#include <gtest/gtest.h>

#include "kordata/data_doc.h"
#include "doc_fixture.h"
#include "shared/bytestream.h"

#include <QHeaderView>
#include <QLineEdit>
#include <fstream>

#include "korapp/app_util.h"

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

// A cell typed in the grid: the number goes to the temporary data file at its own cell even
// when the cursor has moved on before the editor closed; a word that is no number changes
// nothing.  Cells are drawn under the number picture of the data option.
TEST_F(ViewFixture, EditingACellAndTheGridsLook) {
  EXPECT_EQ(CDataView::Picture(8, 2), "####0.##");
  EXPECT_EQ(CDataView::PictureB(8, 2), "b#####.##");
  EXPECT_EQ(CDataView::Picture(13, 3), "########0.###");

  CDataDoc doc;
  doc.SetExtern(kordata::EXTERNDATA{}, {{"a", ""}, {"b", ""}}, 3, 2, true);
  ASSERT_TRUE(doc.WriteRow(2, {1.0, 1.0 / 3.0}));
  doc.SetModifiedFlag(false);
  CDataView& view = *doc.GetDataView();
  korutils::CDataTableWnd* grid = view.Grid();
  QAbstractItemModel* m = grid->model();
  EXPECT_EQ(m->data(m->index(2, 1), Qt::DisplayRole).toString(), "0.33");
  EXPECT_EQ(m->data(m->index(2, 1), Qt::EditRole).toDouble(), 1.0 / 3.0);  // every digit to edit
  EXPECT_EQ(grid->font().family(), "MS Sans Serif");
  EXPECT_EQ(grid->font().weight(), QFont::Normal);
  EXPECT_EQ(grid->horizontalHeader()->font().weight(), QFont::Bold);
  EXPECT_EQ(grid->verticalHeader()->font().weight(), QFont::Bold);

  view.resize(400, 300);
  view.show();
  struct Case {
    const char* typed;
    double stored;  // in row 2, variable 2
    const char* shown;
    bool modified;
  };
  const std::vector<Case> cases = {{" 12.345", 12.345, "12.35", true}, {"1e-3", 0.001, "0.00", true},
                                   {"abc", 0.001, "0.00", false}, {"", 0.001, "0.00", false}};
  std::vector<double> row;
  for (const Case& c : cases) {
    doc.SetModifiedFlag(false);
    grid->setCurrentIndex(m->index(2, 1));
    grid->edit(m->index(2, 1));
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_TRUE(editor) << c.typed;
    editor->setText(c.typed);
    grid->setCurrentIndex(m->index(0, 0));  // the cursor moves on: the editor commits
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor goes
    ASSERT_TRUE(doc.ReadRow(2, row));
    EXPECT_EQ(row[1], c.stored) << c.typed;
    EXPECT_EQ(row[0], 1.0) << c.typed;
    ASSERT_TRUE(doc.ReadRow(0, row));
    EXPECT_EQ(row[0], 0.0) << c.typed;
    EXPECT_EQ(m->data(m->index(2, 1), Qt::DisplayRole).toString(), c.shown) << c.typed;
    EXPECT_EQ(doc.IsModified(), c.modified) << c.typed;
    EXPECT_EQ(grid->currentIndex(), m->index(0, 0));
  }

  // the headings of a selected variable or case are highlighted
  grid->selectionModel()->clearSelection();
  grid->SendMessage(1091, 1, 1);
  EXPECT_TRUE(m->headerData(1, Qt::Horizontal, Qt::BackgroundRole).isValid());
  EXPECT_FALSE(m->headerData(0, Qt::Horizontal, Qt::BackgroundRole).isValid());
  grid->selectionModel()->clearSelection();
  grid->SendMessage(1083, 1, 2);
  EXPECT_TRUE(m->headerData(2, Qt::Vertical, Qt::BackgroundRole).isValid());
  EXPECT_FALSE(m->headerData(1, Qt::Vertical, Qt::BackgroundRole).isValid());
  EXPECT_TRUE(m->headerData(0, Qt::Horizontal, Qt::BackgroundRole).isValid());
}

// The data toolbar is shown while a data view is active and hidden when another view is.
TEST_F(ViewFixture, DataToolbarFollowsTheActiveView) {
  korapp::CMainFrame* frame = korapp::APPUTIL_InitDLL();
  {
    CDataDoc doc;
    doc.SetExtern(kordata::EXTERNDATA{}, {{"a", ""}}, 1, 1, true);
    CDataView& view = *doc.GetDataView();
    EXPECT_TRUE(view.IsActive());  // the frame activates the new view
    EXPECT_TRUE(korapp::CMainFrame::shown(frame->GetDataBar()));
    view.OnActivateView(false);
    EXPECT_FALSE(korapp::CMainFrame::shown(frame->GetDataBar()));
    korapp::APPUTIL_GetApp()->GetProjOption()->toolbar[korapp::kSwitchDataBar] = 0;  // switched off by the user
    view.OnActivateView(true);
    EXPECT_FALSE(korapp::CMainFrame::shown(frame->GetDataBar()));
  }
  korapp::APPUTIL_ExitDLL();
}

}  // namespace
