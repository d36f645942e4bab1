# factanal's three-factor solution of heywood.raw (make_heywood.py) with the lower bound 0.005 of
# the uniquenesses: x1 and x2 rest on it; the uniqueness of x4 is 0.2808 and the statistic 42.26.
f <- factanal(read.table("heywood.raw"), 3, lower = 0.005)
print(round(f$uniquenesses, 5))
print(f$STATISTIC, digits = 8)
# the diagonal of the loadings times their transpose plus the uniquenesses: 1.0007 for x1 and x2
print(rowSums(unclass(f$loadings)^2) + f$uniquenesses, digits = 6)
