#!/usr/bin/env python3
"""Sampling variance of the two-step polyserial estimate (reference.py describes the estimator) of
a.txt, by a bootstrap of its 300 cases (4000 samples, fixed seed), beside the delta-method
variance of the same estimator (the estimate as a function of the averages of 1{k}, x 1{k} and
x^2 1{k}, its gradient by central differences, times their covariance over the cases, over N).
Run: /usr/bin/python3 asymptotic_reference.py > asymptotic_reference.txt"""
import math
import os
import random
from statistics import NormalDist

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "a.txt")) as f:
    data = [(int(a), float(b)) for a, b in (line.split() for line in f if line.strip())]
cats = sorted({k for k, _ in data})
K = len(cats)
phi = NormalDist().pdf
inv = NormalDist().inv_cdf


def estimate(u):
    """The two-step estimate from the averages u[3q], u[3q+1], u[3q+2] of 1{k}, x 1{k}, x^2 1{k}."""
    total = sum(u[3 * q] for q in range(K))
    sx = sum(u[3 * q + 1] for q in range(K))
    sxx = sum(u[3 * q + 2] for q in range(K))
    mean = sx / total
    var = sxx / total - mean * mean
    s = math.sqrt(var)
    p = [u[3 * q] / total for q in range(K)]
    d, v = [], []
    for q in range(K):
        mq = u[3 * q + 1] / u[3 * q]
        d.append((mq - mean) / s)
        v.append((u[3 * q + 2] / u[3 * q] - mq * mq) / var)
    t, cum = [None], 0.0
    for q in range(K - 1):
        cum += p[q]
        t.append(inv(cum))
    t.append(None)
    pdf = lambda y: 0.0 if y is None else phi(y)
    ypdf = lambda y: 0.0 if y is None else y * phi(y)
    A = [(pdf(t[q]) - pdf(t[q + 1])) / p[q] for q in range(K)]
    B = [(ypdf(t[q]) - ypdf(t[q + 1])) / p[q] - A[q] ** 2 for q in range(K)]

    def slope(r):  # dF/drho over N
        g = 0.0
        for q in range(K):
            s2 = 1 + r * r * B[q]
            e = d[q] - r * A[q]
            g += p[q] * (2 * r * B[q] / s2 - 2 * A[q] * e / s2 - 2 * r * B[q] * (e * e + v[q]) / s2 ** 2)
        return g

    lo, hi = -0.9999, 0.9999  # bisection on the slope: the estimate to the last bit
    for _ in range(200):
        mid = (lo + hi) / 2
        if slope(mid) > 0:
            hi = mid
        else:
            lo = mid
    return (lo + hi) / 2


def averages(sample):
    u = [0.0] * (3 * K)
    for k, x in sample:
        q = cats.index(k)
        u[3 * q] += 1
        u[3 * q + 1] += x
        u[3 * q + 2] += x * x
    return [a / len(sample) for a in u]


N = len(data)
u0 = averages(data)
rho = estimate(u0)
# delta method
grad = []
for j in range(3 * K):
    h = 1e-6 * max(abs(u0[j]), 1.0)
    up, down = list(u0), list(u0)
    up[j] += h
    down[j] -= h
    grad.append((estimate(up) - estimate(down)) / (2 * h))
influence = []
for k, x in data:
    q = cats.index(k)
    row = [0.0] * (3 * K)
    row[3 * q], row[3 * q + 1], row[3 * q + 2] = 1.0, x, x * x
    influence.append(sum(g * (r - a) for g, r, a in zip(grad, row, u0)))
delta = sum(i * i for i in influence) / N / N
# bootstrap
rng = random.Random(135)
draws = []
for _ in range(4000):
    sample = [data[rng.randrange(N)] for _ in range(N)]
    draws.append(estimate(averages(sample)))
m = sum(draws) / len(draws)
boot = sum((r - m) ** 2 for r in draws) / (len(draws) - 1)
print("RHO", f"{rho:.10f}")
print("DELTA_VARIANCE", f"{delta:.8g}")
print("BOOTSTRAP_VARIANCE", f"{boot:.8g}")
