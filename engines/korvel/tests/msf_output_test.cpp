// The MSF file a korvel87 run leaves: size and record order of the three-factor model,
// its values against the printed solution and the reference hs1939_cfa_ml.txt, the
// etas' derived records before and after a run started from the file,
// the file of a run without iterations, a replaced old file, and the rewrite with new
// estimates through "Estimated.msf".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "shared/bytestream.h"
#include "output/msf.h"
#include "output/msf_format.h"
#include "shared/io_error.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::copyKorvelFixture;
using drivertest::lines;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::TempDir;
using drivertest::writeFile;

// One parameter of the reference: estimate, z-value (0 for a fixed one), completely
// standardized value.
struct Ref {
  double est = 0.0, z = 0.0, std = 0.0;
};

// Key of a reference line as the MSF names the element: "code row col".
std::string key(int code, int row, int col) {
  return std::to_string(code) + " " + std::to_string(row) + " " + std::to_string(col);
}

std::map<std::string, Ref> reference(const std::string& path) {
  const std::map<std::string, int> factor = {{"visual", 1}, {"textual", 2}, {"speed", 3}};
  const auto elementOf = [&](const std::string& lhs, const std::string& op, const std::string& rhs) {
    if (op == "=~") return key(2, std::stoi(rhs.substr(1)), factor.at(lhs));
    if (lhs[0] == 'x') return key(7, std::stoi(lhs.substr(1)), std::stoi(rhs.substr(1)));
    const int a = factor.at(lhs), b = factor.at(rhs);
    return key(5, std::max(a, b), std::min(a, b));
  };
  std::map<std::string, Ref> out;
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "the reference " << path << " cannot be read";
  std::string rec;
  bool standardized = false;
  while (std::getline(in, rec)) {
    if (rec.rfind("## ", 0) == 0) standardized = rec.find("standardized") != std::string::npos;
    std::istringstream is(rec);
    std::string lhs, op, rhs, est, se, z;
    if (!(is >> lhs >> op >> rhs >> est) || (op != "=~" && op != "~~")) continue;
    if (standardized) {
      out[elementOf(lhs, op, rhs)].std = std::stod(est);
    } else if (is >> se >> z) {
      Ref& r = out[elementOf(lhs, op, rhs)];
      r.est = std::stod(est);
      r.z = z == "NA" ? 0.0 : std::stod(z);
    }
  }
  return out;
}

// The estimates printed under title between the heading and the goodness of fit, by
// "row|column" label ("|column" in a vector display); "- -" reads as 0. A block is the title,
// the column labels (and a rule of dashes), then rows of estimates, each followed by its
// standard error and t-value when they are printed.
std::map<std::string, double> printed(const std::vector<std::string>& rep, const std::string& title,
                                      const std::string& heading = " KORVEL Estimates (") {
  const auto trim = [](const std::string& t) {
    const size_t b = t.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(' ') - b + 1);
  };
  const auto numeric = [](const std::string& r) {
    return r.size() > 9 && r.find_first_not_of("0123456789 .-()", 9) == std::string::npos;
  };
  std::map<std::string, double> out;
  size_t i = 0;
  while (i < rep.size() && rep[i].rfind(heading, 0) != 0) ++i;
  for (; i < rep.size() && rep[i].find("Goodness of Fit Statistics") == std::string::npos; ++i) {
    if (trim(rep[i]) != title) continue;
    size_t h = i + 1;
    while (h < rep.size() && rep[h].empty()) ++h;
    if (h >= rep.size()) break;
    std::vector<std::string> cols;
    for (size_t k = 12; k + 8 <= rep[h].size(); k += 11) cols.push_back(trim(rep[h].substr(k, 8)));
    size_t r = h + 1;
    if (r < rep.size() && rep[r].find("--------") != std::string::npos) ++r;
    while (r < rep.size() && rep[r].empty()) ++r;
    const bool vector = r < rep.size() && trim(rep[r].substr(0, std::min<size_t>(9, rep[r].size()))).empty();
    for (const size_t first = r; r < rep.size() && (rep[r].empty() || numeric(rep[r])); ++r) {
      const std::string label = trim(rep[r].substr(0, std::min<size_t>(9, rep[r].size())));
      if (rep[r].empty() || rep[r].find('(') != std::string::npos || (label.empty() && !(vector && r == first)))
        continue;
      for (size_t k = 9, c = 0; k + 11 <= rep[r].size() && c < cols.size(); k += 11, ++c) {
        const std::string f = trim(rep[r].substr(k, 11));
        out[label + "|" + cols[c]] = f == "- -" ? 0.0 : std::stod(f);
      }
    }
    i = r - 1;
  }
  return out;
}

