// The stability index of a non-recursive structural model (power), standard errors of effect
// matrices by the delta method (stt, sttot) and the common-metric scales of a multi-group
// solution (cscale).
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "output/matrix_print.h"
#include "state.h"

namespace korvel {

// power: largest eigenvalue of the m x m matrix a = B B' (full, by rows) by the power method,
// printed as the stability index (or the failure message). Nothing for m < 2.
//   eps  -->  convergence bound of the largest change of the normalised vector
// Returns the eigenvalue (0 when none was printed).
double power(State& st, int m, std::span<const double> a, double eps);

// One block of an effect record: the varying parameter matrix X (rows x cols, its free
// parameter numbers) and the fixed factors A (rows of T x rows of X) and C (cols of X x cols
// of T), by rows; an empty factor is the identity.
struct EffectBlock {
  int rows = 0, cols = 0;             // of X
  std::span<const int32_t> pattern;   // free-parameter number of each element of X, by rows
  std::span<const double> a;          // rows(T) x rows, empty: identity
  std::span<const double> c;          // cols x cols(T), empty: identity
  bool identitySubtracted = false;    // the effect has the form (I - B)^-1 - I
};

// stt: dT_rs / dX_kl = a_rk c_ls (one-based r, s, k, l); an absent factor contributes the
// identity's element; with identitySubtracted and r = k, l = s, a_rk c_ls - 1; both factors
// absent: 0.
double stt(const EffectBlock& b, int r, int s, int k, int l, int nrT, int ncT);

// Standard errors of an nrT x ncT effect matrix: for each element, d (length q) summed over
// the blocks' free elements, SE = sqrt(d' V d / scale); V packed q x q.
std::vector<double> sttot(std::span<const EffectBlock> blocks, int nrT, int ncT,
                          std::span<const double> v, int q, double scale);

// Prints an effect matrix with its standard errors and t-values (estimates printer).
void printEffects(State& st, int rowCode, int colCode, std::span<const double> t,
                  std::span<const double> se, std::string_view title, int nw,
                  const LabelList& labels);

// Common-metric scales: accumulators over the groups and the resulting factors.
struct CommonScale {
  std::vector<double> within;   // this group's entries: latent sqrt(v), observed 1/sqrt(s_ii)
  std::vector<double> pooled;   // accumulators, at the last group the common factors
};

// cscale: one group's contribution.
//   latentVariances   -->  variances of the latent variables of the group
//   observedVariances -->  s_ii of the observed variables
//   share             -->  the group's weight
//   group, groups     -->  the current group and their number
void cscale(CommonScale& cs, std::span<const double> latentVariances,
            std::span<const double> observedVariances, double share, int group, int groups);

}  // namespace korvel
