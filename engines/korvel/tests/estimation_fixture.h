// A structural-equation model laid out by hand in a fresh work array, for the tests of the
// fit functions, their derivatives and the information matrix: dimensions, descriptors,
// parameter positions, moments and scratch pieces as the model set-up leaves them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "input/korinp.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel::estest {

// Sizes and matrix flags from which Problem lays out its storage. A matrix whose flag is off gets
// no places, so a set() on it would land on the places of whatever comes next.
struct Layout {
  int p = 0, q = 0, m = 0, n = 0, ng = 1;
  bool ly = false, lx = false, be = false, ga = false, ph = false, ps = false, te = false;
  bool ty = false, tx = false, al = false, ka = false;
  // At 0 prepare() computes the ML constant; at other values it stores the inverse of S instead.
  // At 5 weights() writes variances, otherwise a full matrix.
  int method = 0;  // IME
};

// Fill the elements with set() and the samples with moments(), then call prepare(), because it
// reads the moments; weights() is needed only for a method that uses a weight matrix. The State
// lives on the heap so that the reference st stays valid when a Problem is returned by value and
// moved.
class Problem {
  std::unique_ptr<State> holder_ = std::make_unique<State>();

public:
  State& st = *holder_;
  Layout sp;
  int ippq = 0, ppq2 = 0, npar = 0;
  std::array<int64_t, 14> off{};  // position before matrix k's first element (k = 1..12)
  std::array<int64_t, 13> cols{};
  int64_t wOff = 0;

