# Adaptive Gauss-Hermite quadrature with two random effects per district:
# the logistic model use ~ urban + age + (1 + urban | district) of the
# fixture's data (written by make_fixture.R).  An implementation of its own:
# each district's integral over b ~ N(0, Tau) by the product rule of k
# Gauss-Hermite nodes per dimension (Golub-Welsch), centred at the
# district's posterior mode and mapped by the lower Cholesky factor of the
# inverse curvature there; the likelihood maximised by nlminb and Newton,
# standard errors of (gamma, Tau) from the numerical Hessian of -2 log L
# (covariance 2 H^-1, Richardson differences from steps of 1%).  At the maximum the rule's log-likelihood is checked
# against the districts' integrals by nested adaptive integration
# (integrate) and printed beside it.  Run: Rscript make_agq2.R
suppressMessages(library(numDeriv))
raw <- read.fwf("l1.dat", widths = c(4, 2, 2, 10), col.names = c("district", "use", "urban", "age"))
X <- cbind(1, raw$urban, raw$age)
Zc <- cbind(1, raw$urban)
units <- split(seq_len(nrow(raw)), raw$district)
rule <- function(k) {
  J <- matrix(0, k, k)
  for (i in seq_len(k - 1)) J[i, i + 1] <- J[i + 1, i] <- sqrt(i / 2)
  e <- eigen(J, symmetric = TRUE)
  list(x = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
}
tau_of <- function(p) matrix(c(p[4], p[5], p[5], p[6]), 2, 2)
# log of p(y | b) N(b; 0, Tau) for the district's cases
log_joint <- function(b, eta0, Z, y, tinv, ldet) {
  eta <- eta0 + drop(Z %*% b)
  sum(y * eta - log1p(exp(eta))) - 0.5 * drop(t(b) %*% tinv %*% b) - 0.5 * ldet - log(2 * pi)
}
loglik <- function(p, k) {
  tau <- tau_of(p)
  if (any(eigen(tau, symmetric = TRUE)$values <= 0)) return(-Inf)
  tinv <- solve(tau); ldet <- determinant(tau)$modulus[1]
  r <- rule(k); grid <- as.matrix(expand.grid(i = seq_len(k), j = seq_len(k)))
  total <- 0
  for (u in units) {
    eta0 <- drop(X[u, ] %*% p[1:3]); Z <- Zc[u, , drop = FALSE]; y <- raw$use[u]
    b <- c(0, 0)
    for (it in 1:100) {
      mu <- plogis(eta0 + drop(Z %*% b))
      g <- drop(t(Z) %*% (y - mu)) - drop(tinv %*% b)
      H <- t(Z) %*% (Z * (mu * (1 - mu))) + tinv
      step <- solve(H, g); b <- b + step
      if (max(abs(step)) < 1e-13) break
    }
    mu <- plogis(eta0 + drop(Z %*% b))
    H <- t(Z) %*% (Z * (mu * (1 - mu))) + tinv
    S <- t(chol(solve(H)))
    vals <- apply(grid, 1, function(ij) {
      z <- r$x[ij]
      sum(log(r$w[ij])) + sum(z^2) + log_joint(b + sqrt(2) * drop(S %*% z), eta0, Z, y, tinv, ldet)
    })
    m <- max(vals)
    total <- total + m + log(sum(exp(vals - m))) + log(2) + sum(log(diag(S)))
  }
  total
}
exact <- function(p) {  # the districts' integrals by nested integrate
  tau <- tau_of(p); tinv <- solve(tau); ldet <- determinant(tau)$modulus[1]
  total <- 0
  for (u in units) {
    eta0 <- drop(X[u, ] %*% p[1:3]); Z <- Zc[u, , drop = FALSE]; y <- raw$use[u]
    f <- function(b2) sapply(b2, function(v2) integrate(function(b1) sapply(b1, function(v1)
      exp(log_joint(c(v1, v2), eta0, Z, y, tinv, ldet) + 600)), -Inf, Inf, rel.tol = 1e-11)$value)
    total <- total + log(integrate(f, -Inf, Inf, rel.tol = 1e-10)$value) - 600
  }
  total
}
out <- c("# name value (make_agq2.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
start <- c(-0.72, 0.74, 0.009, 0.36, -0.40, 0.70)
for (k in c(5)) {
  d <- function(p) -2 * loglik(p, k)
  p <- nlminb(start, d, control = list(rel.tol = 1e-14))$par
  # numDeriv's default first step (a tenth of each value) is too coarse here
  h <- function(p) hessian(d, p, method.args = list(d = 1e-2, r = 4))
  for (it in 1:4) p <- p - solve(h(p), grad(d, p))
  se <- sqrt(diag(2 * solve(h(p))))
  names <- c("gamma0", "gamma1", "gamma2", "tau00", "tau10", "tau11")
  for (i in 1:6) put(sprintf("agq%d_%s", k, names[i]), p[i])
  for (i in 1:6) put(sprintf("agq%d_se_%s", k, names[i]), se[i])
  put(sprintf("agq%d_deviance", k), d(p))
  cat("k =", k, "maximum:", p, "\n  se:", se, "\n  -2 log L:", d(p), "\n")
  cat("  -2 log L by nested integration at the maximum:", -2 * exact(p), "\n")
  cat("  -2 log L of the rule with 20 points per dimension:", -2 * loglik(p, 20), "\n")
}
writeLines(out, "expected_agq2.txt")
