# Reference values for the UBN pieces on bfi_n3.pat: thresholds qnorm of the cumulative
# margins, two-step polychoric correlations (polycor, thresholds fixed), and the summed
# Kullback-Leibler fit of all margins at those correlations (mvtnorm).
library(polycor); library(mvtnorm)
d <- read.table("bfi_n3.pat")
x <- d[rep(seq_len(nrow(d)), d[, 1]), -1]
n <- nrow(x)
thr <- lapply(1:3, function(i) qnorm(cumsum(table(factor(x[, i], 1:6)))[1:5] / n))
cat("thr1 =", sprintf("%.10f", thr[[1]]), "\n")
pairs <- list(c(2, 1), c(3, 1), c(3, 2))
r <- sapply(pairs, function(p) polychor(x[, p[1]], x[, p[2]], ML = FALSE))
cat("r =", sprintf("%.10f", r), "\n")
kl <- function(o) { o <- o[o > 0]; sum(o * log(o)) }
f <- 0
for (i in 1:3) {
  o <- as.numeric(table(factor(x[, i], 1:6))) / n
  e <- diff(c(0, pnorm(thr[[i]]), 1))
  f <- f + kl(o) - sum(o * log(pmax(e, 1e-12)))
}
for (q in seq_along(pairs)) {
  i <- pairs[[q]][1]; j <- pairs[[q]][2]
  o <- table(factor(x[, i], 1:6), factor(x[, j], 1:6)) / n
  ti <- c(-Inf, thr[[i]], Inf); tj <- c(-Inf, thr[[j]], Inf)
  for (a in 1:6) for (b in 1:6) {
    e <- pmvnorm(c(ti[a], tj[b]), c(ti[a + 1], tj[b + 1]), corr = matrix(c(1, r[q], r[q], 1), 2))
    if (o[a, b] > 0) f <- f + o[a, b] * log(o[a, b] / max(e, 1e-12))
  }
}
cat(sprintf("F = %.8f\n", f))
