# Completely separated Bernoulli data: 10 units of 10 cases, the outcome is 1
# exactly when x > 0, so the logistic coefficient of x has no finite
# estimate.  Run: python3 make_fixture.py
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2:
    for unit in range(1, 11):
        l2.write("%4d%4.1f\n" % (unit, 1.0))
        for case in range(10):
            x = (case - 4.5) + 0.1 * unit
            l1.write("%4d%2d%8.2f\n" % (unit, 1 if x > 0 else 0, x))
