// Data lines of a matrix-language group: labels, raw data, selection, asymptotic matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/data_lines.h"
#include "input/plain_records.h"
#include "output/messages.h"
#include "output/messages.h"
#include "shared/gvd.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

constexpr double kTol = 1e-12;

class DataLines : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.curdir.text = dir.path().string() + "/";
    ASSERT_TRUE(st.work.allocate(4000));
    st.work.zero(1, 4000);
    ASSERT_TRUE(st.labels.allocate(600));
  }
  // a group of nv input variables whose following lines are the command text
  void group(const std::string& commands, int nv, int no, int g = 1, int ma = 2) {
    writeFile(dir.file("cmd.ks8"), commands);
    st.units.open(st.lunits.command, dir.file("cmd.ks8"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
    Dim& d = st.dim;
    d.slot(slot::NV) = nv;
    d.slot(slot::NV2) = nv * (nv + 1) / 2;
    d.slot(slot::NOBS) = no;
    mi.noGiven = no > 0 ? 1 : 0;  // as NO= on the group's DA line
    d.slot(slot::MA) = ma;
    d.slot(slot::NG) = 2;
    d.slot(slot::VL) = 21;
    d.slot(slot::OBS) = g;
    st.group.w(1) = g;
    mi.mem = st.work.size();
    layoutMomentBlock(mi, nv);
    ASSERT_EQ(startGroupData(st, mi), 0);
  }
  // a data line whose keywords insub has read (name: the FI file, opened on a unit as the
  // line loop does)
  int line(int kind, const std::string& text, const std::string& name = "") {
    mi.line = text;
    mi.len = static_cast<int>(text.size());
    mi.pos = mi.len + 1;
    mi.rs = ReadState{};
    mi.format = "*";
    mi.formLetter = 'X';
    mi.name = name;
    if (!name.empty() && kind != lk::AC && kind != lk::AV) {
      st.units.open(20, dir.file(name), engines::UnitTable::Form::Text,
                    engines::UnitTable::Status::Old);
      st.dim.slot(slot::LUN) = 20;
    } else {
      st.dim.slot(slot::LUN) = st.lunits.command;
    }
    return dataLine(st, mi, kind);
  }
  double S(int i, int j) { return st.work[mi.s + engines::idx(i, j) - 1]; }
  double ME(int i) { return st.work[mi.me + i - 1]; }
  std::string label(int k) { return st.labels[st.dim.slot(slot::VL) + k - 1]; }
  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }
  bool reported(const std::string& text) { return report().find(text) != std::string::npos; }

  TempDir dir;
  std::istringstream in;
  std::ostringstream console;
  State st;
  MatrixInput mi;
};

TEST_F(DataLines, StartOfGroupDefaults) {
  group("", 3, 10);
  EXPECT_EQ(label(4), "   VAR 1");  // input labels from VL + NV
  EXPECT_EQ(label(6), "   VAR 3");
  EXPECT_EQ(label(7), "  CONST.");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(st.work[mi.sd + i - 1], 1.0);
    EXPECT_EQ(st.work.getInt(mi.sel, i), -999);
  }
  EXPECT_EQ(st.work.getInt(mi.sel, 4), 4);
  EXPECT_EQ(ME(4), 1.0);  // the mean of the constant
  EXPECT_EQ(mi.sel, mi.mem - 3);
  EXPECT_LE(mi.last, mi.s - 9);
  EXPECT_LT(mi.me + 3, mi.sd);  // the pieces do not overlap
  EXPECT_LT(mi.sd + 3, mi.s);
  EXPECT_EQ(st.dim.slot(slot::S), 6 + 1);  // 3 NG + 1: a problem without a model
}

// Raw data in the command file: the N - 1 covariances and the means of the cases read
// (testdata/k3_raw/make_expected.py), each case also written to "for87.tmp".
TEST_F(DataLines, RawDataInTheCommandFile) {
  group("1 2 3\n2 4 1\n3 5 2\n4 4 5\n5 7 4\nOU\n", 3, 5);
  ASSERT_EQ(line(lk::RA, "RA"), 0);
  const double cov[] = {2.5, 2.5, 3.3, 1.5, 0.5, 2.5};
  int k = 0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) EXPECT_NEAR(S(i, j), cov[k++], kTol) << i << j;
  EXPECT_NEAR(ME(1), 3.0, kTol);
  EXPECT_NEAR(ME(2), 4.4, kTol);
  EXPECT_NEAR(ME(3), 3.0, kTol);
  EXPECT_EQ(st.work[1], 4.0);
  EXPECT_EQ(st.dim.slot(slot::NOBS), 5);
  EXPECT_EQ(mi.meansPresent, 1);
  EXPECT_EQ(mi.pos, 1025);
  st.units.close(87);
  const std::string scratch = readFile(dir.file("for87.tmp"));
  ASSERT_EQ(scratch.size(), 5u * 3u * 8u);
  double last;
  std::memcpy(&last, scratch.data() + scratch.size() - 8, 8);
  EXPECT_EQ(last, 4.0);
}

