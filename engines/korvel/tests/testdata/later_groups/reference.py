# References of the two-group models of later_groups (the one-factor model of five ordinal
# BreastCancer items, polychoric matrices h1.pm and h2.pm with their asymptotic matrices, the
# odd and the even rows): the exact minima, independent of the program, of
#   WLS: sum over groups of (N_g - 1) (r - rho)' W (r - rho), r the 10 correlations below the
#        diagonal, W the inverse of the asymptotic matrix (the error variances do not enter);
#   ML:  sum of (N_g - 1) (ln|Sigma| + tr(S Sigma^-1) - ln|S| - 5);
#   ULS: sum of (N_g - 1)/(N - 2) * tr((S - Sigma)^2) / 2 (the printed fit function value);
# with Sigma_g = phi_g lambda_g lambda_g' + Theta_g. The models:
#   equal     lambda_1 = lambda_2, phi_1 = phi_2 = 1
#   free      lambda_1 = lambda_2, phi_1 = 1, phi_2 free
#   apart     lambda_1, lambda_2 free, phi_1 = phi_2 = 1
#   given     lambda_2 = 0.8 (fixed), phi = 1
#   tdequal   as equal, Theta_1 = Theta_2
# Writes expected.txt: <method>_<model>_fit, _df, _lx1 (lambda of thick in group 1), _ph2.
import struct

import numpy as np
from scipy.optimize import least_squares


def acm(path):
    b = open(path, "rb").read()
    n = struct.unpack("<ddii", b[:24])[2]
    v = np.frombuffer(b[24:24 + 8 * n], "<f8")
    m = int((np.sqrt(8 * n + 1) - 1) / 2)
    G = np.zeros((m, m))
    k = 0
    for i in range(m):
        for j in range(i + 1):
            G[i, j] = G[j, i] = v[k]
            k += 1
    return G


def pm(path):
    v = [float(t.replace("D", "E")) for t in open(path).read().split()]
    R = np.zeros((5, 5))
    k = 0
    for i in range(5):
        for j in range(i + 1):
            R[i, j] = R[j, i] = v[k]
            k += 1
    return R


p = 5
N = [342, 341]
S = [pm("h1.pm"), pm("h2.pm")]
W = [np.linalg.cholesky(np.linalg.inv(acm(f"h{g}.acm"))) for g in (1, 2)]
below = [(i, j) for i in range(p) for j in range(i)]
lower = [(i, j) for i in range(p) for j in range(i + 1)]


def unpack(t, model, theta):
    lam1 = t[:5]
    k = 5
    lam2 = lam1
    if model == "apart":
        lam2, k = t[5:10], 10
    if model == "given":
        lam2 = np.full(5, 0.8)
    phi2 = 1.0
    if model == "free":
        phi2, k = t[k], k + 1
    th = [np.zeros(5), np.zeros(5)]
    if theta:
        th = [t[k:k + 5], t[k:k + 5] if model == "tdequal" else t[k + 5:k + 10]]
    return [lam1, lam2], [1.0, phi2], th


def residuals(t, model, method):
    lam, phi, th = unpack(t, model, method != "wls")
    out = []
    for g in range(2):
        Sig = phi[g] * np.outer(lam[g], lam[g]) + np.diag(th[g])
        if method == "wls":
            r = np.array([S[g][i, j] - Sig[i, j] for i, j in below])
            out.append(np.sqrt(N[g] - 1) * W[g].T @ r)
        else:
            w = (N[g] - 1) / (sum(N) - 2)
            out.append(np.sqrt(w) * np.array([(S[g] - Sig)[i, j] * (1 if i == j else np.sqrt(2)) for i, j in lower]))
    return np.concatenate(out)


def ml(t, model):
    lam, phi, th = unpack(t, model, True)
    f = 0.0
    for g in range(2):
        Sig = phi[g] * np.outer(lam[g], lam[g]) + np.diag(th[g])
        if np.linalg.eigvalsh(Sig).min() <= 0:
            return 1e10
        f += (N[g] - 1) * (np.linalg.slogdet(Sig)[1] + np.trace(S[g] @ np.linalg.inv(Sig)) - np.linalg.slogdet(S[g])[1] - p)
    return f


