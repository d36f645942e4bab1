#!/usr/bin/env python3
"""Data and reference values of the continuous-summary tests, in plain python.

Writes data.txt (200 cases of three continuous variables X, Y, Z, two decimals, made by a
fixed linear congruential generator) when it is missing, then prints to stdout (redirect to
reference.txt) one line per quantity: a key followed by its values.

Textbook formulas, computed here from the data with exact rational sums:
  mean, standard deviation with divisor N - 1, t = sqrt(N) mean / sd;
  bias-corrected skewness  G1 = sqrt(N(N-1))/(N-2) * g1,  g1 = m3 / m2^1.5;
  bias-corrected kurtosis  G2 = ((N^2-1) m4/m2^2 - 3(N-1)^2) / ((N-2)(N-3));
  D'Agostino skewness test (as scipy.stats.skewtest), Anscombe-Glynn kurtosis test (as
  scipy.stats.kurtosistest), omnibus K^2 = Zs^2 + Zk^2 (scipy.stats.normaltest) with p-value
  exp(-K^2/2), two-sided normal p-values erfc(|z|/sqrt 2);
  Mardia's b1 = (1/N^2) sum_ij g_ij^3, b2 = (1/N) sum_i g_ii^2, g_ij = d_i' S^-1 d_j, S with
  divisor N (inverted exactly by Gauss-Jordan on fractions); relative kurtosis b2/(p(p+2));
  skewness z by the Wilson-Hilferty cube root of N b1/6 ~ chi2(p(p+1)(p+2)/6); kurtosis z by
  the cube-root transform of the standardised b2 with beta = p(p+2)/(p+8)^2.
  Histogram of each variable: ten classes of width (max - min)/10 from the minimum, the
  maximum in the last class.
Run: python3 make_reference.py > reference.txt"""
from fractions import Fraction as F
import math, os

here = os.path.dirname(os.path.abspath(__file__))
data_path = os.path.join(here, "data.txt")


def make_data():
    state = 20240611
    def uniform():
        nonlocal state
        state = (state * 1103515245 + 12345) % 2147483648
        return (state + 0.5) / 2147483648.0
    def normal():
        u, v = uniform(), uniform()
        return math.sqrt(-2.0 * math.log(u)) * math.cos(2.0 * math.pi * v)
    rows = []
    for _ in range(200):
        x = 50.0 + 10.0 * normal()
        y = 5.0 * math.exp(0.6 * normal())           # right-skewed
        z = 0.5 * x + 4.0 * normal() ** 3 / 3.0      # heavy-tailed, correlated with x
        rows.append((x, y, z))
    with open(data_path, "w") as f:
        for r in rows:
            f.write(" ".join("%8.2f" % v for v in r) + "\n")


if not os.path.exists(data_path):
    make_data()

rows = [[F(t) for t in line.split()] for line in open(data_path) if line.strip()]
N = len(rows)
P = len(rows[0])


def out(key, values):
    print(key, " ".join(repr(float(v)) for v in values))


def phi_upper2(z):            # two-sided normal p-value
    return math.erfc(abs(z) / math.sqrt(2.0))


def skewtest(n, g1):
    y = g1 * math.sqrt((n + 1) * (n + 3) / (6.0 * (n - 2)))
    beta2 = 3.0 * (n * n + 27 * n - 70) * (n + 1) * (n + 3) / ((n - 2.0) * (n + 5) * (n + 7) * (n + 9))
    w2 = -1 + math.sqrt(2 * (beta2 - 1))
    delta = 1 / math.sqrt(0.5 * math.log(w2))
    alpha = math.sqrt(2.0 / (w2 - 1))
    return delta * math.asinh(y / alpha)


def kurtosis_x(n, b2):
    e = 3.0 * (n - 1) / (n + 1)
    var = 24.0 * n * (n - 2) * (n - 3) / ((n + 1) ** 2 * (n + 3) * (n + 5))
    return (b2 - e) / math.sqrt(var)


def kurtosistest(n, b2):
    x = kurtosis_x(n, b2)
    sb1 = 6.0 * (n * n - 5 * n + 2) / ((n + 7) * (n + 9)) * math.sqrt(6.0 * (n + 3) * (n + 5) / (n * (n - 2) * (n - 3)))
    a = 6.0 + 8.0 / sb1 * (2.0 / sb1 + math.sqrt(1 + 4.0 / sb1 ** 2))
    denom = 1 + x * math.sqrt(2 / (a - 4.0))
    term2 = math.copysign(abs((1 - 2.0 / a) / denom) ** (1.0 / 3), denom)
    return ((1 - 2.0 / (9 * a)) - term2) / math.sqrt(2 / (9.0 * a))