// Equal at the printed precision (3 decimals); the reference's values near a rounding
// boundary get 2e-5 beyond it (as the printed-solution tests do).
bool close3(double a, double b) { return std::fabs(a - b) <= 0.0005 + 2e-5; }

TEST(MsfOutput, ThreeFactorModelFileHasTheLayoutAndThePrintedEstimates) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  ASSERT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
  const std::string path = dir.file("hs1939cm.MSF");
  ASSERT_TRUE(fs::exists(path));
  // header 212, model block 400, 27 + 6 + 45 elements of 60 bytes, one group's tail of 9
  // indices, 10 title cells and 3 labels, and the zero count of matrix files
  EXPECT_EQ(fs::file_size(path), 612u + 78u * 60u + 9u * 4u + 80u + 3u * 8u + 4u);

  const MsfFile f = readMsfFile(path);
  EXPECT_EQ(f.header.dump, 0);
  EXPECT_EQ(f.header.output, "hs1939cm.out" + std::string(180, ' '));
  EXPECT_EQ(f.header.df, 24);
  // the run's chi-square: for ML the normal-theory weighted least-squares one, as printed
  const auto rep = lines(readFile(dir.file("hs1939cm.out")));
  const std::string c2 = "Normal Theory Weighted Least Squares Chi-Square = ";
  const auto at = std::find_if(rep.begin(), rep.end(),
                               [&](const std::string& r) { return r.find(c2) != std::string::npos; });
  ASSERT_NE(at, rep.end());
  EXPECT_NEAR(f.header.chisq, std::stod(at->substr(at->find(c2) + c2.size())), 5e-4 + 1e-12);
  EXPECT_EQ(f.header.pathFlag, 0);
  const MsfModel& m = f.model;
  EXPECT_EQ(std::vector<int32_t>({m.ip, m.iq, m.m, m.n, m.nobs, m.ng, m.noi}),
            std::vector<int32_t>({0, 9, 0, 3, 300, 1, 21}));
  // LY, BE, GA and PS have no rows: -1 whatever was stored
  for (int k : {1, 3, 4, 6}) EXPECT_EQ(m.pattern(k), -1) << k;
  for (int k : {2, 5, 7}) EXPECT_GE(m.pattern(k), 0) << k;
  EXPECT_EQ(m.outp[6], 0);  // ML
  EXPECT_EQ(m.options[11], 3);  // ND
  EXPECT_EQ(m.constraintLength, 0);
  EXPECT_EQ(m.ncon, 0);

  // record order: LX by rows, PHI and the error covariances as packed lower triangles
  ASSERT_EQ(f.elements.size(), 78u);
  std::vector<std::string> order;
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= 3; ++j) order.push_back(key(2, i, j));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j) order.push_back(key(5, i, j));
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= i; ++j) order.push_back(key(7, i, j));
  for (size_t k = 0; k < 78; ++k) {
    const MsfElement& e = f.elements[k];
    EXPECT_EQ(key(e.matrix, e.row, e.column), order[k]) << k;
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.mi, 0.0);  // no modification indices asked for
    EXPECT_EQ(e.change, 0.0);
  }

  // the values are the printed estimates and the reference's
  const std::map<int, std::map<std::string, double>> shown = {
      {2, printed(rep, "LAMBDA-X")}, {5, printed(rep, "PHI")}, {7, printed(rep, "THETA-DELTA")}};
  const std::vector<std::string> factors = {"Visual", "Textual", "Speed"};
  const auto ref = reference(drivertest::hs1939Reference());
  int free = 0, fixedOne = 0, compared = 0;
  for (const MsfElement& e : f.elements) {
    const std::string where = key(e.matrix, e.row, e.column);
    // the label of the element in the printed matrix
    std::string label;
    const auto x = [](int k) { return "X" + std::to_string(k); };
    if (e.matrix == 2) label = x(e.row) + "|" + factors[static_cast<size_t>(e.column - 1)];
    if (e.matrix == 5)
      label = factors[static_cast<size_t>(e.row - 1)] + "|" + factors[static_cast<size_t>(e.column - 1)];
    if (e.matrix == 7 && e.row == e.column) label = "|" + x(e.row);
    if (!label.empty()) {
      ASSERT_EQ(shown.at(e.matrix).count(label), 1u) << label;
      EXPECT_NEAR(e.value, shown.at(e.matrix).at(label), 0.0005 + 1e-12) << where;
      ++compared;
    }
    if (e.spec >= 1) ++free;
    if (e.spec == 0 && e.value == 1.0) ++fixedOne;
    const auto r = ref.find(where);
    if (r == ref.end()) {
      EXPECT_EQ(e.value, 0.0) << where;
      EXPECT_EQ(e.t, 0.0) << where;
      continue;
    }
    EXPECT_TRUE(close3(e.value, r->second.est)) << where << " " << e.value;
    if (r->second.z == 0.0) {
      EXPECT_EQ(e.spec, 0) << where;
      EXPECT_EQ(e.t, 0.0) << where;
    } else {
      EXPECT_GE(e.spec, 1) << where;
      EXPECT_TRUE(close3(e.t, r->second.z)) << where << " " << e.t;
    }
    EXPECT_TRUE(close3(e.standardized, r->second.std)) << where << " " << e.standardized;
  }
  EXPECT_EQ(free, 21);
  EXPECT_EQ(fixedOne, 3);
  EXPECT_EQ(compared, 27 + 6 + 9);

  // tail: the data-file index of each variable, the title, the factor labels, no files
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].variables, std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  std::string title;
  for (const auto& c : f.groups[0].title) title += c;
  EXPECT_EQ(title.substr(0, 56), "HS three-factor model from the printed covariance matrix");
  EXPECT_EQ(f.groups[0].latent, std::vector<std::string>({"  Visual", " Textual", "   Speed"}));
  EXPECT_TRUE(f.files.empty());
  EXPECT_TRUE(f.constraintCode.empty());
  EXPECT_TRUE(f.program.empty());
}

