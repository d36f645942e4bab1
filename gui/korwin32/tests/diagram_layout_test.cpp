// A two-factor diagram of sp's meuse data drawn with the mouse and run twice through the script
// driver (testdata/meuse: meuse.csv as R's write.csv writes it, lavaan's values from
// reference.R): the boxes stay where they were drawn, no two estimate labels hide each other,
// and after the lzinc box is deleted the second run writes its own fit line in the diagram and
// its .pth file.  Also the data sheet of meuse's numbers and Close All with a diagram open.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "korapp/main_frame.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korpath/path_doc.h"
#include "korutils/data_table.h"
#include "korutils/gvd_file.h"
#include "korwin32_app.h"
#include "script.h"
#include "shown_app.h"


namespace diagram_layout_test {

// meuse.csv read as R wrote it: the columns by name, "NA" as a missing value (NaN).
struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
};

Csv readCsv(const QString& path) {
  Csv csv;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return csv;
  bool header = true;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    std::vector<double> row;
    for (QByteArray cell : line.trimmed().split(',')) {
      const bool quoted = cell.startsWith('"');
      cell.replace("\"", "");
      if (header) {
        csv.names.push_back(cell.toStdString());
      } else {
        bool ok = false;
        const double x = cell.toDouble(&ok);
        row.push_back(ok && !quoted ? x : NAN);
      }
    }
    if (!header) csv.rows.push_back(row);
    header = false;
  }
  return csv;
}

class DiagramLayout : public korwin32_test::ShownApp {};

const Csv& meuse() {
  static const Csv csv = readCsv(SUITE_TEST_DIR "/tests/testdata/meuse/meuse.csv");
  return csv;
}

QString Centre(const korpath::CPathObj* o) {
  return QString("%1 %2").arg((o->m_position.left + o->m_position.right) / 2).arg((o->m_position.top + o->m_position.bottom) / 2);
}

