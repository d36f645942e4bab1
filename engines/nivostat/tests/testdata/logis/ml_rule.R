# Reference values of the marginal likelihood of the curve models by the same quadrature rule:
# the amplitudes integrated exactly, the other coefficients on a Gauss-Hermite grid u = L·z
# with L·L' = 2·solve(P_nn), P = solve(Phi). Here the amplitude integral is taken through the
# marginal normal density of y given the nonlinear coefficients.
# Rscript ml_rule.R            the single-unit values of curve_ml_test.cpp
# Rscript ml_rule.R optimum    the maximum of the 20-point rule on logis.dat (R optim):
#                              854.613835 at beta = (20.6749, 4.05441, 0.817045),
#                              sigma2 = 0.894418; the 40-point rule there is 0.0037 lower
# Rscript ml_rule.R polish Q   that maximum refined by nlminb, for the Q-point rule (Q = 20:
#                              854.613835, beta 20.674898 4.054408 0.817045, sigma2 0.894418,
#                              Phi 3.122183 0.443522 0.258805 0.091369 0.013396 0.008075;
#                              Q = 10: 854.616954, beta 20.721198 4.063495 0.822696)
# Rscript ml_rule.R rules | means ... | at   see below
library(statmod)

curvef <- function(code, s, phi, t)
  switch(code, 1 / (1 + s * exp(phi[1] - phi[2] * t)), exp(-phi[1] * exp(-phi[2] * t)),
         1 + s * exp(phi[1] - phi[2] * t), t^phi[1], exp(-phi[1] * t))

ldnorm <- function(x, m, S) {
  R <- chol(S)
  v <- backsolve(R, x - m, transpose = TRUE)
  -0.5 * sum(v^2) - sum(log(diag(R))) - 0.5 * length(x) * log(2 * pi)
}

# one unit; beta (means of the unit) and Phi in integration order, amplitudes first
unit_rule <- function(y, t, beta, Phi, s2, comps, gh) {
  r <- length(beta); k <- length(comps); q <- r - k
  ia <- 1:k; inl <- (k + 1):r
  P <- solve(Phi)
  L <- t(chol(2 * solve(P[inl, inl, drop = FALSE])))
  San <- Phi[ia, inl, drop = FALSE]; Snn <- Phi[inl, inl, drop = FALSE]
  B <- San %*% solve(Snn)
  Cv <- Phi[ia, ia, drop = FALSE] - B %*% t(San)
  grid <- as.matrix(expand.grid(rep(list(seq_along(gh$nodes)), q)))
  lik <- 0; s1 <- numeric(r)
  for (g in seq_len(nrow(grid))) {
    z <- gh$nodes[grid[g, ]]; w <- prod(gh$weights[grid[g, ]])
    u <- drop(L %*% z); phi <- beta[inl] + u
    F <- matrix(0, length(t), k); pos <- 0
    for (c in 1:k) {
      nl <- comps[[c]]$nl
      F[, c] <- curvef(comps[[c]]$code, comps[[c]]$sign, phi[pos + 1:nl], t)
      pos <- pos + nl
    }
    ma <- drop(beta[ia] + B %*% u)
    ld <- ldnorm(y, drop(F %*% ma), s2 * diag(length(t)) + F %*% Cv %*% t(F)) + ldnorm(phi, beta[inl], Snn)
    h <- exp(ld + sum(z^2)) * w * abs(det(L))
    prec <- solve(Cv) + crossprod(F) / s2
    ea <- solve(prec, solve(Cv, ma) + crossprod(F, y) / s2)
    lik <- lik + h; s1 <- s1 + h * c(ea, phi)
  }
  list(m2ll = -2 * log(lik), means = s1 / lik)
}

# a single unit under each member, fixed parameters, Q = 20
gh20 <- gauss.quad(20, "hermite")
d <- read.table("logis.dat", col.names = c("obs", "unit", "t", "y"))
u1 <- d[d$unit == 1, ]
show <- function(name, res) cat(name, sprintf("%.15g", c(res$m2ll, res$means)), "\n")
Phi3 <- matrix(c(3.1, .38, .075, .38, .32, .028, .075, .028, .0115), 3)
show("ingral3", unit_rule(u1$y, u1$t, c(20.8, 3.97, .797), Phi3, 0.87, list(list(code = 1, sign = 1, nl = 2)), gh20))
Phi2 <- matrix(c(4, -.05, -.05, .02), 2)
show("ingral2", unit_rule(u1$y, u1$t, c(25, .1), Phi2, 2.5, list(list(code = 5, sign = 1, nl = 1)), gh20))
# covariate 1.5 on b2 with effect 0.04: the unit's means shift
show("ingral2c", unit_rule(u1$y, u1$t, c(25, .1 + .04 * 1.5), Phi2, 2.5, list(list(code = 5, sign = 1, nl = 1)), gh20))
# POWER + EXPONENTIAL, integration order b1, c1, b2, c2
Phi4 <- matrix(c(4, -.5, .02, .01, -.5, 3, .01, .02, .02, .01, .01, .001, .01, .02, .001, .02), 4)
show("ingral4", unit_rule(u1$y, u1$t, c(5, 10, .5, .3), Phi4, 1.5,
                          list(list(code = 4, sign = 1, nl = 1), list(code = 5, sign = 1, nl = 1)), gh20))
