# The exact REML and ML optima of Reaction ~ Days + (Days | Subject) on the fixture's data: lme4's
# profiled deviance in the relative covariance factor, minimised by nlminb and polished by Newton
# steps (numDeriv) until they move nothing; Tau, sigma^2, the gammas, their standard errors and the
# deviance there.  lme4's own fit stops within its tolerance (612.100 for 612.090 in Tau(1,1)).
# Writes expected_exact.txt.  Run: Rscript exact_optimum.R
suppressMessages({library(lme4); library(numDeriv)})
d <- read.fwf("l1.dat", widths = c(4, 10, 4), col.names = c("subject", "reaction", "days"))
d$subject <- factor(d$subject)
out <- c("# name value (exact_optimum.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.12g", name, value))
for (reml in c(TRUE, FALSE)) {
  fit <- lmer(reaction ~ days + (days | subject), data = d, REML = reml)
  dev <- lmer(reaction ~ days + (days | subject), data = d, REML = reml, devFunOnly = TRUE)
  theta <- nlminb(getME(fit, "theta"), dev, lower = c(0, -Inf, 0), control = list(rel.tol = 1e-15, x.tol = 1e-15))$par
  for (i in 1:50) {
    step <- solve(hessian(dev, theta), grad(dev, theta))
    theta <- theta - step
    if (max(abs(step)) < 1e-12) break
  }
  dev(theta)
  tight <- update(fit, start = list(theta = theta), control = lmerControl(optimizer = NULL))
  prefix <- if (reml) "exact_reml_" else "exact_ml_"
  vc <- as.data.frame(VarCorr(tight))
  put(paste0(prefix, "tau00"), vc$vcov[1]); put(paste0(prefix, "tau11"), vc$vcov[2]); put(paste0(prefix, "tau10"), vc$vcov[3])
  put(paste0(prefix, "sigma2"), vc$vcov[4])
  fe <- fixef(tight); se <- sqrt(diag(as.matrix(vcov(tight))))
  for (k in 1:2) { put(paste0(prefix, "gamma", k - 1), fe[k]); put(paste0(prefix, "se", k - 1), se[k]) }
  put(paste0(prefix, "deviance"), dev(theta))
}
writeLines(out, "expected_exact.txt")
