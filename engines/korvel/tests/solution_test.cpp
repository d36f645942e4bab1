// The printed solution: the messages on the state of the minimisation, the note on matrices
// equal in the next group, the block order of the combined error matrix and its printing with
// standard errors and squared multiple correlations.
#include <gtest/gtest.h>

#include <cmath>

#include "driver_test_util.h"
#include "output/solution.h"

namespace korvel {
namespace {

using drivertest::TempDir;

class Solution : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.dim.slot(slot::ND) = 3;
    st.form.numberFormat = "(F11.3)";
    st.form.numberFormat.resize(16, ' ');
    st.form.w(7) = 1;
    ASSERT_TRUE(st.labels.allocate(40));
    st.labels.setText80(1, "A small problem");
    st.dim.slot(slot::TXT) = 1;
    st.dim.slot(slot::NG) = 1;
    st.dim.slot(slot::NOI) = 1;
    for (int m = 1; m <= 12; ++m) st.dim.mpat(m) = -1;  // no matrix to print
    const char* names[12] = {"LAMBDA-Y", "LAMBDA-X", "BETA", "GAMMA", "PHI", "PSI",
                             "THETA-EPS", "THETA-DELTA", "TAU-Y", "TAU-X", "ALPHA", "KAPPA"};
    for (int m = 0; m < 12; ++m) {
      st.mlab.names[static_cast<size_t>(m)] = names[m];
      st.mlab.names[static_cast<size_t>(m)].resize(12, ' ');
    }
  }
  std::vector<std::string> printed() {
    st.units.flush(3);
    auto all = drivertest::lines(drivertest::readFile(dir.file("report.out")));
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  TempDir dir;
  State st;
  size_t seen = 0;
};

TEST_F(Solution, MessagesOnTheStateOfTheMinimisation) {
  const std::string title = " A small problem" + std::string(64, ' ');
  const std::string ml = "KORVEL Estimates (Maximum Likelihood)";
  const std::string inter = " KORVEL Estimates(Intermediate Solution)";
  struct Case {
    int status, iterations, ad;
    std::vector<std::string> messages;
    std::string heading;
  } cases[] = {
      {0, 37, 50, {"", " Number of Iterations = 37"}, " " + ml},
      {3, 12, 0, {"", " Number of Iterations = 12"}, " " + ml},  // AD=OFF: 3 counts as 0
      {2, 5, 50,
       {"", " W_A_R_N_I_N_G: Serious problems were encountered during minimization.",
        "                 Unable to continue iterations. Check your model and data."},
       inter},
      {3, 5, 50,
       {"", " W_A_R_N_I_N_G: Serious problems were encountered during minimization.",
        "                 Unable to continue iterations. Check your model and data."},
       inter},
      {4, 251, 50,
       {"", " W_A_R_N_I_N_G: The solution has not converged after 250 iterations.",
        "                The following solution is preliminary and is provided only",
        "                for the purpose of tracing the source of the problem.",
        "                Setting IT>250 may solve the problem."},
       inter},
      {5, 9, 50, {"", " W_A_R_N_I_N_G: Time limit exceeded"}, inter},
      {6, 9, 20,
       {"", " W_A_R_N_I_N_G: The solution was found non-admissible after  20 iterations.",
        "                The following solution is preliminary and is provided only",
        "                for the purpose of tracing the source of the problem.",
        "                Setting AD> 20 or AD=OFF may solve the problem"},
       inter},
      {1, 3, 50, {}, inter},  // no message, but an intermediate solution
  };
  for (const auto& c : cases) {
    st.fsp.iter = c.iterations;
    st.conv.w(6) = c.ad;
    std::string heading = ml;
    heading.resize(1024, ' ');
    psol(st, heading, 256, solmode::EstimatesOnly, c.status, 1, 0);
    std::vector<std::string> expected = {"", "", title};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    expected.push_back("");
    expected.push_back(c.heading);
    EXPECT_EQ(printed(), expected) << "status " << c.status;
  }
}

TEST_F(Solution, AllParametersFixed) {
  st.dim.slot(slot::NOI) = 0;
  std::string heading = "Parameter Specifications";
  psol(st, heading, 6, 1, -1, 1, 0);
  const auto rec = printed();
  ASSERT_GE(rec.size(), 2u);
  EXPECT_EQ(rec[rec.size() - 2], "");
  EXPECT_EQ(rec.back(), " N_O_T_E:  All model parameters are fixed.");
}

TEST_F(Solution, MatrixEqualInTheNextGroup) {
  // stride 3: the same matrix of the next group three positions further on
  struct Case {
    std::vector<double> a;
    std::vector<int32_t> p;
    int result;
    bool note;
  } cases[] = {
      {{0.5, 1.0, 9.0, 0.5, 1.0 + 5e-7}, {1, 2, 0, 1, 2}, 1, true},  // equal within 1e-6
      {{0.0, 0.0, 9.0, 0.0, 0.0}, {0, 0, 0, 0, 0}, 1, false},       // all zero: silent
      {{0.5, 1.0, 9.0, 0.5, 1.0}, {1, 2, 0, 1, 3}, 0, false},       // other parameter
      {{0.5, 1.0, 9.0, 0.5, 1.1}, {1, 2, 0, 1, 2}, 0, false},       // other value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chkinv(st, c.a, c.p, 3, "LAMBDA-Y    ", 2), c.result);
    const auto rec = printed();
    if (c.note) {
      EXPECT_EQ(rec, (std::vector<std::string>{"", " LAMBDA-Y EQUALS LAMBDA-Y IN THE FOLLOWING GROUP"}));
    } else {
      EXPECT_TRUE(rec.empty());
    }
  }
}

TEST_F(Solution, SplitIntoBlocks) {
  // one y- and two x-variables: packed (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
  const std::vector<double> a = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15};
  const std::vector<int32_t> p = {7, 8, 9, 10, 11, 12};
  std::vector<double> copy;
  std::vector<int32_t> icopy;
  splitm(a, p, 1, 2, solmode::Estimates, copy, icopy, {}, 0);
  // y-block; x-rows by the y-column; x-block
  EXPECT_EQ(copy, (std::vector<double>{1, 2, 4, 3, 5, 6}));
  splitm(a, p, 1, 2, 1, copy, icopy, {}, 0);
  EXPECT_EQ(icopy, (std::vector<int32_t>{7, 8, 10, 9, 11, 12}));
  // expected changes at distance 6, and their completely standardized form ec * sd_i * sd_j
  const std::vector<double> sd = {1, 2, 3};
  splitm(a, p, 1, 2, solmode::ModIndicesStd, copy, icopy, sd, 6);
  ASSERT_EQ(copy.size(), 18u);
  EXPECT_EQ(std::vector<double>(copy.begin(), copy.begin() + 6), (std::vector<double>{1, 2, 4, 3, 5, 6}));
  EXPECT_EQ(std::vector<double>(copy.begin() + 6, copy.begin() + 12),
            (std::vector<double>{10, 11, 13, 12, 14, 15}));
  EXPECT_EQ(std::vector<double>(copy.begin() + 12, copy.end()),
            (std::vector<double>{10, 22, 39, 48, 84, 135}));
  // no y-variables: the matrix stays in packed order
  splitm(a, p, 0, 3, solmode::Estimates, copy, icopy, {}, 0);
  EXPECT_EQ(copy, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Solution, CombinedErrorMatrixInThreeBlocks) {
  st.dim.slot(slot::IP) = 1;
  st.dim.slot(slot::IQ) = 2;
  st.dim.slot(slot::PPQ2) = 6;
  st.dim.mpat(mat::TE) = 0;
  st.dim.mpat(mat::TD) = 0;
  ASSERT_TRUE(st.work.allocate(10));
  // the fitted covariance matrix for the squared multiple correlations
  const double sigma[6] = {2.0, 0.5, 4.0, 0.5, 1.0, 5.0};
  for (int k = 0; k < 6; ++k) st.work[k + 1] = sigma[k];
  st.dim.slot(slot::SIG) = 1;
  const std::vector<std::string> names = {"      Y1", "      X1", "      X2"};
  const LabelList labels(names);
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};
  const std::vector<int32_t> p = {1, 2, 3, 4, 5, 6};
  std::vector<double> c(21, 0.0);
  for (int k = 1; k <= 6; ++k) c[static_cast<size_t>(k * (k + 1) / 2 - 1)] = k * k;  // SE k
  ErrorMatrix e;
  e.a = a;
  e.p = p;
  e.c = c;
  e.d = 1.0;
  ptheps(st, e, 1, 2, 1, 2, solmode::Estimates, labels);
  const auto rec = printed();
  std::vector<std::string> titles;
  for (const auto& r : rec)
    if (r.size() > 9 && r.substr(0, 9) == std::string(9, ' ') && std::isalpha(static_cast<unsigned char>(r[9])))
      titles.push_back(r.substr(9));
  EXPECT_EQ(titles, (std::vector<std::string>{"THETA-EPS", "Squared Multiple Correlations for Y - Variables",
                                              "THETA-DELTA-EPS", "THETA-DELTA",
                                              "Squared Multiple Correlations for X - Variables"}));
  // standard errors: the parameter of each element's place in the combined matrix
  std::vector<std::string> se;
  for (const auto& r : rec)
    if (r.find('(') != std::string::npos) se.push_back(r);
  EXPECT_EQ(se, (std::vector<std::string>{
                    "             (1.000)",             // (1,1)
                    "             (2.000)",             // x1 on y1: position 2
                    "             (4.000)",             // x2 on y1: position 4
                    "             (3.000)",             // (x1,x1): position 3
                    "             (5.000)    (6.000)",  // (x2,x1), (x2,x2): positions 5, 6
                }));
  // R2 = 1 - error variance / fitted variance: 1 - 1/2; 1 - 3/4 and 1 - 6/5
  const auto smcY = std::find(rec.begin(), rec.end(), "         Squared Multiple Correlations for Y - Variables");
  ASSERT_NE(smcY, rec.end());
  EXPECT_EQ(*(smcY + 4), std::string(9, ' ') + "      0.500");
  EXPECT_EQ(rec.back(), std::string(9, ' ') + "      0.250     -0.200");
}

