"""Maximum-likelihood estimates of fixed.ks8, written to expected.txt.

Three factors with unit variances, TD(1,1) fixed at 0.6, LX(5,2) = LX(6,2) and
LX(9,3) = 0.9 LX(8,3). F = log|Sigma| + tr(S Sigma^-1) - log|S| - p, minimised by BFGS
with central-difference gradients; chi-square = (N - 1) F.
"""
import numpy as np

S_LOWER = """1.36289771
0.40872922 1.38638981
0.58183234 0.45256748 1.27911441
0.50651777 0.20961974 0.20886352 1.3551667
0.44208425 0.21179471 0.11267061 1.1014119 1.6653184
0.45632416 0.24836974 0.24492267 0.8985007 1.0179058 1.2003462
0.08504796 -0.09707352 0.08863631 0.2204750 0.1434762 0.1445586 1.18708326
0.26471711 0.11002492 0.21303038 0.1260120 0.1812072 0.1659824 0.53702936 1.0253894
0.45986636 0.24482284 0.37509876 0.2441739 0.2962255 0.2367836 0.37454153 0.4588410 1.0183872"""
N = 301
S = np.zeros((9, 9))
for i, row in enumerate(S_LOWER.splitlines()):
    for j, v in enumerate(row.split()):
        S[i, j] = S[j, i] = float(v)
p = 9
_, logdetS = np.linalg.slogdet(S)


def unpack(t):
    lx = np.zeros((9, 3))
    lx[0, 0], lx[1, 0], lx[2, 0] = t[0:3]
    lx[3, 1], lx[4, 1], lx[5, 1] = t[3], t[4], t[4]
    lx[6, 2], lx[7, 2], lx[8, 2] = t[5], t[6], 0.9 * t[6]
    ph = np.eye(3)
    ph[1, 0] = ph[0, 1] = t[7]
    ph[2, 0] = ph[0, 2] = t[8]
    ph[2, 1] = ph[1, 2] = t[9]
    td = np.diag(np.concatenate(([0.6], t[10:18])))
    return lx, ph, td


def f(t):
    lx, ph, td = unpack(t)
    sigma = lx @ ph @ lx.T + td
    sign, logdet = np.linalg.slogdet(sigma)
    if sign <= 0:
        return np.inf
    return logdet + np.trace(S @ np.linalg.inv(sigma)) - logdetS - p


def grad(t, h=1e-6):
    g = np.zeros_like(t)
    for k in range(len(t)):
        e = np.zeros_like(t)
        e[k] = h
        g[k] = (f(t + e) - f(t - e)) / (2 * h)
    return g


t = np.array([0.8, 0.5, 0.6, 0.9, 0.9, 0.6, 0.7, 0.4, 0.4, 0.3] + [0.6] * 8)
H = np.eye(len(t))
g = grad(t)
for _ in range(2000):
    d = -H @ g
    step, f0 = 1.0, f(t)
    while f(t + step * d) > f0 + 1e-4 * step * (g @ d):
        step /= 2
        if step < 1e-12:
            break
    s = step * d
    t_new = t + s
    g_new = grad(t_new)
    y = g_new - g
    if y @ s > 1e-14:
        rho = 1.0 / (y @ s)
        I = np.eye(len(t))
        H = (I - rho * np.outer(s, y)) @ H @ (I - rho * np.outer(y, s)) + rho * np.outer(s, s)
    t, g = t_new, g_new
    if np.max(np.abs(g)) < 1e-10:
        break

names = ["lx11", "lx21", "lx31", "lx42", "lx52", "lx73", "lx83", "ph21", "ph31", "ph32"] + [
    "td%d" % i for i in range(2, 10)]
with open("expected.txt", "w") as out:
    out.write("# written by make_expected.py\n")
    out.write("fit %.10f\n" % f(t))
    out.write("chi_square %.10f\n" % ((N - 1) * f(t)))
    for n, v in zip(names, t):
        out.write("%s %.10f\n" % (n, v))
