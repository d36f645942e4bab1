// The estimation driver's own rules: degrees of freedom of the gammas,
// labels of the random effects, and the stop of stages not yet available.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/engine.h"
#include "base_test_support.h"
#include "estimation/driver.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

// B0 (random) = G00 + G01 W; B1 (fixed) = G10 + G11 W.
ModelSpec two_coefficients() {
  ModelSpec m;
  allocate_model_arrays(m, 1, 3, 2);
  m.role(0, 0) = 1;
  m.role(0, 2) = 1;
  for (int pos = 0; pos < 2; ++pos) {
    m.l2_predictors(0, pos)[0] = 0;
    m.l2_predictors(0, pos)[1] = 1;
  }
  m.fixed(0, 1) = 1;
  m.fixed_effect_count = 4;
  return m;
}

TEST(GammaDegreesOfFreedom, RandomAndFixedCoefficients) {
  struct Case {
    const char* name;
    std::vector<int> labels;  // constraint labels as build_constraint_matrix leaves them
    int constraint_count;
    std::vector<int> df;
  };
  // J = 10 units, N = 100 records.
  const std::vector<Case> cases = {
      {"no constraints", {}, 0, {8, 8, 96, 96}},
      // G11 shares G01's parameter: G10 takes one more, g = 3.
      {"constrained fixed gamma", {0, 1, 0, -1}, 1, {8, 8, 98}},
      // G01 shares G00's parameter: G00 takes one more.
      {"constrained random gamma", {1, -1, 0, 0}, 1, {9, 97, 97}},
  };
  for (const Case& c : cases) {
    ModelSpec m = two_coefficients();
    if (!c.labels.empty()) {
      m.constraint_list_given = 1;
      m.constraint_labels = c.labels;
      m.constraint_count = c.constraint_count;
      m.fixed_effect_count -= c.constraint_count;
    }
    EXPECT_EQ(gamma_degrees_of_freedom(m, 10, 100), c.df) << c.name;
  }
}

TEST(RandomEffectLabels, NumberedFromOneWithoutIntercept) {
  Engine e(trv2_params());
  ModelSpec m = two_coefficients();
  m.fixed(0, 1) = 0;
  EXPECT_EQ(random_effect_labels(e, m), (std::vector<std::string>{"0", "1"}));
  m.no_intercept = 1;
  EXPECT_EQ(random_effect_labels(e, m), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace trv
