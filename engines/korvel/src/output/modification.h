// Modification indices and expected changes of the fixed and equality-constrained elements
// of the parameter matrices (fmod, with the second derivatives of a released element,
// secder), and the first-order derivatives of the fit function (fder).
#pragma once

#include <span>
#include <vector>

#include "state.h"

namespace korvel {

// The index and expected change of one released element.
struct Release {
  double mi = 0.0;
  double ec = 0.0;
  // the change of each free parameter that comes with the element's expected change,
  // -ec (E^-1 h)_j (the start values of the automatic modification)
  std::vector<double> shift;
};

// The release of a fixed element.
//   g       -->  derivative of the fit function with respect to the element
//   h       -->  q + 1 second derivatives: with the q free parameters, then with itself
//   einv    -->  inverse of the information matrix, packed, order q
//   nprime  -->  the chi-square multiplier n'
//   eps     -->  tolerance of the minimiser: s must exceed it
Release releaseFixed(double g, std::span<const double> h, std::span<const double> einv, int q,
                     double nprime, double eps);

// The release of an element equal to free parameter k (one-based) from the rest of k.
//   h  -->  as releaseFixed (its k-th entry: with the other elements of k)
//   f  -->  q + 1 second derivatives of the other elements of k: with the free parameters
//           (the k-th: with themselves), then with the element
Release releaseEqual(double g, std::span<const double> h, std::span<const double> f,
                     std::span<const double> einv, int q, int k, double nprime);

// secder: adds scale times the second derivatives of the fit function between the element
// (k, i, j) at parameter position pos of the current group and every free element of the
// group into h (q + 1 values: free parameter numbers 1..q; the element itself is number
// q + 1). Sigma must be current (sigma).
void secder(State& st, int k, int i, int j, int64_t pos, double scale, int q,
            std::span<double> h);

// fmod: the modification indices and expected changes of the current group (the slots as
// move left them); the maximum line after the last group, and the automatic modification.
//   status    -->  convergence status: 2 and above gives the message and no indices
//   print     -->  the indices are printed (with the MI option of the output line)
//   quiet     -->  no console progress
//   suppress  -->  nothing is computed
void fmod(State& st, int group, int status, bool print, bool quiet, bool suppress);

// fder: the first-order derivatives -w_g dF/d(theta) of all elements of the current group,
// matrix by matrix.
void fder(State& st);

}  // namespace korvel
