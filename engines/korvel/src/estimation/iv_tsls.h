// Initial estimates of one group: scale rules for the latent variables, reference
// variables, the split of an equation into known and unknown terms, the single-equation
// estimator (two-stage least squares or instrumental variables) and the least-squares
// variance step. Values that are free and still 0 are estimated; fixed values and values
// the user gave are kept, except where a scale rule fixes a parameter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "input/patterns.h"
#include "state.h"

namespace korvel {

// A value is taken as zero at or below this magnitude.
inline constexpr double kZero = 1.0e-6;

// One parameter matrix of the current group: first parameter position (one-based over all
// groups; 0 when the matrix has no storage), rows, columns word of the descriptor and the
// columns actually stored per row.
struct GroupMatrix {
  int64_t first = 0;
  int rows = 0;
  int colsWord = 0;
  int cols = 0;
  bool stored() const { return first > 0 && rows > 0; }
  // position of element (i, j): full matrices by rows, symmetric ones packed
  int64_t pos(int i, int j) const;
  bool symmetric = false;
};

// The matrices and dimensions of the current group (slots as move left them).
struct GroupModel {
  int ip = 0, iq = 0, m = 0, n = 0, ippq = 0;
  GroupMatrix ly, lx, be, ga, ph, ps, te;
  static GroupModel current(const State& st);
};

// A packed symmetric matrix of a given order, element (i, j) one-based.
struct PackedMatrix {
  int order = 0;
  std::vector<double> a;
  explicit PackedMatrix(int n = 0) : order(n), a(static_cast<size_t>(n) * (n + 1) / 2, 0.0) {}
  double& at(int i, int j);
  double at(int i, int j) const;
};

// setgam: free elements of GA below 1.0E-6 in magnitude become 0.5.
void setgam(Params& par, const GroupMatrix& ga);

// sochk: the scale rule for the eta-variables; the scale record receives, per eta, the row
// of the loading fixed at 1, or -j when the eta's variance was fixed at 1.
//   limit  -->  parameter numbers above it belong to constraints
void sochk(State& st, Params& par, const GroupModel& g, int limit, std::span<double> record);

// phist: the scale rule for the ksi-variables on the loading matrix load (mode 0 GA with
// no x-variables, mode 1 LX). Returns 1 in the NS case (INS set), else 0.
int phist(State& st, Params& par, const GroupModel& g, const GroupMatrix& load, int mode);

// inssel: reference variables of one block (NV indicators, NF latent variables) and the
// working moment matrix T.
//   offset      -->  0 for the y-block, IP for the x-block
//   s           -->  the group's moment matrix (packed, order IPPQ)
//   t          <-->  working moments (order IPPQ + M + N)
//   refs       <--   reference variable of each factor of the block (1..IPPQ, or a composite
//                    IPPQ + k)
//   composites <-->  composites placed so far
void inssel(Params& par, const GroupMatrix& load, int nv, int nf, int offset,
            std::span<const double> s, int ippq, PackedMatrix& t, std::vector<int>& refs,
            int& composites);

// One equation split into known terms (variable, coefficient) and unknown terms (variable,
// parameter position).
struct Equation {
  std::vector<int> knownVar;
  std::vector<double> knownCoef;
  std::vector<int> unknownVar;
  std::vector<int64_t> unknownPos;
};

// stasub: adds row `row` of matrix mat (columns `columns`) to eq; refs gives the variable of
// each column. A matrix without rows acts as the identity; skipDiagonal leaves out k = row.
void stasub(const Params& par, const GroupMatrix& mat, int row, int columns,
            std::span<const int> refs, bool skipDiagonal, Equation& eq);

// elrins: estimates the unknown coefficients of eq for the dependent variable y.
//   instruments -->  candidate instruments (y itself is left out)
//   moments     -->  packed moment matrix the variables index
//   iv          -->  true: instrumental variables (Q = Sxz Szx); false: two-stage least squares
//   standardized -->  with iv, the instruments in units of their standard deviations
//                     (Q = Sxz Dz^-2 Szx): estimates that do not depend on the units of a variable
//   b          <--   estimates, one per unknown term
// Returns 0, or 1 when the equation cannot be solved (no instrument, matrices of less than full
// rank, judged in correlation form).
int elrins(const Equation& eq, int y, std::span<const int> instruments, const PackedMatrix& moments,
           bool iv, bool standardized, std::vector<double>& b);

// unsolved: the free parameters at the given positions are recorded in st.unsolvedStart (each
// number once): no equation gave them a value.
void unsolved(State& st, const Params& par, std::span<const int64_t> positions);

// omega: least-squares estimates of the free zero latent covariances (into c, packed order
// M + N, etas first), PH and TE elements from the residuals S - Sigma. PH and TE elements
// the fit cannot give are recorded as unsolved.
// Returns 0; 1 when the run must stop ("may not be identified", report switch 1); 2 when
// the latent covariances in c are not estimates.
int omega(State& st, Params& par, const GroupModel& g, PackedMatrix& c, int reportSwitch);

}  // namespace korvel
