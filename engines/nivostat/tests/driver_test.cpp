// Runs of nivostat7 through its driver: banner, statements echo, data summary, syntax
// messages, GVD input with dummy coding, and bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "data/input.h"
#include "driver/driver.h"
#include "test_folder.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "../../shared/tests/support/data_grammar.h"

namespace nivostat {
namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

bool has(const std::vector<std::string>& v, const std::string& line) {
  return std::find(v.begin(), v.end(), line) != v.end();
}

// A run in a fresh folder; scratch folders go to its "tmp" folder, which must be empty after.
class Run : public ::testing::Test {
protected:
  void SetUp() override {
    dir = testing::makeTestFolder("niv");
    fs::create_directories(dir / "tmp");
    oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a scratch folder was left";
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  void put(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  void copy(const std::string& from, const std::string& to) { fs::copy_file(kData + from, dir / to); }
  int run(std::vector<std::string> args, const std::string& console = "") {
    std::istringstream in(console);
    std::ostringstream os;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const int status = nivostat::run(args, in, os);
    fs::current_path(cwd);
    consoleText = os.str();
    return status;
  }
  std::vector<std::string> report(const std::string& name = "run.out") { return lines(slurp(dir / name)); }

  fs::path dir;
  std::string oldTmp;
  std::string consoleText;
};

TEST_F(Run, SleepstudyTwoLevelSummary) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("sleepstudy/sleep.inp", "sleep.inp");
  ASSERT_EQ(run({"sleep.inp", "run.out", "-WIN"}), 0);
  EXPECT_EQ(consoleText, "");  // window mode: nothing on the console
  const auto r = report();
  ASSERT_GT(r.size(), 12u);
  // banner: frame in columns 10 to 59
  EXPECT_EQ(r[1], "         o" + std::string(48, '-') + "o");
  EXPECT_EQ(r[3], "         |   NIVOSTAT Module Version 7, April 2004        |");
  EXPECT_EQ(r[6].substr(0, 31), "         |   Date of analysis: ");
  EXPECT_EQ(r[6].size(), 59u);
  EXPECT_EQ(r[7].substr(0, 31), "         |   Time of analysis: ");
  EXPECT_EQ(r[7][33], 'H');
  EXPECT_EQ(r[9], r[1]);
  EXPECT_TRUE(has(r, " The following lines were read from file "));
  EXPECT_TRUE(has(r, " ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;"));
  // make_data.R: 18 subjects of 10 records
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 2 UNITS :       18"));
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 1 UNITS :      180"));
  EXPECT_TRUE(has(r, " N2  :       1       2       3       4       5       6       7       8"));
  EXPECT_TRUE(has(r, " N1  :      10      10      10      10      10      10      10      10"));
  EXPECT_TRUE(has(r, " N2  :      17      18"));
}

// A held element of a covariance pattern: each estimate keeps its own label and level
// (testdata/co2/make_data.R: lme4's slope variance 1.72295 with standard error 0.73004, the
// level-1 variance 15.68329 with 2.61388, deviance 509.359268).
// With the intercept variance free, its estimate falls below 0 and is held there: lme4's optimum
// (make_data.R, the last line: 0, 1.72295, 15.68329), said to be a boundary maximum.
TEST_F(Run, EveryElementOfAPatternWithHeldElementsKeepsItsLabel) {
  copy("co2/co2.dat", "co2.dat");
  for (const char* pattern : {"COV2PAT = 0 0 1 ; COV2VAL = 0 0 1 ;", "COV2PAT = 1 0 2 ;"}) {
  SCOPED_TRACE(pattern);
  put("co2.inp",
      "OPTIONS MAXITER = 50 ;\nINFILE = co2.dat ;\nINPUT = one plant lc uptake ;\n"
      "ID2 = plant ; RANDOM2 = one lc ; RANDOM1 = one ; FIXED = one lc ; RESPONSE = uptake ;\n" +
          std::string(pattern) + "\n");
  ASSERT_EQ(run({"co2.inp", "run.out", "-NWIN"}), 0) << consoleText;
  const auto r = report();
  const bool free = std::string(pattern) == "COV2PAT = 1 0 2 ;";
  EXPECT_EQ(has(r, " one/one (level 2) is held at 0 (a boundary maximum)."), free);
  const std::string dash(78, '-');
  const std::vector<std::string> expected = {
      "",  // the deviance, 509.359268
      "  LEVEL 2                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|",
      dash,
      "  lc      /lc                    1.72295      0.73004      2.36008   0.01827",
      "",
      dash,
      "  LEVEL 1                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|",
      dash,
      "  one     /one                  15.68329      2.61388      6.00000   0.00000",
  };
  // the tables of the last iteration, in this order
  auto at = std::find_if(r.rbegin(), r.rend(), [](const std::string& l) { return l.starts_with(" DEVIANCE="); }).base();
  ASSERT_NE(at, r.begin());
  EXPECT_NEAR(std::stod(at[-1].substr(at[-1].rfind('=') + 1)), 509.359268, 1e-5) << at[-1];
  for (size_t k = 1; k < expected.size(); ++k) {
    at = std::find(at, r.end(), expected[k]);
    EXPECT_NE(at, r.end()) << expected[k];
  }
  }
}

// testdata/weights/weighted_fit.R: Pastes weighted at three levels (each unit's weight from its
// first record) and in the two-level form, simulated data of 35 level-3 units weighted at level 2;
// the weighted likelihood maximised in R, the sandwich standard errors, the chi-square scale factor
TEST_F(Run, WeightedFits) {
  copy("weights/pastesw.dat", "pastesw.dat");
  copy("weights/sim35.dat", "sim35.dat");
  const std::string data =
      "OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;\nINFILE = pastesw.dat ;\nINPUT = one batch sample strength w1 w2 w3 ;\n";
  const std::string head = data +
      "ID3 = batch ; ID2 = sample ;\nRANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\nFIXED = one ; RESPONSE = strength ;\n";
  const std::string rows = "                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|";
  struct Fit {
    std::string statements, fixed, deviance, scale;
    std::vector<std::string> random;  // estimate and standard error of each level from the top
  } fits[] = {
      // three levels, all weighted
      {head + "WEIGHT1 = w1 ; WEIGHT2 = w2 ; WEIGHT3 = w3 ;\n",
       "  one                     59.93800       0.49143     121.96591       0.00000",
       " DEVIANCE= -2*LOG(LIKELIHOOD) =         252.30628", "  CHI-SQUARE SCALE FACTOR =      1.58732",
       {"  LEVEL 3", "  one     /one                   1.02376      2.12138", "  LEVEL 2",
        "  one     /one                   8.86787      2.65630", "  LEVEL 1",
        "  one     /one                   0.61620      0.07434"}},
      // the two-level form (records as level-2 units of the estimation), both levels weighted
      {data + "ID2 = sample ; RANDOM2 = one ; RANDOM1 = one ;\nFIXED = one ; RESPONSE = strength ;\n"
              "WEIGHT1 = w1 ; WEIGHT2 = w2 ;\n",
       "  one                     59.99786       0.57981     103.47779       0.00000",
       " DEVIANCE= -2*LOG(LIKELIHOOD) =          247.68598", "  CHI-SQUARE SCALE FACTOR =      1.31815",
       {"  LEVEL 2", "  one     /one                   9.58858      1.85641", "  LEVEL 1",
        "  one     /one                   0.60983      0.13135"}},
      // 35 level-3 units, weighted at level 2 only (the random covariance takes the second factor)
      {"OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;\nINFILE = sim35.dat ;\nINPUT = one g3 g2 y w ;\n"
       "ID3 = g3 ; ID2 = g2 ;\nRANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\nFIXED = one ; RESPONSE = y ;\n"
       "WEIGHT2 = w ;\n",
       "  one                     10.62733       0.35192      30.19811       0.00000",
       " DEVIANCE= -2*LOG(LIKELIHOOD) =         814.45435", "  CHI-SQUARE SCALE FACTOR =      1.77749",
       {"  LEVEL 3", "  one     /one                   4.69402      0.90831", "  LEVEL 2",
        "  one     /one                   1.78105      0.40774", "  LEVEL 1",
        "  one     /one                   1.04756      0.06102"}},
  };
  std::vector<std::string> r;
  for (const auto& f : fits) {
    put("w.inp", f.statements);
    ASSERT_EQ(run({"w.inp", "run.out"}), 0) << f.statements;
    r = report();
    const auto it =
        std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find(" CONVERGENCE REACHED IN") == 0; });
    ASSERT_NE(it, r.end()) << f.statements;
    const std::vector<std::string> last(it, r.end());
    EXPECT_TRUE(has(last, f.fixed)) << f.statements;
    // the deviance's leading digits (the line prints every digit of the double, right-aligned)
    const std::string devianceHead = " DEVIANCE= -2*LOG(LIKELIHOOD) =";
    auto value = [&](const std::string& l) {
      const size_t at = l.find_first_not_of(' ', devianceHead.size());
      return at == std::string::npos ? std::string() : l.substr(at);
    };
    const std::string digits = value(f.deviance);
    EXPECT_TRUE(std::any_of(last.begin(), last.end(), [&](const std::string& l) {
      return l.rfind(devianceHead, 0) == 0 && value(l).rfind(digits, 0) == 0;
    })) << f.statements;
    EXPECT_TRUE(has(last, f.scale)) << f.statements;
    // the scale factor line is not in the first iteration's table
    EXPECT_FALSE(std::any_of(r.begin(), it, [](const std::string& l) { return l.find("CHI-SQUARE SCALE FACTOR") != std::string::npos; }));
    for (size_t i = 0; i < f.random.size(); i += 2) {
      const auto level = std::find(last.begin(), last.end(), f.random[i] + rows);
      ASSERT_NE(level, last.end()) << f.random[i];
      EXPECT_EQ(level[2].substr(0, 53), f.random[i + 1]);
    }
  }

  // WEIGHT3 alone has no level to weight in the two-level form
  put("c4.inp",
      "OPTIONS ;\nINFILE = pastesw.dat ;\nINPUT = one batch sample strength w1 w2 w3 ;\n"
      "ID2 = sample ; RANDOM2 = one ; RANDOM1 = one ;\nFIXED = one ; RESPONSE = strength ;\nWEIGHT3 = w3 ;\n");
  EXPECT_EQ(run({"c4.inp", "run.out"}), 1);
  r = report();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3], "    WEIGHT3= IS NOT USED BY A TWO-LEVEL MODEL:");
  EXPECT_FALSE(has(r, " ITERATION NUMBER     1"));

  // weights of one level that do not sum to a positive value
  put("z.dat", "1 1 5 0\n1 1 6 0\n1 2 7 -1\n1 2 8 1\n");
  put("z.inp", "OPTIONS ;\nINFILE = z.dat ;\nINPUT = one g y w ;\nID2 = g ; RANDOM2 = one ; RANDOM1 = one ;\n"
               "FIXED = one ; RESPONSE = y ; WEIGHT1 = w ;\n");
  EXPECT_EQ(run({"z.inp", "run.out"}), 1);
  r = report();
  EXPECT_TRUE(has(r, "   THE WEIGHTS IN THE WEIGHT1= PARAGRAPH"));
  EXPECT_TRUE(has(r, "   DO NOT HAVE A POSITIVE SUM"));

  // OUTPUT = RAWDATA without weights lists the stored records with their unit numbers
  put("raw.inp", "OPTIONS OUTPUT = RAWDATA ;\n" + head.substr(head.find('\n') + 1));
  ASSERT_EQ(run({"raw.inp", "run.out"}), 0);
  const auto raw = lines(slurp(dir / "tempfile.obs"));
  ASSERT_EQ(raw.size(), 60u);
  EXPECT_EQ(raw[0], "     1     1       1       1     1.0000         62.800    ");
  EXPECT_EQ(raw[2].substr(0, 28), "     1     2       1       3");

  // a later problem without weight paragraphs is fitted without them
  put("two.inp", head + "WEIGHT1 = w1 ; WEIGHT2 = w2 ; WEIGHT3 = w3 ;\n/*\n" + head);
  ASSERT_EQ(run({"two.inp", "run.out"}), 0);
  r = report();
  EXPECT_TRUE(has(r, "  one                     60.05333       0.64214      93.52130       0.00000"));
}

TEST_F(Run, IglsEstimatesOfTheSleepstudyAndPastesModels) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("pastes/pastes.dat", "pastes.dat");
  const std::string head = "OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;\nINFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n";
  struct Form {
    std::string model, upper, lower;
  } forms[] = {
      {"ID3 = one ; ID2 = Subject ; RANDOM3 = one ; RANDOM2 = one Days ; RANDOM1 = one ;\n", "2", "1"},
      {"ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ;\n", "2", "1"},
      {"ID3 = Subject ; ID2 = Days ; RANDOM3 = one Days ; RANDOM2 = one ;\n", "3", "2"},
  };
  auto starts = [](const std::vector<std::string>& v, const std::string& head) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& l) { return l.compare(0, head.size(), head) == 0; });
  };
  std::vector<std::string> r;
  std::vector<std::string>::iterator it;
  for (const auto& f : forms) {
    put("s.inp", head + f.model + "FIXED = one Days ; RESPONSE = Reaction ;\n");
    ASSERT_EQ(run({"s.inp", "run.out"}), 0) << f.model;
    r = report();
    // the final tables follow the convergence box
    it = std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find(" CONVERGENCE REACHED IN") == 0; });
    ASSERT_NE(it, r.end()) << f.model;
    const std::vector<std::string> last(it, r.end());
    for (const std::string& line : {std::string("  one                    251.40510       6.63228      37.90630       0.00000"),
                                    std::string("  Days                    10.46729       1.50224       6.96780       0.00000"),
                                    std::string(" DEVIANCE= -2*LOG(LIKELIHOOD) =         1751.93934"),
                                    std::string(" NUMBER OF FREE PARAMETERS =               6"),
                                    "  LEVEL " + f.upper + "                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|",
                                    std::string("  one     /one                 565.51537    265.26609      2.13188   0.03302"),
                                    std::string("  Days    /one                  11.05543     42.87572      0.25785   0.79652"),
                                    std::string("  Days    /Days                 32.68220     13.57258      2.40796   0.01604"),
                                    "  LEVEL " + f.lower + "                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|",
                                    std::string("  one     /one                 654.94103     77.18554      8.48528   0.00000"),
                                    "        LEVEL " + f.upper + " CORRELATION MATRIX", std::string(" Days          0.0813    1.0000"),
                                    std::string(" Days           11.05543     32.68220"),
                                    "        LEVEL " + f.lower + " COVARIANCE MATRIX"})
      EXPECT_TRUE(starts(last, line)) << f.model << line;
    // the first iteration's deviance is that of the start values, and its table has no standard
    // errors (they would be those of the start values, not of the estimates it shows)
    const std::vector<std::string> first(r.begin(), it);
    EXPECT_TRUE(has(first, "   (AT THE START VALUES OF THE RANDOM PART, NOT AT THE ESTIMATES BELOW)")) << f.model;
    for (const std::string& l : first) {
      if (l.rfind("  one     /one ", 0) == 0) {
        EXPECT_EQ(l.size(), 40u) << l;
      }
    }
    if (f.model.rfind("ID2", 0) == 0) {
      EXPECT_TRUE(has(first, "  one     /one                 565.51537"));
    }
    EXPECT_TRUE(has(first, "  LEVEL " + f.upper + "                        TAU-HAT ")) << f.model;
    EXPECT_FALSE(std::any_of(first.begin(), first.end(), [](const std::string& l) { return l.find("STD.ERR.     Z-VALUE") != std::string::npos; }));
  }

  put("p.inp",
      "OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;\nINFILE = pastes.dat ;\nINPUT = one batch sample strength ;\n"
      "ID3 = batch ; ID2 = sample ;\nRANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\n"
      "FIXED = one ; RESPONSE = strength ;\n");
  ASSERT_EQ(run({"p.inp", "run.out"}), 0);
  r = report();
  it = std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find(" CONVERGENCE REACHED IN") == 0; });
  ASSERT_NE(it, r.end());
  const std::vector<std::string> final(it, r.end());
  EXPECT_TRUE(has(final, "  one                     60.05333       0.64214      93.52130       0.00000"));
  // every printed digit of -2 ln L (testdata/pastes/deviance.R)
  EXPECT_TRUE(has(final, " DEVIANCE= -2*LOG(LIKELIHOOD) =          247.994465862425"));
  const auto l3 = std::find(final.begin(), final.end(),
                            "  LEVEL 3                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|");
  ASSERT_NE(l3, final.end());
  EXPECT_EQ(l3[2], "  one     /one                   1.19916      2.06290      0.58130   0.56104");
  EXPECT_EQ(l3[7], "  one     /one                   8.43367      2.77554      3.03857   0.00238");
  EXPECT_EQ(l3[12], "  one     /one                   0.67800      0.17506      3.87298   0.00011");

  // one iteration only
  put("p.inp",
      "OPTIONS MAXITER = 1 ;\nINFILE = pastes.dat ;\nINPUT = one batch sample strength ;\n"
      "ID3 = batch ; ID2 = sample ;\nRANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\n"
      "FIXED = one ; RESPONSE = strength ;\n");
  // the limit: the box, the estimates of that iteration, and status 1
  ASSERT_EQ(run({"p.inp", "run.out"}), 1);
  EXPECT_TRUE(has(report(), " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"));
  EXPECT_TRUE(has(report(), "                      |  END OF ANALYSIS | "));
}

