# Fits the benchmark's model with lme4::lmer (REML) to l1.dat and l2.dat of the folder given,
# times the fit in process (RUNS fits after one that is not counted) and prints one line:
# the median, minimum and maximum seconds, then the estimates as "name value" lines.
# Usage: Rscript lmer.R FOLDER RUNS
suppressMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
l1 <- read.fwf(file.path(args[1], "l1.dat"), widths = c(4, 10, 9), col.names = c("g", "y", "x"))
l2 <- read.fwf(file.path(args[1], "l2.dat"), widths = c(4, 9), col.names = c("g", "w"))
d <- merge(l1, l2, by = "g")
fit <- function() lmer(y ~ x * w + (x | g), data = d, REML = TRUE)
m <- fit()
t <- replicate(as.integer(args[2]), system.time(fit())[["elapsed"]])
cat(sprintf("%.6f %.6f %.6f\n", median(t), min(t), max(t)))
f <- fixef(m)
v <- as.data.frame(VarCorr(m))
est <- c(G00 = f[["(Intercept)"]], G01 = f[["w"]], G10 = f[["x"]], G11 = f[["x:w"]],
         tau00 = v$vcov[1], tau11 = v$vcov[2], tau10 = v$vcov[3], sigma2 = v$vcov[4],
         deviance = REMLcrit(m))
cat(sprintf("%s %.10g\n", names(est), est), sep = "")
