/*
 * Evaluates the normal, gamma, chi-square, noncentral chi-square and beta distributions, some of
 * their inverses, and the special functions under them. gratio serves the central gamma and
 * chi-square routines, cumchn and chsqncUpper add such values under Poisson weights, and bratio
 * chooses among nine ways to an incomplete beta ratio. csqnci inverts cumchn through a search in
 * which dinvr and dzror hand out a point, return, and resume from saved state once the caller has
 * the function value. A second family, chisnc, chinor and csncp, works from recurrences and normal
 * deviates.
 */
#include "shared/distributions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace engines {

namespace {

// Continued fraction of Q(a, x) / (exp(-x) x^a / Gamma(a)), to the relative tolerance tol.
double gammaFraction(double a, double x, double tol)
{
    // The pairs a2nm1/b2nm1 and a2n/b2n are successive convergents; x must be positive. For a = 1
    // the first pass gives (x + 1)/(x(x + 1)) and (x + 2)/(x(x + 2)), both 1/x, so the loop ends
    // at once and Q comes out as exp(-x).
    double a2nm1 = 1.0, a2n = 1.0, b2nm1 = x, b2n = x + (1.0 - a), c = 1.0, am0, an0;
    do {
        a2nm1 = x * a2n + c * a2nm1;
        b2nm1 = x * b2n + c * b2nm1;
        am0 = a2nm1 / b2nm1;
        c += 1.0;
        const double cma = c - a;
        a2n = a2nm1 + cma * a2n;
        b2n = b2nm1 + cma * b2n;
        an0 = a2n / b2n;
    } while (std::fabs(an0 - am0) >= tol * an0);
    return an0;
}

// Sum of coef[k]·z^k, k = 0..count-1.
double horner(const double* coef, int count, double z)
{
    // count must be at least 1, since the top coefficient is read before the loop. Coefficients 1,
    // 2, 3 with z = 2 give 3, then 3 * 2 + 2 = 8, then 8 * 2 + 1 = 17.
    double s = coef[count - 1];
    for (int k = count - 2; k >= 0; --k) s = s * z + coef[k];
    return s;
}

void lowerZeroUpperOne(double& ans, double& qans)
{
    ans = 0.0;
    qans = 1.0;
}

void lowerOneUpperZero(double& ans, double& qans)
{
    ans = 1.0;
    qans = 0.0;
}

}  // namespace

// --- Functions of the engine ---------------------------------------------------------------

// Above this argument ln Gamma comes from Stirling's series, exact to double precision there.
constexpr double kStirlingFrom = 1.0e6;

// ln Gamma by an eight-term polynomial for Gamma(1 + z) on 0 <= z <= 1, with larger arguments
// brought there by the recursion and the logs of the factors gathered in l. For x = 3.5 the loop
// adds ln 2.5 and ln 1.5 and leaves z = 0.5. Arguments at or below 0 return 0.
double dlgml(double x)
{
    // Abramowitz and Stegun 6.1.36, coefficients held in single precision.
    static constexpr std::array<float, 8> b = {-0.577191652f, 0.988205891f, -0.897056937f,
                                               0.918206857f,  -0.756704078f, 0.482199394f,
                                               -0.193527818f, 0.035868343f};
    if (x <= 0.0) return 0.0;
    // Has to precede the series below, where an infinite x would give infinity minus infinity.
    if (!std::isfinite(x)) return x;  // NaN, or +infinity
    if (x > kStirlingFrom) {
        // Stirling's series: the recursion below would take one step per unit of x
        const double r = 1.0 / x;
        return (x - 0.5) * std::log(x) - x + 0.5 * std::log(2.0 * std::numbers::pi) +
               r * (1.0 / 12.0 - r * r / 360.0);
    }
    double z;
    double l;
    if (x <= 1.0) {
        z = x;
        l = -std::log(x);
    } else {
        z = x - 1.0;
        l = 0.0;
        while (z > 1.0) {
            l += std::log(z);
            z -= 1.0;
        }
    }
    double sum = 1.0;
    double zk = 1.0;
    for (std::size_t k = 0; k < b.size(); ++k) {
        zk *= z;
        sum += static_cast<double>(b[k]) * zk;
        if (k + 1 < b.size() && zk <= 1.0e-15) break;
    }
    return l + std::log(sum);
}

// Lower tail of the central chi-square with n degrees of freedom, from the gamma form with a = n/2
// and u = x/2. A power series serves u below a or below 13; otherwise the upper tail is expanded
// in falling powers of u and subtracted from 1. Extreme x is answered with 0 or 1 before anything
// is summed.
double chicen(int n, double x)
{
    if (std::isnan(x)) return x;  // the asymptotic sum would never end
    const double u = x / 2.0;
    const double a = n / 2.0;
    // Catches zero and negative x as well, so the logarithm below gets a positive u.
    if (u <= 0.0001) return 0.0;
    if (n <= 0) return 0.0;
    if (x > 20.0 * n) return 1.0;
    // Logarithm of u^a exp(-u) / Gamma(a), kept as a log until the sum is known because the power
    // and Gamma could overflow separately.
    const double lead = a * std::log(u) - u - dlgml(a);
    double s = 1.0;
    double t = 1.0;
    if (a > u || u < 13.0) {
        for (int k = 0;; ++k) {
            t *= u / (a + k + 1);
            if (t <= 1.0e-12) break;
            s += t;
        }
        return std::exp(lead + std::log(s)) / a;
    }
    for (int k = 0;; ++k) {
        // For even n a factor reaches zero and the sum is exact: n = 4 and x = 30 give a = 2, u =
        // 15, the factors 1/15 and 0, and an upper tail of 16 exp(-15). For odd n the first
        // negative term ends it at the latest.
        t *= (a - k - 1) / u;
        if (t <= 1.0e-12) break;
        s += t;
    }
    return 1.0 - std::exp(lead + std::log(s)) / u;
}

// Lower tail of the noncentral chi-square as a Poisson mixture of chicen values, with its
// derivative in lambda left in d. Weight j is exp(-lambda/2) (lambda/2)^j / j!, whose derivative
// is the weight times (j/lambda - 1/2); the loop gathers the first part and the last step
// subtracts p/2 for the second.
double chsqnc(int n, double lambda, double x, double& d)
{
    // The terms chicen(n + 2j, x) do not depend on lambda: a search over lambda at one n and x
    // computes each of them once.
    thread_local int memoN = 0;
    thread_local uint64_t memoX = 0;
    thread_local std::vector<double> memo;
    // The key is n and the bit pattern of x, so an x equal bit for bit reuses the terms. The
    // emptiness test covers a thread's first call, when the zero-initialised key could match by
    // chance.
    if (memo.empty() || memoN != n || memoX != std::bit_cast<uint64_t>(x)) {
        memo.clear();
        memoN = n;
        memoX = std::bit_cast<uint64_t>(x);
    }
    const auto term = [&](int j) {
        if (static_cast<size_t>(j) < memo.size()) return memo[static_cast<size_t>(j)];
        const double c = chicen(n + 2 * j, x);  // j runs up from 0: the next term
        // The missing index equals memo.size() because chsqnc asks for 0, 1, 2 and so on in turn;
        // skipping an index would store a term in the wrong slot.
        memo.push_back(c);
        return c;
    };
    d = 0.0;
    double w = std::exp(-lambda / 2.0);
    double rest = 1.0 - w;  // Poisson mass not yet used
    double p = w * term(0);
    int j = 0;
    do {
        ++j;
        const double c = term(j);
        // chicen falls as the degrees of freedom grow, so rest times the current c bounds what
        // remains. With lambda = 0 rest is 0 and the loop ends before it divides by lambda; the
        // negated test also stops on NaN.
        if (!(std::fabs(rest * c) > 5.0e-7)) break;
        w = w * lambda / (2.0 * j);
        rest -= w;
        p += w * c;
        d += c * j * w / lambda;
    } while (2 * j <= 10000);
    d -= p / 2.0;
    return p;
}

// Upper tail of the noncentral chi-square, summed directly and not as 1 minus the lower tail, so
// tiny tails keep their relative accuracy. The Poisson sum starts at its largest weight and runs
// up and then down, each direction ending when a bound on the terms left falls to 1e-17 of the
// sum. NaN input, n <= 0 or a negative or infinite lambda gives NaN.
double chsqncUpper(int n, double lambda, double x)
{
    if (n <= 0 || std::isnan(x) || std::isnan(lambda) || lambda < 0.0 || std::isinf(lambda))
        return std::numeric_limits<double>::quiet_NaN();
    if (!(x > 0.0)) return 1.0;
    if (std::isinf(x)) return 0.0;
    const double mu = lambda / 2.0, y = x / 2.0;
    // Q((n + 2j) / 2, x / 2), the central upper tail of n + 2j degrees of freedom
    const auto tail = [&](int j) {
        double p = 0.0, q = 0.0;
        gratio(n / 2.0 + j, y, p, q, 0);
        return q;
    };
    if (mu == 0.0) return tail(0);
    constexpr double kRelative = 1.0e-17;
    constexpr int kMostTerms = 1000000;
    // the Poisson weights from their mode outward
    const int mode = static_cast<int>(std::min(std::floor(mu), static_cast<double>(kMostTerms)));
    // Computed through logarithms because exp(-mu) alone can underflow: with lambda = 2000 it is
    // exp(-1000), while the weight at mode 1000 is about 0.0126.
    const double w0 = std::exp(-mu + mode * std::log(mu) - std::lgamma(mode + 1.0));
    double sum = w0 * tail(mode);
    // upward the tails grow towards 1: the weights still to come bound what is left
    double w = w0;
    for (int j = mode + 1; j <= mode + kMostTerms; ++j) {
        w *= mu / j;
        sum += w * tail(j);
        // Later weight ratios are below r and no tail exceeds 1, so a geometric series bounds the
        // rest by w r / (1 - r), provided r is below 1.
        const double r = mu / (j + 1);
        if (w == 0.0 || (r < 1.0 && w * r / (1.0 - r) <= kRelative * sum)) break;
    }
    // downward the terms shrink: j + 1 times the last bounds what is left
    w = w0;
    for (int j = mode - 1; j >= 0; --j) {
        w *= (j + 1) / mu;
        const double t = w * tail(j);
        sum += t;
        // Terms 0 to j - 1 are still to come and none exceeds t, because below the mode both the
        // weights and the tails shrink as j falls.
        if (w == 0.0 || t * j <= kRelative * sum) break;
    }
    return std::min(sum, 1.0);
}

// Finds the noncentrality at which the lower tail at x with df degrees of freedom equals p, by
// driving dinvr over 0 to 100000 from a start of 5. status 0 means found, 1 a bad argument or an
// answer below the range, 2 an answer above it. After a failed search lambda is merely the last
// point tried.
void csqnci(double p, double x, double df, double& lambda, int& status)
{
    status = 1;
    lambda = 0.0;
    if (!std::isfinite(p) || !std::isfinite(x) || !std::isfinite(df)) return;
    if (df <= 0.0 || x < 0.0) return;
    status = 0;
    lambda = 5.0;
    InverseSearch search;
    // The first step from 5 is max(0.5, 0.5 * 5) = 2.5 and grows fivefold, so an upward search
    // tries 7.5, 20 and 82.5 until the sign changes.
    dstinv(search, 0.0, 100000.0, 0.5, 0.5, 5.0, 1.0e-50, 1.0e-8);
    bool qleft = false;
    bool qhi = false;
    int st = 0;
    double fx = 0.0;
    dinvr(search, st, lambda, fx, qleft, qhi);
    while (st == 1) {
        double cum = 0.0;
        double ccum = 0.0;
        cumchn(x, df, lambda, cum, ccum);
        // cum falls as lambda grows, so fx is decreasing; dinvr finds that direction for itself
        // from the two ends of the range.
        fx = cum - p;
        dinvr(search, st, lambda, fx, qleft, qhi);
    }
    // qleft puts the zero below lambda = 0, which happens when even the central distribution gives
    // less than p.
    if (st == -1) status = qleft ? 1 : 2;
}

namespace {

// Odeh and Evans, algorithm AS 70: z with Phi(z) = p, +-9 when min(p, 1 - p) < tail.
double as70(double p, double tail)
{
    // Works on the smaller tail and puts the sign back at the end: p = 0.975 gives q = 0.025 and a
    // positive z near 1.96.
    const double q = p > 0.5 ? 1.0 - p : p;
    double z;
    // Stops p = 0 and p = 1 before 1/(q * q) divides by zero.
    if (q < tail) {
        z = 9.0;
    } else if (q == 0.5) {
        return 0.0;
    } else {
        const double t = std::sqrt(std::log(1.0 / (q * q)));
        const double num =
            (((-0.453642210148e-4 * t - 0.0204231210245) * t - 0.342242088547) * t - 1.0) * t -
            0.322232431088;
        const double den =
            (((0.385607006345e-2 * t + 0.10353775285) * t + 0.531103462366) * t + 0.588581570495) *
                t +
            0.099348462606;
        z = t + num / den;
    }
    return p >= 0.5 ? z : -z;
}

}  // namespace

// The two inverses differ in where they give up: at p = 1e-10 this one returns -9, while
// gauinvorf, cutting at 1e-20, still returns about -6.36.
double gauinv(double p) { return as70(p, 5.0e-9); }

double gauinvorf(double p) { return as70(p, 1.0e-20); }

// --- DCDFLIB ---------------------------------------------------------------------------

int ipmpar(int i)
{
    static constexpr std::array<int, 10> table = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    // An index outside 1 to 10 gives 0 instead of reading past the table. spmpar and exparg take
    // the base from entry 4 and the digits and exponent range of a double from entries 8 to 10.
    if (i < 1 || i > 10) return 0;
    return table[static_cast<std::size_t>(i) - 1];
}

