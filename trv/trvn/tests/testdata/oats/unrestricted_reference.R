# The unrestricted model of the oats fixture (the data as l1.dat, l2.dat,
# l3.dat hold them) with the NITRO slope random over blocks: the four yields
# of a plot have a free covariance matrix D, the block effects on the
# intercept and the NITRO slope Tau(beta); yield on NITRO, GOLDEN and BLOCKNO
# centred.  The exact deviance (gammas by GLS) is minimised by nlminb over
# Cholesky factors of D and Tau(beta) from several starts; its minimum has
# Tau(beta) of rank 1.  Prints unrestricted_expected.txt.
#   Rscript unrestricted_reference.R > unrestricted_expected.txt   (in this folder)
d <- read.table("l1.dat", col.names = c("blk", "var", "yield", "nitro", "n1", "n2", "n3", "n4"))
p <- read.table("l2.dat", col.names = c("blk", "var", "golden"))
b <- read.table("l3.dat", col.names = c("blk", "blockno"))
b$blockno <- b$blockno - mean(b$blockno)
d <- merge(merge(d, p), b)
d <- d[order(d$blk, d$var, d$nitro), ]
X <- cbind(1, d$blockno, d$golden, d$nitro)
Z <- cbind(1, d$nitro)
blocks <- split(seq_len(nrow(d)), d$blk)
chol_of <- function(v, m) { L <- matrix(0, m, m); L[lower.tri(L, diag = TRUE)] <- v; L }
deviance_at <- function(theta) {
  L <- chol_of(theta[1:10], 4); D <- L %*% t(L)
  C <- chol_of(theta[11:13], 2); Tb <- C %*% t(C)
  XVX <- 0; XVy <- 0; ld <- 0; parts <- list()
  for (g in blocks) {
    S <- kronecker(diag(length(g) / 4), D) + Z[g, ] %*% Tb %*% t(Z[g, ])
    R <- chol(S)
    ld <- ld + 2 * sum(log(diag(R)))
    Xi <- backsolve(R, X[g, ], transpose = TRUE); yi <- backsolve(R, d$yield[g], transpose = TRUE)
    XVX <- XVX + crossprod(Xi); XVy <- XVy + crossprod(Xi, yi)
    parts[[length(parts) + 1]] <- list(Xi = Xi, yi = yi)
  }
  gamma <- solve(XVX, XVy)
  Q <- sum(sapply(parts, function(q) sum((q$yi - q$Xi %*% gamma)^2)))
  nrow(d) * log(2 * pi) + ld + Q
}
best <- NULL
set.seed(1)
for (s in 1:20) {
  # D diagonal, Tau(beta) with a random factor (its lower triangle by columns)
  start <- c(rep(0, 10), runif(3, -10, 10))
  start[c(1, 5, 8, 10)] <- sqrt(runif(4, 50, 300))
  fit <- try(nlminb(start, deviance_at, control = list(eval.max = 1e5, iter.max = 1e5, rel.tol = 1e-14)), silent = TRUE)
  if (!inherits(fit, "try-error") && (is.null(best) || fit$objective < best$objective)) best <- fit
}
C <- chol_of(best$par[11:13], 2); Tb <- C %*% t(C)
cat("unrestricted_boundary_deviance", sprintf("%.6f", best$objective), "\n")
cat("unrestricted_boundary_tau_beta", sprintf("%.6f", c(Tb[1, 1], Tb[2, 1], Tb[2, 2])), "\n")
cat("unrestricted_boundary_tau_beta_correlation", sprintf("%.6f", Tb[2, 1] / sqrt(Tb[1, 1] * Tb[2, 2])), "\n")
