#!/usr/bin/env python3
"""Independent reference values of the effects test (plain Python, no packages).

A recursive path model of three y- and two x-variables (diagonal PSI, free PHI) is fitted to
the covariance matrix written into path.ks8. Its ML estimates are the equation-by-equation
least-squares regressions on the sample moments, because the likelihood of a recursive model
with uncorrelated disturbances factors into independent conditional regressions. From them:
total effects T = (I - B)^-1 G, indirect effects T - G, effects among the ys (I - B)^-1 - I and
their indirect part, and the delta-method standard errors sqrt(J I^-1 J' / d), with I the
expected information of half the ML fit function, J the Jacobian of the effects (central
differences) and d = N - 1 - NX, the divisor of a model without latent variables. The
completely standardized effects divide by the implied standard deviations of the ys and
multiply by those of the xs.

The same moments without BE (nobeta.ks8, PSI free): each y regressed on both xs, whose
coefficients are the total effects of the xs on the ys. The stability index is the largest
eigenvalue of B B' by power iteration.

Run: python3 make_expected.py  (rewrites path.ks8, nobeta.ks8 and expected.txt)
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
N = 200
NY, NX = 3, 2
LABELS = ["Y1", "Y2", "Y3", "X1", "X2"]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def tr(a):
    return [list(r) for r in zip(*a)]


def inv(a):
    n = len(a)
    m = [row[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        m[c] = [v / piv for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0.0:
                f = m[r][c]
                m[r] = [vr - f * vc for vr, vc in zip(m[r], m[c])]
    return [row[n:] for row in m]


def eye(n):
    return [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]


# free paths: B21 B31 B32 (B sub-diagonal), G11 G12 G21 G32; G22 and G31 fixed at 0
FREE_B = [(1, 0), (2, 0), (2, 1)]
FREE_G = [(0, 0), (0, 1), (1, 0), (2, 1)]


def unpack(theta):
    b = [[0.0] * NY for _ in range(NY)]
    g = [[0.0] * NX for _ in range(NY)]
    k = 0
    for i, j in FREE_B:
        b[i][j] = theta[k]; k += 1
    for i, j in FREE_G:
        g[i][j] = theta[k]; k += 1
    phi = [[theta[k], theta[k + 1]], [theta[k + 1], theta[k + 2]]]; k += 3
    psi = [[0.0] * NY for _ in range(NY)]
    for i in range(NY):
        psi[i][i] = theta[k]; k += 1
    return b, g, phi, psi


def sigma(theta):
    b, g, phi, psi = unpack(theta)
    a = inv([[(1.0 if i == j else 0.0) - b[i][j] for j in range(NY)] for i in range(NY)])
    gpg = matmul(matmul(g, phi), tr(g))
    cyy = matmul(matmul(a, [[gpg[i][j] + psi[i][j] for j in range(NY)] for i in range(NY)]), tr(a))
    cyx = matmul(matmul(a, g), phi)
    s = [[0.0] * (NY + NX) for _ in range(NY + NX)]
    for i in range(NY + NX):
        for j in range(NY + NX):
            if i < NY and j < NY:
                s[i][j] = cyy[i][j]
            elif i < NY:
                s[i][j] = cyx[i][j - NY]
            elif j < NY:
                s[i][j] = cyx[j][i - NY]
            else:
                s[i][j] = phi[i - NY][j - NY]
    return s


def population():
    # x1, x2 correlated .3; y1 = .5x1 + .3x2; y2 = .4y1 + .2x1; y3 = .3y1 + .4y2 + .2x2
    theta = [0.4, 0.3, 0.4, 0.5, 0.3, 0.2, 0.2, 1.0, 0.3, 1.0, 0.6, 0.5, 0.4]
    s = sigma(theta)
    # misfit in the two fixed paths' moments
    s[2][3] += 0.06; s[3][2] += 0.06
    s[1][4] += -0.05; s[4][1] += -0.05
    return [[round(v, 6) for v in row] for row in s]


def ols(s, y, preds):
    spp = [[s[i][j] for j in preds] for i in preds]
    spy = [[s[i][y]] for i in preds]
    beta = [r[0] for r in matmul(inv(spp), spy)]
    psi = s[y][y] - sum(beta[k] * s[preds[k]][y] for k in range(len(preds)))
    return beta, psi


def estimates(s):
    b1, p1 = ols(s, 0, [3, 4])          # y1 on x1 x2
    b2, p2 = ols(s, 1, [0, 3])          # y2 on y1 x1
    b3, p3 = ols(s, 2, [0, 1, 4])       # y3 on y1 y2 x2
    # theta order: B21 B31 B32 G11 G12 G21 G32 PHI11 PHI21 PHI22 PSI1 PSI2 PSI3
    return [b2[0], b3[0], b3[1], b1[0], b1[1], b2[1], b3[2], s[3][3], s[4][3], s[4][4], p1, p2, p3]


def f_ml(theta, s):
    sg = sigma(theta)
    si = inv(sg)
    # ln|Sigma| by elimination
    n = len(sg)
    m = [r[:] for r in sg]
    ld = 0.0
    for c in range(n):
        ld += math.log(m[c][c])
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            m[r] = [vr - f * vc for vr, vc in zip(m[r], m[c])]
    return ld + sum(s[i][j] * si[j][i] for i in range(n) for j in range(n))


def information(theta):
    h = 1e-6
    sg = sigma(theta)
    si = inv(sg)
    ds = []
    for k in range(len(theta)):
        tp, tm = theta[:], theta[:]
        tp[k] += h; tm[k] -= h
        a, b = sigma(tp), sigma(tm)
        ds.append([[(a[i][j] - b[i][j]) / (2 * h) for j in range(len(sg))] for i in range(len(sg))])
    q = len(theta)
    info = [[0.0] * q for _ in range(q)]
    for a in range(q):
        x = matmul(si, ds[a])
        for b in range(q):
            y = matmul(si, ds[b])
            info[a][b] = 0.5 * sum(x[i][j] * y[j][i] for i in range(len(sg)) for j in range(len(sg)))
    return info


def effects(theta):
    b, g, phi, psi = unpack(theta)
    a = inv([[(1.0 if i == j else 0.0) - b[i][j] for j in range(NY)] for i in range(NY)])
    t = matmul(a, g)
    out = {}
    for i in range(NY):
        for j in range(NX):
            out["total_xy_%d_%d" % (i + 1, j + 1)] = t[i][j]
            out["indirect_xy_%d_%d" % (i + 1, j + 1)] = t[i][j] - g[i][j]
        for j in range(NY):
            e = a[i][j] - (1.0 if i == j else 0.0)
            out["total_yy_%d_%d" % (i + 1, j + 1)] = e
            out["indirect_yy_%d_%d" % (i + 1, j + 1)] = e - b[i][j]
    return out


def main():
    s = population()
    theta = estimates(s)
    eff = effects(theta)
    keys = sorted(eff)
    info = information(theta)
    cov = inv(info)
    d = N - 1 - NX
    h = 1e-6
    jac = {k: [] for k in keys}
    for p in range(len(theta)):
        tp, tm = theta[:], theta[:]
        tp[p] += h; tm[p] -= h
        ep, em = effects(tp), effects(tm)
        for k in keys:
            jac[k].append((ep[k] - em[k]) / (2 * h))
    sg = sigma(theta)
    sd = [math.sqrt(sg[i][i]) for i in range(NY + NX)]
    lines = ["# recursive path model: estimates, effects, delta-method standard errors"]
    # chi-square (N - 1) F_ML, F_ML = ln|Sigma| + tr(S Sigma^-1) - ln|S| - p
    fs = f_ml(theta, s)
    ls = 0.0
    m = [r[:] for r in s]
    for c in range(len(m)):
        ls += math.log(m[c][c])
        for r in range(c + 1, len(m)):
            f = m[r][c] / m[c][c]
            m[r] = [vr - f * vc for vr, vc in zip(m[r], m[c])]
    lines.append("chisq %.8f" % ((N - 1) * (fs - ls - len(s))))
    names = ["B21", "B31", "B32", "G11", "G12", "G21", "G32", "PHI11", "PHI21", "PHI22",
             "PSI1", "PSI2", "PSI3"]
    for nm, v in zip(names, theta):
        lines.append("%s %.10f" % (nm, v))
    for k in keys:
        var = sum(jac[k][a] * cov[a][b] * jac[k][b] for a in range(len(theta)) for b in range(len(theta)))
        lines.append("%s %.10f" % (k, eff[k]))
        lines.append("se_%s %.10f" % (k, math.sqrt(max(var, 0.0) / d)))
    # completely standardized total effects of x on y
    for i in range(NY):
        for j in range(NX):
            lines.append("cstd_total_xy_%d_%d %.10f" % (i + 1, j + 1,
                         eff["total_xy_%d_%d" % (i + 1, j + 1)] * sd[NY + j] / sd[i]))
    # the stability index: largest eigenvalue of B B' (power iteration)
    b = unpack(theta)[0]
    bb = matmul(b, tr(b))
    x = [1.0] * NY
    lam = 0.0
    for _ in range(500):
        y = [sum(bb[i][j] * x[j] for j in range(NY)) for i in range(NY)]
        lam = max(y)
        x = [v / lam for v in y]
    lines.append("stability %.10f" % lam)
    # without BE (nobeta.ks8): each y regressed on both xs
    for i in range(NY):
        beta, _ = ols(s, i, [3, 4])
        for j in range(NX):
            lines.append("nobeta_g_%d_%d %.10f" % (i + 1, j + 1, beta[j]))
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    cm = []
    for i in range(NY + NX):
        cm.append(" ".join("%.6f" % s[i][j] for j in range(i + 1)))
    with open(os.path.join(HERE, "path.ks8"), "w") as f:
        f.write("Recursive path model with three y- and two x-variables\n")
        f.write("DA NI=5 NO=%d MA=CM\n" % N)
        f.write("LA\n" + " ".join(LABELS) + "\n")
        f.write("CM\n" + "\n".join(cm) + "\n")
        f.write("MO NY=3 NX=2 BE=SD GA=FU,FR PS=DI,FR\n")
        f.write("FI GA(2,2) GA(3,1)\n")
        f.write("OU ME=ML EF SC ND=3\n")
    with open(os.path.join(HERE, "nobeta.ks8"), "w") as f:
        f.write("Three y-variables on two x-variables, no paths among the ys\n")
        f.write("DA NI=5 NO=%d MA=CM\n" % N)
        f.write("LA\n" + " ".join(LABELS) + "\n")
        f.write("CM\n" + "\n".join(cm) + "\n")
        f.write("MO NY=3 NX=2 GA=FU,FR PS=SY,FR\n")
        f.write("OU ME=ML EF ND=3\n")


if __name__ == "__main__":
    main()
