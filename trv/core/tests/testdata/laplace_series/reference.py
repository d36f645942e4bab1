# Exact posterior quantities of one Bernoulli unit with a random intercept,
# by numerical integration (trapezoid rule on +-12 posterior standard
# deviations, 40001 points), for the Laplace-series tests.
# Unit: linear predictors eta_i + u, outcomes y_i, u ~ N(0, tau).
# Writes expected.txt: the mode, v = 1/(-d2 log posterior at the mode),
# the fitted means at the mode, and
#   F     = integral of exp(l(u) - l(mode)) / sqrt(2 pi v)
#   shift = E[u] - mode,  second = E[(u - mode)^2],  emu_i = E[mu_i(u)].
# Run: /usr/bin/python3 reference.py
import math

eta = [-1.0, 0.3, 0.8, -0.2, 1.5, -2.0, 0.1]
y = [0, 1, 1, 0, 1, 0, 1]
tau = 0.5


def mu(x):
    return 1.0 / (1.0 + math.exp(-x))


def logpost(u):
    return sum(yi * (e + u) - math.log1p(math.exp(e + u)) for e, yi in zip(eta, y)) - u * u / (2.0 * tau)


mode = 0.0
for _ in range(100):
    g = sum(yi - mu(e + mode) for e, yi in zip(eta, y)) - mode / tau
    h = sum(mu(e + mode) * (1.0 - mu(e + mode)) for e in eta) + 1.0 / tau
    mode += g / h
h = sum(mu(e + mode) * (1.0 - mu(e + mode)) for e in eta) + 1.0 / tau
v = 1.0 / h

n = 40001
lo, hi = mode - 12.0 * math.sqrt(v), mode + 12.0 * math.sqrt(v)
dx = (hi - lo) / (n - 1)
z = m1 = m2 = 0.0
emu = [0.0] * len(eta)
top = logpost(mode)
for i in range(n):
    x = lo + i * dx
    w = math.exp(logpost(x) - top) * (0.5 if i in (0, n - 1) else 1.0)
    z += w
    m1 += w * (x - mode)
    m2 += w * (x - mode) ** 2
    for k, e in enumerate(eta):
        emu[k] += w * mu(e + x)

with open("expected.txt", "w") as out:
    out.write("# name values (reference.py)\n")
    out.write("mode %.17g\n" % mode)
    out.write("v %.17g\n" % v)
    out.write("mu " + " ".join("%.17g" % mu(e + mode) for e in eta) + "\n")
    out.write("F %.17g\n" % (z * dx / math.sqrt(2.0 * math.pi * v)))
    out.write("shift %.17g\n" % (m1 / z))
    out.write("second %.17g\n" % (m2 / z))
    out.write("emu " + " ".join("%.17g" % (m / z) for m in emu) + "\n")