TEST(MsfOutput, NonIterativeEstimatesEndEveryRecordInFourZeros) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU TS ND=3");
  writeFile(dir.file("ts.ks8"), text);
  ASSERT_EQ(runKorvel(dir, {"ts.ks8", "ts.out"}), 0);
  const MsfFile f = readMsfFile(dir.file("ts.MSF"));
  ASSERT_EQ(f.elements.size(), 78u);
  const auto lx = printed(lines(readFile(dir.file("ts.out"))), "LAMBDA-X", " Initial Estimates (TSLS)");
  ASSERT_EQ(lx.size(), 27u);
  const std::vector<std::string> factors = {"Visual", "Textual", "Speed"};
  for (const MsfElement& e : f.elements) {
    EXPECT_EQ(std::vector<double>({e.t, e.mi, e.change, e.standardized}), std::vector<double>(4, 0.0));
    if (e.matrix == 2) {
      const std::string label = "X" + std::to_string(e.row) + "|" + factors[static_cast<size_t>(e.column - 1)];
      EXPECT_NEAR(e.value, lx.at(label), 0.0005 + 1e-12) << label;
    }
  }
  EXPECT_GT(f.elements[3].value, 0.1);  // LX(2,1) is estimated
}

TEST(MsfOutput, TwoGroupsRepeatTheirRecordsAndTails) {
  TempDir dir;
  copyKorvelFixture(dir, "msf_groups");
  ASSERT_EQ(runKorvel(dir, {"two.ks8", "two.out"}), 0);
  const std::string path = dir.file("two.MSF");
  EXPECT_EQ(fs::file_size(path), 612u + 2u * 78u * 60u + 2u * (9u * 4u + 80u + 3u * 8u) + 4u);
  const MsfFile f = readMsfFile(path);
  EXPECT_EQ(f.model.ng, 2);
  EXPECT_EQ(f.header.df, 48);
  ASSERT_EQ(f.elements.size(), 156u);
  // both groups analyse the same moments with their own parameters: the same solution, and
  // in the common metric of two equal groups the completely standardized one
  const auto ref = reference(drivertest::hs1939Reference());
  for (size_t k = 0; k < 78; ++k) {
    const MsfElement &a = f.elements[k], &b = f.elements[78 + k];
    EXPECT_EQ(key(a.matrix, a.row, a.column), key(b.matrix, b.row, b.column));
    EXPECT_EQ(b.spec, a.spec >= 1 ? a.spec + 21 : a.spec) << k;
    EXPECT_NEAR(b.value, a.value, 1e-3) << k;
    const auto r = ref.find(key(a.matrix, a.row, a.column));
    if (r != ref.end() && r->second.std != 0.0) {
      EXPECT_TRUE(close3(a.standardized, r->second.std)) << k << " " << a.standardized;
      EXPECT_TRUE(close3(b.standardized, r->second.std)) << k << " " << b.standardized;
    }
  }
  ASSERT_EQ(f.groups.size(), 2u);
  const auto title = [&](int g) {
    std::string t;
    for (const auto& c : f.groups[static_cast<size_t>(g)].title) t += c;
    return t;
  };
  EXPECT_EQ(title(0).substr(0, 21), "HS three-factor model");
  EXPECT_EQ(title(1).substr(0, 27), "Group two, the same moments");
  for (const auto& g : f.groups) {
    EXPECT_EQ(g.variables, std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g.latent, std::vector<std::string>({"  Visual", " Textual", "   Speed"}));
  }
}

