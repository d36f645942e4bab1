# Reference values of the probability functions, the SVD and the POI/LOG information of the
# numerics tests (Rscript reference.R).
options(digits = 15)
cat("pf(2.5, 3, 10, upper)", pf(2.5, 3, 10, lower.tail = FALSE), "\n")
# F upper tails over the branches of the incomplete beta ratio
for (a in list(c(1, 1, 0.5), c(2, 3, 0.1), c(1, 40, 3), c(3, 100, 1.2), c(250, 300, 1.1),
               c(1, 1, 1e-8), c(5, 2, 20), c(60, 2, 0.5), c(400, 500, 0.9), c(1, 3000, 0.01), c(1000, 1000, 1), c(1, 20, 1.5),
               c(1, 2, 0.3)))
  cat("pf", a, pf(a[3], a[1], a[2], lower.tail = FALSE), "\n")
cat("pchisq(3.841459, 1)", pchisq(3.841459, 1), "\n")
cat("pchisq(4, 3, ncp = 2.5)", pchisq(4, 3, ncp = 2.5), "\n")
cat("pchisq(5, 2)", pchisq(5, 2), "\n")
cat("pnorm(1.96, upper)", pnorm(1.96, lower.tail = FALSE), "\n")
cat("qnorm(0.975)", qnorm(0.975), "\n")
cat("pt(2, 5)", pt(2, 5), "\n")
cat("pt(1.5, 4)", pt(1.5, 4), "\n")
cat("pt(2, 10, upper)", pt(2, 10, lower.tail = FALSE), "\n")
cat("lgamma(33)", lgamma(33), "\n")
cat("lgamma(4.3)", lgamma(4.3), "\n")
cat("lgamma(7.5)", lgamma(7.5), "\n")
cat("svd(matrix(1:6, 3))$d", svd(matrix(1:6, 3))$d, "\n")
# noncentrality with P(chi2_3(lambda) <= 4) = 0.4314615...
f <- function(l) pchisq(4, 3, ncp = l) - pchisq(4, 3, ncp = 2.5)
cat("uniroot lambda", uniroot(f, c(0, 10), tol = 1e-12)$root, "\n")
# POI/LOG information crossprod(X, w * mu * X) at theta = (0.1, 0.2) for the cases below
X <- cbind(1, c(0.5, -1, 2, 0)); w <- c(1, 2, 0.5, 3); y <- c(1, 0, 4, 2)
mu <- exp(X %*% c(0.1, 0.2))
cat("information", crossprod(X, as.vector(w * mu) * X), "\n")
cat("score", crossprod(X, w * (y - mu)), "\n")
