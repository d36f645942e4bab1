# Maximum-likelihood references of the random-intercept logistic model of
# contraceptive use (mlmRev::Contraception, use ~ urban + age, district
# intercept): adaptive quadrature with 25 points, and the fixed point of the
# first-order EM-Laplace iterations (tau = mean(u_j^2 + 1/H_j) and
# sum_j A_j'(y_j - mu(u_j)) = 0 at the posterior modes u_j).  Writes
# expected_laplace.txt.  Run: Rscript laplace.R
suppressMessages({library(mlmRev); library(lme4)})
d <- Contraception
d$y <- as.integer(d$use == "Y")
d$u <- as.integer(d$urban == "Y")
d$district <- as.integer(as.character(d$district))
d$age <- round(d$age, 4)  # as written to l1.dat
d <- d[order(d$district), ]
out <- c("# name value (laplace.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))

fit <- glmer(y ~ u + age + (1 | district), d, binomial, nAGQ = 25)
fe <- fixef(fit)
for (k in 1:3) put(paste0("agq_gamma", k - 1), fe[k])
put("agq_tau", as.numeric(VarCorr(fit)$district))
put("agq_deviance", -2 * as.numeric(logLik(fit)))

# First-order EM-Laplace fixed point.
X <- cbind(1, d$u, d$age)
units <- split(seq_len(nrow(d)), d$district)
gam <- fe; tau <- as.numeric(VarCorr(fit)$district)
u <- rep(0, length(units))
modes <- function(gam, tau, u) {
  for (it in 1:200) {
    for (j in seq_along(units)) {
      k <- units[[j]]
      eta <- drop(X[k, ] %*% gam) + u[j]
      mu <- 1 / (1 + exp(-eta))
      H <- 1 / tau + sum(mu * (1 - mu))
      u[j] <- u[j] + (sum(d$y[k] - mu) - u[j] / tau) / H
    }
  }
  u
}
for (outer in 1:3000) {
  u <- modes(gam, tau, u)
  H <- L <- numeric(length(units))
  S <- rep(0, 3); F <- matrix(0, 3, 3); Q <- matrix(0, 3, 3)
  for (j in seq_along(units)) {
    k <- units[[j]]
    eta <- drop(X[k, ] %*% gam) + u[j]
    mu <- 1 / (1 + exp(-eta))
    H[j] <- 1 / tau + sum(mu * (1 - mu))
    L[j] <- sum(d$y[k] * eta + log(1 - mu)) - 0.5 * u[j]^2 / tau - 0.5 * log(H[j]) - 0.5 * log(tau)
    s <- t(X[k, ]) %*% (d$y[k] - mu)
    S <- S + s; Q <- Q + s %*% t(s)
    F <- F + t(X[k, ]) %*% (X[k, ] * (mu * (1 - mu)))
  }
  tau_new <- mean(u^2 + 1 / H)
  step <- solve(F, S)
  gam <- gam + drop(step)
  change <- max(abs(c(step / gam, (tau_new - tau) / tau)))
  tau <- tau_new
  if (change < 1e-10) break
}
for (k in 1:3) put(paste0("eml1_gamma", k - 1), gam[k])
put("eml1_tau", tau)
se <- sqrt(diag(solve(Q)))
for (k in 1:3) put(paste0("eml1_se", k - 1), se[k])
put("eml1_loglik", sum(L))
writeLines(out, "expected_laplace.txt")
