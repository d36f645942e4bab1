/*
 * Checks normal, gamma, chi-square, noncentral chi-square and beta functions against a reference
 * file, closed forms and quoted constants. The file is parsed into records of arguments and
 * expected values; each test picks the records of one name and passes the arguments on by
 * position, so their order in the file is part of the contract. Tolerances are absolute where an
 * approximation sets the accuracy and relative where small tails must keep their digits. The two
 * zero searches hand control back to their caller: a setup call fills a state object, then the
 * test evaluates the function each time the status asks for it.
 */
#include "shared/distributions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engines {
namespace {

// One line of the reference file. A line "f 2 3 = 0.5" gives the name f, args {2, 3} and values
// {0.5}.
struct Ref {
    std::string name;
    std::vector<double> args, values;
};

// Splits each line at blanks and switches from arguments to values at the word "=". A file that
// can't be opened fails the expectation but still returns an empty list, so the caller carries on.
// A blank line becomes a record with an empty name, which no lookup here asks for.
std::vector<Ref> readReference()
{
    std::vector<Ref> refs;
    std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/distributions/reference.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Ref r;
        s >> r.name;
        std::string word;
        bool values = false;
        while (s >> word) {
            if (word == "=") {
                values = true;
                continue;
            }
            // strtod: a value below the smallest double reads as 0 (or a subnormal)
            (values ? r.values : r.args).push_back(std::strtod(word.c_str(), nullptr));
        }
        refs.push_back(r);
    }
    return refs;
}

// Reads the file again on each call and keeps the records of one name in file order. Finding none
// is a failure, because a loop over no records would otherwise pass without testing anything.
std::vector<Ref> casesOf(const std::string& name)
{
    std::vector<Ref> out;
    for (const Ref& r : readReference())
        if (r.name == name) out.push_back(r);
    EXPECT_FALSE(out.empty()) << name;
    return out;
}

// Falls back to the absolute error when the expected value is 0, where the quotient has no
// meaning. A NaN result gives a NaN error, which fails a "less than" check as it should.
double relErr(double got, double want)
{
    return want == 0.0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
}

// Labels a failed case with its name and arguments. The stream's default precision shows six
// significant digits, so 0.123456789 appears as 0.123457.
std::string where(const Ref& r)
{
    std::ostringstream s;
    s << r.name;
    for (double a : r.args) s << ' ' << a;
    return s.str();
}

TEST(Gauinv, WithinTheAccuracyOfTheApproximation)
{
    for (const Ref& r : casesOf("gauinv")) EXPECT_NEAR(gauinv(r.args[0]), r.values[0], 1.5e-8) << where(r);
}

TEST(Gauinv, SpecialValues)
{
    EXPECT_EQ(gauinv(0.5), 0.0);
    EXPECT_NEAR(gauinv(0.975), 1.95996, 1e-5);
    // The true quantile here is near -6.4, so -9 and 9 are fixed end values for extreme tails, not
    // approximations. Probabilities at or beyond 0 and 1 share them.
    EXPECT_EQ(gauinv(1.0e-10), -9.0);
    EXPECT_EQ(gauinv(1.0 - 1.0e-10), 9.0);
    EXPECT_EQ(gauinv(0.0), -9.0);
    EXPECT_EQ(gauinv(1.5), 9.0);   // outside [0, 1]
    EXPECT_EQ(gauinv(-0.5), -9.0);
}

TEST(Dlgml, PolynomialApproximation)
{
    for (const Ref& r : casesOf("dlgml")) EXPECT_NEAR(dlgml(r.args[0]), r.values[0], 3.5e-7) << where(r);
    // At 1 and 2 the value is the polynomial's own error, not 0.
    for (const Ref& r : casesOf("dlgml_poly")) EXPECT_NEAR(dlgml(r.args[0]), r.values[0], 1e-15) << where(r);
    EXPECT_NEAR(dlgml(0.5), 0.57237, 1e-5);
    // Zero and negative arguments return exactly 0 instead of an infinity or NaN, so a caller
    // can't recognise them by the result alone.
    EXPECT_EQ(dlgml(0.0), 0.0);
    EXPECT_EQ(dlgml(-3.0), 0.0);
    // large arguments in closed form (references: python3 math.lgamma); infinity ends too
    EXPECT_NEAR(dlgml(1000000.5), 12815511.476902764, 1e-7 * 12815511.476902764);
    // The factor turns the absolute tolerance into a relative one: 1e-12 of 3.2e10 allows a
    // difference of about 0.03.
    EXPECT_NEAR(dlgml(1.6e9), 32309231136.229736, 1e-12 * 32309231136.229736);
    EXPECT_NEAR(dlgml(1e15), 3.353877639491067e+16, 1e-12 * 3.353877639491067e+16);
    EXPECT_TRUE(std::isinf(dlgml(std::numeric_limits<double>::infinity())));
}

