# Exact ULS minima of the ULS bases of the self-check table, independent of the program: the
# MIMIC model (mimic.spl on mimic.dat) and the three-factor model of hs1939 (hs1939_uls.ks8 on
# hs1939.dat), each in the units of its data and with one variable in other units (X1 times
# 1000 and times 0.001, written as the test writes them: the double product in 17 digits).
#   F = 1/2 tr((S - Sigma)^2),  S with divisor N - 1,
# minimised in 60-digit decimal arithmetic by Gauss-Newton steps until the step is below 1e-25
# of each parameter's size (its fixed point is where the gradient vanishes). Sigma is a
# polynomial of degree at most two in each parameter, so the central differences of its
# derivatives are exact but for the rounding of the arithmetic.
# Normal-theory standard errors by the sandwich
#   (D'WD)^-1 D'W G W D (D'WD)^-1 / (N - 1),
# D the derivatives of the moments, W = diag(1 variance, 2 covariance), G the normal-theory
# covariances sigma_ik sigma_jl + sigma_il sigma_jk of the moments at the fitted Sigma.
# Writes mimic_expected.txt and hs1939_uls_expected.txt, "name value" (12 significant digits):
# <parameter>, <parameter>_se, <parameter>_t, fmin (F) and fmin2 (2 F), prefixed x1000_ or x0001_ for X1
# times 1000 or 0.001. Run: python3 uls_reference.py (the standard library only)
from decimal import Decimal as D, getcontext

getcontext().prec = 60


def read(path, column, factor):
    rows = []
    for line in open(path):
        if not line.strip():
            continue
        row = [float(v) for v in line.split()]
        if factor != 1.0:
            row[column] = float("%.17g" % (row[column] * factor))
        rows.append([D(v) for v in row])
    return rows


def covariance(rows):
    n, p = len(rows), len(rows[0])
    m = [sum(r[i] for r in rows) / n for i in range(p)]
    return [[sum((r[i] - m[i]) * (r[j] - m[j]) for r in rows) / (n - 1) for j in range(p)] for i in range(p)]


def solve(a, b):  # Gaussian elimination with partial pivoting
    n = len(b)
    a = [list(r) + [b[i]] for i, r in enumerate(a)]
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[piv] = a[piv], a[c]
        for r in range(c + 1, n):
            q = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= q * a[c][k]
    x = [D(0)] * n
    for c in range(n - 1, -1, -1):
        x[c] = (a[c][n] - sum((a[c][k] * x[k] for k in range(c + 1, n)), D(0))) / a[c][c]
    return x


def inverse(a):
    n = len(a)
    cols = [solve(a, [D(1) if i == j else D(0) for i in range(n)]) for j in range(n)]
    return [[cols[j][i] for j in range(n)] for i in range(n)]


def fit(S, n, sigma, start):
    p = len(S)
    moments = [(i, j) for i in range(p) for j in range(i + 1)]
    w = [D(1) if i == j else D(2) for i, j in moments]
    s = [S[i][j] for i, j in moments]
    q = len(start)

    def vech(t):
        a = sigma(t)
        return [a[i][j] for i, j in moments]

    def jac(t):  # columns: d vech(Sigma) / d t_k
        cols = []
        for k in range(q):
            h = D("1e-20") * max(abs(t[k]), D(1))
            up, down = list(t), list(t)
            up[k] += h
            down[k] -= h
            a, b = vech(up), vech(down)
            cols.append([(x - y) / (2 * h) for x, y in zip(a, b)])
        return cols

    t = [D(v) for v in start]
    for it in range(2000):
        J = jac(t)
        r = [x - y for x, y in zip(s, vech(t))]
        A = [[sum(w[m] * J[a][m] * J[b][m] for m in range(len(s))) for b in range(q)] for a in range(q)]
        g = [sum(w[m] * J[a][m] * r[m] for m in range(len(s))) for a in range(q)]
        step = solve(A, g)
        t = [x + y for x, y in zip(t, step)]
        if max(abs(step[k]) / max(abs(t[k]), D("1e-30")) for k in range(q)) < D("1e-25"):
            break
    else:
        raise RuntimeError("Gauss-Newton did not converge")
    J = jac(t)
    r = [x - y for x, y in zip(s, vech(t))]
    grad = max(abs(sum(w[m] * J[a][m] * r[m] for m in range(len(s)))) for a in range(q))
    Sg = sigma(t)
    G = [[Sg[i][k] * Sg[j][l] + Sg[i][l] * Sg[j][k] for (k, l) in moments] for (i, j) in moments]
    WD = [[w[m] * J[a][m] for m in range(len(s))] for a in range(q)]  # (WD)' by rows
    A = [[sum(WD[a][m] * J[b][m] for m in range(len(s))) for b in range(q)] for a in range(q)]
    GWD = [[sum(G[m][l] * WD[b][l] for l in range(len(s))) for b in range(q)] for m in range(len(s))]
    B = [[sum(WD[a][m] * GWD[m][b] for m in range(len(s))) for b in range(q)] for a in range(q)]
    Ai = inverse(A)
    AB = [[sum(Ai[a][k] * B[k][b] for k in range(q)) for b in range(q)] for a in range(q)]
    cov = [[sum(AB[a][k] * Ai[k][b] for k in range(q)) / (n - 1) for b in range(q)] for a in range(q)]
    se = [cov[k][k].sqrt() for k in range(q)]
    fmin2 = sum(w[m] * r[m] * r[m] for m in range(len(s)))
    return t, se, fmin2, grad