TEST_F(Solution, SquaredMultipleCorrelations) {
  st.dim.slot(slot::M) = 3;
  st.dim.slot(slot::IP) = 0;
  st.dim.slot(slot::IQ) = 0;
  const std::vector<std::string> names = {"    ETA1", "    ETA2", "    ETA3"};
  const std::vector<double> v = {2.0, 0.0, 4.0}, e = {0.5, 1.0, 1.0}, mu = {1.0, 0.0, 0.0};
  detcoe(st, 5, v, e, {}, LabelList(names));
  auto rec = printed();
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[1], "         Squared Multiple Correlations for Structural Equations");
  EXPECT_EQ(rec[5], std::string(9, ' ') + "      0.750       - -       0.750");  // zero variance: 0
  // with the latent means in the moments the variance loses the squared mean
  st.lamm.w(1) = 1;
  detcoe(st, 6, v, e, mu, LabelList(names));
  rec = printed();
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[1], "         Squared Multiple Correlations for Reduced Form");
  EXPECT_EQ(rec[5], std::string(9, ' ') + "      0.500       - -       0.750");
}

TEST_F(Solution, DivisorOfTheStandardErrors) {
  st.dim.slot(slot::NOBS) = 300;
  st.dim.slot(slot::N) = 3;
  EXPECT_EQ(seDivisor(st), 300.0);  // latent variables: NO
  st.outp.w(14) = 1;               // observed variables only: NO - regressors
  EXPECT_EQ(seDivisor(st), 300.0);  // (no y-variable: the x-variables predict nothing)
  st.dim.slot(slot::M) = 1;         // (no GA: the x-variables predict nothing)
  EXPECT_EQ(seDivisor(st), 300.0);
  st.dim.mpat(mat::GA) = 1;         // GA not laid out: every x-variable counted
  EXPECT_EQ(seDivisor(st), 297.0);
  st.dim.slot(slot::NOBS) = 2;
  EXPECT_EQ(seDivisor(st), 1.0);  // at least 1
  const std::vector<double> c = {4.0, 0.0, 9.0};
  EXPECT_DOUBLE_EQ(standardError(c, 2, 1.0), 3.0);
  EXPECT_DOUBLE_EQ(standardError(c, 1, 4.0), 1.0);
  EXPECT_EQ(standardError(c, 3, 1.0), 0.0);  // outside the matrix
}

}  // namespace
}  // namespace korvel
