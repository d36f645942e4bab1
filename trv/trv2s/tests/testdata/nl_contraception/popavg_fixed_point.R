# The population-average model of the random-intercept logistic fit, iterated
# to its fixed point: from glmmPQL's unit-specific estimates (as make_fixture.R),
# each iteration takes the marginal linear predictors without the random effects
# (the first X gamma / sqrt(1 + c^2 tau) of the unit-specific gamma, the later
# X gamma of the marginal gamma of the iteration before), the working outcome and
# weights they give, and the generalized least squares of the working outcome with
# tau and sigma^2 held at their PQL values; the first iteration is make_fixture.R's
# pa_gamma.
# Run: Rscript popavg_fixed_point.R (reads l1.dat, writes expected_popavg.txt)
suppressMessages(library(MASS))
l1 <- readLines("l1.dat")
d <- data.frame(district = as.integer(substr(l1, 1, 4)), y = as.integer(substr(l1, 5, 6)),
                u = as.integer(substr(l1, 7, 8)), age = as.numeric(substr(l1, 9, 18)))
pql <- glmmPQL(y ~ u + age, ~1 | district, binomial, data = d, niter = 100, verbose = FALSE)
gamma <- nlme::fixef(pql)
vc <- nlme::VarCorr(pql)
tau <- as.numeric(vc[1, 1]); s2 <- as.numeric(vc[2, 1])
c2 <- (16 * sqrt(3) / (15 * pi))^2
X <- cbind(1, d$u, d$age)
units <- sort(unique(d$district))
step <- function(gamma, first) {
  e <- drop(X %*% gamma) / (if (first) sqrt(1 + c2 * tau) else 1)
  mu <- 1 / (1 + exp(-e)); w <- mu * (1 - mu); z <- (d$y - mu) / w + e
  A <- matrix(0, 3, 3); b <- rep(0, 3)
  for (j in units) {
    k <- d$district == j
    Vi <- solve(s2 * diag(1 / w[k], sum(k)) + tau)
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]
    b <- b + t(X[k, ]) %*% Vi %*% z[k]
  }
  drop(solve(A, b))
}
for (it in 1:200) {
  nxt <- step(gamma, it == 1)
  done <- max(abs(nxt - gamma)) < 1e-12
  gamma <- nxt
  if (done) break
}
out <- c("# name value (popavg_fixed_point.R)", sprintf("pa_fixed_gamma%d %.10g", 0:2, gamma),
         sprintf("pa_fixed_iterations %d", it))
writeLines(out, "expected_popavg.txt")