// Limits of a double built from ipmpar: i <= 1 gives the spacing at 1, 2^-52; i = 2 the smallest
// normal number, 2^-1022; a larger i the largest finite number.
double spmpar(int i)
{
    const double b = ipmpar(4);
    if (i <= 1) return std::pow(b, 1 - ipmpar(8));
    if (i == 2) {
        const double binv = 1.0 / b;
        return std::pow(b, ipmpar(9) + 2) * binv * binv * binv;
    }
    const double z0 = std::pow(b, ipmpar(8) - 1);
    const double w = ((z0 - 1.0) * b + (b - 1.0)) / (b * z0);
    // The power stops two short of the top exponent and two plain products finish the job, since
    // 2^1024 itself would overflow before the factor just below 1 could bring it back.
    return w * std::pow(b, ipmpar(10) - 2) * b * b;
}

// Argument limits for exp with a small margin: about 709.78 for l = 0, near which exp overflows,
// and about -708.39 otherwise, near which results leave the normal range.
double exparg(int l)
{
    constexpr double lnb = .69314718055995e0;
    const int m = l == 0 ? ipmpar(10) : ipmpar(9) - 1;
    return 0.99999e0 * (m * lnb);
}

double devlpl(std::span<const double> a, int n, double x)
{
    // Coefficients start with the constant term. The assertion vanishes in builds with NDEBUG, so
    // callers have to keep n within 1 to a.size().
    assert(n >= 1 && static_cast<std::size_t>(n) <= a.size());
    return horner(a.data(), n, x);
}

// Error function by a rational approximation per range of |x|: directly up to 0.5, through the
// complement up to 5.8, and plus or minus 1 beyond, where the complement is near 2e-16. The fits
// above 0.5 see just the magnitude; oddness supplies the sign.
double erf(double x)
{
    static constexpr double c = .564189583547756e0;
    static constexpr double a[5] = {.771058495001320e-04, -.133733772997339e-02, .323076579225834e-01,
                                    .479137145607681e-01, .128379167095513e+00};
    static constexpr double b[3] = {.301048631703895e-02, .538971687740286e-01, .375795757275549e+00};
    static constexpr double p[8] = {-1.36864857382717e-07, 5.64195517478974e-01, 7.21175825088309e+00,
                                    4.31622272220567e+01,  1.52989285046940e+02, 3.39320816734344e+02,
                                    4.51918953711873e+02,  3.00459261020162e+02};
    static constexpr double q[8] = {1.00000000000000e+00, 1.27827273196294e+01, 7.70001529352295e+01,
                                    2.77585444743988e+02, 6.38980264465631e+02, 9.31354094850610e+02,
                                    7.90950925327898e+02, 3.00459260956983e+02};
    static constexpr double r[5] = {2.10144126479064e+00, 2.62370141675169e+01, 2.13688200555087e+01,
                                    4.65807828718470e+00, 2.82094791773523e-01};
    static constexpr double s[4] = {9.41537750555460e+01, 1.87114811799590e+02, 9.90191814623914e+01,
                                    1.80124575948747e+01};
    const double ax = std::fabs(x);
    if (ax <= 0.5) {
        const double t = x * x;
        const double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0;
        const double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0;
        return x * (top / bot);
    }
    if (ax <= 4.0) {
        double top = p[0];
        double bot = q[0];
        for (int i = 1; i < 8; ++i) {
            top = top * ax + p[i];
            bot = bot * ax + q[i];
        }
        const double v = 0.5 + (0.5 - std::exp(-x * x) * top / bot);
        return x < 0.0 ? -v : v;
    }
    if (ax < 5.8) {
        const double x2 = x * x;
        const double t = 1.0 / x2;
        const double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
        const double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0;
        double v = (c - top / (x2 * bot)) / ax;
        v = 0.5 + (0.5 - std::exp(-x2) * v);
        return x < 0.0 ? -v : v;
    }
    return x < 0.0 ? -1.0 : 1.0;
}

// Complementary error function, multiplied by exp(x * x) when ind is not 0. The scaled form stays
// of moderate size for large positive x, which lets gratio and basym carry the exponential as a
// separate factor.
double erfc1(int ind, double x)
{
    static constexpr double c = .564189583547756e0;
    static constexpr double a[5] = {.771058495001320e-04, -.133733772997339e-02, .323076579225834e-01,
                                    .479137145607681e-01, .128379167095513e+00};
    static constexpr double b[3] = {.301048631703895e-02, .538971687740286e-01, .375795757275549e+00};
    static constexpr double p[8] = {-1.36864857382717e-07, 5.64195517478974e-01, 7.21175825088309e+00,
                                    4.31622272220567e+01,  1.52989285046940e+02, 3.39320816734344e+02,
                                    4.51918953711873e+02,  3.00459261020162e+02};
    static constexpr double q[8] = {1.00000000000000e+00, 1.27827273196294e+01, 7.70001529352295e+01,
                                    2.77585444743988e+02, 6.38980264465631e+02, 9.31354094850610e+02,
                                    7.90950925327898e+02, 3.00459260956983e+02};
    static constexpr double r[5] = {2.10144126479064e+00, 2.62370141675169e+01, 2.13688200555087e+01,
                                    4.65807828718470e+00, 2.82094791773523e-01};
    static constexpr double s[4] = {9.41537750555460e+01, 1.87114811799590e+02, 9.90191814623914e+01,
                                    1.80124575948747e+01};
    const double ax = std::fabs(x);
    if (ax <= 0.5) {
        const double t = x * x;
        const double top = (((a[0] * t + a[1]) * t + a[2]) * t + a[3]) * t + a[4] + 1.0;
        const double bot = ((b[0] * t + b[1]) * t + b[2]) * t + 1.0;
        double v = 0.5 + (0.5 - x * (top / bot));
        if (ind != 0) v = std::exp(t) * v;
        return v;
    }
    double v;
    if (ax <= 4.0) {
        double top = p[0];
        double bot = q[0];
        for (int i = 1; i < 8; ++i) {
            top = top * ax + p[i];
            bot = bot * ax + q[i];
        }
        v = top / bot;
    } else {
        // At -5.6 the complement differs from 2 by about 2e-15, so 2 is used from there down.
        if (x <= -5.6) return ind != 0 ? 2.0 * std::exp(x * x) : 2.0;
        // Beyond x of about 26.6, where x * x passes 708.39, exp(-x * x) leaves the normal range
        // and the result is set to 0; the scaled form needs no such cut.
        if (ind == 0 && (x > 100.0 || x * x > -exparg(1))) return 0.0;
        const double t = (1.0 / x) * (1.0 / x);
        const double top = (((r[0] * t + r[1]) * t + r[2]) * t + r[3]) * t + r[4];
        const double bot = (((s[0] * t + s[1]) * t + s[2]) * t + s[3]) * t + 1.0;
        v = (c - t * top / bot) / ax;
    }
    if (ind != 0) {
        // The fit gave the value at |x|. For negative x, erfc(x) = 2 - erfc(|x|), here with exp(x
        // * x) multiplied through.
        if (x < 0.0) v = 2.0 * std::exp(x * x) - v;
        return v;
    }
    v = std::exp(-x * x) * v;
    if (x < 0.0) v = 2.0 - v;
    return v;
}

// exp(x) - 1 without the cancellation that a plain subtraction suffers near 0; a rational form
// covers |x| <= 0.15. gratio and grat1 need it for x^a - 1 when the power is close to 1.
double rexp(double x)
{
    static constexpr double p1 = .914041914819518e-09;
    static constexpr double p2 = .238082361044469e-01;
    static constexpr double q1 = -.499999999085958e+00;
    static constexpr double q2 = .107141568980644e+00;
    static constexpr double q3 = -.119041179760821e-01;
    static constexpr double q4 = .595130811860248e-03;
    if (std::fabs(x) <= 0.15) {
        return x * (((p2 * x + p1) * x + 1.0) / ((((q4 * x + q3) * x + q2) * x + q1) * x + 1.0));
    }
    const double w = std::exp(x);
    if (x <= 0.0) return w - 0.5 - 0.5;
    return w * (0.5 + (0.5 - 1.0 / w));
}

// x - 1 - ln x, which touches 0 at x = 1. Between 0.61 and 1.57 the argument is written relative
// to 0.7, 1 or 4/3, and w1 holds the part due to that shift. For x = 0.77, u is 0.1 and w1 is
// 0.0267; the fit of u - ln(1 + u) adds 0.0047, giving 0.0314.
double rlog(double x)
{
    static constexpr double a = .566749439387324e-01;
    static constexpr double b = .456512608815524e-01;
    static constexpr double p0 = .333333333333333e+00;
    static constexpr double p1 = -.224696413112536e+00;
    static constexpr double p2 = .620886815375787e-02;
    static constexpr double q1 = -.127408923933623e+01;
    static constexpr double q2 = .354508718369557e+00;
    if (x < 0.61 || x > 1.57) return (x - 0.5 - 0.5) - std::log(x);
    double u;
    double w1;
    if (x < 0.82) {
        u = (x - 0.7) / 0.7;
        w1 = a - u * 0.3;
    } else if (x > 1.18) {
        u = 0.75 * x - 1.0;
        w1 = b + u / 3.0;
    } else {
        u = x - 0.5 - 0.5;
        w1 = 0.0;
    }
    const double r = u / (u + 2.0);
    const double t = r * r;
    const double w = ((p2 * t + p1) * t + p0) / ((q2 * t + q1) * t + 1.0);
    return 2.0 * t * (1.0 / (1.0 - r) - r * w) + w1;
}

// 1/Gamma(a + 1) - 1, meant for -0.5 <= a <= 1.5. Above 0.5 the fit uses t = a - 1, so the zeros
// at a = 0 and a = 1 come out exactly; gam1(0.5) is about 0.12838. Callers with larger arguments
// shift them down first, as gammaSum does.
double gam1(double a)
{
    static constexpr double s1 = .273076135303957e+00;
    static constexpr double s2 = .559398236957378e-01;
    static constexpr double p[7] = {.577215664901533e+00, -.409078193005776e+00, -.230975380857675e+00,
                                    .597275330452234e-01, .766968181649490e-02,  -.514889771323592e-02,
                                    .589597428611429e-03};
    static constexpr double q[5] = {.100000000000000e+01, .427569613095214e+00, .158451672430138e+00,
                                    .261132021441447e-01, .423244297896961e-02};
    static constexpr double r[9] = {-.422784335098468e+00, -.771330383816272e+00, -.244757765222226e+00,
                                    .118378989872749e+00,  .930357293360349e-03,  -.118290993445146e-01,
                                    .223047661158249e-02,  .266505979058923e-03,  -.132674909766242e-03};
    double t = a;
    const double d = a - 0.5;
    if (d > 0.0) t = d - 0.5;
    if (t == 0.0) return 0.0;
    if (t > 0.0) {
        const double top = horner(p, 7, t);
        const double bot = horner(q + 1, 4, t) * t + 1.0;
        const double w = top / bot;
        if (d > 0.0) return t / a * (w - 0.5 - 0.5);
        return a * w;
    }
    const double top = horner(r, 9, t);
    const double bot = (s2 * t + s1) * t + 1.0;
    const double w = top / bot;
    if (d > 0.0) return t * w / a;
    return a * (w + 0.5 + 0.5);
}

// Gamma(a), with 0 standing for a value that cannot be given: a pole, an overflow or |a| of 1000
// and more. Below 15 in magnitude the argument is shifted into 0 to 1 and a fit of Gamma(1 + x) is
// scaled by the product of the shifts; beyond that Stirling's series is used.
double gamma(double a)
{
    static constexpr double d = .41893853320467274178e0;  // 0.5·(ln 2π - 1)
    static constexpr double pi = 3.1415926535898e0;
    static constexpr double r1 = .820756370353826e-03;
    static constexpr double r2 = -.595156336428591e-03;
    static constexpr double r3 = .793650663183693e-03;
    static constexpr double r4 = -.277777777770481e-02;
    static constexpr double r5 = .833333333333333e-01;
    static constexpr double p[7] = {.539637273585445e-03, .261939260042690e-02, .204493667594920e-01,
                                    .730981088720487e-01, .279648642639792e+00, .553413866010467e+00,
                                    1.0e0};
    static constexpr double q[7] = {-.832979206704073e-03, .470059485860584e-02, .225211131035340e-01,
                                    -.170458969313360e+00, -.567902761974940e-01, .113062953091122e+01,
                                    1.0e0};
    double x = a;
    if (std::fabs(a) < 15.0) {
        // Γ(a) from Γ(1 + x), 0 <= x < 1, and the product t of the shifts.
        double t = 1.0;
        int m = static_cast<int>(a) - 1;
        if (m >= 0) {
            // For a = 3.5, m is 2: x runs through 2.5 and 1.5 to 0.5 with t = 3.75, and Gamma(1.5)
            // * 3.75 = 3.323.
            for (int j = 1; j <= m; ++j) {
                x -= 1.0;
                t *= x;
            }
            x -= 1.0;
        } else {
            t = a;
            if (a <= 0.0) {
                // For a = -1.5 one pass gives x = -0.5 and t = 0.75, and the last step x = 0.5 and
                // t = 0.375; Gamma(1.5) / 0.375 = 2.363. Zero or a negative whole number brings a
                // zero factor into t, which marks the pole.
                m = -m - 1;
                for (int j = 1; j <= m; ++j) {
                    x += 1.0;
                    t *= x;
                }
                x += 0.5 + 0.5;
                t *= x;
                if (t == 0.0) return 0.0;
            }
            // So close to a pole Gamma is 1/t to double precision; the inner test catches the case
            // where even that quotient would overflow.
            if (std::fabs(t) < 1.0e-30) {
                if (std::fabs(t) * spmpar(3) <= 1.0001) return 0.0;
                return 1.0 / t;
            }
        }
        double top = p[0];
        double bot = q[0];
        for (int i = 1; i < 7; ++i) {
            top = p[i] + x * top;
            bot = q[i] + x * bot;
        }
        const double g = top / bot;
        return a < 1.0 ? g / t : g * t;
    }
    if (std::fabs(a) >= 1.0e3) return 0.0;
    double s = 0.0;
    if (a <= 0.0) {
        x = -a;
        const int n = static_cast<int>(x);
        double t = x - n;
        if (t > 0.9) t = 1.0 - t;
        s = std::sin(pi * t) / pi;
        // Gamma(a) = -pi / (x sin(pi x) Gamma(x)) with x = -a. The sign of sin(pi x) alternates
        // with n, and a zero sine is a pole.
        if (n % 2 == 0) s = -s;
        if (s == 0.0) return 0.0;
    }
    const double t = 1.0 / (x * x);
    double g = ((((r1 * t + r2) * t + r3) * t + r4) * t + r5) / x;
    const double lnx = std::log(x);
    g = d + g + (x - 0.5) * (lnx - 1.0);
    const double w = g;
    const double frac = g - w;
    if (w > 0.99999 * exparg(0)) return 0.0;
    double v = std::exp(w) * (1.0 + frac);
    if (a < 0.0) v = 1.0 / (v * s) / x;
    return v;
}

