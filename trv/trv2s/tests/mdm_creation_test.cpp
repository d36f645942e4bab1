// TRV2S runs that make MDM files: from a template, from the variance-known
// dialogue, and an unsorted level-1 file.  Expected values come from the
// python scripts beside the fixtures.
#include <gtest/gtest.h>

#include "process_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace trv2s_test;

// Stored names and IDs are 13 bytes: 12 characters and a closing NUL. The NUL is built as a
// one-character string because appending the literal "\0" would add nothing. The caller must pass
// exactly 12 characters; the length is not checked.
std::string name_field(const std::string& twelve) { return twelve + std::string(1, '\0'); }

// Lines of an expected-values file without its comment lines.
std::vector<std::string> data_lines(const fs::path& p) {
  // Blank and '#' lines are dropped, so callers can index the remaining lines by position.
  std::istringstream in(read_file(p));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Reading stops at the first token that is not a number, and an empty line gives an empty vector.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// Files left in the run folder whose names the fixture did not bring.
std::vector<std::string> new_files(const fs::path& dir, const std::string& fixture) {
  // Files are compared by name only, so a fixture file that the run overwrote is not listed.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!fs::exists(fixtures / fixture / name)) names.push_back(name);
  }
  // A directory iterator has no fixed order; sorting lets callers compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MdmCreation, TemplateRunWritesMdmStatisticsAndTemplate) {
  RunDir dir("mdm_sim");
  const RunResult run = run_engine(dir.path(), {"-r", "sim.mdmt"});
  ASSERT_EQ(run.status, 0) << run.console;

  const std::vector<std::string> expected = data_lines(dir / "expected_mdm.txt");
  const std::vector<double> counts = numbers(expected.at(0));
  const int n_records = static_cast<int>(counts.at(0));
  const int n_groups = static_cast<int>(counts.at(1));
  const int max_size = static_cast<int>(counts.at(2));
  // The count is right-aligned in six columns after one blank: 40 would get 4 + 1 = 5 blanks, as
  // in the level-2 line below. A count of more than six digits would make the padding length wrap
  // around.
  EXPECT_NE(run.console.find(" " + std::string(6 - std::to_string(n_records).size(), ' ') +
                             std::to_string(n_records) + " level-1 records have been processed\n"),
            std::string::npos)
      << run.console;
  EXPECT_NE(run.console.find("     40 level-2 records have been processed\n"), std::string::npos) << run.console;

  // Header at its offsets.
  const Bytes mdm(read_file(dir / "sim.mdm"));
  // The header is packed without alignment: 6 bytes of text, a 4-byte float at 6, then nine 4-byte
  // integers from 10 to 45, so the names start at 46.
  EXPECT_EQ(mdm.text(0, 6), "SSTRV2");
  EXPECT_FLOAT_EQ(mdm.f32(6), 6.02f);
  EXPECT_EQ(mdm.i32(10), 3);
  EXPECT_EQ(mdm.i32(14), 1);
  EXPECT_EQ(mdm.i32(18), n_records);
  EXPECT_EQ(mdm.i32(22), n_groups);
  EXPECT_EQ(mdm.i32(26), 0);  // no missing data
  EXPECT_EQ(mdm.i32(30), 1);  // deleted now
  EXPECT_EQ(mdm.i32(34), 0);  // not a growth model
  EXPECT_EQ(mdm.i32(38), 2);  // ASCII, character IDs
  EXPECT_EQ(mdm.i32(42), max_size);
  // From here `at` walks the file and must advance by the exact size of each field. Six names take
  // it from 46 to 124, and the length field and two 260-byte file names take it to 648, where the
  // means start.
  std::size_t at = 46;
  for (const char* name : {"INTRCPT1    ", "       Y    ", "       X    ", " OUTCOME    ", "INTRCPT2    ",
                           "       W    "}) {
    EXPECT_EQ(mdm.text(at, 13), name_field(name)) << "name at " << at;
    at += 13;
  }
  EXPECT_EQ(mdm.i32(at), 260);
  at += 4;
  EXPECT_EQ(mdm.text(at, 260), "sim1.dat" + std::string(252, '\0'));
  EXPECT_EQ(mdm.text(at + 260, 260), "sim2.dat" + std::string(252, '\0'));
  at += 520;

  // Grand means equal the column means.
  const std::vector<double> means = numbers(expected.at(1));
  ASSERT_EQ(means.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    // The tolerance is relative for large means and absolute near zero: 1e-12 for a mean of 0,
    // about 1e-10 for a mean of 100.
    EXPECT_NEAR(mdm.f64(at), means[k], 1e-12 * (1.0 + std::abs(means[k]))) << "mean " << k;
    at += 8;
  }

  // IDs, level-2 data and group records, in the order of the level-2 file.
  std::size_t line = 2;
  struct Group {
    std::string id;
    double w;
    int n;
    std::vector<double> means;
    std::vector<std::vector<double>> records;
  };
  std::vector<Group> groups;
  // A group takes 2 + n lines: ID, level-2 value and n on the first, its means on the second, then
  // one line per record. A group of 3 records uses 5 lines.
  while (line < expected.size()) {
    Group g;
    std::istringstream head(expected[line++]);
    head >> g.id >> g.w >> g.n;
    g.means = numbers(expected.at(line++));
    for (int r = 0; r < g.n; ++r) g.records.push_back(numbers(expected.at(line++)));
    groups.push_back(std::move(g));
  }
  ASSERT_EQ(static_cast<int>(groups.size()), n_groups);
  // Three passes are needed because the file stores all IDs first, then all level-2 values, then
  // the group blocks. IDs are right-aligned in 12 characters, so "A1" gets ten blanks.
  for (const Group& g : groups) {
    EXPECT_EQ(mdm.text(at, 13), name_field(std::string(12 - g.id.size(), ' ') + g.id));
    at += 13;
  }
  for (const Group& g : groups) {
    EXPECT_EQ(mdm.f64(at), g.w) << g.id;
    at += 8;
  }
  for (const Group& g : groups) {
    // A wrong count stops the test, since the offsets that follow depend on it.
    ASSERT_EQ(mdm.i32(at), g.n) << g.id;
    at += 4;
    for (double m : g.means) {
      EXPECT_NEAR(mdm.f64(at), m, 1e-12 * (1.0 + std::abs(m))) << g.id;
      at += 8;
    }
    for (const auto& record : g.records) {
      for (double v : record) {
        // Data values must match exactly, unlike the means, which are computed and may differ by
        // rounding.
        EXPECT_EQ(mdm.f64(at), v) << g.id;
        at += 8;
      }
    }
  }
  // Ending exactly at the file size shows that no bytes are left over after the last group.
  EXPECT_EQ(at, mdm.size());

  // Statistics file: N, mean, SD, minimum and maximum of every variable.
  const std::string stats = read_file(dir / "TRV2MDM.STS");
  EXPECT_NE(stats.find("\n                      LEVEL-1 DESCRIPTIVE STATISTICS"), std::string::npos);
  EXPECT_NE(stats.find("\n                      LEVEL-2 DESCRIPTIVE STATISTICS"), std::string::npos);
  for (const std::string& row : data_lines(dir / "expected_stats.txt")) {
    std::istringstream in(row);
    int level;
    std::string name;
    long n;
    double mean, sd, minimum, maximum;
    in >> level >> name >> n >> mean >> sd >> minimum >> maximum;
    // The name is right-aligned in 8 columns and followed by 4 blanks: "Y" gets seven blanks
    // before it. A name longer than 8 characters would make the length wrap around.
    const std::string field = std::string(12 - name.size() - 4, ' ') + name + "    ";
    const std::size_t pos = stats.find("  " + field + "    ");
    ASSERT_NE(pos, std::string::npos) << name;
    // Skips the 2 leading blanks and the 12-character name, then reads to the end of that line
    // only.
    std::istringstream got(stats.substr(pos + 14, stats.find('\n', pos) - pos - 14));
    long got_n;
    double got_mean, got_sd, got_min, got_max;
    got >> got_n >> got_mean >> got_sd >> got_min >> got_max;
    EXPECT_EQ(got_n, n) << name;
    // Allows for rounding to two decimals, at most 0.005, plus a little slack.
    EXPECT_NEAR(got_mean, mean, 0.0051) << name;
    EXPECT_NEAR(got_sd, sd, 0.0051) << name;
    EXPECT_NEAR(got_min, minimum, 0.0051) << name;
    EXPECT_NEAR(got_max, maximum, 0.0051) << name;
  }

  // The template is written back.
  EXPECT_EQ(read_file(dir / "creatmdm.mdmt"), read_file(dir / "expected_template.mdmt"));
  // Nothing else is left behind (no temporary MDM).
  EXPECT_EQ(new_files(dir.path(), "mdm_sim"),
            (std::vector<std::string>{"TRV2MDM.STS", "console.out", "creatmdm.mdmt", "sim.mdm"}));
}

