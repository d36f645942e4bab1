#!/usr/bin/env python3
"""Expected numbers of the three-factor model printed as equations, taken from the
reference ../hs1939/hs1939_cfa_ml.txt (plain Python).

expected.txt, one line per observed variable: its factor, loading, standard error, z, error
variance, standard error, z, and R2 = 1 - the completely standardized error variance; then
one line per factor variance or covariance: the two factors, estimate, standard error, z.

structural.txt: the same model with Speed regressed on Visual and Textual (an equivalent
model: the same fit and measurement part). From the reference factor covariances Phi, the
coefficients b = Phi_vt^-1 phi, the error variance psi = phi_ss - b' phi and R2 = 1 - psi /
phi_ss, one "name value" line each.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
REF = os.path.join(HERE, "../hs1939/hs1939_cfa_ml.txt")


def main():
    text = open(REF).read()
    estimates = text.split("lhs op     rhs       est         se         z")[1].split("##")[0]
    std = text.split("## Completely standardized solution")[1].split("##")[0]
    loads, errs, lat, r2 = {}, {}, [], {}
    for line in estimates.strip().splitlines():
        lhs, op, rhs, est, se, z = line.split()
        se = float(se)
        z = 0.0 if z == "NA" else float(z)
        if op == "=~":
            loads[rhs] = (lhs, float(est), se, z)
        elif lhs == rhs and lhs.startswith("x"):
            errs[lhs] = (float(est), se, z)
        else:
            lat.append((lhs, rhs, float(est), se, z))
    for line in std.strip().splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[1] == "~~" and parts[0] == parts[2] and parts[0].startswith("x"):
            r2[parts[0]] = 1.0 - float(parts[3])
    with open(os.path.join(HERE, "expected.txt"), "w") as out:
        for k in range(1, 10):
            x = "x%d" % k
            f, l, ls, lz = loads[x]
            e, es, ez = errs[x]
            out.write("%s %s %.7f %.8f %.6f %.7f %.8f %.6f %.7f\n" % (x, f, l, ls, lz, e, es, ez, r2[x]))
        for a, b, est, se, z in lat:
            out.write("%s %s %.7f %.8f %.6f\n" % (a, b, est, se, z))
    phi = {}
    for a, b, est, _, _ in lat:
        phi[(a, b)] = phi[(b, a)] = est
    vv, tt, vt = phi[("visual", "visual")], phi[("textual", "textual")], phi[("visual", "textual")]
    sv, st, ss = phi[("speed", "visual")], phi[("speed", "textual")], phi[("speed", "speed")]
    det = vv * tt - vt * vt
    bv = (tt * sv - vt * st) / det
    bt = (vv * st - vt * sv) / det
    psi = ss - bv * sv - bt * st
    with open(os.path.join(HERE, "structural.txt"), "w") as out:
        out.write("Visual %.7f\nTextual %.7f\nerrorvar %.7f\nR2 %.7f\n" % (bv, bt, psi, 1.0 - psi / ss))


main()
