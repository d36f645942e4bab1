#!/usr/bin/env python3
"""Reference values for the asymptotic-output tests, computed from data.txt with exact
rational arithmetic, directly from the definitions:
  CM: element (ij, kl) = mean(d_i d_j d_k d_l) - ((N-1)/N)^2 s_ij s_kl, d deviations from the
      means, s the covariances with divisor N - 1; variances the diagonal.
  MM: mean(x_i x_j x_k x_l) - m_ij m_kl, m_ij = mean(x_i x_j).
  AM: as MM over the variables and a constant 1 as the last variable; the row of the pair
      (constant, constant) is 0 and its variance 1.
  PM: normal-theory asymptotic covariance of correlations,
      acov(r_ij, r_kl) = 1/2 r_ij r_kl (r_ik^2 + r_il^2 + r_jk^2 + r_jl^2)
                         + r_ik r_jl + r_il r_jk
                         - r_ij (r_ik r_il + r_jk r_jl) - r_kl (r_ik r_jk + r_il r_jl).
Pairs in the order (1,1), (2,1), (2,2), (3,1), ... (correlations: (2,1), (3,1), (3,2)).
Run: python3 reference.py > reference.txt"""
from fractions import Fraction as F
import math, os

here = os.path.dirname(os.path.abspath(__file__))
rows = [[F(t) for t in line.split()] for line in open(os.path.join(here, "data.txt")) if line.strip()]
N = len(rows)
p = len(rows[0])

def pairs(n, diag=True):
    return [(i, j) for i in range(n) for j in range(i + 1 if diag else i)]

def mean(xs):
    return sum(xs, F(0)) / len(xs)

def out(name, values):
    print(name, " ".join(repr(float(v)) for v in values))

means = [mean([r[i] for r in rows]) for i in range(p)]
dev = [[r[i] - means[i] for i in range(p)] for r in rows]
cov = {(i, j): sum((d[i] * d[j] for d in dev), F(0)) / (N - 1) for (i, j) in pairs(p)}
P = pairs(p)
f = F(N - 1, N) ** 2
w_cm = [mean([d[i] * d[j] * d[k] * d[l] for d in dev]) - f * cov[(i, j)] * cov[(k, l)]
        for a, (i, j) in enumerate(P) for (k, l) in P[:a + 1]]
v_cm = [mean([(d[i] * d[j]) ** 2 for d in dev]) - f * cov[(i, j)] ** 2 for (i, j) in P]
out("N", [N])
out("S_CM", [cov[q] for q in P])
out("W_CM", w_cm)
out("V_CM", v_cm)

def moments(data, n):
    Q = pairs(n)
    m = {(i, j): mean([x[i] * x[j] for x in data]) for (i, j) in Q}
    w = [mean([x[i] * x[j] * x[k] * x[l] for x in data]) - m[(i, j)] * m[(k, l)]
         for a, (i, j) in enumerate(Q) for (k, l) in Q[:a + 1]]
    v = [mean([(x[i] * x[j]) ** 2 for x in data]) - m[(i, j)] ** 2 for (i, j) in Q]
    return [m[q] for q in Q], w, v

s_mm, w_mm, v_mm = moments(rows, p)
out("S_MM", s_mm)
out("W_MM", w_mm)
out("V_MM", v_mm)

aug = [r + [F(1)] for r in rows]
s_am, w_am, v_am = moments(aug, p + 1)
Q = pairs(p + 1)
w_am = [0 if a == len(Q) - 1 else x
        for a, row in enumerate([w_am[a * (a + 1) // 2:(a + 1) * (a + 2) // 2] for a in range(len(Q))])
        for x in row]
v_am[-1] = 1
out("S_AM", s_am)
out("W_AM", w_am)
out("V_AM", v_am)

sd = [math.sqrt(cov[(i, i)]) for i in range(p)]
R = {}
for i in range(p):
    for j in range(p):
        a, b = max(i, j), min(i, j)
        R[(i, j)] = 1.0 if i == j else float(cov[(a, b)]) / (sd[i] * sd[j])
w_pm = []
O = pairs(p, False)
for a, (i, j) in enumerate(O):
    for (k, l) in O[:a + 1]:
        r = lambda x, y: R[(x, y)]
        w_pm.append(0.5 * r(i, j) * r(k, l) * (r(i, k) ** 2 + r(i, l) ** 2 + r(j, k) ** 2 + r(j, l) ** 2)
                    + r(i, k) * r(j, l) + r(i, l) * r(j, k)
                    - r(i, j) * (r(i, k) * r(i, l) + r(j, k) * r(j, l))
                    - r(k, l) * (r(i, k) * r(j, k) + r(i, l) * r(j, l)))
out("R", [R[(i, j)] for (i, j) in P])
out("W_PM", w_pm)
out("V_PM", [w_pm[a * (a + 1) // 2 + a] for a in range(len(O))])
out("SD", sd)
