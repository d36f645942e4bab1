#!/usr/bin/env python3
"""Writes the GVD input fixtures of the system-file tests, byte by byte from the layout:
a 128-byte header, 268 bytes per variable, then one double per variable per case."""
import os
import struct

UNUSED = -9.999e301
HERE = os.path.dirname(os.path.abspath(__file__))


def header(ncases, nvars, missing, declared, missing_flag, count_col, design=(0, 0, 0)):
    b = b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0")
    b += struct.pack("<3i", *design) + struct.pack("<5i", 0, 0, 0, 0, 0)
    b += struct.pack("<2i", ncases, nvars)
    b += struct.pack("<5d", *declared) + struct.pack("<d", missing)
    b += struct.pack("<2i", missing_flag, count_col)
    assert len(b) == 128
    return b


def descriptor(name, kind, declared, labels=(), values=()):
    b = name.ljust(8, b"\0") + b" " * 32 + struct.pack("<i", kind)
    b += struct.pack("<5d", *declared) + struct.pack("<i", len(labels))
    for i in range(15):
        b += (labels[i] if i < len(labels) else b"").ljust(8, b"\0")
    for i in range(15):
        b += struct.pack("<i", values[i] if i < len(values) else 0)
    assert len(b) == 268
    return b


def write(name, head, descs, rows):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(head)
        for d in descs:
            f.write(d)
        for r in rows:
            f.write(struct.pack("<%dd" % len(r), *r))


NONE = (UNUSED,) * 5

# declared.gvd: missing code -99; 999 declared for all variables in the header; AGE declares 9,
# SCORE the range 90..99; SCORE is ordinal with three labelled categories (the second label
# blank); W is the count column; the file may hold missing values (flag 1).
write("declared.gvd",
      header(4, 3, -99.0, (999.0, UNUSED, UNUSED, UNUSED, UNUSED), 1, 3),
      [descriptor(b"AGE", 1, (9.0, UNUSED, UNUSED, UNUSED, UNUSED)),
       descriptor(b"SCORE", 0, (UNUSED, UNUSED, UNUSED, 90.0, 99.0),
                  (b"low", b"", b"high"), (1, 2, 3)),
       descriptor(b"W", 1, NONE)],
      [(20.0, 1.0, 1.0), (9.0, 95.0, 2.0), (31.5, 3.0, 1.0), (-99.0, 2.0, 1.0)])

# plain.gvd: as the program writes its own files: no declared missing values, missing code
# -999999, listwise deletion applied (flag 0), no count column. Kinds 0..5; the name of the
# third variable holds a control byte; the fourth name is empty.
write("plain.gvd",
      header(2, 6, -999999.0, NONE, 0, 0),
      [descriptor(b"ORD", 0, NONE), descriptor(b"CONT", 1, NONE), descriptor(b"C\x01A", 2, NONE),
       descriptor(b"", 3, NONE), descriptor(b"CE", 4, NONE), descriptor(b"FIX", 5, NONE)],
      [(1.0, 2.0, 3.0, 4.0, 5.0, 6.0), (6.5, 5.5, 4.5, 3.5, 2.5, 1.5)])