TEST(Chicen, AgainstTheIncompleteGammaRatio)
{
    // The log-gamma polynomial limits the accuracy to a few 1e-7.
    for (const Ref& r : casesOf("chicen"))
        EXPECT_NEAR(chicen(static_cast<int>(r.args[0]), r.args[1]), r.values[0], 4e-7) << where(r);
}

TEST(Chicen, EdgesAndBranches)
{
    EXPECT_EQ(chicen(3, 0.0002), 0.0);
    EXPECT_EQ(chicen(3, -1.0), 0.0);
    EXPECT_GT(chicen(1, 0.00021), 0.0);
    EXPECT_EQ(chicen(2, 40.0001), 1.0);  // x > 20n
    EXPECT_EQ(chicen(1, 25.0), 1.0);
    // At x = 40 the limit 20n is reached but not exceeded, so the value is still computed. With n
    // = 2 the upper tail is exp(-x/2), here about 2e-9, which a double can tell from 0 beside 1.
    EXPECT_LT(chicen(2, 40.0), 1.0);
    EXPECT_EQ(chicen(0, 5.0), 0.0);
    EXPECT_EQ(chicen(-1, 5.0), 0.0);
    // Asymptotic branch, ending after its first term.
    EXPECT_NEAR(chicen(2, 30.0), 1.0 - std::exp(-15.0), 1e-14);
    // Series branch: the error of the log-gamma polynomial at 1 remains.
    EXPECT_NEAR(chicen(2, 10.0), 1.0 - std::exp(-5.0), 5e-8);
    // Comparisons with NaN are false, so the cut-offs for small and large x can't be relied on to
    // catch it; the result must be NaN, and the call must return.
    EXPECT_TRUE(std::isnan(chicen(4, std::numeric_limits<double>::quiet_NaN())));
}

TEST(Chsqnc, NoncentralDistributionAndDerivative)
{
    for (const Ref& r : casesOf("chsqnc")) {
        double d = 0.0;
        const double p = chsqnc(static_cast<int>(r.args[0]), r.args[1], r.args[2], d);
        EXPECT_NEAR(p, r.values[0], 1e-6) << where(r);
        EXPECT_NEAR(d, r.values[1], 1e-5) << where(r);
    }
}

TEST(Chsqnc, TermsKeptBetweenCallsGiveTheSameBits)
{
    // a search over lambda at one n and x reuses the central terms: the result of a call must not
    // depend on the calls before it
    for (const Ref& r : casesOf("chsqnc")) {
        const int n = static_cast<int>(r.args[0]);
        const double lambda = r.args[1], x = r.args[2];
        double d1 = 0.0, d2 = 0.0, d3 = 0.0, ignored = 0.0;
        chsqnc(n + 1, lambda, x + 1.0, ignored);  // other terms first
        const double p1 = chsqnc(n, lambda, x, d1);
        // The added 10 keeps this lambda above the tested one even when that is 0; a lambda of 3
        // becomes 22. The repeat that follows must give the same bits although the calls between
        // used the same n and x.
        chsqnc(n, 4.0 * lambda + 10.0, x, ignored);  // more terms of the same n and x
        const double p2 = chsqnc(n, lambda, x, d2);
        chsqnc(n, 0.0, x, ignored);
        const double p3 = chsqnc(n, lambda, x, d3);
        EXPECT_EQ(p1, p2) << where(r);
        EXPECT_EQ(p1, p3) << where(r);
        EXPECT_EQ(d1, d2) << where(r);
        EXPECT_EQ(d1, d3) << where(r);
        // Three equal results could still be equally wrong, so one of them is also held against
        // the reference.
        EXPECT_NEAR(p1, r.values[0], 1e-6) << where(r);
    }
}

TEST(Chsqnc, ZeroNoncentralityIsTheCentralDistribution)
{
    for (int n : {1, 4, 17}) {
        double d = 1.0;
        const double p = chsqnc(n, 0.0, 6.5, d);
        // Exact equality, not closeness: without noncentrality the result must have the same bits
        // as the central function.
        EXPECT_EQ(p, chicen(n, 6.5));
        EXPECT_EQ(d, -p / 2.0);
    }
}

