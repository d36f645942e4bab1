# Reference fits of the TRVN2 estimation test on nlme::Oats: yield on nitro
# with random intercepts of plots (Variety within Block) and blocks; prints
# the lines of fit_expected.txt.   Rscript fit_models.R > fit_expected.txt
library(nlme)
d <- as.data.frame(Oats)
d$occ <- as.integer(round(d$nitro / 0.2)) + 1
f <- function(key, x) cat(key, paste(sprintf("%.6f", x), collapse = " "), "\n")
ho <- lme(yield ~ nitro, random = ~ 1 | Block/Variety, data = d, method = "ML")
pd <- pdMatrix(ho$modelStruct$reStruct)
vc <- c(pd$Block[1, 1], pd$Variety[1, 1]) * ho$sigma^2
f("homogeneous_deviance", -2 * logLik(ho))
f("homogeneous_tau_beta", vc[1])
f("homogeneous_tau_pi", vc[2])
f("homogeneous_sigma2", ho$sigma^2)
f("homogeneous_gamma", fixef(ho))
un <- lme(yield ~ nitro, random = ~ 1 | Block, correlation = corSymm(form = ~ occ | Block/Variety),
          weights = varIdent(form = ~ 1 | occ), data = d, method = "ML")
f("unrestricted_deviance", -2 * logLik(un))
f("unrestricted_tau_beta", pdMatrix(un$modelStruct$reStruct)$Block[1, 1] * un$sigma^2)
