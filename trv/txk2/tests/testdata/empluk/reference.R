# plm::EmplUK: the log employment of 140 firms (columns) over the 9 years 1976-1984 (rows),
# unbalanced, with a random intercept of the years and a random intercept and slope of the log
# wage (X) over the firms.  With every pair of firms sharing a year, the rows and columns are
# factored together and the matrix of the firm effects is never formed.  Writes cells.dat,
# rows.dat and cols.dat and prints the full maximum-likelihood fit: lme4's profiled deviance
# minimised to the rounding of optim from lmer's optimum, then lmer there.
#   Rscript reference.R   (in this folder)
suppressMessages({library(plm); library(lme4)})
data(EmplUK)
d <- data.frame(row = EmplUK$year - 1975L, col = EmplUK$firm, x = round(log(EmplUK$wage), 6),
                y = round(log(EmplUK$emp), 6))
d <- d[order(d$row, d$col), ]
writeLines(sprintf("R%d C%03d %10.6f %10.6f", d$row, d$col, d$x, d$y), "cells.dat")
writeLines(sprintf("R%d %4d", 1:9, 1:9), "rows.dat")
writeLines(sprintf("C%03d %4d", 1:140, 1:140), "cols.dat")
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
