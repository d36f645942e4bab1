/*
 * Replaces a packed symmetric matrix by its inverse, with an eigenvector route used only when
 * direct inversion reports failure. Both routes write their result into w, so the input is kept in
 * a copy.
 */
#include "estimation/weight_matrix.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/files.h"
#include "output/messages.h"
#include "shared/eigen.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "state.h"

namespace korvel {

namespace {

constexpr double kThreshold = 1.0e-12;  // pivot tolerance and eigenvalue threshold

}  // namespace

int ginv(State& st, int n, std::span<double> w) {
  scp(st, "Inverting Asymptotic Covariance Matrix");
  if (n <= 0) return 0;
  // Widening n first keeps the product out of int arithmetic; order 3 gives 6 packed elements.
  const size_t nn = static_cast<size_t>(n) * (n + 1) / 2;
  std::vector<double> copy(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(nn));
  double logdet = 0.0;
  int ier = 0;
  engines::ismsl(n, copy, w, logdet, kThreshold, ier);
  if (ier == 0) return 0;

  // a generalized inverse from the eigenvectors of the clearly positive eigenvalues
  std::vector<double> a = copy, values(static_cast<size_t>(n), 0.0);
  std::vector<double> vectors(static_cast<size_t>(n) * n, 0.0);
  int k = n;
  if (engines::hfwlm(n, k, a, values, vectors, kThreshold, 1) != 0) {
    // The failed inversion may have altered w, so the caller gets its input back along with the
    // error.
    std::copy(copy.begin(), copy.end(), w.begin());
    return er(st, 2, 1, "The eigenvalues of the Asymptotic Covariance Matrix could not be computed.");
  }
  // n = 1 leaves k as it was: count the retained eigenvalue here
  if (n == 1) k = values[0] > kThreshold ? 1 : 0;
  // With no eigenvalue retained, this zero matrix is the result.
  std::fill(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(nn), 0.0);
  if (k > 0) {
    // Eigenvectors lie one after another, n doubles each: n = 4 and k = 3 keep the first 12 of 16.
    std::vector<double> kept(vectors.begin(), vectors.begin() + static_cast<std::ptrdiff_t>(n) * k);
    engines::ada(n, k, kept, std::span<const double>(values).first(static_cast<size_t>(k)), w);
  }
  // If all n are retained, no warning is written although the direct inversion failed; the return
  // is 0 either way.
  if (k < n) {
    const int report = st.lunits.report;
    st.units.writeLine(report, "");
    st.units.writeLine(report, " W_A_R_N_I_N_G: Asymptotic covariance matrix is not positive definite.");
    st.units.writeLine(report, std::string(16, ' ') + "Generalized Inverse used.");
    st.units.writeLine(report, engines::fwrite("(13X,I5,' out of ',I4,' eigenvectors retained.')",
                                               {int64_t{k}, int64_t{n}})[0]);
  }
  return 0;
}

}  // namespace korvel
