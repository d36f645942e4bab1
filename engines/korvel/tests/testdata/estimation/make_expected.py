#!/usr/bin/env python3
"""Independent reference values of the estimation tests (plain Python, no packages).

one_factor: the ML fit of a one-factor model to a 4x4 correlation matrix, minimised here
by BFGS with numerical gradients; printed is half the ML discrepancy
F = ln|Sigma| + tr(S Sigma^-1) - ln|S| - p.
hs1939: the three-factor example's covariance matrix and fit are taken from
../hs1939/hs1939_cfa_ml.txt (chisq / (N - 1) / 2) and written into
hs1939.ks8 and expected.txt.
"""
import math
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def inv_logdet(a):
    n = len(a)
    m = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(a)]
    logdet = 0.0
    for c in range(n):
        p = m[c][c]
        if p <= 0:
            return None, None
        logdet += math.log(p)
        for j in range(2 * n):
            m[c][j] /= p
        for r in range(n):
            if r != c:
                f = m[r][c]
                for j in range(2 * n):
                    m[r][j] -= f * m[c][j]
    return [row[n:] for row in m], logdet


def ml_half(s, sigma):
    p = len(s)
    si, ld = inv_logdet(sigma)
    if si is None:
        return float("inf")
    _, lds = inv_logdet(s)
    tr = sum(s[i][j] * si[j][i] for i in range(p) for j in range(p))
    return 0.5 * (ld + tr - lds - p)


def one_factor(theta, s):
    p = len(s)
    lam, psi = theta[:p], theta[p:]
    sigma = [[lam[i] * lam[j] + (psi[i] if i == j else 0.0) for j in range(p)] for i in range(p)]
    return ml_half(s, sigma)


def bfgs(f, x):
    n = len(x)
    h = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]

    def grad(x):
        g = []
        for i in range(n):
            e = 1e-6 * max(1.0, abs(x[i]))
            xp, xm = x[:], x[:]
            xp[i] += e
            xm[i] -= e
            g.append((f(xp) - f(xm)) / (2 * e))
        return g

    fx, g = f(x), grad(x)
    for _ in range(500):
        d = [-sum(h[i][j] * g[j] for j in range(n)) for i in range(n)]
        t = 1.0
        while True:
            xn = [x[i] + t * d[i] for i in range(n)]
            fn = f(xn)
            if fn <= fx + 1e-4 * t * sum(g[i] * d[i] for i in range(n)) or t < 1e-12:
                break
            t *= 0.5
        gn = grad(xn)
        s_ = [xn[i] - x[i] for i in range(n)]
        y = [gn[i] - g[i] for i in range(n)]
        sy = sum(s_[i] * y[i] for i in range(n))
        x, fx, g = xn, fn, gn
        if max(abs(v) for v in g) < 1e-10:
            break
        if sy > 1e-16:
            hy = [sum(h[i][j] * y[j] for j in range(n)) for i in range(n)]
            yhy = sum(y[i] * hy[i] for i in range(n))
            for i in range(n):
                for j in range(n):
                    h[i][j] += ((sy + yhy) * s_[i] * s_[j]) / sy ** 2 - (hy[i] * s_[j] + s_[i] * hy[j]) / sy
    return x, fx


def main():
    s = [[1.0, 0.6, 0.5, 0.2], [0.6, 1.0, 0.45, 0.5], [0.5, 0.45, 1.0, 0.3], [0.2, 0.5, 0.3, 1.0]]
    _, f1 = bfgs(lambda t: one_factor(t, s), [0.7] * 4 + [0.5] * 4)

    ref = os.path.join(HERE, "../hs1939/hs1939_cfa_ml.txt")
    text = open(ref).read()
    nums = re.search(r"chisq\s+df.*?\n\s*(\S+)\s+(\S+)", text)
    chisq = float(nums.group(1))
    n = int(re.search(r"N=\s*(\d+)", text).group(1))
    block = text.split("## S (N-1 divisor)")[1].split("##")[0].strip().splitlines()
    rows = {}
    for line in block:
        parts = line.split()
        if not parts or all(t.startswith("x") for t in parts):
            continue  # a column heading
        rows.setdefault(parts[0], []).extend(parts[1:])
    names = ["x%d" % k for k in range(1, 10)]
    cm = [[rows[nm][j] for j in range(i + 1)] for i, nm in enumerate(names)]
    with open(os.path.join(HERE, "hs1939.ks8"), "w") as out:
        out.write("Holzinger and Swineford (1939): three factors\n")
        out.write("DA NI=9 NO=%d MA=CM\nLA\n%s\nCM\n" % (n, " ".join(names)))
        for r in cm:
            out.write(" ".join(r) + "\n")
        out.write("MO NX=9 NK=3 LX=FU,FI PH=SY,FR TD=DI,FR\nLK\nvisual textual speed\n")
        out.write("FR LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3)\n")
        out.write("VA 1 LX(1,1) LX(4,2) LX(7,3)\nOU PT\n")
    with open(os.path.join(HERE, "expected.txt"), "w") as out:
        out.write("one_factor %.10f\n" % f1)
        out.write("hs1939 %.10f\n" % (chisq / (n - 1) / 2))


main()
