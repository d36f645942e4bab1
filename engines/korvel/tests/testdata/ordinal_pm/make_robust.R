# Standard errors and scaled chi-squares of the DWLS fit of the two-factor model of the eight
# ordinal items (pm_dwls.ks8) from the PM matrix and the full AC file, by the formulas
# themselves, evaluated on the very matrices the program reads (items.pm, items.acm; the AC
# file holds N times the asymptotic covariances of the 28 correlations, N = 1000):
#   W = diag(1/gamma_kk), A = D'WD, B = D'W Gamma W D (D: derivatives of the correlations by
#   the eight loadings and the factor correlation), covariance of the estimates A^-1 B A^-1 / n;
#   Dc a basis of the orthogonal complement of D, e = Dc'(s - sigma), M1 = Dc' G_NT Dc with the
#   normal-theory covariances G_NT(ij,kl) = s_ik s_jl + s_il s_jk at the fitted matrix,
#   M2 = Dc' Gamma Dc: C2 = n e'M1^-1 e, C3 = C2 df / tr(M1^-1 M2), C4 = n e'M2^-1 e;
#   n = N - 1, the multiplier of the chi-squares and the divisor of the standard errors.
# The estimates are lavaan's DWLS fit with the same weights; lavaan's robust standard errors
# (se = "robust.sem") and its Satorra-Bentler statistic of the DWLS fit value are printed too
# (the latter scales N F_DWLS with the DWLS weight in place of the normal-theory one).
# Run: Rscript make_robust.R > robust_expected.txt
suppressMessages(library(lavaan))
p <- 8; N <- 1000; n <- N - 1; df <- 19
nm <- paste0("Y", 1:p)
readMatrix <- function(f) {
  v <- as.numeric(sub("D", "E", scan(f, what = "", quiet = TRUE)))
  R <- matrix(0, p, p); k <- 0
  for (i in 1:p) for (j in 1:i) { k <- k + 1; R[i, j] <- v[k]; R[j, i] <- v[k] }
  dimnames(R) <- list(nm, nm)
  R
}
readAc <- function(f) {
  con <- file(f, "rb"); on.exit(close(con))
  readBin(con, "double", 2, endian = "little")
  head <- readBin(con, "integer", 2, size = 4, endian = "little")
  readBin(con, "double", head[1], endian = "little")
}
pairs <- do.call(rbind, lapply(2:p, function(i) cbind(i, 1:(i - 1))))  # (2,1), (3,1), (3,2), ...
m <- nrow(pairs)
a <- readAc("items.acm")
G <- matrix(0, m, m); k <- 0
for (i in 1:m) for (j in 1:i) { k <- k + 1; G[i, j] <- a[k]; G[j, i] <- a[k] }
R <- readMatrix("items.pm")
s <- R[pairs]

# the estimates: lavaan's DWLS fit with these weights (thresholds saturated, a block of their own)
lav <- do.call(rbind, lapply(1:(p - 1), function(j) cbind((j + 1):p, j)))
perm <- match(paste(lav[, 1], lav[, 2]), paste(pairs[, 1], pairs[, 2]))
th <- rep(c(-1.5, -0.5, 0.5, 1.5), p)
attr(th, "th.idx") <- rep(1:p, each = 4)
nth <- length(th)
big <- diag(nth + m)
big[nth + 1:m, nth + 1:m] <- G[perm, perm]
model <- "F1 =~ Y1 + Y2 + Y3 + Y4\nF2 =~ Y5 + Y6 + Y7 + Y8"
invisible(capture.output(fit <- suppressWarnings(cfa(model, sample.cov = R, sample.th = th, sample.nobs = N,
  ordered = nm, estimator = "DWLS", WLS.V = diag(1 / diag(big)), NACOV = big, std.lv = TRUE,
  se = "robust.sem", test = "satorra.bentler"))))
pe <- parameterEstimates(fit)
pe <- pe[pe$op == "=~" | (pe$op == "~~" & pe$lhs == "F1" & pe$rhs == "F2"), ]
lambda <- pe$est[1:8]; phi <- pe$est[9]
f <- rep(1:2, each = 4)

# fitted correlations and their derivatives
Sig <- outer(lambda, lambda) * ifelse(outer(f, f, "=="), 1, phi); diag(Sig) <- 1
sig <- Sig[pairs]
D <- matrix(0, m, 9)
for (r in 1:m) {
  i <- pairs[r, 1]; j <- pairs[r, 2]
  ph <- if (f[i] == f[j]) 1 else phi
  D[r, i] <- D[r, i] + lambda[j] * ph
  D[r, j] <- D[r, j] + lambda[i] * ph
  if (f[i] != f[j]) D[r, 9] <- lambda[i] * lambda[j]
}

# the sandwich
W <- diag(1 / diag(G))
A <- t(D) %*% W %*% D
B <- t(D) %*% W %*% G %*% W %*% D
V <- solve(A) %*% B %*% solve(A) / n
cat(sprintf("pm_dwls_robust_se %s\n", paste(sprintf("%.6f", sqrt(diag(V))), collapse = " ")))
cat(sprintf("pm_dwls_naive_se %s\n", paste(sprintf("%.6f", sqrt(diag(solve(A)) / n)), collapse = " ")))
cat(sprintf("lavaan_robust_se %s\n", paste(sprintf("%.6f", pe$se), collapse = " ")))

# the chi-squares of the orthogonal complement
Dc <- qr.Q(qr(D), complete = TRUE)[, 10:m]
GNT <- matrix(0, m, m)
for (r in 1:m) for (c in 1:m) {
  i <- pairs[r, 1]; j <- pairs[r, 2]; k <- pairs[c, 1]; l <- pairs[c, 2]
  GNT[r, c] <- Sig[i, k] * Sig[j, l] + Sig[i, l] * Sig[j, k]
}
e <- t(Dc) %*% (s - sig)
M1 <- t(Dc) %*% GNT %*% Dc
M2 <- t(Dc) %*% G %*% Dc
C2 <- n * as.numeric(t(e) %*% solve(M1, e))
P <- sum(diag(solve(M1, M2)))
cat(sprintf("pm_dwls_c2 %.6f\n", C2))
cat(sprintf("pm_dwls_c3 %.6f\n", C2 * df / P))
cat(sprintf("pm_dwls_c4 %.6f\n", n * as.numeric(t(e) %*% solve(M2, e))))
cat(sprintf("lavaan_sb_dwls %.6f\n", fitMeasures(fit, "chisq.scaled")))