// Drawn: Metal with lcadmium, lcopper, llead and lzinc (x1-x4) in a row above it, Site with
// elev, dist and om (x5-x7) in a row below it, and their correlation; run twice (the syntax is
// built, then the model fitted), then the lzinc box deleted and the model run again.
TEST_F(DiagramLayout, RunsKeepTheDrawingAndWriteTheirOwnFitLine) {
  const Csv& d = meuse();
  ASSERT_FALSE(d.rows.empty());
  // the seven tests, the variables x1-x7 of the diagram
  const char* metals[] = {"cadmium", "copper", "lead", "zinc"};
  QByteArray data;
  int cases = 0;
  for (const std::vector<double>& row : d.rows) {
    std::vector<double> v;
    for (const char* c : metals) v.push_back(std::log(row[static_cast<size_t>(d.column(c))]));
    for (const char* c : {"elev", "dist", "om"}) v.push_back(row[static_cast<size_t>(d.column(c))]);
    if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) continue;
    for (double x : v) data += QByteArray::number(x, 'g', 15) + ' ';
    data += '\n';
    ++cases;
  }
  ASSERT_EQ(cases, 153);
  write("meuse.dat", data);
  qputenv("KORWIN32_ENGINE_DIR", SUITE_BINARY_DIR "/engines/korvel");
  run(QString("dialog 30721\nselect 100 Path Diagram\npress 1\nfile %1\ncommand 57600\n"
              "dialog 136\npress 36093\ndialog 429\ncheck 338 1\nset 342 x1-x7\npress 1\n"
              "dialog 136\npress 36094\ndialog 139\nset 318 Metal\npress 1\n"
              "dialog 136\npress 36094\ndialog 139\nset 318 Site\npress 1\n"
              "dialog 136\npress 100\ndialog 142\nselect 113 Raw Data\nselect 116 External ASCII Data\n"
              "set 306 meuse.dat\nset 341 %2\npress 1\ncommand 36082\n")
          .arg(path("meuse.pth"))
          .arg(cases));
  auto* diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  // a factor at (x, y) and its tests at `row`, `first` to `last`, 120 apart from `left`
  std::map<QString, QString> drawn;  // box or ellipse: where its centre was put
  auto factor = [&](const QString& name, int x, int y, int first, int last, int left, int row) {
    run(QString("mouse bar latent %1\nmouse move %2 %3\nmouse up %2 %3\n").arg(name).arg(x).arg(y));
    drawn[name] = QString("%1 %2").arg(x).arg(y);
    for (int k = first; k <= last; ++k) {
      const int tx = left + 120 * (k - first);
      run(QString("mouse bar observed x%1\nmouse move %2 %3\nmouse up %2 %3\n").arg(k).arg(tx).arg(row) +
          QString("command 9013\nmouse down %1 %2\nmouse move %3 %4\nmouse up %3 %4\ncommand 9012\n")
              .arg(x).arg(y).arg(tx).arg(row));
      drawn[QString("x%1").arg(k)] = QString("%1 %2").arg(tx).arg(row);
    }
  };
  factor("Metal", -100, 330, 1, 4, -330, 450);
  factor("Site", -100, 240, 5, 7, -270, 140);
  run("command 9015\nmouse down -100 330\nmouse move -100 240\nmouse up -100 240\ncommand 9012\n");
  run("command 9043\n");  // the new diagram's Run builds the TALMORE syntax, which opens in front
  run("command 9043\n");  // and its Run fits the model
  // the diagram closed and the syntax run again: the diagram of the run is opened from its file
  run("open " + path("meuse.pth") + "\ncommand 57602\n");
  ASSERT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr) << out.str();
  run("open " + path("meuse.YPJ") + "\ncommand 9043\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  auto name = [&diagram](const korpath::CPathRect* v) {
    const korpath::CKorstruct& model = *diagram->model();
    const korpath::VARSTRUCT& r = v->IsLatent() ? model.m_latent[v->m_nIndex] : model.m_observed[v->m_nIndex];
    return QString::fromLatin1(r.szName, static_cast<int>(strnlen(r.szName, sizeof r.szName))).trimmed();
  };
  // every box and ellipse where it was drawn
  auto expectDrawnPlaces = [&](int boxes) {
    int seen = 0;
    for (const korpath::CPathObj* o : diagram->m_objects) {
      if (!o->IsVariable()) continue;
      const QString n = name(static_cast<const korpath::CPathRect*>(o));
      ASSERT_TRUE(drawn.count(n)) << n.toStdString();
      EXPECT_EQ(Centre(o).toStdString(), drawn[n].toStdString()) << n.toStdString();
      ++seen;
    }
    EXPECT_EQ(seen, boxes);
  };
  // the estimate labels of the paths as the view draws them: no two overlap
  auto expectLabelsApart = [&] {
    korpath::CPathView* view = diagram->GetFirstView();
    std::vector<std::pair<std::string, korpath::CRect>> labels;
    for (korpath::CPathObj* o : diagram->m_objects) {
      if (!o->IsPath()) continue;
      const std::string text = o->GetText(view);
      if (text.empty()) continue;
      labels.emplace_back(text, o->GetTextRect(text, nullptr, view).Normalized());
    }
    EXPECT_GE(labels.size(), 8u);
    for (size_t i = 0; i < labels.size(); ++i)
      for (size_t j = i + 1; j < labels.size(); ++j) {
        const korpath::CRect& a = labels[i].second;
        const korpath::CRect& b = labels[j].second;
        const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << labels[i].first << " and " << labels[j].first;
      }
  };
  // the diagram closed and opened from its file
  auto reopen = [&] {
    run("open " + path("meuse.pth") + "\ncommand 57602\n");
    EXPECT_EQ(document<korpath::CPathDoc>("Path Diagram"), nullptr);
    run("open " + path("meuse.pth") + "\n");
    diagram = document<korpath::CPathDoc>("Path Diagram");
  };
  auto fitLine = [&diagram] { return diagram->m_pFitCaption ? diagram->m_pFitCaption->m_strText : std::string(); };
  auto fileHolds = [&] {
    const std::vector<unsigned char> stored = diagram->Store();
    return read("meuse.pth") == QByteArray(reinterpret_cast<const char*>(stored.data()), static_cast<int>(stored.size()));
  };
  expectDrawnPlaces(9);
  expectLabelsApart();
  // lavaan (reference.R): chi-square 83.48 on 13 df
  EXPECT_EQ(fitLine(), "Chi-Square=83.48, df=13, P-value=0.00000, RMSEA=0.189");
  EXPECT_TRUE(fileHolds());

  // closed and opened again, lzinc (x4) deleted and the model run again from the diagram
  reopen();
  ASSERT_NE(diagram, nullptr);
  expectDrawnPlaces(9);
  const korpath::CPathRect* lzinc = diagram->FindVariable(0, 3);
  ASSERT_NE(lzinc, nullptr);
  ASSERT_EQ(name(lzinc), "x4");
  run("command 9012\nmouse down " + Centre(lzinc) + "\nmouse up " + Centre(lzinc) + "\nmessage yes\ncommand 57632\n");
  drawn.erase("x4");
  run("command 9043\n");
  expectDrawnPlaces(8);
  expectLabelsApart();
  // lavaan (reference.R): chi-square 37.46 on 8 df
  const std::string second = "Chi-Square=37.46, df=8, P-value=0.00001, RMSEA=0.156";
  EXPECT_EQ(fitLine(), second);
  int lines = 0;
  for (const korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) lines += static_cast<const korpath::CPathText*>(o)->m_strText.rfind("Chi-Square=", 0) == 0;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(fileHolds());
  EXPECT_TRUE(read("meuse.pth").contains(QByteArray::fromStdString(second)));
  EXPECT_FALSE(read("meuse.pth").contains("df=13"));

  // closed and opened again: the drawing and the second run's fit line come back
  reopen();
  ASSERT_NE(diagram, nullptr);
  expectDrawnPlaces(8);
  expectLabelsApart();
  lines = 0;
  for (const korpath::CPathObj* o : diagram->m_objects)
    if (o->IsText()) lines += static_cast<const korpath::CPathText*>(o)->m_strText == second;
  EXPECT_EQ(lines, 1);

  // Close All: the Variables bar and the palette keep nothing of the closed diagram
  run("command 9044\n");
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  korapp::CVarBar* bar = frame->GetVarBar();
  EXPECT_EQ(bar->observed().grid()->model()->rowCount(), 0);
  EXPECT_EQ(bar->latent().grid()->model()->rowCount(), 0);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(frame->GetPaletteBar()->isVisible());

  // laid out afresh in columns, where the loadings of a factor meet: the labels stay apart
  run("open " + path("meuse.pth") + "\n");
  diagram = document<korpath::CPathDoc>("Path Diagram");
  ASSERT_NE(diagram, nullptr);
  diagram->BuildDiagram(true, 0, 0);
  expectLabelsApart();
}

