# The first-order autoregressive model of the dietox fixture with a random
# intercept only (weight ~ week, sigma_squared * rho^|t - t'| over the 12
# weeks), by full maximum likelihood, the data as l1.dat holds them: its
# maximum lies where the intercept variance is 0 (nlme::lme ends with a
# variance of 8e-6 and the deviance of the model without it), so it is that
# of nlme::gls with corAR1 alone.  Prints the lines ar1_intercept_* of
# expected.txt.
#   Rscript intercept_reference.R >> expected.txt   (in this folder)
library(nlme)
d <- read.table("l1.dat")[, 1:3]
names(d) <- c("pig", "weight", "week")
g <- gls(weight ~ week, correlation = corAR1(form = ~ week | pig), data = d, method = "ML",
         control = glsControl(tolerance = 1e-12, msTol = 1e-14))
m <- lme(weight ~ week, random = ~ 1 | pig, correlation = corAR1(form = ~ week | pig), data = d, method = "ML")
cat("# lme: deviance", sprintf("%.6f", -2 * as.numeric(logLik(m))), "intercept variance",
    sprintf("%.3g", as.numeric(VarCorr(m)[1, 1])), "\n")
cat("ar1_intercept_deviance", sprintf("%.6f", -2 * as.numeric(logLik(g))), "\n")
cat("ar1_intercept_rho", sprintf("%.6f", coef(g$modelStruct$corStruct, unconstrained = FALSE)), "\n")
cat("ar1_intercept_sigma2", sprintf("%.6f", g$sigma^2), "\n")
