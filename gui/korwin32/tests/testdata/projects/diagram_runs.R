# lavaan's estimates of the models of the path-diagram run test (hs1939.dat), factor variances
# fixed at 1 and the factor correlations free as the TALMORE syntax of the diagram asks for,
# ML with likelihood "wishart": two factors of the first six tests, then three factors of all
# nine; for the first also the diagram's fit caption, the normal-theory chi-square
# (N-1)/2 tr(((S - Sigma) Sigma^-1)^2) at those estimates, its degrees of freedom, the p-value
# and the RMSEA sqrt(max(chi2 - df, 0) / (df (N - 1))).
# Run: Rscript diagram_runs.R
suppressMessages(library(lavaan))
d <- read.table("hs1939.dat", col.names = paste0("x", 1:9))
show <- function(fit) {
  pe <- parameterEstimates(fit)
  e <- pe[pe$op %in% c("=~", "~~") & pe$lhs != pe$rhs | pe$op == "=~", ]
  cat(sprintf("%s %s %s %.4f\n", e$lhs, e$op, e$rhs, e$est), sep = "")
}
two <- cfa("Vis =~ x1 + x2 + x3\nTxt =~ x4 + x5 + x6", data = d[, 1:6], std.lv = TRUE, likelihood = "wishart")
S <- cov(d[, 1:6])
Sigma <- fitted(two)$cov
N <- nrow(d)
df <- fitMeasures(two, "df")
M <- (S - Sigma) %*% solve(Sigma)
chi <- (N - 1) / 2 * sum(diag(M %*% M))
cat(sprintf("Chi-Square=%.2f, df=%d, P-value=%.5f, RMSEA=%.3f\n", chi, as.integer(df),
            pchisq(chi, df, lower.tail = FALSE), sqrt(max(chi - df, 0) / (df * (N - 1)))))
show(two)
three <- cfa("Vis =~ x1 + x2 + x3\nTxt =~ x4 + x5 + x6\nSpd =~ x7 + x8 + x9", data = d, std.lv = TRUE,
             likelihood = "wishart")
show(three)
