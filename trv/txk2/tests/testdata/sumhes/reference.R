# plm::SumHes, log GDP of 125 countries (rows) over the 26 years 1960-1985
# (columns), random intercepts of both: the likelihood reaches its maximum in a
# few EM steps, after which its changes are rounding noise of either sign.
# Writes cells.dat, rows.dat and cols.dat and prints the full maximum-
# likelihood fit of lme4 that the estimation test checks.
#   Rscript reference.R   (in this folder)
suppressMessages({library(plm); library(lme4)})
data(SumHes)
d <- SumHes
d$row <- as.integer(d$country); d$col <- d$year - 1959L
d$y <- round(log(d$gdp), 6)
writeLines(sprintf("C%03d Y%02d %12.6f", d$row, d$col, d$y), "cells.dat")
writeLines(sprintf("C%03d %4d", 1:125, 1:125), "rows.dat")
writeLines(sprintf("Y%02d %4d", 1:26, 1:26), "cols.dat")
m <- lmer(y ~ 1 + (1 | row) + (1 | col), data = d, REML = FALSE,
          control = lmerControl(optCtrl = list(ftol_abs = 1e-14, xtol_abs = 1e-12)))
vc <- as.data.frame(VarCorr(m))
cat(sprintf("deviance %.6f\nsigma2 %.6f\ntau_rows %.6f\ntau_columns %.6f\ngamma %.6f\n", deviance(m), sigma(m)^2,
            vc$vcov[vc$grp == "row"], vc$vcov[vc$grp == "col"], fixef(m)[1]))
