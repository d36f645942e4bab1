#!/usr/bin/env python3
"""Independent reference values of the matrix-file tests (numpy).

struct.ks8 refits the three-factor model of the reference ../hs1939/hs1939_cfa_ml.txt as a
structural model: ksi = visual (x1-x3), eta1 = textual (x4-x6), eta2 = speed (x7-x9),
eta1 = g1 ksi + z1, eta2 = b eta1 + g2 ksi + z2. The latent part is saturated, so the model is
the same model: its loadings and error variances are the reference's, and PHI, GAMMA, BETA and
PSI are the regressions among the reference's factor covariances. From them:
  - every parameter matrix as the files hold it (LY, LX, BE, GA full by rows; PH, PS, TE, TD
    packed lower triangles);
  - EC, the covariance matrix of the 21 estimates: the inverse of the expected information
    (n/2) D' (S^-1 x S^-1) D of the ML fit at the reference estimates, n = N - 1 = 300, D the
    derivatives of the implied covariances (central differences), packed by rows in the
    order of the parameter numbers;
  - RM, the factor-score regressions Cov(latent, z) Sigma^-1, rows eta1, eta2, then ksi;
  - the implied covariances of the etas, packed (the MSF's derived records).
means.ks8 adds the sample means of hs1939.dat with TY and TX free and ALPHA = (0.5, -0.25),
KAPPA = 0.75 fixed: the mean part is saturated, so TX = mean(x) - LX KAPPA and
TY = mean(y) - LY (I - B)^-1 (ALPHA + GAMMA KAPPA); the etas' means are
(I - B)^-1 (ALPHA + GAMMA KAPPA).

Run: python3 make_expected.py  (writes expected.txt)
"""
import os
import re

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REF = os.path.join(HERE, "..", "hs1939")
DATA = os.path.join(HERE, "..", "..", "..", "..", "..", "examples")

est = {}
for line in open(os.path.join(REF, "hs1939_cfa_ml.txt")):
    if line.startswith("## Completely"):
        break
    m = re.match(r"\s*(\w+)\s+(=~|~~)\s+(\w+)\s+(\S+)", line)
    if m:
        est[(m.group(1), m.group(2), m.group(3))] = float(m.group(4))

lam = lambda f, x: est[(f, "=~", x)]
err = lambda x: est[(x, "~~", x)]
fac = ["visual", "textual", "speed"]
phi = np.zeros((3, 3))
for i, a in enumerate(fac):
    for j, b in enumerate(fac):
        phi[i, j] = est.get((a, "~~", b), est.get((b, "~~", a)))

# structural parameters from the factor covariances (v visual, t textual, s speed)
pv = phi[0, 0]
g1 = phi[1, 0] / pv
ps1 = phi[1, 1] - g1 * g1 * pv
c = np.array([[phi[1, 1], phi[1, 0]], [phi[1, 0], phi[0, 0]]])
b, g2 = np.linalg.solve(c, np.array([phi[2, 1], phi[2, 0]]))
ps2 = phi[2, 2] - np.array([b, g2]) @ c @ np.array([b, g2])

# parameter vector in the order of the parameter numbers
names = ["LY21", "LY31", "LY52", "LY62", "LX21", "LX31", "BE21", "GA11", "GA21", "PH11",
         "PS11", "PS22"] + ["TE%d" % i for i in range(1, 7)] + ["TD%d" % i for i in range(1, 4)]
theta0 = np.array([lam("textual", "x5"), lam("textual", "x6"), lam("speed", "x8"),
                   lam("speed", "x9"), lam("visual", "x2"), lam("visual", "x3"), b, g1, g2, pv,
                   ps1, ps2] + [err("x%d" % k) for k in (4, 5, 6, 7, 8, 9)] +
                  [err("x%d" % k) for k in (1, 2, 3)])


def matrices(t):
    ly = np.array([[1, 0], [t[0], 0], [t[1], 0], [0, 1], [0, t[2]], [0, t[3]]], float)
    lx = np.array([[1], [t[4]], [t[5]]], float)
    be = np.array([[0, 0], [t[6], 0]], float)
    ga = np.array([[t[7]], [t[8]]], float)
    ph = np.array([[t[9]]], float)
    ps = np.diag([t[10], t[11]])
    te = np.diag(t[12:18])
    td = np.diag(t[18:21])
    return ly, lx, be, ga, ph, ps, te, td


def implied(t):
    ly, lx, be, ga, ph, ps, te, td = matrices(t)
    a = np.linalg.inv(np.eye(2) - be)
    ceta = a @ (ga @ ph @ ga.T + ps) @ a.T
    cek = a @ ga @ ph
    lat = np.block([[ceta, cek], [cek.T, ph]])
    lam_all = np.block([[ly, np.zeros((6, 1))], [np.zeros((3, 2)), lx]])
    sig = lam_all @ lat @ lam_all.T + np.block([[te, np.zeros((6, 3))], [np.zeros((3, 6)), td]])
    return sig, lat, lam_all


sig, lat, lam_all = implied(theta0)
si = np.linalg.inv(sig)
h = 1e-6
d = []
for k in range(len(theta0)):
    tp, tm = theta0.copy(), theta0.copy()
    tp[k] += h
    tm[k] -= h
    d.append((implied(tp)[0] - implied(tm)[0]) / (2 * h))
n = 300.0
info = np.array([[0.5 * n * np.trace(si @ d[i] @ si @ d[j]) for j in range(len(d))]
                 for i in range(len(d))])
ec = np.linalg.inv(info)

rm = lat @ lam_all.T @ si


def packed(m):
    return [m[i, j] for i in range(m.shape[0]) for j in range(i + 1)]


ly, lx, be, ga, ph, ps, te, td = matrices(theta0)
# ps is written as the packed triangle of its descriptor (the zero covariance included)
out = {
    "ly": ly.ravel().tolist(), "lx": lx.ravel().tolist(), "be": be.ravel().tolist(),
    "ga": ga.ravel().tolist(), "ph": packed(ph), "ps": packed(ps), "te": packed(te),
    "td": packed(td), "ec": packed(ec), "rm": rm.ravel().tolist(),
    "etacov": packed(lat[0:2, 0:2]),
}

# the mean structure of means.ks8
data = np.loadtxt(os.path.join(DATA, "hs1939.dat"))
mean = data.mean(axis=0)
ybar, xbar = mean[3:9], mean[0:3]
al, ka = np.array([0.5, -0.25]), np.array([0.75])
eeta = np.linalg.inv(np.eye(2) - be) @ (al + ga @ ka)
out["ty"] = (ybar - ly @ eeta).tolist()
out["tx"] = (xbar - lx @ ka).tolist()
out["al"] = al.tolist()
out["ka"] = ka.tolist()
# the implied means of the etas (the MSF's code-14 records of means.ks8)
out["etamean"] = eeta.tolist()

with open(os.path.join(HERE, "expected.txt"), "w") as f:
    f.write("# file name, then its values in file order\n")
    f.write("# sample means x1..x9: " + " ".join("%.7f" % v for v in mean) + "\n")
    for k, v in out.items():
        f.write(k + (".dat " if k not in ("etacov", "etamean") else " ") + " ".join("%.10g" % x for x in v) + "\n")