// Case k of a file is (k, 2k, 1e9 + k): closed forms mean (n+1)/2, variance n(n+1)/12; a
// large common offset must not spoil the variance.
TEST_F(DataLines, RawDataFileEndsBeforeNo) {
  std::string data;
  for (int k = 1; k <= 80; ++k)
    data += std::to_string(k) + " " + std::to_string(2 * k) + " " + std::to_string(1000000000 + k) +
            "\n";
  writeFile(dir.file("cases.dat"), data);
  group("", 3, 100);
  ASSERT_EQ(line(lk::RA, "RA", "cases.dat"), 0);
  EXPECT_EQ(st.dim.slot(slot::NOBS), 80);
  EXPECT_EQ(st.work[1], 79.0);
  EXPECT_NEAR(ME(1), 40.5, kTol);
  EXPECT_NEAR(S(1, 1), 540.0, 1e-9);
  EXPECT_NEAR(S(2, 1), 1080.0, 1e-9);
  EXPECT_NEAR(S(2, 2), 2160.0, 1e-9);
  EXPECT_NEAR(S(3, 3), 540.0, 1e-9);
  EXPECT_NEAR(ME(3), 1000000040.5, 1e-6);
}

// Records longer than 1024 characters are read whole: 200 variables of 50 cases, one case a
// line (testdata/long_lines/make_data.py, with numpy's covariances of the file).
TEST_F(DataLines, RawDataLinesOfAnyLength) {
  const std::string fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/long_lines/";
  writeFile(dir.file("long.dat"), readFile(fixture + "long.dat"));
  ASSERT_TRUE(st.work.allocate(30000));
  st.work.zero(1, 30000);
  ASSERT_TRUE(st.labels.allocate(1000));
  group("", 200, 0);
  ASSERT_EQ(line(lk::RA, "RA", "long.dat"), 0);
  EXPECT_EQ(st.dim.slot(slot::NOBS), 50);
  std::istringstream expected(readFile(fixture + "expected.txt"));
  int i = 0, j = 0, count = 0;
  double cov = 0.0;
  while (expected >> i >> j >> cov) {
    EXPECT_NEAR(S(i, j), cov, 1e-12 * std::max(1.0, std::fabs(cov))) << i << " " << j;
    ++count;
  }
  EXPECT_EQ(count, 597);
}

// Case k of nv variables: values of four decimals, signed, some of them with more digits
// before the point.
double caseValue(int k, int j) {
  return static_cast<double>((k * 7919 + j * 104729) % 200000 - 100000) / 10000.0;
}

// The moments of the n cases above by the two-pass formulas (means, then the covariances with
// divisor n - 1), in long double.
void expectMoments(const std::function<double(int, int)>& S, const std::function<double(int)>& ME,
                   int n, int nv, const std::string& what) {
  std::vector<long double> mean(static_cast<size_t>(nv), 0.0L);
  for (int k = 1; k <= n; ++k)
    for (int j = 0; j < nv; ++j) mean[static_cast<size_t>(j)] += caseValue(k, j);
  for (long double& m : mean) m /= n;
  for (int i = 0; i < nv; ++i) {
    EXPECT_NEAR(ME(i + 1), static_cast<double>(mean[static_cast<size_t>(i)]), 1e-12) << what;
    for (int j = 0; j <= i; ++j) {
      long double c = 0.0L;
      for (int k = 1; k <= n; ++k)
        c += (caseValue(k, i) - mean[static_cast<size_t>(i)]) * (caseValue(k, j) - mean[static_cast<size_t>(j)]);
      c /= n - 1;
      EXPECT_NEAR(S(i + 1, j + 1), static_cast<double>(c), 1e-11) << what << " " << i << " " << j;
    }
  }
}

