# The data of the MIMIC fixture (made once; kept beside it): 150 cases of three indicators of one
# factor (Y1 Y2 Y3) and two of its causes (X1 X2), written with six decimals.
import numpy as np

rng = np.random.default_rng(134)
n = 150
x = rng.normal(size=(n, 2)) @ np.array([[1.0, 0.0], [0.4, 0.9]])
eta = 1.4 * x[:, 0] + 0.7 * x[:, 1] + rng.normal(scale=0.8, size=n)
y = np.column_stack([eta, 0.8 * eta, 1.2 * eta]) + rng.normal(scale=[0.6, 0.7, 0.9], size=(n, 3))
with open("mimic.dat", "w") as f:
    for row in np.column_stack([y, x]):
        f.write(" ".join(f"{v:.6f}" for v in row) + "\n")