// ln Gamma(x) for positive x; at 0 the shift divides by zero. Up to 6 the argument is moved into 2
// to 3 and the factors are collected: x = 4.5 gives prod = 3.5 * 2.5 = 8.75, and the result is
// ln(Gamma(2.5) * 8.75). Larger arguments use Stirling's series.
double alngam(double x)
{
    static constexpr double hln2pi = 0.91893853320467274178e0;
    static constexpr double coef[5] = {0.83333333333333023564e-1, -0.27777777768818808e-2,
                                       0.79365006754279e-3, -0.594997310889e-3, 0.8065880899e-3};
    static constexpr double scoef[9] = {0.62003838007127258804e2, 0.36036772530024836321e2,
                                        0.20782472531792126786e2, 0.6338067999387272343e1,
                                        0.215994312846059073e1,   0.3980671310203570498e0,
                                        0.1093115956710439502e0,  0.92381945590275995e-2,
                                        0.29737866448101651e-2};
    static constexpr double scoefd[4] = {0.62003838007126989331e2, 0.9822521104713994894e1,
                                         -0.8906016659497461257e1, 0.1000000000000000000e1};
    if (x <= 6.0) {
        // Rational approximation of Γ on [2, 3] after shifting the argument there.
        double prod = 1.0;
        double xx = x;
        while (xx > 3.0) {
            xx -= 1.0;
            prod *= xx;
        }
        while (xx < 2.0) {
            prod /= xx;
            xx += 1.0;
        }
        const double g = horner(scoef, 9, xx - 2.0) / horner(scoefd, 4, xx - 2.0);
        return std::log(g * prod);
    }
    // Stirling's series with the argument raised to at least 12.
    double offset = hln2pi;
    double xx = x;
    const int n = x < 12.0 ? static_cast<int>(12.0 - x) : 0;
    if (n > 0) {
        double prod = 1.0;
        // For x = 8, n is 4 and prod = 8 * 9 * 10 * 11 = 7920; ln Gamma(8) is then ln Gamma(12) -
        // ln 7920.
        for (int i = 1; i <= n; ++i) prod *= x + (i - 1);
        offset -= std::log(prod);
        xx = x + n;
    }
    const double t = 1.0 / (xx * xx);
    return horner(coef, 5, t) / xx + (offset + (xx - 0.5) * std::log(xx) - xx);
}

