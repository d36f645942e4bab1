#!/usr/bin/env python3
"""The maximum of the default 10-point rule's likelihood for the logistic curve model of
logis.dat that the ML stage reaches with MAXITER = 100: Newton steps in the factors of Phi
(logistic_rule.py, as ml_reference.py describes the rule) from the printed estimates, and the
standard errors of the report's information there. The rule has other stationary points
(854.726754 and 854.616954: ml_rule.R); this one has the largest likelihood of the three.

  /usr/bin/python3 ml_reference10.py
  -2 ln L 854.145028061
  b1 20.6554251 se 0.30802
  b2 4.04543826 se 0.106689
  b3 0.810323658 se 0.0217637
  u1,u1 2.95750712 se 0.844674
  u2,u1 0.535728251 se 0.213144
  u2,u2 0.231466622 se 0.0979839
  u3,u1 0.107464027 se 0.0417717
  u3,u2 0.00827077383 se 0.0150014
  u3,u3 0.00887888334 se 0.00370332
  Sigma**2 0.901031984 se 0.0832391
"""
import os

import numpy as np

from logistic_rule import NAMES, information, maximum_factored, read_units, rule, use_points

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    units = read_units(os.path.join(HERE, "logis.dat"), 1.0)
    use_points(10)
    start = np.array([20.65543, 4.04544, 0.81032, 2.95751, 0.53573, 0.23147, 0.10746, 0.00827, 0.00888, 0.90103])
    v = maximum_factored(units, start)
    se = information(units, v)
    print("-2 ln L %.9f" % rule(units, v))
    for name, value, s in zip(NAMES, v, se):
        print("%s %.9g se %.6g" % (name, value, s))


if __name__ == "__main__":
    main()
