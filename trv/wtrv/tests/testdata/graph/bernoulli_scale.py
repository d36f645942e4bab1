#!/usr/bin/env python3
"""The chart scale of the Bernoulli model graph of bernoulli.geq over the 10th
to 90th percentiles of X (10 and 90): y = 1 / (1 + exp(-(-2.2 + 0.05 x))),
the y range 0 to 1 when the largest y exceeds 0.5, else 0 to 0.5; x ticks a
quarter of the x range apart, y ticks a quarter of the y range.
Run: python3 bernoulli_scale.py"""
import math

xs = [10 + 10 * k for k in range(9)]
ys = [1 / (1 + math.exp(-(-2.2 + 0.05 * x))) for x in xs]
ymax = 1.0 if max(ys) > 0.5 else 0.5
print("scale %g 0 %g %g" % (min(xs), max(xs), ymax))
print("xaxis %g 4" % ((max(xs) - min(xs)) / 4))
print("yaxis %g 4" % (ymax / 4))