// Sets ans to the lower ratio P(a, x) and qans to the upper ratio Q = 1 - P. ind 0 asks for the
// tightest tolerance, 1 for a middling one, other values for the loosest. A rejected argument, or
// a case whose accuracy cannot be kept, sets ans = 2 and leaves qans as it was. The method depends
// on a and x: error functions, a Taylor series, a continued fraction, finite sums, an asymptotic
// series or Temme's expansion. As a rule one tail is computed and the other is 1 minus it.
void gratio(double a, double x, double& ans, double& qans, int ind)
{
    static constexpr double alog10 = 2.30258509299405e0;
    static constexpr double rt2pin = .398942280401433e0;
    static constexpr double rtpi = 1.77245385090552e0;
    static constexpr double third = .333333333333333e0;
    static constexpr double acc0[3] = {5.e-15, 5.e-7, 5.e-4};
    static constexpr double big[3] = {20.0e0, 14.0e0, 10.0e0};
    static constexpr double e00[3] = {.25e-3, .25e-1, .14e0};
    static constexpr double x00[3] = {31.0e0, 17.0e0, 9.7e0};
    // Coefficients of Temme's uniform expansion.
    static constexpr double d0[13] = {.833333333333333e-01, -.148148148148148e-01, .115740740740741e-02,
                                      .352733686067019e-03, -.178755144032922e-03, .391926317852244e-04,
                                      -.218544851067999e-05, -.185406221071516e-05, .829671134095309e-06,
                                      -.176659527368261e-06, .670785354340150e-08, .102618097842403e-07,
                                      -.438203601845335e-08};
    static constexpr double d10 = -.185185185185185e-02;
    static constexpr double d1[12] = {-.347222222222222e-02, .264550264550265e-02, -.990226337448560e-03,
                                      .205761316872428e-03,  -.401877572016461e-06, -.180985503344900e-04,
                                      .764916091608111e-05,  -.161209008945634e-05, .464712780280743e-08,
                                      .137863344691572e-06,  -.575254560351770e-07, .119516285997781e-07};
    static constexpr double d20 = .413359788359788e-02;
    static constexpr double d2[10] = {-.268132716049383e-02, .771604938271605e-03, .200938786008230e-05,
                                      -.107366532263652e-03, .529234488291201e-04, -.127606351886187e-04,
                                      .342357873409614e-07,  .137219573090629e-05, -.629899213838006e-06,
                                      .142806142060642e-06};
    static constexpr double d30 = .649434156378601e-03;
    static constexpr double d3[8] = {.229472093621399e-03,  -.469189494395256e-03, .267720632062839e-03,
                                     -.756180167188398e-04, -.239650511386730e-06, .110826541153473e-04,
                                     -.567495282699160e-05, .142309007324359e-05};
    static constexpr double d40 = -.861888290916712e-03;
    static constexpr double d4[6] = {.784039221720067e-03, -.299072480303190e-03, -.146384525788434e-05,
                                     .664149821546512e-04, -.396836504717943e-04, .113757269706784e-04};
    static constexpr double d50 = -.336798553366358e-03;
    static constexpr double d5[4] = {-.697281375836586e-04, .277275324495939e-03, -.199325705161888e-03,
                                     .679778047793721e-04};
    static constexpr double d60 = .531307936463992e-03;
    static constexpr double d6[2] = {-.592166437353694e-03, .270878209671804e-03};
    static constexpr double d70 = .344367606892378e-03;

    const double e = spmpar(1);
    auto argumentError = [&] { ans = 2.0; };
    // P is 0 or 1 when a or x is 0 (or the leading factor underflows).
    auto limit = [&] {
        if (x <= a)
            lowerZeroUpperOne(ans, qans);
        else
            lowerOneUpperZero(ans, qans);
    };

    if (a < 0.0 || x < 0.0) return argumentError();
    if (a == 0.0 && x == 0.0) return argumentError();
    // The product also becomes 0 by underflow; limit then picks the side by comparing x with a.
    if (a * x == 0.0) return limit();
    int iop = ind + 1;
    if (iop != 1 && iop != 2) iop = 3;
    const auto io = static_cast<std::size_t>(iop - 1);
    const double acc = std::max(acc0[io], e);
    const double e0 = e00[io];
    const double x0 = x00[io];

    // Taylor series for P/r.
    auto taylor = [&](double r) {
        // wk keeps the leading terms, those above 1e-3, so that they can be added last and from
        // small to large, which loses less to rounding.
        double wk[20];
        double apn = a + 1.0;
        double t = x / apn;
        wk[0] = t;
        int n = 2;
        for (; n <= 20; ++n) {
            apn += 1.0;
            t *= x / apn;
            if (t <= 1.e-3) break;
            wk[n - 1] = t;
        }
        // If the loop ran through, wk[19] equals t; lowering n to 20 makes the final sum start at
        // wk[18], so that term is not counted twice.
        if (n > 20) n = 20;
        double sum = t;
        const double tol = 0.5 * acc;
        do {
            apn += 1.0;
            t *= x / apn;
            sum += t;
        } while (t > tol);
        for (int m = 1; m <= n - 1; ++m) sum += wk[n - 1 - m];
        ans = r / a * (1.0 + sum);
        qans = 0.5 + (0.5 - ans);
    };
    // Asymptotic expansion for Q.
    auto asymptotic = [&](double r) {
        // Same storage scheme as in taylor, here with the factors (a - 1)/x, (a - 2)/x and so on.
        // These can turn negative, hence the absolute values in the tests.
        double wk[20];
        double amn = a - 1.0;
        double t = amn / x;
        wk[0] = t;
        int n = 2;
        for (; n <= 20; ++n) {
            amn -= 1.0;
            t *= amn / x;
            if (std::fabs(t) <= 1.e-3) break;
            wk[n - 1] = t;
        }
        if (n > 20) n = 20;
        double sum = t;
        while (std::fabs(t) > acc) {
            amn -= 1.0;
            t *= amn / x;
            sum += t;
        }
        for (int m = 1; m <= n - 1; ++m) sum += wk[n - 1 - m];
        qans = r / x * (1.0 + sum);
        ans = 0.5 + (0.5 - qans);
    };
    // Continued fraction for Q.
    auto continuedFraction = [&](double r) {
        qans = r * gammaFraction(a, x, std::max(5.0 * e, acc));
        ans = 0.5 + (0.5 - qans);
    };
    // Final assembly of the Temme expansions.
    auto temmeResult = [&](double l, double c, double w, double t, double rta) {
        // l = x/a below 1 makes P the tail that is usually smaller, so it is computed and Q
        // follows; from 1 upward the roles change.
        if (l < 1.0) {
            ans = c * (w - rt2pin * t / rta);
            qans = 0.5 + (0.5 - ans);
        } else {
            qans = c * (w + rt2pin * t / rta);
            ans = 0.5 + (0.5 - qans);
        }
    };
    // Short Temme sums (x close to a).
    auto shortSum = [&](double z, double u) {
        // c0 to c6 are polynomials in z and the coefficients of a series in u = 1/a. z is small
        // here, so the first entries of the d tables suffice, and looser tolerances use fewer of
        // them.
        if (iop == 1) {
            const double c0 = horner(d0, 7, z) * z - third;
            const double c1 = horner(d1, 6, z) * z + d10;
            const double c2 = horner(d2, 5, z) * z + d20;
            const double c3 = horner(d3, 4, z) * z + d30;
            const double c4 = horner(d4, 2, z) * z + d40;
            const double c5 = horner(d5, 2, z) * z + d50;
            const double c6 = d6[0] * z + d60;
            return ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
        }
        if (iop == 2) {
            const double c0 = horner(d0, 2, z) * z - third;
            const double c1 = d1[0] * z + d10;
            return (d20 * u + c1) * u + c0;
        }
        return d0[0] * z - third;
    };

    if (a < 1.0) {
        // P(1/2, x) = erf(sqrt(x)), so this case needs no series of its own.
        if (a == 0.5) {
            const double rx = std::sqrt(x);
            if (x < 0.25) {
                ans = erf(rx);
                qans = 0.5 + (0.5 - ans);
            } else {
                qans = erfc1(0, rx);
                ans = 0.5 + (0.5 - qans);
            }
            return;
        }
        if (x < 1.1) {
            // Taylor series for P(a,x)/x^a.
            double an = 3.0;
            double c = x;
            double sum = x / (a + 3.0);
            const double tol = 3.0 * acc / (a + 1.0);
            double t;
            do {
                an += 1.0;
                c = -(c * (x / an));
                t = c / (a + an);
                sum += t;
            } while (std::fabs(t) > tol);
            // j gathers the series so that P = x^a (1 - j) / Gamma(a + 1); the largest terms are
            // written out here and added last.
            const double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
            const double z = a * std::log(x);
            const double h = gam1(a);
            const double g = 1.0 + h;
            // Q is computed first where P would be large, because subtracting such a P from 1
            // would leave few digits in Q.
            const bool viaQ = x < 0.25 ? z > -.13394 : a < x / 2.59;
            if (!viaQ) {
                const double w = std::exp(z);
                ans = w * g * (0.5 + (0.5 - j));
                qans = 0.5 + (0.5 - ans);
                return;
            }
            const double l = rexp(z);
            const double w = 0.5 + (0.5 + l);
            // With w = x^a = 1 + l and g = 1 + h this equals 1 - w g (1 - j), multiplied out so
            // that the leading ones cancel before rounding. A result just below 0 is cut to Q = 0.
            qans = (w * j - l) * g - h;
            if (qans < 0.0) return lowerOneUpperZero(ans, qans);
            ans = 0.5 + (0.5 - qans);
            return;
        }
        const double t1 = a * std::log(x) - x;
        const double u = a * std::exp(t1);
        if (u == 0.0) return lowerOneUpperZero(ans, qans);
        // u is a x^a exp(-x); the factor 1/Gamma(a + 1) turns it into x^a exp(-x) / Gamma(a),
        // which gammaFraction's result has to be multiplied by.
        return continuedFraction(u * (1.0 + gam1(a)));
    }

    double r;
    if (a < big[io]) {
        if (a <= x && x < x0) {
            const double twoa = a + a;
            const int m = static_cast<int>(twoa);
            // Whole or half-whole a has a closed form: a = 2 and x = 3 start with exp(-3), add 3
            // exp(-3) and give Q = 4 exp(-3), about 0.199. Half-whole a starts from erfc(sqrt(x))
            // and c = -0.5 instead.
            if (twoa == m) {
                // Finite sums for Q when 2a is an integer.
                const int i = m / 2;
                double sum;
                double t;
                int n;
                double c;
                if (a == i) {
                    sum = std::exp(-x);
                    t = sum;
                    n = 1;
                    c = 0.0;
                } else {
                    const double rtx = std::sqrt(x);
                    sum = erfc1(0, rtx);
                    t = std::exp(-x) / (rtpi * rtx);
                    n = 0;
                    c = -0.5;
                }
                while (n != i) {
                    n += 1;
                    c += 1.0;
                    t = x * t / c;
                    sum += t;
                }
                qans = sum;
                ans = 0.5 + (0.5 - qans);
                return;
            }
        }
        // The common factor r = x^a exp(-x) / Gamma(a); a is below 20 here, which keeps gamma far
        // from overflow.
        r = std::exp(a * std::log(x) - x) / gamma(a);
    } else {
        const double l = x / a;
        if (l == 0.0) return lowerZeroUpperOne(ans, qans);
        const double s = 0.5 + (0.5 - l);
        double z = rlog(l);
        // exp(-a z) would be no more than exp(-700), so one tail is taken as 0 and limit decides
        // which.
        if (z >= 700.0 / a) {
            if (std::fabs(s) <= 2.0 * e) return argumentError();
            return limit();
        }
        const double y = a * z;
        const double rta = std::sqrt(a);
        if (std::fabs(s) <= e0 / rta) {
            // Temme expansion for l = 1.
            if (a * e * e > 3.28e-3) return argumentError();
            // y is small this close to l = 1, so exp(-y) is replaced by 1 - y and the error
            // function by the start of its series.
            const double c = 0.5 + (0.5 - y);
            const double w = (0.5 - std::sqrt(y) * (0.5 + (0.5 - y / 3.0)) / rtpi) / c;
            const double u = 1.0 / a;
            // z becomes the square root of 2 (l - 1 - ln l), the variable of the expansion, with a
            // minus sign when x is below a.
            z = std::sqrt(z + z);
            if (l < 1.0) z = -z;
            return temmeResult(l, c, w, shortSum(z, u), rta);
        }
        if (std::fabs(s) <= 0.4) {
            // General Temme expansion.
            if (std::fabs(s) <= 2.0 * e && a * e * e > 3.28e-3) return argumentError();
            const double c = std::exp(-y);
            const double w = 0.5 * erfc1(1, std::sqrt(y));
            const double u = 1.0 / a;
            z = std::sqrt(z + z);
            if (l < 1.0) z = -z;
            double t;
            if (iop == 1) {
                if (std::fabs(s) <= 1.e-3) {
                    t = shortSum(z, u);
                } else {
                    const double c0 = horner(d0, 13, z) * z - third;
                    const double c1 = horner(d1, 12, z) * z + d10;
                    const double c2 = horner(d2, 10, z) * z + d20;
                    const double c3 = horner(d3, 8, z) * z + d30;
                    const double c4 = horner(d4, 6, z) * z + d40;
                    const double c5 = horner(d5, 4, z) * z + d50;
                    const double c6 = horner(d6, 2, z) * z + d60;
                    t = ((((((d70 * u + c6) * u + c5) * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
                }
            } else if (iop == 2) {
                const double c0 = horner(d0, 6, z) * z - third;
                const double c1 = horner(d1, 4, z) * z + d10;
                const double c2 = d2[0] * z + d20;
                t = (c2 * u + c1) * u + c0;
            } else {
                t = horner(d0, 3, z) * z - third;
            }
            return temmeResult(l, c, w, t, rta);
        }
        const double t = (1.0 / a) * (1.0 / a);
        // Gamma(a) enters through Stirling's series: t1 starts near -1/(12 a), and r = sqrt(a / (2
        // pi)) exp(t1) stands for the power over Gamma, whose parts could overflow for large a.
        double t1 = (((0.75 * t - 1.0) * t + 3.5) * t - 105.0) / (a * 1260.0);
        t1 -= y;
        r = rt2pin * rta * std::exp(t1);
    }
    if (r == 0.0) return limit();
    // While x is at most a, the ratios x/(a + 1), x/(a + 2) and so on are below 1 from the start
    // and Taylor's series settles; past that Q is computed, by the fraction up to x0 and by the
    // asymptotic series from there.
    if (x <= std::max(a, alog10)) return taylor(r);
    if (x < x0) return continuedFraction(r);
    return asymptotic(r);
}

// The argument order is x, then a, the reverse of gratio's. Nonpositive x is answered here, since
// gratio would reject a negative one.
void cumgam(double x, double a, double& cum, double& ccum)
{
    if (x <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    gratio(a, x, cum, ccum, 0);
}

void cumchi(double x, double df, double& cum, double& ccum)
{
    // A chi-square with df degrees of freedom is twice a gamma variable of shape df/2.
    cumgam(x * 0.5, df * 0.5, cum, ccum);
}

// Lower tail cum and upper tail ccum of the noncentral chi-square, summing central values under
// Poisson weights outward from the largest. cumchi is called once, at the centre; moving two
// degrees of freedom changes the value by a known term, kept in adj and accumulated in sumadj. A
// noncentrality up to 1e-10 is treated as central.
void cumchn(double x, double df, double pnonc, double& cum, double& ccum)
{
    constexpr double eps = 1.0e-5;
    if (x <= 0.0) {
        cum = 0.0;
        ccum = 1.0;
        return;
    }
    if (pnonc <= 1.0e-10) {
        cumchi(x, df, cum, ccum);
        return;
    }
    auto dg = [&](int i) { return df + 2.0 * i; };
    const double xnonc = pnonc / 2.0;
    // The central term, where the Poisson weight is largest; the adjustment term is what
    // is subtracted from the chi-square to move up two degrees of freedom.
    int icent = xnonc < 1.0e9 ? static_cast<int>(xnonc) : 1000000000;
    // Starting at 1 or higher leaves the backward loop at least the term with index 0 to add.
    if (icent == 0) icent = 1;
    const double chid2 = x / 2.0;
    const double lcntwt = -xnonc + icent * std::log(xnonc) - alngam(icent + 1.0);
    const double centwt = std::exp(lcntwt);
    double pcent = 0.0;
    double unused = 0.0;
    cumchi(x, dg(icent), pcent, unused);
    double dfd2 = dg(icent) / 2.0;
    // Logarithm of (x/2)^(d/2) exp(-x/2) / Gamma(1 + d/2), the drop in the lower tail when d
    // degrees of freedom become d + 2.
    const double lcntaj = dfd2 * std::log(chid2) - chid2 - alngam(1.0 + dfd2);
    const double centaj = std::exp(lcntaj);
    double sum = centwt * pcent;
    // A sum that is no number would never become small: stop there too.
    auto small = [&](double term) { return !(sum >= 1.0e-20 && term >= eps * sum); };

    // Backwards from the central term towards zero.
    double sumadj = 0.0;
    double adj = centaj;
    double wt = centwt;
    int i = icent;
    double term;
    do {
        dfd2 = dg(i) / 2.0;
        // Dividing out one factor gives the difference one step further down, so pterm is the
        // lower tail for index i - 1, and wt becomes the Poisson weight that goes with it.
        adj = adj * dfd2 / chid2;
        sumadj += adj;
        const double pterm = pcent + sumadj;
        wt *= i / xnonc;
        term = wt * pterm;
        sum += term;
        i -= 1;
    } while (!small(term) && i != 0);

    // Forwards from the central term.
    sumadj = centaj;
    adj = centaj;
    wt = centwt;
    i = icent;
    do {
        wt *= xnonc / (i + 1);
        const double pterm = pcent - sumadj;
        term = wt * pterm;
        sum += term;
        i += 1;
        dfd2 = dg(i) / 2.0;
        adj = adj * chid2 / dfd2;
        sumadj += adj;
    } while (!small(term));

    cum = sum;
    ccum = 0.5 + (0.5 - cum);
}

// --- Reverse-communication search ---------------------------------------------------------

void dstzr(ZeroFinder& z, double xlo, double xhi, double abstol, double reltol)
{
    // Stores the bracket and tolerances without evaluating anything. This has to happen before
    // dzror is called with status 0; dinvr does so once it holds a bracket.
    z.xxlo = xlo;
    z.xxhi = xhi;
    z.abstol = abstol;
    z.reltol = reltol;
}

// Finds a zero between the stored ends by reverse communication: status 1 asks the caller for the
// function value at x, to be passed as fx in the next call, 0 means converged, -1 no sign change.
// Interpolation is mixed with bisection: b is the current best point, a the one before, and c the
// other end of the bracket. z, status, xlo and xhi must reach the next call unchanged, since they
// are read back.
void dzror(ZeroFinder& z, int& status, double& x, double fx, double& xlo, double& xhi,
           bool& qleft, bool& qhi)
{
    auto request = [&](double at, int point) {
        x = at;
        status = 1;
        z.resume = point;
    };
    auto restartBracket = [&] {
        z.c = z.a;
        z.fc = z.fa;
        z.ext = 0;
    };
    // Starts afresh, and fx is not read on this path.
    if (status <= 0 || z.resume < 1 || z.resume > 3) {
        xlo = z.xxlo;
        xhi = z.xxhi;
        z.b = xlo;
        return request(xlo, 1);
    }
    switch (z.resume) {
    case 1:
        z.fb = fx;
        xlo = xhi;
        z.a = xlo;
        return request(xlo, 2);
    case 2:
        if (z.fb < 0.0 && fx < 0.0) {
            status = -1;
            // Of two negative values the larger is nearer to zero: if the upper end is the lower
            // one, a zero would lie to the left of the range. The positive case below mirrors
            // this.
            qleft = fx < z.fb;
            qhi = false;
            return;
        }
        if (z.fb > 0.0 && fx > 0.0) {
            status = -1;
            qleft = fx > z.fb;
            qhi = true;
            return;
        }
        z.fa = fx;
        z.first = true;
        restartBracket();
        break;
    default:  // 3: the value at the new iterate b
        z.fb = fx;
        // When the new value has the sign of c, the previous point takes over as c, which keeps
        // the zero enclosed. Otherwise ext counts the steps taken with the same c, a sign that one
        // end is stuck.
        if (z.fc * z.fb >= 0.0)
            restartBracket();
        else if (z.w == z.mb)
            z.ext = 0;
        else
            ++z.ext;
        break;
    }

    // Swaps so that b is the end with the smaller |f|; the old a is remembered as d for the
    // three-point interpolation.
    if (std::fabs(z.fc) < std::fabs(z.fb)) {
        if (z.c != z.a) {
            z.d = z.a;
            z.fd = z.fa;
        }
        z.a = z.b;
        z.fa = z.fb;
        xlo = z.c;
        z.b = xlo;
        z.fb = z.fc;
        z.c = z.a;
        z.fc = z.fa;
    }
    double tol = 0.5 * std::max(z.abstol, z.reltol * std::fabs(xlo));
    const double m = (z.c + z.b) * .5;
    z.mb = m - z.b;
    // The half-width of the bracket is within tolerance; the negated form lets a NaN end the
    // search as well. The signs are then checked, since a bracket without a sign change counts as
    // a failure.
    if (!(std::fabs(z.mb) > tol)) {
        xhi = z.c;
        const bool qrzero = (z.fc >= 0.0 && z.fb <= 0.0) || (z.fc < 0.0 && z.fb >= 0.0);
        status = qrzero ? 0 : -1;
        return;
    }
    // After more than three steps with the same c, plain bisection takes over, so that the bracket
    // is sure to shrink.
    if (z.ext > 3) {
        z.w = z.mb;
    } else {
        tol = std::copysign(tol, z.mb);
        double p = (z.b - z.a) * z.fb;
        double q;
        // With two points known this is the secant step; later a rational function through a, b
        // and d supplies p / q.
        if (z.first) {
            q = z.fa - z.fb;
            z.first = false;
        } else {
            const double fdb = (z.fd - z.fb) / (z.d - z.b);
            const double fda = (z.fd - z.fa) / (z.d - z.a);
            p = fda * p;
            q = fdb * z.fa - fda * z.fb;
        }
        if (p < 0.0) {
            p = -p;
            q = -q;
        }
        if (z.ext == 3) p *= 2.0;
        // A step shorter than tol is widened to tol, or b might creep without closing the bracket;
        // a step past the midpoint is replaced by bisection.
        if (p * 1.0 == 0.0 || p <= q * tol)
            z.w = tol;
        else if (p < z.mb * q)
            z.w = p / q;
        else
            z.w = z.mb;
    }
    z.d = z.a;
    z.fd = z.fa;
    z.a = z.b;
    z.fa = z.fb;
    z.b += z.w;
    xlo = z.b;
    request(xlo, 3);
}

// Stores the settings and leaves s.resume alone; a new search begins by calling dinvr with status
// 0.
void dstinv(InverseSearch& s, double small, double big, double absstp, double relstp,
            double stpmul, double abstol, double reltol)
{
    s.small = small;
    s.big = big;
    s.absstp = absstp;
    s.relstp = relstp;
    s.stpmul = stpmul;
    s.abstol = abstol;
    s.reltol = reltol;
}

// Solves f(x) = 0 for a monotone f between small and big by reverse communication. It asks for f
// at both ends, decides whether f rises, asks at the starting x, steps outward until a bracket
// stands, and lets dzror refine it. On status 1 the caller evaluates f at x and calls again with
// the result in fx; 0 is success with the answer in x; -1 means no zero was found in the range,
// with qleft telling the side.
void dinvr(InverseSearch& s, int& status, double& x, double fx, bool& qleft, bool& qhi)
{
    auto request = [&](double at, int point) {
        x = at;
        status = 1;
        s.resume = point;
    };
    if (status <= 0 || s.resume < 1 || s.resume > 6) {
        if (!(s.small <= x && x <= s.big)) {
            status = kInvrBadStart;
            return;
        }
        s.xsave = x;
        return request(s.small, 1);
    }
    switch (s.resume) {
    case 1:
        s.fsmall = fx;
        return request(s.big, 2);
    case 2:
        s.fbig = fx;
        // The sign tests below need the direction: a rising f above 0 at small has its zero to the
        // left, a falling f above 0 at big has it to the right.
        s.qincr = s.fbig > s.fsmall;
        if (s.qincr) {
            if (s.fsmall > 0.0) {
                status = -1;
                qleft = qhi = true;
                return;
            }
            if (s.fbig < 0.0) {
                status = -1;
                qleft = qhi = false;
                return;
            }
        } else {
            if (s.fsmall < 0.0) {
                status = -1;
                qleft = true;
                qhi = false;
                return;
            }
            if (s.fbig > 0.0) {
                status = -1;
                qleft = false;
                qhi = true;
                return;
            }
        }
        // relstp scales the step with the start, and absstp keeps it from being 0 when the start
        // is 0.
        s.step = std::max(s.absstp, s.relstp * std::fabs(s.xsave));
        return request(s.xsave, 3);
    case 3: {
        const double yy = fx;
        if (yy == 0.0) {
            status = 0;
            return;
        }
        // f at the start still has the sign it has at small, so the zero lies higher.
        const bool qup = (s.qincr && yy < 0.0) || (!s.qincr && yy > 0.0);
        if (qup) {
            s.xlb = s.xsave;
            s.xub = std::min(s.xlb + s.step, s.big);
            return request(s.xub, 4);
        }
        s.xub = s.xsave;
        s.xlb = std::max(s.xub - s.step, s.small);
        return request(s.xlb, 5);
    }
    case 4: {
        // Stepping higher until the zero is bracketed or big is reached.
        const double yy = fx;
        const bool qbdd = (s.qincr && yy >= 0.0) || (!s.qincr && yy <= 0.0);
        const bool qlim = s.xub >= s.big;
        if (!(qbdd || qlim)) {
            // The interval moves on with the step: after 5 to 7.5 with stpmul 5 comes 7.5 to 20.
            s.step *= s.stpmul;
            s.xlb = s.xub;
            s.xub = std::min(s.xlb + s.step, s.big);
            return request(s.xub, 4);
        }
        if (qlim && !qbdd) {
            status = -1;
            qleft = false;
            qhi = !s.qincr;
            x = s.big;
            return;
        }
        break;
    }
    case 5: {
        // Stepping lower until the zero is bracketed or small is reached.
        const double yy = fx;
        const bool qbdd = (s.qincr && yy <= 0.0) || (!s.qincr && yy >= 0.0);
        const bool qlim = s.xlb <= s.small;
        if (!(qbdd || qlim)) {
            s.step *= s.stpmul;
            s.xub = s.xlb;
            s.xlb = std::max(s.xub - s.step, s.small);
            return request(s.xlb, 5);
        }
        if (qlim && !qbdd) {
            status = -1;
            qleft = true;
            qhi = s.qincr;
            x = s.small;
            return;
        }
        break;
    }
    default:  // 6: a value for the zero finder
        break;
    }

    // xlb and xub bracket the zero: refine it.
    int zstatus = 1;
    // Coming from a stepping phase, dzror is started with status 0 and ignores fx; on resume point
    // 6 status stays 1 and fx is the value it asked for.
    if (s.resume != 6) {
        dstzr(s.zero, s.xlb, s.xub, s.abstol, s.reltol);
        zstatus = 0;
    }
    bool q1 = false;
    bool q2 = false;
    dzror(s.zero, zstatus, x, fx, s.xlo, s.xhi, q1, q2);
    if (zstatus == 1) {
        status = 1;
        s.resume = 6;
        return;
    }
    x = s.xlo;
    status = 0;
}


// --- Normal tail, normal quantile and the noncentral chi-square series ----------------

double alnormg(double x, bool upper)
{
    // Hill, algorithm AS 66.
    constexpr double ltone = 7.0, utzero = 18.66, con = 1.28;
    constexpr double p = 0.398942280444, q = 0.399903438504, r = 0.398942280385;
    constexpr double a1 = 5.75885480458, a2 = 2.62433121679, a3 = 5.92885724438;
    constexpr double b1 = -29.8213557807, b2 = 48.6959930692;
    constexpr double c1 = -3.8052e-8, c2 = 3.98064794e-4, c3 = -0.151679116635, c4 = 4.8385912808,
                     c5 = 0.742380924027, c6 = 3.99019417011;
    constexpr double d1 = 1.00000615302, d2 = 1.98615381364, d3 = 5.29330324926, d4 = -15.1508972451,
                     d5 = 30.789933034;
    // Works with |x| and flips the tail for negative x, so the lower tail at -8 becomes the upper
    // tail at 8.
    bool up = upper;
    double z = x;
    if (z < 0.0) {
        up = !up;
        z = -z;
    }
    double area = 0.0;
    // The lower tail is taken as 1 beyond 7, but the upper one is computed up to 18.66: at 8 it is
    // about 6e-16, a size that 1 minus the lower tail would hardly show.
    if (z <= ltone || (up && z <= utzero)) {
        const double y = 0.5 * z * z;
        if (z > con)
            area = r * std::exp(-y) /
                   (z + c1 + d1 / (z + c2 + d2 / (z + c3 + d3 / (z + c4 + d4 / (z + c5 + d5 / (z + c6))))));
        else
            area = 0.5 - z * (p - q * y / (y + a1 + b1 / (y + a2 + b2 / (y + a3))));
    }
    return up ? area : 1.0 - area;
}

// Normal quantile: the z whose lower tail is p. Within 0.42 of one half a ratio of polynomials in
// q * q is used, farther out one in sqrt(-ln r) with r the smaller tail. A p outside 0 to 1, or at
// either end, sets ifault = 1 and returns -4 or 4.
double ppnd(double p, int& ifault, Precision coefficients)
{
    // Beasley and Springer, algorithm AS 111.
    static constexpr double kA[4] = {2.50662823884, -18.61500062529, 41.39119773534, -25.44106049637};
    static constexpr double kB[4] = {-8.47351093090, 23.08336743743, -21.06224101826, 3.13082909833};
    static constexpr double kC[4] = {-2.78718931138, -2.29796479134, 4.85014127135, 2.32121276858};
    static constexpr double kD[2] = {3.54388924762, 1.63706781897};
    // Single rounds the coefficients to float while the arithmetic stays in double, so the two
    // settings differ through the constants alone.
    auto c = [&](double v) {
        return coefficients == Precision::Single ? static_cast<double>(static_cast<float>(v)) : v;
    };
    ifault = 0;
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.42) {
        const double r = q * q;
        return q * (((c(kA[3]) * r + c(kA[2])) * r + c(kA[1])) * r + c(kA[0])) /
               ((((c(kB[3]) * r + c(kB[2])) * r + c(kB[1])) * r + c(kB[0])) * r + 1.0);
    }
    double r = q > 0.0 ? 1.0 - p : p;
    if (!(r > 0.0)) {
        ifault = 1;
        return q < 0.0 ? -4.0 : 4.0;
    }
    r = std::sqrt(-std::log(r));
    const double z = (((c(kC[3]) * r + c(kC[2])) * r + c(kC[1])) * r + c(kC[0])) / ((c(kD[1]) * r + c(kD[0])) * r + 1.0);
    return q < 0.0 ? -z : z;
}

// Moves a central chi-square from m to m + 2 degrees of freedom: t is twice the density and p the
// lower tail, which drops by the new t. For x = 4 and m = 2, t = 0.1353 and p = 0.8647 become t =
// 0.2707 and p = 0.5940. With a, the logarithm of t, below ufl the step is made in a, because t
// itself would be lost to underflow.
void update(int& m, double& a, double ufl, double x, double& t, double& p)
{
    if (a >= ufl) {
        t = t * x / m;
    } else {
        a = a + std::log(x / m);
        t = std::exp(a);
    }
    p = p - t;
    m = m + 2;
}

// Lower tail of the noncentral chi-square with n whole degrees of freedom, and its density in
// dens. The Poisson factor u = exp(-lambda) is left out of the sums and applied on return. ifault
// is 0 for success, 1 for bad arguments, 2 when the series up to j = 500 did not reach errmax, 3
// when a starting exponential would be too small; 1 and 3 return -1.
double chisnc(int n, double theta, double x, double errmax, double& dens, int& ifault)
{
    constexpr double ufl = -600.0;
    if (theta < 0.0 || x < 0.0 || errmax <= 0.0) {
        dens = -1.0;
        ifault = 1;
        return -1.0;
    }
    if (x == 0.0 && n > 0) {
        dens = 0.0;
        ifault = 0;
        return 0.0;
    }
    const double lambda = theta / 2.0;
    // Applies from theta above 1200, where exp(-theta/2) is under exp(-600).
    if (-lambda < ufl) {
        dens = -1.0;
        ifault = 3;
        return -1.0;
    }
    const double u = std::exp(-lambda);
    // The sums omit the factor u, so the error allowed in them is larger by 1/u.
    const double eps = errmax / u;
    double a, t, p;
    int i;
    if (n % 2 != 0) {
        // Start at one degree of freedom: the constant is half of ln(2/pi), which makes t twice
        // the density, and p comes from the normal tail beyond sqrt(x).
        a = -(std::log(x) + x) / 2.0 - 0.22579135264473;
        t = std::exp(a);
        p = 1.0 - 2.0 * alnormg(std::sqrt(x), true);
        i = 1;
    } else {
        a = -x / 2.0;
        t = std::exp(a);
        p = 1.0 - t;
        i = 2;
    }
    if (a < ufl) {
        dens = -1.0;
        ifault = 3;
        return -1.0;
    }
    double term, rem, sum;
    int m, j0;
    if (n == 0) {
        // With n = 0 there is a point mass exp(-lambda) at zero, the 1 in sum. The j = 1 term has
        // two degrees of freedom and is entered here, so the loop begins at j = 2.
        term = lambda;
        dens = lambda * t;
        rem = 1.0 / u - 1.0 - lambda;
        sum = 1.0 + lambda * p;
        m = 2;
        j0 = 2;
    } else {
        term = 1.0;
        rem = 1.0 / u - 1.0;
        // Climbs from 1 or 2 degrees of freedom to n in steps of 2, which is why the parity of n
        // chose the start.
        m = i;
        while (m < n) update(m, a, ufl, x, t, p);
        m = n;
        dens = t;
        sum = p;
        j0 = 1;
    }
    ifault = 2;
    for (int j = j0; j <= 500; ++j) {
        term = term * lambda / j;
        update(m, a, ufl, x, t, p);
        dens += term * t;
        sum += term * p;
        rem -= term;
        // rem is the sum of the weights not used yet and p falls with j, so p * rem bounds the
        // rest. For lambda = 1 the weights 1, 1 and 1/2 leave rem at 1.718, 0.718 and 0.218.
        if (p * rem < eps && term * p < eps) {
            ifault = 0;
            break;
        }
    }
    dens = u * dens / 2.0;
    return u * sum;
}

// Normal deviate with the same lower tail as the noncentral chi-square at x. The summed tail,
// turned by ppnd, is preferred; when chisnc fails or ppnd refuses the tail, a power of x over the
// mean c1 is used, which is close to normal. The first path cuts f to a whole number, the second
// keeps its fraction.
double chinor(double f, double theta, double x, Precision coefficients)
{
    double dens = 0.0;
    int ifault = 0;
    const double p = chisnc(static_cast<int>(f), theta, x, 1e-6, dens, ifault);
    if (ifault == 0) {
        int pf = 0;
        const double z = ppnd(p, pf, coefficients);
        if (pf == 0) return z;
    }
    const double c1 = f + theta, c2 = f + 2.0 * theta, c3 = f + 3.0 * theta;
    const double h = 1.0 - 2.0 * c1 * c3 / (3.0 * c2 * c2);
    const double d = c2 / c1 - c3 / c2;
    const double y = (x + d) / c1;
    return (std::pow(y, h) - 1.0 - (h / c1) * (d - 2.0 * c3 / (3.0 * c2))) / (h * std::sqrt(2.0 * c2) / c1);
}

// Lower tail of the noncentral chi-square by chisnc, or through chinor and the normal tail if that
// fails. ifault keeps chisnc's code in the second case, so 2 or 3 comes with an approximate value,
// while 1 comes with -1.
double prnccs(double f, double theta, double x, double errmax, int& ifault, Precision coefficients)
{
    const int n = static_cast<int>(f);
    if (theta < 0.0 || x < 0.0 || errmax <= 0.0) {
        ifault = 1;
        return -1.0;
    }
    if (x == 0.0 && n > 0) {
        ifault = 0;
        return 0.0;
    }
    double dens = 0.0;
    const double r = chisnc(n, theta, x, errmax, dens, ifault);
    return ifault == 0 ? r : alnormg(chinor(f, theta, x, coefficients), false);
}

// Noncentrality at which the lower tail at x with f degrees of freedom is p. The equation is
// solved on the scale of normal deviates, chinor(f, lambda, x) = z: a closed starting value, two
// steps with the slope from wilson, then secant steps. ifault is 1 for bad arguments, with -1
// returned, and 2 when maxRepeats secant steps did not bring the deviate within 1e-6, with the
// last lambda returned.
double csncp(double x, double f, double p, int& ifault, int maxRepeats, Precision coefficients)
{
    if (f <= 0.0 || x <= 0.0 || p <= 0.0 || p >= 1.0) {
        ifault = 1;
        return -1.0;
    }
    ifault = 0;
    int pf = 0;
    const double z = ppnd(p, pf, coefficients);
    const double d = std::max(0.0, x - f);
    const double s = std::sqrt(f + 2.0 * d);
    const double w = std::sqrt(2.0) * z;
    // g keeps the divisor s + g * w positive: it is s when w < -s, at least s/2 for other negative
    // w, and no less than s otherwise.
    double g = w >= 0.3 * s ? 1.0 : 0.7;
    if (w < 0.0) g = 0.5;
    if (w < -s) g = 0.0;
    const double lambda0 = std::max(0.0, s / (s + g * w) * ((x - f) - w * (s - g * d / s)));
    auto wilson = [&](double l, double& slope) {
        // Cube-root normal approximation from the mean A and half the variance B; slope is the
        // rise in lambda per unit fall of the deviate.
        const double A = f + l, B = f + 2.0 * l, V = 2.0 * B / (9.0 * A * A), C = std::cbrt(x / A);
        slope = std::sqrt(2.0 * B) / (C + 3.0 * l * (1.0 - C + V) / B);
        return (C - 1.0 + V) / std::sqrt(V);
    };
    double slope = 0.0;
    const double z0 = wilson(lambda0, slope);
    const double lambda1 = std::max(0.0, lambda0 + (z0 - z) * slope);
    const double z1 = chinor(f, lambda1, x, coefficients);
    // The deviate falls as lambda grows; if it is at or below z even at 0, no positive lambda can
    // meet it, and 0 is the answer.
    if (lambda1 == 0.0 && z1 <= z) return 0.0;
    wilson(lambda1, slope);
    const double lambda2 = std::max(0.0, lambda1 + (z1 - z) * slope);
    const double z2 = chinor(f, lambda2, x, coefficients);
    if (lambda2 == 0.0 && z2 <= z) return 0.0;
    double la = lambda1, za = z1, lb = lambda2, zb = z2;
    for (int repeat = 1;; ++repeat) {
        // Two equal deviates would divide by zero, so the previous slope is kept then.
        if (std::fabs(za - zb) >= 1e-30) slope = -(la - lb) / (za - zb);
        const double lambda = std::max(0.0, lb + (zb - z) * slope);
        const double zc = chinor(f, lambda, x, coefficients);
        if (lambda == 0.0 && zc <= z) return 0.0;
        if (std::fabs(zc - z) <= 1e-6) return lambda;
        if (repeat >= maxRepeats) {
            ifault = 2;
            return lambda;
        }
        la = lb;
        za = zb;
        lb = lambda;
        zb = zc;
    }
}


// --- Incomplete beta function ratio (DiDonato and Morris, ACM TOMS 708) ----------------

namespace {
// Coefficients of Stirling's correction to ln Gamma in odd powers of 1/a, beginning with 1/12;
// gamln, bcorr and stirlingTail share them.
constexpr double kBcorr[6] = {.833333333333333e-01, -.277777777760991e-02, .793650666825390e-03,
                              -.595202931351870e-03, .837308034031215e-03, -.165322962780713e-02};

// The series sums s3 .. s11 of algdiv and bcorr, weighted by powers of t = 1/b^2.
double stirlingTail(double x, double b)
{
    const double x2 = x * x;
    // s3 is 1 + x + x^2, s5 runs on to x^4, and so forth by nesting; x = 0.5 gives s3 = 1.75 and
    // s5 = 1.9375.
    const double s3 = 1.0 + (x + x2);
    const double s5 = 1.0 + (x + x2 * s3);
    const double s7 = 1.0 + (x + x2 * s5);
    const double s9 = 1.0 + (x + x2 * s7);
    const double s11 = 1.0 + (x + x2 * s9);
    const double t = (1.0 / b) * (1.0 / b);
    const double* c = kBcorr;
    return ((((c[5] * s11 * t + c[4] * s9) * t + c[3] * s7) * t + c[2] * s5) * t + c[1] * s3) * t + c[0];
}

// (1 + gam1(a+b-1))/(a+b) or 1 + gam1(a+b): the factor 1/Gamma(a+b) times a+b-1 rearranged.
double gammaSum(double apb)
{
    // Both forms are 1/Gamma(1 + apb); the first keeps gam1 within its range. For apb = 1.5 it is
    // 1.12838 / 1.5 = 0.75225, which is 1/Gamma(2.5).
    if (apb > 1.0) return (1.0 + gam1(apb - 1.0)) / apb;
    return 1.0 + gam1(apb);
}

// For a0 < 1 < b0 < 8: ln Gamma(1 + a0) plus the log of the factors that take b0 down into
// (1, 2]; b0 is left there.
double reduceB(double a0, double& b0)
{
    double u = gamln1(a0);
    const int n = static_cast<int>(b0 - 1.0);
    if (n >= 1) {
        double c = 1.0;
        // For a0 = 0.5 and b0 = 3.5, b0 passes through 2.5 to 1.5 and c becomes 2.5/3 * 1.5/2 =
        // 0.625. The caller's b0 has changed on return, and betaFactor relies on the reduced
        // value.
        for (int i = 1; i <= n; ++i) {
            b0 -= 1.0;
            c *= b0 / (a0 + b0);
        }
        u = std::log(c) + u;
    }
    return u;
}

// The gamma factors of the reduced b0: (1 + gam1(b0 - 1)) / gammaSum(a0 + b0 - 1).
double betaFactor(double a0, double b0)
{
    b0 -= 1.0;
    return (1.0 + gam1(b0)) / gammaSum(a0 + b0);
}
}  // namespace

// ln(1 + a) that stays accurate for small a, where forming 1 + a would drop the low digits of a; a
// rational form in (a/(a + 2))^2 covers |a| <= 0.375.
double alnrel(double a)
{
    static constexpr double p1 = -.129418923021993e+01, p2 = .405303492862024e+00, p3 = -.178874546012214e-01;
    static constexpr double q1 = -.162752256355323e+01, q2 = .747811014037616e+00, q3 = -.845104217945565e-01;
    if (std::fabs(a) > 0.375) return std::log(1.0 + a);
    const double t = a / (a + 2.0), t2 = t * t;
    const double w = (((p3 * t2 + p2) * t2 + p1) * t2 + 1.0) / (((q3 * t2 + q2) * t2 + q1) * t2 + 1.0);
    return 2.0 * t * w;
}

// x - ln(1 + x), the scheme of rlog with the argument measured from 1, so the shift points are
// -0.3 and 1/3. Taking x and not 1 + x spares the caller a rounding when x is small.
double rlog1(double x)
{
    static constexpr double a = .566749439387324e-01, b = .456512608815524e-01;
    static constexpr double p0 = .333333333333333e+00, p1 = -.224696413112536e+00, p2 = .620886815375787e-02;
    static constexpr double q1 = -.127408923933623e+01, q2 = .354508718369557e+00;
    if (x < -0.39 || x > 0.57) return x - std::log(x + 0.5 + 0.5);
    double h, w1;
    if (x < -0.18) {
        h = (x + 0.3) / 0.7;
        w1 = a - h * 0.3;
    } else if (x > 0.18) {
        h = 0.75 * x - 0.25;
        w1 = b + h / 3.0;
    } else {
        h = x;
        w1 = 0.0;
    }
    const double r = h / (h + 2.0), t = r * r;
    const double w = ((p2 * t + p1) * t + p0) / ((q2 * t + q1) * t + 1.0);
    return t * (2.0 / (1.0 - r) - 2.0 * r * w) + w1;
}

// ln Gamma(1 + a), meant for -0.2 <= a <= 1.25. The fit below 0.6 has a as a factor and the other
// one a - 1, so the zeros at a = 0 and a = 1 are exact.
double gamln1(double a)
{
    static constexpr double p0 = .577215664901533e+00, p1 = .844203922187225e+00, p2 = -.168860593646662e+00,
                            p3 = -.780427615533591e+00, p4 = -.402055799310489e+00, p5 = -.673562214325671e-01,
                            p6 = -.271935708322958e-02;
    static constexpr double q1 = .288743195473681e+01, q2 = .312755088914843e+01, q3 = .156875193295039e+01,
                            q4 = .361951990101499e+00, q5 = .325038868253937e-01, q6 = .667465618796164e-03;
    static constexpr double r0 = .422784335098467e+00, r1 = .848044614534529e+00, r2 = .565221050691933e+00,
                            r3 = .156513060486551e+00, r4 = .170502484022650e-01, r5 = .497958207639485e-03;
    static constexpr double s1 = .124313399877507e+01, s2 = .548042109832463e+00, s3 = .101552187439830e+00,
                            s4 = .713309612391000e-02, s5 = .116165475989616e-03;
    if (a < 0.6) {
        const double w = ((((((p6 * a + p5) * a + p4) * a + p3) * a + p2) * a + p1) * a + p0) /
                         ((((((q6 * a + q5) * a + q4) * a + q3) * a + q2) * a + q1) * a + 1.0);
        return -(a * w);
    }
    const double x = a - 0.5 - 0.5;
    const double w = (((((r5 * x + r4) * x + r3) * x + r2) * x + r1) * x + r0) /
                     (((((s5 * x + s4) * x + s3) * x + s2) * x + s1) * x + 1.0);
    return x * w;
}

// ln Gamma(a) for positive a, by bringing the argument into gamln1's range or, from 10 upward, by
// Stirling's series. For a = 5 three steps give t = 2 and w = 4 * 3 * 2 = 24, so the result is
// gamln1(1) + ln 24 = ln 24.
double gamln(double a)
{
    static constexpr double d = .418938533204673e0;
    if (a <= 0.8) return gamln1(a) - std::log(a);
    if (a <= 2.25) return gamln1(a - 0.5 - 0.5);
    if (a < 10.0) {
        const int n = static_cast<int>(a - 1.25);
        double t = a, w = 1.0;
        for (int i = 1; i <= n; ++i) {
            t -= 1.0;
            w = t * w;
        }
        return gamln1(t - 1.0) + std::log(w);
    }
    const double t = (1.0 / a) * (1.0 / a);
    const double* c = kBcorr;
    const double w = (((((c[5] * t + c[4]) * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]) / a;
    return d + w + (a - 0.5) * (std::log(a) - 1.0);
}

// ln Gamma(a + b) for a and b between 1 and 2. With x = a + b - 2, the factors 1 + x and x are
// split off as needed to keep gamln1 within its range: none up to 0.25, one up to 1.25, two
// beyond.
double gsumln(double a, double b)
{
    const double x = a + b - 2.0;
    if (x <= 0.25) return gamln1(1.0 + x);
    if (x <= 1.25) return gamln1(x) + alnrel(x);
    return gamln1(x - 1.0) + std::log(x * (1.0 + x));
}

// ln(Gamma(b) / Gamma(a + b)) for b >= 8. Subtracting two large ln Gamma values would lose digits,
// so their Stirling forms are combined term by term and w holds the small correction that remains.
// The smaller of u and v is taken off first to limit rounding.
double algdiv(double a, double b)
{
    double h, c, x, d;
    if (a > b) {
        h = b / a;
        c = 1.0 / (1.0 + h);
        x = h / (1.0 + h);
        d = a + (b - 0.5);
    } else {
        h = a / b;
        c = h / (1.0 + h);
        x = 1.0 / (1.0 + h);
        d = b + (a - 0.5);
    }
    const double w = stirlingTail(x, b) * (c / b);
    const double u = d * alnrel(a / b);
    const double v = a * (std::log(b) - 1.0);
    return u > v ? (w - v) - u : (w - u) - v;
}

// Stirling correction of ln Gamma(a0) + ln Gamma(b0) - ln Gamma(a0 + b0), for both arguments at
// least 8; their order does not matter.
double bcorr(double a0, double b0)
{
    const double a = std::min(a0, b0), b = std::max(a0, b0);
    const double h = a / b, c = h / (1.0 + h), x = 1.0 / (1.0 + h);
    const double w = stirlingTail(x, b) * (c / b);
    const double t = (1.0 / a) * (1.0 / a);
    const double* k = kBcorr;
    return (((((k[5] * t + k[4]) * t + k[3]) * t + k[2]) * t + k[1]) * t + k[0]) / a + w;
}

// ln B(a0, b0), symmetric in its arguments. Stirling forms serve when both are 8 or more, algdiv
// when just the larger is, and otherwise arguments above 2 are reduced by recursion. For (3, 4), a
// falls to 1 with w = ln(1/15), b falls to 1 with z = 1/4, and the result is ln(1/60).
double betaln(double a0, double b0)
{
    static constexpr double e = .918938533204673e0;
    double a = std::min(a0, b0), b = std::max(a0, b0);
    if (a >= 8.0) {
        const double w = bcorr(a, b), h = a / b, c = h / (1.0 + h);
        const double u = -((a - 0.5) * std::log(c)), v = b * alnrel(h);
        return u > v ? (((-0.5 * std::log(b)) + e) + w - v) - u : (((-0.5 * std::log(b)) + e) + w - u) - v;
    }
    if (a < 1.0) {
        if (b >= 8.0) return gamln(a) + algdiv(a, b);
        return gamln(a) + (gamln(b) - gamln(a + b));
    }
    double w = 0.0;
    if (a <= 2.0) {
        if (b <= 2.0) return gamln(a) + gamln(b) - gsumln(a, b);
        if (b >= 8.0) return gamln(a) + algdiv(a, b);
    } else {
        if (b > 1000.0) {
            const int n = static_cast<int>(a - 1.0);
            w = 1.0;
            for (int i = 1; i <= n; ++i) {
                a -= 1.0;
                w *= a / (1.0 + a / b);
            }
            return (std::log(w) - n * std::log(b)) + (gamln(a) + algdiv(a, b));
        }
        const int n = static_cast<int>(a - 1.0);
        w = 1.0;
        for (int i = 1; i <= n; ++i) {
            a -= 1.0;
            const double h = a / b;
            w *= h / (1.0 + h);
        }
        w = std::log(w);
        if (b >= 8.0) return w + gamln(a) + algdiv(a, b);
    }
    const int n = static_cast<int>(b - 1.0);
    double z = 1.0;
    for (int i = 1; i <= n; ++i) {
        b -= 1.0;
        z *= b / (a + b);
    }
    return w + std::log(z) + (gamln(a) + (gamln(b) - gsumln(a, b)));
}

// Digamma function, the derivative of ln Gamma. Arguments below 0.5 go through psi(x) = psi(1 - x)
// - pi cot(pi x), with the cotangent part held in aug. 0 is returned where no value can be given:
// at 0, at negative whole numbers and for negative arguments too large to reduce.
double psi(double xx)
{
    static constexpr double dx0 = 1.461632144968362341262659542325721325e0;
    static constexpr double piov4 = .785398163397448e0;
    static constexpr double p1[7] = {.895385022981970e-02, .477762828042627e+01, .142441585084029e+03,
                                     .118645200713425e+04, .363351846806499e+04, .413810161269013e+04,
                                     .130560269827897e+04};
    static constexpr double p2[4] = {-.212940445131011e+01, -.701677227766759e+01, -.448616543918019e+01,
                                     -.648157123766197e+00};
    static constexpr double q1[6] = {.448452573429826e+02, .520752771467162e+03, .221000799247830e+04,
                                     .364127349079381e+04, .190831076596300e+04, .691091682714533e-05};
    static constexpr double q2[4] = {.322703493791143e+02, .892920700481861e+02, .546117738103215e+02,
                                     .777788548522962e+01};
    // The smaller of the largest int and 2^52, which keeps the cast of w to int in range.
    const double xmax1 = std::min(static_cast<double>(ipmpar(3)), 1.0 / spmpar(1));
    constexpr double xsmall = 1.e-9;
    double x = xx, aug = 0.0;
    if (x < 0.5) {
        if (std::fabs(x) <= xsmall) {
            if (x == 0.0) return 0.0;
            aug = -(1.0 / x);
        } else {
            double w = -x, sgn = piov4;
            if (w <= 0.0) {
                w = -w;
                sgn = -sgn;
            }
            if (w >= xmax1) return 0.0;
            int nq = static_cast<int>(w);
            w -= nq;
            // nq is the quarter in which the fraction of w lies. For x = 0.25 it is 1, w becomes
            // 1, z is pi/4 and aug is -pi, which equals -pi cot(pi/4).
            nq = static_cast<int>(w * 4.0);
            w = 4.0 * (w - nq * .25);
            int n = nq / 2;
            if (n + n != nq) w = 1.0 - w;
            const double z = piov4 * w;
            int m = n / 2;
            if (m + m != n) sgn = -sgn;
            n = (nq + 1) / 2;
            m = n / 2;
            m += m;
            if (m == n) {
                if (z == 0.0) return 0.0;
                aug = sgn * (std::cos(z) / std::sin(z) * 4.0);
            } else {
                aug = sgn * (std::sin(z) / std::cos(z) * 4.0);
            }
        }
        x = 1.0 - x;
    }
    if (x <= 3.0) {
        double den = x, upper = p1[0] * x;
        for (int i = 1; i <= 5; ++i) {
            den = (den + q1[i - 1]) * x;
            upper = (upper + p1[i]) * x;
        }
        den = (upper + p1[6]) / (den + q1[5]);
        // The factor x - dx0 carries the zero of psi near 1.4616, so values close to it keep their
        // relative accuracy.
        return den * (x - dx0) + aug;
    }
    if (x < xmax1) {
        const double w = 1.0 / (x * x);
        double den = w, upper = p2[0] * w;
        for (int i = 1; i <= 3; ++i) {
            den = (den + q2[i - 1]) * w;
            upper = (upper + p2[i]) * w;
        }
        aug = upper / (den + q2[3]) - 0.5 / x + aug;
    }
    return aug + std::log(x);
}

// exp(mu + x). When the two have opposite signs and x outweighs mu, the sum is formed first: mu =
// 700 with x = -710 is exp(-10), although exp(-710) alone is below the normal range. Otherwise the
// two exponentials are multiplied.
double esum(int mu, double x)
{
    if (x > 0.0) {
        if (mu <= 0 && mu + x >= 0.0) return std::exp(mu + x);
    } else {
        if (mu >= 0 && mu + x <= 0.0) return std::exp(mu + x);
    }
    return std::exp(static_cast<double>(mu)) * std::exp(x);
}

// Incomplete beta ratio for b below min(eps, eps * a) and x at most 0.5, the case in which bratio
// uses it. 1/B(a, b) is then practically b, which explains the factor b / a.
double fpser(double a, double b, double x, double eps)
{
    double result = 1.0;
    if (a > 1.e-3 * eps) {
        const double t = a * std::log(x);
        if (t < exparg(1)) return 0.0;
        result = std::exp(t);
    }
    result = b / a * result;
    const double tol = eps / a;
    double an = a + 1.0, t = x, s = t / an, c;
    do {
        an += 1.0;
        t = x * t;
        c = t / an;
        s += c;
    } while (std::fabs(c) > tol);
    return result * (1.0 + a * s);
}

// Upper ratio, 1 minus the beta ratio at x, for a below min(eps, eps * b), b * x at most 1 and x
// at most 0.5. It is proportional to a and tiny, so bratio stores it in w1 and takes w as the
// complement.
double apser(double a, double b, double x, double eps)
{
    static constexpr double g = .577215664901533e0;
    const double bx = b * x;
    double t = x - bx;
    const double c = b * eps > 2.e-2 ? std::log(bx) + g + t : std::log(x) + psi(b) + g + t;
    const double tol = 5.0 * eps * std::fabs(c);
    double j = 1.0, s = 0.0, aj;
    do {
        j += 1.0;
        t *= (x - bx / j);
        aj = t / j;
        s += aj;
    } while (std::fabs(aj) > tol);
    return -(a * (c + s));
}

// Beta ratio by its power series in x, used for b <= 1 or b * x <= 0.7. The factor x^a / (a B(a,
// b)) is formed differently by the size of the parameters, so that the gamma functions stay in the
// range of their fits. With b = 1 the first series factor 1 - b/n is 0 and the result is x^a.
double bpser(double a, double b, double x, double eps)
{
    if (x == 0.0) return 0.0;
    double result = 0.0;
    double a0 = std::min(a, b);
    if (a0 >= 1.0) {
        result = std::exp(a * std::log(x) - betaln(a, b)) / a;
    } else {
        double b0 = std::max(a, b);
        if (b0 >= 8.0) {
            const double u = gamln1(a0) + algdiv(a0, b0);
            result = a0 / a * std::exp(a * std::log(x) - u);
        } else if (b0 > 1.0) {
            // reduceB changes b0, so it has to run before betaFactor reads it.
            const double z = a * std::log(x) - reduceB(a0, b0);
            result = std::exp(z) * (a0 / a) * betaFactor(a0, b0);
        } else {
            result = std::pow(x, a);
            if (result == 0.0) return 0.0;
            const double apb = a + b;
            const double z = gammaSum(apb);
            const double c = (1.0 + gam1(a)) * (1.0 + gam1(b)) / z;
            result *= c * (b / apb);
        }
    }
    if (result == 0.0 || a <= 0.1 * eps) return result;
    const double tol = eps / a;
    double n = 0.0, sum = 0.0, c = 1.0, w;
    do {
        n += 1.0;
        c *= (0.5 + (0.5 - b / n)) * x;
        w = c / (a + n);
        sum += w;
    } while (std::fabs(w) > tol);
    return result * (1.0 + a * sum);
}

// exp(mu) x^a y^b / B(a, b), with y = 1 - x given separately. With the smaller parameter below 8
// the logs are added directly; from 8 on the value is expanded about x0 = a/(a + b), where the
// large parts of the logs cancel and bcorr supplies the remainder.
double brcmp1(int mu, double a, double b, double x, double y)
{
    static constexpr double konst = .398942280401433e0;
    const double a0 = std::min(a, b);
    if (a0 < 8.0) {
        double lnx, lny;
        if (x <= 0.375) {
            lnx = std::log(x);
            lny = alnrel(-x);
        } else if (y <= 0.375) {
            lnx = alnrel(-y);
            lny = std::log(y);
        } else {
            lnx = std::log(x);
            lny = std::log(y);
        }
        double z = a * lnx + b * lny;
        if (a0 >= 1.0) return esum(mu, z - betaln(a, b));
        double b0 = std::max(a, b);
        if (b0 >= 8.0) return a0 * esum(mu, z - (gamln1(a0) + algdiv(a0, b0)));
        if (b0 <= 1.0) {
            const double r = esum(mu, z);
            if (r == 0.0) return 0.0;
            const double apb = a + b;
            const double c = (1.0 + gam1(a)) * (1.0 + gam1(b)) / gammaSum(apb);
            return r * (a0 * c) / (1.0 + a0 / b0);
        }
        z -= reduceB(a0, b0);
        return a0 * esum(mu, z) * betaFactor(a0, b0);
    }
    double h, x0, y0, lambda;
    if (a > b) {
        h = b / a;
        x0 = 1.0 / (1.0 + h);
        y0 = h / (1.0 + h);
        lambda = (a + b) * y - b;
    } else {
        h = a / b;
        x0 = h / (1.0 + h);
        y0 = 1.0 / (1.0 + h);
        lambda = a - (a + b) * x;
    }
    double e = -(lambda / a);
    // x / x0 equals 1 + e, so both branches are e - ln(1 + e); rlog1 avoids the cancellation at
    // small e.
    const double u = std::fabs(e) > 0.6 ? e - std::log(x / x0) : rlog1(e);
    e = lambda / b;
    const double v = std::fabs(e) > 0.6 ? e - std::log(y / y0) : rlog1(e);
    const double z = esum(mu, -(a * u + b * v));
    return konst * std::sqrt(b * x0) * z * std::exp(-bcorr(a, b));
}

double brcomp(double a, double b, double x, double y)
{
    // Catches a zero before brcmp1 takes its logarithm.
    if (x == 0.0 || y == 0.0) return 0.0;
    return brcmp1(0, a, b, x, y);
}

// The beta ratio at a minus the one at a + n, as a sum of n terms built one from another; n must
// be at least 1. For larger parameters exp(mu) is put into the first term and d starts at
// exp(-mu), so a first term that would underflow still counts.
double bup(double a, double b, double x, double y, int n, double eps)
{
    const double apb = a + b, ap1 = a + 1.0;
    int mu = 0;
    double d = 1.0;
    if (n != 1 && a >= 1.0 && apb >= 1.1 * ap1) {
        mu = static_cast<int>(std::fabs(exparg(1)));
        const int k = static_cast<int>(exparg(0));
        if (k < mu) mu = k;
        d = std::exp(-static_cast<double>(mu));
    }
    double result = brcmp1(mu, a, b, x, y) / a;
    if (n == 1 || result == 0.0) return result;
    const int nm1 = n - 1;
    double w = d;
    int k = 0;
    if (b > 1.0) {
        if (y > 1.e-4) {
            // r estimates how long the terms go on growing. A stop test there could end the sum
            // before its largest term, so the first k are added without one.
            const double r = (b - 1.0) * x / y - a;
            if (r >= 1.0) k = r < nm1 ? static_cast<int>(r) : nm1;
        } else {
            k = nm1;
        }
        for (int i = 1; i <= k; ++i) {
            const int l = i - 1;
            d = (apb + l) / (ap1 + l) * x * d;
            w += d;
        }
    }
    if (k != nm1 || b <= 1.0)
        for (int i = k + 1; i <= nm1; ++i) {
            const int l = i - 1;
            d = (apb + l) / (ap1 + l) * x * d;
            w += d;
            if (d <= eps * w) break;
        }
    return result * w;
}

// Beta ratio by a continued fraction for a and b above 1, with lambda = (a + b) y - b expected
// from the caller. brcomp gives the factor in front, and a zero there ends the work.
double bfrac(double a, double b, double x, double y, double lambda, double eps)
{
    double result = brcomp(a, b, x, y);
    if (result == 0.0) return 0.0;
    const double c = 1.0 + lambda, c0 = b / a, c1 = 1.0 + 1.0 / a, yp1 = y + 1.0;
    double n = 0.0, p = 1.0, s = a + 1.0, an = 0.0, bn = 1.0, anp1 = 1.0, bnp1 = c / c1, r = c1 / c;
    for (;;) {
        n += 1.0;
        double t = n / a;
        const double w = n * (b - n) * x;
        double e = a / s;
        const double alpha = p * (p + c0) * e * e * (w * x);
        e = (1.0 + t) / (c1 + t + t);
        const double beta = n + w / s + e * (c + n * yp1);
        p = 1.0 + t;
        s += 2.0;
        t = alpha * an + beta * anp1;
        an = anp1;
        anp1 = t;
        t = alpha * bn + beta * bnp1;
        bn = bnp1;
        bnp1 = t;
        const double r0 = r;
        r = anp1 / bnp1;
        if (std::fabs(r - r0) <= eps * r) break;
        // Dividing by bnp1 leaves the ratio unchanged and keeps numerators and denominators from
        // overflowing.
        an /= bnp1;
        bn /= bnp1;
        anp1 = r;
        bnp1 = 1.0;
    }
    return result * r;
}

// P(a, x) and Q(a, x) for a <= 1, with r = exp(-x) x^a / Gamma(a) handed in by bgrat. The branches
// follow gratio's part for a below 1, but the tolerance comes from eps.
void grat1(double a, double x, double r, double& p, double& q, double eps)
{
    if (a * x == 0.0) {
        if (x > a) {
            p = 1.0;
            q = 0.0;
        } else {
            p = 0.0;
            q = 1.0;
        }
        return;
    }
    if (a == 0.5) {
        if (x < 0.25) {
            p = erf(std::sqrt(x));
            q = 0.5 + (0.5 - p);
        } else {
            q = erfc1(0, std::sqrt(x));
            p = 0.5 + (0.5 - q);
        }
        return;
    }
    if (x < 1.1) {
        double an = 3.0, c = x, sum = x / (a + 3.0), t;
        const double tol = 0.1 * eps / (a + 1.0);
        do {
            an += 1.0;
            c = -(c * (x / an));
            t = c / (a + an);
            sum += t;
        } while (std::fabs(t) > tol);
        const double j = a * x * ((sum / 6.0 - 0.5 / (a + 2.0)) * x + 1.0 / (a + 1.0));
        const double z = a * std::log(x), h = gam1(a), g = 1.0 + h;
        const bool series = x < 0.25 ? z > -.13394 : a < x / 2.59;
        if (!series) {
            const double w = std::exp(z);
            p = w * g * (0.5 + (0.5 - j));
            q = 0.5 + (0.5 - p);
            return;
        }
        const double l = rexp(z), w = 0.5 + (0.5 + l);
        q = (w * j - l) * g - h;
        if (q < 0.0) {
            p = 1.0;
            q = 0.0;
            return;
        }
        p = 0.5 + (0.5 - q);
        return;
    }
    q = r * gammaFraction(a, x, eps);
    p = 0.5 + (0.5 - q);
}

// Adds the beta ratio for large a and b at most 1 to w, by an expansion in incomplete gamma
// ratios. ierr starts at 1 and turns 0 at the end, so an early return leaves w as it was and
// reports failure.
void bgrat(double a, double b, double x, double y, double& w, double eps, int& ierr)
{
    double c[30], d[30];
    const double bm1 = b - 0.5 - 0.5, nu = a + 0.5 * bm1;
    const double lnx = y > 0.375 ? std::log(x) : alnrel(-y);
    const double z = -(nu * lnx);
    ierr = 1;
    if (b * z == 0.0) return;
    double r = b * (1.0 + gam1(b)) * std::exp(b * std::log(z));
    r *= std::exp(a * lnx) * std::exp(0.5 * bm1 * lnx);
    double u = algdiv(b, a) + b * std::log(nu);
    u = r * std::exp(-u);
    if (u == 0.0) return;
    double p = 0.0, q = 0.0;
    grat1(b, z, r, p, q, eps);
    // l is the amount already in w in units of u, so the stop test weighs new terms against the
    // full total.
    const double v = 0.25 * (1.0 / nu) * (1.0 / nu), t2 = 0.25 * lnx * lnx, l = w / u;
    double j = q / r, sum = j, t = 1.0, cn = 1.0, n2 = 0.0;
    for (int n = 1; n <= 30; ++n) {
        const double bp2n = b + n2;
        j = (bp2n * (bp2n + 1.0) * j + (z + bp2n + 1.0) * t) * v;
        n2 += 2.0;
        t *= t2;
        // cn runs through 1/3!, 1/5!, 1/7! and so on; c keeps these values for the convolution
        // with earlier d below.
        cn /= n2 * (n2 + 1.0);
        c[n - 1] = cn;
        double s = 0.0;
        if (n > 1) {
            double coef = b - n;
            for (int i = 1; i <= n - 1; ++i) {
                s += coef * c[i - 1] * d[n - i - 1];
                coef += b;
            }
        }
        d[n - 1] = bm1 * cn + s / n;
        const double dj = d[n - 1] * j;
        sum += dj;
        if (sum <= 0.0) return;
        if (std::fabs(dj) <= eps * (sum + l)) break;
    }
    ierr = 0;
    w += u * sum;
}

// Beta ratio for large a and b near the mean, with lambda = (a + b) y - b not negative. f measures
// the distance from the mean, and exp(-f) is factored out, which is why erfc1 is called in its
// scaled form. The series adds an even and an odd term per pass.
double basym(double a, double b, double lambda, double eps)
{
    static constexpr double e0 = 1.12837916709551e0, e1 = .353553390593274e0;
    constexpr int num = 20;
    // num is even and the loop fills positions n and n + 1 counted from 1, so at n = 20 the last
    // index written is 20.
    double a0[num + 1], b0[num + 1], c[num + 1], d[num + 1];
    double h, r0, r1, w0;
    if (a < b) {
        h = a / b;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / b;
        w0 = 1.0 / std::sqrt(a * (1.0 + h));
    } else {
        h = b / a;
        r0 = 1.0 / (1.0 + h);
        r1 = (b - a) / a;
        w0 = 1.0 / std::sqrt(b * (1.0 + h));
    }
    const double f = a * rlog1(-(lambda / a)) + b * rlog1(lambda / b);
    const double t = std::exp(-f);
    if (t == 0.0) return 0.0;
    const double z0 = std::sqrt(f), z = 0.5 * (z0 / e1), z2 = f + f;
    a0[0] = 2.0 / 3.0 * r1;
    c[0] = -(0.5 * a0[0]);
    d[0] = -c[0];
    double j0 = 0.5 / e0 * erfc1(1, z0), j1 = e1;
    double sum = j0 + d[0] * w0 * j1;
    double s = 1.0, h2 = h * h, hn = 1.0, w = w0, znm1 = z, zn = z2;
    for (int n = 2; n <= num; n += 2) {
        hn = h2 * hn;
        a0[n - 1] = 2.0 * r0 * (1.0 + h * hn) / (n + 2.0);
        const int np1 = n + 1;
        s += hn;
        a0[np1 - 1] = 2.0 * r1 * s / (n + 3.0);
        for (int i = n; i <= np1; ++i) {
            const double r = -(0.5 * (i + 1.0));
            b0[0] = r * a0[0];
            for (int m = 2; m <= i; ++m) {
                double bsum = 0.0;
                for (int jj = 1; jj <= m - 1; ++jj) bsum += (jj * r - (m - jj)) * a0[jj - 1] * b0[m - jj - 1];
                b0[m - 1] = r * a0[m - 1] + bsum / m;
            }
            c[i - 1] = b0[i - 1] / (i + 1.0);
            double dsum = 0.0;
            for (int jj = 1; jj <= i - 1; ++jj) dsum += d[i - jj - 1] * c[jj - 1];
            d[i - 1] = -(dsum + c[i - 1]);
        }
        j0 = e1 * znm1 + (n - 1.0) * j0;
        j1 = e1 * zn + n * j1;
        znm1 = z2 * znm1;
        zn = z2 * zn;
        w = w0 * w;
        const double t0 = d[n - 1] * w * j0;
        w = w0 * w;
        const double t1 = d[np1 - 1] * w * j1;
        sum += t0 + t1;
        if (std::fabs(t0) + std::fabs(t1) <= eps * sum) break;
    }
    const double u = std::exp(-bcorr(a, b));
    return e0 * t * u * sum;
}

// Sets w to the incomplete beta ratio I_x(a, b) and w1 to 1 - w. y must be 1 - x; it is a separate
// argument because forming it from an x near 1 would lose digits. ierr 1 to 5 mean a bad argument,
// 6 and 7 an undefined corner, 8 a failed expansion; w and w1 are 0 for 1 to 7. After the edge
// cases a way is chosen by size and worked for (a0, b0, x0, y0).
void bratio(double a, double b, double x, double y, double& w, double& w1, int& ierr)
{
    double eps = spmpar(1);
    w = w1 = 0.0;
    if (a < 0.0 || b < 0.0) {
        ierr = 1;
        return;
    }
    if (a == 0.0 && b == 0.0) {
        ierr = 2;
        return;
    }
    if (x < 0.0 || x > 1.0) {
        ierr = 3;
        return;
    }
    if (y < 0.0 || y > 1.0) {
        ierr = 4;
        return;
    }
    if (std::fabs(x + y - 0.5 - 0.5) > 3.0 * eps) {
        ierr = 5;
        return;
    }
    ierr = 0;
    if (x == 0.0) {
        if (a == 0.0) ierr = 6;
        else w1 = 1.0;
        return;
    }
    if (y == 0.0) {
        if (b == 0.0) ierr = 7;
        else w = 1.0;
        return;
    }
    if (a == 0.0) {
        w = 1.0;
        return;
    }
    if (b == 0.0) {
        w1 = 1.0;
        return;
    }
    eps = std::max(eps, 1.e-15);
    // With both parameters tiny the mass sits at the two ends, a share b/(a + b) at 0 and a/(a +
    // b) at 1, so x no longer matters.
    if (std::max(a, b) < 1.e-3 * eps) {
        w = b / (a + b);
        w1 = a / (a + b);
        return;
    }
    bool swapped = false;
    double a0 = a, b0 = b, x0 = x, y0 = y, lambda = 0.0;
    auto swap = [&] {
        // Uses I_x(a, b) = 1 - I_y(b, a); exchanging w and w1 at the end undoes it.
        swapped = true;
        a0 = b;
        b0 = a;
        x0 = y;
        y0 = x;
    };
    // the branches of the algorithm; each leaves w and w1 for (a0, b0, x0, y0)
    enum class Way { Fpser, Apser, Bpser, BpserY, Bfrac, BupBgrat, Bgrat, BupBpserBgrat, Basym };
    Way way;
    int n = 20;
    if (std::min(a0, b0) <= 1.0) {
        // Keeps x0 at 0.5 or below, as fpser and apser need.
        if (x > 0.5) swap();
        if (b0 < std::min(eps, eps * a0)) way = Way::Fpser;
        else if (a0 < std::min(eps, eps * b0) && b0 * x0 <= 1.0) way = Way::Apser;
        else if (std::max(a0, b0) <= 1.0) {
            if (a0 >= std::min(0.2, b0) || std::pow(x0, a0) <= 0.9) way = Way::Bpser;
            else if (x0 >= 0.3) way = Way::BpserY;
            else way = Way::BupBgrat;
        } else if (b0 <= 1.0) way = Way::Bpser;
        else if (x0 >= 0.3) way = Way::BpserY;
        else if (x0 < 0.1 && std::pow(x0 * b0, a0) <= 0.7) way = Way::Bpser;
        else way = b0 > 15.0 ? Way::Bgrat : Way::BupBgrat;
    } else {
        // lambda is a + b times the distance of x below the mean a/(a + b). For a = 10, b = 30 and
        // x = 0.5 it is -10, so the arguments are exchanged to a0 = 30, b0 = 10 and lambda becomes
        // 10.
        lambda = a > b ? (a + b) * y - b : a - (a + b) * x;
        if (lambda < 0.0) {
            swap();
            lambda = std::fabs(lambda);
        }
        if (b0 < 40.0 && b0 * x0 <= 0.7) way = Way::Bpser;
        else if (b0 < 40.0) way = Way::BupBpserBgrat;
        else if (a0 > b0) way = b0 <= 100.0 || lambda > 0.03 * b0 ? Way::Bfrac : Way::Basym;
        else way = a0 <= 100.0 || lambda > 0.03 * a0 ? Way::Bfrac : Way::Basym;
    }
    int ierr1 = 0;
    switch (way) {
    case Way::Fpser:
        w = fpser(a0, b0, x0, eps);
        w1 = 0.5 + (0.5 - w);
        break;
    case Way::Apser:
        w1 = apser(a0, b0, x0, eps);
        w = 0.5 + (0.5 - w1);
        break;
    case Way::Bpser:
        w = bpser(a0, b0, x0, eps);
        w1 = 0.5 + (0.5 - w);
        break;
    case Way::BpserY:
        w1 = bpser(b0, a0, y0, eps);
        w = 0.5 + (0.5 - w1);
        break;
    case Way::Bfrac:
        w = bfrac(a0, b0, x0, y0, lambda, 15.0 * eps);
        w1 = 0.5 + (0.5 - w);
        break;
    case Way::BupBgrat:
        // bup lifts the parameter by 20, which brings it above 15 for bgrat. w1 holds bup's part
        // at the fall-through, and bgrat adds the rest to it.
        w1 = bup(b0, a0, y0, x0, n, eps);
        b0 += n;
        [[fallthrough]];
    case Way::Bgrat:
        bgrat(b0, a0, y0, x0, w1, 15.0 * eps, ierr1);
        w = 0.5 + (0.5 - w1);
        if (ierr1 != 0) ierr = 8;
        break;
    case Way::BupBpserBgrat: {
        // Splits b0 into a whole number n and a rest in (0, 1]: 10 becomes n = 9 and b0 = 1, since
        // a rest of 0 would be no usable parameter. bup covers the n steps, and the ratio for the
        // rest is added to it.
        n = static_cast<int>(b0);
        b0 -= n;
        if (b0 == 0.0) {
            n -= 1;
            b0 = 1.0;
        }
        w = bup(b0, a0, y0, x0, n, eps);
        if (x0 <= 0.7) {
            w += bpser(a0, b0, x0, eps);
        } else {
            // bgrat wants a large first parameter, so one up to 15 is raised by 20 and the
            // difference is added through bup first.
            if (a0 <= 15.0) {
                n = 20;
                w += bup(a0, b0, x0, y0, n, eps);
                a0 += n;
            }
            bgrat(a0, b0, x0, y0, w, 15.0 * eps, ierr1);
        }
        w1 = 0.5 + (0.5 - w);
        break;
    }
    case Way::Basym:
        w = basym(a0, b0, lambda, 100.0 * eps);
        w1 = 0.5 + (0.5 - w);
        break;
    }
    if (swapped) std::swap(w, w1);
}

}  // namespace engines
