# Independent values for quad_simpson: composite Simpson's rule of the standard normal
# density with 2, 4 and 8 panels over [a, b], and the exact integral.
import math

def f(x):
    return math.exp(-x * x / 2) / math.sqrt(2 * math.pi)

def simpson(a, b, panels):
    h = (b - a) / panels
    s = f(a) + f(b)
    for k in range(1, panels):
        s += (4 if k % 2 else 2) * f(a + k * h)
    return s * h / 3

for a, b in [(-1.96, 1.96), (0.0, 1.0)]:
    values = [simpson(a, b, p) for p in (2, 4, 8)]
    exact = 0.5 * (math.erf(b / math.sqrt(2)) - math.erf(a / math.sqrt(2)))
    print(a, b, ["%.10f" % v for v in values], "exact %.10f" % exact)
