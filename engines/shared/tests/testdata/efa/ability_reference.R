# Reference values of the reference-variables solution (efa_test.cpp): datasets::ability.cov as
# correlations, two maximum-likelihood factors, blocks and reading as reference variables.
# Every other variable is regressed on the two reference variables by two-stage least squares
# (hand-coded) from the fitted matrix L L' + diag(psi), the remaining non-reference variables as
# instruments; the result is checked against the closed form L T^-1 D.
# Run: Rscript ability_reference.R
f <- factanal(covmat = ability.cov, factors = 2, rotation = "none")
L <- unclass(f$loadings); psi <- f$uniquenesses
S <- L %*% t(L) + diag(psi)
n <- ability.cov$n.obs; p <- 6; k <- 2
ref <- c(3, 5)
others <- setdiff(1:p, ref)
B <- matrix(0, p, k); SE <- matrix(0, p, k)
B[ref[1], 1] <- 1; B[ref[2], 2] <- 1
for (i in others) {
  z <- setdiff(others, i)
  Szz <- S[z, z, drop = FALSE]; Sxz <- S[ref, z, drop = FALSE]
  A <- Sxz %*% solve(Szz) %*% t(Sxz)
  b <- solve(A, Sxz %*% solve(Szz) %*% S[z, i])
  syy <- S[i, i]
  expl <- sum(b * (2 * S[ref, i] - S[ref, ref] %*% b))
  r2 <- expl / syy
  s2 <- (1 - r2) * syy / (n - k - 1)
  B[i, ] <- b; SE[i, ] <- sqrt(s2 * diag(solve(A)))
}
X <- S[ref, others]; L2 <- B[others, ]
Phi0 <- X %*% L2 %*% solve(t(L2) %*% L2); Phi0 <- (Phi0 + t(Phi0)) / 2
d <- sqrt(abs(diag(Phi0)))
Lam <- B %*% diag(d); Phi <- Phi0 / outer(d, d)
Tm <- L[ref, ]; closed <- L %*% solve(Tm) %*% diag(sqrt(diag(Tm %*% t(Tm))))
cat("loadings:\n"); print(round(Lam, 4))
cat("closed form L T^-1 D:\n"); print(round(closed, 4))
cat("standard errors:\n"); print(round(SE, 4))
cat("factor correlation:", sprintf("%.4f", Phi[1, 2]), "\n")
cat("unique variances:", sprintf("%.4f", 1 - diag(Lam %*% Phi %*% t(Lam))), "\n")
cat("factanal uniquenesses:", sprintf("%.4f", psi), "\n")
