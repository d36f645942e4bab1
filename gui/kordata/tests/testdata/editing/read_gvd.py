#!/usr/bin/env python3
"""Prints what the editing tests check in a saved GVD file, read at the layout's offsets:
design fields (32), N (64), V (68), weight (124), each descriptor at 128 + 268 k (name,
label, type, the five missing slots), the file size and the cases.

usage: read_gvd.py FILE [COLUMN]   (COLUMN, from 1: also print that column, one value a line)
"""
import os
import struct
import sys


def main():
    path = sys.argv[1]
    b = open(path, "rb").read()
    stratum, cluster, weight = struct.unpack_from("<3i", b, 32)
    n, v = struct.unpack_from("<2i", b, 64)
    (freq,) = struct.unpack_from("<i", b, 124)
    print(f"design {stratum} {cluster} {weight}  N {n}  V {v}  weight {freq}  size {os.path.getsize(path)}"
          f" = {128 + 268 * v + 8 * n * v}")
    for k in range(v):
        d = 128 + 268 * k
        name = b[d:d + 8].split(b"\0")[0].decode("latin-1")
        label = b[d + 8:d + 40].split(b"\0")[0].decode("latin-1")
        (kind,) = struct.unpack_from("<i", b, d + 40)
        slots = struct.unpack_from("<5d", b, d + 44)
        print(f"k={k} {name!r} label={label!r} type={kind} slots={slots}")
    data = 128 + 268 * v
    for r in range(n):
        print("case", r + 1, struct.unpack_from(f"<{v}d", b, data + 8 * v * r))
    if len(sys.argv) > 2:
        j = int(sys.argv[2]) - 1
        with open(path + ".col", "w") as out:
            for r in range(n):
                out.write("%r\n" % struct.unpack_from("<d", b, data + 8 * (v * r + j))[0])


if __name__ == "__main__":
    main()
