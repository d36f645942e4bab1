# lavaan's estimates of the two-factor model of the first six tests of hs1939.dat, factor
# variances fixed at 1 and the factor correlation free (as the TALMORE syntax of the diagram
# test asks for), ML with likelihood "wishart", and the diagram's fit caption: the
# normal-theory chi-square (N-1)/2 tr(((S - Sigma) Sigma^-1)^2) at those estimates, its degrees
# of freedom, the p-value and the RMSEA sqrt(max(chi2 - df, 0) / (df (N - 1))).
# Run: Rscript two_factor.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))[, 1:6]
fit <- cfa("Vis =~ x1 + x2 + x3\nTxt =~ x4 + x5 + x6", data = d, std.lv = TRUE, likelihood = "wishart")
S <- cov(d)
Sigma <- fitted(fit)$cov
N <- nrow(d)
df <- fitMeasures(fit, "df")
M <- (S - Sigma) %*% solve(Sigma)
chi <- (N - 1) / 2 * sum(diag(M %*% M))
cat(sprintf("Chi-Square=%.2f, df=%d, P-value=%.5f, RMSEA=%.3f\n", chi, as.integer(df),
            pchisq(chi, df, lower.tail = FALSE), sqrt(max(chi - df, 0) / (df * (N - 1)))))
pe <- parameterEstimates(fit)
e <- pe[pe$op %in% c("=~", "~~"), ]
cat(sprintf("%s %s %s %.4f\n", e$lhs, e$op, e$rhs, e$est), sep = "")