// Two factors with a path between them (BETA, PSI, the etas' covariances): the derived
// records and the common-metric factors of the table, checked in closed form from the file's
// own values and the input moments.
TEST(MsfOutput, EtaCovariancesAndStandardizedValuesOfAStructuralModel) {
  TempDir dir;
  copyKorvelFixture(dir, "msf_eta");
  ASSERT_EQ(runKorvel(dir, {"eta.ks8", "eta.out"}), 0);
  const MsfFile f = readMsfFile(dir.file("eta.MSF"));
  // LY 12, BE 4, PS 3, TE 21, the etas' covariances 3 and means 2
  ASSERT_EQ(f.elements.size(), 45u);
  std::map<std::string, const MsfElement*> el;
  for (const MsfElement& e : f.elements) el[key(e.matrix, e.row, e.column)] = &e;
  const auto v = [&](int code, int i, int j) { return el.at(key(code, i, j))->value; };
  const double b = v(3, 2, 1), p11 = v(6, 1, 1), p22 = v(6, 2, 2);
  // Cov(eta) = (I - B)^-1 PSI (I - B)^-T
  const double var1 = p11, cov = b * p11, var2 = b * b * p11 + p22;
  EXPECT_NEAR(v(13, 1, 1), var1, 1e-9);
  EXPECT_NEAR(v(13, 2, 1), cov, 1e-9);
  EXPECT_NEAR(v(13, 2, 2), var2, 1e-9);
  EXPECT_EQ(v(14, 1, 1), 0.0);  // no mean structure
  EXPECT_EQ(v(14, 2, 1), 0.0);
  // observed standard deviations of the selected variables X4 .. X9
  const double s[6] = {1.3551667, 1.6653184, 1.2003462, 1.18708326, 1.0253894, 1.0183872};
  const double sd[2] = {std::sqrt(var1), std::sqrt(var2)};
  for (const MsfElement& e : f.elements) {
    double factor = 1.0;
    const size_t i = static_cast<size_t>(e.row - 1), j = static_cast<size_t>(e.column - 1);
    switch (e.matrix) {
      case 1: factor = sd[j] / std::sqrt(s[i]); break;
      case 3: factor = sd[j] / sd[i]; break;
      case 6:
      case 13: factor = 1.0 / (sd[i] * sd[j]); break;
      case 7: factor = 1.0 / std::sqrt(s[i] * s[j]); break;
      case 14: factor = sd[i]; break;
      default: ADD_FAILURE() << "matrix " << e.matrix;
    }
    EXPECT_NEAR(e.standardized, factor * e.value, 1e-9) << key(e.matrix, e.row, e.column);
    // t-values only for the free elements of the parameter matrices
    if (e.spec >= 1 && e.matrix <= 12)
      EXPECT_GT(e.t, 2.0) << key(e.matrix, e.row, e.column);
    else
      EXPECT_EQ(e.t, 0.0) << key(e.matrix, e.row, e.column);
  }
  EXPECT_NEAR(el.at(key(13, 1, 1))->standardized, 1.0, 1e-12);
  EXPECT_NEAR(el.at(key(6, 1, 1))->standardized, 1.0, 1e-12);
}

