#!/usr/bin/env python3
"""Writes small.mdm, a three-level MDM file, field by field from the file layout:
2 level-3 units x 2 level-2 units x 3 level-1 records, character IDs.
Level-1 variables Y, X, V; level-2 variable W; level-3 variable Z."""
import struct

def name(text):                      # 13-byte name field: right-justified in 8, blank-padded to 12, NUL
    return (text.upper().rjust(8) + "    ").encode("latin-1")[:12] + b"\0"

def ident(text):                     # 13-byte character ID: upper case, right-justified in 12, NUL
    return text.upper().rjust(12).encode("latin-1") + b"\0"

def path(text):                      # 260-byte file-name field
    return text.encode("latin-1") + b"\0" * (260 - len(text))

l1 = ["Y", "X", "V"]
l2 = ["W"]
l3 = ["Z"]
# level-3 units: id -> Z
schools = [("s1", 4.0), ("s2", 6.0)]
# level-2 units: (school, class id, W, records of (Y, X, V))
classes = [
    ("s1", "c1", 1.0, [(10.0, 1.0, 0.5), (12.0, 2.0, 1.5), (11.0, 3.0, 1.0)]),
    ("s1", "c2", 2.0, [(14.0, 1.0, 2.0), (13.0, 2.0, 2.5), (15.0, 3.0, 3.0)]),
    ("s2", "c3", 3.0, [(20.0, 1.0, 4.0), (18.0, 2.0, 3.5), (19.0, 3.0, 4.5)]),
    ("s2", "c4", 4.0, [(22.0, 1.0, 5.0), (24.0, 2.0, 6.5), (23.0, 3.0, 5.5)]),
]
records = [r for c in classes for r in c[3]]
N, J, K = len(records), len(classes), len(schools)
out = bytearray()
out += b"SSTRV3"
out += struct.pack("<f", 6.01)
out += struct.pack("<3i", len(l1), len(l2), len(l3))
out += struct.pack("<5i", N, J, K, 0, 1)      # records, units, units, missing flag, delete-now flag
out += struct.pack("<i", 2)                   # ASCII data, character IDs
out += struct.pack("<i", max(len(c[3]) for c in classes))
out += name("INTRCPT1") + b"".join(name(n) for n in l1)
out += name("INTRCPT2") + b"".join(name(n) for n in l2)
out += name("INTRCPT3") + b"".join(name(n) for n in l3)
out += struct.pack("<i", 260)
out += path("l1.dat") + path("l2.dat") + path("l3.dat")
for v in range(len(l1)):
    out += struct.pack("<d", sum(r[v] for r in records) / N)
out += struct.pack("<d", sum(c[2] for c in classes) / J)
out += struct.pack("<d", sum(z for _, z in schools) / K)
out += b"".join(ident(s) for s, _ in schools)
out += b"".join(struct.pack("<d", z) for _, z in schools)
for school, cls, w, recs in classes:
    out += struct.pack("<i", len(recs))
    for v in range(len(l1)):
        out += struct.pack("<d", sum(r[v] for r in recs) / len(recs))
    for r in recs:
        out += struct.pack("<3d", *r)
    out += ident(school) + ident(cls)
    out += struct.pack("<d", w)
open("small.mdm", "wb").write(out)
header = 6 + 4 + 10 * 4 + 13 * (len(l1) + len(l2) + len(l3) + 3) + 4 + 3 * 260 + 8 * (len(l1) + len(l2) + len(l3)) \
    + 13 * K + 8 * K * len(l3)
print("header_bytes", header)
print("file_bytes", len(out))
print("mean_Y", sum(r[0] for r in records) / N)
print("mean_V", sum(r[2] for r in records) / N)
