#!/usr/bin/env python3
"""Writes a GVD data file of 5000 cases and 10 variables from a one-factor normal model, each
value missing (-999999) with probability 0.3; fixed seed.
Usage: make_data.py [file [cases [variables]]] (defaults data.gvd, 5000, 10)."""
import random, struct, sys

path = sys.argv[1] if len(sys.argv) > 1 else "data.gvd"
cases = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
nvar = int(sys.argv[3]) if len(sys.argv) > 3 else 10
reserved = -9.999e301
rng = random.Random(cases)
with open(path, "wb") as out:
    out.write(b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0"))
    out.write(struct.pack("<8i", *([0] * 8)))
    out.write(struct.pack("<2i", cases, nvar))
    out.write(struct.pack("<6d", *([reserved] * 5 + [-999999.0])))
    out.write(struct.pack("<2i", 1, 0))
    for v in range(nvar):
        out.write(("V%d" % (v + 1)).encode().ljust(8, b"\0") + bytes(32))
        out.write(struct.pack("<i5di", 1, *([reserved] * 5), 0))
        out.write(bytes(15 * 8) + struct.pack("<15i", *([0] * 15)))
    for _ in range(cases):
        f = rng.gauss(0.0, 1.0)
        row = [50 + 10 * (0.7 * f + 0.71 * rng.gauss(0.0, 1.0)) for _ in range(nvar)]
        row = [-999999.0 if rng.random() < 0.3 else x for x in row]
        out.write(struct.pack("<%dd" % nvar, *row))