def mimic(t):
    lam = [D(1), t[0], t[1]]
    g = [t[2], t[3]]
    phi = [[t[8], t[9]], [t[9], t[10]]]
    gphi = [g[0] * phi[0][c] + g[1] * phi[1][c] for c in range(2)]
    veta = gphi[0] * g[0] + gphi[1] * g[1] + t[4]
    out = [[D(0)] * 5 for _ in range(5)]
    for i in range(3):
        for j in range(3):
            out[i][j] = lam[i] * lam[j] * veta + (t[5 + i] if i == j else D(0))
        for c in range(2):
            out[i][3 + c] = out[3 + c][i] = lam[i] * gphi[c]
    for a in range(2):
        for b in range(2):
            out[3 + a][3 + b] = phi[a][b]
    return out


def three_factors(t):
    # X1 X4 X7 load 1 on their factors; t: LX(2,1) LX(3,1) LX(5,2) LX(6,2) LX(8,3) LX(9,3),
    # PH(1,1) PH(2,1) PH(2,2) PH(3,1) PH(3,2) PH(3,3), TD(1,1) .. TD(9,9)
    lam = [[D(0)] * 3 for _ in range(9)]
    lam[0][0] = lam[3][1] = lam[6][2] = D(1)
    lam[1][0], lam[2][0], lam[4][1], lam[5][1], lam[7][2], lam[8][2] = t[0:6]
    ph = [[t[6], t[7], t[9]], [t[7], t[8], t[10]], [t[9], t[10], t[11]]]
    out = [[D(0)] * 9 for _ in range(9)]
    for i in range(9):
        for j in range(9):
            out[i][j] = sum((lam[i][a] * ph[a][b] * lam[j][b] for a in range(3) for b in range(3)), D(0))
        out[i][i] += t[12 + i]
    return out


def mimic_start(S):
    return [D("0.8"), D("1.2"), D("1.4") / S[3][3].sqrt(), D("0.7") / S[4][4].sqrt(), D("0.6"), D("0.4"), D("0.5"),
            D("0.8"), S[3][3], S[4][3], S[4][4]]


def hs_start(S):
    lx = [S[1][0] / S[0][0], S[2][0] / S[0][0], S[4][3] / S[3][3], S[5][3] / S[3][3], S[7][6] / S[6][6],
          S[8][6] / S[6][6]]
    ph = [S[0][0] / 2, S[3][0] / 2, S[3][3] / 2, S[6][0] / 2, S[6][3] / 2, S[6][6] / 2]
    return lx + ph + [S[i][i] / 2 for i in range(9)]


cases = [
    ("mimic.dat", "mimic_expected.txt", 3, mimic, mimic_start,
     ["lambda2", "lambda3", "gamma1", "gamma2", "psi", "theta1", "theta2", "theta3", "phi11", "phi21", "phi22"]),
    ("hs1939.dat", "hs1939_uls_expected.txt", 0, three_factors, hs_start,
     ["lx21", "lx31", "lx52", "lx62", "lx83", "lx93", "ph11", "ph21", "ph22", "ph31", "ph32", "ph33"] +
     ["td%d" % (i + 1) for i in range(9)]),
]
for data, expected, column, sigma, start, names in cases:
    with open(expected, "w") as out:
        for prefix, factor in (("", 1.0), ("x1000_", 1000.0), ("x0001_", 0.001)):
            rows = read(data, column, factor)
            S = covariance(rows)
            t, se, fmin2, grad = fit(S, len(rows), sigma, start(S))
            out.write("# X1 times %g: largest |gradient| %.2e\n" % (factor, grad))
            out.write("%sfmin2 %.12g\n%sfmin %.12g\n" % (prefix, fmin2, prefix, fmin2 / 2))
            for k, name in enumerate(names):
                out.write("%s%s %.12g\n%s%s_se %.12g\n%s%s_t %.12g\n" %
                          (prefix, name, t[k], prefix, name, se[k], prefix, name, t[k] / se[k]))
