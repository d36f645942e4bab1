# Adaptive Gauss-Hermite quadrature references for the Bernoulli cbpp model
# y ~ p2 + p3 + p4 + (1 | herd) (data written by make_fixture.R): for each
# number of points k, glmer(nAGQ = k)'s deviance function maximised to full
# precision, the deviance -2 log L at the maximum, and the standard errors
# of gamma and tau from the numerical Hessian of the deviance in (gamma, tau)
# (covariance 2 H^-1).  glmer's own estimates and standard errors are
# printed beside them.  The deviance function takes a tight tolerance for
# the inner iterations that find each herd's mode (tolPwrss): at the
# default it is about 3e-7 off the quadrature at the exact modes, which
# moves the sixth decimal of the standard errors.  With one point (the
# Laplace approximation) the rule depends on the modes to first order and
# even that tolerance moves the sixth decimal, so k = 1 is computed here
# from the approximation itself, each herd's mode found by Newton steps to
# 1e-15, and set beside glmer(nAGQ = 1).  Run: Rscript make_agq.R
suppressMessages({library(lme4); library(numDeriv)})
raw <- read.fwf("l1.dat", widths = c(4, 2, 2, 2, 2), col.names = c("herd", "y", "p2", "p3", "p4"))
out <- c("# name value (make_agq.R)")
put <- function(name, value) out <<- c(out, sprintf("%s %.10g", name, value))
for (k in c(5, 12)) {
  f <- y ~ p2 + p3 + p4 + (1 | herd)
  fit <- glmer(f, raw, binomial, nAGQ = k,
               control = glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  dev <- glmer(f, raw, binomial, nAGQ = k, devFunOnly = TRUE, control = glmerControl(tolPwrss = 1e-11))
  # parameters (gamma, tau); glmer's theta is the standard deviation
  d <- function(p) dev(c(sqrt(p[5]), p[1:4]))
  start <- c(fixef(fit), as.numeric(VarCorr(fit)$herd))
  opt <- nlminb(start, d, lower = c(rep(-Inf, 4), 1e-8), control = list(rel.tol = 1e-15, x.tol = 1e-12))
  p <- opt$par
  for (it in 1:5) {  # Newton polish on the numerical derivatives
    g <- grad(d, p); H <- hessian(d, p)
    p <- p - solve(H, g)
  }
  H <- hessian(d, p)
  se <- sqrt(diag(2 * solve(H)))
  for (i in 1:4) put(sprintf("agq%d_gamma%d", k, i - 1), p[i])
  for (i in 1:4) put(sprintf("agq%d_se%d", k, i - 1), se[i])
  put(sprintf("agq%d_tau", k), p[5])
  put(sprintf("agq%d_tau_se", k), se[5])
  put(sprintf("agq%d_deviance", k), d(p))
  cat("k =", k, "glmer:", fixef(fit), as.numeric(VarCorr(fit)$herd), -2 * as.numeric(logLik(fit)), "\n")
  cat("        se:", sqrt(diag(as.matrix(vcov(fit)))), "\n")
  cat("  maximum:", p, d(p), "\n        se:", se, "\n")
}
# k = 1: -2 log of the product over herds of p(y, b) at the mode b times
# sqrt(2 pi / h), h the curvature of -log p(y, b) there.
X <- cbind(1, raw$p2, raw$p3, raw$p4)
herds <- split(seq_len(nrow(raw)), raw$herd)
laplace <- function(p) {
  tau <- p[5]
  if (tau <= 0) return(Inf)
  total <- 0
  for (u in herds) {
    eta0 <- drop(X[u, ] %*% p[1:4]); y <- raw$y[u]
    b <- 0
    for (it in 1:200) {
      mu <- plogis(eta0 + b)
      step <- (sum(y - mu) - b / tau) / (sum(mu * (1 - mu)) + 1 / tau)
      b <- b + step
      if (abs(step) < 1e-15) break
    }
    mu <- plogis(eta0 + b); eta <- eta0 + b
    h <- sum(mu * (1 - mu)) + 1 / tau
    total <- total + sum(y * eta - log1p(exp(eta))) - 0.5 * b^2 / tau - 0.5 * log(2 * pi * tau) +
      0.5 * log(2 * pi / h)
  }
  -2 * total
}
fit <- glmer(y ~ p2 + p3 + p4 + (1 | herd), raw, binomial, nAGQ = 1)
opt <- nlminb(c(fixef(fit), as.numeric(VarCorr(fit)$herd)), laplace, control = list(rel.tol = 1e-15))
p <- opt$par
for (it in 1:3) p <- p - solve(hessian(laplace, p), grad(laplace, p))
se <- sqrt(diag(2 * solve(hessian(laplace, p))))
for (i in 1:4) put(sprintf("agq1_gamma%d", i - 1), p[i])
for (i in 1:4) put(sprintf("agq1_se%d", i - 1), se[i])
put("agq1_tau", p[5])
put("agq1_tau_se", se[5])
put("agq1_deviance", laplace(p))
cat("k = 1 glmer:", fixef(fit), as.numeric(VarCorr(fit)$herd), -2 * as.numeric(logLik(fit)), "\n")
cat("  maximum:", p, laplace(p), "\n        se:", se, "\n")
writeLines(out, "expected_agq.txt")
