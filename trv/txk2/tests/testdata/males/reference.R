# plm::Males: union membership of 545 men (columns) over the 8 years 1980-1987
# (rows), a Bernoulli outcome with random intercepts of both.  Writes
# cells.dat, rows.dat and cols.dat and prints the penalized quasi-likelihood
# fixed point that the nonlinear test checks: lmer of the working variable
# z = eta + (y - mu) / w with weights w = mu (1 - mu), from the proportions of
# the linear fit cut to [0.01, 0.99], until the linear predictor stands still.
#   Rscript reference.R   (in this folder)
suppressMessages({library(plm); library(lme4)})
data(Males)
d <- Males
d$row <- d$year - 1979L
d$col <- match(d$nr, sort(unique(d$nr)))
d$y <- as.integer(d$union == "yes")
d <- d[order(d$row, d$col), ]
writeLines(sprintf("Y%d M%03d %d", d$row, d$col, d$y), "cells.dat")
writeLines(sprintf("Y%d %4d", 1:8, 1:8), "rows.dat")
writeLines(sprintf("M%03d %4d", 1:545, 1:545), "cols.dat")
ctrl <- lmerControl(optCtrl = list(ftol_abs = 1e-14, xtol_abs = 1e-12), check.conv.singular = "ignore")
m0 <- lmer(y ~ 1 + (1 | row) + (1 | col), data = d, REML = FALSE, control = ctrl)
p <- pmin(pmax(fitted(m0), 0.01), 0.99)
eta <- log(p / (1 - p))
for (it in 1:500) {
  mu <- 1 / (1 + exp(-eta))
  d$w <- mu * (1 - mu)
  d$z <- eta + (d$y - mu) / d$w
  m <- lmer(z ~ 1 + (1 | row) + (1 | col), data = d, weights = w, REML = FALSE, control = ctrl)
  new_eta <- predict(m)
  if (max(abs(new_eta - eta)) < 1e-10) break
  eta <- new_eta
}
vc <- as.data.frame(VarCorr(m))
cat(sprintf("iterations %d\ngamma %.6f\ntau_rows %.6f\ntau_columns %.6f\nsigma2 %.6f\n", it, fixef(m)[1],
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], sigma(m)^2))
