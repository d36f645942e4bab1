# The fixed point of the first-order EM-Laplace iteration for the Poisson
# model Claims ~ g2 + (1 | district) with exposure Holders (data written by
# make_fixture.R), run until no estimate changes by more than 1e-13 of
# itself: at the posterior modes u_j (Newton steps to full precision),
# tau = mean(u_j^2 + 1/H_j) and one scoring step of gamma with the fitted
# counts at the modes.  The log-likelihood is the sum of the districts'
# Laplace terms of the counts themselves (log dpois(y, m exp(eta)), the
# exposure m inside the mean).  Writes expected_em.txt.
# Run: Rscript em_laplace.R
d <- read.fwf("l1.dat", widths = c(4, 6, 6, 2), col.names = c("district", "claims", "holders", "g2"))
X <- cbind(1, d$g2); y <- d$claims; m <- d$holders
units <- split(seq_len(nrow(d)), d$district)
gam <- c(-2, 0); tau <- 0.01; u <- rep(0, length(units))
modes <- function(gam, tau, u) {
  repeat {
    largest <- 0
    for (j in seq_along(units)) {
      k <- units[[j]]
      f <- m[k] * exp(drop(X[k, ] %*% gam) + u[j])
      s <- (sum(y[k] - f) - u[j] / tau) / (1 / tau + sum(f))
      largest <- max(largest, abs(s)); u[j] <- u[j] + s
    }
    if (largest < 1e-14) return(u)
  }
}
for (outer in 1:100000) {
  u <- modes(gam, tau, u)
  H <- L <- numeric(length(units))
  S <- rep(0, 2); F <- matrix(0, 2, 2)
  for (j in seq_along(units)) {
    k <- units[[j]]
    eta <- drop(X[k, ] %*% gam) + u[j]
    f <- m[k] * exp(eta)
    H[j] <- 1 / tau + sum(f)
    L[j] <- sum(dpois(y[k], f, log = TRUE)) - 0.5 * u[j]^2 / tau - 0.5 * log(H[j]) - 0.5 * log(tau)
    S <- S + t(X[k, ]) %*% (y[k] - f)
    F <- F + t(X[k, ]) %*% (X[k, ] * f)
  }
  tau_new <- mean(u^2 + 1 / H)
  step <- drop(solve(F, S))
  gam <- gam + step
  change <- max(abs(c(step / gam, (tau_new - tau) / tau)))
  tau <- tau_new
  if (change < 1e-13) break
}
out <- c("# name value (em_laplace.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (k in 1:2) put(paste0("eml1_gamma", k - 1), gam[k])
put("eml1_tau", tau)
put("eml1_deviance", -2 * sum(L))
writeLines(out, "expected_em.txt")
