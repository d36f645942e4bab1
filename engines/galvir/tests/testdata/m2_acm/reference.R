# The asymptotic covariance matrix (N times) of the two-step polychoric correlations of three
# items of psychTools::tai (happy, content, nervous; the 3008 cases with all three answered),
# written to data.txt. The estimator: thresholds from each pair's margins (qnorm of the cumulative
# proportions), then the root of the likelihood's score in rho (uniroot to 1e-15), with the
# bivariate normal of mvtnorm (TVPACK). Two references for its asymptotic covariances:
#  - DELTA, the delta method on the cell proportions: each pair's estimate as a function of its
#    16 cell proportions, differentiated by central differences; a case's influence on a pair is
#    the derivative at its cell less the proportion-weighted mean, and the matrix is the mean of
#    the products of the influences;
#  - BOOT, a bootstrap of the same estimator: N times the covariances of 4000 resamples.
# Pairs in the order (2,1), (3,1), (3,2); the matrix packed by rows. The model does not fit every
# table (happy and content: G2 about 170 on 8 df), so the observed derivatives of the estimating
# equation differ from their expected values.
# Run: Rscript reference.R > reference.txt (about ten minutes)
suppressMessages({ library(psychTools); library(mvtnorm) })
d <- tai[, c("happy", "content", "nervous")]
d <- d[complete.cases(d), ]
write.table(d, "data.txt", row.names = FALSE, col.names = FALSE)
N <- nrow(d)
lower <- function(a, b, r) {  # P(X <= a, Y <= b)
  if (a == -Inf || b == -Inf) return(0)
  if (a == Inf) return(pnorm(b))
  if (b == Inf) return(pnorm(a))
  pmvnorm(upper = c(a, b), corr = matrix(c(1, r, r, 1), 2), algorithm = TVPACK(abseps = 1e-15))[1]
}
density <- function(a, b, r) {
  if (!is.finite(a) || !is.finite(b)) return(0)
  exp(-(a * a - 2 * r * a * b + b * b) / (2 * (1 - r * r))) / (2 * pi * sqrt(1 - r * r))
}
cells <- function(f, A, B, r) {
  G <- outer(seq_along(A), seq_along(B), Vectorize(function(i, j) f(A[i], B[j], r)))
  K <- length(A) - 1; L <- length(B) - 1
  G[-1, -1] - G[-(K + 1), -1] - G[-1, -(L + 1)] + G[-(K + 1), -(L + 1)]
}
estimate <- function(p, K, L) {
  P <- matrix(p / sum(p), K, L)
  A <- c(-Inf, qnorm(pmin(cumsum(rowSums(P)), 1))[-K], Inf)
  B <- c(-Inf, qnorm(pmin(cumsum(colSums(P)), 1))[-L], Inf)
  score <- function(r) { pr <- cells(lower, A, B, r); d1 <- cells(density, A, B, r); sum((P * d1 / pr)[P > 0]) }
  uniroot(score, c(-0.99, 0.99), tol = 1e-15)$root
}
pairs <- list(c(2, 1), c(3, 1), c(3, 2))
table16 <- function(x, y) as.vector(table(factor(x, levels = 1:4), factor(y, levels = 1:4)))
IF <- matrix(0, N, length(pairs))
for (q in seq_along(pairs)) {
  x <- d[, pairs[[q]][1]]; y <- d[, pairs[[q]][2]]
  p0 <- table16(x, y) / N
  h <- 1e-6; gr <- numeric(16)
  for (c in 1:16) { pp <- p0; pm <- p0; pp[c] <- pp[c] + h; pm[c] <- pm[c] - h; gr[c] <- (estimate(pp, 4, 4) - estimate(pm, 4, 4)) / (2 * h) }
  IF[, q] <- gr[(y - 1) * 4 + x] - sum(gr * p0)
  cat(sprintf("RHO%d %.12f\n", q, estimate(p0, 4, 4)))
}
G <- crossprod(IF) / N
cat("DELTA", sprintf("%.10f", G[upper.tri(G, diag = TRUE)]), "\n")
set.seed(1)
Bn <- 4000
boot <- t(replicate(Bn, { s <- d[sample(N, N, TRUE), ]; sapply(pairs, function(pq) estimate(table16(s[, pq[1]], s[, pq[2]]), 4, 4)) }))
C <- N * cov(boot)
cat("BOOT", sprintf("%.6f", C[upper.tri(C, diag = TRUE)]), "\n")
cat("SAMPLES", Bn, "\n")