// Sets the number of reading threads for a test, and gives the choice back to the processors.
struct ReadingThreads {
  explicit ReadingThreads(int threads) { setPlainRecordThreads(threads); }
  ~ReadingThreads() { setPlainRecordThreads(-1); }
  ReadingThreads(const ReadingThreads&) = delete;
  ReadingThreads& operator=(const ReadingThreads&) = delete;
};

// A data file is read alike however its records lay the values out: plain records are taken
// whole from the file's buffer (or, in a large file, on several threads), anything else value
// by value. Every layout gives the same moments to the bit, with any number of reading threads,
// and those of the two-pass formulas. 20 000 cases of 3 variables (about 450 KB) fill several
// buffers of the file and many of the pieces the reading threads share out.
TEST_F(DataLines, RawDataRecordsOfEveryLayout) {
  constexpr int nv = 3, n = 20000;
  const auto number = [](int k, int j) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", caseValue(k, j));
    return std::string(text);
  };
  const auto layout = [&](const std::function<std::string(int)>& record, const std::string& end) {
    std::string data;
    for (int k = 1; k <= n; ++k) data += record(k) + (k < n || end.empty() ? "\n" : end);
    return data;
  };
  const auto plain = [&](int k) { return number(k, 0) + " " + number(k, 1) + " " + number(k, 2); };
  struct Layout {
    std::string name;
    std::string data;
  };
  std::vector<Layout> layouts = {
      {"commas", layout([&](int k) { return number(k, 0) + "," + number(k, 1) + "," + number(k, 2); }, "")},
      {"plain", layout(plain, "")},
      {"CR LF", layout([&](int k) { return plain(k) + "\r"; }, "")},
      {"tabs and blank records",
       layout([&](int k) { return "\t " + number(k, 0) + "\t" + number(k, 1) + "  " + number(k, 2) + (k % 7 == 0 ? "\n \t" : ""); }, "")},
      {"no LF at the end", layout(plain, "x")},
      {"other forms",
       layout([&](int k) {
         if (k % 50 == 1) {  // a plus sign, an exponent, more decimals
           const std::string v = number(k, 0);
           return (v[0] == '-' ? v : "+" + v) + " " + number(k, 1) + "D0 " + number(k, 2) + "00000";
         }
         if (k % 50 == 2) {  // more than 19 digits
           std::string v = number(k, 1);
           v.insert(v[0] == '-' ? 1 : 0, "0000000000000000000");
           return number(k, 0) + " " + v + " " + number(k, 2);
         }
         return plain(k);
       }, "")},
  };
  layouts[4].data.pop_back();  // the "x"
  std::string pairs, split, long_record;
  for (int k = 1; k <= n; k += 2) pairs += plain(k) + " " + plain(k + 1) + "\n";
  for (int k = 1; k <= n; ++k) split += number(k, 0) + " " + number(k, 1) + (k % 3 == 0 ? " " : "\n") + number(k, 2) + "\n";
  // 1000 cases in one record of about 22 KB, beyond what a reading thread reads past its piece
  for (int k = 1; k <= n; ++k) long_record += plain(k) + (k >= 7000 && k < 8000 ? " " : "\n");
  layouts.push_back({"two cases a record", pairs});
  layouts.push_back({"cases over two records", split});
  layouts.push_back({"a long record", long_record});

  std::vector<double> first;
  for (const Layout& l : layouts) {
    writeFile(dir.file("cases.dat"), l.data);
    for (int threads : {0, 1, 3}) {
      const ReadingThreads reading(threads);
      const std::string name = l.name + ", " + std::to_string(threads) + " threads";
      group("", nv, 0, 2);
      ASSERT_EQ(line(lk::RA, "RA", "cases.dat"), 0) << name;
      EXPECT_EQ(st.dim.slot(slot::NOBS), n) << name;
      std::vector<double> moments;
      for (int i = 1; i <= nv; ++i) {
        moments.push_back(ME(i));
        for (int j = 1; j <= i; ++j) moments.push_back(S(i, j));
      }
      if (first.empty()) {
        first = moments;
        expectMoments([&](int i, int j) { return S(i, j); }, [&](int i) { return ME(i); }, n, nv, name);
      }
      for (size_t k = 0; k < moments.size(); ++k)
        EXPECT_EQ(std::memcmp(&moments[k], &first[k], sizeof(double)), 0) << name << " " << k;
    }
  }

  // a declared sample size that ends inside a record of two cases, or after a piece
  writeFile(dir.file("cases.dat"), pairs);
  for (int no : {n - 1, 1001, 33}) {
    for (int threads : {0, 3}) {
      const ReadingThreads reading(threads);
      const std::string name = "NO=" + std::to_string(no) + ", " + std::to_string(threads) + " threads";
      group("", nv, no, 2);
      ASSERT_EQ(line(lk::RA, "RA", "cases.dat"), 0) << name;
      EXPECT_EQ(st.dim.slot(slot::NOBS), no) << name;
      expectMoments([&](int i, int j) { return S(i, j); }, [&](int i) { return ME(i); }, no, nv, name);
    }
  }
}

