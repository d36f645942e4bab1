"""Looks every free estimate lavaan printed ("f1=~v02 0.79", "f1~~f2 0.39", "v01~~v01 0.49")
up in korvel87's report (LAMBDA-X, PHI and THETA-DELTA of its estimates) and prints how many
there were and the largest relative difference.
Usage: compare.py lavaan.txt report.out"""
import re
import sys

peer = {}
for line in open(sys.argv[1]):
    name, _, value = line.strip().partition(" ")
    if "=~" in name or "~~" in name:
        peer[name] = float(value)

report = open(sys.argv[2]).read().splitlines()
start = next(i for i, l in enumerate(report) if "Estimates (Maximum Likelihood)" in l)
ours = {}  # (matrix, row, column) -> estimate
matrix, columns = None, []
for line in report[start:]:
    if "Squared Multiple Correlations" in line:
        break
    words = line.split()
    if len(words) == 1 and words[0] in ("LAMBDA-X", "PHI", "THETA-DELTA"):
        matrix, columns = words[0], []
        continue
    if matrix is None or not words or "(" in line or line.strip().startswith("--"):
        continue
    if not columns:
        columns = words
        continue
    fields = re.sub(r"- -", "NA", line).split()
    if re.match(r"^[A-Za-z]", fields[0]):
        row, values = fields[0], fields[1:]
    elif matrix == "THETA-DELTA" and not any(("THETA-DELTA", c, c) in ours for c in columns):
        row, values = None, fields  # the estimates; the t-values follow on a line of their own
    else:
        continue  # t-values
    for column, value in zip(columns, values):
        if value != "NA":
            ours[(matrix, row or column, column)] = float(value)

worst = 0.0
for name, value in peer.items():
    if "=~" in name:
        factor, variable = name.split("=~")
        key = ("LAMBDA-X", variable, factor)
    else:
        a, b = name.split("~~")
        key = ("THETA-DELTA", a, a) if a == b and a.startswith("v") else ("PHI", max(a, b), min(a, b))
    if key not in ours:
        sys.exit("%s not found in the report" % name)
    worst = max(worst, abs(ours[key] - value) / abs(value))
print("%.3g %d" % (worst, len(peer)))