  explicit Problem(const Layout& s) : sp(s) {
    Dim& d = st.dim;
    ippq = s.p + s.q;
    ppq2 = ippq * (ippq + 1) / 2;
    const bool means = s.ty || s.tx || s.al || s.ka;
    const std::array<bool, 13> has = {false, s.ly, s.lx, s.be, s.ga, s.ph, s.ps, s.te, false,
                                      s.ty, s.tx, s.al, s.ka};
    // Symmetric matrices count their packed lower triangle. TE spans all p + q variables, y first
    // and then x, so it also holds the errors of x and their covariances with those of y.
    const std::array<int64_t, 13> sizes = {0, int64_t(s.p) * s.m, int64_t(s.q) * s.n,
                                           int64_t(s.m) * s.m, int64_t(s.m) * s.n,
                                           int64_t(s.n) * (s.n + 1) / 2,
                                           int64_t(s.m) * (s.m + 1) / 2, ppq2, 0, s.p, s.q, s.m, s.n};
    cols = {0, s.m, s.n, s.m, s.n, 0, 0, 0, 0, 1, 1, 1, 1};
    const std::array<int, 9> rows = {0, s.p, s.q, s.m, s.m, s.n, s.m, ippq, 0};
    // positions of one group
    int64_t pos = 0;
    // With p = q = m = 2 and n = 1 and all matrices but the means, the sizes 4, 2, 4, 2, 1, 3 and
    // 10 give offsets 0, 4, 6, 10, 12, 13 and 16, and pos ends at 26.
    for (int k = 1; k <= 12; ++k) {
      off[k] = pos;
      if (has[k]) pos += sizes[k];
    }
    off[13] = pos;
    // Each group has m(m+1)/2 + m further places after its matrices, starting at off[13]. In the
    // example above npar is 26 + 3 + 2 = 31.
    npar = static_cast<int>(pos + int64_t(s.m) * (s.m + 1) / 2 + s.m);

    d.slot(slot::IP) = s.p;
    d.slot(slot::IQ) = s.q;
    d.slot(slot::M) = s.m;
    d.slot(slot::N) = s.n;
    d.slot(slot::NG) = s.ng;
    d.slot(slot::IPPQ) = ippq;
    d.slot(slot::PPQ2) = ppq2;
    d.slot(slot::NV) = ippq;
    d.slot(slot::NV2) = ppq2;
    d.slot(slot::NPAR) = npar;
    d.slot(slot::NPRG) = npar * s.ng;
    d.slot(slot::MA) = 2;
    st.outp.ime() = s.method;
    for (int k = 1; k <= 8; ++k) {
      d.desc(k, 1) = has[k] ? rows[k] : 0;
      d.desc(k, 2) = k <= 4 ? (has[k] ? cols[k] : 0) : 0;
      d.desc(k, 3) = has[k] ? static_cast<int32_t>(sizes[k]) : 0;
    }
    for (int k = 1; k <= 12; ++k) d.mpat(k) = has[k] ? 0 : -1;
    d.mpat(mat::TD) = -1;

    // the work array
    const int64_t l = ippq + ppq2 + 1;
    const int64_t big = int64_t(ippq + s.m + s.n + 2) * (ippq + s.m + s.n + 2) + 10;
    const int64_t wsize = ppq2 * (ppq2 + 1) / 2;
    // From here k is the next unused one-based position of the work array. Each slot takes the
    // current k before k moves on by the size of the piece, so a size changed here shifts all the
    // later pieces.
    int64_t k = 1;
    d.slot(slot::OBS) = 1;
    k += 3 * s.ng;
    d.slot(slot::S) = static_cast<int32_t>(k);
    k += s.ng * l;
    wOff = k;
    k += s.ng * wsize;
    d.slot(slot::ISOL) = static_cast<int32_t>(k);
    const int slots[9] = {0, slot::AY, slot::AX, slot::B, slot::GA, slot::PHI, slot::PSI, slot::TE, 0};
    // These point at the first element of each matrix in group 1, the same place that set()
    // reaches as ISOL + position - 1. An absent matrix gets 0.
    for (int m = 1; m <= 7; ++m) d.slot(slots[m]) = has[m] ? static_cast<int32_t>(k + off[m]) : 0;
    if (means) {
      st.means.w(1) = 1;
      for (int v = 0; v < 4; ++v) st.means.w(2 + v) = static_cast<int32_t>(k + off[9 + v]);
      st.means.w(6) = static_cast<int32_t>(k + off[13]);
    }
    k += int64_t(npar) * s.ng;
    d.slot(slot::ILO) = static_cast<int32_t>(k);
    k += int64_t(npar) * s.ng + 1;
    // The slot numbers I1 to I11 are taken to be consecutive; each gets its own scratch piece of
    // equal size.
    for (int sl = slot::I1; sl <= slot::I11; ++sl) {
      d.slot(sl) = static_cast<int32_t>(k);
      k += big;
    }
    d.slot(slot::SIG) = static_cast<int32_t>(k);
    k += l;
    d.slot(slot::SIGI) = static_cast<int32_t>(k);
    k += s.ng * l;
    d.slot(slot::RES) = static_cast<int32_t>(k);
    k += 2 * l;
    d.slot(slot::E) = static_cast<int32_t>(k);
    k += 4 * big + 400;
    if (!st.work.allocate(k + 10)) throw std::bad_alloc();
    // An element that no test sets is therefore a fixed zero: value 0 and parameter number 0.
    st.work.zero(1, st.work.size());
    // The first ng places hold the group weights, equal and summing to 1, for example 0.5 each for
    // two groups.
    for (int g = 1; g <= s.ng; ++g) st.work[g] = 1.0 / s.ng;
    st.chiind.first = 0.0;  // no independence pass unless a test asks for it
  }