def tests(n, zs, zk):
    k2 = zs * zs + zk * zk
    return [zs, phi_upper2(zs), zk, phi_upper2(zk), k2, math.exp(-k2 / 2)]


means = [sum(r[i] for r in rows) / N for i in range(P)]
out("N", [N])
for i, name in enumerate("XYZ"):
    x = [r[i] for r in rows]
    d = [v - means[i] for v in x]
    ss = sum(t * t for t in d)
    m2, m3, m4 = ss / N, sum(t ** 3 for t in d) / N, sum(t ** 4 for t in d) / N
    sd = math.sqrt(ss / (N - 1))
    g1 = float(m3) / float(m2) ** 1.5
    b2 = float(m4 / (m2 * m2))
    G1 = math.sqrt(N * (N - 1)) / (N - 2) * g1
    G2 = ((N * N - 1) * b2 - 3 * (N - 1) ** 2) / ((N - 2) * (N - 3))
    lo, hi = min(x), max(x)
    out("summary_" + name, [means[i], sd, math.sqrt(N) * float(means[i]) / sd, G1, G2,
                            lo, x.count(lo), hi, x.count(hi)])
    out("sums_" + name, [ss, m3 * N, m4 * N])
    out("tests_" + name, tests(N, skewtest(N, g1), kurtosistest(N, b2)))
    h = (hi - lo) / 10
    counts = [0] * 10
    for v in x:
        counts[min(int((v - lo) / h), 9)] += 1
    out("hist_" + name, counts)
    out("limits_" + name, [lo + k * h for k in range(10)])

# Kurtosis test on both sides of 1000 cases, from fixed sums (ss = n, m3 sum, m4 sum).
for n in (999, 1000):
    ss, s3, s4 = F(n), F(n) / 10, F(7 * n, 2)
    g1 = float(s3 / n) / float(ss / n) ** 1.5
    b2 = float(n * s4 / (ss * ss))
    zk = kurtosis_x(n, b2) if n >= 1000 else kurtosistest(n, b2)
    out("dagost_%d" % n, tests(n, skewtest(n, g1), zk))


def inverse(a):
    n = len(a)
    m = [list(r) + [F(int(i == j)) for j in range(n)] for i, r in enumerate(a)]
    for c in range(n):
        piv = next(r for r in range(c, n) if m[r][c] != 0)
        m[c], m[piv] = m[piv], m[c]
        f = m[c][c]
        m[c] = [v / f for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0:
                g = m[r][c]
                m[r] = [a_ - g * b_ for a_, b_ in zip(m[r], m[c])]
    return [r[n:] for r in m]


def mardia(cols):
    p = len(cols)
    dev = [[r[i] - means[i] for i in cols] for r in rows]
    s = [[sum(d[a] * d[b] for d in dev) / N for b in range(p)] for a in range(p)]
    si = [[float(v) for v in r] for r in inverse(s)]
    fd = [[float(v) for v in d] for d in dev]
    z = [[sum(si[a][b] * d[b] for b in range(p)) for a in range(p)] for d in fd]
    skew = kurt = 0.0
    for i in range(N):
        for j in range(N):
            g = sum(fd[i][k] * z[j][k] for k in range(p))
            skew += g ** 3
            if i == j:
                kurt += g * g
    b1, b2 = skew / N ** 2, kurt / N
    f = p * (p + 1) * (p + 2)
    k = f / 6.0
    z1 = ((N * b1 / 6.0 / k) ** (1.0 / 3) - (1 - 2 / (9 * k))) / math.sqrt(2 / (9 * k))
    q = p * (p + 2)
    x = (b2 - q * (N - 1) / (N + 1)) / math.sqrt(8.0 * q / N)
    beta = q / (p + 8.0) ** 2
    a = 6 + math.sqrt(8 * N * beta) * (math.sqrt(N * beta / 2) + math.sqrt(N * beta / 2 + 1))
    t = (1 - 2 / a) / (1 + x * math.sqrt(2 / (a - 4)))
    z2 = (1 - 2 / (9 * a) - math.copysign(abs(t) ** (1.0 / 3), t)) / math.sqrt(2 / (9 * a))
    chi = z1 * z1 + z2 * z2
    return [b1, z1, phi_upper2(z1), b2, z2, phi_upper2(z2), chi, math.exp(-chi / 2), b2 / q]


out("mardia_XYZ", mardia([0, 1, 2]))
out("mardia_X", mardia([0]))
out("mardia_XZ", mardia([0, 2]))
out("mardia_XY", mardia([0, 1]))
