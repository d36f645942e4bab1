# datasets::infert as three levels (women in matched strata within education groups): the
# Bernoulli model's maximum has both variances 0 (glmer: 1.7e-15 and 0), the logistic regression.
# Prints expected.txt (run in this folder).
d <- read.fwf("l1.dat", widths = c(8, 8, 17, 17, 17), col.names = c("l3", "l2", "y", "spont", "induced"))
l2 <- read.fwf("l2.dat", widths = c(8, 8, 17, 17), col.names = c("l3", "l2", "age", "parity"))
d <- merge(d, l2, by = c("l3", "l2"), sort = FALSE)
# to the rounding of the arithmetic, the information X'WX at the maximum (glm's vcov takes the weights
# of its last iteration's start)
m <- glm(y ~ age + parity + spont + induced, data = d, family = binomial,
         control = glm.control(epsilon = 1e-14, maxit = 100))
X <- model.matrix(m); p <- fitted(m)
cat("gamma", sprintf("%.9f", coef(m)), "\n")
cat("se", sprintf("%.9f", sqrt(diag(solve(t(X) %*% (X * p * (1 - p)))))), "\n")
cat("deviance", sprintf("%.9f", deviance(m)), "\n")
