# The Poisson regression with the exposure m (offset ln m), the maximum of the random-intercept
# likelihood where its variance is 0 (glmer's fits at nAGQ = 1 and 5 print their variances), the
# standard errors from X'WX and -2 log L with every constant (log y!, y ln m).  Prints the lines of
# expected.txt.  Run: Rscript reference.R
suppressMessages(library(lme4))
d <- read.fwf("l1.dat", widths = c(4, 4, 6, 8), col.names = c("unit", "y", "m", "x"))
g <- glm(y ~ x + offset(log(m)), data = d, family = poisson, control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(g); mu <- fitted(g)
se <- sqrt(diag(solve(t(X) %*% (X * mu))))
for (k in c(1, 5)) {
  f <- glmer(y ~ x + offset(log(m)) + (1 | unit), data = d, family = poisson, nAGQ = k)
  cat(sprintf("# glmer nAGQ=%d: variance %.3g\n", k, VarCorr(f)$unit[1]))
}
cat("# name value\n")
for (k in 1:2) cat(sprintf("glm_gamma%d %.10f\nglm_se%d %.10f\n", k - 1, coef(g)[k], k - 1, se[k]))
cat(sprintf("glm_deviance %.9f\n", -2 * as.numeric(logLik(g))))
