/*
 * Forms total and indirect effects from the inverse A = (I - B)^-1 of the current group and prints
 * them with standard errors or rescaled by standard deviations. Matrices are formed first, errors
 * are then derived from those same products, and a single printing closure sends each pair to the
 * right table. Tables depend on which matrices the model holds: without BE there is nothing
 * indirect to show, and without LY the etas stand for the y-variables. A request for the reduced
 * form alone is handed over before any of this work is done.
 */
#include "output/effects.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "output/equations.h"
#include "output/solution.h"
#include "output/stability.h"
#include "output/sections.h"
#include "output/standardized.h"
#include "shared/kernels.h"

namespace korvel {

namespace {

constexpr double kStability = 1.0e-5;

// Titles by case number: 1 KSI on ETA, 2 X on ETA, 3 KSI on Y, 4 X on Y, 5 ETA on ETA,
// 6 Y on Y, 7 ETA on Y.
constexpr const char* kSubjects[7] = {"KSI on ETA", "X on ETA", "KSI on Y", "X on Y",
                                      "ETA on ETA", "Y on Y", "ETA on Y"};

// r x c product of x (r x k) and y (k x c), by rows.
std::vector<double> mul(std::span<const double> x, std::span<const double> y, int r, int k, int c) {
  // Zero elements of x are skipped, which saves the inner loop for sparse parameter matrices.
  std::vector<double> z(static_cast<size_t>(r) * c, 0.0);
  for (int i = 0; i < r; ++i)
    for (int l = 0; l < k; ++l) {
      const double v = x[static_cast<size_t>(i * k + l)];
      if (v == 0.0) continue;
      for (int j = 0; j < c; ++j) z[static_cast<size_t>(i * c + j)] += v * y[static_cast<size_t>(l * c + j)];
    }
  return z;
}

// Takes x by value, so the caller's matrix stays intact; elements of x beyond the end of y are
// kept unchanged.
std::vector<double> minus(std::vector<double> x, std::span<const double> y) {
  for (size_t k = 0; k < x.size() && k < y.size(); ++k) x[k] -= y[k];
  return x;
}

// May be rectangular: identity(3, 2) has ones at (1,1) and (2,2) and a third row of zeros.
std::vector<double> identity(int r, int c) {
  std::vector<double> z(static_cast<size_t>(r) * c, 0.0);
  for (int i = 0; i < std::min(r, c); ++i) z[static_cast<size_t>(i * c + i)] = 1.0;
  return z;
}

std::vector<double> transposed(std::span<const double> x, int r, int c) {
  std::vector<double> z(static_cast<size_t>(r) * c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) z[static_cast<size_t>(j * r + i)] = x[static_cast<size_t>(i * c + j)];
  return z;
}

// Length in four-character words, rounded up: "Total Effects of KSI on ETA" has 27 characters,
// giving 30 / 4 = 7.
int wordsOf(std::string_view text) { return static_cast<int>((text.size() + 3) / 4); }

}  // namespace

// An absent GA or LY enters the products as an identity. Example: B with b21 = 0.5 and G = (0.4,
// 0.2)' give A = (1 0; 0.5 1), total (0.4, 0.4)' and indirect (0, 0.2)', the 0.2 being 0.5 x 0.4.
// Without BE only ksiOnY is filled, and with m <= 0 only the sizes and the presence flags are.
Effects effectMatrices(const State& st) {
  const Dim& d = st.dim;
  Effects e;
  e.p = std::max(0, int{d.slot(slot::IP)});
  e.m = std::max(0, int{d.slot(slot::M)});
  e.n = std::max(0, int{d.slot(slot::N)});
  const int p = e.p, m = e.m, n = e.n;
  const auto ly = matrixOf(st, mat::LY), be = matrixOf(st, mat::BE), ga = matrixOf(st, mat::GA);
  e.ly = !ly.empty();
  e.lx = !matrixOf(st, mat::LX).empty();
  e.be = !be.empty();
  e.ga = !ga.empty();
  if (m <= 0) return e;
  const std::vector<double> g = e.ga ? std::vector<double>(ga.begin(), ga.end()) : identity(m, n);
  const std::vector<double> l = e.ly ? std::vector<double>(ly.begin(), ly.end()) : identity(p, m);
  if (e.be) {
    e.a.assign(static_cast<size_t>(m) * m, 0.0);
    int ier = 0;
    engines::inv(m, be, e.a, ier);
    // The inverse is emptied on failure and singular is set; effectErrors and effect both test
    // that flag before they use the matrices.
    if (ier != 0) {
      e.singular = true;
      e.a.clear();
      return e;
    }
    e.total = mul(e.a, g, m, m, n);
    e.indirect = minus(e.total, g);
    e.etaTotal = minus(e.a, identity(m, m));
    e.etaIndirect = minus(e.etaTotal, be);
    e.yTotal = mul(l, e.a, p, m, m);
    e.yIndirect = minus(e.yTotal, l);
    e.ksiOnY = mul(e.yTotal, g, p, m, n);
  } else {
    e.ksiOnY = mul(l, g, p, m, n);
  }
  return e;
}

// Each effect is a product in which a parameter matrix X appears as A X C, so the derivative of
// T_rs by X_kl is A_rk C_ls. The blocks list these factors for each matrix, and sttot combines
// them with c. An empty factor in a block stands for an identity.
EffectErrors effectErrors(const State& st, const Effects& e, std::span<const double> c) {
  const Dim& d = st.dim;
  EffectErrors out;
  const int p = e.p, m = e.m, n = e.n;
  if (m <= 0 || e.singular) return out;
  const int q = std::max(0, int{d.slot(slot::NOI)});
  const double div = seDivisor(st);
  const auto lyv = matrixOf(st, mat::LY), bev = matrixOf(st, mat::BE), gav = matrixOf(st, mat::GA);
  const auto lyp = patternOf(st, d.slot(slot::AY), static_cast<int64_t>(lyv.size()));
  const auto bep = patternOf(st, d.slot(slot::B), static_cast<int64_t>(bev.size()));
  const auto gap = patternOf(st, d.slot(slot::GA), static_cast<int64_t>(gav.size()));
  // T = A X C varies with LY, BE and GA: one block per matrix in the model
  const auto errors = [&](std::initializer_list<EffectBlock> blocks, int r, int s) {
    std::vector<EffectBlock> list(blocks);
    // A matrix with no pattern has no free parameters to contribute, so its block is dropped.
    std::erase_if(list, [](const EffectBlock& b) { return b.pattern.empty(); });
    return sttot(list, r, s, c, q, div);
  };
  const auto blockLY = [&](std::span<const double> cf, bool sub) {
    return EffectBlock{p, m, lyp, {}, cf, sub};
  };
  const auto blockBE = [&](std::span<const double> af, std::span<const double> cf, bool sub) {
    return EffectBlock{m, m, bep, af, cf, sub};
  };
  const auto blockGA = [&](std::span<const double> af, bool sub) {
    return EffectBlock{m, n, gap, af, {}, sub};
  };
  if (e.be) {
    const std::vector<double>& a = e.a;
    // A changes with B as A dB A, hence the factors A and A G for BE; GA needs only A on its left.
    out.total = errors({blockBE(a, e.total, false), blockGA(a, false)}, m, n);
    // The last flag takes the direct effect out of the derivative: for A G - G the left factor A
    // becomes A - I, which affects GA but not BE.
    out.indirect = errors({blockBE(a, e.total, false), blockGA(a, true)}, m, n);
    out.etaTotal = errors({blockBE(a, a, false)}, m, m);
    out.etaIndirect = errors({blockBE(a, a, true)}, m, m);
    out.yTotal = errors({blockLY(a, false), blockBE(e.yTotal, a, false)}, p, m);
    out.yIndirect = errors({blockLY(a, true), blockBE(e.yTotal, a, false)}, p, m);
    out.ksiOnY = errors({blockLY(e.total, false), blockBE(e.yTotal, e.total, false),
                         blockGA(e.yTotal, false)}, p, n);
  } else {
    // T = LY G: an absent LY is the identity, given explicitly (a block whose two factors are
    // both absent contributes nothing)
    const std::vector<double> g = e.ga ? std::vector<double>(gav.begin(), gav.end()) : identity(m, n);
    const std::vector<double> l = e.ly ? std::vector<double>(lyv.begin(), lyv.end()) : identity(p, m);
    out.ksiOnY = errors({blockLY(g, false), blockGA(l, false)}, p, n);
  }
  return out;
}

// The title is printed even when the model has no etas or I - B is singular; the tables are then
// left out.
void effect(State& st, std::span<const double> c, int standardized, int mode) {
  if (mode == 1) {
    // the reduced form of the printed solution (as equations in the equation form)
    reducedForm(st, c, seDivisor(st));
    return;
  }
  Dim& d = st.dim;
  const int lss = d.slot(slot::LSS);
  const LabelList labels = LabelList::ofGroup(st);
  const Effects e = effectMatrices(st);
  const int p = e.p, m = e.m, n = e.n;

  titleBlock(st);
  reportLine(st, standardized == 1 ? " Standardized Total and Indirect Effects" : " Total and Indirect Effects");
  if (standardized == 0) scp(st, "Computing Total and Indirect Effects");
  if (m <= 0 || e.singular) return;
  const EffectErrors se = standardized == 0 ? effectErrors(st, e, c) : EffectErrors{};

  // deviations for the standardized forms
  std::vector<double> sd;
  // The implied moments are formed again before the variances are taken from them; in the
  // unstandardized case sd stays empty.
  if (standardized == 1) {
    int status = 0;
    double f = 0.0;
    sigma(st, status, f);
    sd = deviations(groupVariances(st));
  }
  const auto ysd = sideDeviations(st, sd, 1), esd = sideDeviations(st, sd, 5);
  const auto ksd = sideDeviations(st, sd, 6);

  // one effect matrix: with its errors, or standardized (rows a = -1, or 0 for the ys of the
  // standardized form; columns b = +1)
  const int base = e.ly ? (e.lx ? 1 : 2) : (e.lx ? 3 : 4);
  const auto show = [&](int kase, bool indirect, const std::vector<double>& t,
                        const std::vector<double>& s, int rows, int cols, int rowCode,
                        int colCode, std::span<const double> rsd, std::span<const double> csd,
                        bool onY) {
    const std::string subject = std::string(indirect ? "Indirect" : "Total") + " Effects of " +
                                kSubjects[kase - 1];
    if (standardized == 0) {
      printEffects(st, rowCode, colCode, t, s, subject, wordsOf(subject), labels);
      return;
    }
    // LSS 1 prints the standardized form, 2 the completely standardized one and 3 both. The second
    // form exists only for effects on y, so with LSS 2 the effects on eta print nothing.
    if (lss == 1 || lss == 3) {
      const std::string title = "Standardized " + subject;
      spmsl(st, rowCode, colCode, t, title, rows, cols, rsd, onY ? 0 : -1, csd, 1, labels);
    }
    if (onY && lss >= 2) {
      const std::string title = "Completely Standardized " + subject;
      spmsl(st, rowCode, colCode, t, title, rows, cols, rsd, -1, csd, 1, labels);
    }
  };

  const int gaRow = st.kfix.w(mat::GA), gaCol = st.kfix.w(12 + mat::GA);
  const int beRow = st.kfix.w(mat::BE), beCol = st.kfix.w(12 + mat::BE);
  if (e.be) {
    show(base, false, e.total, se.total, m, n, gaRow, gaCol, esd, ksd, false);
    if (e.ga) show(base, true, e.indirect, se.indirect, m, n, gaRow, gaCol, esd, ksd, false);
    const int etaCase = e.ly ? 5 : 6;
    show(etaCase, false, e.etaTotal, se.etaTotal, m, m, beRow, beCol, esd, esd, false);
    // BB' is symmetric with no negative eigenvalues whatever B is, and it does not depend on the
    // scaling chosen, so it is handled only in the unstandardized pass.
    if (standardized == 0) {
      const auto be = matrixOf(st, mat::BE);
      power(st, m, mul(be, transposed(be, m, m), m, m, m), kStability);
    }
    show(etaCase, true, e.etaIndirect, se.etaIndirect, m, m, beRow, beCol, esd, esd, false);
    // Without LY the tables above already describe the y-variables, and the ones below would
    // repeat them.
    if (!e.ly) return;
    show(7, false, e.yTotal, se.yTotal, p, m, 1, 5, ysd, esd, true);
    show(7, true, e.yIndirect, se.yIndirect, p, m, 1, 5, ysd, esd, true);
  }

  // the exogenous variables on Y
  show(e.lx ? 3 : 4, false, e.ksiOnY, se.ksiOnY, p, n, 1, 6, ysd, ksd, true);
}

}  // namespace korvel
