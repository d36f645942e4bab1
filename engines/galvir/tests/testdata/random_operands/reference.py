# Reference values for the random operands of NE expressions and for chiinv.
# Uniform numbers: seed <- 16807 * seed mod (2^31 - 1), value = seed * 4.656612875E-10.
# Chi-square quantiles from closed forms of the upper tail Q(x; n), solved by bisection:
#   n = 1: Q = erfc(sqrt(x/2));  n = 2: Q = exp(-x/2);  n = 3: Q = erfc(sqrt(x/2)) + sqrt(2x/pi) exp(-x/2)
# Normal quantiles from the standard library.
import math
from statistics import NormalDist

def randa(seed):
    seed = 16807 * seed % 2147483647
    return seed, seed * 4.656612875e-10

def q(n, x):
    if n == 1:
        return math.erfc(math.sqrt(x / 2))
    if n == 2:
        return math.exp(-x / 2)
    if n == 3:
        return math.erfc(math.sqrt(x / 2)) + math.sqrt(2 * x / math.pi) * math.exp(-x / 2)
    raise ValueError(n)

def density(n, x, h=1e-6):
    return (q(n, x - h) - q(n, x + h)) / (2 * h)

def quantile(n, p):
    lo, hi = 0.0, 200.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if q(n, mid) > p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2

print('# chiinv: n p x tolerance (1e-5 band on the probability / density, plus single precision)')
for n, p in [(1, 0.01), (2, 0.05), (2, 0.5), (3, 0.9), (3, 0.3)]:
    x = quantile(n, p)
    print(n, p, repr(x), 2e-5 / density(n, x) + 1e-6 * x)

print('# seed 123456789: the next three uniform numbers')
seed = 123456789
us = []
for _ in range(3):
    seed, u = randa(seed)
    us.append(u)
    print(seed, repr(u))
print('# NRAND of the first, URAND of the second, CRAND(3) of the third')
print(repr(NormalDist().inv_cdf(us[0])), repr(us[1]), repr(quantile(3, us[2])),
      2e-5 / density(3, quantile(3, us[2])))
