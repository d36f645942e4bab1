# hs.raw with x2 replaced by x1 plus a little noise (seed 3, sd 0.1): heywood.raw, whose
# three-factor maximum-likelihood solution rests x1 and x2 on the lower bound of the uniquenesses.
import random

random.seed(3)
with open("heywood.raw", "w") as out:
    for line in open("hs.raw"):
        x = [float(v) for v in line.split()]
        x[1] = x[0] + random.gauss(0, 0.1)
        out.write(" ".join("%.6f" % v for v in x) + "\n")