// PH(2,2) = 2 PH(1,1) as a CZ line (a compiled program) and as a CO line (constraint code):
// the tail holds the one or the other, as the model block announces.
TEST(MsfOutput, ConstraintsTravelWithTheModel) {
  TempDir dir;
  copyKorvelFixture(dir, "msf_constraints");
  ASSERT_EQ(runKorvel(dir, {"cz.ks8", "cz.out"}), 0);
  ASSERT_EQ(runKorvel(dir, {"co.ks8", "co.out"}), 0);
  const MsfFile cz = readMsfFile(dir.file("cz.MSF"));
  EXPECT_EQ(cz.model.ncon, -1);
  ASSERT_GE(cz.model.constraintLength, 1);
  EXPECT_EQ(cz.program.size(), static_cast<size_t>(cz.model.constraintLength));
  EXPECT_EQ(cz.program.back().code, "SX#");
  EXPECT_TRUE(cz.constraintCode.empty());
  const MsfFile co = readMsfFile(dir.file("co.MSF"));
  EXPECT_EQ(co.model.ncon, 1);
  ASSERT_GE(co.model.constraintLength, 1);
  EXPECT_EQ(co.constraintCode.size(), static_cast<size_t>(co.model.constraintLength / 2 + 1));
  EXPECT_TRUE(co.program.empty());
  // both estimate PH(2,2) = 2 PH(1,1)
  for (const MsfFile* f : {&cz, &co}) {
    ASSERT_EQ(f->elements.size(), 6u);
    EXPECT_NEAR(f->elements[2].value, 2.0 * f->elements[0].value, 1e-6);
  }
}

// With modification indices asked for, every element carries the index and the expected
// change that the report prints for it ("- -", that is 0, for the free ones), and the largest
// ones are those of the shared reference.
TEST(MsfOutput, ModificationIndicesAndExpectedChangesAreThePrintedOnes) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU ME=ML ND=3 MI");
  writeFile(dir.file("mi.ks8"), text);
  ASSERT_EQ(runKorvel(dir, {"mi.ks8", "mi.out"}), 0);
  const MsfFile f = readMsfFile(dir.file("mi.MSF"));
  ASSERT_EQ(f.elements.size(), 78u);
  const auto rep = lines(readFile(dir.file("mi.out")));
  const std::string heading = " Modification Indices and Expected Change";
  const std::map<int, std::string> names = {{2, "LAMBDA-X"}, {7, "THETA-DELTA"}};
  const std::vector<std::string> factors = {"Visual", "Textual", "Speed"};
  int compared = 0;
  for (const auto& [code, name] : names) {
    const auto mi = printed(rep, "Modification Indices for " + name, heading);
    const auto ec = printed(rep, "Expected Change for " + name, heading);
    ASSERT_FALSE(mi.empty()) << name;
    for (const MsfElement& e : f.elements) {
      if (e.matrix != code || (code == 7 && e.row == e.column)) continue;
      const std::string label = "X" + std::to_string(e.row) + "|" +
                                (code == 2 ? factors[static_cast<size_t>(e.column - 1)] : "X" + std::to_string(e.column));
      ASSERT_EQ(mi.count(label), 1u) << label;
      EXPECT_NEAR(e.mi, mi.at(label), 0.0005 + 1e-12) << label;
      EXPECT_NEAR(e.change, ec.at(label), 0.0005 + 1e-12) << label;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 27 + 36);
  // the largest two: the loading of X9 on the first factor and the X7-X8 error covariance
  std::vector<const MsfElement*> byMi;
  for (const MsfElement& e : f.elements) byMi.push_back(&e);
  std::sort(byMi.begin(), byMi.end(), [](auto a, auto b) { return a->mi > b->mi; });
  EXPECT_EQ(key(byMi[0]->matrix, byMi[0]->row, byMi[0]->column), key(2, 9, 1));
  EXPECT_EQ(key(byMi[1]->matrix, byMi[1]->row, byMi[1]->column), key(7, 8, 7));
  // and they, with the others the reference lists, have its values; its indices take
  // the chi-square multiplier N = 301, ours N - 1 = 300
  std::ifstream in(drivertest::hs1939Reference());
  ASSERT_TRUE(in.good()) << drivertest::hs1939Reference();
  const std::map<std::string, int> factor = {{"visual", 1}, {"textual", 2}, {"speed", 3}};
  std::map<std::string, const MsfElement*> el;
  for (const MsfElement& e : f.elements) el[key(e.matrix, e.row, e.column)] = &e;
  bool listed = false;
  int checked = 0;
  for (std::string rec; std::getline(in, rec);) {
    if (rec.rfind("## ", 0) == 0) listed = rec.find("Modification indices") != std::string::npos;
    std::istringstream is(rec);
    std::string lhs, op, rhs;
    double mi = 0.0, epc = 0.0;
    if (!listed || !(is >> lhs >> op >> rhs >> mi >> epc)) continue;
    const int a = std::stoi((op == "=~" ? rhs : lhs).substr(1)), b = op == "=~" ? 0 : std::stoi(rhs.substr(1));
    const std::string where = op == "=~" ? key(2, a, factor.at(lhs)) : key(7, std::max(a, b), std::min(a, b));
    ASSERT_EQ(el.count(where), 1u) << where;
    EXPECT_NEAR(el.at(where)->mi, mi * 300.0 / 301.0, 0.005) << where;
    EXPECT_TRUE(close3(el.at(where)->change, epc)) << where << " " << el.at(where)->change;
    ++checked;
  }
  EXPECT_EQ(checked, 12);
}