// meuse's numbers in a data sheet: every column shows its widest value and its heading whole
// (x holds 181072, a missing value -9999).
TEST_F(DiagramLayout, SheetColumnsShowTheirNumbersWhole) {
  const Csv& d = meuse();
  ASSERT_FALSE(d.rows.empty());
  engines::GvdFile f;
  const char* columns[] = {"x", "y", "cadmium", "zinc", "elev", "dist", "om", "dist.m"};
  for (const char* c : columns) {
    f.vars.emplace_back();
    f.vars.back().name = c == std::string("dist.m") ? "distm" : c;
  }
  for (const std::vector<double>& row : d.rows)
    for (const char* c : columns) {
      const double x = row[static_cast<size_t>(d.column(c))];
      f.data.push_back(std::isnan(x) ? -9999.0 : x);
    }
  ASSERT_TRUE(korutils::WriteGvdFile(path("meuse.gvd").toStdString(), f));
  run("open " + path("meuse.gvd") + "\n");
  auto* sheet = document<kordata::CDataDoc>("GALVIR Data");
  ASSERT_NE(sheet, nullptr);
  korutils::CDataTableWnd* grid = sheet->GetDataView()->Grid();
  const QFontMetrics cells(grid->font()), heads(grid->horizontalHeader()->font());
  for (int c = 0; c < static_cast<int>(std::size(columns)); ++c) {
    SCOPED_TRACE(columns[c]);
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t r = 0; r < d.rows.size(); ++r) {
      const double x = f.data[r * std::size(columns) + static_cast<size_t>(c)];
      low = std::min(low, x);
      high = std::max(high, x);
    }
    const int width = grid->columnWidth(c);
    for (double x : {low, high}) {
      const QString shown = QString::number(x, 'f', 2);  // the data option's two decimals
      EXPECT_GE(width, cells.horizontalAdvance(shown) + 8) << shown.toStdString();
    }
    EXPECT_GE(width, heads.horizontalAdvance(grid->model()->headerData(c, Qt::Horizontal).toString()) + 8);
  }
}

}  // namespace diagram_layout_test
