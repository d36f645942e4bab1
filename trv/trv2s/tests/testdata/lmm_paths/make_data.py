#!/usr/bin/env python3
"""Crack lengths of 21 test paths, every 0.01 million cycles until they pass
1.6 or 0.12 million cycles: each path starts at 0.90 and grows as
0.9 exp(c t) with its own rate c, plus a small measurement error, the lengths
recorded to two decimals.  Under full ML the maximum of length ~ cycles with a
random intercept and slope has Tau singular (a correlation of -1).
Writes l1.dat and l2.dat.  Run: python3 make_data.py"""
import math
import random

rng = random.Random(1975)
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2:
    for path in range(1, 22):
        rate = rng.uniform(2.5, 6.0)
        l2.write("%4d %6.3f\n" % (path, rate))
        for i in range(13):
            t = 0.01 * i
            length = 0.9 * math.exp(rate * t) + (rng.gauss(0.0, 0.002) if i > 0 else 0.0)
            l1.write("%4d %5.2f %5.2f\n" % (path, round(length, 2), t))
            if length > 1.6:
                break
