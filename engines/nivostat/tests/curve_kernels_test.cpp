// Kernels of the curve models: the Cholesky and modified L·D·L' factors, Kronecker and
// duplication matrices, the curve table with its forward differences, and the bounded Newton
// step, against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/factor.h"
#include "matrix/kron.h"
#include "nonlinear/curves.h"

namespace nivostat {
namespace {

using Vec = std::vector<double>;

TEST(CurveKernels, CholeskyAndModifiedLdlt) {
  // chsky: a tiny 1×1 pivot is accepted; an indefinite 2×2 fails at its second pivot
  Vec l(1);
  int flag = -1;
  chsky(Vec{1e-30}, l, 1, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_DOUBLE_EQ(l[0], 1e-15);
  l.assign(3, 99.0);
  chsky(Vec{1, 2, 1}, l, 2, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(l, (Vec{1, 2, 99}));
  Vec spd{4, 2, 5, 2, 1, 6};  // in place: L·L' reproduces the matrix
  Vec f = spd;
  chsky(f, f, 3, flag);
  ASSERT_EQ(flag, 1);
  EXPECT_NEAR(f[0] * f[0], 4, 1e-14);
  EXPECT_NEAR(f[3] * f[3] + f[4] * f[4] + f[5] * f[5], 6, 1e-14);
  EXPECT_NEAR(f[1] * f[3] + f[2] * f[4], 1, 1e-14);

  struct Case {
    int n;
    Vec a, factor;
    int flag;
  } cases[] = {
      {3, {1, 0, 1, 0, 0, 1}, {1, 0, 1, 0, 0, 1}, 0},
      {2, {4, 2, 3}, {4, 0.5, 2}, 0},
      {2, {1, 2, 1}, {4, 0.5, 1e-6}, 0},  // first pivot raised to theta²/beta² = 4
      {1, {-4}, {4}, -1},
      {1, {0}, {1e-6}, -1},
      {2, {2, 0, -3}, {2, 0, 3}, 0},
  };
  for (const auto& c : cases) {
    Vec a = c.a;
    Negcur nc;
    ldlt(c.n, a, nc);
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], c.factor[k], 1e-15) << c.n << " " << k;
    EXPECT_EQ(nc.flag, c.flag);
  }
  Vec a{4, 2, 3}, b{1, 2}, w(2);
  Negcur nc;
  ldlt(2, a, nc);
  ldlsol(2, a, b, w, nc);
  EXPECT_NEAR(b[0], -0.125, 1e-15);
  EXPECT_NEAR(b[1], 0.75, 1e-15);
  nc.flag = -1;  // the forward stage is skipped: w as given
  w = {0, 1};
  ldlsol(2, a, b, w, nc);
  EXPECT_EQ(b, (Vec{-0.5, 1}));
  EXPECT_EQ(w, (Vec{0, 1}));
}

TEST(CurveKernels, KroneckerAndDuplication) {
  Vec c(4);
  kmpy(Vec{1, 2}, Vec{3, 4}, c, 1, 2, 0, 2, 1);
  EXPECT_EQ(c, (Vec{3, 4, 6, 8}));
  for (int mode : {2, 5}) {
    Vec d(6);
    kmpy(Vec{1, 2}, Vec{3, 4, 5}, d, 2, 0, mode, 3, 0);
    EXPECT_EQ(d, (Vec{3, 4, 5, 6, 8, 10}));
  }
  // symmetric: [[1,2],[2,3]] ⊗ [[5]] packed, written over a
  Vec s{1, 2, 3};
  kmpy(s, Vec{5}, s, 2, 0, 1, 1, 0);
  EXPECT_EQ(s, (Vec{5, 10, 15}));
  Vec k4(10);
  kmpy(Vec{1, 2, 3}, Vec{1, 0.5, 2}, k4, 2, 0, 1, 2, 0);
  // (2,1)⊗(2,1) sits at row 4, column 3: a(2,2)·b(2,1) = 3·0.5; row 3, column 2: a(2,1)·b(1,2)
  EXPECT_EQ(k4[8], 1.5);
  EXPECT_EQ(k4[4], 1.0);

  Vec g(12), h(12);
  gmat(2, g);
  EXPECT_EQ(g, (Vec{1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1}));
  hmat(2, h);
  EXPECT_EQ(h, (Vec{1, 0, 0, 0, 0.5, 0, 0, 0.5, 0, 0, 0, 1}));

  // gkmpy for n = 2: C(p,q) = A(i,k)·A(j,l)
  const Vec a{2, 3, 5};
  Vec gk(6);
  int written = 0;
  gkmpy(a, 2, gk, written);
  EXPECT_EQ(written, 6);
  EXPECT_EQ(gk, (Vec{2 * 2, 3 * 2, 5 * 2, 3 * 3, 5 * 3, 5 * 5}));

  State st;
  Vec b1{0};
  gsymgt(st, Vec{7}, b1, 1, 1);
  EXPECT_EQ(b1[0], 7);
  // n = 2: D'·A·D for A = Σ ⊗ Σ, Σ = [[2,1],[1,3]], against the duplication matrix
  const double sig[2][2] = {{2, 1}, {1, 3}};
  double full[4][4];
  Vec apacked(10);
  for (int r = 0; r < 4; ++r)
    for (int q = 0; q < 4; ++q) full[r][q] = sig[r % 2][q % 2] * sig[r / 2][q / 2];
  for (int r = 0; r < 4; ++r)
    for (int q = 0; q <= r; ++q) apacked[static_cast<size_t>(r * (r + 1) / 2 + q)] = full[r][q];
  Vec b(6);
  gsymgt(st, apacked, b, 2, 1);
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q) {
      double want = 0;
      for (int r = 0; r < 4; ++r)
        for (int m = 0; m < 4; ++m) want += g[static_cast<size_t>(p * 4 + r)] * full[r][m] * g[static_cast<size_t>(q * 4 + m)];
      EXPECT_DOUBLE_EQ(b[static_cast<size_t>(p * (p + 1) / 2 + q)], want) << p << q;
    }

