// Packed and general matrix kernels shared by the engines of the first family.
//
// Storage: a full r×c matrix by rows, element (i,j) at ifx(c,i,j); a symmetric matrix
// of order n as its packed lower triangle by rows, element (i,j), i >= j, at isx(i,j).
// Positions and offsets are one-based, as the callers count them; each routine turns
// them into C++ indices in one place. Arrays are spans; a debug build checks every
// element access against the span's extent.
//
// Storage codes of a product operand (mmsl, mms):
//   code   first operand A (nr×nk)            second operand B (nk×nc)           result C
//   0      by rows                            by rows                            packed, j <= i (nr = nc)
//   1      holds A' by rows: (i,k) at i+(k-1)nr  holds B' by rows: (k,j) at (j-1)nk+k  full, by rows
//   c > 1  (i,k) at i+(k-1)c                  (k,j) at (j-1)nk+1+(k-1)c          full, by rows
//   < 0    packed symmetric (nr = nk)         packed symmetric (nk = nc)         full, by rows
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace engines {

// Position of element (i,j) of a c-column matrix stored by rows.
constexpr int ifx(int c, int i, int j)
{
    return static_cast<int>((static_cast<long long>(i) - 1) * c + j);
}
// Position of element (i,j), i >= j, of a packed lower triangle (arguments not reordered).
// The product is formed in 64 bits so that large orders do not overflow before the halving.
constexpr int isx(int i, int j)
{
    return static_cast<int>(static_cast<long long>(i) * (i - 1) / 2 + j);
}

// Receives one report line (without line end).
using LineSink = std::function<void(std::string_view)>;
// Evaluates the compiled nonlinear constraints into the parameter values.
using ConstraintHook = std::function<void(std::span<double>)>;

// zero: a(1..n) := 0; nothing for n <= 0.          <-- a
void zero(std::span<double> a, int n);
// matcpy: b(1..n) := a(1..n).                      --> a  <-- b
void matcpy(int n, std::span<const double> a, std::span<double> b);
// matadd: a(i) := a(i) + b(i), i = 1..n.           <--> a  --> b
void matadd(int n, std::span<double> a, std::span<const double> b);
// soltoy: a(idx(i)) := b(i) for i = 1..n with idx(i) >= 1 (matrix positions into the
// parameter vector a). Numbers beyond a's extent are skipped.   <-- a  --> b, idx
void soltoy(std::span<double> a, std::span<const double> b, std::span<const int> idx, int n);
// unpck: b(i) := a(idx(i)) for i = 1..n with 1 <= idx(i) <= extent of a (parameter vector
// into the matrix positions), then the constraint hook, when given, runs over b.
void unpck(std::span<const double> a, std::span<double> b, std::span<const int> idx, int n,
           const ConstraintHook& constraints = {});
// transpm: b (n×m by rows) := a', a being m×n by rows.   --> a  <-- b
void transpm(int m, int n, std::span<const double> a, std::span<double> b);
// transp: pieces of w by offset. ix != 0: the piece at ic := transpose of the piece at ix
// (m rows of n in, n rows of m out); ix = 0: the piece at ic := the m×m identity.
// Nothing for n = 0.                                   <--> w
void transp(int m, int n, std::span<double> w, int ix, int ic);
// rcmul: sum over k = 1..nk of A(.,k)·B(k,.), each operand walked from the start of its
// span by a walking code: c > 0 steps c elements; -r walks row r of a packed matrix whose
// (1,1) is the span's first element ((r,1) … (r,r), then down column r). A first-operand
// code 0 gives 0; a second-operand code 0 repeats its first element.
double rcmul(int nk, std::span<const double> a, int ja, std::span<const double> b, int jb);
// mmsl: c := op(a)·op(b) with the storage codes above; nothing when nr·nk·nc = 0.
void mmsl(int nr, int nk, int nc, std::span<const double> a, std::span<const double> b,
          std::span<double> c, int ja, int jb, int jc);
// mmssub: copy with conversion between pieces of w: the nr×nc matrix X at ix, read by its
// storage code jx, is written at ic by rows (jc != 0) or as its packed lower triangle
// (jc = 0). (0,1) is a plain copy, (1,1) a transposed copy, (<0,!=0) expands a packed X.
void mmssub(int jx, int jc, int ix, int ic, int nr, int nc, std::span<double> w);
// mms: product of pieces of w named by offsets; offset 0 stands for the identity: both
// absent -> C := 0, only B absent -> C := A, only A absent -> C := B, else mmsl.
// Nothing when ic is 0 or equals ia or ib, or when nr = 0.
void mms(int nr, int nk, int nc, int ia, int ib, int ic, int ja, int jb, int jc,
         std::span<double> w);
// mmp: with A the n×m piece at ia and Φ the packed m×m piece at ip (offset 0 = identity):
// b (packed n×n) := A·Φ·A', d (n×m by rows) := A·Φ; when m = 0, b := 0 only.
void mmp(int n, int m, int ia, int ip, std::span<double> b, std::span<const double> w,
         std::span<double> d);
// ada: c (packed n×n) := A·diag(1/d)·A', A being n×m by rows.   --> a, d  <-- c
void ada(int n, int m, std::span<const double> a, std::span<const double> d, std::span<double> c);
// trsym: t := tr(A·B) of two packed symmetric matrices of order n (nn = n(n+1)/2).
void trsym(int n, int nn, std::span<const double> a, std::span<const double> b, double& t);
// matsvec: y := A·x for packed symmetric A of order n; y must not be x.
void matsvec(int n, std::span<const double> a, std::span<const double> x, std::span<double> y);
// decsig: a holds the packed p×p block (nn elements) followed by the p×q block by rows.
// On return b holds the packed block, and a holds for e = 1..p row e of the p×q block
// followed by row e of the packed block (rows q+1 … q+p of the packed joint matrix).
void decsig(int q, int p, int nn, std::span<double> a, std::span<double> b);
// ismsl: b := a^-1 for packed symmetric positive-definite a of order n (b may be a),
// logdet := ln det a. ier: 0 good, k = the step whose pivot fell below tol, 1 when a
// reciprocal pivot is not positive; b is then partly transformed.
void ismsl(int n, std::span<const double> a, std::span<double> b, double& logdet, double tol,
           int& ier);
// invhs: b := generalized inverse of packed symmetric a by sweeping (b may be a).
// job = 1 adds ln of the usable pivots to logdet. ndef counts pivots between -1e-7 and
// 1e-7, nneg pivots at or below -1e-7; both are swept as zero. A zero diagonal leaves b
// unwritten with ndef = n.
void invhs(std::span<const double> a, int n, std::span<double> b, int job, double& logdet,
           int& ndef, int& nneg);
// swphs: one sweep of packed a on pivot k; sign holds +1 for unswept, -1 for swept indices
// and is updated; a pivot not above tol is swept as zero.
void swphs(std::span<double> a, int n, int k, std::span<int> sign, double tol);
// inv: b := (I - a)^-1 for a full n×n a (b may be a). ier = 1 on a pivot below 1e-10.
void inv(int n, std::span<const double> a, std::span<double> b, int& ier);
// ibeinv: a := (I - a)^-1 in place. ier = 1 on a pivot below 1e-10.
void ibeinv(int n, std::span<double> a, int& ier);
// fixilo: fixes parameter position k of the pattern ilo(1..len). mode 1: only position k;
// mode 0: every position holding its number. When the number no longer occurs, every
// number above it is lowered by one and noi decreases by one.
void fixilo(std::span<int> ilo, int k, int& noi, int len, int mode);
// adsub: positive-definiteness check. flag = 0: b := a^-1 (packed, order n); flag != 0:
// b := (a'a)^-1, a being n×flag by rows. On failure (ier != 0) admis := 1 and, when warn,
// the report receives an empty line and the warning naming the matrix.
void adsub(std::span<const double> a, std::span<double> b, int& ier, std::string_view name,
           int n, int flag, double& logdet, int& admis, bool warn, const LineSink& report);
// The warning line of adsub.
std::string adsubWarning(std::string_view name, int flag);
// heapsort_char: sorts n strings of length len in place, ascending by the bytes of key
// columns first..last (one-based); equal keys keep no particular order.
void heapsort_char(std::span<std::string> a, int len, int n, int first, int last);

}  // namespace engines
