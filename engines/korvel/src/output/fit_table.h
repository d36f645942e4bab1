// The fit table of a single-group model, written to its own file: one column for each of the
// model chi-squares C1 to C4 and one row for each of 21 fit measures; and the chi-squares of
// the independence model (all covariances zero) that match C1 to C4 (indest, c2indmod).
//
// Packed storage as everywhere: (1,1), (2,1), (2,2), (3,1), ..., positions one-based in the
// comments, spans indexed from 0.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// kroneck: packed p* x p* matrix with element ((i,j),(k,l)) = a_ik a_jl + a_il a_jk, halved
// when i = j and again when k = l (i >= j, k >= l).
std::vector<double> kroneck(int p, std::span<const double> a);

// redw: the rows and columns of the packed p* x p* matrix a that belong to the off-diagonal
// moments, packed (order p(p-1)/2), inverted unless invert is false. ier <-- 0, or the
// inversion's code.
std::vector<double> redw(int p, std::span<const double> a, int& ier, bool invert = true);

// qform: sum over i, j = 1..m of x_i x_j a(idx(i, j)).
double qform(int m, std::span<const double> x, std::span<const double> a);

// xsol: the diagonal of Sigma0 that minimises (s - sigma0)' Wi (s - sigma0) over the diagonal
// matrices, Wi packed p* x p*. sigma0 <-- packed order p, off-diagonal 0. ier <-- code.
void xsol(int p, std::span<const double> wi, std::span<const double> s,
          std::vector<double>& sigma0, int& ier);

// indest: the independence chi-square matching C1 and the fitted independence matrix.
//   n       -->  chi-square multiplier
//   weight  -->  WLS: the weight matrix W (inverted here), packed p* x p*; else unused
//   sigma0 <--   packed order p
//   ier    <--   inversion code
double indest(double n, int p, int method, std::span<const double> s,
              std::span<const double> weight, std::vector<double>& sigma0, int& ier);

// c2indmod: the independence chi-squares matching C2 (slot 1), C3 (2) and C4 (3) from the
// off-diagonal residuals of S against sigma0; gamma empty: C3 and C4 are 0.
//   dfi  -->  p(p-1)/2
void c2indmod(double n, int p, std::span<const double> s, std::span<const double> sigma0,
              std::span<const double> gamma, int dfi, std::array<double, 3>& chi, int& ier);

// The table's 42-character method name ("" for a method without a table).
std::string fitTableMethod(int method);

// fittable: the table's records (header, 21 rows).
//   chisq   -->  C1..C4 of the model
//   chiInd  -->  the matching independence chi-squares
//   nd      -->  decimals (one digit)
std::vector<std::string> fittable(double n, int p, int dfm, int dfi,
                                  std::span<const double> chisq, std::span<const double> chiInd,
                                  double gfi, int nd);

// What ftb takes.
struct FitTableInput {
  double n = 0.0;                 // chi-square multiplier
  int p = 0;                      // observed variables
  int method = 0;                 // IME
  int gammaFlag = 0;              // asymptotic covariance flag (negative: a WLS weight matrix)
  int dfm = 0;                    // degrees of freedom of the model
  std::span<const double> s;      // packed sample covariance matrix
  std::span<const double> gamma;  // packed p* x p* (or the weight matrix), empty when none
  std::array<double, 5> chisq{};  // C1..C4 and the adjusted chi-square
  double gfi = 0.0;
  int nd = 3;
};

// ftb: independence chi-squares and the fit table on the unit.
//   chiInd <-->  five slots; the caller puts its own independence chi-square in slot 3
//                (index 2); the computed ones replace slots 1, 2 (and 3, 4 with gamma)
//   ier    <--   0, or the code of a failed inversion
// Writes nothing for method 3 and codes outside 0..5.
void ftb(State& st, int unit, const FitTableInput& in, std::array<double, 5>& chiInd, int& ier);

}  // namespace korvel
