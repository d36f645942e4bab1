// Kernels of the multi-level routines shared by korvel87's two-level code and nivostat7:
// products in mixed storage, inverses and traces, trace products of symmetric unit
// matrices, the eigenvalue-floor repair, name lookups, console and text routines, the
// normal tail probability, residuals and the fixed-part table.
//
// Storage (positions one-based, as the callers count them):
//   full r×c matrix: column after column, element (i,j) at i + (j-1)·r (r the leading dimension);
//   row-wise full (a result form of mlpy): element (i,j) at (i-1)·c + j;
//   packed symmetric of order n: lower triangle by rows, (i,j), i >= j, at i(i-1)/2 + j.
// E(p,q) is the symmetric unit matrix of an index pair: 1 at (p,q) and (q,p), one 1 when p = q.
// No routine keeps state between calls.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/kernels.h"
#include "shared/units.h"

namespace engines {

// mlpy: c := op(a)·op(b).
//   ia, ib  -->  > 0 full (ma×na, mb×nb) as stored; < 0 full, used transposed; 0 packed
//                symmetric of order ma (mb; nb = mb)
//   ic      -->  > 0 full m×n; 0 packed of order m (only j <= i); < 0 row-wise full m×n
// m = rows of op(a), n = columns of op(b), k the inner dimension; c shares no storage with
// a or b. m <= 0 writes nothing; k <= 0 gives zeros.
void mlpy(std::span<const double> a, int ia, int ma, int na, std::span<const double> b, int ib,
          int mb, int nb, std::span<double> c, int ic);

// invhs_new: b := a^-1 for packed symmetric positive-definite a of order n (b may be a),
// logdet := ln det a. Returns 0, or 1 when a pivot falls below 1e-13 (b and logdet are then
// partly processed).
int invhs_new(std::span<const double> a, int n, std::span<double> b, double& logdet);

// patinv: b := (a^-1 + z/s)^-1 for packed symmetric a and z of order n. Failed inversions are
// not reported.
void patinv(int n, std::span<const double> z, std::span<const double> a, double s,
            std::span<double> b);

// trfull: tr(A·B), A full n×m, B full m×n. 0 when n or m is 0.
double trfull(int n, int m, std::span<const double> a, std::span<const double> b);
// trfull_sym: sum over i <= n, j <= m of A(i,j)·S(i,j), A full n×m, S packed of order >= max(n,m).
double trfull_sym(int n, int m, std::span<const double> a, std::span<const double> s);

// select: index(i) := position (1..n) of the first occurrence of names(i) in list(1..n), 0 when
// absent, for i = 1..m; returns the number found. Names compare as 8 blank-padded bytes.
int select(int n, int m, std::span<const std::string> list, std::span<const std::string> names,
           std::span<int> index);
// iselect: flag(k) := 1 at the first occurrence k of each of the m names in list(1..n); other
// entries of flag are left as they are.
void iselect(int n, int m, std::span<const std::string> list, std::span<const std::string> names,
             std::span<int> flag);

// kronsymm: (2 - dij - dkl + dij·dkl)·A(j,k)·A(i,l) + (2 - dij - dkl)·A(i,k)·A(j,l), A packed;
// with dij = [i = j], dkl = [k = l] this is tr(A·E(i,j)·A·E(k,l)).
double kronsymm(std::span<const double> a, int i, int j, int k, int l, double dij, double dkl);
// kronsymab: tr(A·E(p,q)·B·E(r,s)) for packed symmetric A and B.
double kronsymab(std::span<const double> a, std::span<const double> b, int p, int q, int r, int s);
// kronfull: tr(A·E(p,q)·B·E(r,s)) for full square A (leading dimension lda) and B (ldb).
double kronfull(std::span<const double> a, int lda, std::span<const double> b, int ldb, int p, int q,
                int r, int s);
// aeieja: out := packed lower triangle of A·E(i,j)·A', A full n×n.
void aeieja(std::span<const double> a, int n, int i, int j, std::span<double> out);

// ldltmod: raises the eigenvalues of packed symmetric s (order n, in place) that are not above
// tol·max(largest eigenvalue, 1e-6) to that floor; a matrix with every eigenvalue above the
// floor is left unchanged. n = 1: s := max(s, 1e-10); all elements below 1e-10 in magnitude:
// s := 1e-10·I. Work storage is taken here: std::bad_alloc reaches the caller, which prints
// its own memory message and stops.
void ldltmod(std::span<double> s, int n, double tol);
// jacvat: eigenvalues e (decreasing) and unit eigenvectors v (full n×n, column k for e(k)) of
// the full symmetric n×n a (both triangles; returned unchanged) by the cyclic threshold
// Jacobi method.
void jacvat(std::span<const double> a, int n, std::span<double> e, std::span<double> v);

// string: when console is 6, writes two blanks and text without trailing blanks to the
// console (unit 6 of units).
void string(UnitTable& units, int console, std::string_view text);
// justleft: moves field(1:len) left past its leading blanks; nout := length of the text without
// trailing blanks and NULs (len when len <= 0, nothing moved).
void justleft(std::string& field, int len, int& nout);

// normprob: two-sided standard normal tail probability 2·(1 - F(|x|)) by the Chebyshev
// approximation of erfc (fractional error below 1.2e-7).
double normprob(double x);

// One level-1 record of width values (response, dummies, covariates) into the buffer;
// false when no record is left.
using RecordSource = std::function<bool(std::span<double>)>;

// The report lines of residuals when there are not more records than fixed coefficients.
std::vector<std::string> residualsShortMessage(int records, int nfix);

// residuals: resid(r) := y - row·b for every level-1 record r (clusters 1..g, nlev2(j) cases
// each, nlev1(case) records each, taken from next), s2 := sum of squares/(N - nfix).
//   progtext <-->  characters 6..70 become the status text "CALCULATE RESIDUALS"
//   list      -->  regressor positions in a record (nfix of them); ypos the response position
// Returns false, with s2 = 0 and the message written to report, when N <= nfix: the caller
// stops the run.
bool residuals(std::span<const double> b, std::string& progtext, std::span<const int> list,
               int nfix, int ypos, std::span<const int> nlev1, std::span<const int> nlev2, int g,
               int width, const RecordSource& next, std::vector<double>& resid, double& s2,
               const LineSink& report);

// The fixed-part table: t is full nfix×4 (estimate, standard error, z, P); p intercept rows come
// first; semmode 0 the unrestricted, 1 the structural model. Lines without line ends.
std::vector<std::string> fixedPartTable(int semmode, int p, int nfix,
                                        std::span<const std::string> names,
                                        std::span<const double> t);

// fixedpart: copies the files on units 114, 115 and 116 (the fixed-part tables and the data
// summary) into the report unit, each line cut at 80 characters and without trailing blanks,
// then closes and deletes them. A unit that is not connected is skipped; a file is read up to
// its end or its first read error.
void fixedpart(UnitTable& units, int report);

}  // namespace engines
