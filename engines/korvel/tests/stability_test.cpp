// Stability index, standard errors of effects and common-metric scales (closed forms).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "output/stability.h"
#include "r2_fixture.h"

namespace korvel {
namespace {

TEST(Power, StabilityIndexAndItsFailure) {
  struct Case {
    int m;
    std::vector<double> a;
    double lambda;
    std::string line;  // last report record, "" for none
  };
  const std::vector<Case> cases = {
      {2, {0.25, 0.0, 0.0, 0.5}, 0.5, "    Largest Eigenvalue of B*B' (Stability Index) is   0.500"},
      // B B' of B = [[0, .6], [.8, 0]]: diag(.36, .64)
      {2, {0.36, 0.0, 0.0, 0.64}, 0.64, "    Largest Eigenvalue of B*B' (Stability Index) is   0.640"},
      // [[2,1],[1,2]]: eigenvalues 3 and 1
      {2, {2.0, 1.0, 1.0, 2.0}, 3.0, "    Largest Eigenvalue of B*B' (Stability Index) is   3.000"},
      // B = 0: the failure message
      {2, {0.0, 0.0, 0.0, 0.0}, 0.0, " BETA*BETA' is not Pos. Def., Stability Index cannot be Computed"},
      {1, {0.7}, 0.0, ""},
  };
  for (const Case& c : cases) {
    r2test::ReportState rs;
    EXPECT_NEAR(power(rs.st, c.m, c.a, 1e-5), c.lambda, 1e-4);
    const auto rep = rs.report();
    if (c.line.empty()) {
      EXPECT_TRUE(rep.empty());
    } else {
      ASSERT_EQ(rep.size(), 2u);
      EXPECT_EQ(rep[0], "");
      EXPECT_EQ(rep[1], c.line);
    }
  }
}

TEST(EffectErrors, SttDerivativesAndDeltaMethod) {
  // T = A X C with A = [[1, 2]] (1 x 2), X 2 x 1, C = [[3]]: dT/dX_k1 = a_1k c_11
  const std::vector<double> a{1.0, 2.0}, c{3.0};
  const std::vector<int32_t> pattern{1, 2};
  EffectBlock b{2, 1, pattern, a, c, false};
  EXPECT_DOUBLE_EQ(stt(b, 1, 1, 1, 1, 1, 1), 3.0);
  EXPECT_DOUBLE_EQ(stt(b, 1, 1, 2, 1, 1, 1), 6.0);
  // absent factors are the identity; both absent gives 0
  EffectBlock noA{2, 1, pattern, {}, c, false};
  EXPECT_DOUBLE_EQ(stt(noA, 1, 1, 1, 1, 2, 1), 3.0);
  EXPECT_DOUBLE_EQ(stt(noA, 2, 1, 1, 1, 2, 1), 0.0);
  EffectBlock none{2, 1, pattern, {}, {}, false};
  EXPECT_DOUBLE_EQ(stt(none, 1, 1, 1, 1, 2, 1), 0.0);
  // (I - B)^-1 - I: the identity is subtracted on the diagonal
  const std::vector<double> inv{1.25, 0.0, 0.0, 1.0};
  const std::vector<int32_t> one{1};
  EffectBlock sub{1, 1, one, inv, {}, true};
  EXPECT_DOUBLE_EQ(stt(sub, 1, 1, 1, 1, 2, 1), 0.25);

  // V = [[4, 1], [1, 9]] (packed 4, 1, 9): d = (3, 6); d'Vd = 36 + 36 + 324 = 396
  const std::vector<double> v{4.0, 1.0, 9.0};
  const auto se = sttot(std::span<const EffectBlock>(&b, 1), 1, 1, v, 2, 4.0);
  ASSERT_EQ(se.size(), 1u);
  EXPECT_DOUBLE_EQ(se[0], std::sqrt(396.0 / 4.0));
  // fixed elements (number 0) contribute nothing
  const std::vector<int32_t> fixed{0, 0};
  EffectBlock f{2, 1, fixed, a, c, false};
  EXPECT_EQ(sttot(std::span<const EffectBlock>(&f, 1), 1, 1, v, 2, 1.0)[0], 0.0);
}

TEST(CommonScale, OneGroupAndTwoGroups) {
  CommonScale cs;
  const std::vector<double> lat{4.0, 0.0}, obs{0.25, 1.0};
  cscale(cs, lat, obs, 1.0, 1, 1);
  EXPECT_EQ(cs.within, (std::vector<double>{2.0, 1.0, 2.0, 1.0}));
  EXPECT_EQ(cs.pooled, cs.within);  // a single group with weight 1
  // two groups of equal weight: pooled variances 2.5 and 0.5
  cscale(cs, std::vector<double>{1.0}, std::vector<double>{0.5}, 0.5, 1, 2);
  cscale(cs, std::vector<double>{4.0}, std::vector<double>{0.5}, 0.5, 2, 2);
  EXPECT_DOUBLE_EQ(cs.within[0], 2.0);
  EXPECT_DOUBLE_EQ(cs.pooled[0], std::sqrt(2.5));
  EXPECT_DOUBLE_EQ(cs.pooled[1], 1.0 / std::sqrt(0.5));
}

}  // namespace
}  // namespace korvel
