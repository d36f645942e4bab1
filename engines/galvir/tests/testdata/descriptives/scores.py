# Raw normal scores of categories (descriptives_test.cpp): the mean over a category's ranks c of
# the normal quantiles of c/N, divided by its weighted frequency (the last rank, c = N, counts
# with the quantile 9, as the engine's quantile function gives it at 1).
#  1. a category of weighted frequency 2.7 among N = 3.7: ranks 1 and 2;
#  2. N = 100000 in categories of 20000, 50000 and 30000 cases: every rank summed.
from statistics import NormalDist

q = NormalDist().inv_cdf
n = 3.7
print((q(1 / n) + q(2 / n)) / 2.7)
N = 100000
r = 0
for m in (20000, 50000, 30000):
    s = sum(q(c / N) if c < N else 9.0 for c in range(r + 1, r + m + 1))
    print("%.15g" % (s / m))
    r += m
