# glmmPQL's fit of the random intercept (its working model by lme, full ML,
# the scale estimated): the variance goes to 0, gamma to the logistic
# regression's.  Run: Rscript glmmpql.R
suppressMessages(library(MASS))
l1 <- read.fwf("l1.dat", widths = c(4, 2, 8), col.names = c("unit", "y", "x"))
fit <- glmmPQL(y ~ x, random = ~ 1 | unit, family = binomial, data = l1, verbose = FALSE)
print(nlme::fixef(fit), digits = 10)
print(nlme::VarCorr(fit))
print(coef(glm(y ~ x, family = binomial, data = l1)), digits = 10)
# With a random slope too, glmer's maximum has both variances 0 and the same gammas.
suppressMessages(library(lme4))
print(VarCorr(glmer(y ~ x + (1 + x | unit), data = l1, family = binomial)), comp = "Variance")
