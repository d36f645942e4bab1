# Reference values of the exploratory factor analysis tests: the nine ability tests of the
# Holzinger-Swineford data (N = 301). Prints the correlation matrix (packed lower triangle
# by rows, 10 decimals) and the expected statistics.
suppressMessages({library(lavaan); library(psych)})
x <- HolzingerSwineford1939[, paste0("x", 1:9)]
r <- cor(x)
n <- nrow(x)
cat("N", n, "\n")
tri <- c(); for (i in 1:9) for (j in 1:i) tri <- c(tri, r[i, j])
cat("packed_rows", sprintf("%.10f", tri), "\n")
fa3 <- factanal(covmat = r, factors = 3, n.obs = n)
cat("ml3_chisq", sprintf("%.4f", fa3$STATISTIC), "df", fa3$dof, "\n")
cat("ml3_uniq", sprintf("%.4f", fa3$uniquenesses), "\n")
# multiplier of the other engine: N - (2p+5)/6 - 2k/3 instead of N - 1 - ...
p <- 9; k <- 3
cat("ml3_chisq_korvel", sprintf("%.4f", fa3$STATISTIC * (n - (2*p+5)/6 - 2*k/3) / (n - 1 - (2*p+5)/6 - 2*k/3)), "\n")
b <- cortest.bartlett(r, n = n)
cat("bartlett", sprintf("%.4f", b$chisq), "df", b$df, "\n")
cat("eigen", sprintf("%.6f", eigen(r)$values), "\n")
mr <- fa(r, 3, n.obs = n, fm = "minres", rotate = "none")
cat("minres3_psi", sprintf("%.4f", 1 - mr$communality), "\n")
# least-squares criterion at the solution: half the sum of the squared off-diagonal residuals
res <- (r - tcrossprod(unclass(mr$loadings)))[lower.tri(r)]
cat("minres3_f", sprintf("%.6f", sum(res^2) / 2), "\n")
for (k in 1:5) { f <- factanal(covmat = r, factors = k, n.obs = n); cat("ml_chisq", k, sprintf("%.4f", f$STATISTIC), f$dof, "\n") }
fa1 <- factanal(covmat = r, factors = 1, n.obs = n)
cat("ml1_loadings", sprintf("%.6f", fa1$loadings[, 1]), "\n")
