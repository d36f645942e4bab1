# Writes the data of the factor analyses whose solutions hold uniquenesses on their lower bound
# 0.005: bound1.raw (one factor of four variables, 200 cases with the correlations R below),
# bound1b.raw (one factor of four variables, 300 cases, where the iterations alone stop short),
# bound2.raw (two factors of nine variables, two on the bound), bound3a.raw and bound3b.raw
# (three factors of six variables, df 0). Values to four decimals; bound_reference.R fits them.
library(MASS)
write_data <- function(x, name) {
  write.table(format(round(x, 4), nsmall = 4), name, row.names = FALSE, col.names = FALSE, quote = FALSE)
}
set.seed(135)
R <- matrix(c(1, .85, .45, .40, .85, 1, .30, .25, .45, .30, 1, .35, .40, .25, .35, 1), 4)
write_data(mvrnorm(200, rep(0, 4), R, empirical = TRUE), "bound1.raw")
# a matrix of k factors with one variable's loadings raised and some noise, as data of n cases
noisy <- function(seed, p, k, noise, n, name) {
  set.seed(seed)
  repeat {
    L <- matrix(runif(p * k, -0.2, 0.9), p, k)
    j <- sample(p, 1)
    L[j, ] <- L[j, ] * 1.3
    S <- L %*% t(L)
    S <- S + diag(pmax(1 - diag(S), 0.02)) + matrix(rnorm(p * p, 0, noise), p)
    S <- (S + t(S)) / 2
    if (min(eigen(S)$values) > 0.01) break
  }
  write_data(mvrnorm(n, rep(0, p), S, empirical = TRUE), name)
}
noisy(521, 4, 1, 0.25, 300, "bound1b.raw")
noisy(106, 9, 2, 0.1, 200, "bound2.raw")
noisy(211, 6, 3, 0.05, 200, "bound3a.raw")
noisy(225, 6, 3, 0.05, 200, "bound3b.raw")
