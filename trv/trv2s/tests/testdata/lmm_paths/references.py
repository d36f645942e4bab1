#!/usr/bin/env python3
"""The full-ML maximum of length ~ cycles + (cycles | path) on l1.dat, in plain
Python (no libraries): for each path V = s2 I + Z Tau Z' (n x n, Cholesky),
gamma at its GLS estimate, deviance -2 log L with the 2 pi constant.  The
maximum has Tau singular: it is found with Tau = a a' (rank 1) by Newton
steps on central differences in (ln s2, a1, a2) from the per-path least
squares, and checked to be the maximum over every Tau: the slope of log L
along Tau + t v v' (v spanning Tau's null space, t >= 0) is negative there,
and Newton steps with Tau = L L' of full rank started beside it lower L22
back towards 0 without raising log L.  Writes expected.txt.
Run: python3 references.py"""
import math

paths = {}
for line in open("l1.dat"):
    p, y, t = line.split()
    paths.setdefault(int(p), []).append((float(t), float(y)))
units = [paths[p] for p in sorted(paths)]


def cholesky(a):
    n = len(a)
    l = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1):
            s = a[i][j] - sum(l[i][k] * l[j][k] for k in range(j))
            if i == j:
                if s <= 0.0:
                    raise ValueError("not positive definite")
                l[i][i] = math.sqrt(s)
            else:
                l[i][j] = s / l[j][j]
    return l


def solve(l, b):
    n = len(l)
    z = [0.0] * n
    for i in range(n):
        z[i] = (b[i] - sum(l[i][k] * z[k] for k in range(i))) / l[i][i]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (z[i] - sum(l[k][i] * x[k] for k in range(i + 1, n))) / l[i][i]
    return x


def deviance(s2, tau, keep=False):
    A = [[0.0, 0.0], [0.0, 0.0]]
    b = [0.0, 0.0]
    c = 0.0
    logdet = 0.0
    n_all = 0
    for u in units:
        n = len(u)
        n_all += n
        Z = [[1.0, t] for t, _ in u]
        y = [v for _, v in u]
        V = [[(s2 if i == j else 0.0) + sum(Z[i][p] * tau[p][q] * Z[j][q] for p in range(2) for q in range(2))
              for j in range(n)] for i in range(n)]
        l = cholesky(V)
        logdet += 2.0 * sum(math.log(l[i][i]) for i in range(n))
        vz = [solve(l, [Z[i][p] for i in range(n)]) for p in range(2)]
        vy = solve(l, y)
        for p in range(2):
            b[p] += sum(Z[i][p] * vy[i] for i in range(n))
            for q in range(2):
                A[p][q] += sum(Z[i][p] * vz[q][i] for i in range(n))
        c += sum(y[i] * vy[i] for i in range(n))
    det = A[0][0] * A[1][1] - A[0][1] * A[1][0]
    gamma = [(A[1][1] * b[0] - A[0][1] * b[1]) / det, (A[0][0] * b[1] - A[1][0] * b[0]) / det]
    quad = c - gamma[0] * b[0] - gamma[1] * b[1]
    d = n_all * math.log(2.0 * math.pi) + logdet + quad
    return (d, gamma) if keep else d


def tau_of(theta):
    # theta: ln s2, then the factor: (a1, a2) of rank 1 or (L11, L21, L22) of full rank
    if len(theta) == 3:
        a = theta[1:]
        return [[a[0] * a[0], a[0] * a[1]], [a[0] * a[1], a[1] * a[1]]]
    l11, l21, l22 = theta[1:]
    return [[l11 * l11, l11 * l21], [l11 * l21, l21 * l21 + l22 * l22]]


def f(theta):
    return deviance(math.exp(theta[0]), tau_of(theta))


