#!/usr/bin/env python3
"""Independent reference of the one-factor model printed as equations (plain Python).

The model Sigma = l l' + diag(psi), the factor variance 1, fitted by maximum likelihood to
the 4x4 matrix S of the command file (Fisher scoring), with n = N - 1 = 199. The covariance
matrix of the estimates is I^-1 / n, I_ab = tr(Sigma^-1 Sigma_a Sigma^-1 Sigma_b) / 2.
Writes expected.txt: per variable its loading, standard error, error variance, standard
error and R2 = l^2 / (l^2 + psi); then the fit value (half the ML discrepancy).

errcov.txt: the same for the model with the errors of Y2 and Y4 correlated (a ninth
parameter, the error covariance theta); its last line "Y4Y2 theta se".
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
S = [[1.0, 0.6, 0.5, 0.2], [0.6, 1.0, 0.45, 0.5], [0.5, 0.45, 1.0, 0.3], [0.2, 0.5, 0.3, 1.0]]
N = 200
P = 4


def inverse(a):
    n = len(a)
    m = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(a)]
    logdet = 0.0
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[piv] = m[piv], m[c]  # positive definite here: the sign of det is not needed
        p = m[c][c]
        logdet += math.log(abs(p))
        m[c] = [v / p for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0.0:
                f = m[r][c]
                m[r] = [m[r][j] - f * m[c][j] for j in range(2 * n)]
    return [row[n:] for row in m], logdet


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def trace(a):
    return sum(a[i][i] for i in range(len(a)))


COV = []  # the correlated error pairs (i, j), one parameter each after the error variances


def sigma(theta):
    lam, psi = theta[:P], theta[P:2 * P]
    s = [[lam[i] * lam[j] + (psi[i] if i == j else 0.0) for j in range(P)] for i in range(P)]
    for k, (i, j) in enumerate(COV):
        s[i][j] += theta[2 * P + k]
        s[j][i] += theta[2 * P + k]
    return s


def derivatives(theta):
    lam = theta[:P]
    out = []
    for a in range(P):  # d Sigma / d l_a
        out.append([[(lam[j] if i == a else 0.0) + (lam[i] if j == a else 0.0) for j in range(P)]
                    for i in range(P)])
    for a in range(P):  # d Sigma / d psi_a
        out.append([[1.0 if i == j == a else 0.0 for j in range(P)] for i in range(P)])
    for a, b in COV:  # d Sigma / d theta_ab
        out.append([[1.0 if (i, j) in ((a, b), (b, a)) else 0.0 for j in range(P)] for i in range(P)])
    return out


def information(theta):
    si, _ = inverse(sigma(theta))
    d = [mul(si, da) for da in derivatives(theta)]
    return [[0.5 * trace(mul(da, db)) for db in d] for da in d], si


def fit(theta):
    si, ld = inverse(sigma(theta))
    _, lds = inverse(S)
    return 0.5 * (ld + trace(mul(S, si)) - lds - P)


def solve():
    q = 2 * P + len(COV)
    theta = [0.7] * P + [0.5] * P + [0.0] * len(COV)
    for _ in range(200):
        info, si = information(theta)
        r = [[S[i][j] - sigma(theta)[i][j] for j in range(P)] for i in range(P)]
        w = mul(mul(si, r), si)
        g = [0.5 * trace(mul(w, da)) for da in derivatives(theta)]
        inv, _ = inverse(info)
        step = [sum(inv[a][b] * g[b] for b in range(q)) for a in range(q)]
        theta = [t + s for t, s in zip(theta, step)]
        if max(abs(s) for s in step) < 1e-14:
            break
    info, _ = information(theta)
    cov, _ = inverse(info)
    return theta, [math.sqrt(cov[a][a] / (N - 1)) for a in range(q)]


def write(name):
    theta, se = solve()
    with open(os.path.join(HERE, name), "w") as out:
        for i in range(P):
            lam, psi = abs(theta[i]), theta[P + i]
            out.write("Y%d %.10f %.10f %.10f %.10f %.10f\n"
                      % (i + 1, lam, se[i], psi, se[P + i], lam * lam / (lam * lam + psi)))
        out.write("fit %.10f\n" % fit(theta))
        for k, (i, j) in enumerate(COV):
            out.write("Y%dY%d %.10f %.10f\n" % (j + 1, i + 1, theta[2 * P + k], se[2 * P + k]))


def main():
    write("expected.txt")
    COV.append((1, 3))
    write("errcov.txt")


main()
