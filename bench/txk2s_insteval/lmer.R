# Fits y ~ 1 + (1 | student) + (1 | lecturer) by full maximum likelihood with lme4::lmer to the
# cells.dat of FOLDER RUNS times in this process and prints the median, smallest and largest
# processor time (user and system) of a fit in seconds.  Then, per estimate (sigma2, tau_rows for the students, tau_columns
# for the lecturers, g00, deviance), lmer's value and the maximum: lme4's profiled deviance
# minimised further from lmer's optimum to the rounding of optim (BFGS), not timed.
#   Rscript lmer.R FOLDER RUNS
suppressMessages(library(lme4))
args <- commandArgs(TRUE)
d <- read.table(file.path(args[1], "cells.dat"), col.names = c("s", "d", "y"))
runs <- as.integer(args[2])
times <- numeric(runs)
for (i in seq_len(runs)) times[i] <- sum(system.time(m <- lmer(y ~ 1 + (1 | s) + (1 | d), data = d, REML = FALSE))[c("user.self", "sys.self")])
cat(sprintf("%.4f %.4f %.4f\n", median(times), min(times), max(times)))
estimates <- function(m) {
  vc <- as.data.frame(VarCorr(m))
  c(sigma2 = sigma(m)^2, tau_rows = vc$vcov[vc$grp == "s"], tau_columns = vc$vcov[vc$grp == "d"],
    g00 = fixef(m)[[1]], deviance = deviance(m))
}
dev <- do.call(mkLmerDevfun, lFormula(y ~ 1 + (1 | s) + (1 | d), d, REML = FALSE))
o <- optim(getME(m, "theta"), dev, method = "BFGS", control = list(reltol = 1e-16, ndeps = c(1e-6, 1e-6)))
best <- lmer(y ~ 1 + (1 | s) + (1 | d), data = d, REML = FALSE, start = o$par, control = lmerControl(optimizer = NULL))
a <- estimates(m); b <- estimates(best)
for (k in names(a)) cat(sprintf("%s %.17g %.17g\n", k, a[[k]], b[[k]]))