  int64_t position(int g, int k, int i, int j) const {
    int64_t within;
    // Mean vectors use i alone, symmetric matrices the packed index, and the others run row by
    // row. In the full model without means, BE(2,1) has offset 6 and two columns, so it is at 6 +
    // 2 + 1 = 9, and at 31 + 9 = 40 in group 2.
    if (k >= 9) within = i;
    else if (k == mat::PH || k == mat::PS || k == mat::TE) within = engines::idx(i, j);
    else within = int64_t(i - 1) * cols[k] + j;
    return int64_t(g - 1) * npar + off[k] + within;
  }
  // Element (i, j) of matrix k of group g gets value v; param > 0 makes it free.
  void set(int g, int k, int i, int j, double v, int param = 0) {
    const int64_t p = position(g, k, i, j);
    st.work[st.dim.slot(slot::ISOL) + p - 1] = v;
    st.work.setInt(st.dim.slot(slot::ILO), p, param);
    // NOI is the highest number given so far, so parameters must be numbered from 1 without gaps.
    // Positions that share a number are one parameter.
    st.dim.slot(slot::NOI) = std::max(st.dim.slot(slot::NOI), param);
    const int noi = st.dim.slot(slot::NOI);
    st.dim.slot(slot::NOI2) = noi * (noi + 1) / 2;
  }
  // Sample covariances (packed) and means of group g.
  void moments(int g, const std::vector<double>& cov, const std::vector<double>& mean = {}) {
    // A group's block holds the packed covariances, then the means, then one spare place; sample()
    // uses the same stride.
    const int64_t s = st.dim.slot(slot::S) + int64_t(g - 1) * (ippq + ppq2 + 1);
    for (int i = 0; i < ppq2; ++i) st.work[s + i] = cov[static_cast<size_t>(i)];
    for (size_t i = 0; i < mean.size(); ++i) st.work[s + ppq2 + static_cast<int64_t>(i)] = mean[i];
  }
  std::span<double> sample(int g) {
    return piece(st.work, st.dim.slot(slot::S) + int64_t(g - 1) * (ippq + ppq2 + 1), ppq2 + ippq);
  }
  // The ML constant and, for the other methods, S^-1 at SIGI; the group weights.
  void prepare() {
    double c0 = 0.0;
    const int64_t sigi = st.dim.slot(slot::SIGI);
    for (int g = 1; g <= sp.ng; ++g) {
      std::vector<double> s(sample(g).begin(), sample(g).begin() + ppq2), inv(ppq2);
      double logdet = 0.0;
      int ier = 0;
      // The determinant and inverse need a positive definite S in every group. The constant
      // gathers the terms of the ML function that do not depend on the parameters: minus the
      // weighted log determinants, minus the number of variables.
      engines::ismsl(ippq, s, inv, logdet, 5.0e-12, ier);
      c0 -= st.work[g] * logdet;
      if (sp.method != 0)
        for (int i = 0; i < ppq2; ++i) st.work[sigi + int64_t(g - 1) * ppq2 + i] = inv[size_t(i)];
    }
    st.form.constant = sp.method == 0 ? c0 - ippq : 0.0;
  }
  // A positive-definite weight matrix (WLS) or variances (DWLS) for every group.
  void weights() {
    const int64_t wsize = int64_t(ppq2) * (ppq2 + 1) / 2;
    st.dim.slot(slot::W) = static_cast<int32_t>(wOff);
    st.lw.w(1) = static_cast<int32_t>(wsize);
    // Variances go in the first place of each packed row, 0.5 + 0.25 i, so 1.25 for i = 3, with
    // zeros after it. The full matrix has a diagonal from 2.1 upwards and off-diagonals of 0.15,
    // 0.1 and less, small enough beside the diagonal to keep it positive definite for ten moments.
    for (int g = 1; g <= sp.ng; ++g)
      for (int i = 1; i <= ppq2; ++i)
        for (int j = 1; j <= i; ++j)
          st.work[wOff + (g - 1) * wsize + engines::isx(i, j) - 1] =
              sp.method == 5 ? (j == 1 ? 0.5 + 0.25 * i : 0.0)
                             : (i == j ? 2.0 + 0.1 * i : 0.3 / (1 + i - j));
  }
  int noi() const { return st.dim.slot(slot::NOI); }
  // The parameter vector from the values of the positions.
  std::vector<double> x() {
    std::vector<double> v(static_cast<size_t>(noi()), 0.0);
    const int64_t nprg = st.dim.slot(slot::NPRG);
    // Running downwards lets the lowest position win when several share a parameter. In a
    // two-group full model LY(2,1) is 0.8 in group 1 and 0.85 in group 2, and x() returns 0.8.
    for (int64_t p = nprg; p >= 1; --p) {
      const int32_t k = st.work.getInt(st.dim.slot(slot::ILO), p);
      if (k >= 1) v[static_cast<size_t>(k - 1)] = st.work[st.dim.slot(slot::ISOL) + p - 1];
    }
    return v;
  }
  double f(const std::vector<double>& x, std::vector<double>* g = nullptr, int* status = nullptr) {
    // The extra element keeps the gradient buffer non-empty even without parameters; it is cut off
    // before the gradient is handed back.
    std::vector<double> grad(x.size() + 1, 0.0);
    double value = 0.0;
    int s = 0;
    fctgr(st, x, value, grad, s);
    if (g) g->assign(grad.begin(), grad.begin() + static_cast<std::ptrdiff_t>(x.size()));
    if (status) *status = s;
    return value;
  }
  // Makes the sample moments of every group equal to the model's at x.
  void fitPerfectly(const std::vector<double>& x) {
    unpck(st, x);
    const int method = st.outp.ime();
    // The method is switched only while sigma() runs and put back afterwards; prepare() goes by
    // sp.method and is not affected.
    st.outp.ime() = 1;
    for (int g = 1; g <= sp.ng; ++g) {
      if (g > 1) korvel::move(st, 1, true);
      int status = 0;
      double scratch = 0.0;
      sigma(st, status, scratch);
      // The slots are read again in each round because move() shifts them to the current group,
      // which is why no group offset is added here.
      const int64_t sig = st.dim.slot(slot::SIG), s = st.dim.slot(slot::S);
      for (int i = 0; i < ppq2 + ippq; ++i) st.work[s + i] = st.work[sig + i];
    }
    // prepare() counts its groups from the slots of group 1, so the shift must be undone first. It
    // must then run again, since the constant and the inverses still belong to the old moments.
    korvel::move(st, -sp.ng, true);
    st.outp.ime() = method;
    prepare();
  }
};

