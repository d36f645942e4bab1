# Raw normal score of a category of weighted frequency 2.7 among N = 3.7 (descriptives_test.cpp):
# the mean over its two ranks of the normal quantiles of rank/N, divided by 2.7.
from statistics import NormalDist

n = 3.7
print((NormalDist().inv_cdf(1 / n) + NormalDist().inv_cdf(2 / n)) / 2.7)
