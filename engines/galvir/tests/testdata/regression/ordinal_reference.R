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
