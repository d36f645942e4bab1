#!/usr/bin/env python3
"""Writes the fixture of the MDM creation run from a template.

Level-1 file sim1.dat: ID, Y, X and a 0/1 outcome, 40 groups of 8 to 25 cases,
read with (A4,2X,2F10.4,F3.0).  Level-2 file sim2.dat: ID and W, read with
(A4,F10.4).  The expected values are computed here, independently of the
engine: expected_stats.txt (N, mean, SD, minimum, maximum of every variable),
expected_mdm.txt (counts, grand means, IDs, level-2 data, group records) and
expected_template.mdmt (the template the engine writes back).
"""
import os
import random
import statistics

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240612)

groups = []
for j in range(1, 41):
    gid = "G%03d" % j
    w = round(rng.gauss(0.0, 1.0), 4)
    u = rng.gauss(0.0, 0.8)
    rows = []
    for _ in range(rng.randint(8, 25)):
        x = round(rng.uniform(-3.0, 3.0), 4)
        y = round(10.0 + 1.5 * w + 0.7 * x + u + rng.gauss(0.0, 1.0), 4)
        outcome = 1 if rng.random() < 1.0 / (1.0 + 2.718281828 ** (-(y - 10.0))) else 0
        rows.append((y, x, outcome))
    groups.append((gid, w, rows))
# Make sure the size range is covered at both ends.
groups[3] = (groups[3][0], groups[3][1], groups[3][2][:8])
while len(groups[7][2]) < 25:
    groups[7][2].append(groups[7][2][-1])

with open(os.path.join(here, "sim1.dat"), "w") as f:
    for gid, _, rows in groups:
        for y, x, outcome in rows:
            f.write("%-4s  %10.4f%10.4f%3d\n" % (gid, y, x, outcome))
with open(os.path.join(here, "sim2.dat"), "w") as f:
    for gid, w, _ in groups:
        f.write("%-4s%10.4f\n" % (gid, w))

# Values as the files hold them.
records = [(gid, [float("%10.4f" % y), float("%10.4f" % x), float(o)]) for gid, _, rows in groups
           for y, x, o in rows]
w_values = [float("%10.4f" % w) for _, w, _ in groups]

template = """#TRV2 MDM CREATION TEMPLATE
# made by gen_sim.py
rawdattype:ascii
vknown:n
growthmodel:n
numl1var:3
numl2var:1
l1fname:sim1.dat
l2fname:sim2.dat
l1format:(A4,2X,2F10.4,F3.0)
l2format:(A4,F10.4)
l1missing:n
timeofdeletion:now
mdmname:sim.mdm
*begin l1vars
y
x
outcome
*end l1vars
*begin l2vars
w
*end l2vars
"""
with open(os.path.join(here, "sim.mdmt"), "w") as f:
    f.write(template)

expected_template = """#TRV2 MDM CREATION TEMPLATE
vknown:n
growthmodel:n
rawdattype:ascii
l1fname:sim1.dat
l2fname:sim2.dat
numl1var:3
numl2var:1
l1format:(A4,2X,2F10.4,F3.0)
l2format:(A4,F10.4)
l1missing:n
timeofdeletion:now
mdmname:sim.mdm
*begin l1vars
       Y    
       X    
 OUTCOME    
*end l1vars
*begin l2vars
       W    
*end l2vars
"""
with open(os.path.join(here, "expected_template.mdmt"), "w") as f:
    f.write(expected_template)

names1 = ["Y", "X", "OUTCOME"]
with open(os.path.join(here, "expected_stats.txt"), "w") as f:
    f.write("# level name N mean SD minimum maximum\n")
    for k, name in enumerate(names1):
        col = [v[k] for _, v in records]
        f.write("1 %s %d %.10f %.10f %.10f %.10f\n" % (name, len(col), statistics.fmean(col),
                                                    statistics.stdev(col), min(col), max(col)))
    f.write("2 W %d %.10f %.10f %.10f %.10f\n" % (len(w_values), statistics.fmean(w_values),
                                               statistics.stdev(w_values), min(w_values),
                                               max(w_values)))

with open(os.path.join(here, "expected_mdm.txt"), "w") as f:
    f.write("# N J max_group_size\n")
    f.write("%d %d %d\n" % (len(records), len(groups), max(len(r) for _, _, r in groups)))
    f.write("# grand means: level-1 variables, then level-2\n")
    means = [statistics.fmean([v[k] for _, v in records]) for k in range(3)]
    means.append(statistics.fmean(w_values))
    f.write(" ".join(repr(m) for m in means) + "\n")
    f.write("# per group: ID W n_j, group means, then n_j records\n")
    for (gid, _, rows), w in zip(groups, w_values):
        values = [v for g, v in records if g == gid]
        f.write("%s %r %d\n" % (gid, w, len(values)))
        f.write(" ".join(repr(statistics.fmean([v[k] for v in values])) for k in range(3)) + "\n")
        for v in values:
            f.write(" ".join(repr(x) for x in v) + "\n")