// The cases of a complete last group are not copied into the scratch file, which nothing
// reads; a missing value sends the group to the missing-data step with every case copied, as
// an earlier group's are.
TEST_F(DataLines, ScratchCopyOfTheCasesOnlyWhereItIsRead) {
  constexpr int nv = 3, n = 20000;
  std::string data;
  for (int k = 1; k <= n; ++k) {
    for (int j = 0; j < nv; ++j) {
      char text[32];
      std::snprintf(text, sizeof text, "%.4f ", k == 15000 && j == 1 ? -9.0 : caseValue(k, j));
      data += text;
    }
    data += "\n";
  }
  writeFile(dir.file("complete.dat"), data.substr(0, data.find("-9.0000")) + "0.5 0.5\n");
  writeFile(dir.file("missing.dat"), data);
  st.outp.missingCode = -9.0;
  struct Case {
    std::string file;
    int group;
    std::uintmax_t copied;
  } cases[] = {
      {"complete.dat", 1, 15000u * nv * 8u},  // a group before the last: copied
      {"complete.dat", 2, 0u},                // the last group: not copied
      {"missing.dat", 2, 20000u * nv * 8u},   // a missing value: copied after all
  };
  for (int threads : {0, 3}) {
    const ReadingThreads reading(threads);
    for (const Case& c : cases) {
      if (st.units.connected(87)) st.units.close(87, true);
      st.mlmiss.pass() = 0;  // as a new run has it (the missing value below sets it)
      group("", nv, 0, c.group);
      st.dim.slot(slot::NG) = 2;
      ASSERT_EQ(line(lk::RA, "RA", c.file), 0) << c.file << " " << threads;
      st.units.flush(87);
      EXPECT_EQ(fs::file_size(dir.file("for87.tmp")), c.copied)
          << c.file << " " << c.group << " " << threads;
    }
    EXPECT_TRUE(reported("Number of different missing-value patterns=        2"));
    EXPECT_EQ(st.dim.slot(slot::NOBS), n);
  }
}

TEST_F(DataLines, RawDataErrors) {
  writeFile(dir.file("one.dat"), "1 2\n");
  writeFile(dir.file("none.dat"), "");
  writeFile(dir.file("short.dat"), "1 2\n3\n");
  writeFile(dir.file("bad.dat"), "1 2\n3 x4\n");
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"one.dat", "Fewer than 2 cases were read from the raw data (1);"},
      {"none.dat", "Fewer than 2 cases were read from the raw data (0);"},
      {"short.dat", "Unexpected End of File encountered in file"},
      {"bad.dat", "The value \"x4\" is not a number. The line was:"},
  };
  for (const Case& c : cases) {
    group("", 2, 0);
    EXPECT_EQ(line(lk::RA, "RA", c.file), 1) << c.file;
    EXPECT_TRUE(reported(c.message)) << c.file;
  }
  EXPECT_TRUE(reported("the moments cannot be computed."));
}

TEST_F(DataLines, MissingValuesGoToTheMissingDataStep) {
  st.outp.missingCode = -9.0;
  group("1 2\n-9 4\n3 5\n", 2, 3);
  EXPECT_EQ(line(lk::RA, "RA"), 0);
  EXPECT_TRUE(reported("Number of different missing-value patterns=        2"));
}

