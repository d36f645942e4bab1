# The maximum of the 20-point rule's likelihood on logis.dat reached from the MAP stage's solution
# (map_fixed_point.R): R optim and nlminb in an unconstrained form, then Newton steps in the
# natural parameters (beta, Phi packed by rows, sigma2) on the rule's gradient and Hessian by
# central differences, until every step is below 1e-9 of its standard error.
# Rscript ml_polish.R:
#   -2 ln L 854.599597062, beta 20.66435439 4.052271937 0.8158112603, sigma2 0.9055877596,
#   Phi 3.08766363 0.4632055376 0.2442757951 0.09671947614 0.0091103327 0.007076532895
source("ml_rule.R")
nat <- function(v) {
  Phi <- matrix(0, 3, 3); Phi[upper.tri(Phi, TRUE)] <- v[4:9]; Phi <- Phi + t(Phi) - diag(diag(Phi))
  total_fast(v[1:3], Phi, v[10], gh20)
}
a <- c(20.757339, 3.973476, 0.797499, 2.985709, 0.468918, 0.239976, 0.098644, 0.010582, 0.007150, 0.914776)
Phi <- matrix(0, 3, 3); Phi[upper.tri(Phi, TRUE)] <- a[4:9]; Phi <- Phi + t(Phi) - diag(diag(Phi))
L <- t(chol(Phi)); A <- L %*% diag(1 / diag(L))
th <- c(a[1:3], A[2, 1], A[3, 1], A[3, 2], log(diag(L)^2), log(a[10]))
fit <- optim(th, obj, method = "BFGS", control = list(maxit = 1000, reltol = 1e-14))
fit <- nlminb(fit$par, obj, control = list(rel.tol = 1e-15, x.tol = 1e-12, iter.max = 500))
u <- unpack(fit$par)
v <- c(u$beta, u$Phi[upper.tri(u$Phi, TRUE)], u$s2)
for (k in 1:20) {
  h <- 1e-4 * pmax(abs(v), 1e-3)
  n <- length(v); g <- numeric(n); H <- matrix(0, n, n); f0 <- nat(v)
  for (i in 1:n) {
    e <- replace(numeric(n), i, h[i])
    g[i] <- (nat(v + e) - nat(v - e)) / (2 * h[i])
    for (j in 1:i) {
      d <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (nat(v + e + d) - nat(v + e - d) - nat(v - e + d) + nat(v - e - d)) / (4 * h[i] * h[j])
    }
  }
  step <- -solve(H, g)
  se <- sqrt(diag(solve(H / 2)))
  v <- v + step
  if (max(abs(step) / se) < 1e-9) break
}
cat("-2 ln L", sprintf("%.9f", nat(v)), "beta", sprintf("%.10g", v[1:3]), "sigma2", sprintf("%.10g", v[10]), "\n")
cat("Phi", sprintf("%.10g", v[4:9]), "\n")
