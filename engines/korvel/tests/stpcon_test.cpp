// The constrained Newton step on small problems whose steps are known in closed form: the
// step minimises r's - s'Hs/2 over the parameters that may move, subject to the active
// constraints a_c's = b_c, and H s + sum_c lambda_c a_c = r gives the multipliers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "estimation/stpcon.h"
#include "shared/packed.h"

namespace korvel {
namespace {

constexpr double kWide = 100.0;

// One call: H (m x m by rows), the constraint rows, the right-hand sides, values and bounds.
struct Step {
  int m = 0, k = 0;
  std::vector<double> h, acon, r, b, x, bl, bu;
  // results
  std::vector<double> a, w, d;
  std::vector<int> in, ist;
  int nalias = -1, nredun = -1, nact = -1, nbound = -1, nviol = -1;
  std::string console;

  int n() const { return m + k + 1; }
  double& at(int i, int j) { return a[size_t(engines::idx(i, j) - 1)]; }

  void run() {
    const int nn = n();
    a.assign(size_t(nn * (nn + 1) / 2), 0.0);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= i; ++j) at(i, j) = h[size_t((i - 1) * m + j - 1)];
    for (int c = 1; c <= k; ++c) {
      for (int j = 1; j <= m; ++j) at(m + c, j) = acon[size_t((c - 1) * m + j - 1)];
      at(nn, m + c) = b[size_t(c - 1)];
    }
    for (int j = 1; j <= m; ++j) at(nn, j) = r[size_t(j - 1)];
    w.assign(size_t(nn), -7.0);
    d.assign(size_t(nn - 1), -7.0);
    in.assign(size_t(nn - 1), -99);
    ist.assign(size_t(nn - 1), -99);
    State st;
    std::istringstream none;
    std::ostringstream out;
    st.units.setConsole(&none, &out);
    st.lunits.console = 6;
    stpcon(st, a, w, x, bl, bu, nn, k, d, nalias, nredun, nact, nbound, nviol, in, ist);
    console = out.str();
  }
};

Step params(std::vector<double> h, std::vector<double> r) {
  Step s;
  s.m = static_cast<int>(r.size());
  s.h = std::move(h);
  s.r = std::move(r);
  s.x.assign(size_t(s.m), 0.0);
  s.bl.assign(size_t(s.m), -kWide);
  s.bu.assign(size_t(s.m), kWide);
  return s;
}

// Adds a constraint row with its right-hand side and multiplier bounds.
void constrain(Step& s, std::vector<double> row, double b, double lo, double hi) {
  ++s.k;
  s.acon.insert(s.acon.end(), row.begin(), row.end());
  s.b.push_back(b);
  s.bl.push_back(lo);
  s.bu.push_back(hi);
}

void expectCounts(const Step& s, int nalias, int nredun, int nact, int nbound, int nviol) {
  EXPECT_EQ(s.nalias, nalias);
  EXPECT_EQ(s.nredun, nredun);
  EXPECT_EQ(s.nact, nact);
  EXPECT_EQ(s.nbound, nbound);
  EXPECT_EQ(s.nviol, nviol);
}

TEST(Stpcon, UnboundedNewtonStepAndInverse) {
  // H = [4 1; 1 3], H^-1 = [3 -1; -1 4] / 11, r = (1, 2): s = (1, 7) / 11
  for (const std::vector<double>& r : {std::vector<double>{1.0, 2.0}, std::vector<double>{0.0, 0.0}}) {
    Step s = params({4, 1, 1, 3}, r);
    s.run();
    EXPECT_NEAR(s.w[0], (3 * r[0] - r[1]) / 11.0, 1e-15);
    EXPECT_NEAR(s.w[1], (-r[0] + 4 * r[1]) / 11.0, 1e-15);
    // a zero right-hand side still solves for every parameter: the block is the full inverse
    EXPECT_NEAR(s.at(1, 1), 3.0 / 11, 1e-15);
    EXPECT_NEAR(s.at(2, 1), -1.0 / 11, 1e-15);
    EXPECT_NEAR(s.at(2, 2), 4.0 / 11, 1e-15);
    EXPECT_EQ(s.ist, (std::vector<int>{2, 2}));
    EXPECT_EQ(s.in, (std::vector<int>{1, 1}));
    EXPECT_EQ(s.d, (std::vector<double>{4.0, 3.0}));
    expectCounts(s, 0, 0, 0, 0, 0);
    EXPECT_EQ(s.console, "");
  }
}

TEST(Stpcon, ParameterHeldAtItsLowerBound) {
  // H = [2 1; 1 2], r = (-1, 1), x1 = 0 at its lower bound: the free step would be (-1, 1);
  // x1 is held and x2 alone moves: s2 = 1 / 2, and the block of x2 is 1 / H22
  Step s = params({2, 1, 1, 2}, {-1, 1});
  s.bl[0] = 0.0;
  s.run();
  EXPECT_EQ(s.w[0], 0.0);
  EXPECT_NEAR(s.w[1], 0.5, 1e-15);
  EXPECT_NEAR(s.at(2, 2), 0.5, 1e-15);
  EXPECT_EQ(s.at(1, 1), 0.0);
  EXPECT_EQ(s.at(2, 1), 0.0);
  EXPECT_EQ(s.ist, (std::vector<int>{1, 2}));
  expectCounts(s, 0, 0, 0, 1, 0);
}

TEST(Stpcon, StepShortenedForAllParametersTogether) {
  // H = I, r = (2, 1), x = 0: x1 may grow to 1 only, so the whole step is halved
  Step s = params({1, 0, 0, 1}, {2, 1});
  s.bl = {-10, -10};
  s.bu = {1, 10};
  s.run();
  EXPECT_NEAR(s.w[0], 1.0, 1e-15);
  EXPECT_NEAR(s.w[1], 0.5, 1e-15);
  EXPECT_EQ(s.ist, (std::vector<int>{2, 2}));
}

TEST(Stpcon, EqualityConstraint) {
  // H = I, r = (1, 0), s1 + s2 = 0: s = (1/2, -1/2), lambda = 1/2 (s + lambda (1, 1) = r);
  // the parameter block is the projected inverse I - aa'/a'a
  Step s = params({1, 0, 0, 1}, {1, 0});
  constrain(s, {1, 1}, 0.0, -1e10, 1e10);
  s.run();
  EXPECT_NEAR(s.w[0], 0.5, 1e-15);
  EXPECT_NEAR(s.w[1], -0.5, 1e-15);
  EXPECT_NEAR(s.w[2], 0.5, 1e-15);
  EXPECT_NEAR(s.at(1, 1), 0.5, 1e-15);
  EXPECT_NEAR(s.at(2, 1), -0.5, 1e-15);
  EXPECT_NEAR(s.at(2, 2), 0.5, 1e-15);
  EXPECT_EQ(s.at(3, 1), 0.0);
  EXPECT_EQ(s.at(3, 2), 0.0);
  EXPECT_EQ(s.ist, (std::vector<int>{2, 2, 2}));
  EXPECT_NEAR(s.d[2], 2.0, 0.0);
  expectCounts(s, 0, 0, 0, 0, 0);
}

TEST(Stpcon, EqualityWithAFixedParameterAndADifferentRightHandSide) {
  // three parameters, H = diag(1, 2, 4), r = 0, x3 fixed by equal bounds, s1 + s2 = 3:
  // minimise s1^2/2 + s2^2 subject to s1 + s2 = 3: s = (2, 1), lambda = -2 (H s + lambda a = r)
  Step s = params({1, 0, 0, 0, 2, 0, 0, 0, 4}, {0, 0, 0});
  s.x[2] = 0.25;
  s.bl[2] = s.bu[2] = 0.25;
  constrain(s, {1, 1, 0}, 3.0, -1e10, 1e10);
  s.run();
  EXPECT_NEAR(s.w[0], 2.0, 1e-14);
  EXPECT_NEAR(s.w[1], 1.0, 1e-14);
  EXPECT_EQ(s.w[2], 0.0);
  EXPECT_NEAR(s.w[3], -2.0, 1e-14);
  EXPECT_EQ(s.in[2], 0);
  EXPECT_EQ(s.ist, (std::vector<int>{2, 2, 1, 2}));
  expectCounts(s, 0, 0, 0, 1, 0);
}

TEST(Stpcon, OneSidedConstraintActiveOrSatisfied) {
  // s1 + s2 <= 1 (multiplier >= 0), H = I. With r = (1, 1) the free step (1, 1) violates it:
  // s = (1/2, 1/2), lambda = 1/2, held active. With r = (0.2, 0.3) it is satisfied and stays out.
  Step s = params({1, 0, 0, 1}, {1, 1});
  constrain(s, {1, 1}, 1.0, 0.0, 1e10);
  s.run();
  EXPECT_NEAR(s.w[0], 0.5, 1e-15);
  EXPECT_NEAR(s.w[1], 0.5, 1e-15);
  EXPECT_NEAR(s.w[2], 0.5, 1e-15);
  EXPECT_NEAR(s.at(2, 1), -0.5, 1e-15);
  EXPECT_EQ(s.ist, (std::vector<int>{2, 2, 1}));
  expectCounts(s, 0, 0, 1, 0, 0);

  Step t = params({1, 0, 0, 1}, {0.2, 0.3});
  constrain(t, {1, 1}, 1.0, 0.0, 1e10);
  t.run();
  EXPECT_NEAR(t.w[0], 0.2, 1e-15);
  EXPECT_NEAR(t.w[1], 0.3, 1e-15);
  EXPECT_EQ(t.w[2], 0.0);
  EXPECT_EQ(t.ist, (std::vector<int>{2, 2, 2}));
  expectCounts(t, 0, 0, 0, 0, 0);

  // a constraint whose multiplier bounds are both 0 never enters; its bound state is that of
  // an upper bound (s1 + s2 >= 1), which the free step (0.2, 0.3) violates
  Step u = params({1, 0, 0, 1}, {0.2, 0.3});
  constrain(u, {1, 1}, 1.0, 0.0, 0.0);
  u.run();
  EXPECT_NEAR(u.w[0], 0.2, 1e-15);
  EXPECT_EQ(u.in[2], 0);
  EXPECT_EQ(u.ist[2], -1);
  expectCounts(u, 0, 0, 0, 0, 1);
}

TEST(Stpcon, AliasedParametersStayOut) {
  // H = [1 1; 1 1] is singular: the tie between the two goes to the later one, after which
  // the first has no pivot left
  Step s = params({1, 1, 1, 1}, {1, 1});
  s.run();
  EXPECT_EQ(s.w[0], 0.0);
  EXPECT_NEAR(s.w[1], 1.0, 1e-15);
  EXPECT_EQ(s.ist, (std::vector<int>{0, 2}));
  expectCounts(s, 1, 0, 0, 0, 0);
  EXPECT_EQ(s.console, "");

  // a zero diagonal gets the scale 1.0E-9 and cannot enter
  Step z = params({1, 0, 0, 0}, {1, 1});
  z.run();
  EXPECT_NEAR(z.w[0], 1.0, 1e-15);
  EXPECT_EQ(z.w[1], 0.0);
  EXPECT_EQ(z.d[1], 1.0e-9);
  EXPECT_EQ(z.ist, (std::vector<int>{2, 0}));
  expectCounts(z, 1, 0, 0, 0, 0);
}

TEST(Stpcon, ValuesNearABound) {
  // 5.0E-10 below the lower bound: put onto it (and then held, as its step points down)
  Step s = params({1, 0, 0, 1}, {-1, 1});
  s.bl[0] = 0.0;
  s.x[0] = -5.0e-10;
  s.run();
  EXPECT_EQ(s.x[0], 0.0);
  EXPECT_EQ(s.ist, (std::vector<int>{1, 2}));
  EXPECT_EQ(s.console, "");

  // 2.0E-9 below: an input error; nothing is counted
  Step t = params({1, 0, 0, 1}, {-1, 1});
  t.bl[0] = 0.0;
  t.x[0] = -2.0e-9;
  t.run();
  EXPECT_EQ(t.nalias, -1);
  EXPECT_NE(t.console.find("        incorrect bounds on parameter  1"), std::string::npos) << t.console;
  EXPECT_NE(t.console.find("\n         ERROR IN CALL TO STPCON\n"), std::string::npos) << t.console;
  // two empty lines first
  std::istringstream lines(t.console);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first.find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(second.find_first_not_of(' '), std::string::npos);
}

TEST(Stpcon, InputErrors) {
  struct Case {
    const char* name;
    Step step;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Step s = params({1}, {1});
    s.k = 2;  // n = 2 with two constraints: m = -1
    s.acon = {1, 1};
    s.b = {0, 0};
    Case c{"counts", s, "        Negative no. of parameters or constraints:     -1    2"};
    cases.push_back(c);
  }
  {
    Step s = params({1, 0, 0, -2}, {1, 1});
    cases.push_back({"diagonal", s, "            2Th diagonal element of information matrix < 0 : "});
  }
  {
    Step s = params({1, 0, 0, 1}, {1, 1});
    constrain(s, {1, 0}, 0.0, 0.5, 1.0);
    cases.push_back({"multiplier", s, "        incorrect bounds on lagrange multiplier  3  "});
  }
  for (Case& c : cases) {
    if (std::string(c.name) == "counts") {
      // run by hand: the helper would size the matrix for m = 1
      Step& s = c.step;
      s.a.assign(3, 0.0);
      s.w.assign(2, 0.0);
      s.d.assign(3, 0.0);
      s.in.assign(3, 0);
      s.ist.assign(3, 0);
      State st;
      std::istringstream none;
      std::ostringstream out;
      st.units.setConsole(&none, &out);
      st.lunits.console = 6;
      stpcon(st, s.a, s.w, s.x, s.bl, s.bu, 2, 2, s.d, s.nalias, s.nredun, s.nact, s.nbound,
             s.nviol, s.in, s.ist);
      s.console = out.str();
    } else {
      c.step.run();
    }
    EXPECT_NE(c.step.console.find(c.message), std::string::npos) << c.name << "\n" << c.step.console;
    EXPECT_NE(c.step.console.find("ERROR IN CALL TO STPCON"), std::string::npos) << c.name;
    EXPECT_EQ(c.step.nalias, -1) << c.name;
  }
}

}  // namespace
}  // namespace korvel
