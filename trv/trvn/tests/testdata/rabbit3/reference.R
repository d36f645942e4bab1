# References of the rabbit3 fixture (MASS::Rabbit: doses within runs within rabbits;
# BPCHANGE on LDOSE = log(dose), MDL on the run's intercept), by full maximum likelihood.
# Prints expected.txt:   Rscript reference.R > expected.txt   (in this folder)
# The heterogeneous model (a variance of each dose, random intercepts of run and rabbit)
# has a higher maximum with both intercept variances 0 than the one reached from the
# homogeneous fit: gls with a variance of each dose, started from each dose's variance of
# the outcome, reaches it.
library(nlme)
d <- read.table("l1.dat")
names(d) <- c("rabbit", "run", "bp", "ldose", paste0("d", 1:6))
runs <- read.table("l2.dat", col.names = c("rabbit", "run", "mdl"))
d <- merge(d, runs[, c("run", "mdl")], by = "run", sort = FALSE)
d$occ <- max.col(as.matrix(d[, paste0("d", 1:6)]))
v0 <- tapply(d$bp, d$occ, var)
h <- gls(bp ~ mdl + ldose, weights = varIdent(value = sqrt(v0[-1] / v0[1]), form = ~ 1 | occ), data = d,
         method = "ML", control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12))
cat("heterogeneous_tau0_deviance", sprintf("%.6f", -2 * logLik(h)), "\n")
