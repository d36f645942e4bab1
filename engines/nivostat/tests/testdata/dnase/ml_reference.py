#!/usr/bin/env python3
"""The ML stage of the logistic curve model of dnase.dat (make_data.R) under the default rule of
10 points, from its definition (../logis/logistic_rule.py, as ../logis/ml_reference.py
describes it): its maximum, found by Newton steps in the natural parameters from a start near
it (in the factors of Phi, ln of its pivots and the unit lower triangle), and the standard
errors of the report's information there.

  python3 ml_reference.py [factor]   the response times factor (default 1)

The rule's maximum lies inside the parameter space, with the level-2 covariance matrix Phi near
singular (its third pivot some 1e-2 of the variance of b3), where the MAP stage's Phi is singular.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "logis"))

from logistic_rule import maximum_factored, read_units, report, use_points  # noqa: E402


def main():
    factor = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    units = read_units(os.path.join(HERE, "dnase.dat"), factor)
    use_points(10)
    # a start near the maximum (a simplex search in a Cholesky form of Phi), mapped through the units
    start = np.array([2.49916, 4.12099, 0.911118, 0.0247068, -0.00893318, 0.0434391, -0.00445163, 0.0120575,
                      0.00355344, 0.000557069])
    powers = np.array([1, 0, 0, 2, 1, 0, 1, 0, 0, 2])
    v = maximum_factored(units, start * factor**powers)
    report(units, v)


if __name__ == "__main__":
    main()