TEST(MdmCreation, UnsortedLevel1FileStopsAndKeepsTheOldMdm) {
  RunDir dir("mdm_unsorted");
  { std::ofstream(dir / "unsorted.mdm") << "older file"; }
  // The braces above close the stream, so the older file is fully written before the engine
  // starts.
  const RunResult run = run_engine(dir.path(), {"-r", "unsorted.mdmt"});
  const std::string message =
      "unsorted1.dat is not in ascending order of its IDs: A2 (record 4) comes after A3. Sort both files by the ID "
      "(text IDs in byte order of their upper case, a shorter ID first) and re-run.\n";
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.console.find(message), std::string::npos) << run.console;
  EXPECT_NE(read_file(dir / "TRV2MDM.STS").find(message), std::string::npos);
  // The failed run must leave the MDM file of the same name untouched.
  EXPECT_EQ(read_file(dir / "unsorted.mdm"), "older file");
  // unsorted.mdm is listed because the test made it, not the fixture; a leftover temporary file
  // would show up here as an extra name.
  EXPECT_EQ(new_files(dir.path(), "mdm_unsorted"),
            (std::vector<std::string>{"TRV2MDM.STS", "console.out", "creatmdm.mdmt", "unsorted.mdm"}));
}

TEST(MdmCreation, VarianceKnownDialogueFromResponses) {
  RunDir dir("mdm_vknown");
  // Without arguments the engine asks its questions, and the answers come from responses.txt.
  const RunResult run = run_engine(dir.path(), {}, (dir / "responses.txt").string());
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_NE(run.console.find("Is the input file a v-known file?"), std::string::npos);
  EXPECT_NE(run.console.find(" Enter 8 character name for level-2 variable number 1: "), std::string::npos);
  EXPECT_NE(run.console.find("      5 groups have been processed\n"), std::string::npos) << run.console;

  const std::vector<std::string> expected = data_lines(dir / "expected_vknown.txt");
  const int n_groups = std::stoi(expected.at(0));
  const Bytes mdm(read_file(dir / "vk.mdm"));
  EXPECT_EQ(mdm.text(0, 6), "SSTRV2");
  EXPECT_FLOAT_EQ(mdm.f32(6), 6.02f);
  EXPECT_EQ(mdm.i32(10), 2);
  EXPECT_EQ(mdm.i32(14), 1);
  EXPECT_EQ(mdm.i32(18), 0);
  EXPECT_EQ(mdm.i32(22), n_groups);
  EXPECT_EQ(mdm.i32(34), 0);
  EXPECT_EQ(mdm.i32(38), 1);  // variance-known
  EXPECT_EQ(mdm.i32(42), 1);
  // Five names take `at` from 46 to 111. No file names or grand means follow, unlike in the MDM
  // made from raw data.
  std::size_t at = 46;
  for (const char* name : {"INTRCPT1    ", "      D1    ", "      D2    ", "INTRCPT2    ", "       Z    "}) {
    EXPECT_EQ(mdm.text(at, 13), name_field(name));
    at += 13;
  }
  // Records directly behind the names: ID, 2 statistics, 3 (co)variances, 1 level-2 value.
  for (int g = 0; g < n_groups; ++g) {
    const std::string& row = expected.at(static_cast<std::size_t>(g) + 1);
    // The bar ends the ID, which keeps its padding blanks and so cannot be split off at white
    // space.
    const std::size_t bar = row.find('|');
    EXPECT_EQ(mdm.text(at, 13), name_field(row.substr(0, bar)));
    at += 13;
    for (double v : numbers(row.substr(bar + 1))) {
      EXPECT_EQ(mdm.f64(at), v);
      at += 8;
    }
  }
  // Each record is 13 + 6 * 8 = 61 bytes, so 5 groups must end at 111 + 305 = 416.
  EXPECT_EQ(at, mdm.size());
}

}  // namespace
