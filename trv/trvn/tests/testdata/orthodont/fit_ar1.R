# Reference fit of the autoregressive TRVN test on nlme::Orthodont: distance on
# age with a person-level random intercept and age slope and first-order
# autoregressive level-1 errors over the four occasions, by full maximum
# likelihood; prints the lines of ar1_expected.txt.
#   Rscript fit_ar1.R > ar1_expected.txt
library(nlme)
d <- as.data.frame(Orthodont)
d$occ <- as.integer((d$age - 6) / 2)
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
ar <- lme(distance ~ age, random = ~ age | Subject, correlation = corAR1(form = ~ occ | Subject),
          data = d, method = "ML", control = lmeControl(maxIter = 500, msMaxIter = 500))
f("ar1_deviance", -2 * logLik(ar))
f("ar1_gamma", fixef(ar))
f("ar1_rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE))
f("ar1_sigma2", ar$sigma^2)
tau <- getVarCov(ar)
f("ar1_tau", c(tau[1, 1], tau[2, 1], tau[2, 2]))
ho <- lme(distance ~ age, random = ~ age | Subject, data = d, method = "ML")
f("homogeneous_deviance", -2 * logLik(ho))
