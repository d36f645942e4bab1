# hs.raw with one test replaced by another plus noise (seed 1, sd 0.5): pair78.raw (x8 from x7)
# and pair45.raw (x5 from x4), whose decision tables factor_pairs.R checks.
import random

for name, source, target in (("pair78.raw", 6, 7), ("pair45.raw", 3, 4)):
    random.seed(1)
    with open(name, "w") as out:
        for line in open("hs.raw"):
            x = [float(v) for v in line.split()]
            x[target] = x[source] + random.gauss(0, 0.5)
            out.write(" ".join("%.6f" % v for v in x) + "\n")