  // transf for n = 1: everything scales with d
  Vec ld(1), g1{2}, hh{3}, g2{5}, kk(1), e(1), w(1);
  transf(1, Vec{1}, Vec{4}, ld, g1, hh, g2, kk, e, w);
  EXPECT_EQ(ld[0], 4);
  EXPECT_EQ(kk[0], 4);
  EXPECT_EQ(hh[0], 48);
  EXPECT_EQ(g1[0], 8);
  EXPECT_EQ(g2[0], 20);
  // n = 2: the rows of K are the derivatives of vech(L·D·L') by L(2,1), ln d1, ln d2
  const double l21 = 0.5, d1 = 2, d2 = 3;
  Vec ld2(3), gv{1, 0, 0}, hv{1, 0, 1, 0, 0, 1}, gz(3), k9(9), e9(9), w4(4);
  transf(2, Vec{1, l21, 1}, Vec{d1, d2}, ld2, gv, hv, gz, k9, e9, w4);
  // vech(Σ) = (d1, l21·d1, l21²·d1 + d2); parameters in vech order: ln d1, L(2,1), ln d2
  const double kwant[3][3] = {{d1, l21 * d1, l21 * l21 * d1}, {0, d1, 2 * l21 * d1}, {0, 0, d2}};
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) EXPECT_DOUBLE_EQ(k9[static_cast<size_t>(q * 3 + r)], kwant[r][q]) << r << q;
  EXPECT_EQ(gv, (Vec{d1, 0, 0}));
  EXPECT_DOUBLE_EQ(hv[1], kwant[1][0] * kwant[0][0] + kwant[1][1] * kwant[0][1] + kwant[1][2] * kwant[0][2]);
}

TEST(CurveKernels, GsymgtRefusesOtherStorage) {
  State st;
  const std::string name = ::testing::TempDir() + "gsymgt.out";
  st.units.open(3, name, engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  Vec b{42};
  gsymgt(st, Vec{7}, b, 1, 0);
  st.units.close(3);
  EXPECT_EQ(b[0], 42);
  std::ifstream in(name);
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, " USE GSYMGT ONLY IF A IS STORED IN SYMMETRIC MODE  ");
  EXPECT_EQ(l2, " PRESENTLY MSA IS INPUT AS     0");
  std::remove(name.c_str());
}

