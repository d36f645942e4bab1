# Reference values of the residual files and the latent variable regression
# of a Bernoulli run on simbin.mdm (data of make_fixtures.R), the X slope
# random across level-3 units:
#   glmmPQL(Y ~ X, random = list(k = ~X, m = ~1), binomial).
# FITVAL is the unit-specific linear predictor fitted(fit) (logit scale),
# L1RESID the working residual zz - fitted; the EB columns are ranef(fit); the
# regression of the slope effect on the intercept effect is tau01 / tau00.
#   Rscript residuals.R   (run in this folder)
suppressMessages({library(MASS); library(nlme)})
options(digits = 10)
source("simbin_data.R")
fit <- glmmPQL(Y ~ X, random = list(k = ~X, m = ~1), binomial, data = s, niter = 100, verbose = FALSE)
fv <- as.numeric(fitted(fit))
res <- as.numeric(fit$data$zz) - fv
e2 <- ranef(fit)$m[, 1]; e3 <- as.matrix(ranef(fit)$k)
tb <- as.matrix(fit$modelStruct$reStruct$k) * fit$sigma^2
cat("fitted 1:3", fv[1:3], "\n")
cat("fitted sum, sum of squares", sum(fv), sum(fv^2), "\n")
cat("residual 1:3", res[1:3], "\n")
cat("level-2 EB 1:3", e2[1:3], " sum of squares", sum(e2^2), "\n")
cat("level-3 EB00 1:3", e3[1:3, 1], " sum of squares", sum(e3[, 1]^2), "\n")
cat("level-3 EB10 1:3", e3[1:3, 2], " sum of squares", sum(e3[, 2]^2), "\n")
cat("LVR coefficient tau01 / tau00", tb[1, 2] / tb[1, 1], "\n")