# POWER + LOGISTIC with a covariate 1.2 on c2 (effect 0.1), order b1, c1, b2, c2, c3, Q = 10
Phi5 <- diag(c(.25, 4, .01, .2, .01)); Phi5[2, 4] <- Phi5[4, 2] <- .3; Phi5[4, 5] <- Phi5[5, 4] <- .02
show("ingral5c", unit_rule(u1$y, u1$t, c(.5, 18, .3, 4 + .1 * 1.2, .8), Phi5, 1.2,
                           list(list(code = 4, sign = 1, nl = 1), list(code = 1, sign = 1, nl = 2)), gauss.quad(10, "hermite")))
# LOGISTIC + GOMPERTZ, order b1, c1, b2, b3, c2, c3, Q = 6
Phi6 <- diag(c(4, 1, .2, .01, .1, .01)); Phi6[1, 3] <- Phi6[3, 1] <- .3; Phi6[3, 4] <- Phi6[4, 3] <- .02
Phi6[5, 6] <- Phi6[6, 5] <- .01
show("ingral6", unit_rule(u1$y, u1$t, c(15, 3, 4, .8, 2, .3), Phi6, 1.1,
                          list(list(code = 1, sign = 1, nl = 2), list(code = 2, sign = 1, nl = 2)), gauss.quad(6, "hermite")))

# the whole sample: maximum of the 20-point rule over beta, Phi = A D A', sigma2
units <- split(d, d$unit)
total <- function(beta, Phi, s2, gh, means = FALSE) {
  res <- lapply(units, function(u) unit_rule(u$y, u$t, beta, Phi, s2, list(list(code = 1, sign = 1, nl = 2)), gh))
  if (means) return(res)
  sum(sapply(res, `[[`, "m2ll"))
}
unpack <- function(th) {
  A <- diag(3); A[2, 1] <- th[4]; A[3, 1] <- th[5]; A[3, 2] <- th[6]
  list(beta = th[1:3], Phi = A %*% diag(exp(th[7:9])) %*% t(A), s2 = exp(th[10]))
}
# the same rule for one amplitude, all nodes of a unit at once (Sherman-Morrison form of the
# density of y given the nonlinear coefficients)
total_fast <- function(beta, Phi, s2, gh) {
  L <- t(chol(2 * solve(solve(Phi)[2:3, 2:3])))
  Snn <- Phi[2:3, 2:3]; B <- Phi[1, 2:3] %*% solve(Snn); cv <- Phi[1, 1] - drop(B %*% Phi[2:3, 1])
  g <- as.matrix(expand.grid(seq_along(gh$nodes), seq_along(gh$nodes)))
  Z <- cbind(gh$nodes[g[, 1]], gh$nodes[g[, 2]]); W <- gh$weights[g[, 1]] * gh$weights[g[, 2]]
  U <- Z %*% t(L); Phi2 <- sweep(U, 2, beta[2:3], "+")
  ma <- beta[1] + drop(U %*% t(B))
  Si <- solve(Snn); lphi <- -0.5 * rowSums((U %*% Si) * U) - 0.5 * log(det(Snn)) - log(2 * pi)
  base <- log(W) + rowSums(Z^2) + log(abs(det(L))) + lphi
  sum(sapply(units, function(u) {
    n <- nrow(u)
    F <- 1 / (1 + exp(outer(Phi2[, 1], rep(1, n)) - outer(Phi2[, 2], u$t)))
    R <- matrix(u$y, nrow(F), n, byrow = TRUE) - F * ma
    ff <- rowSums(F^2); fr <- rowSums(F * R)
    ld <- -0.5 * (n * log(2 * pi * s2) + log(1 + cv * ff / s2)) -
      0.5 * (rowSums(R^2) / s2 - cv * fr^2 / (s2 * (s2 + cv * ff)))
    m <- max(ld + base)
    -2 * (m + log(sum(exp(ld + base - m))))
  }))
}
obj <- function(th, gh = gh20) { v <- unpack(th); total_fast(v$beta, v$Phi, v$s2, gh) }
start <- c(20.78, 3.97, .797, .12, .024, .07, log(3.1), log(.27), log(.0085), log(.87))
if (!interactive() && length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "optimum") {
  fit <- optim(start, obj, method = "BFGS", control = list(maxit = 500, reltol = 1e-12))
  v <- unpack(fit$par)
  cat("optimum", sprintf("%.6f", fit$value), "beta", signif(v$beta, 6), "sigma2", signif(v$s2, 6), "\n")
  cat("Phi", signif(v$Phi[upper.tri(v$Phi, TRUE)], 6), "\n")
  cat("rule40 - rule20 at the optimum", obj(fit$par, gauss.quad(40, "hermite")) - fit$value, "\n")
  cat("check: the unit-by-unit rule there", total(v$beta, v$Phi, v$s2, gh20), "\n")
}

