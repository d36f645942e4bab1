#!/usr/bin/env python3
# Maximum-likelihood references of the three-level CO2 models with the LC
# slope random over plants and over the four Type x Treatment groups (the data
# as l1_3.dat holds them; LC centred on its grand mean as LC,2 does), by the
# exact likelihood of each group's 21 uptakes maximised here (python standard
# library only).  The gammas are profiled out by GLS; Tau(pi) = L L' and
# Tau(beta) = M M' with L, M lower triangular and free, so that the search
# covers the singular boundary.  Level-1 covariance: one variance (homog),
# a variance for each occasion (het), ln sigma^2(t) = alpha0 + alpha1 LC(t)
# (loglin), or sigma^2 rho^|t-s| over the occasions (ar1).  Prints, for each:
# the deviance (-2 log L), Tau(pi) and Tau(beta) (11, 21, 22), their smallest
# eigenvalues and the level-1 parameters.  The homogeneous model's lines
# repeat lme4's three_both_* of expected.txt.
#   python3 boundary_reference.py > boundary_expected.txt   (in this folder)
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
rows = []
with open(os.path.join(HERE, "l1_3.dat")) as f:
    for line in f:
        w = line.split()
        rows.append((w[0], w[1], float(w[2]), float(w[3]), [int(x) for x in w[4:11]].index(1)))
mean_lc = sum(r[3] for r in rows) / len(rows)
groups = {}
for g, plant, up, lc, occ in rows:
    groups.setdefault(g, []).append((plant, up, lc - mean_lc, occ))
GROUPS = [groups[k] for k in sorted(groups)]
N = len(rows)
T = 7
OCCASION_LC = [0.0] * T
for _, _, _, lc, occ in rows:
    OCCASION_LC[occ] = lc - mean_lc


def cholesky(a):
    n = len(a)
    l = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            s = a[i][j] - sum(l[i][k] * l[j][k] for k in range(j))
            if i == j:
                if s <= 0.0:
                    return None
                l[i][i] = math.sqrt(s)
            else:
                l[i][j] = s / l[j][j]
    return l


def solve_lower(l, b):
    x = []
    for i in range(len(b)):
        x.append((b[i] - sum(l[i][k] * x[k] for k in range(i))) / l[i][i])
    return x


def level1(kind, p):
    if kind == "homog":
        s = math.exp(p[0])
        return [[s if t == u else 0.0 for u in range(T)] for t in range(T)]
    if kind == "het":
        return [[math.exp(p[t]) if t == u else 0.0 for u in range(T)] for t in range(T)]
    if kind == "loglin":
        return [[math.exp(p[0] + p[1] * OCCASION_LC[t]) if t == u else 0.0 for u in range(T)] for t in range(T)]
    s, rho = math.exp(p[0]), math.tanh(p[1])
    return [[s * rho ** abs(t - u) for u in range(T)] for t in range(T)]


def factor(p):
    return [[p[0], 0.0], [p[1], p[2]]]


def product(l):
    return [[sum(l[i][k] * l[j][k] for k in range(2)) for j in range(2)] for i in range(2)]


def deviance(kind, p):
    tp, tb = product(factor(p[0:3])), product(factor(p[3:6]))
    S = level1(kind, p[6:])
    xvx = [[0.0, 0.0], [0.0, 0.0]]
    xvy = [0.0, 0.0]
    yvy = 0.0
    logdet = 0.0
    for grp in GROUPS:
        n = len(grp)
        V = [[0.0] * n for _ in range(n)]
        for i, (pi, _, li, oi) in enumerate(grp):
            zi = (1.0, li)
            for j, (pj, _, lj, oj) in enumerate(grp):
                zj = (1.0, lj)
                v = sum(zi[a] * tb[a][b] * zj[b] for a in range(2) for b in range(2))
                if pi == pj:
                    v += sum(zi[a] * tp[a][b] * zj[b] for a in range(2) for b in range(2)) + S[oi][oj]
                V[i][j] = v
        L = cholesky(V)
        if L is None:
            return float("inf")
        logdet += 2.0 * sum(math.log(L[i][i]) for i in range(n))
        wy = solve_lower(L, [r[1] for r in grp])
        w0 = solve_lower(L, [1.0] * n)
        w1 = solve_lower(L, [r[2] for r in grp])
        X = (w0, w1)
        for a in range(2):
            xvy[a] += sum(X[a][i] * wy[i] for i in range(n))
            for b in range(2):
                xvx[a][b] += sum(X[a][i] * X[b][i] for i in range(n))
        yvy += sum(x * x for x in wy)
    det = xvx[0][0] * xvx[1][1] - xvx[0][1] ** 2
    inv = [[xvx[1][1] / det, -xvx[0][1] / det], [-xvx[1][0] / det, xvx[0][0] / det]]
    gamma = [sum(inv[a][b] * xvy[b] for b in range(2)) for a in range(2)]
    quad = yvy - sum(gamma[a] * xvy[a] for a in range(2))
    return N * math.log(2.0 * math.pi) + logdet + quad


