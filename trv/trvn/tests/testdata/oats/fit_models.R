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
# The heterogeneous, log-linear (ln sigma^2(t) = alpha0 + alpha1 nitro, so
# alpha1 = 2 x the varExp coefficient) and autoregressive structures.
he <- lme(yield ~ nitro, random = ~ 1 | Block/Variety, weights = varIdent(form = ~ 1 | occ), data = d, method = "ML")
f("heterogeneous_deviance", -2 * logLik(he))
ll <- lme(yield ~ nitro, random = ~ 1 | Block/Variety, weights = varExp(form = ~ nitro), data = d, method = "ML")
f("loglinear_deviance", -2 * logLik(ll))
f("loglinear_alpha", c(log(ll$sigma^2), 2 * coef(ll$modelStruct$varStruct, unconstrained = FALSE)))
ar <- lme(yield ~ nitro, random = ~ 1 | Block/Variety, correlation = corAR1(form = ~ occ | Block/Variety),
          data = d, method = "ML")
f("autoregressive_deviance", -2 * logLik(ar))
f("autoregressive_rho_sigma2", c(coef(ar$modelStruct$corStruct, unconstrained = FALSE), ar$sigma^2))
# Standard errors of the homogeneous model from the inverse expected
# information 0.5 tr(S^-1 dS/da S^-1 dS/db), summed over blocks, at the lme
# estimates (parameters Tau(pi), Tau(beta), sigma^2); gammas from (X'S^-1 X)^-1.
d <- d[order(d$Block, d$Variety, d$nitro), ]
th <- c(vc[2], vc[1], ho$sigma^2)
info <- matrix(0, 3, 3)
xsx <- matrix(0, 2, 2)
for (b in unique(d$Block)) {
  s <- d[d$Block == b, ]
  plot <- outer(s$Variety, s$Variety, "==") * 1
  dS <- list(plot, matrix(1, nrow(s), nrow(s)), diag(nrow(s)))
  S <- th[1] * dS[[1]] + th[2] * dS[[2]] + th[3] * dS[[3]]
  Si <- solve(S)
  for (a in 1:3) for (c in 1:3) info[a, c] <- info[a, c] + 0.5 * sum(diag(Si %*% dS[[a]] %*% Si %*% dS[[c]]))
  X <- cbind(1, s$nitro)
  xsx <- xsx + t(X) %*% Si %*% X
}
f("homogeneous_variance_se", sqrt(diag(solve(info))))
f("homogeneous_gamma_se", sqrt(diag(solve(xsx))))
