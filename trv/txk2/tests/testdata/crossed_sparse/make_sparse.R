# A crossed design with many columns of few cells: 80 rows of 5 cells over 150 columns,
# Y = 2 + 0.5 X + b_row + c_col + e with Var(b) = 0.3, Var(c) = 0.5, Var(e) = 1.  Its column
# matrices are too large to be kept whole and are factored sparse, rows and columns together.
# Writes cells.dat, rows.dat and cols.dat and prints the full maximum-likelihood fit: lme4's
# profiled deviance minimised to the rounding of optim (Nelder-Mead, then BFGS), then lmer there.
#   Rscript make_sparse.R   (in this folder)
suppressMessages(library(lme4))
set.seed(11)
J <- 80; K <- 150; per <- 5
b <- rnorm(J, 0, sqrt(0.3)); cc <- rnorm(K, 0, sqrt(0.5))
rows <- c(); cols <- c(); x <- c(); y <- c()
for (j in 1:J) {
  ks <- sort(sample(1:K, per)); xs <- round(rnorm(per), 3)
  rows <- c(rows, rep(j, per)); cols <- c(cols, ks); x <- c(x, xs)
  y <- c(y, round(2 + 0.5 * xs + b[j] + cc[ks] + rnorm(per), 3))
}
d <- data.frame(row = rows, col = cols, x = x, y = y)
writeLines(sprintf("R%04d C%03d %9.3f %9.3f", d$row, d$col, d$x, d$y), "cells.dat")
writeLines(sprintf("R%04d %4d", 1:J, 1:J), "rows.dat")
used <- sort(unique(d$col))
writeLines(sprintf("C%03d %4d", used, used), "cols.dat")
f <- lFormula(y ~ x + (1 | row) + (1 | col), d, REML = FALSE)
dev <- do.call(mkLmerDevfun, f)
o <- optim(c(0.5, 0.7), dev, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 5000))
o <- optim(o$par, dev, method = "BFGS", control = list(reltol = 1e-16, ndeps = c(1e-6, 1e-6)))
m <- lmer(y ~ x + (1 | row) + (1 | col), data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL))
vc <- as.data.frame(VarCorr(m))
cat(sprintf("deviance %.7f\nsigma2 %.8f\ntau_rows %.8f\ntau_columns %.8f\ngamma %.8f %.8f\n", deviance(m), sigma(m)^2,
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], fixef(m)[[1]], fixef(m)[[2]]))
