# Writes l1.dat, l2.dat and l3.dat: ten schools (level 3) of three classes (level 2) of four
# pupils (level 1), with a score and hours of study of the pupils, for the graph pages of
# three-level data.  Fixed widths: the IDs in four and six columns, then the values.
import random

random.seed(7)
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2, open("l3.dat", "w") as l3:
    for school in range(1, 11):
        l3.write("%4d%6.1f\n" % (school, random.uniform(20, 60)))
        for klass in range(1, 4):
            cid = school * 100 + klass
            l2.write("%4d%6d%6.1f\n" % (school, cid, random.uniform(1, 5)))
            for pupil in range(4):
                hours = random.uniform(0, 12)
                l1.write("%4d%6d%8.2f%8.2f\n" % (school, cid, 40 + 3.5 * hours + random.gauss(0, 6), hours))