def gradient(fn, p, h=1e-6):
    g = []
    for i in range(len(p)):
        a, b = p[:], p[:]
        a[i] += h
        b[i] -= h
        g.append((fn(a) - fn(b)) / (2.0 * h))
    return g


def bfgs(fn, p, iterations=3000):
    n = len(p)
    H = [[1e-2 if i == j else 0.0 for j in range(n)] for i in range(n)]
    f0, g = fn(p), gradient(fn, p)
    for _ in range(iterations):
        d = [-sum(H[i][j] * g[j] for j in range(n)) for i in range(n)]
        slope = sum(d[i] * g[i] for i in range(n))
        if slope >= 0.0:
            H = [[1e-2 if i == j else 0.0 for j in range(n)] for i in range(n)]
            continue
        t = 1.0
        while t > 1e-14:
            q = [p[i] + t * d[i] for i in range(n)]
            f1 = fn(q)
            if f1 <= f0 + 1e-4 * t * slope:
                break
            t *= 0.5
        else:
            break
        g1 = gradient(fn, q)
        s = [q[i] - p[i] for i in range(n)]
        y = [g1[i] - g[i] for i in range(n)]
        sy = sum(s[i] * y[i] for i in range(n))
        done = f0 - f1 < 1e-13 and max(abs(x) for x in s) < 1e-10
        p, f0, g = q, f1, g1
        if done:
            break
        if sy > 1e-16:
            Hy = [sum(H[i][j] * y[j] for j in range(n)) for i in range(n)]
            yHy = sum(y[i] * Hy[i] for i in range(n))
            for i in range(n):
                for j in range(n):
                    H[i][j] += ((sy + yHy) * s[i] * s[j]) / sy ** 2 - (Hy[i] * s[j] + s[i] * Hy[j]) / sy
    return p, f0


def smallest_eigenvalue(m):
    a, b, c = m[0][0], m[1][0], m[1][1]
    return 0.5 * (a + c) - math.sqrt(0.25 * (a - c) ** 2 + b * b)


def fit(kind):
    starts = []
    for tp, tb in (((3.0, 1.0, 1.0), (7.0, 3.0, 1.0)), ((1.0, 0.0, 1.0), (1.0, 0.0, 1.0)),
                   ((4.0, 2.0, 0.5), (3.0, -1.0, 2.0))):
        l1 = {"homog": [math.log(14.0)], "het": [math.log(14.0)] * T, "loglin": [math.log(14.0), 0.0],
              "ar1": [math.log(14.0), 0.2]}[kind]
        starts.append(list(tp) + list(tb) + l1)
    best = None
    for p0 in starts:
        p, d = bfgs(lambda x: deviance(kind, x), p0)
        p, d = bfgs(lambda x: deviance(kind, x), p)
        if best is None or d < best[1]:
            best = (p, d)
    return best


def show(key, values):
    print(key, " ".join("%.6f" % v for v in values))


for kind in ("homog", "het", "loglin", "ar1"):
    p, d = fit(kind)
    tp, tb = product(factor(p[0:3])), product(factor(p[3:6]))
    show(kind + "_deviance", [d])
    show(kind + "_tau_pi", [tp[0][0], tp[1][0], tp[1][1]])
    show(kind + "_tau_beta", [tb[0][0], tb[1][0], tb[1][1]])
    show(kind + "_smallest_eigenvalues", [smallest_eigenvalue(tp), smallest_eigenvalue(tb)])
    if kind == "ar1":
        show(kind + "_level1", [math.exp(p[6]), math.tanh(p[7])])
    elif kind == "loglin":
        show(kind + "_level1", p[6:8])
    else:
        show(kind + "_level1", [math.exp(x) for x in p[6:]])
