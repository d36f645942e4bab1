"""The maximum of the sixth-order Laplace log-likelihood of the model
tumour ~ rx + female + (1 | litter) on survival::rats (300 rats in 100
litters; this folder's l1.dat), as TRV2S's Laplace-6 stage defines it at
the exact posterior modes (the likelihood and its maximiser:
../nl_contraception/laplace6.py).  Run: python3 laplace6.py (writes
expected_laplace6.txt, l6_*).
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "nl_contraception"))
import laplace6  # noqa: E402

rows = []
with open(os.path.join(here, "l1.dat")) as f:
    for line in f:
        unit = line[0:3]
        y, rx, female = (float(line[k]) for k in (4, 6, 8))
        rows.append((unit, y, (1.0, rx, female)))
units = laplace6.read_units(rows)
f, theta, se = laplace6.report("rats", units, [-5.0, 1.0, 3.5, 1.0], [])
with open(os.path.join(here, "expected_laplace6.txt"), "w") as out:
    out.write("\n".join(["# name value (laplace6.py)"] + laplace6.expected_lines("l6", f, theta)) + "\n")
