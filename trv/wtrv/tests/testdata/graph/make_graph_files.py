#!/usr/bin/env python3
"""Writes the graph files of the graph-file reader tests from the file layout.

Layout (little-endian, no padding): "GRTRV2", float32 version, int32 g,
int32 growth flag, one gamma vector of g doubles (three for Bernoulli and
Poisson runs: unit-specific, Laplace, final), int32 P1 with P1 13-byte names,
P1 means, P1 standard deviations, P1 x 101 percentiles, the same for P2
level-2 variables, P_set int32 fixed-coefficient flags, J x P fitted
coefficients, J x r EB residuals, J x r OLS residuals, J x r posterior
variances, J x r posterior variances with gamma uncertainty (not for full ML),
int32 N and N fitted values.

Model: Y = INTRCPT1 + X + RANDOM, INTRCPT1 = INTRCPT2 + W + random,
X = INTRCPT2; J = 2 units, N = 4 records, r = 1.
Run: python3 make_graph_files.py (writes the .geq files beside it).
"""
import struct


def name(text):
    return text.ljust(12).encode() + b"\0"


def summary(names, means, sds, tables):
    out = struct.pack("<i", len(names))
    for n in names:
        out += name(n)
    out += struct.pack("<%dd" % len(means), *means)
    out += struct.pack("<%dd" % len(sds), *sds)
    for t in tables:
        assert len(t) == 101
        out += struct.pack("<101d", *t)
    return out


def graph_file(gamma_vectors, level1, level2, magic=b"GRTRV2", version=6.02, n_override=None, n_records=4,
               positions=2):
    g = len(gamma_vectors[0]) if n_override is None else n_override
    out = magic + struct.pack("<f", version) + struct.pack("<ii", g, 0)
    for v in gamma_vectors:
        out += struct.pack("<%dd" % len(v), *v)
    out += summary(*level1) + summary(*level2)
    out += struct.pack("<ii", 0, 1)[:4 * positions]      # fixed flags: INTRCPT1 random, X fixed
    out += struct.pack("<4d", 1.0, 2.0, 3.0, 4.0)[:16 * positions]  # J x P fitted coefficients
    out += struct.pack("<2d", 0.5, -0.5)                 # EB residuals
    out += struct.pack("<2d", 0.25, -1e36)               # OLS residuals, unit 2 without OLS
    out += struct.pack("<2d", 0.1, 0.2)                  # posterior variances
    out += struct.pack("<2d", 0.11, 0.21)                # with gamma uncertainty
    out += struct.pack("<i", n_records) + struct.pack("<4d", 1.0, 2.0, 3.0, 4.0)
    return out


percent = [float(k) for k in range(101)]
tenth = [k / 10.0 for k in range(101)]

normal_x = (["X"], [50.0], [29.0], [percent])
normal_w = (["W"], [4.0], [1.0], [tenth])
files = {
    "normal.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w),
    # Bernoulli: unit-specific, Laplace and final gammas; X with mean 10 and spread 2.
    "bernoulli.geq": graph_file([[-3.0, 0.2, 0.05], [-2.0, 0.1, 0.04], [-1.0, 0.3, 0.03]],
                                (["X"], [10.0], [2.0], [percent]), normal_w),
    "old_version.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w, version=5.3),
    "float_5349.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w, version=5.349),
    "version_535.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w, version=5.35),
    "trv3_magic.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w, magic=b"GRTRV3"),
    "wrong_count.geq": graph_file([[2.0, 0.5]], normal_x, normal_w),
    "many_level1.geq": graph_file([[2.0, 0.5, 1.5]],
                                  (["X", "A", "B"], [1.0] * 3, [1.0] * 3, [percent] * 3), normal_w),
    "many_records.geq": graph_file([[2.0, 0.5, 1.5]], normal_x, normal_w, n_records=5),
    # Y = INTRCPT1 only: no level-1 summaries (count 0), one coefficient position.
    "intercept_only.geq": graph_file([[2.0, 0.5]], ([], [], [], []), normal_w, positions=1),
    "foreign.geq": struct.pack("<i", 3) + bytes(40),
    # Two Z foci: INTRCPT1 = INTRCPT2 + W + V; gammas g00, g01 (W), g02 (V), g10 (X).
    "two_z.geq": graph_file([[1.0, 2.0, 0.1, 1.5]], normal_x,
                            (["W", "V"], [4.0, 50.0], [1.0, 29.0], [tenth, percent])),
}

# The sleep-study model REACTION = INTRCPT1 + DAYS, both coefficients random,
# 18 units of 10 records: gammas (250, 10), DAYS at 0..9 (percentile m is the
# sorted value at index floor(m 180 / 100), the 100th the largest).
days = sorted([float(d) for d in range(10)] * 18)
sleep = b"GRTRV2" + struct.pack("<f", 6.02) + struct.pack("<ii", 2, 0) + struct.pack("<2d", 250.0, 10.0)
sleep += summary(["DAYS"], [4.5], [2.88], [[days[m * 180 // 100] for m in range(100)] + [days[-1]]])
sleep += struct.pack("<i", 0) + struct.pack("<ii", 0, 0)
sleep += struct.pack("<36d", *([250.0, 10.0] * 18)) + struct.pack("<144d", *([0.0] * 144))
sleep += struct.pack("<i", 180) + struct.pack("<180d", *([0.0] * 180))
files["sleep.geq"] = sleep

# The same model with the lme4 fit of sleep_lmer.R: per unit the gammas as
# fixed parts, the EB residuals (ranef), OLS residuals (per-unit lm less the
# gammas), the conditional variances (twice: both variance lists) and the
# fitted values.
with open("sleep_lmer.txt") as f:
    rows = [line.split() for line in f]
gammas = [float(v) for v in rows[0][1:]]
units = [[float(v) for v in r[1:]] for r in rows if r[0] == "unit"]
fitted = [float(v) for v in rows[-1][1:]]
lmer = b"GRTRV2" + struct.pack("<f", 6.02) + struct.pack("<ii", 2, 0) + struct.pack("<2d", *gammas)
lmer += summary(["DAYS"], [4.5], [2.88], [[days[m * 180 // 100] for m in range(100)] + [days[-1]]])
lmer += struct.pack("<i", 0) + struct.pack("<ii", 0, 0)
lmer += struct.pack("<36d", *(gammas * 18))
for first in (0, 2, 4, 4):
    lmer += struct.pack("<36d", *[v for u in units for v in u[first:first + 2]])
lmer += struct.pack("<i", len(fitted)) + struct.pack("<%dd" % len(fitted), *fitted)
files["sleep_lmer.geq"] = lmer

for file_name, data in files.items():
    with open(file_name, "wb") as f:
        f.write(data)