// The value in column `col` (from 0, words split at blanks) of the last line that starts with `head`
// after the convergence box, the nth (from 0) such line.
double finalValue(const std::vector<std::string>& r, const std::string& head, int nth, size_t col) {
  auto it = std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find(" CONVERGENCE REACHED IN") == 0; });
  for (; it != r.end(); ++it)
    if (it->compare(0, head.size(), head) == 0 && nth-- == 0) {
      std::istringstream in(it->substr(head.size()));
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      return col < words.size() ? std::stod(words[col]) : std::nan("");
    }
  return std::nan("");
}

// testdata/singular/make_data.R: lme4's maxima of a random intercept and slope lie at a level-2
// covariance matrix of rank 1 (correlation -1). IGLS holds the intercept variance (and in
// block.dat the slope's too) at 0 with the covariance, where the likelihood still rises along the
// covariance, or along a rank-one direction through the held variances; the block is then held
// at rank 1 (PHI = L L') and the maximum reached: lme4's deviance and Tau, the report saying the
// matrix is singular. The same in other units of x and with the cases in reverse order.
TEST_F(Run, SingularCovarianceMatrixOfTheMaximumIsReached) {
  struct Case {
    const char* file;
    double deviance, tau11, tau21, tau22, sigma2;
  };
  const Case cases[] = {{"slope.dat", 275.0799198635, 0.1364917, -0.0944233, 0.0653209, 0.802946},
                        {"block.dat", 302.4306996632, 0.2338702, -0.1249918, 0.06680182, 1.094754}};
  const struct {
    const char* name;
    double factor;  // of x
    bool reversed;
  } variants[] = {{"as it is", 1.0, false}, {"x times 0.001", 0.001, false}, {"cases reversed", 1.0, true}};
  for (const Case& c : cases)
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(c.file) + ", " + v.name);
      std::string data = slurp(kData + "singular/" + c.file);
      if (v.factor != 1.0) data = engines::testsupport::scaleColumn(data, 2, v.factor);
      if (v.reversed) data = engines::testsupport::reverseWithinGroups(data);
      put(c.file, data);
      put("s.inp", "OPTIONS MAXITER = 100 ;\nINFILE = " + std::string(c.file) +
                       " ;\nINPUT = one g x y ;\nID2 = g ; RANDOM2 = one x ; RANDOM1 = one ; FIXED = one x ; RESPONSE = y ;\n");
      ASSERT_EQ(run({"s.inp", "run.out"}), 0) << consoleText;
      const auto r = report();
      EXPECT_TRUE(has(r, " The likelihood is greatest on the boundary of the parameter space: the level 2 covariance"));
      EXPECT_TRUE(has(r, " matrix of one and x is singular, of rank 1 (a boundary maximum)."));
      EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](const std::string& l) { return l.find("W_A_R_N_I_N_G") != l.npos; }));
      EXPECT_NEAR(finalValue(r, " DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0), c.deviance, 5e-9);
      // lme4's Tau to its seven digits, in the units of x; the correlation -1
      const double f = v.factor;
      EXPECT_NEAR(finalValue(r, "  one     /one", 0, 0), c.tau11, 5e-6);
      EXPECT_NEAR(finalValue(r, "  x       /one", 0, 0), c.tau21 / f, 5e-6 / f);
      EXPECT_NEAR(finalValue(r, "  x       /x", 0, 0), c.tau22 / (f * f), 5e-6 / (f * f));
      EXPECT_NEAR(finalValue(r, "  one     /one", 1, 0), c.sigma2, 5e-6);
      EXPECT_TRUE(has(r, " x            -1.0000    1.0000"));
    }
}

