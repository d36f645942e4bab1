// MDM creation of TXK2S from the Penicillin cells, rows and columns: the file
// layout, the statistics file, the template written back, and cells that do
// not fit their row and column files.
#include <gtest/gtest.h>

#include <algorithm>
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

// A Stata 14 file's variable named as it stands there (14 characters) is refused naming the limit
// of a template line and the way on, its first 8 characters, which make the same MDM file
// (make_long_name.R).
TEST(Txk2sMdmCreation, ALongStataNameIsRefusedWithItsFirstEight) {
  Workspace ws;
  std::string text = read_file(ws / "stata.mdmt");
  text.replace(text.find("l1fname:cells.dta"), 17, "l1fname:cells_long.dta");
  const std::size_t at = text.find("\nDIAMETER\n");
  write_file(ws / "long.mdmt", std::string(text).replace(at, 10, "\ndiameterofzone\n"));
  const RunResult refused = ws.run({"-r", "long.mdmt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.console, "Variable name diameterofzone is too long!\nA name line of a template holds at "
                                        "most 12 characters, and the MDM file keeps the first 8 of a name: write "
                                        "diameter (its first 8).\n"))
      << refused.console;
  EXPECT_FALSE(fs::exists(ws / "pen.mdm"));
  write_file(ws / "short.mdmt", std::string(text).replace(at, 10, "\ndiameter\n"));
  const RunResult r = ws.run({"-r", "short.mdmt"});
  ASSERT_EQ(r.status, 0) << r.console;
  check_penicillin_mdm(read_file(ws / "pen.mdm"), true, {"cells_long.dta", "rows.dta", "cols.dta"});
}

// The same Stata files through the general reader (type 6 of the menu, "dbms" in a template).
TEST(Txk2sMdmCreation, GeneralReaderGivesTheSameFile) {
  Workspace ws;
  ASSERT_EQ(ws.run({"-r", "stata.mdmt"}).status, 0);
  fs::rename(ws / "pen.mdm", ws / "stata.mdm");
  fs::remove(ws / "creatmdm.mdmt");
  const RunResult d = ws.run({}, "y\n6\ncells.dta\nrows.dta\ncols.dta\n1\n2\n3\n1\n2\n1\n2\nn\npen.mdm\n");
  ASSERT_EQ(d.status, 0) << d.console;
  EXPECT_TRUE(contains(d.console, "   for DBMS/COPY files              enter 6\n")) << d.console;
  const std::string written = read_file(ws / "creatmdm.mdmt");
  EXPECT_TRUE(contains(written, "rawdattype:dbms\n")) << written;
  // the same file but for the source's code in the header: -7 where the Stata reader wrote -8
  const auto sameButTheSource = [&] {
    const std::string a = read_file(ws / "stata.mdm"), b = read_file(ws / "pen.mdm");
    if (a.size() != b.size()) return false;
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin());
    return x != a.end() && *x == '\xf8' && *y == '\xf9' && std::equal(x + 1, a.end(), y + 1);
  };
  EXPECT_TRUE(sameButTheSource());
  fs::remove(ws / "pen.mdm");
  ASSERT_EQ(ws.run({"-r", "creatmdm.mdmt"}).status, 0);
  EXPECT_TRUE(sameButTheSource());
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

  {  // An unknown plate: its cells would be left out unsaid; refused with the file, the row and the record.
    Workspace ws;
    std::vector<std::string> v = lines;
    v.insert(v.begin() + 6, {"z A 20\n", "z B 21\n"});
    write_file(ws / "cells.dat", joined(v));
    const RunResult r = ws.run({"-r", "penicillin.mdmt"});
    EXPECT_EQ(r.status, 1) << r.console;
    const std::string said = "cells.dat: the cell of row Z (record 7) is not in rows.dat; every level-1 record needs "
                             "the record of its unit there";
    EXPECT_TRUE(contains(r.console, said + " (see TXK2MDM.STS)\n")) << r.console;
    EXPECT_TRUE(contains(read_file(ws / "TXK2MDM.STS"), said + "\n"));
    EXPECT_FALSE(std::filesystem::exists(ws / "pen.mdm"));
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
  {  // Two records of a plate or of a sample: refused naming the file, the unit and the records.
    const std::pair<const char*, const char*> duplicates[] = {
        {"rows.dat", "rows.dat holds two records of row B (records 2 and 25)"},
        {"cols.dat", "cols.dat holds two records of column D (records 4 and 5)"},
    };
    for (const auto& [file, message] : duplicates) {
      Workspace ws;
      std::string text = read_file(ws / file);
      if (std::string(file) == "rows.dat") {
        text += "b  2\n";
      } else {
        text.insert(text.find("E 5"), "D 4\n");
      }
      write_file(ws / file, text);
      const RunResult r = ws.run({"-r", "penicillin.mdmt"});
      EXPECT_EQ(r.status, 1) << r.console;
      EXPECT_TRUE(contains(r.console, std::string(message) +
                                          "; a unit has one record there: remove or merge one of them (see TXK2MDM.STS)\n"))
          << r.console;
      EXPECT_FALSE(fs::exists(ws / "pen.mdm"));
    }
  }
  {  // Cells of one plate split by another plate's: no MDM.
    Workspace ws;
    std::vector<std::string> v = lines;
    std::swap(v[5], v[6]);
    write_file(ws / "cells.dat", joined(v));
    const RunResult r = ws.run({"-r", "penicillin.mdmt"});
    EXPECT_EQ(r.status, 1);
    // the record where the order breaks, the rows and the order needed
    const std::string message =
        "cells.dat is not in the order of the rows in rows.dat: row A (record 7) comes after row B. Sort both files "
        "by the row ID (text IDs in byte order of their upper case, a shorter ID first) and re-run.\n";
    EXPECT_TRUE(contains(r.console, message)) << r.console;
    EXPECT_TRUE(contains(read_file(ws / "TXK2MDM.STS"), message));
    EXPECT_FALSE(fs::exists(ws / "pen.mdm"));
    EXPECT_TRUE(ws.no_partial_files());
    EXPECT_TRUE(ws.tmp_empty());
  }
}

}  // namespace mdm_creation_test

