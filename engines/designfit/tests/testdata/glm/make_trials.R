# Writes trials.dat (y n x: successes, trials, covariate; 60 cases, 7 of them with no trials)
# and prints the binomial/logit fit of the 53 cases with trials (run here: Rscript make_trials.R).
set.seed(89)
x <- round(runif(60, -2, 2), 3)
n <- sample(1:12, 60, replace = TRUE)
n[c(4, 11, 19, 30, 42, 50, 58)] <- 0
y <- rbinom(60, n, plogis(-0.4 + 0.8 * x))
write.table(data.frame(y, n, x), "trials.dat", row.names = FALSE, col.names = FALSE)
k <- n > 0
fit <- glm(cbind(y[k], n[k] - y[k]) ~ x[k], family = binomial)
cat("cases with trials", sum(k), "\n")
cat("coefficients", format(coef(fit), digits = 10), "\n")
cat("logLik", format(as.numeric(logLik(fit)), digits = 15), " AIC", format(AIC(fit), digits = 15),
    " BIC", format(BIC(fit), digits = 15), "\n")
