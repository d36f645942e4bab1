#!/usr/bin/env python3
"""Writes the variance-known fixture: 13 effect sizes (log risk ratios of
published two-arm trials) with their known sampling variances and one
level-2 predictor (absolute latitude), the MDM creation template, and
expected.txt with the REML estimates of the random-effects meta-regression
d_j = g0 + g1 LAT_j + u_j + e_j, e_j ~ N(0, v_j), u_j ~ N(0, tau),
computed here by maximising the restricted likelihood directly (golden
section on tau, GLS for the gammas) in mpmath arithmetic.
"""
import os

import mpmath as mp

mp.mp.dps = 30
here = os.path.dirname(os.path.abspath(__file__))

# treated events, treated non-events, control events, control non-events, latitude
trials = [
    (4, 119, 11, 128, 44), (6, 300, 29, 274, 55), (3, 228, 11, 209, 42), (62, 13536, 248, 12619, 52),
    (33, 5036, 47, 5761, 13), (180, 1361, 372, 1079, 44), (8, 2537, 10, 619, 19), (505, 87886, 499, 87892, 13),
    (29, 7470, 45, 7232, 27), (17, 1699, 65, 1600, 42), (186, 50448, 141, 27197, 18), (5, 2493, 3, 2338, 33),
    (27, 16886, 29, 17825, 33),
]
rows = []
for k, (a, b, c, d, lat) in enumerate(trials):
    y = mp.log((mp.mpf(a) / (a + b)) / (mp.mpf(c) / (c + d)))
    v = mp.mpf(1) / a - mp.mpf(1) / (a + b) + mp.mpf(1) / c - mp.mpf(1) / (c + d)
    rows.append(("T%02d" % (k + 1), float("%.6f" % y), float("%.6f" % v), float(lat)))

with open(os.path.join(here, "trials.dat"), "w") as f:
    for gid, y, v, lat in rows:
        f.write("%-4s%12.6f%12.6f%12.6f\n" % (gid, y, v, lat))
with open(os.path.join(here, "vk.mdmt"), "w") as f:
    f.write("#TRV2 MDM CREATION TEMPLATE\nvknown:y\nrawdattype:ascii\nnuml1var:1\nnuml2var:1\nl1fname:trials.dat\n"
            "l2fname:\nl1format:(A4,3F12.6)\nl2format:\nmdmname:vk.mdm\n*begin l1vars\nd\n*end l1vars\n"
            "*begin l2vars\nlat\n*end l2vars\n")

ys = [mp.mpf(r[1]) for r in rows]
vs = [mp.mpf(r[2]) for r in rows]
xs = [mp.mpf(r[3]) for r in rows]


def gls(tau):
    w = [1 / (v + tau) for v in vs]
    s0, s1, s2 = sum(w), sum(wi * x for wi, x in zip(w, xs)), sum(wi * x * x for wi, x in zip(w, xs))
    t0, t1 = sum(wi * y for wi, y in zip(w, ys)), sum(wi * x * y for wi, x, y in zip(w, xs, ys))
    det = s0 * s2 - s1 * s1
    g0, g1 = (s2 * t0 - s1 * t1) / det, (s0 * t1 - s1 * t0) / det
    return g0, g1, det, (s2 / det, -s1 / det, s0 / det)


def restricted_loglik(tau):
    g0, g1, det, _ = gls(tau)
    q = sum((y - g0 - g1 * x) ** 2 / (v + tau) for y, x, v in zip(ys, xs, vs))
    return -0.5 * (sum(mp.log(v + tau) for v in vs) + mp.log(det) + q)


lo, hi = mp.mpf(0), mp.mpf(2)
golden = (mp.sqrt(5) - 1) / 2
for _ in range(200):
    a, b = hi - golden * (hi - lo), lo + golden * (hi - lo)
    if restricted_loglik(a) > restricted_loglik(b):
        hi = b
    else:
        lo = a
tau = (lo + hi) / 2
g0, g1, _, cov = gls(tau)
with open(os.path.join(here, "expected.txt"), "w") as f:
    f.write("# name value (make_fixture.py)\n")
    f.write("tau %s\n" % mp.nstr(tau, 15))
    f.write("gamma0 %s\ngamma1 %s\n" % (mp.nstr(g0, 15), mp.nstr(g1, 15)))
    f.write("se0 %s\nse1 %s\n" % (mp.nstr(mp.sqrt(cov[0]), 15), mp.nstr(mp.sqrt(cov[2]), 15)))
    f.write("restricted_loglik %s\n" % mp.nstr(restricted_loglik(tau), 15))
