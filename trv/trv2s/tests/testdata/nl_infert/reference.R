# datasets::infert, 248 women in 83 matched strata: case ~ spontaneous + induced + age + parity with a
# random stratum intercept. Its variance is 0 at the maximum (glmer nAGQ=12: 6.6e-16), where the
# likelihood is the logistic regression's: its estimates to the rounding of the arithmetic, the
# standard errors from X'WX there. Prints expected.txt (run in this folder).
l1 <- read.fwf("l1.dat", widths = c(8, 17, 17, 17), col.names = c("id", "y", "spont", "induced"))
l2 <- read.fwf("l2.dat", widths = c(8, 17, 17), col.names = c("id", "age", "parity"))
d <- merge(l1, l2, by = "id", sort = FALSE)
m <- glm(y ~ age + parity + spont + induced, data = d, family = binomial,
         control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(m); p <- fitted(m)
se <- sqrt(diag(solve(t(X) %*% (X * p * (1 - p)))))
cat("# name value\n")
for (k in 1:5) cat(sprintf("glm_gamma%d %.9f\nglm_se%d %.9f\n", k - 1, coef(m)[k], k - 1, se[k]))
cat(sprintf("glm_deviance %.9f\n", deviance(m)))
