"""Writes sorted ASCII raw data for MDM creation: N level-1 records in groups of
50, one level-2 record per group and, for the three-level program, one level-3
unit per two groups, with their creation templates.
    python3 make_data.py FOLDER N"""
import os
import random
import sys

folder, n = sys.argv[1], int(sys.argv[2])
groups = n // 50
rng = random.Random(17)
with open(os.path.join(folder, "l1.dat"), "w") as out:
    for g in range(groups):
        for _ in range(50):
            out.write("%06d %07d %10.4f %10.4f\n" % (g // 2, g, rng.gauss(0, 1), rng.gauss(0, 1)))
with open(os.path.join(folder, "l2.dat"), "w") as out:
    for g in range(groups):
        out.write("%06d %07d %10.4f\n" % (g // 2, g, rng.gauss(0, 1)))
with open(os.path.join(folder, "l3.dat"), "w") as out:
    for k in range((groups + 1) // 2):
        out.write("%06d %10.4f\n" % (k, rng.gauss(0, 1)))
common = "rawdattype:ascii\nl1missing:n\ntimeofdeletion:now\n"
with open(os.path.join(folder, "two.mdmt"), "w") as out:
    out.write("#TRV2 MDM CREATION TEMPLATE\nvknown:n\ngrowthmodel:n\n" + common +
              "l1fname:l1.dat\nl2fname:l2.dat\nnuml1var:2\nnuml2var:1\n"
              "l1format:(7X,A7,2F11.4)\nl2format:(7X,A7,F11.4)\nmdmname:two.mdm\n"
              "*begin l1vars\ny\nx\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n")
with open(os.path.join(folder, "three.mdmt"), "w") as out:
    out.write("#TRV3 MDM CREATION TEMPLATE\n" + common +
              "l1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\nnuml1var:2\nnuml2var:1\nnuml3var:1\n"
              "l1format:(A6,1X,A7,2F11.4)\nl2format:(A6,1X,A7,F11.4)\nl3format:(A6,F11.4)\nmdmname:three.mdm\n"
              "*begin l1vars\ny\nx\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n*begin l3vars\nz\n*end l3vars\n")
