# A crossed design on which the likelihood flattens before the estimates settle: 80 rows of 8
# cells over 50 columns, Y = 3.2 + b_row + c_col + e with Var(b) = 0.12, Var(c) = 0.26,
# Var(e) = 1.38 (the variances of students, lecturers and ratings in lme4::InstEval).  Writes
# cells.dat, rows.dat and cols.dat and prints the full maximum-likelihood fit: lme4's profiled
# deviance minimised to the rounding of optim (Nelder-Mead, then BFGS), then lmer at that optimum.
#   Rscript make_early.R   (in this folder)
suppressMessages(library(lme4))
set.seed(6)
J <- 80; K <- 50; per <- 8
b <- rnorm(J, 0, sqrt(0.12)); cc <- rnorm(K, 0, sqrt(0.26))
rows <- c(); cols <- c(); y <- c()
for (j in 1:J) {
  ks <- sort(sample(1:K, per))
  rows <- c(rows, rep(j, per)); cols <- c(cols, ks)
  y <- c(y, round(3.2 + b[j] + cc[ks] + rnorm(per, 0, sqrt(1.38)), 2))
}
d <- data.frame(row = rows, col = cols, y = y)
writeLines(sprintf("R%04d C%03d %6.2f", d$row, d$col, d$y), "cells.dat")
writeLines(sprintf("R%04d %4d", 1:J, 1:J), "rows.dat")
writeLines(sprintf("C%03d %4d", 1:K, 1:K), "cols.dat")
f <- lFormula(y ~ 1 + (1 | row) + (1 | col), d, REML = FALSE)
dev <- do.call(mkLmerDevfun, f)
o <- optim(c(0.25, 0.45), dev, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 5000))
o <- optim(o$par, dev, method = "BFGS", control = list(reltol = 1e-16, ndeps = c(1e-6, 1e-6)))
m <- lmer(y ~ 1 + (1 | row) + (1 | col), data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL))
vc <- as.data.frame(VarCorr(m))
cat(sprintf("deviance %.6f\nsigma2 %.6f\ntau_rows %.6f\ntau_columns %.6f\ngamma %.7f\n", deviance(m), sigma(m)^2,
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], fixef(m)[[1]]))