def newton(theta, steps=200):
    m = len(theta)
    for _ in range(steps):
        h = [1e-4 * max(abs(x), 1e-3 * max(abs(v) for v in theta[1:])) for x in theta]
        f0 = f(theta)
        g = [0.0] * m
        H = [[0.0] * m for _ in range(m)]
        for i in range(m):
            e = list(theta); e[i] += h[i]; fp = f(e)
            e[i] -= 2 * h[i]; fm = f(e)
            g[i] = (fp - fm) / (2 * h[i])
            H[i][i] = (fp - 2 * f0 + fm) / (h[i] * h[i])
            for j in range(i):
                vals = []
                for si, sj in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
                    e = list(theta); e[i] += si * h[i]; e[j] += sj * h[j]; vals.append(f(e))
                H[i][j] = H[j][i] = (vals[0] - vals[1] - vals[2] + vals[3]) / (4 * h[i] * h[j])
        try:
            step = solve(cholesky(H), [-x for x in g])
        except ValueError:
            step = [-x / max(abs(H[i][i]), 1e-12) for i, x in enumerate(g)]
        k = 1.0
        while k > 1e-12:
            trial = [x + k * s for x, s in zip(theta, step)]
            if f(trial) < f0:
                break
            k *= 0.5
        else:
            return theta
        if max(abs(k * s) / max(abs(x), 1e-8) for s, x in zip(step, theta)) < 1e-11:
            return trial
        theta = trial
    return theta


# start: the per-path least-squares lines, their covariance, its leading component
coef = []
rss = 0.0
dof = 0
for u in units:
    n = len(u)
    mt = sum(t for t, _ in u) / n
    my = sum(y for _, y in u) / n
    slope = sum((t - mt) * (y - my) for t, y in u) / sum((t - mt) ** 2 for t, _ in u)
    coef.append((my - slope * mt, slope))
    rss += sum((y - (my - slope * mt) - slope * t) ** 2 for t, y in u)
    dof += n - 2
m0 = [sum(c[k] for c in coef) / len(coef) for k in range(2)]
S = [[sum((c[p] - m0[p]) * (c[q] - m0[q]) for c in coef) / len(coef) for q in range(2)] for p in range(2)]
tr, dt = S[0][0] + S[1][1], S[0][0] * S[1][1] - S[0][1] ** 2
top = tr / 2 + math.sqrt(tr * tr / 4 - dt)
v = [S[0][1], top - S[0][0]]
nv = math.hypot(*v)
theta = newton([math.log(rss / dof), math.sqrt(top) * v[0] / nv, math.sqrt(top) * v[1] / nv])
d, gamma = deviance(math.exp(theta[0]), tau_of(theta), keep=True)
tau = tau_of(theta)
s2 = math.exp(theta[0])

# the slope of log L into the space: along Tau + t w w', w orthogonal to a
a = theta[1:]
w = [-a[1] / math.hypot(*a), a[0] / math.hypot(*a)]
h = 1e-6 * (tau[0][0] + tau[1][1])
def along(t):
    return deviance(s2, [[tau[p][q] + t * w[p] * w[q] for q in range(2)] for p in range(2)])
slope = -0.5 * (-3 * d + 4 * along(h) - along(2 * h)) / (2 * h)
assert slope < 0.0, slope

# full rank, started beside the rank-1 maximum: L22 goes back towards 0
l11 = a[0] if a[0] > 0 else -a[0]
l21 = a[1] if a[0] > 0 else -a[1]
full = newton([theta[0], l11, l21, 0.05 * abs(l21)], steps=40)
assert f(full) >= d - 1e-7, (f(full), d)

with open("expected.txt", "w") as out:
    out.write("# name value (references.py); ml_slope: d log L / dt along Tau + t v v' at t = 0+\n")
    for name, val in (("ml_deviance", d), ("ml_g00", gamma[0]), ("ml_g10", gamma[1]), ("ml_tau00", tau[0][0]),
                      ("ml_tau10", tau[1][0]), ("ml_tau11", tau[1][1]), ("ml_sigma2", s2), ("ml_slope", slope)):
        out.write("%s %.12g\n" % (name, val))
