# Maximum-likelihood fits of the sleepstudy (code-1 form: one level-3 unit) and Pastes models,
# with a tight optimizer tolerance; random-part standard errors are the roots of the diagonal of
# 2*(sum tr(V^-1 G_a V^-1 G_b))^-1 at the fit. Prints the values the driver tests expect.
library(lme4)
tight <- lmerControl(optimizer = "nloptwrap",
                     optCtrl = list(xtol_abs = 1e-14, ftol_abs = 1e-16, xtol_rel = 1e-14, ftol_rel = 1e-16, maxeval = 1e5))
report <- function(m, blocks) {
  V <- as.matrix(crossprod(getME(m, "A")) * sigma(m)^2 + diag(sigma(m)^2, nobs(m)))
  Vi <- solve(V)
  G <- lapply(blocks, function(b) b)
  I <- outer(seq_along(G), seq_along(G), Vectorize(function(a, b) sum(diag(Vi %*% G[[a]] %*% Vi %*% G[[b]]))))
  se <- sqrt(diag(2 * solve(I)))
  print(summary(m)$coefficients[, 1:2], digits = 10)
  print(se, digits = 8)
  print(-2 * logLik(m), digits = 12)
}
m <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy, REML = FALSE, control = tight)
vc <- VarCorr(m)$Subject
print(c(vc[1, 1], vc[2, 1], vc[2, 2], sigma(m)^2), digits = 12)
Z0 <- model.matrix(~ 0 + Subject, sleepstudy)
Z1 <- Z0 * sleepstudy$Days
report(m, list(Z0 %*% t(Z0), Z1 %*% t(Z0) + Z0 %*% t(Z1), Z1 %*% t(Z1), diag(nobs(m))))
m2 <- lmer(strength ~ 1 + (1 | batch) + (1 | sample), Pastes, REML = FALSE, control = tight)
print(as.data.frame(VarCorr(m2))$vcov, digits = 12)
B <- model.matrix(~ 0 + batch, Pastes); S <- model.matrix(~ 0 + sample, Pastes)
report(m2, list(B %*% t(B), S %*% t(S), diag(nobs(m2))))
# empirical Bayes estimates of subject 308 and their conditional variances (run.BA2)
re <- ranef(m, condVar = TRUE)$Subject
print(re[1, ], digits = 8); print(diag(attr(re, "postVar")[, , 1]), digits = 8)
# the first fitted value (run.RES) and the fixed-coefficient covariance (run_fixed.acm)
print(fitted(m)[1] - sum(re[1, ] * c(1, 0)), digits = 8); print(as.matrix(vcov(m)), digits = 8)
# the two-level form without a level-1 variance of its own (each record a level-2 unit): the
# level-1 Bayes estimates s2*V^-1*r of subject 308's first two records and their conditional
# variances s2 - s2^2*diag(V^-1) (run.BA2); the subject estimates are those above (run.BA3)
s2 <- sigma(m)^2
d <- sleepstudy[sleepstudy$Subject == "308", ]
Zs <- cbind(1, d$Days)
Vs <- Zs %*% as.matrix(vc) %*% t(Zs) + diag(s2, nrow(d))
Vsi <- solve(Vs)
rs <- d$Reaction - Zs %*% fixef(m)
print((s2 * Vsi %*% rs)[1:2], digits = 8); print((s2 - s2^2 * diag(Vsi))[1:2], digits = 8)
