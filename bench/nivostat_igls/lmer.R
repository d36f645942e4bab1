# Writes data.dat (1000 groups of 10 records: one, group, x, y) from a random intercept and slope
# model with a fixed seed, then times lme4's maximum-likelihood fit of the same model in process.
library(lme4)
args <- commandArgs(trailingOnly = TRUE)
set.seed(1000)
g <- rep(1:1000, each = 10)
x <- rep(0:9, 1000)
u0 <- rnorm(1000, 0, 5); u1 <- rnorm(1000, 0, 1)
y <- 10 + 2 * x + u0[g] + u1[g] * x + rnorm(10000, 0, 3)
write.table(data.frame(1, g, x, y), file.path(args[1], "data.dat"), row.names = FALSE, col.names = FALSE)
d <- data.frame(g = factor(g), x, y)
t <- system.time(m <- lmer(y ~ x + (x | g), d, REML = FALSE))
cat(sprintf("lme4::lmer: %.3f s elapsed\n", t[["elapsed"]]))
print(fixef(m)); print(VarCorr(m), comp = "Variance"); print(-2 * logLik(m))
