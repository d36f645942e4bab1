#!/usr/bin/env python3
"""Writes the sleep-study fixture from sleepstudy.csv (the path given as argument 1):
l1.dat (Subject, Reaction, Days), l2.dat (Subject), the MDM creation template
sleep.mdmt, and units.txt with each subject's least-squares fit of Reaction on
1 and Days within the subject (b0, b1, and the diagonal of (X'X)^-1), computed
here in plain Python, and expected.txt with the reference fits of sleepstudy_lmm.txt
beside the CSV.  The level-2 variable ONE is a constant: the model uses none.
"""
import csv
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) != 2:
    sys.exit("usage: make_fixture.py <path of sleepstudy.csv>")
source = sys.argv[1]

rows = list(csv.DictReader(open(source)))
subjects = []
for r in rows:
    if r["Subject"] not in subjects:
        subjects.append(r["Subject"])

with open(os.path.join(here, "l1.dat"), "w") as f:
    for r in rows:
        f.write("%-4s%10.4f%4d\n" % (r["Subject"], float(r["Reaction"]), int(r["Days"])))
with open(os.path.join(here, "l2.dat"), "w") as f:
    for s in subjects:
        f.write("%-4s%6.1f\n" % (s, 1.0))
with open(os.path.join(here, "sleep.mdmt"), "w") as f:
    f.write("#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nvknown:n\ngrowthmodel:n\nnuml1var:2\nnuml2var:1\n"
            "l1fname:l1.dat\nl2fname:l2.dat\nl1format:(A4,F10.4,F4.0)\nl2format:(A4,F6.1)\nl1missing:n\n"
            "timeofdeletion:now\nmdmname:sleep.mdm\n*begin l1vars\nreaction\ndays\n*end l1vars\n"
            "*begin l2vars\none\n*end l2vars\n")

with open(os.path.join(here, "units.txt"), "w") as f:
    f.write("# subject n b0 b1 inv00 inv11\n")
    for s in subjects:
        pts = [(float(r["Days"]), float(r["Reaction"])) for r in rows if r["Subject"] == s]
        n = len(pts)
        mx = sum(x for x, _ in pts) / n
        my = sum(y for _, y in pts) / n
        sxx = sum((x - mx) ** 2 for x, _ in pts)
        sxy = sum((x - mx) * (y - my) for x, y in pts)
        b1 = sxy / sxx
        b0 = my - b1 * mx
        inv00 = sum(x * x for x, _ in pts) / (n * sxx)
        inv11 = 1.0 / sxx
        f.write("%s %d %.12g %.12g %.12g %.12g\n" % (s, n, b0, b1, inv00, inv11))

# expected.txt: the reference fits (REML first, then ML) of sleepstudy_lmm.txt.
reference = os.path.join(os.path.dirname(source), "sleepstudy_lmm.txt")
lines = open(reference).read().splitlines()
out = ["# name value (from sleepstudy_lmm.txt by make_fixture.py)"]
for prefix, block in (("reml", 0), ("ml", 1)):
    starts = [i for i, l in enumerate(lines) if l.startswith("## ")]
    part = lines[starts[block]:(starts[block + 1] if block + 1 < len(starts) else len(lines))]
    i = part.index("fixed effects:")
    g = part[i + 2].split()
    i = part.index("standard errors:")
    se = part[i + 2].split()
    i = next(k for k, l in enumerate(part) if l.startswith("Tau"))
    vc = [float(part[i + 2 + k].split()[-1]) for k in range(4)]
    dev = float(next(l for l in part if l.startswith("deviance")).split(":")[1])
    out += ["%s_gamma0 %s" % (prefix, g[0]), "%s_gamma1 %s" % (prefix, g[1]),
            "%s_se0 %s" % (prefix, se[0]), "%s_se1 %s" % (prefix, se[1]),
            "%s_tau00 %.9f" % (prefix, vc[0]), "%s_tau11 %.9f" % (prefix, vc[1]),
            "%s_tau10 %.9f" % (prefix, vc[2]), "%s_sigma2 %.9f" % (prefix, vc[3]),
            "%s_deviance %.8f" % (prefix, dev)]
with open(os.path.join(here, "expected.txt"), "w") as f:
    f.write("\n".join(out) + "\n")
