#!/usr/bin/env python3
"""Expected values of the constraint fixtures (written to expected.txt).

Model: two x-variables, LX = I, TD = 0, so Sigma = PH, with PH(2,2) = 2 PH(1,1):
Sigma = [[a, c], [c, 2a]]; S = [[4, 1], [1, 2]], N = 101.

Closed form of the ML estimate: with y = (x1, x2 / sqrt 2), Sigma_y = [[a, c/sqrt 2],
[c/sqrt 2, a]] has equal variances, so u = (y1 + y2)/sqrt 2 and v = (y1 - y2)/sqrt 2 are
uncorrelated under the model with free variances a + c/sqrt 2 and a - c/sqrt 2. ML then fits
those two variances to the sample ones: a = (S_y11 + S_y22)/2 = (s11 + s22/2)/2 and
c/sqrt 2 = S_y12, i.e. c = s21. The minimum of ln|Sigma| + tr(S Sigma^-1) - ln|S| - 2 is
ln(S_uu S_vv / |S_y|) with |S_y| = |S|/2; the program prints half of it as the function value
and (N - 1) times the whole as the chi-square.

An interval for the free covariance (PH free, Sigma = S at the optimum) leaves the estimate at
s21 when s21 lies inside the interval.

The closed form is checked against a direct minimisation of the fit function.
"""
import math

s11, s21, s22 = 4.0, 1.0, 2.0
n = 101

a = (s11 + s22 / 2) / 2
c = s21
syy = [[s11, s21 / math.sqrt(2)], [s21 / math.sqrt(2), s22 / 2]]
suu = (syy[0][0] + syy[1][1] + 2 * syy[0][1]) / 2
svv = (syy[0][0] + syy[1][1] - 2 * syy[0][1]) / 2
det_s = s11 * s22 - s21 ** 2
fmin = math.log(suu * svv / (det_s / 2))


def fit(a, c):
    d = 2 * a * a - c * c
    if a <= 0 or d <= 0:
        return float("inf")
    tr = (2 * a * s11 - 2 * c * s21 + a * s22) / d
    return math.log(d) + tr - math.log(det_s) - 2


# direct minimisation: coordinate search with shrinking steps
x, y, h = 1.0, 0.0, 1.0
f = fit(x, y)
while h > 1e-12:
    moved = False
    for dx, dy in ((h, 0), (-h, 0), (0, h), (0, -h)):
        g = fit(x + dx, y + dy)
        if g < f:
            x, y, f, moved = x + dx, y + dy, g, True
            break
    if not moved:
        h /= 2
assert abs(x - a) < 1e-9 and abs(y - c) < 1e-9 and abs(f - fmin) < 1e-12, (x, y, f)

# An interval that excludes s21 (PH(2,1) in [0, 0.5]): the maximum lies on the bound c = 0.5,
# with the variances that minimise the fit function there (direct minimisation; PH free, so
# the fit function of a general Sigma with its covariance held).
c_bound = 0.5


def fit_general(a, b, c):
    d = a * b - c * c
    if a <= 0 or b <= 0 or d <= 0:
        return float("inf")
    return math.log(d) + (b * s11 - 2 * c * s21 + a * s22) / d - math.log(det_s) - 2


ba, bb, h = s11, s22, 1.0
fb = fit_general(ba, bb, c_bound)
while h > 1e-13:
    moved = False
    for dx, dy in ((h, 0), (-h, 0), (0, h), (0, -h)):
        g = fit_general(ba + dx, bb + dy, c_bound)
        if g < fb:
            ba, bb, fb, moved = ba + dx, bb + dy, g, True
            break
    if not moved:
        h /= 2
# Closed form: stationarity in a and b gives (b + s22) D = T b and (a + s11) D = T a (D = ab - c^2,
# T = b s11 - 2 c s21 + a s22), so a s22 = b s11, and a is the root of the cubic
# (a + s11)(a^2 r - c^2) = a (2 a s22 - 2 c s21), r = s22 / s11, found by bisection.
r = s22 / s11


def cubic(a):
    return (a + s11) * (a * a * r - c_bound ** 2) - a * (2 * a * s22 - 2 * c_bound * s21)


lo, hi = ba - 0.1, ba + 0.1
assert cubic(lo) * cubic(hi) < 0
for _ in range(200):
    mid = (lo + hi) / 2
    if cubic(lo) * cubic(mid) <= 0:
        hi = mid
    else:
        lo = mid
a_bound = (lo + hi) / 2
b_bound = a_bound * r
assert abs(a_bound - ba) < 1e-6 and abs(b_bound - bb) < 1e-6, (a_bound, ba, b_bound, bb)
ba, bb = a_bound, b_bound
fb = fit_general(ba, bb, c_bound)

with open("expected.txt", "w") as out:
    out.write("# written by closed_form.py\n")
    out.write(f"ph11 {a:.12g}\nph21 {c:.12g}\nph22 {2 * a:.12g}\n")
    out.write(f"half_fit {fmin / 2:.12g}\nchi_square {(n - 1) * fmin:.12g}\n")
    out.write(f"ir_inside_ph21 {s21:.12g}\n")
    out.write(f"ir_outside_ph11 {ba:.12g}\nir_outside_ph21 {c_bound:.12g}\nir_outside_ph22 {bb:.12g}\n")
    out.write(f"ir_outside_half_fit {fb / 2:.12g}\n")
