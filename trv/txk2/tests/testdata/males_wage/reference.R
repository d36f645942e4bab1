# plm::Males: the log wage of 545 men (columns) over the 8 years 1980-1987 (rows), X their
# experience (centred), with a random intercept of the years and a random intercept and slope
# over the men.  Writes cells.dat, rows.dat and cols.dat and prints the full maximum-likelihood
# fit: lme4's profiled deviance minimised to the rounding of optim from lmer's optimum, then lmer
# there.
#   Rscript reference.R   (in this folder)
suppressMessages({library(plm); library(lme4)})
data(Males)
d <- data.frame(row = Males$year - 1979L, col = match(Males$nr, sort(unique(Males$nr))),
                x = round(Males$exper - mean(Males$exper), 6), y = round(Males$wage, 6))
d <- d[order(d$row, d$col), ]
writeLines(sprintf("R%02d C%04d %12.6f %12.6f", d$row, d$col, d$x, d$y), "cells.dat")
writeLines(sprintf("R%02d %4d", 1:8, 1:8), "rows.dat")
writeLines(sprintf("C%04d %4d", 1:545, 1:545), "cols.dat")
f <- y ~ 1 + x + (1 | row) + (1 + x | col)
m <- lmer(f, data = d, REML = FALSE)
dev <- do.call(mkLmerDevfun, lFormula(f, d, REML = FALSE))
o <- optim(getME(m, "theta"), dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
o <- optim(o$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
o <- optim(o$par, dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
m <- lmer(f, data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL))
vc <- as.data.frame(VarCorr(m))
u <- vc[vc$grp == "col", ]
cat(sprintf("deviance %.7f\nsigma2 %.8f\ntau_rows %.8f\ntau_columns %.8f %.8f %.8f\ngamma %.8f %.8f\n", deviance(m),
            sigma(m)^2, vc$vcov[vc$grp == "row"], u$vcov[is.na(u$var2) & u$var1 == "(Intercept)"],
            u$vcov[!is.na(u$var2)], u$vcov[is.na(u$var2) & u$var1 == "x"], fixef(m)[[1]], fixef(m)[[2]]))