// testdata/soybean/reference.R: lme4 puts the maximum of the three-level Soybean model on the
// boundary (the level-2 covariance matrix 0). IGLS left to itself would end outside the parameter
// space (level-2 variances -0.18953 and -0.00009): each variance that a step takes below 0 is held
// there, the point passes the test of the final point as a boundary maximum, and the report says
// so before the estimates, which are lme4's. Held at zero by the statements, the matrix gives the
// same numbers.
TEST_F(Run, SoybeanMaximumOnTheBoundaryOfTheParameterSpace) {
  copy("soybean/soybean.dat", "soybean.dat");
  copy("soybean/soybean.inp", "soybean.inp");
  ASSERT_EQ(run({"soybean.inp", "run.out"}), 0) << consoleText;
  auto r = report();
  const auto note = std::find(r.begin(), r.end(),
                              " The likelihood is greatest on the boundary of the parameter space: the variances");
  ASSERT_NE(note, r.end());
  EXPECT_EQ(note[1], " one/one (level 2) and time/time (level 2) are held at 0 (a boundary maximum).");
  // before the tables of the last iteration
  const auto last = std::find_if(r.rbegin(), r.rend(), [](const std::string& l) { return l.starts_with(" DEVIANCE="); });
  EXPECT_LT(note - r.begin(), last.base() - r.begin());
  EXPECT_FALSE(has(r, "   THE ESTIMATED LEVEL 2 COVARIANCE MATRIX IS NOT POSITIVE DEFINITE"));
  // the held variances print as 0 in the matrix, not as their stand-in 1e-10
  const auto matrix = std::find(last.base(), r.end(), "        LEVEL 2 COVARIANCE MATRIX");
  ASSERT_LT(matrix + 5, r.end());
  EXPECT_EQ(matrix[4], " one            0.0000    ");
  EXPECT_EQ(matrix[5], " time           0.0000         0.0000    ");
  const struct {
    std::string head;
    int nth;
    size_t col;
    double reference;
  } values[] = {
      {"  one                ", 0, 0, -2.83057593779}, {"  one                ", 0, 1, 0.181316587145},
      {"  time               ", 0, 0, 0.07911684164},  {"  time               ", 0, 1, 0.001350919495},
      {"  variety            ", 0, 0, 0.33514615849},  {"  variety            ", 0, 1, 0.056662284994},
      {"  one     /one", 0, 0, 0.0834561169},            {"  one     /one", 1, 0, 0.3305793393},
  };
  for (const auto& v : values) EXPECT_NEAR(finalValue(r, v.head, v.nth, v.col), v.reference, 5e-6) << v.head << v.col;
  // the held variances are 0: the likelihood is that of the model without the level-2 terms
  // (lme4's deviance to its twelve digits)
  EXPECT_NEAR(finalValue(r, " DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0), 723.869380357, 5e-10);

  // a tight criterion, and one that every change meets from the first iteration on: the test of
  // the final point carries that fit on to the same solution (3 iterations, not 1)
  for (const char* criterion : {"CONVERGE = 1.0E-7", "CONVERGE = 10"}) {
    SCOPED_TRACE(criterion);
    std::string held = slurp(dir / "soybean.inp");
    held.replace(held.find("MAXITER = 50"), 12, std::string("MAXITER = 50 ") + criterion);
    put("held.inp", held + "COV2PAT = 0 0 0 ; COV2VAL = 0 0 0 ;\n");
    ASSERT_EQ(run({"held.inp", "run.out"}), 0);
    r = report();
    if (std::string(criterion) == "CONVERGE = 10") {
      EXPECT_TRUE(has(r, " CONVERGENCE REACHED IN    3 ITERATIONS"));
    }
    for (const auto& v : values) EXPECT_NEAR(finalValue(r, v.head, v.nth, v.col), v.reference, 5e-6) << v.head << v.col;
    // the variances held at a start value of 0 are 0 in the likelihood (their stand-in 1e-10 is
    // not used)
    EXPECT_NEAR(finalValue(r, " DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0), 723.869380357, 5e-10);
  }
}

// testdata/multivariate/make_data.R: lme4 for the shifted two-level model and its cluster-robust
// sandwich, nlme::gls with compound symmetry for four responses in one group, direct maximum
// likelihood of the bivariate two-level model with missing responses; gls again with two equal means
TEST_F(Run, MultivariateAndShiftedTwoLevelFits) {
  for (const char* f : {"orthodont.dat", "orthowide.dat", "api.dat"}) copy(std::string("multivariate/") + f, f);
  const std::string opts = "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 ;\n";
  struct Check {
    std::string head;
    int nth;
    size_t col;
    double value, tol;
  };
  struct Case {
    std::string statements;
    std::vector<Check> checks;
  } cases[] = {
      {"INFILE = orthodont.dat ;\nINPUT = one sid age distance ;\n"
       "ID2 = sid ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one age ; RESPONSE = distance ;\n",
       {{"  one               ", 0, 0, 16.76111111, 1e-5}, {"  one               ", 0, 1, 0.7945635574, 1e-5}, {"  age               ", 0, 0, 0.6601851852, 1e-5},
        {"  age               ", 0, 1, 0.0612244516, 1e-5}, {"  one     /one", 0, 0, 4.293772982, 1e-4}, {"  one     /one", 1, 0, 2.024154076, 1e-4},
        {" DEVIANCE=", 0, 2, 443.3895421, 1e-5}, {" NUMBER OF FREE", 0, 2, 4, 0}}},
      {"INFILE = orthodont.dat ;\nINPUT = one sid age distance ;\n"
       "ID2 = sid ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one age ; RESPONSE = distance ; WEIGHT2 = one ;\n",
       {{"  one               ", 0, 0, 16.76111111, 1e-5}, {"  one               ", 0, 1, 0.7607543245, 1e-5}, {"  age               ", 0, 1, 0.06992131649, 1e-5},
        {"  CHI-SQUARE SCALE FACTOR =", 0, 0, 0.60605, 1e-5}}},
      {"INFILE = orthowide.dat ;\nINPUT = one sid d8 d10 d12 d14 ;\n"
       "ID3 = one ; ID2 = sid ; FIXED = one ; COV2PAT = INTR ; RESPONSE = d8 d10 d12 d14 ;\n",
       {{"  one1              ", 0, 0, 22.18518519, 1e-5}, {"  one4              ", 0, 0, 26.09259259, 1e-5}, {"  d8      /d8", 0, 0, 6.300925875, 1e-5},
        {"  d10     /d8", 0, 0, 4.299439813, 1e-5}, {" DEVIANCE=", 0, 2, 442.4773242, 1e-4}, {" NUMBER OF FREE", 0, 2, 6, 0}}},
      {"INFILE = api.dat ;\nINPUT = one dnum snum y1 y2 ;\nID3 = dnum ; ID2 = snum ; FIXED = one ;\n"
       "RESPONSE = y1 y2 ; MISSING_DAT = -888 ; MISSING_DEP = -999999 ;\n",
       {{"  one1              ", 0, 0, 627.1251407, 0.01}, {"  one1              ", 0, 1, 23.13275694, 0.01}, {"  one2              ", 0, 0, 586.3811196, 0.01},
        {"  one2              ", 0, 1, 24.88625243, 0.01}, {"  y1      /y1", 1, 0, 6501.868755, 1.0}, {"  y2      /y1", 1, 0, 6501.57082, 1.0},
        {"  y2      /y2", 1, 0, 7249.277589, 1.0}, {" DEVIANCE=", 0, 2, 3528.011713, 1e-4}}},
      // equal FIXPAT codes: one mean for ages 8 and 10, one for 12 and 14
      {"INFILE = orthowide.dat ;\nINPUT = one sid d8 d10 d12 d14 ;\n"
       "ID3 = one ; ID2 = sid ; FIXED = one ; COV2PAT = INTR ; FIXPAT = 1 1 2 2 ; RESPONSE = d8 d10 d12 d14 ;\n",
       {{"  one2              ", 0, 0, 22.67592593, 1e-5}, {"  one2              ", 0, 1, 0.4483403915, 1e-5},
        {"  one3              ", 0, 0, 25.37037037, 1e-5}, {" DEVIANCE=", 0, 2, 460.8078383, 1e-4},
        {" NUMBER OF FREE", 0, 2, 4, 0}}},
  };
  for (const auto& c : cases) {
    put("m.inp", opts + c.statements);
    ASSERT_EQ(run({"m.inp", "run.out"}), 0) << c.statements;
    const auto r = report();
    for (const auto& k : c.checks) EXPECT_NEAR(finalValue(r, k.head, k.nth, k.col), k.value, k.tol) << c.statements << k.head;
  }
  // the between and within covariance files of the last fit
  put("m.inp", "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 COVBW = YES ;\n" + cases[3].statements);
  ASSERT_EQ(run({"m.inp", "run.out"}), 0);
  const auto between = lines(slurp(dir / "run_between.cov")), within = lines(slurp(dir / "run_within.cov"));
  ASSERT_EQ(between.size(), 2u);
  ASSERT_EQ(within.size(), 2u);
  EXPECT_NEAR(std::stod(between[1].substr(15, 15)), 7928.04661, 8.0);
  EXPECT_NEAR(std::stod(within[1].substr(0, 15)), 6501.57082, 1.0);
  EXPECT_EQ(within[1].size(), 30u);

  // the level-3 matrix of the schools (first rows of the random table)
  const auto r = report();
  const auto l3 = std::find(r.rbegin(), r.rend(), "  LEVEL 3                        TAU-HAT      STD.ERR.     Z-VALUE   PR > |Z|");
  ASSERT_NE(l3, r.rend());
  const double level3[] = {6829.372653, 7288.307078, 7928.04661};
  for (int i = 0; i < 3; ++i) {
    std::istringstream in((l3.base() + 1 + i)->substr(19));
    double v = 0;
    in >> v;
    EXPECT_NEAR(v, level3[i], 0.001 * level3[i]);
  }
}

// testdata/igls_reference.R: vcov, ranef(condVar = TRUE) of subject 308, the first fitted value,
// and in the two-level form the level-1 Bayes estimates of the subject's first records
TEST_F(Run, ResultFilesOfTheSleepstudyFit) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  const std::string head =
      "OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 OUTPUT = ALL ACM = YES ;\nINFILE = sleep.dat ;\n"
      "INPUT = one Subject Days Reaction ;\n";
  put("s.inp", head + "ID3 = one ; ID2 = Subject ; RANDOM3 = one ; RANDOM2 = one Days ; RANDOM1 = one ;\n"
                      "FIXED = one Days ; RESPONSE = Reaction ;\n");
  ASSERT_EQ(run({"s.inp", "run.out"}), 0);
  const auto acm = lines(slurp(dir / "run_fixed.acm"));
  ASSERT_EQ(acm.size(), 2u);
  EXPECT_EQ(acm[0], "    43.9871    ");
  EXPECT_EQ(acm[1], "   -1.37048        2.25672    ");
  EXPECT_EQ(lines(slurp(dir / "run_random.acm")).size(), 4u);  // four random parameters
  const auto ba2 = lines(slurp(dir / "run.BA2"));
  ASSERT_EQ(ba2.size(), 36u);
  EXPECT_EQ(ba2[0], "       1       1      10       1     2.8157         140.97      one     ");
  EXPECT_EQ(ba2[1], "       1       1      10       2     9.0755         5.1578      Days    ");
  const auto res = lines(slurp(dir / "run.RES"));
  ASSERT_EQ(res.size(), 180u);
  EXPECT_EQ(res[0].substr(0, 40), "         1         1         1         1");
  EXPECT_EQ(res[0].substr(55, 15), "     251.41    ");

  // the two-level form: the subjects are the level-3 units, each record a level-2 unit
  put("s.inp", head + "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ;\nFIXED = one Days ; RESPONSE = Reaction ;\n");
  ASSERT_EQ(run({"s.inp", "run.out"}), 0);
  EXPECT_EQ(lines(slurp(dir / "run_fixed.acm")), acm);
  const auto ba3 = lines(slurp(dir / "run.BA3"));
  ASSERT_EQ(ba3.size(), 36u);
  EXPECT_EQ(ba3[0], "         1         1     2.8157         140.97      one     ");
  EXPECT_EQ(ba3[1], "         1         2     9.0755         5.1578      Days    ");
  const auto rec = lines(slurp(dir / "run.BA2"));
  ASSERT_EQ(rec.size(), 180u);
  EXPECT_EQ(rec[0], "       1       1       1       1    -4.6608         140.97      one     ");
  EXPECT_EQ(rec[1], "       1       2       1       1    -15.059         104.92      one     ");
  EXPECT_EQ(lines(slurp(dir / "run.RES")).size(), 180u);
}

TEST_F(Run, SyntaxErrorsStopWithTheirBoxes) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  struct Case {
    std::string statements;
    std::vector<std::string> expected;
  } cases[] = {
      {"INFILE = sleep.dat ;\nOPTIONS MAXITER = 10 ;\nINPUT = a ;\n",
       {"", "  " + std::string(56, '*'), "   SYNTAX ERROR : ; Missing before INFILE      paragraph",
        "   and/or OPTIONS statement not on first line", "  " + std::string(56, '*')}},
      {"OPTIONS ;\nINPUT = abcdefghijklmnopq ;\n",
       {"", "  " + std::string(64, '*'), "    ERROR abcdefghijklmnop.. IS MORE THAN THE MAX. OF 16 FIGURES",
        "    USE E-NOTATION TO READ IN THIS NUMBER, OR CHECK WORD SPACING",
        "    (A NAME OR NUMBER HAS AT MOST 16 CHARACTERS; FILE NAMES", "    IN INFILE= AND CONTRAST= MAY BE LONGER)",
        "  " + std::string(64, '*')}},
      {"OPTIONS ;\nINPUT = 'a b ;\n", {"    ERROR: UNBALANCED QUOTATION MARKS", "  " + std::string(47, '*')}},
      {"OPTIONS ;\nINPUT = " + std::string(120, 'x') + " ;\n",
       {"", "  " + std::string(60, '*'), "       THE FOLLOWING SECTION OF THE INPUT SPECIFICATIONS:",
        "       " + std::string(30 - 3, ' ') + "x ;", "      EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS ",
        "      (LINE 2 OF THE STATEMENTS OF THIS PROBLEM)", "  " + std::string(60, '*')}},
      // text after column 1024 is read, not dropped
      {"OPTIONS ;\nINPUT = a ;\n" + std::string(1100, ' ') + "RANDOM2 = one ;\n",
       {"       THE FOLLOWING SECTION OF THE INPUT SPECIFICATIONS:", "       " + std::string(30, ' '),
        "      EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS ", "      (LINE 3 OF THE STATEMENTS OF THIS PROBLEM)",
        "  " + std::string(60, '*')}},
  };
  for (const auto& c : cases) {
    put("bad.inp", c.statements);
    EXPECT_EQ(run({"bad.inp", "run.out"}), 1) << c.statements;
    const auto r = report();
    ASSERT_GE(r.size(), c.expected.size());
    EXPECT_EQ(std::vector<std::string>(r.end() - static_cast<std::ptrdiff_t>(c.expected.size()), r.end()), c.expected)
        << c.statements;
    EXPECT_EQ(consoleText, "");
  }
  // 5001 words
  std::string many = "OPTIONS ;\nINPUT =";
  for (int i = 0; i < 5000; ++i) many += (i % 20 == 0 ? "\n a" : " a");
  put("many.inp", many + " ;\n");
  EXPECT_EQ(run({"many.inp", "run.out"}), 1);
  auto r = report();
  EXPECT_EQ(r[r.size() - 3], "    ERROR: MORE THAN THE ALLOWABLE 5000 WORDS");

  // console mode: the stop box on standard output
  put("bad.inp", cases[0].statements);
  EXPECT_EQ(run({"bad.inp", "run.out", "-NWIN"}), 1);
  const auto con = lines(consoleText);
  ASSERT_GE(con.size(), 10u);
  EXPECT_EQ(con[con.size() - 7], "  |  ERROR STOP TO PROGRAM- Reason given in your output    | ");
  EXPECT_EQ(con[con.size() - 4], "  | " + std::string("run.out") + std::string(55 - 7, ' ') + "|");
}

// File names are not words of 16 characters: a data file of 40 characters in a folder runs.
TEST_F(Run, LongFileNamesRun) {
  const std::string name = "apiclus2_bivariate_sleepstudy_record.dat";
  ASSERT_EQ(name.size(), 40u);
  fs::create_directories(dir / "a_folder_with_a_long_name");
  fs::copy_file(kData + "sleepstudy/sleep.dat", dir / "a_folder_with_a_long_name" / name);
  std::string statements = slurp(kData + "sleepstudy/sleep.inp");
  statements.replace(statements.find("sleep.dat"), 9, "a_folder_with_a_long_name/" + name);
  put("long.inp", statements);
  ASSERT_EQ(run({"long.inp", "run.out"}), 0);
  EXPECT_TRUE(has(report(), " NUMBER OF LEVEL 1 UNITS :      180"));
}

// OPTIONS that the engine cannot carry out stop the run before the data are read, naming the
// keyword and its value.
TEST_F(Run, OptionsTheEngineCannotCarryOutStop) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  const std::string rest = "INFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
                           "ID2 = Subject ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n";
  const std::pair<std::string, std::string> cases[] = {
      {"METHOD = FOO", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: METHOD = FOO"},
      {"OUTPUT = EVERYTHING", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: OUTPUT = EVERYTHING"},
      {"ACM = MAYBE", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: ACM = MAYBE"},
      {"CONVERGE = -1", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: CONVERGE = -1"},
      {"CONVERGE = nan", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: CONVERGE = nan"},
      {"MAXITER = -5", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: MAXITER = -5"},
      {"MAXITER = 0", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: MAXITER = 0"},
      {"MAXITR = 50", "    ERROR: UNKNOWN KEYWORD IN OPTIONS PARAGRAPH: MAXITR"},
      {"MAXITER = 1.5", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: MAXITER = 1.5"},
      {"MAXITER = 1000000001", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: MAXITER = 1000000001"},
      {"MAXITER = abc", "    ERROR: INVALID NUMBER IN OPTIONS PARAGRAPH: MAXITER = abc"},
      {"LINK = 2", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: LINK = 2"},
      {"LINK = -1", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: LINK = -1"},
      {"QUADPTS = 0", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: QUADPTS = 0"},
      {"QUADPTS = 2.5", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: QUADPTS = 2.5"},
      {"ADD = inf", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: ADD = inf"},
      {"CONVERGE = 1e-3x", "    ERROR: INVALID NUMBER IN OPTIONS PARAGRAPH: CONVERGE = 1e-3x"},
      {"EFFECTS = MAYBE", "    ERROR: INVALID VALUE IN OPTIONS PARAGRAPH: EFFECTS = MAYBE"},
  };
  for (const auto& [option, message] : cases) {
    put("o.inp", "OPTIONS " + option + " ;\n" + rest);
    EXPECT_EQ(run({"o.inp", "run.out"}), 1) << option;
    const auto r = report();
    EXPECT_TRUE(has(r, message)) << option;
    EXPECT_FALSE(has(r, " NUMBER OF LEVEL 1 UNITS :      180")) << option;
  }
  // a missing-data code that is no finite number
  for (const auto& [code, message] : {std::pair<std::string, std::string>{"MISSING_DAT = nan", "MISSING_DAT = nan"},
                                      {"MISSING_DEP = -inf", "MISSING_DEP = -inf"}}) {
    put("o.inp", "OPTIONS ;\n" + rest + code + " ;\n");
    EXPECT_EQ(run({"o.inp", "run.out"}), 1) << code;
    EXPECT_TRUE(has(report(), "   IS NOT A FINITE NUMBER: " + message)) << code;
  }
  put("o.inp", "OPTIONS method = ml acm = yes COVBW = NO ;\n" + rest);  // small letters still do
  EXPECT_EQ(run({"o.inp", "run.out"}), 0);
}

// A value of the statements that does not fit its place is refused with the keyword and the
// word, before the data are read.
TEST_F(Run, StatementValuesThatDoNotFitStop) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  const std::string model = "INFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
                            "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n";
  const std::pair<std::string, std::string> cases[] = {
      {"FIXVAL = 250 nan ;", "   FIXVAL: nan is not a finite number"},
      {"COV1VAL = -inf ;", "   COV1VAL: -inf is not a finite number"},
      {"COV2VAL = 1 : 3 inf ;", "   COV2VAL: inf is not a finite number"},
      {"COV2PAT = 1 1.5 3 ;", "   COV2PAT: 1.5 is not a whole number"},
      {"COV1PAT = 1e300 ;", "   COV1PAT: 1e300 is not a whole number"},
      {"COV2PAT = 1 : 2147483648 1 ;", "   COV2PAT: 2147483648 is not a whole number"},
      {"FIXPAT = 1 2.5 ;", "    INVALID NUMERIC INPUT IN FIXPAT= PARAGRAPH: 2.5"},
      {"CONTRAST = 0 1 ;", "   CONTRAST names a file: 0 1 is not a file name"},
      {"CONTRAST = 3 ;", "   CONTRAST names a file: 3 is not a file name"},
      {"CONTRAST = my contrasts.con ;", "   CONTRAST names a file: my contrasts.con is not a file name"},
  };
  for (const auto& [statement, message] : cases) {
    put("v.inp", "OPTIONS ;\n" + model + statement + "\n");
    EXPECT_EQ(run({"v.inp", "run.out"}), 1) << statement;
    const auto r = report();
    EXPECT_TRUE(has(r, message)) << statement;
    EXPECT_FALSE(has(r, " NUMBER OF LEVEL 1 UNITS :      180")) << statement;
  }
  // a contrast file in a folder of its own is a name of several words
  fs::create_directories(dir / "sub");
  put("sub/c.con", "1\n0 1\n");
  put("v.inp", "OPTIONS ;\n" + model + "CONTRAST = sub/c.con ;\n");
  EXPECT_EQ(run({"v.inp", "run.out"}), 0);
  EXPECT_TRUE(has(report(), "  TEST OF CONTRAST SET NO.  :         1"));
}

TEST_F(Run, BadDataStops) {
  const std::string statements =
      "OPTIONS ;\nINFILE = d.dat ;\nINPUT = one g y ;\nID2 = g ; RANDOM2 = one ; RANDOM1 = one ;\n"
      "FIXED = one ; RESPONSE = y ;\n";
  put("m.inp", statements);
  // missing data file
  EXPECT_EQ(run({"m.inp", "run.out"}), 1);
  auto r = report();
  EXPECT_EQ(r[r.size() - 2], "  NO FILE EXISTS WITH NAME d.dat");
  // an unreadable number in the third record (records span lines)
  put("d.dat", "1 1 2.5\n1 1\n3\n1 2 x\n");
  EXPECT_EQ(run({"m.inp", "run.out"}), 1);
  r = report();
  EXPECT_EQ(r[r.size() - 3], "      INVALID NUMERIC INPUT IN LINE ");
  EXPECT_EQ(r[r.size() - 2], " 3 OF YOUR RAW DATA");
  // no complete case
  put("d.dat", "1 1 -999999\n1 2 -999999.0\n");
  EXPECT_EQ(run({"m.inp", "run.out"}), 1);
  r = report();
  EXPECT_EQ(r[r.size() - 4], "  NO RECORDS FOUND IN RAW DATA FILE: ");
  // missing statements file
  EXPECT_EQ(run({"none.inp", "run.out"}), 1);
  r = report();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], " NO FILE EXISTS WITH NAME:none.inp");
  // the user's files are left as they were
  EXPECT_EQ(slurp(dir / "m.inp"), statements);
}

TEST_F(Run, MultivariateBadInputStops) {
  copy("multivariate/api.dat", "api.dat");
  const std::string head = "OPTIONS ;\nINFILE = api.dat ;\nINPUT = one dnum snum y1 y2 ;\n";
  const std::string tail = "FIXED = one ; RESPONSE = y1 y2 ; MISSING_DAT = -888 ; MISSING_DEP = -999999 ;\n";
  struct Case {
    std::string statements;
    std::vector<std::string> message;
  } cases[] = {
      // a singular start covariance of both responses: the first school of the first district
      {"ID3 = dnum ; ID2 = snum ; COV2VAL = 1 1 1 ;\n",
       {"   INVERTING SIJT*PHI2IJ*SIJ : ", "   LEVEL 3 UNIT =     1 LEVEL 2 UNIT =     1"}},
      // every district one level-2 unit with the records of all its schools
      {"ID3 = dnum ; ID2 = dnum ;\n", {"   THE MODEL SPECIFIED IS NOT A LEVEL-2 ", "          MULTIVARIATE MODEL  "}},
      {"ID2 = snum ;\n", {"   A MULTIVARIATE MODEL NEEDS BOTH AN ID2= AND AN", "   ID3= PARAGRAPH"}},
      {"ID3 = dnum ; ID2 = snum ; WEIGHT2 = one ;\n",
       {"   SAMPLING WEIGHTS ARE NOT USED WITH MORE THAN ONE", "   RESPONSE: REMOVE THE WEIGHTn= PARAGRAPHS"}},
      {"ID3 = dnum ; ID2 = snum ; RANDOM2 = one dnum ;\n",
       {"   FOR THIS MODEL , THE LIST OF RANDOM 2 NAMES ", "   MUST BE A SUBSET OF THE LIST OF FIXED NAMES"}},
  };
  for (const auto& c : cases) {
    put("m.inp", head + c.statements + tail);
    EXPECT_EQ(run({"m.inp", "run.out"}), 1) << c.statements;
    const auto r = report();
    for (const auto& l : c.message) EXPECT_TRUE(has(r, l)) << c.statements << l;
  }
  // no response observed at all
  put("none.dat", "1 1 1 -999999 -999999\n1 1 2 -999999 -999999\n");
  put("m.inp", "OPTIONS ;\nINFILE = none.dat ;\nINPUT = one dnum snum y1 y2 ;\nID3 = dnum ; ID2 = snum ;\n" + tail);
  EXPECT_EQ(run({"m.inp", "run.out"}), 1);
  EXPECT_TRUE(has(report(), "   NO RESPONSE OF ANY CASE IS OBSERVED: CHECK THE"));
}

// Logits by hand: a level-2 unit with the categories 1, 1, 2, 3 in cell sex = 0 and 2, 3, 3 in
// cell sex = 1, ADD = 0.05: cell 1 counts 2.05, 1.05, 1.05, cell 2 0.05, 1.05, 2.05. One unit
// gives no variance: every fit ends short of a solution (status 1), its records and tables are
// written all the same.
TEST_F(Run, LogitLayoutRecordsAndFrequencyTables) {
  put("l.dat", "1 1 0 1\n1 1 0 1\n1 1 0 2\n1 1 0 3\n1 1 1 2\n1 1 1 3\n1 1 1 3\n");
  const std::string body =
      "INFILE = l.dat ;\nINPUT = one school sex cat ;\nID2 = school ; SUBPOP = sex ; FIXED = one sex ;\n"
      "RANDOM2 = one ; RESPONSE = cat ;\n";
  auto records = [&] {
    std::vector<std::vector<double>> v;
    for (const auto& line : lines(slurp(dir / "tempfile.obs"))) {
      std::istringstream in(line.substr(28));
      v.emplace_back();
      for (double x; in >> x;) v.back().push_back(x);
    }
    return v;
  };
  put("l.inp", "OPTIONS OUTPUT = RAWDATA ;\n" + body);
  ASSERT_EQ(run({"l.inp", "run.out"}), 1);
  auto rec = records();
  ASSERT_EQ(rec.size(), 4u);
  for (const auto& r : rec) EXPECT_EQ(r.size(), 9u);
  const std::vector<double> first{std::log(2.05 / 1.05), 1, 0, 1, 0, 1 / std::sqrt(4.15), 0, 0, 0};
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(rec[0][i], first[i], 5e-5 * std::max(1.0, std::fabs(first[i]))) << i;
  EXPECT_NEAR(rec[2][0], std::log(0.05 / 2.05), 1e-4);
  EXPECT_NEAR(rec[3][0], std::log(1.05 / 2.05), 1e-5);
  EXPECT_NEAR(rec[3][8], 1 / std::sqrt(3.15), 1e-5);
  // cumulative logits
  put("l.inp", "OPTIONS OUTPUT = RAWDATA LINK = 1 ;\n" + body);
  ASSERT_EQ(run({"l.inp", "run.out"}), 1);
  rec = records();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_NEAR(rec[1][0], std::log(3.10 / 1.05), 1e-4);
  // the frequency tables of the unit and the aggregated ones
  put("l.inp", "OPTIONS OUTPUT = TABLES ;\n" + body);
  ASSERT_EQ(run({"l.inp", "run.out"}), 1);
  const std::vector<std::string> frq = {
      "  Frequency Table For: ID2=      1", "  " + std::string(32, '-'), "       sex       cat",
      "         1         2.         1.         1.", "         2         0.         1.         2.", "      ",
      "          ", "  Aggregated Frequency Table", "  --------------------------", "       sex       cat",
      "         1         2.         1.         1.         4.", "         2         0.         1.         2.         3.",
      "      ", "        "};
  EXPECT_EQ(lines(slurp(dir / "run.FRQ")), frq);
  // case weights (here the category itself) are summed in the tables, shown with one decimal
  put("l.inp", "OPTIONS OUTPUT = TABLES ;\n" + body + "WEIGHT1 = cat ;\n");
  ASSERT_EQ(run({"l.inp", "run.out"}), 1);
  const auto weighted = lines(slurp(dir / "run.FRQ"));
  ASSERT_GE(weighted.size(), 5u);
  EXPECT_EQ(weighted[3], "         1        2.0        2.0        3.0");
  EXPECT_EQ(weighted[4], "         2        0.0        2.0        6.0");
  // the fixed coefficients carry the labels of their logits
  const auto r = report();
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const std::string& l) { return l.rfind("  one1(Y1)2_3 ", 0) == 0; }));
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const std::string& l) { return l.rfind("  sex1(Y1)1_3 ", 0) == 0; }));

  // bad input: ID1 alone, a LINK other than 0 or 1, a level-2 weight
  struct Case {
    std::string statements, message;
  } cases[] = {
      {"OPTIONS ;\nINFILE = l.dat ;\nINPUT = one school sex cat ;\nID1 = school ; SUBPOP = sex ; FIXED = one sex ;\n"
       "RANDOM2 = one ; RESPONSE = cat ;\n",
       "   PARAGRAPHS IS NOT AVAILABLE: CHECK THE ID PARAGRAPHS"},
      {"OPTIONS LINK = 2 ;\n" + body, "   THE LINK= OPTION TAKES THE VALUE 0 OR 1"},
      {"OPTIONS ;\n" + body + "WEIGHT2 = one ;\n", "   WEIGHT2= AND WEIGHT3= ARE NOT USED WITH SUBPOP=:"},
  };
  for (const auto& c : cases) {
    put("l.inp", c.statements);
    EXPECT_EQ(run({"l.inp", "run.out"}), 1) << c.statements;
    EXPECT_TRUE(has(report(), c.message)) << c.statements;
  }
}

// testdata/logit/gls_start.R: the first generalized least squares step of the logit records of
// cells.dat with the start covariance built from COV1VAL and COV2VAL; the category blocks share one
// parameter set unless COV1PAT says UNEQ
TEST_F(Run, LogitCategoryBlocks) {
  copy("logit/cells.dat", "cells.dat");
  const std::string body =
      "INFILE = cells.dat ;\nINPUT = one school sex cat ;\nID2 = school ; SUBPOP = sex ; FIXED = one sex ;\n"
      "RANDOM2 = one ; RESPONSE = cat ;\n";
  put("c.inp", "OPTIONS MAXITER = 1 OLS = NONE ;\n" + body + "COV1VAL = 2 0.5 3 ; COV2VAL = 4 1 5 ;\n");
  ASSERT_EQ(run({"c.inp", "run.out"}), 1);  // one step, reported; the limit gives status 1
  auto r = report();
  const double beta[] = {-1.616983, -0.716548, 0.644288, 0.967764}, se[] = {1.472015, 1.658358, 0.403650, 0.494366};
  const char* names[] = {"  one1(Y1)1_3      ", "  one1(Y1)2_3      ", "  sex1(Y1)1_3      ", "  sex1(Y1)2_3      "};
  for (int a = 0; a < 4; ++a) {
    const auto it = std::find_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(names[a], 0) == 0; });
    ASSERT_NE(it, r.end()) << names[a];
    std::istringstream in(it->substr(18));
    double b = 0, s = 0;
    in >> b >> s;
    EXPECT_NEAR(b, beta[a], 1e-5) << names[a];
    EXPECT_NEAR(s, se[a], 1e-5) << names[a];
  }
  // free parameters: 4 fixed, 3 of the leading block, and those of the category blocks
  struct Pattern {
    std::string statement;
    int free, blockRows;
  } patterns[] = {{"", 10, 3}, {"COV1PAT = UNEQ : 1 2 3 ;\n", 13, 6}, {"COV1PAT = 1 0 1 ;\n", 8, 1}};
  for (const auto& p : patterns) {
    put("c.inp", "OPTIONS MAXITER = 1 ;\n" + body + p.statement);
    ASSERT_EQ(run({"c.inp", "run.out"}), 1) << p.statement;
    r = report();
    EXPECT_TRUE(has(r, " NUMBER OF FREE PARAMETERS =    " + std::string(12 - std::to_string(p.free).size(), ' ') +
                           std::to_string(p.free)))
        << p.statement;
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind("  ERROR(Y1)", 0) == 0; }),
              p.blockRows)
        << p.statement;
  }
}

TEST_F(Run, ProblemsAfterTheEndMarkerRunInSequence) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("pastes/pastes.dat", "pastes.dat");
  std::string two = slurp(fs::path(kData) / "sleepstudy/sleep.inp") + "/*\n" +
                    slurp(fs::path(kData) / "pastes/pastes.inp");
  put("two.inp", two);
  ASSERT_EQ(run({"two.inp", "run.out"}), 0);
  const auto r = report();
  EXPECT_EQ(std::count(r.begin(), r.end(), " The following lines were read from file "), 1);
  EXPECT_EQ(std::count(r.begin(), r.end(), "                      |  END OF ANALYSIS | "), 2);
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 1 UNITS :      180"));
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 3 UNITS :       10"));
  EXPECT_TRUE(has(r, " ID3 = batch ; ID2 = sample ;"));
  EXPECT_FALSE(fs::exists(dir / "fortunit113.inp"));
  EXPECT_EQ(slurp(dir / "two.inp"), two);
}