// The multilevel phase reads raw data from their file itself; data in the command file
// cannot be handed over.
TEST_F(DataLines, MultilevelRawDataComeFromAFile) {
  st.korvelMsem.w(6) = 1;
  writeFile(dir.file("cases.dat"), "1 2\n3 4\n");
  group("1 2\n3 4\n", 2, 2);
  EXPECT_EQ(line(lk::RA, "RA"), 1);
  EXPECT_TRUE(reported("The raw data of a multilevel problem must be read from a file."));
  // the file goes on to the two-level estimation, which stops without a cluster variable
  EXPECT_THROW(line(lk::RA, "RA", "cases.dat"), korvel::ErrorStop);
  EXPECT_TRUE(reported("cluster identification is not valid"));
  EXPECT_EQ(st.missfile.w(1), 0);
  EXPECT_FALSE(st.units.connected(87));  // no scratch file of the cases
}

TEST_F(DataLines, LaterGroupsAppendTheirCases) {
  group("1 2\n3 4\n", 2, 2, 1);
  ASSERT_EQ(line(lk::RA, "RA"), 0);
  group("5 6\n7 8\n9 10\n", 2, 3, 2);
  ASSERT_EQ(line(lk::RA, "RA"), 0);
  EXPECT_NEAR(S(1, 1), 4.0, kTol);
  st.units.close(87);
  EXPECT_EQ(fs::file_size(dir.file("for87.tmp")), 5u * 2u * 8u);
}