// The upper tail keeps its significant digits where 1 - chsqnc has none left; a tail below the
// smallest double (4.3e-331) comes out as 0.
TEST(ChsqncUpper, TailsToFullRelativePrecision)
{
    for (const Ref& r : casesOf("chsqncupper")) {
        const double q = chsqncUpper(static_cast<int>(r.args[0]), r.args[1], r.args[2]);
        // Near the bottom of the double range a value loses digits or reads as 0, so a relative
        // error says little. Such tails need only lie in [0, 1e-300), which also rejects NaN.
        if (r.values[0] < 1.0e-300)
            EXPECT_TRUE(q >= 0.0 && q < 1.0e-300) << where(r) << ": " << q;
        else
            EXPECT_LT(relErr(q, r.values[0]), 1.0e-12) << where(r) << ": " << q;
    }
    EXPECT_NEAR(chsqncUpper(5, 0.0, 7.0), 0.2206403079367108, 1.0e-14);  // R: pchisq(7, 5, lower = FALSE)
    EXPECT_EQ(chsqncUpper(5, 3.0, 0.0), 1.0);
    // Zero degrees of freedom and a negative noncentrality are both answered with NaN, not with a
    // probability.
    EXPECT_TRUE(std::isnan(chsqncUpper(0, 3.0, 2.0)));
    EXPECT_TRUE(std::isnan(chsqncUpper(4, -1.0, 2.0)));
}

TEST(Cumgam, IncompleteGammaRatiosOnEveryBranch)
{
    for (const Ref& r : casesOf("gratio")) {
        double p = 0.0, q = 0.0;
        gratio(r.args[0], r.args[1], p, q, 0);
        EXPECT_LT(relErr(p, r.values[0]), 1e-13) << where(r) << " P";
        EXPECT_LT(relErr(q, r.values[1]), 1e-13) << where(r) << " Q";
        double cp = 0.0, cq = 0.0;
        // Takes the same two arguments as gratio in the opposite order, x before the shape, and
        // must return identical bits.
        cumgam(r.args[1], r.args[0], cp, cq);
        EXPECT_EQ(cp, p);
        EXPECT_EQ(cq, q);
    }
    for (const Ref& r : casesOf("cumchi")) {
        double p = 0.0, q = 0.0;
        cumchi(r.args[0], r.args[1], p, q);
        EXPECT_LT(relErr(p, r.values[0]), 1e-13) << where(r);
        EXPECT_LT(relErr(q, r.values[1]), 1e-13) << where(r);
    }
}

