# datasets::CO2 as "one plant lc uptake" (lc = log(conc), plants numbered in data order), and the
# maximum-likelihood fit with a random slope of lc and the random intercept held at 0 (lme4's
# optimum puts that variance on 0 anyway): the slope and level-1 variances, their standard errors
# (roots of the diagonal of 2*(tr(V^-1 G_a V^-1 G_b))^-1 at the fit) and the deviance.
library(lme4)
d <- CO2
p <- as.integer(factor(as.character(d$Plant), levels = unique(as.character(d$Plant))))
d$lc <- log(d$conc)
write.table(data.frame(1, p, d$lc, d$uptake), "co2.dat", row.names = FALSE, col.names = FALSE)
tight <- lmerControl(optimizer = "nloptwrap",
                     optCtrl = list(xtol_abs = 1e-14, ftol_abs = 1e-16, xtol_rel = 1e-14, ftol_rel = 1e-16, maxeval = 1e5))
m <- lmer(uptake ~ lc + (0 + lc | Plant), d, REML = FALSE, control = tight)
vc <- as.data.frame(VarCorr(m))$vcov
print(vc, digits = 12)
Z <- model.matrix(~ 0 + factor(p), d) * d$lc
V <- vc[1] * Z %*% t(Z) + diag(vc[2], nrow(d))
Vi <- solve(V)
G <- list(Z %*% t(Z), diag(nrow(d)))
I <- outer(1:2, 1:2, Vectorize(function(a, b) sum(diag(Vi %*% G[[a]] %*% Vi %*% G[[b]]))))
print(sqrt(diag(2 * solve(I))), digits = 10)
print(-2 * logLik(m), digits = 12)
# the same model with the random intercept free: its variance goes to the boundary
m0 <- lmer(uptake ~ lc + (1 | Plant) + (0 + lc | Plant), d, REML = FALSE, control = tight)
print(as.data.frame(VarCorr(m0))$vcov, digits = 12)