// All eight parameter matrices and the matrix files of the OU line (testdata/matrix_files,
// reference values from make_expected.py there): the size the layout gives, records in the
// order of the matrices and by rows within each, values and t-values of the reference.
TEST(MsfOutput, AStructuralModelHasEveryMatrixInOrderAndListsItsFiles) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  ASSERT_EQ(runKorvel(dir, {"struct.ks8", "struct.out"}), 0);
  const std::string path = dir.file("struct.MSF");
  // LY 6x2, LX 3x1, BE 2x2, GA 2x1, PH 1, PS 3 and the 45 error covariances of the nine
  // observed variables; the etas' 3 covariances and 2 means; one group's tail; ten files of
  // six-character names, each with its unit and length
  const uint64_t elements = 12 + 3 + 4 + 2 + 1 + 3 + 45 + 3 + 2;
  EXPECT_EQ(fs::file_size(path), 612u + 60u * elements + (9u * 4u + 80u + 3u * 8u) + 4u + 10u * (8u + 6u));
  const MsfFile f = readMsfFile(path);
  ASSERT_EQ(f.elements.size(), elements);

  std::vector<std::string> order;
  const auto full = [&](int code, int rows, int cols) {
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) order.push_back(key(code, i, j));
  };
  const auto triangle = [&](int code, int n) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) order.push_back(key(code, i, j));
  };
  full(1, 6, 2), full(2, 3, 1), full(3, 2, 2), full(4, 2, 1), triangle(5, 1), triangle(6, 2);
  triangle(7, 9), triangle(13, 2), full(14, 2, 1);
  ASSERT_EQ(order.size(), elements);
  for (size_t k = 0; k < elements; ++k)
    EXPECT_EQ(key(f.elements[k].matrix, f.elements[k].row, f.elements[k].column), order[k]) << k;

  // values against the reference; free ones with their t-values from its standard errors
  const auto ex = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                           "/tests/testdata/matrix_files/expected.txt");
  const auto full2 = [&](const char* name, int cols, int i, int j) {
    return ex.at(name)[static_cast<size_t>((i - 1) * cols + j - 1)];
  };
  const auto tri = [&](const char* name, int i, int j) {
    return ex.at(name)[static_cast<size_t>(std::max(i, j) * (std::max(i, j) - 1) / 2 + std::min(i, j) - 1)];
  };
  const std::vector<double>& ec = ex.at("ec.dat");
  int free = 0;
  for (const MsfElement& e : f.elements) {
    const int i = e.row, j = e.column;
    double want = 0.0;
    switch (e.matrix) {
      case 1: want = full2("ly.dat", 2, i, j); break;
      case 2: want = full2("lx.dat", 1, i, j); break;
      case 3: want = full2("be.dat", 2, i, j); break;
      case 4: want = full2("ga.dat", 1, i, j); break;
      case 5: want = tri("ph.dat", i, j); break;
      case 6: want = tri("ps.dat", i, j); break;
      case 7: want = i <= 6 ? tri("te.dat", i, j) : j >= 7 ? tri("td.dat", i - 6, j - 6) : 0.0; break;
      case 13: want = tri("etacov", i, j); break;
      default: want = 0.0;  // no mean structure
    }
    const std::string where = key(e.matrix, i, j);
    EXPECT_NEAR(e.value, want, 1e-4) << where;
    if (e.spec >= 1) {
      ++free;
      const double se = std::sqrt(ec[static_cast<size_t>(e.spec * (e.spec + 1) / 2 - 1)]);
      EXPECT_NEAR(e.t, want / se, 2e-3 * std::fabs(want / se)) << where;
    } else {
      EXPECT_EQ(e.t, 0.0) << where;
    }
  }
  EXPECT_EQ(free, 21);

  // the tail: the data-file indices of the selected variables (y first), the labels, the files
  ASSERT_EQ(f.groups.size(), 1u);
  EXPECT_EQ(f.groups[0].variables, std::vector<int32_t>({4, 5, 6, 7, 8, 9, 1, 2, 3}));
  EXPECT_EQ(f.groups[0].latent, std::vector<std::string>({" Textual", "   Speed", "  Visual"}));
  ASSERT_EQ(f.files.size(), 10u);
  EXPECT_EQ(f.files[0].name, "ly.dat");
  EXPECT_EQ(f.files[9].name, "rm.dat");
}

