# The fixed point of the first-order EM-Laplace iteration for the random-
# intercept logistic model of wheeze (resp ~ age + smoke, a random intercept
# per child; data written by make_fixture.R), run until no estimate changes
# by more than 1e-13 of itself: at the posterior modes u_j (Newton steps to
# full precision), tau = mean(u_j^2 + 1/H_j) and one scoring step of gamma
# with the fitted means at the modes; the log-likelihood is the sum of the
# units' Laplace terms; the standard errors are from the summed outer
# products of the unit scores.  Also glmer's Laplace fit (nAGQ = 1), which
# the first-order fixed point is not.  Writes expected.txt.
# Run: Rscript em_laplace.R
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(4, 2, 3, 2), col.names = c("id", "resp", "age", "smoke"))
X <- cbind(1, d$age, d$smoke); y <- d$resp
units <- split(seq_len(nrow(d)), d$id)
out <- c("# name value (em_laplace.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
fit <- glmer(resp ~ age + smoke + (1 | id), d, binomial, nAGQ = 1)
for (k in 1:3) put(paste0("laplace_gamma", k - 1), fixef(fit)[k])
put("laplace_tau", as.numeric(VarCorr(fit)$id))
put("laplace_deviance", -2 * as.numeric(logLik(fit)))

gam <- c(-2, 0, 0); tau <- 1; u <- rep(0, length(units))
modes <- function(gam, tau, u) {
  repeat {
    largest <- 0
    for (j in seq_along(units)) {
      k <- units[[j]]
      mu <- 1 / (1 + exp(-(drop(X[k, ] %*% gam) + u[j])))
      s <- (sum(y[k] - mu) - u[j] / tau) / (1 / tau + sum(mu * (1 - mu)))
      largest <- max(largest, abs(s)); u[j] <- u[j] + s
    }
    if (largest < 1e-14) return(u)
  }
}
for (outer in 1:100000) {
  u <- modes(gam, tau, u)
  H <- L <- numeric(length(units))
  S <- rep(0, 3); F <- matrix(0, 3, 3); Q <- matrix(0, 3, 3)
  for (j in seq_along(units)) {
    k <- units[[j]]
    eta <- drop(X[k, ] %*% gam) + u[j]
    mu <- 1 / (1 + exp(-eta))
    H[j] <- 1 / tau + sum(mu * (1 - mu))
    L[j] <- sum(y[k] * eta + log(1 - mu)) - 0.5 * u[j]^2 / tau - 0.5 * log(H[j]) - 0.5 * log(tau)
    s <- t(X[k, ]) %*% (y[k] - mu)
    S <- S + s; Q <- Q + s %*% t(s)
    F <- F + t(X[k, ]) %*% (X[k, ] * (mu * (1 - mu)))
  }
  tau_new <- mean(u^2 + 1 / H)
  step <- drop(solve(F, S))
  gam <- gam + step
  change <- max(abs(c(step / gam, (tau_new - tau) / tau)))
  tau <- tau_new
  if (change < 1e-13) break
}
for (k in 1:3) put(paste0("eml1_gamma", k - 1), gam[k])
put("eml1_tau", tau)
se <- sqrt(diag(solve(Q)))
for (k in 1:3) put(paste0("eml1_se", k - 1), se[k])
put("eml1_deviance", -2 * sum(L))
writeLines(out, "expected.txt")
