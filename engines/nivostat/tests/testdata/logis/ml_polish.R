# The maximum of the 20-point rule's likelihood on logis.dat reached from the MAP stage's solution
# (map_fixed_point.R): R optim and nlminb in an unconstrained form, then Newton steps in the
# natural parameters (beta, Phi packed by rows, sigma2) on the rule's gradient by central
# differences of fourth order on a thousandth of a standard error (the rule's likelihood ripples
# on the scale of its node spacing: a difference of second order is some 1e-6 standard errors
# off) and its Hessian by central differences, until every step is below 1e-9 of its standard
# error.
# Rscript ml_polish.R:
#   -2 ln L 854.599597062, beta 20.6643543717 4.05227191645 0.815811246575, sigma2 0.905587752308,
#   Phi 3.08766358066 0.463205538144 0.244275794094 0.0967194761864 0.00911033354772 0.00707653316278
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
h <- 1e-4 * pmax(abs(v), 1e-3)
for (k in 1:20) {
  n <- length(v); g <- numeric(n); H <- matrix(0, n, n); f0 <- nat(v)
  for (i in 1:n) {
    e <- replace(numeric(n), i, h[i])
    g[i] <- (8 * (nat(v + e) - nat(v - e)) - (nat(v + 2 * e) - nat(v - 2 * e))) / (12 * h[i])
    for (j in 1:i) {
      d <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (nat(v + e + d) - nat(v + e - d) - nat(v - e + d) + nat(v - e - d)) / (4 * h[i] * h[j])
    }
  }
  step <- -solve(H, g)
  se <- sqrt(diag(solve(H / 2)))
  h <- 1e-3 * se
  v <- v + step
  if (max(abs(step) / se) < 1e-9) break
}
cat("-2 ln L", sprintf("%.9f", nat(v)), "beta", sprintf("%.12g", v[1:3]), "sigma2", sprintf("%.12g", v[10]), "\n")
cat("Phi", sprintf("%.12g", v[4:9]), "\n")
