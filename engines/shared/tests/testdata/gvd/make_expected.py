#!/usr/bin/env python3
"""Writes expected_3x10.gvd: a GVD file of 3 variables and 10 cases, laid out byte by byte
from the format's table with Python's struct module (independent of the C++ writer)."""
import struct

RES = -9.999e301
out = bytearray()
out += b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0")
out += struct.pack("<3i", 0, 2, 0)            # stratum, cluster (column 2), weight
out += struct.pack("<5i", 0, 0, 0, 0, 0)       # reserved
out += struct.pack("<2i", 10, 3)               # N, V
out += struct.pack("<5d", *[RES] * 5)
out += struct.pack("<d", -999999.0)            # missing-value code
out += struct.pack("<2i", 1, 0)                # missing-data flag, frequency weight
assert len(out) == 128

def descriptor(name, continuous, cats):
    d = bytearray(name.encode().ljust(8, b"\0"))
    d += bytes(32)
    d += struct.pack("<i", continuous)
    d += struct.pack("<5d", *[RES] * 5)
    d += struct.pack("<i", len(cats))
    for i in range(15):
        d += cats[i][1].ljust(4).encode().ljust(8, b"\0") if i < len(cats) else bytes(8)
    for i in range(15):
        d += struct.pack("<i", cats[i][0] if i < len(cats) else 0)
    assert len(d) == 268
    return d

out += descriptor("V1", 1, [])
out += descriptor("AGE", 1, [])
out += descriptor("GROUP", 0, [(1, "low"), (2, "mid"), (5, "high")])
for i in range(1, 11):
    out += struct.pack("<3d", i * 1.5, 100.0 - i, [1, 2, 5][i % 3])
assert len(out) == 128 + 3 * 268 + 10 * 3 * 8
open("expected_3x10.gvd", "wb").write(out)
