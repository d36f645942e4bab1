# Reference values of regression_cli_test.cpp: datasets::swiss as raw data (swiss.dat, written
# here) and lm() of Fertility on Agriculture and Education, for all 47 provinces and for the
# first 24 and the last 23.
# Run: Rscript swiss.R
write.table(format(swiss, nsmall = 2), "swiss.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
show <- function(d, what) {
  s <- summary(lm(Fertility ~ Agriculture + Education, data = d))
  cat(what, "\n")
  print(round(coef(s)[, 1:2], 5))
  cat("R2", sprintf("%.4f", s$r.squared), " error variance (1 - R2) var(y)",
      sprintf("%.4f", (1 - s$r.squared) * var(d$Fertility)), "\n")
}
show(swiss, "all 47")
show(swiss[1:24, ], "first 24")
show(swiss[25:47, ], "last 23")
write.table(format(swiss[1:24, ], nsmall = 2), "swiss1.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
write.table(format(swiss[25:47, ], nsmall = 2), "swiss2.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
# two-stage least squares of Fertility on Education with Agriculture and Catholic as instruments
# (and the constant), hand-coded; standard errors with the residual variance over N - 2
X <- cbind(1, swiss$Education); Z <- cbind(1, swiss$Agriculture, swiss$Catholic); y <- swiss$Fertility
Xh <- Z %*% solve(crossprod(Z), crossprod(Z, X))
b <- solve(crossprod(Xh, X), crossprod(Xh, y))
e <- y - X %*% b
s2 <- sum(e^2) / (nrow(X) - 2)
cat("TSLS (constant, Education):", sprintf("%.5f", b), " standard errors:",
    sprintf("%.5f", sqrt(diag(s2 * solve(crossprod(Xh))))), "\n")