// A model with every matrix: two y, two x, two eta, one ksi; free elements numbered in order.
inline Problem fullModel(int method, bool means, int ng = 1) {
  Layout s;
  s.p = 2; s.q = 2; s.m = 2; s.n = 1; s.ng = ng; s.method = method;
  s.ly = s.lx = s.be = s.ga = s.ph = s.ps = s.te = true;
  s.ty = s.tx = s.al = s.ka = means;
  Problem pr(s);
  for (int g = 1; g <= ng; ++g) {
    // Numbering restarts in each group, so all groups share the same parameters, 16 without means
    // and 21 with them.
    int k = 0;
    // Makes the start values and sample covariances of later groups differ slightly: in group 2
    // the second covariance is 0.905 instead of 0.9.
    const double shift = 0.05 * (g - 1);
    pr.set(g, mat::LY, 1, 1, 1.0);
    pr.set(g, mat::LY, 2, 1, 0.8 + shift, ++k);
    pr.set(g, mat::LY, 2, 2, 0.3, ++k);
    pr.set(g, mat::LY, 1, 2, 0.0);
    pr.set(g, mat::LX, 1, 1, 1.0);
    pr.set(g, mat::LX, 2, 1, 0.7, ++k);
    pr.set(g, mat::BE, 2, 1, 0.4, ++k);
    pr.set(g, mat::BE, 1, 2, 0.1, ++k);
    pr.set(g, mat::GA, 1, 1, 0.5, ++k);
    pr.set(g, mat::GA, 2, 1, 0.2, ++k);
    pr.set(g, mat::PH, 1, 1, 1.2, ++k);
    pr.set(g, mat::PS, 1, 1, 0.6, ++k);
    pr.set(g, mat::PS, 2, 2, 0.5, ++k);
    pr.set(g, mat::PS, 2, 1, 0.1, ++k);
    for (int i = 1; i <= 4; ++i) pr.set(g, mat::TE, i, i, 0.3 + 0.05 * i, ++k);
    pr.set(g, mat::TE, 3, 1, 0.05, ++k);
    if (means) {
      pr.set(g, mat::TY, 1, 1, 0.1, ++k);
      pr.set(g, mat::TY, 2, 1, -0.2, ++k);
      pr.set(g, mat::TX, 1, 1, 0.3, ++k);
      pr.set(g, mat::TX, 2, 1, 0.0);
      pr.set(g, mat::AL, 2, 1, 0.2, ++k);
      pr.set(g, mat::KA, 1, 1, 0.4, ++k);
    }
    // Lower triangle by rows, y variables before x: the variances are 2.0, 2.2, 1.9 and 1.7.
    pr.moments(g, {2.0, 0.9 + 0.1 * shift, 2.2, 0.5, 0.6, 1.9, 0.4, 0.5, 0.8, 1.7},
               means ? std::vector<double>{0.6, 0.1, 0.9, 0.2} : std::vector<double>{});
  }
  pr.prepare();
  return pr;
}

}  // namespace korvel::estest
