#!/usr/bin/env python3
"""The ML stage of the logistic curve model of logis.dat, from its definition, in numpy.

The criterion is -2 ln L of the 20-point rule: the amplitude b1 integrated in closed form given
the rate coefficients (b2, b3), which are integrated on the Gauss-Hermite product grid
u = L z, L L' = 2 solve(P_nn), P = solve(Phi). The estimates are its maximum, found by Newton
steps in the natural parameters (beta, Phi packed by rows, sigma2) on a gradient by
fourth-order central differences, until every step is below 1e-11 of its standard error.

The standard errors are those of the report's information matrix H (of f = -2 ln L / N, in
the natural parameters), built from the posterior moments of the units under the same rule:
  H_PhiPhi   = (1/N) sum_j D'((P C_j P) kron (P C_j P)) D,  C_j = Phi - V_j, D the duplication
  H_betabeta = (2/N) P (sum_j C_j) P,  H_betaPhi = 0
  H_s2Phi    = P (dSbar/ds2) P, diagonal times -1, off-diagonal times -2
  H_s2beta   = -2 P dmbar/ds2
  H_s2s2     = |(2 s2_new - s2) (m/N) / s2^3|,  s2_new = sum_j E[RSS_j] / m
with mbar, Sbar the mean posterior mean and mean second moment about beta and the derivatives
in sigma2 by central differences. H approximates the second derivatives of f, so the
covariance of the estimates is 2 inv(H) / N: se_k = sqrt(2 inv(H)_kk / N).

  python3 ml_reference.py [factor]   the response times factor (default 1)

prints -2 ln L, the estimates and their standard errors, twelve significant digits. Factor 1:
  -2 ln L 854.599597062
  b1 20.6643543717 se 0.322087362916
  b2 4.05227191642 se 0.118975762904
  b3 0.815811246571 se 0.0242045806234
  u1,u1 3.08766358053 se 0.925439573374
  u2,u1 0.463205538135 se 0.242888975644
  u2,u2 0.244275794094 se 0.129592938522
  u3,u1 0.0967194761831 se 0.0493212684818
  u3,u2 0.00911033354776 se 0.0228198721803
  u3,u3 0.00707653316281 se 0.00541631767759
  Sigma**2 0.905587752306 se 0.0894794407873
Factors 1000 and 0.001 give the same numbers mapped through the units, to some 1e-9 of them.
"""
import os
import sys

import numpy as np

from logistic_rule import maximum, read_units, report, use_points

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    factor = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    units = read_units(os.path.join(HERE, "logis.dat"), factor)
    use_points(20)
    # the start: the MAP stage's fixed point (map_fixed_point.R), mapped through the units
    start = np.array([20.757339, 3.973476, 0.797499, 2.985709, 0.468918, 0.239976, 0.098644, 0.010582, 0.007150,
                      0.914776])
    powers = np.array([1, 0, 0, 2, 1, 0, 1, 0, 0, 2])
    v, _ = maximum(units, start * factor**powers)
    report(units, v)


if __name__ == "__main__":
    main()
