// Data sheets of more cases than a 16-bit number counts: row headings, cell edits and Sort Case,
// with its progress stopped at each of its steps (the script's Cancel at a given step).
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <algorithm>
#include <string>
#include <vector>

#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korutils/data_table.h"
#include "korutils/gvd_file.h"
#include "korapp/services.h"
#include "shown_app.h"

namespace big_sheets_test {

using korwin32_test::ShownApp;

class BigSheets : public ShownApp {
 protected:
  // A sheet of `cases` cases: id 1, 2, ... and y = (id * 7919) mod 1013 (many equal values).
  void sheet(const QString& name, int cases) {
    engines::GvdFile f;
    for (const char* v : {"id", "y"}) {
      f.vars.emplace_back();
      f.vars.back().name = v;
    }
    for (int i = 1; i <= cases; ++i) {
      f.data.push_back(i);
      f.data.push_back(static_cast<double>((static_cast<long>(i) * 7919) % 1013));
    }
    ASSERT_TRUE(korutils::WriteGvdFile(path(name).toStdString(), f));
  }
  kordata::CDataDoc* doc() { return document<kordata::CDataDoc>("GALVIR Data"); }
  korutils::CDataTableWnd* grid() { return doc()->GetDataView()->Grid(); }
  QString heading(int row) { return grid()->model()->headerData(row, Qt::Vertical).toString(); }
  std::vector<double> row(long r) {
    std::vector<double> v;
    EXPECT_TRUE(doc()->ReadRow(r, v));
    return v;
  }
  QString cell(int r, int c) {
    QString text;
    grid()->SendMessage(1065, static_cast<quintptr>(c), r);
    grid()->SendMessage(1077, 0, reinterpret_cast<qintptr>(&text));
    return text;
  }
};

// Case 1 is headed "1" and case 65 532 "65532" on sheets around and beyond 65 535 cases, and the
// cells of every row are that row's (the row numbered like the heading selector 0xFFFB included).
TEST_F(BigSheets, RowHeadingsAndCellsOfEveryCase) {
  for (int cases : {60000, 65535, 70000}) {
    SCOPED_TRACE(cases);
    const QString name = QString("s%1.gvd").arg(cases);
    sheet(name, cases);
    run("open " + path(name) + "\n");
    ASSERT_NE(doc(), nullptr);
    EXPECT_EQ(grid()->model()->rowCount(), cases);
    for (int r : {0, 1, 59999, 65530, 65531, 65534, cases - 1}) {
      if (r >= cases) continue;
      EXPECT_EQ(heading(r), QString::number(r + 1)) << r;
      EXPECT_EQ(cell(r, 0), QString::number(r + 1)) << r;
    }
    run("command 57602\n");  // File Close
    ASSERT_EQ(doc(), nullptr);
  }
}

// Sort Case of 70 000 cases: stopped while the cases are read, sorted or written, the sheet is as
// it was and unchanged, and the status bar says so; run to its end, the cases are in order (case
// 1 still headed "1"), the sheet changed, and "Ready" stands in the status bar again.
TEST_F(BigSheets, SortCaseStopsAtEveryStepOrSortsEveryCase) {
  const int cases = 70000;
  sheet("big.gvd", cases);
  run("open " + path("big.gvd") + "\n");
  ASSERT_NE(doc(), nullptr);
  const QString sortByY = "dialog 1052\nselect 1295 y\npress 1358\ncheck 1232 1\npress 1\n";
  // the steps: 70 000 cases read, one sort, 70 000 cases written
  for (long step : {4096L, 70000L, 70001L + 65536L}) {
    SCOPED_TRACE(step);
    out.str("");
    run(sortByY + "cancel " + QString::number(step) + "\ncommand 34064\nstatus\n");
    EXPECT_EQ(out.str(), "progress: Sorting the cases by y stopped at " + std::to_string(step) +
                             " of 140001\nstatus: Sort Case stopped: the cases are as they were\n");
    EXPECT_EQ(row(0), (std::vector<double>{1, 7919 % 1013}));
    EXPECT_EQ(row(cases - 1), (std::vector<double>{cases, static_cast<double>((70000L * 7919) % 1013)}));
    EXPECT_FALSE(doc()->IsModified());
  }
  out.str("");
  run(sortByY + "command 34064\nstatus\n");
  EXPECT_EQ(out.str(), "status: Ready\n");
  EXPECT_TRUE(doc()->IsModified());
  double before = 1e300;
  long unordered = 0;
  std::vector<int> ids;
  ASSERT_TRUE(doc()->ForEachRow([&](long, const std::vector<double>& v) {
    if (v[1] > before) ++unordered;  // descending
    before = v[1];
    ids.push_back(static_cast<int>(v[0]));
    return true;
  }));
  EXPECT_EQ(unordered, 0);
  ASSERT_EQ(ids.size(), static_cast<size_t>(cases));
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < cases; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i + 1);  // every case once
  EXPECT_EQ(heading(0), "1");
  EXPECT_EQ(heading(65531), "65532");
  run("message no\nquit\n");
}

// Opening and saving a sheet stopped on their way: the sheet is not opened; the file saved to is
// as it was and the sheet stays changed.
TEST_F(BigSheets, OpenAndSaveStopWithoutATrace) {
  sheet("a.gvd", 70000);
  {
    // a script whose open is stopped ends there, as a failed open does
    std::ostringstream o, e;
    korwin32::ScriptRunner stopping(app, o, e);
    EXPECT_EQ(stopping.run("cancel 1\nopen " + path("a.gvd") + "\n"), 1);
    EXPECT_EQ(o.str(), "progress: Opening a.gvd stopped at 1 of 3\n");
    EXPECT_EQ(e.str(), "script line 2: cannot open " + path("a.gvd").toStdString() + "\n");
  }
  korapp::setServices(runner.get());
  EXPECT_EQ(doc(), nullptr);
  run("open " + path("a.gvd") + "\n");
  ASSERT_NE(doc(), nullptr);
  const QByteArray before = read("a.gvd");
  doc()->SetModifiedFlag(true);
  out.str("");
  run("cancel 2\nmessage ok\ncommand 57603\n");  // File Save
  EXPECT_EQ(out.str(), "progress: Saving a.gvd stopped at 2 of 3\nmessage: Saving stopped: " +
                           path("a.gvd").toStdString() + " was not written (a file of that name is as it was).\n");
  EXPECT_EQ(read("a.gvd"), before);
  EXPECT_TRUE(doc()->IsModified());
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 1);  // no file of the save left behind
  run("message no\nquit\n");
}

}  // namespace big_sheets_test
