# The first fixed-part step of the logit layout (OLS = NONE) on cells.dat, computed directly:
# per school and cell (sex) the category counts plus ADD = 0.05, the adjacent logits ln(f_k/f_3),
# one record per cell and logit with the effect-coded design (intercept, sex: +1 for sex 0,
# -1 for sex 1) and the ERROR column 1/sqrt(n) of its cell and logit. With the start covariance
# PHI2 = blockdiag(COV2VAL block of the "one" columns, COV1VAL block on each cell's ERROR columns)
# the covariance of a school's records is Z PHI2 Z', and the step gives the GLS estimates.
d <- read.table("cells.dat")
cov1 <- matrix(c(2, 0.5, 0.5, 3), 2)
cov2 <- matrix(c(4, 1, 1, 5), 2)
phi2 <- matrix(0, 6, 6)
phi2[1:2, 1:2] <- cov2; phi2[3:4, 3:4] <- cov1; phi2[5:6, 5:6] <- cov1
A <- matrix(0, 4, 4); b <- rep(0, 4)
for (school in 1:2) {
  X <- NULL; Z <- NULL; y <- NULL
  for (cell in 1:2) {
    sex <- cell - 1
    f <- rep(0.05, 3)
    for (v in d$V4[d$V2 == school & d$V3 == sex]) f[v] <- f[v] + 1
    n <- sum(f)
    if (n <= 3 * 0.05 + 0.01) next
    e <- if (sex == 0) 1 else -1
    for (j in 1:2) {
      y <- c(y, log(f[j] / f[3]))
      x <- rep(0, 4); x[j] <- 1; x[2 + j] <- e
      z <- rep(0, 6); z[j] <- 1; z[2 + 2 * (cell - 1) + j] <- 1 / sqrt(n)
      X <- rbind(X, x); Z <- rbind(Z, z)
    }
  }
  Vi <- solve(Z %*% phi2 %*% t(Z))
  A <- A + t(X) %*% Vi %*% X; b <- b + t(X) %*% Vi %*% y
}
cat("beta", sprintf("%.6f", solve(A, b)), "\n")
cat("se", sprintf("%.6f", sqrt(diag(solve(A)))), "\n")
