# The maximum of the adaptive Gauss-Hermite likelihood (5 nodes) of the random-intercept logistic
# model, found as the maximum over tau of the profile in the gammas (each unit's integral by the
# rule centred at the mode of its standardized effect and scaled by the curvature there).  It lies
# just inside the parameter space, at a variance of 1.09e-4, where the profile is 4e-8 below the
# deviance at tau = 0 (glmer stops at 1.6e-7, where the deviance is the same to 7 digits).  Prints
# the lines of expected.txt.  Run: Rscript reference.R
l1 <- read.fwf("l1.dat", widths = c(4, 2, 8), col.names = c("unit", "y", "x"))
X <- cbind(1, l1$x)
units <- split(seq_len(nrow(l1)), l1$unit)
k <- 5
J <- matrix(0, k, k)
for (i in 1:(k - 1)) J[i, i + 1] <- J[i + 1, i] <- sqrt(i / 2)
e <- eigen(J, symmetric = TRUE)
rule <- list(x = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
loglik <- function(g, tau) {
  cc <- sqrt(tau); total <- 0
  for (j in units) {
    e0 <- X[j, , drop = FALSE] %*% g; y <- l1$y[j]
    h <- function(v) sum(y * (e0 + cc * v) - log1p(exp(e0 + cc * v))) - v^2 / 2
    v <- 0
    for (it in 1:100) {
      mu <- plogis(e0 + cc * v); step <- (sum((y - mu) * cc) - v) / (sum(mu * (1 - mu)) * cc^2 + 1)
      v <- v + step
      if (abs(step) < 1e-14) break
    }
    mu <- plogis(e0 + cc * v); s <- 1 / sqrt(sum(mu * (1 - mu)) * cc^2 + 1)
    vals <- sapply(rule$x, function(x) h(v + sqrt(2) * s * x))
    total <- total + log(sum(rule$w * exp(rule$x^2) * exp(vals - h(v)))) + h(v) + log(s) + 0.5 * log(2) - 0.5 * log(2 * pi)
  }
  total
}
profile <- function(tau) {
  o <- optim(c(0.117, 0.675), function(g) -loglik(g, tau), method = "BFGS", control = list(reltol = 1e-16))
  list(deviance = 2 * o$value, gamma = o$par)
}
o <- optimize(function(t) profile(t)$deviance, c(0, 5e-4), tol = 1e-12)
p <- profile(o$minimum)
cat("# name value\n")
cat(sprintf("agq5_tau %.9g\nagq5_gamma0 %.9f\nagq5_gamma1 %.9f\nagq5_deviance %.9f\nzero_deviance %.9f\n", o$minimum,
            p$gamma[1], p$gamma[2], p$deviance, profile(0)$deviance))
