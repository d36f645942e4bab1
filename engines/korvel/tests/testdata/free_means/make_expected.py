#!/usr/bin/env python3
"""Independent reference values of the free-means tests (numpy).

struct_means.ks8 is the three-factor model of the reference ../hs1939/hs1939_cfa_ml.txt written
as a structural model (ksi = visual, eta1 = textual, eta2 = speed, eta2 on eta1 and ksi) with
TY, TX, ALPHA and KAPPA free and the intercepts of the three reference variables fixed at 0.
Its latent part and its mean part are saturated, so the covariance fit is the reference's
(chi-square = (N-1) F = 85.02212) and the means are reproduced exactly:
  KAPPA = mean(x1), E(eta) = (mean(x4), mean(x7)), ALPHA = (I - B) E(eta) - GAMMA KAPPA,
  TY = mean(y) - LY E(eta), TX = mean(x) - LX KAPPA.
path.ks8 is a recursive path model y1 = g x + z1, y2 = b y1 + z2 with intercepts; ML is
least squares per equation, so g = s(y1,x)/s(x,x), b = s(y2,y1)/s(y1,y1), the error variances
are the residual variances, KAPPA = mean(x), ALPHA = mean(y) - (B y + GAMMA x) at the means;
chi-square = (N-1) F_ML with the one omitted path. The script checks that the closed forms are
a stationary point of F_ML with the mean term (central differences).

Run: python3 make_expected.py  (writes expected.txt)
"""
import os
import re

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REF = os.path.join(HERE, "..", "hs1939")


def command_means(name):
    """The ME line of a command file (variables in the order of its LA line)."""
    text = open(os.path.join(HERE, name)).read().split("\n")
    return np.array([float(v) for v in text[text.index("ME") + 1].split()])


out = {}

# --- struct_means.ks8
est, chisq = {}, None
lines = open(os.path.join(REF, "hs1939_cfa_ml.txt")).read().split("\n")
chisq = float(lines[2].split()[0])
for line in lines:
    if line.startswith("## Completely"):
        break
    m = re.match(r"\s*(\w+)\s+(=~|~~)\s+(\w+)\s+(\S+)", line)
    if m:
        est[(m.group(1), m.group(2), m.group(3))] = float(m.group(4))
lam = lambda f, x: est[(f, "=~", x)]
cov = lambda a, b: est.get((a, "~~", b), est.get((b, "~~", a)))
pv = cov("visual", "visual")
g1 = cov("textual", "visual") / pv
c = np.array([[cov("textual", "textual"), cov("textual", "visual")],
              [cov("textual", "visual"), pv]])
b, g2 = np.linalg.solve(c, np.array([cov("speed", "textual"), cov("speed", "visual")]))
ly = np.array([[1, 0], [lam("textual", "x5"), 0], [lam("textual", "x6"), 0],
               [0, 1], [0, lam("speed", "x8")], [0, lam("speed", "x9")]])
lx = np.array([[1], [lam("visual", "x2")], [lam("visual", "x3")]])
be = np.array([[0, 0], [b, 0]])
ga = np.array([[g1], [g2]])
mean = command_means("struct_means.ks8")  # x1 ... x9
ybar, xbar = mean[3:9], mean[0:3]
ka = xbar[0:1]
eeta = np.array([ybar[0], ybar[3]])
al = (np.eye(2) - be) @ eeta - ga @ ka
ty = ybar - ly @ eeta
tx = xbar - lx @ ka
assert abs(ty[0]) < 1e-12 and abs(ty[3]) < 1e-12 and abs(tx[0]) < 1e-12
out["struct.chisq"] = [chisq]
out["struct.ty"], out["struct.tx"] = ty, tx
out["struct.al"], out["struct.ka"] = al, ka

# --- path.ks8
s = np.array([[2.0, 0.8, 0.5], [0.8, 1.5, 0.6], [0.5, 0.6, 1.0]])  # y1 y2 x
mbar = command_means("path.ks8")
n = 100 - 1
g = s[0, 2] / s[2, 2]
bb = s[1, 0] / s[0, 0]
ph = s[2, 2]
ps1 = s[0, 0] - g * g * ph
ps2 = s[1, 1] - bb * bb * s[0, 0]
kap = mbar[2]
alp = np.array([mbar[0] - g * kap, mbar[1] - bb * mbar[0]])


def implied(t):
    b_, g_, ph_, p1, p2, a1, a2, k = t
    a = np.linalg.inv(np.array([[1, 0], [-b_, 1]]))
    gam = np.array([[g_], [0.0]])
    cyy = a @ (gam * ph_ @ gam.T + np.diag([p1, p2])) @ a.T
    cyx = a @ gam * ph_
    sig = np.block([[cyy, cyx], [cyx.T, np.array([[ph_]])]])
    mu = np.concatenate([a @ (np.array([a1, a2]) + gam[:, 0] * k), [k]])
    return sig, mu


def fml(t):
    sig, mu = implied(t)
    d = mbar - mu
    si = np.linalg.inv(sig)
    return (np.log(np.linalg.det(sig)) + np.trace(s @ si) - np.log(np.linalg.det(s)) - 3
            + d @ si @ d)


theta = np.array([bb, g, ph, ps1, ps2, alp[0], alp[1], kap])
h = 1e-6
grad = [(fml(theta + h * e) - fml(theta - h * e)) / (2 * h) for e in np.eye(len(theta))]
assert max(abs(v) for v in grad) < 1e-8, grad
out["path.chisq"] = [n * fml(theta)]
out["path.be"] = [0.0, 0.0, bb, 0.0]
out["path.ga"] = [g, 0.0]
out["path.ph"] = [ph]
out["path.ps"] = [ps1, 0.0, ps2]  # packed, as the file holds a diagonal PS
out["path.al"], out["path.ka"] = alp, [kap]

with open(os.path.join(HERE, "expected.txt"), "w") as f:
    f.write("# name, then its values in file order\n")
    for k, v in out.items():
        f.write(k + " " + " ".join("%.10g" % x for x in v) + "\n")
