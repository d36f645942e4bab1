# Fits the panel model of the cells.dat of FOLDER by full maximum likelihood with lme4::lmer RUNS
# times in this process and prints the median, smallest and largest time of a fit in seconds, then
# lmer's estimates (sigma2, the variances and covariance of the units, of the years, the gammas,
# the deviance), one "name lmer maximum" line each, the maximum being lme4's profiled deviance
# minimised further from lmer's optimum to the rounding of optim (BFGS, Nelder-Mead, BFGS), not timed.  MODEL "intercepts": y ~ 1 + (1 | year) + (1 | unit);
# "slope": y ~ 1 + x + (1 | year) + (1 + x | unit).
#   Rscript lmer.R FOLDER RUNS MODEL
suppressMessages(library(lme4))
args <- commandArgs(TRUE)
d <- read.table(file.path(args[1], "cells.dat"), col.names = c("year", "unit", "x", "y"))
runs <- as.integer(args[2])
f <- if (args[3] == "slope") y ~ 1 + x + (1 | year) + (1 + x | unit) else y ~ 1 + (1 | year) + (1 | unit)
times <- numeric(runs)
for (i in seq_len(runs)) times[i] <- system.time(m <- suppressMessages(lmer(f, data = d, REML = FALSE)))[["elapsed"]]
cat(sprintf("%.4f %.4f %.4f\n", median(times), min(times), max(times)))
estimates <- function(m) {
  vc <- as.data.frame(VarCorr(m))
  out <- c(sigma2 = sigma(m)^2, tau_rows = vc$vcov[vc$grp == "year"])
  u <- vc[vc$grp == "unit", ]
  out <- c(out, tau_columns = u$vcov[is.na(u$var2) & u$var1 == "(Intercept)"])
  if (args[3] == "slope") out <- c(out, tau_columns_slope = u$vcov[is.na(u$var2) & u$var1 == "x"],
                                   tau_columns_cov = u$vcov[!is.na(u$var2)])
  g <- fixef(m)
  out <- c(out, g00 = g[[1]])
  if (args[3] == "slope") out <- c(out, g10 = g[[2]])
  c(out, deviance = deviance(m))
}
# The maximum: lme4's profiled deviance minimised further from lmer's optimum (not timed).
dev <- do.call(mkLmerDevfun, lFormula(f, d, REML = FALSE))
o <- optim(getME(m, "theta"), dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
o <- optim(o$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
o <- optim(o$par, dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
best <- suppressMessages(lmer(f, data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL)))
a <- estimates(m); b <- estimates(best)
for (k in names(a)) cat(sprintf("%s %.17g %.17g\n", k, a[[k]], b[[k]]))
