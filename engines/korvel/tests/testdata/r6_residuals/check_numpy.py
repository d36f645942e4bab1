#!/usr/bin/env python3
"""Second, independent check of expected.txt, stem_fitted.txt and stem_standardized.txt with
numpy (double precision, analytic derivatives), from the shared reference itself.

S and the estimates are read from ../hs1939/hs1939_cfa_ml.txt.
  Sigma-hat = L Phi L' + Theta; residuals S - Sigma-hat over the packed lower triangle.
  Standardized residual of the moment (i, j): r / sqrt(v), v = (Gamma_aa - d_a V d_a') / n,
  n = N - 1, Gamma the normal-theory covariance of the moments at Sigma-hat
  (s_ik s_jl + s_il s_jk), d_a the analytic derivatives of sigma_ij with respect to the 21
  free parameters, V = (D' Gamma^-1 D)^-1; 0 where v <= 1e-10.
  Summary: numpy's min, median and max.
  Stem-and-leaf lines: the display's rules, coded here from their description.

Prints the largest differences against expected.txt and whether the display lines equal the
fixture's files; exits 1 when something differs.
Run: /usr/bin/python3 check_numpy.py"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REF = os.path.join(HERE, "..", "hs1939", "hs1939_cfa_ml.txt")
N, P = 301, 9
n = N - 1

text = open(REF).read().splitlines()
est = {}
for line in text:
    w = line.split()
    if len(w) >= 6 and w[1] in ("=~", "~~") and not w[0].startswith("#"):
        try:
            est.setdefault((w[0], w[1], w[2]), float(w[3]))
        except ValueError:
            pass
# S: two blocks of columns after "## S"
at = next(i for i, l in enumerate(text) if l.startswith("## S"))
S = np.zeros((P, P))
cols, row = [], 0
for line in text[at + 1:]:
    w = line.split()
    if not w or line.startswith("##"):
        break
    if w[0] == "x1" and len(w) > 1 and w[1] == "x2" or all(x.startswith("x") for x in w):
        cols = [int(x[1:]) - 1 for x in w]
        continue
    i = int(w[0][1:]) - 1
    for c, v in zip(cols, w[1:]):
        S[i, c] = float(v)

factors = ["visual", "textual", "speed"]
L = np.zeros((P, 3))
for k, f in enumerate(factors):
    for i in range(3 * k, 3 * k + 3):
        L[i, k] = est[(f, "=~", f"x{i + 1}")]
Phi = np.zeros((3, 3))
for a in range(3):
    for b in range(3):
        key = (factors[a], "~~", factors[b])
        if key in est:
            Phi[a, b] = Phi[b, a] = est[key]
Theta = np.diag([est[(f"x{i + 1}", "~~", f"x{i + 1}")] for i in range(P)])
Sig = L @ Phi @ L.T + Theta

moments = [(i, j) for i in range(P) for j in range(i + 1)]
K = len(moments)
res = np.array([S[i, j] - Sig[i, j] for i, j in moments])

# analytic derivatives: free loadings (x2, x3 on 1; x5, x6 on 2; x8, x9 on 3), Phi by rows,
# the nine error variances
free_l = [(1, 0), (2, 0), (4, 1), (5, 1), (7, 2), (8, 2)]
free_phi = [(a, b) for a in range(3) for b in range(a + 1)]
D = np.zeros((K, 6 + 6 + P))
for c, (r, k) in enumerate(free_l):
    E = np.zeros((P, 3))
    E[r, k] = 1.0
    dS = E @ Phi @ L.T + L @ Phi @ E.T
    D[:, c] = [dS[i, j] for i, j in moments]
for c, (a, b) in enumerate(free_phi):
    E = np.zeros((3, 3))
    E[a, b] = E[b, a] = 1.0
    dS = L @ E @ L.T
    D[:, 6 + c] = [dS[i, j] for i, j in moments]
for i in range(P):
    D[moments.index((i, i)), 12 + i] = 1.0
G = np.array([[Sig[i, k] * Sig[j, l] + Sig[i, l] * Sig[j, k] for (k, l) in moments] for (i, j) in moments])
V = np.linalg.inv(D.T @ np.linalg.solve(G, D))
var = (np.diag(G) - np.einsum("ac,cd,ad->a", D, V, D)) / n
std = np.where(var > 1e-10, res / np.sqrt(np.maximum(var, 1e-300)), 0.0)


def stem_lines(values):
    v = np.sort(np.asarray(values, dtype=float))
    lo, hi = v[0], v[-1]
    r = hi - lo + 5e-38
    B = 10.0 ** (11 - math.trunc(math.log10(r) + 10))
    g = 3 * min(max(math.trunc(0.04 * B * r), 0), 2) - 150 // (len(v) + 50)
    table = {-3: (1, 10), -2: (1, 5), -1: (10, 20), 0: (10, 10), 1: (1, 10), 2: (1, 5),
             3: (10, 20), 4: (1, 20), 5: (1, 10), 6: (1, 5)}
    F, Kc = table[g][0] * B, table[g][1]
    negative = lo < -1e-15
    sg = 1 if negative else 2
    P_ = 0.1 * Kc * (sg + math.trunc(F * lo / Kc) - 2)
    out, k, shown = [], 0, False
    while k < len(v):
        if negative and P_ >= 1e-15:
            negative, sg, P_ = False, 2, P_ - 0.1 * Kc
        s = math.trunc(P_)
        leaves = ""
        while k < len(v) and F * v[k] - 10 * P_ < 0.5 + (sg - 1) * (Kc - 1):
            leaves += str(math.trunc(abs(F * v[k] - 10 * s) + 0.5) % 10)
            k += 1
        shown = shown or bool(leaves)
        if shown:
            m = abs(s) % 100
            out.append(" " + ("-" if negative else " ") + (str(m // 10) if m // 10 else " ") + str(m % 10) + "|" + leaves)
        P_ += 0.1 * Kc
    return out


expected = {}
for line in open(os.path.join(HERE, "expected.txt")):
    if line.startswith("#"):
        continue
    name, value = line.split()
    expected[name] = float(value)

ok = True
worst = {}
for a, (i, j) in enumerate(moments):
    for key, x in (("SIG", Sig[i, j]), ("RES", res[a]), ("STD", std[a])):
        d = abs(x - expected[f"{key}_{i + 1}_{j + 1}"])
        worst[key] = max(worst.get(key, 0.0), d)
for key, vals in (("RES", res), ("STD", std)):
    for stat, x in (("MIN", vals.min()), ("MEDIAN", np.median(vals)), ("MAX", vals.max())):
        d = abs(x - expected[f"{key}_{stat}"])
        worst[key + " summary"] = max(worst.get(key + " summary", 0.0), d)
        print(f"{key}_{stat} {x:.6f}")
for key, d in worst.items():
    print(f"largest difference {key}: {d:.2e}")
    ok = ok and d < 1e-6
for name, vals in (("stem_fitted.txt", res), ("stem_standardized.txt", std)):
    fixture = open(os.path.join(HERE, name)).read().splitlines()
    same = stem_lines(vals) == fixture
    print(f"{name}: {'equal' if same else 'DIFFERENT'}")
    ok = ok and same
sys.exit(0 if ok else 1)