// A run started from the file rewrites it in place: the same records, and a tail that lists
// the units from 10 to the highest in use again, with the names of the files the run opened
// on them (the reader leaves units 10 to 12 closed: empty names).
TEST(MsfOutput, ARunFromTheFileRewritesItWithItsFileList) {
  TempDir dir;
  copyKorvelFixture(dir, "matrix_files");
  ASSERT_EQ(runKorvel(dir, {"struct.ks8", "struct.out"}), 0);
  const std::string path = dir.file("struct.MSF");
  const MsfFile first = readMsfFile(path);
  const auto size = fs::file_size(path);
  ASSERT_EQ(runKorvel(dir, {"struct.MSF", "again.out"}), 0);
  EXPECT_EQ(fs::file_size(path), size - 3u * 6u);
  const MsfFile again = readMsfFile(path);
  ASSERT_EQ(again.elements.size(), first.elements.size());
  for (size_t k = 0; k < first.elements.size(); ++k) {
    const MsfElement &a = first.elements[k], &b = again.elements[k];
    EXPECT_EQ(key(b.matrix, b.row, b.column), key(a.matrix, a.row, a.column)) << k;
    EXPECT_EQ(b.spec, a.spec) << k;
    EXPECT_NEAR(b.value, a.value, 1e-6) << k;
  }
  EXPECT_EQ(again.model.patterns, first.model.patterns);
  ASSERT_EQ(again.files.size(), 10u);
  const std::vector<std::string> names = {"", "", "", "ga.dat", "ph.dat", "ps.dat", "te.dat", "td.dat", "ec.dat", "rm.dat"};
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(again.files[k].unit, 10 + static_cast<int>(k));
    EXPECT_EQ(again.files[k].name, names[k]) << k;
  }
}

// The etas' derived records: covariances (code 13) and means (code 14), with the means
// (I - B)^-1 (ALPHA + GAMMA KAPPA) of a model with a mean structure and 0 without one. A run
// started from the file writes the same records again (the file's covariances must not turn
// into means).
TEST(MsfOutput, EtaMeansAreTheImpliedOnesAlsoInARunFromTheFile) {
  const auto ex = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                           "/tests/testdata/matrix_files/expected.txt");
  const std::vector<double>& cov = ex.at("etacov");
  struct Case {
    const char* stem;
    std::vector<double> means;
  };
  for (const Case& c : {Case{"means", ex.at("etamean")}, Case{"struct", {0.0, 0.0}}}) {
    SCOPED_TRACE(c.stem);
    TempDir dir;
    copyKorvelFixture(dir, "matrix_files");
    const std::string stem = c.stem;
    ASSERT_EQ(runKorvel(dir, {stem + ".ks8", stem + ".out"}), 0);
    for (const char* run : {"first run", "run from the file"}) {
      SCOPED_TRACE(run);
      if (std::string(run) != "first run") {
        ASSERT_EQ(runKorvel(dir, {stem + ".MSF", "again.out"}), 0);
      }
      const MsfFile f = readMsfFile(dir.file(stem + ".MSF"));
      int derived = 0;
      for (const MsfElement& e : f.elements) {
        const int i = e.row, j = e.column;
        if (e.matrix == 13) {
          const double want = cov[static_cast<size_t>(i * (i - 1) / 2 + j - 1)];
          EXPECT_NEAR(e.value, want, 1e-4) << key(13, i, j);
          EXPECT_NEAR(e.standardized, want / std::sqrt(cov[static_cast<size_t>(i * (i + 1) / 2 - 1)] *
                                                       cov[static_cast<size_t>(j * (j + 1) / 2 - 1)]),
                      1e-4) << key(13, i, j);
          ++derived;
        } else if (e.matrix == 14) {
          const double want = c.means[static_cast<size_t>(i - 1)];
          EXPECT_NEAR(e.value, want, 1e-4) << key(14, i, j);
          EXPECT_NEAR(e.standardized, want * std::sqrt(cov[static_cast<size_t>(i * (i + 1) / 2 - 1)]), 1e-4)
              << key(14, i, j);
          EXPECT_EQ(e.spec, 0);
          EXPECT_EQ(e.t, 0.0);
          ++derived;
        }
      }
      EXPECT_EQ(derived, 3 + 2);
    }
  }
}