if (!interactive() && length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "polish") {
  gh <- gauss.quad(as.integer(commandArgs(TRUE)[2]), "hermite")
  objq <- function(th) obj(th, gh)
  fit <- optim(start, objq, method = "BFGS", control = list(maxit = 1000, reltol = 1e-14))
  fit <- nlminb(fit$par, objq, control = list(rel.tol = 1e-15, x.tol = 1e-12, iter.max = 500))
  v <- unpack(fit$par)
  cat("optimum", sprintf("%.6f", fit$objective), "beta", sprintf("%.6f", v$beta), "sigma2", sprintf("%.6f", v$s2), "\n")
  cat("Phi", sprintf("%.6f", v$Phi[upper.tri(v$Phi, TRUE)]), "\n")
}

# Rscript ml_rule.R rules: the 10- and 100-point rules (n, then node and weight per line,
# nodes ascending) into gauss_hermite.txt
if (length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "rules") {
  con <- file("gauss_hermite.txt", "w")
  for (n in c(10, 100)) {
    g <- gauss.quad(n, "hermite")
    writeLines(as.character(n), con)
    writeLines(sprintf("%.17g %.17g", g$nodes, g$weights), con)
  }
  close(con)
}

# Rscript ml_rule.R means b1 b2 b3 phi11 phi21 phi22 phi31 phi32 phi33 sigma2: -2 ln L of the
# 20-point rule there and every unit's posterior means (ml_means.txt)
if (length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "means") {
  a <- as.numeric(commandArgs(TRUE)[-1])
  Phi <- matrix(0, 3, 3); Phi[upper.tri(Phi, TRUE)] <- a[4:9]; Phi <- Phi + t(Phi) - diag(diag(Phi))
  res <- total(a[1:3], Phi, a[10], gh20, means = TRUE)
  cat("rule at the given values", sprintf("%.4f", sum(sapply(res, `[[`, "m2ll"))), "\n")
  writeLines(sapply(res, function(x) sprintf("%.10g %.10g %.10g", x$means[1], x$means[2], x$means[3])), "ml_means.txt")
}

# Rscript ml_rule.R at: the 20- and 40-point rules at the rounded optimum
# beta = (20.6749, 4.05441, 0.817045), Phi = (3.12218, 0.443522, 0.258805, 0.0913815,
# 0.0133974, 0.00807549) packed by rows, sigma2 = 0.894418
if (length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "at") {
  Phi <- matrix(0, 3, 3)
  Phi[upper.tri(Phi, TRUE)] <- c(3.12218, 0.443522, 0.258805, 0.0913815, 0.0133974, 0.00807549)
  Phi <- Phi + t(Phi) - diag(diag(Phi))
  b <- c(20.6749, 4.05441, 0.817045)
  for (n in c(20, 40)) cat("rule", n, sprintf("%.10f", total_fast(b, Phi, 0.894418, gauss.quad(n, "hermite"))), "\n")
}

# Rscript ml_rule.R se: standard errors at the rounded optimum from the numerical Hessian of
# -2 ln L of the 20-point rule in the natural parameters (beta, Phi packed by rows, sigma2):
# the covariance of the estimates is 2 * solve(Hessian)
if (length(commandArgs(TRUE)) && commandArgs(TRUE)[1] == "se") {
  nat <- function(v) {
    Phi <- matrix(0, 3, 3); Phi[upper.tri(Phi, TRUE)] <- v[4:9]; Phi <- Phi + t(Phi) - diag(diag(Phi))
    total_fast(v[1:3], Phi, v[10], gh20)
  }
  v <- c(20.6749, 4.05441, 0.817045, 3.12218, 0.443522, 0.258805, 0.0913815, 0.0133974, 0.00807549, 0.894418)
  cat("se", signif(sqrt(diag(2 * solve(optimHess(v, nat)))), 4), "\n")
}
