# Writes apisrs.dat (survey::apisrs) and prints the reference values of the ordinal-model tests
# (run in this folder: Rscript reference.R).
#   apisrs.dat   snum low mid high ell meals pw fpc
# The ordinal response is api00 cut into three classes: 1 up to 600, 2 above 600 up to 750,
# 3 above 750, written as the indicator columns low mid high.
# The model is logit P(Y <= j) = a_j + ell b1 + meals b2; polr and svyolr write
# logit P(Y <= j) = zeta_j - x'beta, so a_j = zeta_j and b = -beta.
suppressMessages({library(survey); library(MASS)})
data(api)
d <- apisrs
y <- cut(d$api00, c(-Inf, 600, 750, Inf), labels = FALSE)
write.table(data.frame(d$snum, as.integer(y == 1), as.integer(y == 2), as.integer(y == 3), d$ell, d$meals,
                       sprintf("%.15g", d$pw), d$fpc),
            "apisrs.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
writeLines(as.character(d$fpc[1]), "popsize.txt")
d$yy <- factor(y, ordered = TRUE)

# svyolr: each school its own PSU, and with the finite-population correction
for (des in list(svydesign(ids = ~snum, weights = ~pw, data = d),
                 svydesign(ids = ~1, weights = ~pw, fpc = ~fpc, data = d))) {
  m <- svyolr(yy ~ ell + meals, design = des)
  cat("svyolr coef", format(coef(m), digits = 10), "\n")
  cat("svyolr SE  ", format(sqrt(diag(vcov(m))), digits = 8), "\n")
}

# an independent sandwich: analytic scores, the observed information by differences of the
# scores, the maximum by Newton steps
X <- cbind(d$ell, d$meals); w <- d$pw; n <- nrow(d)
score <- function(th) {
  eta <- as.vector(X %*% th[3:4])
  G1 <- plogis(th[1] + eta); G2 <- plogis(th[2] + eta); f1 <- G1 * (1 - G1); f2 <- G2 * (1 - G2)
  p <- cbind(G1, G2 - G1, 1 - G2)
  S <- matrix(0, n, 4)
  for (i in 1:n) {
    dp <- switch(y[i], c(f1[i], 0, f1[i] * X[i, ]), c(-f1[i], f2[i], (f2[i] - f1[i]) * X[i, ]),
                 c(0, -f2[i], -f2[i] * X[i, ]))
    S[i, ] <- dp / p[i, y[i]]
  }
  S
}
hessian <- function(th, w) {
  H <- matrix(0, 4, 4)
  for (k in 1:4) {
    e <- rep(0, 4); e[k] <- 1e-6
    H[, k] <- (colSums(w * score(th + e)) - colSums(w * score(th - e))) / 2e-6
  }
  (H + t(H)) / 2
}
fitted <- function(w) {
  th <- c(-5, -2, 0.03, 0.06)
  for (it in 1:30) th <- th - solve(hessian(th, w), colSums(w * score(th)))
  th
}
th <- fitted(w)
S <- w * score(th)
Q <- solve(-hessian(th, w))
V <- n / (n - 1) * crossprod(scale(S, scale = FALSE))
cat("theta", format(th, digits = 10), "\n")
cat("sandwich SE", format(sqrt(diag(Q %*% V %*% Q)), digits = 8), "\n")
f <- n / d$fpc[1]
cat("sandwich SE with fpc", format(sqrt((1 - f) * diag(Q %*% V %*% Q)), digits = 8), "\n")

# no design, no weights: the inverse of the observed information, as polr gives it
m <- polr(yy ~ ell + meals, data = d, Hess = TRUE)
th1 <- fitted(rep(1, n))
cat("unweighted theta", format(th1, digits = 10), "\n")
cat("unweighted SE", format(sqrt(diag(solve(-hessian(th1, rep(1, n))))), digits = 8), "\n")
cat("polr SE", format(sqrt(diag(vcov(m))), digits = 8), "\n")
