# Dental growth of 27 children (nlme::Orthodont): writes the level-1 and
# level-2 files of the MDM template and the expected values of the
# random-intercept model distance ~ age with a homogeneous level-1 variance
# and with one level-1 variance per sex (varIdent), both by full maximum
# likelihood; also the same fixed part without the random intercept (gls),
# and a variance log-linear in age (varExp).
# Run: Rscript make_fixture.R
suppressMessages(library(nlme))
d <- as.data.frame(Orthodont)
d$id <- as.integer(factor(as.character(d$Subject), levels = unique(as.character(d$Subject))))
d$male <- as.integer(d$Sex == "Male")
d <- d[order(d$id, d$age), ]
writeLines(sprintf("%4d%8.2f%6.1f%3d", d$id, d$distance, d$age, d$male), "l1.dat")
writeLines(sprintf("%4d%4.1f", sort(unique(d$id)), 1.0), "l2.dat")

out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
hom <- lme(distance ~ age, random = ~1 | id, data = d, method = "ML")
het <- lme(distance ~ age, random = ~1 | id, data = d, method = "ML",
           weights = varIdent(form = ~1 | male))
# sigma^2 of the girls (male = 0) and the log ratio of the boys' variance to it.
ratio <- coef(het$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
s_girls <- het$sigma * ratio[["0"]]
s_boys <- het$sigma * ratio[["1"]]
put("alpha0", log(s_girls^2))
put("alpha1", log(s_boys^2) - log(s_girls^2))
put("hom_deviance", -2 * as.numeric(logLik(hom)))
put("het_deviance", -2 * as.numeric(logLik(het)))
put("chi_square", -2 * as.numeric(logLik(hom)) + 2 * as.numeric(logLik(het)))
fe <- fixef(het)
put("het_gamma0", fe[1]); put("het_gamma1", fe[2])
put("het_tau", as.numeric(VarCorr(het)[1, 1]))
put("cases", nrow(d))
# Before any update of the variance model (a macro limit of 1) alpha is
# (ln sigma^2, 0) of the homogeneous fit; its standard errors come from the
# expected information of (tau, alpha) of the marginal model
# V_j = tau 11' + diag(exp(C_i' alpha)) at the homogeneous estimates.
info_se <- function(tau, alpha) {
  I <- matrix(0, 3, 3)
  for (j in unique(d$id)) {
    C <- cbind(1, d$male[d$id == j]); s2 <- exp(drop(C %*% alpha)); n <- length(s2)
    V <- tau * matrix(1, n, n) + diag(s2, n); Vi <- solve(V)
    dV <- list(matrix(1, n, n), diag(s2 * C[, 1], n), diag(s2 * C[, 2], n))
    for (a in 1:3) for (b in 1:3) I[a, b] <- I[a, b] + 0.5 * sum(diag(Vi %*% dV[[a]] %*% Vi %*% dV[[b]]))
  }
  sqrt(diag(solve(I)))
}
se0 <- info_se(as.numeric(VarCorr(hom)[1, 1]), c(log(hom$sigma^2), 0))
put("start_alpha0", log(hom$sigma^2))
put("start_alpha0_se", se0[2]); put("start_alpha1_se", se0[3])
# The same model without the random intercept (generalized least squares).
gls_hom <- gls(distance ~ age, data = d, method = "ML")
gls_het <- gls(distance ~ age, data = d, method = "ML", weights = varIdent(form = ~1 | male))
ratio <- coef(gls_het$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
put("gls_alpha0", log((gls_het$sigma * ratio[["0"]])^2))
put("gls_alpha1", 2 * log(ratio[["1"]] / ratio[["0"]]))
put("gls_hom_deviance", -2 * as.numeric(logLik(gls_hom)))
put("gls_het_deviance", -2 * as.numeric(logLik(gls_het)))
put("gls_gamma0", coef(gls_het)[1]); put("gls_gamma1", coef(gls_het)[2])
# Standard errors of alpha by maximum likelihood: 2 (sum C_i C_i')^-1.
C <- cbind(1, d$male)
se <- sqrt(diag(2 * solve(crossprod(C))))
put("gls_alpha0_se", se[1]); put("gls_alpha1_se", se[2])
# A log-linear level-1 variance in age (varExp: sd = sigma exp(t age), so
# ln sigma_i^2 = ln sigma^2 + 2 t age), random intercept, full ML.
vexp <- lme(distance ~ age, random = ~1 | id, data = d, method = "ML",
            weights = varExp(form = ~age), control = lmeControl(tolerance = 1e-10, msTol = 1e-10))
put("varexp_alpha0", log(vexp$sigma^2))
put("varexp_alpha1", 2 * coef(vexp$modelStruct$varStruct, unconstrained = FALSE))
fe <- fixef(vexp)
put("varexp_gamma0", fe[1]); put("varexp_gamma1", fe[2])
put("varexp_tau", as.numeric(VarCorr(vexp)[1, 1]))
put("varexp_deviance", -2 * as.numeric(logLik(vexp)))
writeLines(out, "expected.txt")
