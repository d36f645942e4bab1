// The ordinal regressions on fixed variables. Expected values come from MASS::polr, printed by
// testdata/regression/ordinal_reference.R, which also wrote the cases (survey.csv).
#include "regression/ordinal_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/distributions.h"

namespace {

using namespace galvir;

std::string fixture(const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/regression/" + name;
}

// SMOKE (category 1..4), PULSE and AGE centred: 191 rows of 3.
std::vector<double> surveyCases() {
  std::ifstream in(fixture("survey.csv"));
  std::string line;
  std::getline(in, line);
  std::vector<double> v;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) v.push_back(std::stod(cell));
  }
  return v;
}

OrdinalData surveyData(const std::vector<double>& cases, int link) {
  OrdinalData d;
  d.link = link;
  d.k = 4;
  d.rowLength = 3;
  d.m = static_cast<int>(cases.size() / 3);
  d.cases = cases;
  d.y = 0;
  d.x = {1, 2};
  return d;
}

// thresholds from the cumulative proportions, slopes 0
std::vector<double> marginalStart(const OrdinalData& d) {
  const std::vector<int> n = c1wct(d);
  std::vector<double> theta;
  double cum = 0.0;
  for (int c = 0; c + 1 < d.k; ++c) {
    cum += n[static_cast<size_t>(c)];
    const double p = cum / d.m;
    theta.push_back(d.link == 0 ? engines::gauinv(p) : std::log(p / (1.0 - p)));
  }
  theta.resize(theta.size() + d.x.size(), 0.0);
  return theta;
}

struct PolrCase {
  int link;
  std::vector<double> theta;  // thresholds, slopes
  std::vector<double> se;
  double deviance, chisq;
};

TEST(OrdinalFit, OrderedProbitAndLogitEqualPolr) {
  const std::vector<double> cases = surveyCases();
  ASSERT_EQ(cases.size(), 191u * 3u);
  const PolrCase table[] = {
      {0, {0.8322883572, 1.181190315, 1.807774251, 0.005533638287, 0.01949787856},
       {0.1034718825, 0.1181910689, 0.1714448906, 0.008627716372, 0.01515624338}, 272.6121646, 1.808186236},
      {1, {1.36809724, 1.999083746, 3.284758952, 0.008014279444, 0.03041519771},
       {0.1807764795, 0.2235228569, 0.3860283679, 0.01575169785, 0.02598102912}, 272.9922968, 1.428054099},
  };
  for (const PolrCase& c : table) {
    SCOPED_TRACE(c.link);
    const OrdinalData d = surveyData(cases, c.link);
    const OrdinalFit fit = fitOrdinal(d, marginalStart(d));
    ASSERT_TRUE(fit.information);
    for (size_t j = 0; j < c.theta.size(); ++j) {
      EXPECT_NEAR(fit.theta[j], c.theta[j], 0.002 * std::abs(c.theta[j]) + 1e-4) << j;
      // expected against observed information: within 5 %
      EXPECT_NEAR(fit.se[j], c.se[j], 0.05 * c.se[j]) << j;
    }
    EXPECT_NEAR(2.0 * fit.f, c.deviance, 0.001);
    EXPECT_NEAR(-2.0 * (fit.f + fit.l0), c.chisq, 0.001);
  }
}

TEST(OrdinalFit, ModelFunctionEdges) {
  EXPECT_EQ(logist(-700.5), 0.0);
  EXPECT_EQ(logist(701.0), 1.0);
  EXPECT_NEAR(logist(0.3), 1.0 / (1.0 + std::exp(-0.3)), 1e-15);
  EXPECT_NEAR(spsi(-2.0), std::exp(2.0) / std::pow(1.0 + std::exp(2.0), 2), 1e-15);

  const std::vector<double> cases = surveyCases();
  OrdinalData d = surveyData(cases, 0);
  std::vector<double> g(5, 1.0);
  double f = 7.0;
  // thresholds out of order: status 2, nothing computed
  EXPECT_EQ(fctgr1(d, std::vector<double>{0.5, 0.4, 1.0, 0.0, 0.0}, f, g), 2);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(g, std::vector<double>(5, 0.0));

  // leading thresholds held fixed keep their start and get no standard error
  d.fixedThresholds = 2;
  std::vector<double> start = marginalStart(d);
  const OrdinalFit fit = fitOrdinal(d, start);
  EXPECT_EQ(fit.theta[0], start[0]);
  EXPECT_EQ(fit.theta[1], start[1]);
  EXPECT_EQ(fit.se[0], 0.0);
  EXPECT_GT(fit.se[2], 0.0);

  // an empty category: 0 ln 0 counts 0
  d.k = 5;
  EXPECT_EQ(c1wct(d).back(), 0);
  EXPECT_TRUE(std::isfinite(cbchi2(d)));
}

}  // namespace
