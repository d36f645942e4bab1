# The fit caption of the path diagram of hs1939.ks8: the normal-theory chi-square
# (N-1)/2 tr(((S - Sigma) Sigma^-1)^2) at lavaan's ML estimates, its degrees of freedom, the
# p-value and the RMSEA sqrt(max(chi2 - df, 0) / (df (N - 1))).
# Run: Rscript fit_caption.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
fit <- cfa("visual =~ x1 + x2 + x3\ntextual =~ x4 + x5 + x6\nspeed =~ x7 + x8 + x9",
           data = d, likelihood = "wishart")
S <- cov(d)
Sigma <- fitted(fit)$cov
N <- nrow(d)
df <- fitMeasures(fit, "df")
M <- (S - Sigma) %*% solve(Sigma)
chi <- (N - 1) / 2 * sum(diag(M %*% M))
p <- pchisq(chi, df, lower.tail = FALSE)
rmsea <- sqrt(max(chi - df, 0) / (df * (N - 1)))
cat(sprintf("Chi-Square=%.2f, df=%d, P-value=%.5f, RMSEA=%.3f\n", chi, as.integer(df), p, rmsea))
cat(sprintf("chi %.6f p %.3e rmsea %.6f\n", chi, p, rmsea))
