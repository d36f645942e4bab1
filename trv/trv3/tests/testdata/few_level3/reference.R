# The data of make_fixture.R: the maximum has the level-2 variance 0 and the level-3 variance
# positive (glmer's Laplace fit); here the model without the level-2 effect by 25-point
# quadrature, exact to the printed digits. Prints expected.txt (run in this folder).
d <- read.fwf("l1.dat", widths = c(8, 8, 17, 17), col.names = c("l3", "l2", "y", "x"))
l2 <- read.fwf("l2.dat", widths = c(8, 8, 17), col.names = c("l3", "l2", "w"))
d <- merge(d, l2, by = c("l3", "l2"), sort = FALSE)
suppressMessages(library(lme4))
full <- glmer(y ~ x + w + (1 | l2) + (1 | l3), data = d, family = binomial,
              control = glmerControl(optimizer = "bobyqa"))
stopifnot(VarCorr(full)$l2[1] < 1e-6)
m <- glmer(y ~ w + x + (1 | l3), data = d, family = binomial, nAGQ = 25)
cat("gamma", sprintf("%.9f", fixef(m)), "\n")
cat("tau_beta", sprintf("%.9f", VarCorr(m)$l3[1]), "\n")
cat("deviance", sprintf("%.9f", -2 * as.numeric(logLik(m))), "\n")
