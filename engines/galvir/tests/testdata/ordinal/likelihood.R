# Reference values of the ordinal response-pattern likelihood for bfi_n3.pat at fixed
# parameters: KL divergence F = sum q ln(q/PP), its gradient by central differences, and the
# fitted univariate margin of variable 1 and bivariate cell (2,1) at categories (1,1).
# Gauss-Hermite rules for the standard normal density by Golub-Welsch.
rule1 <- function(m) {
  J <- matrix(0, m, m)
  for (i in 1:(m - 1)) J[i, i + 1] <- J[i + 1, i] <- sqrt(i)
  e <- eigen(J, symmetric = TRUE)
  list(z = e$values, w = e$vectors[1, ]^2)
}
rule <- function(nfac) {
  r <- rule1(if (nfac == 1) 30 else 8)
  if (nfac == 1) return(list(Z = matrix(r$z), w = r$w))
  g <- expand.grid(a = seq_along(r$z), b = seq_along(r$z))
  list(Z = cbind(r$z[g$a], r$z[g$b]), w = r$w[g$a] * r$w[g$b])
}
d <- read.table("bfi_n3.pat")
freq <- d[, 1]; pat <- as.matrix(d[, -1]); q <- freq / sum(freq)
K <- c(6, 6, 6)
cdf <- function(link, x) if (link == "POM") plogis(x) else pnorm(x)
unpack <- function(x, nfac) {
  nth <- sum(K - 1); off <- 0; thr <- list()
  for (i in seq_along(K)) { thr[[i]] <- c(-Inf, x[off + seq_len(K[i] - 1)], Inf); off <- off + K[i] - 1 }
  l <- x[-(1:nth)]
  lam <- if (nfac == 1) matrix(l) else matrix(append(l, 0, after = 1), ncol = 2, byrow = TRUE)
  list(thr = thr, lam = lam)
}
prob <- function(link, nfac, x, vars, cats) {
  r <- rule(nfac); u <- unpack(x, nfac); p <- rep(1, length(r$w))
  for (v in seq_along(vars)) {
    i <- vars[v]; a <- cats[v]; eta <- r$Z %*% u$lam[i, ]
    p <- p * pmax(cdf(link, u$thr[[i]][a + 1] - eta) - cdf(link, u$thr[[i]][a] - eta), 5e-12)
  }
  sum(r$w * p)
}
Fk <- function(link, nfac, x) {
  pp <- pmax(apply(pat, 1, function(r) prob(link, nfac, x, 1:3, r)), 1e-12)
  sum(q * log(q / pp))
}
thr0 <- c(-1.0, -0.2, 0.4, 1.1, 1.8, -0.8, 0.0, 0.6, 1.2, 2.0, -0.5, 0.3, 0.9, 1.5, 2.2)
for (link in c("POM", "NOR")) for (nfac in 1:2) {
  x <- c(thr0, if (nfac == 1) c(1.2, 1.0, 0.8) else c(1.2, 0.9, 0.4, 0.7, 0.5))
  h <- 1e-6
  g <- sapply(seq_along(x), function(k) { e <- replace(0 * x, k, h); (Fk(link, nfac, x + e) - Fk(link, nfac, x - e)) / (2 * h) })
  cat(link, nfac, sprintf("F = %.12f\n", Fk(link, nfac, x)))
  cat("  g =", paste(sprintf("%.9f", g), collapse = ", "), "\n")
  cat("  margin1 =", paste(sprintf("%.12f", sapply(1:6, function(a) prob(link, nfac, x, 1, a))), collapse = ", "), "\n")
  cat(sprintf("  cell(2,1;1,1) = %.12f\n", prob(link, nfac, x, c(2, 1), c(1, 1))))
}