TEST(CurveFunctions, TableAndForwardDifferences) {
  const double t = 2.5;
  struct Case {
    Choice ch;
    Vec par;
    double want;
  } cases[] = {
      {{7, 0, 2, 0, 1, 0}, {1.5, 0.4}, 1.5 + 0.4 * t},
      {{8, 0, 2, 0, 1, 0}, {1.5, 0.4}, 1.5 + 0.4 * t},
      {{10, 0, 2, 0, 1, 0}, {3, 0.2}, 3 * std::exp(-0.2 * t)},
      {{11, 0, 2, 0, 1, 0}, {3, 0.7}, 3 * std::pow(t, 0.7)},
      {{12, 0, 3, 0, 1, 0}, {3, 0.5, 0.3}, 3 * (1 + std::exp(0.5 - 0.3 * t))},
      {{12, 0, 3, 0, -1, 0}, {3, 0.5, 0.3}, 3 * (1 - std::exp(0.5 - 0.3 * t))},
      {{13, 0, 3, 0, 1, 0}, {3, 0.5, 0.3}, 3 / (1 + std::exp(0.5 - 0.3 * t))},
      {{13, 0, 3, 0, -1, 0}, {3, 0.5, 0.3}, 3 / (1 - std::exp(0.5 - 0.3 * t))},
      {{14, 0, 3, 0, -1, 0}, {3, 0.5, 0.3}, 3 * std::exp(-0.5 * std::exp(-0.3 * t))},
      // second component through its amplitude 7 - 3
      {{13, 10, 3, 2, 1, 1}, {3, 0.5, 0.3, 7, 0.2}, 3 / (1 + std::exp(0.5 - 0.3 * t)) + 4 * std::exp(-0.2 * t)},
      {{10, 13, 2, 3, 1, -1}, {3, 0.2, 7, 0.5, 0.3}, 3 * std::exp(-0.2 * t) + 4 / (1 - std::exp(0.5 - 0.3 * t))},
      {{11, 14, 2, 3, 1, 1}, {3, 0.7, 7, 0.5, 0.3}, 3 * std::pow(t, 0.7) + 4 * std::exp(-0.5 * std::exp(-0.3 * t))},
  };
  for (const auto& c : cases) EXPECT_NEAR(fct(c.ch, c.par, t), c.want, 1e-13) << c.ch.code1 << " " << c.ch.code2;
  // nothing beyond npar1 is read without a second component
  const Choice alone{10, 0, 2, 0, 1, 0};
  EXPECT_EQ(fct(alone, Vec{3, 0.2}, t), 3 * std::exp(-0.2 * t));
  EXPECT_EQ(fct({11, 0, 2, 0, 1, 0}, Vec{3, 0.7}, 0.0), 0.0);

  // steps: absolute 1e-5 up to |p| = 10, relative 1e-6·|p| above
  const Choice line{7, 0, 2, 0, 1, 0};
  for (double p1 : {10.0, -10.0, 10.5, 2000.0}) {
    Vec par{p1, 0.0}, g(2);
    const double h = std::fabs(p1) <= 10 ? 1e-5 : 1e-6 * std::fabs(p1);
    nderiv(line, 2, 3.0, fct(line, par, 3.0), par, g);
    EXPECT_EQ(g[0], ((p1 + h) - p1) / h) << p1;  // the quotient of the step actually taken
    EXPECT_EQ(par[0], (p1 + h) - h);
    EXPECT_NEAR(g[1], 3.0, 1e-7);
  }
  // a quotient below 1e-15 in magnitude is exactly 0: b2 of a POWER curve at t = 1
  Vec par{3, 0.7}, g(2);
  nderiv({11, 0, 2, 0, 1, 0}, 2, 1.0, fct({11, 0, 2, 0, 1, 0}, par, 1.0), par, g);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_NEAR(g[0], 1.0, 1e-9);
}

// The bordered matrix of f(x) = ½x'Hx - b'x + c at x: H, b - Hx, f.
Vec bordered(const Vec& h, const Vec& b, const Vec& x, double f) {
  const int v = static_cast<int>(x.size());
  Vec a(h);
  for (int i = 0; i < v; ++i) {
    double hx = 0;
    for (int j = 0; j < v; ++j) hx += h[static_cast<size_t>(i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i)] * x[static_cast<size_t>(j)];
    a.push_back(b[static_cast<size_t>(i)] - hx);
  }
  a.push_back(f);
  return a;
}

struct StepResult {
  Vec a, step, x;
  std::vector<int> outcome;
  int nout = 0, nheld = 0, naway = 0;
};

