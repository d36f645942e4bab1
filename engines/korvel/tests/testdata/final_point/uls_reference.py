# Reference of the ULS fits of two.ks8 (raw data: a saturated mean structure) in several units:
# the direct minimum of the ULS function over the eight parameters of the model and the four
# means mu,
#   f = 1/4 tr(R^2) + 1/2 d'd,  R = S - Sigma + d d',  d = m - mu
# (S the covariance matrix with divisor N - 1, m the means; the report prints 2 f as the
# Minimum Fit Function Value). Variables in other units (a column times c) are fitted in the
# units of the data, with the function of those units: R_ij weighted by (c_i c_j)^2 and d_i by
# c_i^2, so that no moment in large units loses digits to rounding.
#
# The minimum, in 60-digit decimal arithmetic (the Hessian by central differences): least
# squares with the means at the sample means for a start, then Newton steps damped in the
# Hessian's correlation form, along the direction of most negative curvature where it is not
# positive definite (the sample means are a saddle), from that start and two with the means
# moved; it ends with plain Newton steps below 1e-20 of each parameter's scale, and the Hessian
# there is checked to be positive definite (a minimum).
#
# The standard errors of ULS on a covariance matrix (wls1.cm, no means): the sandwich
#   (D'WD)^-1 D'W Gamma W D (D'WD)^-1 / (N - 1 - 2)
# D the derivatives of the ten moments, W = diag(1 covariance, 1/2 variance) the ULS weight,
# Gamma the normal-theory covariances sigma_ik sigma_jl + sigma_il sigma_jk at the fitted
# matrix (a model of observed variables with two x-variables divides by N - 1 - 2).
#
# For income times 10^6 the script's own starts reach no minimum within their steps: the Newton
# steps start there from the double-precision minimum of uls_start.py (uls_start.txt).
#
# Writes uls_expected.txt, "name value" per line, for the units ca (as read), stu4 (students
# times 10^4), inc3 (income times 1000), inc3stu4 (both) and inc6 (income times 10^6):
# uls_<units>_f2: 2 f;
# uls_<units>_be: BE(2,1); uls_<units>_psi1, _psi2: PSI; and for the covariance matrix:
# ulscm_be, ulscm_g12, ulscm_g21 and their standard errors ulscm_se_be, ulscm_se_g12,
# ulscm_se_g21, and the normal-theory chi-square ulscm_c2 at them,
#   (N - 1) r' (G^-1 - G^-1 D (D'G^-1 D)^-1 D'G^-1) r,  r = s - sigma, G = Gamma above.
# Also writes wls1.avm, the asymptotic variances (the diagonal of wls1.acm) in its format.
# Run: python3 uls_reference.py (the standard library only)
import math
from decimal import Decimal as D, getcontext

getcontext().prec = 60

N = 80
rows = [list(map(float, l.split())) for l in open("ca.dat") if l.strip()]
data = [[r[1], r[0], r[2], r[3]] for r in rows]  # str testscr income students
P = 4


def moments(x):
    m = [sum(r[i] for r in x) / len(x) for i in range(P)]
    s = [[sum((r[i] - m[i]) * (r[j] - m[j]) for r in x) / (len(x) - 1) for j in range(P)] for i in range(P)]
    return m, s


