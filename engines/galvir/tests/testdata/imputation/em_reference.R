# The maximum of the saturated normal likelihood of the airquality data (airquality.dat, NA as
# -999999) to 1e-13: EM iterated until no mean or covariance moves by 1e-13 (lavaan's saturated
# model with missing = "ml" agrees to its own precision). -2 ln L, the means and the covariances
# (times n/(n-1), as the report prints them) with ten decimals.
# Run: Rscript em_reference.R > em_reference.txt
X <- as.matrix(read.table("airquality.dat")); X[X == -999999] <- NA; n <- nrow(X); p <- ncol(X)
mu <- colMeans(X, na.rm = TRUE); S <- diag(apply(X, 2, var, na.rm = TRUE))
for (it in 1:100000) {
  T1 <- rep(0, p); T2 <- matrix(0, p, p)
  for (i in 1:n) {
    o <- !is.na(X[i, ]); m <- !o; x <- X[i, ]; C <- matrix(0, p, p)
    if (any(m)) {
      B <- S[m, o, drop = FALSE] %*% solve(S[o, o, drop = FALSE])
      x[m] <- mu[m] + B %*% (X[i, o] - mu[o]); C[m, m] <- S[m, m] - B %*% S[o, m, drop = FALSE]
    }
    T1 <- T1 + x; T2 <- T2 + x %*% t(x) + C
  }
  mu1 <- T1 / n; S1 <- T2 / n - mu1 %*% t(mu1); dd <- max(abs(mu1 - mu), abs(S1 - S)); mu <- mu1; S <- S1
  if (dd < 1e-13) break
}
ll <- 0
for (i in 1:n) {
  o <- !is.na(X[i, ]); d <- X[i, o] - mu[o]; So <- S[o, o, drop = FALSE]
  ll <- ll + sum(o) * log(2 * pi) + log(det(So)) + drop(t(d) %*% solve(So, d))
}
cat(sprintf("M2LNL %.8f\n", ll))
cat("OBSERVED", colSums(!is.na(X)), "\n")
cat("MEAN", sprintf("%.10f", mu), "\n")
C <- S * n / (n - 1)
cat("COV", sprintf("%.10f", C[upper.tri(C, diag = TRUE)]), "\n")
