# Reference values of the conditional step with fixed thresholds (regression_run_test.cpp): O1 of
# bfi.csv (written by conditional_reference.R) regressed on AGE and EDUCATION by ordered probit with
# its thresholds held at those of the thresholds file (-2.5 -1.7 -1.2 -0.4 0.4); only the slopes
# are estimated. Their standard errors: the inverse of the slopes' expected information.
d <- read.csv("bfi.csv")
tau <- c(-2.5, -1.7, -1.2, -0.4, 0.4)
X <- as.matrix(d[, c("AGE", "EDUCATION")])
probs <- function(b) {
  eta <- as.vector(X %*% b)
  cum <- cbind(0, sapply(tau, function(t) pnorm(t - eta)), 1)
  cum[, -1] - cum[, -ncol(cum)]
}
nll <- function(b) -sum(log(probs(b)[cbind(seq_len(nrow(X)), d$O1)]))
fit <- optim(c(0, 0), nll, method = "BFGS", control = list(reltol = 1e-14))
b <- fit$par
eta <- as.vector(X %*% b)
dens <- cbind(0, sapply(tau, function(t) dnorm(t - eta)), 0)
dpi <- -(dens[, -1] - dens[, -ncol(dens)])  # d pi_c / d eta
P <- probs(b)
I <- matrix(0, 2, 2)
for (c in 1:6) I <- I + t(X * (dpi[, c]^2 / P[, c])) %*% X
cat("slopes =", sprintf("%.6g", b), "\n")
cat("se =", sprintf("%.6g", sqrt(diag(solve(I)))), "\n")
