#!/usr/bin/env python3
"""Two-step polyserial estimates for the data sets written here, with mpmath at 30 digits.
Data: 300 cases (z, u) of a standard bivariate normal with correlation 0.5 (Python's random with
a fixed seed, Box-Muller), the ordinal variable z cut at -1, 0, 0.8 (categories 1..4), the
continuous variable x = 50 + 10 u rounded to 2 decimals.
  a.txt  all cases (4 categories);
  b.txt  category 3 reduced to its first case (dropped by the estimator: 3 categories kept);
  c.txt  categories 1, 2 -> 1 and 3, 4 -> 2 (2 categories).
Model, over the categories with more than one case (N their cases): thresholds
tau_k = PhiInv(c_k / N) from the cumulative counts; the underlying z given category k has
mean A_k = (phi(t_k-1) - phi(t_k)) / P_k and variance 1 + B_k,
B_k = (t_k-1 phi(t_k-1) - t_k phi(t_k)) / P_k - A_k^2 (truncated normal; P_k = n_k / N).
x standardized by the overall mean and SD (divisor N): per category mean d_k and variance v_k.
The normal approximation of x given category k has mean rho A_k and variance 1 + rho^2 B_k:
F(rho) = sum n_k (ln s_k + ((d_k - rho A_k)^2 + v_k) / s_k), s_k = 1 + rho^2 B_k,
rho = argmin F; G2 = F(rho) - sum n_k (ln v_k + 1); df = 2K - 3; p = 1 - F_chi2(df)(G2);
RMSEA = sqrt(max(G2/(N df) - 1/N, 0)); close-fit p = 1 - F_chi2(df, 0.01 N df)(G2).
Closed form (a.txt): rho = sum n_k d_k A_k / sum n_k A_k^2.
Run: python3 reference.py > reference.txt"""
import math, os, random
import mpmath as mp

mp.mp.dps = 30
here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240607)
cases = []
for _ in range(300):
    r1, r2 = math.sqrt(-2 * math.log(1 - rng.random())), 2 * math.pi * rng.random()
    e1, e2 = r1 * math.cos(r2), r1 * math.sin(r2)
    z, u = e1, 0.5 * e1 + math.sqrt(0.75) * e2
    k = 1 + sum(z > c for c in (-1.0, 0.0, 0.8))
    cases.append((k, round(50 + 10 * u, 2)))

seen3 = [c for c in cases if c[0] == 3][0]
sets = {
    "a": cases,
    "b": [c for c in cases if c[0] != 3 or c is seen3],
    "c": [(1 if k <= 2 else 2, x) for k, x in cases],
}
for name, data in sets.items():
    with open(os.path.join(here, name + ".txt"), "w") as out:
        for k, x in data:
            out.write(f"{k} {x:.2f}\n")

def chi2cdf(x, n):
    return mp.gammainc(mp.mpf(n) / 2, 0, x / 2, regularized=True)

def ncchi2cdf(x, n, lam):
    return mp.nsum(lambda j: mp.exp(-lam / 2) * (lam / 2) ** j / mp.factorial(j) * chi2cdf(x, n + 2 * j), [0, mp.inf])

def analyse(name, data):
    with open(os.path.join(here, name + ".txt")) as f:
        data = [(int(a), mp.mpf(b)) for a, b in (line.split() for line in f if line.strip())]
    cats = sorted({k for k, _ in data})
    kept = [k for k in cats if sum(1 for c, _ in data if c == k) > 1]
    data = [(k, x) for k, x in data if k in kept]
    N = len(data)
    xs = [x for _, x in data]
    m = sum(xs) / N
    s = mp.sqrt(sum((x - m) ** 2 for x in xs) / N)
    K = len(kept)
    n, d, v = [], [], []
    for k in kept:
        g = [(x - m) / s for c, x in data if c == k]
        mk = sum(g) / len(g)
        n.append(len(g)); d.append(mk); v.append(sum((y - mk) ** 2 for y in g) / len(g))
    cum, t = 0, [mp.ninf]
    for q in range(K - 1):
        cum += n[q]
        t.append(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(cum) / N - 1))
    t.append(mp.inf)
    pdf = lambda y: mp.mpf(0) if mp.isinf(y) else mp.npdf(y)
    ypdf = lambda y: mp.mpf(0) if mp.isinf(y) else y * mp.npdf(y)
    A, B = [], []
    for q in range(K):
        P = mp.mpf(n[q]) / N
        a = (pdf(t[q]) - pdf(t[q + 1])) / P
        A.append(a); B.append((ypdf(t[q]) - ypdf(t[q + 1])) / P - a * a)
    def F(r):
        return sum(n[q] * (mp.log(1 + r * r * B[q]) + ((d[q] - r * A[q]) ** 2 + v[q]) / (1 + r * r * B[q]))
                   for q in range(K))
    rho = mp.findroot(lambda r: mp.diff(F, r), mp.mpf("0.3"))
    g2 = F(rho) - sum(n[q] * (mp.log(v[q]) + 1) for q in range(K))
    df = 2 * K - 3
    print(name.upper() + "_N", N)
    print(name.upper() + "_RHO", mp.nstr(rho, 15))
    print(name.upper() + "_CHI2", mp.nstr(g2, 15))
    print(name.upper() + "_DF", df)
    print(name.upper() + "_P", mp.nstr(1 - chi2cdf(g2, df), 15))
    print(name.upper() + "_RMSEA", mp.nstr(mp.sqrt(max(g2 / (N * df) - mp.mpf(1) / N, 0)), 15))
    print(name.upper() + "_PCLOSE", mp.nstr(1 - ncchi2cdf(g2, df, mp.mpf("0.01") * N * df), 15))
    if name == "a":
        om = sum(n[q] * d[q] * A[q] for q in range(K)) / sum(n[q] * A[q] ** 2 for q in range(K))
        print("A_OM", mp.nstr(om, 15))

for name, data in sets.items():
    analyse(name, data)
