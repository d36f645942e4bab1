# Reads survey.gvd and writes root.csv: ROOT = sqrt(score) + 1 for each case, "NA" where score
# holds the data set's missing value -999999.
import math
import struct

data = open("survey.gvd", "rb").read()
n_cases, n_vars = struct.unpack_from("<2i", data, 64)
missing = struct.unpack_from("<d", data, 72 + 40)[0]
start = 128 + 268 * n_vars
with open("root.csv", "w") as out:
    for c in range(n_cases):
        row = struct.unpack_from("<%dd" % n_vars, data, start + 8 * n_vars * c)
        score = row[8]
        out.write("NA\n" if score == missing else "%.12g\n" % (math.sqrt(score) + 1))