// The first problem asks for the covariance files, the second does not: the files keep the first
// problem's matrices, byte for byte those of a run of the first problem alone.
TEST_F(Run, ResultFilesBelongToTheirProblem) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("pastes/pastes.dat", "pastes.dat");
  const std::string first = "OPTIONS MAXITER = 10 ACM = YES ;\nINFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
                            "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n";
  put("one.inp", first);
  ASSERT_EQ(run({"one.inp", "run.out"}), 0);
  const std::string fixedAlone = slurp(dir / "run_fixed.acm"), randomAlone = slurp(dir / "run_random.acm");
  ASSERT_FALSE(fixedAlone.empty());
  ASSERT_FALSE(randomAlone.empty());
  fs::remove(dir / "run_fixed.acm");
  fs::remove(dir / "run_random.acm");
  put("two.inp", first + "/*\n" + slurp(fs::path(kData) / "pastes/pastes.inp"));
  ASSERT_EQ(run({"two.inp", "run.out"}), 0);
  const auto r = report();
  EXPECT_EQ(std::count(r.begin(), r.end(), "                      |  END OF ANALYSIS | "), 2);
  EXPECT_EQ(slurp(dir / "run_fixed.acm"), fixedAlone);
  EXPECT_EQ(slurp(dir / "run_random.acm"), randomAlone);
}

TEST_F(Run, ConsolePromptsForMissingNames) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("sleepstudy/sleep.inp", "sleep.inp");
  EXPECT_EQ(run({"-NWIN"}, "sleep.inp\nrun.out\n"), 0);
  EXPECT_EQ(consoleText.substr(0, 36), "  Name of model statements file ?  \n");
  EXPECT_TRUE(has(report(), " NUMBER OF LEVEL 2 UNITS :       18"));
  // no usable answer: the run ends with a message instead of waiting
  EXPECT_EQ(run({"-NWIN"}, "\n\n"), 1);
  EXPECT_EQ(std::count(consoleText.begin(), consoleText.end(), '?'), 3);
}

TEST_F(Run, IdentifierCombinationsWithoutUnitsStop) {
  put("d.dat", "1 1 1 2.0\n1 1 2 3.0\n1 2 3 4.0\n");
  const char* ids[] = {
      "ID1 = a ; RANDOM2 = one ; RANDOM1 = one ;",                   // level 1 only
      "ID3 = b ; RANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;",   // level 3 only
      "ID2 = b ; RANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;",   // level 3 without identifiers
  };
  for (const char* id : ids) {
    put("m.inp", std::string("OPTIONS ;\nINFILE = d.dat ;\nINPUT = one a b y ;\n") + id +
                     "\nFIXED = one ; RESPONSE = y ;\n");
    EXPECT_EQ(run({"m.inp", "run.out"}), 1) << id;
    const auto r = report();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 3], "   ERROR: THIS COMBINATION OF ID1=, ID2= AND ID3=") << id;
  }
}

// A GVD file by the byte layout: header text, header record (six doubles, the sixth the
// missing-value code), 268-byte descriptors, then the rows.
std::string gvdBytes(const std::vector<std::string>& names, const std::vector<std::vector<double>>& rows) {
  std::string b;
  auto i32 = [&](int32_t v) { for (int k = 0; k < 4; ++k) b += static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF); };
  auto f64 = [&](double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int k = 0; k < 8; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  std::string magic = "GALVIR DATA SYSTEM FILE";
  magic.resize(32, '\0');
  b += magic;
  for (int k = 0; k < 8; ++k) i32(0);
  i32(static_cast<int32_t>(rows.size()));
  i32(static_cast<int32_t>(names.size()));
  for (int k = 0; k < 5; ++k) f64(-9.999E+301);
  f64(-999999.0);
  i32(1);
  i32(0);
  for (const auto& n : names) {
    std::string name = n;
    name.resize(8, '\0');
    b += name + std::string(32, '\0');
    i32(1);
    for (int k = 0; k < 5; ++k) f64(0.0);
    i32(0);
    b += std::string(15 * 8 + 15 * 4, '\0');
  }
  for (const auto& r : rows)
    for (double x : r) f64(x);
  return b;
}

double valueAt(const std::string& b, size_t at) {
  double d;
  std::memcpy(&d, b.data() + at, 8);
  return d;
}

TEST_F(Run, GvdDummyCodingWritesTheFileOnce) {
  const std::vector<double> cat{3, 1, 2, 1, 3, 2};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 6; ++i) rows.push_back({static_cast<double>(i < 3 ? 1 : 2), cat[static_cast<size_t>(i)], 10.0 + i});
  put("d.gvd", gvdBytes({"grp", "cat", "y"}, rows));
  put("g.inp",
      "OPTIONS ;\nSY = d.gvd ;\nDUMMY = cat ;\nID2 = grp ; RANDOM2 = intcept ; RANDOM1 = intcept ;\n"
      "FIXED = intcept dummy1 dummy2 ; RESPONSE = y ;\n");
  ASSERT_EQ(run({"g.inp", "run.out"}), 0);
  const std::string after = slurp(dir / "d.gvd");
  // three dummies: 3 + 3 variables, 6 cases
  int32_t nvars;
  std::memcpy(&nvars, after.data() + 68, 4);
  EXPECT_EQ(nvars, 6);
  ASSERT_EQ(after.size(), 128u + 6 * 268 + 6 * 6 * 8);
  EXPECT_EQ(after.substr(128 + 3 * 268, 6), "dummy1");
  EXPECT_EQ(after.substr(128 + 5 * 268, 6), "dummy3");
  const size_t rowsAt = 128 + 6 * 268;
  // case 1 (cat 3): 0, 0, 1; case 2 (cat 1): 1, 0, 0
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(valueAt(after, rowsAt + static_cast<size_t>(3 + k) * 8), k == 2 ? 1.0 : 0.0);
    EXPECT_EQ(valueAt(after, rowsAt + static_cast<size_t>(6 + 3 + k) * 8), k == 0 ? 1.0 : 0.0);
  }
  const auto r = report();
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 2 UNITS :        2"));
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 1 UNITS :        6"));

  // a second run finds dummy1 and changes nothing
  ASSERT_EQ(run({"g.inp", "run.out"}), 0);
  EXPECT_EQ(slurp(dir / "d.gvd"), after);

  // a variable that the file does not hold: a message, the file unchanged
  put("n.inp", "OPTIONS ;\nSY = d.gvd ;\nDUMMY = nope ;\nFIXED = intcept ; RESPONSE = y ;\n");
  EXPECT_EQ(run({"n.inp", "run.out"}), 1);
  const auto r2 = report();
  ASSERT_GE(r2.size(), 2u);
  EXPECT_EQ(r2[r2.size() - 2], "   Cannot create dummy variables, since the variable");
  EXPECT_EQ(r2.back(), "   nope is not listed in d.gvd");
  EXPECT_EQ(slurp(dir / "d.gvd"), after);
}

TEST_F(Run, GvdRewriteFailureLeavesTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop the superuser";
  std::vector<std::vector<double>> rows{{1, 3, 1}, {1, 1, 2}, {2, 2, 3}};
  fs::create_directories(dir / "ro");
  const std::string bytes = gvdBytes({"grp", "cat", "y"}, rows);
  std::ofstream(dir / "ro" / "d.gvd", std::ios::binary) << bytes;
  put("g.inp",
      "OPTIONS ;\nSY = ro/d.gvd ;\nDUMMY = cat ;\nID2 = grp ; RANDOM2 = intcept ; RANDOM1 = intcept ;\n"
      "FIXED = intcept ; RESPONSE = y ;\n");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(run({"g.inp", "run.out"}), 1);
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(slurp(dir / "ro" / "d.gvd"), bytes);
  const auto r = report();
  EXPECT_EQ(r[r.size() - 2], "   Unable to write the dummy variables into the file");
}