void writeGvdFile(const std::string& path, int nvars, int ncases) {
  engines::GvdFile f;
  for (int j = 0; j < nvars; ++j) {
    engines::GvdVariable v;
    v.name = std::string("G") + static_cast<char>('A' + j);
    f.vars.push_back(v);
  }
  for (int k = 1; k <= ncases; ++k)
    for (int j = 0; j < nvars; ++j) f.data.push_back(k * (j + 1));
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

TEST_F(DataLines, RawDataFromAGvdFile) {
  writeGvdFile(dir.file("data.gvd"), 2, 4);
  group("", 3, 0);
  ASSERT_EQ(line(lk::RA, "RA", "data.gvd"), 0);
  EXPECT_EQ(st.dim.slot(slot::NV), 2);  // the file's variables
  EXPECT_EQ(st.dim.slot(slot::NOBS), 4);
  EXPECT_EQ(label(3), "      GA");
  EXPECT_EQ(label(4), "      GB");
  EXPECT_NEAR(ME(2), 5.0, kTol);                // 2 * 2.5
  EXPECT_NEAR(S(2, 2), 4.0 * 5.0 / 3.0, kTol);  // 4 * var(1..4)

  writeGvdFile(dir.file("wide.gvd"), 4, 2);
  group("", 3, 0);
  EXPECT_THROW(line(lk::RA, "RA", "wide.gvd"), ErrorStop);
  EXPECT_TRUE(reported(" ERROR: The number of variables (    3) specified in\n"
                       " the syntax file is different from the actual number (    4)\n"
                       " which appears in the .GVD file"));
}

TEST_F(DataLines, LabelsOfInputAndLatentVariables) {
  group("A B C\nE1 E2\nK1\nE1 E2\n", 3, 10, 1, 2);
  ASSERT_EQ(line(lk::LA, "LA"), 0);
  EXPECT_EQ(label(4), "       A");
  EXPECT_EQ(label(6), "       C");

  EXPECT_EQ(line(lk::LE, "LE"), 1);  // before the MO line
  EXPECT_TRUE(reported("  F_A_T_A_L  E_R_R_O_R: MO line missing or out of order"));

  mi.estimate = 1;
  st.dim.slot(slot::M) = 2;
  st.dim.slot(slot::N) = 1;
  mi.pos = mi.len + 1;
  ASSERT_EQ(line(lk::LE, "LE"), 0);
  ASSERT_EQ(line(lk::LK, "LK"), 0);
  EXPECT_EQ(label(7), "      E1");  // over the constant's label
  EXPECT_EQ(label(8), "      E2");
  EXPECT_EQ(label(9), "      K1");
  EXPECT_EQ(mi.leGiven, 1);
  EXPECT_EQ(mi.lkGiven, 1);
  st.dim.slot(slot::MA) = 5;  // under MA=AM one entry further
  ASSERT_EQ(line(lk::LE, "LE"), 0);
  EXPECT_EQ(label(7), "      E1");
  EXPECT_EQ(label(8), "      E1");
}

TEST_F(DataLines, SelectionByNameNumberAndInvalidEntries) {
  group("A B C\nC 1 /\n2 7 /\n", 3, 10);
  ASSERT_EQ(line(lk::LA, "LA"), 0);
  ASSERT_EQ(line(lk::SE, "SE"), 0);
  EXPECT_EQ(st.work.getInt(mi.sel, 1), 3);
  EXPECT_EQ(st.work.getInt(mi.sel, 2), 1);
  EXPECT_EQ(st.work.getInt(mi.sel, 3), -999);  // the list ended at "/"
  EXPECT_EQ(mi.seGiven, 1);
  const int errors = st.synerr.count;
  ASSERT_EQ(line(lk::SE, "SE"), 0);
  EXPECT_EQ(st.work.getInt(mi.sel, 2), -999);  // 7 is no input variable
  EXPECT_EQ(st.synerr.count, errors + 1);
}

TEST_F(DataLines, MomentMatrixErrors) {
  writeFile(dir.file("short.cov"), "1\n2 3\n");
  group("1\n2 x\n", 3, 10);
  EXPECT_EQ(line(lk::CM, "CM", "short.cov"), 1);
  EXPECT_TRUE(reported("Unexpected End of File encountered in file"));
  EXPECT_EQ(line(lk::CM, "CM"), 1);
  EXPECT_TRUE(reported("The value \"x\" is not a number."));
}

TEST_F(DataLines, AsymptoticMatrixLines) {
  group("", 3, 10, 2);
  EXPECT_EQ(line(lk::AC, "AC", "w.acm"), 1);
  const std::string r = report();
  EXPECT_NE(r.find("  F_A_T_A_L  E_R_R_O_R: An Asymptotic Covariance Matrix was to be read,"),
            std::string::npos);
  EXPECT_NE(r.find("                         but was not present in the previous group."),
            std::string::npos);

  writeFile(dir.file("w.acm"), "");
  group("", 3, 10, 1);
  st.lw.w(2) = 1;
  const int64_t last = mi.last;
  EXPECT_EQ(line(lk::AC, "AC", "w.acm"), 1);  // an empty file is no asymptotic matrix
  EXPECT_EQ(st.lw.w(1), 6 * 7 / 2 + 6);
  EXPECT_EQ(mi.acSize, 21);
  EXPECT_EQ(mi.last, last - 22);
  EXPECT_TRUE(reported("Asymptotic Covariance Matrix appears to be incorrect."));
}

// Comma-separated raw data with empty fields (",,", a comma first or last on a line): with
// MI= they are the missing-value code, said once, and the fit is that of the same data with
// the code written out (testdata/fiml_hs1939, -9 where a value is missing); without MI= the
// run stops naming the line and column of the first. Never a case shifted.
TEST(RawData, EmptyCommaSeparatedFields) {
  const std::string fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/fiml_hs1939/";
  // the data with their codes as empty fields
  std::istringstream coded(readFile(fixture + "hs6.dat"));
  std::string csv, row;
  int firstEmptyLine = 0, firstEmptyColumn = 0, lineNo = 0;
  while (std::getline(coded, row)) {
    ++lineNo;
    std::istringstream values(row);
    std::string out, v;
    for (int k = 0; values >> v; ++k) {
      if (k > 0) out += ",";
      if (std::stod(v) == -9.0) {
        if (firstEmptyLine == 0) {
          firstEmptyLine = lineNo;
          firstEmptyColumn = static_cast<int>(out.size()) + 1;
        }
        continue;
      }
      out += v;
    }
    csv += out + "\n";
  }
  ASSERT_GT(firstEmptyLine, 0);
  ASSERT_NE(csv.find("\n,"), std::string::npos);  // a comma first on a line
  ASSERT_NE(csv.find(",\n"), std::string::npos);  // and last

  const std::string model = readFile(fixture + "hs6.ks8");
  const auto runWith = [&](const std::string& ks8, const std::string& data, std::string& report) {
    TempDir dir;
    writeFile(dir.file("d.dat"), data);
    std::string text = ks8;
    text.replace(text.find("RA FI=hs6.dat"), 13, "RA FI=d.dat");
    writeFile(dir.file("m.ks8"), text);
    const int status = drivertest::runKorvel(dir, {"m.ks8", "m.out"});
    report = readFile(dir.file("m.out"));
    return status;
  };
  std::string withCodes, withEmpty;
  ASSERT_EQ(runWith(model, readFile(fixture + "hs6.dat"), withCodes), 0);
  ASSERT_EQ(runWith(model, csv, withEmpty), 0);
  const std::string note = " NOTE: Empty fields of the raw data were read as the missing-value code.";
  EXPECT_EQ(withCodes.find(note), std::string::npos);
  const size_t at = withEmpty.find(note);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(withEmpty.find(note, at + 1), std::string::npos);  // once
  for (const char* label : {"Full Information ML Chi-Square  =", "-2ln(L) for the fitted model    =",
                            "-2ln(L) for the saturated model ="})
    EXPECT_EQ(drivertest::numberAfter(withEmpty, label), drivertest::numberAfter(withCodes, label)) << label;

  // no missing-value code: the first empty field is refused where it stands
  std::string noCode = model;
  noCode.replace(noCode.find(" MI=-9"), 6, "");
  std::string refused;
  EXPECT_EQ(runWith(noCode, csv, refused), 1);
  EXPECT_NE(refused.find("An empty field in line " + std::to_string(firstEmptyLine) + ", column " +
                         std::to_string(firstEmptyColumn) + " of the raw data in "),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("Full Information ML Chi-Square"), std::string::npos);
}

// Comma-separated data as R writes them with na = "" (testdata/empty_fields, air.R): a line
// ending in two empty fields ("14.3,56,,") and a line of only empty fields (",,,") are each one
// case, in both languages; the full-information fit is lavaan's. A header row, an "NA" or a
// "NaN" is refused with the value, the line and its number, and no other cause.
TEST(RawData, EmptyFieldsAndWordsOfFilesWrittenByR) {
  const std::string fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/empty_fields/";
  const std::string csv = readFile(fixture + "air.csv");
  ASSERT_NE(csv.find("\n14.3,56,,\n"), std::string::npos);
  ASSERT_NE(csv.find("\n,,,\n"), std::string::npos);
  std::string withNa = csv, withNan = csv;
  withNa.replace(withNa.find("\n,,,\n"), 5, "\nNA,NA,NA,NA\n");
  withNan.replace(withNan.find("\n,,,\n"), 5, "\n1,NaN,3,4\n");
  struct Case {
    const char* model;
    std::string data;
    int status;
    std::vector<std::string> shown;
  };
  const std::string na = "The value \"NA\" is not a number. The line was:";
  const std::string header = "The value \"\"Wind\"\" is not a number. The line was:";
  const std::vector<Case> cases = {
      {"air.spl", csv, 0, {" NOTE: Empty fields of the raw data were read as the missing-value code.", "Sample Size =    30"}},
      {"air.ks8", csv, 0, {" NOTE: Empty fields of the raw data were read as the missing-value code."}},
      {"air.spl", withNa, 1, {na, "NA,NA,NA,NA", "(line 11 of air.csv)"}},
      {"air.ks8", withNa, 1, {na, "NA,NA,NA,NA", "(line 11 of air.csv)"}},
      // a value the list reader would take as no finite number
      {"air.spl", withNan, 1, {"The value \"NaN\" is not a number. The line was:", "(line 11 of air.csv)"}},
      {"air.ks8", withNan, 1, {"The value \"NaN\" is not a number. The line was:", "(line 11 of air.csv)"}},
      {"air.spl", "\"Wind\",\"Temp\",\"Solar.R\",\"Ozone\"\n" + csv, 1, {header, "(line 1 of air.csv)"}},
      {"air.ks8", "\"Wind\",\"Temp\",\"Solar.R\",\"Ozone\"\n" + csv, 1, {header, "(line 1 of air.csv)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.data.substr(0, 12));
    TempDir dir;
    writeFile(dir.file(c.model), readFile(fixture + c.model));
    writeFile(dir.file("air.csv"), c.data);
    EXPECT_EQ(drivertest::runKorvel(dir, {c.model, "m.out"}), c.status);
    const std::string report = readFile(dir.file("m.out"));
    for (const std::string& text : c.shown) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    if (c.status != 0) {
      EXPECT_EQ(report.find("Illegal character"), std::string::npos) << report;
      EXPECT_EQ(report.find("Sample size not specified"), std::string::npos) << report;
      continue;
    }
    EXPECT_NEAR(drivertest::numberAfter(report, "-2ln(L) for the saturated model ="), 883.286, 5e-4);
    EXPECT_NEAR(drivertest::numberAfter(report, "Percentage missing values="), 7.50, 5e-3);
  }
}

}  // namespace
}  // namespace korvel
