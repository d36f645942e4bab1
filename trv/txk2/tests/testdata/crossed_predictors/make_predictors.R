# A crossed design whose level-1 predictors go with the rows and columns (so that the GLS gammas
# depend on the variances): 60 rows by 12 columns, 60 % of the cells filled,
# Y = 2 + 0.7 X - 0.4 Z + 0.8 u_row + 0.9 u_col + e. Writes cells.dat, rows.dat and cols.dat, the
# same cells with Y times 1000 (cells_y1000.dat) and with X times 0.001 (cells_x0001.dat), and
# prints lme4's full maximum-likelihood fits that the estimation test checks.
#   Rscript make_predictors.R   (in this folder)
set.seed(137)
J <- 60; K <- 12
d <- expand.grid(col = 1:K, row = 1:J)
d <- d[runif(nrow(d)) < 0.6, ]
ur <- rnorm(J); uc <- rnorm(K)
d$x <- round(0.8 * ur[d$row] + 0.6 * uc[d$col] + rnorm(nrow(d)), 4)
d$z <- round(0.5 * ur[d$row] - 0.7 * uc[d$col] + rnorm(nrow(d)), 4)
d$y <- round(2 + 0.7 * d$x - 0.4 * d$z + 0.8 * ur[d$row] + 0.9 * uc[d$col] + rnorm(nrow(d)), 4)
d <- d[order(d$row, d$col), ]
writeLines(sprintf("R%03d C%02d %9.4f %9.4f %9.4f", d$row, d$col, d$x, d$z, d$y), "cells.dat")
writeLines(sprintf("R%03d C%02d %9.4f %9.4f %9.1f", d$row, d$col, d$x, d$z, 1000 * d$y), "cells_y1000.dat")
writeLines(sprintf("R%03d C%02d %10.7f%10.4f%10.4f", d$row, d$col, d$x / 1000, d$z, d$y), "cells_x0001.dat")
writeLines(sprintf("R%03d %4d", 1:J, 1:J), "rows.dat")
writeLines(sprintf("C%02d %4d", 1:K, 1:K), "cols.dat")
suppressMessages(library(lme4))
fit <- function(f, data) {
  m <- lmer(as.formula(f), data = data, REML = FALSE,
            control = lmerControl(optCtrl = list(ftol_abs = 1e-14, xtol_abs = 1e-12)))
  vc <- as.data.frame(VarCorr(m))
  cat(f, "\n", sprintf("deviance %.6f sigma2 %.6f tau_rows %.6f tau_columns %.6f\n", deviance(m), sigma(m)^2,
                      vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"]),
      "gamma", sprintf("%.6f", fixef(m)), "\n")
}
for (f in c("y ~ x + (1|row) + (1|col)", "y ~ x + z + (1|row) + (1|col)")) fit(f, d)
fit("y ~ x + (1|row) + (1|col)", transform(d, y = 1000 * y))
fit("y ~ x + (1|row) + (1|col)", transform(d, x = x / 1000))
