# A crossed design whose row variance has its maximum at 0 (a singular fit):
# 200 rows of 3 cells over 20 columns, Y = 5 + 0.5 X + c_col + e with no row
# effect, Var(c) = 0.3, Var(e) = 2.  Writes cells.dat, rows.dat and cols.dat
# and prints the full maximum-likelihood fit of lme4 that the estimation
# test checks.
#   Rscript make_boundary.R   (in this folder)
set.seed(4)
J <- 200; K <- 20; per <- 3
cc <- rnorm(K, 0, sqrt(0.3))
rows <- c(); cols <- c(); x <- c(); y <- c()
for (j in 1:J) {
  ks <- sort(sample(1:K, per)); xs <- rnorm(per)
  rows <- c(rows, rep(j, per)); cols <- c(cols, ks); x <- c(x, xs)
  y <- c(y, 5 + 0.5 * xs + cc[ks] + rnorm(per, 0, sqrt(2)))
}
d <- data.frame(row = rows, col = cols, x = round(x, 4), y = round(y, 4))
writeLines(sprintf("R%04d C%03d %9.4f %9.4f", d$row, d$col, d$x, d$y), "cells.dat")
writeLines(sprintf("R%04d %4d", 1:J, 1:J), "rows.dat")
writeLines(sprintf("C%03d %4d", 1:K, 1:K), "cols.dat")
suppressMessages(library(lme4))
m <- lmer(y ~ x + (1 | row) + (1 | col), data = d, REML = FALSE,
          control = lmerControl(optCtrl = list(ftol_abs = 1e-12, xtol_abs = 1e-10)))
vc <- as.data.frame(VarCorr(m))
cat(sprintf("singular %s\n", isSingular(m)))
cat(sprintf("deviance %.6f\nsigma2 %.6f\ntau_rows %.6f\ntau_columns %.6f\ngamma %.6f %.6f\n", deviance(m), sigma(m)^2,
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], fixef(m)[1], fixef(m)[2]))
