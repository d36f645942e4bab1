# Reference values of factor_analysis_test.cpp: datasets::ability.cov as correlations.
# Run: Rscript ability.R
suppressMessages(library(psych))
r <- cov2cor(ability.cov$cov)
cat("R packed by rows:\n")
v <- c(); for (i in 1:6) for (j in 1:i) v <- c(v, r[i, j])
cat(sprintf("%.15f", v), sep = ", "); cat("\n")
for (k in 1:2) {
  f <- factanal(covmat = ability.cov, factors = k)
  cat("k =", k, "uniquenesses:", sprintf("%.6f", f$uniquenesses), "\n")
  cat("k =", k, "objective:", sprintf("%.7f", f$criteria["objective"]), "\n")
}
f <- factanal(covmat = ability.cov, factors = 2, rotation = "none")
L <- unclass(f$loadings)
cat("unrotated:\n"); print(L, digits = 7)
# varimax() stops when the criterion grows by less than eps = 1e-5 relative, here one step
# short of the optimum (loadings off by up to 3e-3); the references are the converged rotation.
vm <- varimax(L, eps = 1e-12)
cat("varimax:\n"); print(unclass(vm$loadings), digits = 7)
# promax(L, m = 3) on the converged varimax solution (the body of stats::promax)
x <- vm$loadings
Q <- x * abs(x)^2
U <- lm.fit(x, Q)$coefficients
d <- diag(solve(t(U) %*% U))
U <- U %*% diag(sqrt(d))
cat("promax:\n"); print(unclass(x %*% U), digits = 7)
phi <- solve(t(U) %*% U)
cat("promax factor correlation:", sprintf("%.6f", phi[1, 2] / sqrt(phi[1, 1] * phi[2, 2])), "\n")
cat("promax(L, m = 3) with the default varimax:\n"); print(unclass(promax(L, m = 3)$loadings), digits = 7)
m <- fa(r, nfactors = 2, fm = "minres", rotate = "none", n.obs = ability.cov$n.obs)
cat("minres communalities:", sprintf("%.5f", m$communality), "\n")
