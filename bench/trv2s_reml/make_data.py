#!/usr/bin/env python3
"""Writes l1.dat, l2.dat and reml.mdmt into the folder given (default: here): 160 groups of
about 45 cases (7200 in all) from Y = 10 + 2 W + (1.5 - 0.5 W + u1) X + u0 + e with
Var(u0) = 4, Var(u1) = 0.25, Cov = 0.3, Var(e) = 9; fixed seed."""
import math, os, random, sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
rng = random.Random(7200)
sizes = [45 + (j % 11) - 5 for j in range(160)]
sizes[-1] += 7200 - sum(sizes)
with open(os.path.join(out, "l1.dat"), "w") as l1, open(os.path.join(out, "l2.dat"), "w") as l2:
    for j, n in enumerate(sizes):
        gid = "G%03d" % (j + 1)
        w = rng.uniform(-1.0, 1.0)
        z0, z1 = rng.gauss(0, 1), rng.gauss(0, 1)
        u0 = 2.0 * z0
        u1 = 0.15 * z0 + math.sqrt(0.25 - 0.15 ** 2) * z1
        l2.write("%-4s%9.4f\n" % (gid, w))
        for _ in range(n):
            x = rng.uniform(-2.0, 2.0)
            y = 10 + 2 * w + (1.5 - 0.5 * w + u1) * x + u0 + rng.gauss(0, 3.0)
            l1.write("%-4s%10.4f%9.4f\n" % (gid, y, x))
with open(os.path.join(out, "reml.mdmt"), "w") as f:
    f.write("#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nvknown:n\ngrowthmodel:n\nnuml1var:2\nnuml2var:1\n"
            "l1fname:l1.dat\nl2fname:l2.dat\nl1format:(A4,F10.4,F9.4)\nl2format:(A4,F9.4)\nl1missing:n\n"
            "timeofdeletion:now\nmdmname:reml.mdm\n*begin l1vars\ny\nx\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n")
