# Writes the simulated Poisson fixture of the cross-classified PQL tests
# (360 cells of 30 rows by 20 columns) and prints the reference values: the
# fixed point of lmer(z ~ x + (1|row) + (1|col), weights = mu, REML = FALSE)
# with z = eta + (y - mu) / mu, started from a linear fit of y.
#   Rscript make_poisson.R   (in this folder)
library(lme4)
set.seed(20240612)
d <- expand.grid(col = 1:20, row = 1:30)[, 2:1]
d <- d[sample(600, 360), ]
d <- d[order(d$row, d$col), ]
b <- rnorm(30, 0, .5)
cc <- rnorm(20, 0, .4)
d$x <- round(rnorm(360), 3)
d$y <- rpois(360, exp(.5 + .3 * d$x + b[d$row] + cc[d$col]))
writeLines(sprintf("%02d %02d %6.3f %3d", d$row, d$col, d$x, d$y), "cells.dat")
writeLines(sprintf("%02d %2d", 1:30, 1:30), "rows.dat")
writeLines(sprintf("%02d %2d", 1:20, 1:20), "cols.dat")

# The PQL fixed point: lmer of the working variable z = eta + (y - mu) / w with
# weights w, from the linear predictor eta0 of the linear fit.
pql <- function(d, y, eta, mean_of, weight_of) {
  for (it in 1:300) {
    mu <- mean_of(eta)
    d$w <- weight_of(mu)
    d$z <- eta + (y - mu) / d$w
    m <- lmer(z ~ x + (1 | row) + (1 | col), data = d, weights = w, REML = FALSE)
    new_eta <- predict(m)
    if (max(abs(new_eta - eta)) < 1e-10) break
    eta <- new_eta
  }
  m
}
report <- function(m, prefix) {
  vc <- as.data.frame(VarCorr(m))
  cat(sprintf("%sgamma %.6f %.6f\n", prefix, fixef(m)[1], fixef(m)[2]))
  cat(sprintf("%stau_rows %.6f\n%stau_columns %.6f\n%ssigma2 %.6f\n", prefix, vc$vcov[vc$grp == "row"], prefix,
              vc$vcov[vc$grp == "col"], prefix, sigma(m)^2))
}

m0 <- lmer(y ~ x + (1 | row) + (1 | col), data = d, REML = FALSE)
report(pql(d, d$y, log(pmax(fitted(m0), 0.001)), exp, identity), "")

# Bernoulli outcome y > 2 of the same cells, started from the linear fit's
# proportions cut to [0.01, 0.99].
d$b <- as.numeric(d$y > 2)
m0 <- lmer(b ~ x + (1 | row) + (1 | col), data = d, REML = FALSE)
p <- pmin(pmax(fitted(m0), 0.01), 0.99)
report(pql(d, d$b, log(p / (1 - p)), function(eta) 1 / (1 + exp(-eta)), function(mu) mu * (1 - mu)), "bernoulli ")
# Wald tests of the Bernoulli fit: both gammas zero (2 df), and gamma0 = gamma1 (1 df).
mb <- pql(d, d$b, log(p / (1 - p)), function(eta) 1 / (1 + exp(-eta)), function(mu) mu * (1 - mu))
g <- fixef(mb)
v <- as.matrix(vcov(mb))
cc <- c(1, -1)
cat(sprintf("bernoulli chisq_both %.4f chisq_equal %.4f\n", t(g) %*% solve(v) %*% g,
            (cc %*% g)^2 / (t(cc) %*% v %*% cc)))
