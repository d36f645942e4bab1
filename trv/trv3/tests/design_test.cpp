// The unit design matrices and the variance-component routines of the
// three-level estimation, on small hand-made cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/errors.h"
#include "estimation/fit.h"
#include "run_support.h"

namespace design_test {

using trv::trv3::not_given;

TEST(Trv3sDesign, Level2AndLevel3Designs) {
  trv::trv3::RunSettings s;
  s.mdm.n1 = 2;
  s.mdm.n2 = 3;
  s.mdm.n3 = 1;
  s.mdm.l3_data = {7.0, 9.0};  // two level-3 units
  trv::trv3::allocate_model_tables(s, 1);
  s.model(0, 0) = 1;
  s.model(0, 1) = 1;
  // P0 = B00 + B01 W1; P1 = B10 + B11 W2 + B12 W3.
  const int eq2[2][3] = {{0, 1, -99}, {0, 2, 3}};
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 3; ++k) s.eq2(0, c, k) = eq2[c][k];
  }
  // B00 = G000 + G001 Z; the other level-2 coefficients have intercepts only.
  s.eq3(0, 0, 0) = 0;
  s.eq3(0, 0, 1) = 1;
  for (int r = 1; r < 5; ++r) s.eq3(0, r, 0) = 0;
  const trv::trv3::ModelMap m = trv::trv3::make_model_map(s);
  ASSERT_EQ(m.P, 2);
  ASSERT_EQ(m.B, 5);
  ASSERT_EQ(m.G, 6);
  const double l2[3] = {1.5, 2.5, 3.5};
  std::vector<double> x(10);
  trv::trv3::build_level2_design(s, m, l2, x.data());
  EXPECT_EQ(x, (std::vector<double>{1.0, 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 2.5, 3.5}));
  std::vector<double> w(30);
  trv::trv3::build_level3_design(s, m, 1, w.data());
  std::vector<double> expected(30, 0.0);
  expected[0] = 1.0;
  expected[1] = 9.0;
  for (int r = 1; r < 5; ++r) expected[static_cast<std::size_t>(r * 6 + r + 1)] = 1.0;
  EXPECT_EQ(w, expected);
}

TEST(Trv3sDesign, ExtrapolationOfTheTaus) {
  // One 1 x 1 Tau(pi) and one 1 x 1 Tau(beta), no sigma^2 ratio: r is the mean
  // of the two ratios of the last changes.
  struct Case {
    double pi[3], beta[3];  // current, previous, before previous
    int result;
    double r, pi_after;
  };
  const Case cases[] = {
      // ratios that binary fractions hold exactly, on both sides of the limits 0.01 and 0.985
      {{1.984375, 1.0, 0.0}, {1.984375, 1.0, 0.0}, 1, 0.984375, 64.0},
      {{1.0078125, 1.0, 0.0}, {1.0078125, 1.0, 0.0}, 0, 0.0078125, 1.0078125},
      {{1.9921875, 1.0, 0.0}, {1.9921875, 1.0, 0.0}, 0, 0.9921875, 1.9921875},
      {{0.5, 0.5, 0.5}, {1.5, 1.0, 0.0}, 0, std::nan(""), 0.5},  // a held element: 0/0
      {{3.0, 0.0, 1.0}, {1.5, 1.0, 0.0}, 1, 0.5, 3.0},            // previous value 0: left out
  };
  for (const Case& c : cases) {
    double tpi[1] = {c.pi[0]}, tb[1] = {c.beta[0]};
    double r = 0.0;
    const int result = trv::trv3::extrapolate_taus(1, 1, r, tpi, &c.pi[1], &c.pi[2], tb, &c.beta[1], &c.beta[2]);
    EXPECT_EQ(result, c.result) << c.pi[0];
    if (std::isnan(c.r)) {
      EXPECT_TRUE(std::isnan(r));
    } else {
      EXPECT_NEAR(r, c.r, 1e-12);
    }
    EXPECT_NEAR(tpi[0], c.pi_after, 1e-9);
  }
}

TEST(Trv3sDesign, TauConstraintsAndGivenValues) {
  // 3 x 3: the equality set {(1,1), (2,2), (3,3)} holding 1, 2 and 3 becomes 2 everywhere.
  std::vector<double> tau = {1.0, 0.4, 0.5, 0.4, 2.0, 0.6, 0.7, 0.6, 3.0};
  trv::trv3::apply_tau_constraints(3, tau.data(), {1, 0, -1, 0, 0, -1});
  EXPECT_EQ(tau, (std::vector<double>{2.0, 0.4, 0.7, 0.4, 2.0, 0.6, 0.7, 0.6, 2.0}));
  std::vector<double> given = {not_given, 0.25, not_given, 0.25, not_given, not_given, not_given, not_given, 5.0};
  trv::trv3::apply_tau_estimates(3, tau.data(), given);
  EXPECT_EQ(tau, (std::vector<double>{2.0, 0.25, 0.7, 0.25, 2.0, 0.6, 0.7, 0.6, 5.0}));
}

// A per-unit record that cannot be read back ends the run with code 4 and the stream's name.
TEST(Trv3sDesign, ShortUnitRecordIsCode4) {
  for (const bool in_memory : {true, false}) {
    trv::Engine e(trv3_test::quiet_params());
    std::FILE* console = std::tmpfile();
    e.console.out = console;
    trv::trv3::UnitStream stream;
    stream.open(e, "ata_file", in_memory);
    const double values[2] = {1.0, 2.0};
    stream.write(values, 2);
    stream.rewind();
    double back[3] = {0.0, 0.0, 0.0};
    int status = -1;
    try {
      stream.read(back, 3);
    } catch (const trv::RunEnd& end) {
      status = end.status;
    }
    EXPECT_EQ(status, 4) << in_memory;
    std::rewind(console);
    char text[128] = {};
    EXPECT_NE(std::fgets(text, sizeof text, console), nullptr);
    EXPECT_STREQ(text, " Unexpected end of file on read: ata_file\n");
    e.console.out = stdout;
    std::fclose(console);
  }
}

}  // namespace design_test
