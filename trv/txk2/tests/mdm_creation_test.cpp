// MDM creation of TXK2S from the Penicillin cells, rows and columns: the file
// layout, the statistics file, the template written back, and cells that do
// not fit their row and column files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "txk2_run_support.h"

namespace mdm_creation_test {

using namespace txk2_test;

// Reads the MDM bytes in order.
struct Cursor {
  const std::string& b;
  std::size_t at = 0;
  std::int32_t i32() {
    at += 4;
    return i32_at(b, at - 4);
  }
  double f64() {
    at += 8;
    return f64_at(b, at - 8);
  }
  std::string text(std::size_t n) {
    at += n;
    return b.substr(at - n, n);
  }
};

// The Penicillin MDM: `numeric` IDs (Stata input) or character IDs (ASCII).
void check_penicillin_mdm(const std::string& bytes, bool numeric, const std::vector<std::string>& raw_names) {
  const std::vector<double> diameter = expected_values("diameter");  // N mean sd min max
  const std::vector<double> plate_means = expected_values("plate_means");
  const std::vector<double> cells = expected_values("cells");
  const std::vector<double> columns = expected_values("columns");
  ASSERT_EQ(cells.size(), 144u);
  Cursor c{bytes};
  EXPECT_EQ(c.text(6), "SSTXK2");
  EXPECT_EQ(c.text(4), std::string("\xd7\xa3\xc0\x40", 4));
  const std::vector<std::int32_t> header = {1, 1, 1, 144, 24, 6, 0, 1, numeric ? -8 : 2, 6};
  for (std::int32_t v : header) EXPECT_EQ(c.i32(), v);
  const std::vector<std::string> names = {"INTRCPT1    ", "DIAMETER    ", " ICPTROW    ",
                                          " PLATENO    ", " ICPTCOL    ", "  SAMPNO    "};
  for (const std::string& name : names) EXPECT_EQ(c.text(13), name + '\0');
  EXPECT_EQ(c.i32(), 260);
  for (const std::string& name : raw_names) EXPECT_EQ(c.text(260), name + std::string(260 - name.size(), '\0'));
  EXPECT_NEAR(c.f64(), diameter[1], 1e-9);
  EXPECT_DOUBLE_EQ(c.f64(), 12.5);
  EXPECT_DOUBLE_EQ(c.f64(), 3.5);
  for (int kind = 0; kind < 2; ++kind) {
    const int n = kind == 0 ? 24 : 6;
    const char* letters = kind == 0 ? "ABCDEFGHIJKLMNOPQRSTUVWX" : "ABCDEF";
    for (int u = 0; u < n; ++u) {
      if (numeric) {
        EXPECT_DOUBLE_EQ(c.f64(), u + 1);
      } else {
        EXPECT_EQ(c.text(13), std::string(11, ' ') + letters[u] + '\0');
      }
    }
    for (int u = 0; u < n; ++u) EXPECT_DOUBLE_EQ(c.f64(), u + 1);
  }
  for (int j = 0; j < 24; ++j) {
    ASSERT_EQ(c.i32(), 6) << "block " << j;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.i32(), columns[static_cast<std::size_t>(j * 6 + k)]);
    EXPECT_NEAR(c.f64(), plate_means[static_cast<std::size_t>(j)], 1e-9);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(c.f64(), cells[static_cast<std::size_t>(j * 6 + k)]);
  }
  EXPECT_EQ(c.at, bytes.size());
}

TEST(Txk2sMdmCreation, PenicillinTemplateStatisticsAndRemake) {
  Workspace ws;
  const RunResult r = ws.run({"-r", "penicillin.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, " 144 level-1 records have been processed\n 24 row-level records have been processed\n"
                                  " 6 column-level records have been processed\n")) << r.console;
  const std::string mdm = read_file(ws / "pen.mdm");
  check_penicillin_mdm(mdm, false, {"cells.dat", "rows.dat", "cols.dat"});

  // The statistics file: N, mean, SD (n - 1), minimum and maximum from R.
  const std::string sts = read_file(ws / "TXK2MDM.STS");
  const struct {
    const char* caption;
    const char* name;
    const char* key;
  } tables[] = {{"      LEVEL-1", "DIAMETER    ", "diameter"}, {"    ROW LEVEL", " PLATENO    ", "plateno"},
                {" COLUMN LEVEL", "  SAMPNO    ", "sampno"}};
  std::size_t from = 0;
  for (const auto& t : tables) {
    const std::vector<double> v = expected_values(t.key);
    char line[200];
    std::snprintf(line, sizeof line, "  %12s    %6ld    %7.2f    %7.2lf    %9.2f    %9.2f\n", t.name, static_cast<long>(v[0]),
                  v[1], v[2], v[3], v[4]);
    const std::size_t caption = sts.find(std::string("\n                   ") + t.caption + " DESCRIPTIVE STATISTICS", from);
    ASSERT_NE(caption, std::string::npos) << t.caption << "\n" << sts;
    EXPECT_EQ(sts.find(line, caption), sts.find("MAXIMUM\n", caption) + 8) << line << sts;
    from = caption + 1;
  }
  EXPECT_FALSE(contains(r.console, "extra messages"));

  // The template written back is the one read, and it makes the same file again.
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), read_file(ws / "penicillin.mdmt"));
  fs::rename(ws / "pen.mdm", ws / "first.mdm");
  EXPECT_EQ(ws.run({"-r", "creatmdm.mdmt"}).status, 0);
  EXPECT_TRUE(read_file(ws / "pen.mdm") == read_file(ws / "first.mdm"));
  EXPECT_TRUE(ws.tmp_empty());
  EXPECT_TRUE(ws.no_partial_files());
}

