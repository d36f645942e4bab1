#!/usr/bin/env python3
# Expected moments of raw.ks8 (N - 1 sample covariances, means), in exact rational
# arithmetic, and the byte layout of its system data file written with struct.
import struct
from fractions import Fraction as F

x = [[1, 2, 3], [2, 4, 1], [3, 5, 2], [4, 4, 5], [5, 7, 4]]
n, p = len(x), len(x[0])
mean = [F(sum(r[i] for r in x), n) for i in range(p)]
cov = [[sum((r[i] - mean[i]) * (r[j] - mean[j]) for r in x) / (n - 1) for j in range(p)]
       for i in range(p)]
packed = [float(cov[i][j]) for i in range(p) for j in range(i + 1)]
means = [float(m) for m in mean]

blob = b"KORVEL SYSTEM DATA FILE".ljust(64)
blob += struct.pack("<ii", (n - 1) + 1, p)
blob += b"".join(("VAR %d" % (i + 1)).rjust(8).encode() for i in range(p))
blob += struct.pack("<%dd" % len(packed), *packed)
blob += struct.pack("<%dd" % p, *means)
blob += struct.pack("<i", 0) + b" " * 192

with open("expected.txt", "w") as f:
    f.write("bytes %d\n" % len(blob))
    f.write("covariances " + " ".join(repr(v) for v in packed) + "\n")
    f.write("means " + " ".join(repr(v) for v in means) + "\n")
with open("expected.dsf", "wb") as f:
    f.write(blob)
