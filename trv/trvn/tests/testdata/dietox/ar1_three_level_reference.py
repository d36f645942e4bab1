#!/usr/bin/env python3
# Maximum-likelihood reference of the three-level dietox model with AR(1)
# level-1 errors (pigs within litters, the data as l1_3.dat and l2_3.dat hold
# them): weight on the start weight and the week, a random intercept and week
# slope per pig (Tau(pi) = L L', L lower triangular and free), a random
# intercept per litter (Tau(beta) = m^2) and sigma^2 rho^|t-s| between the
# weeks t, s of a pig.  The exact likelihood of each litter's weights,
# gammas profiled out by GLS, maximised here by BFGS (python standard library
# only) from three starts.  Prints the deviance (-2 log L), Tau(pi) (11, 21,
# 22), Tau(beta), sigma^2 and rho.
#   python3 ar1_three_level_reference.py > ar1_three_level_expected.txt   (in this folder)
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
start = {}
with open(os.path.join(HERE, "l2_3.dat")) as f:
    for line in f:
        w = line.split()
        start[(w[0], w[1])] = float(w[2])
litters = {}
with open(os.path.join(HERE, "l1_3.dat")) as f:
    for line in f:
        w = line.split()
        occasion = [int(x) for x in w[4:16]].index(1)
        litters.setdefault(w[0], []).append((w[1], float(w[2]), float(w[3]), start[(w[0], w[1])], occasion))
LITTERS = [litters[k] for k in sorted(litters)]
N = sum(len(x) for x in LITTERS)


def cholesky(a):
    n = len(a)
    l = [[0.0] * n for _ in range(n)]
    for i in range(n):
        li = l[i]
        for j in range(i + 1):
            lj = l[j]
            s = a[i][j]
            for k in range(j):
                s -= li[k] * lj[k]
            if i == j:
                if s <= 0.0:
                    return None
                li[i] = math.sqrt(s)
            else:
                li[j] = s / lj[j]
    return l


def solve_lower(l, b):
    x = []
    for i in range(len(b)):
        li = l[i]
        s = b[i]
        for k in range(i):
            s -= li[k] * x[k]
        x.append(s / li[i])
    return x


def deviance(p):
    l11, l21, l22, m = p[0], p[1], p[2], p[3]
    t11, t21, t22 = l11 * l11, l11 * l21, l21 * l21 + l22 * l22
    s2, rho = math.exp(p[4]), math.tanh(p[5])
    tb = m * m
    F = 3
    xvx = [[0.0] * F for _ in range(F)]
    xvy = [0.0] * F
    yvy = 0.0
    logdet = 0.0
    for rows in LITTERS:
        n = len(rows)
        V = [[0.0] * n for _ in range(n)]
        for i, (pi, _, ti, _, oi) in enumerate(rows):
            Vi = V[i]
            for j in range(i + 1):
                pj, _, tj, _, oj = rows[j]
                v = tb
                if pi == pj:
                    v += t11 + t21 * (ti + tj) + t22 * ti * tj + s2 * rho ** abs(oi - oj)
                Vi[j] = v
                V[j][i] = v
        L = cholesky(V)
        if L is None:
            return float("inf")
        logdet += 2.0 * sum(math.log(L[i][i]) for i in range(n))
        wy = solve_lower(L, [r[1] for r in rows])
        X = (solve_lower(L, [1.0] * n), solve_lower(L, [r[3] for r in rows]), solve_lower(L, [r[2] for r in rows]))
        for a in range(F):
            xvy[a] += sum(X[a][i] * wy[i] for i in range(n))
            for b in range(F):
                xvx[a][b] += sum(X[a][i] * X[b][i] for i in range(n))
        yvy += sum(x * x for x in wy)
    C = cholesky(xvx)
    z = solve_lower(C, xvy)
    quad = yvy - sum(x * x for x in z)
    return N * math.log(2.0 * math.pi) + logdet + quad


def gradient(fn, p, h=1e-6):
    g = []
    for i in range(len(p)):
        a, b = p[:], p[:]
        a[i] += h
        b[i] -= h
        g.append((fn(a) - fn(b)) / (2.0 * h))
    return g


def bfgs(fn, p, iterations=1000):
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
        done = f0 - f1 < 1e-12 and max(abs(x) for x in s) < 1e-9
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


best = None
for p0 in ([1.0, 0.0, 0.5, 1.0, math.log(5.0), 0.5], [0.5, -0.3, 0.3, 0.3, math.log(9.0), 0.9],
           [2.0, 0.5, 1.0, 2.0, math.log(3.0), 0.2]):
    p, d = bfgs(deviance, p0)
    p, d = bfgs(deviance, p)
    if best is None or d < best[1]:
        best = (p, d)
p, d = best


def show(key, values):
    print(key, " ".join("%.6f" % v for v in values))


show("three_ar1_deviance", [d])
show("three_ar1_tau_pi", [p[0] ** 2, p[0] * p[1], p[1] ** 2 + p[2] ** 2])
show("three_ar1_tau_beta", [p[3] ** 2])
show("three_ar1_level1", [math.exp(p[4]), math.tanh(p[5])])