namespace mdm_creation_test {

// Plate c and sample F have a missing value in the row and column files
// (testdata/penicillin/make_missing.R): both units are deleted, with character
// and with numeric IDs, and the cells of them are noted as unknown.
TEST(Txk2sMdmCreation, UnitsWithMissingValuesAreDeleted) {
  const std::vector<double> counts = expected_values("missing_counts", "missing_expected.txt");
  const std::vector<double> row_ids = expected_values("missing_row_ids", "missing_expected.txt");
  const std::vector<double> means = expected_values("missing_plate_means", "missing_expected.txt");
  ASSERT_EQ(counts.size(), 3u);
  ASSERT_EQ(row_ids.size(), 23u);
  ASSERT_EQ(means.size(), 23u);
  struct Case {
    bool numeric;
    std::string cells, rows, columns;
  };
  const Case cases[] = {{false, "cellsc.dta", "rowsc_na.dta", "colsc_na.dta"},
                        {true, "cells.dta", "rows_na.dta", "cols_na.dta"}};
  for (const Case& c : cases) {
    Workspace ws;
    std::string t = read_file(ws / "stata.mdmt");
    t.replace(t.find("cells.dta"), 9, c.cells);
    t.replace(t.find("rows.dta"), 8, c.rows);
    t.replace(t.find("cols.dta"), 8, c.columns);
    write_file(ws / "na.mdmt", t);
    const RunResult r = ws.run({"-r", "na.mdmt"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string processed =
        " " + std::to_string(static_cast<long>(counts[0])) + " level-1 records have been processed\n " +
        std::to_string(static_cast<long>(counts[1])) + " row-level records have been processed\n " +
        std::to_string(static_cast<long>(counts[2])) + " column-level records have been processed\n";
    EXPECT_TRUE(contains(r.console, processed +
                                        "1 row-level cases were deleted due to missing data.\n"
                                        "1 column-level cases were deleted due to missing data.\n"))
        << r.console;
    const std::string mdm = read_file(ws / "pen.mdm");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(i32_at(mdm, 22 + 4 * static_cast<std::size_t>(k)), counts[static_cast<std::size_t>(k)]);
    // The row IDs follow the header, the names, the raw-file names and the means.
    const std::size_t ids = 50 + 6 * 13 + 4 + 3 * 260 + 3 * 8;
    const std::string letters = "abdefghijklmnopqrstuvwx";
    for (std::size_t j = 0; j < 23; ++j) {
      if (c.numeric) {
        EXPECT_DOUBLE_EQ(f64_at(mdm, ids + 8 * j), row_ids[j]) << j;
      } else {
        EXPECT_EQ(mdm.substr(ids + 13 * j, 13).find(letters[j]), 0u) << j << mdm.substr(ids + 13 * j, 13);
      }
    }
    // Then the row values (PLATENO), the column IDs and values, and 23 blocks of five cells.
    const std::size_t id_width = c.numeric ? 8 : 13;
    for (std::size_t j = 0; j < 23; ++j) EXPECT_DOUBLE_EQ(f64_at(mdm, ids + 23 * id_width + 8 * j), row_ids[j]) << j;
    const std::size_t blocks = ids + 23 * (id_width + 8) + 5 * (id_width + 8);
    ASSERT_EQ(mdm.size(), blocks + 23 * (4 + 5 * 4 + 8 + 5 * 8));
    for (std::size_t j = 0; j < 23; ++j) {
      const std::size_t at = blocks + j * 72;
      EXPECT_EQ(i32_at(mdm, at), 5);
      EXPECT_NEAR(f64_at(mdm, at + 24), means[j], 1e-9) << j;
    }
    const std::string sts = read_file(ws / "TXK2MDM.STS");
    EXPECT_TRUE(contains(sts, "not in row file.\n")) << sts;
    EXPECT_TRUE(contains(sts, "not in column file.\n")) << sts;
    EXPECT_TRUE(ws.tmp_empty());
  }
}

}  // namespace mdm_creation_test

namespace mdm_creation_test {

// SAS input in the console dialogue: for a missing transport file whose data
// set is there, the engine offers the conversion; a stand-in for the SAS
// system (a script on PATH that copies the fixture's transport copy where the
// job wants it) makes the three files, and the MDM has the blocks of the
// Stata files.  Declining the offer asks for the name again.
TEST(Txk2sMdmCreation, SasDataSetsConvertedInTheDialogue) {
  Workspace ws;
  ASSERT_EQ(ws.run({"-r", "stata.mdmt"}).status, 0);
  fs::rename(ws / "pen.mdm", ws / "stata.mdm");
  for (const char* set : {"cells", "rows", "cols"}) write_file(ws / (std::string(set) + ".ssd"), "data set");
  fs::create_directory(ws / "bin");
  write_file(ws / "bin" / "sas",
             "#!/bin/sh\n"
             "target=$(sed -n \"s/^libname tranfile sasv5xpt '\\(.*\\)';$/\\1/p\" \"$1\")\n"
             "member=$(sed -n 's/^select \\(.*\\);$/\\1/p' \"$1\")\n"
             "cp \"$member.xpt\" \"$target\"\n");
  fs::permissions(ws / "bin" / "sas", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", ((ws / "bin").string() + ":" + path).c_str(), 1);
  const RunResult declined = ws.run({}, "y\n3\ncells.ssp\nn\n");
  const RunResult r = ws.run({}, "y\n3\ncells.ssp\ny\nrows.ssp\ny\ncols.ssp\ny\n1\n2\n3\n1\n2\n1\n2\nn\npen.mdm\n");
  ::setenv("PATH", path.c_str(), 1);

  const std::string offer =
      "\nInput name of level-1 file: I don't see cells.ssp, but I do see cells.ssd.\n"
      "Would you like me to convert it to a transport file? ";
  EXPECT_EQ(declined.status, 14);
  EXPECT_TRUE(contains(declined.console, offer + "\nInput name of level-1 file: ")) << declined.console;
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, offer)) << r.console;
  EXPECT_TRUE(contains(r.console, "I don't see cols.ssp, but I do see cols.ssd.\n")) << r.console;
  EXPECT_FALSE(fs::exists(ws / "xyzzy.sas"));
  // Equal to the Stata MDM but for the raw data type (-5) and the raw-file names.
  const std::string sas = read_file(ws / "pen.mdm");
  const std::string stata = read_file(ws / "stata.mdm");
  ASSERT_EQ(sas.size(), stata.size());
  EXPECT_EQ(i32_at(sas, 42), -5);
  EXPECT_EQ(sas.substr(0, 42), stata.substr(0, 42));
  const std::size_t names_end = 50 + 6 * 13 + 4;
  EXPECT_EQ(sas.substr(names_end, 9), std::string("cells.ssp") );
  EXPECT_EQ(sas.substr(46, names_end - 46), stata.substr(46, names_end - 46));
  EXPECT_EQ(sas.substr(names_end + 3 * 260), stata.substr(names_end + 3 * 260));
  EXPECT_TRUE(contains(read_file(ws / "creatmdm.mdmt"), "rawdattype:sas\nl1fname:cells.ssp\n"));
  EXPECT_TRUE(ws.tmp_empty());
}

}  // namespace mdm_creation_test