// Per-tree least-squares fits of the logistic curve to the Orange trees (orange/make_data.R),
// and their standard errors (summary of the same nls fits).
const double kOrangeFits[5][3] = {{154.1630523, 1.729846015, 0.002758075001}, {218.9983057, 2.106342781, 0.003007578294},
                                  {158.8294545, 1.832730215, 0.002494045957}, {225.3038815, 2.344447891, 0.003298762316},
                                  {207.257888, 2.266911475, 0.002631953466}};
const double kOrangeSes[5][3] = {{11.33, 0.2247, 0.0005149}, {14.27, 0.2335, 0.0004772}, {15.09, 0.1962, 0.0004623},
                                 {14.64, 0.2941, 0.0005599}, {22.24, 0.2236, 0.0004669}};

// The Orange trees as a GVD file. A curve model takes its units from ID2 as with the raw data
// file: the same report from the data summary on and the same result files, the per-tree fits
// against R. A linear model that names no level of its own still gets the constant level 3.
TEST_F(Run, GvdCurveModelTakesItsUnitsFromId2) {
  copy("orange/orange.dat", "orange.dat");
  std::vector<std::vector<double>> rows;
  {
    std::ifstream in(dir / "orange.dat");
    std::vector<double> r(4);
    while (in >> r[0] >> r[1] >> r[2] >> r[3]) rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 35u);
  put("orange.gvd", gvdBytes({"obs", "tree", "age", "circ"}, rows));
  const std::string model = "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = LOGISTIC ;\n";
  // The MAP stage of the trees has no solution inside the parameter space (Phi(3,3) falls towards
  // 0 and beta drifts, orange/map_stage.R): both runs end at the limit, status 1, the same
  put("raw.inp", "OPTIONS METHOD = MAP MAXITER = 30 ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n" + model);
  put("gvd.inp", "OPTIONS METHOD = MAP MAXITER = 30 ;\nSY = orange.gvd ;\n" + model);
  struct Results {
    std::vector<std::string> report;
    std::string theta, map;
    bool operator==(const Results&) const = default;
  };
  auto results = [&](const std::string& inp) {
    EXPECT_EQ(run({inp, "run.out", "-NWIN"}), 1) << inp;
    Results res{report(), slurp(dir / "theta.par"), slurp(dir / "thetai.map")};
    auto& r = res.report;
    r.erase(r.begin(), std::find(r.begin(), r.end(), "                           | DATA SUMMARY | "));
    const auto timed = [](const std::string& l) { return l.find("Time used") != std::string::npos; };
    r.erase(std::remove_if(r.begin(), r.end(), timed), r.end());
    return res;
  };
  const Results raw = results("raw.inp"), gvd = results("gvd.inp");
  EXPECT_TRUE(has(gvd.report, " NUMBER OF LEVEL 2 UNITS :        5"));
  EXPECT_TRUE(has(gvd.report, " Maximum Apriori Solution  "));
  EXPECT_TRUE(gvd == raw);
  std::istringstream theta(gvd.theta);
  for (const auto& fit : kOrangeFits)
    for (double f : fit) {
      double v = 0;
      theta >> v;
      EXPECT_NEAR(v, f, 1e-3 * f);
    }
  EXPECT_TRUE(theta);

  put("lin.inp", "OPTIONS ;\nSY = orange.gvd ;\nID2 = tree ; RANDOM2 = intcept ; RANDOM1 = intcept ; FIXED = intcept age ;"
                 " RESPONSE = circ ;\n");
  EXPECT_EQ(run({"lin.inp", "run.out", "-NWIN"}), 0);
  const auto r = report();
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 2 UNITS :        5"));
  EXPECT_TRUE(has(r, " NUMBER OF LEVEL 1 UNITS :       35"));
  // without a level-1 variance the intercept has no sampling variance: no standard error of 0
  // with a z of 0 as a converged result
  put("lin.inp",
      "OPTIONS ;\nSY = orange.gvd ;\nID2 = tree ; RANDOM2 = intcept ; FIXED = intcept age ; RESPONSE = circ ;\n");
  EXPECT_EQ(run({"lin.inp", "run.out", "-NWIN"}), 1);
  EXPECT_TRUE(has(report(), "   POSITIVE, SO THEY ARE NO SOUND RESULT: intcept"));
}

// A LOGISTIC curve model of the Orange trees: per-tree least-squares fits against R
// (testdata/orange/make_data.R), the model description and the MAP table. The MAP stage has no
// solution inside the parameter space (orange/map_stage.R: Phi(3,3) falls towards 0 and the
// smallest eigenvalue of the correlation form of Phi falls at every pass towards 0, 0.0053 after
// 300 passes, the correlation of u2 and u1 0.9805): it ends at its limit with status 1 and says
// that its passes head for a singular Phi, not that a larger MAXITER converges; it never says it
// converged.
TEST_F(Run, OrangeLogisticCurveModel) {
  copy("orange/orange.dat", "orange.dat");
  put("orange.inp",
      "OPTIONS METHOD = MAP CONVERGE = 0.00001 MAXITER = 30 ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
      "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = LOGISTIC ;\n");
  ASSERT_EQ(run({"orange.inp", "run.out", "-NWIN"}), 1);
  const auto r = report();
  for (const char* l : {" The selected model is the Logistic function", "        circ= b1/[1+s*exp(b2-b3*age)]+ e",
                        "        note: s=  1", "        b1= beta1+ u1", "        b3= beta3+ u3",
                        " Maximum Apriori Solution  ", "              u3,u2        0.00005"})
    EXPECT_TRUE(has(r, l)) << l;
  auto starts = [&](const std::string& head) {
    return std::find_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  };
  EXPECT_EQ(starts(" Convergence in "), r.end());
  EXPECT_EQ(starts(" W_A_R_N_I_N_G: The MAP stage stopped short of its solution: raise MAXITER to "), r.end());
  const auto heading = starts(" W_A_R_N_I_N_G: The MAP stage stopped short of its solution: its passes are heading for a "
                              "singular level-2 covariance matrix Phi, where a larger MAXITER is not likely to converge (the "
                              "smallest eigenvalue of its correlation form fell at every pass to ");
  ASSERT_NE(heading, r.end());
  const size_t value = heading->find("to ", heading->find("every pass")) + 3;
  EXPECT_NEAR(std::stod(heading->substr(value)), 0.00534971, 0.00005 + 0.00006) << *heading;
  EXPECT_NE(heading->find("; the correlation of u2 and u1 is +0.98"), std::string::npos) << *heading;
  EXPECT_NE(starts("     Time used, Nonlinear procedure (seconds) :"), r.end());
  std::istringstream theta(slurp(dir / "theta.par")), map(slurp(dir / "thetai.map"));
  double mean[3] = {0, 0, 0};
  // each fit in theta.par (5 significant digits) is R's to within 0.001 of its standard error
  // and half a unit of its last digit: the final-point test takes the fit of tree 1 on from
  // where the steps on differenced derivatives stop (0.004 standard errors short in b2)
  for (int u = 0; u < 5; ++u)
    for (int k = 0; k < 3; ++k) {
      double v = 0, m = 0;
      theta >> v;
      map >> m;
      const double fit = kOrangeFits[u][k];
      EXPECT_NEAR(v, fit, 1e-3 * kOrangeSes[u][k] + 0.5 * std::pow(10.0, std::floor(std::log10(fit)) - 4)) << u << " " << k;
      mean[k] += m / 5;
    }
  ASSERT_TRUE(theta && map);
  double extra = 0;
  EXPECT_FALSE(map >> extra);
  // the printed Beta is the mean of the units' MAP coefficients
  for (const auto& [label, k] : {std::pair{"b1", 0}, std::pair{"b2", 1}, std::pair{"b3", 2}}) {
    const auto row = starts("  " + std::string(15, ' ') + label + " ");
    ASSERT_NE(row, r.end()) << label;
    EXPECT_NEAR(std::stod(row->substr(20)), mean[k], 1e-4 * std::fabs(mean[k]) + 5e-6) << label;
  }
}

// The logistic and Gompertz MAP stages of the trees at their default limit (100 passes): the
// smallest eigenvalue of the correlation form of Phi falls at every pass without flattening
// (orange/map_stage.R 600 and 600 gompertz: 0.0138872 and 0.0112654 after 100 passes, the
// correlation of u2 and u1 0.975735 and 0.984289), so the warning says the passes head for a
// singular Phi instead of advising a larger MAXITER.
TEST_F(Run, MapStageHeadingForSingularPhi) {
  copy("orange/orange.dat", "orange.dat");
  const struct {
    const char* model;
    double smallest, correlation;
  } cases[] = {{"LOGISTIC", 0.0138872, 0.975735}, {"GOMPERTZ", 0.0112654, 0.984289}};
  const std::string head = " W_A_R_N_I_N_G: The MAP stage stopped short of its solution: its passes are heading for a "
                           "singular level-2 covariance matrix Phi, where a larger MAXITER is not likely to converge (the "
                           "smallest eigenvalue of its correlation form fell at every pass to ";
  for (const auto& c : cases) {
    put("h.inp", std::string("OPTIONS METHOD = MAP ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
                             "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = ") + c.model + " ;\n");
    ASSERT_EQ(run({"h.inp", "run.out", "-NWIN"}), 1) << c.model;
    const auto r = report();
    const auto line = std::find_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    ASSERT_NE(line, r.end()) << c.model;
    // two significant digits: half a unit of the last, and the passes' modes (0.001 standard deviations)
    EXPECT_NEAR(std::stod(line->substr(head.size())), c.smallest, 0.0005 + 0.00006) << *line;
    const std::string pair = "; the correlation of u2 and u1 is ";
    const size_t at = line->find(pair);
    ASSERT_NE(at, std::string::npos) << *line;
    EXPECT_NEAR(std::stod(line->substr(at + pair.size())), c.correlation, 0.00006) << *line;
    EXPECT_FALSE(has(r, " W_A_R_N_I_N_G: The MAP stage stopped short of its solution: raise MAXITER to ")) << c.model;
  }
}

// Each pass of the MAP stage takes every tree's posterior mode to within 0.001 of its standard
// deviations (the final-point test): after 10 passes (MAXITER = 1, so the stage ends at its
// limit, status 1) the population values are those of the same stage with exact modes
// (orange/map_stage.R 10: beta1 192.47266, sigma2 51.52804, Phi(1,1) 809.91402) to 0.005,
// 0.003 and 0.2, where the optimiser's own criteria left 192.46393, 51.52342 and 810.35905.
TEST_F(Run, MapStageTakesEachUnitToItsMode) {
  copy("orange/orange.dat", "orange.dat");
  put("m.inp", "OPTIONS METHOD = MAP MAXITER = 1 ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
               "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = LOGISTIC ;\n");
  ASSERT_EQ(run({"m.inp", "run.out", "-NWIN"}), 1);
  const auto r = report();
  EXPECT_TRUE(has(r, " The MAP estimates had not converged when the limit of 10 iterations (10 x MAXITER) was reached."));
  auto value = [&](const std::string& label) {
    for (const auto& l : r)
      if (l.size() > 20 && l.substr(2, 17) == std::string(17 - label.size(), ' ') + label) return std::stod(l.substr(20));
    ADD_FAILURE() << label;
    return 0.0;
  };
  EXPECT_NEAR(value("b1"), 192.47266, 0.005);
  EXPECT_NEAR(value("Sigma**2    "), 51.52804, 0.003);
  EXPECT_NEAR(value("u1,u1"), 809.91402, 0.2);
  EXPECT_NEAR(value("u2,u1"), 5.48819, 0.003);
}

// The model description and the MAP table of other curves; with two components both result
// files and the printed Beta hold the second amplitude c1 - b1. None of these MAP stages has a
// solution: the power curve's passes drift towards a correlation of -1 between u1 and u2
// (orange/map_stage.R 600 power), where the stage says it ended on the boundary; the two-component
// ones (five random coefficients of five trees of seven points) end at their limit or on the
// boundary; never does one say it converged.
TEST_F(Run, CurveModelDescriptions) {
  copy("orange/orange.dat", "orange.dat");
  struct Case {
    std::string model, covariates;  // covariates: or the OPTIONS paragraph
    int q;
    std::vector<std::string> lines;
    int atLimit = 1;  // 0: on the boundary, -1: either
  } cases[] = {
      {"POWER", "OPTIONS OUTPUT = ALL MAXITER = 30 ;", 2,
       {" The selected model is the Power function", "        circ= b1*age**b2+ e", "        b2= beta2+ u2",
        " W_A_R_N_I_N_G: The MAP stage has no solution inside the parameter space: its iterations end on the boundary, "
        "the level-2 covariance matrix Phi is singular (the correlation of u2 and u1 is -1)"},
       0},
      {"LOGISTIC + EXPONENTIAL", "COVARIATES = C2 = obs ;", 5,
       {" The selected model is the Logistic + Exponential function",
        "        circ= b1/[1+s*exp(b2-b3*age)] +  c1*exp(-c2*age)+ e",
        "        c1= beta4+ u4", "        c2= beta5+ gamma5*obs+ u5"},
       -1},
      {"POWER + GOMPERTZ", "", 5,
       {" The selected model is the Power + Gompertz function", "        c1= beta3+ u3", "        c3= beta5+ u5"},
       -1},
  };
  for (const auto& c : cases) {
    const bool all = c.covariates.rfind("OPTIONS", 0) == 0;
    put("c.inp", (all ? c.covariates : "OPTIONS METHOD = MAP ;") +
                     "\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
                     "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = " + c.model + " ;\n" +
                     (all ? "" : c.covariates + "\n"));
    ASSERT_EQ(run({"c.inp", "run.out", "-NWIN"}), 1) << c.model;
    const auto r = report();
    const bool limit = std::find_if(r.begin(), r.end(), [](const std::string& l) {
                         return l.rfind(" The MAP estimates had not converged when the limit of ", 0) == 0;
                       }) != r.end();
    const bool boundary = std::find_if(r.begin(), r.end(), [](const std::string& l) {
                            return l.rfind(" W_A_R_N_I_N_G: The MAP stage has no solution inside the parameter space", 0) == 0;
                          }) != r.end();
    if (c.atLimit >= 0) {
      EXPECT_EQ(limit, c.atLimit == 1) << c.model;
    } else {
      EXPECT_TRUE(limit || boundary) << c.model;
    }
    EXPECT_EQ(std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind(" Convergence in ", 0) == 0; }),
              r.end()) << c.model;
    for (const auto& l : c.lines) EXPECT_TRUE(has(r, l)) << l;
    // the joint least-squares fits of two components (five coefficients) to 7 points end their
    // 200 steps short of a minimum: named before theta.par's note
    const auto rejected = std::find_if(r.begin(), r.end(), [](const std::string& l) {
      return l.rfind(" W_A_R_N_I_N_G: The least-squares fit of unit ", 0) == 0 &&
             l.find(": The final point is not a solution (not stationary): the step of ") != l.npos;
    });
    EXPECT_EQ(rejected != r.end(), c.q == 5) << c.model;
    if (rejected != r.end()) {
      EXPECT_LT(rejected - r.begin(),
                std::find(r.begin(), r.end(), "  Note: OLS parameters written to THETA.PAR ") - r.begin());
    }
    // OUTPUT = ALL lists every observation: unit, number in the unit, its age and circ
    if (all) {
      EXPECT_EQ(lines(slurp(dir / "NLINFIL.OBS"))[1], "       1       2       484.00         58.000    ");
    }
    const std::vector<std::string> labels =
        c.q == 2 ? std::vector<std::string>{"b1", "b2"}
        : c.model == "POWER + GOMPERTZ" ? std::vector<std::string>{"b1", "b2", "c1", "c2", "c3"}
                                        : std::vector<std::string>{"b1", "b2", "b3", "c1", "c2"};
    std::istringstream map(slurp(dir / "thetai.map"));
    std::vector<double> mean(static_cast<size_t>(c.q), 0.0);
    for (int u = 0; u < 5; ++u)
      for (auto& m : mean) {
        double v = 0;
        map >> v;
        m += v / 5;
      }
    ASSERT_TRUE(map) << c.model;
    for (size_t k = 0; k < labels.size(); ++k) {
      const auto row = std::find_if(r.begin(), r.end(), [&](const std::string& l) {
        return l.rfind("  " + std::string(15, ' ') + labels[k] + " ", 0) == 0;
      });
      ASSERT_NE(row, r.end()) << labels[k];
      EXPECT_NEAR(std::stod(row->substr(20)), mean[k], 1e-4 * std::fabs(mean[k]) + 5e-6) << c.model << labels[k];
    }
    const std::string last = "u" + std::to_string(c.q) + ",u" + std::to_string(c.q);
    EXPECT_TRUE(std::any_of(r.begin(), r.end(), [&](const std::string& l) { return l.find(last) == 14; }));
  }
}

