# Writes interior.mdm, a simulated Bernoulli outcome whose Laplace fit is well
# inside the parameter space, and prints the reference values of the test
# (run in this folder; lme4 1.1-31).
#   interior.mdm: 11 level-3 units k of 27 level-2 units m each, 1 to 18
#                 records per level-2 unit (2920 in all); numeric IDs; level-1 Y, X.
# Model: logit P(Y = 1) = g0 + g1 X + u_k + r_mk, u_k ~ N(0, Tau(beta)), r_mk ~ N(0, Tau(pi)).
# The first Laplace step from the PQL estimates moves far; the trial of the
# second one lies where the posterior modes of some units do not settle.
# The fit takes about a minute.
suppressMessages(library(lme4))
source("../estimation/write_mdm.R")
options(digits = 10)

set.seed(30166)
K <- 11; J <- 27; n <- 9
sizes <- sample(1:(2 * n), K * J, replace = TRUE)
m <- rep(seq_len(K * J), sizes); k <- (m - 1) %/% J + 1
u <- rnorm(K, 0, sqrt(1.37)); r <- rnorm(K * J, 0, sqrt(1.79))
X <- round(rnorm(length(m)), 3)
Y <- rbinom(length(m), 1, plogis(-0.36 + 0.5 * X + u[k] + r[m]))
write_mdm("interior.mdm", c("Y", "X"), character(0), character(0), cbind(Y, X), m, k, NULL, NULL, TRUE)

# First-order Laplace (nAGQ = 1), the optimiser and the inner iterations run tight.
dd <- data.frame(Y, X, k = factor(k), m = factor(m))
fit <- glmer(Y ~ X + (1 | k) + (1 | m), family = binomial, data = dd, nAGQ = 1,
             control = glmerControl(optimizer = "bobyqa", tolPwrss = 1e-10, optCtrl = list(maxfun = 1e5)))
vc <- as.data.frame(VarCorr(fit))
cat("glmer gamma", fixef(fit), "se", sqrt(diag(as.matrix(vcov(fit)))), "\n")
cat("glmer Tau(pi) Tau(beta)", vc$vcov[vc$grp == "m"], vc$vcov[vc$grp == "k"], "\n")
cat("glmer -2 log L", -2 * as.numeric(logLik(fit)), "\n")

# The sixth-order Laplace log-likelihood of the engine, written here on the
# joint posterior of each level-3 unit: the mode of (u_k, r_1k .. r_Jk) by
# damped Newton, A the negative Hessian of the log posterior there,
# V = Z A^-1 Z' the posterior covariance of the linear predictors and the
# correction t_k = sum_i (b4 v^2 / 8 + b6 v^3 / 48 - 5/24 v b3 a_i),
# a_i = sum over the records l of the same level-2 unit of V_il v_l b3_l
# (b3, b4, b6 the derivatives of log(1 + e^eta));
# log L_k = h(mode) - log|A| / 2 - log(Tau(beta)) / 2 - J_k log(Tau(pi)) / 2 + log(1 - t_k).
unit_loglik <- function(gamma, tp, tb, X, y, l2) {
  J <- max(l2)
  Z <- cbind(1, outer(l2, seq_len(J), "=="))
  P <- diag(c(1 / tb, rep(1 / tp, J)))
  off <- drop(X %*% gamma)
  h <- function(b) { e <- off + drop(Z %*% b); sum(y * e - log1p(exp(e))) - 0.5 * sum(b * (P %*% b)) }
  b <- rep(0, J + 1)
  for (it in 1:200) {
    e <- off + drop(Z %*% b); mu <- plogis(e); w <- mu * (1 - mu)
    A <- crossprod(Z * w, Z) + P
    step <- solve(A, drop(crossprod(Z, y - mu)) - drop(P %*% b))
    h0 <- h(b); s <- 1
    while (h(b + s * step) < h0 - 1e-12 && s > 1e-10) s <- s / 2
    b <- b + s * step
    if (max(abs(s * step)) < 1e-12) break
  }
  e <- off + drop(Z %*% b); mu <- plogis(e); w <- mu * (1 - mu)
  A <- crossprod(Z * w, Z) + P
  V <- Z %*% solve(A, t(Z)); v <- diag(V)
  b3 <- w * (1 - 2 * mu); b4 <- w * (1 - 6 * w); b6 <- (1 - 12 * w) * b4 - 12 * b3^2
  a <- drop((V * outer(l2, l2, "==")) %*% (v * b3))
  t <- sum(b4 * v^2 / 8 + b6 * v^3 / 48 - 5 / 24 * v * b3 * a)
  h(b) - 0.5 * determinant(A)$modulus - 0.5 * log(tb) - 0.5 * J * log(tp) + log(1 - t)
}
d <- list(y = Y, X = cbind(1, X), k = k, m = m)
# theta = (g0, g1, Tau(pi), Tau(beta)); one log-likelihood per level-3 unit.
units <- function(theta) sapply(split(seq_along(d$y), d$k), function(rows) {
  unit_loglik(theta[1:2], theta[3], theta[4], d$X[rows, , drop = FALSE], d$y[rows],
              match(d$m[rows], unique(d$m[rows])))
})
# (A trial where some 1 - t_k is not positive gives NaN; the optimiser steps back.)
f <- function(p) suppressWarnings(-sum(units(c(p[1:2], exp(p[3:4])))))
o <- optim(c(fixef(fit), log(vc$vcov[vc$grp == "m"]), log(vc$vcov[vc$grp == "k"])), f, method = "BFGS",
           control = list(reltol = 1e-15, maxit = 1000))
o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 5000))
o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
theta <- c(o$par[1:2], exp(o$par[3:4]))
cat("Laplace-6 gamma", theta[1:2], "Tau(pi) Tau(beta)", theta[3:4], "\n")
cat("Laplace-6 log L", -o$value, "-2 log L", 2 * o$value, "\n")
# Standard errors from the summed outer products of the level-3 units' scores
# (central differences), as the engine computes them.
S <- sapply(1:4, function(p) {
  e <- replace(numeric(4), p, 1e-5)
  (units(theta + e) - units(theta - e)) / 2e-5
})
cat("Laplace-6 outer-product se (g0, g1, Tau(pi), Tau(beta))", sqrt(diag(solve(crossprod(S)))), "\n")
# Standard errors from the Hessian of the Laplace-6 log-likelihood, for comparison.
Hs <- optimHess(theta, function(p) -sum(units(p)))
cat("Laplace-6 Hessian se (g0, g1, Tau(pi), Tau(beta))", sqrt(diag(solve(Hs))), "\n")