def fit(model, method):
    n = {"equal": 5, "free": 6, "apart": 10, "given": 5, "tdequal": 5}[model]
    start = np.full(n, 0.8)
    if model == "free":
        start[5] = 1.0
    if method != "wls":
        start = np.r_[start, np.full(5 if model == "tdequal" else 10, 0.3)]
    if method == "ml":
        # ML as least squares of its gradient is awkward: minimise it by Newton steps on
        # the function itself, from the ULS point
        x = least_squares(residuals, start, args=(model, "uls"), xtol=1e-15, ftol=1e-15, gtol=1e-15).x
        for _ in range(60):
            h = 1e-5
            g = np.array([(ml(x + h * e, model) - ml(x - h * e, model)) / (2 * h) for e in np.eye(len(x))])
            H = np.array([[(ml(x + h * (a + b), model) - ml(x + h * (a - b), model) - ml(x - h * (a - b), model)
                            + ml(x - h * (a + b), model)) / (4 * h * h) for b in np.eye(len(x))] for a in np.eye(len(x))])
            x = x - np.linalg.solve(H, g)
        value = ml(x, model)
    else:
        f = least_squares(residuals, start, args=(model, method), xtol=1e-15, ftol=1e-15, gtol=1e-15)
        x = f.x
        value = f.fun @ f.fun if method == "wls" else 0.5 * f.fun @ f.fun
    moments = 2 * (10 if method == "wls" else 15)
    free = len(x) - (10 if method == "wls" else 0)
    if method == "wls":
        free = len(x)
    lam, phi, _ = unpack(x, model, method != "wls")
    return value, moments - free, lam[0][0], phi[1]


with open("expected.txt", "w") as out:
    for method, models in (("wls", ("equal", "free", "apart", "given")), ("ml", ("equal", "free", "apart", "tdequal")),
                           ("uls", ("equal", "free"))):
        for model in models:
            value, df, lx1, ph2 = fit(model, method)
            out.write(f"{method}_{model}_fit {value:.12g}\n{method}_{model}_df {df}\n"
                      f"{method}_{model}_lx1 {lx1:.12g}\n{method}_{model}_ph2 {ph2:.12g}\n")

# The plain-language two-group model of the later-group test (talmore_cli_test): the one-factor
# model of S1 (N 200) and of S2 = D S1 D, D = diag(2, 1, 3, 1) (N 100), loadings and error
# variances equal in both groups, the variance of the factor 1 in group 1 and free in group 2:
# the ML minimum (N_g - 1 weights) and its free variance.
S1 = np.array([[1, .6, .5, .2], [.6, 1, .45, .5], [.5, .45, 1, .3], [.2, .5, .3, 1]])
D = np.diag([2.0, 1.0, 3.0, 1.0])
S2 = D @ S1 @ D


def plain(t):
    lam, th, phi2 = t[:4], t[4:8], t[8]
    f = 0.0
    for Sg, n, phi in ((S1, 200, 1.0), (S2, 100, phi2)):
        Sig = phi * np.outer(lam, lam) + np.diag(th)
        if np.linalg.eigvalsh(Sig).min() <= 0:
            return 1e10
        f += (n - 1) * (np.linalg.slogdet(Sig)[1] + np.trace(Sg @ np.linalg.inv(Sig)) - np.linalg.slogdet(Sg)[1] - 4)
    return f


# the lowest of Newton's minima from several starts (the function has more than one)
best = None
for lam0, th0, phi0 in ((0.7, 0.5, 1.0), (1.0, 1.0, 2.0), (0.5, 2.0, 0.5), (1.5, 0.3, 1.0)):
    x = np.r_[np.full(4, lam0), np.full(4, th0), phi0]
    for _ in range(200):
        h = 1e-5
        E = np.eye(len(x))
        g = np.array([(plain(x + h * e) - plain(x - h * e)) / (2 * h) for e in E])
        H = np.array([[(plain(x + h * (a + b)) - plain(x + h * (a - b)) - plain(x - h * (a - b)) + plain(x - h * (a + b)))
                       / (4 * h * h) for b in E] for a in E])
        w, V = np.linalg.eigh(H)
        step = V @ ((V.T @ g) / np.maximum(np.abs(w), 1e-8))  # a descent direction everywhere
        while plain(x - step) > plain(x) and np.abs(step).max() > 1e-14:
            step = step / 2
        x = x - step
    if best is None or plain(x) < plain(best):
        best = x
x = best
with open("expected.txt", "a") as out:
    out.write(f"plain_free_fit {plain(x):.12g}\nplain_free_ph2 {x[8]:.12g}\n")
