# Adaptive Gauss-Hermite quadrature references for the Poisson model
# Claims ~ g2 + (1 | district) with exposure Holders (offset log Holders;
# data written by make_fixture.R): glmer(nAGQ = 7)'s deviance function,
# with a tight tolerance for the inner iterations that find each district's
# mode, maximised to full precision; the deviance -2 log L there (with the
# log Claims! terms and the exposure) and the standard errors of gamma and
# tau from the numerical Hessian of the deviance in (gamma, tau)
# (covariance 2 H^-1).  With more than one point glmer's deviance function
# is the sum of the deviance residuals, which leaves out the saturated
# log-likelihood sum(log dpois(y, y)); it is added back here, so the
# deviance is -2 log L of the data as glmer's Laplace fit (nAGQ = 1) reports
# it.  Run: Rscript make_agq.R
suppressMessages({library(lme4); library(numDeriv)})
d <- read.fwf("l1.dat", widths = c(4, 6, 6, 2), col.names = c("district", "claims", "holders", "g2"))
out <- c("# name value (make_agq.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
f <- claims ~ g2 + (1 | district) + offset(log(holders))
for (k in c(7)) {
  fit <- glmer(f, d, poisson, nAGQ = k)
  dev <- glmer(f, d, poisson, nAGQ = k, devFunOnly = TRUE, control = glmerControl(tolPwrss = 1e-11))
  dd <- function(p) dev(c(sqrt(p[3]), p[1:2]))
  p <- c(fixef(fit), as.numeric(VarCorr(fit)$district))
  p <- nlminb(p, dd, lower = c(-Inf, -Inf, 1e-8), control = list(rel.tol = 1e-15))$par
  h <- function(p) hessian(dd, p, method.args = list(d = 1e-2, r = 4))
  for (it in 1:4) p <- p - solve(h(p), grad(dd, p))
  se <- sqrt(diag(2 * solve(h(p))))
  for (i in 1:2) put(sprintf("agq%d_gamma%d", k, i - 1), p[i])
  for (i in 1:2) put(sprintf("agq%d_se%d", k, i - 1), se[i])
  put(sprintf("agq%d_tau", k), p[3])
  put(sprintf("agq%d_tau_se", k), se[3])
  saturated <- sum(dpois(d$claims, d$claims, log = TRUE))
  put(sprintf("agq%d_deviance", k), dd(p) - 2 * saturated)
  cat("k =", k, "glmer:", fixef(fit), as.numeric(VarCorr(fit)$district), -2 * as.numeric(logLik(fit)), "\n")
  cat("        se:", sqrt(diag(as.matrix(vcov(fit)))), "\n")
  cat("  maximum:", p, dd(p), "\n        se:", se, "\n")
}
writeLines(out, "expected_agq.txt")
