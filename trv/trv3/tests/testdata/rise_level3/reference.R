# The data of make_fixture.R: the model without random effects (the logistic regression, its
# estimates and deviance) and glmer's maximum, where both variances are positive and the deviance
# lies below the regression's. Prints expected.txt (run in this folder).
d <- read.fwf("l1.dat", widths = c(8, 8, 17, 17), col.names = c("l3", "l2", "y", "x"))
l2 <- read.fwf("l2.dat", widths = c(8, 8, 17), col.names = c("l3", "l2", "w"))
d <- merge(d, l2, by = c("l3", "l2"), sort = FALSE)
m <- glm(y ~ w + x, data = d, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
suppressMessages(library(lme4))
full <- glmer(y ~ w + x + (1 | l2) + (1 | l3), data = d, family = binomial,
              control = glmerControl(optimizer = "bobyqa"))
cat("gamma", sprintf("%.9f", coef(m)), "\n")
cat("deviance", sprintf("%.9f", deviance(m)), "\n")
cat("glmer_variances", sprintf("%.6f", c(VarCorr(full)$l2[1], VarCorr(full)$l3[1])), "\n")
cat("glmer_deviance", sprintf("%.6f", -2 * as.numeric(logLik(full))), "\n")
