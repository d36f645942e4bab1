// Distribution functions: central and noncentral chi-square, the inverse of the noncentral
// chi-square distribution in its non-centrality, the normal quantile and log-gamma.
// csqnci rests on the cumulative distribution routines of the public-domain library
// DCDFLIB (incomplete gamma ratios of DiDonato and Morris, the reverse-communication
// search and the zero finder of Bus and Dekker); they keep their published names and
// algorithms. Their search state lives in caller-owned structs, not in static storage.
#pragma once

#include <span>

namespace engines {

// chicen: P(chi2_n <= x) for integer degrees of freedom n; 0 for n <= 0 or x <= 0.0002,
// 1 for x > 20n.
double chicen(int n, double x);
// chsqnc: P(chi2_n(lambda) <= x), a Poisson mixture of chicen values; d := dP/dlambda.
double chsqnc(int n, double lambda, double x, double& d);
// chsqncUpper: P(chi2_n(lambda) > x), summed from the central upper tails outward from the
// Poisson mode, so that a tail far below 1e-8 keeps its significant digits (1 - chsqnc does
// not); NaN for n <= 0 or a lambda that is negative or not finite.
double chsqncUpper(int n, double lambda, double x);
// csqnci: lambda with P(chi2_df(lambda) <= x) = p, searched in [0, 100000].
// status: 0 found; 1 invalid input (df <= 0, x < 0, a value that is not a number) or
// the limit lies at or below 0; 2 the limit lies above 100000.
void csqnci(double p, double x, double df, double& lambda, int& status);
// gauinv: z with Phi(z) = p (algorithm AS 70); +-9 when the tail is below 5e-9.
double gauinv(double p);
// gauinvorf: the same with +-9 only when the tail is below 1e-20.
double gauinvorf(double p);
// dlgml: ln Gamma(x) by the 8-term polynomial of Abramowitz and Stegun 6.1.36 (single
// precision coefficients) after the recursion down to (0, 1]; Stirling's series above 1e6;
// 0 for x <= 0.
double dlgml(double x);

// --- Normal tail, normal quantile and the noncentral chi-square series ----------------

// alnormg: tail area of the standard normal (algorithm AS 66): P(Z > x) when upper, else
// P(Z <= x).
double alnormg(double x, bool upper);
// ppnd: the normal deviate of probability p (algorithm AS 111), with the coefficients in
// double precision or rounded to single precision. p <= 0 or p >= 1: ifault 1 and -4 or +4.
enum class Precision { Single, Double };
double ppnd(double p, int& ifault, Precision coefficients = Precision::Single);
// update: the central chi-square state (m degrees of freedom, ln of the term a, twice the
// density t, distribution function p) advanced by two degrees of freedom.
void update(int& m, double& a, double ufl, double x, double& t, double& p);
// chisnc: P(chi2_n(theta) <= x) as a Poisson mixture of central distribution functions;
// dens the density at x. ifault 0 ok; 1 bad argument and 3 underflow (result and dens -1);
// 2 no convergence in 500 terms.
double chisnc(int n, double theta, double x, double errmax, double& dens, int& ifault);
// chinor: the normal deviate z with Phi(z) = P(chi2_f(theta) <= x); the series value when it
// converges, else a closed approximation.
double chinor(double f, double theta, double x, Precision coefficients = Precision::Single);
// prnccs: P(chi2_f(theta) <= x) for the truncated f, falling back on the normal equivalent
// when the series fails (ifault keeps its code); 1 bad argument, result -1.
double prnccs(double f, double theta, double x, double errmax, int& ifault,
              Precision coefficients = Precision::Single);
// csncp: the noncentrality lambda >= 0 with P(chi2_f(lambda) <= x) = p. ifault 0 ok; 1 bad
// argument (result -1); 2 no convergence after maxRepeats secant steps (last value).
double csncp(double x, double f, double p, int& ifault, int maxRepeats = 26,
             Precision coefficients = Precision::Single);

// --- Incomplete beta function ratio (DiDonato and Morris, ACM TOMS 708) ----------------

// bratio: w = I_x(a, b) and w1 = 1 - I_x(a, b) for y = 1 - x. ierr 0 ok; 1 a or b negative;
// 2 a = b = 0; 3 x outside [0, 1]; 4 y outside [0, 1]; 5 x + y differs from 1; 6 x = a = 0;
// 7 y = b = 0 (w and w1 are 0 on these errors); 8 the asymptotic expansion that follows the
// series of bup failed (w and w1 as far as computed).
void bratio(double a, double b, double x, double y, double& w, double& w1, int& ierr);
// Members of bratio, with their published names.
double fpser(double a, double b, double x, double eps);
double apser(double a, double b, double x, double eps);
double bpser(double a, double b, double x, double eps);
double bup(double a, double b, double x, double y, int n, double eps);
double bfrac(double a, double b, double x, double y, double lambda, double eps);
double brcomp(double a, double b, double x, double y);
double brcmp1(int mu, double a, double b, double x, double y);
void bgrat(double a, double b, double x, double y, double& w, double eps, int& ierr);
void grat1(double a, double x, double r, double& p, double& q, double eps);
double basym(double a, double b, double lambda, double eps);
double esum(int mu, double x);
double alnrel(double a);
double rlog1(double x);
double gamln(double a);
double gamln1(double a);
double algdiv(double a, double b);
double psi(double x);
double betaln(double a0, double b0);
double gsumln(double a, double b);
double bcorr(double a0, double b0);

// --- DCDFLIB routines ------------------------------------------------------------------

// cumchn: noncentral chi-square distribution function and its complement.
void cumchn(double x, double df, double pnonc, double& cum, double& ccum);
// cumchi: central chi-square distribution function (real df) and its complement.
void cumchi(double x, double df, double& cum, double& ccum);
// cumgam: incomplete gamma ratios P(a, x), Q(a, x).
void cumgam(double x, double a, double& cum, double& ccum);
// gratio: P(a, x) into ans, Q(a, x) into qans; ind 0 about 14 significant digits, 1 about
// 6, otherwise about 3. ans = 2 on an argument error.
void gratio(double a, double x, double& ans, double& qans, int ind);
// alngam: ln Gamma(x) for x > 0.
double alngam(double x);
// devlpl: a(1) + a(2)·x + … + a(n)·x^(n-1) by Horner's rule.
double devlpl(std::span<const double> a, int n, double x);
// gamma: Gamma(a) for real a; 0 where it cannot be computed.
double gamma(double a);
// gam1: 1/Gamma(a+1) - 1 for -0.5 <= a <= 1.5.
double gam1(double a);
// rlog: x - 1 - ln x.
double rlog(double x);
// rexp: exp(x) - 1.
double rexp(double x);
// erf: the error function.
double erf(double x);
// erfc1: ind = 0: erfc(x); otherwise exp(x·x)·erfc(x).
double erfc1(int ind, double x);
// exparg: l = 0: the largest w with exp(w) finite; otherwise the most negative w with
// exp(w) nonzero.
double exparg(int l);
// spmpar: 1 machine epsilon, 2 smallest normalised double, 3 largest double.
double spmpar(int i);
// ipmpar: machine constants 1..10 (integer base, digits, largest integer; floating base;
// single digits, emin, emax; double digits, emin, emax).
int ipmpar(int i);

// State of the zero finder (dstzr / dzror).
struct ZeroFinder {
    double xxlo = 0.0, xxhi = 0.0, abstol = 0.0, reltol = 0.0;
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0, fa = 0.0, fb = 0.0, fc = 0.0, fd = 0.0;
    double mb = 0.0, w = 0.0;
    int ext = 0;
    bool first = true;
    int resume = 0;
};

// State of the bracketing search (dstinv / dinvr).
struct InverseSearch {
    double small = 0.0, big = 0.0, absstp = 0.0, relstp = 0.0, stpmul = 0.0;
    double abstol = 0.0, reltol = 0.0;
    double xsave = 0.0, fsmall = 0.0, fbig = 0.0, step = 0.0, xlb = 0.0, xub = 0.0;
    double xlo = 0.0, xhi = 0.0;
    bool qincr = false;
    int resume = 0;
    ZeroFinder zero;
};

// Status of dinvr when its start value lies outside [small, big]; the caller reports
// kInvrNotMonotone and stops.
constexpr int kInvrBadStart = -2;
inline constexpr const char* kInvrNotMonotone = " SMALL, X, BIG not monotone in INVR";

// dstinv: stores the parameters of the next dinvr search.
void dstinv(InverseSearch& s, double small, double big, double absstp, double relstp,
            double stpmul, double abstol, double reltol);
// dinvr: reverse-communication search for f(x) = 0. Start with status 0 and x inside
// [small, big]; while status comes back 1, call again with fx = f(x). status 0: the zero
// is in x; -1: no sign change inside [small, big] (qleft: gave up at small; qhi: f is
// above zero there); kInvrBadStart: x outside [small, big].
void dinvr(InverseSearch& s, int& status, double& x, double fx, bool& qleft, bool& qhi);
// dstzr: stores the interval and tolerances of the next dzror search.
void dstzr(ZeroFinder& z, double xlo, double xhi, double abstol, double reltol);
// dzror: reverse-communication zero finder on [xlo, xhi] (Bus and Dekker); status 0: the
// zero lies in [xlo, xhi]; -1: no sign change (qleft, qhi as for dinvr).
void dzror(ZeroFinder& z, int& status, double& x, double fx, double& xlo, double& xhi,
           bool& qleft, bool& qhi);

}  // namespace engines
