# Contraceptive use in 60 Bangladesh districts (mlmRev::Contraception):
# writes the level-1 and level-2 files of the MDM template and the expected
# values of the logistic fits (glm without random effects, glmmPQL with a
# random intercept per district).  Run: Rscript make_fixture.R
suppressMessages({library(mlmRev); library(MASS)})
d <- Contraception
d$y <- as.integer(d$use == "Y")
d$u <- as.integer(d$urban == "Y")
d$district <- as.integer(as.character(d$district))
d$age <- round(d$age, 4)  # as written to l1.dat
d <- d[order(d$district), ]
l1 <- sprintf("%4d%2d%2d%10.4f", d$district, d$y, d$u, d$age)
writeLines(l1, "l1.dat")
units <- sort(unique(d$district))
writeLines(sprintf("%4d%4.1f", units, 1.0), "l2.dat")

out <- c("# name value (make_fixture.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
fit <- glm(y ~ u + age, binomial, data = d)
s <- summary(fit)$coefficients
for (k in 1:3) { put(paste0("glm_gamma", k - 1), s[k, 1]); put(paste0("glm_se", k - 1), s[k, 2]) }
put("glm_deviance", deviance(fit))
put("glm_dispersion", sum(residuals(fit, "pearson")^2) / df.residual(fit))
pql <- glmmPQL(y ~ u + age, ~1 | district, binomial, data = d, niter = 100, verbose = FALSE)
fe <- nlme::fixef(pql)
for (k in 1:3) put(paste0("pql_gamma", k - 1), fe[k])
vc <- nlme::VarCorr(pql)
put("pql_tau", as.numeric(vc[1, 1]))
put("pql_sigma2", as.numeric(vc[2, 1]))
# One population-average step from the unit-specific estimates: linear
# predictors X gamma / sqrt(1 + c^2 tau) without the random effects, the
# working outcome and weights they give, then the generalized least squares
# of the working outcome with tau and sigma^2 held at their PQL values.
c2 <- (16 * sqrt(3) / (15 * pi))^2
X <- cbind(1, d$u, d$age)
e <- drop(X %*% fe) / sqrt(1 + c2 * as.numeric(vc[1, 1]))
mu <- 1 / (1 + exp(-e)); w <- mu * (1 - mu); z <- (d$y - mu) / w + e
A <- matrix(0, 3, 3); b <- rep(0, 3)
for (j in units) {
  k <- d$district == j
  V <- as.numeric(vc[2, 1]) * diag(1 / w[k], sum(k)) + as.numeric(vc[1, 1])
  Vi <- solve(V)
  A <- A + t(X[k, ]) %*% Vi %*% X[k, ]
  b <- b + t(X[k, ]) %*% Vi %*% z[k]
}
pa <- solve(A, b)
for (k in 1:3) put(paste0("pa_gamma", k - 1), pa[k])
put("units", length(units))
put("cases", nrow(d))
writeLines(out, "expected.txt")
