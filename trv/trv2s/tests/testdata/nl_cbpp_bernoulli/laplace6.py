"""The maximum of the sixth-order Laplace log-likelihood of the model
y ~ period + (1 | herd) on this folder's data (one record per animal), as
TRV2S's Laplace-6 stage defines it at the exact posterior modes (the
likelihood and its maximiser: ../nl_contraception/laplace6.py), and where
a given point stands from it.  Run: python3 laplace6.py [g0 g1 g2 g3 tau]
(writes expected_laplace6.txt, l6_*).
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "nl_contraception"))
import laplace6  # noqa: E402

rows = []
with open(os.path.join(here, "l1.dat")) as f:
    for line in f:
        unit = int(line[0:4])
        y, p2, p3, p4 = (float(line[k:k + 2]) for k in (4, 6, 8, 10))
        rows.append((unit, y, (1.0, p2, p3, p4)))
units = laplace6.read_units(rows)
points = [(label, [float(v) for v in sys.argv[1:]]) for label in ["given point"]] if len(sys.argv) == 6 else []
f, theta, se = laplace6.report("cbpp", units, [-1.4, -1.0, -1.1, -1.6, 0.42], points)
with open(os.path.join(here, "expected_laplace6.txt"), "w") as out:
    out.write("\n".join(["# name value (laplace6.py)"] + laplace6.expected_lines("l6", f, theta)) + "\n")
