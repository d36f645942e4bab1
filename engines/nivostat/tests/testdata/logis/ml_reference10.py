#!/usr/bin/env python3
"""The maximum of the default 10-point rule's likelihood for the logistic curve model of
logis.dat that the ML stage reaches with MAXITER = 100: Newton steps in the factors of Phi
(logistic_rule.py, as ml_reference.py describes the rule) from the printed estimates, and the
standard errors of the report's information there. The rule has other stationary points
(854.726754 and 854.616954: ml_rule.R); this one has the largest likelihood of the three.

  /usr/bin/python3 ml_reference10.py
  -2 ln L 854.145028061
  b1 20.6554251012 se 0.308020497588
  b2 4.04543825635 se 0.106688909761
  b3 0.810323658064 se 0.0217636698056
  u1,u1 2.95750711529 se 0.844674216433
  u2,u1 0.535728250922 se 0.21314399297
  u2,u2 0.231466622267 se 0.0979839255796
  u3,u1 0.107464026692 se 0.0417716632027
  u3,u2 0.00827077383303 se 0.0150014433315
  u3,u3 0.00887888334365 se 0.00370331713217
  Sigma**2 0.901031983944 se 0.0832391304687
"""
import os

import numpy as np

from logistic_rule import maximum_factored, read_units, report, use_points

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    units = read_units(os.path.join(HERE, "logis.dat"), 1.0)
    use_points(10)
    start = np.array([20.65543, 4.04544, 0.81032, 2.95751, 0.53573, 0.23147, 0.10746, 0.00827, 0.00888, 0.90103])
    v = maximum_factored(units, start)
    report(units, v)


if __name__ == "__main__":
    main()
