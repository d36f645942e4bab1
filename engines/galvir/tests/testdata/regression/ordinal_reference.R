# Reference values of the ordinal regression tests (regression_test.cpp): writes the complete
# cases of MASS::survey (SMOKE as category 1..4, PULSE, AGE centred) to survey.csv and prints
# the ordered probit and logit fits of polr.
library(MASS)
s <- na.omit(survey[, c("Smoke", "Pulse", "Age")])
smoke <- as.integer(factor(s$Smoke, levels = c("Never", "Occas", "Regul", "Heavy")))
d <- data.frame(SMOKE = smoke, PULSE = s$Pulse - mean(s$Pulse), AGE = s$Age - mean(s$Age))
write.csv(d, "survey.csv", row.names = FALSE)
cat("n =", nrow(d), "\n")
show <- function(label, x) cat(label, "=", paste(sprintf("%.10g", x), collapse = ", "), "\n")
y <- factor(d$SMOKE, ordered = TRUE)
for (m in c("probit", "logistic")) {
  f <- polr(y ~ PULSE + AGE, data = d, method = m, Hess = TRUE)
  f0 <- polr(y ~ 1, data = d, method = m)
  v <- sqrt(diag(vcov(f)))
  cat(m, "\n")
  show(" slopes", coef(f)); show(" slope se", v[1:2])
  show(" thresholds", f$zeta); show(" threshold se", v[3:5])
  show(" -2lnL", deviance(f)); show(" chi-square", deviance(f0) - deviance(f))
}
# standard errors of the probit slopes from the expected information at the polr estimates
f <- polr(y ~ PULSE + AGE, data = d, method = "probit")
X <- as.matrix(d[, c("PULSE", "AGE")]); tau <- c(-Inf, f$zeta, Inf); eta <- as.vector(X %*% coef(f))
I <- matrix(0, 5, 5)
for (c in 1:4) {
  u <- tau[c + 1] - eta; l <- tau[c] - eta
  p <- pnorm(u) - pnorm(l); fu <- dnorm(u); fl <- dnorm(l)
  D <- cbind(matrix(0, nrow(X), 3), -(fu - fl) * X)
  if (c < 4) D[, c] <- fu
  if (c > 1) D[, c - 1] <- -fl
  I <- I + crossprod(D / sqrt(p))
}
show("probit slope se (expected information)", sqrt(diag(solve(I)))[4:5])
# R-squared of the printed equations: Q/(Q + 1) (probit) and Q/(Q + pi^2/3) (logit), Q = b' S b with
# S the covariance matrix of PULSE and AGE
S <- cov(X)
for (m in c("probit", "logistic")) {
  b <- coef(polr(y ~ PULSE + AGE, data = d, method = m)); Q <- as.numeric(t(b) %*% S %*% b)
  show(paste(m, "R-squared"), Q / (Q + if (m == "probit") 1 else pi^2 / 3))
}
