# The MAP stage on the Orange trees (logistic curve) with every tree's posterior mode taken
# exactly: theta_j minimises 0.5*(RSS(theta)/sigma2 + (theta - beta)' Phi^-1 (theta - beta))
# (Newton steps on the analytic gradient and Gauss-Newton matrix, to 1e-12 of its posterior
# standard deviations), C_j = (D0'D0/sigma2 + Phi^-1)^-1 with D0 the curve's derivatives at
# beta, then beta = mean theta_j, Phi = mean(C_j + theta_j theta_j') - beta beta',
# sigma2 = sum(RSS_j(theta_j) + tr(D0'D0 C_j)) / sum(n_j), from the trees' least-squares fits.
# Rscript map_stage.R 232: the values after 232 passes (CONVERGE = 0.00001 stops there):
#   beta 193.18840 2.04700 0.00280, sigma2 52.31270,
#   Phi 746.15665 5.34860 0.03994 0.00787 0.00005 0.00000 (packed by rows).
# The stage does not settle: Phi(3,3) falls towards 0 and beta drifts by about 1e-3 a pass.
# Rscript map_stage.R 600 power: the same with the power curve circ = b1*age^b2 (sigma2 of the
# start over 35 - 10), a line every 200 passes (pass, beta, sigma2, Phi(1,1), Phi(2,1), Phi(2,2),
# the correlation of u1 and u2, det Phi):
#   200 1.04803 0.716644 104.491 0.323773 -0.0561912 0.00976844 -0.999161 5.30773e-06
#   400 1.20882 0.69936 111.587 0.480528 -0.071757 0.0107178 -0.999888 1.15336e-06
#   600 1.25581 0.694481 113.839 0.529221 -0.075942 0.0108986 -0.999947 6.07884e-07
# No fixed point inside the parameter space: the correlation goes to -1 (Phi singular) while
# beta, sigma2 and Phi drift on.
# Rscript map_stage.R 600 (or 600 gompertz: circ = b1*exp(-b2*exp(-b3*age))): a line every 100
# passes (pass, the smallest eigenvalue of the correlation form of Phi, the correlations of u2
# and u1, u3 and u1, u3 and u2); after 300 passes (logistic) 0.00534971 0.980464:
#   logistic 100 0.0138872 0.975735 0.949415 0.900861    gompertz 100 0.0112654 0.984289 0.891213 0.927764
#            200 0.00773209 0.979184 0.95923 0.905484             200 0.0066097 0.990823 0.932509 0.954703
#            400 0.00408792 0.981135 0.964956 0.908354            400 0.00368702 0.994897 0.959313 0.972287
#            600 0.00277653 0.981828 0.96707 0.909541             600 0.00257599 0.996434 0.970162 0.979514
# The eigenvalue falls at every pass, close to 1/pass (no positive limit): Phi heads for singular.
args <- commandArgs(TRUE)
power <- length(args) > 1 && args[2] == "power"
gompertz <- length(args) > 1 && args[2] == "gompertz"
q <- if (power) 2 else 3
d <- read.table("orange.dat", col.names = c("obs", "tree", "age", "circ"))
units <- split(d, d$tree)
curve <- function(b, t) b[1] / (1 + exp(b[2] - b[3] * t))
jac <- function(b, t) {
  e <- exp(b[2] - b[3] * t); l <- 1 / (1 + e)
  cbind(l, -b[1] * e * l^2, b[1] * t * e * l^2)
}
if (gompertz) {
  curve <- function(b, t) b[1] * exp(-b[2] * exp(-b[3] * t))
  jac <- function(b, t) {
    e <- exp(-b[3] * t); g <- exp(-b[2] * e)
    cbind(g, -b[1] * e * g, b[1] * b[2] * t * e * g)
  }
}
if (power) {
  curve <- function(b, t) b[1] * t^b[2]
  jac <- function(b, t) cbind(t^b[2], b[1] * t^b[2] * log(t))
}
mode_of <- function(s, start, beta, Pinv, sigma2) {
  th <- start
  for (k in 1:200) {
    r <- s$circ - curve(th, s$age); D <- jac(th, s$age)
    g <- drop(Pinv %*% (th - beta)) - drop(crossprod(D, r)) / sigma2
    H <- crossprod(D) / sigma2 + Pinv
    step <- -solve(H, g)
    f0 <- 0.5 * (sum(r^2) / sigma2 + drop(t(th - beta) %*% Pinv %*% (th - beta)))
    a <- 1
    repeat {
      nt <- th + a * step; rn <- s$circ - curve(nt, s$age)
      f1 <- 0.5 * (sum(rn^2) / sigma2 + drop(t(nt - beta) %*% Pinv %*% (nt - beta)))
      if (f1 <= f0 || a < 1e-6) break
      a <- a / 2
    }
    th <- nt
    if (max(abs(step) / sqrt(diag(solve(H)))) < 1e-12) break
  }
  th
}
lsfit <- if (power) {
  t(sapply(units, function(s) coef(nls(circ ~ b1 * age^b2, data = s, start = list(b1 = 1, b2 = 0.7)))))
} else if (gompertz) {
  t(sapply(units, function(s) coef(nls(circ ~ b1 * exp(-b2 * exp(-b3 * age)), data = s,
                                       start = list(b1 = 1.1 * max(s$circ), b2 = 4, b3 = 0.003)))))
} else {
  t(sapply(units, function(s) coef(nls(circ ~ b1 / (1 + exp(b2 - b3 * age)), data = s,
                                       start = list(b1 = 1.1 * max(s$circ), b2 = 2, b3 = 0.003)))))
}
beta <- colMeans(lsfit); Phi <- cov(lsfit)
sigma2 <- sum(sapply(seq_along(units), function(j) sum((units[[j]]$circ - curve(lsfit[j, ], units[[j]]$age))^2))) / (35 - 5 * q)
theta <- lsfit
limit <- if (length(args)) as.integer(args[1]) else 232
for (it in 1:limit) {
  Pinv <- solve(Phi)
  S <- matrix(0, q, q); num <- 0
  for (j in seq_along(units)) {
    s <- units[[j]]
    theta[j, ] <- mode_of(s, theta[j, ], beta, Pinv, sigma2)
    D0 <- jac(beta, s$age)
    C <- solve(crossprod(D0) / sigma2 + Pinv)
    S <- S + C + tcrossprod(theta[j, ])
    num <- num + sum((s$circ - curve(theta[j, ], s$age))^2) + sum(diag(crossprod(D0) %*% C))
  }
  old <- c(beta, Phi[lower.tri(Phi, TRUE)], sigma2)
  beta <- colMeans(theta); Phi <- S / 5 - tcrossprod(beta); sigma2 <- num / 35
  new <- c(beta, Phi[lower.tri(Phi, TRUE)], sigma2)
  R <- cov2cor(Phi); ev <- min(eigen(R, symmetric = TRUE)$values)
  if (!power && (it %% 100 == 0 || it == 300)) cat(it, sprintf("%.6g", c(ev, R[2,1], R[3,1], R[3,2])), "\n")
  if (power && it %% 200 == 0)
    cat(it, sprintf("%.6g", c(beta, sigma2, Phi[1, 1], Phi[2, 1], Phi[2, 2], Phi[2, 1] / sqrt(Phi[1, 1] * Phi[2, 2]), det(Phi))), "\n")
  if (max(abs(new - old) / pmax(abs(new), 1e-300)) < 1e-13) break
}
cat("iterations", it, "\n")
cat("beta", sprintf("%.5f", beta), "\n")
cat("sigma2", sprintf("%.5f", sigma2), "\n")
cat("Phi", sprintf("%.5f", t(Phi)[upper.tri(Phi, TRUE)]), "\n")
