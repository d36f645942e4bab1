# Generalized least squares of the fixed coefficients given the covariance matrices of the
# random coefficients (the maximum-likelihood estimates of lme4, rounded as printed), with the
# response covariance matrix V formed in full; prints estimates and standard errors.
library(lme4)
gls <- function(X, y, V) {
  Vi <- solve(V)
  C <- solve(t(X) %*% Vi %*% X)
  b <- C %*% t(X) %*% Vi %*% y
  cbind(b, sqrt(diag(C)))
}
m <- lmer(Reaction ~ Days + (Days | Subject), sleepstudy, REML = FALSE)
print(VarCorr(m)$Subject, digits = 10); print(sigma(m)^2, digits = 10)
# sleepstudy: level 2 Subject with intercept and Days, level 1 variance, level 3 one unit (1e-7)
phi2 <- matrix(c(565.51527, 11.05541, 11.05541, 32.68220), 2)
d <- sleepstudy
X <- cbind(1, d$Days)
V <- diag(654.94104, nrow(d)) + 1e-7
for (s in unique(d$Subject)) {
  i <- which(d$Subject == s)
  Z <- X[i, ]
  V[i, i] <- V[i, i] + Z %*% phi2 %*% t(Z)
}
print(gls(X, d$Reaction, V), digits = 10)
# Pastes: batch (level 3), sample (level 2), intercepts only
m2 <- lmer(strength ~ 1 + (1 | batch) + (1 | sample), Pastes, REML = FALSE)
print(VarCorr(m2), comp = "Variance", digits = 10); print(sigma(m2)^2, digits = 10)
p <- Pastes[order(Pastes$batch, Pastes$cask), ]
n <- nrow(p)
V <- diag(0.67800, n) + 1.19916 * outer(p$batch, p$batch, "==") + 8.43367 * outer(p$sample, p$sample, "==")
print(gls(matrix(1, n, 1), p$strength, V), digits = 10)
