# Level-2 file of the sleep study with two made-up subject variables W1 and
# W2 (from the subject number), for the residual-file and exploratory checks.
# Run beside the sleep study's l2.dat: python3 make_sleepw.py l2.dat > l2w.dat
import sys

for line in open(sys.argv[1]):
    subject = line[:4]
    n = int(subject)
    print("%s%6.1f%6.1f" % (subject, n % 7, (n % 5) / 2.0))
