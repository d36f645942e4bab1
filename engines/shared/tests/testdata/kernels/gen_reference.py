#!/usr/bin/env python3
"""Reference inverses for kernels_test.cpp, computed at 40 digits with mpmath (Debian
package python3-mpmath), independently of the C++ code.

Writes reference.txt beside this script:
    spd <n>            a positive-definite matrix: the packed lower triangle by rows,
    a ...              its packed inverse and ln det
    inverse ...
    logdet ...
    ima <n>            a general matrix A by rows and (I - A)^-1 by rows
    a ...
    inverse ...
Run: python3 gen_reference.py
"""
import os
import random

import mpmath as mp

mp.mp.dps = 40
rng = random.Random(7)


def fmt(v):
    return mp.nstr(mp.mpf(v), 25, min_fixed=-1, max_fixed=-1)


lines = []
n = 5
b = mp.matrix([[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)])
s = b * b.T + mp.eye(n) * mp.mpf("0.1")
for i in range(n):
    for j in range(n):
        s[i, j] = mp.mpf(float(s[i, j]))
for i in range(n):
    for j in range(i):
        s[j, i] = s[i, j]
si = s ** -1
lines.append("spd %d" % n)
lines.append("a " + " ".join(repr(float(s[i, j])) for i in range(n) for j in range(i + 1)))
lines.append("inverse " + " ".join(fmt(si[i, j]) for i in range(n) for j in range(i + 1)))
lines.append("logdet " + fmt(mp.log(mp.det(s))))

n = 4
a = mp.matrix([[float(rng.uniform(-0.4, 0.4)) for _ in range(n)] for _ in range(n)])
ima = (mp.eye(n) - a) ** -1
lines.append("ima %d" % n)
lines.append("a " + " ".join(repr(float(a[i, j])) for i in range(n) for j in range(n)))
lines.append("inverse " + " ".join(fmt(ima[i, j]) for i in range(n) for j in range(n)))

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "reference.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
