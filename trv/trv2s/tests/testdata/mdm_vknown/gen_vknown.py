#!/usr/bin/env python3
"""Writes the variance-known fixture: vk.dat (ID, 2 statistics, their 3
sampling (co)variances, 1 level-2 value, read with (A6,6F8.3)), the console
answers responses.txt, and expected_vknown.txt with the values each group
record must hold."""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(7)
rows = []
for j in range(1, 6):
    d1, d2 = rng.uniform(-1, 1), rng.uniform(-1, 1)
    v11, v22 = rng.uniform(0.05, 0.3), rng.uniform(0.05, 0.3)
    v21 = rng.uniform(-0.02, 0.02)
    z = rng.uniform(0, 10)
    rows.append(("site%02d" % j, [float("%8.3f" % v) for v in (d1, d2, v11, v21, v22, z)]))
with open(os.path.join(here, "vk.dat"), "w") as f:
    for gid, values in rows:
        f.write("%-6s" % gid + "".join("%8.3f" % v for v in values) + "\n")
with open(os.path.join(here, "responses.txt"), "w") as f:
    f.write("y\ny\n2\n1\nd1\nd2\nz\n(A6,6F8.3)\nvk.dat\nvk.mdm\n")
with open(os.path.join(here, "expected_vknown.txt"), "w") as f:
    f.write("# J, then per group: stored ID (upper case, right-justified in 12) and its 6 values\n")
    f.write("%d\n" % len(rows))
    for gid, values in rows:
        f.write("%12s|%s\n" % (gid.upper(), " ".join(repr(v) for v in values)))