TEST(Cumgam, LowerAccuracyOptionsAndArgumentErrors)
{
    for (const Ref& r : casesOf("gratio")) {
        double p = 0.0, q = 0.0;
        gratio(r.args[0], r.args[1], p, q, 1);
        EXPECT_NEAR(p, r.values[0], 5e-6) << where(r);
        gratio(r.args[0], r.args[1], p, q, 2);
        EXPECT_NEAR(p, r.values[0], 5e-3) << where(r);
    }
    double p = 0.0, q = 0.0;
    gratio(-1.0, 2.0, p, q, 0);
    // An error is signalled through P itself: 2 can't be a probability. A negative shape gives it,
    // and so do shape and x both 0, where the ratio is undefined.
    EXPECT_EQ(p, 2.0);
    gratio(0.0, 0.0, p, q, 0);
    EXPECT_EQ(p, 2.0);
    gratio(2.0, 0.0, p, q, 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    gratio(0.0, 2.0, p, q, 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 0.0);
    // Here -1 is x, not the shape, so it lies below the distribution's support and gives the
    // ordinary answer 0 and 1 instead of the error value.
    cumgam(-1.0, 2.0, p, q);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
}

TEST(Cumchn, NoncentralChiSquare)
{
    for (const Ref& r : casesOf("cumchn")) {
        double cum = 0.0, ccum = 0.0;
        cumchn(r.args[0], r.args[1], r.args[2], cum, ccum);
        // The sums stop at the first term below 1e-5 of the sum; the tail left out can
        // reach a few times that (1.5e-5 for the largest case).
        EXPECT_LT(relErr(cum, r.values[0]), 3e-5) << where(r);
        // The pair is complementary almost to rounding, so whatever the truncated sum leaves out
        // of cum turns up in ccum.
        EXPECT_NEAR(cum + ccum, 1.0, 1e-15);
    }
    double cum = 0.0, ccum = 0.0;
    cumchn(0.0, 3.0, 2.0, cum, ccum);
    EXPECT_EQ(cum, 0.0);
    EXPECT_EQ(ccum, 1.0);
    cumchn(std::numeric_limits<double>::quiet_NaN(), 3.0, 2.0, cum, ccum);  // ends
    EXPECT_TRUE(std::isnan(cum));
}

TEST(Csqnci, NoncentralityLimits)
{
    for (const Ref& r : casesOf("csqnci")) {
        double lambda = -1.0;
        int status = -1;
        csqnci(r.args[0], r.args[1], r.args[2], lambda, status);
        EXPECT_EQ(status, 0) << where(r);
        // The tolerance is relative above 1 and absolute below it: a limit of 50 may be off by
        // 0.005, one of 0.2 by 0.0001.
        EXPECT_NEAR(lambda, r.values[0], 1e-4 * std::max(1.0, r.values[0])) << where(r);
    }
}

TEST(Csqnci, LimitsOutsideTheSearchRange)
{
    // The probability at x falls as lambda grows. If it is already below p at lambda 0, no limit
    // exists and the status is 1, which invalid input shares; if it is still above p at the top of
    // the range, the status is 2.
    struct Case {
        double p, x, df;
        int status;
    } cases[] = {
        {0.95, 3.0, 10.0, 1},      // below the 95th percentile of the central distribution
        {0.95, 0.0, 10.0, 1},      // x = 0: both limits at 0
        {0.05, 0.0, 10.0, 1},
        {0.05, 1.0e6, 10.0, 2},    // even lambda = 100000 leaves the value above p
        {0.95, 30.0, 0.0, 1},      // invalid input
        {0.95, -1.0, 10.0, 1},
        {0.95, std::numeric_limits<double>::quiet_NaN(), 10.0, 1},
    };
    for (const Case& c : cases) {
        double lambda = -1.0;
        int status = -1;
        csqnci(c.p, c.x, c.df, lambda, status);
        EXPECT_EQ(status, c.status) << c.p << " " << c.x << " " << c.df;
    }
    double lambda = -1.0;
    int status = -1;
    csqnci(0.95, 30.0, -2.0, lambda, status);
    // Rejected input overwrites lambda with 0; the -1 set before the call doesn't survive.
    EXPECT_EQ(lambda, 0.0);
}

// Runs the reverse-communication search on f.
template <class F>
int search(F f, double start, double small, double big, double& x, bool& qleft, bool& qhi)
{
    InverseSearch s;
    dstinv(s, small, big, 0.5, 0.5, 5.0, 1e-50, 1e-10);
    int status = 0;
    x = start;
    double fx = 0.0;
    int calls = 0;
    dinvr(s, status, x, fx, qleft, qhi);
    // Status 1 asks for f at the x just returned; fx must be set before the next call. The cap
    // stops a search that doesn't settle, and the status 1 it then returns fails the tests that
    // expect 0 or -1.
    while (status == 1 && ++calls < 1000) {
        fx = f(x);
        dinvr(s, status, x, fx, qleft, qhi);
    }
    return status;
}

TEST(Dinvr, FindsZerosAndReportsMissingSignChanges)
{
    double x = 0.0;
    bool qleft = false, qhi = false;
    EXPECT_EQ(search([](double v) { return v * v * v - 8.0; }, 1.0, 0.0, 100.0, x, qleft, qhi), 0);
    EXPECT_NEAR(x, 2.0, 1e-8);
    EXPECT_EQ(search([](double v) { return std::exp(-v) - 0.25; }, 50.0, 0.0, 100.0, x, qleft, qhi), 0);
    EXPECT_NEAR(x, std::log(4.0), 1e-8);
    // Increasing and above zero everywhere: gave up at small, f above zero there.
    EXPECT_EQ(search([](double v) { return v + 1.0; }, 5.0, 0.0, 10.0, x, qleft, qhi), -1);
    EXPECT_TRUE(qleft);
    EXPECT_TRUE(qhi);
    // Decreasing and above zero everywhere: gave up at big.
    EXPECT_EQ(search([](double v) { return 20.0 - v; }, 5.0, 0.0, 10.0, x, qleft, qhi), -1);
    // On [0, 10] the function 20 - v stays at 10 or more; its zero at 20 lies beyond the upper
    // end.
    EXPECT_FALSE(qleft);
    EXPECT_TRUE(qhi);
    // The start 11 lies outside [0, 10] and is refused with its own status, distinct from a
    // missing sign change.
    EXPECT_EQ(search([](double v) { return v; }, 11.0, 0.0, 10.0, x, qleft, qhi), kInvrBadStart);
    EXPECT_STREQ(kInvrNotMonotone, " SMALL, X, BIG not monotone in INVR");
}

TEST(Dzror, BracketedZero)
{
    ZeroFinder z;
    dstzr(z, 0.0, 3.0, 1e-50, 1e-12);
    int status = 0;
    double x = 0.0, lo = 0.0, hi = 0.0;
    bool ql = false, qh = false;
    double fx = 0.0;
    for (int calls = 0; calls < 200; ++calls) {
        // Works like the search above but needs a bracket: cos(x) - x is 1 at 0 and about -4 at 3.
        // Status 0 opens the search, 1 asks for fx at x, and the final position is read from lo.
        dzror(z, status, x, fx, lo, hi, ql, qh);
        if (status != 1) break;
        fx = std::cos(x) - x;
    }
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(lo, 0.7390851332151607, 1e-11);
    // Both ends of the same sign.
    dstzr(z, 2.0, 3.0, 1e-50, 1e-12);
    // The state object is reused after a new dstzr call, and status must be 0 again to open a
    // search. The function is about -2.4 at 2 and -4 at 3, so there is no sign change to close in
    // on.
    status = 0;
    for (int calls = 0; calls < 10; ++calls) {
        dzror(z, status, x, fx, lo, hi, ql, qh);
        if (status != 1) break;
        fx = std::cos(x) - x;
    }
    EXPECT_EQ(status, -1);
}

TEST(Dcdflib, HelperFunctions)
{
    // Each name is also the key of its reference records. erfc1 takes a selector as its first
    // argument, so two lambdas without captures fit it to the one-argument pointer.
    struct Fn {
        const char* name;
        double (*f)(double);
    } fns[] = {
        {"alngam", alngam},
        {"gamma", engines::gamma},
        {"gam1", gam1},
        {"rlog", rlog},
        {"rexp", rexp},
        {"erf", engines::erf},
        {"erfc0", [](double x) { return erfc1(0, x); }},
        {"erfc1", [](double x) { return erfc1(1, x); }},
    };
    for (const Fn& fn : fns)
        for (const Ref& r : casesOf(fn.name))
            EXPECT_LT(relErr(fn.f(r.args[0]), r.values[0]), 5e-14) << where(r);
}

TEST(Dcdflib, MachineConstants)
{
    EXPECT_EQ(spmpar(1), DBL_EPSILON);
    EXPECT_EQ(spmpar(2), DBL_MIN);
    EXPECT_EQ(spmpar(3), DBL_MAX);
    // ipmpar counts from 1, hence i - 1. The last six entries equal the mantissa digits and the
    // least and greatest exponents that cfloat gives for IEEE float and double.
    const int table[] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(ipmpar(i), table[i - 1]);
    EXPECT_TRUE(std::isfinite(std::exp(exparg(0))));
    // About 709.776, just under the 709.783 at which exp overflows a double, so the limit itself
    // is still usable.
    EXPECT_NEAR(exparg(0), 0.99999 * 1024 * std::log(2.0), 1e-10);
    EXPECT_GT(std::exp(exparg(1)), 0.0);
    const double coef[] = {1.0, -2.0, 3.0};
    // Coefficients run from the constant term upwards: 1 - 2*2 + 3*4 = 9, exact in double, so
    // equality is fair.
    EXPECT_EQ(devlpl(coef, 3, 2.0), 1.0 - 4.0 + 12.0);
}

// Normal tail and quantile, noncentral chi-square series and its inverse; closed forms and
// values of R's pnorm, qnorm and pchisq (pchisq(2, 0, ncp = 3), pchisq(4, 3, ncp = 2.5)).
TEST(NoncentralChiSquare, SeriesQuantileAndTail) {
    EXPECT_NEAR(alnormg(1.0, true), 0.158655253931457, 1e-9);
    EXPECT_NEAR(alnormg(-1.0, true), 1.0 - 0.158655253931457, 1e-9);
    int ifault = -1;
    // single-precision coefficients are close, double ones closer
    EXPECT_NEAR(ppnd(0.975, ifault), 1.95996398454005, 1e-5);
    EXPECT_NEAR(ppnd(0.975, ifault, Precision::Double), 1.95996398454005, 1e-6);
    EXPECT_NEAR(ppnd(0.001, ifault, Precision::Double), -3.09023230616781, 1e-6);
    // A probability of 1 has no finite quantile; the call returns 4 and reports it through ifault,
    // which callers must check.
    EXPECT_EQ(ppnd(1.0, ifault), 4.0);
    EXPECT_EQ(ifault, 1);
    double dens = 0.0;
    for (double x : {0.5, 3.0, 9.0}) {
        EXPECT_NEAR(chisnc(2, 0.0, x, 1e-12, dens, ifault), 1.0 - std::exp(-x / 2), 1e-12);
        EXPECT_NEAR(dens, std::exp(-x / 2) / 2, 1e-12);
    }
    EXPECT_NEAR(chisnc(3, 2.5, 4.0, 1e-12, dens, ifault), 0.431461499186963, 1e-10);
    // Zero degrees of freedom is valid for this series, unlike chsqncUpper, which answers it with
    // NaN.
    EXPECT_NEAR(chisnc(0, 3.0, 2.0, 1e-12, dens, ifault), 0.512054316683796, 1e-10);
    EXPECT_EQ(chisnc(2, -1.0, 2.0, 1e-12, dens, ifault), -1.0);
    EXPECT_EQ(ifault, 1);
    EXPECT_EQ(prnccs(2.9, 2.5, 4.0, 1e-12, ifault), prnccs(2.0, 2.5, 4.0, 1e-12, ifault));  // df truncated
    // Inverts the chisnc check above: x = 4 with 3 degrees of freedom and that probability must
    // lead back to the noncentrality 2.5.
    EXPECT_NEAR(csncp(4.0, 3.0, 0.431461499186963, ifault), 2.5, 1e-4);
    EXPECT_EQ(ifault, 0);
    EXPECT_EQ(csncp(4.0, 3.0, 0.99, ifault), 0.0);  // the central value is already below 0.99
}

// The incomplete beta ratio against R's pbeta and its argument checks.
TEST(IncompleteBetaRatio, ValuesAndErrors) {
    struct Case {
        double a, b, x, w;
    };
    const std::vector<Case> cases = {
        {2.0, 3.0, 0.4, 0.5248},  // 1 - (1-x)^4 - 4x(1-x)^3 in closed form
        {0.5, 0.5, 0.25, 1.0 / 3.0},  // 2/pi asin(sqrt x)
        {1.0, 7.0, 0.1, 1.0 - std::pow(0.9, 7.0)},
    };
    for (const Case& c : cases) {
        double w = 0.0, w1 = 0.0;
        int ierr = -1;
        // The complement 1 - x is passed separately, so both tails can be computed without losing
        // digits when x is near 1.
        bratio(c.a, c.b, c.x, 1.0 - c.x, w, w1, ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_NEAR(w, c.w, 1e-14);
        EXPECT_NEAR(w + w1, 1.0, 1e-15);
    }
    struct Bad {
        double a, b, x, y;
        int ierr;
    };
    // One row for each error code from 1 to 7. Some rows break several rules and so fix the order
    // of the checks: 1.5 with -0.5 has both x and y out of range but reports x, and 0.5 with 1.5
    // reports y before the wrong sum.
    for (const Bad& c : std::vector<Bad>{{-1, 1, 0.5, 0.5, 1},
                                         {0, 0, 0.5, 0.5, 2},
                                         {1, 1, 1.5, -0.5, 3},
                                         {1, 1, 0.5, 1.5, 4},
                                         {1, 1, 0.5, 0.6, 5},
                                         {0, 1, 0.0, 1.0, 6},
                                         {1, 0, 1.0, 0.0, 7}}) {
        // Starting from 9 shows that the zeros after an error are written by the call.
        double w = 9.0, w1 = 9.0;
        int ierr = 0;
        bratio(c.a, c.b, c.x, c.y, w, w1, ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(w, 0.0);
        EXPECT_EQ(w1, 0.0);
    }
    EXPECT_NEAR(psi(1.0), -0.577215664901533, 1e-13);
    EXPECT_NEAR(rlog1(0.3), 0.3 - std::log1p(0.3), 1e-15);
    // The log-gammas are about 600, 477 and 1268 and nearly cancel to -191, so the reference
    // itself carries rounding error and the tolerance is wider here.
    EXPECT_NEAR(betaln(150, 125), std::lgamma(150.0) + std::lgamma(125.0) - std::lgamma(275.0), 1e-9);
}

}  // namespace
}  // namespace engines