def mm(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def tr(a):
    return [list(r) for r in zip(*a)]


def sigma(t):
    be, g12, g21, p11, p21, p22, s1, s2 = t[:8]
    A = [[1, 0], [be, 1]]  # (I - B)^-1
    G = [[0, g12], [g21, 0]]
    Ph = [[p11, p21], [p21, p22]]
    M = mm(mm(G, Ph), tr(G))
    M[0][0] += s1
    M[1][1] += s2
    yy = mm(mm(A, M), tr(A))
    yx = mm(mm(A, G), Ph)
    return [[yy[0][0], yy[0][1], yx[0][0], yx[0][1]], [yy[1][0], yy[1][1], yx[1][0], yx[1][1]],
            [yx[0][0], yx[1][0], Ph[0][0], Ph[0][1]], [yx[0][1], yx[1][1], Ph[1][0], Ph[1][1]]]


def solve(a, b):
    n = len(b)
    a = [list(r) + [b[i]] for i, r in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        for r in range(c + 1, n):
            q = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= q * a[c][k]
    x = [0.0] * n
    for c in range(n - 1, -1, -1):
        x[c] = (a[c][n] - sum(a[c][k] * x[k] for k in range(c + 1, n))) / a[c][c]
    return x


def uls_fit(c, given=None):
    """The minimum in the units of the data times c (parameters in the units of the data);
    given: a start of the Newton steps in place of the script's own starts."""
    mf, Sf = moments(data)
    m = [D(repr(v)) for v in mf]
    S = [[D(repr(v)) for v in r] for r in Sf]
    c = [D(repr(float(v))) for v in c]
    half, quarter = D("0.5"), D("0.25")

    def f(t):
        Sg = sigma(t)
        d = [m[i] - t[8 + i] for i in range(P)]
        v = D(0)
        for i in range(P):
            for j in range(P):
                r = S[i][j] - Sg[i][j] + d[i] * d[j]
                v += quarter * (c[i] * c[j]) ** 2 * r * r
            v += half * c[i] ** 2 * d[i] * d[i]
        return v

    start = [D(-1), S[3][0] / S[3][3], S[2][1] / S[2][2], S[2][2], S[3][2], S[3][3], S[0][0] / 2, S[1][1] / 2] + m
    scale = [max(abs(v), D("0.001")) for v in start[:8]] + [S[i][i].sqrt() for i in range(P)]
    n = len(start)
    H1, H2 = D("1e-22"), D("1e-16")  # relative steps of the gradient and of the Hessian

    def moved(t, *pairs):
        u = list(t)
        for j, h in pairs:
            u[j] += h
        return u

    def g(t):
        out = []
        for j in range(n):
            h = H1 * scale[j]
            out.append((f(moved(t, (j, h))) - f(moved(t, (j, -h)))) / (2 * h))
        return out

    def hess(t):
        H = [[D(0)] * n for _ in range(n)]
        f0 = f(t)
        h = [H2 * scale[j] for j in range(n)]
        for i in range(n):
            H[i][i] = (f(moved(t, (i, h[i]))) - 2 * f0 + f(moved(t, (i, -h[i])))) / (h[i] * h[i])
            for j in range(i):
                v = (f(moved(t, (i, h[i]), (j, h[j]))) - f(moved(t, (i, h[i]), (j, -h[j])))
                     - f(moved(t, (i, -h[i]), (j, h[j]))) + f(moved(t, (i, -h[i]), (j, -h[j])))) / (4 * h[i] * h[j])
                H[i][j] = H[j][i] = v
        return H

    def chol_solve(A, b):  # None when A is not positive definite
        k = len(b)
        L = [[D(0)] * k for _ in range(k)]
        for j in range(k):
            v = A[j][j] - sum((L[j][q] ** 2 for q in range(j)), D(0))
            if not v > 0:
                return None
            L[j][j] = v.sqrt()
            for i in range(j + 1, k):
                L[i][j] = (A[i][j] - sum((L[i][q] * L[j][q] for q in range(j)), D(0))) / L[j][j]
        y = [D(0)] * k
        for i in range(k):
            y[i] = (b[i] - sum((L[i][q] * y[q] for q in range(i)), D(0))) / L[i][i]
        x = [D(0)] * k
        for i in range(k - 1, -1, -1):
            x[i] = (y[i] - sum((L[q][i] * x[q] for q in range(i + 1, k)), D(0))) / L[i][i]
        return x

    def gauss_newton(t):
        # the means at the sample means (d = 0): Levenberg-Marquardt on the residuals
        # c_i c_j (S - Sigma)_ij / sqrt 2 of the eight model parameters
        root = D(2).sqrt()

        def res(u):
            Sg = sigma(u)
            return [c[i] * c[j] * (S[i][j] - Sg[i][j]) / root for i in range(P) for j in range(P)]

        r = res(t)
        fv, lam = sum(v * v for v in r) / 2, D("1e-3")
        for it in range(300):
            J = []
            for j in range(8):
                h = H1 * scale[j]
                a, b = res(moved(t, (j, h))), res(moved(t, (j, -h)))
                J.append([(x - y) / (2 * h) for x, y in zip(a, b)])
            A = [[sum(x * y for x, y in zip(J[i], J[j])) for j in range(8)] for i in range(8)]
            gr = [-sum(x * y for x, y in zip(J[i], r)) for i in range(8)]
            while True:
                step = chol_solve([[A[i][j] * (1 + lam if i == j else 1) for j in range(8)] for i in range(8)], gr)
                u = [t[i] + step[i] for i in range(8)] + t[8:]
                ru = res(u)
                fu = sum(v * v for v in ru) / 2
                if fu <= fv:
                    break
                lam *= 10
            rel = max(abs(step[i]) / scale[i] for i in range(8))
            t, r, fv = u, ru, fu
            lam = max(lam / 10, D("1e-12"))
            if rel < D("1e-10"):
                break
        return t  # a start for the Newton steps

    def minimise(t):
        # Newton steps on the Hessian in its correlation form, damped (Levenberg) where it is
        # not positive definite or the step does not lower f; ends with plain Newton steps
        # below 1e-20 of each parameter's scale at a positive definite Hessian
        fv, lam = f(t), D(0)
        for it in range(300):
            gr, H = g(t), hess(t)
            Dg = [abs(H[i][i]).sqrt() or D(1) for i in range(n)]
            Hs = [[H[i][j] / (Dg[i] * Dg[j]) for j in range(n)] for i in range(n)]
            gs = [-gr[i] / Dg[i] for i in range(n)]
            found = []  # (f, point, damping or None for a step of negative curvature)
            definite = chol_solve(Hs, gs) is not None
            if not definite:
                # the direction of most negative curvature (a saddle, such as the sample
                # means, has no gradient to leave it by), by power steps on n I - Hs
                v = [D(1) / (i + 1) for i in range(n)]
                for _ in range(300):
                    w = [n * v[i] - sum(Hs[i][j] * v[j] for j in range(n)) for i in range(n)]
                    norm = sum(x * x for x in w).sqrt()
                    v = [x / norm for x in w]
                for k in range(-12, 8):
                    for sg in (1, -1):
                        u = [t[i] + sg * D(2) ** k * v[i] / Dg[i] for i in range(n)]
                        found.append((f(u), u, None))
            damp = lam
            while damp <= D("1e40"):
                step = chol_solve([[Hs[i][j] + (damp if i == j else 0) for j in range(n)] for i in range(n)], gs)
                if step is not None:
                    u = [t[i] + step[i] / Dg[i] for i in range(n)]
                    fu = f(u)
                    if fu <= fv:
                        found.append((fu, u, damp))
                        rel = max(abs(step[i] / Dg[i]) / scale[i] for i in range(n))
                        break
                damp = max(4 * damp, D("1e-4"))
            if not found:  # no lower point: a minimum where the Hessian is positive definite
                return (t, fv) if definite else None
            fu, u, damp = min(found, key=lambda x: x[0])
            t, fv = u, fu
            if damp is not None:
                if definite and rel < D("1e-20"):
                    return t, fv
                lam = damp / 16 if damp > D("1e-8") else D(0)
        return None  # no minimum from this start

    best = None
    if given is not None:
        best = minimise([D(repr(v)) for v in given])
    first = gauss_newton(list(start)) if given is None else None
    for k in range(3 if given is None else 0):
        t = list(first)
        if k > 0:  # other starts of the means
            for i in range(P):
                t[8 + i] += (((k * 7 + i * 3) % 5) - 2) * D("0.2") * S[i][i].sqrt()
        found = minimise(t)
        if found is not None and (best is None or found[1] < best[1]):
            best = found
    t, fv = best
    # a minimum: the Hessian there is positive definite
    H = hess(t)
    Dg = [abs(H[i][i]).sqrt() for i in range(n)]
    assert chol_solve([[H[i][j] / (Dg[i] * Dg[j]) for j in range(n)] for i in range(n)], [D(1)] * n) is not None
    return [float(v) for v in t], float(fv)


def uls_cm():
    """ULS of the covariance matrix wls1.cm (no means): estimates and sandwich standard errors."""
    S = []
    for l in open("wls1.cm"):
        v = list(map(float, l.split()))
        S.append(v)
    S = [[S[max(i, j)][min(i, j)] for j in range(P)] for i in range(P)]
    pairs = [(i, j) for i in range(P) for j in range(i + 1)]

    def f(t):
        Sg = sigma(t)
        return sum(0.25 * (S[i][j] - Sg[i][j]) ** 2 for i in range(P) for j in range(P))

    start = [-1, S[3][0] / S[3][3], S[2][1] / S[2][2], S[2][2], S[3][2], S[3][3], S[0][0] / 2, S[1][1] / 2]
    scale = [max(abs(v), 1e-3) for v in start]
    n = 8

    def dsig(t):  # complex-step derivatives of the packed moments
        D = [[0.0] * n for _ in pairs]
        for j in range(n):
            h = 1e-30 * scale[j]
            u = list(t)
            u[j] = complex(u[j], h)
            Sg = sigma(u)
            for k, (a, b) in enumerate(pairs):
                D[k][j] = Sg[a][b].imag / h
        return D

    # Gauss-Newton on the weighted residuals, then the gradient is 0 to rounding
    t = list(start)
    W = [0.5 if a == b else 1.0 for a, b in pairs]
    for _ in range(200):
        Sg, D = sigma(t), dsig(t)
        r = [S[a][b] - Sg[a][b] for a, b in pairs]
        A = [[sum(W[k] * D[k][i] * D[k][j] for k in range(len(pairs))) for j in range(n)] for i in range(n)]
        b = [sum(W[k] * D[k][i] * r[k] for k in range(len(pairs))) for i in range(n)]
        step = solve(A, b)
        lam = 1.0
        while f([t[i] + lam * step[i] for i in range(n)]) > f(t) and lam > 1e-10:
            lam /= 2
        t = [t[i] + lam * step[i] for i in range(n)]
        if max(abs(step[i]) / scale[i] for i in range(n)) < 1e-14:
            break
    Sg, D = sigma(t), dsig(t)
    r = [S[a][b] - Sg[a][b] for a, b in pairs]
    grad = [sum(W[k] * D[k][i] * r[k] for k in range(len(pairs))) for i in range(n)]
    A = [[sum(W[k] * D[k][i] * D[k][j] for k in range(len(pairs))) for j in range(n)] for i in range(n)]
    assert max(abs(v) for v in solve(A, grad)) < 1e-9 * max(scale)
    # Gamma, normal theory at the fitted matrix
    G = [[Sg[a][c] * Sg[b][d] + Sg[a][d] * Sg[b][c] for (c, d) in pairs] for (a, b) in pairs]
    WD = [[W[k] * D[k][j] for j in range(n)] for k in range(len(pairs))]
    B = [[sum(WD[k][i] * G[k][l] * WD[l][j] for k in range(len(pairs)) for l in range(len(pairs)))
          for j in range(n)] for i in range(n)]
    Ai = [solve(A, [1.0 if i == j else 0.0 for i in range(n)]) for j in range(n)]  # columns
    Ai = tr(Ai)
    V = mm(mm(Ai, B), Ai)
    se = [math.sqrt(V[i][i] / (N - 1 - 2)) for i in range(n)]
    # the normal-theory chi-square at these estimates, n r' (G^-1 - G^-1 D (D'G^-1 D)^-1 D'G^-1) r
    Gi = tr([solve(G, [1.0 if i == j else 0.0 for i in range(len(pairs))]) for j in range(len(pairs))])
    GiD = mm(Gi, D)
    Mi = tr([solve(mm(tr(D), GiD), [1.0 if i == j else 0.0 for i in range(n)]) for j in range(n)])
    Q = [[Gi[a][b] - sum(GiD[a][i] * Mi[i][j] * GiD[b][j] for i in range(n) for j in range(n))
          for b in range(len(pairs))] for a in range(len(pairs))]
    c2 = (N - 1) * sum(r[a] * Q[a][b] * r[b] for a in range(len(pairs)) for b in range(len(pairs)))
    return t, se, c2


starts = {l.split()[0]: list(map(float, l.split()[1:])) for l in open("uls_start.txt") if l.strip()}
out = []
for name, c in [("ca", (1, 1, 1, 1)), ("stu4", (1, 1, 1, 1e4)), ("inc3", (1, 1, 1e3, 1)),
                ("inc3stu4", (1, 1, 1e3, 1e4)), ("inc6", (1, 1, 1e6, 1))]:
    t, fv = uls_fit(c, starts.get(name))
    out += ["uls_%s_f2 %.10g" % (name, 2 * fv), "uls_%s_be %.10g" % (name, t[0]),
            "uls_%s_psi1 %.10g" % (name, t[6]), "uls_%s_psi2 %.10g" % (name, t[7])]
t, se, c2 = uls_cm()
for k, name in enumerate(["be", "g12", "g21"]):
    out += ["ulscm_%s %.10g" % (name, t[k]), "ulscm_se_%s %.10g" % (name, se[k])]
out.append("ulscm_c2 %.10g" % c2)
with open("uls_expected.txt", "w") as fh:
    fh.write("\n".join(out) + "\n")

# the asymptotic variances: the diagonal of the packed asymptotic covariance matrix
lines = open("wls1.acm").read().split("\n")
vals = [float(x.replace("D", "E")) for l in lines[1:] for x in l.split()]
k = P * (P + 1) // 2
diag = [vals[i * (i + 1) // 2 + i] for i in range(k)]
with open("wls1.avm", "w") as fh:
    fh.write(lines[0] + "\n")
    for i in range(0, k, 3):
        fh.write("".join("%26.17E" % v for v in diag[i:i + 3]) + "\n")
