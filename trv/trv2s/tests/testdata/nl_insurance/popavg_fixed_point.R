# The population-average model of the Poisson random-intercept fit (POPAVIT:n, FIXSIGMA2:1)
# iterated to its fixed point, with tau held at the unit-specific value the report prints
# (0.00729): each iteration takes the marginal linear predictor X gamma + log(Holders) of the
# marginal gamma of the iteration before, the working outcome and weights it gives, and the
# generalized least squares of the working outcome with var = 1 / w + tau within a district.
# The fixed point does not depend on the start.   Rscript popavg_fixed_point.R
l1 <- readLines("l1.dat")
d <- data.frame(district = as.integer(substr(l1, 1, 4)), claims = as.numeric(substr(l1, 5, 10)),
                holders = as.numeric(substr(l1, 11, 16)), g2 = as.numeric(substr(l1, 17, 18)))
tau <- 0.00729
X <- cbind(1, d$g2)
gamma <- c(0, 0)
for (it in 1:500) {
  eta <- drop(X %*% gamma)
  mu <- d$holders * exp(eta); w <- mu; z <- (d$claims - mu) / w + eta
  A <- matrix(0, 2, 2); b <- rep(0, 2)
  for (j in unique(d$district)) {
    k <- d$district == j
    Vi <- solve(diag(1 / w[k], sum(k)) + tau)
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]; b <- b + t(X[k, ]) %*% Vi %*% z[k]
  }
  nxt <- drop(solve(A, b)); done <- max(abs(nxt - gamma)) < 1e-12; gamma <- nxt
  if (done) break
}
cat(sprintf("pa_fixed_gamma%d %.10g\n", 0:1, gamma), sep = "")
