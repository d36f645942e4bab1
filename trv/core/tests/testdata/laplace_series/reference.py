# Exact posterior quantities of one Bernoulli unit and one count unit (with
# exposures) with a random intercept,
# by numerical integration (trapezoid rule on +-12 posterior standard
# deviations, 40001 points), for the Laplace-series tests.
# Unit: linear predictors eta_i + u, outcomes y_i, u ~ N(0, tau).
# Writes expected.txt: the mode, v = 1/(-d2 log posterior at the mode),
# the fitted means at the mode (counts: exp(eta_i + mode), without the
# exposure), and
#   F     = integral of exp(l(u) - l(mode)) / sqrt(2 pi v)
#   shift = E[u] - mode,  second = E[(u - mode)^2],  emu_i = E[mu_i(u)].
# The count unit's names start with "count_".
# Run: /usr/bin/python3 reference.py
import math

def unit(eta, y, tau, exposure, prefix, out):
    count = exposure is not None

    def mean(x):
        return math.exp(x) if count else 1.0 / (1.0 + math.exp(-x))

    def logpost(u):
        if count:
            s = sum(yi * (e + u) - m * math.exp(e + u) for e, yi, m in zip(eta, y, exposure))
        else:
            s = sum(yi * (e + u) - math.log1p(math.exp(e + u)) for e, yi in zip(eta, y))
        return s - u * u / (2.0 * tau)

    def curvature(u):
        if count:
            return sum(m * math.exp(e + u) for e, m in zip(eta, exposure)) + 1.0 / tau
        return sum(mean(e + u) * (1.0 - mean(e + u)) for e in eta) + 1.0 / tau

    mode = 0.0
    for _ in range(100):
        if count:
            g = sum(yi - m * math.exp(e + mode) for e, yi, m in zip(eta, y, exposure)) - mode / tau
        else:
            g = sum(yi - mean(e + mode) for e, yi in zip(eta, y)) - mode / tau
        mode += g / curvature(mode)
    v = 1.0 / curvature(mode)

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
            emu[k] += w * mean(e + x)
    out.write(prefix + "mode %.17g\n" % mode)
    out.write(prefix + "v %.17g\n" % v)
    out.write(prefix + "mu " + " ".join("%.17g" % mean(e + mode) for e in eta) + "\n")
    if count:
        out.write(prefix + "exposure " + " ".join("%.17g" % m for m in exposure) + "\n")
    out.write(prefix + "F %.17g\n" % (z * dx / math.sqrt(2.0 * math.pi * v)))
    out.write(prefix + "shift %.17g\n" % (m1 / z))
    out.write(prefix + "second %.17g\n" % (m2 / z))
    out.write(prefix + "emu " + " ".join("%.17g" % (m / z) for m in emu) + "\n")


with open("expected.txt", "w") as out:
    out.write("# name values (reference.py)\n")
    unit([-1.0, 0.3, 0.8, -0.2, 1.5, -2.0, 0.1], [0, 1, 1, 0, 1, 0, 1], 0.5, None, "", out)
    unit([0.2, -0.5, 1.0, 0.4], [2, 0, 5, 1], 0.4, [1.0, 2.0, 0.5, 1.5], "count_", out)