TEST(MsfOutput, AnOldFileOfTheNameInAnotherCaseIsReplaced) {
  TempDir dir;
  copyKorvelFixture(dir, "r1_hs1939");
  writeFile(dir.file("hs1939cm.msf"), "an old model file");
  ASSERT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
  EXPECT_FALSE(fs::exists(dir.file("hs1939cm.msf")));
  EXPECT_EQ(readMsfFile(dir.file("hs1939cm.MSF")).elements.size(), 78u);
}

// A file made by a run of the fixture, and the state of a later run in its folder.
struct Rewrite {
  TempDir dir;
  std::string path;
  std::string before;
  State st;
  Rewrite() {
    copyKorvelFixture(dir, "r1_hs1939");
    EXPECT_EQ(runKorvel(dir, {"hs1939cm.ks8", "hs1939cm.out"}), 0);
    path = dir.file("hs1939cm.MSF");
    before = readFile(path);
    st.curdir.text = dir.path().string() + "/";
  }
};

// The bytes of a file with the element values cleared.
std::string withoutValues(std::string b, size_t elements) {
  for (size_t k = 0; k < elements; ++k) std::memset(b.data() + 612 + 60 * k + 20, 0, 8);
  return b;
}

TEST(MsfRewrite, NewEstimatesReplaceTheValuesAndNothingElse) {
  Rewrite r;
  writeFile(r.dir.file("estimated.msf"), "a stale copy");
  std::vector<double> est(78);
  for (size_t k = 0; k < est.size(); ++k) est[k] = 100.0 + static_cast<double>(k);
  int nb = 0;
  writemsf(r.st, r.path, est, 78, nb);
  EXPECT_EQ(nb, 1);
  EXPECT_TRUE(r.st.units.connected(kMsfUnit));
  r.st.units.closeAll();
  const std::string after = readFile(r.path);
  ASSERT_EQ(after.size(), r.before.size());
  const MsfFile f = readMsfFile(r.path);
  for (size_t k = 0; k < 78; ++k) EXPECT_EQ(f.elements[k].value, 100.0 + static_cast<double>(k));
  EXPECT_EQ(withoutValues(after, 78), withoutValues(r.before, 78));
  // the copy does not remain, nor the stale one
  for (const auto& e : fs::directory_iterator(r.dir.path())) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(n, "estimated.msf");
  }
}

TEST(MsfRewrite, TheConstraintProgramAndTheTailStayByteForByte) {
  Rewrite r;
  MsfFile f = readMsfFile(r.path);
  f.model.ncon = -2;
  f.model.constraintLength = 3;
  f.program = {{"LD1", 3.0, 0.0}, {"MUL", 0.0, 2.0}, {"SX#", 21.0, 0.0}};
  f.files = {{10, "/some/where/lx.dat"}, {11, ""}};
  std::ostringstream out;
  engines::ByteWriter w(out);
  writeMsf(w, f);
  writeFile(r.path, out.str());
  std::vector<double> est(78, -1.5);
  int nb = 0;
  writemsf(r.st, r.path, est, 78, nb);
  r.st.units.closeAll();
  const std::string after = readFile(r.path);
  ASSERT_EQ(after.size(), out.str().size());
  EXPECT_EQ(withoutValues(after, 78), withoutValues(out.str(), 78));
  EXPECT_EQ(readMsfFile(r.path).elements[40].value, -1.5);
}

TEST(MsfRewrite, TooFewEstimatesOrADamagedFileChangeNothing) {
  Rewrite r;
  int nb = 0;
  std::vector<double> est(77, 0.0);
  EXPECT_THROW(writemsf(r.st, r.path, est, 78, nb), engines::IoError);
  r.st.units.closeAll();
  EXPECT_EQ(readFile(r.path), r.before);
  // a count of elements per group that does not fit the file
  est.resize(100000, 0.0);
  EXPECT_THROW(writemsf(r.st, r.path, est, 100000, nb), engines::IoError);
  r.st.units.closeAll();
  EXPECT_EQ(readFile(r.path), r.before);
  EXPECT_FALSE(fs::exists(r.dir.file("Estimated.msf")));
}

}  // namespace
}  // namespace korvel