// A LOGISTIC curve model by marginal maximum likelihood on logis.dat (testdata/logis/make_data.R):
// from the MAP stage's solution (logis/map_fixed_point.R) the 20-point rule's maximum is
// -2 ln L = 854.599597062 at beta = (20.664354, 4.052272, 0.815811), sigma2 = 0.905588, Phi
// (packed by rows) = (3.087664, 0.463206, 0.244276, 0.096719, 0.009110, 0.007077)
// (logis/ml_polish.R: Newton steps on the rule's own derivatives); the rule has another, lower
// maximum at 854.613835 (ml_rule.R polish 20). The optimiser's own criteria stop short (the
// gradient of the posterior moments is not the derivative of the rule's likelihood); the
// final-point test sends the fit on and the finishing steps take it to the maximum, every
// printed digit. ml_means.txt holds the units' posterior means of the same rule at the printed
// solution (ml_rule.R means ...).
TEST_F(Run, LogisticMarginalMaximumLikelihood) {
  copy("logis/logis.dat", "logis.dat");
  const std::string base =
      "INFILE = logis.dat ;\nINPUT = obs unit t y ;\nID2 = unit ; FIXED = t ; RESPONSE = y ;\nMODEL = LOGISTIC ;\n";
  put("l.inp", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 100 ;\n" + base);
  ASSERT_EQ(run({"l.inp", "run.out", "-NWIN"}), 0);
  auto r = report();
  auto lastCriterion = [](const std::vector<std::string>& rep) {
    double v = 0.0;
    int count = 0;
    for (const auto& l : rep)
      if (l.rfind("  -2 Ln(L)= ", 0) == 0) v = std::stod(l.substr(12, 14)), ++count;
    EXPECT_GT(count, 0);
    return v;
  };
  EXPECT_NEAR(lastCriterion(r), 854.599597062, 0.0005);
  // no iteration ends lower in likelihood than the one before: the best -2 ln L of the trials
  // of each iteration never rises
  auto neverFalls = [](const std::vector<std::string>& rep) {
    std::map<int, double> best;
    for (const auto& l : rep)
      if (l.rfind("  -2 Ln(L)= ", 0) == 0) {
        const int iter = std::stoi(l.substr(l.rfind('=') + 1));
        const double v = std::stod(l.substr(12, 14));
        if (!best.count(iter) || v < best[iter]) best[iter] = v;
      }
    EXPECT_GT(best.size(), 1u);
    double last = INFINITY;
    for (const auto& [iter, v] : best) {
      EXPECT_LE(v, last) << "iteration " << iter;
      last = v;
    }
  };
  neverFalls(r);
  for (const char* l : {"    | Details of ML iterative procedure | ", " Maximum Likelihood Solution  ",
                        "  |  Correlation matrix  | ",
                        "      Coefficients         Beta          Std.Err.      Z-value       P > |z| ",
                        "  Note: ML estimates of individual coefficients written to file  THETAI.EST "})
    EXPECT_TRUE(has(r, l)) << l;
  EXPECT_EQ(std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find("W_A_R_N_I_N_G") != l.npos; }),
            r.end());
  // the values of the last table row of a label: the ML solution follows the MAP one
  auto value = [&](const std::string& label) {
    std::vector<double> v;
    for (const auto& l : r)
      if (l.size() > 20 && l.substr(2, 17) == std::string(17 - label.size(), ' ') + label) {
        std::istringstream in(l.substr(20));
        v.clear();
        for (double x; in >> x;) v.push_back(x);
      }
    return v;
  };
  // standard errors from the numerical Hessian of the rule (ml_rule.R se): 0.3269, 0.1237, 0.02533
  const double se[] = {0.3269, 0.1237, 0.02533};
  for (const auto& [label, want] : {std::pair{"b1", 20.664354}, std::pair{"b2", 4.052272}, std::pair{"b3", 0.815811}}) {
    const auto v = value(label);
    ASSERT_EQ(v.size(), 4u) << label;
    EXPECT_NEAR(v[0], want, 0.5e-5 + 1e-9) << label;
    EXPECT_NEAR(v[1], se[label[1] - '1'], 0.05 * se[label[1] - '1']) << label;
    EXPECT_NEAR(v[2], v[0] / v[1], 1e-3 * std::fabs(v[2])) << label;  // z = estimate / standard error
  }
  for (const auto& [label, want] :
       {std::pair{"Sigma**2    ", 0.905588}, std::pair{"u1,u1", 3.087664}, std::pair{"u2,u1", 0.463206},
        std::pair{"u2,u2", 0.244276}, std::pair{"u3,u1", 0.096719}, std::pair{"u3,u2", 0.009110},
        std::pair{"u3,u3", 0.007077}}) {
    const auto v = value(label);
    ASSERT_EQ(v.size(), 4u) << label;
    EXPECT_NEAR(v[0], want, 0.5e-5 + 1e-9) << label;
  }
  // every unit's posterior means against the rule at the printed solution
  const auto est = lines(slurp(dir / "thetai.est"));
  const auto want = lines(slurp(kData + "logis/ml_means.txt"));
  ASSERT_EQ(est.size(), 40u);
  ASSERT_EQ(want.size(), 40u);
  for (size_t j = 0; j < 40; ++j) {
    std::istringstream a(est[j]), b(want[j]);
    for (int k = 0; k < 3; ++k) {
      double x = 0, y = 0;
      a >> x;
      b >> y;
      EXPECT_NEAR(x, y, 2e-3 * std::fabs(y)) << j << " " << k;
    }
  }

  // Stopped short: the default 10 points and 10 iterations end at a point the test rejects
  // (the 10-point rule's maximum lies at 854.145028: logis/ml_reference10.py), and 7 iterations of the 20-point rule stop short of the maximum:
  // each prints what it reached with the reason and the MAXITER that lets it go on before the
  // estimates and ends with status 1.
  for (const char* options : {"OPTIONS METHOD = ML ;\n", "OPTIONS METHOD = ML QUADPTS = 20 MAXITER = 7 ;\n"}) {
    put("s.inp", options + base);
    ASSERT_EQ(run({"s.inp", "s.out", "-NWIN"}), 1) << options;
    const auto q = report("s.out");
    const auto warning = std::find_if(q.begin(), q.end(), [](const std::string& l) {
      return l.rfind(" W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of ", 0) == 0;
    });
    ASSERT_NE(warning, q.end()) << options;
    EXPECT_LT(warning - q.begin(), std::find(q.begin(), q.end(), " Maximum Likelihood Solution  ") - q.begin());
    const bool tenPoints = options[20] == ';';
    EXPECT_TRUE(has(q, " The ML estimates had not converged when the limit of " + std::string(tenPoints ? "10" : "7") +
                           " iterations (MAXITER) was reached."))
        << options;
    EXPECT_TRUE(has(q, " W_A_R_N_I_N_G: The ML stage stopped short of its solution: raise MAXITER to " +
                           std::string(tenPoints ? "20" : "17") + " or more"))
        << options;
  }
  // with iterations enough, the 10-point rule climbs to a maximum of its own likelihood
  // (logis/ml_reference10.py; every step keeps or raises the likelihood)
  put("t.inp", "OPTIONS METHOD = ML MAXITER = 100 ;\n" + base);
  ASSERT_EQ(run({"t.inp", "t.out", "-NWIN"}), 0);
  EXPECT_NEAR(lastCriterion(report("t.out")), 854.145028, 0.0006);
  neverFalls(report("t.out"));

  // more than 100 points run as 100; OUTPUT = ALL adds each unit's posterior covariance. The
  // first eight units only.
  const auto all = lines(slurp(dir / "logis.dat"));
  std::string eight;
  for (size_t i = 0; i < 48; ++i) eight += all[i] + "\n";
  put("logis.dat", eight);
  std::vector<std::string> first;
  for (const char* points : {"100", "150"}) {
    put("q.inp", "OPTIONS METHOD = ML QUADPTS = " + std::string(points) + " MAXITER = 1 OUTPUT = ALL ;\n" + base);
    ASSERT_EQ(run({"q.inp", "q.out", "-NWIN"}), 1) << points;  // one iteration: the limit
    const auto q = report("q.out");
    const auto it = std::find_if(q.begin(), q.end(), [](const std::string& l) { return l.rfind("  -2 Ln(L)= ", 0) == 0; });
    ASSERT_NE(it, q.end());
    first.push_back(*it);
    EXPECT_EQ(lines(slurp(dir / "thetai.est")).size(), 24u);
  }
  EXPECT_EQ(first[0], first[1]);
}

// Two trees of two observations have no least-squares fit of a three-coefficient curve: they are
// named and left out, and the MAP fit (which went to NaN with them) equals the run without them.
TEST_F(Run, CurveUnitsWithoutLeastSquaresFitAreLeftOut) {
  copy("orange/orange.dat", "orange.dat");
  put("short.dat", slurp(dir / "orange.dat") + "36 6 118 31\n37 6 484 60\n38 7 118 29\n39 7 484 55\n");
  // the MAP stage of the trees stops short of a solution (status 1), as the logistic one does
  // (orange/map_stage.R), alike with and without the two short trees
  const std::string statements = "OPTIONS METHOD = MAP MAXITER = 100 ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
                                 "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = GOMPERTZ ;\n";
  put("o.inp", statements);
  ASSERT_EQ(run({"o.inp", "alone.out", "-NWIN"}), 1);
  const std::string theta = slurp(dir / "theta.par"), map = slurp(dir / "thetai.map");
  std::string withShort = statements;
  withShort.replace(withShort.find("orange.dat"), 10, "short.dat");
  put("o.inp", withShort);
  ASSERT_EQ(run({"o.inp", "run.out", "-NWIN"}), 1);
  const auto r = report();
  const std::string text = slurp(dir / "run.out");
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  for (const char* l : {"  N_O_T_E: UNITS WITHOUT A LEAST-SQUARES FIT ARE LEFT OUT OF THE ANALYSIS",
                        "     UNIT        6:   2 OBSERVATIONS, A CURVE OF 3 COEFFICIENTS NEEDS 4",
                        "     UNIT        7:   2 OBSERVATIONS, A CURVE OF 3 COEFFICIENTS NEEDS 4"})
    EXPECT_TRUE(has(r, l)) << l;
  // from the model description on, the report is that of the five trees alone
  auto from = [](const std::vector<std::string>& v) {
    auto it = std::find(v.begin(), v.end(), " The selected model is the Gompertz function");
    std::vector<std::string> rest(it, v.end());
    rest.erase(std::remove_if(rest.begin(), rest.end(),
                              [](const std::string& l) { return l.find("Time used") != std::string::npos; }),
               rest.end());
    return rest;
  };
  const auto alone = report("alone.out");
  ASSERT_GT(from(alone).size(), 20u);
  EXPECT_EQ(from(r), from(alone));
  EXPECT_EQ(slurp(dir / "theta.par"), theta);
  EXPECT_EQ(slurp(dir / "thetai.map"), map);
}

// Curve models that stop: the message, exit 1 and no result file of the run.
TEST_F(Run, CurveModelsThatStop) {
  copy("orange/orange.dat", "orange.dat");
  const std::string base =
      "OPTIONS METHOD = MAP ;\nINFILE = orange.dat ;\nINPUT = obs tree age circ ;\n"
      "ID2 = tree ; FIXED = age ; RESPONSE = circ ;\nMODEL = LOGISTIC ;\n";
  auto edit = [&](const std::string& from, const std::string& to, std::string s = "") {
    if (s.empty()) s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string statements, message;
  } cases[] = {
      {edit("LOGISTIC", "LOGISTIK"), "    ERROR: NO VALID CURVE TYPES SELECTED:"},
      {edit("LOGISTIC", "LOGISTIK + POWER"), "    ERROR: NO VALID CURVE TYPES SELECTED:"},
      {edit("FIXED = age", "FIXED = agex"), "   ERROR:   1 OF THE NAMES IN FIXED= PARAGRAPH DO NOT"},
      {edit("RESPONSE = circ ;", ""), "   ERROR: NO RESPONSE= PARAGRAPH SPECIFIED "},
      {edit("METHOD = MAP", "METHOD = ML", edit("LOGISTIC", "LOGISTIC - EXPONENTIAL")),
       "    ML ESTIMATION OF CURVE MODELS (METHOD=ML) NEEDS THE"},
  };
  for (const auto& c : cases) {
    put("thetai.map", "from an earlier run\n");
    put("thetai.est", "from an earlier run\n");
    put("c.inp", c.statements);
    EXPECT_EQ(run({"c.inp", "run.out", "-NWIN"}), 1) << c.message;
    EXPECT_TRUE(has(report(), c.message)) << c.message;
    const bool ml = c.message.find("METHOD=ML") != std::string::npos;
    // the ML stop comes after the complete MAP stage
    EXPECT_EQ(fs::exists(dir / "theta.par"), ml) << c.message;
    if (ml) {
      EXPECT_TRUE(has(report(), "    TWO-COEFFICIENT CURVE FIRST: MODEL = EXPONENTIAL + LOGISTIC ;"));
      EXPECT_FALSE(fs::exists(dir / "thetai.est"));
    }
    fs::remove(dir / "theta.par");
  }
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// A write that fails half-way (a file-size limit, which holds for every user): the GVD file
// stays as it was and the run stops with the message.
TEST_F(Run, GvdRewriteWriteFailureLeavesTheFile) {
  std::vector<std::vector<double>> rows{{1, 3, 1}, {1, 1, 2}, {2, 2, 3}};
  const std::string bytes = gvdBytes({"grp", "cat", "y"}, rows);
  put("d.gvd", bytes);
  put("g.inp", "OPTIONS ;\nSY = d.gvd ;\nDUMMY = cat ;\nFIXED = intcept ; RESPONSE = y ;\n");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = bytes.size() + 100;  // the rewritten file needs three descriptors more
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int status = run({"g.inp", "run.out"});
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(slurp(dir / "d.gvd"), bytes);
  const auto r = report();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2], "   Unable to write the dummy variables into the file");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 4u);  // d.gvd, g.inp, run.out and tmp: no half-written file is left
}

