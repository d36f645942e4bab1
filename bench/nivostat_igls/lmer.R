# Writes data.dat (1000 groups of 10 records: one, group, x, y) from a random intercept and slope
# model with a fixed seed, then times lme4's maximum-likelihood fit of the same model in process,
# FITS times (the second argument, 1 when absent; 0: the data file only). Prints the median of the fits'
# seconds elapsed and writes the estimates to lmer.txt: the two fixed coefficients, the level-2
# variances and covariance in the order one/one, x/one, x/x, the residual variance and the deviance.
library(lme4)
args <- commandArgs(trailingOnly = TRUE)
set.seed(1000)
g <- rep(1:1000, each = 10)
x <- rep(0:9, 1000)
u0 <- rnorm(1000, 0, 5); u1 <- rnorm(1000, 0, 1)
y <- 10 + 2 * x + u0[g] + u1[g] * x + rnorm(10000, 0, 3)
write.table(data.frame(1, g, x, y), file.path(args[1], "data.dat"), row.names = FALSE, col.names = FALSE)
d <- data.frame(g = factor(g), x, y)
fits <- if (length(args) > 1) as.integer(args[2]) else 1L
if (fits < 1) quit(save = "no")
t <- numeric(fits)
for (i in seq_len(fits)) t[i] <- system.time(m <- lmer(y ~ x + (x | g), d, REML = FALSE))[["elapsed"]]
cat(sprintf("%.4f\n", median(t)))
tau <- VarCorr(m)$g
est <- c(fixef(m), tau[1, 1], tau[2, 1], tau[2, 2], sigma(m)^2, -2 * as.numeric(logLik(m)))
writeLines(sprintf("%.10g", est), file.path(args[1], "lmer.txt"))
