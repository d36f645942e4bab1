# Reference of the TSLS row with near-collinear regressors: R's longley, Employed on the six
# others (largest R-squared of one regressor on the others 0.9999): lm's coefficients and the
# covariance matrix (divisor N - 1) that the command file gives.
d <- longley[, c("Employed", "GNP.deflator", "GNP", "Unemployed", "Armed.Forces", "Population", "Year")]
m <- lm(Employed ~ ., data = d)
print(sprintf("%.10g", coef(m)[-1]))
cat("residual variance (N - 1 divisor)", sprintf("%.10g", sum(residuals(m)^2) / (nrow(d) - 1)), "\n")
x <- d[, -1]
cat("largest R2", max(sapply(names(x), function(v) summary(lm(reformulate(setdiff(names(x), v), v), data = x))$r.squared)), "\n")
cat("smallest eigenvalue of the correlation matrix", min(eigen(cor(x))$values), "\n")
S <- cov(d)
for (i in 1:7) cat(sprintf("%.15g", S[i, 1:i]), "\n")