// An interrupt (SIGTERM) while a GVD file is written: its temporary file goes and the folder
// holds what it held before (the interrupted run's report aside). The file-size limit stops
// the first write past it, and the child turns that signal into the interrupt.
TEST_F(Run, InterruptWhileAGvdFileIsWrittenLeavesNoTemporaryFile) {
  std::vector<std::vector<double>> rows{{1, 3, 1}, {1, 1, 2}, {2, 2, 3}};
  const std::string bytes = gvdBytes({"grp", "cat", "y"}, rows);
  put("d.gvd", bytes);
  put("g.inp", "OPTIONS ;\nSY = d.gvd ;\nDUMMY = cat ;\nFIXED = intcept ; RESPONSE = y ;\n");
  copy("spss/DATA.SAV", "DATA.SAV");
  auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
    found.erase("run.out");
    return found;
  };
  const std::set<std::string> before = names();
  struct Case {
    std::vector<std::string> args;
    rlim_t limit;
  };
  const Case cases[] = {
      {{"g.inp", "run.out"}, bytes.size() + 100},  // d.gvd with the dummy variables
      {{"DATA.SAV", "-SPSS"}, 64},                 // DATA.gvd converted from DATA.SAV
  };
  for (const Case& c : cases) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, [](int) { ::raise(SIGTERM); });
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = c.limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      run(c.args);
      ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << c.args[0];  // an interrupted run ends with status 1
    EXPECT_EQ(names(), before) << c.args[0];
    EXPECT_EQ(slurp(dir / "d.gvd"), bytes);
  }
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// testdata/compare/reference.R: anova() of the two ML fits of sleepstudy, the Wald statistics of
// compare/sleep.con, Orthodont against its saturated four-occasion model (pchisq with ncp and
// uniroot for the RMSEA interval), and the t-squared values of Orthodont with a random intercept.
TEST_F(Run, ModelComparisonContrastsAndEffectSizes) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  copy("multivariate/orthodont.dat", "orthodont.dat");
  copy("compare/sleep.con", "sleep.con");
  const std::string opts = "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 ;\n";
  const std::string sleep = "INFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n";
  put("two.inp", opts + sleep + "ID2 = Subject ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n/*\n" +
                     opts + sleep + "ID2 = Subject ; RANDOM2 = one Days ; RANDOM1 = one ; FIXED = one Days ;\n" +
                     "RESPONSE = Reaction ; CONTRAST = sleep.con ;\n");
  ASSERT_EQ(run({"two.inp", "run.out"}), 0);
  auto r = report();
  const std::string head = "       | Chi-square Statistic for Testing the Fit of   | ";
  EXPECT_EQ(std::count(r.begin(), r.end(), head), 1);  // none after the first problem
  EXPECT_EQ(std::count(r.begin(), r.end(), "         |   NIVOSTAT Module Version 7, April 2004        |"), 1);
  auto box = std::find(r.begin(), r.end(), head);
  ASSERT_LT(box + 8, r.end());
  EXPECT_EQ(box[4], "      -2Log(L)=       1751.9393 with      6  Free Parameters (Current Model)");
  EXPECT_EQ(box[5], "      -2Log(L)=       1794.0786 with      4  Free Parameters (Alternative Model)");
  EXPECT_EQ(box[6], "       Chi-Square=      42.1393, df=      2, p-value=  0.00000");
  EXPECT_FALSE(has(r, "       ROOT MEAN SQUARE ERROR OF APPROXIMATION "));  // q = 10: k = 65
  // contrasts: (0 1), (1 10), then both coefficients
  const double wald[] = {48.551, 523.403, 1588.227};
  int sets = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].rfind("  CHISQ STATISTIC           :", 0) != 0) continue;
    EXPECT_NEAR(std::stod(r[i].substr(29)), wald[sets], 2e-4 * wald[sets]);
    EXPECT_EQ(r[i + 1], std::string("  DEGREES OF FREEDOM        :         ") + (sets == 2 ? "2" : "1"));
    EXPECT_EQ(r[i + 2], "  EXCEEDENCE PROBABILITY    :     0.000");
    ++sets;
  }
  EXPECT_EQ(sets, 3);
  EXPECT_TRUE(has(r, "  TEST OF CONTRAST SET NO.  :         3"));
  EXPECT_TRUE(has(r, "     2  Days           10.46729    10.000"));
  EXPECT_TRUE(has(r, "  " + std::string(44, '-')));  // one contrast
  EXPECT_TRUE(has(r, "  " + std::string(50, '-')));  // two

  // Orthodont, random intercept and slope, against the saturated model of DEVIANCE= and NFREE=
  const std::string ortho = "INFILE = orthodont.dat ;\nINPUT = one sid age distance ;\n";
  put("o.inp", "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 NFREE = 14 DEVIANCE = 430.198264 ;\n" + ortho +
                   "ID2 = sid ; RANDOM2 = one age ; RANDOM1 = one ; FIXED = one age ; RESPONSE = distance ;\n");
  ASSERT_EQ(run({"o.inp", "run.out"}), 0);
  r = report();
  box = std::find(r.begin(), r.end(), head);
  ASSERT_LT(box + 14, r.end());
  EXPECT_EQ(box[6], "       Chi-Square=       9.0133, df=      8, p-value=  0.34117");
  const std::vector<std::string> rmsea(box + 8, box + 14);
  EXPECT_EQ(rmsea, (std::vector<std::string>{"       ROOT MEAN SQUARE ERROR OF APPROXIMATION ",
                                             "       Steiger-Lind : RMSEA = SQRT[(CHISQ-DF)/(N*DF)]",
                                             "       where N, the number of level 2 units=      27", "",
                                             "       Point Estimate     : 0.0685",
                                             "       95.0 Percent C.I.  : ( 0.0000 ; 0.2676)"}));

  // effect sizes with a random intercept; a comparison of equal parameter counts prints the box only
  put("e.inp", "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 EFFECTS = YES NFREE = 4 DEVIANCE = 400 ;\n" + ortho +
                   "ID2 = sid ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one age ; RESPONSE = distance ;\n");
  ASSERT_EQ(run({"e.inp", "run.out"}), 0);
  r = report();
  const auto table = std::find(r.begin(), r.end(), "       | Estimation of Effect Sizes | ");
  ASSERT_LT(table + 20, r.end());
  EXPECT_EQ(table[4], "  COEFFICIENTS      LEVEL     T-SQUARED        APPROX DF    EFFECT SIZE  ");
  EXPECT_EQ(table[6], "  age                  1      116.27377            107        0.72164");
  EXPECT_EQ(table[7], "  one                  2      444.98803             26        0.97201");
  EXPECT_EQ(table[14], "    Level=1: DF equals the number of level1 units - the number of");
  EXPECT_EQ(table[17], "    Level=2: DF equals the number of level2 units - the number of");
  EXPECT_FALSE(has(r, "    Level=3: DF equals the number of level3 units - the number of"));
  box = std::find(r.begin(), r.end(), head);
  ASSERT_LT(box + 4, r.end());
  EXPECT_EQ(box[3], "");
  EXPECT_EQ(box[4], "");
  EXPECT_EQ(box[5], "                +--------------------------------------+ ");

  // weights on: the deviance difference scaled by the mean of the two design factors
  put("w.inp", "OPTIONS MAXITER = 50 CONVERGE = 1.0E-6 NFREE = 3 DEVIANCE = 500 ;\n" + ortho +
                   "ID2 = sid ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one age ; RESPONSE = distance ; WEIGHT2 = one ;\n");
  ASSERT_EQ(run({"w.inp", "run.out"}), 0);
  r = report();
  const double deviance = finalValue(r, " DEVIANCE=", 0, 2), factor = finalValue(r, "  CHI-SQUARE SCALE FACTOR =", 0, 0);
  box = std::find(r.begin(), r.end(), head);
  ASSERT_LT(box + 6, r.end());
  EXPECT_NEAR(std::stod(box[6].substr(19, 12)), (500 - deviance) * factor, 1e-3);
  EXPECT_EQ(box[6].substr(31), ", df=      1, p-value=  0.00000");
}

TEST_F(Run, ContrastFileErrorsStop) {
  copy("sleepstudy/sleep.dat", "sleep.dat");
  struct Case {
    std::string file;  // empty: no contrast file
    std::vector<std::string> tail;
  } cases[] = {
      {"", {" ***********************************************", "   NO FILE EXISTS WITH NAME c.con" + std::string(55, ' '),
            " ***********************************************"}},
      {"3\n1 0 0 1 1 1\n", {"  The number of contrasts must be less  ", "  than the number of fixed coefficients ",
                            " ***************************************"}},
      {"2\n1 0 0 -1\n", {"  can be tested.", " ********************************************", "    "}},
      {"2\n1 1 2 2\n", {"  ERROR IN CALL TO SUBROUTINE INVHS ", "   THIS OCCURRED IN CONTRAST PART   ",
                        " ***********************************"}},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "c.con");
    if (!c.file.empty()) put("c.con", c.file);
    put("s.inp", "OPTIONS MAXITER = 3 ;\nINFILE = sleep.dat ;\nINPUT = one Subject Days Reaction ;\n"
                 "ID2 = Subject ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one Days ; RESPONSE = Reaction ;\n"
                 "CONTRAST = c.con ;\n");
    EXPECT_EQ(run({"s.inp", "run.out"}), 1) << c.file;
    const auto r = report();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()), c.tail) << c.file;
  }
  // an empty file prints the header and no test; a set cut off by the end of the file is not tested
  for (const char* file : {"", "1\n0\n"}) {
    put("c.con", file);
    ASSERT_EQ(run({"s.inp", "run.out"}), 0);
    const auto r = report();
    EXPECT_TRUE(has(r, "            |        TESTING OF CONTRASTS          | "));
    EXPECT_FALSE(has(r, "  TEST OF CONTRAST SET NO.  :         1"));
  }
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