StepResult step(State& st, Vec a, Vec x, const Vec& lo, const Vec& up) {
  StepResult r;
  const size_t v = x.size();
  r.step.assign(v + 1, 0);
  Vec scale(v);
  std::vector<int> state(v);
  r.outcome.assign(v, 9);
  stpcon(st, 1e-4, a, r.step, x, lo, up, static_cast<int>(v + 1), scale, r.nout, r.nheld, r.naway, state, r.outcome);
  r.a = a;
  r.x = x;
  return r;
}

TEST(Stpcon, BoundedNewtonSteps) {
  State st;
  const Vec big{-100, -100}, far{100, 100};
  // interior, positive definite: the full Newton step and the inverse
  const Vec h{4, 1, 3}, b{1, 2};
  StepResult r = step(st, bordered(h, b, {0, 0}, 5), {0, 0}, big, far);
  const double det = 11;
  EXPECT_NEAR(r.step[0], (3 * 1 - 1 * 2) / det, 1e-15);
  EXPECT_NEAR(r.step[1], (4 * 2 - 1 * 1) / det, 1e-15);
  EXPECT_NEAR(r.a[0], 3 / det, 1e-15);
  EXPECT_NEAR(r.a[1], -1 / det, 1e-15);
  EXPECT_NEAR(r.a[2], 4 / det, 1e-15);
  EXPECT_NEAR(r.a[5], 5 - (1 * 1 / det + 2 * 7 / det), 1e-14);
  EXPECT_EQ(r.outcome, (std::vector<int>{2, 2}));

  // a step across a bound is shortened for every parameter by the same factor
  r = step(st, bordered(h, b, {0, 0}, 0), {0, 0}, big, {100, 0.1});
  const double alpha = 0.1 / (7 / det);
  EXPECT_NEAR(r.step[0], alpha * 1 / det, 1e-15);
  EXPECT_DOUBLE_EQ(r.step[1], 0.1);

  // at its lower bound with the criterion falling below it: held, no step
  r = step(st, bordered({2, 0, 2}, {-1, 1}, {0, 0}, 0), {0, 0}, {0, -100}, far);
  EXPECT_EQ(r.outcome, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.step[0], 0);
  EXPECT_EQ(r.nheld, 1);
  EXPECT_DOUBLE_EQ(r.step[1], 0.5);

  // equal bounds: fixed, zero step, zero rows
  r = step(st, bordered({2, 1, 2}, {1, 1}, {3, 0}, 0), {3, 0}, {3, -100}, {3, 100});
  EXPECT_EQ(r.outcome, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.step[0], 0);
  EXPECT_EQ(r.a[0], 0);
  EXPECT_EQ(r.a[1], 0);

  // nearly collinear interior parameters: only one enters
  r = step(st, bordered({1, 1, 1 + 1e-12}, {1, 1}, {0, 0}, 0), {0, 0}, big, far);
  EXPECT_EQ(r.nout, 1);
  EXPECT_EQ(r.outcome[0] + r.outcome[1], 2);
  EXPECT_EQ(r.step[r.outcome[0] == 0 ? 0 : 1], 0);

  // within 1e-9 of a bound: put onto it; a zero diagonal is accepted
  r = step(st, bordered({0, 0, 1}, {0, 0}, {0, 0}, 0), {-0.5e-9, 0}, {0, -1}, {1, 1});
  EXPECT_EQ(r.x[0], 0);
}

TEST(Stpcon, FatalInputsStopTheRun) {
  struct Case {
    Vec a, x;
    std::string message;
  } cases[] = {
      {{1, 0, 1, 0, 0, 0}, {-2e-9, 0}, " INCORRECT BOUNDS ON PARAMETER   1     0.000     <  -0.2000E-08 <    1.000    "},
      {{-1e-300, 0, 1, 0, 0, 0}, {0.5, 0.5}, "    1TH DIAGONAL ELEMENT OF INFORMATION MATRIX < 0 :  -0.1000-299"},
  };
  for (const auto& c : cases) {
    State st;
    std::istringstream in;
    std::ostringstream os;
    st.units.setConsole(&in, &os);
    st.console = 6;
    EXPECT_THROW(step(st, c.a, c.x, {0, 0}, {1, 1}), ErrorStop);
    EXPECT_NE(os.str().find(c.message + "\n ERROR IN CALL TO STPCON\n"), std::string::npos) << os.str();
  }
}

}  // namespace
}  // namespace nivostat
