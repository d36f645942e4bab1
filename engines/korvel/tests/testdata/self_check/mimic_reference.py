# Exact ULS minimum of the MIMIC fixture (mimic.spl on mimic.dat), independent of the program:
# F = 1/2 tr((S - Sigma)^2), S with divisor N - 1, minimised by Gauss-Newton and then Newton
# steps on the exact Hessian until the gradient is at rounding; normal-theory standard errors
# by the sandwich (D'WD)^-1 D'W G W D (D'WD)^-1 / (N - 1), G the normal-theory covariances of
# the moments at the fitted Sigma. Writes mimic_expected.txt (name value, 12 significant digits).
import numpy as np

data = np.loadtxt("mimic.dat")
n = data.shape[0]
S = np.cov(data, rowvar=False)  # divisor N - 1
p = 5
names = ["lambda2", "lambda3", "gamma1", "gamma2", "psi", "theta1", "theta2", "theta3", "phi11", "phi21", "phi22"]


def sigma(t):
    l = np.array([1.0, t[0], t[1]])
    g = np.array([t[2], t[3]])
    phi = np.array([[t[8], t[9]], [t[9], t[10]]])
    veta = g @ phi @ g + t[4]
    out = np.zeros((p, p))
    out[:3, :3] = np.outer(l, l) * veta + np.diag(t[5:8])
    out[:3, 3:] = np.outer(l, g @ phi)
    out[3:, :3] = out[:3, 3:].T
    out[3:, 3:] = phi
    return out


rows = [(i, j) for i in range(p) for j in range(i + 1)]
w = np.array([1.0 if i == j else 2.0 for i, j in rows])


def vech(a):
    return np.array([a[i, j] for i, j in rows])


def jac(t, h=1e-6):
    cols = []
    for k in range(len(t)):
        e = np.zeros(len(t))
        e[k] = h
        cols.append((vech(sigma(t + e)) - vech(sigma(t - e))) / (2 * h))
    return np.column_stack(cols)


def f(t):
    r = vech(S) - vech(sigma(t))
    return 0.5 * np.sum(w * r * r)


def grad(t):
    return -jac(t).T @ (w * (vech(S) - vech(sigma(t))))


t = np.array([0.8, 1.2, 1.4, 0.7, 0.6, 0.4, 0.5, 0.8, S[3, 3], S[4, 3], S[4, 4]])
for _ in range(200):  # Gauss-Newton
    D = jac(t)
    r = vech(S) - vech(sigma(t))
    step = np.linalg.solve(D.T @ (w[:, None] * D), D.T @ (w * r))
    t = t + step
    if np.max(np.abs(step)) < 1e-15:
        break
for _ in range(5):  # Newton on the Hessian by central differences of the gradient
    H = np.column_stack([(grad(t + e) - grad(t - e)) / 2e-5 for e in np.eye(len(t)) * 1e-5])
    t = t - np.linalg.solve(0.5 * (H + H.T), grad(t))

D = jac(t)
Sig = sigma(t)
G = np.array([[Sig[i, k] * Sig[j, l] + Sig[i, l] * Sig[j, k] for (k, l) in rows] for (i, j) in rows])
A = D.T @ (w[:, None] * D)
B = D.T @ (w[:, None] * G * w[None, :]) @ D
cov = np.linalg.inv(A) @ B @ np.linalg.inv(A) / (n - 1)
se = np.sqrt(np.diag(cov))
with open("mimic_expected.txt", "w") as out:
    out.write(f"# largest |gradient| {np.max(np.abs(grad(t))):.2e}\n")
    out.write(f"fmin2 {2 * f(t):.12g}\n")
    for k, name in enumerate(names):
        out.write(f"{name} {t[k]:.12g}\n{name}_se {se[k]:.12g}\n{name}_t {t[k] / se[k]:.12g}\n")