TEST(Txk2sMdmCreation, StataFilesWithNumericIdsGiveTheSameBlocks) {
  Workspace ws;
  const RunResult r = ws.run({"-r", "stata.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  check_penicillin_mdm(read_file(ws / "pen.mdm"), true, {"cells.dta", "rows.dta", "cols.dta"});
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), read_file(ws / "stata.mdmt"));

  // The same through the console menus: type 5, the three files, the IDs and
  // variables of each file, no missing data, the MDM name.
  fs::rename(ws / "pen.mdm", ws / "template.mdm");
  fs::remove(ws / "creatmdm.mdmt");
  const RunResult d = ws.run({}, "y\n5\ncells.dta\nrows.dta\ncols.dta\n1\n2\n3\n1\n2\n1\n2\nn\npen.mdm\n");
  ASSERT_EQ(d.status, 0) << d.console;
  EXPECT_TRUE(contains(d.console, " What variable is the row ID? ")) << d.console;
  EXPECT_TRUE(contains(d.console, " What variable is the column ID? ")) << d.console;
  EXPECT_TRUE(read_file(ws / "pen.mdm") == read_file(ws / "template.mdm"));
  EXPECT_EQ(read_file(ws / "creatmdm.mdmt"), read_file(ws / "stata.mdmt"));
  EXPECT_TRUE(ws.tmp_empty());
}

TEST(Txk2sMdmCreation, CellsOutsideTheirRowsAndColumns) {
  const std::string cells = read_file(fixtures / "penicillin" / "cells.dat");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < cells.size();) {
    const std::size_t nl = cells.find('\n', at);
    lines.push_back(cells.substr(at, nl - at + 1));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 144u);
  const auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += l;
    return s;
  };

  {  // An unknown plate: one note for its run of cells, the rest as before.
    Workspace ws;
    std::vector<std::string> v = lines;
    v.insert(v.begin() + 6, {"z A 20\n", "z B 21\n"});
    write_file(ws / "cells.dat", joined(v));
    const RunResult r = ws.run({"-r", "penicillin.mdmt"});
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(contains(r.console, "\nThere are extra messages in TXK2MDM.STS.  Please examine this file.\n\n"));
    const std::string sts = read_file(ws / "TXK2MDM.STS");
    EXPECT_EQ(sts.find(" Cell            Z not in row file.\n"), 0u) << sts;
    EXPECT_EQ(sts.find("not in row file", 40), std::string::npos) << sts;
    check_penicillin_mdm(read_file(ws / "pen.mdm"), false, {"cells.dat", "rows.dat", "cols.dat"});
  }
  {  // A column without cells is dropped; the blocks index the shortened column table.
    Workspace ws;
    std::vector<std::string> v;
    for (const std::string& l : lines) {
      if (l[2] != 'C') v.push_back(l);
    }
    write_file(ws / "cells.dat", joined(v));
    const RunResult r = ws.run({"-r", "penicillin.mdmt"});
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(contains(r.console, " 120 level-1 records have been processed\n 24 row-level records have been processed\n"
                                    " 5 column-level records have been processed\n"));
    const std::string mdm = read_file(ws / "pen.mdm");
    EXPECT_EQ(i32_at(mdm, 22), 120);
    EXPECT_EQ(i32_at(mdm, 30), 5);
    EXPECT_EQ(i32_at(mdm, 46), 5);
    const std::size_t blocks = 50 + 6 * 13 + 4 + 3 * 260 + 3 * 8 + 24 * (13 + 8) + 5 * (13 + 8);
    EXPECT_EQ(mdm.size(), blocks + 24 * (4 + 5 * 4 + 8 + 5 * 8));
    EXPECT_EQ(mdm.substr(blocks - 5 * (13 + 8), 13), std::string(11, ' ') + "A" + '\0');
    EXPECT_EQ(mdm.substr(blocks - 5 * (13 + 8) + 2 * 13, 13), std::string(11, ' ') + "D" + '\0');
    for (int j = 0; j < 24; ++j) {
      const std::size_t at = blocks + static_cast<std::size_t>(j) * 72;
      EXPECT_EQ(i32_at(mdm, at), 5);
      for (int k = 0; k < 5; ++k) EXPECT_EQ(i32_at(mdm, at + 4 + 4 * static_cast<std::size_t>(k)), k);
    }
  }
  {  // Cells of one plate split by another plate's: no MDM.
    Workspace ws;
    std::vector<std::string> v = lines;
    std::swap(v[5], v[6]);
    write_file(ws / "cells.dat", joined(v));
    const RunResult r = ws.run({"-r", "penicillin.mdmt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.console, "The level-1 file is not sorted!\n")) << r.console;
    EXPECT_FALSE(fs::exists(ws / "pen.mdm"));
    EXPECT_TRUE(ws.no_partial_files());
    EXPECT_TRUE(ws.tmp_empty());
  }
}

}  // namespace mdm_creation_test