double f64At(const std::string& b, size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
int32_t i32At(const std::string& b, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// testdata/spss/make_data.R: the files written by haven::write_sav
TEST_F(Run, SpssConversionWritesTheNumericVariables) {
  for (const char* f : {"DATA.SAV", "plain.sav", "umiss.sav", "zlib.zsav"}) copy(std::string("spss/") + f, f);
  ASSERT_EQ(run({"DATA.SAV", "-SPSS"}), 0);
  ASSERT_EQ(run({"plain.sav", "-NWIN", "-SPSS"}), 0);
  const std::string gvd = slurp(dir / "DATA.gvd");
  EXPECT_EQ(slurp(dir / "plain.gvd"), gvd);  // uncompressed data give the same file
  ASSERT_EQ(gvd.size(), 128u + 2 * 268 + 6 * 8);
  EXPECT_EQ(gvd.substr(0, 32), std::string("GALVIR DATA SYSTEM FILE") + std::string(9, '\0'));
  EXPECT_EQ(i32At(gvd, 64), 3);
  EXPECT_EQ(i32At(gvd, 68), 2);
  EXPECT_EQ(f64At(gvd, 112), -999999.0);
  EXPECT_EQ(gvd.substr(128, 8), std::string("A") + std::string(7, '\0'));
  EXPECT_EQ(gvd.substr(128 + 268, 8), std::string("B") + std::string(7, '\0'));
  const double rows[] = {1, 3, 2.5, 4, -999999, 5};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(f64At(gvd, 664 + 8 * i), rows[i]) << i;
  EXPECT_FALSE(fs::exists(dir / "DATA.out"));

  // a discrete user-missing value and the values of a missing range are the missing code
  ASSERT_EQ(run({"umiss.sav", "-SPSS"}), 0);
  const std::string u = slurp(dir / "umiss.gvd");
  const double urows[] = {1, -999999, -999999, -999999, 3, 7};
  ASSERT_EQ(u.size(), 128u + 2 * 268 + 6 * 8);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(f64At(u, 664 + 8 * i), urows[i]) << i;

  // the header holds the rows written, whatever the SPSS header's count (-1: not known)
  std::string sav = slurp(dir / "DATA.SAV");
  for (int32_t count : {-1, 5, 2}) {
    std::memcpy(sav.data() + 80, &count, 4);
    put("C.sav", sav);
    ASSERT_EQ(run({"C.sav", "-SPSS"}), 0);
    const std::string c = slurp(dir / "C.gvd");
    const int32_t expect = count == 2 ? 2 : 3;
    EXPECT_EQ(i32At(c, 64), expect) << count;
    EXPECT_EQ(c.size(), 664u + 16u * static_cast<uint32_t>(expect)) << count;
  }

  // files that are not converted: a message, status 1 and no GVD file
  put("T.SAV", slurp(dir / "DATA.SAV").substr(0, 300));
  put("N.SAV", "plain text, not a system file\n");
  struct Bad {
    std::string name, listing, message, gvd;
  } bad[] = {
      {"T.SAV", "T.out", " Unable to read the SPSS file: ", "T.gvd"},
      {"N.SAV", "N.out", " Not an SPSS FILE ", "N.gvd"},
      {"none.sav", "none.out", " The file: none.sav does not exist", "none.gvd"},
      // no ".SAV": "gvd" and "out"
      {"zlib.zsav", "out", " Unable to read the SPSS file: zlib.zsav: SPSS system file compressed with ZLIB (not "
                           "supported): save the file uncompressed", "gvd"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(run({b.name, "-SPSS"}), 1) << b.name;
    const auto r = report(b.listing);
    ASSERT_FALSE(r.empty()) << b.name;
    EXPECT_EQ(r[0].substr(0, b.message.size()), b.message) << b.name;
    EXPECT_FALSE(fs::exists(dir / b.gvd)) << b.name;
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".gvd."), std::string::npos) << e.path();  // no temporary left
}

// The runner of the outside programs, against a stub on the search path.
TEST_F(Run, FirmDeckRunsTheProgramOnThePath) {
  fs::create_directories(dir / "bin");
  put("bin/CATFIRM",
      "#!/bin/sh\necho \"stub run of $1\"\necho \"control deck (input):\"\necho \"$1.dek\"\n"
      "echo \"deck lines: $(wc -l < \"$1.dek\")\"\necho \"summary of $1\" > \"$1.sum\"\nexit 3\n");
  fs::permissions(dir / "bin/CATFIRM", fs::perms::owner_all);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
  const std::string deck = "CATFIRM: a heading line\nSUM ! the summary\n! a comment\na b\n";
  for (const char* stem : {"survey", "x$(touch PWNED)"}) {
    put(std::string(stem) + ".con", deck);
    put(std::string(stem) + ".dat", "");
    EXPECT_EQ(run({std::string(stem) + ".con", "-CATF"}), 0) << stem;
    const auto r = report(std::string(stem) + ".out");
    EXPECT_TRUE(has(r, "                              C A T F I R M ")) << stem;
    EXPECT_TRUE(has(r, " SUM ! the summary")) << stem;  // the deck as written
    EXPECT_TRUE(has(r, " stub run of " + std::string(stem))) << stem;
    EXPECT_TRUE(has(r, " deck lines: 2")) << stem;  // the cleaned copy: "SUM" and "a b"
    EXPECT_FALSE(has(r, " control deck (input):"));
    EXPECT_FALSE(has(r, " " + std::string(stem) + ".dek"));
    EXPECT_TRUE(has(r, " The program CATFIRM ended with exit status 3"));
    EXPECT_TRUE(has(r, "      |  Output of Summary and Error Information  |"));
    EXPECT_TRUE(has(r, " summary of " + std::string(stem)));
    EXPECT_EQ(r.back(), "");
    EXPECT_EQ(r[r.size() - 3], "                      |  END OF ANALYSIS | ");
    for (const char* gone : {".dek", ".024", ".sum"}) EXPECT_FALSE(fs::exists(dir / (std::string(stem) + gone))) << gone;
  }
  EXPECT_FALSE(fs::exists(dir / "PWNED"));

  // a deck of the other program runs nothing; bad decks and a program not on the path stop
  put("other.con", "CONFIRM: heading\nSUM\n");
  put("other.dat", "");
  EXPECT_EQ(run({"other.con", "-CATF"}), 0);
  EXPECT_FALSE(has(report("other.out"), " The program CATFIRM ended with exit status 3"));
  EXPECT_EQ(run({"other.con", "-CONF"}), 1);
  EXPECT_EQ(report("other.out").back().substr(0, 30), " Unable to start the program C");
  put("plain.con", "no heading\n");
  put("plain.dat", "");
  put("deck.dek", deck);
  put("nodata.con", deck);
  struct Bad {
    std::string deck, listing, line;
  } bad[] = {
      {"plain.con", "plain.out", " (2) Input file not a FIRM syntax file or not found"},
      {"deck.dek", "deck.out", "      Rename file extension to .con, .gv2 or .inp, etc."},
      {"nodata.con", "nodata.out", "                       Program Stopped. "},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(run({b.deck, "-CATF"}), 1) << b.deck;
    const auto r = report(b.listing);
    EXPECT_TRUE(has(r, b.line)) << b.deck;
  }
  EXPECT_TRUE(has(report("nodata.out"), " FATAL  ERROR: Cannot find the File:nodata.dat"));
  for (const char* gone : {"plain.dek", "plain.024", "other.dek", "other.024"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// Records of a raw data file: plain lines and the list-directed forms, three values each.
TEST_F(Run, RawDataRecordsAreListDirectedReads) {
  put("d.dat",
      "1 2 3\n"
      "\n   \n4.5 -6e2 7\n"            // blank lines before a record
      "9\n10 11\n"                      // a record over two lines
      "1,2,3\n"
      "2*5 6\n"
      "1.5D1 / 99\n"                     // "/" ends the read: the third value keeps its 0
      "7 8\n9\n");
  State st;
  st.units.open(8, (dir / "d.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
  RecordReader reader(st, 8);
  const std::vector<std::vector<double>> expect{{1, 2, 3}, {4.5, -600, 7}, {9, 10, 11}, {1, 2, 3},
                                                {5, 5, 6}, {15, 0, 0}, {7, 8, 9}};
  std::vector<double> rec;
  for (const auto& e : expect) {
    ASSERT_TRUE(reader.next(rec, 3));
    EXPECT_EQ(rec, e);
  }
  EXPECT_FALSE(reader.next(rec, 3));
  // a line holds one record: a value beyond it (the rest of a decimal comma, say) stops the run
  for (const char* text : {"1 2 3\n4.5 -6e2 7 8\n", "1 2\n3 4 5\n", "1\t2\t3,5\n"}) {
    put("e.dat", text);
    State other;
    other.units.open(8, (dir / "e.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    RecordReader surplus(other, 8);
    EXPECT_ANY_THROW({
      while (surplus.next(rec, 3)) {
      }
    }) << text;
  }
}

// Random records read as records of three values, the vector path on and off: sound records give
// the values the rules of raw data give, bit for bit; a last record drawn from every byte value
// gives its values too, or stops the run naming its line, its field, the value shown visibly and
// the cause the rules give.
TEST_F(Run, FieldsAreReadOrRefusedByTheRulesOfRawData) {
  const int refused = engines::testsupport::checkDrawnFiles(20270104, 3, {}, [this](const engines::testsupport::DrawnFile& f) {
    put("d.dat", f.text);
    State st;
    st.dataName = "d.dat";
    st.units.open(8, (dir / "d.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    RecordReader reader(st, 8);
    std::vector<double> got, rec;
    bool stopped = false;
    try {
      while (reader.next(rec, 3)) got.insert(got.end(), rec.begin(), rec.end());
    } catch (const ErrorStop&) {
      stopped = true;
    }
    EXPECT_TRUE(engines::testsupport::valuesOf(f, got));
    EXPECT_EQ(stopped, f.rules.refused > 0) << f.shown;
    if (f.rules.refused == 0) return;
    const std::string said = engines::testsupport::refusalOf(f).where("d.dat", f.lastLine);
    std::string lines;
    for (const std::string& l : st.lastLines) lines += l + "\n";
    EXPECT_NE(lines.find(said), std::string::npos) << f.shown << ": " << said << "\n" << lines;
  });
  EXPECT_GT(refused, 30);
}

// Plain decimals are read to the correctly rounded double (the C library's strtod as reference),
// short ones and those with too many digits or an exponent alike.
TEST_F(Run, PlainDecimalsAreCorrectlyRounded) {
  const std::vector<std::string> lines{"0.1 0.2 0.3",
                                       "123456789012345 1.23456789012345 -0.000000000000001",
                                       "-0 5. .5",
                                       "1234567890123456 0.1234567890123456789 3.14159265358979312",
                                       "26.5625409408929 1e-5 +7.25",
                                       "0.0000000000000000000001 9007199254740993 -999999999999999.9"};
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  put("d.dat", text);
  State st;
  st.units.open(8, (dir / "d.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
  RecordReader reader(st, 8);
  std::vector<double> rec;
  for (const auto& l : lines) {
    ASSERT_TRUE(reader.next(rec, 3)) << l;
    std::istringstream words(l);
    for (size_t k = 0; k < 3; ++k) {
      std::string w;
      words >> w;
      const double want = std::strtod(w.c_str(), nullptr);
      EXPECT_EQ(rec[k], want) << w;
      EXPECT_EQ(std::signbit(rec[k]), std::signbit(want)) << w;
    }
  }
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

const char* const kLogisStatements =
    "INFILE = logis.dat ;\nINPUT = obs unit t y ;\nID2 = unit ; FIXED = t ; RESPONSE = y ;\nMODEL = LOGISTIC ;\n";

// A fit's end against its peer: where the test of the final point calls a point the solution,
// every printed number is the peer's; where it does not, the warning names a limit that lets the
// fit reach it. The references are kept beside the fixtures: lme4 (mpg/reference.R), lm
// (dyestuff2/make_data.R), nlminb (cef/make_data.R), scipy (gompertz/ls_reference.py), the MAP
// stage's fixed point (logis/map_fixed_point.R).
TEST_F(Run, FinalPointsAgainstTheirPeers) {
  const std::string mpg = "INFILE = mpg.dat ;\nINPUT = one man mod displ yr08 hwy ;\nID3 = man ; ID2 = mod ;\n";
  const std::string slopes = mpg + "RANDOM3 = one displ ; RANDOM2 = one displ ; RANDOM1 = one ;\n"
                                   "FIXED = one displ yr08 ; RESPONSE = hwy ;\n";
  const std::string intercepts = mpg + "RANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\n"
                                       "FIXED = one displ yr08 ; RESPONSE = hwy ;\n";
  const std::string twoLevels = "OPTIONS MAXITER = 100 ;\nINFILE = mpg.dat ;\nINPUT = one man mod displ yr08 hwy ;\nID2 = mod ;\n"
                                "RANDOM2 = one displ ; RANDOM1 = one ;\nFIXED = one displ yr08 ; RESPONSE = hwy ;\n";
  const std::string cef = "INFILE = cef.dat ;\nINPUT = obs unit t y ;\nID2 = unit ; FIXED = t ; RESPONSE = y ;\n"
                          "MODEL = EXPONENTIAL ;\n";
  const std::string dye = "INFILE = dye.dat ;\nINPUT = one batch y ;\nID2 = batch ; RANDOM2 = one ; RANDOM1 = one ;\n"
                          "FIXED = one ; RESPONSE = y ;\n";
  struct Value {
    std::string head;  // the line of the last tables that starts so
    int nth;
    size_t column;
    double reference, tolerance;
  };
  struct Row {
    std::string name, fixture, data, statements;
    int status;
    std::vector<Value> values;
    std::vector<std::vector<double>> theta;  // theta.par, to its five significant digits
    std::vector<std::string> lines;          // the report holds them
    int column = -1;                         // a column of the data (from 0) in other units: times factor
    double factor = 1.0;
  };
  // lme4: three levels, random intercepts and displ slopes; random intercepts only
  const std::vector<Value> lme4Slopes = {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, 1150.0635404890, 5e-10},
                                         {"  one                ", 0, 0, 30.549331429, 5e-6},
                                         {"  displ   /displ", 0, 0, 0.6431073297, 5e-6},
                                         {"  displ   /displ", 1, 0, 0.6019485897, 5e-6},
                                         {"  one     /one", 2, 0, 5.0221277786, 5e-6}};
  const std::vector<Value> lme4Intercepts = {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, 1157.6705234695, 5e-10},
                                             {"  one                ", 0, 0, 31.322063858, 5e-6},
                                             {"  one     /one", 0, 0, 1.123472935, 5e-6},
                                             {"  one     /one", 1, 0, 9.662803709, 5e-6}};
  // lme4: two levels (model within manufacturer ignored), random intercepts and displ slopes
  const std::vector<Value> lme4TwoLevels = {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, 1151.9073666626, 5e-11},
                                            {"  one                ", 0, 0, 30.707342727, 5e-6},
                                            {"  yr08               ", 0, 0, 1.307657303, 5e-6},
                                            {"  one     /one", 0, 0, 41.322397353, 5e-6},
                                            {"  displ   /one", 0, 0, -6.605169194, 5e-6},
                                            {"  displ   /displ", 0, 0, 1.260548712, 5e-6},
                                            {"  one     /one", 1, 0, 5.079400059, 5e-6}};
  // nlminb: each subject's least-squares minimum of b1*exp(-b2*t)
  const std::vector<std::vector<double>> cefFits = {{207.25416, 0.05820619},  {184.85811, 0.046641907},
                                                    {190.05775, 0.035914376}, {274.20152, 0.050353313},
                                                    {342.60929, 0.038760978}, {171.79297, 0.024859767}};
  std::vector<std::vector<double>> cefHours = cefFits;
  for (auto& f : cefHours) f[1] *= 60.0;
  const std::vector<Row> rows = {
      // the test at MAXITER puts the step at some 1e-7 standard errors: the solution, status 0
      {"random slopes at MAXITER = 100", "mpg/mpg.dat", "mpg.dat", "OPTIONS MAXITER = 100 ;\n" + slopes, 0, lme4Slopes},
      // a criterion of 0 is never met: the test asked where the steps no longer shrink decides
      {"random intercepts at CONVERGE = 0", "mpg/mpg.dat", "mpg.dat", "OPTIONS MAXITER = 1000 CONVERGE = 0 ;\n" + intercepts,
       0, lme4Intercepts},
      {"random intercepts at the default limit", "mpg/mpg.dat", "mpg.dat", "OPTIONS ;\n" + intercepts, 0, lme4Intercepts},
      // a step takes the displ variance below 0, where it is held; the likelihood rises from there
      // along the covariance: the matrix is held at rank 1, then 2 (L L'), and the maximum reached
      {"two levels, a slope variance that a step takes below 0", "mpg/mpg.dat", "mpg.dat", twoLevels, 0, lme4TwoLevels},
      // each unit's least-squares start reaches its minimum, the times in minutes and in hours
      {"exponential curves", "cef/cef.dat", "cef.dat", "OPTIONS METHOD = MAP MAXITER = 50 ;\n" + cef, 0, {}, cefFits},
      {"exponential curves, times in hours", "cef/cef.dat", "cef.dat", "OPTIONS METHOD = MAP MAXITER = 50 ;\n" + cef, 0,
       {}, cefHours, {}, 2, 1.0 / 60.0},
      // a Gompertz rate above 1 per unit of time is fitted (the MAP stage of two units ends at
      // its limit)
      {"a fast Gompertz curve", "gompertz/fast.dat", "fast.dat",
       "OPTIONS METHOD = MAP MAXITER = 1 ;\nINFILE = fast.dat ;\nINPUT = obs unit t y ;\nID2 = unit ; FIXED = t ; RESPONSE = y ;\n"
       "MODEL = GOMPERTZ ;\n",
       1, {}, {{97.5528682, 1.992694888, 0.3101477312}, {99.84958794, 2.025076936, 1.522718301}}},
      // a variance held at 0 is 0: -2 ln L is lm's, every printed digit, in other units to the
      // rounding of its sums (a unit of the sixteenth digit)
      {"a batch variance held at 0", "dyestuff2/dye2.dat", "dye.dat", "OPTIONS ;\n" + dye, 0, {},
       {}, {" DEVIANCE= -2*LOG(LIKELIHOOD) =         162.8730366538257",
            " one/one (level 2) is held at 0 (a boundary maximum)."}},
      {"a batch variance held at 0, yields x 1000", "dyestuff2/dye2.dat", "dye.dat", "OPTIONS ;\n" + dye, 0,
       {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, 577.3383533927539, 2.5e-13}}, {}, {}, 2, 1000.0},
      {"a batch variance held at 0, yields x 0.001", "dyestuff2/dye2.dat", "dye.dat", "OPTIONS ;\n" + dye, 0,
       {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, -251.59228008510246, 2.5e-13}}, {}, {}, 2, 0.001},
      {"variances of two levels held at 0", "dyestuff2/dye3.dat", "dye.dat",
       "OPTIONS ;\nINFILE = dye.dat ;\nINPUT = one batch sub y ;\nID3 = batch ; ID2 = sub ;\n"
       "RANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ; FIXED = one ; RESPONSE = y ;\n",
       0, {{" DEVIANCE= -2*LOG(LIKELIHOOD) =", 0, 0, 162.87303665382575, 2.5e-13}}, {},
       {" one/one (level 3) and one/one (level 2) are held at 0 (a boundary maximum)."}},
      // the MAP stage's limit of 10 x MAXITER passes in 64 bits
      {"MAXITER far above the passes", "logis/logis.dat", "logis.dat",
       "OPTIONS METHOD = MAP MAXITER = 214748365 ;\n" + std::string(kLogisStatements), 0, {}, {},
       {" Convergence in   16 iterations", "                 b1       20.75734"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string data = slurp(kData + row.fixture);
    if (row.column >= 0) data = engines::testsupport::scaleColumn(data, row.column, row.factor);
    put(row.data, data);
    put("s.inp", row.statements);
    fs::remove(dir / "theta.par");
    ASSERT_EQ(run({"s.inp", "run.out", "-NWIN"}), row.status);
    const auto r = report();
    if (row.status == 0) {
      EXPECT_EQ(std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.find("W_A_R_N_I_N_G") != l.npos; }),
                r.end());
    }
    for (const Value& v : row.values)
      EXPECT_NEAR(finalValue(r, v.head, v.nth, v.column), v.reference, v.tolerance * std::max(1.0, std::fabs(v.reference)))
          << v.head << " " << v.nth;
    for (const auto& l : row.lines) EXPECT_TRUE(has(r, l)) << l;
    EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](const std::string& l) { return l.find("STPCON") != l.npos; }));
    if (!row.theta.empty()) {
      std::istringstream theta(slurp(dir / "theta.par"));
      for (const auto& fit : row.theta)
        for (double want : fit) {
          double got = 0.0;
          ASSERT_TRUE(theta >> got);
          // five significant digits: half a unit of the fifth
          EXPECT_NEAR(got, want, 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(want))) - 4) * 1.0001) << want;
        }
    }
  }
}

// A limit that ends the iterations short of their solution names one that lets them reach it:
// run again at that limit, the fit ends there with status 0.
TEST_F(Run, TheAdvisedLimitReachesTheSolution) {
  copy("mpg/mpg.dat", "mpg.dat");
  copy("logis/logis.dat", "logis.dat");
  const struct {
    std::string statements, advice;
  } cases[] = {
      {"OPTIONS MAXITER = 4 ;\nINFILE = mpg.dat ;\nINPUT = one man mod displ yr08 hwy ;\nID3 = man ; ID2 = mod ;\n"
       "RANDOM3 = one ; RANDOM2 = one ; RANDOM1 = one ;\nFIXED = one displ yr08 ; RESPONSE = hwy ;\n",
       " W_A_R_N_I_N_G: The IGLS iterations stopped short of their solution: at the rate their steps shrink, this fit "
       "needs MAXITER = "},
      {"OPTIONS METHOD = MAP MAXITER = 1 ;\n" + std::string(kLogisStatements),
       " W_A_R_N_I_N_G: The MAP stage stopped short of its solution: raise MAXITER to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.advice);
    put("s.inp", c.statements);
    ASSERT_EQ(run({"s.inp", "run.out", "-NWIN"}), 1);
    const auto r = report();
    const auto line = std::find_if(r.begin(), r.end(), [&](const std::string& l) { return l.rfind(c.advice, 0) == 0; });
    ASSERT_NE(line, r.end());
    const int limit = std::stoi(line->substr(c.advice.size()));
    std::string again = c.statements;
    const size_t at = again.find("MAXITER = ") + 10;
    again.replace(at, again.find(' ', at) - at, std::to_string(limit));
    put("s.inp", again);
    EXPECT_EQ(run({"s.inp", "run.out", "-NWIN"}), 0) << limit;
  }
}

}  // namespace
}  // namespace nivostat
