// Variance-known estimation on an MDM file made in memory.  The estimates
// themselves are checked against an independent REML fit in the process
// tests of TRV2S (est_vknown); here: degrees of freedom, unusable units, the
// run without iterations and the level-2 residual file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "base_test_support.h"
#include "data/mdm_file.h"
#include "estimation/vknown.h"
#include "model/model_spec.h"
#include "model/report_head.h"

namespace trv {
namespace {

using testing::MemoryConsole;

constexpr int units = 40;

// 40 groups of three statistics with diagonal variances 0.1; group 7 has a
// zero variance matrix (not invertible).  One level-2 variable Z.
std::vector<unsigned char> vknown_mdm(const Engine& e) {
  MdmData mdm;
  mdm.l1_var_count = 3;
  mdm.l2_var_count = 1;
  mdm.group_count = units;
  mdm.vknown = 1;
  mdm.max_group_size = 1;
  mdm.l1_names = {intercept_name(1), make_var_name("d1"), make_var_name("d2"), make_var_name("d3")};
  mdm.l2_names = {intercept_name(2), make_var_name("z")};
  ByteWriter out;
  write_mdm_header(out, e.params.mdm_magic, e.params.mdm_version, mdm);
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 6001) / 1000.0 - 3.0;
  };
  for (int j = 0; j < units; ++j) {
    char id[13] = {};
    std::snprintf(id, sizeof id, "%12s", ("G" + std::to_string(j)).c_str());
    out.write(id, 13);
    for (int k = 0; k < 3; ++k) out.write_f64(next());
    const double v = j == 7 ? 0.0 : 0.1;
    for (double value : {v, 0.0, v, 0.0, 0.0, v}) out.write_f64(value);
    out.write_f64(next());
  }
  return out.memory();
}

class VknownRun : public ::testing::Test {
 protected:
  VknownRun() : e(trv2_params()), con(e) {
    report = ::open_memstream(&buffer, &size);
    e.report.stream = report;
    e.run.full_output = 0;
    e.mdm_in = std::make_unique<ByteReader>(vknown_mdm(e), "vk.mdm");
    read_mdm_header(e);
    allocate_model_arrays(m, e.mdm);
    reset_model_defaults(m, true);
    for (int k = 1; k <= 3; ++k) m.role(0, k) = 1;
    m.l2_predictors(0, 0)[0] = 0;
    m.l2_predictors(0, 1)[0] = 0;
    m.l2_predictors(0, 1)[1] = 1;
    m.l2_predictors(0, 2)[0] = 0;
    m.coef_count = 3;
    m.fixed_effect_count = 4;
    m.max_iterations = 0;
  }
  ~VknownRun() override {
    e.report.stream = nullptr;
    std::fclose(report);
    std::free(buffer);
  }
  std::string text() {
    std::fflush(report);
    return std::string(buffer, size);
  }
  VknownResult run() {
    labels = make_table_labels(e, m, ReportLabels{}, {});
    return estimate_vknown_model(e, m, labels);
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  Engine e;
  MemoryConsole con;
  ModelSpec m;
  TableLabels labels;
  std::FILE* report = nullptr;
  char* buffer = nullptr;
  std::size_t size = 0;
};

// Without iterations: starting values only, the final tables with the
// starting gamma, a deviance of 0; the unusable group is listed.
TEST_F(VknownRun, NoIterationsShowsTheStartingValues) {
  const VknownResult r = run();
  const std::string t = text();
  EXPECT_EQ(r.usable, units - 1);
  EXPECT_NE(t.find("\f STARTING VALUES\n\n Tau(0)\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("(Based on starting values of covariance components)"), std::string::npos);
  EXPECT_EQ(t.find("ITERATION"), std::string::npos);
  EXPECT_NE(t.find(" Deviance                       = 0.000000\n"), std::string::npos);
  EXPECT_TRUE(t.ends_with("The following groups have been deleted from the analysis:\n7, \n")) << t;
  // Coefficient 0: J - q0 = 39; coefficients 1 (q = 2) and 2 (q = 1):
  // (J - q) / (p - 1) = 19 with integer division.
  EXPECT_EQ(count(t, "      39    "), 1) << t;
  EXPECT_EQ(count(t, "      19    "), 3) << t;
  // The variance components use J' = 39 units.
  EXPECT_NE(t.find("    38  "), std::string::npos);
  EXPECT_NE(t.find("    37  "), std::string::npos);
}

// A few iterations: the table based on the starting values, the likelihood
// lines of iterations 1 to 3 and the closing block with the dotted lines.
TEST_F(VknownRun, IterationLimitClosesWithTheIterationBlock) {
  m.max_iterations = 3;
  const VknownResult r = run();
  const std::string t = text();
  EXPECT_EQ(r.iterations, 3);
  EXPECT_FALSE(r.converged);
  std::size_t at = 0;
  for (const std::string& part :
       {std::string("(Based on starting values of covariance components)\n"),
        std::string("\nThe value of the likelihood function at iteration 1 = "),
        std::string("\nThe value of the likelihood function at iteration 2 = "),
        std::string(51, ' ') + ".\n" + std::string(51, ' ') + ".\n" + std::string(51, ' ') + ".\n",
        std::string("\f******* ITERATION 3 *******\n\n"), std::string("\nThe value of the likelihood function at iteration 3 = "),
        std::string(" Final estimation of fixed effects:\n")}) {
    const std::size_t found = t.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << t;
    at = found + part.size();
  }
  // The deviance is minus the iteration's likelihood value L (twice the log-likelihood).
  char deviance[64];
  std::snprintf(deviance, sizeof deviance, " Deviance                       = %lf\n", -r.log_likelihood);
  EXPECT_NE(t.find(deviance), std::string::npos) << deviance;
}

TEST_F(VknownRun, ResidualFileHasOneRecordPerUsableGroup) {
  testing::TempDirScope dir;
  m.max_iterations = 20;
  m.resfil2_on = 1;
  m.resfil2_name = dir.path() + "/res2.dat";
  m.l2_resfile2_vars[1] = 1;
  run();
  std::ifstream in(m.resfil2_name);
  std::stringstream s;
  s << in.rdbuf();
  const std::string file = s.str();
  EXPECT_TRUE(file.starts_with("SAVE RESFIL2\nLRECL=255\nINPUT (ID$,CHIPCT,MDIST,\nEBD1    ,EBD2    ,EBD3    ,\n"
                               "OLD1    ,OLD2    ,OLD3    ,\nFVD1    ,FVD2    ,FVD3    ,\n       Z, \n\n"
                               "),($12,2*#11,/ 3*#11/ 3*#11/ 3*#11,/ 1*#12)\nRUN\n"))
      << file;
  // 39 records of five lines each after the 10 header lines.
  EXPECT_EQ(count(file, "\n"), 10 + 5 * (units - 1));
  EXPECT_EQ(file.find("          G7"), std::string::npos);
  EXPECT_NE(file.find("          G8"), std::string::npos);
}

}  // namespace
}  // namespace trv
