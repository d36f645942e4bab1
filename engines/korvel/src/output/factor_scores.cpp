/*
 * Forms the regression weights of the latent variables as covariances times an inverse, then
 * prints and files them. fscore drives the run: it calls sigma so that the work array holds
 * current matrices, lets scoreWeights invert Sigma into a local vector and build the products
 * through weightsOf, and reports each set that is not empty. A failed inversion comes back as ok =
 * false and ends the run with two messages and no weights.
 */
#include "output/factor_scores.h"

#include <algorithm>

#include "driver/files.h"
#include "estimation/fit_functions.h"
#include "output/korout.h"
#include "output/matrix_print.h"
#include "output/messages.h"
#include "output/sections.h"
#include "output/solution.h"
#include "output/standardized.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// Rows of Cov(latent, z) Sigma^-1: cy (p x l) and cx (q x l) hold the covariances of the y-
// and x-variables with the l latent variables, by rows.
std::vector<double> weightsOf(std::span<const double> cy, std::span<const double> cx, int p,
                              int q, int l, std::span<const double> sigi) {
  const int nv = p + q;
  std::vector<double> w(static_cast<size_t>(l) * nv, 0.0);
  // An empty block counts as zero covariance, so one missing matrix does not stop the other from
  // contributing. With l = 2, v = 3 and r = 2 the index is (3 - 1) * 2 + 2 - 1 = 5, the second
  // value of the third row.
  const auto cov = [&](int r, int v) {  // latent r with observed v (one-based)
    if (v <= p) return cy.empty() ? 0.0 : cy[static_cast<size_t>((v - 1) * l + r - 1)];
    return cx.empty() ? 0.0 : cx[static_cast<size_t>((v - p - 1) * l + r - 1)];
  };
  for (int r = 1; r <= l; ++r)
    for (int c = 1; c <= nv; ++c) {
      double s = 0.0;
      for (int v = 1; v <= nv; ++v) s += cov(r, v) * sigi[static_cast<size_t>(engines::idx(v, c) - 1)];
      w[static_cast<size_t>((r - 1) * nv + c - 1)] = s;
    }
  return w;
}

}  // namespace

ScoreWeights scoreWeights(const State& st) {
  const Dim& d = st.dim;
  ScoreWeights out;
  const int p = std::max(0, int{d.slot(slot::IP)}), q = std::max(0, int{d.slot(slot::IQ)});
  const int m = std::max(0, int{d.slot(slot::M)}), n = std::max(0, int{d.slot(slot::N)});
  const int nv = p + q;
  const auto sig = cwork(st, d.slot(slot::SIG), int64_t{nv} * (nv + 1) / 2);
  if (nv <= 0 || sig.empty()) return out;
  std::vector<double> sigi(sig.size());
  double logdet = 0.0;
  int ier = 0;
  ismslScaled(nv, sig, sigi, logdet, 5.0e-12, ier);
  if (ier != 0) return out;
  out.ok = true;
  // Cov(y, eta) = I3, Cov(x, eta) = I6, Cov(y, ksi) = I5, Cov(x, ksi) = I7 (by rows)
  const auto block = [&](int s, int rows, int cols) {
    return rows > 0 && cols > 0 ? cwork(st, d.slot(s), int64_t{rows} * cols) : std::span<const double>();
  };
  // A set without latent variables stays empty while ok is still true; fscore skips empty sets.
  if (m > 0) out.eta = weightsOf(block(slot::I3, p, m), block(slot::I6, q, m), p, q, m, sigi);
  if (n > 0) out.ksi = weightsOf(block(slot::I5, p, n), block(slot::I7, q, n), p, q, n, sigi);
  return out;
}

void fscore(State& st, std::string& name) {
  scp(st, "Computing Factor Scores");
  titleBlock(st);
  reportLine(st, " Factor Scores Regressions");

  int status = 0;
  double f = 0.0;
  sigma(st, status, f);
  const ScoreWeights w = scoreWeights(st);
  if (!w.ok) {
    er(st, 0, 0, "Fitted Covariance Matrix not positive definite.");
    er(st, 2, 3, "Factor Scores Regressions can not be computed.");
    return;
  }
  const LabelList labels = LabelList::ofGroup(st);
  const bool ly = !matrixOf(st, mat::LY).empty(), lx = !matrixOf(st, mat::LX).empty();
  const auto put = [&](const std::vector<double>& b, int code, const char* title) {
    if (b.empty()) return;
    pmsl(st, code, 40, b, title, 1, 0, 0, labels);
    int unit = st.outp.w(12);
    if (unit != 0) pu(st, 15, b, unit, 0, name);
  };
  // Without LY the eta rows take the labels of the y-variables, so the code and the title must
  // change together; LX does the same for the ksis.
  put(w.eta, ly ? 5 : 1, ly ? "ETA" : "Y");
  put(w.ksi, lx ? 6 : 2, lx ? "KSI" : "X");
  status = 0;
  sigma(st, status, f);
}

}  // namespace korvel
