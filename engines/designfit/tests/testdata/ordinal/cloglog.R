# Writes apistrat.dat and districts.txt (survey::apistrat) and prints the reference values of
# the cumulative complementary log-log tests into cloglog.txt (run in this folder:
# Rscript cloglog.R > cloglog.txt).
#   apistrat.dat   stype dnum low mid high ell meals pw
#   districts.txt  the districts of each school type in survey::apipop (E, H, M)
# The design: strata stype (E, H, M as 1, 2, 3), the district as PSU, weights pw, and the
# finite-population correction of the districts. The ordinal response is api00 cut into three
# classes (up to 600, up to 750, above), written as the indicator columns low mid high.
# The model is cloglog P(Y <= j) = a_j + x'b; polr and svyolr write cloglog P(Y <= j) =
# zeta_j - x'beta, so a_j = zeta_j and b = -beta.
suppressMessages({library(survey); library(MASS)})
data(api)
d <- apistrat
d$st <- match(as.character(d$stype), c("E", "H", "M"))
y <- cut(d$api00, c(-Inf, 600, 750, Inf), labels = FALSE)
write.table(data.frame(d$st, d$dnum, as.integer(y == 1), as.integer(y == 2), as.integer(y == 3), d$ell, d$meals,
                       sprintf("%.15g", d$pw)),
            "apistrat.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
districts <- sapply(c("E", "H", "M"), function(s) length(unique(apipop$dnum[apipop$stype == s])))
writeLines(as.character(districts), "districts.txt")
d$nd <- districts[d$st]
d$yy <- factor(y, ordered = TRUE)
des <- svydesign(ids = ~dnum, strata = ~st, weights = ~pw, fpc = ~nd, data = d, nest = TRUE)

# an independent sandwich: analytic scores, the observed information by differences of the
# scores, the maximum by Newton steps; PSU totals centred in their stratum, n_h/(n_h-1)(1-f_h)
G <- function(x) 1 - exp(-exp(x))
g <- function(x) exp(x - exp(x))
score <- function(th, X) {
  p <- ncol(X)
  eta <- as.vector(X %*% th[2 + seq_len(p)])
  G1 <- G(th[1] + eta); G2 <- G(th[2] + eta); f1 <- g(th[1] + eta); f2 <- g(th[2] + eta)
  pr <- cbind(G1, G2 - G1, 1 - G2)
  S <- matrix(0, nrow(X), 2 + p)
  for (i in seq_len(nrow(X))) {
    dp <- switch(y[i], c(f1[i], 0, f1[i] * X[i, ]), c(-f1[i], f2[i], (f2[i] - f1[i]) * X[i, ]),
                 c(0, -f2[i], -f2[i] * X[i, ]))
    S[i, ] <- dp / pr[i, y[i]]
  }
  S
}
hessian <- function(th, X, w) {
  # fourth-order central differences of the scores
  k <- length(th); H <- matrix(0, k, k)
  s <- function(e) colSums(w * score(th + e, X))
  for (j in 1:k) {
    e <- rep(0, k); e[j] <- 1e-4
    H[, j] <- (8 * (s(e) - s(-e)) - (s(2 * e) - s(-2 * e))) / 12e-4
  }
  (H + t(H)) / 2
}
fitted <- function(X, w) {
  th <- c(-1, 0.5, rep(0, ncol(X)))
  for (it in 1:60) th <- th - solve(hessian(th, X, w), colSums(w * score(th, X)))
  th
}
sandwich <- function(X, fpc) {
  th <- fitted(X, d$pw)
  S <- d$pw * score(th, X)
  Q <- solve(-hessian(th, X, d$pw))
  V <- 0
  for (h in 1:3) {
    T <- rowsum(S[d$st == h, , drop = FALSE], d$dnum[d$st == h])
    nh <- nrow(T)
    f <- if (fpc) nh / districts[h] else 0
    V <- V + (1 - f) * nh / (nh - 1) * crossprod(scale(T, scale = FALSE))
  }
  C <- Q %*% V %*% Q
  b <- th[-(1:2)]
  list(theta = th, se = sqrt(diag(C)), wald = drop(t(b) %*% solve(C[-(1:2), -(1:2), drop = FALSE], b)))
}
# svyolr's "cloglog" is the distribution exp(-exp(-x)), which gives the same model for the
# categories in the reverse order: P(Y > j) = exp(-exp(a_j + x'b)), so with Y' = 4 - Y its
# coefficients are b and its thresholds -a_(3-j)
d$rev <- factor(4 - y, ordered = TRUE)
des <- update(des, rev = factor(4 - y, ordered = TRUE))
for (m in list(list(f = ~ ell + meals, X = cbind(d$ell, d$meals)), list(f = ~ meals, X = cbind(d$meals)))) {
  cat("model", deparse(m$f), "\n")
  r <- sandwich(m$X, TRUE)
  cat("theta", format(r$theta, digits = 10), "\n")
  cat("sandwich SE with fpc", format(r$se, digits = 8), "\n")
  # the Wald chi-square of the slopes and its F form, d = PSUs - strata, k slopes
  dd <- sum(tapply(d$dnum, d$st, function(x) length(unique(x)))) - 3
  k <- ncol(m$X)
  cat("Wald chi-square", format(r$wald, digits = 8), "adjusted F", format((dd - k + 1) / (dd * k) * r$wald, digits = 8),
      "on", k, "and", dd - k + 1, "\n")
  s <- svyolr(update(m$f, rev ~ .), design = des, method = "cloglog")
  q <- ncol(m$X)
  cat("svyolr, reversed: theta", format(c(-rev(coef(s)[q + 1:2]), coef(s)[1:q]), digits = 8), "\n")
  cat("svyolr, reversed: SE", format(sqrt(diag(vcov(s)))[c(q + 2:1, 1:q)], digits = 8), "\n")
  # no design, no weights: polr, iterated to its maximum (its default tolerance stops short:
  # -2 log L 287.05417 for the model of meals, where the maximum is 287.05413)
  p <- polr(update(m$f, yy ~ .), data = d, method = "cloglog", Hess = TRUE,
            control = list(reltol = 1e-14, maxit = 1000))
  cat("polr theta", format(c(p$zeta, -coef(p)), digits = 10), "\n")
  cat("polr SE", format(sqrt(diag(vcov(p)))[c(q + 1:2, 1:q)], digits = 8), "\n")
  cat("polr -2 log L", format(-2 * as.numeric(logLik(p)), digits = 10), "\n")
  th <- fitted(m$X, rep(1, nrow(d)))
  cat("unweighted theta", format(th, digits = 10), "\n")
  cat("unweighted SE", format(sqrt(diag(solve(-hessian(th, m$X, rep(1, nrow(d)))))), digits = 8), "\n")
}
