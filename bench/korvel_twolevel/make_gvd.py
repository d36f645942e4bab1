"""Writes a GVD data file (128-byte header, 268-byte descriptors, rows of doubles) from a text
file of numbers, one case a line. Usage: make_gvd.py TEXT GVD NAME,NAME,..."""
import struct
import sys

UNSET = -9.999e301


def gvd(path, names, rows):
    out = b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0")
    out += struct.pack("<8i", 0, 0, 0, 0, 0, 0, 0, 0)[:32]
    out += struct.pack("<2i", len(rows), len(names))
    out += struct.pack("<6d", *([UNSET] * 5 + [-999999.0])) + struct.pack("<2i", 1, 0)
    for name in names:
        out += name.encode().ljust(8, b"\0") + b"\0" * 32 + struct.pack("<i", 1)
        out += struct.pack("<5d", *([UNSET] * 5)) + struct.pack("<i", 0)
        out += b"\0" * 120 + struct.pack("<15i", *([0] * 15))
    for row in rows:
        out += struct.pack("<%dd" % len(row), *row)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    text, target, names = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
    with open(text) as f:
        rows = [[float(x) for x in line.split()] for line in f if line.strip()]
    gvd(target, names, rows)
