// FA ... PO and FA ... UB runs on psych::bfi N1-N5 (testdata/ordinal: make_bfi.R writes
// bfi_n.raw; bfi_pom.R prints the reference values into bfi_pom.out: polycor's two-step
// polychoric correlations and an independent maximum-likelihood fit of the one-factor graded
// logistic model).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "ordinal";

std::vector<std::string> readLines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

// Takes the first line that starts with prefix. If there is none the test is marked as failed but
// goes on with 0.
double valueAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) return std::atof(l.c_str() + prefix.size());
  ADD_FAILURE() << "no line " << prefix;
  return 0.0;
}

}  // namespace

TEST(OrdinalFactorAnalysisRun, BfiNeuroticism) {
  struct Case {
    const char* line;
    const char* model;  // file name of the model file and of BIVFITS
  };
  for (const Case c : {Case{"FA NF=1 PO", "POM"}, Case{"FA NF=3 UB", "UBN"}}) {
    SCOPED_TRACE(c.line);
    // Each pass gets a folder of its own, so the second cannot find output left by the first; the
    // check that MULFITS.UBN is absent relies on this.
    const galvir::testsupport::Folder folder;
    const fs::path dir = folder.path();
    fs::copy_file(kData / "bfi_n.raw", dir / "bfi_n.raw");
    // The temporary stream is destroyed at the end of this statement, which closes the job file
    // before galvirMain opens it.
    std::ofstream(dir / "job.gv2", std::ios::binary)
        << "Neuroticism\nDA NI=5\nLA\nN1 N2 N3 N4 N5\nRA FI=bfi_n.raw\nOR ALL\n" << c.line << "\nOU MA=KM\n";
    galvir::State st;
    ASSERT_EQ(galvir::galvirMain(st, {(dir / "job.gv2").string(), (dir / "job.out").string()}), 0);
    const std::vector<std::string> out = readLines(dir / "job.out");
    // The model file takes its stem from the raw data file, not from the job.
    const std::vector<std::string> model = readLines(dir / (std::string("bfi_n.") + c.model));
    ASSERT_FALSE(model.empty());
    EXPECT_TRUE(fs::exists(dir / (std::string("BIVFITS.") + c.model)));
    for (const auto& lines : {out, model})
      for (const std::string& l : lines) EXPECT_EQ(l.find("NaN"), std::string::npos) << l;
    // polychor(ML = FALSE): N2,N1 0.7635; N5,N4 0.4398
    const auto poly = std::find(model.begin(), model.end(), " Polychoric Correlations ");
    ASSERT_NE(poly, model.end());
    // poly[k] is the row of variable Nk, counted from the heading line.
    EXPECT_EQ(poly[2], "       N2    0.764    1.000");
    // A name field of 9 characters and four values of 9 each: the comparison stops before the
    // diagonal.
    EXPECT_EQ(poly[5].substr(0, 9 + 4 * 9), "       N5    0.418    0.387    0.470    0.440");
    if (std::string(c.model) == "POM") {
      EXPECT_TRUE(has(out, "Ordinal Factor Analysis with 1 Factor Estimated under POM Model"));
      // independent ML fit: log likelihood -21079.665; 1453 patterns, 30 parameters
      EXPECT_NEAR(valueAfter(model, " Maximum Log Likelihood  = "), -21079.665, 0.05);
      // The degrees of freedom are patterns - 1 - parameters: 1453 - 1 - 30 = 1422.
      EXPECT_NE(std::find_if(model.begin(), model.end(),
                             [](const std::string& l) { return l.rfind(" LR Chi-square  with  1422 Degrees", 0) == 0; }),
                model.end());
      // Searches from the end, so the last table under this title is used.
      const auto stdl = std::find(model.rbegin(), model.rend(), " Standardized Factor Loadings Lambda_ij ");
      ASSERT_NE(stdl, model.rend());
      // base() of a reverse iterator points one element further on, which here is the line after
      // the title.
      const auto at = stdl.base();  // first loading line
      const double ref[5] = {0.9527, 0.9453, 0.8973, 0.7879, 0.7447};
      // Skips the 9 characters of the variable name, since atof would stop at its first letter.
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::atof(at[i].c_str() + 9), ref[i], 0.01) << at[i];
      EXPECT_TRUE(fs::exists(dir / "MULFITS.POM"));
    } else {
      EXPECT_TRUE(has(out, "Ordinal Factor Analysis with 3 Factors Estimated under UBN Model"));
      EXPECT_TRUE(has(model, " The model is estimated by UBN"));
      // UBN must not leave a MULFITS file, whereas POM has to write one.
      EXPECT_FALSE(fs::exists(dir / "MULFITS.UBN"));
      for (const std::string& l : model) EXPECT_EQ(l.find("Iterations in XSTEDE"), std::string::npos);
    }
  }
}
