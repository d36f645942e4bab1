#!/usr/bin/env python3
"""Independent reference values of the modification-index, standardized-solution and
factor-score tests of the three-factor model (plain Python, no packages).

The sample covariance matrix, the estimates, the completely standardized solution and the
modification indices with their expected parameter changes are read from the
reference ../hs1939/hs1939_cfa_ml.txt. The fit is refined here by
Fisher scoring on half the ML discrepancy F = (ln|Sigma| + tr(S Sigma^-1)) / 2, and at the
estimates each listed element is released by a score test:
    MI = n g^2 / (I_ee - I_et I_tt^-1 I_te),  EC = the element's share of -I^-1 (0, .., g),
g = dF/d(element), I the expected information 1/2 tr(Sigma^-1 dSigma_a Sigma^-1 dSigma_b),
derivatives by central differences. With n = N = 301 this reproduces the reference's indices
(so its note "N - 1 scaling" applies to the chi-square only); with the chi-square multiplier
n = N - 1 = 300, as the program forms its indices, they are smaller by 300/301.
The equality case (eq.ks8: LX(2,1) = LX(3,1)) is fitted here as well, and releasing one
element of the pair is the score test of the restriction.
Factor score regressions: PHI LX' Sigma^-1. First-order derivatives: -dF/d(element).

Run: python3 make_expected.py  (rewrites expected.txt)
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
REF = os.path.join(HERE, "..", "hs1939", "hs1939_cfa_ml.txt")
N = 301
P, K = 9, 3


def inv(a):
    n = len(a)
    m = [r[:] + [1.0 if i == j else 0.0 for j in range(n)] for i, r in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        pv = m[c][c]
        m[c] = [v / pv for v in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0.0:
                f = m[r][c]
                m[r] = [a - f * b for a, b in zip(m[r], m[c])]
    return [r[n:] for r in m]


def mm(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def logdet(a):
    m = [r[:] for r in a]
    s = 0.0
    for c in range(len(m)):
        s += math.log(m[c][c])
        for r in range(c + 1, len(m)):
            f = m[r][c] / m[c][c]
            m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return s


def read_reference():
    lines = open(REF).read().splitlines()
    est, cstd, mi = {}, {}, []
    s = [[0.0] * P for _ in range(P)]
    section = None
    cols = []
    for ln in lines:
        if ln.startswith("##"):
            section = ln
            cols = []
            continue
        w = ln.split()
        if not w:
            continue
        if section.startswith("## HS CFA") and len(w) == 6 and w[1] in ("=~", "~~"):
            est[(w[0], w[1], w[2])] = float(w[3])
        elif section.startswith("## S"):
            if all(x.startswith("x") for x in w):
                cols = [int(x[1:]) - 1 for x in w]
            else:
                i = int(w[0][1:]) - 1
                for c, v in zip(cols, w[1:]):
                    s[i][c] = float(v)
        elif section.startswith("## Completely") and len(w) == 4 and w[1] in ("=~", "~~"):
            cstd[(w[0], w[1], w[2])] = float(w[3])
        elif section.startswith("## Modification") and len(w) == 5 and w[1] in ("=~", "~~"):
            mi.append((w[0], w[1], w[2], float(w[3]), float(w[4])))
    return est, s, cstd, mi


FACTORS = ["visual", "textual", "speed"]


def model(equal):
    """Free parameters, each a list of elements (matrix, i, j), zero-based."""
    load = [(1, 0), (2, 0), (4, 1), (5, 1), (7, 2), (8, 2)]
    par = []
    if equal:
        par.append([("L", 1, 0), ("L", 2, 0)])
        load = load[2:]
    par += [[("L", i, j)] for i, j in load]
    par += [[("T", i, i)] for i in range(P)]
    par += [[("P", i, j)] for i in range(K) for j in range(i + 1)]
    return par


def build(par, values, extra=None):
    L = [[0.0] * K for _ in range(P)]
    L[0][0] = L[3][1] = L[6][2] = 1.0
    T = [[0.0] * P for _ in range(P)]
    Ph = [[0.0] * K for _ in range(K)]
    items = list(zip(par, values))
    if extra:
        items.append(([extra[0]], extra[1]))
    for els, v in items:
        for m, i, j in els:
            if m == "L":
                L[i][j] += v
            elif m == "T":
                T[i][j] += v
                if i != j:
                    T[j][i] += v
            else:
                Ph[i][j] += v
                if i != j:
                    Ph[j][i] += v
    sig = mm(mm(L, Ph), [list(r) for r in zip(*L)])
    return [[sig[i][j] + T[i][j] for j in range(P)] for i in range(P)], L, Ph


def derivs(par, values, extra=None):
    h = 1e-6
    out = []
    n = len(values) + (1 if extra else 0)
    for k in range(n):
        if k < len(values):
            a, b = values[:], values[:]
            a[k] += h
            b[k] -= h
            A, B = build(par, a, extra)[0], build(par, b, extra)[0]
        else:
            A = build(par, values, (extra[0], extra[1] + h))[0]
            B = build(par, values, (extra[0], extra[1] - h))[0]
        out.append([[(A[i][j] - B[i][j]) / (2 * h) for j in range(P)] for i in range(P)])
    return out


def grad_info(par, values, s, extra=None):
    sig = build(par, values, extra)[0]
    si = inv(sig)
    w = mm(mm(si, [[s[i][j] - sig[i][j] for j in range(P)] for i in range(P)]), si)
    d = derivs(par, values, extra)
    g = [-0.5 * sum(w[i][j] * dk[j][i] for i in range(P) for j in range(P)) for dk in d]
    x = [mm(si, dk) for dk in d]
    info = [[0.5 * sum(x[a][i][j] * x[b][j][i] for i in range(P) for j in range(P)) for b in range(len(d))]
            for a in range(len(d))]
    return g, info


def fit(par, start, s):
    v = start[:]
    for _ in range(6):
        g, info = grad_info(par, v, s)
        ii = inv(info)
        v = [v[a] - sum(ii[a][b] * g[b] for b in range(len(v))) for a in range(len(v))]
    return v


def release(par, values, s, element, n):
    g, info = grad_info(par, values, s, (element, 0.0))
    q = len(values)
    ii = inv(info)
    step = [-ii[a][q] * g[q] for a in range(q + 1)]
    # the element's change: its own offset plus the change of the parameter it belongs to
    change = step[q]
    for k, els in enumerate(par):
        if element in els:
            change += step[k]
    itt = inv([r[:q] for r in info[:q]])
    h = info[q][:q]
    red = info[q][q] - sum(h[a] * itt[a][b] * h[b] for a in range(q) for b in range(q))
    return n * g[q] ** 2 / red, change


def element_of(lhs, op, rhs):
    if op == "=~":
        return ("L", int(rhs[1:]) - 1, FACTORS.index(lhs))
    i, j = int(lhs[1:]) - 1, int(rhs[1:]) - 1
    return ("T", max(i, j), min(i, j))


def main():
    est, s, cstd, ref_mi = read_reference()
    out = ["# three-factor model: values the tests compare with the printed report"]
    par = model(False)
    start = []
    for els in par:
        m, i, j = els[0]
        if m == "L":
            start.append(est[(FACTORS[j], "=~", "x%d" % (i + 1))])
        elif m == "T":
            start.append(est[("x%d" % (i + 1), "~~", "x%d" % (i + 1))])
        else:
            key = (FACTORS[j], "~~", FACTORS[i])
            start.append(est.get(key, est.get((FACTORS[i], "~~", FACTORS[j]))))
    v = fit(par, start, s)
    for lhs, op, rhs, mi, epc in ref_mi:
        e = element_of(lhs, op, rhs)
        m300, c = release(par, v, s, e, N - 1)
        m301, _ = release(par, v, s, e, N)
        tag = "%s_%d_%d" % (("lx" if e[0] == "L" else "td"), e[1] + 1, e[2] + 1)
        assert abs(m301 - mi) < 2e-3 and abs(c - epc) < 2e-5, (tag, m301, mi, c, epc)
        out.append("ref_mi_%s %.6f" % (tag, mi))
        out.append("mi_%s %.6f" % (tag, m300))
        out.append("epc_%s %.6f" % (tag, epc))
    for (lhs, op, rhs), val in sorted(cstd.items()):
        if op == "=~":
            out.append("cs_lx_%s_%d %.7f" % (rhs[1:], FACTORS.index(lhs) + 1, val))
        elif lhs.startswith("x"):
            out.append("cs_td_%s %.7f" % (lhs[1:], val))
        elif lhs != rhs:
            a, b = sorted((FACTORS.index(lhs), FACTORS.index(rhs)))
            out.append("cs_ph_%d_%d %.7f" % (b + 1, a + 1, val))
    sig, L, Ph = build(par, v)
    w = mm(mm(Ph, [list(r) for r in zip(*L)]), inv(sig))
    for i in range(K):
        for j in range(P):
            out.append("fs_%d_%d %.7f" % (i + 1, j + 1, w[i][j]))
    g, _ = grad_info(par, v, s, (("L", 8, 0), 0.0))
    out.append("fd_lx_9_1 %.7f" % (-g[-1]))
    # the equality LX(2,1) = LX(3,1)
    pe = model(True)
    ve = fit(pe, [(v[0] + v[1]) / 2] + v[2:], s)
    out.append("eq_lx_2_1 %.7f" % ve[0])
    for i in (1, 2):
        m300, c = release(pe, ve, s, ("L", i, 0), N - 1)
        out.append("eq_mi_lx_%d_1 %.6f" % (i + 1, m300))
        out.append("eq_ec_lx_%d_1 %.6f" % (i + 1, c))
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
