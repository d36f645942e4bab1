# References of the WLS base of the self-check table (wls.ks8: the two-equation model of
# wls1.cm with the asymptotic matrix wls1.acm; wls2.* is the same with income times 1000 and
# students times 10^4), independent of the program: the minimum of (s - sigma)' W (s - sigma),
# W = Gamma^-1, times N - 1, and the coefficient of str; the independence model, the diagonal
# Sigma that minimises the same function (in closed form: it is linear in the diagonal).
# DWLS (dw.ks8) the same with the diagonal weight 1 / Gamma_kk, the residuals of the whole
# matrix weighed (an off-diagonal one twice, as ULS weighs them): its coefficient of str, its
# "Minimum Fit Function Value" (half the minimum of that sum) and the t-value of the
# coefficient with the standard errors of the sandwich A^-1 B A^-1 / (N - 1), A = D'WD,
# B = D'W Gamma W D.
# Writes wls_expected.txt.
import numpy as np
from scipy.optimize import least_squares


def packed(path, skip=0):
    return np.array([float(t.replace("D", "E")) for t in open(path).read().split()[skip:]])


n = 80
p = 4
rows = [(i, j) for i in range(p) for j in range(i + 1)]
S = np.zeros((p, p))
for k, (i, j) in enumerate(rows):
    S[i, j] = S[j, i] = packed("wls1.cm")[k]
G = np.zeros((10, 10))
a = packed("wls1.acm", 1)
k = 0
for i in range(10):
    for j in range(i + 1):
        G[i, j] = G[j, i] = a[k]
        k += 1
W = np.linalg.inv(G)
L = np.linalg.cholesky(W)
s = np.array([S[i, j] for i, j in rows])


def sigma(t):
    B = np.array([[0, 0], [t[0], 0]])
    Gm = np.array([[0, t[1]], [t[2], 0]])
    ph = np.array([[t[3], t[4]], [t[4], t[5]]])
    A = np.linalg.inv(np.eye(2) - B)
    yy = A @ (Gm @ ph @ Gm.T + np.diag(t[6:8])) @ A.T
    yx = A @ Gm @ ph
    M = np.block([[yy, yx], [yx.T, ph]])
    return np.array([M[i, j] for i, j in rows])


start = np.array([-1, S[3, 0] / S[3, 3], S[2, 1] / S[2, 2], S[2, 2], S[3, 2], S[3, 3], S[0, 0], S[1, 1]])
scale = np.abs(start)
fit = least_squares(lambda u: L.T @ (s - sigma(u * scale)), start / scale, xtol=1e-15, ftol=1e-15, gtol=1e-15)
t = fit.x * scale
r = s - sigma(t)
X = np.zeros((10, p))
for c in range(p):
    X[rows.index((c, c)), c] = 1.0
d = np.linalg.solve(X.T @ W @ X, X.T @ W @ s)
ri = s - X @ d
Wd = np.diag([(1.0 if i == j else 2.0) / G[k, k] for k, (i, j) in enumerate(rows)])
Ld = np.sqrt(Wd)
dw = least_squares(lambda u: Ld @ (s - sigma(u * scale)), start / scale, xtol=1e-15, ftol=1e-15, gtol=1e-15)
td = dw.x * scale
rd = s - sigma(td)
h = 1e-6
D = np.column_stack([(sigma(td + h * e) - sigma(td - h * e)) / (2 * h) for e in np.eye(len(td))])
A = D.T @ Wd @ D
B = D.T @ Wd @ G @ Wd @ D
cov = np.linalg.inv(A) @ B @ np.linalg.inv(A) / (n - 1)
with open("wls_expected.txt", "w") as out:
    out.write(f"dwls_be {td[0]:.12g}\n")
    out.write(f"dwls_fmin2 {0.5 * rd @ Wd @ rd:.12g}\n")
    out.write(f"dwls_t_be {td[0] / np.sqrt(cov[0, 0]):.12g}\n")
    out.write(f"wls_chisq {(n - 1) * r @ W @ r:.12g}\n")
    out.write(f"wls_be {t[0]:.12g}\n")
    out.write(f"wls_chiind {(n - 1) * ri @ W @ ri:.12g}\n")
